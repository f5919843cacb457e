// progshared: the element model of the suite's XML settings documents
// (DOR_EZOZEZ_XML_ELEMENT, DOR_EZOZEZ_XML_ATTRIBUTE) and the name table of
// their element ids (DOR_EZOZEZ_XML_UTIL).
//
// An element has its own id, a sub-class id, two flag bytes, two texts, an
// untyped pointer, an optional text value (leaf elements), a list of
// attribute descriptors and a list of child elements that it owns and
// deletes with itself. Generated element classes derive from it, append
// their attribute descriptors, sort their children into group lists in
// group_child and check the count of each group in check_child_count.
//
// The names of the element ids live in vellum's name table, which vellum
// installs here when it is loaded (install_name_table); until then every id
// reads as "" and every name as 0. progshared does not read or write XML
// text itself: the generator engine does (genshared's KVT_UTIL).
//
// Broken invariants (bad attribute descriptors) are internal errors with
// module "KVT_CMD"; a broken count rule is a settings error posted as
// 19516 and a false result.
//
// Used by the settings tree of brenna (pgm/kvt/tree) and by genshared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class MSG_E;

// Value types of an attribute (the enumeration's invalid marker is 11).
enum PGM_XML_TYPE : uint8_t {
    PGM_XML_TYPE_STRING = 0,
    PGM_XML_TYPE_BOOL = 1,
    PGM_XML_TYPE_INT32 = 2,
    PGM_XML_TYPE_UINT32 = 3,
    PGM_XML_TYPE_UINT64 = 4,
    PGM_XML_TYPE_INT64 = 5,
    PGM_XML_TYPE_DOUBLE = 6,
    PGM_XML_TYPE_HEX32 = 7,
    PGM_XML_TYPE_HEX64 = 8,
    PGM_XML_TYPE_ENUM = 9,
    PGM_XML_TYPE_PATH = 10,
    PGM_XML_TYPE_INVALID = 11,
};

// Existence rules of an attribute (invalid marker 3).
enum PGM_XML_EXIST : uint8_t {
    PGM_XML_EXIST_OPTIONAL = 0,  // may be absent; the default applies
    PGM_XML_EXIST_REQUIRED = 1,
    PGM_XML_EXIST_IGNORED = 2,
    PGM_XML_EXIST_INVALID = 3,
};

// One attribute of an element. The bound member receives the value: for
// type 4 it is a uint64_t, for the other types a std::string. The control
// names "__if_continue__", "__if_skip__" and "__hidden__" bind no member.
class DOR_EZOZEZ_XML_ATTRIBUTE {
public:
    DOR_EZOZEZ_XML_ATTRIBUTE(std::string name, std::string default_value, std::string second, uint8_t type,
                             uint8_t exist, void* member);

    const std::string& get_name() const { return m_name; }
    const std::string& get_value() const { return m_value; }
    const std::string& get_default() const { return m_default; }
    const std::string& get_second() const { return m_second; }
    uint8_t get_type() const { return m_type; }
    uint8_t get_exist() const { return m_exist; }
    void* get_member() const { return m_member; }

    // Stores `text` as the value and in the bound member; false (nothing
    // changed) when a type-4 value is not a decimal number that fits in 64
    // bits.
    bool set_value(const std::string& text);
    // The value to write: the bound member's for type 4, else the stored one.
    std::string get_value_text() const;

    static bool is_control_name(const std::string& name);

private:
    std::string m_name;
    std::string m_value;
    std::string m_default;
    std::string m_second;
    uint8_t m_type;
    uint8_t m_exist;
    void* m_member;
};

// A count rule: each entry is {n} (exactly n) or {min, max}; a count
// passes when one entry accepts it.
using DOR_EZOZEZ_XML_COUNT_RULE = std::vector<std::vector<uint32_t>>;

