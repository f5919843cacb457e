// Chains of flash-CPLD, MARROWICK and key-programming elements built in
// memory for the STAPL writer's tests: images in a known pattern (user flash,
// key and fuse bits added on request), SYNMRW's internal-flash blocks
// replaced for a test, the arrays the generators must write built from the
// images, and the base fixture that gives the flash CPLDs without device
// constants RENDLED1's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_pcf_info_export.h"
#include "stapl/jam_array_decode.h"
#include "stapl/jam_chain_fixture.h"
#include "support/settings_fixture.h"

namespace flash_cpld_fixture {

using BITS = std::vector<int>;

// The flash CPLDs whose records carry no device constants get RENDLED1's
// for the test (the driver's data-register length reads them).
class FLASH_CPLD_TEST : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        for (const char* name : {"OLVANVD1", "RENDLED2", "RENDLED3", "SYNOLVV"})
            m_constants.push_back(std::make_unique<jam_chain::RECORD_CONSTANTS>(
                ZOD_AVOICE_INDEX::lookup_device(name), 0, jam_chain::GEOMETRY{64, 64, 304, 16}));
    }
    void TearDown() override {
        m_constants.clear();
        SettingsFixture::TearDown();
    }

private:
    std::vector<std::unique_ptr<jam_chain::RECORD_CONSTANTS>> m_constants;
};

// Byte k of an image pattern: distinct per image and byte.
inline unsigned char pattern(unsigned seed, uint64_t k) { return static_cast<unsigned char>(k * 37u + seed * 101u + 5u); }

// A chain element of a database device, its programming file "design.<ext>"
// (not read) loaded into its tree, with an image of `n_bits` main bits (none
// for 0) filled with the seed's pattern, or left zero when `patterned` is
// false (a large image then costs no memory until written).
inline std::unique_ptr<PGM_CHAIN_ELEMENT> element(const std::string& device, uint64_t n_bits, unsigned seed = 1,
                                           const std::string& ext = "pof", bool loaded = true,
                                           bool patterned = true) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(device);
    EXPECT_NE(d, nullptr) << device;
    if (d == nullptr) return nullptr;
    // The image is set before the device: the user code is not derived
    // from these small test images.
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>();
    if (n_bits != 0) {
        auto* image = new PGMIO_BITFIELD("test", n_bits, false, 0, false, 0, false, 0, false);
        if (patterned)
            for (uint64_t k = 0; k < image->get_byte_size(); ++k) image->get_base_address()[k] = pattern(seed, k);
        e->set_bitfield(image);
    }
    e->set_device(d);
    e->set_path(FIO_PATH("/nonexistent/design." + ext));
    e->create_pcf_tree(false);
    if (e->get_pcf_info() != nullptr) e->get_pcf_info()->set_obj_loaded(loaded);
    return e;
}

// Gives an element's image `n_bits` of user flash in the seed's pattern, or
// only the size when `data` is false.
inline void add_ufm(PGM_CHAIN_ELEMENT& e, uint32_t n_bits, unsigned seed, bool data = true) {
    auto* image = const_cast<PGMIO_BITFIELD*>(e.get_bitfield());
    ASSERT_NE(image, nullptr);
    image->set_unvm_bit_size(n_bits);
    if (!data) return;
    unsigned char* bytes = pgmio_bitfield_alloc((n_bits + 7) / 8);
    for (uint32_t k = 0; k < (n_bits + 7) / 8; ++k) bytes[k] = pattern(seed, k);
    image->set_unvm_base_address(bytes, true);
}

inline std::vector<PGM_CHAIN_ELEMENT*> raw(const std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>>& owned) {
    std::vector<PGM_CHAIN_ELEMENT*> out;
    for (const auto& e : owned) out.push_back(e.get());
    return out;
}

inline BITS bits_of(const jam_decode::BYTES& bytes, uint64_t n) {
    BITS out;
    for (uint64_t k = 0; k < n; ++k) out.push_back(jam_decode::bit_at(bytes, k) ? 1 : 0);
    return out;
}

// The row data the flash CPLDs take, built from the images: for each row,
// the chain's elements from the last to the first, 16 bits of the area
// (image bit 16i + 15 first) or one 0 bit for an element without the row.
inline BITS expected_rows(const std::vector<const unsigned char*>& areas, const std::vector<unsigned>& rows) {
    unsigned most = 0;
    for (unsigned r : rows) most = std::max(most, r);
    BITS out;
    for (unsigned i = 0; i < most; ++i)
        for (size_t j = areas.size(); j-- > 0;) {
            if (i >= rows[j]) {
                out.push_back(0);
                continue;
            }
            for (int b = 15; b >= 0; --b) {
                const uint64_t k = 16 * uint64_t{i} + static_cast<unsigned>(b);
                out.push_back((areas[j][k / 8] >> (k % 8)) & 1);
            }
        }
    return out;
}

// The declaration text of an integer array: "INTEGER A<n>[...] = \n...;\n".
inline std::string integer_array(const std::string& text, const std::string& name) {
    const size_t at = text.find("INTEGER " + name + "[");
    if (at == std::string::npos) return "<missing>";
    return text.substr(at, text.find(";\n", at) + 2 - at);
}

