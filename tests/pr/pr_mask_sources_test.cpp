// The mask sources of PGMIO_PR_BITS: each key's normal source (borrowed from
// the element's PR mask, or the direct flow's MLAB-mode mask), the injected
// single-bit masks, the mask image named by the settings and its area, the
// PR base image, an unreadable image (one 210006, a null mask), the debug
// dumps read back as SRAM object files, and the internal errors of broken
// invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bitgen/bitgen.h"
#include "ctrlbuild/ctrlbuild.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pr/pr_fixture.h"
#include "prefstore/prefstore.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace {
struct MASKS_TAG {};
}  // namespace

// The class befriends the template; declared here so it can be specialised.
template <class TAG>
struct PGMIO_PR_BITS_PEER;

template <>
struct PGMIO_PR_BITS_PEER<MASKS_TAG> {
    static const std::vector<uint8_t>* mlab_mask(const PGMIO_PR_BITS& b) { return b.m_mlab_mode_mask_array; }
    static const std::vector<uint8_t>* inject_mask(const PGMIO_PR_BITS& b) { return b.m_inject_mask_array; }
    static const std::vector<uint8_t>* inject_freeze(const PGMIO_PR_BITS& b) { return b.m_inject_freeze_mask_array; }
    // What the generator flow has when it asks for the MLAB RAM freeze mask.
    static void set_freeze_inputs(PGMIO_PR_BITS& b, const std::vector<uint8_t>* change,
                                  const std::vector<uint8_t>* non_m20k_freeze) {
        b.m_change_mask_array = change;
        b.m_non_m20k_freeze_mask_array = non_m20k_freeze;
    }
};

