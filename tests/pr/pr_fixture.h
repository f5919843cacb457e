// Test fixture of the partial-reconfiguration tests (tests/pr/): the
// direct-flow PR devices of the shipped database and their frame geometry,
// PMSF files written through the container writer from a readable
// description (image bits, the ten PR masks each absent, CRAM-sized or of
// another size, the PR id, the id list and the ERAM area), SRAM object files
// for mask images, a PMSF loaded into a one-element conversion setup the way
// the PR command flows receive it, the frame and frame bit that carry an
// image bit, found by building frames through the bitstream converter, and
// the run of tools/prcheck.py on a written file.
//
// Header only; every PR test file includes it. The helpers post no message
// of their own: a test asserts what the library posted.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_map_export.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace pr_fixture {

// A settings fixture whose temporary folder is the current folder while a
// test runs: the PR output writes es_enable.rbf and developer dumps there.
class FolderFixture : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        m_old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.path());
    }
    void TearDown() override {
        std::filesystem::current_path(m_old_cwd);
        SettingsFixture::TearDown();
    }

    test_support::TempDir m_dir;

private:
    std::filesystem::path m_old_cwd;
};

// Runs with the current folder changed, and puts it back.
class CURRENT_FOLDER {
public:
    explicit CURRENT_FOLDER(const std::filesystem::path& dir) : m_saved(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~CURRENT_FOLDER() { std::filesystem::current_path(m_saved); }
    CURRENT_FOLDER(const CURRENT_FOLDER&) = delete;
    CURRENT_FOLDER& operator=(const CURRENT_FOLDER&) = delete;

private:
    std::filesystem::path m_saved;
};

// ---------------------------------------------------------------------------
// Devices
// ---------------------------------------------------------------------------

// The direct-flow PR devices, one of each forward word-line family (ORMANDV,
// ORMANDVGZ, WENDRALV, DRAVONV). docs/devicedb.md lists their frames,
// memory locations and redundancy frames.
inline constexpr const char* k_direct_devices[] = {"SYNPRORM", "SYNPRORMGZ", "SYNPRWDV", "SYNPRDRV"};

inline const ZOD_AVOICE* device_named(const std::string& name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(device, nullptr) << name << " is not in the device database";
    return device;
}

// The device's first programming-control record, looked up under its
// control-file name in lower case (as the PR generator looks it up).
inline const PGMIO_PCF_FILE_INFO* first_record(const ZOD_AVOICE* device) {
    std::string name = device->get_pcf();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = device->get_pcf_info()->get_pcf_file_info(name);
    EXPECT_TRUE(records != nullptr && !records->empty()) << device->get_name() << " has no record";
    return records != nullptr && !records->empty() ? records->front() : nullptr;
}

// Frame geometry of a direct-flow device (W = 32): a core frame is 7 lead
// words (the frame word and 6 start pad words), P data words and 2 tail
// words (EDCRC, then the 16 tail bits and 16 bits of padding); a D4
// redundancy frame has 5 lead words and 2P data words.
struct GEOMETRY {
    uint32_t words = 0;       // P, data words of a frame
    uint32_t frame_bits = 0;  // F = 32 P, image bits of a frame
    uint32_t n_frames = 0;    // N
    uint64_t cram_bits = 0;   // F N
    uint64_t cram_bytes = 0;
    uint32_t option_bits = 0;  // option-register bits of the device's images

