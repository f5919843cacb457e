// The SVF writer's EEPROM CPLD routines (7k, 7kae, 9k): word-line
// selection, erase, program and read scans of one word line, silicon-id
// checks and the security bit. Called by the operation dispatch.
//
// Every register image is written bit by bit through svf_cpld::image_put,
// which checks the bit against the position's buffer; every data word read
// is checked against the word count it came with. A record whose sizes
// disagree with the device constants is an internal error naming the
// routine, never a read or write beside a buffer.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "pgm_bit_array.h"
#include "pgmio_7k_jtag.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_7kae_jtag.h"
#include "pgmio_cpld_row_order.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_cpld.h"
#include "pgmio_svf_export.h"
#include "pgmio_svf_internal.h"

namespace svf_cpld {

// Turns the erase, programming or compare of one EEPROM word line into SVF statements for a whole
// JTAG chain, with one register image per file position. A select routine shifts the word-line
// pattern and leaves the address in column_address; the program and read routines take their bit
// layout from that field, so a select has to come first. They rearrange data words into m_dr_data,
// m_dr_mask and m_dr_length, which the next step overwrites, so a filled image must be shifted
// before another is built. Silicon-id checks build expected and mask words of their own and send
// them through the same read routines.
PGM_CHAIN_ELEMENT* element_at(const PGMIO_SVF& w, unsigned p) {
    if (w.m_device_chain == nullptr || p >= w.n_files || w.m_device_chain->size() < w.n_files) return nullptr;
    // Positions count from the far end of the chain: with three files, position 0 is chain entry 2
    // and position 2 is entry 0.
    return (*w.m_device_chain)[w.n_files - 1 - p];
}

// Callers use the result without a null test, so a position with no element or no device has to
// stop here.
const ZOD_AVOICE* device_at(const PGMIO_SVF& w, unsigned p, const char* text) {
    const PGM_CHAIN_ELEMENT* element = element_at(w, p);
    const ZOD_AVOICE* device = element != nullptr ? element->get_device() : nullptr;
    if (device == nullptr) SVF_INTERNAL_ERROR(text);
    return device;
}

// The mapped tree holds one map per device choice, and get_device_tree() gives the index of the
// one in use. An index past the end or an empty slot is refused before it is dereferenced.
PGMIO_PCF_MAPPED_DATA* selected_map(const PGMIO_SVF& w, unsigned p, const char* text) {
    PGMIO_PCF_INFO* info = w.tree_info_pp != nullptr && p < w.n_files ? w.tree_info_pp[p] : nullptr;
    std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info != nullptr ? info->get_mapped_tree() : nullptr;
    const unsigned selected = info != nullptr ? info->get_device_tree() : 0;
    if (mapped == nullptr || selected >= mapped->size() || (*mapped)[selected] == nullptr) SVF_INTERNAL_ERROR(text);
    return (*mapped)[selected];
}

// Takes the constants of the first record in the position's tree and lets them stand for the whole
// position.
const PGMIO_DEVICE_CONSTANTS& constants_at(const PGMIO_SVF& w, unsigned p, const char* text) {
    PGMIO_PCF_INFO* info = w.tree_info_pp != nullptr && p < w.n_files ? w.tree_info_pp[p] : nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info != nullptr ? info->get_tree() : nullptr;
    if (tree == nullptr || tree->empty() || tree->front() == nullptr ||
        tree->front()->get_device_constants() == nullptr)
        SVF_INTERNAL_ERROR(text);
    return *tree->front()->get_device_constants();
}

// Gives the bit limit that image_set and image_put hold to. One number serves both the data and
// the mask image, so the two buffers of a position must both be at least this large.
uint64_t image_capacity_bits(const PGMIO_SVF& w, unsigned p) {
    // The driver's sizes when it set the file up; otherwise those of its
    // device scan.
    if (p < w.m_dr_bytes.size()) return uint64_t{w.m_dr_bytes[p]} * 8;
    uint64_t bits = 0;
    PGMIO_PCF_INFO* info = w.tree_info_pp != nullptr && p < w.n_files ? w.tree_info_pp[p] : nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info != nullptr ? info->get_tree() : nullptr;
    const PGMIO_DEVICE_CONSTANTS* constants =
        tree != nullptr && !tree->empty() && tree->front() != nullptr ? tree->front()->get_device_constants() : nullptr;
    const PGM_CHAIN_ELEMENT* element = element_at(w, p);
    const ZOD_AVOICE* device = element != nullptr ? element->get_device() : nullptr;
    if (constants != nullptr && device != nullptr) {
        // A zero or negative constant counts as no bits. Without this a negative value would turn
        // into a huge unsigned capacity and the bound would stop nothing.
        const auto positive = [](int32_t v) { return v > 0 ? static_cast<uint64_t>(v) : uint64_t{0}; };
        switch (device->get_family_type()) {
            case 25:
            case 26:
            case 42:
            case 44:
            case 45: bits = positive(constants->m_n_adsr_bits); break;
            case 43:
            case 46: {
                const unsigned part = static_cast<unsigned>(info->get_part_type());
                // These two families choose by part type: 685 and 698 to 701 are sized by
                // m_n_adsr_bits, other parts by m_n_wlsr_bits. Part 700 takes the first, part 702
                // the second.
                bits = part == 685 || (part >= 698 && part <= 701) ? positive(constants->m_n_adsr_bits)
                                                                    : positive(constants->m_n_wlsr_bits);
                break;
            }
            case 47:
                // The 9k routines, which no pass reaches, shift every
                // register through the same image.
                for (int32_t v : {constants->m_n_wlsr_bits, constants->m_n_adsr_bits, constants->m_n_mcsc_bits,
                                  constants->m_n_ghdsr_bits, constants->m_n_ghiodsr_bits, constants->m_n_pdsr_bits})
                    bits = std::max(bits, positive(v));
                break;
            default: break;
        }
    }
    // At least one byte is granted even when nothing is known about the position, which is enough
    // for the single bit shifted by a position that takes no part.
    return std::max<uint64_t>(bits, 8);
}

namespace {

char* image_of(PGMIO_SVF& w, char** images, unsigned p, const char* text) {
    if (images == nullptr || p >= w.n_files || images[p] == nullptr) SVF_INTERNAL_ERROR(text);
    return images[p];
}

// Records n as the position's register length and gives the first n bits one value. Bits from n
// upward keep what an earlier step left, so a routine that later sets a longer length has to write
// those bits itself.
void image_set(PGMIO_SVF& w, unsigned p, unsigned n, bool mask, bool value, const char* text) {
    if (w.m_dr_length == nullptr || p >= w.n_files || n > image_capacity_bits(w, p)) SVF_INTERNAL_ERROR(text);
    w.m_dr_length[p] = n;
    PGM_BIT_ARRAY::fill_bits(reinterpret_cast<unsigned char*>(image_of(w, w.m_dr_data, p, text)), 0, n, value);
    if (mask)
        PGM_BIT_ARRAY::fill_bits(reinterpret_cast<unsigned char*>(image_of(w, w.m_dr_mask, p, text)), 0, n, value);
}

}  // namespace

// With mask false the mask image keeps its old contents, which matters if a compare follows. A
// zero mask bit means that bit is not compared.
void image_clear(PGMIO_SVF& w, unsigned p, unsigned n, bool mask, const char* text) {
    image_set(w, p, n, mask, false, text);
}

void image_ones(PGMIO_SVF& w, unsigned p, unsigned n, bool mask, const char* text) {
    image_set(w, p, n, mask, true, text);
}

// Bit 0 is the lowest bit of byte 0, so bit 13 is 0x20 in byte 1. The length in m_dr_length is not
// touched; the caller sets it. An index that wrapped below zero in 64-bit arithmetic is huge and
// fails the capacity test.
void image_put(PGMIO_SVF& w, char** images, unsigned p, uint64_t bit, bool value, const char* text) {
    if (bit >= image_capacity_bits(w, p)) SVF_INTERNAL_ERROR(text);
    auto* bytes = reinterpret_cast<unsigned char*>(image_of(w, images, p, text));
    const auto one = static_cast<unsigned char>(1u << (bit % 8));
    if (value)
        bytes[bit / 8] |= one;
    else
        bytes[bit / 8] &= static_cast<unsigned char>(~one);
}

// Loads one shared pattern into the chosen register of the positions that take part; the others
// keep length 1 and a null source. It builds its own length and source arrays, so it does not fill
// the images in m_dr_data. A null fill leaves the sources null and skips the length test, as there
// is no pattern to run past.
void dr_fill(PGMIO_SVF& w, unsigned kind, int column, const char* fill, uint64_t fill_bits, const char* text) {
    std::vector<unsigned> lengths(w.n_files, 1);
    std::vector<char*> sources(w.n_files, nullptr);
    for (unsigned p = 0; p < w.n_files; ++p) {
        const unsigned n = register_bits(w, p, column, kind);
        if (n < 2) continue;
        if (fill != nullptr && n > fill_bits) SVF_INTERNAL_ERROR(text);
        lengths[p] = n;
        sources[p] = const_cast<char*>(fill);
    }
    w.load_dr(lengths.data(), sources.data(), nullptr);
}

// Waits above 0xFFFFFFFF microseconds, a little over 71 minutes, take the 64-bit computation,
// because the cast to unsigned would cut them short.
void pulse(PGMIO_SVF& w, uint64_t wait_us) {
    const uint64_t n = wait_us <= 0xFFFFFFFFu ? w.compute_n_tcks(static_cast<unsigned>(wait_us))
                                              : w.compute_qword_n_tcks(wait_us);
    w.create_statement(SVFE_RUNTEST, "IDLE", n, "IDLE", nullptr);
}

void comment_line(PGMIO_SVF& w, const char* text) {
    // The statement call takes a writable pointer, so it gets a local copy. That copy is gone once
    // this function returns.
    std::string line = text;
    w.create_statement(SVFE_COMMENT, line.data());
}

void banner(PGMIO_SVF& w, const char* title) {
    for (int i = 0; i < 3; ++i) comment_line(w, "");
    comment_line(w, title);
    for (int i = 0; i < 3; ++i) comment_line(w, "");
}

// Shifting a 32-bit word by 32 or more is undefined, hence the test. Callers often use a LAB
// number as the bit, so a layout that needs more than 32 LABs in one word stops here.
bool word_bit(uint32_t word, uint64_t b, const char* text) {
    if (b >= 32) SVF_INTERNAL_ERROR(text);
    return ((word >> b) & 1u) != 0;
}

}  // namespace svf_cpld

