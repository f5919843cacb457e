// Programming-control records: defaults and constructors, the ".pcf" entry
// readers, the transfer sequences of their serializers (compared row by row
// with the record tables through a recording segment), round trips through
// an in-memory archive, archive contents the reader refuses, deep copies and
// the setters' ownership rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "pathkit/fio_bin_file.h"
#include "records/pdb_test_support.h"
#include "persistdb/persistdb.h"
#include "pgm_bit_array.h"
#include "pgmio_pcf_info_export.h"
#include "support/test_support.h"

namespace pcf_info_test {

using test_support::internal_error;

namespace {

constexpr const char* ROOT_NAME = "PGMIO_PCF_FILE_INFO";

auto file_info_root() { return pdb_test::root_of<PGMIO_PCF_FILE_INFO>(ROOT_NAME); }

template <class T>
std::vector<std::string> record(T& object) {
    PDB_RECORDING_SEGMENT rec;
    object << rec;
    return pdb_test::texts(rec.rows());
}

std::string row(const std::string& name, uint32_t number, const std::string& kind, uint64_t value,
                int32_t index = -1) {
    return name + " " + std::to_string(number) + " [" + std::to_string(index) + "] " + kind + " " +
           std::to_string(value);
}

// Index of the first occurrence of `part` as consecutive rows of `rows`, or
// npos.
size_t find_rows(const std::vector<std::string>& rows, const std::vector<std::string>& part) {
    auto it = std::search(rows.begin(), rows.end(), part.begin(), part.end());
    return it == rows.end() ? std::string::npos : size_t(it - rows.begin());
}

// The bytes of an archive holding info as its root.
std::vector<uint8_t> encode(PGMIO_PCF_FILE_INFO* info) { return pdb_test::write_bytes("", file_info_root(), info); }

std::unique_ptr<PGMIO_PCF_FILE_INFO> decode(const std::vector<uint8_t>& bytes) {
    return std::unique_ptr<PGMIO_PCF_FILE_INFO>(
        pdb_test::read_bytes<PGMIO_PCF_FILE_INFO>(bytes, "", file_info_root()));
}

// The condition of the archive error that reading bytes raises, or "".
std::string read_failure(const std::vector<uint8_t>& bytes) {
    try {
        decode(bytes);
    } catch (const TESSALY_EXCEPTION& e) {
        const PDB_ERRC* error = e.error_as<PDB_ERRC>();
        return error ? error->condition() : std::string("(not an archive error)");
    }
    return "";
}

// Replaces the value of the first transfer of `kind` under field `number`
// whose value is `from` (width bytes) with `to`.
void patch(std::vector<uint8_t>& bytes, PDB_KIND kind, uint32_t number, uint32_t width, uint64_t from, uint64_t to) {
    std::vector<uint8_t> pattern{uint8_t(kind)};
    for (int i = 0; i < 4; ++i) pattern.push_back(uint8_t(number >> (8 * i)));
    for (uint32_t i = 0; i < width; ++i) pattern.push_back(uint8_t(from >> (8 * i)));
    auto it = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    ASSERT_NE(it, bytes.end()) << "transfer " << number << " not found";
    for (uint32_t i = 0; i < width; ++i) it[5 + i] = uint8_t(to >> (8 * i));
}

uint8_t* bytes_of(std::initializer_list<uint8_t> values) {
    uint8_t* p = new uint8_t[values.size()];
    std::copy(values.begin(), values.end(), p);
    return p;
}

uint16_t* words_of(std::initializer_list<uint16_t> values) {
    uint16_t* p = new uint16_t[values.size()];
    std::copy(values.begin(), values.end(), p);
    return p;
}

uint32_t* dwords_of(std::initializer_list<uint32_t> values) {
    uint32_t* p = new uint32_t[values.size()];
    std::copy(values.begin(), values.end(), p);
    return p;
}

// A record with every member filled, device-constant records included.
std::unique_ptr<PGMIO_PCF_FILE_INFO> full_record() {
    auto info = std::make_unique<PGMIO_PCF_FILE_INFO>();
    info->set_n_fields(2);
    info->set_n_sid_values(2);
    info->set_n_exceptions(1);
    info->set_n_jedec_fields(1);
    info->set_sid_length(3);
    info->set_sequence_length(4);
    info->set_flags(0x0102);
    info->set_pcf_field_list(new PGMIO_PCF_FIELD_LIST{new PGMIO_PCF_FIELD(1, 2, 0x40, 0, 0xFFFF0000, 0x10, 7),
                                                      new PGMIO_PCF_FIELD(3, 4, 5, 6, 0x0F, 0x20, 99)});
    info->set_sid_values(words_of({0x11, 0x12, 0x13, 0x21, 0x22, 0x23}));
    auto* parameters = new PGMIO_PCF_PARAMETERS[2];
    parameters[0].flags = 0x80;
    parameters[0].vcc = 33;
    parameters[0].device_technology = 4;
    parameters[1].bulk_erase_abort_on_fail = 9;
    info->set_parameters(parameters);

    PGMIO_F2P_CONSTANTS f2p(64, 0xABCD, 0x12, 16, "LCV4", 4, 256, 8);
    for (uint32_t i = 0; i < 8; ++i) {
        f2p.set_parallel_padding_data(i, i + 1);
        f2p.set_ustrel_cff_data(i, 100 + i);
    }
    info->set_f2p_constants(&f2p);
    const uint16_t spare_rows[] = {5, 6};
    info->set_spare_row_constants(new PGMIO_SPARE_ROW_CONSTANTS(2, spare_rows, 12));
    PGMIO_JTAG_CONSTANTS jtag(4, 1, 2, nullptr, 3);
    info->set_jtag_constants(&jtag);
    PGMIO_DEVICE_CONSTANTS device(7, -2, true, true, 10, 20, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                  new PGMIO_GIA_MASK_LIST{{10, 0x1}, {20, 0x2}});
    info->set_device_constants(&device);
    info->set_pcf_excep_list(new PGMIO_PCF_EXCEP_LIST{new PGMIO_PCF_EXCEP(1, 2, 3, 4)});
    info->set_pcf_jedec_list(new PGMIO_PCF_JEDEC_LIST{new PGMIO_PCF_JEDEC(1, 2, 3, 4, 5, 6)});
    info->set_sequence(words_of({9, 8, 7, 6}));
    info->set_options_list(new PGMIO_PCF_OPTIONS_LIST{
        new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(28), -4, 3, true, bytes_of({0x5}), 0x7, 0),
        new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(29), 12, 13, false, bytes_of({0xAA, 0x1F}), 0xFF, 3)});
    const int32_t table[] = {1, -2, 3, 4, 5, 6, 7, 8, -9};
    info->set_data_position_table(table, 3);
    info->set_size_of_shift_register(1234);
    info->set_ptag_list({{"sof", {3, 1, 2}}, {"pof", {7}}, {"jic", {}}});
    info->set_prog_mode_mask(0x80, 0x40);
    info->set_kvt_file_mask(0x1122334455667788ull);
    info->set_1532_compliant(true);
    info->set_enable_f2p(false);
    info->set_compression_support(true);
    PGMIO_USERCODE_LIST usercodes{new PGMIO_USERCODE_INFO(1, 2, 3, 4)};
    info->set_usercode_list(&usercodes);
    for (auto* u : usercodes) delete u;
    PGMIO_GALLOCH_CONSTANTS_LIST gallochs{new PGMIO_GALLOCH_CONSTANTS(0x100, 0x7FF, 2, dwords_of({0, 0x80}), 0x21),
                                          new PGMIO_GALLOCH_CONSTANTS(0x200, 0xFFF, 1, dwords_of({0x40}), 0x22)};
    info->set_galloch_constants(&gallochs);
    for (auto* g : gallochs) delete g;
    const uint32_t siid_a[] = {0x89, 0x17};
    const uint32_t siid_b[] = {0x01, 0x7E};
    PGMIO_CFI_CONSTANTS_LIST cfis{new PGMIO_CFI_CONSTANTS(siid_a, "flash_a"),
                                  new PGMIO_CFI_CONSTANTS(siid_b, "flash_b", 1, 2, 3, 4, true, 5, false, 6, 7, 8, 9,
                                                          10, true, true)};
    info->set_cfi_constants(&cfis);
    for (auto* c : cfis) delete c;
    const PGMIO_ERAM_LOCATIONS eram[] = {
        PGMIO_ERAM_LOCATIONS(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, true, PGMIO_PCF_ERAM),
        PGMIO_ERAM_LOCATIONS(11, 12, 13, 14, 15, 16, 17, 18, 19, 20, false, PGMIO_PCF_LUTRAM)};
    info->set_n_eram_locations(2);
    info->set_eram_locations(eram);
    info->set_n_options_bits(16);
    info->set_jtag_idcode(0x020F30DD);
    info->set_jtag_idmask(0x0FFFFFFF);
    PGMIO_ASC_INFO asc;
    asc.m_asc_info = 1u << 18;
    asc.m_page_size = 256;
    asc.m_sector_size = 64;
    asc.m_siid = 0x10;
    asc.m_protection = 3;
    info->set_asc_info(&asc);
    PGMIO_D4_CRAM_MAP cram_map;
    cram_map[5] = new PGMIO_D4_II_STAGE_LIST{
        new PGMIO_D4_II_STAGE(7, new PGMIO_D4_I_STAGE_LIST{new PGMIO_D4_I_STAGE_ADDR(1, 2, 3, true)})};
    const uint16_t redundant_rows[] = {40, 41};
    info->set_redundancy_info(new PGMIO_ARM_REDUNDANCY(&cram_map, 2, redundant_rows));
    PGMIO_RENDLE_CONSTANTS rendle(10, 20, 3, 4, 5, 6, 7, 8, 0x1000, 0x2000, 9, 10, 11, 12, 13, 3, 10,
                                  bytes_of({0xAB, 0x02}), bytes_of({1, 2, 3}));
    info->set_rendle_constants(&rendle);
    info->set_internal_flash_constants(
        new PGMIO_INTERNAL_FLASH_CONSTANTS(2, dwords_of({1, 2}), dwords_of({0x100, 0x200}), dwords_of({0, 0x100})));
    const int32_t lutram[] = {-1, 70000};
    info->set_lutram_map_offset(2, lutram);
    const uint32_t ranges[] = {0, 99, 100, 199};
    const bool continuity[] = {true, false};
    info->set_soc_iocsr_infos(2, ranges, continuity);
    info->set_preservation_info(new PGMIO_PRESERVATION_INFO(16));
    return info;
}

