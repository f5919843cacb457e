// brenna's generation road, in this process, over an SRAM object file large
// enough that its image is mapped from the file rather than read (SYNROADM,
// 2 MiB): the file changed by another program after it was read and checked
// but before the frames are built (the container reader's test hook), cut
// short, written again with other bytes, rewritten in place, patched so
// that its CRC still holds, changed and put back, touched, given another
// mode, or changed and put back with its modification time and a second
// name. The request must stop with 19192 naming the input as changed while
// it was read, name nothing else and write nothing, never convert bytes
// other than those checked and never end on a signal. A file renamed over
// the input between the open and the mapping must not be converted in
// place of the one the stream read.
//
// Also the input check as a host of the library meets it: two requests in
// one process each get the verdict of the inputs they read, and no other;
// the verdict goes with the image, and with a copy of it (a chain element
// made from it, the assembler's writer), to whatever thread converts it
// and commits its file; an input is read into memory, not mapped, where a
// fault of its pages would not be caught (another SIGBUS handler in place)
// or the check's descriptor cannot be had; the check compares both the
// file's identity and the hash of its bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_file_options.h"
#include "pgmio_mapped_inputs.h"
#include "pgmio_pofio_export.h"
#include "progshared/crc_engine.h"
#include "support/process_threads.h"
#include "support/test_support.h"

namespace e2e_changed_input_test {

namespace fs = std::filesystem;

constexpr uint64_t k_bits = uint64_t{32768} * 512;  // SYNROADM's image

// Writes a plain SRAM object file of SYNROADM whose image bytes follow
// `seed`.
void write_sof(const fs::path& path, uint8_t seed) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNROADM");
    ASSERT_NE(device, nullptr);
    PGMIO_BITFIELD image("Programmer", k_bits, false, 0, false, 0, false, 16, false);
    unsigned char* data = image.get_base_address();
    for (uint64_t i = 0; i < image.get_byte_size(); ++i) data[i] = static_cast<unsigned char>(i * 37u + seed * 11u);
    image.get_option_reg_base_address()[0] = 0x01;
    image.set_jtag_user_code(0xA5A5u);
    PGMIO_POFIO pofio(device, "sof");
    ASSERT_TRUE(pofio.write_file(FIO_PATH(path.string()), &image, "SYNROADM", nullptr, nullptr, nullptr, nullptr, 0,
                                 false, false, 0));
    ASSERT_GT(fs::file_size(path), 2u << 20);
}

// The byte at `at` of the file, read alone.
unsigned char byte_at(const fs::path& path, off_t at) {
    unsigned char byte = 0;
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pread(fd, &byte, 1, at), 1);
    ::close(fd);
    return byte;
}

void put(const fs::path& path, const std::vector<uint8_t>& bytes, int flags) {
    const int fd = ::open(path.c_str(), O_WRONLY | flags);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// What another program does to the input once it has been read.
enum class CHANGE {
    CUT_SHORT,
    CUT_AND_WRITTEN_AGAIN,
    REWRITTEN_IN_PLACE,
    RENAMED_OVER,
    CRC_KEEPING_PATCH,  // three bytes mid-file changed so that the file's CRC holds
    CHANGED_AND_UNDONE,  // a byte changed, then its old value written back
    TOUCHED,             // its modification time set to now, no byte written
    MODE_CHANGED,        // chmod: no byte written, its change time moves
    // A byte changed at the read; when the first output file is made (the
    // frames are built by then), its old value written back, the
    // modification time set back to the nanosecond and a second name made:
    // the file holds its checked bytes again, and only the change time,
    // moved with the link count, shows it.
    UNDONE_WITH_A_NEW_LINK,
};

// The one message of a request whose input changed while it was read.
std::string changed_message(const fs::path& input) {
    return "19192 File " + input.string() + " is changed - it changed while it was read; run again once nothing "
           "changes it";
}

struct HOOK_STATE {
    std::string input;
    CHANGE change = CHANGE::CUT_SHORT;
    PGMIO_READ_POINT at = PGMIO_READ_POINT::READ;
    int calls = 0;
    // UNDONE_WITH_A_NEW_LINK: what is put back, and whether it was.
    off_t at_byte = 0;
    unsigned char old_byte = 0;
    struct timespec modified {};
    bool undone = false;
};
HOOK_STATE g_hook;

void put_at(const fs::path& path, off_t at, const unsigned char* bytes, size_t n);

// pathkit's hook when a temporary output file is made: puts the input back
// as it was read, but for its change time, and gives it a second name.
void undo_with_a_new_link(const std::string&) {
    if (g_hook.undone) return;
    g_hook.undone = true;
    const fs::path input(g_hook.input);
    put_at(input, g_hook.at_byte, &g_hook.old_byte, 1);
    const struct timespec times[2] = {{0, UTIME_OMIT}, g_hook.modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
    ASSERT_EQ(::link(input.c_str(), (input.string() + ".l").c_str()), 0);
}

// The input's bytes with its second half inverted.
std::vector<uint8_t> second_half_inverted(const fs::path& path) {
    std::vector<uint8_t> bytes = test_support::read_bytes(path);
    for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
    return bytes;
}

// Three bytes whose XOR into a file at any place keeps the file's
// CRC-16/X-25: their CRC from a zero register is zero, and the CRC is
// linear, so the patched file's CRC differs from the file's by that CRC
// carried to the end, which stays zero.
std::array<unsigned char, 3> crc_keeping_delta() {
    for (uint32_t v = 1; v < (1u << 24); ++v) {
        const std::array<unsigned char, 3> d = {static_cast<unsigned char>(v >> 16),
                                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        if (pgmio_crc16_x25().update(0, d.data(), d.size()) == 0) return d;
    }
    ADD_FAILURE() << "no CRC-keeping delta";
    return {};
}

void put_at(const fs::path& path, off_t at, const unsigned char* bytes, size_t n) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes, n, at), static_cast<ssize_t>(n));
    ::close(fd);
}

