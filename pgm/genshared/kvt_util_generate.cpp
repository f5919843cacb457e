// genshared: the generation road of KVT_UTIL::generate. The checks it adds
// to KVT_UTIL::check are in kvt_util_check.cpp, the tree as both read it in
// kvt_util_road.cpp, one output's road in kvt_util_output_road.h and the
// JTAG road in kvt_util_generate_jtag.cpp.
//
// Per output file of the tree, in tree order, one conversion setup
// (PGMIO_CCF) is built through the setup's exported operations, as the
// setup-file reader builds one, and handed to PGMIO_F2P::convert_sram_files,
// which converts the pages and calls the page writers. The setup per output
// type:
//   RBF, TTF, HEXOUT of a .sof      page conversion, create_rbf_file /
//                                   create_ttf_file / create_hex_file
//   POF, JIC (and POF_HPS, JIC_CVP) one page per assignment of the output's
//                                   flash device; create_pof_file /
//                                   create_pfl_file; reserved partitions and
//                                   boot records; secondary map and raw
//                                   programming data
//   POF for a family-73 device      the dispatcher's one-page recipe
//                                   (scheme 14, on-die flash options)
//   RPD, HEXOUT of a .pof/.jic      create_lcvs_bin_file / set_pof_hex
//   HELPER_IMAGE                    create_helper_rbf with one element of
//                                   the helper device
//   RBF_CVP, RPD_CVP, JIC_CVP,      the base type with the CvP split
//   POF_HPS                         (set_create_cvp_file) or the processor-
//                                   system split (set_create_hps_iocsr_file)
//   CERT_BIN, CERT_LIST             the attestation root file of the tree's
//                                   certificates (kvt_util_security.cpp)
//   EKP of a .sof or .pof           one page with the input's element and
//                                   its key, marked for a key-programming
//                                   file; generate_key_prog_file (a .pof is
//                                   the internal-flash image the key goes to)
//   CCERT, PROVISION_IMAGE          from the output's options alone: the
//                                   compact-certificate writer and the
//                                   provisioning builder (kvt_util_ccert.cpp)
//   JAM, JBC, ISC                   no setup: a one-element chain for the
//                                   STAPL writer (PGMIO_JAM), the element
//                                   read from an object file, or a fuse-only
//                                   element of the DEVICE option's device
//                                   whose fuse paths are the key or fuse
//                                   files, in tree order
//   SVF                             the same chain of an object or key-
//                                   programming file for the SVF writer
//                                   (PGMIO_SVF) at automatic options: program,
//                                   no blank check, voltage code 4, the
//                                   chain's highest TCK frequency
//   RBF_PARTIAL (a .pmsf)           no setup of ours: the library's secondary-
//                                   file writer of a PR mask file (its bool
//                                   twin, pgmio_write_pmsf_secondary_file)
//                                   reads the PMSF and writes its PR
//                                   bitstream as <name>.rbf, compressed by
//                                   the bitstream's "compression" option
//   RPD of a .sof, RPD beside      the raw output phase's raw programming
//   an RBF                         data of the SRAM image (set_sof_rpd)
// Types this build does not generate yet (raw-binary lists, CvP core raw
// files and the CvP split of raw programming data of a .sof) are refused
// with 20398 before anything runs: one refused file and nothing is
// generated.
//
// One request is finished-or-nothing: every file its roads write waits
// under its temporary name in the request's batch (pathkit's
// FIO_TEMP_BATCH) and all of them replace their targets only when every
// output was written; otherwise none does and every earlier file stays as
// it was. The batch's commit first checks that the inputs whose bytes were
// read from their mapped files still hold the bytes checked when they were
// read (210026 for one that changed: nothing is written); a failed request
// runs the same check, so an input cut short under a road is named. Every output is attempted; a road that answered true without
// writing a requested file gets 20398 for it, and a conversion that failed
// with no word (neither an error nor a prompt) gets 20398 for its output. Once the
// batch is committed, every file it moved into place gets 20397 (the
// requested ones first, then those a road wrote besides, such as the files
// of a cascade's further devices). A caller may hold the request in a batch
// of its own (brenna, which saves its settings file with the outputs): the
// files and their receipts then wait for that batch's commit.
//
// Callers: KVT_UTIL::generate (kvt_util.cpp).
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devinfo/devinfo.h"
#include "flashdb/flashdb.h"
#include "genshared/kvt_db.h"
#include "genshared/kvt_file_assistant.h"
#include "genshared/kvt_util.h"
#include "genshared/kvt_util_ccert.h"
#include "genshared/kvt_util_option_use.h"
#include "genshared/kvt_util_output_road.h"
#include "genshared/kvt_util_schema.h"
#include "genshared/kvt_util_security.h"
#include "genshared/kvt_util_tree.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_ekp_sequence.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_file_options.h"
#include "pgmio_jam_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_prov_bitstream_builder_export.h"
#include "pgmio_svf_export.h"
#include "pgmio_xml_enum_export.h"
#include "progshared/progshared.h"
#include "progshared/progshared_xml.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

using namespace kvt_tree;

