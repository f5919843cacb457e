// Firmware and remote-update image assembly for secure-device-manager
// devices: the boot-information bitstream (four padded firmware descriptors
// and an optional 64 KB body), the engineering certificate put in front of a
// page, the alias key tweak of the main descriptor, the remote-update
// upgrade image (factory firmware, the page, an application image) and the
// logical address block of a partial-reconfiguration page.
//
// Called by the programming-image writer's firmware phase and the raw output
// phase.
//
// A page's frame list holds its stream from back to front (its last vector
// is the first of the stream); a chain element's list holds its stream from
// front to back. "Stream start" below is the page list's back. The page list
// owns its vectors: vectors taken out of it are deleted, vectors moved in
// from an element are detached from the element first, so each vector has
// one owner.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_format.h"
#include "pgmio_fw_image.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pof_layout.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"
#include "pgmio_owned_push.h"

namespace {

using LIST = PGMIO_FRAME_LIST;

constexpr uint32_t k_main_marker = 0x62294895;
constexpr uint32_t k_io_marker = 0x97566593;
constexpr uint64_t k_body_bits = 0x80000;       // a boot-information body fills 64 KB
constexpr uint64_t k_signature_bits = 0x8000;   // a DCIO main descriptor's signature block
constexpr size_t k_traced_vectors = 10;

uint64_t byte_count(const PGMIO_BIT_VECTOR* v) { return v->get_bit_size() / 8; }

// The vector at `i` is followed in stream order (at i - 1) by a DCIO main
// descriptor's signature block.
bool has_signature_block(const LIST& bv, size_t i) { return i > 0 && bv[i - 1]->get_bit_size() == k_signature_bits; }

const char* kind_name(const PGMIO_BIT_VECTOR* v) {
    const uint32_t t = v->get_type();
    return t < PGMIO_BIT_VECTOR_TYPE_NAMES.size() ? PGMIO_BIT_VECTOR_TYPE_NAMES[t] : "?";
}

void trace_vector(const PGMIO_BIT_VECTOR* v) {
    pgmio_trace(2, "    - (0x%08X) %s", static_cast<unsigned>(byte_count(v)), kind_name(v));
}

std::unique_ptr<PGMIO_BIT_VECTOR> zero_padding(uint64_t n_bits) {
    return std::make_unique<PGMIO_BIT_VECTOR>(n_bits, false, PGMIO_GENERAL_BV_FRAME);
}

// The first ten vectors in stream order, "    - ..." when there are ten or
// more.
void trace_stream_head(const char* title, const LIST& bv) {
    if (!pgmio_debug_enabled(2)) return;
    pgmio_trace(2, "%s", title);
    size_t shown = 0;
    for (auto it = bv.rbegin(); it != bv.rend() && shown < k_traced_vectors; ++it, ++shown) trace_vector(*it);
    if (bv.size() >= k_traced_vectors) pgmio_trace(2, "    - ...");
}

void delete_all(LIST& bv) {
    for (PGMIO_BIT_VECTOR* v : bv) delete v;
    bv.clear();
}

// The element's list 0, detached from the element: the caller takes the
// vectors over. Empty when the element has none.
LIST take_stream(PGM_CHAIN_ELEMENT& element) {
    LIST out;
    if (std::deque<PGMIO_BIT_VECTOR*>* list = element.get_bv_list(0)) out.swap(*list);
    return out;
}

std::string full_path(const FIO_PATH& path) { return path.empty() ? std::string() : path.fullpath(); }

void trace_element(const char* title, PGM_CHAIN_ELEMENT& element) {
    if (!pgmio_debug_enabled(2)) return;
    const ZOD_AVOICE* device = element.get_device();
    const PGM_JTAG_INFO* jtag = device != nullptr ? device->jtag_info() : nullptr;
    const PGM_IDCODE id = jtag != nullptr ? jtag->idcode(0) : PGM_IDCODE{};
    pgmio_trace(2, "%s image file %s name %s pcf %s family_pcf %s idcode 0x%08x mask 0x%08x", title,
                full_path(element.get_path()), device ? device->get_name() : std::string(),
                device ? device->get_pcf() : std::string(), device ? device->get_family_pcf() : std::string(),
                id.value, id.mask);
}

// A new element for `device` that reads the file at `path` with the
// source element's key and password files and the firmware source; false,
// the reader's messages standing, when it cannot be read.
bool read_element(PGM_CHAIN_ELEMENT& element, PGM_CHAIN_ELEMENT& source, const FIO_PATH& path, const char* title,
                  const std::string& fw_source) {
    element.set_path(path);
    element.set_hek_path(*source.get_hek_path());
    element.set_password_path(source.get_password_path());
    trace_element(title, element);
    element.set_fw_source(fw_source);
    return PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, false, static_cast<PGMIO_CONFIG_SCHEME>(0),
                                                   false, false, false);
}

