// Image classification and family rules of PGM_CHAIN_ELEMENT: which file
// kind an element came from (raw binary, serial- or parallel-flash-loader
// image, provisioning bitstream), the Marrowick rules (SRAM versus programmer
// object images, feature id, ICB blocks and their backup), the JTAG-disable
// bit of Olvan programmer object files, support switches and the per-family
// treatments that developer settings switch.
//
// Callers: the conversion engine, the JTAG and SVF writers, the helper-image
// lookup and the element's own creation and key code. The block-type
// selector of the child queries (pgm/pgmio/chain/pgmio_chain_element_rules.h) lives here
// too.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_rules.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"

// Reports a broken assumption at the line of use. The functions here follow it with an explicit
// return, since the macro does not leave the function itself.
#define RULES_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_devices", __LINE__)

namespace {

// Text of the std::out_of_range thrown when a flash index or a programming-control record does not
// exist.
constexpr const char* k_out_of_range = "invalid vector subscript";

// Marrowick device variants.
bool is_analog_variant(uint16_t v) { return v == 31 || v == 34 || v == 38; }
// The three variant sets do not overlap and together cover 31 to 38. check_mk_fid reports a value
// outside them as an internal error, so a new variant must be added to one of these sets.
bool is_flash_variant(uint16_t v) { return v == 32 || v == 35 || v == 37; }
bool is_compact_variant(uint16_t v) { return v == 33 || v == 36; }

// "." plus the path's last extension, lower-cased when asked; "." alone for
// a path without extension (never equal to an extension text).
std::string dotted_extension(const FIO_PATH& path, bool lower) {
    // An empty path gives an empty string, which has_extension rejects before it compares.
    if (path.empty()) return std::string();
    std::string ext = "." + path.extension();
    return lower ? stl_tolower_copy(ext) : ext;
}

// With lower false the path's own spelling must match the extension text exactly. The Marrowick
// checks compare that way, while the other file-kind checks fold case first.
bool has_extension(const FIO_PATH& path, FIO_EXTENSION_TYPE type, bool lower) {
    std::string ext = dotted_extension(path, lower);
    return !ext.empty() && ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
}

DEV_FAMILY_ENUM family_of(const ZOD_AVOICE* device) {
    return device ? device->get_user_family_type() : static_cast<DEV_FAMILY_ENUM>(0);
}

// The device's programming-control records, or null when the device names
// none ("NONE" or empty): such a device has no records to ask.
const std::vector<PGMIO_PCF_FILE_INFO*>* pcf_records(const ZOD_AVOICE* device) {
    // The device must not be null here; callers test it first. A null result means there are no
    // records to ask, which differs from an empty list, and callers treat the two differently.
    PGM_PCF_CONTAINER* container = device->get_pcf_info();
    if (!container) return nullptr;
    const std::string name = stl_tolower_copy(device->get_pcf());
    if (name.empty() || name == "none") return nullptr;
    return container->get_pcf_file_info(name);
}

// Image bit at option address a, counted from the most significant end of
// each 32-bit word. False in `ok` when the bit lies outside the image data.
bool option_bit(const PGMIO_BITFIELD& image, uint64_t a, bool& ok) {
    const unsigned char* data = image.get_base_address();
    // Mirrors the bit position inside its 32-bit word. Address 0 lands in byte 3, bit 7; address
    // 37 is position 5 of the second word, so the byte is (32 + 31 - 5) / 8 = 7 and the bit is 7 -
    // 5 = 2.
    uint64_t byte = (a - a % 32 + 31 - a % 32) / 8;
    if (!data || byte >= image.get_byte_size()) {
        // The flag is only ever cleared, never set, so the caller has to start it as true.
        ok = false;
        return false;
    }
    return (data[byte] >> (7 - a % 8)) & 1u;
}

}  // namespace

