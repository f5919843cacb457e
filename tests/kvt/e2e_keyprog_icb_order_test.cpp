// The ICB data of an internal-flash key-programming file (.ekp) from its
// notes to the flash: MK_ICB_DATA (ICB words 31 down to 0),
// MK_ICB_BACKUP_DATA (backup words 3 down to 0) and MK_ICB_BACKUP_ADDRESS
// (the 23-bit address scan value) are numbers, most significant digit
// first. Read back through the library's device-file reader, written to an
// .svf by the built brenna and applied to a .pof of the same die, each word
// must keep its own index; every word and address byte here is distinct so
// that a word turned round or taken from the other end of a note shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "deflater/deflater.h"
#include "kvt/brenna_run.h"
#include "kvt/kvt_sweep_judges.h"
#include "objfile/jbc_builder.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_file_reader_export.h"
#include "support/test_support.h"

namespace e2e_keyprog_icb_order_test {

namespace {

namespace fs = std::filesystem;

// ICB word j and backup word k: four distinct bytes each, none shared.
uint32_t icb_word(uint32_t j) { return (0xC0u + j) << 24 | (0x80u + j) << 16 | (0x40u + j) << 8 | j; }
uint32_t backup_word(uint32_t k) { return (0xF0u + k) << 24 | (0xE0u + k) << 16 | (0x70u + k) << 8 | (0x60u + k); }
// The address scan value: three distinct bytes, within 23 bits.
constexpr uint32_t k_backup_scan = 0x3A1B2C;

std::string hex8(uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", unsigned(v));
    return text;
}

// The .ekp of SYNMRW with those notes, as the key-programming writer lays
// them out, written compressed to `file`.
void write_ekp(const fs::path& file) {
    std::string icb, backup;
    for (int j = 31; j >= 0; --j) icb += hex8(icb_word(uint32_t(j)));
    for (int k = 3; k >= 0; --k) backup += hex8(backup_word(uint32_t(k)));
    char address[7];
    std::snprintf(address, sizeof address, "%06X", unsigned(k_backup_scan));
    jbc_test::BUILDER b;
    b.note("DEVICE", "SYNMRW");
    b.note("NOM_FREQUENCY", "6000000").note("MAX_FREQUENCY", "24000000").note("MIN_FREQUENCY", "9900");
    b.note("MK_ICB_DATA", icb).note("MK_ICB_BACKUP_DATA", backup).note("MK_ICB_BACKUP_ADDRESS", address);
    b.bool_array("key_data", 128, jbc_test::BYTES(16, 0x5A));
    const jbc_test::BYTES plain = b.build();
    std::vector<uint8_t> packed(zlib_compress_bound(plain.size()));
    unsigned long n = packed.size();
    ASSERT_EQ(zlib_compress(packed.data(), &n, plain.data(), plain.size()), 0);
    packed.resize(n);
    test_support::write_bytes(file, packed);
}

uint32_t le32_at(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

TEST(E2eKeyProgIcbOrder, NoteWordsKeepTheirIndexInTheImageTheSvfAndAPof) {
    test_support::TempDir dir;
    const fs::path ekp = dir / "mk.ekp";
    ASSERT_NO_FATAL_FAILURE(write_ekp(ekp));

    // The reader: ICB word j is bytes 4j to 4j + 3, the lowest first; the
    // backup words so; the address bytes the scan value, the lowest first.
    {
        PGMIO_BITFIELD* raw = nullptr;
        const ZOD_AVOICE* device = nullptr;
        int64_t mtime = 0;
        std::string name;
        const bool ok = PGMIO_DEVICE_FILE_READER::read_file(FIO_PATH(ekp.string()), &mtime, &raw, &device,
                                                            FIO_PATH(""), &name, false, nullptr, true, nullptr,
                                                            false, nullptr, nullptr, false, "");
        const std::unique_ptr<PGMIO_BITFIELD> image(raw);
        ASSERT_TRUE(ok);
        EXPECT_EQ(name, "SYNMRW");
        ASSERT_NE(image->get_mk_ekp_icb_data(), nullptr);
        ASSERT_NE(image->get_mk_ekp_backup_data(), nullptr);
        ASSERT_NE(image->get_mk_ekp_backup_address(), nullptr);
        for (uint32_t j = 0; j < 32; ++j)
            EXPECT_EQ(le32_at(image->get_mk_ekp_icb_data() + 4 * j), icb_word(j)) << "ICB word " << j;
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(le32_at(image->get_mk_ekp_backup_data() + 4 * k), backup_word(k)) << "backup word " << k;
        const unsigned char* a = image->get_mk_ekp_backup_address();
        EXPECT_EQ(uint32_t(a[0]) | uint32_t(a[1]) << 8 | uint32_t(a[2]) << 16, k_backup_scan);
    }

    // The .svf: ICB word j written at flash word address j, backup word k
    // at the address the scan value gives plus k, and nothing else.
    {
        fs::create_directory(dir / "run");
        const brenna_run::RUN r = brenna_run::run(dir.path(), dir / "run", {"-c", "mk.ekp", "out.svf"});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        std::vector<kvt_sweep_judges::FLASH_WRITE> writes;
        ASSERT_EQ(kvt_sweep_judges::flash_writes(test_support::read_text(dir / "out.svf"), writes), "");
        std::map<uint64_t, uint32_t> want;
        for (uint32_t j = 0; j < 32; ++j) want[j] = icb_word(j);
        const uint64_t backup_at = kvt_sweep_judges::flash_address(k_backup_scan);
        ASSERT_GE(backup_at, 32u);
        for (uint32_t k = 0; k < 4; ++k) want[backup_at + k] = backup_word(k);
        std::map<uint64_t, uint32_t> written;
        for (const kvt_sweep_judges::FLASH_WRITE& w : writes) {
            EXPECT_EQ(written.count(w.address), 0u) << "written twice: word address " << w.address;
            written[w.address] = w.word;
        }
        EXPECT_EQ(written, want);
    }

    // A .pof of the same die with the .ekp applied: its image's ICB words
    // 0, 1, 2, 3 and 10 (64-bit flash words; 0, 1, 4, 5 and 20 with 128-bit
    // ones) are the note's; word 6, which neither moves, is its own.
    {
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("SYNMRW");
        ASSERT_NE(device, nullptr);
        ASSERT_NE(device->get_info(), nullptr);
        const bool wide = device->get_info()->flash_word_width == 128;
        const std::vector<uint32_t> moved = wide ? std::vector<uint32_t>{0, 1, 4, 5, 20}
                                                 : std::vector<uint32_t>{0, 1, 2, 3, 10};
        PGM_CHAIN_ELEMENT element;
        element.set_path(FIO_PATH(brenna_run::sample("synmrw.pof")));
        ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, false, nullptr, true));
        const PGMIO_BITFIELD* image = element.get_bitfield();
        ASSERT_NE(image, nullptr);
        ASSERT_GE(image->get_byte_size(), 128u);
        const uint32_t own6 = le32_at(image->get_base_address() + 24);
        ASSERT_TRUE(element.set_ekp_path(FIO_PATH(ekp.string())));
        for (uint32_t j : moved)
            EXPECT_EQ(le32_at(image->get_base_address() + 4 * j), icb_word(j)) << "ICB word " << j;
        EXPECT_EQ(le32_at(image->get_base_address() + 24), own6);
    }
}

}  // namespace e2e_keyprog_icb_order_test
