// The built device database against its sources: every name of
// data/devicedb/pcf is read back through PGMIO_PCF_DATA_SERVER with no
// set-up (the library finds the build tree's database itself) and compared,
// member by member, with its JSON source; every ".pcf" file reads back to the
// file-based part of its records. The expectations are taken from the JSON
// directly, not through the builder's own reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "noticer/noticer.h"
#include "pathkit/fio_bin_file.h"
#include "pgmio_pcf_data_server_export.h"
#include "pgmio_pcf_info_export.h"
#include "progassist/progassist.h"
#include "support/test_support.h"

namespace devicedb_readback_test {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

fs::path source_folder() { return fs::path(VELLUM_SOURCE_DIR) / "data" / "devicedb" / "pcf"; }
fs::path built_folder() { return fs::path(VELLUM_BINARY_DIR) / "devicedb" / "programmer"; }

std::vector<std::string> source_names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(source_folder())) {
        if (e.path().extension() == ".json") names.push_back(e.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

json load_source(const std::string& name) {
    return json::parse(test_support::read_text(source_folder() / (name + ".json")));
}

// A source number: a JSON integer or a "0x" hex text.
int64_t num(const json& v) {
    if (v.is_string()) return int64_t(std::stoull(v.get<std::string>().substr(2), nullptr, 16));
    return v.get<int64_t>();
}

int64_t val(const json& obj, const char* key, int64_t fallback = 0) {
    return obj.contains(key) ? num(obj.at(key)) : fallback;
}

bool flag(const json& obj, const char* key, bool fallback = false) {
    return obj.contains(key) ? obj.at(key).get<bool>() : fallback;
}

const json& list_or_empty(const json& obj, const char* key) {
    static const json empty = json::array();
    return obj.contains(key) ? obj.at(key) : empty;
}

// Fails for every key of obj that the comparison below does not know, so a
// key added to the sources cannot go unchecked.
void expect_known_keys(const json& obj, const std::set<std::string>& known, const std::string& where) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        EXPECT_TRUE(known.count(it.key())) << where << ": key \"" << it.key() << "\" is not compared by this test";
    }
}

enum class FROM { ARCHIVE, PCF_FILE };

const std::set<std::string> FILE_KEYS = {"flags",      "data_fields", "parameters", "sid_values",
                                         "exceptions", "jedec",       "sequence"};

