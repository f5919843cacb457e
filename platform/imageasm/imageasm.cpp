// The image assembler stand-in: the registry of reader handles it issued.
//
// A handle is the address of a small heap object that the registry owns;
// releasing an address the registry does not hold does nothing, so a stray
// or doubled release cannot free foreign memory.
#include "imageasm/imageasm.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

struct SOF_READER {
    int unused = 0;
};

struct REGISTRY {
    std::mutex lock;
    std::unordered_map<void*, std::unique_ptr<SOF_READER>> readers;
};

REGISTRY& registry() {
    static REGISTRY* r = new REGISTRY();  // lives for the process; no exit-time order issue
    return *r;
}

}  // namespace

void BITASM_MGR::delete_sof_reader_ptr(void* handle) {
    if (handle == nullptr) return;
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.readers.erase(handle);
}

void* BITASM_MGR::test_issue_sof_reader_ptr() {
    auto reader = std::make_unique<SOF_READER>();
    void* handle = reader.get();
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.readers.emplace(handle, std::move(reader));
    return handle;
}

size_t BITASM_MGR::live_sof_reader_count() {
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.readers.size();
}
