// pgmio_xml_append_ascii_text (h/pgmio_xml_text.h): UTF-8 texts in the
// US-ASCII XML files that vellum writes by hand. Called by the pin-state
// writer (chain) and the conversion-setup file writer (setup).
#include "pgmio_xml_text.h"

#include <cstdint>

#include "basekit/basekit.h"

namespace {

// Tab and line feed are the control characters a name or path may hold.
bool refused_control(int32_t code) {
    return (code < 0x20 && code != '\t' && code != '\n') || (code >= 0x7F && code <= 0x9F);
}

}  // namespace

bool pgmio_xml_append_ascii_text(std::string& out, const std::string& text, bool controls_allowed) {
    size_t length = 1;
    for (size_t i = 0; i < text.size(); i += length) {
        const int32_t code = gen_utf8_char(text, i, length);
        if (!gen_xml10_char(code) || (!controls_allowed && refused_control(code))) return false;
        switch (code) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (code >= 0x20 && code < 0x7F)
                    out += static_cast<char>(code);
                else
                    out += "&#" + std::to_string(code) + ";";
                break;
        }
    }
    return true;
}
