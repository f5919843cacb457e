// Tests of the device-constant records: the transfer sequence of every
// serializer, round trips through an in-memory archive, the checks made
// after reading, deep copies, and the constructors, setters and queries of
// the records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "records/pdb_test_support.h"
#include "persistdb/persistdb.h"
#include "pgm_bit_array.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_pcf_info_export.h"
#include "support/test_support.h"

namespace device_constants_test {

using test_support::internal_error;

namespace {

// One expected row: name, number, kind, value, element index.
struct ROW {
    std::string name;
    uint32_t number;
    PDB_KIND kind;
    uint64_t value;
    int32_t index = -1;
};

std::vector<std::string> texts(const std::vector<ROW>& rows) {
    std::vector<std::string> out;
    for (const ROW& r : rows) out.push_back(pdb_row_text(PDB_RECORD_ROW{r.name, r.number, r.index, r.kind, r.value}));
    return out;
}

template <class T>
std::vector<std::string> recorded(T& record) {
    PDB_RECORDING_SEGMENT rec;
    record << rec;
    return pdb_test::texts(rec.rows());
}

constexpr PDB_KIND BEGIN = PDB_KIND::BEGIN_OBJECT;
constexpr PDB_KIND END = PDB_KIND::END_OBJECT;
constexpr PDB_KIND BEGIN_C = PDB_KIND::BEGIN_COLLECTION;
constexpr PDB_KIND END_C = PDB_KIND::END_COLLECTION;
constexpr PDB_KIND U8 = PDB_KIND::U8;
constexpr PDB_KIND U16 = PDB_KIND::U16;
constexpr PDB_KIND U32 = PDB_KIND::U32;
constexpr PDB_KIND BOOL = PDB_KIND::BOOL;
constexpr PDB_KIND COUNT = PDB_KIND::COUNT;
constexpr PDB_KIND BYTES = PDB_KIND::BYTES;
constexpr PDB_KIND ARRAY = PDB_KIND::ARRAY;
constexpr PDB_KIND OBJ = PDB_KIND::OBJECT_PTR;
constexpr PDB_KIND CONT = PDB_KIND::CONTAINER_PTR;

const char* const ROOT_TYPE = "PGMIO_DEVICE_CONSTANTS_TEST";

template <class T>
std::vector<uint8_t> archive_of(T* record) {
    return pdb_test::write_bytes("", pdb_test::root_of<T>(ROOT_TYPE), record);
}

template <class T>
std::unique_ptr<T> read_back(const std::vector<uint8_t>& bytes) {
    return std::unique_ptr<T>(pdb_test::read_bytes<T>(bytes, "", pdb_test::root_of<T>(ROOT_TYPE)));
}

// Writes the record, reads it back, and checks that the copy read writes the
// same archive again (every field, array content and element included).
template <class T>
std::unique_ptr<T> round_trip(T& record) {
    const std::vector<uint8_t> first = archive_of(&record);
    std::unique_ptr<T> copy = read_back<T>(first);
    EXPECT_NE(copy, nullptr);
    if (copy) {
        EXPECT_EQ(archive_of(copy.get()), first);
    }
    return copy;
}

// Writes source as the whole payload of a segment, then reads that payload
// straight into target, which may already hold tables and lists.
template <class T>
void read_into(T& target, T& source) {
    PDB_ARCHIVE archive;
    archive.open_bytes(nullptr, 0);
    archive.write_segment("", PDB_DDB_SEG_BASE::extension, 0, 7, 0, [&](PDB_SEGMENT& s) {
        s.set_root_type_name(ROOT_TYPE);
        source << s;
    });
    archive.read_segment("", PDB_DDB_SEG_BASE::extension, nullptr, [&](PDB_SEGMENT& s) {
        s.set_root_type_name(ROOT_TYPE);
        target << s;
    });
}

// Replaces the value of the occurrence-th transfer of the given kind and
// field number in archive bytes (the value follows the 5-byte header).
void patch(std::vector<uint8_t>& bytes, PDB_KIND kind, uint32_t number, const std::vector<uint8_t>& value,
           int occurrence = 0) {
    const uint8_t header[5] = {uint8_t(kind), uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16),
                               uint8_t(number >> 24)};
    for (size_t i = 0; i + 5 + value.size() <= bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], header, 5) != 0) continue;
        if (occurrence-- > 0) continue;
        std::memcpy(&bytes[i + 5], value.data(), value.size());
        return;
    }
    FAIL() << "no transfer of kind " << int(kind) << " and number " << number;
}

// The condition of the persistence error a read of the bytes raises.
template <class T>
std::string read_failure(const std::vector<uint8_t>& bytes) {
    try {
        read_back<T>(bytes);
    } catch (TESSALY_EXCEPTION& e) {
        const PDB_ERRC* error = e.error_as<PDB_ERRC>();
        return error ? error->condition() : "<not a PDB_ERRC>";
    }
    return "<none>";
}

uint32_t* u32_table(std::initializer_list<uint32_t> values) {
    uint32_t* t = new uint32_t[values.size()];
    std::copy(values.begin(), values.end(), t);
    return t;
}

PGMIO_RENDLE_CONSTANTS make_rendle(uint16_t n_siid_bits, uint8_t n_siid) {
    uint8_t* siid = (n_siid_bits + 7) / 8 ? new uint8_t[(n_siid_bits + 7) / 8] : nullptr;
    for (int i = 0; i < (n_siid_bits + 7) / 8; ++i) siid[i] = uint8_t(0xA0 + i);
    uint8_t* types = n_siid ? new uint8_t[n_siid] : nullptr;
    for (int i = 0; i < n_siid; ++i) types[i] = uint8_t(0x10 + i);
    return PGMIO_RENDLE_CONSTANTS(101, 102, 103, 4, 5, 6, 7, 108, 0x9000, 0x2000, 11, 12, 13, 14, 15, n_siid,
                                  n_siid_bits, siid, types);
}

PGMIO_D4_CRAM_MAP* make_cram_map(std::initializer_list<uint16_t> keys) {
    auto* map = new PGMIO_D4_CRAM_MAP();
    for (uint16_t key : keys) {
        auto* addrs = new PGMIO_D4_I_STAGE_LIST{new PGMIO_D4_I_STAGE_ADDR(key, 2, 3, true)};
        (*map)[key] = new PGMIO_D4_II_STAGE_LIST{new PGMIO_D4_II_STAGE(uint16_t(key + 1), addrs)};
    }
    return map;
}

}  // namespace

// ---------------------------------------------------------------------------
// Transfer sequences

