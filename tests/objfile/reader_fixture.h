// Fixture for the device-file reader, prechecks and assembler-road tests: a
// device root with
//   RDPLAIN  records for every container kind, support_dvq on
//   RDNODVQ  records, support_dvq off
//   RDMEAB   MEAB family (14) with one ERAM column record
//   RDBA     support_ba_flow and use_sdm, with records
//   RDNONE   programming-control name "None" (no records)
//   RDNOREC  a name without records
// plus helpers that write minimal containers by hand.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devicedb/devicedb_tables.h"
#include "image/pof_fixture.h"
#include "support/test_support.h"

namespace reader_fixture {

using namespace pof_fixture;

struct FLAGGED {
    DEVICE device;
    std::string pcf;  // programming-control name in the parts list
    bool records = true;
    bool ba_flow = false;
    bool sdm = false;
    bool dvq = false;
};

inline std::vector<uint16_t> simple_tags() { return {1, 2, 17, 18, 19, 8}; }

inline std::vector<FLAGGED> standard_devices() {
    std::vector<FLAGGED> out;
    auto make = [](const std::string& name, int32_t die, int32_t family) {
        DEVICE d;
        d.name = name;
        d.die = die;
        d.family = family;
        for (const char* kind : {"sof", "pof", "msf", "pmsf", "jic", "psm"}) d.tags[kind] = simple_tags();
        return d;
    };
    out.push_back({make("RDPLAIN", 3971, 12), "pcf_rdplain", true, false, false, true});
    out.push_back({make("RDNODVQ", 3972, 12), "pcf_rdnodvq", true, false, false, false});
    DEVICE meab = make("RDMEAB", 3973, 14);
    meab.n_bits = 128;
    meab.frame_bits = 16;
    meab.columns = {PGMIO_ERAM_LOCATIONS(2, 1, 2, 2, 5, 1), PGMIO_ERAM_LOCATIONS(0, 4, 1, 1, 4, 2)};
    out.push_back({meab, "pcf_rdmeab", true, false, false, true});
    out.push_back({make("RDBA", 3974, 12), "pcf_rdba", true, true, true, true});
    out.push_back({make("RDNONE", 3975, 12), "None", false, false, false, true});
    out.push_back({make("RDNOREC", 3976, 12), "pcf_rdnorec", false, false, false, true});
    return out;
}

class ROOT {
public:
    explicit ROOT(const std::vector<FLAGGED>& devices = standard_devices()) : m_root(parts(devices), dies(devices)) {
        // The compiled table again, now with the device-information flags.
        std::string json = "{\n  \"families\": [{\"value\": 74, \"name\": \"GENERIC\", \"devinfo\": {}}],\n  \"dies\": [";
        for (size_t i = 0; i < devices.size(); ++i) {
            const FLAGGED& f = devices[i];
            json += i ? ",\n" : "\n";
            json += "    {\"value\": " + std::to_string(f.device.die) + ", \"family\": " +
                    std::to_string(f.device.family) + ", \"name\": \"D" + std::to_string(f.device.die) +
                    "\", \"devinfo\": {\"support_ba_flow\": " + (f.ba_flow ? "true" : "false") +
                    ", \"use_sdm\": " + (f.sdm ? "true" : "false") + ", \"support_dvq\": " +
                    (f.dvq ? "true" : "false") + "}}";
        }
        json += "\n  ],\n  \"packages\": [],\n  \"parts\": []\n}\n";
        test_support::write_text(m_root.path() / "platform" / "devicedb.json", json);
        devicedb_tables_reload();
        ZOD_AVOICE_INDEX::unload();
        for (const FLAGGED& f : devices)
            if (f.records) device_fixture::store_pcf_records(f.pcf, {make_record(f.device)});
    }
    std::filesystem::path path() const { return m_root.path(); }

private:
    static std::string parts(const std::vector<FLAGGED>& devices) {
        std::string text;
        for (const FLAGGED& f : devices) {
            device_fixture::PARTS_ENTRY e;
            e.name = f.device.name;
            e.die = f.device.die;
            e.family = f.device.family;
            e.user_family = f.device.family;
            e.pcf = f.pcf;
            e.idcodes = {};
            text += device_fixture::parts_line(e);
        }
        return text;
    }
    static std::vector<device_fixture::DIE> dies(const std::vector<FLAGGED>& devices) {
        std::vector<device_fixture::DIE> out;
        for (const FLAGGED& f : devices) out.push_back(device_fixture::DIE{f.device.die, f.device.family});
        return out;
    }
    device_fixture::ROOT m_root;
};

// A minimal container: header, DEVICE_NAME, optional extra packets, TERMINATOR.
inline std::vector<uint8_t> named_file(const std::string& type, uint16_t version, const std::string& device,
                                       std::vector<PACKET> extra = {}) {
    std::vector<PACKET> packets{text_packet(TAG::DEVICE_NAME, device)};
    for (PACKET& p : extra) packets.push_back(std::move(p));
    return build_file(type, version, std::move(packets));
}

inline std::string write(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    test_support::write_bytes(file, bytes);
    return file.string();
}

}  // namespace reader_fixture
