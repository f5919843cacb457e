// bitgen: the frame generator that builds the configuration bitstreams of
// the frame-generator families (stand-in).
//
// A generator is made by the process's factory (fbgen_get_factory()->create),
// told its family and device control-file names, and initialised: it then
// holds the blocks of the family's generator description (the family control
// file of data/devicedb/npcf/<family>.json and its "bitgen" section,
// docs/bitgen.md). The caller loads the configuration image into the blocks
// (option register, CFF/MCU/CRAM/ERAM areas), sets named fields, runs
// `generate`, and collects the frames block by block.
//
// A family description may list per-device entries ("devices", chosen by the
// name given to set_device_name): an entry replaces the family's blocks for
// that device, and an entry with a frame-header section lays its CRAM and
// ERAM frames out as the partial-reconfiguration code reads them (lead
// words, frame header word, permuted data, D4 segments, EDCRC words, tail;
// docs/bitgen.md, "Frame-header devices").
//
// The stand-in is deterministic, so every frame can be derived by hand
// (docs/bitgen.md):
//  - a block of kind 5 (CRAM) or 8 (ERAM) cuts its loaded area into frames of
//    the described size, the last one padded with zero bytes;
//  - a block of kind 4 (IOCSR) gives the CFF area's frames, then the MCU
//    area's;
//  - the option-bit block (block type 33) gives one frame: the option register
//    placed as the family's option-bit layout places it, committed fields
//    written at their layout positions, and the option-bit CRC-16 behind it;
//  - a block without frames hands its bytes (fixed size, data areas written
//    by write_data) through copy_data.
// `generate()` fails when CRAM was not loaded or a test hook says so;
// `generate(name)` builds one block and fails when that block is missing or,
// cut into frames, was not loaded.
//
// Every call of the generators and blocks is recorded, and a hook makes the
// n-th call of a chosen operation fail (null, false or a non-zero code).
//
// Callers: the frame-generator bridge (PGMIO_FBGEN_PROXY), the
// partial-reconfiguration generator's frame-generator flow and tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Number of generator block kinds (the block-name table's length).
inline constexpr uint32_t FBGEN_BLOCK_KIND_COUNT = 107;

// The generator's settings record: every setting the bridge's overrides step
// hands over before `initialize`. The defaults are the generator's own.
struct FBGEN_SETTINGS {
    bool cram_to_zero = false;
    bool clear_addr_reg = false;
    // Indexed by block kind (the block-name table's index).
    std::array<bool, FBGEN_BLOCK_KIND_COUNT> skip_block{};
    std::array<int32_t, FBGEN_BLOCK_KIND_COUNT> start_frame_index = filled(-1);
    std::array<int32_t, FBGEN_BLOCK_KIND_COUNT> end_frame_index = filled(-1);
    bool eram_frame_skipping = false;
    bool skip_phantombit_check = false;
    uint8_t error_injection_location_format = 0;
    uint32_t random_filler = 0;
    uint32_t enforce_d4_segments = 0;
    // CRAM bit positions at which `generate` reports an injected fault.
    std::vector<uint32_t> fault_injection_locations;
    bool calculate_column_edcrc = false;
    uint8_t error_correction_pattern = 0;
    // Frame-header devices (docs/bitgen.md): D4 frames with their doubled
    // segments, at least `min_d4_segments` of them when
    // `enforce_d4_segments` is not 0 (its low four bits name the segments
    // that may be added); EDCRC words computed or left 0; `and_mode` is only
    // recorded. `initialize` sets d4_mode, calculate_edcrc and
    // min_d4_segments to the device's frame-header section.
    bool d4_mode = false;
    bool calculate_edcrc = false;
    bool and_mode = false;
    uint32_t min_d4_segments = 0;

private:
    static constexpr std::array<int32_t, FBGEN_BLOCK_KIND_COUNT> filled(int32_t v) {
        std::array<int32_t, FBGEN_BLOCK_KIND_COUNT> a{};
        for (auto& x : a) x = v;
        return a;
    }
};

// One option-bit update the generator asks for after a run.
struct FBGEN_OB_UPDATE {
    int32_t ob_index = 0;  // NPCF_OB_DATA_TYPE
    uint32_t value = 0;
    bool quiet = false;  // write without reporting it
};

// The generator's feedback record (get_mgr_murmel), filled by `generate`.
struct FBGEN_MGR_MURMEL {
    uint32_t pr_write_count = 0;
    uint32_t pr_read_count = 0;
    uint32_t cram_non_d4_frame_size = 0;  // bytes of one CRAM frame
    uint32_t crc = 0;                     // CRC-32 of the generated frames
    bool cram_pr_fail_to_write_last_frame = false;
    std::vector<FBGEN_OB_UPDATE> ob_updates;
    // Parallel lists, one entry per injected fault: {frame, bit, ...}.
    std::vector<std::vector<uint32_t>> cram_injected_faults;
    std::vector<std::vector<uint32_t>> cram_injected_bs_faults;
    std::vector<std::vector<uint32_t>> cram_injected_edcrc_faults;
};

// Generator kinds of blocks (get_kind) that the bridge tells apart.
enum FBGEN_BLOCK_KIND : uint32_t {
    FBGEN_KIND_IOCSR = 4,
    FBGEN_KIND_CRAM = 5,
    FBGEN_KIND_ERAM = 8,
};

// load_image_data selectors.
enum FBGEN_IMAGE_AREA : uint32_t {
    FBGEN_AREA_CRAM = 0,
    FBGEN_AREA_ERAM = 1,
    FBGEN_AREA_MCU = 2,
    FBGEN_AREA_CFF = 3,
};

