// Tests of the adapter records and of the bit array's persistence: their
// transfer sequences row by row, round trips through archives, and the
// ownership rules of the entry and mapping destructors (each object deleted
// once, nothing leaked; the run is checked by LeakSanitizer).
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "noticer/noticer.h"
#include "records/pdb_test_support.h"
#include "persistdb/persistdb.h"
#include "pgm_bit_array.h"
#include "pgmio_adapter_export.h"
#include "support/test_support.h"

namespace adapter_records_test {

namespace {

using pdb_test::id;
using pdb_test::texts;

const auto ENTRY_ROOT = pdb_test::root_of<PGMIO_ADAPTER_ENTRY>("PGMIO_ADAPTER_ENTRY");
const auto BITS_ROOT = pdb_test::root_of<PGM_BIT_ARRAY>("PGM_BIT_ARRAY");

DEV_DEVICE_ENUM die(int n) { return DEV_DEVICE_ENUM(n); }

PGMIO_PIN_BIT_MASK_LIST* masks(std::initializer_list<std::pair<int, uint32_t>> list) {
    auto* v = new PGMIO_PIN_BIT_MASK_LIST;
    for (auto [chn, bits] : list) v->push_back(new PGMIO_PIN_BIT_MASK(uint8_t(chn), bits));
    return v;
}

// A mapping with every list and map filled, a null mask among them.
PGMIO_ADAPTER_MAPPING* full_mapping(int seed) {
    auto* m = new PGMIO_ADAPTER_MAPPING(DEV_PKG_ENUM(100 + seed), {die(3), die(5)}, 20 + seed);
    m->m_n_chgrps = uint8_t(seed);
    m->m_exc_chn_list = {1, -2, 300};
    m->m_channel_pin_pair_list = {PGMIO_CHANNEL_PIN_PAIR("A1", 4), PGMIO_CHANNEL_PIN_PAIR("", -1)};
    m->m_compatible_list = {PGMIO_DIE_PKG_PAIR(die(9), 44)};
    m->m_dev_channel_map[die(5)] = new PGMIO_CHANNEL_PIN_LIST{PGMIO_CHANNEL_PIN_PAIR("B2", 6)};
    m->m_dev_channel_map[die(3)] = new PGMIO_CHANNEL_PIN_LIST{};
    m->m_sdin_map[die(3)] = masks({{1, 0x10}, {2, 0x20}});
    m->m_sdin_map[die(5)] = masks({});
    m->m_rdin_map[die(3)] = masks({{7, 0x80000000u}});
    m->m_rdin_map[die(3)]->push_back(nullptr);
    m->m_sco_map[die(5)] = masks({{0, 1}});
    m->m_rdo_sdo_map[die(3)] = masks({{255, 0xFFFFFFFFu}});
    return m;
}

void expect_same(const PGMIO_CHANNEL_PIN_LIST& a, const PGMIO_CHANNEL_PIN_LIST& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].m_pin, b[i].m_pin);
        EXPECT_EQ(a[i].m_channel, b[i].m_channel);
    }
}

void expect_same(const PGMIO_PIN_BIT_MASK_MAP& a, const PGMIO_PIN_BIT_MASK_MAP& b) {
    ASSERT_EQ(a.size(), b.size());
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        EXPECT_EQ(ia->first, ib->first);
        ASSERT_EQ(ia->second == nullptr, ib->second == nullptr);
        if (!ia->second) continue;
        EXPECT_NE(ia->second, ib->second);
        ASSERT_EQ(ia->second->size(), ib->second->size());
        for (size_t i = 0; i < ia->second->size(); ++i) {
            const PGMIO_PIN_BIT_MASK* x = (*ia->second)[i];
            const PGMIO_PIN_BIT_MASK* y = (*ib->second)[i];
            ASSERT_EQ(x == nullptr, y == nullptr);
            if (!x) continue;
            EXPECT_EQ(x->m_chn, y->m_chn);
            EXPECT_EQ(x->m_bit_mask, y->m_bit_mask);
        }
    }
}