TEST(DeviceConstantRows, FlatRecordsTransferTheirTablesInOrder) {
    PGMIO_ASC_INFO asc;
    asc.m_asc_info = 0x44000;
    asc.m_page_size = 256;
    asc.m_sector_size = 4096;
    asc.m_siid = 0x13;
    asc.m_protection = 2;
    EXPECT_EQ(recorded(asc), texts({{"", 0, BEGIN, 0xEDAE14B9},
                                    {"m_asc_info", 28, U32, 0x44000},
                                    {"m_page_size", 29, U16, 256},
                                    {"m_sector_size", 30, U16, 4096},
                                    {"m_siid", 31, U8, 0x13},
                                    {"m_protection", 32, U8, 2},
                                    {"m_protection", 32, END, 0}}));

    PGMIO_GIA_MASK gia(17, 0xF0F0);
    EXPECT_EQ(recorded(gia), texts({{"", 0, BEGIN, 0x08E1353D},
                                    {"m_index", 139, U32, 17},
                                    {"m_gia_mask", 140, U32, 0xF0F0},
                                    {"m_gia_mask", 140, END, 0}}));

    PGMIO_D4_I_STAGE_ADDR addr(7, 9, 3, true);
    EXPECT_EQ(recorded(addr), texts({{"", 0, BEGIN, 0x7EB5F086},
                                     {"m_x_cord", 152, U16, 7},
                                     {"m_y_cord", 153, U16, 9},
                                     {"m_dist", 154, U8, 3},
                                     {"m_dir_up", 155, BOOL, 1},
                                     {"m_dir_up", 155, END, 0}}));

    PGMIO_ERAM_LOCATIONS eram(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, false, PGMIO_PCF_LUTRAM);
    EXPECT_EQ(recorded(eram), texts({{"", 0, BEGIN, 0xEDA276E2},
                                     {"m_start_column", 194, U16, 1},
                                     {"m_start_row", 195, U16, 2},
                                     {"m_row_step", 196, U16, 3},
                                     {"m_n_row", 197, U16, 4},
                                     {"m_col_size", 198, U16, 5},
                                     {"m_eram_offset", 199, U16, 9},
                                     {"m_row_size", 200, U16, 6},
                                     {"m_add_cnt_rev_offset", 201, U16, 7},
                                     {"m_n_add_cnt_bits", 202, U16, 8},
                                     {"m_n_col", 203, U16, 10},
                                     {"m_mem_type", 204, COUNT, 3},
                                     {"m_do_edcrc", 205, BOOL, 0},
                                     {"m_do_edcrc", 205, END, 0}}));

    PGMIO_USERCODE_INFO usercode(1, 2, 3, 4);
    EXPECT_EQ(recorded(usercode), texts({{"", 0, BEGIN, 0xC5274796},
                                         {"m_bit_index", 217, U8, 1},
                                         {"m_word_line", 218, U8, 2},
                                         {"m_gia", 219, U8, 3},
                                         {"m_gia_offset", 220, U8, 4},
                                         {"m_gia_offset", 220, END, 0}}));

    PGMIO_SOC_IOCSR_INFO soc(100, 199, true);
    EXPECT_EQ(recorded(soc), texts({{"", 0, BEGIN, 0xFEA2C046},
                                    {"m_start_index", 302, U32, 100},
                                    {"m_end_index", 303, U32, 199},
                                    {"m_continuity", 304, BOOL, 1},
                                    {"m_continuity", 304, END, 0}}));

    const uint32_t siid[2] = {0x227E, 0x2201};
    PGMIO_CFI_CONSTANTS cfi(siid, "FLASH128", 1, 2, 3, 4, true, 5, false, 6, 7, 8, 9, 10, true, false);
    EXPECT_EQ(recorded(cfi), texts({{"", 0, BEGIN, 0x3C7A49ED},
                                    {"m_siid", 275, BYTES, 8},
                                    {"m_device_name", 276, BYTES, 64},
                                    {"m_word_typ_pgm_time_us", 277, U32, 1},
                                    {"m_word_max_pgm_time_us", 278, U32, 2},
                                    {"m_buff_typ_pgm_time_us", 279, U32, 3},
                                    {"m_buff_max_pgm_time_us", 280, U32, 4},
                                    {"m_check_pgm_status", 281, BOOL, 1},
                                    {"m_buffer_size_byte", 282, U32, 5},
                                    {"m_top_boot_device", 283, BOOL, 0},
                                    {"m_nand_total_block", 284, U32, 6},
                                    {"m_nand_total_page_per_block", 285, U32, 7},
                                    {"m_nand_bus_width", 286, U32, 8},
                                    {"m_nand_single_page_size_spare", 287, U32, 9},
                                    {"m_nand_bad_block_info_location", 288, U32, 10},
                                    {"m_nand_numonyx_compatible_command_set", 289, BOOL, 1},
                                    {"m_is_nand", 290, BOOL, 0},
                                    {"m_is_nand", 290, END, 0}}));
}

TEST(DeviceConstantRows, SizeFieldsAreSentAgainBeforeEachTable) {
    // Width 32: both tables of 32 values, the other fields, the width again.
    PGMIO_F2P_CONSTANTS f2p(4000, 0x21, 0x22, 130, "CFG16", 900, 3600000, 32);
    EXPECT_EQ(recorded(f2p), texts({{"", 0, BEGIN, 0x2E71DFA8},
                                    {"m_frame_bits", 57, U32, 4000},
                                    {"m_device_id", 58, U32, 0x21},
                                    {"m_embedded_device_id", 59, U32, 0x22},
                                    {"m_parallel_padding_bits", 60, COUNT, 32},
                                    {"m_parallel_padding_bits", 60, ARRAY, 32},
                                    {"m_ustrel_cff_bits", 61, COUNT, 32},
                                    {"m_ustrel_cff_bits", 61, ARRAY, 32},
                                    {"m_parallel_frame_size", 62, U32, 130},
                                    {"m_default_cfg_dev", 63, BYTES, 16},
                                    {"m_n_frames", 64, U32, 900},
                                    {"m_cram_size", 65, U32, 3600000},
                                    {"m_cb_data_width", 66, U32, 32},
                                    {"m_cb_data_width", 66, END, 0}}));

    // Count 0: three empty tables, the count before each.
    PGMIO_INTERNAL_FLASH_CONSTANTS empty;
    EXPECT_EQ(recorded(empty), texts({{"", 0, BEGIN, 0x8863AAC2},
                                      {"m_block_count", 78, U32, 0},
                                      {"m_block_enums", 79, COUNT, 0},
                                      {"m_block_enums", 79, ARRAY, 0},
                                      {"m_block_sizes", 80, COUNT, 0},
                                      {"m_block_sizes", 80, ARRAY, 0},
                                      {"m_block_addresses", 81, COUNT, 0},
                                      {"m_block_addresses", 81, ARRAY, 0},
                                      {"m_block_addresses", 81, END, 0}}));

    PGMIO_GALLOCH_CONSTANTS galloch(0x10, 0x7FFFFF, 3, u32_table({0, 0x10000, 0x20000}), 0x15);
    EXPECT_EQ(recorded(galloch), texts({{"", 0, BEGIN, 0xA27495CE},
                                        {"m_option_bits_addr", 259, U32, 0x10},
                                        {"m_top_address", 260, U32, 0x7FFFFF},
                                        {"m_n_blocks", 261, U16, 3},
                                        {"m_siid", 262, U16, 0x15},
                                        {"m_block_address", 263, COUNT, 3},
                                        {"m_block_address", 263, ARRAY, 3},
                                        {"m_block_address", 263, END, 0}}));

    PGMIO_RENDLE_CONSTANTS rendle = make_rendle(10, 3);
    EXPECT_EQ(recorded(rendle), texts({{"", 0, BEGIN, 0xAEE6B330},
                                       {"m_n_cols", 93, U16, 101},
                                       {"m_n_rows", 94, U16, 102},
                                       {"m_n_long_cols", 95, U16, 103},
                                       {"m_n_words_per_short_col", 96, U8, 4},
                                       {"m_n_words_per_long_col", 97, U8, 5},
                                       {"m_n_bits_per_shift", 98, U8, 6},
                                       {"m_n_error_verify_bits", 99, U8, 7},
                                       {"m_n_cff_bits", 100, U16, 108},
                                       {"m_total_unvm_size", 101, U32, 0x2000},
                                       {"m_unvm_start_addr", 102, U32, 0x9000},
                                       {"m_cff_bit_index", 103, U8, 11},
                                       {"m_addr_reg_length", 104, U8, 12},
                                       {"m_program_done_index", 105, U8, 13},
                                       {"m_security_index", 106, U8, 14},
                                       {"m_test_security_index", 107, U8, 15},
                                       {"m_n_siid", 108, U8, 3},
                                       {"m_n_siid_bits", 109, U16, 10},
                                       {"m_siid", 110, COUNT, 2},
                                       {"m_siid", 110, ARRAY, 2},
                                       {"m_siid_type", 111, COUNT, 3},
                                       {"m_siid_type", 111, ARRAY, 3},
                                       {"m_siid_type", 111, END, 0}}));
}