// P with its base name extended by "_hps", same folder and extension.
std::string hps_variant(const FIO_PATH& path) {
    const std::string ext = path.extension();
    FIO_PATH out = path;
    out.filename(path.base() + "_hps" + (ext.empty() ? std::string() : "." + ext));
    return out.fullpath();
}

}  // namespace

void pgmio_create_sdm_boot_info_bitstream(PGMIO_FRAME_LIST& bv, const PGMIO_FRAME_LIST& body, uint32_t block_size,
                                          bool with_body) {
    if (bv.size() != 1) FLASH_POF_INTERNAL_ERROR("bv.size() == 1");
    const PGMIO_BIT_VECTOR* descriptor = bv.at(0);
    if (descriptor->get_type() != PGMIO_CMF_DESCRIPTOR)
        FLASH_POF_INTERNAL_ERROR("bv.at(0)->get_type() == PGMIO_CMF_DESCRIPTOR");
    const uint64_t n_descriptor = descriptor->get_bit_size();
    const uint64_t n_block = uint64_t{block_size} * 8;
    uint64_t n_body = 0;
    for (const PGMIO_BIT_VECTOR* v : body) n_body += v->get_bit_size();
    // The format has no room for a descriptor larger than the firmware block
    // or a body over 64 KB; both are refused before anything is made.
    if (n_descriptor > n_block) FLASH_POF_INTERNAL_ERROR("descriptor bits <= block_size * 8");
    if (with_body && n_body > k_body_bits) FLASH_POF_INTERNAL_ERROR("body bits <= 0x80000");

    for (int i = 0; i < 4; ++i) {
        if (i > 0) pgmio_push_front_owned(bv, std::unique_ptr<PGMIO_BIT_VECTOR>(pgmio_copy_frame(*descriptor, false)));
        pgmio_push_front_owned(bv, zero_padding(n_block - n_descriptor));
    }
    if (with_body) {
        pgmio_trace(2, "create_sdm_boot_info_bitstream body bv =>");
        for (auto it = body.rbegin(); it != body.rend(); ++it) {
            trace_vector(*it);
            pgmio_push_front_owned(bv, std::unique_ptr<PGMIO_BIT_VECTOR>(pgmio_copy_frame(**it, false)));
        }
        pgmio_push_front_owned(bv, zero_padding(k_body_bits - n_body));
    }
    if (pgmio_debug_enabled(2)) {
        pgmio_trace(2, "create_sdm_boot_info_bitstream final bv =>");
        for (const PGMIO_BIT_VECTOR* v : bv) trace_vector(v);
    }
}

