// Factories of vellum's message catalog: one free function per message,
// pgmio_msg_<severity>_<id name without PGMIO_, in lower case>, taking one
// value per placeholder number in number order (const std::string& for
// %N!s!, int for %N!d!, unsigned int for %N!X!, %N!x! and %N!08X!). Every
// row of pgmio_msg_table.h declares one factory here; the row shows its id,
// text and parameters.
//
// A factory allocates the message with new; the caller owns it:
//   errors, warnings, information: post() it, then delete it;
//   OK prompts: prompt(nullptr), ignore the answer, delete it;
//   the yes/no question: prompt(nullptr), take MSG_PROMPT::YES (6) as yes and
//   any other answer as no, delete it.
// A warning or information message whose id is switched off in the default
// message index comes back as MSG_W_NULL / MSG_I_NULL, which posts nothing;
// callers treat it like any other. Messages attached to a parent with
// add_msg belong to the parent.
//
// Internal to vellum: the factories are not exported from the shared
// library. Used by every component of vellum that reports to the user.
#pragma once

#include <memory>
#include <string>

#include "noticer/noticer.h"
#include "pgmio_export.h"
#include "pgmio_msg_table.h"

#define PGMIO_MSG_DECLARE_FACTORY(sev, fn, id, name, text, params, args) MSG_##sev* pgmio_msg_##fn params;
PGMIO_MSG_CATALOG(PGMIO_MSG_DECLARE_FACTORY)
#undef PGMIO_MSG_DECLARE_FACTORY

// Posts an error, warning or information message made by a factory above
// and frees it.
template <class MESSAGE>
void pgmio_post(MESSAGE* message) {
    std::unique_ptr<MESSAGE> owned(message);
    owned->post();
}

// Posts 210006 "Can't save or open file %1!s!" for `path`, or, where an
// input the calling request reads changed under it (the cause of such a
// failure), nothing more than the commit check's message naming that
// input. Every post of 210006 goes through it, never through the factory
// itself. Defined in pgmio_xml_enum.cpp; exported for genshared through
// pgmio_xml_enum_export.h.
PGMIO_EXPORT void pgmio_post_file_io_error(const std::string& path);
// The same for an output its writer could not open; one that failed because
// the process has no name for the file (FIO_TEMP_OUTPUT::write_path()
// without /proc) gets 20398 with that reason instead.
class FIO_TEMP_OUTPUT;
PGMIO_EXPORT void pgmio_post_file_io_error(const std::string& path, const FIO_TEMP_OUTPUT& output);

// Posts a message telling that a file was written (a receipt) and frees it:
// at once, or, while a request's batch (pathkit's FIO_TEMP_BATCH) holds the
// request's files, once the batch has put them in place; never for a
// request whose files are discarded.
void pgmio_post_receipt(MSG_POST* message);

// Warning 290002: output `path` is encrypted under a fixed initialization
// vector that the test switch `fixed_switch` set. Told like a receipt, once
// the request's files are in place.
inline void pgmio_post_fixed_iv(const std::string& path, const std::string& fixed_switch) {
    pgmio_post_receipt(pgmio_msg_w_fixed_initialization_vector(path, fixed_switch));
}

// Warning 290003: the developer setting `name`, in force with `value`,
// changes what happens to a key, an initialization vector, a certificate,
// the program that is handed the key, the fuses a provisioning image blows
// or where a file is written, as `effect` says. Posted by the code the
// setting steers, each time the setting acts and before it does (before a
// tool it names runs); a setting that is not set (or set to its default)
// says nothing.
inline void pgmio_post_security_setting(const std::string& name, const std::string& value,
                                        const std::string& effect) {
    pgmio_post(pgmio_msg_w_using_ini_specified_security_setting(name, value, effect));
}

// The schemes whose configuration memory is a serial flash (active serial,
// active serial x4, SD/MMC): their memories come from flash databases the
// user may extend.
inline bool pgmio_is_flash_memory_scheme(int scheme) {
    return scheme == 7 || scheme == 13 || scheme == 23 || scheme == 24;
}

// A configuration-device name from the user's setup that no database knows:
// 20643 (pointing at the custom database) when `flash_scheme`, else 210009.
// Callers decide which schemes count as flash schemes for their step.
inline void pgmio_post_unknown_configuration_device(const std::string& name, bool flash_scheme) {
    if (flash_scheme)
        pgmio_post(pgmio_msg_e_unrecognized_configuration_device(name));
    else
        pgmio_post(pgmio_msg_e_unsupported_device(name));
}
