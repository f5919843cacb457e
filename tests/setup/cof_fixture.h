// Test-only device root of the conversion-setup tests: a copy of the shipped
// synthetic database (so LCVQ256, LCVQ512, LCV16, CFI_512MB and the
// flashdb-only SYNGFPQ16 are as shipped) whose compiled table gives three
// chain devices the device information the setup reads. The three are
// family-12 devices without legacy conversion or frame-generator flow, so
// the file factory reads their SOFs without the conversion engine:
//   SYNIMG16  cascaded active-serial count 2, default scheme 7
//   SYNIMG32  cascaded count 3, default scheme 7, AES supported
//   SYNIMG64  default scheme -1 (none)
// One root per test program (ROOT_ENVIRONMENT); DEVINFO_SCOPE puts other
// values in place for a test (a scheme of 25, two differing schemes) and the
// defaults back afterwards. SOF files are written in the tests by the
// container writer (write_sof).
//
// Roots of fixture devices alone (no shipped database) are written by
// write_parts_root from parts-list entries that fixture_part makes.
//
// Used by the conversion-setup tests that fill setups from object files and
// by the precheck tests of fixture devices.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "device/device_fixture.h"
#include "devicedb/devicedb_compact.h"
#include "devicedb/devicedb_tables.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pofio_export.h"
#include "support/devicedb_root_environment.h"
#include "support/test_support.h"

