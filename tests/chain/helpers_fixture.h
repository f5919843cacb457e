// Device-database root of the helper-image, bit-vector list and flash-child
// tests of the chain element: hosts of the serial-flash-loader grammar
// families (GORRAN1K outside the POF-id grammar list, OSPEL and DRUVAN inside), secure-
// device-manager hosts, conversion-flow variants (legacy engine, frame
// generator, advanced family, WENDRALII header skipping), flash devices with
// and without programming-control records (a CFI flash, an active-serial and
// an SDMMC configuration device), a package with a user string, and the
// flash-loader helper images "pfl_hospel.sof" / "sfl_hospel.sof" written
// with the container writer under programmer/helper_sofs/. HOSPEL2 is a
// host without helper files.
//
// The root lives for the whole test program, since the programming-control
// data server keeps what it has read for the process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "chain/chain_element_fixture.h"
#include "device/device_fixture.h"
#include "image/pof_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"

namespace helpers_fixture {

namespace fs = std::filesystem;

struct DEVICE {
    std::string name;
    int32_t die = 0;
    int32_t family = 0;
    std::string devinfo;  // keys of the die's device-information object
    uint32_t n_bits = 0;  // bit count of its one record; 0: no records
    std::string pcf;      // "" = "hp_" + lower-case name (when it has records), else "NONE"
    uint16_t pof_id = 0;
    uint32_t idcode = 0;
    int32_t package = 20;
    int32_t pins = 0;
};

inline std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

inline std::string pcf_of(const DEVICE& d) {
    if (!d.pcf.empty()) return d.pcf;
    return d.n_bits ? "hp_" + lower(d.name) : "NONE";
}

inline DEVICE make(std::string name, int32_t die, int32_t family, std::string devinfo = "", uint32_t n_bits = 0,
                   std::string pcf = "", uint16_t pof_id = 0, uint32_t idcode = 0, int32_t package = 20,
                   int32_t pins = 0) {
    DEVICE d;
    d.name = std::move(name);
    d.die = die;
    d.family = family;
    d.devinfo = std::move(devinfo);
    d.n_bits = n_bits;
    d.pcf = std::move(pcf);
    d.pof_id = pof_id;
    d.idcode = idcode;
    d.package = package;
    d.pins = pins;
    return d;
}

inline const std::vector<DEVICE>& devices() {
    static const std::vector<DEVICE> list = {
        make("HGORRAN", 9501, 1, R"("support_asc": true)", 96, "", 0x2A, 0x020F30DD, 5, 256),
        make("HGORRAN_NOASC", 9502, 1, "", 96, "", 0x0B, 0x0ABCDEF1, 0, 484),
        make("HOSPEL", 9503, 67, "", 96),
        make("HOSPEL2", 9504, 67, "", 96),
        make("HSDM_IN", 9505, 65, R"("use_sdm": true)", 96),
        make("HSDM_OUT", 9506, 1, R"("use_sdm": true)", 96, "", 0x3C, 0x0C0FFEE1),
        make("HLEGACY", 9507, 65, R"("support_legacy_f2p": true, "advanced_family": true)", 96),
        make("HFBGEN", 9508, 65, "", 96, "hp_hfbgen:hp_family"),
        make("HWENDRAL", 9509, 17, "", 96),
        make("HNOREC", 9510, 65),
        make("../HEVIL", 9511, 65),
        make("CFI_1MB", 9520, 40, "", 256),
        make("HASC64", 9521, 10, "", 128),
        make("HSDMMC", 9522, 56, "", 64),
        make("HFLASH_NOREC", 9523, 40),
    };
    return list;
}

// The one record of a device: its bit count as one data field, 16 option
// bits and tag lists for SRAM files and, with flash data, for programmer
// object and indirect-JTAG files.
inline PGMIO_PCF_FILE_INFO* record_of(const DEVICE& d) {
    pof_fixture::DEVICE f;
    f.name = d.name;
    f.die = d.die;
    f.family = d.family;
    f.n_bits = static_cast<uint16_t>(d.n_bits);
    const std::vector<uint16_t> plain = {1, 2, 3, 17, 18, 19, 52, 8};
    const std::vector<uint16_t> with_flash = {1, 2, 3, 17, 18, 19, 27, 28, 26, 30, 35, 8};
    f.tags = {{"sof", plain}, {"pof", with_flash}, {"jic", with_flash}};
    return pof_fixture::make_record(f);
}

inline std::string parts_text() {
    std::string text;
    for (const DEVICE& d : devices()) {
        device_fixture::PARTS_ENTRY e = chain_element_fixture::parts_entry(
            d.name, d.die, d.family, pcf_of(d), d.idcode, chain_element_fixture::extra_info(d.pof_id, 0, 0));
        e.package = d.package;
        e.pins = d.pins;
        text += device_fixture::parts_line(e);
    }
    return text;
}

inline std::string tables_text() {
    std::vector<chain_element_fixture::DIE_INFO> dies;
    for (const DEVICE& d : devices()) dies.push_back({d.die, d.family, "{" + d.devinfo + "}"});
    return chain_element_fixture::tables_json(dies, R"([{"value": 5, "name": "FBGA", "pins": 256}])");
}

using chain_element_fixture::device;

// An image of `bits` main-area bits (16 option bits) whose bytes start at
// `seed`.
inline std::unique_ptr<PGMIO_BITFIELD> make_image(uint64_t bits, unsigned char seed) {
    auto image = std::make_unique<PGMIO_BITFIELD>("Test creator", bits, false, 0, false, 0, false, 16, false);
    for (uint64_t i = 0; i < image->get_byte_size(); ++i)
        image->get_base_address()[i] = static_cast<unsigned char>(seed + i);
    image->set_prog_mode(static_cast<PGMIO_CONFIG_SCHEME>(3));
    return image;
}

// Writes `image` as a file of `kind` for `device_name` and returns its path.
inline std::string write_file(const fs::path& file, const std::string& device_name, const std::string& kind,
                              PGMIO_BITFIELD& image) {
    PGMIO_POFIO pofio(ZOD_AVOICE_INDEX::lookup_device(device_name), kind);
    EXPECT_TRUE(pofio.write_file(FIO_PATH(file.string()), &image, device_name, nullptr, nullptr, nullptr, nullptr, 0,
                                 false, false, 0))
        << file;
    return file.string();
}

// Bytes of the helper images: the first byte tells them apart.
inline constexpr unsigned char k_pfl_seed = 0x50;
inline constexpr unsigned char k_sfl_seed = 0x70;

class ROOT {
public:
    static ROOT& get() {
        static ROOT* root = new ROOT;  // never destroyed; the folder goes at exit
        return *root;
    }

    ROOT() : m_root(parts_text()) {
        test_support::remove_at_exit(m_root.path());
        chain_element_fixture::load_tables(m_root, tables_text());
        for (const DEVICE& d : devices())
            if (d.n_bits) device_fixture::store_pcf_records(pcf_of(d).substr(0, pcf_of(d).find(':')), {record_of(d)});
        fs::create_directories(helper_folder());
        auto pfl = make_image(96, k_pfl_seed);
        write_file(helper_folder() / "pfl_hospel.sof", "HOSPEL", "sof", *pfl);
        auto sfl = make_image(96, k_sfl_seed);
        write_file(helper_folder() / "sfl_hospel.sof", "HOSPEL", "sof", *sfl);
    }

    fs::path path() const { return m_root.path(); }
    // The helper folder as the library names it.
    static fs::path helper_folder() { return fs::path(gen_get_device_db_fullpath()) / "programmer" / "helper_sofs"; }

private:
    device_fixture::ROOT m_root;
};

// Throwing internal errors, recorded messages and clean settings around
// every test.
class TEST_BASE : public chain_element_fixture::SETTINGS_TEST {
protected:
    static void SetUpTestSuite() { ROOT::get(); }
};

}  // namespace helpers_fixture