namespace kvt_road {

namespace {

const char* const k_refusal = "This file type cannot be generated by this build.";
const char* const k_no_file = "The conversion reported success but wrote no file.";

}  // namespace

FILE_STATE file_state(const std::string& path) {
    FILE_STATE state;
    state.exists = ::stat(path.c_str(), &state.info) == 0 && S_ISREG(state.info.st_mode);
    return state;
}

bool written_since(const FILE_STATE& before, const std::string& path) {
    const FILE_STATE after = file_state(path);
    if (!after.exists) return false;
    if (!before.exists) return true;
    return after.info.st_ino != before.info.st_ino || after.info.st_dev != before.info.st_dev ||
           after.info.st_size != before.info.st_size || after.info.st_ctim.tv_sec != before.info.st_ctim.tv_sec ||
           after.info.st_ctim.tv_nsec != before.info.st_ctim.tv_nsec;
}

std::string full(const std::string& path) { return FIO_PATH(path).fullpath(); }

// Whether the road wrote `expected`: its file waits in the request's batch,
// or (a writer that wrote in place) the file on disk is new or changed.
bool was_written(const FIO_TEMP_BATCH& batch, const EXPECTED& expected) {
    return batch.holds(full(expected.path)) || written_since(expected.before, expected.path);
}

std::string without_extension(const DOR_EZOZEZ_XML_ELEMENT* output) {
    std::string folder = text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_DIRECTORY);
    if (folder.empty()) folder = ".";
    if (folder.back() != '/') folder += '/';
    return FIO_PATH(folder + text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_NAME)).fullpath();
}

std::string extension_of(KVT_FILE_TYPE type) {
    return fio_get_default_extension_string(KVT_DB::get_fio_ext_enum(type));
}

// The options an output's setup reads from the tree: the output's own,
// else those of its secondary files, which stand beside them (the check
// holds both to one value).
void read_output_options(const DOR_EZOZEZ_XML_ELEMENT* output, PGMIO_FILE_OPTIONS& options, PGMIO_CCF& setup) {
    uint32_t number = 0;
    bool on = false;
    if (const std::string* text = output_option(output, KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_S_ADDR))
        if (read_number(*text, number)) options.set_hex_start_address(number);
    // Counting up unless the user asks for down (ours: the records then
    // follow the file's byte order).
    const std::string* direction = output_option(output, KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_DIRECTION);
    options.set_hex_address_count_up(direction == nullptr || lower(*direction) != "down");
    // Without the bit swap the bytes stay as they are.
    const std::string* bitswap = output_option(output, KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_BITSWAP);
    setup.set_rpd_little_endian(!(bitswap != nullptr && read_switch(*bitswap, on) && on));
    if (const std::string* text = output_option(output, KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_USE_RELATIVE))
        if (read_switch(*text, on)) options.set_relative_address(on);
    if (const std::string* text = param(output, KVT_CMD_PARAM_OUTPUT_FILE_ALIAS_KEY_TWEAK))
        if (read_number(*text, number)) setup.set_alias_key_tweak(number);
    // Where a secure device manager finds the file system and the PUF data
    // in flash: the firmware descriptor's pairs the pointer update writes.
    if (const std::string* text = output_option(output, KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_S_ADDR))
        if (read_number(*text, number)) options.set_file_system_start_address(number);
    if (const std::string* text = output_option(output, KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_SIZE))
        if (read_number(*text, number)) options.set_file_system_size(number);
    if (const std::string* text = output_option(output, KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_PUF_S_ADDR))
        if (read_number(*text, number)) options.set_puf_start_address(number);
}

PGMIO_CCF_ADD_FILE_OPTIONS add_file_options(const DOR_EZOZEZ_XML_ELEMENT* bitstream) {
    PGMIO_CCF_ADD_FILE_OPTIONS options;
    options.m_fw_source = FIO_PATH(text_or_empty(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_FW_SOURCE));
    options.m_ccert_file = FIO_PATH(text_or_empty(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_CCERT_FILE));
    options.m_smsf_path = FIO_PATH(text_or_empty(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_SMSF_FILE));
    options.m_seu_recovery_enabled = switch_on(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_SEU_RECOVERY);
    return options;
}

// The scheme every element of the pages asks for by default (as
// set_default_prog_mode finds it); false when they differ or one has none
// in range, which the setup would take for a broken invariant.
bool common_default_scheme(PGMIO_CCF& setup, int& scheme) {
    bool found = false;
    for (unsigned page = 0; page < setup.get_n_pages(); ++page) {
        for (const PGM_CHAIN_ELEMENT* element : setup.get_device_chain(0, page)) {
            const ZOD_AVOICE* device = element ? element->get_device() : nullptr;
            if (device == nullptr) return false;
            int32_t value = device->get_info()->default_config_scheme;
            if (value == -1) value = 0;
            if (value < 0 || value > 24 || (found && value != scheme)) return false;
            scheme = value;
            found = true;
        }
    }
    return found;
}

