// The helper image of a secure-device-manager device: the small bitstream a
// programmer loads first (flash loader, fuse programming, provisioning,
// debugging), taken from the setup's first element or from a helper element
// with a flash child, optionally with the file-system pair in its firmware,
// signed, led by the engineering certificate, and written as a raw binary
// file.
//
// Called by the conversion engine (through its seam, h/pgmio_f2p_seam.h)
// after the pages were converted, when the setup asks for a helper image.
//
// The answer is false when the helper device is unknown or has no secure
// device manager (210009), when the helper element or its flash child
// cannot be set up, when signing fails, and when the file cannot be written
// (the writer's 210006): a caller never reports success without the file.
// A temporary key-chain (.hky) file handed out by the signing settings is
// removed on every path.
#include <memory>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "imageasm/imageasm.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_format.h"
#include "pgmio_fw_image.h"
#include "pgmio_msg.h"
#include "pgmio_page_signing.h"
#include "pgmio_rbf_file_writer.h"

namespace {

// The element's list 0, made when it has none.
PGMIO_FRAME_LIST& stream_of(PGM_CHAIN_ELEMENT& element) {
    if (element.get_bv_list(0) == nullptr) element.init_bv_list(0);
    return *element.get_bv_list(0);
}

// Signs the helper's frames with the design element's settings: true when
// the settings allow it and every script ran.
bool sign(PGM_CHAIN_ELEMENT& design, PGM_CHAIN_ELEMENT& helper) {
    std::vector<std::string> keys;
    PGMIO_TEMP_KEY_CHAIN key_chain;
    if (!design.get_signing_settings(keys, key_chain.path, "", key_chain.temporary, false)) return false;
    if (keys.empty()) return true;
    std::vector<std::string> scripts = keys;
    return PGMIO_FBGEN_PROXY::run_python_scripts(&stream_of(helper), scripts, "sign");
}

// The engineering certificate of the design element in front of the
// helper's stream: descriptor, certificate, helper bitstream. A list of any
// other length is left out. False when it failed (the reason posted).
bool add_eng_cert(PGM_CHAIN_ELEMENT& design, PGM_CHAIN_ELEMENT& helper) {
    PGMIO_FRAME_LIST cert;
    const PGMIO_FBGEN_PROXY::ENG_CERT made = PGMIO_FBGEN_PROXY::add_eng_cert(&design, &cert);
    if (made == PGMIO_FBGEN_PROXY::ENG_CERT::ADDED && cert.size() == 2) {
        PGMIO_FRAME_LIST& stream = stream_of(helper);
        stream.push_front(cert[1]);
        stream.push_front(cert[0]);
        cert.clear();
    }
    for (PGMIO_BIT_VECTOR* v : cert) delete v;
    return made != PGMIO_FBGEN_PROXY::ENG_CERT::FAILED;
}

}  // namespace

bool pgmio_create_helper_image(PGMIO_CCF* ccf, int kind) {
    if (ccf == nullptr) FLASH_POF_INTERNAL_ERROR("ccf");
    const std::string device_name = *ccf->get_hlpr_device();
    if (device_name.empty()) FLASH_POF_INTERNAL_ERROR("!(*(ccf.get_hlpr_device())).empty()");
    pgmio_trace(2, "Creating helper image");

    // The helper device comes from the user's options: an unknown one, or
    // one without a secure device manager, is refused, not a broken
    // invariant.
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(device_name);
    if (device == nullptr || !device->get_info()->use_sdm) {
        pgmio_post(pgmio_msg_e_unsupported_device(device_name));
        return false;
    }

    const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf->get_device_chain(0, 0);
    if (chain.empty()) FLASH_POF_INTERNAL_ERROR("chain.size() > 0");
    PGM_CHAIN_ELEMENT* design = chain.front();
    if (design == nullptr) FLASH_POF_INTERNAL_ERROR("e");
    const PGMIO_FILE_OPTIONS* options = ccf->get_file_options();
    if (options == nullptr) FLASH_POF_INTERNAL_ERROR("file_options != NULL");

    std::unique_ptr<PGM_CHAIN_ELEMENT> own_helper;
    PGM_CHAIN_ELEMENT* helper = design;
    bool prepared = true;
    if (kind == PGM_HELPER_QSPI || kind == PGM_HELPER_SDMMC) {
        std::string flash;
        options->get_configuration_eprom(flash);
        if (!flash.empty()) {
            own_helper = std::make_unique<PGM_CHAIN_ELEMENT>(device);
            helper = own_helper.get();
            helper->set_fw_source(ccf->get_fw_source(0, 0, 0));
            helper->set_ccert_file(ccf->get_ccert_file(0, 0, 0xFFFFFFFF));
            // A helper design that cannot be read fails with the reader's
            // messages.
            if (!PGM_CHAIN_ELEMENT::create_chain_element(helper, true, nullptr, false,
                                                         static_cast<PGMIO_CONFIG_SCHEME>(0), false, false, false))
                return false;
            // A flash name the databases do not know is the user's: the set-up
            // says so (210009) and gives the helper no type, which must end
            // here rather than in the type-name look-up.
            prepared = helper->setup_child_device(&flash, 0, true) && helper->get_helper_type() != PGM_HELPER_DEFAULT;
        }
    } else if (kind == PGM_HELPER_PROVISION && options->get_file_system_size() != 0) {
        const uint32_t start = options->get_file_system_start_address();
        const uint32_t blocks = options->get_file_system_size() / 512;
        pgmio_trace(2, "\t+ add address 0x%08x (File System address)", start);
        pgmio_trace(2, "\t+ add size 0x%08x (File System size in 512 bytes block)", blocks);
        PGMIO_FRAME_LIST& stream = stream_of(*design);
        if (stream.empty()) FLASH_POF_INTERNAL_ERROR("helper_bv_list.size() > 0");
        PGMIO_BIT_VECTOR* firmware = stream.back();
        (void)BITASM_MGR::update_cmf_main_image_pointers(firmware->get_base_address(),
                                                         static_cast<size_t>(firmware->get_bit_size() / 8), {}, {},
                                                         {}, {start, blocks});
    }
    if (!prepared) return false;
    const std::string type_name = helper->get_helper_type_name();
    if (type_name.empty()) FLASH_POF_INTERNAL_ERROR("!helper_element->get_helper_type_name().empty()");

    if (!sign(*design, *helper)) return false;
    if (!add_eng_cert(*design, *helper)) return false;

    // The helper's stream, front to back, as one vector.
    const std::unique_ptr<PGMIO_BIT_VECTOR> image(PGMIO_BIT_VECTOR::byte_stitch(stream_of(*helper), false));
    FIO_PATH path = ccf->get_hlpr_file();
    const PGM_HELPER_TYPE_ENUM type = helper->get_helper_type();
    if (type == PGM_HELPER_QSPI || type == PGM_HELPER_SDMMC) path.filename(path.base() + ".rbf");
    // The writer's own rule for the extension, so the message names the
    // file it writes.
    if (path.extension().find("rbf") == std::string::npos) path.extension("rbf");
    if (!pgmio_write_rbf_file(path, image.get(), options->get_use_gz_compression(), 0, 16)) return false;
    pgmio_post_receipt(pgmio_msg_i_helper_rbf_file_created(type_name, path.fullpath()));
    return true;
}
