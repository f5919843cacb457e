// The firmware (SDM) and remote-update phase of the programming-image
// writer (declared in pgmio_page_writer_fw.h; called by pgmio_page_writer.cpp
// only). Devices with a secure device manager boot from firmware images in
// flash: before the page loop this phase builds the boot-information page
// (four copies of the image's firmware descriptor, one per firmware block,
// and for remote update the factory's decision firmware in front) and the
// image pointers; after the mapping has built the programmer-object images
// it fills the pointer blocks, sub-partition tables and remote-update
// addresses and has the images built again; at the end the boot page joins
// the first page, so the raw outputs see one stream.
//
// When the first design gets an engineering certificate, it is inserted
// after the pointer blocks: it leads the boot page, moves every image (and
// every fixed page address) by its size, and the images are built again.
//
// When a design asks for signing, the pages are signed after the pointer
// blocks and before the certificate, so a signature covers the final image
// pointers and tables: with one image its boot descriptor and the image
// together, with several the boot image and then each page. Signing keeps
// every byte count, so the page blocks take the signed bytes in place and
// the images are built again.
#include "pgmio_page_writer_fw.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "basekit/byte_order.h"
#include "imageasm/imageasm.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cmf_descriptor.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_format.h"
#include "pgmio_fw_image.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_page_signing.h"
#include "pgmio_pof_layout.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"

