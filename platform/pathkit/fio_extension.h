// pathkit: the extension-type table.
//
// One table maps FIO_EXTENSION_TYPE values to their extension texts (with
// the dot, lower case). Components that dispatch on file kinds add their
// values here; every text is listed once in docs/architecture.md.
//
// Callers: the container reader and writer (kind texts, version word,
// second-record choice), the in-memory container saver, and every output
// writer that names a file kind.
#pragma once

#include <string>

#include "pathkit/pathkit.h"

inline constexpr FIO_EXTENSION_TYPE FIO_EXT_NONE = static_cast<FIO_EXTENSION_TYPE>(0);
// Memory-initialisation and hexadecimal record files: 40 and 41 are the
// default extensions of the two user-memory file kinds, 50 the extension an
// unrecognised user-memory file is given before it is read as a MIF.
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_MIF = static_cast<FIO_EXTENSION_TYPE>(40);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_HEX = static_cast<FIO_EXTENSION_TYPE>(41);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_UFM_MIF = static_cast<FIO_EXTENSION_TYPE>(50);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_BIN = static_cast<FIO_EXTENSION_TYPE>(64);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_RAW = static_cast<FIO_EXTENSION_TYPE>(66);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_CDF = static_cast<FIO_EXTENSION_TYPE>(84);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_SOF = static_cast<FIO_EXTENSION_TYPE>(85);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_POF = static_cast<FIO_EXTENSION_TYPE>(86);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_JAM = static_cast<FIO_EXTENSION_TYPE>(87);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_JBC = static_cast<FIO_EXTENSION_TYPE>(88);
// IEEE 1532 data file, the third output of the STAPL writer.
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_ISC = static_cast<FIO_EXTENSION_TYPE>(101);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_HEXOUT = static_cast<FIO_EXTENSION_TYPE>(90);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_RBF = static_cast<FIO_EXTENSION_TYPE>(92);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_MSF = static_cast<FIO_EXTENSION_TYPE>(93);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_PMSF = static_cast<FIO_EXTENSION_TYPE>(95);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_PSM = static_cast<FIO_EXTENSION_TYPE>(97);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_JIC = static_cast<FIO_EXTENSION_TYPE>(109);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_JCF = static_cast<FIO_EXTENSION_TYPE>(110);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_FCF = static_cast<FIO_EXTENSION_TYPE>(111);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_EKP = static_cast<FIO_EXTENSION_TYPE>(114);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_HIOF = static_cast<FIO_EXTENSION_TYPE>(115);
// 98 is the programming-bitstream kind: an output name ending in its text
// after a programmer object name ("out.pof.ppb") asks for that file too.
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_PPB = static_cast<FIO_EXTENSION_TYPE>(98);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_TTF = static_cast<FIO_EXTENSION_TYPE>(104);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_RPD = static_cast<FIO_EXTENSION_TYPE>(107);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_FLHEX = static_cast<FIO_EXTENSION_TYPE>(113);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_DAT = static_cast<FIO_EXTENSION_TYPE>(149);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_CER = static_cast<FIO_EXTENSION_TYPE>(118);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_DER = static_cast<FIO_EXTENSION_TYPE>(119);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_CERT_LIST = static_cast<FIO_EXTENSION_TYPE>(120);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_KVT = static_cast<FIO_EXTENSION_TYPE>(247);
// The two input kinds of a PUF partition: helper data (255) and a wrapped
// key (256); the partition stores each at its own place (texts of ours).
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_PUF_HELPER = static_cast<FIO_EXTENSION_TYPE>(255);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_PUF_WKEY = static_cast<FIO_EXTENSION_TYPE>(256);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_CCERT = static_cast<FIO_EXTENSION_TYPE>(257);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_RBF_LIST = static_cast<FIO_EXTENSION_TYPE>(258);
// A PEM private key of a compact-certificate signer (248) and its
// signing public-key file (249).
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_PEM = static_cast<FIO_EXTENSION_TYPE>(248);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_HKY = static_cast<FIO_EXTENSION_TYPE>(249);
// Security side files: the SVF copy of a key procedure (89), the hash file
// beside an encrypted output (99), a wrapped encryption key (250) and a
// fuse file (251).
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_SVF = static_cast<FIO_EXTENSION_TYPE>(89);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_HLK = static_cast<FIO_EXTENSION_TYPE>(99);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_HEK = static_cast<FIO_EXTENSION_TYPE>(250);
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_FUSE = static_cast<FIO_EXTENSION_TYPE>(251);
// The word-list text copy of a partial-reconfiguration bitstream (text of
// ours).
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_PTTF = static_cast<FIO_EXTENSION_TYPE>(252);
// The fault-injection file beside a raw binary file.
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_FIF = static_cast<FIO_EXTENSION_TYPE>(253);
// brenna's memory-map output; kept off 98 so that "x.map" is never taken
// for a programming-bitstream request.
inline constexpr FIO_EXTENSION_TYPE FIO_EXT_MAP = static_cast<FIO_EXTENSION_TYPE>(259);

class FIO_EXTENSION_TYPE_INFO {
public:
    // The extension text of `type` with its dot (".sof"); "" for a value the
    // table does not hold.
    static std::string get_extension_string(FIO_EXTENSION_TYPE type);
    // The value whose text equals `text` (with the dot, compared without
    // regard to case); FIO_EXT_NONE when none does. A text shared by two
    // values (".mif": 40 and 50) gives the first of the table, 40.
    static FIO_EXTENSION_TYPE get_extension_type(const std::string& text);
};

// Free forms used by brenna. The value of an extension text, given with or
// without its dot (ASCII case ignored); FIO_EXT_NONE when unknown.
FIO_EXTENSION_TYPE fio_get_extension_type(const std::string& extension);
// The extension text of a value without its dot ("sof"); "" when unknown.
std::string fio_get_extension_string(FIO_EXTENSION_TYPE type);
// The default extension of a value as shown to users, with its dot
// (".sof"); "" when unknown.
std::string fio_get_default_extension_string(FIO_EXTENSION_TYPE type);