// The on-die flash options of a family-73 device from the flash device's
// options 101-116 (chip_select has no field of its own).
void read_on_die_options(const DOR_EZOZEZ_XML_ELEMENT* device, DSET_MK_DEV_OPTIONS_INFO& info) {
    uint32_t number = 0;
    bool on = false;
    auto number_of = [&](int parameter, auto apply) {
        if (const std::string* text = param(device, parameter))
            if (read_number(*text, number)) apply(number);
    };
    auto switch_of = [&](int parameter, auto apply) {
        if (const std::string* text = param(device, parameter))
            if (read_switch(*text, on)) apply(on);
    };
    number_of(KVT_CMD_PARAM_FLASH_DEVICE_WATCHDOG_VALUE, [&](uint32_t v) {
        info.watchdog_enabled = true;
        info.watchdog_value = v;
    });
    switch_of(KVT_CMD_PARAM_FLASH_DEVICE_ENABLE_ENCRYPTED_POF_ONLY, [&](bool v) { info.epof = v; });
    switch_of(KVT_CMD_PARAM_FLASH_DEVICE_ENABLE_JTAG_SECURITY, [&](bool v) { info.secured_jtag = v; });
    switch_of(KVT_CMD_PARAM_FLASH_DEVICE_ENABLE_TEST, [&](bool v) { info.enable_test = v; });
    if (const std::string* text = param(device, KVT_CMD_PARAM_FLASH_DEVICE_UFM_SOURCE_FILE)) info.ufm_filepath = *text;
    switch_of(KVT_CMD_PARAM_FLASH_DEVICE_ENABLE_VERIFY_PROTECT, [&](bool v) { info.verify_protect = v; });
    number_of(KVT_CMD_PARAM_FLASH_DEVICE_UFM_SOURCE, [&](uint32_t v) { info.ufm_source = static_cast<int32_t>(v); });
    switch_of(KVT_CMD_PARAM_FLASH_DEVICE_FORCE_SSMCLK_TO_USE_ISMCLK, [&](bool v) { info.use_ssmclk = !v; });
    switch_of(KVT_CMD_PARAM_FLASH_DEVICE_CONFIG_FROM_CFM0_ONLY, [&](bool v) { info.auto_reconfigure = !v; });
    switch_of(KVT_CMD_PARAM_FLASH_DEVICE_ISP_SOURCE, [&](bool v) { info.isp_source = v; });
    switch_of(KVT_CMD_PARAM_FLASH_DEVICE_ENABLE_SPI_MODE, [&](bool v) { info.spi = v; });
    switch_of(KVT_CMD_PARAM_FLASH_DEVICE_ENABLE_USER_IOS_WEAK_PULLUP, [&](bool v) { info.io_pullup = v; });
    number_of(KVT_CMD_PARAM_FLASH_DEVICE_POWER_ON_SCHEME, [&](uint32_t v) { info.por = v; });
    switch_of(KVT_CMD_PARAM_FLASH_DEVICE_DISABLE_TEST, [&](bool v) { info.disable_test = v; });
    number_of(KVT_CMD_PARAM_FLASH_DEVICE_FALLBACK_ADDRESS, [&](uint32_t v) {
        info.fallback_enabled = true;
        info.fallback_address = v;
    });
}

PGMIO_PAGE_ADDRESS_MODE page_addresses(const PARTITION& partition, uint32_t& start, uint32_t& end) {
    const std::string* s = partition.start();
    const std::string* e = partition.end();
    const bool has_start = s != nullptr && !is_auto(*s) && read_number(*s, start);
    const bool has_end = e != nullptr && !is_auto(*e) && read_number(*e, end);
    if (!has_start) return PGMIO_PAGE_ADDRESS_AUTO;
    return has_end ? PGMIO_PAGE_ADDRESS_START_END : PGMIO_PAGE_ADDRESS_START;
}

// Reserved partitions and boot records of the flash device go into the
// setup's flash layout.
void add_reserved_layout(PGMIO_CCF& setup, const DOR_EZOZEZ_XML_ELEMENT* device, const std::set<std::string>& pages) {
    for (const auto* node : mbrs_of(device)) {
        CCF_MBR mbr;
        mbr.m_name = text_or_empty(node, KVT_CMD_PARAM_FLASH_DEVICE_MBR_ID);
        read_number(text_or_empty(node, KVT_CMD_PARAM_FLASH_DEVICE_MBR_S_ADDR), mbr.m_start);
        read_number(text_or_empty(node, KVT_CMD_PARAM_FLASH_DEVICE_MBR_E_ADDR), mbr.m_end);
        mbr.m_size = mbr.m_end - mbr.m_start + 1;
        if (!mbr.m_name.empty() && mbr.m_size != 0) setup.add_mbr(static_cast<unsigned>(-1), mbr);
    }
    for (const PARTITION& partition : partitions_of(device)) {
        if (!partition.reserved() || pages.count(partition.id()) != 0) continue;
        CCF_PARTITION record;
        record.m_name = partition.id();
        record.m_addr_mode = page_addresses(partition, record.m_start, record.m_end);
        if (const std::string* size = partition.size()) read_number(*size, record.m_size);
        if (!record.m_name.empty() && record.m_size != 0) setup.add_partition(static_cast<unsigned>(-1), record);
    }
}

// The core list of the image in `sof`, for telling why the setup refused
// it (add_sof_file refuses an image that carries one without a word); empty
// when the file holds none. Read again only on that failure, never on the
// road that converts.
std::string refused_core_list(const FIO_PATH& sof) {
    PGM_CHAIN_ELEMENT element;
    element.set_path(sof);
    if (!PGM_CHAIN_ELEMENT::create_chain_element(&element, false, nullptr, false)) return {};
    const PGMIO_BITFIELD* image = element.get_bitfield();
    std::string list = image != nullptr ? image->get_core_list() : std::string();
    // The list is kept with its closing separator.
    if (!list.empty() && list.back() == ';') list.pop_back();
    return list;
}