// ---------------------------------------------------------------------------
// Defaults and constructors

TEST(PcfRecords, DefaultRecordHasNoContentAndConversionEnabled) {
    PGMIO_PCF_FILE_INFO info;
    EXPECT_EQ(info.get_n_fields() | info.get_n_sid_values() | info.get_n_exceptions() | info.get_n_jedec_fields() |
                  info.get_sid_length() | info.get_sequence_length() | info.get_flags() |
                  info.get_n_eram_locations() | info.get_lutram_map_size() | info.get_soc_iocsr_segment_count(),
              0);
    EXPECT_EQ(info.get_data_fields(), nullptr);
    EXPECT_EQ(info.get_exception_list(), nullptr);
    EXPECT_EQ(info.get_jedec_list(), nullptr);
    EXPECT_EQ(info.get_options_list(), nullptr);
    EXPECT_EQ(info.get_usercode_list(), nullptr);
    EXPECT_EQ(info.get_galloch_constants_list(), nullptr);
    EXPECT_EQ(info.get_cfi_constants_list(), nullptr);
    EXPECT_EQ(info.get_soc_iocsr_start_index(), nullptr);
    EXPECT_EQ(info.get_f2p_constants(), nullptr);
    EXPECT_EQ(info.get_jtag_constants(), nullptr);
    EXPECT_EQ(info.get_preservation_info(), nullptr);
    EXPECT_EQ(info.m_data_position_table, nullptr);
    EXPECT_TRUE(info.m_pgmio_ptag_list_map.empty());
    EXPECT_EQ(info.get_prog_mode_mask(), 0u);
    EXPECT_EQ(info.get_kvt_file_mask(), 0u);
    EXPECT_TRUE(info.get_enable_f2p());
    EXPECT_FALSE(info.is_1532_compliant());
    EXPECT_FALSE(info.compression_supported());
}

TEST(PcfRecords, ParameterSetStartsAllZeroWhateverTheStorageHeld) {
    alignas(PGMIO_PCF_PARAMETERS) unsigned char storage[sizeof(PGMIO_PCF_PARAMETERS)];
    std::memset(storage, 0xA5, sizeof storage);
    auto* p = ::new (storage) PGMIO_PCF_PARAMETERS();
    EXPECT_EQ(p->flags, 0u);
    for (uint32_t i = 0; i < PGMIO_PCF_PARAMETERS::N_WORDS; ++i) EXPECT_EQ(p->word(i), 0) << i;
    p->~PGMIO_PCF_PARAMETERS();

    PGMIO_PCF_PARAMETERS a;
    a.flags = 1;
    a.word(0) = 2;
    a.word(114) = 3;
    EXPECT_EQ(a.vcc, 2);
    EXPECT_EQ(a.bulk_erase_abort_on_fail, 3);
    PGMIO_PCF_PARAMETERS b;
    b = a;
    EXPECT_EQ(b, a);
    EXPECT_EQ(internal_error([&] { a.word(115); }), "i < N_WORDS");
}

