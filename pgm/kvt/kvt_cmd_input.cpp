// brenna: the input side of a new settings tree (set_input_file).
//
// Decides whether the input argument is one file or a ";"-separated list,
// checks each input, finds the device of an SRAM object or raw binary
// input, notes an internal-configuration image of the on-die-flash family,
// and writes one bitstream group per image or one cert group per
// certificate through the generator engine's writer.
//
// Called by execute() (kvt_cmd_execute.cpp) before set_output_files().
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kvt_cmd_framework.h"
#include "kvt_cmd_messages.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_xml_enum_export.h"
#include "progshared/progshared.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_internal_error_source[] = "pgm/kvt/kvt_cmd_input";

namespace {

// Most images a key-image list may hold.
constexpr size_t k_max_key_images = 5;

// True when every entry exists and has the extension type `kind`.
bool all_exist_with_kind(const std::vector<std::string>& entries, FIO_EXTENSION_TYPE kind) {
    for (const std::string& entry : entries) {
        const FIO_PATH path(entry);
        if (!FIO_FILE_SYSTEM::exists(path) || kvt_cmd_extension_type(path) != kind) return false;
    }
    return true;
}

}  // namespace

bool KVT_CMD_FRAMEWORK::set_input_file() {
    // 1. No input: the modes that make their output without one.
    if (!m_convert || m_input_file.fullpath().empty()) {
        if (!m_helper_image && !m_compact_certificate && !m_provision_image) {
            kvt_cmd_post(EKVT_CMD_INCOMPLETE_COMMAND());
            return false;
        }
        m_input_file = FIO_PATH(m_default_input_name);
        KVT_OPTION_PAIRS pairs = {{KVT_CMD_PARAM_BITSTREAM_ID, m_default_bitstream_id},
                                  {KVT_CMD_PARAM_BITSTREAM_PATH, m_input_file.fullpath()}};
        find_option(KVT_CMD_OPT_BITSTREAM, pairs);
        if (!KVT_FILE_ASSISTANT::set(m_kvt, KVT_CMD_OPT_BITSTREAM, pairs)) KVT_CMD_INTERNAL_ERROR("success");
        return true;
    }

    // 2. Conversion with an input. Certificates are a list, of one or more.
    const std::string input_full = m_input_file.fullpath();
    const FIO_EXTENSION_TYPE output_kind =
        m_output_file.fullpath().empty() ? FIO_EXT_NONE : kvt_cmd_extension_type(m_output_file);
    const bool certificates = output_kind == FIO_EXT_BIN || output_kind == FIO_EXT_CERT_LIST;
    if (FIO_FILE_SYSTEM::exists(m_input_file) && !certificates) {
        // 3. One file. Only a regular file is read: a pipe or a device
        // would hold the reader or feed it without end.
        if (!KVT_UTIL::check_input_file(input_full)) return false;
        bool success = true;
        const FIO_EXTENSION_TYPE kind = kvt_cmd_extension_type(m_input_file);
        if (kind == FIO_EXT_RBF) {
            // A file without the descriptor (such as the raw binary files
            // brenna itself writes) is not one of the input forms. A
            // descriptor naming a device the precheck refuses has been told
            // by the precheck (210009): the file itself is sound.
            std::string device_name;
            if (!PGMIO_POFIO_UTIL_EXPORT::precheck_rbf(FIO_PATH(input_full), &m_device, device_name, true)) {
                if (device_name.empty())
                    kvt_cmd_post(EKVT_CMD_FAIL_TO_PARSE_FILE(
                        "RBF", input_full,
                        "The file does not start with a raw binary descriptor naming its device: only the older "
                        "raw-binary form, which does, is an input, not a raw binary file brenna writes."));
                success = false;
            }
        } else if (kind == FIO_EXT_SOF) {
            std::string device_name;
            std::string text;
            success = KVT_UTIL::precheck_input_file(input_full, &m_device, device_name, text, false);
            if (success && m_device != nullptr && m_device->get_user_family_type() == DEV_FAMILY_MARROWICK) {
                int64_t mtime = 0;
                PGMIO_BITFIELD* raw = nullptr;
                success = PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(input_full), &mtime, &raw, &m_device, FIO_PATH(),
                                                              nullptr, false, nullptr, false, nullptr, false, nullptr,
                                                              nullptr, false, std::string());
                // The image is only asked for its scheme; it goes at once.
                std::unique_ptr<PGMIO_BITFIELD> image(raw);
                if (success) {
                    if (m_device == nullptr) KVT_CMD_INTERNAL_ERROR("m_device");
                    if (image && kvt_cmd_is_internal_scheme(static_cast<int>(image->get_prog_mode()))) {
                        m_config_mode = image->get_prog_mode();
                        const KVT_OPTION_PAIRS mode = {
                            {KVT_CMD_PARAM_SETTINGS_MODE,
                             KVT_FILE_ASSISTANT::convert_xml_enum_to_string(DOR_EZOZEZ_XML_ENUM_INTERNAL)}};
                        if (!KVT_FILE_ASSISTANT::set(m_kvt, KVT_CMD_OPT_SETTINGS, mode))
                            KVT_CMD_INTERNAL_ERROR("success");
                    }
                }
            }
        }
        if (success) {
            KVT_OPTION_PAIRS pairs = {{KVT_CMD_PARAM_BITSTREAM_ID, m_default_bitstream_id},
                                      {KVT_CMD_PARAM_BITSTREAM_PATH, input_full}};
            if (!m_output_file.fullpath().empty() && kvt_cmd_extension_type(m_output_file) == FIO_EXT_EKP) {
                pairs.emplace_back(KVT_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION,
                                   KVT_FILE_ASSISTANT::convert_bool_to_string(true));
                pairs.emplace_back(KVT_CMD_PARAM_BITSTREAM_PATH_EKP_FILE, m_output_file.fullpath());
            }
            const bool key_programming =
                !m_output_file.fullpath().empty() && kvt_cmd_extension_type(m_output_file) == FIO_EXT_EKP;
            const auto own = static_cast<std::ptrdiff_t>(pairs.size());
            find_option(KVT_CMD_OPT_BITSTREAM, pairs);
            // A key-programming file carries its key whatever the user's
            // encryption option says (it has no effect there): the key
            // stays read.
            if (key_programming)
                pairs.erase(std::remove_if(pairs.begin() + own, pairs.end(),
                                           [](const KVT_OPTION_PAIR& pair) {
                                               return pair.first == KVT_CMD_PARAM_BITSTREAM_PATH_ENCRYPTION;
                                           }),
                            pairs.end());
            if (!KVT_FILE_ASSISTANT::set(m_kvt, KVT_CMD_OPT_BITSTREAM, pairs)) KVT_CMD_INTERNAL_ERROR("success");
        }
        return success;
    }

    // 4. Not a file: perhaps a list.
    if (m_output_file.fullpath().empty()) {
        kvt_cmd_post(EKVT_CMD_MISSING_FILE(input_full));
        return false;
    }
    // The argument is split as given and each entry made absolute on its
    // own: splitting the absolute form of the whole argument would let a
    // ".." in a later entry remove an earlier one.
    std::vector<std::string> entries;
    std::string split_error;
    PROGSHARED::split_string(m_input_file.text(), ";", true, false, 0xFFFFFFFFu, entries, split_error, true);

    if (certificates) {
        if (entries.empty()) {
            kvt_cmd_post(EKVT_SETTINGS_CHECK_ERROR("Missing input file."));
            return false;
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            const FIO_PATH entry(entries[i]);
            const std::string entry_full = entry.fullpath();
            if (!FIO_FILE_SYSTEM::exists(entry)) {
                kvt_cmd_post(EKVT_CMD_MISSING_FILE(entry_full));
                return false;
            }
            if (i == 0) m_input_file = entry;
            const FIO_EXTENSION_TYPE kind = kvt_cmd_extension_type(entry);
            if (kind != FIO_EXT_CER && kind != FIO_EXT_DER) {
                kvt_cmd_post(EKVT_SETTINGS_CHECK_ERROR("Invalid input cert type with extension:." + entry.extension() +
                                                       ". The input file must be in .cer or .der extension."));
                return false;
            }
            const KVT_OPTION_PAIRS cert = {{KVT_CMD_PARAM_CERT_CERT, entry_full}};
            if (!KVT_FILE_ASSISTANT::set(m_kvt, KVT_CMD_OPT_CERT, cert)) KVT_CMD_INTERNAL_ERROR("status");
        }
        return true;
    }

    // Every entry is checked before the first is written, so a refused list
    // leaves no bitstream of it in the tree. A missing entry is named; a
    // list of files that are all there is told what is wrong with it.
    if (entries.empty()) {
        kvt_cmd_post(EKVT_CMD_MISSING_FILE(input_full));
        return false;
    }
    for (const std::string& entry : entries) {
        if (FIO_FILE_SYSTEM::exists(FIO_PATH(entry))) continue;
        kvt_cmd_post(EKVT_CMD_MISSING_FILE(FIO_PATH(entry).fullpath()));
        return false;
    }
    FIO_EXTENSION_TYPE entry_kind = FIO_EXT_NONE;
    size_t most = entries.size();
    if (output_kind == FIO_EXT_JAM || output_kind == FIO_EXT_JBC) {
        entry_kind = FIO_EXT_HKY;
        most = k_max_key_images;
    } else if (output_kind == FIO_EXT_RBF_LIST) {
        entry_kind = FIO_EXT_RBF;
    } else {
        kvt_cmd_post(EKVT_SETTINGS_CHECK_ERROR("Output file \"" + m_output_file.fullpath() +
                                               "\" takes no list of input files: a list of .hky files is an input "
                                               "of .jam and .jbc files only."));
        return false;
    }
    if (!all_exist_with_kind(entries, entry_kind)) {
        kvt_cmd_post(EKVT_SETTINGS_CHECK_ERROR("Input file list \"" + m_input_file.text() + "\" of output file \"" +
                                               m_output_file.fullpath() + "\" holds files other than " +
                                               fio_get_default_extension_string(entry_kind) + " files."));
        return false;
    }
    if (entries.size() > most) {
        // The output as typed, with its extension (the check names it so).
        const std::string extension = m_output_file.extension();
        const std::string name = m_output_file.base() + (extension.empty() ? "" : "." + extension);
        kvt_cmd_post(EKVT_SETTINGS_CHECK_ERROR("Output file \"" + name + "\" has more than " + std::to_string(most) +
                                               " key or fuse files."));
        return false;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        KVT_OPTION_PAIRS pairs = {{KVT_CMD_PARAM_BITSTREAM_ID, "Bitstream_" + std::to_string(i + 1)},
                                  {KVT_CMD_PARAM_BITSTREAM_PATH, FIO_PATH(entries[i]).fullpath()}};
        find_option(KVT_CMD_OPT_BITSTREAM, pairs);
        if (!KVT_FILE_ASSISTANT::set(m_kvt, KVT_CMD_OPT_BITSTREAM, pairs)) KVT_CMD_INTERNAL_ERROR("status");
    }
    m_input_file = FIO_PATH(entries.front());
    return true;
}
