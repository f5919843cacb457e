// The PR command flows of PGMIO_PR_INTERFACE (pgm/h/pgmio_pr_interface_export.h)
// and the HPS stream of PGMIO_PR_BITS (h/pgmio_pr_bits.h):
//
//   process_pr_commands          the PR bitstream of a setup's one chain
//                                element: the setup checks, the generation
//                                and its .rbf, and for the encrypted images
//                                of families WENDRAL10GX and CALDRITH the
//                                external encryption tool hcrypt
//   process_hps_data_encryption  HPS data, optionally wrapped in PR
//                                instructions, encrypted by hcrypt
//   PGMIO_PR_BITS::process_hps_data   the wrapped HPS stream
//
// Side files: every file a flow makes for itself lives in the request's
// private side folder (GEN_SIDE_FOLDER, mode 0700): its own files created
// there exclusively (mode 0600), the tool's output and lock file created by
// the tool under names of that folder that hold nothing yet. The folder is
// reached only through its descriptor, never through its path in the
// temporary folder (another user who may write that folder could move it
// away and put a link at its name): the bitstream writer, which takes a
// path, is given the intermediate's name below the folder's descriptor
// ("/proc/self/fd/<n>/RBF1.rbf"), so it creates, writes and renames its
// file relative to the folder; the tool runs with the folder as its working
// folder, entered through the descriptor, on names relative to it; its
// results are read back through the descriptor. The folder is
// removed with all of them on every way out. The files
// the user asked for are written through FIO_TEMP_OUTPUT beside their
// target and put in place only when everything before succeeded, so a
// failed flow leaves no half-written output and no earlier file damaged.
// The tool reads the flows' intermediate files before a brenna request
// ends, so they are written with the request's batch paused. The key text
// lives in a buffer that is wiped when it goes and is never traced. A file
// the tool encrypted under its fixed IV of regression-test mode is named by
// warning 290002 once it is in place.
//
// Callers: the secondary-file writer of the output writers
// (write_pmsf_secondary_file and its bool twin, behind brenna's type-19
// road) and other tools of the suite.
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "basekit/no_cancel.h"
#include "basekit/side_folder.h"
#include "basekit/wiped.h"
#include "devinfo/devinfo.h"
#include "hcrypt/hcrypt_fixed_iv.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_copy.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_interface_export.h"
#include "prefstore/prefstore.h"

