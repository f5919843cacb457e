// Whole STAPL files of flash-CPLD, MARROWICK and key-programming chains,
// written by the writer's create_output_file with the shipped template: each
// text passes tools/staplcheck.py, its data arrays decode to what the
// images hold, and its byte code, read back by the byte-code reader, sets
// the device-kind flags its arrays imply.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jbc_export.h"
#include "stapl/jam_array_decode.h"
#include "stapl/jam_flash_cpld_fixture.h"
#include "support/test_support.h"

namespace e2e_stapl_flash_cpld_test {

namespace {

namespace fs = std::filesystem;
using namespace flash_cpld_fixture;

class E2eStaplFlashCpld : public FLASH_CPLD_TEST {
protected:
    // Writes `name` for the chain; the text of a ".jam".
    std::string write(std::vector<PGM_CHAIN_ELEMENT*> chain, const std::string& name) {
        PGMIO_JAM writer;
        const fs::path out = m_dir.path() / name;
        EXPECT_TRUE(writer.create_output_file(&chain, FIO_PATH(out.string()), false)) << name;
        return fs::path(name).extension() == ".jam" ? test_support::read_text(out) : std::string();
    }
    // staplcheck.py's verdict on a text, and its words.
    int check(const std::string& name, std::string* said) {
        int status = 0;
        *said = test_support::command_output("/usr/bin/python3 " +
                                                 brenna_run::quote(VELLUM_SOURCE_DIR "/tools/staplcheck.py") + " " +
                                                 brenna_run::quote((m_dir.path() / name).string()) + " 2>&1",
                                             status);
        return status;
    }
    // The device-kind flags the byte-code reader gives a file.
    uint32_t jbc_flags(const std::string& name) {
        PGMIO_JBI_DATA reader;
        PGMIO_BITFIELD* image = nullptr;
        const bool loaded = reader.load_jam_file((m_dir.path() / name).string(), nullptr, &image);
        std::unique_ptr<PGMIO_BITFIELD> owned(image);
        EXPECT_TRUE(loaded) << name;
        EXPECT_EQ(reader.get_check_outcome(), PGMIO_JBI_CHECK_OUTCOME::PASSED) << name;
        return reader.get_device_kind_flags();
    }

    test_support::TempDir m_dir;
};

// Two RENDLE elements with flash rows, one with user flash.
TEST_F(E2eStaplFlashCpld, FlashCpldChain) {
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    owned.push_back(element("RENDLED1", 80, 1));
    owned.push_back(element("RENDLED1", 80, 2));
    add_ufm(*owned[1], 32, 3);
    const std::string text = write(raw(owned), "cpld.jam");
    std::string said;
    EXPECT_EQ(check("cpld.jam", &said), 0) << said;
    EXPECT_NE(text.find("INTEGER A143[2] = \n2, 2;\n"), std::string::npos);
    uint64_t n99 = 0, n100 = 0;
    const jam_decode::BYTES a99 = jam_decode::array_bits(text, "A99", &n99);
    const jam_decode::BYTES a100 = jam_decode::array_bits(text, "A100", &n100);
    const unsigned char* none = nullptr;
    EXPECT_EQ(bits_of(a99, n99), expected_rows({owned[0]->get_bitfield()->get_base_address(),
                                                owned[1]->get_bitfield()->get_base_address()},
                                               {5, 5}));
    EXPECT_EQ(bits_of(a100, n100), expected_rows({none, owned[1]->get_bitfield()->get_unvm_base_address()}, {0, 2}));
    write(raw(owned), "cpld.jbc");
    EXPECT_EQ(jbc_flags("cpld.jbc") & 0x0C, 0x04u);
}

// A MARROWICK element beside another device: A172 is its image.
TEST_F(E2eStaplFlashCpld, MarrowickChain) {
    MK_BLOCKS blocks(k_layout);
    // Programmed from its flash image, not from a speed-mode SRAM image.
    cfg_test_set_value("PGM_OLVAN10_POF_SPEEDMODE", "off");
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    owned.push_back(mk_element(k_layout_bits));
    const std::string text = write(raw(owned), "mk.jam");
    std::string said;
    EXPECT_EQ(check("mk.jam", &said), 0) << said;
    uint64_t n172 = 0;
    const jam_decode::BYTES a172 = jam_decode::array_bits(text, "A172", &n172);
    ASSERT_EQ(n172, k_layout_bits);
    EXPECT_EQ(0, std::memcmp(a172.data(), owned[0]->get_bitfield()->get_base_address(), k_layout_bits / 8));
    write(raw(owned), "mk.jbc");
    EXPECT_EQ(jbc_flags("mk.jbc") & 0x0C, 0x04u);
}

// Two key-programming elements, the last one's bits first.
TEST_F(E2eStaplFlashCpld, KeyProgrammingChain) {
    // The declarations read the key device's mode and JAM device type.
    jam_chain::RECORD_CONSTANTS constants(ZOD_AVOICE_INDEX::lookup_device("KEYORMANDV"), 0,
                                          jam_chain::GEOMETRY{256, 8});
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    owned.push_back(key_element("KEYORMANDV", 256, 0, 1));
    owned.push_back(key_element("KEYORMANDV", 256, 0, 2));
    const std::string text = write(raw(owned), "key.jam");
    std::string said;
    EXPECT_EQ(check("key.jam", &said), 0) << said;
    uint64_t n110 = 0;
    const jam_decode::BYTES a110 = jam_decode::array_bits(text, "A110", &n110);
    EXPECT_EQ(bits_of(a110, n110), concatenated({{owned[1]->get_bitfield()->get_key_data_base_address(), 256},
                                                 {owned[0]->get_bitfield()->get_key_data_base_address(), 256}}));
    write(raw(owned), "key.jbc");
    EXPECT_EQ(jbc_flags("key.jbc") & 0x0C, 0x00u);
}

}  // namespace

}  // namespace e2e_stapl_flash_cpld_test
