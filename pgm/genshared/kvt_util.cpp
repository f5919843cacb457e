// genshared: the generator engine's entry points (KVT_UTIL): the settings
// file parser (vellum's XML tree read, pgm/h/pgmio_xml_tree_export.h: no
// DTD, no entities, DOCTYPE refused) and saver
// (temporary file renamed into place), the checker, the entries of the
// generation road's checks (kvt_util_check.cpp) and of the road itself
// (kvt_util_generate.cpp), the input precheck, the reserved
// flash layouts and the integrity check of programming files.
//
// Called by brenna's execute, input and output steps.
#include "genshared/kvt_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "basekit/basekit.h"
#include "genshared/kvt_db.h"
#include "genshared/kvt_file_assistant.h"
#include "genshared/kvt_util_schema.h"
#include "genshared/kvt_util_tree.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_xml_enum_export.h"
#include "pgmio_xml_tree_export.h"
#include "progshared/progshared_xml.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

namespace {

// Settings files are small; anything larger is refused unread.
constexpr std::streamoff k_max_settings_file = 16 * 1024 * 1024;
// Nesting below the root is at most four levels (group, item, two sub-items).
constexpr int k_max_depth = 8;

std::vector<KVT_RESERVED_LAYOUT>& reserved_layouts() {
    static std::vector<KVT_RESERVED_LAYOUT> layouts;  // bundled table: empty
    return layouts;
}

void settings_error(const std::string& detail) { progshared_post_settings_error(detail); }

void post_info(unsigned id, const std::string& text_and_key, const std::string& arg) {
    MSG_I message;
    message.fill_args(text_and_key.c_str(), arg);
    message.set_id(id);
    message.post();
}

void post_error(unsigned id, const std::string& text_and_key, const std::string& arg) {
    MSG_E message;
    message.fill_args(text_and_key.c_str(), arg);
    message.set_id(id);
    message.post();
}

// ------------------------------------------------------------------ parsing

using NODE = PGMIO_XML_TREE_NODE;

bool whitespace_only(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

using ELEMENT_LIST = std::vector<DOR_EZOZEZ_XML_ELEMENT*>;

// The seven group lists of a tree, in document order.
std::array<const ELEMENT_LIST*, 7> group_lists(const DOR_EZOZEZ_XML_KVT_KVT* tree) {
    return {&tree->settings,   &tree->raw_files,     &tree->assignments, &tree->certs,
            &tree->bitstreams, &tree->flash_devices, &tree->output_files};
}

bool is_group_element(uint32_t id) {
    return id == DOR_EZOZEZ_XML_ENUM_SETTINGS || id == DOR_EZOZEZ_XML_ENUM_RAW_FILES ||
           id == DOR_EZOZEZ_XML_ENUM_ASSIGNMENTS || id == DOR_EZOZEZ_XML_ENUM_CERTS ||
           id == DOR_EZOZEZ_XML_ENUM_BITSTREAMS || id == DOR_EZOZEZ_XML_ENUM_FLASH_DEVICES ||
           id == DOR_EZOZEZ_XML_ENUM_OUTPUT_FILES;
}

// Builds the element `node` (already created) from the children of the
// tree's element `at` under `context`; false after posting 19516.
bool build_children(const PGMIO_XML_TREE& tree, size_t at, DOR_EZOZEZ_XML_ELEMENT* node,
                    std::vector<uint32_t>& context, bool is_leaf) {
    std::string text;
    const NODE& dom = tree.nodes[at];
    if (!dom.attributes.empty()) {
        settings_error("Element \"" + dom.name + "\" does not support attribute \"" + dom.attributes[0].first +
                       "\".");
        return false;
    }
    for (size_t child = dom.first_child; child != NODE::NONE; child = tree.nodes[child].next_sibling) {
        const NODE& element = tree.nodes[child];
        if (!element.element) {
            text += element.text;
            continue;
        }
        const std::string& name = element.name;
        const uint32_t id = DOR_EZOZEZ_XML_UTIL::convert_string_to_enum(name, false);
        int parameter = 0;
        const bool is_item = !is_leaf && id != 0 && kvt_schema_child(context, id, parameter);
        if (is_leaf || (!is_item && parameter == 0) || context.size() > static_cast<size_t>(k_max_depth)) {
            settings_error("Element \"" + node->get_name() + "\" does not support child element \"" + name + "\".");
            return false;
        }
        if (!is_item && node->find_child(id) != nullptr) {
            settings_error("Element \"" + node->get_name() + "\" holds \"" + name + "\" more than once.");
            return false;
        }
        auto created = std::make_unique<DOR_EZOZEZ_XML_ELEMENT>(id, id, 0, 0, "", "", nullptr);
        context.push_back(id);
        const bool ok = build_children(tree, child, created.get(), context, !is_item);
        context.pop_back();
        if (!ok) return false;
        node->add_child(created.release());
    }
    if (is_leaf) {
        node->set_text(text);
    } else if (!whitespace_only(text)) {
        settings_error("Element \"" + node->get_name() + "\" does not hold text.");
        return false;
    }
    return true;
}

bool build_tree(const PGMIO_XML_TREE& document, DOR_EZOZEZ_XML_KVT_KVT* tree) {
    const NODE& root = document.nodes[0];
    if (root.name != "KVT") {
        settings_error("Element \"" + root.name + "\" is not a settings document.");
        return false;
    }
    for (const auto& [name, value] : root.attributes) {
        DOR_EZOZEZ_XML_ATTRIBUTE* attribute = tree->find_attribute(name);
        if (attribute == nullptr) {
            settings_error("Element \"KVT\" does not support attribute \"" + name + "\".");
            return false;
        }
        if (!attribute->set_value(value) || tree->version > KVT_UTIL::k_format_version) {
            settings_error("Element \"KVT\" has an unsupported version \"" + value + "\".");
            return false;
        }
    }
    std::string text;
    for (size_t child = root.first_child; child != NODE::NONE; child = document.nodes[child].next_sibling) {
        const NODE& element = document.nodes[child];
        if (!element.element) {
            text += element.text;
            continue;
        }
        const std::string& name = element.name;
        const uint32_t id = DOR_EZOZEZ_XML_UTIL::convert_string_to_enum(name, false);
        std::vector<uint32_t> context = {id};
        if (!is_group_element(id)) {
            settings_error("Element \"KVT\" does not support child element \"" + name + "\".");
            return false;
        }
        if (tree->find_child(id) != nullptr) {
            settings_error("Element \"KVT\" holds \"" + name + "\" more than once.");
            return false;
        }
        auto group = std::make_unique<DOR_EZOZEZ_XML_ELEMENT>(id, id, 0, 0, "", "", nullptr);
        if (!build_children(document, child, group.get(), context, false)) return false;
        tree->add_child(group.release());
    }
    if (!whitespace_only(text)) {
        settings_error("Element \"KVT\" does not hold text.");
        return false;
    }
    return tree->check_child_count();
}

bool read_whole_file(const std::string& path, std::string& data) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > k_max_settings_file) return false;
    in.seekg(0, std::ios::beg);
    data.resize(static_cast<size_t>(size));
    if (size > 0 && !in.read(data.data(), size)) return false;
    return true;
}

