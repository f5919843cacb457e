// The SVF writer's page streams of the enhanced serial flash loader: the
// programming walk (one data scan per page for every loader together,
// blank pages skipped, chip selects of cascaded flashes), the standard
// verify (every page read back) and the CRC verify (one CRC-16 per page,
// 512 pages per comparison). Called by the operation dispatch with the
// enhanced loader in use.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pgm_bit_array.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_sfl_loader.h"
#include "pgmio_svf_cpld.h"
#include "pgmio_svf_export.h"
#include "pgmio_svf_internal.h"
#include "prefstore/prefstore.h"
#include "progshared/crc_engine.h"

namespace {

namespace enh = pgmio_sfl_loader::enhanced;

// Bytes of one flash page on the enhanced loader (its scan holds 2048 bits).
constexpr unsigned k_page_bytes = enh::k_page_bytes;
// Pages one CRC comparison covers.
constexpr unsigned k_crc_pages = enh::k_crc_pages;
static_assert(PGMIO_SVF::k_crc_verified_bits == enh::k_crc_group_bits, "a CRC read holds one CRC per page");

void zeroed(PGM_BIT_ARRAY& a, uint32_t n) {
    a.resize(n);
    if (n != 0) std::memset(a.data(), 0, (n + 7) / 8);
}

PGM_CHAIN_ELEMENT* element_of(const PGMIO_SVF& w, unsigned k) {
    if (w.m_device_chain == nullptr || w.m_device_chain->size() < w.n_files || (*w.m_device_chain)[k] == nullptr)
        SVF_INTERNAL_ERROR("device_chain");
    return (*w.m_device_chain)[k];
}

// A loader's flash image.
const unsigned char* image_of(const PGMIO_SVF& w, unsigned k) {
    const PGMIO_BITFIELD* image = element_of(w, k)->get_bitfield();
    const unsigned char* data = image != nullptr ? image->get_sec_base_address(0) : nullptr;
    if (data == nullptr) SVF_INTERNAL_ERROR("data_ptr != NULL");
    return data;
}

// Number of flashes behind a loader (a cascade), at least 1.
unsigned cascade_count(const PGMIO_SVF& w, unsigned k) {
    uint32_t count = 0;
    element_of(w, k)->get_asc_dev_info(count);
    return count == 0 ? 1 : count;
}

unsigned reg_size(const PGMIO_SVF& w, unsigned k) {
    if (k >= w.m_sfl_reg_size.size() || w.m_sfl_reg_size[k] == 0) SVF_INTERNAL_ERROR("m_sfl_reg_size != NULL");
    return w.m_sfl_reg_size[k];
}

unsigned address_bits(const PGMIO_SVF& w, unsigned k) {
    return k < w.m_sfl_EN4B.size() && w.m_sfl_EN4B[k] != 0 ? 32 : 24;
}

// One data scan composed last to first; TDO and MASK when given.
void scan(PGMIO_SVF& w, const std::vector<const PGM_BIT_ARRAY*>& tdi, const std::vector<const PGM_BIT_ARRAY*>* tdo,
          const std::vector<const PGM_BIT_ARRAY*>* mask) {
    SVF_STREAM s;
    SVF_STREAM t;
    SVF_STREAM m;
    const uint32_t n = w.make_last_to_first_shift_stream(tdi, &s.bytes);
    if (tdo != nullptr && w.make_last_to_first_shift_stream(*tdo, &t.bytes) != n)
        SVF_INTERNAL_ERROR("dst_index == n_tdi_bits");
    if (mask != nullptr && w.make_last_to_first_shift_stream(*mask, &m.bytes) != n)
        SVF_INTERNAL_ERROR("dst_index == n_tdi_bits");
    w.create_statement(SVFE_SDR, n, s.text(), t.text(), m.text(), nullptr, nullptr);
}

void loader_instruction(PGMIO_SVF& w, unsigned code) {
    w.sfl_enhanced_load_asc_instruction(code);
    w.load_ir(pgmio_sfl_loader::k_data_ir, 1);
}

std::string device_text(const char* pattern, unsigned device) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, static_cast<int>(device));
    return text;
}

