// Fuzz target of a whole PR bitstream generation on a small direct-flow PR
// device (SYNPRDRV: 24 frames of 128 bits, redundancy rows in frames 2 and
// 9, whose D4 encoding refuses data it cannot carry): construction, the
// direct flow or the HPS data, and the output into a scratch folder.
//
// Input layout (missing bytes read as 0):
//   byte 0  bit 0 compression, bit 1 enhanced compression, bit 2 scrub,
//           bit 3 block-memory contents, bit 4 key 1 present, bit 5 imported
//           IV present, bit 6 the HPS road (setup constructor, add_hps_data)
//           instead of create_pr_bitstream, bit 7 a MIF text copy (else a
//           word list when byte 1 bit 7 is set)
//   byte 1  bit 0 8-bit enhanced mode, bits 1-2 alignment (8, 16, 24, 32),
//           bit 3 one PR phase, bit 4 freeze only, bit 5 full change,
//           bit 6 clear before scrub, bit 7 a word-list text copy
//   byte 2  bits 0-3 which of the change, freeze, RAM-power-down and
//           init-RAM buffers exist, bits 4-5 a wrong size for the change or
//           freeze buffer, bit 6 the id 0x1234, bit 7 debug encryption
//   byte 3  number of id-list words (0 to 63)
//   byte 4  HPS image size in bytes / 4 (the HPS road; 0 to 255 words,
//           plus 2 bytes when byte 0 bit 7 is set)
//   rest    repeated to fill the image, the masks and the id words
// Whatever the bytes, the calls answer true or false (with messages) and
// never report an internal error, crash or leak.
//
// Seeds in fuzz/corpus/pr_generate/: plain AND/OR, scrub, compressed,
// enhanced with a refused alignment, encrypted without IV, a wrong-sized
// buffer, an id list too long, HPS data of a legal and an illegal size.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_internal_error.h"
#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "prefstore/prefstore.h"