namespace cof_fixture {

namespace fs = std::filesystem;

inline constexpr const char* CHAIN_2 = "SYNIMG16";
inline constexpr const char* CHAIN_3 = "SYNIMG32";
inline constexpr const char* CHAIN_NONE = "SYNIMG64";

// Device-information keys per die name.
using PATCHES = std::map<std::string, nlohmann::json>;

inline PATCHES default_patches() {
    return {{CHAIN_2, {{"supported_max_cascaded_asc_count", 2}, {"default_config_scheme", 7}}},
            {CHAIN_3, {{"supported_max_cascaded_asc_count", 3}, {"default_config_scheme", 7}, {"aes_supported", true}}},
            {CHAIN_NONE, {{"default_config_scheme", -1}}}};
}

inline fs::path table_of(const fs::path& root) { return root / "platform" / "devicedb.json"; }
inline fs::path pristine_of(const fs::path& root) { return root / "devicedb.shipped.json"; }

// Writes the root's compiled table: the shipped one with `patches` over the
// default patches, then drops what the process read of the old one.
inline void apply_patches(const fs::path& root, const PATCHES& patches) {
    // The shipped table is parsed once while it stays the same: tests swap device
    // information many times, and parsing it is most of a swap's cost.
    // A test may write its own shipped table, so the text read decides.
    static std::string pristine_text;
    static nlohmann::json pristine;
    // Each table written so far (by its patches) with its compact form
    // (devicedb/devicedb_compact.h), made once: a swap back to a table seen
    // before writes both files, and the process reads the table by decoding
    // the compact form instead of parsing the JSON again. The reader decodes
    // it only when it was made from exactly the JSON beside it.
    struct TABLE {
        std::string json;
        std::string compact;
    };
    static std::map<std::string, TABLE> tables;
    std::string text = test_support::read_text(pristine_of(root));
    const bool new_pristine = text != pristine_text;
    if (new_pristine) {
        pristine = nlohmann::json::parse(text);
        pristine_text = std::move(text);
        tables.clear();
    }
    PATCHES all = default_patches();
    for (const auto& [name, keys] : patches)
        for (const auto& [key, value] : keys.items()) all[name][key] = value;
    // Most cases run under the defaults: a table already written with the
    // same values is not written and reloaded again.
    static fs::path written_root;
    static PATCHES written;
    if (!new_pristine && written_root == root && written == all) {
        ZOD_AVOICE_INDEX::unload();
        return;
    }
    const auto [entry, added] = tables.try_emplace(nlohmann::json(all).dump());
    TABLE& made = entry->second;
    if (added) {
        nlohmann::json table = pristine;
        for (nlohmann::json& die : table["dies"]) {
            const auto it = all.find(die["name"].get<std::string>());
            if (it == all.end()) continue;
            for (const auto& [key, value] : it->second.items()) die["devinfo"][key] = value;
        }
        made.json = table.dump(1);
        made.compact = devicedb_compact_encode(devicedb_parse_tables(made.json), made.json);
    }
    test_support::write_text(table_of(root), made.json);
    test_support::write_text(root / "platform" / "devicedb.bin", made.compact);
    devicedb_tables_reload();
    ZOD_AVOICE_INDEX::unload();
    written_root = root;
    written = all;
}

inline fs::path current_root() {
    const char* root = std::getenv("VELLUM_DEVICEDB");
    EXPECT_NE(root, nullptr);
    return root ? fs::path(root) : fs::path();
}

class ROOT_ENVIRONMENT : public test_support::DEVICEDB_ROOT_ENVIRONMENT {
protected:
    void build(const fs::path& root) override {
        fs::copy(gen_get_device_db_fullpath(), root,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::copy_file(table_of(root), pristine_of(root));
        apply_patches(root, {});
    }
};

// Other device information for as long as it lives (no setup may outlive
// it: the device index is dropped at both ends).
class DEVINFO_SCOPE {
public:
    explicit DEVINFO_SCOPE(const PATCHES& patches) { apply_patches(current_root(), patches); }
    ~DEVINFO_SCOPE() { apply_patches(current_root(), {}); }
    DEVINFO_SCOPE(const DEVINFO_SCOPE&) = delete;
    DEVINFO_SCOPE& operator=(const DEVINFO_SCOPE&) = delete;
};

inline const ZOD_AVOICE* device(const std::string& name) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
}

// The main-area and option-register bits of the three chain devices (any
// other device: those of SYNIMG16).
inline void image_size_of(const std::string& name, uint64_t& bits, uint32_t& option_bits) {
    bits = name == CHAIN_3 ? 64 : name == CHAIN_NONE ? 128 : 96;
    option_bits = name == CHAIN_3 ? 32 : name == CHAIN_NONE ? 64 : 16;
}

// A configuration image of the device with recognisable bytes; the option
// register starts with `option_reg` (the rest clear).
inline PGMIO_BITFIELD* make_image(const std::string& name, const std::string& core_list = "",
                                  const std::vector<uint8_t>& option_reg = {}) {
    uint64_t bits = 0;
    uint32_t option_bits = 0;
    image_size_of(name, bits, option_bits);
    auto* image = new PGMIO_BITFIELD("Programmer", bits, false, 0, false, 0, false, option_bits, false);
    for (uint64_t i = 0; i < image->get_byte_size(); ++i) image->get_base_address()[i] = uint8_t(i * 37u + 5u);
    EXPECT_LE(option_reg.size() * 8, option_bits);
    if (!option_reg.empty() && option_reg.size() * 8 <= option_bits)
        std::memcpy(image->get_option_reg_base_address(), option_reg.data(), option_reg.size());
    image->set_prog_mode(static_cast<PGMIO_CONFIG_SCHEME>(3));
    if (!core_list.empty()) image->set_core_list(core_list);
    return image;
}

// Writes a SOF of the device at `file`; returns its path text.
inline std::string write_sof(const fs::path& file, const std::string& name, const std::string& core_list = "",
                             const std::vector<uint8_t>& option_reg = {}) {
    std::unique_ptr<PGMIO_BITFIELD> image(make_image(name, core_list, option_reg));
    PGMIO_POFIO pofio(device(name), "sof");
    EXPECT_TRUE(pofio.write_file(FIO_PATH(file.string()), image.get(), name, nullptr, nullptr, nullptr, nullptr, 0,
                                 false, false, 0))
        << file;
    return file.string();
}

// The parts-list entry of a fixture device with a die of its own, whose
// number also makes the device's id code.
inline device_fixture::PARTS_ENTRY fixture_part(const std::string& name, int32_t die, int32_t family,
                                                int32_t user_family, const std::string& pcf,
                                                const std::string& extra = "0x00000000000000000000") {
    device_fixture::PARTS_ENTRY e;
    e.name = name;
    e.die = die;
    e.family = family;
    e.user_family = user_family;
    e.pcf = pcf;
    e.extra = extra;
    e.idcodes = {{"0x0" + std::to_string(die) + "0DD", "0x0FFFFFFF"}};
    return e;
}

// Writes a root that holds the given parts alone: the parts list and the
// compiled table of their dies, each of its entry's family; `devinfo` puts
// values (by die) over a die's device information.
inline void write_parts_root(const fs::path& root, const std::vector<device_fixture::PARTS_ENTRY>& parts,
                             const std::map<int32_t, nlohmann::json>& devinfo = {}) {
    fs::create_directories(root / "programmer");
    fs::create_directories(root / "platform");
    std::string text;
    std::vector<device_fixture::DIE> dies;
    for (const device_fixture::PARTS_ENTRY& e : parts) {
        text += device_fixture::parts_line(e);
        dies.push_back({e.die, e.family, false});
    }
    nlohmann::json tables = nlohmann::json::parse(device_fixture::tables_json(dies));
    for (nlohmann::json& die : tables["dies"]) {
        const auto it = devinfo.find(die["value"].get<int32_t>());
        if (it == devinfo.end()) continue;
        for (const auto& [key, value] : it->second.items()) die["devinfo"][key] = value;
    }
    test_support::write_text(root / "programmer" / "pgm_parts.txt", text);
    test_support::write_text(root / "platform" / "devicedb.json", tables.dump(1));
}

}  // namespace cof_fixture
