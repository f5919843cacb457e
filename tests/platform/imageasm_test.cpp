// The image assembler stand-in's reader handles: each one issued is released
// exactly once, and releasing anything else does nothing. The container walk
// behind its three file readers: the texts of name, creator and comment
// packets, empty ones included. Embedding a boot file into a SOF.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imageasm/imageasm.h"
#include "support/test_support.h"

namespace imageasm_test {

TEST(ImageAsm, IssuedHandlesAreCountedUntilReleased) {
    const size_t before = BITASM_MGR::live_sof_reader_count();
    void* a = BITASM_MGR::test_issue_sof_reader_ptr();
    void* b = BITASM_MGR::test_issue_sof_reader_ptr();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), before + 2);
    BITASM_MGR::delete_sof_reader_ptr(a);
    EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), before + 1);
    BITASM_MGR::delete_sof_reader_ptr(a);  // a second release is ignored
    BITASM_MGR::delete_sof_reader_ptr(nullptr);
    int foreign = 0;
    BITASM_MGR::delete_sof_reader_ptr(&foreign);  // not issued: ignored
    EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), before + 1);
    BITASM_MGR::delete_sof_reader_ptr(b);
    EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), before);
}

namespace {

struct TEXT_PACKET {
    uint16_t tag;
    std::string text;
};

// A POF container: type text, version word, packet count, the packets and a
// TERMINATOR whose stored CRC is 0x1234.
std::vector<uint8_t> container(const std::vector<TEXT_PACKET>& packets) {
    std::vector<uint8_t> out = {'P', 'O', 'F', 0, 0, 0, 1, 0};
    auto le = [&out](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    le(packets.size() + 1, 4);
    for (const TEXT_PACKET& p : packets) {
        le(p.tag, 2);
        le(p.text.size(), 4);
        out.insert(out.end(), p.text.begin(), p.text.end());
    }
    le(8, 2);
    le(2, 4);
    le(0x1234, 2);
    return out;
}

}  // namespace

// Every caller of the walk, over packets of each text kind with length 0
// (which have no buffer: the walk once searched a null pointer for their
// end), without a terminating NUL, and with bytes after a NUL.
TEST(ImageAsm, ContainerTextPacketsOfAnyLengthReachEveryCaller) {
    struct CASE {
        const char* what;
        std::vector<TEXT_PACKET> packets;
        std::string name, creator, comment;
    };
    const std::string nul_inside("AB\0CD", 5);
    const std::vector<CASE> cases = {
        {"empty device name", {{2, ""}}, "", "", ""},
        {"empty creator", {{2, "EX1"}, {1, ""}}, "EX1", "", ""},
        {"empty comment", {{2, "EX1"}, {3, ""}}, "EX1", "", ""},
        {"all three empty", {{1, ""}, {3, ""}, {2, ""}}, "", "", ""},
        {"texts without NUL", {{2, "EX1"}, {1, "maker"}, {3, "note"}}, "EX1", "maker", "note"},
        {"texts end at the first NUL", {{2, nul_inside}, {1, nul_inside}, {3, nul_inside}}, "AB", "AB", "AB"},
    };
    test_support::TempDir dir;
    for (const CASE& c : cases) {
        const std::string file = (dir.path() / "c.pof").string();
        test_support::write_bytes(file, container(c.packets));

        EXPECT_EQ(BITASM_MGR::read_asic_writeback_device(file), c.name) << c.what;

        uint16_t crc = 0;
        std::string creator = "old", comment = "old";
        EXPECT_TRUE(BITASM_MGR::read_legacy_pgm_file(file, crc, creator, comment)) << c.what;
        EXPECT_EQ(crc, 0x1234) << c.what;
        EXPECT_EQ(creator, c.creator) << c.what;
        EXPECT_EQ(comment, c.comment) << c.what;

        BITASM_SOF_DEVICE_INFO info;
        std::vector<BITASM_DATA> data, extra;
        std::vector<BITASM_MSG> messages;
        void* handle = BITASM_MGR::get_sof_reader_ptr(file, "", &info, false, false, false, data, extra, messages,
                                                      nullptr);
        ASSERT_NE(handle, nullptr) << c.what << ": " << info.failure_detail;
        EXPECT_EQ(info.basic_info.device_name, c.name) << c.what;
        BITASM_MGR::delete_sof_reader_ptr(handle);
    }
}

TEST(ImageAsm, EmbeddingABootFileWritesTheNewSofOrSaysWhyNot) {
    test_support::TempDir dir;
    const std::string sof = (dir / "a.sof").string();
    const std::string boot = (dir / "boot.hex").string();
    const std::string out = (dir / "a_hps.sof").string();
    test_support::write_bytes(sof, {1, 2, 0, 3});
    std::string error = "stale";

    BITASM_MGR::embedded_bootloader_into_sof(error, sof, out, boot);  // no boot file
    EXPECT_NE(error.find("boot.hex"), std::string::npos) << error;
    BITASM_MGR::embedded_bootloader_into_sof(error, (dir / "none.sof").string(), out, sof);
    EXPECT_NE(error.find("none.sof"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(out));

    test_support::write_text(boot, "boot");
    BITASM_MGR::test_fail_next_embed("chosen");
    BITASM_MGR::embedded_bootloader_into_sof(error, sof, out, boot);
    EXPECT_EQ(error, "chosen");
    EXPECT_FALSE(std::filesystem::exists(out));

    BITASM_MGR::embedded_bootloader_into_sof(error, sof, out, boot);
    EXPECT_EQ(error, "");
    EXPECT_EQ(test_support::read_bytes(out), (std::vector<uint8_t>{1, 2, 0, 3}));
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 3u);  // no temporary file left beside them

    // Into a folder that does not exist.
    BITASM_MGR::embedded_bootloader_into_sof(error, sof, (dir / "no" / "x.sof").string(), boot);
    EXPECT_NE(error.find("x.sof"), std::string::npos) << error;
}

// The TERMINATOR closes every container: one whose counted packets hold none
// (its CRC packet cut off and the count lowered) or hold it before the last
// is refused by every caller of the walk, with the reason named.
std::vector<uint8_t> packet_bytes(uint16_t tag, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out = {uint8_t(tag), uint8_t(tag >> 8)};
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(payload.size() >> (8 * i)));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> sof_of(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<uint8_t> out = {'S', 'O', 'F', 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(packets.size() >> (8 * i)));
    for (const auto& p : packets) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ImageAsm, ContainerWithoutItsClosingTerminatorIsRefused) {
    const std::vector<uint8_t> name = packet_bytes(2, {'E', 'X', '1', 0});
    const std::vector<uint8_t> terminator = packet_bytes(8, {0x34, 0x12});
    const std::vector<uint8_t> comment = packet_bytes(3, {'n', 0});
    struct CASE {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* detail;  // "" when the file is taken
    };
    const CASE cases[] = {
        {"closed by its TERMINATOR", sof_of({name, terminator}), ""},
        {"no TERMINATOR", sof_of({name}), "missing TERMINATOR"},
        {"a TERMINATOR before the last packet", sof_of({name, terminator, comment}), "early TERMINATOR"},
    };
    test_support::TempDir dir;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = (dir.path() / "c.sof").string();
        test_support::write_bytes(file, c.bytes);
        const bool taken = *c.detail == '\0';
        EXPECT_EQ(BITASM_MGR::read_asic_writeback_device(file), taken ? "EX1" : "");
        uint16_t crc = 0;
        std::string creator, comment_text;
        EXPECT_EQ(BITASM_MGR::read_legacy_pgm_file(file, crc, creator, comment_text), taken);
        BITASM_SOF_DEVICE_INFO info;
        std::vector<BITASM_DATA> data, extra;
        std::vector<BITASM_MSG> messages;
        void* handle =
            BITASM_MGR::get_sof_reader_ptr(file, "", &info, false, false, false, data, extra, messages, nullptr);
        EXPECT_EQ(handle != nullptr, taken);
        EXPECT_EQ(info.failure_detail, c.detail);
        if (!taken) {
            EXPECT_EQ(info.failure_kind, "corrupted");
        }
        BITASM_MGR::delete_sof_reader_ptr(handle);
    }
}

}  // namespace imageasm_test
