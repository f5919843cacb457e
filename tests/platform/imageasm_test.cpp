// The image assembler stand-in's reader handles: each one issued is released
// exactly once, and releasing anything else does nothing. The container walk
// behind its three file readers: the texts of name, creator and comment
// packets, empty ones included.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imageasm/imageasm.h"
#include "support/test_support.h"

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

// The processor-system boot loader embedded into an application SOF: the
// new SOF is the application SOF's bytes, replacing an earlier file only
// when complete; each refusal gives an error text and leaves the target and
// its folder as they were; the test hook's text comes back once.
TEST(ImageAsm, EmbeddedBootLoaderWritesTheNewSofWholeOrNothing) {
    test_support::TempDir dir;
    const std::string sof = (dir / "app.sof").string();
    const std::string boot = (dir / "boot.hex").string();
    const std::string target = (dir / "app_hps.sof").string();
    std::string image(300000, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + i / 256);
    test_support::write_text(sof, image);
    test_support::write_text(boot, ":00000001FF\n");
    test_support::write_text(dir / "plain", "x");

    std::string error = "stale";
    BITASM_MGR::embedded_bootloader_into_sof(error, sof, target, boot);
    EXPECT_EQ(error, "");
    EXPECT_EQ(test_support::read_text(target), image);

    struct CASE {
        const char* what;
        std::string sof;
        std::string target;
        std::string boot;
        std::string expected;
    };
    const std::vector<CASE> cases = {
        {"missing SOF", (dir / "none.sof").string(), target, boot,
         "Can't read SOF file " + (dir / "none.sof").string()},
        {"SOF is a folder", dir.path().string(), target, boot, "Can't read SOF file " + dir.path().string()},
        {"missing boot file", sof, target, (dir / "none.hex").string(),
         "Can't read boot file " + (dir / "none.hex").string()},
        {"target under a regular file", sof, (dir / "plain" / "x.sof").string(), boot,
         "Can't write SOF file " + (dir / "plain" / "x.sof").string()},
    };
    test_support::write_text(target, "earlier");
    for (const CASE& c : cases) {
        BITASM_MGR::embedded_bootloader_into_sof(error, c.sof, c.target, c.boot);
        EXPECT_EQ(error, c.expected) << c.what;
        EXPECT_EQ(test_support::read_text(target), "earlier") << c.what;
        // app.sof, boot.hex, plain, app_hps.sof: no temporary file beside them.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  4)
            << c.what;
    }

    BITASM_MGR::test_fail_next_embed("assembler refused");
    BITASM_MGR::embedded_bootloader_into_sof(error, sof, target, boot);
    EXPECT_EQ(error, "assembler refused");
    EXPECT_EQ(test_support::read_text(target), "earlier");
    // An empty text takes a pending one back.
    BITASM_MGR::test_fail_next_embed("never seen");
    BITASM_MGR::test_fail_next_embed("");
    BITASM_MGR::embedded_bootloader_into_sof(error, sof, target, boot);
    EXPECT_EQ(error, "");
    EXPECT_EQ(test_support::read_text(target), image);
}
