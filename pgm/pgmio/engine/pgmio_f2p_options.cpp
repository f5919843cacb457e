// The option frame of the older, frame-based families: reading and writing
// one option field by the device's programming-control option list
// (copy_option_data, get_option_data, get_pcf_option_value,
// modify_option_frame), the option frame that the serial and FPP builders
// fill after the data frames (make_option_frame) and the CBI header frame of
// the two families that have one (make_cbi_header_frame).
//
// Field placement: a one-bit mask puts field bit i into byte addr + i * (w / 8)
// (the same bit of consecutive control-block words); mask 0xFF makes the
// field contiguous from bit addr. Reads use the same placement as writes, so
// a field written here reads back unchanged. Every field a frame is asked
// for is checked against the frame's size first: device data that place a
// field past the frame are an internal error, never a write beyond it.
//
// Callers: the serial and FPP builders, the program-length count
// (pgmio_f2p_options_count.cpp), the CvP split and the chain element's
// value calls through its seam; the frame builder's constructor reads
// get_pcf_option_value for the postamble length.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ctrlfiles/ctrlfiles_names.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_f2p_options_internal.h"
#include "pgmio_fbgen_option_map.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"

namespace {

// Serves two purposes: as a field value it sets every bit of a field, and as a count or state it
// means "not known yet". Callers that pass it as the count or length also silence the notes posted
// at the end of a frame.
constexpr uint32_t k_all_ones = 0xFFFFFFFFu;
// The hidden developer setting that overrides option 102 (docs/settings.md).
const char* const k_hidden_fast_spi_clk = "pgm_hidden_fast_spi_clk";

// Settings of the option frame, read once per frame.
struct OPTION_SWITCHES {
    // A bit set, not a plain number. Bits 0 to 3 drive option 102, bits 4 to 6 option 101, bits 14
    // to 16 options 168 and 169, and bit 18 switches cookie on.
    int user_ini_93 = 0;
    // Forces the count to all ones and the CONF_DONE checks to ignored, so it has to be settled
    // before either of those is used.
    bool cookie = false;
    bool ignore_condone = false;        // CONF_DONE checks are ignored
    bool ignore_condone_checks = false; // "PGMIO_IGNORE_CONDONE_CHECKS"
    bool ignore_lcvs = false;
    bool dvq = false;
    // While on, the default-row options take the device default; switched off, they are read from
    // the image's option register.
    bool pcf_defaults = true;
    bool debug_cb_files = false;
    bool test_vr = false;
    bool pr_compression = false;
    bool pr_encryption = false;
    bool cram_crc_override = false;
    bool pre_90sp2 = false;
    bool skip_ed_clk_div_update = false;
    int power_mgt_ctrl = -1;
    // -1 means no override; a setting of 8 or more is turned back into -1.
    int ssm_clk_div = -1;
};

// Compares by enumerator number, so the sets below depend on the numeric values of DEV_FAMILY_ENUM
// and must be revisited if that enum is renumbered.
bool in_family_set(DEV_FAMILY_ENUM family, std::initializer_list<int> set) {
    for (int f : set)
        if (static_cast<int>(family) == f) return true;
    return false;
}

// Families whose option fields are read from the image's option register
// bytes rather than from its first 32 bits.
bool is_register_read_family(DEV_FAMILY_ENUM f) { return in_family_set(f, {7, 8, 9, 14, 16, 18, 19, 55, 58, 62, 65, 66, 67}); }
// Options 88 and 91 use this set to choose fixed values in place of the device default, depending
// on bits 0 and 7 of the option word.
bool is_word_line_family(DEV_FAMILY_ENUM f) { return in_family_set(f, {7, 8, 9, 19, 55, 62, 66, 67}); }
// Limits the settings that switch CvP or autonomous mode off (options 106 and 124) to these two
// families.
bool is_cvp_family(DEV_FAMILY_ENUM f) { return in_family_set(f, {8, 19}); }

// The image's option register as bits; a bit beyond its bytes reads 0.
class OPTION_REGISTER {
public:
    // Keeps a pointer into the image, so the image must outlive this object. The size is rounded
    // up to whole bytes: a 13-bit register gives 16 readable bits. An image without register bytes
    // gives size 0, and every read then returns 0.
    explicit OPTION_REGISTER(const PGMIO_BITFIELD* image)
        : m_data(image->get_option_reg_base_address()),
          m_n_bits(m_data != nullptr ? (uint64_t{image->get_option_reg_bit_size()} + 7) / 8 * 8 : 0) {}
    // The range test comes first and short-circuits, which is what keeps a null or short register
    // from being dereferenced.
    bool bit(uint64_t b) const { return b < m_n_bits && ((m_data[b / 8] >> (b % 8)) & 1u) != 0; }
    // n (below 32) bits from bit `first`, bit 0 of the result first.
    uint32_t bits(uint64_t first, uint32_t n) const {
        // Bits are gathered one at a time, so a field may start at any bit and cross byte borders.
        // The limit on n keeps the shift inside 32 bits; reg_bits in make_option_frame enforces it
        // before calling.
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i)
            if (bit(first + i)) v |= 1u << i;
        return v;
    }
    bool byte_bit(uint32_t byte, uint32_t b) const { return bit(uint64_t{byte} * 8 + b); }

private:
    const unsigned char* m_data;
    uint64_t m_n_bits;
};

// An entry's default value (its first 32 bits).
uint32_t default_value(const PGMIO_PCF_OPTIONS& entry) {
    uint32_t v = 0;
    // An entry without default data counts as 0, not as an error.
    if (entry.m_default_data == nullptr) return 0;
    // The cap keeps both the shift and the read of the default bytes in range: a 12-bit entry
    // reads 12 bits from two bytes, a 40-bit one only its first 32.
    const uint32_t n = entry.m_size < 32 ? entry.m_size : 32;
    for (uint32_t i = 0; i < n; ++i)
        if (((entry.m_default_data[i / 8] >> (i % 8)) & 1u) != 0) v |= 1u << i;
    return v;
}

