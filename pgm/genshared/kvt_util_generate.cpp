// genshared: the generation road of KVT_UTIL::generate and the checks it
// adds to KVT_UTIL::check.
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
// writing a requested file gets 20398 for it, and a road that failed with
// no error posted (a prompt alone) gets 20398 for its output. Once the
// batch is committed, every file it moved into place gets 20397 (the
// requested ones first, then those a road wrote besides, such as the files
// of a cascade's further devices). A caller may hold the request in a batch
// of its own (brenna, which saves its settings file with the outputs): the
// files and their receipts then wait for that batch's commit.
//
// Callers: KVT_UTIL::check and KVT_UTIL::generate (kvt_util.cpp).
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

#include "flashdb/flashdb.h"
#include "genshared/kvt_db.h"
#include "genshared/kvt_file_assistant.h"
#include "genshared/kvt_util.h"
#include "genshared/kvt_util_ccert.h"
#include "genshared/kvt_util_option_use.h"
#include "genshared/kvt_util_schema.h"
#include "genshared/kvt_util_security.h"
#include "genshared/kvt_util_tree.h"
#include "noticer/noticer.h"
#include "devinfo/devinfo.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_file_options.h"
#include "pgmio_ekp_sequence.h"
#include "pgmio_jam_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_prov_bitstream_builder_export.h"
#include "pgmio_svf_export.h"
#include "pgmio_xml_enum_export.h"
#include "progshared/progshared.h"
#include "progshared/progshared_xml.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

using namespace kvt_tree;

namespace {

using ELEMENTS = std::vector<DOR_EZOZEZ_XML_ELEMENT*>;

constexpr unsigned k_max_pages = 8;
const char* const k_refusal = "This file type cannot be generated by this build.";
const char* const k_no_file = "The conversion reported success but wrote no file.";

void settings_error(const std::string& detail) { progshared_post_settings_error(detail); }

const std::string* param(const DOR_EZOZEZ_XML_ELEMENT* node, int parameter) {
    return kvt_param_text(node, parameter);
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool is_auto(const std::string& text) { return lower(text) == "auto"; }

bool read_number(const std::string& text, uint32_t& value) {
    return PROGSHARED::convert_user_string_to_dword(text, value);
}

bool switch_on(const DOR_EZOZEZ_XML_ELEMENT* node, int parameter) {
    bool on = false;
    const std::string* text = param(node, parameter);
    return text != nullptr && read_switch(*text, on) && on;
}

const DOR_EZOZEZ_XML_ELEMENT* settings_of(const DOR_EZOZEZ_XML_KVT_KVT* tree) {
    return tree->find_child(DOR_EZOZEZ_XML_ENUM_SETTINGS);
}

// ------------------------------------------------------------ the tree read

bool is_flash_type(KVT_FILE_TYPE type) { return !KVT_DB::get_config_device_family(type).empty(); }

// The type the output stands for once its split is taken off.
KVT_FILE_TYPE base_type(KVT_FILE_TYPE type) { return kvt_split_base_type(type); }

bool is_split_type(KVT_FILE_TYPE type) { return base_type(type) != type; }

// How messages name the kind of an output of `type`: a CvP split type
// written as the processor-system split (option "hps") by that split.
std::string kind_of(KVT_FILE_TYPE type, const DOR_EZOZEZ_XML_ELEMENT* output) {
    if (!is_split_type(type) || type == KVT_FILE_TYPE_POF_HPS || !switch_on(output, KVT_CMD_PARAM_OUTPUT_FILE_HPS))
        return KVT_DB::get_tooltip(type);
    return KVT_DB::get_tooltip(base_type(type)) + " split for the processor system";
}

const DOR_EZOZEZ_XML_ELEMENT* find_item(const ELEMENTS& group, int id_param, const std::string& id) {
    for (const auto* item : items_of(group))
        if (text_or_empty(item, id_param) == id) return item;
    return nullptr;
}

const DOR_EZOZEZ_XML_ELEMENT* bitstream_of(const DOR_EZOZEZ_XML_KVT_KVT* tree, const std::string& id) {
    return find_item(tree->bitstreams, KVT_CMD_PARAM_BITSTREAM_ID, id);
}

const DOR_EZOZEZ_XML_ELEMENT* flash_device_of(const DOR_EZOZEZ_XML_KVT_KVT* tree,
                                               const DOR_EZOZEZ_XML_ELEMENT* output) {
    const std::string* id = param(output, KVT_CMD_PARAM_OUTPUT_FILE_FLASH_DEVICE_ID);
    return id ? find_item(tree->flash_devices, KVT_CMD_PARAM_FLASH_DEVICE_ID, *id) : nullptr;
}

// A partition of a flash device, directly or inside a boot record, with the
// parameters of its level.
struct PARTITION {
    const DOR_EZOZEZ_XML_ELEMENT* node = nullptr;
    bool in_mbr = false;
    std::string id() const {
        return text_or_empty(node, in_mbr ? KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_ID
                                          : KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_ID);
    }
    const std::string* start() const {
        return param(node, in_mbr ? KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_S_ADDR
                                  : KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_S_ADDR);
    }
    const std::string* end() const {
        return param(node, in_mbr ? KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_E_ADDR
                                  : KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_E_ADDR);
    }
    const std::string* size() const {
        return param(node, in_mbr ? KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_SIZE
                                  : KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_SIZE);
    }
    const std::string* extra_space() const {
        return param(node, in_mbr ? KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_EXTRA_SPACE
                                  : KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_EXTRA_SPACE);
    }
    bool reserved() const {
        return switch_on(node, in_mbr ? KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_RESERVED
                                      : KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_RESERVED);
    }
};

std::vector<PARTITION> partitions_of(const DOR_EZOZEZ_XML_ELEMENT* device) {
    std::vector<PARTITION> result;
    if (device == nullptr) return result;
    for (const auto* child : device->get_children()) {
        if (child->get_element_type() == DOR_EZOZEZ_XML_ENUM_PARTITION) {
            result.push_back({child, false});
        } else if (child->get_element_type() == DOR_EZOZEZ_XML_ENUM_MBR) {
            for (const auto* partition : child->get_children())
                if (partition->get_element_type() == DOR_EZOZEZ_XML_ENUM_PARTITION) result.push_back({partition, true});
        }
    }
    return result;
}

std::vector<const DOR_EZOZEZ_XML_ELEMENT*> mbrs_of(const DOR_EZOZEZ_XML_ELEMENT* device) {
    std::vector<const DOR_EZOZEZ_XML_ELEMENT*> result;
    if (device == nullptr) return result;
    for (const auto* child : device->get_children())
        if (child->get_element_type() == DOR_EZOZEZ_XML_ENUM_MBR) result.push_back(child);
    return result;
}

// One page of an output: its bitstream, and the partition it goes to.
struct PAGE_SOURCE {
    const DOR_EZOZEZ_XML_ELEMENT* bitstream = nullptr;
    const PARTITION* partition = nullptr;
};

// The pages of an output: the assignments of its flash device's partitions
// in tree order; without any, the output's own bitstream.
std::vector<PAGE_SOURCE> page_sources(const DOR_EZOZEZ_XML_KVT_KVT* tree, const DOR_EZOZEZ_XML_ELEMENT* output,
                                      const std::vector<PARTITION>& partitions) {
    std::vector<PAGE_SOURCE> pages;
    for (const auto* assignment : items_of(tree->assignments)) {
        const std::string* partition_id = param(assignment, KVT_CMD_PARAM_ASSIGNMENT_PARTITION_ID);
        const std::string* bitstream_id = param(assignment, KVT_CMD_PARAM_ASSIGNMENT_BITSTREAM_ID);
        if (partition_id == nullptr || bitstream_id == nullptr) continue;
        for (const PARTITION& partition : partitions) {
            if (partition.id() != *partition_id) continue;
            pages.push_back({bitstream_of(tree, *bitstream_id), &partition});
            break;
        }
    }
    if (pages.empty()) {
        const std::string* id = param(output, KVT_CMD_PARAM_OUTPUT_FILE_BITSTREAM_ID);
        if (id != nullptr) pages.push_back({bitstream_of(tree, *id), nullptr});
    }
    return pages;
}

// The bitstream of an output's first page, or null.
const DOR_EZOZEZ_XML_ELEMENT* first_bitstream(const DOR_EZOZEZ_XML_KVT_KVT* tree,
                                               const DOR_EZOZEZ_XML_ELEMENT* output) {
    const std::vector<PARTITION> partitions = partitions_of(flash_device_of(tree, output));
    const std::vector<PAGE_SOURCE> pages = page_sources(tree, output, partitions);
    return pages.empty() ? nullptr : pages.front().bitstream;
}

FIO_EXTENSION_TYPE input_kind(const DOR_EZOZEZ_XML_ELEMENT* bitstream) {
    const FIO_PATH path(FIO_PATH(text_or_empty(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH)).fullpath());
    return fio_get_extension_type(path.extension());
}

// A device with on-die configuration flash is the configuration device of
// its own programmer object file: the name of the first page's device when
// it is of family 73 and the output a POF, else empty.
std::string on_die_input_device(const DOR_EZOZEZ_XML_KVT_KVT* tree, const DOR_EZOZEZ_XML_ELEMENT* output) {
    if (base_type(known_type(text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_TYPE))) != KVT_FILE_TYPE_POF) return {};
    const DOR_EZOZEZ_XML_ELEMENT* bitstream = first_bitstream(tree, output);
    if (bitstream == nullptr) return {};
    const FIO_PATH path(FIO_PATH(text_or_empty(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH)).fullpath());
    if (fio_get_extension_type(path.extension()) != FIO_EXT_SOF || !FIO_FILE_SYSTEM::is_regular_file(path)) return {};
    const ZOD_AVOICE* device = nullptr;
    std::string name;
    if (!PGMIO_POFIO_UTIL_EXPORT::precheck_pof(path, &device, name, true, false) || device == nullptr) return {};
    return static_cast<int>(device->get_user_family_type()) == DEV_FAMILY_MARROWICK ? device->get_name()
                                                                                      : std::string();
}

// The configuration device the output names: its flash device's type, else
// its DEVICE option; without either, a family-73 input's own device; empty
// when none.
std::string named_config_device(const DOR_EZOZEZ_XML_KVT_KVT* tree, const DOR_EZOZEZ_XML_ELEMENT* output) {
    const std::string type = text_or_empty(flash_device_of(tree, output), KVT_CMD_PARAM_FLASH_DEVICE_TYPE);
    if (!type.empty()) return type;
    const std::string device = text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_DEVICE);
    return device.empty() ? on_die_input_device(tree, output) : device;
}