TEST(DeviceConstantRows, SiliconIdTableHoldsWholeBytesOfItsBits) {
    const struct {
        uint16_t bits;
        uint64_t bytes;
    } cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}};
    for (const auto& c : cases) {
        PGMIO_RENDLE_CONSTANTS rendle = make_rendle(c.bits, 0);
        PDB_RECORDING_SEGMENT rec;
        rendle << rec;
        bool found = false;
        for (const PDB_RECORD_ROW& row : rec.rows()) {
            if (row.number != 110 || row.kind != ARRAY) continue;
            EXPECT_EQ(row.value, c.bytes) << c.bits << " bits";
            found = true;
        }
        EXPECT_TRUE(found);
    }
}

TEST(DeviceConstantRows, VectorsGoAsCollections) {
    const uint16_t rows[] = {5, 9, 13};
    PGMIO_SPARE_ROW_CONSTANTS spare(3, rows, 7);
    EXPECT_EQ(recorded(spare), texts({{"", 0, BEGIN, 0x73FC2B2E},
                                      {"m_spare_rows", 44, COUNT, 3},
                                      {"m_spare_rows", 44, BEGIN_C, 0},
                                      {"Val", 44, BYTES, 6, 0},
                                      {"Val", 44, END_C, 0},
                                      {"m_spare_row_size", 45, U16, 7},
                                      {"m_spare_row_size", 45, END, 0}}));

    // An empty vector still goes as a count, an empty block and the ends.
    PGMIO_PRESERVATION_INFO preservation;
    EXPECT_EQ(recorded(preservation), texts({{"", 0, BEGIN, 0x1F7FA468},
                                             {"m_option_reg_mask", 316, COUNT, 0},
                                             {"m_option_reg_mask", 316, BEGIN_C, 0},
                                             {"Val", 316, BYTES, 0, 0},
                                             {"Val", 316, END_C, 0},
                                             {"Val", 316, END, 0}}));

    // Records in a vector are opened in place under "val" 80, counted by
    // the element index.
    PGMIO_DEVICE_CONSTANTS device(7, -2, true, false, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                  new PGMIO_GIA_MASK_LIST{{5, 0x1}, {9, 0x3}});
    EXPECT_EQ(recorded(device), texts({{"", 0, BEGIN, 0x4C2EFAD5},
                                       {"m_mode", 232, U32, 7},
                                       {"m_jam_device_type", 233, U32, 0xFFFFFFFE},
                                       {"m_sram_configurable", 234, BOOL, 1},
                                       {"m_programmable", 235, BOOL, 0},
                                       {"m_n_labs_in_device", 236, U32, 10},
                                       {"m_n_rows_in_device", 237, U32, 11},
                                       {"m_n_gia_bits", 238, U32, 12},
                                       {"m_n_adsr_bits", 239, U32, 13},
                                       {"m_n_pdsr_bits", 240, U32, 14},
                                       {"m_n_mcsc_bits", 241, U32, 15},
                                       {"m_n_wlsr_bits", 242, U32, 16},
                                       {"m_n_msrwl_bits", 243, U32, 17},
                                       {"m_n_status_bits", 244, U32, 18},
                                       {"m_n_ghdsr_bits", 245, U32, 19},
                                       {"m_n_ghiodsr_bits", 246, U32, 20},
                                       {"m_gia_mask_list", 247, CONT, 1},
                                       {"m_gia_mask_list", 247, COUNT, 2},
                                       {"m_gia_mask_list", 247, BEGIN_C, 0},
                                       {"val", 80, BEGIN, 0x08E1353D, 0},
                                       {"m_index", 139, U32, 5, 0},
                                       {"m_gia_mask", 140, U32, 0x1, 0},
                                       {"m_gia_mask", 140, END, 0, 0},
                                       {"val", 80, BEGIN, 0x08E1353D, 1},
                                       {"m_index", 139, U32, 9, 1},
                                       {"m_gia_mask", 140, U32, 0x3, 1},
                                       {"m_gia_mask", 140, END, 0, 1},
                                       {"m_gia_mask", 140, END_C, 0},
                                       {"m_gia_mask", 140, END, 0}}));

    PGMIO_DEVICE_CONSTANTS no_list;
    const std::vector<std::string> rows_no_list = recorded(no_list);
    ASSERT_EQ(rows_no_list.size(), 18u);
    EXPECT_EQ(rows_no_list[16], texts({{"m_gia_mask_list", 247, CONT, 0}})[0]);
}

TEST(DeviceConstantRows, RedundancyMapGoesInKeyOrderWithItsStages) {
    PGMIO_ARM_REDUNDANCY empty;
    EXPECT_EQ(recorded(empty), texts({{"", 0, BEGIN, 0x56A5F766},
                                      {"m_d4_cram_map", 180, COUNT, 0},
                                      {"m_d4_cram_map", 180, BEGIN_C, 0},
                                      {"m_d4_cram_map", 180, END_C, 0},
                                      {"m_spare_rows", 181, BYTES, 8},
                                      {"m_n_spare_rows", 182, U8, 0},
                                      {"m_n_spare_rows", 182, END, 0}}));

    const uint16_t rows[] = {40, 41};
    std::unique_ptr<PGMIO_D4_CRAM_MAP> map(make_cram_map({9, 3}));
    PGMIO_ARM_REDUNDANCY redundancy(map.get(), 2, rows);
    const uint32_t stage = 0x71FF6188, addr = 0x7EB5F086;
    EXPECT_EQ(recorded(redundancy),
              texts({{"", 0, BEGIN, 0x56A5F766},
                     {"m_d4_cram_map", 180, COUNT, 2},
                     {"m_d4_cram_map", 180, BEGIN_C, 0},
                     // key 3 first, whatever the order of insertion
                     {"const_cast<Key&>((*itr).first)", 539, U16, 3, -1},
                     {"(*itr).second", 541, CONT, 1, -1},
                     {"(*itr).second", 541, COUNT, 1, -1},
                     {"(*itr).second", 541, BEGIN_C, 0, -1},
                     {"val", 80, OBJ, stage, 0},
                     {"val", 80, BEGIN, stage, 0},
                     {"m_y_cord", 167, U16, 4, 0},
                     {"m_first_stage_mux_list", 168, CONT, 1, 0},
                     {"m_first_stage_mux_list", 168, COUNT, 1, 0},
                     {"m_first_stage_mux_list", 168, BEGIN_C, 0, 0},
                     {"val", 80, OBJ, addr, 0},
                     {"val", 80, BEGIN, addr, 0},
                     {"m_x_cord", 152, U16, 3, 0},
                     {"m_y_cord", 153, U16, 2, 0},
                     {"m_dist", 154, U8, 3, 0},
                     {"m_dir_up", 155, BOOL, 1, 0},
                     {"m_dir_up", 155, END, 0, 0},
                     {"m_dir_up", 155, END_C, 0, -1},
                     {"m_dir_up", 155, END, 0, -1},
                     {"m_dir_up", 155, END_C, 0, -1},
                     {"const_cast<Key&>((*itr).first)", 539, U16, 9, 0},
                     {"(*itr).second", 541, CONT, 1, 0},
                     {"(*itr).second", 541, COUNT, 1, 0},
                     {"(*itr).second", 541, BEGIN_C, 0, 0},
                     {"val", 80, OBJ, stage, 0},
                     {"val", 80, BEGIN, stage, 0},
                     {"m_y_cord", 167, U16, 10, 0},
                     {"m_first_stage_mux_list", 168, CONT, 1, 0},
                     {"m_first_stage_mux_list", 168, COUNT, 1, 0},
                     {"m_first_stage_mux_list", 168, BEGIN_C, 0, 0},
                     {"val", 80, OBJ, addr, 0},
                     {"val", 80, BEGIN, addr, 0},
                     {"m_x_cord", 152, U16, 9, 0},
                     {"m_y_cord", 153, U16, 2, 0},
                     {"m_dist", 154, U8, 3, 0},
                     {"m_dir_up", 155, BOOL, 1, 0},
                     {"m_dir_up", 155, END, 0, 0},
                     {"m_dir_up", 155, END_C, 0, -1},
                     {"m_dir_up", 155, END, 0, -1},
                     {"m_dir_up", 155, END_C, 0, -1},
                     {"m_dir_up", 155, END_C, 0, -1},
                     {"m_spare_rows", 181, BYTES, 8},
                     {"m_n_spare_rows", 182, U8, 2},
                     {"m_n_spare_rows", 182, END, 0}}));
}