void change_input(const std::string& path, PGMIO_READ_POINT point) {
    if (path != g_hook.input || point != g_hook.at) return;
    ++g_hook.calls;
    const fs::path input(path);
    switch (g_hook.change) {
        case CHANGE::CUT_SHORT:
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(fs::file_size(input) / 2)), 0);
            break;
        case CHANGE::CUT_AND_WRITTEN_AGAIN:
            put(input, second_half_inverted(input), O_TRUNC);
            break;
        case CHANGE::REWRITTEN_IN_PLACE:
            put(input, second_half_inverted(input), 0);
            break;
        case CHANGE::RENAMED_OVER: {
            // Another valid file of the same size, renamed over the input.
            // Written at once, not into the request's batch.
            const fs::path other = input.parent_path() / "other.sof";
            const FIO_TEMP_BATCH_PAUSE pause;
            write_sof(other, 99);
            ASSERT_EQ(fs::file_size(other), fs::file_size(input));
            fs::rename(other, input);
            break;
        }
        case CHANGE::CRC_KEEPING_PATCH: {
            const off_t at = static_cast<off_t>(fs::file_size(input) / 2);
            const std::array<unsigned char, 3> delta = crc_keeping_delta();
            std::array<unsigned char, 3> patch{};
            for (size_t k = 0; k < patch.size(); ++k)
                patch[k] = byte_at(input, at + static_cast<off_t>(k)) ^ delta[k];
            put_at(input, at, patch.data(), patch.size());
            break;
        }
        case CHANGE::TOUCHED:
            // Past the clock tick of the open, as below.
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
            break;
        case CHANGE::MODE_CHANGED:
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
            break;
        case CHANGE::UNDONE_WITH_A_NEW_LINK: {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            struct stat before {};
            ASSERT_EQ(::stat(path.c_str(), &before), 0);
            g_hook.modified = before.st_mtim;
            g_hook.at_byte = static_cast<off_t>(fs::file_size(input) / 2);
            g_hook.old_byte = byte_at(input, g_hook.at_byte);
            const unsigned char other = static_cast<unsigned char>(~g_hook.old_byte);
            put_at(input, g_hook.at_byte, &other, 1);
            FIO_TEMP_OUTPUT::set_created_hook_for_tests(&undo_with_a_new_link);
            break;
        }
        case CHANGE::CHANGED_AND_UNDONE: {
            // Past the clock tick of the open, so the change moves the
            // file's times (a change within the tick of the open has only
            // the bytes to show it).
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            const off_t at = static_cast<off_t>(fs::file_size(input) / 2);
            const unsigned char old = byte_at(input, at);
            const unsigned char other = static_cast<unsigned char>(~old);
            put_at(input, at, &other, 1);
            put_at(input, at, &old, 1);
            break;
        }
    }
}

std::unique_ptr<PGMIO_BITFIELD> read_image(const fs::path& path);

struct HOOK {
    HOOK(const fs::path& input, CHANGE change, PGMIO_READ_POINT at) {
        g_hook = {input.string(), change, at, 0};
        pgmio_set_read_hook_for_tests(&change_input);
    }
    ~HOOK() {
        pgmio_set_read_hook_for_tests(nullptr);
        FIO_TEMP_OUTPUT::set_created_hook_for_tests(nullptr);
    }
};

struct OUTCOME {
    int code = -1;
    std::string internal_error;
    std::vector<MSG_RECORD> messages;
};

OUTCOME run_brenna(std::vector<std::string> args) {
    MSG_RECORDER recorder;
    const KVT_IN_PROCESS_RUN run = kvt_run_in_process(std::move(args));
    return {run.code, run.internal_error, recorder.records()};
}

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct ROAD {
    const char* name;
    const char* input;  // big.sof, or big.pof (the flash image of big.sof)
    std::vector<std::string> outputs;
    std::vector<std::string> options;
};

const std::vector<std::string> k_flash = {"-o", "mode=ACTIVE_SERIAL_X4", "-o", "device=SYNASC256M"};

const ROAD k_roads[] = {
    {"raw binary", "big.sof", {"o.rbf"}, {}},
    {"hexadecimal", "big.sof", {"o.hexout"}, {}},
    {"programmer object, raw programming data and map", "big.sof", {"o.pof", "o.rpd", "o.map"}, k_flash},
    {"raw programming data of a programmer object", "big.pof", {"o.rpd"}, {}},
    {"hexadecimal of a programmer object", "big.pof", {"o.hexout"}, {}},
};

// The road's input in `dir`: a plain SRAM object file of SYNROADM, or the
// programmer object file brenna makes of it (a 32 MiB flash image).
// The programmer object file is made once (a few seconds under the
// sanitizers) and copied for each case.
fs::path make_input(const ROAD& road, const fs::path& dir) {
    const fs::path sof = dir / "big.sof";
    write_sof(sof, 1);
    if (road.input == std::string("big.sof")) return sof;
    static const test_support::TempDir made;
    const fs::path pof = made.path() / "big.pof";
    if (!fs::exists(pof)) {
        std::vector<std::string> args = {"-c", sof.string(), pof.string()};
        args.insert(args.end(), k_flash.begin(), k_flash.end());
        EXPECT_EQ(run_brenna(args).code, 0);
    }
    fs::copy_file(pof, dir / "big.pof");
    return dir / "big.pof";
}

std::vector<std::string> request(const ROAD& road, const fs::path& input, const fs::path& out) {
    std::vector<std::string> args = {"-c", input.string()};
    for (const std::string& o : road.outputs) args.push_back((out / o).string());
    args.insert(args.end(), road.options.begin(), road.options.end());
    return args;
}

TEST(E2eChangedInput, AnInputChangedAfterItsCheckIsRefusedByNameAndNothingIsWritten) {
    struct CASE {
        const char* name;
        CHANGE change;
        bool every_road;  // otherwise the raw roads of each input kind only
    };
    const CASE cases[] = {
        {"cut to half its length", CHANGE::CUT_SHORT, true},
        {"cut and written again with its second half changed", CHANGE::CUT_AND_WRITTEN_AGAIN, true},
        {"its second half rewritten in place", CHANGE::REWRITTEN_IN_PLACE, true},
        {"patched mid-file with its CRC kept", CHANGE::CRC_KEEPING_PATCH, false},
        {"changed mid-file and put back", CHANGE::CHANGED_AND_UNDONE, false},
        {"touched", CHANGE::TOUCHED, false},
        {"given another mode", CHANGE::MODE_CHANGED, false},
        {"changed mid-file, and put back with its modification time and a second name once the frames are built",
         CHANGE::UNDONE_WITH_A_NEW_LINK, false},
    };
    for (const ROAD& road : k_roads) {
        for (const CASE& c : cases) {
            const bool raw_road = road.outputs.size() == 1 &&
                                  (road.outputs[0] == "o.rbf" || road.outputs[0] == "o.rpd");
            if (!c.every_road && !raw_road) continue;
            SCOPED_TRACE(std::string(road.name) + ", input " + c.name);
            test_support::TempDir in_dir;
            test_support::TempDir out_dir;
            const fs::path input = make_input(road, in_dir.path());
            OUTCOME r;
            {
                HOOK hook(input, c.change, PGMIO_READ_POINT::READ);
                r = run_brenna(request(road, input, out_dir.path()));
                EXPECT_EQ(g_hook.calls, 1);
                if (c.change == CHANGE::UNDONE_WITH_A_NEW_LINK) {
                    EXPECT_TRUE(g_hook.undone);
                    EXPECT_EQ(fs::hard_link_count(input), 2u);
                }
            }
            EXPECT_EQ(r.internal_error, "");
            EXPECT_EQ(r.code, 1);
            // One cause, one message: the input, never an output it could
            // not be written from.
            std::vector<std::string> errors;
            for (const MSG_RECORD& m : r.messages)
                if (m.severity == MSG_SEVERITY::ERROR) errors.push_back(std::to_string(m.id) + " " + m.text);
            ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
            EXPECT_EQ(errors[0], changed_message(input));
            EXPECT_TRUE(files_in(out_dir.path()).empty());
            // The patched file is one the container reader takes: only the
            // hash of the bytes tells it from the file read.
            if (c.change == CHANGE::CRC_KEEPING_PATCH) {
                EXPECT_EQ(run_brenna({"--check_integrity", input.string()}).code, 0);
            }
        }
    }
}

