// genshared: what the checker (kvt_util.cpp) and the generation road
// (kvt_util_check.cpp, kvt_util_generate.cpp) share about a settings tree:
// the items of a group, leaf texts, the known output type of an enumerator
// name, the checks of the tree itself and the full path an output file is
// written at; and the two halves of the generation road.
//
// Internal to genshared. Callers: KVT_UTIL::check, KVT_UTIL::generate and
// KVT_UTIL::check_request_files.
#pragma once

#include <string>
#include <vector>

#include "genshared/kvt_file_type.h"

class DOR_EZOZEZ_XML_ELEMENT;
class DOR_EZOZEZ_XML_KVT_KVT;

namespace kvt_tree {

// The items of a group: the children of its one element, if any.
const std::vector<DOR_EZOZEZ_XML_ELEMENT*>& items_of(const std::vector<DOR_EZOZEZ_XML_ELEMENT*>& group);
std::string text_or_empty(const DOR_EZOZEZ_XML_ELEMENT* node, int parameter);
bool file_exists(const std::string& path);
// A switch value as brenna stores it ("1"/"0"), or as a hand-written
// settings file may spell it (on/off in any case); false for anything else.
bool read_switch(const std::string& text, bool& value);
// The enabled type of that enumerator name; KVT_FILE_TYPE_UNKNOWN otherwise.
KVT_FILE_TYPE known_type(const std::string& name);
// The checks of the tree's own consistency; false after posting 19516.
bool check_tree(const DOR_EZOZEZ_XML_KVT_KVT* tree);
// The full path of an output or secondary file: directory (empty reads
// "."), name and the type's default extension.
std::string output_path(const std::string& directory, const std::string& name, KVT_FILE_TYPE type);
// An output file as messages name it: its name with its type's default
// extension ("k.jam"), as the user typed it on the command line.
std::string output_file_name(const DOR_EZOZEZ_XML_ELEMENT* output);
// Why the file at full path `full` cannot be read as an input ("does not
// exist.", "is a pipe, not a regular file: ..."); empty for a regular file.
std::string why_not_readable(const std::string& full);
// Why a file cannot be written at full path `full` ("is a character
// device, not a regular file: ..."): anything but a regular file at the
// name, followed through links; empty for a regular file or a free name.
std::string why_not_a_target(const std::string& full);

}  // namespace kvt_tree

// What the generation road needs beyond check_tree: configuration and
// helper devices, input kinds, options it reads, assignments and partition
// addresses. False after posting 19516 with a detail.
bool kvt_check_generation(const DOR_EZOZEZ_XML_KVT_KVT* tree);
struct KVT_NAMED_FILE;
// The one rule between the files of a request: false after posting 19516,
// naming both files, when a file it writes (each output's files, the lock
// file an option names, the certificate-only file of the developer
// settings, the settings file `save_path` when not empty) is, at its place
// or through a link or another name of it, a file it reads (one the tree
// names, one of `read`: its option files, the settings file it was loaded
// from; the developer settings file the settings store read and the files
// of the developer settings it reads) or another file it writes; or when
// anything but a regular file is at a written file's name.
bool kvt_check_request_files(const DOR_EZOZEZ_XML_KVT_KVT* tree, const std::string& save_path,
                             const std::vector<KVT_NAMED_FILE>& read);

// A file a request reads (or, `written`, writes) besides its output files
// (kvt_util_files.cpp): its full path, the parameter that names it (0 for
// none) and how messages name it ('input file "<full>"', 'file "<full>" of
// option "<name>"', 'option file "<full>"').
struct KVT_NAMED_FILE {
    std::string full;
    int parameter = 0;
    std::string shown;
    bool written = false;
};
// Whether the value of `parameter` names a file (or a ";"-separated list
// of files): the design inputs and the options that name a key, key chain,
// private key, encryption-key, passphrase, fuse, firmware, certificate or
// application-image file, or the lock file the security tool writes.
bool kvt_names_a_file(int parameter);
// Every such file of the tree, each piece of a list besides the list; the
// lock file the security tool writes is marked written.
std::vector<KVT_NAMED_FILE> kvt_files_named(const DOR_EZOZEZ_XML_KVT_KVT* tree);
// A file the request reads that its tree does not name, `kind` saying what
// it is ("option file").
KVT_NAMED_FILE kvt_file_read(const std::string& kind, const std::string& path);
// Writes every output file of a checked tree; true when all were written.
bool kvt_generate_outputs(DOR_EZOZEZ_XML_KVT_KVT* tree);