bool pgmio_add_eng_cert_to_bitstream(PGMIO_FRAME_LIST& bv, const PGMIO_FRAME_LIST& eng_cert, uint32_t* byte_offset,
                                     uint32_t block_size, const std::string& block_name) {
    if (bv.empty()) FLASH_POF_INTERNAL_ERROR("bv.size() > 0");
    if (eng_cert.empty()) FLASH_POF_INTERNAL_ERROR("bv_eng_cert.size() > 0");
    if (byte_offset == nullptr) FLASH_POF_INTERNAL_ERROR("byte_offset");
    if (bv.back()->get_type() != PGMIO_CMF_DESCRIPTOR)
        FLASH_POF_INTERNAL_ERROR("orig_cmf->get_type() == PGMIO_CMF_DESCRIPTOR");
    const PGMIO_BIT_VECTOR* cert_descriptor = eng_cert.at(0);
    if (cert_descriptor->get_type() != PGMIO_CMF_DESCRIPTOR)
        FLASH_POF_INTERNAL_ERROR("cmf->get_type() == PGMIO_CMF_DESCRIPTOR");

    trace_stream_head("add_eng_cert_to_bitstream bv before =>", bv);

    // The descriptor group at the stream start: descriptors, each followed
    // by at most one padding vector.
    size_t n_group = 0;
    size_t n_descriptors = 0;
    bool after_descriptor = false;
    for (auto it = bv.rbegin(); it != bv.rend(); ++it) {
        const uint32_t type = (*it)->get_type();
        if (type == PGMIO_CMF_DESCRIPTOR) {
            ++n_descriptors;
            after_descriptor = true;
        } else if (type == PGMIO_GENERAL_BV_FRAME && after_descriptor) {
            after_descriptor = false;
        } else {
            break;
        }
        ++n_group;
    }
    const uint64_t n_cert_descriptor = cert_descriptor->get_bit_size();
    const bool padded = n_descriptors == 4;
    // Padding up to the firmware block: the certificate's descriptor must fit
    // it, checked before the page changes.
    if (padded && n_cert_descriptor > uint64_t{block_size} * 8)
        FLASH_POF_INTERNAL_ERROR("certificate descriptor bits <= block_size * 8");

    std::unique_ptr<PGMIO_BIT_VECTOR> former(pgmio_copy_frame(*bv.back(), false));
    for (size_t i = 0; i < n_group; ++i) {
        delete bv.back();
        bv.pop_back();
    }
    *byte_offset += static_cast<uint32_t>(byte_count(former.get()));
    PGMIO_BIT_VECTOR* former_descriptor = former.get();
    pgmio_push_back_owned(bv, std::move(former));
    if (eng_cert.size() > 1) {
        *byte_offset += static_cast<uint32_t>(byte_count(eng_cert.at(1)));
        pgmio_push_back_owned(bv, std::unique_ptr<PGMIO_BIT_VECTOR>(pgmio_copy_frame(*eng_cert.at(1), false)));
    }
    bool ok = true;
    if (padded) {
        for (int i = 0; i < 4; ++i) {
            pgmio_push_back_owned(bv, zero_padding(uint64_t{block_size} * 8 - n_cert_descriptor));
            pgmio_push_back_owned(bv, std::unique_ptr<PGMIO_BIT_VECTOR>(pgmio_copy_frame(*cert_descriptor, false)));
        }
        if (!PGMIO_F2P::offset_cmf_main_image_pointers(former_descriptor->get_base_address(),
                                                       byte_count(former_descriptor), *byte_offset, false)) {
            pgmio_post(pgmio_msg_e_corrupted_file(block_name, "corrupted",
                                                  "its firmware descriptor's image pointers cannot be moved by "
                                                  "the engineering certificate"));
            ok = false;
        }
    } else {
        pgmio_push_back_owned(bv, std::unique_ptr<PGMIO_BIT_VECTOR>(pgmio_copy_frame(*cert_descriptor, false)));
    }
    trace_stream_head("add_eng_cert_to_bitstream bv final =>", bv);
    return ok;
}

void pgmio_add_eng_cert_to_bitstream(PGMIO_FRAME_LIST& bv, const PGMIO_FRAME_LIST& eng_cert, uint32_t* byte_offset,
                                     uint32_t block_size) {
    (void)pgmio_add_eng_cert_to_bitstream(bv, eng_cert, byte_offset, block_size, "BOOT_INFO");
}

