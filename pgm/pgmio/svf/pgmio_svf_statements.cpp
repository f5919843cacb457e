// PGMIO_SVF's writer state and statement layer: construction, the statement
// writer (scan layout with the 256-column wrap, MASK and RUNTEST memories),
// the chain-wide instruction and data scans, the serial-flash bit-stream
// builders and the wait-to-TCK conversion.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "pgmio_7kae_jtag.h"
#include "pgmio_marrowick_jtag.h"
#include "pgmio_rendle_jtag.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_enums.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_export.h"
#include "pgmio_svf_internal.h"
#include "prefstore/prefstore.h"

namespace {

// Two upper-case hex digits per byte value.
struct HEX_TABLE {
    std::array<char[2], 256> digits{};
    constexpr HEX_TABLE() {
        constexpr const char* hex = "0123456789ABCDEF";
        for (unsigned i = 0; i < 256; ++i) {
            digits[i][0] = hex[i >> 4];
            digits[i][1] = hex[i & 15];
        }
    }
};
constexpr HEX_TABLE k_hex;

// Widths are counted in characters with the leading tab of a continuation line as one, so a
// wrapped line starts at column 1.
constexpr uint64_t k_line_limit = 256;
// A long scan's text goes to the stream in pieces of about this size, so
// its text is never held whole.
constexpr size_t k_flush_bytes = size_t{1} << 20;
// Statements are written to a file in pieces of at least this size.
constexpr size_t k_emit_bytes = size_t{1} << 16;

// Rounds up to whole bytes: 8 bits need 1 byte, 9 bits need 2, and 0 bits need none.
uint64_t byte_count(uint64_t n_bits) { return (n_bits + 7) / 8; }

// A buffer of ceil(n_bits / 8) bytes, at least one, zero-filled.
unsigned char* new_stream(uint64_t n_bits) {
    // The floor of one byte gives an empty stream a real buffer too. The memory comes from new[],
    // so whoever takes the pointer must release it with delete[], as the stream builders do before
    // replacing it.
    const uint64_t n = std::max<uint64_t>(byte_count(n_bits), 1);
    auto* out = new unsigned char[n];
    std::memset(out, 0, n);
    return out;
}

// A null array counts as empty, so the stream builders can take lists with gaps in them.
uint64_t array_bits(const PGM_BIT_ARRAY* array) { return array != nullptr ? array->n_bits() : 0; }

// Copies the array in at bit position index and moves index past it, so successive calls pack
// arrays with no padding between them. The stream must already have room for the bits.
void append_bits(unsigned char* stream, uint64_t& index, const PGM_BIT_ARRAY* array) {
    const uint64_t n = array_bits(array);
    if (n == 0) return;
    PGM_BIT_ARRAY::copy_bits(stream, index, array->data(), 0, n);
    index += n;
}

}  // namespace

// ---- construction ------------------------------------------------------

PGMIO_SVF::PGMIO_SVF(int operation, bool blank_check, long frequency, int voltage, bool skip_sram)
    : programming_voltage(voltage),
      svf_operation(static_cast<SVFE_OPERATION>(operation)),
      blank_check_first(blank_check),
      tck_frequency(frequency >= 0 && static_cast<unsigned long>(frequency) <= 0xFFFFFFFFul
                        ? static_cast<uint32_t>(frequency)
                        : 0),
      skip_sram_configuration(skip_sram) {
    // Five buffers of 800 bits. Buffer i has the bits set whose position modulo 5 is 4 - i: buffer
    // 0 sets bits 4, 9, 14 and so on, buffer 4 sets bits 0, 5, 10. Together the five cover each
    // bit position exactly once.
    pattern_buffers.assign(5, std::vector<unsigned char>(100, 0));
    for (unsigned i = 0; i < 5; ++i)
        for (unsigned p = 4 - i; p < 800; p += 5) pattern_buffers[i][p / 8] |= static_cast<unsigned char>(1u << (p % 8));
    const int prepad = cfg_get_int_value("svf_sfl_prepad", 0);
    // A negative setting counts as no prepad, which also keeps the cast to unsigned from producing
    // a huge length.
    sfl_prepad_bits = prepad > 0 ? static_cast<uint32_t>(prepad) : 0;
    sfl_prepad.resize(sfl_prepad_bits);
    sfl_prepad.init_array(false);
    m_sfl_enhanced_ip = cfg_user_ini_is_on(79);
    m_new_tck_eqn = cfg_is_on("PGMIO_USE_NEW_TCK_EQN", true);
    m_text.reserve(1 << 16);
}