void expect_same(const PGMIO_ADAPTER_MAPPING& a, const PGMIO_ADAPTER_MAPPING& b) {
    EXPECT_EQ(a.m_n_chgrps, b.m_n_chgrps);
    EXPECT_EQ(a.m_package, b.m_package);
    EXPECT_EQ(a.m_die_list, b.m_die_list);
    EXPECT_EQ(a.m_exc_chn_list, b.m_exc_chn_list);
    EXPECT_EQ(a.m_n_pins, b.m_n_pins);
    expect_same(a.m_channel_pin_pair_list, b.m_channel_pin_pair_list);
    ASSERT_EQ(a.m_compatible_list.size(), b.m_compatible_list.size());
    for (size_t i = 0; i < a.m_compatible_list.size(); ++i) {
        EXPECT_EQ(a.m_compatible_list[i].m_die, b.m_compatible_list[i].m_die);
        EXPECT_EQ(a.m_compatible_list[i].m_n_pins, b.m_compatible_list[i].m_n_pins);
    }
    ASSERT_EQ(a.m_dev_channel_map.size(), b.m_dev_channel_map.size());
    for (auto ia = a.m_dev_channel_map.begin(), ib = b.m_dev_channel_map.begin(); ia != a.m_dev_channel_map.end();
         ++ia, ++ib) {
        EXPECT_EQ(ia->first, ib->first);
        ASSERT_TRUE(ia->second && ib->second);
        expect_same(*ia->second, *ib->second);
    }
    expect_same(a.m_sdin_map, b.m_sdin_map);
    expect_same(a.m_rdin_map, b.m_rdin_map);
    expect_same(a.m_sco_map, b.m_sco_map);
    expect_same(a.m_rdo_sdo_map, b.m_rdo_sdo_map);
}

void expect_same_bits(const PGM_BIT_ARRAY& a, const PGM_BIT_ARRAY& b) {
    ASSERT_EQ(a.n_bits(), b.n_bits());
    for (uint32_t i = 0; i < a.n_bits(); ++i) EXPECT_EQ(bool(a[i]), bool(b[i])) << "bit " << i;
}

class AdapterRecordsTest : public ::testing::Test {
protected:
    void SetUp() override { MSG_INTERNAL_ERROR::set_throw_for_tests(true); }
    void TearDown() override { MSG_INTERNAL_ERROR::set_throw_for_tests(false); }
};

// ---- transfer sequences ---------------------------------------------------------------

TEST_F(AdapterRecordsTest, EmptyMappingTransfersItsNumbersAndNineEmptyCollections) {
    PGMIO_ADAPTER_MAPPING m;
    PDB_RECORDING_SEGMENT rec;
    m << rec;
    std::vector<std::string> expected = {
        " 0 [-1] begin object " + id(0xC8ED4F1D),
        "m_n_chgrps 631 [-1] 8-bit 0",
        "m_package 632 [-1] count 0",
        "m_die_list 633 [-1] count 0",
        "m_die_list 633 [-1] begin collection 0",
        "Val 633 [-1] end collection 0",
        "m_exc_chn_list 634 [-1] count 0",
        "m_exc_chn_list 634 [-1] begin collection 0",
        "Val 634 [0] byte block 0",
        "Val 634 [-1] end collection 0",
        "m_n_pins 635 [-1] 32-bit 0",
        "m_channel_pin_pair_list 636 [-1] count 0",
        "m_channel_pin_pair_list 636 [-1] begin collection 0",
        "Val 636 [-1] end collection 0",
        "m_compatible_list 637 [-1] count 0",
        "m_compatible_list 637 [-1] begin collection 0",
        "Val 637 [-1] end collection 0",
    };
    const std::pair<const char*, int> maps[] = {
        {"m_dev_channel_map", 638}, {"m_sdin_map", 639}, {"m_rdin_map", 640}, {"m_sco_map", 641}, {"m_rdo_sdo_map", 642}};
    for (auto [name, number] : maps) {
        const std::string head = std::string(name) + " " + std::to_string(number) + " [-1] ";
        expected.push_back(head + "count 0");
        expected.push_back(head + "begin collection 0");
        expected.push_back(head + "end collection 0");
    }
    expected.push_back("m_rdo_sdo_map 642 [-1] end object 0");
    EXPECT_EQ(texts(rec.rows()), expected);
}