bool known_config_device(const std::string& name) {
    return ZOD_AVOICE_INDEX::lookup_device(name) != nullptr || GFPDB_HELPER::is_gfpdb_flash(name, 10, true, false);
}

// The JTAG programming files: STAPL text, byte code, IEEE 1532 data and
// Serial Vector Format.
bool is_jtag_type(KVT_FILE_TYPE type) {
    return type == KVT_FILE_TYPE_JAM || type == KVT_FILE_TYPE_JBC || type == KVT_FILE_TYPE_ISC ||
           type == KVT_FILE_TYPE_SVF;
}

// Inputs of a JTAG programming file that carry no device: key and fuse
// files, programmed into the device the output's DEVICE option names.
bool is_key_or_fuse_kind(FIO_EXTENSION_TYPE kind) {
    return kind == FIO_EXT_HKY || kind == FIO_EXT_FUSE || kind == FIO_EXT_CCERT;
}

// The key or fuse files of a JTAG output: every bitstream of the tree of
// such a kind, in tree order (brenna stores one bitstream per entry of its
// input list and names the first one in the output).
std::vector<const DOR_EZOZEZ_XML_ELEMENT*> key_or_fuse_bitstreams(const DOR_EZOZEZ_XML_KVT_KVT* tree) {
    std::vector<const DOR_EZOZEZ_XML_ELEMENT*> result;
    for (const auto* bitstream : items_of(tree->bitstreams))
        if (is_key_or_fuse_kind(input_kind(bitstream))) result.push_back(bitstream);
    return result;
}

// --------------------------------------------------------------- refusals

// Whether the generation road writes the type from that input kind.
bool wired(KVT_FILE_TYPE type, FIO_EXTENSION_TYPE input) {
    switch (base_type(type)) {
    case KVT_FILE_TYPE_RBF:
    case KVT_FILE_TYPE_TTF:
    case KVT_FILE_TYPE_HEXOUT:
    case KVT_FILE_TYPE_POF:
    case KVT_FILE_TYPE_JIC:
    case KVT_FILE_TYPE_HELPER_IMAGE: return true;
    case KVT_FILE_TYPE_CERT_BIN:
    case KVT_FILE_TYPE_CERT_LIST: return true;
    case KVT_FILE_TYPE_CCERT:
    case KVT_FILE_TYPE_PROVISION_IMAGE: return true;
    case KVT_FILE_TYPE_JAM:
    case KVT_FILE_TYPE_JBC:
    case KVT_FILE_TYPE_ISC:
    case KVT_FILE_TYPE_SVF: return true;
    // The check refuses an input the type does not take.
    case KVT_FILE_TYPE_EKP: return true;
    case KVT_FILE_TYPE_RBF_PARTIAL: return input == FIO_EXT_PMSF;
    // Raw programming data of a .sof are those of its SRAM image; of a
    // .pof or .jic, the image the programming file holds. The CvP split
    // has no such file.
    case KVT_FILE_TYPE_RPD: return type == KVT_FILE_TYPE_RPD || input == FIO_EXT_POF || input == FIO_EXT_JIC;
    default: return false;
    }
}

// A raw binary's secondary .rpd is the raw programming data of the same
// SRAM image; a flash output's, those of its configuration device.
bool wired_secondary(KVT_FILE_TYPE output, KVT_FILE_TYPE secondary) {
    if (secondary == KVT_FILE_TYPE_RPD_SECONDARY) return is_flash_type(output) || output == KVT_FILE_TYPE_RBF;
    if (secondary == KVT_FILE_TYPE_FIF) return output == KVT_FILE_TYPE_RBF;
    return secondary == KVT_FILE_TYPE_MAP;
}

std::string output_file(const DOR_EZOZEZ_XML_ELEMENT* output, int name_param, KVT_FILE_TYPE type) {
    return output_path(text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_DIRECTORY), text_or_empty(output, name_param),
                       type);
}

// A secondary file is written in its output file's directory.
std::string secondary_file(const DOR_EZOZEZ_XML_ELEMENT* output, const DOR_EZOZEZ_XML_ELEMENT* secondary,
                           KVT_FILE_TYPE type) {
    return output_path(text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_DIRECTORY),
                       text_or_empty(secondary, KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_NAME), type);
}

KVT_FILE_TYPE secondary_type_of(const DOR_EZOZEZ_XML_ELEMENT* secondary) {
    return known_type(text_or_empty(secondary, KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_TYPE));
}

ELEMENTS secondaries_of(const DOR_EZOZEZ_XML_ELEMENT* output) {
    ELEMENTS result;
    for (auto* child : output->get_children())
        if (child->get_element_type() == DOR_EZOZEZ_XML_ENUM_SECONDARY_FILE) result.push_back(child);
    return result;
}

// The two halves a split output is written as, beside its whole file: the
// processor-system half (`hps`) or the periphery half, and the core half.
struct SPLIT_HALVES {
    bool hps = false;
    std::string first;
    std::string core;
};

SPLIT_HALVES split_halves(KVT_FILE_TYPE type, const DOR_EZOZEZ_XML_ELEMENT* output, const std::string& main_file) {
    SPLIT_HALVES halves;
    halves.hps = switch_on(output, KVT_CMD_PARAM_OUTPUT_FILE_HPS) ||
                 (type == KVT_FILE_TYPE_POF_HPS && !switch_on(output, KVT_CMD_PARAM_OUTPUT_FILE_CVP));
    const FIO_PATH whole(main_file);
    const std::string stem = whole.full_directory() + whole.base();
    halves.first = stem + (halves.hps ? ".hps." : ".periph.") + whole.extension();
    halves.core = stem + ".core.rbf";
    return halves;
}

// Every file the road may write for `output`, as full paths: its file (a
// CvP split only its halves; a processor-system split the halves, or the
// whole file where the page builder makes none) and its secondary files.
std::vector<std::string> files_of(const DOR_EZOZEZ_XML_ELEMENT* output) {
    const KVT_FILE_TYPE type = known_type(text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_TYPE));
    const std::string main_file = output_file(output, KVT_CMD_PARAM_OUTPUT_FILE_NAME, type);
    std::vector<std::string> files;
    if (is_split_type(type)) {
        const SPLIT_HALVES halves = split_halves(type, output, main_file);
        if (halves.hps) files.push_back(main_file);
        files.push_back(halves.first);
        files.push_back(halves.core);
    } else {
        files.push_back(main_file);
    }
    for (const auto* secondary : secondaries_of(output))
        files.push_back(secondary_file(output, secondary, secondary_type_of(secondary)));
    return files;
}

