// The setup's single-image outputs: write_pof (one image as a programmer
// object file, read back through the container reader; images lacking a
// part of the device's "pof" list) and write_smh (the first element's
// sensitivity map as a hexadecimal-record file: no element, no map, no
// definition, masks the definition refuses, the section the map's own
// definition builds, faked services whose bytes srec_cat reads back, and a
// writer failure).
//
// Devices of the shipped synthetic database: SYNIMG32 ("pof" list: creator,
// name, comment, CRAM, option register, user code) and SYNIMG16 (its "pof"
// list also names CFF_DATA, POFID, ERAM_DATA and MCU_DATA); SYNSEU1, the
// sensitivity device of 8 rows x 4 columns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pof2_sensitivity_services.h"
#include "pgmio_pofio_export.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"
#include "prefstore/prefstore.h"
#include "seu/seu_fixture.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace outputs_test {

namespace {

namespace fs = std::filesystem;
using test_support::read_bytes;

const ZOD_AVOICE* device(const std::string& name) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
}

// An image of the device's size (SYNIMG32: 64 bits, 32-bit option register;
// SYNIMG16: 96 bits, 16-bit register; SYNSEU1: 32 bits) with recognisable
// bytes.
std::unique_ptr<PGMIO_BITFIELD> make_image(const std::string& name) {
    const bool wide = name == "SYNIMG32";
    const uint64_t bits = wide ? 64 : name == "SYNSEU1" ? 32 : 96;
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", bits, false, 0, false, 0, false, wide ? 32 : 16, false);
    for (uint64_t i = 0; i < image->get_byte_size(); ++i) image->get_base_address()[i] = uint8_t(i * 29u + 7u);
    if (wide)
        image->set_option_reg(uint32_t{0x89ABCDEF});
    else
        image->set_option_reg(static_cast<uint16_t>(0x4321));
    image->set_jtag_user_code(wide ? 0x5Au : 0x01020304u);
    image->set_comment("single image");
    return image;
}

std::vector<uint8_t> main_bytes(const PGMIO_BITFIELD& image) {
    const unsigned char* p = image.get_base_address();
    return p ? std::vector<uint8_t>(p, p + image.get_byte_size()) : std::vector<uint8_t>{};
}

class SetupOutputs : public test_support::SettingsFixture {
protected:
    void TearDown() override {
        pgmio_pof2_sensitivity_services() = pgmio_pof2_default_sensitivity_services();
        SettingsFixture::TearDown();
    }

    std::unique_ptr<PGMIO_CCF> make_setup(const fs::path& output) {
        return std::make_unique<PGMIO_CCF>(FIO_PATH(output.string()), "NONE", &options, 1, 1, false, 10.0, 1.0,
                                           false, true);
    }
    // A chain element of the device holding an image and, when `map_bytes`
    // is not empty, a sensitivity map of those bytes.
    static PGM_CHAIN_ELEMENT* element_with_map(const std::string& name, const std::vector<uint8_t>& map_bytes) {
        auto* element = new PGM_CHAIN_ELEMENT(device(name));
        element->set_bitfield(make_image(name).release());
        if (!map_bytes.empty()) element->set_sensitivity_map(new PGMIO_SENSITIVITY_MAP(map_bytes, name));
        return element;
    }

    test_support::TempDir dir;
    PGMIO_FILE_OPTIONS options;
};

// ---- write_pof ---------------------------------------------------------------------

