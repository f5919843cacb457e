// Shared name tables and, through ctrlfiles/ctrlfiles_names.h, the names of
// the control-file library's dynamic-data kinds and option bits.
//
// Every table is a fixed array of texts, indexed by the value of its
// enumeration: entry i is the name of value i. The names label debug dumps and
// reports, form the names of developer settings ("BITGEN_%s_START_FRAME_INDEX",
// "%s_%s" with "WRITE", "%s_%s_OB") and are handed by name to the outside
// frame generator, so every text is fixed and reproduced exactly. An empty
// entry is the empty text "", never a null pointer.
//
// The tables are constexpr arrays shared through this header: every source
// file that reads one may hold its own copy, and all copies are equal. They
// are read by index; no function wraps them. The entries were transcribed
// mechanically, one entry per line with its index beside it.
//
// Tables of the control-file library's enumerations have the empty name at 0
// and "DUMMY1" to "DUMMY3" at the three indices after it (after "UNDEFINED" in
// the block-type table); their length equals the enumeration's maximum value,
// which is not itself a valid value. The five fault-injection tables end with
// one empty name after their last value. The bit-vector kinds and the CBOR
// major types have no empty entry.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ctrlfiles/ctrlfiles_names.h"

// ---------------------------------------------------------------------------
// Enumerations that go with the tables, declared by number. The control-file
// library `ctrlfiles` owns its enumerations; only the values vellum uses by
// name are declared, every other value is used by number. The enumeration
// kinds, dynamic-data kinds and option-bit types are declared with their
// names in ctrlfiles/ctrlfiles_names.h.
// ---------------------------------------------------------------------------

// Block kinds of the control-file library; also the frame-generator block type
// that a bit vector reports through get_fbgen_block_type.
enum NPCF_BLOCK_TYPE : uint32_t {
    NPCF_BLOCK_INVALID = 0,
    NPCF_BLOCK_UNDEFINED = 1,
    NPCF_BLOCK_CB_HEADER2 = 6,
    NPCF_BLOCK_OPTION_BITS = 33,
    NPCF_BLOCK_CRAM = 37,
    NPCF_BLOCK_ERAM = 38,
    NPCF_BLOCK_POSTAMBLE = 39,
    NPCF_BLOCK_MAX = 107,
};

// Kind of a bit vector (get_type), a 32-bit enumeration; the enumerators are
// the bit-vector kinds, and the maximum is the length of their name table.
enum PGMIO_BIT_VECTOR_TYPE : uint32_t {
    PGMIO_OPTION_FRAME = 0,
    PGMIO_CBI_OPTION_FRAME = 1,
    PGMIO_CFF_FRAME = 2,
    PGMIO_CORE_FRAME = 3,
    PGMIO_CORE_D4_FRAME = 4,
    PGMIO_POSTAMBLE = 5,
    PGMIO_PADDING_FRAME = 6,
    PGMIO_GENERAL_BV_FRAME = 7,
    PGMIO_FIF_PR_INST_FORMAT = 8,
    PGMIO_FIF_PR_INST_BS = 9,
    PGMIO_FIF_PR_INST_BS_MAP = 10,
    PGMIO_FIF_FRAME_GENERAL_INFO = 11,
    PGMIO_FIF_FRAME_BODY = 12,
    PGMIO_FIF_FRAME_MASK_BS = 13,
    PGMIO_FIF_FRAME_MASK_BS_MAP = 14,
    PGMIO_CMF_DESCRIPTOR = 15,
    PGMIO_IO_MAIN_DESCRIPTOR = 16,
    PGMIO_FPGA_MAIN_DESCRIPTOR = 17,
    PGMIO_PR_MAIN_DESCRIPTOR = 18,
    PGMIO_HPIO_MAIN_DESCRIPTOR = 19,
    PGMIO_DCIO_MAIN_DESCRIPTOR = 20,
    PGMIO_HPS_MAIN_DESCRIPTOR = 21,
    PGMIO_TEST_MAIN_DESCRIPTOR = 22,
    PGMIO_ASIC_MAIN_DESCRIPTOR = 23,
    PGMIO_BITASM_DATA = 24,
    PGMIO_ENG_CERT_DATA = 25,
    PGMIO_FBRC_MAIN_DESCRIPTOR = 26,
    PGMIO_DPB_MAIN_DESCRIPTOR = 27,
    PGMIO_MAX_BIT_VECTOR_TYPE = 28,
};

