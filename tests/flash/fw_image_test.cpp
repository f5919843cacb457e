// Firmware and remote-update image assembly: the boot-information bitstream,
// the engineering certificate in front of a page, the alias key tweak, the
// remote-update upgrade image built from TESKARD1 object files through the
// image assembler stand-in, and the partial-reconfiguration page block.
// Page lists hold their stream back to front; the helpers below read them in
// stream order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "basekit/byte_order.h"
#include "flash/mapping_fixture.h"
#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_file_options.h"
#include "pgmio_fw_image.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace fw_image_test {

namespace {

namespace fs = std::filesystem;
using BYTES = std::vector<uint8_t>;
using LIST = PGMIO_FRAME_LIST;
using mapping_fixture::seen;
using mapping_fixture::SEEN;
using test_support::internal_error;

constexpr PGMIO_BIT_VECTOR_TYPE k_pad = PGMIO_GENERAL_BV_FRAME;
constexpr PGMIO_BIT_VECTOR_TYPE k_cmf = PGMIO_CMF_DESCRIPTOR;
constexpr PGMIO_BIT_VECTOR_TYPE k_dcio = PGMIO_DCIO_MAIN_DESCRIPTOR;
constexpr PGMIO_BIT_VECTOR_TYPE k_data = PGMIO_BIT_VECTOR_TYPE(1);

// A vector of `n_bytes` bytes, byte i = seed + i.
PGMIO_BIT_VECTOR* vec(uint64_t n_bytes, PGMIO_BIT_VECTOR_TYPE type, uint8_t seed = 1) {
    auto* v = new PGMIO_BIT_VECTOR(n_bytes * 8, false, type);
    for (uint64_t i = 0; i < n_bytes; ++i) v->get_base_address()[i] = static_cast<uint8_t>(seed + i);
    return v;
}
BYTES bytes_of(const PGMIO_BIT_VECTOR* v) {
    return BYTES(v->get_base_address(), v->get_base_address() + (v->get_bit_size() + 7) / 8);
}

// A page list that frees its vectors.
struct PAGE {
    LIST list;
    PAGE() = default;
    PAGE(const PAGE&) = delete;
    ~PAGE() {
        for (PGMIO_BIT_VECTOR* v : list) delete v;
    }
    // Appends to the stream (the list's front).
    PAGE& then(PGMIO_BIT_VECTOR* v) {
        list.push_front(v);
        return *this;
    }
    // The vectors in stream order.
    std::vector<const PGMIO_BIT_VECTOR*> stream() const { return {list.rbegin(), list.rend()}; }
    std::vector<uint32_t> kinds() const {
        std::vector<uint32_t> out;
        for (const PGMIO_BIT_VECTOR* v : stream()) out.push_back(v->get_type());
        return out;
    }
    uint64_t n_bytes() const {
        uint64_t n = 0;
        for (const PGMIO_BIT_VECTOR* v : list) n += v->get_bit_size() / 8;
        return n;
    }
};

// A firmware descriptor of `n` bytes with two main-image pointers and unset
// decision pointers, as the image assembler lays them out.
PGMIO_BIT_VECTOR* firmware_descriptor(uint64_t n = BITASM_CMF_DESCRIPTOR_SIZE, uint8_t seed = 3) {
    PGMIO_BIT_VECTOR* v = vec(n, k_cmf, seed);
    if (n >= BITASM_CMF_DESCRIPTOR_SIZE) {
        unsigned char* p = v->get_base_address();
        gen_store_le32(p + BITASM_CMF_MAIN_COUNT_OFFSET, 2);
        gen_store_le32(p + BITASM_CMF_MAIN_POINTERS_OFFSET, 0x2000);
        gen_store_le32(p + BITASM_CMF_MAIN_POINTERS_OFFSET + 4, 0);
        gen_store_le32(p + BITASM_CMF_MAIN_POINTERS_OFFSET + 8, 0x3000);
        gen_store_le32(p + BITASM_CMF_MAIN_POINTERS_OFFSET + 12, 0);
        std::memset(p + BITASM_CMF_DECISION_OFFSET, 0xFF, 48);
    }
    return v;
}

class FwImage : public ::testing::Test {
protected:
    void SetUp() override {
        cfg_test_clear();
        BITASM_MGR::test_clear_calls();
    }
    void TearDown() override {
        BITASM_MGR::test_clear_calls();
        cfg_test_clear();
    }
    MSG_RECORDER m_recorder;
};

}  // namespace

