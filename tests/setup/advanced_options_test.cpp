// The advanced conversion options and their bridge to the settings store:
// start values, what commit writes (and leaves out at the keep values), what
// init reads back, and the reloads that drop uncommitted settings. The
// settings file is a real file in a temporary folder (VELLUM_INI), so the
// reloads read it.
#include <gtest/gtest.h>

#include <string>

#include "pgmio_ccf_export.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace advanced_options_test {

namespace {

using test_support::ScopedEnv;
using test_support::TempDir;

class AdvancedOptions : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::write_text(ini, "PGMIO_PLC_FINE_TUNING_KNOB = 9\n");
        cfg_test_clear();
        cfg_close_ini_file();
    }
    void TearDown() override {
        cfg_test_clear();
        cfg_close_ini_file();
    }
    TempDir dir;
    std::string ini = (dir / "tessaly.ini").string();
    ScopedEnv env{"VELLUM_INI", ini};
};

// The option settings commit may write, with what they hold now ("" unset).
std::string written(const char* name) { return cfg_get_value(name); }

TEST_F(AdvancedOptions, NewRecordHoldsTheKeepValuesAndSwitchesTheGateOff) {
    cfg_set_value("PGMW_USING_DVQ_ADVANCED_OPTIONS", "1");
    PGMIO_DVQ_ADVANCED_OPTIONS options;
    EXPECT_EQ(options.get_ignore_lcvs_id_check_state(), 1);
    EXPECT_EQ(options.get_ignore_condone_checks_state(), 2);
    EXPECT_EQ(options.get_plc_adjustment(), 0);
    EXPECT_EQ(options.get_n_post_chain_bitstream_pad_bytes(), -1);
    EXPECT_EQ(options.get_n_post_device_bitstream_pad_bytes(), -1);
    EXPECT_EQ(options.get_bitslice_pre_padding(), 1);
    EXPECT_EQ(options.get_asc_asx1_dummy_clk(), 0);
    EXPECT_EQ(options.get_asc_asx4_dummy_clk(), 0);
    EXPECT_EQ(cfg_get_value("PGMW_USING_DVQ_ADVANCED_OPTIONS"), "0");
    // The first init reads no option, though the file has one.
    EXPECT_EQ(cfg_get_int_value("PGMIO_PLC_FINE_TUNING_KNOB", 0), 9);
}

