// PGMIO_JAM's flash-CPLD (OLVANV, RENDLE), MARROWICK internal-flash and
// key-programming data: small integer arrays written as text, then the data
// arrays read straight from the devices' images.
//
// Everything read from a user's image is checked against the image's own
// size first: an image too short for what its device's records describe is
// refused (22100) before anything is written, never read past its end.
// Records that contradict themselves stay internal errors.
// Callers: create_vectors (pgmio_jam_vectors.cpp).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "heapkit/heapkit.h"
#include "pgm_bit_array.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_enums.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_internal.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_rendle_jtag.h"
#include "pgmio_jam_compress.h"
#include "prefstore/prefstore.h"

namespace {

// The dies of the RENDLE family whose flash rows take the second algorithm.
constexpr int k_rendle_die_a = 1098;
constexpr int k_rendle_die_b = 1101;

// The most bits the array buffer holds: its size is a 32-bit byte count.
constexpr uint64_t k_max_buffer_bits = uint64_t{0xFFFFFFFFu} * 8;
constexpr const char* k_flash_total_rule = "SVFM_N_UNITS(flash_size + n_files * n_rows, 8) <= 0xFFFFFFFF";

// Block types of a MARROWICK internal flash: the on-die flash word (8) and
// the sectors listed in A169 (5 down to 1, then 6).
constexpr uint32_t k_mk_flash_word_block = 8;
constexpr uint32_t k_mk_sector_size_bits = 16 * 1024;

std::ostream& out_of(PGMIO_JAM& w) {
    if (w.out_stream == nullptr) JAM_INTERNAL_ERROR("out_stream != NULL");
    return *w.out_stream;
}

std::vector<PGM_CHAIN_ELEMENT*>& chain_of(PGMIO_JAM& w) {
    if (w.m_device_chain == nullptr || w.m_device_chain->size() < w.n_files)
        JAM_INTERNAL_ERROR("m_device_chain != NULL");
    return *w.m_device_chain;
}

// Whether chain element i's programming-control tree holds a loaded
// programming file (tree_info_pp is in reverse chain order).
bool tree_loaded(PGMIO_JAM& w, unsigned int i) {
    PGMIO_PCF_INFO* info = w.tree_info_pp != nullptr ? w.tree_info_pp[w.n_files - i - 1] : nullptr;
    if (info == nullptr) JAM_INTERNAL_ERROR("this->tree_info_pp[n_files - i - 1] != NULL");
    return info->is_obj_loaded();
}

// Record `index` of the device's programming-control records, or null.
const PGMIO_PCF_FILE_INFO* device_record(const ZOD_AVOICE* device, size_t index) {
    if (device == nullptr || device->get_pcf_info() == nullptr) return nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records =
        device->get_pcf_info()->get_pcf_file_info(stl_tolower_copy(device->get_pcf()));
    if (records == nullptr || index >= records->size()) return nullptr;
    return (*records)[index];
}

// "INTEGER A<number>[<count>] = \n" and the values, ", " apart, ";\n" last.
void write_integer_array(std::ostream& out, const char* number, const std::vector<uint32_t>& values) {
    out << "INTEGER " << number << "[" << values.size() << "] = \n";
    for (size_t k = 0; k < values.size(); ++k) out << values[k] << (k + 1 < values.size() ? ", " : ";\n");
}

DEV_FAMILY_ENUM family_of(const PGM_CHAIN_ELEMENT* element) {
    const ZOD_AVOICE* device = element->get_device();
    return device != nullptr ? device->get_user_family_type() : static_cast<DEV_FAMILY_ENUM>(0);
}

bool is_flash_cpld(DEV_FAMILY_ENUM family) { return family == DEV_FAMILY_OLVANV || family == DEV_FAMILY_RENDLE; }

// The software id an OLVANV device reports, shifted into A144's place, when
// the device has one that fits a signed 32-bit value: a listed software id,
// else the first record's device id. False when it has neither, or when the
// shifted value does not fit.
bool olvanv_revision(const ZOD_AVOICE* device, uint32_t* value) {
    if (device->get_n_swids() == 0) {
        const PGMIO_PCF_FILE_INFO* record = device_record(device, 0);
        if (record == nullptr || record->get_f2p_constants() == nullptr) return false;
    }
    const uint64_t shifted = uint64_t{device->get_swid(0)} << 8;
    if (shifted > 0x7FFFFFFFu) return false;
    *value = static_cast<uint32_t>(shifted);
    return true;
}

// The flash and user-flash row counts of a flash CPLD's element, its image
// checked to hold them.
struct OLVANII_ROWS {
    uint64_t flash_bits = 0;      // f
    uint64_t ufm_bits = 0;        // u
    unsigned int flash_rows = 0;  // F
    unsigned int ufm_rows = 0;    // U
};

bool olvanii_rows(PGMIO_JAM& w, PGM_CHAIN_ELEMENT* element, OLVANII_ROWS* rows) {
    const PGMIO_PCF_FILE_INFO* record = device_record(element->get_device(), 0);
    if (record == nullptr) JAM_INTERNAL_ERROR("pcf != NULL");
    const int32_t r = record->get_size_of_shift_register();
    if (r <= 0) JAM_INTERNAL_ERROR("shift_reg_size > 0");
    if (record->get_data_fields() == nullptr || record->get_data_fields()->empty())
        JAM_INTERNAL_ERROR("get_data_fields() != NULL");
    const uint64_t f = record->get_device_bit_count(true);
    if (f % static_cast<uint64_t>(r) != 0) JAM_INTERNAL_ERROR("(flash_size % shift_reg_size) == 0");
    // A bit count moved to the upper half of the 64-bit count gives more
    // rows than the row arrays can count.
    if (f / static_cast<uint64_t>(r) > 0xFFFFFFFFu) JAM_INTERNAL_ERROR("(flash_size / shift_reg_size) <= 0xFFFFFFFF");

    const PGMIO_BITFIELD* image = element->get_bitfield();
    if (image == nullptr) return w.refuse_input_image(element, "The file holds no configuration data.");
    const uint64_t u = image->get_unvm_bit_size();
    if (u % static_cast<uint64_t>(r) != 0)
        return w.refuse_input_image(element, "Its user flash data is not a whole number of rows.");
    rows->flash_bits = f;
    rows->ufm_bits = u;
    rows->flash_rows = static_cast<unsigned int>(f / static_cast<uint64_t>(r));
    rows->ufm_rows = static_cast<unsigned int>(u / static_cast<uint64_t>(r));
    // Each row takes 16 image bits of its area.
    if (rows->flash_rows != 0 &&
        (image->get_base_address() == nullptr || 16 * uint64_t{rows->flash_rows} > image->get_qword_bit_size()))
        return w.refuse_input_image(element, "Its flash data is shorter than the device's flash.");
    if (rows->ufm_rows != 0 && (image->get_unvm_base_address() == nullptr || 16 * uint64_t{rows->ufm_rows} > u))
        return w.refuse_input_image(element, "Its user flash data is missing or too short.");
    return true;
}

// What the template's flash-CPLD procedures need besides the row arrays,
// per chain element (chain order) and chain-wide, taken from the device
// records as the SVF writer takes them (pgmio_rendle_jtag.h).
struct OLVANII_SEQUENCE {
    explicit OLVANII_SEQUENCE(unsigned int n)
        : taking(n, 0), addr_length(n, 0), ufm_first(n, 0), done_index(n, 0), security_index(n, 0),
          security(n, 0), siid_address(n, 0), siid(n) {}
    std::vector<uint32_t> taking, addr_length, ufm_first, done_index, security_index, security, siid_address;
    std::vector<std::vector<bool>> siid;
    unsigned int siid_steps = 0;
    unsigned int erase_repeat = 1;
    bool background = false;
    uint64_t io_sag_bits = 0;  // the IO-sag workaround's preload, 0: none
    std::vector<bool> preloaded;
    // The ISP clamp (without background programming): per element the
    // clamp's entry code (0: the common one) and whether it takes the clamp
    // instruction; the clamp scan, three bits per cell of each clamped
    // element and one 0 bit per other, in scan order.
    std::vector<uint32_t> clamp_entry, clamped;
    std::vector<unsigned char> clamp_scan;
    uint64_t clamp_bits = 0;
};

// The ISP clamp of the flash CPLDs whose boundary scan uses it, as the SVF
// writer's entry writes it. False (210079 posted) for a clamp cell set to
// sample and sustain, which no fixed scan carries.
bool olvanii_clamp(const std::vector<PGM_CHAIN_ELEMENT*>& chain, OLVANII_SEQUENCE* seq) {
    const size_t n = chain.size();
    seq->clamp_entry.assign(n, 0);
    seq->clamped.assign(n, 0);
    std::vector<PGM_BIT_ARRAY> cells(n);
    bool any = false;
    for (size_t k = 0; k < n; ++k) {
        const PGM_JTAG_BSR* bsr = chain[k]->get_jtag_bsr();
        if (seq->background || bsr == nullptr || !bsr->use_isp_clamp() || !is_flash_cpld(family_of(chain[k])))
            continue;
        if (bsr->has_sample_and_sustain()) {
            jam_post(pgmio_msg_e_svf_cantsupport_sample());
            return false;
        }
        cells[k] = PGM_BIT_ARRAY(3 * bsr->n_bsr_cells(), 0);
        bsr->make_bsr_vector(cells[k], false);
        if (cells[k].n_bits() % 3 != 0) JAM_INTERNAL_ERROR("(bit_vector.n_bits() % 3) == 0");
        seq->clamp_entry[k] = pgmio_rendle_jtag::k_enter_isp_clamp;
        seq->clamped[k] = 1;
        any = true;
    }
    seq->clamp_bits = 0;
    seq->clamp_scan.clear();
    if (!any) return true;
    for (size_t k = 0; k < n; ++k) seq->clamp_bits += cells[k].n_bits() > 0 ? cells[k].n_bits() : 1;
    seq->clamp_scan.assign((seq->clamp_bits + 7) / 8, 0);
    uint64_t at = 0;
    for (size_t p = 0; p < n; ++p) {
        const PGM_BIT_ARRAY& c = cells[n - 1 - p];
        if (c.n_bits() > 0) PGM_BIT_ARRAY::copy_bits(seq->clamp_scan.data(), at, c.data(), 0, c.n_bits());
        at += c.n_bits() > 0 ? c.n_bits() : 1;
    }
    return true;
}

// Element i's part of the sequence; false (the element named) when its
// records lack the flash-CPLD constants or silicon ids the sequence reads.
// The shift word is 16 bits, as the SVF writer requires of every device.
bool olvanii_element_sequence(PGMIO_JAM& w, PGM_CHAIN_ELEMENT* element, unsigned int i, bool allow_es,
                              OLVANII_SEQUENCE* seq) {
    const ZOD_AVOICE* device = element->get_device();
    const PGMIO_PCF_FILE_INFO* record = device_record(device, 0);
    const PGMIO_RENDLE_CONSTANTS* rdl = record != nullptr ? record->get_rendle_constants() : nullptr;
    if (rdl == nullptr) return w.refuse_device(device->get_name());
    std::vector<bool> id = pgmio_rendle_jtag::expected_siid(*device, *rdl, allow_es);
    const unsigned int steps = static_cast<unsigned int>(id.size() / pgmio_rendle_jtag::k_shift_bits);
    if (id.empty() || id.size() % pgmio_rendle_jtag::k_shift_bits != 0 ||
        (seq->siid_steps != 0 && steps != seq->siid_steps))
        return w.refuse_device(device->get_name());
    seq->siid_steps = steps;
    seq->taking[i] = 1;
    seq->addr_length[i] = rdl->m_addr_reg_length;
    seq->ufm_first[i] = rdl->m_unvm_start_addr;
    seq->done_index[i] = rdl->m_program_done_index;
    seq->security_index[i] = rdl->m_security_index;
    seq->security[i] = pgmio_rendle_jtag::security_requested(*element) ? 1 : 0;
    seq->siid_address[i] = pgmio_rendle_jtag::siid_address(*rdl);
    seq->siid[i] = std::move(id);
    seq->erase_repeat = std::max(seq->erase_repeat, pgmio_rendle_jtag::erase_repeat(*device, allow_es));
    if (element->get_back_ground_prog()) seq->background = true;
    return true;
}

// The sequence's constants, the silicon ids as the scans read them (A299:
// per shift step one row, 16 bits per taking-part element in scan order,
// one 0 bit per other element, the element nearest TDO first) and the
// procedures' work arrays.
void write_olvanii_sequence(std::ostream& out, const OLVANII_SEQUENCE& seq) {
    namespace rj = pgmio_rendle_jtag;
    const unsigned int n = static_cast<unsigned int>(seq.taking.size());
    out << "INTEGER V293 = " << rj::k_address_shift << ";\n";
    out << "INTEGER V294 = " << rj::k_program << ";\n";
    out << "INTEGER V295 = " << rj::k_read << ";\n";
    out << "INTEGER V296 = " << rj::k_erase << ";\n";
    out << "INTEGER V297 = " << (seq.background ? rj::k_enter_isp_background : rj::k_enter_isp) << ";\n";
    out << "INTEGER V298 = " << (seq.background ? rj::k_exit_isp_background : rj::k_exit_isp) << ";\n";
    out << "INTEGER V299 = " << rj::k_program_pulse_us << ";\n";
    out << "INTEGER V300 = " << uint64_t{rj::k_erase_pulse_ms} * 1000u << ";\n";
    out << "INTEGER V301 = " << seq.erase_repeat << ";\n";
    out << "INTEGER V302 = " << seq.siid_steps << ";\n";
    out << "INTEGER V303 = " << rj::k_settle_us << ";\n";
    out << "INTEGER V304 = " << rj::k_isp_settle_us << ";\n";
    out << "INTEGER V305 = " << rj::k_ufm_sector1 << ";\n";
    out << "INTEGER A307[5] = " << rj::k_done_steps << ", " << rj::k_clamp << ", " << rj::k_clamp_settle_us << ", "
        << rj::k_bypass << ", " << seq.io_sag_bits << ";\n";
    std::vector<uint32_t> preloaded(n, 0);
    for (unsigned int k = 0; k < n && k < seq.preloaded.size(); ++k) preloaded[k] = seq.preloaded[k] ? 1 : 0;
    write_integer_array(out, "A308", preloaded);
    // The preload's ones.
    const uint64_t ones = std::max<uint64_t>(seq.io_sag_bits, 1);
    out << "BOOLEAN A309[" << ones << "] = $\n";
    const std::vector<unsigned char> all_ones((ones + 7) / 8, 0xFF);
    pgmio_jam_write_hex_digits(out, all_ones.data(), ones);
    out << ";\n";
    write_integer_array(out, "A1520", seq.clamp_entry);
    write_integer_array(out, "A1521", seq.clamped);
    out << "INTEGER V1520 = " << seq.clamp_bits << ";\n";
    const uint64_t clamp_bits = std::max<uint64_t>(seq.clamp_bits, 1);
    std::vector<unsigned char> clamp_scan = seq.clamp_scan;
    clamp_scan.resize((clamp_bits + 7) / 8, 0);
    out << "BOOLEAN A1522[" << clamp_bits << "] = $\n";
    pgmio_jam_write_hex_digits(out, clamp_scan.data(), clamp_bits);
    out << ";\n";
    write_integer_array(out, "A290", seq.taking);
    write_integer_array(out, "A291", seq.addr_length);
    write_integer_array(out, "A292", seq.ufm_first);
    write_integer_array(out, "A295", seq.done_index);
    write_integer_array(out, "A296", seq.security_index);
    write_integer_array(out, "A297", seq.security);
    write_integer_array(out, "A298", seq.siid_address);

    std::vector<unsigned char> rows;
    uint64_t bit = 0;
    auto put = [&](bool value) {
        if (bit % 8 == 0) rows.push_back(0);
        if (value) rows.back() = static_cast<unsigned char>(rows.back() | (1u << (bit % 8)));
        ++bit;
    };
    uint64_t address_bits = 0;
    for (unsigned int step = 0; step < seq.siid_steps; ++step) {
        for (unsigned int k = n; k-- > 0;) {
            if (seq.taking[k] == 0) {
                put(false);
                continue;
            }
            // Shift word bit l is id bit 16 * step + 15 - l.
            for (unsigned int l = 0; l < rj::k_shift_bits; ++l)
                put(seq.siid[k][uint64_t{rj::k_shift_bits} * step + rj::k_shift_bits - 1 - l]);
        }
    }
    if (bit == 0) put(false);
    out << "BOOLEAN A299[" << bit << "] = $\n";
    pgmio_jam_write_hex_digits(out, rows.data(), bit);
    out << ";\n";
    for (unsigned int k = 0; k < n; ++k) address_bits += std::max<uint32_t>(seq.addr_length[k], 1);
    out << "INTEGER A300[" << n << "];\n";
    out << "INTEGER A301[" << n << "];\n";
    out << "INTEGER A306[" << n << "];\n";
    const uint64_t row_bits = uint64_t{rj::k_shift_bits} * n;
    out << "BOOLEAN A302[" << row_bits << "];\n";
    out << "BOOLEAN A303[" << row_bits << "];\n";
    out << "BOOLEAN A304[" << row_bits << "];\n";
    out << "BOOLEAN A305[" << address_bits << "];\n";
}

// One MARROWICK element's 21 values of A169, checked before any is written.
struct MK_BLOCK {
    uint32_t size = 0;
    uint32_t address = 0xFFFFFFFFu;
};

MK_BLOCK mk_block(const PGMIO_INTERNAL_FLASH_CONSTANTS& constants, uint32_t type) {
    MK_BLOCK b;
    constants.get_block_info(type, b.size, b.address);
    return b;
}

// Whether the device's internal-flash blocks 1 to 6 are whole 16-Kbit
// sectors, as the sector arrays need; their sum is `total`.
bool mk_sectors_whole(const PGMIO_INTERNAL_FLASH_CONSTANTS& constants, uint64_t* total) {
    *total = 0;
    for (uint32_t type = 1; type <= 6; ++type) {
        const uint32_t size = mk_block(constants, type).size;
        if (size % k_mk_sector_size_bits != 0) return false;
        *total += size;
    }
    return true;
}

// Byte addresses are listed as bit addresses, in 32 bits.
uint32_t bit_address(uint32_t byte_address) { return static_cast<uint32_t>(uint64_t{byte_address} * 8); }

}  // namespace

