// brenna's generation road over what a user can hand it, in this process:
// - `-c synroad.sof o.<pof|jic|rbf> -o device=<D> [-o mode=<M>]` for every
//   configuration device of the device index and every mode name the
//   settings accept (and none);
// - every shipped sample of each input kind brenna reads (.sof .pof .jic
//   .rbf .ekp .pmsf) into every output kind the type table offers for it;
// - key, fuse, certificate and encryption-key files (.hky .fuse .ccert
//   .hek) into the JTAG programming files for one device of each family;
// - certificates (.cer .der) into certificate files, and the outputs made
//   without an input (helper image, compact certificate, provisioning
//   image) for one device of each family.
// Each request either writes its file (exit 0) or refuses with a catalog
// message and writes nothing (exit 1); none stops on an internal error.
//
// By default one device of each family takes part;
// VELLUM_SWEEP_ALL_DEVICES=1 walks every configuration device (a run by
// hand: the whole table takes long under the sanitizers).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "genshared/kvt_db.h"
#include "kvt/brenna_run.h"
#include "kvt/kvt_sweep_files.h"
#include "kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "support/test_support.h"

namespace kvt_generate_sweep_test {

namespace fs = std::filesystem;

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
    MSG_RECORDER recorder;
    const KVT_IN_PROCESS_RUN run = kvt_run_in_process(std::move(args));
    OUTCOME outcome;
    outcome.code = run.code;
    outcome.internal_error = run.internal_error;
    outcome.messages = recorder.records();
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
    std::sort(names.begin(), names.end());
    return names;
}

