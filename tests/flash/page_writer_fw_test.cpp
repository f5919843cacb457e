// The firmware and remote-update phase of pgmio_write_bitstream: the image
// pointers the image assembler is asked to write (recorded by its
// stand-in), the boot-information page in front of one image and its merge
// back into the first page, the factory image of a remote-update setup, the
// pointer blocks' limits, the refusals of the factory firmware, the
// engineering certificate in front of the boot page, and signing (one image
// with its boot descriptor, the boot image and each page of a remote
// update, the root-key checks between pages).
//
// Setups hold TESKARD1 (secure device manager, 64-KB firmware blocks) and
// pages made here: a firmware descriptor first in the stream, then two
// main sections with recognisable bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imageasm/imageasm.h"
#include "mapping_fixture.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_f2p_export.h"
#include "pgmio_file_options.h"
#include "pgmio_name_tables.h"
#include "pgmio_page_writer.h"
#include "prefstore/prefstore.h"
#include "pybridge/pybridge.h"
#include "setup/cof_fixture.h"
#include "support/rbf_builder.h"
#include "support/test_support.h"
#include "support/file_environment.h"

namespace page_writer_fw_test {

namespace {

namespace fs = std::filesystem;
using mapping_fixture::SEEN;
using mapping_fixture::ids;
using mapping_fixture::packet_word;
using mapping_fixture::seen;
using PAGES = std::vector<PGMIO_LOGICAL_PAGE*>;

::testing::Environment* const g_root = test_support::add_file_environment(new cof_fixture::ROOT_ENVIRONMENT, __FILE__);

constexpr const char* k_device = "TESKARD1";
constexpr uint64_t k_block = 65536;  // TESKARD1's firmware flash block
constexpr uint32_t k_descriptor_bytes = 8192;
constexpr uint32_t k_section_bytes = 4096;
constexpr const char* k_eprom = "SYNASC256M";
constexpr const char* k_uid = "0123456789ABCDEF";  // listed in the shipped eng_cert_uids.txt

// A page of one column, back to front: two main sections (kind 16), then
// the firmware descriptor, which leads the stream.
PGMIO_LOGICAL_PAGE* make_page(uint8_t seed, uint32_t descriptor_bytes = k_descriptor_bytes) {
    auto* page = new PGMIO_LOGICAL_PAGE(1);
    std::deque<PGMIO_BIT_VECTOR*> frames;
    auto* descriptor = new PGMIO_BIT_VECTOR(uint64_t{descriptor_bytes} * 8, false, PGMIO_CMF_DESCRIPTOR);
    std::fill_n(descriptor->get_base_address(), descriptor_bytes, uint8_t(0));
    descriptor->get_base_address()[0] = seed;
    frames.push_front(descriptor);
    for (int s = 0; s < 2; ++s) {
        auto* v = new PGMIO_BIT_VECTOR(uint64_t{k_section_bytes} * 8, false, PGMIO_BIT_VECTOR_TYPE(16));
        for (uint32_t i = 0; i < k_section_bytes; ++i) v->get_base_address()[i] = uint8_t(seed + s * 31 + i * 7);
        frames.push_front(v);
    }
    page->set_column(std::move(frames), 0);
    return page;
}

// A conversion setup of the firmware page writing out.pof, one TESKARD1
// element per page read from a SOF of the test folder.
struct FW_SETUP {
    test_support::TempDir dir;
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;
    PAGES pages;
    PAGES pr_pages;
    explicit FW_SETUP(unsigned n_pages = 1) {
        cfg_test_clear();
        BITASM_MGR::test_clear_calls();
        options.set_mode(PGMIO_CONFIG_SCHEME(7));
        options.set_configuration_eprom(k_eprom);
        options.set_create_pof_file(true);
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH((dir.path() / "out.pof").string()), k_eprom, &options, 1,
                                          n_pages, false, 10.0, 1.0, false, true);
        ccf->set_file_options(&options);
        ccf->set_is_cmf_reg_used(true);
        for (unsigned p = 0; p < n_pages; ++p) {
            auto* element = new PGM_CHAIN_ELEMENT(cof_fixture::device(k_device));
            PGMIO_BITFIELD* image = cof_fixture::make_image(k_device);
            image->set_prog_mode(PGMIO_CONFIG_SCHEME(7));
            element->set_bitfield(image);
            // The assembler's word that the image boots from serial flash.
            element->get_bitasm_device_info()->values["prog_mode"] = 7;
            EXPECT_TRUE(ccf->add_chain_element(element, 0, 0, p));
            pages.push_back(make_page(uint8_t(0x10 * (p + 1))));
        }
    }
    ~FW_SETUP() {
        for (PGMIO_LOGICAL_PAGE* page : pages) delete page;
        cfg_test_clear();
    }
    // Page p's element reads the TESKARD1 raw binary file `name` of the
    // test folder (written here unless `missing`).
    std::string give_file(unsigned p, const std::string& name, bool missing = false) {
        const fs::path file = path(name);
        if (!missing) {
            test_support::RBF_SPEC spec;
            spec.prog_mode = 7;
            spec.blocks = {{4, std::vector<uint8_t>(64, uint8_t(0xA0 + p))}};
            test_support::write_bytes(file, test_support::rbf_bytes(spec));
        }
        ccf->get_device_chain(0, p).front()->set_path(FIO_PATH(file.string()));
        return file.string();
    }
    bool write() { return pgmio_write_bitstream(pages, pr_pages, ccf.get(), nullptr, 0); }
    fs::path path(const std::string& name) const { return dir.path() / name; }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().extension() != ".sof") out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The recorded descriptor edits: (size, main, decision, PUF, file system).
std::vector<std::vector<std::string>> pointer_calls() {
    std::vector<std::vector<std::string>> out;
    for (const BITASM_CALL& call : BITASM_MGR::test_calls())
        if (call.name == "update_cmf_main_image_pointers") out.push_back(call.args);
    return out;
}

std::vector<SEEN> problems(const MSG_RECORDER& recorder) {
    std::vector<SEEN> out;
    for (const SEEN& m : seen(recorder))
        if (m.severity != MSG_SEVERITY::INFO) out.push_back(m);
    return out;
}

// One image: the boot page (four copies of the descriptor, each padded to a
// firmware block) leads the stream, and after the run it is merged into the
// first page: its list ends with the four padded descriptors. The object
// file says 15 dummy clocks, as every firmware image does.
TEST(PageWriterFirmware, OneImageGetsItsBootPageAndMergesItBack) {
    FW_SETUP s;
    MSG_RECORDER recorder;
    ASSERT_TRUE(s.write());
    EXPECT_EQ(problems(recorder), std::vector<SEEN>{});
    EXPECT_EQ(s.files(), std::vector<std::string>{"out.pof"});
    // The container's options word (packet 35) holds the dummy clocks in
    // bits 9-12.
    const std::optional<uint32_t> word = packet_word(s.path("out.pof"), 35);
    ASSERT_TRUE(word.has_value());
    EXPECT_EQ((*word >> 9) & 0xF, 15u);
    const std::deque<PGMIO_BIT_VECTOR*> frames = s.pages[0]->get_column(0);
    ASSERT_EQ(frames.size(), 2u + 8u);
    uint64_t boot_bits = 0;
    for (size_t i = 2; i < frames.size(); ++i) boot_bits += frames[i]->get_bit_size();
    EXPECT_EQ(boot_bits, 4 * k_block * 8);
    EXPECT_EQ(frames.back()->get_type(), PGMIO_CMF_DESCRIPTOR);
    EXPECT_EQ(frames.back()->get_base_address()[0], 0x10);
    EXPECT_EQ(frames[0]->get_type(), PGMIO_BIT_VECTOR_TYPE(16));
}

// The output dispatch writes one setup twice (raw outputs, then the object
// file), each time from copies of the same columns: the second run finds
// the firmware page already in the layout and writes the same file.
TEST(PageWriterFirmware, OneSetupWrittenTwice) {
    FW_SETUP s;
    std::deque<PGMIO_BIT_VECTOR*> frames = s.pages[0]->get_column(0);
    std::vector<std::vector<uint8_t>> written;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        MSG_RECORDER recorder;
        EXPECT_TRUE(pgmio_write_bitstream_from_columns({&frames}, s.ccf.get(), nullptr, nullptr, 0));
        EXPECT_EQ(problems(recorder), std::vector<SEEN>{});
        written.push_back(test_support::read_bytes(s.path("out.pof")));
    }
    EXPECT_EQ(written[0], written[1]);
}

