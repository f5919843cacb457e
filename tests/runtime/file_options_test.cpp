// PGMIO_FILE_OPTIONS, PGMIO_OPTION and PGMIO_FREQUENCY: edge cases, the
// clock tables, and clock divisors that do not fit a 32-bit word.
#include <gtest/gtest.h>

#include "support/test_support.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "noticer/noticer.h"
#include "pgmio_file_options.h"

namespace file_options_test {

namespace {

PGMIO_PCF_OPTIONS_ENUM key(uint32_t k) { return PGMIO_PCF_OPTIONS_ENUM(k); }

using test_support::internal_error;

uint32_t word(const PGMIO_FILE_OPTIONS& o, uint32_t k) { return static_cast<uint32_t>(o.get_option_value(key(k))); }

// The overloads stay distinct: a plain int (as a bare 0 or 5 is) picks none.
template <class V>
concept can_set_option = requires(PGMIO_FILE_OPTIONS& o, V v) { o.set_option_value(PGMIO_PCF_OPTIONS_ENUM(1), v); };
static_assert(!can_set_option<int>);
static_assert(can_set_option<uint32_t>);
static_assert(can_set_option<bool>);
static_assert(!std::is_constructible_v<PGMIO_OPTION, PGMIO_PCF_OPTIONS_ENUM, int, unsigned>);
static_assert(std::is_constructible_v<PGMIO_OPTION, PGMIO_PCF_OPTIONS_ENUM, uint32_t, unsigned>);
static_assert(std::is_constructible_v<PGMIO_OPTION, PGMIO_PCF_OPTIONS_ENUM, bool, unsigned>);
static_assert(std::is_constructible_v<PGMIO_OPTION, PGMIO_PCF_OPTIONS_ENUM, const unsigned char*, unsigned>);
static_assert(!std::is_copy_constructible_v<PGMIO_FILE_OPTIONS>);
static_assert(!std::is_copy_assignable_v<PGMIO_FILE_OPTIONS>);
static_assert(std::has_virtual_destructor_v<PGMIO_FILE_OPTIONS>);

}  // namespace

// ---- PGMIO_OPTION -------------------------------------------------------------

TEST(Option, WordKeepsItsLowBits) {
    PGMIO_OPTION o(key(7), 0x12345678u, 8);
    EXPECT_EQ(o.get_option(), key(7));
    EXPECT_EQ(o.n_bits(), 8u);
    EXPECT_EQ(static_cast<unsigned char*>(o)[0], 0x78);
    EXPECT_EQ(static_cast<uint32_t>(o), 0x78u);
    EXPECT_TRUE(static_cast<bool>(o));
    PGMIO_OPTION full(key(7), 0x89ABCDEFu, 32);
    EXPECT_EQ(static_cast<uint32_t>(full), 0x89ABCDEFu);
    PGMIO_OPTION twelve(key(7), 0xFFFFF000u, 12);
    EXPECT_EQ(static_cast<uint32_t>(twelve), 0u);
    EXPECT_FALSE(static_cast<bool>(twelve));
}

TEST(Option, FlagAndNegation) {
    PGMIO_OPTION o(key(3), false, 1);
    EXPECT_FALSE(static_cast<bool>(o));
    EXPECT_EQ(static_cast<uint32_t>(o), 0u);
    EXPECT_TRUE(static_cast<bool>(!o));
    PGMIO_OPTION t(key(3), true, 1);
    EXPECT_TRUE(static_cast<bool>(t));
    EXPECT_EQ(static_cast<uint32_t>(t), 1u);
    EXPECT_FALSE(static_cast<bool>(!t));
}

TEST(Option, AssignmentsChangeTheWidth) {
    PGMIO_OPTION o(key(3), true, 1);
    o = 5u;
    EXPECT_EQ(o.n_bits(), 32u);
    EXPECT_EQ(static_cast<uint32_t>(o), 5u);
    EXPECT_EQ(o.get_option(), key(3));
    o = false;
    EXPECT_EQ(o.n_bits(), 1u);
    EXPECT_FALSE(static_cast<bool>(o));
    PGM_BIT_ARRAY bits(40, 1);
    o = bits;
    EXPECT_EQ(o.n_bits(), 40u);
    EXPECT_EQ(static_cast<uint32_t>(o), 0xFFFFFFFFu);
    EXPECT_NE(static_cast<unsigned char*>(o), bits.data());
    PGMIO_OPTION other(key(9), 0x1234u, 16);
    o = other;
    EXPECT_EQ(o.get_option(), key(9));
    EXPECT_EQ(static_cast<uint32_t>(o), 0x1234u);
    o.set_option(key(11));
    EXPECT_EQ(o.get_option(), key(11));
}

TEST(Option, BytesArraysAndCopies) {
    const unsigned char bytes[3] = {0xAA, 0xBB, 0xFF};
    PGMIO_OPTION o(key(4), bytes, 20);
    EXPECT_EQ(o.n_bits(), 20u);
    EXPECT_EQ(static_cast<uint32_t>(o), 0xFBBAAu);
    PGMIO_OPTION high_only(key(4), bytes + 2, 0);
    EXPECT_FALSE(static_cast<bool>(high_only));
    EXPECT_EQ(static_cast<uint32_t>(high_only), 0u);
    EXPECT_TRUE(static_cast<bool>(!high_only));

    PGM_BIT_ARRAY array(o);
    EXPECT_EQ(array.n_bits(), 20u);
    EXPECT_NE(array.data(), static_cast<unsigned char*>(o));
    PGMIO_OPTION from_array(key(5), array);
    EXPECT_EQ(static_cast<uint32_t>(from_array), 0xFBBAAu);
    PGMIO_OPTION copy(from_array);
    EXPECT_EQ(copy.get_option(), key(5));
    EXPECT_EQ(static_cast<uint32_t>(copy), 0xFBBAAu);
    EXPECT_NE(static_cast<unsigned char*>(copy), static_cast<unsigned char*>(from_array));
}

TEST(Option, SetDataChangesNothing) {
    PGMIO_OPTION o(key(2), 0xABu, 8);
    char text[2] = {1, 2};
    o.set_data(7u);
    o.set_data(text, 16);
    o.set_data(true);
    EXPECT_EQ(o.get_option(), key(2));
    EXPECT_EQ(o.n_bits(), 8u);
    EXPECT_EQ(static_cast<uint32_t>(o), 0xABu);
}

TEST(Option, BadWidthsAreInternalErrors) {
    EXPECT_EQ(internal_error([] { PGMIO_OPTION o(key(1), true, 2); }), "n_bits == 1");
    EXPECT_EQ(internal_error([] { PGMIO_OPTION o(key(1), 1u, 33); }), "n_bits <= (8 * sizeof(DWORD))");
    EXPECT_EQ(internal_error([] { PGMIO_OPTION o(key(1), 1u, 32); }), "<none>");
}

// ---- PGMIO_FREQUENCY --------------------------------------------------------------

TEST(Frequency, Conversions) {
    EXPECT_DOUBLE_EQ(PGMIO_FREQUENCY("10 MHz").get_freq_in_mhz(), 10.0);
    EXPECT_DOUBLE_EQ(PGMIO_FREQUENCY("10 MHz").get_freq_in_khz(), 10000.0);
    EXPECT_DOUBLE_EQ(PGMIO_FREQUENCY("100 kHz").get_freq_in_mhz(), 0.1);
    EXPECT_DOUBLE_EQ(PGMIO_FREQUENCY("10.0 KHz").get_freq_in_mhz(), 0.01);
    EXPECT_DOUBLE_EQ(PGMIO_FREQUENCY("1.5 GHz").get_freq_in_mhz(), 1500.0);
    EXPECT_DOUBLE_EQ(PGMIO_FREQUENCY("12.3456 MHz").get_freq_in_mhz(), 12.3456);
    EXPECT_DOUBLE_EQ(PGMIO_FREQUENCY("abc").get_freq_in_mhz(), 0.0);
}

TEST(Frequency, CheckValid) {
    EXPECT_TRUE(PGMIO_FREQUENCY("133 MHz").check_valid_freq(133));
    EXPECT_TRUE(PGMIO_FREQUENCY("100 kHz").check_valid_freq(133));
    EXPECT_FALSE(PGMIO_FREQUENCY("134 MHz").check_valid_freq(133));
    EXPECT_FALSE(PGMIO_FREQUENCY("0 MHz").check_valid_freq(133));
    EXPECT_FALSE(PGMIO_FREQUENCY("abc").check_valid_freq(133));
    EXPECT_FALSE(PGMIO_FREQUENCY("-5 MHz").check_valid_freq(133));  // negative: unreadable
    EXPECT_FALSE(PGMIO_FREQUENCY("").check_valid_freq(133));
}

TEST(Frequency, CopyAndMove) {
    PGMIO_FREQUENCY a("20 MHz");
    PGMIO_FREQUENCY b(a);
    EXPECT_EQ(b.get_text(), "20 MHz");
    PGMIO_FREQUENCY c(std::move(a));
    EXPECT_EQ(c.get_text(), "20 MHz");
    EXPECT_EQ(a.get_text(), "");
    PGMIO_FREQUENCY d("1 Hz");
    d = b;
    EXPECT_DOUBLE_EQ(d.get_freq_in_mhz(), 20.0);
    d = std::move(c);
    EXPECT_EQ(d.get_text(), "20 MHz");
    EXPECT_EQ(c.get_text(), "");
}

// ---- PGMIO_FILE_OPTIONS -----------------------------------------------------------

TEST(FileOptions, Defaults) {
    PGMIO_FILE_OPTIONS o;
    EXPECT_EQ(o.get_clock_frequency(), 12.0);
    EXPECT_EQ(o.get_clock_freq_string(), "10 MHz");
    EXPECT_EQ(o.get_clock_divisor(), 1.0);
    EXPECT_TRUE(o.get_relative_address());
    EXPECT_EQ(o.get_n_pof_files(), 1);
    EXPECT_EQ(o.get_mode(), PGMIO_CS_1BIT_PASSIVE_SERIAL);
    EXPECT_STREQ(pgmio_config_scheme_name(o.get_mode()), "1-bit Passive Serial");
    const bool flags[] = {
        o.create_pof_file(),       o.create_pld_pof_file(),   o.create_ttf_file(),     o.create_rbf_file(),
        o.create_fif_file(),       o.create_dat_file(),       o.create_pfl_file(),     o.create_jam_file(),
        o.create_jbc_file(),       o.create_svf_file(),       o.create_isc_file(),     o.create_lcvs_bin_file(),
        o.create_hiof_file(),      o.create_ppb_file(),       o.create_signature_file(), o.create_cfg_jam_file(),
        o.create_cfg_jbc_file(),   o.create_cfg_svf_file(),   o.create_cfg_isc_file(), o.create_hex_file(),
        o.create_hexpof_file(),    o.create_flhex_file(),     o.create_galloch_hex(),  o.create_cfi_hex(),
        o.create_asc_hex(),        o.create_psof_file(),      o.create_sof_file(),     o.create_sbi_file(),
        o.create_sof_rpd_file(),   o.allow_partial_frame(),   o.get_ignore_prog_mode_check(),
        o.get_on_chip_compression(), o.get_use_auto_usercode(), o.get_use_eprom_auto_usercode(),
        o.get_use_gz_compression(), o.hex_address_count_up(), o.is_increment_jtag_eprom(),
        o.is_passive_bitslice_mode(), o.is_rsu_upgrade(),     o.is_disable_confdone_eprom(),
    };
    for (bool f : flags) EXPECT_FALSE(f);
    EXPECT_EQ(o.get_start_address(), 0u);
    EXPECT_EQ(o.get_puf_start_address(), 0u);
    EXPECT_EQ(o.get_hex_start_address(), 0u);
    EXPECT_EQ(o.get_file_system_start_address(), 0u);
    EXPECT_EQ(o.get_file_system_size(), 0u);
    std::string text = "x";
    o.get_configuration_eprom(text);
    EXPECT_EQ(text, "");
    text = "x";
    o.get_hps_file_names(text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(o.get_eprom_jtag_code(), 0u);
    for (uint32_t k = 0; k < 200; ++k) {
        const PGMIO_OPTION v = o.get_option_value(key(k));
        EXPECT_EQ(v.get_option(), key(0));
        EXPECT_EQ(v.n_bits(), 1u);
        EXPECT_FALSE(static_cast<bool>(v));
        EXPECT_EQ(static_cast<uint32_t>(v), 0u);
    }
}

TEST(FileOptions, RecordDefaults) {
    PGMIO_FILE_OPTIONS o;
    const PGMIO_SVF_OPTIONS* svf = o.get_svf_options();
    EXPECT_EQ(svf->automatic, 1u);
    EXPECT_EQ(svf->operation, 0);
    EXPECT_EQ(svf->voltage, 0);
    EXPECT_EQ(svf->tck_hz, 0);
    EXPECT_FALSE(svf->blank_check);
    EXPECT_FALSE(svf->skip_sram_config);
    const PGMIO_RU_OPTIONS* ru = o.get_rmt_upt_options();
    EXPECT_EQ(ru->update_mode, 0);
    EXPECT_FALSE(ru->flag_1 || ru->flag_2 || ru->flag_3);
    EXPECT_EQ(ru->data_size, 0u);
    const DSET_MK_DEV_OPTIONS_INFO* mk = o.get_internal_configuration_option();
    EXPECT_EQ(mk->por, 0u);
    EXPECT_TRUE(mk->io_pullup);
    EXPECT_TRUE(mk->spi_io_pullup);
    EXPECT_TRUE(mk->auto_reconfigure);
    EXPECT_FALSE(mk->isp_source || mk->secured_jtag || mk->verify_protect || mk->epof);
    EXPECT_FALSE(mk->watchdog_enabled);
    EXPECT_EQ(mk->watchdog_value, 0u);
    EXPECT_FALSE(mk->spi || mk->fallback_enabled);
    EXPECT_EQ(mk->fallback_address, 0u);
    EXPECT_TRUE(mk->use_ssmclk);
    EXPECT_EQ(mk->ufm_source, 0);
    EXPECT_EQ(mk->ufm_filepath, "");
    EXPECT_TRUE(mk->rpd_little_endian);
    EXPECT_FALSE(mk->enable_test);
    EXPECT_TRUE(mk->disable_test);
}

TEST(FileOptions, PlainAccessors) {
    PGMIO_FILE_OPTIONS o;
    o.set_create_pof_file(true);
    o.set_create_asc_hex(true);
    o.set_create_sof_rpd_file(true);
    EXPECT_TRUE(o.create_pof_file());
    EXPECT_TRUE(o.create_asc_hex());
    EXPECT_TRUE(o.create_sof_rpd_file());
    EXPECT_FALSE(o.create_pld_pof_file());
    o.allow_partial_frame(true);
    EXPECT_TRUE(o.allow_partial_frame());
    o.set_relative_address(false);
    EXPECT_FALSE(o.get_relative_address());
    o.set_hex_start_address(0xDEADBEEF);
    EXPECT_EQ(o.get_hex_start_address(), 0xDEADBEEFu);
    o.set_n_pof_files(3);
    EXPECT_EQ(o.get_n_pof_files(), 3);
    o.set_configuration_eprom("EPCQ64");
    std::string name;
    o.get_configuration_eprom(name);
    EXPECT_EQ(name, "EPCQ64");
    o.set_use_parallel_config();
    EXPECT_EQ(o.get_mode(), PGMIO_CONFIG_SCHEME(6));
    EXPECT_STREQ(pgmio_config_scheme_name(o.get_mode()), "Fast Passive Parallel");
    o.set_use_asc_config();
    EXPECT_EQ(o.get_mode(), PGMIO_CONFIG_SCHEME(7));
    o.set_mode(PGMIO_CS_ILLEGAL);
    EXPECT_STREQ(pgmio_config_scheme_name(o.get_mode()), "Illegal Configuration Scheme");
    o.set_rmt_upt_options(0xFF, true, false, true, 12345);
    EXPECT_EQ(o.get_rmt_upt_options()->update_mode, 0xFF);
    EXPECT_TRUE(o.get_rmt_upt_options()->flag_1);
    EXPECT_FALSE(o.get_rmt_upt_options()->flag_2);
    EXPECT_TRUE(o.get_rmt_upt_options()->flag_3);
    EXPECT_EQ(o.get_rmt_upt_options()->data_size, 12345u);
    o.get_internal_configuration_option()->por = 2;
    EXPECT_EQ(o.get_internal_configuration_option()->por, 2u);
}

TEST(FileOptions, SvfOptionsClearTheMarker) {
    PGMIO_FILE_OPTIONS o;
    o.set_svf_options(3, 4, 10000000, true, false);
    const PGMIO_SVF_OPTIONS* svf = o.get_svf_options();
    EXPECT_EQ(svf->automatic, 0u);
    EXPECT_EQ(svf->operation, 3);
    EXPECT_EQ(svf->voltage, 4);
    EXPECT_EQ(svf->tck_hz, 10000000);
    EXPECT_TRUE(svf->blank_check);
    EXPECT_FALSE(svf->skip_sram_config);
}

TEST(FileOptions, SettersStoreOptionValues) {
    PGMIO_FILE_OPTIONS o;
    o.set_data_width(8);
    o.set_prog_res(true);
    o.set_use_internal_clock(true);
    o.set_use_external_clock(true);
    o.set_eprom_jtag_code(0x1234);
    o.set_low_voltage(true);
    o.set_sclkdiv(7);
    o.set_cclkdiv(9);
    o.set_cclkdiv15(true);
    o.set_cclkdiv25(true);
    o.set_use_compression(true);
    o.set_clock_frequency_bits(3);
    const struct {
        uint32_t k, bits, value;
    } rows[] = {{1, 32, 8}, {2, 1, 1}, {5, 1, 1}, {6, 1, 1}, {10, 32, 0x1234}, {15, 1, 1},
                {22, 32, 7}, {24, 32, 9}, {26, 1, 1}, {27, 1, 1}, {28, 1, 1}, {29, 32, 3}};
    for (const auto& r : rows) {
        const PGMIO_OPTION v = o.get_option_value(key(r.k));
        EXPECT_EQ(v.get_option(), key(r.k));
        EXPECT_EQ(v.n_bits(), r.bits) << r.k;
        EXPECT_EQ(static_cast<uint32_t>(v), r.value) << r.k;
    }
    EXPECT_EQ(o.get_eprom_jtag_code(), 0x1234u);
    o.set_option_value(key(9), 0xCAFEu);
    EXPECT_EQ(word(o, 9), 0xCAFEu);
}

TEST(FileOptions, SettingAKeyTwiceReplacesItsValue) {
    PGMIO_FILE_OPTIONS o;
    o.set_use_compression(true);
    o.set_use_compression(true);
    EXPECT_EQ(o.get_option_value(key(28)).n_bits(), 1u);
    EXPECT_TRUE(static_cast<bool>(o.get_option_value(key(28))));
    o.set_option_value(key(28), 5u);
    EXPECT_EQ(o.get_option_value(key(28)).n_bits(), 32u);
    EXPECT_EQ(word(o, 28), 5u);
    o.set_use_compression(false);
    EXPECT_EQ(o.get_option_value(key(28)).n_bits(), 1u);
    EXPECT_FALSE(static_cast<bool>(o.get_option_value(key(28))));
}

TEST(FileOptions, ClockFrequencyOnTheInternalOscillator) {
    const struct {
        double given, used;
        uint32_t code;
    } rows[] = {{10.0, 12.0, 0}, {33.0, 50.0, 1}, {50.0, 66.7, 2}, {66.0, 88.0, 3}, {20.0, 20.0, 0}, {12.0, 12.0, 0}};
    for (const auto& r : rows) {
        PGMIO_FILE_OPTIONS o;
        o.set_use_external_clock(false);
        o.set_clock_frequency(r.given);
        EXPECT_EQ(o.get_clock_frequency(), r.used) << r.given;
        EXPECT_EQ(word(o, 29), r.code) << r.given;
        EXPECT_EQ(o.get_option_value(key(29)).n_bits(), 32u);
    }
    PGMIO_FILE_OPTIONS unset;  // no option 6 at all reads as the internal clock
    unset.set_clock_frequency(33.0);
    EXPECT_EQ(unset.get_clock_frequency(), 50.0);
}

TEST(FileOptions, ClockFrequencyOnTheExternalClock) {
    PGMIO_FILE_OPTIONS o;
    o.set_use_external_clock(true);
    o.set_clock_frequency(33.0);
    EXPECT_EQ(o.get_clock_frequency(), 33.0);
    EXPECT_EQ(word(o, 29), 0u);
}

TEST(FileOptions, ClockFrequencyFromText) {
    PGMIO_FILE_OPTIONS o;
    o.set_clock_frequency(std::string());
    EXPECT_EQ(o.get_clock_freq_string(), "10 MHz");
    EXPECT_EQ(o.get_clock_frequency(), 12.0);
    o.set_clock_frequency(std::string("33 MHz"));
    EXPECT_EQ(o.get_clock_freq_string(), "33 MHz");
    EXPECT_EQ(o.get_clock_frequency(), 50.0);
    o.set_use_external_clock(true);
    o.set_clock_frequency(std::string("25000 kHz"));
    EXPECT_EQ(o.get_clock_frequency(), 25.0);
}

TEST(FileOptions, ClockDivisor) {
    PGMIO_FILE_OPTIONS o;
    o.set_clock_divisor(1.0);
    EXPECT_EQ(word(o, 22), 1u);  // 12 MHz, divisor 1
    EXPECT_EQ(word(o, 24), 0u);
    o.set_clock_divisor(1.5);
    EXPECT_EQ(word(o, 26), 1u);
    EXPECT_EQ(word(o, 27), 0u);
    EXPECT_EQ(word(o, 24), 0u);
    EXPECT_EQ(o.get_clock_divisor(), 1.5);
    o.set_clock_divisor(2.5);
    EXPECT_EQ(word(o, 26), 0u);
    EXPECT_EQ(word(o, 27), 1u);
    EXPECT_EQ(word(o, 24), 0u);
    o.set_clock_divisor(4.0);
    EXPECT_EQ(word(o, 26), 0u);
    EXPECT_EQ(word(o, 27), 0u);
    EXPECT_EQ(word(o, 24), 3u);
    EXPECT_EQ(o.get_option_value(key(24)).n_bits(), 32u);
    EXPECT_EQ(o.get_option_value(key(26)).n_bits(), 1u);

    PGMIO_FILE_OPTIONS fifty;
    fifty.set_use_external_clock(true);
    fifty.set_clock_frequency(50.0);
    fifty.set_clock_divisor(1.0);
    EXPECT_EQ(word(fifty, 22), 4u);
    fifty.set_clock_frequency(20.0);
    fifty.set_clock_divisor(2.0);  // a quotient of exactly 10 MHz
    EXPECT_EQ(word(fifty, 22), 0u);
    EXPECT_EQ(word(fifty, 24), 1u);
}

// Values that do not fit a 32-bit word store 0.
TEST(FileOptions, DivisorOutOfRangeStoresZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double d : {0.0, -1.0, nan, 1e-300, -1e-300, inf, -inf, 1e12}) {
        PGMIO_FILE_OPTIONS o;
        o.set_clock_divisor(d);
        EXPECT_EQ(word(o, 24), 0u) << d;
        EXPECT_EQ(word(o, 22), 0u) << d;
        if (std::isnan(d))
            EXPECT_TRUE(std::isnan(o.get_clock_divisor()));
        else
            EXPECT_EQ(o.get_clock_divisor(), d);
    }
    PGMIO_FILE_OPTIONS big;
    big.set_clock_divisor(4294967296.0);  // d - 1 is the largest word
    EXPECT_EQ(word(big, 24), 0xFFFFFFFFu);
    big.set_clock_divisor(4294967297.0);
    EXPECT_EQ(word(big, 24), 0u);
    PGMIO_FILE_OPTIONS half;
    half.set_clock_divisor(0.5);  // -0.5 truncates to 0
    EXPECT_EQ(word(half, 24), 0u);
    EXPECT_EQ(word(half, 22), 2u);  // (24 + 9.9999) / 10 - 1
}

}  // namespace file_options_test
