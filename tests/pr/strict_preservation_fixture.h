// Fixture of the strict-preservation tests: images with recognisable bytes
// in each area, region masks, the reference AND of two byte runs, the
// device's option-register preservation mask, SRAM object and region-mask
// files written by the container writer, and a setup that create_partial_sof
// adds to, with the messages it posted.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "support/message_ids.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace sp_fixture {

inline std::vector<uint8_t> pattern(uint64_t n, uint8_t seed) {
    std::vector<uint8_t> out(static_cast<size_t>(n));
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(seed + i * 29 + (i >> 3));
    return out;
}

inline std::vector<uint8_t> and_of(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    EXPECT_EQ(a.size(), b.size());
    std::vector<uint8_t> out(a.size());
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) out[i] = a[i] & b[i];
    return out;
}

inline std::vector<uint8_t> bytes_of(const unsigned char* p, uint64_t bits) {
    const uint64_t n = (bits + 7) / 8;
    if (p == nullptr || n == 0) return {};
    return std::vector<uint8_t>(p, p + n);
}

// The areas of an image that strict preservation masks, and one it leaves.
struct AREAS {
    std::vector<uint8_t> cram, periphery, option_register, unvm;
    bool operator==(const AREAS&) const = default;
};

inline AREAS areas_of(const PGMIO_BITFIELD& image) {
    return AREAS{bytes_of(image.get_base_address(), image.get_byte_size() * 8),
                 bytes_of(image.get_cff_base_address(), image.get_cff_bit_size()),
                 bytes_of(image.get_option_reg_base_address(), image.get_option_reg_bit_size()),
                 bytes_of(image.get_unvm_base_address(), image.get_unvm_bit_size())};
}

inline void fill(unsigned char* p, uint64_t bits, uint8_t seed) {
    const std::vector<uint8_t> bytes = pattern((bits + 7) / 8, seed);
    ASSERT_TRUE(p != nullptr || bytes.empty());
    std::copy(bytes.begin(), bytes.end(), p);
}

// An image of those sizes with a different byte pattern in every area.
inline std::unique_ptr<PGMIO_BITFIELD> make_image(uint64_t cram_bits, uint32_t periphery_bits, uint32_t option_bits,
                                                  uint32_t unvm_bits = 0, uint8_t seed = 0x35) {
    auto image = std::make_unique<PGMIO_BITFIELD>("Test", cram_bits, false, periphery_bits, false, unvm_bits, false,
                                                  option_bits, false);
    fill(image->get_base_address(), cram_bits, seed);
    fill(image->get_cff_base_address(), periphery_bits, static_cast<uint8_t>(seed + 0x40));
    fill(image->get_option_reg_base_address(), option_bits, static_cast<uint8_t>(seed + 0x80));
    fill(image->get_unvm_base_address(), unvm_bits, static_cast<uint8_t>(seed + 0xC0));
    return image;
}

inline const ZOD_AVOICE* device_named(const std::string& name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(device, nullptr) << name;
    return device;
}

// The option-register mask of the device's first programming-control
// record (empty without one).
inline std::vector<uint8_t> option_mask_of(const std::string& name) {
    const ZOD_AVOICE* device = device_named(name);
    if (device == nullptr) return {};
    const PGMIO_PRESERVATION_INFO* info =
        device->get_pcf_info()->get_pcf_file_info(device->get_pcf())->front()->get_preservation_info();
    return info != nullptr ? info->m_option_reg_mask : std::vector<uint8_t>{};
}

// Writes `image` as a file of `kind` ("sof", "psm") of the device, with
// the region mask for a region-mask file.
inline bool write_object(const std::string& device, const std::string& kind, const std::filesystem::path& path,
                         const PGMIO_BITFIELD& image, const PGMIO_REGION_MASK* region = nullptr) {
    PGMIO_POFIO writer(device_named(device), kind);
    return writer.write_file(FIO_PATH(path.string()), const_cast<PGMIO_BITFIELD*>(&image), device, nullptr, nullptr,
                             const_cast<PGMIO_REGION_MASK*>(region), nullptr, 0, false, false, 0);
}

// A setup of one page for create_partial_sof, writing into a fresh folder,
// and the messages posted meanwhile.
class PartialSofFixture : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        m_setup = std::make_unique<PGMIO_CCF>(FIO_PATH(file("out.rbf")), "NONE", &m_options, 1, 1, false, 0.0, 0.0,
                                              false, false);
    }
    void TearDown() override {
        m_setup.reset();
        SettingsFixture::TearDown();
    }

    std::string file(const std::string& name) const { return (m_dir.path() / name).string(); }
    std::vector<std::string> messages() const { return test_support::message_lines(m_recorder); }
    std::vector<PGM_CHAIN_ELEMENT*> chain() const { return m_setup->get_device_chain(0, 0); }

    test_support::TempDir m_dir;
    MSG_RECORDER m_recorder;
    PGMIO_FILE_OPTIONS m_options;
    std::unique_ptr<PGMIO_CCF> m_setup;
};

}  // namespace sp_fixture