    static constexpr uint32_t k_lead_words = 7;
    static constexpr uint32_t k_d4_lead_words = 5;
    static constexpr uint32_t k_tail_words = 2;
    uint64_t core_frame_bits() const { return 32ull * (k_lead_words + words + k_tail_words); }
    uint64_t d4_frame_bits() const { return 32ull * (k_d4_lead_words + 2ull * words + k_tail_words); }
    // Byte range of a core frame's data area.
    uint64_t data_begin_byte() const { return 4ull * k_lead_words; }
    uint64_t data_end_byte() const { return 4ull * (k_lead_words + words); }
};

// The CRAM size is the record's bit count (its first data field), which the
// database builder holds equal to F N where the record has frame constants;
// a device without frame constants (a frame-generator device) has only the
// CRAM and option sizes.
inline GEOMETRY geometry_of(const ZOD_AVOICE* device) {
    GEOMETRY g;
    const PGMIO_PCF_FILE_INFO* record = first_record(device);
    if (record == nullptr) return g;
    g.cram_bits = record->get_device_bit_count(true);
    g.cram_bytes = (g.cram_bits + 7) / 8;
    g.option_bits = record->get_n_options_bits();
    if (const PGMIO_F2P_CONSTANTS* c = record->get_f2p_constants()) {
        g.words = c->m_parallel_frame_size;
        g.frame_bits = c->m_frame_bits;
        g.n_frames = c->m_n_frames;
    }
    return g;
}

// The frame numbers of a device's redundancy map (frames that the converter
// turns into D4 frames), in order.
inline std::vector<uint32_t> redundancy_frames(const ZOD_AVOICE* device) {
    std::vector<uint32_t> frames;
    const PGMIO_PCF_FILE_INFO* record = first_record(device);
    const PGMIO_ARM_REDUNDANCY* redundancy = record ? record->get_redundancy_info() : nullptr;
    const PGMIO_D4_CRAM_MAP* map = redundancy ? redundancy->get_cram_addr_map() : nullptr;
    if (map != nullptr)
        for (const auto& entry : *map) frames.push_back(entry.first);
    return frames;
}

// ---------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------

inline void set_bit(std::vector<uint8_t>& bytes, uint64_t bit) {
    bytes.at(bit / 8) = static_cast<uint8_t>(bytes.at(bit / 8) | (1u << (bit % 8)));
}

inline bool test_bit(const uint8_t* bytes, uint64_t bit) { return (bytes[bit / 8] >> (bit % 8)) & 1u; }

// A CRAM-sized byte vector with the given bits set.
inline std::vector<uint8_t> cram_with_bits(const GEOMETRY& g, const std::vector<uint64_t>& bits) {
    std::vector<uint8_t> bytes(g.cram_bytes, 0);
    for (uint64_t b : bits) set_bit(bytes, b);
    return bytes;
}

// A new image of the device holding `cram` (CRAM-sized) and an option
// register of the device's size.
inline std::unique_ptr<PGMIO_BITFIELD> make_image(const GEOMETRY& g, const std::vector<uint8_t>& cram) {
    auto image =
        std::make_unique<PGMIO_BITFIELD>("PR fixture", g.cram_bits, false, 0, false, 0, false, g.option_bits, false);
    std::copy_n(cram.begin(), std::min<uint64_t>(cram.size(), image->get_byte_size()), image->get_base_address());
    return image;
}

// ---------------------------------------------------------------------------
// PMSF files
// ---------------------------------------------------------------------------

// The ten masks of a PMSF, in the order of PGMIO_PR_MASK's fields.
enum class MASK {
    CHANGE,         // m_array, tag 32
    ERAM,           // m_eram_mask_bits, tag 48
    INIT_RAM,       // m_initialized_block_ram_bits, tag 38
    FREEZE,         // m_freeze_high_bits, tag 33
    FREEZE_RAM,     // m_freeze_ram_high_bits, tag 37
    RAM_POWERDOWN,  // m_ram_powerdown_high_bits, tag 34
    LUTRAM,         // m_lutram_high_bits, tag 49
    LUTRAM_PREV,    // m_lutram_prev_high_bits, tag 50
    BIDIR_HIGH,     // m_bidir_high_bits, tag 57
    BIDIR_LOW,      // m_bidir_low_bits, tag 64
};
inline constexpr std::array<MASK, 10> k_masks = {MASK::CHANGE,        MASK::ERAM,   MASK::INIT_RAM,
                                                 MASK::FREEZE,        MASK::FREEZE_RAM,
                                                 MASK::RAM_POWERDOWN, MASK::LUTRAM, MASK::LUTRAM_PREV,
                                                 MASK::BIDIR_HIGH,    MASK::BIDIR_LOW};

inline const char* mask_name(MASK m) {
    switch (m) {
        case MASK::CHANGE: return "CHANGE";
        case MASK::ERAM: return "ERAM";
        case MASK::INIT_RAM: return "INIT_RAM";
        case MASK::FREEZE: return "FREEZE";
        case MASK::FREEZE_RAM: return "FREEZE_RAM";
        case MASK::RAM_POWERDOWN: return "RAM_POWERDOWN";
        case MASK::LUTRAM: return "LUTRAM";
        case MASK::LUTRAM_PREV: return "LUTRAM_PREV";
        case MASK::BIDIR_HIGH: return "BIDIR_HIGH";
        case MASK::BIDIR_LOW: return "BIDIR_LOW";
    }
    return "";
}

// The buffer of one mask in a PR mask (null when absent). The change mask's
// getter requires the mask (an internal error when it is absent).
inline const std::vector<uint8_t>* mask_buffer(const PGMIO_PR_MASK& pr, MASK m) {
    switch (m) {
        case MASK::CHANGE: return pr.get_mask_buffer_ptr();
        case MASK::ERAM: return pr.get_eram_mask_buffer_ptr();
        case MASK::INIT_RAM: return pr.get_initialized_block_ram_ptr();
        case MASK::FREEZE: return pr.has_freeze_high_buffer() ? pr.get_freeze_high_buffer_ptr() : nullptr;
        case MASK::FREEZE_RAM: return pr.get_freeze_ram_high_buffer_ptr();
        case MASK::RAM_POWERDOWN: return pr.get_ram_powerdown_high_buffer_ptr();
        case MASK::LUTRAM: return pr.get_lutram_high_buffer_ptr();
        case MASK::LUTRAM_PREV: return pr.get_lutram_prev_high_buffer_ptr();
        case MASK::BIDIR_HIGH: return pr.get_bidir_high_buffer_ptr();
        case MASK::BIDIR_LOW: return pr.get_bidir_low_buffer_ptr();
    }
    return nullptr;
}

// Hands `buffer` (owned, may be null) to the PR mask's field of `m`.
inline void set_mask_buffer(PGMIO_PR_MASK& pr, MASK m, std::vector<uint8_t>* buffer) {
    switch (m) {
        case MASK::CHANGE: pr.set_mask_buffer(buffer); break;
        case MASK::ERAM: pr.set_eram_mask_buffer(buffer); break;
        case MASK::INIT_RAM: pr.set_initialized_block_ram(buffer); break;
        case MASK::FREEZE: pr.set_freeze_high_buffer(buffer); break;
        case MASK::FREEZE_RAM: pr.set_freeze_ram_high_buffer(buffer); break;
        case MASK::RAM_POWERDOWN: pr.set_ram_powerdown_high_buffer(buffer); break;
        case MASK::LUTRAM: pr.set_lutram_high_buffer(buffer); break;
        case MASK::LUTRAM_PREV: pr.set_lutram_prev_high_buffer(buffer); break;
        case MASK::BIDIR_HIGH: pr.set_bidir_high_buffer(buffer); break;
        case MASK::BIDIR_LOW: pr.set_bidir_low_buffer(buffer); break;
    }
}

// Hands `buffer` (owned, may be null) to the PR mask's field of the mask
// key ("mask", "eram", "freeze", "freeze_ram", "init_ram", "lutram",
// "lutram_prev", "bidir_low", "bidir_high"); another key changes nothing.
inline void set_buffer_of_key(PGMIO_PR_MASK& mask, const std::string& key, std::vector<uint8_t>* buffer) {
    if (key == "mask") mask.set_mask_buffer(buffer);
    if (key == "eram") mask.set_eram_mask_buffer(buffer);
    if (key == "freeze") mask.set_freeze_high_buffer(buffer);
    if (key == "freeze_ram") mask.set_freeze_ram_high_buffer(buffer);
    if (key == "init_ram") mask.set_initialized_block_ram(buffer);
    if (key == "lutram") mask.set_lutram_high_buffer(buffer);
    if (key == "lutram_prev") mask.set_lutram_prev_high_buffer(buffer);
    if (key == "bidir_low") mask.set_bidir_low_buffer(buffer);
    if (key == "bidir_high") mask.set_bidir_high_buffer(buffer);
}

// How large a mask is: absent, of the CRAM's byte count, or 4 bytes fewer or
// more than that.
enum class SIZE { ABSENT, CRAM, SHORT, LONG };

inline uint64_t byte_count(const GEOMETRY& g, SIZE s) {
    switch (s) {
        case SIZE::ABSENT: return 0;
        case SIZE::CRAM: return g.cram_bytes;
        case SIZE::SHORT: return g.cram_bytes - 4;
        case SIZE::LONG: return g.cram_bytes + 4;
    }
    return 0;
}

// One mask: its size and the image bits it marks (bits past a short mask's
// end are dropped).
struct MASK_PLAN {
    SIZE size = SIZE::CRAM;
    std::vector<uint64_t> bits;
};

// A PMSF of a direct-flow device. Masks not named in `masks` are CRAM-sized
// and zero, so the default file is complete and selects nothing.
struct PMSF_PLAN {
    std::string device = "SYNPRORM";
    std::vector<uint64_t> image_bits;  // 1 bits of the CRAM image
    std::map<MASK, MASK_PLAN> masks;
    uint32_t prpof_id = 0;            // PRPOF_ID (51)
    std::vector<uint32_t> id_list;    // PRPOF_ID_LIST (63); empty: none
    std::vector<uint8_t> eram;        // the image's ERAM area (ERAM_DATA, 41, where the kind's list has it)
    std::string region = "pr_region";