// The input changed while it is read: once its first main-area packet is
// mapped, and before the rest is read. The reader refuses what it then
// reads, and the one cause is the change: the request's one message, and a
// host's read's, is 19192 naming the input as changed, never 210026 "is
// corrupted" besides. A host's thread whose read failed so answers for
// nothing afterwards: its next file is written with no word.
TEST(E2eChangedInput, AnInputChangedWhileItIsReadIsNamedOnceAsChanged) {
    struct SEEN {
        MSG_SEVERITY severity;
        unsigned id;
        std::string text;
        bool operator==(const SEEN&) const = default;
    };
    const auto above_info = [](const std::vector<MSG_RECORD>& records) {
        std::vector<SEEN> seen;
        for (const MSG_RECORD& m : records)
            if (m.severity != MSG_SEVERITY::INFO) seen.push_back({m.severity, m.id, m.text});
        return seen;
    };
    const auto changed = [](const fs::path& input) {
        return std::vector<SEEN>{{MSG_SEVERITY::ERROR, 19192,
                                  "File " + input.string() + " is changed - it changed while it was read; run again "
                                  "once nothing changes it"}};
    };
    struct CASE {
        const char* name;
        CHANGE change;
    };
    const CASE cases[] = {
        {"cut to half its length", CHANGE::CUT_SHORT},
        {"its second half rewritten in place", CHANGE::REWRITTEN_IN_PLACE},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("a request");
            test_support::TempDir in_dir;
            test_support::TempDir out_dir;
            const fs::path input = make_input(k_roads[0], in_dir.path());
            OUTCOME r;
            {
                HOOK hook(input, c.change, PGMIO_READ_POINT::MAPPED);
                r = run_brenna(request(k_roads[0], input, out_dir.path()));
                EXPECT_EQ(g_hook.calls, 1);
            }
            EXPECT_EQ(r.internal_error, "");
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(above_info(r.messages), changed(input));
            EXPECT_TRUE(files_in(out_dir.path()).empty());
        }
        {
            SCOPED_TRACE("a host's read");
            test_support::TempDir dir;
            const fs::path input = dir / "big.sof";
            write_sof(input, 1);
            MSG_RECORDER recorder;
            {
                HOOK hook(input, c.change, PGMIO_READ_POINT::MAPPED);
                EXPECT_EQ(read_image(input), nullptr);
                EXPECT_EQ(g_hook.calls, 1);
            }
            EXPECT_EQ(above_info(recorder.records()), changed(input));
            const fs::path later = dir / "later.bin";
            EXPECT_TRUE(FIO_TEMP_OUTPUT::write_whole(later.string(), "x", 1));
            EXPECT_TRUE(fs::exists(later));
            EXPECT_EQ(above_info(recorder.records()), changed(input));
        }
    }
}

// A file refused as corrupted (its CRC does not hold) that changes after
// the reader found it unchanged, while the image still holds its mapped
// packet: a file still being written when it was read. The one change gets
// one message, the reader's 210026 naming the file; neither the request's
// commit check nor a host thread's next write names it again as changed
// (19192).
TEST(E2eChangedInput, AFileRefusedAsCorruptedThatChangesAfterwardsIsNamedOnce) {
    const auto errors = [](const std::vector<MSG_RECORD>& records) {
        std::vector<std::string> seen;
        for (const MSG_RECORD& m : records)
            if (m.severity == MSG_SEVERITY::ERROR) seen.push_back(std::to_string(m.id) + " " + m.text);
        return seen;
    };
    const auto corrupted = [](const fs::path& input) {
        return std::vector<std::string>{"210026 File " + input.string() + " is corrupted"};
    };
    // A byte of the main area flipped: the file's CRC no longer holds.
    const auto write_corrupted = [](const fs::path& input) {
        write_sof(input, 1);
        const off_t at = static_cast<off_t>(fs::file_size(input) / 2);
        const unsigned char flipped = static_cast<unsigned char>(~byte_at(input, at));
        put_at(input, at, &flipped, 1);
    };
    {
        SCOPED_TRACE("a request");
        test_support::TempDir in_dir;
        test_support::TempDir out_dir;
        const fs::path input = in_dir.path() / "big.sof";
        write_corrupted(input);
        OUTCOME r;
        {
            HOOK hook(input, CHANGE::REWRITTEN_IN_PLACE, PGMIO_READ_POINT::REFUSED);
            r = run_brenna(request(k_roads[0], input, out_dir.path()));
            EXPECT_EQ(g_hook.calls, 1);
        }
        EXPECT_EQ(r.internal_error, "");
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(errors(r.messages), corrupted(input));
        EXPECT_TRUE(files_in(out_dir.path()).empty());
    }
    {
        SCOPED_TRACE("a host's read");
        test_support::TempDir dir;
        const fs::path input = dir.path() / "big.sof";
        write_corrupted(input);
        MSG_RECORDER recorder;
        {
            HOOK hook(input, CHANGE::REWRITTEN_IN_PLACE, PGMIO_READ_POINT::REFUSED);
            EXPECT_EQ(read_image(input), nullptr);
            EXPECT_EQ(g_hook.calls, 1);
        }
        EXPECT_EQ(errors(recorder.records()), corrupted(input));
        const fs::path later = dir.path() / "later.bin";
        EXPECT_TRUE(FIO_TEMP_OUTPUT::write_whole(later.string(), "x", 1));
        EXPECT_TRUE(fs::exists(later));
        EXPECT_EQ(errors(recorder.records()), corrupted(input));
    }
}