// The image's pointers: placed automatically they are relative (0); at a
// fixed address with a PUF partition the PUF data start at 4 x block (after
// the boot records) and the pointers are the sections' flash addresses.
TEST(PageWriterFirmware, ImagePointersAndPufStart) {
    struct CASE {
        const char* name;
        bool fixed;
        bool puf;
        uint32_t puf_start;
        std::vector<std::string> call;
    };
    const std::string size = std::to_string(k_descriptor_bytes);
    const std::vector<CASE> cases = {
        {"automatic", false, false, 0, {size, "0x0,0x0", "", "", ""}},
        {"fixed at 0x100000", true, false, 0, {size, "0x100000,0x101000", "", "", ""}},
        {"fixed with PUF", true, true, 4 * k_block,
         {size, "0x100000,0x101000", "", "0x40000,0x48000", ""}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        FW_SETUP s;
        if (c.fixed) {
            s.ccf->set_addr_scheme(0, PGMIO_PAGE_ADDRESS_START);
            s.ccf->set_start_address(0x100000, 0);
        }
        if (c.puf) {
            CCF_PARTITION puf;
            puf.m_name = "PUF";
            puf.m_type = PGMIO_COF_TREE_ITEM_TYPE(11);
            puf.m_size = 0x10000;
            puf.m_end = 0xFFFFFFFFu;
            ASSERT_TRUE(s.ccf->add_partition(0, puf));
        }
        MSG_RECORDER recorder;
        EXPECT_TRUE(s.write());
        // A PUF partition without its files is the mapping's to report, once
        // however often the layout is built again.
        std::vector<unsigned> reported;
        for (const SEEN& m : problems(recorder)) reported.push_back(m.id);
        EXPECT_EQ(reported, c.puf ? std::vector<unsigned>{11564u} : std::vector<unsigned>{});
        EXPECT_EQ(s.options.get_puf_start_address(), c.puf_start);
        const auto calls = pointer_calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), c.call);
    }
}

