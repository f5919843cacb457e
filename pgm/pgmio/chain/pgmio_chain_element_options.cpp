// The chain element's programming-control tree and option bits: building
// the element's programming-control info (create_pcf_tree's real work),
// reading option fields from the image's option register (by the device's
// option list, or by the frame-generator option layout), rewriting one
// frame-generator option field, and the values derived from the device, the
// image and bit-vector list 0 that the engine and the writers ask for again
// and again (EDCRC delay and divisor, minimum EMR interval, partial-
// reconfiguration counts, ERAM and LUT-RAM column ranges, D4 core frames,
// IOCSR data, NAND reserved-block values, cascaded active-serial flash).
// Also the configuration-via-PCIe and partial-reconfiguration image tests
// and the CvP flag, and the programming-control to frame-generator option
// map. The engine entries of the element's seam
// (h/pgmio_chain_element_seam.h) are reached through the binding in force;
// their production calls live with the engine
// (pgm/pgmio/engine/pgmio_f2p_driver_seam.cpp).
//
// Cached values are computed on first request and kept for the element's
// life. Option reads never read past the image's option register: a bit
// beyond it answers false.
//
// Callers: the element's file factory (create_pcf_tree), the conversion
// engine, the JTAG, SVF and partial-reconfiguration writers, the chain
// description readers and the HPS IOCSR code.
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ctrlfiles/ctrlfiles_names.h"
#include "devinfo/devinfo.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_option_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_fbgen_option_map.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "progshared/progshared.h"

// Code after a use goes on to read the pointer just tested, so the checks count on the report not
// returning. The file string is a fixed path, while the line number is that of the use.
#define OPTIONS_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_devices", __LINE__)

namespace {

constexpr uint32_t k_fbgen_option_block_type = 33;
constexpr DEV_FAMILY_TRAIT_ENUM k_no_pcf_tree_trait = DEV_FAMILY_TRAIT_ENUM(228);

// Families whose options 63, 106 and 131 are addressed bit by bit in the
// option register.
bool is_register_addressed(DEV_FAMILY_ENUM family) {
    // A family outside this list reads option 63 from the image's POF id instead, and gets false
    // for options 106 and 131.
    switch (static_cast<int32_t>(family)) {
        case 7: case 8: case 9: case 14: case 16: case 18: case 19: case 58: case 62: case 65: case 66: case 67:
            return true;
        default:
            return false;
    }
}

// The image's option register as bits; a bit beyond its bytes is absent.
class OPTION_REGISTER {
public:
    // A null image or a null register address gives zero bits, so has() answers false for any
    // position. The size is rounded up to whole bytes: a 9-bit register counts as 16 bits, padding
    // included. The second initialiser reads m_data, so m_data must stay declared before m_n_bits.
    explicit OPTION_REGISTER(const PGMIO_BITFIELD* image)
        : m_data(image != nullptr ? image->get_option_reg_base_address() : nullptr),
          m_n_bits(m_data != nullptr ? (uint64_t{image->get_option_reg_bit_size()} + 7) / 8 * 8 : 0) {}
    bool has(uint64_t bit) const { return bit < m_n_bits; }
    // Testing n first keeps the subtraction from wrapping, and no sum of first and n is formed
    // that could overflow. With 16 bits, first 12 and n 5 fail because 12 > 11.
    bool has_range(uint64_t first, uint64_t n) const { return n <= m_n_bits && first <= m_n_bits - n; }
    // Bits count from the low end of each byte: bit 10 is bit 2 of byte 1. There is no range check
    // here, so has() or has_range() must have answered true first.
    bool bit(uint64_t b) const { return ((m_data[b / 8] >> (b % 8)) & 1u) != 0; }

private:
    const unsigned char* m_data;
    uint64_t m_n_bits;
};

// Sets bits but never clears them, so the caller must zero the buffer first; a false bit is simply
// left as it is.
void put_bit(char* buf, uint64_t i, bool on) {
    if (on) buf[i / 8] = static_cast<char>(static_cast<unsigned char>(buf[i / 8]) | (1u << (i % 8)));
}


// First vector of list 0 of a kind, or with frame-generator block type 33.
PGMIO_BIT_VECTOR* first_of_kind(const std::deque<PGMIO_BIT_VECTOR*>* list, PGMIO_BIT_VECTOR_TYPE kind) {
    if (list == nullptr) return nullptr;
    for (PGMIO_BIT_VECTOR* v : *list)
        if (v != nullptr && v->get_type() == kind) return v;
    return nullptr;
}
// Frame-generator devices find their option frame by block type, where the other flows look for
// the vector type PGMIO_OPTION_FRAME.
PGMIO_BIT_VECTOR* first_fbgen_option_frame(const std::deque<PGMIO_BIT_VECTOR*>* list) {
    if (list == nullptr) return nullptr;
    for (PGMIO_BIT_VECTOR* v : *list)
        if (v != nullptr && v->get_fbgen_block_type() == k_fbgen_option_block_type) return v;
    return nullptr;
}

}  // namespace