    MASK_PLAN mask(MASK m) const {
        const auto it = masks.find(m);
        return it == masks.end() ? MASK_PLAN{} : it->second;
    }
};

inline std::vector<uint8_t>* new_mask_bytes(const GEOMETRY& g, const MASK_PLAN& plan) {
    auto* bytes = new std::vector<uint8_t>(byte_count(g, plan.size), 0);
    for (uint64_t b : plan.bits)
        if (b / 8 < bytes->size()) set_bit(*bytes, b);
    return bytes;
}

// What the container itself can carry of a plan. A PMSF always has a change
// mask, and the reader takes every other mask but the ERAM mask only at the
// change mask's byte count; an id list is read back only in its file form
// (a pair count n, then 2n words).
inline bool file_carries(const PMSF_PLAN& plan, MASK m) {
    const SIZE main = plan.mask(MASK::CHANGE).size;
    const SIZE size = plan.mask(m).size;
    if (m == MASK::CHANGE) return size != SIZE::ABSENT;
    if (size == SIZE::ABSENT || m == MASK::ERAM) return true;
    return main != SIZE::ABSENT && size == main;
}

inline bool file_carries_id_list(const std::vector<uint32_t>& ids) {
    return ids.empty() || (ids.size() % 2 == 1 && (ids.size() - 1) / 2 == ids[0]);
}

// Writes the part of `plan` that a PMSF carries (file_carries) as `file`
// through PGMIO_POFIO's writer of kind "pmsf". An absent change mask is
// written CRAM-sized and zero (load_pmsf removes it again).
inline bool write_pmsf(const PMSF_PLAN& plan, const std::filesystem::path& file) {
    const ZOD_AVOICE* device = device_named(plan.device);
    if (device == nullptr) return false;
    const GEOMETRY g = geometry_of(device);
    std::unique_ptr<PGMIO_BITFIELD> image = make_image(g, cram_with_bits(g, plan.image_bits));
    image->set_prpof_id(plan.prpof_id);
    if (file_carries_id_list(plan.id_list)) image->set_prpof_id_data(plan.id_list);
    if (!plan.eram.empty()) {
        unsigned char* eram = pgmio_bitfield_alloc(plan.eram.size());
        std::copy(plan.eram.begin(), plan.eram.end(), eram);
        image->set_eram_data(static_cast<uint32_t>(8 * plan.eram.size()), eram);
    }
    PGMIO_PR_MASK pr(plan.region);
    for (MASK m : k_masks) {
        if (m == MASK::CHANGE && !file_carries(plan, m)) {
            set_mask_buffer(pr, m, new std::vector<uint8_t>(g.cram_bytes, 0));
            continue;
        }
        const MASK_PLAN mask = plan.mask(m);
        if (mask.size != SIZE::ABSENT && file_carries(plan, m)) set_mask_buffer(pr, m, new_mask_bytes(g, mask));
    }
    PGMIO_POFIO pofio(device, "pmsf");
    return pofio.write_file(FIO_PATH(file.string()), image.get(), device->get_name(), nullptr, &pr, nullptr, nullptr,
                            0, false, false, 0);
}

// Writes an SRAM object file of the device holding `cram` (the mask images
// and base images that settings and options name are such files).
inline bool write_sof(const std::string& device_name, const std::vector<uint8_t>& cram,
                      const std::filesystem::path& file) {
    const ZOD_AVOICE* device = device_named(device_name);
    if (device == nullptr) return false;
    std::unique_ptr<PGMIO_BITFIELD> image = make_image(geometry_of(device), cram);
    PGMIO_POFIO pofio(device, "sof");
    return pofio.write_file(FIO_PATH(file.string()), image.get(), device->get_name(), nullptr, nullptr, nullptr,
                            nullptr, 0, false, false, 0);
}

// What the container reader made of a file (PGMIO_POFIO::read_file of the
// kind): `read` false when it refused the file.
struct READ_BACK {
    bool read = false;
    std::unique_ptr<PGMIO_BITFIELD> image;
    std::unique_ptr<PGMIO_PR_MASK> pr_mask;
    std::unique_ptr<PGMIO_SENSITIVITY_MAP> sensitivity;
    std::unique_ptr<PGMIO_REGION_MASK> region_mask;