TEST(E2eChangedInput, AFileRenamedOverTheInputAfterItsOpenIsNotConverted) {
    for (const ROAD& road : k_roads) {
        if (road.input != std::string("big.sof")) continue;
        SCOPED_TRACE(road.name);
        test_support::TempDir in_dir;
        test_support::TempDir reference;
        test_support::TempDir out_dir;
        const fs::path input = in_dir.path() / "big.sof";
        write_sof(input, 1);
        // The reference outputs, made under the same names and moved away.
        const OUTCOME plain = run_brenna(request(road, input, out_dir.path()));
        ASSERT_EQ(plain.code, 0);
        for (const std::string& o : road.outputs) fs::rename(out_dir.path() / o, reference.path() / o);
        {
            HOOK hook(input, CHANGE::RENAMED_OVER, PGMIO_READ_POINT::OPENED);
            const OUTCOME r = run_brenna(request(road, input, out_dir.path()));
            EXPECT_EQ(g_hook.calls, 1);
            EXPECT_EQ(r.internal_error, "");
            ASSERT_EQ(r.code, 0);
        }
        // What was converted is the file the stream opened and checked.
        for (const std::string& o : road.outputs)
            EXPECT_TRUE(test_support::read_bytes(out_dir.path() / o) ==
                        test_support::read_bytes(reference.path() / o))
                << o;
    }
}

// ---- the check as a host of the library meets it ---------------------------

// Whether the process maps the file (/proc/self/maps names it).
bool mapped_in_process(const fs::path& path) {
    std::ifstream maps("/proc/self/maps");
    const std::string name = fs::canonical(path).string();
    std::string line;
    while (std::getline(maps, line))
        if (line.find(name) != std::string::npos) return true;
    return false;
}

// The image of the SRAM object file at `path` as the library reads it for
// a host; null (a message posted) when it is refused.
std::unique_ptr<PGMIO_BITFIELD> read_image(const fs::path& path) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNROADM");
    if (device == nullptr) return nullptr;
    PGMIO_POFIO pofio(device, "sof");
    PGMIO_BITFIELD* image = nullptr;
    if (!pofio.read_file(FIO_PATH(path.string()), &image, nullptr, nullptr, nullptr)) return nullptr;
    return std::unique_ptr<PGMIO_BITFIELD>(image);
}

// Whether the image holds the bytes write_sof wrote with `seed`.
bool holds_written_bytes(const PGMIO_BITFIELD& image, uint8_t seed) {
    const unsigned char* data = image.get_base_address();
    for (uint64_t i = 0; i < image.get_byte_size(); ++i)
        if (data[i] != static_cast<unsigned char>(i * 37u + seed * 11u)) return false;
    return true;
}

std::vector<std::string> errors_of(const MSG_RECORDER& recorder) {
    std::vector<std::string> errors;
    for (const MSG_RECORD& m : recorder.records())
        if (m.severity == MSG_SEVERITY::ERROR) errors.push_back(std::to_string(m.id) + " " + m.text);
    return errors;
}

std::vector<std::string> changed_errors(const fs::path& input) { return {changed_message(input)}; }

// A request of a host on a thread of its own, so its batch lives in that
// thread from its first step to its last while another request's steps
// come in between. Each step runs there and is waited for.
class REQUEST_THREAD {
public:
    REQUEST_THREAD() : m_thread([this] { serve(); }) {}
    ~REQUEST_THREAD() {
        call(nullptr);
        m_thread.join();
    }
    REQUEST_THREAD(const REQUEST_THREAD&) = delete;
    REQUEST_THREAD& operator=(const REQUEST_THREAD&) = delete;

    void call(std::function<void()> step) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_step = std::move(step);
        m_pending = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return !m_pending; });
    }

private:
    void serve() {
        for (;;) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait(lock, [this] { return m_pending; });
            const std::function<void()> step = std::move(m_step);
            lock.unlock();
            if (step) step();
            lock.lock();
            m_pending = false;
            m_cv.notify_all();
            if (!step) return;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::function<void()> m_step;
    bool m_pending = false;
    std::thread m_thread;  // last: it starts serving once the rest is made
};

struct HOST_REQUEST {
    fs::path input;
    fs::path output;
    REQUEST_THREAD thread;
    std::optional<FIO_TEMP_BATCH> batch;
    std::unique_ptr<PGMIO_BITFIELD> image;
};

// Two requests of one host read an input each, mapped; one input is then
// rewritten in place. Whichever commits first, and whether the changed
// request's image is still held or was freed (its check then runs at the
// release), only that request's commit is refused, naming its input once;
// the other's commit goes through and names nothing. Requests in a batch
// each, or batch-less in a thread each.
TEST(E2eChangedInput, EachRequestGetsTheVerdictOfTheInputsItReadAndNoOther) {
    struct CASE {
        const char* name;
        int changed;  // the request whose input changes
        bool freed;   // its image freed before the commits
        bool batches;
        int first;  // the request that commits first
    };
    const CASE cases[] = {
        {"request 1's input changed, its image freed, request 2 commits first", 0, true, true, 1},
        {"request 1's input changed, its image held, request 2 commits first", 0, false, true, 1},
        {"request 2's input changed, its image freed, request 1 commits first", 1, true, true, 0},
        {"request 2's input changed, its image held, request 2 commits first", 1, false, true, 1},
        {"no batches: request 1's input changed, its image freed, request 2 commits first", 0, true, false, 1},
        {"no batches: request 2's input changed, its image held, request 1 commits first", 1, false, false, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        HOST_REQUEST requests[2];
        for (int k = 0; k < 2; ++k) {
            HOST_REQUEST& r = requests[k];
            r.input = dir.path() / ("in" + std::to_string(k) + ".sof");
            r.output = dir.path() / ("out" + std::to_string(k) + ".bin");
            write_sof(r.input, static_cast<uint8_t>(k + 1));
            r.thread.call([&r, &c] {
                if (c.batches) r.batch.emplace();
                r.image = read_image(r.input);
                ASSERT_NE(r.image, nullptr);
                EXPECT_TRUE(mapped_in_process(r.input));
            });
        }
        HOST_REQUEST& changed = requests[c.changed];
        put(changed.input, second_half_inverted(changed.input), 0);
        if (c.freed) changed.thread.call([&changed] { changed.image.reset(); });
        for (const int k : {c.first, 1 - c.first}) {
            HOST_REQUEST& r = requests[k];
            SCOPED_TRACE("the commit of request " + std::to_string(k + 1));
            MSG_RECORDER recorder;
            bool committed = false;
            r.thread.call([&r, &committed] {
                static const char k_bytes[] = "output";
                committed = FIO_TEMP_OUTPUT::write_whole(r.output.string(), k_bytes, sizeof k_bytes) &&
                            (!r.batch || r.batch->commit());
            });
            const bool is_changed = k == c.changed;
            EXPECT_EQ(committed, !is_changed);
            EXPECT_EQ(errors_of(recorder), is_changed ? changed_errors(r.input) : std::vector<std::string>{});
            EXPECT_EQ(fs::exists(r.output), !is_changed);
        }
        for (HOST_REQUEST& r : requests)
            r.thread.call([&r] {
                r.image.reset();
                r.batch.reset();
            });
    }
}

// Converts `image` (SYNROADM's, read from `input`) into the raw binary file
// `output` as a host does: a setup takes the image as its chain element,
// the engine builds the frames and the page writer writes the file. True
// when the conversion reports success.
bool convert_element_to_rbf(std::unique_ptr<PGM_CHAIN_ELEMENT> element, const fs::path& output) {
    PGMIO_FILE_OPTIONS options;
    options.set_create_rbf_file(true);
    PGMIO_CCF setup(FIO_PATH(output.string()), std::string(), &options, 1, 1, false, 10.0, 1.0, false, true);
    element->init_bv_list(0);
    if (!setup.add_chain_element(element.release(), 0, 0, 0)) return false;
    return PGMIO_F2P::convert_sram_files(setup);
}

bool convert_to_rbf(std::unique_ptr<PGMIO_BITFIELD> image, const fs::path& input, const fs::path& output) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNROADM");
    if (device == nullptr || image == nullptr) return false;
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
    element->set_path(FIO_PATH(input.string()));
    element->set_bitfield(image.release());
    return convert_element_to_rbf(std::move(element), output);
}

