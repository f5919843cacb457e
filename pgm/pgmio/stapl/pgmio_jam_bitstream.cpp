// PGMIO_JAM's configuration data: the SRAM bitstreams of the chain (with the
// MARROWICK SRAM block pairs, the stripe arrays and the CvP core file), and
// the per-column data of the LCV configuration devices and the GALLOCH
// configuration flash.
// Callers: create_vectors and the column loops (pgmio_jam_vectors.cpp).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_family_counts.h"
#include "pgmio_format.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_internal.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_rbf_file_writer.h"
#include "prefstore/prefstore.h"

namespace {

// The data-register length kind of the LCV and GALLOCH column data.
constexpr unsigned int k_mcsc_kind = 6;
// GALLOCH pages: 2048 halfwords held in 1024 data words.
constexpr unsigned int k_galloch_halfwords = 2048;
constexpr unsigned int k_galloch_words = k_galloch_halfwords / 2;

// Lead-in ahead of a device's bitstream: 32 one bits for the TRENN10K
// devices, 176 for every other SRAM device.
unsigned int lead_in_bits(const std::string& jtag_name) {
    return PGM_NAME_INFO::IS_ANY_TRENN10K(jtag_name) ? 32u : 176u;
}

// Bit `bit` of a little-endian bit buffer.
inline void put_bit(char* bytes, uint64_t bit, bool one) {
    auto& b = reinterpret_cast<unsigned char*>(bytes)[bit / 8];
    const auto m = static_cast<unsigned char>(1u << (bit % 8));
    b = one ? static_cast<unsigned char>(b | m) : static_cast<unsigned char>(b & ~m);
}

// Frees the core parts of a CvP bitstream.
void release_core(std::deque<PGMIO_BIT_VECTOR*>& core) {
    for (PGMIO_BIT_VECTOR* part : core) delete part;
    core.clear();
}

}  // namespace

// The A174 pair of a MARROWICK SRAM image: its second record's last block
// of type 8 (64 or 128 bits at a word address). Shipped records that give
// another size, or an address that is not a word address, are refused for
// the device instead of stopping the process.
static bool marrowick_sram_pair(PGMIO_JAM& writer, PGM_CHAIN_ELEMENT* element, uint32_t* size,
                                uint32_t* word_address) {
    const ZOD_AVOICE* device = PGMIO_JAM::jam_device_of(element);
    if (device->get_pcf_info() == nullptr) JAM_INTERNAL_ERROR("device->get_pcf_info() != NULL");
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree =
        device->get_pcf_info()->get_pcf_file_info(stl_tolower_copy(device->get_pcf()));
    if (tree == nullptr || tree->size() < 2 || (*tree)[1] == nullptr) JAM_INTERNAL_ERROR("pcf != NULL");
    uint32_t bits = 0, address = 0xFFFFFFFFu;
    if (const PGMIO_INTERNAL_FLASH_CONSTANTS* flash = (*tree)[1]->get_internal_flash_constants())
        flash->get_block_info(8, bits, address);
    if ((bits != 64 && bits != 128) || (address & 3u) != 0) return writer.refuse_device(device->get_name());
    *size = bits;
    *word_address = address / 4;
    return true;
}

