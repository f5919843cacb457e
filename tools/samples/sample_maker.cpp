// Sample object files of the synthetic devices, written through the
// container writer (see sample_maker.h). Each sample sets every piece of
// data that its device's tag list for the kind carries, from fixed
// patterns, so the files are reproducible and a reader sees every packet
// kind the writer produces at least once.
#include "sample_maker.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bytecoder/jbc_writer.h"
#include "ctrlbuild/ctrlbuild.h"
#include "imageasm/imageasm.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_flash_mappings_export.h"
#include "pgmio_ondie_icb.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_interface_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_map_export.h"

SAMPLE_CONTENT::SAMPLE_CONTENT() = default;
SAMPLE_CONTENT::SAMPLE_CONTENT(SAMPLE_CONTENT&&) noexcept = default;
SAMPLE_CONTENT& SAMPLE_CONTENT::operator=(SAMPLE_CONTENT&&) noexcept = default;
SAMPLE_CONTENT::~SAMPLE_CONTENT() = default;

namespace {

// Byte i of a pattern: varied, never all zero, the same on every build.
uint8_t pattern_byte(uint64_t i, uint8_t seed) { return uint8_t(i * 37u + seed * 11u + 5u); }

void fill_pattern(unsigned char* data, uint64_t n, uint8_t seed) {
    for (uint64_t i = 0; i < n; ++i) data[i] = pattern_byte(i, seed);
}

unsigned char* pattern_buffer(uint64_t n, uint8_t seed) {
    unsigned char* data = pgmio_bitfield_alloc(n);
    fill_pattern(data, n, seed);
    return data;
}

// Main image of `bits` bits with an option register of `option_bits` bits,
// its bytes filled with a pattern; the last byte keeps only its used bits.
std::unique_ptr<PGMIO_BITFIELD> pattern_image(uint64_t bits, uint32_t option_bits, uint8_t seed) {
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", bits, false, 0, false, 0, false, option_bits,
                                                  false);
    const uint64_t n = image->get_byte_size();
    fill_pattern(image->get_base_address(), n, seed);
    if (bits % 8 != 0) image->get_base_address()[n - 1] &= uint8_t((1u << (bits % 8)) - 1);
    image->set_comment("Synthetic sample for " + std::string(seed % 2 ? "testing" : "the console program"));
    return image;
}

// SRAM object file of SYNIMG16: every optional packet of its list.
SAMPLE_CONTENT synimg16_sof() {
    SAMPLE_CONTENT c;
    c.image = pattern_image(96, 16, 1);
    PGMIO_BITFIELD& im = *c.image;
    im.set_option_reg(uint16_t(0x3CA5));
    im.set_jtag_user_code(0x5A17C0DEu);
    im.set_security(0x0001);
    im.set_core_list("region_a;region_b;");
    std::string clamp = "io_a,io_b,1,0;io_c,io_d,0,1;";
    im.set_clamp_vector(&clamp);
    im.set_pof_id(7);
    char sld[] = {'\x01', '\x02', '\x03', '\x04', '\x05', '\x06'};
    im.set_sld_tag_data(sizeof sld, sld);
    char debug_files[] = "dbg1";
    im.set_debug_files_data(4, debug_files);
    im.set_icd_device_name("SYNHUB");
    im.set_icd_version("1.0");
    im.set_prpof_id(0x00001234u);
    im.set_prog_mode(PGMIO_CONFIG_SCHEME(3));
    im.set_unvm_available_bit_size(0);
    unsigned char* icb = pgmio_bitfield_alloc(8);
    icb[0] = 0x07;
    icb[1] = 0x10;
    im.set_icb_data(64, icb);
    im.set_prpof_id_data({2u, 0xA1u, 0xB2u, 0xC3u, 0xD4u});
    c.sensitivity = std::make_unique<PGMIO_SENSITIVITY_MAP>(std::vector<uint8_t>{0x53, 0x45, 0x55, 0x00, 0x01, 0x02},
                                                            "SYNIMG16");
    return c;
}

// Programmer object file of SYNIMG16, with CFF, ERAM and MCU areas.
SAMPLE_CONTENT synimg16_pof() {
    SAMPLE_CONTENT c;
    c.image = pattern_image(96, 16, 2);
    PGMIO_BITFIELD& im = *c.image;
    im.set_option_reg(uint16_t(0x1234));
    im.set_jtag_user_code(0x00C0FFEEu);
    im.set_pof_id(9);
    im.set_cff_base_address(pattern_buffer(2, 3));
    im.set_cff_bit_size(16);
    im.set_eram_data(24, pattern_buffer(3, 4));
    im.set_mcu_data(8, pattern_buffer(1, 5));
    return c;
}