TEST_F(AdapterRecordsTest, MappingTransfersListsInPlaceAndMapsThroughContainerPointers) {
    PGMIO_ADAPTER_MAPPING m(DEV_PKG_ENUM(7), {die(3), die(5)}, 20);
    m.m_n_chgrps = 2;
    m.m_exc_chn_list = {1};
    m.m_channel_pin_pair_list = {PGMIO_CHANNEL_PIN_PAIR("A1", 4)};
    m.m_compatible_list = {PGMIO_DIE_PKG_PAIR(die(9), 44)};
    m.m_dev_channel_map[die(5)] = new PGMIO_CHANNEL_PIN_LIST{PGMIO_CHANNEL_PIN_PAIR("B2", 6)};
    m.m_sdin_map[die(3)] = masks({{1, 0x10}});
    PDB_RECORDING_SEGMENT rec;
    m << rec;
    std::vector<std::string> expected = {
        " 0 [-1] begin object " + id(0xC8ED4F1D),
        "m_n_chgrps 631 [-1] 8-bit 2",
        "m_package 632 [-1] count 7",
        // Enumerations one by one under "val" 80.
        "m_die_list 633 [-1] count 2",
        "m_die_list 633 [-1] begin collection 0",
        "val 80 [0] count 3",
        "val 80 [1] count 5",
        "val 80 [-1] end collection 0",
        // Integers as one block.
        "m_exc_chn_list 634 [-1] count 1",
        "m_exc_chn_list 634 [-1] begin collection 0",
        "Val 634 [0] byte block 4",
        "Val 634 [-1] end collection 0",
        "m_n_pins 635 [-1] 32-bit 20",
        // Records in place.
        "m_channel_pin_pair_list 636 [-1] count 1",
        "m_channel_pin_pair_list 636 [-1] begin collection 0",
        "val 80 [0] begin object " + id(0x5BF4859D),
        "m_pin 605 [0] count 2",
        "m_pin 605 [0] string characters 2",
        "m_channel 606 [0] 32-bit 4",
        "m_channel 606 [0] end object 0",
        "m_channel 606 [-1] end collection 0",
        "m_compatible_list 637 [-1] count 1",
        "m_compatible_list 637 [-1] begin collection 0",
        "val 80 [0] begin object " + id(0x5B6AA9C3),
        "m_die 618 [0] count 9",
        "m_n_pins 619 [0] 32-bit 44",
        "m_n_pins 619 [0] end object 0",
        "m_n_pins 619 [-1] end collection 0",
        // Maps: key by count (enumeration), value through a container
        // pointer whose vector follows.
        "m_dev_channel_map 638 [-1] count 1",
        "m_dev_channel_map 638 [-1] begin collection 0",
        "const_cast<Key&>((*itr).first) 539 [-1] count 5",
        "(*itr).second 541 [-1] container pointer 1",
        "(*itr).second 541 [-1] count 1",
        "(*itr).second 541 [-1] begin collection 0",
        "val 80 [0] begin object " + id(0x5BF4859D),
        "m_pin 605 [0] count 2",
        "m_pin 605 [0] string characters 2",
        "m_channel 606 [0] 32-bit 6",
        "m_channel 606 [0] end object 0",
        "m_channel 606 [-1] end collection 0",
        "m_channel 606 [-1] end collection 0",
        // Pin masks through object pointers.
        "m_sdin_map 639 [-1] count 1",
        "m_sdin_map 639 [-1] begin collection 0",
        "const_cast<Key&>((*itr).first) 539 [-1] count 3",
        "(*itr).second 541 [-1] container pointer 1",
        "(*itr).second 541 [-1] count 1",
        "(*itr).second 541 [-1] begin collection 0",
        "val 80 [0] object pointer " + id(0xC5207968),
        "val 80 [0] begin object " + id(0xC5207968),
        "m_chn 592 [0] 8-bit 1",
        "m_bit_mask 593 [0] 32-bit 16",
        "m_bit_mask 593 [0] end object 0",
        "m_bit_mask 593 [-1] end collection 0",
        "m_bit_mask 593 [-1] end collection 0",
    };
    for (const char* name : {"m_rdin_map 640", "m_sco_map 641", "m_rdo_sdo_map 642"}) {
        expected.push_back(std::string(name) + " [-1] count 0");
        expected.push_back(std::string(name) + " [-1] begin collection 0");
        expected.push_back(std::string(name) + " [-1] end collection 0");
    }
    expected.push_back("m_rdo_sdo_map 642 [-1] end object 0");
    EXPECT_EQ(texts(rec.rows()), expected);
}