TEST(DeviceConstantRows, InstructionTableAlwaysHas67BitArrayPointers) {
    PGMIO_JTAG_CONSTANTS jtag(4, 32, 5, nullptr, 6);
    PDB_RECORDING_SEGMENT rec;
    jtag << rec;
    const std::vector<std::string> rows = pdb_test::texts(rec.rows());
    ASSERT_GE(rows.size(), 7u);
    const std::vector<std::string> head(rows.begin(), rows.begin() + 7);
    EXPECT_EQ(head, texts({{"", 0, BEGIN, 0xE2EB0F47},
                           {"m_jtag_user_code_bytes", 123, U32, 4},
                           {"m_dr_length", 124, U32, 32},
                           {"m_condone_index", 125, U32, 5},
                           {"m_nstatus_index", 126, U32, 6},
                           {"m_instr_set", 127, COUNT, 67},
                           {"m_instr_set", 127, ARRAY, 67}}));
    int pointers = 0;
    for (const PDB_RECORD_ROW& row : rec.rows())
        if (row.kind == OBJ && row.value == 0x88B9FAC0) ++pointers;
    EXPECT_EQ(pointers, 67);
    EXPECT_EQ(rec.rows()[7].name, "m_instr_set");
    EXPECT_EQ(rec.rows().back().kind, END);
}

// ---------------------------------------------------------------------------
// Round trips

TEST(DeviceConstantRoundTrip, EveryRecordReadsBackEqual) {
    {
        PGMIO_ASC_INFO asc;
        asc.m_asc_info = 0x40000;
        asc.m_page_size = 256;
        asc.m_sector_size = 0x8000;
        asc.m_siid = 0x16;
        asc.m_protection = 1;
        auto copy = round_trip(asc);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->m_asc_info, 0x40000u);
        EXPECT_EQ(copy->m_sector_size, 0x8000);
        EXPECT_EQ(copy->m_siid, 0x16);
    }
    {
        const uint16_t rows[] = {1, 2, 3, 4};
        PGMIO_SPARE_ROW_CONSTANTS spare(4, rows, 12);
        auto copy = round_trip(spare);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->get_spare_rows(), (std::vector<uint16_t>{1, 2, 3, 4}));
        EXPECT_EQ(copy->get_spare_row_size(), 12);
    }
    {
        PGMIO_F2P_CONSTANTS f2p(1000, 7, 8, 126, "CFGDEV14CHARSX", 3, 4, 8);
        for (uint32_t i = 0; i < 8; ++i) {
            f2p.set_parallel_padding_data(i, i * 3);
            f2p.set_ustrel_cff_data(i, 100 + i);
        }
        auto copy = round_trip(f2p);
        ASSERT_TRUE(copy);
        EXPECT_STREQ(copy->m_default_cfg_dev, "CFGDEV14CHARSX");
        EXPECT_EQ(copy->m_cb_data_width, 8u);
        EXPECT_EQ(copy->m_parallel_padding_bits[7], 21u);
        EXPECT_EQ(copy->m_ustrel_cff_bits[7], 107u);
        EXPECT_EQ(copy->m_embedded_device_id, 8u);
    }
    {
        // Width 0 reads back as no tables.
        PGMIO_F2P_CONSTANTS f2p(1, 2, 3, "", 4, 5, 0);
        auto copy = round_trip(f2p);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->m_cb_data_width, 0u);
        EXPECT_EQ(copy->m_parallel_padding_bits, nullptr);
        EXPECT_EQ(copy->m_ustrel_cff_bits, nullptr);
    }
    {
        PGMIO_INTERNAL_FLASH_CONSTANTS flash(3, u32_table({1, 2, 1}), u32_table({10, 20, 30}),
                                             u32_table({0x100, 0x200, 0x300}));
        auto copy = round_trip(flash);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->m_block_count, 3u);
        EXPECT_EQ(copy->m_block_addresses[2], 0x300u);
        PGMIO_INTERNAL_FLASH_CONSTANTS empty;
        auto empty_copy = round_trip(empty);
        ASSERT_TRUE(empty_copy);
        EXPECT_EQ(empty_copy->m_block_enums, nullptr);
    }
    {
        PGMIO_RENDLE_CONSTANTS rendle = make_rendle(10, 3);
        auto copy = round_trip(rendle);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->m_siid[1], 0xA1);
        EXPECT_EQ(copy->m_siid_type[2], 0x12);
        EXPECT_EQ(copy->m_unvm_start_addr, 0x9000u);
    }
    {
        PGM_BIT_ARRAY bypass(10, 1);
        PGM_BIT_ARRAY idcode(10, 0);
        idcode[0] = true;
        idcode[2] = true;
        PGM_BIT_ARRAY* codes[67] = {};
        codes[0] = &bypass;
        codes[6] = &idcode;
        PGMIO_JTAG_CONSTANTS jtag(4, 1, 2, codes, 3);
        auto copy = round_trip(jtag);
        ASSERT_TRUE(copy);
        ASSERT_NE(copy->m_instr_set, nullptr);
        EXPECT_EQ(copy->m_instr_set[0]->n_bits(), 10u);
        EXPECT_TRUE(bool((*copy->m_instr_set[6])[2]));
        EXPECT_FALSE(bool((*copy->m_instr_set[6])[1]));
        EXPECT_EQ(copy->m_instr_set[1], nullptr);
    }
    {
        PGMIO_GIA_MASK gia(3, 4);
        auto copy = round_trip(gia);
        ASSERT_TRUE(copy);
        EXPECT_EQ(*copy, gia);
        PGMIO_D4_I_STAGE_ADDR addr(1, 2, 3, true);
        auto addr_copy = round_trip(addr);
        ASSERT_TRUE(addr_copy);
        EXPECT_EQ(*addr_copy, addr);
        PGMIO_ERAM_LOCATIONS eram(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, true, PGMIO_PCF_ERAM);
        auto eram_copy = round_trip(eram);
        ASSERT_TRUE(eram_copy);
        EXPECT_EQ(*eram_copy, eram);
        PGMIO_USERCODE_INFO usercode(4, 3, 2, 1);
        auto usercode_copy = round_trip(usercode);
        ASSERT_TRUE(usercode_copy);
        EXPECT_EQ(*usercode_copy, usercode);
        PGMIO_SOC_IOCSR_INFO soc(5, 6, true);
        auto soc_copy = round_trip(soc);
        ASSERT_TRUE(soc_copy);
        EXPECT_EQ(*soc_copy, soc);
    }
    {
        PGMIO_D4_II_STAGE stage(5, new PGMIO_D4_I_STAGE_LIST{new PGMIO_D4_I_STAGE_ADDR(1, 2, 3, false),
                                                            new PGMIO_D4_I_STAGE_ADDR(4, 5, 6, true)});
        auto copy = round_trip(stage);
        ASSERT_TRUE(copy);
        ASSERT_NE(copy->m_first_stage_mux_list, nullptr);
        ASSERT_EQ(copy->m_first_stage_mux_list->size(), 2u);
        EXPECT_EQ(*(*copy->m_first_stage_mux_list)[1], PGMIO_D4_I_STAGE_ADDR(4, 5, 6, true));
        PGMIO_D4_II_STAGE no_list;
        auto no_list_copy = round_trip(no_list);
        ASSERT_TRUE(no_list_copy);
        EXPECT_EQ(no_list_copy->m_first_stage_mux_list, nullptr);
    }
    {
        const uint16_t rows[] = {7, 8, 9};
        std::unique_ptr<PGMIO_D4_CRAM_MAP> map(make_cram_map({20, 4, 11}));
        PGMIO_ARM_REDUNDANCY redundancy(map.get(), 3, rows);
        auto copy = round_trip(redundancy);
        ASSERT_TRUE(copy);
        ASSERT_EQ(copy->get_cram_addr_map()->size(), 3u);
        EXPECT_EQ(copy->getn_spare_rows(), 3);
        EXPECT_EQ(copy->get_spare_rows()[2], 9);
        const PGMIO_D4_II_STAGE* stage = (*copy->get_cram_addr_map()->at(11))[0];
        EXPECT_EQ(stage->m_y_cord, 12);
        EXPECT_EQ((*stage->m_first_stage_mux_list)[0]->m_x_cord, 11);
    }
    {
        PGMIO_DEVICE_CONSTANTS device(1, 2, true, true, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                      new PGMIO_GIA_MASK_LIST{{5, 1}, {9, 3}});
        auto copy = round_trip(device);
        ASSERT_TRUE(copy);
        ASSERT_NE(copy->m_gia_mask_list, nullptr);
        EXPECT_EQ(*copy->m_gia_mask_list, (PGMIO_GIA_MASK_LIST{{5, 1}, {9, 3}}));
        EXPECT_EQ(copy->m_n_ghiodsr_bits, 13);
        PGMIO_DEVICE_CONSTANTS plain(1, -1, false);
        auto plain_copy = round_trip(plain);
        ASSERT_TRUE(plain_copy);
        EXPECT_EQ(plain_copy->m_gia_mask_list, nullptr);
        EXPECT_EQ(plain_copy->m_jam_device_type, -1);
        EXPECT_FALSE(plain_copy->m_programmable);
    }
    {
        PGMIO_GALLOCH_CONSTANTS galloch(0x20, 0x3FFFFF, 2, u32_table({0, 0x20000}), 0x35);
        auto copy = round_trip(galloch);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->m_n_blocks, 2);
        EXPECT_EQ(copy->m_block_address[1], 0x20000u);
    }
    {
        const uint32_t siid[2] = {0x1227E, 7};
        PGMIO_CFI_CONSTANTS cfi(siid, "PARALLEL_FLASH_512", 9, 8, 7, 6, true, 5, true, 4, 3, 2, 1, 0, false, true);
        auto copy = round_trip(cfi);
        ASSERT_TRUE(copy);
        EXPECT_STREQ(copy->m_device_name, "PARALLEL_FLASH_512");
        EXPECT_EQ(copy->m_siid[0], 0x1227Eu);
        EXPECT_TRUE(copy->m_is_nand);
    }
    {
        PGMIO_PRESERVATION_INFO preservation(20);
        preservation.m_option_reg_mask[1] = 0x5A;
        auto copy = round_trip(preservation);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->m_option_reg_mask, (std::vector<uint8_t>{0xFF, 0x5A, 0xFF}));
    }
}

