// progshared: the element model of the XML settings documents and the
// installed name table of their element ids (see progshared_xml.h).
#include "progshared/progshared_xml.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "heapkit/heapkit.h"
#include "progshared/progshared.h"
#include "noticer/noticer.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_internal_error_source[] = "platform/progshared/progshared_xml";

namespace {

// A macro rather than a function, so that __LINE__ is the line of the failed check.
#define XML_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report((text), "KVT_CMD", k_internal_error_source, __LINE__)

// The index keys are views of the installed strings, not copies, which is why those strings must
// outlive the table.
struct NAME_TABLE {
    const char* const* names = nullptr;
    size_t count = 0;
    std::unordered_map<std::string_view, uint32_t> index;
};

// Built on first use, so a table can be installed even while other static objects are still being
// constructed. Access to the contents takes no lock, so installation has to finish before other
// threads look names up.
NAME_TABLE& name_table() {
    static NAME_TABLE table;
    return table;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) { return PROGSHARED::compare_string(a, b, false); }

}  // namespace

// ---------------------------------------------------------------- attribute

DOR_EZOZEZ_XML_ATTRIBUTE::DOR_EZOZEZ_XML_ATTRIBUTE(std::string name, std::string default_value, std::string second,
                                                   uint8_t type, uint8_t exist, void* member)
    : m_name(std::move(name)),
      m_default(std::move(default_value)),
      m_second(std::move(second)),
      m_type(type),
      m_exist(exist),
      m_member(member) {
    // Tests m_name because the name parameter has already been moved from.
    if (m_name.empty()) XML_INTERNAL_ERROR("name.size()");
    if (!(type < PGM_XML_TYPE_INVALID)) XML_INTERNAL_ERROR("type < PGM_XML_TYPE_INVALID");
    if (!(exist < PGM_XML_EXIST_INVALID)) XML_INTERNAL_ERROR("exist < PGM_XML_EXIST_INVALID");
    // A control name must come without a member and every other name with one. set_value and
    // get_value_text later cast that untyped pointer by m_type alone, so the type given here must
    // match the real object.
    if (is_control_name(m_name)) {
        if (member != nullptr) XML_INTERNAL_ERROR("ptr == NULL");
    } else if (member == nullptr) {
        XML_INTERNAL_ERROR("ptr != NULL");
    }
}

bool DOR_EZOZEZ_XML_ATTRIBUTE::is_control_name(const std::string& name) {
    return name == "__if_continue__" || name == "__if_skip__" || name == "__hidden__";
}

// Only type 4 is parsed and checked; the text of the other types is stored as it is, even for the
// boolean and integer kinds.
bool DOR_EZOZEZ_XML_ATTRIBUTE::set_value(const std::string& text) {
    if (m_type == PGM_XML_TYPE_UINT64) {
        uint64_t number = 0;
        const char* first = text.data();
        const char* last = first + text.size();
        // A digit must come first, so an empty text, a sign or a leading blank is refused.
        if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
        const auto [end, error] = std::from_chars(first, last, number, 10);
        // The whole text must be used and the number must fit: "12x" stops early and
        // 18446744073709551616 is out of range, and both return before the member or m_value
        // changes.
        if (error != std::errc() || end != last) return false;
        if (m_member != nullptr) *static_cast<uint64_t*>(m_member) = number;
    } else if (m_member != nullptr) {
        *static_cast<std::string*>(m_member) = text;
    }
    m_value = text;
    return true;
}

// A bound member wins over the stored text, so changes made directly to the member are seen. Type
// 4 is formatted anew: after set_value("007") this gives "7", while get_value still gives "007".
std::string DOR_EZOZEZ_XML_ATTRIBUTE::get_value_text() const {
    if (m_member == nullptr) return m_value;
    if (m_type == PGM_XML_TYPE_UINT64) return std::to_string(*static_cast<const uint64_t*>(m_member));
    return *static_cast<const std::string*>(m_member);
}

// ------------------------------------------------------------------ element

DOR_EZOZEZ_XML_ELEMENT::DOR_EZOZEZ_XML_ELEMENT(uint32_t element_id, uint32_t sub_class_id, uint8_t flag1,
                                               uint8_t flag2, std::string text1, std::string text2, void* data)
    : m_element_id(element_id),
      m_sub_class_id(sub_class_id),
      m_flag1(flag1),
      m_flag2(flag2),
      m_text1(std::move(text1)),
      m_text2(std::move(text2)),
      m_data(data) {}

DOR_EZOZEZ_XML_ELEMENT::~DOR_EZOZEZ_XML_ELEMENT() {
    // Deepest last: delete in reverse order of insertion.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) delete *it;
}

bool DOR_EZOZEZ_XML_ELEMENT::check_child_count() { return true; }

// Overrides that sort children into groups should still reach this list, since the destructor
// deletes exactly what it holds. Removal only drops the pointer without deleting the child, and a
// child that is not in the list is ignored.
void DOR_EZOZEZ_XML_ELEMENT::group_child(DOR_EZOZEZ_XML_ELEMENT* child, bool remove, bool at_back) {
    if (child == nullptr) XML_INTERNAL_ERROR("child != NULL");
    if (!remove) {
        if (at_back) m_children.push_back(child);
        else m_children.insert(m_children.begin(), child);
        return;
    }
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it != m_children.end()) m_children.erase(it);
}