// Option 102 of the register-read families: the numbered developer
// setting 93, then the hidden setting, then the element's external SPI
// clock decide; otherwise the register's value stays.
uint32_t fast_spi_clock(const PGM_CHAIN_ELEMENT& element, uint32_t value, int user_ini_93) {
    // Any nonzero setting 93 ends the decision here, even if it was set for another option. 0x0B
    // has bit 3 set and gives 3, its low three bits; 0x40000 has bit 3 clear and leaves the
    // register's value, and the hidden setting is not consulted.
    if (user_ini_93 != 0) return (user_ini_93 & (1 << 3)) != 0 ? uint32_t(user_ini_93) & 7u : value;
    if (!cfg_get_value(k_hidden_fast_spi_clk).empty()) {
        // INT32_MIN marks a setting that gave no usable number; the decision then falls through to
        // the external clock.
        const int hidden = cfg_get_int_value(k_hidden_fast_spi_clk, INT32_MIN);
        if (hidden != INT32_MIN) {
            // The unsigned conversion makes negative numbers large, so they end at 3 as well: 2
            // stays 2, 7 becomes 3 and -1 becomes 3.
            const uint32_t v = uint32_t(hidden) > 3 ? 3 : uint32_t(hidden);
            pgmio_trace(2, "PGMIO_PCF_FAST_SPI_CLK OB has been overwritten from 0x%02x to 0x%02x by INI", value, v);
            return v;
        }
    }
    // Option 101 sets this flag on the element while the same frame is being filled, so it counts
    // here only if 101 stands before 102 in the device's list, or if it was set earlier.
    if (element.get_ext_spi_clk()) {
        pgmio_trace(2, "%s",
                    "PGMIO_PCF_FAST_SPI_CLK OB has been force to 12.5MHz (2'b11) because the design is using CLKUSR "
                    "for AS");
        return 3;
    }
    return value;
}

// Option 66, the error-detection clock divisor; WENDRALV devices need at
// least the divisor their control-file name allows.
uint32_t ed_clock_divisor(PGM_CHAIN_ELEMENT& element, const ZOD_AVOICE& device, uint32_t value, bool register_read,
                          bool keep) {
    // Replaces the register's value before the minimum is applied, so the check below sees 128.
    if (register_read && element.ormandves_special_treat(4)) value = 128;
    if (device.get_user_family_type() == DEV_FAMILY_WENDRALV && !keep) {
        // Lower-cased so that the comparison ignores case. The cast to unsigned char is needed
        // because std::tolower is undefined for negative char values.
        std::string name = device.get_pcf();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        uint32_t minimum = 0;
        if (name == "wendralv_gx25f")
            minimum = 4;
        else if (name == "wendralv_gt75f" || name == "wendralv_e50f" || name == "wendralv_sx50f")
            minimum = 2;
        else if (name == "wendralv_d5_gt150f" || name == "wendralv_gt300f" || name == "wendralv_sx120f" ||
                 name == "wendralv_synprwdv")
            minimum = 1;
        else
            F2P_REQUIRE(false, "Unsupported WV PCF name");
        // The field holds half the divisor, with 0 standing for divisor 1. With a minimum of 4, a
        // value of 1 means divisor 2, which is too small, so the field becomes 4 / 2 = 2. With a
        // minimum of 1 nothing is raised, since the divisor is at least 1.
        const uint64_t divisor = value == 0 ? 1 : uint64_t{value} * 2;
        if (divisor < minimum) {
            pgmio_post(pgmio_msg_w_ed_clk_div_updated(int(divisor), int(minimum)));
            value = minimum / 2;
        }
    }
    // Comes last so that it also overrides a value raised to the minimum.
    if (cfg_is_on("debug_pgm_f2p_output_cb_files", false)) value = 0;
    return value;
}

}  // namespace

// ------------------------------------------------------------ shared helpers

namespace pgmio_f2p_options {

// Ends in an internal error rather than returning a missing list, so callers use the reference
// without a check. Single entries may still be null, and each loop over the list skips those.
const PGMIO_PCF_OPTIONS_LIST& option_list_of(const ZOD_AVOICE* device) {
    const PGMIO_PCF_FILE_INFO* record = pgmio_f2p_pcf_file_info(device, "m_device->get_pcf_info() != 0");
    const PGMIO_PCF_OPTIONS_LIST* list = record->get_options_list();
    F2P_REQUIRE(list != nullptr, "option_list != 0");
    return *list;
}

// A single-bit mask shares no bit with itself minus one: 0x08 & 0x07 is 0, while 0x06 & 0x05 is 4
// and is refused. Zero would pass that test, hence its own condition.
void require_legal_mask(uint32_t mask) {
    F2P_REQUIRE(mask == 0xFF || (mask != 0 && (mask & (mask - 1)) == 0), "illegal mask");
}

// Finds the last frame bit the field can touch. Contiguous, address 100 with 8 bits ends at bit
// 107. With a one-bit mask, byte 10, 8 bits and width 32, the last byte is 10 + 7 * 4 = 38, so the
// frame must reach bit 311. The sums are done in 64 bits so that a large address cannot wrap and
// slip through.
void require_field_inside(uint64_t frame_bits, uint32_t addr, uint32_t mask, uint32_t count, uint32_t width) {
    require_legal_mask(mask);
    // An empty field touches nothing, and count - 1 below would wrap to a huge number. The mask is
    // still checked, as that happens first.
    if (count == 0) return;
    uint64_t last_bit;
    if (mask == 0xFF)
        last_bit = uint64_t{addr} + count - 1;
    else
        last_bit = (uint64_t{addr} + uint64_t{count - 1} * (width / 8)) * 8 + 7;
    F2P_REQUIRE(last_bit < frame_bits, "option field inside the frame");
}

// The address changes its unit with the mask: a bit address for 0xFF, a byte address otherwise.
// There is no range check here; the caller must have run require_field_inside first.
bool read_field_bit(const unsigned char* base, uint32_t addr, uint32_t mask, uint32_t i, uint32_t width) {
    if (mask == 0xFF) {
        const uint64_t b = uint64_t{addr} + i;
        return ((base[b / 8] >> (b % 8)) & 1u) != 0;
    }
    return (base[uint64_t{addr} + uint64_t{i} * (width / 8)] & mask) != 0;
}

// Changes one bit and keeps its neighbours, because several fields can share a byte under
// different masks. Clearing is explicit, so a field can be rewritten over old contents.
void write_field_bit(unsigned char* base, uint32_t addr, uint32_t mask, uint32_t i, uint32_t width, bool on) {
    if (mask == 0xFF) {
        const uint64_t b = uint64_t{addr} + i;
        const unsigned char m = static_cast<unsigned char>(1u << (b % 8));
        base[b / 8] = static_cast<unsigned char>(on ? (base[b / 8] | m) : (base[b / 8] & ~m));
        return;
    }
    unsigned char& byte = base[uint64_t{addr} + uint64_t{i} * (width / 8)];
    byte = static_cast<unsigned char>(on ? (byte | mask) : (byte & ~mask));
}

// Must run after the other fields are final, since it covers whatever the frame holds at that
// moment. The range starts after the excluded lead and stops before the CRC field: with 32 lead
// bits and the CRC at bit 1000 it covers 968 bits.
void write_option_frame_crc(const PGMIO_F2P& f2p, unsigned char* frame, uint64_t n_frame_bits, uint32_t not_crc_bits,
                            uint32_t crc_addr, uint32_t crc_mask, uint32_t crc_size, uint32_t width) {
    // Without this the unsigned subtraction below would wrap and give the CRC a huge length.
    F2P_REQUIRE(not_crc_bits <= crc_addr, "option-frame CRC range inside the frame");
    require_field_inside(n_frame_bits, crc_addr, crc_mask, crc_size, width);
    const uint32_t crc = f2p.calculate_crc(frame, not_crc_bits, crc_addr - not_crc_bits, PGMIO_CRC_FRAME);
    PGMIO_F2P::copy_option_data(frame, crc_addr, crc_mask, crc_size, crc, width);
}

}  // namespace pgmio_f2p_options

