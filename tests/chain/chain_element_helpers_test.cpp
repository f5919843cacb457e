// Helper images of the chain element: the helper file names by device,
// loader, helper type and settings; the helper-type names; the release of a
// helper image; the speed-mode image lookup; and the secure-device-manager
// helper image made through a fake frame-generator bridge.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chain/helpers_fixture.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_flash_mapping_export.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace chain_element_helpers_test {

namespace {

namespace fs = std::filesystem;
using helpers_fixture::device;

class HELPER_IMAGES : public helpers_fixture::TEST_BASE {};

struct NAME_CASE {
    std::string device;
    bool is_pfl;
    PGM_HELPER_TYPE_ENUM type;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string file;
    bool flag;
};

TEST_F(HELPER_IMAGES, FileNamesFollowDeviceLoaderTypeAndSettings) {
    const std::vector<NAME_CASE> cases = {
        // Outside the POF-id grammar list: POF id and first id code, lower-case hex.
        {"HGORRAN", false, PGM_HELPER_DEFAULT, {}, "sfl_enhanced_2a_020f30dd.sof", true},
        {"HGORRAN_NOASC", false, PGM_HELPER_DEFAULT, {}, "sfl_enhanced_0b_0abcdef1.sof", false},
        {"HGORRAN_NOASC", false, PGM_HELPER_QSPI, {}, "sfl_enhanced_0b_0abcdef1.sof", false},
        // Inside the list: the programming name; active serial always.
        {"HOSPEL", false, PGM_HELPER_DEFAULT, {}, "sfl_hospel.sof", true},
        {"HOSPEL", false, PGM_HELPER_DEFAULT, {{"pgm_user_ini_79", "on"}}, "sfl_enhanced_hospel.sof", true},
        {"HOSPEL", false, PGM_HELPER_DEFAULT, {{"pgm_user_ini_93", "0x100"}}, "sfl_enhanced_hospel.sof", true},
        {"HOSPEL", false, PGM_HELPER_DEFAULT, {{"pgm_user_ini_93", "0xFF"}}, "sfl_hospel.sof", true},
        // The parallel loader asks neither grammar nor settings.
        {"HOSPEL", true, PGM_HELPER_DEFAULT, {{"pgm_user_ini_79", "on"}}, "pfl_hospel.sof", false},
        {"HGORRAN", true, PGM_HELPER_DEFAULT, {}, "pfl_hgorran.sof", false},
        // Secure-device-manager hosts.
        {"HSDM_OUT", false, PGM_HELPER_DEFAULT, {}, "sdm_lcvq_generic.sof", false},
        {"HSDM_IN", false, PGM_HELPER_DEFAULT, {{"pgm_user_ini_79", "on"}}, "sdm_lcvq_hsdm_in.sof", true},
        {"HSDM_IN", false, PGM_HELPER_FUSE, {}, "sdm_provision.sof", false},
        {"HSDM_IN", false, PGM_HELPER_FUSE, {{"PGMIO_USE_PRODUCTION_CMF_FOR_SDM_FUSE", "on"}}, "sdm_only.sof", false},
        {"HSDM_IN", false, PGM_HELPER_FUSE, {{"PGMIO_USE_PRODUCTION_CMF_FOR_SDM_PROVISION", "on"}}, "sdm_provision.sof",
         false},
        {"HSDM_IN", false, PGM_HELPER_PROVISION, {}, "sdm_provision.sof", false},
        {"HSDM_IN", false, PGM_HELPER_PROVISION, {{"PGMIO_USE_PRODUCTION_CMF_FOR_SDM_PROVISION", "on"}},
         "sdm_only.sof", false},
        {"HSDM_OUT", true, PGM_HELPER_SDMMC, {}, "sdm_sdmmc_generic.sof", false},
        {"HSDM_OUT", false, PGM_HELPER_DEBUG, {}, "sdm_only.sof", false},
        // A name part from device data cannot leave the folder.
        {"../HEVIL", false, PGM_HELPER_DEFAULT, {}, "sfl_.._hevil.sof", true},
    };
    for (const NAME_CASE& c : cases) {
        cfg_test_clear();
        for (const auto& [name, value] : c.settings) cfg_test_set_value(name, value);
        FIO_PATH path("unchanged");
        bool flag = !c.flag;
        PGM_CHAIN_ELEMENT::get_helper_filename(device(c.device), &path, c.is_pfl, &flag, c.type);
        const fs::path got(path.fullpath());
        EXPECT_EQ(got.filename().string(), c.file) << c.device << " type " << c.type;
        EXPECT_EQ(got.parent_path(), helpers_fixture::ROOT::helper_folder()) << c.device;
        EXPECT_EQ(flag, c.flag) << c.device << " type " << c.type;
    }
    // The flag may be left out.
    FIO_PATH path("");
    PGM_CHAIN_ELEMENT::get_helper_filename(device("HOSPEL"), &path, false, nullptr, PGM_HELPER_DEFAULT);
    EXPECT_EQ(fs::path(path.fullpath()).filename(), "sfl_hospel.sof");
    EXPECT_TRUE(m_recorder.records().empty());
}

TEST_F(HELPER_IMAGES, FileNameInternalErrors) {
    FIO_PATH path("");
    for (PGM_HELPER_TYPE_ENUM type : {PGM_HELPER_FUSE, PGM_HELPER_SDMMC, PGM_HELPER_PROVISION, PGM_HELPER_DEBUG})
        EXPECT_EQ(test_support::internal_error([&] {
                      pgmio_seam_production_get_helper_filename(device("HOSPEL"), &path, false, nullptr, type);
                  }),
                  "device->get_info()->use_sdm")
            << type;
    EXPECT_EQ(test_support::internal_error([&] {
                  pgmio_seam_production_get_helper_filename(nullptr, &path, false, nullptr, PGM_HELPER_DEFAULT);
              }),
              "device != NULL");
    EXPECT_EQ(test_support::internal_error([&] {
                  pgmio_seam_production_get_helper_filename(device("HOSPEL"), nullptr, false, nullptr,
                                                            PGM_HELPER_DEFAULT);
              }),
              "path != NULL");
}

TEST_F(HELPER_IMAGES, HelperTypeNames) {
    const std::vector<std::pair<PGM_HELPER_TYPE_ENUM, std::string>> names = {{PGM_HELPER_QSPI, "QSPI"},
                                                                             {PGM_HELPER_FUSE, "FUSE"},
                                                                             {PGM_HELPER_SDMMC, "SDMMC"},
                                                                             {PGM_HELPER_PROVISION, "PROVISION"},
                                                                             {PGM_HELPER_DEBUG, "DEBUG"}};
    PGM_CHAIN_ELEMENT element(device("HOSPEL"));
    for (const auto& [type, name] : names) {
        element.set_helper_type(type);
        EXPECT_EQ(element.get_helper_type_name(), name);
    }
    for (int32_t type : {0, 6}) {
        element.set_helper_type(static_cast<PGM_HELPER_TYPE_ENUM>(type));
        EXPECT_EQ(test_support::internal_error([&] { element.get_helper_type_name(); }),
                  "Unsupported supported helper type")
            << type;
    }
}

TEST_F(HELPER_IMAGES, DeleteHelperImageReleasesOnlyAHelper) {
    PGM_CHAIN_ELEMENT with_helper(device("HOSPEL"));
    with_helper.set_bitfield(helpers_fixture::make_image(96, 1).release());
    with_helper.set_helper_path(FIO_PATH("/helpers/sfl_hospel.sof"));
    with_helper.delete_helper_image();
    EXPECT_EQ(with_helper.get_bitfield(), nullptr);
    EXPECT_TRUE(with_helper.get_helper_path().fullpath().empty());

    PGM_CHAIN_ELEMENT user_image(device("HOSPEL"));
    user_image.set_bitfield(helpers_fixture::make_image(96, 1).release());
    user_image.delete_helper_image();
    EXPECT_NE(user_image.get_bitfield(), nullptr);
    EXPECT_TRUE(user_image.get_helper_path().fullpath().empty());

    PGM_CHAIN_ELEMENT no_image(device("HOSPEL"));
    no_image.set_helper_path(FIO_PATH("/helpers/sfl_hospel.sof"));
    no_image.delete_helper_image();
    EXPECT_TRUE(no_image.get_helper_path().fullpath().empty());
}

TEST_F(HELPER_IMAGES, SpeedModeImagePrefersThePackageForm) {
    const fs::path folder = helpers_fixture::ROOT::helper_folder();
    const fs::path first = folder / "hp_hgorran_2a_020f30dd_fbga256_pof_speedmode.sof";
    const fs::path fallback = folder / "hp_hgorran_2a_020f30dd_pof_speedmode.sof";
    std::string path;

    EXPECT_FALSE(PGM_CHAIN_ELEMENT::get_pof_speedmode_image(device("HGORRAN"), path));
    EXPECT_EQ(path, fallback.string());

    test_support::write_text(fallback, "x");
    EXPECT_TRUE(PGM_CHAIN_ELEMENT::get_pof_speedmode_image(device("HGORRAN"), path));
    EXPECT_EQ(path, fallback.string());

    test_support::write_text(first, "x");
    EXPECT_TRUE(PGM_CHAIN_ELEMENT::get_pof_speedmode_image(device("HGORRAN"), path));
    EXPECT_EQ(path, first.string());
    fs::remove(first);
    fs::remove(fallback);

    // Packages 0 and 20 take no user string: only the pin count is left.
    const std::vector<std::pair<std::string, std::string>> no_package = {
        {"HGORRAN_NOASC", "hp_hgorran_noasc_0b_0abcdef1_484_pof_speedmode.sof"},
        {"HOSPEL", "hp_hospel_00_00000000_0_pof_speedmode.sof"}};
    for (const auto& [name, file] : no_package) {
        test_support::write_text(folder / file, "x");
        EXPECT_TRUE(PGM_CHAIN_ELEMENT::get_pof_speedmode_image(device(name), path)) << name;
        EXPECT_EQ(path, (folder / file).string());
        fs::remove(folder / file);
    }

    EXPECT_EQ(test_support::internal_error([&] { PGM_CHAIN_ELEMENT::get_pof_speedmode_image(nullptr, path); }),
              "device != NULL");
}

TEST_F(HELPER_IMAGES, SdmHelperImageIsHandedOverFromTheTemporaryElement) {
    const ZOD_AVOICE* sdm = device("HSDM_IN");
    const FIO_PATH helper_path("/helpers/sdm_lcvq_hsdm_in.sof");
    std::vector<std::string> calls;
    PGMIO_CHAIN_ELEMENT_SEAM binding;
    binding.fbgen_initialize_generator = [&](PGM_CHAIN_ELEMENT* element) {
        calls.push_back("bridge " + element->get_device()->get_name() + " " + element->get_helper_path().fullpath());
        return true;
    };
    binding.generate_bv_list = [&](PGM_CHAIN_ELEMENT* element, bool create) {
        calls.push_back(std::string("bv ") + element->get_bitfield()->get_creator() + (create ? " true" : " false"));
        return true;
    };
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(binding);

    PGMIO_BITFIELD* image = nullptr;
    ASSERT_TRUE(pgmio_seam_production_generate_sdm_helper_bitfield(sdm, helper_path, &image));
    const std::unique_ptr<PGMIO_BITFIELD> owned(image);  // the caller owns it; the element is gone
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->get_creator(), "Programmer helper image");
    EXPECT_EQ(image->get_qword_bit_size(), 0u);
    EXPECT_EQ(calls, (std::vector<std::string>{"bridge HSDM_IN " + helper_path.fullpath(),
                                               "bv Programmer helper image true"}));
}

