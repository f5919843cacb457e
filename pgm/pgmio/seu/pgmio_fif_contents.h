// The fault-injection contents `PGMIO_FIF_CONTENTS`: the in-memory model of
// one ".fif" file for the single device of a conversion setup (section list,
// PR instruction records and the bitstreams of the fixed ones, one record
// per EDCRC frame, the frame masks stored once each, frame templates, the
// EDCRC-to-bitstream and EDCRC-to-image bit maps, and the three sector-based
// maps), with its three generation builders and the file writer
// `PGMIO_FIF_BITS`.
//
// Sources (pgm/pgmio/seu/):
//   pgmio_fif_contents.cpp          construction, mask store, dump, writing
//   pgmio_fif_contents_for_28nm.cpp frame based, direct-flow PR instructions
//   pgmio_fif_contents_for_20nm.cpp frame based with segment header words,
//                                   generator-flow PR instructions
//   pgmio_fif_contents_for_14nm.cpp sector based
//   pgmio_fif_bits.cpp              the byte layout, the file, the listing
//   pgmio_fif_interface.cpp         the entry point, routing by family
//
// Broken invariants are internal errors of module "PGMIO" naming the
// source's own name (pgm/pgmio/pgmio_fif_contents, ...). Values of the
// design that do not fit a field of the file are posted (20398) once by the
// function that knows the file name, and the writing stops with false.
//
// Room-private (seu). Callers: PGMIO_FIF_INTERFACE::pgmio_fif_write and the
// tests of tests/seu.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pathkit/pathkit.h"
#include "pgmio_fif_format.h"
#include "pgmio_name_tables.h"

class PGMIO_BIT_VECTOR;
class PGMIO_BITFIELD;
class PGMIO_CCF;
class PGMIO_PR_BITS;
class ZOD_AVOICE;
class FIDQ_ASSISTANT;
class FBGEN_IBLOCK;
struct NPCF_FID;
struct NPCF_FID_TYPE2_DATA;

// One frame type.
struct PGMIO_FIF_FRAME_TEMPLATE {
    uint32_t type = 0;
    uint32_t size = 0;  // bytes
    uint32_t segment = 1;
    uint32_t first_segment_size = 0;    // bytes
    uint32_t regular_segment_size = 0;  // bytes
};

// One field of a described instruction. The size is a bit count, or one of
// the markers FIF_COMPONENT_SIZE_DATA / FIF_COMPONENT_SIZE_SKIP_FILLER.
struct PGMIO_FIF_PR_INST_COMPONENT {
    int32_t kind = FIF_PR_INST_COMPONENT_END;
    uint16_t size = 0;
};

// One PR instruction: a fixed one (trait 1) carried as a bitstream, or one
// described by its components (trait 0).
struct PGMIO_FIF_PR_INST {
    int32_t type = FIF_PR_INST_END;
    uint8_t trait = 0;
    uint32_t opcode = 0;
    int32_t bitstream_id = 0;  // index of its bitstream, -1 for none
    std::vector<PGMIO_FIF_PR_INST_COMPONENT> components;
};

// The internal-error hook of the fault-injection sources: `source` is one of
// the names below.
[[noreturn]] void pgmio_fif_internal_error(const std::string& text, const char* source, int line);
inline constexpr const char PGMIO_FIF_SOURCE_CONTENTS[] = "pgm/pgmio/pgmio_fif_contents";
inline constexpr const char PGMIO_FIF_SOURCE_28NM[] = "pgm/pgmio/pgmio_fif_contents_for_28nm";
inline constexpr const char PGMIO_FIF_SOURCE_20NM[] = "pgm/pgmio/pgmio_fif_contents_for_20nm";
inline constexpr const char PGMIO_FIF_SOURCE_14NM[] = "pgm/pgmio/pgmio_fif_contents_for_14nm";
inline constexpr const char PGMIO_FIF_SOURCE_BITS[] = "pgm/pgmio/pgmio_fif_bits";
inline constexpr const char PGMIO_FIF_SOURCE_INTERFACE[] = "pgm/pgmio/pgmio_fif_interface";