namespace pr_mask_sources_test {

namespace {

namespace fs = std::filesystem;
using PEER = PGMIO_PR_BITS_PEER<MASKS_TAG>;
using test_support::internal_error;
using test_support::message_lines;

// SYNORM: a direct-flow device (family 8) of 64 CRAM bits whose SRAM object
// files carry no ERAM area; CALDRITH1: a generator-flow device of 6,144 CRAM
// bits and 32,768 ERAM bits whose files carry both, and no option register.
constexpr const char* k_direct = "SYNORM";
constexpr const char* k_generator = "CALDRITH1";
constexpr uint64_t k_direct_bytes = 8;
constexpr uint64_t k_generator_bytes = 768;

uint64_t cram_bytes_of(const std::string& device) { return device == k_direct ? k_direct_bytes : k_generator_bytes; }
uint32_t eram_bits_of(const std::string& device) { return device == k_direct ? 64 : 32768; }
// The option register of the device's object files.
uint32_t option_bits_of(const std::string& device) { return device == k_direct ? 40 : 0; }

const ZOD_AVOICE* device_named(const std::string& name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(device, nullptr) << name;
    return device;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 29);
    return out;
}

using pr_fixture::CURRENT_FOLDER;

// The keys, each with the getter and the PR-mask buffer it reads.
struct KEY {
    const char* key;
    const std::vector<uint8_t>* (PGMIO_PR_BITS::*getter)();
    std::vector<uint8_t>* (PGMIO_PR_MASK::*buffer)();
    bool eram;  // an ERAM-area key (in the generator flow)
};
const KEY k_keys[] = {
    {"mask", &PGMIO_PR_BITS::get_change_mask_array, &PGMIO_PR_MASK::get_mask_buffer_ptr, false},
    {"eram", &PGMIO_PR_BITS::get_eram_mask_array, &PGMIO_PR_MASK::get_eram_mask_buffer_ptr, true},
    {"freeze", &PGMIO_PR_BITS::get_freeze_mask_array, &PGMIO_PR_MASK::get_freeze_high_buffer_ptr, false},
    {"freeze_ram", &PGMIO_PR_BITS::get_freeze_ram_mask_array, &PGMIO_PR_MASK::get_freeze_ram_high_buffer_ptr, false},
    {"init_ram", &PGMIO_PR_BITS::get_init_ram_mask_array, &PGMIO_PR_MASK::get_initialized_block_ram_ptr, true},
    {"lutram", &PGMIO_PR_BITS::get_lutram_mask_array, &PGMIO_PR_MASK::get_lutram_high_buffer_ptr, false},
    {"lutram_prev", &PGMIO_PR_BITS::get_lutram_prev_mask_array, &PGMIO_PR_MASK::get_lutram_prev_high_buffer_ptr,
     false},
    {"bidir_low", &PGMIO_PR_BITS::get_bidir_low_mask_array, &PGMIO_PR_MASK::get_bidir_low_buffer_ptr, false},
    {"bidir_high", &PGMIO_PR_BITS::get_bidir_high_mask_array, &PGMIO_PR_MASK::get_bidir_high_buffer_ptr, false},
};

class PrMaskSources : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        fbgen_test_reset();
        // SYNORM has one frame: the skip workaround's default reaches past it.
        cfg_test_set_value("pgmio_pr_dont_apply_skip_ar_workaround", "on");
        m_setup = std::make_unique<PGMIO_CCF>(FIO_PATH((m_dir.path() / "pr.rbf").string()), "NONE", nullptr, 1, 1,
                                              false, 0.0, 0.0, false, false);
    }
    void TearDown() override {
        m_bits.reset();
        m_setup.reset();
        fbgen_test_reset();
        SettingsFixture::TearDown();
    }

    // An element of the device whose PR mask holds all ten buffers, each a
    // pattern of its own: CRAM-sized, the ERAM mask (and, in the generator
    // flow, the initialised-RAM mask) ERAM-sized. The direct flow's
    // initialised-RAM mask is CRAM-sized.
    PGM_CHAIN_ELEMENT* element(const std::string& name, bool with_mask = true) {
        const bool generator = name == k_generator;
        const uint64_t bytes = cram_bytes_of(name);
        const uint32_t eram_bits = eram_bits_of(name);
        auto* e = new PGM_CHAIN_ELEMENT(device_named(name));
        auto* image = new PGMIO_BITFIELD("Test", bytes * 8, false, 0, false, 0, false, option_bits_of(name), false);
        image->set_eram_data(eram_bits, pgmio_bitfield_alloc(eram_bits / 8));
        const std::vector<uint8_t> cram = pattern(bytes, 0x11);
        std::copy(cram.begin(), cram.end(), image->get_base_address());
        e->set_bitfield(image);
        e->set_device_full_name(name);
        if (generator) {
            e->set_pr_read_count(3);
            e->set_pr_write_count(4);
            e->set_cram_non_d4_frame_size(32);
        }
        if (with_mask) {
            auto* mask = new PGMIO_PR_MASK("region");
            uint8_t seed = 1;
            for (const KEY& k : k_keys) {
                const bool eram_sized = k.eram && (generator || std::string(k.key) == "eram");
                auto* buffer = new std::vector<uint8_t>(pattern(eram_sized ? eram_bits / 8 : bytes, seed++));
                set_buffer(*mask, k.key, buffer);
            }
            e->set_pr_mask(mask);
        }
        EXPECT_TRUE(m_setup->add_chain_element(e, 0, 0, 0));
        return e;
    }

    PGMIO_PR_BITS& make(const std::string& name, bool with_mask = true) {
        m_element = element(name, with_mask);
        m_bits = std::make_unique<PGMIO_PR_BITS>(m_element, m_setup.get());
        return *m_bits;
    }

    // An SRAM object file of the device whose CRAM holds `cram` (and whose
    // ERAM holds `eram`).
    std::string write_sof(const std::string& file, const std::string& device, const std::vector<uint8_t>& cram,
                          const std::vector<uint8_t>& eram = {}) {
        PGMIO_BITFIELD image("Test", cram.size() * 8, false, 0, false, 0, false, option_bits_of(device), false);
        std::copy(cram.begin(), cram.end(), image.get_base_address());
        if (!eram.empty()) {
            unsigned char* area = pgmio_bitfield_alloc(eram.size());
            std::copy(eram.begin(), eram.end(), area);
            image.set_eram_data(static_cast<uint32_t>(eram.size() * 8), area);
        }
        PGMIO_POFIO writer(device_named(device), "sof");
        const std::string path = (m_dir.path() / file).string();
        EXPECT_TRUE(writer.write_file(FIO_PATH(path), &image, device, nullptr, nullptr, nullptr, nullptr, 0, false,
                                      false, 0));
        return path;
    }

    // The CRAM area of the SRAM object file at `path`.
    std::vector<uint8_t> read_cram(const std::string& device, const fs::path& path) {
        PGMIO_POFIO reader(device_named(device), "sof");
        PGMIO_BITFIELD* read = nullptr;
        EXPECT_TRUE(reader.read_file(FIO_PATH(path.string()), &read, nullptr, nullptr, nullptr)) << path;
        std::unique_ptr<PGMIO_BITFIELD> image(read);
        if (!image) return {};
        return std::vector<uint8_t>(image->get_base_address(), image->get_base_address() + image->get_byte_size());
    }

    static void set_buffer(PGMIO_PR_MASK& mask, const std::string& key, std::vector<uint8_t>* buffer) {
        pr_fixture::set_buffer_of_key(mask, key, buffer);
    }

    PGMIO_PR_MASK& pr_mask() { return *const_cast<PGMIO_PR_MASK*>(m_element->get_pr_mask()); }

    test_support::TempDir m_dir;
    std::unique_ptr<PGMIO_CCF> m_setup;
    PGM_CHAIN_ELEMENT* m_element = nullptr;
    std::unique_ptr<PGMIO_PR_BITS> m_bits;
};

