// The SVF writer's configuration-flash runs on die 0 and die 1: virtual
// instructions, word lines, slices, sector erase, status and flash id.
// Called by the file driver's passes and the operation dispatch.
//
// A die-0 device takes the flash instructions in its own instruction
// register; a die-1 device takes only USER1 and USER0 there, and the flash
// instruction travels as 11 data bits between them (bit 10 set). Every scan
// is built per position in local buffers and written through the chain-wide
// scans, so a position never needs more than its own bits.
#include <algorithm>
#include <cstring>
#include <vector>

#include "pgm_bit_array.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_galloch_jtag.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_cpld.h"
#include "pgmio_svf_export.h"
#include "pgmio_svf_internal.h"
#include "prefstore/prefstore.h"

namespace {

using namespace pgmio_galloch_jtag;

constexpr unsigned k_erase_setup = 0x045;

constexpr unsigned k_word_line_register = 0;
constexpr unsigned k_data_register = 6;
constexpr unsigned k_status_register = 9;

constexpr unsigned k_column_words = k_slices / 2;
constexpr unsigned k_no_column = 0xFFFFFFFFu;

// One chain-wide data scan built position by position: each position's
// TDI, expected and mask bits in its own buffer.
struct SCAN {
    std::vector<std::vector<char>> tdi, tdo, mask;
    std::vector<unsigned> bits;
    std::vector<char*> tdi_p, tdo_p, mask_p;

    explicit SCAN(unsigned n) : tdi(n), tdo(n), mask(n), bits(n, 1), tdi_p(n), tdo_p(n), mask_p(n) {
        for (unsigned p = 0; p < n; ++p) size(p, 1);
    }
    // Position p gets n zero bits (TDI, expected and mask).
    void size(unsigned p, unsigned n) {
        const size_t bytes = (size_t{n} + 7) / 8 + 4;
        for (auto* v : {&tdi[p], &tdo[p], &mask[p]}) v->assign(bytes, 0);
        bits[p] = n;
        tdi_p[p] = tdi[p].data();
        tdo_p[p] = tdo[p].data();
        mask_p[p] = mask[p].data();
    }
    // The n low bits of `value` (n at most 64) to bits bit.. of v, a byte
    // at a time: slices fill every column scan, 2048 per device.
    static void put(std::vector<char>& v, uint64_t bit, uint64_t value, unsigned n) {
        auto* b = reinterpret_cast<unsigned char*>(v.data());
        size_t byte = static_cast<size_t>(bit / 8);
        unsigned offset = static_cast<unsigned>(bit % 8);
        for (unsigned i = 0; i < n; ++byte) {
            const unsigned take = std::min(8u - offset, n - i);
            const unsigned field = ((1u << take) - 1u) << offset;
            const unsigned bits = (static_cast<unsigned>(value >> i) << offset) & field;
            b[byte] = static_cast<unsigned char>((b[byte] & ~field) | bits);
            i += take;
            offset = 0;
        }
    }
    void fill(std::vector<char>& v, uint64_t bit, uint64_t n, bool value) {
        PGM_BIT_ARRAY::fill_bits(reinterpret_cast<unsigned char*>(v.data()), bit, n, value);
    }
};

// An instruction image of the chain, all ones; die-1 addressed devices get
// `code` in their own instruction bits.
std::vector<char> user_image(PGMIO_SVF& w, const std::vector<bool>& addressed, unsigned code) {
    std::vector<char> image((size_t{w.m_ir_total} + 7) / 8 + 4, static_cast<char>(0xFF));
    uint64_t offset = 0;
    for (unsigned p = 0; p < w.n_files; ++p) {
        const ZOD_AVOICE* device = svf_cpld::device_at(w, p, "jtag_info != NULL");
        if (device->jtag_info() == nullptr) SVF_INTERNAL_ERROR("jtag_info != NULL");
        const unsigned length = device->jtag_info()->ir_length();
        if (addressed[p]) {
            auto* b = reinterpret_cast<unsigned char*>(image.data());
            for (unsigned i = 0; i < length; ++i) {
                const auto one = static_cast<unsigned char>(1u << ((offset + i) % 8));
                if (i < 32 && ((code >> i) & 1u))
                    b[(offset + i) / 8] |= one;
                else
                    b[(offset + i) / 8] &= static_cast<unsigned char>(~one);
            }
        }
        offset += length;
    }
    if (offset != w.m_ir_total) SVF_INTERNAL_ERROR("ir_offset == UINT(ir_n_bits)");
    return image;
}

void write_sir(PGMIO_SVF& w, const std::vector<char>& image, char* comment = nullptr) {
    w.create_statement(SVFE_SIR, w.m_ir_total, image.data(), nullptr, nullptr, nullptr, comment);
}

void check_mode(const PGMIO_SVF& w) {
    if (w.svf_mode != PGMIO_SVF::SVF_GALLOCH_MODE) SVF_INTERNAL_ERROR("this->svf_mode == SVF_GALLOCH_MODE");
}

SECTOR_TABLE sector_table(unsigned die_type, bool mdbei) {
    SECTOR_TABLE table;
    if (!pgmio_galloch_jtag::sector_table(die_type, mdbei, &table)) SVF_INTERNAL_ERROR("Unknown configuration device");
    return table;
}

// The slice-mask of a data register of `length` bits: the word bits the
// slices of one word cover (low half from bit 0, high half from bit 16,
// bit positions modulo 32).
uint32_t covered_bits(unsigned length) {
    if (length >= 16) return 0xFFFFFFFFu;
    const uint32_t low = (1u << length) - 1u;
    return low | (low << 16);
}

// Slice s of a column: `length` bits of word s / 2 from bit 16 (s mod 2),
// positions modulo 32.
void put_slice(std::vector<char>& target, uint64_t at, uint32_t word, unsigned s, unsigned length) {
    const unsigned shift = 16 * (s % 2);
    const uint32_t rotated = shift == 0 ? word : (word >> shift) | (word << (32 - shift));
    for (unsigned done = 0; done < length; done += 32) SCAN::put(target, at + done, rotated, std::min(32u, length - done));
}

}  // namespace

