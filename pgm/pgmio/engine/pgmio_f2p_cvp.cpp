// The CvP split and the firmware images of the conversion engine:
// extract_cvp_bitstream divides a chain element's page-order frame list into
// new periphery and core lists (padding around the split, the option-frame
// update, the initialisation-vector segment of encrypted bitstreams);
// create_cmf_ru_bitstream builds an element's remote-update boot bitstream
// and puts the device's official firmware in front of it;
// extract_cmf_section takes the firmware descriptor out of a frame list; and
// gen_random_data, the random filler of the IV segment.
//
// Callers: the logical-page builder and the chain concatenation (through
// h/pgmio_f2p_seam.h) split CvP and HPS pages; the output writers build the
// firmware images.
//
// Lists here are page lists: the first vector is the last sent. So the
// periphery padding, first in its list, is sent last, and the IV segment or
// core padding, last in the core list, is sent first.
//
// Counts of control-block words come from integer settings over device
// traits; a negative setting counts as 0 and every vector is sized in 64
// bits, so no count wraps into a huge allocation.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <string>

#include "basekit/keymem.h"
#include "devinfo/devinfo.h"
#include "imageasm/imageasm.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_driver_internal.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_fbgen_proxy_internal.h"
#include "pgmio_file_options.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "prefstore/prefstore.h"
#include "testmode/testmode.h"
#include "pgmio_owned_push.h"

