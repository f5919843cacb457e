// The output dispatch (PGMIO_ASSEMBLER_SCRIBE): every output file of one
// compiled image in order — the SRAM object, the device's own programmer
// object, the sensitivity file, the partial-reconfiguration and
// strict-preservation mask files, the JTAG-chain standard files — then the
// one-page conversion whose frame lists go to the page writer for the
// configuration-device programmer object and the raw outputs, and the
// processor hand-off files; the same from a programming file on disk; and
// the file CRC-32 that identifies a partial-reconfiguration base.
// Entry points of the library, called by the outside generator engine and
// the tools of the suite.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "basekit/no_cancel.h"
#include "heapkit/heapkit.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_family_classes.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_format.h"
#include "pgmio_mapped_inputs.h"
#include "pgmio_meab.h"
#include "pgmio_msg.h"
#include "pgmio_output_dispatch.h"
#include "pgmio_output_name.h"
#include "pgmio_output_seam.h"
#include "pgmio_page_writer.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"
#include "pgmio_xml_enum_export.h"
#include "devinfo/devinfo.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"
#include "usagereport/usagereport.h"
#include "pgmio_owned_push.h"

namespace {

using BV_LIST = std::deque<PGMIO_BIT_VECTOR*>;

// Key of the compression option. The conversion below turns it on when the configuration device is
// chosen automatically, and later reads it back to set the compression of the setup.
constexpr auto k_use_compression = static_cast<PGMIO_PCF_OPTIONS_ENUM>(28);

// These two schemes divide the Marrowick steps of write_all_files: with them the SOF gets no ICB
// data and the device's own programmer object is only traced as not supported.
bool is_mk_dual_or_active(PGMIO_CONFIG_SCHEME scheme) {
    return scheme == PGMIO_CS_DUAL_COMPRESSED_INTERNAL_IMAGES || scheme == PGMIO_CS_ACTIVE_SERIAL;
}

// The first programming-control record of the device.
const PGMIO_PCF_FILE_INFO* first_record(const ZOD_AVOICE* device) {
    // The record list is looked up by the lower-case name, so the spelling the device gives does
    // not matter. A missing container, a missing or empty list and a null first entry are all
    // internal errors, so callers use the result without a check.
    PGM_PCF_CONTAINER* container = device->get_pcf_info();
    if (container == nullptr) FLASH_POF_INTERNAL_ERROR("device->get_pcf_info() != NULL");
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree_list = container->get_pcf_file_info(stl_tolower_copy(device->get_pcf()));
    if (tree_list == nullptr || tree_list->empty() || tree_list->front() == nullptr)
        FLASH_POF_INTERNAL_ERROR("tree_list != NULL");
    return tree_list->front();
}

// Works on a copy, because callers derive several names (sof, pof, smh, psm) from the same path
// and still need it unchanged afterwards.
FIO_PATH with_extension(const FIO_PATH& path, const char* extension) {
    FIO_PATH out = path;
    out.extension(extension);
    return out;
}

// A copy of the output path whose base name is the mask's name.
FIO_PATH named_by_mask(const FIO_PATH& path, const std::string& name) {
    FIO_PATH out = path;
    out.filename(name);
    return out;
}

// The vector is copied but the lists behind its pointers are not: they stay with the caller, which
// may hand the same columns in a second time, as the two-pass conversion does.
bool write_pages(std::vector<BV_LIST*> columns, PGMIO_CCF* setup, const ZOD_AVOICE* device,
                 std::vector<std::string>* receipt, uint32_t ratio) {
    // A hook that is set takes the whole call, and its answer counts as the page writer's own.
    if (const auto& hook = pgmio_dispatch_page_writer_hook()) return hook(columns, setup, device, receipt, ratio);
    return pgmio_write_bitstream_from_columns(columns, setup, device, receipt, ratio);
}

// Step 8 for the on-die flash family: a one-page conversion of the SOF just
// written through the conversion engine.
bool convert_marrowick_pof(const FIO_PATH& path, const std::string& device_name, PGMIO_FILE_OPTIONS* options) {
    // Options of its own, with only the programmer object switched on, so that the conversion
    // neither writes the caller's other outputs nor changes the caller's flags. The device is
    // named as its own configuration device. These options and the advanced ones are declared
    // before the setup, which is given their addresses; locals are destroyed in reverse order, so
    // both outlive it.
    PGMIO_FILE_OPTIONS pof_options;
    pof_options.set_configuration_eprom(device_name);
    pof_options.set_create_pof_file(true);
    PGMIO_DVQ_ADVANCED_OPTIONS advanced;
    PGMIO_CCF setup(with_extension(path, "pof"), device_name, &pof_options, 1, 0, false, 10.0, 1.0, false, true);
    setup.set_dvq_advanced_options(&advanced);
    setup.set_passive_prog_mode(PGMIO_CS_INTERNAL_CONFIGURATION);
    setup.set_compiler_flow(true);
    setup.set_mem_map_file(false);
    setup.set_width(1);
    setup.set_n_pages(1);
    setup.set_page(0);
    setup.set_addr_scheme(0, static_cast<PGMIO_PAGE_ADDRESS_MODE>(0));
    setup.set_start_address(0, 0);
    // The start is 0 and the end the largest 32-bit value, so no real end address has to be worked
    // out for the single page.
    setup.set_end_address(0xFFFFFFFFu, 0);
    setup.set_page_table(0, 0);
    setup.set_page_number(0, 0);
    setup.set_page_user_name("page_0", 0);
    // The input is handed over as a file path and not as the image in memory, so the SOF must be
    // complete on disk by now; the dispatch therefore skips this step when writing the SOF failed.
    FIO_PATH sof = with_extension(path, "sof");
    setup.add_sof_file(&sof, 0, 0, 0, nullptr);
    setup.set_internal_configuration_option(options->get_internal_configuration_option());
    // Compression is switched on for the two single-image schemes that ask for it; for other
    // schemes the setup's own default stands.
    const PGMIO_CONFIG_SCHEME scheme = options->get_mode();
    if (scheme == PGMIO_CS_SINGLE_INTERNAL_COMPRESSED_IMAGE ||
        scheme == PGMIO_CS_SINGLE_INTERNAL_COMPRESSED_IMAGE_WITH_ERAM)
        setup.set_compress_bitstream(0, 0, 0);
    return PGMIO_F2P::convert_sram_files(setup);
}

// Step 8 for the other families: the flash image of the device's array in a
// programmer object. Only the Olvan families have such an image; another
// family is refused before anything is built.
bool write_flash_pof(const FIO_PATH& path, PGMIO_BITFIELD* bitfield, const ZOD_AVOICE* device,
                     const std::string& device_name, const PGMIO_FILE_OPTIONS* options,
                     std::vector<std::string>* receipt, bool compressed) {
    if (!pgmio_is_olvan_family(device->get_user_family_type())) {
        pgmio_post(pgmio_msg_e_unsupported_device(device_name));
        return false;
    }
    PGMIO_POFIO writer(device, "pof");
    // The flash image comes back through the pointer and is owned from the next statement on, so
    // both returns below free it.
    PGMIO_BITFIELD* flash = nullptr;
    PGMIO_F2P::create_olvan_flash_data(bitfield, &flash, device, options->get_use_auto_usercode());
    std::unique_ptr<PGMIO_BITFIELD> owned(flash);
    if (flash == nullptr) {
        // The image does not match the device's array: the compiled image
        // is what is wrong, so the user is told which one.
        pgmio_post(pgmio_msg_e_crc_error(with_extension(path, "sof").fullpath()));
        return false;
    }
    return writer.write_file(path, flash, device_name, nullptr, nullptr, nullptr, receipt, 0, false, compressed, 0);
}

// Steps 11 and 12: the partial-reconfiguration and strict-preservation mask
// files. Answers the status.
bool write_mask_files(const FIO_PATH& path, PGMIO_BITFIELD* bitfield, const ZOD_AVOICE* device,
                      const std::string& device_name, const PGMIO_PR_DATA* pr_data,
                      const PGMIO_PRESERVATION_DATA* preservation, std::vector<std::string>* receipt,
                      bool compressed, bool status) {
    // Without this data the whole block is skipped and only the preservation masks are looked at.
    if (pr_data != nullptr) {
        // A mask no writer handles is refused before any mask file is
        // written, so a refused request leaves no partial set behind.
        if (pr_data->m_fourth_mask != nullptr) FLASH_POF_INTERNAL_ERROR("Not ready for this yet");
        PGMIO_POFIO writer(device, "msf");
        // Mask files are compressed by default even when the other outputs are not: with the
        // setting off, this is true whatever `compressed` says. With the setting on, they follow
        // `compressed`.
        const bool compress = cfg_is_on("pgmio_pr_disable_compression", false) ? compressed : true;
        bitfield->set_pr_regions_vertical_overlap(pr_data->get_pr_regions_vertical_overlap());
        // Holds the status by reference: after the first failure, or when an earlier step of the
        // dispatch already failed, each further call returns without writing. A null mask is
        // skipped and does not count as a failure.
        auto write_mask = [&](PGMIO_PR_MASK* mask) {
            if (mask == nullptr || !status) return;
            const FIO_PATH out = named_by_mask(path, mask->get_name());
            status = writer.write_file(out, bitfield, device_name, nullptr, mask, nullptr, receipt, 0, false,
                                       compress, 0);
        };
        // The static mask goes first because the CRC-32 of its finished file becomes the image's
        // identifier, which has to be set before the region masks and the other mask are written
        // from the same image. An identifier that is already valid is kept, and the file is then
        // not read back.
        if (pr_data->m_static_mask != nullptr && status) {
            write_mask(pr_data->m_static_mask);
            if (status && !bitfield->get_prpof_id_valid()) {
                // The file the writer just made: it replaces a dotted mask
                // name's last extension, so the name is not simply followed
                // by ".msf".
                const FIO_PATH msf = with_extension(named_by_mask(path, pr_data->m_static_mask->get_name()), "msf");
                if (!FIO_FILE_SYSTEM::exists(msf))
                    FLASH_POF_INTERNAL_ERROR("FIO_FILE_SYSTEM::exists(static_msf_path.fullpath().c_str())");
                uint32_t crc = 0;
                if (pgmio_file_crc32(msf, &crc))
                    bitfield->set_prpof_id(crc);
                else
                    status = false;
            }
        }
        if (pr_data->m_region_masks != nullptr)
            for (PGMIO_PR_MASK* mask : *pr_data->m_region_masks) write_mask(mask);
        write_mask(pr_data->m_other_mask);
    }

    // Entry 0 gets no file: with three entries, entries 1 and 2 are written, and with a single
    // entry there is nothing to do.
    if (preservation != nullptr && preservation->m_region_masks.size() > 1) {
        PGMIO_POFIO writer(device, "psm");
        // The status is part of the loop condition, so the `continue` after a failure ends the
        // loop, and a failure from an earlier step means that it never starts.
        for (size_t i = 1; i < preservation->m_region_masks.size() && status; ++i) {
            PGMIO_REGION_MASK* mask = preservation->m_region_masks[i];
            if (mask == nullptr) continue;
            // The mask's name, from the compiled design, becomes the file's
            // base name: one that would leave the output folder (or name no
            // file) is refused before anything is masked or written.
            if (!pgmio_output_name_is_plain(mask->get_name())) {
                pgmio_post_file_io_error(path.full_directory() + mask->get_name() + ".psm");
                status = false;
                continue;
            }
            const FIO_PATH out = named_by_mask(path, mask->get_name());
            // Each mask gets its own masked image, freed at the end of its round, so one region's
            // masking does not carry over into the next file.
            std::unique_ptr<PGMIO_BITFIELD> masked(
                pgmio_create_masked_bitfield(device, bitfield, mask, with_extension(out, "psm")));
            if (!masked) {
                status = false;
                continue;
            }
            status = writer.write_file(out, masked.get(), device_name, nullptr, nullptr, mask, receipt, 0, false,
                                       compressed, 0);
        }
    }
    return status;
}

// Deletes every bit vector of every column list, and the lists.
struct COLUMNS {
    // Owns the lists and their vectors, so the conversion can return at any point once the columns
    // exist. The lists must not be null, as the destructor goes through each one.
    std::vector<BV_LIST*> lists;
    ~COLUMNS() {
        for (BV_LIST* list : lists) {
            for (PGMIO_BIT_VECTOR* v : *list) delete v;
            delete list;
        }
    }
};

// The configuration-device conversion of step 14.
bool convert_for_configuration_device(const FIO_PATH& path, PGMIO_BITFIELD* bitfield, const ZOD_AVOICE* device,
                                      const std::string& device_name, PGMIO_FILE_OPTIONS* options,
                                      std::vector<std::string>* receipt, PGMIO_SUPPORTED_FILE* supported,
                                      bool (*keep_going)(const PGMIO_BITFIELD*, PGMIO_FILE_OPTIONS*,
                                                         PGMIO_SUPPORTED_FILE*)) {
    const PGMIO_CONFIG_SCHEME scheme = options->get_mode();
    // Has to come before `keep_going`, which reads the flags filled in here to decide which
    // outputs the device supports.
    pgmio_build_output_option_flags(supported, device, options);

    std::string eprom;
    options->get_configuration_eprom(eprom);
    bool automatic = false;
    // The word is matched in any letter case. The name found for the device's family and scheme
    // replaces it in the caller's options as well as here, so later steps see a real device name.
    // `automatic` remembers the choice, since the name no longer shows it.
    if (stl_tolower_copy(eprom) == "auto") {
        pgmio_trace(2, "{}", "AUTO is selected");
        std::string name;
        first_record(device)->get_default_cfg_dev(device->get_user_family_type(), scheme, &name);
        if (name.empty()) FLASH_POF_INTERNAL_ERROR("buffer.size() > 0");
        options->set_configuration_eprom(name);
        options->set_option_value(k_use_compression, true);
        eprom = name;
        automatic = true;
    }

    // The setup is built with the pointer to the caller's options. The page writer is handed the
    // setup and no options of its own, which is why the output flags are changed in that same
    // object between the passes below.
    PGMIO_CCF setup(path, eprom, options, 1, 0, false, 10.0, 1.0, false, true);
    setup.set_compiler_flow(true);
    setup.set_width(1);
    setup.set_n_pages(1);
    setup.set_page(0);
    setup.set_passive_prog_mode(scheme);

    // Must run before the chain element is created from the image, so that the element is made
    // from the swapped bits.
    pgmio_swap_meab_ram_bits(device, bitfield);

    // Held by a plain pointer because ownership moves: this function deletes the element on
    // failure until the setup accepts it, and must not delete it after that.
    auto* element = new PGM_CHAIN_ELEMENT();
    element->set_path(with_extension(path, "sof"));
    element->set_device_full_name(device_name);
    if (!PGM_CHAIN_ELEMENT::create_chain_element(element, device, bitfield, false)) {
        delete element;
        return false;
    }
    // A new element must not have a list for page 0 yet; init_bv_list makes it in the loop below,
    // just before the bitstream is built.
    if (element->get_bv_list(0) != nullptr) {
        delete element;
        FLASH_POF_INTERNAL_ERROR("element->get_bv_list() == NULL");
    }
    // The setup deletes an element with a core list itself when it refuses
    // it; any other refused element stays here.
    const bool deleted_on_refusal = !element->get_bitfield()->get_core_list().empty();
    if (!setup.add_chain_element(element, static_cast<unsigned>(-1), 0, static_cast<unsigned>(-1))) {
        if (!deleted_on_refusal) delete element;
        return false;
    }

    // An unknown configuration device is refused here, before any frames are built. The check
    // applies only when a programmer object is wanted, as the raw outputs can do without a known
    // device.
    if (options->create_pof_file()) {
        if (ZOD_AVOICE_INDEX::lookup_device(eprom) == nullptr) {
            pgmio_post(pgmio_msg_e_unsupported_device(eprom));
            return false;
        }
        setup.set_base_local_update(bitfield->is_local_update());
        setup.set_base_remote_update(bitfield->is_remote_update());
        setup.set_page(0);
        setup.set_page_number(0, 0);
        setup.set_use_compression(static_cast<bool>(options->get_option_value(k_use_compression)));
    }

    // Nothing left to write counts as success. For example, a request for a raw binary alone on a
    // device that does not support it has its flag cleared, and the conversion ends here with
    // true.
    if (!keep_going(bitfield, options, supported)) return true;

    // The frame builder is made only when a bitstream is wanted: a device
    // without frame data (an Olvan device asked for a raw binary) has
    // nothing to build it from, and its refused kinds were reported above.
    PGMIO_F2P f2p(device, device_name);
    f2p.set_pgm_mode(scheme);

    const bool reporting = mr2_is_enabled();
    // Stays null when reporting is off; each use below is guarded by that.
    PGMIO_MURMEL_DATA* report = reporting ? PGMIO_MURMEL_DATA::get_instance() : nullptr;
    const bool sdm = device->get_info() != nullptr && device->get_info()->use_sdm;

    COLUMNS columns;
    uint32_t ratio = 0;
    bool built = true;
    // The width was set to 1 above, so this runs once and makes one column. The element belongs to
    // the setup but is still reached through the local pointer.
    for (unsigned c = 0; c < setup.get_width() && built; ++c) {
        if (report != nullptr) {
            report->set_config_scheme(scheme);
            report->set_advanced_options(cfg_is_on("PGMIO_USING_DVQ_ADVANCED_OPTIONS", false));
            report->set_page_number(0);
        }
        element->init_bv_list(0);
        built = f2p.create_bitstream(element, receipt, nullptr);
        auto list = std::make_unique<BV_LIST>();
        if (built) {
            // The concatenation works on a chain of elements; here the chain holds just this one,
            // and its frames are gathered into `list`.
            const std::vector<PGM_CHAIN_ELEMENT*> chain{element};
            built = PGMIO_F2P::create_concatenated_bitstream(&chain, *list, false, false, scheme, &setup, false);
        }
        if (report != nullptr) report->set_successful_conversion(built);
        if (built) {
            // Devices with `use_sdm` get ratio 0 without a calculation. For the others it is
            // worked out from the gathered frames, so it has to follow the concatenation.
            ratio = sdm ? 0
                        : PGMIO_F2P::calculate_compression_ratio(bitfield, device_name, list.get(),
                                                                 with_extension(path, "sof"));
            if (scheme == PGMIO_CS_ACTIVE_PARALLEL)
                built = f2p.update_bitstream_count(element, *list, element, &setup, false);
        }
        // The list is handed over even when building failed, so that `columns` frees whatever was
        // already put into it.
        pgmio_push_back_owned(columns.lists, std::move(list));
    }

    // With an automatically chosen device, this scheme and a family with word lines, only the raw
    // outputs are kept. The flag is cleared before the passes are chosen, so the page writer makes
    // no programmer object and the standard files at the end are left out too.
    if (automatic && scheme == PGMIO_CS_1BIT_PASSIVE_SERIAL &&
        pgmio_family_traits(device->get_user_family_type()).word_lines)
        options->set_create_pof_file(false);

    bool status = false;
    if (options->create_pof_file() && sdm &&
        (scheme == PGMIO_CS_ACTIVE_SERIAL || scheme == PGMIO_CS_ACTIVE_SERIAL_X4)) {
        // Two passes: the raw outputs alone, then the programmer object alone.
        setup.set_is_cmf_reg_used(true);
        // Clearing these flags limits the first pass to the raw kinds. The programmer object's
        // flag is set again before the second pass, and the check after the passes relies on that.
        options->set_create_pof_file(false);
        options->set_create_pfl_file(false);
        // Starts as true so that a request without raw outputs, which skips the first pass, still
        // reaches the second one.
        status = true;
        if (options->create_ttf_file() || options->create_rbf_file() || options->create_dat_file() ||
            options->create_hex_file() || options->create_flhex_file()) {
            status = built && write_pages(columns.lists, &setup, device, receipt, ratio);
            // Cleared once written, otherwise the second pass would write the raw files again
            // along with the programmer object. The change is made in the caller's options and
            // stays there.
            options->set_create_ttf_file(false);
            options->set_create_rbf_file(false);
            options->set_create_dat_file(false);
            options->set_create_hex_file(false);
            options->set_create_flhex_file(false);
        }
        options->set_create_pof_file(true);
        // Skipped when the raw pass failed: the programmer object is not written after a failed
        // first half.
        if (status) status = built && write_pages(columns.lists, &setup, device, receipt, ratio);
    } else {
        status = built && write_pages(columns.lists, &setup, device, receipt, ratio);
    }
    if (!status || !built) return false;

    // The standard files below describe programming the configuration device, so without a
    // programmer object the work is done at this point.
    if (!options->create_pof_file()) return true;
    // The name was already checked before the frames were built, and the programmer object flag
    // has not been newly requested since, so a null here is an internal error and not a message to
    // the user.
    const ZOD_AVOICE* eprom_device = ZOD_AVOICE_INDEX::lookup_device(eprom);
    if (eprom_device == nullptr) FLASH_POF_INTERNAL_ERROR("eprom_device != NULL");
    const DEV_FAMILY_ENUM family = eprom_device->get_family_type();
    // All three flags are assigned, not just the matching one, so a value left from an earlier run
    // cannot survive. A device has one family, so at most one of them is true, and for other
    // families none is.
    options->set_create_galloch_hex(family == DEV_FAMILY_GALLOCH);
    options->set_create_cfi_hex(family == DEV_FAMILY_KOVAR_CFI);
    options->set_create_asc_hex(family == DEV_FAMILY_ASC);
    return PGMIO_POFIO_UTIL_EXPORT::write_standard_files(path, options, true, true, receipt, "", FIO_PATH(),
                                                         FIO_PATH());
}

}  // namespace