// ---------------------------------------------------------------- OLVANII

bool PGMIO_JAM::generate_olvanii_data() {
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(*this);
    const unsigned int n = n_files;

    // Everything that can refuse the file is settled before anything is
    // written: the software ids, then each qualifying element's rows.
    std::vector<uint32_t> a143(n, 0), a144(n, 0);
    OLVANII_SEQUENCE sequence(n);
    const bool allow_es = cfg_is_on("OLVANII_ALLOW_ES_SVF", false);
    if (cfg_is_on("olvanii_background_programming", false)) sequence.background = true;
    else if (cfg_is_on("PGM_ENABLE_OLVAN2_IO_SAG_WORKAROUND", true))
        sequence.io_sag_bits = pgmio_rendle_jtag::io_sag_bits(chain, &sequence.preloaded);
    std::vector<unsigned int> flash_rows(n, 0), ufm_rows(n, 0);
    uint64_t sum_f = 0, sum_u = 0;
    unsigned int max_f = 0, max_u = 0;
    bool any = false;
    for (unsigned int i = 0; i < n; ++i) {
        PGM_CHAIN_ELEMENT* element = chain[i];
        const DEV_FAMILY_ENUM family = family_of(element);
        const bool compatible = is_flash_cpld(family) && element->unobscure_olvan_pof_compatible_ini();
        if (family == DEV_FAMILY_RENDLE) {
            const int die = static_cast<int>(element->get_device()->get_die_type());
            a143[i] = compatible ? 5 : (die == k_rendle_die_a || die == k_rendle_die_b) ? 2 : 1;
        } else if (family == DEV_FAMILY_OLVANV) {
            a143[i] = compatible ? 5 : 3;
            if (!olvanv_revision(element->get_device(), &a144[i]))
                return refuse_device(element->get_device()->get_name());
        }
        if (!tree_loaded(*this, i) || !is_flash_cpld(family)) continue;
        OLVANII_ROWS rows;
        if (!olvanii_rows(*this, element, &rows)) return false;
        if (!olvanii_element_sequence(*this, element, i, allow_es, &sequence)) return false;
        any = true;
        flash_rows[i] = rows.flash_rows;
        ufm_rows[i] = rows.ufm_rows;
        // The flash row array is sized from the devices' flash bits: their
        // sum must fit the array buffer (byte count in 32 bits).
        if (rows.flash_bits > k_max_buffer_bits - sum_f) JAM_INTERNAL_ERROR(k_flash_total_rule);
        sum_f += rows.flash_bits;
        sum_u += rows.ufm_bits;
        max_f = std::max(max_f, rows.flash_rows);
        max_u = std::max(max_u, rows.ufm_rows);
    }
    const uint64_t flash_total = sum_f + uint64_t{n} * max_f;
    if (flash_total > k_max_buffer_bits) JAM_INTERNAL_ERROR(k_flash_total_rule);
    if (any && !olvanii_clamp(chain, &sequence)) return false;

    std::ostream& out = out_of(*this);
    write_integer_array(out, "A143", a143);
    write_integer_array(out, "A144", a144);
    if (!any) return true;
    write_olvanii_sequence(out, sequence);
    write_integer_array(out, "A293", std::vector<uint32_t>(flash_rows.begin(), flash_rows.end()));
    write_integer_array(out, "A294", std::vector<uint32_t>(ufm_rows.begin(), ufm_rows.end()));
    operation = 6;
    generate_olvanii_scan_data(flash_total, max_f, flash_rows.data());
    if (data_alloc_failed) return false;
    operation = 7;
    if (max_u == 0) {
        // No element has a user flash: one 0 bit, since an array of no bits
        // is no STAPL declaration and the procedures name A100.
        if (!apl_fresh_buffer(1) || !apl_append_fill(false, 1)) return false;
        if (!isc_file) {
            apl_write_buffer();
            apl_release_buffer();
        }
        return !data_alloc_failed;
    }
    generate_olvanii_scan_data(sum_u + uint64_t{n} * max_u, max_u, ufm_rows.data());
    return !data_alloc_failed;
}

