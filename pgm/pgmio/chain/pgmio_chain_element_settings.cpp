// Settings of PGM_CHAIN_ELEMENT that are more than plain field stores: how
// the image, device, programming-control info and partial-reconfiguration
// element are attached (the element owns them), the ISP clamp data, the
// secondary images' names and flags, the option-area check of flash
// children, the image flags and counters, and the capability queries.
//
// Callers: the chain description readers, the flash child setup, the
// conversion setup and engine, the JTAG writers, the encryption and
// partial-reconfiguration code, and outside tools through the exported
// class.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "basekit/byte_order.h"
#include "devinfo/devinfo.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_jtag_info_export.h"
#include "prefstore/prefstore.h"

#define SETTINGS_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_devices", __LINE__)

namespace {

constexpr const char* k_settings_out_of_range = "invalid vector subscript";

// Developer switch of the Olvan POF-compatibility rule (docs/settings.md).
constexpr const char* k_olvan_pof_compatible = "pgm_olvan_pof_compatible";

uint16_t read_le16(const unsigned char* p) { return gen_load_le16(p); }
uint32_t read_le32(const unsigned char* p) { return gen_load_le32(p); }

bool within(uint64_t value, uint64_t low, uint64_t high) { return value >= low && value <= high; }

// Whether the device names programming-control records the device database
// holds. Devices made at run time (GENERIC) answer their user code without
// records.
bool has_pcf_records(const ZOD_AVOICE* device) {
    if (!device) return false;
    if (device->get_family_type() == DEV_FAMILY_GENERIC) return true;
    const std::string name = stl_tolower_copy(device->get_pcf());
    if (name.empty() || name == "none" || !device->get_pcf_info()) return false;
    return device->get_pcf_info()->is_pcf_file_info_exists(name);
}

}  // namespace

// ---------------------------------------------------------------------------
// Image, device and attached objects

void PGM_CHAIN_ELEMENT::set_bitfield(PGMIO_BITFIELD* image) {
    if (image != m_bitfield) {
        delete m_bitfield;
        // A new image may lie where the old one was: frames recorded from
        // the old one are never taken for the new one's.
        m_core_frames_record = PGMIO_CORE_FRAMES_RECORD{};
    }
    m_bitfield = image;
    if (!m_bitfield) return;
    // The user code is derived for the element's device from its
    // programming-control records; without a device or records there is
    // nothing to derive it from.
    if (!m_bitfield->get_jam_buffer() && has_pcf_records(m_device)) m_bitfield->get_jtag_user_code(m_device);
    if (!m_bitfield->get_clamp_vector().empty()) init_jtag_bsr();
}

void PGM_CHAIN_ELEMENT::set_device(const ZOD_AVOICE* device) {
    m_device = device;
    set_user_display_name(device ? device->get_name() : std::string());
    delete m_jtag_bsr;
    m_jtag_bsr = nullptr;
}

void PGM_CHAIN_ELEMENT::set_pcf_info(PGMIO_PCF_INFO* info) {
    if (info != m_pcf_info) delete m_pcf_info;
    m_pcf_info = info;
}

void PGM_CHAIN_ELEMENT::set_pr_element(PGM_CHAIN_ELEMENT* element) {
    if (!element) {
        SETTINGS_INTERNAL_ERROR("element");
        return;
    }
    if (element != m_pr_element) delete m_pr_element;
    m_pr_element = element;
}

void PGM_CHAIN_ELEMENT::set_isp_clamp_bsr_data(unsigned char* data, uint32_t n) {
    if (!data || n == 0) {
        SETTINGS_INTERNAL_ERROR("data && size > 0");
        return;
    }
    if (!m_isp_clamp_bsr_data || m_isp_clamp_bsr_n_bytes != n) {
        unsigned char* fresh = new unsigned char[n]();
        // The caller may hand back the element's own buffer.
        std::memcpy(fresh, data, n);
        delete[] m_isp_clamp_bsr_data;
        m_isp_clamp_bsr_data = fresh;
        m_isp_clamp_bsr_n_bytes = n;
        return;
    }
    std::memmove(m_isp_clamp_bsr_data, data, n);
}

// ---------------------------------------------------------------------------
// Flash children and secondary images

