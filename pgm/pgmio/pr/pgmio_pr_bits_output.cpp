// The output step of the PR bitstream generator (PGMIO_PR_BITS, see
// h/pgmio_pr_bits.h): the instruction list of a finished generation becomes
// parts of bit vectors, which are compressed, encrypted, given the PR
// bitstream id and the enhanced compression with its alignment as the
// object's options ask, and written as the raw binary file (.rbf) through
// the page writer; by developer setting a text copy follows, a MIF or a word
// list (.pttf), dumped from the instruction list or converted from the
// written .rbf.
//
// Stream order: a part is built in execution order (the instructions in
// list order, each closing instruction behind its body), and every patch
// here (the id, the header flag, the alignment) reads it in that order. The
// page writer and the enhanced compressor lay a list out from its last
// element to its first, so they are handed the part reversed: the file then
// holds the instructions in list order.
//
// User-visible failures are posted here once and answer false, with no new
// file: a part that does not shrink under compression, a failed enhanced
// compression, a missing key or imported IV, a failed AES run, an alignment
// setting other than 8, 16 or 32, a file that cannot be written or read
// back. Key and IV are only borrowed from the element and never traced or
// written. Broken invariants of the object's own lists are internal errors.
//
// Callers: the PR command flows (write_pr_bitstream) and the tests.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "basekit/no_cancel.h"
#include "pathkit/fio_extension.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_f2p_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_page_writer.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_inst.h"
#include "prefstore/prefstore.h"
#include "pgmio_owned_push.h"

namespace {

// Bits of the zero lead-in in front of a compressed body.
constexpr uint64_t k_lead_in_bits = 640;
constexpr uint64_t k_encrypted_lead_in_bits = 96;
// The byte of the enhanced-compression alignment pad.
constexpr unsigned char k_align_fill = 0x77;
// Text files are formatted into, and the .rbf read back in, blocks of this
// size (even, so no 16-bit word straddles two blocks).
constexpr size_t k_text_block = size_t{1} << 20;

bool is_closer(const PGMIO_PR_INST& inst) {
    const uint32_t kind = inst.get_code().m_kind;
    return kind == INST_PR_DONE || kind == INST_CRAM_CONFIG_DONE;
}

// Index of the first instruction of `kind` at or after `from`; the list's
// size when there is none.
size_t find_kind(const std::vector<PGMIO_PR_INST>& list, size_t from, uint32_t kind) {
    for (size_t i = from; i < list.size(); ++i)
        if (list[i].get_code().m_kind == kind) return i;
    return list.size();
}

uint64_t part_bits(const PGMIO_PR_BV_LIST& part) {
    uint64_t bits = 0;
    for (const PGMIO_BIT_VECTOR* v : part) bits += v->get_bit_size();
    return bits;
}

void delete_vectors(PGMIO_PR_BV_LIST& list) {
    for (PGMIO_BIT_VECTOR* v : list) delete v;
    list.clear();
}

// A finished part held aside while the next one is made; freed on every
// way out.
struct HELD_PART {
    PGMIO_PR_BV_LIST list;
    HELD_PART() = default;
    HELD_PART(const HELD_PART&) = delete;
    HELD_PART& operator=(const HELD_PART&) = delete;
    ~HELD_PART() { delete_vectors(list); }
};

// Byte `index` of the part's stream in list order, every vector whole bytes
// (checked by the caller); null past the end.
unsigned char* stream_byte(PGMIO_PR_BV_LIST& part, uint64_t index) {
    for (PGMIO_BIT_VECTOR* v : part) {
        const uint64_t n = v->get_bit_size() / 8;
        if (index < n) return v->get_base_address() + index;
        index -= n;
    }
    return nullptr;
}

void require_whole_bytes(const PGMIO_PR_BV_LIST& part) {
    for (const PGMIO_BIT_VECTOR* v : part) PGMIO_PR_BITS_REQUIRE(v->get_bit_size() % 8 == 0, "(size_in_bits % 8) == 0");
}

FIO_PATH text_path_of(const FIO_PATH& output, bool mif) {
    FIO_PATH path = output;
    if (mif)
        path.extension(FIO_EXT_MIF);
    else
        path.extension("pttf");
    return path;
}

// The settings the output reads, once per write.
struct OUTPUT_SETTINGS {
    bool align = true;
    int align_bits = 32;
    bool skip_last_byte = true;
};

OUTPUT_SETTINGS read_output_settings() {
    OUTPUT_SETTINGS s;
    s.align = cfg_is_on("pgmio_pr_align_enhanced_compression", true);
    s.align_bits = cfg_get_int_value("pgmio_pr_align_enhanced_compression_to_bit", 32);
    s.skip_last_byte = cfg_is_on("pgmio_pr_skip_last_byte", true);
    return s;
}

// ---- text files

// A text file written whole or not at all: formatted into a block buffer,
// the buffer written out when full, the file put in place by finish().
class TEXT_FILE {
public:
    explicit TEXT_FILE(const std::string& full_path) : m_temp(full_path) {
        // The buffer first: a constructor that throws leaves no stream.
        m_buffer.resize(k_text_block);
        if (!full_path.empty()) m_file = m_temp.open_stream();
    }
    ~TEXT_FILE() { bk_close_file(m_file); }
    TEXT_FILE(const TEXT_FILE&) = delete;
    TEXT_FILE& operator=(const TEXT_FILE&) = delete;