// ------------------------------------------------------- boot information

TEST_F(FwImage, BootInformationHoldsFourPaddedDescriptorsAndTheBody) {
    constexpr uint32_t block = 0x4000;
    struct CASE {
        const char* what;
        uint64_t descriptor_bytes;
        size_t n_body;  // vectors of 100 bytes
        bool with_body;
    };
    const CASE cases[] = {
        {"no body", 0x1000, 0, false},
        {"body of two", 0x1000, 2, true},
        {"body given, not asked for", 0x1000, 2, false},
        {"descriptor as long as the block", block, 1, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        PAGE page;
        page.then(vec(c.descriptor_bytes, k_cmf, 9));
        const BYTES descriptor = bytes_of(page.list.back());
        PAGE body;
        for (size_t i = 0; i < c.n_body; ++i) body.then(vec(100, k_data, static_cast<uint8_t>(40 + i)));
        pgmio_create_sdm_boot_info_bitstream(page.list, body.list, block, c.with_body);

        std::vector<uint32_t> kinds = {k_cmf, k_pad, k_cmf, k_pad, k_cmf, k_pad, k_cmf, k_pad};
        const size_t n_body = c.with_body ? c.n_body : 0;
        for (size_t i = 0; i < n_body; ++i) kinds.push_back(k_data);
        if (c.with_body) kinds.push_back(k_pad);
        EXPECT_EQ(page.kinds(), kinds);
        EXPECT_EQ(page.list.size(), c.with_body ? 9 + c.n_body : 8u);
        EXPECT_EQ(page.n_bytes(), 4u * block + (c.with_body ? 65536u : 0u));
        const auto stream = page.stream();
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(bytes_of(stream[2 * i]), descriptor) << "copy " << i;
            EXPECT_EQ(stream[2 * i + 1]->get_bit_size(), (block - c.descriptor_bytes) * 8) << "padding " << i;
            EXPECT_EQ(bytes_of(stream[2 * i + 1]), BYTES((block - c.descriptor_bytes), 0));
        }
        for (size_t i = 0; i < n_body; ++i) {
            EXPECT_EQ(bytes_of(stream[8 + i]), bytes_of(body.stream()[i])) << "body " << i;
            EXPECT_NE(stream[8 + i], body.stream()[i]) << "a copy, the body stays the caller's";
        }
    }
}

// Paddings that would be negative are refused before anything is made.
TEST_F(FwImage, BootInformationRefusesWhatTheBlockCannotHold) {
    PAGE page;
    page.then(vec(0x1001, k_cmf));
    PAGE body;
    EXPECT_EQ(internal_error([&] { pgmio_create_sdm_boot_info_bitstream(page.list, body.list, 0x1000, false); }),
              "descriptor bits <= block_size * 8");
    EXPECT_EQ(page.list.size(), 1u);
    PAGE small;
    small.then(vec(0x100, k_cmf));
    body.then(vec(0x8000, k_data)).then(vec(0x8000, k_data)).then(vec(1, k_data));
    EXPECT_EQ(internal_error([&] { pgmio_create_sdm_boot_info_bitstream(small.list, body.list, 0x1000, true); }),
              "body bits <= 0x80000");
    EXPECT_EQ(small.list.size(), 1u);
    PAGE two;
    two.then(vec(16, k_cmf)).then(vec(16, k_pad));
    EXPECT_EQ(internal_error([&] { pgmio_create_sdm_boot_info_bitstream(two.list, body.list, 0x1000, false); }),
              "bv.size() == 1");
    PAGE other;
    other.then(vec(16, k_data));
    EXPECT_EQ(internal_error([&] { pgmio_create_sdm_boot_info_bitstream(other.list, body.list, 0x1000, false); }),
              "bv.at(0)->get_type() == PGMIO_CMF_DESCRIPTOR");
}