unsigned PGMIO_SVF::galloch_length(unsigned p, int column, unsigned kind) {
    if (m_galloch_length_hook != nullptr) return m_galloch_length_hook(*this, p, column, kind);
    return pgmio_pcf_data_get_device_parameter(p, column, kind);
}

bool PGMIO_SVF::galloch_die_1(unsigned p) const {
    const PGM_CHAIN_ELEMENT* element = svf_cpld::element_at(*this, p);
    const int position = element != nullptr ? element->get_position() : -1;
    return position >= 0 && static_cast<size_t>(position) < galloch_1_positions.size() &&
           galloch_1_positions[static_cast<size_t>(position)];
}

bool PGMIO_SVF::galloch_on_current_die(unsigned p) const { return galloch_die_1(p) == (current_galloch == 1); }

void PGMIO_SVF::load_galloch_ir(unsigned instruction, unsigned settle_us, char* comment, bool any_column) {
    check_mode(*this);
    const unsigned n = n_files;
    std::vector<bool> addressed(n, false);
    SCAN data(n);
    for (unsigned p = 0; p < n; ++p) {
        const bool takes_part = galloch_length(p, static_cast<int>(column_address), k_word_line_register) > 1 ||
                                (any_column && galloch_length(p, -1, k_word_line_register) > 1);
        if (!takes_part || !galloch_die_1(p)) continue;
        addressed[p] = true;
        data.size(p, k_virtual_ir_bits);
        SCAN::put(data.tdi[p], 0, (instruction & 0x3FFu) | 0x400u, k_virtual_ir_bits);
    }
    write_sir(*this, user_image(*this, addressed, k_user1));
    load_dr(data.bits.data(), data.tdi_p.data(), comment);
    if (!skip_settle)
        create_statement(SVFE_RUNTEST, "IDLE", std::max(compute_n_tcks(settle_us), compute_n_tcks(min_wait)) + 3,
                         "IDLE", nullptr);
    write_sir(*this, user_image(*this, addressed, k_user0));
    last_instruction = instruction;
}

