// PGM_CHAIN_ELEMENT: the boundary-scan register of an element (get_jtag_bsr,
// init_jtag_bsr, clear_jtag_bsr) and the choice of the JTAG instruction of an
// operation (instr).
//
// The register is built on first use, either from the device database (the
// database part of the element's device, a device of the device manager with
// its package pins and pads) or from the device control files, and kept until
// clear_jtag_bsr, set_device or the destructor. init_jtag_bsr applies the
// clamp strings that an image carries. Clamp strings come from files, so a
// malformed one fails the call instead of stopping the process.
//
// Callers: the JTAG writers, the pin-state file reader and writer, set_bitfield
// and the element factories, write_pof.
#include <cstdio>
#include <fstream>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ctrlfiles/ctrlfiles.h"
#include "devicedb/devicedb.h"
#include "devicedb/devicedb_pins.h"
#include "devicemgr/devicemgr.h"
#include "noticer/noticer.h"
#include "partnames/partnames.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "prefstore/prefstore.h"

#define BSR_REQUIRE(condition, text) \
    do { \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_devices", __LINE__); \
    } while (0)

namespace {

// Family, package and trait numbers of the device database.
constexpr int32_t k_family_rilk = 14;
constexpr int32_t k_family_olvanv = 48;
constexpr int32_t k_family_ospel = 67;
constexpr int32_t k_family_rendle = 69;
constexpr int32_t k_family_marrowick = 73;
constexpr int k_family_trait_device_data = 5;
constexpr int k_family_trait_new_bsr_index = 127;
constexpr int k_part_trait_16 = 16;
constexpr int k_pad_info_cell_count = 5;
constexpr int k_pad_bsr_index = 3;
constexpr int k_pad_not_editable = 66;
constexpr int k_pin_name = 0;

// Developer dump of the pin-to-cell mapping, written to the current folder.
constexpr const char* k_pin_dump_setting = "pgmio_print_pin_info";
constexpr const char* k_pin_dump_file = "pgmio_pin_debug.txt";

bool mirrored_family(int32_t family) {
    return family == k_family_olvanv || family == k_family_rendle || family == k_family_marrowick;
}

bool valid_setting(char c) {
    return c == '0' || c == '1' || c == 'Z' || c == 'z' || c == 'S' || c == 's';
}

// The first database part of the element's device: listed parts first,
// then any part, preferring parts without trait 16; DEV_PART_GENERIC when none.
DEV_PART_ENUM find_database_part(const ZOD_AVOICE& device) {
    const int32_t family = device.get_user_family_type();
    const int32_t package = device.get_pkg_type();
    if (family < 1 || family > 73 || package < 1 || package > 19 || device.get_n_pins() == 0)
        return DEV_PART_GENERIC;
    const std::string family_name = dstr_get_user_string(DEV_FAMILY_ENUM(family));
    const std::string package_name = dstr_get_user_string(DEV_PKG_ENUM(package));
    const std::string pins = std::to_string(device.get_n_pins());
    const DEV_PART_MANAGER parts;
    std::list<DEV_PART_ENUM> found;
    auto first = [&](bool skip_trait_16) {
        for (DEV_PART_ENUM part : found)
            if (parts.get_device_of(part) == device.get_die_type() &&
                !(skip_trait_16 && parts.test_part_trait_of(part, DEV_PART_TRAIT_ENUM(k_part_trait_16))))
                return part;
        return DEV_PART_GENERIC;
    };
    parts.filter_part_list(found, family_name, "ANY", package_name, pins, "ANY", true, false, false, "");
    DEV_PART_ENUM part = first(true);
    if (part != DEV_PART_GENERIC) return part;
    // The unlisted parts too; the same list serves the last try.
    parts.filter_part_list(found, family_name, "ANY", package_name, pins, "ANY", false, false, false, "");
    part = first(true);
    return part != DEV_PART_GENERIC ? part : first(false);
}

// Whether the manager's current device may serve the element's device.
bool current_device_matches(const DEV_DEVICE& current, const ZOD_AVOICE& device) {
    const DEV_BASIC_INFO* basic = current.get_basic_info();
    if (!basic) return true;
    const DEV_PKG_INFO* pkg = current.get_pkg_info();
    return basic->get_device_enum() == device.get_die_type() && pkg &&
           pkg->get_package_enum() == device.get_pkg_type() && pkg->get_number_of_pins() == device.get_n_pins();
}

// The register of a device-manager device; null when its pad data give no
// cell count. The dump lines are collected when `dump` is given.
PGM_JTAG_BSR* build_from_device(const DEV_DEVICE& current, int32_t family, bool new_representation,
                                std::ostringstream* dump) {
    const DEV_PAD_INFO* pad_info = current.get_pad_info();
    BSR_REQUIRE(pad_info != nullptr, "pad_info");
    const DEV_PKG_INFO* pkg_info = current.get_pkg_info();
    BSR_REQUIRE(pkg_info != nullptr, "pkg_info");
    const int64_t count = pad_info->is_valid_int_enum(k_pad_info_cell_count)
                              ? pad_info->get_int_data(k_pad_info_cell_count)
                              : 0;
    const unsigned char mask = mirrored_family(family) ? 2 : 0;
    const uint32_t n_pins = pkg_info->get_number_of_pins();
    if (dump) {
        *dump << "This is the debug TEXT for pin information\n"
              << "n_bsr_cells: " << count << "\n"
              << "mask: " << unsigned(mask) << "\n"
              << "Total pins: " << n_pins << "\n"
              << (new_representation ? "JTAG BSR Index is using new representation. \n"
                                     : "JTAG BSR Index is using old representation. \n");
    }
    // A die without a usable cell count has no register.
    if (count <= 0 || count > int64_t(UINT32_MAX)) return nullptr;
    const uint32_t n = uint32_t(count);
    auto bsr = std::make_unique<PGM_JTAG_BSR>(n, mask, 0, 1, 2);
    for (uint32_t pin = 0; pin < n_pins; ++pin) {
        const std::vector<int32_t> pads = pkg_info->get_list_of_pad_ids(pin);
        if (pads.size() != 1) {
            if (dump && !pads.empty()) *dump << "Pin " << pin << " skipped: " << pads.size() << " pads\n";
            continue;
        }
        const DEV_PAD* pad = pad_info->get_pad(pads[0]);
        BSR_REQUIRE(pad != nullptr, "pad");
        const char* name = pkg_info->get_pin_string_data(pin, k_pin_name);
        BSR_REQUIRE(name != nullptr, "pin_name");
        if (!pad->is_valid_int_enum(k_pad_bsr_index)) {
            if (dump) *dump << name << " is not boundary-scan compatible\n";
            continue;
        }
        int64_t index = pad->get_int_data(k_pad_bsr_index);
        if (new_representation) index -= 1;
        if (mirrored_family(family)) index = int64_t(n) - index - 1;
        BSR_REQUIRE(index >= 0 && index < int64_t(n), "jtag_bsr_index < n_bsr_cells");
        bsr->set_pin_name(unsigned(index), name);
        bsr->set_is_editable(unsigned(index),
                             !(pad->is_valid_bool_enum(k_pad_not_editable) && pad->get_bool_data(k_pad_not_editable)));
        if (dump) *dump << name << " : " << index << "\n";
    }
    return bsr.release();
}

// Through a temporary file (never by its name, which may be a link), put in
// place with the request's files.
void write_pin_dump(const std::string& text) {
    (void)FIO_TEMP_OUTPUT::write_whole(fio_get_unc_full_path(k_pin_dump_file), text.data(), text.size());
}

// The locked field of a clamp string reads as the number 1 (blanks around it
// and leading zeros allowed).
bool reads_as_one(const std::string& text) {
    const size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return false;
    const size_t end = text.find_last_not_of(' ') + 1;
    const size_t digits = text.find_first_not_of('0', begin);
    return digits != std::string::npos && digits + 1 == end && text[digits] == '1';
}

// One pin entry of a clamp vector: pin name, user name (may hold commas),
// setting, locked (ending at an optional ';'). False when malformed.
struct CLAMP_ENTRY {
    std::string pin;
    std::string user;
    char setting = 'Z';
    bool locked = false;
};

bool split_clamp_entry(const std::string& entry, CLAMP_ENTRY& out) {
    std::string text = entry;
    if (!text.empty() && text.back() == ';') text.pop_back();
    const size_t first = text.find(',');
    if (first == std::string::npos) return false;
    const size_t last = text.rfind(',');
    if (last == first) return false;
    const size_t before_last = text.rfind(',', last - 1);
    if (before_last == first) return false;  // fewer than three commas
    const std::string setting = text.substr(before_last + 1, last - before_last - 1);
    if (setting.empty() || !valid_setting(setting[0])) return false;
    out.pin = text.substr(0, first);
    out.user = text.substr(first + 1, before_last - first - 1);
    out.setting = setting[0];
    out.locked = reads_as_one(text.substr(last + 1));
    return true;
}

}  // namespace

PGM_JTAG_BSR* PGM_CHAIN_ELEMENT::get_jtag_bsr() {
    if (m_jtag_bsr || !m_device) return m_jtag_bsr;
    const ZOD_AVOICE& device = *m_device;
    const int32_t family = device.get_user_family_type();
    const DEV_FAMILY_MANAGER families;
    const bool in_range = family >= 1 && family <= 73;
    const bool new_representation = in_range &&
                                    families.test_trait_of(DEV_FAMILY_ENUM(family),
                                                           DEV_FAMILY_TRAIT_ENUM(k_family_trait_new_bsr_index)) &&
                                    family != k_family_rilk && family != k_family_olvanv && family != k_family_ospel;

    const DEV_PART_ENUM part = find_database_part(device);
    if (part == DEV_PART_GENERIC) return nullptr;

    std::unique_ptr<PGM_JTAG_BSR> bsr;
    bool created = false;
    const DEV_DEVICE* current = DMGR_UTILITY::get_current_device();
    if (!current || !current_device_matches(*current, device)) {
        current = nullptr;
        if (!families.test_trait_of(DEV_FAMILY_ENUM(family), DEV_FAMILY_TRAIT_ENUM(k_family_trait_device_data)))
            return nullptr;
        const DEV_PART_MANAGER parts;
        if (parts.device_pgm_basic_info_exist(parts.get_device_of(part))) {
            DMGR_UTILITY::set_load_fdi_when_creating_device(false);
            if (!DMGR_UTILITY::create_device(part)) {
                DMGR_UTILITY::set_load_fdi_when_creating_device(true);
                BSR_REQUIRE(false, "DMGR_UTILITY::create_device(part_enum)");
            }
            created = true;
            current = DMGR_UTILITY::get_current_device();
            if (!current) {
                DMGR_UTILITY::set_load_fdi_when_creating_device(true);
                BSR_REQUIRE(false, "device");
            }
        } else {
            // Device control files.
            ZOD_AVO_JTAG_BSR cells;
            NPCF_DATA_SERVER::read_jtag_bsr(device.get_name(), cells);
            if (!cells.cells.empty()) {
                bsr = std::make_unique<PGM_JTAG_BSR>(uint32_t(cells.cells.size()), cells.mask, 0, 1, 2);
                for (uint32_t i = 0; i < cells.cells.size(); ++i) {
                    bsr->set_pin_name(i, cells.cells[i].pin_name.c_str());
                    bsr->set_is_editable(i, cells.cells[i].editable);
                }
            }
            if (!bsr && !m_incomplete_device_data_warned) {
                pgmio_post(pgmio_msg_w_device_database_not_install(dstr_get_user_string(DEV_FAMILY_ENUM(family))));
                m_incomplete_device_data_warned = true;
            }
        }
    }

    if (current) {
        const bool dump = cfg_is_on(k_pin_dump_setting, false);
        std::ostringstream text;
        bsr.reset(build_from_device(*current, family, new_representation, dump ? &text : nullptr));
        if (dump) write_pin_dump(text.str());
    }
    if (created) {
        DMGR_UTILITY::destroy_device();
        DMGR_UTILITY::set_load_fdi_when_creating_device(true);
    }
    if (bsr) {
        BSR_REQUIRE(m_jtag_bsr == nullptr, "m_jtag_bsr == NULL");
        m_jtag_bsr = bsr.release();
    }
    return m_jtag_bsr;
}

bool PGM_CHAIN_ELEMENT::init_jtag_bsr() {
    BSR_REQUIRE(m_bitfield != nullptr, "m_bitfield != NULL");
    const std::vector<std::string>& clamp = m_bitfield->get_clamp_vector();
    PGM_JTAG_BSR* bsr = get_jtag_bsr();
    if (!bsr || clamp.empty()) return true;
    // The clamp vector comes from a file: a vector longer than the register
    // or a default that is not one valid setting is refused, not fatal.
    if (clamp.size() - 1 > bsr->n_bsr_cells() || clamp[0].size() != 1 || !valid_setting(clamp[0][0])) {
        pgmio_post(pgmio_msg_e_bsr_init_error(m_path.fullpath()));
        return false;
    }
    bsr->set_default_bsr_setting(clamp[0][0]);
    for (size_t i = 1; i < clamp.size(); ++i) {
        CLAMP_ENTRY entry;
        if (!split_clamp_entry(clamp[i], entry)) return false;
        const uint32_t cell = bsr->get_bsr_index(entry.pin.c_str());
        if (cell == PGM_JTAG_BSR::ILLEGAL_INDEX) return false;
        bsr->set_is_editable(cell, !entry.locked);
        bsr->set_bsr_setting(cell, entry.setting);
        bsr->set_user_name(cell, entry.user.c_str());
    }
    return true;
}

void PGM_CHAIN_ELEMENT::clear_jtag_bsr() {
    delete m_jtag_bsr;
    m_jtag_bsr = nullptr;
}

const PGM_BIT_ARRAY* PGM_CHAIN_ELEMENT::instr(PGM_INSTR_NAME name) const {
    BSR_REQUIRE(m_device != nullptr, "m_device != NULL");
    PGM_INSTR_NAME chosen = name;
    if (name == PGM_INSTR_NAME(5) && m_jtag_bsr && m_jtag_bsr->use_isp_clamp() && (m_operation_mask & 0x40u) != 0)
        chosen = PGM_INSTR_NAME(6);
    return m_device->instr(chosen);
}

#undef BSR_REQUIRE
