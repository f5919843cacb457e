// PGMIO_JAM's byte-code conversion: a STAPL text input is compiled into a
// temporary byte-code file by the byte-code compiler, and the compiler's
// message text decides the result (a CRC mismatch may be accepted by the
// user of an interactive process; a missing CRC statement and a text the
// compiler refuses are errors).
//
// Called by the device-file reader for STAPL inputs.
#include "pgmio_jam_export.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "basekit/basekit.h"
#include "basekit/no_cancel.h"
#include "basekit/side_folder.h"
#include "bytecoder/bytecoder.h"
#include "noticer/noticer.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"

namespace {

constexpr size_t k_max_line = 1023;  // characters of a source line looked at

// Line n (1-based) of the text file, at most k_max_line characters and
// without its line end; "" when the file has fewer lines.
std::string source_line(const std::string& path, int n) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    for (int k = 0; k < n; ++k)
        if (!std::getline(in, line)) return std::string();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > k_max_line) line.resize(k_max_line);
    return line;
}

// Posts that the source is no valid STAPL file.
bool refuse_source(const std::string& source) {
    std::unique_ptr<MSG_E> msg(pgmio_msg_e_invalid_file(source, "JAM"));
    msg->post();
    return false;
}

// Judges a non-empty compiler message; true only when the user accepts a
// CRC mismatch. A CRC mismatch in a process without user interface fails
// without a message; a missing CRC statement and every other complaint of
// the compiler (a malformed or unsupported statement, a source it could not
// read) are posted.
bool judge_message(const std::string& source, const std::string& message) {
    const size_t comma = message.find(',');
    if (comma == std::string::npos) return refuse_source(source);
    int n = 0;
    unsigned found = 0;
    unsigned expected = 0;
    if (std::sscanf(message.c_str() + comma + 1, "%d,%x,%x", &n, &found, &expected) != 3 || n <= 0)
        return refuse_source(source);
    const std::string line = source_line(source, n);
    if (line.compare(0, 3, "CRC") == 0 && ((found ^ expected) & 0xFFFFu) != 0) {
        if (!gen_get_is_ui_process()) return false;
        std::unique_ptr<MSG_YN> question(pgmio_msg_yn_crc_mismatch(found, expected));
        return question->prompt(nullptr) == MSG_PROMPT::YES;
    }
    if (line.empty()) {
        std::unique_ptr<MSG_E> msg(pgmio_msg_e_crc_missing());
        msg->post();
        return false;
    }
    return refuse_source(source);
}

}  // namespace

bool PGMIO_JAM::convert_jam_to_jbc(FIO_PATH source, std::string* temporary_name, int64_t* file_time) {
    const std::string full = source.fullpath();
    FIO_STAT status;
    if (!FIO_FILE_SYSTEM::status(source, &status)) {
        pgmio_post_file_io_error(full);
        return false;
    }
    if (file_time != nullptr) *file_time = status.modify_time;

    // The byte code goes to the side folder of the caller's scope, which
    // removes it, written through the descriptor of its creation.
    GEN_SIDE_FOLDER* side = GEN_SIDE_FOLDER::current();
    std::string temporary;
    const BK_FD code(side != nullptr ? side->create("JAM", "jam", temporary) : -1);
    if (code.get() < 0) {
        pgmio_post_file_io_error(side != nullptr ? side->where() : gen_get_temp_path());
        return false;
    }
    if (temporary_name != nullptr) *temporary_name = temporary;

    std::string message;
    const int result = jbc2_compile_to_fd(full.c_str(), code.get(), 1, &message);
    if (message.empty()) return result == 0;
    const bool accepted = judge_message(full, message);
    trace_jbc_message(message);
    return accepted;
}

void PGMIO_JAM::jbc_message(int kind, const char* file, uint32_t line, const char* text1, const char* text2) {
    pgmio_trace(2, "JBC %s [%s(%lu)] : %s %s", kind != 0 ? "error" : "warning", file ? file : "",
                static_cast<unsigned long>(line), text1 ? text1 : "", text2 ? text2 : "");
}