using namespace pgmio_f2p_options;

// ------------------------------------------------------------ field copies

void PGMIO_F2P::copy_option_data(unsigned char* base_address, uint32_t addr, uint32_t mask, uint32_t count,
                                 uint32_t value, uint32_t cb_data_width) {
    // This overload does not know the frame's size, so the range check is left to the caller; put
    // in make_option_frame does it.
    F2P_REQUIRE(base_address != nullptr, "base_address != NULL");
    F2P_REQUIRE(count <= 40, "count <= 40");
    require_legal_mask(mask);
    // Taking i modulo 32 keeps the shift defined and starts the value again from bit 0 after 32
    // bits. That lets an all-ones value fill a field of up to 40 bits.
    for (uint32_t i = 0; i < count; ++i)
        write_field_bit(base_address, addr, mask, i, cb_data_width, ((value >> (i % 32)) & 1u) != 0);
}

// Here the mask comes after the data, unlike in the other overloads; the call reorders the
// arguments and starts at data bit 0.
void PGMIO_F2P::copy_option_data(unsigned char* base_address, uint32_t addr, uint32_t count,
                                 const unsigned char* data, uint32_t mask, uint32_t cb_data_width) {
    copy_option_data(base_address, addr, mask, count, data, 0, cb_data_width);
}

// The offset counts bits, lowest bit of each byte first, so a long value can be spread over
// several entries. The data must hold data_offset + count bits. The 40-bit limit of the value
// overload does not apply, as nothing here is cut to 32 bits.
void PGMIO_F2P::copy_option_data(unsigned char* base_address, uint32_t addr, uint32_t mask, uint32_t count,
                                 const unsigned char* data, uint32_t data_offset, uint32_t cb_data_width) {
    F2P_REQUIRE(base_address != nullptr, "base_address != NULL");
    F2P_REQUIRE(data != nullptr, "data != NULL");
    require_legal_mask(mask);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t s = uint64_t{data_offset} + i;
        write_field_bit(base_address, addr, mask, i, cb_data_width, ((data[s / 8] >> (s % 8)) & 1u) != 0);
    }
}

// ------------------------------------------------------------ field reads

unsigned char* PGMIO_F2P::get_option_data(const PGMIO_BIT_VECTOR* bit_vector, PGMIO_PCF_OPTIONS_ENUM option,
                                          uint32_t cb_data_width, uint32_t& n_bits) const {
    // Cleared first so that a null return for an absent option comes with length 0.
    n_bits = 0;
    if (m_fbgen_flow) {
        const NPCF_OB_DATA_TYPE fbgen_option = pgmio_pcf_option_to_npcf_ob_data_type(option);
        // The unsigned comparison refuses a negative mapping result as well as one at or past the
        // end.
        F2P_REQUIRE(uint32_t(fbgen_option) < uint32_t(NPCF_OB_DATA_MAX), "fbgen_option < UINT(NPCF_OB_DATA_MAX)");
        return get_fbgen_option_data(bit_vector, fbgen_option, cb_data_width, n_bits);
    }
    F2P_REQUIRE(bit_vector != nullptr && bit_vector->get_base_address() != nullptr, "frame_base_address != 0");
    const PGMIO_PCF_OPTIONS_LIST& list = option_list_of(m_device);

    // The first pass checks each entry against the frame and adds up the sizes, so the buffer is
    // exact and the second pass can read without further checks.
    uint32_t total_bits = 0;
    for (const PGMIO_PCF_OPTIONS* entry : list)
        if (entry != nullptr && entry->m_option == option) {
            require_field_inside(bit_vector->get_bit_size(), uint32_t(entry->m_addr), entry->m_mask, entry->m_size,
                                 cb_data_width);
            total_bits += entry->m_size;
        }
    // Null means that the device's list has no bits for this option; it is an ordinary result, not
    // an error.
    if (total_bits == 0) return nullptr;

    const unsigned char* frame = bit_vector->get_base_address();
    // Zero-filled, because the loop below only sets bits. The caller owns the array and must
    // release it with delete[].
    auto* out = new unsigned char[(total_bits + 7) / 8]();
    // Runs on across entries, so the pieces are joined in list order: after an 8-bit entry, the
    // next entry starts at result bit 8.
    uint32_t k = 0;
    for (const PGMIO_PCF_OPTIONS* entry : list) {
        if (entry == nullptr || entry->m_option != option) continue;
        for (uint32_t i = 0; i < entry->m_size; ++i, ++k)
            if (read_field_bit(frame, uint32_t(entry->m_addr), entry->m_mask, i, cb_data_width))
                out[k / 8] = static_cast<unsigned char>(out[k / 8] | (1u << (k % 8)));
    }
    if (option == PGMIO_PCF_OPTIONS_ENUM(167)) {
        if (total_bits != 2) {
            // Released by hand because the failing check that follows would otherwise lose the raw
            // pointer.
            delete[] out;
            F2P_REQUIRE(false, "total_bits == 2");
        }
        // The field is stored with its two bits the other way round.
        const unsigned b = out[0] & 3u;
        // A stored 1 is returned as 2 and a stored 2 as 1; 0 and 3 stay the same.
        out[0] = static_cast<unsigned char>(((b & 1u) << 1) | ((b >> 1) & 1u));
    }
    n_bits = total_bits;
    return out;
}

uint32_t PGMIO_F2P::get_option_data(const PGMIO_BIT_VECTOR* bit_vector, PGMIO_PCF_OPTIONS_ENUM option) const {
    uint32_t total_bits = 0;
    // The smart pointer takes over the array from the other overload. For an absent option it
    // holds null with a length of 0, so the loop does not run and the result is 0.
    std::unique_ptr<unsigned char[]> data(get_option_data(bit_vector, option, m_cb_data_width, total_bits));
    F2P_REQUIRE(total_bits <= 32, "total_bits <= 32");
    uint32_t value = 0;
    // The first byte is the lowest: 0x34, 0x12 gives 0x1234. The 32-bit limit above keeps this to
    // four bytes and the shift to at most 24.
    for (uint32_t i = 0; i < (total_bits + 7) / 8; ++i) value |= uint32_t{data[i]} << (8 * i);
    return value;
}