// ---------------------------------------------------------------------------
// Checks after reading

TEST(DeviceConstantReading, DamagedValuesAreRefused) {
    struct CASE {
        const char* label;
        std::function<std::string()> run;
        const char* condition;
    };
    const CASE cases[] = {
        {"negative block count",
         [] {
             PGMIO_GALLOCH_CONSTANTS galloch(0, 0, 1, u32_table({5}), 0);
             std::vector<uint8_t> bytes = archive_of(&galloch);
             patch(bytes, U16, 261, {0xFF, 0xFF});
             return read_failure<PGMIO_GALLOCH_CONSTANTS>(bytes);
         },
         "m_n_blocks >= 0"},
        {"block table count not the block count",
         [] {
             PGMIO_GALLOCH_CONSTANTS galloch(0, 0, 1, u32_table({5}), 0);
             std::vector<uint8_t> bytes = archive_of(&galloch);
             patch(bytes, U16, 261, {0x02, 0x00});
             return read_failure<PGMIO_GALLOCH_CONSTANTS>(bytes);
         },
         "n == cn"},
        {"five spare rows",
         [] {
             const uint16_t rows[] = {1, 2, 3, 4};
             PGMIO_ARM_REDUNDANCY redundancy(nullptr, 4, rows);
             std::vector<uint8_t> bytes = archive_of(&redundancy);
             patch(bytes, U8, 182, {5});
             return read_failure<PGMIO_ARM_REDUNDANCY>(bytes);
         },
         "m_n_spare_rows <= 4"},
        {"second width differs from the first",
         [] {
             PGMIO_F2P_CONSTANTS f2p(1, 2, 3, "X", 4, 5, 8);
             std::vector<uint8_t> bytes = archive_of(&f2p);
             patch(bytes, COUNT, 61, {9, 0, 0, 0});
             return read_failure<PGMIO_F2P_CONSTANTS>(bytes);
         },
         "n == cn"},
        {"width field differs from the table counts",
         [] {
             PGMIO_F2P_CONSTANTS f2p(1, 2, 3, "X", 4, 5, 8);
             std::vector<uint8_t> bytes = archive_of(&f2p);
             patch(bytes, U32, 66, {32, 0, 0, 0});
             return read_failure<PGMIO_F2P_CONSTANTS>(bytes);
         },
         "n == cn"},
        {"block count repeated differently",
         [] {
             PGMIO_INTERNAL_FLASH_CONSTANTS flash(2, u32_table({1, 2}), u32_table({3, 4}), u32_table({5, 6}));
             std::vector<uint8_t> bytes = archive_of(&flash);
             patch(bytes, COUNT, 81, {1, 0, 0, 0});
             return read_failure<PGMIO_INTERNAL_FLASH_CONSTANTS>(bytes);
         },
         "n == cn"},
        {"instruction table of 66 entries",
         [] {
             PGMIO_JTAG_CONSTANTS jtag(1, 2, 3, nullptr, 4);
             std::vector<uint8_t> bytes = archive_of(&jtag);
             patch(bytes, COUNT, 127, {66, 0, 0, 0});
             return read_failure<PGMIO_JTAG_CONSTANTS>(bytes);
         },
         "n == cn"},
        {"silicon id count beside its bit count",
         [] {
             PGMIO_RENDLE_CONSTANTS rendle = make_rendle(9, 1);
             std::vector<uint8_t> bytes = archive_of(&rendle);
             patch(bytes, U16, 109, {17, 0});
             return read_failure<PGMIO_RENDLE_CONSTANTS>(bytes);
         },
         "n == cn"},
    };
    for (const CASE& c : cases) EXPECT_EQ(c.run(), c.condition) << c.label;
}

TEST(DeviceConstantReading, FixedTextFieldsEndInsideTheirField) {
    PGMIO_F2P_CONSTANTS f2p;
    std::memset(f2p.m_default_cfg_dev, 'A', sizeof f2p.m_default_cfg_dev);
    auto f2p_copy = read_back<PGMIO_F2P_CONSTANTS>(archive_of(&f2p));
    ASSERT_TRUE(f2p_copy);
    EXPECT_EQ(std::strlen(f2p_copy->m_default_cfg_dev), 15u);

    PGMIO_CFI_CONSTANTS cfi;
    std::memset(cfi.m_device_name, 'N', sizeof cfi.m_device_name);
    auto cfi_copy = read_back<PGMIO_CFI_CONSTANTS>(archive_of(&cfi));
    ASSERT_TRUE(cfi_copy);
    EXPECT_EQ(std::strlen(cfi_copy->m_device_name), 63u);
}