// The frame of both verifies for element i: a comment, the first read
// from address 0 (instruction 9), then read mode (instruction 129).
void verify_frame(PGMIO_SVF& w, unsigned i, const char* title) {
    svf_cpld::comment_line(w, device_text(title, i + 1).c_str());
    std::vector<const PGM_BIT_ARRAY*> tdi;
    for (unsigned k = 0; k < w.n_files; ++k) {
        PGM_CHAIN_ELEMENT* e = element_of(w, k);
        e->set_operation_mask(k == i ? 6 : 0);
        zeroed(e->pdata(), k == i ? reg_size(w, k) : 1);
        if (k == i) e->pdata().data()[0] = pgmio_sfl_loader::k_read;
        tdi.push_back(&e->pdata());
    }
    loader_instruction(w, enh::k_first_read);
    scan(w, tdi, nullptr, nullptr);
    loader_instruction(w, enh::k_read_stream);
}

// Pages per flash of a cascade; the page count must divide by the count.
unsigned pages_per_flash(unsigned pages, unsigned cascade, const char* text) {
    if (pages % cascade != 0) SVF_INTERNAL_ERROR(text);
    return pages / cascade;
}

}  // namespace

uint64_t svf_cpld::sfl_enhanced_pages(uint64_t pages, unsigned index) {
    // Elements named by the setting use 4096 of their flash's 8192 pages.
    const auto half = static_cast<unsigned>(cfg_get_int_value("pgmio_sfl_8M_support", 0));
    return pages == 8192 && ((half >> (index % 32)) & 1u) != 0 ? 4096 : pages;
}

bool PGMIO_SVF::generate_sfl_enhanced_data() {
    std::vector<unsigned> pages;
    unsigned page_bits = 0;
    unsigned long n_pages = sfl_page_geometry(&pages, &page_bits);
    if (page_bits == 0) return true;
    // Elements named by "pgmio_sfl_8M_support" use 4096 of their flash's
    // 8192 pages; a cascade's pages span several flashes and keep their count.
    n_pages = 0;
    for (unsigned k = 0; k < n_files; ++k) {
        const uint64_t used = svf_cpld::sfl_enhanced_pages(pages[k], k);
        if (used != pages[k] && cascade_count(*this, k) == 1) pages[k] = static_cast<unsigned>(used);
        n_pages = std::max<unsigned long>(n_pages, pages[k]);
    }
    generate_sfl_ncs_for_chain(false, 0);
    if (in_program)
        generate_sfl_enhanced_scan_data(n_pages, pages.data(), page_bits);
    else if (cfg_user_ini_is_on(81))
        generate_sfl_enhanced_verify_crc_data(n_files, pages.data(), page_bits);
    else
        generate_sfl_enhanced_verify_data(n_files, pages.data(), page_bits);
    return true;
}

void PGMIO_SVF::make_asc_enhanced_program_instruction(PGM_BIT_ARRAY& ba, unsigned n_bits_to_copy, unsigned value,
                                                      unsigned start_index, unsigned n_data_bytes,
                                                      const unsigned char* data) {
    if (n_bits_to_copy % 8 != 0) SVF_INTERNAL_ERROR("(n_bits_to_copy % 8) == 0");
    if (n_bits_to_copy > 32) SVF_INTERNAL_ERROR("n_bits_to_copy <= 32");
    unsigned char* write_ptr = ba.data();
    if (write_ptr == nullptr) SVF_INTERNAL_ERROR("write_ptr != NULL");
    const uint64_t address_end = 24u + uint64_t{n_bits_to_copy};
    if (ba.n_bits() < address_end + start_index + uint64_t{n_data_bytes} * 8)
        SVF_INTERNAL_ERROR("ba.n_bits() >= 24 + n_bits_to_copy + start_index + n_data_bytes*8");
    if (n_data_bytes != 0 && data == nullptr) SVF_INTERNAL_ERROR("data != NULL");
    write_ptr[0] |= pgmio_sfl_loader::k_write_enable;
    write_ptr[1] = 0;
    // Page program with the address after it: the classic command form two bytes in.
    make_asc_instruction(pgmio_sfl_loader::k_page_program, write_ptr + 2, n_bits_to_copy, value);
    put_asc_data(write_ptr, address_end, start_index, n_data_bytes, data);
}

