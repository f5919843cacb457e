// Output file names that take a page or block name from a setup. Such a
// name comes from setup files the user hands us, so it may hold a folder
// separator ("../x", "/tmp/x") that would carry the file out of the output
// folder. Every writer that builds an output name from one asks here first
// and refuses a name it does not accept (error 210006 with the would-be
// name, posted by the writer, which knows the full path); names of files to
// be read (the chain element's helper images) keep their own replacement of
// separators.
//
// Internal to vellum. Callers: the conversion engine's remote-update core
// file (pgmio_f2p_driver_page.cpp) and the flash writers' raw dump names.
#pragma once

#include <string>
#include <string_view>

// True when `part` may stand inside an output file name: it holds no "/",
// "\\" and no NUL (a NUL would cut the name short where it is used as a C
// text). An empty part is accepted.
bool pgmio_output_name_part_is_plain(std::string_view part);

// True when `name` is a plain file name for the output folder: a part as
// above that is neither empty nor "." nor "..".
bool pgmio_output_name_is_plain(std::string_view name);

// `folder` (as FIO_PATH::full_directory gives it, ending in '/') joined with
// `name` into *path, when `name` is plain; false, with *path untouched,
// otherwise.
bool pgmio_output_name_in_folder(const std::string& folder, std::string_view name, std::string* path);