// Indirect-JTAG file of SYNIMG16 with a 1024-bit image for the serial
// configuration device SYNASC1K and its loader text.
SAMPLE_CONTENT synimg16_jic() {
    SAMPLE_CONTENT c;
    c.image = pattern_image(96, 16, 6);
    PGMIO_BITFIELD& im = *c.image;
    im.set_option_reg(uint16_t(0x00FF));
    im.set_jtag_user_code(0x0000ABCDu);
    auto* sec = new PGMIO_SEC_BITFIELD(1024, false);
    fill_pattern(sec->get_base_address(), sec->get_byte_size(), 7);
    sec->set_device_name("SYNASC1K");
    sec->set_jic_scheme_tag_data(0x0300);
    im.set_sec_bitfield(sec);
    im.set_flash_mapping_text("bSYNFW 00000000 00000100;mPAGE0 00000020 00000300;");
    return c;
}

// Indirect-JTAG files of the secure-device-manager device TESKARD1 with
// QSPI data for SYNASC64K (8 KB) and no configuration data of its own (its
// bitstream lives in the flash), made for Active Serial x4. The full one has two pages: 4 KB of
// pattern at 0 and 2 KB at 0x1000 whose second half is erased (0xFF), the
// rest of the flash erased too. The short one's flash image holds only
// the first page (4 KB), so it cannot cover the flash.
SAMPLE_CONTENT teskard1_jic(uint64_t flash_bytes) {
    SAMPLE_CONTENT c;
    c.image = std::make_unique<PGMIO_BITFIELD>("Programmer", 0, false, 0, false, 0, false, 0, false);
    c.image->set_prog_mode(PGMIO_CS_ACTIVE_SERIAL_X4);
    auto* sec = new PGMIO_SEC_BITFIELD(flash_bytes * 8, false);
    unsigned char* data = sec->get_base_address();
    std::memset(data, 0xFF, flash_bytes);
    fill_pattern(data, std::min<uint64_t>(flash_bytes, 0x1000), 42);
    if (flash_bytes >= 0x1800) fill_pattern(data + 0x1000, 0x400, 43);
    sec->set_device_name("SYNASC64K");
    sec->set_jic_scheme_tag_data(0x0300);
    c.image->set_sec_bitfield(sec);
    c.image->set_flash_mapping_text(flash_bytes >= 0x1800 ? "mP1 00000000 00008000;mP2 00001000 00004000;"
                                                          : "mP1 00000000 00008000;");
    return c;
}
SAMPLE_CONTENT teskard1_full_jic() { return teskard1_jic(0x2000); }
SAMPLE_CONTENT teskard1_short_jic() { return teskard1_jic(0x1000); }

// Partial masked object file of SYNIMG16 with one PR region's masks.
SAMPLE_CONTENT synimg16_pmsf() {
    SAMPLE_CONTENT c;
    c.image = pattern_image(96, 16, 8);
    PGMIO_BITFIELD& im = *c.image;
    im.set_option_reg(uint16_t(0x0F0F));
    im.set_jtag_user_code(0x13572468u);
    im.set_prpof_id(0x00000042u);
    // Mask bytes: the change mask dense, the freeze mask sparse (one
    // non-zero byte in 24), the power-down mask all set.
    auto* mask = new PGMIO_BYTE_VECTOR(24);
    for (size_t i = 0; i < mask->size(); ++i) (*mask)[i] = pattern_byte(i, 9);
    auto* freeze = new PGMIO_BYTE_VECTOR(24, 0);
    (*freeze)[5] = 0x81;
    auto* powerdown = new PGMIO_BYTE_VECTOR(24, 0xFF);
    c.pr_mask = std::make_unique<PGMIO_PR_MASK>("region_a");
    c.pr_mask->set_mask_buffer(mask);
    c.pr_mask->set_freeze_high_buffer(freeze);
    c.pr_mask->set_ram_powerdown_high_buffer(powerdown);
    return c;
}

// SRAM object file of SYNIMG32: 32-bit option register, 1-byte user code.
SAMPLE_CONTENT synimg32_sof() {
    SAMPLE_CONTENT c;
    c.image = pattern_image(64, 32, 10);
    c.image->set_option_reg(uint32_t(0x89ABCDEFu));
    c.image->set_jtag_user_code(0x5Au);
    return c;
}

// SRAM object file of SYNIMG64: 64-bit option register and its shadow
// (two OPTIONS packets), sensitivity bytes and ICB data.
SAMPLE_CONTENT synimg64_sof() {
    SAMPLE_CONTENT c;
    c.image = pattern_image(128, 64, 11);
    PGMIO_BITFIELD& im = *c.image;
    fill_pattern(im.get_option_reg_base_address(), 8, 12);
    im.set_option_reg_shadow_base_address(pattern_buffer(8, 13));
    im.set_jtag_user_code(0xFEEDF00Du);
    im.set_icb_data(64, pattern_buffer(8, 14));
    c.sensitivity = std::make_unique<PGMIO_SENSITIVITY_MAP>(std::vector<uint8_t>{0x10, 0x20, 0x30}, "SYNIMG64");
    return c;
}

