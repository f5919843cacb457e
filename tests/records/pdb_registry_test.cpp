// Tests of vellum's registry of persistent classes: every registration with
// its values and in its order, the built-in types after the classes, and the
// operations that differ by registration (chunk allocation, construction
// defaults, the abstract definition, the polymorphic definitions, built-in
// containers that do not own their records).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "heapkit/heapkit_chunk.h"
#include "noticer/noticer.h"
#include "records/pdb_test_support.h"
#include "persistdb/persistdb.h"
#include "pgm_bit_array.h"
#include "pgmio_adapter_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pdb_builtins.h"
#include "pgmio_sensitivity_export.h"
#include "support/test_support.h"

namespace pdb_registry_test {

namespace {

constexpr const char* CLASS_FILE = "pgm/pgmio/vellum__pdb";
constexpr const char* BUILTIN_FILE = "h/pdb_classid_sys";

struct CLASS_ROW {
    const char* name;
    const PDB_THUNK_INFO* thunk;
    uint32_t id;
    int line;
    bool polymorphic;
    uint64_t size;
    const std::type_info* type;
    const PDB_THUNK_INFO* root;
};

#define OWN(T, ID, LINE) {#T, &T::s_thunk, ID, LINE, false, sizeof(T), &typeid(T), &T::s_thunk}
#define DERIVED(T, ID, LINE) \
    {#T, &T::s_thunk, ID, LINE, true, sizeof(T), &typeid(T), &PGMIO_SENSITIVITY_DEFINITION::s_thunk}

const CLASS_ROW CLASSES[] = {
    OWN(PGM_BIT_ARRAY, 0x88B9FAC0, 21),
    OWN(PGMIO_ASC_INFO, 0xEDAE14B9, 37),
    OWN(PGMIO_SPARE_ROW_CONSTANTS, 0x73FC2B2E, 50),
    OWN(PGMIO_F2P_CONSTANTS, 0x2E71DFA8, 71),
    OWN(PGMIO_INTERNAL_FLASH_CONSTANTS, 0x8863AAC2, 86),
    OWN(PGMIO_RENDLE_CONSTANTS, 0xAEE6B330, 116),
    OWN(PGMIO_JTAG_CONSTANTS, 0xE2EB0F47, 132),
    OWN(PGMIO_GIA_MASK, 0x08E1353D, 145),
    OWN(PGMIO_D4_I_STAGE_ADDR, 0x7EB5F086, 160),
    OWN(PGMIO_D4_II_STAGE, 0x71FF6188, 173),
    OWN(PGMIO_ARM_REDUNDANCY, 0x56A5F766, 187),
    OWN(PGMIO_ERAM_LOCATIONS, 0xEDA276E2, 210),
    OWN(PGMIO_USERCODE_INFO, 0xC5274796, 225),
    OWN(PGMIO_DEVICE_CONSTANTS, 0x4C2EFAD5, 252),
    OWN(PGMIO_GALLOCH_CONSTANTS, 0xA27495CE, 268),
    OWN(PGMIO_CFI_CONSTANTS, 0x3C7A49ED, 295),
    OWN(PGMIO_SOC_IOCSR_INFO, 0xFEA2C046, 309),
    OWN(PGMIO_PRESERVATION_INFO, 0x1F7FA468, 321),
    OWN(PGMIO_PCF_PARAMETERS, 0x5C67349B, 448),
    OWN(PGMIO_PCF_OPTIONS, 0x4A3E67EB, 467),
    OWN(PGMIO_PCF_EXCEP, 0xE5345816, 482),
    OWN(PGMIO_PCF_JEDEC, 0xC8A27844, 499),
    OWN(PGMIO_PCF_FIELD, 0xFDEB530C, 517),
    OWN(PGMIO_PCF_FILE_INFO, 0xF2EAD635, 573),
    OWN(PGMIO_PCF_ENTRY, 0x1231BCFE, 585),
    OWN(PGMIO_PIN_BIT_MASK, 0xC5207968, 598),
    OWN(PGMIO_CHANNEL_PIN_PAIR, 0x5BF4859D, 611),
    OWN(PGMIO_DIE_PKG_PAIR, 0x5B6AA9C3, 624),
    OWN(PGMIO_ADAPTER_MAPPING, 0xC8ED4F1D, 647),
    OWN(PGMIO_ADAPTER_ENTRY, 0x5E232712, 659),
    OWN(PGMIO_SENSITIVITY_BLOCK, 0x2726C5C6, 675),
    OWN(PGMIO_SENSITIVITY_RECT, 0xEF68C35B, 691),
    OWN(PGMIO_SENSITIVITY_BLOCK_DEFINITION, 0x58BE5433, 706),
    OWN(PGMIO_SENSITIVITY_SCHEME, 0x08E3BAF4, 726),
    {"PGMIO_SENSITIVITY_DEFINITION", &PGMIO_SENSITIVITY_DEFINITION::s_thunk, 0xC6A95FA1, 755, true,
     sizeof(PGMIO_SENSITIVITY_DEFINITION), &typeid(PGMIO_SENSITIVITY_DEFINITION),
     &PGMIO_SENSITIVITY_DEFINITION::s_thunk},
    DERIVED(PGMIO_SENSITIVITY_DEFINITION_PCF, 0x5DA6A33D, 765),
    DERIVED(PGMIO_SENSITIVITY_DEFINITION_NPCF, 0x5DA6A33D, 775),
};

struct BUILTIN_ROW {
    const PDB_THUNK_INFO* thunk;
    const std::type_info* type;
    uint64_t size;
};

#define BUILTIN(OBJ, T) {&OBJ, &typeid(T), sizeof(T)}

const BUILTIN_ROW BUILTINS[] = {
    BUILTIN(pgmio_pdb_u8, uint8_t),
    BUILTIN(pgmio_pdb_u16, uint16_t),
    BUILTIN(pgmio_pdb_i32, int32_t),
    BUILTIN(pgmio_pdb_u32, uint32_t),
    BUILTIN(pgmio_pdb_bit_array_ptr, PGM_BIT_ARRAY*),
    BUILTIN(pgmio_pdb_cfi_constants_ptrs, std::vector<PGMIO_CFI_CONSTANTS*>),
    BUILTIN(pgmio_pdb_pcf_options_ptrs, std::vector<PGMIO_PCF_OPTIONS*>),
    BUILTIN(pgmio_pdb_pin_bit_mask_ptrs, std::vector<PGMIO_PIN_BIT_MASK*>),
    BUILTIN(pgmio_pdb_d4_i_stage_addr_ptrs, std::vector<PGMIO_D4_I_STAGE_ADDR*>),
    BUILTIN(pgmio_pdb_soc_iocsr_info_ptrs, std::vector<PGMIO_SOC_IOCSR_INFO*>),
    BUILTIN(pgmio_pdb_usercode_info_ptrs, std::vector<PGMIO_USERCODE_INFO*>),
    BUILTIN(pgmio_pdb_galloch_constants_ptrs, std::vector<PGMIO_GALLOCH_CONSTANTS*>),
    BUILTIN(pgmio_pdb_pcf_excep_ptrs, std::vector<PGMIO_PCF_EXCEP*>),
    BUILTIN(pgmio_pdb_pcf_field_ptrs, std::vector<PGMIO_PCF_FIELD*>),
    BUILTIN(pgmio_pdb_pcf_file_info_ptrs, std::vector<PGMIO_PCF_FILE_INFO*>),
    BUILTIN(pgmio_pdb_pcf_jedec_ptrs, std::vector<PGMIO_PCF_JEDEC*>),
    BUILTIN(pgmio_pdb_d4_ii_stage_ptrs, std::vector<PGMIO_D4_II_STAGE*>),
    BUILTIN(pgmio_pdb_channel_pin_pairs, std::vector<PGMIO_CHANNEL_PIN_PAIR>),
    BUILTIN(pgmio_pdb_gia_masks, std::vector<PGMIO_GIA_MASK>),
};

class PdbRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { MSG_INTERNAL_ERROR::set_throw_for_tests(true); }
    void TearDown() override { MSG_INTERNAL_ERROR::set_throw_for_tests(false); }
};

// Creates an object through its registration as a reader would.
void* create(const PDB_THUNK_INFO& thunk) {
    void* p = thunk.allocate_one(nullptr);
    thunk.construct(p);
    return p;
}

void discard(const PDB_THUNK_INFO& thunk, void* p) {
    thunk.destroy(p);
    ::operator delete(p);
}

// ---- the registrations ----------------------------------------------------------------

TEST_F(PdbRegistryTest, ClassesThenBuiltinsRegisterInOrderWithTheirValues) {
    // vellum's registrations, in registration order.
    std::vector<const PDB_THUNK_INFO*> ours;
    for (const PDB_THUNK_INFO* t : PDB_THUNK_INFO::registered())
        if (std::strcmp(t->module(), "PGMIO") == 0) ours.push_back(t);
    ASSERT_EQ(ours.size(), std::size(CLASSES) + std::size(BUILTINS));
    ASSERT_EQ(std::size(CLASSES), 37u);
    ASSERT_EQ(std::size(BUILTINS), 19u);

    for (size_t i = 0; i < std::size(CLASSES); ++i) {
        const CLASS_ROW& row = CLASSES[i];
        SCOPED_TRACE(row.name);
        const PDB_THUNK_INFO* t = ours[i];
        EXPECT_EQ(t, row.thunk);
        EXPECT_EQ(t->class_id(), row.id);
        EXPECT_EQ(t->line(), row.line);
        EXPECT_STREQ(t->file(), CLASS_FILE);
        EXPECT_STREQ(t->module(), "PGMIO");
        EXPECT_FALSE(t->first_flag());
        EXPECT_EQ(t->is_polymorphic(), row.polymorphic);
        EXPECT_EQ(t->size(), row.size);
        EXPECT_EQ(t->type(), *row.type);
        EXPECT_EQ(t->root(), row.root);
        EXPECT_EQ(t->is_abstract(), row.id == 0xC6A95FA1);
    }
    for (size_t i = 0; i < std::size(BUILTINS); ++i) {
        const BUILTIN_ROW& row = BUILTINS[i];
        SCOPED_TRACE(row.type->name());
        const PDB_THUNK_INFO* t = ours[std::size(CLASSES) + i];
        EXPECT_EQ(t, row.thunk);
        EXPECT_EQ(t->class_id(), 0u);
        EXPECT_EQ(t->line(), 503);
        EXPECT_STREQ(t->file(), BUILTIN_FILE);
        EXPECT_FALSE(t->first_flag());
        EXPECT_FALSE(t->is_polymorphic());
        EXPECT_EQ(t->type(), *row.type);
        EXPECT_EQ(t->size(), row.size);
        EXPECT_EQ(t->root(), t);
        EXPECT_EQ(PDB_THUNK_INFO::find_by_type(*row.type), t);
    }
}

TEST_F(PdbRegistryTest, EveryClassIsCreatedAndDestroyedThroughItsRegistration) {
    for (const CLASS_ROW& row : CLASSES) {
        if (row.thunk->is_abstract()) continue;
        SCOPED_TRACE(row.name);
        void* p = create(*row.thunk);
        EXPECT_EQ(row.thunk->dynamic_thunk(p), row.thunk);
        EXPECT_EQ(row.thunk->complete_object(p), p);
        discard(*row.thunk, p);
    }
}

// ---- operations that differ by registration ------------------------------------------

TEST_F(PdbRegistryTest, ChunkAllocatorServesArraysOnlyWhenEnabled) {
    const PDB_THUNK_INFO& masks = PGMIO_PIN_BIT_MASK::s_thunk;
    {
        // Count 0: the 8-byte count alone, and the address just behind it.
        MEM_UTILS_CHUNK_ALLOC chunk(true);
        void* first = masks.new_array(0, &chunk);
        ASSERT_EQ(chunk.requests().size(), 1u);
        EXPECT_EQ(chunk.requests()[0].size, 8u);
        EXPECT_EQ(chunk.requests()[0].alignment, alignof(PGMIO_PIN_BIT_MASK));
        EXPECT_EQ(first, static_cast<char*>(chunk.requests()[0].block) + 8);
        uint64_t count = 99;
        std::memcpy(&count, chunk.requests()[0].block, 8);
        EXPECT_EQ(count, 0u);

        // Three elements: count × size + 8 bytes, default-constructed.
        auto* three = static_cast<PGMIO_CHANNEL_PIN_PAIR*>(PGMIO_CHANNEL_PIN_PAIR::s_thunk.new_array(3, &chunk));
        ASSERT_EQ(chunk.requests().size(), 2u);
        EXPECT_EQ(chunk.requests()[1].size, 3 * sizeof(PGMIO_CHANNEL_PIN_PAIR) + 8);
        std::memcpy(&count, chunk.requests()[1].block, 8);
        EXPECT_EQ(count, 3u);
        three[2].m_pin = "long enough to leave the small-string buffer";
        for (int i = 0; i < 3; ++i) three[i].~PGMIO_CHANNEL_PIN_PAIR();

        // Built-in types always take the heap.
        auto* words = static_cast<uint32_t*>(pgmio_pdb_u32.new_array(4, &chunk));
        EXPECT_EQ(chunk.requests().size(), 2u);
        EXPECT_EQ(words[3], 0u);
        delete[] words;
    }
    {
        // Disabled: one object still comes from chunk_malloc(size, 8), an
        // array from the heap.
        MEM_UTILS_CHUNK_ALLOC chunk(false);
        void* one = masks.allocate_one(&chunk);
        ASSERT_EQ(chunk.requests().size(), 1u);
        EXPECT_EQ(chunk.requests()[0].size, sizeof(PGMIO_PIN_BIT_MASK));
        EXPECT_EQ(chunk.requests()[0].alignment, 8u);
        EXPECT_EQ(one, chunk.requests()[0].block);
        auto* array = static_cast<PGMIO_PIN_BIT_MASK*>(masks.new_array(2, &chunk));
        EXPECT_EQ(chunk.requests().size(), 1u);
        EXPECT_EQ(array[1].m_bit_mask, 0u);
        delete[] array;
    }
    // Allocate bytes: zero-filled, from the heap.
    auto* bytes = static_cast<unsigned char*>(PGMIO_SENSITIVITY_DEFINITION::s_thunk.allocate_bytes(16));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0);
    std::free(bytes);
}

TEST_F(PdbRegistryTest, RegistryBuiltRecordsStartFromTheirDefaults) {
    auto* options = static_cast<PGMIO_PCF_OPTIONS*>(create(PGMIO_PCF_OPTIONS::s_thunk));
    EXPECT_EQ(options->m_mask, 0xFF);
    EXPECT_EQ(options->m_n_default_data_bits, 1u);
    EXPECT_EQ(options->m_default_data, nullptr);
    EXPECT_EQ(options->m_position, 0);
    discard(PGMIO_PCF_OPTIONS::s_thunk, options);

    auto* constants = static_cast<PGMIO_DEVICE_CONSTANTS*>(create(PGMIO_DEVICE_CONSTANTS::s_thunk));
    EXPECT_TRUE(constants->m_programmable);
    EXPECT_EQ(constants->m_gia_mask_list, nullptr);
    discard(PGMIO_DEVICE_CONSTANTS::s_thunk, constants);

    auto* f2p = static_cast<PGMIO_F2P_CONSTANTS*>(create(PGMIO_F2P_CONSTANTS::s_thunk));
    EXPECT_EQ(f2p->m_cb_data_width, 8u);
    discard(PGMIO_F2P_CONSTANTS::s_thunk, f2p);

    auto* bits = static_cast<PGM_BIT_ARRAY*>(create(PGM_BIT_ARRAY::s_thunk));
    EXPECT_EQ(bits->n_bits(), 0u);
    EXPECT_EQ(bits->data(), nullptr);
    discard(PGM_BIT_ARRAY::s_thunk, bits);
}

TEST_F(PdbRegistryTest, DestroyingABuiltinVectorOfRecordPointersLeavesTheRecords) {
    const PDB_THUNK_INFO& fields = pgmio_pdb_pcf_field_ptrs;
    void* p = create(fields);
    auto* list = static_cast<std::vector<PGMIO_PCF_FIELD*>*>(p);
    EXPECT_TRUE(list->empty());
    PGMIO_PCF_FIELD* a = new PGMIO_PCF_FIELD;
    PGMIO_PCF_FIELD* b = new PGMIO_PCF_FIELD;
    list->push_back(a);
    list->push_back(b);
    discard(fields, p);
    // Still alive: touching them is clean under AddressSanitizer.
    a->m_flags = 1;
    b->m_flags = 2;
    EXPECT_EQ(a->m_flags + b->m_flags, 3);
    delete a;
    delete b;

    // A vector of records destroys its elements with itself.
    void* q = create(pgmio_pdb_channel_pin_pairs);
    static_cast<std::vector<PGMIO_CHANNEL_PIN_PAIR>*>(q)->emplace_back(std::string(40, 'p'), 1);
    discard(pgmio_pdb_channel_pin_pairs, q);
}

TEST_F(PdbRegistryTest, AbstractDefinitionRefusesToBeCreated) {
    const PDB_THUNK_INFO& base = PGMIO_SENSITIVITY_DEFINITION::s_thunk;
    EXPECT_EQ(test_support::internal_error([&] { base.allocate_one(nullptr); }),
              "Class was declared abstract, but it is not.\n");
    EXPECT_EQ(test_support::internal_error([&] { base.new_array(1, nullptr); }),
              "Class was declared abstract, but it is not 2.\n");
    alignas(PGMIO_SENSITIVITY_DEFINITION_PCF) unsigned char storage[sizeof(PGMIO_SENSITIVITY_DEFINITION_PCF)];
    EXPECT_EQ(test_support::internal_error([&] { base.construct(storage); }),
              "Class was declared abstract, but it is not 3.\n");
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    try {
        base.allocate_one(nullptr);
        FAIL();
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.module, "PGMIO");
        EXPECT_EQ(e.file, CLASS_FILE);
        EXPECT_EQ(e.line, 755);
    }
}

