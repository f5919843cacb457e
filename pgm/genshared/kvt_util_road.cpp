// genshared: the settings tree as the generation road and its checks read
// it (see kvt_util_road.h).
#include "genshared/kvt_util_road.h"

#include <sys/stat.h>

#include <cctype>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "flashdb/flashdb.h"
#include "genshared/kvt_db.h"
#include "genshared/kvt_util_option_use.h"
#include "genshared/kvt_util_schema.h"
#include "genshared/kvt_util_tree.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_xml_enum_export.h"
#include "progshared/progshared.h"
#include "progshared/progshared_xml.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

using namespace kvt_tree;

namespace kvt_road {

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

const std::string* output_option(const DOR_EZOZEZ_XML_ELEMENT* output, int parameter) {
    if (const std::string* text = param(output, parameter)) return text;
    for (const auto* secondary : secondaries_of(output))
        for (int twin = 1; twin <= KVT_CMD_PARAM_BITSTREAM_ID; ++twin)
            if (KVT_DB::get_twin(twin) == parameter)
                if (const std::string* text = param(secondary, twin)) return text;
    return nullptr;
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

bool same_file_or_place(const std::string& a, const std::string& b) {
    if (landing_place(a) == landing_place(b)) return true;
    // Through links: a symbolic link to the file, or another name of it (a
    // hard link). A file that does not exist is no other file.
    struct stat info_a {};
    struct stat info_b {};
    if (::stat(a.c_str(), &info_a) != 0 || ::stat(b.c_str(), &info_b) != 0) return false;
    return info_a.st_dev == info_b.st_dev && info_a.st_ino == info_b.st_ino;
}

}  // namespace kvt_road