SAMPLE_CONTENT synimg16_sof_compressed() {
    SAMPLE_CONTENT c = synimg16_sof();
    c.image->set_comment("Synthetic sample, stored compressed");
    return c;
}

// SRAM object files of the frame-based devices, one per data-frame layout
// of the conversion engine: SYNROAD (reversed word lines, W = 8; the
// main-road device), SYNORM (forward word lines, W = 32), and below the two
// start-bit layouts.
// Their images have exactly the device's frame bits; option-register bit 0
// is set (CLKUSR not used, so a programming bitstream keeps it) and bits 8
// and 9 clear, as SYNORM's option 62 (CRC error detection on) needs them.
SAMPLE_CONTENT frame_sof(uint64_t bits, uint32_t option_bits, uint8_t seed, uint32_t jtag_user_code) {
    SAMPLE_CONTENT c;
    c.image = pattern_image(bits, option_bits, seed);
    c.image->get_option_reg_base_address()[0] = 0x01;
    c.image->set_jtag_user_code(jtag_user_code);
    return c;
}

SAMPLE_CONTENT synroad_sof() { return frame_sof(96, 16, 20, 0x0000A5A5u); }
// SYNROADXL: 65472 frames of 32768 bits.
SAMPLE_CONTENT synroadxl_sof() { return frame_sof(uint64_t{32768} * 65472, 16, 21, 0x0000A5A5u); }
// The same image for SYNROADAS and SYNROADC2, SYNROAD's devices whose
// default scheme is Active Serial (7), which no mode setting names; the
// second reaches two cascaded serial flashes.
SAMPLE_CONTENT synorm_sof() { return frame_sof(64, 40, 22, 0x12345678u); }

// The start-bit layouts (GORRAN1KD1 in column order, YLVERIID1 in row
// order): an 8-bit option register whose bit 6 is set too, so the option
// frame shows the two fields that take register bits 6 and 7 out of order.
SAMPLE_CONTENT start_bit_sof(uint64_t bits, uint8_t seed) {
    SAMPLE_CONTENT c = frame_sof(bits, 8, seed, 0);
    c.image->get_option_reg_base_address()[0] = 0x41;
    return c;
}
SAMPLE_CONTENT gorran1kd1_sof() { return start_bit_sof(400, 24); }
SAMPLE_CONTENT ylveriid1_sof() { return start_bit_sof(300, 26); }

SAMPLE_CONTENT synmrw_pof() { return marrowick_pof("SYNMRW", 30); }

// Programmer object files of an EEPROM CPLD of each SVF class: the 7k
// device of part type 696 and the 7kae device of die 682.
SAMPLE_CONTENT eeprom_cpld_pof(uint64_t bits, uint8_t seed) {
    SAMPLE_CONTENT c;
    c.image = pattern_image(bits, 0, seed);
    c.image->set_jtag_user_code(0x7C0DE000u | seed);
    return c;
}
SAMPLE_CONTENT olvan7032ad1_pof() { return eeprom_cpld_pof(16384, 43); }
SAMPLE_CONTENT olvan7000aed1_pof() { return eeprom_cpld_pof(1024, 44); }

// LCV2's programmer object file: its 2048-bit image, which the device's
// four array columns take whole.
SAMPLE_CONTENT lcv2_pof() {
    SAMPLE_CONTENT c;
    c.image = pattern_image(2048, 0, 32);
    return c;
}

// A flash CPLD's programmer object file (RENDLED4ES, family 69): its
// 96-bit configuration flash and its 64-bit user flash.
SAMPLE_CONTENT rendled4es_pof() {
    SAMPLE_CONTENT c;
    c.image = std::make_unique<PGMIO_BITFIELD>("Programmer", 96, false, 0, false, 64, false, 0, false);
    fill_pattern(c.image->get_base_address(), 12, 34);
    fill_pattern(c.image->get_unvm_base_address(), 8, 35);
    c.image->set_comment("Synthetic sample for the console program");
    return c;
}

// A configuration flash's programmer object file (LCV8, family 70): its
// 32768-bit image, the one page its first array column takes.
SAMPLE_CONTENT lcv8_pof() {
    SAMPLE_CONTENT c;
    c.image = pattern_image(32768, 0, 36);
    return c;
}

// ---- partial reconfiguration: a base design and one PR region of SYNPRORM
// (direct flow) and of CALDRITH1 (generator flow), sized from the device's
// first programming-control record and its ERAM area (docs/devicedb.md).