namespace {

// Overwrites the whole of a buffer, through a volatile pointer the optimiser
// keeps.
void wipe(std::string& text) {
    // Growing to the capacity does not reallocate, and it brings the bytes past the current end
    // into reach of the loop. A longer earlier statement may have left its text there.
    text.resize(text.capacity());
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

}  // namespace

// Text still gathered in m_out_text is wiped here and not written, so flush_text must have run
// before the object goes away.
PGMIO_SVF::~PGMIO_SVF() {
    if (ofs.is_open()) ofs.close();
    // The statement text last built, or gathered, may be a key-programming
    // scan: overwrite both buffers.
    wipe(m_text);
    wipe(m_out_text);
}

// Hands the finished m_text on: straight to the test stream when one is set, otherwise into
// m_out_text until 64 KiB have gathered. m_text itself is left as it is, so a caller that goes on
// appending must clear it first or the same text goes out twice.
void PGMIO_SVF::emit_text() {
    if (m_test_stream != nullptr) {
        *m_test_stream << m_text;
        return;
    }
    m_out_text += m_text;
    if (m_out_text.size() >= k_emit_bytes) flush_text();
}

void PGMIO_SVF::flush_text() {
    if (m_out_text.empty()) return;
    ofs.write(m_out_text.data(), static_cast<std::streamsize>(m_out_text.size()));
    m_out_text.clear();
}

// Builds a bit mask: programming gives 3, and a blank check adds bit 2 to make 7. The blank_check
// flag has no effect on the other operations, and an unknown operation gives 0.
uint32_t PGMIO_SVF::convert_svfe_op_to_pgm_op_mask(SVFE_OPERATION operation, bool blank_check) {
    switch (operation) {
        case SVFE_OP_PROGRAM: return blank_check ? 7u : 3u;
        case SVFE_OP_VERIFY: return 2u;
        case SVFE_OP_THIRD: return 1u;
    }
    return 0;
}

// ---- statement writer ----------------------------------------------------

void PGMIO_SVF::append_comment(char* comment, uint64_t column) {
    // The caller's buffer is emptied once its text is used, so it must be writable, and passing it
    // on to a later statement does not repeat the comment. A comment that would cross the column
    // limit moves whole to a continuation line; it is not split.
    if (comment == nullptr || comment[0] == 0) return;
    const uint64_t length = std::strlen(comment);
    if (column + 1 + length > k_line_limit) m_text += "\n\t";
    m_text += " !";
    m_text += comment;
    comment[0] = 0;
}

void PGMIO_SVF::create_statement(SVFE_STATEMENT kind, unsigned n_states, const char** states, char* comment) {
    // Writes the state names in the order given, as in "STATE RESET IDLE;". Here and in the other
    // overloads, a kind that belongs to a different overload is an internal error.
    if (kind != SVFE_STATE || n_states == 0 || states == nullptr) SVF_INTERNAL_ERROR("wrong create statement function");
    m_text = "STATE";
    for (unsigned i = 0; i < n_states; ++i) {
        if (states[i] == nullptr) SVF_INTERNAL_ERROR("wrong create statement function");
        m_text += ' ';
        m_text += states[i];
    }
    m_text += ';';
    append_comment(comment, m_text.size());
    m_text += '\n';
    emit_text();
}

void PGMIO_SVF::create_statement(SVFE_STATEMENT kind, char* text) {
    if (kind != SVFE_COMMENT) SVF_INTERNAL_ERROR("wrong create statement function");
    m_text = "!";
    // The text goes out as it stands, without wrapping, and a null text gives a bare "!" line. An
    // SVF comment ends with its line, so the text must not contain a line break. Unlike the
    // trailing comments, the caller's buffer is not emptied.
    if (text != nullptr) m_text += text;
    m_text += '\n';
    emit_text();
}

void PGMIO_SVF::create_statement(SVFE_STATEMENT kind, const char* state, char* comment) {
    static const char* const names[] = {"ENDDR", "ENDIR", "TRST"};
    if (kind != SVFE_ENDDR && kind != SVFE_ENDIR && kind != SVFE_TRST)
        SVF_INTERNAL_ERROR("wrong create statement function");
    if (state == nullptr) SVF_INTERNAL_ERROR("create statement type 1");
    // The kind is used directly as the index, so SVFE_ENDDR, SVFE_ENDIR and SVFE_TRST must keep
    // the values 0, 1 and 2 in that order.
    m_text = names[kind];
    m_text += ' ';
    m_text += state;
    m_text += ';';
    append_comment(comment, m_text.size());
    m_text += '\n';
    emit_text();
}

void PGMIO_SVF::create_statement(SVFE_STATEMENT kind, const char* run_state, uint64_t n_tcks, const char* end_state,
                                 char* comment) {
    if (kind != SVFE_RUNTEST && kind != SVFE_WAIT) SVF_INTERNAL_ERROR("wrong create statement function");
    // One statement carries at most k_max_runtest_tcks clocks; a longer wait
    // continues in further RUNTESTs, which keep the states of the first.
    m_text.clear();
    // The test comes at the end, so a wait of zero clocks still writes one "RUNTEST 0 TCK;". A
    // wait of two and a half times the maximum gives three statements, while an exact multiple
    // leaves no empty one behind.
    do {
        const uint64_t count = std::min(n_tcks, k_max_runtest_tcks);
        n_tcks -= count;
        m_text += "RUNTEST ";
        // The state is written only when it differs from the one last written, which the SVF
        // player keeps. last_run_state lives in the object, so the saving also works across calls.
        if (run_state != nullptr && run_state[0] != 0 && last_run_state != run_state) {
            last_run_state = run_state;
            m_text += run_state;
            m_text += ' ';
        }
        m_text += std::to_string(count);
        m_text += " TCK";
        if (end_state != nullptr && end_state[0] != 0 && last_end_state != end_state) {
            last_end_state = end_state;
            m_text += " ENDSTATE ";
            m_text += end_state;
        }
        m_text += ';';
        // Emptying the buffer here puts the comment on the first RUNTEST of a split wait and
        // leaves the later ones bare.
        if (comment != nullptr && comment[0] != 0) {
            m_text += " !";
            m_text += comment;
            comment[0] = 0;
        }
        m_text += '\n';
    } while (n_tcks != 0);
    emit_text();
}

// Writes one parenthesised hex field of a scan. SVF puts the most significant digit on the left,
// so the bytes are walked from the last down to bytes[0]. column is the caller's count of
// characters on the current line; it is carried from field to field because m_text may be flushed
// midway and its size then says nothing about the line.
void PGMIO_SVF::append_scan_field(const char* header, const unsigned char* bytes, uint64_t n_bits, uint64_t& column) {
    const uint64_t header_length = std::strlen(header);
    if (column > k_line_limit - header_length) {
        m_text += "\n\t";
        column = 1;
    }
    m_text += header;
    column += header_length;
    uint64_t i = byte_count(n_bits);
    // Two digits per byte plus two characters per line break. A line takes about 127 bytes, so
    // dividing by 120 errs on the high side. The cap matches the flushing below, beyond which the
    // text does not grow much.
    m_text.reserve(m_text.size() + std::min<uint64_t>(2 * i + 2 * (i / 120) + 8, k_flush_bytes + 64));
    // A partial top byte is written first, with the bits above n_bits masked off, since the
    // buffers may hold leftovers there. For 12 bits in the bytes 34 F2, top is 4, F2 becomes the
    // single digit 2, and the field reads 234. With 13 bits the top part would take two digits.
    if (const unsigned top = static_cast<unsigned>(n_bits % 8); top != 0) {
        --i;
        const unsigned value = bytes[i] & ((1u << top) - 1u);
        const unsigned digits = top <= 4 ? 1 : 2;
        if (column > k_line_limit - digits) {
            m_text += "\n\t";
            column = 1;
        }
        if (digits == 1)
            m_text += k_hex.digits[value][1];
        else
            m_text.append(k_hex.digits[value], 2);
        column += digits;
    }
    while (i != 0) {
        --i;
        // The two digits of a byte stay together: a pair may start at column 254 at the latest,
        // which fills the line to exactly 256.
        if (column > k_line_limit - 2) {
            m_text += "\n\t";
            column = 1;
        }
        m_text.append(k_hex.digits[bytes[i]], 2);
        column += 2;
        // Sends off what has been built so far and continues the same statement in an empty
        // m_text. The pieces join up seamlessly because emit_text only appends, and column is
        // deliberately left alone.
        if (m_text.size() >= k_flush_bytes) {
            emit_text();
            m_text.clear();
        }
    }
    if (column >= k_line_limit) {
        m_text += "\n\t";
        column = 1;
    }
    m_text += ')';
    column += 1;
}

void PGMIO_SVF::create_statement(SVFE_STATEMENT kind, uint64_t n_bits, const char* tdi, const char* tdo,
                                 const char* mask, const char* smask, char* comment) {
    static const char* const names[] = {"HDR", "HIR", "SDR", "SIR", "TDR", "TIR"};
    // The range test and the name lookup rely on the six scan kinds being consecutive enumerators,
    // in the order of the names table.
    if (kind < SVFE_HDR || kind > SVFE_TIR) SVF_INTERNAL_ERROR("wrong create statement function");
    const auto* mask_bytes = reinterpret_cast<const unsigned char*>(mask);
    if (kind == SVFE_SDR && compress_mask) {
        // SVF keeps the last MASK for a scan of the same length: a repeat of
        // the remembered mask is left out; another length without a mask
        // forgets it.
        const uint64_t n_bytes = byte_count(n_bits);
        if (mask_bytes != nullptr) {
            // The lengths are compared in bits, as 9 and 10 bits both take two bytes but are
            // different scans. The length test also comes before memcmp so that last_mask is known
            // to hold n_bytes. Stray bits above n_bits in the last byte take part in the
            // comparison; a difference there costs no more than a repeated MASK.
            if (has_last_mask && last_mask_bits == n_bits && std::memcmp(last_mask.data(), mask_bytes, n_bytes) == 0) {
                mask_bytes = nullptr;
            } else {
                last_mask.assign(mask_bytes, mask_bytes + n_bytes);
                last_mask_bits = n_bits;
                has_last_mask = true;
            }
        } else if (n_bits != last_mask_bits) {
            // After a masked 100-bit scan, a plain 8-bit scan lands here, and the next 100-bit
            // scan writes its MASK again even if it is unchanged. A plain scan of the remembered
            // length leaves the memory in place.
            has_last_mask = false;
            last_mask.clear();
            last_mask_bits = 0;
        }
    }
    m_text = names[kind - SVFE_HDR];
    m_text += ' ';
    m_text += std::to_string(n_bits);
    uint64_t column = m_text.size();
    if (tdi != nullptr) append_scan_field(" TDI (", reinterpret_cast<const unsigned char*>(tdi), n_bits, column);
    if (tdo != nullptr) append_scan_field(" TDO (", reinterpret_cast<const unsigned char*>(tdo), n_bits, column);
    if (mask_bytes != nullptr) append_scan_field(" MASK (", mask_bytes, n_bits, column);
    if (smask != nullptr) append_scan_field(" SMASK (", reinterpret_cast<const unsigned char*>(smask), n_bits, column);
    if (column >= k_line_limit) {
        m_text += "\n\t";
        column = 1;
    }
    m_text += ';';
    // The extra one accounts for the semicolon just written, which column does not include.
    append_comment(comment, column + 1);
    m_text += '\n';
    emit_text();
}

// ---- chain-wide scans ----------------------------------------------------

void PGMIO_SVF::load_ir(unsigned instruction, unsigned settle_us, char* comment, unsigned position,
                        bool bypass_preload) {
    // Builds one instruction-register scan for the whole chain, giving each position its own code
    // or bypass, then writes the scan and its settling wait. With position set to k_all_positions
    // the current mode decides which devices take part; otherwise just the given position does.
    const uint64_t wait = compute_n_tcks(settle_us);
    const uint64_t floor = compute_n_tcks(min_wait);
    // The special sequence depends on the previous call: it applies when instruction 18 directly
    // follows instruction 10 in this mode. That is why last_instruction is updated at the end.
    const bool delay = svf_mode == SVF_OLVAN7000_MODE && last_instruction == 10 && instruction == 18;
    const uint32_t gap = delay && m_ir_size > m_ir_total ? m_ir_size - m_ir_total : 0;
    const unsigned n = n_files;
    if (n != 0 && (m_device_chain == nullptr || m_device_chain->size() < n)) SVF_INTERNAL_ERROR("device_chain");
    if (m_ir_buffer == nullptr || m_ir_total > m_ir_size) SVF_INTERNAL_ERROR("ir_data_p");
    // All ones is the JTAG BYPASS code, so bits that no position fills in keep a device in bypass.
    std::memset(m_ir_buffer, 0xFF, byte_count(m_ir_total));

    uint64_t offset = 0;
    for (unsigned p = 0; p < n; ++p) {
        // Position 0 is the last element of the chain. Its code goes to the lowest bits of the
        // buffer, which are shifted out first. With three devices, p = 0 takes element 2 and p = 2
        // takes element 0.
        PGM_CHAIN_ELEMENT* element = (*m_device_chain)[n - 1 - p];
        const ZOD_AVOICE* device = element != nullptr ? element->get_device() : nullptr;
        if (device == nullptr || device->jtag_info() == nullptr) SVF_INTERNAL_ERROR("jtag_info != NULL");
        bool takes_part;
        if (position != k_all_positions) {
            takes_part = p == position;
        } else if (svf_mode == SVF_BYPASS_MODE) {
            takes_part = false;
        } else if (svf_mode == SVF_TRENN_MODE) {
            takes_part = element->get_bitstream_size(true, 0) != 0 && !engine_position(p);
        } else if (svf_mode == SVF_RENDLE_MODE || svf_mode == SVF_SFL_MODE || svf_mode == SVF_MARROWICK_MODE ||
                   svf_mode == SVF_EKP_MARROWICK_MODE) {
            takes_part = element->get_operation_mask() != 0;
        } else {
            takes_part = pgmio_pcf_data_get_device_parameter(p, static_cast<int>(column_address), 0) > 1;
        }
        // This exclusion comes after the choice above, so it also overrides an explicitly given
        // position. The table is indexed by the element's own chain position, not by p, and a
        // position outside it is not excluded.
        if (takes_part && svf_mode == SVF_GALLOCH_MODE) {
            const int chain_position = element->get_position();
            if (chain_position >= 0 && static_cast<size_t>(chain_position) < galloch_1_positions.size() &&
                galloch_1_positions[static_cast<size_t>(chain_position)])
                takes_part = false;
        }

        uint32_t code = instruction;
        bool bypass = false;
        if (takes_part) {
            const bool clamp_mode = svf_mode == SVF_OLVAN7000AE_MODE || svf_mode == SVF_RENDLE_MODE ||
                                    svf_mode == SVF_MARROWICK_MODE;
            if (clamp_mode) {
                // A device under the ISP clamp enters ISP with its own code.
                uint32_t from = pgmio_rendle_jtag::k_enter_isp, clamped = pgmio_rendle_jtag::k_enter_isp_clamp;
                if (svf_mode == SVF_OLVAN7000AE_MODE) {
                    from = pgmio_7kae_jtag::k_isp_enter;
                    clamped = pgmio_7kae_jtag::k_isp_enter_clamp;
                } else if (svf_mode == SVF_MARROWICK_MODE) {
                    from = pgmio_marrowick_jtag::k_enter_isp;
                    clamped = pgmio_marrowick_jtag::k_enter_isp_clamp;
                }
                // Other instructions go out unchanged; the clamp affects just the one that enters
                // ISP.
                if (instruction == from) {
                    PGM_JTAG_BSR* bsr = element->get_jtag_bsr();
                    if (bsr != nullptr && bsr->use_isp_clamp()) code = clamped;
                }
            }
            if (instruction == 85 && bypass_preload && device->get_family_type() != DEV_FAMILY_OLVAN7000B) bypass = true;
        } else {
            // A device that sits out is put in bypass unless the first file of its tree reports
            // mode 1, in which case it gets code 62. If a link on the way to that mode is null,
            // the class stays 0 and the device is bypassed.
            uint32_t device_class = 0;
            if (device->is_brisko_provided() && tree_info_pp != nullptr && tree_info_pp[p] != nullptr) {
                const std::vector<PGMIO_PCF_FILE_INFO*>* tree = tree_info_pp[p]->get_tree();
                if (tree != nullptr && !tree->empty() && (*tree)[0] != nullptr &&
                    (*tree)[0]->get_device_constants() != nullptr)
                    device_class = (*tree)[0]->get_device_constants()->m_mode;
            }
            if (device_class == 1)
                code = 62;
            else
                bypass = true;
        }

        const uint32_t length = device->jtag_info()->ir_length();
        // Checked before the write, so a chain whose register lengths add up to more than
        // m_ir_total cannot run past the buffer.
        if (offset + length > m_ir_total) SVF_INTERNAL_ERROR("ir_index <= n_ir_bits");
        if (bypass) {
            PGM_BIT_ARRAY::fill_bits(m_ir_buffer, offset, length, true);
        } else {
            // The code is laid out low byte first by hand, so the result does not depend on the
            // host's byte order. A register longer than 32 bits has its remaining upper bits
            // cleared, replacing the ones from the initial fill.
            const unsigned char bytes[4] = {static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8),
                                            static_cast<unsigned char>(code >> 16),
                                            static_cast<unsigned char>(code >> 24)};
            const uint32_t low = std::min<uint32_t>(length, 32);
            PGM_BIT_ARRAY::copy_bits(m_ir_buffer, offset, bytes, 0, low);
            if (length > low) PGM_BIT_ARRAY::fill_bits(m_ir_buffer, offset + low, length - low, false);
        }
        offset += length;
    }