uint32_t PGMIO_F2P::get_pcf_option_value(const ZOD_AVOICE* device, PGMIO_PCF_OPTIONS_ENUM option) const {
    // Answered before the list is consulted. The value must match what make_option_frame writes
    // for option 135 on such a device, or the callers here and the frame would disagree.
    if (option == PGMIO_PCF_OPTIONS_ENUM(135) && m_es_device) return 4;
    const PGMIO_PCF_OPTIONS_LIST& list = option_list_of(device);
    uint32_t index = 0;
    for (const PGMIO_PCF_OPTIONS* entry : list)
        if (entry != nullptr && entry->m_option == option) index += entry->m_size;
    // Checked in a pass of its own, before any bit is set, so that the shift by index below stays
    // under 32.
    F2P_REQUIRE(index <= 32, "index <= 32");
    uint32_t value = 0;
    // The same variable now serves as the result bit. It advances for clear bits and for entries
    // without default data too, so later entries keep their place.
    index = 0;
    for (const PGMIO_PCF_OPTIONS* entry : list) {
        if (entry == nullptr || entry->m_option != option) continue;
        for (uint32_t i = 0; i < entry->m_size; ++i, ++index)
            if (entry->m_default_data != nullptr && ((entry->m_default_data[i / 8] >> (i % 8)) & 1u) != 0)
                value |= 1u << index;
    }
    return value;
}

// ------------------------------------------------------------ option frame