void PGMIO_JAM::generate_olvanii_scan_data(uint64_t total_bits, uint64_t n_rows, const unsigned int* rows_per_element) {
    if (rows_per_element == nullptr) JAM_INTERNAL_ERROR("rows_per_element != NULL");
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(*this);
    if (!apl_fresh_buffer((total_bits + 7) / 8)) return;

    bool more = true;
    for (uint64_t i = 0; i < n_rows && more; ++i) {
        more = false;
        // The row's bits: 16 per element that still has the row, 1 per other.
        uint64_t row_bits = 0;
        for (unsigned int j = 0; j < n_files; ++j) row_bits += i < rows_per_element[j] ? 16 : 1;
        if (svf_apl_buffer_index + row_bits > uint64_t{svf_apl_buffer_size} * 8)
            JAM_INTERNAL_ERROR("OLVANII allocated buffer is no big enough");
        for (unsigned int j = n_files; j-- > 0;) {
            if (i >= rows_per_element[j]) {
                if (!apl_append_fill(false, 1)) return;
                continue;
            }
            const PGMIO_BITFIELD* image = chain[j]->get_bitfield();
            const unsigned char* base = image == nullptr ? nullptr
                                        : operation == 7 ? image->get_unvm_base_address()
                                                         : image->get_base_address();
            if (base == nullptr) JAM_INTERNAL_ERROR("base_ptr != NULL");
            // Image bits 16i + 15 down to 16i: bytes 2i + 1 and 2i, high bit first.
            const unsigned int word = base[2 * i] | (unsigned{base[2 * i + 1]} << 8);
            if (!apl_append_msb_first(word, 16)) return;
            if (i + 1 < rows_per_element[j]) more = true;
        }
    }
    if (!isc_file) {
        apl_write_buffer();
        apl_release_buffer();
    }
}

