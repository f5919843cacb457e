// What brenna does by name in the temporary folder and the output folder of
// a request: every road of the end-to-end road table, the JTAG-chain roads
// (STAPL text, byte code, SVF, ISC), the key-programming road, encryption
// by the library and by hcrypt (a child), and signing run as separate
// processes under the file-call recorder
// (support/file_call_recorder.c, LD_PRELOAD), with TMPDIR and the output
// folder the test's own and the inputs in a third folder. A call on a name
// in either folder is allowed only when it cannot meet a name another user
// put there: the exclusive creation of a file (O_CREAT|O_EXCL|O_NOFOLLOW),
// a folder made 0700, moving or removing a name the request itself made,
// and anything inside a folder it made when the name is looked up from
// that folder (an *at call on its descriptor or one below it, or a
// relative name of a process whose working folder is that folder) rather
// than through its parent, where another user can move the folder and put
// a link at its name. Everything else (a reopen by name, also through
// /proc/self/fd/<n>; a re-mode, truncation or link by name; fopen; a change
// of folder by name) is listed with its process, call, path and flags.
// docs/architecture.md ("Side files") says how the log is judged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/e2e_device_sof.h"
#include "kvt/road_table.h"
#include "support/file_calls_judge.h"
#include "support/test_support.h"

namespace e2e_file_calls_test {

namespace {

namespace fs = std::filesystem;
using file_calls_judge::CALL;
using file_calls_judge::offences;
using file_calls_judge::read_log;

const char* const k_key_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// A run of brenna: its name in the listing, its arguments and, after the
// run, what it did.
struct RUN_OF {
    RUN_OF(std::string n, std::vector<std::string> a) : name(std::move(n)), args(std::move(a)) {}

    std::string name;
    std::vector<std::string> args;
    brenna_run::RUN run;
    std::vector<CALL> calls;
    std::vector<std::string> offences;
    size_t files = 0;  // regular files in the output folder afterwards

    // Whether a process of the run was the program `program`.
    bool ran(const std::string& program) const {
        for (const CALL& c : calls)
            if (c.name == "exec" && fs::path(c.path).filename() == program) return true;
        return false;
    }
};

class FileCalls : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(m_in);
        test_support::write_text(m_in / "aes.key", std::string("k1 ") + k_key_hex + "\n");
        test_support::write_text(m_in / "ekp.key", "k1 00112233445566778899aabbccddeef1\n");
        test_support::write_text(m_base / "settings.ini", "");
    }

    // Runs brenna for each of `runs` under the recorder, four at a time,
    // each in a fresh output folder with TMPDIR a fresh folder that everyone
    // may write (sticky, as /tmp), and fills in what each did. `asan_options`
    // are added to the sanitizer's options of the runs.
    void run_all(std::vector<RUN_OF>& runs, const std::string& asan_options = "") {
        std::atomic<size_t> next{0};
        std::vector<std::thread> workers;
        for (unsigned slot = 0; slot < 4; ++slot)
            workers.emplace_back([&, slot] {
                for (size_t i = next++; i < runs.size(); i = next++)
                    run_one(runs[i], m_base / std::to_string(slot), asan_options);
            });
        for (std::thread& w : workers) w.join();
    }

    void run_one(RUN_OF& r, const fs::path& slot, const std::string& asan_options) const {
        const fs::path out = slot / "out", tmp = slot / "tmp", scratch = slot / "scratch";
        fs::remove_all(slot);
        for (const fs::path& d : {slot, out, tmp, scratch}) fs::create_directory(d);
        fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
        const fs::path log = scratch / "calls.log";
        const std::string environment = "VELLUM_INI=" + brenna_run::quote((m_base / "settings.ini").string()) +
                                        " TMPDIR=" + brenna_run::quote(tmp.string()) + " " +
                                        file_calls_judge::recorder_environment(log, asan_options);
        r.run = brenna_run::run_with(out, scratch, r.args, environment);
        r.calls = read_log(log);
        r.offences = offences(r.calls, {tmp.string(), out.string()});
        for (const auto& e : fs::directory_iterator(out)) r.files += e.is_regular_file() ? 1 : 0;
    }