bool parse_settings(DOR_EZOZEZ_XML_KVT_KVT** tree, const std::string& path) {
    std::string data;
    if (!read_whole_file(path, data)) {
        pgmio_post_file_io_error(path);
        return false;
    }
    PGMIO_XML_TREE document;
    pgmio_xml_read_tree(data.data(), data.size(), path, document);
    switch (document.status) {
        case PGMIO_XML_TREE::READ: break;
        case PGMIO_XML_TREE::MODULE_MISSING:
            pgmio_post_xml_error(path, 0, 0, document.text);
            return false;
        case PGMIO_XML_TREE::DOCTYPE:
            pgmio_post_xml_error(path, document.line, document.column, "A document type declaration is not allowed.");
            return false;
        case PGMIO_XML_TREE::NOT_WELL_FORMED:
            pgmio_post_xml_error(path, document.line, document.column,
                                 document.text.empty() ? std::string("The file is not well-formed.") : document.text);
            return false;
        case PGMIO_XML_TREE::NO_ELEMENT:
            pgmio_post_xml_error(path, 0, 0, "The file holds no element.");
            return false;
    }
    auto result = std::make_unique<DOR_EZOZEZ_XML_KVT_KVT>(DOR_EZOZEZ_XML_ENUM_KVT);
    if (!build_tree(document, result.get())) return false;
    *tree = result.release();
    return true;
}