TEST(PcfRecords, OptionConstructorsSetTheDefaultValue) {
    PGMIO_PCF_OPTIONS plain;
    EXPECT_EQ(plain.m_option, 0u);
    EXPECT_EQ(plain.m_addr, 0);
    EXPECT_EQ(plain.m_size, 0);
    EXPECT_EQ(plain.m_default_data, nullptr);
    EXPECT_EQ(plain.m_n_default_data_bits, 1u);
    EXPECT_EQ(plain.m_mask, 0xFF);
    EXPECT_EQ(plain.m_position, 0);
    EXPECT_FALSE(plain.m_polarity);

    PGMIO_PCF_OPTIONS six(PGMIO_PCF_OPTIONS_ENUM(5), -7, 4, true, 0x3, 12);
    EXPECT_EQ(six.m_option, 5u);
    EXPECT_EQ(six.m_addr, -7);
    EXPECT_TRUE(six.m_polarity);
    EXPECT_EQ(six.m_mask, 0x3);
    EXPECT_EQ(six.m_position, 12);
    ASSERT_NE(six.m_default_data, nullptr);
    EXPECT_EQ(six.m_default_data[0], 0);
    EXPECT_EQ(six.m_n_default_data_bits, 1u);
    EXPECT_EQ(six.default_data_bytes(), 1u);

    uint8_t* data = bytes_of({0xFF, 0x0F});
    PGMIO_PCF_OPTIONS seven(PGMIO_PCF_OPTIONS_ENUM(6), 100, 12, false, data, 0x1, 2);
    EXPECT_EQ(seven.m_default_data, data);
    EXPECT_EQ(seven.default_data_bytes(), 2u);
    EXPECT_EQ(seven.m_n_default_data_bits, 12u);
}

TEST(PcfRecords, WideOptionWithoutValueArchivesItsFullZeroValue) {
    // The archive counts (size + 7) / 8 bytes: a zero value made for a
    // 20-bit option must cover all three.
    PGMIO_PCF_OPTIONS wide(PGMIO_PCF_OPTIONS_ENUM(1), 0, 20, false, 0xFF, 0);
    PGMIO_PCF_FILE_INFO info;
    info.set_options_list(new PGMIO_PCF_OPTIONS_LIST{new PGMIO_PCF_OPTIONS(wide)});
    auto back = decode(encode(&info));
    const PGMIO_PCF_OPTIONS* option = back->get_options_list()->at(0);
    ASSERT_NE(option->m_default_data, nullptr);
    EXPECT_EQ(option->m_default_data[0] | option->m_default_data[1] | option->m_default_data[2], 0);
}

TEST(PcfRecords, EntryReadersConsumeTheirFileLayout) {
    const uint8_t bytes[] = {
        // data field: 1, 2, 0x8000, 4, 0x12345678, 0x1000, 0xDEADBEEF, then a dropped word
        0x01, 0x00, 0x02, 0x00, 0x00, 0x80, 0x04, 0x00, 0x78, 0x56, 0x34, 0x12, 0x00, 0x10, 0xEF, 0xBE, 0xAD, 0xDE,
        0xFF, 0xFF,
        // exception cell: 5, 6, 0x11223344, 0x0BADF00D
        0x05, 0x00, 0x06, 0x00, 0x44, 0x33, 0x22, 0x11, 0x0D, 0xF0, 0xAD, 0x0B,
        // one byte too few for another cell
        0x99};
    FIO_BIN_IFILE file(bytes, sizeof bytes);
    PGMIO_PCF_FIELD field;
    field.get_fielddata(file);
    EXPECT_EQ(file.tell(), 20u);
    EXPECT_EQ(field, PGMIO_PCF_FIELD(1, 2, 0x8000, 4, 0x12345678, 0x1000, 0xDEADBEEF));
    PGMIO_PCF_EXCEP excep;
    excep.get_excepdata(file);
    EXPECT_EQ(file.tell(), 32u);
    EXPECT_EQ(excep, PGMIO_PCF_EXCEP(5, 6, 0x11223344, 0x0BADF00D));
    EXPECT_TRUE(file.good());
    PGMIO_PCF_EXCEP short_read;
    short_read.get_excepdata(file);
    EXPECT_FALSE(file.good());
}

// ---------------------------------------------------------------------------
// Transfer sequences

TEST(PcfSerializers, SmallRecordsTransferTheirTablesInOrder) {
    PGMIO_PCF_FIELD field(1, 2, 3, 4, 0x50000, 6, 0x70000);
    PGMIO_PCF_EXCEP excep(11, 12, 13, 14);
    PGMIO_PCF_JEDEC jedec(21, 22, 23, 24, 25, 26);
    const std::vector<std::string> field_rows = {
        row("", 0, "begin object", 0xFDEB530C),       row("m_start_col", 506, "16-bit", 1),
        row("m_start_row", 507, "16-bit", 2),         row("m_n_cols", 508, "16-bit", 3),
        row("m_n_rows", 509, "16-bit", 4),            row("m_mask", 510, "32-bit", 0x50000),
        row("m_flags", 511, "16-bit", 6),             row("m_start_offset", 512, "32-bit", 0x70000),
        row("m_start_offset", 512, "end object", 0)};
    const std::vector<std::string> excep_rows = {
        row("", 0, "begin object", 0xE5345816), row("m_col", 474, "16-bit", 11),
        row("m_row", 475, "16-bit", 12),        row("m_mask", 476, "32-bit", 13),
        row("m_array_addr", 477, "32-bit", 14), row("m_array_addr", 477, "end object", 0)};
    const std::vector<std::string> jedec_rows = {
        row("", 0, "begin object", 0xC8A27844), row("m_col", 489, "16-bit", 21),  row("m_row", 490, "16-bit", 22),
        row("m_n_cols", 491, "16-bit", 23),     row("m_n_rows", 492, "16-bit", 24), row("m_mask", 493, "32-bit", 25),
        row("m_flags", 494, "32-bit", 26),      row("m_flags", 494, "end object", 0)};
    EXPECT_EQ(record(field), field_rows);
    EXPECT_EQ(record(excep), excep_rows);
    EXPECT_EQ(record(jedec), jedec_rows);
}

TEST(PcfSerializers, OptionDefaultValueCountFollowsItsWidth) {
    struct CASE {
        uint16_t size;
        uint32_t bytes;
    };
    for (const CASE c : {CASE{0, 0}, CASE{1, 1}, CASE{8, 1}, CASE{9, 2}, CASE{16, 2}, CASE{17, 3}}) {
        uint8_t* data = c.bytes ? new uint8_t[c.bytes]() : nullptr;
        PGMIO_PCF_OPTIONS option(PGMIO_PCF_OPTIONS_ENUM(77), -3, c.size, true, data, 0x0F, 9);
        const std::vector<std::string> expected = {
            row("", 0, "begin object", 0x4A3E67EB),
            row("m_option", 455, "count", 77),
            row("m_addr", 456, "32-bit", uint32_t(-3)),
            row("m_size", 457, "16-bit", c.size),
            row("m_default_data", 458, "count", c.bytes),
            row("m_default_data", 458, "counted array", c.bytes),
            row("m_n_default_data_bits", 459, "32-bit", c.size),
            row("m_mask", 460, "8-bit", 0x0F),
            row("m_position", 461, "16-bit", 9),
            row("m_polarity", 462, "Boolean", 1),
            row("m_polarity", 462, "end object", 0)};
        EXPECT_EQ(record(option), expected) << "size " << c.size;
    }
}

