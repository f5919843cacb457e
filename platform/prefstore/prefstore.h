// prefstore: the INI-style settings store, read by name.
//
// The settings file is the one named by the environment variable VELLUM_INI
// when it is set and not empty, else "tessaly.ini" in the current folder
// (both taken when the file is read). A missing file, or anything but a
// regular file, is an empty store. A file larger than 16 MiB is not read
// either (an empty store); warning CFG_MSG_SETTINGS_FILE_TOO_LARGE names the
// file and the cap. A file that is there but cannot be opened or read (no
// permission, an input/output error) is an empty store too, and warning
// CFG_MSG_SETTINGS_FILE_UNREADABLE names it and the system's reason.
//
// The current folder's file is read only when it belongs to the user running
// the program (the effective user) or to root and neither its group nor
// others may write it: a folder someone else prepared must not choose the
// program handed a key, the fuses a provisioning image blows or where files
// are written. A symbolic link at that name is judged by its own owner
// first (the user or root, else not followed: its owner would choose the
// file), then its target as above. Otherwise the store is empty and warning
// CFG_MSG_SETTINGS_FILE_NOT_TRUSTED names the file and its owner. A file
// named by VELLUM_INI is the user's own choice and is read as named, whoever
// owns it.
//
// These warnings follow one rule: each is said once per request for a file
// and reason, at the request's first read that finds it. A request is what
// FIO_TEMP_OUTPUT::request_id() names for the reading thread (a brenna run;
// a library host's conversion, or its batch). The reads a request makes
// again (the conversion engine reads the file anew, after
// cfg_close_ini_file, to drop values set in memory) say nothing more, so a
// run hears each once; a later request that reads the file again hears it
// again, since its settings are again at their defaults, so a host running
// request after request is told for each.
//
// File syntax, one setting per line:
//   name = value
// Blanks around the name and the value are dropped (the value keeps its inner
// blanks; there are no quotes and no trailing comments). Lines whose first
// non-blank character is '#' or ';' are comments; "[section]" lines, blank
// lines and malformed lines (no '=', an empty name, a name holding blanks or
// control characters) are skipped. A UTF-8 byte-order mark and CR line ends
// are accepted. Names ignore ASCII letter case ("PGMIO_REGTEST" and
// "pgmio_regtest" are one setting); a later line wins over an earlier one.
//
// State is process-wide (one copy in the shared platform library) and guarded
// by a mutex. The file is read lazily by the first query after start-up or
// after cfg_close_ini_file. Lookups see, in order: test values
// (cfg_test_set_value), values set through cfg_set_value / cfg_set_int_value,
// then the file's values.
#pragma once

#include <string>
#include <string_view>

// Warning: the settings file is over the size cap and was not read.
constexpr unsigned CFG_MSG_SETTINGS_FILE_TOO_LARGE = 17101;
// Warning: the current folder's settings file belongs to another user, or
// others may write it, and was not read.
constexpr unsigned CFG_MSG_SETTINGS_FILE_NOT_TRUSTED = 17102;
// Warning: the settings file is there but could not be opened or read.
constexpr unsigned CFG_MSG_SETTINGS_FILE_UNREADABLE = 17103;

// A switch: "on", "true", "yes", "1" give true and "off", "false", "no", "0"
// give false (ASCII case ignored, blanks around ignored); an unset setting or
// any other text gives `default_value`.
bool cfg_is_on(const std::string& name, bool default_value);

// An integer: a decimal number in the int range (optional sign), or "0x"/"0X"
// and 1 to 8 hexadecimal digits taken as a 32-bit pattern ("0xFFFFFFFF" is
// -1); blanks around are allowed. An unset setting, any other text, or a
// value out of range gives `default_value`.
int cfg_get_int_value(const std::string& name, int default_value);

// The setting's text; "" when unset.
std::string cfg_get_value(const std::string& name);

// The suite's numbered user settings, asked by number: setting n is the
// named setting "pgm_user_ini_<n>" (as a switch, default off; as an integer,
// default 0). Used by the helper-image names and the JTAG writers.
bool cfg_user_ini_is_on(int number);
int cfg_get_user_ini_int_value(int number);

// Sets a value in memory (the file is not written); it holds until
// cfg_close_ini_file or cfg_read_ini_file drops it.
void cfg_set_value(const std::string& name, const std::string& value);
// Sets the decimal text of `value`.
void cfg_set_int_value(const std::string& name, int value);

// Drops every file and set value and reads the settings file now. True when a
// file was read; false when it is missing or unreadable (the store is then
// empty).
bool cfg_read_ini_file();
// Drops every file and set value; the next query reads the file again.
void cfg_close_ini_file();
// The full path of the settings file that is (or would be) read: VELLUM_INI,
// else <current folder>/tessaly.ini.
std::string cfg_get_ini_file_path_name();
// The full path of the settings file whose values the store holds (reading
// it first when it was not read yet); "" when no file was read (missing,
// not a regular file, over the cap or not trusted). For a program that
// must not write over the file its run was steered by.
std::string cfg_get_read_ini_file_path_name();

// ---- Test API --------------------------------------------------------------
// Test values win over everything else and survive cfg_close_ini_file and
// cfg_read_ini_file, so code under test that reloads the settings still sees
// them; cfg_test_clear removes them all.
void cfg_test_set_value(const std::string& name, const std::string& value);
void cfg_test_clear();
// Replaces the file's values by those parsed from `text` (as if it were the
// settings file) without touching the disk; set values are dropped. Used by
// the tests and by the INI fuzz target.
void cfg_test_load_ini_text(std::string_view text);
