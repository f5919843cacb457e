// PGM_CHAIN_ELEMENT: the HPS IOCSR output of an element and its reader
// (write_hps_iocsr_file, read_hps_iocsr_file), around support_hps_iocsr of
// pgmio_chain_element_output.cpp.
//
// Two roads write the output to the element's HPS IOCSR file path:
//  - HPS first (the device database's one-range marker, or the assembler's
//    HPS-first design): the peripheral bitstream (".periph.rbf"), the frames
//    of bit-vector list 0 in front of the core's start block, 0xFF padding,
//    and the file length and a set flag written into the option block
//    through the conversion engine (the chain-element seam's
//    f2p_modify_fbgen_option_frame);
//  - otherwise an HPS IOCSR file (".hiof") whose segments are cut from the
//    image's IOCSR (CFF) area along the device's IOCSR ranges.
// Content that an image or a frame list can break (no IOCSR bits, a range
// beyond the IOCSR area, frames that do not reach the core, a frame that is
// not whole bytes) makes the write return false after "Can't generate HPS
// IOCSR file."; broken device-database data stays an internal error.
//
// Callers: the conversion (HPS IOCSR output of the first element), the HPS
// hand-off writer and outside tools.
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_hps_iocsr_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "pgmio_owned_push.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_internal_error_source[] = "pgm/pgmio/pgmio_chain_element_hps_iocsr";

#define HPS_REQUIRE(condition, text)                                                                    \
    do {                                                                                                \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", k_internal_error_source, __LINE__); \
    } while (0)

namespace {

constexpr uint32_t OPTION_BLOCK_TYPE = 33;
constexpr uint32_t OPTION_FILE_BITS = 51;
constexpr uint32_t OPTION_PERIPH_FLAG = 128;

// The refusal of content that cannot make an output.
bool generation_failed() {
    pgmio_post(pgmio_msg_e_hps_hiof_gen_error());
    return false;
}

// Up to 8 bits of `src` from bit `bit` (bit b is bit b % 8 of byte b / 8).
inline uint32_t take_bits(const unsigned char* src, uint64_t bit, unsigned n) {
    const uint64_t byte = bit / 8;
    const unsigned shift = static_cast<unsigned>(bit % 8);
    uint32_t v = src[byte] >> shift;
    if (shift + n > 8) v |= uint32_t{src[byte + 1]} << (8 - shift);
    return v & ((1u << n) - 1);
}

// ORs up to 8 bits into zero-initialised `dst` from bit `bit`.
inline void put_bits(unsigned char* dst, uint64_t bit, uint32_t v, unsigned n) {
    const uint64_t byte = bit / 8;
    const unsigned shift = static_cast<unsigned>(bit % 8);
    dst[byte] = static_cast<unsigned char>(dst[byte] | (v << shift));
    if (shift + n > 8) dst[byte + 1] = static_cast<unsigned char>(dst[byte + 1] | (v >> (8 - shift)));
}

// Copies n bits of src from bit src_bit into zero-initialised dst from bit
// dst_bit: whole bytes with memcpy when both positions are byte-aligned,
// byte-wide shift-merge otherwise.
void copy_bit_range(unsigned char* dst, uint64_t dst_bit, const unsigned char* src, uint64_t src_bit, uint64_t n) {
    if (dst_bit % 8 == 0 && src_bit % 8 == 0) {
        const uint64_t whole = n / 8;
        std::memcpy(dst + dst_bit / 8, src + src_bit / 8, whole);
        const unsigned rest = static_cast<unsigned>(n % 8);
        if (rest != 0) dst[dst_bit / 8 + whole] = static_cast<unsigned char>(src[src_bit / 8 + whole] & ((1u << rest) - 1));
        return;
    }
    uint64_t done = 0;
    while (done < n) {
        const unsigned step = n - done >= 8 ? 8u : static_cast<unsigned>(n - done);
        put_bits(dst, dst_bit + done, take_bits(src, src_bit + done, step), step);
        done += step;
    }
}

// The conversion engine's option write through the chain-element seam.
bool modify_option(const ZOD_AVOICE* device, const std::string& name, uint32_t option, uint32_t value,
                   uint32_t* n_bits, unsigned char* option_block) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    const auto& call = pgmio_chain_element_seam().f2p_modify_fbgen_option_frame;
    const NPCF_OB_DATA_TYPE key = static_cast<NPCF_OB_DATA_TYPE>(option);
    return call ? call(device, name, nullptr, key, bytes, 4, n_bits, option_block)
                : pgmio_seam_production_f2p_modify_fbgen_option_frame(device, name, nullptr, key, bytes, 4, n_bits,
                                                                      option_block);
}

using RECORD_LIST = std::unique_ptr<std::vector<HPS_IOCSR_INFO*>, void (*)(std::vector<HPS_IOCSR_INFO*>*)>;

}  // namespace

