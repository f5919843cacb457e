// The registry of vellum's persistent classes: one registration (the class's
// static s_thunk) for each of the 37 classes that device-database archives
// hold, then the 19 built-in types their serializers transfer through
// counted arrays and container pointers.
//
// The registrations are static objects of this one file, so they are built
// in the order written here when vellum loads (a base before the classes
// that name it as their root) and removed in reverse when it unloads. Class
// ids are part of the archive format; each registration also carries the
// fixed line number under which the archive format lists it. The eight
// operations of each registration are the framework's generic ones
// (PDB_CLASS_OPS): allocation from zero-filled storage, construction through
// the class's default constructor (which sets the defaults a freshly read
// record starts from), destruction through its destructor, and its
// serializer. The abstract sensitivity definition refuses to be created.
//
// Used by the persistence framework whenever an archive is read or written.
#include <cstdint>
#include <vector>

#include "persistdb/pdb_ops.h"
#include "persistdb/pdb_thunk.h"
#include "pgm_bit_array.h"
#include "pgmio_adapter_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pdb_builtins.h"
#include "pgmio_sensitivity_export.h"

namespace {
constexpr const char* MODULE = "PGMIO";
constexpr const char* CLASSES = "pgm/pgmio/vellum__pdb";
constexpr const char* BUILTINS = "h/pdb_classid_sys";
constexpr int BUILTIN_LINE = 503;
}  // namespace

// A class registered under its own id, as its own root.
#define PGMIO_PDB_CLASS(T, ID, POLY, LINE) \
    PDB_CLASS_THUNK<T> T::s_thunk(&T::s_thunk, ID, PDB_CLASS_OPS<T>{}, false, POLY, MODULE, CLASSES, LINE)

// ---- classes, in registration order -----------------------------------------

PGMIO_PDB_CLASS(PGM_BIT_ARRAY, 0x88B9FAC0, false, 21);
PGMIO_PDB_CLASS(PGMIO_ASC_INFO, 0xEDAE14B9, false, 37);
PGMIO_PDB_CLASS(PGMIO_SPARE_ROW_CONSTANTS, 0x73FC2B2E, false, 50);
PGMIO_PDB_CLASS(PGMIO_F2P_CONSTANTS, 0x2E71DFA8, false, 71);
PGMIO_PDB_CLASS(PGMIO_INTERNAL_FLASH_CONSTANTS, 0x8863AAC2, false, 86);
PGMIO_PDB_CLASS(PGMIO_RENDLE_CONSTANTS, 0xAEE6B330, false, 116);
PGMIO_PDB_CLASS(PGMIO_JTAG_CONSTANTS, 0xE2EB0F47, false, 132);
PGMIO_PDB_CLASS(PGMIO_GIA_MASK, 0x08E1353D, false, 145);
PGMIO_PDB_CLASS(PGMIO_D4_I_STAGE_ADDR, 0x7EB5F086, false, 160);
PGMIO_PDB_CLASS(PGMIO_D4_II_STAGE, 0x71FF6188, false, 173);
PGMIO_PDB_CLASS(PGMIO_ARM_REDUNDANCY, 0x56A5F766, false, 187);
PGMIO_PDB_CLASS(PGMIO_ERAM_LOCATIONS, 0xEDA276E2, false, 210);
PGMIO_PDB_CLASS(PGMIO_USERCODE_INFO, 0xC5274796, false, 225);
PGMIO_PDB_CLASS(PGMIO_DEVICE_CONSTANTS, 0x4C2EFAD5, false, 252);
PGMIO_PDB_CLASS(PGMIO_GALLOCH_CONSTANTS, 0xA27495CE, false, 268);
PGMIO_PDB_CLASS(PGMIO_CFI_CONSTANTS, 0x3C7A49ED, false, 295);
PGMIO_PDB_CLASS(PGMIO_SOC_IOCSR_INFO, 0xFEA2C046, false, 309);
PGMIO_PDB_CLASS(PGMIO_PRESERVATION_INFO, 0x1F7FA468, false, 321);
PGMIO_PDB_CLASS(PGMIO_PCF_PARAMETERS, 0x5C67349B, false, 448);
PGMIO_PDB_CLASS(PGMIO_PCF_OPTIONS, 0x4A3E67EB, false, 467);
PGMIO_PDB_CLASS(PGMIO_PCF_EXCEP, 0xE5345816, false, 482);
PGMIO_PDB_CLASS(PGMIO_PCF_JEDEC, 0xC8A27844, false, 499);
PGMIO_PDB_CLASS(PGMIO_PCF_FIELD, 0xFDEB530C, false, 517);
PGMIO_PDB_CLASS(PGMIO_PCF_FILE_INFO, 0xF2EAD635, false, 573);
PGMIO_PDB_CLASS(PGMIO_PCF_ENTRY, 0x1231BCFE, false, 585);
PGMIO_PDB_CLASS(PGMIO_PIN_BIT_MASK, 0xC5207968, false, 598);
PGMIO_PDB_CLASS(PGMIO_CHANNEL_PIN_PAIR, 0x5BF4859D, false, 611);
PGMIO_PDB_CLASS(PGMIO_DIE_PKG_PAIR, 0x5B6AA9C3, false, 624);
PGMIO_PDB_CLASS(PGMIO_ADAPTER_MAPPING, 0xC8ED4F1D, false, 647);
PGMIO_PDB_CLASS(PGMIO_ADAPTER_ENTRY, 0x5E232712, false, 659);
PGMIO_PDB_CLASS(PGMIO_SENSITIVITY_BLOCK, 0x2726C5C6, false, 675);
PGMIO_PDB_CLASS(PGMIO_SENSITIVITY_RECT, 0xEF68C35B, false, 691);
PGMIO_PDB_CLASS(PGMIO_SENSITIVITY_BLOCK_DEFINITION, 0x58BE5433, false, 706);
PGMIO_PDB_CLASS(PGMIO_SENSITIVITY_SCHEME, 0x08E3BAF4, false, 726);
PDB_ABSTRACT_CLASS_THUNK<PGMIO_SENSITIVITY_DEFINITION> PGMIO_SENSITIVITY_DEFINITION::s_thunk(
    &PGMIO_SENSITIVITY_DEFINITION::s_thunk, 0xC6A95FA1, PDB_ABSTRACT_CLASS_OPS<PGMIO_SENSITIVITY_DEFINITION>{},
    false, true, MODULE, CLASSES, 755);