namespace {

using BLOCK = PGMIO_LOGICAL_ADDR_DATA;
using MAP = PGMIO_FLASH_MAPPING;
using FRAMES = std::deque<PGMIO_BIT_VECTOR*>;

// The MBR that holds the boot records in front of the firmware.
constexpr uint32_t k_boot_mbr_key = 14;
// The firmware page slot of a setup.
constexpr unsigned k_firmware_page = 8;
// Its entry in the setup's ranking (PGMIO_CCF::add_cmf_data).
constexpr uint32_t k_firmware_rank = 7;
constexpr const char* k_boot_block_name = "BOOT_INFO";
constexpr const char* k_factory_name = "FACTORY_IMAGE";
// The boot records' pointer area: 508 image pointers in a 4096-byte pointer
// block and 127 entries in a sub-partition table of the same size.
constexpr size_t k_max_pointers = 508;
constexpr size_t k_max_partitions = 127;

uint64_t byte_size(const PGMIO_BIT_VECTOR* v) { return v->get_bit_size() / 8; }
uint64_t byte_size(const BLOCK* b) { return b->get_qword_size() / 8; }

void delete_all(FRAMES& frames) {
    for (PGMIO_BIT_VECTOR* v : frames) delete v;
    frames.clear();
}

// The vector first in the stream (a page list runs back to front) when it
// is a firmware descriptor, else null.
PGMIO_BIT_VECTOR* leading_descriptor(const FRAMES& frames) {
    if (frames.empty() || frames.back() == nullptr || frames.back()->get_type() != PGMIO_CMF_DESCRIPTOR)
        return nullptr;
    return frames.back();
}

// The main-image pointers a descriptor holds now: the image assembler's
// editor rewrites them whenever it writes any other field, so they are
// handed back unchanged. Empty for a descriptor too short to hold them.
std::vector<uint64_t> main_pointers_of(const unsigned char* data, uint64_t n_bytes) {
    std::vector<uint64_t> out;
    if (n_bytes < PGMIO_CMF_MAIN_POINTERS_AT + 8 * PGMIO_CMF_MAX_MAIN_POINTERS) return out;
    const auto count = static_cast<int32_t>(gen_load_le32(data + PGMIO_CMF_MAIN_COUNT_AT));
    const uint64_t n = count > 0 ? std::min<uint64_t>(static_cast<uint64_t>(count), PGMIO_CMF_MAX_MAIN_POINTERS) : 0;
    for (uint64_t i = 0; i < n; ++i) out.push_back(gen_load_le64(data + PGMIO_CMF_MAIN_POINTERS_AT + 8 * i));
    return out;
}

// PUF or file-system pair into one descriptor; false when the editor
// refuses the buffer.
bool write_pair(unsigned char* data, uint64_t n_bytes, const std::vector<uint64_t>& puf,
                const std::vector<uint64_t>& file_system) {
    return BITASM_MGR::update_cmf_main_image_pointers(data, n_bytes, main_pointers_of(data, n_bytes), {}, puf,
                                                      file_system);
}

std::string device_name_of(const PGM_CHAIN_ELEMENT* element) {
    const ZOD_AVOICE* device = element != nullptr ? element->get_device() : nullptr;
    return device != nullptr ? device->get_name() : std::string();
}

void post_reason(const std::string& text) { pgmio_post(pgmio_msg_e_fail_to_update_bitstream_reason(text)); }

// The firmware page joins the setup's layout once: a setup written twice
// (the output dispatch's raw-output pass, then its object-file pass)
// already holds it.
bool has_firmware_rank(PGMIO_CCF& setup) {
    for (const PGMIO_CCF::CCF_RANK& rank : *setup.get_rankings())
        if (rank.m_type == k_firmware_rank) return true;
    return false;
}

// The boot page's block, sliced for the firmware page slot, named and moved
// by the MBR offset; the mapping keeps a pointer to it.
bool slice_boot_block(PGMIO_FW_PHASE& fw, MAP* mapping) {
    if (mapping == nullptr) return true;
    PGMIO_CCF& setup = *fw.setup;
    setup.set_page(k_firmware_page);
    BLOCK* made = nullptr;
    const bool ok = pgmio_slice_eprom_bits(pgmio_page_columns(*fw.boot_page), made, &setup, true, 0);
    std::unique_ptr<BLOCK> block(made);
    if (!ok || block == nullptr) {
        pgmio_trace(2, "%s", "Fail in create_pof_buffers");
        return false;
    }
    block->set_name(k_boot_block_name);
    block->set_requested_start_address(block->get_requested_start_address() + fw.offset);
    mapping->set_cmf_data_ptr(block.get());
    fw.boot_block = std::move(block);
    return true;
}

// The image's pointers written for a start at `start`, then its firmware
// descriptor taken out into `section`. False after the trace for a list
// that does not lead with one.
bool take_section(PGMIO_CCF& setup, FRAMES& frames, uint64_t start, const PGMIO_F2P::CMF_UPDATE_OPTIONS& options,
                  FRAMES& section) {
    if (leading_descriptor(frames) == nullptr) {
        pgmio_trace(2, "%s", "Fail in extract_cmf_section");
        return false;
    }
    PGMIO_F2P::update_cmf_main_image_pointers(setup, frames, start, options);
    if (!PGMIO_F2P::extract_cmf_section(frames, section, true)) {
        pgmio_trace(2, "%s", "Fail in extract_cmf_section");
        return false;
    }
    return true;
}

// The boot page from the descriptor in `section` (and a copy of `body` in
// front of it with `with_body`), and its block.
bool make_boot_page(PGMIO_FW_PHASE& fw, FRAMES& section, const FRAMES& body, bool with_body, MAP* mapping) {
    pgmio_create_sdm_boot_info_bitstream(section, body, fw.block_size, with_body);
    fw.boot_page = std::make_unique<PGMIO_LOGICAL_PAGE>(fw.setup->get_width());
    fw.boot_page->set_column(section, 0);
    return slice_boot_block(fw, mapping);
}

// Step 3: one image. `frames` is page 0's first column.
bool single_image(PGMIO_FW_PHASE& fw, FRAMES& frames, MAP* mapping) {
    PGMIO_CCF& setup = *fw.setup;
    pgmio_trace(2, "SDM-based RU disabled, there are %zu image.", fw.n_pages);
    uint64_t start = setup.get_start_address(0);
    bool is_auto = false;
    const uint64_t firmware_end = uint64_t{fw.block_size} * 4;
    if (setup.get_addr_scheme(0) != PGMIO_PAGE_ADDRESS_AUTO) {
        if (!setup.get_partitions(PGMIO_COF_TREE_ITEM_TYPE(11)).empty())
            setup.get_file_options()->set_puf_start_address(static_cast<uint32_t>(firmware_end));
    } else {
        start = firmware_end;
        is_auto = true;
    }
    setup.set_page(0);
    pgmio_trace(2, "%s is_auto_addr=%d, start_address=0x%08llx", setup.get_page_user_name(0), is_auto ? 1 : 0,
                static_cast<unsigned long long>(start));
    PGMIO_F2P::CMF_UPDATE_OPTIONS options;
    options.include_puf_block = true;
    options.add_puf_copies = true;
    options.use_relative_address = is_auto;
    FRAMES section;
    if (!take_section(setup, frames, start, options, section)) return false;
    (*fw.pages)[0]->set_column(frames, 0);
    return make_boot_page(fw, section, FRAMES{}, false, mapping);
}

// Step 4: remote update. The factory image's decision firmware leads the
// boot page.
bool remote_update(PGMIO_FW_PHASE& fw, MAP* mapping) {
    PGMIO_CCF& setup = *fw.setup;
    pgmio_trace(2, "SDM-based RU enabled, there are %zu images.", fw.n_pages);
    unsigned factory = 0;
    for (unsigned p = 0; p < fw.n_pages; ++p) {
        if (setup.get_page_user_name(p) == k_factory_name) {
            factory = p;
            break;
        }
    }
    const std::vector<PGM_CHAIN_ELEMENT*> chain = setup.get_device_chain(0, factory);
    PGM_CHAIN_ELEMENT* source = chain.empty() ? nullptr : chain.front();
    if (source == nullptr || source->get_device() == nullptr) FLASH_POF_INTERNAL_ERROR("factory_element");
    PGM_CHAIN_ELEMENT element(source->get_device());
    element.set_path(source->get_path());
    element.set_hek_path(*source->get_hek_path());
    element.set_password_path(source->get_password_path());
    element.set_fw_source(setup.get_fw_source(0, 0, factory));
    if (pgmio_debug_enabled(2)) {
        const ZOD_AVOICE* device = element.get_device();
        const PGM_JTAG_INFO* jtag = device->jtag_info();
        const PGM_IDCODE id = jtag != nullptr ? jtag->idcode(0) : PGM_IDCODE{};
        pgmio_trace(2,
                    "Chain size %zu, factory image file %s name %s pcf %s family_pcf %s idcode 0x%08x mask 0x%08x",
                    chain.size(), element.get_path().empty() ? std::string() : element.get_path().fullpath(),
                    device->get_name(), device->get_pcf(), device->get_family_pcf(), id.value, id.mask);
    }
    // The user's factory image: one that cannot be read fails the run with
    // the reader's messages.
    if (!PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, false, static_cast<PGMIO_CONFIG_SCHEME>(0),
                                                 false, false, false))
        return false;
    if (!PGMIO_F2P::create_cmf_ru_bitstream(&element, &setup, false)) {
        pgmio_trace(2, "%s", "Fail in create_cmf_ru_bitstream");
        post_reason("The firmware image for device " + device_name_of(&element) + " could not be built.");
        return false;
    }
    // The element's list holds its stream front to back, a page's list back
    // to front: the vectors are taken over in reverse order.
    FRAMES frames;
    if (FRAMES* list = element.get_bv_list(0)) {
        for (PGMIO_BIT_VECTOR* v : *list) frames.push_front(v);
        list->clear();
    }
    struct OWNED {
        FRAMES& list;
        ~OWNED() { delete_all(list); }
    } owned{frames};
    const uint64_t start = uint64_t{fw.block_size} * 4;
    pgmio_trace(2, "%s is_auto_addr=%d, start_address=0x%08llx", setup.get_page_user_name(factory), 1,
                static_cast<unsigned long long>(start));
    PGMIO_F2P::CMF_UPDATE_OPTIONS options;
    options.include_descriptor_size = true;
    options.use_relative_address = true;
    FRAMES section;
    if (!take_section(setup, frames, start, options, section)) return false;
    return make_boot_page(fw, section, frames, true, mapping);
}

