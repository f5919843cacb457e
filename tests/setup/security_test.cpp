// The setup's per-device security and signing settings: every forwarding
// pair reaches the element's own field and gives its "no element" answer
// when the page, column or element is missing; the key-id normaliser; the
// volatile-key switch over a whole setup; the signing settings through the
// element (with a fake of the frame-generator bridge); AES support by the
// device's flag and by the key-programming road of family 61.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "device/device_fixture.h"
#include "devicedb/devicedb_tables.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_device_export.h"
#include "support/test_support.h"

namespace security_test {

using test_support::internal_error;

namespace {

constexpr unsigned k_current = 0xFFFFFFFFu;

// Devices of the fixture root: a signing family, AES by the device's flag,
// and family 61 without the flag.
struct DEVICE {
    const char* name;
    int32_t die;
    int32_t family;
    bool aes_supported;
};
constexpr DEVICE k_devices[] = {
    {"SECTESKAR", 6101, 49, false},
    {"SECAES", 6102, 8, true},
    {"SECF61", 6103, 61, false},
};

class SetupSecurity : public ::testing::Test {
protected:
    void SetUp() override {
        std::string parts;
        std::vector<device_fixture::DIE> dies;
        for (const DEVICE& d : k_devices) {
            device_fixture::PARTS_ENTRY e;
            e.name = d.name;
            e.die = d.die;
            e.family = e.user_family = d.family;
            parts += device_fixture::parts_line(e);
            dies.push_back({d.die, d.family});
        }
        m_root = std::make_unique<device_fixture::ROOT>(parts, dies);
        // The device-information flag is written into the compiled table
        // that the root made, which is then read afresh.
        std::string json = device_fixture::tables_json(dies);
        for (const DEVICE& d : k_devices) {
            if (!d.aes_supported) continue;
            const std::string record = "\"name\": \"D" + std::to_string(d.die) +
                                       "\", \"devinfo\": {\"f2p_is_family_default\": false";
            const size_t at = json.find(record);
            ASSERT_NE(at, std::string::npos);
            json.insert(at + record.size(), ", \"aes_supported\": true");
        }
        test_support::write_text(m_root->path() / "platform" / "devicedb.json", json);
        devicedb_tables_reload();
        ZOD_AVOICE_INDEX::unload();
    }
    void TearDown() override { m_root.reset(); }

    static const ZOD_AVOICE* device(const char* name) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(std::string(name));
        EXPECT_NE(d, nullptr) << name;
        return d;
    }
    // A setup of `n_pages` pages, `width` columns, current page `page`.
    static std::unique_ptr<PGMIO_CCF> setup(unsigned n_pages, unsigned width, unsigned page) {
        auto ccf = std::make_unique<PGMIO_CCF>(FIO_PATH("/out/x.pof"), "NONE", nullptr, width, n_pages, false, 0.0,
                                               0.0, false, false);
        EXPECT_TRUE(ccf->set_width(width));
        EXPECT_TRUE(ccf->set_page(page));
        return ccf;
    }
    // An element of SECTESKAR with an image, read from `sof`.
    static PGM_CHAIN_ELEMENT* element(const std::string& sof = "/designs/d.sof") {
        auto* e = new PGM_CHAIN_ELEMENT(device("SECTESKAR"));
        e->set_bitfield(new PGMIO_BITFIELD("Programmer", 64, false, 0, false, 0, false, 0, false));
        e->set_path(FIO_PATH(sof));
        return e;
    }

