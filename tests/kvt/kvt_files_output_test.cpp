// Tests of the output side of a new settings tree (set_output_files and
// update_output_file_type), run through execute() with the generator
// engine's hooks recording every write: the type per mode and option, the
// output and secondary file groups with the user options that apply to
// them, and the flash device of types programmed into a configuration
// device (reserved partitions, reserved boot records, the internal-
// configuration partition, the missing device).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kvt_files_fixture.h"

namespace kvt_files_output_test {

using namespace kvt_files;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

class KvtFilesOutput : public FilesTest {
protected:
    // The bundled option table with "bitswap" naming only the output-file
    // parameter (41) and "bitstream_id_section" (66) limited to
    // programmer object files.
    static void install_params() {
        std::vector<KVT_DB_PARAM_ROW> rows = kvt_bundled_params();
        rows[KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_BITSWAP].name = "secondary_bitswap";
        rows[KVT_CMD_PARAM_OUTPUT_FILE_BITSTREAM_ID_SECTION].supported_types = {KVT_FILE_TYPE_POF};
        KVT_DB_TEST::install_params(rows);
    }

    std::string sof() { return write_sof(m_dir / "design.sof", "SYNIMG16", 3); }

    // The value of the first output-file write's type, or "" without one.
    static std::string output_type() {
        const auto w = writes(KVT_CMD_OPT_OUTPUT_FILE);
        if (w.empty()) return "";
        for (const auto& [param, value] : w.front())
            if (param == KVT_CMD_PARAM_OUTPUT_FILE_TYPE) return value;
        return "?";
    }
};

const std::string k_bs = "Bitstream_1";
const std::string k_fd = "Flash_Device_1";

std::string refused(const std::string& extension) {
    return "19511: Unsupported output file type (" + extension +
           "). Use \"-l\" or \"--list\" option to display supported file type information.";
}

}  // namespace

// An output type without the split form that cvp or hps asks for is a
// known type: the refusal names the option, the file and the types that
// have the form, not an unsupported type.
std::string no_split_form(const std::string& option, const std::string& output) {
    const bool cvp = option == "cvp";
    const std::string extension = output.substr(output.rfind('.') + 1);
    return "19516: Detected Velthar settings error: Option \"" + option + "\" asks for the " +
           (cvp ? "CvP" : "processor-system") + " form of output file \"" + output + "\", and ." + extension +
           " files have none: it applies to .rbf, .rpd, .jic and " + (cvp ? ".raw" : ".pof") + " files.";
}

