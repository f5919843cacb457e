// brenna's generation road, in this process, over an SRAM object file large
// enough that its image is mapped from the file rather than read (SYNROADM,
// 2 MiB): the file changed by another program after it was read and checked
// but before the frames are built (the container reader's test hook), cut
// short, written again with other bytes, or rewritten in place. The request
// must stop with 210026 naming the input and write nothing, never convert
// bytes other than those checked and never end on a signal. A file renamed
// over the input between the open and the mapping must not be converted in
// place of the one the stream read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_mapped_inputs.h"
#include "pgmio_pofio_export.h"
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

std::vector<char> bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, const std::vector<char>& bytes, int flags) {
    const int fd = ::open(path.c_str(), O_WRONLY | flags);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// What another program does to the input once it has been read.
enum class CHANGE { CUT_SHORT, CUT_AND_WRITTEN_AGAIN, REWRITTEN_IN_PLACE, RENAMED_OVER };

struct HOOK_STATE {
    std::string input;
    CHANGE change = CHANGE::CUT_SHORT;
    PGMIO_READ_POINT at = PGMIO_READ_POINT::READ;
    int calls = 0;
};
HOOK_STATE g_hook;

// The input's bytes with its second half inverted.
std::vector<char> second_half_inverted(const fs::path& path) {
    std::vector<char> bytes = bytes_of(path);
    for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) bytes[i] = static_cast<char>(~bytes[i]);
    return bytes;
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
    }
}

struct HOOK {
    HOOK(const fs::path& input, CHANGE change, PGMIO_READ_POINT at) {
        g_hook = {input.string(), change, at, 0};
        pgmio_set_read_hook_for_tests(&change_input);
    }
    ~HOOK() { pgmio_set_read_hook_for_tests(nullptr); }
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
fs::path make_input(const ROAD& road, const fs::path& dir) {
    const fs::path sof = dir / "big.sof";
    write_sof(sof, 1);
    if (road.input == std::string("big.sof")) return sof;
    std::vector<std::string> args = {"-c", sof.string(), (dir / "big.pof").string()};
    args.insert(args.end(), k_flash.begin(), k_flash.end());
    EXPECT_EQ(run_brenna(args).code, 0);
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
    };
    const CASE cases[] = {
        {"cut to half its length", CHANGE::CUT_SHORT},
        {"cut and written again with its second half changed", CHANGE::CUT_AND_WRITTEN_AGAIN},
        {"its second half rewritten in place", CHANGE::REWRITTEN_IN_PLACE},
    };
    for (const ROAD& road : k_roads) {
        for (const CASE& c : cases) {
            SCOPED_TRACE(std::string(road.name) + ", input " + c.name);
            test_support::TempDir in_dir;
            test_support::TempDir out_dir;
            const fs::path input = make_input(road, in_dir.path());
            OUTCOME r;
            {
                HOOK hook(input, c.change, PGMIO_READ_POINT::READ);
                r = run_brenna(request(road, input, out_dir.path()));
                EXPECT_EQ(g_hook.calls, 1);
            }
            EXPECT_EQ(r.internal_error, "");
            EXPECT_EQ(r.code, 1);
            bool named = false;
            for (const MSG_RECORD& m : r.messages)
                named = named || (m.id == 210026 && m.text.find(input.string()) != std::string::npos);
            EXPECT_TRUE(named) << "no 210026 naming " << input;
            EXPECT_TRUE(files_in(out_dir.path()).empty());
        }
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
            EXPECT_TRUE(bytes_of(out_dir.path() / o) == bytes_of(reference.path() / o)) << o;
    }
}

}  // namespace e2e_changed_input_test