    std::unique_ptr<device_fixture::ROOT> m_root;
};

std::string text_of(const FIO_PATH* path) { return path ? path->fullpath() : "null"; }
std::string text_of(bool on) { return on ? "true" : "false"; }
std::string text_of(const PGM_SIGNING_TOOL_SETTINGS& s) {
    return text_of(s.enable_signing) + "," + text_of(s.sign_later) + "," + s.pem_file + "," + s.text1 + "," +
           s.text2 + "," + s.text3;
}

// One forwarding pair: the setup's setter at (0, 0, current page), the
// setup's getter at (pos, column, page) as text, the element's own field as
// text, what both read after the setter, and the getter's answer without an
// element (missing position or column; a page outside the rule answers
// `outside`).
struct PAIR {
    const char* name;
    std::function<void(PGMIO_CCF&, unsigned pos, unsigned column, unsigned page)> set;
    std::function<std::string(const PGMIO_CCF&, unsigned pos, unsigned column, unsigned page)> get;
    std::function<std::string(PGM_CHAIN_ELEMENT&)> field;
    std::string value;
    std::string no_element;
    std::string outside;
};

std::vector<PAIR> forwarding_pairs() {
    using C = PGMIO_CCF;
    using E = PGM_CHAIN_ELEMENT;
    return {
        {"key 1 id", [](C& s, unsigned p, unsigned c, unsigned g) { s.set_key1_id("ABC - 12", p, c, g); },
         [](const C& s, unsigned p, unsigned c, unsigned g) { return s.get_key1_id(p, c, g); },
         [](E& e) { return e.get_key1_id(); }, "ABC", "", ""},
        {"key 2 id", [](C& s, unsigned p, unsigned c, unsigned g) { s.set_key2_id("key-2", p, c, g); },
         [](const C& s, unsigned p, unsigned c, unsigned g) { return s.get_key2_id(p, c, g); },
         [](E& e) { return e.get_key2_id(); }, "key-2", "", ""},
        {"key file 1",
         [](C& s, unsigned p, unsigned c, unsigned g) {
             FIO_PATH path("/keys/one.key");
             s.set_keyf1_path(path, p, c, g);
         },
         [](const C& s, unsigned p, unsigned c, unsigned g) { return text_of(s.get_keyf1_path(p, c, g)); },
         [](E& e) { return text_of(e.get_keyf1_path()); }, "/keys/one.key", "null", "null"},
        {"key file 2",
         [](C& s, unsigned p, unsigned c, unsigned g) {
             FIO_PATH path("/keys/two.key");
             s.set_keyf2_path(path, p, c, g);
         },
         [](const C& s, unsigned p, unsigned c, unsigned g) { return text_of(s.get_keyf2_path(p, c, g)); },
         [](E& e) { return text_of(e.get_keyf2_path()); }, "/keys/two.key", "null", "null"},
        {"key-programming file",
         [](C& s, unsigned p, unsigned c, unsigned g) {
             FIO_PATH path("/keys/prog.ekp");
             s.set_kpf_path(path, p, c, g);
         },
         [](const C& s, unsigned p, unsigned c, unsigned g) { return text_of(s.get_kpf_path(p, c, g)); },
         [](E& e) { return text_of(e.get_kpf_path()); }, "/keys/prog.ekp", "null", "null"},
        {"generate key-programming file",
         [](C& s, unsigned p, unsigned c, unsigned g) { s.set_gen_kpf(true, p, c, g); },
         [](const C& s, unsigned p, unsigned c, unsigned g) { return text_of(s.is_gen_kpf(p, c, g)); },
         [](E& e) { return text_of(e.generate_key_prog_file()); }, "true", "false", "false"},
        {"encryption-key file",
         [](C& s, unsigned p, unsigned c, unsigned g) { s.set_hek_path(FIO_PATH("/keys/design.hek"), p, c, g); },
         [](const C& s, unsigned p, unsigned c, unsigned g) { return text_of(s.get_hek_path(p, c, g)); },
         [](E& e) { return text_of(e.get_hek_path()); }, "/keys/design.hek", "null", "null"},
        {"encryption through the encryption-key file",
         [](C& s, unsigned p, unsigned c, unsigned g) { s.set_hek_path(FIO_PATH("/keys/design.hek"), p, c, g); },
         [](const C& s, unsigned p, unsigned c, unsigned g) {
             return text_of(s.is_bitstream_encrypt_enabled(p, c, g));
         },
         [](E& e) { return text_of(e.encrypt_bitstream()); }, "true", "false", "false"},
        {"generate lock file",
         [](C& s, unsigned p, unsigned c, unsigned g) { s.set_gen_hcrypt_lockto(true, p, c, g); },
         [](const C& s, unsigned p, unsigned c, unsigned g) { return text_of(s.is_gen_hcrypt_lockto(p, c, g)); },
         [](E& e) { return text_of(e.get_gen_hcrypt_lockto()); }, "true", "false", "false"},
        {"lock file to generate",
         [](C& s, unsigned p, unsigned c, unsigned g) {
             FIO_PATH path("/keys/new.hlk");
             s.set_gen_hcrypt_lockto_path(path, p, c, g);
         },
         [](const C& s, unsigned p, unsigned c, unsigned g) {
             return text_of(s.get_gen_hcrypt_lockto_path(p, c, g));
         },
         [](E& e) { return text_of(e.get_gen_hcrypt_hlk_path()); }, "/keys/new.hlk", "null", "null"},
        {"lock file to use",
         [](C& s, unsigned p, unsigned c, unsigned g) {
             s.set_use_hcrypt_lockto(true, FIO_PATH("/keys/use.hlk"), p, c, g);
         },
         [](const C& s, unsigned p, unsigned c, unsigned g) {
             return text_of(s.is_use_hcrypt_lockto(p, c, g)) + " " + s.get_use_hcrypt_lockto_path(p, c, g).fullpath();
         },
         [](E& e) { return text_of(e.get_hcrypt_lockto()) + " " + e.get_hcrypt_hlk_path().fullpath(); },
         "true /keys/use.hlk", "false ", "false "},
        {"password file",
         [](C& s, unsigned p, unsigned c, unsigned g) { s.set_password_path(FIO_PATH("/keys/pass.txt"), p, c, g); },
         [](const C& s, unsigned p, unsigned c, unsigned g) { return s.get_password_path(p, c, g).fullpath(); },
         [](E& e) { return e.get_password_path().fullpath(); }, "/keys/pass.txt", "", ""},
        {"volatile key", [](C& s, unsigned p, unsigned c, unsigned g) { s.set_volatile_encryption(false, p, c, g); },
         [](const C& s, unsigned p, unsigned c, unsigned g) { return text_of(s.is_volatile_encryption(p, c, g)); },
         [](E& e) { return text_of(e.get_configure_volatile_security_key()); }, "false", "true", "false"},
        {"finalize encryption later",
         [](C& s, unsigned p, unsigned c, unsigned g) { s.set_finalize_encryption_later(true, p, c, g); },
         [](const C& s, unsigned p, unsigned c, unsigned g) {
             return text_of(s.get_finalize_encryption_later(p, c, g));
         },
         [](E& e) { return text_of(e.get_finalize_encryption_later()); }, "true", "false", "false"},
        {"security option",
         [](C& s, unsigned p, unsigned c, unsigned g) {
             s.set_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM(3), 7, p, c, g);
         },
         [](const C& s, unsigned p, unsigned c, unsigned g) {
             return std::to_string(s.get_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM(3), p, c, g));
         },
         [](E& e) { return std::to_string(e.get_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM(3))); }, "7", "0",
         "0"},
        {"compression", [](C& s, unsigned p, unsigned c, unsigned g) { s.set_compress_bitstream(p, c, g); },
         [](const C& s, unsigned p, unsigned c, unsigned g) { return text_of(s.is_bitstream_cmp_enabled(p, c, g)); },
         [](E& e) { return text_of(e.compress_bitstream()); }, "true", "false", "false"},
        {"decompression of partial-reconfiguration bitstreams",
         [](C& s, unsigned p, unsigned c, unsigned g) { s.set_decompression_pr_bitstream(p, c, g); },
         [](const C& s, unsigned p, unsigned c, unsigned g) {
             return text_of(s.is_decompression_pr_bitstream(p, c, g));
         },
         [](E& e) { return text_of(e.decompress_pr_bitstream()); }, "true", "false", "false"},
        {"decryption of partial-reconfiguration bitstreams",
         [](C& s, unsigned p, unsigned c, unsigned g) { s.set_decryption_pr_bitstream(p, c, g); },
         [](const C& s, unsigned p, unsigned c, unsigned g) { return text_of(s.is_decryption_pr_bitstream(p, c, g)); },
         [](E& e) { return text_of(e.decrypt_pr_bitstream()); }, "true", "false", "false"},
        {"compact certificate",
         [](C& s, unsigned p, unsigned c, unsigned g) { s.set_ccert_file("/certs/c.ccert", p, c, g); },
         [](const C& s, unsigned p, unsigned c, unsigned g) { return s.get_ccert_file(p, c, g); },
         [](E& e) { return e.get_ccert_file(); }, "/certs/c.ccert", "", ""},
        {"firmware source", [](C& s, unsigned p, unsigned c, unsigned g) { s.set_fw_source("/fw/f.bin", p, c, g); },
         [](const C& s, unsigned p, unsigned c, unsigned g) { return s.get_fw_source(p, c, g); },
         [](E& e) { return e.get_fw_source(); }, "/fw/f.bin", "", ""},
        {"signing tool",
         [](C& s, unsigned p, unsigned c, unsigned g) {
             s.set_signing_tool(PGM_SIGNING_TOOL_SETTINGS{false, true, "/keys/k.pem", "a", "b", "c"}, p, c, g);
         },
         [](const C& s, unsigned p, unsigned c, unsigned g) { return text_of(s.get_signing_tool(p, c, g)); },
         [](E& e) { return text_of(e.get_signing_tool()); }, "false,true,/keys/k.pem,a,b,c", "true,false,,,,",
         "true,false,,,,"},
    };
}

}  // namespace