using namespace svf_cpld;

namespace {

// 7k word lines from this one on are macrocell word lines of 16 words.
constexpr unsigned k_7k_macrocell_wl = pgmio_7k_jtag::k_first_macrocell_wl;
// Pattern n of the walking preload (0 to 4).
const char* preload(const PGMIO_SVF& w, unsigned n) {
    return reinterpret_cast<const char*>(w.pattern_buffers.at(n).data());
}
// Goes with preload() into dr_fill, which refuses a register longer than the pattern.
uint64_t preload_bits(const PGMIO_SVF& w, unsigned n) { return uint64_t{w.pattern_buffers.at(n).size()} * 8; }

// Word `index` of words[p], checked against its count.
uint32_t word_at(uint32_t* const* words, const unsigned* n_words, unsigned p, uint64_t index, const char* text) {
    if (words == nullptr || words[p] == nullptr || n_words == nullptr || index >= n_words[p]) SVF_INTERNAL_ERROR(text);
    return words[p][index];
}

unsigned half_labs(const PGMIO_SVF& w, unsigned p, const char* text) {
    // LABs are handled in two halves of this size: 8 LABs give 4. Zero is refused because the
    // result is also used as a divisor.
    const unsigned h = constants_at(w, p, text).m_n_labs_in_device / 2;
    if (h == 0) SVF_INTERNAL_ERROR(text);
    return h;
}

unsigned part_type(const PGMIO_SVF& w, unsigned p) {
    // Reads tree_info_pp[p] without a test. Callers get here after half_labs or selected_map has
    // checked that entry, and a new caller must do the same.
    return static_cast<unsigned>(w.tree_info_pp[p]->get_part_type());
}

// The 7k block slot of LAB k in half i.
uint64_t slot_7k(const PGMIO_SVF& w, unsigned p, unsigned k, unsigned i, unsigned h) {
    // The slot counts blocks, not bits: svf_7k_program_wl multiplies it by 80 and svf_7k_read_wl
    // by 16.
    return static_cast<uint64_t>(pgmio_7k_row(part_type(w, p), k, i, h));
}

// Per-position word buffers of the silicon-id and security steps.
struct WORD_BUFFERS {
    // Owns the storage; the two arrays below are the views that the program and read routines
    // take.
    std::vector<std::vector<uint32_t>> words;
    // Points into words, so an entry goes stale if its vector is resized by other means than
    // allocate().
    std::vector<uint32_t*> pointers;
    std::vector<unsigned> counts;

    // A position starts with a null pointer and a count of 0, which word_at refuses until
    // allocate() has run for it.
    explicit WORD_BUFFERS(unsigned n) : words(n), pointers(n, nullptr), counts(n, 0) {}
    // n_words words of `fill` for position p; false when they cannot be had.
    bool allocate(unsigned p, uint64_t n_words, uint32_t fill) {
        try {
            words[p].assign(n_words, fill);
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::length_error&) {
            return false;
        }
        // Pointer and count are set after the assignment has succeeded, so a first allocation that
        // fails leaves the position refused by word_at.
        pointers[p] = words[p].data();
        counts[p] = static_cast<unsigned>(n_words);
        return true;
    }
    void set_bit(unsigned p, uint64_t word, uint64_t bit, const char* text) {
        if (word >= words[p].size()) SVF_INTERNAL_ERROR(text);
        if (bit >= 32) SVF_INTERNAL_ERROR(text);
        // Bits are only added, never cleared, so the buffer has to start from a fill of 0 for the
        // result to mean anything.
        words[p][word] |= 1u << bit;
    }
};

const PGMIO_PCF_FILE_INFO* first_record(const PGMIO_SVF& w, unsigned p, const char* text) {
    // tree_info_pp[p] is dereferenced directly; svf_generate_7kae_data calls constants_at first,
    // which has checked it.
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree = w.tree_info_pp[p]->get_tree();
    if (tree == nullptr || tree->empty() || tree->front() == nullptr) SVF_INTERNAL_ERROR(text);
    return tree->front();
}

}  // namespace

// ---- 7k ----------------------------------------------------------------------