namespace {

using FRAME_LIST = std::deque<PGMIO_BIT_VECTOR*>;

constexpr uint32_t BLOCK_OPTION_BITS = 33;
constexpr PGMIO_PCF_OPTIONS_ENUM OPTION_CVP_PCIE = PGMIO_PCF_OPTIONS_ENUM(107);
constexpr NPCF_OB_DATA_TYPE OB_HPS_IO_RELEASE_EN = NPCF_OB_DATA_TYPE(128);
// The only IV length whose two halves, filler and CRC fill the segment.
constexpr uint32_t SEGMENT_IV_BITS = 128;

// Control-block words: the setting's integer over the trait's default (a
// trait beyond the int range counts as the int range's end); negative
// counts as 0.
uint64_t cbw_count(const char* setting, uint32_t trait) {
    const int value = cfg_get_int_value(setting, static_cast<int>(std::min<uint32_t>(trait, INT_MAX)));
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

std::unique_ptr<PGMIO_BIT_VECTOR> padding_words(uint64_t n_words) {
    return std::make_unique<PGMIO_BIT_VECTOR>(32 * n_words, true, PGMIO_PADDING_FRAME);
}

}  // namespace

// Private members the split and the firmware image need from the frame
// builder.
struct CVP_TAG {};
template <>
struct PGMIO_F2P_PEER<CVP_TAG> {
    static void gen_random_data(unsigned char* data, uint64_t n_bits) { PGMIO_F2P::gen_random_data(data, n_bits); }
};
using CVP_PEER = PGMIO_F2P_PEER<CVP_TAG>;

namespace {

// Step 4 of the split: the CvP-over-PCIe option and, in HPS mode, the early
// I/O release option of a periphery option frame. False, with 210123
// posted, when CvP files are asked of a device whose option frame has no
// CvP option (nothing to turn off in the periphery: it was never compiled
// for CvP).
bool update_option_frame(const PGMIO_F2P& builder, PGM_CHAIN_ELEMENT* element, PGMIO_BIT_VECTOR* frame,
                         bool create_cvp_files, bool hps_mode) {
    const ZOD_AVOICE* device = element->get_device();
    F2P_REQUIRE(device != nullptr, "first_element_in_chain->get_device() != NULL");
    F2P_REQUIRE(!element->get_user_display_name().empty(), "!first_element_in_chain->get_user_display_name().empty()");
    if (element->get_cvp_pcie_enabled_flag() || create_cvp_files) {
        const unsigned char off = 0;
        uint32_t n_bits = 0;
        const bool cvp_status = builder.modify_option_frame(frame, OPTION_CVP_PCIE, &off, 1, &n_bits);
        if (!cvp_status && n_bits == 0) {
            pgmio_post(pgmio_msg_e_cvp_not_enabled(element->get_path().fullpath(), device->get_name()));
            return false;
        }
        F2P_REQUIRE(n_bits == 1, "n_bits == 1");
        F2P_REQUIRE(cvp_status, "cvp_status");
    }
    // The early I/O release is a frame-generator option: a frame built
    // otherwise has none to read or set.
    if (hps_mode && device->get_fbgen_flow() && builder.get_fbgen_option_data(frame, OB_HPS_IO_RELEASE_EN) == 0) {
        pgmio_post(pgmio_msg_w_hps_iocsr_early_io_release_option_not_set(element->get_path().fullpath(),
                                                                         device->get_name()));
        if (cfg_is_on("UPDATE_OB_DATA_HPS_IO_RELEASE_EN", true)) {
            const unsigned char on = cfg_is_on("OB_DATA_HPS_IO_RELEASE_EN", true) ? 1 : 0;
            uint32_t n_bits = 0;
            const bool hps_status =
                builder.modify_fbgen_option_frame(frame, OB_HPS_IO_RELEASE_EN, &on, 1, &n_bits, nullptr);
            F2P_REQUIRE(n_bits == 1, "n_bits == 1");
            F2P_REQUIRE(hps_status, "hps_status");
        }
    }
    return true;
}

// The core's first-sent vector of an element that encrypts in the library:
// 4 (K + 1) random bytes, the upper then the lower half of the IV's first
// L / 16 bytes, two random bytes, the CRC of those halves and the two bytes
// (low byte first), 32 random bytes.
PGMIO_BIT_VECTOR* make_iv_segment(const PGMIO_F2P& builder, const PGM_CHAIN_ELEMENT* element, uint64_t k) {
    const uint32_t n_iv_bits = element->get_n_iv_bits();
    F2P_REQUIRE(n_iv_bits == SEGMENT_IV_BITS, "n_iv_bits == 128");
    const unsigned char* iv = element->get_iv();
    F2P_REQUIRE(iv != nullptr, "first_element_in_chain->get_iv() != NULL");
    std::unique_ptr<PGMIO_BIT_VECTOR> segment(new PGMIO_BIT_VECTOR(32 * (k + 12), true, PGMIO_PADDING_FRAME));
    F2P_REQUIRE(segment != nullptr, "cvp_iv_segment");
    unsigned char* dptr = segment->get_base_address();
    F2P_REQUIRE(dptr != nullptr, "dptr");

    const uint64_t half = n_iv_bits / 32;  // bytes of each IV half
    const uint64_t lead = 4 * (k + 1);
    CVP_PEER::gen_random_data(dptr, 8 * lead);
    unsigned char* halves = dptr + lead;
    std::memcpy(halves, iv + half, half);
    std::memcpy(halves + half, iv, half);
    CVP_PEER::gen_random_data(halves + 2 * half, 16);
    const uint32_t crc = builder.calculate_crc(halves, 0, 8 * (2 * half + 2), PGMIO_CRC_FRAME);
    halves[2 * half + 2] = static_cast<unsigned char>(crc & 0xFF);
    halves[2 * half + 3] = static_cast<unsigned char>((crc >> 8) & 0xFF);
    CVP_PEER::gen_random_data(halves + 2 * half + 4, 8 * 32);
    return segment.release();
}

}  // namespace

// ------------------------------------------------------------ CvP split

bool PGMIO_F2P::extract_cvp_bitstream(PGMIO_CCF* setup, PGM_CHAIN_ELEMENT* element, BV_LIST list,
                                      BV_LIST& cvp_periph_bitstream, BV_LIST& cvp_core_bitstream) {
    F2P_REQUIRE(cvp_periph_bitstream.size() == 0, "cvp_periph_bitstream.size() == 0");
    F2P_REQUIRE(cvp_core_bitstream.size() == 0, "cvp_core_bitstream.size() == 0");
    F2P_REQUIRE(element != nullptr, "first_element_in_chain != NULL");
    const ZOD_AVOICE* device = element->get_device();
    F2P_REQUIRE(device != nullptr, "first_element_in_chain->get_device() != NULL");
    const ZODAVO_DEVICE_INFO& info = *device->get_info();

    // Step 1.
    const bool create_cvp_files = cfg_is_on("PGMIO_CREATE_CVP_FILES", false);
    const bool hps_mode =
        (setup != nullptr && setup->get_create_hps_iocsr_file()) || cfg_is_on("PGMIO_CREATE_HPS_IOCSR", false);
    const bool encrypts = element->encrypt_bitstream();
    const uint64_t q = cbw_count("CVP_POST_IOCSR_IOCSR_PADDING_CBWS",
                                 hps_mode ? info.hps_post_iocsr_padding_cbws : info.cvp_post_iocsr_padding_cbws);
    const uint64_t k = cbw_count("CVP_PRE_CORE_IOCSR_PADDING_CBWS", element->compress_bitstream()
                                                                        ? info.cvp_pre_cmp_core_padding_cbws
                                                                    : encrypts ? info.cvp_pre_enc_core_padding_cbws
                                                                               : info.cvp_pre_core_padding_cbws);
    pgmio_push_back_owned(cvp_periph_bitstream, padding_words(q));

    // Steps 2 and 3.
    const PGMIO_F2P builder(device, element->get_user_display_name());
    const bool fbgen = device->get_fbgen_flow();
    const int32_t core_start_block = hps_mode ? info.fbgen_hps_core_start_block : info.fbgen_cvp_core_start_block;
    bool core = true;
    for (const PGMIO_BIT_VECTOR* frame : list) {
        std::unique_ptr<PGMIO_BIT_VECTOR> copy(new PGMIO_BIT_VECTOR(*frame));
        const uint32_t block_type = copy->get_fbgen_block_type();
        if (fbgen) {
            if (core) {
                pgmio_push_back_owned(cvp_core_bitstream, std::move(copy));
            } else {
                if (block_type == BLOCK_OPTION_BITS &&
                    !update_option_frame(builder, element, copy.get(), create_cvp_files, hps_mode))
                    return false;
                pgmio_push_back_owned(cvp_periph_bitstream, std::move(copy));
            }
            F2P_REQUIRE(block_type < NPCF_BLOCK_MAX, "fbgen_type < NPCF_BLOCK_MAX");
            F2P_REQUIRE(static_cast<uint32_t>(core_start_block) < uint32_t(NPCF_BLOCK_MAX),
                        "npcf_core_start_block < DWORD(NPCF_BLOCK_MAX)");
            if (block_type == static_cast<uint32_t>(core_start_block)) core = false;
        } else if (copy->get_type() == PGMIO_OPTION_FRAME) {
            if (!update_option_frame(builder, element, copy.get(), create_cvp_files, hps_mode)) return false;
            pgmio_push_back_owned(cvp_periph_bitstream, std::move(copy));
        } else if (copy->get_type() == PGMIO_CFF_FRAME) {
            pgmio_push_back_owned(cvp_periph_bitstream, std::move(copy));
        } else {
            pgmio_push_back_owned(cvp_core_bitstream, std::move(copy));
        }
    }

    // Step 5.
    if (cfg_is_on("UPDATE_OB_DATA_POF_LENGTH", true)) {
        PGMIO_F2P counter(device, element->get_user_display_name());
        const PGMIO_FILE_OPTIONS* options = setup != nullptr ? setup->get_file_options() : nullptr;
        counter.set_pgm_mode(options != nullptr ? options->get_mode() : PGMIO_CONFIG_SCHEME(0));
        if (!counter.update_bitstream_count(element, cvp_periph_bitstream, element, setup, true)) return false;
    }

    // Step 6.
    if (encrypts && !element->get_external_encrption())
        cvp_core_bitstream.push_back(make_iv_segment(builder, element, k));
    else
        pgmio_push_back_owned(cvp_core_bitstream, padding_words(k));
    return true;
}

// ------------------------------------------------------------ firmware images

bool PGMIO_F2P::create_cmf_ru_bitstream(PGM_CHAIN_ELEMENT* element, PGMIO_CCF* setup, bool prefix_firmware) {
    F2P_REQUIRE(element != nullptr, "element != NULL");
    F2P_REQUIRE(setup != nullptr, "ccf != NULL");

    // Step 1.
    std::unique_ptr<uint8_t[]> firmware;
    uint32_t firmware_size = 0;
    const ZOD_AVOICE* device = element->get_device();
    if (prefix_firmware && device != nullptr && device->get_info()->support_ba_flow) {
        const std::string family = pgmio_fbgen_eng_family_name(device->get_family_pcf(), "pgmio_f2p");
        const std::string hash = device->get_family_type() == DEV_FAMILY_TESKAR ? "SHA_256" : "SHA_384";
        std::string message;
        firmware.reset(BITASM_MGR::get_official_firmware(family, device->get_name(), "upgrade.cmf", hash,
                                                         firmware_size, message, "PROD", element->get_fw_source()));
        if (firmware == nullptr || firmware_size == 0) {
            // The one cause of this failure, said here where it is known.
            pgmio_post(pgmio_msg_e_fail_to_update_bitstream_reason(
                "The firmware image for device " + device->get_name() +
                " could not be built without its official firmware upgrade.cmf: " +
                (message.empty() ? std::string("the image assembler gave none") : message) + "."));
            return false;
        }
    }

    // Step 2.
    bool result = false;
    const FIO_PATH boot_image = setup->get_ru_boot_image_path();
    if (!boot_image.fullpath().empty()) {
        PGM_CHAIN_ELEMENT boot;
        boot.set_path(boot_image);
        result = PGMIO_FBGEN_PROXY::analyze_rbf(&boot);
        element->init_bv_list(0);
        FRAME_LIST& list = *element->get_bv_list(0);
        if (const FRAME_LIST* frames = boot.get_bv_list(0); frames != nullptr)
            for (const PGMIO_BIT_VECTOR* frame : *frames)
                pgmio_push_back_owned(list, std::make_unique<PGMIO_BIT_VECTOR>(*frame));
    } else {
        PGMIO_FBGEN_PROXY bridge(element);
        bridge.init_bit_access();
        result = bridge.create_special_bitstream("ru", "", true);
        if (result && element->encrypt_bitstream()) {
            FRAME_LIST* list = element->get_bv_list(0);
            F2P_REQUIRE(list != nullptr, "ru_boot_image_bv_list");
            result = F2P_SEAM_CALL(encrypt_with_python_script, std::string("dravon10_encrypt.py"), element, *list);
        }
    }

    // Step 3.
    if (result && firmware != nullptr) {
        FRAME_LIST* list = element->get_bv_list(0);
        F2P_REQUIRE(list != nullptr, "ru_boot_image_bv_list");
        auto descriptor = std::make_unique<PGMIO_BIT_VECTOR>(uint64_t{firmware_size} * 8, false, PGMIO_CMF_DESCRIPTOR);
        F2P_REQUIRE(descriptor->get_base_address() != nullptr, "data");
        std::memcpy(descriptor->get_base_address(), firmware.get(), firmware_size);
        pgmio_push_front_owned(*list, std::move(descriptor));
    }
    return result;
}

bool PGMIO_F2P::extract_cmf_section(BV_LIST& list, BV_LIST& section, bool keep) {
    const auto found = std::find_if(list.rbegin(), list.rend(), [](const PGMIO_BIT_VECTOR* vector) {
        return vector->get_type() == PGMIO_CMF_DESCRIPTOR;
    });
    if (found == list.rend()) return false;
    PGMIO_BIT_VECTOR* descriptor = *found;
    list.erase(std::next(found).base());
    // Without keep no list holds the descriptor any more.
    if (keep)
        section.push_front(descriptor);
    else
        delete descriptor;
    return true;
}

// ------------------------------------------------------------ random filler

void PGMIO_F2P::gen_random_data(unsigned char* data, uint64_t n_bits) {
    F2P_REQUIRE(data != nullptr, "data");
    const uint64_t n_bytes = n_bits / 8 + (n_bits % 8 != 0 ? 1 : 0);
    std::memset(data, 0, n_bytes);
    // Fixed (all zero) only for regression tests: the settings file alone
    // cannot make the filler predictable.
    if (tst_is_regtest_mode() && cfg_is_on("PGMIO_FIXED_F2P_RAND_DATA", false)) return;
    F2P_REQUIRE(gen_os_random_bytes(data, n_bytes), "random source");
    if (n_bits % 8 != 0) data[n_bytes - 1] &= static_cast<unsigned char>((1u << (n_bits % 8)) - 1);
}
