// PGMIO_JAM's EEPROM-CPLD data: the per-column program and verify data of
// the OLVAN7000, OLVAN9000 and OLVAN7000AE families.
//
// Each generator fills the data-register bytes of every device from the
// current column's words and appends them to the array buffer (load_dr,
// read_dr). A device that takes no part in the column contributes its
// lookup length (0 or 1 bit) of the zero fill. Every word index, word bit
// and register bit computed from the control data is checked before use: a
// record whose sizes disagree is an internal error naming the generator,
// never a read or write beside a buffer.
// Callers: program_bytes_on_column and read_bytes_on_column
// (pgmio_jam_vectors.cpp). The OLVAN7000 section adds, through
// pgmio_jam_write_7k_procedure_data, what its template procedures need
// beside A21 and A22 (pgmio_jam_sections.cpp).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "pgmio_7k_jtag.h"
#include "pgmio_7kae_jtag.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cpld_row_order.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_jam_compress.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_internal.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_export.h"

namespace {

// Column codes of the OLVAN9000 array classes and word-line ranges.
constexpr uint32_t k_9k_class_mask = 0xFC00;
constexpr uint32_t k_9k_array = 0x400, k_9k_rows = 0x800, k_9k_io = 0x1000, k_9k_pins = 0x2000;
constexpr uint32_t k_9k_low_first = 1035, k_9k_low_last = 1172;
constexpr uint32_t k_9k_high_first = 1059, k_9k_high_last = 1196;
constexpr uint32_t k_9k_read_low_last = 1058, k_9k_read_high_first = 1173;

// OLVAN7000 columns from this one on hold 16 words placed every fifth bit.
constexpr uint32_t k_7k_short_column = 89;

void put_bit(char* bytes, uint64_t position, bool value) {
    const unsigned char bit = static_cast<unsigned char>(1u << (position % 8));
    auto& byte = reinterpret_cast<unsigned char*>(bytes)[position / 8];
    byte = value ? static_cast<unsigned char>(byte | bit) : static_cast<unsigned char>(byte & ~bit);
}

// Word `index` of a device's column words, checked against its word count.
uint32_t word_at(uint32_t* const* words, const unsigned int* n_words, unsigned int d, uint64_t index,
                 const char* text) {
    if (words == nullptr || words[d] == nullptr || index >= n_words[d]) JAM_INTERNAL_ERROR(text);
    return words[d][index];
}

// Bit `bit` of a 32-bit word; a bit past the word is an internal error.
bool word_bit(uint32_t word, uint64_t bit, const char* text) {
    if (bit >= 32) JAM_INTERNAL_ERROR(text);
    return ((word >> bit) & 1u) != 0;
}

const PGMIO_DEVICE_CONSTANTS& device_constants(const PGMIO_JAM& w, unsigned int d, const char* text) {
    PGMIO_PCF_INFO* info = w.tree_info_pp != nullptr ? w.tree_info_pp[d] : nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info != nullptr ? info->get_tree() : nullptr;
    if (tree == nullptr || tree->empty() || tree->front() == nullptr ||
        tree->front()->get_device_constants() == nullptr)
        JAM_INTERNAL_ERROR(text);
    return *tree->front()->get_device_constants();
}

// One pass over the devices for the register-length kind `kind`: a device
// taking no part gets its length of the zero fill (data and, when
// verifying, mask); for the others `valid(d, L)` must hold (else the
// internal error `text`) and `fill(d, L)` sets the L bits. The lengths are
// left in m_dr_length for load_dr / read_dr.
template <class VALID, class FILL>
void column_pass(PGMIO_JAM& w, unsigned int kind, bool verify, const char* text, VALID&& valid, FILL&& fill) {
    if (w.m_dr_length == nullptr || w.m_dr_data == nullptr || (verify && w.m_dr_mask == nullptr))
        JAM_INTERNAL_ERROR(text);
    for (unsigned int d = 0; d < w.n_files; ++d) {
        const unsigned int L = w.pgmio_pcf_data_get_device_parameter(d, static_cast<int>(w.column_address), kind);
        w.check_dr_capacity(d, L, text);
        w.m_dr_length[d] = L;
        if (L <= 1) {
            const size_t n = (L + 7) / 8;
            if (n != 0) {
                if (w.m_fill_zero == nullptr) JAM_INTERNAL_ERROR(text);
                std::memcpy(w.m_dr_data[d], w.m_fill_zero, n);
                if (verify) std::memcpy(w.m_dr_mask[d], w.m_fill_zero, n);
            }
            continue;
        }
        if (!valid(d, L)) JAM_INTERNAL_ERROR(text);
        fill(d, L);
    }
}

// The largest row count among the devices that take part in the OLVAN9000
// row-class column.
uint32_t largest_row_count(PGMIO_JAM& w, const char* text) {
    uint32_t rows = 0;
    for (unsigned int d = 0; d < w.n_files; ++d)
        if (w.pgmio_pcf_data_get_device_parameter(d, static_cast<int>(w.column_address), 3) > 1)
            rows = std::max(rows, device_constants(w, d, text).m_n_rows_in_device);
    return rows;
}

}  // namespace