// ------------------------------------------------------------ normal sources

TEST_F(PrMaskSources, EachKeyBorrowsItsPrMaskBuffer) {
    for (const char* device : {k_direct, k_generator}) {
        SCOPED_TRACE(device);
        SetUp();
        PGMIO_PR_BITS& bits = make(device);
        MSG_RECORDER recorder;
        for (const KEY& k : k_keys) {
            SCOPED_TRACE(k.key);
            const std::vector<uint8_t>* got = (bits.*k.getter)();
            // The direct flow's LUT-RAM mask is the MLAB-mode mask.
            const bool mlab = std::string(k.key) == "lutram" && device == std::string(k_direct);
            EXPECT_EQ(got, mlab ? PEER::mlab_mask(bits) : (pr_mask().*k.buffer)());
        }
        EXPECT_TRUE(recorder.records().empty());
        TearDown();
    }
}

TEST_F(PrMaskSources, InjectedMasksReplaceChangeAndFreezeEvenWhenAnImageIsNamed) {
    for (const char* type : {"", "mask", "freeze"}) {
        SCOPED_TRACE(type);
        SetUp();
        cfg_test_set_value("pgmio_pr_inject", "on");
        cfg_test_set_value("pgmio_pr_inject_mask", "3");
        cfg_test_set_value("pgmio_pr_inject_freeze", "60");
        cfg_test_set_value("pgmio_inject_std_mask_type", type);
        cfg_test_set_value("pgmio_inject_std_mask_filename", (m_dir.path() / "absent.sof").string());
        PGMIO_PR_BITS& bits = make(k_direct);
        MSG_RECORDER recorder;
        EXPECT_EQ(bits.get_change_mask_array(), PEER::inject_mask(bits));
        EXPECT_EQ(bits.get_freeze_mask_array(), PEER::inject_freeze(bits));
        EXPECT_EQ(bits.get_freeze_ram_mask_array(), pr_mask().get_freeze_ram_high_buffer_ptr());
        EXPECT_TRUE(recorder.records().empty());
        TearDown();
    }
}

// ------------------------------------------------------------ mask images

