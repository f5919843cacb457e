// The helper image of a secure-device-manager device (TESKARD1 of the
// shipped database): the file name rules, the file-system pair of a
// provisioning helper, signing through the synthetic signer with a temporary
// key chain that never stays behind, the engineering certificate, and the
// refusals (unknown helper device, one without a secure device manager, a
// file that cannot be written).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flash/mapping_fixture.h"
#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_fw_image.h"
#include "prefstore/prefstore.h"
#include "pybridge/pybridge.h"
#include "support/test_support.h"

namespace helper_image_test {

namespace {

namespace fs = std::filesystem;
using BYTES = std::vector<uint8_t>;
using mapping_fixture::seen;
using mapping_fixture::SEEN;

constexpr const char* k_uid = "0123456789ABCDEF";  // listed in the shipped eng_cert_uids.txt

BYTES pattern(size_t n, uint8_t seed) {
    BYTES b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i);
    return b;
}

PGMIO_BIT_VECTOR* vector_of(const BYTES& bytes, PGMIO_BIT_VECTOR_TYPE type = PGMIO_GENERAL_BV_FRAME) {
    auto* v = new PGMIO_BIT_VECTOR(bytes.size() * 8, false, type);
    std::copy(bytes.begin(), bytes.end(), v->get_base_address());
    return v;
}

// A helper setup: helper device TESKARD1, the helper file in a folder, and
// page 0 holding one TESKARD1 element whose list is a firmware descriptor
// (96 bytes) and a 64-byte section, front to back.
class HelperImage : public ::testing::Test {
protected:
    HelperImage() : m_setup(FIO_PATH((m_dir / "out.pof").string()), "", &m_options, 1, 1, false, 0.0, 0.0, false, false) {
        m_setup.set_file_options(&m_options);
        set_helper_device("TESKARD1");
        set_helper_file((m_dir / "x" / "helper.bin").string());
        fs::create_directories(m_dir / "x");
        m_element = new PGM_CHAIN_ELEMENT(ZOD_AVOICE_INDEX::lookup_device(std::string("TESKARD1")));
        m_element->set_bitfield(new PGMIO_BITFIELD("Programmer", 64, false, 0, false, 0, false, 32, false));
        m_element->set_helper_type(PGM_HELPER_QSPI);
        m_element->init_bv_list(0);
        m_element->get_bv_list(0)->push_back(vector_of(m_descriptor, PGMIO_CMF_DESCRIPTOR));
        m_element->get_bv_list(0)->push_back(vector_of(m_section));
        EXPECT_TRUE(m_setup.add_chain_element(m_element, 0, 0, 0));
        cfg_test_clear();
        BITASM_MGR::test_clear_calls();
        PYBRIDGE_MGR::test_reset();
    }
    ~HelperImage() override {
        cfg_test_clear();
        BITASM_MGR::test_clear_calls();
        PYBRIDGE_MGR::test_reset();
    }
    void set_helper_device(std::string name) { m_setup.set_hlpr_device(&name); }
    void set_helper_file(const std::string& path) {
        FIO_PATH p(path);
        m_setup.set_hlpr_file(&p);
    }
    BYTES unsigned_image() const {
        BYTES out = m_descriptor;
        out.insert(out.end(), m_section.begin(), m_section.end());
        return out;
    }
    // The files in the folder, by name (the key chain's folder included).
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(m_dir.path()))
            if (e.is_regular_file()) out.push_back(fs::relative(e.path(), m_dir.path()).string());
        std::sort(out.begin(), out.end());
        return out;
    }

    test_support::TempDir m_dir;
    PGMIO_FILE_OPTIONS m_options;
    PGMIO_CCF m_setup;
    PGM_CHAIN_ELEMENT* m_element = nullptr;  // owned by the setup
    const BYTES m_descriptor = pattern(96, 0x10);
    const BYTES m_section = pattern(64, 0x80);
    MSG_RECORDER m_recorder;
};

}  // namespace

