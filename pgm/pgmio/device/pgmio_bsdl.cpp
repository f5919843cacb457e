// BSDL reader PGMIO_BSDL (pgm/h/pgmio_bsdl_export.h): the entity name, the
// instruction length and the IDCODE register of a BSDL file, and the
// definition of the device in the JTAG server and the device index.
//
// Lines are read whole whatever their length, trimmed and upper-cased; the
// keyword tests work on that text. The IDCODE register may stand on the
// attribute line or spread over the following lines as quoted pieces joined
// by '&' and ended by ';'; "--" lines are comments. A register whose bits
// are not exactly 32 is ignored.
//
// The definition checks the name against the index before it asks the JTAG
// server, so a refused name never leaves a definition behind in the server,
// and the JTAG description is made only when the index takes it over.
//
// Callers: other tools of the suite.
#include <memory>
#include <string>

#include "basekit/basekit.h"
#include "heapkit/heapkit.h"
#include "pgmio_bsdl_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fstream.h"
#include "scanclient/scanclient.h"

namespace {

constexpr const char* DELIMITERS = "; \t";

bool contains(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

bool starts_with(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

// The token that starts at the first non-delimiter at or after `from` and
// ends before the next delimiter; `end` gets the delimiter's position. Empty
// when there is no token or no delimiter follows it.
std::string token_at(const std::string& line, size_t from, size_t* end = nullptr) {
    const size_t start = line.find_first_not_of(DELIMITERS, from);
    if (start == std::string::npos) return {};
    const size_t stop = line.find_first_of(DELIMITERS, start);
    if (stop == std::string::npos) return {};
    if (end) *end = stop;
    return line.substr(start, stop - start);
}

uint32_t binary_value(const std::string& bits) {
    uint32_t value = 0;
    for (char c : bits) value = (value << 1) | (c == '1' ? 1u : 0u);
    return value;
}

// Appends the bits of the first quoted piece of `line` (unless the line is a
// comment): '0'/'1' significant, 'X' don't care.
void extract_bits(const std::string& line, std::string& id, std::string& mask) {
    if (starts_with(line, "--")) return;
    const size_t open = line.find('"');
    if (open == std::string::npos) return;
    const size_t close = line.find('"', open + 1);
    if (close == std::string::npos) return;
    for (size_t i = open + 1; i < close; ++i) {
        const char c = line[i];
        if (c == '0' || c == '1') {
            id.push_back(c);
            mask.push_back('1');
        } else if (c == 'X') {
            id.push_back('0');
            mask.push_back('0');
        }
    }
}

// Passes over one line without reading a new one before the register is
// given up.
constexpr int MAX_PASSES = 30;

}  // namespace

template <class NEXT_LINE>
void PGMIO_BSDL::read_idcode_register(std::string line, NEXT_LINE next_line) {
    std::string id;
    std::string mask;
    int passes = 0;
    for (;;) {
        if (passes > MAX_PASSES) break;
        if (id.size() >= 32 && (line.empty() || !contains(line, "&"))) break;
        const bool work_again = contains(line, ";") || (contains(line, "&") && id.empty());
        if (work_again && !starts_with(line, "--")) {
            ++passes;
        } else {
            if (!next_line(line)) break;
            passes = 0;
        }
        extract_bits(line, id, mask);
    }
    if (id.size() != 32) return;
    m_jtag_id = binary_value(id);
    m_mask = binary_value(mask);
    m_idcode_found = true;
    m_allow_none = false;
}

uint32_t PGMIO_BSDL::parsing_bsdl(FIO_PATH path) {
    m_entity_found = false;
    m_ir_length_found = false;
    m_idcode_found = false;
    m_allow_none = true;
    m_jtag_id = 0;
    m_mask = 0xFFFFFFFFu;
    m_result = 0;

    std::brisko_ifstream in;
    in.open(path.fullpath().c_str(), std::ios_base::in, PGMIO_SHARE_DENY_NONE);
    auto next_line = [&in](std::string& line) {
        if (!in.good() || !std::getline(in, line)) return false;
        gen_remove_leading_and_trailing_white_spaces(line);
        stl_toupper(line);
        return true;
    };

    std::string line;
    while (!(m_ir_length_found && m_idcode_found) && next_line(line)) {
        // Entity: "ENTITY name IS".
        if (line.size() >= 6 && starts_with(line, "ENTITY")) {
            size_t end = 0;
            const std::string name = token_at(line, 6, &end);
            if (!name.empty() && end + 2 <= line.size() && line.find("IS", end) != std::string::npos) {
                m_device_name = name;
                m_entity_found = true;
            }
        }
        // "ATTRIBUTE INSTRUCTION_LENGTH OF name : ENTITY IS n;"
        if (line.size() >= 18 && contains(line, "ATTRIBUTE") && contains(line, "INSTRUCTION_LENGTH") &&
            contains(line, m_device_name) && contains(line, "ENTITY")) {
            const size_t is = line.find("IS", line.find("ENTITY") + 6);
            const std::string value = is == std::string::npos ? std::string() : token_at(line, is + 2);
            // A value that does not convert gives 0 (refused as a length
            // later), never a length left from an earlier file; one out of
            // range is clamped, so it is refused too.
            m_ir_length = static_cast<uint32_t>(gen_local_atoi(value));
            m_ir_length_found = true;
        }
        // "ATTRIBUTE IDCODE_REGISTER OF name : ENTITY IS" and its pieces.
        if (line.size() >= 15 && contains(line, "ATTRIBUTE") && contains(line, "IDCODE_REGISTER") &&
            contains(line, m_device_name) && contains(line, "ENTITY")) {
            read_idcode_register(line, next_line);
        }
    }

    if (m_entity_found && m_ir_length_found) {
        m_result = 0;
        bsdl_add_device_database();
    } else {
        m_result = 3;
    }
    return m_result;
}

void PGMIO_BSDL::bsdl_add_device_database() {
    if (m_ir_length < 2 || m_ir_length > 255) {
        m_result = 2;
        return;
    }
    if (pgmio_is_brisko_device_name(m_device_name)) {
        m_result = 1;
        return;
    }
    ZOD_AVOICE_INDEX::get_user_device_list();
    if (ZOD_AVOICE_INDEX::check_for_duplicate_name(m_device_name)) {
        m_result = m_device_name == "MULTIPLE" ? 0 : 1;
        return;
    }

    BJI_DEVICE record;
    record.idcode = m_jtag_id;
    record.mask = ~m_mask;
    record.ir_length = static_cast<uint8_t>(m_ir_length & 0xFFu);
    record.name = m_device_name.c_str();
    const BJI_ERROR error = bji_define_device(&record);
    if (error != BJI_OK) {
        m_bji_error = static_cast<uint32_t>(error);
        m_result = 4;
        return;
    }

    auto identity = std::make_unique<PGM_JTAG_INFO>(m_ir_length, m_allow_none, 0, 0, 0);
    identity->add_idcode(m_jtag_id, m_mask);
    ZOD_AVOICE_INDEX::add_user_device(m_device_name, identity.release());
}

bool PGMIO_BSDL::pgmio_is_brisko_device_name(const std::string& name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    if (device && device->is_brisko_provided()) return true;
    return name == "UFM" || name == "CFM";
}
