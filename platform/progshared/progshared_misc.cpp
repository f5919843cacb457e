// progshared: the reflected CRC-16 step (whole bytes through the shared CRC
// engine), extension matching of path texts and the numbered hidden
// switches (stand-in). Declared in progshared.h.
//
// Callers: the chain element (ICB backup-block check, file-kind tests during
// creation, the integrity-check switch of creation).
#include <memory>
#include <string>

#include "prefstore/prefstore.h"
#include "progshared/crc_engine.h"
#include "progshared/progshared.h"

namespace {

// The table engine of a reflected 16-bit polynomial; the last one asked for
// is kept per thread (callers use one polynomial for a whole run).
const PGMIO_CRC& reflected_engine(uint16_t polynomial) {
    thread_local uint16_t cached = 0;
    thread_local std::unique_ptr<PGMIO_CRC> engine;
    if (!engine || cached != polynomial) {
        // The engine takes the polynomial in normal (not reflected) form.
        uint16_t normal = 0;
        for (unsigned bit = 0; bit < 16; ++bit)
            if ((polynomial >> bit) & 1u) normal = static_cast<uint16_t>(normal | (1u << (15 - bit)));
        engine = std::make_unique<PGMIO_CRC>(PGMIO_CRC_MODEL{16, normal, 0, true, true, 0});
        cached = polynomial;
    }
    return *engine;
}

}  // namespace

uint16_t PROGSHARED::calculate_crc16(uint16_t crc, uint32_t data, unsigned n_bits, uint16_t polynomial) {
    if (n_bits > 32) n_bits = 32;
    unsigned i = 0;
    if (n_bits >= 8) {
        // Whole bytes one table step each; the bits left over one by one.
        const PGMIO_CRC& engine = reflected_engine(polynomial);
        uint32_t reg = crc;
        for (; i + 8 <= n_bits; i += 8) reg = engine.update_byte(reg, static_cast<uint8_t>(data >> i));
        crc = static_cast<uint16_t>(reg);
    }
    for (; i < n_bits; ++i) {
        const bool feedback = ((crc ^ (data >> i)) & 1u) != 0;
        crc = static_cast<uint16_t>(crc >> 1);
        if (feedback) crc = static_cast<uint16_t>(crc ^ polynomial);
    }
    return crc;
}

bool PROGSHARED::match_extension(const std::string& path, const std::string& extension) {
    std::string want = extension;
    if (!want.empty() && want.front() == '.') want.erase(0, 1);
    // The last extension of the file name (text after the last '.' that
    // follows the last folder separator).
    const size_t slash = path.find_last_of("/\\");
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < name_start || dot == name_start) return false;
    return compare_string(std::string_view(path).substr(dot + 1), want, false);
}

bool PROGSHARED_INI::get_boolean(int number, bool default_value) {
    return cfg_is_on("progshared_boolean_" + std::to_string(number), default_value);
}

bool PROGSHARED_INI::get_boolean(const std::string& name, bool default_value) {
    return cfg_is_on(name, default_value);
}