// ------------------------------------------------------------------- saving

// True when `text` is valid UTF-8 holding only characters XML 1.0 allows.
bool writable_text(const std::string& text) {
    size_t length = 1;
    for (size_t i = 0; i < text.size(); i += length)
        if (!gen_xml10_char(gen_utf8_char(text, i, length))) return false;
    return true;
}

void escape_into(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
}

// Appends the element and its children; false when a text cannot be written.
// A secret's leaf is written empty and its parameter added to `secrets`:
// the file never holds the secret, and the empty leaf makes a replay of the
// file ask for it again.
bool write_element(std::string& out, const DOR_EZOZEZ_XML_ELEMENT* node, int depth, bool is_leaf,
                   std::vector<uint32_t>& context, std::set<int>& secrets) {
    const std::string name = node->get_name();
    if (name.empty()) return false;
    out.append(static_cast<size_t>(depth) * 2, ' ');
    if (is_leaf) {
        if (!writable_text(node->get_text())) return false;
        out += "<" + name + ">";
        escape_into(out, node->get_text());
        out += "</" + name + ">\n";
        return true;
    }
    if (node->get_children().empty()) {
        out += "<" + name + "/>\n";
        return true;
    }
    out += "<" + name + ">\n";
    for (const DOR_EZOZEZ_XML_ELEMENT* child : node->get_children()) {
        int parameter = 0;
        const bool is_item = kvt_schema_child(context, child->get_element_type(), parameter);
        if (!is_item && parameter == 0) return false;
        if (!is_item && KVT_DB::is_secret(parameter)) {
            secrets.insert(parameter);
            out.append(static_cast<size_t>(depth + 1) * 2, ' ');
            out += "<" + child->get_name() + "/>\n";
            continue;
        }
        context.push_back(child->get_element_type());
        const bool ok = write_element(out, child, depth + 1, !is_item, context, secrets);
        context.pop_back();
        if (!ok) return false;
    }
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += "</" + name + ">\n";
    return true;
}

bool render(const DOR_EZOZEZ_XML_KVT_KVT* tree, std::string& out, std::set<int>& secrets) {
    out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<KVT version=\"" + std::to_string(KVT_UTIL::k_format_version) + "\">\n";
    for (const ELEMENT_LIST* list : group_lists(tree)) {
        for (const DOR_EZOZEZ_XML_ELEMENT* group : *list) {
            std::vector<uint32_t> context = {group->get_element_type()};
            if (!write_element(out, group, 1, false, context, secrets)) return false;
        }
    }
    out += "</KVT>\n";
    return true;
}

// The settings file replaces the target whole (never half written) and
// always gets a new file's mode.
bool replace_file(const std::string& target, const std::string& data) {
    return FIO_TEMP_OUTPUT::write_whole(target, data.data(), data.size(), FIO_TEMP_OUTPUT::NEW_FILE_MODE);
}

}  // namespace

// ----------------------------------------------------------------- checking
// Shared with the generation road (kvt_util_tree.h).
namespace kvt_tree {

struct ITEM_IDS {
    std::set<std::string> bitstreams;
    std::set<std::string> flash_devices;
    std::set<std::string> partitions;
    std::set<std::string> raw_files;
};

const ELEMENT_LIST k_no_children;

// The items of a group: the children of its one element, if any.
const ELEMENT_LIST& items_of(const ELEMENT_LIST& group) {
    return group.empty() ? k_no_children : group.front()->get_children();
}

std::string text_or_empty(const DOR_EZOZEZ_XML_ELEMENT* node, int parameter) {
    const std::string* text = kvt_param_text(node, parameter);
    return text ? *text : std::string();
}

bool file_exists(const std::string& path) { return !path.empty() && FIO_FILE_SYSTEM::exists(FIO_PATH(path)); }

bool read_switch(const std::string& text, bool& value) {
    std::string t = text;
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "1" || t == "on") return value = true, true;
    if (t == "0" || t == "off") return value = false, true;
    return false;
}