    // Scans one bit of 1 per device, waits 50 clocks in DRPAUSE and then sets ENDDR back to IDLE.
    // That last step matters because ENDDR is sticky in SVF: without it, later data scans would
    // end in DRPAUSE. The check keeps the n bits inside m_fill_ones.
    if (gap > 0) {
        if (n > m_dr_total || m_fill_ones == nullptr) SVF_INTERNAL_ERROR("n_devices <= n_dr_bits");
        create_statement(SVFE_ENDDR, "DRPAUSE", nullptr);
        create_statement(SVFE_SDR, n, m_fill_ones, nullptr, nullptr, nullptr, nullptr);
        create_statement(SVFE_RUNTEST, "DRPAUSE", 50, "DRPAUSE", nullptr);
        create_statement(SVFE_ENDDR, "IDLE", nullptr);
    }
    create_statement(SVFE_SIR, m_ir_total, reinterpret_cast<const char*>(m_ir_buffer), nullptr, nullptr, nullptr,
                     comment);
    if (delay && m_phase_bulk_erase) create_statement(SVFE_RUNTEST, "IRPAUSE", 50, "IDLE", nullptr);
    if (!skip_settle) {
        const bool no_extra = svf_mode == SVF_BYPASS_MODE || (svf_mode & (4u | 8u | 16u | 32u | 256u)) != 0;
        // Waits for the longer of settle_us and min_wait, with three more clocks outside the
        // listed modes. At 10 MHz, a settle time of 5 us and a minimum of 1 us give 50 and 10
        // clocks, so 53 are written.
        create_statement(SVFE_RUNTEST, "IDLE", std::max(wait, floor) + (no_extra ? 0 : 3), "IDLE", nullptr);
    }
    // Records the instruction asked for, not the clamp or bypass codes that single devices may
    // have received.
    last_instruction = instruction;
}