TEST(PcfSerializers, ParameterSetTransfersFlagsThenItsWordsWithoutGaps) {
    // The parameter-set table: first field number and the names in order.
    struct GROUP {
        uint32_t first;
        std::vector<const char*> names;
    };
    const GROUP groups[] = {
        {329, {"vcc", "vpd", "vpg"}},
        {332, {"vcc_siid", "vmarg_siid", "vpd_siid", "vpg_siid"}},
        {336, {"vcc_examine", "vmarg_examine", "vpd_examine", "vpg_examine"}},
        {340, {"vcc_low_verify", "vmarg_low_verify", "vmarg_low_verify2", "vpd_low_verify", "vpg_low_verify"}},
        {345, {"vcc_high_verify", "vmarg_high_verify", "vmarg_high_verify2", "vpd_high_verify", "vpg_high_verify"}},
        {350,
         {"vcc_blank_check", "vmarg_blank_check", "vmarg_blank_check2", "vpd_blank_check", "vpg_blank_check"}},
        {355, {"vcc_prog1_aim", "vmarg_prog1_aim", "vpd_prog1_aim", "vpg_prog1_aim"}},
        {359, {"vcc_prog1_challenge", "vmarg_prog1_challenge", "vpd_prog1_challenge", "vpg_prog1_challenge"}},
        {363, {"vcc_prog2_aim", "vmarg_prog2_aim", "vpd_prog2_aim", "vpg_prog2_aim"}},
        {367, {"vcc_prog2_challenge", "vmarg_prog2_challenge", "vpd_prog2_challenge", "vpg_prog2_challenge"}},
        {371, {"vcc_prog3_aim", "vmarg_prog3_aim", "vpd_prog3_aim", "vpg_prog3_aim"}},
        {375, {"vcc_prog3_challenge", "vmarg_prog3_challenge", "vpd_prog3_challenge", "vpg_prog3_challenge"}},
        {379, {"vcc_reprog_aim", "vmarg_reprog_aim", "vpd_reprog_aim", "vpg_reprog_aim"}},
        {383, {"vcc_reprog_challenge", "vmarg_reprog_challenge", "vpd_reprog_challenge", "vpg_reprog_challenge"}},
        {387, {"vcc_last_chance", "vmarg_last_chance", "vpd_last_chance", "vpg_last_chance"}},
        {391,
         {"vcc_final_verify", "vmarg_final_verify", "vmarg_final_verify2", "vpd_final_verify", "vpg_final_verify"}},
        {396,
         {"prog1_pulse_length", "prog1_min_pulses", "prog1_max_pulses", "prog1_abort_on_fail", "prog1_overpulse_add",
          "prog1_overpulse_mult", "prog1_overpulse_fail"}},
        {403,
         {"prog2_pulse_length", "prog2_min_pulses", "prog2_max_pulses", "prog2_abort_on_fail", "prog2_overpulse_add",
          "prog2_overpulse_mult", "prog2_overpulse_fail"}},
        {410,
         {"prog3_pulse_length", "prog3_min_pulses", "prog3_max_pulses", "prog3_abort_on_fail", "prog3_overpulse_add",
          "prog3_overpulse_mult", "prog3_overpulse_fail"}},
        {417,
         {"reprog_pulse_length", "reprog_min_pulses", "reprog_max_pulses", "reprog_abort_on_fail",
          "reprog_overpulse_add", "reprog_overpulse_mult", "reprog_overpulse_fail"}},
        {424, {"prog_passes", "max_remedial_passes", "security_pulse_length", "security_pulse_count", "security_type"}},
        {429,
         {"vhh_walk_min", "vhh_walk_max", "walkout_delay", "lp3_ok", "turbo_detect", "margin_mode_type", "jedec_table",
          "exception_table", "device_technology"}},
        {438,
         {"bulk_prog_pulse_length", "bulk_prog_max_pulses", "bulk_prog_abort_on_fail", "bulk_erase_pulse_length",
          "bulk_erase_max_pulses", "bulk_erase_abort_on_fail"}},
    };
    PGMIO_PCF_PARAMETERS p;
    p.flags = 0xDEADBEEF;
    for (uint32_t i = 0; i < PGMIO_PCF_PARAMETERS::N_WORDS; ++i) p.word(i) = uint16_t(1000 + i);

    std::vector<std::string> expected = {row("", 0, "begin object", 0x5C67349B),
                                         row("flags", 328, "32-bit", 0xDEADBEEF)};
    uint32_t next = 329;
    for (const GROUP& g : groups) {
        ASSERT_EQ(g.first, next) << "numbers run without gaps";
        for (const char* name : g.names) {
            expected.push_back(row(name, next, "16-bit", 1000 + (next - 329)));
            ++next;
        }
    }
    ASSERT_EQ(next, 444u);
    expected.push_back(row("bulk_erase_abort_on_fail", 443, "end object", 0));
    EXPECT_EQ(record(p), expected);
}

TEST(PcfSerializers, EmptyRecordTransfersEveryRowInTableOrder) {
    PGMIO_PCF_FILE_INFO info;
    const std::vector<std::string> expected = {
        row("", 0, "begin object", 0xF2EAD635),
        row("m_n_fields", 524, "16-bit", 0),
        row("m_n_sid_values", 525, "16-bit", 0),
        row("m_n_exceptions", 526, "16-bit", 0),
        row("m_n_jedec_fields", 527, "16-bit", 0),
        row("m_sid_length", 528, "16-bit", 0),
        row("m_sequence_length", 529, "16-bit", 0),
        row("m_flags", 530, "16-bit", 0),
        row("m_data_fields", 531, "container pointer", 0),
        row("m_sid_values", 532, "count", 0),
        row("m_sid_values", 532, "counted array", 0),
        row("m_parameters", 533, "short count", 0),
        row("m_parameters", 533, "counted array", 0),
        row("m_f2p_constants", 534, "record pointer", 0),
        row("m_spare_row_constants", 535, "record pointer", 0),
        row("m_jtag_constants", 536, "record pointer", 0),
        row("m_device_constants", 537, "record pointer", 0),
        row("m_exception_list", 538, "container pointer", 0),
        row("m_jedec_list", 539, "container pointer", 0),
        row("m_sequence", 540, "short count", 0),
        row("m_sequence", 540, "counted array", 0),
        row("m_options_list", 541, "container pointer", 0),
        row("m_data_position_table_size", 542, "32-bit", 0),
        row("m_size_of_shift_register", 543, "32-bit", 0),
        row("m_data_position_table", 544, "count", 0),
        row("m_data_position_table", 544, "counted array", 0),
        row("m_pgmio_ptag_list_map", 545, "count", 0),
        row("m_pgmio_ptag_list_map", 545, "begin collection", 0),
        row("m_pgmio_ptag_list_map", 545, "end collection", 0),
        row("m_prog_mode_mask", 546, "32-bit", 0),
        row("m_virtual_prog_mode_mask", 547, "32-bit", 0),
        row("m_kvt_file_mask", 548, "64-bit", 0),
        row("m_1532_compliant", 549, "Boolean", 0),
        row("m_enable_f2p", 550, "Boolean", 1),
        row("m_cmp_supported", 551, "Boolean", 0),
        row("m_usercode_list", 552, "container pointer", 0),
        row("m_galloch_constants", 553, "container pointer", 0),
        row("m_cfi_constants", 554, "container pointer", 0),
        row("m_eram_locations", 555, "short count", 0),
        row("m_eram_locations", 555, "counted array", 0),
        row("m_n_eram_locations", 556, "16-bit", 0),
        row("m_n_option_bits", 557, "32-bit", 0),
        row("m_jtag_idcode", 558, "32-bit", 0),
        row("m_jtag_idmask", 559, "32-bit", 0),
        row("m_asc_info", 560, "record pointer", 0),
        row("m_redundancy_info", 561, "record pointer", 0),
        row("m_rdl_constants", 562, "record pointer", 0),
        row("m_internal_flash_constant", 563, "record pointer", 0),
        row("m_n_lutram_map", 564, "16-bit", 0),
        row("m_lutram_map_offset", 565, "short count", 0),
        row("m_lutram_map_offset", 565, "counted array", 0),
        row("m_n_soc_iocsr_segment_count", 566, "16-bit", 0),
        row("m_soc_iocsr_infos", 567, "container pointer", 0),
        row("m_strict_preservation_info", 568, "object pointer", 0),
        row("m_strict_preservation_info", 568, "end object", 0)};
    EXPECT_EQ(record(info), expected);
}

