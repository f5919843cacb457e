// End-to-end requests of the built brenna that its check refuses before any
// work (an option the output does not read, encryption without a key, key
// files for a device that cannot take them, a PR mask of a family without
// a PR flow, misplaced input lists), each leaving no file, and the raw
// programming data of an SRAM object file, judged against the raw binary
// of the same file byte by byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "support/rbf_builder.h"
#include "support/test_support.h"

namespace e2e_check_test {

namespace fs = std::filesystem;
using BYTES = std::vector<uint8_t>;

class E2eCheck : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(m_scratch);
        test_support::write_text(m_dir.path() / "k.key", "k1 00112233445566778899aabbccddeef1\n");
        test_support::write_text(m_dir.path() / "k.pem", "not read\n");
        for (const char* name : {"a.hky", "b.hky", "c.hky", "d.hky", "e.hky", "f.hky"}) {
            BYTES bytes = {'V', 'H', 'K', 'Y', 48, 0, 0, 0};
            bytes.resize(bytes.size() + 48, static_cast<uint8_t>(name[0]));
            test_support::write_bytes(m_dir.path() / name, bytes);
        }
        BYTES short_key = {'V', 'H', 'K', 'Y', 47, 0, 0, 0};
        short_key.resize(short_key.size() + 47, 0x33);
        test_support::write_bytes(m_dir.path() / "short.hky", short_key);
        test_support::write_bytes(m_dir.path() / "key1.hek", BYTES(64, 0x5A));
        test_support::write_text(m_dir.path() / "mk.jam", "NOTE \"x\";\n");
    }

    brenna_run::RUN brenna(const std::vector<std::string>& args) {
        return brenna_run::run(m_dir.path(), m_scratch, args);
    }
    std::string full(const std::string& name) const { return fs::weakly_canonical(m_dir.path() / name).string(); }
    BYTES bytes(const std::string& name) const { return test_support::read_bytes(m_dir.path() / name); }

    test_support::TempDir m_dir;
    test_support::TempDir m_scratch_owner;
    fs::path m_scratch = m_scratch_owner.path() / "scratch";
};

// Each byte with its bits in reverse order.
BYTES bits_reversed(BYTES data) {
    for (uint8_t& b : data) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1u) << (7 - i)));
        b = r;
    }
    return data;
}

uint64_t le64(const BYTES& data, size_t at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | data.at(at + static_cast<size_t>(i));
    return value;
}

