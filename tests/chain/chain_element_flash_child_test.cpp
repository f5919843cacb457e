// Flash child devices of the chain element: parallel-flash-loader flashes
// set up by name (flags, upper-cased names, one or several flashes, helper
// adoption or a blank base image, operation masks), the serial-flash-loader
// configuration device (helper types, helper image read, a flash known only
// to the generic flash database), the helper-only element, and names that
// are refused without changing the element.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chain/helpers_fixture.h"
#include "flashdb/flashdb.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_flash_mapping_export.h"
#include "support/test_support.h"

namespace chain_element_flash_child_test {

namespace {

namespace fs = std::filesystem;
using helpers_fixture::device;

class FLASH_CHILDREN : public helpers_fixture::TEST_BASE {
protected:
    static std::string helper(const std::string& file) { return (helpers_fixture::ROOT::helper_folder() / file).string(); }
    static unsigned first_byte(const PGM_CHAIN_ELEMENT& element) {
        return element.get_bitfield()->get_base_address()[0];
    }
};

TEST_F(FLASH_CHILDREN, SingleFlashFlagsFollowTheName) {
    struct CASE {
        std::string name;
        std::string stored;
        bool qspi, nand;
    };
    const std::vector<CASE> cases = {{"QSPI_1MB", "QSPI_1MB", true, false},
                                     {"nand_1mb", "NAND_1MB", false, true},
                                     {"cfi_1mb", "CFI_1MB", false, false}};
    for (const CASE& c : cases) {
        PGM_CHAIN_ELEMENT element(device("HOSPEL"));
        element.set_has_qpfl_child(!c.qspi);
        element.set_has_npfl_child(!c.nand);
        element.set_qpfl_ip_present(true);
        element.set_npfl_ip_present(true);
        std::string name = c.name;
        EXPECT_TRUE(element.setup_cfi_child_device(&name, 0x5, false)) << c.name;
        EXPECT_EQ(name, c.name);  // the caller's text is not changed

        // No path and no image: the PFL helper image is adopted.
        ASSERT_NE(element.get_bitfield(), nullptr);
        EXPECT_EQ(first_byte(element), helpers_fixture::k_pfl_seed);
        const PGMIO_SEC_BITFIELD* sec = element.get_bitfield()->get_sec_bitfield();
        ASSERT_NE(sec, nullptr);
        EXPECT_EQ(sec->get_qword_bit_size(), 256u);
        EXPECT_TRUE(sec->is_pfl());
        EXPECT_EQ(sec->get_device_name(), c.stored);
        EXPECT_EQ(element.get_n_children(), 1u);
        EXPECT_EQ(element.get_child(0)->get_operation_mask(), 0x5u);
        EXPECT_TRUE(element.has_pfl_child());
        EXPECT_EQ(element.has_qpfl_child(), c.qspi) << c.name;
        EXPECT_EQ(element.has_npfl_child(), c.nand) << c.name;
        const bool ip_kept = c.qspi || c.nand;
        EXPECT_EQ(element.get_qpfl_ip_present(), ip_kept) << c.name;
        EXPECT_EQ(element.get_npfl_ip_present(), ip_kept) << c.name;
    }
    EXPECT_TRUE(error_ids().empty());
}

TEST_F(FLASH_CHILDREN, BaseImageIsKeptOrMadeBlank) {
    // A source path and an image: the helper is read and discarded.
    PGM_CHAIN_ELEMENT with_file(device("HOSPEL"));
    with_file.set_path(FIO_PATH("/designs/top.sof"));
    with_file.set_bitfield(helpers_fixture::make_image(96, 0x11).release());
    std::string name = "CFI_1MB";
    EXPECT_TRUE(with_file.setup_cfi_child_device(&name, 0, false));
    EXPECT_EQ(first_byte(with_file), 0x11u);
    EXPECT_EQ(with_file.get_bitfield()->get_sec_bitfield()->get_device_name(), "CFI_1MB");

    // No helper file: a blank image of the device's bit count.
    PGM_CHAIN_ELEMENT no_helper(device("HOSPEL2"));
    EXPECT_TRUE(no_helper.setup_cfi_child_device(&name, 0, false));
    ASSERT_NE(no_helper.get_bitfield(), nullptr);
    EXPECT_EQ(no_helper.get_bitfield()->get_creator(), "Programmer");
    EXPECT_EQ(no_helper.get_bitfield()->get_qword_bit_size(), 96u);
    // The missing helper is not reported.
    EXPECT_TRUE(m_recorder.records().empty());

    // A second flash as an added page of the same secondary image.
    std::string second = "QSPI_1MB";
    EXPECT_TRUE(no_helper.setup_cfi_child_device(&second, 0, true));
    const PGMIO_FLASH_MAPPING* mapping = no_helper.get_bitfield()->get_sec_bitfield()->get_flash_mapping();
    ASSERT_NE(mapping, nullptr);
    ASSERT_EQ(mapping->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN), 2u);
    EXPECT_EQ(mapping->get_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, 1)->get_name(), "QSPI_1MB");
    EXPECT_EQ(mapping->get_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, 1)->get_qword_size(), 256u);
    EXPECT_EQ(no_helper.get_n_children(), 2u);
}

