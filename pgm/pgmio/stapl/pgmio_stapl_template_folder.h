// The folder that holds the STAPL templates and the engine's API procedure
// library "jam2_api.jam": <device database>/stapl. Their readable sources live
// in data/devicedb/stapl/, which the database build copies there, so the build
// tree, an installation and a VELLUM_DEVICEDB root all answer through the one
// database lookup.
//
// Callers: the STAPL writer (its templates) and the JTAG engine (the API
// procedure library).
#pragma once

#include <string>

// gen_get_device_db_fullpath() + "/stapl", read afresh on every call; no
// trailing '/'. Whether the folder exists is the caller's to find out.
std::string pgmio_stapl_template_folder();
