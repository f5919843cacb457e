// brenna's requests, in this process, whose one cause of failure is a fact
// of the design or its device that the check can read: a scheme the
// design's image was not made for, a configuration device that cannot be
// used with the scheme, encryption asked of a device that cannot encrypt
// or keep its initialisation vector, the CvP or processor-system split of
// an output or a design that has none, and an application image of a
// device no database knows. Each is refused before anything is written,
// with one message naming the option that asks for it and the fact; a
// conversion that stops on a prompt saying why, and a compact certificate
// refused for a file or a secret, get no generic 20398 after their own
// message. The exact list of messages above information level is asserted.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hekfile/hekfile.h"
#include "imageasm/imageasm.h"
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

// A compact certificate refused for a file or a secret: the writer's own
// message naming the file or the value alone (its 20398 "Failed to create
// ... compact certificate file" came after each), before anything is
// written.
TEST(E2eOneCause, ACompactCertificateRefusedForAFileOrASecretGetsItsOwnMessageAlone) {
    test_support::TempDir files;
    const std::string hek = (files.path() / "root.hek").string();
    const std::vector<uint8_t> key(32, 0x5C);
    ASSERT_TRUE(hekfile::write_file(hek, key.data(), key.size(), "secret", 1000));
    const std::string junk_hky = (files.path() / "junk.hky").string();
    const std::string pem = (files.path() / "s.pem").string();
    test_support::write_text(junk_hky, "no key chain");
    test_support::write_text(pem, "no key");
    const std::string missing = (files.path() / "missing.hek").string();
    const std::string missing_hky = (files.path() / "missing.hky").string();
    const auto ccert = [](std::vector<std::string> options) {
        std::vector<std::string> args = {"--ccert", "%/c.ccert"};
        for (const std::string& o : options) args.insert(args.end(), {"-o", o});
        return args;
    };
    expect({
        {"a_key_file_that_is_not_there",
         ccert({"ccert_type=BBRAM_AES_KEY", "hek_file=" + missing, "password=secret"}),
         1,
         {{E, 20399, "Failed to parse hek file " + missing + ". The specified file does not exists."}}},
        {"an_owner_key_chain_that_is_not_there",
         ccert({"ccert_type=OWNER_ROOT_KEY_PROV", "owner_hky_file=" + missing_hky}),
         1,
         {{E, 20399, "Failed to parse hky file " + missing_hky + ". The specified file does not exists."}}},
        {"an_initialisation_vector_that_is_not_hexadecimal",
         ccert({"ccert_type=OFFCHIP_IID_PUF_WRAPPED_AES_KEY", "hek_file=" + hek, "password=secret", "iv=zz"}),
         1,
         {{E, 21590, "Missing initialization vector value or the specified value is illegal."}}},
        {"a_wrong_passphrase",
         ccert({"ccert_type=BBRAM_AES_KEY", "hek_file=" + hek, "password=wrong"}),
         1,
         {{E, 21589,
           "Cannot retrieve encryption key from " + hek +
               ". Make sure the encryption key file (*.hek) is valid and you enter the correct passphrase."}}},
        {"a_signing_key_chain_that_does_not_read",
         ccert({"ccert_type=PTS_COUNTER", "counter_value=1", "signing_hky_file=" + junk_hky,
                "signing_pem_file=" + pem}),
         1,
         {{E, 22100,
           "Invalid hky input file '" + junk_hky +
               "'. The file cannot be read or holds no key chain: it does not begin with the key chain record."}}},
    });
}

// An application image naming a device no database knows: the reader's
// 210009 naming the device alone (19516 "names another device or none"
// came after it).
TEST(E2eOneCause, AnApplicationImageOfAnUnknownDeviceIsNamedOnceByItsDevice) {
    test_support::TempDir files;
    const std::string app = (files.path() / "unknown.rbf").string();
    test_support::write_text(app, std::string("VRBF\x07NOSUCH1\x00", 13) + "data");
    expect({
        {"unknown_device",
         {"-c", "@teskard1.sof", "%/o.rpd", "-o", "rsu_upgrade=on", "-o", "app_image=" + app},
         1,
         {{E, 210009, "Device NOSUCH1 is not supported"}}},
    });
}

// cvp or hps asking for a split the design does not have (was 20398 "The
// bitstream is not a CvP image." or 19921 at conversion): refused at the
// check by the design fact, naming the option, before the road reads the
// design.
TEST(E2eOneCause, ASplitTheDesignDoesNotHaveIsRefusedByTheDesignFact) {
    test_support::TempDir files;
    const auto design = [&files](const char* name, bool cvp, bool hps, uint32_t order) {
        BITASM_FEATURES features;
        features.info.bools = {{"cvp_capable", cvp}, {"hps_present", hps}};
        if (hps) features.info.enums["hps_config_order"] = order;
        std::vector<uint8_t> sof;
        EXPECT_TRUE(BITASM_MGR::make_sof_file_bytes("TESKARD1", &features, sof));
        const std::string path = (files.path() / name).string();
        test_support::write_bytes(path, sof);
        return path;
    };
    const std::string plain = design("plain.sof", false, false, 0);
    const std::string hps_first = design("hps_first.sof", true, true, 1);
    const std::string hps_later = design("hps_later.sof", false, true, 2);
    const std::string cvp_image = design("cvp.sof", true, false, 0);
    const auto no_periphery = [](const std::string& sof) {
        return "The bitstream of " + sof +
               " for device TESKARD1 cannot be split for CvP by this build: none of its blocks goes to the periphery "
               "image.";
    };
    const auto refused = [](const char* option, const std::string& why) {
        return not_carried(option, "o.rbf", "TESKARD1", why);
    };
    expect({
        {"cvp_of_a_design_that_is_not_a_cvp_image",
         {"-c", "@teskard1.sof", "%/o.rbf", "-o", "cvp=on"},
         1,
         {{E, 19516, refused("cvp", "the design is not a CvP image, so it has no CvP split")}}},
        {"cvp_of_a_design_configuring_its_processor_system_first",
         {"-c", hps_first, "%/o.rbf", "-o", "cvp=on"},
         1,
         {{E, 19516,
           refused("cvp", "the design configures its processor system first, which turns CvP off, so it has no CvP "
                          "split")}}},
        {"hps_of_a_design_without_a_processor_system",
         {"-c", "@teskard1.sof", "%/o.rbf", "-o", "hps=on"},
         1,
         {{E, 19516, refused("hps", "the design has no processor system, so it has no processor-system split")}}},
        {"hps_of_a_design_configuring_its_processor_system_later",
         {"-c", hps_later, "%/o.rbf", "-o", "hps=on"},
         1,
         {{E, 19516,
           refused("hps",
                   "the design does not configure its processor system first, so it has no processor-system split")}}},
        {"hps_of_a_plain_design", {"-c", plain, "%/o.rbf", "-o", "hps=on"}, 1,
         {{E, 19516, refused("hps", "the design has no processor system, so it has no processor-system split")}}},
        // A design with the split passes the check; this build's road then
        // refuses it once, as it refuses every split.
        {"cvp_of_a_cvp_image", {"-c", cvp_image, "%/o.rbf", "-o", "cvp=on"}, 1, {{E, 20355, no_periphery(cvp_image)}}},
        {"hps_of_a_design_configuring_its_processor_system_first",
         {"-c", hps_first, "%/o.rbf", "-o", "hps=on"},
         1,
         {{E, 20355, no_periphery(hps_first)}}},
    });
}

}  // namespace e2e_one_cause_test
