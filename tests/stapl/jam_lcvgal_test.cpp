// Whole STAPL files of the shipped configuration devices whose data the
// column loops write: an LCV2 (family 26, array A53) and an LCV4 (GALLOCH,
// arrays A62 and A63). Each element is built in memory from a patterned
// image, written as text and byte code through the shipped template, checked
// by tools/staplcheck.py, its arrays decoded against the image, and its byte
// code read back for the device-kind flags its arrays imply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "stapl/jam_test_writer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jbc_export.h"
#include "pgmio_pcf_info_export.h"
#include "stapl/jam_array_decode.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace jam_lcvgal_test {

namespace {

using BYTES = std::vector<unsigned char>;

// A patterned image of `n_bytes` (no 0xFF run, so no GALLOCH page is blank).
BYTES pattern(size_t n_bytes) {
    BYTES b(n_bytes);
    for (size_t i = 0; i < n_bytes; ++i) b[i] = static_cast<unsigned char>(i * 0x3Bu + (i >> 8) * 7u + 0x11u);
    return b;
}

// An element of `device` whose object file holds `image`, its programming
// data loaded into the array map from the image.
std::unique_ptr<PGM_CHAIN_ELEMENT> element_of(const std::string& device, const BYTES& image, const std::string& path) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(device);
    if (d == nullptr) return nullptr;
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(d);
    auto* bits = new PGMIO_BITFIELD("test", uint64_t{image.size()} * 8, false, 0, false, 0, false, 0, false);
    std::copy(image.begin(), image.end(), bits->get_base_address());
    element->set_bitfield(bits);
    element->set_path(FIO_PATH(path));
    element->create_pcf_tree(false);
    return element;
}

// A bit string of `n` bits of `value`, least significant first.
std::string number_bits(uint64_t value, unsigned n) {
    std::string s;
    for (unsigned k = 0; k < n; ++k) s += ((value >> k) & 1u) ? '1' : '0';
    return s;
}
std::string bits_of(const BYTES& b, uint64_t first = 0, uint64_t n = UINT64_MAX) {
    std::string s;
    const uint64_t end = std::min<uint64_t>(uint64_t{b.size()} * 8, n == UINT64_MAX ? UINT64_MAX : first + n);
    for (uint64_t k = first; k < end; ++k) s += jam_decode::bit_at(b, k) ? '1' : '0';
    return s;
}

class JamLcvGalloch : public test_support::SettingsFixture {
protected:
    // Writes `stem`.jam and `stem`.jbc for the chain, checks both with the
    // checker and gives the text.
    std::string write_and_check(std::vector<PGM_CHAIN_ELEMENT*>& chain, const std::string& stem) {
        for (const std::string ext : {".jam", ".jbc"}) {
            SCOPED_TRACE(ext);
            MSG_RECORDER recorder;
            PGMIO_JAM writer;
            EXPECT_TRUE(writer.create_output_file(&chain, FIO_PATH((m_dir.path() / (stem + ext)).string()), false))
                << testing::PrintToString(test_support::message_lines(recorder));
        }
        const std::string jam = (m_dir.path() / (stem + ".jam")).string();
        const std::string checker = "/usr/bin/python3 " VELLUM_SOURCE_DIR "/tools/staplcheck.py ";
        int status = 0;
        std::string said = test_support::command_output(checker + jam + " 2>&1", status);
        EXPECT_EQ(status, 0) << said;
        said = test_support::command_output(
            checker + "--jbc --text " + jam + " " + (m_dir.path() / (stem + ".jbc")).string() + " 2>&1", status);
        EXPECT_EQ(status, 0) << said;
        return test_support::read_text(m_dir.path() / (stem + ".jam"));
    }

    // The byte code read back: the device-kind flags 0x04 (programming
    // data) and 0x08 (configuration data).
    uint32_t byte_code_flags(const std::string& stem) {
        PGMIO_JBI_DATA reader;
        PGMIO_BITFIELD* read = nullptr;
        EXPECT_TRUE(reader.load_jam_file((m_dir.path() / (stem + ".jbc")).string(), nullptr, &read));
        std::unique_ptr<PGMIO_BITFIELD> owned(read);
        return reader.get_device_kind_flags() & 0x0Cu;
    }