void PGMIO_SVF::generate_sfl_enhanced_scan_data(unsigned long n_pages, const unsigned* pages, unsigned page_size) {
    if (page_size % 8 != 0) SVF_INTERNAL_ERROR("(page_size % 8) == 0");
    const unsigned page_bytes = page_size / 8;
    const std::vector<unsigned char> blank(page_bytes, 0xFF);
    std::vector<unsigned> per_flash(n_files, 1), chip(n_files, 0);
    std::vector<uint64_t> flash_bytes(n_files, 1);
    std::vector<const unsigned char*> images(n_files, nullptr);
    std::vector<unsigned> cascade(n_files, 1);
    for (unsigned k = 0; k < n_files; ++k) {
        if (pages[k] == 0) continue;
        cascade[k] = cascade_count(*this, k);
        per_flash[k] = pages_per_flash(pages[k], cascade[k],
                                       "(active_words[current_device] % flash_count[current_device]) == 0");
        flash_bytes[k] = uint64_t{per_flash[k]} * k_page_bytes;
        images[k] = image_of(*this, k);
    }
    enhanced_sfl_ip_reset();
    loader_instruction(*this, enh::k_program_mode);

    std::vector<const PGM_BIT_ARRAY*> tdi(n_files);
    std::vector<unsigned char> last;  // the last page scan, written again at the end
    uint32_t last_bits = 0;
    bool written = false;
    unsigned long j = 0;
    while (j < n_pages) {
        const uint64_t o = uint64_t{j} * page_bytes;
        bool any = false;
        for (unsigned k = 0; k < n_files && !any; ++k)
            any = pages[k] > j && std::memcmp(images[k] + o, blank.data(), page_bytes) != 0;
        if (!any) {
            ++j;
            continue;
        }
        written = true;
        // Each cascade writes page j into the flash that holds it: the chip
        // is selected right before the page, so that skipped blank pages and
        // a page written again after a loader ran out keep their flash.
        bool selected = false;
        for (unsigned k = 0; k < n_files; ++k) {
            if (element_of(*this, k)->get_operation_mask() == 0 || cascade[k] <= 1 || pages[k] <= j) continue;
            const unsigned holder = static_cast<unsigned>(j / per_flash[k]);
            if (holder == chip[k]) continue;
            chip[k] = holder;
            generate_sfl_ncs(k, holder);
            selected = true;
        }
        if (selected) loader_instruction(*this, enh::k_program_mode);
        bool exhausted = false;
        for (unsigned k = 0; k < n_files; ++k) {
            PGM_CHAIN_ELEMENT* e = element_of(*this, k);
            PGM_BIT_ARRAY& d = e->pdata();
            if (e->get_operation_mask() != 0) {
                zeroed(d, reg_size(*this, k));
                if (pages[k] > j)
                    make_asc_enhanced_program_instruction(d, address_bits(*this, k),
                                                          static_cast<unsigned>(o % flash_bytes[k]), 0, page_bytes,
                                                          images[k] + o);
                else
                    exhausted = true;
            } else {
                zeroed(d, 1);
            }
            tdi[k] = &d;
        }
        SVF_STREAM s;
        last_bits = make_last_to_first_shift_stream(tdi, &s.bytes);
        last.assign(s.bytes, s.bytes + (last_bits + 7) / 8);
        create_statement(SVFE_SDR, last_bits, s.text(), nullptr, nullptr, nullptr, nullptr);
        svf_cpld::pulse(*this, program_pulse);
        read_flag_status();

        if (exhausted) {
            // A loader ran out of pages: the others go on alone from this page.
            enhanced_sfl_ip_reset();
            for (unsigned k = 0; k < n_files; ++k) element_of(*this, k)->set_operation_mask(pages[k] > j ? 1 : 0);
            written = false;
            loader_instruction(*this, enh::k_program_mode);
            continue;
        }
        ++j;
    }
    if (written) {
        // The loader writes a page when the next one arrives: the last page
        // is shifted once more.
        create_statement(SVFE_SDR, last_bits, reinterpret_cast<const char*>(last.data()), nullptr, nullptr, nullptr,
                         nullptr);
        svf_cpld::pulse(*this, program_pulse);
        read_flag_status();
    }
    enhanced_sfl_ip_reset();
}

