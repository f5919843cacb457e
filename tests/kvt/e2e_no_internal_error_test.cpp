// Roads that users met as internal errors, each as the user meets it:
// the engineering chain loader a developer setting puts in front of a
// secure-device-manager design's raw programming data (whose main-image
// pointers are edited over it), and a device-database folder
// (VELLUM_DEVICEDB) that lacks one of its parts. Each request writes its
// files (exit 0) or is refused with a catalog message, nothing written
// (exit 1); none stops on "*** Internal Error" (exit 2).
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt/kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "prefstore/prefstore.h"
#include "sample_maker.h"
#include "kvt/kvt_device_sweep.h"
#include "support/test_support.h"

namespace e2e_no_internal_error_test {

namespace fs = std::filesystem;

struct OUTCOME {
    int code = -1;
    std::string internal_error;
    std::vector<MSG_RECORD> messages;
};

OUTCOME run(const std::vector<std::string>& args) {
    MSG_RECORDER recorder;
    const KVT_IN_PROCESS_RUN r = kvt_run_in_process(args);
    return {r.code, r.internal_error, recorder.records()};
}

std::string errors_of(const OUTCOME& o) {
    std::string text;
    for (const MSG_RECORD& m : o.messages)
        if (m.severity == MSG_SEVERITY::ERROR) text += "[" + std::to_string(m.id) + ": " + m.text + "]";
    return text;
}

// The descriptor's main-image pointers (count at byte 7936, pointers from
// byte 7944, 64-bit little-endian) of the raw programming data `rpd`
// whose design starts at byte `at`; the data's bytes are bit-reversed
// when `reversed`. None when the count is not 1 to 6.
std::vector<uint64_t> main_pointers(const std::vector<uint8_t>& rpd, size_t at, bool reversed) {
    auto byte = [&](size_t i) {
        uint8_t b = rpd.at(at + i);
        if (!reversed) return b;
        uint8_t r = 0;
        for (int k = 0; k < 8; ++k) r = static_cast<uint8_t>(r | (((b >> k) & 1) << (7 - k)));
        return r;
    };
    auto le = [&](size_t i, int n) {
        uint64_t v = 0;
        for (int k = n - 1; k >= 0; --k) v = (v << 8) | byte(i + static_cast<size_t>(k));
        return v;
    };
    const uint64_t count = le(7936, 4);
    std::vector<uint64_t> pointers;
    if (count == 0 || count > 6) return pointers;
    for (uint64_t k = 0; k < count; ++k) pointers.push_back(le(7944 + 8 * k, 8));
    return pointers;
}

class E2eNoInternalError : public testing::Test {
protected:
    void TearDown() override { cfg_test_clear(); }
    test_support::TempDir m_dir;
    fs::path out(const std::string& name) const { return m_dir.path() / name; }
};

// PGMIO_ENG_CERT_UID_DEVELOPER puts the engineering chain loader and the
// certificate in front of a secure-device-manager design: its raw
// programming data is the loader, the certificate and the design, whose
// main-image pointers count the bytes put in front (absolute pointers,
// use_relative=off) or stay 0 (relative, the default). A remote-update
// upgrade image, whose pointers are laid out by counting descriptors from
// the file's start, is refused naming the loader, nothing written.
TEST_F(E2eNoInternalError, RawProgrammingDataIsWrittenOverTheEngineeringLoaderPutInFront) {
    const std::string sof = brenna_run::sample("teskard1.sof");
    const auto plain_and_loaded = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = {"-c", sof, out("t.rpd").string()};
        for (const std::string& o : options) args.insert(args.end(), {"-o", o});
        const OUTCOME plain = run(args);
        EXPECT_EQ(plain.code, 0) << errors_of(plain);
        std::vector<uint8_t> plain_bytes = test_support::read_bytes(out("t.rpd"));
        fs::remove(out("t.rpd"));
        cfg_test_set_value("PGMIO_ENG_CERT_UID_DEVELOPER", "0123456789ABCDEF");
        const OUTCOME loaded = run(args);
        cfg_test_clear();
        EXPECT_EQ(loaded.internal_error, "");
        EXPECT_EQ(loaded.code, 0) << errors_of(loaded);
        std::vector<uint8_t> loaded_bytes = fs::exists(out("t.rpd")) ? test_support::read_bytes(out("t.rpd"))
                                                                      : std::vector<uint8_t>{};
        fs::remove(out("t.rpd"));
        return std::pair{plain_bytes, loaded_bytes};
    };