namespace pr_generate_fuzz {

namespace {

constexpr const char* k_device = "SYNPRDRV";

// The device's CRAM bytes (frame bits times frames of its first record).
uint64_t cram_bytes_of(const ZOD_AVOICE* device) {
    std::string name = device->get_pcf();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = device->get_pcf_info()->get_pcf_file_info(name);
    if (records == nullptr || records->empty() || records->front()->get_f2p_constants() == nullptr) std::abort();
    const PGMIO_F2P_CONSTANTS* c = records->front()->get_f2p_constants();
    return (uint64_t{c->m_frame_bits} * c->m_n_frames + 7) / 8;
}

class INPUT {
public:
    INPUT(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t at(size_t i) const { return i < m_size ? m_data[i] : 0; }
    // Byte n of the repeated rest (after the five control bytes).
    uint8_t rest(size_t n) const { return m_size > 5 ? m_data[5 + n % (m_size - 5)] : static_cast<uint8_t>(n); }

private:
    const uint8_t* m_data;
    size_t m_size;
};

std::vector<uint8_t>* buffer(const INPUT& in, size_t salt, uint64_t bytes) {
    auto* v = new std::vector<uint8_t>(bytes);
    for (uint64_t i = 0; i < bytes; ++i) (*v)[i] = in.rest(salt + i);
    return v;
}

void run(const INPUT& in, const std::filesystem::path& folder) {
    const uint8_t b0 = in.at(0), b1 = in.at(1), b2 = in.at(2);
    const bool hps = (b0 & 0x40) != 0;
    static const char* const k_align[] = {"8", "16", "24", "32"};
    cfg_test_set_value("PGM_CREATE_PR_ADV_DYN_CMP_RBF", (b0 & 0x02) ? "on" : "off");
    cfg_test_set_value("PGM_USE_32BIT_MODE_DYN_CMP_FOR_PR_RBF", (b1 & 0x01) ? "off" : "on");
    cfg_test_set_value("pgmio_pr_align_enhanced_compression_to_bit", k_align[(b1 >> 1) & 3]);
    cfg_test_set_value("pgmio_pr_dont_use_two_phases_for_and_or", (b1 & 0x08) ? "on" : "off");
    cfg_test_set_value("pgm_gen_freeze_mask_pr_bitstream", (b1 & 0x10) ? "on" : "off");
    cfg_test_set_value("pgm_gen_full_change_mask_pr_bitstream", (b1 & 0x20) ? "on" : "off");
    cfg_test_set_value("pgm_do_clear_before_scrub", (b1 & 0x40) ? "on" : "off");
    cfg_test_set_value("pgmio_pr_debug_encryption", (b2 & 0x80) ? "on" : "off");
    cfg_test_set_value("pgmio_write_pr_text_file", (b0 & 0x80) ? "mif_c" : ((b1 & 0x80) ? "ttf" : ""));

    PGMIO_FILE_OPTIONS options;
    options.set_create_rbf_file(true);
    PGMIO_CCF setup(FIO_PATH((folder / "pr.rbf").string()), "NONE", &options, 1, 1, false, 0.0, 0.0, false, false);
    setup.set_use_scrub((b0 & 0x04) != 0);
    setup.set_write_block_memory_contents((b0 & 0x08) != 0);

    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(k_device);
    if (device == nullptr) std::abort();
    static const uint64_t k_cram_bytes = cram_bytes_of(device);
    auto* element = new PGM_CHAIN_ELEMENT(device);
    const uint64_t image_bytes = hps ? 4 * uint64_t{in.at(4)} + ((b0 & 0x80) ? 2 : 0) : k_cram_bytes;
    auto* image = new PGMIO_BITFIELD("Fuzz", 8 * image_bytes, false, 0, false, 0, false, 32, false);
    for (uint64_t i = 0; i < image->get_byte_size(); ++i) image->get_base_address()[i] = in.rest(i);
    if (b2 & 0x40) image->set_prpof_id(0x1234);
    std::vector<uint32_t> ids(in.at(3) & 0x3F);
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = in.rest(7 * i) | (uint32_t{in.rest(7 * i + 1)} << 8);
    image->set_prpof_id_data(ids);
    element->set_bitfield(image);

    auto* mask = new PGMIO_PR_MASK("region");
    if (b2 & 0x01) mask->set_mask_buffer(buffer(in, 101, (b2 & 0x10) ? k_cram_bytes + 4 : k_cram_bytes));
    if (b2 & 0x02) mask->set_freeze_high_buffer(buffer(in, 211, (b2 & 0x20) ? k_cram_bytes - 4 : k_cram_bytes));
    if (b2 & 0x04) mask->set_ram_powerdown_high_buffer(buffer(in, 307, k_cram_bytes));
    if (b2 & 0x08) mask->set_initialized_block_ram(buffer(in, 401, k_cram_bytes));
    element->set_pr_mask(mask);
    if (!setup.add_chain_element(element, 0, 0, 0)) std::abort();
    if (b0 & 0x01) setup.set_compress_bitstream(0, 0, 0);
    if (b0 & 0x10) {
        std::vector<uint8_t> key(32);
        for (size_t i = 0; i < key.size(); ++i) key[i] = in.rest(500 + i);
        element->set_key_for_pr(key.data(), PGM_AES_KEY_1);
    }
    if (b0 & 0x20) {
        std::vector<uint8_t> iv(16);
        for (size_t i = 0; i < iv.size(); ++i) iv[i] = in.rest(600 + i);
        element->set_imported_iv_data(iv.data(), iv.data(), 128);
    }

    if (hps) {
        PGMIO_PR_BITS bits(&setup);
        if (bits.add_hps_data()) bits.write_pr_bitstream();
    } else {
        PGMIO_PR_BITS bits(element, &setup);
        if (bits.create_pr_bitstream()) bits.write_pr_bitstream();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::WORK_DIR work("pr_generate_fuzz_");
    static MSG_RECORDER quiet;  // messages are expected; keep them off the output
    const std::filesystem::path old_cwd = std::filesystem::current_path();
    // es_enable.rbf and the dumps go to the current folder.
    std::filesystem::current_path(work.path());
    fuzz_support::without_internal_errors([&] { run(INPUT(data, size), work.path()); });
    quiet.clear();
    cfg_test_clear();
    std::filesystem::current_path(old_cwd);
    return 0;
}

}  // namespace pr_generate_fuzz