void PGMIO_SVF::generate_sfl_enhanced_verify_data(unsigned n_elements, const unsigned* pages, unsigned page_size) {
    if (page_size % 8 != 0) SVF_INTERNAL_ERROR("(page_size % 8) == 0");
    const unsigned page_bytes = page_size / 8;
    for (unsigned i = 0; i < n_elements && i < n_files; ++i) {
        if (pages[i] == 0) continue;
        const unsigned c = cascade_count(*this, i);
        const unsigned per_flash = pages_per_flash(pages[i], c, "(active_words[active_device] % flash_count) == 0");
        const uint64_t flash_bytes = uint64_t{per_flash} * k_page_bytes;
        const unsigned char* data = image_of(*this, i);
        unsigned chip = 0;
        verify_frame(*this, i, "Standard verify on device %d");
        bool mask_due = true;
        const unsigned width = address_bits(*this, i);
        std::vector<const PGM_BIT_ARRAY*> tdi(n_files), expected(n_files), masks(n_files);
        for (unsigned k = 0; k < n_files; ++k) {
            PGM_CHAIN_ELEMENT* e = element_of(*this, k);
            if (k != i) {
                zeroed(e->pdata(), 1);
                zeroed(e->vdata(), 1);
                zeroed(e->mask(), 1);
            }
            tdi[k] = &e->pdata();
            expected[k] = &e->vdata();
            masks[k] = &e->mask();
        }
        PGM_CHAIN_ELEMENT* e = element_of(*this, i);
        const unsigned n = reg_size(*this, i);
        for (unsigned k = 0; k < pages[i]; ++k) {
            const uint64_t o = uint64_t{k} * page_bytes;
            zeroed(e->pdata(), n);
            zeroed(e->vdata(), n);
            zeroed(e->mask(), n);
            PGM_BIT_ARRAY::fill_bits(e->mask().data(), 8 + width + 1, page_size, true);
            make_asc_instruction(pgmio_sfl_loader::k_read, e->pdata(), width, static_cast<unsigned>((o + page_bytes) % flash_bytes), 0, 0,
                                 nullptr);
            make_asc_instruction(0, e->vdata(), width, 0, 1, page_bytes, data + o);
            scan(*this, tdi, in_blank_check ? &masks : &expected, mask_due ? &masks : nullptr);
            mask_due = false;
            if (c > 1 && (k + 1) / per_flash != chip) {
                ++chip;
                generate_sfl_ncs(i, chip);
                loader_instruction(*this, enh::k_read_stream);
                mask_due = true;
            }
        }
    }
}

void PGMIO_SVF::generate_sfl_enhanced_verify_crc_data(unsigned n_elements, const unsigned* pages,
                                                      unsigned page_size) {
    if (page_size % 8 != 0) SVF_INTERNAL_ERROR("(page_size % 8) == 0");
    const unsigned page_bytes = page_size / 8;
    for (unsigned i = 0; i < n_elements && i < n_files; ++i) {
        if (pages[i] == 0) continue;
        const unsigned c = cascade_count(*this, i);
        const unsigned per_flash = pages_per_flash(pages[i], c, "(active_words[active_device] % flash_count) == 0");
        if (per_flash % k_crc_pages != 0) {
            // The CRC reads cover whole groups of 512 pages and a cascade
            // changes flash only between groups: pages after the last group
            // would go unchecked and a flash ending inside a group would be
            // read on the wrong chip, so this loader is compared page by page.
            svf_cpld::comment_line(
                *this, device_text("Flash pages not in groups of 512: standard verify on device %d", i + 1).c_str());
            std::vector<unsigned> only(n_files, 0);
            only[i] = pages[i];
            generate_sfl_enhanced_verify_data(n_files, only.data(), page_size);
            continue;
        }
        const uint64_t flash_bytes = uint64_t{per_flash} * k_page_bytes;
        unsigned chip = 0;
        verify_frame(*this, i, "CRC verify on device %d");
        const unsigned width = address_bits(*this, i);
        std::vector<const PGM_BIT_ARRAY*> tdi(n_files);
        for (unsigned k = 0; k < n_files; ++k) {
            PGM_CHAIN_ELEMENT* e = element_of(*this, k);
            if (k != i) zeroed(e->pdata(), 1);
            tdi[k] = &e->pdata();
        }
        PGM_CHAIN_ELEMENT* e = element_of(*this, i);
        const unsigned n = reg_size(*this, i);
        unsigned group = 0;
        uint64_t group_start = 0;
        uint64_t o = 0;
        for (unsigned k = 0; k < pages[i];) {
            zeroed(e->pdata(), n);
            if (k + 1 < pages[i])
                make_asc_instruction(pgmio_sfl_loader::k_read, e->pdata(), width, static_cast<unsigned>((o + page_bytes) % flash_bytes), 0,
                                     0, nullptr);
            scan(*this, tdi, nullptr, nullptr);
            ++group;
            ++k;
            o += page_bytes;
            if (group == k_crc_pages) {
                sfl_enhanced_verify_crc(static_cast<unsigned>(group_start), page_bytes);
                group = 0;
                group_start = o;
                if (k < pages[i]) {
                    if (c > 1 && k / per_flash != chip) {
                        ++chip;
                        generate_sfl_ncs(i, chip);
                    }
                    loader_instruction(*this, enh::k_read_stream);
                }
            }
        }
    }
}

