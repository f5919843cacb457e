// genshared: the files a request reads besides its output files: those its
// settings tree names (the design inputs and every file an option names:
// keys, private keys, key chains, encryption-key and passphrase files, fuse
// files, application images, firmware sources, certificates, the lock file
// the security tool writes) and those brenna read it from (option files,
// the settings file). The request's one rule between its files
// (kvt_check_request_files) holds every file it writes against them:
// written over one, it would replace it. The lock file is the one file an
// option names that the request writes.
#include <array>
#include <string>
#include <vector>

#include "genshared/kvt_db.h"
#include "genshared/kvt_db_enums.h"
#include "genshared/kvt_util_schema.h"
#include "genshared/kvt_util_tree.h"
#include "pathkit/pathkit.h"
#include "progshared/progshared.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

namespace {

// The parameters whose value names a file (a ";"-separated list for the
// options that take several).
constexpr int k_file_parameters[] = {
    KVT_CMD_PARAM_CERT_CERT,
    KVT_CMD_PARAM_RAW_FILE_RAW_FILE,
    KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_FW_SOURCE,
    KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_CCERT_FILE,
    KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_FUSE_FILE,
    KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_HKY_FILE,
    KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_AUTH_OBJ,
    KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_SIGNING_HKY_FILE,
    KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_SIGNING_PEM_FILE,
    KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_OWNER_HKY_FILE,
    KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_HEK_FILE,
    KVT_CMD_PARAM_FLASH_DEVICE_UFM_SOURCE_FILE,
    KVT_CMD_PARAM_BITSTREAM_PATH,
    KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE2,
    KVT_CMD_PARAM_BITSTREAM_PATH_SMSF_FILE,
    KVT_CMD_PARAM_BITSTREAM_PATH_PASSWORD,
    KVT_CMD_PARAM_BITSTREAM_PATH_HLK_FILE,
    KVT_CMD_PARAM_BITSTREAM_PATH_HEK_FILE,
    KVT_CMD_PARAM_BITSTREAM_PATH_APP_IMAGE,
    KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE,
    KVT_CMD_PARAM_BITSTREAM_PATH_KEY_FILE1,
    KVT_CMD_PARAM_BITSTREAM_PATH_CCERT_FILE,
    KVT_CMD_PARAM_BITSTREAM_PATH_FW_SOURCE,
    KVT_CMD_PARAM_BITSTREAM_PATH_HKY_FILE,
};

bool names_a_file(int parameter) {
    for (const int file_parameter : k_file_parameters)
        if (file_parameter == parameter) return true;
    return false;
}

KVT_NAMED_FILE named(const std::string& text, int parameter) {
    KVT_NAMED_FILE file;
    file.full = FIO_PATH(text).fullpath();
    file.parameter = parameter;
    const std::string option = KVT_DB::get_option_name(parameter);
    file.shown = option.empty() ? "input file \"" + file.full + "\""
                                : "file \"" + file.full + "\" of option \"" + option + "\"";
    file.written = parameter == KVT_CMD_PARAM_BITSTREAM_PATH_HLK_FILE;
    return file;
}

void collect(const DOR_EZOZEZ_XML_ELEMENT* node, std::vector<uint32_t>& context,
             std::vector<KVT_NAMED_FILE>& files) {
    for (const DOR_EZOZEZ_XML_ELEMENT* child : node->get_children()) {
        int parameter = 0;
        if (kvt_schema_child(context, child->get_element_type(), parameter)) {
            context.push_back(child->get_element_type());
            collect(child, context, files);
            context.pop_back();
            continue;
        }
        if (!names_a_file(parameter)) continue;
        const std::string& text = child->get_text();
        if (text.empty()) continue;
        files.push_back(named(text, parameter));
        // A list names each of its files too.
        std::vector<std::string> pieces;
        std::string error;
        PROGSHARED::split_string(text, ";", true, false, 0xFFFFFFFFu, pieces, error, false);
        if (pieces.size() < 2) continue;
        for (const std::string& piece : pieces)
            if (!piece.empty()) files.push_back(named(piece, parameter));
    }
}

}  // namespace

bool kvt_names_a_file(int parameter) { return names_a_file(parameter); }

KVT_NAMED_FILE kvt_file_read(const std::string& kind, const std::string& path) {
    KVT_NAMED_FILE file;
    file.full = FIO_PATH(path).fullpath();
    file.shown = kind + " \"" + file.full + "\"";
    return file;
}

std::vector<KVT_NAMED_FILE> kvt_files_named(const DOR_EZOZEZ_XML_KVT_KVT* tree) {
    std::vector<KVT_NAMED_FILE> files;
    if (tree == nullptr) return files;
    const std::array<const std::vector<DOR_EZOZEZ_XML_ELEMENT*>*, 7> groups = {
        &tree->settings, &tree->raw_files, &tree->assignments, &tree->certs,
        &tree->bitstreams, &tree->flash_devices, &tree->output_files};
    for (const auto* list : groups) {
        for (const auto* group : *list) {
            std::vector<uint32_t> context = {group->get_element_type()};
            collect(group, context, files);
        }
    }
    return files;
}