TEST_F(PrMaskSources, AMaskImageReplacesTheKeyItNames) {
    struct CASE {
        const char* name;
        const char* device;
        const char* key;
        bool from_image;
    };
    const CASE cases[] = {
        {"direct: change mask", k_direct, "mask", true},
        {"direct: freeze", k_direct, "freeze", true},
        {"direct: bidir high", k_direct, "bidir_high", true},
        {"direct: initialised RAM from the CRAM area", k_direct, "init_ram", true},
        {"direct: LUT RAM stays the MLAB-mode mask", k_direct, "lutram", false},
        {"generator: LUT RAM", k_generator, "lutram", true},
        {"generator: lutram_prev", k_generator, "lutram_prev", true},
        {"generator: ERAM mask from the ERAM area", k_generator, "eram", true},
        {"generator: initialised RAM from the ERAM area", k_generator, "init_ram", true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::vector<uint8_t> cram = pattern(cram_bytes_of(c.device), 0xA0);
        const std::vector<uint8_t> eram = c.device == std::string(k_generator)
                                              ? pattern(eram_bits_of(c.device) / 8, 0x3B)
                                              : std::vector<uint8_t>();
        cfg_test_set_value("pgmio_inject_std_mask_type", c.key);
        cfg_test_set_value("pgmio_inject_std_mask_filename", write_sof("override.sof", c.device, cram, eram));
        PGMIO_PR_BITS& bits = make(c.device);
        MSG_RECORDER recorder;
        const KEY* key = nullptr;
        for (const KEY& k : k_keys)
            if (k.key == std::string(c.key)) key = &k;
        ASSERT_NE(key, nullptr);
        const std::vector<uint8_t>* got = (bits.*key->getter)();
        ASSERT_NE(got, nullptr);
        const bool eram_area = key->eram && c.device == std::string(k_generator);
        if (c.from_image) {
            EXPECT_EQ(*got, eram_area ? eram : cram);
            // Kept for the object's life: asking again reads the file again
            // and gives an equal mask.
            EXPECT_EQ(*(bits.*key->getter)(), *got);
        } else {
            EXPECT_EQ(got, PEER::mlab_mask(bits));
        }
        // Other keys keep their sources.
        EXPECT_EQ(bits.get_freeze_ram_mask_array(), pr_mask().get_freeze_ram_high_buffer_ptr());
        EXPECT_TRUE(recorder.records().empty());
        TearDown();
    }
}

// An image's area must match the element's: an ERAM key reads the ERAM
// area, which this device's SRAM object files do not carry.
TEST_F(PrMaskSources, AMaskImageOfAnotherSizeIsRefused) {
    struct CASE {
        const char* name;
        const char* key;
        uint64_t image_bytes;
    };
    const CASE cases[] = {
        {"ERAM key, no ERAM area", "eram", k_direct_bytes},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        cfg_test_set_value("pgmio_inject_std_mask_type", c.key);
        cfg_test_set_value("pgmio_inject_std_mask_filename", write_sof("override.sof", k_direct, pattern(c.image_bytes, 1)));
        PGMIO_PR_BITS& bits = make(k_direct);
        MSG_RECORDER recorder;
        EXPECT_EQ(bits.get_eram_mask_array(), nullptr);
        EXPECT_EQ(message_lines(recorder),
                  std::vector<std::string>{"E 12397 Found mismatched programming data size for input SOF files"});
        TearDown();
    }
}

// An image that cannot be read is named once and gives no mask.
TEST_F(PrMaskSources, AnUnreadableImageIsNamedOnceAndGivesNull) {
    const std::string absent = (m_dir.path() / "absent.sof").string();
    const std::string garbage = (m_dir.path() / "garbage.sof").string();
    test_support::write_text(garbage, "not an object file at all");
    struct CASE {
        const char* name;
        std::string path;
        bool base;
        std::string line;
    };
    const CASE cases[] = {
        {"absent mask image", absent, false, "E 210006 Can't save or open file " + absent},
        {"absent base image", absent, true, "E 210006 Can't save or open file " + absent},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (!c.base) {
            cfg_test_set_value("pgmio_inject_std_mask_type", "freeze");
            cfg_test_set_value("pgmio_inject_std_mask_filename", c.path);
        }
        PGMIO_PR_BITS& bits = make(k_direct);
        if (c.base) m_element->set_pr_base_sof_path(FIO_PATH(c.path));
        MSG_RECORDER recorder;
        if (c.base) {
            EXPECT_EQ(bits.read_pr_base_sof(), nullptr);
        } else {
            EXPECT_EQ(bits.get_freeze_mask_array(), nullptr);
        }
        EXPECT_EQ(message_lines(recorder), std::vector<std::string>{c.line});
        TearDown();
    }
    // A file the reader refuses: its own message, and no second one.
    SetUp();
    cfg_test_set_value("pgmio_inject_std_mask_type", "mask");
    cfg_test_set_value("pgmio_inject_std_mask_filename", garbage);
    PGMIO_PR_BITS& bits = make(k_direct);
    MSG_RECORDER recorder;
    EXPECT_EQ(bits.get_change_mask_array(), nullptr);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].severity, MSG_SEVERITY::ERROR);
}

