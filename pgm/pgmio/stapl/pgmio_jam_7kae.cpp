// What the OLVAN7000AE section of a STAPL file declares, besides the
// programming data A50, for the template's procedures (L22, L261-L267):
// the instruction codes and waits of the class (pgmio_7kae_jtag.h, shared
// with the SVF writer), the word-line geometry of every device, the
// silicon-id read, the done-bit word line and the verify mask of every
// word line, laid out as the data register the procedures shift.
// Caller: PGMIO_JAM::jam2_generate_7kae_data (pgmio_jam_sections.cpp),
// after the data generator has written A50.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "pgm_bit_array.h"
#include "pgmio_7kae_jtag.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_internal.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_export.h"
#include "prefstore/prefstore.h"

namespace {

constexpr const char* k_text = "jam2_generate_7kae_data";

// What one device (chain index k) shifts in the class's scans.
struct DEVICE_7KAE {
    unsigned int position = 0;  // its place in the writer's lists (n - 1 - k)
    uint64_t select_bits = 1;   // the word-line select register, 1 when it takes no part
    uint64_t data_bits = 1;     // the word-line data register, 1 when it takes no part
    bool takes_part = false;    // has data in some word line
    bool security = false;      // takes part and its file asks for the security bit
    uint64_t offset = 0;        // its first bit in a data scan of the chain
    uint32_t die = 0;
    uint64_t labs = 0;
    uint64_t gia = 0;
    const PGMIO_PCF_FILE_INFO* record = nullptr;
    PGMIO_PCF_MAPPED_DATA* map = nullptr;
};

// "BOOLEAN A<number>[<bits>] = $<hex>;": the last digit holds bits 3-0.
void write_boolean_array(std::ostream& out, unsigned int number, const std::vector<unsigned char>& bits,
                         uint64_t n_bits) {
    static const char digits[] = "0123456789ABCDEF";
    out << "BOOLEAN A" << number << "[" << n_bits << "] = $\n";
    const uint64_t n_digits = (n_bits + 3) / 4;
    std::string line;
    for (uint64_t i = n_digits; i-- > 0;) {
        unsigned value = 0;
        for (unsigned b = 0; b < 4; ++b) {
            const uint64_t bit = i * 4 + b;
            if (bit < n_bits && ((bits[bit / 8] >> (bit % 8)) & 1u) != 0) value |= 1u << b;
        }
        line += digits[value];
        if (line.size() == 64 || i == 0) {
            out << line << (i == 0 ? ";\n" : "\n");
            line.clear();
        }
    }
}

// "INTEGER A<number>[<count>] = v, v, ...;".
void write_integer_array(std::ostream& out, unsigned int number, const std::vector<int64_t>& values) {
    out << "INTEGER A" << number << "[" << values.size() << "] = ";
    for (size_t k = 0; k < values.size(); ++k) out << values[k] << (k + 1 < values.size() ? ", " : ";\n");
}

// Lays out the word-line words of device `d` at its offset of a chain scan.
void lay_out(const DEVICE_7KAE& d, const uint32_t* words, uint64_t n_words, std::vector<unsigned char>& chain) {
    std::vector<unsigned char> image((d.data_bits + 7) / 8, 0);
    if (!pgmio_7kae_lay_out(d.die, d.labs, d.gia, *d.record, words, n_words, image.data(), d.data_bits))
        JAM_INTERNAL_ERROR(k_text);
    PGM_BIT_ARRAY::copy_bits(chain.data(), d.offset, image.data(), 0, d.data_bits);
}

// Copies the words of a record's done-bit or security entries (`n` of
// `entries`, each in word line `column`) into a word line's words at their
// first-word offsets; `last_column` takes the word line of the last one.
void copy_entries(const std::vector<PGMIO_PCF_NODE>& entries, uint32_t n, uint32_t column,
                  std::vector<uint32_t>& words, int64_t* last_column) {
    uint64_t sum = 0;
    for (size_t e = 0; e < n && e < entries.size(); ++e) {
        const PGMIO_PCF_NODE& entry = entries[e];
        sum += entry.third;
        if (entry.start != column || sum > words.size() || uint64_t{entry.count} + entry.third > words.size() ||
            entry.third > entry.n_cells)
            JAM_INTERNAL_ERROR(k_text);
        std::memcpy(words.data() + entry.count, entry.a(), sizeof(uint32_t) * entry.third);
        *last_column = entry.start;
    }
}

// A device of the OLVAN7000AE class (its user family), whose pins the ISP
// clamp may hold.
bool is_7kae_class(const ZOD_AVOICE* device) {
    const DEV_FAMILY_ENUM family =
        device != nullptr ? device->get_user_family_type() : static_cast<DEV_FAMILY_ENUM>(0);
    return family == DEV_FAMILY_OLVAN3000A || family == DEV_FAMILY_OLVAN7000AE || family == DEV_FAMILY_OLVAN7000B;
}

}  // namespace

