// Tests of brenna's settings: splitting, matching and normalising one
// setting, option files, the stored groups and their look-ups, and the
// option check list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "kvt_cmd_test_access.h"
#include "support/test_support.h"

namespace kvt_cmd_options_test {

using A = KVT_CMD_TEST_ACCESS;
using testing::ElementsAre;

namespace {

class KvtCmdOptions : public testing::Test {
protected:
    void SetUp() override {
        A::fresh();
        kvt_test_hooks();
    }
    void TearDown() override {
        A::fresh();
        kvt_test_hooks_off();
    }
    // Every stored (group, parameter, text), in stored order.
    static std::vector<std::string> stored() {
        std::vector<std::string> out;
        for (const auto& [group, pairs] : A::options())
            for (const auto& [param, text] : pairs)
                out.push_back(std::string(kvt_cmd_option_group_name(group)) + " " + std::to_string(param) + " " +
                              text);
        return out;
    }
};

}  // namespace

TEST_F(KvtCmdOptions, SplitsSettings) {
    struct CASE {
        const char* setting;
        bool ok;
        const char* name;
        const char* value;
    };
    const CASE cases[] = {
        {"name=value", true, "name", "value"},
        {" name = value \r\n", true, "name", "value"},
        {"name  value", true, "name", "value"},
        {"name==value", true, "name", "value"},
        {"name\t=\tvalue", true, "name", "value"},
        {"mode=a b=c", true, "mode", "a b=c"},
        {"=x", true, "", "x"},
        {"  ", true, "", ""},
        {"", true, "", ""},
        {"name=", false, "", ""},
        {"name", false, "", ""},
        {"name = \t", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string name = "junk", value = "junk";
        EXPECT_EQ(KVT_CMD_FRAMEWORK::extract_option_value(c.setting, name, value), c.ok) << c.setting;
        EXPECT_EQ(name, c.name) << c.setting;
        EXPECT_EQ(value, c.value) << c.setting;
    }
}

TEST_F(KvtCmdOptions, ValidatesAndNormalisesByKind) {
    const std::string hex32(64, 'a');
    struct CASE {
        std::string setting;
        std::string stored;  // "" when refused
        std::string message; // "" when accepted
    };
    const std::string enum_fault = " Use --list option to list the valid parameters and values for the options.";
    const CASE cases[] = {
        {"device=a b=c", "output_file 75 a b=c", ""},
        {"use_qspi_cs=ON", "output_file 67 1", ""},
        {"key1=ON", "bitstream 125 ON", ""},
        {"cvp=on", "output_file 74 1", ""},
        {"cvp=ON", "output_file 74 1", ""},
        {"cvp=1", "output_file 74 1", ""},
        {"cvp=off", "output_file 74 0", ""},
        {"cvp=On", "", "Option \"cvp\" does not support value \"On\""},
        {"cvp=TRUE", "", "Option \"cvp\" does not support value \"TRUE\""},
        {"measurement_idx=16", "output_file 49 16", ""},
        {"measurement_idx=31", "output_file 49 31", ""},
        {"measurement_idx=15", "", "Option \"measurement_idx\" does not support value \"15\".The value must be 16-31."},
        {"measurement_idx=32", "", "Option \"measurement_idx\" does not support value \"32\".The value must be 16-31."},
        {"entropy=" + hex32, "output_file 58 " + hex32, ""},
        {"entropy=" + hex32.substr(2), "",
         "Invalid \"entropy\" value \"" + hex32.substr(2) + "\". The value must be a 32-byte hexadecimal number."},
        {"entropy=" + hex32 + "ab", "",
         "Invalid \"entropy\" value \"" + hex32 + "ab\". The value must be a 32-byte hexadecimal number."},
        {"counter_value=4294967295", "output_file 53 4294967295", ""},
        {"counter_value=0x10", "output_file 53 16", ""},
        {"counter_value=+5", "", "Option \"counter_value\" does not support value \"+5\""},
        // The counter's pre-authorization value -1 is the all-ones word; no
        // other negative number is taken.
        {"counter_value=-1", "output_file 53 4294967295", ""},
        {"counter_value=-2", "", "Option \"counter_value\" does not support value \"-2\""},
        {"counter_value=-0x1", "", "Option \"counter_value\" does not support value \"-0x1\""},
        {"counter_value= -1x", "", "Option \"counter_value\" does not support value \"-1x\""},
        {"counter_value=5x", "", "Option \"counter_value\" does not support value \"5x\""},
        {"counter_value=4294967296", "", "Option \"counter_value\" does not support value \"4294967296\""},
        {"counter_value=0x", "", "Option \"counter_value\" does not support value \"0x\""},
        {"counter_value=", "", "Invalid format for option string: counter_value=. Expected format: param=value"},
        // Addresses, sizes and chip selects are numbers, flags are switches.
        {"chip_select=0x2", "flash_device 108 2", ""},
        {"chip_select=99999999999", "", "Option \"chip_select\" does not support value \"99999999999\""},
        {"fallback_address=0x1000000", "flash_device 116 16777216", ""},
        {"watchdog_value=10ms", "", "Option \"watchdog_value\" does not support value \"10ms\""},
        {"security_opt_secure=2", "bitstream 148 2", ""},
        {"rsu_boot=on", "output_file 73 1", ""},
        {"rsu_boot=yes", "", "Option \"rsu_boot\" does not support value \"yes\""},
        {"mode=avst_x8", "settings 15 AVST_X8", ""},
        {"mode=bogus", "", "Option \"mode\" does not support value \"BOGUS\"." + enum_fault},
        {"=x", "", "Found unsupported option string: "},
        {"nosuch=1", "", "Found unsupported option string: nosuch"},
    };
    for (const auto& c : cases) {
        A::fresh();
        MSG_RECORDER recorder;
        const bool ok = A::f().collect_options(c.setting);
        EXPECT_EQ(ok, c.message.empty()) << c.setting;
        if (c.message.empty()) {
            EXPECT_THAT(stored(), ElementsAre(c.stored)) << c.setting;
            EXPECT_TRUE(recorder.records().empty()) << c.setting;
        } else {
            EXPECT_TRUE(stored().empty()) << c.setting;
            EXPECT_THAT(kvt_messages(recorder), ElementsAre("21999: " + c.message)) << c.setting;
        }
    }
}

// ccert_type takes one keyword per certificate, read through the settings
// document's own name table: the four enumerators it had are gone, subtype
// 31 is written PMF_DEBUG, and a name of the table that is no keyword
// passes here (the tree's check refuses it).
TEST_F(KvtCmdOptions, CcertTypeTakesOneKeywordPerCertificate) {
    kvt_test_hooks_off();
    const std::string enum_fault = " Use --list option to list the valid parameters and values for the options.";
    const struct {
        std::string value;
        std::string stored;  // "" when refused
    } cases[] = {
        {"PTS_COUNTER", "PTS_COUNTER"},
        {"pmf_debug", "PMF_DEBUG"},
        {"ENGINEERING", "ENGINEERING"},
        {"PROV_SERVICE_ROOT_KEY", "PROV_SERVICE_ROOT_KEY"},
        {"SETTINGS", "SETTINGS"},
        {"CCERT_CANCEL_KEY", ""},
        {"CCERT_PUF_RESET", ""},
        {"CCERT_COUNTER_SET", ""},
        {"CCERT_KEY_EXCHANGE", ""},
        {"DEBUG_31", ""},
    };
    for (const auto& c : cases) {
        A::fresh();
        MSG_RECORDER recorder;
        const bool ok = A::f().collect_options("ccert_type=" + c.value);
        EXPECT_EQ(ok, !c.stored.empty()) << c.value;
        if (!c.stored.empty()) {
            EXPECT_THAT(stored(), ElementsAre("output_file 61 " + c.stored)) << c.value;
            EXPECT_TRUE(recorder.records().empty()) << c.value;
        } else {
            EXPECT_TRUE(stored().empty()) << c.value;
            EXPECT_THAT(kvt_messages(recorder),
                        ElementsAre("21999: Option \"ccert_type\" does not support value \"" + c.value + "\"." +
                                    enum_fault))
                << c.value;
        }
    }
}

TEST_F(KvtCmdOptions, SharedNameStoresEveryParameterAndSettingsFollow) {
    MSG_RECORDER recorder;
    EXPECT_TRUE(A::f().collect_options("bitswap=on"));
    EXPECT_TRUE(A::f().collect_options("flash_device_type=EPCQ_X"));
    EXPECT_TRUE(A::f().collect_options("mode=avst_x8"));
    EXPECT_TRUE(A::f().collect_options("hps_path=/h"));
    // Groups in the order first given; the free-text secondary parameter 29
    // keeps "on", the output file's switch 41 stores "1".
    EXPECT_THAT(stored(), ElementsAre("output_file 29 on", "output_file 41 1", "flash_device 117 EPCQ_X",
                                      "settings 15 AVST_X8", "bitstream 156 /h"));
    EXPECT_EQ(A::flash_device_type(), "EPCQ_X");
    EXPECT_EQ(A::config_mode(), 3);
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_EQ(A::check_list().size(), 5u);

    KVT_OPTION_PAIR pair;
    EXPECT_TRUE(A::f().find_param(KVT_CMD_OPT_OUTPUT_FILE, KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_BITSWAP, pair));
    EXPECT_EQ(pair.second, "1");
    EXPECT_FALSE(A::f().find_param(KVT_CMD_OPT_OUTPUT_FILE, KVT_CMD_PARAM_OUTPUT_FILE_CVP, pair));
    EXPECT_FALSE(A::check_list().at(KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_BITSWAP));

    KVT_OPTION_PAIRS pairs;
    A::f().find_option(KVT_CMD_OPT_OUTPUT_FILE, pairs);
    A::f().find_option(KVT_CMD_OPT_CERT, pairs);
    EXPECT_EQ(pairs.size(), 2u);
    EXPECT_TRUE(A::check_list().at(KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_BITSWAP));
    EXPECT_TRUE(A::check_list().at(KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_BITSWAP));
}

TEST_F(KvtCmdOptions, DuplicateIsRefusedAndFirstValueStays) {
    MSG_RECORDER recorder;
    EXPECT_TRUE(A::f().collect_options("device=a"));
    EXPECT_FALSE(A::f().collect_options("device = b"));
    EXPECT_THAT(kvt_messages(recorder), ElementsAre("21999: Found duplicated option: device"));
    EXPECT_THAT(stored(), ElementsAre("output_file 75 a"));
}

TEST_F(KvtCmdOptions, SetOptionWritesTheGroupAndMarksItUsed) {
    EXPECT_EQ(kvt_internal_error([] { A::f().set_option(KVT_CMD_OPT_SETTINGS); }), "m_kvt");
    DOR_EZOZEZ_XML_KVT_KVT* tree = reinterpret_cast<DOR_EZOZEZ_XML_KVT_KVT*>(&A::f());  // never dereferenced
    A::kvt() = tree;
    EXPECT_TRUE(A::f().set_option(KVT_CMD_OPT_SETTINGS));  // nothing given: nothing written
    EXPECT_TRUE(kvt_genshared_test_state().set_calls.empty());
    EXPECT_TRUE(A::f().collect_options("mode=internal"));
    EXPECT_TRUE(A::f().collect_options("custom_db_dir=/db"));
    EXPECT_TRUE(A::f().set_option(KVT_CMD_OPT_SETTINGS));
    ASSERT_EQ(kvt_genshared_test_state().set_calls.size(), 1u);
    const KVT_SET_CALL& call = kvt_genshared_test_state().set_calls[0];
    EXPECT_EQ(call.group, KVT_CMD_OPT_SETTINGS);
    EXPECT_THAT(call.pairs, ElementsAre(KVT_OPTION_PAIR{KVT_CMD_PARAM_SETTINGS_MODE, "INTERNAL"},
                                        KVT_OPTION_PAIR{KVT_CMD_PARAM_SETTINGS_CUSTOM_DB_DIR, "/db"}));
    EXPECT_EQ(A::config_mode(), 14);
    EXPECT_TRUE(A::f().check_option_check_list());
    kvt_genshared_test_state().set_result = false;
    EXPECT_EQ(kvt_internal_error([] { A::f().set_option(KVT_CMD_OPT_SETTINGS); }), "success");
    A::kvt() = nullptr;
}

TEST_F(KvtCmdOptions, OptionFiles) {
    test_support::TempDir dir;
    const std::string long_ok = "device=" + std::string(1021 - 7, 'v');
    const std::string too_long = "device=" + std::string(1022 - 7, 'v');
    struct CASE {
        const char* name;
        std::string content;
        bool ok;
        std::vector<std::string> stored;
        unsigned fault_line;  // 0: no message
        std::string fault;    // the fault text after "Line N of option file "path": "
    };
    const CASE cases[] = {
        {"plain", "device=a\n\nbitswap on\r\nhps_path = /x\n", true,
         {"output_file 29 on", "output_file 41 1", "output_file 75 a", "bitstream 156 /x"}, 0, ""},
        {"no final line feed", "device=a", true, {"output_file 75 a"}, 0, ""},
        {"byte-order mark", "\xEF\xBB\xBF" "device=a\ncvp=on\n", true, {"output_file 75 a", "output_file 74 1"}, 0,
         ""},
        {"blank lines and a CR LF end", "device=a\r\n   \r\n\t\ncvp=on\r\n\r\n", true,
         {"output_file 75 a", "output_file 74 1"}, 0, ""},
        {"name alone", "device=a\ndevice2\n", false, {"output_file 75 a"}, 2,
         "Invalid format for option string: device2. Expected format: param=value"},
        {"faulty line stops the file", "cvp=maybe\ndevice=a\n", false, {}, 1,
         "Option \"cvp\" does not support value \"maybe\""},
        {"unknown name after a blank line", "device=a\n\n  \nnosuch=1\n", false, {"output_file 75 a"}, 4,
         "Found unsupported option string: nosuch"},
        {"mark only at the start", "device=a\n\xEF\xBB\xBF" "cvp=on\n", false, {"output_file 75 a"}, 2,
         "Found unsupported option string: \xEF\xBB\xBF" "cvp"},
        {"1021 characters", long_ok + "\n", true, {"output_file 75 " + long_ok.substr(7)}, 0, ""},
        {"1022 characters at the end", too_long, true, {"output_file 75 " + too_long.substr(7)}, 0, ""},
        {"nul ends a line", std::string("device=a\0junk\n", 14), true, {"output_file 75 a"}, 0, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        A::fresh();
        const auto file = dir / ("opt" + std::to_string(n++) + ".txt");
        test_support::write_text(file, c.content);
        MSG_RECORDER recorder;
        EXPECT_EQ(A::f().parse_option_file(FIO_PATH(file.string())), c.ok);
        // Groups come in first-given order; sort for comparison.
        auto got = stored();
        auto want = c.stored;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        if (c.fault_line == 0)
            EXPECT_THAT(kvt_messages(recorder), testing::IsEmpty());
        else
            EXPECT_THAT(kvt_messages(recorder),
                        ElementsAre("21999: Line " + std::to_string(c.fault_line) + " of option file \"" +
                                    file.string() + "\": " + c.fault));
    }

    // An over-long line names its file and line in its own words.
    A::fresh();
    test_support::write_text(dir / "long.txt", "device=a\n" + too_long + "\n");
    MSG_RECORDER recorder;
    EXPECT_FALSE(A::f().parse_option_file(FIO_PATH((dir / "long.txt").string())));
    EXPECT_THAT(kvt_messages(recorder), ElementsAre("21999: Line 2 of option file \"" + (dir / "long.txt").string() +
                                                    "\" is longer than 1021 characters."));
}

TEST_F(KvtCmdOptions, OptionFileThatCannotBeReadFails) {
    // A folder, a FIFO without a writer (opening it would wait for one) and
    // a character device are refused at once, naming the path.
    test_support::TempDir dir;
    const auto folder = dir / "opts";
    std::filesystem::create_directory(folder);
    const auto fifo = dir / "opts.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {folder.string(), fifo.string(), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        A::fresh();
        MSG_RECORDER recorder;
        EXPECT_FALSE(A::f().parse_option_file(FIO_PATH(path)));
        EXPECT_THAT(kvt_messages(recorder),
                    ElementsAre("21999: \"" + path + "\" is not a valid option or option file."));
    }
}

TEST_F(KvtCmdOptions, DuplicateAcrossCommandLineAndFile) {
    test_support::TempDir dir;
    test_support::write_text(dir / "o.txt", "device=b\n");
    MSG_RECORDER recorder;
    EXPECT_TRUE(kvt_cmd_on_option(nullptr, "device=a"));
    EXPECT_FALSE(kvt_cmd_on_option(nullptr, (dir / "o.txt").c_str()));
    EXPECT_THAT(kvt_messages(recorder), ElementsAre("21999: Line 1 of option file \"" + (dir / "o.txt").string() +
                                                    "\": Found duplicated option: device"));
}

TEST_F(KvtCmdOptions, CheckList) {
    struct CASE {
        const char* name;
        std::vector<std::string> settings;
        std::vector<DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM> used;
        bool ok;
        std::vector<std::string> messages;
    };
    const std::string mismatch = "19513: Option \"";
    const std::string belongs = "\" does not belong to any output file or secondary file(s).";
    const std::string exclusive = "20544: Following options \"";
    const std::string excl_end = "\" must be exclusive to each other for a successful file generation.";
    const CASE cases[] = {
        {"empty", {}, {}, true, {}},
        {"unused", {"device=a"}, {}, false, {mismatch + "device" + belongs}},
        {"shared name used once", {"bitswap=on"}, {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_BITSWAP}, true, {}},
        {"shared name unused", {"bitswap=on"}, {}, false, {mismatch + "bitswap" + belongs}},
        {"rsu_boot with hps path and firmware source",
         {"rsu_boot=1", "hps_path=/h", "fw_source=/f"},
         {KVT_CMD_PARAM_OUTPUT_FILE_RSU_BOOT, KVT_CMD_PARAM_BITSTREAM_PATH_HPS_PATH,
          KVT_CMD_PARAM_BITSTREAM_PATH_FW_SOURCE},
         true, {}},
        {"rsu_boot with a bitstream setting", {"rsu_boot=1", "compression=on"},
         {KVT_CMD_PARAM_OUTPUT_FILE_RSU_BOOT, KVT_CMD_PARAM_BITSTREAM_PATH_COMPRESSION}, false,
         {exclusive + "compression, o|rsu_boot" + excl_end}},
        {"rsu_boot with the mode", {"rsu_boot=1", "mode=internal"},
         {KVT_CMD_PARAM_OUTPUT_FILE_RSU_BOOT, KVT_CMD_PARAM_SETTINGS_MODE}, false,
         {exclusive + "mode, o|rsu_boot" + excl_end}},
        {"both rules", {"rsu_boot=1", "compression=on", "device=a"},
         {KVT_CMD_PARAM_OUTPUT_FILE_RSU_BOOT, KVT_CMD_PARAM_BITSTREAM_PATH_COMPRESSION}, false,
         {exclusive + "compression, o|rsu_boot" + excl_end, mismatch + "device" + belongs}},
    };
    for (const auto& c : cases) {
        A::fresh();
        for (const auto& s : c.settings) ASSERT_TRUE(A::f().collect_options(s)) << s;
        for (auto p : c.used) EXPECT_TRUE(A::f().set_option_check_list(p));
        MSG_RECORDER recorder;
        EXPECT_EQ(A::f().check_option_check_list(), c.ok) << c.name;
        EXPECT_EQ(kvt_messages(recorder), c.messages) << c.name;
    }
    A::fresh();
    EXPECT_FALSE(A::f().set_option_check_list(KVT_CMD_PARAM_OUTPUT_FILE_CVP));
    EXPECT_TRUE(A::f().add_option_check_list(KVT_CMD_PARAM_OUTPUT_FILE_CVP));
    EXPECT_FALSE(A::f().add_option_check_list(KVT_CMD_PARAM_OUTPUT_FILE_CVP));
}

}  // namespace kvt_cmd_options_test
