// Fixture devices for the container reader, round-trip and MEAB tests: a
// device_fixture::ROOT whose parts list names the test's devices and whose
// programming-control records (data fields, option bits, JTAG user-code
// width, tag lists, frame constants, MEAB column records) are written
// through the data server's write path. Nothing of the shipped device
// database is used, so each test states exactly the records it relies on.
//
// Also here: a small packet builder that writes tagged container files with
// a valid CRC, so a test can make a file that holds exactly one fault.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/device_fixture.h"
#include "noticer/noticer.h"
#include "progshared/crc_engine.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_format.h"
#include "prefstore/prefstore.h"

namespace pof_fixture {

using pgmio_pof::TAG;

// One fixture device with one programming-control record.
struct DEVICE {
    std::string name;
    int32_t die = 3900;
    int32_t family = 12;
    uint16_t n_bits = 96;  // main-area bits of the record (one data field)
    uint16_t n_rows = 0;   // and 65536 bits more for each row
    uint16_t field_flags = 0;  // 0x1000: the bit count is n_bits << 32
    uint32_t option_bits = 16;
    uint32_t jtag_bytes = 4;
    std::map<std::string, std::vector<uint16_t>> tags;
    // Frame bits and MEAB column records (frame bits 0: none).
    uint32_t frame_bits = 0;
    std::vector<PGMIO_ERAM_LOCATIONS> columns;
};

inline PGMIO_PCF_FILE_INFO* make_record(const DEVICE& d) {
    auto* r = new PGMIO_PCF_FILE_INFO;
    r->set_pcf_field_list(new PGMIO_PCF_FIELD_LIST{new PGMIO_PCF_FIELD(0, 0, d.n_bits, d.n_rows, 0xFFFFFFFFu, d.field_flags, 0)});
    r->set_n_fields(1);
    r->set_n_options_bits(d.option_bits);
    PGMIO_JTAG_CONSTANTS jtag(d.jtag_bytes, 1, 0, nullptr, 0);
    r->set_jtag_constants(&jtag);
    PGMIO_PTAG_LIST_MAP map;
    for (const auto& [kind, list] : d.tags) map[kind] = PGMIO_PTAG_LIST(list.begin(), list.end());
    r->set_ptag_list(map);
    if (d.frame_bits) {
        PGMIO_F2P_CONSTANTS f2p(d.frame_bits, 1, 0, "", 0, 0, 8);
        r->set_f2p_constants(&f2p);
    }
    if (!d.columns.empty()) {
        r->set_n_eram_locations(static_cast<uint16_t>(d.columns.size()));
        r->set_eram_locations(d.columns.data());
    }
    return r;
}

// A fixture root holding the given devices (each with its own record).
class ROOT {
public:
    // `adjust` (when given) completes each record before it is stored.
    explicit ROOT(const std::vector<DEVICE>& devices,
                  const std::function<void(const DEVICE&, PGMIO_PCF_FILE_INFO*)>& adjust = {})
        : m_root(parts(devices), dies(devices)) {
        for (const DEVICE& d : devices) {
            PGMIO_PCF_FILE_INFO* record = make_record(d);
            if (adjust) adjust(d, record);
            store(pcf_of(d), {record});
        }
    }
    const ZOD_AVOICE* device(const std::string& name) const { return ZOD_AVOICE_INDEX::lookup_device(name); }
    std::filesystem::path path() const { return m_root.path(); }

private:
    static std::string pcf_of(const DEVICE& d) {
        std::string p = "pcf_";
        for (char c : d.name) p += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return p;
    }
    static std::string parts(const std::vector<DEVICE>& devices) {
        std::string text;
        for (const DEVICE& d : devices) {
            device_fixture::PARTS_ENTRY e;
            e.name = d.name;
            e.die = d.die;
            e.family = d.family;
            e.user_family = d.family;
            e.pcf = pcf_of(d);
            e.idcodes = {};
            text += device_fixture::parts_line(e);
        }
        return text;
    }
    static std::vector<device_fixture::DIE> dies(const std::vector<DEVICE>& devices) {
        std::vector<device_fixture::DIE> out;
        for (const DEVICE& d : devices) out.push_back(device_fixture::DIE{d.die, d.family});
        return out;
    }
    static void store(const std::string& name, std::vector<PGMIO_PCF_FILE_INFO*> records) {
        auto* list = new PGMIO_PCF_FILE_INFO_LIST(std::move(records));
        PGMIO_PCF_DATA_SERVER::begin_write();
        PGMIO_PCF_ENTRY* entry = nullptr;
        ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::init_pcf(name, &entry));
        ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::insert_pcf_file_info(name, list, &entry));
        PGMIO_PCF_DATA_SERVER::end_write(entry);
        delete entry;
        PGMIO_PCF_DATA_SERVER::begin_read();
    }

    device_fixture::ROOT m_root;
};

// ------------------------------------------------------------- packet builder

