// End-to-end requests of the built brenna whose options the road would take
// and then drop for the input's device or the output's type: a signing
// request the road does not carry out, security options of another device
// class, files the road never opens, a bit swap beside an output without
// raw programming data, compact-certificate options the chosen type holds
// no field for. Each is refused before anything is written, with the
// option named and why; what the road does carry out still runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "support/test_support.h"

namespace e2e_option_use_test {

namespace fs = std::filesystem;
using BYTES = std::vector<uint8_t>;

// A key chain file: the "VHKY" mark, the root key's byte count, the key.
BYTES hky(uint8_t n) {
    BYTES bytes = {'V', 'H', 'K', 'Y', n, 0, 0, 0};
    bytes.resize(bytes.size() + n, 0x3C);
    return bytes;
}

struct CASE {
    std::string name;
    std::vector<std::string> args;
    std::string output;   // the file that must not be written
    std::string message;  // the whole message line
};

class E2eOptionUse : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(m_scratch);
        for (const char* sample : {"synroad.sof", "teskard1.sof", "synprorm_base.sof", "synmrw.pof"})
            fs::copy_file(brenna_run::sample(sample), m_dir.path() / sample);
        test_support::write_text(m_dir.path() / "k.key", "k1 000102030405060708090a0b0c0d0e0f\n");
        test_support::write_text(m_dir.path() / "k32.key",
                                 "k1 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n");
        test_support::write_bytes(m_dir.path() / "a.hky", hky(48));
        test_support::write_bytes(m_dir.path() / "short47.hky", hky(47));
        test_support::write_bytes(m_dir.path() / "long49.hky", hky(49));
        test_support::write_text(m_dir.path() / "junk.hky", "no key chain\n");
        test_support::write_text(m_dir.path() / "s.pem", "-----BEGIN PRIVATE KEY-----\nMIG2AgEAMBAGByqGSM49\n");
        test_support::write_text(m_dir.path() / "tool.hek", "hek");
        test_support::write_text(m_dir.path() / "pw.txt", "passphrase\n");
        test_support::write_text(m_dir.path() / "x.smsf", "smsf");
    }

    brenna_run::RUN brenna(const std::vector<std::string>& args) {
        return brenna_run::run(m_dir.path(), m_scratch, args);
    }
    std::string full(const std::string& name) const { return fs::weakly_canonical(m_dir.path() / name).string(); }

    // Each case exits 1 with its message and writes nothing.
    void expect_refused(const std::vector<CASE>& cases);

    test_support::TempDir m_dir;
    test_support::TempDir m_scratch_owner;
    fs::path m_scratch = m_scratch_owner.path() / "scratch";
};

// `args` of a conversion of `input` into `output` with each "-o" setting.
std::vector<std::string> convert(const std::string& input, const std::string& output,
                                 const std::vector<std::string>& settings) {
    std::vector<std::string> args = {"-c", input, output};
    for (const std::string& s : settings) args.insert(args.end(), {"-o", s});
    return args;
}

const std::string k_settings = "Error (19516): Detected Velthar settings error: ";

std::string not_carried(const std::string& option, const std::string& output, const std::string& device,
                        const std::string& why) {
    return k_settings + "Option \"" + option + "\" of output file \"" + output + "\" is not carried out" +
           (device.empty() ? "" : " for device " + device) + ": " + why + ".";
}

const char* const k_no_signing_flow = "its family has no signing flow";
const char* const k_no_tool =
    "its bitstream is not encrypted by the external security tool, which alone takes this option";
const char* const k_key_only = "a key-programming file holds the key alone, which this option does not touch";
const char* const k_no_assembler =
    "the image assembler of this build makes the bitstream's firmware and certificate sections itself and reads no "
    "such file";

void E2eOptionUse::expect_refused(const std::vector<CASE>& cases) {
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message = c.message;
        if (const size_t at = message.find("<path>"); at != std::string::npos) message.replace(at, 6, full(c.output));
        brenna_run::expect_refused(brenna(c.args), message, m_dir.path() / c.output);
    }
}

