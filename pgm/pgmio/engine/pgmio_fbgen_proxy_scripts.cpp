// PGMIO_FBGEN_PROXY::run_python_scripts: a finished bitstream through a list
// of edit scripts (signing, encryption) that rewrite it in place and keep
// its length. A script runs inside the process through the scripting bridge
// (pybridge) or as an outside program through taskrun on temporary files.
//
// Callers: the page writers' signing of pages and helper images, the
// external encryption by script (PGMIO_F2P), the element's signing settings
// (their entries name the built-in signer).
//
// The outside program is started from an argument vector, never through a
// shell: script arguments come from setup files and reach the script byte
// for byte; the command text is built only for the trace. Its standard
// output goes into the trace file, whose lines are posted when the script
// fails. A script counts as failed when it exits non-zero, or leaves an
// output that cannot be read or does not hold exactly the bytes it was
// given; the bytes are then left as the script found them. The result is
// false when any script failed, and the frame list then keeps the bytes it
// had before the call. The script's files live in the request's private
// side folder (GEN_SIDE_FOLDER: created there exclusively, 0600; the input
// written through its descriptor) and are removed on every path.
//
// The script runs in the caller's working folder: its path, the
// interpreter's and its own arguments come from setup files as the user
// wrote them, relative ones meant from there. So the folder is not made its
// working folder; the script is handed its input and output as names below
// the folder's descriptor, which the child inherits
// ("/proc/self/fd/<n>/RBF1.rbf": looked up from the folder the descriptor
// holds, never through the folder's path in the temporary folder, where
// another user who may write it could move the folder away and put a link
// at its name). Its standard output goes straight onto the trace file's
// descriptor; output and trace are read back through the folder's
// descriptor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "basekit/basekit.h"
#include "basekit/no_cancel.h"
#include "basekit/side_folder.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_fbgen_proxy_internal.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "progshared/progshared.h"
#include "pybridge/pybridge.h"
#include "taskrun/taskrun.h"

namespace {

bool ends_with(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

// Argument 0 names an interpreter the command-line form can run.
bool is_interpreter_name(std::string_view arg) {
    for (std::string_view name : {"python", "python.exe", "pgm_py", "pgm_py.exe", "tessaly_py", "tessaly_py.exe"})
        if (ends_with(arg, name)) return true;
    return false;
}

// Argument 1 names a script file: at least one character before ".py" or
// ".pyc" (".py" alone is a function name of the embedded form).
bool is_script_name(std::string_view arg) {
    return (arg.size() > 3 && ends_with(arg, ".py")) || (arg.size() > 4 && ends_with(arg, ".pyc"));
}

// The three side files of one command-line script, in the request's side
// folder, removed when the script is done, whichever way it ends. The
// script writes its output, and its standard output the trace, there.
struct SCRIPT_FILES {
    GEN_SIDE_FOLDER side;
    std::string input;
    std::string output;
    std::string trace;
    SCRIPT_FILES() = default;
    SCRIPT_FILES(const SCRIPT_FILES&) = delete;
    SCRIPT_FILES& operator=(const SCRIPT_FILES&) = delete;
    ~SCRIPT_FILES() {
        for (const std::string* path : {&input, &output, &trace})
            if (!path->empty()) side.remove(*path);
    }
};

// Reads exactly `size` bytes of the side file `path` through the folder's
// descriptor: null when it is not a regular file of that size or cannot be
// read whole. The size is looked at before anything is read.
std::unique_ptr<unsigned char[]> read_side_file(const GEN_SIDE_FOLDER& side, const std::string& path, size_t size) {
    const BK_FD file(side.open_file(path, O_RDONLY));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) != size)
        return nullptr;
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size]);
    if (bytes == nullptr || !bk_read_exactly(file.get(), bytes.get(), size)) return nullptr;
    return bytes;
}