// The quiet lookup: each missing step (device, cache, record, list, entry) answers null, where
// get_bitstream_option_data reports most of the same gaps as internal errors. Just the first
// record is searched, and the first entry with the option wins. The result points into the
// device's own list, so the caller must not free it.
const PGMIO_PCF_OPTIONS* pgmio_find_device_option(const ZOD_AVOICE* device, PGMIO_PCF_OPTIONS_ENUM option) {
    if (device == nullptr || device->get_pcf_info() == nullptr) return nullptr;
    if (!device->get_pcf_info()->is_pcf_file_info_exists(device->get_pcf())) return nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    if (records == nullptr || records->empty() || records->front() == nullptr) return nullptr;
    const PGMIO_PCF_OPTIONS_LIST* list = records->front()->get_options_list();
    if (list == nullptr) return nullptr;
    for (const PGMIO_PCF_OPTIONS* entry : *list)
        if (entry != nullptr && entry->m_option == option) return entry;
    return nullptr;
}

// ------------------------------------------------------------ engine calls

namespace {

// Each engine call through the binding in force.
bool engine_get_fbgen_option_bits(const ZOD_AVOICE* device, const std::string& name,
                                  std::vector<PGMIO_FBGEN_OPTION_BIT>& bits) {
    // The seam is asked again on each call, so a binding changed between two calls takes effect at
    // once; an empty one falls back to the production function.
    const auto& call = pgmio_chain_element_seam().f2p_get_fbgen_option_bits;
    return call ? call(device, name, bits) : pgmio_seam_production_f2p_get_fbgen_option_bits(device, name, bits);
}

bool engine_modify_fbgen_option_frame(const ZOD_AVOICE* device, const std::string& name, PGMIO_BIT_VECTOR* frame,
                                      NPCF_OB_DATA_TYPE option, const unsigned char* data, uint32_t n_bytes,
                                      uint32_t* n_bits, unsigned char* buffer) {
    const auto& call = pgmio_chain_element_seam().f2p_modify_fbgen_option_frame;
    return call ? call(device, name, frame, option, data, n_bytes, n_bits, buffer)
                : pgmio_seam_production_f2p_modify_fbgen_option_frame(device, name, frame, option, data, n_bytes,
                                                                      n_bits, buffer);
}

uint32_t engine_get_option_data(const ZOD_AVOICE* device, const std::string& name, const PGMIO_BIT_VECTOR* frame,
                                PGMIO_PCF_OPTIONS_ENUM option) {
    const auto& call = pgmio_chain_element_seam().f2p_get_option_data;
    return call ? call(device, name, frame, option)
                : pgmio_seam_production_f2p_get_option_data(device, name, frame, option);
}

uint32_t engine_get_pcf_option_value(const ZOD_AVOICE* device, const std::string& name,
                                     PGMIO_PCF_OPTIONS_ENUM option) {
    const auto& call = pgmio_chain_element_seam().f2p_get_pcf_option_value;
    return call ? call(device, name, option) : pgmio_seam_production_f2p_get_pcf_option_value(device, name, option);
}

}  // namespace

// Translates by a linear search, for example 106 to 77 and 131 to 97. An option without a row
// gives NPCF_OB_DATA_MAX, which the callers here test for and report before using the result.
NPCF_OB_DATA_TYPE pgmio_pcf_option_to_npcf_ob_data_type(PGMIO_PCF_OPTIONS_ENUM option) {
    struct ROW {
        uint32_t pcf_option;
        uint32_t fbgen_option;
    };
    // The last row is the end mark; it is never compared.
    static constexpr ROW k_map[] = {
        {62, 41},  {66, 45},  {52, 51},  {50, 53},  {89, 60},   {106, 77},  {107, 78}, {109, 80},
        {124, 90}, {127, 94}, {101, 95}, {102, 96}, {131, 97},  {149, 244}, {173, NPCF_OB_DATA_MAX},
    };
    for (const ROW& row : k_map) {
        // Stopping before the comparison means that option 173 itself comes out as unmapped.
        if (row.pcf_option == 173) break;
        if (row.pcf_option == static_cast<uint32_t>(option)) return NPCF_OB_DATA_TYPE(row.fbgen_option);
    }
    return NPCF_OB_DATA_MAX;
}

// ------------------------------------------------------------ tree

// The production binding of create_pcf_tree (h/pgmio_chain_element_seam.h).
bool pgmio_seam_production_create_pcf_tree(PGM_CHAIN_ELEMENT* element, bool from_device) {
    if (element == nullptr) OPTIONS_INTERNAL_ERROR("element != NULL");
    const ZOD_AVOICE* device = element->m_device;
    if (device == nullptr) OPTIONS_INTERNAL_ERROR("m_device != NULL");

    // The new info stays owned here until it is complete, so an exception while the tree is built
    // frees it and leaves the element's present info in place.
    auto info = std::make_unique<PGMIO_PCF_INFO>();
    const bool sfl = element->is_sfl();
    if (sfl) {
        // For an SFL element the tree is built with the helper's file name in place; the element's
        // own path replaces it once the info has been handed over.
        FIO_PATH helper;
        PGM_CHAIN_ELEMENT::get_helper_filename(device, &helper, false, nullptr, PGM_HELPER_DEFAULT);
        info->set_pof_filename(helper);
    } else {
        info->set_pof_filename(element->m_path);
    }
    const bool has_path = !element->m_path.fullpath().empty();
    // The loaded flag and the security value need both a path and an image; an image without a
    // path leaves them unset.
    if (has_path && element->m_bitfield != nullptr) {
        info->set_obj_loaded(true);
        info->set_obj_security(element->m_bitfield->get_security());
    }
    info->set_jtag_device_name(device->is_brisko_provided()
                                   ? ZODAVO_DEVICE_GRAMMAR_MGR::get_pgm_name(device->get_name(), false, false)
                                   : device->get_name());
    info->set_part_type(device->get_die_type());
    info->pcf_available(false);

    // Stays true when no tree is wanted, so success does not mean that records exist: a device
    // named "none" returns true with pcf_available still false.
    bool result = true;
    // An empty programming-control name, like "none", means no records.
    const std::string pcf = stl_tolower_copy(device->get_pcf());
    if (!pcf.empty() && pcf != "none" && !device->test_family_trait(k_no_pcf_tree_trait)) {
        // Without a path, or when the caller asks for it, the tree comes from the device alone,
        // and then just for a device with is_brisko_provided(). Otherwise it is built from the
        // element's image.
        if (!has_path || from_device) {
            if (device->is_brisko_provided()) {
                result = info->generate_tree(device);
                info->pcf_available(result);
            }
        } else {
            result = info->generate_tree(element->m_bitfield, device, element->get_user_display_name());
            info->pcf_available(result);
        }
    }
    // Ownership passes to the element here. The file name fix after it goes through m_pcf_info, so
    // it has to come second.
    element->set_pcf_info(info.release());
    if (sfl) element->m_pcf_info->set_pof_filename(element->m_path);
    element->get_jtag_bsr();
    return result;
}

