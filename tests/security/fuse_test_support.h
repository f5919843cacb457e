// Shared by the fuse-model tests: a reach into the model's private bit
// operations and codecs, and a fixture device database whose devices get
// fuse databases written by each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/device_fixture.h"
#include "noticer/noticer.h"
#include "pgmio_device_export.h"
#include "pgmio_fuse_export.h"
#include "prefstore/prefstore.h"
#include "progassist/progassist.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

struct PGMIO_FUSE_TEST_ACCESS {
    using F = PGMIO_FUSE;
    static uint32_t from_bool(const std::string& v, std::string& e) { return F::convert_from_bool("f", v, e); }
    static uint32_t from_quad_bool(const std::string& v, std::string& e) { return F::convert_from_quad_bool("f", v, e); }
    static uint32_t from_flex_bool(const std::string& v, uint32_t n, std::string& e) {
        return F::convert_from_flex_bool("f", v, n, e);
    }
    static uint32_t from_startup_delay(const std::string& v, std::string& e) {
        return F::convert_from_startup_delay("f", v, e);
    }
    static uint32_t from_pubkey_size(const std::string& v, uint32_t n, std::string& e) {
        return F::convert_from_pubkey_size("f", v, n, e);
    }
    static uint32_t from_rma_counter(const std::string& v, std::string& e) {
        return F::convert_from_rma_counter("f", v, e);
    }
    static uint32_t from_decimal(const std::string& v, std::string& e) { return F::convert_from_decimal("f", v, e); }
    static uint32_t from_hex(const std::string& v, std::string& e) { return F::convert_from_hex("f", v, e); }
    static uint32_t from_pts_counter_base(const std::string& v, std::string& e) {
        return F::convert_from_pts_counter_base("f", v, e);
    }
    static std::vector<unsigned char> from_wide_hex(const std::string& v, uint32_t n, std::string& e) {
        return F::convert_from_hex("f", v, n, e);
    }
    static std::vector<unsigned char> from_cancel_id(const std::string& v, uint32_t n, std::string& e) {
        return F::convert_from_cancel_id("f", v, n, e);
    }
    static std::vector<unsigned char> from_pts_counter(const std::string& v, uint32_t n, std::string& e) {
        return F::convert_from_pts_counter("f", v, n, e);
    }
    static std::vector<unsigned char> from_svn_counter(const std::string& v, uint32_t n, std::string& e) {
        return F::convert_from_svn_counter("f", v, n, e);
    }
    static std::string to_bool(uint32_t v) { return F::convert_to_bool(v); }
    static std::string to_quad_bool(uint32_t v) { return F::convert_to_quad_bool(v); }
    static std::string to_flex_bool(uint32_t v, uint32_t n) { return F::convert_to_flex_bool(v, n); }
    static std::string to_startup_delay(uint32_t v) { return F::convert_to_startup_delay(v); }
    static std::string to_pubkey_size(uint32_t v, uint32_t n) { return F::convert_to_pubkey_size(v, n); }
    static std::string to_rma_counter(uint32_t v) { return F::convert_to_rma_counter(v); }
    static std::string to_hex(const std::vector<unsigned char>& d, uint32_t n) { return F::convert_to_hex(d.data(), n); }
    static std::string to_cancel_id(const std::vector<unsigned char>& d, uint32_t n) {
        return F::convert_to_cancel_id(d.data(), n);
    }
    static std::string to_pts_counter(const std::vector<unsigned char>& d, uint32_t n) {
        return F::convert_to_pts_counter(d.data(), n);
    }
    static std::string to_svn_counter(const std::vector<unsigned char>& d, uint32_t n) {
        return F::convert_to_svn_counter(d.data(), n);
    }
    static std::string to_beta_counter(const std::vector<unsigned char>& d, uint32_t n) {
        return F::convert_to_beta_counter(d.data(), n);
    }
    static uint32_t column(uint32_t id, uint32_t row) { return F::get_cancel_id_col_index(id, row); }
    static void set_bits(std::vector<unsigned char>& dst, uint64_t pos, uint32_t n, const std::vector<unsigned char>& src) {
        F::set_bits(dst.data(), dst.size() * 8u, pos, n, src.data(), src.size());
    }
    static void set_bits(std::vector<unsigned char>& dst, uint64_t pos, uint32_t n, uint32_t value) {
        F::set_bits(dst.data(), dst.size() * 8u, pos, n, value);
    }
    static uint32_t get_dword(const std::vector<unsigned char>& bv, uint64_t pos, uint32_t n) {
        return F::get_dword(bv.data(), bv.size() * 8u, pos, n);
    }
    static std::vector<unsigned char> get_byte_array(const std::vector<unsigned char>& bv, uint64_t pos, uint32_t n) {
        return F::get_byte_array(bv.data(), bv.size() * 8u, pos, n);
    }
};

