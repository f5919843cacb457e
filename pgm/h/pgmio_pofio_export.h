// Container I/O of one device and one file kind, and the saver of containers
// held in memory.
//
// PGMIO_POFIO binds a device and a file kind (extension text without the
// dot, lower case: "sof", "pof", "jic", "msf", "pmsf", "psm") to the tag list
// of the device's programming-control record for that kind. Its members read
// such a file into a new configuration image (read_file) and write an image
// out as such a file (write_file). The layout lives in h/pgmio_pof_format.h.
//
// Where the members are defined:
//   pgmio_pof_writer.cpp  the constructor and destructor,
//                         pgmio_is_secondary_pcf_extension, write_file,
//                         write_mask_tag and PGMIO_POF_IMAGE_WRITER
//   pgmio_pof_reader.cpp  read_file and read_mask_tag
//
// Callers: the device-file reader and brenna (read_file); the chain element's
// object-file output, conversion setup, the output writers and partial
// reconfiguration (write_file); tools that hold a container in memory
// (PGMIO_POF_IMAGE_WRITER).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pgmio_enums.h"
#include "pgmio_export.h"
#include "pathkit/pathkit.h"

class ZOD_AVOICE;
class PGMIO_BITFIELD;
class PGMIO_SENSITIVITY_MAP;
class PGMIO_PR_MASK;
class PGMIO_REGION_MASK;
class PGMIO_CRC_IFILE;
class PGMIO_CRC_OFILE;

// True when the file kind selects the device's second programming-control
// record: ".sof" for user families 48 and 69, ".pof" for family 73.
PGMIO_EXPORT bool pgmio_is_secondary_pcf_extension(DEV_FAMILY_ENUM user_family, const std::string& extension);

class PGMIO_EXPORT PGMIO_POFIO {
public:
    // Binds the device (not owned) and the kind. The device must have
    // programming-control data (internal error otherwise); a record index
    // past its record list throws std::out_of_range.
    PGMIO_POFIO(const ZOD_AVOICE* device, std::string extension);
    virtual ~PGMIO_POFIO();
    PGMIO_POFIO(const PGMIO_POFIO&) = delete;
    PGMIO_POFIO& operator=(const PGMIO_POFIO&) = delete;

    // Reads the file at `path` into new objects handed to the caller through
    // the non-null out-arguments. False (with a catalog message posted) when
    // the file cannot be read or is refused.
    bool read_file(const FIO_PATH& path, PGMIO_BITFIELD** image, PGMIO_SENSITIVITY_MAP** sensitivity,
                   PGMIO_PR_MASK** pr_mask, PGMIO_REGION_MASK** region_mask);

    // Reads an SRAM object, partial masked object or write-back file through
    // the image assembler (devices of the assembler flow) into a new image
    // that holds the assembler's reader handle; uses none of this object's
    // state. `pr_mask` (optional) receives the placeholder mask of a ".pmsf"
    // file. Defined with the assembler road (pgmio_asm_reader.cpp).
    static bool read_ba_flow_file(const FIO_PATH& path, PGMIO_BITFIELD** image, const std::string& companion,
                                  PGMIO_PR_MASK** pr_mask);

    // Reads one mask payload of `length` bytes after its tag and length:
    // the name into `name`, then the mask bytes (dense, or expanded from the
    // sparse form). Returns null when the payload is malformed (a count that
    // does not fit `length`, an index past the mask); the caller then
    // refuses the file.
    std::vector<uint8_t>* read_mask_tag(PGMIO_CRC_IFILE& file, uint32_t length, std::string& name);

    // Writes `image` as a file of this kind at `path` (its extension is
    // replaced by the kind's). The file is written under a temporary name in
    // the same folder and renamed over `path` only when it was closed good;
    // on failure no partial file is left and an earlier file of that name
    // stays intact. Appends a summary line to `summary` when given.
    // compression_ratio 0 reports no ratio; secondary_as_cram makes
    // CRAM_DATA carry the secondary image; compress writes gzip; asc_mode_info
    // lands in JIC_SCHEME / ASC_MODE_INFO.
    bool write_file(const FIO_PATH& path, PGMIO_BITFIELD* image, const std::string& device_name,
                    PGMIO_SENSITIVITY_MAP* sensitivity, PGMIO_PR_MASK* pr_mask, PGMIO_REGION_MASK* region_mask,
                    std::vector<std::string>* summary, uint32_t compression_ratio, bool secondary_as_cram,
                    bool compress, uint32_t asc_mode_info);

    // Writes one mask packet (tag, length, mask payload), sparse when fewer
    // than byte_count / 6 bytes are non-zero. Returns whether the stream is
    // still good.
    bool write_mask_tag(uint16_t tag, PGMIO_CRC_OFILE& file, const std::string& name, const uint8_t* mask,
                        uint32_t byte_count);

    const ZOD_AVOICE* get_device() const { return m_device; }
    const std::string& get_extension() const { return m_extension; }
    uint32_t get_jtag_user_code_bytes() const { return m_jtag_user_code_bytes; }
    const std::deque<uint16_t>& get_tag_list() const { return m_tag_list; }
    uint8_t get_record_index() const { return m_record_index; }

private:
    const ZOD_AVOICE* m_device = nullptr;
    std::string m_extension;
    uint32_t m_jtag_user_code_bytes = 0;
    std::deque<uint16_t> m_tag_list;
    uint8_t m_record_index = 0;
};

class PGMIO_EXPORT PGMIO_POF_IMAGE_WRITER {
public:
    // The kind of an in-memory container by its type text: 85 (.sof),
    // 86 (.pof) or 109 (.jic); 0 for null or any other text.
    static FIO_EXTENSION_TYPE get_pof_image_type(const char* image);
    static bool is_pof_image(const char* image);

    // Saves the container of `image_length` bytes at *image to a new side
    // file (prefix "PGM", the kind's extension, created exclusively with mode
    // 0600 in the side folder of the caller's GEN_SIDE_FOLDER scope, which
    // removes it at the latest) and replaces *image with a new[]-allocated
    // copy of the file name. Every header read and packet step is bounded by
    // image_length. False, with *image unchanged and no file left, when the
    // container is malformed or cannot be saved, or no scope is open.
    static bool write_pof_image(const char** image, std::size_t image_length);

    // As above for a caller that does not know the buffer length: the walk
    // trusts the packet lengths the container states. Only for callers that
    // built the container themselves.
    static bool write_pof_image(const char** image);
};