// Every enumeration leaf holds one of its own enumerators.
bool check_enumerations(const DOR_EZOZEZ_XML_ELEMENT* node, std::vector<uint32_t>& context) {
    for (const DOR_EZOZEZ_XML_ELEMENT* child : node->get_children()) {
        int parameter = 0;
        const bool is_item = kvt_schema_child(context, child->get_element_type(), parameter);
        if (is_item) {
            context.push_back(child->get_element_type());
            const bool ok = check_enumerations(child, context);
            context.pop_back();
            if (!ok) return false;
            continue;
        }
        if (parameter == 0 || KVT_DB::get_value_kind(parameter) != KVT_VALUE_ENUMERATION) continue;
        const auto values = KVT_DB::get_enum_values(parameter);
        if (std::find(values.begin(), values.end(), child->get_text()) == values.end()) {
            settings_error("Value \"" + child->get_text() + "\" of \"" + child->get_name() + "\" is not supported.");
            return false;
        }
    }
    return true;
}

KVT_FILE_TYPE known_type(const std::string& name) {
    const KVT_FILE_TYPE type = KVT_DB::find_file_type_by_xml_name(name);
    if (type == KVT_FILE_TYPE_UNKNOWN || !KVT_DB::get_enabled(type)) return KVT_FILE_TYPE_UNKNOWN;
    return type;
}

// True for types whose inputs are certificate files only.
bool takes_certificates(KVT_FILE_TYPE type) {
    const auto inputs = KVT_DB::get_input_file_type(type);
    if (inputs.empty()) return false;
    for (FIO_EXTENSION_TYPE kind : inputs)
        if (kind != FIO_EXT_CER && kind != FIO_EXT_DER) return false;
    return true;
}

// The output files that use each bitstream: directly, or through a flash
// device whose partition an assignment gives the bitstream.
std::map<std::string, std::vector<KVT_FILE_TYPE>> bitstream_users(const DOR_EZOZEZ_XML_KVT_KVT* tree) {
    std::map<std::string, std::vector<KVT_FILE_TYPE>> users;
    std::set<std::string> assigned;
    for (const auto* assignment : items_of(tree->assignments))
        assigned.insert(text_or_empty(assignment, KVT_CMD_PARAM_ASSIGNMENT_BITSTREAM_ID));
    for (const auto* output : items_of(tree->output_files)) {
        const KVT_FILE_TYPE type = known_type(text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_TYPE));
        if (const auto* id = kvt_param_text(output, KVT_CMD_PARAM_OUTPUT_FILE_BITSTREAM_ID)) users[*id].push_back(type);
        if (kvt_param_text(output, KVT_CMD_PARAM_OUTPUT_FILE_FLASH_DEVICE_ID) != nullptr)
            for (const auto& id : assigned) users[id].push_back(type);
    }
    return users;
}

