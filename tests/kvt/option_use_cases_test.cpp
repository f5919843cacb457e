// Requests whose options a road used to take and then drop (or stop on),
// each with what brenna does now: refused before anything is written with
// the message that names the option and why, or carried out (the files
// differ from those of the request without the option). In this process,
// on the option sweep's fixtures (tests/kvt/option_sweep.h).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "genshared/kvt_util_ccert.h"
#include "imageasm/imageasm.h"
#include "kvt/option_sweep.h"

namespace option_use_cases_test {

using option_sweep::MODE;
using option_sweep::OUTCOME;
using option_sweep::ROAD;

ROAD convert(const char* input, const char* output, std::vector<std::string> settings = {},
             std::vector<std::string> secondaries = {}) {
    std::vector<std::string> outputs = {output};
    outputs.insert(outputs.end(), secondaries.begin(), secondaries.end());
    return {"case", MODE::CONVERT, input, outputs, std::move(settings), ""};
}

const std::string k_settings = "Detected Velthar settings error: ";

// The text of a refusal by the option-use tables.
std::string not_carried(const std::string& option, const std::string& output, const std::string& device,
                        const std::string& why) {
    return k_settings + "Option \"" + option + "\" of output file \"" + output + "\" is not carried out" +
           (device.empty() ? "" : " for device " + device) + ": " + why + ".";
}

const char* const k_image_as_is =
    "the output takes the image of the programming file as it is, and this option acts only where the image is "
    "built from an SRAM object file";
const char* const k_no_upgrade =
    "an upgrade image is made only where raw programming data of an SRAM object file of a device with a secure "
    "device manager are written: an .rpd output, or a .rbf with its secondary .rpd (both files then hold the "
    "upgrade image)";
const char* const k_tool_needs_encryption =
    "the external security tool runs only for an encrypted bitstream, and option \"encryption\" is not on";
const char* const k_on_die = "it sets the on-die configuration flash of a .pof of a device with one (family 73)";
const char* const k_no_assembler_input =
    "the image assembler of this build makes the bitstream's firmware and certificate sections itself and reads no "
    "such file";
const char* const k_first_key_ekp =
    "a key-programming file carries the first key (options \"key_file1\", \"key1\") only";
const char* const k_first_key =
    "the bitstream is encrypted with the first key (options \"key_file1\", \"key1\") only; no road reads a second key";

const std::vector<std::string> k_as4k = {"device=SYNASC4K", "mode=ACTIVE_SERIAL_X4"};
const std::vector<std::string> k_synprorm_key = {"encryption=on", "key_file1={k32.key}", "key1=k1"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct CASE {
    const char* name;
    ROAD road;
    option_sweep::REQUEST request;
    // The first error's id and text; id 0: written, and the files differ
    // from the road's without the request (with a text: the road fails
    // without the request, with that first error; with k_same: the files
    // are those of the road without it).
    unsigned id;
    std::string text;
};

// A request written with the files of the road without it.
const char* const k_same = "(the files of the road without it)";

// `text` with "{name}" a fixture's path, "@name" a sample's and "%name" a
// file's in the output folder `dir`.
std::string expanded(const std::string& text, const std::filesystem::path& dir) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '@' && text[i] != '%') {
            out += text[i++];
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_' ||
                                     (text[end] == '.' && end + 1 < text.size() && text[end + 1] != ' ')))
            ++end;
        const std::string name = text.substr(i + 1, end - i - 1);
        out += text[i] == '@' ? brenna_run::sample(name) : (dir / name).string();
        i = end;
    }
    return option_sweep::FIXTURES::get().expand(out);
}

// The first error of a run: in regression-test mode, which the cases run
// in, brenna's notice of the mode comes before it.
const MSG_RECORD* first_error(const OUTCOME& outcome) {
    for (const MSG_RECORD& m : outcome.messages)
        if (m.severity == MSG_SEVERITY::ERROR) return &m;
    return nullptr;
}

class OptionUseCases : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(option_sweep::FIXTURES::get().problem().empty()); }

    void expect(const std::vector<CASE>& cases) {
        const option_sweep::RUN_SETTINGS settings;
        for (const CASE& c : cases) {
            SCOPED_TRACE(c.name);
            test_support::TempDir dir;
            const OUTCOME outcome = option_sweep::run(c.road, c.request, dir.path());
            EXPECT_EQ(outcome.internal_error, "");
            if (c.id == 0) {
                EXPECT_EQ(outcome.code, 0) << option_sweep::messages_of(outcome);
                const OUTCOME base = option_sweep::run(c.road, {}, dir.path());
                if (c.text == k_same) {
                    ASSERT_EQ(base.code, 0) << option_sweep::messages_of(base);
                    EXPECT_TRUE(outcome.files == base.files) << "the request changed the files";
                    continue;
                }
                if (!c.text.empty()) {
                    EXPECT_EQ(base.code, 1);
                    const MSG_RECORD* error = first_error(base);
                    ASSERT_NE(error, nullptr) << option_sweep::messages_of(base);
                    EXPECT_EQ(error->text, expanded(c.text, dir.path()));
                    continue;
                }
                ASSERT_EQ(base.code, 0) << option_sweep::messages_of(base);
                EXPECT_FALSE(outcome.files == base.files) << "the option changed nothing";
                continue;
            }
            EXPECT_EQ(outcome.code, 1);
            EXPECT_TRUE(outcome.files.empty());
            const MSG_RECORD* error = first_error(outcome);
            ASSERT_NE(error, nullptr) << option_sweep::messages_of(outcome);
            EXPECT_EQ(error->id, c.id);
            EXPECT_EQ(error->text, expanded(c.text, dir.path()));
        }
    }
};

// The application image of a remote-update upgrade image: only the upgrade
// image of a device with a secure device manager takes one, and
// app_image_only without it would leave an image holding nothing (it
// stopped on an internal error).
TEST_F(OptionUseCases, ApplicationImageOfAnUpgradeImage) {
    expect({
        {"app_image_only_without_app_image", convert("@teskard1.sof", "o.rpd"), {"app_image_only=on"}, 19516,
         not_carried("app_image_only", "o.rpd", "",
                     "it leaves the design out of an upgrade image that would then hold nothing: option "
                     "\"app_image\" is missing")},
        {"app_image_only_with_rsu_upgrade_without_app_image", convert("@teskard1.sof", "o.rpd"),
         {"app_image_only=on", "rsu_upgrade=on"}, 19516,
         not_carried("app_image_only", "o.rpd", "",
                     "it leaves the design out of an upgrade image that would then hold nothing: option "
                     "\"app_image\" is missing")},
        {"app_image_beside_synroad", convert("@synroad.sof", "o.rpd"), {"app_image={app.rbf}"}, 19516,
         not_carried("app_image", "o.rpd", "SYNROAD", k_no_upgrade)},
        {"app_image_only_beside_synroad", convert("@synroad.sof", "o.rpd"), {"app_image_only=on"}, 19516,
         not_carried("app_image_only", "o.rpd", "SYNROAD", k_no_upgrade)},
    });
}

