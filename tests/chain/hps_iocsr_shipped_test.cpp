// The shipped synthetic HPS and paged configuration-flash devices
// (SYNHPS32, SYNHPS8, SYNHPSFB, SYNGALDIFF) through the library's default
// device database: the segments of both widths, the HPS-first marker, and a
// difference page.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_hps_iocsr_export.h"
#include "pgmio_pof_diff_export.h"
#include "support/test_support.h"

namespace hps_iocsr_shipped_test {

namespace {

namespace fs = std::filesystem;

TEST(HPS_IOCSR_SHIPPED, SegmentsOfBothWidthsAndTheMarker) {
    MSG_RECORDER messages;
    test_support::TempDir dir;
    struct CASE {
        const char* name;
        uint32_t bytes0, bytes1;
    };
    for (const CASE& c : {CASE{"SYNHPS32", 4, 4}, CASE{"SYNHPS8", 2, 1}}) {
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(c.name);
        ASSERT_NE(device, nullptr) << c.name;
        PGM_CHAIN_ELEMENT element(device);
        auto* image = new PGMIO_BITFIELD("t", 64, false, 40, true, 0, false, 0, false);
        element.set_bitfield(image);
        element.set_bv_list(new std::deque<PGMIO_BIT_VECTOR*>());
        const fs::path file = dir.path() / (std::string(c.name) + ".hiof");
        element.set_hps_iocsr_file(file.string());
        ASSERT_TRUE(element.write_hps_iocsr_file()) << c.name;
        std::unique_ptr<std::vector<HPS_IOCSR_INFO*>, void (*)(std::vector<HPS_IOCSR_INFO*>*)> list(
            new std::vector<HPS_IOCSR_INFO*>(), pgmio_delete_hps_iocsr_list);
        std::vector<HPS_IOCSR_INFO*>* holder = list.get();
        ASSERT_TRUE(element.read_hps_iocsr_file(FIO_PATH(file.string()), &holder, nullptr, nullptr));
        ASSERT_EQ(list->size(), 2u);
        EXPECT_EQ((*list)[0]->size_bits, 16u);
        EXPECT_EQ((*list)[0]->size_bytes, c.bytes0);
        EXPECT_EQ((*list)[1]->size_bytes, c.bytes1);
        EXPECT_EQ((*list)[0]->data[0], 0xFF);
        EXPECT_EQ((*list)[0]->data[1], 0xFF);
        EXPECT_EQ((*list)[1]->data[0], 0x0F);
    }
    const ZOD_AVOICE* marker = ZOD_AVOICE_INDEX::lookup_device("SYNHPSFB");
    ASSERT_NE(marker, nullptr);
    EXPECT_TRUE(marker->get_fbgen_flow());
    PGM_CHAIN_ELEMENT element(marker);
    bool first = false;
    EXPECT_TRUE(element.support_hps_iocsr(true, &first, false));
    EXPECT_TRUE(first);
    EXPECT_TRUE(messages.records().empty());
}

TEST(HPS_IOCSR_SHIPPED, PagedConfigurationFlashGivesItsDifferencePage) {
    MSG_RECORDER messages;
    test_support::TempDir dir;
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNGALDIFF");
    ASSERT_NE(device, nullptr);
    auto make = [](uint8_t mask) {
        auto img = std::make_unique<PGMIO_BITFIELD>("t", 0x4000 * 8, true, 0, false, 0, false, 0, false);
        uint8_t* d = img->get_base_address();
        d[0x100] = mask;
        // Page 0 at 0x1000 and page 1 at 0x2000, 16 bytes each (32 units).
        for (unsigned k = 0; k < 8; ++k) {
            const uint64_t entry = (uint64_t{32} << 23) | (0x800u * (k + 1));
            for (unsigned b = 0; b < 6; ++b) d[0x105 + 6 * k + b] = uint8_t(entry >> (8 * b));
        }
        for (unsigned i = 0; i < 16; ++i) d[0x2000 + i] = uint8_t(i);
        return img;
    };
    const auto fir = make(0xFE);
    const auto sec = make(0xFC);
    const fs::path file = dir.path() / "d.hexout";
    PGMIO_POF_DIFF diff(fir.get(), sec.get(), device, FIO_PATH(file.string()), FIO_PATH(""), FIO_PATH(""), false, 0);
    ASSERT_TRUE(diff.create_file());
    EXPECT_EQ(test_support::read_text(file), ":020000040000FA\n:10200000000102030405060708090A0B0C0D0E0F58\n:00000001FF\n");
    EXPECT_TRUE(messages.records().empty());
}

}  // namespace

}  // namespace hps_iocsr_shipped_test
