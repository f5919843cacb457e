// The built-in types that vellum registers with the persistence framework
// after its persistent classes: the plain integer elements of counted arrays,
// the pointer to a bit array, and the vectors that records reach through
// container pointers. The registrations themselves are made in
// pgm/pgmio/records/vellum__pdb.cpp, in this order.
//
// Serializers name these objects when they transfer a counted array of
// integers (for example `s.transfer_array(&m_codes, &pgmio_pdb_u16, m_n, false,
// true)`) or a pointer to one of the containers
// (`s.transfer_container_ptr(&m_fields, &pgmio_pdb_pcf_field_ptrs)`).
// Naming the object, rather than looking the type up, keeps a serializer
// independent of other registrations of the same type in the process.
#pragma once

#include <cstdint>
#include <vector>

#include "persistdb/pdb_ops.h"
#include "pgmio_export.h"

class PGM_BIT_ARRAY;
class PGMIO_CFI_CONSTANTS;
class PGMIO_PCF_OPTIONS;
class PGMIO_PIN_BIT_MASK;
class PGMIO_D4_I_STAGE_ADDR;
class PGMIO_SOC_IOCSR_INFO;
class PGMIO_USERCODE_INFO;
class PGMIO_GALLOCH_CONSTANTS;
class PGMIO_PCF_EXCEP;
class PGMIO_PCF_FIELD;
class PGMIO_PCF_FILE_INFO;
class PGMIO_PCF_JEDEC;
class PGMIO_D4_II_STAGE;
class PGMIO_CHANNEL_PIN_PAIR;
class PGMIO_GIA_MASK;

// Plain integers (elements of counted arrays).
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<uint8_t> pgmio_pdb_u8;
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<uint16_t> pgmio_pdb_u16;
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<int32_t> pgmio_pdb_i32;
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<uint32_t> pgmio_pdb_u32;

// Pointer to a bit array (elements of counted arrays of bit-array pointers).
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<PGM_BIT_ARRAY*> pgmio_pdb_bit_array_ptr;

// Vectors of record pointers (targets of container pointers).
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<std::vector<PGMIO_CFI_CONSTANTS*>> pgmio_pdb_cfi_constants_ptrs;
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<std::vector<PGMIO_PCF_OPTIONS*>> pgmio_pdb_pcf_options_ptrs;
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<std::vector<PGMIO_PIN_BIT_MASK*>> pgmio_pdb_pin_bit_mask_ptrs;
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<std::vector<PGMIO_D4_I_STAGE_ADDR*>> pgmio_pdb_d4_i_stage_addr_ptrs;
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<std::vector<PGMIO_SOC_IOCSR_INFO*>> pgmio_pdb_soc_iocsr_info_ptrs;
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<std::vector<PGMIO_USERCODE_INFO*>> pgmio_pdb_usercode_info_ptrs;
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<std::vector<PGMIO_GALLOCH_CONSTANTS*>> pgmio_pdb_galloch_constants_ptrs;
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<std::vector<PGMIO_PCF_EXCEP*>> pgmio_pdb_pcf_excep_ptrs;
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<std::vector<PGMIO_PCF_FIELD*>> pgmio_pdb_pcf_field_ptrs;
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<std::vector<PGMIO_PCF_FILE_INFO*>> pgmio_pdb_pcf_file_info_ptrs;
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<std::vector<PGMIO_PCF_JEDEC*>> pgmio_pdb_pcf_jedec_ptrs;
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<std::vector<PGMIO_D4_II_STAGE*>> pgmio_pdb_d4_ii_stage_ptrs;

// Vectors of records (targets of container pointers).
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<std::vector<PGMIO_CHANNEL_PIN_PAIR>> pgmio_pdb_channel_pin_pairs;
extern PGMIO_EXPORT PDB_BUILTIN_THUNK<std::vector<PGMIO_GIA_MASK>> pgmio_pdb_gia_masks;
