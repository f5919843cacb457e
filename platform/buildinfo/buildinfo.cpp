// buildinfo stand-in: strings come from the CMake project name and version.
#include "buildinfo/buildinfo.h"

#include <mutex>

namespace {
// Function-local static: built on first use, so callers running during static initialisation still
// find a constructed mutex.
std::mutex& product_name_lock() {
    static std::mutex lock;
    return lock;
}
std::string& product_name_override() {
    static std::string text;
    return text;
}
}  // namespace

std::string ver_get_brisko_product_name() {
    // Held until the returned copy is made, so a concurrent setter cannot change the text midway.
    std::lock_guard<std::mutex> hold(product_name_lock());
    return product_name_override().empty() ? "Tessaly Zenit" : product_name_override();
}

void ver_test_set_brisko_product_name(const std::string& name) {
    std::lock_guard<std::mutex> hold(product_name_lock());
    product_name_override() = name;
}

std::string ver_get_version() { return VELLUM_VERSION; }

std::string ver_get_full_version(bool full) {
    if (!full) return VELLUM_VERSION;
    return std::string(VELLUM_PRODUCT_NAME) + " " + VELLUM_VERSION;
}

std::string ver_get_copyright_string() {
    // Adjacent literals join at compile time, so VELLUM_PRODUCT_NAME must expand to a string
    // literal, not a variable.
    return "Copyright (C) the " VELLUM_PRODUCT_NAME " developers. All rights reserved.";
}