// Where a file lands: its folder's identity and its name, so that "./o",
// "o", an absolute path and a folder reached through a link are one place
// (the full path where the folder cannot be looked at).
std::string landing_place(const std::string& file) {
    const FIO_PATH path(file);
    struct stat info {};
    if (::stat(path.full_directory().c_str(), &info) != 0) return file;
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "/" + path.filename();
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

// ---------------------------------------------------------------- checking

// The named options the road reads; any other named option in a tree is
// refused, so nothing the user asked for is dropped in silence.
bool read_by_the_road(int parameter) {
    static const std::set<int> read = {
        KVT_CMD_PARAM_SETTINGS_MODE,
        KVT_CMD_PARAM_FLASH_LOADER_FLASH_LOADER,
        KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_USE_RELATIVE,
        KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_DIRECTION,
        KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_BITSWAP,
        KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_S_ADDR,
        KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_BITSWAP,
        KVT_CMD_PARAM_OUTPUT_FILE_HPS,
        KVT_CMD_PARAM_OUTPUT_FILE_CVP,
        KVT_CMD_PARAM_OUTPUT_FILE_DEVICE,
        KVT_CMD_PARAM_OUTPUT_FILE_ALIAS_KEY_TWEAK,
        KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_S_ADDR,
        KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_SIZE,
        KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_PUF_S_ADDR,
        KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_EXTRA_SPACE,
        KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_EXTRA_SPACE,
        KVT_CMD_PARAM_FLASH_DEVICE_TYPE,
        KVT_CMD_PARAM_BITSTREAM_PATH_SMSF_FILE,
        KVT_CMD_PARAM_BITSTREAM_PATH_COMPRESSION,
        KVT_CMD_PARAM_BITSTREAM_PATH_CCERT_FILE,
        KVT_CMD_PARAM_BITSTREAM_PATH_FW_SOURCE,
        KVT_CMD_PARAM_BITSTREAM_PATH_SEU_RECOVERY,
        KVT_CMD_PARAM_OUTPUT_FILE_RSU_BOOT,
        KVT_CMD_PARAM_BITSTREAM_PATH_DECRYPTION_DURING_PR,
        KVT_CMD_PARAM_BITSTREAM_PATH_DECOMPRESSION_DURING_PR,
        KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE,
        KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE_ONLY,
    };
    // The on-die flash options of a family-73 configuration device.
    if (parameter >= KVT_CMD_PARAM_FLASH_DEVICE_WATCHDOG_VALUE && parameter <= KVT_CMD_PARAM_FLASH_DEVICE_FALLBACK_ADDRESS)
        return true;
    if (kvt_security_option(parameter)) return true;
    // The compact certificate's options (its test mode stays disabled) and
    // the provisioning image's, but for the image's passphrase, which no
    // step reads, and its disabled test mode.
    if (parameter >= KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_AUTH_OBJ &&
        parameter <= KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_ID)
        return parameter != KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_SDOS_TEST_MODE;
    if (parameter >= KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_EFUSE_WRITE_DISABLE &&
        parameter <= KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_ENTROPY)
        return parameter != KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_SDOS_TEST_MODE;
    return read.count(parameter) != 0;
}

// The first named option under `node` that `read` refuses (given the
// option and its value), or 0.
int unread_option(const DOR_EZOZEZ_XML_ELEMENT* node, std::vector<uint32_t>& context,
                  const std::function<bool(int parameter, const std::string& value)>& read) {
    for (const DOR_EZOZEZ_XML_ELEMENT* child : node->get_children()) {
        int parameter = 0;
        if (kvt_schema_child(context, child->get_element_type(), parameter)) {
            context.push_back(child->get_element_type());
            const int found = unread_option(child, context, read);
            context.pop_back();
            if (found != 0) return found;
            continue;
        }
        if (parameter != 0 && !KVT_DB::get_option_name(parameter).empty() && !read(parameter, child->get_text()))
            return parameter;
    }
    return 0;
}

// The roads of the output types, by the options each reads.
enum class ROAD { SETUP, HELPER, CERTIFICATES, CCERT, PROVISION, KEY_PROGRAMMING, PARTIAL, JTAG, UNWIRED };

ROAD road_of(KVT_FILE_TYPE type) {
    switch (type) {
    case KVT_FILE_TYPE_HELPER_IMAGE: return ROAD::HELPER;
    case KVT_FILE_TYPE_CERT_BIN:
    case KVT_FILE_TYPE_CERT_LIST: return ROAD::CERTIFICATES;
    case KVT_FILE_TYPE_CCERT: return ROAD::CCERT;
    case KVT_FILE_TYPE_PROVISION_IMAGE: return ROAD::PROVISION;
    case KVT_FILE_TYPE_EKP: return ROAD::KEY_PROGRAMMING;
    case KVT_FILE_TYPE_RBF_PARTIAL: return ROAD::PARTIAL;
    default: break;
    }
    if (is_jtag_type(type)) return ROAD::JTAG;
    return wired(type, FIO_EXT_SOF) || wired(type, FIO_EXT_POF) ? ROAD::SETUP : ROAD::UNWIRED;
}

bool is_ccert_option(int parameter) {
    return parameter >= KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_AUTH_OBJ &&
           parameter <= KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_ID;
}

bool is_provision_option(int parameter) {
    return parameter >= KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_EFUSE_WRITE_DISABLE &&
           parameter <= KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_ENTROPY;
}

bool is_on_die_option(int parameter) {
    return parameter >= KVT_CMD_PARAM_FLASH_DEVICE_WATCHDOG_VALUE &&
           parameter <= KVT_CMD_PARAM_FLASH_DEVICE_FALLBACK_ADDRESS;
}

// What the key-programming road takes of a bitstream besides its security
// options: the file options every added object file carries.
bool is_add_file_option(int parameter) {
    return parameter == KVT_CMD_PARAM_BITSTREAM_PATH_FW_SOURCE ||
           parameter == KVT_CMD_PARAM_BITSTREAM_PATH_CCERT_FILE ||
           parameter == KVT_CMD_PARAM_BITSTREAM_PATH_SMSF_FILE ||
           parameter == KVT_CMD_PARAM_BITSTREAM_PATH_SEU_RECOVERY;
}

// Whether an output of `type` with secondary files of `secondaries` reads
// the option: one the road reads at all, of the output types its row names
// (if any; a secondary file's type names its options), that the type's
// road uses.
bool read_for(KVT_FILE_TYPE type, const std::vector<KVT_FILE_TYPE>& secondaries, int parameter) {
    if (!read_by_the_road(parameter)) return false;
    if (!KVT_DB::get_supported_output_file_type(parameter).empty() &&
        !KVT_DB::supports_supported_output_file_type(parameter, type) &&
        std::none_of(secondaries.begin(), secondaries.end(), [&](KVT_FILE_TYPE secondary) {
            return KVT_DB::supports_supported_output_file_type(parameter, secondary);
        }))
        return false;
    switch (road_of(type)) {
    case ROAD::UNWIRED: return true;  // refused whole by generate (20398)
    case ROAD::CERTIFICATES: return false;
    // The PR road reads only the bitstream's compression: the PMSF carries
    // everything else, and the library's writer builds its own setup.
    case ROAD::PARTIAL: return parameter == KVT_CMD_PARAM_BITSTREAM_PATH_COMPRESSION;
    // The certificate's family and the provisioning image's device.
    case ROAD::CCERT: return is_ccert_option(parameter) || parameter == KVT_CMD_PARAM_OUTPUT_FILE_DEVICE;
    case ROAD::PROVISION: return is_provision_option(parameter) || parameter == KVT_CMD_PARAM_OUTPUT_FILE_DEVICE;
    // The helper device and the scheme that picks the helper's kind.
    case ROAD::HELPER:
        return parameter == KVT_CMD_PARAM_OUTPUT_FILE_DEVICE || parameter == KVT_CMD_PARAM_SETTINGS_MODE;
    // The device of key or fuse files (the chain element reads the rest
    // from its file), and the loader device of a parallel flash's
    // programming file (a STAPL file only: write_jtag_file).
    case ROAD::JTAG:
        return parameter == KVT_CMD_PARAM_OUTPUT_FILE_DEVICE || parameter == KVT_CMD_PARAM_FLASH_LOADER_FLASH_LOADER;
    case ROAD::KEY_PROGRAMMING: return kvt_security_option(parameter) || is_add_file_option(parameter);
    case ROAD::SETUP: break;
    }
    if (is_ccert_option(parameter) || is_provision_option(parameter)) return false;
    // The configuration device is named for an output programmed into one.
    if (parameter == KVT_CMD_PARAM_OUTPUT_FILE_DEVICE || parameter == KVT_CMD_PARAM_FLASH_DEVICE_TYPE ||
        parameter == KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_EXTRA_SPACE ||
        parameter == KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_EXTRA_SPACE)
        return is_flash_type(type);
    if (parameter == KVT_CMD_PARAM_FLASH_LOADER_FLASH_LOADER) return base_type(type) == KVT_FILE_TYPE_JIC;
    // The application image of a remote-update upgrade image: only the raw
    // programming data of an SRAM image are written with one.
    if (parameter == KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE || parameter == KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE_ONLY)
        return type == KVT_FILE_TYPE_RPD ||
               (type == KVT_FILE_TYPE_RBF && std::find(secondaries.begin(), secondaries.end(),
                                                       KVT_FILE_TYPE_RPD_SECONDARY) != secondaries.end());
    if (is_on_die_option(parameter)) return base_type(type) == KVT_FILE_TYPE_POF;
    return true;
}

// Every named option of the tree is read by an output it reaches: an
// output's own options, its bitstreams' and its flash device's by that
// output, the tree-wide groups' by any output. False after posting 19516
// naming the first output it reaches.
bool check_options_read(const DOR_EZOZEZ_XML_KVT_KVT* tree) {
    const ELEMENTS& outputs = items_of(tree->output_files);
    if (outputs.empty()) return true;
    auto type_of = [](const DOR_EZOZEZ_XML_ELEMENT* output) {
        return known_type(text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_TYPE));
    };
    auto refuse = [&](int parameter, const DOR_EZOZEZ_XML_ELEMENT* output) {
        settings_error("Option \"" + KVT_DB::get_option_name(parameter) + "\" of output file \"" +
                       output_file_name(output) + "\" is not read for output file type \"" +
                       KVT_DB::get_xml_enum_name(type_of(output)) + "\".");
        return false;
    };
    // `node` with the outputs it reaches; its options are looked up under
    // `context`.
    auto check = [&](const DOR_EZOZEZ_XML_ELEMENT* node, std::vector<uint32_t> context,
                     const std::vector<const DOR_EZOZEZ_XML_ELEMENT*>& reached) {
        if (reached.empty()) return true;
        const int parameter = unread_option(node, context, [&](int p, const std::string&) {
            return std::any_of(reached.begin(), reached.end(), [&](const DOR_EZOZEZ_XML_ELEMENT* output) {
                std::vector<KVT_FILE_TYPE> secondaries;
                for (const auto* secondary : secondaries_of(output)) secondaries.push_back(secondary_type_of(secondary));
                return read_for(type_of(output), secondaries, p);
            });
        });
        return parameter == 0 || refuse(parameter, reached.front());
    };
    const std::vector<const DOR_EZOZEZ_XML_ELEMENT*> all(outputs.begin(), outputs.end());
    for (const auto* output : outputs)
        if (!check(output, {tree->output_files.front()->get_element_type(), output->get_element_type()}, {output}))
            return false;
    for (const auto* bitstream : items_of(tree->bitstreams)) {
        std::vector<const DOR_EZOZEZ_XML_ELEMENT*> reached;
        for (const auto* output : outputs) {
            const std::vector<PAGE_SOURCE> pages =
                page_sources(tree, output, partitions_of(flash_device_of(tree, output)));
            const bool page = std::any_of(pages.begin(), pages.end(),
                                          [&](const PAGE_SOURCE& source) { return source.bitstream == bitstream; });
            // A JTAG output of key or fuse files takes every such file.
            const DOR_EZOZEZ_XML_ELEMENT* first = pages.empty() ? nullptr : pages.front().bitstream;
            const bool key_file = is_jtag_type(type_of(output)) && first != nullptr &&
                                  is_key_or_fuse_kind(input_kind(first)) && is_key_or_fuse_kind(input_kind(bitstream));
            if (page || key_file) reached.push_back(output);
        }
        if (!check(bitstream, {tree->bitstreams.front()->get_element_type(), bitstream->get_element_type()}, reached))
            return false;
        // Keys reach the element only with encryption on, so a key option
        // without it would be dropped.
        bool encryption = false;
        const std::string* text = param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION);
        if (!reached.empty() && !(text != nullptr && read_switch(*text, encryption) && encryption)) {
            for (const int parameter : {KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE1, KVT_CMD_PARAM_BITSTREAM_PATH_KEY1,
                                        KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE2, KVT_CMD_PARAM_BITSTREAM_PATH_KEY2,
                                        KVT_CMD_PARAM_BITSTREAM_PATH_HEK_FILE}) {
                if (param(bitstream, parameter) == nullptr) continue;
                settings_error("Option \"" + KVT_DB::get_option_name(parameter) + "\" of output file \"" +
                               output_file_name(reached.front()) +
                               "\" is not read without option \"encryption\" on.");
                return false;
            }
        }
    }
    for (const auto* device : items_of(tree->flash_devices)) {
        std::vector<const DOR_EZOZEZ_XML_ELEMENT*> reached;
        for (const auto* output : outputs)
            if (flash_device_of(tree, output) == device) reached.push_back(output);
        if (!check(device, {tree->flash_devices.front()->get_element_type(), device->get_element_type()}, reached))
            return false;
    }
    // The groups every output shares.
    for (const ELEMENTS* list : {&tree->settings, &tree->raw_files, &tree->assignments, &tree->certs})
        for (const auto* group : *list)
            if (!check(group, {group->get_element_type()}, all)) return false;
    return true;
}

