// The partial-reconfiguration (PR) bitstream generator `PGMIO_PR_BITS`: the
// working object of one PR bitstream generation for one device.
//
// Its constructors gather what a generation needs (the chain element with
// its image and PR mask, the conversion setup, the device's frame constants,
// the developer settings, and either the conversion engine's helpers or the
// outside frame generator `bitgen`) and choose the flow: the direct flow,
// which emits PR instructions from the masks itself (families ORMANDV,
// ORMANDVGZ, WENDRALV, DRAVONV), or the generator flow, which hands frames to
// the frame generator (WENDRAL10GX, CALDRITH; GENERIC through the setup
// constructor only). While a flow runs the object holds the instruction
// list, the frames collected for the current instruction, the mask arrays
// and the finished pieces of the bitstream, which the output step writes.
//
// Problems of the user's files, setup and settings found while constructing
// (missing or wrong-sized PMSF buffers, an illegal id list, settings that
// cannot be honoured, an element whose generator counts are missing) never
// stop the process: the constructor records the first one in the
// construction status and skips the rest; every entry (create_pr_bitstream,
// add_hps_data, write_pr_bitstream, ...) checks it first, posts the recorded
// message once and answers false without emitting or writing anything.
// Broken device-database invariants and broken invariants of our own lists
// are internal errors (module "PGMIO").
//
// Not exported. One object serves one generation, on the caller's thread;
// the flow that made it deletes it. Sources, one class over several files in
// pgm/pgmio/pr/:
//   pgmio_pr_bits.cpp          construction, settings, destruction
//   pgmio_pr_bits_seq.cpp      instruction emitters, sequence builders and
//                              frame helpers (EDCRC, D4 frames, HPS data)
//   pgmio_pr_bits_direct.cpp   the direct flow and the frame lists
//   pgmio_pr_bits_output.cpp   split, compression, encryption, id, enhanced
//                              compression, the .rbf and its text copies
//   pgmio_pr_bits_masks.cpp    the mask sources, mask images and dumps
//   pgmio_pr_bits_gen.cpp      the generator flow: stages, mask preparation,
//                              frame conversion, EDCRC transfer
//   pgmio_pr_bits_emit.cpp     the generator flow's frame emission: dummy
//                              care frames, runs, skips
//   pgmio_pr_commands.cpp      the HPS stream (process_hps_data), beside
//                              the PR command flows that run it
// Callers: the PR command flows and the fault-injection contents.
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_pr_inst.h"