#define PGMIO_FIF_REQUIRE(condition, text, source)                                \
    do {                                                                         \
        if (!(condition)) pgmio_fif_internal_error((text), (source), __LINE__); \
    } while (0)

// The .fif name of an output path: its extension becomes "fif" unless it
// already contains "fif" ("d/x.rbf" and "d/x" give "d/x.fif").
FIO_PATH pgmio_fif_file_path(const FIO_PATH& output);

class PGMIO_FIF_CONTENTS {
public:
    using BV_LIST = std::deque<PGMIO_BIT_VECTOR*>;

    // One EDCRC frame. Every field 0 until a builder fills it. Declared in
    // the class: the bit-vector kind table has an enumerator of this name.
    struct PGMIO_FIF_FRAME_BODY {
        uint32_t index = 0;    // EDCRC frame number
        uint32_t address = 0;  // byte offset of the frame's data in the bitstream
        uint32_t bs_id = 0;    // bitstream frame number
        int32_t mask_id = 0;   // id in the mask store, FIF_NO_MASK without design bits
        uint8_t trait = 0;     // generation-specific flags
        int32_t type = 0;      // FIF_FRAME_TYPE
    };

    // Contents for the setup's single chain element (see the .cpp for the
    // order of the checks). The frames stay the caller's.
    PGMIO_FIF_CONTENTS(const FIO_PATH& path, BV_LIST bv_list, PGMIO_CCF* ccf_options, uint32_t bitstream_crc,
                       int32_t fid_type);
    // Contents without a setup, an assistant or a PR generator: `device` may
    // be null (the DEVICE section then reads "TEST"); `total_frame_count`
    // zeroed frame records. For the writer's own checks and test contents.
    PGMIO_FIF_CONTENTS(const FIO_PATH& path, BV_LIST bv_list, const ZOD_AVOICE* device, uint32_t bitstream_crc,
                       int32_t fid_type, uint32_t total_frame_count);
    virtual ~PGMIO_FIF_CONTENTS();
    PGMIO_FIF_CONTENTS(const PGMIO_FIF_CONTENTS&) = delete;
    PGMIO_FIF_CONTENTS& operator=(const PGMIO_FIF_CONTENTS&) = delete;

    // Fills every section's data; false when a value of the design does not
    // fit the file (posted).
    virtual bool build_contents() { return false; }
    // Fixed test data (frame-based classes).
    virtual bool build_test_contents() { return false; }

    // ---- frame masks: each distinct mask stored once, ids in order of
    // first appearance.
    // The id of a stored mask equal to bv (bit count and bytes), or -1.
    int32_t find_mask(const PGMIO_BIT_VECTOR* bv) const;
    // Stores bv (owned from now on) under the next id and returns it.
    int32_t add_frame_mask(PGMIO_BIT_VECTOR* bv);
    // find_mask, then add_frame_mask for a new mask (the duplicate is
    // deleted); an all-zero mask is deleted and gives FIF_NO_MASK.
    int32_t store_frame_mask(std::unique_ptr<PGMIO_BIT_VECTOR> bv);

    // Writes the file through PGMIO_FIF_BITS, then the debug dump. True
    // when the file was written whole.
    bool write_fif_and_dump();
    // The debug dump (setting pgmio_fif_dump); an unopenable file is traced.
    void pgmio_fif_dump_contents() const;

    // The device has the fault-injection flag, a programming-control name
    // and a fault-injection database.
    static bool is_device_support_fid_ddb(const ZOD_AVOICE* device);
    // The POF id the assistant is given for the device; false for a family
    // without fault-injection contents.
    static bool pof_id_for(const ZOD_AVOICE* device, uint16_t& pof_id);