bool check_tree(const DOR_EZOZEZ_XML_KVT_KVT* tree) {
    for (const ELEMENT_LIST* list : group_lists(tree)) {
        for (const auto* group : *list) {
            std::vector<uint32_t> context = {group->get_element_type()};
            if (!check_enumerations(group, context)) return false;
        }
    }
    ITEM_IDS ids;
    const auto users = bitstream_users(tree);
    for (const auto* bitstream : items_of(tree->bitstreams)) {
        const std::string id = text_or_empty(bitstream, KVT_CMD_PARAM_BITSTREAM_ID);
        if (id.empty() || !ids.bitstreams.insert(id).second) {
            settings_error("Bitstream id \"" + id + "\" is missing or not unique.");
            return false;
        }
        bool placeholder = false;
        auto it = users.find(id);
        if (it != users.end() && !it->second.empty()) {
            placeholder = true;
            for (KVT_FILE_TYPE type : it->second)
                if (type == KVT_FILE_TYPE_UNKNOWN || !KVT_DB::get_no_input_file(type)) placeholder = false;
        }
        if (!placeholder && !KVT_UTIL::check_input_file(text_or_empty(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH)))
            return false;
    }
    for (const auto* raw : items_of(tree->raw_files))
        ids.raw_files.insert(text_or_empty(raw, KVT_CMD_PARAM_RAW_FILE_ID));
    for (const auto* device : items_of(tree->flash_devices)) {
        const std::string id = text_or_empty(device, KVT_CMD_PARAM_FLASH_DEVICE_ID);
        if (id.empty() || !ids.flash_devices.insert(id).second) {
            settings_error("Flash device id \"" + id + "\" is missing or not unique.");
            return false;
        }
        for (const auto* child : device->get_children()) {
            if (child->get_element_type() == DOR_EZOZEZ_XML_ENUM_PARTITION) {
                const std::string partition = text_or_empty(child, KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_ID);
                if (partition.empty()) {
                    settings_error("A partition of flash device \"" + id + "\" has no id.");
                    return false;
                }
                ids.partitions.insert(partition);
            } else if (child->get_element_type() == DOR_EZOZEZ_XML_ENUM_MBR) {
                if (text_or_empty(child, KVT_CMD_PARAM_FLASH_DEVICE_MBR_ID).empty()) {
                    settings_error("A boot record of flash device \"" + id + "\" has no id.");
                    return false;
                }
                for (const auto* partition : child->get_children()) {
                    if (partition->get_element_type() != DOR_EZOZEZ_XML_ENUM_PARTITION) continue;
                    const std::string pid = text_or_empty(partition, KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_ID);
                    if (pid.empty()) {
                        settings_error("A boot-record partition of flash device \"" + id + "\" has no id.");
                        return false;
                    }
                    ids.partitions.insert(pid);
                }
            }
        }
    }
    for (const auto* assignment : items_of(tree->assignments)) {
        const auto* partition = kvt_param_text(assignment, KVT_CMD_PARAM_ASSIGNMENT_PARTITION_ID);
        const auto* bitstream = kvt_param_text(assignment, KVT_CMD_PARAM_ASSIGNMENT_BITSTREAM_ID);
        const auto* raw = kvt_param_text(assignment, KVT_CMD_PARAM_ASSIGNMENT_RAW_FILE_ID);
        if (partition != nullptr && ids.partitions.count(*partition) == 0) {
            settings_error("Assignment names the partition \"" + *partition + "\", which does not exist.");
            return false;
        }
        if (bitstream != nullptr && ids.bitstreams.count(*bitstream) == 0) {
            settings_error("Assignment names the bitstream \"" + *bitstream + "\", which does not exist.");
            return false;
        }
        if (raw != nullptr && ids.raw_files.count(*raw) == 0) {
            settings_error("Assignment names the raw file \"" + *raw + "\", which does not exist.");
            return false;
        }
    }
    for (const auto* cert : items_of(tree->certs)) {
        const std::string path = text_or_empty(cert, KVT_CMD_PARAM_CERT_CERT);
        const FIO_PATH full(FIO_PATH(path).fullpath());
        const FIO_EXTENSION_TYPE kind = fio_get_extension_type(full.extension());
        if (!file_exists(full.text()) || (kind != FIO_EXT_CER && kind != FIO_EXT_DER)) {
            settings_error("Certificate file \"" + path + "\" does not exist or is not a .cer or .der file.");
            return false;
        }
    }
    for (const auto* output : items_of(tree->output_files)) {
        const std::string type_name = text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_TYPE);
        const KVT_FILE_TYPE type = known_type(type_name);
        if (type == KVT_FILE_TYPE_UNKNOWN) {
            settings_error("Output file type \"" + type_name + "\" is not supported.");
            return false;
        }
        if (text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_NAME).empty()) {
            settings_error("An output file of type \"" + type_name + "\" has no name.");
            return false;
        }
        std::string directory = text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_DIRECTORY);
        if (directory.empty()) directory = ".";
        struct stat info {};
        const int found = ::stat(FIO_PATH(directory).fullpath().c_str(), &info);
        if (found == 0 ? !S_ISDIR(info.st_mode) : errno == ENOTDIR) {
            // The folder, or one above it, is a file.
            settings_error("Output directory \"" + directory + "\" is not a directory: " +
                           (found == 0 ? "it is a file." : "a part of its path is a file."));
            return false;
        }
        if (found != 0) {
            settings_error("Output directory \"" + directory + "\" does not exist.");
            return false;
        }
        const auto* bitstream = kvt_param_text(output, KVT_CMD_PARAM_OUTPUT_FILE_BITSTREAM_ID);
        const auto* device = kvt_param_text(output, KVT_CMD_PARAM_OUTPUT_FILE_FLASH_DEVICE_ID);
        const bool resolves = (bitstream != nullptr && ids.bitstreams.count(*bitstream) != 0) ||
                              (device != nullptr && ids.flash_devices.count(*device) != 0);
        if (takes_certificates(type)) {
            // Its inputs are the certificates of the tree, not a bitstream:
            // the root and at least one intermediate (the attestation file
            // holds a chain).
            const size_t n_certs = items_of(tree->certs).size();
            if (n_certs < 2) {
                settings_error("Output file of type \"" + type_name +
                               "\" needs a root certificate and at least one intermediate certificate; the "
                               "request gives " + std::to_string(n_certs) + ".");
                return false;
            }
        } else if (!resolves) {
            settings_error("Output file of type \"" + type_name + "\" names no existing bitstream or flash device.");
            return false;
        }
        for (const auto* secondary : output->get_children()) {
            if (secondary->get_element_type() != DOR_EZOZEZ_XML_ENUM_SECONDARY_FILE) continue;
            const std::string secondary_name =
                text_or_empty(secondary, KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_TYPE);
            const KVT_FILE_TYPE secondary_type = known_type(secondary_name);
            if (secondary_type == KVT_FILE_TYPE_UNKNOWN || !KVT_DB::supports_secondary_file_type(type, secondary_type)) {
                settings_error("Secondary file type \"" + secondary_name + "\" is not supported with \"" + type_name +
                               "\".");
                return false;
            }
        }
    }
    return true;
}