bool PGMIO_JAM::apl_create_configuration_bitstream() {
    if (out_stream == nullptr) JAM_INTERNAL_ERROR("out_stream != NULL");
    const unsigned int n = n_files;

    // A174: one (block size, word address) pair per chain element.
    std::string pairs = "INTEGER A174[" + std::to_string(uint64_t{2} * n) + "] = ";
    for (unsigned int k = 0; k < n; ++k) {
        PGM_CHAIN_ELEMENT* element = jam_chain_element(k);
        uint32_t size = 0, word_address = 0;
        if (element->is_sram_marrowick(nullptr) && !marrowick_sram_pair(*this, element, &size, &word_address))
            return false;
        if (k != 0) pairs += ", ";
        pairs += std::to_string(size) + ", " + std::to_string(word_address);
    }
    *out_stream << pairs << ";\n";

    // The chain's total in bits, in reverse chain order as the bitstreams
    // are shifted: lead-in, bitstream and trailer of each configured device.
    const uint64_t trailer = m_trailer_size;
    uint64_t total = 0;
    for (unsigned int d = 0; d < n; ++d) {
        const unsigned int k = n - 1 - d;
        const uint64_t s = jam_sram_bitstream_size(jam_chain_element(k));
        if (s > 1) total += trailer + lead_in_bits(jam_jtag_device_name(k)) + s;
    }

    apl_create_stripe_bitstream();

    // Whatever the outcome, the buffer and the replacement bytes go.
    struct RELEASE {
        PGMIO_JAM& writer;
        unsigned char* replacement = nullptr;
        bool keep_buffer = false;
        ~RELEASE() {
            std::free(replacement);
            if (!keep_buffer) writer.apl_release_buffer();
        }
    } release{*this};

    if (!apl_fresh_buffer((total + 7) / 8)) return false;
    operation = 4;

    // The replacement file is read once, when the first device with a
    // bitstream asks for it.
    unsigned long replacement_bytes = 0;
    bool replacement_read = false;

    for (unsigned int d = 0; d < n; ++d) {
        const unsigned int k = n - 1 - d;
        PGM_CHAIN_ELEMENT* element = jam_chain_element(k);
        const uint64_t s = jam_sram_bitstream_size(element);
        // A device the engine has no frame builder for (the MARROWICK SRAM
        // images: their readers leave no bitstream) is refused as the
        // engine's output roads refuse it, rather than stopping inside the
        // builder or leaving the device out unsaid.
        const ZOD_AVOICE* device = jam_device_of(element);
        const bool has_builder =
            device->get_fbgen_flow() || pgmio_f2p_family_counts(device->get_user_family_type()) != nullptr;
        if (s <= 1 && !(element->is_sram_marrowick(nullptr) && !has_builder)) continue;
        const unsigned int lead = lead_in_bits(jam_jtag_device_name(k));
        if (s > 1 && !replacement_read) {
            replacement_read = true;
            if (!use_ini_bitstream(&release.replacement, &replacement_bytes)) return false;
        }

        if (release.replacement != nullptr && s > 1) {
            const uint64_t bits = uint64_t{replacement_bytes} * 8;
            if (bits > s) {
                const std::string path = cfg_get_value("pgm_jam_svf_use_rbf_file");
                jam_post(pgmio_msg_e_invalid_input_file(
                    "raw binary", path,
                    "It holds " + std::to_string(bits) + " bits, more than the " + std::to_string(s) +
                        "-bit bitstream of " + jam_jtag_device_name(k) + "."));
                return false;
            }
            if (!apl_append_configuration(release.replacement, bits, lead, m_trailer_size)) return false;
            continue;
        }

        if (!has_builder) {
            jam_post(pgmio_msg_e_unsupported_device(device->get_name()));
            return false;
        }
        const bool cvp = element->get_cvp_pcie_enabled_flag();
        std::deque<PGMIO_BIT_VECTOR*> core;
        bool status = true;
        const uint64_t errors_before = msg_error_count();
        std::unique_ptr<PGMIO_BIT_VECTOR> bitstream(PGMIO_F2P::create_concatenated_bitstream(
            element, &status, true, true, 0, element->get_bitstream_mode(), cvp, cvp ? &core : nullptr));
        if (bitstream == nullptr || !status) {
            // The engine reports its refusals; a silent one is named here.
            release_core(core);
            if (msg_error_count() == errors_before)
                jam_post(pgmio_msg_e_unsupported_device(device->get_name()));
            return false;
        }
        if (bitstream->get_bit_size() > s) {
            release_core(core);
            JAM_INTERNAL_ERROR("bit_vector->get_bit_size() <= n_core_bits");
        }
        const bool appended =
            apl_append_configuration(bitstream->get_base_address(), bitstream->get_bit_size(), lead, m_trailer_size);
        bitstream.reset();
        if (!appended) {
            release_core(core);
            return false;
        }
        if (cvp && !core.empty()) {
            std::unique_ptr<PGMIO_BIT_VECTOR> stitched(PGMIO_BIT_VECTOR::reverse_byte_stitch(core, false));
            release_core(core);
            if (stitched == nullptr) JAM_INTERNAL_ERROR("core_bit_vector");
            // The core file sits beside the output and is named after it
            // (and after the element's place among the chain's CvP
            // elements when there are several); the writer posts its own
            // message when it cannot be written. Its commit goes to the
            // driver's batch, which gives it its name only together with
            // the output.
            if (!pgmio_write_rbf_file(FIO_PATH(core_rbf_path(element)), stitched.get(), false, 0, 0)) return false;
        }
        release_core(core);
    }

    if (!isc_file) {
        apl_write_buffer();
    } else {
        release.keep_buffer = true;
    }
    return true;
}

std::string PGMIO_JAM::core_rbf_path(const PGM_CHAIN_ELEMENT* element) const {
    const FIO_PATH output = m_output_path.empty() ? FIO_PATH(tmp_fname) : m_output_path;
    return pgmio_jam_core_rbf_path(output, m_device_chain, element);
}