TEST(DeviceConstantReading, ReadingReplacesWhatTheRecordHeld) {
    // Each target holds tables, lists or codes before it is read into; what
    // it held is released (LSan checks) and replaced by the archive's.
    {
        PGMIO_F2P_CONSTANTS source(1, 2, 3, 4, "D", 5, 6, 32);
        source.set_ustrel_cff_data(31, 9);
        PGMIO_F2P_CONSTANTS target;  // two tables of 8
        read_into(target, source);
        EXPECT_EQ(target.m_cb_data_width, 32u);
        EXPECT_EQ(target.m_ustrel_cff_bits[31], 9u);
    }
    {
        PGM_BIT_ARRAY code(3, 0);
        PGM_BIT_ARRAY* codes[67] = {};
        codes[2] = &code;
        PGMIO_JTAG_CONSTANTS source(1, 2, 3, codes, 4);
        PGMIO_JTAG_CONSTANTS target(9, 9, 9, nullptr, 9);  // 67 codes of its own
        read_into(target, source);
        EXPECT_EQ(target.m_nstatus_index, 4u);
        EXPECT_EQ(target.get_instr(BYPASS), nullptr);
        ASSERT_NE(target.get_instr(PGM_INSTR_NAME(2)), nullptr);
        EXPECT_EQ(target.get_instr(PGM_INSTR_NAME(2))->n_bits(), 3u);
    }
    {
        PGMIO_INTERNAL_FLASH_CONSTANTS source(1, u32_table({4}), u32_table({5}), u32_table({6}));
        PGMIO_INTERNAL_FLASH_CONSTANTS target(2, u32_table({1, 1}), u32_table({1, 1}), u32_table({1, 1}));
        read_into(target, source);
        EXPECT_EQ(target.m_block_count, 1u);
        EXPECT_EQ(target.m_block_sizes[0], 5u);
    }
    {
        PGMIO_RENDLE_CONSTANTS source = make_rendle(0, 0);
        PGMIO_RENDLE_CONSTANTS target = make_rendle(16, 4);
        read_into(target, source);
        EXPECT_EQ(target.m_siid, nullptr);
        EXPECT_EQ(target.m_siid_type, nullptr);
    }
    {
        PGMIO_GALLOCH_CONSTANTS source(1, 2, 1, u32_table({8}), 3);
        PGMIO_GALLOCH_CONSTANTS target(1, 2, 2, u32_table({6, 7}), 3);
        read_into(target, source);
        EXPECT_EQ(target.m_n_blocks, 1);
        EXPECT_EQ(target.m_block_address[0], 8u);
    }
    {
        PGMIO_DEVICE_CONSTANTS source(1, 2, true, true, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, nullptr);
        PGMIO_DEVICE_CONSTANTS target(1, 2, true, true, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                      new PGMIO_GIA_MASK_LIST{{1, 2}});
        read_into(target, source);
        EXPECT_EQ(target.m_gia_mask_list, nullptr);
    }
    {
        std::unique_ptr<PGMIO_D4_CRAM_MAP> source_map(make_cram_map({3}));
        std::unique_ptr<PGMIO_D4_CRAM_MAP> target_map(make_cram_map({1, 2}));
        PGMIO_ARM_REDUNDANCY source(source_map.get());
        PGMIO_ARM_REDUNDANCY target(target_map.get());
        read_into(target, source);
        ASSERT_EQ(target.get_cram_addr_map()->size(), 1u);
        EXPECT_EQ(target.get_cram_addr_map()->count(3), 1u);
    }
    {
        PGMIO_D4_II_STAGE source(1, nullptr);
        PGMIO_D4_II_STAGE target(2, new PGMIO_D4_I_STAGE_LIST{new PGMIO_D4_I_STAGE_ADDR(1, 1, 1, true)});
        read_into(target, source);
        EXPECT_EQ(target.m_first_stage_mux_list, nullptr);
    }
    {
        const uint16_t rows[] = {1};
        PGMIO_SPARE_ROW_CONSTANTS source(1, rows, 2);
        const uint16_t more[] = {7, 8, 9};
        PGMIO_SPARE_ROW_CONSTANTS target(3, more, 2);
        read_into(target, source);
        EXPECT_EQ(target.get_spare_rows(), (std::vector<uint16_t>{1}));
        PGMIO_PRESERVATION_INFO mask_source(8);
        PGMIO_PRESERVATION_INFO mask_target(64);
        read_into(mask_target, mask_source);
        EXPECT_EQ(mask_target.m_option_reg_mask, (std::vector<uint8_t>{0xFF}));
    }
}

TEST(DeviceConstantReading, WritingABadRecordIsRefused) {
    PGMIO_GALLOCH_CONSTANTS galloch;
    galloch.m_n_blocks = -1;
    try {
        archive_of(&galloch);
        ADD_FAILURE() << "negative block count written";
    } catch (TESSALY_EXCEPTION& e) {
        ASSERT_TRUE(e.is<PDB_ERRC>());
        EXPECT_EQ(e.error_as<PDB_ERRC>()->condition(), "m_n_blocks >= 0");
    }
    PGMIO_ARM_REDUNDANCY redundancy;
    redundancy.set_n_spare_rows(5);
    EXPECT_THROW(archive_of(&redundancy), TESSALY_EXCEPTION);
    PGMIO_JTAG_CONSTANTS no_table;
    EXPECT_THROW(archive_of(&no_table), TESSALY_EXCEPTION);
}

// ---------------------------------------------------------------------------
// Deep copies

TEST(DeviceConstantCopies, CopiesOwnTheirTablesAndLists) {
    {
        PGMIO_F2P_CONSTANTS f2p(1, 2, 3, 4, "CFG", 5, 6, 8);
        f2p.set_parallel_padding_data(3, 33);
        auto source = std::make_unique<PGMIO_F2P_CONSTANTS>(f2p);
        PGMIO_F2P_CONSTANTS copy(*source);
        PGMIO_F2P_CONSTANTS assigned;
        assigned = *source;
        source.reset();
        EXPECT_EQ(copy.m_parallel_padding_bits[3], 33u);
        EXPECT_EQ(assigned.m_parallel_padding_bits[3], 33u);
        EXPECT_NE(copy.m_parallel_padding_bits, assigned.m_parallel_padding_bits);
        EXPECT_STREQ(assigned.m_default_cfg_dev, "CFG");
        EXPECT_EQ(assigned.m_embedded_device_id, 3u);
    }
    {
        PGM_BIT_ARRAY code(5, 0);
        code[4] = true;
        PGM_BIT_ARRAY* codes[67] = {};
        codes[3] = &code;
        auto source = std::make_unique<PGMIO_JTAG_CONSTANTS>(1, 2, 3, codes, 4);
        PGMIO_JTAG_CONSTANTS copy(*source);
        PGMIO_JTAG_CONSTANTS assigned;
        assigned = copy;
        EXPECT_NE(copy.m_instr_set[3], source->m_instr_set[3]);
        source.reset();
        EXPECT_TRUE(bool((*copy.m_instr_set[3])[4]));
        EXPECT_TRUE(bool((*assigned.m_instr_set[3])[4]));
        EXPECT_EQ(assigned.m_instr_set[0], nullptr);
        EXPECT_NE(assigned.m_instr_set[3], copy.m_instr_set[3]);
    }
    {
        auto source = std::make_unique<PGMIO_RENDLE_CONSTANTS>(make_rendle(10, 3));
        PGMIO_RENDLE_CONSTANTS copy(*source);
        PGMIO_RENDLE_CONSTANTS assigned;
        assigned = *source;
        EXPECT_NE(copy.m_siid, source->m_siid);
        source.reset();
        EXPECT_EQ(copy.m_siid[1], 0xA1);
        EXPECT_EQ(copy.m_siid_type[2], 0x12);
        EXPECT_EQ(assigned.m_siid[0], 0xA0);
        EXPECT_EQ(assigned.m_n_siid_bits, 10);
    }
    {
        auto source = std::make_unique<PGMIO_GALLOCH_CONSTANTS>(1, 2, 2, u32_table({7, 8}), 3);
        PGMIO_GALLOCH_CONSTANTS copy(*source);
        PGMIO_GALLOCH_CONSTANTS assigned;
        assigned = *source;
        source.reset();
        EXPECT_EQ(copy.m_block_address[1], 8u);
        EXPECT_EQ(assigned.m_block_address[0], 7u);
        EXPECT_NE(copy.m_block_address, assigned.m_block_address);
    }
    {
        auto source = std::make_unique<PGMIO_INTERNAL_FLASH_CONSTANTS>(1, u32_table({4}), u32_table({5}),
                                                                       u32_table({6}));
        PGMIO_INTERNAL_FLASH_CONSTANTS copy(*source);
        PGMIO_INTERNAL_FLASH_CONSTANTS assigned;
        assigned = *source;
        source.reset();
        uint32_t size = 0, address = 0;
        copy.get_block_info(4, size, address);
        EXPECT_EQ(size, 5u);
        assigned.get_block_info(4, size, address);
        EXPECT_EQ(address, 6u);
    }
    {
        auto source = std::make_unique<PGMIO_DEVICE_CONSTANTS>(1, 2, true, true, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                               13, new PGMIO_GIA_MASK_LIST{{5, 1}});
        PGMIO_DEVICE_CONSTANTS copy(*source);
        PGMIO_DEVICE_CONSTANTS assigned;
        assigned = *source;
        EXPECT_NE(copy.m_gia_mask_list, source->m_gia_mask_list);
        source.reset();
        EXPECT_EQ(*copy.m_gia_mask_list, (PGMIO_GIA_MASK_LIST{{5, 1}}));
        EXPECT_EQ(*assigned.m_gia_mask_list, (PGMIO_GIA_MASK_LIST{{5, 1}}));
        EXPECT_EQ(assigned.m_n_ghiodsr_bits, 13);
    }
    {
        const uint16_t rows[] = {6};
        std::unique_ptr<PGMIO_D4_CRAM_MAP> map(make_cram_map({1, 2}));
        auto source = std::make_unique<PGMIO_ARM_REDUNDANCY>(map.get(), 1, rows);
        PGMIO_ARM_REDUNDANCY copy(*source);
        PGMIO_ARM_REDUNDANCY assigned;
        assigned = *source;
        EXPECT_NE(copy.get_cram_addr_map()->at(1), source->get_cram_addr_map()->at(1));
        source.reset();
        EXPECT_EQ(copy.getn_spare_rows(), 1);
        EXPECT_EQ(copy.get_spare_rows()[0], 6);
        EXPECT_EQ((*copy.get_cram_addr_map()->at(2))[0]->m_y_cord, 3);
        EXPECT_EQ((*(*assigned.get_cram_addr_map()->at(2))[0]->m_first_stage_mux_list)[0]->m_x_cord, 2);
    }
    {
        const uint32_t siid[2] = {1, 2};
        PGMIO_CFI_CONSTANTS source(siid, "NAME");
        source.m_device_name[10] = 'Z';  // behind the terminator
        source.m_buffer_size_byte = 64;
        PGMIO_CFI_CONSTANTS copy(source);
        EXPECT_STREQ(copy.m_device_name, "NAME");
        EXPECT_EQ(copy.m_device_name[10], '\0');
        EXPECT_EQ(copy.m_buffer_size_byte, 64u);
        EXPECT_EQ(copy.m_siid[1], 2u);
    }
}