bool pgmio_jam_write_7kae_procedure_data(PGMIO_JAM& w, std::ostream& out) {
    const unsigned int n = w.n_files;
    const unsigned int columns = w.n_columns;
    // A clamp cell set to sample and sustain keeps the value its pin holds,
    // which the fixed clamp scan (A268) cannot carry: the section is refused
    // before anything is built, as the SVF writer refuses the same chain.
    for (unsigned int k = 0; k < n; ++k) {
        const PGM_JTAG_BSR* bsr = w.jam_chain_element(k)->get_jtag_bsr();
        if (bsr != nullptr && bsr->use_isp_clamp() && is_7kae_class(w.jam_chain_element(k)->get_device()) &&
            bsr->has_sample_and_sustain()) {
            jam_post(pgmio_msg_e_svf_cantsupport_sample());
            return false;
        }
    }
    std::vector<DEVICE_7KAE> devices(n);
    uint64_t total = 0;
    bool any_7000b = false;
    unsigned int program_ms = pgmio_7kae_jtag::k_program_pulse_ms;
    for (unsigned int k = 0; k < n; ++k) {
        DEVICE_7KAE& d = devices[k];
        d.position = n - 1 - k;
        PGMIO_PCF_INFO* info = w.tree_info_pp != nullptr ? w.tree_info_pp[d.position] : nullptr;
        const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info != nullptr ? info->get_tree() : nullptr;
        const PGMIO_DEVICE_CONSTANTS* constants =
            tree != nullptr && !tree->empty() && tree->front() != nullptr ? tree->front()->get_device_constants()
                                                                          : nullptr;
        d.takes_part = w.pgmio_pcf_data_get_device_parameter(d.position, -1, 0) > 1;
        if (d.takes_part && constants == nullptr) JAM_INTERNAL_ERROR(k_text);
        d.security = d.takes_part && info->is_obj_security();
        // A device of the class with data shifts its whole register in every
        // word line, erased where it has none (as the data generator writes
        // A50).
        if (info != nullptr && info->is_obj_loaded() && constants != nullptr && (constants->m_mode & w.svf_mode) != 0)
            d.data_bits = w.pgmio_pcf_data_get_device_parameter(d.position, -1, 6);
        if (d.data_bits == 0) d.data_bits = 1;
        if (!d.takes_part) continue;
        d.select_bits = w.pgmio_pcf_data_get_device_parameter(d.position, -1, 0);
        d.gia = w.pgmio_pcf_data_get_device_parameter(d.position, -1, 2);
        d.labs = constants->m_n_labs_in_device;
        const ZOD_AVOICE* device = PGMIO_JAM::jam_device_of(w.jam_chain_element(k));
        d.die = static_cast<uint32_t>(device->get_die_type());
        if (d.data_bits != d.gia + 80 * d.labs) JAM_INTERNAL_ERROR(k_text);
        if (device->get_user_family_type() == DEV_FAMILY_OLVAN7000B) any_7000b = true;
        if (pgmio_7kae_jtag::long_program_pulse(static_cast<unsigned>(info->get_part_type())))
            program_ms = pgmio_7kae_jtag::k_long_program_pulse_ms;
    }

    // The scans hold the devices in position order: the device nearest TDO
    // (the chain's last) first.
    for (unsigned int p = 0; p < n; ++p) {
        devices[n - 1 - p].offset = total;
        total += devices[n - 1 - p].data_bits;
    }

    // The algorithm the SVF writer takes: the OLVAN7000B one when the chain
    // holds an OLVAN7000B and the setting does not ask for the other.
    const bool use_7000b = any_7000b && !cfg_is_on("SVF_USE_AI_FOR_OLVAN7000B", false);
    const bool use_rev0 = cfg_is_on("SVF_7KAE_USE_REV0_PROG_ALG", false) && !use_7000b;

    // The silicon-id read of word line 1 and the done-bit word line.
    std::vector<unsigned char> id_expected((total + 7) / 8, 0), id_mask((total + 7) / 8, 0);
    std::vector<unsigned char> done((total + 7) / 8, 0);
    std::vector<std::vector<uint32_t>> security_words(n);
    int64_t done_column = -1;
    int64_t security_column = -1;
    for (unsigned int k = 0; k < n; ++k) {
        DEVICE_7KAE& d = devices[k];
        if (!d.takes_part) {
            // Erased in the word lines it shares with the chain.
            if (d.data_bits > 1) PGM_BIT_ARRAY::fill_bits(done.data(), d.offset, d.data_bits, true);
            continue;
        }
        PGMIO_PCF_INFO* info = w.tree_info_pp[d.position];
        unsigned int usable = 0;
        unsigned short* values = nullptr;
        unsigned int n_values = 0;
        // A device whose records give no usable parameter set (the SVF
        // writer refuses it) has no silicon id to compare: its read
        // compares nothing.
        const bool has_id = PGMIO_SVF::find_usable_parameter_set(info, &usable, &values, &n_values);
        if (!has_id) usable = info->get_device_tree();
        const std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info->get_mapped_tree();
        if (mapped == nullptr || usable >= mapped->size() || (*mapped)[usable] == nullptr) JAM_INTERNAL_ERROR(k_text);
        d.map = (*mapped)[usable];
        d.record = d.map->get_record();
        if (d.record == nullptr || (has_id && (d.map->m_n_list1 != 2 || d.map->m_list1.size() != 2)))
            JAM_INTERNAL_ERROR(k_text);
        const uint64_t n_words = d.gia + 80;
        std::vector<uint32_t> expected(n_words, 0), mask(n_words, 0);
        const ZOD_AVOICE* device = PGMIO_JAM::jam_device_of(w.jam_chain_element(k));
        if (has_id) {
            const PGMIO_PCF_NODE* entries[2] = {&d.map->m_list1[0], &d.map->m_list1[1]};
            if (!pgmio_7kae_silicon_id_words(entries, values, n_values, d.die, device->get_family_type(),
                                             device->get_user_family_type(), d.labs, use_7000b, expected.data(),
                                             mask.data(), n_words, nullptr))
                JAM_INTERNAL_ERROR(k_text);
        }
        lay_out(d, expected.data(), n_words, id_expected);
        lay_out(d, mask.data(), n_words, id_mask);

        // The done bits: the entries' words in an otherwise zero word line.
        std::vector<uint32_t> words(n_words, 0);
        bool has_done_field = false;
        if (d.record->get_data_fields() != nullptr)
            for (const PGMIO_PCF_FIELD* field : *d.record->get_data_fields())
                has_done_field = has_done_field || (field != nullptr && (field->get_flags() & 0x800) != 0);
        if (has_done_field) copy_entries(d.map->m_list3, d.map->m_n_list3, 0, words, &done_column);
        lay_out(d, words.data(), n_words, done);

        // The security bit: the security entries' words in a word line of
        // ones.
        if (!d.security) continue;
        std::fill(words.begin(), words.end(), 0xFFFFFFFFu);
        copy_entries(d.map->m_list2, d.map->m_n_list2, 1, words, &security_column);
        if (security_column < 0) security_column = 0;
        security_words[k] = words;
    }
    // The template selects a word line by setting bit n - 1 - c of each
    // taking-part device's select register: a device whose register cannot
    // hold a word line it is selected in (its data's, the silicon id's, the
    // done bits', the security bit's) cannot be programmed from its records.
    for (unsigned int k = 0; k < n; ++k) {
        const DEVICE_7KAE& d = devices[k];
        if (!d.takes_part) continue;
        bool fits = pgmio_7kae_jtag::word_line_fits(d.select_bits, pgmio_7kae_jtag::k_silicon_id_word_line) &&
                    (done_column < 0 || pgmio_7kae_jtag::word_line_fits(d.select_bits, uint64_t(done_column))) &&
                    (!d.security || pgmio_7kae_jtag::word_line_fits(d.select_bits, uint64_t(security_column)));
        for (unsigned int c = 0; fits && c < columns; ++c)
            if (w.pgmio_pcf_data_get_device_parameter(d.position, static_cast<int>(c), 0) > 1)
                fits = pgmio_7kae_jtag::word_line_fits(d.select_bits, c);
        if (!fits) {
            const ZOD_AVOICE* device = w.jam_chain_element(k)->get_device();
            return w.refuse_device(device != nullptr ? device->get_name() : std::string());
        }
    }
    // Its scan holds the register of each device that asks for it, one bit
    // for every other device: 1 for a device of the class with data (its
    // word line stays unprogrammed), 0 for the rest.
    uint64_t security_bits = 0;
    for (const DEVICE_7KAE& d : devices) security_bits += d.security ? d.data_bits : 1;
    std::vector<unsigned char> security((security_bits + 7) / 8, 0);
    for (uint64_t p = 0, at = 0; p < n; ++p) {
        DEVICE_7KAE d = devices[n - 1 - p];
        if (!d.security) {
            if (d.data_bits > 1) PGM_BIT_ARRAY::fill_bits(security.data(), at, 1, true);
            ++at;
            continue;
        }
        d.offset = at;
        lay_out(d, security_words[n - 1 - p].data(), security_words[n - 1 - p].size(), security);
        at += d.data_bits;
    }

    // The verify mask of every word line some device takes part in (the
    // data bits of its cells), at A50's places; also what a blank device
    // reads back.
    std::vector<unsigned char> row((total + 7) / 8, 0);
    std::vector<int64_t> takes_part(uint64_t{n} * (columns + 2), 0);
    uint64_t used = 0;
    w.operation = 3;
    w.apl_release_buffer();
    w.svf_apl_buffer_index = 0;
    for (unsigned int c = 0; c < columns; ++c) {
        bool any = false;
        std::fill(row.begin(), row.end(), 0);
        for (unsigned int k = 0; k < n; ++k) {
            DEVICE_7KAE& d = devices[k];
            if (!d.takes_part || w.pgmio_pcf_data_get_device_parameter(d.position, static_cast<int>(c), 0) <= 1)
                continue;
            takes_part[uint64_t{k} * (columns + 2) + c] = 1;
            any = true;
            if (c >= d.map->m_columns.size()) JAM_INTERNAL_ERROR(k_text);
            const PGMIO_PCF_NODE& node = d.map->m_columns[c];
            lay_out(d, node.d(), node.n_cells, row);
        }
        if (!any) continue;
        const uint64_t need = (w.svf_apl_buffer_index + total + 7) / 8;
        if (need > w.svf_apl_buffer_size &&
            !w.apl_alloc_buffer(&w.svf_apl_buffer, &w.svf_apl_buffer_size,
                                static_cast<unsigned int>(need + (1u << 20))))
            return false;
        PGM_BIT_ARRAY::copy_bits(reinterpret_cast<unsigned char*>(w.svf_apl_buffer), w.svf_apl_buffer_index,
                                 row.data(), 0, total);
        w.svf_apl_buffer_index += total;
        ++used;
    }
    for (unsigned int k = 0; k < n; ++k) {
        takes_part[uint64_t{k} * (columns + 2) + columns] = devices[k].takes_part ? 1 : 0;
        takes_part[uint64_t{k} * (columns + 2) + columns + 1] = devices[k].security ? 1 : 0;
    }
    if (used == 0) {
        // No word line to read: one bit keeps the declaration valid.
        if (!w.apl_alloc_buffer(&w.svf_apl_buffer, &w.svf_apl_buffer_size, 1)) return false;
        w.svf_apl_buffer_index = 1;
    }
    w.apl_write_buffer();
    w.apl_release_buffer();
    w.svf_apl_buffer_index = 0;

    // The ISP clamp, as the SVF writer's entry writes it: the clamp
    // instruction (an OLVAN7000B that takes part; BYPASS elsewhere), then
    // three bits per boundary-scan cell of every device of the class whose
    // pins the clamp holds, one zero bit for every other device; nothing
    // when no device is clamped.
    std::vector<int64_t> select_bits, data_bits, codes;
    std::vector<PGM_BIT_ARRAY> clamp(n);
    uint64_t clamp_bits = 0;
    bool clamped = false;
    for (unsigned int k = 0; k < n; ++k) {
        const DEVICE_7KAE& d = devices[k];
        PGM_CHAIN_ELEMENT* element = w.jam_chain_element(k);
        const ZOD_AVOICE* device = element->get_device();
        const PGM_JTAG_BSR* bsr = element->get_jtag_bsr();
        const bool uses_clamp = bsr != nullptr && bsr->use_isp_clamp();
        const DEV_FAMILY_ENUM family =
            device != nullptr ? device->get_user_family_type() : static_cast<DEV_FAMILY_ENUM>(0);
        const bool of_class = is_7kae_class(device);
        select_bits.push_back(static_cast<int64_t>(d.select_bits));
        data_bits.push_back(static_cast<int64_t>(d.data_bits));
        codes.push_back(uses_clamp ? pgmio_7kae_jtag::k_isp_enter_clamp : pgmio_7kae_jtag::k_isp_enter);
        codes.push_back(d.takes_part && family == DEV_FAMILY_OLVAN7000B ? static_cast<int64_t>(pgmio_7kae_jtag::k_clamp)
                                                                        : -1);
        if (uses_clamp && of_class) {
            clamp[k] = PGM_BIT_ARRAY(3 * bsr->n_bsr_cells(), 0);
            bsr->make_bsr_vector(clamp[k], false);
            if (clamp[k].n_bits() % 3 != 0) JAM_INTERNAL_ERROR("(bit_vector.n_bits() % 3) == 0");
            clamped = true;
        }
        clamp_bits += uses_clamp && of_class ? clamp[k].n_bits() : 1;
    }
    std::vector<unsigned char> clamp_scan((clamp_bits + 7) / 8, 0);
    uint64_t at = 0;
    for (unsigned int p = 0; p < n; ++p) {
        const unsigned int k = n - 1 - p;
        const uint64_t bits = clamp[k].n_bits() > 0 ? clamp[k].n_bits() : 1;
        if (clamp[k].n_bits() > 0) PGM_BIT_ARRAY::copy_bits(clamp_scan.data(), at, clamp[k].data(), 0, bits);
        at += bits;
    }
    out << "INTEGER V260 = " << pgmio_7kae_jtag::k_isp_exit << ";\n";
    out << "INTEGER V261 = " << pgmio_7kae_jtag::k_erase << ";\n";
    out << "INTEGER V262 = " << pgmio_7kae_jtag::k_select << ";\n";
    out << "INTEGER V263 = " << pgmio_7kae_jtag::k_program << ";\n";
    out << "INTEGER V264 = " << pgmio_7kae_jtag::k_data_low << ";\n";
    out << "INTEGER V265 = " << pgmio_7kae_jtag::k_data_normal << ";\n";
    out << "INTEGER V266 = " << pgmio_7kae_jtag::k_data_high << ";\n";
    out << "INTEGER V267 = " << pgmio_7kae_jtag::k_settle_us << ";\n";
    out << "INTEGER V268 = " << pgmio_7kae_jtag::k_isp_settle_us << ";\n";
    out << "INTEGER V269 = " << uint64_t{pgmio_7kae_jtag::k_erase_pulse_ms} * 1000 << ";\n";
    out << "INTEGER V270 = " << uint64_t{program_ms} * 1000 << ";\n";
    out << "INTEGER V271 = " << pgmio_7kae_jtag::k_7000b_pulse_us << ";\n";
    out << "INTEGER V272 = " << columns << ";\n";
    out << "INTEGER V273 = " << total << ";\n";
    out << "INTEGER V274 = " << done_column << ";\n";
    out << "INTEGER V275 = " << ((use_7000b ? 1 : 0) | (use_rev0 ? 2 : 0)) << ";\n";
    write_integer_array(out, 260, select_bits);
    write_integer_array(out, 261, data_bits);
    out << "BOOLEAN A262[" << takes_part.size() << "] = ";
    for (size_t i = 0; i < takes_part.size(); ++i) out << takes_part[i] << (i + 1 < takes_part.size() ? ", " : ";\n");
    write_integer_array(out, 263, codes);
    write_boolean_array(out, 264, id_expected, total);
    write_boolean_array(out, 265, id_mask, total);
    write_boolean_array(out, 266, done, total);
    write_integer_array(out, 267,
                        {pgmio_7kae_jtag::k_first_stepped_word_line, pgmio_7kae_jtag::k_reselect_last,
                         clamped ? static_cast<int64_t>(clamp_bits) : 0, security_column,
                         static_cast<int64_t>(security_bits)});
    write_boolean_array(out, 268, clamp_scan, clamp_bits);
    write_boolean_array(out, 270, security, security_bits);
    // The instruction of a device in a scan it takes no part in (62 for a
    // device of the OLVAN7000 class, -1: BYPASS), as the SVF writer's
    // instruction scans give it.
    std::vector<int64_t> idle;
    for (unsigned int k = 0; k < n; ++k) idle.push_back(pgmio_jam_idle_instruction(w, k));
    write_integer_array(out, 1300, idle);
    return true;
}