int PGM_CHAIN_ELEMENT::set_child_option_address(int slot, uint32_t offset, bool check, uint32_t flash) {
    if (slot < 0 || static_cast<uint32_t>(slot) >= PGM_MAX_CHILDREN || !m_bitfield) return 1;
    const PGMIO_SEC_BITFIELD* sec = nullptr;
    if (m_bitfield->is_multiple_flash()) {
        const std::vector<PGMIO_SEC_BITFIELD*>* list = m_bitfield->get_sec_bitfield_list();
        if (!list || flash >= list->size()) throw std::out_of_range(k_settings_out_of_range);
        sec = (*list)[flash];
    } else {
        sec = m_bitfield->get_sec_bitfield();
    }
    if (!sec) return 1;
    const uint64_t byte_size = sec->get_byte_size();
    const unsigned char* base = sec->get_base_address();
    // 64-bit arithmetic: a large offset must not wrap past the range test.
    const uint64_t area = offset;
    const bool in_range = base != nullptr && area + 129 <= byte_size;
    const uint64_t last = byte_size ? byte_size - 1 : 0;

    auto store = [&]() {
        m_option_addresses[slot] = offset;
        m_has_child_option_address[slot] = true;
    };
    if (!check) {
        store();
        return in_range ? 0 : 1;
    }
    if (!in_range) return 1;

    const unsigned char* table = base + area;
    const uint8_t format = table[128];
    std::vector<uint64_t> addresses;  // start and end of each filled entry
    bool wide = false;
    if (format == 0xFF) {
        for (int i = 0; i < 8; ++i) {
            uint16_t entry = read_le16(table + 2 * i);
            if (entry & 1u) continue;
            uint64_t start = static_cast<uint64_t>((entry >> 1) & 0x7FFFu) * 8192u;
            if (start >= last) return 1;
            addresses.push_back(start);
        }
    } else if (format == 2 || format == 3 || format == 4) {
        wide = true;
        for (int i = 0; i < 8; ++i) {
            uint32_t entry = read_le32(table + 4 * i);
            if (entry & 1u) continue;
            uint64_t start = static_cast<uint64_t>((entry >> 1) & 0xFFFFu) * 8192u;
            uint64_t end = static_cast<uint64_t>(entry >> 17) * 8192u;
            if (!(start < end && end < last)) return 1;
            addresses.push_back(start);
            addresses.push_back(end);
        }
    } else {
        return 1;
    }
    if (addresses.empty()) return 1;

    if (wide && (has_npfl_child() || get_npfl_ip_present())) {
        const uint64_t max = m_pgme_max_nrb_addr;
        const uint64_t start = m_pgme_nrb_start_addr;
        const uint64_t end = m_pgme_nrb_end_addr;
        if (!(last <= max && start < max && end <= max && start < end)) {
            SETTINGS_INTERNAL_ERROR("Wrong internal setting in NAND reserved block info");
            return 2;
        }
        if (max == last && (start >= last || end > last)) return 2;
        if (within(area, start, end) || within(area + 512, start, end)) return 2;
        for (uint64_t a : addresses)
            if (within(a, start, end)) return 2;
    }
    store();
    return 0;
}

void PGM_CHAIN_ELEMENT::set_flash_index(uint32_t index) {
    if (m_bitfield) m_bitfield->set_flash_index(index);
}

void PGM_CHAIN_ELEMENT::set_multiple_flash_true() {
    if (m_bitfield) m_bitfield->set_multiple_flash_true();
}

void PGM_CHAIN_ELEMENT::set_number_of_flash_device(uint32_t count) {
    if (m_bitfield) m_bitfield->set_number_of_flash(count);
}

bool PGM_CHAIN_ELEMENT::set_sec_device_name(std::string name) {
    if (!m_bitfield) {
        SETTINGS_INTERNAL_ERROR("m_bitfield != 0");
        return false;
    }
    if (!ZOD_AVOICE_INDEX::lookup_device(name)) return false;
    if (m_bitfield->is_multiple_flash()) {
        // An empty slot of the list has nothing to name.
        PGMIO_SEC_BITFIELD* listed = m_bitfield->get_sec_bitfield_list_element(m_bitfield->get_flash_index());
        if (!listed) return false;
        listed->set_device_name(name);
        return true;
    }
    PGMIO_SEC_BITFIELD* sec = m_bitfield->get_sec_bitfield();
    if (!sec) {
        sec = new PGMIO_SEC_BITFIELD(0, false);
        m_bitfield->set_sec_bitfield(sec);
    }
    sec->set_device_name(name);
    return true;
}

