// Side data of the frame builder: the three text files of a
// configuration-block emulator for one chain element's finished frame list
// (PGMIO_F2P::generate_cb_emulator_files, called by the per-element bitstream
// step when "debug_pgm_f2p_output_cb_files" is on), and the LUT-RAM mode mask
// of a device for partial reconfiguration
// (PGMIO_F2P::generate_mlab_mode_mask_for_pr, called by the
// partial-reconfiguration builder).
//
// The emulator files go to the working folder, each through a temporary file
// that is committed only when all three are written, so a failure leaves none
// of them half-written; a file that cannot be made is reported with 210006.
// The data file, about 2.5 times the bitstream, is formatted into one buffer
// per block and written in whole blocks.
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_msg.h"
#include "pgmio_output_name.h"
#include "pgmio_pcf_info_export.h"
#include "streamkit/streamkit.h"

namespace {

// One emulator file: its final path and the stream on its temporary file.
struct EMULATOR_FILE {
    std::string path;
    std::unique_ptr<FIO_TEMP_OUTPUT> temp;
    HTL_ZOFSTREAM stream;

    // Makes the temporary file; false when the name or the file cannot be made.
    bool open(const std::string& folder, const std::string& name) {
        if (!pgmio_output_name_in_folder(folder, name, &path)) {
            path = folder + name;
            return false;
        }
        temp = std::make_unique<FIO_TEMP_OUTPUT>(path);
        if (temp->fd() < 0) return false;
        stream.open(temp->fd(), false);
        return stream.is_open();
    }

    bool finish() {
        stream.close();
        return !stream.fail();
    }
};

// Location-file type names by vector type.
const char* type_name(uint32_t type) {
    static const char* const names[] = {"OPTION", "CBI OPTION", "IOCSR",   "CORE",
                                        "D4",     "POSTAMBLE",  "PADDING", "GENERAL BV"};
    return type < sizeof names / sizeof names[0] ? names[type] : "UNKNOWN";
}

bool is_core_type(uint32_t type) { return type == PGMIO_CORE_FRAME || type == PGMIO_CORE_D4_FRAME; }

void write_summary(std::ostream& os, const std::deque<PGMIO_BIT_VECTOR*>& list) {
    uint64_t sums[PGMIO_GENERAL_BV_FRAME + 1] = {};
    for (const PGMIO_BIT_VECTOR* vector : list)
        if (vector->get_type() <= PGMIO_GENERAL_BV_FRAME) sums[vector->get_type()] += vector->get_bit_size();
    // The sums are reported as signed 32-bit numbers.
    auto line = [&os](const char* text, uint64_t sum) {
        os << text << static_cast<int32_t>(static_cast<uint32_t>(sum)) << '\n';
    };
    line("Option Bits Size: ", sums[PGMIO_OPTION_FRAME]);
    line("CBI Option  Size: ", sums[PGMIO_CBI_OPTION_FRAME]);
    line("CFF Bits Size: ", sums[PGMIO_CFF_FRAME]);
    line("Core Bits Size: ", sums[PGMIO_CORE_FRAME] + sums[PGMIO_CORE_D4_FRAME]);
    line("Non-D4 Bits Size: ", sums[PGMIO_CORE_FRAME]);
    line("D4 Bits Size: ", sums[PGMIO_CORE_D4_FRAME]);
    line("Postamble Bits Size: ", sums[PGMIO_POSTAMBLE]);
    line("Padding Bits Size: ", sums[PGMIO_PADDING_FRAME]);
    line("General Bits Size: ", sums[PGMIO_GENERAL_BV_FRAME]);
}

void write_locations(std::ostream& os, const std::deque<PGMIO_BIT_VECTOR*>& list) {
    os << "ABS FRAME NUMBER:SECTION FRAME NUMBER:BEGIN BIT NUMBER:END BIT NUMBER:FRAME BITS:FRAME TYPE\n";
    uint32_t previous = PGMIO_GENERAL_BV_FRAME;
    uint64_t section = 0;
    uint64_t begin = 0;
    uint64_t absolute = 0;
    for (const PGMIO_BIT_VECTOR* vector : list) {
        const uint32_t type = vector->get_type();
        // A change between core and D4 frames keeps counting.
        if (type != previous && !(is_core_type(type) && is_core_type(previous))) section = 0;
        previous = type;
        const uint64_t words = (vector->get_bit_size() + 7) / 8 / 2;
        const auto end = static_cast<uint32_t>(begin + words - 1);
        os << absolute << ':' << section << ':' << begin << ':' << end << ':' << vector->get_bit_size() << ':'
           << type_name(type) << '\n';
        ++absolute;
        ++section;
        begin += words;
    }
}

// The data as little-endian 16-bit words, four upper-case digits a line, over
// the bytes of all vectors as one stream (an odd last byte is dropped).
void write_words(std::ostream& os, const std::deque<PGMIO_BIT_VECTOR*>& list) {
    static const char digits[] = "0123456789ABCDEF";
    constexpr size_t LINES_PER_BLOCK = 16384;
    std::vector<char> block(LINES_PER_BLOCK * 5);
    size_t used = 0;
    int pending = -1;  // the first byte of a word whose second byte is in the next vector
    for (const PGMIO_BIT_VECTOR* vector : list) {
        const unsigned char* data = vector->get_base_address();
        const uint64_t n = (vector->get_bit_size() + 7) / 8;
        uint64_t i = 0;
        while (i < n) {
            unsigned char low;
            if (pending >= 0) {
                low = static_cast<unsigned char>(pending);
                pending = -1;
            } else if (i + 1 < n) {
                low = data[i++];
            } else {
                pending = data[i++];
                break;
            }
            const unsigned char high = data[i++];
            char* p = block.data() + used;
            p[0] = digits[high >> 4];
            p[1] = digits[high & 15];
            p[2] = digits[low >> 4];
            p[3] = digits[low & 15];
            p[4] = '\n';
            used += 5;
            if (used == block.size()) {
                os.write(block.data(), static_cast<std::streamsize>(used));
                used = 0;
                if (!os) return;
            }
        }
    }
    if (used != 0) os.write(block.data(), static_cast<std::streamsize>(used));
}

}  // namespace

