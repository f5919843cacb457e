// A STAPL writer for tests whose data generator is a known pattern instead
// of a device's programming data, so the sections, the driver and the ISC
// writer can be driven before the real generators exist.
//
// create_vectors fills the writer's bit buffer and records the call:
// - byte j of the buffer is pattern_byte(svf_mode, operation, j) (the bits
//   past the bit count in the last byte are 0);
// - for an ISC output (isc_file) the bit count is isc_words whole words of
//   the width the ISC writer reads (the device parameter of kind 6 of device
//   0 at column 3), plus isc_extra_bits (negative: a short last word), and
//   the buffer stays for the ISC writer;
// - otherwise the bit count is n_bits, the buffer is declared with
//   apl_write_buffer and released.
// `result` is what create_vectors answers (false: nothing is filled);
// `flip` names bits inverted after the pattern is laid; `on_vectors` sees
// the writer as each call finds it.
//
// Also here: jam_test_element (a chain element of a database device with a
// blank image) and JAM_TEST_SETUP (the per-device arrays a driver gives the
// writer for a chain).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_pcf_info_export.h"

class JAM_TEST_WRITER : public PGMIO_JAM {
public:
    // The pattern's byte j for a data kind and step.
    static uint8_t pattern_byte(unsigned int mode, int op, uint64_t j) {
        return static_cast<uint8_t>(j * 0x1Du + mode * 3u + static_cast<unsigned>(op) * 0x51u + 1u);
    }
    // The pattern of `n_bits` bits as bytes (the unused bits of the last
    // byte 0).
    static std::vector<uint8_t> pattern(unsigned int mode, int op, uint64_t n_bits) {
        std::vector<uint8_t> bytes((n_bits + 7) / 8);
        for (uint64_t j = 0; j < bytes.size(); ++j) bytes[j] = pattern_byte(mode, op, j);
        if (n_bits % 8 != 0) bytes.back() &= static_cast<uint8_t>((1u << (n_bits % 8)) - 1);
        return bytes;
    }

    // The width of one ISC word as the ISC writer reads it.
    unsigned int isc_word_width() { return pgmio_pcf_data_get_device_parameter(0, 3, 6); }

    // A buffer left behind by a call that stopped early (an internal error
    // thrown under test) is released with the writer.
    ~JAM_TEST_WRITER() override { apl_release_buffer(); }

    bool create_vectors() override {
        calls.emplace_back(svf_mode, operation);
        if (on_vectors) on_vectors(*this);
        if (!result) return false;
        uint64_t bits = n_bits;
        if (isc_file) bits = static_cast<uint64_t>(int64_t{isc_words} * isc_word_width() + isc_extra_bits);
        std::vector<uint8_t> bytes = pattern(svf_mode, operation, bits);
        for (uint64_t b : flip) bytes.at(b / 8) ^= static_cast<uint8_t>(1u << (b % 8));
        apl_release_buffer();
        if (!apl_alloc_buffer(&svf_apl_buffer, &svf_apl_buffer_size, static_cast<unsigned int>(bytes.size())))
            return false;
        if (!bytes.empty()) std::memcpy(svf_apl_buffer, bytes.data(), bytes.size());
        svf_apl_buffer_index = bits;
        if (isc_file) return true;
        apl_write_buffer();
        apl_release_buffer();
        svf_apl_buffer_index = 0;
        return true;
    }

    uint64_t n_bits = 64;
    unsigned int isc_words = 33;
    int64_t isc_extra_bits = 0;
    bool result = true;
    std::vector<uint64_t> flip;  // bits inverted after the pattern is laid
    std::function<void(JAM_TEST_WRITER&)> on_vectors;  // called first by every create_vectors
    std::vector<std::pair<unsigned int, int>> calls;  // (svf_mode, operation) per call
};

// A chain element of a database device, its programming file named `path`
// (not read) and its programming-control tree built. With `n_bits` above 0
// it gets an image of that many zero bits whose last 32 bits hold
// `user_code` (where the EEPROM families keep it); null for an unknown
// device.
inline std::unique_ptr<PGM_CHAIN_ELEMENT> jam_test_element(const std::string& device, uint32_t user_code,
                                                            const std::string& path, uint64_t n_bits = 1024) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(device);
    if (d == nullptr) return nullptr;
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(d);
    if (n_bits >= 32) {
        auto* image = new PGMIO_BITFIELD("test", n_bits, false, 0, false, 0, false, 0, false);
        unsigned char* bytes = image->get_base_address();
        for (uint64_t k = 0; k < 32; ++k)
            if ((user_code >> k) & 1u) bytes[(n_bits - 32 + k) / 8] |= static_cast<unsigned char>(1u << ((n_bits - 32 + k) % 8));
        image->set_jtag_user_code(user_code);
        element->set_bitfield(image);
    }
    element->set_path(FIO_PATH(path));
    element->create_pcf_tree(false);
    return element;
}