#define PR_INTERFACE_REQUIRE(condition, text)                                                              \
    do {                                                                                                   \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_pr_interface", __LINE__); \
    } while (0)

namespace {

const char* const k_tool = "hcrypt";

// Puts the setup's output file back when it goes.
class KEEP_OUTPUT {
public:
    explicit KEEP_OUTPUT(PGMIO_CCF* setup) : m_setup(setup), m_kept(setup->get_output_file()) {}
    KEEP_OUTPUT(const KEEP_OUTPUT&) = delete;
    KEEP_OUTPUT& operator=(const KEEP_OUTPUT&) = delete;
    ~KEEP_OUTPUT() { m_setup->set_output_file(&m_kept); }
    const FIO_PATH& kept() const { return m_kept; }

private:
    PGMIO_CCF* m_setup;
    FIO_PATH m_kept;
};

// A new empty file of the side folder, created exclusively (`made`), or a
// name there that holds nothing yet, for the tool to create; "" after
// 210006 when it cannot be had.
std::string side_file(GEN_SIDE_FOLDER& side, const std::string& prefix, const std::string& extension, bool made) {
    const std::string path = made ? side.create_file(prefix, extension) : side.new_name(prefix, extension);
    if (path.empty())
        pgmio_post_file_io_error(side.where() + "/" + prefix + "*." +
                                 extension);
    return path;
}

bool post_file_io_error(const std::string& path) {
    pgmio_post_file_io_error(path);
    return false;
}

// Copies the file `from` of the side folder, opened through the folder's
// descriptor, as the whole new content of `target`, through
// FIO_TEMP_OUTPUT's own file.
bool copy_into_output(const GEN_SIDE_FOLDER& side, const std::string& from, const std::string& target) {
    const BK_FD source(side.open_file(from, O_RDONLY));
    if (source.get() < 0) return false;
    FIO_TEMP_OUTPUT output(target);
    return fio_temp_copy_from(output, source.get()) && output.commit();
}

// Whether the file `path` of the side folder is a regular file holding
// something, looked at through the folder's descriptor.
bool is_regular_nonempty(const GEN_SIDE_FOLDER& side, const std::string& path) {
    const BK_FD file(side.open_file(path, O_RDONLY));
    struct stat info {};
    return file.get() >= 0 && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// Runs hcrypt on `input` into `output` with the element's key (type 0,
// last byte first), lock file and volatile-key flag.
bool run_tool(PGM_CHAIN_ELEMENT* element, const std::string& input, const std::string& output, bool use_lockto) {
    GEN_WIPED_TEXT key;
    element->get_key_string(PGM_AES_KEY_TYPE(0), key.text, true);
    return PGMIO_F2P::run_encryption_tool(k_tool, input, output, element->get_hcrypt_hlk_path().fullpath(), key.text,
                                          element->get_configure_volatile_security_key(), use_lockto);
}

// The generation of one PR bitstream and its .rbf at the setup's output.
bool generate_and_write(PGM_CHAIN_ELEMENT* element, PGMIO_CCF* setup) {
    PGMIO_PR_BITS bits(element, setup);
    return bits.generate_pr_bitstream() && bits.write_pr_bitstream();
}

// The encrypted road of families WENDRAL10GX and CALDRITH: the plain
// bitstream goes to an intermediate file in the side folder, which the
// tool encrypts into the raw file the plain road would have written (the
// kept output path under the writer's extension rule).
bool generate_encrypted(PGM_CHAIN_ELEMENT* element, PGMIO_CCF* setup) {
    GEN_SIDE_FOLDER side;
    const std::string intermediate = side_file(side, "RBF", "rbf", true);
    if (intermediate.empty()) return false;

    KEEP_OUTPUT keep(setup);
    FIO_PATH intermediate_path(side.below_fd(intermediate));
    setup->set_output_file(&intermediate_path);
    {
        FIO_TEMP_BATCH_PAUSE pause;
        if (!generate_and_write(element, setup)) return false;
    }

    // The tool creates its output and its lock file in the side folder;
    // the output's folder may be one other users write, so the result is
    // copied into the output's own file.
    const std::string tool_output = side_file(side, "RBF", "rbfe", false);
    if (tool_output.empty()) return false;
    // Asked as the tool starts: the switch of its IV (290002 names it).
    const std::string fixed_iv = hcrypt_fixed_iv_switch_of_child();
    if (!run_tool(element, intermediate, tool_output, element->get_hcrypt_lockto())) return false;
    // The tool answered 0: its output must be there.
    const std::string target = PGMIO_PR_BITS::raw_output_path(keep.kept()).fullpath();
    if (!is_regular_nonempty(side, tool_output) || !copy_into_output(side, tool_output, target))
        return post_file_io_error(target);
    if (!fixed_iv.empty()) pgmio_post_fixed_iv(target, fixed_iv);
    return true;
}

PGM_CHAIN_ELEMENT* single_element(PGMIO_CCF* setup) {
    PR_INTERFACE_REQUIRE(setup != nullptr, "ccf_options != 0");
    const std::vector<PGM_CHAIN_ELEMENT*> chain = setup->get_device_chain(0, 0);
    PR_INTERFACE_REQUIRE(chain.size() == 1, "chain.size() == 1");
    PGM_CHAIN_ELEMENT* element = chain.front();
    PR_INTERFACE_REQUIRE(element != nullptr, "element != 0");
    PR_INTERFACE_REQUIRE(element->get_device() != nullptr, "device != 0");
    return element;
}

}  // namespace

// ---------------------------------------------------------------------------
// PGMIO_PR_BITS: the HPS stream
// ---------------------------------------------------------------------------

bool PGMIO_PR_BITS::process_hps_data() {
    pgmio_trace(2, "Processing HPS data.");
    if (!check_construction_status()) return false;
    // The closing instructions count the PR write count's words; a device
    // without one has no HPS stream.
    if (m_write_count == 0) {
        pgmio_trace(2, "The device has no PR write count: no HPS stream.");
        return false;
    }
    PGMIO_PR_BITS_REQUIRE(m_pr_inst_list.empty(), "m_pr_inst_list.empty()");
    add_hps_header();
    if (!add_hps_data()) {
        m_pr_inst_list.clear();
        return false;
    }
    // Only the dynamic pad fills the data size the header's PAD_7 announces;
    // like the plain tail it ends with SYNC_11.
    add_tail_with_dynamic_pad(false);
    m_hps_stream = true;
    return true;
}

// ---------------------------------------------------------------------------
// PGMIO_PR_INTERFACE
// ---------------------------------------------------------------------------

bool PGMIO_PR_INTERFACE::process_pr_commands(PGMIO_CCF* ccf_options) {
    PGM_CHAIN_ELEMENT* element = single_element(ccf_options);
    const ZOD_AVOICE* device = element->get_device();

    if (device->get_info()->support_ba_flow) {
        if (PGMIO_F2P::convert_sram_files(*ccf_options)) return true;
        return post_file_io_error(ccf_options->get_output_file().fullpath());
    }

    // The mask comes from the user's file: a PMSF without one is not a PMSF.
    if (element->get_pr_mask() == nullptr) {
        pgmio_post(pgmio_msg_e_invalid_file(element->get_path().fullpath(), "PMSF"));
        return false;
    }

    bool failed = false;
    if (ccf_options->get_use_scrub()) {
        pgmio_trace(2, "Using Scrub Instruction");
        if (!cfg_is_on("pgmio_ignore_pr_region_vertical_overlap", false) &&
            element->has_pr_regions_vertically_overlapped()) {
            pgmio_post(pgmio_msg_e_pr_region_overlap_vertically_in_scrub());
            failed = true;
        }
    }
    const DEV_FAMILY_ENUM family = device->get_user_family_type();
    if (ccf_options->is_bitstream_cmp_enabled(0, 0, 0) && PGMIO_PR_BITS::is_direct_family(family)) {
        if (element->is_cvp_pcie_image(true)) {
            pgmio_post(pgmio_msg_e_pr_compression_not_supported_when_cvp_enabled());
            failed = true;
        }
        if (!cfg_is_on("pgm_allow_wv_pr_compression", false) &&
            (family == DEV_FAMILY_WENDRALV || family == DEV_FAMILY_ORMANDV)) {
            pgmio_post(pgmio_msg_e_pr_compression_not_supported());
            return false;
        }
    }
    if (failed) return false;

    if (element->encrypt_bitstream() && PGMIO_PR_BITS::is_named_generator_family(family))
        return generate_encrypted(element, ccf_options);
    return generate_and_write(element, ccf_options);
}

bool PGMIO_PR_INTERFACE::process_hps_data_encryption(PGMIO_CCF* ccf_options, FIO_PATH hps_path) {
    const bool keep_fbin = cfg_is_on("pgmio_gen_fbin_for_debug", false);
    const bool lockto_allowed = cfg_is_on("pgmio_enable_lockto_for_hps_data_encryption", false);
    PGM_CHAIN_ELEMENT* element = single_element(ccf_options);
    auto fail = [] {
        pgmio_post(pgmio_msg_e_fail_to_generate_abin_file());
        return false;
    };
    // Only an encrypted element has a key for the tool.
    if (!element->encrypt_bitstream()) return fail();
    const bool header = element->get_add_header_to_hps_data();

    GEN_SIDE_FOLDER side;
    const std::string tool_output = side_file(side, "HPS_DATA", "ebin", false);
    if (tool_output.empty()) return fail();

    KEEP_OUTPUT keep(ccf_options);
    std::string tool_input = hps_path.fullpath();
    if (header) {
        // The wrapped data go to a file of the side folder, which the tool
        // reads; by setting a copy stays beside the output as
        // "<output>.fbin".
        const std::string wrapped = side_file(side, "HPS_DATA", "rbf", true);
        if (wrapped.empty()) return fail();
        FIO_PATH wrapped_path(side.below_fd(wrapped));
        ccf_options->set_output_file(&wrapped_path);
        bool written = false;
        {
            PGMIO_PR_BITS bits(ccf_options);
            FIO_TEMP_BATCH_PAUSE pause;
            written = bits.process_hps_data() && bits.write_pr_bitstream();
        }
        if (!written) return fail();
        if (keep_fbin) {
            FIO_PATH fbin(keep.kept());
            fbin.extension("fbin");
            if (!copy_into_output(side, wrapped, fbin.fullpath())) pgmio_trace(2, "%s not kept", fbin.fullpath());
        }
        tool_input = wrapped;
    }

    const bool use_lockto = element->get_hcrypt_lockto() && lockto_allowed;
    const std::string fixed_iv = hcrypt_fixed_iv_switch_of_child();
    if (!run_tool(element, tool_input, tool_output, use_lockto) || !is_regular_nonempty(side, tool_output))
        return fail();

    const std::string target = keep.kept().fullpath();
    if (!copy_into_output(side, tool_output, target)) {
        pgmio_post_file_io_error(target);
        return fail();
    }
    if (!fixed_iv.empty()) pgmio_post_fixed_iv(target, fixed_iv);
    return true;
}

#undef PR_INTERFACE_REQUIRE
