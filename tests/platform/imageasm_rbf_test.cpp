// The image assembler stand-in's raw-binary analysis (analyze_bitstream and
// the descriptor get_rbf_info shares with it), its official firmware images
// and its certificate database.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imageasm/imageasm.h"
#include "support/rbf_builder.h"
#include "support/test_support.h"

namespace imageasm_rbf_test {

namespace {

using test_support::RBF_BLOCK;
using test_support::RBF_SPEC;
using test_support::rbf_bytes;
using test_support::rbf_descriptor;
using test_support::rbf_pattern;

class ImageasmRbf : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::filesystem::path path = m_dir / name;
        test_support::write_bytes(path, bytes);
        return path.string();
    }
    static std::string analyze(const std::string& path, std::vector<BITASM_DATA>& data,
                               BITASM_BITSTREAM_INFO& info) {
        return BITASM_MGR::analyze_bitstream(path, data, info);
    }
    test_support::TempDir m_dir;
};

RBF_SPEC full_spec() {
    RBF_SPEC spec;
    spec.type_text = "PROV";
    spec.opn = "TESKARD1-OPN";
    spec.family = "teskar";
    spec.skip_conf_done_check = true;
    spec.crc = 0xA1B2C3D4;
    spec.prog_mode = 7;
    spec.jtag_user_code = 0x12345678;
    spec.hps_dap_split_mode = 2;
    spec.blocks = {{2, rbf_pattern(64, 1)}, {4, rbf_pattern(3, 2)}, {13, rbf_pattern(17, 3)}};
    return spec;
}

TEST_F(ImageasmRbf, AnalysisHandsBackEveryFieldAndBlock) {
    const RBF_SPEC spec = full_spec();
    const std::string path = write("full.rbf", rbf_bytes(spec));
    std::vector<BITASM_DATA> data;
    BITASM_BITSTREAM_INFO info;
    EXPECT_EQ(analyze(path, data, info), "");
    EXPECT_EQ(info.opn, "TESKARD1-OPN");
    EXPECT_EQ(info.family, "teskar");
    EXPECT_TRUE(info.skip_conf_done_check);
    EXPECT_EQ(info.crc, 0xA1B2C3D4u);
    EXPECT_EQ(info.prog_mode, 7u);
    EXPECT_EQ(info.jtag_user_code, 0x12345678u);
    EXPECT_EQ(info.hps_dap_split_mode, 2u);
    ASSERT_EQ(data.size(), spec.blocks.size());
    for (size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(data[i].type, spec.blocks[i].type) << i;
        EXPECT_EQ(data[i].bytes, spec.blocks[i].bytes) << i;
    }
    // The descriptor in front is the one the raw-binary precheck reads.
    BITASM_RBF_INFO rbf;
    BITASM_MGR::get_rbf_info(path, rbf, false);
    EXPECT_EQ(rbf.device_name, "TESKARD1");
    EXPECT_EQ(rbf.type, "PROV");
}

TEST_F(ImageasmRbf, AWaveOneDescriptorIsOneBlockOfGeneralData) {
    // The form the sample maker writes (teskard1.rbf): descriptor, then data.
    std::vector<uint8_t> bytes = rbf_descriptor("TESKARD1", "");
    const std::vector<uint8_t> payload = rbf_pattern(256, 16);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    std::vector<BITASM_DATA> data;
    BITASM_BITSTREAM_INFO info;
    EXPECT_EQ(analyze(write("teskard1.rbf", bytes), data, info), "");
    EXPECT_EQ(info.opn, "TESKARD1");
    EXPECT_EQ(info.family, "unknown");
    EXPECT_EQ(info.crc, 0u);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].type, BITASM_TYPE_GENERAL);
    EXPECT_EQ(data[0].bytes, payload);

    // Fewer data bytes than the analysis block's marker is long.
    bytes = rbf_descriptor("TESKARD1", "");
    bytes.insert(bytes.end(), {'V', 'R'});
    EXPECT_EQ(analyze(write("short.rbf", bytes), data, info), "");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].bytes, (std::vector<uint8_t>{'V', 'R'}));
}