std::string first_device_name(PGMIO_CCF& setup) {
    const PGM_CHAIN_ELEMENT* element = setup.get_element(0, 0, 0);
    const ZOD_AVOICE* device = element ? element->get_device() : nullptr;
    return device ? device->get_name() : std::string();
}

// "auto": the default configuration device of the first element's family
// for the scheme; empty when there is none.
std::string default_config_device(PGMIO_CCF& setup, PGMIO_CONFIG_SCHEME scheme) {
    const PGM_CHAIN_ELEMENT* element = setup.get_element(0, 0, 0);
    const ZOD_AVOICE* device = element ? element->get_device() : nullptr;
    if (device == nullptr || device->get_pcf_info() == nullptr) return {};
    PGM_PCF_CONTAINER* container = device->get_pcf_info();
    if (!container->is_pcf_file_info_exists(device->get_pcf())) return {};
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = container->get_pcf_file_info(device->get_pcf());
    if (records == nullptr || records->empty() || records->front() == nullptr) return {};
    std::string name;
    records->front()->get_default_cfg_dev(device->get_user_family_type(), scheme, &name);
    return name;
}

// Posts 20398 for every file of the tree the road does not write; true when
// there was none.
bool refuse_unwired(const DOR_EZOZEZ_XML_KVT_KVT* tree) {
    bool none = true;
    for (const auto* output : items_of(tree->output_files)) {
        const KVT_FILE_TYPE type = known_type(text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_TYPE));
        FIO_EXTENSION_TYPE input = FIO_EXT_NONE;
        if (const std::string* id = param(output, KVT_CMD_PARAM_OUTPUT_FILE_BITSTREAM_ID))
            if (const auto* bitstream = bitstream_of(tree, *id)) input = input_kind(bitstream);
        if (!wired(type, input)) {
            none = false;
            pgmio_post_fail_to_create_file(kind_of(type, output),
                                           output_file(output, KVT_CMD_PARAM_OUTPUT_FILE_NAME, type), k_refusal);
        }
        for (const auto* secondary : secondaries_of(output)) {
            const KVT_FILE_TYPE secondary_type = secondary_type_of(secondary);
            if (wired_secondary(type, secondary_type)) continue;
            none = false;
            pgmio_post_fail_to_create_file(KVT_DB::get_tooltip(secondary_type),
                                           secondary_file(output, secondary, secondary_type), k_refusal);
        }
    }
    return none;
}

// An input an earlier road of the request wrote is not on disk yet (its
// target still holds the earlier file): the road refuses it rather than
// read the earlier file.
bool OUTPUT_ROAD::reads_own_output() {
    for (const PAGE_SOURCE& source : page_sources(m_tree, m_output, partitions_of(flash_device_of(m_tree, m_output)))) {
        const std::string input = full(text_or_empty(source.bitstream, KVT_CMD_PARAM_BITSTREAM_PATH));
        if (!m_batch.holds(input)) continue;
        fail("The input file " + input + " is an output of this same request, which writes it only when the "
             "request ends.");
        return true;
    }
    return false;
}

bool OUTPUT_ROAD::build_pages(PGMIO_CCF& setup) {
    const DOR_EZOZEZ_XML_ELEMENT* device = flash_device_of(m_tree, m_output);
    m_partitions = partitions_of(device);
    const std::vector<PAGE_SOURCE> sources = page_sources(m_tree, m_output, m_partitions);
    setup.set_n_pages(static_cast<unsigned>(sources.size()));
    if (!sources.empty()) m_input = input_kind(sources.front().bitstream);
    std::set<std::string> used;
    for (unsigned page = 0; page < sources.size(); ++page) {
        const PAGE_SOURCE& source = sources[page];
        PGMIO_CCF_ADD_FILE_OPTIONS options = add_file_options(source.bitstream);
        // A remote-update boot output, or a bitstream that asks for its
        // remote-update boot information: the element becomes the frame
        // generator's or image assembler's remote-update boot bitstream,
        // which is made when the element is created, so the flag goes in
        // before.
        options.m_rsu_boot = switch_on(m_output, KVT_CMD_PARAM_OUTPUT_FILE_RSU_BOOT) ||
                             switch_on(source.bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_RSU_BOOT_INFO);
        FIO_PATH sof(FIO_PATH(text_or_empty(source.bitstream, KVT_CMD_PARAM_BITSTREAM_PATH)).fullpath());
        if (!add_input(setup, sof, page, &options)) return false;
        if (!refuse_encryption(setup, source.bitstream, page)) return false;
        if (!kvt_apply_security_options(setup, source.bitstream, page)) return false;
        if (options.m_rsu_boot || options.m_seu_recovery_enabled) keep_design_mode(setup, page);
        const std::string replaced = options.m_rsu_boot ? "the remote-update boot bitstream (option \"rsu_boot_info\")"
                                     : options.m_seu_recovery_enabled
                                         ? "the SEU-recovery bitstream (option \"seu_recovery\")"
                                         : std::string();
        if (!check_key_chain(setup, source.bitstream, page, replaced)) return false;
        apply_image_options(setup, source.bitstream, page);
        setup.set_page_number(page, page);
        if (source.partition != nullptr) {
            used.insert(source.partition->id());
            setup.set_page_user_name(source.partition->id(), page);
            uint32_t start = 0, end = 0xFFFFFFFF, extra = 0;
            const PGMIO_PAGE_ADDRESS_MODE mode = page_addresses(*source.partition, start, end);
            setup.set_addr_scheme(page, mode);
            if (mode != PGMIO_PAGE_ADDRESS_AUTO) setup.set_start_address(start, page);
            if (mode == PGMIO_PAGE_ADDRESS_START_END) setup.set_end_address(end, page);
            if (const std::string* text = source.partition->extra_space())
                if (read_number(*text, extra)) setup.set_requested_extra_space(extra, page);
        }
        if (const std::string* text = param(source.bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_COMPRESSION)) {
            bool on = false;
            if (read_switch(*text, on)) setup.set_use_compression(on);
        }
    }
    if (device != nullptr) add_reserved_layout(setup, device, used);
    return true;
}