// ------------------------------------------------------------ option bits

bool PGM_CHAIN_ELEMENT::get_bitstream_option_data(PGMIO_PCF_OPTIONS_ENUM option, char* buf, uint32_t n_bytes,
                                                  uint32_t* n_bits) const {
    // These refusals leave *n_bits as the caller had it, so the count means nothing unless the
    // call got further than this.
    if (buf == nullptr || n_bytes == 0 || n_bits == nullptr || m_bitfield == nullptr) return false;
    if (m_device == nullptr) OPTIONS_INTERNAL_ERROR("m_device->get_pcf_info() != 0");
    // Frame-generator devices number their options differently, so the option is translated first;
    // one without a counterpart is an internal error, not a plain false.
    if (m_device->get_fbgen_flow()) {
        const NPCF_OB_DATA_TYPE fbgen_option = pgmio_pcf_option_to_npcf_ob_data_type(option);
        if (static_cast<uint32_t>(fbgen_option) >= static_cast<uint32_t>(NPCF_OB_DATA_MAX))
            OPTIONS_INTERNAL_ERROR("fbgen_option < UINT(NPCF_OB_DATA_MAX)");
        return get_bitstream_fbgen_option_data(fbgen_option, buf, n_bytes, n_bits);
    }
    PGM_PCF_CONTAINER* cache = m_device->get_pcf_info();
    if (cache == nullptr) OPTIONS_INTERNAL_ERROR("m_device->get_pcf_info() != 0");
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = cache->get_pcf_file_info(m_device->get_pcf());
    if (records == nullptr) OPTIONS_INTERNAL_ERROR("pcf_file_info_list != 0");
    // An empty record list raises std::out_of_range instead of an internal error, so callers can
    // meet two kinds of failure here.
    if (records->empty()) throw std::out_of_range("invalid vector subscript");
    const PGMIO_PCF_OPTIONS_LIST* list = records->front()->get_options_list();
    if (list == nullptr) OPTIONS_INTERNAL_ERROR("pcf_options_list != 0");

    *n_bits = 0;
    const PGMIO_PCF_OPTIONS* entry = nullptr;
    for (const PGMIO_PCF_OPTIONS* e : *list) {
        if (e != nullptr && e->m_option == option) {
            entry = e;
            break;
        }
    }
    if (entry == nullptr) return false;
    // This test comes before the switch, so it also covers option 63 in families that take the
    // value from the POF id and never use the position.
    if (entry->m_position == 0xFFFF) OPTIONS_INTERNAL_ERROR("(*pcf_options_list_iter)->m_position != 0xffff");
    *n_bits = entry->m_size;
    // *n_bits already holds the size at this point, so a caller refused for a short buffer can see
    // how much it needs: 9 bits take 2 bytes.
    if ((uint32_t{entry->m_size} + 7) / 8 > n_bytes) return false;
    // put_bit can just set bits, so the whole buffer has to start at zero.
    std::memset(buf, 0, n_bytes);

    const OPTION_REGISTER reg(m_bitfield);
    const bool register_addressed = is_register_addressed(m_device->get_user_family_type());
    switch (static_cast<uint32_t>(option)) {
        case 54: case 55: case 56: case 57: case 58: case 61: case 62: case 78:
            if (*n_bits != 1) OPTIONS_INTERNAL_ERROR("*n_bits == 1");
            // These options come from the register's word value, not its bytes. The remainder
            // keeps the shift below 32: position 37 reads bit 5.
            buf[0] = static_cast<char>((m_bitfield->get_option_reg() >> (entry->m_position % 32)) & 1u);
            return true;
        case 106:
        case 131:
            // On this refusal *n_bits still holds the entry's size and the buffer is zeroed, so
            // the return value must be tested, not the count.
            if (!register_addressed) return false;
            if (*n_bits != 1) OPTIONS_INTERNAL_ERROR("*n_bits == 1");
            if (!reg.has(entry->m_position)) return false;
            buf[0] = reg.bit(entry->m_position) ? 1 : 0;
            return true;
        case 63:
            if (register_addressed) {
                // The field is read whole or not at all: if its last bit lies past the register,
                // nothing is copied and the answer is false.
                if (!reg.has_range(entry->m_position, entry->m_size)) return false;
                for (uint32_t i = 0; i < entry->m_size; ++i) put_bit(buf, i, reg.bit(uint64_t{entry->m_position} + i));
                return true;
            }
            // The shift count below runs up to the size minus one and must stay under 32, so a
            // wider entry is stopped here.
            if (*n_bits > 32) OPTIONS_INTERNAL_ERROR("*n_bits <= (sizeof(DWORD) << 3)");
            for (uint32_t i = 0; i < entry->m_size; ++i) put_bit(buf, i, ((m_bitfield->get_pof_id() >> i) & 1u) != 0);
            return true;
        // The device lists the option but no case reads it. The count becomes all ones, which sets
        // this apart from an option missing from the list, where it is 0.
        default:
            *n_bits = 0xFFFFFFFFu;
            return false;
    }
}