// The raw-data block (type 6) named `name`, or null.
BLOCK* raw_block(const MAP& mapping, const char* name) {
    for (uint32_t i = 0; i < mapping.get_n_pages(MAP::PGMIO_RAW_DATA_BLOCK); ++i) {
        BLOCK* block = mapping.get_page(MAP::PGMIO_RAW_DATA_BLOCK, i);
        if (block != nullptr && block->get_name() == name && block->get_data() != nullptr) return block;
    }
    return nullptr;
}

// The pointer blocks and sub-partition tables are 4096-byte records: a
// partition too small for one, or more pointers or partitions than the
// layout's blocks hold, is refused before anything is written.
bool check_pointer_blocks(const MAP& mapping, size_t n_pointers, size_t n_partitions) {
    bool pointer_block = false;
    bool table = false;
    for (const char* name : {"CPB0", "CPB1", "SPT0", "SPT1"}) {
        const BLOCK* block = raw_block(mapping, name);
        if (block == nullptr) continue;
        if (byte_size(block) < PGMIO_CMF_POINTER_BLOCK_BYTES) {
            post_reason(pgmio_format("Partition %s is smaller than the %u bytes of its firmware table.", name,
                                     PGMIO_CMF_POINTER_BLOCK_BYTES));
            return false;
        }
        (name[0] == 'C' ? pointer_block : table) = true;
    }
    if (pointer_block && n_pointers > k_max_pointers) {
        post_reason(pgmio_format("The firmware pointer block holds at most %zu image pointers; this layout has %zu.",
                                 k_max_pointers, n_pointers));
        return false;
    }
    if (table && n_partitions > k_max_partitions) {
        post_reason(pgmio_format("The sub-partition table holds at most %zu partitions; this layout has %zu.",
                                 k_max_partitions, n_partitions));
        return false;
    }
    return true;
}