PGMIO_FLASH_MAPPING::PGMIO_BLOCK_TYPE pgmio_normalize_block_type(uint32_t block_type) {
    // Values 0 to 7 pass through and anything larger becomes 8, so the result stays within 0 to 8.
    return static_cast<PGMIO_FLASH_MAPPING::PGMIO_BLOCK_TYPE>(block_type <= 7 ? block_type : 8);
}

// ---------------------------------------------------------------------------
// File kinds

bool PGM_CHAIN_ELEMENT::is_rbf() const { return has_extension(m_path, FIO_EXT_RBF, true); }

// Before an image is loaded the jic extension alone decides. Once there is one, its secondary part
// must also be of the serial loader kind, so the answer can change after loading.
bool PGM_CHAIN_ELEMENT::is_sfl() const {
    if (!has_extension(m_path, FIO_EXT_JIC, true)) return false;
    if (!m_bitfield) return true;
    const PGMIO_SEC_BITFIELD* sec = m_bitfield->get_sec_bitfield();
    return sec && sec->is_sfl();
}

bool PGM_CHAIN_ELEMENT::is_pfl() const {
    if (!m_bitfield) return false;
    const PGMIO_SEC_BITFIELD* sec = nullptr;
    if (m_bitfield->is_multiple_flash()) {
        const std::vector<PGMIO_SEC_BITFIELD*>* list = m_bitfield->get_sec_bitfield_list();
        uint32_t index = m_bitfield->get_flash_index();
        // A bad flash index throws here, whereas get_sec_device returns null for one.
        if (!list || index >= list->size()) throw std::out_of_range(k_out_of_range);
        sec = (*list)[index];
    } else {
        sec = m_bitfield->get_sec_bitfield();
    }
    return sec && sec->is_pfl();
}

// Needs both the rbf extension and at least one vector of type 27 in the first bit vector list. A
// missing list or null entries count as no match.
bool PGM_CHAIN_ELEMENT::is_device_provision_bitstream() const {
    if (!is_rbf()) return false;
    const std::deque<PGMIO_BIT_VECTOR*>* list = m_bv_list[0];
    if (!list) return false;
    for (const PGMIO_BIT_VECTOR* bv : *list)
        if (bv && static_cast<uint32_t>(bv->get_type()) == 27) return true;
    return false;
}

bool PGM_CHAIN_ELEMENT::is_advanced_family() const { return m_device && m_device->get_info()->advanced_family; }

bool PGM_CHAIN_ELEMENT::has_pr_regions_vertically_overlapped() {
    return m_bitfield && m_bitfield->get_pr_regions_vertical_overlap();
}

bool PGM_CHAIN_ELEMENT::bitstream_compression_allowed() {
    if (!m_device) return false;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = pcf_records(m_device);
    if (!records) return false;
    // A missing record list means no compression, but a list that exists and is empty throws. Only
    // the first record is consulted.
    if (records->empty()) throw std::out_of_range(k_out_of_range);
    const PGMIO_PCF_FILE_INFO* first = records->front();
    if (!first) {
        RULES_INTERNAL_ERROR("tree_list != NULL");
        return false;
    }
    return first->compression_supported();
}

// Reads one bit at a family-specific distance from the end of the image; a clear bit means JTAG is
// disabled. Other families, other file kinds and images without data answer false.
bool PGM_CHAIN_ELEMENT::is_jtag_disabled() {
    if (m_path.empty() || !has_extension(m_path, FIO_EXT_POF, true) || !m_bitfield) return false;
    uint64_t n = m_bitfield->get_qword_bit_size();
    uint64_t distance = 0;
    switch (family_of(m_device)) {
    case DEV_FAMILY_OLVAN3000A:
    case DEV_FAMILY_OLVAN7000AE:
    case DEV_FAMILY_OLVAN7000B:
        distance = 33;
        break;
    case DEV_FAMILY_OLVAN7000A:
    case DEV_FAMILY_OLVAN7000S:
        distance = 17;
        break;
    default:
        return false;
    }
    // An image too short to hold the bit cannot carry the switch.
    if (n < distance) return false;
    // The length check above also keeps this unsigned subtraction from wrapping. With n = 1000 and
    // distance 33 the bit is 967, found in byte 120, bit 7.
    uint64_t bit = n - distance;
    const unsigned char* data = m_bitfield->get_base_address();
    // The bit count and the byte size come from separate calls, so the byte index is checked
    // against the buffer on its own.
    if (!data || bit / 8 >= m_bitfield->get_byte_size()) return false;
    // Bits count from the least significant end of each byte here, unlike in option_bit.
    return ((data[bit / 8] >> (bit % 8)) & 1u) == 0;
}