TEST_F(E2eCheck, RequestsThatWouldDoLessThanAskedAreRefusedWithoutAFile) {
    struct CASE {
        const char* name;
        std::vector<std::string> args;
        std::string output;   // the file that must not be written
        std::string message;  // "<path>" stands for the output's full path
    };
    const std::string settings = "Error (19516): Detected Velthar settings error: ";
    const std::vector<std::string> pts = {"-o", "ccert_type=PTS_COUNTER", "-o", "counter_value=3"};
    auto ccert = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"--ccert", "out.ccert"};
        args.insert(args.end(), pts.begin(), pts.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const std::vector<CASE> cases = {
        // A device with no place for an IV is refused at the check, before
        // the missing key is looked for.
        {"encryption_on_a_device_without_an_iv_place",
         {"-c", brenna_run::sample("synroad.sof"), "out.rbf", "-o", "encryption=on"}, "out.rbf",
         settings + "Option \"encryption\" of output file \"out.rbf\" is not carried out for device SYNROAD: the "
                    "device keeps no initialisation vector in its bitstream, so an encrypted bitstream could not be "
                    "decrypted."},
        {"encryption_without_a_key_on_a_device_with_an_iv",
         {"-c", brenna_run::sample("synprorm_base.sof"), "out.rbf", "-o", "encryption=on"}, "out.rbf",
         "Error (20398): Failed to create Raw Binary File file <path>. No encryption key was given for SYNPRORM."},
        {"encryption_beside_a_jam_file",
         {"-c", brenna_run::sample("synroad.sof"), "out.jam", "-o", "encryption=on", "-o", "key_file1=k.key"},
         "out.jam",
         settings + "Option \"encryption\" of output file \"out.jam\" is not read for output file type \"JAM\"."},
        {"compression_beside_a_byte_code_file",
         {"-c", brenna_run::sample("synroad.sof"), "out.jbc", "-o", "compression=on"}, "out.jbc",
         settings + "Option \"compression\" of output file \"out.jbc\" is not read for output file type \"JBC\"."},
        {"mode_beside_a_vector_file",
         {"-c", brenna_run::sample("synroad.sof"), "out.svf", "-o", "mode=ACTIVE_SERIAL_X4"}, "out.svf",
         settings + "Option \"mode\" of output file \"out.svf\" is not read for output file type \"SVF\"."},
        {"an_application_image_beside_a_raw_binary_alone",
         {"-c", brenna_run::sample("teskard1.sof"), "out.rbf", "-o", "app_image=k.key"}, "out.rbf",
         settings + "Option \"app_image\" of output file \"out.rbf\" is not carried out: an upgrade image is made only "
                    "where raw programming data of an SRAM object file of a device with a secure device manager are "
                    "written: an .rpd output, or a .rbf with its secondary .rpd (both files then hold the upgrade "
                    "image)."},
        {"an_application_image_beside_raw_programming_data_of_a_programmer_object_file",
         {"-c", brenna_run::sample("synimg16.pof"), "out.rpd", "-o", "app_image=k.key"}, "out.rpd",
         settings + "Option \"app_image\" of output file \"out.rpd\" is not carried out: the output takes the image of "
                    "the programming file as it is, and this option acts only where the image is built from an SRAM "
                    "object file."},
        {"a_key_without_encryption",
         {"-c", brenna_run::sample("synroad.sof"), "out.rbf", "-o", "key_file1=k.key", "-o", "key1=k1"}, "out.rbf",
         settings + "Option \"key_file1\" of output file \"out.rbf\" is not read without option \"encryption\" on."},
        {"encryption_beside_a_compact_certificate", ccert({"-o", "encryption=on"}), "out.ccert",
         settings + "Option \"encryption\" of output file \"out.ccert\" is not read for output file type \"CCERT\"."},
        {"a_device_beside_a_compact_certificate", ccert({"-o", "device=TESKARD1"}), "out.ccert",
         settings + "Option \"device\" of output file \"out.ccert\" is not read for output file type \"CCERT\"."},
        {"one_signing_file_alone", ccert({"-o", "signing_pem_file=k.pem"}), "out.ccert",
         settings + "Output file \"out.ccert\" of type \"CCERT\" is signed with both option \"signing_pem_file\" and "
                    "option \"signing_hky_file\", or unsigned without either; option \"signing_hky_file\" is "
                    "missing."},
        {"key_files_for_a_device_without_a_secure_device_manager",
         {"-c", "a.hky;b.hky", "k.jam", "-o", "device=SYNROAD"}, "k.jam",
         settings + "Device \"SYNROAD\" of output file \"k.jam\" has no secure device manager, through which key and "
                    "fuse files are programmed."},
        {"pr_mask_of_a_family_without_a_pr_flow", {"-c", brenna_run::sample("synimg16.pmsf"), "out.rbf"}, "out.rbf",
         settings + "Device SYNIMG16 of input file \"" + brenna_run::sample("synimg16.pmsf") +
             "\" does not support partial reconfiguration."},
        {"an_encryption_key_file_into_a_jam_file", {"-c", "key1.hek", "h.jam", "-o", "device=TESKARD1"}, "h.jam",
         settings + "Input file \"" + full("key1.hek") + "\" is not an input of output file type \"JAM\"."},
        {"a_key_programming_file_from_a_jam_file", {"-c", "mk.jam", "o.ekp"}, "o.ekp",
         settings + "Input file \"" + full("mk.jam") + "\" is not an input of output file type \"EKP\"."},
        // The root key length the provisioning image takes holds for the
        // STAPL file too.
        {"a_short_key_file_into_a_jam_file", {"-c", "short.hky", "k.jam", "-o", "device=TESKARD1"}, "k.jam",
         "Error (22100): Invalid hky input file '" + full("short.hky") + "'. The root key data are 47 bytes, not 48."},
        {"six_key_files", {"-c", "a.hky;b.hky;c.hky;d.hky;e.hky;f.hky", "k.jam", "-o", "device=TESKARD1"}, "k.jam",
         settings + "Output file \"k.jam\" has more than 5 key or fuse files."},
        {"a_key_file_list_into_an_isc_file", {"-c", "a.hky;b.hky", "k.isc", "-o", "device=TESKARD1"}, "k.isc",
         settings + "Output file \"" + full("k.isc") +
             "\" takes no list of input files: a list of .hky files is an input of .jam and .jbc files only."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message = c.message;
        if (const size_t at = message.find("<path>"); at != std::string::npos) message.replace(at, 6, full(c.output));
        brenna_run::expect_refused(brenna(c.args), message, m_dir.path() / c.output);
    }
}

// The raw programming data of a design without a secure device manager are
// the raw binary's bytes, each byte's bits reversed unless bitswap is on;
// asked for beside the raw binary they come in the same request.
TEST_F(E2eCheck, RawProgrammingDataOfAnSramObjectFileAreItsRawBinarysBytes) {
    const std::string sof = brenna_run::sample("synroad.sof");
    ASSERT_EQ(brenna({"-c", sof, "plain.rbf"}).code, 0);
    const BYTES rbf = bytes("plain.rbf");
    ASSERT_FALSE(rbf.empty());

    const brenna_run::RUN alone = brenna({"-c", sof, "out.rpd"});
    ASSERT_EQ(alone.code, 0) << alone.out << alone.err;
    EXPECT_THAT(alone.out + alone.err, testing::HasSubstr("(20397): Created Raw Programming Data File file " +
                                                          full("out.rpd") + "\n"));
    EXPECT_EQ(bytes("out.rpd"), bits_reversed(rbf));
    // The requested file and nothing of the output's name under another
    // extension.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_dir.path()))
        if (entry.path().stem() == "out") names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"out.rpd"});

    const brenna_run::RUN swapped = brenna({"-c", sof, "swapped.rpd", "-o", "bitswap=on"});
    ASSERT_EQ(swapped.code, 0) << swapped.out << swapped.err;
    EXPECT_EQ(bytes("swapped.rpd"), rbf);

    const brenna_run::RUN both = brenna({"-c", sof, "both.rbf", "both.rpd"});
    ASSERT_EQ(both.code, 0) << both.out << both.err;
    EXPECT_EQ(bytes("both.rbf"), rbf);
    EXPECT_EQ(bytes("both.rpd"), bits_reversed(rbf));

    // Beside the raw binary the file takes the raw binary's name and folder.
    const brenna_run::RUN renamed = brenna({"-c", sof, "one.rbf", "two.rpd"});
    EXPECT_EQ(renamed.code, 1);
    EXPECT_THAT(renamed.out + renamed.err,
                testing::HasSubstr("Raw programming data file \"" + full("two.rpd") +
                                   "\" must have the name of its output file: \"" + full("one.rpd") + "\"."));
    EXPECT_FALSE(fs::exists(m_dir.path() / "one.rbf"));
}