// Signing beside a programming-file input, whose image the output takes as
// it is: refused without naming the flash device (SYNASC4K) for the
// design's (the .pof does not record it).
TEST_F(OptionUseCases, SigningAndEncryptionBesideProgrammingFiles) {
    expect({
        {"signing_beside_teskard1_jic_rpd", convert("@teskard1.jic", "b.rpd"),
         {"signing=SIGNING_ECDSA256", "bitstream_signing_pem_file={s256.pem}"}, 19516,
         not_carried("signing", "b.rpd", "", k_image_as_is)},
        {"signing_beside_teskard1_jic_hexout", convert("@teskard1.jic", "d.hexout"),
         {"signing=SIGNING_ECDSA384", "bitstream_signing_pem_file={s384.pem}"}, 19516,
         not_carried("signing", "d.hexout", "", k_image_as_is)},
        {"signing_beside_a_pof_brenna_wrote", convert("{run.pof}", "e.rpd"),
         {"signing=SIGNING_ECDSA256", "bitstream_signing_pem_file={s256.pem}"}, 19516,
         not_carried("signing", "e.rpd", "", k_image_as_is)},
        {"encryption_beside_a_pof_brenna_wrote", convert("{run.pof}", "e.rpd"),
         {"encryption=on", "key_file1={k.key}", "key1=k1"}, 19516,
         not_carried("encryption", "e.rpd", "", k_image_as_is)},
        // Signing needs a key of the curve it names.
        {"signing_with_a_key_of_another_curve", convert("{signed.sof}", "o.rbf"),
         {"signing=SIGNING_ECDSA384", "bitstream_signing_pem_file={s256.pem}"}, 19516,
         k_settings + "Option \"signing\" of output file \"o.rbf\" is not carried out: SIGNING_ECDSA384 signs with "
                      "an elliptic-curve key of 384 bits, and the key of option \"bitstream_signing_pem_file\" has "
                      "256."},
        // The .pof and .jic of the firmware-less layout have no signing step.
        {"signing_beside_teskard1_passive_pof", convert("{signed.sof}", "o.pof", {"device=SYNASC256M"}),
         {"signing=SIGNING_ECDSA256", "bitstream_signing_pem_file={s256.pem}"}, 19516,
         not_carried("signing", "o.pof", "",
                     "only the raw output phase and the firmware phase of a .pof or .jic written for active serial "
                     "sign, and neither writes this output")},
    });
}

// sign_later is read with signing on and no private key too: the design's
// key chain is left for a later signing (it was refused); a design that
// carries none has nothing to leave.
TEST_F(OptionUseCases, SignLaterWithSigningOnAndNoPrivateKey) {
    expect({
        {"sign_later_beside_a_design_with_a_key_chain", convert("{signed.sof}", "x.rbf"), {"sign_later=on"}, 0,
         "The specified file {signed.sof} contains root key information (.hky). However, the programming file is "
         "not signed because signing feature is disabled."},
        {"sign_later_beside_a_design_without_one", convert("@teskard1.sof", "x.rbf"), {"sign_later=on"}, 20398,
         "Failed to create Raw Binary File file %x.rbf. Option \"sign_later\" is not carried out: the design of "
         "@teskard1.sof carries no key chain to leave for a later signing."},
        {"a_private_key_beside_a_design_without_a_key_chain", convert("@teskard1.sof", "x.rbf"),
         {"bitstream_signing_pem_file={s256.pem}"}, 20398,
         "Failed to create Raw Binary File file %x.rbf. Option \"bitstream_signing_pem_file\" is not carried out: "
         "the design of @teskard1.sof carries no key chain to sign with."},
    });
}

// The external security tool runs only for an encrypted bitstream of its
// families; without encryption its options were dropped. "secure" takes 2
// or 3 (1 stopped the tool's road on an internal error).
TEST_F(OptionUseCases, SecurityToolOptionsNeedEncryption) {
    std::vector<CASE> cases;
    for (const char* setting : {"security_opt_no_jtag=1", "non_volatile_key=on", "hlk_file=%l.hlk",
                                "security_opt_secure=3"}) {
        const std::string option = std::string(setting).substr(0, std::string(setting).find('='));
        cases.push_back({setting, convert("@caldrith1_base.sof", "s.rbf"), {setting}, 19516,
                         not_carried(option, "s.rbf", "", k_tool_needs_encryption)});
    }
    cases.push_back({"security_opt_secure_1", convert("{c5.sof}", "s.rbf", k_synprorm_key),
                     {"security_opt_secure=1"}, 19516,
                     k_settings + "Value \"1\" of option \"security_opt_secure\" is not a number from 2 to 3."});
    cases.push_back({"hlk_file_with_encryption", convert("{c5.sof}", "s.rbf", k_synprorm_key), {"hlk_file=%l.hlk"},
                     0, ""});
    cases.push_back({"security_opt_no_jtag_with_encryption", convert("{c5.sof}", "s.rbf", k_synprorm_key),
                     {"security_opt_no_jtag=1"}, 0, ""});
    expect(cases);
}

// Parts of the key material no road reads: the second key beside a
// key-programming file and an encrypted raw binary, the .hek file and its
// passphrase beside a key-programming file.
TEST_F(OptionUseCases, KeyMaterialNoRoadReads) {
    const ROAD ekp = convert("@synprorm_base.sof", "k.ekp", {"key_file1={k32.key}", "key1=k1"});
    const ROAD encrypted = convert("@synprorm_base.sof", "e.rbf", k_synprorm_key);
    expect({
        {"key_file2_beside_ekp", ekp, {"key_file2={k2_32.key}"}, 19516,
         not_carried("key_file2", "k.ekp", "", k_first_key_ekp)},
        {"key2_beside_ekp", ekp, {"key2=k2"}, 19516, not_carried("key2", "k.ekp", "", k_first_key_ekp)},
        {"key_file2_beside_an_encrypted_rbf", encrypted, {"key_file2={k2_32.key}"}, 19516,
         not_carried("key_file2", "e.rbf", "", k_first_key)},
        {"key2_beside_an_encrypted_rbf", encrypted, {"key2=k2"}, 19516,
         not_carried("key2", "e.rbf", "", k_first_key)},
        {"bitstream_hek_file_beside_ekp", ekp, {"bitstream_hek_file={k.hek}", "encryption=on"}, 19516,
         not_carried("bitstream_hek_file", "k.ekp", "",
                     "a key-programming file carries the key of option \"key_file1\"; it reads no .hek file")},
        {"bitstream_password_beside_ekp", ekp, {"bitstream_password={pw.txt}"}, 19516,
         not_carried("bitstream_password", "k.ekp", "",
                     "a key-programming file carries the key of option \"key_file1\"; it reads no .hek file and no "
                     "passphrase")},
    });
}