// What a bitstream asks of its image besides its security options: the
// option bits that let partial-reconfiguration bitstreams be decrypted or
// decompressed, and the application image of a remote-update upgrade
// image (the setup's, so the last bitstream that names one holds).
void OUTPUT_ROAD::apply_image_options(PGMIO_CCF& setup, const DOR_EZOZEZ_XML_ELEMENT* bitstream, unsigned page) {
    const PGM_CHAIN_ELEMENT* element = setup.get_element(0, 0, page);
    if (element != nullptr && element->get_bitfield() != nullptr) {
        if (switch_on(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_DECRYPTION_DURING_PR))
            setup.set_decryption_pr_bitstream(0, 0, page);
        if (switch_on(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_DECOMPRESSION_DURING_PR))
            setup.set_decompression_pr_bitstream(0, 0, page);
    }
    if (const std::string* path = param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE))
        setup.set_app_image_path(FIO_PATH(full(*path)));
    if (switch_on(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE_ONLY)) setup.set_app_image_only(true);
}

bool OUTPUT_ROAD::choose_scheme(PGMIO_CCF& setup) {
    int scheme = PGMIO_CS_ILLEGAL;
    if (!KVT_FILE_ASSISTANT::get_config_mode(m_tree, scheme) || scheme == PGMIO_CS_ILLEGAL) {
        if (!common_default_scheme(setup, scheme))
            return fail("The bitstreams of this output file do not share one configuration scheme.");
    }
    setup.get_file_options()->set_mode(static_cast<PGMIO_CONFIG_SCHEME>(scheme));
    setup.set_passive_prog_mode(static_cast<PGMIO_CONFIG_SCHEME>(scheme));
    return true;
}

