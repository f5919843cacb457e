// PGMIO_PR_BITS (h/pgmio_pr_bits.h), instruction sequences: the emitters
// that append PR instructions to the generator's list in their fixed order
// and counts, the six `create_` builders that turn one fixed sequence into a
// bit vector, the data instructions of both flows and of HPS data, the
// dynamic pad, and the frame helpers they need (data offset, EDCRC field, D4
// frames of redundancy rows). Callers: the direct flow, the generator flow,
// the HPS-data processing, the output step and the fault-injection contents.
//
// Instructions are built locally and moved into the list, so a frame's body
// is copied once (from the frame into the instruction). Broken invariants of
// our own frames and lists are internal errors; HPS data that cannot be cut
// into frames is the user's file and only answers false; a redundancy-row
// frame whose data the D4 encoding cannot carry fails the generation.
#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pr_bits.h"
#include "prefstore/prefstore.h"

// concatenate_instructions copies 32-bit instruction words into the stream with memcpy, so the
// host's byte order becomes the byte order of the output. On a big-endian host each word would
// come out reversed, hence the stop at compile time.
static_assert(std::endian::native == std::endian::little, "PR words are laid out least significant byte first");

namespace {

// HPS frames hold 10 to 16379 data words.
constexpr uint64_t k_hps_min_frame_words = 10;
constexpr uint64_t k_hps_max_frame_words = 16379;
// The READ_FRAME of the generator flow's load-first sequence.
constexpr uint32_t k_read_frame_upper = 688;
// The dynamic pad rounds the data to 252 words and adds 504 more.
constexpr uint64_t k_pad_block_words = 252;
constexpr uint64_t k_pad_extra_words = 504;

// Gives only the code and the filler word; the instruction has no body until one of its build_
// methods is called, so every emitter builds before it appends. The default arguments describe an
// instruction that carries no frame.
PGMIO_PR_INST make_inst(uint32_t kind, uint32_t frame_kind = PR_FRAME_KIND_NONE, uint32_t frame_size = PR_FRAME_NO_SIZE,
                        uint32_t filler = 0) {
    PGMIO_PR_INST_CODE code;
    code.m_kind = kind;
    code.m_frame_kind = frame_kind;
    code.m_frame_size = frame_size;
    return PGMIO_PR_INST(code, filler);
}

// Number of 4-bit groups of `bytes` that are 0x0 and that are 0xF, counted
// eight bytes at a time: a nibble is zero when none of its four bits is set.
void count_nibbles(const uint8_t* bytes, uint64_t n, uint64_t& zeros, uint64_t& ones) {
    constexpr uint64_t k_low_bits = 0x1111111111111111ull;
    // Folds each nibble onto its lowest bit and counts those bits. For the nibble 0x8 the first
    // shift gives 0xC and the second 0xF, so bit 0 is set. Bits that spill in from the next nibble
    // land above bit 0 and are masked away.
    auto nonzero = [](uint64_t x) {
        x |= x >> 1;
        x |= x >> 2;
        return static_cast<uint64_t>(std::popcount(x & k_low_bits));
    };
    zeros = 0;
    ones = 0;
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        std::memcpy(&x, bytes + i, 8);
        // Eight bytes hold 16 nibbles. For x = 0xFF00000000000000 two nibbles are nonzero, so
        // zeros grows by 14; the complement has 14 nonzero nibbles, so ones grows by 2. A nibble
        // that is neither 0x0 nor 0xF adds to neither count.
        zeros += 16 - nonzero(x);
        ones += 16 - nonzero(~x);
    }
    // The last n % 8 bytes are taken nibble by nibble, because an eight-byte load would read past
    // the buffer.
    for (; i < n; ++i) {
        for (const unsigned nibble : {bytes[i] & 0x0Fu, unsigned{bytes[i]} >> 4}) {
            zeros += nibble == 0x0;
            ones += nibble == 0xF;
        }
    }
}

