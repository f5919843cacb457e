// algolib stand-in: the file-system image of one file (magic, length LE,
// the bytes, the rest of the buffer untouched), its refusals, and the call
// record with a planned failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "support/test_support.h"

namespace algolib_test {

namespace {

using FS = PGMALGO_DO_SDM_FILE_SYSTEM;

class AlgolibFileSystem : public ::testing::Test {
protected:
    void SetUp() override { FS::test_reset(); }
    void TearDown() override { FS::test_reset(); }
    test_support::TempDir dir;
};

TEST_F(AlgolibFileSystem, HeaderThenTheFileThenTheCallersFill) {
    const std::vector<uint8_t> bytes = {0x10, 0x20, 0x30, 0x40, 0x50};
    test_support::write_bytes(dir / "fs.bin", bytes);
    std::vector<uint8_t> buffer(16, 0xFF);
    ASSERT_TRUE(FS::create_virtual_image(buffer.data(), buffer.size(), (dir / "fs.bin").string()));
    const std::vector<uint8_t> expected = {'V', 'F', 'S', '1', 5, 0, 0, 0, 0x10, 0x20, 0x30,
                                           0x40, 0x50, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(buffer, expected);

    // An exact fit and an empty file.
    std::vector<uint8_t> exact(13, 0xFF);
    EXPECT_TRUE(FS::create_virtual_image(exact.data(), exact.size(), (dir / "fs.bin").string()));
    EXPECT_EQ(exact, std::vector<uint8_t>(expected.begin(), expected.begin() + 13));
    test_support::write_bytes(dir / "empty.bin", {});
    std::vector<uint8_t> small(8, 0xFF);
    EXPECT_TRUE(FS::create_virtual_image(small.data(), small.size(), (dir / "empty.bin").string()));
    EXPECT_EQ(small, (std::vector<uint8_t>{'V', 'F', 'S', '1', 0, 0, 0, 0}));
}

// Every refusal leaves the buffer as the caller filled it.
TEST_F(AlgolibFileSystem, RefusalsLeaveTheBufferUntouched) {
    test_support::write_bytes(dir / "fs.bin", std::vector<uint8_t>(9, 0x11));
    struct CASE {
        const char* name;
        std::string path;
        size_t size;
        bool fail_planned;
    };
    const std::vector<CASE> cases = {
        {"one byte too many", (dir / "fs.bin").string(), 16, false},
        {"smaller than the header", (dir / "fs.bin").string(), 7, false},
        {"missing file", (dir / "missing.bin").string(), 64, false},
        {"a folder", dir.path().string(), 64, false},
        {"planned failure", (dir / "fs.bin").string(), 64, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fail_planned) FS::test_fail_call(0);
        std::vector<uint8_t> buffer(c.size, 0xFF);
        EXPECT_FALSE(FS::create_virtual_image(buffer.data(), buffer.size(), c.path));
        EXPECT_EQ(buffer, std::vector<uint8_t>(c.size, 0xFF));
    }
    EXPECT_FALSE(FS::create_virtual_image(nullptr, 64, (dir / "fs.bin").string()));
}

// The record keeps every call in order; a planned failure hits only the
// call it names.
TEST_F(AlgolibFileSystem, CallsAreRecordedAndAChosenCallFails) {
    test_support::write_bytes(dir / "fs.bin", {1, 2, 3});
    const std::string path = (dir / "fs.bin").string();
    FS::test_fail_call(1);
    std::vector<uint8_t> buffer(32, 0xFF);
    EXPECT_TRUE(FS::create_virtual_image(buffer.data(), 32, path));
    EXPECT_FALSE(FS::create_virtual_image(buffer.data(), 32, path));
    EXPECT_TRUE(FS::create_virtual_image(buffer.data(), 16, path));
    const auto& calls = FS::test_calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].size, 32u);
    EXPECT_EQ(calls[0].path, path);
    EXPECT_TRUE(calls[0].result);
    EXPECT_FALSE(calls[1].result);
    EXPECT_EQ(calls[2].size, 16u);
    EXPECT_TRUE(calls[2].result);
}

}  // namespace

namespace {

using PACKET = PGMALGO_TRACE_LOG_PACKET;
using BYTES = std::vector<unsigned char>;

BYTES found(const PGMALGO_TRACE_LOG_MGR& mgr, uint16_t type) {
    uint32_t size = 99;
    const unsigned char* p = mgr.get_packet(type, size, false);
    if (p == nullptr) return size == 0 ? BYTES{0xEE} : BYTES{0xDD};  // null must give size 0
    return BYTES(p, p + size);
}

TEST(AlgolibTraceLog, PacketsAreFoundByTypeInACopyOfTheList) {
    std::vector<PACKET> list = {PACKET::make(10, {0x00, 0xFF}), PACKET::make(11, {0x01, 0x02, 0xAB}),
                                PACKET::make(10, {0x77})};
    EXPECT_EQ(list[1].bytes(), (BYTES{11, 0, 7, 0, 0x01, 0x02, 0xAB}));
    PGMALGO_TRACE_LOG_MGR mgr;
    mgr.set_packet_list(&list);
    list.clear();  // the manager keeps its own copy
    EXPECT_EQ(found(mgr, 11), (BYTES{11, 0, 7, 0, 0x01, 0x02, 0xAB}));
    EXPECT_EQ(found(mgr, 10), (BYTES{10, 0, 6, 0, 0x00, 0xFF}));  // the first of its type
    EXPECT_EQ(found(mgr, 12), BYTES{0xEE});
    mgr.set_packet_list(nullptr);
    EXPECT_EQ(found(mgr, 10), BYTES{0xEE});
}

TEST(AlgolibTraceLog, PacketsWithADamagedSizeAreNeverHandedOut) {
    struct CASE {
        const char* name;
        BYTES bytes;
    };
    const CASE cases[] = {
        {"size below the header", {11, 0, 3, 0, 0xAA}},
        {"size 0", {11, 0, 0, 0}},
        {"size past the bytes", {11, 0, 9, 0, 0xAA, 0xBB}},
        {"shorter than a header", {11, 0, 4}},
    };
    for (const CASE& c : cases) {
        const std::vector<PACKET> list = {PACKET(c.bytes), PACKET::make(11, {0x42})};
        PGMALGO_TRACE_LOG_MGR mgr;
        mgr.set_packet_list(&list);
        // Passed over: the sound packet after it is the answer.
        EXPECT_EQ(found(mgr, 11), (BYTES{11, 0, 5, 0, 0x42})) << c.name;
        const std::vector<PACKET> alone = {PACKET(c.bytes)};
        mgr.set_packet_list(&alone);
        EXPECT_EQ(found(mgr, 11), BYTES{0xEE}) << c.name;
    }
    // A size field of exactly 4 is an empty payload, and bytes beyond the
    // size field are not part of the packet.
    const std::vector<PACKET> list = {PACKET({10, 0, 4, 0, 0x55})};
    PGMALGO_TRACE_LOG_MGR mgr;
    mgr.set_packet_list(&list);
    EXPECT_EQ(found(mgr, 10), (BYTES{10, 0, 4, 0}));
}

}  // namespace

}  // namespace algolib_test
