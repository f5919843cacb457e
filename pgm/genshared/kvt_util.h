// genshared: the generator engine's entry points (KVT_UTIL) and the records
// of reserved flash layouts it hands out.
//
// brenna builds or loads a settings tree (DOR_EZOZEZ_XML_KVT_KVT) and hands
// it here: parse a settings file, precheck an input image, reserved boot
// records and partitions, check, generate and save a tree, and check the
// integrity of a programming file.
//
// parse reads a settings file with Xerces-C (no DTD, no entities, DOCTYPE
// refused); save writes one through a temporary file renamed into place;
// check validates a tree, also against what the generation road can do;
// generate builds one conversion setup per output file and runs the
// conversion engine on it (kvt_util_generate.cpp); check_integrity
// reads a programming file through vellum's device-file reader. The file
// format is described in docs/brenna.md.
//
// Test hooks: while KVT_GENSHARED_TEST_STATE::active is set, check,
// generate, save, parse and check_integrity return the preset results and
// flags, and KVT_FILE_ASSISTANT::set records every call (group, pairs)
// without writing into the tree. Reserved layouts are installed through
// KVT_UTIL_TEST.
//
// Used by brenna.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "genshared/kvt_db_enums.h"
#include "genshared/kvt_file_type.h"
#include "pathkit/pathkit.h"

class DOR_EZOZEZ_XML_KVT_KVT;
class PGM_CHAIN_ELEMENT;
class ZOD_AVOICE;

// A file a request is read from that its settings tree does not name:
// what it is in messages ("option file") and its path.
struct KVT_UTIL_READ_FILE {
    std::string kind;
    std::string path;
};

struct KVT_UTIL_PARTITION_INFO {
    std::string id;
    std::string start_address;
    std::string end_address;
    uint32_t size = 0;
    bool fixed_start = false;
    bool fixed_end = false;
};

struct KVT_UTIL_MBR_INFO {
    std::string id;
    std::string type;
    std::string start_address;
    std::string end_address;
    std::vector<KVT_UTIL_PARTITION_INFO> partitions;
    bool add_partition_enabled = false;  // the user's partition may go into it
};

// One reserved flash layout, keyed by (scheme, user family, die, flash
// type); an empty flash type matches any. The bundled table is empty; tests
// install their own (KVT_UTIL_TEST).
struct KVT_RESERVED_LAYOUT {
    int scheme = 0;
    int user_family = 0;
    int die = 0;
    std::string flash_type;
    std::vector<KVT_UTIL_MBR_INFO> mbrs;
    std::vector<KVT_UTIL_PARTITION_INFO> partitions;
};

class KVT_UTIL {
public:
    // Creates *tree from a settings file; false (and *tree null) on failure.
    static bool parse(DOR_EZOZEZ_XML_KVT_KVT** tree, const std::string& path);
    static bool precheck_input_file(const std::string& path, const ZOD_AVOICE** device, std::string& name,
                                    std::string& text, bool flag);
    static std::vector<KVT_UTIL_MBR_INFO> get_reserved_mbrs(int scheme, int user_family, int die,
                                                            const std::string& flash_type, bool flag1, bool flag2,
                                                            KVT_FILE_TYPE type, bool flag3);
    static std::vector<KVT_UTIL_PARTITION_INFO> get_reserved_partitions(int scheme, int user_family, int die,
                                                                        bool flag1, bool flag2, KVT_FILE_TYPE type);
    static bool mbr_is_add_partition_enabled(const std::string& mbr_id);
    // True when the settings hold; may_save and generate tell the caller
    // whether the tree may be saved and whether it asks for generation.
    static bool check(DOR_EZOZEZ_XML_KVT_KVT* tree, bool& may_save, bool& generate, std::string& text, bool& flag,
                      bool report);
    static bool generate(DOR_EZOZEZ_XML_KVT_KVT* tree);
    static bool save(DOR_EZOZEZ_XML_KVT_KVT* tree, const std::string& path);
    static bool check_integrity(const FIO_PATH& path);
    // True when the input file at `path` is a regular file. Otherwise posts
    // 19516 naming the file's full path and what is wrong (it does not
    // exist, or is a pipe, a device, a socket or a folder) and answers
    // false. brenna asks before its prechecks, check for every bitstream.
    static bool check_input_file(const std::string& path);
    // True unless a file the request writes (its output and secondary
    // files, the lock file an option names, the certificate-only file of
    // the developer settings, the settings file `save_path` when not empty)
    // would replace a file it reads or another file it writes, or would
    // stand in place of anything but a regular file (19516 then, naming
    // both files): the files it reads are those the tree names, those of
    // `read` (the option files and the settings file brenna read the
    // request from), the developer settings file the settings store read
    // and the files its developer settings read; the same file is one at
    // its place, through a link or under another name of it. brenna asks
    // before the check, so that nothing is written; check and generate ask
    // again without `read`.
    static bool check_request_files(const DOR_EZOZEZ_XML_KVT_KVT* tree, const std::string& save_path,
                                    const std::vector<KVT_UTIL_READ_FILE>& read = {});

    // The settings-file format written by save; parse refuses newer ones.
    static constexpr uint64_t k_format_version = 1;
};

// The JTAG programming-file writer of the generation road: the chain (its
// elements built by the road) and the output path; true when written.
using KVT_JTAG_WRITER = std::function<bool(std::vector<PGM_CHAIN_ELEMENT*>& chain, const FIO_PATH& output)>;

class KVT_UTIL_TEST {
public:
    static void install_reserved_layouts(std::vector<KVT_RESERVED_LAYOUT> layouts);
    // Replaces the STAPL writer of the JAM, JBC and ISC outputs (empty: a
    // default PGMIO_JAM) until restore().
    static void set_jtag_writer(KVT_JTAG_WRITER writer);
    static void restore();
};

// One recorded KVT_FILE_ASSISTANT::set call.
struct KVT_SET_CALL {
    DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group;
    std::vector<std::pair<DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM, std::string>> pairs;
};

// Presets and records of the test hooks. Reset with
// kvt_genshared_test_state() = KVT_GENSHARED_TEST_STATE{}.
struct KVT_GENSHARED_TEST_STATE {
    bool active = false;

    bool set_result = true;
    std::vector<KVT_SET_CALL> set_calls;

    bool check_result = true;
    bool check_may_save = true;
    bool check_generate = false;
    int check_calls = 0;
    bool check_saw_tree = false;  // the last check was given a tree

    bool generate_result = false;
    int generate_calls = 0;

    bool save_result = true;
    std::vector<std::string> save_paths;

    bool parse_result = true;
    std::vector<std::string> parse_paths;

    bool check_integrity_result = true;
    std::vector<std::string> check_integrity_paths;

    // Settings-document enumerators by name, for the value conversions.
    std::map<std::string, int> xml_enums;
    // Configuration scheme of each settings-mode enumerator.
    std::map<int, int> config_modes;
};
KVT_GENSHARED_TEST_STATE& kvt_genshared_test_state();