// One generator block: a named region of the generated bitstream. Blocks
// belong to their generator.
class FBGEN_IBLOCK {
public:
    virtual ~FBGEN_IBLOCK() = default;

    virtual const std::string& get_name() const = 0;

    // Writes `n_bits` bits of `bytes` into the data area `name` from bit
    // `first_bit`; 0 on success, non-zero for an unknown area or bits beyond
    // it. `flags` must be 0.
    virtual int write_data(const std::string& name, const unsigned char* bytes, uint32_t first_bit,
                           uint32_t n_bits, int flags) = 0;
    // The shadow copy of data area `name` (kept, not part of any frame).
    virtual int write_shadow(const std::string& name, const unsigned char* bytes, uint32_t n_bits) = 0;
    // Loads an image area (FBGEN_IMAGE_AREA) of `n_bits` bits; 0 on success,
    // non-zero for a selector the block does not take.
    virtual int load_image_data(uint32_t selector, const unsigned char* bytes, uint32_t n_bits, int flags) = 0;
    // Sets field `data_name` of data area `block_name` to the low `n_bits`
    // bits of `bytes` (pending until `commit`); non-zero for an unknown field
    // or a width other than the field's.
    virtual int set_field(const std::string& data_name, const std::string& block_name, const unsigned char* bytes,
                          uint32_t n_bits, int flags) = 0;
    // Width of a field; 0 when the area has no such field.
    virtual uint32_t get_field_bits(const std::string& data_name, const std::string& block_name) const = 0;
    // Width of a data area; 0 when absent.
    virtual uint32_t get_data_bits(const std::string& name) const = 0;
    // Makes the pending fields part of the block.
    virtual int commit() = 0;

    // Collection, after `generate`.
    virtual uint64_t get_byte_size() const = 0;  // frameless blocks: bytes of copy_data
    virtual uint32_t get_kind() const = 0;
    virtual uint32_t get_block_type() const = 0;  // index into the block-name table
    virtual uint32_t get_frame_count() const = 0;
    virtual uint32_t get_frame_bytes(uint32_t i) const = 0;
    virtual void copy_frame(uint32_t i, unsigned char* buffer) const = 0;
    virtual void copy_data(unsigned char* buffer) const = 0;
};

// One frame generator; destroyed through its virtual destructor.
class FBGEN_IGEN {
public:
    virtual ~FBGEN_IGEN() = default;

    virtual void set_family_name(const std::string& name) = 0;
    virtual void set_device_name(const std::string& name) = 0;
    // Loads the family's generator description; 0 on success, non-zero
    // without one (or by hook). The flags and `version` (78) are recorded.
    virtual int initialize(bool flag1, bool flag2, bool flag3, void* reserved, int version) = 0;
    // The block of that name (`index` 0), or null.
    virtual FBGEN_IBLOCK* get_block(const std::string& name, int index) = 0;
    virtual FBGEN_IBLOCK* get_block_at(uint32_t index) = 0;
    virtual uint32_t get_block_count() const = 0;
    // Adds the described block of that name when the generator lacks it;
    // 0 on success, non-zero for a name the description does not know.
    virtual int register_block(const std::string& name) = 0;
    // Builds every block; false without a CRAM load (or by hook).
    virtual bool generate() = 0;
    // Builds the block of that name ("CRAM", "ERAM", ...) from what was
    // loaded into it; the feedback record is left as it is. False for a
    // name the generator lacks, a block cut into frames that has no load, or
    // by hook (op "generate").
    virtual bool generate(const std::string& block_name) = 0;
    virtual FBGEN_SETTINGS* get_settings() = 0;
    virtual FBGEN_MGR_MURMEL* get_mgr_murmel() = 0;
};

class FBGEN_IGEN_FACTORY {
public:
    virtual ~FBGEN_IGEN_FACTORY() = default;
    // A new generator (the caller deletes it), or null by hook.
    virtual FBGEN_IGEN* create() = 0;
};

// The process's factory (null by hook).
FBGEN_IGEN_FACTORY* fbgen_get_factory();

// ---- Test API ---------------------------------------------------------------

// One recorded call. `generator` numbers the generators in creation order
// from 1 (0 for the factory calls); `block` is the block's name for block
// calls; `text` is the call as "op(arg,...)", names unquoted, booleans as
// true/false, pointers as null or data.
struct FBGEN_TEST_CALL {
    std::string op;
    unsigned generator = 0;
    std::string block;
    std::string text;
};

// Empties the call log, the hooks, the preloaded feedback and the generator
// numbering.
void fbgen_test_reset();
// Every call since the last reset, in order.
std::vector<FBGEN_TEST_CALL> fbgen_test_call_log();
// The n-th call (1 = the next one) of `op` (for example "create",
// "fbgen_get_factory", "initialize", "generate", "set_field", "get_block")
// from now on fails: null, false or error code 1.
void fbgen_test_fail_call(const std::string& op, unsigned nth);
// Appended to the feedback record by the next successful `generate` (counts
// and flags replace, lists append).
void fbgen_test_preload_feedback(const FBGEN_MGR_MURMEL& feedback);
// Generators alive (created and not yet destroyed).
size_t fbgen_test_live_generators();
// The settings record of generator n (creation order from 1) as it was at
// its last `initialize` or `generate`, kept after the generator is gone; the
// defaults for an unknown n.
FBGEN_SETTINGS fbgen_test_settings(unsigned generator);
// One successful generation of one block (`generate(name)`): the
// generator's number, the block's name and the settings record it ran with.
struct FBGEN_TEST_GENERATION {
    unsigned generator = 0;
    std::string block;
    FBGEN_SETTINGS settings;
};
// Every such generation since the last reset, in order.
std::vector<FBGEN_TEST_GENERATION> fbgen_test_generations();
