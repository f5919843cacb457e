// Fuzz target of parameter files (progshared's PROGSHARED_PARAM_FILE_MANAGER)
// and of fuse files read into the fuse model of a shipped device.
//
// Input: byte 0 chooses the device (bit 0: ORVELTARND1 or TESKARD1) and the
// caller's read-only permission (bit 1); the rest is the file. A parameter
// file the manager reads must write and read back to the same values; a
// fuse file the model takes must write a file that the model takes again
// and that writes the same text. Rejected files are messages only: an
// internal error is a finding, and the sanitizers catch reads outside a
// bank buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_internal_error.h"
#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pgmio_device_export.h"
#include "pgmio_fuse_export.h"
#include "progshared/progshared.h"

namespace fuse_file_fuzz {

namespace {

// A broken property names its line before the abort, for the finding's
// report.
void check_at(bool ok, int line) {
    if (ok) return;
    std::fprintf(stderr, "fuse_file_fuzz: the property of line %d does not hold\n", line);
    std::abort();
}
#define check(ok) check_at((ok), __LINE__)

// The text without its "beta_counter" line: the beta counter is written but
// never taken from a file.
std::string without_beta(const std::string& text) {
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size() - 1;
        const std::string line = text.substr(pos, nl - pos + 1);
        if (line.rfind("beta_counter ", 0) != 0) out += line;
        pos = nl + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::WORK_DIR work("fuse_file_fuzz_");
    if (size == 0) return 0;
    MSG_RECORDER quiet;
    const uint8_t mode = data[0];
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string in = (work.path() / "in.fuse").string();
    const std::string out = (work.path() / "out.fuse").string();
    const std::string again = (work.path() / "again.fuse").string();
    fuzz_support::write_file(in, input);

    fuzz_support::without_internal_errors([&] {
        PROGSHARED_PARAM_FILE_MANAGER manager;
        std::string error;
        if (manager.read(in, error)) {
            check(manager.write(out, error));
            PROGSHARED_PARAM_FILE_MANAGER reread;
            check(reread.read(out, error));
            check(reread.values() == manager.values());
        }

        const ZOD_AVOICE* device =
            ZOD_AVOICE_INDEX::lookup_device(std::string((mode & 1) ? "TESKARD1" : "ORVELTARND1"));
        if (device == nullptr) return;
        PGMIO_FUSE fuse;
        fuse.init(device);
        if (!fuse.read_fuse_file(in, (mode & 2) != 0)) return;
        check(fuse.write_fuse_file(out));
        std::string first;
        {
            PROGSHARED_PARAM_FILE_MANAGER text;
            check(text.read(out, error));
            for (const auto& [name, value] : text.values()) first += name + " = " + value + "\n";
        }
        fuzz_support::write_file(in, without_beta(first));
        PGMIO_FUSE second;
        second.init(device);
        check(second.read_fuse_file(in, true));
        check(second.write_fuse_file(again));
        PROGSHARED_PARAM_FILE_MANAGER a, b;
        check(a.read(out, error) && b.read(again, error));
        check(a.values() == b.values());
    });
    return 0;
}

#undef check

}  // namespace fuse_file_fuzz
