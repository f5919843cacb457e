// The raw output phase of the programming-image writer
// (pgmio_write_raw_outputs, h/pgmio_page_writer.h): tabular text, raw binary,
// hexadecimal records, the raw programming data of an SRAM image, the
// fault-injection file (written by PGMIO_FIF_INTERFACE, pgm/pgmio/seu) and
// the DAT file, all from page 0's bitstream, each with its receipt line.
//
// Every writer reads page 0's frames in place, as a byte stream in pieces.
// The phase's own steps that can fail (the upgrade image, signing) end it
// before a file is written, and a temporary key-chain file is removed on
// every path. Called by the page writer after the programmer-object files.
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fif_interface_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_file_options.h"
#include "pgmio_format.h"
#include "pgmio_fw_image.h"
#include "pgmio_msg.h"
#include "pgmio_name_tables.h"
#include "pgmio_output_file.h"
#include "pgmio_output_seam.h"
#include "pgmio_output_writers.h"
#include "pgmio_page_signing.h"
#include "pgmio_page_writer.h"
#include "pgmio_pof_layout.h"
#include "pgmio_rbf_file_writer.h"
#include "pgmio_xml_enum_export.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"

#define RAW_REQUIRE(condition, text)                                                                 \
    do {                                                                                             \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_pof", __LINE__); \
    } while (0)

namespace {

using FRAMES = std::deque<PGMIO_BIT_VECTOR*>;

// The receipt line of one written file: the kind, the ratio where the kind
// carries one, " ; ", then the output path with the kind's extension text.
void add_receipt(std::vector<std::string>* receipt, std::string kind, bool with_ratio, uint32_t ratio,
                 const FIO_PATH& output, FIO_EXTENSION_TYPE type) {
    if (receipt == nullptr) return;
    if (with_ratio && ratio != 0) kind += pgmio_format(" , Compression Ratio = %u", ratio);
    static const std::string separator = " ; ";
    if (kind.size() < separator.size() || kind.compare(kind.size() - separator.size(), separator.size(), separator) != 0)
        kind += separator;
    receipt->push_back(kind + output.fullpath() + FIO_EXTENSION_TYPE_INFO::get_extension_string(type));
}

// The frame's name in the DAT file: the frame generator's kind and the
// library's kind, whichever the frame has.
std::string dat_frame_name(const PGMIO_BIT_VECTOR& frame) {
    const uint32_t generator = frame.get_fbgen_block_type();
    const uint32_t kind = static_cast<uint32_t>(frame.get_type());
    const bool has_generator = generator >= 1 && generator < NPCF_BLOCK_MAX;
    const bool has_kind = kind < PGMIO_MAX_BIT_VECTOR_TYPE;
    if (has_generator) {
        std::string name = std::string("FBGEN ") + PGMIO_NPCF_BLOCK_NAMES[generator];
        if (has_kind) name += std::string(" (") + PGMIO_BIT_VECTOR_TYPE_NAMES[kind] + ")";
        return name;
    }
    if (has_kind) return PGMIO_BIT_VECTOR_TYPE_NAMES[kind];
    return "UNKNOWN FRAME (both PGMIO and FBGEN)";
}

// The DAT file of page 0's frames at the output path with the DAT extension
// added; false (210006 posted) when it cannot be written whole.
bool write_dat_file(const FIO_PATH& output, const FRAMES& frames) {
    const std::string path = output.fullpath() + FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_DAT);
    int per_line = cfg_get_int_value("PGMIO_DAT_BYTE_COUNT_PER_LINE", 2);
    if (per_line != 1 && per_line != 2 && per_line != 4 && per_line != 8 && per_line != 16) per_line = 2;
    PGMIO_OUTPUT_FILE file(path);
    bool ok = file.is_open();
    std::string previous;
    int index = 0;
    // The list holds the stream from back to front.
    for (auto it = frames.rbegin(); ok && it != frames.rend(); ++it) {
        const PGMIO_BIT_VECTOR& frame = **it;
        const std::string name = dat_frame_name(frame);
        index = it != frames.rbegin() && name == previous ? index + 1 : 0;
        previous = name;
        const uint64_t n_bytes = frame.get_bit_size() / 8;
        ok = PROGSHARED::print_dat_file(file.stream(), frame.get_base_address(), n_bytes, per_line,
                                        pgmio_format("%s - Index %d - %d Bytes", name, index,
                                                     static_cast<int>(n_bytes)));
    }
    if (file.finish() && ok) return true;
    pgmio_post_file_io_error(path);
    return false;
}

// Step 5: page 0's stream as one vector (the caller owns it); null when the
// image could not be sliced (the failure is posted).
PGMIO_BIT_VECTOR* stitch_output_vector(const FRAMES& frames, PGMIO_CCF* setup, bool with_length) {
    if (setup->get_passive_prog_mode() != PGMIO_CONFIG_SCHEME(8))
        return PGMIO_BIT_VECTOR::reverse_byte_stitch(frames, with_length);
    setup->set_page(0);
    PGMIO_LOGICAL_ADDR_DATA* block = nullptr;
    if (!pgmio_slice_eprom_bits({frames}, block, setup, false, 0)) {
        delete block;
        return nullptr;
    }
    RAW_REQUIRE(block != nullptr, "page_data != 0");
    const std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> owned(block);
    block->change_endian(11);
    const uint64_t n_bits = block->get_qword_n_bits_used();
    auto* vector = new PGMIO_BIT_VECTOR(n_bits, false, PGMIO_GENERAL_BV_FRAME);
    if (n_bits > 0 && block->get_data() != nullptr)
        std::memcpy(vector->get_base_address(), block->get_data(), (n_bits + 7) / 8);
    return vector;
}

// Whether step 10 lays the image out as a remote-update image that starts
// at address 0 (its pointers walked by update_upgrade_cmf_main_image_pointers).
bool upgrade_image_at_zero(PGMIO_CCF* setup) {
    const bool app_only = setup->is_app_image_only();
    const bool has_app_image = !setup->get_app_image_path().fullpath().empty();
    return app_only || has_app_image || (setup->get_file_options()->get_start_address() == 0 && setup->is_rsu_upgrade());
}

// Step 10's pointer update of an SDM device's SRAM image; false after 21637.
// `frames` is the design's own stream; `in_front` bytes (the engineering
// chain loader and certificate) precede it in the file, so the design's
// main sections lie that much further on: its walk starts there.
bool update_sram_image_pointers(FRAMES& frames, PGMIO_CCF* setup, uint64_t in_front) {
    const PGMIO_FILE_OPTIONS* options = setup->get_file_options();
    const bool app_only = setup->is_app_image_only();
    const bool has_app_image = !setup->get_app_image_path().fullpath().empty();
    const uint32_t start = options->get_start_address();
    RAW_REQUIRE(in_front == 0 || !upgrade_image_at_zero(setup), "!eng_loader || !upgrade_image_at_zero");
    if (app_only || has_app_image) {
        PGMIO_F2P::update_upgrade_cmf_main_image_pointers(frames, 0, !app_only, has_app_image, options);
        if (start != 0 && has_app_image) {
            pgmio_post(pgmio_msg_e_d10_rsu_upgrade_combined_bs_only_accept_addr_0());
            return false;
        }
    } else if (start == 0 && setup->is_rsu_upgrade()) {
        PGMIO_F2P::update_upgrade_cmf_main_image_pointers(frames, 0, true, true, options);
    } else {
        PGMIO_F2P::CMF_UPDATE_OPTIONS flags;
        flags.include_descriptor_size = true;
        flags.upgrade_image = setup->is_rsu_upgrade();
        flags.main_from_start = setup->is_firmware_only();
        flags.use_relative_address = options->get_relative_address();
        PGMIO_F2P::update_cmf_main_image_pointers(*setup, frames, start + in_front, flags);
    }
    return true;
}

bool is_sdm_device(const PGM_CHAIN_ELEMENT* element) {
    const ZOD_AVOICE* device = element->get_device();
    return device != nullptr && device->get_info() != nullptr && device->get_info()->use_sdm;
}

}  // namespace