bool PGM_CHAIN_ELEMENT::get_bitstream_fbgen_option_data(NPCF_OB_DATA_TYPE option, char* buf, uint32_t n_bytes,
                                                        uint32_t* n_bits) const {
    // The flow is tested before the arguments, so a call for a device outside the frame-generator
    // flow is reported even when the buffer is null.
    if (m_device == nullptr || !m_device->get_fbgen_flow()) OPTIONS_INTERNAL_ERROR("m_device->get_fbgen_flow()");
    if (buf == nullptr || n_bytes == 0 || n_bits == nullptr || m_bitfield == nullptr) return false;
    if (m_device->get_info()->support_ba_flow) {
        *n_bits = 0;
        return false;
    }
    std::vector<PGMIO_FBGEN_OPTION_BIT> layout;
    // A failed layout request returns with both the buffer and *n_bits untouched, because they are
    // cleared further down.
    if (!engine_get_fbgen_option_bits(m_device, m_user_display_name, layout)) return false;

    std::memset(buf, 0, n_bytes);
    *n_bits = 0;
    const OPTION_REGISTER reg(m_bitfield);
    const uint64_t capacity = uint64_t{n_bytes} * 8;
    uint64_t count = 0;
    bool matched = false;
    // An option may have several layout entries, whose bits are joined in layout order. Entries of
    // 3 bits at 10 and 2 bits at 40 fill buffer bits 0 to 2 and then 3 to 4, for a count of 5.
    for (const PGMIO_FBGEN_OPTION_BIT& entry : layout) {
        if (entry.option != static_cast<uint32_t>(option)) continue;
        matched = true;
        for (uint32_t j = 0; j < entry.n_bits; ++j) {
            const uint64_t s = uint64_t{entry.start_bit} + j;
            // A skipped bit is not counted, so any later bits close up over the gap. A 4-bit entry
            // at 14 in a 16-bit register yields 2 bits.
            if (!reg.has(s)) continue;  // not in this image's option register
            // Counting goes on past the end of the buffer while writing stops, so the check after
            // the loop sees the full size without any overrun.
            if (count < capacity) put_bit(buf, count, reg.bit(s));
            ++count;
        }
    }
    *n_bits = static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFFFFFFu));
    if (count > capacity) OPTIONS_INTERNAL_ERROR("(*n_bits) <= (n_bytes << 3)");
    // True says that the layout names the option, not that bits were found: if all of its bits lie
    // beyond the register, the result is true with a count of 0.
    return matched;
}

// Rewrites the field in the option frame held in bit-vector list 0; the image's option register,
// which the two readers above use, is not touched here. The early refusals return with n_bits at
// 0.
bool PGM_CHAIN_ELEMENT::modify_option_bit(NPCF_OB_DATA_TYPE option, const unsigned char* data, uint32_t n_bytes,
                                          uint32_t& n_bits) {
    n_bits = 0;
    if (m_device == nullptr || !m_device->get_fbgen_flow() || m_bv_list[0] == nullptr) return false;
    PGMIO_BIT_VECTOR* frame = first_fbgen_option_frame(m_bv_list[0]);
    if (frame == nullptr) return false;
    uint32_t bits = 0;
    const bool ok =
        engine_modify_fbgen_option_frame(m_device, m_user_display_name, frame, option, data, n_bytes, &bits, nullptr);
    // The count is passed on whether or not the engine succeeded, so the return value decides
    // whether the frame was updated.
    n_bits = bits;
    if (ok) {
        const uint32_t index = static_cast<uint32_t>(option);
        // An option number beyond the name table gives an empty name in the message instead of an
        // out-of-range read.
        const std::string name = index < PGMIO_NPCF_OB_DATA_NAMES.size() ? PGMIO_NPCF_OB_DATA_NAMES[index] : "";
        pgmio_post(pgmio_msg_w_update_option_bit(name, PROGSHARED::convert_byte_array_to_hex_string(data, n_bytes, true, true)));
    }
    return ok;
}

// ------------------------------------------------------------ EDCRC, EMR, PR

uint32_t PGM_CHAIN_ELEMENT::get_edcrc_delay() {
    // All ones marks a value not yet read, so a real delay of 0 can be cached.
    if (m_edcrc_delay != 0xFFFFFFFFu) return m_edcrc_delay;
    const PGMIO_BIT_VECTOR* frame = first_of_kind(m_bv_list[0], PGMIO_OPTION_FRAME);
    // The fallback of 1 is not stored, so a call made before list 0 has an option frame does not
    // fix the answer for later calls.
    if (frame == nullptr) return 1;
    m_edcrc_delay = engine_get_option_data(m_device, m_user_display_name, frame, PGMIO_PCF_OPTIONS_ENUM(89));
    return m_edcrc_delay;
}

