// The threads of this process, as /proc/self/task lists them.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace test_support {

// Threads of this process now.
inline std::size_t process_threads() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The threads of the process, given up to two seconds to come back to
// `expected`: a thread joined a moment ago may still be listed (the kernel
// wakes its joiner before it takes the thread off the process's list), so
// only a thread still there then counts as left.
inline std::size_t threads_settled_at(std::size_t expected) {
    std::size_t now = process_threads();
    for (int i = 0; now != expected && i < 2000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = process_threads();
    }
    return now;
}

}  // namespace test_support