TEST_F(PrMaskSources, ThePrBaseImageGivesItsCramArea) {
    const std::vector<uint8_t> cram = pattern(k_direct_bytes, 0x5C);
    PGMIO_PR_BITS& bits = make(k_direct);
    m_element->set_pr_base_sof_path(FIO_PATH(write_sof("base.sof", k_direct, cram)));
    MSG_RECORDER recorder;
    std::unique_ptr<std::vector<uint8_t>> base(bits.read_pr_base_sof());
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(*base, cram);
    EXPECT_TRUE(recorder.records().empty());
}

// ------------------------------------------------------------ dumps

TEST_F(PrMaskSources, DumpsWriteOneObjectFilePerFetchedKey) {
    struct CASE {
        const char* name;
        const char* setting;
        std::vector<std::string> files;
    };
    const CASE cases[] = {
        {"all", "all", {"bidir_high.sof", "bidir_low.sof", "freeze.sof", "freeze_ram.sof", "init_ram.sof",
                        "lutram.sof", "lutram_prev.sof", "mask.sof"}},
        {"freeze only", "freeze", {"freeze.sof"}},
        {"a key never fetched", "eram", {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        cfg_test_set_value("pgmio_dump_std_mask_in_sof", c.setting);
        test_support::TempDir folder;
        PGMIO_PR_BITS& bits = make(k_direct);
        MSG_RECORDER recorder;
        std::map<std::string, const std::vector<uint8_t>*> fetched;
        {
            CURRENT_FOLDER in(folder.path());
            // Every CRAM key (the ERAM mask is not fetched).
            for (const KEY& k : k_keys)
                if (std::string(k.key) != "eram") fetched[k.key] = (bits.*k.getter)();
        }
        EXPECT_TRUE(recorder.records().empty());
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(folder.path())) files.push_back(entry.path().filename());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files);
        // Each file holds its mask in the CRAM area.
        for (const auto& [key, mask] : fetched) {
            const fs::path file = folder.path() / (key + ".sof");
            if (!fs::exists(file)) continue;
            SCOPED_TRACE(key);
            ASSERT_NE(mask, nullptr);
            EXPECT_EQ(read_cram(k_direct, file), *mask);
        }
        TearDown();
    }
}

TEST_F(PrMaskSources, AnUnwritableDumpIsOnlyTraced) {
    cfg_test_set_value("pgmio_dump_std_mask_in_sof", "mask");
    test_support::TempDir folder;
    // A folder where the file should go.
    fs::create_directory(folder.path() / "mask.sof");
    PGMIO_PR_BITS& bits = make(k_direct);
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_2);
    MSG_RECORDER recorder;
    const std::vector<uint8_t>* mask = nullptr;
    {
        CURRENT_FOLDER in(folder.path());
        mask = bits.get_change_mask_array();
    }
    msg_set_debug_level("PGMIO", MSG_D_LEVEL_OFF);
    EXPECT_EQ(mask, pr_mask().get_mask_buffer_ptr());
    EXPECT_TRUE(recorder.records().empty());
    bool traced = false;
    for (const MSG_DEBUG_RECORD& r : recorder.debug_records()) traced |= r.text == "Failed to dump mask sof file";
    EXPECT_TRUE(traced);
    EXPECT_TRUE(fs::is_directory(folder.path() / "mask.sof"));
}

// ------------------------------------------------------------ broken invariants

