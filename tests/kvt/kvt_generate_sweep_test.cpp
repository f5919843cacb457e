// brenna's generation road over the shipped configuration devices, in this
// process: `-c synroad.sof o.<pof|jic|rbf> -o device=<D> [-o mode=<M>]` for
// every configuration device of the device index and every mode name the
// settings accept (and none). Each request either writes its file (exit 0)
// or refuses with a catalog message and writes nothing (exit 1); none stops
// on an internal error.
//
// By default one device of each configuration-device family takes part;
// VELLUM_SWEEP_ALL_DEVICES=1 walks every device (a run by hand: the whole
// table takes long under the sanitizers).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "genshared/kvt_db.h"
#include "kvt/brenna_run.h"
#include "kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "support/test_support.h"

namespace kvt_generate_sweep_test {

namespace {

namespace fs = std::filesystem;
using A = KVT_CMD_TEST_ACCESS;

// The families whose devices hold a configuration image for another device:
// active serial, the legacy serial devices, parallel flash and the enhanced
// configuration devices.
const std::set<DEV_FAMILY_ENUM> k_configuration_families = {DEV_FAMILY_ASC, DEV_FAMILY_LCV1, DEV_FAMILY_LCV2,
                                                            DEV_FAMILY_KOVAR_CFI, DEV_FAMILY_GALLOCH};

// The devices of the index, in index order, whose family is (or, with
// `configuration` false, is not) a configuration-device family; with `all`
// false, the first of each family.
std::vector<std::string> devices_of(bool configuration, bool all) {
    std::vector<std::string> names;
    std::set<DEV_FAMILY_ENUM> seen;
    for (const ZOD_AVOICE* device : ZOD_AVOICE_INDEX::get_device_list()) {
        const DEV_FAMILY_ENUM family = device->get_family_type();
        if ((k_configuration_families.count(family) != 0) != configuration) continue;
        if (!all && !seen.insert(family).second) continue;
        names.push_back(device->get_name());
    }
    return names;
}

struct OUTCOME {
    int code = -1;
    std::string internal_error;  // empty: none
    std::vector<MSG_RECORD> messages;
};

OUTCOME run_brenna(std::vector<std::string> args) {
    A::fresh();
    args.insert(args.begin(), "brenna");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    OUTCOME outcome;
    MSG_RECORDER recorder;
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    try {
        outcome.code = kvt_cmd_run_framework(static_cast<int>(args.size()), argv.data());
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        outcome.internal_error = e.what();
    }
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    outcome.messages = recorder.records();
    A::fresh();
    return outcome;
}

bool has_catalog_refusal(const std::vector<MSG_RECORD>& messages) {
    for (const MSG_RECORD& m : messages)
        if (m.id != 0 && (m.severity == MSG_SEVERITY::ERROR || m.severity == MSG_SEVERITY::OK_PROMPT)) return true;
    return false;
}

std::string ids_of(const std::vector<MSG_RECORD>& messages) {
    std::string text;
    for (const MSG_RECORD& m : messages) text += " " + std::to_string(m.id);
    return text;
}

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

// Runs `-c synroad.sof o.<type> -o device=<device> [-o mode=<mode>]` in
// `dir` and adds what went wrong to `wrong`; true when the file was written.
bool sweep_request(const fs::path& dir, const std::string& device, const std::string& mode, const char* type,
                   std::vector<std::string>& wrong) {
    const std::string output = (dir / (std::string("o.") + type)).string();
    std::vector<std::string> args = {"-c", brenna_run::sample("synroad.sof"), output, "-o", "device=" + device};
    if (!mode.empty()) args.insert(args.end(), {"-o", "mode=" + mode});
    const std::string request = device + " " + (mode.empty() ? "(no mode)" : mode) + " ." + type;

    const OUTCOME r = run_brenna(args);
    const std::vector<std::string> files = files_in(dir);
    bool written = false;
    if (!r.internal_error.empty()) {
        wrong.push_back(request + ": internal error \"" + r.internal_error + "\"");
    } else if (r.code == 0) {
        if (files != std::vector<std::string>{std::string("o.") + type})
            wrong.push_back(request + ": exit 0 without exactly its file");
        written = true;
    } else if (r.code == 1) {
        if (!files.empty()) wrong.push_back(request + ": exit 1 left files");
        if (!has_catalog_refusal(r.messages))
            wrong.push_back(request + ": exit 1 without a catalog error (ids" + ids_of(r.messages) + ")");
    } else {
        wrong.push_back(request + ": exit " + std::to_string(r.code));
    }
    for (const std::string& f : files) fs::remove_all(dir / f);
    return written;
}

std::string report_of(const std::vector<std::string>& wrong) {
    std::string report;
    for (const std::string& f : wrong) report += "\n  " + f;
    return report;
}

}  // namespace

TEST(KvtGenerateSweep, EveryDeviceModeAndOutputEndsWithItsFileOrACatalogRefusal) {
    const char* all = std::getenv("VELLUM_SWEEP_ALL_DEVICES");
    const std::vector<std::string> devices = devices_of(true, all != nullptr && std::string(all) == "1");
    ASSERT_GE(devices.size(), k_configuration_families.size());
    std::vector<std::string> modes = KVT_DB::get_enum_values(KVT_CMD_PARAM_SETTINGS_MODE);
    ASSERT_FALSE(modes.empty());
    modes.insert(modes.begin(), "");  // none: the device's default scheme

    test_support::TempDir dir;
    std::vector<std::string> wrong;
    size_t written = 0;
    for (const std::string& device : devices)
        for (const std::string& mode : modes)
            for (const char* type : {"pof", "jic", "rbf"})
                if (sweep_request(dir.path(), device, mode, type, wrong)) ++written;
    // The table reaches the writers, not only the refusals.
    EXPECT_GT(written, 0u);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " requests:" << report_of(wrong);
}

// A device that is not a configuration device (one of each other family,
// the design's own among them) named as the target of a flash output.
TEST(KvtGenerateSweep, OtherDevicesAsTheTargetEndWithACatalogRefusal) {
    test_support::TempDir dir;
    std::vector<std::string> wrong;
    for (const std::string& device : devices_of(false, false))
        for (const char* type : {"pof", "jic"}) sweep_request(dir.path(), device, "", type, wrong);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " requests:" << report_of(wrong);
}

}  // namespace kvt_generate_sweep_test
