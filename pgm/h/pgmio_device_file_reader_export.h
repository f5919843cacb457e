// The device-file reader: the one entry through which every input file of a
// device is opened, bound to its device and checked against the device
// database, with its companions (raw-binary read, programmer-object read
// with MEAB-RAM mirroring, debug-hub data of an SRAM object file), the input
// prechecks and the object-file reading through the image assembler.
//
// Where the members are defined:
//   pgmio_device_file_reader.cpp  PGMIO_DEVICE_FILE_READER,
//                                 PGMIO_ASSEMBLER_SCRIBE::read_pof,
//                                 pgmio_export_sld_data
//   pgmio_precheck.cpp            PGMIO_POFIO_UTIL_EXPORT
//   pgmio_asm_reader.cpp          PGMIO_POFIO::read_ba_flow_file
//
// Callers: brenna (read_file, precheck_rbf), the chain-element factory and
// its child and helper loaders, the conversion setup's file reader
// (precheck_pof) and tools of the same suite (read_pof,
// pgmio_export_sld_data).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pathkit/pathkit.h"
#include "pgmio_export.h"

class ZOD_AVOICE;
class PGMIO_BITFIELD;
class PGMIO_SENSITIVITY_MAP;
class PGMIO_PR_MASK;
class PGMIO_REGION_MASK;
class PGMIO_FILE_OPTIONS;
class PGMIO_PR_DATA;
class PGMIO_PRESERVATION_DATA;
class PGMIO_SUPPORTED_FILE;

class PGMIO_EXPORT PGMIO_DEVICE_FILE_READER {
public:
    // Finds `path` (also beside `referring`, the chain description or
    // conversion setup file that names it), reads it by its extension and
    // binds its device. On true: *mtime, *image (caller owns) and *device are
    // set and *device_name (when given) holds the name the device was found
    // under. On false *image is null and a message has been posted unless
    // quiet suppressed it. `unused` is not read. `found_path` is written only
    // when the file was found beside a referring chain description file.
    static bool read_file(const FIO_PATH& path, int64_t* mtime, PGMIO_BITFIELD** image, const ZOD_AVOICE** device,
                          const FIO_PATH& referring, std::string* device_name, bool unused,
                          PGMIO_SENSITIVITY_MAP** sensitivity, bool quiet, PGMIO_PR_MASK** pr_mask, bool partial,
                          PGMIO_REGION_MASK** region_mask, FIO_PATH* found_path, bool reverse_bits,
                          std::string companion);

    // Reads a raw binary file (bit order reversed per byte when asked).
    // A null image output is an internal error.
    static bool read_rbf_file(const FIO_PATH& path, bool reverse_bits, PGMIO_BITFIELD** image);
};

class PGMIO_EXPORT PGMIO_POFIO_UTIL_EXPORT {
public:
    // Reads the header and the packets up to DEVICE_NAME of a tagged object
    // file and looks the device up. The device output is null on false.
    static bool precheck_pof(const FIO_PATH& path, const ZOD_AVOICE** device, std::string& device_name, bool quiet,
                             bool converter_flow);
    // The configuration scheme the design of an object file of the image
    // assembler's flow was made for, as the assembler reads it for the chain
    // element ("prog_mode"; 0 without one). False, posting nothing, when the
    // assembler refuses the file.
    static bool read_prog_mode(const FIO_PATH& path, uint32_t& mode);
    // What the CvP and processor-system splits of such a design depend on,
    // as the assembler reads it for the chain element: the design is a CvP
    // image ("cvp_capable"), has a processor system ("hps_present"), and
    // configures it first ("hps_config_order" 1). False, posting nothing,
    // when the assembler refuses the file.
    struct DESIGN_SPLITS {
        bool cvp_capable = false;
        bool hps_present = false;
        bool hps_first = false;
    };
    static bool read_design_splits(const FIO_PATH& path, DESIGN_SPLITS& splits);
    // Asks the image assembler for the device of a raw binary file; true when
    // the device is known and works through a secure device manager.
    static bool precheck_rbf(const FIO_PATH& path, const ZOD_AVOICE** device, std::string& device_name, bool flag);
    // The JTAG-chain standard files of an output path (pgm/pgmio/flash/).
    static bool write_standard_files(const FIO_PATH& path, const PGMIO_FILE_OPTIONS* options, bool cfg_device_chain,
                                     bool pof_input, std::vector<std::string>* report, std::string suffix,
                                     FIO_PATH input_path, FIO_PATH output_path);
};

// The output dispatch. read_pof is the device-file reader's; the writers
// are defined in pgm/pgmio/flash/.
class PGMIO_EXPORT PGMIO_ASSEMBLER_SCRIBE {
public:
    // Reads `path` through the device-file reader (every flag off) and
    // mirrors the MEAB-RAM bits of the image for the device found.
    static bool read_pof(const FIO_PATH& path, PGMIO_BITFIELD** image, PGMIO_SENSITIVITY_MAP** sensitivity,
                         PGMIO_PR_MASK** pr_mask, PGMIO_REGION_MASK** region_mask, std::string& device_name);

    // Writes every output the options ask for from one compiled image.
    static void write_all_files(const FIO_PATH& path, PGMIO_BITFIELD* bitfield, const std::string& device_name,
                                PGMIO_FILE_OPTIONS* options, PGMIO_SENSITIVITY_MAP* sensitivity,
                                const PGMIO_PR_DATA* pr_data, const PGMIO_PRESERVATION_DATA* preservation,
                                std::vector<std::string>* asm_receipt);
    // The same from a programming file on disk.
    static void write_all_files(FIO_PATH file, const std::string& device_name, std::string& core_list,
                                PGMIO_FILE_OPTIONS* options, std::vector<std::string>* asm_receipt);
    // Does nothing.
    static void write_all_secondary_files(const FIO_PATH& path, const std::string& device_name,
                                          PGMIO_FILE_OPTIONS* options, PGMIO_SENSITIVITY_MAP* sensitivity,
                                          const PGMIO_PR_DATA* pr_data, const PGMIO_PRESERVATION_DATA* preservation,
                                          std::vector<std::string>* asm_receipt);
    static uint32_t calculate_crc32_for_a_given_file(FIO_PATH path);
    // The secondary file of a partial-reconfiguration mask file.
    static void write_pmsf_secondary_file(FIO_PATH mask_path, std::string output_name, PGMIO_FILE_OPTIONS* options,
                                          bool compress, bool dynamic_compression);

private:
    static bool continue_for_create_bitstream(const PGMIO_BITFIELD* bitfield, PGMIO_FILE_OPTIONS* options,
                                              PGMIO_SUPPORTED_FILE* supported);
};

// write_pmsf_secondary_file with the result its exported signature drops:
// true when the PMSF was read and its PR bitstream written. brenna's
// generator engine (a library of its own, hence the export) writes its
// partial bitstreams (output type 19) through it, so a failed generation
// fails the request; it is not part of the library's documented interface.
// Defined in pgm/pgmio/flash/pgmio_output_writers.cpp.
PGMIO_EXPORT bool pgmio_write_pmsf_secondary_file(FIO_PATH mask_path, std::string output_name,
                                                  PGMIO_FILE_OPTIONS* options, bool compress,
                                                  bool dynamic_compression);

// The debug-hub data of an SRAM object file: *size the stored byte count,
// *data the bytes up to their first NUL (left unchanged when there are none).
// False, outputs untouched, for any other extension or a failed read.
extern "C" PGMIO_EXPORT bool pgmio_export_sld_data(const FIO_PATH& path, uint32_t* size, std::string* data);