bool OUTPUT_ROAD::run() {
    if (reads_own_output()) return false;
    const std::string kind = kind_of(m_type, m_output);
    const std::string main_file = m_stem + extension_of(m_type);
    if (m_type == KVT_FILE_TYPE_CERT_BIN || m_type == KVT_FILE_TYPE_CERT_LIST) {
        // The writer posts why a file was not written.
        expect(kind, main_file);
        return kvt_write_certificates(m_tree, main_file) && report();
    }
    if (m_type == KVT_FILE_TYPE_CCERT || m_type == KVT_FILE_TYPE_PROVISION_IMAGE) {
        // The writer or builder posts why a file was not written; one that
        // stops without a message still leaves the user told. A certificate's
        // receipt names it signed or unsigned, as its writer does.
        const uint64_t errors = msg_error_count();
        const bool certificate = m_type == KVT_FILE_TYPE_CCERT;
        expect(certificate ? kvt_ccert_receipt_kind(m_output) : kind, main_file);
        const bool written =
            certificate ? kvt_write_ccert(m_output, main_file) : kvt_write_provision_image(m_output, main_file);
        if (!written) return msg_error_count() != errors ? false : fail("The file could not be made.");
        return report();
    }
    if (m_type == KVT_FILE_TYPE_EKP) {
        // The writer posts why a file was not written.
        expect(kind, main_file);
        if (!write_key_programming_file(main_file)) return false;
        // The writer told of its file; it gets no second receipt.
        m_receipts.list.push_back({std::string(), full(main_file)});
        return report();
    }
    if (m_type == KVT_FILE_TYPE_RBF_PARTIAL) {
        // The library's writer posts why the file was not written.
        expect(kind, main_file);
        const uint64_t errors = msg_error_count();
        if (!write_partial_file(main_file))
            return msg_error_count() != errors ? false : fail("The file could not be made.");
        return report();
    }
    if (is_jtag_type(m_type)) {
        // The element's reader and the writer post why a file was not
        // written; one that stops with a prompt alone leaves the user told.
        expect(kind, main_file);
        const uint64_t errors = msg_error_count();
        if (!write_jtag_file(main_file)) return msg_error_count() != errors ? false : fail("The file could not be made.");
        return report();
    }
    PGMIO_FILE_OPTIONS options;
    std::string config_device;
    const ZOD_AVOICE* config = nullptr;
    if (is_flash_type(m_type)) {
        config_device = named_config_device(m_tree, m_output);
        config = is_auto(config_device) ? nullptr : ZOD_AVOICE_INDEX::lookup_device(config_device);
    }
    const bool on_die = config != nullptr && m_base == KVT_FILE_TYPE_POF &&
                        static_cast<int>(config->get_user_family_type()) == DEV_FAMILY_MARROWICK;
    // The output carries its type's extension, as in a setup file: the
    // page writer's prechecks take the requested kinds from it (and a
    // split names its two halves after it). The raw programming data of a
    // .sof are asked for by set_sof_rpd, with which the precheck does not
    // take ".rpd" for a serial configuration device's raw data.
    const FIO_PATH output(main_file);
    PGMIO_CCF setup(output, on_die ? config_device : std::string(), &options, 1, 0, false, 10.0, 1.0, false, true);
    setup.set_width(1);
    read_output_options(m_output, options, setup);
    std::unique_ptr<PGMIO_DVQ_ADVANCED_OPTIONS> advanced;
    DSET_MK_DEV_OPTIONS_INFO on_die_options;

    if (m_type == KVT_FILE_TYPE_HELPER_IMAGE) {
        // The helper image of the helper device, written as the output.
        const ZOD_AVOICE* helper = ZOD_AVOICE_INDEX::lookup_device(text_or_empty(m_output, KVT_CMD_PARAM_OUTPUT_FILE_DEVICE));
        int scheme = PGMIO_CS_ILLEGAL;
        KVT_FILE_ASSISTANT::get_config_mode(m_tree, scheme);
        if (scheme != PGMIO_CS_SDMMC_X4 && scheme != PGMIO_CS_SDMMC_X8) scheme = PGMIO_CS_ACTIVE_SERIAL_X4;
        setup.set_n_pages(1);
        // The engine picks the helper kind from the scheme of the options.
        options.set_mode(static_cast<PGMIO_CONFIG_SCHEME>(scheme));
        std::string helper_name = helper->get_name();
        setup.set_hlpr_device(&helper_name);
        FIO_PATH helper_file(main_file);
        setup.set_hlpr_file(&helper_file);
        setup.set_create_helper_rbf(true);
        setup.set_passive_prog_mode(static_cast<PGMIO_CONFIG_SCHEME>(scheme));
        // The element is the helper of the flash the scheme reads (the
        // helper writer names the image by this type).
        const PGM_HELPER_TYPE_ENUM helper_type =
            scheme == PGMIO_CS_ACTIVE_SERIAL_X4 ? PGM_HELPER_QSPI : PGM_HELPER_SDMMC;
        auto element = std::make_unique<PGM_CHAIN_ELEMENT>(helper);
        element->set_helper_type(helper_type);
        FIO_PATH sfl;
        PGM_CHAIN_ELEMENT::get_helper_filename(helper, &sfl, false, nullptr, helper_type);
        element->set_helper_path(sfl);
        if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), false, nullptr, false,
                                                     static_cast<PGMIO_CONFIG_SCHEME>(scheme)) ||
            element->get_bitfield() == nullptr)
            return false;
        // The assembler makes this helper for the flash the scheme reads and
        // no design file is read, so the element records that scheme as its
        // image's programming mode: the setup's check of a secure-device-
        // manager image against the scheme then has no mismatch to warn of.
        pgmio_set_named_enum(element->get_bitasm_device_info()->values, "prog_mode", static_cast<uint32_t>(scheme),
                             true);
        if (!setup.add_chain_element(element.get(), 0, 0, 0)) return false;
        element.release();
        expect(kind, main_file);
    } else if (on_die) {
        // The dispatcher's one-page recipe for a device with on-die
        // configuration flash.
        advanced = std::make_unique<PGMIO_DVQ_ADVANCED_OPTIONS>();
        options.set_configuration_eprom(config_device);
        options.set_create_pof_file(true);
        setup.set_dvq_advanced_options(advanced.get());
        setup.set_passive_prog_mode(PGMIO_CS_INTERNAL_CONFIGURATION);
        setup.set_compiler_flow(true);
        setup.set_mem_map_file(false);
        setup.set_n_pages(1);
        setup.set_page(0);
        setup.set_addr_scheme(0, PGMIO_PAGE_ADDRESS_AUTO);
        setup.set_start_address(0, 0);
        setup.set_end_address(0xFFFFFFFF, 0);
        setup.set_page_table(0, 0);
        setup.set_page_number(0, 0);
        setup.set_page_user_name("page_0", 0);
        FIO_PATH sof(FIO_PATH(text_or_empty(first_bitstream(m_tree, m_output), KVT_CMD_PARAM_BITSTREAM_PATH)).fullpath());
        if (!add_input(setup, sof, 0, nullptr)) return false;
        if (!refuse_encryption(setup, first_bitstream(m_tree, m_output), 0)) return false;
        if (!kvt_apply_security_options(setup, first_bitstream(m_tree, m_output), 0)) return false;
        read_on_die_options(flash_device_of(m_tree, m_output), on_die_options);
        setup.set_internal_configuration_option(&on_die_options);
        expect(kind, main_file);
    } else {
        if (!build_pages(setup) || !choose_scheme(setup)) return false;
        const bool from_programming_file = m_input == FIO_EXT_POF || m_input == FIO_EXT_JIC;
        switch (m_base) {
        case KVT_FILE_TYPE_RBF: options.set_create_rbf_file(true); break;
        case KVT_FILE_TYPE_TTF: options.set_create_ttf_file(true); break;
        case KVT_FILE_TYPE_HEXOUT:
            if (from_programming_file)
                setup.set_pof_hex(true);
            else
                options.set_create_hex_file(true);
            break;
        // Of a .sof, the raw programming data of its SRAM image (the raw
        // output phase writes them from the frames, no flash layout); of a
        // programming file, those of the image it holds.
        case KVT_FILE_TYPE_RPD:
            if (from_programming_file)
                options.set_create_lcvs_bin_file(true);
            else
                setup.set_sof_rpd(true);
            break;
        case KVT_FILE_TYPE_POF: options.set_create_pof_file(true); break;
        case KVT_FILE_TYPE_JIC: {
            options.set_create_pfl_file(true);
            const std::string* loader = param(settings_of(m_tree), KVT_CMD_PARAM_FLASH_LOADER_FLASH_LOADER);
            std::string helper = loader ? *loader : first_device_name(setup);
            setup.set_hlpr_device(&helper);
            break;
        }
        default: return fail(k_refusal);
        }
        if (is_flash_type(m_type)) {
            if (is_auto(config_device)) config_device = default_config_device(setup, setup.get_passive_prog_mode());
            if (config_device.empty()) return fail("No configuration device is known for this output file.");
            setup.set_device(&config_device);
        }
        if (is_split_type(m_type)) {
            const SPLIT_HALVES halves = split_halves(m_type, m_output, main_file);
            const bool hps = halves.hps;
            if (hps) {
                setup.set_create_hps_iocsr_file(true);
            } else {
                setup.set_create_cvp_file(true);
                // The element takes the flag only for a CvP image; anything
                // else would be written whole, not split as asked.
                for (unsigned page = 0; page < setup.get_n_pages(); ++page)
                    for (PGM_CHAIN_ELEMENT* element : setup.get_device_chain(0, page))
                        if (!element->set_cvp_pcie_enabled_flag(true)) return fail("The bitstream is not a CvP image.");
            }
            // The periphery (or processor-system) half and the core half; a
            // processor-system split the page builder does not make leaves
            // the whole file.
            if (hps) expect(kind, main_file, 1);
            expect(kind, halves.first, 2);
            expect(KVT_DB::get_tooltip(KVT_FILE_TYPE_RBF), halves.core, 2);
        } else {
            expect(kind, main_file);
        }
    }
    for (const auto* secondary : secondaries_of(m_output)) {
        const KVT_FILE_TYPE type = secondary_type_of(secondary);
        const std::string path = secondary_file(m_output, secondary, type);
        if (type == KVT_FILE_TYPE_MAP) {
            setup.set_mem_map_file(true);
            setup.set_mem_map_file_path(FIO_PATH(path));
        } else if (type == KVT_FILE_TYPE_FIF) {
            // The raw output phase writes "<output>.fif" beside the raw
            // binary file (check_output holds the name to that).
            setup.set_create_fif_file(true);
            if (PGMIO_FILE_OPTIONS* options = setup.get_file_options()) options->set_create_fif_file(true);
        } else if (m_type == KVT_FILE_TYPE_RBF) {
            // The raw programming data of the same SRAM image, written by
            // the raw output phase beside the raw binary file under its
            // name (check_output holds the name to that).
            setup.set_sof_rpd(true);
        } else {
            setup.set_auto_create_rpd(true);
            setup.set_auto_create_rpd_path(FIO_PATH(path));
        }
        expect(KVT_DB::get_tooltip(type), path);
    }
    // A writer may stop without a word: the user is told which file was
    // not written. One that stopped with an error, or with a prompt that
    // says why (a setup check that only prompts, data that do not fit the
    // configuration device), has told the one cause already.
    const auto told = [] { return msg_error_count() + msg_ok_prompt_count(); };
    const uint64_t before = told();
    if (!PGMIO_F2P::convert_sram_files(setup)) return told() != before ? false : fail("The conversion failed.");
    return report();
}