// Packs one field per position back to back from bit 0 and returns the total length. Fields of 3
// and 5 bits start at bits 0 and 3 and give 8. A null source becomes zeros, so old buffer content
// does not leak into the scan; bits above the total are left alone.
uint64_t PGMIO_SVF::gather(unsigned* n_bits, char** sources, unsigned char* target, uint64_t target_bits) {
    uint64_t offset = 0;
    for (unsigned p = 0; p < n_files; ++p) {
        const uint64_t n = n_bits[p];
        if (offset + n > target_bits) SVF_INTERNAL_ERROR("dr_index <= n_dr_bits");
        if (sources[p] != nullptr)
            PGM_BIT_ARRAY::copy_bits(target, offset, reinterpret_cast<const unsigned char*>(sources[p]), 0, n);
        else
            PGM_BIT_ARRAY::fill_bits(target, offset, n, false);
        offset += n;
    }
    return offset;
}

// Shifts data in without a TDO field, so the player compares nothing.
void PGMIO_SVF::load_dr(unsigned* n_bits, char** data, char* comment) {
    if (n_bits == nullptr || data == nullptr || m_dr_buffer == nullptr) SVF_INTERNAL_ERROR("dr_data_p");
    const uint64_t total = gather(n_bits, data, m_dr_buffer, m_dr_total);
    create_statement(SVFE_SDR, total, reinterpret_cast<const char*>(m_dr_buffer), nullptr, nullptr, nullptr, comment);
}