// The raw binary file a plain conversion writes of an SRAM object file
// written with `seed`, made in `dir`; empty when it could not be made.
fs::path reference_rbf(const fs::path& dir, uint8_t seed) {
    const fs::path sof = dir / "in.sof";
    const fs::path reference = dir / "reference.rbf";
    write_sof(sof, seed);
    return convert_to_rbf(read_image(sof), sof, reference) ? reference : fs::path();
}

// Another program flips the byte in the middle of the input.
void flip_a_byte(const fs::path& input) {
    const off_t at = static_cast<off_t>(fs::file_size(input) / 2);
    const unsigned char other_byte = static_cast<unsigned char>(~byte_at(input, at));
    put_at(input, at, &other_byte, 1);
}

// A host reads an input (mapped) and converts the image, one byte of the
// file flipped in between, on one thread or across two: read on one thread
// without a batch and converted and committed in a batch on another, or
// read in a batch on one thread and converted without one on another (its
// file then committed at once). Or the reading thread keeps the image and
// hands another a copy of it: the image's copy, a chain element made from
// the image (which keeps a copy of its own), or the image given to the
// assembler's writer, which converts a copy. Whatever thread commits it,
// the file built from the changed input, or from any copy of its image, is
// refused, with one message naming the input, and nothing is written; the
// reading thread's next commit, of a file built from nothing it read,
// takes no verdict of it. Unchanged, each pipeline writes the bytes a
// plain conversion writes.
TEST(E2eChangedInput, TheVerdictGoesWithTheImageAndItsCopiesToWhateverThreadCommitsTheirFiles) {
    enum class PIPELINE {
        ONE_THREAD,
        READ_BARE_CONVERTED_IN_A_BATCH_ELSEWHERE,
        READ_IN_A_BATCH_CONVERTED_BARE_ELSEWHERE,
        COPY_CONVERTED_ELSEWHERE,
        CHAIN_ELEMENT_CONVERTED_ELSEWHERE,
        GIVEN_TO_THE_ASSEMBLER_ELSEWHERE,
    };
    struct CASE {
        const char* name;
        PIPELINE pipeline;
        bool flipped;
    };
    const CASE cases[] = {
        {"one thread, no batch, a byte flipped", PIPELINE::ONE_THREAD, true},
        {"one thread, no batch", PIPELINE::ONE_THREAD, false},
        {"read without a batch, converted in a batch on another thread, a byte flipped",
         PIPELINE::READ_BARE_CONVERTED_IN_A_BATCH_ELSEWHERE, true},
        {"read without a batch, converted in a batch on another thread",
         PIPELINE::READ_BARE_CONVERTED_IN_A_BATCH_ELSEWHERE, false},
        {"read in a batch, converted without one on another thread, a byte flipped",
         PIPELINE::READ_IN_A_BATCH_CONVERTED_BARE_ELSEWHERE, true},
        {"read in a batch, converted without one on another thread",
         PIPELINE::READ_IN_A_BATCH_CONVERTED_BARE_ELSEWHERE, false},
        {"the image's copy converted on another thread, a byte flipped", PIPELINE::COPY_CONVERTED_ELSEWHERE, true},
        {"the image's copy converted on another thread", PIPELINE::COPY_CONVERTED_ELSEWHERE, false},
        {"a chain element made from the image converted on another thread, a byte flipped",
         PIPELINE::CHAIN_ELEMENT_CONVERTED_ELSEWHERE, true},
        {"a chain element made from the image converted on another thread",
         PIPELINE::CHAIN_ELEMENT_CONVERTED_ELSEWHERE, false},
        {"the image given to the assembler's writer on another thread, a byte flipped",
         PIPELINE::GIVEN_TO_THE_ASSEMBLER_ELSEWHERE, true},
        {"the image given to the assembler's writer on another thread", PIPELINE::GIVEN_TO_THE_ASSEMBLER_ELSEWHERE,
         false},
    };
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNROADM");
    ASSERT_NE(device, nullptr);
    test_support::TempDir reference_dir;
    const fs::path reference = reference_rbf(reference_dir.path(), 3);
    ASSERT_FALSE(reference.empty());
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const fs::path input = dir.path() / "in.sof";
        const fs::path output = dir.path() / "out.rbf";
        const fs::path unrelated = dir.path() / "unrelated.bin";
        write_sof(input, 3);
        REQUEST_THREAD reader;
        REQUEST_THREAD other;
        REQUEST_THREAD& converter = c.pipeline == PIPELINE::ONE_THREAD ? reader : other;
        std::optional<FIO_TEMP_BATCH> reader_batch;
        std::unique_ptr<PGMIO_BITFIELD> image;
        std::unique_ptr<PGMIO_BITFIELD> copy;
        std::unique_ptr<PGM_CHAIN_ELEMENT> element;
        reader.call([&] {
            if (c.pipeline == PIPELINE::READ_IN_A_BATCH_CONVERTED_BARE_ELSEWHERE) reader_batch.emplace();
            image = read_image(input);
            ASSERT_NE(image, nullptr);
            EXPECT_TRUE(mapped_in_process(input));
            if (c.pipeline == PIPELINE::COPY_CONVERTED_ELSEWHERE) copy = std::make_unique<PGMIO_BITFIELD>(*image);
            if (c.pipeline == PIPELINE::CHAIN_ELEMENT_CONVERTED_ELSEWHERE) {
                element = std::make_unique<PGM_CHAIN_ELEMENT>();
                element->set_path(FIO_PATH(input.string()));
                ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(element.get(), device, image.get(), false));
            }
        });
        ASSERT_NE(image, nullptr);
        if (c.flipped) flip_a_byte(input);
        {
            MSG_RECORDER recorder;
            bool written = false;
            converter.call([&] {
                std::optional<FIO_TEMP_BATCH> batch;
                if (c.pipeline == PIPELINE::READ_BARE_CONVERTED_IN_A_BATCH_ELSEWHERE) batch.emplace();
                switch (c.pipeline) {
                    case PIPELINE::COPY_CONVERTED_ELSEWHERE:
                        written = convert_to_rbf(std::move(copy), input, output);
                        break;
                    case PIPELINE::CHAIN_ELEMENT_CONVERTED_ELSEWHERE:
                        written = convert_element_to_rbf(std::move(element), output);
                        break;
                    case PIPELINE::GIVEN_TO_THE_ASSEMBLER_ELSEWHERE: {
                        PGMIO_FILE_OPTIONS options;
                        options.set_create_rbf_file(true);
                        std::vector<std::string> receipt;
                        PGMIO_ASSEMBLER_SCRIBE::write_all_files(FIO_PATH((dir.path() / "out").string()), image.get(),
                                                                "SYNROADM", &options, nullptr, nullptr, nullptr,
                                                                &receipt);
                        written = fs::exists(output);
                        break;
                    }
                    default: written = convert_to_rbf(std::move(image), input, output); break;
                }
                written = written && (!batch || batch->commit());
            });
            EXPECT_EQ(written, !c.flipped);
            EXPECT_EQ(errors_of(recorder), c.flipped ? changed_errors(input) : std::vector<std::string>{});
            const std::vector<std::string> files =
                c.flipped ? std::vector<std::string>{"in.sof"} : std::vector<std::string>{"in.sof", "out.rbf"};
            EXPECT_EQ(files_in(dir.path()), files);
            if (!c.flipped) {
                EXPECT_TRUE(test_support::read_bytes(output) == test_support::read_bytes(reference));
            }
        }
        MSG_RECORDER recorder;
        bool committed = false;
        reader.call([&] {
            static const char k_bytes[] = "unrelated";
            if (reader_batch) {
                committed = reader_batch->commit();
                reader_batch.reset();
            } else {
                committed = FIO_TEMP_OUTPUT::write_whole(unrelated.string(), k_bytes, sizeof k_bytes);
            }
            image.reset();
        });
        EXPECT_TRUE(committed);
        EXPECT_EQ(errors_of(recorder), std::vector<std::string>{});
    }
}