void PGMIO_SVF::svf_7k_select_wl(unsigned word_line) {
    static const char* const text = "svf_7k_select_wl";
    // svf_7k_program_wl and svf_7k_read_wl read this field to tell macrocell word lines from the
    // others, so it must match the pattern shifted below.
    column_address = word_line;
    sir(*this, pgmio_7k_jtag::k_wlsr, pgmio_7k_jtag::k_settle_us);
    for (unsigned p = 0; p < n_files; ++p) {
        const unsigned n = register_bits(*this, p, 0);
        image_clear(*this, p, n, false, text);
        // A position that takes no part keeps its cleared image and shifts that.
        if (n <= 1) continue;
        // Word lines 108 to 127 do not exist: from 128 on a word line sits
        // where the one 20 below would.
        if (word_line < 108) {
            image_put(*this, m_dr_data, p, uint64_t{107} - word_line, true, text);
            image_put(*this, m_dr_data, p, uint64_t{n} - 1 - word_line, true, text);
        } else if (word_line >= 128) {
            image_put(*this, m_dr_data, p, uint64_t{n} + 19 - word_line, true, text);
        }
    }
    load_dr(m_dr_length, m_dr_data, nullptr);
    sir(*this, pgmio_7k_jtag::k_flood, pgmio_7k_jtag::k_settle_us);
}

namespace {

// The 7k and 9k bulk erase: the same sequence with each family's flood and
// erase-select codes and the column it leaves selected.
void eeprom_bulk_erase(PGMIO_SVF& w, unsigned flood, unsigned erase_select, unsigned erase_ms, unsigned end_column,
                       const char* text) {
    sir(w, flood, 5);
    sir(w, 30, 5);
    // The select routines pick a word line with single bits in this register; ones throughout pick
    // the lot for the erase.
    dr_fill(w, 0, -1, ones(w), w.m_dr_total, text);
    sir(w, 6, 5);
    sir(w, erase_select, 5);
    // The erase time is the wait attached to this instruction, converted from milliseconds: 100
    // becomes 100000 microseconds.
    sir(w, 10, uint64_t{erase_ms} * 1000);
    sir(w, flood, 5);
    sir(w, 30, 5);
    // Takes the ones out of the word-line register again once the erase is over, using the null
    // fill.
    dr_fill(w, 0, -1, nullptr, 0, text);
    w.column_address = end_column;
}

}  // namespace

void PGMIO_SVF::svf_7k_bulk_erase(unsigned erase_ms) {
    // 0xFFFFFFFF stands for no selected word line. svf_7k_select_wl has to run before the next
    // program or read, since both take their layout from column_address.
    eeprom_bulk_erase(*this, pgmio_7k_jtag::k_flood, pgmio_7k_jtag::k_bulk_erase, erase_ms, 0xFFFFFFFFu, "svf_7k_bulk_erase");
}

// Programs the selected word line with two register loads and one pulse. Word x holds the bits of
// cell x across the LABs, one bit per LAB, while the register wants the 80 bits of one LAB side by
// side, so the loops transpose the data. LAB k of half i is bit i * h + k of a word.
bool PGMIO_SVF::svf_7k_program_wl(uint32_t** data, const unsigned* n_words) {
    static const char* const text = "svf_7k_program_wl";
    const unsigned c = column_address;
    const bool macrocell = c >= k_7k_macrocell_wl;
    for (unsigned i = 0; i < 2; ++i) {
        for (unsigned p = 0; p < n_files; ++p) {
            const unsigned b = register_bits(*this, p, 1);
            if (b < 2) {
                image_clear(*this, p, b, false, text);
                continue;
            }
            const unsigned h = half_labs(*this, p, text);
            // Both kinds of word line fill 80 register bits per LAB of a half. With h = 4 and b =
            // 320 the quotient is 80, matched by 80 plain words or by 16 macrocell words times 5.
            if (n_words == nullptr || uint64_t{b / h} != uint64_t{n_words[p]} * (macrocell ? 5 : 1))
                SVF_INTERNAL_ERROR(text);
            // No image_clear runs on this path, so the capacity and the length array are checked
            // here before the length is stored.
            if (b > image_capacity_bits(*this, p) || m_dr_length == nullptr) SVF_INTERNAL_ERROR(text);
            m_dr_length[p] = b;
            for (unsigned k = 0; k < h; ++k) {
                const uint64_t s = slot_7k(*this, p, k, i, h);
                const uint64_t bit = uint64_t{i} * h + k;
                if (!macrocell) {
                    // Words go in from the top of the slot down: in slot 2, word 0 lands on bit
                    // 239 and word 79 on bit 160.
                    for (unsigned x = 0; x < 80; ++x)
                        image_put(*this, m_dr_data, p, s * 80 + (79 - x),
                                  word_bit(word_at(data, n_words, p, x, text), bit, text), text);
                } else {
                    // A macrocell word takes one bit in five: in slot 0, word 0 lands on bit 79,
                    // word 1 on bit 74 and word 15 on bit 4.
                    for (unsigned x = 0; x < 16; ++x)
                        image_put(*this, m_dr_data, p, s * 80 + 4 + 5 * (15 - x),
                                  word_bit(word_at(data, n_words, p, x, text), bit, text), text);
                }
            }
        }
        // Each half has its own register instruction and both halves are built in the same image,
        // so the load must happen before the loop goes round.
        sir(*this, pgmio_7k_jtag::k_adsr[i], pgmio_7k_jtag::k_settle_us);
        load_dr(m_dr_length, m_dr_data, nullptr);
    }
    sir(*this, pgmio_7k_jtag::k_test_mode, pgmio_7k_jtag::k_settle_us);
    // One pulse covers both halves, so it has to wait until both registers are loaded.
    // program_pulse is in milliseconds.
    sir(*this, pgmio_7k_jtag::k_pulse, uint64_t{program_pulse} * 1000);
    sir(*this, pgmio_7k_jtag::k_flood, pgmio_7k_jtag::k_settle_us);
    return true;
}

