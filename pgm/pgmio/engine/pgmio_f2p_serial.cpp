// The serial and FPP bitstreams of the frame-based families
// (PGMIO_F2P::create_serial_bitstream, create_fpp_bitstream,
// convert_into_fpp_frame) and the frame builder's small per-frame answers
// (start words and pad words, postamble length, physical masks and indexes,
// the CvP and ASx4 option checks).
//
// Frames are filled from the image by the kernels of
// pgmio_f2p_serial_kernels.h: every frame's image column is first staged in
// the frame's own bytes from one pass over the image in bands of rows (so
// the image is never resident whole beside the frames), then each frame's
// bit lines are spread over its words with bit-matrix transposes. Both
// steps run on the build's crew of threads where the image is large enough
// (the bands side by side, the frames filled in chunks ahead of the loop
// that finishes them in order; pgmio_f2p_serial_threads.h). Refusals
// of the image (a size that does not fit the device, an OSPEL last frame
// that cannot be patched, redundancy-row data the D4 encoding cannot carry)
// and of the UTR1ES road are left in m_build_status for create_bitstream;
// nothing is appended then.
//
// The serial builder records in the element where its core frames lie and
// a digest of them and of the inputs they depend on; a later build of the
// element for another scheme takes them over when the record still holds
// (PGMIO_F2P::offer_earlier_frames), so a large image's frames are built
// once.
//
// Callers: create_bitstream (pgmio_f2p_driver*.cpp) for every element of a
// frame-based family, and the FPP builder's call of the serial one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_driver_internal.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_f2p_seam.h"
#include "pgmio_f2p_serial_kernels.h"
#include "pgmio_f2p_serial_layout.h"
#include "pgmio_f2p_serial_threads.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"
#include "pgmio_owned_push.h"

namespace k = pgmio_f2p_serial;