// On failure the value is 0, a message is posted and false returned. An empty file is no failure:
// the first read gives 0 bytes, the calculation is skipped, and the result is the start value
// 0x80000000 with true.
bool pgmio_file_crc32(const FIO_PATH& path, uint32_t* crc) {
    // Streamed in chunks: the register of one chunk is the initial value of
    // the next, so the value equals the one over the whole file, and a file
    // of any size needs one chunk of memory.
    constexpr size_t k_chunk = size_t{1} << 20;
    *crc = 0x80000000u;
    const BK_FILE file(std::fopen(path.fullpath().c_str(), "rb"));
    if (!file) {
        *crc = 0;
        pgmio_post_file_io_error(path.fullpath());
        return false;
    }
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[k_chunk]);
    for (;;) {
        // A short read ends the loop. A file of 2.5 MiB is read as 1, 1 and 0.5 MiB; a file of
        // exactly 1 MiB takes one full read and then one of 0 bytes, which adds nothing to the
        // value.
        const size_t n = std::fread(buffer.get(), 1, k_chunk, file.get());
        // The length is given in bits, hence the 8, widened to 64 bits before the multiplication.
        // `*crc` is both the start value and the result, which is what links one chunk to the
        // next.
        if (n != 0)
            *crc = PROGSHARED::lsb_calculate_crc32(buffer.get(), 0, uint64_t{n} * 8, *crc, 0xC8DF352Fu, false, true);
        if (n < k_chunk) break;
    }
    // A short read can mean the end of the file or a read error, and only this check tells them
    // apart. The value of a partly read file is thrown away.
    if (std::ferror(file.get()) != 0) {
        *crc = 0;
        pgmio_post_file_io_error(path.fullpath());
        return false;
    }
    return true;
}

