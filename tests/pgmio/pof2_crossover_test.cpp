// Files cross between the two roads that read and write the tagged container:
// an SRAM object file written by the container writer reads into the object
// model, the model writes it again, and the container reader takes the
// model's file back to the same configuration data and option register.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_pof2_sys.h"
#include "pgmio_pofio_export.h"
#include "pof_fixture.h"
#include "support/test_support.h"

using namespace pof_fixture;

namespace {

// A device whose SRAM object list holds only tags that both roads read:
// header, creator, device name, the CRAM, CFF, ERAM and MCU areas (the model
// writes all of them), OPTIONS, JTAG user code, terminator.
std::vector<DEVICE> devices() {
    DEVICE d;
    d.name = "SYNXO";
    d.die = 3970;
    d.option_bits = 64;
    d.tags = {{"sof", {1, 2, 3, 17, 21, 41, 42, 44, 19, 8}}};
    return {d};
}

std::vector<uint8_t> image_bytes(const PGMIO_BITFIELD& image) {
    const unsigned char* p = image.get_base_address();
    return p ? std::vector<uint8_t>(p, p + image.get_byte_size()) : std::vector<uint8_t>{};
}

class Pof2Crossover : public ::testing::Test {
protected:
    std::unique_ptr<PGMIO_BITFIELD> read_back(const std::string& path) {
        PGMIO_POFIO pofio(m_root.device("SYNXO"), "sof");
        PGMIO_BITFIELD* image = nullptr;
        if (!pofio.read_file(FIO_PATH(path), &image, nullptr, nullptr, nullptr)) return nullptr;
        return std::unique_ptr<PGMIO_BITFIELD>(image);
    }

    ROOT m_root{devices()};
    test_support::TempDir m_dir;
    MSG_RECORDER m_recorder;
};

}  // namespace

TEST_F(Pof2Crossover, ContainerWriterFileReadsIntoTheModelAndBack) {
    PGMIO_BITFIELD image("Programmer", 96, false, 0, false, 0, false, 64, false);
    for (uint64_t i = 0; i < image.get_byte_size(); ++i)
        image.get_base_address()[i] = static_cast<unsigned char>(i * 13 + 1);
    unsigned char* reg = pgmio_bitfield_alloc(8);
    unsigned char* shadow = pgmio_bitfield_alloc(8);
    for (int i = 0; i < 8; ++i) {
        reg[i] = static_cast<unsigned char>(0x20 + i);
        shadow[i] = static_cast<unsigned char>(0xC0 + i);
    }
    image.set_option_reg_base_address(reg);
    image.set_option_reg_shadow_base_address(shadow);
    image.set_jtag_user_code(0x12345678u);
    unsigned char* cff = pgmio_bitfield_alloc(2);
    cff[0] = 0xAB;
    cff[1] = 0x01;
    image.set_cff_base_address(cff);
    image.set_cff_bit_size(12);
    unsigned char* eram = pgmio_bitfield_alloc(1);
    eram[0] = 0x3C;
    image.set_eram_data(8, eram);
    unsigned char* mcu = pgmio_bitfield_alloc(3);
    mcu[2] = 0x77;
    image.set_mcu_data(24, mcu);
    const std::vector<uint8_t> cram = image_bytes(image);

    const std::string first = (m_dir / "writer.sof").string();
    PGMIO_POFIO writer(m_root.device("SYNXO"), "sof");
    ASSERT_TRUE(writer.write_file(FIO_PATH(first), &image, "SYNXO", nullptr, nullptr, nullptr, nullptr, 0, false,
                                  false, 0));

    // Container writer's file -> object model.
    PGMIO_POF2_IO io;
    std::unique_ptr<PGMIO_IPOF2_METADATA> meta(io.create_metadata());
    std::unique_ptr<PGMIO_IPOF2_DATA> data(io.create_data());
    try {
        io.read(FIO_PATH(first), meta.get(), data.get(), nullptr);
    } catch (const PGMIO_POF2_ERROR& e) {
        FAIL() << "the model refused the container writer's file: " << e.what();
    }
    EXPECT_EQ(meta->get_device_name(), "SYNXO");
    PGMIO_IPOF2_BITSREF* section = data->get_bitsref(2);  // CRAM
    ASSERT_NE(section, nullptr);
    ASSERT_EQ(section->get_n_bytes(), cram.size());
    EXPECT_EQ(std::vector<uint8_t>(section->get_data(), section->get_data() + section->get_n_bytes()), cram);

    // Object model -> file -> container reader.
    const std::string second = (m_dir / "model.sof").string();
    io.write_sof(FIO_PATH(second), meta.get(), data.get(), nullptr);
    auto back = read_back(second);
    ASSERT_NE(back, nullptr) << "the container reader refused the model's file";
    EXPECT_EQ(image_bytes(*back), cram);
    ASSERT_NE(back->get_option_reg_base_address(), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(back->get_option_reg_base_address(), back->get_option_reg_base_address() + 8),
              std::vector<uint8_t>(reg, reg + 8));
    for (const MSG_RECORD& r : m_recorder.records()) ADD_FAILURE() << r.id << ": " << r.text;
}