// ---------------------------------------------------------------------------
// Support switches

namespace {

// The device's own flag is enough unless its programming-control name is ot6. For ot6, and for
// devices without the flag, the setting decides and defaults to off.
bool support_switch(const ZOD_AVOICE* device, bool field, const char* setting) {
    if (!device) return false;
    if (field && device->get_pcf() != "ot6") return true;
    return cfg_is_on(setting, false);
}

}  // namespace

bool PGM_CHAIN_ELEMENT::is_support_sdos() const {
    return support_switch(m_device, m_device && m_device->get_info()->support_sdos, "pgm_enable_sdos_support");
}

bool PGM_CHAIN_ELEMENT::is_support_vab() const {
    return support_switch(m_device, m_device && m_device->get_info()->support_vab, "pgm_enable_vab_support");
}

// Gives two answers. The listed families return false with asc true; the others return true, with
// asc telling whether the device supports the serial loader. asc is written on every path, and is
// false for a null device.
bool PGM_CHAIN_ELEMENT::is_pofid_jtagid_based_sfl_grammar(const ZOD_AVOICE* device, bool& asc) {
    asc = false;
    if (!device) {
        RULES_INTERNAL_ERROR("device != NULL");
        return false;
    }
    switch (device->get_user_family_type()) {
    case DEV_FAMILY_DUNMIREL:
    case DEV_FAMILY_ORMANDIIGZ:
    case DEV_FAMILY_RILK:
    case DEV_FAMILY_WENDRALII:
    case DEV_FAMILY_WENDRALIVE:
    case DEV_FAMILY_MAZRIN:
    case DEV_FAMILY_FENNICK:
    case DEV_FAMILY_DRAVONIIGX:
    case DEV_FAMILY_DRAVONIIGXLITE:
    case DEV_FAMILY_DRUVAN:
    case DEV_FAMILY_LNQ:
    case DEV_FAMILY_OSPEL:
    case DEV_FAMILY_VINTRY:
        asc = true;
        return false;
    default:
        break;
    }
    asc = device_supports_sfl(device);
    return true;
}

// ---------------------------------------------------------------------------
// Per-family treatments

bool PGM_CHAIN_ELEMENT::ormandves_special_treat(uint32_t treatment) {
    int32_t die = m_device ? static_cast<int32_t>(m_device->get_die_type()) : 0;
    // The master setting defaults to on and covers dies 35 to 37 only. Other dies skip the switch,
    // so an unknown treatment number is not reported for them.
    if ((die == 35 || die == 36 || die == 37) && cfg_is_on("PGM_O5ES_SPECIAL_TREAT", true)) {
        bool answer = false;
        switch (treatment) {
        case 0:
            answer = cfg_is_on("PGM_O5ES_IOCSR_RECONFIG", false);
            break;
        case 1:
            answer = !cfg_is_on("PGM_O5ES_NO_ENFORCE_EDCRC", false);
            break;
        case 2:
            // The default here is true, unlike in cases 1 and 4, so with no settings made
            // treatment 2 answers false while 1 and 4 answer true.
            answer = !cfg_is_on("PGM_O5ES_NO_HALT_EDCRC_CLK", true);
            break;
        case 3:
            answer = true;
            break;
        case 4:
            answer = !cfg_is_on("PGM_O5ES_NO_ENFORCE_EDCRC_DIV", false);
            break;
        default:
            RULES_INTERNAL_ERROR("Unsupported Ormand V ES special treatment");
            return false;
        }
        if (answer) return true;
    }
    // Treatment 0 has a second setting that works for any die, and it is also tried when the
    // die-specific one said no.
    return treatment == 0 && cfg_is_on("PGM_ENABLE_IOCSR_RECONFIG", false);
}