// One page with the input's element and its key, marked for a key-
// programming file at the output's path; the key-programming switches stay
// off. A programmer object file input is the internal-flash image the key
// is merged into, and only such a file is taken. Without a bitstream there
// is no page and nothing is written (report() tells so).
bool OUTPUT_ROAD::write_key_programming_file(const std::string& main_file) {
    const DOR_EZOZEZ_XML_ELEMENT* bitstream = first_bitstream(m_tree, m_output);
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF setup(FIO_PATH(main_file), std::string(), &options, 1, 0, false, 10.0, 1.0, false, true);
    setup.set_width(1);
    FIO_PATH pof;
    if (bitstream != nullptr) {
        setup.set_n_pages(1);
        PGMIO_CCF_ADD_FILE_OPTIONS add = add_file_options(bitstream);
        FIO_PATH input(FIO_PATH(text_or_empty(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH)).fullpath());
        if (!add_input(setup, input, 0, &add)) return false;
        if (input_kind(bitstream) == FIO_EXT_POF) {
            PGM_CHAIN_ELEMENT* element = setup.get_element(0, 0, 0);
            if (element == nullptr || !element->is_marrowick(true)) {
                pgmio_post_invalid_ekp_input_file("Olvan 10", "pof");
                return false;
            }
            pof = input;
        }
        // A device that cannot encrypt is told before its key is read, in
        // the key-programming writer's words.
        const std::string name = kvt_element_without_encryption(setup, bitstream, 0);
        if (!name.empty()) {
            pgmio_post_fail_to_create_file("EKP", main_file, "Device " + name + " does not support encryption.");
            return false;
        }
        // A device with on-die configuration flash takes its key in the ICB
        // words of its programmer object file, which a design image does
        // not hold: only the .pof is an input here.
        bool on_die_flash = false;
        PGM_CHAIN_ELEMENT* element = setup.get_element(0, 0, 0);
        if (pof.fullpath().empty() && element != nullptr) element->is_sram_marrowick(&on_die_flash);
        if (on_die_flash) {
            pgmio_post_invalid_ekp_input_file("Olvan 10", "pof");
            return false;
        }
        // A key-programming file is written only when a JTAG programming
        // file of it could program the key.
        if (const std::string refusal = pgmio_ekp_jtag_refusal(element != nullptr ? element->get_device() : nullptr);
            !refusal.empty()) {
            pgmio_post_fail_to_create_file("EKP", main_file, refusal);
            return false;
        }
        if (!kvt_apply_security_options(setup, bitstream, 0)) return false;
        setup.set_page_number(0, 0);
        FIO_PATH ekp(main_file);
        setup.set_gen_kpf(true, 0, 0, 0);
        setup.set_kpf_path(ekp, 0, 0, 0);
    }
    return setup.generate_key_prog_file(pof);
}

