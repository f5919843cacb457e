// Device-database root of the programming-control tree and option-bit
// tests: a parts list of small devices, their device-information records,
// and the programming-control records each test set needs (array-map
// layouts, option lists, embedded-RAM locations, active-serial devices),
// written through the data server's write path. These records exist only
// in the tests. The root lives for the whole test program, since the data
// server keeps what it has read for the process.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "chain/chain_element_fixture.h"
#include "device/device_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"

namespace pcf_tree_fixture {

// A record made of plain lists.
struct RECORD {
    std::vector<PGMIO_PCF_FIELD> fields;
    std::vector<PGMIO_PCF_EXCEP> exceptions;
    std::vector<PGMIO_PCF_JEDEC> jedec;
    bool programmable = true;
    bool with_constants = true;
    bool with_parameters = false;
    uint32_t parameter_flags = 0;
    uint16_t technology = 0;
    std::vector<PGMIO_PCF_OPTIONS> options;
    std::vector<PGMIO_ERAM_LOCATIONS> eram;
};

inline PGMIO_PCF_FILE_INFO* make_record(const RECORD& r) {
    auto* rec = new PGMIO_PCF_FILE_INFO;
    auto* fields = new PGMIO_PCF_FIELD_LIST;
    for (const auto& f : r.fields) fields->push_back(new PGMIO_PCF_FIELD(f));
    rec->set_pcf_field_list(fields);
    rec->set_n_fields(static_cast<uint16_t>(r.fields.size()));
    auto* exceptions = new PGMIO_PCF_EXCEP_LIST;
    for (const auto& e : r.exceptions) exceptions->push_back(new PGMIO_PCF_EXCEP(e));
    rec->set_pcf_excep_list(exceptions);
    rec->set_n_exceptions(static_cast<uint16_t>(r.exceptions.size()));
    auto* jedec = new PGMIO_PCF_JEDEC_LIST;
    for (const auto& j : r.jedec) jedec->push_back(new PGMIO_PCF_JEDEC(j));
    rec->set_pcf_jedec_list(jedec);
    rec->set_n_jedec_fields(static_cast<uint16_t>(r.jedec.size()));
    if (r.with_constants) {
        PGMIO_DEVICE_CONSTANTS constants;
        constants.m_programmable = r.programmable;
        rec->set_device_constants(&constants);
    }
    if (r.with_parameters) {
        auto* set = new PGMIO_PCF_PARAMETERS[1];
        set[0].flags = r.parameter_flags;
        set[0].device_technology = r.technology;
        rec->set_parameters(set);
        rec->set_n_sid_values(1);
    }
    if (!r.options.empty()) {
        auto* options = new PGMIO_PCF_OPTIONS_LIST;
        for (const auto& o : r.options) options->push_back(new PGMIO_PCF_OPTIONS(o));
        rec->set_options_list(options);
    }
    if (!r.eram.empty()) {
        rec->set_n_eram_locations(static_cast<uint16_t>(r.eram.size()));
        rec->set_eram_locations(r.eram.data());
    }
    return rec;
}

// One device of the root: its records under the lower-cased `pcf` name
// (none stored when `records` is empty).
struct DEVICE {
    std::string name;
    int32_t die;
    int32_t family;
    std::string pcf = "NONE";
    std::vector<RECORD> records;
    std::string devinfo = "{}";
    uint16_t family_traits = 0;
    uint16_t pof_id = 0;
};

using DEVICE_LIST = std::vector<DEVICE>;

// The root, made once for the test program from `devices`.
class ROOT {
public:
    static void ensure(const DEVICE_LIST& devices) {
        static ROOT* root = new ROOT(devices);  // never destroyed; the folder goes at exit
        (void)root;
    }

private:
    static std::string parts_text(const DEVICE_LIST& devices) {
        std::string text;
        uint32_t idcode = 0x02000001;
        for (const DEVICE& d : devices) {
            const std::string extra = chain_element_fixture::extra_info(d.pof_id, d.family_traits, 0);
            text += device_fixture::parts_line(
                chain_element_fixture::parts_entry(d.name, d.die, d.family, d.pcf, idcode++, extra));
        }
        return text;
    }

    static std::string tables_text(const DEVICE_LIST& devices) {
        std::vector<chain_element_fixture::DIE_INFO> dies;
        for (const DEVICE& d : devices) dies.push_back({d.die, d.family, d.devinfo});
        return chain_element_fixture::tables_json(dies);
    }

    explicit ROOT(const DEVICE_LIST& devices) : m_root(parts_text(devices)) {
        test_support::remove_at_exit(m_root.path());
        chain_element_fixture::load_tables(m_root, tables_text(devices));
        std::map<std::string, bool> stored;
        for (const DEVICE& d : devices) {
            if (d.records.empty()) continue;
            std::string pcf = d.pcf.substr(0, d.pcf.find(':'));
            for (char& c : pcf) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (stored[pcf]) continue;
            stored[pcf] = true;
            std::vector<PGMIO_PCF_FILE_INFO*> records;
            for (const RECORD& r : d.records) records.push_back(make_record(r));
            device_fixture::store_pcf_records(pcf, std::move(records));
        }
    }

    device_fixture::ROOT m_root;
};

using chain_element_fixture::device;

// Internal errors throw and messages are recorded around every test; the
// tests make the root they need (ROOT::ensure).
using TEST_BASE = chain_element_fixture::SETTINGS_TEST;

}  // namespace pcf_tree_fixture