// A signing request is carried out or refused: a device without a signing
// flow, no private key, a key chain file the flow never reads, a sign_later
// that only signing off would read.
TEST_F(E2eOptionUse, SigningTheRoadWouldNotCarryOutIsRefused) {
    const std::vector<CASE> cases = {
        {"signing_a_device_without_a_signing_flow", convert("synroad.sof", "sig.rbf", {"signing=SIGNING_ECDSA256"}),
         "sig.rbf", not_carried("signing", "sig.rbf", "SYNROAD", k_no_signing_flow)},
        {"signing_beside_encryption",
         convert("synprorm_base.sof", "enc.rbf",
                 {"encryption=on", "key_file1=k32.key", "key1=k1", "signing=SIGNING_ECDSA256"}),
         "enc.rbf", not_carried("signing", "enc.rbf", "SYNPRORM", k_no_signing_flow)},
        {"signing_without_the_private_key", convert("teskard1.sof", "sig.rbf", {"signing=SIGNING_ECDSA256"}),
         "sig.rbf",
         k_settings + "Option \"signing\" of output file \"sig.rbf\" asks for a signed file, which needs option "
                      "\"bitstream_signing_pem_file\" (the private key that signs); without it the file would be "
                      "written unsigned."},
        {"signing_with_a_key_chain_file",
         convert("teskard1.sof", "sig.rbf", {"signing=SIGNING_ECDSA384", "hky_file=a.hky"}), "sig.rbf",
         not_carried("hky_file", "sig.rbf", "",
                     "the signing flow signs with the key chain the SRAM object file's design carries, never with a "
                     "key chain file")},
        {"a_private_key_for_a_device_without_a_signing_flow",
         convert("synroad.sof", "sig.rbf", {"bitstream_signing_pem_file=s.pem"}), "sig.rbf",
         not_carried("bitstream_signing_pem_file", "sig.rbf", "SYNROAD", k_no_signing_flow)},
        {"a_private_key_with_signing_off",
         convert("teskard1.sof", "sig.rbf", {"signing=SIGNING_NONE", "bitstream_signing_pem_file=s.pem"}), "sig.rbf",
         k_settings + "Option \"bitstream_signing_pem_file\" of output file \"sig.rbf\" is not carried out: option "
                      "\"signing\" is SIGNING_NONE."},
        {"sign_later_on_a_device_without_a_signing_flow", convert("synroad.sof", "x.rbf", {"sign_later=on"}), "x.rbf",
         not_carried("sign_later", "x.rbf", "SYNROAD", k_no_signing_flow)},
        // Signing on without a private key: the design's key chain would be
        // left for later, and this design carries none.
        {"sign_later_with_signing_on_and_no_key_chain", convert("teskard1.sof", "x.rbf", {"sign_later=on"}), "x.rbf",
         "Error (20398): Failed to create Raw Binary File file <path>. Option \"sign_later\" is not carried out: the "
         "design of " + full("teskard1.sof") + " carries no key chain to leave for a later signing."},
    };
    expect_refused(cases);
}

// Security options beside a device (or a key-programming file) whose road
// does not use them.
TEST_F(E2eOptionUse, SecurityOptionsOfAnotherDeviceClassAreRefused) {
    const std::string finalize = "its bitstream has no encryption finalisation to put off";
    const std::string no_pr_bit = "its option bits hold no decryption-during-PR bit";
    // (setting, why) of each road.
    using SETTINGS = std::vector<std::pair<std::string, std::string>>;
    const SETTINGS synroad = {
        {"finalize_encryption_later=on", finalize}, {"security_opt_no_jtag=1", k_no_tool},
        {"security_opt_secure=3", k_no_tool},       {"non_volatile_key=on", k_no_tool},
        {"hlk_file=l.hlk", k_no_tool},              {"decryption_during_pr=on", no_pr_bit},
    };
    const SETTINGS synprorm = {
        {"non_volatile_key=on", k_no_tool}, {"security_opt_no_jtag=1", k_no_tool}, {"security_opt_secure=3", k_no_tool},
        {"hlk_file=l.hlk", k_no_tool},      {"finalize_encryption_later=on", finalize},
    };
    const SETTINGS key_programming = {
        {"non_volatile_key=on", k_key_only}, {"security_opt_no_jtag=1", k_key_only},
        {"signing=SIGNING_ECDSA256", k_key_only}, {"sign_later=on", k_key_only},
        {"finalize_encryption_later=on", k_key_only},
    };
    std::vector<CASE> cases;
    auto add = [&](const SETTINGS& settings, const std::string& input, const std::string& output,
                   std::vector<std::string> base, const std::string& device) {
        for (const auto& [setting, why] : settings) {
            std::vector<std::string> all = base;
            all.push_back(setting);
            const std::string option = setting.substr(0, setting.find('='));
            cases.push_back({option + "_beside_" + output, convert(input, output, all), output,
                             not_carried(option, output, device, why)});
        }
    };
    add(synroad, "synroad.sof", "x.rbf", {}, "SYNROAD");
    add(synprorm, "synprorm_base.sof", "enc.rbf", {"encryption=on", "key_file1=k32.key", "key1=k1"}, "SYNPRORM");
    add(key_programming, "synmrw.pof", "s.ekp", {"key_file1=k.key", "key1=k1"}, "");
    cases.push_back({"hek_file_and_passphrase_beside_synprorm",
                     convert("synprorm_base.sof", "enc.rbf",
                             {"encryption=on", "bitstream_hek_file=tool.hek", "bitstream_password=pw.txt"}),
                     "enc.rbf",
                     not_carried("bitstream_hek_file", "enc.rbf", "SYNPRORM",
                                 "its bitstream is encrypted with the key of option \"key_file1\"; this device's "
                                 "road takes no .hek file")});
    // The bitstream is encrypted with the first key (on a device that can
    // encrypt at all: SYNROAD has no place for an IV).
    cases.push_back({"second_key_alone",
                     convert("synprorm_base.sof", "enc.rbf", {"encryption=on", "key_file2=k.key"}), "enc.rbf",
                     not_carried("key_file2", "enc.rbf", "",
                                 "the bitstream is encrypted with the first key (options \"key_file1\", \"key1\") "
                                 "only; no road reads a second key")});
    expect_refused(cases);
}