TEST(PcfSerializers, CountedFieldsCarryTheirSizeFieldsAgain) {
    auto info = full_record();
    const std::vector<std::string> rows = record(*info);
    struct CASE {
        const char* what;
        std::vector<std::string> rows;
    };
    const CASE cases[] = {
        {"silicon-id words: computed count 2 x 3",
         {row("m_sid_values", 532, "count", 6), row("m_sid_values", 532, "counted array", 6),
          row("m_parameters", 533, "short count", 2), row("m_parameters", 533, "counted array", 2),
          row("m_parameters", 533, "begin object", 0x5C67349B), row("flags", 328, "32-bit", 0x80),
          row("vcc", 329, "16-bit", 33)}},
        {"sequence",
         {row("m_sequence", 540, "short count", 4), row("m_sequence", 540, "counted array", 4),
          row("m_options_list", 541, "container pointer", 1)}},
        {"data-position table: computed count 3 x 3",
         {row("m_data_position_table_size", 542, "32-bit", 3), row("m_size_of_shift_register", 543, "32-bit", 1234),
          row("m_data_position_table", 544, "count", 9), row("m_data_position_table", 544, "counted array", 9)}},
        {"embedded-memory blocks: count before their own row",
         {row("m_eram_locations", 555, "short count", 2), row("m_eram_locations", 555, "counted array", 2),
          row("m_eram_locations", 555, "begin object", 0xEDA276E2)}},
        {"embedded-memory count row after the array",
         {row("m_n_eram_locations", 556, "16-bit", 2), row("m_n_option_bits", 557, "32-bit", 16)}},
        {"LUT-RAM map: own row, then the count again",
         {row("m_n_lutram_map", 564, "16-bit", 2), row("m_lutram_map_offset", 565, "short count", 2),
          row("m_lutram_map_offset", 565, "counted array", 2), row("m_n_soc_iocsr_segment_count", 566, "16-bit", 2)}},
        {"data fields: one pointer per element under val 80",
         {row("m_data_fields", 531, "container pointer", 1), row("m_data_fields", 531, "count", 2),
          row("m_data_fields", 531, "begin collection", 0), row("val", 80, "object pointer", 0xFDEB530C, 0),
          row("val", 80, "begin object", 0xFDEB530C, 0), row("m_start_col", 506, "16-bit", 1, 0)}},
        {"record pointers name their class",
         {row("m_f2p_constants", 534, "record pointer", 0x2E71DFA8),
          row("m_f2p_constants", 534, "begin object", 0x2E71DFA8)}},
        {"preservation mask through an object pointer",
         {row("m_strict_preservation_info", 568, "object pointer", 0x1F7FA468),
          row("m_strict_preservation_info", 568, "begin object", 0x1F7FA468)}},
    };
    for (const CASE& c : cases) EXPECT_NE(find_rows(rows, c.rows), std::string::npos) << c.what;
    EXPECT_NE(rows.back().find("[-1] end object 0"), std::string::npos) << rows.back();
}

TEST(PcfSerializers, TagMapIsWrittenInKeyOrderWithTagsInListOrder) {
    PGMIO_PCF_FILE_INFO info;
    info.set_ptag_list({{"sof", {3, 1}}, {"pof", {9}}});
    const std::vector<std::string> rows = record(info);
    const std::string key = "const_cast<Key&>((*itr).first)";
    const std::vector<std::string> expected = {
        row("m_pgmio_ptag_list_map", 545, "count", 2),
        row("m_pgmio_ptag_list_map", 545, "begin collection", 0),
        row(key, 539, "count", 3),
        row(key, 539, "string characters", 3),
        row("(*itr).second", 541, "count", 1),
        row("(*itr).second", 541, "begin collection", 0),
        row("*itr", 359, "16-bit", 9, 0),
        row("*itr", 359, "end collection", 0),
        row(key, 539, "count", 3, 0),
        row(key, 539, "string characters", 3, 0),
        row("(*itr).second", 541, "count", 2, 0),
        row("(*itr).second", 541, "begin collection", 0, 0),
        row("*itr", 359, "16-bit", 3, 0),
        row("*itr", 359, "16-bit", 1, 1),
        row("*itr", 359, "end collection", 0),
        row("*itr", 359, "end collection", 0),
        row("m_prog_mode_mask", 546, "32-bit", 0)};
    EXPECT_NE(find_rows(rows, expected), std::string::npos) << ::testing::PrintToString(rows);
}

// ---------------------------------------------------------------------------
// Round trips

TEST(PcfSerializers, FullRecordRoundTripsThroughAnArchive) {
    auto info = full_record();
    const std::vector<uint8_t> bytes = encode(info.get());
    auto back = decode(bytes);
    // Every persisted value is in the encoding: the record read back encodes
    // to the same bytes.
    EXPECT_EQ(encode(back.get()), bytes);

    EXPECT_EQ(back->get_device_bit_count(), 0x40u);
    ASSERT_NE(back->get_sid_values(), nullptr);
    EXPECT_EQ(back->get_sid_values()[5], 0x23);
    EXPECT_EQ(back->get_pcf_parameters()[0].device_technology, 4);
    EXPECT_EQ(back->get_pcf_parameters()[1].bulk_erase_abort_on_fail, 9);
    EXPECT_EQ(back->get_sequence()[3], 6);
    EXPECT_EQ(back->get_data_position(3, 3), -9);
    ASSERT_EQ(back->m_pgmio_ptag_list_map.size(), 3u);
    EXPECT_EQ(back->m_pgmio_ptag_list_map.begin()->first, "jic");
    EXPECT_TRUE(back->m_pgmio_ptag_list_map.begin()->second.empty());
    EXPECT_EQ(back->get_ptag_list("SOF"), (PGMIO_PTAG_LIST{3, 1, 2}));
    EXPECT_EQ(back->get_kvt_file_mask(), 0x1122334455667788ull);
    EXPECT_FALSE(back->get_enable_f2p());
    EXPECT_EQ(back->get_eram_locations()[1].m_mem_type, PGMIO_PCF_LUTRAM);
    EXPECT_EQ(back->get_lutram_map_offset()[1], 70000);
    EXPECT_EQ(back->get_soc_iocsr_start_index()->at(1)->m_end_index, 199u);
    EXPECT_EQ(back->get_options_list()->at(1)->m_default_data[1], 0x1F);
    EXPECT_EQ(back->get_galloch_constants(0x22)->m_block_address[0], 0x40u);
    EXPECT_STREQ(back->get_cfi_constants(0x01)->m_device_name, "flash_b");
    EXPECT_EQ(back->get_jtag_constants()->m_instr_set[66]->n_bits(), 2u);
}