    test_support::TempDir m_dir;
};

// LCV2: four columns of 32 words (register of 32 bits, sixteen passes a
// column) walk the image in order, so A53 is the image itself.
TEST_F(JamLcvGalloch, Lcv2FileCarriesItsImageInA53) {
    const BYTES image = pattern(256);
    std::unique_ptr<PGM_CHAIN_ELEMENT> lcv = element_of("LCV2", image, (m_dir.path() / "lcv2.pof").string());
    ASSERT_NE(lcv, nullptr);
    std::vector<PGM_CHAIN_ELEMENT*> chain{lcv.get()};
    const std::string text = write_and_check(chain, "lcv2");

    uint64_t n_bits = 0;
    const BYTES a53 = jam_decode::array_bits(text, "A53", &n_bits);
    EXPECT_EQ(n_bits, 2048u);
    EXPECT_EQ(a53, image);
    EXPECT_EQ(byte_code_flags("lcv2"), 0x04u);
}

// LCV4: one page of 1024 words from the image. A62 holds the chain's total
// (bit 0), the page's block header (start 0, bit count) and the page's
// halfwords of 16 bits; A63 the same block with each halfword's read
// preceded by the bits 0, 1.
TEST_F(JamLcvGalloch, Lcv4FileCarriesItsPageInA62AndA63) {
    const BYTES image = pattern(4096);
    std::unique_ptr<PGM_CHAIN_ELEMENT> gal = element_of("LCV4", image, (m_dir.path() / "lcv4.pof").string());
    ASSERT_NE(gal, nullptr);
    std::vector<PGM_CHAIN_ELEMENT*> chain{gal.get()};
    const std::string text = write_and_check(chain, "lcv4");

    const uint64_t page = 32768;
    const BYTES a62 = jam_decode::array_bits(text, "A62");
    EXPECT_EQ(bits_of(a62), number_bits(page, 32) + number_bits(0, 32) + number_bits(page, 32) + bits_of(image));

    const uint64_t read = 2048 * 18;
    std::string expected = number_bits(read, 32) + number_bits(0, 32) + number_bits(read, 32);
    for (uint64_t w = 0; w < 2048; ++w) expected += "01" + bits_of(image, w * 16, 16);
    EXPECT_EQ(bits_of(jam_decode::array_bits(text, "A63")), expected);
    EXPECT_EQ(byte_code_flags("lcv4"), 0x04u);
}


// A configuration device whose record gives no silicon-id parameter set
// cannot be identified by its procedures: the file is refused with the
// device's name (210066), and nothing is left.
TEST_F(JamLcvGalloch, DeviceWithoutSiliconIdDataIsRefusedByName) {
    for (const char* device : {"LCV2", "LCV4"}) {
        SCOPED_TRACE(device);
        RECORD_CHANGE change(device);
        change.record().set_n_sid_values(0);
        const std::string stem = std::string("no_id_") + device;
        std::unique_ptr<PGM_CHAIN_ELEMENT> element =
            element_of(device, pattern(4096), (m_dir.path() / (stem + ".pof")).string());
        ASSERT_NE(element, nullptr);
        std::vector<PGM_CHAIN_ELEMENT*> chain{element.get()};
        MSG_RECORDER recorder;
        PGMIO_JAM writer;
        EXPECT_FALSE(writer.create_output_file(&chain, FIO_PATH((m_dir.path() / (stem + ".jam")).string()), false));
        EXPECT_EQ(test_support::message_ids(recorder), std::vector<unsigned>{210066});
        ASSERT_FALSE(recorder.records().empty());
        EXPECT_NE(recorder.records()[0].text.find(device), std::string::npos) << recorder.records()[0].text;
        EXPECT_FALSE(std::filesystem::exists(m_dir.path() / (stem + ".jam")));
    }
}

}  // namespace

}  // namespace jam_lcvgal_test