TEST_F(SetupSecurity, ForwardingPairsReachTheElementAndAnswerWithoutOne) {
    for (const PAIR& pair : forwarding_pairs()) {
        // Two pages of one column; the element is at (0, 0, 1), the current page.
        auto ccf = setup(2, 1, 1);
        PGM_CHAIN_ELEMENT* e = element();
        ASSERT_TRUE(ccf->add_chain_element(e, 0, 0, 1)) << pair.name;
        const std::string before = pair.field(*e);

        // Setters without an element change nothing.
        for (const auto& [pos, column, page] :
             {std::tuple{1u, 0u, 1u}, std::tuple{0u, 1u, 1u}, std::tuple{0u, 0u, 2u}, std::tuple{0u, 0u, 0u}})
            pair.set(*ccf, pos, column, page);
        EXPECT_EQ(pair.field(*e), before) << pair.name;

        pair.set(*ccf, 0, 0, k_current);
        EXPECT_EQ(pair.field(*e), pair.value) << pair.name;
        EXPECT_EQ(pair.get(*ccf, 0, 0, 1), pair.value) << pair.name;
        EXPECT_EQ(pair.get(*ccf, 0, 0, k_current), pair.value) << pair.name;

        EXPECT_EQ(pair.get(*ccf, 1, 0, 1), pair.no_element) << pair.name << ": position past the chain";
        EXPECT_EQ(pair.get(*ccf, 0, 1, 1), pair.no_element) << pair.name << ": column past the page's columns";
        EXPECT_EQ(pair.get(*ccf, 0, 0, 0), pair.no_element) << pair.name << ": empty chain";
        EXPECT_EQ(pair.get(*ccf, 0, 0, 2), pair.outside) << pair.name << ": page past the page count";
        EXPECT_EQ(pair.get(*ccf, 0, 0, 9), pair.outside) << pair.name << ": page past the slots";
    }
}