namespace fuse_test {

// One fuse of a fixture database, as JSON.
inline std::string fuse(uint32_t row, uint32_t bit, uint32_t size, uint32_t kind, const std::string& user,
                        const std::string& flags = "") {
    return "{\"row\": " + std::to_string(row) + ", \"bit\": " + std::to_string(bit) + ", \"bit_size\": " +
           std::to_string(size) + ", \"kind\": " + std::to_string(kind) + ", \"user_name\": \"" + user + "\"" +
           (flags.empty() ? "" : ", " + flags) + "}";
}

// One bank of a fixture database, as JSON.
inline std::string bank(uint32_t id, uint32_t start_row, uint32_t rows, const std::vector<std::string>& fuses) {
    std::string out = "{\"bank\": " + std::to_string(id) + ", \"start_row\": " + std::to_string(start_row) +
                      ", \"row_count\": " + std::to_string(rows) + ", \"fuses\": [";
    for (size_t i = 0; i < fuses.size(); ++i) out += (i ? ", " : "") + fuses[i];
    return out + "]}";
}

inline std::string database(const std::vector<std::string>& banks) {
    std::string out = "{\"banks\": [";
    for (size_t i = 0; i < banks.size(); ++i) out += (i ? ", " : "") + banks[i];
    return out + "]}";
}

// A fixture device database with the devices FUSE28 (family 28, own
// family name) and FUSE49 (family 49, another family name); settings are
// cleared and internal errors thrown around every test.
class FuseFixture : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        std::string parts;
        device_fixture::PARTS_ENTRY a;
        a.name = "FUSE28";
        a.die = 6301;
        a.family = a.user_family = 28;
        a.pcf = "fuse28:fam28_family";
        device_fixture::PARTS_ENTRY b = a;
        b.name = "FUSE49";
        b.die = 6302;
        b.family = b.user_family = 49;
        b.pcf = "fuse49:fam49_family";
        parts = device_fixture::parts_line(a) + device_fixture::parts_line(b);
        m_root = std::make_unique<device_fixture::ROOT>(parts, std::vector<device_fixture::DIE>{{6301, 28}, {6302, 49}});
        std::filesystem::create_directories(m_root->programmer() / "fuse");
    }
    void TearDown() override {
        m_root.reset();
        SettingsFixture::TearDown();
    }

    // Writes the fuse database of device pcf `pcf` ("fuse28" or "fuse49").
    void write_database(const std::string& pcf, const std::string& json) {
        test_support::write_text(m_root->programmer() / "fuse" / (pcf + ".json"), json);
    }
    static const ZOD_AVOICE* device(const char* name) { return ZOD_AVOICE_INDEX::lookup_device(std::string(name)); }

    // A model bound to the device after its database was written.
    static std::unique_ptr<PGMIO_FUSE> model(const char* device_name) {
        auto fuse = std::make_unique<PGMIO_FUSE>();
        fuse->init(device(device_name));
        return fuse;
    }

    std::filesystem::path file(const std::string& name) const { return m_dir.path() / name; }
    std::filesystem::path write_file(const std::string& name, const std::string& text) const {
        test_support::write_text(file(name), text);
        return file(name);
    }

    // The bytes of the three buffers of bank position `index`.
    struct BANK_BYTES {
        std::vector<unsigned char> bv, write_mask, read_mask;
    };
    static BANK_BYTES bank_bytes(const PGMIO_FUSE& fuse, uint32_t index) {
        uint32_t id = 0, start = 0, rows = 0;
        unsigned char *bv = nullptr, *wm = nullptr, *rm = nullptr;
        BANK_BYTES out;
        if (!fuse.get_fuse_bank_info(index, id, start, rows, &bv, &wm, &rm)) return out;
        auto copy = [rows](const unsigned char* p) {
            return p ? std::vector<unsigned char>(p, p + rows * 4u) : std::vector<unsigned char>();
        };
        out.bv = copy(bv);
        out.write_mask = copy(wm);
        out.read_mask = copy(rm);
        return out;
    }

    test_support::TempDir m_dir;
    std::unique_ptr<device_fixture::ROOT> m_root;
};

}  // namespace fuse_test