bool PGMIO_JAM::apl_7k_program_wl(uint32_t** data, const unsigned int* n_words) {
    static const char* const text = "svf_apl_7k_program_wl";
    const bool short_column = column_address >= k_7k_short_column;
    const uint32_t s = short_column ? 5 : 1;
    const uint32_t W = short_column ? 16 : 80;
    const uint32_t base = short_column ? 4 : 0;
    for (uint32_t h = 0; h < 2; ++h) {
        column_pass(
            *this, 1, false, text,
            [&](unsigned int d, unsigned int L) {
                const uint32_t half = device_constants(*this, d, text).m_n_labs_in_device / 2;
                return half != 0 && uint64_t{L / half} == uint64_t{s} * n_words[d];
            },
            [&](unsigned int d, unsigned int L) {
                const uint32_t half = device_constants(*this, d, text).m_n_labs_in_device / 2;
                const uint32_t part = static_cast<uint32_t>(tree_info_pp[d]->get_part_type());
                for (uint32_t k = 0; k < half; ++k) {
                    const int64_t r = pgmio_7k_row(part, k, h, half);
                    if (r < 0) JAM_INTERNAL_ERROR(text);
                    const uint64_t bit = k + uint64_t{half} * h;
                    for (uint32_t w = W; w-- > 0;) {
                        const uint64_t p = uint64_t(r) * 80 + base + uint64_t{s} * (W - 1 - w);
                        if (p >= L) JAM_INTERNAL_ERROR(text);
                        put_bit(m_dr_data[d], p, word_bit(word_at(data, n_words, d, w, text), bit % 32, text));
                    }
                }
            });
        load_dr(m_dr_length, m_dr_data);
        if (data_alloc_failed) return false;
    }
    return true;
}

bool PGMIO_JAM::apl_7k_read_wl(uint32_t** data, uint32_t** mask, const unsigned int* n_words) {
    static const char* const text = "7k_read_wl";
    const bool short_column = column_address >= k_7k_short_column;
    const uint32_t s = short_column ? 1 : 5;
    const uint64_t per_word = short_column ? 5 : 1;
    for (uint32_t p = 0; p < s; ++p) {
        for (uint32_t h = 0; h < 2; ++h) {
            column_pass(
                *this, 6, true, text,
                [&](unsigned int d, unsigned int L) {
                    const uint64_t half = device_constants(*this, d, text).m_n_labs_in_device / 2;
                    return 5 * uint64_t{L} == n_words[d] * per_word * half;
                },
                [&](unsigned int d, unsigned int L) {
                    const uint32_t half = device_constants(*this, d, text).m_n_labs_in_device / 2;
                    const uint32_t part = static_cast<uint32_t>(tree_info_pp[d]->get_part_type());
                    for (uint32_t k = 0; k < half; ++k) {
                        const int64_t r = pgmio_7k_row(part, k, h, half);
                        if (r < 0) JAM_INTERNAL_ERROR(text);
                        const uint64_t bit = (uint64_t{half} * h + k) % 32;
                        for (uint32_t n = 16; n-- > 0;) {
                            const uint64_t w = p + uint64_t{s} * (15 - n);
                            const uint64_t at = uint64_t(r) * 16 + n;
                            if (at >= L) JAM_INTERNAL_ERROR(text);
                            put_bit(m_dr_data[d], at, word_bit(word_at(data, n_words, d, w, text), bit, text));
                            put_bit(m_dr_mask[d], at, word_bit(word_at(mask, n_words, d, w, text), bit, text));
                        }
                    }
                });
            read_dr(m_dr_length, m_dr_data, m_dr_mask);
            if (data_alloc_failed) return false;
        }
    }
    return true;
}