TEST_F(HELPER_IMAGES, SdmHelperImageFailuresLeaveTheOutputAlone) {
    const ZOD_AVOICE* sdm = device("HSDM_IN");
    PGMIO_BITFIELD sentinel("sentinel", 0, false, 0, false, 0, false, 0, false);
    {
        // The bridge cannot prepare the engines.
        PGMIO_CHAIN_ELEMENT_SEAM binding;
        binding.fbgen_initialize_generator = [](PGM_CHAIN_ELEMENT*) { return false; };
        PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(binding);
        PGMIO_BITFIELD* image = &sentinel;
        EXPECT_FALSE(pgmio_seam_production_generate_sdm_helper_bitfield(sdm, FIO_PATH("/h.sof"), &image));
        EXPECT_EQ(image, &sentinel);
    }
    {
        // The list cannot be generated: the made image goes with the element.
        PGMIO_CHAIN_ELEMENT_SEAM binding;
        binding.fbgen_initialize_generator = [](PGM_CHAIN_ELEMENT*) { return true; };
        binding.generate_bv_list = [](PGM_CHAIN_ELEMENT*, bool) { return false; };
        PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(binding);
        PGMIO_BITFIELD* image = &sentinel;
        EXPECT_FALSE(pgmio_seam_production_generate_sdm_helper_bitfield(sdm, FIO_PATH("/h.sof"), &image));
        EXPECT_EQ(image, &sentinel);
    }
    EXPECT_TRUE(error_ids().empty());

    // The production bridge has no engine for this host (no image-assembler
    // flow, no generator description) and refuses it by name.
    PGMIO_BITFIELD* image = &sentinel;
    EXPECT_FALSE(pgmio_seam_production_generate_sdm_helper_bitfield(sdm, FIO_PATH("/h.sof"), &image));
    EXPECT_EQ(image, &sentinel);
    ASSERT_EQ(error_ids(), std::vector<unsigned>{210009});
    EXPECT_NE(m_recorder.records().back().text.find("HSDM_IN"), std::string::npos);
}

