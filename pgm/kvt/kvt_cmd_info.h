// brenna: the rows the file-information mode adds for SRAM object files
// under the developer switch "KVT_EXTRA_INFO".
//
// Used by show_file_info (kvt_cmd_info.cpp) and its tests.
#pragma once

#include <string>

class ZOD_AVOICE;

// "Device" with the display name and, when there is a device, "Device PCF",
// "Family PCF", "JTAGID" and "JTAGMASK" (first id code of the device's JTAG
// information; 0x00000000 for both without one): each "%20s: %s\n", the id
// rows "%20s: 0x%08X\n".
std::string kvt_cmd_format_info_rows(const std::string& display_name, const ZOD_AVOICE* device);
