// The device bitstream and the chain concatenation of the conversion
// engine: PGMIO_F2P::create_bitstream (one element's frames into its list 0,
// through the frame builders of the older families or the frame-generator
// bridge), the three forms of PGMIO_F2P::create_concatenated_bitstream (a
// chain's bitstreams joined into one frame list, last vector sent first, or
// stitched into one vector) and PGMIO_F2P::is_on_chip_cmp_allow.
//
// Callers: the logical-page builder (pgmio_f2p_driver_page.cpp), the bound
// engine entries of the chain element's seam (pgmio_f2p_driver_seam.cpp),
// and the JTAG, STAPL and SVF writers (the single-element form).
// Compression, encryption, the CvP split and the frame-generator bridge are
// reached through h/pgmio_f2p_seam.h until their rooms land.
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "ctrlfiles/ctrlfiles.h"
#include "devinfo/devinfo.h"
#include "heapkit/heapkit.h"
#include "heapkit/heapkit_zeroed.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_option_export.h"
#include "pgmio_enums.h"
#include "pgmio_f2p_driver_internal.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_f2p_iv_option_map.h"
#include "pgmio_f2p_seam.h"
#include "pgmio_file_options.h"
#include "pgmio_format.h"
#include "pgmio_mapped_inputs.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "pgmio_owned_push.h"

namespace {

using FRAME_LIST = std::deque<PGMIO_BIT_VECTOR*>;

bool family_in(DEV_FAMILY_ENUM family, std::initializer_list<DEV_FAMILY_ENUM> set) {
    for (DEV_FAMILY_ENUM f : set)
        if (f == family) return true;
    return false;
}

std::unique_ptr<PGMIO_BIT_VECTOR> one_bits(uint64_t n_bits, PGMIO_BIT_VECTOR_TYPE type, bool advanced_family) {
    auto vector = std::make_unique<PGMIO_BIT_VECTOR>(n_bits, true, type);
    vector->set_advanced_family(advanced_family);
    return vector;
}

bool is_active_scheme(PGMIO_CONFIG_SCHEME scheme) {
    return scheme == PGMIO_CS_ACTIVE_SERIAL || scheme == PGMIO_CS_ACTIVE_PARALLEL || scheme == PGMIO_CS_ACTIVE_SERIAL_X4;
}

// The usage report's view of the chain's configuration device (step 2).
struct CFG_DEVICE {
    bool found = false;
    bool lcv = false;          // LCV1 or LCV2
    bool kovar_cfi = false;    // user family KOVAR_CFI
};

CFG_DEVICE look_up_cfg_device(PGMIO_CCF* setup, PGMIO_MURMEL_DATA* report) {
    CFG_DEVICE result;
    if (setup == nullptr) return result;
    PGMIO_FILE_OPTIONS* options = setup->get_file_options();
    if (options == nullptr || !options->create_pof_file()) return result;
    std::string name;
    options->get_configuration_eprom(name);
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    if (report != nullptr) report->set_cfg_device_name(name.c_str());
    if (device == nullptr) return result;
    result.found = true;
    const DEV_FAMILY_ENUM family = device->get_family_type();
    result.lcv = family == DEV_FAMILY_LCV1 || family == DEV_FAMILY_LCV2;
    result.kovar_cfi = device->get_user_family_type() == DEV_FAMILY_KOVAR_CFI;
    return result;
}

// Step 3: the advanced dynamic compressor is chosen only when every element,
// walked from the last, qualifies.
void choose_adv_dynamic_cmp(const std::vector<PGM_CHAIN_ELEMENT*>& chain, PGMIO_CONFIG_SCHEME scheme,
                            PGMIO_CCF* setup, const CFG_DEVICE& cfg) {
    PGMIO_F2P::m_adv_dynamic_cmp = false;
    PGMIO_F2P::m_turn_off_nibble_cmp = false;
    const int m = static_cast<int>(scheme);
    if (setup == nullptr || !(m == 0 || m == 6 || (m >= 10 && m <= 12))) return;
    PGMIO_FILE_OPTIONS* options = setup->get_file_options();
    const bool pof = options != nullptr && options->create_pof_file();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        PGM_CHAIN_ELEMENT* element = *it;
        const bool qualifies = element != nullptr && element->get_bitfield() != nullptr && !element->is_rbf() && pof &&
                               cfg.found && cfg.kovar_cfi && !element->encrypt_bitstream();
        if (!qualifies) {
            PGMIO_F2P::m_adv_dynamic_cmp = false;
            PGMIO_F2P::m_turn_off_nibble_cmp = false;
            return;
        }
        PGMIO_F2P::m_adv_dynamic_cmp = setup->get_dynamic_cmp();
        PGMIO_F2P::m_turn_off_nibble_cmp = setup->get_dynamic_cmp() && m != 0;
    }
}

