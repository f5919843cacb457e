// The messages a recorder holds, in posting order: their catalog ids (the
// short form tests compare when the texts are asserted elsewhere), or each
// as one line of severity, id and filled text. Also the severity letters
// that begin a catalog key.
#pragma once

#include <string>
#include <vector>

#include "noticer/noticer.h"

namespace test_support {

inline std::vector<unsigned> message_ids(const MSG_RECORDER& recorder) {
    std::vector<unsigned> out;
    for (const MSG_RECORD& m : recorder.records()) out.push_back(m.id);
    return out;
}

// "E", "W", "I", "O" or "YN".
inline std::string severity_letters(MSG_SEVERITY severity) {
    switch (severity) {
        case MSG_SEVERITY::ERROR: return "E";
        case MSG_SEVERITY::WARNING: return "W";
        case MSG_SEVERITY::INFO: return "I";
        case MSG_SEVERITY::OK_PROMPT: return "O";
        case MSG_SEVERITY::YES_NO: return "YN";
    }
    return "?";
}

// "<severity letters> <id> <filled text>" per message.
inline std::vector<std::string> message_lines(const MSG_RECORDER& recorder) {
    std::vector<std::string> out;
    for (const MSG_RECORD& m : recorder.records())
        out.push_back(severity_letters(m.severity) + " " + std::to_string(m.id) + " " + m.text);
    return out;
}

}  // namespace test_support
