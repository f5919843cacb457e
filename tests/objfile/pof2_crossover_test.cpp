// Files cross between the two roads that read and write the tagged container:
// an SRAM object file written by the container writer reads into the object
// model, the model writes it again, and the container reader takes the
// model's file back to the same configuration data and option register.
// Masked and partial masked files cross the same way, with every mask of a
// PR region.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_pof2_sys.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "image/pof_fixture.h"
#include "support/test_support.h"

namespace pof2_crossover_test {

using namespace pof_fixture;

namespace {

// A device with 4-byte user codes whose tag lists hold only tags that both
// roads read and write: for SRAM object files header, creator, device name,
// the CRAM, CFF, ERAM and MCU areas (the model writes all of them), OPTIONS,
// JTAG user code, terminator; for masked files the metadata the model keeps
// (ICD names, PR POF id, comment) and the ten mask tags; for partial masked
// files both.
std::vector<DEVICE> devices() {
    DEVICE d;
    d.name = "SYNXO";
    d.die = 3970;
    d.option_bits = 64;
    d.jtag_bytes = 4;
    d.tags = {{"sof", {1, 2, 3, 17, 21, 41, 42, 44, 19, 8}},
              {"msf", {1, 2, 47, 51, 3, 32, 48, 38, 34, 33, 37, 49, 50, 57, 64, 8}},
              {"pmsf", {1, 2, 47, 51, 3, 44, 19, 17, 21, 41, 42, 32, 48, 38, 34, 33, 37, 49, 50, 57, 64, 8}}};
    return {d};
}

std::vector<uint8_t> image_bytes(const PGMIO_BITFIELD& image) {
    const unsigned char* p = image.get_base_address();
    return p ? std::vector<uint8_t>(p, p + image.get_byte_size()) : std::vector<uint8_t>{};
}

// The 8 bytes of the 64-bit option register (none when absent).
std::vector<uint8_t> option_bytes(const PGMIO_BITFIELD& image) {
    const unsigned char* p = image.get_option_reg_base_address();
    return p ? std::vector<uint8_t>(p, p + 8) : std::vector<uint8_t>{};
}

// The image of the SRAM object and partial masked files: 96 CRAM bits, a
// 64-bit option register and shadow, CFF, ERAM and MCU areas.
std::unique_ptr<PGMIO_BITFIELD> make_image() {
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", 96, false, 0, false, 0, false, 64, false);
    for (uint64_t i = 0; i < image->get_byte_size(); ++i)
        image->get_base_address()[i] = static_cast<unsigned char>(i * 13 + 1);
    unsigned char* reg = pgmio_bitfield_alloc(8);
    unsigned char* shadow = pgmio_bitfield_alloc(8);
    for (int i = 0; i < 8; ++i) {
        reg[i] = static_cast<unsigned char>(0x20 + i);
        shadow[i] = static_cast<unsigned char>(0xC0 + i);
    }
    image->set_option_reg_base_address(reg);
    image->set_option_reg_shadow_base_address(shadow);
    image->set_jtag_user_code(0x12345678u);
    unsigned char* cff = pgmio_bitfield_alloc(2);
    cff[0] = 0xAB;
    cff[1] = 0x01;
    image->set_cff_base_address(cff);
    image->set_cff_bit_size(12);
    unsigned char* eram = pgmio_bitfield_alloc(1);
    eram[0] = 0x3C;
    image->set_eram_data(8, eram);
    unsigned char* mcu = pgmio_bitfield_alloc(3);
    mcu[2] = 0x77;
    image->set_mcu_data(24, mcu);
    return image;
}

// One mask of a PR region: the model's mask section and the container
// side's buffer.
struct MASK_SLOT {
    int section;
    PGMIO_BYTE_VECTOR* (PGMIO_PR_MASK::*get)();
    void (PGMIO_PR_MASK::*set)(PGMIO_BYTE_VECTOR*);
};
const MASK_SLOT kMaskSlots[] = {
    {2, &PGMIO_PR_MASK::get_mask_buffer_ptr, &PGMIO_PR_MASK::set_mask_buffer},
    {4, &PGMIO_PR_MASK::get_eram_mask_buffer_ptr, &PGMIO_PR_MASK::set_eram_mask_buffer},
    {6, &PGMIO_PR_MASK::get_initialized_block_ram_ptr, &PGMIO_PR_MASK::set_initialized_block_ram},
    {7, &PGMIO_PR_MASK::get_freeze_high_buffer_ptr, &PGMIO_PR_MASK::set_freeze_high_buffer},
    {8, &PGMIO_PR_MASK::get_ram_powerdown_high_buffer_ptr, &PGMIO_PR_MASK::set_ram_powerdown_high_buffer},
    {9, &PGMIO_PR_MASK::get_lutram_high_buffer_ptr, &PGMIO_PR_MASK::set_lutram_high_buffer},
    {10, &PGMIO_PR_MASK::get_lutram_prev_high_buffer_ptr, &PGMIO_PR_MASK::set_lutram_prev_high_buffer},
    {11, &PGMIO_PR_MASK::get_freeze_ram_high_buffer_ptr, &PGMIO_PR_MASK::set_freeze_ram_high_buffer},
    {12, &PGMIO_PR_MASK::get_bidir_high_buffer_ptr, &PGMIO_PR_MASK::set_bidir_high_buffer},
    {13, &PGMIO_PR_MASK::get_bidir_low_buffer_ptr, &PGMIO_PR_MASK::set_bidir_low_buffer},
};

// Dense mask bytes (every byte non-zero, so the container writer keeps the
// dense form the model reads), different for every section. The ERAM mask
// has its own size; the container writer writes the others with the main
// mask's byte count.
std::vector<uint8_t> mask_bytes(int section) {
    std::vector<uint8_t> bytes(section == 4 ? 5 : 12);
    for (std::size_t j = 0; j < bytes.size(); ++j)
        bytes[j] = static_cast<uint8_t>((section * 31 + j * 7) % 255 + 1);
    return bytes;
}

std::vector<uint8_t> bitsref_bytes(PGMIO_IPOF2_BITSREF* ref) {
    return ref->get_data() ? std::vector<uint8_t>(ref->get_data(), ref->get_data() + ref->get_n_bytes())
                           : std::vector<uint8_t>{};
}

// The caller's JTAG user code holder: a read fills it, a write takes it as is.
class LEGACY : public PGMIO_IPOF2_LEGACY {
public:
    uint32_t get_jtag_user_code() override { return m_code; }
    void set_jtag_user_code(uint32_t value) override { m_code = value; }
    bool use_image_checksum() override { return false; }

private:
    uint32_t m_code = 0;
};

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
    std::unique_ptr<PGMIO_BITFIELD> owned = make_image();
    PGMIO_BITFIELD& image = *owned;
    const std::vector<uint8_t> reg = option_bytes(image);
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
    EXPECT_EQ(option_bytes(*back), reg);
    for (const MSG_RECORD& r : m_recorder.records()) ADD_FAILURE() << r.id << ": " << r.text;
}

TEST_F(Pof2Crossover, MaskedFilesCrossBothWays) {
    struct KIND {
        std::string extension;
        bool partial;
        bool compress;
    };
    for (const KIND& kind : {KIND{"msf", false, true}, KIND{"pmsf", true, false}, KIND{"pmsf", true, true}}) {
        SCOPED_TRACE(kind.extension + (kind.compress ? " (gzip)" : " (plain)"));
        std::unique_ptr<PGMIO_BITFIELD> image = make_image();
        image->set_prpof_id(0x2A);
        image->set_comment("region build");
        image->set_icd_device_name("ICD1");
        image->set_icd_version("7");
        const std::vector<uint8_t> cram = image_bytes(*image);
        PGMIO_PR_MASK pr("region0");
        for (const MASK_SLOT& slot : kMaskSlots) (pr.*slot.set)(new PGMIO_BYTE_VECTOR(mask_bytes(slot.section)));

        const std::string first = (m_dir / ("writer." + kind.extension)).string();
        PGMIO_POFIO writer(m_root.device("SYNXO"), kind.extension);
        ASSERT_TRUE(writer.write_file(FIO_PATH(first), image.get(), "SYNXO", nullptr, &pr, nullptr, nullptr, 0,
                                      false, kind.compress, 0));

        // Container writer's file -> object model.
        PGMIO_POF2_IO io;
        std::unique_ptr<PGMIO_IPOF2_METADATA> meta(io.create_metadata());
        std::unique_ptr<PGMIO_IPOF2_DATA> data(io.create_data());
        std::unique_ptr<PGMIO_IPOF2_MASK> mask(io.create_mask());
        LEGACY legacy;
        try {
            if (kind.partial)
                io.read_pmsf(FIO_PATH(first), meta.get(), data.get(), mask.get(), &legacy);
            else
                io.read_msf(FIO_PATH(first), meta.get(), mask.get());
        } catch (const PGMIO_POF2_ERROR& e) {
            FAIL() << "the model refused the container writer's file: " << e.what();
        }
        EXPECT_EQ(meta->get_device_name(), "SYNXO");
        EXPECT_EQ(meta->get_icd_device_name(), "ICD1");
        EXPECT_EQ(meta->get_icd_version(), "7");
        EXPECT_EQ(meta->get_comment_text(), "region build");
        EXPECT_EQ(meta->get_prpof_id(), 0x2Au);
        EXPECT_EQ(mask->get_mask_name(), "region0");
        EXPECT_EQ(mask->get_sections(), (std::set<int>{2, 4, 6, 7, 8, 9, 10, 11, 12, 13}));
        for (const MASK_SLOT& slot : kMaskSlots) {
            SCOPED_TRACE("mask section " + std::to_string(slot.section));
            PGMIO_IPOF2_BITSREF* ref = mask->get_bitsref(slot.section);
            EXPECT_EQ(ref->get_n_bits(), 8 * mask_bytes(slot.section).size());
            EXPECT_EQ(bitsref_bytes(ref), mask_bytes(slot.section));
        }
        if (kind.partial) {
            EXPECT_EQ(bitsref_bytes(data->get_bitsref(2)), cram);
            EXPECT_EQ(bitsref_bytes(data->get_bitsref(0)), option_bytes(*image));
            EXPECT_EQ(data->get_bitsref(3)->get_n_bits(), 12u);
            EXPECT_EQ(legacy.get_jtag_user_code(), 0x12345678u);
        }

        // Object model -> file -> container reader.
        const std::string second = (m_dir / ("model." + kind.extension)).string();
        if (kind.partial)
            io.write_pmsf(FIO_PATH(second), meta.get(), data.get(), mask.get(), &legacy);
        else
            io.write_msf(FIO_PATH(second), meta.get(), mask.get());
        PGMIO_POFIO reader(m_root.device("SYNXO"), kind.extension);
        PGMIO_BITFIELD* back_image = nullptr;
        PGMIO_PR_MASK* back_mask = nullptr;
        ASSERT_TRUE(reader.read_file(FIO_PATH(second), &back_image, nullptr, &back_mask, nullptr))
            << "the container reader refused the model's file";
        std::unique_ptr<PGMIO_BITFIELD> back(back_image);
        std::unique_ptr<PGMIO_PR_MASK> back_pr(back_mask);
        ASSERT_NE(back_pr, nullptr);
        EXPECT_EQ(back->get_prpof_id(), 0x2Au);
        EXPECT_EQ(back->get_comment(), "region build");
        EXPECT_EQ(back->get_icd_device_name(), "ICD1");
        EXPECT_EQ(back_pr->get_name(), "region0");
        for (const MASK_SLOT& slot : kMaskSlots) {
            SCOPED_TRACE("mask section " + std::to_string(slot.section));
            const PGMIO_BYTE_VECTOR* bytes = (back_pr.get()->*slot.get)();
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(*bytes, mask_bytes(slot.section));
        }
        if (kind.partial) {
            EXPECT_EQ(image_bytes(*back), cram);
            EXPECT_EQ(option_bytes(*back), option_bytes(*image));
            EXPECT_EQ(back->get_cff_bit_size(), 12u);
            EXPECT_EQ(back->get_jtag_user_code(), 0x12345678u);
        }
    }
    for (const MSG_RECORD& r : m_recorder.records()) ADD_FAILURE() << r.id << ": " << r.text;
}

}  // namespace pof2_crossover_test