bool PGMIO_JAM::apl_9k_program_wl(uint32_t** data, const unsigned int* n_words) {
    static const char* const text = "svf_apl_9k_program_wl";
    const uint32_t column = column_address;
    // Data bit m of each device from bit `bit(d, word)` of word L - 1 - m.
    auto pass = [&](unsigned int kind, auto&& bit) {
        column_pass(
            *this, kind, false, text, [&](unsigned int d, unsigned int L) { return n_words[d] == L; },
            [&](unsigned int d, unsigned int L) {
                for (uint64_t m = 0; m < L; ++m)
                    put_bit(m_dr_data[d], m, bit(d, word_at(data, n_words, d, L - 1 - m, text)));
            });
        load_dr(m_dr_length, m_dr_data);
        return !data_alloc_failed;
    };
    switch (column & k_9k_class_mask) {
        case 0: return true;
        case k_9k_array:
            if (column >= k_9k_low_first && column <= k_9k_low_last)
                for (uint32_t i = 0; i < 5; ++i)
                    if (!pass(1, [&](unsigned int, uint32_t word) { return word_bit(word, i, text); })) return false;
            if (column >= k_9k_high_first && column <= k_9k_high_last)
                for (uint32_t i = 0; i < 5; ++i)
                    if (!pass(1, [&](unsigned int, uint32_t word) { return word_bit(word, i + 8, text); }))
                        return false;
            return true;
        case k_9k_rows: {
            const uint32_t rows = largest_row_count(*this, text);
            for (uint32_t i = 0; i < rows; ++i) {
                const bool ok = pass(3, [&](unsigned int d, uint32_t word) {
                    // Rows past the device's own are programmed erased.
                    if (i >= device_constants(*this, d, text).m_n_rows_in_device) return true;
                    return word_bit(word, i, text);
                });
                if (!ok) return false;
            }
            return true;
        }
        case k_9k_io: return pass(4, [&](unsigned int, uint32_t word) { return word_bit(word, 0, text); });
        case k_9k_pins: return pass(5, [&](unsigned int, uint32_t word) { return word_bit(word, 0, text); });
        default: JAM_INTERNAL_ERROR(text);
    }
}

bool PGMIO_JAM::apl_9k_read_wl(uint32_t** data, uint32_t** mask, const unsigned int* n_words) {
    static const char* const text = "9k_read_wl";
    const uint32_t column = column_address;
    // Data bit L - 1 - m of each device from word `stride` × m, by `bit(d,
    // word)`; the mask bits likewise from the mask words.
    auto pass = [&](unsigned int kind, uint64_t stride, auto&& bit) {
        column_pass(
            *this, kind, true, text, [&](unsigned int d, unsigned int L) { return n_words[d] == stride * L; },
            [&](unsigned int d, unsigned int L) {
                for (uint64_t m = 0; m < L; ++m) {
                    put_bit(m_dr_data[d], L - 1 - m, bit(d, word_at(data, n_words, d, stride * m, text)));
                    put_bit(m_dr_mask[d], L - 1 - m, bit(d, word_at(mask, n_words, d, stride * m, text)));
                }
            });
        read_dr(m_dr_length, m_dr_data, m_dr_mask);
        return !data_alloc_failed;
    };
    switch (column & k_9k_class_mask) {
        case k_9k_array: {
            if (column >= k_9k_high_first && column <= k_9k_low_last) return apl_9k_read_array(data, mask, n_words);
            uint32_t offset = 0;
            if (column >= k_9k_read_high_first && column <= k_9k_high_last) offset = 8;
            else if (column < k_9k_low_first || column > k_9k_read_low_last) JAM_INTERNAL_ERROR(text);
            for (uint32_t i = 0; i < 5; ++i)
                if (!pass(6, 5, [&](unsigned int, uint32_t word) { return word_bit(word, i + offset, text); }))
                    return false;
            return true;
        }
        case k_9k_rows: {
            const uint32_t rows = largest_row_count(*this, text);
            for (uint32_t i = 0; i < rows; ++i) {
                const bool ok = pass(3, 1, [&](unsigned int d, uint32_t word) {
                    const bool own = i < device_constants(*this, d, text).m_n_rows_in_device;
                    return word_bit(word, own ? i : 0, text);
                });
                if (!ok) return false;
            }
            return true;
        }
        case k_9k_io: return pass(4, 1, [&](unsigned int, uint32_t word) { return word_bit(word, 0, text); });
        case k_9k_pins: return pass(5, 1, [&](unsigned int, uint32_t word) { return word_bit(word, 0, text); });
        default: JAM_INTERNAL_ERROR(text);
    }
}