// The file factory substitutes the serial-flash-loader helper of the
// installation for the main image of an indirect-JTAG file.
TEST_F(HELPER_IMAGES, FileFactoryTakesTheSerialFlashLoaderHelper) {
    test_support::TempDir dir;
    auto write_jic = [&](const std::string& host) {
        auto image = helpers_fixture::make_image(96, 0x21);
        auto* sec = new PGMIO_SEC_BITFIELD(128, false);
        for (int i = 0; i < 16; ++i) sec->get_base_address()[i] = static_cast<unsigned char>(0x90 + i);
        sec->set_device_name("HASC64");
        sec->set_jic_scheme_tag_data(0x0300);
        auto* mapping = new PGMIO_FLASH_MAPPING(device("HASC64")->get_pcf_info()->get_pcf_file_info("hp_hasc64")->at(0));
        EXPECT_TRUE(mapping->try_parse_mapping_text("mPage_0 00000000 00000010;", "HASC64", true, 128));
        sec->set_flash_mapping(mapping);
        image->set_sec_bitfield(sec);
        return helpers_fixture::write_file(dir.path() / (host + ".jic"), host, "jic", *image);
    };

    PGM_CHAIN_ELEMENT element;
    element.set_path(FIO_PATH(write_jic("HOSPEL")));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, false, nullptr, false));
    ASSERT_NE(element.get_bitfield(), nullptr);
    EXPECT_EQ(element.get_bitfield()->get_base_address()[0], helpers_fixture::k_sfl_seed);
    EXPECT_EQ(element.get_helper_path().fullpath(), (helpers_fixture::ROOT::helper_folder() / "sfl_hospel.sof").string());
    const PGMIO_SEC_BITFIELD* sec = element.get_bitfield()->get_sec_bitfield();
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->get_base_address()[0], 0x90u);
    EXPECT_TRUE(error_ids().empty());

    // A host whose helper is not installed.
    PGM_CHAIN_ELEMENT missing;
    missing.set_path(FIO_PATH(write_jic("HOSPEL2")));
    EXPECT_FALSE(PGM_CHAIN_ELEMENT::create_chain_element(&missing, false, nullptr, false));
    EXPECT_EQ(error_ids(), std::vector<unsigned>{14550});
    EXPECT_TRUE(missing.get_helper_path().fullpath().empty());
}

}  // namespace

}  // namespace chain_element_helpers_test
