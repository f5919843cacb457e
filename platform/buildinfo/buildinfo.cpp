// buildinfo stand-in: strings come from the CMake project name and version.
#include "buildinfo/buildinfo.h"

std::string ver_get_brisko_product_name() { return "Tessaly Zenit"; }

std::string ver_get_version() { return VELLUM_VERSION; }

std::string ver_get_full_version(bool full) {
    if (!full) return VELLUM_VERSION;
    return std::string(VELLUM_PRODUCT_NAME) + " " + VELLUM_VERSION;
}

std::string ver_get_copyright_string() {
    return "Copyright (C) the " VELLUM_PRODUCT_NAME " developers. All rights reserved.";
}
