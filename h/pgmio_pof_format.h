// Layout of the tagged object-file container shared by .sof, .pof, .jic,
// .msf, .pmsf and .psm files: header, packet framing, tag ids, payload
// field sizes and flag values.
//
// Every constant of the format lives here; the container writer
// (pgmio_pof_writer.cpp), the container reader (pgmio_pof_reader.cpp), the
// in-memory container saver and their tests use these names instead of
// numbers.
//
// File:    [type text: 6 bytes, NUL padded][version: u16][packet count: u32]
//          then packets, the TERMINATOR last.
// Packet:  [tag: u16][payload length L: u32][L payload bytes]
// All integers are little-endian. The TERMINATOR payload is the complement
// of the running CRC-16/X-25 over every byte before it, low byte first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace pgmio_pof {

// Packet tag ids. Ids not listed here have no meaning: the reader skips
// them as unknown, the writer refuses them.
enum class TAG : uint16_t {
    CREATOR_ID = 1,
    DEVICE_NAME = 2,
    COMMENT_TEXT = 3,
    TURBO_BIT = 4,
    SECURITY_BIT = 5,
    LOGICAL_ADDRESS_DATA = 6,
    ADDRESS_AND_DATA = 7,
    TERMINATOR = 8,
    SYMBOL_TABLE = 9,
    TEST_VECTORS = 10,
    CRAM_DATA = 17,
    OPTION_REGISTER = 18,
    JTAG_USER = 19,
    MEMORY_IMAGE = 20,
    CFF_DATA = 21,
    CORE_STRINGS = 22,
    POFID = 23,
    UNVM_DATA = 24,
    CLAMP_STRING = 25,
    FLASH_OPTIONS = 26,
    FLASH_DEVICE_NAME = 27,
    FLASH_LOGICAL_ADDR_DATA = 28,
    SLD_DATA = 29,
    JIC_SCHEME = 30,
    SENSITIVITY_MAP = 31,
    PR_MASK = 32,
    PR_FREEZE_HIGH = 33,
    PR_RAM_POWERDOWN_HIGH = 34,
    ASC_MODE_INFO = 35,
    DEBUG_FILES = 36,
    PR_FREEZE_RAM_HIGH = 37,
    PR_INITIALIZED_BLOCK_RAM = 38,
    HPS_IOCSR_INFO = 39,
    ERAM_DATA = 41,
    MCU_DATA = 42,
    ICD_DEVICE_NAME = 43,
    OPTIONS = 44,
    REGION_CORE_MASK = 45,
    REGION_PERIPHERY_MASK = 46,
    ICD_DEVICE_NAME2 = 47,
    PR_ERAM_MASK = 48,
    PR_LUTRAM_HIGH = 49,
    PR_LUTRAM_PREV_HIGH = 50,
    PRPOF_ID = 51,
    PROG_MODE = 52,
    UNVM_AVAILABLE_SIZE = 53,
    ICB_INFO = 56,
    PR_RE_BIDIR_HIGH = 57,
    PROJECT_HASH = 59,
    PRPOF_ID_LIST = 63,
    PR_RE_BIDIR_LOW = 64,
};

constexpr uint16_t tag_id(TAG t) { return static_cast<uint16_t>(t); }

// Tags that a file may leave out even when the device's tag list names them.
// The reader accepts a file without them; the writer leaves one out when the
// image lacks its data, so every file the reader accepts writes back.
// PR_ERAM_MASK (48) is among them: the writer leaves it out for a PR mask
// without an ERAM mask.
inline bool is_optional_tag(uint16_t tag) {
    static constexpr uint16_t optional[] = {3,  5,  22, 23, 25, 26, 29, 31, 33, 34, 35, 36, 37, 38, 41,
                                            42, 43, 47, 48, 49, 50, 51, 52, 53, 56, 57, 63, 64};
    return std::find(std::begin(optional), std::end(optional), tag) != std::end(optional);
}

// ---- header -------------------------------------------------------------
inline constexpr std::size_t TYPE_TEXT_SIZE = 6;
inline constexpr std::size_t VERSION_OFFSET = 6;
inline constexpr std::size_t PACKET_COUNT_OFFSET = 8;
inline constexpr std::size_t HEADER_SIZE = 12;            // first packet starts here
inline constexpr uint16_t VERSION_PROGRAMMER_OBJECT = 1;  // ".pof"
inline constexpr uint16_t VERSION_OTHER = 0;              // every other kind

// ---- packet framing -----------------------------------------------------
inline constexpr std::size_t PACKET_HEADER_SIZE = 6;  // tag (2) + length (4)
inline constexpr uint32_t TERMINATOR_LENGTH = 2;      // the stored CRC
// Smallest file: header + TERMINATOR packet with its CRC.
inline constexpr std::size_t MIN_FILE_SIZE = HEADER_SIZE + PACKET_HEADER_SIZE + TERMINATOR_LENGTH;  // 20

