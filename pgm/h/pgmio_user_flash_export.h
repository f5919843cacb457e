// User flash parts: flash memories the device database does not know,
// described by the user (name, JEDEC-style manufacturer, device and extended
// ids, a command-set flag and four program times) and kept in the per-user
// store of platform/regstore under the JTAG server's root key, one sub-key
// "FlashPart-%X" per part with nine text values.
//
// The part key K: bits 31-24 the low byte of the manufacturer id, 23-16 the
// low byte of the device id, 15-8 bits 23-16 of the extended id, 7-0 bits
// 7-0 of the extended id. Numbers are stored as signed decimal text.
//
// Reads never create the store or open it for writing. A part whose name has
// 32 or more characters is not stored (it could not be read back). No
// messages are posted.
//
// Callers: other tools of the suite (exported).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pgmio_export.h"

// One user flash part.
struct PGMIO_EXPORT FLASH_DEVICE {
    uint32_t devid = 0;          // "Devid"
    std::string name;            // "Name"
    uint32_t manufacid = 0;      // "Manufacid"
    uint32_t extid = 0;          // "Extid"
    bool usekovar = false;       // "Usekovar"
    uint32_t typwordptime = 0;   // "Typwordptime"
    uint32_t maxwordptime = 0;   // "Maxwordptime"
    uint32_t typbuffptime = 0;   // "Typbuffptime"
    uint32_t maxbuffptime = 0;   // "Maxbuffptime"
};

class PGMIO_EXPORT PGM_USER_FLASH {
public:
    PGM_USER_FLASH() = default;
    PGM_USER_FLASH(const PGM_USER_FLASH&) = default;
    PGM_USER_FLASH(PGM_USER_FLASH&&) = default;
    PGM_USER_FLASH& operator=(const PGM_USER_FLASH&) = default;
    PGM_USER_FLASH& operator=(PGM_USER_FLASH&&) = default;
    ~PGM_USER_FLASH() = default;

    // Stores the part (nine values); single failures are not reported.
    void add_user_defined_flash(const FLASH_DEVICE* device);
    // Appends every complete stored part, in ascending sub-key order, to the
    // vector; sub-keys not beginning with "FlashPart" are skipped.
    void get_user_defined_flash(std::vector<FLASH_DEVICE>* list);
    // Reads the part of one sub-key; false at the first missing or too long
    // value (the fields read before it keep their new values).
    bool load_flash_data(FLASH_DEVICE* device, const char* subkey);
    // Deletes the part's sub-key.
    bool remove_user_defined_flash(unsigned int manufacturer_id, unsigned int device_id, unsigned int extended_id);

private:
    // The value text at "subkey\name" (or a root value), kept in the cache
    // until the path is read or written again; null when absent.
    const char* get_registry_value(const std::string& path);
    bool get_value(const std::string& path, char* buffer, std::size_t size);
    // Writes (or, for a null text, deletes) a value; the sub-key is created
    // when missing.
    bool set_value(const char* path, const char* text);
    bool delete_key(const char* name);
    // The name of the sub-key at *index; advances the index.
    bool enumerate(uint32_t* index, std::string* name);

    [[maybe_unused]] uint64_t m_reserved_1 = 0;
    [[maybe_unused]] uint64_t m_reserved_2 = 0;
    std::map<std::string, std::string> m_cache;
};
