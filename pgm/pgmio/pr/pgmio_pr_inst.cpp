// PGMIO_PR_INST and PGMIO_PR_INST_CODE (h/pgmio_pr_inst.h): the kinds'
// predicates, the instruction word table, the build operations that fill an
// instruction, its output words and its debug text.
//
// Called by the PR bitstream generator's emitters (one build operation per
// instruction), its concatenation and output steps (`append_words`,
// `get_word_count`, `append_data_words`, the debug text) and the
// fault-injection contents. A broken precondition is an internal error of
// `pgm/pgmio/pgmio_pr_inst`; nothing here posts a message.
//
// Speed: a data instruction's body is copied from the frame bytes once, its
// CRC runs over the lead words and the body in place (no joined copy), and
// `append_words` reserves its room and appends the body in one insert.
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "noticer/noticer.h"
#include "pgmio_pr_inst.h"

// set_body_from_bytes copies frame bytes straight into 32-bit words with memcpy, so bytes 01 02 03
// 04 become the word 0x04030201. On a big-endian host the same copy would give other word values,
// and the CRC and output would change with them.
static_assert(std::endian::native == std::endian::little, "bodies are read as little-endian words");

namespace {

constexpr const char k_internal_error_source[] = "pgm/pgmio/pgmio_pr_inst";

// The text is a separate argument because some checks report a fixed message such as "Illegal
// Frame Size" instead of their condition. As a macro it passes the __LINE__ of the failing check,
// and the do/while makes it a single statement.
#define PR_INST_REQUIRE(condition, text)                                                               \
    do {                                                                                               \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", k_internal_error_source, __LINE__); \
    } while (0)

// The number of instruction kinds; kinds at or above it are unknown.
constexpr uint32_t k_kind_count = INST_DYNAMIC_PAD + 1;

// A set of kinds as a bit mask (bit k for kind k).
constexpr uint64_t kinds(std::initializer_list<uint32_t> list) {
    uint64_t mask = 0;
    for (uint32_t k : list) mask |= uint64_t{1} << k;
    return mask;
}
// Both ends are included, so the sets built from ranges depend on the numeric order of the kinds:
// a kind inserted between two range ends joins that set without any edit here.
constexpr uint64_t kind_range(uint32_t first, uint32_t last) {
    uint64_t mask = 0;
    for (uint32_t k = first; k <= last; ++k) mask |= uint64_t{1} << k;
    return mask;
}

// Plain data kinds 0-3 and the run 18-22, which is ERAM_DATA followed by the four sized kinds. The
// control kinds lie between the two runs.
constexpr uint64_t k_data_kinds = kind_range(INST_AND, INST_SCRUB) | kind_range(INST_ERAM_DATA, INST_SIZED_SCRUB);
constexpr uint64_t k_cb_kinds = kinds({INST_LOAD_FIRST, INST_WRITE_LAST, INST_WRITE_LAST_COUNTED, INST_PR_DONE,
                                       INST_CRAM_CONFIG_DONE, INST_READ_FRAME});
// The range also takes in the four SKIP kinds, which lie between CLEAR_AR and ASSERT_AR.
// build_ar_instruction tells the two groups apart with has_value().
constexpr uint64_t k_ar_kinds = kind_range(INST_CLEAR_AR, INST_ASSERT_AR);
constexpr uint64_t k_header_kinds = kind_range(INST_CB_HEADER_2, INST_SYNC_9);
constexpr uint64_t k_tail_kinds = kind_range(INST_PAD_8, INST_DYNAMIC_PAD);
// These kinds emit m_value right after the instruction word. The set shares no kind with
// k_filler_kinds, and lead_words relies on that by emitting either the filler or the value.
constexpr uint64_t k_value_kinds = kinds({INST_WRITE_LAST_COUNTED, INST_CRAM_CONFIG_DONE, INST_SKIP_LEFT,
                                          INST_SKIP_RIGHT, INST_SKIP_UP, INST_SKIP_DOWN, INST_READ_FRAME});
constexpr uint64_t k_filler_kinds = kinds({INST_PR_DONE, INST_CLEAR_AR, INST_ASSERT_AR});
// For these kinds the CRC comes before the body, and the body is filler that the CRC does not
// cover. The remaining known kinds count as has_crc_at_end().
constexpr uint64_t k_filler_after_crc_kinds = k_value_kinds | kinds({INST_PR_DONE});
constexpr uint64_t k_all_kinds = kind_range(0, k_kind_count - 1);

// The range test must come before the shift: an unknown kind of 64 or more would make the shift
// undefined. An unknown kind is therefore in no set, and every predicate built on this returns
// false for it.
bool kind_in(uint32_t kind, uint64_t set) { return kind < k_kind_count && ((set >> kind) & 1u) != 0; }

// The instruction words. The low six bits of each word are its operation
// number; the words form a linear code over those bits (every word is the
// XOR of the words of entries 1, 2, 4, 8, 16 and 31 chosen by its low six
// bits). The ERAM and sized entries repeat words of the data entries.
constexpr std::array<uint32_t, PGMIO_PR_INST_SET_SIZE> k_instruction_words = {
    0x00000000, 0x000368C1, 0x00009F42, 0x0003F783, 0x00013E84, 0x00025645, 0x0001A1C6, 0x0002C907,  // SCRUB
    0x00027D08, 0x000115C9, 0x0002E24A, 0x00018A8B, 0x0003438C, 0x00002B4D, 0x0003DCCE, 0x0000B40F,  // AND
    0x0002B4D0, 0x0001DC11, 0x00022B92, 0x00014353, 0x00038A54, 0x0000E295, 0x00031516, 0x00007DD7,  // OR
    0x0001C52A, 0x000064EC, 0x0000FBAE, 0x000193B0, 0x00010CF2, 0x0000AD34, 0x00003276,              // control
    0x00032760, 0x00004FA1, 0x0003B822, 0x0000D0E3, 0x000219E4, 0x00017125, 0x000286A6, 0x0001EE67,  // AND_NOT
    0x00025645, 0x000368C1, 0x0003F783,                                                              // ERAM_DATA
    0x0002C907, 0x00018A8B, 0x00002B4D,                                                              // ERAM
    0x0001A1C6, 0x00000000, 0x00009F42,                                                              // sized
};

// Table entries of the data kinds' first class (REG) and of the kinds with
// one fixed word; k_no_entry marks the kinds without a fixed entry.
constexpr uint32_t k_no_entry = 0xFFFFFFFFu;
// The table is filled with k_no_entry first because a zero would be a valid index, the first SCRUB
// word. Data kinds stay unmarked since get_instruction_word computes their entry, and header and
// tail kinds because they emit no instruction word.
constexpr std::array<uint32_t, k_kind_count> k_fixed_entry = [] {
    std::array<uint32_t, k_kind_count> e{};
    e.fill(k_no_entry);
    e[INST_LOAD_FIRST] = 24;
    // READ_FRAME shares its word with LOAD_FIRST, as other pairs here do. The two differ in
    // layout: READ_FRAME carries a value word and puts its CRC before the body, while LOAD_FIRST
    // closes with the CRC.
    e[INST_READ_FRAME] = 24;
    e[INST_WRITE_LAST] = 25;
    e[INST_WRITE_LAST_COUNTED] = 25;
    e[INST_PR_DONE] = 26;
    e[INST_CRAM_CONFIG_DONE] = 26;
    e[INST_CLEAR_AR] = 27;
    e[INST_SKIP_LEFT] = 28;
    e[INST_SKIP_UP] = 28;
    e[INST_SKIP_RIGHT] = 29;
    e[INST_SKIP_DOWN] = 29;
    e[INST_ASSERT_AR] = 30;
    e[INST_ERAM_WRITE_LAST] = 43;
    e[INST_ERAM_CONFIG_DONE] = 44;
    return e;
}();

// Debug names by kind; the counted WRITE_LAST and the sized data kinds show
// the names of their plain forms.
constexpr std::array<const char*, k_kind_count> k_kind_names = {
    "AND", "AND_NOT", "OR", "SCRUB",                                        // 0-3
    "LOAD_FIRST", "WRITE_LAST", "WRITE_LAST", "ERAM_WRITE_LAST",            // 4-7
    "PR_DONE", "CRAM_CONFIG_DONE", "ERAM_CONFIG_DONE", "CLEAR_AR",          // 8-11
    "SKIP_LEFT", "SKIP_RIGHT", "SKIP_UP", "SKIP_DOWN",                      // 12-15
    "ASSERT_AR", "READ_FRAME", "ERAM_DATA",                                 // 16-18
    "AND", "AND_NOT", "OR", "SCRUB",                                        // 19-22
    "CB_HEADER_2", "MSEL_2", "SYNC_7", "EMODE_2", "PAD_6",                  // 23-27
    "SYNC_8", "CRAM_ERAM_IV", "PAD_7", "SYNC_9",                            // 28-31
    "PAD_8", "SYNC_10", "CRAM_ERAM_MSG_DIGEST", "PAD_9",                    // 32-35
    "POSTAMBLE", "SYNC_11", "DYNAMIC_PAD",                                  // 36-38
};
// Indexed by m_frame_kind, as the next table is by m_frame_size. The leading space is the
// separator, so append_debug_name can join the parts directly.
constexpr std::array<const char*, 3> k_frame_kind_names = {" NONE", " D4", " NON_D4"};
constexpr std::array<const char*, 5> k_frame_size_names = {" NO_SIZE", " REG", " LAST", " FIRST", " SINGLE"};

// The bodies of the fixed headers.
constexpr uint32_t k_ones = 0xFFFFFFFFu;
constexpr uint32_t k_sync_word = 0x6A6A6A6Au;
// The first two of the 32 body words; build_cb_header leaves the other 30 as all ones.
constexpr std::array<uint32_t, 2> k_cb_header_lead = {0x8001A65C, 0x00000004};
constexpr uint32_t k_cb_header_words = 32;
constexpr std::array<uint32_t, 33> k_msel_header = {
    0x3D24959B, 0x00010000, 0x01010001, 0x01000100, 0x01000001, 0x00010101, 0x00010101, 0x01000000, 0,
    0x00010001, 0x00010000, 0,          0x00010001, 0,          0x00010000, 1,          0,          1,
    1,          0,          0,          0,          0,          1,          1,          0,          0,
    1,          0,          1,          0,          0,          0xFFFFFFFF,
};
// Word 0 is a placeholder that set_pad7_data_size later replaces. It must stay 0 here, since that
// method checks for 0 before writing.
constexpr std::array<uint32_t, 15> k_pad7_header = {0, k_ones, k_ones, k_ones, 0,      0,      0,     0,
                                                     0, 0,      0,      0,      k_ones, k_ones, k_ones};
constexpr uint32_t k_eram_write_last_words = 20;

// " %d" of a 32-bit field, as the debug text has always shown it.
void append_signed(std::string& out, uint32_t v) {
    // The longest result is a space and the 11 characters of -2147483648, so 16 bytes are enough.
    // The value 0xFFFFFFFF shows as " -1".
    char buf[16];
    buf[0] = ' ';
    const auto r = std::to_chars(buf + 1, buf + sizeof buf, static_cast<int32_t>(v));
    out.append(buf, r.ptr);
}

// " %08x".
void append_hex8(std::string& out, uint32_t v) {
    static constexpr char k_digits[] = "0123456789abcdef";
    char buf[9];
    buf[0] = ' ';
    // Takes the digits from the highest nibble down, with shifts 28, 24, ... 0, so leading zeros
    // are kept: 0x1A2B gives " 00001a2b".
    for (int i = 0; i < 8; ++i) buf[1 + i] = k_digits[(v >> (28 - 4 * i)) & 0xFu];
    out.append(buf, sizeof buf);
}

// Whether the CRC word closes the instruction's output (header and tail
// kinds are their body alone; ERAM_WRITE_LAST has no CRC).
bool crc_closes(const PGMIO_PR_INST_CODE& code) {
    // has_crc_at_end() alone is not enough, because it is the complement of the CRC-before-body
    // set and so is also true for header kinds, tail kinds and ERAM_WRITE_LAST. get_word_count and
    // append_words both use this test, which keeps count and output in step.
    return code.has_crc_at_end() && code.m_kind != INST_ERAM_WRITE_LAST && !code.is_header_data() &&
           !code.is_tail_data();
}

}  // namespace

// ---- PGMIO_PR_INST_CODE -------------------------------------------------------

bool PGMIO_PR_INST_CODE::is_data_instruction() const { return kind_in(m_kind, k_data_kinds); }
bool PGMIO_PR_INST_CODE::is_cb_instruction() const { return kind_in(m_kind, k_cb_kinds); }
bool PGMIO_PR_INST_CODE::is_ar_instruction() const { return kind_in(m_kind, k_ar_kinds); }
bool PGMIO_PR_INST_CODE::is_eram_write_last_instruction() const { return m_kind == INST_ERAM_WRITE_LAST; }
bool PGMIO_PR_INST_CODE::is_eram_done_instruction() const { return m_kind == INST_ERAM_CONFIG_DONE; }
bool PGMIO_PR_INST_CODE::is_header_data() const { return kind_in(m_kind, k_header_kinds); }
bool PGMIO_PR_INST_CODE::is_tail_data() const { return kind_in(m_kind, k_tail_kinds); }
bool PGMIO_PR_INST_CODE::is_pad7_data() const { return m_kind == INST_PAD_7; }
bool PGMIO_PR_INST_CODE::has_value() const { return kind_in(m_kind, k_value_kinds); }
bool PGMIO_PR_INST_CODE::has_filler() const { return kind_in(m_kind, k_filler_kinds); }
bool PGMIO_PR_INST_CODE::has_filler_after_crc() const { return kind_in(m_kind, k_filler_after_crc_kinds); }
// Masking with k_all_kinds drops the bits the complement sets above the last known kind. Whether a
// CRC is really written at the end is decided by crc_closes.
bool PGMIO_PR_INST_CODE::has_crc_at_end() const { return kind_in(m_kind, k_all_kinds & ~k_filler_after_crc_kinds); }

// ---- construction and helpers -------------------------------------------------

PGMIO_PR_INST::PGMIO_PR_INST(const PGMIO_PR_INST_CODE& code, uint32_t filler)
    : m_instruction_code(code), m_filler(code.has_filler() ? filler : 0xFFFFFFFFu) {}

// An instruction is filled once: a set value or a non-empty body marks it as built. Build
// operations run this before they change any field; the predicate text names the kind check that
// failed.
void PGMIO_PR_INST::require_unbuilt(bool kind_fits, const char* predicate) const {
    PR_INST_REQUIRE(m_value == PR_ILLEGAL_VALUE, "m_value == PR_ILLEGAL_VALUE");
    PR_INST_REQUIRE(m_pr_body.empty(), "m_pr_body.empty()");
    PR_INST_REQUIRE(kind_fits, predicate);
}

void PGMIO_PR_INST::set_body_from_bytes(const uint8_t* bytes, uint64_t size) {
    // Rounds down to whole words, so 10 bytes give 2 words and the last 2 bytes are not copied.
    // With fewer than 4 bytes the body stays empty and a null pointer is accepted.
    const uint64_t words = size / 4;
    if (words == 0) return;
    PR_INST_REQUIRE(bytes != nullptr, "bytes != 0");
    m_pr_body.resize(words);
    std::memcpy(m_pr_body.data(), bytes, words * 4);
}

void PGMIO_PR_INST::set_crc(std::initializer_list<uint32_t> head, bool with_body) {
    // The CRC runs over the head words and then, if asked for, over the body as it stands now. A
    // body or size word that belongs under the CRC must therefore be final before this call.
    m_crc = pgmio_pr_calculate_crc16(head.begin(), static_cast<uint32_t>(head.size()),
                                     with_body ? m_pr_body.data() : nullptr, with_body ? m_pr_body.size() : 0);
}

// ---- build operations ---------------------------------------------------------

void PGMIO_PR_INST::build_ar_instruction(uint32_t amount) {
    require_unbuilt(m_instruction_code.is_ar_instruction(), "m_instruction_code.is_ar_instruction()");
    const uint32_t word = get_instruction_word();
    if (!m_instruction_code.has_value()) {
        // CLEAR_AR and ASSERT_AR carry their filler; the amount is not used.
        set_crc({word, m_filler}, false);
        return;
    }
    m_value = amount;
    // An amount equal to PR_ILLEGAL_VALUE is refused because the instruction would look as if its
    // value had never been set.
    PR_INST_REQUIRE(m_value != PR_ILLEGAL_VALUE, "m_value != PR_ILLEGAL_VALUE");
    set_crc({word, m_value}, false);
    // One filler word per unit of the amount, placed after the CRC. An amount of 5 gives 3 lead
    // words and 5 fillers, 8 in all. With an amount of 0 the body is empty, and lead_words reports
    // an error when the instruction is output.
    m_pr_body.assign(m_value, PR_FILLER);
}

void PGMIO_PR_INST::build_cb_instruction(uint32_t read_or_write_count, uint32_t pr_done_filler_count) {
    require_unbuilt(m_instruction_code.is_cb_instruction(), "m_instruction_code.is_cb_instruction()");
    // The kinds that carry a value word are built by build_counted_cb_instruction:
    // built here they would emit an unset value word their CRC does not cover.
    PR_INST_REQUIRE(!m_instruction_code.has_value(), "!m_instruction_code.has_value()");
    const uint32_t word = get_instruction_word();
    if (m_instruction_code.m_kind != INST_PR_DONE) {
        // The body must be assigned before set_crc, which covers it here. pr_done_filler_count is
        // not used for these kinds.
        m_pr_body.assign(read_or_write_count, PR_FILLER);
        set_crc({word}, true);
        return;
    }
    PR_INST_REQUIRE(m_filler == PR_FILLER, "m_filler == PR_FILLER");
    PR_INST_REQUIRE(read_or_write_count == 0, "read_or_write_count == 0");
    PR_INST_REQUIRE((pr_done_filler_count == 4) || (pr_done_filler_count == 10) || (pr_done_filler_count == 36),
                    "(pr_done_filler_count == 4) || (pr_done_filler_count == 10) || (pr_done_filler_count == 36)");
    // The CRC covers only the instruction word and the filler; the trailing fillers follow it in
    // the output. With a filler count of 4 that makes 3 + 4 = 7 words.
    set_crc({word, m_filler}, false);
    m_pr_body.assign(pr_done_filler_count, PR_FILLER);
}

void PGMIO_PR_INST::build_counted_cb_instruction(uint32_t count, uint32_t upper) {
    require_unbuilt(m_instruction_code.is_cb_instruction(), "m_instruction_code.is_cb_instruction()");
    // Only the kinds with a value word emit it; for the others the CRC would
    // cover a word the output lacks.
    PR_INST_REQUIRE(m_instruction_code.has_value(), "m_instruction_code.has_value()");
    // The low half holds the count and the high half the upper part: count 5 with upper 2 gives
    // 0x00020005. The fillers added below stay outside the CRC, and lead_words needs at least one
    // of them.
    m_value = (upper << 16) | (count & 0xFFFFu);
    set_crc({get_instruction_word(), m_value}, false);
    m_pr_body.assign(count, PR_FILLER);
}

void PGMIO_PR_INST::build_data_instruction(const uint8_t* bytes, uint64_t size, uint32_t frame_number) {
    require_unbuilt(m_instruction_code.is_data_instruction(), "m_instruction_code.is_data_instruction()");
    // The word is looked up before the body is copied, so an illegal frame size class is reported
    // first. Output order is instruction word, body, CRC.
    const uint32_t word = get_instruction_word();
    set_body_from_bytes(bytes, size);
    set_crc({word}, true);
    m_frame_number = frame_number;
}

void PGMIO_PR_INST::build_eram_data_instruction(const uint8_t* bytes, uint64_t size, uint32_t frame_number) {
    build_data_instruction(bytes, size, frame_number);
}

void PGMIO_PR_INST::build_sized_data_instruction(const uint8_t* bytes, uint64_t size, uint32_t frame_number,
                                                 uint32_t next_frame_size) {
    require_unbuilt(m_instruction_code.is_data_instruction(), "m_instruction_code.is_data_instruction()");
    const uint32_t word = get_instruction_word();
    set_body_from_bytes(bytes, size);
    // get_size_word accepts only the four sized kinds, which is narrower than the data-kind check
    // above. The size word must be set before set_crc because the CRC covers it between the
    // instruction word and the body.
    m_size_word = get_size_word(next_frame_size);
    set_crc({word, m_size_word}, true);
    m_frame_number = frame_number;
}

void PGMIO_PR_INST::build_hps_data_instruction(const uint8_t* bytes, uint64_t size, uint32_t dra0_length,
                                               uint32_t dra1_2_3_length, uint32_t frame_number) {
    require_unbuilt(m_instruction_code.is_data_instruction(), "m_instruction_code.is_data_instruction()");
    const uint32_t word = get_instruction_word();
    set_body_from_bytes(bytes, size);
    // The caller's first word must be a zero placeholder, since the next statement overwrites it
    // with the packed lengths. This also refuses an input of fewer than 4 bytes, which leaves the
    // body empty.
    PR_INST_REQUIRE(!m_pr_body.empty() && m_pr_body[0] == 0, "m_pr_body[0] == 0");
    // Packs the two lengths into one word: dra0_length 3 and dra1_2_3_length 5 give 0xC0000 | 0x50
    // = 0x000C0050. This has to happen before set_crc, which covers the body.
    m_pr_body[0] = (dra0_length << 18) | ((dra1_2_3_length & 0xFFFFu) << 4);
    m_size_word = get_size_word(0);
    set_crc({word, m_size_word}, true);
    m_frame_number = frame_number;
}

void PGMIO_PR_INST::build_eram_done_instruction() {
    require_unbuilt(m_instruction_code.is_eram_done_instruction(), "m_instruction_code.is_eram_done_instruction()");
    // There is no body, so the output is the instruction word followed by its CRC.
    set_crc({get_instruction_word()}, false);
}

void PGMIO_PR_INST::build_eram_write_last_instruction() {
    require_unbuilt(m_instruction_code.is_eram_write_last_instruction(),
                    "m_instruction_code.is_eram_write_last_instruction()");
    // No CRC is computed because crc_closes excludes this kind; the output is the instruction word
    // and 20 filler words.
    m_pr_body.assign(k_eram_write_last_words, PR_FILLER);
}

void PGMIO_PR_INST::build_cb_header() {
    require_unbuilt(m_instruction_code.is_header_data(), "m_instruction_code.is_header_data()");
    m_pr_body.assign(k_cb_header_words, k_ones);
    std::copy(k_cb_header_lead.begin(), k_cb_header_lead.end(), m_pr_body.begin());
}

void PGMIO_PR_INST::build_msel_header() {
    require_unbuilt(m_instruction_code.is_header_data(), "m_instruction_code.is_header_data()");
    m_pr_body.assign(k_msel_header.begin(), k_msel_header.end());
}

void PGMIO_PR_INST::build_emode_header(bool ram_contents, bool compressed, bool encrypted, bool volatile_key,
                                       bool hps, bool scrub, bool pr_data) {
    require_unbuilt(m_instruction_code.is_header_data(), "m_instruction_code.is_header_data()");
    // hps or scrub takes precedence over pr_data for the base value; the RAM and compression bits
    // are then added to it. For example, pr_data with compressed gives 0x30 | 0x04 = 0x34.
    uint32_t mode = (hps || scrub) ? 0x00u : (pr_data ? 0x30u : 0x10u);
    if (ram_contents) mode |= 0x08u;
    if (compressed) mode |= 0x04u;
    uint32_t key = hps ? 0x00u : 0x02u;
    // volatile_key matters only when encrypted is set. Without hps, an encrypted design with a
    // volatile key gives 0x02 | 0x08 = 0x0A, and one with a non-volatile key 0x06.
    if (encrypted) key |= volatile_key ? 0x08u : 0x04u;
    m_pr_body = {0, 0, mode, key};
}

void PGMIO_PR_INST::build_id_header(uint32_t count, uint32_t first_word, uint32_t id,
                                    const std::vector<uint32_t>& id_list) {
    require_unbuilt(m_instruction_code.is_header_data() || m_instruction_code.is_tail_data(),
                    "m_instruction_code.is_header_data() || m_instruction_code.is_tail_data()");
    // Leaves room for first_word plus the whole list, and so also refuses a count of 0.
    PR_INST_REQUIRE(id_list.size() < count, "id_list.size() < count");
    m_pr_body.reserve(count);
    m_pr_body.push_back(first_word);
    // A non-zero id wins over the list, and a list that starts with 0 counts as no list. The rest
    // is padded with ones: count 4, first_word 7, id 0 and list {5, 6} give 7, 5, 6, 0xFFFFFFFF.
    if (id != 0)
        m_pr_body.push_back(id);
    else if (!id_list.empty() && id_list.front() != 0)
        m_pr_body.insert(m_pr_body.end(), id_list.begin(), id_list.end());
    if (m_pr_body.size() < count) m_pr_body.resize(count, k_ones);
}

void PGMIO_PR_INST::build_pad7_header() {
    require_unbuilt(m_instruction_code.is_pad7_data(), "m_instruction_code.is_pad7_data()");
    m_pr_body.assign(k_pad7_header.begin(), k_pad7_header.end());
}

void PGMIO_PR_INST::build_filled_header(uint32_t count, uint32_t first_word) {
    require_unbuilt(m_instruction_code.is_header_data() || m_instruction_code.is_tail_data(),
                    "m_instruction_code.is_header_data() || m_instruction_code.is_tail_data()");
    // A count of 0 is raised to 1 so that the write to word 0 below has a word to land on.
    m_pr_body.assign(count > 1 ? count : 1, k_ones);
    m_pr_body[0] = first_word;
}

void PGMIO_PR_INST::build_sync_header() {
    require_unbuilt(m_instruction_code.is_header_data() || m_instruction_code.is_tail_data(),
                    "m_instruction_code.is_header_data() || m_instruction_code.is_tail_data()");
    m_pr_body.assign(1, k_sync_word);
}

// Runs after build_pad7_header and replaces its zero first word. Patching a built body is possible
// here because a header has no CRC to recompute. Other kinds are left unchanged and return false;
// once a non-zero size is stored, a second call fails the zero check.
bool PGMIO_PR_INST::set_pad7_data_size(uint32_t size) {
    if (m_instruction_code.m_kind != INST_PAD_7) return false;
    PR_INST_REQUIRE(m_value == PR_ILLEGAL_VALUE, "m_value == PR_ILLEGAL_VALUE");
    PR_INST_REQUIRE(!m_pr_body.empty(), "!m_pr_body.empty()");
    PR_INST_REQUIRE(m_pr_body[0] == 0, "m_pr_body[0] == 0");
    m_pr_body[0] = size;
    return true;
}

// ---- queries ------------------------------------------------------------------

uint32_t PGMIO_PR_INST::get_instruction_word() const {
    const uint32_t kind = m_instruction_code.m_kind;
    const uint32_t size_class = m_instruction_code.m_frame_size;
    uint32_t entry = k_no_entry;
    if (kind <= INST_SCRUB) {
        static constexpr std::array<uint32_t, 4> k_base = {8, 31, 16, 0};  // AND, AND_NOT, OR, SCRUB
        static constexpr std::array<uint32_t, 5> k_class_offset = {k_no_entry, 0, 2, 4, 6};
        // The k_no_entry test must come before the sum, because unsigned wrap would hide the
        // marker: 0xFFFFFFFF + 8 is 7, a valid index of another operation.
        PR_INST_REQUIRE(size_class < k_class_offset.size() && k_class_offset[size_class] != k_no_entry,
                        "Illegal Frame Size");
        // Each operation has a block of eight words, two per size class, with the odd offset for
        // D4 frames. AND, LAST and D4 give 8 + 2 + 1 = 11, the word 0x00018A8B.
        entry = k_base[kind] + k_class_offset[size_class] +
                (m_instruction_code.m_frame_kind == PR_FRAME_KIND_D4 ? 1u : 0u);
    } else if (kind >= INST_ERAM_DATA && kind <= INST_SIZED_SCRUB) {
        // Only REG, LAST and FIRST exist here, stored in the order FIRST, REG, LAST; SINGLE is
        // refused. The frame kind plays no part in the choice.
        static constexpr std::array<uint32_t, 5> k_sized_offset = {k_no_entry, 1, 2, 0, k_no_entry};
        PR_INST_REQUIRE(size_class < k_sized_offset.size() && k_sized_offset[size_class] != k_no_entry,
                        "Illegal Frame Size");
        // The four sized kinds share entries 45-47, so their instruction words do not tell AND
        // from OR. The low nibble of the size word does that.
        entry = (kind == INST_ERAM_DATA ? 39u : 45u) + k_sized_offset[size_class];
    } else {
        PR_INST_REQUIRE(kind < k_kind_count && k_fixed_entry[kind] != k_no_entry, "Illegal Instruction");
        entry = k_fixed_entry[kind];
    }
    PR_INST_REQUIRE(entry < PGMIO_PR_INST_SET_SIZE, "entry < PGMIO_PR_INST_SET_SIZE");
    return k_instruction_words[entry];
}

uint32_t PGMIO_PR_INST::get_size_word(uint32_t next_frame_size) const {
    uint32_t nibble = 0;
    switch (m_instruction_code.m_kind) {
    case INST_SIZED_AND: nibble = 0x8; break;
    case INST_SIZED_AND_NOT: nibble = 0x2; break;
    case INST_SIZED_OR: nibble = 0xE; break;
    case INST_SIZED_SCRUB: nibble = 0xC; break;
    default: MSG_INTERNAL_ERROR::report("Illegal Instruction", "PGMIO", k_internal_error_source, __LINE__);
    }
    // The low 16 bits of the next frame size sit above the operation nibble: size 0x123 for
    // SIZED_AND gives 0x1238. The nibble is non-zero for every sized kind, so even size 0 gives a
    // non-zero word, which lead_words depends on.
    return ((next_frame_size & 0xFFFFu) << 4) | nibble;
}

// Writes the words that come before the body and returns their number; the caller's array must
// hold 4. get_word_count and append_words both go through it, so they share the same layout and
// checks.
unsigned PGMIO_PR_INST::lead_words(uint32_t* lead) const {
    const PGMIO_PR_INST_CODE& code = m_instruction_code;
    // Header and tail kinds are output as their body alone, so an empty body here means no build
    // operation has filled it.
    if (code.is_header_data() || code.is_tail_data()) {
        PR_INST_REQUIRE(m_value == PR_ILLEGAL_VALUE, "m_value == PR_ILLEGAL_VALUE");
        PR_INST_REQUIRE(!m_pr_body.empty(), "!m_pr_body.empty()");
        return 0;
    }
    unsigned n = 0;
    lead[n++] = get_instruction_word();
    // Zero stands for "no size word", which works because get_size_word gives a non-zero result
    // for each sized kind.
    if (m_size_word != 0) lead[n++] = m_size_word;
    if (code.has_filler())
        lead[n++] = m_filler;
    else if (code.has_value())
        lead[n++] = m_value;
    if (code.has_filler_after_crc()) {
        // These kinds are followed by filler words, so an empty body means the instruction was not
        // built or was built with a count of 0.
        PR_INST_REQUIRE(!m_pr_body.empty(), "!m_pr_body.empty()");
        lead[n++] = m_crc;
    }
    return n;
}

uint64_t PGMIO_PR_INST::get_word_count() const {
    uint32_t lead[4];
    // A sized data instruction with a 10-word body counts 2 lead words, 10 body words and 1
    // closing CRC, 13 in all.
    return lead_words(lead) + m_pr_body.size() + (crc_closes(m_instruction_code) ? 1u : 0u);
}

void PGMIO_PR_INST::append_words(std::vector<uint32_t>& words) const {
    uint32_t lead[4];
    const unsigned n = lead_words(lead);
    const bool closing_crc = crc_closes(m_instruction_code);
    words.reserve(words.size() + n + m_pr_body.size() + (closing_crc ? 1u : 0u));
    words.insert(words.end(), lead, lead + n);
    words.insert(words.end(), m_pr_body.begin(), m_pr_body.end());
    if (closing_crc) words.push_back(m_crc);
}

void PGMIO_PR_INST::append_data_words(std::vector<uint32_t>& words) const {
    // Header and tail kinds add nothing, so the result holds only instructions that start with an
    // instruction word.
    if (m_instruction_code.is_header_data() || m_instruction_code.is_tail_data()) return;
    append_words(words);
}

void PGMIO_PR_INST::append_debug_name(std::string& debug_buf) const {
    PR_INST_REQUIRE(debug_buf.empty(), "debug_buf.empty()");
    const PGMIO_PR_INST_CODE& code = m_instruction_code;
    // Each field is checked against its table size before the lookup, so an unknown kind or class
    // prints as UNKNOWN instead of reading past the table.
    debug_buf += code.m_kind < k_kind_count ? k_kind_names[code.m_kind] : "UNKNOWN";
    debug_buf += code.m_frame_kind < k_frame_kind_names.size() ? k_frame_kind_names[code.m_frame_kind] : " UNKNOWN";
    debug_buf += code.m_frame_size < k_frame_size_names.size() ? k_frame_size_names[code.m_frame_size] : " UNKNOWN";
}

void PGMIO_PR_INST::get_debug_string(std::string& debug_buf) const {
    // Must come first because it requires an empty buffer. The value, CRC and frame number are
    // then appended in that order, with the value and frame number present only for the kinds that
    // carry them.
    append_debug_name(debug_buf);
    if (m_instruction_code.has_value()) append_signed(debug_buf, m_value);
    append_hex8(debug_buf, m_crc);
    if (m_instruction_code.is_data_instruction()) append_signed(debug_buf, m_frame_number);
}

#undef PR_INST_REQUIRE