// The option values the road converts must convert.
bool check_option_values(const DOR_EZOZEZ_XML_ELEMENT* output) {
    uint32_t number = 0;
    bool on = false;
    for (const int parameter :
         {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_S_ADDR, KVT_CMD_PARAM_OUTPUT_FILE_ALIAS_KEY_TWEAK,
          KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_S_ADDR,
          KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_SIZE, KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_PUF_S_ADDR}) {
        const std::string* text = param(output, parameter);
        if (text != nullptr && !read_number(*text, number)) {
            settings_error("Value \"" + *text + "\" of option \"" + KVT_DB::get_option_name(parameter) +
                           "\" is not a number.");
            return false;
        }
    }
    for (const int parameter : {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_USE_RELATIVE,
                                KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_BITSWAP, KVT_CMD_PARAM_OUTPUT_FILE_HPS,
                                KVT_CMD_PARAM_OUTPUT_FILE_CVP}) {
        const std::string* text = param(output, parameter);
        if (text != nullptr && !read_switch(*text, on)) {
            settings_error("Value \"" + *text + "\" of option \"" + KVT_DB::get_option_name(parameter) +
                           "\" is neither on nor off.");
            return false;
        }
    }
    for (const auto* secondary : secondaries_of(output)) {
        const std::string* text = param(secondary, KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_BITSWAP);
        if (text != nullptr && !read_switch(*text, on)) {
            settings_error("Value \"" + *text + "\" of option \"bitswap\" is neither on nor off.");
            return false;
        }
    }
    if (const std::string* text = param(output, KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_DIRECTION)) {
        const std::string direction = lower(*text);
        if (direction != "up" && direction != "down") {
            settings_error("Value \"" + *text + "\" of option \"direction\" is neither up nor down.");
            return false;
        }
    }
    return true;
}

bool check_bitstream_values(const DOR_EZOZEZ_XML_ELEMENT* bitstream) {
    bool on = false;
    for (const int parameter : {KVT_CMD_PARAM_BITSTREAM_PATH_COMPRESSION, KVT_CMD_PARAM_BITSTREAM_PATH_SEU_RECOVERY}) {
        const std::string* text = param(bitstream, parameter);
        if (text != nullptr && !read_switch(*text, on)) {
            settings_error("Value \"" + *text + "\" of option \"" + KVT_DB::get_option_name(parameter) +
                           "\" is neither on nor off.");
            return false;
        }
    }
    return kvt_check_security_values(bitstream);
}

bool is_address(const std::string* text) {
    uint32_t value = 0;
    return text == nullptr || is_auto(*text) || read_number(*text, value);
}

// Addresses "auto" or numbers; a reserved partition or a boot record has a
// size above 0 (the flash layout refuses an empty one).
bool check_flash_device(const DOR_EZOZEZ_XML_ELEMENT* device) {
    const std::string id = text_or_empty(device, KVT_CMD_PARAM_FLASH_DEVICE_ID);
    for (const PARTITION& partition : partitions_of(device)) {
        for (const std::string* address : {partition.start(), partition.end()}) {
            if (!is_address(address)) {
                settings_error("Address \"" + *address + "\" of partition \"" + partition.id() +
                               "\" is neither \"auto\" nor a number.");
                return false;
            }
        }
        uint32_t value = 0;
        const std::string* extra = partition.extra_space();
        if (extra != nullptr && !read_number(*extra, value)) {
            settings_error("Extra space \"" + *extra + "\" of partition \"" + partition.id() + "\" is not a number.");
            return false;
        }
        const std::string* size = partition.size();
        if (partition.reserved() && (size == nullptr || !read_number(*size, value) || value == 0)) {
            settings_error("Reserved partition \"" + partition.id() + "\" of flash device \"" + id +
                           "\" has no size.");
            return false;
        }
    }
    for (const auto* mbr : mbrs_of(device)) {
        uint32_t start = 0, end = 0;
        const std::string name = text_or_empty(mbr, KVT_CMD_PARAM_FLASH_DEVICE_MBR_ID);
        if (!read_number(text_or_empty(mbr, KVT_CMD_PARAM_FLASH_DEVICE_MBR_S_ADDR), start) ||
            !read_number(text_or_empty(mbr, KVT_CMD_PARAM_FLASH_DEVICE_MBR_E_ADDR), end) || end < start) {
            settings_error("Boot record \"" + name + "\" of flash device \"" + id +
                           "\" needs a start and an end address.");
            return false;
        }
    }
    for (int parameter = KVT_CMD_PARAM_FLASH_DEVICE_WATCHDOG_VALUE;
         parameter <= KVT_CMD_PARAM_FLASH_DEVICE_FALLBACK_ADDRESS; ++parameter) {
        const std::string* text = param(device, parameter);
        if (text == nullptr || parameter == KVT_CMD_PARAM_FLASH_DEVICE_UFM_SOURCE_FILE) continue;
        uint32_t value = 0;
        bool on = false;
        const bool ok = KVT_DB::get_value_kind(parameter) == KVT_VALUE_SWITCH ? read_switch(*text, on)
                                                                               : read_number(*text, value);
        if (!ok) {
            settings_error("Value \"" + *text + "\" of option \"" + KVT_DB::get_option_name(parameter) +
                           "\" is not supported.");
            return false;
        }
    }
    return true;
}

