// genshared: one output's road of the generation (OUTPUT_ROAD): the setup
// road of the object files, key-programming files, PR bitstreams and helper
// images (kvt_util_generate.cpp) and the JTAG road (kvt_util_generate_jtag.cpp),
// with the files each is expected to write and the receipts of the request.
//
// Internal to genshared.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "genshared/kvt_db.h"
#include "genshared/kvt_util_road.h"
#include "genshared/kvt_util_security.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_f2p_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_xml_enum_export.h"
#include "progshared/progshared.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

class DOR_EZOZEZ_XML_ELEMENT;
class DOR_EZOZEZ_XML_KVT_KVT;

namespace kvt_road {

using kvt_tree::known_type;

// What a file looked like before a road ran: a file counts as written when
// it is there afterwards and was not, or was replaced or changed.
struct FILE_STATE {
    bool exists = false;
    struct stat info {};
};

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


FILE_STATE file_state(const std::string& path);
std::string full(const std::string& path);
std::string extension_of(KVT_FILE_TYPE type);
// The output's folder and name without an extension, as a full path.
std::string without_extension(const DOR_EZOZEZ_XML_ELEMENT* output);
// The core list of the image in `sof`, for telling why the setup refused
// it; empty when the file holds none.
std::string refused_core_list(const FIO_PATH& sof);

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
    // and SEU-recovery bitstreams are the assembler's, which carry none
    // (`replaced` names the one that replaced the design; empty for none).
    bool check_key_chain(PGMIO_CCF& setup, const DOR_EZOZEZ_XML_ELEMENT* bitstream, unsigned page,
                         const std::string& replaced) {
        const std::string* signing = param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING);
        if (signing != nullptr && *signing == "SIGNING_NONE") return true;
        const bool pem = param(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE) != nullptr;
        const bool later = switch_on(bitstream, KVT_CMD_PARAM_BITSTREAM_PATH_SIGN_LATER);
        if (!pem && !later) return true;
        for (PGM_CHAIN_ELEMENT* element : setup.get_device_chain(0, page)) {
            if (element == nullptr || kvt_design_has_key_chain(*element)) continue;
            const std::string option = KVT_DB::get_option_name(
                pem ? KVT_CMD_PARAM_BITSTREAM_PATH_SIGNING_PEM_FILE : KVT_CMD_PARAM_BITSTREAM_PATH_SIGN_LATER);
            const std::string what = !replaced.empty() ? replaced : "the design of " + element->get_path().fullpath();
            return fail("Option \"" + option + "\" is not carried out: " + what + " carries no key chain to " +
                        (pem ? "sign with." : "leave for a later signing."));
        }
        return true;
    }
    // The assembler's remote-update boot and SEU-recovery bitstreams are
    // made without reading the design's features, so the element records
    // the design's programming mode (as its image has it) for the setup's
    // check of the image against the scheme.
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

}  // namespace kvt_road