bool PGM_CHAIN_ELEMENT::ov_wv_special_treat(uint32_t treatment) {
    DEV_FAMILY_ENUM family = family_of(m_device);
    if (family != DEV_FAMILY_ORMANDV && family != DEV_FAMILY_WENDRALV) return false;
    if (!cfg_is_on("PGM_OV_WV_SPECIAL_TREAT", true)) return false;
    // Only treatment 1 exists for these two families. The family and master-setting tests come
    // first, so other numbers are reported only when both pass.
    if (treatment != 1) {
        RULES_INTERNAL_ERROR("Unsupported Ormand V / Wendral V special treatment");
        return false;
    }
    return !cfg_is_on("PGM_OV_WV_NO_ENFORCE_EDCRC", false);
}

// ---------------------------------------------------------------------------
// Marrowick rules

bool PGM_CHAIN_ELEMENT::is_sram_marrowick(bool* is_mk) {
    if (family_of(m_device) != DEV_FAMILY_MARROWICK) return false;
    // Set as soon as the family matches, even if the result is then false, and never cleared. The
    // caller must start it as false.
    if (is_mk) *is_mk = true;
    return has_extension(m_path, FIO_EXT_SOF, false) || is_sfl() || has_sfl_child();
}

bool PGM_CHAIN_ELEMENT::is_marrowick(bool require_pof) {
    bool marrowick = false;
    // This one call answers two questions: a true result rules out SRAM images, and the flag tells
    // a different family from a Marrowick element that is not SRAM.
    if (is_sram_marrowick(&marrowick)) return false;
    if (!marrowick) return false;
    if (is_ekp(true)) return false;
    if (has_sfl_child()) return false;
    if (!require_pof) return true;
    return has_extension(m_path, FIO_EXT_POF, false);
}

// Accepts devices of other families without looking at fid. For Marrowick, fid must point to at
// least four bytes, and a larger variant also accepts the ids of the smaller ones.
bool PGM_CHAIN_ELEMENT::check_mk_fid(const unsigned char* fid, bool report) {
    if (family_of(m_device) != DEV_FAMILY_MARROWICK) return true;
    uint16_t variant = m_device->get_family_variant();
    bool analog = is_analog_variant(variant);
    bool flash = is_flash_variant(variant);
    bool compact = is_compact_variant(variant);
    if (!(analog || flash || compact)) {
        RULES_INTERNAL_ERROR("analog || flash || cpld");
        return false;
    }
    if (!fid) {
        RULES_INTERNAL_ERROR("fid != NULL");
        return false;
    }
    // Four zero bytes are accepted for every known variant, before any id is decoded.
    if (fid[0] == 0 && fid[1] == 0 && fid[2] == 0 && fid[3] == 0) return true;

    // The id is fid[3] with its bits reversed, plus the top bit of fid[2] as bit 8. For example,
    // 0x1E in fid[3] has bits 1 to 4 set, which become bits 6 to 3, or 0x78. If bit 8 is set, none
    // of the accepted values can match.
    uint32_t id = 0;
    for (int b = 0; b < 8; ++b)
        if (fid[3] & (1u << b)) id |= 1u << (7 - b);
    if (fid[2] & 0x80u) id |= 0x100u;

    // 0x78 suits every variant, 0x7C needs flash or compact, and 0x7E needs compact. The expected
    // texts below list the same sets and must change together with these tests.
    if (id == 0x78) return true;
    if (id == 0x7C && (flash || compact)) return true;
    if (id == 0x7E && compact) return true;

    if (report) {
        const char* expected = analog ? "analog" : flash ? "flash or analog" : "compact, flash or analog";
        const char* found = id == 0x7C ? "flash" : id == 0x7E ? "compact" : "invalid";
        pgmio_post(pgmio_msg_e_incompatible_feature_id("Olvan 10", m_position + 1, expected, found));
    }
    return false;
}