    {
        SCOPED_TRACE("relative main-image pointers");
        const auto [plain, loaded] = plain_and_loaded({});
        ASSERT_GT(loaded.size(), plain.size());
        const size_t in_front = loaded.size() - plain.size();
        EXPECT_GE(in_front, 8192u) << "the certificate alone is 8 KiB";
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), loaded.begin() + static_cast<std::ptrdiff_t>(in_front)));
    }
    {
        SCOPED_TRACE("absolute main-image pointers");
        const auto [plain, loaded] = plain_and_loaded({"use_relative=off"});
        ASSERT_GT(loaded.size(), plain.size());
        const size_t in_front = loaded.size() - plain.size();
        // The bit order is the one in which the descriptor holds a count
        // of pointers; the plain file's are those of a design at address 0,
        // past the descriptor and within the file.
        bool reversed = false;
        std::vector<uint64_t> before = main_pointers(plain, 0, false);
        if (before.empty()) {
            reversed = true;
            before = main_pointers(plain, 0, true);
        }
        ASSERT_FALSE(before.empty());
        for (const uint64_t p : before) {
            EXPECT_GT(p, 0u);
            EXPECT_LT(p, plain.size());
        }
        std::vector<uint64_t> expected;
        for (const uint64_t p : before) expected.push_back(p + in_front);
        EXPECT_EQ(main_pointers(loaded, in_front, reversed), expected);
        // Nothing but the pointers moved.
        size_t differing = 0;
        for (size_t i = 0; i < plain.size(); ++i) differing += plain[i] != loaded[in_front + i];
        EXPECT_GT(differing, 0u);
        EXPECT_LE(differing, 8 * before.size());
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 7936, loaded.begin() + static_cast<std::ptrdiff_t>(in_front)));
    }

    {
        SCOPED_TRACE("an upgrade image laid out from address 0");
        cfg_test_set_value("PGMIO_ENG_CERT_UID_DEVELOPER", "0123456789ABCDEF");
        const OUTCOME r = run({"-c", sof, out("u.rpd").string(), "-o", "rsu_upgrade=on"});
        EXPECT_EQ(r.internal_error, "");
        EXPECT_EQ(r.code, 1);
        bool named = false;
        for (const MSG_RECORD& m : r.messages)
            named = named || (m.id == 20398 && m.text.find("engineering chain loader") != std::string::npos);
        EXPECT_TRUE(named) << errors_of(r);
        EXPECT_FALSE(fs::exists(out("u.rpd")));
    }
}