// The image pointers of one page block and of its page's frames moved by
// the block's place in flash; false after 19192 for a descriptor that
// cannot hold them.
bool offset_page_pointers(PGMIO_FW_PHASE& fw, BLOCK& block, unsigned page, uint64_t offset, bool is_auto) {
    const std::string name = block.get_name();
    auto refuse = [&] {
        pgmio_post(pgmio_msg_e_corrupted_file(name, "corrupted",
                                              "its firmware descriptor cannot hold the image pointers"));
        return false;
    };
    if (!PGMIO_F2P::offset_cmf_main_image_pointers(block.get_data(), byte_size(&block), offset, is_auto))
        return refuse();
    if (page < fw.pages->size()) {
        PGMIO_BIT_VECTOR* descriptor = leading_descriptor((*fw.pages)[page]->get_column(0));
        if (descriptor != nullptr &&
            !PGMIO_F2P::offset_cmf_main_image_pointers(descriptor->get_base_address(), byte_size(descriptor), offset,
                                                       is_auto))
            return refuse();
    }
    return true;
}

// The four descriptor copies of the boot block, one per firmware block.
template <class EDIT>
bool each_boot_copy(PGMIO_FW_PHASE& fw, EDIT edit) {
    BLOCK& boot = *fw.boot_block;
    const uint64_t n_bytes = byte_size(&boot);
    for (uint64_t k = 0; k < 4; ++k) {
        const uint64_t at = k * fw.block_size;
        if (at >= n_bytes || !edit(boot.get_data() + at, n_bytes - at)) return false;
    }
    return true;
}

// ---- signing

// One page's signing settings and the temporary key chain they name.
struct PAGE_SIGNING {
    std::vector<std::string> settings;
    PGMIO_TEMP_KEY_CHAIN key_chain;
};

std::string sof_of(PGMIO_CCF& setup, unsigned page) { return setup.get_sof_file(0, 0, page).fullpath(); }

bool sign_failure(const std::string& text) {
    pgmio_post(pgmio_msg_e_fail_to_sign_bitstream(text));
    return false;
}

// Runs page `page`'s signing scripts over `frames` in place; the runner
// leaves the bytes as they were when a script fails. False after 20343
// naming the page.
bool sign_frames(PGMIO_CCF& setup, unsigned page, FRAMES& frames, const std::vector<std::string>& settings) {
    std::vector<std::string> scripts = settings;  // the runner takes its list over
    if (PGMIO_FBGEN_PROXY::run_python_scripts(&frames, scripts, "sign")) return true;
    return sign_failure(pgmio_format("Error occurred during signing of %s in partition %s.", sof_of(setup, page),
                                     setup.get_page_user_name(page)));
}

// Page p's block takes the bytes of its signed frames. Signing keeps every
// byte count, so the new slice has the block's size and place: it is copied
// over the block the mapping holds.
void reslice_page_block(PGMIO_FW_PHASE& fw, MAP& mapping, unsigned page) {
    PGMIO_CCF& setup = *fw.setup;
    BLOCK* target = mapping.get_page(MAP::PGMIO_MAIN, page);
    setup.set_page(page);
    BLOCK* made = nullptr;
    const bool ok = pgmio_slice_eprom_bits(pgmio_page_columns(*(*fw.pages)[page]), made, &setup, true, 0);
    const std::unique_ptr<BLOCK> block(made);
    if (!ok || block == nullptr || target == nullptr || target->get_data() == nullptr ||
        block->get_data() == nullptr || block->get_qword_size() != target->get_qword_size())
        FLASH_POF_INTERNAL_ERROR("status");
    std::memcpy(target->get_data(), block->get_data(), byte_size(block.get()));
}

// The boot page after its leading descriptor (and the decision firmware in
// the body) were signed in place: the other descriptor copies take the
// signed bytes, so all four blocks hold one signed descriptor, and the boot
// block is sliced again.
bool reslice_boot_page(PGMIO_FW_PHASE& fw, MAP& mapping) {
    FRAMES boot = fw.boot_page->get_column(0);
    const PGMIO_BIT_VECTOR* leading = leading_descriptor(boot);
    if (leading == nullptr) FLASH_POF_INTERNAL_ERROR("page_data != 0");
    // The descriptor group leads the stream: descriptors with their padding.
    for (auto it = boot.rbegin(); it != boot.rend(); ++it) {
        PGMIO_BIT_VECTOR* v = *it;
        if (v->get_type() == PGMIO_CMF_DESCRIPTOR) {
            if (v != leading && v->get_bit_size() == leading->get_bit_size())
                std::memcpy(v->get_base_address(), leading->get_base_address(), byte_size(leading));
        } else if (v->get_type() != PGMIO_GENERAL_BV_FRAME) {
            break;
        }
    }
    if (!slice_boot_block(fw, &mapping)) FLASH_POF_INTERNAL_ERROR("status && page_data != 0");
    return true;
}

