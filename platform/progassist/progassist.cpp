// progassist stand-in: the fuse database of a device, read from an optional
// JSON file beside the programming-control files (see progassist.h).
#include "progassist/progassist.h"

#include <atomic>
#include <fstream>

#include <nlohmann/json.hpp>

#include "basekit/basekit.h"

namespace {

std::atomic<int> g_live{0};

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Reads the bank list; false (and nothing kept) on any deviation from the
// documented layout.
bool read_banks(const std::string& file, std::vector<FUSE_BANK_INFO>& banks) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
    // tests.
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("banks") || !doc["banks"].is_array()) return false;
    // This helper and the two after it treat a missing key as fine and leave the field's default;
    // only a value of the wrong kind fails.
    auto u32 = [](const nlohmann::json& obj, const char* key, uint32_t& out) {
        if (!obj.contains(key)) return true;
        const auto& v = obj[key];
        // Read as 64 bits first, so 4294967296 is refused instead of being cut to 0. Negative
        // numbers and fractions fail the unsigned test.
        if (!v.is_number_unsigned() || v.get<uint64_t>() > 0xFFFFFFFFu) return false;
        out = static_cast<uint32_t>(v.get<uint64_t>());
        return true;
    };
    auto text = [](const nlohmann::json& obj, const char* key, std::string& out) {
        if (!obj.contains(key)) return true;
        if (!obj[key].is_string()) return false;
        out = obj[key].get<std::string>();
        return true;
    };
    auto flag = [](const nlohmann::json& obj, const char* key, bool& out) {
        if (!obj.contains(key)) return true;
        if (!obj[key].is_boolean()) return false;
        out = obj[key].get<bool>();
        return true;
    };
    // Collected apart from banks, so a fault in a late entry leaves the caller's vector as it was.
    std::vector<FUSE_BANK_INFO> result;
    for (const auto& b : doc["banks"]) {
        if (!b.is_object()) return false;
        FUSE_BANK_INFO bank;
        if (!u32(b, "bank", bank.bank) || !u32(b, "start_row", bank.start_row) || !u32(b, "row_count", bank.row_count))
            return false;
        // A bank without this key is kept with no fuses read for it.
        if (b.contains("fuses")) {
            if (!b["fuses"].is_array()) return false;
            for (const auto& f : b["fuses"]) {
                // bit_size is the one key a fuse must have; the others may be absent.
                if (!f.is_object() || !f.contains("bit_size")) return false;
                FUSE_INFO fuse;
                if (!u32(f, "row", fuse.row) || !u32(f, "bit", fuse.bit) || !u32(f, "bit_size", fuse.bit_size) ||
                    !u32(f, "kind", fuse.kind) || !text(f, "name", fuse.name) ||
                    !text(f, "user_name", fuse.user_name) || !flag(f, "read_only", fuse.read_only) ||
                    !flag(f, "hidden", fuse.hidden) || !flag(f, "write_ini_ctrl", fuse.write_ini_ctrl) ||
                    !flag(f, "hex_allowed", fuse.hex_allowed))
                    return false;
                bank.fuses.push_back(std::move(fuse));
            }
        }
        result.push_back(std::move(bank));
    }
    banks = std::move(result);
    return true;
}

}  // namespace

// Only device_pcf selects the file, in lower case and with nothing cut off: "ABC" reads abc.json.
// A refused name or a failed read raises no error, and get_fuse_bank_info_vec then returns null.
FUSE_DB_ASSISTANT::FUSE_DB_ASSISTANT(const std::string& /*family_pcf*/, const std::string& device_pcf,
                                     const std::string& /*extra*/) {
    ++g_live;
    const std::string name = lower(device_pcf);
    // Only plain names select a file (no folders, nothing hidden).
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name[0] == '.')
        return;
    const std::string file = gen_get_device_db_fullpath() + "/programmer/fuse/" + name + ".json";
    m_has_banks = read_banks(file, m_banks);
}

// A copy is counted too, because its destructor will take one off like that of any other object.
FUSE_DB_ASSISTANT::FUSE_DB_ASSISTANT(const FUSE_DB_ASSISTANT& other)
    : m_has_banks(other.m_has_banks), m_banks(other.m_banks) {
    ++g_live;
}

FUSE_DB_ASSISTANT::~FUSE_DB_ASSISTANT() { --g_live; }

// Null means no usable file, while an empty vector means a valid file whose bank list is empty.
// The pointer is good only while this object lives.
const std::vector<FUSE_BANK_INFO>* FUSE_DB_ASSISTANT::get_fuse_bank_info_vec() const {
    return m_has_banks ? &m_banks : nullptr;
}

const std::vector<FUSE_INFO>* FUSE_DB_ASSISTANT::get_fuse_info_vec(uint32_t bank) const {
    // Compares the bank's own number, not its place in the list. If two banks share a number, the
    // first one in the file is found.
    for (const auto& b : m_banks)
        if (b.bank == bank) return &b.fuses;
    return nullptr;
}

// Searches in file order and compares exactly, letter case included, so the first match wins.
// Without a match, bank keeps the caller's value and a default FUSE_INFO comes back.
FUSE_INFO FUSE_DB_ASSISTANT::get_fuse_info(const std::string& user_name, uint32_t& bank) const {
    for (const auto& b : m_banks)
        for (const auto& f : b.fuses)
            if (f.user_name == user_name) {
                bank = b.bank;
                return f;
            }
    return FUSE_INFO{};
}

int FUSE_DB_ASSISTANT::live_count() { return g_live.load(); }