// SYNMRW's internal-flash blocks replaced for one test (the records are the
// process's): sizes in bits, addresses in bytes.
class MK_BLOCKS {
public:
    struct BLOCK {
        uint32_t type, size, address;
    };
    explicit MK_BLOCKS(const std::vector<BLOCK>& blocks) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device("SYNMRW");
        m_record = d->get_pcf_info()->get_pcf_file_info("synmrw")->at(1);
        m_saved = m_record->m_internal_flash_constant;
        const auto n = static_cast<uint32_t>(blocks.size());
        auto* enums = new uint32_t[n];
        auto* sizes = new uint32_t[n];
        auto* addresses = new uint32_t[n];
        for (uint32_t k = 0; k < n; ++k) {
            enums[k] = blocks[k].type;
            sizes[k] = blocks[k].size;
            addresses[k] = blocks[k].address;
        }
        m_record->m_internal_flash_constant = new PGMIO_INTERNAL_FLASH_CONSTANTS(n, enums, sizes, addresses);
    }
    ~MK_BLOCKS() {
        delete m_record->m_internal_flash_constant;
        m_record->m_internal_flash_constant = m_saved;
    }
    MK_BLOCKS(const MK_BLOCKS&) = delete;
    MK_BLOCKS& operator=(const MK_BLOCKS&) = delete;

private:
    PGMIO_PCF_FILE_INFO* m_record = nullptr;
    PGMIO_INTERNAL_FLASH_CONSTANTS* m_saved = nullptr;
};

constexpr uint32_t k16k = 16 * 1024;
// Blocks 6, 1, 3 and 4 (4 twice: the last entry counts) fill 5 x 16 Kibit;
// blocks 2 and 5 are missing; the flash word (8) is 64 bits at byte 0x20.
inline const std::vector<MK_BLOCKS::BLOCK> k_layout = {
    {6, k16k, 0x0}, {1, k16k, 0x800}, {3, k16k, 0x1000}, {4, k16k, 0x4000}, {4, 2 * k16k, 0x1800}, {8, 64, 0x20},
};
constexpr uint64_t k_layout_bits = 5 * uint64_t{k16k};

// A SYNMRW programmer-object element of `n_bits` whose flash mapping has a
// CFM0 page over block 4, a CFM1 page over block 3 and a user-flash page
// over block 1 (the option bytes are 0: the backup block is 4); the image
// is zero past them when `patterned` is false.
inline std::unique_ptr<PGM_CHAIN_ELEMENT> mk_element(uint64_t n_bits, unsigned seed = 7, bool patterned = true) {
    std::unique_ptr<PGM_CHAIN_ELEMENT> e = element("SYNMRW", n_bits, seed, "pof", true, patterned);
    if (e == nullptr || n_bits < 64 * 8) return e;
    auto* image = const_cast<PGMIO_BITFIELD*>(e->get_bitfield());
    std::memset(image->get_base_address(), 0, 64);
    const ZOD_AVOICE* device = e->get_device();
    auto* sec = new PGMIO_SEC_BITFIELD(0, false);
    auto* mapping = new PGMIO_FLASH_MAPPING(device->get_pcf_info()->get_pcf_file_info("synmrw")->at(1));
    sec->set_flash_mapping(mapping);
    image->set_sec_bitfield(sec);
    EXPECT_TRUE(
        mapping->try_parse_mapping_text("mCFM0 00001800 00008000;mCFM1 00001000 00004000;tUFM 00000800 00004000;",
                                        "SYNMRW", true, std::max(n_bits, k_layout_bits)));
    return e;
}

// A key-programming element (".ekp") or another one of a key device, with
// `key_bits` and `fuse_bits` in the seed's pattern.
inline std::unique_ptr<PGM_CHAIN_ELEMENT> key_element(const std::string& device, uint32_t key_bits, uint32_t fuse_bits,
                                               unsigned seed, const std::string& ext = "ekp") {
    std::unique_ptr<PGM_CHAIN_ELEMENT> e = element(device, 64, seed, ext);
    auto* image = const_cast<PGMIO_BITFIELD*>(e->get_bitfield());
    auto fill = [&](uint32_t bits, unsigned s) {
        unsigned char* bytes = pgmio_bitfield_alloc((bits + 7) / 8);
        for (uint32_t k = 0; k < (bits + 7) / 8; ++k) bytes[k] = pattern(s, k);
        return bytes;
    };
    if (key_bits != 0) {
        image->set_key_data_base_address(fill(key_bits, seed));
        image->set_n_key_bits(key_bits);
    }
    if (fuse_bits != 0) {
        image->set_fuse_data_base_address(fill(fuse_bits, seed + 50));
        image->set_n_fuse_bits(fuse_bits);
    }
    return e;
}

// The bits of several areas one after the other.
inline BITS concatenated(const std::vector<std::pair<const unsigned char*, uint32_t>>& areas) {
    BITS out;
    for (const auto& [data, n] : areas)
        for (uint32_t k = 0; k < n; ++k) out.push_back((data[k / 8] >> (k % 8)) & 1);
    return out;
}

}  // namespace flash_cpld_fixture