TEST_F(SetupOutputs, WritePofWritesTheImageThatTheReaderGivesBackOrRefusesWithoutAFile) {
    fs::create_directories(dir / "sub");
    test_support::write_text(dir / "plain", "a file, not a folder");
    auto with_cff = [] {
        auto image = make_image("SYNIMG16");
        unsigned char* cff = pgmio_bitfield_alloc(2);
        cff[0] = 0xC3;
        cff[1] = 0x3C;
        image->set_cff_base_address(cff);
        image->set_cff_bit_size(16);
        return image;
    };
    struct CASE {
        const char* name;
        const char* device;
        std::unique_ptr<PGMIO_BITFIELD> image;
        fs::path path;     // as passed
        fs::path written;  // the file the reader reads; empty: refused
        unsigned message;  // the one message of a refusal
        const char* text;  // in that message
    };
    CASE cases[] = {
        // The writer names the file by its kind: "one.POF" becomes "one.pof".
        {"an image the list is filled from", "SYNIMG32", make_image("SYNIMG32"), dir / "sub" / "one.POF",
         dir / "sub" / "one.pof", 0, nullptr},
        {"an image without the optional ERAM and MCU areas", "SYNIMG16", with_cff(), dir / "two.pof",
         dir / "two.pof", 0, nullptr},
        {"an SRAM object image without the CFF area", "SYNIMG16", make_image("SYNIMG16"), dir / "three.pof", {},
         20398, "The image has no CFF_DATA area"},
        {"a path under a regular file", "SYNIMG32", make_image("SYNIMG32"), dir / "plain" / "four.pof", {}, 210006,
         "plain/four.pof"},
    };
    for (CASE& c : cases) {
        SCOPED_TRACE(c.name);
        MSG_RECORDER recorder;
        const bool ok = PGMIO_CCF::write_pof(FIO_PATH(c.path.string()), c.image.get(), device(c.device));
        if (c.written.empty()) {
            EXPECT_FALSE(ok);
            ASSERT_EQ(recorder.records().size(), 1u);
            EXPECT_EQ(recorder.records()[0].id, c.message);
            EXPECT_NE(recorder.records()[0].text.find(c.text), std::string::npos) << recorder.records()[0].text;
            EXPECT_FALSE(fs::exists(c.path));
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_TRUE(recorder.records().empty());
        PGMIO_POFIO pofio(device(c.device), "pof");
        PGMIO_BITFIELD* read = nullptr;
        ASSERT_TRUE(pofio.read_file(FIO_PATH(c.written.string()), &read, nullptr, nullptr, nullptr));
        std::unique_ptr<PGMIO_BITFIELD> back(read);
        EXPECT_EQ(back->get_qword_bit_size(), c.image->get_qword_bit_size());
        EXPECT_EQ(main_bytes(*back), main_bytes(*c.image));
        EXPECT_EQ(back->get_option_reg(), c.image->get_option_reg());
        EXPECT_EQ(back->get_jtag_user_code(), c.image->get_jtag_user_code());
        EXPECT_EQ(back->get_comment(), "single image");
        EXPECT_EQ(back->get_cff_bit_size(), c.image->get_cff_bit_size());
        EXPECT_EQ(back->get_eram_bit_size(), 0u);
    }
    // Only the two files written are left.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir.path()), fs::recursive_directory_iterator{}), 4);
}

// ---- write_smh ---------------------------------------------------------------------

struct FAKE {
    static inline bool built = true;
    static inline uint32_t crc = 0;
    static inline const ZOD_AVOICE* device = nullptr;
};

// Services whose data holds five known bytes (or none when FAKE::built is
// false); they note the definition's device and the CRC.
void install_fake_services() {
    PGMIO_POF2_SENSITIVITY_SERVICES& s = pgmio_pof2_sensitivity_services();
    s.create_asd_data = [](PGMIO_SENSITIVITY_DEFINITION* d, PGMIO_SENSITIVITY_MAP_DATA* data, uint32_t crc) {
        FAKE::device = d->m_device;
        FAKE::crc = crc;
        if (FAKE::built) data->set_smh_bytes(new uint8_t[5]{0x11, 0x22, 0x33, 0x44, 0x55}, 5);
        return FAKE::built;
    };
}

// SYNSEU1 carries the worked sensitivity definition (seu/seu_fixture.h),
// SYNIMG16 none.
TEST_F(SetupOutputs, WriteSmhWritesTheBuiltSensitivityDataOrSaysWhyNot) {
    test_support::write_text(dir / "plain", "a file, not a folder");
    const std::vector<uint8_t> use = seu_fixture::k_worked_use;
    struct CASE {
        const char* name;
        const char* device;  // of the chain element; null: no element
        std::vector<uint8_t> map;  // empty: no map
        bool fake;
        bool built;
        fs::path output;
        std::vector<unsigned> ids;  // the messages posted, in order
        const char* reason;         // in the last one
        std::vector<uint8_t> bytes;  // of the file; empty: no file
    };
    const std::vector<uint8_t> fake_bytes = {0x11, 0x22, 0x33, 0x44, 0x55};
    const std::vector<uint8_t> worked =
        seu_fixture::worked_tagged_section(pgmio_sensitivity_crc32(make_image("SYNSEU1")->get_base_address(), 32));
    const CASE cases[] = {
        {"no chain element", nullptr, {}, false, true, dir / "a", {}, nullptr, {}},
        {"an element without a map", "SYNSEU1", {}, false, true, dir / "b", {210111}, "Advanced SEU Detection", {}},
        {"no definition for the device", "SYNIMG16", {1, 2, 3}, false, true, dir / "c", {20398},
         "No sensitivity definition was found for device SYNIMG16.", {}},
        {"masks that do not cover the definition's grid", "SYNSEU1", {1, 2, 3}, false, true, dir / "d",
         {210111, 20398}, "The sensitivity data of device SYNSEU1 could not be built.", {}},
        {"the device's definition builds the section", "SYNSEU1", use, false, true, dir / "e", {210109, 210110},
         "critical bits", worked},
        {"faked data not built", "SYNSEU1", use, true, false, dir / "f", {20398}, "could not be built", {}},
        {"faked data written", "SYNSEU1", use, true, true, dir / "g", {}, nullptr, fake_bytes},
        {"faked data, the writer fails", "SYNSEU1", use, true, true, dir / "plain" / "h", {210006}, "plain/h.hexout",
         {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        pgmio_pof2_sensitivity_services() = pgmio_pof2_default_sensitivity_services();
        if (c.fake) install_fake_services();
        FAKE::built = c.built;
        FAKE::crc = 0;
        FAKE::device = nullptr;
        auto setup = make_setup(c.output);
        if (c.device) {
            ASSERT_TRUE(setup->add_chain_element(element_with_map(c.device, c.map), 0, 0, 0));
        }
        MSG_RECORDER recorder;
        EXPECT_EQ(setup->write_smh(), !c.bytes.empty());
        const fs::path written = fs::path(c.output.string() + ".hexout");
        std::vector<unsigned> ids;
        for (const auto& r : recorder.records()) ids.push_back(r.id);
        EXPECT_EQ(ids, c.ids);
        if (!c.ids.empty() && ids == c.ids) {
            EXPECT_NE(recorder.records().back().text.find(c.reason), std::string::npos)
                << recorder.records().back().text;
        }
        if (!c.ids.empty() && c.ids.back() == 20398) {
            EXPECT_NE(recorder.records().back().text.find("Failed to create Hexadecimal (Kovar-format) file " +
                                                          written.string() + ". "),
                      std::string::npos);
        }
        EXPECT_EQ(fs::exists(written), !c.bytes.empty());
        if (c.bytes.empty()) continue;

        if (c.fake) {
            // The map's own definition, and the image's CRC.
            EXPECT_EQ(FAKE::device, device("SYNSEU1"));
            const auto image = make_image("SYNSEU1");
            EXPECT_EQ(FAKE::crc, pgmio_sensitivity_crc32(image->get_base_address(), image->get_qword_bit_size()));
        }
        // Counting up from address 0: srec_cat gives the bytes back in order.
        const fs::path binary = dir / "smh.bin";
        const std::string command =
            "srec_cat " + written.string() + " -I -o " + binary.string() + " -Binary 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(read_bytes(binary), c.bytes);
        if (c.fake) continue;
        std::string checked;
        EXPECT_EQ(seu_fixture::smhcheck_file(VELLUM_SOURCE_DIR "/tools/smhcheck.py", written, &checked), 0)
            << checked;
    }
}

}  // namespace

}  // namespace outputs_test