void PGMIO_SVF::read_dr(unsigned int* n_bits, char** expected, char** masks, char* comment) {
    if (n_bits == nullptr || expected == nullptr || m_dr_buffer == nullptr || m_fill_ones == nullptr)
        SVF_INTERNAL_ERROR("dr_data_p");
    // Expected data and masks are gathered into separate buffers because both must be intact when
    // the statement is written. Ones are shifted in while the data is read out.
    const uint64_t total = gather(n_bits, expected, m_dr_buffer, m_dr_total);
    // Each position's mask sits at its data offset; a position without a
    // mask compares none of its bits.
    const char* mask = nullptr;
    if (masks != nullptr) {
        if (m_dr_buffer2 == nullptr) SVF_INTERNAL_ERROR("dr_mask_p");
        gather(n_bits, masks, m_dr_buffer2, m_dr_total);
        mask = reinterpret_cast<const char*>(m_dr_buffer2);
    }
    create_statement(SVFE_SDR, total, m_fill_ones, reinterpret_cast<const char*>(m_dr_buffer), mask, nullptr,
                     comment);
}

void PGMIO_SVF::swap_dr(unsigned* n_bits, char** tdi, char** expected, char** masks, char* comment) {
    if (n_bits == nullptr || tdi == nullptr || expected == nullptr || m_dr_buffer == nullptr || m_fill_ones == nullptr)
        SVF_INTERNAL_ERROR("dr_data_p");
    const uint64_t total = gather(n_bits, expected, m_dr_buffer, m_dr_total);
    const char* mask = nullptr;
    if (masks != nullptr) {
        if (m_dr_buffer2 == nullptr) SVF_INTERNAL_ERROR("dr_mask_p");
        gather(n_bits, masks, m_dr_buffer2, m_dr_total);
        mask = reinterpret_cast<const char*>(m_dr_buffer2);
    }
    // m_fill_ones is borrowed as the TDI buffer: positions with data overwrite their part, and a
    // position with null data shifts ones. The expected data already occupies m_dr_buffer and the
    // masks m_dr_buffer2.
    auto* ones = reinterpret_cast<unsigned char*>(m_fill_ones);
    uint64_t offset = 0;
    for (unsigned p = 0; p < n_files; ++p) {
        if (tdi[p] != nullptr) PGM_BIT_ARRAY::copy_bits(ones, offset, reinterpret_cast<unsigned char*>(tdi[p]), 0, n_bits[p]);
        offset += n_bits[p];
    }
    create_statement(SVFE_SDR, total, m_fill_ones, reinterpret_cast<const char*>(m_dr_buffer), mask, nullptr,
                     comment);
    // Restores the ones that read_dr, advance_dr and load_ir count on. It must come after
    // create_statement, which has by then turned the buffer into text.
    PGM_BIT_ARRAY::fill_bits(ones, 0, total, true);
}