// Remote update: the factory image is the page named "FACTORY_IMAGE", page
// 0 when none is; only its file is read again (for the decision firmware),
// so a missing file of the other page does not matter here.
TEST(PageWriterFirmware, RemoteUpdateReadsTheFactoryPageOnly) {
    struct CASE {
        const char* name;
        bool page1_named;
        unsigned missing_page;
        bool written;
    };
    const std::vector<CASE> cases = {
        {"no page named, page 1's file missing", false, 1, true},
        {"no page named, page 0's file missing", false, 0, false},
        {"page 1 named, page 1's file missing", true, 1, false},
        {"page 1 named, page 0's file missing", true, 0, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        FW_SETUP s(2);
        const std::string files[2] = {s.give_file(0, "a.rbf", c.missing_page == 0),
                                      s.give_file(1, "b.rbf", c.missing_page == 1)};
        if (c.page1_named) s.ccf->set_page_user_name("FACTORY_IMAGE", 1);
        MSG_RECORDER recorder;
        EXPECT_EQ(s.write(), c.written);
        if (c.written) {
            EXPECT_EQ(problems(recorder), std::vector<SEEN>{});
            EXPECT_TRUE(fs::exists(s.path("out.pof")));
            // The boot page (decision firmware, then four descriptors each
            // padded to a block) was merged into page 0.
            const std::deque<PGMIO_BIT_VECTOR*> frames = s.pages[0]->get_column(0);
            ASSERT_GT(frames.size(), 3u);
            EXPECT_EQ(frames.back()->get_type(), PGMIO_CMF_DESCRIPTOR);
        } else {
            const std::string name = fs::path(files[c.missing_page]).filename().string();
            ASSERT_EQ(ids(recorder), std::vector<unsigned>{210007});
            EXPECT_NE(seen(recorder)[0].text.find(name), std::string::npos) << seen(recorder)[0].text;
            EXPECT_FALSE(fs::exists(s.path("out.pof")));
        }
    }
}

// Firmware for the factory image that cannot be built ends the run with our
// message beside the cause's (the boot image file that is not there); no
// programming file is written.
TEST(PageWriterFirmware, FactoryFirmwareThatCannotBeBuiltStopsTheRun) {
    FW_SETUP s(2);
    s.give_file(0, "a.rbf");
    s.give_file(1, "b.rbf");
    s.ccf->set_ru_boot_image_path(FIO_PATH(s.path("no_boot.rbf").string()));
    MSG_RECORDER recorder;
    EXPECT_FALSE(s.write());
    EXPECT_EQ(problems(recorder),
              (std::vector<SEEN>{
                  {MSG_SEVERITY::ERROR, 210006, "Can't save or open file " + s.path("no_boot.rbf").string()},
                  {MSG_SEVERITY::ERROR, 20355, "The firmware image for device TESKARD1 could not be built."}}));
    EXPECT_EQ(s.files(), (std::vector<std::string>{"a.rbf", "b.rbf"}));
}

// The pointer blocks and sub-partition tables are 4096-byte records filled
// from the layout: a layout they cannot hold, or a page whose descriptor is
// too short for the image pointers, ends the run before any file.
TEST(PageWriterFirmware, TablesTheRecordsCannotHoldAreRefused) {
    auto partition = [](const std::string& name, uint32_t size) {
        CCF_PARTITION p;
        p.m_name = name;
        p.m_size = size;
        p.m_end = 0xFFFFFFFFu;
        return p;
    };
    struct CASE {
        const char* name;
        std::function<void(FW_SETUP&)> arrange;
        SEEN message;
    };
    const std::vector<CASE> cases = {
        {"pointer block of 16 bytes",
         [&](FW_SETUP& s) { ASSERT_TRUE(s.ccf->add_partition(0, partition("CPB0", 16))); },
         {MSG_SEVERITY::ERROR, 20355, "Partition CPB0 is smaller than the 4096 bytes of its firmware table."}},
        {"sub-partition table of 4095 bytes",
         [&](FW_SETUP& s) { ASSERT_TRUE(s.ccf->add_partition(0, partition("SPT1", 4095))); },
         {MSG_SEVERITY::ERROR, 20355, "Partition SPT1 is smaller than the 4096 bytes of its firmware table."}},
        {"128 partitions for a sub-partition table",
         [&](FW_SETUP& s) {
             // With the firmware block, two pages and the table itself, 123
             // of these fill its 127 entries.
             ASSERT_TRUE(s.ccf->add_partition(UINT32_MAX, partition("SPT0", 4096)));
             for (int i = 0; i < 124; ++i)
                 ASSERT_TRUE(s.ccf->add_partition(UINT32_MAX, partition("P" + std::to_string(i), 16)));
         },
         {MSG_SEVERITY::ERROR, 20355, "The sub-partition table holds at most 127 partitions; this layout has 128."}},
        {"page 1 with an 8,000-byte descriptor",
         [&](FW_SETUP& s) {
             delete s.pages[1];
             s.pages[1] = make_page(0x20, 8000);
         },
         {MSG_SEVERITY::ERROR, 19192,
          "File Page_1 is corrupted - its firmware descriptor cannot hold the image pointers"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        FW_SETUP s(2);
        s.give_file(0, "a.rbf");
        s.give_file(1, "b.rbf");
        c.arrange(s);
        MSG_RECORDER recorder;
        EXPECT_FALSE(s.write());
        EXPECT_EQ(problems(recorder), std::vector<SEEN>{c.message});
        EXPECT_FALSE(fs::exists(s.path("out.pof")));
    }
}

// An engineering certificate for the first design leads the boot page: its
// loader takes the four boot records' places, the certificate and the
// former descriptor follow them. Every fixed page address moves by exactly
// the size of those two, in the setup and in the written file's layout.
TEST(PageWriterFirmware, EngineeringCertificateMovesEveryFixedPage) {
    struct CASE {
        const char* name;
        unsigned n_pages;
    };
    const std::vector<CASE> cases = {{"one image", 1}, {"two images at fixed addresses", 2}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        FW_SETUP s(c.n_pages);
        const uint32_t starts[] = {0x400000, 0x800000};
        if (c.n_pages == 2) {
            s.give_file(0, "a.rbf");
            s.give_file(1, "b.rbf");
            for (unsigned p = 0; p < 2; ++p) {
                s.ccf->set_addr_scheme(p, PGMIO_PAGE_ADDRESS_START);
                s.ccf->set_start_address(starts[p], p);
            }
        }
        s.ccf->get_element(0, 0, 0)->set_uid(k_uid);
        MSG_RECORDER recorder;
        ASSERT_TRUE(s.write());
        EXPECT_EQ(problems(recorder), std::vector<SEEN>{});
        EXPECT_TRUE(fs::exists(s.path("out.pof")));
        // The stream (the list's back) leads with four padded loaders, then
        // the certificate, then the former descriptor.
        const std::deque<PGMIO_BIT_VECTOR*> frames = s.pages[0]->get_column(0);
        ASSERT_GT(frames.size(), 10u);
        const size_t n = frames.size();
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(frames[n - 1 - 2 * k]->get_type(), PGMIO_CMF_DESCRIPTOR) << k;
        const PGMIO_BIT_VECTOR* certificate = frames[n - 9];
        const PGMIO_BIT_VECTOR* former = frames[n - 10];
        EXPECT_EQ(certificate->get_type(), PGMIO_ENG_CERT_DATA);
        EXPECT_EQ(certificate->get_bit_size(), 8u * BITASM_CERT_BYTES);
        EXPECT_EQ(former->get_type(), PGMIO_CMF_DESCRIPTOR);
        if (c.n_pages == 2) {
            const uint64_t offset = (certificate->get_bit_size() + former->get_bit_size()) / 8;
            for (unsigned p = 0; p < 2; ++p) EXPECT_EQ(s.ccf->get_start_address(p), starts[p] + offset) << p;
            EXPECT_EQ(s.ccf->get_end_address(0), 0xFFFFFFFFu) << "an unlimited end stays unlimited";
        }
    }
}

// A boot descriptor too short for the image pointers the certificate moves
// ends the run with 19192 naming the boot block, once, and no file.
TEST(PageWriterFirmware, EngineeringCertificateOnADescriptorTooShortIsRefused) {
    FW_SETUP s;
    delete s.pages[0];
    s.pages[0] = make_page(0x10, 8000);
    s.ccf->get_element(0, 0, 0)->set_uid(k_uid);
    MSG_RECORDER recorder;
    EXPECT_FALSE(s.write());
    EXPECT_EQ(problems(recorder),
              (std::vector<SEEN>{{MSG_SEVERITY::ERROR, 19192,
                                  "File BOOT_INFO is corrupted - its firmware descriptor's image pointers cannot be "
                                  "moved by the engineering certificate"}}));
    EXPECT_FALSE(fs::exists(s.path("out.pof")));
}

// ---- signing

// A root-key record as the key-chain reader takes it: "VHKY", a 32-bit
// count, the key's bytes.
std::string key_chain_text(const std::string& magic, uint32_t count, const std::string& key) {
    std::string text = magic;
    for (int i = 0; i < 4; ++i) text += char((count >> (8 * i)) & 0xFF);
    return text + key;
}

// Signing through the scripting bridge's stand-in, with a signer that marks
// the first and the last 16 bytes it is handed with 0x5A (a byte that reads
// the same bit-reversed, so the mark is found in the object file whichever
// way the flash stores bits) and records how many bytes each call held.
// Each page's design carries a key chain (a temporary file made by the
// bridge, written from `chain_text(page)`) and a signing key.
struct SIGNING {
    FW_SETUP& s;
    std::vector<std::string> chains;
    std::vector<size_t> sizes;
    std::function<std::string(unsigned)> chain_text = [](unsigned) { return key_chain_text("VHKY", 4, "root"); };
    PGMIO_CHAIN_ELEMENT_SEAM seam;
    std::optional<PGMIO_CHAIN_ELEMENT_SEAM_SCOPE> scope;
    explicit SIGNING(FW_SETUP& setup, std::vector<unsigned> signed_pages) : s(setup) {
        PYBRIDGE_MGR::test_reset();
        PYBRIDGE_MGR::test_register("dravon10_sign.py", "external_sign_function",
                                    [this](const unsigned char* data, size_t n, size_t& out_n,
                                           const std::vector<std::string>&) -> unsigned char* {
                                        sizes.push_back(n);
                                        auto* out = new unsigned char[n];
                                        std::copy(data, data + n, out);
                                        std::fill_n(out, 16, 0x5A);
                                        std::fill_n(out + n - 16, 16, 0x5A);
                                        out_n = n;
                                        return out;
                                    });
        seam.fbgen_get_design_key_chain_path = [this](PGM_CHAIN_ELEMENT* element, std::string& path) {
            for (unsigned p = 0; p < s.pages.size(); ++p) {
                if (s.ccf->get_element(0, 0, p) != element) continue;
                path = s.path("key" + std::to_string(chains.size()) + ".hky").string();
                test_support::write_text(path, chain_text(p));
                chains.push_back(path);
            }
            return true;
        };
        scope.emplace(seam);
        test_support::write_text(s.path("k.pem"), "a signing key");
        PGM_SIGNING_TOOL_SETTINGS tool;
        tool.pem_file = s.path("k.pem").string();
        for (unsigned p : signed_pages) s.ccf->get_element(0, 0, p)->set_signing_tool(tool);
    }
    ~SIGNING() { PYBRIDGE_MGR::test_reset(); }
    // Every temporary key chain is gone.
    void expect_no_key_chain_left() const {
        EXPECT_FALSE(chains.empty());
        for (const std::string& chain : chains) EXPECT_FALSE(fs::exists(chain)) << chain;
    }
};

// How often the 16-byte mark of the signer is found in a file.
size_t marks_in(const fs::path& file) {
    const std::vector<uint8_t> bytes = test_support::read_bytes(file);
    const std::vector<uint8_t> mark(16, 0x5A);
    size_t n = 0;
    for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), mark.begin(), mark.end())) != bytes.end();
         it += mark.size())
        ++n;
    return n;
}