namespace {

// Option-register bits that decide the CRC detection of the two families
// groups.
constexpr unsigned AUTO_DETECT_BIT_8 = 8;
constexpr unsigned AUTO_DETECT_BIT_9 = 9;
constexpr PGMIO_PCF_OPTIONS_ENUM OPTION_USER_MODE_CRC = PGMIO_PCF_OPTIONS_ENUM(62);

bool option_reg_bit(const PGMIO_BITFIELD* image, uint32_t byte, unsigned bit) {
    // The option register is outside data: a bit beyond it reads 0.
    const unsigned char* reg = image->get_option_reg_base_address();
    if (!reg || uint64_t(byte) * 8 + bit >= image->get_option_reg_bit_size()) return false;
    return (reg[byte] >> bit) & 1u;
}

bool user_mode_crc_detection(const PGM_CHAIN_ELEMENT* element) {
    char value[8] = {};
    uint32_t n_bits = 0;
    if (!element->get_bitstream_option_data(OPTION_USER_MODE_CRC, value, sizeof value, &n_bits)) return false;
    return n_bits == 1 && (value[0] & 1) == 0;
}

bool is_parallel_scheme(PGMIO_CONFIG_SCHEME mode) {
    return mode == PGMIO_CONFIG_SCHEME(0) || mode == PGMIO_CONFIG_SCHEME(6) || mode == PGMIO_CONFIG_SCHEME(10) ||
           mode == PGMIO_CONFIG_SCHEME(11) || mode == PGMIO_CONFIG_SCHEME(12);
}

// A 64-bit digest of a byte range, chained from `h`: four lanes of
// multiply and rotate over 8-byte words, then the tail. Not a CRC of any
// format: it tells whether frames still hold the bytes they were built
// with, at memory speed.
uint64_t digest_bytes(uint64_t h, const unsigned char* p, uint64_t n) {
    constexpr uint64_t K = 0x9E3779B97F4A7C15ull;
    const auto mix = [](uint64_t lane, uint64_t word) {
        lane = (lane ^ word) * K;
        return (lane << 29) | (lane >> 35);
    };
    uint64_t a = h ^ n, b = h + K, c = h ^ (K >> 1), d = ~h;
    for (; n >= 32; n -= 32, p += 32) {
        uint64_t w[4];
        std::memcpy(w, p, 32);
        a = mix(a, w[0]);
        b = mix(b, w[1]);
        c = mix(c, w[2]);
        d = mix(d, w[3]);
    }
    uint64_t tail[4] = {};
    if (n != 0) std::memcpy(tail, p, n);
    a = mix(a, tail[0]);
    b = mix(b, tail[1]);
    c = mix(c, tail[2]);
    d = mix(d, tail[3]);
    uint64_t out = mix(mix(mix(a, b), c), d);
    out ^= out >> 31;
    return out * K;
}

constexpr uint64_t k_digest_seed = 0x243F6A8885A308D3ull;

uint64_t digest_word(uint64_t h, uint64_t word) { return digest_bytes(h, reinterpret_cast<const unsigned char*>(&word), 8); }

// One frame as a core frame record keeps it: size, type, padding, counts,
// markers and bytes.
uint64_t digest_frame(uint64_t h, const PGMIO_BIT_VECTOR* frame) {
    const uint64_t markers = uint64_t(frame->is_advanced_family()) | uint64_t(frame->is_encrypted_compressed()) << 1 |
                             uint64_t(frame->is_dev_cfg_encrypted_compressed()) << 2 |
                             uint64_t(frame->is_encrypted_only()) << 3 |
                             uint64_t(frame->is_dev_cfg_encrypted_only()) << 4 |
                             uint64_t(frame->is_compressed_only()) << 5 |
                             uint64_t(frame->is_dev_cfg_compressed_only()) << 6;
    h = digest_word(h, frame->get_bit_size());
    h = digest_word(h, (uint64_t(frame->get_type()) << 32) | frame->get_padding());
    h = digest_word(h, (uint64_t(frame->get_n_valid_last_cmp_bits()) << 32) | frame->get_fbgen_block_type());
    h = digest_word(h, markers);
    return digest_bytes(h, frame->get_base_address(), (frame->get_bit_size() + 7) / 8);
}

void append_ones(PGMIO_F2P::BV_LIST* list, uint64_t n_bits) {
    pgmio_push_back_owned(*list, std::make_unique<PGMIO_BIT_VECTOR>(n_bits, true, PGMIO_POSTAMBLE));
}

// The eight lines of a YLVERII FPP frame, one vector each, owned here until
// they are interleaved, and the lists convert_into_fpp_frame reads them from.
struct FPP_LINES {
    std::unique_ptr<PGMIO_BIT_VECTOR> owned[8];
    PGMIO_F2P::BV_LIST lists[8];
    void set(unsigned line, std::unique_ptr<PGMIO_BIT_VECTOR> vector) {
        lists[line].assign(1, vector.get());
        owned[line] = std::move(vector);
    }
};

// Deletes what a refused build appended.
void drop_from(PGMIO_F2P::BV_LIST* list, size_t start) {
    while (list->size() > start) {
        delete list->back();
        list->pop_back();
    }
}

// A thread's means of filling staged frames: its frame data and a buffer
// for the column it takes out of a slot.
struct FILLER {
    FILLER(const k::GEOMETRY& g, const PGMIO_BITFIELD* image)
        : data(g, image->get_base_address(), image->get_byte_size()), column((uint64_t(g.frame_bits) + 63) / 64) {}
    k::FRAME_DATA data;
    std::vector<uint64_t> column;
};

// Frame i's data from its column staged in its slot: the column is taken
// out and the bytes cleared (the vector asked for there later has zero
// bits), then the frame's data bits are filled in.
void fill_staged(FILLER& f, unsigned char* slot, uint64_t frame_bytes, uint64_t frame_bits, uint32_t i,
                 uint32_t pad_words) {
    std::memcpy(f.column.data(), slot, f.column.size() * 8);
    std::memset(slot, 0, frame_bytes);
    f.data.fill(slot, frame_bits, i, pad_words, f.column.data());
}

// Stages every core frame's image column in the block, where the frame's
// bytes will lie (frame i's slot at i * frame_bytes, the column's words at
// its start): the image is read once in bands of rows, an image mapped from
// its file from the page cache, so at the frames' build only the frames and
// one band are resident (stage_columns of the kernels). False, and nothing
// staged, for a layout that reads no columns or frames too small to hold
// their column; the builder then gathers each frame's column itself.
bool stage_frame_columns(PGMIO_FRAME_BLOCK& block, const k::GEOMETRY& g, const PGMIO_BITFIELD* image,
                         uint64_t frame_bytes, k::CREW& crew) {
    if (g.layout != k::LAYOUT::START_ROW && g.layout != k::LAYOUT::REVERSED && g.layout != k::LAYOUT::FORWARD)
        return false;
    const uint64_t words = (uint64_t(g.frame_bits) + 63) / 64;
    if (words * 8 > frame_bytes) return false;
    unsigned char* slots = block.staging_room(uint64_t(g.n_frames) * frame_bytes);
    if (slots == nullptr) return false;
    k::stage_columns(image->get_base_address(), image->get_byte_size(), g.n_frames, g.frame_bits, slots, frame_bytes,
                     g.layout != k::LAYOUT::FORWARD, k::work_cut().band_bytes, &crew);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Small answers.
// ---------------------------------------------------------------------------

uint32_t PGMIO_F2P::get_frame_start_word(uint32_t frame_index, bool d4) const {
    if (frame_index == 0xFFFFFFFFu) return m_frame_start_words[0];
    if (frame_index == 0) return d4 ? m_d4_frame_start_words[0] : m_frame_start_words[1];
    if (frame_index == m_n_frames - 1) return d4 ? m_d4_frame_start_words[1] : m_frame_start_words[2];
    return d4 ? m_d4_frame_start_words[2] : m_frame_start_words[3];
}

uint32_t PGMIO_F2P::get_frame_start_pad_words(bool d4) const {
    if (k::layout_of(m_device->get_user_family_type()) != k::LAYOUT::FORWARD) return 0;
    return d4 ? m_d4_frame_start_pad_words : m_frame_start_pad_words;
}

uint32_t PGMIO_F2P::calculate_postamble(const ZOD_AVOICE* device) const {
    return get_pcf_option_value(device, PGMIO_PCF_OPTIONS_ENUM(118)) +
           get_pcf_option_value(device, PGMIO_PCF_OPTIONS_ENUM(117)) +
           get_pcf_option_value(device, PGMIO_PCF_OPTIONS_ENUM(150)) + 19;
}

uint8_t PGMIO_F2P::get_frame_bit_physical_mask(uint64_t bit) const { return uint8_t(1u << (bit % 8)); }

uint64_t PGMIO_F2P::get_frame_word_physical_index(uint64_t word, uint64_t bit) const {
    return word * (m_cb_data_width / 8) + bit / 8;
}

uint32_t PGMIO_F2P::get_random_frame_filler_bits() { return 0; }

uint32_t pgmio_f2p_forced_cram_crc(uint32_t accumulator) {
    const std::string forced = cfg_get_value("pgm_force_cram_crc");
    if (forced.empty()) return accumulator;
    // Hexadecimal; junk or a value beyond 32 bits gives 0.
    uint32_t value = 0;
    if (!PROGSHARED::convert_hex_id_to_dword(forced, value)) value = 0;
    return value;
}

uint32_t PGMIO_F2P::check_is_cvp(const PGMIO_BIT_VECTOR* option_frame, uint32_t /*frame_index*/) const {
    // Each field is one bit: 106 set, 107 and 124 clear mark a CvP image.
    struct FIELD {
        uint32_t option;
        unsigned char when;
        uint32_t result_bit;
    };
    static constexpr FIELD fields[] = {{106, 1, 0}, {107, 0, 1}, {124, 0, 2}};
    uint32_t result = 0;
    for (const FIELD& f : fields) {
        uint32_t n_bits = 0;
        std::unique_ptr<unsigned char[]> value(
            get_option_data(option_frame, PGMIO_PCF_OPTIONS_ENUM(f.option), m_cb_data_width, n_bits));
        if (!value) continue;
        F2P_REQUIRE(n_bits == 1, "total_bits == 1");
        if ((value[0] & 1u) == f.when) result |= 1u << f.result_bit;
    }
    return result;
}

bool PGMIO_F2P::check_is_asx4(const PGMIO_BIT_VECTOR* option_frame, uint32_t /*frame_index*/) const {
    uint32_t n_bits = 0;
    std::unique_ptr<unsigned char[]> value(
        get_option_data(option_frame, PGMIO_PCF_OPTIONS_ENUM(127), m_cb_data_width, n_bits));
    return value && value[0] == 0;
}

PGMIO_BIT_VECTOR* PGMIO_F2P::convert_into_fpp_frame(const BV_LIST* line_lists, uint32_t* padding) const {
    uint64_t total = 0;
    uint32_t pad = 0;
    k::LINE lines[8];
    for (unsigned line = 0; line < 8; ++line) {
        const PGMIO_BIT_VECTOR* v = line_lists[line].front();
        total += v->get_bit_size();
        pad += v->get_padding();
        lines[line].source = v->get_base_address();
        lines[line].source_bytes = (v->get_bit_size() + 7) / 8;
        lines[line].first_word = 0;
        lines[line].n_words = v->get_bit_size();
    }
    PGMIO_BIT_VECTOR* out = new PGMIO_BIT_VECTOR(total, false, PGMIO_GENERAL_BV_FRAME);
    // Byte j takes bit j of each line; bytes past the result stay out.
    k::interleave_lines(out->get_base_address(), (total + 7) / 8, 8, lines);
    if (padding) *padding = pad;
    return out;
}

// ---------------------------------------------------------------------------
// Serial bitstream.
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Steps shared by the serial and FPP builders.
// ---------------------------------------------------------------------------

struct SERIAL_BUILDER_TAG;

template <>
struct PGMIO_F2P_PEER<SERIAL_BUILDER_TAG> {
    static k::GEOMETRY geometry(const PGMIO_F2P& b) {
        k::GEOMETRY g;
        g.layout = k::layout_of(b.m_device->get_user_family_type());
        g.width = b.m_cb_data_width;
        g.frame_bits = b.m_frame_bits;
        g.n_frames = b.m_n_frames;
        g.edcrc_bits = b.m_n_edcrc_bits;
        g.parallel_frame_size = b.m_parallel_frame_size;
        g.padding = b.m_parallel_padding_bits;
        return g;
    }

    // The image must hold the device's frames exactly (a file with a valid
    // CRC can still carry another size): else the build is refused for
    // create_bitstream to report.
    static bool image_fits(PGMIO_F2P& b, const PGMIO_BITFIELD* image) {
        const bool fits = image && image->get_base_address() && b.m_frame_bits &&
                          image->get_qword_bit_size() % b.m_frame_bits == 0 &&
                          image->get_qword_bit_size() / b.m_frame_bits == b.m_n_frames &&
                          image->get_byte_size() * 8 >= image->get_qword_bit_size();
        if (!fits) b.m_build_status = PGMIO_F2P_BUILD_STATUS::IMAGE_REFUSED;
        return fits;
    }

    // The two CRC-detection flags of the word-line families (false, false
    // for the others).
    static void detection_flags(const PGMIO_F2P& b, const PGM_CHAIN_ELEMENT* element, uint32_t option_reg,
                                bool fpp, bool& auto_detect, bool& user_mode) {
        auto_detect = false;
        user_mode = false;
        const DEV_FAMILY_ENUM family = b.m_device->get_user_family_type();
        unsigned bit;
        switch (family) {
        case DEV_FAMILY_SELTROVE:
        case DEV_FAMILY_USTREL:
        case DEV_FAMILY_WENDRALII:
        case DEV_FAMILY_VINTRY:
            bit = AUTO_DETECT_BIT_9;
            break;
        case DEV_FAMILY_ORMANDIIGZ:
        case DEV_FAMILY_RILK:
        case DEV_FAMILY_WENDRAL10LP:
        case DEV_FAMILY_WENDRALIVE:
        case DEV_FAMILY_MAZRIN:
        case DEV_FAMILY_FENNICK:
        case DEV_FAMILY_DRUVAN:
        case DEV_FAMILY_LNQ:
        case DEV_FAMILY_OSPEL:
        case DEV_FAMILY_ORMANDV:
        case DEV_FAMILY_ORMANDVGZ:
        case DEV_FAMILY_WENDRALV:
        case DEV_FAMILY_DRAVONV:
            bit = AUTO_DETECT_BIT_8;
            break;
        default:
            return;
        }
        auto_detect = !((option_reg >> bit) & 1u);
        user_mode = user_mode_crc_detection(element);
        if (family == DEV_FAMILY_DRUVAN) {
            // The FPP road turns only the first one on.
            auto_detect = true;
            if (!fpp) user_mode = true;
            return;
        }
        F2P_REQUIRE(auto_detect == user_mode, "auto_detect_crc == user_mode_crc_error_detection");
    }

    // The option frame (zeroed; filled after the data frames), preceded by
    // the CBI header and followed by the CFF frames where the family has them.
    static void leading_frames(PGMIO_F2P& b, PGM_CHAIN_ELEMENT* element, PGMIO_F2P::BV_LIST* list) {
        const DEV_FAMILY_ENUM family = b.m_device->get_user_family_type();
        const k::LAYOUT layout = k::layout_of(family);
        if (layout == k::LAYOUT::START_COLUMN || layout == k::LAYOUT::START_ROW) {
            pgmio_push_back_owned(
                *list, std::make_unique<PGMIO_BIT_VECTOR>(uint64_t(b.m_frame_padding_bits) + b.m_frame_bits, false,
                                                          PGMIO_OPTION_FRAME));
            return;
        }
        if (family == DEV_FAMILY_WENDRALII || family == DEV_FAMILY_VINTRY) {
            const uint32_t* c = b.m_cbi_header_counts;
            auto header = std::make_unique<PGMIO_BIT_VECTOR>(3 * (uint64_t(c[0]) + c[2]) + c[5] + c[3], false,
                                                             PGMIO_CBI_OPTION_FRAME);
            b.make_cbi_header_frame(element->get_bitfield(), header->get_base_address(), 0xFFFFFFFFu, false, false);
            pgmio_push_back_owned(*list, std::move(header));
        }
        pgmio_push_back_owned(*list, std::make_unique<PGMIO_BIT_VECTOR>(
                                         uint64_t(b.m_num_header_bits) + b.m_frame_padding_bits + b.m_frame_bits, false,
                                         PGMIO_OPTION_FRAME));
        b.make_cff_frame(element);
    }

    static uint32_t final_cram_crc(uint32_t accumulator, bool auto_detect) {
        return auto_detect ? pgmio_f2p_forced_cram_crc(accumulator) : accumulator;
    }

    // The postamble of the start-bit and reversed groups and the tail every
    // group ends with: the DCLK bits, the pad bytes, the rest of the device
    // postamble.
    static void postamble_tail(const PGMIO_F2P& b, PGMIO_F2P::BV_LIST* list, uint32_t option_reg, bool use_dclk,
                               uint64_t to_come) {
        const int die = int(b.m_device->get_die_type());
        if (use_dclk && (die == 18 || die == 19) && (option_reg & 1u)) append_ones(list, 64);
        const int pad_bytes = cfg_get_int_value("PGMIO_POST_DEVICE_BITSTREAM_PAD_BYTES", 0);
        if (pad_bytes > 0) append_ones(list, uint64_t(pad_bytes) * 8);
        if (to_come) append_ones(list, to_come);
    }

    static uint64_t plain_postamble(const PGMIO_F2P& b, PGMIO_F2P::BV_LIST* list) {
        const uint64_t postamble = b.m_num_device_postamble_bits;
        if (postamble <= 16) return postamble;
        append_ones(list, postamble - 16);
        return 16;
    }

    // The forward group's postamble: two CRC-protected command vectors and
    // ones; nothing of the device postamble is left to come.
    static void forward_postamble(const PGMIO_F2P& b, PGMIO_F2P::BV_LIST* list) {
        uint64_t sum = 0;
        {
            // The options are read through a builder of the same device and
            // name, as the option frame reads them.
            PGMIO_F2P other(b.m_device, b.m_part_name);
            for (uint32_t option : {134u, 135u, 136u, 137u, 138u, 155u})
                sum += other.get_pcf_option_value(b.m_device, PGMIO_PCF_OPTIONS_ENUM(option));
        }
        const uint64_t postamble = b.m_num_device_postamble_bits;
        const uint64_t length = (sum + 2) * 32;
        F2P_REQUIRE(length < postamble, "postamble > count");
        auto command = [](uint64_t n_bits, uint32_t word) {
            auto v = std::make_unique<PGMIO_BIT_VECTOR>(n_bits, false, PGMIO_POSTAMBLE);
            unsigned char* data = v->get_base_address();
            k::write_field(data, 0, 32, word);
            const uint16_t crc = PROGSHARED::calculate_crc16(data, 0, n_bits - 16, 0xFFFF, 0xA001);
            k::write_field(data, n_bits - 16, 16, crc);
            return v;
        };
        pgmio_push_back_owned(*list, command(length, 0x000064ECu));
        pgmio_push_back_owned(*list, command(96, 0x0000FBAEu));
        F2P_REQUIRE(postamble - length > 96, "postamble > count");
        append_ones(list, postamble - length - 96 + (is_parallel_scheme(b.m_pgm_mode) ? 160 : 0));
    }

    // Whether reorder below changes the list's order for the family.
    static void reorder_kind(const PGMIO_F2P& b, bool fpp, bool& reversed, bool& ormandv) {
        const DEV_FAMILY_ENUM family = b.m_device->get_user_family_type();
        reversed = false;
        ormandv = false;
        switch (family) {
        case DEV_FAMILY_ORMANDIIGZ:
        case DEV_FAMILY_MAZRIN:
        case DEV_FAMILY_LNQ:
        case DEV_FAMILY_OSPEL:
            reversed = true;
            break;
        case DEV_FAMILY_ORMANDVGZ:
        case DEV_FAMILY_DRAVONV:
            reversed = !fpp;
            break;
        case DEV_FAMILY_ORMANDV:
        case DEV_FAMILY_WENDRALV:
            ormandv = !fpp;
            break;
        default:
            break;
        }
    }

    // Address-counter order and the memory frames of a compressing element.
    static void reorder(PGMIO_F2P& b, PGM_CHAIN_ELEMENT* element, PGMIO_F2P::BV_LIST* list, bool fpp) {
        bool reversed = false;
        bool ormandv = false;
        reorder_kind(b, fpp, reversed, ormandv);
        if (!reversed && !ormandv) return;
        if (reversed) b.reverse_address_counter_frames(list);
        if (ormandv) b.ormandv_reverse_address_counter_frames(list);
        const PGMIO_BITFIELD* image = element->get_bitfield();
        if (option_reg_bit(image, 19, 2) && element->compress_bitstream() && option_reg_bit(image, 1, 0))
            b.remove_memory_frames(list);
    }

    // The core frames of an earlier build of the element, when it offered
    // them (offer_earlier_frames) and they are still as its record says:
    // made from this image by a builder with the same key, n of them at the
    // recorded place, their digest unchanged. They move to the end of
    // `list` with the CRAM CRC register they left; false leaves everything
    // as it was.
    static bool take_earlier_core_frames(PGMIO_F2P& b, const PGMIO_BITFIELD* image, uint64_t key, uint64_t n,
                                         PGMIO_F2P::BV_LIST* list, uint32_t& accumulator, uint64_t& digest) {
        PGMIO_F2P::BV_LIST* earlier = b.m_earlier_frames;
        const PGMIO_CORE_FRAMES_RECORD* r = b.m_earlier_record;
        if (earlier == nullptr || r == nullptr || !r->valid) return false;
        if (r->device != b.m_device || r->image != image || r->image_bytes != image->get_base_address() ||
            r->image_byte_size != image->get_byte_size() || r->builder_key != key || r->n_frames != n)
            return false;
        if (r->first > earlier->size() || earlier->size() - r->first < n) return false;
        const auto from = earlier->begin() + static_cast<std::ptrdiff_t>(r->first);
        const auto to = from + static_cast<std::ptrdiff_t>(n);
        uint64_t d = k_digest_seed;
        for (auto it = from; it != to; ++it) {
            if (*it == nullptr) return false;
            d = digest_frame(d, *it);
        }
        if (d != r->digest) return false;
        list->insert(list->end(), from, to);
        earlier->erase(from, to);
        accumulator = r->crc_accumulator;
        digest = d;
        return true;
    }

    static void drop_earlier_frames(PGMIO_F2P& b) {
        if (b.m_earlier_frames == nullptr) return;
        for (PGMIO_BIT_VECTOR* frame : *b.m_earlier_frames) delete frame;
        b.m_earlier_frames->clear();
    }

    static const PGMIO_D4_CRAM_MAP* redundancy_map(const PGMIO_F2P& b) {
        const PGMIO_PCF_FILE_INFO* info = pgmio_f2p_pcf_file_info(b.m_device, "m_device->get_pcf_info() != NULL");
        const PGMIO_ARM_REDUNDANCY* redundancy = info->get_redundancy_info();
        return redundancy ? redundancy->get_cram_addr_map() : nullptr;
    }

    // The element's list, or none when the UTR1ES road took the job (an
    // engineering-sample bitstream, built with a production device's frames).
    static PGMIO_F2P::BV_LIST* begin(PGMIO_F2P& b, PGM_CHAIN_ELEMENT* element, std::vector<std::string>* report) {
        PGMIO_F2P::BV_LIST* list = element->get_bv_list(0);
        F2P_REQUIRE(list != nullptr, "bit_vector_list != NULL");
        b.m_build_status = PGMIO_F2P_BUILD_STATUS::OK;
        if (!b.m_es_bitstream) return list;
        if (!pgmio_f2p_seam_dispatch(pgmio_f2p_seam().create_utr1es_adjusted_bitstream,
                                     pgmio_f2p_seam_production_create_utr1es_adjusted_bitstream, b, element, report))
            b.m_build_status = PGMIO_F2P_BUILD_STATUS::REFUSED_POSTED;
        return nullptr;
    }

    static void serial(PGMIO_F2P& b, PGM_CHAIN_ELEMENT* element, std::vector<std::string>* report);
    static void fpp(PGMIO_F2P& b, PGM_CHAIN_ELEMENT* element, std::vector<std::string>* report);
    static void ylverii_option_frame(PGMIO_F2P& b, const PGMIO_BITFIELD* image, uint32_t option_reg,
                                     bool use_clkusr, PGMIO_F2P::BV_LIST* list);
};

using SERIAL = PGMIO_F2P_PEER<SERIAL_BUILDER_TAG>;

namespace {

constexpr const char k_kernel_path_setting[] = "PGMIO_F2P_KERNEL_PATH";

// The developer's cap on the kernels' path, read at each build. A value the
// setting does not take caps nothing, and each build it reaches says so
// (290004): a mistyped cap would otherwise measure the best path unnoticed.
void read_kernel_path_cap() {
    const std::string setting = cfg_get_value(k_kernel_path_setting);
    k::cap_path(k::path_cap_of(setting.c_str()));
    if (!k::path_setting_known(setting.c_str()))
        pgmio_post(pgmio_msg_w_ini_setting_value_not_taken(
            k_kernel_path_setting, setting, k::path_setting_values(),
            "the frame builders take the best path the processor has"));
}

}  // namespace

void PGMIO_F2P::create_serial_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* report) {
    read_kernel_path_cap();
    SERIAL::serial(*this, element, report);
}

void PGMIO_F2P::create_fpp_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* report) {
    read_kernel_path_cap();
    SERIAL::fpp(*this, element, report);
}