void PGMIO_F2P::make_option_frame(PGMIO_BIT_VECTOR* bit_vector, PGM_CHAIN_ELEMENT* element, uint32_t count_value,
                                  bool lcvs_id_check_default, bool force_late_conf_done,
                                  bool always_ignore_condone_checks, bool keep_ed_clk_div) const {
    // One pass over the device's option list writes each field in list order, and the CRC follows
    // at the end. The order in the list matters, because some options prepare others: 62 can
    // replace the CRC that 65 writes, 101 can set the clock flag that 102 reads, and 106 must
    // precede 124. The element may be changed on the way.
    pgmio_debug(2, "%s", "creating OPTION frame");
    F2P_REQUIRE(element != nullptr, "element != 0");
    const PGMIO_BITFIELD* image = element->get_bitfield();
    F2P_REQUIRE(image != nullptr, "bitfield != 0");
    F2P_REQUIRE(bit_vector != nullptr, "bit_vector != 0");
    unsigned char* frame = bit_vector->get_base_address();
    F2P_REQUIRE(frame != nullptr, "frame_base_address != 0");
    const PGMIO_PCF_OPTIONS_LIST& list = option_list_of(m_device);
    const uint64_t n_opt_frame_bits = bit_vector->get_bit_size();
    const uint32_t w = m_cb_data_width;
    const DEV_FAMILY_ENUM family = m_device->get_user_family_type();
    const bool register_read = is_register_read_family(family);
    const OPTION_REGISTER reg(image);

    // Step 2: switches.
    OPTION_SWITCHES s;
    s.user_ini_93 = cfg_get_user_ini_int_value(93);
    s.cookie = (s.user_ini_93 & (1 << 18)) != 0 ? true : cfg_is_on("PGM_COOKIE_MONSTER_TEST", false);
    // The all-ones count goes into the option 52 field of a frame that is not for programming, and
    // it suppresses the notes of step 5.
    if (s.cookie) count_value = k_all_ones;
    s.ignore_condone = cfg_is_on("PGMIO_ALWAYS_IGNORE_CONDONE_CHECKS", false) || always_ignore_condone_checks || s.cookie;
    s.ignore_condone_checks = cfg_is_on("PGMIO_IGNORE_CONDONE_CHECKS", false);
    s.ignore_lcvs = cfg_is_on("PGMIO_IGNORE_LCVS_ID_CHECK", lcvs_id_check_default);
    s.pcf_defaults = cfg_is_on("PGMIO_USE_PCF_DEFAULTS_FOR_OPTION_BITS", true);
    s.test_vr = cfg_is_on("PGMIO_ENABLE_TEST_VR", false);
    s.pr_compression = cfg_is_on("pgmio_enable_pr_compression", false);
    s.pr_encryption = cfg_is_on("pgmio_enable_pr_encryption", false);
    s.cram_crc_override = cfg_is_on("PGMIO_CRAM_CRC_VALUE_OVERRIDE", false);
    s.pre_90sp2 = cfg_is_on("PGMIO_PRE_90SP2_SPI_PFL_OPTION_CODE", false);
    s.skip_ed_clk_div_update = cfg_is_on("PGMIO_SKIP_ED_CLK_DIV_UPDATE", false);
    s.power_mgt_ctrl = cfg_get_int_value("PGMIO_POWER_MGT_CTRL", -1);
    s.ssm_clk_div = cfg_get_int_value("PGMIO_SSM_CLK_DIV", -1);
    // Values above 7 are dropped without a message, and options 91's normal choice applies again.
    if (s.ssm_clk_div >= 8) s.ssm_clk_div = -1;

    // Step 3: the option register word and the user code.
    uint32_t u = image->get_jtag_user_code();
    // The changes made to this copy reach fields read through d_bit and d_shifted below bit 32.
    // Fields read through reg_bits still see the image's own bytes.
    uint32_t d = image->get_option_reg();
    const int32_t die = static_cast<int32_t>(m_device->get_die_type());
    // Runs before bit 0 can be forced on below, so bit 8 is cleared only if the image itself had
    // bit 0 set.
    if (cfg_is_on("use_dclk", false) && (die == 18 || die == 19) && (d & 1u) != 0) d &= ~(1u << 8);
    if ((d & 1u) == 0 && m_create_pgm_bitstream && !cfg_is_on("use_clkusr_during_programming", false)) {
        pgmio_post(pgmio_msg_w_cant_use_clkusr_in_pgmr());
        d |= 1u;
    }
    // The range test depends on the TRENN10K families being consecutive in the enum.
    if (family == DEV_FAMILY_GORRAN1K || (family >= DEV_FAMILY_TRENN10K && family <= DEV_FAMILY_TRENN10KE)) u |= 1u << 7;

    const PGMIO_CONFIG_SCHEME mode = m_pgm_mode;
    // Mode 8 counts as active here but not in make_cbi_header_frame, so the two tests cannot
    // simply be shared.
    const bool active_mode = mode == PGMIO_CONFIG_SCHEME(7) || mode == PGMIO_CONFIG_SCHEME(8) ||
                             mode == PGMIO_CONFIG_SCHEME(13);
    const bool nibble_cmp = image->is_on_chip_cmp() && !m_turn_off_nibble_cmp;
    const bool encrypts = element->encrypt_bitstream();

    // The element's own value stays in use unless option 62 replaces it; step 5 reports both
    // values.
    uint32_t cram_crc = element->get_bv_list_crc_value();
    bool cram_crc_overridden = false;
    bool cram_crc_override_written = false;
    bool note_condone_disabled = false;
    uint32_t not_crc_bits = 0;
    // Address 0 stands for "no CRC field in this list", in which case step 6 is skipped.
    uint32_t crc_addr = 0, crc_size = 0;
    uint32_t crc_mask = 0xFF;
    // All ones means that option 106 has not been met yet; option 124 checks for this before
    // relying on it.
    uint32_t cvp_state = k_all_ones;
    bool iocsr_ready_processed = false;
    // How many bits of each split value have been written so far; the value continues in the next
    // entry with the same option.
    uint32_t count_bits = 0, cram_crc_bits = 0, user_code_bits = 0, iv_bits = 0;

    for (const PGMIO_PCF_OPTIONS* entry : list) {
        if (entry == nullptr) continue;
        const uint32_t id = uint32_t(entry->m_option);
        const uint32_t addr = uint32_t(entry->m_addr);
        const uint32_t size = entry->m_size;
        const uint32_t mask = entry->m_mask;
        const uint16_t pos = entry->m_position;
        // These entries are not written to this frame. Options 37 to 46 among them are the ones
        // that make_cbi_header_frame handles.
        if (id < 11 || (id >= 12 && id <= 46) || id == 71 || id == 84 || id > 170) continue;

        // Step 4's helpers over this entry.
        const auto def = [&]() -> uint32_t { return default_value(*entry); };
        const auto need_position = [&] { F2P_REQUIRE(pos != 0xFFFF, "(*list_iter)->m_position != 0xffff"); };
        // A field the image's option register does not hold (no position,
        // as many default-row fields of a device) has nothing to read there:
        // it keeps the device default, as with the defaults switch on.
        const auto reg_bits = [&]() -> uint32_t {
            if (pos == 0xFFFF) return def();
            // Keeps the shift in OPTION_REGISTER::bits within 32 bits.
            F2P_REQUIRE(size < 32, "(*list_iter)->m_size < (8 * sizeof(temp_data))");
            return reg.bits(pos, size);
        };
        // Below bit 32 the adjusted word is used, so the changes of step 3 count. Higher positions
        // come from the register bytes and read 0 past their end.
        const auto d_bit = [&]() -> bool {
            need_position();
            return pos < 32 ? ((d >> pos) & 1u) != 0 : reg.bit(pos);
        };
        // Returns everything from the position upwards and lets the write cut it to size: a word
        // of 0x340 at position 6 gives 0xD, of which a 2-bit field takes 1. Positions from 32 up
        // give 0, as such a shift would be undefined.
        const auto d_shifted = [&]() -> uint32_t {
            need_position();
            return pos < 32 ? d >> pos : 0;
        };
        const auto default_row = [&]() -> uint32_t { return s.pcf_defaults ? def() : reg_bits(); };
        // The size check has to come before the copy, because copy_option_data cannot see where
        // the frame ends.
        const auto put = [&](uint32_t value) {
            require_field_inside(n_opt_frame_bits, addr, mask, size, w);
            copy_option_data(frame, addr, mask, size, value, w);
        };
        // A value wider than one entry: each entry takes the next bits.
        const auto put_successive = [&](uint32_t value, uint32_t& taken) {
            // With 8-bit entries, 0x02A2C1F9 is written as F9, C1, A2 and 02, so the list must
            // name the pieces from low to high. Once 32 bits are used up the rest is 0.
            put(taken < 32 ? value >> taken : 0);
            taken += size;
        };

        switch (id) {
            case 11:
                // Written inverted: 0 marks remote update, all ones its absence.
                put(image->is_remote_update() || m_force_remote_update_bit ? 0 : k_all_ones);
                break;
            case 47:
                put(nibble_cmp ? 0 : 0xFF);
                break;
            case 48:
            case 49: {
                uint32_t v;
                // The order of these tests is the priority. A programming bitstream, a mode that
                // is not active or a general ignore wins outright; then the device default stands
                // unless the second setting asks for a closer choice.
                if (m_create_pgm_bitstream || !active_mode || s.ignore_condone)
                    v = k_all_ones;
                else if (!s.ignore_condone_checks)
                    v = def();
                else if (!register_read && nibble_cmp)
                    v = k_all_ones;
                else
                    v = cfg_is_on("PGMIO_USING_DVQ_ADVANCED_OPTIONS", false) ? k_all_ones : def();
                // Applied after the chain so that it wins for option 48 while option 49 keeps its
                // result.
                if (id == 48 && force_late_conf_done) v = k_all_ones;
                // A narrow default does not trigger the note: a one-bit default of 1 is the number
                // 1, not 32 ones. The note therefore points to a check that the settings turned
                // off.
                if (v == k_all_ones && active_mode && !m_create_pgm_bitstream) note_condone_disabled = true;
                put(v);
                break;
            }
            case 50:
                put(m_create_pgm_bitstream || s.ignore_lcvs ? k_all_ones : def());
                break;
            case 51:
                put(def());
                break;
            case 52: {
                // A programming bitstream carries 0 here; the debug setting replaces either value
                // with a fixed one.
                uint32_t v = m_create_pgm_bitstream ? 0 : count_value;
                if (cfg_is_on("debug_pgm_f2p_output_cb_files", false)) v = 0x02A2C1F9;
                put_successive(v, count_bits);
                break;
            }
            case 53: case 87: case 89: case 90: case 93: case 94: case 95: case 96: case 97: case 98: case 99:
            case 100: case 102: {
                uint32_t v = register_read ? reg_bits() : d_shifted();
                if (id == 87 && family == DEV_FAMILY_OSPEL && s.power_mgt_ctrl != -1) v = uint32_t(s.power_mgt_ctrl);
                if (id == 102 && register_read) {
                    v = fast_spi_clock(*element, v, s.user_ini_93);
                    // The final choice is handed back to the element, so code that asks the
                    // element later sees the same clock as the frame.
                    element->set_fast_spi_clk(v);
                }
                put(v);
                break;
            }
            case 54: case 55: case 56: case 57: case 58: case 59: case 61: case 78:
                put(d_bit() ? k_all_ones : 0);
                break;
            case 60:
                // For these two dies the register is not looked at, so the entry needs no position
                // there.
                put(die == 613 || die == 618 ? 0 : (d_bit() ? k_all_ones : 0));
                break;
            case 62: {
                const uint32_t v = element->ov_wv_special_treat(1) ? 0 : (d_bit() ? k_all_ones : 0);
                // The override applies only if this option came out as 0. It changes the value for
                // the entries of option 65 that follow in the list.
                if (v == 0 && s.cram_crc_override) {
                    cram_crc = uint32_t(cfg_get_int_value("PGMIO_CRAM_CRC_VALUE", -1));
                    cram_crc_overridden = true;
                }
                put(v);
                break;
            }
            case 63: {
                uint32_t v;
                if (register_read) {
                    v = reg_bits();
                    // A register value of 0 is replaced by 1 for these families; the others take
                    // the number from the image.
                    if (v == 0) v = 1;
                } else {
                    v = image->get_pof_id();
                }
                put(v);
                break;
            }
            case 64:
                put(m_device_id);
                break;
            case 65:
                put_successive(cram_crc, cram_crc_bits);
                // Noted separately from the override itself, so that step 5 reports it only if a
                // CRC field really received the value.
                if (cram_crc_overridden) cram_crc_override_written = true;
                break;
            case 66:
                // The other families take this field from bit 16 of the word whatever position the
                // entry names, and the write cuts it to the field's size.
                put(ed_clock_divisor(*element, *m_device, register_read ? reg_bits() : d >> 16, register_read,
                                     keep_ed_clk_div || s.skip_ed_clk_div_update));
                break;
            case 67:
                put_successive(u, user_code_bits);
                break;
            case 68: case 70: case 76: case 77: case 92:
                put(def());
                // Options 68 and 69 form the part of the frame that the CRC leaves out, so their
                // sizes are added up for step 6.
                if (id == 68) not_crc_bits += size;
                break;
            case 69:
                F2P_REQUIRE(size % 8 == 0, "((*list_iter)->m_size % 8) == 0");
                F2P_REQUIRE(addr % 8 == 0, "((*list_iter)->m_addr % 8) == 0");
                require_field_inside(n_opt_frame_bits, addr, mask, size, w);
                // Written bit by bit because the length may exceed the 40 bits that
                // copy_option_data accepts for a number.
                for (uint32_t i = 0; i < size; ++i) write_field_bit(frame, addr, mask, i, w, true);
                not_crc_bits += size;
                break;
            case 72:
                put(encrypts ? 0 : 0xFF);
                break;
            case 73:
                if (encrypts) {
                    require_field_inside(n_opt_frame_bits, addr, mask, size, w);
                    // Each entry takes the next bits of the IV, and the check stops a list that
                    // asks for more than the element has.
                    F2P_REQUIRE(element->get_iv() != nullptr && iv_bits + size <= element->get_n_iv_bits(),
                                "iv_bits <= element->get_n_iv_bits()");
                    copy_option_data(frame, addr, mask, size, element->get_iv(), iv_bits, w);
                    iv_bits += size;
                } else {
                    // Without encryption the field is filled with ones, bit by bit because it may
                    // be longer than 40 bits.
                    require_field_inside(n_opt_frame_bits, addr, mask, size, w);
                    for (uint32_t i = 0; i < size; ++i) write_field_bit(frame, addr, mask, i, w, true);
                }
                break;
            case 74:
                F2P_REQUIRE(addr % 8 == 0, "((*list_iter)->m_addr % 8) == 0");
                // The place is only remembered here. Entries later in the list can still change
                // covered bits, so the CRC is written after the loop.
                crc_addr = addr;
                crc_size = size;
                crc_mask = mask;
                break;
            case 75: {
                F2P_REQUIRE(addr % 8 == 0, "((*list_iter)->m_addr % 8) == 0");
                F2P_REQUIRE(n_opt_frame_bits % 8 == 0, "(n_opt_frame_bits % 8) == 0");
                const unsigned char fill = entry->m_default_data != nullptr ? entry->m_default_data[0] : 0;
                // Fills from this address to the end of the frame and overwrites what is there, so
                // an entry placed beyond this address must come later in the list. An address at
                // or past the end fills nothing, and the test keeps the length from wrapping.
                if (addr / 8 < n_opt_frame_bits / 8) std::memset(frame + addr / 8, fill, n_opt_frame_bits / 8 - addr / 8);
                break;
            }
            case 79: {
                bool on = d_bit();
                // With the older behaviour switched on, the bit may be cleared for the listed
                // families only; otherwise for all.
                const bool clear_allowed = !s.pre_90sp2 || in_family_set(family, {14, 16, 17, 18, 55, 65});
                if ((image->get_pfl_flag() || image->get_sfl_flag()) && element->allow_confdone_ignore() && clear_allowed)
                    on = false;
                put(on ? k_all_ones : 0);
                break;
            }
            case 80: case 81: case 82: case 83: case 101: case 103: {
                need_position();
                // Register-read families take the bit from the image's bytes, so a change made to
                // the word in step 3 does not show here.
                bool on = register_read ? reg.bit(pos) : d_bit();
                uint32_t v = on ? k_all_ones : 0;
                // Bit 6 switches the override on and bits 4 and 5 carry the value: 0x60 gives 2.
                if (id == 101 && (s.user_ini_93 & (1 << 6)) != 0) v = uint32_t(s.user_ini_93 >> 4) & 3u;
                // Tells fast_spi_clock, through the element, that the external clock is in use. It
                // follows the setting 93 override, so an overriding 0 sets the flag too.
                if (id == 101 && v == 0 && register_read) element->set_ext_spi_clk(true);
                put(v);
                break;
            }
            case 85:
                put(s.test_vr ? 0 : def());
                break;
            case 86:
                need_position();
                // All three must hold: the entry's own bit, compression requested by the element,
                // and bit 0 of register byte 1.
                put(reg.bit(pos) && element->compress_bitstream() && reg.byte_bit(1, 0) ? k_all_ones : 0);
                break;
            case 88:
                // The default is kept only if bits 0 and 7 of the word are both set, as in 0x81;
                // 0x01 gives 2. The word already includes a bit 0 forced on in step 3.
                put(is_word_line_family(family) && !((d & 1u) && (d & 0x80u)) ? 2 : def());
                break;
            case 91:
                F2P_REQUIRE(size <= 8, "(*list_iter)->m_size <= (8 * sizeof(*((*list_iter)->m_default_data)))");
                // Uses the same test as option 88, so the two fields switch together. The setting
                // wins in both branches; only the fallback differs, 5 or the device default.
                if (is_word_line_family(family) && !((d & 1u) && (d & 0x80u)))
                    put(s.ssm_clk_div == -1 ? 5 : uint32_t(s.ssm_clk_div));
                else
                    put(s.ssm_clk_div == -1 ? def() : uint32_t(s.ssm_clk_div));
                break;
            case 106: {
                // Option 124 may depend on the value chosen here, so a list that names 124 first
                // is an internal error.
                F2P_REQUIRE(!iocsr_ready_processed, "!iocsr_ready_from_csr_done_processed");
                uint32_t v = reg_bits();
                if (cfg_is_on("PGMIO_ENABLE_CVP", false)) {
                    v = 1;
                } else if (v != 0 && cfg_is_on("PGMIO_DISABLE_OV_WV_CVP", false) && is_cvp_family(family)) {
                    pgmio_post(pgmio_msg_w_disable_unsupported_feature("CvP"));
                    v = 0;
                }
                // Holds the value after the settings were applied, which is what option 124 has to
                // follow.
                cvp_state = v;
                put(v);
                break;
            }
            case 107: case 109: case 126: case 131: case 132: case 164: case 165: case 166:
                put(reg_bits());
                break;
            case 124: {
                const bool autonomous = cfg_is_on("PGMIO_ENABLE_AUTONOMOUS_HIP_MODE", false);
                uint32_t v;
                if (s.pcf_defaults && cfg_is_on("PGM_OVERWRITE_IOCSR_READY_FROM_CSR_DONE", false)) {
                    // This branch derives its value from option 106, so the list must have named
                    // 106 already.
                    F2P_REQUIRE(cvp_state != k_all_ones, "cvp_disable_state != static_cast<DWORD> (-1)");
                    v = cvp_state == 1 || autonomous ? 0 : def();
                } else {
                    v = autonomous ? 0 : reg_bits();
                    // Here 0 means the mode is on. Switching it off writes 1 and wins over the
                    // setting that enables it, for the two CvP families.
                    if (v == 0 && cfg_is_on("PGMIO_DISABLE_OV_WV_AUTONOMOUS", false) && is_cvp_family(family)) {
                        pgmio_post(pgmio_msg_w_disable_unsupported_feature("Autonomous PCIe HIP mode"));
                        v = 1;
                    }
                }
                iocsr_ready_processed = true;
                put(v);
                break;
            }
            case 127:
                // Two modes fix the value outright; the others read it from the register.
                if (mode == PGMIO_CONFIG_SCHEME(7))
                    put(k_all_ones);
                else if (mode == PGMIO_CONFIG_SCHEME(13))
                    put(0);
                else
                    put(reg_bits());
                break;
            case 135:
                // The same 4 that get_pcf_option_value returns for this option.
                put(m_es_device ? 4 : default_row());
                break;
            case 151:
                put(m_es_device ? 7 : default_row());
                break;
            case 148:
                // 0 turns the feature on, whether the setting or the image asks for it. Option 149
                // works the same way for compression.
                put(s.pr_encryption || image->is_decrypt_during_pr() ? 0 : default_row());
                break;
            case 149:
                put(s.pr_compression || image->is_dcmp_during_pr() ? 0 : default_row());
                break;
            case 168:
            case 169: {
                uint32_t v = reg_bits();
                // Bit 16 switches the override on, bit 15 gives option 168 and bit 14 option 169:
                // 0x14000 writes 0 and 1.
                if ((s.user_ini_93 & (1 << 16)) != 0) v = uint32_t(s.user_ini_93 >> (id == 169 ? 14 : 15)) & 1u;
                put(v);
                break;
            }
            default:  // 104 to 170 not named above
                put(default_row());
                break;
        }
    }

    // Step 5: what the settings changed, once the count is real.
    if (count_value != k_all_ones) {
        // Posted here rather than in the loop, so that it appears once however many entries the
        // value was split over.
        if (cram_crc_override_written)
            pgmio_post(pgmio_msg_i_using_ini_specified_cram_crc_value(cram_crc, element->get_bv_list_crc_value()));
        if (note_condone_disabled) pgmio_post(pgmio_msg_i_condone_error_checks_disabled());
    }

    // Step 6: the option-frame CRC over the bits between options 68/69 and
    // the CRC field.
    if (crc_addr != 0) {
        // Checked only if there is a CRC field to write, since the sum serves no other purpose.
        F2P_REQUIRE(not_crc_bits % 8 == 0, "(n_bits_not_part_of_crc % 8) == 0");
        write_option_frame_crc(*this, frame, n_opt_frame_bits, not_crc_bits, crc_addr, crc_mask, crc_size, w);
    }
}