// Step 10's families and their AES modes; false for a family without one.
bool aes_mode_of(DEV_FAMILY_ENUM family, uint32_t* mode, bool* needs_iv, bool* option_frame_iv) {
    *needs_iv = true;
    *option_frame_iv = false;
    if (family_in(family, {DEV_FAMILY_DUNMIREL, DEV_FAMILY_ORMANDIIGZ, DEV_FAMILY_MAZRIN, DEV_FAMILY_DRAVONIIGX,
                           DEV_FAMILY_DRAVONIIGXLITE, DEV_FAMILY_LNQ, DEV_FAMILY_OSPEL})) {
        *mode = 1;
    } else if (pgmio_f2p_iv_from_options(static_cast<int32_t>(family))) {
        *mode = 3;
        *option_frame_iv = true;
    } else if (family == DEV_FAMILY_DRUVAN) {
        *mode = 2;
    } else if (family == DEV_FAMILY_MARROWICK) {
        *mode = 4;
    } else if (family_in(family, {DEV_FAMILY_WENDRAL10GX, DEV_FAMILY_YSSELTARN, DEV_FAMILY_ORVELTARN,
                                  DEV_FAMILY_TESKAR, DEV_FAMILY_CALDRITH})) {
        *mode = 0;
        *needs_iv = false;
    } else {
        return false;
    }
    return true;
}

// Whether the device's option bits hold a field for the IV: option 73 of
// its programming-control options, or INIT_AES_COUNTER (54) of its family
// control file's option-bit layout in the frame-generator flow.
bool has_iv_field(const ZOD_AVOICE* device) {
    constexpr uint32_t k_iv_option = 73;
    constexpr uint32_t k_init_aes_counter = 54;
    if (device->get_fbgen_flow()) {
        const ZODAVO_DEVICE_INFO* info = device->get_info();
        if (info == nullptr || !info->fbgen_option_bits_in_block) return false;
        std::unique_ptr<NPCF_INFO> npcf(NPCF_DATA_SERVER::tessaly_get_npcf_info(device->get_family_pcf(), 0, 0, true));
        if (npcf == nullptr || npcf->get_block_list() == nullptr) return false;
        for (const NPCF_BLOCK& block : *npcf->get_block_list()) {
            if (block.get_type() != NPCF_BLOCK_OPTION_BITS || block.get_dyn_data_list() == nullptr) continue;
            for (const NPCF_DYN_DATA& data : *block.get_dyn_data_list()) {
                if (data.get_type() != NPCF_DYN_DATA_OPTION_BITS || data.get_ob_datas() == nullptr) continue;
                for (const NPCF_OB_DATA& entry : *data.get_ob_datas())
                    if (uint32_t(entry.get_type()) == k_init_aes_counter) return true;
            }
        }
        return false;
    }
    const PGMIO_PCF_OPTIONS* entry = pgmio_find_device_option(device, PGMIO_PCF_OPTIONS_ENUM(k_iv_option));
    return entry != nullptr && entry->m_size > 0;
}