TEST(PcfSerializers, EmptyAndNullMembersRoundTripAsSuch) {
    PGMIO_PCF_FILE_INFO info;
    info.set_pcf_field_list(new PGMIO_PCF_FIELD_LIST);  // present but empty
    info.set_ptag_list({{"pof", {}}});
    auto back = decode(encode(&info));
    ASSERT_NE(back->get_data_fields(), nullptr);
    EXPECT_TRUE(back->get_data_fields()->empty());
    EXPECT_EQ(back->get_exception_list(), nullptr);
    EXPECT_EQ(back->get_options_list(), nullptr);
    EXPECT_EQ(back->get_sid_values(), nullptr);
    EXPECT_EQ(back->get_pcf_parameters(), nullptr);
    EXPECT_EQ(back->get_f2p_constants(), nullptr);
    EXPECT_EQ(back->get_preservation_info(), nullptr);
    EXPECT_EQ(back->m_data_position_table, nullptr);
    EXPECT_EQ(back->get_data_position(1, 1), -100);
    EXPECT_TRUE(back->get_enable_f2p());
    ASSERT_EQ(back->m_pgmio_ptag_list_map.count("pof"), 1u);
}

TEST(PcfSerializers, ReaderRefusesInconsistentCounts) {
    struct CASE {
        const char* what;
        PDB_KIND kind;
        uint32_t number;
        uint32_t width;
        uint64_t from;
        uint64_t to;
        const char* condition;
    };
    // full_record: 2 parameter sets of 3 silicon-id words, a 3 x 3
    // data-position table, 4 sequence words, 2 memory blocks, 2 LUT-RAM
    // offsets.
    const CASE cases[] = {
        {"silicon-id words: 2 x 3 expected, 2 x 2 stored", PDB_KIND::U16, 528, 2, 3, 2, "n == cn"},
        {"parameter count differs from the size field", PDB_KIND::SHORT_COUNT, 533, 2, 2, 1, "n == cn"},
        {"sequence count differs from the size field", PDB_KIND::SHORT_COUNT, 540, 2, 4, 5, "n == cn"},
        {"table side 3 with 6 entries stored", PDB_KIND::COUNT, 544, 4, 9, 6, "n == cn"},
        {"negative table side", PDB_KIND::U32, 542, 4, 3, uint32_t(-3), "m_data_position_table_size >= 0"},
        {"table side beyond the archive", PDB_KIND::U32, 542, 4, 3, 0x7FFF, "count exceeds the bytes left"},
        {"memory-block count row differs", PDB_KIND::U16, 556, 2, 2, 3, "n == cn"},
        {"LUT-RAM count differs from its row", PDB_KIND::SHORT_COUNT, 565, 2, 2, 1, "n == cn"},
    };
    auto info = full_record();
    const std::vector<uint8_t> bytes = encode(info.get());
    for (const CASE& c : cases) {
        std::vector<uint8_t> damaged = bytes;
        patch(damaged, c.kind, c.number, c.width, c.from, c.to);
        EXPECT_EQ(read_failure(damaged), c.condition) << c.what;
    }
}

TEST(PcfSerializers, ReadingIntoAHeldRecordReplacesItWithoutLeaks) {
    auto info = full_record();
    const std::vector<uint8_t> bytes = encode(info.get());
    PDB_ARCHIVE archive;
    archive.open_bytes(bytes.data(), bytes.size());
    PGMIO_PCF_FILE_INFO* held = full_record().release();
    pdb_read_ptr(archive, "", PDB_DDB_SEG_BASE::extension, file_info_root(), &held, nullptr, __FILE__, __LINE__,
                 "PGMIO");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(encode(held), bytes);
    delete held;
}

// ---------------------------------------------------------------------------
// Copies

TEST(PcfCopies, CopyOwnsEqualButIndependentParts) {
    auto source = full_record();
    const std::vector<uint8_t> bytes = encode(source.get());
    PGMIO_PCF_FILE_INFO copy(*source);
    EXPECT_EQ(encode(&copy), bytes);
    EXPECT_NE(copy.get_data_fields(), source->get_data_fields());
    EXPECT_NE(copy.get_data_fields()->at(0), source->get_data_fields()->at(0));
    EXPECT_NE(copy.get_jtag_constants(), source->get_jtag_constants());
    EXPECT_NE(copy.get_options_list()->at(0)->m_default_data, source->get_options_list()->at(0)->m_default_data);
    EXPECT_NE(copy.m_data_position_table, source->m_data_position_table);

    copy.m_pgmio_ptag_list_map["pof"].push_back(99);
    EXPECT_EQ(source->get_ptag_list("pof"), (PGMIO_PTAG_LIST{7}));

    // The copy outlives its source intact.
    source.reset();
    copy.m_pgmio_ptag_list_map["pof"].pop_back();
    EXPECT_EQ(encode(&copy), bytes);
}

TEST(PcfCopies, AssignmentReplacesAndReleasesAndSurvivesSelfAssignment) {
    auto source = full_record();
    const std::vector<uint8_t> bytes = encode(source.get());
    PGMIO_PCF_FILE_INFO target;
    target.set_sequence_length(1);
    target.set_sequence(words_of({1}));
    target = *source;
    EXPECT_EQ(encode(&target), bytes);
    PGMIO_PCF_FILE_INFO& alias = target;
    target = alias;
    EXPECT_EQ(encode(&target), bytes);
    target = PGMIO_PCF_FILE_INFO();
    EXPECT_EQ(target.get_data_fields(), nullptr);
    EXPECT_EQ(encode(&target), encode(std::make_unique<PGMIO_PCF_FILE_INFO>().get()));
}

TEST(PcfCopies, OptionCopiesOwnTheirDefaultValue) {
    PGMIO_PCF_OPTIONS source(PGMIO_PCF_OPTIONS_ENUM(3), 1, 12, true, bytes_of({0x12, 0x0F}), 0x3, 4);
    PGMIO_PCF_OPTIONS copy(source);
    ASSERT_NE(copy.m_default_data, source.m_default_data);
    EXPECT_EQ(copy.m_default_data[1], 0x0F);
    PGMIO_PCF_OPTIONS assigned;
    assigned = source;
    PGMIO_PCF_OPTIONS& alias = assigned;
    assigned = alias;
    ASSERT_NE(assigned.m_default_data, source.m_default_data);
    EXPECT_EQ(assigned.m_default_data[0], 0x12);
    EXPECT_EQ(assigned.m_n_default_data_bits, 12u);

    PGMIO_PCF_OPTIONS zero_width(PGMIO_PCF_OPTIONS_ENUM(3), 1, 0, true, 0xFF, 0);
    PGMIO_PCF_OPTIONS zero_copy(zero_width);
    ASSERT_NE(zero_copy.m_default_data, nullptr);
    EXPECT_EQ(zero_copy.m_default_data[0], 0);
}