TEST_F(FLASH_CHILDREN, SeveralFlashesOfOneName) {
    struct CASE {
        uint32_t n;
        bool multiple;
    };
    for (const CASE& c : {CASE{3, true}, CASE{1, false}, CASE{0, false}}) {
        PGM_CHAIN_ELEMENT element(device("HOSPEL"));
        std::string name = "cfi_1mb";
        EXPECT_TRUE(element.setup_cfi_child_devices(&name, 0x3, c.n)) << c.n;
        ASSERT_NE(element.get_bitfield(), nullptr);
        EXPECT_EQ(first_byte(element), helpers_fixture::k_pfl_seed);
        EXPECT_EQ(element.get_bitfield()->is_multiple_flash(), c.multiple);
        const std::vector<PGMIO_SEC_BITFIELD*>* list = element.get_bitfield()->get_sec_bitfield_list();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->size(), c.n);
        for (const PGMIO_SEC_BITFIELD* sec : *list) {
            EXPECT_EQ(sec->get_device_name(), "CFI_1MB");
            EXPECT_EQ(sec->get_qword_bit_size(), 256u);
            EXPECT_TRUE(sec->is_pfl());
        }
        EXPECT_EQ(element.get_n_children(), c.n);
        EXPECT_EQ(element.has_pfl_child(), c.n > 0);
    }

    // Each flash's first child gets the mask: slots 0, 16 and 32.
    PGM_CHAIN_ELEMENT element(device("HOSPEL"));
    std::string name = "CFI_1MB";
    element.setup_cfi_child_devices(&name, 0x3, 3);
    for (uint32_t slot : {0u, 16u, 32u}) EXPECT_EQ(element.get_child(slot)->get_operation_mask(), 0x3u) << slot;
    EXPECT_EQ(element.get_child(1)->get_operation_mask(), 0u);
}

TEST_F(FLASH_CHILDREN, FlashesOfSeveralNames) {
    PGM_CHAIN_ELEMENT element(device("HOSPEL"));
    EXPECT_TRUE(element.setup_cfi_child_devices(std::vector<std::string>{"cfi_1mb", "qspi_1mb", "ignored"}, 0x9, 2));
    ASSERT_TRUE(element.get_bitfield()->is_multiple_flash());
    const std::vector<PGMIO_SEC_BITFIELD*>* list = element.get_bitfield()->get_sec_bitfield_list();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]->get_device_name(), "CFI_1MB");
    EXPECT_EQ((*list)[1]->get_device_name(), "QSPI_1MB");
    EXPECT_EQ(element.get_bitfield()->get_flash_index(), 0u);
    EXPECT_EQ(element.get_n_children(), 2u);
    EXPECT_TRUE(element.has_pfl_child());
}