TEST_F(KvtFilesOutput, TypeFollowsTheModeAndTheCvpAndHpsOptions) {
    enum MODE { CONVERT, HELPER, CCERT, PROVISION };
    // How a refused output is told: an unsupported type (19511), or a type
    // without the form the cvp or hps option asks for (19516).
    enum REFUSAL { NONE, TYPE, NO_CVP, NO_HPS, NOT_PARTIAL };
    struct CASE {
        MODE mode;
        const char* input;  // extension of the input (conversion only)
        const char* output;
        const char* setting;
        const char* type;  // "" when refused
        REFUSAL refusal;
    };
    const CASE cases[] = {
        {CONVERT, "sof", "rbf", "", "RBF", NONE},
        {CONVERT, "sof", "xyz", "", "", TYPE},
        {CONVERT, "sof", "xyz", "cvp=on", "", TYPE},
        {CONVERT, "pmsf", "rbf", "cvp=on", "RBF_PARTIAL", NONE},
        // A partial mask file gives its raw binary file alone: another
        // output type would have been answered with <name>.rbf.
        {CONVERT, "pmsf", "rpd", "hps=on", "", NOT_PARTIAL},
        {CONVERT, "pmsf", "jam", "", "", NOT_PARTIAL},
        {CONVERT, "pmsf", "pof", "", "", NOT_PARTIAL},
        {CONVERT, "sof", "rbf", "cvp=on", "RBF_CVP", NONE},
        {CONVERT, "sof", "rpd", "cvp=on", "RPD_CVP", NONE},
        {CONVERT, "sof", "jic", "cvp=on", "JIC_CVP", NONE},
        {CONVERT, "sof", "raw", "cvp=on", "RAW_CVP", NONE},
        {CONVERT, "sof", "pof", "cvp=on", "", NO_CVP},
        {CONVERT, "sof", "ekp", "cvp=on", "", NO_CVP},
        {CONVERT, "sof", "ttf", "cvp=on", "", NO_CVP},
        {CONVERT, "sof", "jam", "cvp=on", "", NO_CVP},
        {CONVERT, "sof", "jbc", "cvp=on", "", NO_CVP},
        {CONVERT, "sof", "hexout", "cvp=on", "", NO_CVP},
        {CONVERT, "sof", "pof", "cvp=off", "POF", NONE},
        {CONVERT, "sof", "rbf", "hps=on", "RBF_CVP", NONE},
        {CONVERT, "sof", "pof", "hps=on", "POF_HPS", NONE},
        {CONVERT, "sof", "raw", "hps=on", "", NO_HPS},
        {CONVERT, "sof", "ttf", "hps=on", "", NO_HPS},
        {CONVERT, "sof", "svf", "", "SVF", NONE},
        {CONVERT, "sof", "svf", "cvp=on", "", NO_CVP},
        {CONVERT, "sof", "svf", "hps=on", "", NO_HPS},
        {HELPER, "", "rbf", "", "HELPER_IMAGE", NONE},
        {HELPER, "", "pof", "", "", TYPE},
        {CCERT, "", "ccert", "", "CCERT", NONE},
        {CCERT, "", "rbf", "", "", TYPE},
        {PROVISION, "", "rbf", "", "PROVISION_IMAGE", NONE},
        {PROVISION, "", "jic", "", "", TYPE},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output + " " + c.setting);
        A::fresh();
        kvt_test_hooks();
        m_recorder.clear();
        const std::string output = path(std::string("out.") + c.output);
        if (c.mode == CONVERT) {
            const std::string input = std::string(c.input) == "sof" ? sof() : touch(m_dir / "design.pmsf");
            convert(input, output, *c.setting ? std::vector<std::string>{c.setting} : std::vector<std::string>{});
        } else {
            (c.mode == HELPER ? A::helper_image() : c.mode == CCERT ? A::ccert() : A::provision()) = true;
            A::output_file() = FIO_PATH(output);
            A::f().execute();
        }
        EXPECT_EQ(output_type(), c.type);
        switch (c.refusal) {
        case NONE: break;
        case TYPE: EXPECT_THAT(messages(), ElementsAre(refused(c.output))); break;
        case NO_CVP: EXPECT_THAT(messages(), ElementsAre(no_split_form("cvp", output))); break;
        case NO_HPS: EXPECT_THAT(messages(), ElementsAre(no_split_form("hps", output))); break;
        case NOT_PARTIAL:
            EXPECT_THAT(messages(), ElementsAre("19516: Detected Velthar settings error: Output file \"" + output +
                                                "\" cannot be written from partial-reconfiguration file \"" +
                                                (m_dir / "design.pmsf").string() +
                                                "\": a .pmsf input gives a partial-reconfiguration raw binary "
                                                "file (.rbf) only."));
            break;
        }
    }
}

TEST_F(KvtFilesOutput, OutputGroupTakesTheUserOptionsThatApply) {
    install_params();
    const std::string input = sof();
    EXPECT_FALSE(convert(input, path("out.rbf"), {"bitswap=on", "bitstream_id_section=s1"}));
    EXPECT_THAT(writes(KVT_CMD_OPT_OUTPUT_FILE),
                ElementsAre(PAIRS{{KVT_CMD_PARAM_OUTPUT_FILE_TYPE, "RBF"},
                                  {KVT_CMD_PARAM_OUTPUT_FILE_DIRECTORY, m_dir.path().string() + "/"},
                                  {KVT_CMD_PARAM_OUTPUT_FILE_NAME, "out"},
                                  {KVT_CMD_PARAM_OUTPUT_FILE_BITSTREAM_ID, k_bs},
                                  {KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_BITSWAP, "1"}}));
    // The option limited to programmer object files reached no file.
    EXPECT_THAT(messages(), ElementsAre("19513: Option \"bitstream_id_section\" does not belong to any output file "
                                        "or secondary file(s)."));

    // A path without a folder is written with ".", and an option without a
    // list of types goes to every output.
    A::fresh();
    kvt_test_hooks();
    m_recorder.clear();
    EXPECT_TRUE(convert(input, "plain.rbf", {"key1=k"}));
    ASSERT_EQ(writes(KVT_CMD_OPT_OUTPUT_FILE).size(), 1u);
    EXPECT_EQ(writes(KVT_CMD_OPT_OUTPUT_FILE)[0][1], (KVT_OPTION_PAIR{KVT_CMD_PARAM_OUTPUT_FILE_DIRECTORY, "."}));
    EXPECT_EQ(writes(KVT_CMD_OPT_OUTPUT_FILE)[0][2], (KVT_OPTION_PAIR{KVT_CMD_PARAM_OUTPUT_FILE_NAME, "plain"}));
}