bool PGM_CHAIN_ELEMENT::write_hps_iocsr_file() {
    if (m_hps_iocsr_file.fullpath().empty()) return false;
    bool hps_first = false;
    if (!support_hps_iocsr(true, &hps_first, false)) return false;

    const std::string full_path = m_hps_iocsr_file.fullpath();
    if (hps_first) {
        static const std::string suffix = ".periph.rbf";
        const std::string lower = stl_tolower_copy(full_path);
        if (lower.size() < suffix.size() || lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) != 0)
            return false;
    } else if (fio_get_extension_type(m_hps_iocsr_file.extension()) != FIO_EXT_HIOF) {
        return false;
    }
    HPS_REQUIRE(m_device != nullptr, "m_device != NULL");
    if (m_bv_list[0] == nullptr) return false;

    if (hps_first) {
        // ---- peripheral bitstream
        HPS_REQUIRE(m_device->get_fbgen_flow(), "m_device->get_fbgen_flow()");
        const ZODAVO_DEVICE_INFO* info = m_device->get_info();
        HPS_REQUIRE(info != nullptr, "m_device->get_info() != NULL");
        const uint32_t core_start = static_cast<uint32_t>(info->fbgen_hps_core_start_block);

        const std::deque<PGMIO_BIT_VECTOR*>& frames = *m_bv_list[0];
        uint64_t total_bits = 0;
        uint64_t option_bit_index = 0;
        bool option_met = false;
        std::size_t n_frames = 0;
        bool reached_core = false;
        for (const PGMIO_BIT_VECTOR* frame : frames) {
            if (frame == nullptr) return generation_failed();
            const uint32_t type = frame->get_fbgen_block_type();
            if (type == OPTION_BLOCK_TYPE) {
                option_met = true;
            } else if (!option_met) {
                option_bit_index += frame->get_bit_size();
            }
            if (type == core_start) {
                reached_core = true;
                break;
            }
            total_bits += frame->get_bit_size();
            if (total_bits % 8 != 0) return generation_failed();
            ++n_frames;
        }
        if (!reached_core || total_bits == 0 || option_bit_index == 0 || !option_met) return generation_failed();

        int padding = cfg_get_int_value("CVP_POST_IOCSR_IOCSR_PADDING_CBWS",
                                        static_cast<int>(info->hps_post_iocsr_padding_cbws));
        if (padding < 0) padding = static_cast<int>(info->hps_post_iocsr_padding_cbws);
        const uint64_t copied = total_bits / 8;
        const uint64_t file_bytes = copied + 4 * static_cast<uint64_t>(padding);
        // The file length in bits is a 32-bit option value.
        if (file_bytes > 0xFFFFFFFFu / 8) return generation_failed();
        // The option block sits inside the copied frames.
        if (option_bit_index / 8 >= copied) return generation_failed();
        std::vector<unsigned char> data(static_cast<std::size_t>(file_bytes), 0xFF);
        std::size_t at = 0;
        for (std::size_t i = 0; i < n_frames; ++i) {
            const PGMIO_BIT_VECTOR* frame = frames[i];
            const std::size_t n = frame->get_bit_size() / 8;
            if (n > 0) std::memcpy(data.data() + at, frame->get_base_address(), n);
            at += n;
        }
        const uint32_t n_bits_file = static_cast<uint32_t>(file_bytes * 8);
        unsigned char* option_block = data.data() + option_bit_index / 8;
        const std::string name = get_user_display_name();
        uint32_t option_n_bits = 0;
        if (!modify_option(m_device, name, OPTION_FILE_BITS, n_bits_file, &option_n_bits, option_block)) return false;
        HPS_REQUIRE(option_n_bits == 32, "option_n_bits == 32");
        option_n_bits = 0;
        if (!modify_option(m_device, name, OPTION_PERIPH_FLAG, 1, &option_n_bits, option_block)) return false;
        HPS_REQUIRE(option_n_bits == 1, "option_n_bits == 1");

        const bool ok = FIO_TEMP_OUTPUT::write_whole(full_path, data.data(), data.size());
        if (!ok) pgmio_post_file_io_error(full_path);
        return ok;
    }

    // ---- HPS IOCSR file
    if (m_bitfield == nullptr) return generation_failed();
    const uint32_t iocsr_bits = m_bitfield->get_cff_bit_size();
    const unsigned char* cff = m_bitfield->get_cff_base_address();
    if (iocsr_bits == 0 || cff == nullptr) return generation_failed();

    PGM_PCF_CONTAINER* container = m_device->get_pcf_info();
    HPS_REQUIRE(container != nullptr, "m_device->get_pcf_info() != NULL");
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = container->get_pcf_file_info(stl_tolower_copy(m_device->get_pcf()));
    HPS_REQUIRE(records != nullptr && !records->empty() && records->front() != nullptr, "pcf_file_info != NULL");
    const PGMIO_PCF_FILE_INFO* record = records->front();
    const uint16_t count = record->get_soc_iocsr_segment_count();
    const PGMIO_SOC_IOCSR_LIST* ranges = record->get_soc_iocsr_start_index();
    HPS_REQUIRE(count > 0 && ranges != nullptr, "hps_iocsr_count > 0 && hps_info != NULL");
    HPS_REQUIRE(count == ranges->size(), "hps_iocsr_count == WORD(hps_info->size())");
    const PGMIO_F2P_CONSTANTS* f2p = record->get_f2p_constants();
    HPS_REQUIRE(f2p != nullptr, "f2p_constants != NULL");
    HPS_REQUIRE(f2p->get_cb_data_width() % 8 == 0, "(f2p_constants->get_cb_data_width() % 8) == 0");
    const uint32_t alignment = f2p->get_cb_data_width() / 8;
    HPS_REQUIRE(alignment > 0 && alignment < 16, "alignment > 0 && alignment < 16");
    for (const PGMIO_SOC_IOCSR_INFO* range : *ranges) HPS_REQUIRE(range != nullptr, "hps_info->at(i) != NULL");

    const bool trace = cfg_is_on("PGMIO_PRINT_HPS_IOCSR_INFO", false);
    RECORD_LIST list(new std::vector<HPS_IOCSR_INFO*>(), pgmio_delete_hps_iocsr_list);
    std::size_t r = 0;
    while (r < count) {
        std::unique_ptr<HPS_IOCSR_INFO> info(new HPS_IOCSR_INFO());
        info->index = static_cast<uint32_t>(r);
        info->block = 1;
        info->start_index = (*ranges)[r]->m_start_index;
        // The ranges of the segment: r, and each next one while continued.
        std::size_t last = r;
        while ((*ranges)[last]->m_continuity) {
            HPS_REQUIRE(last + 1 < count, "a continued range has a next range");
            ++last;
            ++info->block;
        }
        uint64_t size_bits = 0;
        for (std::size_t k = r; k <= last; ++k) {
            const PGMIO_SOC_IOCSR_INFO* range = (*ranges)[k];
            HPS_REQUIRE(range->m_end_index > range->m_start_index,
                        "hps_info->at(i)->m_end_index > hps_info->at(i)->m_start_index");
            if (range->m_end_index >= iocsr_bits) return generation_failed();
            size_bits += uint64_t{range->m_end_index} - range->m_start_index + 1;
        }
        HPS_REQUIRE(size_bits > 0 && size_bits <= 0xFFFFFFFFu, "info->size > 0");
        info->size_bits = static_cast<uint32_t>(size_bits);
        if (trace) {
            std::cout << "Debug HPS IOCSR - Segment " << r << " : size is "
                      << (uint64_t{(*ranges)[r]->m_end_index} - (*ranges)[r]->m_start_index + 1) << ", ";
            uint64_t running = uint64_t{(*ranges)[r]->m_end_index} - (*ranges)[r]->m_start_index + 1;
            for (std::size_t k = r + 1; k <= last; ++k) {
                running += uint64_t{(*ranges)[k]->m_end_index} - (*ranges)[k]->m_start_index + 1;
                std::cout << "appending size " << running << ", ";
            }
        }
        const uint64_t total_bytes = (size_bits + 7) / 8;
        info->data = new unsigned char[total_bytes]();
        uint64_t at = 0;
        for (std::size_t k = r; k <= last; ++k) {
            const PGMIO_SOC_IOCSR_INFO* range = (*ranges)[k];
            const uint64_t n = uint64_t{range->m_end_index} - range->m_start_index + 1;
            copy_bit_range(info->data, at, cff, range->m_start_index, n);
            at += n;
            if (trace)
                std::cout << (k == r ? "indexing (" : "index-appending (") << range->m_start_index << " - "
                          << range->m_end_index << "), ";
        }
        if (trace) std::cout << "block size " << info->block << "\n";
        const uint64_t padded = (total_bytes + alignment - 1) / alignment * alignment;
        HPS_REQUIRE(padded <= 0xFFFFFFFFu - 26, "total_byte > 0");
        info->size_bytes = static_cast<uint32_t>(padded);
        pgmio_push_back_owned(*list, std::move(info));
        r = last + 1;
    }
    HPS_REQUIRE(r == count, "i == hps_iocsr_count");
    HPS_REQUIRE(!list->empty() && list->size() < 256, "info_list->size() > 0 && info_list->size() < 256");
    const uint32_t header = alignment | (6u << 4) | (static_cast<uint32_t>(list->size()) << 12);
    PGMIO_HPS_IOCSR_WRITER writer;
    return writer.pgmio_write_hiof_file(m_hps_iocsr_file, m_device->get_name(), list.get(), header);
}

bool PGM_CHAIN_ELEMENT::read_hps_iocsr_file(FIO_PATH path, std::vector<HPS_IOCSR_INFO*>** list, std::string* text,
                                            uint32_t* value) {
    if (FIO_FILE_SYSTEM::exists(path) && fio_get_extension_type(path.extension()) == FIO_EXT_HIOF) {
        PGMIO_HPS_IOCSR_WRITER writer;
        return writer.pgmio_read_hiof_file(path, list, text, value);
    }
    pgmio_post_file_io_error(path.fullpath());
    return false;
}

#undef HPS_REQUIRE