// A design of a device with a secure device manager (the image assembler's
// layout, docs/imageasm.md: an 8,192-byte firmware descriptor, then 4,096-
// byte main sections): the main-image pointers of the descriptor (count at
// byte 7936, 64-bit pointers from byte 7944) are set before the file is
// written, 0 under the default relative addressing, the byte offset of
// each main section with `-o use_relative=off`; every other byte is the
// raw binary's (bitswap on: no bit reversal).
TEST_F(E2eCheck, RawProgrammingDataOfASecureDeviceManagerDesignCarryItsMainImagePointers) {
    const std::string sof = brenna_run::sample("teskard1.sof");
    ASSERT_EQ(brenna({"-c", sof, "plain.rbf"}).code, 0);
    const BYTES rbf = bytes("plain.rbf");
    ASSERT_GT(rbf.size(), 8192u);
    ASSERT_EQ((rbf.size() - 8192) % 4096, 0u);
    const uint64_t sections = (rbf.size() - 8192) / 4096;
    for (const bool relative : {true, false}) {
        SCOPED_TRACE(relative ? "relative" : "absolute");
        std::vector<std::string> args = {"-c", sof, "out.rpd", "-o", "bitswap=on"};
        if (!relative) args.insert(args.end(), {"-o", "use_relative=off"});
        const brenna_run::RUN r = brenna(args);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const BYTES rpd = bytes("out.rpd");
        ASSERT_EQ(rpd.size(), rbf.size());
        for (size_t i = 0; i < rpd.size(); ++i) {
            if (i < 7944 || i >= 7944 + 8 * sections) {
                ASSERT_EQ(rpd[i], rbf[i]) << "byte " << i;
            }
        }
        EXPECT_EQ(le64(rpd, 7936) & 0xFFFFFFFFu, sections);
        for (uint64_t k = 0; k < sections; ++k)
            EXPECT_EQ(le64(rpd, 7944 + 8 * k), relative ? 0 : 8192 + 4096 * k) << "pointer " << k;
        fs::remove(m_dir.path() / "out.rpd");
    }
}