inline void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

struct PACKET {
    uint16_t tag = 0;
    std::vector<uint8_t> payload;
    // When set, the length field states this instead of the payload size.
    int64_t stated_length = -1;
};

inline PACKET text_packet(TAG tag, const std::string& text) {
    PACKET p{pgmio_pof::tag_id(tag), std::vector<uint8_t>(text.begin(), text.end())};
    p.payload.push_back(0);
    return p;
}
inline PACKET value_packet(TAG tag, uint32_t value) {
    PACKET p{pgmio_pof::tag_id(tag), {}};
    put32(p.payload, value);
    return p;
}
// Data-area payload: reserved 0, page word, bit count, flags, the bytes.
inline PACKET area_packet(TAG tag, uint32_t bits, const std::vector<uint8_t>& bytes, uint16_t flags = 1,
                          uint16_t page_word = 0) {
    PACKET p{pgmio_pof::tag_id(tag), {}};
    put32(p.payload, 0);
    put16(p.payload, page_word);
    put32(p.payload, bits);
    put16(p.payload, flags);
    p.payload.insert(p.payload.end(), bytes.begin(), bytes.end());
    return p;
}
inline PACKET jtag_packet(uint32_t width, uint32_t code) {
    PACKET p{pgmio_pof::tag_id(TAG::JTAG_USER), {}};
    put32(p.payload, 0);
    put16(p.payload, width);
    put32(p.payload, width);
    put16(p.payload, 1);
    if (width == 8)
        p.payload.push_back(static_cast<uint8_t>(code));
    else
        put32(p.payload, code);
    return p;
}
// Mask payload: dense bytes, or sparse (index, value) entries.
inline PACKET mask_packet(TAG tag, const std::string& name, uint32_t bit_count, const std::vector<uint8_t>& dense,
                          const std::vector<std::pair<uint32_t, uint8_t>>* sparse = nullptr) {
    PACKET p{pgmio_pof::tag_id(tag), {}};
    put16(p.payload, static_cast<uint32_t>(name.size() + 1));
    p.payload.insert(p.payload.end(), name.begin(), name.end());
    p.payload.push_back(0);
    put32(p.payload, bit_count);
    put16(p.payload, sparse ? 3 : 1);
    if (sparse) {
        put32(p.payload, static_cast<uint32_t>(sparse->size()));
        for (const auto& [index, value] : *sparse) {
            put32(p.payload, index);
            p.payload.push_back(value);
        }
    } else {
        p.payload.insert(p.payload.end(), dense.begin(), dense.end());
    }
    return p;
}

// A whole file: header, the packets, then a TERMINATOR with a valid CRC
// (unless the packets already end in one). count < 0 states the true count.
inline std::vector<uint8_t> build_file(const std::string& type, uint16_t version, std::vector<PACKET> packets,
                                       int64_t count = -1, bool add_terminator = true) {
    std::vector<uint8_t> b(type.begin(), type.end());
    b.resize(6, 0);
    put16(b, version);
    const size_t n = packets.size() + (add_terminator ? 1 : 0);
    put32(b, static_cast<uint32_t>(count < 0 ? static_cast<int64_t>(n) : count));
    for (const PACKET& p : packets) {
        put16(b, p.tag);
        put32(b, static_cast<uint32_t>(p.stated_length < 0 ? static_cast<int64_t>(p.payload.size())
                                                            : p.stated_length));
        b.insert(b.end(), p.payload.begin(), p.payload.end());
    }
    if (add_terminator) {
        put16(b, pgmio_pof::tag_id(TAG::TERMINATOR));
        put32(b, 2);
        const uint16_t crc = static_cast<uint16_t>(pgmio_crc16_x25().compute(b.data(), b.size()));
        put16(b, crc);
    }
    return b;
}

// Recomputes the CRC of a file that ends in a TERMINATOR packet.
inline void repair_crc(std::vector<uint8_t>& file) {
    if (file.size() < 2) return;
    const uint16_t crc = static_cast<uint16_t>(pgmio_crc16_x25().compute(file.data(), file.size() - 2));
    file[file.size() - 2] = static_cast<uint8_t>(crc);
    file[file.size() - 1] = static_cast<uint8_t>(crc >> 8);
}

// (severity, id, text) of everything recorded.
struct POSTED {
    MSG_SEVERITY severity;
    unsigned id;
    std::string text;
    bool operator==(const POSTED&) const = default;
};
inline std::vector<POSTED> posted(const MSG_RECORDER& recorder) {
    std::vector<POSTED> out;
    for (const MSG_RECORD& r : recorder.records()) out.push_back({r.severity, r.id, r.text});
    return out;
}
inline void PrintTo(const POSTED& p, std::ostream* os) {
    *os << "(" << static_cast<int>(p.severity) << ", " << p.id << ", \"" << p.text << "\")";
}

}  // namespace pof_fixture