void SERIAL::serial(PGMIO_F2P& b, PGM_CHAIN_ELEMENT* element, std::vector<std::string>* report) {
    PGMIO_F2P::BV_LIST* list = begin(b, element, report);
    if (!list) return;
    pgmio_debug(2, "%s", "Creating bitstream");
    const bool rev_a = cfg_is_on("pgmio_use_ylver20k_rev_a_silicon", false);
    const bool use_dclk = cfg_is_on("use_dclk", false);
    const size_t start = list->size();
    const PGMIO_BITFIELD* image = element->get_bitfield();
    if (!image_fits(b, image)) return;
    const uint32_t option_reg = image->get_option_reg();
    const PGMIO_D4_CRAM_MAP* map = redundancy_map(b);

    const DEV_FAMILY_ENUM family = b.m_device->get_user_family_type();
    const k::GEOMETRY g = geometry(b);
    if (g.layout == k::LAYOUT::NONE) MSG_INTERNAL_ERROR::report("Unsupported family", "PGMIO", "pgmio_f2p", __LINE__);
    bool auto_detect = false;
    bool user_mode = false;
    detection_flags(b, element, option_reg, false, auto_detect, user_mode);
    leading_frames(b, element, list);

    const uint32_t n = g.n_frames;
    const uint32_t w = g.width;
    const uint32_t e = b.m_n_edcrc_bits;
    const uint32_t s = b.m_n_serial_start_bits;
    const uint32_t c = b.m_n_serial_crc_bits;
    const uint32_t r = b.m_n_random_frame_filler_bits;
    const uint64_t phantom = b.m_n_phantom_bits;
    const uint64_t f_data = uint64_t(g.frame_bits) - e;
    const uint32_t pad_words = b.get_frame_start_pad_words(false);
    const uint64_t m_plain = uint64_t(pad_words) * w;
    const uint64_t frame_size = m_plain + b.m_frame_padding_bits + g.frame_bits;
    const bool word_lines = g.layout == k::LAYOUT::REVERSED || g.layout == k::LAYOUT::FORWARD;
    const bool ospel = family == DEV_FAMILY_OSPEL;
    const bool dv_edcrc = (family == DEV_FAMILY_DRAVONV || family == DEV_FAMILY_ORMANDVGZ)
                              ? cfg_is_on("PGM_CAL_DV_D4_EDCRC", true)
                              : true;
    uint32_t accumulator = 0xFFFFFFFFu;

    // The core frames depend on the image, the device's frame constants,
    // the redundancy settings and the frame CRC's start value; no scheme,
    // programming-bitstream or remote-update choice changes them. Where
    // flipped bits, rev-A merging, the OSPEL patch or an address-counter
    // reorder make them more than that, they are neither recorded nor
    // taken over.
    bool reversed = false;
    bool ormandv = false;
    reorder_kind(b, false, reversed, ormandv);
    const bool recordable = !rev_a && b.m_flip_bits.empty() && !ospel && !reversed && !ormandv;
    uint64_t key = k_digest_seed;
    for (uint64_t v : {uint64_t(g.layout), uint64_t(n), uint64_t(w), uint64_t(g.frame_bits), uint64_t(e),
                       uint64_t(s), uint64_t(c), uint64_t(r), phantom, uint64_t(pad_words), frame_size,
                       uint64_t(b.m_frame_padding_bits), uint64_t(b.m_parallel_frame_size), uint64_t(dv_edcrc),
                       uint64_t(b.m_process_redund), uint64_t(b.m_allow_11_redund), uint64_t(b.m_allow_all_redund),
                       uint64_t(user_mode), uint64_t(reinterpret_cast<uintptr_t>(map))})
        key = digest_word(key, v);
    for (uint32_t v : b.m_frame_start_words) key = digest_word(key, v);
    for (uint32_t v : b.m_d4_frame_start_words) key = digest_word(key, v);
    key = digest_word(key, b.m_frame_start_pad_words);
    key = digest_word(key, b.m_d4_frame_start_pad_words);
    const std::string crc_iv = cfg_get_value("PGMIO_CRC32_IV");
    key = digest_bytes(key, reinterpret_cast<const unsigned char*>(crc_iv.data()), crc_iv.size());

    const uint64_t first = list->size();
    uint64_t digest = k_digest_seed;
    const bool taken = recordable && take_earlier_core_frames(b, image, key, n, list, accumulator, digest);
    // The rest of an earlier build goes before any frame is built, so the
    // two builds' frames are never held together.
    drop_earlier_frames(b);
    if (!taken) {
        k::FRAME_DATA data(g, image->get_base_address(), image->get_byte_size());
        std::vector<uint32_t> flips;
        // The core frames' bytes in one block, frame i at i frame sizes.
        const uint64_t frame_bytes = (frame_size + 7) / 8;
        PGMIO_FRAME_BLOCK block(uint64_t(n) * frame_bytes);
        k::CREW crew(k::staging_threads(cfg_get_int_value("PGMIO_F2P_STAGING_THREADS", 0)));
        // Each frame's image column staged in its own bytes first (rev-A's
        // merged frames do not lie one per slot).
        const bool staged = !rev_a && stage_frame_columns(block, g, image, frame_bytes, crew);
        unsigned char* const slots = staged ? block.staging_room(uint64_t(n) * frame_bytes) : nullptr;
        // With helpers, the staged frames are filled ahead of this loop in
        // chunks, on the crew's threads and this one; alone, each frame as
        // the loop reaches it.
        const uint64_t chunk = std::max<uint64_t>(1, k::work_cut().chunk_bytes / std::max<uint64_t>(frame_bytes, 1));
        const uint64_t n_chunks = (uint64_t(n) + chunk - 1) / chunk;
        const auto make_filler = [&](unsigned) { return FILLER(g, image); };
        const auto fill_chunk = [&](FILLER& f, uint64_t c) {
            const uint64_t end = std::min<uint64_t>(n, (c + 1) * chunk);
            for (uint64_t i = c * chunk; i < end; ++i)
                fill_staged(f, slots + i * frame_bytes, frame_bytes, frame_size, uint32_t(i), pad_words);
        };
        using AHEAD = k::AHEAD<FILLER, decltype(make_filler), decltype(fill_chunk)>;
        std::optional<AHEAD> ahead;
        if (staged && crew.size() > 1 && n_chunks > 1) ahead.emplace(crew, n_chunks, make_filler, fill_chunk);
        std::optional<FILLER> alone;
        if (staged && !ahead) alone.emplace(g, image);

        for (uint32_t i = 0; i < n; ++i) {
            // The frame being built, owned here until the list holds it.
            std::unique_ptr<PGMIO_BIT_VECTOR> held;
            if (g.layout == k::LAYOUT::START_ROW && rev_a && i == 1490 && list->size() > start) {
                // Rev-A silicon takes frames 1489 and 1490 as one frame.
                held.reset(list->back());
                list->pop_back();
                data.fill(held->get_base_address(), held->get_bit_size(), i, pad_words);
            } else if (staged) {
                // The frame's bytes are its slot, filled from the column
                // staged there.
                unsigned char* slot = slots + uint64_t(i) * frame_bytes;
                if (ahead)
                    ahead->need(i / chunk);
                else
                    fill_staged(*alone, slot, frame_bytes, frame_size, i, pad_words);
                held.reset(block.new_vector(frame_size, PGMIO_CORE_FRAME));
                F2P_REQUIRE(held->get_base_address() == slot, "frame in its staged slot");
            } else {
                held.reset(block.new_vector(frame_size, PGMIO_CORE_FRAME));
                data.fill(held->get_base_address(), held->get_bit_size(), i, pad_words);
            }
            PGMIO_BIT_VECTOR* frame = held.get();

            uint32_t frame_number = i;
            flips.clear();
            if (word_lines && !b.m_flip_bits.empty()) frame_number = b.get_flipped_bits_list(i, family, &flips);

            const PGMIO_D4_II_STAGE_LIST* stages = word_lines ? b.engage_d4_red(map, i) : nullptr;
            const uint32_t start_word = b.get_frame_start_word(i, stages != nullptr);
            const bool write_start_word = s > 1 && w >= 8;

            if (stages && b.m_process_redund) {
                const uint64_t m_red = g.layout == k::LAYOUT::FORWARD ? uint64_t(b.get_frame_start_pad_words(true)) * w : 0;
                const uint64_t red_size = 2 * (uint64_t(b.m_frame_padding_bits) + g.frame_bits) - c - r - s - e + m_red;
                auto red = std::make_unique<PGMIO_BIT_VECTOR>(red_size, false, PGMIO_CORE_D4_FRAME);
                unsigned char* rd = red->get_base_address();
                if (write_start_word) k::write_field(rd, 0, s, start_word);
                if (!flips.empty()) b.flip_frame_bits(frame, flips, uint32_t(s + m_red), frame_number, true);
                b.create_d4_red_frame(image, stages, frame, rd + (s + m_red) / 8);
                if (b.m_build_status != PGMIO_F2P_BUILD_STATUS::OK) {
                    drop_from(list, start);
                    return;
                }
                held = std::move(red);
                frame = held.get();
                const uint64_t data_bits = 2 * (f_data + phantom);
                if (e > 0 && dv_edcrc)
                    k::write_field(rd, s + data_bits + m_red, e,
                                   b.calculate_edcrc(image, frame, i, s + m_red, data_bits));
                const uint64_t filler = s + m_red + 2 * (uint64_t(g.frame_bits) + phantom) - e;
                k::write_field(rd, filler, r, 0);
                const uint32_t crc = w == 32 ? b.calculate_crc(rd, 0, filler + r, PGMIO_CRC_FRAME)
                                             : b.calculate_crc(rd, s, 2 * (uint64_t(g.frame_bits) + phantom) - e,
                                                               PGMIO_CRC_FRAME);
                k::write_field(rd, filler + r, c, crc);
            } else {
                unsigned char* fd = frame->get_base_address();
                if (write_start_word) k::write_field(fd, 0, s, start_word);
                if (user_mode && e == 0)
                    b.calculate_utr_cram_crc(fd, s, uint16_t(n - i - 1), phantom + g.frame_bits, &accumulator);
                if (e > 0) {
                    if (ospel && i == n - 1) {
                        b.hack_last_ospel_frame_edcrc(fd, s, phantom + f_data);
                        if (b.m_build_status != PGMIO_F2P_BUILD_STATUS::OK) {
                            drop_from(list, start);
                            return;
                        }
                    }
                    k::write_field(fd, s + m_plain + phantom + f_data, e,
                                   b.calculate_edcrc(image, frame, i, s + m_plain, phantom + f_data));
                }
                if (!flips.empty()) b.flip_frame_bits(frame, flips, uint32_t(s + m_plain), frame_number, false);
                const uint64_t filler = s + m_plain + phantom + g.frame_bits;
                k::write_field(fd, filler, r, 0);
                const uint32_t crc = w == 32 ? b.calculate_crc(fd, 0, filler + r, PGMIO_CRC_FRAME)
                                             : b.calculate_crc(fd, s, phantom + g.frame_bits, PGMIO_CRC_FRAME);
                k::write_field(fd, filler + r, c, crc);
                k::set_ones(fd, filler + r + c, frame->get_bit_size());
            }
            frame->set_padding(b.m_frame_padding_bits - s - c - r - b.m_n_phantom_bits);
            pgmio_push_back_owned(*list, std::move(held));
            if (recordable) digest = digest_frame(digest, frame);
        }
    }

    const uint32_t cram_crc = final_cram_crc(accumulator, auto_detect);
    reorder(b, element, list, false);
    element->set_bv_list_crc_value(cram_crc);
    if (recordable) {
        PGMIO_CORE_FRAMES_RECORD record;
        record.valid = true;
        record.device = b.m_device;
        record.image = image;
        record.image_bytes = image->get_base_address();
        record.image_byte_size = image->get_byte_size();
        record.builder_key = key;
        record.first = first;
        record.n_frames = n;
        record.digest = digest;
        record.crc_accumulator = accumulator;
        element->set_core_frames_record(record);
    }
    const bool cbi = family == DEV_FAMILY_WENDRALII || family == DEV_FAMILY_VINTRY;
    b.make_option_frame((*list)[start + (cbi ? 1 : 0)], element, 0xFFFFFFFFu, false, false, false, true);
    if (report && auto_detect && e == 0) report->push_back(pgmio_format("CRAM CRC = 0x%08X", cram_crc));

    uint64_t to_come = 0;
    if (g.layout == k::LAYOUT::FORWARD)
        forward_postamble(b, list);
    else
        to_come = plain_postamble(b, list);
    postamble_tail(b, list, option_reg, use_dclk, to_come);
    element->dump_bv_list(0);
}

