// The conversion engine's device-information, raw and text file writers and
// its whole-file reader (pgmio_f2p_outputs.cpp): file contents and messages,
// packets with damaged sizes, files that cannot be started or written (no
// file left, no stop), and files that are missing, vanish or shrink before
// they are read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_outputs.h"
#include "support/message_ids.h"
#include "support/test_support.h"

namespace f2p_outputs_test {

namespace {

namespace fs = std::filesystem;
using BYTES = std::vector<uint8_t>;
using PACKET = PGMALGO_TRACE_LOG_PACKET;

// Shared ground for the tests below. gtest builds a new fixture object for each test, so the
// recorder starts empty and the temporary folder is a fresh one. The throw setting and the
// file-status hook are set through calls that take no fixture object, so they outlive it and have
// to be put back by hand.
class F2pOutputsTest : public ::testing::Test {
protected:
    void SetUp() override { MSG_INTERNAL_ERROR::set_throw_for_tests(true); }
    // Runs even when a fatal ASSERT has left the test body early, so neither a hook nor the throw
    // setting reaches the next test.
    void TearDown() override {
        pgmio_f2p_test_after_bv_file_status(nullptr);
        MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    }
    // One string per recorded message: severity letter, id, then text, as in "I 20397 Created text
    // file ...". Comparing the whole list also proves that no further message was given.
    std::vector<std::string> seen() const { return test_support::message_lines(m_messages); }
    std::string path(const std::string& name) const { return (m_dir.path() / name).string(); }