// Files no road opens (the image assembler of this build reads none of
// them) are refused; a bit swap needs raw programming data to act on.
TEST_F(E2eOptionUse, FilesNeverOpenedAndABitSwapWithNothingToSwapAreRefused) {
    std::vector<CASE> cases = {
        {"fw_source_beside_synroad", convert("synroad.sof", "x.rbf", {"fw_source=/nonexistent/fw.bin"}), "x.rbf",
         not_carried("fw_source", "x.rbf", "", k_no_assembler)},
        {"smsf_file_beside_synroad", convert("synroad.sof", "x.rbf", {"smsf_file=x.smsf"}), "x.rbf",
         not_carried("smsf_file", "x.rbf", "", k_no_assembler)},
        {"ccert_file_beside_synroad", convert("synroad.sof", "x.rbf", {"ccert_file=c.ccert"}), "x.rbf",
         not_carried("ccert_file", "x.rbf", "", k_no_assembler)},
        {"fw_source_beside_a_key_programming_file",
         convert("synmrw.pof", "s.ekp", {"key_file1=k.key", "key1=k1", "fw_source=/nonexistent/fw.bin"}), "s.ekp",
         not_carried("fw_source", "s.ekp", "", k_key_only)},
        {"smsf_file_beside_a_key_programming_file",
         convert("synmrw.pof", "s.ekp", {"key_file1=k.key", "key1=k1", "smsf_file=x.smsf"}), "s.ekp",
         not_carried("smsf_file", "s.ekp", "", k_key_only)},
        // The image assembler's device: the stand-in reads none of them.
        {"fw_source_beside_teskard1", convert("teskard1.sof", "x.rbf", {"fw_source=/nonexistent/fw.bin"}), "x.rbf",
         not_carried("fw_source", "x.rbf", "", k_no_assembler)},
        {"ccert_file_beside_teskard1", convert("teskard1.sof", "x.rbf", {"ccert_file=gone.ccert"}), "x.rbf",
         not_carried("ccert_file", "x.rbf", "", k_no_assembler)},
    };
    // Beside each output type alone (a .pof or .jic in a named configuration
    // device).
    for (const auto& [output, type] : std::vector<std::pair<std::string, std::string>>{
             {"x.rbf", "RBF"}, {"x.ttf", "TTF"}, {"x.hexout", "HEXOUT"}, {"x.pof", "POF"}, {"x.jic", "JIC"}}) {
        std::vector<std::string> settings = {"bitswap=on"};
        if (type == "POF" || type == "JIC") settings.push_back("device=LCVQ64");
        cases.push_back({"bitswap_beside_" + type, convert("synroad.sof", output, settings), output,
                         not_carried("bitswap", output, "",
                                     "it swaps the bits of raw programming data (.rpd) only, and the output writes "
                                     "none; write an .rpd file or add one as a secondary file")});
    }
    expect_refused(cases);
}