// --------------------------------------------------- engineering certificate

TEST_F(FwImage, EngineeringCertificateReplacesTheDescriptorGroup) {
    constexpr uint32_t block = 0x4000;
    constexpr uint64_t former_bytes = BITASM_CMF_DESCRIPTOR_SIZE;
    struct CASE {
        const char* what;
        std::vector<uint32_t> head;  // the page's stream before its data vector
        size_t n_cert;               // certificate list: 1 descriptor only, 2 with the certificate
        std::vector<uint32_t> kinds;
        uint32_t offset;
        bool shifted;
    };
    const std::vector<uint32_t> four = {k_cmf, k_pad, k_cmf, k_pad, k_cmf, k_pad, k_cmf, k_pad};
    const uint32_t cert_bytes = 300;
    const CASE cases[] = {
        {"four padded, with certificate", four, 2, {k_cmf, k_pad, k_cmf, k_pad, k_cmf, k_pad, k_cmf, k_pad, k_data,
                                                    k_cmf, k_data},
         former_bytes + cert_bytes, true},
        {"four padded, descriptor only", four, 1, {k_cmf, k_pad, k_cmf, k_pad, k_cmf, k_pad, k_cmf, k_pad, k_cmf, k_data},
         former_bytes, true},
        {"one descriptor, no padding", {k_cmf}, 2, {k_cmf, k_data, k_cmf, k_data}, former_bytes + cert_bytes, false},
        {"descriptor and two paddings", {k_cmf, k_pad, k_pad}, 1, {k_cmf, k_cmf, k_pad, k_data}, former_bytes, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        PAGE page;
        for (uint32_t kind : c.head)
            page.then(kind == k_cmf ? firmware_descriptor() : vec(block - former_bytes, k_pad, 0));
        page.then(vec(64, k_data, 77));
        const BYTES former = bytes_of(page.list.back());
        PAGE cert;
        cert.list.push_back(vec(2048, k_cmf, 5));
        if (c.n_cert == 2) cert.list.push_back(vec(cert_bytes, k_data, 6));
        uint32_t offset = 0;
        EXPECT_TRUE(pgmio_add_eng_cert_to_bitstream(page.list, cert.list, &offset, block, "BOOT_INFO"));
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(page.kinds(), c.kinds);
        const auto stream = page.stream();
        const size_t group = c.head == four ? 8 : 1;
        for (size_t i = 0; i < group; i += (group == 8 ? 2 : 1)) {
            EXPECT_EQ(bytes_of(stream[i]), bytes_of(cert.list[0])) << i;
            if (group == 8) {
                EXPECT_EQ(stream[i + 1]->get_bit_size(), (block - 2048) * 8) << i;
            }
        }
        size_t at = group;
        if (c.n_cert == 2) {
            EXPECT_EQ(bytes_of(stream[at++]), bytes_of(cert.list[1]));
        }
        // The former descriptor, its main-image pointers moved by the offset
        // when the page had four padded descriptors.
        BYTES expected = former;
        if (c.shifted) {
            gen_store_le32(&expected[BITASM_CMF_MAIN_POINTERS_OFFSET], 0x2000 + c.offset);
            gen_store_le32(&expected[BITASM_CMF_MAIN_POINTERS_OFFSET + 8], 0x3000 + c.offset);
        }
        EXPECT_EQ(bytes_of(stream[at]), expected);
        EXPECT_EQ(bytes_of(page.list.front())[0], 77) << "the page's data follow unchanged";
    }
    EXPECT_TRUE(m_recorder.records().empty());
}

// A former descriptor whose pointers cannot be moved (8,000 bytes: shorter
// than the pointer area) is reported for the block and fails the step; the
// form without a name reports the boot-information block.
TEST_F(FwImage, EngineeringCertificateOnADescriptorTooShortForItsPointers) {
    for (bool named : {true, false}) {
        SCOPED_TRACE(named);
        m_recorder.clear();
        PAGE page;
        for (int i = 0; i < 4; ++i) page.then(firmware_descriptor(8000)).then(vec(0x4000 - 8000, k_pad, 0));
        PAGE cert;
        cert.list.push_back(vec(2048, k_cmf, 5));
        uint32_t offset = 0;
        if (named) {
            EXPECT_FALSE(pgmio_add_eng_cert_to_bitstream(page.list, cert.list, &offset, 0x4000, "PAGE_1"));
        } else {
            pgmio_add_eng_cert_to_bitstream(page.list, cert.list, &offset, 0x4000);
        }
        EXPECT_EQ(seen(m_recorder),
                  (std::vector<SEEN>{{MSG_SEVERITY::ERROR, 19192,
                                      std::string("File ") + (named ? "PAGE_1" : "BOOT_INFO") +
                                          " is corrupted - its firmware descriptor's image pointers cannot be moved "
                                          "by the engineering certificate"}}));
    }
    PAGE page;
    for (int i = 0; i < 4; ++i) page.then(firmware_descriptor(0x100)).then(vec(0x100, k_pad, 0));
    PAGE cert;
    cert.list.push_back(vec(0x201, k_cmf, 5));
    uint32_t offset = 0;
    EXPECT_EQ(internal_error([&] { pgmio_add_eng_cert_to_bitstream(page.list, cert.list, &offset, 0x200); }),
              "certificate descriptor bits <= block_size * 8");
    EXPECT_EQ(page.list.size(), 8u) << "refused before the page changed";
    PAGE empty;
    EXPECT_EQ(internal_error([&] { pgmio_add_eng_cert_to_bitstream(empty.list, cert.list, &offset, 0x200); }),
              "bv.size() > 0");
    EXPECT_EQ(internal_error([&] { pgmio_add_eng_cert_to_bitstream(page.list, empty.list, &offset, 0x200); }),
              "bv_eng_cert.size() > 0");
}

// ------------------------------------------------------------ alias key tweak

TEST_F(FwImage, AliasKeyTweakGoesIntoTheMainDescriptorSection) {
    // A descriptor: first section (marker, its length 256 at byte 8), then
    // the main section (IO marker, its length 512 at byte 8).
    const auto descriptor = [](bool first_section) {
        PGMIO_BIT_VECTOR* v = vec(1024, k_cmf, 0);
        unsigned char* p = v->get_base_address();
        const size_t main = first_section ? 256 : 0;
        if (first_section) {
            gen_store_le32(p, 0x62294895);
            gen_store_le32(p + 8, 256);
        }
        gen_store_le32(p + main, 0x97566593);
        gen_store_le32(p + main + 8, 512);
        return v;
    };
    struct CASE {
        const char* what;
        bool first_section;
        size_t tweak_at;  // 0: no call
        std::vector<std::string> args;
    };
    const CASE cases[] = {
        {"after the first section", true, 256 + 16, {"768", "next", "77"}},
        {"without a first section, from byte 0", false, 16, {"1024", "next", "77"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        BITASM_MGR::test_clear_calls();
        PAGE page;
        page.then(vec(32, k_data)).then(descriptor(c.first_section));
        pgmio_update_mdesc_alias_key_tweak(page.list, 77);
        const auto calls = BITASM_MGR::test_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, "update_mdesc_alias_key_tweak");
        EXPECT_EQ(calls[0].args, c.args);
        EXPECT_EQ(gen_load_le32(page.list.front()->get_base_address() + c.tweak_at), 77u);
    }
    // A tweak of 0 never looks at the list (a null vector would stop it).
    LIST never = {nullptr};
    BITASM_MGR::test_clear_calls();
    pgmio_update_mdesc_alias_key_tweak(never, 0);
    // No main descriptor section: nothing is changed or asked.
    PAGE plain;
    plain.then(vec(64, k_cmf, 0)).then(vec(64, k_data));
    pgmio_update_mdesc_alias_key_tweak(plain.list, 5);
    EXPECT_TRUE(BITASM_MGR::test_calls().empty());
}

// --------------------------------------------------- partial reconfiguration

TEST_F(FwImage, PartialReconfigurationPageJoinsItsVectorsAtBitBoundaries) {
    test_support::TempDir dir;
    BYTES sof;
    ASSERT_TRUE(BITASM_MGR::make_sof_file_bytes("TESKARD1", nullptr, sof));
    test_support::write_bytes(dir / "region.sof", sof);
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF setup(FIO_PATH((dir / "out.pof").string()), "", &options, 1, 1, false, 0.0, 0.0, false, false);
    FIO_PATH sof_path((dir / "region.sof").string());
    ASSERT_TRUE(setup.add_pr_sof_file(&sof_path, 0, PGMIO_PAGE_ADDRESS_MODE(1), 0x1000, 0x1FFF, "REGION_A"));
    ASSERT_TRUE(setup.add_pr_sof_file(&sof_path, 1, PGMIO_PAGE_ADDRESS_MODE(1), 0x3000, 0x3FFF, ""));

    // 3, 5 and 8 bits in stream order: 101, 01100, 11110000.
    PAGE page;
    page.then(new PGMIO_BIT_VECTOR(3, 0, 0b101, k_data))
        .then(new PGMIO_BIT_VECTOR(5, 0, 0b01100, k_data))
        .then(new PGMIO_BIT_VECTOR(8, 0, 0b11110000, k_data));
    for (uint32_t index : {0u, 1u}) {
        PGMIO_LOGICAL_ADDR_DATA* block = nullptr;
        EXPECT_TRUE(pgmio_create_pr_sof_page_data(&page.list, &block, &setup, index));
        std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> owned(block);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->get_qword_size(), 16u);
        EXPECT_EQ(block->get_qword_n_bits_used(), 16u);
        EXPECT_EQ(block->get_data()[0], 0b01100101);
        EXPECT_EQ(block->get_data()[1], 0b11110000);
        EXPECT_EQ(block->get_name(), index == 0 ? "REGION_A" : "region.sof");
        EXPECT_EQ(block->get_requested_start_address(), index == 0 ? 0x1000u : 0x3000u);
        EXPECT_EQ(block->get_requested_end_address(), index == 0 ? 0x1FFFu : 0x3FFFu);
    }
    // 3 + 5 + 9 bits: the size rounds up to 24.
    page.then(new PGMIO_BIT_VECTOR(1, 0, 1, k_data));
    PGMIO_LOGICAL_ADDR_DATA* block = nullptr;
    pgmio_create_pr_sof_page_data(&page.list, &block, &setup, 0);
    std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> owned(block);
    EXPECT_EQ(block->get_qword_size(), 24u);
    EXPECT_EQ(block->get_data()[2], 1);
    EXPECT_EQ(internal_error([&] { pgmio_create_pr_sof_page_data(nullptr, &block, &setup, 0); }), "bitstream");
    EXPECT_EQ(internal_error([&] { pgmio_create_pr_sof_page_data(&page.list, nullptr, &setup, 0); }), "page_data");
}

// ------------------------------------------------------ remote-update upgrade

namespace {

// TESKARD1 object files in a folder, a setup and the page's own element.
class RsuUpgrade : public FwImage {
protected:
    RsuUpgrade()
        : m_setup(FIO_PATH((m_dir / "out.pof").string()), "", &m_options, 1, 1, false, 0.0, 0.0, false, false),
          m_element(ZOD_AVOICE_INDEX::lookup_device(std::string("TESKARD1"))) {
        m_element.set_path(FIO_PATH(sof("factory.sof")));
    }
    std::string sof(const std::string& name) {
        BYTES bytes;
        EXPECT_TRUE(BITASM_MGR::make_sof_file_bytes("TESKARD1", nullptr, bytes));
        test_support::write_bytes(m_dir / name, bytes);
        return (m_dir / name).string();
    }
    // The factory firmware's stream as the upgrade image starts with it.
    size_t factory_firmware_size() {
        PGM_CHAIN_ELEMENT e(m_element.get_device());
        e.set_path(m_element.get_path());
        EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&e, true, nullptr, false));
        EXPECT_TRUE(PGMIO_F2P::create_cmf_ru_bitstream(&e, &m_setup, true));
        return e.get_bv_list(0)->size();
    }
    test_support::TempDir m_dir;
    PGMIO_FILE_OPTIONS m_options;
    PGMIO_CCF m_setup;
    PGM_CHAIN_ELEMENT m_element;
};

}  // namespace