    // The image's CRAM bytes.
    std::vector<uint8_t> cram() const {
        if (!image || image->get_base_address() == nullptr) return {};
        return std::vector<uint8_t>(image->get_base_address(), image->get_base_address() + image->get_byte_size());
    }
};

inline READ_BACK read_back(const std::string& device_name, const std::string& kind,
                           const std::filesystem::path& file) {
    READ_BACK back;
    const ZOD_AVOICE* device = device_named(device_name);
    if (device == nullptr) return back;
    PGMIO_BITFIELD* image = nullptr;
    PGMIO_SENSITIVITY_MAP* sensitivity = nullptr;
    PGMIO_PR_MASK* pr = nullptr;
    PGMIO_REGION_MASK* region = nullptr;
    PGMIO_POFIO reader(device, kind);
    back.read = reader.read_file(FIO_PATH(file.string()), &image, &sensitivity, &pr, &region);
    back.image.reset(image);
    back.pr_mask.reset(pr);
    back.sensitivity.reset(sensitivity);
    back.region_mask.reset(region);
    return back;
}

// A PMSF loaded into a conversion setup of one page, as the PR flows get it:
// the element at position 0 of column 0 of page 0, the setup asking for the
// raw binary output at `output`.
struct LOADED {
    std::unique_ptr<PGMIO_FILE_OPTIONS> options;
    std::unique_ptr<PGMIO_CCF> setup;
    PGM_CHAIN_ELEMENT* element = nullptr;  // the setup's (get_device_chain(0, 0)[0])

