// The file operations of PGMIO_PR_INTERFACE (pgm/h/pgmio_pr_interface_export.h):
// read_pmsf_file, which puts a partial masked object file (PMSF) into a
// conversion setup as its one SRAM input with the PR options.
//
// Callers: the secondary-file writer of the output writers
// (write_pmsf_secondary_file) and other tools of the suite.
#include <string>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_ccf_export.h"
#include "pgmio_format.h"
#include "pgmio_pr_interface_export.h"
#include "prefstore/prefstore.h"

namespace {

constexpr const char* k_internal_error_source = "pgm/pgmio/pgmio_pr_interface";

#define PR_INTERFACE_REQUIRE(condition, text)                                                      \
    do {                                                                                           \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", k_internal_error_source, __LINE__); \
    } while (0)

}  // namespace

bool PGMIO_PR_INTERFACE::read_pmsf_file(PGMIO_CCF* ccf_options, FIO_PATH& pmsf, bool compress,
                                        bool dynamic_compression, bool seu_recovery, FIO_PATH* smsf,
                                        FIO_PATH* pr_base_sof) {
    PR_INTERFACE_REQUIRE(ccf_options != nullptr, "ccf_options != 0");
    PGMIO_CCF_ADD_FILE_OPTIONS options;
    options.m_seu_recovery_enabled = seu_recovery;
    if (smsf != nullptr) options.m_smsf_path = *smsf;
    if (pr_base_sof != nullptr) options.m_pr_base_sof_path = *pr_base_sof;
    const bool added = ccf_options->add_sof_file(&pmsf, 0, 0, 0, &options);
    if (added) {
        const bool enforce = cfg_is_on("pgmio_enforce_pr_bitstream_compression", false);
        if (enforce) pgmio_debug(2, "%s", "PGMIO_PR_INTERFACE: Using INI to enforce PR bitstream compression!");
        if (compress || enforce) ccf_options->set_compress_bitstream(0, 0, 0);
        if (dynamic_compression) ccf_options->set_dynamic_cmp(true);
    }
    return added;
}