// Step 10's encryption of the work list W. False ends the chain; W is then
// never handed on.
bool encrypt_work_list(PGM_CHAIN_ELEMENT* element, const std::vector<PGM_CHAIN_ELEMENT*>& chain, FRAME_LIST& work,
                       PGMIO_CONFIG_SCHEME scheme, PGMIO_CCF* setup) {
    const ZOD_AVOICE* device = element->get_device();
    const DEV_FAMILY_ENUM family = device->get_user_family_type();
    uint32_t mode = 0;
    bool needs_iv = false;
    bool option_frame_iv = false;
    if (!aes_mode_of(family, &mode, &needs_iv, &option_frame_iv)) {
        // A user's key settings on a family without an AES mode: refused
        // rather than stopping the process.
        pgmio_post(pgmio_msg_e_device_does_not_support_encryption(device->get_name(),
                                                                  pgmio_config_scheme_name(scheme)));
        return false;
    }

    PGMIO_F2P builder(device, element->get_user_display_name());
    unsigned char* iv = nullptr;
    if (needs_iv) {
        const bool cvp_alone = option_frame_iv && chain.size() == 1 && element->get_cvp_pcie_enabled_flag();
        if (option_frame_iv && !cvp_alone && element->import_iv()) {
            pgmio_debug(2, "%s", "Read swizzled IV for PR encryption");
            iv = element->get_imported_swizzled_iv();
        } else {
            PGMIO_BIT_VECTOR* frame = nullptr;
            if (option_frame_iv && !cvp_alone) {
                F2P_REQUIRE(!work.empty(), "!bit_vector_list.empty()");
                frame = work.front();
                builder.make_option_frame(frame, element, UINT32_MAX, false, false, false, true);
            }
            if (!F2P_SEAM_CALL(get_iv, builder, element, frame, iv)) return false;
        }
    }

    if (family == DEV_FAMILY_CALDRITH || family == DEV_FAMILY_WENDRAL10GX) {
        element->set_external_encryption(true);
        return F2P_SEAM_CALL(encrypt_with_external_tool, std::string("hcrypt"), element, work, 0u, setup);
    }
    if (pgmio_f2p_uses_firmware_slot(device)) {
        element->set_external_encryption(true);
        return F2P_SEAM_CALL(encrypt_with_python_script, std::string("dravon10_encrypt.py"), element, work);
    }
    return F2P_SEAM_CALL(encrypt, element, mode, element->get_key(PGM_AES_KEY_TYPE(0)), element->get_n_key_bits(),
                         iv, element->get_n_iv_bits(), work, device->get_fbgen_flow());
}

// Step 11: the pad of n bytes after the whole chain, sent last, so it goes
// to the end of O before the last element's vectors. A JTAG bitstream gets
// none: the JTAG writers shift each device's own bitstream, in a data
// register they size by the element's bit-vector list, so a pad after it
// (computed or set by PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES) has no place.
void add_post_chain_pad(PGM_CHAIN_ELEMENT* element, int computed, int setting, bool jtag_mode, FRAME_LIST& out) {
    if (jtag_mode || pgmio_f2p_uses_firmware_slot(element->get_device())) return;
    const uint64_t n_bits = pgmio_f2p_post_chain_pad_bits(computed, setting);
    if (n_bits != 0) pgmio_push_back_owned(out, one_bits(n_bits, PGMIO_PADDING_FRAME, element->is_advanced_family()));
}

}  // namespace

uint64_t pgmio_f2p_post_chain_pad_bits(int computed, int setting) {
    int n = computed;
    if (setting != -1) {
        // A negative count pads nothing; the message names what is used.
        n = setting < 0 ? 0 : setting;
        if (n != computed) pgmio_post(pgmio_msg_i_using_ini_specified_post_chain_padding(n, computed));
    }
    // Counted in 64 bits: up to INT_MAX bytes, as the pad after each device.
    return n > 0 ? uint64_t(n) * 8 : 0;
}