    // Posts 20398 for the .fif with `detail` (a limit of the format the
    // design exceeds) and returns false.
    bool post_limit(const std::string& detail) const;
    // Why the constructor found the database unusable for a file (a limit
    // of the format it exceeds); empty when it is usable. The builders post
    // it (post_limit) before any work.
    const std::string& get_refusal() const { return m_refusal; }

    // ---- accessors
    const FIO_PATH& get_file_path() const { return m_file_path; }
    const PGMIO_BITFIELD* get_bitfield() const { return m_bitfield; }
    const BV_LIST& get_bv_list() const { return m_bv_list; }
    const ZOD_AVOICE* get_device() const { return m_device; }
    FIDQ_ASSISTANT* get_fidq_assistant() const { return m_fidq_assistant.get(); }
    PGMIO_PR_BITS* get_pr_generator() const { return m_pr_generator.get(); }
    int32_t get_fid_type() const { return m_fid_type; }
    uint32_t get_bitstream_crc() const { return m_bitstream_crc; }
    int32_t get_variant() const { return m_variant; }
    uint32_t get_total_frame_count() const { return m_total_frame_count; }
    const std::vector<int32_t>& get_sections() const { return m_sections; }
    const std::vector<PGMIO_FIF_PR_INST>& get_pr_insts() const { return m_pr_insts; }
    // The frame records: the first get_cram_frame_body_count() of the
    // get_total_frame_count() EDCRC frames; the records after them are
    // zeroed (no image frame reaches those frames).
    PGMIO_FIF_FRAME_BODY* get_cram_frame_body() { return m_frame_bodies.empty() ? nullptr : m_frame_bodies.data(); }
    const PGMIO_FIF_FRAME_BODY* get_cram_frame_body() const {
        return m_frame_bodies.empty() ? nullptr : m_frame_bodies.data();
    }
    uint32_t get_cram_frame_body_count() const { return static_cast<uint32_t>(m_frame_bodies.size()); }
    // The record of an EDCRC frame, a zeroed one past the records kept.
    const PGMIO_FIF_FRAME_BODY& frame_body_or_zero(uint32_t edcrc_frame) const;
    const std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>>& get_frame_masks() const { return m_frame_masks; }
    const std::vector<int32_t>& get_general_info_types() const { return m_general_info_types; }
    std::map<uint32_t, PGMIO_FIF_FRAME_TEMPLATE>* get_cram_frame_general_info() { return &m_frame_templates; }
    const std::map<uint32_t, PGMIO_FIF_FRAME_TEMPLATE>& get_frame_templates() const { return m_frame_templates; }
    const std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>>& get_pr_inst_bitstreams() const {
        return m_pr_inst_bitstreams;
    }
    const std::vector<uint32_t>& get_edcrc_to_bs_bit() const { return m_edcrc_to_bs_bit; }
    const std::vector<uint32_t>& get_edcrc_to_img_bit() const { return m_edcrc_to_img_bit; }
    using BV_MAP = std::map<int32_t, std::unique_ptr<PGMIO_BIT_VECTOR>>;
    const BV_MAP& get_sector_mask_map() const { return m_sector_mask_map; }
    const BV_MAP& get_frame_mask_map() const { return m_frame_mask_map; }
    const BV_MAP& get_bit_mask_map() const { return m_bit_mask_map; }

    // ---- filling (builders and tests)
    void set_variant(int32_t variant) { m_variant = variant; }
    std::vector<int32_t>& sections() { return m_sections; }
    std::vector<PGMIO_FIF_PR_INST>& pr_insts() { return m_pr_insts; }
    std::vector<int32_t>& general_info_types() { return m_general_info_types; }
    std::map<uint32_t, PGMIO_FIF_FRAME_TEMPLATE>& frame_templates() { return m_frame_templates; }
    std::vector<uint32_t>& edcrc_to_bs_bit() { return m_edcrc_to_bs_bit; }
    std::vector<uint32_t>& edcrc_to_img_bit() { return m_edcrc_to_img_bit; }
    BV_MAP& sector_mask_map() { return m_sector_mask_map; }
    BV_MAP& frame_mask_map() { return m_frame_mask_map; }
    BV_MAP& bit_mask_map() { return m_bit_mask_map; }
    // Stores a fixed instruction's bitstream (owned) and returns its id.
    int32_t add_pr_inst_bitstream(std::unique_ptr<PGMIO_BIT_VECTOR> bv);

protected:
    // The FID record of the assistant, checked for a frame-based
    // (`sector_based` false) or sector-based database; `source` names the
    // caller's source in the internal errors.
    const NPCF_FID* checked_fid(bool sector_based, const char* source) const;