// The lowest free descriptor past which exactly `free` descriptors can
// still be had: the limit that leaves the process those and no more.
rlim_t limit_leaving(int free) {
    int fd = 0;
    for (int left = free;; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (left-- == 0) return static_cast<rlim_t>(fd);
    }
}

void host_bus_handler(int) { ::_exit(3); }

// A read of a mapped page its file lost faults (SIGBUS), and only vellum's
// handler turns that into zeros and a refusal: with a host's handler in
// place, or the default action, the input is read into memory, not mapped.
// So it is when the process is short of descriptors (the check needs one of
// its own, and so does the mapping): an intact input is then never taken
// for a changed one. Each way the image holds the file's bytes and the
// check passes, before and after the image is freed.
TEST(E2eChangedInput, AnInputIsReadIntoMemoryWhereAFaultOfItsPagesWouldNotBeCaught) {
    enum class SETUP { VELLUMS_HANDLER, HOST_HANDLER, DEFAULT_ACTION, DESCRIPTORS };
    struct CASE {
        const char* name;
        SETUP setup;
        int spare;  // descriptors left past the stream's
        bool mapped;
    };
    const CASE cases[] = {
        {"vellum's handler in place", SETUP::VELLUMS_HANDLER, 0, true},
        {"a host's SIGBUS handler in place", SETUP::HOST_HANDLER, 0, false},
        {"the default action of SIGBUS", SETUP::DEFAULT_ACTION, 0, false},
        {"no descriptor left but the stream's", SETUP::DESCRIPTORS, 0, false},
        {"one descriptor left past the stream's", SETUP::DESCRIPTORS, 1, false},
        {"two descriptors left past the stream's", SETUP::DESCRIPTORS, 2, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const fs::path input = dir.path() / "in.sof";
        write_sof(input, 7);
        MSG_RECORDER recorder;
        std::unique_ptr<PGMIO_BITFIELD> image;
        bool mapped = false;
        {
            struct sigaction vellums {};
            ASSERT_EQ(::sigaction(SIGBUS, nullptr, &vellums), 0);
            struct rlimit descriptors {};
            ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
            struct sigaction other {};
            other.sa_handler = c.setup == SETUP::HOST_HANDLER ? &host_bus_handler : SIG_DFL;
            sigemptyset(&other.sa_mask);
            if (c.setup == SETUP::HOST_HANDLER || c.setup == SETUP::DEFAULT_ACTION) {
                ASSERT_EQ(::sigaction(SIGBUS, &other, nullptr), 0);
            }
            if (c.setup == SETUP::DESCRIPTORS) {
                struct rlimit tight = descriptors;
                tight.rlim_cur = limit_leaving(1 + c.spare);
                ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
            }
            image = read_image(input);
            mapped = mapped_in_process(input);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &descriptors), 0);
            ASSERT_EQ(::sigaction(SIGBUS, &vellums, nullptr), 0);
        }
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(mapped, c.mapped);
        EXPECT_TRUE(holds_written_bytes(*image, 7));
        EXPECT_TRUE(FIO_TEMP_OUTPUT::run_commit_check());
        image.reset();
        EXPECT_TRUE(FIO_TEMP_OUTPUT::run_commit_check());
        EXPECT_EQ(errors_of(recorder), std::vector<std::string>{});
    }
}