TEST_F(SetupSecurity, CompressionOnAnEmptyColumnChangesNothing) {
    auto ccf = setup(1, 2, 0);
    PGM_CHAIN_ELEMENT* e = element();
    ASSERT_TRUE(ccf->add_chain_element(e, 0, 0, 0));
    ccf->set_compress_bitstream(0, 1, 0);
    ccf->set_compress_bitstream(0, 1, k_current);
    EXPECT_FALSE(e->compress_bitstream());
    EXPECT_FALSE(ccf->is_bitstream_cmp_enabled(0, 1, 0));
}

TEST_F(SetupSecurity, KeyIdsLoseOnlyTheValueOfTheNameBlankDashForm) {
    struct ROW {
        const char* text;
        const char* stored;
    } rows[] = {
        {"ABC - 12", "ABC"},      {"ABC -12", "ABC"},   {"key-1", "key-1"}, {"k-1", "k-1"},
        {"-x", "-x"},             {"abc", "abc"},       {"", ""},           {"a - b - c", "a"},
        {"my key-2 - 9", "my key-2 - 9"},
    };
    for (const ROW& row : rows) {
        EXPECT_EQ(PGMIO_CCF::strip_key_value_from_keyid(row.text), row.stored) << row.text;
        // The setters store the normalised text.
        auto ccf = setup(1, 1, 0);
        ASSERT_TRUE(ccf->add_chain_element(element(), 0, 0, 0));
        ccf->set_key1_id(row.text, 0, 0, 0);
        ccf->set_key2_id(row.text, 0, 0, 0);
        EXPECT_EQ(ccf->get_key1_id(0, 0, 0), row.stored) << row.text;
        EXPECT_EQ(ccf->get_key2_id(0, 0, 0), row.stored) << row.text;
    }
}

TEST_F(SetupSecurity, VolatileKeyOfTheWholeSetupReachesCountedPagesAndColumnsBelowTheWidth) {
    auto ccf = setup(2, 2, 0);
    struct AT {
        unsigned pos, column, page;
        bool reached;
    } places[] = {{0, 0, 0, true}, {1, 0, 0, true}, {0, 1, 0, true},  {0, 0, 1, true},
                  {0, 1, 1, true}, {0, 0, 2, false}, {0, 2, 0, false}, {0, 0, 8, false}};
    std::vector<PGM_CHAIN_ELEMENT*> elements;
    for (const AT& at : places) {
        elements.push_back(element());
        ASSERT_TRUE(ccf->add_chain_element(elements.back(), at.pos, at.column, at.page));
    }
    ccf->set_volatile_encryption(false);
    for (size_t i = 0; i < elements.size(); ++i) {
        const AT& at = places[i];
        EXPECT_EQ(elements[i]->get_configure_volatile_security_key(), !at.reached)
            << at.pos << "," << at.column << "," << at.page;
    }
    ccf->set_volatile_encryption(true);
    for (PGM_CHAIN_ELEMENT* e : elements) EXPECT_TRUE(e->get_configure_volatile_security_key());
}