// The two kinds share one id and name their base as root; a reader tells
// them apart by the registration its root callback expects.
PDB_CLASS_THUNK<PGMIO_SENSITIVITY_DEFINITION_PCF> PGMIO_SENSITIVITY_DEFINITION_PCF::s_thunk(
    &PGMIO_SENSITIVITY_DEFINITION::s_thunk, 0x5DA6A33D, PDB_CLASS_OPS<PGMIO_SENSITIVITY_DEFINITION_PCF>{}, false,
    true, MODULE, CLASSES, 765);
PDB_CLASS_THUNK<PGMIO_SENSITIVITY_DEFINITION_NPCF> PGMIO_SENSITIVITY_DEFINITION_NPCF::s_thunk(
    &PGMIO_SENSITIVITY_DEFINITION::s_thunk, 0x5DA6A33D, PDB_CLASS_OPS<PGMIO_SENSITIVITY_DEFINITION_NPCF>{}, false,
    true, MODULE, CLASSES, 775);

// ---- built-in types, after the classes ----------------------------------------

PDB_BUILTIN_THUNK<uint8_t> pgmio_pdb_u8(MODULE, BUILTINS, BUILTIN_LINE);
PDB_BUILTIN_THUNK<uint16_t> pgmio_pdb_u16(MODULE, BUILTINS, BUILTIN_LINE);
PDB_BUILTIN_THUNK<int32_t> pgmio_pdb_i32(MODULE, BUILTINS, BUILTIN_LINE);
PDB_BUILTIN_THUNK<uint32_t> pgmio_pdb_u32(MODULE, BUILTINS, BUILTIN_LINE);
PDB_BUILTIN_THUNK<PGM_BIT_ARRAY*> pgmio_pdb_bit_array_ptr(MODULE, BUILTINS, BUILTIN_LINE);
PDB_BUILTIN_THUNK<std::vector<PGMIO_CFI_CONSTANTS*>> pgmio_pdb_cfi_constants_ptrs(MODULE, BUILTINS, BUILTIN_LINE);
PDB_BUILTIN_THUNK<std::vector<PGMIO_PCF_OPTIONS*>> pgmio_pdb_pcf_options_ptrs(MODULE, BUILTINS, BUILTIN_LINE);
PDB_BUILTIN_THUNK<std::vector<PGMIO_PIN_BIT_MASK*>> pgmio_pdb_pin_bit_mask_ptrs(MODULE, BUILTINS, BUILTIN_LINE);
PDB_BUILTIN_THUNK<std::vector<PGMIO_D4_I_STAGE_ADDR*>> pgmio_pdb_d4_i_stage_addr_ptrs(MODULE, BUILTINS,
                                                                                      BUILTIN_LINE);
PDB_BUILTIN_THUNK<std::vector<PGMIO_SOC_IOCSR_INFO*>> pgmio_pdb_soc_iocsr_info_ptrs(MODULE, BUILTINS, BUILTIN_LINE);
PDB_BUILTIN_THUNK<std::vector<PGMIO_USERCODE_INFO*>> pgmio_pdb_usercode_info_ptrs(MODULE, BUILTINS, BUILTIN_LINE);
PDB_BUILTIN_THUNK<std::vector<PGMIO_GALLOCH_CONSTANTS*>> pgmio_pdb_galloch_constants_ptrs(MODULE, BUILTINS,
                                                                                          BUILTIN_LINE);
PDB_BUILTIN_THUNK<std::vector<PGMIO_PCF_EXCEP*>> pgmio_pdb_pcf_excep_ptrs(MODULE, BUILTINS, BUILTIN_LINE);
PDB_BUILTIN_THUNK<std::vector<PGMIO_PCF_FIELD*>> pgmio_pdb_pcf_field_ptrs(MODULE, BUILTINS, BUILTIN_LINE);
PDB_BUILTIN_THUNK<std::vector<PGMIO_PCF_FILE_INFO*>> pgmio_pdb_pcf_file_info_ptrs(MODULE, BUILTINS, BUILTIN_LINE);
PDB_BUILTIN_THUNK<std::vector<PGMIO_PCF_JEDEC*>> pgmio_pdb_pcf_jedec_ptrs(MODULE, BUILTINS, BUILTIN_LINE);
PDB_BUILTIN_THUNK<std::vector<PGMIO_D4_II_STAGE*>> pgmio_pdb_d4_ii_stage_ptrs(MODULE, BUILTINS, BUILTIN_LINE);
PDB_BUILTIN_THUNK<std::vector<PGMIO_CHANNEL_PIN_PAIR>> pgmio_pdb_channel_pin_pairs(MODULE, BUILTINS, BUILTIN_LINE);
PDB_BUILTIN_THUNK<std::vector<PGMIO_GIA_MASK>> pgmio_pdb_gia_masks(MODULE, BUILTINS, BUILTIN_LINE);

#undef PGMIO_PDB_CLASS
