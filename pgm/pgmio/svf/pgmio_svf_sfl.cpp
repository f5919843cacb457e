// The SVF writer's classic serial flash loader: loader instructions, the
// counters that give each loader its window of a long data scan, flash
// write enable, erase, protection, silicon id and the page walk, and the
// configuration-DMA command. Called by the file driver's passes and the
// operation dispatch while the writer is in the serial-flash mode; a loader
// takes part when its element's operation mask is not 0.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "basekit/basekit.h"
#include "heapkit/heapkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_enums.h"
#include "pgmio_msg.h"
#include "pgm_bit_array.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_sfl_loader.h"
#include "pgmio_svf_cpld.h"
#include "pgmio_svf_export.h"
#include "pgmio_svf_internal.h"
#include "prefstore/prefstore.h"

namespace {

uint64_t bytes_for(uint64_t n_bits) { return (n_bits + 7) / 8; }

// Sets the array to n zero bits.
void zeroed(PGM_BIT_ARRAY& a, uint32_t n) {
    a.resize(n);
    if (n != 0) std::memset(a.data(), 0, bytes_for(n));
}

void set_bit(PGM_BIT_ARRAY& a, uint32_t bit) { a.data()[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8)); }

// The low n bits of value, least significant first, from bit 0 on.
void put_value(PGM_BIT_ARRAY& a, uint32_t value, uint32_t n) {
    zeroed(a, n);
    for (uint32_t b = 0; b < n; ++b)
        if ((value >> b) & 1u) set_bit(a, b);
}

PGM_CHAIN_ELEMENT* chain_element(const PGMIO_SVF& w, unsigned k) {
    if (w.m_device_chain == nullptr || w.m_device_chain->size() < w.n_files) SVF_INTERNAL_ERROR("device_chain");
    PGM_CHAIN_ELEMENT* element = (*w.m_device_chain)[k];
    if (element == nullptr) SVF_INTERNAL_ERROR("element != NULL");
    return element;
}

bool taking_part(const PGM_CHAIN_ELEMENT* element) { return element->get_operation_mask() != 0; }

// Marks every loader element with `mark` and every other element 0.
void mark_loaders(PGMIO_SVF& w, unsigned mark) {
    for (unsigned k = 0; k < w.n_files; ++k) {
        PGM_CHAIN_ELEMENT* element = chain_element(w, k);
        element->set_operation_mask(element->is_sfl() ? mark : 0);
    }
}

// The serial-flash record of a loader element's flash device.
const PGMIO_PCF_FILE_INFO* flash_record(const PGM_CHAIN_ELEMENT* element) {
    const ZOD_AVOICE* flash = element->get_sec_device(0);
    if (flash == nullptr || flash->get_pcf_info() == nullptr) SVF_INTERNAL_ERROR("tree_list != NULL");
    const std::vector<PGMIO_PCF_FILE_INFO*>* records =
        flash->get_pcf_info()->get_pcf_file_info(stl_tolower_copy(flash->get_pcf()));
    if (records == nullptr || records->empty() || records->front() == nullptr ||
        records->front()->get_asc_info() == nullptr)
        SVF_INTERNAL_ERROR("tree_list != NULL");
    return records->front();
}

// The prepad's zero bits follow the elements' arrays in TDI and precede
// them (after the bypass lead) in TDO and MASK. They are placed here rather
// than handed to the stream composers as an array: the composers leave out
// arrays of one bit, which would drop a one-bit prepad that the counters
// count.

// The TDI stream of a loader access: the arrays first to last, then the
// prepad; returns its length.
uint32_t tdi_stream(PGMIO_SVF& w, const std::vector<const PGM_BIT_ARRAY*>& arrays, SVF_STREAM* out) {
    SVF_STREAM made;
    const uint64_t n = w.make_first_to_last_shift_stream(arrays, &made.bytes);
    const uint64_t total = n + w.sfl_prepad_bits;
    delete[] out->bytes;
    out->bytes = new unsigned char[bytes_for(total) + 1]();
    std::memcpy(out->bytes, made.bytes, bytes_for(n));
    return static_cast<uint32_t>(total);
}

