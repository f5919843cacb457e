// PGMIO_FUSE: construction, copy, destruction and device binding of the
// fuse model (see pgmio_fuse_export.h).
//
// Called by the chain element (one model per element, bound to its device)
// and by the fuse-file, JTAG-engine and provisioning code that fill and query
// the banks.
#include "pgmio_fuse_export.h"

#include <cstring>

#include "noticer/noticer.h"
#include "pgmio_device_export.h"
#include "progassist/progassist.h"

// Keeps a fuse model's bank list in step with its device and gives each model its own deep copy of
// the data. Binding builds the fuse database for the device's family and lists its banks without
// buffers. Each bank entry holds up to three raw arrays, which the model frees itself, so copying
// duplicates them and destruction releases them.
#define FUSE_REQUIRE(condition, text)                                              \
    do {                                                                           \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_fuse", __LINE__); \
    } while (0)

namespace {

// A copy of a bank buffer of `row_count` rows (null stays null).
unsigned char* copy_rows(const unsigned char* src, uint32_t row_count) {
    if (src == nullptr) return nullptr;
    const size_t n = static_cast<size_t>(row_count) * 4u;
    // A row takes 4 bytes, so 3 rows copy 12. With zero rows one byte is still allocated, so a
    // non-null source never turns into null.
    auto* dst = new unsigned char[n ? n : 1]();
    if (n) std::memcpy(dst, src, n);
    return dst;
}

}  // namespace

PGMIO_FUSE::PGMIO_FUSE() = default;

PGMIO_FUSE::PGMIO_FUSE(const PGMIO_FUSE& other) { copy_from(other); }

PGMIO_FUSE& PGMIO_FUSE::operator=(const PGMIO_FUSE& other) {
    // Without this test, self-assignment would free the very buffers it is about to copy.
    if (this == &other) return *this;
    delete m_fuse_db;
    m_fuse_db = nullptr;
    release_banks();
    m_param_map.clear();
    copy_from(other);
    return *this;
}

PGMIO_FUSE::~PGMIO_FUSE() {
    delete m_fuse_db;
    m_fuse_db = nullptr;
    release_banks();
}

// Expects an empty target: it overwrites the database pointer and appends banks, so assignment
// releases both first. The device pointer is shared, not cloned.
void PGMIO_FUSE::copy_from(const PGMIO_FUSE& other) {
    m_device = other.m_device;
    m_fuse_db = other.m_fuse_db ? new FUSE_DB_ASSISTANT(*other.m_fuse_db) : nullptr;
    m_fuse_file = other.m_fuse_file;
    m_bank_info.reserve(other.m_bank_info.size());
    for (const PGMIO_FUSE_BANK_INFO& bank : other.m_bank_info) {
        const uint32_t rows = bank.get_row_count();
        m_bank_info.emplace_back(bank.get_bank(), bank.get_start_row(), rows, copy_rows(bank.get_bv(), rows),
                                 copy_rows(bank.get_write_mask(), rows), copy_rows(bank.get_read_mask(), rows));
    }
    m_param_map = other.m_param_map;
}

void PGMIO_FUSE::release_banks() {
    for (PGMIO_FUSE_BANK_INFO& bank : m_bank_info) {
        // Buffers placed in a bank must come from new[] to match this delete[].
        delete[] bank.get_bv();
        delete[] bank.get_write_mask();
        delete[] bank.get_read_mask();
        bank.set_bv(nullptr);
        bank.set_write_mask(nullptr);
        bank.set_read_mask(nullptr);
    }
    m_bank_info.clear();
}

void PGMIO_FUSE::init(const ZOD_AVOICE* device) {
    if (device == nullptr) return;
    // A device of the family already bound changes nothing, so filled banks survive a repeated
    // call.
    if (m_device != nullptr && device->get_family_pcf() == m_device->get_family_pcf()) return;

    m_device = device;
    delete m_fuse_db;
    m_fuse_db = new FUSE_DB_ASSISTANT(device->get_family_pcf(), device->get_pcf(), "");
    FUSE_REQUIRE(m_fuse_db != nullptr, "m_fuse_db");

    release_banks();
    m_param_map.clear();

    if (const std::vector<FUSE_BANK_INFO>* banks = m_fuse_db->get_fuse_bank_info_vec()) {
        m_bank_info.reserve(banks->size());
        for (const FUSE_BANK_INFO& bank : *banks)
            m_bank_info.emplace_back(bank.bank, bank.start_row, bank.row_count, nullptr, nullptr, nullptr);
    }
}

#undef FUSE_REQUIRE