struct PR_SAMPLE_GEOMETRY {
    uint64_t cram_bits = 0;
    uint32_t option_bits = 0;
    uint64_t eram_bits = 0;   // the image's ERAM area; 0: none
    uint64_t frame_bits = 0;  // the bits a frame run is counted in
    uint64_t eram_frame_bits = 0;  // the bits of one generator ERAM frame
};

PR_SAMPLE_GEOMETRY pr_geometry(const std::string& device_name) {
    PR_SAMPLE_GEOMETRY g;
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(device_name);
    if (device == nullptr || device->get_pcf_info() == nullptr) return g;
    std::string pcf = device->get_pcf();
    for (char& c : pcf) c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = device->get_pcf_info()->get_pcf_file_info(pcf);
    if (records == nullptr || records->empty()) return g;
    g.cram_bits = records->front()->get_device_bit_count(true);
    g.option_bits = records->front()->get_n_options_bits();
    // CALDRITH1's generator frames: an ERAM area of 512 frames of 64 bits;
    // SYNPRORM's frames are 128 bits (14 frames).
    g.eram_bits = device_name == "CALDRITH1" ? 32768 : 0;
    g.eram_frame_bits = device_name == "CALDRITH1" ? 64 : 0;
    g.frame_bits = device_name == "CALDRITH1" ? 512 : 128;
    return g;
}

std::unique_ptr<PGMIO_BITFIELD> pr_image(const PR_SAMPLE_GEOMETRY& g, uint8_t seed) {
    std::unique_ptr<PGMIO_BITFIELD> image = pattern_image(g.cram_bits, g.option_bits, seed);
    if (g.eram_bits != 0) image->set_eram_data(uint32_t(g.eram_bits), pattern_buffer(g.eram_bits / 8, uint8_t(seed + 1)));
    return image;
}

// A mask of `bytes` bytes with every `step`-th bit from `first` set inside
// the bit ranges [from, to) of `runs`.
PGMIO_BYTE_VECTOR* run_mask(uint64_t bytes, const std::vector<std::pair<uint64_t, uint64_t>>& runs, uint64_t first,
                            uint64_t step) {
    auto* mask = new PGMIO_BYTE_VECTOR(bytes, 0);
    for (const auto& [from, to] : runs)
        for (uint64_t b = from + first; b < to && b / 8 < bytes; b += step) (*mask)[b / 8] |= uint8_t(1u << (b % 8));
    return mask;
}

SAMPLE_CONTENT pr_base_sof(const std::string& device, uint8_t seed) {
    SAMPLE_CONTENT c;
    const PR_SAMPLE_GEOMETRY g = pr_geometry(device);
    if (g.cram_bits == 0) return c;
    c.image = pr_image(g, seed);
    return c;
}

// Sets in `freeze` every bit of `change` that lies in an MLAB block the
// control builder (ctrlbuild) reports switched to RAM in `image`: the
// generator flow refuses a region whose freeze mask leaves out such a bit.
void cover_mlab_ram(PGMIO_BYTE_VECTOR& freeze, const PGMIO_BYTE_VECTOR& change, const std::string& device_name,
                    const PGMIO_BITFIELD& image) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(device_name);
    if (device == nullptr) return;
    const std::unique_ptr<uint8_t[]> mlab(
        NPCF_COMMON::get_mlab_ram_freeze_mask(device->get_pcf(), image.get_base_address(), image.get_qword_bit_size()));
    if (mlab == nullptr) return;
    const size_t bytes = std::min<size_t>(freeze.size(), (image.get_qword_bit_size() + 7) / 8);
    for (size_t i = 0; i < bytes && i < change.size(); ++i) freeze[i] |= uint8_t(change[i] & mlab[i]);
}