// ------------------------------------------------------------ CBI header

void PGMIO_F2P::make_cbi_header_frame(const PGMIO_BITFIELD* image, unsigned char* frame, uint32_t length_value,
                                      bool lcvs_id_check_default, bool always_ignore_condone_checks) const {
    // Fills the lead and the first option block from the list, then copies that block twice. The
    // frame comes without a size, so the caller must provide room for the lead and three blocks.
    pgmio_debug(2, "%s", "creating CBI header frame");
    F2P_REQUIRE(image != nullptr, "bitfield != 0");
    F2P_REQUIRE(frame != nullptr, "frame_base_address != 0");
    const bool ignore_condone_checks = cfg_is_on("PGMIO_IGNORE_CONDONE_CHECKS", false);
    const bool ignore_condone =
        cfg_is_on("PGMIO_ALWAYS_IGNORE_CONDONE_CHECKS", false) || always_ignore_condone_checks;
    const bool ignore_lcvs = cfg_is_on("PGMIO_IGNORE_LCVS_ID_CHECK", lcvs_id_check_default);
    const PGMIO_PCF_OPTIONS_LIST& list = option_list_of(m_device);
    const uint32_t w = m_cb_data_width;
    const PGMIO_CONFIG_SCHEME mode = m_pgm_mode;
    const bool as_mode = mode == PGMIO_CONFIG_SCHEME(7) || mode == PGMIO_CONFIG_SCHEME(13);
    const bool nibble_cmp = image->is_on_chip_cmp() && !m_turn_off_nibble_cmp;

    uint32_t lead_end = 0;  // byte after the lead
    // Adds up the bits of one option block. Options 37 and 45 are not counted, so the block length
    // depends on the list holding each other field once.
    uint32_t n_total_option_bits = 0;
    bool note_condone_disabled = false;
    for (const PGMIO_PCF_OPTIONS* entry : list) {
        if (entry == nullptr) continue;
        const uint32_t id = uint32_t(entry->m_option);
        if (id < 37 || id > 46) continue;
        const uint32_t addr = uint32_t(entry->m_addr);
        const uint32_t size = entry->m_size;
        const uint8_t def0 = entry->m_default_data != nullptr ? entry->m_default_data[0] : 0;
        const auto put = [&](uint32_t value) { copy_option_data(frame, addr, entry->m_mask, size, value, w); };
        if (id != 37 && id != 45) n_total_option_bits += size;
        switch (id) {
            case 37:
                // The address is used as a byte offset here, while the size is in bits.
                std::memset(frame + addr, 0xFF, size / 8);
                lead_end = addr + size / 8;
                break;
            case 38:
                put(nibble_cmp ? 0 : 0xFF);
                break;
            case 39:
            case 40: {
                uint32_t v;
                // The same priority as for options 48 and 49 in make_option_frame, but without the
                // register-read distinction and the late CONF_DONE override.
                if (m_create_pgm_bitstream || !as_mode || ignore_condone)
                    v = k_all_ones;
                else if (!ignore_condone_checks)
                    v = def0;
                else if (nibble_cmp)
                    v = k_all_ones;
                else
                    v = cfg_is_on("PGMIO_USING_DVQ_ADVANCED_OPTIONS", false) ? k_all_ones : def0;
                // The default is a single byte here, so it cannot equal 32 ones; only the settings
                // raise this note.
                if (v == k_all_ones && as_mode && !m_create_pgm_bitstream) note_condone_disabled = true;
                put(v);
                break;
            }
            case 41:
                put(ignore_lcvs ? k_all_ones : def0);
                break;
            case 42:
            case 46:
                // Copies the full default data as a contiguous field, as these entries may be
                // longer than the one byte kept in def0. Without default data the frame's bits
                // stay as they were.
                if (entry->m_default_data != nullptr) copy_option_data(frame, addr, 0xFF, size, entry->m_default_data, 0, w);
                break;
            case 43:
                put(length_value);
                break;
            default:  // 44, 45
                put(def0);
                break;
        }
    }
    F2P_REQUIRE(n_total_option_bits % 8 == 0, "(n_total_option_bits % 8) == 0");
    // The header is its lead and three copies of the option block.
    const uint32_t block = n_total_option_bits / 8;
    // Has to wait until the loop has filled the first block. With a 4-byte lead and a 10-byte
    // block, the copies start at bytes 14 and 24 and the header ends at 34.
    std::memcpy(frame + lead_end + block, frame + lead_end, block);
    std::memcpy(frame + lead_end + 2 * block, frame + lead_end, block);
    if (note_condone_disabled && length_value != k_all_ones) pgmio_post(pgmio_msg_i_condone_error_checks_disabled());
}

