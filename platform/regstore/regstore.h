// regstore: a per-user key/value store standing in for the operating
// system's registry (the user flash parts of vellum live in it).
//
// A root key such as "Software\Brisko Corporation\JTAGServer" is one file in
// the store folder: the setting "pgm_user_flash_folder" when set, else
// $XDG_CONFIG_HOME/vellum, else $HOME/.config/vellum. The folder is created
// 0700 and the file 0600, only when something is written. Keys hold named
// text values (REG_SZ only) and sub-keys; a sub-key path uses '\' between
// levels. The file format is described in docs/user_flash_store.md.
//
// Reading never creates anything: an absent store reads as an empty root
// key. A file that does not parse reads as "no root key" (open fails with
// REG_ERROR_BAD_STORE) and is never overwritten. Every write takes an
// exclusive lock on a lock file beside the store, reads the file again,
// applies the change and replaces the file through a temporary file renamed
// into place, so concurrent writers lose nothing and a failed write leaves
// the earlier file.
//
// Handles are plain objects; operations re-read the file, so a handle sees
// the writes of other handles and processes. Close every handle.
//
// Used by vellum's PGM_USER_FLASH.
#pragma once

#include <cstdint>
#include <string>

using REG_STATUS = int32_t;

constexpr REG_STATUS REG_OK = 0;
constexpr REG_STATUS REG_ERROR_NOT_FOUND = 2;         // no such key or value
constexpr REG_STATUS REG_ERROR_ACCESS = 5;            // store folder unusable, or an injected failure
constexpr REG_STATUS REG_ERROR_INVALID = 87;          // bad argument (null handle, bad name)
constexpr REG_STATUS REG_ERROR_MORE_DATA = 234;       // value longer than the query limit
constexpr REG_STATUS REG_ERROR_NO_MORE_ITEMS = 259;   // enumeration index past the end
constexpr REG_STATUS REG_ERROR_BAD_STORE = 1009;      // the store file does not parse
constexpr REG_STATUS REG_ERROR_HAS_SUBKEYS = 1020;    // delete of a key with sub-keys
constexpr REG_STATUS REG_ERROR_IO = 1016;             // the store file could not be written

// The one value type.
constexpr uint32_t REG_SZ = 1;
// Largest value a query returns, terminating zero included.
constexpr uint32_t REG_MAX_VALUE_BYTES = 1024;

// The JTAG server's root key.
inline constexpr const char* REG_JTAG_SERVER_ROOT = "Software\\Brisko Corporation\\JTAGServer";

struct REG_KEY;

// The folder of the store ("" when neither the setting nor a home folder
// gives one) and the file of a root key in it.
std::string reg_store_folder();
std::string reg_store_file(const std::string& root);

// Opens a root key. Reading: an absent store is an empty key; a store that
// does not parse fails. Writing: nothing is created until a value is set.
REG_STATUS reg_open_root(const std::string& root, bool write, REG_KEY** key);
// Opens a sub-key (path relative to `parent`). Reading: it must exist.
// Writing: it is created (with the levels above it) when missing.
REG_STATUS reg_open_subkey(REG_KEY* parent, const std::string& name, bool write, REG_KEY** key);
// The text and type of a value; REG_ERROR_MORE_DATA when the text with its
// terminating zero exceeds REG_MAX_VALUE_BYTES.
REG_STATUS reg_query_value(REG_KEY* key, const std::string& name, uint32_t* type, std::string* text);
// Sets a REG_SZ value (the key must be open for writing).
REG_STATUS reg_set_value(REG_KEY* key, const std::string& name, const std::string& text);
REG_STATUS reg_delete_value(REG_KEY* key, const std::string& name);
// Deletes a sub-key of `parent` with its values; fails when it has sub-keys.
REG_STATUS reg_delete_subkey(REG_KEY* parent, const std::string& name);
// The name of the index-th direct sub-key in ascending name order.
REG_STATUS reg_enum_subkey(REG_KEY* key, uint32_t index, std::string* name);
void reg_close(REG_KEY* key);

// ---- Test hooks --------------------------------------------------------------

// The n-th later open (1 = the next one) / write answers REG_ERROR_ACCESS /
// REG_ERROR_IO without doing anything.
void reg_test_fail_open(unsigned nth);
void reg_test_fail_write(unsigned nth);
// Drops pending injections.
void reg_test_reset();