TEST_F(FLASH_CHILDREN, RefusedNamesChangeNothing) {
    PGM_CHAIN_ELEMENT element(device("HOSPEL"));
    std::string unknown = "NO_SUCH_FLASH";
    std::string no_records = "HFLASH_NOREC";
    std::string empty;

    // The single-name bool form answers true; an unknown name silently.
    EXPECT_TRUE(element.setup_cfi_child_device(&unknown, 1, false));
    EXPECT_TRUE(error_ids().empty());
    EXPECT_TRUE(element.setup_cfi_child_device(&no_records, 1, false));
    EXPECT_EQ(error_ids(), std::vector<unsigned>{210009});
    m_recorder.clear();

    EXPECT_FALSE(element.setup_cfi_child_devices(&unknown, 1, 2));
    EXPECT_FALSE(element.setup_cfi_child_devices(&no_records, 1, 1));
    EXPECT_FALSE(element.setup_cfi_child_devices(std::vector<std::string>{"CFI_1MB", "NO_SUCH_FLASH"}, 1, 2));
    EXPECT_FALSE(element.setup_cfi_child_devices(std::vector<std::string>{"CFI_1MB"}, 1, 2));  // n past the names
    EXPECT_FALSE(element.setup_child_device(&unknown, 1, false));
    EXPECT_FALSE(element.setup_child_device(&no_records, 1, true));
    EXPECT_FALSE(element.setup_child_device(&empty, 1, false));
    FIO_PATH path("/designs/flash.pof");
    element.setup_cfi_child_device(unknown, path);
    element.setup_cfi_child_device(unknown, path, 0);
    EXPECT_EQ(error_ids(), std::vector<unsigned>(8, 210009));

    EXPECT_EQ(element.get_bitfield(), nullptr);
    EXPECT_EQ(element.get_pre_merged_bitfield(), nullptr);
    EXPECT_EQ(element.get_n_children(), 0u);
    EXPECT_FALSE(element.has_pfl_child());
    EXPECT_EQ(element.get_helper_type(), PGM_HELPER_DEFAULT);

    // A host without records and without helper cannot get a base image.
    m_recorder.clear();
    PGM_CHAIN_ELEMENT bare(device("HNOREC"));
    std::string flash = "CFI_1MB";
    EXPECT_FALSE(bare.setup_cfi_child_devices(&flash, 1, 1));
    EXPECT_EQ(error_ids(), std::vector<unsigned>{210009});
    EXPECT_EQ(bare.get_bitfield(), nullptr);
    EXPECT_EQ(bare.get_n_children(), 0u);
}

TEST_F(FLASH_CHILDREN, SerialFlashLoaderChild) {
    struct CASE {
        std::string name;
        PGM_HELPER_TYPE_ENUM type;
        uint64_t bits;
    };
    for (const CASE& c : {CASE{"hasc64", PGM_HELPER_QSPI, 128}, CASE{"HSDMMC", PGM_HELPER_SDMMC, 64}}) {
        PGM_CHAIN_ELEMENT element(device("HOSPEL"));
        std::string name = c.name;
        ASSERT_TRUE(element.setup_child_device(&name, 0x7, false)) << c.name;
        EXPECT_EQ(element.get_helper_type(), c.type);
        EXPECT_EQ(first_byte(element), helpers_fixture::k_sfl_seed);
        EXPECT_EQ(element.get_helper_path().fullpath(), helper("sfl_hospel.sof"));
        const PGMIO_SEC_BITFIELD* sec = element.get_bitfield()->get_sec_bitfield();
        ASSERT_NE(sec, nullptr);
        EXPECT_TRUE(sec->is_sfl());
        EXPECT_EQ(sec->get_qword_bit_size(), c.bits);
        EXPECT_EQ(sec->get_device_name(), gen_toupper(c.name));
        ASSERT_NE(sec->get_flash_mapping(), nullptr);
        ASSERT_EQ(sec->get_flash_mapping()->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN), 1u);
        EXPECT_EQ(sec->get_flash_mapping()->get_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, 0)->get_qword_size(), c.bits);
        EXPECT_EQ(element.get_child(0)->get_operation_mask(), 0x7u);
        EXPECT_FALSE(element.has_sfl_child());
    }

    // With a source path the design image keeps the flash and the helper goes.
    PGM_CHAIN_ELEMENT with_file(device("HOSPEL"));
    with_file.set_path(FIO_PATH("/designs/top.sof"));
    with_file.set_bitfield(helpers_fixture::make_image(96, 0x11).release());
    std::string name = "HASC64";
    ASSERT_TRUE(with_file.setup_child_device(&name, 0, false));
    EXPECT_EQ(first_byte(with_file), 0x11u);
    EXPECT_TRUE(with_file.get_helper_path().fullpath().empty());
    EXPECT_EQ(with_file.get_bitfield()->get_sec_bitfield()->get_device_name(), "HASC64");

    // A host without helper file.
    PGM_CHAIN_ELEMENT no_helper(device("HOSPEL2"));
    EXPECT_FALSE(no_helper.setup_child_device(&name, 0, false));
    EXPECT_EQ(no_helper.get_bitfield(), nullptr);
    EXPECT_TRUE(error_ids().empty());
}

