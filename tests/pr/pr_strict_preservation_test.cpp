// Strict preservation on the shipped preservation devices: the masked copy
// of an image (its three masked areas against a byte-wise reference, the
// areas it leaves, the traces), masks that do not cover their area, the
// families that can be preserved, the output dispatch's production binding,
// and create_partial_sof from SRAM object and region-mask files written by
// the container writer: the masked element and every refusal.
//
// Devices: WENDRALVE50F (family 19: 256 CRAM bits, 208 option bits, tag
// lists "sof" and "psm"), FENNICKD1 (58), WENDRALIVED1 (18), WENDRAL10LPD1
// (16), MARROWICKD (73, a 2-byte mask for a 13-bit option register);
// SYNIMG16 (family 12, no strict preservation) for another device's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_output_seam.h"
#include "pgmio_strict_preservation_export.h"
#include "pr/strict_preservation_fixture.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace pr_strict_preservation_test {

namespace {

namespace fs = std::filesystem;
using sp_fixture::and_of;
using sp_fixture::AREAS;
using sp_fixture::areas_of;
using sp_fixture::device_named;
using sp_fixture::make_image;
using sp_fixture::option_mask_of;
using sp_fixture::pattern;
using test_support::internal_error;

constexpr const char* k_device = "WENDRALVE50F";
constexpr uint64_t k_cram_bits = 256;
constexpr uint32_t k_option_bits = 208;
constexpr const char* k_other = "SYNIMG16";

class StrictPreservationMask : public test_support::SettingsFixture {};

PGMIO_BITFIELD* masked_by(const std::string& device, const PGMIO_BITFIELD* image, const PGMIO_REGION_MASK* mask) {
    return PGMIO_STRICT_PRESERVATION_BITS(device_named(device)).create_masked_bitfield(image, mask);
}

}  // namespace

// Per device, region masks of all ones, all zeros and a pattern: the core
// and periphery keep exactly their masked bits (all of them, none), the
// option register those of the device's mask whatever the region, the
// other areas and the bit sizes are copied, and the input is left as it
// was. The CRAM ends in a partial 64-bit word.
TEST_F(StrictPreservationMask, MaskedCopyKeepsOnlyTheMaskedBitsOfItsThreeAreas) {
    struct CASE {
        const char* name;
        const char* device;
        uint32_t periphery_bits;
        uint32_t option_bits;
    };
    const CASE cases[] = {
        {"family 19", "WENDRALVE50F", 70, 208}, {"family 58", "FENNICKD1", 70, 152},
        {"family 18", "WENDRALIVED1", 70, 176}, {"family 16", "WENDRAL10LPD1", 70, 184},
        {"family 73, 13-bit areas", "MARROWICKD", 13, 13},
    };
    enum class KIND { ONES, ZEROS, PATTERN };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> option_mask = option_mask_of(c.device);
        ASSERT_EQ(option_mask.size(), (c.option_bits + 7) / 8);
        auto image = make_image(8 * 64 + 200, c.periphery_bits, c.option_bits, 40);
        const AREAS before = areas_of(*image);
        for (KIND kind : {KIND::ONES, KIND::ZEROS, KIND::PATTERN}) {
            SCOPED_TRACE(static_cast<int>(kind));
            const auto mask_bytes = [&](size_t n) {
                return kind == KIND::ONES    ? std::vector<uint8_t>(n, 0xFF)
                       : kind == KIND::ZEROS ? std::vector<uint8_t>(n, 0)
                                             : pattern(n, static_cast<uint8_t>(0x9C + n));
            };
            const PGMIO_REGION_MASK region("region", mask_bytes(before.cram.size()),
                                           mask_bytes(before.periphery.size()));
            std::unique_ptr<PGMIO_BITFIELD> masked(masked_by(c.device, image.get(), &region));
            ASSERT_NE(masked, nullptr);
            ASSERT_NE(masked.get(), image.get());
            EXPECT_EQ(masked->get_bit_size(), image->get_bit_size());
            EXPECT_EQ(masked->get_cff_bit_size(), c.periphery_bits);
            EXPECT_EQ(masked->get_option_reg_bit_size(), c.option_bits);

            const AREAS got = areas_of(*masked);
            EXPECT_EQ(got.cram, and_of(before.cram, *region.get_core_buffer_ptr()));
            EXPECT_EQ(got.periphery, and_of(before.periphery, *region.get_cff_buffer_ptr()));
            EXPECT_EQ(got.option_register, and_of(before.option_register, option_mask));
            EXPECT_EQ(got.unvm, before.unvm);
            if (kind == KIND::ONES) {
                EXPECT_EQ(got.cram, before.cram);
                EXPECT_EQ(got.periphery, before.periphery);
            }
            if (kind == KIND::ZEROS) {
                EXPECT_EQ(got.cram, std::vector<uint8_t>(before.cram.size(), 0));
                EXPECT_EQ(got.periphery, std::vector<uint8_t>(before.periphery.size(), 0));
            }
            EXPECT_EQ(areas_of(*image), before);
        }
    }
}