TEST_F(AdapterRecordsTest, EntryTransfersItsAdaptersInAscendingIdOrder) {
    PGMIO_ADAPTER_ENTRY empty;
    PDB_RECORDING_SEGMENT rec;
    rec.record_root(ENTRY_ROOT, &empty);
    EXPECT_EQ(rec.root_type_name(), "PGMIO_ADAPTER_ENTRY");
    EXPECT_EQ(texts(rec.rows()), (std::vector<std::string>{
                                     "ptr 248 [-1] object pointer " + id(0x5E232712),
                                     "ptr 248 [-1] begin object " + id(0x5E232712),
                                     "m_adapter_map 654 [-1] count 0",
                                     "m_adapter_map 654 [-1] begin collection 0",
                                     "m_adapter_map 654 [-1] end collection 0",
                                     "m_adapter_map 654 [-1] end object 0",
                                 }));

    PGMIO_ADAPTER_ENTRY entry;
    entry.m_adapter_map[40] = new PGMIO_ADAPTER_MAPPING;
    entry.m_adapter_map[-3] = nullptr;
    entry.m_adapter_map[36] = new PGMIO_ADAPTER_MAPPING;
    PDB_RECORDING_SEGMENT rec2;
    entry << rec2;
    std::vector<std::string> keys;
    for (const PDB_RECORD_ROW& row : rec2.rows())
        if (row.number == 539 || (row.number == 541 && row.kind == PDB_KIND::OBJECT_PTR)) keys.push_back(pdb_row_text(row));
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "const_cast<Key&>((*itr).first) 539 [-1] 32-bit 4294967293",
                        "(*itr).second 541 [-1] object pointer 0",
                        "const_cast<Key&>((*itr).first) 539 [0] 32-bit 36",
                        "(*itr).second 541 [0] object pointer " + id(0xC8ED4F1D),
                        "const_cast<Key&>((*itr).first) 539 [0] 32-bit 40",
                        "(*itr).second 541 [0] object pointer " + id(0xC8ED4F1D),
                    }));
    EXPECT_EQ(pdb_row_text(rec2.rows().back()), "m_rdo_sdo_map 642 [-1] end object 0");
}