TEST_F(KvtFilesOutput, SecondaryFiles) {
    install_params();
    const std::string input = sof();
    EXPECT_TRUE(convert(input, path("out.rbf"), {"bitswap=on"}, {path("out.map"), path("more.rpd")}))
        << testing::PrintToString(messages());
    const auto w = writes(KVT_CMD_OPT_OUTPUT_FILE);
    ASSERT_EQ(w.size(), 3u);
    // The bit-swap option reaches the memory map (which accepts it) as its
    // secondary-file parameter; the raw programming data does not take it.
    EXPECT_EQ(w[1], (PAIRS{{KVT_CMD_PARAM_OUTPUT_FILE_TYPE, "RBF"},
                           {KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_TYPE, "MAP"},
                           {KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_NAME, "out"},
                           {KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_BITSWAP, "1"}}));
    EXPECT_EQ(w[2], (PAIRS{{KVT_CMD_PARAM_OUTPUT_FILE_TYPE, "RBF"},
                           {KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_TYPE, "RPD_SECONDARY"},
                           {KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_NAME, "more"},
                           {KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_BITSWAP, "1"}}));

    // An unknown kind, or one the output type does not allow, stops the
    // step after the output file group; later secondary files are not
    // looked at.
    for (const char* bad : {"odd.xyz", "other.sof"}) {
        A::fresh();
        kvt_test_hooks();
        m_recorder.clear();
        EXPECT_FALSE(convert(input, path("out.rbf"), {}, {path(bad), path("late.map")}));
        EXPECT_EQ(writes(KVT_CMD_OPT_OUTPUT_FILE).size(), 1u);
        EXPECT_THAT(messages(), ElementsAre("19512: Unsupported secondary file type (" + FIO_PATH(bad).extension() +
                                            "). Use \"-l\" or \"--list\" option to display supported file type "
                                            "information."));
    }
}

TEST_F(KvtFilesOutput, TypesWithoutConfigurationDeviceWriteNoFlashDevice) {
    EXPECT_TRUE(convert(sof(), path("out.rbf"), {}));
    EXPECT_THAT(groups(), ElementsAre(KVT_CMD_OPT_BITSTREAM, KVT_CMD_OPT_OUTPUT_FILE));
}

TEST_F(KvtFilesOutput, FlashDeviceWithoutReservedLayout) {
    EXPECT_TRUE(convert(sof(), path("out.pof"), {})) << testing::PrintToString(messages());
    EXPECT_THAT(groups(), ElementsAre(KVT_CMD_OPT_BITSTREAM, KVT_CMD_OPT_OUTPUT_FILE, KVT_CMD_OPT_FLASH_DEVICE,
                                      KVT_CMD_OPT_ASSIGNMENT));
    EXPECT_EQ(writes(KVT_CMD_OPT_OUTPUT_FILE)[0].back(),
              (KVT_OPTION_PAIR{KVT_CMD_PARAM_OUTPUT_FILE_FLASH_DEVICE_ID, k_fd}));
    EXPECT_THAT(writes(KVT_CMD_OPT_FLASH_DEVICE),
                ElementsAre(PAIRS{{KVT_CMD_PARAM_FLASH_DEVICE_ID, k_fd},
                                  {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_ID, "P1"},
                                  {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_S_ADDR, "auto"},
                                  {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_E_ADDR, "auto"}}));
    EXPECT_THAT(writes(KVT_CMD_OPT_ASSIGNMENT), ElementsAre(PAIRS{{KVT_CMD_PARAM_ASSIGNMENT_PARTITION_ID, "P1"},
                                                                  {KVT_CMD_PARAM_ASSIGNMENT_BITSTREAM_ID, k_bs}}));
}