// The TDO or MASK stream of a read-back, the prepad before the arrays,
// widened to the n_bits of the TDI stream it goes with (the statement reads
// whole bytes of each field).
void tdo_stream(PGMIO_SVF& w, const std::vector<const PGM_BIT_ARRAY*>& arrays, uint32_t n_bits, SVF_STREAM* out) {
    SVF_STREAM made;
    w.make_tdo_stream(arrays, &made.bytes);
    const uint64_t lead = w.m_device_chain != nullptr && !w.m_device_chain->empty() ? w.m_device_chain->size() - 1 : 0;
    uint64_t made_bits = lead;
    for (const PGM_BIT_ARRAY* a : arrays)
        if (a != nullptr && a->n_bits() > 1) made_bits += a->n_bits();
    const uint64_t prepad = w.sfl_prepad_bits;
    delete[] out->bytes;
    out->bytes = new unsigned char[std::max<uint64_t>(1, bytes_for(std::max<uint64_t>(n_bits, prepad + made_bits)))]();
    if (prepad % 8 == 0)
        std::memcpy(out->bytes + prepad / 8, made.bytes, bytes_for(made_bits));
    else
        PGM_BIT_ARRAY::copy_bits(out->bytes, prepad, made.bytes, 0, made_bits);
}

// Loader access: counters and instruction 8, the instruction scan of code
// 12, and one data scan of every element's array (with read-back when
// expected and masks are given).
void access_scan(PGMIO_SVF& w, const std::vector<const PGM_BIT_ARRAY*>& tdi,
                 const std::vector<const PGM_BIT_ARRAY*>* expected, const std::vector<const PGM_BIT_ARRAY*>* masks) {
    w.load_data_shift_instruction(tdi);
    w.load_ir(pgmio_sfl_loader::k_data_ir, 1);
    SVF_STREAM s;
    const uint32_t n = tdi_stream(w, tdi, &s);
    SVF_STREAM t;
    SVF_STREAM m;
    if (expected != nullptr) {
        tdo_stream(w, *expected, n, &t);
        tdo_stream(w, *masks, n, &m);
    }
    w.create_statement(SVFE_SDR, n, s.text(), t.text(), m.text(), nullptr, nullptr);
}

// A one-command operation of every taking-part loader: an n-bit array with
// byte 0 = command; every other element one 0 bit.
void command_scan(PGMIO_SVF& w, unsigned char command, uint32_t n_bits) {
    std::vector<const PGM_BIT_ARRAY*> tdi;
    for (unsigned k = 0; k < w.n_files; ++k) {
        PGM_CHAIN_ELEMENT* element = chain_element(w, k);
        PGM_BIT_ARRAY& a = element->pdata();
        zeroed(a, taking_part(element) ? n_bits : 1);
        if (taking_part(element)) a.data()[0] = command;
        tdi.push_back(&a);
    }
    access_scan(w, tdi, nullptr, nullptr);
}

// Command byte and scan length of a loader read.
struct READ_SHAPE {
    unsigned char command;
    uint32_t n_bits;
};

// A read by every loader element of the shape its flash record gives:
// expected bits 0 to 7 are ones, and `fill(asc, n_bits, expected, mask)`
// sets the compared bits.
template <typename FILL>
void read_scan(PGMIO_SVF& w, READ_SHAPE (*shape)(const PGMIO_PCF_FILE_INFO*), FILL fill) {
    mark_loaders(w, 1);
    std::vector<const PGM_BIT_ARRAY*> tdi;
    std::vector<const PGM_BIT_ARRAY*> expected;
    std::vector<const PGM_BIT_ARRAY*> masks;
    for (unsigned k = 0; k < w.n_files; ++k) {
        PGM_CHAIN_ELEMENT* element = chain_element(w, k);
        PGM_BIT_ARRAY& d = element->pdata();
        PGM_BIT_ARRAY& v = element->vdata();
        PGM_BIT_ARRAY& m = element->mask();
        if (!taking_part(element)) {
            zeroed(d, 1);
            zeroed(v, 1);
            zeroed(m, 1);
        } else {
            const PGMIO_PCF_FILE_INFO* record = flash_record(element);
            const READ_SHAPE r = shape(record);
            zeroed(d, r.n_bits);
            zeroed(v, r.n_bits);
            zeroed(m, r.n_bits);
            d.data()[0] = r.command;
            v.data()[0] = 0xFF;
            fill(*record->get_asc_info(), r.n_bits, v, m);
        }
        tdi.push_back(&d);
        expected.push_back(&v);
        masks.push_back(&m);
    }
    access_scan(w, tdi, &expected, &masks);
}