    FIO_PATH m_file_path;
    const PGMIO_BITFIELD* m_bitfield = nullptr;
    BV_LIST m_bv_list;
    const ZOD_AVOICE* m_device = nullptr;
    std::unique_ptr<FIDQ_ASSISTANT> m_fidq_assistant;
    std::unique_ptr<PGMIO_PR_BITS> m_pr_generator;
    int32_t m_fid_type = 0;
    uint32_t m_bitstream_crc = 0;
    int32_t m_variant = 0;
    uint32_t m_total_frame_count = 0;
    std::vector<int32_t> m_sections;
    std::vector<PGMIO_FIF_PR_INST> m_pr_insts;
    std::vector<PGMIO_FIF_FRAME_BODY> m_frame_bodies;
    // Index = mask id.
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> m_frame_masks;
    std::vector<int32_t> m_general_info_types;
    std::map<uint32_t, PGMIO_FIF_FRAME_TEMPLATE> m_frame_templates;
    // Index = bitstream id.
    std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> m_pr_inst_bitstreams;
    std::vector<uint32_t> m_edcrc_to_bs_bit;
    std::vector<uint32_t> m_edcrc_to_img_bit;
    BV_MAP m_sector_mask_map;
    BV_MAP m_frame_mask_map;
    BV_MAP m_bit_mask_map;
    std::string m_refusal;

private:
    // Content hash of a mask (bit count and bytes) -> ids with that hash.
    std::unordered_multimap<uint64_t, int32_t> m_mask_index;
};

// ---- frame based, 28nm families (ORMANDV, ORMANDVGZ, WENDRALV, DRAVONV)
class PGMIO_FIF_CONTENTS_28NM : public PGMIO_FIF_CONTENTS {
public:
    using PGMIO_FIF_CONTENTS::PGMIO_FIF_CONTENTS;
    bool build_contents() override;
    bool build_test_contents() override;

    // Appends one instruction record; a fixed one gets its bitstream.
    bool add_pr_inst(int32_t type, bool is_static, uint32_t opcode);
    virtual std::unique_ptr<PGMIO_BIT_VECTOR> create_static_pr_inst_bitstream(int32_t type, uint32_t opcode);
    virtual std::vector<PGMIO_FIF_PR_INST_COMPONENT> create_pr_inst_components(int32_t type) const;
    // Walks the frame list back to front; false when an address exceeds the
    // format (posted).
    bool build_frame_bodies();
    // The mask of EDCRC frame e: its id, or FIF_NO_MASK. The first call
    // fills both bit maps.
    int32_t build_frame_mask(uint32_t edcrc_frame);
    void add_frame_template(const PGMIO_FIF_FRAME_BODY* frame_body, uint32_t size);