// Option bits, remote update and the image assembler's files.
TEST_F(OptionUseCases, OptionBitsRemoteUpdateAndAssemblerFiles) {
    expect({
        {"decompression_during_pr_beside_synroad", convert("@synroad.sof", "o.rbf"), {"decompression_during_pr=on"},
         19516,
         not_carried("decompression_during_pr", "o.rbf", "SYNROAD",
                     "its option bits hold no decompression-during-PR bit")},
        {"decompression_during_pr_beside_synprorm", convert("@synprorm_base.sof", "o.rbf"),
         {"decompression_during_pr=on"}, 0, ""},
        {"rsu_boot_info_beside_synroad", convert("@synroad.sof", "o.rbf"), {"rsu_boot_info=on"}, 19516,
         not_carried("rsu_boot_info", "o.rbf", "SYNROAD",
                     "only the image assembler makes a remote-update boot bitstream, and it does not build this "
                     "device's")},
        {"rsu_boot_info_beside_teskard1", convert("@teskard1.sof", "o.rbf"), {"rsu_boot_info=on"}, 0, ""},
        {"seu_recovery_beside_caldrith1", convert("@caldrith1_base.sof", "o.rbf"), {"seu_recovery=on"}, 19516,
         not_carried("seu_recovery", "o.rbf", "CALDRITH1",
                     "only the image assembler makes an SEU-recovery bitstream, and it does not build this "
                     "device's")},
        {"rsu_version_with_rsu_upgrade_beside_synroad", convert("@synroad.sof", "o.rpd"),
         {"rsu_version=7", "rsu_upgrade=on"}, 19516, not_carried("rsu_upgrade", "o.rpd", "SYNROAD", k_no_upgrade)},
        {"rsu_version_with_rsu_upgrade_beside_teskard1", convert("@teskard1.sof", "o.rpd"),
         {"rsu_version=7", "rsu_upgrade=on"}, 20398,
         "Failed to create Raw Programming Data file %o.rpd. Option \"rsu_version\" is not carried out: the upgrade "
         "image holds no DCIO main descriptor followed by its signature block, where the version is written."},
        {"rsu_version_without_rsu_upgrade", convert("@teskard1.sof", "o.rpd"), {"rsu_version=7"}, 19516,
         not_carried("rsu_version", "o.rpd", "",
                     "the version goes into an upgrade image, and option \"rsu_upgrade\" is not on")},
        {"rsu_upgrade_beside_an_rbf", convert("@teskard1.sof", "o.rbf"), {"rsu_upgrade=on"}, 19516,
         not_carried("rsu_upgrade", "o.rbf", "", k_no_upgrade)},
        {"fw_source_beside_teskard1", convert("@teskard1.sof", "o.rbf"), {"fw_source={fw.bin}"}, 19516,
         not_carried("fw_source", "o.rbf", "", k_no_assembler_input)},
        {"smsf_file_beside_orveltarnd1", convert("@orveltarnd1.sof", "o.hexout"), {"smsf_file={x.smsf}"}, 19516,
         not_carried("smsf_file", "o.hexout", "", k_no_assembler_input)},
        {"ccert_file_beside_teskard1_jic", convert("@teskard1.jic", "o.rpd"), {"ccert_file={c.ccert}"}, 19516,
         not_carried("ccert_file", "o.rpd", "", k_no_assembler_input)},
        {"compression_beside_an_rbf", convert("@synroad.sof", "o.rbf"), {"compression=on"}, 19516,
         not_carried("compression", "o.rbf", "",
                     "the bitstream keeps the compression the design was compiled with; the road compresses only "
                     "the data of a .pof of an enhanced configuration device (and a partial-reconfiguration "
                     "bitstream)")},
    });
}