// The same with the developer settings that change what is put in front,
// and on the other secure-device-manager devices and their raw binaries:
// each request writes its files or is refused, never stopped.
TEST_F(E2eNoInternalError, EngineeringLoaderSettingsOnEveryRawRoadEndWithFilesOrARefusal) {
    const fs::path loader = out("loader.bin");
    test_support::write_bytes(loader, std::vector<uint8_t>(8192, 0x5A));
    const fs::path cert = out("cert.bin");
    test_support::write_bytes(cert, std::vector<uint8_t>(8192, 0xC3));
    struct SETTINGS {
        const char* name;
        std::vector<std::pair<std::string, std::string>> values;
    };
    const SETTINGS settings[] = {
        {"unique id", {}},
        {"certificate skipped", {{"PGMIO_SKIP_CERT_DEVELOPER", "on"}}},
        {"certificate replaced", {{"PGMIO_REPLACE_CERT_PATH_DEVELOPER", cert.string()}}},
        {"loader replaced", {{"PGMIO_REPLACE_ENG_LOADER_PATH_DEVELOPER", loader.string()}}},
    };
    for (const char* device : {"TESKARD2", "YSSELTARND1"})
        test_support::write_bytes(out(std::string(device) + ".sof"), sdm_sof(device));
    const std::vector<std::vector<std::string>> roads = {
        {"-c", brenna_run::sample("teskard1.sof"), out("o.rpd").string()},
        {"-c", brenna_run::sample("teskard1.sof"), out("o.rbf").string(), out("o.rpd").string()},
        {"-c", brenna_run::sample("teskard1.sof"), out("o.rpd").string(), "-o", "use_relative=off"},
        {"-c", brenna_run::sample("teskard1.sof"), out("o.rpd").string(), "-o", "rsu_upgrade=on", "-o",
         "s_addr=0x100000"},
        {"-c", out("TESKARD2.sof").string(), out("o.rpd").string()},
        {"-c", out("YSSELTARND1.sof").string(), out("o.rbf").string(), out("o.rpd").string()},
    };
    for (const SETTINGS& s : settings) {
        for (const std::vector<std::string>& road : roads) {
            SCOPED_TRACE(std::string(s.name) + ": " + road[1] + " " + road[2]);
            cfg_test_set_value("PGMIO_ENG_CERT_UID_DEVELOPER", "0123456789ABCDEF");
            for (const auto& [name, value] : s.values) cfg_test_set_value(name, value);
            const OUTCOME r = run(road);
            cfg_test_clear();
            EXPECT_EQ(r.internal_error, "");
            EXPECT_TRUE(r.code == 0 || r.code == 1) << r.code << errors_of(r);
            if (r.code == 1) {
                EXPECT_FALSE(fs::exists(out("o.rpd")));
                EXPECT_NE(errors_of(r), "");
            }
            fs::remove(out("o.rpd"));
            fs::remove(out("o.rbf"));
        }
    }
}

// Developer settings that once stopped their roads, each as a user sets
// it: the request writes its files, the output compared with the same
// request without the setting (the bytes it adds: the post-chain pad is
// one byte more of a raw binary and has no place in a JTAG file), or is
// refused by the catalog message that names the cause, nothing written.
TEST_F(E2eNoInternalError, DeveloperSettingsOnTheirRoadsEndWithFilesOrARefusal) {
    struct CASE {
        const char* name;
        std::pair<std::string, std::string> setting;
        std::vector<std::string> args;  // input sample, outputs (in the case's folder), options
        unsigned refusal;               // 0: written
        long grows = 0;                 // bytes the first output gains over the request without the setting
        bool same = false;              // the first output is the request's without the setting
    };
    const auto road = [&](const char* sample, std::vector<std::string> outputs, std::vector<std::string> options) {
        std::vector<std::string> args = {"-c", brenna_run::sample(sample)};
        for (const std::string& o : outputs) args.push_back(out(o).string());
        for (const std::string& o : options) args.insert(args.end(), {"-o", o});
        return args;
    };
    const CASE cases[] = {
        {"CvP files of a device whose option frame has no CvP option",
         {"PGMIO_CREATE_CVP_FILES", "on"},
         road("synroad.sof", {"o.pof", "o.rpd", "o.map"}, {"device=SYNASC4K", "mode=ACTIVE_SERIAL_X4"}),
         210123},
        {"CvP on where the periphery is shorter than the count leaves out",
         {"PGMIO_ENABLE_CVP", "on"},
         road("synprorm_base.sof", {"o.rbf", "o.fif"}, {}),
         20355},
        {"option-register fields without a place in the register",
         {"PGMIO_USE_PCF_DEFAULTS_FOR_OPTION_BITS", "off"},
         road("synprorm_base.sof", {"o.rbf", "o.fif"}, {}),
         0},
        {"post-chain pad on a raw binary", {"PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES", "1"},
         road("synroad.sof", {"o.rbf"}, {}), 0, 1},
        {"post-chain pad on a STAPL file", {"PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES", "1"},
         road("synroad.sof", {"o.jam"}, {}), 0, 0, true},
    };
    const auto outputs = [](const std::vector<std::string>& args) {
        std::vector<fs::path> files;
        for (size_t i = 2; i < args.size() && args[i] != "-o"; ++i) files.emplace_back(args[i]);
        return files;
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<fs::path> files = outputs(c.args);
        std::vector<uint8_t> plain;
        const bool compared = c.refusal == 0 && (c.grows != 0 || c.same);
        if (compared) {
            const OUTCOME r = run(c.args);
            ASSERT_EQ(r.code, 0) << errors_of(r);
            plain = test_support::read_bytes(files.front());
            for (const fs::path& f : files) fs::remove(f);
        }
        cfg_test_set_value(c.setting.first, c.setting.second);
        const OUTCOME r = run(c.args);
        cfg_test_clear();
        EXPECT_EQ(r.internal_error, "");
        if (c.refusal != 0) {
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(errors_of(r).find("[" + std::to_string(c.refusal) + ":"), std::string::npos) << errors_of(r);
            for (const fs::path& f : files) EXPECT_FALSE(fs::exists(f)) << f;
            for (const auto& entry : fs::directory_iterator(m_dir.path())) ADD_FAILURE() << "left " << entry.path();
        } else {
            ASSERT_EQ(r.code, 0) << errors_of(r);
            for (const fs::path& f : files) EXPECT_TRUE(fs::exists(f)) << f;
            const std::vector<uint8_t> set = test_support::read_bytes(files.front());
            if (compared) {
                EXPECT_EQ(static_cast<long>(set.size()) - static_cast<long>(plain.size()), c.grows);
            }
            if (c.same) {
                EXPECT_TRUE(set == plain) << "the setting changed the file";
            }
        }
        for (const fs::path& f : files) fs::remove(f);
    }
}