// ---------------------------------------------------------------------------
// 1. Block-type names: indexed by the control-file block kind. The page
// writers label a bit vector "FBGEN " plus this name for kinds 1 to 106 only.
// ---------------------------------------------------------------------------
inline constexpr std::array<const char*, NPCF_BLOCK_MAX> PGMIO_NPCF_BLOCK_NAMES = {
    /*   0 */ "",
    /*   1 */ "UNDEFINED",
    /*   2 */ "DUMMY1",
    /*   3 */ "DUMMY2",
    /*   4 */ "DUMMY3",
    /*   5 */ "CB_HEADER1",
    /*   6 */ "CB_HEADER2",
    /*   7 */ "MSEL1",
    /*   8 */ "MSEL2",
    /*   9 */ "SYNC1",
    /*  10 */ "SYNC2",
    /*  11 */ "SYNC3",
    /*  12 */ "SYNC4",
    /*  13 */ "SYNC5",
    /*  14 */ "SYNC6",
    /*  15 */ "SYNC7",
    /*  16 */ "SYNC8",
    /*  17 */ "SYNC9",
    /*  18 */ "SYNC10",
    /*  19 */ "SYNC11",
    /*  20 */ "EMODE1",
    /*  21 */ "EMODE2",
    /*  22 */ "PAD1",
    /*  23 */ "PAD2",
    /*  24 */ "PAD3",
    /*  25 */ "PAD4",
    /*  26 */ "PAD5",
    /*  27 */ "PAD6",
    /*  28 */ "PAD7",
    /*  29 */ "PAD8",
    /*  30 */ "PAD9",
    /*  31 */ "OB_IOCSR_NONCE_IV",
    /*  32 */ "CRAM_ERAM_NONCE_IV",
    /*  33 */ "OPTION_BITS",
    /*  34 */ "IOCSR",
    /*  35 */ "SCRAMBLED_MESSAGE_DIGEST1",
    /*  36 */ "SCRAMBLED_MESSAGE_DIGEST2",
    /*  37 */ "CRAM",
    /*  38 */ "ERAM",
    /*  39 */ "POSTAMBLE",
    /*  40 */ "DYN_OB_PAD",
    /*  41 */ "SECTOR_ARRAY",
    /*  42 */ "CNOC_HEADER",
    /*  43 */ "CNT_HEADER",
    /*  44 */ "ERAM_HEADER",
    /*  45 */ "BBUS_HEADER",
    /*  46 */ "BBUS",
    /*  47 */ "TK_MAIN_DESCR",
    /*  48 */ "MORVA_CSR",
    /*  49 */ "MORVA_CAL",
    /*  50 */ "AIB_CSR",
    /*  51 */ "AIB_CAL",
    /*  52 */ "IO_CSR",
    /*  53 */ "IO_SERIAL",
    /*  54 */ "AIB_ARRAY",
    /*  55 */ "IO_ARRAY",
    /*  56 */ "CNT_FW",
    /*  57 */ "COMP_FRAME_HDR",
    /*  58 */ "ACTION_HDR",
    /*  59 */ "SECTOR_GROUP_ACTION",
    /*  60 */ "SECTOR_GROUP_HALF",
    /*  61 */ "FW_PARAMS",
    /*  62 */ "REGSCAN",
    /*  63 */ "DC_THREAD_PARAMS",
    /*  64 */ "HIP_AVMM",
    /*  65 */ "CRAM_HIPI",
    /*  66 */ "FW_PARAMS_WEST",
    /*  67 */ "FW_PARAMS_EAST",
    /*  68 */ "CMF_DESCRIPTOR",
    /*  69 */ "IO_MAIN_DESCRIPTOR",
    /*  70 */ "FPGA_MAIN_DESCRIPTOR",
    /*  71 */ "PR_MAIN_DESCRIPTOR",
    /*  72 */ "ASIC_MAIN_DESCRIPTOR",
    /*  73 */ "HPIO_MAIN_DESCRIPTOR",
    /*  74 */ "HPS_MAIN_DESCRIPTOR",
    /*  75 */ "TEST_MAIN_DESCRIPTOR",
    /*  76 */ "BITASM_GENERAL_DATA",
    /*  77 */ "UIB_ARRAY",
    /*  78 */ "UIB_BBUS",
    /*  79 */ "UIB_CSR",
    /*  80 */ "AVMM2",
    /*  81 */ "EHIP_AVMM",
    /*  82 */ "AIBAUX_REFCLK",
    /*  83 */ "DCIO_MAIN_DESCRIPTOR",
    /*  84 */ "DIB_ARRAY",
    /*  85 */ "DIB_BBUS",
    /*  86 */ "ESRAM_ARRAY",
    /*  87 */ "ESRAM_BBUS",
    /*  88 */ "CERT_MAIN_DESCRIPTOR",
    /*  89 */ "FBRC_MAIN_DESCRIPTOR",
    /*  90 */ "BRAM",
    /*  91 */ "XCVR",
    /*  92 */ "DPB_MAIN_DESCRIPTOR",
    /*  93 */ "CRYPTO_ARRAY",
    /*  94 */ "CRYPTO_AVMM",
    /*  95 */ "IO_BBUS",
    /*  96 */ "HNOC_ARRAY",
    /*  97 */ "HNOC_AVMM",
    /*  98 */ "UIB_MMR",
    /*  99 */ "HNOC_AXI4LITE",
    /* 100 */ "IO_VAMM",
    /* 101 */ "IO_AHB",
    /* 102 */ "PHY_CAL",
    /* 103 */ "XCVR_PCIE",
    /* 104 */ "XCVR56",
    /* 105 */ "PCIE",
    /* 106 */ "ETH",
};

