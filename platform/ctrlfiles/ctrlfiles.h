// ctrlfiles: boundary-scan data of the device control files and the
// frame-generator control-file descriptions (stand-in).
//
// NPCF_DATA_SERVER::read_jtag_bsr gives the boundary-scan register of a
// device as the control files describe it: a mask value and the cells in
// order, each a pin name and whether the user may edit it. The data come from
// the "control_files" of the device database's boundary-scan source
// (devicedb/devicedb_pins.h); device names are compared ignoring case.
//
// NPCF_DATA_SERVER::tessaly_get_npcf_info describes a family control file
// of the frame-generator families: the control-block width and the blocks of
// the generated bitstream, each with its type, length in control-block words,
// the flag that adds one word, and its dynamic data (kind, option-bit layout
// entries, total option bits, bit-flip mark). The descriptions come from the
// "npcf" rows of the device database's compiled table (data/devicedb/npcf/,
// docs/devicedb.md); names are compared ignoring case.
//
// NPCF_DEVICE_INFO describes one control-file device to the sensitivity
// builder: numbered constant parameters and an argument list of u32 lists.
// NPCF_MANAGER::search_argument_from_list finds an argument of a kind in such
// a list, NPCF_MANAGER::get_uint_arg_list reads its lists and width. The
// device-database builder makes the value in memory from a device's
// "sensitivity" section (docs/ctrlfiles.md); nothing reads it from files.
//
// NPCF_MANAGER::check_type_enum_supported names a value of one of the
// library's enumerations: kind 3 (NPCF_ENUM_TYPE_DYN_DATA) the 36
// dynamic-data kinds, kind 4 (NPCF_ENUM_TYPE_OB_DATA) the 454 option-bit
// types; the names are those of ctrlfiles/ctrlfiles_names.h.
//
// Callers: the chain element's boundary-scan register, for devices without
// programming basic information; the conversion engine's frame builder and
// the frame-generator bridge, for the option-bit layout; the bridge's
// settings overrides, for the names of dynamic-data kinds and option bits;
// the device-database builder's sensitivity step, for the device info.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// One option-bit layout entry: its type (NPCF_OB_DATA_TYPE), bit index, bit
// offset and bit count.
class NPCF_OB_DATA {
public:
    NPCF_OB_DATA(uint32_t type, uint32_t bit_index, uint32_t bit_offset, uint32_t n_bits)
        : m_type(type), m_bit_index(bit_index), m_bit_offset(bit_offset), m_n_bits(n_bits) {}
    uint32_t get_type() const { return m_type; }
    uint32_t get_bit_index() const { return m_bit_index; }
    uint32_t get_bit_offset() const { return m_bit_offset; }
    uint32_t get_n_bits() const { return m_n_bits; }

private:
    uint32_t m_type;
    uint32_t m_bit_index;
    uint32_t m_bit_offset;
    uint32_t m_n_bits;
};

// One dynamic-data entry of a block; kind 10 holds the option-bit layout.
class NPCF_DYN_DATA {
public:
    NPCF_DYN_DATA(uint32_t kind, std::vector<NPCF_OB_DATA> ob_datas, uint32_t total_ob_bits, bool xflip)
        : m_kind(kind), m_ob_datas(std::move(ob_datas)), m_total_ob_bits(total_ob_bits), m_xflip(xflip) {}
    NPCF_DYN_DATA(const NPCF_DYN_DATA& other) = default;
    NPCF_DYN_DATA& operator=(const NPCF_DYN_DATA& other) = default;

    uint32_t get_type() const { return m_kind; }
    // The layout entries in layout order (never null; empty without a layout).
    const std::vector<NPCF_OB_DATA>* get_ob_datas() const { return &m_ob_datas; }
    uint32_t get_total_ob_bits() const { return m_total_ob_bits; }
    bool get_xflip() const { return m_xflip; }

private:
    uint32_t m_kind;
    std::vector<NPCF_OB_DATA> m_ob_datas;
    uint32_t m_total_ob_bits;
    bool m_xflip;
};

// One block of the generated bitstream.
class NPCF_BLOCK {
public:
    NPCF_BLOCK(uint32_t type, uint32_t length, bool add_one_word, std::vector<NPCF_DYN_DATA> dyn_data)
        : m_type(type), m_length(length), m_add_one_word(add_one_word), m_dyn_data(std::move(dyn_data)) {}
    uint32_t get_type() const { return m_type; }
    // Length in control-block words.
    uint32_t get_length() const { return m_length; }
    bool get_add_one_word() const { return m_add_one_word; }
    const std::vector<NPCF_DYN_DATA>* get_dyn_data_list() const { return &m_dyn_data; }

private:
    uint32_t m_type;
    uint32_t m_length;
    bool m_add_one_word;
    std::vector<NPCF_DYN_DATA> m_dyn_data;
};

