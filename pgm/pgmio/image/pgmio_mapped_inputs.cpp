// Input files whose bytes an image still reads from the file (see
// h/pgmio_mapped_inputs.h).
#include "pgmio_mapped_inputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "heapkit/heapkit_zeroed.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_msg.h"
#include "progshared/crc_engine.h"

namespace {

struct INPUT {
    const void* area;
    std::string path;
    int fd;
    uint64_t offset;
    uint64_t n;
    uint16_t crc_before;
    uint16_t crc_after;
};

struct INPUTS {
    std::mutex mutex;
    std::vector<INPUT> list;
    // Inputs found changed when their image was released: the outputs
    // built from it may still wait for their commit.
    std::vector<std::string> changed;
    std::atomic<size_t> count{0};  // entries and changed inputs, read without the lock
};

// Never destroyed: images may be released after this library's statics.
INPUTS& inputs() {
    static INPUTS* i = new INPUTS;
    return *i;
}

std::atomic<void (*)(const std::string&, PGMIO_READ_POINT)> g_read_hook{nullptr};

// Whether the file still gives the packet's n bytes and they fold the CRC
// from crc_before to crc_after, as they did when the file was read.
bool holds_checked_bytes(const INPUT& in) {
    if (mem_zeroed_file_fell_short(in.area)) return false;
    constexpr size_t BLOCK = size_t{1} << 20;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[BLOCK]);
    uint32_t crc = in.crc_before;
    for (uint64_t done = 0; done < in.n;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(BLOCK, in.n - done));
        const ssize_t got = ::pread(in.fd, buffer.get(), want, static_cast<off_t>(in.offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        crc = pgmio_crc16_x25().update(crc, buffer.get(), static_cast<size_t>(got));
        done += static_cast<uint64_t>(got);
    }
    return static_cast<uint16_t>(crc) == in.crc_after;
}

}  // namespace

void pgmio_mapped_input_add(const void* area, const std::string& path, int fd, uint64_t offset, uint64_t n,
                            uint16_t crc_before, uint16_t crc_after) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    INPUTS& i = inputs();
    {
        std::lock_guard<std::mutex> lock(i.mutex);
        i.list.push_back({area, path, own, offset, n, crc_before, crc_after});
        i.count.store(i.list.size() + i.changed.size(), std::memory_order_release);
    }
    FIO_TEMP_OUTPUT::set_commit_check(&pgmio_mapped_inputs_unchanged);
}

void pgmio_mapped_input_forget(const void* area) {
    INPUTS& i = inputs();
    if (area == nullptr || i.count.load(std::memory_order_acquire) == 0) return;
    std::lock_guard<std::mutex> lock(i.mutex);
    for (auto it = i.list.begin(); it != i.list.end(); ++it) {
        if (it->area != area) continue;
        // Checked now, while the mapping is still there: a request's image
        // goes before its outputs are committed.
        if (it->fd < 0 || !holds_checked_bytes(*it)) i.changed.push_back(it->path);
        if (it->fd >= 0) ::close(it->fd);
        i.list.erase(it);
        break;
    }
    i.count.store(i.list.size() + i.changed.size(), std::memory_order_release);
}

bool pgmio_mapped_inputs_unchanged() {
    INPUTS& i = inputs();
    if (i.count.load(std::memory_order_acquire) == 0) return true;
    std::vector<std::string> changed;
    {
        std::lock_guard<std::mutex> lock(i.mutex);
        // Those found at their release are told once.
        changed.swap(i.changed);
        for (const INPUT& in : i.list)
            if (in.fd < 0 || !holds_checked_bytes(in)) changed.push_back(in.path);
        i.count.store(i.list.size(), std::memory_order_release);
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (const std::string& path : changed) {
        std::unique_ptr<MSG_E> message(pgmio_msg_e_crc_error(path));
        message->post();
    }
    return changed.empty();
}

void pgmio_set_read_hook_for_tests(void (*hook)(const std::string& path, PGMIO_READ_POINT point)) {
    g_read_hook.store(hook);
}

void pgmio_call_read_hook(const std::string& path, PGMIO_READ_POINT point) {
    if (auto hook = g_read_hook.load()) hook(path, point);
}