void pgmio_update_mdesc_alias_key_tweak(PGMIO_FRAME_LIST& bv, uint32_t tweak) {
    if (tweak == 0) return;
    // p runs over the whole walk; positions are checked against each
    // descriptor's byte count before a word is read.
    uint64_t p = 0;
    unsigned char* main = nullptr;
    uint64_t main_size = 0;
    unsigned char* next = nullptr;
    for (auto it = bv.rbegin(); it != bv.rend(); ++it) {
        PGMIO_BIT_VECTOR* v = *it;
        if (v->get_type() != PGMIO_CMF_DESCRIPTOR) continue;
        unsigned char* a = v->get_base_address();
        const uint64_t n = byte_count(v);
        const auto word_at = [&](uint64_t at) { return at + 4 <= n ? PROGSHARED::get_dword(a + at) : 0u; };
        if (n > 8 && word_at(0) == k_main_marker) p += word_at(8);
        if (p < n) {
            unsigned char* e = a + p;
            if (word_at(p) == k_io_marker) {
                main = e;
                main_size = n - p;
                if (p + 8 < n) {
                    p += word_at(p + 8);
                    if (p < n) next = a + p;
                } else {
                    next = e;
                }
            } else {
                next = e;
            }
        }
        if (main != nullptr && next != nullptr) {
            pgmio_trace(2, "Update Main Descriptor Alias Key Tweak=%d", static_cast<int>(tweak));
            (void)BITASM_MGR::update_mdesc_alias_key_tweak(main, static_cast<size_t>(main_size), next, tweak);
            return;
        }
    }
}

void pgmio_trace_rsu_app_image(const std::string& app_image, const std::string& app_image_hps_path,
                               bool app_image_only) {
    const std::string indent(18, ' ');
    pgmio_trace(2, "Ilvane workaround: \n%sapp_image = %s\n%sapp_image_hps_path = %s\n%sapp_image_only = %d", indent,
                app_image, indent, app_image_hps_path, indent, app_image_only ? 1 : 0);
}

bool pgmio_create_rsu_upgrade_image(PGMIO_FRAME_LIST& bv, PGMIO_CCF* ccf, PGM_CHAIN_ELEMENT* element,
                                    const std::string& fw_source) {
    if (ccf == nullptr) FLASH_POF_INTERNAL_ERROR("ccf");
    if (element == nullptr) FLASH_POF_INTERNAL_ERROR("element");
    pgmio_trace(2, "Generate rsu upgrade image");
    const ZOD_AVOICE* device = element->get_device();

    // The factory image's firmware. A file that cannot be read fails with
    // the reader's messages; firmware that cannot be built with the
    // engine's, which name why (missing official firmware among them), or,
    // where it gave none, with a word here.
    PGM_CHAIN_ELEMENT factory(device);
    if (!read_element(factory, *element, element->get_path(), "Factory", fw_source)) return false;
    const uint64_t errors = msg_error_count();
    if (!PGMIO_F2P::create_cmf_ru_bitstream(&factory, ccf, true)) {
        if (msg_error_count() == errors)
            pgmio_post(pgmio_msg_e_fail_to_update_bitstream_reason(
                "The firmware image for device " + (device != nullptr ? device->get_name() : std::string()) +
                " could not be built."));
        return false;
    }
    bool result = true;

    const FIO_PATH app_path = ccf->get_app_image_path();
    const FIO_PATH app_hps_path = ccf->get_app_image_hps_path();
    pgmio_trace_rsu_app_image(full_path(app_path), full_path(app_hps_path), ccf->is_app_image_only());

    const bool firmware_only = ccf->is_firmware_only() && !cfg_is_on("pgmio_disable_firmware_only", false);
    const bool app_only = !app_path.empty() && ccf->is_app_image_only();
    if (firmware_only || app_only) delete_all(bv);

    // The factory firmware leads the stream, in its own order.
    const LIST firmware = take_stream(factory);
    for (auto it = firmware.rbegin(); it != firmware.rend(); ++it) bv.push_back(*it);

    if (!app_path.empty()) {
        PGM_CHAIN_ELEMENT app(device);
        FIO_PATH path = app_path;
        if (!app_hps_path.empty()) {
            const std::string hps = full_path(app_hps_path);
            const std::string with_boot_loader = hps_variant(app_path);
            std::string error;
            BITASM_MGR::embedded_bootloader_into_sof(error, full_path(app_path), with_boot_loader, hps);
            if (error.empty()) {
                pgmio_trace(2, "Successfully append %s to Ilvane workaround RSU application image", hps);
                path = FIO_PATH(with_boot_loader);
            } else {
                // The user learns why the upgrade image is incomplete.
                pgmio_post(pgmio_msg_e_fail_to_update_bitstream_reason(
                    pgmio_format("Fail to append %s to Ilvane workaround RSU application image: %s", hps, error)));
                result = false;
            }
        }
        if (result) {
            result = read_element(app, *element, path, "Application", fw_source);
            if (result) {
                // The application image ends the stream.
                for (PGMIO_BIT_VECTOR* v : take_stream(app)) bv.push_front(v);
            }
        }
    }

    const auto version = static_cast<uint32_t>(ccf->get_rsu_version());
    if (version != 0) {
        // Stream order: index i is followed by index i - 1.
        for (size_t i = bv.size(); i-- > 0;) {
            PGMIO_BIT_VECTOR* v = bv[i];
            if (v->get_type() != PGMIO_DCIO_MAIN_DESCRIPTOR) continue;
            if (!has_signature_block(bv, i)) {
                pgmio_trace(2, "Skip DCIO RSU version updates due to unable to find valid signature block.");
                continue;
            }
            (void)BITASM_MGR::update_dcio_mdesc_usr_rsu_ver(v->get_base_address(), static_cast<size_t>(byte_count(v)),
                                                            bv[i - 1]->get_base_address(), version);
        }
    }
    return result;
}

