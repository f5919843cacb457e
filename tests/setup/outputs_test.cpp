// The setup's single-image outputs: write_pof (one image as a programmer
// object file, read back through the container reader; images lacking a
// part of the device's "pof" list) and write_smh (the first element's
// sensitivity map as a hexadecimal-record file: no element, no map, the
// production services that cannot build the data yet, faked services whose
// bytes srec_cat reads back, and a writer failure).
//
// Devices of the shipped synthetic database: SYNIMG32 ("pof" list: creator,
// name, comment, CRAM, option register, user code) and SYNIMG16 (its "pof"
// list also names CFF_DATA, POFID, ERAM_DATA and MCU_DATA).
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
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_bytes;

const ZOD_AVOICE* device(const std::string& name) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
}

// An image of the device's size (SYNIMG32: 64 bits, 32-bit option register;
// SYNIMG16: 96 bits, 16-bit register) with recognisable bytes.
std::unique_ptr<PGMIO_BITFIELD> make_image(const std::string& name) {
    const bool wide = name == "SYNIMG32";
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", wide ? 64 : 96, false, 0, false, 0, false,
                                                  wide ? 32 : 16, false);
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
    // A chain element of SYNIMG16 holding an image and, when `map_bytes` is
    // not empty, a sensitivity map of those bytes.
    static PGM_CHAIN_ELEMENT* element_with_map(const std::vector<uint8_t>& map_bytes) {
        auto* element = new PGM_CHAIN_ELEMENT(device("SYNIMG16"));
        element->set_bitfield(make_image("SYNIMG16").release());
        if (!map_bytes.empty()) element->set_sensitivity_map(new PGMIO_SENSITIVITY_MAP(map_bytes, "SYNIMG16"));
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

// Services whose definition loads for any device and whose data holds
// five known bytes (or none when FAKE::built is false).
void install_fake_services() {
    PGMIO_POF2_SENSITIVITY_SERVICES& s = pgmio_pof2_sensitivity_services();
    s.load_definition = [](const ZOD_AVOICE* d) -> PGMIO_SENSITIVITY_DEFINITION* {
        FAKE::device = d;
        return new PGMIO_SENSITIVITY_DEFINITION_NPCF;
    };
    s.create_asd_data = [](PGMIO_SENSITIVITY_DEFINITION*, PGMIO_SENSITIVITY_MAP_DATA* data, uint32_t crc) {
        FAKE::crc = crc;
        if (FAKE::built) data->set_smh_bytes(new uint8_t[5]{0x11, 0x22, 0x33, 0x44, 0x55}, 5);
        return FAKE::built;
    };
}

TEST_F(SetupOutputs, WriteSmhWritesTheBuiltSensitivityDataOrSaysWhyNot) {
    test_support::write_text(dir / "plain", "a file, not a folder");
    struct CASE {
        const char* name;
        bool element;
        bool map;
        int services;  // 0 production, 1 production create_asd_data with a definition, 2 faked
        bool built;
        fs::path output;
        bool result;
        unsigned message;    // 0: none
        const char* reason;  // in that message
        unsigned earlier = 0;  // a message posted before it, 0: none
    };
    const CASE cases[] = {
        {"no chain element", false, false, 0, true, dir / "a", false, 0, nullptr},
        {"an element without a map", true, false, 0, true, dir / "b", false, 210111, "Advanced SEU Detection"},
        {"no definition for the device", true, true, 0, true, dir / "c", false, 20398,
         "No sensitivity definition was found for device SYNIMG16."},
        {"masks that do not cover the definition's grid", true, true, 1, true, dir / "d", false, 20398,
         "The sensitivity data of device SYNIMG16 could not be built.", 210111},
        {"faked data not built", true, true, 2, false, dir / "e", false, 20398, "could not be built"},
        {"faked data written", true, true, 2, true, dir / "f", true, 0, nullptr},
        {"faked data, the writer fails", true, true, 2, true, dir / "plain" / "g", false, 210006, "plain/g.hexout"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        pgmio_pof2_sensitivity_services() = pgmio_pof2_default_sensitivity_services();
        if (c.services == 1) {
            // A definition of a 4 x 8 grid: the map's 3 bytes do not cover it.
            pgmio_pof2_sensitivity_services().load_definition = [](const ZOD_AVOICE*) -> PGMIO_SENSITIVITY_DEFINITION* {
                auto* scheme = new PGMIO_SENSITIVITY_SCHEME;
                scheme->m_rows = 4;
                scheme->m_cols = 8;
                return new PGMIO_SENSITIVITY_DEFINITION_NPCF(scheme);
            };
        }
        if (c.services == 2) install_fake_services();
        FAKE::built = c.built;
        FAKE::crc = 0;
        FAKE::device = nullptr;
        auto setup = make_setup(c.output);
        if (c.element) {
            PGM_CHAIN_ELEMENT* element = element_with_map(c.map ? std::vector<uint8_t>{1, 2, 3} : std::vector<uint8_t>{});
            ASSERT_TRUE(setup->add_chain_element(element, 0, 0, 0));
        }
        MSG_RECORDER recorder;
        EXPECT_EQ(setup->write_smh(), c.result);
        const fs::path written = fs::path(c.output.string() + ".hexout");
        const size_t at = c.earlier != 0 ? 1 : 0;
        if (c.message == 0) {
            EXPECT_TRUE(recorder.records().empty());
        } else {
            ASSERT_EQ(recorder.records().size(), at + 1);
            if (c.earlier != 0) {
                EXPECT_EQ(recorder.records()[0].id, c.earlier);
            }
            EXPECT_EQ(recorder.records()[at].id, c.message);
            EXPECT_NE(recorder.records()[at].text.find(c.reason), std::string::npos) << recorder.records()[at].text;
        }
        if (c.message == 20398) {
            EXPECT_NE(recorder.records()[at].text.find("Failed to create Hexadecimal (Kovar-format) file " +
                                                       written.string() + ". "),
                      std::string::npos);
        }
        EXPECT_EQ(fs::exists(written), c.result);
        if (!c.result) continue;

        // The map's device got the definition, and the data the image's CRC.
        EXPECT_EQ(FAKE::device, device("SYNIMG16"));
        const auto image = make_image("SYNIMG16");
        EXPECT_EQ(FAKE::crc, pgmio_sensitivity_crc32(image->get_base_address(), image->get_qword_bit_size()));
        // Counting up from address 0: srec_cat gives the bytes back in order.
        const fs::path binary = dir / "smh.bin";
        const std::string command =
            "srec_cat " + written.string() + " -I -o " + binary.string() + " -Binary 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(read_bytes(binary), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55}));
    }
}

}  // namespace