// An image without periphery has an empty periphery mask and nothing to
// mask there.
TEST_F(StrictPreservationMask, AnImageWithoutPeripheryTakesAnEmptyPeripheryMask) {
    auto image = make_image(k_cram_bits, 0, k_option_bits);
    const AREAS before = areas_of(*image);
    const PGMIO_REGION_MASK region("region", pattern(32, 0x11), {});
    std::unique_ptr<PGMIO_BITFIELD> masked(masked_by(k_device, image.get(), &region));
    ASSERT_NE(masked, nullptr);
    EXPECT_EQ(masked->get_cff_bit_size(), 0u);
    EXPECT_EQ(areas_of(*masked).cram, and_of(before.cram, pattern(32, 0x11)));
}

// A 13-bit periphery and a 13-bit option register take 2-byte masks; a
// mask of another byte count, or none, is the caller's broken contract.
TEST_F(StrictPreservationMask, MasksThatDoNotCoverTheirAreaAreInternalErrors) {
    struct CASE {
        const char* name;
        int core_bytes;       // -1: no core mask
        int periphery_bytes;  // -1: no periphery mask
        uint32_t option_bits;
        const char* error;
    };
    const CASE cases[] = {
        {"13-bit periphery and option register with 2-byte masks", 4, 2, 13, "<none>"},
        {"16 option bits still fit 2 bytes", 4, 2, 16, "<none>"},
        {"core mask one byte short", 3, 2, 13, "cram_mask->size() == bitfield_masked->get_byte_size()"},
        {"core mask one byte long", 5, 2, 13, "cram_mask->size() == bitfield_masked->get_byte_size()"},
        {"no core mask", -1, 2, 13, "cram_mask"},
        {"1-byte periphery mask for 13 bits", 4, 1, 13, "cff_mask->size() == ((num_cff_bits + 7) /8)"},
        {"3-byte periphery mask for 13 bits", 4, 3, 13, "cff_mask->size() == ((num_cff_bits + 7) /8)"},
        {"no periphery mask", 4, -1, 13, "cff_mask"},
        {"17 option bits for a 2-byte device mask", 4, 2, 17,
         "option_reg_mask->size() == ((num_option_reg_bits + 7) /8)"},
        {"8 option bits for a 2-byte device mask", 4, 2, 8,
         "option_reg_mask->size() == ((num_option_reg_bits + 7) /8)"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = make_image(32, 13, c.option_bits);
        const auto buffer = [](int n) { return n < 0 ? nullptr : new std::vector<uint8_t>(n, 0xFF); };
        const PGMIO_REGION_MASK region("region", buffer(c.core_bytes), buffer(c.periphery_bytes));
        EXPECT_EQ(internal_error([&] { delete masked_by("MARROWICKD", image.get(), &region); }), c.error);
    }
    const PGMIO_REGION_MASK region("region", 4u, 2u);
    auto image = make_image(32, 13, 13);
    EXPECT_EQ(internal_error([&] { masked_by("MARROWICKD", nullptr, &region); }),
              "(bitfield != 0) && (region_mask !=0 )");
    EXPECT_EQ(internal_error([&] { masked_by("MARROWICKD", image.get(), nullptr); }),
              "(bitfield != 0) && (region_mask !=0 )");
}

TEST_F(StrictPreservationMask, OnlyTheFiveFamiliesCanBePreserved) {
    for (const char* name : {"WENDRALVE50F", "FENNICKD1", "WENDRALIVED1", "WENDRAL10LPD1", "MARROWICKD"})
        EXPECT_EQ(internal_error([&] { PGMIO_STRICT_PRESERVATION_BITS bits(device_named(name)); }), "<none>")
            << name;
    EXPECT_EQ(internal_error([&] { PGMIO_STRICT_PRESERVATION_BITS bits(device_named("ORMANDVD4")); }),
              "family == DEV_FAMILY_WENDRALV || family == DEV_FAMILY_FENNICK || family == DEV_FAMILY_WENDRALIVE || "
              "family == DEV_FAMILY_WENDRAL10LP || family == DEV_FAMILY_MARROWICK");
    EXPECT_EQ(internal_error([&] { PGMIO_STRICT_PRESERVATION_BITS bits(static_cast<const ZOD_AVOICE*>(nullptr)); }),
              "m_device != NULL");
}

// With PGMIO traces at level 2 each area reports its size, the set bits of
// the data and of the mask, and the set bits left; without them nothing is
// traced (the counts are not made).
TEST_F(StrictPreservationMask, TracesCountTheBitsOfEachArea) {
    auto image = std::make_unique<PGMIO_BITFIELD>("Test", 16, false, 13, false, 0, false, 13, false);
    image->get_base_address()[0] = 0xFF;
    image->get_base_address()[1] = 0x0F;
    image->get_cff_base_address()[0] = 0x81;
    image->get_cff_base_address()[1] = 0x01;
    image->get_option_reg_base_address()[0] = 0xFF;
    image->get_option_reg_base_address()[1] = 0x1F;
    const PGMIO_REGION_MASK region("region", std::vector<uint8_t>{0xF0, 0xFF}, std::vector<uint8_t>{0x01, 0x1F});

    {
        MSG_RECORDER quiet;
        std::unique_ptr<PGMIO_BITFIELD> masked(masked_by("MARROWICKD", image.get(), &region));
        EXPECT_TRUE(quiet.debug_records().empty());
    }
    MSG_RECORDER recorder;
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    std::unique_ptr<PGMIO_BITFIELD> masked(masked_by("MARROWICKD", image.get(), &region));
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
    std::vector<std::string> traces;
    for (const MSG_DEBUG_RECORD& r : recorder.debug_records()) traces.push_back(r.text);
    EXPECT_EQ(traces, (std::vector<std::string>{
                          "Core MASK has total bits: 16",
                          "Core byte array has number of 1s found: 12",
                          "Core MASK has number of 1s found: 12",
                          "Core masked byte array has number of 1s found: 8",
                          "Periphery MASK has total bits: 16",
                          "Periphery byte array has number of 1s found: 3",
                          "Periphery MASK has number of 1s found: 6",
                          "Periphery masked byte array has number of 1s found: 2",
                          "Option Register MASK has total bits: 16",
                          "Option Register byte array has number of 1s found: 13",
                          "Option Register MASK has number of 1s found: 8",
                          "Option Register masked byte array has number of 1s found: 8",
                      }));
    const AREAS got = areas_of(*masked);
    EXPECT_EQ(got.cram, (std::vector<uint8_t>{0xF0, 0x0F}));
    EXPECT_EQ(got.periphery, (std::vector<uint8_t>{0x01, 0x01}));
    EXPECT_EQ(got.option_register, (std::vector<uint8_t>{0xA5, 0x1B}));
}

// The output dispatch's binding without a test scope masks the image with
// the device's preservation data, posts nothing and makes no file.
TEST_F(StrictPreservationMask, TheDispatchBindingMasksWithTheDevice) {
    test_support::TempDir dir;
    auto image = make_image(k_cram_bits, 0, k_option_bits);
    const PGMIO_REGION_MASK region("region", pattern(32, 0x42), {});
    MSG_RECORDER recorder;
    std::unique_ptr<PGMIO_BITFIELD> masked(
        pgmio_create_masked_bitfield(device_named(k_device), image.get(), &region, FIO_PATH((dir / "region.psm").string())));
    ASSERT_NE(masked, nullptr);
    std::unique_ptr<PGMIO_BITFIELD> direct(masked_by(k_device, image.get(), &region));
    EXPECT_EQ(areas_of(*masked), areas_of(*direct));
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---------------------------------------------------------------------------
// create_partial_sof
// ---------------------------------------------------------------------------

namespace {

class PartialSof : public sp_fixture::PartialSofFixture {
protected:
    void SetUp() override {
        PartialSofFixture::SetUp();
        m_sof = make_image(k_cram_bits, 0, k_option_bits, 0, 0x21);
        ASSERT_TRUE(sp_fixture::write_object(k_device, "sof", file("design.sof"), *m_sof));
        // The region file's own image is not what gets masked.
        auto psm_image = make_image(k_cram_bits, 0, k_option_bits, 0, 0x77);
        const PGMIO_REGION_MASK region("region_a", m_core, {});
        ASSERT_TRUE(sp_fixture::write_object(k_device, "psm", file("region.psm"), *psm_image, &region));
        const PGMIO_REGION_MASK short_region("region_a", pattern(31, 0x5E), {});
        ASSERT_TRUE(sp_fixture::write_object(k_device, "psm", file("short.psm"), *psm_image, &short_region));
        fs::copy_file(file("design.sof"), file("fake.psm"));

        auto other = make_image(96, 0, 16);
        ASSERT_TRUE(sp_fixture::write_object(k_other, "sof", file("other.sof"), *other));
        const PGMIO_REGION_MASK other_region("region_b", pattern(12, 0x31), {});
        ASSERT_TRUE(sp_fixture::write_object(k_other, "psm", file("other.psm"), *other, &other_region));
        m_recorder.clear();
    }

    void new_setup() {
        m_setup = std::make_unique<PGMIO_CCF>(FIO_PATH(file("out.rbf")), "NONE", &m_options, 1, 1, false, 0.0, 0.0,
                                              false, false);
        m_recorder.clear();
    }

    bool run(const std::string& sof, const std::string& psm) {
        return PGMIO_STRICT_PRESERVATION_BITS::create_partial_sof(m_setup.get(), FIO_PATH(file(sof)),
                                                                  FIO_PATH(file(psm)));
    }

    std::unique_ptr<PGMIO_BITFIELD> m_sof;
    const std::vector<uint8_t> m_core = pattern(32, 0xC3);
};

}  // namespace

// The SOF's element keeps its core bits under the region's core mask and
// its option bits under the device's mask; its bit-vector list 0 stays but
// is emptied. The traces name both files.
TEST_F(PartialSof, TheElementTakesTheMaskedImage) {
    MSG_RECORDER traces;
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    const bool ok = run("design.sof", "region.psm");
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(messages().empty()) << messages().front();
    ASSERT_EQ(chain().size(), 1u);
    PGM_CHAIN_ELEMENT* element = chain()[0];
    EXPECT_EQ(element->get_device_full_name(), k_device);
    const AREAS want = areas_of(*m_sof);
    const AREAS got = areas_of(*element->get_bitfield());
    EXPECT_EQ(got.cram, and_of(want.cram, m_core));
    EXPECT_EQ(got.option_register, and_of(want.option_register, option_mask_of(k_device)));
    EXPECT_NE(got.cram, want.cram);
    ASSERT_NE(element->get_bv_list(0), nullptr);
    EXPECT_TRUE(element->get_bv_list(0)->empty());
    // Adding the SOF alone leaves frames in that list.
    new_setup();
    FIO_PATH sof(file("design.sof"));
    ASSERT_TRUE(m_setup->add_sof_file(&sof, 0, 0, 0));
    ASSERT_NE(chain()[0]->get_bv_list(0), nullptr);
    EXPECT_FALSE(chain()[0]->get_bv_list(0)->empty());

    std::vector<std::string> steps;
    for (const MSG_DEBUG_RECORD& r : traces.debug_records())
        if (r.text.rfind("Generating partial SOF", 0) == 0 || r.text.rfind("Just Read", 0) == 0)
            steps.push_back(r.text);
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "Generating partial SOF from *" + file("design.sof") + "* and *" + file("region.psm") + "*",
                         "Just Read SOF *" + file("design.sof") + "*",
                         "Just Read PSM *" + file("region.psm") + "*",
                     }));
}