void expect_file_part(const json& jr, const PGMIO_PCF_FILE_INFO& r, FROM from) {
    // A record read from a ".pcf" file has every file-based list, maybe empty.
    const bool lists_always = from == FROM::PCF_FILE;
    EXPECT_EQ(r.get_flags(), val(jr, "flags"));

    const json& fields = list_or_empty(jr, "data_fields");
    EXPECT_EQ(r.get_n_fields(), fields.size());
    if (jr.contains("data_fields") || lists_always) {
        ASSERT_NE(r.get_data_fields(), nullptr);
        ASSERT_EQ(r.get_data_fields()->size(), fields.size());
        for (size_t i = 0; i < fields.size(); ++i) {
            const json& f = fields[i];
            const PGMIO_PCF_FIELD& g = *r.get_data_fields()->at(i);
            expect_known_keys(f, {"start_col", "start_row", "n_cols", "n_rows", "mask", "flags", "start_offset"},
                              "data field");
            EXPECT_EQ(g.get_start_col(), val(f, "start_col"));
            EXPECT_EQ(g.get_start_row(), val(f, "start_row"));
            EXPECT_EQ(g.get_n_cols(), val(f, "n_cols"));
            EXPECT_EQ(g.get_n_rows(), val(f, "n_rows"));
            EXPECT_EQ(g.get_mask(), val(f, "mask"));
            EXPECT_EQ(g.get_flags(), val(f, "flags"));
            EXPECT_EQ(g.get_start_offset(), val(f, "start_offset"));
        }
    } else {
        EXPECT_EQ(r.get_data_fields(), nullptr);
    }

    const json& sets = list_or_empty(jr, "parameters");
    ASSERT_EQ(r.get_n_sid_values(), sets.size());
    if (!sets.empty()) { ASSERT_NE(r.get_pcf_parameters(), nullptr); }
    for (size_t i = 0; i < sets.size(); ++i) {
        const json& p = sets[i];
        const PGMIO_PCF_PARAMETERS& q = r.get_pcf_parameters()[i];
        std::set<std::string> known = {"flags"};
        EXPECT_EQ(q.flags, val(p, "flags"));
#define EXPECT_WORD(name)                           \
    known.insert(#name);                            \
    EXPECT_EQ(q.name, val(p, #name)) << #name << " of set " << i;
        PGMIO_PCF_PARAMETER_WORDS(EXPECT_WORD)
#undef EXPECT_WORD
        expect_known_keys(p, known, "parameter set");
    }

    std::vector<uint16_t> sid_words;
    size_t sid_length = 0;
    for (const json& group : list_or_empty(jr, "sid_values")) {
        sid_length = group.size();
        for (const json& w : group) sid_words.push_back(uint16_t(num(w)));
    }
    EXPECT_EQ(r.get_sid_length(), sid_length);
    if (!sid_words.empty()) {
        ASSERT_NE(r.get_sid_values(), nullptr);
        EXPECT_EQ(std::vector<uint16_t>(r.get_sid_values(), r.get_sid_values() + sid_words.size()), sid_words);
    }

    const json& excep = list_or_empty(jr, "exceptions");
    EXPECT_EQ(r.get_n_exceptions(), excep.size());
    if (jr.contains("exceptions") || lists_always) {
        ASSERT_NE(r.get_exception_list(), nullptr);
        ASSERT_EQ(r.get_exception_list()->size(), excep.size());
        for (size_t i = 0; i < excep.size(); ++i) {
            const json& e = excep[i];
            const PGMIO_PCF_EXCEP& g = *r.get_exception_list()->at(i);
            expect_known_keys(e, {"col", "row", "mask", "array_addr"}, "exception cell");
            EXPECT_EQ(g.get_col(), val(e, "col"));
            EXPECT_EQ(g.get_row(), val(e, "row"));
            EXPECT_EQ(g.get_mask(), val(e, "mask"));
            EXPECT_EQ(g.get_array_addr(), val(e, "array_addr"));
        }
    } else {
        EXPECT_EQ(r.get_exception_list(), nullptr);
    }

    const json& jedec = list_or_empty(jr, "jedec");
    EXPECT_EQ(r.get_n_jedec_fields(), jedec.size());
    if (jr.contains("jedec") || lists_always) {
        ASSERT_NE(r.get_jedec_list(), nullptr);
        ASSERT_EQ(r.get_jedec_list()->size(), jedec.size());
        for (size_t i = 0; i < jedec.size(); ++i) {
            const json& e = jedec[i];
            const PGMIO_PCF_JEDEC& g = *r.get_jedec_list()->at(i);
            expect_known_keys(e, {"col", "row", "n_cols", "n_rows", "mask", "flags"}, "JEDEC entry");
            EXPECT_EQ(g.get_col(), val(e, "col"));
            EXPECT_EQ(g.get_row(), val(e, "row"));
            EXPECT_EQ(g.get_n_cols(), val(e, "n_cols"));
            // A ".pcf" file gives an entry its column count as row count.
            EXPECT_EQ(g.get_n_rows(), from == FROM::PCF_FILE ? val(e, "n_cols") : val(e, "n_rows"));
            EXPECT_EQ(g.get_mask(), val(e, "mask"));
            EXPECT_EQ(g.get_flags(), val(e, "flags"));
        }
    } else {
        EXPECT_EQ(r.get_jedec_list(), nullptr);
    }

    const json& seq = list_or_empty(jr, "sequence");
    EXPECT_EQ(r.get_sequence_length(), seq.size());
    if (!seq.empty()) {
        ASSERT_NE(r.get_sequence(), nullptr);
        for (size_t i = 0; i < seq.size(); ++i) EXPECT_EQ(r.get_sequence()[i], num(seq[i])) << "sequence " << i;
    }
}

std::vector<bool> code_bits(const std::string& msb_first) {
    std::vector<bool> bits(msb_first.size());
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = msb_first[msb_first.size() - 1 - i] == '1';
    return bits;
}

std::vector<bool> bits_of(const PGM_BIT_ARRAY& a) {
    std::vector<bool> bits(a.n_bits());
    for (uint32_t i = 0; i < a.n_bits(); ++i) bits[i] = bool(a[i]);
    return bits;
}

void expect_jtag(const json& j, const PGMIO_JTAG_CONSTANTS& c) {
    expect_known_keys(j, {"jtag_user_code_bytes", "dr_length", "condone_index", "nstatus_index", "instr_set"},
                      "jtag_constants");
    EXPECT_EQ(c.m_jtag_user_code_bytes, val(j, "jtag_user_code_bytes"));
    EXPECT_EQ(c.m_dr_length, val(j, "dr_length"));
    EXPECT_EQ(c.m_condone_index, val(j, "condone_index"));
    EXPECT_EQ(c.m_nstatus_index, val(j, "nstatus_index"));
    ASSERT_NE(c.m_instr_set, nullptr);
    for (int i = 0; i < 67; ++i) {
        std::vector<bool> expected = {true, true};  // a table made without codes
        if (j.contains("instr_set")) {
            const json& set = j.at("instr_set");
            const std::string key = std::to_string(i);
            expected = code_bits(set.contains(key) ? set.at(key).get<std::string>() : set.at("0").get<std::string>());
        }
        ASSERT_NE(c.m_instr_set[i], nullptr) << "slot " << i;
        EXPECT_EQ(bits_of(*c.m_instr_set[i]), expected) << "slot " << i;
    }
}

void expect_device_constants(const json& j, const PGMIO_DEVICE_CONSTANTS& c) {
    expect_known_keys(j,
                      {"mode", "jam_device_type", "sram_configurable", "programmable", "n_labs_in_device",
                       "n_rows_in_device", "n_gia_bits", "n_adsr_bits", "n_pdsr_bits", "n_mcsc_bits", "n_wlsr_bits",
                       "n_msrwl_bits", "n_status_bits", "n_ghdsr_bits", "n_ghiodsr_bits", "gia_mask_list"},
                      "device_constants");
    EXPECT_EQ(c.m_mode, val(j, "mode"));
    EXPECT_EQ(c.m_jam_device_type, val(j, "jam_device_type"));
    EXPECT_EQ(c.m_sram_configurable, flag(j, "sram_configurable"));
    EXPECT_EQ(c.m_programmable, flag(j, "programmable", true));
    EXPECT_EQ(c.m_n_labs_in_device, val(j, "n_labs_in_device"));
    EXPECT_EQ(c.m_n_rows_in_device, val(j, "n_rows_in_device"));
    EXPECT_EQ(c.m_n_gia_bits, val(j, "n_gia_bits"));
    EXPECT_EQ(c.m_n_adsr_bits, val(j, "n_adsr_bits"));
    EXPECT_EQ(c.m_n_pdsr_bits, val(j, "n_pdsr_bits"));
    EXPECT_EQ(c.m_n_mcsc_bits, val(j, "n_mcsc_bits"));
    EXPECT_EQ(c.m_n_wlsr_bits, val(j, "n_wlsr_bits"));
    EXPECT_EQ(c.m_n_msrwl_bits, val(j, "n_msrwl_bits"));
    EXPECT_EQ(c.m_n_status_bits, val(j, "n_status_bits"));
    EXPECT_EQ(c.m_n_ghdsr_bits, val(j, "n_ghdsr_bits"));
    EXPECT_EQ(c.m_n_ghiodsr_bits, val(j, "n_ghiodsr_bits"));
    if (!j.contains("gia_mask_list")) {
        EXPECT_EQ(c.m_gia_mask_list, nullptr);
        return;
    }
    ASSERT_NE(c.m_gia_mask_list, nullptr);
    const json& masks = j.at("gia_mask_list");
    ASSERT_EQ(c.m_gia_mask_list->size(), masks.size());
    for (size_t i = 0; i < masks.size(); ++i) {
        EXPECT_EQ((*c.m_gia_mask_list)[i].m_index, val(masks[i], "index"));
        EXPECT_EQ((*c.m_gia_mask_list)[i].m_gia_mask, val(masks[i], "gia_mask"));
    }
}

void expect_f2p(const json& j, const PGMIO_F2P_CONSTANTS& c) {
    expect_known_keys(j,
                      {"frame_bits", "device_id", "embedded_device_id", "parallel_padding_bits", "ustrel_cff_bits",
                       "parallel_frame_size", "default_cfg_dev", "n_frames", "cram_size", "cb_data_width"},
                      "f2p_constants");
    EXPECT_EQ(c.m_frame_bits, val(j, "frame_bits"));
    EXPECT_EQ(c.m_device_id, val(j, "device_id"));
    EXPECT_EQ(c.m_embedded_device_id, val(j, "embedded_device_id"));
    EXPECT_EQ(c.m_parallel_frame_size, val(j, "parallel_frame_size"));
    EXPECT_EQ(std::string(c.m_default_cfg_dev), j.value("default_cfg_dev", std::string()));
    EXPECT_EQ(c.m_n_frames, val(j, "n_frames"));
    EXPECT_EQ(c.m_cram_size, val(j, "cram_size"));
    const uint32_t width = uint32_t(val(j, "cb_data_width", 8));
    ASSERT_EQ(c.m_cb_data_width, width);
    for (uint32_t i = 0; i < width; ++i) {
        EXPECT_EQ(c.m_parallel_padding_bits[i],
                  j.contains("parallel_padding_bits") ? num(j.at("parallel_padding_bits")[i]) : 0);
        EXPECT_EQ(c.m_ustrel_cff_bits[i], j.contains("ustrel_cff_bits") ? num(j.at("ustrel_cff_bits")[i]) : 0);
    }
}

void expect_redundancy(const json& j, const PGMIO_ARM_REDUNDANCY& c) {
    expect_known_keys(j, {"d4_cram_map", "spare_rows"}, "redundancy_info");
    const json& rows = list_or_empty(j, "spare_rows");
    ASSERT_EQ(c.getn_spare_rows(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(c.get_spare_rows()[i], num(rows[i]));
    const json map = j.value("d4_cram_map", json::object());
    ASSERT_EQ(c.get_cram_addr_map()->size(), map.size());
    for (auto it = map.begin(); it != map.end(); ++it) {
        const auto found = c.get_cram_addr_map()->find(uint16_t(std::stoul(it.key())));
        ASSERT_NE(found, c.get_cram_addr_map()->end()) << "key " << it.key();
        ASSERT_NE(found->second, nullptr);
        ASSERT_EQ(found->second->size(), it.value().size());
        for (size_t s = 0; s < it.value().size(); ++s) {
            const json& js = it.value()[s];
            const PGMIO_D4_II_STAGE& st = *found->second->at(s);
            EXPECT_EQ(st.m_y_cord, val(js, "y_cord"));
            if (!js.contains("first_stage_mux_list")) {
                EXPECT_EQ(st.m_first_stage_mux_list, nullptr);
                continue;
            }
            const json& addrs = js.at("first_stage_mux_list");
            ASSERT_NE(st.m_first_stage_mux_list, nullptr);
            ASSERT_EQ(st.m_first_stage_mux_list->size(), addrs.size());
            for (size_t a = 0; a < addrs.size(); ++a) {
                const PGMIO_D4_I_STAGE_ADDR& g = *st.m_first_stage_mux_list->at(a);
                EXPECT_EQ(g.m_x_cord, val(addrs[a], "x_cord"));
                EXPECT_EQ(g.m_y_cord, val(addrs[a], "y_cord"));
                EXPECT_EQ(g.m_dist, val(addrs[a], "dist"));
                EXPECT_EQ(g.m_dir_up, flag(addrs[a], "dir_up"));
            }
        }
    }
}

void expect_rendle(const json& j, const PGMIO_RENDLE_CONSTANTS& c) {
    std::set<std::string> known = {"siid", "siid_type"};
#define EXPECT_RDL(name)            \
    known.insert(#name);            \
    EXPECT_EQ(c.m_##name, val(j, #name)) << #name;
    EXPECT_RDL(n_cols)
    EXPECT_RDL(n_rows)
    EXPECT_RDL(n_long_cols)
    EXPECT_RDL(n_words_per_short_col)
    EXPECT_RDL(n_words_per_long_col)
    EXPECT_RDL(n_bits_per_shift)
    EXPECT_RDL(n_error_verify_bits)
    EXPECT_RDL(n_cff_bits)
    EXPECT_RDL(total_unvm_size)
    EXPECT_RDL(unvm_start_addr)
    EXPECT_RDL(cff_bit_index)
    EXPECT_RDL(addr_reg_length)
    EXPECT_RDL(program_done_index)
    EXPECT_RDL(security_index)
    EXPECT_RDL(test_security_index)
    EXPECT_RDL(n_siid_bits)
#undef EXPECT_RDL
    expect_known_keys(j, known, "rdl_constants");
    const json& siid = list_or_empty(j, "siid");
    const json& types = list_or_empty(j, "siid_type");
    EXPECT_EQ(c.m_n_siid, types.size());
    for (size_t i = 0; i < siid.size(); ++i) EXPECT_EQ(c.m_siid[i], num(siid[i]));
    for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(c.m_siid_type[i], num(types[i]));
}

void expect_cfi(const json& j, const PGMIO_CFI_CONSTANTS& c) {
    std::set<std::string> known = {"siid", "device_name"};
    const json& siid = list_or_empty(j, "siid");
    EXPECT_EQ(c.m_siid[0], siid.empty() ? 0 : num(siid[0]));
    EXPECT_EQ(c.m_siid[1], siid.empty() ? 0 : num(siid[1]));
    EXPECT_EQ(std::string(c.m_device_name), j.value("device_name", std::string()));
#define EXPECT_CFI(name)      \
    known.insert(#name);      \
    EXPECT_EQ(c.m_##name, val(j, #name)) << #name;
#define EXPECT_CFI_FLAG(name) \
    known.insert(#name);      \
    EXPECT_EQ(c.m_##name, flag(j, #name)) << #name;
    EXPECT_CFI(word_typ_pgm_time_us)
    EXPECT_CFI(word_max_pgm_time_us)
    EXPECT_CFI(buff_typ_pgm_time_us)
    EXPECT_CFI(buff_max_pgm_time_us)
    EXPECT_CFI_FLAG(check_pgm_status)
    EXPECT_CFI(buffer_size_byte)
    EXPECT_CFI_FLAG(top_boot_device)
    EXPECT_CFI(nand_total_block)
    EXPECT_CFI(nand_total_page_per_block)
    EXPECT_CFI(nand_bus_width)
    EXPECT_CFI(nand_single_page_size_spare)
    EXPECT_CFI(nand_bad_block_info_location)
    EXPECT_CFI_FLAG(nand_numonyx_compatible_command_set)
    EXPECT_CFI_FLAG(is_nand)
#undef EXPECT_CFI
#undef EXPECT_CFI_FLAG
    expect_known_keys(j, known, "cfi_constants");
}

void expect_archive_part(const json& jr, const PGMIO_PCF_FILE_INFO& r) {
    const json& options = list_or_empty(jr, "options");
    if (jr.contains("options")) {
        ASSERT_NE(r.get_options_list(), nullptr);
        ASSERT_EQ(r.get_options_list()->size(), options.size());
        for (size_t i = 0; i < options.size(); ++i) {
            const json& o = options[i];
            const PGMIO_PCF_OPTIONS& g = *r.get_options_list()->at(i);
            expect_known_keys(o, {"option", "addr", "size", "default_data", "n_default_data_bits", "mask", "position",
                                  "polarity"},
                              "option");
            EXPECT_EQ(uint32_t(g.m_option), val(o, "option"));
            EXPECT_EQ(g.m_addr, val(o, "addr"));
            EXPECT_EQ(g.m_size, val(o, "size"));
            const json& data = list_or_empty(o, "default_data");
            if (data.empty()) { EXPECT_EQ(g.m_default_data, nullptr); }
            for (size_t b = 0; b < data.size(); ++b) EXPECT_EQ(g.m_default_data[b], num(data[b]));
            EXPECT_EQ(g.m_n_default_data_bits, val(o, "n_default_data_bits", 1));
            EXPECT_EQ(g.m_mask, val(o, "mask", 0xFF));
            EXPECT_EQ(g.m_position, val(o, "position"));
            EXPECT_EQ(g.m_polarity, flag(o, "polarity"));
        }
    } else {
        EXPECT_EQ(r.get_options_list(), nullptr);
    }

    const json& table = list_or_empty(jr, "data_position_table");
    ASSERT_EQ(r.m_data_position_table_size, int32_t(table.size()));
    for (size_t row = 0; row < table.size(); ++row) {
        for (size_t col = 0; col < table.size(); ++col) {
            EXPECT_EQ(r.get_data_position(int32_t(row + 1), int32_t(col + 1)), num(table[row][col]));
        }
    }
    if (table.empty()) { EXPECT_EQ(r.get_data_position(1, 1), -100); }

    EXPECT_EQ(r.get_size_of_shift_register(), val(jr, "size_of_shift_register"));
    PGMIO_PTAG_LIST_MAP tags;
    if (jr.contains("ptag_lists")) {
        for (auto it = jr.at("ptag_lists").begin(); it != jr.at("ptag_lists").end(); ++it) {
            for (const json& t : it.value()) tags[it.key()].push_back(uint16_t(num(t)));
            EXPECT_EQ(r.get_ptag_list(it.key()), tags[it.key()]) << it.key();
        }
    }
    EXPECT_EQ(r.m_pgmio_ptag_list_map, tags);
    EXPECT_EQ(r.get_prog_mode_mask(), val(jr, "prog_mode_mask"));
    EXPECT_EQ(r.get_virtual_prog_mode_mask(), val(jr, "virtual_prog_mode_mask"));
    EXPECT_EQ(r.get_kvt_file_mask(), uint64_t(val(jr, "kvt_file_mask")));
    EXPECT_EQ(r.is_1532_compliant(), flag(jr, "1532_compliant"));
    EXPECT_EQ(r.get_enable_f2p(), flag(jr, "enable_f2p", true));
    EXPECT_EQ(r.compression_supported(), flag(jr, "cmp_supported"));
    EXPECT_EQ(r.get_n_options_bits(), val(jr, "n_option_bits"));
    EXPECT_EQ(r.get_jtag_idcode(), val(jr, "jtag_idcode"));
    EXPECT_EQ(r.get_jtag_idmask(), val(jr, "jtag_idmask"));

    if (jr.contains("usercode_list")) {
        const json& list = jr.at("usercode_list");
        ASSERT_NE(r.get_usercode_list(), nullptr);
        ASSERT_EQ(r.get_usercode_list()->size(), list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const PGMIO_USERCODE_INFO& u = *r.get_usercode_list()->at(i);
            expect_known_keys(list[i], {"bit_index", "word_line", "gia", "gia_offset"}, "usercode_list");
            EXPECT_EQ(u.m_bit_index, val(list[i], "bit_index"));
            EXPECT_EQ(u.m_word_line, val(list[i], "word_line"));
            EXPECT_EQ(u.m_gia, val(list[i], "gia"));
            EXPECT_EQ(u.m_gia_offset, val(list[i], "gia_offset"));
        }
    } else {
        EXPECT_EQ(r.get_usercode_list(), nullptr);
    }

    if (jr.contains("galloch_constants")) {
        const json& list = jr.at("galloch_constants");
        ASSERT_NE(r.get_galloch_constants_list(), nullptr);
        ASSERT_EQ(r.get_galloch_constants_list()->size(), list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            const json& g = list[i];
            const PGMIO_GALLOCH_CONSTANTS& c = *r.get_galloch_constants_list()->at(i);
            expect_known_keys(g, {"option_bits_addr", "top_address", "siid", "block_address"}, "galloch_constants");
            EXPECT_EQ(c.m_option_bits_addr, val(g, "option_bits_addr"));
            EXPECT_EQ(c.m_top_address, val(g, "top_address"));
            EXPECT_EQ(c.m_siid, val(g, "siid"));
            const json& blocks = list_or_empty(g, "block_address");
            ASSERT_EQ(c.m_n_blocks, int16_t(blocks.size()));
            for (size_t b = 0; b < blocks.size(); ++b) EXPECT_EQ(c.m_block_address[b], num(blocks[b]));
            // Found by its silicon id.
            EXPECT_EQ(r.get_galloch_constants(c.m_siid), &c);
        }
    } else {
        EXPECT_EQ(r.get_galloch_constants_list(), nullptr);
    }

    if (jr.contains("cfi_constants")) {
        const json& list = jr.at("cfi_constants");
        ASSERT_NE(r.get_cfi_constants_list(), nullptr);
        ASSERT_EQ(r.get_cfi_constants_list()->size(), list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            expect_cfi(list[i], *r.get_cfi_constants_list()->at(i));
            EXPECT_EQ(r.get_cfi_constants(r.get_cfi_constants_list()->at(i)->m_siid[0]),
                      r.get_cfi_constants_list()->at(i));
        }
    } else {
        EXPECT_EQ(r.get_cfi_constants_list(), nullptr);
    }

    const json& eram = list_or_empty(jr, "eram_locations");
    ASSERT_EQ(r.get_n_eram_locations(), eram.size());
    if (eram.empty()) { EXPECT_EQ(r.get_eram_locations(), nullptr); }
    for (size_t i = 0; i < eram.size(); ++i) {
        const json& e = eram[i];
        const PGMIO_ERAM_LOCATIONS& l = r.get_eram_locations()[i];
        std::set<std::string> known;
#define EXPECT_ERAM(name)  \
    known.insert(#name);   \
    EXPECT_EQ(l.m_##name, val(e, #name)) << #name;
        EXPECT_ERAM(start_column)
        EXPECT_ERAM(start_row)
        EXPECT_ERAM(row_step)
        EXPECT_ERAM(n_row)
        EXPECT_ERAM(col_size)
        EXPECT_ERAM(eram_offset)
        EXPECT_ERAM(row_size)
        EXPECT_ERAM(add_cnt_rev_offset)
        EXPECT_ERAM(n_add_cnt_bits)
        EXPECT_ERAM(n_col)
#undef EXPECT_ERAM
        known.insert({"mem_type", "do_edcrc"});
        EXPECT_EQ(uint32_t(l.m_mem_type), val(e, "mem_type"));
        EXPECT_EQ(l.m_do_edcrc, flag(e, "do_edcrc"));
        expect_known_keys(e, known, "eram_locations");
    }

    if (jr.contains("asc_info")) {
        const json& a = jr.at("asc_info");
        ASSERT_NE(r.get_asc_info(), nullptr);
        expect_known_keys(a, {"asc_info", "page_size", "sector_size", "siid", "protection"}, "asc_info");
        EXPECT_EQ(r.get_asc_info()->m_asc_info, val(a, "asc_info"));
        EXPECT_EQ(r.get_asc_info()->m_page_size, val(a, "page_size"));
        EXPECT_EQ(r.get_asc_info()->m_sector_size, val(a, "sector_size"));
        EXPECT_EQ(r.get_asc_info()->m_siid, val(a, "siid"));
        EXPECT_EQ(r.get_asc_info()->m_protection, val(a, "protection"));
    } else {
        EXPECT_EQ(r.get_asc_info(), nullptr);
    }

    if (jr.contains("redundancy_info")) {
        ASSERT_NE(r.get_redundancy_info(), nullptr);
        expect_redundancy(jr.at("redundancy_info"), *r.get_redundancy_info());
    } else {
        EXPECT_EQ(r.get_redundancy_info(), nullptr);
    }

    if (jr.contains("rdl_constants")) {
        ASSERT_NE(r.get_rendle_constants(), nullptr);
        expect_rendle(jr.at("rdl_constants"), *r.get_rendle_constants());
    } else {
        EXPECT_EQ(r.get_rendle_constants(), nullptr);
    }

    if (jr.contains("internal_flash_constant")) {
        const json& f = jr.at("internal_flash_constant");
        const PGMIO_INTERNAL_FLASH_CONSTANTS* c = r.get_internal_flash_constants();
        ASSERT_NE(c, nullptr);
        expect_known_keys(f, {"block_enums", "block_sizes", "block_addresses"}, "internal_flash_constant");
        ASSERT_EQ(c->m_block_count, f.at("block_enums").size());
        for (size_t i = 0; i < c->m_block_count; ++i) {
            EXPECT_EQ(c->m_block_enums[i], num(f.at("block_enums")[i]));
            EXPECT_EQ(c->m_block_sizes[i], num(f.at("block_sizes")[i]));
            EXPECT_EQ(c->m_block_addresses[i], num(f.at("block_addresses")[i]));
        }
    } else {
        EXPECT_EQ(r.get_internal_flash_constants(), nullptr);
    }

    const json& lutram = list_or_empty(jr, "lutram_map_offset");
    ASSERT_EQ(r.get_lutram_map_size(), lutram.size());
    for (size_t i = 0; i < lutram.size(); ++i) EXPECT_EQ(r.get_lutram_map_offset()[i], num(lutram[i]));

    const json& soc = list_or_empty(jr, "soc_iocsr_infos");
    EXPECT_EQ(r.get_soc_iocsr_segment_count(), soc.size());
    if (jr.contains("soc_iocsr_infos")) {
        ASSERT_NE(r.get_soc_iocsr_start_index(), nullptr);
        ASSERT_EQ(r.get_soc_iocsr_start_index()->size(), soc.size());
        for (size_t i = 0; i < soc.size(); ++i) {
            const PGMIO_SOC_IOCSR_INFO& s = *r.get_soc_iocsr_start_index()->at(i);
            expect_known_keys(soc[i], {"start_index", "end_index", "continuity"}, "soc_iocsr_infos");
            EXPECT_EQ(s.m_start_index, val(soc[i], "start_index"));
            EXPECT_EQ(s.m_end_index, val(soc[i], "end_index"));
            EXPECT_EQ(s.m_continuity, flag(soc[i], "continuity"));
        }
    } else {
        EXPECT_EQ(r.get_soc_iocsr_start_index(), nullptr);
    }

    if (jr.contains("strict_preservation_info")) {
        ASSERT_NE(r.get_preservation_info(), nullptr);
        std::vector<uint8_t> mask;
        for (const json& b : list_or_empty(jr.at("strict_preservation_info"), "option_reg_mask")) {
            mask.push_back(uint8_t(num(b)));
        }
        expect_known_keys(jr.at("strict_preservation_info"), {"option_reg_mask"}, "strict_preservation_info");
        EXPECT_EQ(r.get_preservation_info()->m_option_reg_mask, mask);
    } else {
        EXPECT_EQ(r.get_preservation_info(), nullptr);
    }

    if (jr.contains("f2p_constants")) {
        ASSERT_NE(r.get_f2p_constants(), nullptr);
        expect_f2p(jr.at("f2p_constants"), *r.get_f2p_constants());
    } else {
        EXPECT_EQ(r.get_f2p_constants(), nullptr);
    }

    if (jr.contains("spare_row_constants")) {
        const json& s = jr.at("spare_row_constants");
        ASSERT_NE(r.get_spare_row_constants(), nullptr);
        expect_known_keys(s, {"spare_rows", "spare_row_size"}, "spare_row_constants");
        std::vector<uint16_t> rows;
        for (const json& v : list_or_empty(s, "spare_rows")) rows.push_back(uint16_t(num(v)));
        EXPECT_EQ(r.get_spare_row_constants()->get_spare_rows(), rows);
        EXPECT_EQ(r.get_spare_row_constants()->get_spare_row_size(), val(s, "spare_row_size"));
    } else {
        EXPECT_EQ(r.get_spare_row_constants(), nullptr);
    }

    if (jr.contains("jtag_constants")) {
        ASSERT_NE(r.get_jtag_constants(), nullptr);
        expect_jtag(jr.at("jtag_constants"), *r.get_jtag_constants());
    } else {
        EXPECT_EQ(r.get_jtag_constants(), nullptr);
    }

    if (jr.contains("device_constants")) {
        ASSERT_NE(r.get_device_constants(), nullptr);
        expect_device_constants(jr.at("device_constants"), *r.get_device_constants());
    } else {
        EXPECT_EQ(r.get_device_constants(), nullptr);
    }
}

const std::set<std::string> ARCHIVE_KEYS = {
    "options",         "data_position_table", "size_of_shift_register", "ptag_lists",
    "prog_mode_mask",  "virtual_prog_mode_mask", "kvt_file_mask",       "1532_compliant",
    "enable_f2p",      "cmp_supported",       "usercode_list",          "galloch_constants",
    "cfi_constants",   "eram_locations",      "n_option_bits",          "jtag_idcode",
    "jtag_idmask",     "asc_info",            "redundancy_info",        "rdl_constants",
    "internal_flash_constant", "lutram_map_offset", "soc_iocsr_infos",  "strict_preservation_info",
    "f2p_constants",   "spare_row_constants", "jtag_constants",         "device_constants"};

void expect_records(const json& source, const PGMIO_PCF_FILE_INFO_LIST& list, FROM from) {
    // "fault_injection" is built into its own file (programmer/<name>.fid),
    // read back by the test below; the sensitivity section becomes its own
    // archive (<name>.ddb), which the sensitivity tests read back.
    expect_known_keys(source, {"description", "archive", "records", "fault_injection", "sensitivity"}, "source");
    const json& records = source.at("records");
    ASSERT_EQ(list.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const json& jr = records[i];
        std::set<std::string> known = FILE_KEYS;
        known.insert(ARCHIVE_KEYS.begin(), ARCHIVE_KEYS.end());
        expect_known_keys(jr, known, "record");
        expect_file_part(jr, *list[i], from);
        if (from == FROM::ARCHIVE) {
            expect_archive_part(jr, *list[i]);
        } else {
            // A ".pcf" file carries nothing of the archive-only part.
            const PGMIO_PCF_FILE_INFO& r = *list[i];
            EXPECT_EQ(r.get_options_list(), nullptr);
            EXPECT_EQ(r.get_device_constants(), nullptr);
            EXPECT_EQ(r.get_jtag_constants(), nullptr);
            EXPECT_EQ(r.get_f2p_constants(), nullptr);
            EXPECT_TRUE(r.m_pgmio_ptag_list_map.empty());
            EXPECT_EQ(r.get_jtag_idcode(), 0u);
        }
    }
}

class DevicedbReadback : public ::testing::Test {
protected:
    void SetUp() override {
        // The library must find the build tree's database by itself.
        ::unsetenv("VELLUM_DEVICEDB");
        MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    }
    void TearDown() override {
        PGMIO_PCF_DATA_SERVER::end_read();
        MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    }
};

TEST_F(DevicedbReadback, TheDatabaseHoldsTheSynthesizedNames) {
    const std::vector<std::string> names = source_names();
    for (const char* name : {"synth_sram", "synth_cfgflash", "synth_pflash", "synth_asflash", "synth_fcpld",
                             "synth_pcfonly"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    for (const std::string& name : names) {
        const bool archive = load_source(name).value("archive", true);
        EXPECT_TRUE(fs::is_regular_file(built_folder() / (name + ".pcf"))) << name;
        EXPECT_EQ(fs::is_regular_file(built_folder() / (name + "_pcf.ddb")), archive) << name;
        EXPECT_EQ(fs::is_regular_file(built_folder() / (name + ".ddb")), load_source(name).contains("sensitivity"))
            << name;
        EXPECT_TRUE(PGMIO_PCF_DATA_SERVER::is_pcf_file_info_exists(name)) << name;
    }
}

TEST_F(DevicedbReadback, EveryNameReadsBackThroughTheDataServerAsItsSource) {
    for (const std::string& name : source_names()) {
        SCOPED_TRACE(name);
        const json source = load_source(name);
        PGMIO_PCF_ENTRY* entry = nullptr;
        MSG_RECORDER recorder;
        PGMIO_PCF_FILE_INFO_LIST* list = PGMIO_PCF_DATA_SERVER::get_pcf_file_info(name, &entry, true);
        EXPECT_TRUE(recorder.records().empty()) << "nothing is posted";
        ASSERT_NE(list, nullptr);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->m_file_info, list);
        // A name known only by its ".pcf" file is served from that file.
        expect_records(source, *list, source.value("archive", true) ? FROM::ARCHIVE : FROM::PCF_FILE);
        delete entry;
    }
}

TEST_F(DevicedbReadback, EveryPcfFileReadsBackToTheFileBasedPart) {
    for (const std::string& name : source_names()) {
        SCOPED_TRACE(name);
        const json source = load_source(name);
        const std::vector<uint8_t> bytes = test_support::read_bytes(built_folder() / (name + ".pcf"));
        FIO_BIN_IFILE file(bytes.data(), bytes.size(), name + ".pcf");
        ASSERT_TRUE(PGMIO_PCF_DATA_SERVER::ge_fread_header(file));
        MSG_RECORDER recorder;
        PGMIO_PCF_FILE_INFO_LIST* list = PGMIO_PCF_DATA_SERVER::examine_control_file(file);
        EXPECT_TRUE(recorder.records().empty()) << "the file is not reported as corrupted";
        ASSERT_NE(list, nullptr);
        PGMIO_PCF_ENTRY owner;  // releases the list and its records
        owner.insert_pcf_file_info(list);
        expect_records(source, *list, FROM::PCF_FILE);
    }
}

// A source's "fault_injection" section reads back through the
// fault-injection assistant from its built programmer/<name>.fid: the
// database loads, with the section's algorithm type and sizes.
TEST_F(DevicedbReadback, EveryFaultInjectionSectionReadsBackThroughTheAssistant) {
    int sections = 0;
    for (const std::string& name : source_names()) {
        const json source = load_source(name);
        if (!source.contains("fault_injection")) continue;
        SCOPED_TRACE(name);
        ++sections;
        const json& fi = source.at("fault_injection");
        EXPECT_TRUE(fs::exists(built_folder() / (name + ".fid")));
        FIDQ_ASSISTANT fidq(name, nullptr, 0, false, 0);
        const NPCF_FID* fid = fidq.get_fid();
        ASSERT_NE(fid, nullptr);
        EXPECT_EQ(fid->algo_type, val(fi, "algo_type"));
        if (fid->algo_type == 3) {
            ASSERT_NE(fid->type2, nullptr);
            continue;
        }
        ASSERT_NE(fid->type1, nullptr);
        EXPECT_EQ(fid->type1->img_frame_size, val(fi, "img_frame_size"));
        EXPECT_EQ(fid->type1->bs_frame_size, val(fi, "bs_frame_size"));
        EXPECT_EQ(fid->type1->edcrc_frame_size, val(fi, "edcrc_frame_size"));
        EXPECT_EQ(fid->type1->edcrc_bit_size, val(fi, "edcrc_bit_size"));
    }
    EXPECT_EQ(sections, 8);
}

}  // namespace

}  // namespace devicedb_readback_test
