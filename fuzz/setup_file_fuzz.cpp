// Fuzz target of the conversion-setup file reader: the input is read as a
// setup file twice, each time into a fresh setup that holds file options,
// on-die flash options and advanced options (so every element has a place
// to go): once through the XML road from memory, once written as a file
// through PGMIO_CCF::read_cof, which tells the forms apart and hands the
// older sectioned form to its reader. Chain elements name files that the
// corpus does not hold, so the object-file precheck refuses them. Internal
// errors throw and count as findings; so do leaks (the driver runs under
// LeakSanitizer).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_ccf_export.h"
#include "pgmio_file_options.h"
#include "pgmio_xml_cof_doc.h"

namespace {

// One setup with everything the reader may write into.
struct FRESH_SETUP {
    PGMIO_FILE_OPTIONS options;
    DSET_MK_DEV_OPTIONS_INFO on_die;
    PGMIO_DVQ_ADVANCED_OPTIONS advanced;
    PGMIO_CCF setup{FIO_PATH("out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false};
    FRESH_SETUP() {
        setup.set_internal_configuration_option(&on_die);
        setup.set_dvq_advanced_options(&advanced);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::WORK_DIR work("setup_file_fuzz_");
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    MSG_RECORDER quiet;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = (work.path() / "input.cof").string();
    {
        FRESH_SETUP fresh;
        pgmio_cof_parse_xml(&fresh.setup, path, &bytes);
    }
    {
        fuzz_support::write_file(path, bytes);
        FRESH_SETUP fresh;
        bool is_nand = false;
        PGMIO_CCF::read_cof(FIO_PATH(path), &fresh.setup, &is_nand, true);
    }
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    return 0;
}
