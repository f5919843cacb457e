// What the fuse model's sources in this folder share: the internal-error
// check (module "PGMIO", source "pgmio_fuse") and the four settings the
// fuse-file reader and the model's queries read by name (docs/settings.md).
#pragma once

#include <string>

#include "noticer/noticer.h"
#include "progshared/progshared.h"

#define PGMIO_FUSE_REQUIRE(condition, text)                                                    \
    do {                                                                                       \
        if (!(condition)) MSG_INTERNAL_ERROR::report((text), "PGMIO", "pgmio_fuse", __LINE__); \
    } while (0)

namespace pgmio_fuse_settings {

// A read-only fuse with the write-control flag is written from the file.
inline bool write_control() { return PROGSHARED_INI::get_boolean(std::string("pgmio_fuse_write_control"), false); }
// A read-only CANCEL_ID fuse of a family-49 device is accepted and written.
inline bool cancel_id_write() {
    return PROGSHARED_INI::get_boolean(std::string("pgmio_fuse_cancel_id_write"), false);
}
// The security-option fuses are written from the file.
inline bool security_options_write() {
    return PROGSHARED_INI::get_boolean(std::string("pgmio_fuse_security_options_write"), false);
}
// The USER_FUSES fuse is written from the file.
inline bool user_fuses_write() {
    return PROGSHARED_INI::get_boolean(std::string("pgmio_fuse_user_fuses_write"), false);
}

}  // namespace pgmio_fuse_settings
