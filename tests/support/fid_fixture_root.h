// Fixture device databases for the fault-injection tests: a copy of the
// shipped database (tests/support/devicedb_root_environment.h builds it
// under a root) changed in the ways those tests need. The fault-injection
// flag lives in the compiled device table (a die's device information,
// `support_fault_injection`), the database in programmer/<pcf>.fid
// (docs/fid.md), written with progassist's writer.
//
//   copy_shipped_database(root)        the shipped files, without the compact
//                                      table (which answers only for the text
//                                      it was made from)
//   set_fault_injection_flag(root, die, on)
//   write_fid(root, pcf, db), remove_fid(root, pcf)
//   frame_database(frames, bits)       a frame-based database of `frames`
//                                      EDCRC frames of `bits` bits, every map
//                                      the identity over image frames of
//                                      `bits` bits
//
// Ready-made roots (each on a fresh copy):
//   flag_clear_root                    SYNPRORM keeps its database, its flag
//                                      is clear
//   flag_without_fid_root              SYNPRORM keeps its flag, its database
//                                      is gone
//   family7_root                       ORMANDIIGZD1 (family 7, outside the
//                                      seven FIF families) has flag and
//                                      database
//   caldrith5es_root                   CALDRITH5ES and CALDRITH5ES2 (family 51,
//                                      PCF names "caldrith5es",
//                                      "caldrith5es2") have flag and database
//   test_contents_root                 SYNPRORM with 5 EDCRC frames and
//                                      CALDRITH1 with 8 (the frame counts the
//                                      test contents of the 28nm and 20nm
//                                      classes require)
//
// Callers: fault-injection tests that need such a database root.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "basekit/basekit.h"
#include "progassist/fidq_database.h"
#include "support/test_support.h"

namespace test_support::fid_roots {

// Dies and programming-control names of the devices the roots change.
inline constexpr int32_t DIE_SYNPRORM = 3840;
inline constexpr int32_t DIE_CALDRITH1 = 4152;
inline constexpr int32_t DIE_ORMANDIIGZD1 = 2007;
inline constexpr int32_t DIE_CALDRITH5ES = 2051;
inline constexpr int32_t DIE_CALDRITH5ES2 = 3511;

inline void copy_shipped_database(const std::filesystem::path& root) {
    std::filesystem::copy(gen_get_device_db_fullpath(), root, std::filesystem::copy_options::recursive |
                                                                   std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(root / "platform" / "devicedb.bin");
}

// Sets the flag in the device information of die `die` of the compiled
// table (the die record carries the merged family and die values).
inline void set_fault_injection_flag(const std::filesystem::path& root, int32_t die, bool on) {
    const std::filesystem::path table = root / "platform" / "devicedb.json";
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(read_text(table));
    bool found = false;
    for (auto& d : doc["dies"]) {
        if (d["value"].get<int32_t>() != die) continue;
        d["devinfo"]["support_fault_injection"] = on;
        found = true;
    }
    ASSERT_TRUE(found) << "die " << die;
    write_text(table, doc.dump(2));
    std::filesystem::remove(root / "platform" / "devicedb.bin");
}

inline void write_fid(const std::filesystem::path& root, const std::string& pcf, const FIDQ_DATABASE& db) {
    std::filesystem::create_directories(root / "programmer");
    write_bytes(root / "programmer" / (pcf + ".fid"), fidq_database_bytes(db));
}

inline void remove_fid(const std::filesystem::path& root, const std::string& pcf) {
    std::filesystem::remove(root / "programmer" / (pcf + ".fid"));
}

inline FIDQ_DATABASE frame_database(uint32_t frames, uint32_t bits) { return fidq_identity_database(frames, bits); }

inline void flag_clear_root(const std::filesystem::path& root) {
    copy_shipped_database(root);
    set_fault_injection_flag(root, DIE_SYNPRORM, false);
}

inline void flag_without_fid_root(const std::filesystem::path& root) {
    copy_shipped_database(root);
    remove_fid(root, "synprorm");
}

inline void family7_root(const std::filesystem::path& root) {
    copy_shipped_database(root);
    set_fault_injection_flag(root, DIE_ORMANDIIGZD1, true);
    write_fid(root, "ormandiigzd1", frame_database(4, 40));  // 4 frames of 48 bits, 8 of them EDCRC bits
}

inline void caldrith5es_root(const std::filesystem::path& root) {
    copy_shipped_database(root);
    set_fault_injection_flag(root, DIE_CALDRITH5ES, true);
    set_fault_injection_flag(root, DIE_CALDRITH5ES2, true);
    write_fid(root, "caldrith5es", frame_database(1, 96));
    write_fid(root, "caldrith5es2", frame_database(2, 96));
}

inline void test_contents_root(const std::filesystem::path& root) {
    copy_shipped_database(root);
    write_fid(root, "synprorm", frame_database(5, 96));
    write_fid(root, "caldrith1", frame_database(8, 1024));
}

}  // namespace test_support::fid_roots