std::string pgmio_jam_core_rbf_path(const FIO_PATH& output, const std::vector<PGM_CHAIN_ELEMENT*>* chain,
                                    const PGM_CHAIN_ELEMENT* element) {
    // The element's place among the chain's CvP elements (1 for the first),
    // and how many there are.
    size_t place = 0;
    size_t count = 0;
    if (chain != nullptr) {
        for (const PGM_CHAIN_ELEMENT* e : *chain) {
            if (e == nullptr || !e->get_cvp_pcie_enabled_flag()) continue;
            ++count;
            if (e == element) place = count;
        }
    }
    const std::string stem = output.full_directory() + output.base();
    if (count < 2 || place == 0) return stem + ".core" + ".rbf";
    return stem + "_" + std::to_string(place) + ".core" + ".rbf";
}

bool PGMIO_JAM::apl_append_configuration(const unsigned char* bitstream, uint64_t n_bits, unsigned int lead_bits,
                                         unsigned int trailer_bits) {
    if (!apl_reserve_bits(uint64_t{lead_bits} + n_bits + trailer_bits)) return false;
    return apl_append_fill(true, lead_bits) && apl_append_bits(bitstream, 0, n_bits) &&
           apl_append_fill(true, trailer_bits);
}

bool PGMIO_JAM::apl_create_stripe_bitstream() {
    if (out_stream == nullptr) JAM_INTERNAL_ERROR("out_stream != NULL");
    operation = 5;
    apl_release_buffer();
    svf_apl_buffer_index = 0;

    std::string zeros;
    for (unsigned int d = 0; d < n_files; ++d) zeros += d == 0 ? " 0" : ", 0";
    std::ostream& out = *out_stream;
    out << "INTEGER A92[" << n_files << "] =" << zeros << ";\n";
    out << "INTEGER A94[" << n_files << "] =" << zeros << ";\n";
    out << "BOOLEAN A95[1] = $0;\n";
    if (!isc_file) out << "BOOLEAN A93[1] = $0;\n";
    return true;
}

bool PGMIO_JAM::use_ini_bitstream(unsigned char** data, unsigned long* n_bytes) {
    if (data == nullptr) JAM_INTERNAL_ERROR("bv != NULL");
    if (n_bytes == nullptr) JAM_INTERNAL_ERROR("bv_n_bytes != NULL");
    *data = nullptr;
    *n_bytes = 0;

    const std::string path = cfg_get_value("pgm_jam_svf_use_rbf_file");
    if (path.empty()) return true;

    // Only a regular file is read (a folder opens as a stream of unknown
    // size).
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(path, error);
    std::ifstream file;
    if (regular) file.open(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = regular && file ? static_cast<std::streamoff>(file.tellg()) : -1;
    if (size < 0) {
        pgmio_trace(2, "JAM/SVF: %s does not exist", path);
        pgmio_post_file_io_error(path);
        return false;
    }
    // A file larger than every bitstream of the chain could replace none:
    // refused before it is read.
    uint64_t largest = 0;
    for (unsigned int k = 0; k < n_files; ++k)
        largest = std::max<uint64_t>(largest, jam_chain_element(k)->get_bitstream_size(true, 0));
    if (static_cast<uint64_t>(size) > largest / 8) {
        jam_post(pgmio_msg_e_invalid_input_file(
            "raw binary", path,
            "It holds " + std::to_string(uint64_t(size) * 8) + " bits, more than the " + std::to_string(largest) +
                "-bit bitstream of every device of the chain."));
        return false;
    }
    if (size == 0) {
        // Nothing to hand out: the devices keep their own bitstreams.
        pgmio_trace(2, "JAM/SVF: %s file is mismatched, status %d", path, 0);
        return true;
    }
    // One allocation and one read of the whole file.
    auto* bytes = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
    if (bytes == nullptr) {
        data_alloc_failed = true;
        return false;
    }
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes), size);
    if (!file || file.gcount() != size) {
        std::free(bytes);
        // A file whose size changed under the read is not used.
        pgmio_trace(2, "JAM/SVF: %s file is mismatched, status %d", path, 0);
        return true;
    }
    trace_replacement_file(path, static_cast<int>(size), true);
    *data = bytes;
    *n_bytes = static_cast<unsigned long>(size);
    return true;
}