// One hook for the whole process, made on the first call. It is returned by reference so that a
// caller can assign it; write_pages looks at it anew for each pass.
PGMIO_DISPATCH_PAGE_WRITER& pgmio_dispatch_page_writer_hook() {
    static PGMIO_DISPATCH_PAGE_WRITER hook;
    return hook;
}

// Gives no result: failures reach the user through posted messages, while `status` decides which
// later steps still run. The options are changed in place along the way, so after the call they
// may differ from what the caller passed in.
void PGMIO_ASSEMBLER_SCRIBE::write_all_files(const FIO_PATH& path, PGMIO_BITFIELD* bitfield,
                                             const std::string& device_name, PGMIO_FILE_OPTIONS* options,
                                             PGMIO_SENSITIVITY_MAP* sensitivity, const PGMIO_PR_DATA* pr_data,
                                             const PGMIO_PRESERVATION_DATA* preservation,
                                             std::vector<std::string>* asm_receipt) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(device_name);
    if (device == nullptr) FLASH_POF_INTERNAL_ERROR("device != NULL");
    if (options == nullptr) FLASH_POF_INTERNAL_ERROR("file_options != NULL");
    if (asm_receipt == nullptr) FLASH_POF_INTERNAL_ERROR("asm_receipt != NULL");

    // Comes before `compressed` is worked out, because it may switch compression on. It also adds
    // outputs: a JBC file next to the device's programmer object, and a raw binary next to the
    // SOF.
    if (pgmio_is_regtest_mode(path)) {
        options->set_use_gz_compression(true);
        if (options->create_pld_pof_file()) {
            cfg_set_value("pgmio_gz_compress_jbc", "on");
            options->set_create_jbc_file(true);
        }
        if (options->create_sof_file()) options->set_create_rbf_file(true);
    }
    const bool compressed = options->get_use_gz_compression() || cfg_is_on("pgmio_gz_compress_files", false);
    // Without an image nothing is written and nothing is posted.
    if (bitfield == nullptr) return;
    // Every file written from here on is built from the image, and the
    // configuration-device conversion from a copy of it that carries the
    // same inputs: each file carries their verdict to its commit, whatever
    // thread read the image (pgmio_mapped_inputs.h).
    FIO_TEMP_SOURCES sources;
    pgmio_image_sources(bitfield, sources);
    // Has to stay alive to the end of the function, since the files of all the steps below are
    // written while it is in scope.
    const FIO_TEMP_BUILT_FROM built_from(std::move(sources));

    if (sensitivity != nullptr) {
        // The device name is set before the definition is asked for. Without a definition the
        // pointer is dropped, which makes the SOF writer go without sensitivity data and skips the
        // sensitivity file further down.
        sensitivity->set_device_name(device_name);
        if (sensitivity->get_definition() == nullptr) sensitivity = nullptr;
    }

    const ZODAVO_DEVICE_INFO* info = device->get_info();
    // Devices with `support_ba_flow` are left out here; when the image comes from a file, the
    // other overload gives them the usercode of that file. A device without an info record counts
    // as not having the feature, here and in the next check.
    if (options->get_use_auto_usercode() && !(info != nullptr && info->support_ba_flow))
        bitfield->set_auto_usercode(device);
    if (options->get_on_chip_compression() && !(info != nullptr && info->use_sdm)) bitfield->set_on_chip_cmp(true);
    bitfield->set_prog_mode(options->get_mode());

    const PGMIO_CONFIG_SCHEME scheme = options->get_mode();
    const bool marrowick = device->get_user_family_type() == DEV_FAMILY_MARROWICK;
    bool status = true;
    // Starts as true so that a request without a SOF still reaches the programmer object step;
    // only a SOF that was tried and failed blocks it.
    bool sof_written = true;
    if (options->create_sof_file()) {
        PGMIO_POFIO writer(device, "sof");
        if (cfg_is_on("PGMIO_WRITE_PR_OPTIONS_BITS_FOR_SOF", false)) bitfield->write_pr_options_bits_for_sof(device);
        if (marrowick && !is_mk_dual_or_active(scheme))
            bitfield->write_mk_icb_data_for_sof(options->get_internal_configuration_option());
        sof_written = writer.write_file(path, bitfield, device_name, sensitivity, nullptr, nullptr, asm_receipt, 0,
                                        false, compressed, 0);
        status = sof_written;
    }

    if (sof_written && options->create_pld_pof_file()) {
        // The unsupported case leaves only a trace and keeps the status, so the mask files and the
        // steps after them still run.
        if (marrowick && is_mk_dual_or_active(scheme))
            pgmio_trace(2, "{}", "Do not support MK POF generation for dual images configuration mode.");
        else if (marrowick)
            status = convert_marrowick_pof(path, device_name, options);
        else
            status = write_flash_pof(path, bitfield, device, device_name, options, asm_receipt, compressed);
    }

    bool suppress = cfg_is_on("pgmio_suppress_f2p_after_compile", false);

    if (sensitivity != nullptr && sensitivity->get_data() != nullptr) {
        PGMIO_SENSITIVITY_MAP_DATA* data = sensitivity->get_data();
        // A failure here is posted but does not change the status: the sensitivity file is an
        // extra, and the other outputs do not depend on it.
        if (sensitivity->get_definition()->create_asd_data(data, bitfield)) {
            pgmio_write_smh_hex_file(path, data->get_smh_bytes(), data->get_smh_size());
        } else {
            // Without its data the sensitivity file cannot be written; the
            // user is told instead of finding the file missing.
            pgmio_post_fail_to_create_file("SMH", with_extension(path, "smh").fullpath(),
                                           "The sensitivity data could not be built.");
        }
    }

    // The status goes in and comes back: when an earlier step failed, no mask file is written and
    // the failure is passed on.
    status = write_mask_files(path, bitfield, device, device_name, pr_data, preservation, asm_receipt, compressed,
                              status);

    // Setting `suppress` here turns off the standard files and also the configuration-device
    // conversion further down, which tests the same flag.
    if (!first_record(device)->get_enable_f2p()) {
        pgmio_trace(2, "{}", "F2P Automatically Disabled");
        suppress = true;
    } else if (!suppress && status) {
        // This family can need two sets of standard files: one without the programmer object, and,
        // if that succeeded and the object was requested, a second one for it with "_pof" as a
        // suffix to keep the names apart. Other families cover both in one call.
        if (marrowick) {
            status = PGMIO_POFIO_UTIL_EXPORT::write_standard_files(path, options, false, false, asm_receipt, "",
                                                                   FIO_PATH(), FIO_PATH());
            if (status && options->create_pld_pof_file())
                status = PGMIO_POFIO_UTIL_EXPORT::write_standard_files(path, options, false, true, asm_receipt,
                                                                       "_pof", FIO_PATH(), FIO_PATH());
        } else {
            status = PGMIO_POFIO_UTIL_EXPORT::write_standard_files(path, options, false,
                                                                   options->create_pld_pof_file(), asm_receipt, "",
                                                                   FIO_PATH(), FIO_PATH());
        }
    }

    // Runs only when the device's own programmer object was not requested. The skip inside needs
    // both the device's flow and the flag of its info record, so a device without a record is
    // converted.
    if (!suppress && !options->create_pld_pof_file() && status) {
        if (!(device->get_fbgen_flow() && info != nullptr && info->skip_cfg_device_conversion)) {
            PGMIO_SUPPORTED_FILE supported;
            status = convert_for_configuration_device(path, bitfield, device, device_name, options, asm_receipt,
                                                      &supported, &PGMIO_ASSEMBLER_SCRIBE::continue_for_create_bitstream);
        }
    }

    std::string hps;
    options->get_hps_file_names(hps);
    // Needs each status-carrying step before it to have succeeded; an empty name list means that
    // no hand-off files were requested.
    if (status && !hps.empty()) status = PGMIO_F2P::create_hps_isw(FIO_PATH(path), hps, device);
    (void)status;
}