// Compares the selected word line through a register that shows 16 bits per LAB at a time. A plain
// word line has 80 cells per LAB, so it is read in five steps with a walking preload; a macrocell
// word line has 16 and needs one step. This is done for one half of the LABs and then for the
// other.
bool PGMIO_SVF::svf_7k_read_wl(uint32_t** expected, uint32_t** masks, const unsigned* n_words) {
    static const char* const text = "svf_7k_read_wl";
    const unsigned c = column_address;
    const int column = static_cast<int>(c);
    const bool macrocell = c >= k_7k_macrocell_wl;
    // Margin 0 is low and 1 is normal; other values fall through to high.
    const unsigned margin = verify_margin == 0   ? pgmio_7k_jtag::k_margin_low
                            : verify_margin == 1 ? pgmio_7k_jtag::k_margin_normal
                                                 : pgmio_7k_jtag::k_margin_high;
    // Both halves start from pattern 0. The second half is not touched while the first is read, so
    // it still holds pattern 0 when its turn comes.
    sir(*this, pgmio_7k_jtag::k_adsr[0], pgmio_7k_jtag::k_settle_us);
    dr_fill(*this, 1, column, preload(*this, 0), preload_bits(*this, 0), text);
    sir(*this, pgmio_7k_jtag::k_adsr[1], pgmio_7k_jtag::k_settle_us);
    dr_fill(*this, 1, column, preload(*this, 0), preload_bits(*this, 0), text);
    // Serves both as the number of steps and as the distance between the words compared in one
    // step.
    const unsigned d = macrocell ? 1 : 5;
    for (unsigned i = 0; i < 2; ++i) {
        const unsigned select = pgmio_7k_jtag::k_mcsc[i];
        for (unsigned n = 0; n < d; ++n) {
            for (unsigned p = 0; p < n_files; ++p) {
                const unsigned f = register_bits(*this, p, 6);
                if (f < 2) {
                    // The mask is cleared as well, so a position that takes no part compares
                    // nothing.
                    image_clear(*this, p, f, true, text);
                    continue;
                }
                const unsigned h = half_labs(*this, p, text);
                // The register must hold 16 bits per LAB of a half. With h = 4 and f = 64, both
                // sides are 320 for 80 plain words and for 16 macrocell words.
                if (n_words == nullptr ||
                    uint64_t{f} * 5 != uint64_t{n_words[p]} * (macrocell ? 5 : 1) * h)
                    SVF_INTERNAL_ERROR(text);
                if (f > image_capacity_bits(*this, p) || m_dr_length == nullptr) SVF_INTERNAL_ERROR(text);
                m_dr_length[p] = f;
                for (unsigned k = 0; k < h; ++k) {
                    const uint64_t s = slot_7k(*this, p, k, i, h);
                    const uint64_t bit = uint64_t{i} * h + k;
                    for (unsigned r = 0; r < 16; ++r) {
                        // Step n takes words n, n + 5, n + 10 and so on, the last one first. For n
                        // = 2 on a plain word line, r = 0 takes word 77 and r = 15 takes word 2.
                        const uint64_t x = n + uint64_t{d} * (15 - r);
                        image_put(*this, m_dr_data, p, r + 16 * s,
                                  word_bit(word_at(expected, n_words, p, x, text), bit, text), text);
                        image_put(*this, m_dr_mask, p, r + 16 * s,
                                  word_bit(word_at(masks, n_words, p, x, text), bit, text), text);
                    }
                }
            }
            sir(*this, margin, pgmio_7k_jtag::k_margin_settle_us);
            sir(*this, select, pgmio_7k_jtag::k_settle_us);
            read_dr(m_dr_length, m_dr_data, m_dr_mask, nullptr);
            // The second compare uses the same images, so they must not be rebuilt in between.
            if (verify_high_reread) {
                sir(*this, pgmio_7k_jtag::k_margin_high, pgmio_7k_jtag::k_margin_settle_us);
                sir(*this, select, pgmio_7k_jtag::k_settle_us);
                read_dr(m_dr_length, m_dr_data, m_dr_mask, nullptr);
            }
            // Moves this half on to the next pattern. After pattern 4 there is none left, and a
            // macrocell word line needs no step.
            if (!macrocell && n < 4) {
                sir(*this, pgmio_7k_jtag::k_adsr[i], pgmio_7k_jtag::k_settle_us);
                dr_fill(*this, 1, column, preload(*this, n + 1), preload_bits(*this, n + 1), text);
            }
        }
    }
    return true;
}

namespace {

// The two silicon-id entries of a position's selected record, checked: the
// entry's column, its verify-mask words and the value cursor.
const PGMIO_PCF_NODE& silicon_id_entry(const PGMIO_SVF& w, unsigned p, unsigned e, uint32_t column, const char* text) {
    const PGMIO_PCF_MAPPED_DATA* map = selected_map(w, p, text);
    // The stored count and the vector size must agree before the entry is indexed with e.
    if (map->m_n_list1 != 2 || map->m_list1.size() != 2) SVF_INTERNAL_ERROR(text);
    const PGMIO_PCF_NODE& entry = map->m_list1[e];
    if (entry.start != column) SVF_INTERNAL_ERROR(text);
    if (uint64_t{entry.third} > entry.n_cells) SVF_INTERNAL_ERROR(text);
    return entry;
}

// The silicon-id entry e of position p with its value cursor checked, or
// null for a position whose register is under two bits: it takes one zero
// bit in both streams.
const PGMIO_PCF_NODE* silicon_id_step(PGMIO_SVF& w, WORD_BUFFERS& expected, WORD_BUFFERS& masks, unsigned p,
                                      unsigned e, uint32_t column, unsigned short** values, const unsigned* n_values,
                                      unsigned cursor, const char* text) {
    if (register_bits(w, p, -1, 0) < 2) {
        // The buffers must already hold at least one word here; svf_7kae_create_silicon_id_vectors
        // allocates 80 or more before calling.
        expected.words[p][0] = 0;
        masks.words[p][0] = 0;
        // Cutting the counts to 1 makes word_at refuse the rest of the buffer for this position.
        expected.counts[p] = masks.counts[p] = 1;
        return nullptr;
    }
    const PGMIO_PCF_NODE& entry = silicon_id_entry(w, p, e, column, text);
    if (values == nullptr || n_values == nullptr || values[p] == nullptr || cursor >= n_values[p])
        SVF_INTERNAL_ERROR(text);
    return &entry;
}

}  // namespace

bool PGMIO_SVF::svf_7k_create_silicon_id_vectors(unsigned short** values, unsigned* n_values) {
    static const char* const text = "svf_7k_create_silicon_id_vectors";
    const unsigned n = n_files;
    WORD_BUFFERS expected(n), masks(n);
    for (unsigned p = 0; p < n; ++p)
        if (!expected.allocate(p, pgmio_7k_jtag::k_words, 0) || !masks.allocate(p, pgmio_7k_jtag::k_words, 0))
            SVF_INTERNAL_ERROR(text);
    // The select has to come before the read below, which takes its layout from column_address.
    svf_7k_select_wl(0);
    column_address = 0;
    for (unsigned p = 0; p < n; ++p) {
        // A position that takes no part shifts one zero bit in both streams.
        if (register_bits(*this, p, -1, 0) < 2) {
            expected.counts[p] = masks.counts[p] = 1;
            continue;
        }
        const PGMIO_PCF_MAPPED_DATA* map = selected_map(*this, p, text);
        if (map->m_n_list1 != 2 || map->m_list1.size() != 2) SVF_INTERNAL_ERROR(text);
        if (values == nullptr || n_values == nullptr || values[p] == nullptr) SVF_INTERNAL_ERROR(text);
        if (!pgmio_7k_silicon_id_words(part_type(*this, p), constants_at(*this, p, text).m_n_labs_in_device,
                                       map->m_list1.data(), values[p], n_values[p], expected.words[p].data(),
                                       masks.words[p].data()))
            SVF_INTERNAL_ERROR(text);
    }
    svf_7k_read_wl(expected.pointers.data(), masks.pointers.data(), expected.counts.data());
    // Marks no word line as selected, as after a bulk erase, so the next operation must select its
    // own.
    column_address = 0xFFFFFFFFu;
    return true;
}

// ---- 7kae --------------------------------------------------------------------

void PGMIO_SVF::svf_7kae_bulk_erase(unsigned erase_ms) {
    sir(*this, pgmio_7kae_jtag::k_erase, uint64_t{erase_ms} * 1000);
    // Zero also keeps the next svf_7kae_select_wl from skipping its shift, since the skip needs an
    // earlier address above 1.
    column_address = 0;
}