void PGMIO_SVF::unlock_or_setup_galloch(bool unlock, char* comment) {
    check_mode(*this);
    if (skip_settle) load_galloch_ir(unlock ? k_unlock : k_erase_setup, unlock ? 5 : 1, comment, true);
    SCAN data(n_files);
    for (unsigned p = 0; p < n_files; ++p) {
        if (galloch_length(p, -1, k_word_line_register) < 2 || !galloch_die_1(p)) continue;
        data.size(p, 2);
        SCAN::put(data.tdi[p], 0, unlock ? 0x2u : 0x1u, 2);
    }
    load_dr(data.bits.data(), data.tdi_p.data(), comment);
}

void PGMIO_SVF::unlock_galloch_for_program(bool one_sector, char* comment) {
    svf_cpld::comment_line(*this, "Unlock Galloch for programming");
    unlock_or_setup_galloch(true, comment);
    for (unsigned address : unlock_addresses(one_sector)) {
        if (skip_settle) load_galloch_ir(k_sector_address, 1, comment, true);
        SCAN data(n_files);
        for (unsigned p = 0; p < n_files; ++p) {
            if (galloch_length(p, -1, k_word_line_register) < 2 || !galloch_die_1(p)) continue;
            data.size(p, k_address_bits);
            SCAN::put(data.tdi[p], 0, address, k_address_bits);
        }
        load_dr(data.bits.data(), data.tdi_p.data(), comment);
    }
}

void PGMIO_SVF::galloch_select_wl(unsigned word_line) {
    const unsigned before = column_address;
    column_address = word_line;
    // The device steps to the next word line by itself after a column.
    if (before != k_no_column && word_line == before + 1) return;
    const uint64_t base = m_phase_silicon_id ? uint64_t{word_line} : uint64_t{word_line} * k_slices;
    const uint64_t value = (in_program || m_phase_program_done) ? base - 1 : base;
    SCAN data(n_files);
    for (unsigned p = 0; p < n_files; ++p) {
        const unsigned n = galloch_length(p, static_cast<int>(word_line), k_word_line_register);
        if (n < 2 || !galloch_on_current_die(p)) continue;
        data.size(p, n);
        for (unsigned done = 0; done < n; done += 64)
            SCAN::put(data.tdi[p], done, done == 0 ? value : 0, std::min(64u, n - done));
    }
    if (skip_settle) galloch_sir(k_select_word_line, 5, nullptr);
    load_dr(data.bits.data(), data.tdi_p.data(), nullptr);
    svf_cpld::pulse(*this, 5);
}

void PGMIO_SVF::galloch_sir(unsigned instruction, unsigned settle_us, char* comment) {
    if (current_galloch == 0)
        load_ir(instruction, settle_us, comment, k_all_positions, true);
    else
        load_galloch_ir(instruction, settle_us, comment, false);
}