bool PGMIO_JAM::apl_9k_read_array(uint32_t** data, uint32_t** mask, const unsigned int* n_words) {
    static const char* const text = "9k_read_array";
    for (uint32_t i = 0; i < 5; ++i) {
        for (uint32_t j = 0; j < 5; ++j) {
            for (const uint32_t bit : {j, j + 8}) {
                column_pass(
                    *this, 6, true, text, [&](unsigned int d, unsigned int L) { return n_words[d] == 5 * uint64_t{L}; },
                    [&](unsigned int d, unsigned int L) {
                        for (uint64_t m = 0; m < L; ++m) {
                            const uint64_t w = i + 5 * m;
                            put_bit(m_dr_data[d], L - 1 - m, word_bit(word_at(data, n_words, d, w, text), bit, text));
                            put_bit(m_dr_mask[d], L - 1 - m, word_bit(word_at(mask, n_words, d, w, text), bit, text));
                        }
                    });
                read_dr(m_dr_length, m_dr_data, m_dr_mask);
                if (data_alloc_failed) return false;
            }
        }
    }
    return true;
}

bool PGMIO_JAM::apl_generate_7kae_data(uint32_t** data, const unsigned int* n_words) {
    static const char* const text = "svf_apl_generate_7kae_data";
    if (m_dr_length == nullptr || m_dr_data == nullptr) JAM_INTERNAL_ERROR(text);
    const int column = static_cast<int>(column_address);
    for (unsigned int d = 0; d < n_files; ++d) {
        const unsigned int G = pgmio_pcf_data_get_device_parameter(d, column, 2);
        unsigned int L = pgmio_pcf_data_get_device_parameter(d, column, 6);
        if (L <= 1) {
            // A programmed device without cells in this column shifts its
            // whole register erased; any other device its lookup length of
            // the zero fill.
            PGMIO_PCF_INFO* info = tree_info_pp[d];
            const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info != nullptr ? info->get_tree() : nullptr;
            const PGMIO_DEVICE_CONSTANTS* constants =
                tree != nullptr && !tree->empty() && tree->front() != nullptr ? tree->front()->get_device_constants()
                                                                              : nullptr;
            const bool erased = info != nullptr && info->is_obj_loaded() && constants != nullptr && (constants->m_mode & svf_mode) != 0;
            if (erased) L = pgmio_pcf_data_get_device_parameter(d, -1, 6);
            check_dr_capacity(d, L, text);
            m_dr_length[d] = L;
            const size_t n = (uint64_t{L} + 7) / 8;
            if (n != 0) {
                if (erased) std::memset(m_dr_data[d], 0xFF, n);
                else if (m_fill_zero == nullptr) JAM_INTERNAL_ERROR(text);
                else std::memcpy(m_dr_data[d], m_fill_zero, n);
            }
            continue;
        }
        const PGMIO_DEVICE_CONSTANTS& constants = device_constants(*this, d, text);
        const uint64_t labs = constants.m_n_labs_in_device;
        if (uint64_t{L} != uint64_t{G} + 80 * labs) JAM_INTERNAL_ERROR(text);
        check_dr_capacity(d, L, text);
        m_dr_length[d] = L;
        // Device d of the arrays is the chain's element n - 1 - d.
        const uint32_t die = static_cast<uint32_t>(jam_device_of(jam_chain_element(n_files - 1 - d))->get_die_type());
        const PGMIO_PCF_FILE_INFO* record = tree_info_pp[d]->get_tree()->front();
        if (data == nullptr || n_words == nullptr ||
            !pgmio_7kae_lay_out(die, labs, G, *record, data[d], n_words[d],
                                reinterpret_cast<unsigned char*>(m_dr_data[d]), L))
            JAM_INTERNAL_ERROR(text);
    }
    load_dr(m_dr_length, m_dr_data);
    return !data_alloc_failed;
}

// ---- the OLVAN7000 procedures' data ------------------------------------------

