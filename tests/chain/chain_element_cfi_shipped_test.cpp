// The parallel (CFI) flashes of the shipped synthetic database as
// flash-loader children: every one has a record that sizes it, so each can
// be set up under a device with the bit count its name promises
// (CFI_<n>MB: n Mbit, CFI_<n>GB: n Gbit; the 4 Gbit flash needs the 64-bit
// count of its record, in the list form too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "prefstore/prefstore.h"

namespace chain_element_cfi_shipped_test {

namespace {

// The 4 Gbit CFI flash is known to the device index only with its setting.
class ALLOW_CFI_4G {
public:
    ALLOW_CFI_4G() {
        cfg_test_clear();
        cfg_test_set_value("pgm_allow_cfi4g", "on");
    }
    ~ALLOW_CFI_4G() { cfg_test_clear(); }
    ALLOW_CFI_4G(const ALLOW_CFI_4G&) = delete;
    ALLOW_CFI_4G& operator=(const ALLOW_CFI_4G&) = delete;
};

struct SHIPPED_CFI {
    const char* name;
    uint64_t bits;
};

constexpr uint64_t Mbit = uint64_t{1} << 20;

const SHIPPED_CFI k_shipped[] = {
    {"CFI_8MB", 8 * Mbit},     {"CFI_256MB", 256 * Mbit}, {"CFI_512MB", 512 * Mbit},
    {"CFI_1GB", 1024 * Mbit},  {"CFI_2GB", 2048 * Mbit},  {"CFI_4GB", 4096 * Mbit},
    {"CFI_16KB", 256},         {"CFI_32KB", 512},         {"SYNCFI", 512},
};

const ZOD_AVOICE* host() { return ZOD_AVOICE_INDEX::lookup_device("SYNIMG16"); }

}  // namespace

TEST(ShippedCfiChildren, EveryShippedCfiFlashIsAFamilyFortyDevice) {
    // The table below is the whole shipped set: a new CFI flash joins it.
    ALLOW_CFI_4G allow;
    std::vector<std::string> listed;
    for (const ZOD_AVOICE* d : ZOD_AVOICE_INDEX::get_device_list())
        if (static_cast<int32_t>(d->get_family_type()) == 40) listed.push_back(d->get_name());
    std::vector<std::string> table;
    for (const SHIPPED_CFI& c : k_shipped) table.push_back(c.name);
    std::sort(listed.begin(), listed.end());
    std::sort(table.begin(), table.end());
    EXPECT_EQ(listed, table);
}

TEST(ShippedCfiChildren, EachIsASingleChildOfItsSize) {
    ALLOW_CFI_4G allow;
    ASSERT_NE(host(), nullptr);
    for (const SHIPPED_CFI& c : k_shipped) {
        SCOPED_TRACE(c.name);
        MSG_RECORDER messages;
        PGM_CHAIN_ELEMENT element(host());
        std::string name = c.name;
        ASSERT_TRUE(element.setup_cfi_child_device(&name, 0, false));
        EXPECT_TRUE(messages.records().empty()) << messages.records().front().id;
        ASSERT_NE(element.get_bitfield(), nullptr);
        const PGMIO_SEC_BITFIELD* sec = element.get_bitfield()->get_sec_bitfield();
        ASSERT_NE(sec, nullptr);
        EXPECT_EQ(sec->get_qword_bit_size(), c.bits);
        EXPECT_EQ(sec->get_device_name(), c.name);
        EXPECT_TRUE(sec->is_pfl());
        EXPECT_TRUE(element.has_pfl_child());
    }
}

TEST(ShippedCfiChildren, ListedChildrenTakeSixtyFourBitCounts) {
    // The list form (several flashes of a chain description file) sizes its
    // flashes as the single form does; 2^32 bits do not fit 32.
    ALLOW_CFI_4G allow;
    for (const SHIPPED_CFI& c : {SHIPPED_CFI{"CFI_4GB", 4096 * Mbit}, SHIPPED_CFI{"CFI_32KB", 512}}) {
        SCOPED_TRACE(c.name);
        MSG_RECORDER messages;
        PGM_CHAIN_ELEMENT element(host());
        ASSERT_TRUE(element.setup_cfi_child_devices(std::vector<std::string>{c.name}, 0, 1));
        EXPECT_TRUE(messages.records().empty()) << messages.records().front().id;
        const std::vector<PGMIO_SEC_BITFIELD*>* list = element.get_bitfield()->get_sec_bitfield_list();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ(list->front()->get_qword_bit_size(), c.bits);
        ASSERT_NE(element.get_sec_device(0), nullptr);
        EXPECT_EQ(element.get_sec_device(0)->get_name(), c.name);
    }
}

}  // namespace chain_element_cfi_shipped_test