TEST_F(PdbRegistryTest, BothDefinitionKindsShareAnIdAndAnswerTheirOwnRegistration) {
    const auto shared = PDB_THUNK_INFO::find_by_id(0x5DA6A33D);
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared[0], &PGMIO_SENSITIVITY_DEFINITION_PCF::s_thunk);
    EXPECT_EQ(shared[1], &PGMIO_SENSITIVITY_DEFINITION_NPCF::s_thunk);

    const PDB_THUNK_INFO& base = PGMIO_SENSITIVITY_DEFINITION::s_thunk;
    for (const PDB_THUNK_INFO* kind : shared) {
        void* p = create(*kind);
        const auto* as_base = static_cast<PGMIO_SENSITIVITY_DEFINITION*>(p);
        EXPECT_EQ(kind->dynamic_thunk(p), kind);
        EXPECT_EQ(base.dynamic_thunk(as_base), kind);
        EXPECT_EQ(base.complete_object(as_base), p);
        EXPECT_EQ(as_base->pdb_thunk_info(), kind);
        // Destroyed through the base's registration: the virtual destructor.
        base.destroy(p);
        ::operator delete(p);
    }
}

TEST_F(PdbRegistryTest, BuiltinPointerToBitArrayTransfersTheArrayByObjectPointer) {
    PGM_BIT_ARRAY bits(3, 1);
    PGM_BIT_ARRAY* p = &bits;
    PGM_BIT_ARRAY* none = nullptr;
    PDB_RECORDING_SEGMENT rec;
    rec.set_field("m_instr_set", 7);
    pgmio_pdb_bit_array_ptr.serialize(rec, &p);
    pgmio_pdb_bit_array_ptr.serialize(rec, &none);
    const std::vector<std::string> rows = pdb_test::texts(rec.rows());
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0], "m_instr_set 7 [-1] object pointer " + pdb_test::id(0x88B9FAC0));
    EXPECT_EQ(rows[2], "m_n_bits 14 [-1] 32-bit 3");
    EXPECT_EQ(rows[7], "m_data 16 [-1] object pointer 0");

    uint16_t word = 0xBEEF;
    PDB_RECORDING_SEGMENT rec2;
    pgmio_pdb_u16.serialize(rec2, &word);
    EXPECT_EQ(pdb_test::texts(rec2.rows()), (std::vector<std::string>{" 0 [-1] 16-bit 48879"}));
}

}  // namespace

}  // namespace pdb_registry_test
