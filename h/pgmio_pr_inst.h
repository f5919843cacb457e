// Partial-reconfiguration (PR) instructions: the 39 instruction kinds, the
// instruction word table, the CRC-16 word that guards an instruction, the
// order in which an instruction's words are emitted and its debug text.
//
// A PR bitstream is a sequence of 32-bit words that the device's
// configuration controller executes: header data selecting the mode,
// address-register instructions, data instructions that combine frame data
// with the configuration RAM (AND, AND-NOT, OR, SCRUB), control instructions
// and tail data. An instruction is constructed with its code, filled by
// exactly one build operation, and appended by copy to the PR generator's
// instruction list (h/pgmio_pr_bits.h), which turns lists into words with
// `append_words`.
//
// Implemented in pgm/pgmio/pr/pgmio_pr_inst.cpp (instructions) and
// pgm/pgmio/pr/pgmio_pr_util.cpp (CRC and bit counts). Callers: the PR
// bitstream generator, its output step and the fault-injection contents.
// Broken preconditions are internal errors; nothing here posts a message.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Instruction kinds (the code's first field). Kinds 0 to 3 are also the
// data operations of the emitters.
enum PGMIO_PR_INST_KIND : uint32_t {
    INST_AND = 0,
    INST_AND_NOT = 1,
    INST_OR = 2,
    INST_SCRUB = 3,
    INST_LOAD_FIRST = 4,
    INST_WRITE_LAST = 5,
    INST_WRITE_LAST_COUNTED = 6,
    INST_ERAM_WRITE_LAST = 7,
    INST_PR_DONE = 8,
    INST_CRAM_CONFIG_DONE = 9,
    INST_ERAM_CONFIG_DONE = 10,
    INST_CLEAR_AR = 11,
    INST_SKIP_LEFT = 12,
    INST_SKIP_RIGHT = 13,
    INST_SKIP_UP = 14,
    INST_SKIP_DOWN = 15,
    INST_ASSERT_AR = 16,
    INST_READ_FRAME = 17,
    INST_ERAM_DATA = 18,
    INST_SIZED_AND = 19,
    INST_SIZED_AND_NOT = 20,
    INST_SIZED_OR = 21,
    INST_SIZED_SCRUB = 22,
    INST_CB_HEADER_2 = 23,
    INST_MSEL_2 = 24,
    INST_SYNC_7 = 25,
    INST_EMODE_2 = 26,
    INST_PAD_6 = 27,
    INST_SYNC_8 = 28,
    INST_CRAM_ERAM_IV = 29,
    INST_PAD_7 = 30,
    INST_SYNC_9 = 31,
    INST_PAD_8 = 32,
    INST_SYNC_10 = 33,
    INST_CRAM_ERAM_MSG_DIGEST = 34,
    INST_PAD_9 = 35,
    INST_POSTAMBLE = 36,
    INST_SYNC_11 = 37,
    INST_DYNAMIC_PAD = 38,
};

// Frame kinds (the code's second field).
enum PGMIO_PR_FRAME_KIND : uint32_t {
    PR_FRAME_KIND_NONE = 0,
    PR_FRAME_KIND_D4 = 1,      // the frame is a PGMIO_CORE_D4_FRAME
    PR_FRAME_KIND_NON_D4 = 2,  // a PGMIO_CORE_FRAME
};

// Frame-size classes (the code's third field): the frame's place in a run.
enum PGMIO_PR_FRAME_SIZE : uint32_t {
    PR_FRAME_NO_SIZE = 0,
    PR_FRAME_REG = 1,  // a middle frame of a run
    PR_FRAME_LAST = 2,
    PR_FRAME_FIRST = 3,
    PR_FRAME_SINGLE = 4,  // a run of one frame
};

inline constexpr uint32_t PR_ILLEGAL_VALUE = 0xFFFFFFFFu;
// The filler a PR_DONE must carry; the zero words of bodies have this value.
inline constexpr uint32_t PR_FILLER = 0;
inline constexpr uint32_t PGMIO_PR_INST_SET_SIZE = 48;

// Kind, frame kind and frame-size class of one instruction, with the
// predicates that classify the kind.
struct PGMIO_PR_INST_CODE {
    uint32_t m_kind = INST_AND;
    uint32_t m_frame_kind = PR_FRAME_KIND_NONE;
    uint32_t m_frame_size = PR_FRAME_NO_SIZE;

    bool is_data_instruction() const;
    bool is_cb_instruction() const;
    bool is_ar_instruction() const;
    bool is_eram_write_last_instruction() const;
    bool is_eram_done_instruction() const;
    bool is_header_data() const;
    bool is_tail_data() const;
    bool is_pad7_data() const;
    bool has_value() const;
    bool has_filler() const;
    bool has_filler_after_crc() const;
    bool has_crc_at_end() const;
};

