// Strict preservation on a device of a preservation family whose
// programming-control record has no preservation record, in a test-written
// device database: the constructor stops on it, create_partial_sof refuses
// it with a message before masking anything, and the output dispatch stops
// before writing a region-mask file. Its twin with the record works.
//
// Devices (family 19, package 3, 64 CRAM bits, a 16-bit option register,
// tag lists "sof" and "psm"; the family admits only its own
// programming-control names, which these records of the test reuse):
//   SPREC    "wendralv_e50f", with a preservation record (mask 0x3C 0xF0)
//   SPNOREC  "wendralv_gt75f", without one
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devicedb_parts.h"
#include "devicedb_source.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_file_options.h"
#include "pgmio_strict_preservation_export.h"
#include "pr/strict_preservation_fixture.h"
#include "support/devicedb_root_environment.h"
#include "support/file_environment.h"
#include "support/test_support.h"

namespace pr_strict_preservation_root_test {

namespace {

namespace fs = std::filesystem;
using sp_fixture::and_of;
using sp_fixture::areas_of;
using sp_fixture::device_named;
using sp_fixture::make_image;
using sp_fixture::pattern;
using test_support::internal_error;

const char* const k_families = R"({"families": [
  {"value": 19, "name": "WENDRALV"},
  {"value": 74, "name": "GENERIC"}
]})";

const char* const k_packages = R"({"packages": [
  {"value": 3, "name": "P3", "pins": 8},
  {"value": 20, "name": "NONE", "pins": 0}
]})";

const char* const k_family_19 = R"({"family": 19,
  "dies": [{"value": 4319, "name": "SPRECD"}, {"value": 4320, "name": "SPNORECD"}],
  "devices": [{"name": "SPREC", "die": 4319, "package": 3, "pcf": "wendralv_e50f"},
              {"name": "SPNOREC", "die": 4320, "package": 3, "pcf": "wendralv_gt75f"}],
  "parts": [{"name": "SPREC"}, {"name": "SPNOREC"}]})";

std::string pcf_text(const std::string& device_id, const std::string& preservation) {
    return R"({"records": [{
  "data_fields": [{"n_cols": 64, "n_rows": 0, "mask": "0xFFFFFFFF"}],
  "prog_mode_mask": "0x00000001",
  "n_option_bits": 16,
  "ptag_lists": {"sof": [1, 2, 3, 17, 18, 8], "psm": [1, 2, 17, 18, 45, 46, 8]},
  "f2p_constants": {"device_id": ")" +
           device_id + R"("},)" + preservation + R"(
  "jtag_constants": {"jtag_user_code_bytes": 4, "instr_set": {"0": "1111111111"}}
}]})";
}

class ROOT : public test_support::DEVICEDB_ROOT_ENVIRONMENT {
protected:
    void build(const fs::path& root) override {
        using namespace vellum_devicedb;
        const std::vector<PCF_SOURCE> pcf = {
            parse_source(pcf_text("0x4319", R"(
  "strict_preservation_info": {"option_reg_mask": ["0x3C", "0xF0"]},)"),
                         "wendralv_e50f", "wendralv_e50f"),
            parse_source(pcf_text("0x4320", ""), "wendralv_gt75f", "wendralv_gt75f")};
        const DEVICE_DB_SOURCE db = parse_device_db(k_families, k_packages, {k_family_19}, pcf);
        write_device_db_root(db, pcf, root.string());
    }
};
::testing::Environment* const g_root = test_support::add_file_environment(new ROOT, __FILE__);

constexpr uint64_t k_cram_bits = 64;
constexpr uint32_t k_option_bits = 16;

class StrictPreservationRoot : public sp_fixture::PartialSofFixture {
protected:
    // design.sof and region.psm of the device; the region's core mask is
    // `m_core`.
    void write_files(const std::string& device) {
        ASSERT_TRUE(sp_fixture::write_object(device, "sof", file("design.sof"), *m_sof));
        const PGMIO_REGION_MASK region("region_a", m_core, {});
        ASSERT_TRUE(sp_fixture::write_object(device, "psm", file("region.psm"), *m_sof, &region));
        m_recorder.clear();
    }

    std::unique_ptr<PGMIO_BITFIELD> m_sof = make_image(k_cram_bits, 0, k_option_bits);
    const std::vector<uint8_t> m_core = pattern(8, 0x6A);
};

}  // namespace

TEST_F(StrictPreservationRoot, ConstructionNeedsThePreservationRecord) {
    EXPECT_EQ(internal_error([] { PGMIO_STRICT_PRESERVATION_BITS bits(device_named("SPREC")); }), "<none>");
    EXPECT_EQ(internal_error([] { PGMIO_STRICT_PRESERVATION_BITS bits(device_named("SPNOREC")); }),
              "m_pcf_preservation_info != NULL");
}

// The device's own files: refused with 210009 before the region is read,
// the element keeping its image; the twin with the record is masked.
TEST_F(StrictPreservationRoot, PartialSofRefusesADeviceWithoutTheRecord) {
    write_files("SPNOREC");
    EXPECT_FALSE(PGMIO_STRICT_PRESERVATION_BITS::create_partial_sof(m_setup.get(), FIO_PATH(file("design.sof")),
                                                                    FIO_PATH(file("region.psm"))));
    EXPECT_EQ(messages(), std::vector<std::string>{"E 210009 Device SPNOREC is not supported"});
    ASSERT_EQ(chain().size(), 1u);
    EXPECT_EQ(areas_of(*chain()[0]->get_bitfield()).cram, areas_of(*m_sof).cram);

    m_setup = std::make_unique<PGMIO_CCF>(FIO_PATH(file("out.rbf")), "NONE", &m_options, 1, 1, false, 0.0, 0.0,
                                          false, false);
    write_files("SPREC");
    EXPECT_TRUE(PGMIO_STRICT_PRESERVATION_BITS::create_partial_sof(m_setup.get(), FIO_PATH(file("design.sof")),
                                                                   FIO_PATH(file("region.psm"))));
    EXPECT_TRUE(messages().empty());
    ASSERT_EQ(chain().size(), 1u);
    const sp_fixture::AREAS got = areas_of(*chain()[0]->get_bitfield());
    EXPECT_EQ(got.cram, and_of(areas_of(*m_sof).cram, m_core));
    EXPECT_EQ(got.option_register, and_of(areas_of(*m_sof).option_register, {0x3C, 0xF0}));
}

// The output dispatch builds its object for the compiled design's device:
// one without the record stops it before any region-mask file.
TEST_F(StrictPreservationRoot, TheDispatchStopsOnADeviceWithoutTheRecord) {
    PGMIO_PRESERVATION_DATA preservation;
    preservation.m_region_masks.push_back(new PGMIO_REGION_MASK("first", 8u, 0u));
    preservation.m_region_masks.push_back(new PGMIO_REGION_MASK("second", 8u, 0u));
    PGMIO_FILE_OPTIONS options;
    std::vector<std::string> receipt;
    EXPECT_EQ(internal_error([&] {
                  PGMIO_ASSEMBLER_SCRIBE::write_all_files(FIO_PATH(file("x")), m_sof.get(), "SPNOREC", &options,
                                                          nullptr, nullptr, &preservation, &receipt);
              }),
              "m_pcf_preservation_info != NULL");
    EXPECT_FALSE(fs::exists(m_dir.path() / "second.psm"));
    EXPECT_TRUE(receipt.empty());
}

}  // namespace pr_strict_preservation_root_test