// Runs brenna with `args` in the empty folder `dir` (the outputs are named
// there) and adds what went wrong to `wrong`: on exit 0 the folder holds
// `output` (and, with `exact`, nothing else), on exit 1 nothing and a
// catalog error was posted. True when the file was written. The folder is
// emptied afterwards.
bool sweep(const fs::path& dir, const std::vector<std::string>& args, const std::string& output,
           std::vector<std::string>& wrong, bool exact = false) {
    std::string request;
    for (const std::string& a : args) request += (request.empty() ? "" : " ") + fs::path(a).filename().string();
    const OUTCOME r = run_brenna(args);
    const std::vector<std::string> files = files_in(dir);
    bool written = false;
    if (!r.internal_error.empty()) {
        wrong.push_back(request + ": internal error \"" + r.internal_error + "\"");
    } else if (r.code == 0) {
        const bool there = std::find(files.begin(), files.end(), output) != files.end();
        if (!there || (exact && files.size() != 1)) wrong.push_back(request + ": exit 0 without its file");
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

// The shipped samples of one extension (".sof"), by name.
std::vector<fs::path> samples_of(const std::string& extension) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(fs::path(VELLUM_BINARY_DIR) / "samples"))
        if (entry.path().extension() == extension) found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

bool is_flash_extension(const std::string& extension) { return extension == ".pof" || extension == ".jic"; }

// Every sample of `extension` into every output its kind is offered for;
// an output placed in a configuration device names "auto" (the family's
// default device; the configuration devices themselves are swept from
// synroad.sof).
void sweep_samples(const std::string& extension) {
    const std::vector<fs::path> samples = samples_of(extension);
    ASSERT_FALSE(samples.empty()) << "no " << extension << " sample: build the `samples` target";
    const std::vector<std::string> outputs = kvt_sweep_files::offered_outputs(fio_get_extension_type(extension.substr(1)));
    ASSERT_FALSE(outputs.empty()) << extension;
    test_support::TempDir dir;
    std::vector<std::string> wrong;
    size_t written = 0;
    for (const fs::path& sample : samples) {
        for (const std::string& output : outputs) {
            const std::string file = "o" + output;
            std::vector<std::string> args = {"-c", sample.string(), (dir.path() / file).string()};
            if (is_flash_extension(output)) args.insert(args.end(), {"-o", "device=auto"});
            if (sweep(dir.path(), args, file, wrong)) ++written;
        }
    }
    // The samples reach the writers, not only the refusals.
    EXPECT_GT(written, 0u) << extension;
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " requests:" << report_of(wrong);
}

// One device of every family, the configuration devices' among them.
std::vector<std::string> one_device_per_family() {
    std::vector<std::string> devices = devices_of(false, false);
    for (const std::string& device : devices_of(true, false)) devices.push_back(device);
    return devices;
}



TEST(KvtGenerateSweep, EveryDeviceModeAndOutputEndsWithItsFileOrACatalogRefusal) {
    const char* all = std::getenv("VELLUM_SWEEP_ALL_DEVICES");
    std::vector<std::string> devices = devices_of(true, all != nullptr && std::string(all) == "1");
    ASSERT_GE(devices.size(), k_configuration_families.size());
    std::vector<std::string> modes = KVT_DB::get_enum_values(KVT_CMD_PARAM_SETTINGS_MODE);
    ASSERT_FALSE(modes.empty());
    modes.insert(modes.begin(), "");  // none: the device's default scheme

    test_support::TempDir dir;
    std::vector<std::string> wrong;
    size_t written = 0;
    // A raw binary file is placed in no configuration device (a device
    // beside it is refused as not read).
    devices.insert(devices.begin(), "");
    for (const std::string& device : devices) {
        for (const std::string& mode : modes) {
            for (const char* type : {"pof", "jic", "rbf"}) {
                if (device.empty() != (std::string(type) == "rbf")) continue;
                const std::string file = std::string("o.") + type;
                std::vector<std::string> args = {"-c", brenna_run::sample("synroad.sof"), (dir.path() / file).string()};
                if (!device.empty()) args.insert(args.end(), {"-o", "device=" + device});
                if (!mode.empty()) args.insert(args.end(), {"-o", "mode=" + mode});
                if (sweep(dir.path(), args, file, wrong, true)) ++written;
            }
        }
    }
    // The table reaches the writers, not only the refusals.
    EXPECT_GT(written, 0u);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " requests:" << report_of(wrong);
}

// A device that is not a configuration device (one of each other family,
// the design's own among them) named as the target of a flash output.
TEST(KvtGenerateSweep, OtherDevicesAsTheTargetEndWithACatalogRefusal) {
    test_support::TempDir dir;
    std::vector<std::string> wrong;
    for (const std::string& device : devices_of(false, false)) {
        for (const char* type : {"pof", "jic"}) {
            const std::string file = std::string("o.") + type;
            sweep(dir.path(), {"-c", brenna_run::sample("synroad.sof"), (dir.path() / file).string(), "-o",
                               "device=" + device},
                  file, wrong, true);
        }
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " requests:" << report_of(wrong);
}

TEST(KvtGenerateSweep, SramObjectFileSamplesIntoEveryOfferedOutput) { kvt_generate_sweep_test::sweep_samples(".sof"); }

TEST(KvtGenerateSweep, ProgrammerObjectFileSamplesIntoEveryOfferedOutput) {
    kvt_generate_sweep_test::sweep_samples(".pof");
}

TEST(KvtGenerateSweep, IndirectConfigurationFileSamplesIntoEveryOfferedOutput) {
    kvt_generate_sweep_test::sweep_samples(".jic");
}

TEST(KvtGenerateSweep, RawBinarySamplesIntoEveryOfferedOutput) { kvt_generate_sweep_test::sweep_samples(".rbf"); }

TEST(KvtGenerateSweep, KeyProgrammingSamplesIntoEveryOfferedOutput) { kvt_generate_sweep_test::sweep_samples(".ekp"); }

// The PR mask files of the samples, those of a family without a PR flow
// among them.
TEST(KvtGenerateSweep, PartialMaskSamplesIntoEveryOfferedOutput) { kvt_generate_sweep_test::sweep_samples(".pmsf"); }

// Key, fuse, certificate and encryption-key files into the JTAG
// programming files, for one device of each family.
TEST(KvtGenerateSweep, KeyAndFuseFilesForEveryFamily) {
    test_support::TempDir inputs;
    test_support::TempDir dir;
    test_support::write_bytes(inputs.path() / "a.hky", kvt_sweep_files::hky_file(48, 3));
    test_support::write_bytes(inputs.path() / "b.hky", kvt_sweep_files::hky_file(48, 90));
    test_support::write_text(inputs.path() / "f.fuse", "board_id = 0xA5\n");
    test_support::write_bytes(inputs.path() / "k.hek", std::vector<uint8_t>(64, 0x5A));
    std::vector<std::string> wrong;
    ASSERT_EQ(run_brenna({"--ccert", (inputs.path() / "c.ccert").string(), "-o", "ccert_type=PTS_COUNTER", "-o",
                          "counter_value=3"})
                  .code,
              0);
    const std::string pair = (inputs.path() / "a.hky").string() + ";" + (inputs.path() / "b.hky").string();
    size_t written = 0;
    for (const std::string& input : {(inputs.path() / "a.hky").string(), pair, (inputs.path() / "f.fuse").string(),
                                     (inputs.path() / "c.ccert").string(), (inputs.path() / "k.hek").string()}) {
        for (const std::string& device : one_device_per_family()) {
            for (const char* output : {"o.jam", "o.jbc", "o.isc", "o.svf"}) {
                if (sweep(dir.path(), {"-c", input, (dir.path() / output).string(), "-o", "device=" + device},
                          output, wrong, true))
                    ++written;
            }
        }
    }
    EXPECT_GT(written, 0u);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " requests:" << report_of(wrong);
}

// Certificates (one and a list of two) into both certificate files.
TEST(KvtGenerateSweep, CertificatesIntoCertificateFiles) {
    test_support::TempDir inputs;
    const std::string folder = brenna_run::quote(inputs.path().string());
    const int status = std::system(("cd " + folder +
                                    " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out k.pem "
                                    "2>/dev/null && openssl req -x509 -new -key k.pem -subj /CN=Root -days 2 -out "
                                    "root.cer && openssl req -x509 -new -key k.pem -subj /CN=Kovar:X:PU:Y -days 2 "
                                    "-outform DER -out int.der")
                                       .c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) GTEST_SKIP() << "the openssl command made no certificates";
    test_support::TempDir dir;
    std::vector<std::string> wrong;
    const std::string root = (inputs.path() / "root.cer").string();
    const std::string inter = (inputs.path() / "int.der").string();
    size_t written = 0;
    for (const std::string& input : {root, root + ";" + inter, inter})
        for (const char* output : {"o.bin", "o.certs"})
            if (sweep(dir.path(), {"-c", input, (dir.path() / output).string()}, output, wrong, true)) ++written;
    EXPECT_EQ(written, 2u);  // the chains; a certificate alone holds no intermediate
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " requests:" << report_of(wrong);
    // A single certificate is a list of one, told what it lacks.
    const OUTCOME one = run_brenna({"-c", root, (dir.path() / "o.bin").string()});
    ASSERT_FALSE(one.messages.empty());
    EXPECT_EQ(one.messages.front().text,
              "Detected Velthar settings error: Output file of type \"CERT_BIN\" needs a root certificate and at "
              "least one intermediate certificate; the request gives 1.");
}

// The outputs made without an input, for one device of each family.
TEST(KvtGenerateSweep, OutputsWithoutAnInputForEveryFamily) {
    test_support::TempDir inputs;
    test_support::TempDir dir;
    test_support::write_text(inputs.path() / "f.fuse", "board_id = 0xA5\n");
    std::vector<std::string> wrong;
    for (const std::string& device : one_device_per_family()) {
        const std::string out_rbf = (dir.path() / "o.rbf").string();
        sweep(dir.path(), {"--helper_image", out_rbf, "-o", "device=" + device}, "o.rbf", wrong, true);
        sweep(dir.path(),
              {"--ccert", (dir.path() / "o.ccert").string(), "-o", "ccert_type=PTS_COUNTER", "-o", "counter_value=3",
               "-o", "device=" + device},
              "o.ccert", wrong, true);
        sweep(dir.path(),
              {"--provision_image", out_rbf, "-o", "device=" + device, "-o",
               "provision_fuse_file=" + (inputs.path() / "f.fuse").string()},
              "o.rbf", wrong, true);
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " requests:" << report_of(wrong);
}

}  // namespace kvt_generate_sweep_test
