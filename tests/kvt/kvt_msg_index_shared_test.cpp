// An information id switched off on brenna's side silences vellum's factory:
// a child process runs brenna's own main (linked as brenna is, against the
// shared libvellum and the shared platform library) after the program has
// switched the id off in the message index, and the message vellum would
// post while it reads the file is gone, nothing else. Static copies of the
// index in the program and the library would keep the message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt_cmd_framework.h"
#include "noticer/noticer.h"
#include "prefstore/prefstore.h"
#include "progshared/crc_engine.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using brenna_run::RUN;

constexpr unsigned k_unknown_construct = 210095;  // "Encountered unknown file construct"

// The sample SRAM object file with one packet of a tag the format does not
// know (60) before its terminator, the count and CRC made right again.
std::string sof_with_unknown_packet(const fs::path& at) {
    std::vector<uint8_t> b = test_support::read_bytes(brenna_run::sample("synimg16.sof"));
    EXPECT_GT(b.size(), 20u);
    const std::vector<uint8_t> packet = {60, 0, 3, 0, 0, 0, 9, 9, 9};
    b.insert(b.end() - 8, packet.begin(), packet.end());  // the terminator is the last 8 bytes
    ++b[8];                                                // packet count, little-endian, below 255
    const uint16_t crc = static_cast<uint16_t>(pgmio_crc16_x25().compute(b.data(), b.size() - 2));
    b[b.size() - 2] = static_cast<uint8_t>(crc);
    b[b.size() - 1] = static_cast<uint8_t>(crc >> 8);
    test_support::write_bytes(at, b);
    return at.string();
}

// brenna's main in a child of this test process, with `off` switched off in
// the message index first (0: none) and the developer switch of -i on.
RUN run_brenna_main(const fs::path& scratch, const std::vector<std::string>& args, unsigned off) {
    const fs::path out = scratch / "child_out.txt";
    const fs::path err = scratch / "child_err.txt";
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) _exit(99);
        cfg_test_set_value("KVT_EXTRA_INFO", "on");
        if (off != 0) MSG_INDEX::get_default_index().set_suppressed(off, true);
        std::vector<std::string> words = {"brenna"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        // As brenna's main does.
        kvt_cmd_install_exception_hooks();
        msg_set_stack_size(0);
        const int code = msg_exe_main(static_cast<int>(words.size()), argv.data(), kvt_cmd_run_framework);
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }
    RUN r;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
    r.out = test_support::read_text(out);
    r.err = test_support::read_text(err);
    return r;
}

}  // namespace

TEST(KvtMsgIndexShared, IdSwitchedOffInTheProgramSilencesTheLibrarysMessage) {
    test_support::TempDir dir;
    const std::string sof = sof_with_unknown_packet(dir.path() / "odd.sof");
    const std::vector<std::string> args = {"-i", sof};
    const std::string info = "Info (210095): Encountered unknown file construct (tag 60) in file " + sof + "\n";

    // With the id on, the child answers as the built brenna does, the
    // library's message included.
    const RUN brenna = brenna_run::run(dir.path(), dir.path(), args, "KVT_EXTRA_INFO = on\n");
    const RUN on = run_brenna_main(dir.path(), args, 0);
    EXPECT_EQ(on.code, 0) << on.err;
    EXPECT_EQ(on.code, brenna.code);
    EXPECT_EQ(on.out, brenna.out);
    EXPECT_EQ(on.err, brenna.err);
    EXPECT_THAT(on.err, testing::HasSubstr(info));
    EXPECT_THAT(on.out, testing::HasSubstr("Device: SYNIMG16"));

    // Switched off by the program: only that message goes.
    const RUN off = run_brenna_main(dir.path(), args, k_unknown_construct);
    EXPECT_EQ(off.code, 0) << off.err;
    EXPECT_EQ(off.out, on.out);
    std::string expected_err = on.err;
    for (size_t at; (at = expected_err.find(info)) != std::string::npos;) expected_err.erase(at, info.size());
    EXPECT_EQ(off.err, expected_err);

    // Another id switched off leaves it alone.
    const RUN other = run_brenna_main(dir.path(), args, k_unknown_construct + 1);
    EXPECT_EQ(other.err, on.err);
}