TEST_F(AdapterRecordsTest, BitArrayTransfersItsByteCountTwice) {
    PGM_BIT_ARRAY empty;
    PDB_RECORDING_SEGMENT rec;
    empty << rec;
    EXPECT_EQ(texts(rec.rows()), (std::vector<std::string>{
                                     " 0 [-1] begin object " + id(0x88B9FAC0),
                                     "m_n_bits 14 [-1] 32-bit 0",
                                     "m_n_bytes_allocated 15 [-1] 32-bit 0",
                                     "m_data 16 [-1] count 0",
                                     "m_data 16 [-1] counted array 0",
                                     "m_data 16 [-1] end object 0",
                                 }));

    // A borrowed array is written as if it owned its ceil(n/8) bytes.
    unsigned char bytes[2] = {0xA5, 0x0F};
    PGM_BIT_ARRAY borrowed(12, bytes);
    PDB_RECORDING_SEGMENT rec2;
    borrowed << rec2;
    EXPECT_EQ(texts(rec2.rows()), (std::vector<std::string>{
                                      " 0 [-1] begin object " + id(0x88B9FAC0),
                                      "m_n_bits 14 [-1] 32-bit 12",
                                      "m_n_bytes_allocated 15 [-1] 32-bit 2",
                                      "m_data 16 [-1] count 2",
                                      "m_data 16 [-1] counted array 2",
                                      "m_data 16 [-1] end object 0",
                                  }));
    EXPECT_EQ(borrowed.n_bytes_allocated(), 0u);
}

// ---- round trips ----------------------------------------------------------------------

TEST_F(AdapterRecordsTest, BitArraysRoundTripOwnedBorrowedAndEmpty) {
    unsigned char view[2] = {0xA5, 0x0F};
    PGM_BIT_ARRAY borrowed(12, view);
    PGM_BIT_ARRAY nine(9, 1);
    nine[3] = false;
    PGM_BIT_ARRAY roomy(20, 0);  // 3 bytes allocated, 9 bits used
    roomy.resize(9);
    roomy[8] = true;
    PGM_BIT_ARRAY empty;
    struct CASE {
        const char* what;
        PGM_BIT_ARRAY* bits;
        uint32_t bytes_after;
    } cases[] = {{"borrowed", &borrowed, 2}, {"nine", &nine, 2}, {"roomy", &roomy, 3}, {"empty", &empty, 0}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<PGM_BIT_ARRAY> back(
            pdb_test::read_bytes<PGM_BIT_ARRAY>(pdb_test::write_bytes("", BITS_ROOT, c.bits), "", BITS_ROOT));
        ASSERT_NE(back, nullptr);
        expect_same_bits(*back, *c.bits);
        EXPECT_EQ(back->n_bytes_allocated(), c.bytes_after);
        if (c.bytes_after == 0) {
            EXPECT_EQ(back->data(), nullptr);
        }
    }
    EXPECT_EQ(view[0], 0xA5);  // the borrowed bytes are untouched
}

TEST_F(AdapterRecordsTest, EntryRoundTripsAndItsDestructorReleasesEveryMapping) {
    // Mappings under ids 36 and 40, a null mapping, and full content; read
    // back and destroyed, nothing may leak or be freed twice.
    test_support::TempDir dir;
    const std::string path = (dir / "adapter_db").string();
    PGMIO_ADAPTER_ENTRY entry;
    entry.m_adapter_map[36] = full_mapping(1);
    entry.m_adapter_map[40] = full_mapping(2);
    entry.m_adapter_map[97] = nullptr;
    {
        PDB_ARCHIVE archive;
        archive.open(path);
        pdb_write_ptr(archive, "", PDB_DDB_SEG_BASE::extension, ENTRY_ROOT, &entry, 0, 7, 0);
    }
    PDB_ARCHIVE archive;
    archive.open(path);
    PGMIO_ADAPTER_ENTRY* back = nullptr;
    pdb_read_ptr(archive, "", PDB_DDB_SEG_BASE::extension, ENTRY_ROOT, &back, nullptr, __FILE__, __LINE__, "PGMIO");
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->m_adapter_map.size(), 3u);
    for (int adapter : {36, 40}) {
        SCOPED_TRACE(adapter);
        ASSERT_NE(back->m_adapter_map[adapter], nullptr);
        expect_same(*back->m_adapter_map[adapter], *entry.m_adapter_map[adapter]);
    }
    EXPECT_EQ(back->m_adapter_map[97], nullptr);
    delete back;
}

