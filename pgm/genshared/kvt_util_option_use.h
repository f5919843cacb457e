// genshared: whether the road of an output carries out each option a
// request gives it, for the design's device. Which road families read an
// option at all, and the value that asks for nothing, are columns of the
// option's row (KVT_DB); an option no road reads is refused as not
// supported by this build, and one the output's road family does not read
// as not read for its type. One table per road family (object files,
// key-programming files, helper images, provisioning images; the other
// families have no conditions) holds, for each option, the facts of
// device, road and request it needs to act and what happens where one does
// not hold:
//   - refused: the option asks for something the road does not do there (a
//     security option of another device class, a signing request without
//     the key that signs, an upgrade image without a secure device
//     manager); the check posts 19516 before anything runs, so no file is
//     written that looks like what was asked for and is not;
//   - no effect: accepted, because no user could take the run for having
//     done what the option asks (a layout setting beside a file without
//     addresses, a key-programming file asked to be encrypted). A security
//     option never has such a row.
// A value that asks for nothing (kvt_option_inert) is accepted on every
// road, whatever the road would make of the option.
// The same rows and columns give `brenna -l` its sentences on where an
// option acts (kvt_option_use_help, through KVT_DB::get_description), the
// two tables of docs/brenna.md (kvt_option_reads_markdown and
// kvt_option_use_markdown, checked against the file by a test) and the
// option sweep its no-op table (kvt_option_no_effect).
//
// Callers: kvt_util_check.cpp (the checks of KVT_UTIL::check),
// kvt_util_ccert.cpp, kvt_db.cpp (the descriptions), tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "genshared/kvt_db.h"
#include "genshared/kvt_file_type.h"
#include "pathkit/pathkit.h"

class DOR_EZOZEZ_XML_ELEMENT;
class ZOD_AVOICE;

// The type an output stands for once its split (CvP, processor system) is
// taken off.
KVT_FILE_TYPE kvt_split_base_type(KVT_FILE_TYPE type);

// The road family that writes outputs of `type`; 0 for a type the
// generation does not write (refused whole, with 20398).
uint32_t kvt_road_family(KVT_FILE_TYPE type);

// What a road is made of: the output's type and its secondary files'
// types, the input's kind, the design's device (null when the input names
// none), the configuration device the output is placed in (null for none),
// whether its layout has boot records, the application image option
// "app_image" names: its full path (empty for none) and its device (null
// when it names none, or a file whose device cannot be read), and the
// configuration scheme the design's object file was made for where its
// image records one (a .sof of a device with a secure device manager; -1
// otherwise).
struct KVT_ROAD_FACTS {
    KVT_FILE_TYPE type = KVT_FILE_TYPE_UNKNOWN;
    std::vector<KVT_FILE_TYPE> secondaries;
    FIO_EXTENSION_TYPE input = FIO_EXT_NONE;
    const ZOD_AVOICE* device = nullptr;
    const ZOD_AVOICE* config_device = nullptr;
    bool boot_records = false;
    std::string app_image;
    const ZOD_AVOICE* app_image_device = nullptr;
    int64_t design_scheme = -1;
    // The splits a .sof's design has, read only where option "cvp" or "hps"
    // asks for one and the image assembler reads the design (a device with
    // a secure device manager): a CvP image, a processor system, and one
    // configured first. Not read: `splits_read` false.
    bool splits_read = false;
    bool design_cvp_image = false;
    bool design_hps_present = false;
    bool design_hps_first = false;
};

// The value of option `parameter` that asks for nothing on `road`: the
// option's column (KVT_DB::get_inert_value), for "mode" the scheme the
// road takes without it (the design device's default; the helper's active
// serial x4); "" for none.
std::string kvt_option_inert(int parameter, const KVT_ROAD_FACTS& road);
// Whether `value` of option `parameter` asks for nothing on `road` (the
// same number in any form, a switch in any spelling, an enumerator in any
// case).
bool kvt_asks_for_nothing(int parameter, const std::string& value, const KVT_ROAD_FACTS& road);
// Whether the road of `road` (its type and secondary files) reads option
// `parameter` given `value`: a value that asks for nothing, or an option
// its road family reads, of the output types its row names (if any; a
// secondary file's type names its options).
bool kvt_option_read_for(int parameter, const std::string& value, const KVT_ROAD_FACTS& road);

// The text of a named option the request gives the output (wherever the
// settings tree keeps it: the output, its bitstream, its flash device or
// the settings), or null.
using KVT_GIVEN_OPTION = std::function<const std::string*(int parameter)>;

// Every option `given` holds is carried out by the road of `road` (output
// file `output`, named in messages), or has no effect there under a row of
// the tables. False after posting 19516 naming the first option refused,
// the output and why.
bool kvt_check_option_use(const DOR_EZOZEZ_XML_ELEMENT* output, const KVT_ROAD_FACTS& road,
                          const KVT_GIVEN_OPTION& given);

// One row of the tables: where `parameter` acts and what happens
// elsewhere.
struct KVT_OPTION_USE;

// The row that accepts option `name` with `value` on a road of `road`,
// whose request gives `given`, without an effect; null when the option
// acts there, is refused there or asks for nothing.
const KVT_OPTION_USE* kvt_option_no_effect(const std::string& name, const std::string& value,
                                           const KVT_ROAD_FACTS& road, const KVT_GIVEN_OPTION& given);
// Why a row has no effect (its text after "no effect: ").
std::string kvt_option_use_why(const KVT_OPTION_USE& row);

// The sentences `brenna -l` adds to the description of `parameter`, one
// per row of the tables ("" for an option without rows).
std::string kvt_option_use_help(int parameter);
// The parameters of the no-effect rows, each with the outputs its table
// serves (as the documentation names them).
std::vector<std::pair<int, std::string>> kvt_option_no_effect_rows();
// The rows of every table as the Markdown table of docs/brenna.md,
// "Options a road would drop", from its header line to its last row.
std::string kvt_option_use_markdown();
// Every named option with the outputs that read it and the value that asks
// for nothing, as the Markdown table of docs/brenna.md, "Which outputs read
// an option".
std::string kvt_option_reads_markdown();
// The outputs of a road family as the documentation names them.
std::string kvt_road_family_outputs(uint32_t family);
