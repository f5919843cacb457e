// Fuzz target: HTL_ZIFSTREAM over arbitrary file contents (gzip members,
// plain bytes, truncated or corrupt gzip). The bytes go into an in-memory
// file (memfd, opened by its /proc path; a temporary file where that is not
// available), which the stream opens by name and reads with mixed request
// sizes and a seek. Any outcome is fine except a crash or a sanitizer
// report; a clean read must end without badbit, a broken one with it or
// with a short read.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "streamkit/streamkit.h"

namespace zstream_fuzz {

namespace {

struct InputFile {
    int fd = -1;
    std::string name;

    InputFile() {
        fd = static_cast<int>(::memfd_create("zstream_fuzz", MFD_CLOEXEC));
        if (fd >= 0) {
            name = "/proc/self/fd/" + std::to_string(fd);
            if (::access(name.c_str(), R_OK) == 0) return;
            ::close(fd);
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zstream_fuzz_XXXXXX";
        fd = ::mkstemp(pattern.data());
        if (fd < 0) std::abort();
        name = pattern;
    }
    ~InputFile() {
        if (name.rfind("/proc/", 0) != 0) ::unlink(name.c_str());
        ::close(fd);
    }

    void set(const uint8_t* data, size_t size) {
        if (::ftruncate(fd, 0) != 0) std::abort();
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static InputFile file;
    file.set(data, size);

    HTL_ZIFSTREAM in;
    in.open(file.name.c_str(), std::ios::in | std::ios::binary, nullptr, HTL_SHARE_DEFAULT);
    if (!in.good()) std::abort();  // a regular file always opens

    // Mixed reads: single bytes, small blocks, one block larger than the
    // stream's buffer; never more than a bounded amount in all.
    std::vector<char> buffer(1 << 20);
    size_t total = 0;
    const size_t limit = 64u << 20;
    int c = in.get();
    if (c != EOF) ++total;
    in.read(buffer.data(), 37);
    total += static_cast<size_t>(in.gcount());
    std::streampos here = in.tellg();
    if (in.good() && here != std::streampos(-1)) {
        in.seekg(0);
        in.seekg(here);
    }
    while (in.good() && total < limit) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        total += static_cast<size_t>(in.gcount());
    }
    if (in.rdbuf()->has_error() && !in.bad()) std::abort();  // a decode error must show as badbit
    in.close();
    return 0;
}

}  // namespace zstream_fuzz