    // The section list of the frame-based generations; the test contents'
    // opens without RELEASE.
    static std::vector<int32_t> frame_based_sections(bool with_release);

protected:
    // One instruction record of a generation's list.
    struct PR_INST_ROW {
        int32_t type;
        bool is_static;
        uint32_t opcode;
    };
    // What a frame-based file opens with: its variant, its sections, the
    // instruction records in order and the general-information fields.
    void set_frame_based_layout(int32_t variant, bool with_release, std::initializer_list<PR_INST_ROW> insts,
                                std::vector<int32_t> general_info_types);
    // The PR generator's construction status: false (its message posted)
    // when the setup cannot give PR instructions.
    bool generator_ready();
    // Bitstream frame -> EDCRC frame through the assistant (image frame in
    // between); false where either step has none.
    bool edcrc_frame_of(uint32_t bs_frame, uint32_t& edcrc_frame, const char* source) const;
    // The counters traced after the frame walk.
    struct FRAME_COUNTS {
        uint32_t bs_frames = 0, edcrc_frames = 0, sensitive = 0, d4 = 0, non_d4 = 0;
        void count(const PGMIO_FIF_FRAME_BODY& body, bool is_d4);
        void trace(const PGMIO_FIF_CONTENTS& contents) const;
    };
    // The mask of EDCRC frame e from the assistant's design bits.
    int32_t make_frame_mask(uint32_t edcrc_frame, const char* source);
    // TEST instruction bitstream: opcode bits 8-15 bytes of bits 0-7.
    static std::unique_ptr<PGMIO_BIT_VECTOR> test_bitstream(uint32_t opcode, const char* source);
    static std::vector<PGMIO_FIF_PR_INST_COMPONENT> skip_right_components();
};

// ---- frame based, 20nm families (CALDRITH, WENDRAL10GX)
class PGMIO_FIF_CONTENTS_20NM : public PGMIO_FIF_CONTENTS_28NM {
public:
    using PGMIO_FIF_CONTENTS_28NM::PGMIO_FIF_CONTENTS_28NM;
    bool build_contents() override;
    bool build_test_contents() override;

    std::unique_ptr<PGMIO_BIT_VECTOR> create_static_pr_inst_bitstream(int32_t type, uint32_t opcode) override;
    std::vector<PGMIO_FIF_PR_INST_COMPONENT> create_pr_inst_components(int32_t type) const override;
    static std::vector<PGMIO_FIF_PR_INST_COMPONENT> create_segmented_data_components();
    bool build_frame_bodies();
    int32_t build_frame_mask(uint32_t edcrc_frame);
    void add_frame_template(const PGMIO_FIF_FRAME_BODY* frame_body, uint32_t size, uint32_t first_words,
                            uint32_t regular_words);
    void build_bit_maps();
    static uint32_t translate_d4_bit(uint32_t mask, uint32_t first_words, uint32_t regular_words,
                                     uint32_t frame_size, uint32_t bit);

    // The frame header word's fields and the frame's data size in bytes.
    struct HEADER_WORD {
        uint32_t d = 0;  // segment flags
        uint32_t f = 0;  // regular segment words
        uint32_t e = 0;  // first segment words
        uint64_t data_bytes() const;
    };
    static HEADER_WORD decode_header_word(uint32_t word);
};

// ---- sector based, 14nm family (TESKAR)
class PGMIO_FIF_CONTENTS_14NM : public PGMIO_FIF_CONTENTS {
public:
    using PGMIO_FIF_CONTENTS::PGMIO_FIF_CONTENTS;
    ~PGMIO_FIF_CONTENTS_14NM() override;
    bool build_contents() override;

    bool build_frame_mask_map();
    bool build_bit_mask_map();
    bool build_sector_mask_map();
    uint32_t count_frames_by_grid();
    uint32_t count_frames_by_type();
    uint32_t count_unique_frames(uint32_t key);
    bool is_design_bit(uint32_t sector_index, uint32_t frame, uint32_t bit) const;

    // One sector as the builders walk it: its key (sector index with valid
    // sensitivity data, type otherwise), its record, its frames' distinct
    // numbering and its distinct masks, computed once.
    struct SECTOR {
        uint32_t key = 0;
        uint32_t sector_index = 0;
        const NPCF_FID_TYPE2_DATA* record = nullptr;
        std::vector<uint16_t> frame_numbers;  // per frame, its distinct mask number
        std::vector<uint8_t> masks;           // the distinct masks, bit_size_in_byte each
        uint32_t unique_count() const;
    };

private:
    // The walk of the sectors (grid positions with valid sensitivity data,
    // the type list otherwise), built once per file.
    const std::vector<SECTOR>& sectors();
    void number_frames(SECTOR& sector, const uint8_t* frame_data) const;