// Looks up the sub-class id, while count_children and find_child match on the element id; the two
// may differ.
std::string DOR_EZOZEZ_XML_ELEMENT::get_name() const {
    return DOR_EZOZEZ_XML_UTIL::convert_enum_to_string(m_sub_class_id);
}

void DOR_EZOZEZ_XML_ELEMENT::init_check() {
    // Starting j after i compares each pair once and never an attribute with itself.
    for (size_t i = 0; i < m_attributes.size(); ++i) {
        for (size_t j = i + 1; j < m_attributes.size(); ++j) {
            if (m_attributes[i].get_name() == m_attributes[j].get_name())
                XML_INTERNAL_ERROR("attribute names unique");
        }
    }
}

size_t DOR_EZOZEZ_XML_ELEMENT::count_children(uint32_t id) const {
    return static_cast<size_t>(std::count_if(m_children.begin(), m_children.end(),
                                             [id](const DOR_EZOZEZ_XML_ELEMENT* c) {
                                                 return c->get_element_type() == id;
                                             }));
}

// Entries are alternatives: with {{0}, {2, 4}}, a count of 3 passes by the second entry and a
// count of 1 fails. An entry of another length accepts nothing, so an empty rule refuses every
// count.
bool DOR_EZOZEZ_XML_ELEMENT::check_count(uint32_t id, const DOR_EZOZEZ_XML_COUNT_RULE& rule) const {
    const size_t count = count_children(id);
    for (const auto& entry : rule) {
        if (entry.size() == 1 && count == entry[0]) return true;
        if (entry.size() == 2 && count >= entry[0] && count <= entry[1]) return true;
    }
    std::string detail;
    // The temporary strings behind both c_str() calls live until the end of this statement, long
    // enough for the formatting.
    MEM_DETAIL::stl_raw_sprintf(detail, "Element \"%s\" has %zu child elements \"%s\", which its rules do not allow.",
                                get_name().c_str(), count, DOR_EZOZEZ_XML_UTIL::convert_enum_to_string(id).c_str());
    progshared_post_settings_error(detail);
    return false;
}

// The child stays owned by this element; the caller must not delete it.
DOR_EZOZEZ_XML_ELEMENT* DOR_EZOZEZ_XML_ELEMENT::find_child(uint32_t id) const {
    for (auto* child : m_children)
        if (child->get_element_type() == id) return child;
    return nullptr;
}

// The pointer leads into the m_attributes vector, so appending another attribute may invalidate
// it.
DOR_EZOZEZ_XML_ATTRIBUTE* DOR_EZOZEZ_XML_ELEMENT::find_attribute(const std::string& name) {
    for (auto& attribute : m_attributes)
        if (attribute.get_name() == name) return &attribute;
    return nullptr;
}

// --------------------------------------------------------------- name table

void DOR_EZOZEZ_XML_UTIL::install_name_table(const char* const* names, size_t count) {
    NAME_TABLE& table = name_table();
    table.names = names;
    // A null table counts as empty, so passing null uninstalls the names and keeps both lookups
    // from touching the pointer.
    table.count = names ? count : 0;
    // The old keys view the previous table's strings and must go before the new ones are added.
    table.index.clear();
    for (size_t i = 0; i < table.count; ++i) table.index.emplace(names[i], static_cast<uint32_t>(i));
}

// 0 is returned both for an unknown name and for the first entry of the table, so the result alone
// cannot tell them apart.
uint32_t DOR_EZOZEZ_XML_UTIL::convert_string_to_enum(const std::string& text, bool ignore_case) {
    const NAME_TABLE& table = name_table();
    if (!ignore_case) {
        auto it = table.index.find(text);
        return it == table.index.end() ? 0 : it->second;
    }
    // The index holds exact spellings only, so a case-blind search walks the table in order, and
    // the lowest matching id wins.
    for (size_t i = 0; i < table.count; ++i)
        if (equal_ignoring_case(table.names[i], text)) return static_cast<uint32_t>(i);
    return 0;
}

std::string DOR_EZOZEZ_XML_UTIL::convert_enum_to_string(uint32_t id) {
    const NAME_TABLE& table = name_table();
    // The bound check also covers the time before installation, when count is 0 and every id gives
    // an empty string.
    return id < table.count ? std::string(table.names[id]) : std::string();
}

size_t DOR_EZOZEZ_XML_UTIL::get_name_count() { return name_table().count; }

// ----------------------------------------------------------------- messages

MSG_E* PROGSHARED_SETTINGS_CHECK_ERROR(const std::string& detail) {
    // Owned here until it is whole: a failed allocation while its value is
    // filled in frees it.
    auto message = std::make_unique<MSG_E>();
    // The detail goes in as the argument for %1 and is not pasted into the format text.
    message->fill_args("Detected Velthar settings error: %1!s!/EKVT_SETTINGS_CHECK_ERROR", detail);
    message->set_id(19516);
    // Gives up ownership only once the message is complete; from here the caller has to delete it.
    return message.release();
}

// Holds the message in a unique_ptr, so it is deleted after posting, also when post throws.
void progshared_post_settings_error(const std::string& detail) {
    const std::unique_ptr<MSG_E> message(PROGSHARED_SETTINGS_CHECK_ERROR(detail));
    message->post();
}