    MSG_RECORDER m_messages;
    test_support::TempDir m_dir;
};

// Runs `f` while no file may grow past `limit` bytes, so writes fail with
// EFBIG (the signal ignored) as on a full disk.
void with_file_size_limit(rlim_t limit, const std::function<void()>& f) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ ends the process by default. With the signal ignored, the write past the limit
    // returns an error that the writer can handle.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Lowers the soft limit and keeps the hard one, because an unprivileged process may raise its
    // soft limit again but not its hard limit.
    small.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    f();
    // The limit goes back before the signal handler, so no write can meet the small limit while
    // the default action is in force.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
}

// The three writers, each writing 64 bytes or more, and the kind of file
// their messages name.
struct WRITER {
    // Goes word for word into the expected "Failed to create <kind> file" text. The tests also
    // compare it with "device information" to find the writer that has a result of its own.
    const char* kind;
    std::function<bool(const std::string&)> write;  // the result, true for the void writers
};
std::vector<WRITER> writers() {
    // Static because the writer lambda uses the list without capturing it and runs after this
    // function has returned. Each 40-byte payload prints as 80 hex digits, far above the 16-byte
    // limit used below.
    static const std::vector<PACKET> packets = {PACKET::make(11, BYTES(40, 0x5A)), PACKET::make(10, BYTES(40, 1))};
    return {
        {"device information",
         [](const std::string& name) { return PGMIO_F2P::create_device_information_file(name, &packets); }},
        {"BIN",
         [](const std::string& name) {
             const BYTES data(100, 0xC3);
             PGMIO_F2P::create_output_file(name, data.data(), static_cast<uint32_t>(data.size()));
             return true;
         }},
        {"text",
         [](const std::string& name) {
             PGMIO_F2P::create_output_text_file(name, {std::string(50, 'a'), std::string(50, 'b')});
             return true;
         }},
    };
}

// A payload is printed from its last byte to its first: 01 02 AB becomes AB0201. Type 11 gives the
// UID line and type 10 the identity line, and the UID line comes first whatever the order of the
// list.
TEST_F(F2pOutputsTest, DeviceInformationLinesFromTheTraceLogPackets) {
    struct CASE {
        const char* name;
        std::vector<PACKET> packets;
        std::string text;
    };
    const CASE cases[] = {
        {"both, identity first in the list",
         {PACKET::make(10, {0x00, 0xFF}), PACKET::make(11, {0x01, 0x02, 0xAB})},
         "Device UID = AB0201\nDevice Identity = FF00\n"},
        {"identity only", {PACKET::make(10, {0x00, 0xFF})}, "Device Identity = FF00\n"},
        {"neither type", {PACKET::make(12, {0x01}), PACKET::make(9, {0x02})}, ""},
        // Size fields below the header or past the bytes: never read.
        {"damaged sizes", {PACKET({11, 0, 2, 0, 0xAB, 0xCD}), PACKET({10, 0, 40, 0, 0x01})}, ""},
        {"a damaged packet before a sound one",
         {PACKET({11, 0, 1, 0, 0xAB}), PACKET::make(11, {0x34, 0x12})},
         "Device UID = 1234\n"},
        {"empty payload", {PACKET::make(11, {})}, "Device UID = \n"},
    };
    // All cases write to the same path, so a shorter text after a longer one also shows that
    // nothing of the earlier file remains. A list with no usable packet still succeeds, with an
    // empty file.
    for (const CASE& c : cases) {
        m_messages.clear();
        const std::string file = path("info.txt");
        EXPECT_TRUE(PGMIO_F2P::create_device_information_file(file, &c.packets)) << c.name;
        EXPECT_EQ(test_support::read_text(file), c.text) << c.name;
        EXPECT_EQ(seen(), (std::vector<std::string>{"I 20397 Created device information file " + file})) << c.name;
    }
}

// An empty list is an ordinary failure with a message and a false result; a null list breaks a
// precondition and stops with an internal error.
TEST_F(F2pOutputsTest, DeviceInformationRefusesAnEmptyOrMissingList) {
    const std::string file = path("info.txt");
    const std::vector<PACKET> none;
    EXPECT_FALSE(PGMIO_F2P::create_device_information_file(file, &none));
    EXPECT_EQ(seen(), (std::vector<std::string>{"E 20398 Failed to create device information file " + file +
                                                ". No device information examined."}));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(test_support::internal_error([&] { PGMIO_F2P::create_device_information_file(file, nullptr); }),
              "packet_list");
}

TEST_F(F2pOutputsTest, RawFileNamesItsExtensionInUpperCase) {
    const fs::path old = fs::current_path();
    // Lets the cases pass bare file names, so the expected messages hold no folder. The checks in
    // the loop are non-fatal, so the line that restores the folder is reached before the fixture's
    // folder goes away.
    fs::current_path(m_dir.path());
    const BYTES data = {0x00, 0x01, 0xFE, 0xFF};
    struct CASE {
        const char* name;
        const char* message;
    };
    // The extension is what follows the last dot, so "y.tar.gz" gives GZ. Without a dot it is
    // empty, which leaves two spaces in "Created  file noext".
    for (const CASE& c : {CASE{"X.Rbf", "Created RBF file X.Rbf"}, CASE{"y.tar.gz", "Created GZ file y.tar.gz"},
                          CASE{"noext", "Created  file noext"}}) {
        m_messages.clear();
        PGMIO_F2P::create_output_file(c.name, data.data(), static_cast<uint32_t>(data.size()));
        EXPECT_EQ(test_support::read_bytes(c.name), data) << c.name;
        EXPECT_EQ(seen(), (std::vector<std::string>{std::string("I 20397 ") + c.message})) << c.name;
    }
    fs::current_path(old);
    EXPECT_EQ(test_support::internal_error([] { PGMIO_F2P::create_output_file("z.bin", nullptr, 4); }), "data");
    EXPECT_EQ(test_support::internal_error([&] { PGMIO_F2P::create_output_file("z.bin", data.data(), 0); }),
              "data_size > 0");
}

TEST_F(F2pOutputsTest, TextFileHoldsEachLineWithALineFeed) {
    struct CASE {
        std::vector<std::string> lines;
        std::string text;
    };
    // A line feed ends each line rather than separating them: "", "x y", "" gives three line
    // feeds, and an empty list gives an empty file.
    for (const CASE& c : {CASE{{"a", "b"}, "a\nb\n"}, CASE{{}, ""}, CASE{{"", "x y", ""}, "\nx y\n\n"}}) {
        m_messages.clear();
        const std::string file = path("lines.txt");
        PGMIO_F2P::create_output_text_file(file, c.lines);
        EXPECT_EQ(test_support::read_text(file), c.text);
        EXPECT_EQ(seen(), (std::vector<std::string>{"I 20397 Created text file " + file}));
    }
}

// A file that cannot be started (its folder is a regular file) is an
// ordinary failure: 20398, no file, and the run goes on.
TEST_F(F2pOutputsTest, AFileThatCannotBeOpenedIsReportedNotFatal) {
    // A regular file used as a folder makes the open fail for any user, root included, which
    // removed write permission would not.
    test_support::write_text(m_dir / "plain", "x");
    for (const WRITER& w : writers()) {
        m_messages.clear();
        const std::string file = path("plain/out.bin");
        // Starts as true so that the false expected below must come from the writer itself.
        bool result = true;
        EXPECT_EQ(test_support::internal_error([&] { result = w.write(file); }), "<none>") << w.kind;
        if (std::string(w.kind) == "device information") {
            EXPECT_FALSE(result);
        }
        EXPECT_EQ(seen(), (std::vector<std::string>{std::string("E 20398 Failed to create ") + w.kind + " file " +
                                                    file + ". Fail to open the file to write."}))
            << w.kind;
    }
}

// A write that fails part-way (a full disk) is reported, leaves no partial
// file and keeps an earlier file as it was.
TEST_F(F2pOutputsTest, AFailedWriteIsReportedAndLeavesTheEarlierFile) {
    for (const WRITER& w : writers()) {
        m_messages.clear();
        const std::string file = path("out.bin");
        test_support::write_text(file, "old");
        bool result = true;
        // The earlier file is written before the limit applies. Every writer's output is longer
        // than 16 bytes, so each one fails after it has started.
        with_file_size_limit(16, [&] { result = w.write(file); });
        if (std::string(w.kind) == "device information") {
            EXPECT_FALSE(result);
        }
        EXPECT_EQ(test_support::read_text(file), "old") << w.kind;
        EXPECT_EQ(seen(), (std::vector<std::string>{std::string("E 20398 Failed to create ") + w.kind + " file " +
                                                    file + ". Fail to write the file."}))
            << w.kind;
        // The one regular file expected is out.bin itself; a leftover beside it would make the
        // count 2.
        size_t n_files = 0;
        for (const auto& entry : fs::directory_iterator(m_dir.path())) n_files += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(n_files, 1u) << w.kind << ": a temporary file was left";
    }
}

TEST_F(F2pOutputsTest, WholeFileBecomesAGeneralBitVector) {
    struct CASE {
        const char* name;
        BYTES bytes;
    };
    for (const CASE& c : {CASE{"empty", {}}, CASE{"three bytes", {0x12, 0x00, 0xFE}}}) {
        const std::string file = path("in.bin");
        test_support::write_bytes(file, c.bytes);
        std::unique_ptr<PGMIO_BIT_VECTOR> v(PGMIO_F2P::create_bv_from_file(file));
        ASSERT_NE(v, nullptr) << c.name;
        // Three bytes give 24 bits. An empty file gives a vector of 0 bits, not null, which keeps
        // it apart from the failures tested below.
        EXPECT_EQ(v->get_bit_size(), 8 * c.bytes.size()) << c.name;
        EXPECT_EQ(v->get_type(), PGMIO_GENERAL_BV_FRAME) << c.name;
        EXPECT_EQ(v->get_padding(), 0u) << c.name;
        EXPECT_FALSE(v->is_encrypted_compressed() || v->is_encrypted_only() || v->is_compressed_only() ||
                     v->is_dev_cfg_encrypted_compressed() || v->is_dev_cfg_encrypted_only() ||
                     v->is_dev_cfg_compressed_only() || v->is_advanced_family())
            << c.name;
        if (!c.bytes.empty()) {
            EXPECT_EQ(BYTES(v->get_base_address(), v->get_base_address() + c.bytes.size()), c.bytes) << c.name;
        }
    }
    EXPECT_TRUE(m_messages.records().empty());
}

// The encryption tool's output that is missing, vanishes, shrinks or grows
// between its status and its reading, or is too large for a 32-bit bit count: null,
// no message and no internal error (the caller names the file).
TEST_F(F2pOutputsTest, FilesThatCannotBeReadWholeGiveNull) {
    const std::string file = path("in.bin");
    struct CASE {
        const char* name;
        std::function<void()> prepare;
        // Runs after the reader has taken the file's status and before it reads, so the size it
        // saw no longer holds. In "grown" the 10 bytes first seen could still be read, yet the
        // result must be null.
        std::function<void()> after_status;
    };
    const CASE cases[] = {
        {"missing", [&] { fs::remove(file); }, nullptr},
        {"vanished", [&] { test_support::write_bytes(file, BYTES(10, 1)); }, [&] { fs::remove(file); }},
        {"short", [&] { test_support::write_bytes(file, BYTES(10, 1)); }, [&] { fs::resize_file(file, 3); }},
        {"grown", [&] { test_support::write_bytes(file, BYTES(10, 1)); }, [&] { fs::resize_file(file, 20); }},
        {"a folder", [&] { fs::create_directory(file); }, nullptr},
        {"2^29 bytes",
         [&] {
             test_support::write_bytes(file, {});
             // 2^29 bytes are 2^32 bits, one more than 32 bits can hold.
             fs::resize_file(file, uint64_t{1} << 29);  // sparse: no disk used
         },
         nullptr},
    };
    for (const CASE& c : cases) {
        std::error_code ec;
        // The case before may have left a file or a folder under this name, and create_directory
        // fails on an existing file. The error_code form does not throw.
        fs::remove_all(file, ec);
        c.prepare();
        pgmio_f2p_test_after_bv_file_status(c.after_status);
        // A non-null marker: if the call stopped before returning, v would keep the 1 and the null
        // check would fail. It is never dereferenced, and the delete below skips it.
        PGMIO_BIT_VECTOR* v = reinterpret_cast<PGMIO_BIT_VECTOR*>(1);
        EXPECT_EQ(test_support::internal_error([&] { v = PGMIO_F2P::create_bv_from_file(file); }), "<none>") << c.name;
        EXPECT_EQ(v, nullptr) << c.name;
        if (v != nullptr && v != reinterpret_cast<PGMIO_BIT_VECTOR*>(1)) delete v;
        pgmio_f2p_test_after_bv_file_status(nullptr);
    }
    std::error_code ec;
    fs::remove_all(file, ec);
    EXPECT_TRUE(m_messages.records().empty());
}

}  // namespace

}  // namespace f2p_outputs_test