// A PR region's MSF with all ten buffers: the change mask marks every bit
// of three separated frame runs (frames 1-2, 5-7 and 10), the freeze masks
// part of them, the ERAM mask (the ERAM area's size where the image has
// one, else the CRAM's) and both bidirectional masks a few bits. The static
// region's MSF marks other frames. The freeze mask also covers the MLAB
// RAM bits of the region, in the MSF's image and in the base design's
// (seed `base_seed`), whose image the region's PMSF carries. Where the
// image has an ERAM area (the generator flow, which skips ERAM only in
// whole groups of 512 frames) the ERAM mask marks one run of frames from
// frame 0.
SAMPLE_CONTENT pr_region_msf(const std::string& device, uint8_t seed, bool static_region, uint8_t base_seed) {
    SAMPLE_CONTENT c;
    const PR_SAMPLE_GEOMETRY g = pr_geometry(device);
    if (g.cram_bits == 0) return c;
    c.image = pr_image(g, seed);
    c.image->set_prpof_id(static_region ? 0x5A000001u : 0x5A000002u);
    c.image->set_pr_regions_vertical_overlap(!static_region);
    const uint64_t bytes = (g.cram_bits + 7) / 8;
    const uint64_t f = g.frame_bits;
    const std::vector<std::pair<uint64_t, uint64_t>> runs =
        static_region ? std::vector<std::pair<uint64_t, uint64_t>>{{3 * f, 5 * f}, {8 * f, 10 * f}}
                      : std::vector<std::pair<uint64_t, uint64_t>>{{1 * f, 3 * f}, {5 * f, 8 * f}, {10 * f, 11 * f}};
    const std::vector<std::pair<uint64_t, uint64_t>> whole = {{0, g.cram_bits}};
    c.pr_mask = std::make_unique<PGMIO_PR_MASK>(static_region ? "static_region" : "pr_region");
    PGMIO_PR_MASK& m = *c.pr_mask;
    PGMIO_BYTE_VECTOR* change = run_mask(bytes, runs, 0, 1);
    m.set_mask_buffer(change);
    PGMIO_BYTE_VECTOR* freeze = run_mask(bytes, runs, 1, 3);
    cover_mlab_ram(*freeze, *change, device, *c.image);
    cover_mlab_ram(*freeze, *change, device, *pr_image(g, base_seed));
    m.set_freeze_high_buffer(freeze);
    m.set_freeze_ram_high_buffer(run_mask(bytes, runs, 2, 17));
    m.set_ram_powerdown_high_buffer(run_mask(bytes, runs, 5, 29));
    m.set_initialized_block_ram(run_mask(bytes, runs, 7, 41));
    const uint64_t eram_bytes = g.eram_bits != 0 ? g.eram_bits / 8 : bytes;
    const uint64_t eram_run = g.eram_bits != 0 ? 8 * g.eram_frame_bits : 8 * eram_bytes;
    m.set_eram_mask_buffer(run_mask(eram_bytes, {{0, eram_run}}, 3, g.eram_bits != 0 ? 7 : 97));
    m.set_lutram_high_buffer(run_mask(bytes, runs, 11, 13));
    m.set_lutram_prev_high_buffer(run_mask(bytes, runs, 12, 19));
    m.set_bidir_high_buffer(run_mask(bytes, whole, 13, 101));
    m.set_bidir_low_buffer(run_mask(bytes, whole, 14, 103));
    return c;
}

SAMPLE_CONTENT synprorm_base_sof() { return pr_base_sof("SYNPRORM", 50); }
SAMPLE_CONTENT synprorm_region_msf() { return pr_region_msf("SYNPRORM", 51, false, 50); }
SAMPLE_CONTENT synprorm_static_msf() { return pr_region_msf("SYNPRORM", 52, true, 50); }
SAMPLE_CONTENT caldrith1_base_sof() { return pr_base_sof("CALDRITH1", 53); }
SAMPLE_CONTENT caldrith1_region_msf() { return pr_region_msf("CALDRITH1", 54, false, 53); }
SAMPLE_CONTENT caldrith1_static_msf() { return pr_region_msf("CALDRITH1", 55, true, 53); }

// SRAM object files of SYNSEU1, the sensitivity device of 8 rows x 4
// columns: one sensitivity region (1) whose use map marks bit 17 (row 4,
// column 1), and the same with a use map of 2 bytes, shorter than the grid.
SAMPLE_CONTENT synseu1_sof(std::vector<uint8_t> use_map, uint8_t seed) {
    SAMPLE_CONTENT c;
    c.image = pattern_image(32, 176, seed);
    c.image->set_jtag_user_code(0x00005E01u);
    c.sensitivity = std::make_unique<PGMIO_SENSITIVITY_MAP>(std::move(use_map), "SYNSEU1");
    return c;
}
SAMPLE_CONTENT synseu1_full_sof() { return synseu1_sof({0x00, 0x00, 0x02, 0x00}, 60); }
SAMPLE_CONTENT synseu1_short_sof() { return synseu1_sof({0x00, 0x02}, 61); }

struct MAKER {
    const char* file;
    SAMPLE_CONTENT (*make)();
};