// The PR bitstream of the output's PMSF through the library's secondary-
// file writer of a PR mask file, which builds its own one-page setup, reads
// the PMSF (with the bitstream's compression; no option names dynamic
// compression, so it stays off) and writes the raw file at `main_file`.
bool OUTPUT_ROAD::write_partial_file(const std::string& main_file) {
    const DOR_EZOZEZ_XML_ELEMENT* bitstream = first_bitstream(m_tree, m_output);
    if (bitstream == nullptr) return fail("The output file has no bitstream.");
    PGMIO_FILE_OPTIONS options;
    options.set_create_rbf_file(true);
    const bool compress = switch_on(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_COMPRESSION);
    return pgmio_write_pmsf_secondary_file(FIO_PATH(full(text_or_empty(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH))),
                                           main_file, &options, compress, false);
}

// The files written get their receipts (posted once the request's files
// are in place); 20398 for a requested file that was not (of a split, the
// whole file or both halves).
bool OUTPUT_ROAD::report() {
    std::vector<bool> written(m_expected.size());
    std::map<int, bool> group_written;  // alternative group -> all of it written
    for (size_t i = 0; i < m_expected.size(); ++i) {
        written[i] = was_written(m_batch, m_expected[i]);
        if (written[i] && !m_receipts.has(full(m_expected[i].path)))
            m_receipts.list.push_back({m_expected[i].kind, full(m_expected[i].path)});
        if (m_expected[i].group == 0) continue;
        auto [it, inserted] = group_written.emplace(m_expected[i].group, written[i]);
        if (!inserted) it->second = it->second && written[i];
    }
    // Files the road wrote besides those asked for by name (the further
    // devices of a cascade) take the kind of the requested file with their
    // extension, else the output's.
    for (const std::string& path : m_batch.targets()) {
        if (m_receipts.has(path)) continue;
        std::string kind = kind_of(m_type, m_output);
        const std::string extension = lower(FIO_PATH(path).extension());
        for (const EXPECTED& expected : m_expected) {
            if (lower(FIO_PATH(expected.path).extension()) != extension) continue;
            kind = expected.kind;
            break;
        }
        m_receipts.list.push_back({kind, path});
    }
    bool any_group = false;
    for (const auto& entry : group_written) any_group = any_group || entry.second;
    bool ok = true;
    for (size_t i = 0; i < m_expected.size(); ++i) {
        // A split missing altogether is told by the files of its last
        // alternative.
        const bool missing = m_expected[i].group == 0 ? !written[i] : !any_group && m_expected[i].group == 2;
        if (missing) {
            pgmio_post_fail_to_create_file(m_expected[i].kind, m_expected[i].path, k_no_file);
            ok = false;
        }
    }
    return ok;
}

}  // namespace kvt_road

using namespace kvt_road;

bool kvt_generate_outputs(DOR_EZOZEZ_XML_KVT_KVT* tree) {
    // Decided before anything runs: one refused file, nothing generated.
    if (!refuse_unwired(tree)) return false;
    FIO_TEMP_BATCH batch;
    RECEIPTS receipts;
    bool all = true;
    for (const auto* output : items_of(tree->output_files)) {
        OUTPUT_ROAD road(tree, output, batch, receipts);
        if (!road.run()) all = false;
    }
    // A failed output: the batch's destructor removes every file waiting.
    // An input changed under the request is named, once: a writer that
    // failed on it (a write from its mapped image) named it in place of
    // its output.
    if (!all) {
        FIO_TEMP_OUTPUT::run_commit_check();
        return false;
    }
    // The receipts wait for the files: inside a batch of the caller's (the
    // settings file brenna saves belongs to the same request), until that
    // batch has put them in place.
    for (const RECEIPT& receipt : receipts.list)
        if (!receipt.kind.empty())
            batch.after_commit([receipt] { pgmio_post_file_created(receipt.kind, receipt.path); });
    if (!batch.commit()) {
        // No target named: an input changed while it was read (posted by
        // the commit check).
        if (!batch.failed_target().empty()) pgmio_post_file_io_error(batch.failed_target());
        return false;
    }
    return true;
}
