// Fixture roots of the device database for the tests of the device index: a
// temporary folder holding programmer/pgm_parts.txt (when given) and
// platform/devicedb.json (the compiled table of the devinfo stand-in: the
// GENERIC family row and the dies the parts list names), with
// VELLUM_DEVICEDB pointed at it. Creating and destroying a root drops the
// compiled table and, in tests linked with the static library, the device
// index, so each root is loaded afresh.
//
// Parts-list lines are built with parts_line(); the defaults make a visible
// device of family 8 with no programming-control data. store_pcf_records()
// writes a device's programming-control cache archive into the current root.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devicedb/devicedb_tables.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"
#include "support/test_support.h"

#ifndef DEVICE_FIXTURE_NO_UNLOAD
#include "pgmio_device_export.h"
#endif

namespace device_fixture {

// One die of the compiled table.
struct DIE {
    int32_t value = 0;
    int32_t family = 8;
    bool f2p_is_family_default = false;
};

// The fields of one parts-list entry, in file order.
struct PARTS_ENTRY {
    std::string name = "DEV1";
    int32_t die = 2008;
    int32_t family = 8;
    int32_t user_family = 8;
    int32_t package = 20;
    int32_t pins = 0;
    std::string pcf = "NONE";
    int32_t microprocessor = 0;
    int32_t flags = 0;
    int32_t ir_length = 10;
    int32_t allow_none = 0;
    std::vector<std::pair<std::string, std::string>> idcodes = {{"0x080010AB", "0x0FFFFFFF"}};
    std::string bji_flags = "0";
    std::string ir_capture = "1/3";
    std::vector<std::string> swids;
    std::string extra = "0x00000000000000000000";
};

inline std::string parts_line(const PARTS_ENTRY& e) {
    std::string line = e.name + " " + std::to_string(e.die) + " " + std::to_string(e.family) + " " +
                       std::to_string(e.user_family) + " " + std::to_string(e.package) + " " +
                       std::to_string(e.pins) + " " + e.pcf + " " + std::to_string(e.microprocessor) + " " +
                       std::to_string(e.flags) + " " + std::to_string(e.ir_length) + " " +
                       std::to_string(e.allow_none) + " " + std::to_string(e.idcodes.size());
    for (const auto& [code, mask] : e.idcodes) line += " " + code + " " + mask;
    line += " " + e.bji_flags + " " + e.ir_capture + " " + std::to_string(e.swids.size());
    for (const std::string& swid : e.swids) line += " " + swid;
    line += " " + e.extra + "\n";
    return line;
}

// The compiled table: GENERIC (74) with an empty record (unless left out)
// and the given dies.
inline std::string tables_json(const std::vector<DIE>& dies, bool with_generic = true) {
    std::string json = "{\n  \"families\": [";
    if (with_generic) json += "\n    {\"value\": 74, \"name\": \"GENERIC\", \"devinfo\": {}}";
    json += "\n  ],\n  \"dies\": [";
    for (size_t i = 0; i < dies.size(); ++i) {
        json += i ? ",\n" : "\n";
        json += "    {\"value\": " + std::to_string(dies[i].value) + ", \"family\": " +
                std::to_string(dies[i].family) + ", \"name\": \"D" + std::to_string(dies[i].value) +
                "\", \"devinfo\": {\"f2p_is_family_default\": " +
                (dies[i].f2p_is_family_default ? "true" : "false") + "}}";
    }
    json += "\n  ],\n  \"packages\": [],\n  \"parts\": []\n}\n";
    return json;
}

// Writes the programming-control cache archive of `name` (lower case, as the
// data server looks names up) holding `records`, which it takes over, into
// the current root through the data server's write path, then switches the
// server back to reading.
inline void store_pcf_records(const std::string& name, std::vector<PGMIO_PCF_FILE_INFO*> records) {
    auto* list = new PGMIO_PCF_FILE_INFO_LIST(std::move(records));
    PGMIO_PCF_DATA_SERVER::begin_write();
    PGMIO_PCF_ENTRY* entry = nullptr;
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::init_pcf(name, &entry));
    ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::insert_pcf_file_info(name, list, &entry));
    PGMIO_PCF_DATA_SERVER::end_write(entry);
    delete entry;
    PGMIO_PCF_DATA_SERVER::begin_read();
}

class ROOT {
public:
    // parts: the parts list's text (none: no parts list at all).
    explicit ROOT(const std::optional<std::string>& parts, const std::vector<DIE>& dies = {DIE{2008, 8}},
                  bool with_generic = true) {
        if (const char* old = std::getenv("VELLUM_DEVICEDB")) m_old = old;
        std::filesystem::create_directories(programmer());
        std::filesystem::create_directories(m_dir.path() / "platform");
        if (parts) test_support::write_text(programmer() / "pgm_parts.txt", *parts);
        test_support::write_text(m_dir.path() / "platform" / "devicedb.json", tables_json(dies, with_generic));
        ::setenv("VELLUM_DEVICEDB", m_dir.path().c_str(), 1);
        reset();
    }
    ~ROOT() {
        reset();
        if (m_old)
            ::setenv("VELLUM_DEVICEDB", m_old->c_str(), 1);
        else
            ::unsetenv("VELLUM_DEVICEDB");
        devicedb_tables_reload();
    }
    ROOT(const ROOT&) = delete;
    ROOT& operator=(const ROOT&) = delete;

    std::filesystem::path path() const { return m_dir.path(); }
    std::filesystem::path programmer() const { return m_dir.path() / "programmer"; }
    std::filesystem::path file(const std::string& name) const { return m_dir.path() / name; }

private:
    static void reset() {
        devicedb_tables_reload();
#ifndef DEVICE_FIXTURE_NO_UNLOAD
        ZOD_AVOICE_INDEX::unload();
#endif
    }

    test_support::TempDir m_dir;
    std::optional<std::string> m_old;
};

}  // namespace device_fixture