TEST_F(PrMaskSources, MissingMasksOfTheElementAreInternalErrors) {
    PGMIO_PR_BITS& bits = make(k_direct);
    pr_mask().set_eram_mask_buffer(nullptr);
    EXPECT_EQ(internal_error([&] { bits.get_eram_mask_array(); }), "mask != 0");
    pr_mask().set_mask_buffer(nullptr);
    EXPECT_EQ(internal_error([&] { bits.get_change_mask_array(); }), "m_array != NULL");
    pr_mask().set_freeze_high_buffer(nullptr);
    EXPECT_EQ(internal_error([&] { bits.get_freeze_mask_array(); }), "m_freeze_high_bits != NULL");

    SetUp();
    PGMIO_PR_BITS& without = make(k_direct, false);
    EXPECT_EQ(internal_error([&] { without.get_bidir_low_mask_array(); }), "m_element->get_pr_mask() != 0");
    // The direct flow's LUT-RAM mask needs no PR mask.
    EXPECT_EQ(without.get_lutram_mask_array(), PEER::mlab_mask(without));
}

// ------------------------------------------------------------ MLAB RAM freeze mask

// Runs of bits {first, count}.
using RUNS = std::vector<std::pair<uint64_t, uint64_t>>;

std::vector<uint8_t> with_runs(uint64_t bytes, const RUNS& runs) {
    std::vector<uint8_t> out(bytes, 0);
    for (const auto& [first, count] : runs)
        for (uint64_t b = first; b < first + count; ++b) out[b / 8] = static_cast<uint8_t>(out[b / 8] | (1u << (b % 8)));
    return out;
}