    // The offences of `runs`, one line each headed by the run's name.
    static std::string listing(const std::vector<RUN_OF>& runs) {
        std::string text;
        for (const RUN_OF& r : runs) {
            if (r.calls.empty()) text += r.name + ": the recorder wrote nothing\n";
            for (const std::string& o : r.offences) text += r.name + ": " + o + "\n";
        }
        return text;
    }

    std::string in(const std::string& name) const { return (m_in / name).string(); }

    test_support::TempDir m_root;
    const fs::path m_base = fs::canonical(m_root.path());
    const fs::path m_in = m_base / "in";
};

}  // namespace

// The judge itself, on a log of calls around a folder the request made
// ("T/vellum.1" in the watched temporary folder T): a name inside it counts
// only when it was looked up from the folder or below it; the same name
// given whole (as hcrypt was handed its key file) is listed, whoever makes
// the call.
TEST(FileCallsJudge, ANameInsideTheRequestsFolderCountsOnlyWhenLookedUpFromIt) {
    const std::string t = "/w/T", side = t + "/vellum.1", key = side + "/KEY1.key";
    const CALL made{"1", "mkdtemp", "0", "0", "700", side, "", "", ""};
    const CALL opened{"1", "open", "3", "30000", "0", side, "", "", ""};  // O_DIRECTORY|O_NOFOLLOW
    const struct {
        const char* name;
        CALL call;
        bool listed;
    } cases[] = {
        {"created through the folder's descriptor", {"1", "openat", "4", "200c2", "600", key, "", side, ""}, false},
        {"opened by a child whose working folder is the folder", {"2", "open", "3", "0", "0", key, "", side, ""},
         false},
        {"opened below a sub-folder's descriptor", {"1", "openat", "5", "0", "0", side + "/a/b", "", side + "/a", ""},
         false},
        {"renamed within the folder through its descriptor",
         {"1", "rename", "0", "0", "0", key, side + "/KEY2.key", side, side}, false},
        {"the key handed to a child by its full path", {"2", "open", "3", "0", "0", key, "", "", ""}, true},
        {"created by its full path", {"1", "open", "4", "200c2", "600", key, "", "", ""}, true},
        {"looked up from the temporary folder", {"1", "openat", "4", "0", "0", key, "", t, ""}, true},
        {"removed by its full path", {"1", "unlink", "0", "0", "0", key, "", "", ""}, true},
        {"renamed out of the folder by its full path",
         {"1", "rename", "0", "0", "0", key, t + "/x", "", t}, true},
        {"renamed into the folder by its full path",
         {"1", "rename", "0", "0", "0", t + "/x", key, t, ""}, true},
        {"reopened through a descriptor's name", {"1", "open@fd", "5", "0", "0", key, "", "", ""}, true},
        {"the folder itself reached through its descriptor's name",
         {"1", "open@fd", "5", "210000", "0", side, "", "", ""}, false},
        {"the folder itself looked up from its descriptor", {"1", "open", "5", "290000", "0", side, "", side, ""},
         false},
        {"the folder itself by its full path, without O_NOFOLLOW", {"1", "open", "5", "290000", "0", side, "", "", ""},
         true},
        {"another folder of the temporary folder through a descriptor's name",
         {"1", "open@fd", "5", "210000", "0", t + "/other", "", "", ""}, true},
        {"the folder entered by its name", {"1", "chdir", "0", "0", "0", side, "", "", ""}, true},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> found = offences({made, opened, c.call}, {t});
        EXPECT_EQ(found.size(), c.listed ? 1u : 0u) << c.name << (found.empty() ? "" : ": " + found[0]);
    }
}