// A processor-system split (-o hps=on) of a design the frame generator
// builds as one bitstream (SYNHPSFB, a device with generator-prepared
// sections whose processor system is configured first) has no section to
// split off: refused naming the device, nothing written, where the split
// used to stop on its missing second list.
TEST_F(E2eNoInternalError, AProcessorSystemSplitOfAOneListDesignIsRefusedByName) {
    const fs::path sof = out("hpsfb.sof");
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNHPSFB");
    ASSERT_NE(device, nullptr);
    const std::vector<kvt_device_sweep::INPUT> inputs = kvt_device_sweep::inputs_of(device);
    ASSERT_FALSE(inputs.empty());
    ASSERT_EQ(inputs.front().kind, "sof");
    ASSERT_EQ(kvt_device_sweep::make_input(inputs.front(), sof), "");
    for (const char* output : {"o.rbf", "o.pof"}) {
        SCOPED_TRACE(output);
        std::vector<std::string> args = {"-c", sof.string(), out(output).string(), "-o", "hps=on"};
        if (std::string(output) == "o.pof") args.insert(args.end(), {"-o", "device=SYNASC256M"});
        const OUTCOME r = run(args);
        EXPECT_EQ(r.internal_error, "");
        EXPECT_EQ(r.code, 1) << errors_of(r);
        EXPECT_NE(errors_of(r).find("SYNHPSFB"), std::string::npos) << errors_of(r);
        EXPECT_FALSE(fs::exists(out(output)));
    }
}