// Every refusal answers false with its message; an element already added
// keeps the SOF's image unmasked.
TEST_F(PartialSof, RefusalsPostTheirMessageAndLeaveTheImageUnmasked) {
    struct CASE {
        const char* name;
        const char* sof;
        const char* psm;
        std::vector<std::string> messages;
        bool added;  // the SOF reached the setup
    };
    const std::string invalid = "E 210001 Can't open programming file ";
    const CASE cases[] = {
        {"no PSM file and no PSM name", "design.sof", "absent.bin", {"E 11564 No PSM input file specified."}, false},
        {"no SOF file and no SOF name", "absent.bin", "region.psm", {"E 11564 No SOF input file specified."}, false},
        {"neither file",
         "absent.bin",
         "absent.dat",
         {"E 11564 No PSM input file specified.", "E 11564 No SOF input file specified."},
         false},
        {"a PSM of another device",
         "design.sof",
         "other.psm",
         {"E 12833 Found mismatched device name for PSM and SOF files. MSF: SYNIMG16, SOF: WENDRALVE50F"},
         true},
        {"a SOF given as the PSM", "design.sof", "design.sof", {invalid + file("design.sof") + " -- not valid PSM file"},
         true},
        {"a PSM given as the SOF", "region.psm", "region.psm", {invalid + file("region.psm") + " -- not valid SOF file"},
         true},
        {"a core mask one byte short",
         "design.sof",
         "short.psm",
         {"E 12397 Found mismatched programming data size for input PSM files"},
         true},
        {"a device without strict preservation", "other.sof", "other.psm", {"E 210009 Device SYNIMG16 is not supported"},
         true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        new_setup();
        EXPECT_FALSE(run(c.sof, c.psm));
        EXPECT_EQ(messages(), c.messages);
        const std::vector<PGM_CHAIN_ELEMENT*> elements = chain();
        ASSERT_EQ(elements.size(), c.added ? 1u : 0u);
        if (c.added && std::string(c.sof) == "design.sof") {
            EXPECT_EQ(areas_of(*elements[0]->get_bitfield()), areas_of(*m_sof));
        }
    }
}

// A region file that the reader refuses (an SRAM object file named ".psm",
// a ".psm" name without a file): its own message stands alone and the
// element keeps the SOF's image.
TEST_F(PartialSof, ARegionFileTheReaderRefusesKeepsTheReadersMessage) {
    const std::pair<const char*, std::string> cases[] = {
        {"fake.psm", "E 210026 File " + file("fake.psm") + " is corrupted"},
        {"absent.psm", "E 210007 Can't locate programming file absent.psm (in " + m_dir.path().string() + "/ & " +
                           fs::current_path().string() + "/) in Conversion Setup File "},
    };
    for (const auto& [psm, line] : cases) {
        SCOPED_TRACE(psm);
        new_setup();
        EXPECT_FALSE(run("design.sof", psm));
        EXPECT_EQ(messages(), std::vector<std::string>{line});
        ASSERT_EQ(chain().size(), 1u);
        EXPECT_EQ(areas_of(*chain()[0]->get_bitfield()), areas_of(*m_sof));
    }
}

// This build makes no hash signature: it says so for the SOF, answers
// false and touches neither the setup nor the folder.
TEST_F(PartialSof, NoHashSignatureIsMade) {
    const std::vector<fs::path> before(fs::directory_iterator(m_dir.path()), fs::directory_iterator());
    EXPECT_FALSE(PGMIO_STRICT_PRESERVATION_BITS::generate_hash_signature(m_setup.get(), FIO_PATH(file("design.sof")),
                                                                        FIO_PATH(file("region.psm"))));
    EXPECT_EQ(messages(), std::vector<std::string>{"E 20398 Failed to create SOF file " + file("design.sof") +
                                                   ". This file type cannot be generated by this build."});
    EXPECT_TRUE(chain().empty());
    const std::vector<fs::path> after(fs::directory_iterator(m_dir.path()), fs::directory_iterator());
    EXPECT_EQ(after.size(), before.size());
}

}  // namespace pr_strict_preservation_test