// ------------------------------------------------------------ one element

bool PGMIO_F2P::keeps_iv(const ZOD_AVOICE* device) {
    if (device == nullptr) return true;
    uint32_t mode = 0;
    bool needs_iv = false;
    bool option_frame_iv = false;
    if (!aes_mode_of(device->get_user_family_type(), &mode, &needs_iv, &option_frame_iv) || !needs_iv) return true;
    return has_iv_field(device);
}

bool PGMIO_F2P::is_on_chip_cmp_allow(const PGMIO_BITFIELD* image) {
    return image->is_on_chip_cmp() && !m_turn_off_nibble_cmp;
}

bool PGMIO_F2P::create_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* report, PGMIO_CCF* setup) {
    F2P_REQUIRE(element != nullptr, "element != NULL");
    const PGMIO_BITFIELD* image = element->get_bitfield();
    F2P_REQUIRE(image != nullptr, "bitfield != NULL");
    F2P_REQUIRE(element->get_bv_list(0) != nullptr, "bit_vector_list != NULL");

    element->clear_bv_list(0, false);
    // Whatever builds list 0 now, the record of earlier core frames is void
    // (the serial builder makes a new one).
    element->set_core_frames_record(PGMIO_CORE_FRAMES_RECORD{});
    element->set_bitstream_mode(m_pgm_mode);

    // Only the serial builder takes over core frames of an earlier build
    // (offer_earlier_frames); for any other, they go before it starts.
    if (m_earlier_frames != nullptr && (m_fbgen_flow || m_pgm_mode == PGMIO_CS_FAST_PASSIVE_PARALLEL))
        pgmio_f2p_delete_vectors(*m_earlier_frames);
    const bool skip = !cfg_get_value("pgm_tk_use_rbf_file").empty() && pgmio_f2p_prepared_sections(m_device);
    bool result = true;
    if (!m_fbgen_flow) {
        // The builders assume an image of exactly the device's frames. The
        // reader refuses a file whose image has another size (210026), so
        // an image that reaches here with one was made or resized after its
        // file was read, or given to an element of another device: the
        // file is not what is wrong, the image's size is, and it is named.
        const uint64_t expected = uint64_t(m_frame_bits) * m_n_frames;
        if (image->get_base_address() == nullptr || image->get_bit_size() != expected) {
            const uint64_t bits = image->get_base_address() == nullptr ? 0 : image->get_bit_size();
            pgmio_post(pgmio_msg_e_corrupted_file(element->get_path().fullpath(), "unsupported",
                                                  "the image converted holds " + std::to_string(bits) +
                                                      " bits where the frames of device " + m_device->get_name() +
                                                      " hold " + std::to_string(expected)));
            return false;
        }
        m_build_status = PGMIO_F2P_BUILD_STATUS::OK;
        if (m_pgm_mode == PGMIO_CS_FAST_PASSIVE_PARALLEL)
            create_fpp_bitstream(element, report);
        else
            create_serial_bitstream(element, report);
        if (m_build_status == PGMIO_F2P_BUILD_STATUS::IMAGE_REFUSED) {
            // An image read from an input that changed since is refused for
            // the change (named once), not as a corrupted file.
            if (!pgmio_image_input_changed(image, true))
                pgmio_post(pgmio_msg_e_crc_error(element->get_path().fullpath()));
            result = false;
        } else if (m_build_status == PGMIO_F2P_BUILD_STATUS::ENCODING_REFUSED) {
            // A sound file whose design the device's frames cannot carry:
            // not a corrupted one.
            pgmio_post(pgmio_msg_e_corrupted_file(element->get_path().fullpath(), "unsupported", m_build_refusal));
            result = false;
        } else if (m_build_status != PGMIO_F2P_BUILD_STATUS::OK) {
            result = false;  // the refusing step posted its own message
        }
    } else if (skip) {
        pgmio_debug(2, "%s", "Skip bitstream generation due to pgm_tk_use_rbf_file INI is set");
    } else {
        result = F2P_SEAM_CALL(fbgen_create_bitstream, *this, element, setup);
        if (result) {
            for (PGMIO_BIT_VECTOR* vector : *element->get_bv_list(0)) {
                if (vector->get_fbgen_block_type() == NPCF_BLOCK_OPTION_BITS) {
                    make_fbgen_sof_option_frame(vector, element);
                    break;
                }
            }
        }
    }

    if (result && cfg_is_on("debug_pgm_f2p_output_cb_files", false)) {
        pgmio_post(pgmio_msg_i_generate_cb_emulator_files());
        result = F2P_SEAM_CALL(generate_cb_emulator_files, element);
    }
    return result;
}