// Where the secure device manager finds the PUF data and the file system in
// flash: the output's `puf_s_addr`, `file_system_s_addr` and
// `file_system_size` become the firmware descriptor's PUF pair (byte 8032:
// the start and the start + 0x8000) and file-system pair (byte 8048: the
// start and the size in 512-byte blocks), 64-bit each; every other byte
// but the main-image pointers is the raw binary's.
TEST_F(E2eCheck, FileSystemAndPufAddressesReachTheFirmwareDescriptor) {
    const std::string sof = brenna_run::sample("teskard1.sof");
    ASSERT_EQ(brenna({"-c", sof, "plain.rbf"}).code, 0);
    const BYTES rbf = bytes("plain.rbf");
    const brenna_run::RUN r = brenna({"-c", sof, "out.rpd", "-o", "bitswap=on", "-o", "puf_s_addr=0x80000", "-o",
                                      "file_system_s_addr=0x100000", "-o", "file_system_size=0x40000"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const BYTES rpd = bytes("out.rpd");
    ASSERT_EQ(rpd.size(), rbf.size());
    EXPECT_EQ(le64(rpd, 8032), 0x80000u);
    EXPECT_EQ(le64(rpd, 8040), 0x88000u);
    EXPECT_EQ(le64(rpd, 8048), 0x100000u);
    EXPECT_EQ(le64(rpd, 8056), 0x40000u / 512);
    for (size_t i = 8064; i < rpd.size(); ++i) {
        ASSERT_EQ(rpd[i], rbf[i]) << "byte " << i;
    }
    // A raw binary file has no place for them: the option is not used.
    const brenna_run::RUN raw = brenna({"-c", sof, "out.rbf", "-o", "file_system_size=0x40000"});
    EXPECT_EQ(raw.code, 1);
    EXPECT_THAT(raw.out + raw.err, testing::HasSubstr("(19513)"));
    EXPECT_FALSE(fs::exists(m_dir.path() / "out.rbf"));
}


// The bitstream's decryption_during_pr and decompression_during_pr clear
// the image's option bits 148 and 149 (SYNPRORM: option-register bits 304
// and 305, default 1), which land in bits 0 and 1 of byte 38 of the raw
// binary; every other byte stays the plain file's, and "off" is the plain
// file.
TEST_F(E2eCheck, PartialReconfigurationSwitchesClearTheirOptionBits) {
    const std::string sof = brenna_run::sample("synprorm_base.sof");
    ASSERT_EQ(brenna({"-c", sof, "plain.rbf"}).code, 0);
    const BYTES plain = bytes("plain.rbf");
    ASSERT_GT(plain.size(), 38u);
    ASSERT_EQ(plain[38] & 3u, 3u);
    struct CASE {
        const char* name;
        std::vector<std::string> options;
        uint8_t cleared;  // bits of byte 38
    };
    const std::vector<CASE> cases = {
        {"decryption", {"-o", "decryption_during_pr=on"}, 1},
        {"decompression", {"-o", "decompression_during_pr=on"}, 2},
        {"both", {"-o", "decryption_during_pr=on", "-o", "decompression_during_pr=on"}, 3},
        {"off", {"-o", "decryption_during_pr=off", "-o", "decompression_during_pr=off"}, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-c", sof, "out.rbf"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const brenna_run::RUN r = brenna(args);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        BYTES expected = plain;
        expected[38] = static_cast<uint8_t>(expected[38] & ~c.cleared);
        EXPECT_EQ(bytes("out.rbf"), expected);
        fs::remove(m_dir.path() / "out.rbf");
    }
}

// A remote-update upgrade image (rsu_upgrade) of a design with a secure
// device manager is the factory firmware and the design; app_image
// appends the application image behind them (its own main-image pointers
// set), and app_image_only leaves the design out.
TEST_F(E2eCheck, ApplicationImageOfARemoteUpdateUpgradeImage) {
    fs::copy_file(brenna_run::sample("teskard1.sof"), m_dir.path() / "design.sof");
    fs::copy_file(brenna_run::sample("teskard1.rbf"), m_dir.path() / "app.rbf");
    const std::vector<std::string> upgrade = {"-c", "design.sof", "-o", "rsu_upgrade=on", "-o", "bitswap=on"};
    auto run = [&](const std::string& output, std::vector<std::string> extra) {
        std::vector<std::string> args = upgrade;
        args.insert(args.begin() + 2, output);
        args.insert(args.end(), extra.begin(), extra.end());
        const brenna_run::RUN r = brenna(args);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        return bytes(output);
    };
    ASSERT_EQ(brenna({"-c", "design.sof", "design.rbf"}).code, 0);
    const BYTES design = bytes("design.rbf");
    const BYTES base = run("base.rpd", {});
    ASSERT_GT(base.size(), design.size());
    const size_t firmware = base.size() - design.size();

    // The same design as its application image: the upgrade image, then
    // the design's bytes but for the pointer words of its descriptor.
    const BYTES with_app = run("with_app.rpd", {"-o", "app_image=design.sof"});
    ASSERT_EQ(with_app.size(), base.size() + design.size());
    EXPECT_TRUE(std::equal(base.begin(), base.end(), with_app.begin()));
    size_t differing = 0;
    for (size_t i = 0; i < design.size(); ++i) {
        if (with_app[base.size() + i] == design[i]) continue;
        ++differing;
        EXPECT_TRUE(i >= 7944 && i < 7984) << "byte " << i;
    }
    EXPECT_GT(differing, 0u);

    // Another application image, alone behind the firmware.
    const BYTES app_only = run("app_only.rpd", {"-o", "app_image=app.rbf", "-o", "app_image_only=on"});
    const BYTES app_after = run("app_after.rpd", {"-o", "app_image=app.rbf"});
    ASSERT_GT(app_after.size(), base.size());
    const size_t app = app_after.size() - base.size();
    EXPECT_EQ(app_only.size(), firmware + app);
    EXPECT_TRUE(std::equal(app_only.begin(), app_only.begin() + static_cast<long>(firmware), base.begin()));
}

// The PUF and file-system pairs of an upgrade image with an application
// image behind the design go into the firmware descriptor of each image
// nested in the application image, and nowhere else: the file is the one
// written without the pairs but for the four pair words of each nested
// descriptor. The nested descriptors are found by where they must be: the
// application image starts where the upgrade image without it ends; an
// SRAM object file's image starts with its descriptor, and a raw binary's
// descriptor blocks lie where the file puts them.
TEST_F(E2eCheck, PairsOfAnUpgradeImageGoIntoEachNestedImagesDescriptor) {
    constexpr size_t k_descriptor = 8192;
    constexpr size_t k_section = 4096;
    constexpr size_t k_puf_at = 8032;
    constexpr size_t k_file_system_at = 8048;
    fs::copy_file(brenna_run::sample("teskard1.sof"), m_dir.path() / "design.sof");
    fs::copy_file(brenna_run::sample("teskard1.sof"), m_dir.path() / "app.sof");
    // Two nested images, their descriptors filled with a pattern where the
    // pairs go, so that a pair written shows.
    test_support::RBF_SPEC two;
    two.blocks = {{2, test_support::rbf_pattern(k_descriptor, 1)}, {3, test_support::rbf_pattern(k_section, 2)},
                  {2, test_support::rbf_pattern(k_descriptor, 3)}, {4, test_support::rbf_pattern(k_section, 4)}};
    test_support::write_bytes(m_dir.path() / "two.rbf", test_support::rbf_bytes(two));
    const std::vector<std::string> upgrade = {"-c", "design.sof", "o.rpd", "-o", "rsu_upgrade=on", "-o", "bitswap=on"};
    const std::vector<std::string> pairs = {"-o", "puf_s_addr=0x200000", "-o", "file_system_s_addr=0x300000",
                                            "-o", "file_system_size=0x10000"};
    auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = upgrade;
        args.insert(args.end(), extra.begin(), extra.end());
        const brenna_run::RUN r = brenna(args);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        const BYTES written = bytes("o.rpd");
        fs::remove(m_dir.path() / "o.rpd");
        return written;
    };
    const size_t app_start = run({}).size();
    struct CASE {
        const char* name;
        const char* app;
        std::vector<size_t> nested;  // the nested descriptors, from the application image's start
    };
    const std::vector<CASE> cases = {
        {"an_sram_object_file", "app.sof", {0}},
        {"a_raw_binary_of_two_images", "two.rbf", {0, k_descriptor + k_section}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const BYTES plain = run({"-o", std::string("app_image=") + c.app});
        std::vector<std::string> extra = pairs;
        extra.insert(extra.end(), {"-o", std::string("app_image=") + c.app});
        const BYTES with_pairs = run(extra);
        BYTES expected = plain;
        for (const size_t at : c.nested) {
            const size_t descriptor = app_start + at;
            ASSERT_LE(descriptor + k_file_system_at + 16, expected.size());
            const uint64_t words[4] = {0x200000, 0x208000, 0x300000, 0x10000 >> 9};
            for (size_t w = 0; w < 4; ++w)
                for (size_t b = 0; b < 8; ++b)
                    expected[descriptor + k_puf_at + 8 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
            static_assert(k_puf_at + 16 == k_file_system_at);
            // The descriptor held something else there before.
            EXPECT_NE(le64(plain, descriptor + k_puf_at), 0x200000u);
        }
        EXPECT_EQ(with_pairs.size(), expected.size());
        EXPECT_TRUE(with_pairs == expected);
        for (size_t i = 0; i < std::min(with_pairs.size(), expected.size()); ++i)
            if (with_pairs[i] != expected[i]) {
                ADD_FAILURE() << "first difference at byte " << i << " (" << i - std::min(i, app_start)
                              << " into the application image)";
                break;
            }
    }
}

// A remote-update boot output (rsu_boot, exclusive on the command line,
// so given in a settings file with its configuration device): the
// element's bitstream is the image assembler's remote-update boot
// bitstream, whose firmware descriptor names the type "ru" where the
// design's names its phase "FULL" (docs/imageasm.md: bytes 72-135).
TEST_F(E2eCheck, RemoteUpdateBootOutputIsTheAssemblersBootBitstream) {
    fs::copy_file(brenna_run::sample("teskard1.sof"), m_dir.path() / "design.sof");
    auto settings = [&](const std::string& name, const std::string& extra) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KVT version=\"1\">\n"
               "<ASSIGNMENTS><ASSIGNMENT><PARTITION_ID>P1</PARTITION_ID><BITSTREAM_ID>B1</BITSTREAM_ID>"
               "</ASSIGNMENT></ASSIGNMENTS>\n"
               "<BITSTREAMS><BITSTREAM><ID>B1</ID><PATH>" + full("design.sof") + "</PATH></BITSTREAM></BITSTREAMS>\n"
               "<FLASH_DEVICES><FLASH_DEVICE><ID>F1</ID><PARTITION><ID>P1</ID><S_ADDR>auto</S_ADDR>"
               "<E_ADDR>auto</E_ADDR></PARTITION></FLASH_DEVICE></FLASH_DEVICES>\n"
               "<OUTPUT_FILES><OUTPUT_FILE><TYPE>POF</TYPE><DIRECTORY>.</DIRECTORY><NAME>" + name +
               "</NAME><FLASH_DEVICE_ID>F1</FLASH_DEVICE_ID><DEVICE>SYNASC256M</DEVICE>" + extra +
               "</OUTPUT_FILE></OUTPUT_FILES>\n</KVT>\n";
    };
    // The phase or type text of the first firmware descriptor in the file.
    auto descriptor_text = [&](const std::string& file) {
        const BYTES data = bytes(file);
        const BYTES marker = {0x95, 0x48, 0x29, 0x62};
        const auto at = std::search(data.begin(), data.end(), marker.begin(), marker.end());
        if (at == data.end() || data.end() - at < 136) return std::string("no descriptor");
        return std::string(reinterpret_cast<const char*>(&*(at + 72)));
    };
    test_support::write_text(m_dir.path() / "plain.kvt", settings("plain", ""));
    test_support::write_text(m_dir.path() / "boot.kvt", settings("boot", "<RSU_BOOT>1</RSU_BOOT>"));
    const brenna_run::RUN plain = brenna({"-c", "plain.kvt"});
    ASSERT_EQ(plain.code, 0) << plain.out << plain.err;
    const brenna_run::RUN boot = brenna({"-c", "boot.kvt"});
    ASSERT_EQ(boot.code, 0) << boot.out << boot.err;
    EXPECT_EQ(descriptor_text("plain.pof"), "FULL");
    EXPECT_EQ(descriptor_text("boot.pof"), "ru");
}

}  // namespace e2e_check_test