// One PR instruction with its words. A value object: copying copies the body.
class PGMIO_PR_INST {
public:
    PGMIO_PR_INST(const PGMIO_PR_INST_CODE& code, uint32_t filler);

    // ---- build operations: exactly one per instruction, after construction
    void build_ar_instruction(uint32_t amount);
    void build_cb_instruction(uint32_t read_or_write_count, uint32_t pr_done_filler_count);
    void build_counted_cb_instruction(uint32_t count, uint32_t upper);
    void build_data_instruction(const uint8_t* bytes, uint64_t size, uint32_t frame_number);
    void build_eram_data_instruction(const uint8_t* bytes, uint64_t size, uint32_t frame_number);
    void build_sized_data_instruction(const uint8_t* bytes, uint64_t size, uint32_t frame_number,
                                      uint32_t next_frame_size);
    void build_hps_data_instruction(const uint8_t* bytes, uint64_t size, uint32_t dra0_length,
                                    uint32_t dra1_2_3_length, uint32_t frame_number);
    void build_eram_done_instruction();
    void build_eram_write_last_instruction();
    void build_cb_header();
    void build_msel_header();
    void build_emode_header(bool ram_contents, bool compressed, bool encrypted, bool volatile_key, bool hps,
                            bool scrub, bool pr_data);
    void build_id_header(uint32_t count, uint32_t first_word, uint32_t id, const std::vector<uint32_t>& id_list);
    void build_pad7_header();
    void build_filled_header(uint32_t count, uint32_t first_word);
    void build_sync_header();

    // Stores the data size in the first body word of a PAD_7 (true); any
    // other kind is left as it is (false).
    bool set_pad7_data_size(uint32_t size);

    // ---- queries
    uint32_t get_instruction_word() const;
    uint32_t get_size_word(uint32_t next_frame_size) const;
    bool has_filler_after_crc() const { return m_instruction_code.has_filler_after_crc(); }
    bool has_crc_at_end() const { return m_instruction_code.has_crc_at_end(); }
    const PGMIO_PR_INST_CODE& get_code() const { return m_instruction_code; }
    const std::vector<uint32_t>& get_body() const { return m_pr_body; }
    uint32_t get_crc() const { return m_crc; }
    uint32_t get_value() const { return m_value; }
    uint32_t get_frame_number() const { return m_frame_number; }
    // Number of words `append_words` appends.
    uint64_t get_word_count() const;

    // Appends the instruction's output words.
    void append_words(std::vector<uint32_t>& words) const;
    // The same, except that header and tail kinds append nothing.
    void append_data_words(std::vector<uint32_t>& words) const;
    // Debug text; `debug_buf` must be empty on entry.
    void append_debug_name(std::string& debug_buf) const;
    void get_debug_string(std::string& debug_buf) const;

private:
    // ---- helpers (pgmio_pr_inst.cpp)
    // The checks every build operation starts with: not built yet, and the
    // kind fits (`predicate` names the predicate in the internal error).
    void require_unbuilt(bool kind_fits, const char* predicate) const;
    // The body: `size` bytes as little-endian words (a trailing part of fewer
    // than four bytes is not taken).
    void set_body_from_bytes(const uint8_t* bytes, uint64_t size);
    // m_crc over the words `head`, then the body when `with_body`.
    void set_crc(std::initializer_list<uint32_t> head, bool with_body);
    // The output words before the body (at most four) into `lead`; their count.
    unsigned lead_words(uint32_t* lead) const;

    PGMIO_PR_INST_CODE m_instruction_code;
    uint32_t m_filler;
    uint32_t m_value = PR_ILLEGAL_VALUE;
    uint32_t m_size_word = 0;
    std::vector<uint32_t> m_pr_body;
    uint32_t m_crc = 0xFFFFFFFFu;
    uint32_t m_frame_number = 0xFFFFFFFFu;
};

// The CRC word of `count` words: CRC-16 (seed 0xFFFF, polynomial 0xA001) over
// the words laid out least significant byte first, without the last 16 bits,
// in the upper half; 0xFFFF0000 under the full-change setting.
uint32_t pgmio_pr_calculate_crc16(const uint32_t* words, uint32_t count);
// The same CRC word over `head_count` words of `head`, then `body_count`
// words of `body`, then the zero word that stands for the CRC word itself:
// an instruction's CRC without copying its body next to its lead words.
uint32_t pgmio_pr_calculate_crc16(const uint32_t* head, uint32_t head_count, const uint32_t* body,
                                  uint64_t body_count);

// Set bits of a byte range.
uint64_t pgmio_count_one_bits(const uint8_t* bytes, uint64_t length);
uint64_t pgmio_count_one_bits(const std::vector<uint8_t>& bytes);
