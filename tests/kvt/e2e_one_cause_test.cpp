// brenna's requests, in this process, whose one cause of failure is a fact
// of the design or its device that the check can read: a scheme the
// design's image was not made for, a configuration device that cannot be
// used with the scheme, encryption asked of a device that cannot encrypt
// or keep its initialisation vector, and the CvP or processor-system split
// of an output that has none. Each is refused before anything is written,
// with one message naming the option that asks for it and the fact; a
// conversion that stops on a prompt saying why gets no generic 20398 after
// it. The exact list of messages above information level is asserted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "support/test_support.h"

namespace e2e_one_cause_test {

namespace fs = std::filesystem;

struct SEEN {
    MSG_SEVERITY severity;
    unsigned id;
    std::string text;
    bool operator==(const SEEN&) const = default;
};

void PrintTo(const SEEN& s, std::ostream* os) {
    *os << "{" << static_cast<int>(s.severity) << ", " << s.id << ", \"" << s.text << "\"}";
}

const std::string k_settings = "Detected Velthar settings error: ";

struct CASE {
    const char* name;
    std::vector<std::string> args;  // "%" stands for the output folder, "@name" for a sample
    int code;
    std::vector<SEEN> seen;  // "%" in a text stands for the output folder
};

std::string expanded(std::string text, const fs::path& dir) {
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at))
        text.replace(at, 1, dir.string());
    return text;
}

void expect(const std::vector<CASE>& cases) {
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a.rfind('@', 0) == 0 ? brenna_run::sample(a.substr(1)) : expanded(a, dir.path()));
        MSG_RECORDER recorder;
        const KVT_IN_PROCESS_RUN run = kvt_run_in_process(args);
        EXPECT_EQ(run.internal_error, "");
        EXPECT_EQ(run.code, c.code);
        std::vector<SEEN> seen;
        for (const MSG_RECORD& m : recorder.records())
            if (m.severity != MSG_SEVERITY::INFO) seen.push_back({m.severity, m.id, m.text});
        std::vector<SEEN> expected;
        for (const SEEN& s : c.seen) expected.push_back({s.severity, s.id, expanded(s.text, dir.path())});
        EXPECT_EQ(seen, expected);
        if (c.code != 0) {
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
            EXPECT_EQ(left, std::vector<std::string>{});
        }
    }
}

std::string not_carried(const std::string& option, const std::string& output, const std::string& device,
                        const std::string& why) {
    return k_settings + "Option \"" + option + "\" of output file \"" + output + "\" is not carried out" +
           (device.empty() ? "" : " for device " + device) + ": " + why + ".";
}

constexpr MSG_SEVERITY E = MSG_SEVERITY::ERROR;

// A scheme the design was not made for (was prompt 19114 and 20398 at
// conversion, the option never named), or that the configuration device is
// not used with (was prompt 210023 and 20398); a raw output still takes
// the design for another scheme, with the warning it always had.
TEST(E2eOneCause, ASchemeTheDesignOrItsFlashCannotTakeIsRefusedByName) {
    expect({
        {"raw_programming_data_of_a_passive_serial_design_for_fpp_x8",
         {"-c", "@teskard1.sof", "%/o.rpd", "-o", "mode=FPP_X8"},
         1,
         {{E, 19516,
           not_carried("mode", "o.rpd", "TESKARD1",
                       "the design was made for scheme PASSIVE_SERIAL, and its image is written for scheme FPP_X8 "
                       "only into a raw binary, tabular text or hexadecimal output")}}},
        {"raw_programming_data_of_a_passive_serial_design_for_active_serial_x4",
         {"-c", "@teskard1.sof", "%/o.rpd", "-o", "mode=ACTIVE_SERIAL_X4"},
         1,
         {{E, 19516,
           not_carried("mode", "o.rpd", "TESKARD1",
                       "the design was made for scheme PASSIVE_SERIAL, and its image is written for scheme "
                       "ACTIVE_SERIAL_X4 only into a raw binary, tabular text or hexadecimal output")}}},
        {"a_programmer_object_file_for_a_scheme_its_flash_is_not_used_with",
         {"-c", "@synroad.sof", "%/o.pof", "-o", "device=SYNASC4K", "-o", "mode=PASSIVE_SERIAL"},
         1,
         {{E, 19516,
           not_carried("mode", "o.pof", "", "configuration device SYNASC4K cannot be used with scheme PASSIVE_SERIAL")}}},
        {"a_raw_binary_of_a_passive_serial_design_for_fpp_x8",
         {"-c", "@teskard1.sof", "%/o.rbf", "-o", "mode=FPP_X8"},
         0,
         {{MSG_SEVERITY::WARNING, 19185,
           "Programming mode (1-bit Passive Serial) in SOF file of device TESKARD1 is mismatched with selected "
           "programming mode (Passive Parallel x8)."}}},
    });
}