// A broken invariant of the generator (device data or its own lists): an
// internal error of the generator's source, never a user's problem.
#define PGMIO_PR_BITS_REQUIRE(condition, text)                                                        \
    do {                                                                                              \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_pr_bits", __LINE__); \
    } while (0)

class PGM_CHAIN_ELEMENT;
enum DEV_FAMILY_ENUM : int32_t;
class PGMIO_CCF;
class PGMIO_F2P;
class PGMIO_BIT_VECTOR;
class PGMIO_BITFIELD;
class PGMIO_ARM_REDUNDANCY;
class PGMIO_ERAM_LOCATIONS;
class FBGEN_IGEN;
class FBGEN_IGEN_FACTORY;
class FBGEN_IBLOCK;
struct FBGEN_SETTINGS;

using PGMIO_PR_BV_LIST = std::deque<PGMIO_BIT_VECTOR*>;

// A set of frame numbers with constant-time membership (a bitmap grown to
// the largest member).
class PGMIO_PR_FRAME_SET {
public:
    void insert(uint32_t frame) {
        if (frame >= m_bits.size()) m_bits.resize(static_cast<size_t>(frame) + 1, false);
        if (!m_bits[frame]) {
            m_bits[frame] = true;
            ++m_count;
        }
    }
    bool contains(uint32_t frame) const { return frame < m_bits.size() && m_bits[frame]; }
    size_t size() const { return m_count; }

private:
    std::vector<bool> m_bits;
    size_t m_count = 0;
};

// The frame sets built from the device's embedded-RAM locations.
struct PGMIO_PR_ERAM_FRAME_SETS {
    PGMIO_PR_FRAME_SET block_ram_frames;         // RAM-content frames of type-1 locations
    PGMIO_PR_FRAME_SET block_ram_column_frames;  // the other frames of their column spans
    PGMIO_PR_FRAME_SET lutram_frames;            // RAM-content frames of type-3 (LUTRAM) locations
    PGMIO_PR_FRAME_SET post_ram_frames;          // the two frames after each type-1/3 RAM range
};

// Bitwise operations of PGMIO_PR_FRAME_LIST::apply.
enum PGMIO_PR_BITWISE_OP : uint32_t {
    PR_BITWISE_AND = 0,
    PR_BITWISE_OR = 1,
    NUM_BITWISE_OPS = 2,
};

// Skip directions of add_skip.
enum PGMIO_PR_SKIP_DIR : uint32_t {
    SKIP_DIR_LEFT = 0,
    SKIP_DIR_RIGHT = 1,
    SKIP_DIR_UP = 2,
    SKIP_DIR_DOWN = 3,
};

// A list of frames, element i being frame number i; owns its bit vectors.
// Copying copies every frame.
class PGMIO_PR_FRAME_LIST {
public:
    PGMIO_PR_FRAME_LIST() = default;
    PGMIO_PR_FRAME_LIST(const PGMIO_PR_FRAME_LIST& other);
    PGMIO_PR_FRAME_LIST& operator=(const PGMIO_PR_FRAME_LIST& other);
    PGMIO_PR_FRAME_LIST(PGMIO_PR_FRAME_LIST&& other) noexcept;
    PGMIO_PR_FRAME_LIST& operator=(PGMIO_PR_FRAME_LIST&& other) noexcept;
    ~PGMIO_PR_FRAME_LIST();

    // Every byte of this list's frames becomes its AND (PR_BITWISE_AND) or OR
    // with the other list's byte; applying a list to itself does nothing.
    void apply(const PGMIO_PR_FRAME_LIST& rhs, uint32_t op);
    // This = this AND NOT rhs, in place, without making NOT rhs.
    void and_not(const PGMIO_PR_FRAME_LIST& rhs);
    // A deep copy with every byte of every frame inverted.
    PGMIO_PR_FRAME_LIST inverted() const;
    void clear();
    // Appends deep copies of this list's frames to `other`.
    void copy_to(PGMIO_PR_FRAME_LIST& other) const;

    PGMIO_PR_BV_LIST m_bv_list;
};

class PGMIO_PR_BITS {
public:
    // Setup constructor: the setup's single chain element (fault-injection
    // contents, HPS data).
    explicit PGMIO_PR_BITS(PGMIO_CCF* ccf);
    // Element constructor: a generation of the element's PR bitstream.
    PGMIO_PR_BITS(PGM_CHAIN_ELEMENT* element, PGMIO_CCF* ccf);
    ~PGMIO_PR_BITS();
    PGMIO_PR_BITS(const PGMIO_PR_BITS&) = delete;
    PGMIO_PR_BITS& operator=(const PGMIO_PR_BITS&) = delete;

    // ---- construction status (pgmio_pr_bits.cpp)
    // True when construction found no problem. Otherwise posts the recorded
    // message (once per object) and answers false.
    bool check_construction_status();
    bool is_fbgen_flow() const { return m_fbgen_flow; }

    // ---- instruction sequences (pgmio_pr_bits_seq.cpp)
    // Builders: empty the list, emit one sequence, return its words as a new
    // bit vector (kind 7) owned by the caller.
    PGMIO_BIT_VECTOR* create_header_bitstream();
    PGMIO_BIT_VECTOR* create_header_bitstream_with_fbgen();
    PGMIO_BIT_VECTOR* create_header_mode_bitstream_with_fbgen(bool scrub, bool pr_data);
    PGMIO_BIT_VECTOR* create_header_bottom_bitstream_with_fbgen();
    PGMIO_BIT_VECTOR* create_load_first_frame_bitstream();
    PGMIO_BIT_VECTOR* create_tail_bitstream();

    // Emitters: append to m_pr_inst_list.
    void add_clear_and_assert_ar();
    void add_clear_and_assert_ar_with_prpof_id();
    void add_header_top();
    void add_header_bottom();
    void add_header(bool ram_contents, bool scrub);
    void add_hps_header();
    void add_tail();
    void add_tail_with_dynamic_pad(bool without_pad);
    void add_load_first();
    void add_read_frame(uint32_t upper);
    void add_write_last();
    void add_write_last_counted();
    void add_cram_config_done();
    void add_pr_done();
    void add_eram_write_last();
    void add_eram_config_done();
    void add_skip(uint32_t amount, uint32_t dir);
    void add_cram_data_instruction(PGMIO_BIT_VECTOR* frame, uint32_t frame_size_class, uint32_t inst_type,
                                   uint32_t frame_number);
    void do_cram_data_instruction(PGMIO_BIT_VECTOR* frame, uint32_t frame_size_class, uint32_t inst_type,
                                  uint32_t frame_number, uint32_t next_frame_size);
    void do_eram_data_instruction(PGMIO_BIT_VECTOR* frame, uint32_t frame_size_class, uint32_t inst_type,
                                  uint32_t frame_number);
    void do_hps_data_instruction(const uint8_t* data, uint64_t word_offset, uint32_t size_in_words,
                                 uint32_t frame_size_class, uint32_t frame_number);
    // The HPS frames of the element's image and their closing instructions;
    // false (with a level-2 trace, nothing appended) when the image's size
    // cannot be split into HPS frames.
    bool add_hps_data();
    // The whole HPS stream of the element's image: header, frames with
    // their closing instructions, and the tail with the dynamic pad that the
    // header's PAD_7 announces. False (with a level-2 trace) when
    // construction failed, the device has no PR write count, or the data
    // cannot be split into HPS frames; the caller reports it. The stream is
    // then written whole by write_pr_bitstream, on either flow
    // (pgmio_pr_commands.cpp).
    bool process_hps_data();

    // Frame helpers.
    uint32_t get_frame_data_offset(const PGMIO_BIT_VECTOR* frame) const;
    uint64_t get_d4_frame_bit_size(const PGMIO_BIT_VECTOR* frame) const;
    void write_frame_edcrc(PGMIO_BIT_VECTOR* frame, uint32_t frame_number);
    // The D4 frame of a redundancy row; null when its data cannot be
    // encoded (the generation then fails, see d4_frame_refused).
    PGMIO_BIT_VECTOR* create_d4_frame(PGMIO_BIT_VECTOR* frame, uint32_t frame_number, uint32_t inst_type);
    PGMIO_BIT_VECTOR* encode_d4_mask_frame(PGMIO_BIT_VECTOR* frame, uint32_t frame_number, uint32_t inst_type);
    // After a D4 encoding: true when the frame builder refused the frame's
    // data, which records 20355 naming the frame as the generation's failure.
    bool d4_frame_refused(uint32_t frame_number);

    // The words of instructions [first, end) of m_pr_inst_list as a new bit
    // vector (kind 7) owned by the caller.
    PGMIO_BIT_VECTOR* concatenate_instructions(size_t first, size_t end) const;

    const std::vector<PGMIO_PR_INST>& get_pr_inst_list() const { return m_pr_inst_list; }

    // ---- the direct flow (pgmio_pr_bits_direct.cpp)
    // Runs the whole direct flow into m_pr_inst_list; false (after posting)
    // when construction failed or a mask image could not be read.
    bool create_pr_bitstream();
    bool process_masks();
    bool convert_mask_to_frames(PGMIO_BITFIELD* bitfield, const std::vector<uint8_t>* mask_array,
                                PGM_CHAIN_ELEMENT* element_to_save);
    void keep_core_frames(PGM_CHAIN_ELEMENT* element);
    uint64_t count_frame_ones(const PGMIO_BIT_VECTOR* frame, bool eram_frame) const;
    uint64_t count_list_ones(const PGMIO_PR_BV_LIST& list, bool eram_frame) const;
    void clear_block_ram_column_frames(PGMIO_PR_BV_LIST& list) const;
    void keep_block_ram_frames(PGMIO_PR_BV_LIST& list) const;
    void keep_block_ram_column_frames(PGMIO_PR_BV_LIST& list) const;
    void combine_frame_lists(const PGMIO_PR_BV_LIST* bv_sof_list, const PGMIO_PR_BV_LIST* bv_mask_list,
                             uint32_t inst_type);
    void combine_frames(const PGMIO_BIT_VECTOR* bv_sof, const PGMIO_BIT_VECTOR* bv_mask, PGMIO_BIT_VECTOR* result,
                        uint32_t inst_type) const;
    bool is_neutral_frame(const PGMIO_BIT_VECTOR* frame, uint32_t inst_type) const;
    bool frame_needs_writing(const PGMIO_BIT_VECTOR* frame, uint32_t inst_type, const std::vector<uint32_t>& frame_vec,
                             uint32_t frame_number) const;
    void emit_frame_instructions(const PGMIO_PR_BV_LIST& bv_list, const std::vector<uint32_t>& frame_vec,
                                 uint32_t inst_type);
    void emit_pass(const PGMIO_PR_FRAME_LIST& list, const PGMIO_PR_FRAME_LIST* mask_list, uint32_t inst_type);

    // ---- the generator flow (pgmio_pr_bits_gen.cpp)
    // The PR bitstream of the element into m_pr_inst_list by the element's
    // flow (the generator flow or the direct flow); false after posting.
    bool generate_pr_bitstream();
    // The whole generator flow: header, the stages, tail. False after
    // posting (construction problem, illegal PR id, a missing or wrong-sized
    // PMSF buffer, an unreadable mask or base image, an ERAM skip the
    // instruction set cannot express).
    bool create_pr_bitstream_with_fbgen();
    // Fills every mask array once (all must be unset); false after posting.
    bool prepare_masks_with_fbgen();
    // One stage or one pass of a set stage (edcrc_pass 0: plain, 1: the EDCRC
    // pass, 2: the write pass); false after posting.
    bool create_stage_bitstream_with_fbgen(const std::vector<uint8_t>* sof, const std::vector<uint8_t>* mask,
                                           uint32_t inst_type, int edcrc_pass, bool eram_block,
                                           const std::string& stage_name);
    // Loads `array` into the CRAM or ERAM block, generates it and appends its
    // frames (D4 frames when `d4_frames`) to `list`, lead and tail cleared.
    bool create_serial_bitstream_with_fbgen(const std::vector<uint8_t>* array, PGMIO_PR_BV_LIST& list,
                                            bool eram_block, bool d4_frames);
    void clear_frame_lead_and_tail(PGMIO_PR_BV_LIST& list, bool eram_block) const;
    // The EDCRC words of every D4 frame (new kind-7 vectors appended to
    // `edcrc_list`), and their way back into the frames of the write pass.
    void extract_edcrc_words(const PGMIO_PR_BV_LIST& d4_list, PGMIO_PR_BV_LIST& edcrc_list) const;
    void insert_edcrc_words(PGMIO_PR_BV_LIST& d4_list, const PGMIO_PR_BV_LIST& edcrc_list) const;
    // Appends to an empty `frame_vec` the number of every frame with a
    // non-zero byte.
    void collect_care_frame_numbers(const PGMIO_PR_BV_LIST& list, std::vector<uint32_t>& frame_vec) const;
    // The stage filter of the developer settings, by stage number.
    bool is_pr_stage_enabled(int32_t stage_number) const;

    // ---- generator-flow frame emission (pgmio_pr_bits_emit.cpp)
    // Appends the instructions that write the care frames of one stage's
    // frames (`list`: regular CRAM frames, whose D4 twins are
    // m_tmp_d4_bv_list's, or ERAM frames). False after posting 20358 when an
    // ERAM skip is not a whole number of 512-frame groups.
    bool emit_frame_instructions_with_fbgen(const PGMIO_PR_BV_LIST& list, const std::vector<uint32_t>& frame_vec,
                                            uint32_t inst_type, bool eram_block);
    // Fills an empty set with the dummy care frames that make every written
    // run of CRAM frames at least three frames long.
    void insert_dummy_care_frames(PGMIO_PR_FRAME_SET& dummy_set, const PGMIO_PR_BV_LIST& list,
                                  const std::vector<uint32_t>& frame_vec, uint32_t inst_type,
                                  uint32_t last_care_frame) const;

    // ---- output (pgmio_pr_bits_output.cpp)
    // Writes the .rbf (and, by setting, its text copy); false after posting
    // when construction failed, the bitstream cannot be compressed or
    // encrypted, or a file cannot be written.
    bool write_pr_bitstream();
    // The raw file the output step writes for an output path: the path with
    // the extension "rbf" unless its extension already holds "rbf".
    static FIO_PATH raw_output_path(const FIO_PATH& output);
    // The families whose PR bitstream vellum builds itself (the direct flow)
    // and those whose frames come from the frame generator by name.
    static bool is_direct_family(DEV_FAMILY_ENUM family);
    static bool is_named_generator_family(DEV_FAMILY_ENUM family);
    void split_at_pr_done();
    bool finish_parts();
    void split_with_fbgen(bool es_pass);
    bool finish_parts_with_fbgen(bool es_pass);
    // Compresses one direct-flow part; true when it could not be compressed.
    bool compress_part(PGMIO_PR_BV_LIST& part);
    bool encrypt_part(PGMIO_PR_BV_LIST& part);
    void merge_parts();
    void patch_prpof_id();
    void mark_block_memory_in_header();
    bool write_text_outputs();
    bool dump_instructions(bool mif, bool annotated);
    bool convert_rbf_to_text(bool mif);
    static void write_mif_header(std::ostream& out, uint32_t width, uint64_t depth);

    // ---- mask sources (pgmio_pr_bits_masks.cpp)
    // Each answers the mask of its key ("mask", "eram", ...), borrowed from
    // the PR mask or from this object; null only when a mask image named by a
    // setting could not be read (210006 posted).
    const std::vector<uint8_t>* get_change_mask_array();
    const std::vector<uint8_t>* get_eram_mask_array();
    const std::vector<uint8_t>* get_freeze_mask_array();
    const std::vector<uint8_t>* get_freeze_ram_mask_array();
    const std::vector<uint8_t>* get_init_ram_mask_array();
    const std::vector<uint8_t>* get_lutram_mask_array();
    const std::vector<uint8_t>* get_lutram_prev_mask_array();
    // A new mask (caller owns), or null after posting.
    std::vector<uint8_t>* get_freeze_mlab_ram_mask_array();
    const std::vector<uint8_t>* get_bidir_low_mask_array();
    const std::vector<uint8_t>* get_bidir_high_mask_array();
    // New masks read from an SRAM object file (caller owns), or null after
    // posting 210006 with the path.
    std::vector<uint8_t>* read_std_mask_sof(bool cram);
    std::vector<uint8_t>* read_pr_base_sof();
    void dump_mask_sof(const std::vector<uint8_t>* array, const std::string& name, bool cram);

private:
    template <class TAG>
    friend struct PGMIO_PR_BITS_PEER;

    // ---- construction helpers (pgmio_pr_bits.cpp)
    void init_direct_flow_for_setup();
    void init_fbgen_flow_for_setup();
    void init_direct_flow_for_element();
    void init_fbgen_flow_for_element();
    void init_common_for_element();
    void build_eram_frame_sets();
    void post_prpof_id_messages() const;
    // Records the first construction problem, or a frame the generation
    // cannot encode (the message is posted by check_construction_status);
    // later ones are dropped.
    void fail_construction(MSG_E* message);
    // Records 20355 for a setting that cannot be honoured: its name, its
    // value and what is accepted.
    void fail_setting(const std::string& name, const std::string& value, const std::string& accepted);
    // The frame layout of the direct flow or of the generator flow.
    void set_frame_layout(bool fbgen);
    // A count setting of the generator flow: false when it is not given;
    // else `count` takes it, and 0 (or a text that is no number) fails
    // construction.
    bool count_setting(const char* name, uint32_t& count);
    // Byte size of the masks made here (injected, MLAB mode): the image's
    // CRAM byte size, which the PMSF's own masks must have too.
    uint64_t change_mask_bytes() const;
    // The PMSF buffers the direct flow reads: present and CRAM-sized.
    void check_direct_flow_buffers();
    // Frees everything owned (destructor, and a constructor that stops).
    void release_owned();
    // Reads the image's PR id and id list (traced as the setup or the
    // element constructor traces them); false after recording 19250.
    bool read_prpof_ids(bool setup_constructor);

    // ---- sequence helpers (pgmio_pr_bits_seq.cpp)
    // The emitters' settings, read once per object by the first emitter
    // that needs them.
    struct SEQ_SETTINGS {
        bool read = false;
        bool do_cram_data_instruction = true;
        bool write_zeroes_to_edcrc_for_scrub = false;
    };
    const SEQ_SETTINGS& seq_settings();
    // The scratch buffer, n bytes of zeros (valid until the next call).
    uint8_t* zeroed_scratch(uint64_t n_bytes);
    void append_inst(PGMIO_PR_INST&& inst);
    // CLEAR_AR with this filler word, then ASSERT_AR.
    void add_clear_and_assert_ar_filled(uint32_t clear_filler);
    // The words of the whole list (the end of every `create_` builder).
    PGMIO_BIT_VECTOR* finish_builder();
    // PAD_6 (with the PR id or plain), SYNC_8, CRAM_ERAM_IV, PAD_7, SYNC_9.
    void add_header_rest(bool id_in_pad);
    void add_emode(bool ram_contents, bool compressed, bool hps, bool scrub);
    // CRAM_CONFIG_DONE without the CLEAR_AR before it.
    void add_cram_config_done_only();
    // Extra lead words of a core or D4 frame (internal error for any other
    // kind), EDCRC words and tail words of a frame.
    uint32_t frame_extra_lead_dwords(const PGMIO_BIT_VECTOR* frame) const;
    uint32_t edcrc_dwords() const;
    uint32_t tail_dwords() const;
    // Whether the frame lies on a redundancy row of the device (false
    // without a redundancy record).
    bool is_redundancy_frame(uint32_t frame_number) const;
    SEQ_SETTINGS m_seq_settings;
    std::vector<uint8_t> m_seq_scratch;

    // ---- direct-flow helpers (pgmio_pr_bits_direct.cpp)
    // The frame lists of one run of create_pr_bitstream, and its pass
    // sequences over them.
    struct PASS_LISTS;
    void emit_full_change_passes(PASS_LISTS& lists);
    void emit_freeze_only_passes(PASS_LISTS& lists);
    void emit_scrub_passes(PASS_LISTS& lists);
    void emit_and_or_passes(PASS_LISTS& lists);
    // The names of the block-memory pass's lists: "(Q, I)" or "(Q, E)".
    const char* block_memory_pass_names() const;
    // emit_pass with a level-2 trace naming the pass's type and lists.
    void emit_named_pass(const char* names, const PGMIO_PR_FRAME_LIST& list, const PGMIO_PR_FRAME_LIST* mask_list,
                         uint32_t inst_type);
    // The skip to the region that starts at `target_frame`, with the
    // skip-AR workaround where it applies.
    void emit_region_skip(uint32_t amount, uint32_t target_frame);
    // The core-frame list of `bitfield`, the image of m_converter, as list 0
    // of `element_to_save` (conversion without the mask copy). False when
    // the converter refused (it posted why).
    bool convert_image_to_frames(const PGMIO_BITFIELD* bitfield, PGM_CHAIN_ELEMENT* element_to_save);
    // Copies `from`'s frame list into a new list 0 of `to`.
    void copy_frame_list(const PGM_CHAIN_ELEMENT* from, PGM_CHAIN_ELEMENT* to) const;
    // Bytes after a frame's data: EDCRC (not in an ERAM frame) and tail.
    uint64_t frame_tail_bytes(bool eram_frame) const;
    // Byte range [begin, end) of a CRAM frame's data area.
    void get_frame_data_bytes(const PGMIO_BIT_VECTOR* frame, uint64_t& begin, uint64_t& end) const;
    // Zeroes the frames whose number is in `set` (zero_members) or not in it.
    void zero_frames_by_set(PGMIO_PR_BV_LIST& list, const PGMIO_PR_FRAME_SET& set, bool zero_members) const;
    // A frame of n bits for a pass's combination: one of an earlier pass
    // (any content) or a new zero one.
    PGMIO_BIT_VECTOR* take_pass_frame(uint64_t n_bits);
    // The combined frames of the last pass, kept for the next one while
    // create_pr_bitstream runs.
    PGMIO_PR_FRAME_LIST m_pass_frames;
    // The element whose image every conversion of process_masks works on
    // (null outside process_masks).
    PGM_CHAIN_ELEMENT* m_converter = nullptr;

    // ---- generator-flow helpers (pgmio_pr_bits_gen.cpp)
    // The PMSF buffers the generator flow reads: present (20358) and of the
    // image's CRAM or ERAM byte size (12397 "PMSF"); false after posting.
    bool check_fbgen_flow_buffers();
    // Runs the stages of the sequence in order (after the header).
    bool run_fbgen_stages();
    // The settings record of the frame generator.
    FBGEN_SETTINGS* fbgen_settings() const;
    // The byte size of the frame list entry k (the next-frame sizes of the
    // data instructions); an internal error past the list's end.
    uint32_t d4_frame_bytes(uint32_t frame_number) const;
    // Frees the frames of a list and empties it.
    static void free_frames(PGMIO_PR_BV_LIST& list);
    // The work array of the stages, kept for the object's life so that a
    // stage overwrites it instead of allocating a new one.
    std::vector<uint8_t> m_stage_work;

    // ---- output helpers (pgmio_pr_bits_output.cpp)
    // Whether the direct-flow finish encrypts the parts.
    bool will_encrypt_parts() const;
    // Whether the element has key 1 and an imported IV; posts why not.
    bool check_encryption_material() const;
    void post_cannot_encrypt(const char* reason) const;
    std::string output_device_name() const;
    // The es_enable pass's part, made from the list's lead (the pass's parts
    // freed); written as es_enable.rbf in the current folder, the setup's
    // output file restored.
    void take_es_enable_part(PGMIO_PR_BV_LIST& es_part);
    bool write_es_enable_file(PGMIO_PR_BV_LIST& es_part);
    void clear_parts();
    // Writes a part through the page writer, which takes its frames (the part
    // is left empty); false after one message.
    bool write_part_file(PGMIO_PR_BV_LIST& part, const FIO_PATH& path);
    // Enhanced compression of the one part, its header flag and alignment;
    // false after posting when the compressor fails.
    bool enhance_part(bool align, int align_bits, bool skip_last_byte);
    void align_enhanced_part(uint32_t align_bits, bool skip_last_byte);

    // ---- mask-source helpers (pgmio_pr_bits_masks.cpp)
    // Keeps a mask read from a mask image until the object ends and answers it.
    const std::vector<uint8_t>* keep_read_mask(std::vector<uint8_t>* mask);
    // One mask key: its name, its area (CRAM or ERAM), whether a mask image
    // named by the settings may replace it, and its buffer in the element's
    // PR mask (null: only the mask the getter gives).
    struct PR_MASK_SOURCE {
        const char* key;
        bool cram;
        bool replaceable;
        const std::vector<uint8_t>* (*buffer)(const class PGMIO_PR_MASK&);
    };
    // The mask of one key: `given` when not null, else the mask image or
    // the PR mask's buffer; dumped when the settings ask. Null when a mask
    // image could not be read.
    const std::vector<uint8_t>* source_mask(const PR_MASK_SOURCE& source, const std::vector<uint8_t>* given);
    // A new copy of the CRAM or ERAM area of the SRAM object file at `path`,
    // or null after posting (`failure_trace` traced).
    std::vector<uint8_t>* read_sof_area(const FIO_PATH& path, bool cram, const char* failure_trace);

    // ---- members
    std::vector<PGMIO_PR_INST> m_pr_inst_list;
    PGMIO_PR_BV_LIST m_tmp_bv_list;
    PGMIO_PR_BV_LIST m_tmp_d4_bv_list;
    PGMIO_PR_BV_LIST m_tmp_edcrc_bv_list;
    std::vector<uint32_t> m_frame_vec;
    PGM_CHAIN_ELEMENT* m_freeze_element = nullptr;
    PGM_CHAIN_ELEMENT* m_freeze_m20k_element = nullptr;
    PGM_CHAIN_ELEMENT* m_lutram_element = nullptr;
    PGM_CHAIN_ELEMENT* m_ram_powerdown_element = nullptr;
    PGM_CHAIN_ELEMENT* m_eram_element = nullptr;
    PGM_CHAIN_ELEMENT* m_initialized_eram_element = nullptr;
    PGM_CHAIN_ELEMENT* m_change_element = nullptr;
    PGM_CHAIN_ELEMENT* m_sof_element = nullptr;
    std::vector<uint8_t>* m_inject_freeze_mask_array = nullptr;
    std::vector<uint8_t>* m_inject_mask_array = nullptr;
    std::vector<uint8_t>* m_mlab_mode_mask_array = nullptr;
    std::vector<uint8_t>* m_programming_sof_cram_array = nullptr;
    std::vector<uint8_t>* m_programming_clear_mask_array = nullptr;
    std::vector<uint8_t>* m_programming_change_mask_array = nullptr;
    const std::vector<uint8_t>* m_non_m20k_freeze_mask_array = nullptr;
    const std::vector<uint8_t>* m_m20k_freeze_mask_array = nullptr;
    std::vector<uint8_t>* m_non_ram_freeze_mask_array = nullptr;
    std::vector<uint8_t>* m_ram_freeze_mask_array = nullptr;
    std::vector<uint8_t>* m_freeze_mask_array = nullptr;
    std::vector<uint8_t>* m_original_sof_cram_array = nullptr;
    std::vector<uint8_t>* m_original_sof_eram_array = nullptr;
    const std::vector<uint8_t>* m_change_mask_array = nullptr;
    const std::vector<uint8_t>* m_lutram_mask_array = nullptr;
    const std::vector<uint8_t>* m_lutram_prev_mask_array = nullptr;
    const std::vector<uint8_t>* m_eram_mask_array = nullptr;
    const std::vector<uint8_t>* m_initialized_eram_mask_array = nullptr;
    const std::vector<uint8_t>* m_v27_down_mask_array = nullptr;
    const std::vector<uint8_t>* m_v27_up_mask_array = nullptr;
    std::vector<uint8_t>* m_v27_mask_array = nullptr;
    std::vector<uint8_t>* m_v27_up_clear_mask_array = nullptr;
    std::vector<uint8_t>* m_pr_base_sof_cram_array = nullptr;
    FBGEN_IGEN* m_fbgen = nullptr;
    FBGEN_IGEN_FACTORY* m_fbgen_factory = nullptr;
    FBGEN_IBLOCK* m_fbgen_cram_block = nullptr;
    FBGEN_IBLOCK* m_fbgen_eram_block = nullptr;
    std::vector<PGMIO_PR_BV_LIST> m_vec_of_bv_list;
    const PGMIO_ARM_REDUNDANCY* m_redund = nullptr;
    PGMIO_F2P* m_f2p = nullptr;
    const PGMIO_ERAM_LOCATIONS* m_eram_locations = nullptr;
    uint32_t m_n_eram_locations = 0;
    PGMIO_PR_ERAM_FRAME_SETS* m_eram_frame_sets = nullptr;
    PGM_CHAIN_ELEMENT* m_element = nullptr;
    PGMIO_CCF* m_ccf = nullptr;
    FIO_PATH m_output_path;
    bool m_pr_inject = false;
    bool m_write_block_memory_contents = false;
    bool m_pr_dont_apply_skip_ar_workaround = false;
    int32_t m_pr_skip_ar_workaround_additional_skip = 0;
    bool m_pr_dont_freeze_blocks = false;
    bool m_pr_dont_multipass_lutrams = false;
    bool m_pr_allow_skips_within_lutrams = false;
    bool m_pr_dont_wake_memory_arrays = false;
    bool m_pr_dont_use_two_phases_for_and_or = false;
    bool m_pr_only_initialize_block_rams_with_content = false;
    bool m_gen_compress_friendly_pr_bitstream = false;
    bool m_pr_insert_dummy_care_frames = false;
    bool m_pr_exclude_skip_for_cram_set = false;
    bool m_pr_revert_prev_flow = false;
    bool m_use_new_v27_mask = false;
    std::string m_dump_std_mask_in_sof;
    std::string m_inject_std_mask_type;
    std::string m_inject_std_mask_filename;
    std::string m_gen_pr_stage_sof;
    bool m_pr_use_base = false;
    int32_t m_frame_lead_dwords = 0;
    int32_t m_eram_frame_lead_dwords = 0;
    uint32_t m_n_frames = 0;
    uint32_t m_edcrc_bits = 32;
    uint32_t m_frame_tail_bits = 16;
    int32_t m_d4_frame_lead_dwords = 0;
    int32_t m_core_frame_lead_dwords = 0;
    uint32_t m_parallel_frame_size = 0;
    uint32_t m_nonD4_frame_size = 0;
    uint32_t m_write_count = 0;
    uint32_t m_read_count = 0;
    bool m_pr_fail_to_write_last_frame = false;
    bool m_pr_apply_min_two_d4_segments_workaround = true;
    int32_t m_pr_stage = 0;
    int32_t m_upto_pr_stage = 0;
    int32_t m_current_pr_stage = 15;
    bool m_fbgen_flow = false;
    // The list holds an HPS stream (process_hps_data): written whole, split
    // as the generator flow splits, on either flow.
    bool m_hps_stream = false;
    uint32_t m_prpof_id = 0;
    std::vector<uint32_t> m_prpof_id_data{0};
    bool m_use_scrub = false;
    bool m_use_compression = false;
    bool m_use_encryption = false;
    bool m_use_enhanced_compression = false;
    bool m_use_32bit_mode_dyn_cmp = false;
    bool m_use_any_compression = false;
    bool m_use_double_pr = false;
    bool m_pr_debug_encryption = false;
    // The developer setting "pgmio_pr_debug_encryption" (not the setup
    // constructor) left the parts unencrypted: said when they are finished.
    bool m_pr_debug_encryption_by_setting = false;
    bool m_gen_freeze_mask_pr_bitstream = false;
    bool m_gen_full_change_mask_pr_bitstream = false;
    bool m_do_clear_before_scrub = false;
    bool m_configure_volatile_security_key = true;

    // The first problem construction (or a refused D4 frame) found (null:
    // none, or posted), and whether there was one.
    std::unique_ptr<MSG_E> m_construction_error;
    bool m_construction_failed = false;
    // Masks read from mask images, freed with the object.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> m_read_masks;
};