// 2. Dynamic-data names: PGMIO_NPCF_DYN_DATA_NAMES and
// 3. Option-bit names: PGMIO_NPCF_OB_DATA_NAMES, both in
// ctrlfiles/ctrlfiles_names.h with the control-file library's enumerations.

// ---------------------------------------------------------------------------
// 4. Bit-vector kind names: indexed by PGMIO_BIT_VECTOR_TYPE. Entry 27 has an
// underscore where the others have a blank.
// ---------------------------------------------------------------------------
inline constexpr std::array<const char*, PGMIO_MAX_BIT_VECTOR_TYPE> PGMIO_BIT_VECTOR_TYPE_NAMES = {
    /*  0 */ "PGMIO OPTION FRAME",
    /*  1 */ "PGMIO CBI OPTION FRAME",
    /*  2 */ "PGMIO CFF FRAME",
    /*  3 */ "PGMIO CORE FRAME",
    /*  4 */ "PGMIO CORE D4 FRAME",
    /*  5 */ "PGMIO POSTAMBLE FRAME",
    /*  6 */ "PGMIO PADDING FRAME",
    /*  7 */ "PGMIO GENERAL BV FRAME",
    /*  8 */ "PGMIO FIF PR INST FORMAT",
    /*  9 */ "PGMIO FIF PR INST BS",
    /* 10 */ "PGMIO FIF PR INST BS MAP",
    /* 11 */ "PGMIO FIF FRAME GENERAL INFO",
    /* 12 */ "PGMIO FIF FRAME BODY",
    /* 13 */ "PGMIO FIF FRAME MASK BS",
    /* 14 */ "PGMIO FIF FRAME MASK BS MAP",
    /* 15 */ "PGMIO CMF DESCRIPTOR",
    /* 16 */ "PGMIO IO MAIN DESCRIPTOR",
    /* 17 */ "PGMIO FPGA MAIN DESCRIPTOR",
    /* 18 */ "PGMIO PR MAIN DESCRIPTOR",
    /* 19 */ "PGMIO HPIO MAIN DESCRIPTOR",
    /* 20 */ "PGMIO DCIO MAIN DESCRIPTOR",
    /* 21 */ "PGMIO HPS MAIN DESCRIPTOR",
    /* 22 */ "PGMIO TEST MAIN DESCRIPTOR",
    /* 23 */ "PGMIO ASIC MAIN DESCRIPTOR",
    /* 24 */ "PGMIO BITASM DATA",
    /* 25 */ "PGMIO ENG CERT DATA",
    /* 26 */ "PGMIO FBRC MAIN DESCRIPTOR",
    /* 27 */ "PGMIO DPB MAIN_DESCRIPTOR",
};

// ---------------------------------------------------------------------------
// 5. Internal-flash sector names of the Olvan 10 family, indexed by the sector
// number that the SVF writer uses for these devices; entry 0 is never used.
// ---------------------------------------------------------------------------
inline constexpr std::array<const char*, 9> PGMIO_INTERNAL_FLASH_SECTOR_NAMES = {
    /* 0 */ "",
    /* 1 */ "UFM1",
    /* 2 */ "UFM0",
    /* 3 */ "CFM2",
    /* 4 */ "CFM1",
    /* 5 */ "CFM0",
    /* 6 */ "DSM",
    /* 7 */ "MFM",
    /* 8 */ "DONE_BITS",
};