// The factory firmware leads; the page's own frames follow unless firmware
// only (and the developer switch does not keep them) or application only was
// asked; the application image ends the stream.
TEST_F(RsuUpgrade, StreamIsFactoryFirmwarePageAndApplication) {
    const size_t n_firmware = factory_firmware_size();
    ASSERT_GT(n_firmware, 0u);
    sof("app.sof");
    struct CASE {
        const char* what;
        bool firmware_only;
        bool keep_switch;
        bool app;
        bool app_only;
        bool page_kept;
    };
    const CASE cases[] = {
        {"page kept", false, false, false, false, true},
        {"firmware only", true, false, false, false, false},
        {"firmware only, switch keeps the page", true, true, false, false, true},
        {"with application", false, false, true, false, true},
        {"application only", false, false, true, true, false},
        {"application only without an application", false, false, false, true, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        cfg_test_clear();
        if (c.keep_switch) cfg_test_set_value("pgmio_disable_firmware_only", "on");
        m_setup.set_firmware_only(c.firmware_only);
        m_setup.set_app_image_only(c.app_only);
        m_setup.set_app_image_path(c.app ? FIO_PATH((m_dir / "app.sof").string()) : FIO_PATH());
        PAGE page;
        page.then(vec(16, k_data, 0xA0)).then(vec(16, k_data, 0xB0));
        m_recorder.clear();
        EXPECT_TRUE(pgmio_create_rsu_upgrade_image(page.list, &m_setup, &m_element, ""));
        const auto stream = page.stream();
        ASSERT_GE(stream.size(), n_firmware);
        EXPECT_EQ(stream[0]->get_type(), k_cmf) << "the factory firmware comes first";
        size_t at = n_firmware;
        if (c.page_kept) {
            ASSERT_GE(stream.size(), at + 2);
            EXPECT_EQ(bytes_of(stream[at])[0], 0xA0);
            EXPECT_EQ(bytes_of(stream[at + 1])[0], 0xB0);
            at += 2;
        }
        EXPECT_EQ(stream.size() > at, c.app) << "the application image ends the stream";
        EXPECT_TRUE(m_recorder.records().empty());
    }
}

// With an HPS path the application is rebuilt as app_hps.sof beside it; a
// boot loader that cannot be embedded fails the image with 20355 and the
// reason, the firmware and page frames already in place.
TEST_F(RsuUpgrade, ApplicationWithBootLoader) {
    sof("app.sof");
    test_support::write_bytes(m_dir / "boot.hex", BYTES{1, 2, 3});
    m_setup.set_app_image_path(FIO_PATH((m_dir / "app.sof").string()));
    m_setup.set_app_image_hps_path(FIO_PATH((m_dir / "boot.hex").string()));
    PAGE page;
    EXPECT_TRUE(pgmio_create_rsu_upgrade_image(page.list, &m_setup, &m_element, ""));
    EXPECT_TRUE(fs::exists(m_dir / "app_hps.sof"));
    EXPECT_TRUE(m_recorder.records().empty());

    PAGE failed;
    BITASM_MGR::test_fail_next_embed("no room");
    EXPECT_FALSE(pgmio_create_rsu_upgrade_image(failed.list, &m_setup, &m_element, ""));
    EXPECT_FALSE(failed.list.empty()) << "the factory firmware stays";
    EXPECT_EQ(seen(m_recorder), (std::vector<SEEN>{{MSG_SEVERITY::ERROR, 20355,
                                                   "Fail to append " + (m_dir / "boot.hex").string() +
                                                       " to Ilvane workaround RSU application image: no room"}}));
}

// A factory or application image that cannot be read, or factory firmware
// that cannot be built, answers false: the reader's messages stand, the
// firmware failure is said once, by its cause, no internal error stops the
// process.
TEST_F(RsuUpgrade, UnreadableImagesAndUnbuildableFirmwareFail) {
    const std::string missing = (m_dir / "missing.sof").string();
    struct CASE {
        const char* what;
        std::string factory;
        std::string app;
        std::string boot_image;
        std::string fw_source;
        unsigned last_id;
        std::string last_text;
    };
    const CASE cases[] = {
        {"factory image missing", missing, "", "", "", 0, ""},
        {"application image missing", m_element.get_path().text(), missing, "", "", 0, ""},
        {"firmware not built", m_element.get_path().text(), "", missing, "", 20355,
         "The firmware image for device TESKARD1 could not be built."},
        {"no official firmware", m_element.get_path().text(), "", "", (m_dir / "nofw").string(), 20355,
         "The firmware image for device TESKARD1 could not be built without its official firmware upgrade.cmf: "
         "Cannot read firmware file " + (m_dir / "nofw" / "upgrade.cmf").string() + "."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        m_recorder.clear();
        PGM_CHAIN_ELEMENT element(m_element.get_device());
        element.set_path(FIO_PATH(c.factory));
        m_setup.set_app_image_path(c.app.empty() ? FIO_PATH() : FIO_PATH(c.app));
        m_setup.set_ru_boot_image_path(c.boot_image.empty() ? FIO_PATH() : FIO_PATH(c.boot_image));
        PAGE page;
        bool result = true;
        EXPECT_EQ(internal_error([&] {
                      result = pgmio_create_rsu_upgrade_image(page.list, &m_setup, &element, c.fw_source);
                  }),
                  "<none>");
        EXPECT_FALSE(result);
        ASSERT_FALSE(m_recorder.records().empty()) << "the reader or the firmware step said why";
        if (c.last_id != 0) {
            EXPECT_EQ(m_recorder.records().size(), 1u);
            EXPECT_EQ(m_recorder.records().back().id, c.last_id);
            EXPECT_EQ(m_recorder.records().back().text, c.last_text);
        }
    }
}

// Every DCIO main descriptor followed by a 4096-byte signature block gets
// the user RSU version; one without is only traced.
TEST_F(RsuUpgrade, UserRsuVersionGoesIntoEveryDcioDescriptor) {
    m_setup.set_rsu_version(0x1234);
    PAGE page;
    page.then(vec(64, k_dcio, 0)).then(vec(4096, k_data)).then(vec(64, k_dcio, 0)).then(vec(4096, k_data));
    page.then(vec(64, k_dcio, 0)).then(vec(100, k_data)).then(vec(64, k_dcio, 0));
    BITASM_MGR::test_clear_calls();
    EXPECT_TRUE(pgmio_create_rsu_upgrade_image(page.list, &m_setup, &m_element, ""));
    std::vector<BITASM_CALL> versions;
    for (const BITASM_CALL& call : BITASM_MGR::test_calls())
        if (call.name == "update_dcio_mdesc_usr_rsu_ver") versions.push_back(call);
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].args, (std::vector<std::string>{"64", "signature", "4660"}));
    size_t n_written = 0;
    for (const PGMIO_BIT_VECTOR* v : page.stream())
        if (v->get_type() == k_dcio && gen_load_le32(v->get_base_address() + 20) == 0x1234) ++n_written;
    EXPECT_EQ(n_written, 2u);
}

// The application settings in one trace of four lines.
TEST_F(FwImage, ApplicationSettingsTrace) {
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    pgmio_trace_rsu_app_image("/a/app.sof", "/a/boot.hex", true);
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
    ASSERT_EQ(m_recorder.debug_records().size(), 1u);
    const std::string pad(18, ' ');
    EXPECT_EQ(m_recorder.debug_records()[0].text, "Ilvane workaround: \n" + pad + "app_image = /a/app.sof\n" + pad +
                                                      "app_image_hps_path = /a/boot.hex\n" + pad + "app_image_only = 1");
}

}  // namespace fw_image_test