// The output name: a QSPI or SD/MMC helper's file is "<base>.rbf" in the
// same folder; any other helper keeps the name the raw binary writer
// derives (an extension holding "rbf" stays, another becomes "rbf").
TEST_F(HelperImage, FileNameFollowsTheHelperType) {
    struct CASE {
        const char* what;
        PGM_HELPER_TYPE_ENUM type;
        int kind;
        std::string file;     // helper file, in the folder
        std::string written;  // file written
        std::string name;     // type name in 20545
    };
    const CASE cases[] = {
        {"QSPI, .bin", PGM_HELPER_QSPI, 1, "x/helper.bin", "x/helper.rbf", "QSPI"},
        {"QSPI, .myrbf", PGM_HELPER_QSPI, 1, "x/helper.myrbf", "x/helper.rbf", "QSPI"},
        {"SDMMC", PGM_HELPER_SDMMC, 3, "x/helper.bin", "x/helper.rbf", "SDMMC"},
        {"FUSE, .bin", PGM_HELPER_FUSE, 2, "x/helper.bin", "x/helper.rbf", "FUSE"},
        {"FUSE, .myrbf", PGM_HELPER_FUSE, 2, "x/helper.myrbf", "x/helper.myrbf", "FUSE"},
        {"PROVISION without file system", PGM_HELPER_PROVISION, 4, "x/helper.bin", "x/helper.rbf", "PROVISION"},
        {"DEBUG", PGM_HELPER_DEBUG, 5, "x/h.dbg", "x/h.rbf", "DEBUG"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_dir / "x");
        fs::create_directories(m_dir / "x");
        m_recorder.clear();
        m_element->set_helper_type(c.type);
        set_helper_file((m_dir / c.file).string());
        EXPECT_TRUE(pgmio_create_helper_image(&m_setup, c.kind));
        EXPECT_EQ(files(), std::vector<std::string>{c.written});
        EXPECT_EQ(test_support::read_bytes(m_dir / c.written), unsigned_image());
        EXPECT_EQ(seen(m_recorder), (std::vector<SEEN>{{MSG_SEVERITY::INFO, 20545,
                                                        "Created " + c.name + " programming helper image RBF file " +
                                                            (m_dir / c.written).string()}}));
    }
    EXPECT_TRUE(BITASM_MGR::test_calls().empty()) << "no file system, no pointer update";
}

// A provisioning helper with a file system passes (start, size / 512) to the
// image assembler for the last vector of the design's list; the size trace
// shows 0x00000800.
TEST_F(HelperImage, ProvisioningHelperPassesTheFileSystemPair) {
    m_element->set_helper_type(PGM_HELPER_PROVISION);
    m_options.set_file_system_start_address(0x200000);
    m_options.set_file_system_size(0x100000);
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    EXPECT_TRUE(pgmio_create_helper_image(&m_setup, 4));
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
    const std::vector<BITASM_CALL> calls = BITASM_MGR::test_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "update_cmf_main_image_pointers");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"64", "", "", "", "0x200000,0x800"}));
    std::vector<std::string> traces;
    for (const MSG_DEBUG_RECORD& d : m_recorder.debug_records()) traces.push_back(d.text);
    EXPECT_NE(std::find(traces.begin(), traces.end(), "\t+ add address 0x00200000 (File System address)"),
              traces.end());
    EXPECT_NE(std::find(traces.begin(), traces.end(), "\t+ add size 0x00000800 (File System size in 512 bytes block)"),
              traces.end());
    EXPECT_TRUE(fs::exists(m_dir / "x" / "helper.rbf"));
}

// Signing: settings without key files write the image unsigned and run no
// script; with a key the synthetic signer signs it (the last 32 bytes
// change, the rest stay). The design's key chain is a temporary file that is
// gone afterwards, also when the signer fails (then nothing is written).
TEST_F(HelperImage, SigningAndTheTemporaryKeyChain) {
    test_support::write_bytes(m_dir / "key.pem", BYTES{1, 2, 3, 4});
    const fs::path key_chain = m_dir / "keys" / "design.hky";
    PGMIO_CHAIN_ELEMENT_SEAM binding;
    binding.fbgen_get_design_key_chain_path = [&](PGM_CHAIN_ELEMENT*, std::string& path) {
        fs::create_directories(key_chain.parent_path());
        test_support::write_bytes(key_chain, BYTES{9, 9, 9});
        path = key_chain.string();
        return true;
    };
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(binding);
    struct CASE {
        const char* what;
        bool with_key;
        bool signer_fails;
        bool result;
    };
    const CASE cases[] = {
        {"signed", true, false, true},
        {"signer fails", true, true, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_dir / "x");
        fs::create_directories(m_dir / "x");
        PYBRIDGE_MGR::test_reset();
        PGM_SIGNING_TOOL_SETTINGS tool;
        tool.sign_later = true;
        tool.pem_file = (m_dir / "key.pem").string();
        m_element->set_signing_tool(tool);
        if (c.signer_fails) PYBRIDGE_MGR::test_fail_call(0);
        EXPECT_EQ(pgmio_create_helper_image(&m_setup, 1), c.result);
        EXPECT_FALSE(fs::exists(key_chain)) << "the temporary key chain is removed";
        ASSERT_EQ(PYBRIDGE_MGR::test_calls().size(), 1u);
        EXPECT_EQ(PYBRIDGE_MGR::test_calls()[0].script, "dravon10_sign.py");
        if (!c.result) {
            EXPECT_FALSE(fs::exists(m_dir / "x" / "helper.rbf"));
            continue;
        }
        const BYTES written = test_support::read_bytes(m_dir / "x" / "helper.rbf");
        const BYTES plain = unsigned_image();
        ASSERT_EQ(written.size(), plain.size());
        EXPECT_TRUE(std::equal(plain.begin(), plain.end() - 32, written.begin()));
        EXPECT_NE(BYTES(written.end() - 32, written.end()), BYTES(plain.end() - 32, plain.end()));
    }

    // No key file: the image is written as the frames stand (signed in
    // place above) and no script runs.
    BYTES frames;
    for (const PGMIO_BIT_VECTOR* v : *m_element->get_bv_list(0))
        frames.insert(frames.end(), v->get_base_address(), v->get_base_address() + v->get_bit_size() / 8);
    fs::remove_all(m_dir / "x");
    fs::create_directories(m_dir / "x");
    PYBRIDGE_MGR::test_reset();
    PGM_SIGNING_TOOL_SETTINGS none;
    none.sign_later = true;
    m_element->set_signing_tool(none);
    EXPECT_TRUE(pgmio_create_helper_image(&m_setup, 1));
    EXPECT_TRUE(PYBRIDGE_MGR::test_calls().empty());
    EXPECT_EQ(test_support::read_bytes(m_dir / "x" / "helper.rbf"), frames);
    EXPECT_FALSE(fs::exists(key_chain));
}