// The check compares both what the file is (its identity when opened) and
// what its bytes are (their hash): either one alone differing refuses. A
// change time moved where the file has no name left (renamed over, or
// removed) is not a change of its bytes; one moved with a name added is
// refused, as a write undone with its modification time set back would
// hide behind it.
TEST(E2eChangedInput, TheCheckComparesTheFilesIdentityAndTheHashOfItsBytes) {
    enum class IDENTITY { SAME, CHANGE_TIME_MOVED, MODIFIED, NAME_ADDED, NO_NAME_LEFT };
    struct CASE {
        const char* name;
        IDENTITY identity;
        bool same_bytes;
        bool passes;
    };
    const CASE cases[] = {
        {"the file as it was read", IDENTITY::SAME, true, true},
        {"other bytes under the identity taken after the change (a change within the open's clock tick)",
         IDENTITY::SAME, false, false},
        {"the same bytes, the change time moved (a change undone, its modification time set back)",
         IDENTITY::CHANGE_TIME_MOVED, true, false},
        {"the same bytes, the modification time moved (a change undone)", IDENTITY::MODIFIED, true, false},
        {"the same bytes, the change time moved with a second name made", IDENTITY::NAME_ADDED, true, false},
        {"the same bytes, the change time moved with its last name taken (renamed over, removed)",
         IDENTITY::NO_NAME_LEFT, true, true},
    };
    constexpr size_t k_page = 4096;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const fs::path file = dir.path() / "in.bin";
        std::vector<char> bytes(3 * k_page);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 5);
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        PGMIO_INPUT_HASHER hash;
        hash.update(bytes.data() + k_page, k_page);
        hash.update(bytes.data() + 2 * k_page, k_page);
        if (!c.same_bytes) {
            const unsigned char other = static_cast<unsigned char>(~bytes[2 * k_page + 7]);
            put_at(file, static_cast<off_t>(2 * k_page + 7), &other, 1);
        }
        PGMIO_FILE_IDENTITY opened;
        ASSERT_TRUE(pgmio_file_identity(fd, opened));
        // What the identity was at the open, against what it is now (the
        // change time set apart even where the change falls in the open's
        // clock tick).
        if (c.identity != IDENTITY::SAME && c.identity != IDENTITY::MODIFIED) opened.changed_ns ^= 1;
        if (c.identity == IDENTITY::MODIFIED) opened.modified_ns ^= 1;
        if (c.identity == IDENTITY::NAME_ADDED) {
            ASSERT_EQ(::link(file.c_str(), (dir.path() / "in.l").c_str()), 0);
        }
        if (c.identity == IDENTITY::NO_NAME_LEFT) {
            ASSERT_EQ(::unlink(file.c_str()), 0);
        }
        const FIO_TEMP_BATCH request;
        const int area = 0;  // stands for the image's area: no mapping of heapkit's
        pgmio_mapped_input_add(&area, file.string(), fd, opened, k_page, 2 * k_page, hash.digest());
        MSG_RECORDER recorder;
        EXPECT_EQ(FIO_TEMP_OUTPUT::run_commit_check(), c.passes);
        EXPECT_EQ(errors_of(recorder), c.passes ? std::vector<std::string>{} : changed_errors(file));
        pgmio_mapped_input_forget(&area);
    }
}

// ---- a host's thread cancelled after its commit ----------------------------

// Descriptors the process holds now.
size_t open_descriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

using test_support::process_threads;
using test_support::threads_settled_at;

// Where a host's converting thread is when its cancellation comes: each
// moment is after the output's commit, with the thread's teardown ahead.
enum class TEARDOWN {
    SETUP,  // the setup (its chain element, the element's mapped image) destroyed
    BATCH,  // the committed batch destroyed
    IMAGE,  // an image of the input the host kept besides released
};

struct CANCELLED_HOST {
    fs::path input;
    fs::path output;
    bool batch = false;
    TEARDOWN moment = TEARDOWN::SETUP;
    std::atomic<bool> committed{false};
    std::atomic<bool> went_on{false};  // past the teardown: the cancellation was lost
};

// A host's thread: reads the input (mapped) into a setup of its own and an
// image it keeps, converts it to a raw binary file, commits, and goes on to
// tear down, cancelled at the case's moment. The cancellation is asked for
// by the thread itself just before that part of the teardown, so that it is
// pending through all of it: it is acted on at the first cancellation point
// the teardown reaches, or at the test point past it.
void* convert_then_cancelled(void* arg) {
    auto& host = *static_cast<CANCELLED_HOST*>(arg);
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNROADM");
    std::optional<FIO_TEMP_BATCH> batch;
    if (host.batch) batch.emplace();
    std::unique_ptr<PGMIO_BITFIELD> kept = read_image(host.input);
    {
        PGMIO_FILE_OPTIONS options;
        options.set_create_rbf_file(true);
        PGMIO_CCF setup(FIO_PATH(host.output.string()), std::string(), &options, 1, 1, false, 10.0, 1.0, false, true);
        auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
        element->set_path(FIO_PATH(host.input.string()));
        element->set_bitfield(read_image(host.input).release());
        element->init_bv_list(0);
        if (device != nullptr && kept != nullptr && setup.add_chain_element(element.release(), 0, 0, 0))
            host.committed = PGMIO_F2P::convert_sram_files(setup) && (!batch || batch->commit());
        if (host.moment == TEARDOWN::SETUP) ::pthread_cancel(::pthread_self());
    }
    if (host.moment == TEARDOWN::BATCH) ::pthread_cancel(::pthread_self());
    batch.reset();
    if (host.moment == TEARDOWN::IMAGE) ::pthread_cancel(::pthread_self());
    kept.reset();
    ::pthread_testcancel();
    host.went_on = true;
    return nullptr;
}

