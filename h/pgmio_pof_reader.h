// Helpers of the container reader (pgm/pgmio/image/pgmio_pof_reader.cpp) that
// other components share.
//
// pgmio_helper_image_folder: the folder of the flash-loader helper images,
// <device-database root>/programmer/helper_sofs/ (with the trailing slash).
// The container reader compares it with the folder of an SRAM object file;
// the chain element's helper-file lookup builds its names in it.
#pragma once

#include <string>

std::string pgmio_helper_image_folder();