// Turns option 66 into a power of two, twice the highest bit set among its low eight: 1 gives 2,
// and 6 has bit 2 on top and gives 2 << 2 = 8. A value of 0 gives 1. Zero marks an uncomputed
// divisor, and without an option frame it is returned and nothing is cached.
uint32_t PGM_CHAIN_ELEMENT::get_edcrc_div() {
    if (m_edcrc_divisor != 0) return m_edcrc_divisor;
    const PGMIO_BIT_VECTOR* frame = first_of_kind(m_bv_list[0], PGMIO_OPTION_FRAME);
    if (frame == nullptr) return 0;
    const uint32_t v = engine_get_option_data(m_device, m_user_display_name, frame, PGMIO_PCF_OPTIONS_ENUM(66));
    // The doubled value survives the loop just when none of the low eight bits is set, as with
    // 256, which gives 512.
    uint32_t divisor = v == 0 ? 1 : 2 * v;
    for (int b = 7; b >= 0; --b) {
        if ((v >> b) & 1u) {
            divisor = 2u << b;
            break;
        }
    }
    m_edcrc_divisor = divisor;
    return divisor;
}

// Builds on get_pr_load_count and get_edcrc_div, both of which may answer 0. With a divisor of 0
// the result is 0, which is also the mark for not computed, so the next call tries again.
uint32_t PGM_CHAIN_ELEMENT::get_minimum_emr_interval() {
    if (m_min_emr_interval != 0) return m_min_emr_interval;
    const uint32_t n = get_pr_load_count() + 50;
    m_min_emr_interval = n;
    const uint32_t d = get_edcrc_div();
    // The division by 1000 rounds up and the 1.5 percent margin added after it rounds down. A load
    // count of 950 makes n 1000; with divisor 8 that is 160999 / 1000 = 160, plus 2400 / 1000 = 2,
    // so 162.
    const uint32_t x = (d * n * 20 + 999) / 1000;
    m_min_emr_interval = x + (x * 15) / 1000;
    return m_min_emr_interval;
}

// Counts the 32-bit words in the first core frame: 6400 bits give 200. Devices without
// advanced_family, or without list 0, get an uncached 0.
uint32_t PGM_CHAIN_ELEMENT::get_pr_load_count() {
    if (m_pr_load_count != 0) return m_pr_load_count;
    if (m_device == nullptr || !m_device->get_info()->advanced_family || m_bv_list[0] == nullptr) return 0;
    const PGMIO_BIT_VECTOR* core = first_of_kind(m_bv_list[0], PGMIO_CORE_FRAME);
    // Once an advanced device has a list 0, that list must hold a core frame, and its size must be
    // a whole number of words; anything else is an internal error.
    if (core == nullptr) OPTIONS_INTERNAL_ERROR("found");
    if (core->get_bit_size() % 32 != 0) OPTIONS_INTERNAL_ERROR("(bit_size % CONTROL_BLOCK_DATA_WIDTH_32) == 0");
    m_pr_load_count = core->get_bit_size() / 32;
    return m_pr_load_count;
}

uint32_t PGM_CHAIN_ELEMENT::get_pr_write_count() {
    if (m_pr_write_count != 0) return m_pr_write_count;
    if (m_device == nullptr || !m_device->get_info()->advanced_family || m_device->get_fbgen_flow()) return 0;
    // A sum of 0 looks the same as no cached value, so in that case the options are asked for
    // again on the next call.
    uint32_t sum = 0;
    for (uint32_t o : {134u, 135u, 136u, 137u, 138u, 155u})
        sum += engine_get_pcf_option_value(m_device, m_user_display_name, PGMIO_PCF_OPTIONS_ENUM(o));
    m_pr_write_count = sum;
    return sum;
}

// ------------------------------------------------------------ RAM columns

ERAM_INFO* PGM_CHAIN_ELEMENT::ram_ranges(uint32_t& count, bool lutram) {
    // References to the chosen pair of members let one body serve both kinds of RAM; writing to
    // list or n changes the element itself.
    ERAM_INFO*& list = lutram ? m_lutram_info : m_eram_info;
    uint32_t& n = lutram ? m_n_lutram : m_n_eram;
    // Pointer and count must agree: both set once ranges were found, both empty before that.
    // Either mismatch is reported.
    if (n != 0) {
        if (list == nullptr) OPTIONS_INTERNAL_ERROR(lutram ? "m_lutram_info != NULL" : "m_eram_info != NULL");
        count = n;
        return list;
    }
    if (list != nullptr) OPTIONS_INTERNAL_ERROR(lutram ? "m_lutram_info == NULL" : "m_eram_info == NULL");
    count = 0;
    if (m_device == nullptr || m_device->get_user_family_type() == DEV_FAMILY_GENERIC) return nullptr;
    PGM_PCF_CONTAINER* cache = m_device->get_pcf_info();
    if (cache == nullptr) OPTIONS_INTERNAL_ERROR("m_device->get_pcf_info() != NULL");
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = cache->get_pcf_file_info(m_device->get_pcf());
    if (records == nullptr || records->empty()) throw std::out_of_range("invalid vector subscript");
    const PGMIO_PCF_FILE_INFO* first = records->front();
    const PGMIO_ERAM_LOCATIONS* locations = first->get_eram_locations();
    if (locations == nullptr) OPTIONS_INTERNAL_ERROR("eram_locations != NULL");

    const uint32_t wanted = lutram ? 3 : 1;
    std::vector<ERAM_INFO> ranges;
    for (uint32_t i = 0; i < first->get_n_eram_locations(); ++i) {
        const PGMIO_ERAM_LOCATIONS& loc = locations[i];
        if (static_cast<uint32_t>(loc.m_mem_type) != wanted) continue;
        // Columns are inclusive at both ends: a start column of 8 with offset 2 and 4 columns
        // gives 10 to 13.
        const uint32_t start = uint32_t{loc.m_start_column} + loc.m_eram_offset;
        const bool seen = std::any_of(ranges.begin(), ranges.end(), [&](const ERAM_INFO& r) { return r.start_col == start; });
        if (seen) continue;  // the first record with a start wins
        ranges.push_back(ERAM_INFO{start, start + loc.m_n_col - 1});
    }
    // Finding no ranges is not cached, so the records are scanned again on each request. The
    // caller sees null and a count of 0.
    if (ranges.empty()) return nullptr;
    std::sort(ranges.begin(), ranges.end(), [](const ERAM_INFO& a, const ERAM_INFO& b) { return a.start_col < b.start_col; });
    // The array stays in the element and later calls return the same pointer, so callers borrow it
    // and must not delete it.
    list = new ERAM_INFO[ranges.size()];
    std::copy(ranges.begin(), ranges.end(), list);
    // The count is stored last: if the allocation throws, both members are still empty and the
    // next call can start afresh.
    n = static_cast<uint32_t>(ranges.size());
    count = n;
    return list;
}