// ---------------------------------------------------------------------------
// FPP bitstream.
// ---------------------------------------------------------------------------

void SERIAL::ylverii_option_frame(PGMIO_F2P& b, const PGMIO_BITFIELD* image, uint32_t option_reg, bool use_clkusr,
                                  PGMIO_F2P::BV_LIST* list) {
    F2P_REQUIRE(b.m_parallel_frame_size != 0, "m_parallel_frame_size != 0");
    if (!(option_reg & 1u) && b.m_create_pgm_bitstream && !use_clkusr) {
        pgmio_post(pgmio_msg_w_cant_use_clkusr_in_pgmr());
        option_reg |= 1u;
    }
    PGMIO_F2P_OWNED_FRAMES pieces;
    pgmio_push_back_owned(
        pieces, std::make_unique<PGMIO_BIT_VECTOR>(uint64_t(b.m_num_header_bits), true, PGMIO_GENERAL_BV_FRAME));
    pgmio_push_back_owned(pieces, std::make_unique<PGMIO_BIT_VECTOR>(b.m_num_option_preamble_bits, 0u,
                                                                     b.m_option_preamble, PGMIO_GENERAL_BV_FRAME));
    pgmio_push_back_owned(
        pieces, std::make_unique<PGMIO_BIT_VECTOR>(b.m_num_option_reg_bits, 0u, option_reg, PGMIO_GENERAL_BV_FRAME));
    pgmio_push_back_owned(
        pieces, std::make_unique<PGMIO_BIT_VECTOR>(b.m_num_device_id_bits, 0u, b.m_device_id, PGMIO_GENERAL_BV_FRAME));
    pgmio_push_back_owned(pieces, std::make_unique<PGMIO_BIT_VECTOR>(b.m_num_pof_id_bits, 0u, image->get_pof_id(),
                                                                     PGMIO_GENERAL_BV_FRAME));
    if (b.m_num_jtag_user_code_bits)
        pgmio_push_back_owned(
            pieces, std::make_unique<PGMIO_BIT_VECTOR>(b.m_num_jtag_user_code_bits, 0u, image->get_jtag_user_code(),
                                                       PGMIO_GENERAL_BV_FRAME));
    pgmio_push_back_owned(pieces, std::make_unique<PGMIO_BIT_VECTOR>(uint64_t(b.m_parallel_option_padding_bits), true,
                                                                     PGMIO_GENERAL_BV_FRAME));
    FPP_LINES lines;
    lines.set(0, std::unique_ptr<PGMIO_BIT_VECTOR>(PGMIO_BIT_VECTOR::bit_stitch(pieces)));
    const uint64_t line_bits = lines.owned[0]->get_bit_size();
    F2P_REQUIRE(line_bits == uint64_t(b.m_parallel_frame_size) + b.m_frame_parallel_end_padding_bits,
                "bit_vector->get_bit_size() == m_parallel_frame_size + m_frame_parallel_end_padding_bits");
    for (unsigned line = 1; line < 8; ++line)
        lines.set(line, std::make_unique<PGMIO_BIT_VECTOR>(line_bits, true, PGMIO_GENERAL_BV_FRAME));
    uint32_t padding = 0;
    std::unique_ptr<PGMIO_BIT_VECTOR> frame(b.convert_into_fpp_frame(lines.lists, &padding));
    frame->set_type(PGMIO_OPTION_FRAME);
    pgmio_push_back_owned(*list, std::move(frame));
}