// Every refusal: an error text, no block, the information cleared, and
// (for the damaged lengths) no allocation sized by the file's word.
TEST_F(ImageasmRbf, DamagedFilesAreRefusedWithWhy) {
    const auto with = [](const std::function<void(RBF_SPEC&)>& change) {
        RBF_SPEC spec = full_spec();
        change(spec);
        return rbf_bytes(spec);
    };
    const std::vector<uint8_t> good = rbf_bytes(full_spec());
    // Offset of the block count: descriptor (4 + 1 + 8 + 1 + 4), marker 4,
    // opn 1 + 12, family 1 + 6, flags 1, four words 16.
    const size_t count_at = 18 + 4 + 13 + 7 + 1 + 16;
    const auto patched = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> bytes = good;
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return bytes;
    };
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    std::vector<uint8_t> no_data = rbf_descriptor("TESKARD1", "");

    struct CASE {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    const std::vector<CASE> cases = {
        {"no descriptor", rbf_pattern(64, 18), "no raw binary descriptor"},
        {"descriptor cut in the type text", std::vector<uint8_t>(good.begin(), good.begin() + 16),
         "no raw binary descriptor"},
        {"no device", with([](RBF_SPEC& s) { s.device.clear(); }), "the descriptor names no device"},
        {"no data after the descriptor", no_data, "no data after the descriptor"},
        {"analysis block cut in its words", std::vector<uint8_t>(good.begin(), good.begin() + count_at - 3),
         "the analysis block ends early"},
        {"no part number", with([](RBF_SPEC& s) { s.opn.clear(); }), "the analysis block names no part number"},
        {"no family", with([](RBF_SPEC& s) { s.family.clear(); }), "the analysis block names no family"},
        {"no blocks", with([](RBF_SPEC& s) { s.blocks.clear(); }), "no data blocks"},
        {"a block count the file cannot hold", patched(count_at, 0xFFFFFFFF), "more data blocks than the file holds"},
        {"data type 0", with([](RBF_SPEC& s) { s.blocks[1].type = 0; }), "data block 2 has the unknown data type 0"},
        {"data type 10", with([](RBF_SPEC& s) { s.blocks[0].type = 10; }),
         "data block 1 has the unknown data type 10"},
        {"data type 14", with([](RBF_SPEC& s) { s.blocks[2].type = 14; }),
         "data block 3 has the unknown data type 14"},
        {"an empty block", with([](RBF_SPEC& s) { s.blocks[1].bytes.clear(); }), "data block 2 is empty"},
        {"a block of 4 GiB - 1 bytes", patched(count_at + 8, 0xFFFFFFFF),
         "data block 1 passes the end of the file"},
        {"the last block cut short", std::vector<uint8_t>(good.begin(), good.end() - 1),
         "data block 3 passes the end of the file"},
        {"a block head past the end", patched(count_at, 4), "data block 4 ends early"},
        {"bytes after the last block", trailing, "bytes after the last data block"},
    };
    for (const CASE& c : cases) {
        std::vector<BITASM_DATA> data = {BITASM_DATA{1, {1, 2, 3}}};
        BITASM_BITSTREAM_INFO info;
        info.opn = "stale";
        EXPECT_EQ(analyze(write("case.rbf", c.bytes), data, info), c.error) << c.name;
        EXPECT_TRUE(data.empty()) << c.name;
        EXPECT_EQ(info.opn, "") << c.name;
        EXPECT_EQ(info.crc, 0u) << c.name;
    }
}

TEST_F(ImageasmRbf, OnlyReadableRegularFilesAreAnalysed) {
    const std::string fifo = (m_dir / "pipe.rbf").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {(m_dir / "missing.rbf").string(), m_dir.path().string(), fifo}) {
        std::vector<BITASM_DATA> data;
        BITASM_BITSTREAM_INFO info;
        EXPECT_EQ(analyze(path, data, info), "the file cannot be read") << path;
        EXPECT_TRUE(data.empty());
        // The precheck's reading refuses them too, without waiting on the FIFO.
        BITASM_RBF_INFO rbf;
        BITASM_MGR::get_rbf_info(path, rbf, false);
        EXPECT_EQ(rbf.device_name, "") << path;
    }
}