const MAKER makers[] = {
    {"synimg16.sof", synimg16_sof},   {"synimg16.pof", synimg16_pof},
    {"synimg16.jic", synimg16_jic},   {"synimg16.pmsf", synimg16_pmsf},
    {"synimg32.sof", synimg32_sof},   {"synimg64.sof", synimg64_sof},
    {"synimg16_compressed.sof", synimg16_sof_compressed},
    {"synroad.sof", synroad_sof},     {"synorm.sof", synorm_sof},
    {"synroadas.sof", synroad_sof},   {"synroadc2.sof", synroad_sof},
    {"gorran1kd1.sof", gorran1kd1_sof}, {"ylveriid1.sof", ylveriid1_sof},
    {"synmrw.pof", synmrw_pof},
    {"olvan7032ad1.pof", olvan7032ad1_pof}, {"olvan7000aed1.pof", olvan7000aed1_pof},
    {"teskard1.jic", teskard1_full_jic}, {"teskard1_short.jic", teskard1_short_jic},
    {"lcv2.pof", lcv2_pof},
    {"rendled4es.pof", rendled4es_pof}, {"lcv8.pof", lcv8_pof},
    {"synprorm_base.sof", synprorm_base_sof}, {"synprorm_region.msf", synprorm_region_msf},
    {"synprorm_region.static.msf", synprorm_static_msf},
    {"caldrith1_base.sof", caldrith1_base_sof}, {"caldrith1_region.msf", caldrith1_region_msf},
    {"caldrith1_region.static.msf", caldrith1_static_msf},
    {"synseu1.sof", synseu1_full_sof}, {"synseu1_short.sof", synseu1_short_sof},
};

}  // namespace

// An internal-flash device's programmer object file: an image of the whole
// on-die flash of its second record, the ICB words at byte 0 with the
// CFM_ADD and dual-image bits of byte 54 clear, so the ICB backup record is
// the one at the start of block 4, where the configuration-flash page the
// loader text names starts too: a valid header over the backup bytes 1 to 8.
SAMPLE_CONTENT marrowick_pof(const std::string& device_name, uint8_t seed) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(device_name);
    if (device == nullptr || device->get_pcf_info() == nullptr) return SAMPLE_CONTENT();
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    if (records == nullptr || records->size() < 2) return SAMPLE_CONTENT();
    const PGMIO_PCF_FILE_INFO* record = records->at(1);
    const uint64_t bits = record->get_device_bit_count();
    SAMPLE_CONTENT c;
    c.image = pattern_image(bits, 16, seed);
    unsigned char* data = c.image->get_base_address();
    data[54] = 0;
    uint32_t backup_bits = 0, backup_at = 0;
    const PGMIO_INTERNAL_FLASH_CONSTANTS* flash = record->get_internal_flash_constants();
    if (flash == nullptr) return SAMPLE_CONTENT();
    flash->get_block_info(4, backup_bits, backup_at);
    if (backup_bits == 0 || uint64_t{backup_at} + 16 > bits / 8) return SAMPLE_CONTENT();
    const unsigned char backup[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    pgmio_make_icb_header(backup, data + backup_at);
    auto* sec = new PGMIO_SEC_BITFIELD(0, false);
    auto* mapping = new PGMIO_FLASH_MAPPING(record);
    sec->set_flash_mapping(mapping);
    c.image->set_sec_bitfield(sec);
    char page[40];
    std::snprintf(page, sizeof page, "mCFM0 %08X %08X;", backup_at, backup_bits);
    if (!mapping->try_parse_mapping_text(page, device_name, true, bits)) return SAMPLE_CONTENT();
    return c;
}

const std::vector<SAMPLE_SPEC>& sample_specs() {
    static const std::vector<SAMPLE_SPEC> specs = {
        {"synimg16.sof", "SYNIMG16", "sof", false},  {"synimg16.pof", "SYNIMG16", "pof", false},
        {"synimg16.jic", "SYNIMG16", "jic", false},  {"synimg16.pmsf", "SYNIMG16", "pmsf", false},
        {"synimg32.sof", "SYNIMG32", "sof", false},  {"synimg64.sof", "SYNIMG64", "sof", false},
        {"synimg16_compressed.sof", "SYNIMG16", "sof", true},
        {"synroad.sof", "SYNROAD", "sof", false},    {"synorm.sof", "SYNORM", "sof", false},
        {"synroadas.sof", "SYNROADAS", "sof", false}, {"synroadc2.sof", "SYNROADC2", "sof", false},
        {"gorran1kd1.sof", "GORRAN1KD1", "sof", false}, {"ylveriid1.sof", "YLVERIID1", "sof", false},
        {"synmrw.pof", "SYNMRW", "pof", false},
        {"olvan7032ad1.pof", "OLVAN7032AD1", "pof", false}, {"olvan7000aed1.pof", "OLVAN7000AED1", "pof", false},
        {"teskard1.jic", "TESKARD1", "jic", false}, {"teskard1_short.jic", "TESKARD1", "jic", false, false},
        {"lcv2.pof", "LCV2", "pof", false},
        {"rendled4es.pof", "RENDLED4ES", "pof", false}, {"lcv8.pof", "LCV8", "pof", false},
        {"synprorm_base.sof", "SYNPRORM", "sof", false}, {"synprorm_region.msf", "SYNPRORM", "msf", false},
        {"synprorm_region.static.msf", "SYNPRORM", "msf", false},
        {"caldrith1_base.sof", "CALDRITH1", "sof", false}, {"caldrith1_region.msf", "CALDRITH1", "msf", false},
        {"caldrith1_region.static.msf", "CALDRITH1", "msf", false},
        {"synseu1.sof", "SYNSEU1", "sof", false}, {"synseu1_short.sof", "SYNSEU1", "sof", false},
    };
    return specs;
}