void PGMIO_SVF::sfl_enhanced_verify_crc(unsigned offset, unsigned chunk_bytes) {
    std::vector<const PGM_BIT_ARRAY*> tdi, expected, masks;
    for (unsigned k = 0; k < n_files; ++k) {
        PGM_CHAIN_ELEMENT* e = element_of(*this, k);
        if (e->get_operation_mask() != 0) {
            zeroed(e->pdata(), k_crc_verified_bits);
            zeroed(e->vdata(), k_crc_verified_bits);
            zeroed(e->mask(), k_crc_verified_bits);
            PGM_BIT_ARRAY::fill_bits(e->mask().data(), 0, k_crc_verified_bits, true);
            make_enhanced_crc_verify_vdata(e->vdata(), 0, chunk_bytes, image_of(*this, k) + offset);
        } else {
            zeroed(e->pdata(), 1);
            zeroed(e->vdata(), 1);
            zeroed(e->mask(), 1);
        }
        tdi.push_back(&e->pdata());
        expected.push_back(&e->vdata());
        masks.push_back(&e->mask());
    }
    loader_instruction(*this, enh::k_crc_read);
    scan(*this, tdi, &expected, &masks);
}

void PGMIO_SVF::make_enhanced_crc_verify_vdata(PGM_BIT_ARRAY& ba, unsigned /*unused*/, unsigned chunk_bytes,
                                               const unsigned char* data) {
    unsigned char* out = ba.data();
    if (out == nullptr) SVF_INTERNAL_ERROR("read_ptr != NULL");
    if (ba.n_bits() < k_crc_verified_bits) SVF_INTERNAL_ERROR("ba.n_bits() >= PGMIO_CRC_VERIFIED_BITS");
    uint16_t blank_crc = 0;
    if (in_blank_check) {
        const std::vector<unsigned char> blank(chunk_bytes, 0xFF);
        blank_crc = pgmio_crc16_reversed_bytes(blank.data(), blank.size());
    }
    for (unsigned n = 0; n < k_crc_pages; ++n) {
        const uint16_t crc =
            in_blank_check ? blank_crc : pgmio_crc16_reversed_bytes(data + uint64_t{n} * chunk_bytes, chunk_bytes);
        out[2 * n] = static_cast<unsigned char>(crc);
        out[2 * n + 1] = static_cast<unsigned char>(crc >> 8);
    }
}

void PGMIO_SVF::read_sfl_enhanced_verify(unsigned device, unsigned page, unsigned pages_index, unsigned address,
                                         const unsigned* pages, unsigned page_size) {
    if (page_size % 8 != 0) SVF_INTERNAL_ERROR("(page_size % 8) == 0");
    if (device >= n_files || pages == nullptr || pages_index >= n_files) SVF_INTERNAL_ERROR("device < n_devices");
    const bool reads = page < pages[pages_index];
    for (unsigned k = 0; k < n_files; ++k) element_of(*this, k)->set_operation_mask(k == device && reads ? 1 : 0);
    // A loader without that page reads nothing: every scan would carry
    // bypass bits only.
    if (!reads) return;
    const unsigned page_bytes = page_size / 8;
    const PGMIO_BITFIELD* image = element_of(*this, device)->get_bitfield();
    if (image == nullptr || uint64_t{address} + page_bytes > image->get_qword_sec_bit_size(0) / 8)
        SVF_INTERNAL_ERROR("data_ptr != NULL");
    const unsigned char* data = image_of(*this, device);
    std::vector<const PGM_BIT_ARRAY*> tdi, expected, masks;
    for (unsigned k = 0; k < n_files; ++k) {
        PGM_CHAIN_ELEMENT* e = element_of(*this, k);
        const uint32_t n = k == device ? page_size + 33 : 1;
        zeroed(e->pdata(), n);
        zeroed(e->vdata(), n);
        zeroed(e->mask(), n);
        if (k == device) {
            PGM_BIT_ARRAY::fill_bits(e->mask().data(), 33, page_size, true);
            make_asc_instruction(pgmio_sfl_loader::k_read, e->pdata(), 24, address, 0, 0, nullptr);
            make_asc_instruction(0xFF, e->vdata(), 24, 0xFFFFFFFFu, 1, page_bytes, data + address);
        }
        tdi.push_back(&e->pdata());
        expected.push_back(&e->vdata());
        masks.push_back(&e->mask());
    }
    // The read shifts one bit less than the compare that follows it.
    SVF_STREAM s;
    const uint32_t n = make_last_to_first_shift_stream(tdi, &s.bytes);
    loader_instruction(*this, 8);
    create_statement(SVFE_SDR, n - 1, s.text(), nullptr, nullptr, nullptr, nullptr);
    loader_instruction(*this, 128);
    scan(*this, tdi, &expected, &masks);
}