// Shifts n_bits of constant data, ones or zeros, from the shared fill buffers. The length may not
// exceed m_dr_total.
void PGMIO_SVF::advance_dr(unsigned n_bits, unsigned ones, char* comment) {
    const char* source = ones != 0 ? m_fill_ones : m_fill_zero;
    if (source == nullptr || n_bits > m_dr_total) SVF_INTERNAL_ERROR("n_bits <= n_dr_bits");
    create_statement(SVFE_SDR, n_bits, source, nullptr, nullptr, nullptr, comment);
}

void PGMIO_SVF::runtest(const char* run_state, unsigned wait_us, const char* end_state, char* comment) {
    create_statement(SVFE_RUNTEST, run_state, compute_n_tcks(wait_us), end_state, comment);
}

// ---- serial-flash bit streams ------------------------------------------

uint32_t PGMIO_SVF::make_first_to_last_shift_stream(const std::vector<const PGM_BIT_ARRAY*>& arrays,
                                                    unsigned char** stream) {
    // Arrays of one bit or less are skipped, and one zero bit per device of the chain is added at
    // the end. Arrays of 8, 1 and 16 bits on a two-device chain give 24 + 2 = 26. *stream must be
    // null or come from new[], as the old buffer is deleted; the caller owns the new one.
    uint64_t total = 0;
    for (const PGM_BIT_ARRAY* array : arrays)
        if (array_bits(array) > 1) total += array_bits(array);
    const uint64_t length = total + (m_device_chain != nullptr ? m_device_chain->size() : 0);
    delete[] *stream;
    *stream = new_stream(length);
    uint64_t index = 0;
    for (const PGM_BIT_ARRAY* array : arrays)
        if (array_bits(array) > 1) append_bits(*stream, index, array);
    if (index > length) SVF_INTERNAL_ERROR("dst_index <= n_tdi_bits");
    return static_cast<uint32_t>(length);
}