    PGMIO_PR_MASK* pr_mask() const {
        // The element owns its mask and hands it out read-only; the tests
        // change it in place, as a reader would have made it.
        return element ? const_cast<PGMIO_PR_MASK*>(element->get_pr_mask()) : nullptr;
    }
};

// Writes `plan` as `<folder>/<device>.pmsf`, adds it to a new setup with
// add_sof_file and sets the setup's output file to `output`. What the file
// cannot carry (file_carries) is then put on the element's mask and image:
// an absent change mask, masks of another size than the change mask, an id
// list not in file form. The element is null when the file was refused.
inline LOADED load_pmsf(const PMSF_PLAN& plan, const std::filesystem::path& folder,
                        const std::filesystem::path& output) {
    LOADED loaded;
    const std::filesystem::path file = folder / (plan.device + ".pmsf");
    if (!write_pmsf(plan, file)) {
        ADD_FAILURE() << "the container writer refused the PMSF of " << plan.device;
        return loaded;
    }
    loaded.options = std::make_unique<PGMIO_FILE_OPTIONS>();
    loaded.options->set_create_rbf_file(true);
    loaded.setup = std::make_unique<PGMIO_CCF>(FIO_PATH(output.string()), plan.device, loaded.options.get(), 1, 1,
                                               false, 0.0, 0.0, false, false);
    FIO_PATH path(file.string());
    if (!loaded.setup->add_sof_file(&path, 0, 0, 0)) return loaded;
    FIO_PATH out(output.string());
    loaded.setup->set_output_file(&out);
    const std::vector<PGM_CHAIN_ELEMENT*> chain = loaded.setup->get_device_chain(0, 0);
    if (chain.empty()) return loaded;
    loaded.element = chain[0];
    PGMIO_PR_MASK* pr = loaded.pr_mask();
    if (pr == nullptr) return loaded;
    const GEOMETRY g = geometry_of(loaded.element->get_device());
    for (MASK m : k_masks) {
        if (file_carries(plan, m)) continue;
        const MASK_PLAN mask = plan.mask(m);
        set_mask_buffer(*pr, m, mask.size == SIZE::ABSENT ? nullptr : new_mask_bytes(g, mask));
    }
    if (!file_carries_id_list(plan.id_list)) loaded.element->get_mutable_bitfield()->set_prpof_id_data(plan.id_list);
    return loaded;
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

// The core frames of `cram` on the device, in frame order, as the PR
// conversion builds them: PGMIO_F2P::create_bitstream with redundancy
// frames kept plain, then only the PGMIO_CORE_FRAME vectors. Each frame is
// its bytes.
inline std::vector<std::vector<uint8_t>> core_frames(const ZOD_AVOICE* device, const std::vector<uint8_t>& cram) {
    const GEOMETRY g = geometry_of(device);
    PGM_CHAIN_ELEMENT element(device);
    element.set_bitfield(make_image(g, cram).release());
    element.init_bv_list(0);
    PGMIO_F2P f2p(device, device->get_name());
    f2p.clear_process_redund();
    std::vector<std::vector<uint8_t>> frames;
    if (!f2p.create_bitstream(&element)) return frames;
    for (const PGMIO_BIT_VECTOR* v : *element.get_bv_list(0)) {
        if (v->get_type() != PGMIO_CORE_FRAME) continue;
        const unsigned char* b = v->get_base_address();
        frames.emplace_back(b, b + v->get_bit_size() / 8);
    }
    return frames;
}

// Where an image bit lies in the core frames: the frame number and the bit
// within the frame vector (bit k is bit k mod 8 of byte k / 8).
struct FRAME_BIT {
    uint32_t frame = 0;
    uint64_t bit = 0;
    bool operator==(const FRAME_BIT&) const = default;
};

// Every image bit's place in the frames of one device, found from the
// frames of a few images: an all-ones image shows which data-area bits
// carry an image bit, and image j (j = 0, 1, ...) holding exactly the image
// bits whose number has bit j set spells, at each such data-area bit, the
// number of the image bit it carries. Bits whose frame data would change
// with the rest of the image (EDCRC, lead and tail words) are never
// attributed. Image bits that no frame carries (the EDCRC rows) have none.
class FRAME_MAP {
public:
    explicit FRAME_MAP(const ZOD_AVOICE* device) : m_geometry(geometry_of(device)) {
        const GEOMETRY& g = m_geometry;
        m_place.assign(g.cram_bits, std::nullopt);
        const std::vector<std::vector<uint8_t>> ones = core_frames(device, std::vector<uint8_t>(g.cram_bytes, 0xFF));
        const std::vector<std::vector<uint8_t>> zero = core_frames(device, std::vector<uint8_t>(g.cram_bytes, 0));
        if (ones.size() != g.n_frames || zero.size() != g.n_frames) {
            ADD_FAILURE() << device->get_name() << ": " << ones.size() << " core frames, not " << g.n_frames;
            return;
        }
        unsigned planes = 0;
        while ((uint64_t{1} << planes) < g.cram_bits) ++planes;
        std::vector<std::vector<std::vector<uint8_t>>> plane_frames;
        for (unsigned j = 0; j < planes; ++j) {
            std::vector<uint8_t> cram(g.cram_bytes, 0);
            for (uint64_t k = 0; k < g.cram_bits; ++k)
                if ((k >> j) & 1u) set_bit(cram, k);
            plane_frames.push_back(core_frames(device, cram));
        }
        for (uint32_t f = 0; f < g.n_frames; ++f) {
            for (uint64_t byte = g.data_begin_byte(); byte < g.data_end_byte(); ++byte) {
                for (unsigned b = 0; b < 8; ++b) {
                    const uint64_t at = 8 * byte + b;
                    if (!test_bit(ones[f].data(), at) || test_bit(zero[f].data(), at)) continue;
                    uint64_t k = 0;
                    for (unsigned j = 0; j < planes; ++j)
                        if (test_bit(plane_frames[j][f].data(), at)) k |= uint64_t{1} << j;
                    if (k < g.cram_bits && !m_place[k]) m_place[k] = FRAME_BIT{f, at};
                }
            }
        }
    }

    const GEOMETRY& geometry() const { return m_geometry; }
    std::optional<FRAME_BIT> place_of(uint64_t image_bit) const {
        return image_bit < m_place.size() ? m_place[image_bit] : std::nullopt;
    }
    // The image bits that frame `frame` carries, in image-bit order.
    std::vector<uint64_t> bits_in_frame(uint32_t frame) const {
        std::vector<uint64_t> bits;
        for (uint64_t k = 0; k < m_place.size(); ++k)
            if (m_place[k] && m_place[k]->frame == frame) bits.push_back(k);
        return bits;
    }

private:
    GEOMETRY m_geometry;
    std::vector<std::optional<FRAME_BIT>> m_place;
};

// The frame map of a device, built once per process.
inline const FRAME_MAP& frame_map(const std::string& device) {
    static std::map<std::string, std::unique_ptr<FRAME_MAP>> maps;
    std::unique_ptr<FRAME_MAP>& map = maps[device];
    if (!map) map = std::make_unique<FRAME_MAP>(device_named(device));
    return *map;
}

// Where image bit `image_bit` of the device lies in its core frames; none
// for a bit that no frame carries.
inline std::optional<FRAME_BIT> frame_of_bit(const std::string& device, uint64_t image_bit) {
    return frame_map(device).place_of(image_bit);
}

// Image bits carried by frame `frame`, for a test that marks bits inside
// chosen frames.
inline std::vector<uint64_t> bits_in_frame(const std::string& device, uint32_t frame) {
    return frame_map(device).bits_in_frame(frame);
}

// The checker `script` (tools/prcheck.py of the source tree) with `options`
// (each followed by a space) on `file`: its exit status (-1 when it did not
// exit); `lines` receives what it printed, standard error last.
inline int prcheck(const std::string& script, const std::filesystem::path& file, const std::string& options,
                   std::vector<std::string>& lines) {
    int status = -1;
    const std::string out = test_support::command_output(
        "/usr/bin/python3 '" + script + "' " + options + "'" + file.string() + "' 2>&1", status);
    std::istringstream in(out);
    lines.clear();
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace pr_fixture
