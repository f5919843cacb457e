// Fuzz target: the attestation root writer's subject reader on arbitrary
// bytes taken as a DER-encoded X.509 name. Read entry by entry, every value
// is non-empty, every name is non-empty, and the device-key mark is decided
// on the attribute that sorts first without running past long values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "pgmio_attest_root_bin_writer_export.h"

namespace attest_subject_fuzz {

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::map<std::string, std::string> names;
    const bool read = PGMIO_ATTEST_ROOT_BIN_WRITER::subject_names_of_der(data, size, names);
    if (!read) check(names.empty());
    for (const auto& [name, value] : names) check(!name.empty() && !value.empty());
    const bool marked = PGMIO_ATTEST_ROOT_BIN_WRITER::marks_device_key(names);
    if (marked) {
        const std::string& first = names.begin()->second;
        check(first.size() <= 1024 && first.find(":PU:") != std::string::npos &&
              first.find("Kovar:") != std::string::npos);
    }
    return 0;
}

}  // namespace attest_subject_fuzz