// Runs one command-line script over the S bytes of `buffer`. On success the
// buffer is replaced by the script's output and true returned; otherwise
// the buffer is untouched, the failure posted, and false returned.
bool run_command_script(const std::vector<std::string>& args, std::unique_ptr<unsigned char[]>& buffer, size_t size,
                        const std::string& action) {
    SCRIPT_FILES files;
    int input_fd = files.side.create("RBF", "rbf", files.input);
    files.output = files.side.create_file("RBF", "rbf");
    // The trace's creation becomes the script's standard output.
    const BK_FD trace_fd(files.side.create("DBG", "txt", files.trace));
    if (input_fd < 0 || files.output.empty() || trace_fd.get() < 0) {
        bk_close_fd(input_fd);
        pgmio_post_file_io_error(files.side.where());
        pgmio_post(pgmio_msg_e_fail_to_update_bitstream(action, args[1]));
        return false;
    }
    if (!gen_write_all_and_close(input_fd, buffer.get(), size)) {
        pgmio_post_file_io_error(files.input);
        pgmio_post(pgmio_msg_e_fail_to_update_bitstream(action, args[1]));
        return false;
    }

    std::vector<std::string> argv = args;
    argv.push_back(files.side.below_fd(files.input));
    argv.push_back(files.side.below_fd(files.output));
    if (pgmio_debug_enabled(2)) {
        std::string command;
        for (const std::string& arg : argv) command += (command.empty() ? "" : " ") + arg;
        pgmio_trace(2, "Running %s > %s", command.c_str(), files.trace.c_str());
    }
    bool ok = thr_run_argv_fds(argv, trace_fd.get(), {files.side.fd()}) == 0;
    if (ok) {
        // The output must hold the bytes the script was given, no more, no
        // fewer.
        std::unique_ptr<unsigned char[]> output = read_side_file(files.side, files.output, size);
        ok = output != nullptr;
        if (ok) buffer = std::move(output);
    }
    if (!ok) {
        pgmio_post(pgmio_msg_e_fail_to_update_bitstream(action, args[1]));
        std::vector<std::string> lines;
        if (PROGSHARED::pgm_open_input_file(files.side.below_fd(files.trace), lines, 0, false, true))
            for (const std::string& line : lines) pgmio_post(pgmio_msg_e_fail_to_update_bitstream_reason(line));
    }
    return ok;
}

// Runs one embedded script over the buffer; as run_command_script.
bool run_embedded_script(const std::vector<std::string>& args, std::unique_ptr<unsigned char[]>& buffer, size_t size,
                         const std::string& action) {
    const std::vector<std::string> rest(args.begin() + 2, args.end());
    size_t returned = 0;
    std::unique_ptr<unsigned char[]> result(
        PYBRIDGE_MGR::modify_bitstream(buffer.get(), size, returned, args[0], args[1], rest));
    if (result == nullptr || returned != size) {
        pgmio_post(pgmio_msg_e_fail_to_update_bitstream(action, args[0]));
        return false;
    }
    // The bridge's new[] buffer of the same size takes the old one's place.
    buffer = std::move(result);
    return true;
}

}  // namespace

bool PGMIO_FBGEN_PROXY::run_python_scripts(BV_LIST* frames, std::vector<std::string>& pythons,
                                           const std::string& action) {
    FBGEN_REQUIRE(!pythons.empty(), "pythons.size()");
    const std::vector<std::string> scripts = std::move(pythons);
    pythons.clear();
    if (frames == nullptr || frames->empty()) return false;
    const std::string verb = action.empty() ? "update" : action;

    // One gather of every entry's bytes.
    uint64_t total = 0;
    for (const PGMIO_BIT_VECTOR* frame : *frames) {
        const uint64_t bit_size = frame != nullptr ? frame->get_bit_size() : 0;
        FBGEN_REQUIRE(bit_size > 0 && (bit_size % 8) == 0, "bit_size > 0 && ((bit_size % 8) == 0)");
        total += bit_size / 8;
    }
    FBGEN_REQUIRE(total <= SIZE_MAX, "data");
    const size_t size = static_cast<size_t>(total);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
    FBGEN_REQUIRE(buffer != nullptr, "data");
    size_t at = 0;
    for (const PGMIO_BIT_VECTOR* frame : *frames) {
        const size_t n = static_cast<size_t>(frame->get_bit_size() / 8);
        std::memcpy(buffer.get() + at, frame->get_base_address(), n);
        at += n;
    }
    FBGEN_REQUIRE(at == size, "bit_size == size");

    // Every script runs, each on the bytes the ones before it left; one
    // failure decides the result.
    bool all_ok = true;
    for (const std::string& script : scripts) {
        std::vector<std::string> args;
        std::string error;
        // Pieces kept as written (no trimming); empty ones between two ";"
        // are dropped, so "a;;b" hands on two arguments.
        PROGSHARED::split_string(script, ";", false, false, UINT32_MAX, args, error, false);
        FBGEN_REQUIRE(args.size() >= 2, "args.size() >= 2");
        const bool ok = is_interpreter_name(args[0]) && is_script_name(args[1])
                            ? run_command_script(args, buffer, size, verb)
                            : run_embedded_script(args, buffer, size, verb);
        all_ok = all_ok && ok;
    }
    if (!all_ok) return false;

    // One copy back, each entry its own bytes.
    at = 0;
    for (PGMIO_BIT_VECTOR* frame : *frames) {
        const size_t n = static_cast<size_t>(frame->get_bit_size() / 8);
        std::memcpy(frame->get_base_address(), buffer.get() + at, n);
        at += n;
    }
    FBGEN_REQUIRE(at == size, "bit_size == size");
    return true;
}
