// The frame builder's construction, copy and destruction (PGMIO_F2P): the
// counts of a device derived from its programming-control data and family,
// the developer settings that alter a device's bitstream, the flip-bit list;
// the engine's two static page switches; the programming-control look-up and
// the flip-bit text reader the builders share (pgmio_f2p_internal.h).
// Callers: everything that makes a frame builder.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "ctrlfiles/ctrlfiles.h"
#include "devicedb/devicedb.h"
#include "devinfo/devinfo.h"
#include "heapkit/heapkit.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_family_counts.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_name_tables.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"

// Works out once, at construction, the sizes and settings that a frame builder keeps, and manages
// the heap data behind them. The constructor takes one of two paths, depending on the device's
// fbgen flow, and then builds the CRC tables. The frame path has a fixed order: per-device
// constants, family counts, padding derived from both, developer settings, and last the flip bits,
// which need the final frame size. Three members own heap memory; release() frees and nulls them,
// and copy_from() duplicates them, so the failed constructor, the assignment and the destructor
// all share the same clean-up.
bool PGMIO_F2P::m_adv_dynamic_cmp = false;
// Like the switch above, this is static: one value serves all builders, and copy_from() does not
// carry it.
bool PGMIO_F2P::m_turn_off_nibble_cmp = false;

// The container is looked up by the lower-cased name, and the first record of the list is used
// even if there are more. The caller gets the container's own pointer, not a copy. A null device
// is treated like a missing container and is reported with missing_text.
const PGMIO_PCF_FILE_INFO* pgmio_f2p_pcf_file_info(const ZOD_AVOICE* device, const char* missing_text) {
    PGM_PCF_CONTAINER* container = device != nullptr ? device->get_pcf_info() : nullptr;
    F2P_REQUIRE(container != nullptr, missing_text);
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree_list =
        container->get_pcf_file_info(stl_tolower_copy(device->get_pcf()));
    F2P_REQUIRE(tree_list != nullptr && !tree_list->empty(), "tree_list != NULL");
    return tree_list->front();
}

namespace {

// One number of "%d": blanks, an optional sign, at least one digit. A number
// outside the int range is not read (false), unlike sscanf, whose result is
// then undefined.
bool scan_int(std::string_view text, size_t& pos, int32_t& value) {
    // Works on a copy of the position, so that a failed read leaves both pos and value untouched.
    size_t p = pos;
    while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r'))) ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    const size_t digits = p;
    int64_t v = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
        v = v * 10 + (text[p++] - '0');
        // Stops while v still fits easily in 64 bits, however many digits follow. One more than
        // INT32_MAX has to pass here because the sign is not applied yet: "-2147483648" is
        // accepted, while "2147483648" is turned down by the range check below.
        if (v > int64_t(INT32_MAX) + 1) return false;
    }
    // A lone sign or blanks without a digit are not a number.
    if (p == digits) return false;
    if (negative) v = -v;
    if (v > INT32_MAX || v < INT32_MIN) return false;
    value = int32_t(v);
    pos = p;
    return true;
}

// Skips no blanks, unlike scan_int, so punctuation must stand exactly at pos.
bool scan_char(std::string_view text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

void post_device_id_override(uint32_t new_id, uint32_t true_id) {
    pgmio_post(pgmio_msg_i_using_ini_specified_device_id_value(new_id, true_id));
}

}  // namespace