// Read status: command 0xA0, 17 bits.
READ_SHAPE status_read(const PGMIO_PCF_FILE_INFO*) {
    return {pgmio_sfl_loader::k_read_status, pgmio_sfl_loader::k_status_bits};
}
READ_SHAPE silicon_id_read(const PGMIO_PCF_FILE_INFO* record) {
    const pgmio_sfl_loader::ID_READ r = pgmio_sfl_loader::id_read(record->get_asc_info()->m_asc_info);
    return {r.command, r.n_bits};
}

}  // namespace

// ---- loader instructions and counters ----------------------------------------

void PGMIO_SVF::load_asc_instruction(unsigned instruction) {
    load_ir(pgmio_sfl_loader::k_instruction_ir, 1, nullptr, k_all_positions, true);
    std::vector<PGM_BIT_ARRAY> values(n_files);
    std::vector<const PGM_BIT_ARRAY*> list;
    for (unsigned k = 0; k < n_files; ++k) {
        // Bits 0-3 the instruction, bit 4 the loader's node address.
        if (taking_part(chain_element(*this, k)))
            put_value(values[k], (instruction & 0xFu) | 0x10u, 5);
        else
            zeroed(values[k], 1);
        list.push_back(&values[k]);
    }
    SVF_STREAM s;
    const uint32_t n = make_last_to_first_shift_stream(list, &s.bytes);
    create_statement(SVFE_SDR, n, s.text(), nullptr, nullptr, nullptr, nullptr);
}

void PGMIO_SVF::load_counter_value(const std::vector<const PGM_BIT_ARRAY*>& tdi, bool start) {
    load_asc_instruction(start ? pgmio_sfl_loader::k_start_counters : pgmio_sfl_loader::k_end_counters);
    if (tdi.size() < n_files) SVF_INTERNAL_ERROR("tdi.size() == n_devices");
    std::vector<PGM_BIT_ARRAY> values(n_files);
    std::vector<const PGM_BIT_ARRAY*> list;
    uint64_t s = sfl_prepad_bits;
    for (unsigned k = 0; k < n_files; ++k) {
        if (!taking_part(chain_element(*this, k))) {
            zeroed(values[k], 1);
        } else {
            const uint64_t n = tdi[k] != nullptr ? tdi[k]->n_bits() : 0;
            if (start) {
                put_value(values[k], static_cast<uint32_t>((k + s) & 0x7FFFFFFu), 27);
                s += n;
            } else {
                s += n - 1;
                put_value(values[k], static_cast<uint32_t>((k + s) & 0x7FFFFFFu), 27);
                s += 1;
            }
        }
        list.push_back(&values[k]);
    }
    load_ir(pgmio_sfl_loader::k_data_ir, 1);
    SVF_STREAM stream;
    const uint32_t n = make_last_to_first_shift_stream(list, &stream.bytes);
    create_statement(SVFE_SDR, n, stream.text(), nullptr, nullptr, nullptr, nullptr);
}

void PGMIO_SVF::load_data_shift_instruction(const std::vector<const PGM_BIT_ARRAY*>& tdi) {
    load_counter_value(tdi, true);
    load_counter_value(tdi, false);
    load_asc_instruction(pgmio_sfl_loader::k_data_shift);
}

// ---- command builders -------------------------------------------------------

