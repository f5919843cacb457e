// The fault-injection file on the conversion road: a setup reading a sample
// SOF with the raw binary file and the fault-injection file asked for, run
// through the conversion driver. For the 28nm, 20nm and 14nm samples the two
// files carry the same CRC, the independent checker accepts the .fif
// against the .rbf, and a second run writes the same bytes. The entry's
// refusals (two devices, a device without fault-injection data) post once
// and leave no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fif_test_support.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fif_contents.h"
#include "pgmio_fif_interface_export.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using fif_test::BYTES;

class FifRoad : public test_support::SettingsFixture {
protected:
    // Converts `sample` (in the build's samples folder) into <dir>/out.rbf
    // with its .fif; true when the driver answers true.
    bool convert(const std::string& sample) {
        PGMIO_FILE_OPTIONS options;
        options.set_create_rbf_file(true);
        options.set_create_fif_file(true);
        PGMIO_CCF setup(FIO_PATH((m_dir / "out.rbf").string()), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        setup.set_n_pages(1);
        setup.set_create_fif_file(true);
        FIO_PATH path(std::string(VELLUM_BINARY_DIR) + "/samples/" + sample);
        EXPECT_TRUE(setup.add_sof_file(&path, 0, 0, 0)) << sample;
        return PGMIO_F2P::convert_sram_files(setup);
    }
    std::string fifcheck() {
        int status = 0;
        const std::string out = test_support::command_output(
            "/usr/bin/python3 '" + (fs::path(VELLUM_SOURCE_DIR) / "tools" / "fifcheck.py").string() + "' --rbf '" +
                (m_dir / "out.rbf").string() + "' '" + (m_dir / "out.fif").string() + "' 2>&1",
            status);
        return status == 0 ? "OK" : out;
    }

    test_support::TempDir m_dir;
};

TEST_F(FifRoad, EachGenerationsSampleGetsACheckedFileWithTheRawBinarysCrc) {
    for (const char* sample : {"synprorm_base.sof", "caldrith1_base.sof", "teskard1.sof"}) {
        SCOPED_TRACE(sample);
        fs::remove_all(m_dir.path());
        fs::create_directory(m_dir.path());
        MSG_RECORDER recorder;
        const bool converted = convert(sample);
        for (const MSG_RECORD& r : recorder.records()) EXPECT_NE(r.severity, MSG_SEVERITY::ERROR) << r.text;
        ASSERT_TRUE(converted);
        const BYTES rbf = test_support::read_bytes(m_dir / "out.rbf");
        const BYTES fif = test_support::read_bytes(m_dir / "out.fif");
        ASSERT_GE(rbf.size(), 20u);
        // RELEASE leads; HEADER follows it with the CRC at body bytes 2-5.
        ASSERT_EQ(fif.at(0), FIF_SECTION_RELEASE);
        const size_t header = 5 + fif_test::u32_at(fif, 1) / 8;
        ASSERT_EQ(fif.at(header), FIF_SECTION_HEADER);
        EXPECT_EQ(fif_test::u32_at(fif, header + 5 + 2), fif_test::u32_at(rbf, 16));
        EXPECT_EQ(fifcheck(), "OK");
        // A second run writes the same bytes.
        ASSERT_TRUE(convert(sample));
        EXPECT_EQ(test_support::read_bytes(m_dir / "out.fif"), fif);
    }
}

TEST_F(FifRoad, TheEntryRefusesWhatItCannotServeWithoutAFile) {
    {
        fif_test::ONE_DEVICE_SETUP two((m_dir / "two.rbf").string(), "SYNPRORM", 80, {}, 2);
        MSG_RECORDER recorder;
        EXPECT_FALSE(PGMIO_FIF_INTERFACE::pgmio_fif_write(FIO_PATH((m_dir / "two.rbf").string()), {}, two.get(), 0));
        fif_test::expect_single(recorder, MSG_SEVERITY::ERROR, 20398,
                                "Failed to create FIF file " + (m_dir / "two.fif").string() +
                                    ". A fault-injection file needs exactly one device in the chain.");
    }
    // A family without contents, and FIF families without the flag or the
    // database.
    for (const char* device : {"ORMANDIIGZD1", "ORMANDVD4", "CALDRITH4ES"}) {
        fif_test::ONE_DEVICE_SETUP one((m_dir / "one").string(), device, 80);
        MSG_RECORDER recorder;
        EXPECT_FALSE(PGMIO_FIF_INTERFACE::pgmio_fif_write(FIO_PATH((m_dir / "one").string()), {}, one.get(), 0));
        fif_test::expect_single(recorder, MSG_SEVERITY::ERROR, 210009,
                                std::string("Device ") + device + " is not supported");
    }
    EXPECT_TRUE(fif_test::files_in(m_dir.path()).empty());
    EXPECT_EQ(fif_test::internal_error_of(
                  [] { PGMIO_FIF_INTERFACE::pgmio_fif_write(FIO_PATH("x"), {}, nullptr, 0); }),
              std::string("ccf_options != NULL @ ") + PGMIO_FIF_SOURCE_INTERFACE);
}

}  // namespace