// Selects a word line, or writes nothing when the device is already about to step there: going
// from 5 to 6 emits no statement, while going from 1 to 2 or from 5 to 7 shifts the pattern.
void PGMIO_SVF::svf_7kae_select_wl(unsigned word_line) {
    static const char* const text = "svf_7kae_select_wl";
    const unsigned before = column_address;
    // Updated before the early return too, so that the next call compares against the right word
    // line.
    column_address = word_line;
    // The device steps to the next word line by itself.
    if (before > 1 && word_line == before + 1) return;
    for (unsigned p = 0; p < n_files; ++p) {
        const unsigned n = register_bits(*this, p, 0);
        image_clear(*this, p, n, false, text);
        if (n > 1) image_put(*this, m_dr_data, p, uint64_t{n} - 1 - word_line, true, text);
    }
    sir(*this, pgmio_7kae_jtag::k_select, pgmio_7kae_jtag::k_settle_us);
    load_dr(m_dr_length, m_dr_data, nullptr);
}

// Handles both programming and compare for the word line in column_address, as the two share one
// register layout. It sends the data instruction when one is needed, builds the images and shifts
// them; programming then adds the pulse. masks may be null, in which case no mask image is built.
bool PGMIO_SVF::svf_generate_7kae_data(uint32_t** data, uint32_t** masks, unsigned* n_words, bool program) {
    static const char* const text = "svf_generate_7kae_data";
    const unsigned c = column_address;
    // Word lines from k_first_stepped_word_line on are shifted without a new data instruction,
    // except when programming with use_7000b_algorithm.
    if (c < pgmio_7kae_jtag::k_first_stepped_word_line || (program && use_7000b_algorithm)) {
        // Every 7kae element with data in any column takes the instruction:
        // those without data in this word line still shift their register.
        m_phase_7kae_data = true;
        if (program && use_rev0_7000ae_algorithm) {
            // Raised for this one sir call and dropped at once, so that later instructions are not
            // affected.
            skip_settle = true;
            sir(*this, pgmio_7kae_jtag::k_program, 0);
            skip_settle = false;
        } else {
            sir(*this,
                verify_margin == 0   ? pgmio_7kae_jtag::k_data_low
                : verify_margin == 1 ? pgmio_7kae_jtag::k_data_normal
                                     : pgmio_7kae_jtag::k_data_high,
                pgmio_7kae_jtag::k_settle_us);
        }
        m_phase_7kae_data = false;
    }
    const bool read = !program;
    for (unsigned f = 0; f < n_files; ++f) {
        const unsigned g = register_bits(*this, f, 2);
        const unsigned v = register_bits(*this, f, 6);
        if (v < 2) {
            PGMIO_PCF_INFO* info = tree_info_pp[f];
            const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info != nullptr ? info->get_tree() : nullptr;
            const PGMIO_DEVICE_CONSTANTS* constants =
                tree != nullptr && !tree->empty() && tree->front() != nullptr ? tree->front()->get_device_constants()
                                                                              : nullptr;
            // Decides whether a position that is idle on this word line still has an object loaded
            // for the current svf_mode. If so it must shift its real register length, not a single
            // bit.
            if (info != nullptr && info->is_obj_loaded() && constants != nullptr &&
                (constants->m_mode & svf_mode) != 0) {
                // Data elsewhere: the word line stays unprogrammed, the
                // element shifts its whole register as ones and compares
                // none of it.
                const unsigned whole = register_bits(*this, f, -1, 6);
                // The order matters: image_clear zeroes both images, then image_ones sets the data
                // image alone, so the mask stays zero.
                if (read) image_clear(*this, f, whole, true, text);
                image_ones(*this, f, whole, false, text);
            } else {
                image_clear(*this, f, v, read, text);
            }
            continue;
        }
        const PGMIO_DEVICE_CONSTANTS& constants = constants_at(*this, f, text);
        const uint64_t labs = constants.m_n_labs_in_device;
        const uint64_t h = labs / 2;
        // From bit 0 the register holds the upper half of the LABs, then g bits in the middle,
        // then the lower half. With 8 LABs and g = 36 it has 676 bits: 0 to 319, 320 to 355 and
        // 356 to 675.
        if (uint64_t{g} + 80 * labs != v || v > image_capacity_bits(*this, f) || m_dr_length == nullptr)
            SVF_INTERNAL_ERROR(text);
        m_dr_length[f] = v;
        const unsigned die = static_cast<unsigned>(device_at(*this, f, text)->get_die_type());
        const PGMIO_PCF_FILE_INFO* record = first_record(*this, f, text);
        // One function lays out data and masks alike, which keeps a mask bit on the same register
        // bit as the data it covers.
        const auto lay_out = [&](uint32_t** words, char** images) {
            for (uint32_t i = 0; i < h; ++i) {
                // The upper half uses word bits h and up; the die type decides which 80-bit row a
                // LAB goes to.
                const uint64_t a = static_cast<uint64_t>(pgmio_7kae_upper_row(die, i, static_cast<uint32_t>(h)));
                for (unsigned x = 0; x < 80; ++x)
                    image_put(*this, images, f, a * 80 + 79 - x,
                              word_bit(word_at(words, n_words, f, x, text), h + i, text), text);
            }
            uint32_t run = 0;
            uint32_t last_mask = 0;
            // The middle bits come from the words after the first 80. Neighbours with the same GIA
            // mask take successive words, and a new mask starts again at word 80: masks 1, 1, 1,
            // 2, 2 read words 80, 81, 82, 80, 81.
            for (uint32_t j = 0; j < g; ++j) {
                const uint32_t gia = record->get_gia_mask(j);
                if (gia == last_mask) {
                    ++run;
                } else {
                    last_mask = gia;
                    run = 0;
                }
                // Bit j = 0 goes to the top of the middle section and j = g - 1 to its bottom, at
                // bit 80 * h.
                image_put(*this, images, f, uint64_t{g} + 80 * h - 1 - j,
                          (gia & word_at(words, n_words, f, uint64_t{80} + run, text)) != 0, text);
            }
            // The lower half uses word bits 0 to h - 1 and sits above the middle section, hence
            // the offset of g + 80 * h.
            for (uint32_t l = 0; l < h; ++l) {
                const uint64_t b = static_cast<uint64_t>(pgmio_7kae_lower_row(die, l));
                for (unsigned x = 0; x < 80; ++x)
                    image_put(*this, images, f, uint64_t{g} + 80 * h + b * 80 + 79 - x,
                              word_bit(word_at(words, n_words, f, x, text), l, text), text);
            }
        };
        lay_out(data, m_dr_data);
        if (masks != nullptr) lay_out(masks, m_dr_mask);
    }
    if (read)
        read_dr(m_dr_length, m_dr_data, masks != nullptr ? m_dr_mask : nullptr, nullptr);
    else
        load_dr(m_dr_length, m_dr_data, nullptr);
    if (program) {
        if ((c <= pgmio_7kae_jtag::k_reselect_last && !use_rev0_7000ae_algorithm) || use_7000b_algorithm) {
            // The address already equals c, so the step-by-itself shortcut cannot apply and the
            // pattern is really shifted. It overwrites the image in m_dr_data, which is fine
            // because the data has been loaded by now.
            svf_7kae_select_wl(c);
            if (use_7000b_algorithm) pulse(*this, pgmio_7kae_jtag::k_7000b_pulse_us);
            skip_settle = true;
            sir(*this, pgmio_7kae_jtag::k_program, 0);
            skip_settle = false;
        }
        // The programming time is a wait of its own here, since the program instruction was sent
        // with none.
        pulse(*this, uint64_t{program_pulse} * 1000);
    }
    return true;
}