uint32_t PGMIO_SVF::make_first_to_last_shift_stream(const std::vector<const PGM_BIT_ARRAY*>& tdi,
                                                    std::vector<PGM_BIT_ARRAY*>& tdo, unsigned char** tdi_stream,
                                                    unsigned char** tdo_stream) {
    if (tdi.size() != tdo.size()) SVF_INTERNAL_ERROR("tdi_bav.size() == tdo_bav.size()");
    uint64_t n_tdi = 0;
    uint64_t n_tdo = 0;
    for (size_t i = 0; i < tdi.size(); ++i) {
        // The TDI array alone decides whether a pair counts, so a TDO array is measured by its
        // partner's size test, not its own.
        if (array_bits(tdi[i]) <= 1) continue;
        n_tdi += array_bits(tdi[i]);
        n_tdo += array_bits(tdo[i]);
    }
    if (n_tdi != n_tdo) SVF_INTERNAL_ERROR("n_tdi_bits == n_tdo_bits");
    // The TDI stream is the one-vector form's; the TDO stream, of the same
    // length, stays zero.
    const uint32_t length = make_first_to_last_shift_stream(tdi, tdi_stream);
    delete[] *tdo_stream;
    *tdo_stream = new_stream(length);
    return length;
}

uint32_t PGMIO_SVF::make_last_to_first_shift_stream(const std::vector<const PGM_BIT_ARRAY*>& arrays,
                                                    unsigned char** stream) {
    uint64_t length = 0;
    // Unlike the first-to-last form, this one keeps one-bit arrays and adds no bits for the chain.
    // Arrays of 8, 1 and 16 bits give 25, with the 16-bit array lowest. The order of bits inside
    // an array is unchanged.
    for (const PGM_BIT_ARRAY* array : arrays) length += array_bits(array);
    delete[] *stream;
    *stream = new_stream(length);
    uint64_t index = 0;
    for (auto it = arrays.rbegin(); it != arrays.rend(); ++it) append_bits(*stream, index, *it);
    if (index != length) SVF_INTERNAL_ERROR("dst_index == n_tdi_bits");
    return static_cast<uint32_t>(length);
}