// Limits of the in-memory container saver's walk.
inline constexpr uint32_t IMAGE_MAX_PACKET_COUNT = 128;
inline constexpr uint16_t IMAGE_MAX_TAG = 65;

// ---- data-area shape ----------------------------------------------------
// [reserved u32 = 0][page word u16][bit count u32][flags u16][bytes]
inline constexpr uint32_t DATA_AREA_HEADER_SIZE = 12;

inline constexpr uint16_t AREA_FLAG_PACKED = 0x0001;
inline constexpr uint16_t AREA_FLAG_VIRGIN = 0x0002;
inline constexpr uint16_t AREA_FLAG_HAS_SPARE_ROWS = 0x0200;
inline constexpr uint16_t AREA_FLAG_BADD_MAJOR = 0x0400;
inline constexpr uint16_t AREA_FLAG_COMPLEMENTED = 0x0800;

// CRAM_DATA flags.
inline constexpr uint16_t CRAM_FLAG_PACKED = 0x0001;
inline constexpr uint16_t CRAM_FLAG_REMOTE_UPDATE = 0x0004;
inline constexpr uint16_t CRAM_FLAG_LOCAL_UPDATE = 0x0008;
inline constexpr uint16_t CRAM_FLAG_UPDATE_DATA_ONLY = 0x0010;
inline constexpr uint16_t CRAM_FLAG_PFL = 0x0020;
inline constexpr uint16_t CRAM_FLAG_SFL = 0x0040;
inline constexpr uint16_t CRAM_FLAG_QPFL = 0x0080;
inline constexpr uint16_t CRAM_FLAG_PR_VERTICAL_OVERLAP = 0x0100;
inline constexpr unsigned CRAM_SFL_VERSION_SHIFT = 12;
inline constexpr uint16_t CRAM_SFL_VERSION_MASK = 0xF;  // applied before the shift
// Page word of an update-data-only Galloch image: option register >> 13.
inline constexpr unsigned CRAM_PAGE_WORD_SHIFT = 13;

// Images above 2^31 bits are split into CRAM_DATA packets of this size,
// the k-th taken from byte offset k * CRAM_SPLIT_BYTES.
inline constexpr uint64_t CRAM_SPLIT_BITS = 0x80000000ull;
inline constexpr uint64_t CRAM_SPLIT_BYTES = 0x10000000ull;

// ---- mask shape ---------------------------------------------------------
// [name size n u16][n-1 chars][NUL][bit count u32][flags u16]
//   dense:  [mask bytes]                 L = n + 8 + bytes
//   sparse: [count c u32][c x (u32 index, u8 value)]   L = n + 12 + 5c
inline constexpr uint32_t MASK_FIXED_SIZE = 8;  // name size + bit count + flags
inline constexpr uint16_t MASK_FLAG_SET = 0x0001;
inline constexpr uint16_t MASK_FLAG_SPARSE = 0x0002;
inline constexpr uint32_t MASK_SPARSE_ENTRY_SIZE = 5;
inline constexpr uint32_t MASK_SPARSE_DIVISOR = 6;  // sparse when non-zero < bytes / 6

// ---- other payloads -----------------------------------------------------
// JTAG_USER: [reserved u32][width u16][width u32][flags u16 = 1][code]
inline constexpr uint32_t JTAG_USER_HEADER_SIZE = 12;
inline constexpr uint16_t JTAG_USER_FLAGS = 1;
// FLASH_OPTIONS: [start u32][version u16][bit count u32][flags u16 = 1][text]
inline constexpr uint32_t FLASH_OPTIONS_HEADER_SIZE = 12;
inline constexpr uint16_t FLASH_OPTIONS_FLAGS = 1;
inline constexpr uint32_t FLASH_OPTIONS_LENGTH_MASK = 0x1FFFFFFF;
// OPTIONS: [kind u8][register bytes]
inline constexpr uint8_t OPTIONS_KIND_REGISTER = 0;
inline constexpr uint8_t OPTIONS_KIND_SHADOW = 1;
// JIC_SCHEME: 4 (scheme) or 8 (scheme + ASC mode info) bytes.
inline constexpr uint32_t JIC_SCHEME_SHORT_LENGTH = 4;
inline constexpr uint32_t JIC_SCHEME_LONG_LENGTH = 8;
// ICB_INFO of exactly this size is ignored by the reader.
inline constexpr uint32_t ICB_INFO_IGNORED_LENGTH = 4;
// ASC-info flag that keeps ASC_MODE_INFO / the long JIC_SCHEME.
inline constexpr uint32_t ASC_INFO_KEEP_MODE_FLAG = 0x1000;

// Type texts, in the upper case the header carries.
inline constexpr const char TYPE_POF[] = "POF";
inline constexpr const char TYPE_SOF[] = "SOF";
inline constexpr const char TYPE_JIC[] = "JIC";
inline constexpr const char TYPE_MSF[] = "MSF";
inline constexpr const char TYPE_PMSF[] = "PMSF";
inline constexpr const char TYPE_PSM[] = "PSM";

}  // namespace pgmio_pof