bool PGMIO_SVF::svf_7kae_create_silicon_id_vectors(unsigned short** values, unsigned* n_values) {
    static const char* const text = "svf_7kae_create_silicon_id_vectors";
    const unsigned n = n_files;
    WORD_BUFFERS expected(n), masks(n);
    for (unsigned p = 0; p < n; ++p) {
        // Room for the 80 LAB words plus one word per middle bit, the most that the run counter in
        // svf_generate_7kae_data can ask for.
        const uint64_t words = uint64_t{register_bits(*this, p, -1, 2)} + 80;
        if (!expected.allocate(p, words, 0) || !masks.allocate(p, words, 0)) SVF_INTERNAL_ERROR(text);
    }
    svf_7kae_select_wl(1);
    bool has_7000b = false;
    for (unsigned p = 0; p < n; ++p) {
        // A position that does not take part reads one bit, compared nowhere.
        if (silicon_id_step(*this, expected, masks, p, 0, 1, values, n_values, 0, text) == nullptr) continue;
        const PGMIO_PCF_NODE* entries[2] = {&silicon_id_entry(*this, p, 0, 1, text),
                                            &silicon_id_entry(*this, p, 1, 1, text)};
        const ZOD_AVOICE* device = device_at(*this, p, text);
        bool is_7000b = false;
        if (!pgmio_7kae_silicon_id_words(entries, values[p], n_values[p], static_cast<uint32_t>(device->get_die_type()),
                                         device->get_family_type(), device->get_user_family_type(),
                                         constants_at(*this, p, text).m_n_labs_in_device, use_7000b_algorithm,
                                         expected.pointers[p], masks.pointers[p], expected.counts[p], &is_7000b))
            SVF_INTERNAL_ERROR(text);
        if (is_7000b) {
            has_7000b = true;
            // The two algorithms exclude each other: with a 7000B in the chain and its algorithm
            // on, the rev0 path is switched off.
            if (use_7000b_algorithm) use_rev0_7000ae_algorithm = false;
        }
    }
    // Runs after the loop because one 7000B at any position is enough to keep the algorithm.
    if (!has_7000b) use_7000b_algorithm = false;
    svf_generate_7kae_data(expected.pointers.data(), masks.pointers.data(), expected.counts.data(), false);
    return true;
}

// Programs the security bit by overlaying the map's second list on words of all ones, which leave
// cells unprogrammed. A position that asks for no security gets one such word. Running out of
// memory returns false here, where the silicon-id routines raise an internal error.
bool PGMIO_SVF::svf_7kae_security_eeprom() {
    static const char* const text = "svf_7kae_security_eeprom";
    const unsigned n = n_files;
    WORD_BUFFERS buffers(n);
    for (unsigned p = 0; p < n; ++p) {
        const bool requests = register_bits(*this, p, -1, 0) >= 2 && tree_info_pp[p] != nullptr &&
                              tree_info_pp[p]->is_obj_security();
        const uint64_t words = requests ? uint64_t{register_bits(*this, p, -1, 2)} + 80 : 1;
        if (!buffers.allocate(p, words, 0xFFFFFFFFu)) return false;
    }
    // Stays 0 when no position has an entry to program.
    uint32_t column = 0;
    for (unsigned p = 0; p < n; ++p) {
        if (buffers.counts[p] < 2) continue;
        const PGMIO_PCF_MAPPED_DATA* map = selected_map(*this, p, text);
        uint64_t sum = 0;
        for (size_t e = 0; e < map->m_n_list2 && e < map->m_list2.size(); ++e) {
            const PGMIO_PCF_NODE& entry = map->m_list2[e];
            sum += entry.third;
            // count is the entry's first word in the buffer and third the number of words. With
            // 116 words, count 80 and third 36 end exactly at the limit and pass; third 37 does
            // not.
            if (entry.start != 1 || sum > buffers.counts[p] || uint64_t{entry.count} + entry.third > buffers.counts[p] ||
                entry.third > entry.n_cells)
                SVF_INTERNAL_ERROR(text);
            std::copy(entry.a(), entry.a() + entry.third, buffers.words[p].begin() + entry.count);
            column = entry.start;
        }
    }
    // Raised around both calls below and dropped afterwards, so ordinary programming does not run
    // in this phase.
    m_phase_security = true;
    set_column_address(column);
    const bool ok = program_bytes_on_column(buffers.pointers.data(), buffers.counts.data());
    m_phase_security = false;
    return ok;
}

// ---- 9k ------------------------------------------------------------------------

namespace {

// Splits addresses into blocks of 1024: 1100 is 0x44C and belongs to block 0x0400.
constexpr uint32_t k_9k_block_mask = 0xFC00;

// The 768-bit word-line pattern of address a: which bits are set.
std::vector<uint64_t> select_bits_9k(uint32_t a) {
    const uint32_t block = a & k_9k_block_mask;
    // Gives the first word-line address in a block, not the start of the block itself: block
    // 0x0400 begins at 1024 but its first word line is 1035. Other blocks return -1 and are
    // refused.
    const auto first = [](uint32_t b) -> int64_t {
        switch (b) {
            case 0x0000: return 0;
            case 0x0400: return 1035;
            case 0x0800: return 2069;
            case 0x1000: return 4097;
            case 0x2000: return 8193;
            default: return -1;
        }
    };
    const int64_t start = first(block);
    if (start < 0) SVF_INTERNAL_ERROR("svf_9k_select_wl");
    // Zero for the first word line of a block and one less for each address after it, so the
    // select bits move down as the address goes up.
    const int64_t f = start - static_cast<int64_t>(a);
    std::vector<int64_t> bits;
    switch (block) {
        case 0x0000: bits = {790 + f}; break;
        // Five copies 152 bits apart: address 1035 sets bits 171, 323, 475, 627 and 779, and
        // address 1040 sets each of them five lower.
        case 0x0400: bits = {f + 171, f + 323, f + 475, f + 627, f + 779}; break;
        case 0x0800:
            // Ten bits in all. Address 2069 sets 25, then the pairs 161 and 177, 313 and 329, 465
            // and 481, 617 and 633, and last 769.
            bits.push_back(f + 25);
            for (int64_t j = 0; j < 4; ++j) {
                bits.push_back(f + 161 + 152 * j);
                bits.push_back(f + 177 + 152 * j);
            }
            bits.push_back(f + 769);
            break;
        // Address 4097 sets bit 789 and address 4886 sets bit 0, so one register spans the 790
        // word lines of the block.
        default: bits = {f + 789}; break;
    }
    std::vector<uint64_t> out;
    for (int64_t b : bits) {
        // Catches an address past the end of its block's range: 4887 would give bit -1.
        if (b < 0) SVF_INTERNAL_ERROR("svf_9k_select_wl");
        out.push_back(static_cast<uint64_t>(b));
    }
    return out;
}

}  // namespace