TEST_F(ImageasmRbf, OfficialFirmwareComesFromTheDatabaseOrTheSourceFolder) {
    struct FREE {
        void operator()(uint8_t* p) const { delete[] p; }
    };
    uint32_t size = 7;
    std::string message = "stale";
    std::unique_ptr<uint8_t, FREE> loader(BITASM_MGR::get_official_firmware(
        "teskar", "tk7", "eng_loader.cmf", "SHA_256", size, message, "DEBUG", ""));
    ASSERT_NE(loader, nullptr) << message;
    EXPECT_EQ(size, 2048u);
    EXPECT_EQ(message, "");
    EXPECT_EQ(loader.get()[0], 0x95);  // the firmware descriptor's marker 0x62294895
    EXPECT_EQ(loader.get()[3], 0x62);
    EXPECT_EQ(BITASM_MGR::last_firmware_request(),
              (BITASM_FIRMWARE_REQUEST{"teskar", "tk7", "eng_loader.cmf", "SHA_256", "DEBUG", ""}));

    loader.reset(BITASM_MGR::get_official_firmware("ysseltarn", "ysseltarnd1", "eng_loader.cmf", "SHA_384", size,
                                                   message, "DEBUG", ""));
    EXPECT_NE(loader, nullptr) << message;

    // The third secure-device-manager family has none.
    loader.reset(BITASM_MGR::get_official_firmware("orveltarn", "ot7", "eng_loader.cmf", "SHA_384", size, message,
                                                   "DEBUG", ""));
    EXPECT_EQ(loader, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_NE(message.find("orveltarn/eng_loader.cmf"), std::string::npos) << message;

    // A firmware-source folder replaces the database's folder.
    test_support::write_bytes(m_dir / "upgrade.cmf", {1, 2, 3});
    test_support::write_bytes(m_dir / "empty.cmf", {});
    loader.reset(BITASM_MGR::get_official_firmware("teskar", "tk7", "upgrade.cmf", "SHA_256", size, message, "PROD",
                                                   m_dir.path().string()));
    ASSERT_NE(loader, nullptr) << message;
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(loader.get()[2], 3);
    EXPECT_EQ(BITASM_MGR::last_firmware_request().key, "PROD");
    loader.reset(BITASM_MGR::get_official_firmware("teskar", "tk7", "empty.cmf", "SHA_256", size, message, "PROD",
                                                   m_dir.path().string()));
    EXPECT_EQ(loader, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_NE(message, "");
}

TEST_F(ImageasmRbf, CertificatesExistForCertifiedUidsOnly) {
    std::string message;
    std::unique_ptr<uint8_t[]> cert(BITASM_MGR::read_cert_database("0123456789abcdef", true, nullptr, &message, nullptr));
    ASSERT_NE(cert, nullptr) << message;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cert.get()), 4), "VCRT");
    EXPECT_EQ(cert[4], 16);
    // Deterministic: the same uid gives the same bytes, another uid others.
    std::unique_ptr<uint8_t[]> again(BITASM_MGR::read_cert_database("0123456789abcdef", true, nullptr, nullptr, nullptr));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(std::equal(cert.get(), cert.get() + BITASM_CERT_BYTES, again.get()));
    std::unique_ptr<uint8_t[]> other(BITASM_MGR::read_cert_database("00000000CAFEF00D", true, nullptr, nullptr, nullptr));
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(std::equal(cert.get() + 72, cert.get() + BITASM_CERT_BYTES, other.get() + 72));

    EXPECT_EQ(BITASM_MGR::read_cert_database("FFFF", true, nullptr, &message, nullptr), nullptr);
    EXPECT_EQ(message, "No certificate for unique id FFFF");
    EXPECT_EQ(BITASM_MGR::read_cert_database("", true, nullptr, &message, nullptr), nullptr);

    // Another list of certified uids.
    test_support::write_text(m_dir / "uids.txt", "# ours\n  FFFF  \n");
    const std::string list = (m_dir / "uids.txt").string();
    cert.reset(BITASM_MGR::read_cert_database("ffff", true, list.c_str(), &message, nullptr));
    EXPECT_NE(cert, nullptr) << message;
    EXPECT_EQ(BITASM_MGR::read_cert_database("0123456789ABCDEF", true, list.c_str(), &message, nullptr), nullptr);
    const std::string missing = (m_dir / "none.txt").string();
    EXPECT_EQ(BITASM_MGR::read_cert_database("FFFF", true, missing.c_str(), &message, nullptr), nullptr);
    EXPECT_EQ(message, "Cannot read certificate database " + missing);
}

}  // namespace

}  // namespace imageasm_rbf_test