    std::unique_ptr<std::vector<SECTOR>> m_sectors;
    bool m_valid = false;
    std::map<uint32_t, uint32_t> m_frame_offsets;
    std::map<uint32_t, uint32_t> m_bit_offsets;
};

// ---- the file writer
class PGMIO_FIF_BITS {
public:
    explicit PGMIO_FIF_BITS(const PGMIO_FIF_CONTENTS* contents);
    PGMIO_FIF_BITS(const PGMIO_FIF_BITS&) = delete;
    PGMIO_FIF_BITS& operator=(const PGMIO_FIF_BITS&) = delete;

    // Lays the sections out; false when the design exceeds a field of the
    // format (posted).
    bool run();
    // Writes the laid-out bytes (finished or nothing), then the vector
    // listing; false when the file could not be written (posted).
    bool write_file();
    // The path written: the contents' path with the .fif name rule.
    FIO_PATH get_file_path() const;

    // One laid-out piece of the file: a body built here (owned), one vector
    // of the contents (borrowed), or a run: a list of the contents' vectors
    // (the PR bitstreams, the frame masks) copied in order, each of which
    // the listing still shows as one vector of the piece's kind.
    using BV_OWNED_LIST = std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>>;
    struct PIECE {
        PGMIO_BIT_VECTOR_TYPE kind = PGMIO_GENERAL_BV_FRAME;
        std::vector<uint8_t> owned;
        const uint8_t* borrowed = nullptr;
        const BV_OWNED_LIST* run = nullptr;
        uint64_t size = 0;  // bytes; a run's: all its vectors'
    };
    const std::vector<PIECE>& get_out_list() const { return m_out_list; }
    uint64_t get_byte_count() const { return m_byte_count; }
    // The laid-out bytes as one buffer (tests).
    std::vector<uint8_t> bytes() const;

private:
    void add_section_head(int32_t section, uint64_t body_bytes);
    std::vector<uint8_t>& add_piece(PGMIO_BIT_VECTOR_TYPE kind, uint64_t size);
    void add_borrowed(PGMIO_BIT_VECTOR_TYPE kind, const PGMIO_BIT_VECTOR* bv);
    // Appends the head of `section` and the vectors of `list` as one run;
    // returns the file offset of the run's first byte.
    uint64_t add_run_section(int32_t section, PGMIO_BIT_VECTOR_TYPE kind, const BV_OWNED_LIST& list);
    bool check_body(uint64_t body_bytes);
    void add_release_section();
    void add_header_section();
    void add_device_section();
    void add_pr_inst_format_section();
    void add_pr_inst_bitstream_section();
    void add_map_placeholder(int32_t section, uint64_t body_bytes);
    void add_cram_frame_general_info_section();
    void add_cram_frame_index_map_section();
    bool add_cram_frame_body_section();
    void add_cram_frame_mask_section();
    bool add_sector_mask_map_section();
    void add_vector_map_section(int32_t section, const PGMIO_FIF_CONTENTS::BV_MAP& map);
    void fill_map_sections();
    void dump_bv_list() const;

    const PGMIO_FIF_CONTENTS* m_fif_contents = nullptr;
    std::vector<PIECE> m_out_list;
    uint64_t m_byte_count = 0;
    // The copied PR bitstreams and frame masks: per section written, the
    // file offset of its first vector and the list; the two offset maps
    // are filled from them.
    std::vector<std::pair<uint64_t, const BV_OWNED_LIST*>> m_pr_inst_bitstream_runs;
    std::vector<std::pair<uint64_t, const BV_OWNED_LIST*>> m_frame_mask_runs;
    std::map<int32_t, size_t> m_map_sections;  // section id -> placeholder's index in m_out_list
    std::string m_limit;                       // the first limit exceeded
};