void PGMIO_SVF::svf_9k_select_wl(unsigned word_line) {
    static const char* const text = "svf_9k_select_wl";
    const std::vector<uint64_t> bits = select_bits_9k(word_line);
    column_address = word_line;
    sir(*this, 30, 5);
    // 768 bits, zero-extended to the longest register and to the highest
    // bit of the address.
    uint64_t n_bits = std::max<uint64_t>(768, *std::max_element(bits.begin(), bits.end()) + 1);
    // dr_fill refuses a register longer than its pattern, so the pattern is grown with zeros to
    // fit the longest one in the chain.
    for (unsigned p = 0; p < n_files; ++p) n_bits = std::max<uint64_t>(n_bits, register_bits(*this, p, -1, 0));
    std::vector<char> pattern((n_bits + 7) / 8, 0);
    for (uint64_t b : bits) pattern[b / 8] = static_cast<char>(pattern[b / 8] | (1u << (b % 8)));
    dr_fill(*this, 0, -1, pattern.data(), n_bits, text);
    // This is the code that the 9k bulk erase passes as its flood instruction, and it has the same
    // place here as k_flood in svf_7k_select_wl.
    sir(*this, 914, 5);
}

void PGMIO_SVF::svf_9k_bulk_erase(unsigned erase_ms) {
    eeprom_bulk_erase(*this, 914, 910, erase_ms, 0, "svf_9k_bulk_erase");
}

namespace {

// Loads every taking-part position's register of kind `kind` with bit `bit`
// of its data words, last word first; the register length must equal the
// word count.
void load_9k_register(PGMIO_SVF& w, uint32_t** data, const unsigned* n_words, unsigned kind, unsigned bit,
                      bool rows, const char* text) {
    // Only the images are filled here; the caller still has to send the register instruction and
    // call load_dr.
    for (unsigned p = 0; p < w.n_files; ++p) {
        const unsigned n = register_bits(w, p, kind);
        image_clear(w, p, n, false, text);
        if (n < 2) continue;
        if (n_words == nullptr || n != n_words[p]) SVF_INTERNAL_ERROR(text);
        // Devices in one chain can have different row counts. A row that this device lacks is
        // loaded as ones, and its data words are not looked at.
        const bool beyond = rows && bit >= constants_at(w, p, text).m_n_rows_in_device;
        for (unsigned t = 0; t < n; ++t) {
            // Register bit 0 takes the last word and bit n - 1 takes word 0.
            const bool value = beyond || word_bit(word_at(data, n_words, p, uint64_t{n} - 1 - t, text), bit, text);
            image_put(w, w.m_dr_data, p, t, value, text);
        }
    }
}

void pulse_9k(PGMIO_SVF& w) {
    sir(w, 6, 5);
    // The programming time is the wait of this instruction, converted from milliseconds.
    sir(w, 10, uint64_t{w.program_pulse} * 1000);
    sir(w, 914, 5);
}

// Lets the positions step through rows together, as far as the device with the most rows needs.
// With no position taking part the result is 0 and the row loops do nothing.
uint32_t largest_rows_9k(PGMIO_SVF& w, const char* text) {
    uint32_t rows = 0;
    for (unsigned p = 0; p < w.n_files; ++p)
        if (register_bits(w, p, 3) > 1) rows = std::max(rows, constants_at(w, p, text).m_n_rows_in_device);
    return rows;
}

}  // namespace

// The address block in column_address decides which registers are loaded and how many pulses
// follow. A block that needs several pulses selects the word line again before each pulse after
// the first.
bool PGMIO_SVF::svf_9k_program_wl(uint32_t** data, const unsigned* n_words) {
    static const char* const text = "svf_9k_program_wl";
    const unsigned a = column_address;
    const uint32_t block = a & k_9k_block_mask;
    switch (block) {
        // This block loads no data register; the selected word line is just pulsed.
        case 0x0000: pulse_9k(*this); break;
        case 0x0400: {
            // The halves overlap: 1035 to 1058 is left only, 1059 to 1172 is both, and 1173 to
            // 1196 is right only. Address 1100 is programmed twice, first with word bits 0 to 4,
            // then with bits 8 to 12.
            const bool left = a >= 1035 && a <= 1172;
            const bool right = a >= 1059 && a <= 1196;
            if (!left && !right) SVF_INTERNAL_ERROR(text);
            if (left) {
                for (unsigned j = 0; j < 5; ++j) {
                    load_9k_register(*this, data, n_words, 1, j, false, text);
                    // The five sub-rows have instruction codes 128 apart: 22, 150, 278, 406 and
                    // 534.
                    sir(*this, 22 + 128 * j, 5);
                    load_dr(m_dr_length, m_dr_data, nullptr);
                }
                pulse_9k(*this);
            }
            if (right) {
                if (left) svf_9k_select_wl(a);
                for (unsigned j = 0; j < 5; ++j) {
                    load_9k_register(*this, data, n_words, 1, j + 8, false, text);
                    sir(*this, 26 + 128 * j, 5);
                    load_dr(m_dr_length, m_dr_data, nullptr);
                }
                pulse_9k(*this);
            }
            break;
        }
        case 0x0800: {
            const uint32_t rows = largest_rows_9k(*this, text);
            // One row per pulse, with bit j of the data words carrying row j.
            for (uint32_t j = 0; j < rows; ++j) {
                if (j > 0) svf_9k_select_wl(a);
                load_9k_register(*this, data, n_words, 3, j, true, text);
                sir(*this, 42 + 128 * j, 5);
                load_dr(m_dr_length, m_dr_data, nullptr);
                pulse_9k(*this);
            }
            break;
        }
        case 0x1000:
        case 0x2000:
            // These two blocks hold a single row, so bit 0 of the words is the whole of the data.
            load_9k_register(*this, data, n_words, block == 0x1000 ? 4 : 5, 0, false, text);
            sir(*this, block == 0x1000 ? 50 : 46, 5);
            load_dr(m_dr_length, m_dr_data, nullptr);
            pulse_9k(*this);
            break;
        default: SVF_INTERNAL_ERROR(text);
    }
    return true;
}

namespace {

// Fills the expected and mask images of every taking-part position's
// register of kind `kind` from bit `bit` of words word0, word0 + step, ...
// (last first); rows beyond a device's own row count are not compared.
void compare_9k_register(PGMIO_SVF& w, uint32_t** expected, uint32_t** masks, const unsigned* n_words,
                         unsigned kind, unsigned bit, unsigned word0, unsigned step, bool rows, const char* text) {
    for (unsigned p = 0; p < w.n_files; ++p) {
        const unsigned n = register_bits(w, p, kind);
        image_clear(w, p, n, true, text);
        if (n < 2) continue;
        // The words may outnumber the register, unlike in load_9k_register. With word0 below step,
        // the last index used is under n * step, so this test covers the whole loop.
        if (n_words == nullptr || uint64_t{n} * step > n_words[p]) SVF_INTERNAL_ERROR(text);
        const bool beyond = rows && bit >= constants_at(w, p, text).m_n_rows_in_device;
        for (unsigned t = 0; t < n; ++t) {
            // With n = 16, step 5 and word0 = 2, register bit 0 is compared with word 77 and bit
            // 15 with word 2.
            const uint64_t x = word0 + uint64_t{step} * (n - 1 - t);
            image_put(w, w.m_dr_data, p, t, word_bit(word_at(expected, n_words, p, x, text), bit, text), text);
            image_put(w, w.m_dr_mask, p, t,
                      !beyond && word_bit(word_at(masks, n_words, p, x, text), bit, text), text);
        }
    }
}

// One compare: margin instruction, register select, DR compare; again at
// the high margin with the re-read.
void read_9k(PGMIO_SVF& w, unsigned margin, unsigned high, unsigned select) {
    sir(w, margin, 15);
    sir(w, select, 5);
    w.read_dr(w.m_dr_length, w.m_dr_data, w.m_dr_mask, nullptr);
    if (w.verify_high_reread) {
        sir(w, high, 15);
        sir(w, select, 5);
        w.read_dr(w.m_dr_length, w.m_dr_data, w.m_dr_mask, nullptr);
    }
}

}  // namespace