// A SYNROAD element of an indirect-JTAG file whose flash image for `flash`
// holds `bytes`, in `partitions` flash partitions ("Page_<p>" at 0x10000 p;
// partition 0 named `first_name` when given: "NAME*k" names a cascade of k
// flashes NAME), with the image's active-serial mode word `mode`.
inline std::unique_ptr<PGM_CHAIN_ELEMENT> jam_test_loader(const std::string& flash, const std::vector<uint8_t>& bytes,
                                                           unsigned partitions = 1, uint32_t mode = 0,
                                                           const std::string& first_name = "") {
    auto e = jam_test_element("SYNROAD", 0, "/nonexistent/design.jic", 0);
    auto* image = new PGMIO_BITFIELD("test", 1024, false, 0, false, 0, false, 0, false);
    auto* s = new PGMIO_SEC_BITFIELD(bytes.size() * 8, false);
    if (!bytes.empty()) std::memcpy(s->get_base_address(), bytes.data(), bytes.size());
    s->set_device_name(flash);
    s->set_sfl(true);
    s->set_asc_mode_info(mode);
    auto* m = new PGMIO_FLASH_MAPPING();
    for (unsigned p = 0; p < partitions; ++p) {
        auto* b = new PGMIO_LOGICAL_ADDR_DATA();
        b->set_name(p == 0 && !first_name.empty() ? first_name : "Page_" + std::to_string(p));
        b->set_requested_start_address(0x10000 * p);
        b->set_locked(false);
        m->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, b);
    }
    s->set_flash_mapping(m);
    image->set_sec_bitfield(s);
    image->set_number_of_flash(1);
    e->set_bitfield(image);
    e->get_pcf_info()->set_obj_loaded(true);
    return e;
}

// What a driver gives a writer for a chain before its sections run: the
// chain, n, the programming-control infos in reverse chain order and the
// per-device column and data-register slots (owned here, cleared from the
// writer again on destruction).
class JAM_TEST_SETUP {
public:
    JAM_TEST_SETUP(PGMIO_JAM& writer, std::vector<PGM_CHAIN_ELEMENT*>& chain) : m_writer(writer) {
        const size_t n = chain.size();
        m_infos.resize(n);
        for (size_t i = 0; i < n; ++i) m_infos[n - 1 - i] = chain[i]->get_pcf_info();
        m_words.assign(n, nullptr);
        m_masks.assign(n, nullptr);
        m_counts.assign(n, 0);
        m_lengths.assign(n, 0);
        writer.m_device_chain = &chain;
        writer.n_files = static_cast<unsigned int>(n);
        writer.tree_info_pp = m_infos.data();
        writer.m_column_data = m_words.data();
        writer.m_column_mask = m_masks.data();
        writer.m_column_n_words = m_counts.data();
        writer.m_dr_length = m_lengths.data();
    }
    ~JAM_TEST_SETUP() {
        m_writer.tree_info_pp = nullptr;
        m_writer.m_column_data = nullptr;
        m_writer.m_column_mask = nullptr;
        m_writer.m_column_n_words = nullptr;
        m_writer.m_dr_length = nullptr;
    }
    JAM_TEST_SETUP(const JAM_TEST_SETUP&) = delete;
    JAM_TEST_SETUP& operator=(const JAM_TEST_SETUP&) = delete;

private:
    PGMIO_JAM& m_writer;
    std::vector<PGMIO_PCF_INFO*> m_infos;
    std::vector<unsigned int*> m_words;
    std::vector<unsigned int*> m_masks;
    std::vector<unsigned int> m_counts;
    std::vector<unsigned int> m_lengths;
};

// A programming-control record of a database device, changed for one test
// and put back afterwards.
class RECORD_CHANGE {
public:
    explicit RECORD_CHANGE(const std::string& device) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(device);
        m_record = d->get_pcf_info()->get_pcf_file_info(d->get_pcf())->front();
        m_saved = *m_record;
    }
    ~RECORD_CHANGE() { *m_record = m_saved; }
    PGMIO_PCF_FILE_INFO& record() { return *m_record; }

private:
    PGMIO_PCF_FILE_INFO* m_record = nullptr;
    PGMIO_PCF_FILE_INFO m_saved;
};