// One image: its boot descriptor leads the stream, so the descriptor and
// the image are signed as one list (the descriptor last, as a page list
// holds its stream back to front). All four boot records carry the signed
// descriptor, the image's block the signed bytes, and the images are built
// again from them: the object file holds the mark five times. A design that
// leaves the HPS debug access port open is warned about (any split mode but
// 0 and 18).
TEST(PageWriterFirmware, OneImageIsSignedWithItsBootDescriptor) {
    struct CASE {
        const char* name;
        uint32_t dap;
        bool warned;
    };
    const std::vector<CASE> cases = {{"port closed", 0, false}, {"split mode 18", 18, false}, {"port open", 5, true}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        FW_SETUP s;
        PGM_CHAIN_ELEMENT* element = s.ccf->get_element(0, 0, 0);
        element->set_path(FIO_PATH(s.path("design.sof").string()));
        element->get_bitasm_device_info()->named_enums["hps_dap_split_mode"] = c.dap;
        SIGNING signing(s, {0});
        MSG_RECORDER recorder;
        ASSERT_TRUE(s.write());
        const std::vector<SEEN> warning = {
            {MSG_SEVERITY::WARNING, 20557,
             "The SRAM Object File " + s.path("design.sof").string() +
                 " is signed, and the HPS Debug Access Port (DAP) has been enabled. No integrity claim could be made "
                 "with HPS DAP enabled. After usage, this generated bitstream should be properly disposed and "
                 "preferably, its signing key should be cancelled to guarantee no open access for the silicon. The "
                 "options to enable HPS DAP will have different behavior in future releases."}};
        EXPECT_EQ(problems(recorder), c.warned ? warning : std::vector<SEEN>{});
        EXPECT_EQ(signing.sizes, std::vector<size_t>{2 * k_section_bytes + k_descriptor_bytes});
        EXPECT_EQ(marks_in(s.path("out.pof")), 5u);
        // The merged stream: four signed descriptors, then the signed image.
        const std::deque<PGMIO_BIT_VECTOR*> frames = s.pages[0]->get_column(0);
        ASSERT_EQ(frames.size(), 2u + 8u);
        for (size_t k = 0; k < 4; ++k) {
            const PGMIO_BIT_VECTOR* d = frames[frames.size() - 1 - 2 * k];
            ASSERT_EQ(d->get_type(), PGMIO_CMF_DESCRIPTOR) << k;
            EXPECT_EQ(d->get_base_address()[0], 0x10) << k;
            EXPECT_EQ(d->get_base_address()[k_descriptor_bytes - 1], 0x5A) << k;
        }
        EXPECT_EQ(frames[0]->get_base_address()[0], 0x5A);
        signing.expect_no_key_chain_left();
    }
}