ERAM_INFO* PGM_CHAIN_ELEMENT::get_eram_info(uint32_t& count) { return ram_ranges(count, false); }
ERAM_INFO* PGM_CHAIN_ELEMENT::get_lutram_info(uint32_t& count) { return ram_ranges(count, true); }

// ------------------------------------------------------------ scrubbing, D4, IOCSR

bool PGM_CHAIN_ELEMENT::internal_scrubbing_enable() {
    // A separate done flag is needed because false is a valid cached answer.
    if (m_internal_scrubbing_done) return m_internal_scrubbing;
    if (m_internal_scrubbing) OPTIONS_INTERNAL_ERROR("!m_internal_scrubbing");
    const bool fbgen = m_device != nullptr && m_device->get_fbgen_flow();
    // The option frame is found by block type in the frame-generator flow and by vector type
    // otherwise. If there is none, false is cached, unlike in get_edcrc_delay, so list 0 should be
    // filled before the first call.
    const PGMIO_BIT_VECTOR* frame =
        fbgen ? first_fbgen_option_frame(m_bv_list[0]) : first_of_kind(m_bv_list[0], PGMIO_OPTION_FRAME);
    bool value = false;
    if (frame != nullptr) {
        value = engine_get_option_data(m_device, m_user_display_name, frame, PGMIO_PCF_OPTIONS_ENUM(109)) == 1;
        if (value) {
            const uint32_t edcrc =
                engine_get_option_data(m_device, m_user_display_name, frame, PGMIO_PCF_OPTIONS_ENUM(62));
            const int32_t family = m_device != nullptr ? static_cast<int32_t>(m_device->get_user_family_type()) : 0;
            // Option 109 alone is not enough; option 62 must agree, and its sense depends on the
            // family. A value of 0 confirms scrubbing for most families, but in families 51 and 15
            // it takes a 1.
            value = (family == 51 || family == 15) ? edcrc == 1 : edcrc == 0;
        }
    }
    m_internal_scrubbing = value;
    m_internal_scrubbing_done = true;
    return value;
}

// Tells whether the core frame at this index is a D4 frame. The state is -1 until list 0 has been
// counted, then holds the number of D4 frames, so 0 means counted and none found. Without a list
// it stays -1 and a later call tries again.
bool PGM_CHAIN_ELEMENT::get_d4_info(uint32_t index) {
    if (m_d4_info_state == -1 && m_bv_list[0] != nullptr) {
        int32_t n_d4 = 0;
        for (const PGMIO_BIT_VECTOR* v : *m_bv_list[0])
            if (v != nullptr && v->get_type() == PGMIO_CORE_D4_FRAME) ++n_d4;
        if (n_d4 > 0) {
            if (m_d4_info != nullptr) OPTIONS_INTERNAL_ERROR("m_d4_info == NULL");
            m_d4_info = new uint32_t[static_cast<size_t>(n_d4)];
            uint32_t position = 0;
            int32_t k = 0;
            // Positions count plain core and D4 frames together and skip other vectors. A list of
            // core, D4, option, core, D4 stores 1 and 3.
            for (const PGMIO_BIT_VECTOR* v : *m_bv_list[0]) {
                if (v == nullptr) continue;
                if (v->get_type() == PGMIO_CORE_D4_FRAME) m_d4_info[k++] = position;
                if (v->get_type() == PGMIO_CORE_FRAME || v->get_type() == PGMIO_CORE_D4_FRAME) ++position;
            }
        }
        m_d4_info_state = n_d4;
    }
    if (m_d4_info_state <= 0) return false;
    if (m_d4_info == nullptr) OPTIONS_INTERNAL_ERROR("m_d4_info != NULL");
    for (int32_t i = 0; i < m_d4_info_state; ++i) {
        if (m_d4_info[i] == index) return true;
        // The positions were stored in rising order, so the search can stop at the first one past
        // the index.
        if (m_d4_info[i] > index) return false;
    }
    return false;
}