void PGMIO_SVF::generate_galloch_data(uint32_t** data, uint32_t** masks, unsigned* n_words, bool program) {
    const unsigned c = column_address;
    const int column = static_cast<int>(c);
    const unsigned n = n_files;
    std::vector<unsigned> lengths(n, 1);
    for (unsigned p = 0; p < n; ++p) {
        if (!galloch_on_current_die(p)) continue;
        const unsigned length = galloch_length(p, column, k_data_register);
        if (length < 2) continue;
        if (data == nullptr || data[p] == nullptr || (n_words != nullptr && n_words[p] < k_column_words))
            SVF_INTERNAL_ERROR("generate_galloch_data");
        lengths[p] = length;
    }

    // A column whose slices are all ones on every device is left as erased
    // (not in a blank check, which reads every column).
    if (!in_blank_check) {
        bool all_ones = true;
        for (unsigned p = 0; p < n && all_ones; ++p) {
            if (lengths[p] < 2) continue;
            const uint32_t covered = covered_bits(lengths[p]);
            for (unsigned k = 0; k < k_column_words && all_ones; ++k) all_ones = (data[p][k] & covered) == covered;
        }
        if (all_ones) return;
    }

    const bool reselect = pgmio_pcf_data_has_page_device(static_cast<int>(m_galloch_last_column)) != 0;
    if (reselect) {
        if (!program) set_column_address(c);
        galloch_sir(k_read_access, 1000, nullptr);
        if (program) {
            SCAN ones(n);
            for (unsigned p = 0; p < n; ++p) {
                if (lengths[p] < 2) continue;
                ones.size(p, lengths[p] + 2);
                ones.fill(ones.tdi[p], 0, lengths[p] + 2, true);
            }
            load_dr(ones.bits.data(), ones.tdi_p.data(), nullptr);
            switch (svf_mode) {
                case SVF_OLVAN7000_MODE: svf_7k_select_wl(c); break;
                case SVF_OLVAN9000_MODE: break;
                case SVF_OLVAN7000AE_MODE: svf_7kae_select_wl(c); break;
                case SVF_LCV_MODE: lcv_select_wl(c); break;
                case SVF_GALLOCH_MODE: galloch_select_wl(c); break;
                default: SVF_INTERNAL_ERROR("illegal mode");
            }
        }
    }

    SCAN scan(n);
    for (unsigned p = 0; p < n; ++p) scan.size(p, lengths[p] < 2 ? 1 : (program ? lengths[p] : lengths[p] + 2));
    for (unsigned s = 0; s < k_slices; ++s) {
        for (unsigned p = 0; p < n; ++p) {
            const unsigned length = lengths[p];
            if (length < 2) continue;
            const uint32_t word = data[p][s / 2];
            if (program) {
                put_slice(scan.tdi[p], 0, word, s, length);
                continue;
            }
            // Bits 0 and 1 read 0 and 1, then the slice.
            SCAN::put(scan.tdo[p], 0, 0x2u, 2);
            SCAN::put(scan.mask[p], 0, 0x3u, 2);
            put_slice(scan.tdo[p], 2, word, s, length);
            if (masks != nullptr && masks[p] != nullptr)
                put_slice(scan.mask[p], 2, masks[p][s / 2], s, length);
            else
                scan.fill(scan.mask[p], 2, length, false);
        }
        if (!program) {
            read_dr(scan.bits.data(), scan.tdo_p.data(), scan.mask_p.data(), nullptr);
            continue;
        }
        if (s == 0 && reselect) galloch_sir(k_program, program_pulse, nullptr);
        load_dr(scan.bits.data(), scan.tdi_p.data(), nullptr);
        svf_cpld::pulse(*this, program_pulse);
        if (m_phase_program_done) break;
    }
    m_galloch_last_column = c;
}

void PGMIO_SVF::galloch_bulk_erase(unsigned erase_ms) {
    check_mode(*this);
    if (!cfg_is_on("SVF_LCG_FULL_CHIP_ERASE", true) && current_galloch == 0) {
        // The setting reads inverted: off erases die 0 by one instruction.
        load_ir_long_wait(k_sector_address, uint64_t{erase_ms} * 1000u);
    } else {
        galloch_erase_sectors();
    }
    if (current_galloch == 1) load_galloch_ir(k_unlock, 5, nullptr, true);
    galloch_check_status();
    if (current_galloch == 1) load_galloch_ir(k_end_step, 1000, nullptr, true);
    column_address = k_no_column;
}

