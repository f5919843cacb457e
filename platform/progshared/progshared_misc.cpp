// progshared: the reflected CRC-16 step, extension matching of path texts and
// the numbered hidden switches (stand-in). Declared in progshared.h.
//
// Callers: the chain element (ICB backup-block check, file-kind tests during
// creation, the integrity-check switch of creation).
#include <string>

#include "prefstore/prefstore.h"
#include "progshared/progshared.h"

uint16_t PROGSHARED::calculate_crc16(uint16_t crc, uint32_t data, unsigned n_bits, uint16_t polynomial) {
    if (n_bits > 32) n_bits = 32;
    for (unsigned i = 0; i < n_bits; ++i) {
        const bool feedback = ((crc ^ (data >> i)) & 1u) != 0;
        crc = static_cast<uint16_t>(crc >> 1);
        if (feedback) crc = static_cast<uint16_t>(crc ^ polynomial);
    }
    return crc;
}

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool PROGSHARED::match_extension(const std::string& path, const std::string& extension) {
    std::string want = extension;
    if (!want.empty() && want.front() == '.') want.erase(0, 1);
    // The last extension of the file name (text after the last '.' that
    // follows the last folder separator).
    const size_t slash = path.find_last_of("/\\");
    const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < name_start || dot == name_start) return false;
    const std::string have = path.substr(dot + 1);
    if (have.size() != want.size()) return false;
    for (size_t i = 0; i < have.size(); ++i)
        if (lower(have[i]) != lower(want[i])) return false;
    return true;
}

bool PROGSHARED_INI::get_boolean(int number, bool default_value) {
    return cfg_is_on("progshared_boolean_" + std::to_string(number), default_value);
}