// A host's thread converts an input into a raw binary file and commits it;
// cancelled afterwards, while its setup, its batch or an image it kept is
// destroyed (the release of a mapped image reads its input again and
// closes descriptors: cancellation points), it ends as a cancelled thread
// and the process lives. Nothing is left: the output written right, no
// temporary file, the input no longer mapped, no descriptor or thread of
// the conversion, no input for any thread to answer for; and the next
// conversion is right.
TEST(E2eChangedInput, AHostsThreadCancelledAfterItsCommitEndsAndLeavesNothing) {
    struct CASE {
        const char* name;
        bool batch;
        TEARDOWN moment;
    };
    const CASE cases[] = {
        {"the setup destroyed after a lone commit", false, TEARDOWN::SETUP},
        {"the setup destroyed after its batch's commit", true, TEARDOWN::SETUP},
        {"the batch destroyed after its commit", true, TEARDOWN::BATCH},
        {"an image the host kept released after a lone commit", false, TEARDOWN::IMAGE},
    };
    test_support::TempDir reference_dir;
    const fs::path reference = reference_rbf(reference_dir.path(), 5);
    ASSERT_FALSE(reference.empty());
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        CANCELLED_HOST host;
        host.input = dir.path() / "in.sof";
        host.output = dir.path() / "out.rbf";
        host.batch = c.batch;
        host.moment = c.moment;
        write_sof(host.input, 5);
        const size_t descriptors_before = open_descriptors();
        const size_t threads_before = process_threads();
        MSG_RECORDER recorder;
        pthread_t thread;
        ASSERT_EQ(::pthread_create(&thread, nullptr, convert_then_cancelled, &host), 0);
        timespec deadline{};
        ::clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 120;
        void* result = nullptr;
        ASSERT_EQ(::pthread_timedjoin_np(thread, &result, &deadline), 0) << "the cancelled thread did not end";
        EXPECT_EQ(result, PTHREAD_CANCELED);
        EXPECT_FALSE(host.went_on.load());
        EXPECT_TRUE(host.committed.load());
        EXPECT_EQ(errors_of(recorder), std::vector<std::string>{});
        EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"in.sof", "out.rbf"}));
        EXPECT_TRUE(test_support::read_bytes(host.output) == test_support::read_bytes(reference));
        EXPECT_FALSE(mapped_in_process(host.input));
        EXPECT_EQ(open_descriptors(), descriptors_before);
        EXPECT_EQ(threads_settled_at(threads_before), threads_before);
        // No input left for this thread to answer for, changed or not.
        put(host.input, second_half_inverted(host.input), 0);
        EXPECT_TRUE(FIO_TEMP_OUTPUT::run_commit_check());
        EXPECT_EQ(errors_of(recorder), std::vector<std::string>{});
        // The next conversion of the process is right.
        write_sof(host.input, 5);
        const fs::path next = dir.path() / "next.rbf";
        EXPECT_TRUE(convert_to_rbf(read_image(host.input), host.input, next));
        EXPECT_TRUE(test_support::read_bytes(next) == test_support::read_bytes(reference));
    }
}

// ---- bytes a host reads out of an image itself ------------------------------

// A host reads an input (mapped) and copies the image's bytes out; the
// input is changed by another program before the copy, after it, or not
// at all. Asked after the copy, the library answers whether the bytes
// copied are the ones checked: unchanged, true and no word; changed, false
// with 19192 naming the input once to the asking thread (asked again, false
// with no second message). Bytes copied before a change hold the file as
// read, and the answer is still false: it tells of the input, which no
// longer holds them. A PGMIO_BITFIELD copy of the image answers the same.
TEST(E2eChangedInput, AHostThatCopiesBytesOutOfAnImageAsksWhetherTheyAreTheCheckedBytes) {
    enum class CHANGED { NEVER, BEFORE_THE_COPY, AFTER_THE_COPY };
    struct CASE {
        const char* name;
        CHANGED changed;
        bool ask_a_copy;  // ask a PGMIO_BITFIELD copy of the image, made before the change
    };
    const CASE cases[] = {
        {"the input unchanged", CHANGED::NEVER, false},
        {"the input changed before the copy", CHANGED::BEFORE_THE_COPY, false},
        {"the input changed after the copy", CHANGED::AFTER_THE_COPY, false},
        {"the input unchanged, a copy of the image asked", CHANGED::NEVER, true},
        {"the input changed before the copy, a copy of the image asked", CHANGED::BEFORE_THE_COPY, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        const fs::path input = dir.path() / "in.sof";
        write_sof(input, 9);
        REQUEST_THREAD host;
        std::unique_ptr<PGMIO_BITFIELD> image;
        std::unique_ptr<PGMIO_BITFIELD> image_copy;
        host.call([&] {
            image = read_image(input);
            if (image != nullptr && c.ask_a_copy) image_copy = std::make_unique<PGMIO_BITFIELD>(*image);
        });
        ASSERT_NE(image, nullptr);
        ASSERT_TRUE(mapped_in_process(input));
        // Bytes past the first page the reader touched: still the file's pages.
        const size_t from = 1u << 20;
        const size_t n = static_cast<size_t>(image->get_byte_size()) - from;
        if (c.changed == CHANGED::BEFORE_THE_COPY) put(input, second_half_inverted(input), 0);
        std::vector<unsigned char> copied;
        MSG_RECORDER recorder;
        std::vector<bool> answers;
        host.call([&] {
            const unsigned char* bytes = image->get_base_address();
            copied.assign(bytes + from, bytes + from + n);
            if (c.changed == CHANGED::AFTER_THE_COPY) put(input, second_half_inverted(input), 0);
            const PGMIO_BITFIELD* asked = c.ask_a_copy ? image_copy.get() : image.get();
            answers.push_back(pgmio_image_input_unchanged(asked));
            answers.push_back(pgmio_image_input_unchanged(asked));
        });
        bool as_written = true;
        for (size_t i = 0; i < n && as_written; ++i)
            as_written = copied[i] == static_cast<unsigned char>((from + i) * 37u + 9u * 11u);
        EXPECT_EQ(as_written, c.changed != CHANGED::BEFORE_THE_COPY);
        const bool unchanged = c.changed == CHANGED::NEVER;
        EXPECT_EQ(answers, (std::vector<bool>{unchanged, unchanged}));
        EXPECT_EQ(errors_of(recorder), unchanged ? std::vector<std::string>{} : changed_errors(input));
        host.call([&] {
            image.reset();
            image_copy.reset();
        });
    }
    // No image: nothing to ask about.
    EXPECT_TRUE(pgmio_image_input_unchanged(nullptr));
}

// A host makes an image of another size than the device's frames from one
// read intact (a copy with more bits, or fewer): the conversion refuses it
// for its size against the device's, not as a corrupted file, and writes
// nothing.
TEST(E2eChangedInput, AnImageResizedByTheHostIsRefusedForItsSizeNotAsACorruptedFile) {
    test_support::TempDir dir;
    const fs::path input = dir.path() / "in.sof";
    const fs::path output = dir.path() / "out.rbf";
    write_sof(input, 4);
    for (const int64_t delta : {int64_t{4096}, int64_t{-4096}}) {
        SCOPED_TRACE(delta);
        std::unique_ptr<PGMIO_BITFIELD> read = read_image(input);
        ASSERT_NE(read, nullptr);
        const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(k_bits) + delta);
        auto resized = std::make_unique<PGMIO_BITFIELD>(*read, bits);
        MSG_RECORDER recorder;
        EXPECT_FALSE(convert_to_rbf(std::move(resized), input, output));
        EXPECT_EQ(errors_of(recorder),
                  std::vector<std::string>{"19192 File " + input.string() + " is unsupported - the image converted holds " +
                                           std::to_string(bits) + " bits where the frames of device SYNROADM hold " +
                                           std::to_string(k_bits)});
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"in.sof"});
    }
}

}  // namespace e2e_changed_input_test