bool PGM_CHAIN_ELEMENT::set_last_sec_device_name(std::string name) {
    if (!m_bitfield) return false;
    const std::vector<PGMIO_SEC_BITFIELD*>* list = m_bitfield->get_sec_bitfield_list();
    // Nothing to name in an empty list.
    if (!list || list->empty() || !list->back()) return false;
    if (!ZOD_AVOICE_INDEX::lookup_device(name)) return false;
    list->back()->set_device_name(name);
    return true;
}

void PGM_CHAIN_ELEMENT::set_sfl(bool on) {
    if (!m_bitfield) return;
    if (PGMIO_SEC_BITFIELD* sec = m_bitfield->get_sec_bitfield()) sec->set_sfl(on);
}

void PGM_CHAIN_ELEMENT::set_security(uint16_t security) {
    if (m_bitfield) m_bitfield->set_security(security);
}

// ---------------------------------------------------------------------------
// Image flags and counters

void PGM_CHAIN_ELEMENT::set_compress_bitstream(bool on) {
    if (!m_bitfield) {
        SETTINGS_INTERNAL_ERROR("m_bitfield != 0");
        return;
    }
    m_bitfield->set_on_chip_cmp(on);
}

void PGM_CHAIN_ELEMENT::set_decompress_pr_bitstream(bool on) {
    if (!m_bitfield) {
        SETTINGS_INTERNAL_ERROR("m_bitfield != 0");
        return;
    }
    m_bitfield->set_dcmp_during_pr(on);
}

void PGM_CHAIN_ELEMENT::set_decrypt_pr_bitstream(bool on) {
    if (!m_bitfield) {
        SETTINGS_INTERNAL_ERROR("m_bitfield != 0");
        return;
    }
    m_bitfield->set_decrypt_during_pr(on);
}

void PGM_CHAIN_ELEMENT::set_cram_non_d4_frame_size(uint32_t size) {
    if (size != 0) m_cram_non_d4_frame_size = size;
}

void PGM_CHAIN_ELEMENT::set_pr_read_count(uint32_t count) {
    if (count != 0) m_pr_read_count = count;
}

void PGM_CHAIN_ELEMENT::set_pr_write_count(uint32_t count) {
    if (count != 0) m_pr_write_count = count;
}

void PGM_CHAIN_ELEMENT::set_cram_pr_fail_to_write_last_frame(bool on) { m_cram_pr_fail_to_write_last_frame = on; }

void PGM_CHAIN_ELEMENT::reset_option_caches() {
    // The "not yet read" states of the getters in pgmio_chain_element_options.cpp.
    m_edcrc_divisor = 0;
    m_edcrc_delay = 0xFFFFFFFFu;
    m_min_emr_interval = 0;
    m_pr_load_count = 0;
    m_internal_scrubbing = false;
    m_internal_scrubbing_done = false;
}

// ---------------------------------------------------------------------------
// Capability queries

bool PGM_CHAIN_ELEMENT::supports_pfl() const { return m_device && m_bitfield && m_bitfield->get_pfl_flag(); }

bool PGM_CHAIN_ELEMENT::supports_sfl() const { return device_supports_sfl(m_device); }

bool PGM_CHAIN_ELEMENT::device_supports_sfl(const ZOD_AVOICE* device) {
    if (!device) return false;
    const ZODAVO_DEVICE_INFO* info = device->get_info();
    if (info->support_asc) return true;
    if (!info->support_asc_ini.empty()) return cfg_is_on(info->support_asc_ini, false);
    return false;
}

bool PGM_CHAIN_ELEMENT::supports_ekp() const { return m_device && m_device->get_info()->ekp_support != 0; }

bool PGM_CHAIN_ELEMENT::supports_hlk() const {
    if (!m_device) return false;
    DEV_FAMILY_ENUM family = m_device->get_user_family_type();
    return family == DEV_FAMILY_WENDRAL10GX || family == DEV_FAMILY_CALDRITH;
}

bool PGM_CHAIN_ELEMENT::unobscure_olvan_pof_compatible_ini() const {
    if (!m_device) return false;
    DEV_FAMILY_ENUM family = m_device->get_user_family_type();
    if (family != DEV_FAMILY_OLVANV && family != DEV_FAMILY_RENDLE) return false;
    return cfg_is_on(k_olvan_pof_compatible, false);
}

#undef SETTINGS_INTERNAL_ERROR