// One image: the boot descriptor leads the image's stream, so both are
// signed as one list (a page list runs back to front: the descriptor last).
bool sign_single_image(PGMIO_FW_PHASE& fw, MAP& mapping, unsigned page, const std::vector<std::string>& settings) {
    PGMIO_CCF& setup = *fw.setup;
    pgmio_trace(2, "Sign page %d (single image)", static_cast<int>(page));
    if (PGM_CHAIN_ELEMENT* element = setup.get_element(0, 0, 0)) pgmio_warn_signed_with_dap(*element, sof_of(setup, 0));
    FRAMES work = (*fw.pages)[0]->get_column(0);
    work.push_back(leading_descriptor(fw.boot_page->get_column(0)));
    if (work.back() == nullptr) FLASH_POF_INTERNAL_ERROR("page_data != 0");
    if (!sign_frames(setup, page, work, settings)) return false;
    if (!reslice_boot_page(fw, mapping)) return false;
    reslice_page_block(fw, mapping, 0);
    return true;
}

// Several images: the boot image is the boot descriptor and the decision
// firmware's sections (kinds DCIO main descriptor and assembler data) of
// the boot page's body.
bool sign_boot_image(PGMIO_FW_PHASE& fw, MAP& mapping, unsigned page, const std::vector<std::string>& settings) {
    pgmio_trace(2, "%s", "Sign rsu boot image (dcmf + dcio)");
    const FRAMES boot = fw.boot_page->get_column(0);
    FRAMES work;
    for (PGMIO_BIT_VECTOR* v : boot)
        if (v->get_type() == PGMIO_DCIO_MAIN_DESCRIPTOR || v->get_type() == PGMIO_BITASM_DATA) work.push_back(v);
    work.push_back(leading_descriptor(boot));
    if (work.back() == nullptr) FLASH_POF_INTERNAL_ERROR("page_data != 0");
    if (!sign_frames(*fw.setup, page, work, settings)) return false;
    return reslice_boot_page(fw, mapping);
}

// Each page whose design asks for signing, after its root key was compared
// with the first signed page's; raw binary inputs and provisioning
// bitstreams are left as they are.
bool sign_pages(PGMIO_FW_PHASE& fw, MAP& mapping, PAGE_SIGNING* pages) {
    PGMIO_CCF& setup = *fw.setup;
    std::vector<uint8_t> first_key;
    bool have_first_key = false;
    const bool packets = PGMIO_F2P::must_packetize(setup);
    const int mode = static_cast<int>(setup.get_file_options()->get_mode());
    const bool odst = mode >= 20 && mode <= 22;
    for (unsigned p = 0; p < fw.n_pages && p < fw.pages->size(); ++p) {
        pgmio_trace(2, "Sign multiple pages - page %d", static_cast<int>(p));
        PGM_CHAIN_ELEMENT* element = setup.get_element(0, 0, p);
        const std::string sof = sof_of(setup, p);
        if (fio_get_extension_type(setup.get_sof_file(0, 0, p).extension()) == FIO_EXT_RBF ||
            (element != nullptr && element->is_device_provision_bitstream())) {
            pgmio_trace(2, "Skip signing for device provisioning bitstream %s", sof);
            continue;
        }
        PAGE_SIGNING& signing = pages[p];
        if (signing.settings.empty()) continue;
        if (signing.key_chain.path.empty()) FLASH_POF_INTERNAL_ERROR("!sub_temp_hky.empty()");
        const std::string name = setup.get_page_user_name(p);
        uint32_t n_key = 0;
        BITASM_MGR::HKY_INFO info = BITASM_MGR::HKY_INFO::NONE;
        const std::unique_ptr<uint8_t[]> key(BITASM_MGR::get_hky_fuse_info(signing.key_chain.path, n_key, false, &info));
        if (info == BITASM_MGR::HKY_INFO::NONE)
            return sign_failure(
                pgmio_format("%s in partition %s does not contain root key information (.hky).", sof, name));
        if (info == BITASM_MGR::HKY_INFO::CORRUPT || key == nullptr)
            return sign_failure(pgmio_format("Root key information (.hky) in %s in partition %s is corrupted.", sof, name));
        if (!have_first_key) {
            first_key.assign(key.get(), key.get() + n_key);
            have_first_key = true;
        } else if (first_key.size() != n_key || !std::equal(first_key.begin(), first_key.end(), key.get())) {
            return sign_failure(pgmio_format(
                "Public root key in %s in partition %s is mismatched with bitstream in other partition.", sof, name));
        }
        if (element != nullptr) pgmio_warn_signed_with_dap(*element, sof);

        PGMIO_LOGICAL_PAGE& page = *(*fw.pages)[p];
        FRAMES frames = page.get_column(0);
        if (packets) PGMIO_F2P::reverse_packetized_bitstream(frames);
        const bool signed_ok = sign_frames(setup, p, frames, signing.settings);
        // Packed again either way: the page stays whole for its owner.
        if (packets) PGMIO_F2P::packetize_bitstream(frames, odst);
        page.set_column(frames, 0);
        if (!signed_ok) return false;
        reslice_page_block(fw, mapping, p);
        // The page's key chain is not needed any more.
        signing.key_chain.remove();
    }
    return true;
}
}  // namespace