TEST_F(FLASH_CHILDREN, FlashKnownOnlyToTheFlashDatabase) {
    GFPDB_TEST_TABLE table({{"GFLASH16", 10, 16, {7}, false}, {"HASC64", 10, 16, {7}, true}});
    PGM_CHAIN_ELEMENT element(device("HOSPEL"));
    std::string name = "GFLASH16";
    ASSERT_TRUE(element.setup_child_device(&name, 0, true));
    const PGMIO_SEC_BITFIELD* sec = element.get_bitfield()->get_sec_bitfield();
    EXPECT_EQ(sec->get_qword_bit_size(), 128u);  // 8 x its 16 bytes
    EXPECT_EQ(sec->get_device_name(), "GFLASH16");
    EXPECT_EQ(sec->get_flash_mapping()->get_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, 0)->get_qword_size(), 128u);
    EXPECT_TRUE(element.has_sfl_child());
    EXPECT_EQ(ZOD_AVOICE_INDEX::lookup_device("GFLASH16"), nullptr);  // the record made for it is gone

    // A flash the database claims for the device index uses the index's device.
    PGM_CHAIN_ELEMENT claimed(device("HOSPEL"));
    std::string asc = "HASC64";
    ASSERT_TRUE(claimed.setup_child_device(&asc, 0, true));
    EXPECT_EQ(claimed.get_bitfield()->get_sec_bitfield()->get_qword_bit_size(), 128u);
    EXPECT_TRUE(claimed.has_sfl_child());
}

TEST_F(FLASH_CHILDREN, PathFormsNameTheChildFile) {
    // The single-flash form: the flash is set up, the image before loading
    // becomes the pre-merged image and the child shown under the name gets
    // the file, also when the file cannot be loaded.
    PGM_CHAIN_ELEMENT element(device("HOSPEL"));
    FIO_PATH missing(helper("no_such_child.pof"));
    element.setup_cfi_child_device("cfi_1mb", missing);
    ASSERT_NE(element.get_bitfield(), nullptr);
    ASSERT_NE(element.get_pre_merged_bitfield(), nullptr);
    EXPECT_NE(element.get_pre_merged_bitfield(), element.get_bitfield());
    EXPECT_EQ(element.get_bitfield()->get_sec_bitfield()->get_device_name(), "CFI_1MB");
    FIO_PATH child("");
    element.get_child_filename(0, child);
    EXPECT_EQ(child.fullpath(), missing.fullpath());
    EXPECT_TRUE(element.has_pfl_child());

    // The page form names child k when its name matches, and only traces a
    // mismatch.
    FIO_PATH other(helper("other_child.pof"));
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    element.setup_cfi_child_device("QSPI_1MB", other, 0);
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
    element.get_child_filename(0, child);
    EXPECT_EQ(child.fullpath(), missing.fullpath());
    bool traced = false;
    for (const MSG_DEBUG_RECORD& r : m_recorder.debug_records())
        traced |= r.text == "Device name mismatch (QSPI_1MB, CFI_1Mb) for element child index 0 flash_index 0";
    EXPECT_TRUE(traced);

    element.setup_cfi_child_device("CFI_1MB", other, 0);
    element.get_child_filename(0, child);
    EXPECT_EQ(child.fullpath(), other.fullpath());

    // A page past the flash devices of a multiple-flash image is refused.
    PGM_CHAIN_ELEMENT multi(device("HOSPEL"));
    std::string name = "CFI_1MB";
    multi.setup_cfi_child_devices(&name, 0, 2);
    m_recorder.clear();
    multi.setup_cfi_child_device("CFI_1MB", other, 2);
    EXPECT_EQ(error_ids(), std::vector<unsigned>{210009});
    EXPECT_EQ(multi.get_pre_merged_bitfield(), nullptr);
}