TEST_F(AdvancedOptions, CommitWritesWhatIsNotAtItsKeepValue) {
    {
        // Just constructed: only the LCVS ID check, and the gate on.
        PGMIO_DVQ_ADVANCED_OPTIONS options;
        options.commit();
        EXPECT_EQ(written("PGMIO_IGNORE_LCVS_ID_CHECK"), "1");
        EXPECT_EQ(written("PGMIO_IGNORE_CONDONE_CHECKS"), "");
        EXPECT_EQ(written("PGMIO_ASx1_DUMMY_CLK"), "");
        EXPECT_EQ(written("PGMIO_USING_DVQ_ADVANCED_OPTIONS"), "1");
    }
    {
        // Every field at its keep value: nothing but the gate, off.
        PGMIO_DVQ_ADVANCED_OPTIONS options;
        options.set_ignore_lcvs_id_check_state(2);
        options.set_asc_asx1_dummy_clk(5);  // bit 7 clear: not set
        options.commit();
        for (const char* name : {"PGMIO_IGNORE_LCVS_ID_CHECK", "PGMIO_IGNORE_CONDONE_CHECKS",
                                 "PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES", "PGMIO_POST_DEVICE_BITSTREAM_PAD_BYTES",
                                 "PGMIO_BITSLICE_PRE_PADDING", "PGMIO_ASx1_DUMMY_CLK", "PGMIO_ASx4_DUMMY_CLK"})
            EXPECT_EQ(written(name), "") << name;
        EXPECT_EQ(written("PGMIO_PLC_FINE_TUNING_KNOB"), "9");  // the file's, untouched
        EXPECT_EQ(written("PGMIO_USING_DVQ_ADVANCED_OPTIONS"), "0");
    }
    {
        PGMIO_DVQ_ADVANCED_OPTIONS options;
        options.set_ignore_lcvs_id_check_state(0);
        options.set_ignore_condone_checks_state(1);
        options.set_plc_adjustment(-3);
        options.set_n_post_chain_bitstream_pad_bytes(16);
        options.set_n_post_device_bitstream_pad_bytes(0);
        options.set_bitslice_pre_padding(0);
        options.set_asc_asx1_dummy_clk(0x85);
        options.set_asc_asx4_dummy_clk(0xC3);
        options.commit();
        EXPECT_EQ(written("PGMIO_IGNORE_LCVS_ID_CHECK"), "0");
        EXPECT_EQ(written("PGMIO_IGNORE_CONDONE_CHECKS"), "1");
        EXPECT_EQ(written("PGMIO_PLC_FINE_TUNING_KNOB"), "-3");
        EXPECT_EQ(written("PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES"), "16");
        EXPECT_EQ(written("PGMIO_POST_DEVICE_BITSTREAM_PAD_BYTES"), "0");
        EXPECT_EQ(written("PGMIO_BITSLICE_PRE_PADDING"), "0");
        EXPECT_EQ(written("PGMIO_ASx1_DUMMY_CLK"), "133");  // the whole byte
        EXPECT_EQ(written("PGMIO_ASx4_DUMMY_CLK"), "195");
        EXPECT_EQ(written("PGMIO_USING_DVQ_ADVANCED_OPTIONS"), "1");

        // A later init of the record reads them back from the settings
        // (dummy clocks as their counts). A new record would not: its first
        // init reloads the file, which drops what commit set in memory.
        options.set_ignore_lcvs_id_check_state(2);
        options.set_ignore_condone_checks_state(2);
        options.set_plc_adjustment(0);
        options.set_n_post_chain_bitstream_pad_bytes(-1);
        options.set_n_post_device_bitstream_pad_bytes(-1);
        options.set_bitslice_pre_padding(1);
        options.set_asc_asx1_dummy_clk(0);
        options.set_asc_asx4_dummy_clk(0);
        options.init();
        EXPECT_EQ(options.get_ignore_lcvs_id_check_state(), 0);
        EXPECT_EQ(options.get_ignore_condone_checks_state(), 1);
        EXPECT_EQ(options.get_plc_adjustment(), -3);
        EXPECT_EQ(options.get_n_post_chain_bitstream_pad_bytes(), 16);
        EXPECT_EQ(options.get_n_post_device_bitstream_pad_bytes(), 0);
        EXPECT_EQ(options.get_bitslice_pre_padding(), 0);
        EXPECT_EQ(options.get_asc_asx1_dummy_clk(), 5);
        EXPECT_EQ(options.get_asc_asx4_dummy_clk(), 3);

        PGMIO_DVQ_ADVANCED_OPTIONS fresh;
        EXPECT_EQ(written("PGMIO_PLC_FINE_TUNING_KNOB"), "9");
    }
}

TEST_F(AdvancedOptions, LaterInitReadsOnlyWhenTheGateIsOn) {
    PGMIO_DVQ_ADVANCED_OPTIONS options;
    options.init();  // gate off: nothing read, though the file has a value
    EXPECT_EQ(options.get_plc_adjustment(), 0);

    cfg_set_value("PGMIO_USING_DVQ_ADVANCED_OPTIONS", "1");
    cfg_set_value("PGMIO_BITSLICE_PRE_PADDING", "7");
    options.init();
    EXPECT_EQ(options.get_plc_adjustment(), 9);
    EXPECT_EQ(options.get_bitslice_pre_padding(), 1);  // any non-zero value is 1
    EXPECT_EQ(options.get_ignore_lcvs_id_check_state(), 0);  // unset: off
    EXPECT_EQ(options.get_n_post_chain_bitstream_pad_bytes(), -1);
}

TEST_F(AdvancedOptions, DestroyedRecordDropsWhatWasSetUnlessTheGateIsOn) {
    {
        PGMIO_DVQ_ADVANCED_OPTIONS options;
        options.set_plc_adjustment(4);
        options.commit();
        cfg_set_value("PGMIO_USING_DVQ_ADVANCED_OPTIONS", "0");
    }
    EXPECT_EQ(cfg_get_value("PGMIO_PLC_FINE_TUNING_KNOB"), "9");  // reloaded from the file
    {
        PGMIO_DVQ_ADVANCED_OPTIONS options;
        options.set_plc_adjustment(4);
        options.commit();  // gate on
    }
    EXPECT_EQ(cfg_get_value("PGMIO_PLC_FINE_TUNING_KNOB"), "4");  // kept for the engine
}

}  // namespace

}  // namespace advanced_options_test