void PGMIO_SVF::galloch_erase_sectors() {
    const unsigned n = n_files;
    const bool mdbei = cfg_is_on("SVF_LCG_USE_MDBEI", false);
    m_galloch_status_unchecked.assign(n, 0);
    std::vector<SECTOR_TABLE> tables(n);
    std::vector<bool> member(n, false);
    for (unsigned p = 0; p < n; ++p) {
        if (!galloch_on_current_die(p) ||
            galloch_length(p, static_cast<int>(column_address), k_word_line_register) < 2)
            continue;
        member[p] = true;
        tables[p] = sector_table(static_cast<unsigned>(svf_cpld::device_at(*this, p, "device")->get_die_type()), mdbei);
    }
    for (unsigned i = 0;; ++i) {
        SCAN address(n), virtual_ir(n);
        std::vector<bool> has(n, false);
        unsigned longest = 0;
        for (unsigned p = 0; p < n; ++p) {
            unsigned unit = 0, ms = 0;
            if (!member[p] || !sector_of(tables[p], i, &unit, &ms)) continue;
            has[p] = true;
            longest = std::max(longest, ms);
            address.size(p, k_address_bits);
            SCAN::put(address.tdi[p], 0, uint64_t{unit} * 4096u, k_address_bits);
            if (current_galloch == 1) {
                virtual_ir.size(p, k_virtual_ir_bits);
                SCAN::put(virtual_ir.tdi[p], 0, k_sector_address | 0x400u, k_virtual_ir_bits);
            }
            if (unit < k_unchecked_units) m_galloch_status_unchecked[p] = 1;
        }
        if (std::none_of(has.begin(), has.end(), [](bool b) { return b; })) break;
        const uint64_t wait_us = uint64_t{longest} * 1000u;
        if (current_galloch == 1) {
            const std::vector<char> user1 = user_image(*this, has, k_user1);
            const std::vector<char> user0 = user_image(*this, has, k_user0);
            for (bool unlock : {true, false}) {
                unlock_or_setup_galloch(unlock, nullptr);
                write_sir(*this, user1);
                load_dr(virtual_ir.bits.data(), virtual_ir.tdi_p.data(), nullptr);
                write_sir(*this, user0);
                load_dr(address.bits.data(), address.tdi_p.data(), nullptr);
            }
            svf_cpld::pulse(*this, wait_us);
            load_galloch_ir(k_end_step, 1000, nullptr, true);
            continue;
        }
        write_sir(*this, user_image(*this, has, k_sector_address));
        load_dr(address.bits.data(), address.tdi_p.data(), nullptr);
        svf_cpld::pulse(*this, wait_us);
        load_ir(k_end_step, 1000, nullptr, k_all_positions, true);
        if (skip_settle) load_ir(k_unlock, 5, nullptr, k_all_positions, true);
        // The status of this sector: TDI 01, read 10; not compared after a
        // sector in the first 8192 words.
        SCAN status(n);
        for (unsigned p = 0; p < n; ++p) {
            if (!member[p]) continue;
            status.size(p, 2);
            SCAN::put(status.tdi[p], 0, 0x1u, 2);
            SCAN::put(status.tdo[p], 0, 0x2u, 2);
            SCAN::put(status.mask[p], 0, m_galloch_status_unchecked[p] != 0 ? 0x0u : 0x3u, 2);
            m_galloch_status_unchecked[p] = 0;
        }
        swap_dr(status.bits.data(), status.tdi_p.data(), status.tdo_p.data(), status.mask_p.data(), nullptr);
    }
}

void PGMIO_SVF::galloch_check_status() {
    const unsigned saved = column_address;
    column_address = k_no_column;
    SCAN status(n_files);
    for (unsigned p = 0; p < n_files; ++p) {
        const unsigned n = galloch_length(p, -1, k_status_register);
        if (n < 2 || !galloch_on_current_die(p)) continue;
        status.size(p, n);
        SCAN::put(status.tdo[p], 0, 0x2u, 2);
        SCAN::put(status.mask[p], 0, 0x3u, 2);
    }
    galloch_sir(k_read_status, 20, nullptr);
    read_dr(status.bits.data(), status.tdo_p.data(), status.mask_p.data(), nullptr);
    column_address = saved;
}

unsigned PGMIO_SVF::galloch_id_mask(unsigned part_type, unsigned word_line) {
    return pgmio_galloch_jtag::id_mask(part_type, word_line);
}