    bool is_open() const { return m_file != nullptr; }

    // Room for n more characters at the returned position; advance() tells
    // how many were used.
    char* room(size_t n) {
        if (m_used + n > m_buffer.size()) flush();
        if (n > m_buffer.size()) m_buffer.resize(n);
        return m_buffer.data() + m_used;
    }
    void advance(char* end) { m_used = static_cast<size_t>(end - m_buffer.data()); }
    void put(const std::string& text) {
        char* at = room(text.size());
        std::memcpy(at, text.data(), text.size());
        advance(at + text.size());
    }

    // Writes what is left and puts the file in place; false when any write
    // failed (the target then stays as it was).
    bool finish() {
        flush();
        bool ok = !m_failed && std::fflush(m_file) == 0;
        ok = bk_close_file(m_file) == 0 && ok;
        return ok && m_temp.commit();
    }

private:
    void flush() {
        if (m_used != 0 && std::fwrite(m_buffer.data(), 1, m_used, m_file) != m_used) m_failed = true;
        m_used = 0;
    }

    // Declared before the stream's buffer and closed in the destructor's
    // body, so the stream is closed before an uncommitted file is removed.
    FIO_TEMP_OUTPUT m_temp;
    std::FILE* m_file = nullptr;
    std::vector<char> m_buffer;
    size_t m_used = 0;
    bool m_failed = false;
};

constexpr char k_hex_digits[] = "0123456789ABCDEF";

char* put_hex4(char* at, uint32_t v) {
    at[0] = k_hex_digits[(v >> 12) & 0xF];
    at[1] = k_hex_digits[(v >> 8) & 0xF];
    at[2] = k_hex_digits[(v >> 4) & 0xF];
    at[3] = k_hex_digits[v & 0xF];
    return at + 4;
}

// Upper-case hexadecimal without leading zeros ("0" for 0).
char* put_hex(char* at, uint64_t v) {
    char digits[16];
    int n = 0;
    do {
        digits[n++] = k_hex_digits[v & 0xF];
        v >>= 4;
    } while (v != 0);
    while (n != 0) *at++ = digits[--n];
    return at;
}

// The lines of a text output, one 16-bit word each: "<address>\t:\t<word>;"
// in a MIF, the word alone in a word list; four upper-case digits, then a
// line feed. The MIF's running address is kept as text and counted up in
// place, so a line costs a few stores rather than a number conversion.
class TEXT_WORDS {
public:
    TEXT_WORDS(TEXT_FILE& file, bool mif) : m_file(file), m_mif(mif) { set_address(0); }

    void set_address(uint64_t address) { m_n = static_cast<size_t>(put_hex(m_digits, address) - m_digits); }

    void put(uint32_t word) {
        char* at = m_file.room(32);  // the longest line is 26 characters
        if (m_mif) {
            std::memcpy(at, m_digits, m_n);
            at += m_n;
            *at++ = '\t';
            *at++ = ':';
            *at++ = '\t';
        }
        at = put_hex4(at, word);
        if (m_mif) *at++ = ';';
        *at++ = '\n';
        m_file.advance(at);
        if (m_mif) next_address();
    }

private:
    void next_address() {
        for (size_t i = m_n; i-- > 0;) {
            char& digit = m_digits[i];
            if (digit == '9') {
                digit = 'A';
                return;
            }
            if (digit != 'F') {
                ++digit;
                return;
            }
            digit = '0';
        }
        // Every digit was F: the address grows by one digit.
        std::memmove(m_digits + 1, m_digits, m_n);
        m_digits[0] = '1';
        ++m_n;
    }