// ------------------------------------------------------------ field rewrite

bool PGMIO_F2P::modify_option_frame(PGMIO_BIT_VECTOR* bit_vector, PGMIO_PCF_OPTIONS_ENUM option,
                                    const unsigned char* data, uint32_t n_bytes, uint32_t* n_bits) const {
    // Rewrites one option in a finished frame and then renews the CRC, so the frame stays
    // consistent without being built again.
    pgmio_debug(2, "%s", "modifying OPTION frame");
    F2P_REQUIRE(data != nullptr, "data != NULL");
    F2P_REQUIRE(n_bytes != 0, "n_bytes != 0");
    F2P_REQUIRE(n_bits != nullptr, "n_bits != NULL");
    F2P_REQUIRE(bit_vector != nullptr, "bit_vector != 0");
    unsigned char* frame = bit_vector->get_base_address();
    F2P_REQUIRE(frame != nullptr, "frame_base_address != 0");
    F2P_REQUIRE(m_device != nullptr, "m_device != NULL");
    if (m_fbgen_flow) {
        const NPCF_OB_DATA_TYPE fbgen_option = pgmio_pcf_option_to_npcf_ob_data_type(option);
        F2P_REQUIRE(uint32_t(fbgen_option) < uint32_t(NPCF_OB_DATA_MAX), "fbgen_option < UINT(NPCF_OB_DATA_MAX)");
        return modify_fbgen_option_frame(bit_vector, fbgen_option, data, n_bytes, n_bits, nullptr);
    }
    const PGMIO_PCF_OPTIONS_LIST& list = option_list_of(m_device);
    const uint32_t w = m_cb_data_width;
    const uint64_t n_frame_bits = bit_vector->get_bit_size();
    bool found = false;
    uint32_t not_crc_bits = 0;
    uint32_t crc_addr = 0, crc_size = 0;
    uint32_t crc_mask = 0xFF;
    for (const PGMIO_PCF_OPTIONS* entry : list) {
        if (entry == nullptr) continue;
        const uint32_t id = uint32_t(entry->m_option);
        // The CRC range is collected in the same pass, with the same rules as in
        // make_option_frame; both must change together.
        if (id == 68) {
            not_crc_bits += entry->m_size;
        } else if (id == 69) {
            F2P_REQUIRE(entry->m_size % 8 == 0, "((*list_iter)->m_size % 8) == 0");
            F2P_REQUIRE(entry->m_addr % 8 == 0, "((*list_iter)->m_addr % 8) == 0");
            not_crc_bits += entry->m_size;
        } else if (id == 74) {
            F2P_REQUIRE(entry->m_addr % 8 == 0, "((*list_iter)->m_addr % 8) == 0");
            crc_addr = uint32_t(entry->m_addr);
            crc_size = entry->m_size;
            crc_mask = entry->m_mask;
        }
        if (entry->m_option != option) continue;
        // The data must cover the whole entry: a 12-bit field needs at least 2 bytes.
        F2P_REQUIRE(entry->m_size <= 8 * uint64_t{n_bytes}, "(*list_iter)->m_size <= (8 * n_bytes)");
        require_field_inside(n_frame_bits, uint32_t(entry->m_addr), entry->m_mask, entry->m_size, w);
        copy_option_data(frame, uint32_t(entry->m_addr), entry->m_mask, entry->m_size, data, 0, w);
        *n_bits = entry->m_size;
        found = true;
    }
    // Done after the loop because the entries that describe the CRC can stand before or after the
    // changed one. If nothing was changed, the old CRC still holds.
    if (found && crc_addr != 0) {
        F2P_REQUIRE(not_crc_bits % 8 == 0, "(n_bits_not_part_of_crc % 8) == 0");
        write_option_frame_crc(*this, frame, n_frame_bits, not_crc_bits, crc_addr, crc_mask, crc_size, w);
    }
    // False means that the device's list does not have the option; the frame and *n_bits are then
    // untouched.
    return found;
}