// The description of one family control file; the caller of
// tessaly_get_npcf_info deletes it.
class NPCF_INFO {
public:
    NPCF_INFO(uint32_t cb_width, std::vector<NPCF_BLOCK> blocks) : m_cb_width(cb_width), m_blocks(std::move(blocks)) {}
    uint32_t get_cb_data_width() const { return m_cb_width; }
    const std::vector<NPCF_BLOCK>* get_block_list() const { return &m_blocks; }

private:
    uint32_t m_cb_width;
    std::vector<NPCF_BLOCK> m_blocks;
};

// One argument of a control-file device: its kind, the group it belongs to,
// and its u32 lists, each meant to hold `width` entries.
class NPCF_ARGUMENT {
public:
    NPCF_ARGUMENT(uint32_t kind, uint32_t group, uint32_t width, std::vector<std::vector<uint32_t>> lists)
        : m_kind(kind), m_group(group), m_width(width), m_lists(std::move(lists)) {}
    uint32_t get_kind() const { return m_kind; }
    uint32_t get_group() const { return m_group; }
    uint32_t get_width() const { return m_width; }
    const std::vector<std::vector<uint32_t>>& get_lists() const { return m_lists; }

private:
    uint32_t m_kind;
    uint32_t m_group;
    uint32_t m_width;
    std::vector<std::vector<uint32_t>> m_lists;
};

// The group of the arguments a device's sensitivity tables come from.
inline constexpr uint32_t NPCF_DEVICE_ARGUMENT_GROUP = 107;

// The description of one control-file device: constant parameters by
// number and its argument list. A value class; parameters never set read 0
// (get_const_uint) or false (get_const_boolean).
class NPCF_DEVICE_INFO {
public:
    NPCF_DEVICE_INFO() = default;
    NPCF_DEVICE_INFO(std::map<uint32_t, uint32_t> uints, std::map<uint32_t, bool> booleans,
                     std::vector<NPCF_ARGUMENT> arguments, bool has_arguments = true)
        : m_uints(std::move(uints)), m_booleans(std::move(booleans)), m_arguments(std::move(arguments)),
          m_has_arguments(has_arguments) {}

    uint32_t get_const_uint(uint32_t parameter) const;
    bool get_const_boolean(uint32_t parameter) const;
    // The device's arguments; null for a device made without a list.
    const std::vector<NPCF_ARGUMENT>* get_arg_list() const { return m_has_arguments ? &m_arguments : nullptr; }

private:
    std::map<uint32_t, uint32_t> m_uints;
    std::map<uint32_t, bool> m_booleans;
    std::vector<NPCF_ARGUMENT> m_arguments;
    bool m_has_arguments = false;
};

class NPCF_MANAGER {
public:
    // The first argument of `list` of that kind in group `group`, or null
    // (also for a null list).
    static const NPCF_ARGUMENT* search_argument_from_list(uint32_t kind, const std::vector<NPCF_ARGUMENT>* list,
                                                          uint32_t group);
    // Replaces `lists` with the argument's u32 lists and `width` with its
    // width; a null argument gives no lists and width 0. True when the
    // argument has lists.
    static bool get_uint_arg_list(const NPCF_ARGUMENT* argument, std::vector<std::vector<uint32_t>>& lists,
                                  uint32_t& width);

    // True and the value's name in `name` when `enum_type` is 3 and `value`
    // is below 36, or `enum_type` is 4 and `value` below 454 (value 0 has the
    // empty name); false and an empty name otherwise.
    static bool check_type_enum_supported(uint32_t enum_type, std::string& name, uint32_t value);
};

struct ZOD_AVO_JTAG_BSR_CELL {
    std::string pin_name;
    bool editable = false;
};

struct ZOD_AVO_JTAG_BSR {
    unsigned char mask = 0;
    std::vector<ZOD_AVO_JTAG_BSR_CELL> cells;
};

class NPCF_DATA_SERVER {
public:
    // Replaces `bsr` with the device's register; an unknown device gives mask
    // 0 and no cells. True when the device has cells.
    static bool read_jtag_bsr(const std::string& device_name, ZOD_AVO_JTAG_BSR& bsr);

    // A new description of the family control file `name` (the caller deletes
    // it), or null for a name the database does not know. The two numbers and
    // the flag are the suite's selectors; callers pass 0, 0, true.
    static NPCF_INFO* tessaly_get_npcf_info(const std::string& name, int unused1, int unused2, bool unused3);

    // ---- Test API -----------------------------------------------------------
    static size_t test_read_count();
    static void test_reset();
};