// Addresses, pointers and layouts: use_relative acts on the main-image
// pointers of raw programming data of a .sof of a device with a secure
// device manager alone (on is the default); the firmware descriptor's
// pairs, the on-die flash options and the boot-record reserve need what
// they are written into.
TEST_F(OptionUseCases, AddressesPointersAndLayouts) {
    const std::string pointers_only =
        "it makes absolute only the main-image pointers of the firmware descriptor of raw programming data of an "
        "SRAM object file of a device with a secure device manager";
    expect({
        {"use_relative_off_beside_teskard1_rpd", convert("@teskard1.sof", "o.rpd"), {"use_relative=off"}, 0, ""},
        {"use_relative_off_beside_a_hexout", convert("@orveltarnd1.sof", "o.hexout"), {"use_relative=off"}, 19516,
         not_carried("use_relative", "o.hexout", "", pointers_only)},
        {"use_relative_off_with_rsu_upgrade", convert("@teskard1.sof", "o.rpd"), {"use_relative=off", "rsu_upgrade=on"},
         19516,
         not_carried("use_relative", "o.rpd", "",
                     "an upgrade image's pointers follow the upgrade layout, which takes relative pointers")},
        {"use_relative_off_beside_teskard1_jic_rpd", convert("@teskard1.jic", "o.rpd"), {"use_relative=off"}, 19516,
         not_carried("use_relative", "o.rpd", "", pointers_only)},
        {"s_addr_beside_a_pof", convert("@synroad.sof", "o.pof", k_as4k), {"s_addr=0x10000"}, 19516,
         not_carried("s_addr", "o.pof", "",
                     "it places the records of a hexadecimal output only; the addresses of a .pof or .jic follow its "
                     "layout")},
        {"direction_down_from_0", convert("@synroad.sof", "o.hexout"), {"direction=down"}, 20398,
         "Failed to create Hexadecimal (Kovar-format) file %o.hexout. The data do not fit the 32-bit address range "
         "counting down from start address 0x00000000."},
        {"file_system_s_addr_beside_synroad_rpd", convert("@synroad.sof", "o.rpd"),
         {"file_system_s_addr=0x100000", "file_system_size=0x10000"}, 19516,
         not_carried("file_system_s_addr", "o.rpd", "SYNROAD",
                     "the file-system pair goes into the firmware descriptor of a device with a secure device "
                     "manager")},
        {"file_system_s_addr_beside_teskard1_jic_rpd", convert("@teskard1.jic", "o.rpd"),
         {"file_system_s_addr=0x100000", "file_system_size=0x10000"}, 19516,
         not_carried("file_system_s_addr", "o.rpd", "", k_image_as_is)},
        {"file_system_s_addr_without_its_size", convert("@teskard1.sof", "o.rpd"), {"file_system_s_addr=0x100000"},
         19516,
         not_carried("file_system_s_addr", "o.rpd", "",
                     "the file-system pair is written with its size only, and option \"file_system_size\" is "
                     "missing")},
        {"puf_s_addr_beside_synroad_jic", convert("@synroad.sof", "o.jic", k_as4k), {"puf_s_addr=0x200000"}, 19516,
         not_carried("puf_s_addr", "o.jic", "SYNROAD",
                     "the PUF pair goes into the firmware descriptor of a device with a secure device manager")},
        // No shipped device uses the firmware page, whose phase would write
        // the pair into a .pof or .jic.
        {"puf_s_addr_beside_an_active_serial_jic",
         convert("{as.sof}", "o.jic", {"device=SYNASC256M", "mode=ACTIVE_SERIAL_X4"}), {"puf_s_addr=0x200000"}, 19516,
         not_carried("puf_s_addr", "o.jic", "",
                     "the firmware descriptor's pairs are written into raw programming data of an SRAM object file "
                     "and into a .pof or .jic that the firmware phase lays out (a device whose road uses the "
                     "firmware slot, written for active serial) only")},
        {"config_from_cfm0_only_beside_synroad_pof", convert("@synroad.sof", "o.pof", k_as4k),
         {"config_from_cfm0_only=on"}, 19516, not_carried("config_from_cfm0_only", "o.pof", "", k_on_die)},
        {"fallback_address_beside_synroad_pof", convert("@synroad.sof", "o.pof", k_as4k), {"fallback_address=0x1000"},
         19516, not_carried("fallback_address", "o.pof", "", k_on_die)},
        {"mbr_partition_extra_space_beside_synroad_jic", convert("@synroad.sof", "o.jic", k_as4k),
         {"mbr_partition_extra_space=0x1000"}, 19516,
         k_settings + "Option \"mbr_partition_extra_space\" of output file \"o.jic\" is not carried out: the "
                      "configuration device's layout has no boot record."},
        {"chip_select_beside_a_pof", convert("@synroad.sof", "o.pof", k_as4k), {"chip_select=1"}, 19516,
         not_carried("chip_select", "o.pof", "", "no output of this build carries a flash chip select")},
        {"mode_beside_a_helper_image", ROAD{"case", MODE::HELPER, "", {"o.rbf"}, {"device=ORVELTARND1"}, ""},
         {"mode=PASSIVE_SERIAL"}, 19516,
         not_carried("mode", "o.rbf", "",
                     "the helper image is made for the quad-SPI flash that active serial x4 reads, the one scheme of "
                     "the option with a helper")},
        {"provision_entropy_without_the_service_root_key",
         ROAD{"case", MODE::PROVISION, "", {"p.rbf"}, {"device=ORVELTARND1", "provision_fuse_file={f.fuse}"}, ""},
         {"provision_entropy=" + std::string(64, 'b')}, 19516,
         not_carried("provision_entropy", "p.rbf", "",
                     "the entropy goes into the service root key, and option \"provision_service_root_key\" is not "
                     "on")},
    });
}