// ---------------------------------------------------------------- MARROWICK

unsigned int PGMIO_JAM::marrowick_check_block_type(PGM_CHAIN_ELEMENT* element, unsigned int address,
                                                   unsigned int size) {
    if (element == nullptr || size == 0) return 0;
    const uint32_t n = element->get_n_children(k_mk_flash_word_block);
    for (uint32_t c = 0; c < n; ++c) {
        const int32_t type = static_cast<int32_t>(element->get_child_flash_map_type(c, k_mk_flash_word_block));
        if (type != 2 && type != 4 && type != 8) continue;
        const uint64_t start = element->get_child_start_addr(c, k_mk_flash_word_block);
        const uint64_t end = start + element->get_child_bitstream_size(c, k_mk_flash_word_block) / 8;
        if (start <= address && uint64_t{address} + size <= end) return type == 8 ? 3 : type == 4 ? 2 : 1;
    }
    return 0;
}

bool PGMIO_JAM::generate_marrowick_data() {
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(*this);
    const unsigned int n = n_files;
    operation = 0;

    // The values of every element first: a bad record or image stops the
    // section before any text is written.
    std::vector<std::vector<uint32_t>> a169(n, std::vector<uint32_t>(21, 0));
    std::vector<uint32_t> image_bits(n, 0);
    std::vector<bool> has_image(n, false);
    bool all_good = true;
    for (unsigned int i = 0; i < n; ++i) {
        PGM_CHAIN_ELEMENT* element = chain[i];
        if (!element->is_marrowick(false) || !tree_loaded(*this, i)) continue;
        const PGMIO_PCF_FILE_INFO* record = device_record(element->get_device(), 1);
        if (record == nullptr) JAM_INTERNAL_ERROR("pcf != NULL");
        const PGMIO_INTERNAL_FLASH_CONSTANTS* constants = record->get_internal_flash_constants();
        if (constants == nullptr) JAM_INTERNAL_ERROR("flash_constant != NULL");
        all_good = all_good && element->is_good_marrowick();

        // A device record whose blocks are not whole sectors cannot be
        // served: refused before any text is written.
        uint64_t total = 0;
        if (!mk_sectors_whole(*constants, &total)) return refuse_device(element->get_device()->get_name());
        const PGMIO_BITFIELD* image = element->get_bitfield();
        const uint64_t bits =
            image != nullptr && image->get_base_address() != nullptr ? image->get_qword_bit_size() : 0;
        if (total != bits) return refuse_input_image(element, "Its size does not match the device's internal flash.");
        if (bits == 0 || bits % 32 != 0 || bits > 0xFFFFFFFFu)
            return refuse_input_image(element, "Its size is not a whole number of 32-bit words.");
        image_bits[i] = static_cast<uint32_t>(bits);
        has_image[i] = true;

        std::vector<uint32_t>& v = a169[i];
        const uint32_t backup = static_cast<uint32_t>(element->get_icb_backup_block(nullptr, nullptr, nullptr));
        if (backup == 0) JAM_INTERNAL_ERROR("block != PGM_FLASH_BLOCK_INVALID");
        if (mk_block(*constants, backup).size % k_mk_sector_size_bits != 0)
            return refuse_device(element->get_device()->get_name());
        v[0] = bit_address(mk_block(*constants, backup).address);
        const MK_BLOCK word = mk_block(*constants, k_mk_flash_word_block);
        if (word.size != 64 && word.size != 128) JAM_INTERNAL_ERROR("data_size == 64 || data_size == 128");
        v[1] = word.size;
        v[2] = bit_address(word.address);
        size_t k = 3;
        for (uint32_t type : {5u, 4u, 3u, 2u, 1u}) {
            const MK_BLOCK b = mk_block(*constants, type);
            v[k++] = marrowick_check_block_type(element, b.address, b.size / 8);
            v[k++] = b.size;
            v[k++] = bit_address(b.address);
        }
        const MK_BLOCK b6 = mk_block(*constants, 6);
        v[18] = 0;
        v[19] = b6.size;
        v[20] = bit_address(b6.address);
    }

    // A170 lists each element's start in the images side by side, in 32
    // bits.
    std::vector<uint32_t> offsets(n, 0);
    uint64_t offset = 0;
    for (unsigned int i = 0; i < n; ++i) {
        if (offset > 0xFFFFFFFFu) JAM_INTERNAL_ERROR("svf_apl_buffer_index <= 0xFFFFFFFF");
        offsets[i] = static_cast<uint32_t>(offset);
        offset += image_bits[i];
    }
    if (offset == 0 || offset % 32 != 0)
        JAM_INTERNAL_ERROR(
            "this->svf_apl_buffer_index != 0 && "
            "(this->svf_apl_buffer_index % 32) == 0");

    std::ostream& out = out_of(*this);
    out << "INTEGER A169[" << 21 * uint64_t{n} << "] = \n";
    for (unsigned int i = 0; i < n; ++i) {
        for (size_t k = 0; k < 21; ++k) out << a169[i][k] << (k + 1 < 21 ? ", " : "");
        out << (i + 1 < n ? ",\n" : ";\n");
    }

    write_integer_array(out, "A170", offsets);
    write_integer_array(out, "A171", image_bits);
    out << "BOOLEAN V424 = " << (all_good ? "1" : "0") << ";\n";

    // The images side by side, whole bytes each (A172).
    if (!apl_fresh_buffer(offset / 8)) return false;
    for (unsigned int i = 0; i < n; ++i)
        if (has_image[i] && !apl_append_bits(chain[i]->get_bitfield()->get_base_address(), 0, image_bits[i]))
            return false;
    if (!isc_file) {
        apl_write_buffer();
        apl_release_buffer();
    }
    return !data_alloc_failed;
}