void PGMIO_ASSEMBLER_SCRIBE::write_all_files(FIO_PATH file, const std::string& device_name, std::string& core_list,
                                             PGMIO_FILE_OPTIONS* options, std::vector<std::string>* asm_receipt) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(device_name);
    std::unique_ptr<PGM_CHAIN_ELEMENT> element(new PGM_CHAIN_ELEMENT());
    element->set_path(FIO_PATH(file.fullpath()));
    // A file that cannot be loaded ends the call with nothing written by the dispatch, as does a
    // file that gives no image.
    if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, nullptr, false,
                                                 PGM_CHAIN_ELEMENT::get_bitstream_mode(2), false, false, false))
        return;
    if (element->get_bitfield() == nullptr) return;
    // The dispatch changes the image it is given (usercode, programming mode, mask identifier), so
    // it gets a copy and the element keeps the image as loaded.
    PGMIO_BITFIELD image(*element->get_bitfield());
    // Drops the extension so that each writer can add its own: an input "out/top.sof" gives
    // "out/top", from which for example "out/top.pof" is made.
    FIO_PATH path(file.full_directory() + file.base());
    if (!core_list.empty()) image.set_core_list(core_list);
    // Covers just the devices that the main overload leaves out of its automatic usercode: they
    // take over the usercode read with the file.
    if (options != nullptr && options->get_use_auto_usercode() && device != nullptr && device->get_info() != nullptr &&
        device->get_info()->support_ba_flow)
        image.set_auto_usercode(element->get_usercode());
    // A programming file brings no sensitivity map, partial-reconfiguration data or preservation
    // data, so the three null arguments make the dispatch skip those outputs.
    write_all_files(path, &image, device_name, options, nullptr, nullptr, nullptr, asm_receipt);
}