// A JTAG output of key or fuse files needs a known DEVICE, and at most as
// many files as an element holds; one of an object file takes its device
// from the file, so a DEVICE option there would be dropped in silence.
bool check_jtag_device(const DOR_EZOZEZ_XML_KVT_KVT* tree, const DOR_EZOZEZ_XML_ELEMENT* output,
                       FIO_EXTENSION_TYPE input) {
    const std::string name = output_file_name(output);
    const std::string type_name =
        KVT_DB::get_xml_enum_name(known_type(text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_TYPE)));
    const std::string* device = param(output, KVT_CMD_PARAM_OUTPUT_FILE_DEVICE);
    if (!is_key_or_fuse_kind(input)) {
        if (device == nullptr) return true;
        settings_error("Option \"device\" of output file \"" + name + "\" of type \"" + type_name +
                       "\" is not read: the device comes from the input file.");
        return false;
    }
    if (device == nullptr || device->empty()) {
        settings_error("Output file \"" + name + "\" of type \"" + type_name +
                       "\" names no device for its key or fuse files.");
        return false;
    }
    const ZOD_AVOICE* found = ZOD_AVOICE_INDEX::lookup_device(*device);
    if (found == nullptr) {
        settings_error("Device \"" + *device + "\" of output file \"" + name + "\" is not known.");
        return false;
    }
    // Key and fuse files are programmed through the helper image of the
    // secure device manager.
    if (!found->get_info()->use_sdm) {
        settings_error("Device \"" + *device + "\" of output file \"" + name +
                       "\" has no secure device manager, through which key and fuse files are programmed.");
        return false;
    }
    const auto files = key_or_fuse_bitstreams(tree);
    if (files.size() > PGM_MAX_FUSE_PATHS) {
        settings_error("Output file \"" + name + "\" has more than " + std::to_string(PGM_MAX_FUSE_PATHS) +
                       " key or fuse files.");
        return false;
    }
    // A key file's root key is read as every road reads it (22100 for key
    // data of another length than the provisioning image takes).
    for (const auto* file : files) {
        if (input_kind(file) != FIO_EXT_HKY) continue;
        const std::string path = FIO_PATH(text_or_empty(file, KVT_CMD_PARAM_BITSTREAM_PATH)).fullpath();
        if (PGMIO_PROVISION_BITSTREAM_BUILDER::read_hky_root_key(path) == nullptr) return false;
    }
    return true;
}

// The device of an output's input file, read from the file's header (null
// when it cannot be read: the reader then tells why).
const ZOD_AVOICE* input_device(const DOR_EZOZEZ_XML_ELEMENT* bitstream) {
    const FIO_PATH path(FIO_PATH(text_or_empty(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH)).fullpath());
    if (!FIO_FILE_SYSTEM::is_regular_file(path)) return nullptr;
    const ZOD_AVOICE* device = nullptr;
    std::string name;
    const FIO_EXTENSION_TYPE kind = input_kind(bitstream);
    if (kind == FIO_EXT_RBF) {
        if (!PGMIO_POFIO_UTIL_EXPORT::precheck_rbf(path, &device, name, true)) return nullptr;
    } else if (kind == FIO_EXT_SOF || kind == FIO_EXT_POF || kind == FIO_EXT_JIC || kind == FIO_EXT_PMSF) {
        if (!PGMIO_POFIO_UTIL_EXPORT::precheck_pof(path, &device, name, true, false)) return nullptr;
    }
    return device;
}

// A device with programming-control data whose records lack what the STAPL
// writer reads (the writer's own rule) cannot have a STAPL file.
bool has_stapl_constants(const ZOD_AVOICE* device) {
    PGM_PCF_CONTAINER* container = device->get_pcf_info();
    if (container == nullptr || !container->is_pcf_file_info_exists(device->get_pcf())) return true;
    return PGMIO_JAM::records_carry_stapl_data(container->get_pcf_file_info(device->get_pcf()),
                                               device->get_user_family_type() == DEV_FAMILY_MARROWICK);
}

bool is_parallel_flash(const ZOD_AVOICE* device);

// The device a key-programming file names: the file is small and read
// whole, quietly (one that cannot be read is told by the road); null
// without one.
const ZOD_AVOICE* key_programming_device(const DOR_EZOZEZ_XML_ELEMENT* bitstream) {
    const FIO_PATH path(FIO_PATH(text_or_empty(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH)).fullpath());
    if (!FIO_FILE_SYSTEM::is_regular_file(path)) return nullptr;
    int64_t mtime = 0;
    PGMIO_BITFIELD* image = nullptr;
    const ZOD_AVOICE* device = nullptr;
    const bool read = PGMIO_DEVICE_FILE_READER::read_file(path, &mtime, &image, &device, FIO_PATH(), nullptr, false,
                                                          nullptr, true, nullptr, false, nullptr, nullptr, false,
                                                          std::string());
    delete image;
    return read ? device : nullptr;
}

// A STAPL text or byte-code output of a device the writer has no data for
// is refused before any work, with the same reason whatever the input: the
// device of key or fuse files, or the chain element's own of an SRAM
// object, raw binary, indirect-JTAG (its flash loader's), programmer object
// or key-programming file. A parallel flash's programmer object file is
// programmed through its loader device, whose records the road checks.
bool check_stapl_device(const DOR_EZOZEZ_XML_ELEMENT* output, const DOR_EZOZEZ_XML_ELEMENT* bitstream) {
    const FIO_EXTENSION_TYPE kind = input_kind(bitstream);
    const ZOD_AVOICE* device = nullptr;
    if (is_key_or_fuse_kind(kind))
        device = ZOD_AVOICE_INDEX::lookup_device(text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_DEVICE));
    else if (kind == FIO_EXT_SOF || kind == FIO_EXT_RBF || kind == FIO_EXT_JIC || kind == FIO_EXT_POF)
        device = input_device(bitstream);
    else if (kind == FIO_EXT_EKP)
        device = key_programming_device(bitstream);
    if (kind == FIO_EXT_POF && is_parallel_flash(device)) return true;
    if (device == nullptr || has_stapl_constants(device)) return true;
    settings_error("Device " + device->get_name() + " of output file \"" +
                   output_file_name(output) +
                   "\" has no STAPL programming data in its programming-control records: output file type \"" +
                   text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_TYPE) + "\" cannot be written for it.");
    return false;
}

// The families whose PR bitstream the library builds: those it builds
// itself and those whose frames the frame generator gives by name. Any
// other family's PMSF would stop the generator on an internal error.
bool has_partial_reconfiguration(DEV_FAMILY_ENUM family) {
    switch (family) {
    case DEV_FAMILY_ORMANDV:
    case DEV_FAMILY_ORMANDVGZ:
    case DEV_FAMILY_WENDRALV:
    case DEV_FAMILY_DRAVONV:
    case DEV_FAMILY_WENDRAL10GX:
    case DEV_FAMILY_CALDRITH: return true;
    default: return false;
    }
}

// The device a PMSF names must have a PR flow. A file whose device cannot
// be read is left to the PMSF reader, which tells what is wrong with it.
bool check_partial_family(const DOR_EZOZEZ_XML_ELEMENT* bitstream) {
    const ZOD_AVOICE* device = input_device(bitstream);
    if (device == nullptr || has_partial_reconfiguration(device->get_user_family_type())) return true;
    settings_error("Device " + device->get_name() + " of input file \"" +
                   FIO_PATH(text_or_empty(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH)).fullpath() +
                   "\" does not support partial reconfiguration.");
    return false;
}

// A partial bitstream's output has its bitstream, whose values read and
// whose device has a PR flow (the options either reads are checked with
// every output's).
bool check_partial_output(const DOR_EZOZEZ_XML_KVT_KVT* tree, const DOR_EZOZEZ_XML_ELEMENT* output) {
    const std::string name = output_file_name(output);
    const DOR_EZOZEZ_XML_ELEMENT* bitstream = first_bitstream(tree, output);
    if (bitstream == nullptr) {
        settings_error("Output file \"" + name + "\" of type \"RBF_PARTIAL\" has no bitstream.");
        return false;
    }
    if (!check_bitstream_values(bitstream)) return false;
    return check_partial_family(bitstream);
}

// The text of a flash-device option: at its place in the device's items
// (a partition's options in a partition, a boot record's partition's in
// that one; the two share leaf names), or null.
const std::string* flash_device_param(const DOR_EZOZEZ_XML_ELEMENT* device, int parameter) {
    const KVT_SCHEMA_PARAM* schema = kvt_schema_param(parameter);
    if (device == nullptr || schema == nullptr || schema->path.empty() ||
        schema->path.front() != device->get_element_type())
        return nullptr;
    std::vector<const DOR_EZOZEZ_XML_ELEMENT*> level = {device};
    for (size_t i = 1; i < schema->path.size(); ++i) {
        std::vector<const DOR_EZOZEZ_XML_ELEMENT*> next;
        for (const DOR_EZOZEZ_XML_ELEMENT* node : level)
            for (const DOR_EZOZEZ_XML_ELEMENT* child : node->get_children())
                if (child->get_element_type() == schema->path[i]) next.push_back(child);
        level = std::move(next);
    }
    for (const DOR_EZOZEZ_XML_ELEMENT* node : level)
        if (const std::string* text = param(node, parameter)) return text;
    return nullptr;
}