bool PGMIO_SVF::galloch_create_silicon_id_vectors(unsigned short** values, unsigned* n_values) {
    static const char* const text = "create_silicon_id_vectors";
    for (unsigned w = 0; w < 2; ++w) {
        column_address = k_no_column;
        galloch_select_wl(w);
        galloch_sir(k_read_flash_id, 5, nullptr);
        SCAN id(n_files);
        for (unsigned p = 0; p < n_files; ++p) {
            if (galloch_length(p, -1, k_word_line_register) < 2 || !galloch_on_current_die(p)) continue;
            const unsigned n = galloch_length(p, -1, k_data_register) + 2;
            if (current_galloch == 1) {
                if (n < 10) SVF_INTERNAL_ERROR(text);
                id.size(p, n);
                SCAN::put(id.tdo[p], 0, k_die_1_id[w == 0 ? 0 : 1], 10);
                SCAN::put(id.mask[p], 0, 0x3FFu, 10);
                continue;
            }
            const PGMIO_PCF_MAPPED_DATA& record = *svf_cpld::selected_map(*this, p, text);
            if (record.m_list1.size() != 1 || values == nullptr || n_values == nullptr || values[p] == nullptr ||
                n_values[p] != 4 || n < 18)
                SVF_INTERNAL_ERROR(text);
            const PGMIO_PCF_NODE& entry = record.m_list1[0];
            if (entry.start != 0 || entry.third != 4 || entry.n_cells < 4) SVF_INTERNAL_ERROR(text);
            const unsigned j = w == 0 ? 1 : 0;
            const unsigned part = tree_info_pp != nullptr && tree_info_pp[p] != nullptr
                                      ? static_cast<unsigned>(tree_info_pp[p]->get_part_type())
                                      : 0;
            id.size(p, n);
            SCAN::put(id.tdo[p], 0, 0x2u, 2);
            SCAN::put(id.mask[p], 0, 0x3u, 2);
            SCAN::put(id.tdo[p], 2, values[p][j] & 0xFFu, 8);
            SCAN::put(id.mask[p], 2, galloch_id_mask(part, w) & entry.c()[j] & 0xFFu, 8);
        }
        read_dr(id.bits.data(), id.tdo_p.data(), id.mask_p.data(), nullptr);
    }
    if (current_galloch == 1) load_galloch_ir(k_end_step, 1000, nullptr, true);
    return true;
}

bool PGMIO_SVF::galloch_columns_whole(const PGMIO_PCF_MAPPED_DATA& record) {
    return std::all_of(record.m_columns.begin(), record.m_columns.end(), [](const PGMIO_PCF_NODE& column) {
        return !column.has_cells() || column.n_cells >= k_column_words;
    });
}

bool PGMIO_SVF::galloch_record_served(PGM_CHAIN_ELEMENT* element) {
    const ZOD_AVOICE* device = element != nullptr ? element->get_device() : nullptr;
    if (device == nullptr) return false;
    const unsigned die = static_cast<unsigned>(device->get_die_type());
    if (die < 1111 || die > 1113) return false;
    PGMIO_PCF_INFO* info = element->get_pcf_info();
    unsigned record = 0;
    unsigned short* values = nullptr;
    unsigned n_values = 0;
    if (!find_usable_parameter_set(info, &record, &values, &n_values) || n_values != 4) return false;
    std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info->get_mapped_tree();
    if (mapped == nullptr || record >= mapped->size() || (*mapped)[record] == nullptr) return false;
    const PGMIO_PCF_MAPPED_DATA& map = *(*mapped)[record];
    if (map.m_list1.size() != 1) return false;
    const PGMIO_PCF_NODE& entry = map.m_list1[0];
    return entry.start == 0 && entry.third == 4 && entry.n_cells >= 4;
}

bool PGMIO_SVF::galloch_columns_whole(PGMIO_PCF_INFO* info) {
    std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info != nullptr ? info->get_mapped_tree() : nullptr;
    if (mapped == nullptr) return true;
    unsigned usable = 0;
    unsigned short* values = nullptr;
    unsigned n_values = 0;
    if (!find_usable_parameter_set(info, &usable, &values, &n_values)) return false;
    for (const unsigned record : {info->get_device_tree(), usable}) {
        if (record >= mapped->size() || (*mapped)[record] == nullptr) continue;
        if (!galloch_columns_whole(*(*mapped)[record])) return false;
    }
    return true;
}