// CALDRITH1's MLAB blocks {control bit: first bit, bits}: {3: 1024, 64},
// {5: 2100, 40}, {4100: 5120, 512}. A block is RAM when its control bit is
// 1 in the element's CRAM; the mask is those blocks within the change mask.
TEST_F(PrMaskSources, MlabRamFreezeMaskIsTheChangeMaskOverTheRamBlocks) {
    const RUNS all = {{0, k_generator_bytes * 8}};
    struct CASE {
        const char* name;
        RUNS cram;    // the element's CRAM (control bits)
        RUNS change;  // the change mask
        RUNS freeze;  // the non-M20K freeze mask
        RUNS want;
        std::vector<std::string> lines;
    };
    const std::string outside =
        "E 20355 The MLAB RAM freeze mask of CALDRITH1 marks bits outside the freeze mask of the PR region.";
    const CASE cases[] = {
        {"no control bit set", {}, all, all, {}, {}},
        {"one block", {{3, 1}}, all, all, {{1024, 64}}, {}},
        {"two blocks, the change mask cuts them",
         {{3, 1}, {4100, 1}},
         {{1000, 40}, {5600, 100}},
         all,
         {{1024, 16}, {5600, 32}},
         {}},
        {"a set bit that is no control bit", {{4, 1}, {6, 1}}, all, all, {}, {}},
        {"inside the freeze mask", {{5, 1}}, all, {{2100, 40}}, {{2100, 40}}, {}},
        {"outside the freeze mask", {{5, 1}}, all, {{2100, 39}}, {}, {outside}},
        {"outside the freeze mask but not changed", {{5, 1}}, {{2100, 39}}, {{2100, 39}}, {{2100, 39}}, {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PGMIO_PR_BITS& bits = make(k_generator);
        const std::vector<uint8_t> cram = with_runs(k_generator_bytes, c.cram);
        std::copy(cram.begin(), cram.end(), m_element->get_mutable_bitfield()->get_base_address());
        const std::vector<uint8_t> change = with_runs(k_generator_bytes, c.change);
        const std::vector<uint8_t> freeze = with_runs(k_generator_bytes, c.freeze);
        PEER::set_freeze_inputs(bits, &change, &freeze);
        ctrlbuild_test_reset();
        MSG_RECORDER recorder;
        std::unique_ptr<std::vector<uint8_t>> mask(bits.get_freeze_mlab_ram_mask_array());
        EXPECT_EQ(message_lines(recorder), c.lines);
        if (c.lines.empty()) {
            ASSERT_NE(mask, nullptr);
            EXPECT_EQ(*mask, with_runs(k_generator_bytes, c.want));
        } else {
            EXPECT_EQ(mask, nullptr);
        }
        EXPECT_EQ(ctrlbuild_test_call_log(), std::vector<std::string>{"get_mlab_ram_freeze_mask(caldrith1,6144)"});
        TearDown();
    }
}

TEST_F(PrMaskSources, MlabRamFreezeMaskFromAnImageOrRefused) {
    const RUNS all = {{0, k_generator_bytes * 8}};
    const std::vector<uint8_t> ones = with_runs(k_generator_bytes, all);
    const std::vector<uint8_t> image_mask = with_runs(k_generator_bytes, {{7, 9}});
    struct CASE {
        const char* name;
        const char* type;
        std::vector<uint8_t> change, freeze;
        bool hook;
        std::vector<std::string> lines;
    };
    const CASE cases[] = {
        {"a mask image replaces the whole mask", "freeze_mlab_ram", std::vector<uint8_t>(k_generator_bytes, 0), ones,
         false, {}},
        {"a mask image outside the freeze mask", "freeze_mlab_ram", ones, with_runs(k_generator_bytes, {{7, 8}}), false,
         {"E 20355 The MLAB RAM freeze mask of CALDRITH1 marks bits outside the freeze mask of the PR region."}},
        {"no mask from the control-file builder", "", ones, ones, true,
         {"E 20355 The MLAB RAM freeze mask of CALDRITH1 could not be built."}},
        {"short change mask", "", std::vector<uint8_t>(k_generator_bytes - 1, 0xFF), ones, false,
         {"E 12397 Found mismatched programming data size for input PMSF files"}},
        {"long freeze mask", "", ones, std::vector<uint8_t>(k_generator_bytes + 1, 0xFF), false,
         {"E 12397 Found mismatched programming data size for input PMSF files"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        cfg_test_set_value("pgmio_inject_std_mask_type", c.type);
        cfg_test_set_value("pgmio_inject_std_mask_filename", write_sof("mlab.sof", k_generator, image_mask));
        PGMIO_PR_BITS& bits = make(k_generator);
        PEER::set_freeze_inputs(bits, &c.change, &c.freeze);
        ctrlbuild_test_reset();
        if (c.hook) ctrlbuild_test_fail_call(1);
        MSG_RECORDER recorder;
        std::unique_ptr<std::vector<uint8_t>> mask(bits.get_freeze_mlab_ram_mask_array());
        EXPECT_EQ(message_lines(recorder), c.lines);
        if (c.lines.empty()) {
            ASSERT_NE(mask, nullptr);
            EXPECT_EQ(*mask, image_mask);
        } else {
            EXPECT_EQ(mask, nullptr);
        }
        ctrlbuild_test_reset();
        TearDown();
    }
}

TEST_F(PrMaskSources, MlabRamFreezeMaskIsDumpedAndNeedsItsInputs) {
    cfg_test_set_value("pgmio_dump_std_mask_in_sof", "freeze_mlab_ram");
    PGMIO_PR_BITS& bits = make(k_generator);
    EXPECT_EQ(internal_error([&] { bits.get_freeze_mlab_ram_mask_array(); }), "m_change_mask_array != 0");
    const std::vector<uint8_t> ones(k_generator_bytes, 0xFF);
    PEER::set_freeze_inputs(bits, &ones, nullptr);
    EXPECT_EQ(internal_error([&] { bits.get_freeze_mlab_ram_mask_array(); }), "m_non_m20k_freeze_mask_array != 0");

    std::vector<uint8_t> cram(k_generator_bytes, 0);
    cram[0] = 0x08;  // control bit 3
    std::copy(cram.begin(), cram.end(), m_element->get_mutable_bitfield()->get_base_address());
    PEER::set_freeze_inputs(bits, &ones, &ones);
    test_support::TempDir folder;
    std::unique_ptr<std::vector<uint8_t>> mask;
    {
        CURRENT_FOLDER in(folder.path());
        mask.reset(bits.get_freeze_mlab_ram_mask_array());
    }
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(*mask, with_runs(k_generator_bytes, {{1024, 64}}));
    EXPECT_EQ(read_cram(k_generator, folder.path() / "freeze_mlab_ram.sof"), *mask);
}

}  // namespace

}  // namespace pr_mask_sources_test