// Works in place. The memcpy load and store allow a start address that is not aligned to eight
// bytes.
void invert_bytes(uint8_t* bytes, uint64_t n) {
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        std::memcpy(&x, bytes + i, 8);
        x = ~x;
        std::memcpy(bytes + i, &x, 8);
    }
    for (; i < n; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings and scratch space.
// ---------------------------------------------------------------------------

const PGMIO_PR_BITS::SEQ_SETTINGS& PGMIO_PR_BITS::seq_settings() {
    // The configuration is looked up on the first call only; afterwards the cached values are
    // returned while `read` stays set, so a setting changed midway does not split one stream
    // between two behaviours.
    if (!m_seq_settings.read) {
        m_seq_settings.do_cram_data_instruction = cfg_is_on("pgmio_do_cram_data_instruction", true);
        m_seq_settings.write_zeroes_to_edcrc_for_scrub = cfg_is_on("pgm_write_zeroes_to_edcrc_for_scrub", false);
        m_seq_settings.read = true;
    }
    return m_seq_settings;
}

// There is one buffer per object: assign zeroes all n_bytes again and may move the storage, so a
// returned pointer holds only until the next call. Callers count on the zeros for the words they
// do not copy, and build their instruction before asking for scratch again.
uint8_t* PGMIO_PR_BITS::zeroed_scratch(uint64_t n_bytes) {
    m_seq_scratch.assign(static_cast<size_t>(n_bytes), 0);
    return m_seq_scratch.data();
}

// List order is stream order: concatenate_instructions writes the words in the sequence in which
// they were appended here.
void PGMIO_PR_BITS::append_inst(PGMIO_PR_INST&& inst) { m_pr_inst_list.push_back(std::move(inst)); }

// ---------------------------------------------------------------------------
// Builders.
// ---------------------------------------------------------------------------

PGMIO_BIT_VECTOR* PGMIO_PR_BITS::finish_builder() { return concatenate_instructions(0, m_pr_inst_list.size()); }

// Like the other builders, it empties the instruction list first, so calling one while a stream is
// being collected would drop that stream. The bit vector is allocated with new in
// concatenate_instructions and belongs to the caller. The builder is refused in the generator
// flow.
PGMIO_BIT_VECTOR* PGMIO_PR_BITS::create_header_bitstream() {
    PGMIO_PR_BITS_REQUIRE(!m_fbgen_flow, "m_fbgen_flow != true");
    m_pr_inst_list.clear();
    if (m_prpof_id != 0)
        add_clear_and_assert_ar_with_prpof_id();
    else
        add_clear_and_assert_ar();
    return finish_builder();
}

// First of three pieces of the generator flow's header. Followed by the mode piece and the bottom
// piece, it gives the instruction order that add_header produces in one go; the split leaves the
// mode word to be chosen separately.
PGMIO_BIT_VECTOR* PGMIO_PR_BITS::create_header_bitstream_with_fbgen() {
    PGMIO_PR_BITS_REQUIRE(m_fbgen_flow, "m_fbgen_flow == true");
    m_pr_inst_list.clear();
    add_header_top();
    return finish_builder();
}

// Only scrub and pr_data vary here. The RAM, compression, encryption, volatile key and HPS flags
// are passed as false whatever the object's own settings are, unlike add_emode, which takes the
// two security flags from the members. This is also the one place that can set pr_data.
PGMIO_BIT_VECTOR* PGMIO_PR_BITS::create_header_mode_bitstream_with_fbgen(bool scrub, bool pr_data) {
    PGMIO_PR_BITS_REQUIRE(m_fbgen_flow, "m_fbgen_flow == true");
    m_pr_inst_list.clear();
    PGMIO_PR_INST emode = make_inst(INST_EMODE_2);
    emode.build_emode_header(false, false, false, false, false, scrub, pr_data);
    append_inst(std::move(emode));
    return finish_builder();
}

// Ends with CLEAR_AR and ASSERT_AR, so the stream is ready for frame instructions once this piece
// has been written. The PR id travels in PAD_6 here and not in the filler of CLEAR_AR, which stays
// 0.
PGMIO_BIT_VECTOR* PGMIO_PR_BITS::create_header_bottom_bitstream_with_fbgen() {
    PGMIO_PR_BITS_REQUIRE(m_fbgen_flow, "m_fbgen_flow == true");
    m_pr_inst_list.clear();
    add_header_bottom();
    add_clear_and_assert_ar();
    return finish_builder();
}

// The generator flow opens with READ_FRAME and the direct flow with LOAD_FIRST; no check on the
// flow is needed because both are served.
PGMIO_BIT_VECTOR* PGMIO_PR_BITS::create_load_first_frame_bitstream() {
    m_pr_inst_list.clear();
    if (m_fbgen_flow)
        add_read_frame(k_read_frame_upper);
    else
        add_load_first();
    return finish_builder();
}

// The generator flow closes its stream with the full tail, while the direct flow ends after
// PR_DONE. No dynamic pad is added on either path, so the data size in PAD_7 is not recorded here.
PGMIO_BIT_VECTOR* PGMIO_PR_BITS::create_tail_bitstream() {
    m_pr_inst_list.clear();
    if (m_fbgen_flow) {
        add_write_last_counted();
        add_cram_config_done();
        add_eram_config_done();
        add_tail();
    } else {
        add_write_last();
        add_pr_done();
    }
    return finish_builder();
}

// Joins the instructions of the half-open range [first, end) and leaves the list as it was. It
// makes two passes, one to count the words so that the stream is allocated once at its final size,
// and one to copy them. A range without words is an internal error. The caller owns the result.
PGMIO_BIT_VECTOR* PGMIO_PR_BITS::concatenate_instructions(size_t first, size_t end) const {
    PGMIO_PR_BITS_REQUIRE(first <= end && end <= m_pr_inst_list.size(), "first <= end && end <= m_pr_inst_list.size()");
    uint64_t n_words = 0;
    for (size_t i = first; i < end; ++i) n_words += m_pr_inst_list[i].get_word_count();
    PGMIO_PR_BITS_REQUIRE(n_words != 0, "!concat_values.empty()");

    auto* stream = new PGMIO_BIT_VECTOR(32 * n_words, false, PGMIO_GENERAL_BV_FRAME);
    uint8_t* out = stream->get_base_address();
    std::vector<uint32_t> inst_values;
    uint64_t at = 0;
    for (size_t i = first; i < end; ++i) {
        PGMIO_PR_BITS_REQUIRE(inst_values.empty(), "inst_values.empty()");
        m_pr_inst_list[i].append_words(inst_values);
        // The words were counted above; an instruction that appends more
        // would write past the stream.
        PGMIO_PR_BITS_REQUIRE(inst_values.size() <= n_words - at, "inst_values.size() <= n_words - at");
        // `at` counts words while `out` points to bytes, hence the factor 4. The test for an empty
        // vector is needed because its data() may be null, which memcpy does not accept even for a
        // length of zero.
        if (!inst_values.empty()) std::memcpy(out + 4 * at, inst_values.data(), 4 * inst_values.size());
        at += inst_values.size();
        inst_values.clear();
    }
    // Catches the opposite case: instructions that append fewer words than they announced would
    // leave the end of the stream unfilled.
    PGMIO_PR_BITS_REQUIRE(at == n_words, "at == n_words");
    return stream;
}

// ---------------------------------------------------------------------------
// Emitters of fixed sequences.
// ---------------------------------------------------------------------------

void PGMIO_PR_BITS::add_clear_and_assert_ar() { add_clear_and_assert_ar_filled(0); }

void PGMIO_PR_BITS::add_clear_and_assert_ar_with_prpof_id() { add_clear_and_assert_ar_filled(m_prpof_id); }

// CLEAR_AR with `clear_filler` as its filler word (the PR id or 0), then
// ASSERT_AR.
void PGMIO_PR_BITS::add_clear_and_assert_ar_filled(uint32_t clear_filler) {
    PGMIO_PR_INST clear = make_inst(INST_CLEAR_AR, PR_FRAME_KIND_NONE, PR_FRAME_NO_SIZE, clear_filler);
    clear.build_ar_instruction(0xFFFFFFFFu);
    append_inst(std::move(clear));
    PGMIO_PR_INST assert_ar = make_inst(INST_ASSERT_AR);
    assert_ar.build_ar_instruction(0xFFFFFFFFu);
    append_inst(std::move(assert_ar));
}

// Shared by every header: add_header and add_hps_header start with it, and the generator flow's
// first header piece consists of it alone. A change here therefore reaches all three.
void PGMIO_PR_BITS::add_header_top() {
    PGMIO_PR_INST cb = make_inst(INST_CB_HEADER_2);
    cb.build_cb_header();
    append_inst(std::move(cb));
    PGMIO_PR_INST msel = make_inst(INST_MSEL_2);
    msel.build_msel_header();
    append_inst(std::move(msel));
    PGMIO_PR_INST sync = make_inst(INST_SYNC_7);
    sync.build_sync_header();
    append_inst(std::move(sync));
}

// The part of the header after the mode word. Both branches pass the same count and first word for
// PAD_6; they differ only in whether the PR id and its data are handed over as well.
void PGMIO_PR_BITS::add_header_rest(bool id_in_pad) {
    PGMIO_PR_INST pad6 = make_inst(INST_PAD_6);
    if (id_in_pad)
        pad6.build_id_header(43, 64, m_prpof_id, m_prpof_id_data);
    else
        pad6.build_filled_header(43, 64);
    append_inst(std::move(pad6));
    PGMIO_PR_INST sync8 = make_inst(INST_SYNC_8);
    sync8.build_sync_header();
    append_inst(std::move(sync8));
    PGMIO_PR_INST iv = make_inst(INST_CRAM_ERAM_IV);
    iv.build_filled_header(64, 0xFFFFFFFFu);
    append_inst(std::move(iv));
    // PAD_7 is built without a data size, since the data are not in the list yet.
    // add_tail_with_dynamic_pad comes back to this instruction and fills the size in, so it must
    // still be in the list at that time.
    PGMIO_PR_INST pad7 = make_inst(INST_PAD_7);
    pad7.build_pad7_header();
    append_inst(std::move(pad7));
    PGMIO_PR_INST sync9 = make_inst(INST_SYNC_9);
    sync9.build_sync_header();
    append_inst(std::move(sync9));
}

void PGMIO_PR_BITS::add_header_bottom() { add_header_rest(true); }

// Compression is a parameter although the object has a setting for it, because the HPS header
// passes false regardless of that setting. The encryption and volatile key flags are read from the
// members for every caller.
void PGMIO_PR_BITS::add_emode(bool ram_contents, bool compressed, bool hps, bool scrub) {
    PGMIO_PR_INST emode = make_inst(INST_EMODE_2);
    emode.build_emode_header(ram_contents, compressed, m_use_encryption, m_configure_volatile_security_key, hps, scrub,
                             false);
    append_inst(std::move(emode));
}

void PGMIO_PR_BITS::add_header(bool ram_contents, bool scrub) {
    add_header_top();
    add_emode(ram_contents, m_use_compression, false, scrub);
    // An encrypted stream carries no id in its header.
    add_header_rest(!m_use_encryption);
}

// Differs from add_header in three ways: the HPS flag is set, compression is off whatever
// m_use_compression says, and PAD_6 carries no id even when the stream is not encrypted.
void PGMIO_PR_BITS::add_hps_header() {
    add_header_top();
    add_emode(false, false, true, false);
    add_header_rest(false);
}

// Must end with SYNC_11: add_tail_with_dynamic_pad searches backwards for that instruction to find
// where the previous stream in the list stopped.
void PGMIO_PR_BITS::add_tail() {
    struct FILLED {
        uint32_t kind, count, first_word;
    };
    // PAD_8, SYNC_10, message digest, PAD_9, postamble, SYNC_11.
    static constexpr FILLED k_tail[] = {
        {INST_PAD_8, 15, 64},
        {INST_SYNC_10, 0, 0},
        {INST_CRAM_ERAM_MSG_DIGEST, 64, 0xFFFFFFFFu},
        {INST_PAD_9, 31, 0},
        {INST_POSTAMBLE, 31, 0xFFFFFFFFu},
        {INST_SYNC_11, 0, 0},
    };
    // The zero count and first word of the SYNC rows are placeholders that are not used, because
    // those rows go to build_sync_header. A further SYNC row in the table also has to be named in
    // this condition, or it would be built as a filled header.
    for (const FILLED& f : k_tail) {
        PGMIO_PR_INST inst = make_inst(f.kind);
        if (f.kind == INST_SYNC_10 || f.kind == INST_SYNC_11)
            inst.build_sync_header();
        else
            inst.build_filled_header(f.count, f.first_word);
        append_inst(std::move(inst));
    }
}

// Call it after the last data instruction, since the pad is sized from what is in the list at that
// moment. With without_pad set, only the fixed tail is appended and PAD_7 keeps the contents it
// was built with.
void PGMIO_PR_BITS::add_tail_with_dynamic_pad(bool without_pad) {
    if (!without_pad) {
        // The stream this tail closes starts after the last finished one (a
        // list may hold an earlier stream, closed by its SYNC_11, that is
        // written to a file of its own): its data words are counted and its
        // PAD_7 records them. Header and tail instructions count nothing.
        size_t first = m_pr_inst_list.size();
        while (first > 0 && m_pr_inst_list[first - 1].get_code().m_kind != INST_SYNC_11) --first;
        // Everything that is neither header nor tail counts, so CLEAR_AR, the write-last and the
        // config-done instructions add to the size along with the frames.
        uint64_t data_words = 0;
        for (size_t i = first; i < m_pr_inst_list.size(); ++i) {
            const PGMIO_PR_INST_CODE& code = m_pr_inst_list[i].get_code();
            if (!code.is_header_data() && !code.is_tail_data()) data_words += m_pr_inst_list[i].get_word_count();
        }
        // With 1000 data words the rest is 244, so the pad is 8 + 504 = 512 and the size 1512,
        // which is 6 * 252. With 504 words the rest is 0, the pad is 504 and the size 1008. The
        // pad is thus never shorter than 504 words nor longer than 755.
        const uint64_t rest = data_words % k_pad_block_words;
        const uint64_t pad = (rest == 0 ? 0 : k_pad_block_words - rest) + k_pad_extra_words;
        const uint64_t data_size = data_words + pad;
        PGMIO_PR_BITS_REQUIRE(data_size % k_pad_block_words == 0, "(data_size_in_dword % 252) == 0");
        // The size word of PAD_7 is 32 bits; add_hps_data refuses data that
        // would not fit it.
        PGMIO_PR_BITS_REQUIRE(data_size <= 0xFFFFFFFFu, "data_size_in_dword <= 0xFFFFFFFF");
        // The scan starts at this stream's first instruction, so the PAD_7 of an earlier stream in
        // the list keeps its own size. It stops at the first instruction that accepts the value.
        // The size already includes the pad, which is appended only afterwards.
        for (size_t i = first; i < m_pr_inst_list.size(); ++i)
            if (m_pr_inst_list[i].set_pad7_data_size(static_cast<uint32_t>(data_size))) break;
        PGMIO_PR_INST dynamic_pad = make_inst(INST_DYNAMIC_PAD);
        dynamic_pad.build_filled_header(static_cast<uint32_t>(pad), 0xFFFFFFFFu);
        append_inst(std::move(dynamic_pad));
    }
    add_tail();
}

// The count covers one frame's data words, the extra lead words of a plain core frame and one word
// more: 100 data words with 2 lead words give 103. The second argument, 0, asks for no filler
// words.
void PGMIO_PR_BITS::add_load_first() {
    PGMIO_PR_INST inst = make_inst(INST_LOAD_FIRST);
    inst.build_cb_instruction(m_parallel_frame_size + static_cast<uint32_t>(m_core_frame_lead_dwords) + 1, 0);
    append_inst(std::move(inst));
}

// `upper` is left to the caller; the load-first builder passes its own constant, while the count
// comes from m_read_count in each case.
void PGMIO_PR_BITS::add_read_frame(uint32_t upper) {
    PGMIO_PR_INST inst = make_inst(INST_READ_FRAME);
    inst.build_counted_cb_instruction(m_read_count, upper);
    append_inst(std::move(inst));
}

// The direct flow's form. The generator flow and the HPS data use add_write_last_counted, which
// has the same m_write_count but another instruction kind and encoding, so the two cannot be
// swapped.
void PGMIO_PR_BITS::add_write_last() {
    PGMIO_PR_INST inst = make_inst(INST_WRITE_LAST);
    inst.build_cb_instruction(m_write_count, 0);
    append_inst(std::move(inst));
}

void PGMIO_PR_BITS::add_write_last_counted() {
    PGMIO_PR_INST inst = make_inst(INST_WRITE_LAST_COUNTED);
    inst.build_counted_cb_instruction(m_write_count, 0);
    append_inst(std::move(inst));
}

// Kept apart from add_cram_config_done because the HPS sequence needs the instruction without a
// CLEAR_AR in front of it.
void PGMIO_PR_BITS::add_cram_config_done_only() {
    PGMIO_PR_INST done = make_inst(INST_CRAM_CONFIG_DONE);
    done.build_counted_cb_instruction(4, 0);
    append_inst(std::move(done));
}

void PGMIO_PR_BITS::add_cram_config_done() {
    PGMIO_PR_INST clear = make_inst(INST_CLEAR_AR);
    clear.build_ar_instruction(0xFFFFFFFFu);
    append_inst(std::move(clear));
    add_cram_config_done_only();
}

// Compression matters only together with encryption: a compressed but unencrypted stream still
// gets 4 filler words. The filler value is PR_FILLER, given to the instruction when it is made,
// and the count is given when it is built.
void PGMIO_PR_BITS::add_pr_done() {
    // The zero words after PR_DONE: 4 plain, 10 encrypted, 36 encrypted and
    // compressed.
    const uint32_t filler_count = !m_use_encryption ? 4 : (m_use_compression ? 36 : 10);
    PGMIO_PR_INST inst = make_inst(INST_PR_DONE, PR_FRAME_KIND_NONE, PR_FRAME_NO_SIZE, PR_FILLER);
    inst.build_cb_instruction(0, filler_count);
    append_inst(std::move(inst));
}

void PGMIO_PR_BITS::add_eram_write_last() {
    PGMIO_PR_INST inst = make_inst(INST_ERAM_WRITE_LAST);
    inst.build_eram_write_last_instruction();
    append_inst(std::move(inst));
}

void PGMIO_PR_BITS::add_eram_config_done() {
    PGMIO_PR_INST inst = make_inst(INST_ERAM_CONFIG_DONE);
    inst.build_eram_done_instruction();
    append_inst(std::move(inst));
}

// `dir` indexes the table directly, so the entries must stay in the numeric order of the SKIP_DIR_
// values, and the range check has to come before the lookup. A skip of 0 is refused, so callers
// must leave out the instruction when there is nothing to skip.
void PGMIO_PR_BITS::add_skip(uint32_t amount, uint32_t dir) {
    static constexpr uint32_t k_kinds[] = {INST_SKIP_LEFT, INST_SKIP_RIGHT, INST_SKIP_UP, INST_SKIP_DOWN};
    PGMIO_PR_BITS_REQUIRE(dir <= SKIP_DIR_DOWN, "dir == SKIP_DIR_DOWN");
    PGMIO_PR_BITS_REQUIRE(amount != 0, "amount_to_skip != 0");
    PGMIO_PR_INST inst = make_inst(k_kinds[dir]);
    inst.build_ar_instruction(amount);
    append_inst(std::move(inst));
}

// ---------------------------------------------------------------------------
// Frame layout.
// ---------------------------------------------------------------------------

uint32_t PGMIO_PR_BITS::frame_extra_lead_dwords(const PGMIO_BIT_VECTOR* frame) const {
    PGMIO_PR_BITS_REQUIRE(frame != nullptr, "bv != 0");
    const PGMIO_BIT_VECTOR_TYPE type_bv = frame->get_type();
    PGMIO_PR_BITS_REQUIRE(type_bv == PGMIO_CORE_FRAME || type_bv == PGMIO_CORE_D4_FRAME,
                "(type_bv == PGMIO_CORE_FRAME) || (type_bv == PGMIO_CORE_D4_FRAME)");
    return static_cast<uint32_t>(type_bv == PGMIO_CORE_FRAME ? m_core_frame_lead_dwords : m_d4_frame_lead_dwords);
}

// The offset, in 32-bit words, depends on the type of the frame, because plain and D4 frames have
// different extra leads. After a frame has been re-encoded, ask again with the new frame; the
// offset of the old one may not fit.
uint32_t PGMIO_PR_BITS::get_frame_data_offset(const PGMIO_BIT_VECTOR* frame) const {
    return static_cast<uint32_t>(m_frame_lead_dwords) + frame_extra_lead_dwords(frame);
}

// Counts whole words only: 32 bits give 1, anything less gives 0.
uint32_t PGMIO_PR_BITS::edcrc_dwords() const { return m_edcrc_bits / 32; }

// Rounds to the nearest word and not upwards: 15 tail bits give 0 words, 16 to 47 give 1, and 48
// give 2. write_frame_edcrc repeats the same rounding in bits, so the two must change together.
uint32_t PGMIO_PR_BITS::tail_dwords() const { return (m_frame_tail_bits + 16) / 32; }

// D4 encoding doubles the data and swaps the frame type's extra lead; lead, EDCRC and tail keep
// their size. With 3 words of overhead, extra leads of 2 words for both types and 100 data words,
// a plain frame of 105 words becomes 3 + 2 + 200 = 205 words, or 6560 bits. A frame smaller than
// its overhead stops here, before the subtraction could wrap.
uint64_t PGMIO_PR_BITS::get_d4_frame_bit_size(const PGMIO_BIT_VECTOR* frame) const {
    const uint64_t overhead = static_cast<uint64_t>(m_frame_lead_dwords) + edcrc_dwords() + tail_dwords();
    const uint64_t lead_bits = 32 * (overhead + frame_extra_lead_dwords(frame));
    PGMIO_PR_BITS_REQUIRE(frame->get_bit_size() >= lead_bits, "frame bits >= overhead bits");
    const uint64_t data_bits = frame->get_bit_size() - lead_bits;
    PGMIO_PR_BITS_REQUIRE(m_parallel_frame_size == data_bits / 32,
                "m_parallel_frame_size == (new_frame_size / (sizeof(DWORD) * 8))");
    return 32 * (overhead + static_cast<uint64_t>(m_d4_frame_lead_dwords)) + 2 * data_bits;
}

// Changes the frame in place, so callers pass a copy or a newly encoded frame. The data must be
// final before the call, since the calculated value depends on them.
void PGMIO_PR_BITS::write_frame_edcrc(PGMIO_BIT_VECTOR* frame, uint32_t frame_number) {
    const uint64_t data_start = 32 * uint64_t{get_frame_data_offset(frame)};
    // The end region is the EDCRC words followed by the tail words. With 32 EDCRC bits and 32 tail
    // bits it is 64 bits, so in a frame of 3360 bits the EDCRC starts at bit 3296.
    const uint64_t end_region = m_edcrc_bits / 32 * 32 + (m_frame_tail_bits + 16) / 32 * 32;
    const uint64_t frame_bits = frame->get_bit_size();
    PGMIO_PR_BITS_REQUIRE(frame_bits >= data_start + end_region, "frame bits >= data start + end region");
    PGMIO_PR_BITS_REQUIRE(m_edcrc_bits <= 32, "m_edcrc_bits <= 32");

    uint32_t edcrc = 0;
    // The setting for zeroes wins over the full change mask, which in turn wins over a calculated
    // value. Only the last case needs m_f2p and m_element. The calculation spans the data area
    // alone, without the EDCRC field and the tail.
    if (!seq_settings().write_zeroes_to_edcrc_for_scrub) {
        if (m_gen_full_change_mask_pr_bitstream) {
            edcrc = 0xFFFFFFFFu;
        } else {
            PGMIO_PR_BITS_REQUIRE(m_f2p != nullptr && m_element != nullptr, "m_f2p != 0");
            edcrc = m_f2p->calculate_edcrc_for_pr(m_element, frame, frame_number, data_start,
                                                  frame_bits - end_region - data_start);
        }
    }
    pgmio_trace(2, "frame NUMBER = %d, EDCRC = %08x", frame_number, edcrc);
    // Split by hand into bytes, lowest first. The limit of 32 bits checked above keeps bit_copy
    // within these four bytes.
    const uint8_t bytes[4] = {static_cast<uint8_t>(edcrc), static_cast<uint8_t>(edcrc >> 8),
                              static_cast<uint8_t>(edcrc >> 16), static_cast<uint8_t>(edcrc >> 24)};
    PGMIO_BIT_VECTOR::bit_copy(bytes, 0, frame->get_base_address(), frame_bits - end_region, m_edcrc_bits, true);
}

// ---------------------------------------------------------------------------
// D4 frames of redundancy rows.
// ---------------------------------------------------------------------------

namespace {

// The redundancy stages of a frame; null when it is not on a redundancy row.
const PGMIO_D4_II_STAGE_LIST* stages_of(const PGMIO_F2P* f2p, const PGMIO_ARM_REDUNDANCY* redund,
                                        uint32_t frame_number) {
    PGMIO_PR_BITS_REQUIRE(f2p != nullptr, "m_f2p != 0");
    return f2p->engage_d4_red(redund->get_cram_addr_map(), frame_number);
}

}  // namespace

// Without redundancy information no frame counts as redundant. The null test must come first,
// because stages_of dereferences the pointer it is given.
bool PGMIO_PR_BITS::is_redundancy_frame(uint32_t frame_number) const {
    return m_redund != nullptr && stages_of(m_f2p, m_redund, frame_number) != nullptr;
}

// Returns a new D4 frame that the caller owns, or null when the data cannot be encoded; by then
// the failure has already been recorded. A scrub encodes image data and receives an EDCRC, while
// AND and OR frames go through encode_d4_mask_frame and receive none. The frame passed in must lie
// on a redundancy row.
PGMIO_BIT_VECTOR* PGMIO_PR_BITS::create_d4_frame(PGMIO_BIT_VECTOR* frame, uint32_t frame_number, uint32_t inst_type) {
    pgmio_trace(2, "Called with frame number: %d", frame_number);
    PGMIO_PR_BITS_REQUIRE(m_redund != nullptr, "m_redund != 0");
    PGMIO_PR_BITS_REQUIRE(frame != nullptr, "bv != 0");

    std::unique_ptr<PGMIO_BIT_VECTOR> new_bv;
    if (inst_type == INST_SCRUB) {
        const PGMIO_D4_II_STAGE_LIST* d4_list = stages_of(m_f2p, m_redund, frame_number);
        PGMIO_PR_BITS_REQUIRE(d4_list != nullptr, "d4_list != 0");
        new_bv = std::make_unique<PGMIO_BIT_VECTOR>(get_d4_frame_bit_size(frame), false, PGMIO_CORE_D4_FRAME);
        // The switch lives in the shared m_f2p object, so it is cleared right after the encoding
        // and before the refusal test; otherwise an early return would leave it on for the next
        // frame. Resetting the status beforehand ties the result to this frame alone.
        if (m_gen_full_change_mask_pr_bitstream) m_f2p->set_allow_all_redund();
        m_f2p->reset_build_status();
        m_f2p->create_d4_red_frame(m_element->get_bitfield(), d4_list, frame,
                                   new_bv->get_base_address() + 4 * uint64_t{get_frame_data_offset(new_bv.get())});
        m_f2p->clear_allow_all_redund();
        if (d4_frame_refused(frame_number)) return nullptr;
        // Comes after the encoding because the EDCRC is calculated over the encoded data.
        write_frame_edcrc(new_bv.get(), frame_number);
    } else {
        pgmio_trace(2, "Encoding D4 Mask Frame at %d\n", frame_number);
        new_bv.reset(encode_d4_mask_frame(frame, frame_number, inst_type));
        if (!new_bv) return nullptr;
    }

    // Overwriting the data after the EDCRC was written does no harm here: with a full change mask
    // the EDCRC is a constant and does not depend on the data.
    if (m_gen_full_change_mask_pr_bitstream) {
        const uint64_t num_bits = new_bv->get_bit_size();
        PGMIO_PR_BITS_REQUIRE(num_bits % 8 == 0, "num_bits % 8 == 0");
        const uint64_t offset = 4 * uint64_t{get_frame_data_offset(new_bv.get())};
        const uint64_t overhead = 4 * (uint64_t{tail_dwords()} + edcrc_dwords()) + offset;
        PGMIO_PR_BITS_REQUIRE(num_bits / 8 >= overhead, "frame bytes >= overhead bytes");
        const uint64_t num_bytes = num_bits / 8 - overhead;
        PGMIO_PR_BITS_REQUIRE(num_bytes % 8 == 0, "num_bytes % 8 == 0");
        // The first half of every 16-byte group of the data area selects
        // every bit.
        uint8_t* data = new_bv->get_base_address() + offset;
        // The data length is a multiple of 8, not necessarily of 16, so the last group may be only
        // a first half. With 24 bytes, bytes 0 to 7 and 16 to 23 are set, 8 to 15 keep their
        // encoding, and nothing past the data area is touched.
        for (uint64_t group = 0; group < num_bytes; group += 16) std::memset(data + group, 0xFF, 8);
    }
    return new_bv.release();
}

// Encodes twice: first the change element's frame of the same number as a trial, then the frame
// asked for. Either one being refused fails the generation and returns null. The caller owns the
// returned frame, whose EDCRC words are not written here.
PGMIO_BIT_VECTOR* PGMIO_PR_BITS::encode_d4_mask_frame(PGMIO_BIT_VECTOR* frame, uint32_t frame_number,
                                                      uint32_t inst_type) {
    PGMIO_PR_BITS_REQUIRE(m_redund != nullptr, "d4_map != 0");
    PGMIO_PR_BITS_REQUIRE(frame != nullptr, "bv != 0");
    const PGMIO_D4_II_STAGE_LIST* d4_list = stages_of(m_f2p, m_redund, frame_number);
    PGMIO_PR_BITS_REQUIRE(d4_list != nullptr, "d4_list != 0");
    PGMIO_PR_BITS_REQUIRE(inst_type != INST_SCRUB, "inst_type != INST_SCRUB");
    const uint64_t size = get_d4_frame_bit_size(frame);
    pgmio_trace(2, "%s", "Getting Encoded Mask frame");

    // The change mask's frame must encode with only the 1-1 redundancy
    // switch on; the engine stops on a frame that does not.
    PGMIO_PR_BITS_REQUIRE(m_change_element != nullptr, "m_change_element != 0");
    // frame_number is used as an index into this list, so the list must hold a frame for each
    // number that can be asked for.
    const std::deque<PGMIO_BIT_VECTOR*>* change_list = m_change_element->get_bv_list(0);
    PGMIO_PR_BITS_REQUIRE(change_list != nullptr && frame_number < change_list->size(), "frame_number < change frame list size");
    const PGMIO_BIT_VECTOR* old_frame = (*change_list)[frame_number];
    PGMIO_PR_BITS_REQUIRE(old_frame != nullptr, "old_bv != 0");
    const PGMIO_BITFIELD* image = m_element->get_bitfield();
    // Only the build status of the trial matters; the encoded result is dropped when the method
    // returns.
    PGMIO_BIT_VECTOR check(size, false, PGMIO_CORE_D4_FRAME);
    pgmio_trace(2, "%s", "Double Checking Old Mask Frame");
    m_f2p->set_allow_11_redund();
    m_f2p->reset_build_status();
    m_f2p->create_d4_red_frame(image, d4_list, old_frame,
                               check.get_base_address() + 4 * uint64_t{get_frame_data_offset(&check)});
    m_f2p->clear_allow_11_redund();
    if (d4_frame_refused(frame_number)) return nullptr;
    pgmio_trace(2, "%s", "Old Mask Frame OK");

    auto new_bv = std::make_unique<PGMIO_BIT_VECTOR>(size, false, PGMIO_CORE_D4_FRAME);
    PGMIO_PR_BITS_REQUIRE(new_bv->get_bit_size() % 8 == 0, "new_bv->get_bit_size() % 8 == 0");
    PGMIO_PR_BITS_REQUIRE(check.get_bit_size() / 8 == new_bv->get_bit_size() / 8,
                "(new_mask_bv->get_bit_size() / 8) == frame_size_in_bytes");
    // A full change mask turns on every redundancy switch and an AND frame only the 1-1 switch,
    // while an OR frame is encoded with none. Both switches are cleared afterwards whichever was
    // set, so no state carries over to the next frame.
    if (m_gen_full_change_mask_pr_bitstream)
        m_f2p->set_allow_all_redund();
    else if (inst_type == INST_AND)
        m_f2p->set_allow_11_redund();
    m_f2p->reset_build_status();
    m_f2p->create_d4_red_frame(image, d4_list, frame,
                               new_bv->get_base_address() + 4 * uint64_t{get_frame_data_offset(new_bv.get())});
    m_f2p->clear_allow_11_redund();
    m_f2p->clear_allow_all_redund();
    if (d4_frame_refused(frame_number)) return nullptr;
    return new_bv.release();
}

// Must follow each create_d4_red_frame call, as the status is the only sign of a failed encoding.
// Besides answering, it resets the status and marks the construction as failed, so a caller that
// gets true only has to return.
bool PGMIO_PR_BITS::d4_frame_refused(uint32_t frame_number) {
    if (m_f2p->get_build_status() == PGMIO_F2P_BUILD_STATUS::OK) return false;
    m_f2p->reset_build_status();
    // The mask or image data come from the PMSF: the generation fails with
    // the first such frame, posted by create_pr_bitstream.
    fail_construction(pgmio_msg_e_fail_to_update_bitstream_reason(
        pgmio_format("The PR bitstream of %s cannot be generated: frame %u holds data its redundancy encoding "
                     "cannot carry.",
                     output_device_name(), frame_number)));
    return true;
}

// ---------------------------------------------------------------------------
// Data instructions.
// ---------------------------------------------------------------------------

void PGMIO_PR_BITS::add_cram_data_instruction(PGMIO_BIT_VECTOR* frame, uint32_t frame_size_class, uint32_t inst_type,
                                              uint32_t frame_number) {
    PGMIO_PR_BITS_REQUIRE(inst_type == INST_AND || inst_type == INST_OR || inst_type == INST_SCRUB,
                "Unsupported PR instruction type");
    PGMIO_PR_BITS_REQUIRE(frame != nullptr, "bv != 0");

    // The frame used: a D4 frame for a redundancy row, a copy carrying its
    // EDCRC for a scrub, else the frame itself.
    std::unique_ptr<PGMIO_BIT_VECTOR> new_bv;
    // The redundancy test comes first because create_d4_frame already writes the EDCRC of a scrub
    // frame. A plain scrub frame is copied so that the caller's frame is not altered by
    // write_frame_edcrc.
    if (is_redundancy_frame(frame_number)) {
        new_bv.reset(create_d4_frame(frame, frame_number, inst_type));
        if (!new_bv) return;  // refused: the generation fails
    } else if (inst_type == INST_SCRUB) {
        new_bv = std::make_unique<PGMIO_BIT_VECTOR>(*frame);
        write_frame_edcrc(new_bv.get(), frame_number);
    }
    const PGMIO_BIT_VECTOR* tmp_bv = new_bv ? new_bv.get() : frame;
    PGMIO_PR_BITS_REQUIRE(tmp_bv != nullptr, "tmp_bv != 0");
    PGMIO_PR_BITS_REQUIRE(tmp_bv->get_bit_size() % 8 == 0, "(tmp_bv->get_bit_size() % 8) == 0");

    const uint64_t frame_bytes = tmp_bv->get_bit_size() / 8;
    const uint64_t lead = static_cast<uint64_t>(m_frame_lead_dwords);
    const uint64_t data_offset = get_frame_data_offset(tmp_bv);
    const uint64_t tail = tail_dwords();
    const uint64_t skipped_words = data_offset + tail + (inst_type == INST_SCRUB ? 0 : edcrc_dwords());
    PGMIO_PR_BITS_REQUIRE(frame_bytes >= 4 * skipped_words && data_offset >= lead, "frame bytes >= lead, tail and EDCRC bytes");
    // The body drops the common lead and the tail but keeps room for the extra lead and the EDCRC.
    // Take 205 words with lead 1, data offset 3, EDCRC 1 and tail 1: the body has 203 words and
    // the data start at its word 2. A scrub copies 201 words, EDCRC included; AND and OR copy 200
    // and leave the last word zero.
    const uint64_t body_bytes = frame_bytes - 4 * (lead + tail);
    const uint64_t copy_bytes = frame_bytes - 4 * skipped_words;
    uint8_t* body = zeroed_scratch(body_bytes);
    uint8_t* data = body + 4 * (data_offset - lead);
    std::memcpy(data, tmp_bv->get_base_address() + 4 * data_offset, copy_bytes);

    // Asked of the frame actually used, so a plain frame that was re-encoded for a redundancy row
    // is announced as D4.
    const PGMIO_BIT_VECTOR_TYPE type_bv = tmp_bv->get_type();
    const uint32_t frame_kind = type_bv == PGMIO_CORE_FRAME ? PR_FRAME_KIND_NON_D4 : PR_FRAME_KIND_D4;

    uint32_t kind = inst_type;
    if (inst_type == INST_AND && m_gen_compress_friendly_pr_bitstream) {
        // AND-NOT with the inverted data writes the same bits; a frame that
        // is mostly ones compresses better inverted.
        uint64_t zeros = 0;
        uint64_t ones = 0;
        count_nibbles(data, copy_bytes, zeros, ones);
        pgmio_trace(2, "For frame = %d, total number of nibble 0s = %d, nibble 1s = %d", frame_number, zeros, ones);
        // On a tie the plain AND stays. For the bytes FF FF 0F 00 there are five 0xF nibbles and
        // three 0x0, so they become 00 00 F0 FF under AND-NOT. Only the copied data are inverted;
        // the zeroed extra lead and EDCRC words of the body remain zero.
        if (ones > zeros) {
            pgmio_trace(2, "Use AND-NOT instruction for frame = %d", frame_number);
            invert_bytes(data, copy_bytes);
            kind = INST_AND_NOT;
        }
    }

    PGMIO_PR_INST inst = make_inst(kind, frame_kind, frame_size_class);
    inst.build_data_instruction(body, body_bytes, frame_number);
    append_inst(std::move(inst));
}

// Unlike add_cram_data_instruction, it does no encoding and writes no EDCRC: the frame must
// already be a finished D4 frame, and its words are taken directly. With the setting turned off it
// returns before any check and appends nothing.
void PGMIO_PR_BITS::do_cram_data_instruction(PGMIO_BIT_VECTOR* frame, uint32_t frame_size_class, uint32_t inst_type,
                                             uint32_t frame_number, uint32_t next_frame_size) {
    pgmio_trace(2, "do_cram_data_instruction: frame_number = %d", frame_number);
    if (!seq_settings().do_cram_data_instruction) return;
    PGMIO_PR_BITS_REQUIRE(inst_type == INST_AND || inst_type == INST_OR, "(inst_type == INST_AND) || (inst_type == INST_OR)");
    PGMIO_PR_BITS_REQUIRE(frame != nullptr, "bv != 0");
    PGMIO_PR_BITS_REQUIRE(frame->get_bit_size() % 8 == 0, "(bv->get_bit_size() % 8) == 0");
    PGMIO_PR_BITS_REQUIRE(frame->get_type() == PGMIO_CORE_D4_FRAME, "type_bv == PGMIO_CORE_D4_FRAME");

    // The words from the one before the data through the EDCRC.
    const uint64_t frame_bytes = frame->get_bit_size() / 8;
    const uint64_t data_offset = get_frame_data_offset(frame);
    const uint64_t lead = static_cast<uint64_t>(m_frame_lead_dwords);
    // The body begins one word before the data, so an offset of 0 would make the start wrap
    // around. The size test does the same for the subtraction that follows.
    PGMIO_PR_BITS_REQUIRE(data_offset >= 1 && frame_bytes >= 4 * (lead + tail_dwords()) && lead >= 1,
                "frame bytes >= lead and tail bytes");
    const uint64_t body_bytes = frame_bytes - 4 * lead - 4 * uint64_t{tail_dwords()} + 4;
    // The body is read straight from the frame without a scratch copy, so this check is what keeps
    // the read within the frame.
    PGMIO_PR_BITS_REQUIRE(4 * (data_offset - 1) + body_bytes <= frame_bytes, "body inside the frame");

    uint32_t kind = 0;
    // With m_pr_use_base set, the frame is sent as a scrub whether an AND or an OR was asked for,
    // and the compress-friendly restriction does not apply. That restriction is tested only on the
    // way to an AND.
    if (m_pr_use_base) {
        kind = INST_SIZED_SCRUB;
    } else if (inst_type == INST_OR) {
        kind = INST_SIZED_OR;
    } else {
        PGMIO_PR_BITS_REQUIRE(!m_gen_compress_friendly_pr_bitstream,
                    "AND-NOT instructions are currently not available in the frame generator flow");
        kind = INST_SIZED_AND;
    }
    PGMIO_PR_INST inst = make_inst(kind, PR_FRAME_KIND_D4, frame_size_class);
    inst.build_sized_data_instruction(frame->get_base_address() + 4 * (data_offset - 1), body_bytes, frame_number,
                                      next_frame_size);
    append_inst(std::move(inst));
}

void PGMIO_PR_BITS::do_eram_data_instruction(PGMIO_BIT_VECTOR* frame, uint32_t frame_size_class, uint32_t inst_type,
                                             uint32_t frame_number) {
    pgmio_trace(2, "do_eram_data_instruction: frame_number = %d", frame_number);
    PGMIO_PR_BITS_REQUIRE(frame != nullptr, "bv != 0");
    PGMIO_PR_BITS_REQUIRE(inst_type == INST_SCRUB, "inst_type == INST_SCRUB");
    PGMIO_PR_BITS_REQUIRE(frame->get_bit_size() % 8 == 0, "(bv->get_bit_size() % 8) == 0");
    PGMIO_PR_BITS_REQUIRE(frame->get_type() == PGMIO_CORE_FRAME, "type_bv == PGMIO_CORE_FRAME");

    // Every word but the first and the tail: from the word before the data
    // up to the tail.
    const uint64_t frame_bytes = frame->get_bit_size() / 8;
    const uint64_t tail_bytes = 4 * uint64_t{tail_dwords()};
    // Guards the subtractions below: a lead of 0 would make `first` wrap, and a frame shorter than
    // lead and tail would give a huge copy length.
    PGMIO_PR_BITS_REQUIRE(m_eram_frame_lead_dwords >= 1 && frame_bytes >= tail_bytes + 4 * uint64_t(m_eram_frame_lead_dwords),
                "frame bytes >= lead and tail bytes");
    const uint64_t body_bytes = frame_bytes - tail_bytes - 4;
    const uint64_t first = 4 * (static_cast<uint64_t>(m_eram_frame_lead_dwords) - 1);
    uint8_t* body = zeroed_scratch(body_bytes);
    // The body size does not depend on the lead, but the number of words left to copy does. For
    // 100 words with 1 tail word the body has 98; a lead of 2 copies all 98 from word 1, while a
    // lead of 4 starts at word 3 and copies 96, leaving two zero words at the end. The minimum
    // covers a lead of 1, where 99 words would be left.
    std::memcpy(body, frame->get_base_address() + first, std::min(body_bytes, frame_bytes - tail_bytes - first));

    PGMIO_PR_INST inst = make_inst(INST_ERAM_DATA, PR_FRAME_KIND_NON_D4, frame_size_class);
    inst.build_eram_data_instruction(body, body_bytes, frame_number);
    append_inst(std::move(inst));
}

// ---------------------------------------------------------------------------
// HPS data.
// ---------------------------------------------------------------------------

void PGMIO_PR_BITS::do_hps_data_instruction(const uint8_t* data, uint64_t word_offset, uint32_t size_in_words,
                                            uint32_t frame_size_class, uint32_t frame_number) {
    pgmio_trace(2, "do_hps_data_instruction: frame_number = %d", frame_number);
    // Three parts have the rounded-up quarter and dra0 takes what is left: 10 words split into 3 +
    // 3 + 3 + 1, and 16379 into three times 4095 plus 4094. For a very small frame the subtraction
    // wraps, as 5 - 6 does, and the huge result fails the check below.
    const uint32_t dra1_2_3_length = (size_in_words + 3) / 4;
    const uint32_t dra0_length = size_in_words - 3 * dra1_2_3_length;
    PGMIO_PR_BITS_REQUIRE(dra0_length <= dra1_2_3_length, "dra0_length <= dra1_2_3_length");
    pgmio_trace(2, "data_size is %d", size_in_words);
    pgmio_trace(2, "dra0_length is %d", dra0_length);
    pgmio_trace(2, "dra1_2_3_length is %d", dra1_2_3_length);

    // A zero word (it receives the lengths) and the frame's data words.
    const uint64_t body_bytes = 4 + 4 * uint64_t{size_in_words};
    uint8_t* body = zeroed_scratch(body_bytes);
    std::memcpy(body + 4, data + 4 * word_offset, 4 * uint64_t{size_in_words});

    PGMIO_PR_INST inst = make_inst(INST_SIZED_SCRUB, PR_FRAME_KIND_NON_D4, frame_size_class);
    inst.build_hps_data_instruction(body, body_bytes, dra0_length, dra1_2_3_length, frame_number);
    append_inst(std::move(inst));
}

// Appends the frames and their closing instructions, but neither header nor tail. Every test that
// can answer false comes before the first append, so the list is unchanged when it does.
bool PGMIO_PR_BITS::add_hps_data() {
    if (!check_construction_status()) return false;
    PGMIO_PR_BITS_REQUIRE(m_element != nullptr, "m_element != 0");
    const PGMIO_BITFIELD* image = m_element->get_bitfield();
    // A missing image counts as zero bytes. Its average frame size is then 0, which the range
    // check refuses, so the null data pointer is never read.
    const uint64_t byte_size = image ? image->get_byte_size() : 0;
    const uint8_t* data = image ? image->get_base_address() : nullptr;

    // The data come from the user's file: a size that cannot be cut into
    // frames of 10 to 16379 words answers false (the caller reports it).
    if (byte_size % 4 != 0) {
        pgmio_trace(2, "HPS data must be four-byte aligned: %llu bytes", static_cast<unsigned long long>(byte_size));
        return false;
    }
    const uint64_t words = byte_size / 4;
    // At least three frames, so that a first, a regular and a last one exist; beyond that, as many
    // as the largest frame size requires. 100000 words need 7 frames, with an average of 14285 + 1
    // = 14286.
    const uint64_t frames = std::max<uint64_t>(3, (words + k_hps_max_frame_words - 1) / k_hps_max_frame_words);
    pgmio_trace(2, "Total frames for HPS data is %llu", static_cast<unsigned long long>(frames));
    const uint64_t average = words / frames + (words % k_hps_max_frame_words == 0 ? 0 : 1);
    pgmio_trace(2, "average_frame_size_in_dword is %llu", static_cast<unsigned long long>(average));
    if (average < k_hps_min_frame_words || average > k_hps_max_frame_words) {
        pgmio_trace(2, "HPS data of %llu words: the average frame size is outside 10 to 16379 words",
                    static_cast<unsigned long long>(words));
        return false;
    }
    const uint64_t before_last = average * (frames - 1);
    // The last frame takes the remainder: 100000 - 6 * 14286 = 14284 words. For 32 words the
    // frames are 11, 11 and 10, which passes, while 30 words leave only 8 for the last frame and
    // are refused. If the earlier frames already exceed the data, 0 is used in place of a wrapped
    // difference, and the range check refuses it.
    const uint64_t last = words >= before_last ? words - before_last : 0;
    pgmio_trace(2, "last_frame_size_in_dword is %llu", static_cast<unsigned long long>(last));
    if (last < k_hps_min_frame_words || last > k_hps_max_frame_words) {
        pgmio_trace(2, "HPS data of %llu words: the last frame size is outside 10 to 16379 words",
                    static_cast<unsigned long long>(words));
        return false;
    }
    // The dynamic pad records the stream's data size in one 32-bit word:
    // the frames (4 words each beside their data), the closing instructions
    // and the pad must fit it.
    uint64_t data_words = 0;
    // Uses the same rule for what counts as data as add_tail_with_dynamic_pad. If the two
    // differed, an oversized file could pass here and then end in that method's internal error.
    for (const PGMIO_PR_INST& inst : m_pr_inst_list)
        if (!inst.get_code().is_header_data() && !inst.get_code().is_tail_data()) data_words += inst.get_word_count();
    // Stands for the four instructions appended after the frame loop, with m_write_count covering
    // part of the first. Adding an instruction there means adding its words here.
    const uint64_t closing_words = uint64_t{m_write_count} + 3 + 7 + 21 + 2;
    // The longest pad that can occur, 251 + 504 = 755 words, so the test holds for every
    // remainder.
    const uint64_t max_pad = k_pad_block_words - 1 + k_pad_extra_words;
    if (frames > 0xFFFFFFFFu || data_words + words + 4 * frames + closing_words + max_pad > 0xFFFFFFFFu) {
        pgmio_trace(2, "HPS data of %llu words: the stream's data size does not fit 32 bits",
                    static_cast<unsigned long long>(words));
        return false;
    }

    // m serves as the frame number and, times the average, as the word offset of the frame. With
    // at least three frames, the first and the last are never the same one. The size check above
    // also makes the cast of m to 32 bits lossless.
    for (uint64_t m = 0; m < frames; ++m) {
        const bool is_last = m == frames - 1;
        const uint32_t frame_class = m == 0 ? PR_FRAME_FIRST : (is_last ? PR_FRAME_LAST : PR_FRAME_REG);
        do_hps_data_instruction(data, average * m, static_cast<uint32_t>(is_last ? last : average), frame_class,
                                static_cast<uint32_t>(m));
    }
    add_write_last_counted();
    // No CLEAR_AR before this CRAM_CONFIG_DONE.
    add_cram_config_done_only();
    // The ERAM write-last goes between the two config-done instructions; the generator flow's tail
    // builder has no such instruction at this place.
    add_eram_write_last();
    add_eram_config_done();
    return true;
}