TEST_F(FileCalls, EveryRoadOfTheTableTouchesOnlyNamesItMade) {
    std::set<std::pair<std::string, std::string>> done;
    std::vector<RUN_OF> runs;
    std::vector<int> codes;
    for (const road_table::LINE& line : road_table::lines()) {
        if (!done.insert({line.sample, line.road}).second) continue;
        const road_table::ROAD* road = road_table::find(line.sample, line.road);
        ASSERT_NE(road, nullptr) << line.sample << " " << line.road;
        runs.push_back({line.sample + " " + line.road, road_table::args_for(*road, brenna_run::sample(line.sample))});
        codes.push_back(line.code);
    }
    // The same requests run with the leak check in RoadOutputs (brenna in
    // that test's process, every road of the table); here the file calls
    // are the matter, and the leak scan at each process's end cost about a
    // fifth of these runs' processor time.
    run_all(runs, ":detect_leaks=0");
    size_t written = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].run.code, codes[i]) << runs[i].name << "\n" << runs[i].run.out << runs[i].run.err;
        written += runs[i].files;
    }
    EXPECT_GE(written, 60u);
    EXPECT_EQ(listing(runs), "");
}

// The JTAG-chain roads: STAPL text, byte code and SVF of an SRAM object
// file, the same and ISC of a programmer object file of an EEPROM CPLD, and
// STAPL text and SVF through the flash loader of a JTAG indirect
// configuration file.
TEST_F(FileCalls, JtagChainRoadsTouchOnlyNamesTheyMade) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> roads = {
        {"synroad.sof", {"jam", "jbc", "svf"}},
        {"olvan7000aed1.pof", {"jam", "jbc", "svf", "isc"}},
        {"teskard1.jic", {"jam", "svf"}},
    };
    std::vector<RUN_OF> runs;
    for (const auto& [sample, extensions] : roads)
        for (const std::string& ext : extensions)
            runs.push_back({sample + " " + ext, {"-c", brenna_run::sample(sample), "out." + ext}});
    run_all(runs);
    for (const RUN_OF& r : runs) {
        EXPECT_EQ(r.run.code, 0) << r.name << "\n" << r.run.out << r.run.err;
        EXPECT_EQ(r.files, 1u) << r.name;
    }
    EXPECT_EQ(listing(runs), "");
}

// The key roads: a key-programming file, a raw binary encrypted by the
// library and one encrypted by hcrypt (which must have run under the
// recorder too), and a signed raw binary.
TEST_F(FileCalls, KeyRoadsTouchOnlyNamesTheyMade) {
    e2e_device_sof::write_device_sof(m_in / "o.sof", "ORMANDVD1");
    e2e_device_sof::write_device_sof(m_in / "c.sof", "CALDRITH5ES");
    e2e_device_sof::write_signed_design_sof(m_in / "signed.sof");
    int status = 0;
    const std::string made = test_support::command_output(
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + brenna_run::quote(in("s.pem")) +
            " 2>&1",
        status);
    ASSERT_EQ(status, 0) << made;

    const std::vector<std::string> encrypt = {"-o", "encryption=on", "-o", "key_file1=" + in("aes.key"),
                                              "-o", "key1=k1"};
    std::vector<RUN_OF> runs = {
        {"ekp",
         {"-c", brenna_run::sample("synroad.sof"), "out.ekp", "-o", "key_file1=" + in("ekp.key"), "-o", "key1=k1"}},
        {"aes", {"-c", in("o.sof"), "enc.rbf"}},
        {"hcrypt", {"-c", in("c.sof"), "enc.rbf"}},
        {"signing",
         {"-c", in("signed.sof"), "o.rbf", "-o", "signing=SIGNING_ECDSA256", "-o",
          "bitstream_signing_pem_file=" + in("s.pem")}},
    };
    for (RUN_OF& r : runs)
        if (r.name == "aes" || r.name == "hcrypt") r.args.insert(r.args.end(), encrypt.begin(), encrypt.end());
    run_all(runs);
    for (const RUN_OF& r : runs) {
        EXPECT_EQ(r.run.code, 0) << r.name << "\n" << r.run.out << r.run.err;
        EXPECT_EQ(r.files, 1u) << r.name;
    }
    EXPECT_TRUE(runs[2].ran("hcrypt")) << "hcrypt did not run under the recorder";
    EXPECT_EQ(listing(runs), "");
}

}  // namespace e2e_file_calls_test
