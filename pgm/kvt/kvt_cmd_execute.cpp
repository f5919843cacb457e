// brenna's execute(): picks the mode in its fixed order (file information,
// option list, integrity check, then the file-generation modes), builds a
// new settings tree from the options and file arguments or loads the one
// settings file, and has the generator engine check, generate and save it,
// all in one request batch (pathkit's FIO_TEMP_BATCH): the outputs and the
// saved settings file are put in place together at its end, or none is.
#include <new>

#include "kvt_cmd_framework.h"
#include "kvt_cmd_messages.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_xml_enum_export.h"
#include "prefstore/prefstore.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_internal_error_source[] = "pgm/kvt/kvt_cmd_execute";

bool KVT_CMD_FRAMEWORK::contain_exclusive_options() {
    const int modes = int(m_convert) + int(m_helper_image) + int(m_compact_certificate) + int(m_provision_image);
    if (modes < 2) return false;
    kvt_cmd_post(EKVT_CMD_EXCLUSIVE_OPTIONS("c|convert, helper_image, ccert, provision_image"));
    return true;
}

bool KVT_CMD_FRAMEWORK::is_file_conversion_option() const {
    return m_convert || m_helper_image || m_compact_certificate || m_provision_image;
}

bool KVT_CMD_FRAMEWORK::load_kvts() {
    if (m_kvt_files.empty()) return true;
    if (!KVT_UTIL::parse(&m_kvt, m_kvt_files.front().text())) return false;
    if (m_kvt_files.size() > 1) {
        kvt_cmd_post(EKVT_CMD_UNSUPPORTED_MULTIPLE_KVT_FILES());
        return false;
    }
    return true;
}

bool KVT_CMD_FRAMEWORK::execute() {
    if (m_info) return show_file_info();
    if (m_list) {
        list_options();
        return true;
    }
    if (m_check_integrity) {
        if (m_input_file.fullpath().empty()) {
            kvt_cmd_post(EKVT_CMD_INCOMPLETE_COMMAND());
            return false;
        }
        return KVT_UTIL::check_integrity(FIO_PATH(m_input_file));
    }

    // One request: the outputs and the saved settings file replace their
    // targets together when it ends, or none does; the messages that tell
    // of them wait for that too.
    FIO_TEMP_BATCH request;
    // The request's settings tree is released on every way out, a failed
    // allocation's or a cancellation's unwinding too: the next request
    // builds or loads its own over the pointer.
    struct RELEASE_TREE {
        DOR_EZOZEZ_XML_KVT_KVT*& tree;
        ~RELEASE_TREE() {
            delete tree;
            tree = nullptr;
        }
    } release_tree{m_kvt};
    bool result = !contain_exclusive_options();
    bool save_allowed = false;
    // Whether the request's files (the settings file's place among them)
    // were held against one another and against the files it reads; a
    // place refused is never saved at, also under the developer switch
    // that saves after a failed run.
    enum class SAVE_PLACE { UNCHECKED, HELD, REFUSED } save_place = SAVE_PLACE::UNCHECKED;
    const auto hold_request_files = [&] {
        if (save_place == SAVE_PLACE::UNCHECKED) {
            // Besides the files the tree names (and the developer settings
            // the engine holds itself), the request was read from its
            // option files or its settings file.
            std::vector<KVT_UTIL_READ_FILE> read;
            for (const FIO_PATH& file : m_option_files) read.push_back({"option file", file.fullpath()});
            for (const FIO_PATH& file : m_kvt_files) read.push_back({"settings file", file.fullpath()});
            save_place = KVT_UTIL::check_request_files(m_kvt, m_save_file.text(), read) ? SAVE_PLACE::HELD
                                                                                        : SAVE_PLACE::REFUSED;
        }
        return save_place == SAVE_PLACE::HELD;
    };
    if (result && !is_file_conversion_option()) {
        // Nothing to build or check: a command without a mode is incomplete.
        kvt_cmd_post(EKVT_CMD_INCOMPLETE_COMMAND());
        result = false;
    } else if (result) {
        if (m_kvt_files.empty()) {
            // Memory that cannot be had is std::bad_alloc, as everywhere
            // else, never an internal error.
            m_kvt = new DOR_EZOZEZ_XML_KVT_KVT(DOR_EZOZEZ_XML_ENUM_KVT);
            result = set_option(KVT_CMD_OPT_SETTINGS) && set_input_file() && set_output_files() &&
                     check_option_check_list();
        } else {
            result = load_kvts() && refuse_unused_beside_settings_file() && set_settings_file_secrets();
        }
        // A file of the request written over another of its files would
        // leave only the one committed last, over a file it reads would
        // destroy its input: refused before anything is written.
        if (result) result = hold_request_files();
        if (result) {
            bool may_save = false;
            bool generate = false;
            bool unused_flag = false;
            std::string unused_text;
            result = KVT_UTIL::check(m_kvt, may_save, generate, unused_text, unused_flag, false);
            if (result && generate) result = KVT_UTIL::generate(m_kvt);
            save_allowed = result && may_save;
        }
    }
    // Under the developer switch a tree is saved even when the run failed or
    // the check did not allow it; a save never turns a failed run into a
    // successful one.
    if (!save_allowed && m_kvt != nullptr && cfg_is_on("KVT_ALWAYS_ALLOW_SAVE_FILE", false)) save_allowed = true;
    bool save_failed = false;
    if (save_allowed && !m_save_file.fullpath().empty() && hold_request_files()) {
        save_failed = !KVT_UTIL::save(m_kvt, m_save_file.text());
        result = result && !save_failed;
    }
    delete m_kvt;
    m_kvt = nullptr;
    // The save belongs to the request: one that could not be made (210006
    // posted) leaves every output as it was, as any other failure does.
    if (save_failed) {
        request.discard();
        return false;
    }
    if (!request.commit()) {
        // No target named: an input changed while it was read (the commit
        // check posted why).
        if (!request.failed_target().empty()) pgmio_post_file_io_error(request.failed_target());
        result = false;
    }
    return result;
}