// ---------------------------------------------------------------------------
// Setters

TEST(PcfSetters, TakingOverReleasesTheFormerMemberButNotTheSameOne) {
    // Run under LeakSanitizer and AddressSanitizer: a leak or a double
    // release fails the test.
    PGMIO_PCF_FILE_INFO info;
    info.set_pcf_field_list(new PGMIO_PCF_FIELD_LIST{new PGMIO_PCF_FIELD()});
    info.set_pcf_field_list(new PGMIO_PCF_FIELD_LIST{new PGMIO_PCF_FIELD(1, 1, 1, 1, 1, 1, 1)});
    info.set_pcf_field_list(info.get_data_fields());
    EXPECT_EQ(info.get_data_fields()->at(0)->get_mask(), 1u);
    info.set_pcf_excep_list(new PGMIO_PCF_EXCEP_LIST{new PGMIO_PCF_EXCEP()});
    info.set_pcf_excep_list(info.get_exception_list());
    info.set_pcf_jedec_list(new PGMIO_PCF_JEDEC_LIST{new PGMIO_PCF_JEDEC()});
    info.set_pcf_jedec_list(nullptr);
    EXPECT_EQ(info.get_jedec_list(), nullptr);
    info.set_options_list(new PGMIO_PCF_OPTIONS_LIST{new PGMIO_PCF_OPTIONS()});
    info.set_options_list(new PGMIO_PCF_OPTIONS_LIST{});
    info.set_parameters(new PGMIO_PCF_PARAMETERS[1]);
    info.set_parameters(info.get_pcf_parameters());
    info.set_parameters(new PGMIO_PCF_PARAMETERS[2]);
    info.set_sequence(words_of({1}));
    info.set_sequence(info.get_sequence());
    info.set_sequence(words_of({2}));
    info.set_sid_values(words_of({1}));
    info.set_sid_values(words_of({2}));
    info.set_sid_values(info.get_sid_values());
    info.set_redundancy_info(new PGMIO_ARM_REDUNDANCY());
    info.set_redundancy_info(info.get_redundancy_info());
    info.set_redundancy_info(new PGMIO_ARM_REDUNDANCY());
    info.set_preservation_info(new PGMIO_PRESERVATION_INFO(8));
    info.set_preservation_info(info.get_preservation_info());
    info.set_preservation_info(new PGMIO_PRESERVATION_INFO(16));
    EXPECT_EQ(info.get_preservation_info()->m_option_reg_mask.size(), 2u);
    info.set_spare_row_constants(new PGMIO_SPARE_ROW_CONSTANTS());
    info.set_spare_row_constants(info.get_spare_row_constants());
    info.set_spare_row_constants(new PGMIO_SPARE_ROW_CONSTANTS());
    info.set_data_position_table(nullptr, 2);
    info.set_data_position_table(info.m_data_position_table, 2);
    info.set_data_position_table(nullptr, 0);
    EXPECT_EQ(info.m_data_position_table, nullptr);
    EXPECT_EQ(info.get_data_position(1, 1), -100);
}

TEST(PcfSetters, CopyingSettersAcceptTheRecordsOwnMembers) {
    auto info = full_record();
    const std::vector<uint8_t> bytes = encode(info.get());
    info->set_device_constants(info->get_device_constants());
    info->set_jtag_constants(info->get_jtag_constants());
    info->set_f2p_constants(info->get_f2p_constants());
    info->set_rendle_constants(info->get_rendle_constants());
    info->set_asc_info(info->get_asc_info());
    info->set_cfi_constants(info->get_cfi_constants_list());
    info->set_galloch_constants(info->get_galloch_constants_list());
    info->set_usercode_list(info->get_usercode_list());
    info->set_eram_locations(info->get_eram_locations());
    info->set_lutram_map_offset(info->get_lutram_map_size(), info->get_lutram_map_offset());
    info->set_data_position_table(info->m_data_position_table, info->m_data_position_table_size);
    EXPECT_EQ(encode(info.get()), bytes);
}

TEST(PcfSetters, JtagConstantsGetTheirOwnInstructionTable) {
    PGMIO_PCF_FILE_INFO info;
    PGMIO_JTAG_CONSTANTS without_table;
    without_table.m_dr_length = 9;
    info.set_jtag_constants(&without_table);
    const PGMIO_JTAG_CONSTANTS* attached = info.get_jtag_constants();
    ASSERT_NE(attached->m_instr_set, nullptr);
    EXPECT_EQ(attached->m_dr_length, 9u);
    for (uint32_t i = 0; i < 67; ++i) {
        ASSERT_NE(attached->m_instr_set[i], nullptr);
        EXPECT_EQ(attached->m_instr_set[i]->n_bits(), 2u);
        EXPECT_TRUE((*attached->m_instr_set[i])[0] && (*attached->m_instr_set[i])[1]);
    }

    PGM_BIT_ARRAY* codes[67];
    for (uint32_t i = 0; i < 67; ++i) codes[i] = new PGM_BIT_ARRAY(10, i % 2);
    auto source = std::make_unique<PGMIO_JTAG_CONSTANTS>(1, 2, 3, codes, 4);
    for (PGM_BIT_ARRAY* c : codes) delete c;
    info.set_jtag_constants(source.get());
    source.reset();
    attached = info.get_jtag_constants();
    EXPECT_EQ(attached->m_nstatus_index, 4u);
    EXPECT_EQ(attached->m_instr_set[1]->n_bits(), 10u);
    EXPECT_TRUE((*attached->m_instr_set[1])[9]);
    EXPECT_FALSE((*attached->m_instr_set[0])[9]);
}

TEST(PcfSetters, FrameConstantsAreCopiedWithBothTables) {
    PGMIO_PCF_FILE_INFO info;
    auto source = std::make_unique<PGMIO_F2P_CONSTANTS>(32, 1, 2, 3, "LCV16", 4, 5, 4);
    for (uint32_t i = 0; i < 4; ++i) {
        source->set_parallel_padding_data(i, 10 + i);
        source->set_ustrel_cff_data(i, 20 + i);
    }
    info.set_f2p_constants(source.get());
    source.reset();
    const PGMIO_F2P_CONSTANTS* f2p = info.get_f2p_constants();
    EXPECT_EQ(f2p->m_cb_data_width, 4u);
    EXPECT_EQ(f2p->m_parallel_padding_bits[3], 13u);
    EXPECT_EQ(f2p->m_ustrel_cff_bits[0], 20u);
    EXPECT_STREQ(f2p->m_default_cfg_dev, "LCV16");
    EXPECT_EQ(f2p->m_frame_bits, 32u);
    EXPECT_EQ(f2p->m_embedded_device_id, 2u);
}