SAMPLE_CONTENT make_sample_content(const SAMPLE_SPEC& spec) {
    for (const MAKER& m : makers)
        if (spec.file == m.file) return m.make();
    return SAMPLE_CONTENT();
}

bool write_sample(const SAMPLE_SPEC& spec, const std::string& folder) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(spec.device);
    if (device == nullptr) return false;
    SAMPLE_CONTENT content = make_sample_content(spec);
    if (!content.image) return false;
    PGMIO_POFIO pofio(device, spec.kind);
    return pofio.write_file(FIO_PATH(folder + "/" + spec.file), content.image.get(), spec.device,
                            content.sensitivity.get(), content.pr_mask.get(), content.region_mask.get(), nullptr,
                            0, false, spec.compress, 0);
}

namespace {

// A road sample of `device` written alone to `path`.
bool write_road_sample(const std::string& path, const char* device_name, const SAMPLE_CONTENT& content) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(device_name);
    if (device == nullptr) return false;
    PGMIO_POFIO pofio(device, "sof");
    return pofio.write_file(FIO_PATH(path), content.image.get(), device_name, nullptr, nullptr, nullptr, nullptr, 0,
                            false, false, 0);
}

}  // namespace

bool write_full_size_sample(const std::string& path) { return write_road_sample(path, "SYNROADXL", synroadxl_sof()); }

// SYNROADM: 512 frames of 32768 bits.
bool write_medium_size_sample(const std::string& path) {
    return write_road_sample(path, "SYNROADM", frame_sof(uint64_t{32768} * 512, 16, 23, 0x0000A5A5u));
}

std::vector<uint8_t> rbf_with_descriptor(const std::string& device, size_t n_data, uint8_t seed) {
    // Reserved whole before the first byte: GCC 12's optimizer otherwise
    // reports a false -Warray-bounds when the name is appended to the
    // five-byte head.
    std::vector<uint8_t> bytes;
    bytes.reserve(5 + device.size() + 1 + n_data);
    for (char c : std::string("VRBF")) bytes.push_back(uint8_t(c));
    bytes.push_back(uint8_t(device.size()));
    bytes.insert(bytes.end(), device.begin(), device.end());
    bytes.push_back(0);  // no type text
    for (size_t i = 0; i < n_data; ++i) bytes.push_back(pattern_byte(i, seed));
    return bytes;
}

std::vector<uint8_t> sdm_sof(const std::string& device) {
    BITASM_FEATURES features;
    features.info.bools = {{"cvp_capable", false}, {"hps_present", false}};
    features.info.values = {{"crc", 0x1234ABCDu}, {"jtag_user_code", 0x00C0FFEEu}};
    std::vector<uint8_t> bytes;
    BITASM_MGR::make_sof_file_bytes(device, &features, bytes);
    return bytes;
}

namespace {

std::vector<uint8_t> pattern_bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    fill_pattern(bytes.data(), n, seed);
    return bytes;
}

std::vector<uint8_t> synimg16_jbc() {
    JBC_WRITER writer;
    writer.note("DEVICE", "SYNIMG16")
        .note("CREATOR", "vellum sample maker")
        .action("PROGRAM")
        .flag("DO_PROGRAM")
        .flag("DO_VERIFY")
        .bool_array("A21", 96, pattern_bytes(12, 15));
    return writer.build();
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    return FIO_TEMP_OUTPUT::write_whole(FIO_PATH(path).fullpath(), bytes.data(), bytes.size(),
                                        FIO_TEMP_OUTPUT::NEW_FILE_MODE);
}

bool read_bytes(const std::string& path, std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    bytes.clear();
    unsigned char block[65536];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + n);
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

}  // namespace

const std::vector<RAW_SAMPLE>& raw_samples() {
    static const std::vector<RAW_SAMPLE> samples = {
        {"teskard1.rbf", rbf_with_descriptor("TESKARD1", 256, 16)},
        {"teskard1.sof", sdm_sof("TESKARD1")},
        {"orveltarnd1.sof", sdm_sof("ORVELTARND1")},
        {"unknown_device.rbf", rbf_with_descriptor("NOSUCHDEVICE", 64, 17)},
        {"no_device.rbf", pattern_bytes(64, 18)},
        {"synimg16.rpd", pattern_bytes(256, 19)},
        {"synimg16.jbc", synimg16_jbc()},
    };
    return samples;
}