// ---------------------------------------------------------------- key
// programming

bool PGMIO_JAM::generate_ekp_data() {
    std::vector<PGM_CHAIN_ELEMENT*>* chain = m_device_chain;
    if (chain == nullptr || chain->empty() || n_files == 0) return true;
    if (chain->size() < n_files) JAM_INTERNAL_ERROR("m_device_chain != NULL");

    // Only key-programming elements give bits, in the totals and in the fill
    // alike: another element's key bits would not fit the buffer.
    auto key_image = [&](unsigned int i) -> const PGMIO_BITFIELD* {
        PGM_CHAIN_ELEMENT* element = (*chain)[i];
        return element->is_ekp(false) ? element->get_bitfield() : nullptr;
    };
    uint64_t n_key = 0, n_fuse = 0;
    for (unsigned int i = n_files; i-- > 0;) {
        if (const PGMIO_BITFIELD* image = key_image(i)) {
            n_key += image->get_n_key_bits();
            n_fuse += image->get_n_fuse_bits();
        }
    }

    struct ARRAY {
        int operation;
        uint64_t total;
        uint32_t (PGMIO_BITFIELD::*count)() const;
        const unsigned char* (PGMIO_BITFIELD::*data)() const;
        const char* check;
    };
    const ARRAY arrays[] = {
        {SVF_PROGRAM_KEY, n_key, &PGMIO_BITFIELD::get_n_key_bits, &PGMIO_BITFIELD::get_key_data_base_address,
         "SVFM_N_UNITS(this->svf_apl_buffer_index + n_key_bits, 8) <= "
         "this->svf_apl_buffer_size"},
        {SVF_PROGRAM_FUSE, n_fuse, &PGMIO_BITFIELD::get_n_fuse_bits, &PGMIO_BITFIELD::get_fuse_data_base_address,
         "SVFM_N_UNITS(this->svf_apl_buffer_index + n_fuse_bits, 8) <= "
         "this->svf_apl_buffer_size"},
    };
    for (const ARRAY& a : arrays) {
        if (a.total == 0) continue;
        if (!apl_fresh_buffer((a.total + 7) / 8)) return false;
        operation = a.operation;
        for (unsigned int i = n_files; i-- > 0;) {
            const PGMIO_BITFIELD* image = key_image(i);
            const uint64_t k = image != nullptr ? (image->*a.count)() : 0;
            if (k <= 1) continue;
            if ((svf_apl_buffer_index + k + 7) / 8 > svf_apl_buffer_size) JAM_INTERNAL_ERROR(a.check);
            if (!apl_append_bits((image->*a.data)(), 0, k)) {
                apl_release_buffer();
                return false;
            }
        }
        // The key bits are always declared, whatever the output; the
        // release overwrites the buffer before freeing it.
        apl_write_buffer();
        apl_release_buffer();
        svf_apl_buffer_index = 0;
    }
    // The steps the template's key-programming procedures carry out.
    if (isc_file) return true;
    if (out_stream == nullptr) JAM_INTERNAL_ERROR("out_stream != NULL");
    return pgmio_jam_write_ekp_steps(*this, *out_stream);
}