// Reads pairs until the first one that does not parse and returns those read so far, so malformed
// text shortens the list instead of raising an error. Blanks are accepted before a number but not
// before punctuation: "(1, 2)" is read, "(1 ,2)" ends the scan, and so does a blank ahead of the
// very first bracket.
std::vector<PGMIO_F2P_FLIP_PAIR> pgmio_f2p_scan_flip_text(std::string_view text) {
    std::vector<PGMIO_F2P_FLIP_PAIR> pairs;
    size_t pos = 0;
    for (;;) {
        PGMIO_F2P_FLIP_PAIR pair;
        if (!scan_char(text, pos, '(') || !scan_int(text, pos, pair.frame) || !scan_char(text, pos, ',') ||
            !scan_int(text, pos, pair.bit) || !scan_char(text, pos, ')'))
            break;
        pairs.push_back(pair);
        // At least one comma or blank must follow before the next pair.
        const size_t separators = pos;
        while (pos < text.size() && (text[pos] == ',' || text[pos] == ' ')) ++pos;
        // "(1,2),(3,4)" gives two pairs, but "(1,2)(3,4)" gives only the first.
        if (pos == separators) break;
    }
    return pairs;
}

// The device is kept as a plain pointer that release() never deletes, so the builder does not own
// it.
PGMIO_F2P::PGMIO_F2P(const ZOD_AVOICE* device, const std::string& part_name)
    : m_part_name(part_name), m_device(device) {
    F2P_REQUIRE(device != nullptr, "device != NULL");
    m_fbgen_flow = device->get_fbgen_flow();
    // Internal errors may be thrown (tests): what was allocated goes with them.
    try {
        if (m_fbgen_flow) {
            init_fbgen_device();
        } else {
            init_frame_device();
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the arrays and
        // option-bit data allocated so far must be freed here before the exception is passed on.
        release();
        throw;
    }
    compute_crc_tables();
}

// Fills only what this flow reads from the family's data: data width, option bits, user-code
// length and device ID. The frame counts and the two per-line arrays are not set here, which is
// why copy_from() tests the arrays for null.
void PGMIO_F2P::init_fbgen_device() {
    std::unique_ptr<NPCF_INFO> info(NPCF_DATA_SERVER::tessaly_get_npcf_info(m_device->get_family_pcf(), 0, 0, true));
    F2P_REQUIRE(info != nullptr, "Invalid family pcf file");
    m_cb_data_width = info->get_cb_data_width();
    F2P_REQUIRE(m_cb_data_width == 8 || m_cb_data_width == 32, "m_cb_data_width == 8 || m_cb_data_width == 32");
    const std::vector<NPCF_BLOCK>* block_list = info->get_block_list();
    auto iter = std::find_if(block_list->begin(), block_list->end(),
                             [](const NPCF_BLOCK& b) { return b.get_type() == NPCF_BLOCK_OPTION_BITS; });
    if (iter != block_list->end()) F2P_REQUIRE(iter->get_length() > 0, "(*iter)->get_length() > 0");
    const ZODAVO_DEVICE_INFO* dev_info = m_device->get_info();
    // The device's flag and the block list have to agree: with the flag set an option-bits block
    // must be present, and without it, or without device info, there must be none.
    if (dev_info != nullptr && dev_info->fbgen_option_bits_in_block) {
        F2P_REQUIRE(iter != block_list->end(), "iter != block_list->end()");
        m_fbgen_option_bits_parallel_length = iter->get_length();
        F2P_REQUIRE(m_fbgen_option_bits_parallel_length > 0, "m_fbgen_option_bits_parallel_length > 0");
        const std::vector<NPCF_DYN_DATA>* dyn_list = iter->get_dyn_data_list();
        F2P_REQUIRE(dyn_list != nullptr && dyn_list->size() > 0, "dyn_list != NULL && dyn_list->size() > 0");
        auto dyn_iter = std::find_if(dyn_list->begin(), dyn_list->end(),
                                     [](const NPCF_DYN_DATA& d) { return d.get_type() == NPCF_DYN_DATA_OPTION_BITS; });
        F2P_REQUIRE(dyn_iter != dyn_list->end(), "dyn_iter != dyn_list->end()");
        // The builder takes its own heap copy, since info is destroyed at the end of this
        // function; release() deletes the copy.
        m_fbgen_option_bits = new NPCF_DYN_DATA(*dyn_iter);
        F2P_REQUIRE(m_fbgen_option_bits->get_ob_datas() != nullptr && m_fbgen_option_bits->get_ob_datas()->size() > 0 &&
                        m_fbgen_option_bits->get_xflip(),
                    "m_fbgen_option_bits->get_ob_datas() != NULL && m_fbgen_option_bits->get_ob_datas()->size() > 0 "
                    "&& m_fbgen_option_bits->get_xflip()");
    } else {
        F2P_REQUIRE(iter == block_list->end(), "iter == block_list->end()");
    }

    const PGMIO_PCF_FILE_INFO* record = pgmio_f2p_pcf_file_info(m_device, "device->get_pcf_info() != NULL");
    const PGMIO_JTAG_CONSTANTS* jtag = record->get_jtag_constants();
    F2P_REQUIRE(jtag != nullptr, "jtag_constants != NULL");
    // The record holds bytes and the member holds bits, so 4 bytes become 32.
    m_num_jtag_user_code_bits = 8 * jtag->m_jtag_user_code_bytes;

    m_device_id = m_device->get_swid(0);
    // The device's own ID goes in as the second argument, so a result equal to it means there is
    // nothing to override. The casts to int and back keep an ID whose top bit is set intact.
    const uint32_t setting = uint32_t(cfg_get_int_value("PGMIO_USE_DEVICE_ID", int(m_device_id)));
    if (setting != m_device_id) {
        // Must come before the assignment, because the message shows both the new and the true ID.
        post_device_id_override(setting, m_device_id);
        m_device_id = setting;
    }
}

// Each step uses members set by the ones before it, so the order matters: set_family_counts()
// needs the width, frame sizes and phantom count, and the padding needs the family counts.
void PGMIO_F2P::init_frame_device() {
    const PGMIO_PCF_FILE_INFO* record = pgmio_f2p_pcf_file_info(m_device, "device->get_pcf_info() != NULL");
    const PGMIO_F2P_CONSTANTS* constants = record->get_f2p_constants();
    F2P_REQUIRE(constants != nullptr, "f2p_constants != NULL");

    m_frame_bits = constants->m_frame_bits;
    m_n_frames = constants->get_n_frames();
    m_embedded_device_id = constants->m_embedded_device_id;
    m_cb_data_width = constants->get_cb_data_width();
    m_parallel_frame_size = constants->m_parallel_frame_size;
    // Both arrays have one entry per data line, so their length is m_cb_data_width; copy_from()
    // relies on the same length.
    m_parallel_padding_bits = new uint32_t[m_cb_data_width];
    m_ustrel_cff_bits = new uint32_t[m_cb_data_width];
    std::copy_n(constants->m_parallel_padding_bits, m_cb_data_width, m_parallel_padding_bits);
    std::copy_n(constants->m_ustrel_cff_bits, m_cb_data_width, m_ustrel_cff_bits);
    // The phantom count is the sum over all data lines: eight lines with 2 padding bits each give
    // 16. set_family_counts() may reset it to zero afterwards.
    m_n_phantom_bits = 0;
    for (uint32_t k = 0; k < m_cb_data_width; ++k) m_n_phantom_bits += m_parallel_padding_bits[k];
    m_device_id = m_device->get_swid(0);

    set_family_counts();

    const uint32_t w = m_cb_data_width;
    if (w == 32) {
        // Replaces the postamble count that set_family_counts() has just stored, so it has to
        // follow that call. The sum is in 32-bit words: option values 2, 3 and 4 give 28 words, or
        // 896 bits.
        m_num_device_postamble_bits = (get_pcf_option_value(m_device, PGMIO_PCF_OPTIONS_ENUM(150)) + 19 +
                                       get_pcf_option_value(m_device, PGMIO_PCF_OPTIONS_ENUM(117)) +
                                       get_pcf_option_value(m_device, PGMIO_PCF_OPTIONS_ENUM(118))) *
                                      32;
    }

    // Frame padding: the frame's start, filler and CRC bits and its phantom
    // bits, or, without phantom bits, the bits that end the frame on a word.
    m_frame_padding_bits = m_n_serial_crc_bits + m_n_serial_start_bits + m_n_random_frame_filler_bits;
    // Without phantom bits the frame is rounded up to the data width: 100 frame bits plus 17
    // start, filler and CRC bits at width 8 make 117, the remainder is 5, so 3 more bits bring the
    // padding to 20 and the frame to 120. With phantom bits nothing is rounded, and the check
    // below proves that the device's data already ends on a word.
    if (m_n_phantom_bits != 0) {
        m_frame_padding_bits += m_n_phantom_bits;
    } else {
        const uint32_t r = (m_frame_bits + m_frame_padding_bits) % w;
        if (r != 0) m_frame_padding_bits += w - r;
    }
    F2P_REQUIRE(((m_frame_padding_bits + m_frame_bits) % m_cb_data_width) == 0,
                "((m_frame_padding_bits + m_frame_bits) % m_cb_data_width) == 0");

    const uint32_t crc_start = m_n_parallel_start_bits + m_n_parallel_crc_bits;
    if (w == 8) {
        m_frame_parallel_end_padding_bits = crc_start;
        const uint32_t r = (m_parallel_frame_size + crc_start) % 8;
        if (r != 0) m_frame_parallel_end_padding_bits += 8 - r;
        // At width 8 the ID and user-code fields count as part of the option data; the 32-bit
        // branch leaves them out.
        const uint32_t fields = m_num_header_bits + m_num_option_preamble_bits + m_num_option_reg_bits +
                                m_num_device_id_bits + m_num_pof_id_bits + m_num_jtag_user_code_bits;
        // What remains of a padded frame after the option fields: 1000 frame bits with 24 padding
        // bits and 200 bits of fields leave 824. The arithmetic is unsigned, so the fields must
        // not exceed the padded frame.
        m_serial_option_padding_bits = m_frame_bits - fields + m_frame_padding_bits;
        m_parallel_option_padding_bits = m_parallel_frame_size - fields + m_frame_parallel_end_padding_bits;
    } else if (w == 32) {
        m_frame_parallel_end_padding_bits = crc_start;
        const uint32_t r = (m_parallel_frame_size + crc_start) % 32;
        if (r != 0) m_frame_parallel_end_padding_bits += 32 - r;
        const uint32_t fields = m_num_header_bits + m_num_option_preamble_bits + m_num_option_reg_bits;
        m_serial_option_padding_bits = m_frame_bits - fields + m_frame_padding_bits;
        m_parallel_option_padding_bits = 32 * m_parallel_frame_size - fields + m_frame_parallel_end_padding_bits;
    } else {
        MSG_INTERNAL_ERROR::report("Illegal control block data width", "PGMIO", "pgmio_f2p", __LINE__);
    }
    // The 32-bit value computed above is a multiple of 32 by construction, so this mainly tests
    // the counts from the family table.
    F2P_REQUIRE(m_num_device_postamble_bits % m_cb_data_width == 0,
                "m_num_device_postamble_bits % m_cb_data_width == 0");

    // Comes after m_device_id has been set, since that is the value a developer setting is
    // compared with.
    read_bitstream_settings();
    read_flip_bits();
}

// Copies the family's table entry into the members, resolving the counts that depend on the data
// width. Call it only after m_cb_data_width, m_frame_bits, m_parallel_frame_size and
// m_n_phantom_bits are set, because the width-based counts and the phantom check use them.
void PGMIO_F2P::set_family_counts() {
    const PGMIO_F2P_FAMILY_COUNTS* counts = pgmio_f2p_family_counts(m_device->get_user_family_type());
    if (counts == nullptr) MSG_INTERNAL_ERROR::report("Unsupported family", "PGMIO", "pgmio_f2p", __LINE__);
    const uint32_t w = m_cb_data_width;
    // A fixed part plus a part per data line: 100 fixed and 2 per line give 116 bits at width 8
    // and 164 at width 32.
    m_num_header_bits = counts->header_bits + counts->header_bits_per_width * w;
    m_num_option_preamble_bits = counts->option_preamble_bits_is_width ? w : counts->option_preamble_bits;
    m_option_preamble = counts->option_preamble;
    m_num_option_reg_bits = counts->option_reg_bits;
    m_num_device_id_bits = counts->device_id_bits;
    m_num_pof_id_bits = counts->pof_id_bits;
    m_num_jtag_user_code_bits = counts->jtag_user_code_bits;
    m_num_device_postamble_bits = counts->device_postamble_bits;
    m_n_serial_start_bits = counts->serial_start_bits_is_width ? w : counts->serial_start_bits;
    m_n_parallel_start_bits = counts->parallel_start_bits_is_width ? w : counts->parallel_start_bits;
    m_n_random_frame_filler_bits = counts->random_filler_bits;
    m_n_serial_crc_bits = counts->serial_crc_bits;
    m_n_parallel_crc_bits = counts->parallel_crc_bits;
    m_n_edcrc_bits = counts->edcrc_bits;
    // Rounds up to whole words: 33 bits at width 32 take 2 words.
    if (m_n_edcrc_bits != 0) m_n_edcrc_words = (m_n_edcrc_bits + w - 1) / w;
    std::copy_n(counts->edcrc_constants, 2, m_edcrc_constants);
    std::copy_n(counts->cbi_header_counts, 6, m_cbi_header_counts);
    if (counts->start_words) {
        std::copy_n(PGMIO_F2P_FRAME_START_WORDS, 4, m_frame_start_words);
        m_frame_start_pad_words = PGMIO_F2P_FRAME_START_PAD_WORDS;
        std::copy_n(PGMIO_F2P_D4_FRAME_START_WORDS, 3, m_d4_frame_start_words);
        m_d4_frame_start_pad_words = PGMIO_F2P_D4_FRAME_START_PAD_WORDS;
    }
    // Has to precede the check below, which then compares against zero. It also makes
    // init_frame_device() round the frame up itself instead of adding phantom bits.
    if (counts->phantom_zero) m_n_phantom_bits = 0;
    // The phantom bits must account for the gap between the parallel frame and the frame's own
    // bits. With 10 words of width 8 and 70 frame bits that is 80 - 70 = 10; if the family also
    // has 16 EDCRC bits, 26 are expected.
    if (counts->check_phantom) {
        const uint32_t parallel_bits = m_parallel_frame_size * m_cb_data_width;
        if (m_n_edcrc_bits == 0) {
            F2P_REQUIRE(m_n_phantom_bits == parallel_bits - m_frame_bits,
                        "m_n_phantom_bits == ((m_parallel_frame_size * m_cb_data_width) - m_frame_bits)");
        } else {
            F2P_REQUIRE(m_n_phantom_bits == parallel_bits - m_frame_bits + m_n_edcrc_bits,
                        "m_n_phantom_bits == ((m_parallel_frame_size * m_cb_data_width) - m_frame_bits + "
                        "m_n_edcrc_bits)");
        }
    }
}

void PGMIO_F2P::read_bitstream_settings() {
    const int32_t die = m_device->get_die_type();
    if (die == 1116) {
        DEV_PART_MANAGER parts;
        const DEV_PART_ENUM part = parts.get_part_enum_by_string(m_part_name);
        // The part's own trait gives the starting value; a generic part counts as not ES.
        const bool before = part != DEV_PART_GENERIC && parts.test_part_trait_of(part, DEV_PART_TRAIT_ENUM(14));
        m_es_bitstream = before;
        // Compared in lower case. A value other than the two names below leaves the part's own
        // choice in force, and the message is posted only when the outcome really changes.
        const std::string force = stl_tolower_copy(cfg_get_value("pgm_force_bitstream"));
        if (force == "lx3v70es") m_es_bitstream = true;
        if (force == "lx3v70") m_es_bitstream = false;
        if (m_es_bitstream != before)
            pgmio_post(pgmio_msg_i_forcing_gen_bitstream(m_part_name, m_es_bitstream ? "ES" : "NON-ES"));
    }
    // For these dies the flag depends on "ES" occurring anywhere in the device name, in either
    // case; other dies leave the member as it was.
    if (die == 236 || die == 238 || die == 240 || die == 241 || die == 243)
        m_es_device = stl_toupper_copy(m_device->get_name()).find("ES") != std::string::npos;

    // The two dies listed have a setting of their own, and the general one is not consulted for
    // them.
    const char* name = (die == 1050 || die == 1051) ? "PGMIO_SET_LNQ2_DEVICE_ID" : "PGMIO_USE_DEVICE_ID";
    const uint32_t setting = uint32_t(cfg_get_int_value(name, int(m_device_id)));
    if (setting != m_device_id) {
        post_device_id_override(setting, m_device_id);
        m_device_id = setting;
    }
}

// Turns the developer's flip-bit text into m_flip_bits, in the order written and with duplicates
// kept. It needs the final m_frame_bits and m_n_frames, both as limits and for choosing random
// positions.
void PGMIO_F2P::read_flip_bits() {
    bool seeded = false;
    GEN_RAND rng(0);
    for (const PGMIO_F2P_FLIP_PAIR& pair : pgmio_f2p_scan_flip_text(get_pgmio_f2p_flip_bits())) {
        PGMIO_F2P_FLIP_BIT flip{uint32_t(pair.frame), uint32_t(pair.bit)};
        // One negative number makes the whole pair random: for (-1,5) the bit 5 is dropped too,
        // and both frame and bit are drawn anew.
        if (pair.frame < 0 || pair.bit < 0) {
            // Prevents a division by zero in the modulo that picks the bit.
            if (m_frame_bits == 0) continue;
            // The generator is seeded from the clock once, at the first random pair, so later
            // pairs continue the same sequence.
            if (!seeded) {
                rng = GEN_RAND(uint32_t(gen_get_usec_user_and_kernel()));
                seeded = true;
            }
            flip.frame = rng.get_rand() % m_n_frames;
            flip.bit = (rng.get_rand() ^ uint32_t(gen_get_hires_ticks())) % m_frame_bits;
        }
        // A bit beyond the frame would be inverted outside the frame's data.
        if (flip.bit >= m_frame_bits) {
            pgmio_trace(2, "Flip bit (%d,%d) is beyond the %u-bit frame and is ignored", pair.frame, pair.bit,
                        m_frame_bits);
            continue;
        }
        m_flip_bits.push_back(flip);
    }
}

// Copies member by member, so a new member has to be added here or copies will lose it. The three
// owning pointers of the target must be null or already released, because they are overwritten
// without a delete and are left alone when the source has none. The device pointer is shared, not
// duplicated.
void PGMIO_F2P::copy_from(const PGMIO_F2P& other) {
    m_part_name = other.m_part_name;
    m_device = other.m_device;
    m_frame_bits = other.m_frame_bits;
    m_n_frames = other.m_n_frames;
    m_frame_padding_bits = other.m_frame_padding_bits;
    m_num_header_bits = other.m_num_header_bits;
    m_num_option_preamble_bits = other.m_num_option_preamble_bits;
    m_num_option_reg_bits = other.m_num_option_reg_bits;
    m_serial_option_padding_bits = other.m_serial_option_padding_bits;
    m_num_device_id_bits = other.m_num_device_id_bits;
    m_num_pof_id_bits = other.m_num_pof_id_bits;
    m_num_jtag_user_code_bits = other.m_num_jtag_user_code_bits;
    m_num_device_postamble_bits = other.m_num_device_postamble_bits;
    m_option_preamble = other.m_option_preamble;
    m_device_id = other.m_device_id;
    m_embedded_device_id = other.m_embedded_device_id;
    // Must be assigned before the two arrays below, which are sized by it.
    m_cb_data_width = other.m_cb_data_width;
    if (other.m_parallel_padding_bits != nullptr) {
        m_parallel_padding_bits = new uint32_t[m_cb_data_width];
        std::copy_n(other.m_parallel_padding_bits, m_cb_data_width, m_parallel_padding_bits);
    }
    if (other.m_ustrel_cff_bits != nullptr) {
        m_ustrel_cff_bits = new uint32_t[m_cb_data_width];
        std::copy_n(other.m_ustrel_cff_bits, m_cb_data_width, m_ustrel_cff_bits);
    }
    m_parallel_frame_size = other.m_parallel_frame_size;
    m_parallel_option_padding_bits = other.m_parallel_option_padding_bits;
    m_frame_parallel_end_padding_bits = other.m_frame_parallel_end_padding_bits;
    m_n_serial_start_bits = other.m_n_serial_start_bits;
    m_n_parallel_start_bits = other.m_n_parallel_start_bits;
    m_n_serial_crc_bits = other.m_n_serial_crc_bits;
    m_n_parallel_crc_bits = other.m_n_parallel_crc_bits;
    m_n_random_frame_filler_bits = other.m_n_random_frame_filler_bits;
    m_n_phantom_bits = other.m_n_phantom_bits;
    m_n_edcrc_bits = other.m_n_edcrc_bits;
    m_n_edcrc_words = other.m_n_edcrc_words;
    std::copy_n(other.m_edcrc_constants, 2, m_edcrc_constants);
    std::copy_n(other.m_cbi_header_counts, 6, m_cbi_header_counts);
    std::copy_n(other.m_frame_start_words, 4, m_frame_start_words);
    m_frame_start_pad_words = other.m_frame_start_pad_words;
    std::copy_n(other.m_d4_frame_start_words, 3, m_d4_frame_start_words);
    m_d4_frame_start_pad_words = other.m_d4_frame_start_pad_words;
    m_force_remote_update_bit = other.m_force_remote_update_bit;
    m_create_pgm_bitstream = other.m_create_pgm_bitstream;
    m_es_bitstream = other.m_es_bitstream;
    m_process_redund = other.m_process_redund;
    m_allow_11_redund = other.m_allow_11_redund;
    m_allow_all_redund = other.m_allow_all_redund;
    m_pgm_mode = other.m_pgm_mode;
    std::copy_n(other.m_crc16_table, 256, m_crc16_table);
    std::copy_n(other.m_crc16_inverse_table, 256, m_crc16_inverse_table);
    m_flip_bits = other.m_flip_bits;
    m_iv = other.m_iv;
    m_es_device = other.m_es_device;
    m_fbgen_flow = other.m_fbgen_flow;
    if (other.m_fbgen_option_bits != nullptr) m_fbgen_option_bits = new NPCF_DYN_DATA(*other.m_fbgen_option_bits);
    m_fbgen_option_bits_parallel_length = other.m_fbgen_option_bits_parallel_length;
    m_build_status = other.m_build_status;
}

void PGMIO_F2P::release() {
    delete[] m_parallel_padding_bits;
    delete[] m_ustrel_cff_bits;
    delete m_fbgen_option_bits;
    // Nulling makes a second call harmless and lets copy_from() skip a pointer the source lacks
    // without leaving a dangling one behind.
    m_parallel_padding_bits = nullptr;
    m_ustrel_cff_bits = nullptr;
    m_fbgen_option_bits = nullptr;
}

PGMIO_F2P::PGMIO_F2P(const PGMIO_F2P& other) { copy_from(other); }

PGMIO_F2P& PGMIO_F2P::operator=(const PGMIO_F2P& other) {
    // Self-assignment has to be skipped, since release() would free the very arrays that
    // copy_from() is about to read.
    if (this != &other) {
        release();
        copy_from(other);
    }
    return *this;
}

PGMIO_F2P::~PGMIO_F2P() { release(); }