// Several images: the boot image (its descriptor and the decision firmware)
// is signed first, then each page; the factory page read from a raw binary
// file is left as it is. Every signed part reaches the object file.
TEST(PageWriterFirmware, RemoteUpdateSignsTheBootImageThenEachPage) {
    FW_SETUP s(3);
    s.give_file(0, "a.rbf");
    for (unsigned p = 1; p < 3; ++p)
        s.ccf->get_element(0, 0, p)->set_path(FIO_PATH(s.path("p" + std::to_string(p) + ".sof").string()));
    SIGNING signing(s, {0, 1, 2});
    MSG_RECORDER recorder;
    ASSERT_TRUE(s.write());
    EXPECT_EQ(problems(recorder), std::vector<SEEN>{});
    const size_t page_bytes = 2 * k_section_bytes + k_descriptor_bytes;
    ASSERT_EQ(signing.sizes.size(), 3u);
    EXPECT_GT(signing.sizes[0], k_descriptor_bytes) << "the boot descriptor and the decision firmware";
    EXPECT_EQ(signing.sizes[1], page_bytes);
    EXPECT_EQ(signing.sizes[2], page_bytes);
    // Four boot records, the decision firmware, pages 1 and 2 (a mark at
    // each end of a page: its descriptor's last bytes and its last section's
    // first).
    EXPECT_EQ(marks_in(s.path("out.pof")), 4u + 1u + 2u * 2u);
    signing.expect_no_key_chain_left();
}