bool PGMIO_F2P::generate_cb_emulator_files(PGM_CHAIN_ELEMENT* element) {
    F2P_REQUIRE(element != nullptr, "element != NULL");
    const ZOD_AVOICE* device = element->get_device();
    F2P_REQUIRE(device != nullptr, "device != NULL");
    static const std::deque<PGMIO_BIT_VECTOR*> none;
    const std::deque<PGMIO_BIT_VECTOR*>* list_ptr = element->get_bv_list(0);
    const std::deque<PGMIO_BIT_VECTOR*>& list = list_ptr != nullptr ? *list_ptr : none;

    std::string folder = FIO_FILE_SYSTEM::get_current_directory();
    if (folder.empty() || folder.back() != '/') folder += '/';
    const std::string suffix = std::to_string(int64_t{element->get_position()} + 1) + "_" + element->get_path().base() +
                               "_" + device->get_name() + ".dat";
    EMULATOR_FILE output, summary, location;
    EMULATOR_FILE* const files[] = {&output, &summary, &location};
    const char* const prefixes[] = {"cb_output_", "cb_summary_", "cb_location_"};
    for (int k = 0; k < 3; ++k) {
        if (!files[k]->open(folder, prefixes[k] + suffix)) {
            pgmio_post_file_io_error(files[k]->path);
            return false;  // the temporary files made so far are removed
        }
    }
    pgmio_post(pgmio_msg_i_cb_emulator_file_name(FIO_PATH(output.path).fullpath(), FIO_PATH(summary.path).fullpath()));

    write_summary(summary.stream, list);
    write_locations(location.stream, list);
    write_words(output.stream, list);
    for (EMULATOR_FILE* file : files) {
        if (!file->finish()) {
            pgmio_post_file_io_error(file->path);
            return false;
        }
    }
    for (EMULATOR_FILE* file : files) {
        if (!file->temp->commit()) {
            pgmio_post_file_io_error(file->path);
            return false;
        }
    }
    return true;
}

void PGMIO_F2P::generate_mlab_mode_mask_for_pr(std::vector<unsigned char>* mask) const {
    F2P_REQUIRE(mask != nullptr, "mask_array != NULL");
    const PGMIO_PCF_FILE_INFO* info = pgmio_f2p_pcf_file_info(m_device, "m_device->get_pcf_info() != NULL");
    const PGMIO_ERAM_LOCATIONS* locations = info->get_eram_locations();
    F2P_REQUIRE(locations != nullptr, "eram_locations != NULL");
    F2P_REQUIRE(m_frame_bits > 0, "m_frame_bits > 0");

    // Indices are 64-bit and bits at or past the mask's end are not written:
    // a location whose rows or column lie outside the image sets nothing there.
    const uint64_t n_mask_bits = uint64_t(mask->size()) * 8;
    const uint64_t n_columns = n_mask_bits / m_frame_bits;
    for (uint32_t i = 0; i < info->get_n_eram_locations(); ++i) {
        const PGMIO_ERAM_LOCATIONS& location = locations[i];
        if (location.m_mem_type != PGMIO_PCF_LUTRAM) continue;
        const uint64_t column = uint64_t{location.m_start_column} + m_edcrc_constants[1];
        F2P_REQUIRE(column > 0, "rscnt26_bit_col > 0");
        F2P_REQUIRE(location.m_n_row > 0, "m_n_row > 0");
        const uint32_t start = location.m_start_row;
        const uint32_t rows = m_frame_bits > start ? (m_frame_bits - start) / location.m_n_row : 0;
        for (uint32_t k = 0; k < rows; ++k) {
            const uint64_t row = uint64_t{start} + uint64_t{k} * location.m_n_row + m_edcrc_constants[0];
            const uint64_t bit = row * n_columns + column;
            if (bit >= n_mask_bits) break;  // later rows lie further on
            (*mask)[bit / 8] = static_cast<unsigned char>((*mask)[bit / 8] | (1u << (bit % 8)));
        }
    }
}