TEST_F(AdapterRecordsTest, SharedObjectsAreWrittenTwiceAndDeletedOnce) {
    // One mapping under two ids, one mask vector under two keys and two maps,
    // one mask in two vectors: the destructors free each object once, and
    // the archive holds independent copies.
    PGMIO_PIN_BIT_MASK* mask = new PGMIO_PIN_BIT_MASK(3, 0x8);
    PGMIO_PIN_BIT_MASK_LIST* shared = new PGMIO_PIN_BIT_MASK_LIST{mask};
    PGMIO_CHANNEL_PIN_LIST* pins = new PGMIO_CHANNEL_PIN_LIST{PGMIO_CHANNEL_PIN_PAIR("C3", 1)};
    auto* mapping = new PGMIO_ADAPTER_MAPPING;
    mapping->m_sdin_map[die(1)] = shared;
    mapping->m_sdin_map[die(2)] = shared;
    mapping->m_sco_map[die(1)] = shared;
    mapping->m_rdin_map[die(1)] = new PGMIO_PIN_BIT_MASK_LIST{mask, mask};
    mapping->m_dev_channel_map[die(1)] = pins;
    mapping->m_dev_channel_map[die(2)] = pins;
    auto entry = std::make_unique<PGMIO_ADAPTER_ENTRY>();
    entry->m_adapter_map[36] = mapping;
    entry->m_adapter_map[37] = mapping;

    std::unique_ptr<PGMIO_ADAPTER_ENTRY> back(pdb_test::read_bytes<PGMIO_ADAPTER_ENTRY>(
        pdb_test::write_bytes("", ENTRY_ROOT, entry.get()), "", ENTRY_ROOT));
    ASSERT_NE(back, nullptr);
    PGMIO_ADAPTER_MAPPING* a = back->m_adapter_map.at(36);
    PGMIO_ADAPTER_MAPPING* b = back->m_adapter_map.at(37);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    expect_same(*a, *mapping);
    EXPECT_NE(a->m_sdin_map.at(die(1)), a->m_sdin_map.at(die(2)));
    EXPECT_NE((*a->m_rdin_map.at(die(1)))[0], (*a->m_rdin_map.at(die(1)))[1]);
}

TEST_F(AdapterRecordsTest, ConstructorsStoreTheirArguments) {
    const PGMIO_ADAPTER_MAPPING m(DEV_PKG_ENUM(12), {die(1), die(2)}, 20);
    EXPECT_EQ(m.m_n_chgrps, 0);
    EXPECT_EQ(m.m_package, DEV_PKG_ENUM(12));
    EXPECT_EQ(m.m_die_list, (std::vector<DEV_DEVICE_ENUM>{die(1), die(2)}));
    EXPECT_EQ(m.m_n_pins, 20);
    EXPECT_TRUE(m.m_channel_pin_pair_list.empty());
    EXPECT_TRUE(m.m_sdin_map.empty());
    const PGMIO_CHANNEL_PIN_PAIR pair("D4", 9);
    EXPECT_EQ(pair.m_pin, "D4");
    EXPECT_EQ(pair.m_channel, 9);
    const PGMIO_DIE_PKG_PAIR dp(die(4), 144);
    EXPECT_EQ(dp.m_die, die(4));
    EXPECT_EQ(dp.m_n_pins, 144);
    const PGMIO_PIN_BIT_MASK pm(200, 0xDEADBEEF);
    EXPECT_EQ(pm.m_chn, 200);
    EXPECT_EQ(pm.m_bit_mask, 0xDEADBEEFu);
    EXPECT_TRUE(PGMIO_CHANNEL_PIN_PAIR().m_pin.empty());
    static_assert(std::is_copy_constructible_v<PGMIO_ADAPTER_MAPPING>);  // deep copies
    static_assert(std::is_copy_assignable_v<PGMIO_ADAPTER_ENTRY>);  // deep copies
}

}  // namespace

}  // namespace adapter_records_test