    TEXT_FILE& m_file;
    const bool m_mif;
    char m_digits[17];  // up to 16 digits, room for the carry
    size_t m_n = 0;
};

void put_mif_header(TEXT_FILE& file, uint64_t depth) {
    std::ostringstream header;
    PGMIO_PR_BITS::write_mif_header(header, 16, depth);
    file.put(header.str());
}

uint64_t file_size(const std::string& path, bool& ok) {
    struct stat st {};
    ok = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    return ok ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

// ---- the whole output

// The page writer's own extension rule.
FIO_PATH PGMIO_PR_BITS::raw_output_path(const FIO_PATH& output) {
    FIO_PATH path = output;
    if (path.extension().find("rbf") == std::string::npos) path.extension(FIO_EXT_RBF);
    return path;
}

bool PGMIO_PR_BITS::write_pr_bitstream() {
    if (!check_construction_status()) return false;
    PGMIO_PR_BITS_REQUIRE(!m_pr_inst_list.empty(), "!m_pr_inst_list.empty()");
    const OUTPUT_SETTINGS settings = read_output_settings();
    // Everything that can be refused is checked before any file is written.
    if (m_use_enhanced_compression && settings.align && settings.align_bits != 8 && settings.align_bits != 16 &&
        settings.align_bits != 32) {
        pgmio_post(pgmio_msg_e_fail_to_update_bitstream_reason(
            pgmio_format("The setting pgmio_pr_align_enhanced_compression_to_bit is %d; it must be 8, 16 or 32.",
                         settings.align_bits)));
        return false;
    }
    if (will_encrypt_parts() && !check_encryption_material()) return false;

    // The es_enable pass leads the list: its part is made first but written
    // only once the main part is ready, so a main part that cannot be made
    // leaves no es_enable file.
    HELD_PART es_part;
    if (m_pr_use_base) take_es_enable_part(es_part.list);

    // An HPS stream is written whole: its ERAM closers, dynamic pad and tail
    // follow its last CRAM closer, where the direct flow's split would end.
    if (m_fbgen_flow || m_hps_stream) {
        split_with_fbgen(false);
        if (!finish_parts_with_fbgen(false)) return false;
    } else {
        split_at_pr_done();
        if (!finish_parts()) return false;
    }
    PGMIO_PR_BITS_REQUIRE(m_vec_of_bv_list.size() == 1, "m_vec_of_bv_list.size() == 1");

    // Without compression and encryption the first instruction pass carried
    // the id already (and m_prpof_id is 0); an encrypted bitstream gets none.
    if (m_prpof_id != 0 && m_use_compression && !m_use_encryption && !m_fbgen_flow) patch_prpof_id();

    if (m_use_enhanced_compression && !enhance_part(settings.align, settings.align_bits, settings.skip_last_byte))
        return false;

    if (m_pr_use_base && !write_es_enable_file(es_part.list)) return false;
    if (!write_part_file(m_vec_of_bv_list.front(), m_output_path)) return false;
    return write_text_outputs();
}

bool PGMIO_PR_BITS::will_encrypt_parts() const { return !m_fbgen_flow && m_use_encryption && !m_pr_debug_encryption; }

bool PGMIO_PR_BITS::check_encryption_material() const {
    const char* missing = nullptr;
    if (m_element->get_key(PGM_AES_KEY_1) == nullptr || m_element->get_n_key_bits() == 0)
        missing = "no encryption key.";
    else if (!m_element->import_iv() || m_element->get_n_iv_bits() == 0)
        missing = "no imported initialisation vector.";
    if (missing == nullptr) return true;
    post_cannot_encrypt(missing);
    return false;
}

void PGMIO_PR_BITS::post_cannot_encrypt(const char* reason) const {
    pgmio_post(pgmio_msg_e_fail_to_update_bitstream_reason(
        pgmio_format("Cannot encrypt the PR bitstream of %s: %s", output_device_name(), reason)));
}

std::string PGMIO_PR_BITS::output_device_name() const {
    const ZOD_AVOICE* device = m_element->get_device();
    return device != nullptr ? device->get_name() : std::string();
}

void PGMIO_PR_BITS::take_es_enable_part(PGMIO_PR_BV_LIST& es_part) {
    split_with_fbgen(true);
    // The es pass compresses nothing, so its finish cannot fail.
    const bool finished = finish_parts_with_fbgen(true);
    PGMIO_PR_BITS_REQUIRE(finished && m_vec_of_bv_list.size() == 1, "m_vec_of_bv_list.size() == 1");
    es_part.swap(m_vec_of_bv_list.front());
    clear_parts();
}

bool PGMIO_PR_BITS::write_es_enable_file(PGMIO_PR_BV_LIST& es_part) {
    FIO_PATH es_path("es_enable");
    es_path.extension(FIO_EXT_RBF);
    m_ccf->set_output_file(&es_path);
    const bool written = write_part_file(es_part, es_path);
    m_ccf->set_output_file(&m_output_path);
    return written;
}

void PGMIO_PR_BITS::clear_parts() {
    for (PGMIO_PR_BV_LIST& part : m_vec_of_bv_list) delete_vectors(part);
    m_vec_of_bv_list.clear();
}

bool PGMIO_PR_BITS::write_part_file(PGMIO_PR_BV_LIST& part, const FIO_PATH& path) {
    // The writer lays its list out last element first. The part's frames are
    // the whole bitstream and nothing reads them after the write: they move to
    // the writer rather than being copied, and the part is left empty.
    PGMIO_PR_BV_LIST file_order(part.rbegin(), part.rend());
    part.clear();
    const uint64_t errors_before = msg_error_count();
    if (pgmio_write_bitstream_taking_frames(file_order, m_ccf, m_element->get_device(), nullptr, 0)) return true;
    // The writer posts its own failures; one it did not post is ours to tell.
    if (msg_error_count() == errors_before) pgmio_post_file_io_error(path.fullpath());
    return false;
}

bool PGMIO_PR_BITS::enhance_part(bool align, int align_bits, bool skip_last_byte) {
    pgmio_debug(2, "%s",
                m_use_32bit_mode_dyn_cmp ? "Use enhanced compression (32-bit mode) to compress PR's RBF"
                                         : "Use enhanced compression (8-bit mode) to compress PR's RBF");
    PGMIO_PR_BV_LIST& part = m_vec_of_bv_list.front();
    // The compressor reads its list last element first.
    PGMIO_PR_BV_LIST work(part.rbegin(), part.rend());
    part.clear();
    const bool compressed = PGMIO_F2P::adv_dynamic_compress_bitstream(work, m_use_32bit_mode_dyn_cmp);
    part.swap(work);
    if (!compressed) {
        pgmio_post(pgmio_msg_e_fail_to_update_bitstream_reason(pgmio_format(
            "The PR bitstream of %s could not be compressed: enhanced compression failed.", output_device_name())));
        return false;
    }
    if (!m_use_scrub && m_write_block_memory_contents) mark_block_memory_in_header();
    if (align) align_enhanced_part(static_cast<uint32_t>(align_bits), skip_last_byte);
    return true;
}

void PGMIO_PR_BITS::align_enhanced_part(uint32_t align_bits, bool skip_last_byte) {
    PGMIO_PR_BITS_REQUIRE(align_bits == 32 || align_bits == 16 || align_bits == 8,
                   "align_bit == 32 || align_bit == 16 || align_bit == 8");
    PGMIO_PR_BV_LIST& part = m_vec_of_bv_list.front();
    require_whole_bytes(part);
    const uint64_t bits = part_bits(part);
    const uint64_t r = bits % align_bits;
    if (m_fbgen_flow && (r == 8 || align_bits == 8) && skip_last_byte) {
        // The stream without its last byte: the last vector that holds bytes
        // gives one up, in place.
        for (auto it = part.rbegin(); it != part.rend(); ++it) {
            PGMIO_BIT_VECTOR* v = *it;
            if (v->get_bit_size() < 8) continue;
            v->adopt_data(v->get_bit_size() - 8, v->get_base_address());
            return;
        }
        PGMIO_PR_BITS_REQUIRE(false, "size_in_bits >= 8");
    }
    if (m_fbgen_flow && r == 0) return;
    // The direct flow pads an aligned stream by a whole alignment unit too.
    auto pad = std::make_unique<PGMIO_BIT_VECTOR>(uint64_t{align_bits - r}, false, PGMIO_GENERAL_BV_FRAME);
    std::memset(pad->get_base_address(), k_align_fill, (align_bits - r) / 8);
    m_vec_of_bv_list.emplace_back();
    pgmio_push_back_owned(m_vec_of_bv_list.back(), std::move(pad));
    merge_parts();
}

// ---- direct flow: split and finish

void PGMIO_PR_BITS::split_at_pr_done() {
    PGMIO_PR_BITS_REQUIRE(!m_pr_inst_list.empty(), "!m_pr_inst_list.empty()");
    PGMIO_PR_BITS_REQUIRE(m_vec_of_bv_list.empty(), "m_vec_of_bv_list.empty()");
    size_t body_start = 0;
    for (size_t i = 0; i < m_pr_inst_list.size(); ++i) {
        if (!is_closer(m_pr_inst_list[i])) continue;
        PGMIO_PR_BV_LIST part;
        // A closer with nothing before it (masks that select nothing) makes
        // a part alone.
        if (i > body_start) part.push_back(concatenate_instructions(body_start, i));
        part.push_back(concatenate_instructions(i, i + 1));
        m_vec_of_bv_list.push_back(std::move(part));
        pgmio_trace(2, "Found PR_DONE Instruction #%d", static_cast<int>(m_vec_of_bv_list.size() - 1));
        body_start = i + 1;
    }
}

bool PGMIO_PR_BITS::finish_parts() {
    // Two parts only when the first of two PR phases was closed: the special
    // bitstreams (full change, freeze only) have one closer.
    const bool two_phases = m_use_double_pr && !m_gen_full_change_mask_pr_bitstream && !m_gen_freeze_mask_pr_bitstream;
    if (two_phases)
        PGMIO_PR_BITS_REQUIRE(m_vec_of_bv_list.size() == 2, "m_vec_of_bv_list.size() == 2");
    else
        PGMIO_PR_BITS_REQUIRE(m_vec_of_bv_list.size() == 1, "m_vec_of_bv_list.size() == 1");
    if (m_use_encryption && m_pr_debug_encryption && m_pr_debug_encryption_by_setting)
        pgmio_post_security_setting("pgmio_pr_debug_encryption", "on",
                                    "the partial-reconfiguration bitstream " + m_output_path.fullpath() +
                                        " is written unencrypted although the design asks for encryption");
    for (PGMIO_PR_BV_LIST& part : m_vec_of_bv_list) {
        if (m_use_compression && compress_part(part)) {
            pgmio_post(pgmio_msg_e_fail_to_update_bitstream_reason(
                pgmio_format("The PR bitstream of %s could not be compressed.", output_device_name())));
            return false;
        }
        if (m_use_encryption && !m_pr_debug_encryption && !encrypt_part(part)) return false;
    }
    merge_parts();
    return true;
}

bool PGMIO_PR_BITS::compress_part(PGMIO_PR_BV_LIST& part) {
    PGMIO_PR_BITS_REQUIRE(!part.empty(), "!bit_vec_list.empty()");
    const ZOD_AVOICE* device = m_element->get_device();
    bool failed = false;

    // The closing instruction alone.
    PGMIO_PR_BV_LIST closer{part.back()};
    part.pop_back();
    PGMIO_F2P::compress_bitstream(failed, closer, device, true, PGMIO_CONFIG_SCHEME(0), false);
    PGMIO_PR_BITS_REQUIRE(closer.size() == 1, "tmp_list.size() == 1");
    PGMIO_PR_BITS_REQUIRE(closer.front()->get_bit_size() % 16 == 0,
                   "(tmp_list.front()->get_bit_size() % (8 * sizeof(WORD))) == 0");

    // The body behind its zero lead-in (the lead-in alone for an empty body).
    pgmio_push_front_owned(
        part, std::make_unique<PGMIO_BIT_VECTOR>(m_use_encryption ? k_encrypted_lead_in_bits : k_lead_in_bits, false,
                                                 PGMIO_GENERAL_BV_FRAME));
    PGMIO_F2P::compress_bitstream(failed, part, device, true, PGMIO_CONFIG_SCHEME(0), false);
    PGMIO_PR_BITS_REQUIRE(part.size() == 1, "bit_vec_list.size() == 1");
    PGMIO_PR_BITS_REQUIRE(part.front()->get_bit_size() % 16 == 0,
                   "(bit_vec_list.front()->get_bit_size() % (8 * sizeof(WORD))) == 0");
    part.push_back(closer.front());
    return failed;
}

bool PGMIO_PR_BITS::encrypt_part(PGMIO_PR_BV_LIST& part) {
    if (!check_encryption_material()) return false;
    PGMIO_F2P f2p(m_element->get_device(), m_element->get_user_display_name());
    const unsigned char* iv = f2p.get_iv_for_pr(m_element);

    require_whole_bytes(part);
    const std::unique_ptr<PGMIO_BIT_VECTOR> stitched(PGMIO_BIT_VECTOR::byte_stitch(part, false));
    const uint64_t bits = stitched->get_bit_size();
    delete_vectors(part);
    unsigned char* out = nullptr;
    uint32_t out_len = 0;
    // The engine counts bits in 32 bits.
    const bool encrypted =
        bits != 0 && bits <= 0xFFFFFFFFu &&
        PGMIO_F2P::encrypt(PGMIO_AES_MODE_CTR_FILLED, m_element->get_key(PGM_AES_KEY_1), m_element->get_n_key_bits(),
                           iv, m_element->get_n_iv_bits(), stitched->get_base_address(),
                           static_cast<uint32_t>(bits), &out, out_len) &&
        out != nullptr;
    if (!encrypted) {
        delete[] out;
        post_cannot_encrypt("AES encryption failed.");
        return false;
    }
    // The engine's buffer holds whole blocks and more: the part takes it as
    // its bytes, b bits long.
    std::unique_ptr<unsigned char[]> owned_out(out);
    auto result = std::make_unique<PGMIO_BIT_VECTOR>(uint64_t{0}, false, PGMIO_GENERAL_BV_FRAME);
    result->adopt_data(bits, owned_out.release());
    const PGMIO_BIT_VECTOR* stored = pgmio_push_back_owned(part, std::move(result));
    PGMIO_PR_BITS_REQUIRE(part.size() == 1, "bit_vec_list.size() == 1");
    PGMIO_PR_BITS_REQUIRE(stored->get_bit_size() % 16 == 0,
                   "(bit_vec_list.front()->get_bit_size() % (8 * sizeof(WORD))) == 0");
    return true;
}

void PGMIO_PR_BITS::merge_parts() {
    PGMIO_PR_BITS_REQUIRE(!m_vec_of_bv_list.empty(), "!m_vec_of_bv_list.empty()");
    PGMIO_PR_BV_LIST& first = m_vec_of_bv_list.front();
    for (size_t i = 1; i < m_vec_of_bv_list.size(); ++i) {
        first.insert(first.end(), m_vec_of_bv_list[i].begin(), m_vec_of_bv_list[i].end());
        m_vec_of_bv_list[i].clear();
    }
    m_vec_of_bv_list.resize(1);
    PGMIO_PR_BITS_REQUIRE(m_vec_of_bv_list.size() == 1, "m_vec_of_bv_list.size() == 1");
}

void PGMIO_PR_BITS::patch_prpof_id() {
    PGMIO_PR_BITS_REQUIRE(!m_fbgen_flow, "!m_fbgen_flow");
    PGMIO_PR_BITS_REQUIRE(m_use_compression && !m_use_encryption, "m_use_compression && !m_use_encryption");
    PGMIO_PR_BITS_REQUIRE(!m_vec_of_bv_list.empty(), "!m_vec_of_bv_list.empty()");
    PGMIO_PR_BV_LIST& part = m_vec_of_bv_list.front();
    require_whole_bytes(part);
    static const char* const k_zero_checks[4] = {"temp_data[4] == 0", "temp_data[5] == 0", "temp_data[6] == 0",
                                                 "temp_data[7] == 0"};
    unsigned char* bytes[4];
    for (unsigned i = 0; i < 4; ++i) {
        bytes[i] = stream_byte(part, 4 + i);
        PGMIO_PR_BITS_REQUIRE(bytes[i] != nullptr && *bytes[i] == 0, k_zero_checks[i]);
    }
    for (unsigned i = 0; i < 4; ++i) *bytes[i] = static_cast<unsigned char>(m_prpof_id >> (8 * i));
}

void PGMIO_PR_BITS::mark_block_memory_in_header() {
    PGMIO_PR_BITS_REQUIRE(!m_vec_of_bv_list.empty(), "!m_vec_of_bv_list.empty()");
    PGMIO_PR_BV_LIST& part = m_vec_of_bv_list.front();
    require_whole_bytes(part);
    static const unsigned char k_header[4] = {0x00, 0x02, 0x00, 0x00};
    static const char* const k_header_checks[4] = {"temp_data[0] == 0x00", "temp_data[1] == 0x02",
                                                   "temp_data[2] == 0x00", "temp_data[3] == 0x00"};
    for (unsigned i = 0; i < 4; ++i) {
        const unsigned char* b = stream_byte(part, i);
        PGMIO_PR_BITS_REQUIRE(b != nullptr && *b == k_header[i], k_header_checks[i]);
    }
    *stream_byte(part, 2) = 0x01;
}

// ---- generator flow: split and finish

void PGMIO_PR_BITS::split_with_fbgen(bool es_pass) {
    PGMIO_PR_BITS_REQUIRE(!m_pr_inst_list.empty(), "!m_pr_inst_list.empty()");
    PGMIO_PR_BITS_REQUIRE(m_vec_of_bv_list.empty(), "m_vec_of_bv_list.empty()");
    const size_t n = m_pr_inst_list.size();
    // Each part is one vector: instructions [first, end).
    auto add_part = [&](size_t first, size_t end) {
        PGMIO_PR_BITS_REQUIRE(first < end && end <= n, "start_iter != end_iter");
        m_vec_of_bv_list.push_back(PGMIO_PR_BV_LIST{concatenate_instructions(first, end)});
    };
    if (es_pass) {
        const size_t sync9 = find_kind(m_pr_inst_list, 0, INST_SYNC_9);
        PGMIO_PR_BITS_REQUIRE(sync9 < n, "end_iter != m_pr_inst_list.end()");
        add_part(0, sync9 + 1);
        const size_t sync11 = find_kind(m_pr_inst_list, sync9 + 1, INST_SYNC_11);
        PGMIO_PR_BITS_REQUIRE(sync11 < n, "end_iter != m_pr_inst_list.end()");
        add_part(sync9 + 1, sync11 + 1);
        // The normal pass's own SYNC_11 ends the list.
        PGMIO_PR_BITS_REQUIRE(find_kind(m_pr_inst_list, sync11 + 1, INST_SYNC_11) == n - 1, "end_iter == final_iter");
        return;
    }
    size_t start = 0;
    if (m_pr_use_base) {
        // What the es pass wrote is skipped.
        start = find_kind(m_pr_inst_list, 0, INST_SYNC_11);
        PGMIO_PR_BITS_REQUIRE(start < n, "end_iter != m_pr_inst_list.end()");
        ++start;
    }
    const size_t sync9 = find_kind(m_pr_inst_list, start, INST_SYNC_9);
    PGMIO_PR_BITS_REQUIRE(sync9 < n, "end_iter != m_pr_inst_list.end()");
    add_part(start, sync9 + 1);
    const size_t pad8 = find_kind(m_pr_inst_list, sync9 + 1, INST_PAD_8);
    PGMIO_PR_BITS_REQUIRE(pad8 < n, "end_iter != m_pr_inst_list.end()");
    add_part(sync9 + 1, pad8);
    const size_t sync11 = find_kind(m_pr_inst_list, pad8, INST_SYNC_11);
    PGMIO_PR_BITS_REQUIRE(sync11 == n - 1, "end_iter == final_iter");
    add_part(pad8, sync11 + 1);
}

bool PGMIO_PR_BITS::finish_parts_with_fbgen(bool es_pass) {
    PGMIO_PR_BITS_REQUIRE(m_fbgen_flow || m_hps_stream, "m_fbgen_flow");
    const size_t vec_size = es_pass ? 2 : 3;
    PGMIO_PR_BITS_REQUIRE(m_vec_of_bv_list.size() == vec_size, "m_vec_of_bv_list.size() == vec_size");
    if (!es_pass && m_use_compression) {
        PGMIO_PR_BV_LIST& data = m_vec_of_bv_list[1];
        bool failed = false;
        PGMIO_F2P::compress_bitstream(failed, data, m_element->get_device(), false, PGMIO_CONFIG_SCHEME(0), true);
        PGMIO_PR_BITS_REQUIRE(data.size() == 1, "bit_vec_list.size() == 1");
        if (failed) {
            pgmio_post(pgmio_msg_e_fail_to_update_bitstream_reason(
                pgmio_format("The PR bitstream of %s could not be compressed.", output_device_name())));
            return false;
        }
        PGMIO_PR_BITS_REQUIRE(data.front()->get_bit_size() % 32 == 0,
                       "(bit_vec_list.front()->get_bit_size() % (8 * sizeof(DWORD))) == 0");
    }
    merge_parts();
    return true;
}

// ---- text outputs

bool PGMIO_PR_BITS::write_text_outputs() {
    std::string kind = cfg_get_value("pgmio_write_pr_text_file");
    std::transform(kind.begin(), kind.end(), kind.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (kind.empty()) return true;
    const bool mif = kind == "mif" || kind == "mif_c";
    const bool annotated = kind == "mif_c" || kind == "ttf_c";
    // Without compression and encryption the instruction list is the
    // bitstream; otherwise the written file is converted.
    if (!m_use_any_compression && (!m_use_encryption || m_pr_debug_encryption))
        return dump_instructions(mif, annotated);
    PGMIO_PR_BITS_REQUIRE(m_use_enhanced_compression || m_use_compression || m_use_encryption,
                   "m_use_enhanced_compression || m_use_compression || m_use_encryption");
    return convert_rbf_to_text(mif);
}

void PGMIO_PR_BITS::write_mif_header(std::ostream& out, uint32_t width, uint64_t depth) {
    out << "WIDTH= " << width << ";\n"
        << "DEPTH= " << depth << ";\n"
        << "ADDRESS_RADIX = HEX;\n"
        << "DATA_RADIX = HEX;\n"
        << "CONTENT BEGIN\n";
}

bool PGMIO_PR_BITS::dump_instructions(bool mif, bool annotated) {
    PGMIO_PR_BITS_REQUIRE(!m_pr_inst_list.empty(), "!m_pr_inst_list.empty()");
    const std::string path = text_path_of(m_output_path, mif).fullpath();
    pgmio_trace(2, "Writing %s", path);
    TEXT_FILE file(path);
    if (!file.is_open()) {
        pgmio_post_file_io_error(path);
        return false;
    }
    const char* prefix = mif ? "--" : "//";
    if (mif) {
        uint64_t words = 0;
        for (const PGMIO_PR_INST& inst : m_pr_inst_list) words += inst.get_word_count();
        put_mif_header(file, 2 * words);
        if (annotated && !m_fbgen_flow) {
            file.put(pgmio_format("%sINFO: bitstream framesize = %u words (%llu bits)\n", prefix,
                                  m_parallel_frame_size, 32ull * m_parallel_frame_size));
            file.put(pgmio_format("%sINFO: pr_write_count = %u words (%llu bits)\n", prefix, m_write_count,
                                  32ull * m_write_count));
        }
    }
    const bool reset_address = cfg_is_on("pgmio_pr_reset_address_in_mif", false);
    const bool contents = cfg_is_on("pgmio_dump_prpof_contents_in_text_file", true);
    TEXT_WORDS lines(file, mif);
    std::vector<uint32_t> inst_values;
    std::string debug_line;
    for (const PGMIO_PR_INST& inst : m_pr_inst_list) {
        inst_values.clear();
        inst.append_words(inst_values);
        if (reset_address) lines.set_address(0);
        if (annotated) {
            debug_line.clear();
            inst.get_debug_string(debug_line);
            file.put(prefix + debug_line + "\n");
        }
        if (!contents) continue;
        for (const uint32_t w : inst_values) {
            lines.put(w & 0xFFFFu);
            lines.put(w >> 16);
        }
    }
    if (mif) file.put("END;\n");
    if (!file.finish()) {
        pgmio_post_file_io_error(path);
        return false;
    }
    return true;
}

bool PGMIO_PR_BITS::convert_rbf_to_text(bool mif) {
    const std::string input = raw_output_path(m_output_path).fullpath();
    const std::string output = text_path_of(m_output_path, mif).fullpath();
    pgmio_trace(2, "Reading %s", input);
    pgmio_trace(2, "Writing %s", output);

    bool sized = false;
    const uint64_t size = file_size(input, sized);
    const BK_FILE in(sized ? std::fopen(input.c_str(), "rb") : nullptr);
    if (in == nullptr) {
        pgmio_post_file_io_error(input);
        return false;
    }
    TEXT_FILE file(output);
    if (!file.is_open()) {
        pgmio_post_file_io_error(output);
        return false;
    }

    uint64_t n = size;
    if (n % 2 != 0) {
        pgmio_debug(2, "%s", "Adding one padding byte to MIF to satisfy the last data WORD.");
        ++n;
    }
    PGMIO_PR_BITS_REQUIRE(n % 2 == 0, "(check_size % 2) == 0");
    if (mif) {
        put_mif_header(file, n / 2);
        if (m_use_enhanced_compression) file.put("--INFO: Generate enhanced compressed PR bitstream\n");
        if (m_use_compression) file.put("--INFO: Generate compressed PR bitstream\n");
        if (m_use_encryption) file.put("--INFO: Generate encrypted PR bitstream\n");
    }

    // The file in blocks; a padding byte past its end reads as 0x00.
    std::vector<unsigned char> block(std::min<uint64_t>(k_text_block, n));
    TEXT_WORDS lines(file, mif);
    for (uint64_t done = 0; done < size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
        if (std::fread(block.data(), 1, want, in.get()) != want) {
            // The file changed or could not be read: no text copy.
            pgmio_post_file_io_error(input);
            return false;
        }
        size_t have = want;
        if (have % 2 != 0) block[have++] = 0x00;
        for (size_t i = 0; i < have; i += 2) lines.put(uint32_t{block[i]} | (uint32_t{block[i + 1]} << 8));
        done += want;
    }
    if (mif) file.put("END;\n");
    if (!file.finish()) {
        pgmio_post_file_io_error(output);
        return false;
    }
    return true;
}
