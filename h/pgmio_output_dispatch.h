// The output dispatch's own helpers: the supported-file set that decides
// every output kind of a request (PGMIO_SUPPORTED_FILE, built by
// pgmio_build_output_option_flags and asked kind by kind with
// pgmio_is_file_supported), the regression-mode test on an output path, the
// substitute chain element of regression runs, and the test hook through
// which the dispatcher reaches the page writer.
//
// Internal to vellum. Defined in pgm/pgmio/flash/pgmio_standard_files.cpp
// (the set, the regression test, the substitute) and
// pgm/pgmio/flash/pgmio_assembler_scribe.cpp (the hook). Callers:
// PGMIO_ASSEMBLER_SCRIBE, PGMIO_POFIO_UTIL_EXPORT::write_standard_files and
// their tests.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "pathkit/pathkit.h"

enum DEV_FAMILY_ENUM : int32_t;
class ZOD_AVOICE;
class PGMIO_BIT_VECTOR;
class PGMIO_CCF;
class PGMIO_FILE_OPTIONS;
class PGM_CHAIN_ELEMENT;

// Output kinds by bit number (bit 0 unused).
enum PGMIO_OUTPUT_KIND : uint32_t {
    PGMIO_KIND_JAM = 1,
    PGMIO_KIND_JBC = 2,
    PGMIO_KIND_ISC = 3,
    PGMIO_KIND_RBF = 4,
    PGMIO_KIND_DAT = 5,
    PGMIO_KIND_TTF = 6,
    PGMIO_KIND_HEXOUT = 7,
    PGMIO_KIND_SVF = 8,
    PGMIO_KIND_CFG_JAM = 9,
    PGMIO_KIND_CFG_JBC = 10,
    PGMIO_KIND_CFG_ISC = 11,
    PGMIO_KIND_CFG_HEXOUT = 12,
    PGMIO_KIND_CFG_SVF = 13,
    PGMIO_KIND_SOF = 14,
    PGMIO_KIND_POF = 15,
    PGMIO_KIND_PLD_POF = 16,
};

// The output kinds a request may produce for one device.
class PGMIO_SUPPORTED_FILE {
public:
    uint32_t m_supported = 0;  // bit k: kind k requested and supported
    uint32_t m_requested = 0;  // bit k: kind k requested by the options
    std::string m_device_name;  // named by the warning
};

// Fills `set` from the options' request flags and the device's user family,
// and returns it. A null device supports nothing.
PGMIO_SUPPORTED_FILE* pgmio_build_output_option_flags(PGMIO_SUPPORTED_FILE* set, const ZOD_AVOICE* device,
                                                      const PGMIO_FILE_OPTIONS* options);
// True when kind `kind` is supported; otherwise false, with the warning
// 210056 (device name, `extension`) when the kind was requested.
bool pgmio_is_file_supported(const PGMIO_SUPPORTED_FILE* set, uint32_t kind, const std::string& extension);

// The Olvan and Rendle families (42-46, 48, 69): programmed over JTAG from
// a flash image of their array (create_olvan_flash_data).
bool pgmio_is_olvan_family(DEV_FAMILY_ENUM family);

// Regression mode: the setting "pgmio_chiptest", or the setting
// "pgmio_regtest" with an output path inside a regression folder of one of
// the listed families.
bool pgmio_is_regtest_mode(const FIO_PATH& path);

// Replaces *slot (deleted when set) by a new element of the device named
// `device_name`, read from `old`'s file, carrying entry `tree_index` of
// `old`'s mapped programming tree. The answer is the new element's reading
// result. An unknown name is an internal error.
bool pgmio_make_substitute_chain_element(PGM_CHAIN_ELEMENT& old, unsigned tree_index, const std::string& device_name,
                                         PGM_CHAIN_ELEMENT** slot);

// The CRC-32 of a whole file (the partial-reconfiguration base's id):
// least significant bit first, reflected polynomial 0xC8DF352F, register
// starting at 0x80000000, no final XOR, read in 1 MiB chunks. False, after
// 210006 naming the file, when it cannot be opened or read.
bool pgmio_file_crc32(const FIO_PATH& path, uint32_t* crc);

// The page-writer entry the dispatcher calls; empty: the real
// pgmio_write_bitstream_from_columns. Tests set it to record the calls and
// the options as each call sees them.
using PGMIO_DISPATCH_PAGE_WRITER =
    std::function<bool(std::vector<std::deque<PGMIO_BIT_VECTOR*>*> columns, PGMIO_CCF* setup,
                       const ZOD_AVOICE* device, std::vector<std::string>* receipt, uint32_t compression_ratio)>;
PGMIO_DISPATCH_PAGE_WRITER& pgmio_dispatch_page_writer_hook();