const std::vector<PR_PMSF_SAMPLE>& pr_pmsf_samples() {
    static const std::vector<PR_PMSF_SAMPLE> samples = {
        {"synprorm_region.msf", "synprorm_base.sof", "synprorm_region.pmsf"},
        {"caldrith1_region.msf", "caldrith1_base.sof", "caldrith1_region.pmsf"},
    };
    return samples;
}

const std::vector<FLIPPED_SAMPLE>& flipped_samples() {
    // Offsets inside the stored data, well before the closing checksum.
    static const std::vector<FLIPPED_SAMPLE> samples = {
        {"synimg16.sof", "synimg16_flipped.sof", 40},
        {"synimg16.pof", "synimg16_flipped.pof", 40},
        {"synimg16.jbc", "synimg16_flipped.jbc", 60},
    };
    return samples;
}

const std::vector<KEY_SAMPLE>& key_samples() {
    // mk.ekp merges its key into the ICB words of synmrw.pof (written
    // before it); the DUNMIREL file asks for a secured key (key-secure
    // switch: device-type bit 7 set), the ORMANDV file does not.
    static const std::vector<KEY_SAMPLE> samples = {
        {"mk.ekp", "SYNMRW", "synmrw.pof", 0, 16},
        {"dunmirel.ekp", "DUNMIRELD1", "", 0x02, 16},
        {"ormandv.ekp", "ORMANDVD1", "", 0, 32},
    };
    return samples;
}

std::vector<uint8_t> key_sample_key(size_t n_bytes) {
    std::vector<uint8_t> key(n_bytes);
    for (size_t i = 0; i < n_bytes; ++i) key[i] = pattern_byte(i, 40);
    return key;
}

bool write_key_sample(const KEY_SAMPLE& sample, const std::string& folder, std::string* failure) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(sample.device);
    if (device == nullptr) return false;
    PGMIO_CCF setup(FIO_PATH(folder + "/setup.cof"), "NONE", nullptr, 1, 1, false, 0.0, 0.0, false, false);
    auto* element = new PGM_CHAIN_ELEMENT(device);
    element->set_bitfield(new PGMIO_BITFIELD("Programmer", 64, false, 0, false, 0, false, 0, false));
    const std::vector<uint8_t> key = key_sample_key(sample.key_bytes);
    element->set_key_for_pr(key.data(), PGM_AES_KEY_1);
    if (!setup.add_chain_element(element, 0, 0, 0)) {
        delete element;
        return false;
    }
    FIO_PATH ekp(folder + "/" + sample.file);
    setup.set_gen_kpf(true, 0, 0, 0);
    setup.set_kpf_path(ekp, 0, 0, 0);
    setup.set_key_prog_options(sample.switches);
    // The library's messages (the created file, or why it failed) are kept
    // out of the build's output; a failure names them.
    MSG_RECORDER recorder;
    const bool ok = setup.generate_key_prog_file(FIO_PATH(sample.pof.empty() ? "" : folder + "/" + sample.pof));
    if (!ok && failure != nullptr)
        for (const MSG_RECORD& m : recorder.records()) *failure += " " + m.text;
    return ok;
}

bool write_samples(const std::string& folder, std::string* error) {
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        if (error) *error = folder + ": " + std::strerror(errno);
        return false;
    }
    for (const SAMPLE_SPEC& spec : sample_specs()) {
        if (!write_sample(spec, folder)) {
            if (error) *error = spec.file;
            return false;
        }
    }
    for (const PR_PMSF_SAMPLE& sample : pr_pmsf_samples()) {
        if (!PGMIO_PR_INTERFACE::pgmio_pr_generate_pmsf(FIO_PATH(folder + "/" + sample.msf),
                                                        FIO_PATH(folder + "/" + sample.sof),
                                                        FIO_PATH(folder + "/" + sample.pmsf))) {
            if (error) *error = sample.pmsf;
            return false;
        }
    }
    for (const RAW_SAMPLE& sample : raw_samples()) {
        if (!write_bytes(folder + "/" + sample.file, sample.bytes)) {
            if (error) *error = sample.file;
            return false;
        }
    }
    for (const FLIPPED_SAMPLE& flipped : flipped_samples()) {
        std::vector<uint8_t> bytes;
        if (!read_bytes(folder + "/" + flipped.source, bytes) || flipped.offset >= bytes.size()) {
            if (error) *error = flipped.file;
            return false;
        }
        bytes[flipped.offset] = uint8_t(~bytes[flipped.offset]);
        if (!write_bytes(folder + "/" + flipped.file, bytes)) {
            if (error) *error = flipped.file;
            return false;
        }
    }
    for (const KEY_SAMPLE& sample : key_samples()) {
        std::string failure;
        if (!write_key_sample(sample, folder, &failure)) {
            if (error) *error = sample.file + failure;
            return false;
        }
    }
    return true;
}