void SERIAL::fpp(PGMIO_F2P& b, PGM_CHAIN_ELEMENT* element, std::vector<std::string>* report) {
    const DEV_FAMILY_ENUM family = b.m_device->get_user_family_type();
    const k::GEOMETRY g = geometry(b);
    if (g.layout == k::LAYOUT::FORWARD) {
        serial(b, element, report);
        return;
    }
    PGMIO_F2P::BV_LIST* list = begin(b, element, report);
    if (!list) return;
    pgmio_debug(2, "%s", "Creating FPP bitstream");
    const size_t start = list->size();
    const PGMIO_D4_CRAM_MAP* map = redundancy_map(b);
    const PGMIO_BITFIELD* image = element->get_bitfield();
    const bool ylverii = family == DEV_FAMILY_YLVERII;
    const bool byte_lines = g.layout == k::LAYOUT::REVERSED && g.width == 8 && family != DEV_FAMILY_WENDRALII &&
                            family != DEV_FAMILY_VINTRY;
    if (!ylverii && !byte_lines) MSG_INTERNAL_ERROR::report("Unsupported family", "PGMIO", "pgmio_f2p", __LINE__);
    if (!image_fits(b, image)) return;
    uint32_t option_reg = image->get_option_reg();
    const bool use_dclk = cfg_is_on("use_dclk", false);
    const bool use_clkusr = cfg_is_on("use_clkusr_during_programming", false);
    const int die = int(b.m_device->get_die_type());
    if (use_dclk && (die == 18 || die == 19) && (option_reg & 1u)) option_reg &= ~(1u << 8);

    bool auto_detect = false;
    bool user_mode = false;
    if (ylverii) {
        ylverii_option_frame(b, image, option_reg, use_clkusr, list);
    } else {
        detection_flags(b, element, option_reg, true, auto_detect, user_mode);
        pgmio_push_back_owned(*list, std::make_unique<PGMIO_BIT_VECTOR>(
                                         uint64_t(b.m_num_header_bits) + b.m_frame_padding_bits + b.m_frame_bits, false,
                                         PGMIO_OPTION_FRAME));
        b.make_cff_frame(element);
    }

    const uint32_t n = g.n_frames;
    const uint32_t e = b.m_n_edcrc_bits;
    const uint32_t s = b.m_n_serial_start_bits;
    const uint32_t c = b.m_n_serial_crc_bits;
    const uint64_t phantom = b.m_n_phantom_bits;
    const uint64_t f_data = uint64_t(g.frame_bits) - e;
    const uint32_t p = g.parallel_frame_size;
    k::FRAME_DATA data(g, image->get_base_address(), image->get_byte_size());
    uint32_t accumulator = 0xFFFFFFFFu;
    // The core frames' bytes in one block, frame i at i frame sizes (the
    // YLVERII lines are stitched into frames of their own).
    const uint64_t core_frame_bits = uint64_t(b.m_frame_padding_bits) + g.frame_bits;
    PGMIO_FRAME_BLOCK block(ylverii ? 0 : uint64_t(n) * ((core_frame_bits + 7) / 8));

    for (uint32_t i = 0; i < n; ++i) {
        if (ylverii) {
            const uint32_t rest = (p + 1) % 8;
            const uint32_t h = rest ? 17 - rest : 9;
            const uint32_t start_bits = b.m_n_parallel_start_bits;
            const uint32_t crc_bits = b.m_n_parallel_crc_bits;
            uint64_t line_bits_total = 0;
            for (uint32_t line = 0; line < 8; ++line)
                line_bits_total = std::max<uint64_t>(line_bits_total, data.line_base(line) + p - g.padding[line]);
            const uint64_t* rows = data.reversed_column(i, g.frame_bits, line_bits_total);
            FPP_LINES lines;
            for (uint32_t line = 0; line < 8; ++line) {
                const uint32_t t = g.padding[line];
                auto v = std::make_unique<PGMIO_BIT_VECTOR>(uint64_t(p) + h, false, PGMIO_CORE_FRAME);
                unsigned char* vd = v->get_base_address();
                k::or_bits(vd, uint64_t(t) + 1, reinterpret_cast<const unsigned char*>(rows), data.reversed_bytes(),
                           int64_t(data.line_base(line)), p - t);
                k::write_field(vd, uint64_t(start_bits) + p, crc_bits,
                               b.calculate_crc(vd, uint64_t(t) + start_bits, p - t, PGMIO_CRC_FRAME));
                k::set_ones(vd, 0, t);
                k::set_ones(vd, uint64_t(start_bits) + p + crc_bits, uint64_t(p) + h);
                v->set_padding(h - crc_bits - start_bits - b.m_n_phantom_bits);
                lines.set(line, std::move(v));
            }
            uint32_t padding = 0;
            std::unique_ptr<PGMIO_BIT_VECTOR> frame(b.convert_into_fpp_frame(lines.lists, &padding));
            frame->set_padding(padding);
            frame->set_type(PGMIO_CORE_FRAME);
            pgmio_push_back_owned(*list, std::move(frame));
            continue;
        }
        // The frame being built, owned here until the list holds it.
        std::unique_ptr<PGMIO_BIT_VECTOR> held(block.new_vector(core_frame_bits, PGMIO_CORE_FRAME));
        PGMIO_BIT_VECTOR* frame = held.get();
        data.fill(frame->get_base_address(), frame->get_bit_size(), i, 0);
        const PGMIO_D4_II_STAGE_LIST* stages = b.engage_d4_red(map, i);
        if (stages) {
            const uint64_t red_size = 2 * (uint64_t(b.m_frame_padding_bits) + g.frame_bits) - c - e - s;
            auto red = std::make_unique<PGMIO_BIT_VECTOR>(red_size, false, PGMIO_CORE_FRAME);
            unsigned char* rd = red->get_base_address();
            rd[0] = 0xFF;
            b.create_d4_red_frame(image, stages, frame, rd + 1);
            if (b.m_build_status != PGMIO_F2P_BUILD_STATUS::OK) {
                drop_from(list, start);
                return;
            }
            held = std::move(red);
            frame = held.get();
            if (e > 0)
                k::write_field(rd, s + 2 * (f_data + phantom), c,
                               b.calculate_edcrc(image, frame, i, s, 2 * (f_data + phantom)));
            const uint64_t crc_bits = 2 * (uint64_t(g.frame_bits) + phantom) - e;
            k::write_field(rd, s + crc_bits, c, b.calculate_crc(rd, s, crc_bits, PGMIO_CRC_FRAME));
        } else {
            unsigned char* fd = frame->get_base_address();
            if (e > 0) {
                if (family == DEV_FAMILY_OSPEL && i == n - 1) {
                    b.hack_last_ospel_frame_edcrc(fd, s, phantom + f_data);
                    if (b.m_build_status != PGMIO_F2P_BUILD_STATUS::OK) {
                        drop_from(list, start);
                        return;
                    }
                }
                k::write_field(fd, s + phantom + f_data, c, b.calculate_edcrc(image, frame, i, s, phantom + f_data));
            }
            k::write_field(fd, s + phantom + g.frame_bits, c,
                           b.calculate_crc(fd, s, phantom + g.frame_bits, PGMIO_CRC_FRAME));
        }
        unsigned char* fd = frame->get_base_address();
        if (auto_detect && e == 0)
            b.calculate_utr_cram_crc(fd, b.m_n_parallel_start_bits, uint16_t(n - i - 1), phantom + g.frame_bits,
                                     &accumulator);
        k::set_ones(fd, c + s + phantom + g.frame_bits, uint64_t(b.m_frame_padding_bits) + g.frame_bits);
        frame->set_padding(b.m_frame_padding_bits - b.m_n_phantom_bits - c - s);
        pgmio_push_back_owned(*list, std::move(held));
    }

    const uint32_t cram_crc = final_cram_crc(accumulator, auto_detect);
    reorder(b, element, list, true);
    if (!ylverii) {
        element->set_bv_list_crc_value(cram_crc);
        b.make_option_frame((*list)[start], element, 0xFFFFFFFFu, false, false, false, true);
    }
    if (report && auto_detect && e == 0) report->push_back(pgmio_format("CRAM CRC = 0x%08X", cram_crc));
    const uint64_t to_come = plain_postamble(b, list);
    postamble_tail(b, list, option_reg, use_dclk, to_come);
}