// The full path an output or secondary file is written at.
namespace {

// `name` with the type's default extension.
std::string with_extension(const std::string& name, KVT_FILE_TYPE type) {
    const std::string extension = fio_get_default_extension_string(KVT_DB::get_fio_ext_enum(type));
    if (extension.empty()) return name;
    return name + (extension.front() == '.' ? "" : ".") + extension;
}

}  // namespace

std::string output_path(const std::string& directory, const std::string& name, KVT_FILE_TYPE type) {
    std::string folder = directory.empty() ? std::string(".") : directory;
    if (folder.back() != '/') folder += '/';
    return FIO_PATH(folder + with_extension(name, type)).fullpath();
}

std::string output_file_name(const DOR_EZOZEZ_XML_ELEMENT* output) {
    return with_extension(text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_NAME),
                          known_type(text_or_empty(output, KVT_CMD_PARAM_OUTPUT_FILE_TYPE)));
}

}  // namespace kvt_tree

using namespace kvt_tree;

namespace {

bool matches(const KVT_RESERVED_LAYOUT& layout, int scheme, int family, int die) {
    return layout.scheme == scheme && layout.user_family == family && layout.die == die;
}

}  // namespace

// ------------------------------------------------------------- entry points

bool KVT_UTIL::parse(DOR_EZOZEZ_XML_KVT_KVT** tree, const std::string& path) {
    auto& state = kvt_genshared_test_state();
    if (state.active) {
        state.parse_paths.push_back(path);
        if (tree == nullptr) return false;
        if (*tree == nullptr) *tree = new DOR_EZOZEZ_XML_KVT_KVT(DOR_EZOZEZ_XML_ENUM_KVT);
        return state.parse_result;
    }
    if (tree == nullptr) return false;
    *tree = nullptr;
    return parse_settings(tree, path);
}

bool KVT_UTIL::precheck_input_file(const std::string& path, const ZOD_AVOICE** device, std::string& name,
                                   std::string&, bool) {
    return PGMIO_POFIO_UTIL_EXPORT::precheck_pof(FIO_PATH(path), device, name, false, false);
}

std::vector<KVT_UTIL_MBR_INFO> KVT_UTIL::get_reserved_mbrs(int scheme, int user_family, int die,
                                                           const std::string& flash_type, bool, bool, KVT_FILE_TYPE,
                                                           bool) {
    for (const auto& layout : reserved_layouts()) {
        if (matches(layout, scheme, user_family, die) &&
            (layout.flash_type.empty() || layout.flash_type == flash_type))
            return layout.mbrs;
    }
    return {};
}