void PGMIO_SVF::make_tdo_stream(const std::vector<const PGM_BIT_ARRAY*>& arrays, unsigned char** stream) {
    // The data is preceded by one zero bit for each device but one. With three devices and 24 data
    // bits, the data starts at bit 2 and ends at 26, while the matching TDI stream has 24 + 3 = 27
    // bits.
    const uint64_t lead = m_device_chain != nullptr && !m_device_chain->empty() ? m_device_chain->size() - 1 : 0;
    uint64_t total = 0;
    for (const PGM_BIT_ARRAY* array : arrays)
        if (array_bits(array) > 1) total += array_bits(array);
    const uint64_t length = lead + total;
    delete[] *stream;
    // The TDI stream it is read against is one bit longer: a spare zero bit
    // keeps the whole scan's read inside the buffer.
    *stream = new_stream(length + 1);
    uint64_t index = lead;
    for (const PGM_BIT_ARRAY* array : arrays)
        if (array_bits(array) > 1) append_bits(*stream, index, array);
    if (index != length) SVF_INTERNAL_ERROR("dst_index == n_tdi_bits");
}

// ---- TCK counts and bit helpers ----------------------------------------

uint64_t PGMIO_SVF::compute_n_tcks(unsigned wait_us) const {
    const uint64_t t = wait_us;
    const uint64_t f = tck_frequency;
    // Rounds up so that a wait is not cut short: 3 us at 2.5 MHz is 7.5 clocks and gives 8. Both
    // factors fit in 32 bits, so the product plus 999999 stays within 64. A frequency of 0, which
    // the constructor also stores for an out-of-range value, gives 0 clocks.
    if (m_new_tck_eqn) return (t * f + 999999u) / 1000000u;
    // The earlier equation: the frequency scaled to MHz or kHz where it is a
    // whole multiple, the product split when it would pass 32 bits; in
    // 64-bit arithmetic it gives the same ceiling.
    uint64_t c = 1000000;
    uint64_t scaled = f;
    if (f % 1000000 == 0) {
        c = 1;
        scaled = f / 1000000;
    } else if (f % 1000 == 0) {
        c = 1000;
        scaled = f / 1000;
    }
    // The sum bounds the size of the product. For a zero operand svf_msb_pos returns all ones,
    // which acts as -1 in this unsigned sum, so zero takes the direct branch and gives 0.
    if (svf_msb_pos(wait_us) + svf_msb_pos(static_cast<unsigned>(scaled)) + 2u < 32u)
        return (t * scaled + c - 1) / c;
    // Splits t into whole multiples of c and a remainder, rounding up just the remainder. At 12.5
    // MHz, c is 1000 and scaled is 12500; for 500001 us the parts are 500 * 12500 = 6250000, then
    // 12, then 1 for the rest, giving 6250013.
    const uint64_t part = (t % c) * scaled;
    return (t / c) * scaled + part / c + (part % c != 0 ? 1 : 0);
}

uint64_t PGMIO_SVF::compute_qword_n_tcks(unsigned long long wait_us) const {
    // ceil(t * f / 10^6) without overflow of t * f: t = q * 10^6 + r.
    const uint64_t f = tck_frequency;
    // The quotient can reach about 1.8 * 10^13, and multiplied by a 32-bit frequency that passes
    // 64 bits, hence the 128-bit type. The remainder is below 10^6, so its product fits in 64
    // bits.
    const unsigned __int128 whole = static_cast<unsigned __int128>(wait_us / 1000000u) * f;
    const uint64_t rest = ((wait_us % 1000000u) * f + 999999u) / 1000000u;
    const unsigned __int128 n = whole + rest;
    // A count too large for the return type is held at the maximum instead of wrapping to a short
    // wait.
    return n > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(n);
}

// Mirrors the bit order by swapping nibbles, then pairs, then neighbouring bits: 0x13 becomes
// 0x31, then 0xC4, then 0xC8.
unsigned char PGMIO_SVF::reverse_byte(unsigned char value) {
    unsigned v = value;
    v = ((v & 0xF0u) >> 4) | ((v & 0x0Fu) << 4);
    v = ((v & 0xCCu) >> 2) | ((v & 0x33u) << 2);
    v = ((v & 0xAAu) >> 1) | ((v & 0x55u) << 1);
    return static_cast<unsigned char>(v);
}

unsigned PGMIO_SVF::svf_msb_pos(unsigned value) const {
    // Zero has no set bit and gets all ones as its marker, which compute_n_tcks relies on.
    // Otherwise the result is the index of the highest set bit, such as 6 for 0x50.
    if (value == 0) return 0xFFFFFFFFu;
    return 31u - static_cast<unsigned>(std::countl_zero(value));
}