// The address range picks the register to compare, matching the registers that svf_9k_program_wl
// loads. There are two margins here: verify_margin 0 takes the low code, other values the high
// one.
bool PGMIO_SVF::svf_9k_read_wl(uint32_t** expected, uint32_t** masks, const unsigned* n_words) {
    static const char* const text = "svf_9k_read_wl";
    const unsigned a = column_address;
    const bool low = verify_margin == 0;
    if (a >= 1035 && a <= 1196) {
        // These addresses have cells in both halves, which need the walking preload of
        // svf_9k_read_array.
        if (a >= 1059 && a <= 1172) return svf_9k_read_array(expected, masks, n_words);
        // One half only: five MCSC sub-rows from every fifth word.
        const bool left = a <= 1058;
        for (unsigned j = 0; j < 5; ++j) {
            // Sub-row j is compared with bit j, or j + 8 on the right, of words j, j + 5, j + 10
            // and so on.
            compare_9k_register(*this, expected, masks, n_words, 6, left ? j : j + 8, j, 5, false, text);
            read_9k(*this, low ? 66 : 62, 62, (left ? 34 : 38) + 128 * j);
        }
    } else if (a >= 2069 && a <= 2074) {
        const uint32_t rows = largest_rows_9k(*this, text);
        for (uint32_t j = 0; j < rows; ++j) {
            compare_9k_register(*this, expected, masks, n_words, 3, j, 0, 1, true, text);
            read_9k(*this, low ? 58 : 54, 54, 42 + 128 * j);
        }
    } else if (a >= 4097 && a <= 4886) {
        compare_9k_register(*this, expected, masks, n_words, 4, 0, 0, 1, false, text);
        read_9k(*this, low ? 74 : 70, 70, 50);
    } else if (a == 8192 || (a >= 8193 && a <= 8982)) {
        // Address 8192 differs from 8193 to 8982 by this one extra instruction; the compare that
        // follows is the same.
        if (a == 8192) sir(*this, 78, 5);
        compare_9k_register(*this, expected, masks, n_words, 5, 0, 0, 1, false, text);
        read_9k(*this, low ? 74 : 70, 70, 46);
    } else {
        SVF_INTERNAL_ERROR(text);
    }
    return true;
}

bool PGMIO_SVF::svf_9k_read_array(uint32_t** expected, uint32_t** masks, const unsigned* n_words) {
    static const char* const text = "svf_9k_read_array";
    const unsigned a = column_address;
    // The checks rely on cells in both halves, so an address from one half is refused even if this
    // is called directly.
    if (a < 1059 || a > 1172) SVF_INTERNAL_ERROR(text);
    const int column = static_cast<int>(a);
    const bool low = verify_margin == 0;
    sir(*this, 918, 5);
    dr_fill(*this, 1, column, preload(*this, 0), preload_bits(*this, 0), text);
    // The preload pattern is the outer loop, so one load serves ten compares: five sub-rows on two
    // sides. That makes 50 compares per word line, or 100 with the high-margin re-read.
    for (unsigned n = 0; n < 5; ++n) {
        for (unsigned side = 0; side < 2; ++side) {
            for (unsigned j = 0; j < 5; ++j) {
                // The word offset is the pattern number n, so after five patterns each sub-row has
                // been compared with all its words.
                compare_9k_register(*this, expected, masks, n_words, 6, side == 0 ? j : j + 8, n, 5, false, text);
                read_9k(*this, low ? 66 : 62, 62, (side == 0 ? 34 : 38) + 128 * j);
            }
        }
        // Loads the pattern for the next round; after pattern 4 there is no next round.
        if (n < 4) {
            sir(*this, 918, 5);
            dr_fill(*this, 1, column, preload(*this, n + 1), preload_bits(*this, n + 1), text);
        }
    }
    return true;
}

bool PGMIO_SVF::svf_9k_create_silicon_id_vectors(unsigned short** values, unsigned* n_values) {
    static const char* const text = "svf_9k_create_silicon_id_vectors";
    // The PDSR fields of the silicon-id values: eight bytes, then 5, 3, 3,
    // 5, 3, 5 and 1 bits.
    static const unsigned field_bits[] = {8, 8, 8, 8, 8, 8, 8, 8, 5, 3, 3, 5, 3, 5, 1};
    // Running sums of field_bits, so the two tables must change together. The last field starts at
    // bit 88, which makes 89 bits in all.
    static const unsigned field_start[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 69, 72, 75, 80, 83, 88};
    constexpr unsigned n_fields = sizeof(field_bits) / sizeof(field_bits[0]);
    sir(*this, 914, 5);
    sir(*this, 30, 5);
    dr_fill(*this, 0, -1, nullptr, 0, text);
    const unsigned n = n_files;
    WORD_BUFFERS expected(n), masks(n);
    for (unsigned p = 0; p < n; ++p) {
        const unsigned pdsr = register_bits(*this, p, -1, 5);
        if (pdsr < 2) {
            if (!expected.allocate(p, 1, 0) || !masks.allocate(p, 1, 0)) SVF_INTERNAL_ERROR(text);
            continue;
        }
        const PGMIO_PCF_MAPPED_DATA* map = selected_map(*this, p, text);
        if (map->m_list1.empty() || values == nullptr || n_values == nullptr || values[p] == nullptr)
            SVF_INTERNAL_ERROR(text);
        const PGMIO_PCF_NODE& entry = map->m_list1.front();
        // The entry must start at address 8193 with no offset and cover exactly the values passed
        // in, and there may be no more values than fields in the tables.
        if (entry.start != 8193 || entry.count != 0 || entry.third != n_values[p] || n_values[p] > n_fields)
            SVF_INTERNAL_ERROR(text);
        const unsigned part = part_type(*this, p);
        // The field layout above is applied to part types 702 to 707 alone.
        if (part < 702 || part > 707) SVF_INTERNAL_ERROR(text);
        if (!expected.allocate(p, pdsr, 0) || !masks.allocate(p, pdsr, 0)) SVF_INTERNAL_ERROR(text);
        // Value v's field bit b sits at register bit start + b, counted from
        // the last word (the PDSR loads last word first).
        for (unsigned v = 0; v < n_values[p]; ++v)
            for (unsigned b = 0; b < field_bits[v]; ++b) {
                const uint64_t t = uint64_t{field_start[v]} + b;
                if (t >= pdsr) SVF_INTERNAL_ERROR(text);
                // svf_9k_read_wl puts the last word on register bit 0, so the index is turned
                // round here. Bit 2 of value 9 is register bit 69 + 2 = 71 and goes to word pdsr -
                // 72.
                const uint64_t x = pdsr - 1 - t;
                if ((values[p][v] >> b) & 1u) expected.set_bit(p, x, 0, text);
                // The mask is set whether the value bit is 0 or 1, so zeros are compared too.
                // Register bits outside the fields keep a zero mask.
                masks.set_bit(p, x, 0, text);
            }
    }
    // Set directly, without a select, so that svf_9k_read_wl takes its branch for register kind 5.
    column_address = 8193;
    svf_9k_read_wl(expected.pointers.data(), masks.pointers.data(), expected.counts.data());
    column_address = 0;
    return true;
}