std::vector<KVT_UTIL_PARTITION_INFO> KVT_UTIL::get_reserved_partitions(int scheme, int user_family, int die, bool,
                                                                        bool, KVT_FILE_TYPE) {
    for (const auto& layout : reserved_layouts())
        if (matches(layout, scheme, user_family, die)) return layout.partitions;
    return {};
}

bool KVT_UTIL::mbr_is_add_partition_enabled(const std::string& mbr_id) {
    for (const auto& layout : reserved_layouts())
        for (const auto& mbr : layout.mbrs)
            if (mbr.id == mbr_id && mbr.add_partition_enabled) return true;
    return false;
}

bool KVT_UTIL::check(DOR_EZOZEZ_XML_KVT_KVT* tree, bool& may_save, bool& generate, std::string&, bool&, bool) {
    auto& state = kvt_genshared_test_state();
    if (state.active) {
        ++state.check_calls;
        state.check_saw_tree = tree != nullptr;
        may_save = state.check_may_save;
        generate = state.check_generate;
        return state.check_result;
    }
    may_save = false;
    generate = false;
    if (tree == nullptr) {
        settings_error("No settings to check.");
        return false;
    }
    if (!check_tree(tree) || !kvt_check_generation(tree)) return false;
    may_save = true;
    generate = !items_of(tree->output_files).empty();
    return true;
}

bool KVT_UTIL::generate(DOR_EZOZEZ_XML_KVT_KVT* tree) {
    auto& state = kvt_genshared_test_state();
    if (state.active) {
        ++state.generate_calls;
        return state.generate_result;
    }
    if (tree == nullptr) {
        settings_error("No settings to generate from.");
        return false;
    }
    if (!check_tree(tree) || !kvt_check_generation(tree)) return false;
    return kvt_generate_outputs(tree);
}

bool KVT_UTIL::save(DOR_EZOZEZ_XML_KVT_KVT* tree, const std::string& path) {
    auto& state = kvt_genshared_test_state();
    if (state.active) {
        state.save_paths.push_back(path);
        return state.save_result;
    }
    if (tree == nullptr) return false;
    const std::string target = FIO_PATH(path).fullpath();
    std::string text;
    std::set<int> secrets;
    if (target.empty() || !render(tree, text, secrets) || !replace_file(target, text)) {
        pgmio_post_file_io_error(target.empty() ? path : target);
        return false;
    }
    // One warning per option name (the name of a bitstream option is
    // shared by every bitstream of the tree). Inside a request it tells of
    // the file once the request has put it in place, never of a file that
    // was not.
    std::set<std::string> names;
    for (const int parameter : secrets) names.insert(KVT_DB::get_option_name(parameter));
    auto warn = [names, target] {
        for (const std::string& name : names) {
            MSG_W message;
            message.fill_args("The value of option \"%1!s!\" is a secret and was left out of settings file %2!s!. "
                              "Give it again on the command line./WKVT_SECRET_NOT_SAVED",
                              name, target);
            message.set_id(22745);
            message.post();
        }
    };
    if (FIO_TEMP_BATCH* batch = FIO_TEMP_BATCH::current())
        batch->after_commit(warn);
    else
        warn();
    return true;
}

bool KVT_UTIL::check_request_files(const DOR_EZOZEZ_XML_KVT_KVT* tree, const std::string& save_path,
                                   const std::vector<KVT_UTIL_READ_FILE>& read) {
    std::vector<KVT_NAMED_FILE> files;
    files.reserve(read.size());
    for (const KVT_UTIL_READ_FILE& file : read) files.push_back(kvt_file_read(file.kind, file.path));
    return kvt_check_request_files(tree, save_path.empty() ? save_path : FIO_PATH(save_path).fullpath(), files);
}

namespace {

// What is at a name that is not a regular file, as messages say it.
const char* kind_of(const struct stat& info) {
    return S_ISDIR(info.st_mode)    ? "a folder"
           : S_ISFIFO(info.st_mode) ? "a pipe"
           : S_ISCHR(info.st_mode)  ? "a character device"
           : S_ISBLK(info.st_mode)  ? "a block device"
           : S_ISSOCK(info.st_mode) ? "a socket"
                                    : "something other than a file";
}

}  // namespace