namespace {

// Copies of a column's words that a mask fix may change: the column
// records stay as the data generators read them.
using WORD_COPY = std::vector<uint32_t>;

// Collects one array in A22's layout under `op`: every word line in which a
// device takes part read through apl_7k_read_wl, with the words
// `words(d, c, node)` as the read's data. With `bits`, its bits are handed
// back there too (bit p of byte p / 8); without `write` only there.
template <class WORDS>
bool collect_7k_reads(PGMIO_JAM& w, int op, WORDS&& words, std::vector<unsigned char>* bits = nullptr,
                      bool write = true) {
    static const char* const text = "read_bytes_on_column";
    w.operation = op;
    w.svf_apl_buffer_index = 0;
    if (w.svf_apl_buffer != nullptr) std::memset(w.svf_apl_buffer, 0, w.svf_apl_buffer_size);
    if (!w.apl_reserve_bits(0)) return false;
    std::vector<WORD_COPY> copies(w.n_files);
    std::vector<uint32_t*> pointers(w.n_files, nullptr);
    std::vector<unsigned int> counts(w.n_files, 0);
    for (unsigned int c = 0; c < w.n_columns; ++c) {
        bool used = false;
        for (unsigned int d = 0; d < w.n_files; ++d) {
            pointers[d] = nullptr;
            counts[d] = 0;
            if (w.pgmio_pcf_data_get_device_parameter(d, static_cast<int>(c), 0) < 2) continue;
            std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = w.tree_info_pp[d]->get_mapped_tree();
            const unsigned int selected = w.tree_info_pp[d]->get_device_tree();
            if (mapped == nullptr || selected >= mapped->size() || (*mapped)[selected] == nullptr ||
                c >= (*mapped)[selected]->m_columns.size())
                JAM_INTERNAL_ERROR(text);
            const PGMIO_PCF_NODE& node = (*mapped)[selected]->m_columns[c];
            if (node.start != 0 || node.count > node.n_cells) JAM_INTERNAL_ERROR(text);
            copies[d] = words(d, c, node);
            pointers[d] = copies[d].data();
            counts[d] = node.count;
            used = true;
        }
        if (!used) continue;
        w.column_address = c;
        if (!w.apl_7k_read_wl(pointers.data(), pointers.data(), counts.data())) return false;
    }
    if (bits != nullptr && !w.data_alloc_failed) {
        const auto* from = reinterpret_cast<const unsigned char*>(w.svf_apl_buffer);
        bits->assign(from, from + (w.svf_apl_buffer_index + 7) / 8);
    }
    if (write) w.apl_write_buffer();
    return !w.data_alloc_failed;
}

// The column's words of one kind (verify mask C, valid bits D), less the
// bits the device's part type leaves out of every compare.
WORD_COPY fixed_mask_words(const PGMIO_JAM& w, unsigned int d, unsigned int c, const PGMIO_PCF_NODE& node,
                           bool valid_bits) {
    const uint32_t* from = valid_bits ? node.d() : node.c();
    WORD_COPY words(from, from + node.count);
    uint32_t column = 0, word = 0, bits = 0;
    if (pgmio_7k_mask_fix(static_cast<uint32_t>(w.tree_info_pp[d]->get_part_type()), &column, &word, &bits) &&
        column == c && word < words.size())
        words[word] &= ~bits;
    return words;
}

// The verify mask of a verify-only run: the part type's fix, and for the
// part types whose verify run leaves the done bits uncompared, every done
// entry's first data word cleared from mask word 1 of word line 0.
WORD_COPY verify_run_mask_words(const PGMIO_JAM& w, unsigned int d, unsigned int c, const PGMIO_PCF_NODE& node) {
    static const char* const text = "create_verify_vectors";
    WORD_COPY words = fixed_mask_words(w, d, c, node, false);
    PGMIO_PCF_INFO* info = w.tree_info_pp[d];
    if (!pgmio_7k_jtag::verify_run_skips_done_bits(static_cast<uint32_t>(info->get_part_type()))) return words;
    const std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info->get_mapped_tree();
    const PGMIO_PCF_MAPPED_DATA* map = (*mapped)[info->get_device_tree()];
    for (size_t e = 0; e < map->m_n_list3 && e < map->m_list3.size(); ++e) {
        const PGMIO_PCF_NODE& entry = map->m_list3[e];
        if (entry.start != pgmio_7k_jtag::k_done_column || !entry.has_cells()) JAM_INTERNAL_ERROR(text);
        if (c != pgmio_7k_jtag::k_done_column) continue;
        if (pgmio_7k_jtag::k_done_mask_word >= words.size()) JAM_INTERNAL_ERROR(text);
        words[pgmio_7k_jtag::k_done_mask_word] &= ~entry.cells[0];
    }
    return words;
}

// The security step of a programming run, as the SVF writer programs it:
// every device that takes part and whose file asks for the security bit
// has one security entry; all lie in one word line (`*column`), whose words
// the entry's count covers. `*requests` marks those devices by chain index.
// False (the device refused) when a record gives no such entry or the
// entries lie in different word lines, which no single selection reaches.
bool security_step(PGMIO_JAM& w, int64_t* column, std::vector<int>* requests) {
    static const char* const text = "security_eeprom";
    const auto refuse = [&](unsigned int k) {
        const ZOD_AVOICE* device = w.jam_chain_element(k)->get_device();
        return w.refuse_device(device != nullptr ? device->get_name() : std::string());
    };
    const unsigned int n = w.n_files;
    requests->assign(n, 0);
    *column = -1;
    for (unsigned int k = 0; k < n; ++k) {
        const unsigned int d = n - 1 - k;
        PGMIO_PCF_INFO* info = w.tree_info_pp[d];
        if (w.pgmio_pcf_data_get_device_parameter(d, -1, 0) < 2 || info == nullptr || !info->is_obj_security())
            continue;
        const std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info->get_mapped_tree();
        const unsigned int selected = info->get_device_tree();
        if (mapped == nullptr || selected >= mapped->size() || (*mapped)[selected] == nullptr)
            JAM_INTERNAL_ERROR(text);
        const PGMIO_PCF_MAPPED_DATA& map = *(*mapped)[selected];
        if (map.m_n_list2 != 1 || map.m_list2.size() != 1) return refuse(k);
        const PGMIO_PCF_NODE& entry = map.m_list2[0];
        // The program step shifts the entry's words (zeros) as a whole
        // word line: 80 words, or 16 on a macrocell word line.
        const uint64_t half = device_constants(w, d, text).m_n_labs_in_device / 2;
        const uint64_t per = entry.start < k_7k_short_column ? 1 : 5;
        const uint64_t adsr = w.pgmio_pcf_data_get_device_parameter(d, -1, 1);
        if (half == 0 || adsr / half != entry.third * per) return refuse(k);
        if (*column >= 0 && entry.start != *column) return refuse(k);
        *column = entry.start;
        (*requests)[k] = 1;
    }
    return true;
}

// The silicon-id read of word line 0, expected bits (`mask` false) or mask,
// in A22's layout: every device that takes part in any word line, its
// usable parameter set's values placed as the SVF writer places them.
bool collect_7k_silicon_id(PGMIO_JAM& w, bool mask) {
    static const char* const text = "svf_7k_create_silicon_id_vectors";
    w.operation = mask ? JAM_7K_SILICON_ID_MASK : JAM_7K_SILICON_ID;
    w.svf_apl_buffer_index = 0;
    if (w.svf_apl_buffer != nullptr) std::memset(w.svf_apl_buffer, 0, w.svf_apl_buffer_size);
    if (!w.apl_reserve_bits(0)) return false;
    std::vector<WORD_COPY> expected(w.n_files), masks(w.n_files);
    std::vector<uint32_t*> pointers(w.n_files, nullptr);
    std::vector<unsigned int> counts(w.n_files, 0);
    w.m_phase_silicon_id = true;
    for (unsigned int d = 0; d < w.n_files; ++d) {
        if (w.pgmio_pcf_data_get_device_parameter(d, -1, 0) < 2) continue;
        PGMIO_PCF_INFO* info = w.tree_info_pp[d];
        expected[d].assign(pgmio_7k_jtag::k_words, 0);
        masks[d].assign(pgmio_7k_jtag::k_words, 0);
        pointers[d] = mask ? masks[d].data() : expected[d].data();
        counts[d] = pgmio_7k_jtag::k_words;
        // A device whose records hold no usable silicon-id set (which the
        // SVF writer refuses) is read with nothing compared.
        unsigned int record = 0;
        unsigned short* values = nullptr;
        unsigned int n_values = 0;
        if (!PGMIO_SVF::find_usable_parameter_set(info, &record, &values, &n_values)) continue;
        std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info->get_mapped_tree();
        if (mapped == nullptr || record >= mapped->size() || (*mapped)[record] == nullptr ||
            (*mapped)[record]->m_list1.size() != 2)
            JAM_INTERNAL_ERROR(text);
        if (!pgmio_7k_silicon_id_words(static_cast<uint32_t>(info->get_part_type()),
                                       device_constants(w, d, text).m_n_labs_in_device,
                                       (*mapped)[record]->m_list1.data(), values, n_values, expected[d].data(),
                                       masks[d].data()))
            JAM_INTERNAL_ERROR(text);
    }
    w.column_address = 0;
    const bool ok = w.apl_7k_read_wl(pointers.data(), pointers.data(), counts.data());
    w.m_phase_silicon_id = false;
    if (!ok) return false;
    w.apl_write_buffer();
    return !w.data_alloc_failed;
}

}  // namespace