// The build's device-database folder with one of its parts left out, as
// VELLUM_DEVICEDB names it: the road that reads the part writes its file
// or is refused with a catalog message, nothing written, never an internal
// error. One brenna process per part (the database is read once per
// process); the record files, the fault-injection and sensitivity
// databases each go as one part.
TEST_F(E2eNoInternalError, ADeviceDatabaseFolderWithoutOneOfItsPartsNeverStopsARequest) {
    const fs::path built = fs::path(VELLUM_BINARY_DIR) / "devicedb";
    ASSERT_TRUE(fs::exists(built / "programmer" / "pgm_parts.txt"));
    fs::copy_file(brenna_run::sample("synroad.sof"), out("synroad.sof"));
    fs::copy_file(brenna_run::sample("teskard1.sof"), out("teskard1.sof"));
    fs::copy_file(brenna_run::sample("olvan7000aed1.pof"), out("olvan7000aed1.pof"));
    fs::copy_file(brenna_run::sample("synprorm_base.sof"), out("synprorm_base.sof"));
    using ROAD = std::vector<std::string>;
    const ROAD rbf = {"-c", "synroad.sof", "o.rbf"};
    const ROAD jic = {"-c", "synroad.sof", "o.jic", "-o", "device=SYNASC4K", "-o", "mode=ACTIVE_SERIAL_X4"};
    const ROAD svf = {"-c", "olvan7000aed1.pof", "o.svf"};
    const ROAD fif = {"-c", "synprorm_base.sof", "o.rbf", "o.fif"};
    const ROAD sdm_jic = {"-c", "teskard1.sof", "o.jic", "-o", "device=SYNASC256M"};
    const ROAD rpd = {"-c", "teskard1.sof", "o.rpd"};
    // Each part: what names it (a file or folder, or a pattern of names in
    // programmer/), and the road that reads it.
    struct PART {
        std::string name;
        std::function<bool(const fs::path&)> holds;
        ROAD road;
    };
    const auto named = [](const std::string& relative) {
        return [relative](const fs::path& p) { return p.string() == relative; };
    };
    const auto ending = [](const std::string& end) {
        return [end](const fs::path& p) {
            return p.parent_path() == "programmer" && p.filename().string().ends_with(end);
        };
    };
    const std::vector<PART> parts = {
        {"the parts list", named("programmer/pgm_parts.txt"), rbf},
        {"the programming-control files", ending(".pcf"), svf},
        {"the record archives", ending("_pcf.ddb"), rbf},
        {"the adapter database", named("programmer/adapter_db.ddb"), svf},
        {"the fault-injection databases", ending(".fid"), fif},
        {"the sensitivity definitions",
         [](const fs::path& p) {
             return p.parent_path() == "programmer" && p.filename().string().rfind("synseu", 0) == 0;
         },
         fif},
        {"the firmware", named("programmer/firmware"), sdm_jic},
        {"the fuse databases", named("programmer/fuse"), rpd},
        {"the helper images", named("programmer/helper_sofs"), jic},
        {"the boundary-scan table", named("platform/boundary_scan.json"), svf},
        {"the compact device table", named("platform/devicedb.bin"), rbf},
        {"the device table", named("platform/devicedb.json"), rbf},
        {"the flash table", named("platform/flashdb.json"), jic},
        {"the serial-flash-loader table", named("platform/sfl_flashes.json"), jic},
    };
    // Every entry of the folder belongs to a part (a new one needs a row).
    for (const char* folder : {"programmer", "platform"})
        for (const auto& entry : fs::directory_iterator(built / folder)) {
            const fs::path relative = fs::relative(entry.path(), built);
            EXPECT_TRUE(std::any_of(parts.begin(), parts.end(), [&](const PART& p) { return p.holds(relative); }))
                << relative << " is no part of the table";
        }
    test_support::TempDir scratch;
    for (const PART& part : parts) {
        SCOPED_TRACE("without " + part.name);
        test_support::TempDir db;
        // The folder linked file by file (a copy where links cannot be made).
        for (auto it = fs::recursive_directory_iterator(built); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path relative = fs::relative(it->path(), built);
            if (part.holds(relative)) {
                if (it->is_directory()) it.disable_recursion_pending();
                continue;
            }
            if (it->is_directory()) {
                fs::create_directories(db.path() / relative);
                continue;
            }
            std::error_code ec;
            fs::create_hard_link(it->path(), db.path() / relative, ec);
            if (ec) fs::copy_file(it->path(), db.path() / relative);
        }
        const brenna_run::RUN r =
            brenna_run::run_with(m_dir.path(), scratch.path(), part.road,
                                 "VELLUM_INI= VELLUM_DEVICEDB=" + brenna_run::quote(db.path().string()));
        const std::string messages = r.out + r.err;
        EXPECT_TRUE(r.code == 0 || r.code == 1) << r.code << messages;
        EXPECT_EQ(messages.find("Internal Error"), std::string::npos) << messages;
        for (size_t i = 2; i < part.road.size() && part.road[i] != "-o"; ++i) {
            if (r.code == 1) {
                EXPECT_FALSE(fs::exists(out(part.road[i]))) << part.road[i];
            }
            fs::remove(out(part.road[i]));
        }
        if (r.code == 1) {
            EXPECT_NE(messages.find("Error ("), std::string::npos) << messages;
        }
    }
}

}  // namespace e2e_no_internal_error_test