PGMIO_FW_PHASE::PGMIO_FW_PHASE() = default;
PGMIO_FW_PHASE::~PGMIO_FW_PHASE() = default;

bool pgmio_fw_add_boot_page(PGMIO_FW_PHASE& fw, MAP* mapping) {
    PGMIO_CCF& setup = *fw.setup;
    if (setup.get_n_mbrs() > 0) {
        const PGMIO_LIST<CCF_MBR> boot = setup.get_mbrs(PGMIO_COF_TREE_ITEM_TYPE(k_boot_mbr_key));
        if (!boot.empty() && boot[0].m_size > 0) {
            const CCF_MBR& mbr = boot[0];
            fw.offset = mbr.m_size;
            pgmio_trace(2, "MBR partition enabled, %s 0x%08x-0x%08x, size=0x%08x.", mbr.m_name, mbr.m_start,
                        mbr.m_end, mbr.m_size);
        }
    } else if (!has_firmware_rank(setup)) {
        setup.add_cmf_data(0);
    }
    if (fw.block_size == 0) FLASH_POF_INTERNAL_ERROR("cmf_flash_block_size != 0");
    if (fw.n_pages == 0 || fw.pages->empty()) return true;
    if (fw.n_pages == 1) {
        FRAMES frames = (*fw.pages)[0]->get_column(0);
        return single_image(fw, frames, mapping);
    }
    return remote_update(fw, mapping);
}

void pgmio_fw_update_page_pointers(PGMIO_FW_PHASE& fw, unsigned page) {
    if (!fw.has_data() || fw.n_pages < 2 || page >= fw.pages->size()) return;
    PGMIO_CCF& setup = *fw.setup;
    FRAMES frames = (*fw.pages)[page]->get_column(0);
    if (leading_descriptor(frames) == nullptr) return;
    const bool is_auto = setup.get_addr_scheme(page) == PGMIO_PAGE_ADDRESS_AUTO;
    pgmio_trace(2, "%s is_auto_addr=%d, start_address=0x%08llx (multiple images, generate the pointer based on address 0)",
                setup.get_page_user_name(page), is_auto ? 1 : 0,
                static_cast<unsigned long long>(setup.get_start_address(page)));
    PGMIO_F2P::update_cmf_main_image_pointers(setup, frames, 0, PGMIO_F2P::CMF_UPDATE_OPTIONS{});
}

