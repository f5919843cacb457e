// genshared: the settings tree as the generation road and its checks read
// it (kvt_util_check.cpp, kvt_util_generate.cpp, kvt_util_generate_jtag.cpp):
// an output's type, bitstreams, flash device, partitions and pages, its
// input kinds and configuration device, which types and secondary files the
// road writes, and the files an output lands in.
//
// Internal to genshared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "genshared/kvt_db_enums.h"
#include "genshared/kvt_file_type.h"
#include "genshared/kvt_util_tree.h"
#include "pathkit/fio_extension.h"

class DOR_EZOZEZ_XML_ELEMENT;
class DOR_EZOZEZ_XML_KVT_KVT;
class ZOD_AVOICE;

namespace kvt_road {

using kvt_tree::text_or_empty;

using ELEMENTS = std::vector<DOR_EZOZEZ_XML_ELEMENT*>;

void settings_error(const std::string& detail);
const std::string* param(const DOR_EZOZEZ_XML_ELEMENT* node, int parameter);
std::string lower(std::string text);
bool is_auto(const std::string& text);
bool read_number(const std::string& text, uint32_t& value);
bool switch_on(const DOR_EZOZEZ_XML_ELEMENT* node, int parameter);
const DOR_EZOZEZ_XML_ELEMENT* settings_of(const DOR_EZOZEZ_XML_KVT_KVT* tree);

bool is_flash_type(KVT_FILE_TYPE type);
// The type the output stands for once its split is taken off.
KVT_FILE_TYPE base_type(KVT_FILE_TYPE type);
bool is_split_type(KVT_FILE_TYPE type);
// Whether the device is a parallel (CFI) flash, which JTAG reaches only
// through a loader configured into the device it hangs on.
bool is_parallel_flash(const ZOD_AVOICE* device);
// How messages name the kind of an output of `type`: a CvP split type
// written as the processor-system split (option "hps") by that split.
std::string kind_of(KVT_FILE_TYPE type, const DOR_EZOZEZ_XML_ELEMENT* output);
const DOR_EZOZEZ_XML_ELEMENT* bitstream_of(const DOR_EZOZEZ_XML_KVT_KVT* tree, const std::string& id);
const DOR_EZOZEZ_XML_ELEMENT* flash_device_of(const DOR_EZOZEZ_XML_KVT_KVT* tree,
                                               const DOR_EZOZEZ_XML_ELEMENT* output);

// A partition of a flash device, directly or inside a boot record, with the
// parameters of its level.
struct PARTITION {
    const DOR_EZOZEZ_XML_ELEMENT* node = nullptr;
    bool in_mbr = false;
    std::string id() const {
        return text_or_empty(node, in_mbr ? KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_ID
                                          : KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_ID);
    }
    const std::string* start() const {
        return param(node, in_mbr ? KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_S_ADDR
                                  : KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_S_ADDR);
    }
    const std::string* end() const {
        return param(node, in_mbr ? KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_E_ADDR
                                  : KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_E_ADDR);
    }
    const std::string* size() const {
        return param(node, in_mbr ? KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_SIZE
                                  : KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_SIZE);
    }
    const std::string* extra_space() const {
        return param(node, in_mbr ? KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_EXTRA_SPACE
                                  : KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_EXTRA_SPACE);
    }
    bool reserved() const {
        return switch_on(node, in_mbr ? KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_RESERVED
                                      : KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_RESERVED);
    }
};

std::vector<PARTITION> partitions_of(const DOR_EZOZEZ_XML_ELEMENT* device);
std::vector<const DOR_EZOZEZ_XML_ELEMENT*> mbrs_of(const DOR_EZOZEZ_XML_ELEMENT* device);

// One page of an output: its bitstream, and the partition it goes to.
struct PAGE_SOURCE {
    const DOR_EZOZEZ_XML_ELEMENT* bitstream = nullptr;
    const PARTITION* partition = nullptr;
};

// The pages of an output: the assignments of its flash device's partitions
// in tree order; without any, the output's own bitstream.
std::vector<PAGE_SOURCE> page_sources(const DOR_EZOZEZ_XML_KVT_KVT* tree, const DOR_EZOZEZ_XML_ELEMENT* output,
                                      const std::vector<PARTITION>& partitions);
// The bitstream of an output's first page, or null.
const DOR_EZOZEZ_XML_ELEMENT* first_bitstream(const DOR_EZOZEZ_XML_KVT_KVT* tree,
                                               const DOR_EZOZEZ_XML_ELEMENT* output);
FIO_EXTENSION_TYPE input_kind(const DOR_EZOZEZ_XML_ELEMENT* bitstream);
// The configuration device the output names: its flash device's type, else
// its DEVICE option; without either, a family-73 input's own device; empty
// when none.
std::string named_config_device(const DOR_EZOZEZ_XML_KVT_KVT* tree, const DOR_EZOZEZ_XML_ELEMENT* output);
bool known_config_device(const std::string& name);
// The JTAG programming files: STAPL text, byte code, IEEE 1532 data and
// Serial Vector Format.
bool is_jtag_type(KVT_FILE_TYPE type);
// Inputs of a JTAG programming file that carry no device: key and fuse
// files, programmed into the device the output's DEVICE option names.
bool is_key_or_fuse_kind(FIO_EXTENSION_TYPE kind);
// The key or fuse files of a JTAG output: every bitstream of the tree of
// such a kind, in tree order.
std::vector<const DOR_EZOZEZ_XML_ELEMENT*> key_or_fuse_bitstreams(const DOR_EZOZEZ_XML_KVT_KVT* tree);

// Whether the generation road writes the type from that input kind.
bool wired(KVT_FILE_TYPE type, FIO_EXTENSION_TYPE input);
// Whether the road writes a secondary file of that type beside the output.
bool wired_secondary(KVT_FILE_TYPE output, KVT_FILE_TYPE secondary);
std::string output_file(const DOR_EZOZEZ_XML_ELEMENT* output, int name_param, KVT_FILE_TYPE type);
// A secondary file is written in its output file's directory.
std::string secondary_file(const DOR_EZOZEZ_XML_ELEMENT* output, const DOR_EZOZEZ_XML_ELEMENT* secondary,
                           KVT_FILE_TYPE type);
KVT_FILE_TYPE secondary_type_of(const DOR_EZOZEZ_XML_ELEMENT* secondary);
ELEMENTS secondaries_of(const DOR_EZOZEZ_XML_ELEMENT* output);
// The text of an output file's option as the road takes it: the output's
// own, else that of the first secondary file holding the option's twin (a
// secondary file's option of the same name stands beside the output's: the
// road writes both files with one value); null when neither holds it.
const std::string* output_option(const DOR_EZOZEZ_XML_ELEMENT* output, int parameter);

// The two halves a split output is written as, beside its whole file: the
// processor-system half (`hps`) or the periphery half, and the core half.
struct SPLIT_HALVES {
    bool hps = false;
    std::string first;
    std::string core;
};

SPLIT_HALVES split_halves(KVT_FILE_TYPE type, const DOR_EZOZEZ_XML_ELEMENT* output, const std::string& main_file);
// Every file the road may write for `output`, as full paths.
std::vector<std::string> files_of(const DOR_EZOZEZ_XML_ELEMENT* output);
// Where a file lands: its folder's identity and its name.
std::string landing_place(const std::string& file);
// Whether full paths `a` and `b` are one file: the same place, or, where
// both exist, the same device and inode reached through symbolic links (a
// link to the other, or a hard link of it).
bool same_file_or_place(const std::string& a, const std::string& b);

}  // namespace kvt_road