// Every option the output, its bitstream `bitstream` (one page's; null for
// an output made without an input), its flash device and the settings
// give is carried out by the output's road, or has no effect under a row
// of the option-use tables (kvt_util_option_use.cpp). False after 19516.
bool check_option_use(const DOR_EZOZEZ_XML_KVT_KVT* tree, const DOR_EZOZEZ_XML_ELEMENT* output,
                      const DOR_EZOZEZ_XML_ELEMENT* bitstream) {
    KVT_ROAD_FACTS road;
    road.type = known_type(text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_TYPE));
    for (const auto* secondary : secondaries_of(output)) road.secondaries.push_back(secondary_type_of(secondary));
    const DOR_EZOZEZ_XML_ELEMENT* device = flash_device_of(tree, output);
    // A boot record of the layout has its name (an option alone makes an
    // unnamed one in the tree).
    for (const auto* mbr : mbrs_of(device))
        if (!text_or_empty(mbr, KVT_CMD_PARAM_FLASH_DEVICE_MBR_ID).empty()) road.boot_records = true;
    if (bitstream != nullptr) {
        road.input = input_kind(bitstream);
        road.device = input_device(bitstream);
        // Without the input's device (it cannot be read: its reader tells
        // why) nothing is judged; encryption asked of a design's device that
        // cannot encrypt is told by the road first, before any key (the
        // device of a programming file may be its flash device, which is
        // not the design's).
        if (road.device == nullptr) return true;
        const ZODAVO_DEVICE_INFO* info = road.device->get_info();
        if (road.input == FIO_EXT_SOF && switch_on(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION) &&
            (info == nullptr || !info->aes_supported || info->key_bit_count == 0))
            return true;
    }
    if (is_flash_type(road.type))
        road.config_device = ZOD_AVOICE_INDEX::lookup_device(named_config_device(tree, output));
    const DOR_EZOZEZ_XML_ELEMENT* settings = settings_of(tree);
    return kvt_check_option_use(output, road, [&](int parameter) -> const std::string* {
        switch (kvt_cmd_option_group_of_param(parameter)) {
        case KVT_CMD_OPT_OUTPUT_FILE: return param(output, parameter);
        case KVT_CMD_OPT_BITSTREAM: return bitstream ? param(bitstream, parameter) : nullptr;
        case KVT_CMD_OPT_FLASH_DEVICE: return flash_device_param(device, parameter);
        case KVT_CMD_OPT_SETTINGS:
        case KVT_CMD_OPT_FLASH_LOADER: return settings ? param(settings, parameter) : nullptr;
        default: return nullptr;
        }
    });
}

bool check_output(const DOR_EZOZEZ_XML_KVT_KVT* tree, const DOR_EZOZEZ_XML_ELEMENT* output,
                  std::set<std::string>& assigned) {
    const KVT_FILE_TYPE type = known_type(text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_TYPE));
    const std::string type_name = KVT_DB::get_xml_enum_name(type);
    const std::string name = text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_NAME);
    const std::string shown = output_file_name(output);
    // The name becomes a file name in the output directory.
    for (const std::string& file : [&] {
             std::vector<std::string> names = {name};
             for (const auto* secondary : secondaries_of(output))
                 names.push_back(text_or_empty(secondary, KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_NAME));
             return names;
         }()) {
        if (file.find_first_of(std::string("/\\\0", 3)) != std::string::npos || file == "." || file == "..") {
            settings_error("Output file name \"" + file + "\" is not a file name.");
            return false;
        }
    }
    // A type the road does not write is refused by generate (20398) before
    // anything runs; what it would need is not checked here.
    FIO_EXTENSION_TYPE input = FIO_EXT_NONE;
    if (const std::string* id = param(output, KVT_CMD_PARAM_OUTPUT_FILE_BITSTREAM_ID))
        if (const auto* bitstream = bitstream_of(tree, *id)) input = input_kind(bitstream);
    if (!wired(type, input)) return true;
    if (type == KVT_FILE_TYPE_RBF_PARTIAL) return check_partial_output(tree, output);
    // A certificate output's inputs are the tree's certificates, which
    // check_tree has checked.
    if (type == KVT_FILE_TYPE_CERT_BIN || type == KVT_FILE_TYPE_CERT_LIST) return true;
    // A certificate or provisioning image is made from its options alone.
    if (type == KVT_FILE_TYPE_CCERT || type == KVT_FILE_TYPE_PROVISION_IMAGE)
        return kvt_check_ccert_output(output) && check_option_use(tree, output, nullptr);
    // An output not placed in a configuration device (a raw binary, raw
    // data read from a programming file) has no layout to map. (Beside a
    // type the road does not write, generate refuses the whole tree.)
    for (const auto* secondary : secondaries_of(output)) {
        if (secondary_type_of(secondary) != KVT_FILE_TYPE_MAP || is_flash_type(type)) continue;
        settings_error("Memory map file \"" + secondary_file(output, secondary, KVT_FILE_TYPE_MAP) +
                       "\" needs an output file placed in a configuration device; output file type \"" + type_name +
                       "\" is not.");
        return false;
    }
    // The fault-injection file and a raw binary's raw programming data are
    // written under the raw binary file's own name (the library derives it
    // from the setup's output path), so a secondary of another name would
    // silently land elsewhere.
    for (const auto* secondary : secondaries_of(output)) {
        const KVT_FILE_TYPE secondary_type = secondary_type_of(secondary);
        const bool beside_raw_binary = secondary_type == KVT_FILE_TYPE_FIF ||
                                       (secondary_type == KVT_FILE_TYPE_RPD_SECONDARY && type == KVT_FILE_TYPE_RBF);
        if (!beside_raw_binary) continue;
        const std::string file = text_or_empty(secondary, KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_NAME);
        if (file == name) continue;
        settings_error(std::string(secondary_type == KVT_FILE_TYPE_FIF ? "Fault injection file" : "Raw programming data file") +
                       " \"" + secondary_file(output, secondary, secondary_type) +
                       "\" must have the name of its output file: \"" +
                       output_file(output, KVT_CMD_PARAM_OUTPUT_FILE_NAME, secondary_type) + "\".");
        return false;
    }
    if (!check_option_values(output)) return false;

    const DOR_EZOZEZ_XML_ELEMENT* device = flash_device_of(tree, output);
    const std::vector<PARTITION> partitions = partitions_of(device);
    const std::vector<PAGE_SOURCE> pages = page_sources(tree, output, partitions);
    if (!KVT_DB::get_no_input_file(type)) {
        if (pages.empty()) {
            settings_error("Output file \"" + shown + "\" of type \"" + type_name + "\" has no bitstream.");
            return false;
        }
        if (pages.size() > k_max_pages) {
            settings_error("Output file \"" + shown + "\" has more than 8 assignments.");
            return false;
        }
        const auto inputs = KVT_DB::get_input_file_type(type);
        for (const PAGE_SOURCE& page : pages) {
            if (page.bitstream == nullptr) continue;  // refused by check_tree
            if (std::find(inputs.begin(), inputs.end(), input_kind(page.bitstream)) == inputs.end()) {
                settings_error("Input file \"" + text_or_empty(page.bitstream, KVT_CMD_PARAM_BITSTREAM_PATH) +
                               "\" is not an input of output file type \"" + type_name + "\".");
                return false;
            }
            if (!check_bitstream_values(page.bitstream)) return false;
            if (!check_option_use(tree, output, page.bitstream)) return false;
            if (input_kind(page.bitstream) == FIO_EXT_PMSF && !check_partial_family(page.bitstream)) return false;
        }
    }
    if (KVT_DB::get_no_input_file(type) && !check_option_use(tree, output, nullptr)) return false;
    if (is_jtag_type(type) && !check_jtag_device(tree, output, input)) return false;
    if ((type == KVT_FILE_TYPE_JAM || type == KVT_FILE_TYPE_JBC) && !pages.empty() && pages.front().bitstream &&
        !check_stapl_device(output, pages.front().bitstream))
        return false;
    if (device != nullptr) {
        if (!check_flash_device(device)) return false;
        for (const PAGE_SOURCE& page : pages)
            if (page.partition != nullptr) assigned.insert(page.partition->id());
    }
    if (is_flash_type(type)) {
        const std::string config = named_config_device(tree, output);
        if (config.empty()) {
            settings_error("Output file \"" + shown + "\" of type \"" + type_name + "\" names no configuration device.");
            return false;
        }
        if (!is_auto(config) && !known_config_device(config)) {
            settings_error("Configuration device \"" + config + "\" of output file \"" + shown + "\" is not known.");
            return false;
        }
    }
    if (base_type(type) == KVT_FILE_TYPE_JIC || type == KVT_FILE_TYPE_JAM || type == KVT_FILE_TYPE_JBC) {
        const std::string* loader = param(settings_of(tree), KVT_CMD_PARAM_FLASH_LOADER_FLASH_LOADER);
        if (loader != nullptr && ZOD_AVOICE_INDEX::lookup_device(*loader) == nullptr) {
            settings_error("Flash loader device \"" + *loader + "\" is not known.");
            return false;
        }
    }
    if (type == KVT_FILE_TYPE_HELPER_IMAGE) {
        const std::string helper = text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_DEVICE);
        const ZOD_AVOICE* found = helper.empty() ? nullptr : ZOD_AVOICE_INDEX::lookup_device(helper);
        if (helper.empty()) {
            settings_error("Output file \"" + shown + "\" of type \"HELPER_IMAGE\" names no helper device.");
            return false;
        }
        if (found == nullptr || !found->get_info()->use_sdm) {
            settings_error("Helper device \"" + helper + "\" is not known or has no secure device manager.");
            return false;
        }
    }
    return true;
}

}  // namespace