void PGMIO_SVF::make_asc_instruction(unsigned opcode, PGM_BIT_ARRAY& ba, unsigned n_bits_to_copy, unsigned value,
                                     unsigned start_index, unsigned n_data_bytes, const unsigned char* data) {
    if (n_bits_to_copy % 8 != 0) SVF_INTERNAL_ERROR("(n_bits_to_copy % 8) == 0");
    // The value is a 32-bit word: a wider address has no bits to give.
    if (n_bits_to_copy > 32) SVF_INTERNAL_ERROR("n_bits_to_copy <= 32");
    unsigned char* write_ptr = ba.data();
    if (write_ptr == nullptr) SVF_INTERNAL_ERROR("write_ptr != NULL");
    const uint64_t data_start = 8u + uint64_t{n_bits_to_copy} + start_index;
    if (ba.n_bits() < data_start + uint64_t{n_data_bytes} * 8)
        SVF_INTERNAL_ERROR("ba.n_bits() >= 8 + n_bits_to_copy + start_index + n_data_bytes*8");
    if (n_data_bytes != 0 && data == nullptr) SVF_INTERNAL_ERROR("data != NULL");
    make_asc_instruction(opcode, write_ptr, n_bits_to_copy, value);
    put_asc_data(write_ptr, 8u + uint64_t{n_bits_to_copy}, start_index, n_data_bytes, data);
}

void PGMIO_SVF::put_asc_data(unsigned char* write_ptr, uint64_t address_end, unsigned start_index,
                             unsigned n_data_bytes, const unsigned char* data) {
    unsigned char* after = write_ptr + address_end / 8;
    if (start_index % 8 == 0) {
        std::memset(after, 0, start_index / 8);
        if (n_data_bytes != 0) std::memcpy(after + start_index / 8, data, n_data_bytes);
    } else {
        std::memset(after, 0, n_data_bytes + (start_index + 7) / 8);
        PGM_BIT_ARRAY::copy_bits(write_ptr, address_end + start_index, data, 0, uint64_t{n_data_bytes} * 8);
    }
}