// The engineering certificate leads the image when the bridge hands back
// its descriptor and certificate; a list of one (certificate skipped) is
// left out.
TEST_F(HelperImage, EngineeringCertificateLeadsWhenWhole) {
    m_element->set_uid(k_uid);
    for (bool skip_cert : {true, false}) {
        SCOPED_TRACE(skip_cert);
        cfg_test_clear();
        if (skip_cert) cfg_test_set_value("PGMIO_SKIP_CERT_DEVELOPER", "on");
        const size_t before = m_element->get_bv_list(0)->size();
        EXPECT_TRUE(pgmio_create_helper_image(&m_setup, 1));
        const BYTES written = test_support::read_bytes(m_dir / "x" / "helper.rbf");
        if (skip_cert) {
            EXPECT_EQ(m_element->get_bv_list(0)->size(), before);
            EXPECT_EQ(written, unsigned_image());
            continue;
        }
        ASSERT_EQ(m_element->get_bv_list(0)->size(), before + 2);
        const PGMIO_BIT_VECTOR* loader = m_element->get_bv_list(0)->at(0);
        const PGMIO_BIT_VECTOR* cert = m_element->get_bv_list(0)->at(1);
        EXPECT_EQ(loader->get_type(), PGMIO_CMF_DESCRIPTOR);
        EXPECT_EQ(cert->get_bit_size(), 8u * BITASM_CERT_BYTES);
        const size_t n_head = (loader->get_bit_size() + cert->get_bit_size()) / 8;
        ASSERT_GT(written.size(), n_head);
        EXPECT_TRUE(std::equal(loader->get_base_address(), loader->get_base_address() + loader->get_bit_size() / 8,
                               written.begin()));
        EXPECT_EQ(BYTES(written.begin() + static_cast<long>(n_head), written.end()),
                  BYTES(written.end() - static_cast<long>(unsigned_image().size()), written.end()));
    }
}

// Refusals: an unknown helper device, one without a secure device manager
// and an unknown flash device behind the helper post 210009 and write
// nothing; a file that cannot be written answers false after the
// writer's 210006.
TEST_F(HelperImage, RefusalsWriteNothingAndAnswerFalse) {
    struct CASE {
        const char* what;
        std::string device;
        std::string flash;
        std::string file;
        std::vector<unsigned> ids;
    };
    test_support::write_bytes(m_dir / "plain", BYTES{0});
    const CASE cases[] = {
        {"unknown helper device", "NOSUCHDEVICE", "", "x/helper.bin", {210009}},
        {"helper device without a secure device manager", "WENDRALVGX25F", "", "x/helper.bin", {210009}},
        {"flash device unknown", "TESKARD1", "NOSUCHFLASH", "x/helper.bin", {210009}},
        {"file under a regular file", "TESKARD1", "", "plain/helper.bin", {210006}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        m_recorder.clear();
        set_helper_device(c.device);
        set_helper_file((m_dir / c.file).string());
        m_options.set_configuration_eprom(c.flash);
        bool result = true;
        EXPECT_EQ(test_support::internal_error([&] { result = pgmio_create_helper_image(&m_setup, 1); }), "<none>");
        EXPECT_FALSE(result);
        EXPECT_EQ(mapping_fixture::ids(m_recorder), c.ids);
        EXPECT_EQ(files(), std::vector<std::string>{"plain"});
    }
    EXPECT_EQ(m_recorder.records()[0].text,
              "Can't save or open file " + (m_dir / "plain" / "helper.rbf").string());
    set_helper_device("");
    EXPECT_EQ(test_support::internal_error([&] { pgmio_create_helper_image(&m_setup, 1); }),
              "!(*(ccf.get_hlpr_device())).empty()");
}

}  // namespace helper_image_test