bool kvt_check_save_target(const DOR_EZOZEZ_XML_KVT_KVT* tree, const std::string& path) {
    if (tree == nullptr) return true;
    const std::string target = FIO_PATH(path).fullpath();
    const std::string place = landing_place(target);
    for (const auto* output : items_of(tree->output_files)) {
        for (const std::string& file : files_of(output)) {
            if (landing_place(file) != place) continue;
            settings_error("Settings file \"" + target + "\" is also output file \"" + file +
                           "\" of the request: saving it there would replace that file.");
            return false;
        }
    }
    // A file the request reads (or the lock file it writes), also where it
    // is reached through a link: saved over, the request's own input would
    // be gone when it ends.
    for (const KVT_NAMED_FILE& named : kvt_files_named(tree)) {
        if (landing_place(named.full) != place && landing_place(named.resolved) != place) continue;
        settings_error("Settings file \"" + target + "\" is also " + named.shown +
                       " of the request: saving it there would replace that file.");
        return false;
    }
    return true;
}

bool kvt_check_generation(const DOR_EZOZEZ_XML_KVT_KVT* tree) {
    const std::array<const ELEMENTS*, 7> groups = {&tree->settings,   &tree->raw_files,     &tree->assignments,
                                                   &tree->certs,      &tree->bitstreams,    &tree->flash_devices,
                                                   &tree->output_files};
    for (const ELEMENTS* list : groups) {
        for (const auto* group : *list) {
            std::vector<uint32_t> context = {group->get_element_type()};
            // A secret that a saved settings file left out (an empty leaf
            // in its place) is asked for again: made without it, the output
            // would not be what was asked for.
            if (const int parameter = unread_option(group, context, [](int p, const std::string& value) {
                    return !value.empty() || !KVT_DB::is_secret(p);
                })) {
                settings_error("The value of option \"" + KVT_DB::get_option_name(parameter) +
                               "\" is a secret that the settings file left out: give it again on the command line.");
                return false;
            }
            if (const int parameter = unread_option(
                    group, context, [](int p, const std::string&) { return read_by_the_road(p); })) {
                settings_error("Option \"" + KVT_DB::get_option_name(parameter) + "\" is not supported by this build.");
                return false;
            }
        }
    }
    if (!check_options_read(tree)) return false;
    std::set<std::string> seen;
    for (const auto* assignment : items_of(tree->assignments)) {
        const std::string* partition = param(assignment, KVT_CMD_PARAM_ASSIGNMENT_PARTITION_ID);
        if (partition != nullptr && !seen.insert(*partition).second) {
            settings_error("Partition \"" + *partition + "\" is assigned more than once.");
            return false;
        }
    }
    // Two files of the request at one place would leave only the one
    // committed last: the other output would be lost without a word.
    std::set<std::string> places;
    for (const auto* output : items_of(tree->output_files)) {
        for (const std::string& file : files_of(output)) {
            if (places.insert(landing_place(file)).second) continue;
            settings_error("Output file \"" + file + "\" is named more than once.");
            return false;
        }
    }
    std::set<std::string> assigned;
    for (const auto* output : items_of(tree->output_files))
        if (!check_output(tree, output, assigned)) return false;
    return true;
}

// ------------------------------------------------------------- generation

namespace {

// What a file looked like before a road ran: a file counts as written when
// it is there afterwards and was not, or was replaced or changed.
struct FILE_STATE {
    bool exists = false;
    struct stat info {};
};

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

// A file the road is expected to write. Of a group of alternatives (the
// whole file or the two halves of a split) one group must be written.
struct EXPECTED {
    std::string kind;
    std::string path;
    int group = 0;  // 0: required on its own
    FILE_STATE before;
};

// A file of the request and the kind its 20397 names; no kind for a file
// whose writer told of it itself (the key-programming writer's 210118).
struct RECEIPT {
    std::string kind;
    std::string path;
};

// The files the request's roads wrote, in the order 20397 tells them.
struct RECEIPTS {
    std::vector<RECEIPT> list;
    bool has(const std::string& path) const {
        return std::any_of(list.begin(), list.end(), [&](const RECEIPT& r) { return r.path == path; });
    }
};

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

// The options an output's setup reads from the tree.
void read_output_options(const DOR_EZOZEZ_XML_ELEMENT* output, PGMIO_FILE_OPTIONS& options, PGMIO_CCF& setup,
                         int bitswap_parameter, const DOR_EZOZEZ_XML_ELEMENT* bitswap_node) {
    uint32_t number = 0;
    bool on = false;
    if (const std::string* text = param(output, KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_S_ADDR))
        if (read_number(*text, number)) options.set_hex_start_address(number);
    // Counting up unless the user asks for down (ours: the records then
    // follow the file's byte order).
    const std::string* direction = param(output, KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_DIRECTION);
    options.set_hex_address_count_up(direction == nullptr || lower(*direction) != "down");
    // Without the bit swap the bytes stay as they are.
    const std::string* bitswap = param(bitswap_node, bitswap_parameter);
    setup.set_rpd_little_endian(!(bitswap != nullptr && read_switch(*bitswap, on) && on));
    if (const std::string* text = param(output, KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_USE_RELATIVE))
        if (read_switch(*text, on)) options.set_relative_address(on);
    if (const std::string* text = param(output, KVT_CMD_PARAM_OUTPUT_FILE_ALIAS_KEY_TWEAK))
        if (read_number(*text, number)) setup.set_alias_key_tweak(number);
    // Where a secure device manager finds the file system and the PUF data
    // in flash: the firmware descriptor's pairs the pointer update writes.
    if (const std::string* text = param(output, KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_S_ADDR))
        if (read_number(*text, number)) options.set_file_system_start_address(number);
    if (const std::string* text = param(output, KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_SIZE))
        if (read_number(*text, number)) options.set_file_system_size(number);
    if (const std::string* text = param(output, KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_PUF_S_ADDR))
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

class OUTPUT_ROAD {
public:
    OUTPUT_ROAD(DOR_EZOZEZ_XML_KVT_KVT* tree, const DOR_EZOZEZ_XML_ELEMENT* output, const FIO_TEMP_BATCH& batch,
                RECEIPTS& receipts)
        : m_tree(tree), m_output(output),
          m_type(known_type(text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_TYPE))),
          m_base(base_type(m_type)), m_stem(without_extension(output)), m_batch(batch), m_receipts(receipts) {}

    bool run();

private:
    bool build_pages(PGMIO_CCF& setup);
    void apply_image_options(PGMIO_CCF& setup, const DOR_EZOZEZ_XML_ELEMENT* bitstream, unsigned page);
    bool choose_scheme(PGMIO_CCF& setup);
    bool reads_own_output();
    void expect(const std::string& kind, const std::string& path, int group = 0) {
        m_expected.push_back({kind, path, group, file_state(path)});
    }
    bool report();
    bool write_key_programming_file(const std::string& main_file);
    bool write_partial_file(const std::string& main_file);
    bool write_jtag_file(const std::string& main_file);
    bool to_flash_loader(PGM_CHAIN_ELEMENT*& element);
    // Adds the input file to the setup. The element's reader posts why a
    // file cannot be read, and that one error is all the user sees; an image
    // the setup refuses without a word (one carrying a core list) is told
    // here.
    bool add_input(PGMIO_CCF& setup, FIO_PATH& input, unsigned page, PGMIO_CCF_ADD_FILE_OPTIONS* options) {
        const uint64_t errors_before = msg_error_count();
        if (setup.add_sof_file(&input, 0, 0, page, options)) return true;
        if (msg_error_count() != errors_before) return false;
        const std::string core_list = refused_core_list(input);
        // A second read that failed has said why itself.
        if (msg_error_count() != errors_before) return false;
        return fail("The bitstream " + input.fullpath() + " cannot be added to the conversion" +
                    (core_list.empty() ? std::string(".")
                                       : ": its image carries a core list (\"" + core_list +
                                             "\"), and a conversion takes no image that does."));
    }
    // An encryption the page's devices cannot do, one without a key, or one
    // whose initialisation vector the file would not carry, is refused
    // before any key is read or anything written (as the key-programming
    // writer refuses a key-programming file without a key).
    bool refuse_encryption(const PGMIO_CCF& setup, const DOR_EZOZEZ_XML_ELEMENT* bitstream, unsigned page) {
        const std::string name = kvt_element_without_encryption(setup, bitstream, page);
        if (!name.empty()) return fail("Device " + name + " does not support encryption.");
        const std::string keyless = kvt_element_without_key(setup, bitstream, page);
        if (!keyless.empty()) return fail("No encryption key was given for " + keyless + ".");
        const std::string ivless = kvt_element_without_iv_place(setup, bitstream, page);
        return ivless.empty() || fail("Option \"encryption\" is not carried out: device " + ivless +
                                      " keeps no initialisation vector in its bitstream, so an encrypted bitstream "
                                      "could not be decrypted.");
    }
    // The signing step signs with the design's key chain, or leaves it for
    // a later signing (sign_later with signing on and no private key): a
    // design without one would be written unsigned. The remote-update boot
    // bitstream is the assembler's, which carries none.
    bool check_key_chain(PGMIO_CCF& setup, const DOR_EZOZEZ_XML_ELEMENT* bitstream, unsigned page, bool rsu_boot) {
        const std::string* signing = param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING);
        if (signing != nullptr && *signing == "SIGNING_NONE") return true;
        const bool pem = param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE) != nullptr;
        const bool later = switch_on(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_SIGN_LATER);
        if (!pem && !later) return true;
        for (PGM_CHAIN_ELEMENT* element : setup.get_device_chain(0, page)) {
            if (element == nullptr || kvt_design_has_key_chain(*element)) continue;
            const std::string option = KVT_DB::get_option_name(
                pem ? KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE : KVT_CMD_PARAM_BITSTREAM_PATH_SIGN_LATER);
            const std::string what = rsu_boot ? "the remote-update boot bitstream (option \"rsu_boot_info\")"
                                              : "the design of " + element->get_path().fullpath();
            return fail("Option \"" + option + "\" is not carried out: " + what + " carries no key chain to " +
                        (pem ? "sign with." : "leave for a later signing."));
        }
        return true;
    }
    // The assembler's remote-update boot bitstream is made without reading
    // the design's features, so the element records the design's
    // programming mode (as its image has it) for the setup's check of the
    // image against the scheme.
    static void keep_design_mode(PGMIO_CCF& setup, unsigned page) {
        for (PGM_CHAIN_ELEMENT* element : setup.get_device_chain(0, page)) {
            if (element == nullptr || element->get_bitfield() == nullptr) continue;
            auto& values = element->get_bitasm_device_info()->values;
            if (values.count("prog_mode") == 0)
                values["prog_mode"] = static_cast<uint32_t>(element->get_bitfield()->get_prog_mode());
        }
    }
    bool fail(const std::string& reason) {
        pgmio_post_fail_to_create_file(kind_of(m_type, m_output), m_stem + extension_of(m_type), reason);
        return false;
    }

    DOR_EZOZEZ_XML_KVT_KVT* m_tree;
    const DOR_EZOZEZ_XML_ELEMENT* m_output;
    KVT_FILE_TYPE m_type;
    KVT_FILE_TYPE m_base;
    std::string m_stem;  // directory and name, no extension
    std::vector<PARTITION> m_partitions;
    FIO_EXTENSION_TYPE m_input = FIO_EXT_NONE;  // kind of the first page's input
    std::vector<EXPECTED> m_expected;
    const FIO_TEMP_BATCH& m_batch;
    RECEIPTS& m_receipts;
};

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
        if (options.m_rsu_boot) keep_design_mode(setup, page);
        if (!check_key_chain(setup, source.bitstream, page, options.m_rsu_boot)) return false;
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
    const DOR_EZOZEZ_XML_ELEMENT* secondary_rpd = nullptr;
    for (const auto* secondary : secondaries_of(m_output))
        if (secondary_type_of(secondary) == KVT_FILE_TYPE_RPD_SECONDARY) secondary_rpd = secondary;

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
    read_output_options(m_output, options, setup,
                        secondary_rpd ? KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_BITSWAP
                                      : KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_BITSWAP,
                        secondary_rpd ? secondary_rpd : m_output);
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
    // A writer may stop without an error (data that do not fit the
    // configuration device, with no receipt to report to, or a setup check
    // that only prompts): the user is told which file was not written.
    const uint64_t errors = msg_error_count();
    if (!PGMIO_F2P::convert_sram_files(setup))
        return msg_error_count() != errors ? false : fail("The conversion failed.");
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

