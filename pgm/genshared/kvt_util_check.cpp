// genshared: the checks the generation road adds to KVT_UTIL::check
// (kvt_check_generation): every named option of the tree read by an output
// it reaches, values that convert, flash devices, JTAG and partial outputs,
// and whether each output's road carries out the options it is given (the
// option-use tables, kvt_util_option_use.cpp); and the one rule between the
// files a request writes and those it reads (kvt_check_request_files). All
// refusals are 19516, posted before anything runs.
//
// Callers: KVT_UTIL::check, KVT_UTIL::generate and
// KVT_UTIL::check_request_files (kvt_util.cpp).
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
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
#include "genshared/kvt_util_road.h"
#include "genshared/kvt_util_schema.h"
#include "genshared/kvt_util_security.h"
#include "genshared/kvt_util_tree.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "prefstore/prefstore.h"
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
using namespace kvt_road;

namespace {

constexpr unsigned k_max_pages = 8;

// ---------------------------------------------------------------- checking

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
        const int parameter = unread_option(node, context, [&](int p, const std::string& value) {
            return std::any_of(reached.begin(), reached.end(), [&](const DOR_EZOZEZ_XML_ELEMENT* output) {
                KVT_ROAD_FACTS road;
                road.type = type_of(output);
                for (const auto* secondary : secondaries_of(output))
                    road.secondaries.push_back(secondary_type_of(secondary));
                return kvt_option_read_for(p, value, road);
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

// The texts an output file's option has, each with the file that holds it:
// the output's own and its secondary files' twins'.
std::vector<std::pair<std::string, const std::string*>> option_texts(const DOR_EZOZEZ_XML_ELEMENT* output,
                                                                     int parameter) {
    std::vector<std::pair<std::string, const std::string*>> texts;
    if (const std::string* text = param(output, parameter)) texts.emplace_back(output_file_name(output), text);
    for (const auto* secondary : secondaries_of(output))
        for (int twin = 1; twin <= KVT_CMD_PARAM_BITSTREAM_ID; ++twin)
            if (KVT_DB::get_twin(twin) == parameter)
                if (const std::string* text = param(secondary, twin))
                    texts.emplace_back(FIO_PATH(secondary_file(output, secondary, secondary_type_of(secondary))).filename(),
                                       text);
    return texts;
}

// Whether two texts of an option mean one value.
bool same_value(const std::string& a, const std::string& b) {
    bool on_a = false, on_b = false;
    if (read_switch(a, on_a) && read_switch(b, on_b)) return on_a == on_b;
    uint32_t number_a = 0, number_b = 0;
    if (read_number(a, number_a) && read_number(b, number_b)) return number_a == number_b;
    return lower(a) == lower(b);
}

// The option values the road converts must convert, and an output's option
// and its secondary files' twins must hold one value: the road writes the
// files from one setup.
bool check_option_values(const DOR_EZOZEZ_XML_ELEMENT* output) {
    uint32_t number = 0;
    bool on = false;
    auto each_text = [&](int parameter, const std::function<bool(const std::string&)>& holds, const char* what) {
        for (const auto& [file, text] : option_texts(output, parameter)) {
            if (holds(*text)) continue;
            settings_error("Value \"" + *text + "\" of option \"" + KVT_DB::get_option_name(parameter) + "\" " + what);
            return false;
        }
        return true;
    };
    for (const int parameter :
         {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_S_ADDR, KVT_CMD_PARAM_OUTPUT_FILE_ALIAS_KEY_TWEAK,
          KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_S_ADDR,
          KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_SIZE, KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_PUF_S_ADDR})
        if (!each_text(parameter, [&](const std::string& text) { return read_number(text, number); },
                       "is not a number."))
            return false;
    for (const int parameter : {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_USE_RELATIVE,
                                KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_BITSWAP, KVT_CMD_PARAM_OUTPUT_FILE_HPS,
                                KVT_CMD_PARAM_OUTPUT_FILE_CVP})
        if (!each_text(parameter, [&](const std::string& text) { return read_switch(text, on); },
                       "is neither on nor off."))
            return false;
    if (!each_text(
            KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_DIRECTION,
            [&](const std::string& text) { return lower(text) == "up" || lower(text) == "down"; },
            "is neither up nor down."))
        return false;
    for (int parameter = KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_S_ADDR;
         parameter <= KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_PUF_S_ADDR; ++parameter) {
        const auto texts = option_texts(output, parameter);
        for (size_t i = 1; i < texts.size(); ++i) {
            if (same_value(*texts.front().second, *texts[i].second)) continue;
            settings_error("Option \"" + KVT_DB::get_option_name(parameter) + "\" is \"" + *texts.front().second +
                           "\" for file \"" + texts.front().first + "\" and \"" + *texts[i].second + "\" for file \"" +
                           texts[i].first + "\": the road writes both files with one value.");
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
        // The layout ends a partition on the last byte of a sector, so a
        // reserve that is no whole number of sectors would be swallowed by
        // that rounding or not, as the image's size falls.
        const uint32_t sector = partition.id() == "FACTORY_IMAGE" ? 0x8000 : 0x1000;
        if (extra != nullptr && value % sector != 0) {
            const int parameter = partition.in_mbr ? KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_EXTRA_SPACE
                                                   : KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_EXTRA_SPACE;
            char reserve[16];
            char size[16];
            std::snprintf(reserve, sizeof reserve, "0x%X", value);
            std::snprintf(size, sizeof size, "0x%X", sector);
            settings_error("Option \"" + KVT_DB::get_option_name(parameter) + "\" of partition \"" + partition.id() +
                           "\" is not carried out: " + reserve + " is not a whole number of sectors, and the layout " +
                           "ends a partition on the last byte of a sector of " + size + " bytes.");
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
const ZOD_AVOICE* file_device(const FIO_PATH& path) {
    if (!FIO_FILE_SYSTEM::is_regular_file(path)) return nullptr;
    const ZOD_AVOICE* device = nullptr;
    std::string name;
    const FIO_EXTENSION_TYPE kind = fio_get_extension_type(path.extension());
    if (kind == FIO_EXT_RBF) {
        if (!PGMIO_POFIO_UTIL_EXPORT::precheck_rbf(path, &device, name, true)) return nullptr;
    } else if (kind == FIO_EXT_SOF || kind == FIO_EXT_POF || kind == FIO_EXT_JIC || kind == FIO_EXT_PMSF) {
        if (!PGMIO_POFIO_UTIL_EXPORT::precheck_pof(path, &device, name, true, false)) return nullptr;
    }
    return device;
}

FIO_PATH input_path(const DOR_EZOZEZ_XML_ELEMENT* bitstream) {
    return FIO_PATH(FIO_PATH(text_or_empty(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH)).fullpath());
}

const ZOD_AVOICE* input_device(const DOR_EZOZEZ_XML_ELEMENT* bitstream) { return file_device(input_path(bitstream)); }

// A device with programming-control data whose records lack what the STAPL
// writer reads (the writer's own rule) cannot have a STAPL file.
bool has_stapl_constants(const ZOD_AVOICE* device) {
    PGM_PCF_CONTAINER* container = device->get_pcf_info();
    if (container == nullptr || !container->is_pcf_file_info_exists(device->get_pcf())) return true;
    return PGMIO_JAM::records_carry_stapl_data(container->get_pcf_file_info(device->get_pcf()),
                                               device->get_user_family_type() == DEV_FAMILY_MARROWICK);
}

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
    const DOR_EZOZEZ_XML_ELEMENT* settings = settings_of(tree);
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
        // why) nothing is judged. Encryption asked of a design's device
        // that cannot encrypt is refused by the tables' device facts.
        if (road.device == nullptr) return true;
        // The scheme a secure device manager's design image was made for,
        // which only option "mode" is held against: the design is read for
        // it only when the option is given.
        uint32_t made_for = 0;
        if (settings != nullptr && param(settings, KVT_CMD_PARAM_SETTINGS_MODE) != nullptr &&
            road.input == FIO_EXT_SOF && road.device->get_info()->use_sdm && road.device->get_info()->support_ba_flow &&
            PGMIO_POFIO_UTIL_EXPORT::read_prog_mode(input_path(bitstream), made_for))
            road.design_scheme = made_for;
        // The splits such a design has, which only options "cvp" and "hps"
        // are held against: read only when one of them asks for a split.
        PGMIO_POFIO_UTIL_EXPORT::DESIGN_SPLITS splits;
        if ((switch_on(output, KVT_CMD_PARAM_OUTPUT_FILE_CVP) || switch_on(output, KVT_CMD_PARAM_OUTPUT_FILE_HPS)) &&
            road.input == FIO_EXT_SOF && road.device->get_info()->use_sdm && road.device->get_info()->support_ba_flow &&
            PGMIO_POFIO_UTIL_EXPORT::read_design_splits(input_path(bitstream), splits)) {
            road.splits_read = true;
            road.design_cvp_image = splits.cvp_capable;
            road.design_hps_present = splits.hps_present;
            road.design_hps_first = splits.hps_first;
        }
    }
    if (is_flash_type(road.type))
        road.config_device = ZOD_AVOICE_INDEX::lookup_device(named_config_device(tree, output));
    // The application image of an upgrade image is read as an image of the
    // design's device: a file that is not there is told as an input is.
    if (const std::string* app = bitstream ? param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE) : nullptr) {
        const FIO_PATH path(FIO_PATH(*app).fullpath());
        if (!KVT_UTIL::check_input_file(path.fullpath())) return false;
        road.app_image = path.fullpath();
        const uint64_t errors = msg_error_count();
        road.app_image_device = file_device(path);
        // A file naming a device no database supports was refused by its
        // reader (210009, naming the device): that is the one message.
        if (road.app_image_device == nullptr && msg_error_count() != errors) return false;
    }
    return kvt_check_option_use(output, road, [&](int parameter) -> const std::string* {
        switch (kvt_cmd_option_group_of_param(parameter)) {
        case KVT_CMD_OPT_OUTPUT_FILE: return output_option(output, parameter);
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
    // A split form the road does not make, asked for by option "cvp" or
    // "hps": the option is what is refused. False when `type` is no split
    // form that option asked for.
    const auto refuse_split = [&] {
        const bool cvp = switch_on(output, KVT_CMD_PARAM_OUTPUT_FILE_CVP);
        if (kvt_split_base_type(type) == type || (!cvp && !switch_on(output, KVT_CMD_PARAM_OUTPUT_FILE_HPS)))
            return false;
        settings_error("Option \"" +
                       KVT_DB::get_option_name(cvp ? KVT_CMD_PARAM_OUTPUT_FILE_CVP : KVT_CMD_PARAM_OUTPUT_FILE_HPS) +
                       "\" of output file \"" + shown + "\" is not carried out: this build makes no " +
                       (cvp ? "CvP" : "processor-system") + " split of a " +
                       KVT_DB::get_tooltip(kvt_split_base_type(type)) + " from this input file.");
        return true;
    };
    if (!wired(type, input)) return !refuse_split();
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
                // The whole form takes the input, its split form does not.
                if (refuse_split()) return false;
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

namespace {

// One file the request writes: how messages name it, as the one at fault
// ("Output file \"<full>\"") and as the other one ('output file
// "<full>"'), and the verb of its writing.
struct TARGET {
    KVT_NAMED_FILE file;
    std::string lead;
    const char* verb = "writing";
    bool output = false;
};

TARGET target_of(KVT_NAMED_FILE file, const char* verb = "writing", bool output = false) {
    TARGET target;
    target.lead = file.shown;
    if (!target.lead.empty()) target.lead[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(target.lead[0])));
    target.file = std::move(file);
    target.verb = verb;
    target.output = output;
    return target;
}

// The configuration device of a flash output whose parallel-flash layout
// writes the hexadecimal files of the developer settings beside it: one
// named with "CFI", as the layout asks, or "auto" (known only when the road
// runs, so taken as one that may be). Empty for any other output, which
// never writes them.
std::string parallel_flash_of(const DOR_EZOZEZ_XML_KVT_KVT* tree, const DOR_EZOZEZ_XML_ELEMENT* output) {
    if (!is_flash_type(known_type(text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_TYPE)))) return {};
    const std::string device = named_config_device(tree, output);
    return is_auto(device) || device.find("CFI") != std::string::npos ? device : std::string();
}

// A file of a developer setting, when the setting names one.
void add_setting_file(std::vector<KVT_NAMED_FILE>& files, const char* setting, const std::string& full) {
    if (full.empty()) return;
    KVT_NAMED_FILE file;
    file.full = full;
    file.shown = "file \"" + full + "\" of developer setting \"" + setting + "\"";
    files.push_back(std::move(file));
}

}  // namespace

bool kvt_check_request_files(const DOR_EZOZEZ_XML_KVT_KVT* tree, const std::string& save_path,
                             const std::vector<KVT_NAMED_FILE>& read) {
    // Every file the request writes: each output's files, the lock file an
    // option names, the files of the developer settings (the hexadecimal
    // files beside a parallel flash's file, the certificate-only file) and
    // the settings file it saves; in that order, so that a clash is told of
    // the later file.
    std::vector<TARGET> targets;
    std::vector<KVT_NAMED_FILE> reads;
    std::vector<KVT_NAMED_FILE> setting_files;
    for (const auto* output : tree != nullptr ? items_of(tree->output_files) : ELEMENTS{}) {
        // An output without a name names no file (the tree's check refuses
        // it).
        if (text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_NAME).empty()) continue;
        const std::vector<std::string> files = files_of(output);
        for (const std::string& file : files)
            targets.push_back(target_of(kvt_file_read("output file", file), "writing", true));
        // The hexadecimal files developer settings add beside a parallel
        // flash's programmer object file, named after the output; only an
        // output of a parallel flash writes them (the halves not for
        // CFI_8MB, which is not split).
        const std::string flash = parallel_flash_of(tree, output);
        if (flash.empty()) continue;
        FIO_PATH sibling(files.front());
        const std::string base = sibling.base();
        const auto add_sibling = [&](const char* setting, const char* suffix) {
            sibling.filename(base + suffix);
            add_setting_file(setting_files, setting, sibling.fullpath());
        };
        if (cfg_is_on("PGMIO_PFL_DUAL_CFI_FILE", false) && cfg_is_on("PGMIO_PFL_DUAL_CFI_HEX_FILE", false) &&
            flash.find("CFI_8MB") == std::string::npos) {
            add_sibling("PGMIO_PFL_DUAL_CFI_HEX_FILE", "_upper.hex");
            add_sibling("PGMIO_PFL_DUAL_CFI_HEX_FILE", "_lower.hex");
        }
        if (cfg_is_on("PGM_AUTO_GENERATE_CFI_HEX_FILE", false))
            add_sibling("PGM_AUTO_GENERATE_CFI_HEX_FILE", "_auto_cfi_hex.hex");
    }
    for (KVT_NAMED_FILE& file : kvt_files_named(tree)) {
        if (file.written)
            targets.push_back(target_of(std::move(file)));
        else
            reads.push_back(std::move(file));
    }
    add_setting_file(setting_files, "PGMIO_WRITE_ENG_CERT_ONLY_RBF", PGMIO_FBGEN_PROXY::eng_cert_only_file());
    for (KVT_NAMED_FILE& file : setting_files) targets.push_back(target_of(std::move(file)));
    if (!save_path.empty()) targets.push_back(target_of(kvt_file_read("settings file", save_path), "saving"));
    // Every file it reads: those the tree names, those the caller read it
    // from, the developer settings file the settings store read (it steers
    // the request too; one the store did not read is not held) and the
    // files developer settings name for reading: what replaces the
    // request's loader, certificate or STAPL bitstreams, the device file,
    // the fault-injection sensitivity file and the PR mask source.
    reads.insert(reads.end(), read.begin(), read.end());
    if (const std::string store = cfg_get_read_ini_file_path_name(); !store.empty())
        reads.push_back(kvt_file_read("developer settings file", store));
    for (const char* setting :
         {"PGMIO_REPLACE_ENG_LOADER_PATH_DEVELOPER", "PGMIO_REPLACE_CERT_PATH_DEVELOPER", "pgm_jam_svf_use_rbf_file",
          "user_defined_device_file", "user_defined_fif_smh_file", "pgmio_inject_std_mask_filename"})
        if (const std::string value = cfg_get_value(setting); !value.empty())
            add_setting_file(reads, setting, FIO_PATH(value).fullpath());

    const auto refuse = [](const TARGET& target, const std::string& other) {
        settings_error(target.lead + " is also " + other + " of the request: " + target.verb +
                       " it there would replace that file.");
        return false;
    };
    for (size_t i = 0; i < targets.size(); ++i) {
        const TARGET& target = targets[i];
        // The file is written in place of a regular file or at a free name;
        // anything else at the name (a device, a pipe, a folder, a link to
        // one: "/dev/stdout") is no file to replace.
        if (const std::string why = kvt_tree::why_not_a_target(target.file.full); !why.empty()) {
            settings_error(target.lead + " " + why);
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            const TARGET& earlier = targets[j];
            if (!same_file_or_place(earlier.file.full, target.file.full)) continue;
            if (target.output && earlier.output && landing_place(earlier.file.full) == landing_place(target.file.full)) {
                settings_error(target.lead + " is named more than once.");
                return false;
            }
            return refuse(target, earlier.file.shown);
        }
        // A file the request reads, at its place, through a link or under
        // another name: written over, the request's own input would be gone
        // when it ends.
        for (const KVT_NAMED_FILE& file : reads)
            if (same_file_or_place(file.full, target.file.full)) return refuse(target, file.shown);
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
                    group, context, [](int p, const std::string&) { return KVT_DB::get_reading_roads(p) != 0; })) {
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
    // committed last; one over a file it reads would destroy its input.
    if (!kvt_check_request_files(tree, std::string(), {})) return false;
    std::set<std::string> assigned;
    for (const auto* output : items_of(tree->output_files))
        if (!check_output(tree, output, assigned)) return false;
    return true;
}