// The block must hold at least 16 bytes. The six letters sit in the even bytes 0 to 10, and the
// checksum is split over bytes 12 and 14.
bool PGM_CHAIN_ELEMENT::check_icb_backup_integrity(const unsigned char* block) {
    if (!block) {
        RULES_INTERNAL_ERROR("data != NULL");
        return false;
    }
    static constexpr char k_letters[6] = {'P', 'G', 'M', 'I', 'C', 'B'};
    for (int i = 0; i < 6; ++i)
        if (block[2 * i] != static_cast<unsigned char>(k_letters[i])) return false;
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < 16; ++i) {
        // The checksum bytes are left out of their own sum, while the odd bytes, including 13 and
        // 15, are part of it.
        if (i == 12 || i == 14) continue;
        crc = PROGSHARED::calculate_crc16(crc, block[i], 8, 0xA001);
    }
    // The low byte comes first: a checksum of 0x1234 needs 0x34 in byte 12 and 0x12 in byte 14.
    return block[12] == (crc & 0xFFu) && block[14] == (crc >> 8);
}

// Works out from the image's own option bits which flash block holds the backup. The three output
// pointers may be null, and they are written only after the options have been read and checked.
PGM_FLASH_BLOCK_TYPE PGM_CHAIN_ELEMENT::get_icb_backup_block(uint32_t* address, bool* dual,
                                                             PGMIO_CONFIG_SCHEME* scheme) {
    if (!m_bitfield || family_of(m_device) != DEV_FAMILY_MARROWICK) return PGM_FLASH_BLOCK_INVALID;
    if (!m_device->get_pcf_info()) {
        RULES_INTERNAL_ERROR("m_device->get_pcf_info() != NULL");
        return PGM_FLASH_BLOCK_INVALID;
    }
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = pcf_records(m_device);
    // The internal flash options are taken from the second record, so fewer than two records
    // throws instead of returning the invalid block.
    if (!records || records->size() < 2) throw std::out_of_range(k_out_of_range);
    const PGMIO_PCF_FILE_INFO* pcf = (*records)[1];
    if (!pcf) {
        RULES_INTERNAL_ERROR("pcf != NULL");
        return PGM_FLASH_BLOCK_INVALID;
    }
    const PGMIO_PCF_OPTIONS_LIST* options = pcf->get_options_list();
    if (!options) {
        RULES_INTERNAL_ERROR("option_list != NULL");
        return PGM_FLASH_BLOCK_INVALID;
    }

    // Read CFM_ADD (option 36, least significant bit first) and the
    // dual-image bit (option 37) from the image.
    int done = 0;
    uint64_t cfm_add = 0;
    bool dual_image = false;
    bool inside = true;
    for (const PGMIO_PCF_OPTIONS* option : *options) {
        if (!option) continue;
        uint32_t key = static_cast<uint32_t>(option->m_option);
        if (key != 36 && key != 37) continue;
        if (option->m_addr < 0) return PGM_FLASH_BLOCK_INVALID;
        uint64_t addr = static_cast<uint64_t>(option->m_addr);
        if (key == 36) {
            for (uint32_t k = 0; k < option->m_size; ++k) {
                bool bit = option_bit(*m_bitfield, addr + k, inside);
                if (!inside) return PGM_FLASH_BLOCK_INVALID;
                // Bits from 63 upwards all fold into bit 63, which keeps the shift within 64 bits.
                // Such a value still exceeds 3, so the range check for single images rejects it.
                if (bit) cfm_add |= k < 63 ? uint64_t(1) << k : uint64_t(1) << 63;
            }
        } else {
            if (option->m_size != 1) {
                RULES_INTERNAL_ERROR("icb_bit_count == 1");
                return PGM_FLASH_BLOCK_INVALID;
            }
            dual_image = option_bit(*m_bitfield, addr, inside);
            if (!inside) return PGM_FLASH_BLOCK_INVALID;
        }
        // Two matching options end the search; finding fewer is reported below as an internal
        // error.
        if (++done == 2) break;
    }
    if (done != 2) {
        RULES_INTERNAL_ERROR("done_index == 2");
        return PGM_FLASH_BLOCK_INVALID;
    }

    uint32_t type = 0;
    int32_t mode = 25;
    // The dual-image bit wins, and CFM_ADD is then not range-checked. Otherwise 2 or 3 gives block
    // type 3, 1 gives type 5 and 0 gives type 4. Type 5 also stands for dual images, so only the
    // scheme or the dual output separates those two cases.
    if (dual_image) {
        type = 5;
        mode = 19;
    } else {
        if (cfm_add > 3) {
            RULES_INTERNAL_ERROR("CFM_ADD >= 0 && CFM_ADD <= 3");
            return PGM_FLASH_BLOCK_INVALID;
        }
        if (cfm_add & 2u) {
            type = 3;
            mode = 16;
        } else if (cfm_add & 1u) {
            type = 5;
            mode = 17;
        } else {
            type = 4;
            mode = 15;
        }
    }

    if (address) {
        const PGMIO_INTERNAL_FLASH_CONSTANTS* constants = pcf->get_internal_flash_constants();
        if (!constants) {
            RULES_INTERNAL_ERROR("flash_constant != NULL");
            return PGM_FLASH_BLOCK_INVALID;
        }
        uint32_t size = 0;
        // The call also fills in a size, which is not passed on.
        constants->get_block_info(type, size, *address);
    }
    if (dual) *dual = dual_image;
    if (scheme) *scheme = static_cast<PGMIO_CONFIG_SCHEME>(mode);
    return static_cast<PGM_FLASH_BLOCK_TYPE>(type);
}