uint32_t PGM_CHAIN_ELEMENT::get_iocsr_size() const {
    return m_bitfield != nullptr ? m_bitfield->get_cff_bit_size() : 0;
}

// Returns the IOCSR bits in reverse order in a new array. The element keeps no pointer to it, so
// the caller must release it with delete[]. Null means there is no list 0, no image or no IOCSR
// bits.
unsigned char* PGM_CHAIN_ELEMENT::get_flipped_iocsr_data() const {
    if (m_bv_list[0] == nullptr || m_bitfield == nullptr) return nullptr;
    const uint32_t n = m_bitfield->get_cff_bit_size();
    if (n == 0) return nullptr;
    const unsigned char* src = m_bitfield->get_cff_base_address();
    if (src == nullptr) OPTIONS_INTERNAL_ERROR("cff_raw_data != NULL");
    const size_t n_bytes = (size_t{n} + 7) / 8;
    // The number of unused bits in the last byte, 0 to 7. Reversing whole bytes moves this padding
    // to the front of the result, where it has to be shifted out.
    const unsigned pad = static_cast<unsigned>(n_bytes * 8 - n);
    // Whole bytes reversed; with a partial last byte the result is then
    // shifted down by the padding so that bit i comes from bit n - 1 - i.
    auto* out = new unsigned char[n_bytes]();
    const unsigned char* reverse = pgmio_reverse_bits_table();
    for (size_t k = 0; k < n_bytes; ++k) out[k] = reverse[src[n_bytes - 1 - k]];
    // With 12 bits in bytes AB 0C (hex), the padding is 4. Reversal gives 30 D5, and the shift
    // gives 53 0D.
    if (pad != 0) {
        // Going upwards matters: out[k] takes its high bits from out[k + 1], which must not have
        // been shifted yet.
        for (size_t k = 0; k < n_bytes; ++k) {
            const unsigned next = k + 1 < n_bytes ? out[k + 1] : 0u;
            out[k] = static_cast<unsigned char>((out[k] >> pad) | (next << (8 - pad)));
        }
    }
    return out;
}

// ------------------------------------------------------------ flash values

bool PGM_CHAIN_ELEMENT::get_nrb_info(uint32_t& first, uint32_t& second, uint32_t index) const {
    // Without a mapping the two outputs stay as the caller had them, while a mapping without
    // option data sets them to all ones and 0. Both cases return false.
    if (m_bitfield == nullptr || m_bitfield->get_flash_mapping() == nullptr) return false;
    const PGMIO_FLASH_MAPPING* mapping = m_bitfield->get_flash_mapping();
    const std::vector<PGMIO_SEC_BITFIELD*>* list = m_bitfield->get_sec_bitfield_list();
    // With several flash devices the index picks the secondary image whose mapping is used. An
    // index past the device count falls back to the main image's own mapping.
    if (m_bitfield->is_multiple_flash() && index < m_bitfield->get_number_of_flash_device()) {
        // Walk no further than the list holds: a missing entry has no mapping.
        const PGMIO_SEC_BITFIELD* sec = list != nullptr && index < list->size() ? (*list)[index] : nullptr;
        if (sec == nullptr || sec->get_flash_mapping() == nullptr) return false;
        mapping = sec->get_flash_mapping();
    }
    const PGMIO_LOGICAL_ADDR_DATA* option = mapping->get_option_data();
    if (option == nullptr) {
        first = 0xFFFFFFFFu;
        second = 0;
        return false;
    }
    first = option->get_nand_start();
    second = option->get_nand_size();
    // Start and size are filled in even when the flag is false, so the return value says whether
    // they apply.
    return option->get_nand_flag();
}

// Works out from the child's display name how many equal flash devices are cascaded. For a name
// ending in "*2" it returns the device named before the star, with count 2; for a name without a
// star it returns the secondary device itself, with count 1. A missing device or another family
// gives null with no message, while a bad name posts an error.
const ZOD_AVOICE* PGM_CHAIN_ELEMENT::get_asc_dev_info(uint32_t& count) {
    count = 0;
    const ZOD_AVOICE* sec = get_sec_device(0);
    if (sec == nullptr || sec->get_user_family_type() != DEV_FAMILY_ASC) return nullptr;
    const std::string s = get_child_user_display_name(0);
    auto refuse = [&]() -> const ZOD_AVOICE* {
        pgmio_post(pgmio_msg_e_unsupported_device(s));
        count = 0;
        return nullptr;
    };
    // Device bit count of a device's first record; 0 without records.
    auto bit_count = [](const ZOD_AVOICE* d) -> uint64_t {
        if (d == nullptr || d->get_pcf_info() == nullptr || !d->get_pcf_info()->is_pcf_file_info_exists(d->get_pcf()))
            return 0;
        const std::vector<PGMIO_PCF_FILE_INFO*>* records = d->get_pcf_info()->get_pcf_file_info(d->get_pcf());
        if (records == nullptr || records->empty() || records->front() == nullptr ||
            records->front()->get_data_fields() == nullptr || records->front()->get_data_fields()->empty())
            return 0;
        return records->front()->get_device_bit_count();
    };
    // The suffixes 0 and 1 are looked for just to be refused. A larger one such as "*4" matches
    // nothing here and is refused by the star test after the loop.
    for (uint32_t k = 0; k <= 3; ++k) {
        const std::string suffix = "*" + std::to_string(k);
        const size_t at = s.find(suffix);
        // The suffix has to end the name; a star in the middle is passed over here and refused
        // after the loop.
        if (at == std::string::npos || at + suffix.size() != s.size()) continue;
        if (k < 2 || k > PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT) return refuse();
        const ZOD_AVOICE* base = ZOD_AVOICE_INDEX::lookup_device(s.substr(0, at));
        const uint64_t base_bits = bit_count(base);
        // The name is checked against the data: a "*3" device must have exactly three times the
        // bits of its base. A bit count of 0 stands for missing records and is refused too.
        if (base == nullptr || base_bits == 0 || bit_count(sec) != k * base_bits) return refuse();
        count = k;
        return base;
    }
    if (s.find('*') != std::string::npos) return refuse();
    count = 1;
    return sec;
}