std::string kvt_tree::why_not_readable(const std::string& full) {
    struct stat info {};
    const int status = full.empty() ? -1 : ::stat(full.c_str(), &info);
    if (status == 0 && S_ISREG(info.st_mode)) return {};
    // Why the file cannot be read: a pipe or device would hold the reader
    // or feed it without end.
    if (status != 0) {
        const int error = errno;
        return full.empty() || error == ENOENT || error == ENOTDIR
                   ? std::string("does not exist.")
                   : "cannot be looked at: " + std::string(std::strerror(error)) + ".";
    }
    return "is " + std::string(kind_of(info)) + ", not a regular file: an input is read from a regular file only.";
}

std::string kvt_tree::why_not_a_target(const std::string& full) {
    struct stat info {};
    // A free name (or a link to one) is written as a new file; one that
    // cannot be looked at fails where the file is made, naming it.
    if (::stat(full.c_str(), &info) != 0) return {};
    if (S_ISREG(info.st_mode)) {
        // A link to a file the request has open as a standard stream
        // ("/dev/stdout" with the output sent to a file): the file would
        // replace the link, never reach the stream, and "/dev/stdout" is no
        // name of the user's to replace.
        struct stat link {};
        if (::lstat(full.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return {};
        static const char* const k_streams[] = {"input", "output", "error"};
        for (int fd = 0; fd < 3; ++fd) {
            struct stat stream {};
            if (::fstat(fd, &stream) == 0 && stream.st_dev == info.st_dev && stream.st_ino == info.st_ino)
                return "is a link to the request's standard " + std::string(k_streams[fd]) +
                       ", not a regular file: a file is written only in place of a regular file or at a free name.";
        }
        return {};
    }
    return "is " + std::string(kind_of(info)) + ", not a regular file: a file is written only in place of a regular "
           "file or at a free name.";
}

bool KVT_UTIL::check_input_file(const std::string& path) {
    const std::string full = FIO_PATH(path).fullpath();
    const std::string why = why_not_readable(full);
    if (why.empty()) return true;
    // The file as the user would find it, and why it cannot be read.
    settings_error("Input file \"" + (full.empty() ? path : full) + "\" " + why);
    return false;
}

bool KVT_UTIL::check_integrity(const FIO_PATH& path) {
    auto& state = kvt_genshared_test_state();
    if (state.active) {
        state.check_integrity_paths.push_back(path.text());
        return state.check_integrity_result;
    }
    const std::string full = path.fullpath();
    const FIO_EXTENSION_TYPE kind = fio_get_extension_type(FIO_PATH(full).extension());
    static const FIO_EXTENSION_TYPE readable[] = {FIO_EXT_SOF, FIO_EXT_POF, FIO_EXT_MSF, FIO_EXT_PMSF,
                                                   FIO_EXT_PSM, FIO_EXT_JIC, FIO_EXT_JBC, FIO_EXT_EKP};
    if (std::find(std::begin(readable), std::end(readable), kind) == std::end(readable)) {
        post_error(20715, "The integrity of file %1!s! cannot be checked: the file type is not supported./"
                          "EKVT_INTEGRITY_UNSUPPORTED_FILE",
                   full);
        return false;
    }
    // Only a regular file goes to the readers: a FIFO would hold the open
    // until a writer comes.
    if (!FIO_FILE_SYSTEM::is_regular_file(FIO_PATH(full))) {
        pgmio_post_file_io_error(full);
        return false;
    }
    int64_t mtime = 0;
    PGMIO_BITFIELD* image = nullptr;
    const ZOD_AVOICE* device = nullptr;
    const bool ok = PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(full), &mtime, &image, &device, FIO_PATH(), nullptr,
                                                        false, nullptr, false, nullptr, false, nullptr, nullptr, false,
                                                        std::string());
    delete image;
    if (!ok) return false;
    post_info(19515, "File %1!s! passed the integrity check./IKVT_INTEGRITY_CHECK_PASSED", full);
    return true;
}

void KVT_UTIL_TEST::install_reserved_layouts(std::vector<KVT_RESERVED_LAYOUT> layouts) {
    reserved_layouts() = std::move(layouts);
}

void KVT_UTIL_TEST::restore() {
    reserved_layouts().clear();
    set_jtag_writer(nullptr);
}