TEST_F(SetupSecurity, SigningSettingsGoThroughTheElement) {
    test_support::TempDir dir;
    std::vector<std::string> bridged;
    std::string chain;
    PGMIO_CHAIN_ELEMENT_SEAM binding;
    binding.fbgen_get_design_key_chain_path = [&](PGM_CHAIN_ELEMENT* e, std::string& path) {
        bridged.push_back(e->get_path().fullpath());
        chain = (dir / ("chain" + std::to_string(bridged.size()) + ".hky")).string();
        std::ofstream(chain) << "hky bytes";
        path = chain;
        return true;
    };
    PGMIO_CHAIN_ELEMENT_SEAM_SCOPE scope(binding);

    auto ccf = setup(2, 1, 0);
    PGM_CHAIN_ELEMENT* signing = element("/designs/signed.sof");
    ASSERT_TRUE(ccf->add_chain_element(signing, 0, 0, 0));
    ccf->set_signing_tool(PGM_SIGNING_TOOL_SETTINGS{true, false, "/keys/k.pem", "", "", ""}, 0, 0, 0);
    PGM_CHAIN_ELEMENT* unsigned_element = element("/designs/plain.sof");
    ASSERT_TRUE(ccf->add_chain_element(unsigned_element, 0, 0, 1));
    ccf->set_signing_tool(PGM_SIGNING_TOOL_SETTINGS{false, false, "", "", "", ""}, 0, 0, 1);

    MSG_RECORDER recorder;
    std::vector<std::string> settings{"old"};
    std::string text;
    // No element, or a page past the page count: true, the list emptied.
    for (const auto& [pos, column, page] : {std::tuple{1u, 0u, 0u}, std::tuple{0u, 1u, 0u}, std::tuple{0u, 0u, 2u}}) {
        settings = {"old"};
        EXPECT_TRUE(ccf->get_signing_settings(settings, text, pos, column, page));
        EXPECT_TRUE(settings.empty());
    }
    EXPECT_TRUE(bridged.empty());

    // The element signs with the design's key chain (current page 0).
    EXPECT_TRUE(ccf->get_signing_settings(settings, text, 0, 0, k_current));
    EXPECT_EQ(bridged, (std::vector<std::string>{"/designs/signed.sof"}));
    EXPECT_EQ(text, chain);
    EXPECT_EQ(settings, (std::vector<std::string>{"dravon10_sign.py;external_sign_function;--hky=" + chain +
                                                  ";--pem=/keys/k.pem"}));
    EXPECT_TRUE(recorder.records().empty());

    // Signing off with a key chain: the element names its SOF file.
    EXPECT_FALSE(ccf->get_signing_settings(settings, text, 0, 0, 1));
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(std::filesystem::exists(chain));
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 20387u);
    EXPECT_NE(recorder.records()[0].text.find("/designs/plain.sof"), std::string::npos);

    // An element without a SOF path answers with its own HKY file, which
    // the caller would delete.
    const std::string own = (dir / "own.hky").string();
    std::ofstream(own) << "hky bytes";
    PGM_CHAIN_ELEMENT* pathless = element("");
    pathless->set_hky_path(FIO_PATH(own));
    ASSERT_TRUE(ccf->add_chain_element(pathless, 1, 0, 0));
    EXPECT_EQ(internal_error([&] { ccf->get_signing_settings(settings, text, 1, 0, 0); }), "user_to_remove_temp_hky");
    EXPECT_TRUE(std::filesystem::exists(own));
}

TEST_F(SetupSecurity, AesSupportByTheDeviceFlagOrTheKeyProgrammingRoadOfFamily61) {
    auto ccf = setup(1, 1, 0);
    struct ROW {
        const char* device;
        uint8_t key_prog_options;
        bool supported;
    } rows[] = {
        {"SECAES", 0, true},     {"SECAES", 0x1F, true},  {"SECF61", 0, false},     {"SECF61", 0x01, true},
        {"SECF61", 0x1E, false}, {"SECF61", 0xFF, true},  {"SECTESKAR", 0x01, false},
    };
    for (const ROW& row : rows) {
        ccf->set_key_prog_options(row.key_prog_options);
        EXPECT_EQ(ccf->is_aes_supported(device(row.device)), row.supported)
            << row.device << " " << int(row.key_prog_options);
    }
    EXPECT_EQ(internal_error([&] { (void)ccf->is_aes_supported(nullptr); }), "device != NULL");
}

}  // namespace security_test