uint32_t PGM_CHAIN_ELEMENT::get_asc_mode_info() const {
    if (m_bitfield == nullptr || m_bitfield->get_sec_bitfield() == nullptr) return 0;
    return m_bitfield->get_sec_bitfield()->get_asc_mode_info();
}

// The argument is ignored, and the answer is scheme 0 for any mode.
PGMIO_CONFIG_SCHEME PGM_CHAIN_ELEMENT::get_bitstream_mode(int32_t /*programming_mode*/) {
    return PGMIO_CONFIG_SCHEME(0);
}

// ------------------------------------------------------------ CvP and PR images

namespace {

// Option `option` (106 or 131) of a device outside the object-file and
// frame-generator flows: bit m_position of the option register for a
// register-addressed family with a one-bit entry.
bool register_option_bit(const ZOD_AVOICE* device, const PGMIO_BITFIELD* image, uint32_t option) {
    if (device == nullptr || image == nullptr) return false;
    const PGMIO_PCF_OPTIONS* entry = pgmio_find_device_option(device, PGMIO_PCF_OPTIONS_ENUM(option));
    if (entry == nullptr) return false;
    // An entry wider than 8 bits is quietly false, but in a register-addressed family any other
    // size except 1 goes on to the internal error below.
    if (entry->m_size > 8 || !is_register_addressed(device->get_user_family_type())) return false;
    if (entry->m_size != 1) OPTIONS_INTERNAL_ERROR("*n_bits == 1");
    const OPTION_REGISTER reg(image);
    return reg.has(entry->m_position) && reg.bit(entry->m_position);
}

bool fbgen_option_set(const PGM_CHAIN_ELEMENT& element, uint32_t pcf_option) {
    if (element.get_bitfield() == nullptr) return false;
    const NPCF_OB_DATA_TYPE fbgen_option = pgmio_pcf_option_to_npcf_ob_data_type(PGMIO_PCF_OPTIONS_ENUM(pcf_option));
    if (static_cast<uint32_t>(fbgen_option) >= static_cast<uint32_t>(NPCF_OB_DATA_MAX))
        OPTIONS_INTERNAL_ERROR("fbgen_option < UINT(NPCF_OB_DATA_MAX)");
    char byte = 0;
    uint32_t n_bits = 0;
    // The return value can be ignored because byte starts at 0 and stays 0 when the read fails, so
    // failure reads as not set. The one-byte buffer means that an option with more than 8 bits
    // present would be reported by the callee.
    element.get_bitstream_fbgen_option_data(fbgen_option, &byte, 1, &n_bits);
    return byte != 0;
}

// Shared by all elements in the process, so the warning is posted once, for the first image
// affected, and not again for others.
bool g_force_disable_cvp_warned = false;

}  // namespace

bool PGM_CHAIN_ELEMENT::is_cvp_pcie_image(bool check_hps) const {
    if (m_device == nullptr) return false;
    // This test must come before the frame-generator one: get_bitstream_fbgen_option_data refuses
    // devices with support_ba_flow, so they would come out as not CvP.
    if (m_device->get_info()->support_ba_flow) {
        const bool v = pgmio_get_named_bool(m_bitasm_device_info.named_bools, "cvp_capable", nullptr, true, false);
        // An image marked as capable still counts as not CvP when the caller asks for the HPS
        // check, hps_first is set and the element supports HPS IOCSR. The cast lets this const
        // test make that last call.
        if (v && check_hps && m_bitasm_device_info.hps_first &&
            const_cast<PGM_CHAIN_ELEMENT*>(this)->support_hps_iocsr(false, nullptr, false)) {
            if (!g_force_disable_cvp_warned) {
                g_force_disable_cvp_warned = true;
                pgmio_post(pgmio_msg_w_force_disable_cvp(m_path.fullpath(), m_device->get_name()));
            }
            return false;
        }
        return v;
    }
    if (m_device->get_fbgen_flow()) return fbgen_option_set(*this, 106);
    return register_option_bit(m_device, m_bitfield, 106);
}

bool PGM_CHAIN_ELEMENT::is_pr_image() const {
    if (m_device == nullptr) return false;
    if (m_device->get_fbgen_flow()) return fbgen_option_set(*this, 131);
    return register_option_bit(m_device, m_bitfield, 131);
}

// The flag is set just when the image passes the CvP test, HPS check included, so callers should
// use the returned value instead of assuming their request held. Switching it off skips the test
// and so cannot post the warning.
bool PGM_CHAIN_ELEMENT::set_cvp_pcie_enabled_flag(bool on) {
    m_cvp_pcie_enabled_flag = on && is_cvp_pcie_image(true);
    return m_cvp_pcie_enabled_flag;
}

#undef OPTIONS_INTERNAL_ERROR