// Options a compact certificate of the chosen type holds no field for, and
// a signing key chain or private key that cannot sign, each with its
// reason.
TEST_F(E2eOptionUse, CompactCertificateOptionsTheTypeDoesNotReadAreRefused) {
    auto ccert = [](const std::string& type, const std::vector<std::string>& settings) {
        std::vector<std::string> args = {"--ccert", "c.ccert", "-o", "ccert_type=" + type};
        for (const std::string& s : settings) args.insert(args.end(), {"-o", s});
        return args;
    };
    auto unread = [](const std::string& option, const std::string& type) {
        return k_settings + "Option \"" + option + "\" of output file \"c.ccert\" is not read: a compact certificate "
                            "of type \"" + type + "\" has no field for it.";
    };
    std::vector<CASE> cases;
    for (const char* setting : {"pr_slot=2", "iv=00112233", "hek_file=tool.hek", "password=pw.txt",
                                "owner_hky_file=a.hky", "measurement_idx=16", "non_volatile=on", "cancel_key=1",
                                "entropy=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "id=x",
                                "auth_obj=o.bin"}) {
        const std::string option = std::string(setting).substr(0, std::string(setting).find('='));
        cases.push_back({setting, ccert("PTS_COUNTER", {"counter_value=1", setting}), "c.ccert",
                         unread(option, "PTS_COUNTER")});
    }
    cases.push_back({"cancel_key_hash_with_a_counter", ccert("CANCEL_KEY_HASH", {"counter_value=1"}), "c.ccert",
                     unread("counter_value", "CANCEL_KEY_HASH")});
    cases.push_back({"cancel_key_hash_with_owner_keys", ccert("CANCEL_KEY_HASH", {"owner_hky_file=a.hky"}), "c.ccert",
                     unread("owner_hky_file", "CANCEL_KEY_HASH")});
    cases.push_back({"device_permit_kill_with_a_counter", ccert("DEVICE_PERMIT_KILL", {"counter_value=1"}), "c.ccert",
                     unread("counter_value", "DEVICE_PERMIT_KILL")});
    for (const auto& [file, reason] : std::vector<std::pair<std::string, std::string>>{
             {"short47.hky", "The root key data are 47 bytes, not 48."},
             {"long49.hky", "The root key data are 49 bytes, not 48."},
             {"junk.hky", "The file cannot be read or holds no key chain: it does not begin with the key chain "
                          "record."}}) {
        const std::vector<std::string> args =
            ccert("PTS_COUNTER", {"counter_value=1", "signing_hky_file=" + file, "signing_pem_file=s.pem"});
        // The one message (E2eOneCause asserts that nothing follows it).
        cases.push_back({file, args, "c.ccert", "Error (22100): Invalid hky input file '" + file + "'. " + reason});
    }
    cases.push_back({"a_cut_private_key",
                     ccert("PTS_COUNTER", {"counter_value=1", "signing_hky_file=a.hky", "signing_pem_file=s.pem"}),
                     "c.ccert",
                     "Error (20399): Failed to parse pem file s.pem. The file holds no private key that can sign the "
                     "certificate."});
    expect_refused(cases);
}

// What the roads carry out stays accepted: values that ask for nothing, a
// bit swap beside raw programming data, and the options the device's road
// takes.
TEST_F(E2eOptionUse, OptionsTheRoadCarriesOutStayAccepted) {
    const std::vector<std::vector<std::string>> runs = {
        convert("synroad.sof", "a.rbf", {"signing=SIGNING_NONE", "sign_later=off"}),
        convert("synroad.sof", "b.rbf", {"finalize_encryption_later=off", "decryption_during_pr=off"}),
        convert("synroad.sof", "c.rbf", {"bitswap=off"}),
        {"-c", "synroad.sof", "d.rbf", "d.rpd", "-o", "bitswap=on"},
        convert("synroad.sof", "e.rpd", {"bitswap=on"}),
        convert("synprorm_base.sof", "f.rbf", {"decryption_during_pr=on"}),
        {"--ccert", "g.ccert", "-o", "ccert_type=PTS_COUNTER", "-o", "counter_value=1"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[2]);
        const brenna_run::RUN r = brenna(args);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_THAT(r.out + r.err, testing::HasSubstr("(20397): Created "));
    }
}

}  // namespace e2e_option_use_test