// ------------------------------------------------------------ the chain

bool PGMIO_F2P::create_concatenated_bitstream(const std::vector<PGM_CHAIN_ELEMENT*>* chain_in,
                                              std::deque<PGMIO_BIT_VECTOR*>& out, bool jtag_mode,
                                              bool create_pgm_bitstream, PGMIO_CONFIG_SCHEME scheme,
                                              PGMIO_CCF* setup, bool split,
                                              std::deque<PGMIO_BIT_VECTOR*>* out2, bool take_element_lists) {
    F2P_REQUIRE(chain_in != nullptr, "chain != NULL");
    F2P_REQUIRE(out.size() == 0, "bit_vector_list.size() == 0");
    const std::vector<PGM_CHAIN_ELEMENT*>& chain = *chain_in;

    bool result = true;
    const int pad_setting = cfg_get_int_value("PGMIO_POST_CHAIN_BITSTREAM_PAD_BYTES", -1);
    PGMIO_MURMEL_DATA* report = PGMIO_MURMEL_DATA::get_instance();
    const bool remote_update = setup != nullptr && (setup->is_apnd_remote_update() || setup->is_base_remote_update());
    const CFG_DEVICE cfg = look_up_cfg_device(setup, report);
    choose_adv_dynamic_cmp(chain, scheme, setup, cfg);

    // A Caldrith device followed (in chain order) by one of another family.
    bool caldrith_before_other = false;
    bool seen_caldrith = false;
    for (PGM_CHAIN_ELEMENT* element : chain) {
        if (element == nullptr || element->get_device() == nullptr) continue;
        const bool caldrith = element->get_device()->get_user_family_type() == DEV_FAMILY_CALDRITH;
        if (caldrith)
            seen_caldrith = true;
        else if (seen_caldrith)
            caldrith_before_other = true;
    }

    const size_t n = chain.size();
    for (size_t i = 0; i < n && result; ++i) {
        const size_t index = n - 1 - i;
        PGM_CHAIN_ELEMENT* element = chain[index];
        const bool first = index == 0;
        const bool last = index == n - 1;
        if (element == nullptr || element->get_bitfield() == nullptr) {
            pgmio_post(pgmio_msg_e_configuration_file_missing(static_cast<int>(i + 1)));
            result = false;
            break;
        }
        const PGMIO_BITFIELD* image = element->get_bitfield();
        if (element->is_rbf() && element->get_bv_list(0) == nullptr) {
            auto whole = std::make_unique<PGMIO_BIT_VECTOR>(image->get_bit_size(), false, PGMIO_GENERAL_BV_FRAME);
            if (image->get_bit_size() != 0)
                std::memcpy(whole->get_base_address(), image->get_base_address(), (image->get_bit_size() + 7) / 8);
            whole->set_advanced_family(element->is_advanced_family());
            pgmio_push_back_owned(out, std::move(whole));
            continue;
        }
        const ZOD_AVOICE* device = element->get_device();
        const DEV_FAMILY_ENUM family = device->get_user_family_type();
        const bool encrypt = element->encrypt_bitstream();

        if (report != nullptr) {
            auto record = std::make_unique<PGMIO_MURMEL_DATA::DEVICE_DATA>();
            PGMIO_MURMEL_DATA::fill_device_record(record.get(), element->get_user_display_name().c_str(), encrypt,
                                                  is_on_chip_cmp_allow(image), image->get_pfl_flag(),
                                                  image->get_sfl_flag(), false, false, false, false);
            pgmio_push_back_owned(*report->get_device_data_list(), std::move(record));
        }

        const bool confdone_kept = !(is_active_scheme(scheme) && first && n > 1);
        element->set_allow_confdone_ignore(confdone_kept);

        PGMIO_F2P builder(device, element->get_user_display_name());
        builder.set_force_remote_update_bit(remote_update);
        builder.set_create_pgm_bitstream(create_pgm_bitstream);
        builder.set_pgm_mode(scheme);
        std::deque<PGMIO_BIT_VECTOR*>* list = element->get_bv_list(0);
        F2P_REQUIRE(list != nullptr, "element_vector_list != NULL");

        const bool reuse = ((element->get_bitstream_mode() == scheme && !element->compress_bitstream()) ||
                            element->get_prevent_bitstream_recreation()) &&
                           !list->empty() && !(confdone_kept && family == DEV_FAMILY_WENDRALII) && !remote_update;
        if (!reuse) {
            // The list is built again for this scheme, but its core frames
            // do not depend on the scheme: the builder takes over those of
            // the earlier build that are still as it recorded them (an
            // element read from a file built them for scheme 0), so a
            // large image's frames are not built twice.
            PGMIO_F2P_OWNED_FRAMES earlier;
            earlier.swap(*list);
            const PGMIO_CORE_FRAMES_RECORD record = element->get_core_frames_record();
            builder.offer_earlier_frames(&earlier, &record);
            result = builder.create_bitstream(element, nullptr, nullptr);
            builder.offer_earlier_frames(nullptr, nullptr);
        }

        if (caldrith_before_other && family == DEV_FAMILY_CALDRITH && !list->empty()) {
            PGMIO_BIT_VECTOR* tail = list->back();
            F2P_REQUIRE(tail->get_bit_size() >= 32, "bv->get_bit_size() >= 32");
            unsigned char* bytes = tail->get_base_address();
            pgmio_trace(2, "Overwrite CX SYNC11 0x%08X (before)", pgmio_f2p_le32(bytes));
            bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0xFF;
            pgmio_trace(2, "Overwrite CX SYNC11 0x%08X (after)", pgmio_f2p_le32(bytes));
        }

        if (result && pgmio_f2p_prepared_sections(device)) {
            const std::string path = element->get_path().fullpath();
            if (pgmio_f2p_sof_option_encryption(element)) {
                if (!encrypt) {
                    if (element->get_finalize_encryption_later()) {
                        pgmio_post(pgmio_msg_i_skip_encryption_finalization(path));
                    } else {
                        pgmio_post(pgmio_msg_e_encryption_enabled_but_finalization_disabled(path));
                        result = false;
                    }
                }
            } else if (encrypt) {
                pgmio_post(pgmio_msg_e_finalize_encryption_but_encryption_disabled(path));
                result = false;
            } else if (element->get_finalize_encryption_later()) {
                pgmio_post(pgmio_msg_e_finalize_encryption_later_but_encryption_disabled(path));
                result = false;
            }
        }
        if (!result) break;

        const bool on_chip = image->is_on_chip_cmp();
        const bool plain = (!on_chip || m_turn_off_nibble_cmp || element->get_prevent_bitstream_recreation()) && !encrypt;
        if (plain) {
            if (last) {
                const bool lcv_family =
                    family_in(family, {DEV_FAMILY_DUNMIREL, DEV_FAMILY_SELTROVE, DEV_FAMILY_WENDRALII,
                                       DEV_FAMILY_DRAVONIIGX, DEV_FAMILY_DRAVONIIGXLITE, DEV_FAMILY_VINTRY,
                                       DEV_FAMILY_USTREL});
                const int computed =
                    cfg.lcv && lcv_family ? cfg_get_int_value("PGMIO_PRE_9_1SP1_LCV2_PAD_BYTES", 0) : 0;
                add_post_chain_pad(element, computed, pad_setting, jtag_mode, out);
            }
            if (!split && !jtag_mode && take_element_lists && !device->get_fbgen_flow() &&
                !pgmio_f2p_uses_firmware_slot(device)) {
                element->take_reverse_bv_list(out, 0);
                // The image's bytes now live on in the frames, and the page
                // holds them beside it until written. An image read in
                // place from its file gives back the resident pages that
                // still hold the file's bytes (a later reader maps them
                // again from the file), so a full-size image and its frames
                // are not held resident together for the rest of the run.
                (void)mem_zeroed_drop_file_pages(image->get_base_address());
            } else if (!split) {
                element->copy_reverse_bv_list(out, false, jtag_mode, 0);
            } else if (pgmio_f2p_prepared_sections(device)) {
                element->copy_reverse_bv_list(out, false, jtag_mode, 1);
                if (out2 != nullptr) element->copy_reverse_bv_list(*out2, false, jtag_mode, 0);
            } else {
                // The divided parts are new copies, ours to hand on.
                PGMIO_F2P_OWNED_FRAMES work, periphery, core;
                element->copy_reverse_bv_list(work, false, jtag_mode, 0);
                result = F2P_SEAM_CALL(extract_cvp_bitstream, setup, element, work, periphery, core);
                for (PGMIO_BIT_VECTOR* v : periphery) v->set_advanced_family(element->is_advanced_family());
                for (PGMIO_BIT_VECTOR* v : core) v->set_advanced_family(element->is_advanced_family());
                out.insert(out.end(), periphery.begin(), periphery.end());
                periphery.clear();
                if (out2 != nullptr) {
                    out2->insert(out2->end(), core.begin(), core.end());
                    core.clear();
                }
            }
        } else {
            F2P_REQUIRE(jtag_mode == false, "jtag_mode == false");
            PGMIO_F2P_OWNED_FRAMES work;
            element->copy_bv_list(work, false, false, 0);
            if (on_chip && !m_turn_off_nibble_cmp && !element->get_prevent_bitstream_recreation()) {
                if (scheme == PGMIO_CS_ACTIVE_SERIAL) {
                    const bool postamble =
                        family_in(family, {DEV_FAMILY_DUNMIREL, DEV_FAMILY_DRAVONIIGX, DEV_FAMILY_DRAVONIIGXLITE}) ||
                        (family_in(family, {DEV_FAMILY_WENDRALII, DEV_FAMILY_VINTRY}) &&
                         cfg_is_on("PGMIO_CI_CII_ADD_ADDITIONAL_ASC_POSTAMBLE", false));
                    if (postamble)
                        pgmio_push_back_owned(work, std::make_unique<PGMIO_BIT_VECTOR>(8, true, PGMIO_POSTAMBLE));
                }
                if (element->is_advanced_family() && encrypt) {
                    auto postamble = std::make_unique<PGMIO_BIT_VECTOR>(208, true, PGMIO_POSTAMBLE);
                    postamble->set_fbgen_block_type(39);
                    pgmio_push_back_owned(work, std::move(postamble));
                }
                bool unchanged = false;
                result = F2P_SEAM_CALL(compress_bitstream, unchanged, work, device, false, scheme, false);
                element->set_compress_bitstream(!unchanged);
            }
            if (result && encrypt) result = encrypt_work_list(element, chain, work, scheme, setup);
            if (!result) break;
            if (last) {
                int computed = 0;
                if (on_chip && !m_turn_off_nibble_cmp) {
                    const bool as_or_ap = scheme == PGMIO_CS_ACTIVE_SERIAL || scheme == PGMIO_CS_ACTIVE_PARALLEL;
                    if (family_in(family, {DEV_FAMILY_DUNMIREL, DEV_FAMILY_SELTROVE, DEV_FAMILY_DRAVONIIGX,
                                           DEV_FAMILY_DRAVONIIGXLITE, DEV_FAMILY_USTREL}) &&
                        !as_or_ap)
                        computed = 2;
                    if (family_in(family, {DEV_FAMILY_WENDRALII, DEV_FAMILY_VINTRY}) && !as_or_ap && !cfg.lcv)
                        computed = 2;
                }
                add_post_chain_pad(element, computed, pad_setting, jtag_mode, out);
            }
            // Each vector leaves the work list once `out` holds it.
            while (!work.empty()) {
                work.back()->set_advanced_family(element->is_advanced_family());
                out.push_back(work.back());
                work.pop_back();
            }
        }
        if (!result) break;

        if (scheme != PGMIO_CS_ACTIVE_PARALLEL && !jtag_mode) {
            const bool took_work_copy = !plain;
            if ((first || (reuse && took_work_copy)) &&
                !builder.update_bitstream_count(element, out, chain[n - 1], setup, false)) {
                result = false;
                break;
            }
            if (first && cfg.lcv && took_work_copy)
                pgmio_push_front_owned(out, one_bits(16, PGMIO_PADDING_FRAME, false));
        }
    }

    if (!result) {
        pgmio_f2p_delete_vectors(out);
        return false;
    }
    if (n == 0 && scheme != PGMIO_CS_ACTIVE_PARALLEL) {
        for (int k = 0; k < 3; ++k)
            pgmio_push_back_owned(out, std::make_unique<PGMIO_BIT_VECTOR>(16, false, PGMIO_GENERAL_BV_FRAME));
    }
    return result;
}

