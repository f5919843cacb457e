// Test helpers for the object-model parser and readers: a builder of tagged
// container files (header, packets, TERMINATOR with a correct or a spoiled
// CRC) and a recording listener that owns and frees every array it is
// handed, writing one line per callback.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "progshared/crc_engine.h"
#include "pgmio_pof2_sys.h"

namespace pof2_test {

using BYTES = std::vector<uint8_t>;

inline void put16(BYTES& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(BYTES& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// Payload makers for the common shapes.
inline BYTES text_payload(const std::string& text) {
    BYTES b(text.begin(), text.end());
    b.push_back(0);
    return b;
}
inline BYTES value_payload(uint32_t v) {
    BYTES b;
    put32(b, v);
    return b;
}
inline BYTES area_payload(uint32_t n_bits, uint16_t flags, const BYTES& bytes) {
    BYTES b(6, 0);
    put32(b, n_bits);
    put16(b, flags);
    b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
}
inline BYTES mask_payload(const std::string& name, uint32_t n_bits, uint16_t flags, const BYTES& bytes) {
    BYTES b;
    put16(b, static_cast<uint32_t>(name.size() + 1));
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    put32(b, n_bits);
    put16(b, flags);
    b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
}
inline BYTES options_payload(uint8_t flags, const BYTES& bytes) {
    BYTES b{flags};
    b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
}
inline BYTES jtag_user_payload(uint32_t count, uint32_t value) {
    BYTES b;
    put32(b, 0);
    put16(b, count);
    put32(b, count);
    put16(b, 1);
    if (count == 8) b.push_back(static_cast<uint8_t>(value));
    else put32(b, value);
    return b;
}

// The bytes gzip-compressed, as a compressed container file holds them.
inline BYTES gzip(const BYTES& plain) {
    BYTES out(compressBound(plain.size()) + 64);
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A container file built packet by packet. The header's count is the number
// of packets added (the TERMINATOR included) unless set by hand.
class FILE_BUILDER {
public:
    explicit FILE_BUILDER(const std::string& type = "SOF", uint16_t version = 0) : m_type(type), m_version(version) {}

    FILE_BUILDER& tag(uint16_t id, const BYTES& payload) {
        put16(m_packets, id);
        put32(m_packets, static_cast<uint32_t>(payload.size()));
        m_packets.insert(m_packets.end(), payload.begin(), payload.end());
        ++m_count;
        return *this;
    }
    // A packet whose stated length differs from its payload.
    FILE_BUILDER& tag_with_length(uint16_t id, uint32_t length, const BYTES& payload) {
        put16(m_packets, id);
        put32(m_packets, length);
        m_packets.insert(m_packets.end(), payload.begin(), payload.end());
        ++m_count;
        return *this;
    }
    FILE_BUILDER& count(uint32_t c) {
        m_forced_count = c;
        m_has_forced_count = true;
        return *this;
    }

    // The file with a TERMINATOR (correct CRC unless spoiled) at the end.
    BYTES bytes(bool terminator = true, bool good_crc = true) const {
        BYTES b;
        for (size_t i = 0; i < 6; ++i) b.push_back(i < m_type.size() ? static_cast<uint8_t>(m_type[i]) : 0);
        put16(b, m_version);
        put32(b, m_has_forced_count ? m_forced_count : m_count + (terminator ? 1 : 0));
        b.insert(b.end(), m_packets.begin(), m_packets.end());
        if (terminator) {
            put16(b, 8);
            put32(b, 2);
            const uint16_t crc = static_cast<uint16_t>(~pgmio_crc16_x25().update(0xFFFF, b.data(), b.size()));
            put16(b, good_crc ? crc : static_cast<uint16_t>(crc ^ 0x5A5A));
        }
        return b;
    }

private:
    std::string m_type;
    uint16_t m_version;
    BYTES m_packets;
    uint32_t m_count = 0;
    uint32_t m_forced_count = 0;
    bool m_has_forced_count = false;
};

// Records every callback as a line and frees every array it is handed.
class RECORDER : public PGMIO_IPOF2_LISTENER {
public:
    std::vector<std::string> calls;

    void header(const std::string& type, uint16_t version, uint32_t count) override {
        add("header " + type + " " + std::to_string(version) + " " + std::to_string(count));
    }
    void creator_id(const std::string& t) override { add("creator_id " + t); }
    void device_name(const std::string& t) override { add("device_name " + t); }
    void icd_device_name(const std::string& t) override { add("icd_device_name " + t); }
    void icd_device_name2(const std::string& d, const std::string& v) override { add("icd_device_name2 " + d + " " + v); }
    void comment_text(const std::string& t) override { add("comment_text " + t); }
    void pofid(uint32_t v) override { add("pofid " + std::to_string(v)); }
    void project_hash(const std::string& h) override { add("project_hash " + std::to_string(h.size())); }
    void options(uint8_t f, uint32_t n, uint8_t* b) override { bytes("options", f, n, b, n); }
    void cram_data(uint16_t f, uint32_t n, uint8_t* b) override { bytes("cram_data", f, n, b, (n + 7ull) / 8); }
    void cff_data(uint16_t f, uint32_t n, uint8_t* b) override { bytes("cff_data", f, n, b, (n + 7ull) / 8); }
    void eram_data(uint16_t f, uint32_t n, uint8_t* b) override { bytes("eram_data", f, n, b, (n + 7ull) / 8); }
    void mcu_data(uint16_t f, uint32_t n, uint8_t* b) override { bytes("mcu_data", f, n, b, (n + 7ull) / 8); }
    void terminator() override { add("terminator"); }
    void core_strings(const std::string& t) override { add("core_strings " + t); }
    void prpof_id(uint32_t v) override { add("prpof_id " + std::to_string(v)); }
    void prpof_ids(const std::vector<uint64_t>& ids) override {
        std::string s = "prpof_ids";
        for (uint64_t id : ids) s += " " + std::to_string(id);
        add(s);
    }
    void pr_cram_mask_data(const std::string& nm, uint16_t f, uint32_t n, uint8_t* b) override { mask("pr_cram_mask_data", nm, f, n, b); }
    void pr_eram_mask_data(const std::string& nm, uint16_t f, uint32_t n, uint8_t* b) override { mask("pr_eram_mask_data", nm, f, n, b); }
    void pr_initialized_block_ram_data(const std::string& nm, uint16_t f, uint32_t n, uint8_t* b) override {
        mask("pr_initialized_block_ram_data", nm, f, n, b);
    }
    void pr_ram_powerdown_High_data(const std::string& nm, uint16_t f, uint32_t n, uint8_t* b) override {
        mask("pr_ram_powerdown_High_data", nm, f, n, b);
    }
    void pr_lutram_prev_High_data(const std::string& nm, uint16_t f, uint32_t n, uint8_t* b) override {
        mask("pr_lutram_prev_High_data", nm, f, n, b);
    }
    void pr_freeze_High_data(const std::string& nm, uint16_t f, uint32_t n, uint8_t* b) override { mask("pr_freeze_High_data", nm, f, n, b); }
    void pr_freeze_ram_High_data(const std::string& nm, uint16_t f, uint32_t n, uint8_t* b) override {
        mask("pr_freeze_ram_High_data", nm, f, n, b);
    }
    void pr_lutram_High_data(const std::string& nm, uint16_t f, uint32_t n, uint8_t* b) override { mask("pr_lutram_High_data", nm, f, n, b); }
    void pr_bidir_High_data(const std::string& nm, uint16_t f, uint32_t n, uint8_t* b) override { mask("pr_bidir_High_data", nm, f, n, b); }
    void pr_bidir_Low_data(const std::string& nm, uint16_t f, uint32_t n, uint8_t* b) override { mask("pr_bidir_Low_data", nm, f, n, b); }
    void flash_device_name(const std::string& t) override { add("flash_device_name " + t); }
    void security_bit(uint16_t v) override { add("security_bit " + std::to_string(v)); }
    void clamp_string(const std::string& t) override { add("clamp_string " + t); }
    void flash_options(uint32_t, uint16_t, uint32_t, uint8_t* b) override {
        delete[] b;
        add("flash_options");
    }
    void jic_scheme(uint32_t, uint32_t) override { add("jic_scheme"); }
    void unvm_data(uint32_t, const std::string&) override { add("unvm_data"); }
    void sld_data(uint32_t n, uint8_t* b) override { bytes("sld_data", 0, n, b, n); }
    void asc_mode_info(uint32_t) override { add("asc_mode_info"); }
    void jtag_user_1(uint32_t r, uint8_t v) override { add("jtag_user_1 " + std::to_string(r) + " " + std::to_string(v)); }
    void jtag_user_2(uint32_t r, uint32_t v) override { add("jtag_user_2 " + std::to_string(r) + " " + std::to_string(v)); }
    void debug_files(uint32_t n, uint8_t* b) override { bytes("debug_files", 0, n, b, n); }
    void flash_logical_addr_data() override { add("flash_logical_addr_data"); }
    void sensitivity_map() override { add("sensitivity_map"); }
    void unknown_tag(uint16_t id, uint32_t length) override {
        add("unknown_tag " + std::to_string(id) + " " + std::to_string(length));
    }

private:
    void add(const std::string& s) { calls.push_back(s); }
    void bytes(const char* name, uint32_t flags, uint32_t n, uint8_t* b, uint64_t size) {
        std::string s = std::string(name) + " " + std::to_string(flags) + " " + std::to_string(n) + " :";
        for (uint64_t i = 0; i < size && i < 8; ++i) s += " " + std::to_string(b[i]);
        delete[] b;
        add(s);
    }
    void mask(const char* name, const std::string& nm, uint16_t flags, uint32_t n, uint8_t* b) {
        bytes((std::string(name) + " " + nm).c_str(), flags, n, b, (n + 7ull) / 8);
    }
};

}  // namespace pof2_test