size_t pgmio_rsu_version_places(const PGMIO_FRAME_LIST& bv) {
    size_t places = 0;
    for (size_t i = 0; i < bv.size(); ++i)
        if (bv[i]->get_type() == PGMIO_DCIO_MAIN_DESCRIPTOR && has_signature_block(bv, i)) ++places;
    return places;
}

bool pgmio_create_pr_sof_page_data(PGMIO_FRAME_LIST* bitstream, PGMIO_LOGICAL_ADDR_DATA** page_data, PGMIO_CCF* ccf,
                                   uint32_t index) {
    if (bitstream == nullptr) FLASH_POF_INTERNAL_ERROR("bitstream");
    if (page_data == nullptr) FLASH_POF_INTERNAL_ERROR("page_data");
    if (ccf == nullptr) FLASH_POF_INTERNAL_ERROR("ccf");
    std::string name = ccf->get_pr_sof_user_name(index);
    if (name.empty()) name = ccf->get_pr_sof_file(index).filename();

    // 64-bit sum: a page of 2^32 bits or more must not wrap.
    uint64_t n_bits = 0;
    for (const PGMIO_BIT_VECTOR* v : *bitstream) n_bits += v->get_bit_size();
    const uint64_t n_size = (n_bits + 7) / 8 * 8;
    auto block = std::make_unique<PGMIO_LOGICAL_ADDR_DATA>(ccf->get_pr_sof_start_address(index),
                                                           ccf->get_pr_sof_end_address(index), nullptr, 0, 0, name,
                                                           0, 0, false, false, false);
    if (n_size != 0) {
        // The block's own zeroed buffer receives the bits, joined at bit
        // boundaries in stream order; no buffer in between.
        block->set_size(n_size);
        uint64_t at = 0;
        for (auto it = bitstream->rbegin(); it != bitstream->rend(); ++it) {
            PGMIO_BIT_VECTOR::bit_copy((*it)->get_base_address(), 0, block->get_data(), at, (*it)->get_bit_size(),
                                       true);
            at += (*it)->get_bit_size();
        }
        block->set_n_bits_used(n_size);
    }
    *page_data = block.release();
    return true;
}