TEST_F(KvtFilesOutput, ReservedPartitionsComeBeforeTheUsersPartition) {
    KVT_RESERVED_LAYOUT layout;
    layout.scheme = 25;
    layout.user_family = 12;
    layout.die = 3700;
    layout.partitions = {{"BOOT", "0x0", "0xFFFF", 65536, true, false}};
    KVT_UTIL_TEST::install_reserved_layouts({layout});
    EXPECT_TRUE(convert(sof(), path("out.jic"), {})) << testing::PrintToString(messages());
    EXPECT_THAT(writes(KVT_CMD_OPT_FLASH_DEVICE),
                ElementsAre(PAIRS{{KVT_CMD_PARAM_FLASH_DEVICE_ID, k_fd},
                                  {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_ID, "BOOT"},
                                  {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_RESERVED, "1"},
                                  {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_S_ADDR, "0x0"},
                                  {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_E_ADDR, "0xFFFF"},
                                  {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_FIXED_S_ADDR, "1"},
                                  {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_FIXED_E_ADDR, "0"},
                                  {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_SIZE, "65536"}},
                            PAIRS{{KVT_CMD_PARAM_FLASH_DEVICE_ID, k_fd},
                                  {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_ID, "P1"},
                                  {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_S_ADDR, "auto"},
                                  {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_E_ADDR, "auto"}}));
}

TEST_F(KvtFilesOutput, ReservedBootRecordsTakeTheUsersPartitionInTheFirstThatAccepts) {
    KVT_RESERVED_LAYOUT layout;
    layout.scheme = 25;
    layout.user_family = 12;
    layout.die = 3700;
    KVT_UTIL_MBR_INFO first{"MBR_A", "GPT", "0x0", "0xFFF", {{"A1", "0x0", "0xFF", 256, false, true}}, false};
    KVT_UTIL_MBR_INFO second{"MBR_B", "GPT", "0x1000", "0x1FFF", {}, true};
    KVT_UTIL_MBR_INFO third{"MBR_C", "GPT", "0x2000", "0x2FFF", {}, true};
    layout.mbrs = {first, second, third};
    // Present but never asked for while there are boot records.
    layout.partitions = {{"IGNORED", "0x0", "0x1", 1, false, false}};
    KVT_UTIL_TEST::install_reserved_layouts({layout});

    EXPECT_TRUE(convert(sof(), path("out.pof"), {})) << testing::PrintToString(messages());
    const auto w = writes(KVT_CMD_OPT_FLASH_DEVICE);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0], (PAIRS{{KVT_CMD_PARAM_FLASH_DEVICE_ID, k_fd},
                           {KVT_CMD_PARAM_FLASH_DEVICE_MBR_ID, "MBR_A"},
                           {KVT_CMD_PARAM_FLASH_DEVICE_MBR_TYPE, "GPT"},
                           {KVT_CMD_PARAM_FLASH_DEVICE_MBR_S_ADDR, "0x0"},
                           {KVT_CMD_PARAM_FLASH_DEVICE_MBR_E_ADDR, "0xFFF"},
                           {KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_ID, "A1"},
                           {KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_RESERVED, "1"},
                           {KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_S_ADDR, "0x0"},
                           {KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_E_ADDR, "0xFF"},
                           {KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_FIXED_S_ADDR, "0"},
                           {KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_FIXED_E_ADDR, "1"},
                           {KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_SIZE, "256"}}));
    EXPECT_EQ(w[1][1].second, "MBR_B");
    EXPECT_EQ(w[2][1].second, "MBR_C");
    EXPECT_EQ(w[3], (PAIRS{{KVT_CMD_PARAM_FLASH_DEVICE_ID, k_fd},
                           {KVT_CMD_PARAM_FLASH_DEVICE_MBR_ID, "MBR_B"},
                           {KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_ID, "P1"},
                           {KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_S_ADDR, "auto"},
                           {KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_E_ADDR, "auto"}}));
    EXPECT_THAT(writes(KVT_CMD_OPT_ASSIGNMENT), ElementsAre(PAIRS{{KVT_CMD_PARAM_ASSIGNMENT_PARTITION_ID, "P1"},
                                                                  {KVT_CMD_PARAM_ASSIGNMENT_BITSTREAM_ID, k_bs}}));
}