int pgmio_jam_idle_instruction(PGMIO_JAM& w, unsigned int k) {
    const ZOD_AVOICE* device = w.jam_chain_element(k)->get_device();
    const PGMIO_PCF_INFO* info = w.tree_info_pp != nullptr ? w.tree_info_pp[w.n_files - 1 - k] : nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info != nullptr ? info->get_tree() : nullptr;
    const PGMIO_DEVICE_CONSTANTS* constants =
        tree != nullptr && !tree->empty() && tree->front() != nullptr ? tree->front()->get_device_constants() : nullptr;
    const bool of_class = device != nullptr && device->is_brisko_provided() && constants != nullptr &&
                          constants->m_mode == PGMIO_PCF_DATA::SVF_MODE_OLVAN7000;
    return of_class ? static_cast<int>(pgmio_7k_jtag::k_idle) : -1;
}

bool pgmio_jam_write_7k_procedure_data(PGMIO_JAM& w, std::ostream& out) {
    // The ISC writer reads the section's data from the buffer: nothing to add.
    if (w.isc_file) return true;
    const unsigned int n = w.n_files;
    const unsigned int n_columns = w.n_columns;
    out << "INTEGER V700 = " << pgmio_7k_jtag::k_isp_enter << ";\n";
    out << "INTEGER V701 = " << pgmio_7k_jtag::k_isp_exit << ";\n";
    out << "INTEGER V702 = " << pgmio_7k_jtag::k_wlsr << ";\n";
    out << "INTEGER V703 = " << pgmio_7k_jtag::k_flood << ";\n";
    out << "INTEGER V704 = " << pgmio_7k_jtag::k_test_mode << ";\n";
    out << "INTEGER V705 = " << pgmio_7k_jtag::k_bulk_erase << ";\n";
    out << "INTEGER V706 = " << pgmio_7k_jtag::k_pulse << ";\n";
    out << "INTEGER V707 = " << pgmio_7k_jtag::k_adsr[0] << ";\n";
    out << "INTEGER V708 = " << pgmio_7k_jtag::k_adsr[1] << ";\n";
    out << "INTEGER V709 = " << pgmio_7k_jtag::k_mcsc[0] << ";\n";
    out << "INTEGER V710 = " << pgmio_7k_jtag::k_mcsc[1] << ";\n";
    out << "INTEGER V711 = " << pgmio_7k_jtag::k_margin_low << ";\n";
    out << "INTEGER V712 = " << pgmio_7k_jtag::k_margin_normal << ";\n";
    out << "INTEGER V713 = " << pgmio_7k_jtag::k_margin_high << ";\n";
    out << "INTEGER V714 = " << pgmio_7k_jtag::k_settle_us << ";\n";
    out << "INTEGER V715 = " << pgmio_7k_jtag::k_margin_settle_us << ";\n";
    out << "INTEGER V716 = " << pgmio_7k_jtag::k_isp_settle_us << ";\n";
    out << "INTEGER V717 = " << uint64_t{pgmio_7k_jtag::k_erase_pulse_ms} * 1000 << ";\n";
    out << "INTEGER V718 = " << uint64_t{pgmio_7k_jtag::k_program_pulse_ms} * 1000 << ";\n";
    out << "INTEGER V719 = " << pgmio_7k_jtag::k_first_macrocell_wl << ";\n";
    out << "INTEGER V720 = " << n_columns << ";\n";

    // Per chain element (device 1 first): the WLSR, ADSR and MCSC lengths
    // (1: no part in any word line) and the instruction it takes when it has
    // no part in a scan (-1: BYPASS).
    std::string wlsr, adsr, mcsc, idle;
    for (unsigned int k = 0; k < n; ++k) {
        const unsigned int d = n - 1 - k;
        const char* separator = k == 0 ? "" : ", ";
        wlsr += separator + std::to_string(w.pgmio_pcf_data_get_device_parameter(d, -1, 0));
        adsr += separator + std::to_string(w.pgmio_pcf_data_get_device_parameter(d, -1, 1));
        mcsc += separator + std::to_string(w.pgmio_pcf_data_get_device_parameter(d, -1, 6));
        idle += separator + std::to_string(pgmio_jam_idle_instruction(w, k));
    }
    out << "INTEGER A700[" << n << "] = " << wlsr << ";\n";
    out << "INTEGER A701[" << n << "] = " << adsr << ";\n";
    out << "INTEGER A702[" << n << "] = " << mcsc << ";\n";
    out << "INTEGER A703[" << n << "] = " << idle << ";\n";
    // Bit c * n + k: chain element k takes part in word line c.
    const uint64_t n_bits = std::max<uint64_t>(uint64_t{n_columns} * n, 1);
    std::vector<unsigned int> nibbles((n_bits + 3) / 4, 0);
    for (unsigned int c = 0; c < n_columns; ++c)
        for (unsigned int k = 0; k < n; ++k)
            if (w.pgmio_pcf_data_get_device_parameter(n - 1 - k, static_cast<int>(c), 0) > 1) {
                const uint64_t bit = uint64_t{c} * n + k;
                nibbles[bit / 4] |= 1u << (bit % 4);
            }
    std::string digits;
    for (size_t i = nibbles.size(); i-- > 0;) digits += "0123456789ABCDEF"[nibbles[i]];
    out << "BOOLEAN A704[" << n_bits << "] = $" << digits << ";\n";

    // The security bit of a programming run: its word line (-1: none) and
    // per chain index whether the device's file asks for it.
    int64_t security_column = -1;
    std::vector<int> requests;
    if (!security_step(w, &security_column, &requests)) return false;
    // The template selects a word line by setting its bits in each
    // taking-part device's WLSR: a device whose register cannot hold a word
    // line it is selected in (its data's, word line 0 of the silicon-id
    // read, the security bit's) cannot be programmed from its records.
    for (unsigned int k = 0; k < n; ++k) {
        const unsigned int d = n - 1 - k;
        const uint64_t select_bits = w.pgmio_pcf_data_get_device_parameter(d, -1, 0);
        if (select_bits < 2) continue;
        bool fits = pgmio_7k_jtag::word_line_fits(select_bits, 0) &&
                    (requests[k] == 0 || pgmio_7k_jtag::word_line_fits(select_bits, uint64_t(security_column)));
        for (unsigned int c = 0; fits && c < n_columns; ++c)
            if (w.pgmio_pcf_data_get_device_parameter(d, static_cast<int>(c), 0) > 1)
                fits = pgmio_7k_jtag::word_line_fits(select_bits, c);
        if (!fits) {
            const ZOD_AVOICE* device = w.jam_chain_element(k)->get_device();
            return w.refuse_device(device != nullptr ? device->get_name() : std::string());
        }
    }
    out << "INTEGER V1500 = " << security_column << ";\n";
    out << "INTEGER A1500[" << n << "] = ";
    for (unsigned int k = 0; k < n; ++k) out << requests[k] << (k + 1 < n ? ", " : ";\n");
    // The zero data of its ADSR scans, every device's ADSR long.
    uint64_t adsr_bits = 0;
    for (unsigned int d = 0; d < n; ++d) adsr_bits += std::max(1u, w.pgmio_pcf_data_get_device_parameter(d, -1, 1));
    pgmio_jam_write_zero_array(out, "A1501", adsr_bits);

    const unsigned int saved_column = w.column_address;
    const auto verify_mask = [&](unsigned int d, unsigned int c, const PGMIO_PCF_NODE& node) {
        return fixed_mask_words(w, d, c, node, false);
    };
    std::vector<unsigned char> program_mask, verify_run_mask;
    bool ok = collect_7k_silicon_id(w, false) && collect_7k_silicon_id(w, true) &&
              collect_7k_reads(w, JAM_7K_VERIFY_MASK,
                               [&](unsigned int d, unsigned int c, const PGMIO_PCF_NODE& node) {
                                   return verify_run_mask_words(w, d, c, node);
                               },
                               &verify_run_mask, false) &&
              collect_7k_reads(w, JAM_7K_VERIFY_MASK, verify_mask, &program_mask);
    // The bits of A707 that a verify-only run does not compare (the done
    // bits), as places in A707; and the scratch mask the reads build from
    // A707 without them, one read (the devices' MCSC) long.
    std::vector<uint64_t> skipped;
    for (uint64_t bit = 0; ok && bit < 8 * program_mask.size(); ++bit) {
        const bool a = ((program_mask[bit / 8] >> (bit % 8)) & 1u) != 0;
        const bool b = bit / 8 < verify_run_mask.size() && ((verify_run_mask[bit / 8] >> (bit % 8)) & 1u) != 0;
        if (a && !b) skipped.push_back(bit);
    }
    if (ok) {
        uint64_t mcsc_bits = 0;
        for (unsigned int d = 0; d < n; ++d) mcsc_bits += std::max(1u, w.pgmio_pcf_data_get_device_parameter(d, -1, 6));
        out << "INTEGER V1502 = " << skipped.size() << ";\n";
        out << "INTEGER A1502[" << std::max<size_t>(skipped.size(), 1) << "] = ";
        if (skipped.empty()) out << "0;\n";
        for (size_t i = 0; i < skipped.size(); ++i) out << skipped[i] << (i + 1 < skipped.size() ? ", " : ";\n");
        out << "BOOLEAN A1503[" << mcsc_bits << "];\n";
    }
    ok = ok && collect_7k_reads(w, JAM_7K_BLANK, [&](unsigned int d, unsigned int c, const PGMIO_PCF_NODE& node) {
        return fixed_mask_words(w, d, c, node, true);
    });
    w.column_address = saved_column;
    w.apl_release_buffer();
    return ok;
}