bool pgmio_fw_fill_pointer_blocks(PGMIO_FW_PHASE& fw, MAP& mapping, const std::function<bool()>& rebuild) {
    if (!fw.has_data() || fw.boot_block == nullptr) return true;
    const uint32_t n_blocks = mapping.get_n_pages(MAP::PGMIO_MAIN);
    const char* kind = fw.offset == 0 ? "absolute address" : "relative address";
    const std::vector<PGMIO_PARTITION_ENTRY>& table = mapping.get_partition_table();
    std::vector<PGMIO_PARTITION_ENTRY*> partitions;
    partitions.reserve(table.size());
    for (const PGMIO_PARTITION_ENTRY& entry : table) partitions.push_back(const_cast<PGMIO_PARTITION_ENTRY*>(&entry));
    auto find = [&](const char* name) -> const PGMIO_PARTITION_ENTRY* {
        for (const PGMIO_PARTITION_ENTRY& entry : table)
            if (entry.m_name == name) return &entry;
        return nullptr;
    };
    FRAMES boot_frames = fw.boot_page->get_column(0);
    PGMIO_BIT_VECTOR* boot_descriptor = leading_descriptor(boot_frames);

    if (n_blocks >= 2) {
        pgmio_trace(2, "%s", "Detect multiple SDM-based images");
        std::vector<uint64_t> pointers;
        const PGMIO_PARTITION_ENTRY* puf = find("PUF");
        for (uint32_t i = 0; i < n_blocks; ++i) {
            BLOCK* block = mapping.get_page(MAP::PGMIO_MAIN, i);
            if (block == nullptr || block->get_data() == nullptr) FLASH_POF_INTERNAL_ERROR("cmf_data");
            const uint64_t start = block->get_start_address();
            const uint64_t relative = start - std::min<uint64_t>(start, fw.offset);
            pgmio_trace(2, "%-20s %s=0x%08x-0x%08x, bit_size=0x%08x", block->get_name(), kind,
                        static_cast<uint32_t>(relative),
                        static_cast<uint32_t>(block->get_end_address() - std::min(block->get_end_address(), fw.offset)),
                        static_cast<uint32_t>(block->get_qword_size()));
            const bool is_auto = mapping.is_page_address_auto(MAP::PGMIO_MAIN, i);
            if (!offset_page_pointers(fw, *block, i, relative, is_auto)) return false;
            if (i + 1 < n_blocks) pointers.push_back(start);
            if (puf != nullptr) {
                const std::vector<uint64_t> pair{
                    puf->m_start_address - std::min(puf->m_start_address, fw.offset),
                    (uint64_t{puf->m_start_address} + puf->m_end_address + 1) / 2 - fw.offset};
                (void)write_pair(block->get_data(), byte_size(block), pair, {});
                if (i < fw.pages->size()) {
                    if (PGMIO_BIT_VECTOR* d = leading_descriptor((*fw.pages)[i]->get_column(0)))
                        (void)write_pair(d->get_base_address(), byte_size(d), pair, {});
                }
            }
        }
        if (!check_pointer_blocks(mapping, pointers.size(), partitions.size())) return false;
        for (const char* name : {"CPB0", "CPB1"})
            if (BLOCK* block = raw_block(mapping, name)) pgmio_update_cmf_pointer_block(block->get_data(), pointers);
        for (const char* name : {"SPT0", "SPT1"})
            if (BLOCK* block = raw_block(mapping, name))
                pgmio_update_sub_partition_block(block->get_data(), partitions, fw.offset);
        (void)kind;
        const bool boot_written = each_boot_copy(fw, [&](unsigned char* data, uint64_t n_bytes) {
            return pgmio_update_dcmf_rsu_addresses(data, n_bytes, partitions, fw.offset);
        });
        const bool frame_written =
            boot_descriptor == nullptr ||
            pgmio_update_dcmf_rsu_addresses(boot_descriptor->get_base_address(), byte_size(boot_descriptor),
                                            partitions, fw.offset);
        if (!boot_written || !frame_written) {
            post_reason("The boot information of device " + device_name_of(fw.setup->get_element(0, 0, 0)) +
                        " has no room for the remote-update addresses.");
            return false;
        }
    } else if (n_blocks == 1) {
        if (const PGMIO_PARTITION_ENTRY* fs = find("LITTLEFS")) {
            const uint64_t start = fs->m_start_address;
            const uint64_t end = fs->m_end_address;
            const uint64_t size = (~(start - end - 2) >> 9) & 0x7FFFFF;
            const std::vector<uint64_t> pair{start - std::min<uint64_t>(start, fw.offset), size};
            (void)each_boot_copy(fw, [&](unsigned char* data, uint64_t n_bytes) {
                (void)write_pair(data, n_bytes, {}, pair);
                return true;
            });
            if (boot_descriptor != nullptr)
                (void)write_pair(boot_descriptor->get_base_address(), byte_size(boot_descriptor), {}, pair);
        }
    }
    if (!rebuild()) {
        pgmio_trace(2, "%s", "Fail in create_bitfields");
        return false;
    }
    return true;
}

bool pgmio_fw_sign(PGMIO_FW_PHASE& fw, MAP& mapping, const std::function<bool()>& rebuild) {
    PGMIO_CCF& setup = *fw.setup;
    // Every page's settings are read once, in page order; the first page
    // that asks for signing gives the settings of the boot image.
    const size_t n_pages = std::min(fw.n_pages, fw.pages->size());
    const std::unique_ptr<PAGE_SIGNING[]> pages(new PAGE_SIGNING[n_pages]);
    bool asked = false;
    unsigned first = 0;
    for (unsigned p = 0; p < n_pages; ++p) {
        PAGE_SIGNING& signing = pages[p];
        // The settings name the design's key chain, a temporary copy.
        signing.key_chain.temporary = true;
        if (!setup.get_signing_settings(signing.settings, signing.key_chain.path, 0, 0, p)) return false;
        if (!asked && !signing.settings.empty()) {
            asked = true;
            first = p;
        }
    }
    if (!asked) return true;

    const uint32_t n_blocks = mapping.get_n_pages(MAP::PGMIO_MAIN);
    bool ok = true;
    if (!fw.has_data()) {
        ok = sign_pages(fw, mapping, pages.get());
    } else if (n_blocks < 2) {
        ok = sign_single_image(fw, mapping, first, pages[first].settings);
    } else {
        ok = sign_boot_image(fw, mapping, first, pages[first].settings) && sign_pages(fw, mapping, pages.get());
    }
    if (!ok) return false;
    pgmio_trace(2, "%s", "Regenerate flash content for signed bitstream");
    if (!rebuild()) {
        pgmio_trace(2, "%s", "Fail after signing");
        return false;
    }
    return true;
}