namespace {

bool has_raw_output(PGMIO_CCF* setup) {
    const PGMIO_FILE_OPTIONS* options = setup->get_file_options();
    return options->create_ttf_file() || options->create_rbf_file() || options->create_hex_file() ||
           options->create_flhex_file() || setup->get_sof_rpd();
}

}  // namespace

bool pgmio_raw_outputs_read_frames(PGMIO_CCF* setup) {
    return has_raw_output(setup) || setup->get_file_options()->create_dat_file();
}

bool pgmio_write_raw_outputs(std::vector<PGMIO_LOGICAL_PAGE*>& pages, PGMIO_CCF* setup,
                             std::vector<std::string>* receipt, uint32_t compression_ratio, bool status) {
    PGMIO_FILE_OPTIONS* options = setup->get_file_options();
    const FIO_PATH output = setup->get_output_file();
    if (!has_raw_output(setup)) {
        if (!options->create_dat_file()) return status;
        RAW_REQUIRE(!pages.empty() && pages[0] != nullptr, "pages.size() > 0");
        const bool written = write_dat_file(output, pages[0]->get_column(0));
        add_receipt(receipt, written ? "ICD DAT File" : "Fail to generate ICD DAT File", true, compression_ratio,
                    output, FIO_EXT_DAT);
        return written && status;
    }

    const std::vector<PGM_CHAIN_ELEMENT*> chain = setup->get_device_chain(0, 0);
    PGM_CHAIN_ELEMENT* element = chain.empty() ? nullptr : chain[0];
    RAW_REQUIRE(element != nullptr, "e");
    RAW_REQUIRE(!pages.empty() && pages[0] != nullptr, "pages.size() > 0");
    // Checked before any step that writes a file (the key chain included).
    RAW_REQUIRE(!options->create_flhex_file() ||
                    !(options->create_ttf_file() || options->create_rbf_file() || options->create_dat_file() ||
                      options->create_hex_file() || setup->get_sof_rpd()),
                "error while creating flhex file - Illegal option");
    PGMIO_LOGICAL_PAGE* page = pages[0];
    FRAMES frames = page->get_column(0);

    // Steps 2-4 change page 0's frames; a failure there ends the phase
    // before any file is written, so no unsigned or half-built image
    // appears under the requested name.
    if (setup->get_sof_rpd() && setup->is_rsu_upgrade()) {
        const bool built = pgmio_create_rsu_upgrade_image(frames, setup, element, setup->get_fw_source(0, 0, 0));
        page->set_column(frames, 0);
        if (!built) return false;
        // The user version goes into the DCIO main descriptors alone: an
        // upgrade image without one would be written without the version
        // asked for.
        if (setup->get_rsu_version() != 0 && pgmio_rsu_version_places(frames) == 0) {
            FIO_PATH rpd(output);
            rpd.extension(FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_RPD));
            pgmio_post(pgmio_msg_e_fail_to_create_file(
                "Raw Programming Data", rpd.fullpath(),
                "Option \"rsu_version\" is not carried out: the upgrade image holds no DCIO main descriptor followed "
                "by its signature block, where the version is written."));
            return false;
        }
    }
    PGMIO_TEMP_KEY_CHAIN key_chain;
    // The frames put in front of the design's stream below (the engineering
    // chain loader and certificate), at the back of the list.
    size_t n_in_front = 0;
    if (status) {
        std::vector<std::string> settings;
        const std::string sof = setup->get_sof_file(0, 0, 0).fullpath();
        if (!element->get_signing_settings(settings, key_chain.path, sof, key_chain.temporary, false)) return false;
        RAW_REQUIRE(key_chain.temporary, "user_to_remove_temp_hky");
        // The signing script's arguments travel as one ";"-separated
        // setting: any setting at all asks for signing.
        if (!settings.empty()) {
            pgmio_debug(2, "%s", "Sign single image when generating rbf/hex/ttf");
            pgmio_warn_signed_with_dap(*element, sof);
            // Signed in place: the runner copies the signed bytes back only
            // when every script succeeded, so a failure leaves the page as
            // it was without a copy of the image.
            if (!PGMIO_FBGEN_PROXY::run_python_scripts(&frames, settings, "sign")) return false;
        }

        FRAMES certificate;
        const PGMIO_FBGEN_PROXY::ENG_CERT added = PGMIO_FBGEN_PROXY::add_eng_cert(element, &certificate);
        if (added == PGMIO_FBGEN_PROXY::ENG_CERT::FAILED) return false;
        if (added == PGMIO_FBGEN_PROXY::ENG_CERT::ADDED) {
            RAW_REQUIRE(!certificate.empty(), "eng_cert_bitstream.size() > 0");
            // A remote-update image laid out from address 0 is walked by
            // counting its descriptors from the file's start, where the
            // loader would now stand: refused before any file is written.
            if (options->create_sof_rpd_file() && is_sdm_device(element) && upgrade_image_at_zero(setup)) {
                for (PGMIO_BIT_VECTOR* v : certificate) delete v;
                FIO_PATH rpd(output);
                rpd.extension(FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_RPD));
                pgmio_post(pgmio_msg_e_fail_to_create_file(
                    "Raw Programming Data", rpd.fullpath(),
                    "The engineering chain loader of the settings file cannot be put in front of a remote update "
                    "image laid out from address 0: its pointers count its descriptors from the start of the "
                    "file."));
                return false;
            }
            // The list runs back to front: the certificate's frame 0 leads
            // the stream, frame 1 follows it.
            const size_t before = frames.size();
            if (certificate.size() >= 2) frames.push_back(certificate[1]);
            frames.push_back(certificate[0]);
            for (size_t i = 2; i < certificate.size(); ++i) delete certificate[i];
            n_in_front = frames.size() - before;
            page->set_column(frames, 0);
        }
        pgmio_update_mdesc_alias_key_tweak(frames, static_cast<uint32_t>(setup->get_alias_key_tweak()));
    }

    // The writers take the stream as page 0's frames in file order; only the
    // sliced image of scheme 8 and the CRC the fault-injection file's raw
    // binary carries are made from one stitched copy.
    const bool with_length = options->create_flhex_file();
    std::unique_ptr<PGMIO_BIT_VECTOR> stitched;
    PGMIO_BYTE_SPANS stream;
    unsigned char length_word[4] = {};
    if (setup->get_passive_prog_mode() == PGMIO_CONFIG_SCHEME(8) || options->create_fif_file()) {
        stitched.reset(stitch_output_vector(frames, setup, with_length));
        if (!stitched) return false;
        if (stitched->get_bit_size() != 0) stream.push_back({stitched->get_base_address(), stitched->get_bit_size() / 8});
    } else {
        stream = PGMIO_BIT_VECTOR::reverse_byte_spans(frames);
        if (with_length) {
            // The stream's bit count, a 32-bit little-endian word, leads it.
            const uint64_t n_bits = pgmio_byte_count(stream) * 8;
            RAW_REQUIRE(n_bits <= 0xFFFFFFFFu, "total_bits <= 0xFFFFFFFF");
            for (unsigned i = 0; i < 4; ++i) length_word[i] = static_cast<unsigned char>(n_bits >> (8 * i));
            stream.insert(stream.begin(), PGMIO_BYTE_SPAN{length_word, sizeof length_word});
        }
    }

    if (options->create_ttf_file()) {
        if (!pgmio_write_ttf_file(output, stream)) return false;
        add_receipt(receipt, "Tabular Text File ; ", false, compression_ratio, output, FIO_EXT_TTF);
    }

    uint32_t crc = 0;
    if (options->create_rbf_file()) {
        if (options->create_fif_file()) {
            crc = PROGSHARED::lsb_calculate_crc32(stitched->get_base_address(), 0, stitched->get_bit_size(), 0,
                                                  0xC8DF352F, false, true);
            pgmio_format_rbf_crc_message(crc, static_cast<int32_t>(stitched->get_bit_size()));
        }
        if (!pgmio_write_rbf_file(output, stream, options->get_use_gz_compression(), crc, 16)) return false;
        add_receipt(receipt, "Raw Binary File", true, compression_ratio, output, FIO_EXT_RBF);
        if (options->create_signature_file()) {
            // The report digests the file just written, which the raw binary
            // writer named by its own extension rule.
            FIO_PATH written = output;
            if (written.extension().find("rbf") == std::string::npos) written.extension("rbf");
            pgmio_hash_signature_collect(&written, setup, 0);
        }
    }

    if (options->create_hex_file() || options->create_flhex_file()) {
        if (!pgmio_write_hex_records(output, stream, options)) return false;
        add_receipt(receipt, "Hexadecimal (Kovar-format) File ; ", false, compression_ratio, output, FIO_EXT_HEXOUT);
    }

    if (options->create_sof_rpd_file()) {
        RAW_REQUIRE(chain.size() == 1, "chain.size() == 1");
        if (is_sdm_device(element)) {
            // The pointers are the design's: its own stream is walked, the
            // loader's bytes in front counted into its start.
            FRAMES design(frames.begin(), frames.end() - static_cast<std::ptrdiff_t>(n_in_front));
            uint64_t in_front = 0;
            for (size_t i = design.size(); i < frames.size(); ++i) in_front += frames[i]->get_bit_size() / 8;
            status = update_sram_image_pointers(design, setup, in_front) && status;
            page->set_column(frames, 0);
        }
        if (!status) return false;
        // From the frames as they are now: the pointer update may have
        // changed them.
        if (!pgmio_write_rpd_file(output, PGMIO_BIT_VECTOR::reverse_byte_spans(frames), 0, 0,
                                  setup->get_rpd_little_endian()))
            return false;
    }

    if (!options->create_fif_file()) return status;
    if (setup->is_bitstream_cmp_enabled(0, 0, 0)) {
        pgmio_debug(2, "%s", "FIF does not support compressed rbf");
        return false;
    }
    if (setup->is_bitstream_encrypt_enabled(0, 0, 0)) {
        pgmio_debug(2, "%s", "FIF does not support encrypted rbf");
        return false;
    }
    return PGMIO_FIF_INTERFACE::pgmio_fif_write(output, frames, setup, crc);
}

#undef RAW_REQUIRE