void PGMIO_JAM::generate_lcv_data(uint32_t** data, const unsigned int* n_words) {
    const unsigned int n = n_files;
    // Every word a device's passes read lies in its column: sixteen passes
    // of L bits read words 0 to L - 1.
    for (unsigned int d = 0; d < n; ++d) {
        const unsigned int length = pgmio_pcf_data_get_device_parameter(d, static_cast<int>(column_address), k_mcsc_kind);
        check_dr_capacity(d, length, "lcv data register");
        if (length <= 1) continue;
        if (data == nullptr || data[d] == nullptr || n_words == nullptr || n_words[d] < length)
            JAM_INTERNAL_ERROR("lcv column word count");
    }
    for (unsigned int pass = 0; pass < 16; ++pass) {
        for (unsigned int d = 0; d < n; ++d) {
            const unsigned int length = pgmio_pcf_data_get_device_parameter(d, static_cast<int>(column_address), k_mcsc_kind);
            m_dr_length[d] = length;
            if (length <= 1) {
                for (unsigned int b = 0; b < (length + 7) / 8; ++b) m_dr_data[d][b] = m_fill_zero[b];
                continue;
            }
            const uint32_t* words = data[d];
            for (unsigned int k = 0; k < length; ++k) {
                const uint64_t s = k + uint64_t{pass} * length;
                put_bit(m_dr_data[d], k, ((words[s / 16] >> (s % 16)) & 1u) != 0);
            }
        }
        load_dr(m_dr_length, m_dr_data);
    }
}

void PGMIO_JAM::generate_galloch_data(uint32_t** data) {
    const unsigned int n = n_files;
    const unsigned int page = column_address;
    const bool verify = operation == SVF_VERIFY;
    std::vector<unsigned int> lengths(n);
    for (unsigned int d = 0; d < n; ++d) {
        lengths[d] = pgmio_pcf_data_get_device_parameter(d, static_cast<int>(page), k_mcsc_kind);
        // Verify data puts two bits ahead of each device's read.
        check_dr_capacity(d, uint64_t{lengths[d]} + (verify && lengths[d] > 1 ? 2 : 0), "galloch data register");
        if (lengths[d] <= 1) continue;
        if (data == nullptr || data[d] == nullptr || m_column_n_words == nullptr ||
            m_column_n_words[d] < k_galloch_words)
            JAM_INTERNAL_ERROR("galloch column word count");
    }

    // A page whose examined bits are all ones holds no data, unless it is
    // the first page of a local update.
    const bool first_update_page =
        (local_upd_file || upd_page_data_only) && page1_addr == static_cast<uint32_t>(page * 32768u) / 8;
    bool has_data = false;
    for (unsigned int w = 0; w < k_galloch_halfwords && !has_data; ++w) {
        for (unsigned int d = 0; d < n && !has_data; ++d) {
            const unsigned int length = lengths[d];
            if (length <= 1) continue;
            if (first_update_page) {
                has_data = true;
                break;
            }
            const uint32_t word = data[d][w / 2];
            for (unsigned int k = 0; k < length; ++k) {
                if (((word >> ((k + 16 * (w % 2)) % 32)) & 1u) == 0) {
                    has_data = true;
                    break;
                }
            }
        }
    }
    if (!has_data) return;

    // A page that does not follow the previous one opens a block: its
    // start value (page × 2048) and, after the page, its bit count.
    if (pgmio_pcf_data_has_page_device(static_cast<int>(galloch_previous_page)) != 0) {
        if (!apl_reserve_bits(64)) return;
        galloch_header_position = svf_apl_buffer_index;
        svf_apl_buffer_index += 64;
        set_bits(page * 2048u, galloch_header_position, 32);
        galloch_block_bits = 0;
    }

    uint64_t page_bits = 0;
    for (unsigned int w = 0; w < k_galloch_halfwords; ++w) {
        for (unsigned int d = 0; d < n; ++d) {
            unsigned int length = lengths[d];
            if (length <= 1) {
                m_dr_data[d][0] = m_fill_zero[0];
                m_dr_length[d] = length;
                page_bits += length;
                continue;
            }
            unsigned int start = 0;
            if (verify) {
                m_dr_data[d][0] = 2;
                length += 2;
                start = 2;
            }
            const uint32_t word = data[d][w / 2];
            for (unsigned int l = start; l < length; ++l)
                put_bit(m_dr_data[d], l, ((word >> ((l - start + 16 * (w % 2)) % 32)) & 1u) != 0);
            m_dr_length[d] = length;
            page_bits += length;
        }
        load_dr(m_dr_length, m_dr_data);
    }

    galloch_block_bits += page_bits;
    set_bits(static_cast<uint32_t>(galloch_block_bits), galloch_header_position + 32, 32);
    m_vector_counter += static_cast<unsigned int>(page_bits);
    set_bits(m_vector_counter, 0, 32);
    galloch_previous_page = page;
}