void pgmio_fw_merge_back(PGMIO_FW_PHASE& fw) {
    if (!fw.has_data()) return;
    if (!fw.pages->empty()) {
        PGMIO_LOGICAL_PAGE* first = (*fw.pages)[0];
        FRAMES merged = first->get_column(0);
        PGMIO_F2P::merge_bit_vector_list(merged, fw.boot_page->get_column(0));
        first->set_column(merged, 0);
        // The first page owns every vector now.
        fw.boot_page->set_column(FRAMES{}, 0);
    }
    fw.boot_page.reset();
}

bool pgmio_fw_add_eng_cert(PGMIO_FW_PHASE& fw, MAP& mapping, const std::function<bool()>& rebuild) {
    if (!fw.has_data() || fw.boot_block == nullptr) return true;
    PGMIO_CCF& setup = *fw.setup;
    const std::vector<PGM_CHAIN_ELEMENT*> chain = setup.get_device_chain(0, 0);
    if (chain.empty() || chain.front() == nullptr) return true;
    FRAMES certificate;
    struct OWNED {
        FRAMES& list;
        ~OWNED() { delete_all(list); }
    } owned{certificate};
    const PGMIO_FBGEN_PROXY::ENG_CERT added = PGMIO_FBGEN_PROXY::add_eng_cert(chain.front(), &certificate);
    if (added != PGMIO_FBGEN_PROXY::ENG_CERT::ADDED) return added == PGMIO_FBGEN_PROXY::ENG_CERT::NONE;
    if (certificate.empty()) FLASH_POF_INTERNAL_ERROR("eng_cert_bitstream.size() > 0");
    // The tables are moved in place below: one too small for its record is
    // refused before the boot page changes.
    if (!check_pointer_blocks(mapping, 0, 0)) return false;

    // The certificate's loader takes the boot records' place; the former
    // descriptor and the certificate follow them, so everything after the
    // boot records moves by their size.
    FRAMES boot = fw.boot_page->get_column(0);
    uint32_t byte_offset = 0;
    const bool inserted =
        pgmio_add_eng_cert_to_bitstream(boot, certificate, &byte_offset, fw.block_size, k_boot_block_name);
    fw.boot_page->set_column(boot, 0);
    if (!inserted) return false;
    if (byte_offset == 0) FLASH_POF_INTERNAL_ERROR("eng_cert_byte_offset > 0");
    if (!slice_boot_block(fw, &mapping)) return false;

    const uint32_t n_blocks = mapping.get_n_pages(MAP::PGMIO_MAIN);
    if (n_blocks >= 2) {
        pgmio_trace(2, "%s", "Detect multiple SDM-based images when inserting eng cert");
        // An end past the 32-bit flash space leaves the page unlimited.
        auto moved_end = [&](uint64_t end) {
            return static_cast<uint32_t>(std::min<uint64_t>(end + byte_offset, 0xFFFFFFFFu));
        };
        for (uint32_t i = 0; i < n_blocks; ++i) {
            BLOCK* block = mapping.get_page(MAP::PGMIO_MAIN, i);
            if (block == nullptr || block->get_data() == nullptr) FLASH_POF_INTERNAL_ERROR("cmf_data");
            pgmio_trace(2, "page %d (%s)", static_cast<int>(i), block->get_name());
            // Automatically placed images keep their cleared (relative)
            // pointers, as the pointer-block step left them.
            const bool is_auto = mapping.is_page_address_auto(MAP::PGMIO_MAIN, i);
            if (!offset_page_pointers(fw, *block, i, byte_offset, is_auto)) return false;
            if (i < fw.n_pages && setup.get_addr_scheme(i) != PGMIO_PAGE_ADDRESS_AUTO) {
                setup.set_start_address(static_cast<unsigned>(uint64_t{setup.get_start_address(i)} + byte_offset), i);
                setup.set_end_address(moved_end(setup.get_end_address(i)), i);
            }
            if (!is_auto) {
                mapping.set_page_start_address(
                    MAP::PGMIO_MAIN, i, static_cast<uint32_t>(block->get_requested_start_address() + byte_offset),
                    false);
                mapping.set_page_end_address(MAP::PGMIO_MAIN, i, moved_end(block->get_requested_end_address()));
            }
        }
    }
    for (const char* name : {"CPB0", "CPB1"})
        if (BLOCK* block = raw_block(mapping, name)) pgmio_offset_cmf_pointer_block(block->get_data(), byte_offset);
    for (const char* name : {"SPT0", "SPT1"})
        if (BLOCK* block = raw_block(mapping, name)) pgmio_offset_sub_partition_block(block->get_data(), byte_offset);

    pgmio_trace(2, "%s", "Regenerate flash content for eng cert bitstream");
    if (!rebuild()) {
        pgmio_trace(2, "%s", "fail after eng cert");
        return false;
    }
    return true;
}