TEST_F(KvtFilesOutput, InternalConfigurationImageGetsTheFlashPartitionOfItsDevice) {
    const std::string input = write_sof(m_dir / "cfm.sof", "SYNMRWCFM", 17, 64);
    EXPECT_TRUE(convert(input, path("out.pof"), {})) << testing::PrintToString(messages());
    EXPECT_THAT(writes(KVT_CMD_OPT_FLASH_DEVICE),
                ElementsAre(PAIRS{{KVT_CMD_PARAM_FLASH_DEVICE_ID, k_fd},
                                  {KVT_CMD_PARAM_FLASH_DEVICE_TYPE, "SYNMRWCFM"},
                                  {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_ID, "CFM0"},
                                  {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_S_ADDR, "auto"},
                                  {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_E_ADDR, "auto"}}));
    EXPECT_THAT(writes(KVT_CMD_OPT_ASSIGNMENT), ElementsAre(PAIRS{{KVT_CMD_PARAM_ASSIGNMENT_PARTITION_ID, "CFM0"},
                                                                  {KVT_CMD_PARAM_ASSIGNMENT_BITSTREAM_ID, k_bs}}));
}

TEST_F(KvtFilesOutput, FlashDeviceNeedsTheInputsDevice) {
    // An input of a kind that is not prechecked leaves no device.
    EXPECT_FALSE(convert(touch(m_dir / "design.hex"), path("out.pof"), {}));
    EXPECT_THAT(messages(), ElementsAre("19516: Detected Velthar settings error: The device of the input file is "
                                        "unknown, so the flash device of the output file cannot be set up."));
    EXPECT_THAT(groups(), ElementsAre(KVT_CMD_OPT_BITSTREAM, KVT_CMD_OPT_OUTPUT_FILE));
}

TEST_F(KvtFilesOutput, MissingOutputIsAnIncompleteCommand) {
    A::helper_image() = true;
    EXPECT_FALSE(A::f().execute());
    EXPECT_THAT(messages(), ElementsAre("19510: Incomplete command. Use \"-h\" or \"--help\" option to display "
                                        "command information."));
}

TEST_F(KvtFilesOutput, UsersFlashDeviceOptionsGoWithTheUsersPartition) {
    // Without reserved layouts they follow the user's partition.
    EXPECT_TRUE(convert(sof(), path("out.pof"), {"watchdog_value=7"})) << testing::PrintToString(messages());
    ASSERT_EQ(writes(KVT_CMD_OPT_FLASH_DEVICE).size(), 1u);
    EXPECT_EQ(writes(KVT_CMD_OPT_FLASH_DEVICE)[0].back(),
              (KVT_OPTION_PAIR{KVT_CMD_PARAM_FLASH_DEVICE_WATCHDOG_VALUE, "7"}));

    // When no reserved boot record takes added partitions there is no
    // user partition, and the options reach no file.
    A::fresh();
    kvt_test_hooks();
    m_recorder.clear();
    KVT_RESERVED_LAYOUT layout;
    layout.scheme = 25;
    layout.user_family = 12;
    layout.die = 3700;
    layout.mbrs = {KVT_UTIL_MBR_INFO{"MBR_A", "GPT", "0x0", "0xFFF", {}, false}};
    KVT_UTIL_TEST::install_reserved_layouts({layout});
    EXPECT_FALSE(convert(sof(), path("out.pof"), {"watchdog_value=7"}));
    ASSERT_EQ(writes(KVT_CMD_OPT_FLASH_DEVICE).size(), 1u);
    EXPECT_EQ(writes(KVT_CMD_OPT_FLASH_DEVICE)[0][1], (KVT_OPTION_PAIR{KVT_CMD_PARAM_FLASH_DEVICE_MBR_ID, "MBR_A"}));
    EXPECT_THAT(writes(KVT_CMD_OPT_ASSIGNMENT), ElementsAre(PAIRS{{KVT_CMD_PARAM_ASSIGNMENT_PARTITION_ID, "P1"},
                                                                  {KVT_CMD_PARAM_ASSIGNMENT_BITSTREAM_ID, k_bs}}));
    EXPECT_THAT(messages(), ElementsAre("19513: Option \"watchdog_value\" does not belong to any output file or "
                                        "secondary file(s)."));
}

}  // namespace kvt_files_output_test