// Marks a pof image whose option bits show key data. The flag is only ever set here, so a negative
// check leaves an earlier mark in place.
void pgmio_mark_read_image_key_bits(PGM_CHAIN_ELEMENT& element) {
    PGMIO_BITFIELD* image = element.get_mutable_bitfield();
    if (image == nullptr || element.get_path().empty()) return;
    const std::string dotted = "." + stl_tolower_copy(element.get_path().extension());
    if (dotted != FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_POF)) return;
    if (pgmio_marrowick_image_holds_key_bits(element)) image->set_holds_key_bits(true);
}

// Scans the bits of option 21 in the second record and returns true at the first clear one.
// Missing records give false here, where get_icb_backup_block would throw.
bool pgmio_marrowick_image_holds_key_bits(const PGM_CHAIN_ELEMENT& element) {
    const PGMIO_BITFIELD* image = element.get_bitfield();
    const ZOD_AVOICE* device = element.get_device();
    if (image == nullptr || device == nullptr || family_of(device) != DEV_FAMILY_MARROWICK) return false;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = pcf_records(device);
    if (records == nullptr || records->size() < 2 || (*records)[1] == nullptr) return false;
    const PGMIO_PCF_OPTIONS_LIST* options = (*records)[1]->get_options_list();
    if (options == nullptr) return false;
    for (const PGMIO_PCF_OPTIONS* option : *options) {
        if (option == nullptr || static_cast<uint32_t>(option->m_option) != 21 || option->m_addr < 0) continue;
        for (uint64_t k = 0; k < option->m_size; ++k) {
            // Reset for each bit because option_bit only clears it. Bits beyond the image data are
            // skipped and do not count as key bits.
            bool inside = true;
            const bool bit = option_bit(*image, static_cast<uint64_t>(option->m_addr) + k, inside);
            if (inside && !bit) return true;
        }
    }
    return false;
}

#undef RULES_INTERNAL_ERROR
