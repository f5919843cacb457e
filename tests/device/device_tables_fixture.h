// Fixture roots for the look-up, user-device and listing-trait tests: a
// device_fixture::ROOT (parts list, VELLUM_DEVICEDB) whose compiled table is
// replaced by one with families, dies, packages and parts of the test's
// choosing, plus programming-control records written through the data
// server's write path (active-serial flags, as the admission rule reads
// them). Settings, the in-memory JTAG server and the message recorder are
// reset around every test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/device_fixture.h"
#include "noticer/noticer.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "scanclient/scanclient.h"

namespace device_tables {

struct FAMILY {
    int32_t value = 8;
    std::string name;
    std::vector<int32_t> traits;
};
struct DIE {
    int32_t value = 0;
    int32_t family = 8;
};
struct PACKAGE {
    int32_t value = 1;
    std::string name;
    uint32_t pins = 0;
};
struct PART {
    std::string name;
    std::string device;        // programming name
    std::string package_name;  // package-name form
    int32_t family = 8;
    int32_t die = 2008;
    int32_t package = 20;
    uint32_t pins = 0;
    std::vector<int32_t> traits;
};
struct TABLES {
    std::vector<FAMILY> families;
    std::vector<DIE> dies;
    std::vector<PACKAGE> packages;
    std::vector<PART> parts;
};

inline std::string int_list(const std::vector<int32_t>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + std::to_string(values[i]);
    return out + "]";
}

inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The compiled table; GENERIC (74) is always there.
inline std::string tables_json(const TABLES& t) {
    std::string json = "{\n\"families\": [\n{\"value\": 74, \"name\": \"GENERIC\", \"devinfo\": {}}";
    for (const FAMILY& f : t.families)
        json += ",\n{\"value\": " + std::to_string(f.value) + ", \"name\": " +
                quoted(f.name.empty() ? "F" + std::to_string(f.value) : f.name) +
                ", \"traits\": " + int_list(f.traits) + ", \"devinfo\": {}}";
    json += "\n],\n\"dies\": [";
    for (size_t i = 0; i < t.dies.size(); ++i)
        json += std::string(i ? "," : "") + "\n{\"value\": " + std::to_string(t.dies[i].value) +
                ", \"family\": " + std::to_string(t.dies[i].family) + ", \"name\": \"D" +
                std::to_string(t.dies[i].value) + "\", \"devinfo\": {}}";
    json += "\n],\n\"packages\": [";
    for (size_t i = 0; i < t.packages.size(); ++i)
        json += std::string(i ? "," : "") + "\n{\"value\": " + std::to_string(t.packages[i].value) +
                ", \"name\": " + quoted(t.packages[i].name) + ", \"pins\": " + std::to_string(t.packages[i].pins) +
                "}";
    json += "\n],\n\"parts\": [";
    for (size_t i = 0; i < t.parts.size(); ++i) {
        const PART& p = t.parts[i];
        json += std::string(i ? "," : "") + "\n{\"value\": " + std::to_string(i + 1) + ", \"name\": " +
                quoted(p.name) + ", \"device\": " + quoted(p.device) + ", \"package_name\": " +
                quoted(p.package_name) + ", \"family\": " + std::to_string(p.family) +
                ", \"die\": " + std::to_string(p.die) + ", \"package\": " + std::to_string(p.package) +
                ", \"pins\": " + std::to_string(p.pins) + ", \"traits\": " + int_list(p.traits) + "}";
    }
    return json + "\n]\n}\n";
}

// A fixture root with the given parts list and table.
class DB_ROOT {
public:
    DB_ROOT(const std::string& parts, const TABLES& tables) : m_root(parts, {}) {
        test_support::write_text(m_root.path() / "platform" / "devicedb.json", tables_json(tables));
        devicedb_tables_reload();
        ZOD_AVOICE_INDEX::unload();
    }
    std::filesystem::path path() const { return m_root.path(); }

    // Stores one programming-control record under `name` (lower case, as
    // the data server looks names up) whose active-serial flags are `flags`.
    static void store_asc_record(const std::string& name, uint32_t flags) {
        auto* record = new PGMIO_PCF_FILE_INFO;
        PGMIO_ASC_INFO asc;
        asc.m_asc_info = flags;
        record->set_asc_info(&asc);
        device_fixture::store_pcf_records(name, {record});
    }

private:
    device_fixture::ROOT m_root;
};

// One parts-list line.
inline std::string device_line(const std::string& name, int32_t die, int32_t family, const std::string& pcf = "NONE",
                               std::vector<std::pair<std::string, std::string>> idcodes = {},
                               int32_t flags = 0, int32_t package = 20, int32_t pins = 0) {
    device_fixture::PARTS_ENTRY e;
    e.name = name;
    e.die = die;
    e.family = family;
    e.user_family = family;
    e.pcf = pcf;
    e.flags = flags;
    e.package = package;
    e.pins = pins;
    e.idcodes = std::move(idcodes);
    return device_fixture::parts_line(e);
}

// Resets what the device index's operations touch outside the index.
class INDEX_TEST : public ::testing::Test {
protected:
    void SetUp() override {
        cfg_test_clear();
        bji_test_reset();
        MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    }
    void TearDown() override {
        ZOD_AVOICE_INDEX::unload();
        cfg_test_clear();
        bji_test_reset();
    }

    // Texts of the prompts recorded so far.
    std::vector<std::string> prompts() const {
        std::vector<std::string> out;
        for (const MSG_RECORD& r : m_recorder.records())
            if (r.severity == MSG_SEVERITY::OK_PROMPT) out.push_back(r.text);
        return out;
    }

    MSG_RECORDER m_recorder;
};

}  // namespace device_tables