TEST_F(FLASH_CHILDREN, PageFormLeavesThePreMergedImageAsItWas) {
    // The page form merges from the pre-merged image at the page's flash;
    // the pre-merged image keeps its own flash index and flash devices.
    PGM_CHAIN_ELEMENT multi(device("HOSPEL"));
    std::string name = "CFI_1MB";
    ASSERT_TRUE(multi.setup_cfi_child_devices(&name, 0, 2));
    const uint32_t index_before = multi.get_bitfield()->get_flash_index();
    FIO_PATH other(helper("other_child.pof"));
    multi.setup_cfi_child_device("CFI_1MB", other, 1);
    const PGMIO_BITFIELD* pre = multi.get_pre_merged_bitfield();
    ASSERT_NE(pre, nullptr);
    ASSERT_NE(pre, multi.get_bitfield());
    EXPECT_EQ(pre->get_flash_index(), index_before);
    ASSERT_NE(pre->get_sec_bitfield_list(), nullptr);
    ASSERT_EQ(pre->get_sec_bitfield_list()->size(), 2u);
    for (const PGMIO_SEC_BITFIELD* sec : *pre->get_sec_bitfield_list()) {
        ASSERT_NE(sec, nullptr);
        EXPECT_EQ(sec->get_device_name(), "CFI_1MB");
    }
}

TEST_F(FLASH_CHILDREN, PathFormAttachesTheChildFile) {
    // A programmer object file of a parallel flash loader whose flash data
    // is empty: its main image becomes the flash contents.
    test_support::TempDir dir;
    auto file_image = helpers_fixture::make_image(96, 0x30);
    auto* sec = new PGMIO_SEC_BITFIELD(0, false);
    sec->set_jic_scheme_tag_data(0x0101);
    const ZOD_AVOICE* host = device("HOSPEL");
    auto* mapping = new PGMIO_FLASH_MAPPING(host->get_pcf_info()->get_pcf_file_info(host->get_pcf())->at(0));
    auto* page = new PGMIO_LOGICAL_ADDR_DATA();
    page->set_size(64);
    page->set_name("CFI_1MB");
    mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, page);
    sec->set_flash_mapping(mapping);
    file_image->set_sec_bitfield(sec);
    FIO_PATH path(helpers_fixture::write_file(dir.path() / "flash.pof", "HOSPEL", "pof", *file_image));

    PGM_CHAIN_ELEMENT element(host);
    element.setup_cfi_child_device("CFI_1MB", path);
    ASSERT_NE(element.get_bitfield(), nullptr);
    const PGMIO_SEC_BITFIELD* loaded = element.get_bitfield()->get_sec_bitfield();
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->get_qword_bit_size(), 96u);
    EXPECT_EQ(loaded->get_base_address()[0], 0x30u);
    EXPECT_EQ(loaded->get_base_address()[11], 0x3Bu);
    // The pre-merged image keeps the flash as it was set up, before loading.
    ASSERT_NE(element.get_pre_merged_bitfield(), nullptr);
    EXPECT_EQ(element.get_pre_merged_bitfield()->get_sec_bitfield()->get_qword_bit_size(), 256u);
    FIO_PATH child("");
    element.get_child_filename(0, child);
    EXPECT_EQ(child.fullpath(), path.fullpath());
    EXPECT_TRUE(error_ids().empty());
}

TEST_F(FLASH_CHILDREN, HelperOnlyElement) {
    PGM_CHAIN_ELEMENT element(device("HOSPEL"));
    const FIO_PATH sfl(helper("sfl_hospel.sof"));
    ASSERT_TRUE(element.setup_helper_image(sfl));
    const PGMIO_BITFIELD* first = element.get_bitfield();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first_byte(element), helpers_fixture::k_sfl_seed);
    EXPECT_EQ(element.get_helper_path().fullpath(), sfl.fullpath());

    // The same path again reads nothing.
    EXPECT_TRUE(element.setup_helper_image(sfl));
    EXPECT_EQ(element.get_bitfield(), first);

    // Another path replaces the image.
    ASSERT_TRUE(element.setup_helper_image(FIO_PATH(helper("pfl_hospel.sof"))));
    EXPECT_EQ(first_byte(element), helpers_fixture::k_pfl_seed);

    // A file that cannot be read leaves the element without image.
    EXPECT_FALSE(element.setup_helper_image(FIO_PATH(helper("missing.sof"))));
    EXPECT_EQ(element.get_bitfield(), nullptr);
    EXPECT_FALSE(error_ids().empty());

    PGM_CHAIN_ELEMENT with_file(device("HOSPEL"));
    with_file.set_path(FIO_PATH("/designs/top.sof"));
    EXPECT_EQ(test_support::internal_error([&] { with_file.setup_helper_image(sfl); }),
              "m_path.fullpath().empty()");
}

}  // namespace

}  // namespace chain_element_flash_child_test
