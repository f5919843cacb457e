// PGMIO_FBGEN_BIT_ACCESS: the bit-access record that the frame-generator
// bridge attaches to a chain element, and PGMIO_FBGEN_BIT_SETTING, one
// programmer setting handed to the frame generator.
//
// The record owns its mirror generator (which receives the element's option
// bits and every programmer setting, so the option bits stay readable after
// the build) and its setting records; the chain element owns the record
// (set_bit_access) and deletes it with itself.
//
// Callers: the chain element (destruction) and the frame-generator bridge.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "pgmio_export.h"

class FBGEN_IGEN;

struct PGMIO_FBGEN_BIT_SETTING {
    std::string group_name;  // generator block that receives the setting
    std::string block_name;  // data area inside that block
    std::string data_name;   // field inside that area
    std::vector<uint8_t> value;  // (width + 7) / 8 bytes
    uint32_t width = 0;          // value bits
};

class PGMIO_EXPORT PGMIO_FBGEN_BIT_ACCESS {
public:
    PGMIO_FBGEN_BIT_ACCESS() = default;
    // Deletes the mirror generator, releases the setting records and empties
    // the name set.
    ~PGMIO_FBGEN_BIT_ACCESS();
    PGMIO_FBGEN_BIT_ACCESS(const PGMIO_FBGEN_BIT_ACCESS&) = delete;
    PGMIO_FBGEN_BIT_ACCESS& operator=(const PGMIO_FBGEN_BIT_ACCESS&) = delete;

    // The mirror generator (owned; null until the bridge makes it). Setting
    // a new one deletes the one held.
    FBGEN_IGEN* get_mirror_generator() const { return m_mirror; }
    void set_mirror_generator(FBGEN_IGEN* generator);
    // Settings in the order they were appended (owned).
    std::list<PGMIO_FBGEN_BIT_SETTING*>& get_settings() { return m_settings; }
    // Generator block names already registered (name -> registered).
    std::map<std::string, bool>& get_block_names() { return m_block_names; }

private:
    FBGEN_IGEN* m_mirror = nullptr;
    std::list<PGMIO_FBGEN_BIT_SETTING*> m_settings;
    std::map<std::string, bool> m_block_names;
};