// A conversion that stops on a prompt saying why (data that do not fit the
// configuration device) gets no generic 20398 "The conversion failed"
// after it.
TEST(E2eOneCause, AConversionThatStopsOnAPromptSayingWhyGetsNoSecondMessage) {
    expect({
        {"a_design_larger_than_its_flash",
         {"-c", "@synroad.sof", "%/o.pof", "-o", "device=SYNASC1K", "-o", "mode=ACTIVE_SERIAL_X4"},
         1,
         {{MSG_SEVERITY::OK_PROMPT, 210021, "Size of file(s) in SYNASC1K exceeds memory capacity"}}},
    });
}

// Encryption asked of a device that cannot encrypt (TESKARD1, CALDRITH1: no
// AES key) or cannot keep the initialisation vector (SYNROAD) was refused
// at conversion with 20398; the check refuses it by the device's fact.
TEST(E2eOneCause, EncryptionADeviceCannotDoIsRefusedByTheDeviceFact) {
    const std::string no_key = "the device has no AES key, so its bitstream cannot be encrypted";
    expect({
        {"teskard1", {"-c", "@teskard1.sof", "%/o.rbf", "-o", "encryption=on"}, 1,
         {{E, 19516, not_carried("encryption", "o.rbf", "TESKARD1", no_key)}}},
        {"caldrith1", {"-c", "@caldrith1_base.sof", "%/o.rbf", "-o", "encryption=on"}, 1,
         {{E, 19516, not_carried("encryption", "o.rbf", "CALDRITH1", no_key)}}},
        {"synroad",
         {"-c", "@synroad.sof", "%/o.rbf", "-o", "encryption=on"},
         1,
         {{E, 19516,
           not_carried("encryption", "o.rbf", "SYNROAD",
                       "the device keeps no initialisation vector in its bitstream, so an encrypted bitstream could "
                       "not be decrypted")}}},
    });
}

// The CvP or processor-system split of an output that has none: raw
// programming data beside a raw binary (was 19512 naming the .rpd as an
// unsupported secondary file), raw programming data of a .sof (was 20398
// "This file type cannot be generated by this build").
TEST(E2eOneCause, ASplitAnOutputHasNoneOfNamesTheOption) {
    const auto beside = [](const char* option, const char* form) {
        return k_settings + "Option \"" + option + "\" asks for the " + form +
               " form of output file \"%/o.rbf\", which takes no secondary file \"%/o.rpd\": the file beside it is "
               "written with the whole file only.";
    };
    expect({
        {"cvp_beside_a_raw_binary_and_its_raw_programming_data",
         {"-c", "@teskard1.sof", "%/o.rbf", "%/o.rpd", "-o", "cvp=on"},
         1,
         {{E, 19516, beside("cvp", "CvP")}}},
        {"hps_beside_a_raw_binary_and_its_raw_programming_data",
         {"-c", "@teskard1.sof", "%/o.rbf", "%/o.rpd", "-o", "hps=on"},
         1,
         {{E, 19516, beside("hps", "processor-system")}}},
        {"cvp_beside_raw_programming_data",
         {"-c", "@teskard1.sof", "%/o.rpd", "-o", "cvp=on"},
         1,
         {{E, 19516,
           k_settings + "Option \"cvp\" of output file \"o.rpd\" is not carried out: this build makes no CvP split of "
                        "a Raw Programming Data File from this input file."}}},
        {"hps_beside_raw_programming_data",
         {"-c", "@teskard1.sof", "%/o.rpd", "-o", "hps=on"},
         1,
         {{E, 19516,
           k_settings + "Option \"hps\" of output file \"o.rpd\" is not carried out: this build makes no "
                        "processor-system split of a Raw Programming Data File from this input file."}}},
        // The whole form takes a programming file, its split form does not
        // (was 19516 naming the input as no input of "RPD_CVP").
        {"cvp_beside_raw_programming_data_of_a_jic",
         {"-c", "@synimg16.jic", "%/o.rpd", "-o", "cvp=on"},
         1,
         {{E, 19516,
           k_settings + "Option \"cvp\" of output file \"o.rpd\" is not carried out: this build makes no CvP split of "
                        "a Raw Programming Data File from this input file."}}},
        {"hps_beside_raw_programming_data_of_a_pof",
         {"-c", "@synimg16.pof", "%/o.rpd", "-o", "hps=on"},
         1,
         {{E, 19516,
           k_settings + "Option \"hps\" of output file \"o.rpd\" is not carried out: this build makes no "
                        "processor-system split of a Raw Programming Data File from this input file."}}},
    });
}

}  // namespace e2e_one_cause_test