void PGMIO_SVF::make_asc_instruction(unsigned opcode, unsigned char* write_ptr, unsigned n_bits, unsigned value) {
    if (write_ptr == nullptr) SVF_INTERNAL_ERROR("write_ptr != NULL");
    if (n_bits > 32) SVF_INTERNAL_ERROR("n_bits_to_copy <= 32");
    write_ptr[0] |= static_cast<unsigned char>(opcode);
    // Value bit b goes to bit 7 + n_bits - b: the address, most significant
    // bit first, right after the command byte.
    for (unsigned b = 0; b < n_bits; ++b) {
        if (((value >> b) & 1u) == 0) continue;
        const unsigned bit = 7 + n_bits - b;
        write_ptr[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
    }
}

// ---- flash operations -------------------------------------------------------

void PGMIO_SVF::write_enable() {
    command_scan(*this, pgmio_sfl_loader::k_write_enable, pgmio_sfl_loader::k_command_bits);
}

void PGMIO_SVF::sfl_bulk_erase(unsigned wait_us) {
    write_enable();
    mark_loaders(*this, 1);
    command_scan(*this, pgmio_sfl_loader::k_bulk_erase, pgmio_sfl_loader::k_command_bits);
    // The driver's erase pulse is already in microseconds (the flash's
    // erase time in ms x 1000); long erases pass 2^31 TCKs and are split.
    svf_cpld::pulse(*this, wait_us);
}

void PGMIO_SVF::unprotect_sfl_lcvs() {
    write_enable();
    mark_loaders(*this, 128);
    // Write status: command 0x80, status value 0.
    command_scan(*this, pgmio_sfl_loader::k_write_status, pgmio_sfl_loader::k_status_bits);
    svf_cpld::pulse(*this, pgmio_sfl_loader::k_unprotect_us);
}

void PGMIO_SVF::generate_poll_blockprotect() {
    // Read status: the protection bits of the status byte read back as 0.
    read_scan(*this, status_read, [](const PGMIO_ASC_INFO& asc, uint32_t, PGM_BIT_ARRAY&, PGM_BIT_ARRAY& m) {
        for (unsigned b = 0; b < 8; ++b)
            if ((asc.m_protection >> b) & 1u) set_bit(m, 16 - b);
    });
}

bool PGMIO_SVF::generate_sfl_siid() {
    // The silicon id, most significant bit first, ends the scan; the
    // 41-bit form reads it one bit past the byte boundary.
    read_scan(*this, silicon_id_read, [](const PGMIO_ASC_INFO& asc, uint32_t n, PGM_BIT_ARRAY& v, PGM_BIT_ARRAY& m) {
        const uint32_t last = n - 1;
        for (unsigned b = 0; b < 8; ++b) {
            if ((asc.m_siid >> b) & 1u) set_bit(v, last - b);
            set_bit(m, last - b);
        }
    });
    return true;
}

// ---- page walk --------------------------------------------------------------

unsigned long PGMIO_SVF::sfl_page_geometry(std::vector<unsigned>* pages, unsigned* page_bits) {
    pages->assign(n_files, 0);
    *page_bits = 0;
    unsigned long n_pages = 0;
    for (unsigned k = 0; k < n_files; ++k) {
        PGM_CHAIN_ELEMENT* element = chain_element(*this, k);
        element->set_operation_mask(0);
        if (!element->is_sfl()) continue;
        if (element->get_n_children(8) != 1) SVF_INTERNAL_ERROR("element->get_n_children() == 1");
        const ZOD_AVOICE* flash = element->get_sec_device(0);
        if (flash == nullptr || flash->get_user_family_type() != DEV_FAMILY_ASC) continue;
        if (element->get_pcf_info() == nullptr || !element->get_pcf_info()->is_obj_loaded()) continue;
        const PGMIO_PCF_FILE_INFO* record = flash_record(element);
        const uint64_t flash_bits = record->get_device_bit_count(true);
        if (flash_bits % 16 != 0) SVF_INTERNAL_ERROR("(flash_size % 16) == 0");
        const uint64_t bits_per_page = uint64_t{record->get_asc_info()->m_page_size} * 8;
        if (bits_per_page == 0 || flash_bits % bits_per_page != 0) SVF_INTERNAL_ERROR("(flash_size % page_size) == 0");
        (*pages)[k] = static_cast<unsigned>(flash_bits / bits_per_page);
        element->set_operation_mask(1);
        *page_bits = static_cast<unsigned>(bits_per_page);
        n_pages = std::max<unsigned long>(n_pages, (*pages)[k]);
    }
    return n_pages;
}

bool PGMIO_SVF::generate_sfl_data() {
    std::vector<unsigned> pages;
    unsigned page_bits = 0;
    const unsigned long n_pages = sfl_page_geometry(&pages, &page_bits);
    if (page_bits != 0) generate_sfl_scan_data(n_pages, pages.data(), page_bits);
    return true;
}

void PGMIO_SVF::generate_sfl_scan_data(unsigned long n_pages, const unsigned* pages, unsigned page_size) {
    if (page_size % 8 != 0) SVF_INTERNAL_ERROR("(page_size % 8) == 0");
    const unsigned page_bytes = page_size / 8;
    const std::vector<unsigned char> blank(page_bytes, 0xFF);
    // Each element's flash image, looked up once.
    std::vector<const unsigned char*> images(n_files, nullptr);
    for (unsigned k = 0; k < n_files; ++k) {
        if (pages[k] == 0) continue;
        const PGMIO_BITFIELD* image = chain_element(*this, k)->get_bitfield();
        images[k] = image != nullptr ? image->get_sec_base_address(0) : nullptr;
        if (images[k] == nullptr) SVF_INTERNAL_ERROR("data_ptr != NULL");
    }
    std::vector<const PGM_BIT_ARRAY*> tdi(n_files);
    std::vector<const PGM_BIT_ARRAY*> expected(n_files);
    std::vector<const PGM_BIT_ARRAY*> masks(n_files);
    bool reload = true;
    for (unsigned long j = 0; j < n_pages; ++j) {
        const uint64_t o = uint64_t{j} * page_bytes;
        if (in_program) {
            write_enable();
            reload = true;
        }
        if (cfg_is_on("pgm_skip_all_ones_sfl_block", false)) {
            bool written = false;
            for (unsigned k = 0; k < n_files && !written; ++k)
                written = pages[k] > j && std::memcmp(images[k] + o, blank.data(), page_bytes) != 0;
            if (!written) continue;
        }
        for (unsigned k = 0; k < n_files; ++k) {
            PGM_CHAIN_ELEMENT* element = chain_element(*this, k);
            PGM_BIT_ARRAY& d = element->pdata();
            PGM_BIT_ARRAY& v = element->vdata();
            PGM_BIT_ARRAY& m = element->mask();
            if (pages[k] > j) {
                const uint32_t n = page_size + pgmio_sfl_loader::k_page_header_bits;
                zeroed(d, n);
                zeroed(v, n);
                zeroed(m, n);
                PGM_BIT_ARRAY::fill_bits(m.data(), 33, page_size, true);
                const unsigned address = static_cast<unsigned>(o);
                if (in_program) {
                    make_asc_instruction(pgmio_sfl_loader::k_page_program, d, 24, address, 0, page_bytes, images[k] + o);
                } else {
                    make_asc_instruction(pgmio_sfl_loader::k_read, d, 24, address, 0, 0, nullptr);
                    make_asc_instruction(0xFF, v, 24, 0xFFFFFFFFu, 1, page_bytes,
                                         in_blank_check ? blank.data() : images[k] + o);
                }
            } else {
                zeroed(d, 1);
                zeroed(v, 1);
                zeroed(m, 1);
                // A loader that drops out, also on a page after skipped blank
                // ones, changes every later loader's window: new counters and
                // a new MASK.
                if (pages[k] == j || taking_part(element)) reload = true;
                element->set_operation_mask(0);
            }
            tdi[k] = &d;
            expected[k] = &v;
            masks[k] = &m;
        }
        if (reload) {
            load_counter_value(tdi, true);
            load_counter_value(tdi, false);
            load_asc_instruction(pgmio_sfl_loader::k_data_shift);
            load_ir(pgmio_sfl_loader::k_data_ir, 1);
        }
        SVF_STREAM s;
        const uint32_t n = tdi_stream(*this, tdi, &s);
        SVF_STREAM t;
        SVF_STREAM m;
        if (!in_program) {
            tdo_stream(*this, expected, n, &t);
            // Without a new MASK the previous one applies: the same layout.
            if (reload) tdo_stream(*this, masks, n, &m);
        }
        create_statement(SVFE_SDR, n, s.text(), t.text(), m.text(), nullptr, nullptr);
        reload = false;
        if (in_program) svf_cpld::pulse(*this, program_pulse);
    }
}

// ---- configuration-DMA command ------------------------------------------------

void PGMIO_SVF::make_command(PGMIO_PCF_DATA::PGMIO_CONF_DMA_INSTRUCTION instruction, unsigned long second,
                             unsigned long third, unsigned long position) {
    unsigned char command[10] = {};
    for (unsigned b = 0; b < 4; ++b) {
        command[b] = static_cast<unsigned char>(third >> (8 * b));
        command[4 + b] = static_cast<unsigned char>(second >> (8 * b));
    }
    command[8] = static_cast<unsigned char>(instruction);
    command[9] = instruction == PGMIO_PCF_DATA::PGMIO_CONF_DMA_NONE ? 0 : 0x80;
    const uint64_t n_bits = uint64_t{n_files} + 79;
    // The 80 command bits must lie inside the scan.
    if (uint64_t{position} + 80 > n_bits) SVF_INTERNAL_ERROR("position < n_devices");
    std::vector<unsigned char> tdi(bytes_for(n_bits), 0);
    PGM_BIT_ARRAY::copy_bits(tdi.data(), position, command, 0, 80);
    create_statement(SVFE_SDR, n_bits, reinterpret_cast<const char*>(tdi.data()), nullptr, nullptr, nullptr,
                     nullptr);
    if (static_cast<int32_t>(instruction) == 0) {
        command[8] = 0;
        command[9] = 0;
        PGM_BIT_ARRAY::copy_bits(tdi.data(), position, command, 0, 80);
    }
    create_statement(SVFE_RUNTEST, "IDLE", 1000, nullptr, nullptr);
    std::vector<unsigned char> tdo(tdi.size(), 0);
    std::vector<unsigned char> mask(tdi.size(), 0);
    PGM_BIT_ARRAY::fill_bits(mask.data(), uint64_t{position} + 79, 1, true);
    create_statement(SVFE_SDR, n_bits, reinterpret_cast<const char*>(tdi.data()),
                     reinterpret_cast<const char*>(tdo.data()), reinterpret_cast<const char*>(mask.data()), nullptr,
                     nullptr);
}

// ---- device-scan check ------------------------------------------------------

namespace {

// Bytes per page of the enhanced loader's page streams.
constexpr unsigned k_enhanced_page_bytes = 256;
// The classic loader addresses bytes in 24 bits: 128 Mbit.
constexpr uint64_t k_classic_flash_bits = 0x8000000;

bool refuse_sfl(const std::string& name) {
    pgmio_post(pgmio_msg_e_svf_does_not_support(name));
    return false;
}

// The flash record of a loader that takes part in the page walk, null when
// the loader does not take part (no family-10 flash or no loaded object).
const PGMIO_PCF_FILE_INFO* walked_record(const PGM_CHAIN_ELEMENT* element) {
    const ZOD_AVOICE* flash = element->get_sec_device(0);
    if (flash == nullptr || flash->get_user_family_type() != DEV_FAMILY_ASC) return nullptr;
    if (element->get_pcf_info() == nullptr || !element->get_pcf_info()->is_obj_loaded()) return nullptr;
    if (flash->get_pcf_info() == nullptr) return nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records =
        flash->get_pcf_info()->get_pcf_file_info(stl_tolower_copy(flash->get_pcf()));
    if (records == nullptr || records->empty()) return nullptr;
    return records->front();
}

}  // namespace

bool PGMIO_SVF::sfl_check_loader(PGM_CHAIN_ELEMENT* element) {
    const ZOD_AVOICE* device = element->get_device();
    const std::string loader_name = device != nullptr ? device->get_name() : element->get_user_display_name();
    if (element->get_n_children(8) != 1) return refuse_sfl(loader_name);
    const PGMIO_PCF_FILE_INFO* record = walked_record(element);
    const ZOD_AVOICE* flash = element->get_sec_device(0);
    if (flash == nullptr || flash->get_user_family_type() != DEV_FAMILY_ASC) return true;
    // The flash as the user named it: a cascade name ("NAME*k") that names
    // no cascade the writer can drive was refused by the lookup with its
    // own message.
    uint32_t cascade = 0;
    if (element->get_asc_dev_info(cascade) == nullptr) return false;
    if (element->get_pcf_info() == nullptr || !element->get_pcf_info()->is_obj_loaded()) return true;
    const std::string flash_name = flash->get_name();
    // A record without a data field gives no size to walk.
    if (record == nullptr || record->get_asc_info() == nullptr || record->get_data_fields() == nullptr ||
        record->get_data_fields()->empty())
        return refuse_sfl(flash_name);
    const uint64_t flash_bits = record->get_device_bit_count(true);
    const unsigned page_bytes = record->get_asc_info()->m_page_size;
    if (flash_bits == 0 || flash_bits % 16 != 0 || page_bytes == 0 || flash_bits % (uint64_t{page_bytes} * 8) != 0)
        return refuse_sfl(flash_name);
    if (m_sfl_enhanced_ip) {
        if (page_bytes != k_enhanced_page_bytes) return refuse_sfl(flash_name);
        // Each flash of a cascade holds the same whole number of pages.
        if ((flash_bits / (uint64_t{page_bytes} * 8)) % cascade != 0) return refuse_sfl(flash_name);
    } else {
        // The classic loader has no chip select: the pages past the first
        // flash of a cascade would wrap onto it.
        if (cascade > 1) return refuse_sfl(flash_name);
        if (flash_bits > k_classic_flash_bits) {
            pgmio_post(pgmio_msg_e_incompatible_sfl_ip(static_cast<int>(flash_bits >> 20)));
            return false;
        }
        // One page size serves the whole walk.
        if (m_device_chain != nullptr)
            for (PGM_CHAIN_ELEMENT* other : *m_device_chain) {
                if (other == element) break;
                if (other == nullptr || !other->is_sfl() || other->get_n_children(8) != 1) continue;
                const PGMIO_PCF_FILE_INFO* r = walked_record(other);
                if (r != nullptr && r->get_asc_info() != nullptr && r->get_asc_info()->m_page_size != page_bytes)
                    return refuse_sfl(flash_name);
            }
    }
    const PGMIO_BITFIELD* image = element->get_bitfield();
    if (image == nullptr || image->get_sec_base_address(0) == nullptr || image->get_qword_sec_bit_size(0) < flash_bits)
        return refuse_sfl(loader_name);
    return true;
}
