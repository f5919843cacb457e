// genshared: whether the road of an object-file output or a key-programming
// file carries out the options a bitstream or an output names, for the
// input's device. An option the road would take and then drop (a security
// option of another device class, a signing request without the key that
// signs, a file the road never opens, a bit swap with no raw programming
// data written) is refused before anything runs, so no file is written that
// looks like what was asked for and is not. The rules are the tables of
// kvt_util_option_use.cpp, one per road family; docs/brenna.md lists them.
//
// Internal to genshared. Callers: kvt_util_generate.cpp (the checks of
// KVT_UTIL::check).
#pragma once

#include <vector>

#include "genshared/kvt_file_type.h"
#include "pathkit/pathkit.h"

class DOR_EZOZEZ_XML_ELEMENT;
class ZOD_AVOICE;

// The bitstream's options beside the output of `type` made from an input of
// `input` kind whose device is `device` (null when the input names none):
// every option given is carried out by that output's road for that device.
// False after posting 19516 naming the option, the output and why.
bool kvt_check_bitstream_option_use(const DOR_EZOZEZ_XML_ELEMENT* output, KVT_FILE_TYPE type,
                                    const DOR_EZOZEZ_XML_ELEMENT* bitstream, FIO_EXTENSION_TYPE input,
                                    const ZOD_AVOICE* device);

// The output's own options that act on what the output writes (the bit
// swap of raw programming data): false after posting 19516 when the output
// and its secondary files (of `secondaries` types) write nothing the option
// acts on.
bool kvt_check_output_option_use(const DOR_EZOZEZ_XML_ELEMENT* output, KVT_FILE_TYPE type,
                                 const std::vector<KVT_FILE_TYPE>& secondaries);