PGMIO_BIT_VECTOR* PGMIO_F2P::create_concatenated_bitstream(const std::vector<PGM_CHAIN_ELEMENT*>* chain,
                                                           bool* return_status, bool jtag_mode,
                                                           bool create_pgm_bitstream, PGMIO_CONFIG_SCHEME scheme,
                                                           bool split, std::deque<PGMIO_BIT_VECTOR*>* out2) {
    F2P_REQUIRE(return_status != nullptr, "return_status != NULL");
    PGMIO_F2P_OWNED_FRAMES list;
    *return_status =
        create_concatenated_bitstream(chain, list, jtag_mode, create_pgm_bitstream, scheme, nullptr, split, out2);
    return *return_status ? PGMIO_BIT_VECTOR::reverse_byte_stitch(list, false) : nullptr;
}

PGMIO_BIT_VECTOR* PGMIO_F2P::create_concatenated_bitstream(PGM_CHAIN_ELEMENT* element, bool* return_status,
                                                           bool jtag_mode, bool create_pgm_bitstream,
                                                           uint32_t pad_bits, PGMIO_CONFIG_SCHEME scheme, bool split,
                                                           std::deque<PGMIO_BIT_VECTOR*>* out2) {
    F2P_REQUIRE(return_status != nullptr, "return_status != NULL");
    const std::vector<PGM_CHAIN_ELEMENT*> chain{element};
    PGMIO_F2P_OWNED_FRAMES list;
    *return_status =
        create_concatenated_bitstream(&chain, list, jtag_mode, create_pgm_bitstream, scheme, nullptr, split, out2);
    PGMIO_BIT_VECTOR* stitched = nullptr;
    if (*return_status) {
        // Last in the list is sent first: the pad precedes the bitstream.
        if (pad_bits != 0)
            pgmio_push_back_owned(list, std::make_unique<PGMIO_BIT_VECTOR>(pad_bits, true, PGMIO_GENERAL_BV_FRAME));
        stitched = PGMIO_BIT_VECTOR::reverse_byte_stitch(list, false);
    }
    return stitched;
}