void PGMIO_ASSEMBLER_SCRIBE::write_all_secondary_files(const FIO_PATH&, const std::string&, PGMIO_FILE_OPTIONS*,
                                                       PGMIO_SENSITIVITY_MAP*, const PGMIO_PR_DATA*,
                                                       const PGMIO_PRESERVATION_DATA*, std::vector<std::string>*) {}

// A missing file is an internal error. One that exists but cannot be read gives 0, the value
// pgmio_file_crc32 leaves on failure, along with its posted message.
uint32_t PGMIO_ASSEMBLER_SCRIBE::calculate_crc32_for_a_given_file(FIO_PATH path) {
    if (!FIO_FILE_SYSTEM::exists(path)) FLASH_POF_INTERNAL_ERROR("FIO_FILE_SYSTEM::exists(path.fullpath().c_str())");
    uint32_t crc = 0;
    pgmio_file_crc32(path, &crc);
    return crc;
}

// Passed to the conversion as its `keep_going` function. It expects `supported` to be filled in
// already, and it does more than answer: kinds the device does not support are switched off in the
// caller's options, so later steps do not try to write them.
bool PGMIO_ASSEMBLER_SCRIBE::continue_for_create_bitstream(const PGMIO_BITFIELD*, PGMIO_FILE_OPTIONS* options,
                                                           PGMIO_SUPPORTED_FILE* supported) {
    if (!pgmio_is_file_supported(supported, PGMIO_KIND_POF, "pof")) options->set_create_pof_file(false);
    if (!pgmio_is_file_supported(supported, PGMIO_KIND_RBF, "rbf")) options->set_create_rbf_file(false);
    if (!pgmio_is_file_supported(supported, PGMIO_KIND_DAT, "dat")) options->set_create_dat_file(false);
    if (!pgmio_is_file_supported(supported, PGMIO_KIND_HEXOUT, "hexout")) options->set_create_hex_file(false);
    if (!pgmio_is_file_supported(supported, PGMIO_KIND_TTF, "ttf")) options->set_create_ttf_file(false);
    // True when at least one output remains. The PFL and FLHEX flags are not checked against the
    // supported kinds above, so either of them alone keeps the conversion going.
    return options->create_pof_file() || options->create_ttf_file() || options->create_rbf_file() ||
           options->create_pfl_file() || options->create_hex_file() || options->create_flhex_file() ||
           options->create_dat_file();
}