// ---------------------------------------------------------------------------
// Constructors, setters and queries

TEST(DeviceConstantRecords, ConstructorsSetTheirDefaults) {
    PGMIO_DEVICE_CONSTANTS none;
    EXPECT_TRUE(none.m_programmable);
    EXPECT_EQ(none.m_mode, 0u);
    PGMIO_DEVICE_CONSTANTS three(5, 6, true);
    EXPECT_FALSE(three.m_programmable);
    EXPECT_TRUE(three.m_sram_configurable);
    EXPECT_EQ(three.m_gia_mask_list, nullptr);

    PGMIO_F2P_CONSTANTS f2p;
    EXPECT_EQ(f2p.m_cb_data_width, 8u);
    ASSERT_NE(f2p.m_parallel_padding_bits, nullptr);
    EXPECT_EQ(f2p.m_parallel_padding_bits[7], 0u);
    EXPECT_EQ(f2p.m_ustrel_cff_bits[7], 0u);
    PGMIO_F2P_CONSTANTS seven(10, 11, 12, "NAME", 13, 14, 32);
    EXPECT_EQ(seven.m_embedded_device_id, 0u);
    EXPECT_EQ(seven.m_parallel_frame_size, 12u);
    EXPECT_EQ(seven.m_ustrel_cff_bits[31], 0u);

    PGMIO_ERAM_LOCATIONS six(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(six.m_row_size, 6);
    EXPECT_EQ(six.m_eram_offset, 0);
    EXPECT_EQ(six.m_mem_type, PGMIO_MEMORY_TYPE_ENUM(0));
    EXPECT_TRUE(six.m_do_edcrc);

    PGMIO_PRESERVATION_INFO bits(9);
    EXPECT_EQ(bits.m_option_reg_mask, (std::vector<uint8_t>{0xFF, 0xFF}));
    const uint8_t data[] = {1, 2, 3};
    PGMIO_PRESERVATION_INFO bytes(3, data);
    EXPECT_EQ(bytes.m_option_reg_mask, (std::vector<uint8_t>{1, 2, 3}));

    const uint16_t rows[] = {3, 4, 5};
    PGMIO_SPARE_ROW_CONSTANTS spare(2, rows, 9);
    EXPECT_EQ(spare.get_spare_rows(), (std::vector<uint16_t>{3, 4}));
    PGMIO_SPARE_ROW_CONSTANTS moved(std::move(spare));
    EXPECT_TRUE(spare.get_spare_rows().empty());
    EXPECT_EQ(moved.get_spare_rows().size(), 2u);
    PGMIO_SPARE_ROW_CONSTANTS assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(moved.get_spare_rows().empty());
    EXPECT_EQ(assigned.get_spare_row_size(), 9);
}

TEST(DeviceConstantRecords, RendleConstructorTakesStartAddressBeforeTotalSize) {
    PGMIO_RENDLE_CONSTANTS rendle(1, 2, 3, 4, 5, 6, 7, 8, 0x11111, 0x22222, 9, 10, 11, 12, 13, 0, 0, nullptr,
                                  nullptr);
    EXPECT_EQ(rendle.m_unvm_start_addr, 0x11111u);
    EXPECT_EQ(rendle.m_total_unvm_size, 0x22222u);
    EXPECT_EQ(rendle.m_n_cff_bits, 8);
    EXPECT_EQ(rendle.m_cff_bit_index, 9);
    EXPECT_EQ(rendle.m_test_security_index, 13);
}

TEST(DeviceConstantRecords, InstructionTableWithoutCodesHoldsTwoSetBitsEach) {
    PGMIO_JTAG_CONSTANTS jtag(4, 1, 2, nullptr, 3);
    ASSERT_NE(jtag.m_instr_set, nullptr);
    for (uint32_t i = 0; i < 67; ++i) {
        const PGM_BIT_ARRAY* code = jtag.get_instr(PGM_INSTR_NAME(i));
        ASSERT_NE(code, nullptr) << i;
        EXPECT_EQ(code->n_bits(), 2u);
        EXPECT_TRUE(bool((*code)[0]) && bool((*code)[1])) << i;
    }
    EXPECT_EQ(jtag.get_instr(PGM_INSTR_NAME(67)), nullptr);
    PGMIO_JTAG_CONSTANTS empty;
    EXPECT_EQ(empty.get_instr(BYPASS), nullptr);

    // With codes: full, independent copies.
    auto code = std::make_unique<PGM_BIT_ARRAY>(12, 1);
    PGM_BIT_ARRAY* codes[67] = {};
    codes[0] = code.get();
    PGMIO_JTAG_CONSTANTS copied(4, 1, 2, codes, 3);
    code.reset();
    ASSERT_NE(copied.get_instr(BYPASS), nullptr);
    EXPECT_EQ(copied.get_instr(BYPASS)->n_bits(), 12u);
    EXPECT_TRUE(bool((*copied.get_instr(BYPASS))[11]));
}

TEST(DeviceConstantRecords, BlockInfoGivesTheLastMatchingBlock) {
    PGMIO_INTERNAL_FLASH_CONSTANTS flash(4, u32_table({1, 2, 1, 3}), u32_table({10, 20, 30, 40}),
                                         u32_table({0x100, 0x200, 0x300, 0x400}));
    const struct {
        uint32_t kind, size, address;
    } cases[] = {{1, 30, 0x300}, {2, 20, 0x200}, {3, 40, 0x400}, {9, 0, 0xFFFFFFFF}};
    for (const auto& c : cases) {
        uint32_t size = 77, address = 77;
        flash.get_block_info(c.kind, size, address);
        EXPECT_EQ(size, c.size) << c.kind;
        EXPECT_EQ(address, c.address) << c.kind;
    }
    PGMIO_INTERNAL_FLASH_CONSTANTS empty;
    uint32_t size = 77, address = 77;
    empty.get_block_info(1, size, address);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(address, 0xFFFFFFFFu);
}

TEST(DeviceConstantRecords, NotPreservedOptionsClearTheirMaskBits) {
    PGMIO_PRESERVATION_INFO preservation(24);
    PGMIO_PCF_OPTIONS kept;
    kept.m_option = PGMIO_PCF_OPTIONS_ENUM(5);
    kept.m_position = 0;
    kept.m_size = 8;
    PGMIO_PCF_OPTIONS cleared;
    cleared.m_option = PGMIO_PCF_OPTIONS_ENUM(7);
    cleared.m_position = 9;
    cleared.m_size = 3;
    std::vector<PGMIO_PCF_OPTIONS*> options{&kept, &cleared};
    std::set<PGMIO_PCF_OPTIONS_ENUM> not_preserved{PGMIO_PCF_OPTIONS_ENUM(7), PGMIO_PCF_OPTIONS_ENUM(99)};
    preservation.register_not_preserved_options(&options, not_preserved);
    // Bits 1, 2 and 3 of byte 1.
    EXPECT_EQ(preservation.m_option_reg_mask, (std::vector<uint8_t>{0xFF, 0xF1, 0xFF}));

    // The last bit of the mask may be cleared; one past it may not.
    PGMIO_PCF_OPTIONS last;
    last.m_option = PGMIO_PCF_OPTIONS_ENUM(7);
    last.m_position = 23;
    last.m_size = 1;
    std::vector<PGMIO_PCF_OPTIONS*> last_list{&last};
    preservation.register_not_preserved_options(&last_list, not_preserved);
    EXPECT_EQ(preservation.m_option_reg_mask[2], 0x7F);
    last.m_size = 2;
    EXPECT_EQ(internal_error([&] { preservation.register_not_preserved_options(&last_list, not_preserved); }),
              "position < 8 * m_option_reg_mask.size()");
    EXPECT_EQ(internal_error([&] { preservation.register_not_preserved_options(nullptr, not_preserved); }),
              "options_list != NULL");
}

TEST(DeviceConstantRecords, RedundancySettersKeepOwnershipSound) {
    // The map's lists are taken over by the record (LSan checks the rest).
    std::unique_ptr<PGMIO_D4_CRAM_MAP> first(make_cram_map({1, 2}));
    PGMIO_ARM_REDUNDANCY redundancy(first.get());
    EXPECT_EQ(redundancy.getn_spare_rows(), 0);

    // Replacing the map releases the old lists, but not one the new map also
    // holds.
    std::unique_ptr<PGMIO_D4_CRAM_MAP> second(make_cram_map({5}));
    (*second)[1] = (*first)[1];
    redundancy.set_cram_addr_map(second.get());
    ASSERT_EQ(redundancy.get_cram_addr_map()->size(), 2u);
    EXPECT_EQ((*redundancy.get_cram_addr_map()->at(1))[0]->m_y_cord, 2);
    EXPECT_EQ((*redundancy.get_cram_addr_map()->at(5))[0]->m_y_cord, 6);

    // Its own map: nothing changes.
    redundancy.set_cram_addr_map(redundancy.get_cram_addr_map());
    EXPECT_EQ(redundancy.get_cram_addr_map()->size(), 2u);

    redundancy.set_n_spare_rows(2);
    redundancy.set_spare_row(1, 77);
    EXPECT_EQ(redundancy.get_spare_rows()[1], 77);
    EXPECT_EQ(internal_error([&] { redundancy.set_spare_row(2, 5); }), "index < m_n_spare_rows");
    redundancy.set_n_spare_rows(5);
    EXPECT_EQ(internal_error([&] { redundancy.set_spare_row(4, 5); }), "index < 4");
}

TEST(DeviceConstantRecords, BadArgumentsAreInternalErrors) {
    const uint16_t rows[] = {1, 2, 3, 4, 5};
    uint32_t table[1] = {0};
    const uint32_t siid[2] = {1, 2};
    const std::string name63(63, 'n');
    const std::string name64(64, 'n');
    PGMIO_F2P_CONSTANTS f2p(1, 2, 3, 4, "D", 5, 6, 8);
    PGMIO_F2P_CONSTANTS zero(0, 0, 0, 0, "", 0, 0, 0);
    const struct {
        const char* label;
        std::function<void()> run;
        const char* text;
    } cases[] = {
        {"five spare rows", [&] { PGMIO_ARM_REDUNDANCY r(nullptr, 5, rows); }, "n_spare_rows <= 4"},
        {"no flash blocks", [&] { PGMIO_INTERNAL_FLASH_CONSTANTS f(0, table, table, table); }, "count > 0"},
        {"no kinds", [&] { PGMIO_INTERNAL_FLASH_CONSTANTS f(1, nullptr, table, table); }, "enums != NULL"},
        {"no sizes", [&] { PGMIO_INTERNAL_FLASH_CONSTANTS f(1, table, nullptr, table); }, "sizes != NULL"},
        {"no addresses", [&] { PGMIO_INTERNAL_FLASH_CONSTANTS f(1, table, table, nullptr); }, "addrs != NULL"},
        {"device name of 15", [&] { PGMIO_F2P_CONSTANTS c(1, 2, 3, 4, "123456789012345", 5, 6, 8); },
         "gen_strlen(cfg) < 15"},
        {"padding index at the width", [&] { f2p.set_parallel_padding_data(8, 1); }, "index < m_cb_data_width"},
        {"cff index at the width", [&] { f2p.set_ustrel_cff_data(8, 1); }, "index < m_cb_data_width"},
        {"width 0", [&] { zero.get_cb_data_width(); }, "m_cb_data_width != 0"},
        {"no CRAM size", [&] { zero.get_cram_size(); }, "m_cram_size != 0"},
        {"no frames", [&] { zero.get_n_frames(); }, "m_n_frames != 0"},
        {"flash name of 64", [&] { PGMIO_CFI_CONSTANTS c(siid, name64.c_str()); }, "gen_strlen(name) < 64"},
        {"flash name of 64, long form",
         [&] {
             PGMIO_CFI_CONSTANTS c(siid, name64.c_str(), 0, 0, 0, 0, false, 0, false, 0, 0, 0, 0, 0, false, false);
         },
         "gen_strlen(name) < 64"},
        {"flash name of 63", [&] { PGMIO_CFI_CONSTANTS c(siid, name63.c_str()); }, "<none>"},
        {"device name of 14", [&] { PGMIO_F2P_CONSTANTS c(1, 2, 3, 4, "12345678901234", 5, 6, 8); }, "<none>"},
    };
    for (const auto& c : cases) EXPECT_EQ(internal_error(c.run), c.text) << c.label;

    PGMIO_CFI_CONSTANTS longest(siid, name63.c_str());
    EXPECT_EQ(std::string(longest.m_device_name), name63);
}

TEST(DeviceConstantRecords, FileInfoKeepsSocSegmentsInPairs) {
    PGMIO_PCF_FILE_INFO info;
    const uint32_t ranges[] = {0, 99, 100, 199};
    const bool continuity[] = {true, false};
    info.set_soc_iocsr_infos(2, ranges, continuity);
    ASSERT_NE(info.m_soc_iocsr_infos, nullptr);
    ASSERT_EQ(info.m_soc_iocsr_infos->size(), 2u);
    EXPECT_EQ(*(*info.m_soc_iocsr_infos)[0], PGMIO_SOC_IOCSR_INFO(0, 99, true));
    EXPECT_EQ(*(*info.m_soc_iocsr_infos)[1], PGMIO_SOC_IOCSR_INFO(100, 199, false));
}

}  // namespace device_constants_test