class DOR_EZOZEZ_XML_ELEMENT {
public:
    DOR_EZOZEZ_XML_ELEMENT(uint32_t element_id, uint32_t sub_class_id, uint8_t flag1, uint8_t flag2,
                           std::string text1, std::string text2, void* data);
    // Deletes the children.
    virtual ~DOR_EZOZEZ_XML_ELEMENT();
    DOR_EZOZEZ_XML_ELEMENT(const DOR_EZOZEZ_XML_ELEMENT&) = delete;
    DOR_EZOZEZ_XML_ELEMENT& operator=(const DOR_EZOZEZ_XML_ELEMENT&) = delete;

    // The base has no count rule of its own; derived classes check theirs
    // first and then call this one. True when every rule holds.
    virtual bool check_child_count();
    // Empties the group lists of a derived element (the base has none);
    // frees neither the children nor the lists' storage.
    virtual void clear_child_groups() {}
    // Inserts the child into the owned list (front or back), or, with
    // `remove`, takes it out again; the caller then owns it.
    virtual void group_child(DOR_EZOZEZ_XML_ELEMENT* child, bool remove, bool at_back);

    uint32_t get_element_type() const { return m_element_id; }
    uint32_t get_sub_class_type() const { return m_sub_class_id; }
    uint8_t get_flag1() const { return m_flag1; }
    uint8_t get_flag2() const { return m_flag2; }
    // The name of the sub-class id in the name table.
    std::string get_name() const;

    // Checks the attribute descriptors: names unique (internal error
    // "attribute names unique" otherwise).
    void init_check();
    // True when the number of children with element id `id` satisfies
    // `rule`; otherwise posts 19516 naming this element and the child.
    bool check_count(uint32_t id, const DOR_EZOZEZ_XML_COUNT_RULE& rule) const;
    size_t count_children(uint32_t id) const;

    // Children, owned; add_child hands ownership over through group_child.
    void add_child(DOR_EZOZEZ_XML_ELEMENT* child, bool at_back = true) { group_child(child, false, at_back); }
    const std::vector<DOR_EZOZEZ_XML_ELEMENT*>& get_children() const { return m_children; }
    // The first child with this element id, or null.
    DOR_EZOZEZ_XML_ELEMENT* find_child(uint32_t id) const;

    std::vector<DOR_EZOZEZ_XML_ATTRIBUTE>& get_attributes() { return m_attributes; }
    const std::vector<DOR_EZOZEZ_XML_ATTRIBUTE>& get_attributes() const { return m_attributes; }
    DOR_EZOZEZ_XML_ATTRIBUTE* find_attribute(const std::string& name);

    // Text value of a leaf element.
    const std::string& get_text() const { return m_text; }
    void set_text(std::string text) { m_text = std::move(text); }

protected:
    std::vector<DOR_EZOZEZ_XML_ATTRIBUTE> m_attributes;

private:
    uint32_t m_element_id;
    uint32_t m_sub_class_id;
    uint8_t m_flag1;
    uint8_t m_flag2;
    std::string m_text1;
    std::string m_text2;
    void* m_data;
    std::string m_text;
    std::vector<DOR_EZOZEZ_XML_ELEMENT*> m_children;
};

class DOR_EZOZEZ_XML_UTIL {
public:
    // Installs the name table of the element ids (vellum does, once, when it
    // is loaded). The table must stay alive; names must be unique.
    static void install_name_table(const char* const* names, size_t count);
    // Index of the exact name; 0 when none (`ignore_case` false only).
    static uint32_t convert_string_to_enum(const std::string& text, bool ignore_case);
    // The name of an id; "" outside the table.
    static std::string convert_enum_to_string(uint32_t id);
    static size_t get_name_count();
};

// Settings error 19516 "Detected Velthar settings error: %1!s!"; the
// caller posts it and deletes it (progshared_post_settings_error does both).
MSG_E* PROGSHARED_SETTINGS_CHECK_ERROR(const std::string& detail);
void progshared_post_settings_error(const std::string& detail);
