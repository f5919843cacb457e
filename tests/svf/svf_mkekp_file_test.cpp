// Whole SVF files of chains with key-programming elements, written through
// create_output_file: accepted by OpenOCD, the same bytes on a second run,
// the chain's operation masks as the caller left them, the key files
// owner-only; and the refusals of key files these routines cannot serve.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "svf_mkekp_file_fixture.h"

namespace svf_mkekp_file_test {

namespace {

class SvfMkEkpFile : public svf_test::SvfMkEkpFileFixture {
protected:
    SvfMkEkpFile() { m_samples = std::filesystem::path(VELLUM_BINARY_DIR) / "samples"; }
};

TEST_F(SvfMkEkpFile, KeyProgrammingFilesAreWrittenOwnerOnly) {
    for (const char* sample : {"dunmirel.ekp", "ormandv.ekp"}) {
        SCOPED_TRACE(sample);
        build({{"WENDRAL10GXD1"}});
        add_sample(sample);
        const std::string text = write_twice();
        EXPECT_NE(text.find("STATE RESET;\n"), std::string::npos);
        if (m_result) {
            EXPECT_EQ(mode_of(out("out.svf")), 0600u);
            EXPECT_EQ(mode_of(out("again.svf")), 0600u);
        }
        std::filesystem::remove(out("out.svf"));
        std::filesystem::remove(out("again.svf"));
    }
    // Files of other chains keep the ordinary mode.
    build({});
    add_sample("synroad.sof");
    run();
    ASSERT_TRUE(m_result);
    EXPECT_NE(mode_of(out("out.svf")) & 0044u, 0u);
}

TEST_F(SvfMkEkpFile, KeyFilesWithoutTheirBitsAreRefusedWithoutAFile) {
    struct CASE {
        const char* what;
        const char* sample;
        uint32_t fuse_bits, key_bits;
        std::function<std::string(const SvfMkEkpFile&)> expected;
        int status_length = -1;  // the device record's status length for the case; -1: its own
    };
    const CASE cases[] = {
        {"group 1 with one fuse bit", "dunmirel.ekp", 1, 128,
         [](const SvfMkEkpFile& t) {
             return "E 22100 Invalid EKP input file '" + t.in("dunmirel.ekp") + "'. Missing Design Security key data.";
         }},
        {"group 2 with one key bit", "ormandv.ekp", 0, 1,
         [](const SvfMkEkpFile& t) {
             return "E 22100 Invalid EKP input file '" + t.in("ormandv.ekp") + "'. Missing Design Security key data.";
         }},
        {"key device without a status length", "ormandv.ekp", 0, 0,
         [](const SvfMkEkpFile&) { return std::string("E 210015 Can't create Serial Vector Format File for device ORMANDVD1"); },
         0},
        {"key device with a status length above 32 bits", "ormandv.ekp", 0, 0,
         [](const SvfMkEkpFile&) { return std::string("E 210015 Can't create Serial Vector Format File for device ORMANDVD1"); },
         33},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        build({});
        PGM_CHAIN_ELEMENT* e = add_sample(c.sample);
        if (c.key_bits != 0) {
            auto* image = const_cast<PGMIO_BITFIELD*>(e->get_bitfield());
            image->set_n_fuse_bits(c.fuse_bits);
            image->set_n_key_bits(c.key_bits);
        }
        auto* info = const_cast<ZODAVO_DEVICE_INFO*>(e->get_device()->get_info());
        const uint32_t length = info->ekp_status_reg_length;
        if (c.status_length >= 0) info->ekp_status_reg_length = static_cast<uint32_t>(c.status_length);
        const std::vector<std::string> messages = run();
        info->ekp_status_reg_length = length;
        EXPECT_FALSE(m_result);
        EXPECT_EQ(messages, std::vector<std::string>{c.expected(*this)});
        EXPECT_TRUE(written().empty());
    }
}

}  // namespace

}  // namespace svf_mkekp_file_test
