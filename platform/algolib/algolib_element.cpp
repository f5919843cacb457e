// algolib: the records of an algorithm element (see algolib.h and
// docs/algolib.md).
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "algolib/algolib.h"
#include "algolib/algolib_table.h"

// ---- JTAG identity ------------------------------------------------------------

void PGMALGO_JTAG_INFO::add_idcode(uint32_t code, uint32_t mask, bool subdevice) {
    m_idcodes.push_back(PGMALGO_IDCODE{code, mask, subdevice});
}

const PGMALGO_IDCODE* PGMALGO_JTAG_INFO::get_idcode(uint32_t i) const {
    return i < m_idcodes.size() ? &m_idcodes[i] : nullptr;
}

// ---- Fuse banks -----------------------------------------------------------------

namespace {

bool rows_empty(const unsigned char* mask, uint64_t first_row, uint64_t n_rows) {
    if (mask == nullptr) return true;
    const unsigned char* p = mask + first_row * 4;
    const uint64_t n = n_rows * 4;
    for (uint64_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

}  // namespace

PGMALGO_FUSE_BANK_INFO::PGMALGO_FUSE_BANK_INFO(uint32_t bank, uint32_t start_row, uint32_t row_count,
                                               unsigned char* bv, unsigned char* write_mask,
                                               unsigned char* read_mask)
    : m_bank(bank),
      m_start_row(start_row),
      m_row_count(row_count),
      m_bv(bv),
      m_write_mask(write_mask),
      m_read_mask(read_mask) {}

bool PGMALGO_FUSE_BANK_INFO::is_write_mask_empty() const { return rows_empty(m_write_mask, 0, m_row_count); }
bool PGMALGO_FUSE_BANK_INFO::is_read_mask_empty() const { return rows_empty(m_read_mask, 0, m_row_count); }

const PGMALGO_FUSE_INFO* PGMALGO_FUSE_BANK_INFO::get_fuse_info(uint32_t i) const {
    return i < m_fuses.size() ? &m_fuses[i] : nullptr;
}

bool PGMALGO_FUSE_BANK_INFO::is_fuse_mask_empty(const unsigned char* mask, uint32_t i) const {
    if (mask == nullptr || i >= m_fuses.size()) return true;
    // The fuse's rows are absolute; only those inside the bank are looked at.
    const uint64_t first = std::max<uint64_t>(m_fuses[i].get_start_row(), m_start_row);
    const uint64_t end = std::min<uint64_t>(uint64_t{m_fuses[i].get_start_row()} + m_fuses[i].get_row_count(),
                                            uint64_t{m_start_row} + m_row_count);
    if (end <= first) return true;
    return rows_empty(mask, first - m_start_row, end - first);
}

bool PGMALGO_FUSE_BANK_INFO::is_fuse_write_mask_empty(uint32_t i) const { return is_fuse_mask_empty(m_write_mask, i); }
bool PGMALGO_FUSE_BANK_INFO::is_fuse_read_mask_empty(uint32_t i) const { return is_fuse_mask_empty(m_read_mask, i); }

void PGMALGO_FUSE_DETAILS::set_vab_counters(uint32_t pts, uint32_t pts_base, uint32_t svn_0, uint32_t svn_1,
                                            uint32_t svn_2, uint32_t svn_3) {
    const uint32_t v[6] = {pts, pts_base, svn_0, svn_1, svn_2, svn_3};
    std::copy(v, v + 6, m_vab);
}

// ---- Flash records ----------------------------------------------------------------

uint32_t PGMALGO_FLASH_INFO::get_data_count() const {
    const uint32_t unit = get_data_count_size();
    const uint64_t n = unit == 0 ? 0 : get_qword_bv_n_bytes() / unit;
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

PGMALGO_FLASH_INFO_QSPI::PGMALGO_FLASH_INFO_QSPI(std::string name, uint64_t capacity, unsigned char* bv,
                                                 uint64_t bv_n_bytes, uint32_t first_address,
                                                 uint32_t partition_count)
    : PGMALGO_FLASH_INFO(std::move(name), capacity, bv, bv_n_bytes),
      m_first_address(first_address),
      m_partition_count(partition_count == 0 ? 0 : 1) {}

uint32_t PGMALGO_FLASH_INFO_QSPI::get_partition_address(uint32_t i) const {
    return i < m_partition_count ? m_first_address : 0;
}

uint32_t PGMALGO_FLASH_INFO_QSPI::get_partition_size(uint32_t i) const {
    if (i >= m_partition_count) return 0;
    return m_bv_n_bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(m_bv_n_bytes);
}

unsigned char* PGMALGO_FLASH_INFO_QSPI::get_partition_bv(uint32_t i) const {
    return i < m_partition_count ? m_bv : nullptr;
}

PGMALGO_FLASH_INFO_SDMMC::PGMALGO_FLASH_INFO_SDMMC(std::string name, uint64_t capacity, unsigned char* bv,
                                                   uint64_t bv_n_bytes)
    : PGMALGO_FLASH_INFO(std::move(name), capacity, bv, bv_n_bytes) {}

void PGMALGO_FLASH_INFO_SDMMC::add_flash_partition_info(const PGMALGO_FLASH_PARTITION_INFO& partition) {
    m_partitions.push_back(partition);
}

const PGMALGO_FLASH_PARTITION_INFO* PGMALGO_FLASH_INFO_SDMMC::get_flash_partition_info(uint32_t i) const {
    return i < m_partitions.size() ? &m_partitions[i] : nullptr;
}

uint64_t PGMALGO_FLASH_INFO_SDMMC::get_total_data_bytes() const {
    uint64_t total = 0;
    for (const PGMALGO_FLASH_PARTITION_INFO& p : m_partitions) total += p.get_size();
    return total;
}

uint32_t PGMALGO_FLASH_INFO_SDMMC::get_partition_address(uint32_t i) const {
    return i < m_partitions.size() ? m_partitions[i].get_address() : 0;
}

uint32_t PGMALGO_FLASH_INFO_SDMMC::get_partition_size(uint32_t i) const {
    if (i >= m_partitions.size()) return 0;
    const uint64_t n = m_partitions[i].get_size();
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

unsigned char* PGMALGO_FLASH_INFO_SDMMC::get_partition_bv(uint32_t i) const {
    if (m_bv == nullptr || i >= m_partitions.size()) return nullptr;
    uint64_t offset = 0;
    for (uint32_t k = 0; k < i; ++k) offset += m_partitions[k].get_size();
    return m_bv + offset;
}

// ---- The element ------------------------------------------------------------------

PGMALGO_ELEMENT::PGMALGO_ELEMENT(DEV_FAMILY_ENUM family, DEV_DEVICE_ENUM die, const PGMALGO_JTAG_INFO& jtag,
                                 uint32_t position, uint32_t config_n_bytes, unsigned char* config_bv)
    : m_bv(config_bv),
      m_n_bytes(config_n_bytes),
      m_family(family),
      m_die(die),
      m_jtag(jtag),
      m_position(position),
      m_n_dr_bits(algolib_table_n_dr_bits(static_cast<int32_t>(family))) {}

PGMALGO_ELEMENT::~PGMALGO_ELEMENT() { release_key(); }

void PGMALGO_ELEMENT::release_key() {
    if (m_key_bv != nullptr) {
        // Key and certificate bytes: wiped before the memory goes back.
        OPENSSL_cleanse(m_key_bv, m_key_n_bytes);
        delete[] m_key_bv;
    }
    m_key_bv = nullptr;
    m_key_n_bytes = 0;
}

void PGMALGO_ELEMENT::set_key_bv_and_size(unsigned char* bv, uint32_t n_bytes) {
    if (bv != m_key_bv) release_key();
    m_key_bv = bv;
    m_key_n_bytes = n_bytes;
}

void PGMALGO_ELEMENT::set_fuse_details(const PGMALGO_FUSE_DETAILS& details) {
    m_fuse_details = std::make_unique<PGMALGO_FUSE_DETAILS>(details);
}

void PGMALGO_ELEMENT::add_fuse_bank_info(const PGMALGO_FUSE_BANK_INFO& bank) {
    m_banks.push_back(std::make_unique<PGMALGO_FUSE_BANK_INFO>(bank));
}

PGMALGO_FUSE_BANK_INFO* PGMALGO_ELEMENT::get_fuse_bank_info(uint32_t i) const {
    return i < m_banks.size() ? m_banks[i].get() : nullptr;
}

void PGMALGO_ELEMENT::add_flash_info(PGMALGO_FLASH_INFO* flash) {
    // Owned from the call on: a failed growth of the list frees it.
    std::unique_ptr<PGMALGO_FLASH_INFO> owned(flash);
    if (owned != nullptr) m_flashes.push_back(std::move(owned));
}

PGMALGO_FLASH_INFO* PGMALGO_ELEMENT::get_flash_info(uint32_t i) const {
    return i < m_flashes.size() ? m_flashes[i].get() : nullptr;
}

void PGMALGO::reverse_data_bytes(const unsigned char* src, unsigned char* dst, uint64_t n_bytes) {
    if (n_bytes > 0 && src != nullptr && dst != nullptr) std::memcpy(dst, src, n_bytes);
}