TEST(PcfSetters, FlashArrayConstantsGetTheirOwnSiliconIdTables) {
    PGMIO_PCF_FILE_INFO info;
    auto source = std::make_unique<PGMIO_RENDLE_CONSTANTS>(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 3, 10,
                                                           bytes_of({0xAB, 0x03}), bytes_of({7, 8, 9}));
    info.set_rendle_constants(source.get());
    const PGMIO_RENDLE_CONSTANTS* attached = info.get_rendle_constants();
    EXPECT_NE(attached->m_siid, source->m_siid);
    EXPECT_NE(attached->m_siid_type, source->m_siid_type);
    source.reset();
    EXPECT_EQ(attached->m_siid[0], 0xAB);
    EXPECT_EQ(attached->m_siid[1], 0x03);
    EXPECT_EQ(attached->m_siid_type[2], 9);
    EXPECT_EQ(attached->m_unvm_start_addr, 9u);
    EXPECT_EQ(attached->m_total_unvm_size, 10u);
}

TEST(PcfSetters, ListSettersCopyEveryElementInOrder) {
    PGMIO_PCF_FILE_INFO info;
    const uint32_t siid[] = {0x20, 0x21};
    PGMIO_CFI_CONSTANTS_LIST cfis{new PGMIO_CFI_CONSTANTS(siid, "first"), new PGMIO_CFI_CONSTANTS(siid, "second")};
    PGMIO_GALLOCH_CONSTANTS_LIST gallochs{new PGMIO_GALLOCH_CONSTANTS(1, 2, 2, dwords_of({4, 5}), 6)};
    PGMIO_USERCODE_LIST usercodes{new PGMIO_USERCODE_INFO(1, 2, 3, 4), new PGMIO_USERCODE_INFO(5, 6, 7, 8)};
    info.set_cfi_constants(&cfis);
    info.set_galloch_constants(&gallochs);
    info.set_usercode_list(&usercodes);
    ASSERT_EQ(info.get_cfi_constants_list()->size(), 2u);
    EXPECT_NE(info.get_cfi_constants_list()->at(0), cfis[0]);
    EXPECT_STREQ(info.get_cfi_constants_list()->at(1)->m_device_name, "second");
    EXPECT_NE(info.get_galloch_constants_list()->at(0)->m_block_address, gallochs[0]->m_block_address);
    EXPECT_EQ(*info.get_usercode_list()->at(1), PGMIO_USERCODE_INFO(5, 6, 7, 8));
    for (auto* c : cfis) delete c;
    for (auto* g : gallochs) delete g;
    for (auto* u : usercodes) delete u;
    EXPECT_EQ(info.get_galloch_constants_list()->at(0)->m_block_address[1], 5u);
}

TEST(PcfSetters, ProcessorSegmentsAreBuiltFromRangePairs) {
    PGMIO_PCF_FILE_INFO info;
    const uint32_t ranges[] = {0, 99, 100, 199};
    const bool continuity[] = {true, false};
    info.set_soc_iocsr_infos(2, ranges, continuity);
    EXPECT_EQ(info.get_soc_iocsr_segment_count(), 2);
    ASSERT_EQ(info.get_soc_iocsr_start_index()->size(), 2u);
    EXPECT_EQ(*info.get_soc_iocsr_start_index()->at(0), PGMIO_SOC_IOCSR_INFO(0, 99, true));
    EXPECT_EQ(*info.get_soc_iocsr_start_index()->at(1), PGMIO_SOC_IOCSR_INFO(100, 199, false));
    const uint32_t one[] = {5, 6};
    info.set_soc_iocsr_infos(1, one, nullptr);
    EXPECT_EQ(info.get_soc_iocsr_segment_count(), 1);
    EXPECT_EQ(*info.get_soc_iocsr_start_index()->at(0), PGMIO_SOC_IOCSR_INFO(5, 6, false));
}

TEST(PcfSetters, MemoryBlocksAndLutRamOffsetsAreCopied) {
    PGMIO_PCF_FILE_INFO info;
    PGMIO_ERAM_LOCATIONS blocks[] = {PGMIO_ERAM_LOCATIONS(1, 2, 3, 4, 5, 6),
                                     PGMIO_ERAM_LOCATIONS(7, 8, 9, 10, 11, 12)};
    info.set_n_eram_locations(2);
    info.set_eram_locations(blocks);
    blocks[1].m_start_row = 99;
    EXPECT_EQ(info.get_eram_locations()[1].m_start_row, 8);
    EXPECT_TRUE(info.get_eram_locations()[0].m_do_edcrc);
    int32_t offsets[] = {3, -4, 5};
    info.set_lutram_map_offset(3, offsets);
    offsets[1] = 0;
    EXPECT_EQ(info.get_lutram_map_size(), 3);
    EXPECT_EQ(info.get_lutram_map_offset()[1], -4);
}

TEST(PcfSetters, CallerFaultsAreInternalErrors) {
    PGMIO_PCF_FILE_INFO info;
    const uint32_t ranges[] = {0, 1};
    const int32_t offsets[] = {1};
    PGMIO_ERAM_LOCATIONS block;
    struct CASE {
        const char* text;
        std::function<void()> call;
    };
    const CASE cases[] = {
        {"device_constants != NULL", [&] { info.set_device_constants(nullptr); }},
        {"jtag_constants != NULL", [&] { info.set_jtag_constants(nullptr); }},
        {"f2p_constants != NULL", [&] { info.set_f2p_constants(nullptr); }},
        {"spare_row_constants != NULL", [&] { info.set_spare_row_constants(nullptr); }},
        {"rdl_data != NULL", [&] { info.set_rendle_constants(nullptr); }},
        {"asc_info != NULL", [&] { info.set_asc_info(nullptr); }},
        {"cfi_constants_list != NULL", [&] { info.set_cfi_constants(nullptr); }},
        {"galloch_constants_list != NULL", [&] { info.set_galloch_constants(nullptr); }},
        {"usercode != NULL", [&] { info.set_usercode_list(nullptr); }},
        {"m_n_eram_locations > 0", [&] { info.set_eram_locations(&block); }},
        {"m_n_lutram_map > 0", [&] { info.set_lutram_map_offset(0, offsets); }},
        {"size > 0", [&] { info.set_soc_iocsr_infos(0, ranges, nullptr); }},
        {"info != NULL", [&] { info.set_soc_iocsr_infos(1, nullptr, nullptr); }},
        {"n >= 0", [&] { info.set_data_position_table(nullptr, -1); }},
    };
    for (const CASE& c : cases) EXPECT_EQ(internal_error(c.call), c.text);
    EXPECT_EQ(info.get_soc_iocsr_start_index(), nullptr);

    info.set_internal_flash_constants(
        new PGMIO_INTERNAL_FLASH_CONSTANTS(1, dwords_of({1}), dwords_of({2}), dwords_of({3})));
    auto second = std::make_unique<PGMIO_INTERNAL_FLASH_CONSTANTS>(1, dwords_of({1}), dwords_of({2}), dwords_of({3}));
    EXPECT_EQ(internal_error([&] { info.set_internal_flash_constants(second.get()); }),
              "m_internal_flash_constant == NULL");
    EXPECT_EQ(info.get_internal_flash_constants()->m_block_sizes[0], 2u);
}

}  // namespace

}  // namespace pcf_info_test