// The STAPL writer's test replacement (KVT_UTIL_TEST); empty in production.
KVT_JTAG_WRITER& jtag_writer() {
    static KVT_JTAG_WRITER writer;
    return writer;
}

// Whether the device is a parallel (CFI) flash, which JTAG reaches only
// through a loader configured into the device it hangs on.
bool is_parallel_flash(const ZOD_AVOICE* device) {
    return device != nullptr && device->get_user_family_type() == DEV_FAMILY_KOVAR_CFI;
}

// Replaces an element read from a parallel flash's programming file by the
// element of its loader device (the flash_loader setting) holding that file
// as its flash child, as a chain description file's PFLPath names it.
bool OUTPUT_ROAD::to_flash_loader(PGM_CHAIN_ELEMENT*& element) {
    const std::string* loader = param(settings_of(m_tree), KVT_CMD_PARAM_FLASH_LOADER_FLASH_LOADER);
    const ZOD_AVOICE* host = loader != nullptr ? ZOD_AVOICE_INDEX::lookup_device(*loader) : nullptr;
    if (host == nullptr)
        return fail("A parallel flash is programmed through its loader device: name a known device with the "
                    "flash_loader option.");
    FIO_PATH child(element->get_path().fullpath());
    const std::string flash = element->get_device()->get_name();
    auto replacement = std::make_unique<PGM_CHAIN_ELEMENT>(host);
    replacement->setup_cfi_child_device(flash, child);
    if (!replacement->is_pfl() || replacement->get_bitfield() == nullptr)
        return fail("The flash loader cannot hold the file.");
    replacement->set_path(child);
    if (!replacement->create_pcf_tree(false)) return false;
    // The STAPL file declares the loader device's device and JTAG constants:
    // a device whose record has none cannot carry the loader.
    const PGMIO_PCF_INFO* info = replacement->get_pcf_info();
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = info != nullptr ? info->get_tree() : nullptr;
    const PGMIO_PCF_FILE_INFO* record = records != nullptr && !records->empty() ? records->front() : nullptr;
    if (record == nullptr || record->get_device_constants() == nullptr || record->get_jtag_constants() == nullptr)
        return fail("Device " + *loader + " has no programming data to serve as the loader device of a parallel flash.");
    delete element;
    element = replacement.release();
    return true;
}

// The output's one-element chain, handed to a default STAPL writer; the
// elements are deleted last first whatever happens. An object file is read
// as the JTAG-chain standard files read theirs; key or fuse files make a
// fuse-only element of the DEVICE option's device (as a chain-description
// file's fuse-only element), its fuse paths the files in tree order.
bool OUTPUT_ROAD::write_jtag_file(const std::string& main_file) {
    struct CHAIN {
        std::vector<PGM_CHAIN_ELEMENT*> elements;
        ~CHAIN() {
            for (auto it = elements.rbegin(); it != elements.rend(); ++it) delete *it;
        }
    } chain;
    const DOR_EZOZEZ_XML_ELEMENT* bitstream = first_bitstream(m_tree, m_output);
    if (bitstream == nullptr) return fail("The output file has no bitstream.");
    chain.elements.push_back(new PGM_CHAIN_ELEMENT());
    PGM_CHAIN_ELEMENT* element = chain.elements.back();
    bool loader_used = false;
    if (is_key_or_fuse_kind(input_kind(bitstream))) {
        const ZOD_AVOICE* device =
            ZOD_AVOICE_INDEX::lookup_device(text_or_empty(m_output, KVT_CMD_PARAM_OUTPUT_FILE_DEVICE));
        if (device == nullptr) return fail("The output file names no known device.");
        element->set_device(device);
        if (!element->create_pcf_tree(false)) return false;
        const auto files = key_or_fuse_bitstreams(m_tree);
        if (files.size() > PGM_MAX_FUSE_PATHS) return fail("The output file has too many key or fuse files.");
        for (uint32_t i = 0; i < files.size(); ++i)
            element->set_fuse_path(FIO_PATH(full(text_or_empty(files[i], KVT_CMD_PARAM_BITSTREAM_PATH))), i);
        if (!element->setup_fuse_helper_image()) return false;
    } else {
        element->set_path(FIO_PATH(full(text_or_empty(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH))));
        if (!PGM_CHAIN_ELEMENT::create_chain_element(element, true, nullptr, false)) return false;
        if (is_parallel_flash(element->get_device())) {
            // Only the STAPL procedures drive the loader: an SVF file (or
            // IEEE 1532 data) of the loader device would configure it and
            // program nothing of the flash.
            if (m_type != KVT_FILE_TYPE_JAM && m_type != KVT_FILE_TYPE_JBC)
                return fail("A parallel flash is programmed through its loader device by a STAPL file (.jam or "
                            ".jbc) only.");
            if (!to_flash_loader(chain.elements.back())) return false;
            loader_used = true;
        }
    }
    // The option has no other use on this road: accepted and then ignored,
    // it would leave the user believing a loader was set up.
    if (!loader_used && param(settings_of(m_tree), KVT_CMD_PARAM_FLASH_LOADER_FLASH_LOADER) != nullptr)
        return fail("The flash_loader option names the loader device of a parallel flash's programming file, which "
                    "this input is not.");
    const FIO_PATH output(main_file);
    if (m_type == KVT_FILE_TYPE_SVF) {
        // The file is exactly the output's path; the writer's options stay
        // automatic (no option of brenna sets them).
        std::string frequency;
        PGMIO_SVF::get_max_tck_frequency(&chain.elements, &frequency);
        PGMIO_SVF svf(0, false, 0, 4, false);
        return svf.create_output_file(&chain.elements, frequency, output);
    }
    if (const KVT_JTAG_WRITER& writer = jtag_writer()) return writer(chain.elements, output);
    PGMIO_JAM jam;
    return jam.create_output_file(&chain.elements, output, false);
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

}  // namespace

void KVT_UTIL_TEST::set_jtag_writer(KVT_JTAG_WRITER writer) { jtag_writer() = std::move(writer); }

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