// Upgrade and application images: an application image is taken of the
// design's own device only (another device's stopped on an internal error,
// or was taken in silence), and only into an upgrade image; the PUF and
// file-system pairs go into the descriptors of the application image
// behind the design, and are refused where there is none; the
// alias key tweak has no main descriptor section to go into; a firmware
// source that is not there, and a partition reserve of less than a sector,
// are refused.
TEST_F(OptionUseCases, UpgradeAndApplicationImages) {
    const std::string other_device =
        "an upgrade image takes an application image of the design's own device only (a .sof, or a raw binary in the "
        "image assembler's form, which starts with \"VRBF\" and the device's name; a raw binary brenna writes is not "
        "one), and this file names another device or none";
    const std::string upgrade_off = "the application image goes into an upgrade image, and option \"rsu_upgrade\" is not on";
    const std::string upgrade_puf =
        "in an upgrade image the PUF pair goes into the firmware descriptor of an application image that follows the "
        "design (option \"app_image\", with \"app_image_only\" off); without one it would go into the factory "
        "firmware's descriptor alone, which in this build holds no place for it";
    const std::string upgrade_file_system =
        "in an upgrade image the file-system pair goes into the firmware descriptor of an application image that "
        "follows the design (option \"app_image\", with \"app_image_only\" off) alone, and this upgrade image has "
        "none";
    const std::string no_app_descriptor =
        "in an upgrade image the pair goes into the firmware descriptors of the application image, and this "
        "application image holds none with room for it (a raw binary without descriptor blocks holds none)";
    const std::string app_sof = "app_image=" + brenna_run::sample("teskard1.sof");
    const std::string tweak =
        "the tweak goes into the main descriptor section of a firmware descriptor, and no image of this build's image "
        "assembler holds one";
    const ROAD rpd = convert("@teskard1.sof", "u.rpd");
    std::vector<CASE> cases;
    for (const char* app : {"synroad.sof", "orveltarnd1.sof", "synprorm_base.sof", "caldrith1_base.sof"})
        cases.push_back({app, rpd, {"app_image=" + brenna_run::sample(app), "rsu_upgrade=on"}, 19516,
                         not_carried("app_image", "u.rpd", "", other_device)});
    std::vector<CASE> more = {
        {"app_image_of_its_own_device", rpd, {"app_image={app.rbf}", "rsu_upgrade=on"}, 0, ""},
        {"app_image_without_rsu_upgrade", rpd, {"app_image={app.rbf}"}, 19516,
         not_carried("app_image", "u.rpd", "", upgrade_off)},
        {"app_image_only_with_app_image_without_rsu_upgrade", rpd, {"app_image_only=on", "app_image={app.rbf}"},
         19516, not_carried("app_image", "u.rpd", "", upgrade_off)},
        {"app_image_that_is_not_there", rpd, {"app_image={nope.sof}", "rsu_upgrade=on"}, 19516,
         k_settings + "Input file \"{nope.sof}\" does not exist."},
        // The pairs go into the descriptor of the application image behind
        // the design (e2e_check_test reads them back); without one the PUF
        // pair would go into the factory firmware's descriptor alone, the
        // file-system pair nowhere.
        {"puf_s_addr_with_rsu_upgrade", rpd, {"puf_s_addr=0x200000", "rsu_upgrade=on"}, 19516,
         not_carried("puf_s_addr", "u.rpd", "", upgrade_puf)},
        {"puf_s_addr_with_an_sram_object_file_as_application_image", rpd,
         {"puf_s_addr=0x200000", "rsu_upgrade=on", app_sof}, 0, ""},
        {"file_system_pair_with_an_sram_object_file_as_application_image", rpd,
         {"file_system_s_addr=0x100000", "file_system_size=0x10000", "rsu_upgrade=on", app_sof}, 0, ""},
        {"puf_s_addr_with_the_application_image_alone", rpd,
         {"puf_s_addr=0x200000", "rsu_upgrade=on", app_sof, "app_image_only=on"}, 19516,
         not_carried("puf_s_addr", "u.rpd", "", upgrade_puf)},
        {"puf_s_addr_with_a_raw_binary_without_descriptors_as_application_image", rpd,
         {"puf_s_addr=0x200000", "rsu_upgrade=on", "app_image={app.rbf}"}, 19516,
         not_carried("puf_s_addr", "u.rpd", "", no_app_descriptor)},
        {"file_system_pair_with_rsu_upgrade", rpd,
         {"file_system_s_addr=0x100000", "file_system_size=0x10000", "rsu_upgrade=on"}, 19516,
         not_carried("file_system_s_addr", "u.rpd", "", upgrade_file_system)},
        {"file_system_size_with_a_raw_binary_without_descriptors_as_application_image", rpd,
         {"file_system_size=0x10000", "rsu_upgrade=on", "app_image={app.rbf}"}, 19516,
         not_carried("file_system_size", "u.rpd", "", no_app_descriptor)},
        // One rule for the upgrade image: where raw programming data of the
        // .sof are written, and the raw binary beside them holds it too.
        {"rsu_upgrade_beside_a_raw_binary_and_its_rpd", convert("@teskard1.sof", "u.rbf", {}, {"u.rpd"}),
         {"rsu_upgrade=on"}, 0, ""},
        {"alias_key_tweak_beside_teskard1_rbf", convert("@teskard1.sof", "t.rbf"), {"alias_key_tweak=0x12345678"},
         19516, not_carried("alias_key_tweak", "t.rbf", "", tweak)},
        {"alias_key_tweak_beside_teskard1_rpd", rpd, {"alias_key_tweak=0x12345678"}, 19516,
         not_carried("alias_key_tweak", "u.rpd", "", tweak)},
        {"provision_fw_source_that_is_not_there",
         ROAD{"case", MODE::PROVISION, "", {"p.rbf"}, {"device=ORVELTARND1", "provision_fuse_file={f.fuse}"}, ""},
         {"provision_fw_source={nope.bin}"}, 19516, k_settings + "Input file \"{nope.bin}\" does not exist."},
        {"partition_extra_space_of_less_than_a_sector", convert("@synroad.sof", "x.pof", k_as4k, {"x.rpd", "x.map"}),
         {"partition_extra_space=0x100"}, 19516,
         k_settings + "Option \"partition_extra_space\" of partition \"P1\" is not carried out: 0x100 is not a whole "
                      "number of sectors, and the layout ends a partition on the last byte of a sector of 0x1000 "
                      "bytes."},
        {"partition_extra_space_of_a_sector", convert("@synroad.sof", "x.pof", k_as4k, {"x.rpd", "x.map"}),
         {"partition_extra_space=0x1000"}, 0, ""},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    expect(cases);
}

// The secondary .rpd beside a .rbf takes what a lone .rpd takes (its
// options were refused as not supported by this build), and a layout
// option beside it has no effect as beside a lone .rpd.
TEST_F(OptionUseCases, TheSecondaryRpdTakesWhatALoneRpdTakes) {
    const ROAD pair = convert("@teskard1.sof", "r.rbf", {}, {"r.rpd"});
    expect({
        {"use_relative_off_beside_a_raw_binary_and_its_rpd", pair, {"use_relative=off"}, 0, ""},
        {"puf_s_addr_beside_a_raw_binary_and_its_rpd", pair, {"puf_s_addr=0x200000"}, 0, ""},
        {"file_system_pair_beside_a_raw_binary_and_its_rpd", pair,
         {"file_system_s_addr=0x100000", "file_system_size=0x10000"}, 0, ""},
        {"s_addr_beside_a_raw_binary_and_its_rpd", pair, {"s_addr=0x10000"}, 0, k_same},
        {"direction_beside_a_raw_binary_and_its_rpd", pair, {"direction=down"}, 0, k_same},
        {"s_addr_beside_a_pof_and_its_map", convert("@synroad.sof", "m.pof", k_as4k, {"m.map"}), {"s_addr=0x10000"},
         19516,
         not_carried("s_addr", "m.pof", "",
                     "it places the records of a hexadecimal output only; the addresses of a .pof or .jic follow its "
                     "layout")},
    });
}

// A value that asks for nothing is accepted on every road and changes
// nothing; a number that switches a feature on asks for something whatever
// it is, and stays refused where the feature is not.
TEST_F(OptionUseCases, AValueThatAsksForNothingIsAcceptedAnywhere) {
    const ROAD pof = convert("@synroad.sof", "v.pof", k_as4k);
    const ROAD jam = convert("@synroad.sof", "v.jam");
    const std::string on_die = k_on_die;
    expect({
        {"chip_select_0_beside_a_pof", pof, {"chip_select=0"}, 0, k_same},
        {"puf_s_addr_0_beside_synroad_rpd", convert("@synroad.sof", "v.rpd"), {"puf_s_addr=0"}, 0, k_same},
        {"signing_none_beside_a_jam", jam, {"signing=SIGNING_NONE"}, 0, k_same},
        {"encryption_off_beside_a_jam", jam, {"encryption=off"}, 0, k_same},
        {"disable_test_on_beside_a_pof", pof, {"disable_test=on"}, 0, k_same},
        {"watchdog_value_0_beside_a_pof", pof, {"watchdog_value=0"}, 19516,
         not_carried("watchdog_value", "v.pof", "", on_die)},
        {"fallback_address_0_beside_a_pof", pof, {"fallback_address=0"}, 19516,
         not_carried("fallback_address", "v.pof", "", on_die)},
    });
}

// What the widened sweep found besides: encryption beside a fault-injection
// file (refused at conversion with the writer's 17949), the SEU-recovery
// bitstream of an active-serial design (a scheme mismatch) and of a signed
// design (told as the design's own key chain missing), encryption=off
// beside a key-programming file (it dropped the key), a device beside a
// compact certificate (no certificate brenna writes holds it), a
// certificate without what its writer needs (told in the writer's words),
// and a boot-record reserve of 0 beside a layout without boot records.
TEST_F(OptionUseCases, FaultsTheWidenedSweepFound) {
    const ROAD ccert = {"case", MODE::CCERT, "", {"c.ccert"}, {"ccert_type=PTS_COUNTER", "counter_value=3"}, ""};
    expect({
        {"encryption_beside_a_raw_binary_and_its_fif", convert("@synprorm_base.sof", "f.rbf", {}, {"f.fif"}),
         k_synprorm_key, 19516,
         not_carried("encryption", "f.rbf", "", "a fault-injection file is made of an unencrypted raw binary only")},
        {"seu_recovery_beside_an_active_serial_pof",
         convert("{as.sof}", "s.pof", {"device=SYNASC256M", "mode=ACTIVE_SERIAL_X4"}), {"seu_recovery=on"}, 0, ""},
        {"seu_recovery_beside_a_signed_design",
         convert("{signed.sof}", "s.rbf", {"signing=SIGNING_ECDSA256", "bitstream_signing_pem_file={s256.pem}"}),
         {"seu_recovery=on"}, 20398,
         "Failed to create Raw Binary File file %s.rbf. Option \"bitstream_signing_pem_file\" is not carried out: "
         "the SEU-recovery bitstream (option \"seu_recovery\") carries no key chain to sign with."},
        {"encryption_off_beside_a_key_programming_file",
         convert("@synroad.sof", "k.ekp", {"key_file1={k.key}", "key1=k1"}), {"encryption=off"}, 0, k_same},
        {"device_beside_a_compact_certificate", ccert, {"device=TESKARD1"}, 19516,
         k_settings + "Option \"device\" of output file \"c.ccert\" is not read for output file type \"CCERT\"."},
        {"ccert_type_without_the_option_it_needs", ROAD{"case", MODE::CCERT, "", {"c.ccert"}, {}, ""},
         {"ccert_type=SVN_COUNTER_A"}, 19516,
         k_settings + "Output file \"c.ccert\" of type \"CCERT\" holds a certificate of type \"SVN_COUNTER_A\", "
                      "which needs option \"counter_value\": it is missing."},
        {"mbr_partition_extra_space_0_beside_a_layout_without_boot_records", convert("@synroad.sof", "m.pof", k_as4k),
         {"mbr_partition_extra_space=0"}, 0, k_same},
    });
}

// Every compact-certificate type is a road of the sweep, or needs data read
// from a device and is refused whole (so its options have nothing to act
// on).
TEST(OptionSweepRoads, EveryCompactCertificateTypeIsARoadOrRefusedWhole) {
    const option_sweep::RUN_SETTINGS settings;
    for (const KVT_CCERT_KEYWORD& keyword : kvt_ccert_keyword_table()) {
        SCOPED_TRACE(keyword.name);
        const bool road = option_sweep::ccert_settings().count(keyword.name) != 0;
        EXPECT_NE(road, keyword.needs_device_data);
        if (road) continue;
        test_support::TempDir dir;
        const OUTCOME outcome = option_sweep::run(
            {"case", MODE::CCERT, "", {"o.ccert"}, {std::string("ccert_type=") + keyword.name}, ""}, {}, dir.path());
        EXPECT_EQ(outcome.code, 1);
        EXPECT_TRUE(outcome.files.empty());
    }
}

// Each cause said once, by its name, at the step that knows it: a scheme
// the design's device cannot be configured in (was a prompt naming the
// scheme's inner name, then 20398 at conversion); a private key that is not
// there (was 20352 naming the signing script); an upgrade image whose
// device has no official firmware (was a bare "could not be built"); the
// processor-system split of raw programming data (was named a split "for
// CvP", then 20398 naming no option: option "hps" is refused by name); and
// a CvP design the build cannot split (was 210006 naming a periphery file
// nobody opened).
TEST_F(OptionUseCases, EachCauseOnceByItsName) {
    test_support::TempDir fixtures;
    BITASM_FEATURES features;
    features.info.bools = {{"cvp_capable", true}, {"hps_present", false}};
    std::vector<uint8_t> sof;
    ASSERT_TRUE(BITASM_MGR::make_sof_file_bytes("TESKARD1", &features, sof));
    const std::string cvp = (fixtures / "cvp.sof").string();
    test_support::write_bytes(cvp, sof);
    const ROAD cvp_rbf = {"case", MODE::CONVERT, cvp, {"o.rbf"}, {}, ""};
    expect({
        {"mode_avst_x8_beside_synroad", convert("@synroad.sof", "o.rbf"), {"mode=AVST_X8"}, 19516,
         k_settings +
             "Option \"mode\" of output file \"o.rbf\" is not carried out for device SYNROAD: the device cannot be "
             "configured in scheme AVST_X8."},
        {"mode_avst_x8_beside_a_synroad_pof", convert("@synroad.sof", "o.pof", {"device=SYNASC4K"}),
         {"mode=AVST_X8"}, 19516,
         k_settings +
             "Option \"mode\" of output file \"o.pof\" is not carried out for device SYNROAD: the device cannot be "
             "configured in scheme AVST_X8."},
        {"a_private_key_that_is_not_there", convert("{signed.sof}", "o.rbf"),
         {"signing=SIGNING_ECDSA256", "bitstream_signing_pem_file=%nope.pem"}, 19516,
         k_settings +
             "Option \"bitstream_signing_pem_file\" of output file \"o.rbf\" is not carried out: file \"%nope.pem\" "
             "does not exist."},
        {"rsu_upgrade_beside_orveltarnd1", convert("@orveltarnd1.sof", "o.rpd"), {"rsu_upgrade=on"}, 20355,
         "The firmware image for device ORVELTARND1 could not be built without its official firmware upgrade.cmf: "
         "Cannot read firmware file " + gen_get_device_db_fullpath() + "/programmer/firmware/orveltarn/upgrade.cmf."},
        {"hps_beside_teskard1_rpd", convert("@teskard1.sof", "o.rpd"), {"hps=on"}, 19516,
         k_settings + "Option \"hps\" of output file \"o.rpd\" is not carried out: this build makes no "
                      "processor-system split of a Raw Programming Data File from this input file."},
        {"cvp_beside_a_cvp_design_of_teskard1", cvp_rbf, {"cvp=on"}, 20355,
         "The bitstream of " + cvp +
             " for device TESKARD1 cannot be split for CvP by this build: none of its blocks goes to the periphery "
             "image."},
    });
}

// The sweep's verdict on one pair can fail: a request accepted with the
// files of the road without it and no row, a refusal that names nothing,
// a row that claims no effect where the files differ, a difference only
// the companion options made, a value that asks for nothing changing the
// files, an option beside a settings file accepted or refused for another
// cause than that it is not used there, a pair whose companions alone are
// refused writing the files another value of the option writes beside
// them (or refused for another cause), a split option refused by another
// refusal than its split's own, and any option refused as having no place
// on a road that reads it.
TEST(OptionSweepJudge, APairThatMatchesNoRuleFailsAndNamesWhy) {
    using option_sweep::judge;
    using option_sweep::PAIR;
    const ROAD rbf = {"synroad_sof_rbf", MODE::CONVERT, "@synroad.sof", {"o.rbf"}, {}, "SYNROAD"};
    const option_sweep::FILES base = {{"o.rbf", {1, 2, 3}}};
    OUTCOME same;
    same.code = 0;
    same.files = base;
    const PAIR upgrade = {{"rsu_upgrade=on"}};
    EXPECT_EQ(judge("rsu_upgrade", upgrade, rbf, base, same, same),
              "accepted and dropped: the files are those of the road without it");
    OUTCOME other = same;
    other.files["o.rbf"] = {1, 2, 4};
    EXPECT_EQ(judge("rsu_upgrade", upgrade, rbf, base, same, other), "");
    // direction has no effect beside a raw binary: its row explains the
    // same files, and contradicts different ones.
    const PAIR down = {{"direction=down"}};
    EXPECT_EQ(judge("direction", down, rbf, base, same, same), "");
    EXPECT_NE(judge("direction", down, rbf, base, same, other), "");
    OUTCOME refused;
    refused.code = 1;
    refused.messages = {{MSG_SEVERITY::ERROR, 19516, "", "Detected Velthar settings error: something else.", {}}};
    EXPECT_NE(judge("rsu_upgrade", upgrade, rbf, base, same, refused), "");
    refused.messages.front().text = "Option \"rsu_upgrade\" of output file \"o.rbf\" is not carried out: why.";
    EXPECT_EQ(judge("rsu_upgrade", upgrade, rbf, base, same, refused), "");
    refused.files = base;
    EXPECT_NE(judge("rsu_upgrade", upgrade, rbf, base, same, refused), "");
    // Files that differ from the road's only as much as the companion
    // options alone make them differ: the option did nothing.
    const PAIR with_companion = {{"puf_s_addr=0x200000", "rsu_upgrade=on"}};
    EXPECT_EQ(judge("puf_s_addr", with_companion, rbf, base, other, other),
              "accepted and dropped: the files are those of its companion options alone");
    // A companion refused on its own: the pair's refusal is the companion's.
    OUTCOME companion_refused = refused;
    companion_refused.files.clear();
    companion_refused.messages.front().text = "Option \"rsu_upgrade\" is not carried out: why.";
    EXPECT_EQ(judge("puf_s_addr", with_companion, rbf, base, companion_refused, companion_refused), "");
    // Only by the companion's refusal, not by a notice both runs post
    // first. Old code: passed on the notices.
    {
        const MSG_RECORD notice = {MSG_SEVERITY::WARNING, 291001, "", "Regression-test mode is on.", {}};
        OUTCOME companion_noticed = companion_refused;
        companion_noticed.messages.insert(companion_noticed.messages.begin(), notice);
        OUTCOME pair_noticed = companion_noticed;
        pair_noticed.messages.back().text = "Something else went wrong.";
        EXPECT_NE(judge("puf_s_addr", with_companion, rbf, base, companion_noticed, pair_noticed), "");
        EXPECT_EQ(judge("puf_s_addr", with_companion, rbf, base, companion_noticed, companion_noticed), "");
    }
    // A value that asks for nothing writes the road's files.
    const PAIR inert = {{"use_relative=on"}, true};
    EXPECT_EQ(judge("use_relative", inert, rbf, base, same, same), "");
    EXPECT_EQ(judge("use_relative", inert, rbf, base, same, other), "a value that asks for nothing changed the files");
    // Beside a settings file an option accepted is one dropped, a value that
    // asks for nothing too; a refusal must say it is not used there, not
    // give another cause.
    ROAD beside = rbf;
    beside.kvt = option_sweep::KVT::BESIDE;
    EXPECT_NE(judge("rsu_upgrade", upgrade, beside, base, same, other), "");
    EXPECT_NE(judge("use_relative", inert, beside, base, same, same), "");
    OUTCOME unused;
    unused.code = 1;
    unused.messages = {{MSG_SEVERITY::ERROR, 19516, "",
                        "Option \"rsu_upgrade\" is not used beside settings file \"/t/s.kvt\": a request from a "
                        "settings file takes its settings from the file, and from the command line only a secret the "
                        "file left out.",
                        {}}};
    EXPECT_EQ(judge("rsu_upgrade", upgrade, beside, base, same, unused), "");
    EXPECT_NE(judge("rsu_upgrade", upgrade, beside, base, same, refused), "");
    OUTCOME other_option = unused;
    other_option.messages.front().text = "Option \"rsu_boot\" is not used beside settings file \"/t/s.kvt\".";
    EXPECT_NE(judge("rsu_upgrade", upgrade, beside, base, same, other_option), "");
    // Companions refused alone: the companions must be refused for lacking
    // the option, and the pair is judged against the request with another
    // value of the option beside them.
    const PAIR password = {{"password=another", "hek_file={k3.hek}"}};
    OUTCOME lacking;
    lacking.code = 1;
    lacking.messages = {{MSG_SEVERITY::ERROR, 19516, "",
                         "Option \"hek_file\" is not carried out: the password does not open it.", {}}};
    OUTCOME refused_otherwise = lacking;
    refused_otherwise.messages.front().text = "Option \"hek_file\" is not carried out: file k3.hek does not exist.";
    const PAIR signed_by = {{"signing_hky_file={a.hky}", "signing_pem_file={s256.pem}"}};
    OUTCOME unsigned_lacking = lacking;
    unsigned_lacking.messages.front().text =
        "Output file \"o.ccert\" of type \"CCERT\" is signed with both option \"signing_pem_file\" and option "
        "\"signing_hky_file\", or unsigned without either; option \"signing_hky_file\" is missing.";
    OUTCOME other_refused = lacking;  // the other value refused as the companions are
    OUTCOME other_elsewhere = refused_otherwise;
    other_elsewhere.messages.front().text = "Option \"hek_file\" is not carried out: the disk is full.";
    OUTCOME other_left = other_refused;
    other_left.files = base;
    // Every run may post a notice first (regression-test mode's): the
    // refusals are compared, not the first messages.
    const MSG_RECORD notice = {MSG_SEVERITY::WARNING, 291001, "", "Regression-test mode is on.", {}};
    OUTCOME lacking_noticed = lacking;
    lacking_noticed.messages.insert(lacking_noticed.messages.begin(), notice);
    OUTCOME other_elsewhere_noticed = other_elsewhere;
    other_elsewhere_noticed.messages.insert(other_elsewhere_noticed.messages.begin(), notice);
    EXPECT_EQ(option_sweep::other_value("signing_hky_file", signed_by, rbf), "signing_hky_file={b.hky}");
    // The second values are values the options take: another key chain,
    // the passphrase of the other .hek files (old code: "another0").
    EXPECT_EQ(option_sweep::other_value("password", password, rbf), "password=passphrase");
    const struct {
        const char* name;
        const char* option;
        PAIR pair;
        const OUTCOME* companions;
        const OUTCOME* outcome;
        const OUTCOME* other;
        std::string verdict;
        option_sweep::KIND kind = option_sweep::KIND::ACTS;  // what a pair that holds came to
    } alone[] = {
        // Old code: passed, the pair counted as acting (signed files differ
        // from the road's unsigned ones, whichever key chain is given).
        {"another key chain, the same files", "signing_hky_file", signed_by, &unsigned_lacking, &other, &other,
         "accepted and dropped: its companion options alone are refused, and another value of it beside them writes "
         "the same files"},
        {"another key chain, other files", "signing_hky_file", signed_by, &unsigned_lacking, &other, &same, ""},
        {"no other value", "signing_hky_file", signed_by, &unsigned_lacking, &other, nullptr,
         "its companion options alone are refused, and no other value of it beside them tells its effect from "
         "theirs"},
        // Only one password opens a .hek file: its second value refused
        // shows it is read, not that it acts.
        {"another password refused as the companions are", "password", password, &lacking, &other, &other_refused,
         "", option_sweep::KIND::READ_BY_REFUSAL},
        // An option that takes other values beside its companions must be
        // compared with one it takes. Old code: passed as acting, its files
        // differing from the road's without it.
        {"another key chain refused as the companions are", "signing_hky_file", signed_by, &unsigned_lacking, &other,
         &unsigned_lacking,
         "its second value signing_hky_file={b.hky} beside its companion options is refused, so nothing tells its "
         "effect from theirs; the sweep's table needs a second value it takes: [19516: Output file \"o.ccert\" of "
         "type \"CCERT\" is signed with both option \"signing_pem_file\" and option \"signing_hky_file\", or "
         "unsigned without either; option \"signing_hky_file\" is missing.]"},
        {"another password refused as the companions are, the road's files", "password", password, &lacking, &same,
         &other_refused,
         "accepted and dropped: its companion options alone are refused, and the files are those of the road "
         "without it"},
        {"another password refused for another cause", "password", password, &lacking, &other, &other_elsewhere,
         "another value of it beside its companion options is refused for another cause: [19516: Option "
         "\"hek_file\" is not carried out: the disk is full.]"},
        // Old code: passed, the first messages (the notices) being equal.
        {"another password refused for another cause, after a notice", "password", password, &lacking_noticed,
         &other, &other_elsewhere_noticed,
         "another value of it beside its companion options is refused for another cause: [291001: Regression-test "
         "mode is on.] [19516: Option \"hek_file\" is not carried out: the disk is full.]"},
        {"another password refused, leaving a file", "password", password, &lacking, &other, &other_left,
         "another value of it beside its companion options ends otherwise than written or refused: [19516: Option "
         "\"hek_file\" is not carried out: the password does not open it.]"},
        {"companions refused for another cause", "password", password, &refused_otherwise, &other, &other_refused,
         "its companion options alone are refused for another cause than its absence: [19516: Option \"hek_file\" "
         "is not carried out: file k3.hek does not exist.]"},
    };
    for (const auto& c : alone) {
        SCOPED_TRACE(c.name);
        option_sweep::KIND kind = option_sweep::KIND::REFUSED;
        EXPECT_EQ(judge(c.option, c.pair, rbf, base, *c.companions, *c.outcome, c.other, &kind), c.verdict);
        if (c.verdict.empty()) {
            EXPECT_EQ(kind, c.kind);
        }
    }
    // Every option of the sweep's table has a second value beside its first
    // (old code: a free-text option's was its value with "0" added, which
    // the option mostly refuses).
    for (const auto& [option, requests] : option_sweep::values()) {
        const std::string second = option_sweep::other_value(option, {requests.front()}, rbf);
        EXPECT_FALSE(second.empty()) << option;
        EXPECT_NE(second, requests.front().front() + "0") << option;
    }
    // The split options take only their own refusals, by id: the split
    // file the output could not be made as, a CvP design the build cannot
    // split (old code: any message saying "CvP" or "processor system"
    // passed, a corrupted or unreadable file among them). And any option
    // refused as having no place on a road that reads it, as belonging to
    // no file (19513) or as not read for the output's type, where its row
    // says the road's family reads it and the check list places it on the
    // road's files, fails (old code: only cvp and hps were held to it).
    const auto refusal = [](unsigned id, const std::string& text) {
        OUTCOME o;
        o.code = 1;
        o.messages = {{MSG_SEVERITY::ERROR, id, "", text, {}}};
        return o;
    };
    const struct {
        const char* name;
        const char* option;
        OUTCOME outcome;
        bool passes;
    } refusals[] = {
        {"a corrupted file", "cvp", refusal(210026, "File synroad.sof is corrupted."), false},
        {"a corrupted file of the split", "cvp", refusal(210026, "File o.rbf split for CvP is corrupted."), false},
        {"an unreadable periphery file", "cvp", refusal(210006, "Can't save or open file o.periphery.rbf for CvP"),
         false},
        {"an unreadable file of the processor system", "hps",
         refusal(210006, "Can't save or open file fw.bin of the processor system"), false},
        {"a CvP design the build cannot split", "cvp",
         refusal(20355, "The bitstream of d.sof for device TESKARD1 cannot be split for CvP by this build: none of "
                        "its blocks goes to the periphery image."),
         true},
        {"the CvP split file not made", "cvp",
         refusal(20398, "Failed to create Raw Binary File split for CvP file o.rbf. The bitstream is not a CvP image."),
         true},
        {"the processor-system split file not made", "hps",
         refusal(20398, "Failed to create Raw Binary File split for the processor system file o.rbf."), true},
        {"the other split's file", "hps",
         refusal(20398, "Failed to create Raw Binary File split for CvP file o.rbf."), false},
        {"cvp, no file", "cvp",
         refusal(19513, "Option \"cvp\" does not belong to any output file or secondary file(s)."), false},
        {"use_relative, no file", "use_relative",
         refusal(19513, "Option \"use_relative\" does not belong to any output file or secondary file(s)."), false},
        {"rsu_upgrade, not read", "rsu_upgrade",
         refusal(19516, "Detected Velthar settings error: Option \"rsu_upgrade\" of output file \"o.rbf\" is not "
                        "read for output file type \"RBF\"."),
         false},
        {"rsu_upgrade, not carried out and why", "rsu_upgrade",
         refusal(19516, "Detected Velthar settings error: Option \"rsu_upgrade\" of output file \"o.rbf\" is not "
                        "carried out: why."),
         true},
        // The check list places a flash device's option beside a .pof or
        // .jic only: its refusal beside a raw binary is its own.
        {"chip_select beside a raw binary", "chip_select",
         refusal(19513, "Option \"chip_select\" does not belong to any output file or secondary file(s)."), true},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(option_sweep::road_reads(c.option, rbf));
        EXPECT_EQ(judge(c.option, {{std::string(c.option) + "=on"}}, rbf, base, same, c.outcome).empty(), c.passes);
    }
}

}  // namespace option_use_cases_test
