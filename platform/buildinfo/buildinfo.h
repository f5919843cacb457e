// buildinfo: product name and version strings for file headers, creator
// texts and reports. Taken from the build's project name and version only
// (no build date), so builds and the files they write are reproducible.
#pragma once

#include <string>

std::string ver_get_brisko_product_name();
// Test hook: makes ver_get_brisko_product_name answer `name`; "" restores the
// product's own name (reports compared with golden texts).
void ver_test_set_brisko_product_name(const std::string& name);
std::string ver_get_version();
// With `full` the product name leads ("vellum 0.1.0"), else the version alone.
std::string ver_get_full_version(bool full);
std::string ver_get_copyright_string();
