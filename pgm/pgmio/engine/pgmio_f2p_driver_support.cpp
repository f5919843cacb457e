// Helpers of the conversion driver (pgmio_f2p_driver_internal.h): frame-list
// housekeeping, the core-file write, the device-information questions and
// the CvP/HPS split of a page's first element. Callers: the driver's
// sources pgmio_f2p_driver*.cpp.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>
#include <memory>

#include "pgmio_bit_vector_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "devinfo/devinfo.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_driver_internal.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_file_options.h"
#include "pgmio_msg.h"
#include "streamkit/streamkit.h"
#include "pgmio_owned_push.h"

void pgmio_f2p_delete_vectors(std::deque<PGMIO_BIT_VECTOR*>& list) {
    for (PGMIO_BIT_VECTOR* vector : list) delete vector;
    list.clear();
}

bool pgmio_f2p_write_sent_order(FIO_TEMP_OUTPUT& file, const std::deque<PGMIO_BIT_VECTOR*>& list) {
    if (file.fd() < 0) return false;
    HTL_ZOFSTREAM os;
    os.open(file.fd(), false);
    if (!os.is_open()) return false;
    for (auto it = list.rbegin(); it != list.rend() && os.good(); ++it) {
        const PGMIO_BIT_VECTOR* vector = *it;
        const uint64_t n_bytes = (uint64_t(vector->get_bit_size()) + 7) / 8;
        if (n_bytes != 0)
            os.write(reinterpret_cast<const char*>(vector->get_base_address()), static_cast<std::streamsize>(n_bytes));
    }
    const bool written = os.good();
    os.close();
    return written && !os.fail() && file.commit();
}

uint32_t pgmio_f2p_le32(const unsigned char* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

PGMIO_CONFIG_SCHEME pgmio_f2p_setup_scheme(const PGMIO_CCF& setup) {
    const PGMIO_FILE_OPTIONS* options = setup.get_file_options();
    return options != nullptr ? options->get_mode() : PGMIO_CS_ILLEGAL;
}

bool pgmio_f2p_prepared_sections(const ZOD_AVOICE* device) {
    return device != nullptr && device->get_info() != nullptr && device->get_info()->fbgen_prepared_sections;
}

bool pgmio_f2p_uses_firmware_slot(const ZOD_AVOICE* device) {
    return device != nullptr && device->get_info() != nullptr && device->get_info()->use_firmware_slot;
}

bool pgmio_f2p_sof_option_encryption(PGM_CHAIN_ELEMENT* element) {
    return pgmio_get_named_bool(element->get_bitasm_device_info()->named_bools, "sof_option_encryption", nullptr,
                                true, false);
}

namespace {

// Copies of `section`'s vectors, from its last to its first, at the end of `out`.
void copy_reversed(const std::deque<PGMIO_BIT_VECTOR*>& section, std::deque<PGMIO_BIT_VECTOR*>& out) {
    for (auto it = section.rbegin(); it != section.rend(); ++it)
        pgmio_push_back_owned(out, std::make_unique<PGMIO_BIT_VECTOR>(**it));
}

}  // namespace

bool pgmio_f2p_split_element(PGMIO_CCF& setup, PGM_CHAIN_ELEMENT* element,
                             const std::deque<PGMIO_BIT_VECTOR*>& column, std::deque<PGMIO_BIT_VECTOR*>& periphery,
                             std::deque<PGMIO_BIT_VECTOR*>& core) {
    const ZOD_AVOICE* device = element->get_device();
    if (!pgmio_f2p_prepared_sections(device)) {
        bool result = F2P_SEAM_CALL(extract_cvp_bitstream, &setup, element, column, periphery, core);
        // A bitstream none of whose blocks goes to the periphery (one the
        // frame generator did not build, as the image assembler's sections)
        // leaves a periphery of padding alone: said here, where the split
        // is known, rather than as a file the writer could not make.
        const bool periphery_built = std::any_of(periphery.begin(), periphery.end(), [](const PGMIO_BIT_VECTOR* v) {
            return v != nullptr && v->get_type() != PGMIO_PADDING_FRAME && v->get_bit_size() != 0;
        });
        if (result && !periphery_built) {
            pgmio_post(pgmio_msg_e_fail_to_update_bitstream_reason(
                "The bitstream of " + element->get_path().fullpath() + " for device " + device->get_name() +
                " cannot be split for CvP by this build: none of its blocks goes to the periphery image."));
            return false;
        }
        if (result && element->encrypt_bitstream() && element->decrypt_pr_bitstream() &&
            !element->get_external_encrption()) {
            PGMIO_BIT_VECTOR* option_frame = nullptr;
            for (PGMIO_BIT_VECTOR* vector : periphery) {
                if (vector->get_type() == PGMIO_OPTION_FRAME) {
                    option_frame = vector;
                    break;
                }
            }
            PGMIO_F2P builder(device, element->get_user_display_name());
            unsigned char* iv = nullptr;
            result = F2P_SEAM_CALL(get_iv, builder, element, option_frame, iv);
        }
        return result;
    }

    const bool sdm_hps = element->is_sdm_hps_image();
    std::deque<PGMIO_BIT_VECTOR*>* periphery_bv = element->get_bv_list(sdm_hps ? 0 : 1);
    std::deque<PGMIO_BIT_VECTOR*>* core_bv = element->get_bv_list(sdm_hps ? 1 : 0);
    if (periphery_bv == nullptr || core_bv == nullptr) {
        // Only the image assembler hands the two sections over as lists of
        // their own; the frame generator builds one bitstream, which a
        // device with generator-prepared sections is never cut into two.
        if (setup.get_create_hps_iocsr_file() || sdm_hps)
            pgmio_post(pgmio_msg_e_unsupported_hps_bitstream(
                device->get_name(), "its bitstream from " + element->get_path().fullpath() +
                                        " holds no separate processor-system section to split off"));
        else
            pgmio_post(pgmio_msg_e_cvp_not_enabled(element->get_path().fullpath(), device->get_name()));
        return false;
    }
    if (element->encrypt_bitstream()) {
        if (!pgmio_f2p_sof_option_encryption(element)) {
            pgmio_post(pgmio_msg_e_finalize_encryption_but_encryption_disabled(element->get_path().fullpath()));
            return false;
        }
        if (!F2P_SEAM_CALL(encrypt_with_python_script, std::string("dravon10_encrypt.py"), element, *periphery_bv) ||
            !F2P_SEAM_CALL(encrypt_with_python_script, std::string("dravon10_encrypt.py"), element, *core_bv))
            return false;
    }
    copy_reversed(*periphery_bv, periphery);
    copy_reversed(*core_bv, core);
    return true;
}