// ---------------------------------------------------------------------------
// 6. Fault-injection names: the five tables that the fault-injection writer
// prints in its dump (a list entry 255 prints "END" instead of a name). Each
// ends with one empty name after its last value.
// ---------------------------------------------------------------------------

// The "SIZE" table: frame-template fields (general info types).
inline constexpr std::array<const char*, 5> PGMIO_FIF_GENERAL_INFO_TYPE_NAMES = {
    /* 0 */ "SIZE",
    /* 1 */ "SEGMENT_COUNT",
    /* 2 */ "FIRST_SEGMENT_SIZE",
    /* 3 */ "REGULAR_SEGMENT_SIZE",
    /* 4 */ "",
};

// The "NORMAL" table: frame kinds.
inline constexpr std::array<const char*, 3> PGMIO_FIF_FRAME_TYPE_NAMES = {
    /* 0 */ "NORMAL",
    /* 1 */ "D4_FRAME",
    /* 2 */ "",
};

// The "OPCODE" table: PR instruction components.
inline constexpr std::array<const char*, 12> PGMIO_FIF_PR_INST_COMPONENT_NAMES = {
    /*  0 */ "OPCODE",
    /*  1 */ "FILLER_0",
    /*  2 */ "FILLER_1",
    /*  3 */ "CRC_16",
    /*  4 */ "FRAME_COUNT",
    /*  5 */ "DATA",
    /*  6 */ "DATA_LEN_OF_NEXT_FRAME",
    /*  7 */ "PR_OPERATION",
    /*  8 */ "FIRST_SEGMENT_LEN",
    /*  9 */ "REGULAR_SEGMENT_LEN",
    /* 10 */ "D4_INDICATOR",
    /* 11 */ "",
};

// The "HEADER_DATA" table: PR instruction kinds.
inline constexpr std::array<const char*, 14> PGMIO_FIF_PR_INST_NAMES = {
    /*  0 */ "HEADER_DATA",
    /*  1 */ "HEADER_MODE_SCRUB_DATA",
    /*  2 */ "HEADER_MODE_PR_SETUP",
    /*  3 */ "HEADER_MODE_PR_DATA",
    /*  4 */ "HEADER_BOTTOM_DATA",
    /*  5 */ "TAIL_DATA",
    /*  6 */ "SKIP_RIGHT",
    /*  7 */ "LOAD_FIRST_FRAME",
    /*  8 */ "DATA",
    /*  9 */ "FIRST_DATA",
    /* 10 */ "LAST_DATA",
    /* 11 */ "REGULAR_DATA",
    /* 12 */ "TEST",
    /* 13 */ "",
};

// The "RELEASE" table: sections.
inline constexpr std::array<const char*, 15> PGMIO_FIF_SECTION_NAMES = {
    /*  0 */ "RELEASE",
    /*  1 */ "HEADER",
    /*  2 */ "DEVICE",
    /*  3 */ "PR_INST_FORMAT",
    /*  4 */ "PR_INST_BITSTREAM",
    /*  5 */ "PR_INST_BITSTREAM_MAP",
    /*  6 */ "CRAM_FRAME_GENERAL_INFO",
    /*  7 */ "CRAM_FRAME_INDEX_MAP",
    /*  8 */ "CRAM_FRAME_BODY",
    /*  9 */ "CRAM_FRAME_MASK",
    /* 10 */ "CRAM_FRAME_MASK_MAP",
    /* 11 */ "SECTION_SECTOR_MASK_MAP",
    /* 12 */ "SECTION_FRAME_MASK_MAP",
    /* 13 */ "SECTION_BIT_MASK_MAP",
    /* 14 */ "",
};

// ---------------------------------------------------------------------------
// 7. CBOR major-type names: indexed by the RFC 8949 major type (the top three
// bits of an item's initial byte). The CBOR encoder looks a name up by exact
// comparison (std::find), so the entries are string views: the position of
// the first equal entry is the major type.
// ---------------------------------------------------------------------------
inline constexpr std::array<std::string_view, 8> PGMIO_CBOR_TYPES = {
    /* 0 */ "UINT",
    /* 1 */ "NINT",
    /* 2 */ "BSTR",
    /* 3 */ "USTR",
    /* 4 */ "ARRAY",
    /* 5 */ "MAP",
    /* 6 */ "TAG",
    /* 7 */ "FLOAT",
};
