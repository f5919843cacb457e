// A conversion-setup file from our writer read back by our reader
// (PGMIO_CCF::write_cof, then PGMIO_CCF::read_cof into a fresh setup):
// texts that need escaping and a path with characters above 0x7F come back
// byte for byte, with the options the file carries. Needs no object file:
// the setup has no chain element.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_ccf_export.h"
#include "pgmio_file_options.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace cof_writer_roundtrip_test {

namespace fs = std::filesystem;

namespace {

TEST(CofWriterRoundTrip, EscapedTextsReadBackThroughTheSetupReader) {
    cfg_test_clear();
    test_support::TempDir dir;
    MSG_RECORDER messages;
    const std::string text = "a<b>&\"c'";
    const std::string output = "/r/caf\xC3\xA9 \xE2\x82\xAC/out&amp;.pof";

    PGMIO_FILE_OPTIONS options;
    options.set_mode(PGMIO_CS_ACTIVE_SERIAL);
    options.set_create_pof_file(true);
    options.set_create_lcvs_bin_file(true);
    PGMIO_CCF setup(FIO_PATH(output), "CFI_512MB", &options, 1, 1, false, 0.0, 0.0, false, false);
    setup.set_passive_prog_mode(PGMIO_CS_ACTIVE_SERIAL);
    std::string helper = text;
    setup.set_hlpr_device(&helper);
    setup.set_boot_page(text);
    setup.set_mem_map_file(true);
    setup.set_dynamic_cmp(true);
    setup.set_option_start_address(0x30000);
    const fs::path file = dir / "setup.cof";
    ASSERT_TRUE(setup.write_cof(FIO_PATH(file.string())));
    EXPECT_EQ(std::system(("xmllint --noout '" + file.string() + "' 2>/dev/null").c_str()), 0);

    PGMIO_FILE_OPTIONS read_options;
    PGMIO_CCF back(FIO_PATH(""), "", &read_options, 1, 0, false, 0.0, 0.0, false, false);
    bool is_nand = false;
    ASSERT_TRUE(PGMIO_CCF::read_cof(FIO_PATH(file.string()), &back, &is_nand, false))
        << test_support::read_text(file);
    EXPECT_EQ(*back.get_hlpr_device(), text);
    EXPECT_EQ(back.get_output_file().fullpath(), output);
    EXPECT_EQ(back.get_boot_page(), text);
    EXPECT_EQ(*back.get_device(), "CFI_512MB");
    EXPECT_EQ(back.get_n_pages(), 1u);
    EXPECT_EQ(back.get_passive_prog_mode(), PGMIO_CS_ACTIVE_SERIAL);
    EXPECT_TRUE(back.get_mem_map_file());
    EXPECT_TRUE(back.get_dynamic_cmp());
    EXPECT_EQ(back.get_option_start_address(), 0x30000u);
    EXPECT_TRUE(read_options.create_lcvs_bin_file());
    EXPECT_FALSE(is_nand);
    EXPECT_TRUE(messages.records().empty());
}

}  // namespace

}  // namespace cof_writer_roundtrip_test