// A failed signing ends the run with 20343 naming the page's file and
// partition: the signer's own failure, and before it a page whose root key
// is missing, unreadable or not the first signed page's. No object file
// and no key chain are left.
TEST(PageWriterFirmware, SigningFailuresNameThePage) {
    const std::string good = key_chain_text("VHKY", 4, "root");
    struct CASE {
        const char* name;
        unsigned n_pages;
        std::function<std::string(unsigned)> chain_text;
        size_t failing_call;  // of the signer; SIZE_MAX for none
        unsigned page;        // the page named
        std::string text;     // %s is the page's file, %p its partition
    };
    const std::vector<CASE> cases = {
        {"one image, the signer fails", 1, [&](unsigned) { return good; }, 0, 0,
         "Error occurred during signing of %s in partition %p."},
        {"page 1's signer fails", 3, [&](unsigned) { return good; }, 1, 1,
         "Error occurred during signing of %s in partition %p."},
        {"page 2's root key differs from page 1's", 3,
         [&](unsigned p) { return p == 2 ? key_chain_text("VHKY", 4, "ROOT") : good; }, SIZE_MAX, 2,
         "Public root key in %s in partition %p is mismatched with bitstream in other partition."},
        {"page 2's root key is longer", 3,
         [&](unsigned p) { return p == 2 ? key_chain_text("VHKY", 5, "root!") : good; }, SIZE_MAX, 2,
         "Public root key in %s in partition %p is mismatched with bitstream in other partition."},
        {"page 1's key chain holds no root key", 3,
         [&](unsigned p) { return p == 1 ? std::string("a key chain") : good; }, SIZE_MAX, 1,
         "%s in partition %p does not contain root key information (.hky)."},
        {"page 1's root key record is cut short", 3,
         [&](unsigned p) { return p == 1 ? key_chain_text("VHKY", 64, "root") : good; }, SIZE_MAX, 1,
         "Root key information (.hky) in %s in partition %p is corrupted."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        FW_SETUP s(c.n_pages);
        if (c.n_pages > 1) s.give_file(0, "a.rbf");
        for (unsigned p = c.n_pages > 1 ? 1 : 0; p < c.n_pages; ++p)
            s.ccf->get_element(0, 0, p)->set_path(FIO_PATH(s.path("p" + std::to_string(p) + ".sof").string()));
        std::vector<unsigned> all;
        for (unsigned p = 0; p < c.n_pages; ++p) all.push_back(p);
        SIGNING signing(s, all);
        signing.chain_text = c.chain_text;
        if (c.failing_call != SIZE_MAX) PYBRIDGE_MGR::test_fail_call(c.failing_call);
        MSG_RECORDER recorder;
        EXPECT_FALSE(s.write());
        std::string text = c.text;
        text.replace(text.find("%s"), 2, s.ccf->get_sof_file(0, 0, c.page).fullpath());
        text.replace(text.find("%p"), 2, s.ccf->get_page_user_name(c.page));
        const std::vector<SEEN> all_seen = problems(recorder);
        ASSERT_FALSE(all_seen.empty());
        EXPECT_EQ(all_seen.back(), (SEEN{MSG_SEVERITY::ERROR, 20343, "Failed to sign the bitstream. " + text}));
        EXPECT_FALSE(fs::exists(s.path("out.pof")));
        signing.expect_no_key_chain_left();
    }
}

}  // namespace

}  // namespace page_writer_fw_test
