// Flash child devices of the chain element: the secondary images of the
// flashes a device programs through its parallel flash loader (CFI, QSPI
// and NAND flashes, one or several), the configuration device behind a
// serial flash loader, and an element that holds only a helper image.
//
// Flash names come from chain description files. Every name (and count) is
// checked against the device index and its programming-control records
// before anything changes: an unknown name, or one whose device has no
// usable record, posts EPGMIO_UNSUPPORTED_DEVICE and leaves the element as
// it was (the single-name bool form of setup_cfi_child_device answers true
// without a message for a name it does not know, as it always has).
//
// Callers: the chain description file reader and the flash-loader image
// writer.
#include <memory>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "devinfo/devinfo.h"
#include "flashdb/flashdb.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"

#define CHILD_ASSERT(condition, text) \
    do { \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_devices", __LINE__); \
    } while (0)

namespace {

void post_unsupported(const std::string& name) {
    pgmio_post(pgmio_msg_e_unsupported_device(name));
}

// The first programming-control record of a device when it can size a flash
// (at least one data field and a bit count above 0), else null.
const PGMIO_PCF_FILE_INFO* usable_record(const ZOD_AVOICE* device) {
    if (device == nullptr || device->get_pcf_info() == nullptr) return nullptr;
    if (!device->get_pcf_info()->is_pcf_file_info_exists(device->get_pcf())) return nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    if (records == nullptr || records->empty() || records->front() == nullptr) return nullptr;
    const PGMIO_PCF_FILE_INFO* record = records->front();
    const PGMIO_PCF_FIELD_LIST* fields = record->get_data_fields();
    if (fields == nullptr || fields->empty() || fields->front() == nullptr) return nullptr;
    if (record->get_device_bit_count() == 0) return nullptr;
    return record;
}

// The device of a flash name (upper-cased) when it can be set up; posts
// EPGMIO_UNSUPPORTED_DEVICE (unless `quiet_unknown` and the index does not
// know the name) and answers null otherwise.
const ZOD_AVOICE* flash_device(const std::string& upper_name, bool quiet_unknown) {
    const ZOD_AVOICE* device = upper_name.empty() ? nullptr : ZOD_AVOICE_INDEX::lookup_device(upper_name);
    if (device == nullptr) {
        if (!quiet_unknown) post_unsupported(upper_name);
        return nullptr;
    }
    if (usable_record(device) == nullptr) {
        post_unsupported(upper_name);
        return nullptr;
    }
    return device;
}

// The mapping of the image's current secondary image, without the
// range error of an index past the list.
const PGMIO_FLASH_MAPPING* current_mapping(const PGMIO_BITFIELD* image) {
    if (image == nullptr) return nullptr;
    if (!image->is_multiple_flash()) {
        const PGMIO_SEC_BITFIELD* sec = image->get_sec_bitfield();
        return sec ? sec->get_flash_mapping() : nullptr;
    }
    const std::vector<PGMIO_SEC_BITFIELD*>* list = image->get_sec_bitfield_list();
    if (list == nullptr || image->get_flash_index() >= list->size()) return nullptr;
    const PGMIO_SEC_BITFIELD* sec = (*list)[image->get_flash_index()];
    return sec ? sec->get_flash_mapping() : nullptr;
}

// Pages of every block type: summed over the flash devices of a
// multiple-flash image, the current mapping's otherwise.
uint32_t all_block_count(const PGMIO_BITFIELD* image) {
    if (image == nullptr) return 0;
    if (!image->is_multiple_flash()) {
        const PGMIO_FLASH_MAPPING* mapping = current_mapping(image);
        return mapping ? mapping->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_ALL_BLOCKS) : 0;
    }
    uint32_t n = 0;
    if (const std::vector<PGMIO_SEC_BITFIELD*>* list = image->get_sec_bitfield_list())
        for (const PGMIO_SEC_BITFIELD* sec : *list)
            if (sec && sec->get_flash_mapping()) n += sec->get_flash_mapping()->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_ALL_BLOCKS);
    return n;
}

// A zero-filled buffer for the bytes of n bits, released with free().
struct ZERO_BUFFER {
    explicit ZERO_BUFFER(uint64_t n_bits) : data(pgmio_bitfield_alloc(static_cast<size_t>((n_bits + 7) / 8))) {}
    ~ZERO_BUFFER() { pgmio_bitfield_free(data); }
    ZERO_BUFFER(const ZERO_BUFFER&) = delete;
    ZERO_BUFFER& operator=(const ZERO_BUFFER&) = delete;
    unsigned char* data;
};

// Reads an image file through the device-file reader; null on failure. An
// empty path (no helper image for the device) reads nothing and posts
// nothing.
std::unique_ptr<PGMIO_BITFIELD> read_image(const FIO_PATH& path, bool quiet) {
    if (path.empty()) return nullptr;
    int64_t mtime = 0;
    PGMIO_BITFIELD* image = nullptr;
    const ZOD_AVOICE* device = nullptr;
    const bool ok = PGMIO_DEVICE_FILE_READER::read_file(path, &mtime, &image, &device, FIO_PATH(""), nullptr, false,
                                                       nullptr, quiet, nullptr, false, nullptr, nullptr, false, "");
    std::unique_ptr<PGMIO_BITFIELD> owned(image);
    if (!ok) owned.reset();
    return owned;
}

}  // namespace

// ------------------------------------------------ helper and base image

// The first steps of the parallel-flash-loader forms: the device's PFL
// helper image (read quietly; a missing helper is no error) becomes the
// image of an element that has neither a source path nor an image; an
// element still without image gets a blank one of its device's bit count.
// False (nothing changed, message posted) when that blank image cannot be
// sized from the device's records. `helper_read` tells whether the helper
// was read.
bool PGM_CHAIN_ELEMENT::read_helper_and_base_image(bool& helper_read) {
    CHILD_ASSERT(m_device != nullptr, "m_device != NULL");
    FIO_PATH helper_path("");
    get_helper_filename(m_device, &helper_path, true, nullptr, PGM_HELPER_DEFAULT);
    std::unique_ptr<PGMIO_BITFIELD> helper = read_image(helper_path, true);
    helper_read = helper != nullptr;

    const bool adopt = helper_read && m_path.fullpath().empty() && m_bitfield == nullptr;
    if (!adopt && m_bitfield == nullptr) {
        const PGMIO_PCF_FILE_INFO* record = usable_record(m_device);
        if (record == nullptr) {
            post_unsupported(m_device->get_name());
            return false;
        }
        set_bitfield(new PGMIO_BITFIELD("Programmer", record->get_device_bit_count(), false, 0, false, 0, false, 0,
                                        false));
    } else if (adopt) {
        set_bitfield(helper.release());
    }
    CHILD_ASSERT(m_bitfield != nullptr, "m_bitfield");
    return true;
}

// ------------------------------------------------- parallel flash loader

bool PGM_CHAIN_ELEMENT::setup_cfi_child_device(std::string* name, uint32_t mask, bool add_page) {
    const std::string upper = gen_toupper(name ? *name : std::string());
    const ZOD_AVOICE* flash = flash_device(upper, true);
    if (flash == nullptr) return true;

    bool helper_read = false;
    if (!read_helper_and_base_image(helper_read)) return true;
    const uint64_t n_bits = usable_record(flash)->get_device_bit_count(true);

    const bool had_sec = m_bitfield->get_sec_bitfield() != nullptr;
    if (!add_page || !had_sec) {
        ZERO_BUFFER zeros(n_bits);
        m_bitfield->init_sec_bitfield(n_bits, upper, zeros.data);
    }
    PGMIO_SEC_BITFIELD* sec = m_bitfield->get_sec_bitfield();
    CHILD_ASSERT(sec != nullptr, "sec_bitfield");
    sec->set_pfl(true);

    if (current_mapping(m_bitfield) != nullptr && m_children != nullptr && all_block_count(m_bitfield) != 0)
        set_child_operation_mask(mask, 0);
    ++m_n_children;
    set_sec_device_name(upper);

    if (add_page && had_sec && sec->get_flash_mapping() != nullptr) {
        auto page = std::make_unique<PGMIO_LOGICAL_ADDR_DATA>();
        page->set_size(n_bits);
        page->set_name(upper);
        sec->get_flash_mapping()->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, std::move(page));
    }
    if (helper_read) generate_bv_list(true);

    m_has_pfl_child = true;
    if (upper.find("QSPI") != std::string::npos) {
        m_has_qpfl_child = true;
        m_has_npfl_child = false;
    } else if (upper.find("NAND") != std::string::npos) {
        m_has_npfl_child = true;
        m_has_qpfl_child = false;
    } else {
        m_has_qpfl_child = false;
        m_has_npfl_child = false;
        m_qpfl_ip_present = false;
        m_npfl_ip_present = false;
    }
    return true;
}

bool PGM_CHAIN_ELEMENT::setup_cfi_child_devices(std::string* name, uint32_t mask, uint32_t n) {
    const std::string upper = gen_toupper(name ? *name : std::string());
    const ZOD_AVOICE* flash = nullptr;
    if (!upper.empty() && n > 0) {
        flash = flash_device(upper, false);
        if (flash == nullptr) return false;
    }

    bool helper_read = false;
    if (!read_helper_and_base_image(helper_read)) return false;
    if (upper.empty()) return true;
    if (n > 1) m_bitfield->set_multiple_flash_true();
    if (n == 0) return true;

    // 64-bit: a flash of 2^32 bits or more has its count in the upper half.
    const uint64_t n_bits = usable_record(flash)->get_device_bit_count(true);
    ZERO_BUFFER zeros(n_bits);
    for (uint32_t c = 0; c < n; ++c) {
        auto sec = std::make_unique<PGMIO_SEC_BITFIELD>(n_bits, false);
        m_bitfield->init_sec_bitfield_manual(n_bits, upper, zeros.data, sec.get());
        PGMIO_SEC_BITFIELD* added = sec.get();
        m_bitfield->add_sec_bitfield_list(sec.release());
        added->set_pfl(true);
        if (current_mapping(m_bitfield) != nullptr && m_children != nullptr && c < PGM_MAX_CHILDREN &&
            c < all_block_count(m_bitfield))
            set_child_operation_mask(mask, c);
        ++m_n_children;
        set_last_sec_device_name(upper);
        if (helper_read) generate_bv_list(true);
        m_has_pfl_child = true;
        m_has_qpfl_child = false;
        m_has_npfl_child = false;
        m_qpfl_ip_present = false;
        m_npfl_ip_present = false;
    }
    return true;
}

bool PGM_CHAIN_ELEMENT::setup_cfi_child_devices(std::vector<std::string> names, uint32_t mask, uint32_t n) {
    if (n > names.size()) {
        post_unsupported(m_device ? m_device->get_name() : std::string());
        return false;
    }
    std::vector<const ZOD_AVOICE*> flashes;
    for (uint32_t i = 0; i < n; ++i) {
        names[i] = gen_toupper(names[i]);
        flashes.push_back(flash_device(names[i], false));
        if (flashes.back() == nullptr) return false;
    }

    bool helper_read = false;
    if (!read_helper_and_base_image(helper_read)) return false;
    if (n > 1) m_bitfield->set_multiple_flash_true();
    if (names.empty()) return true;

    for (uint32_t i = 0; i < n; ++i) {
        m_bitfield->set_flash_index(i);
        const uint64_t n_bits = usable_record(flashes[i])->get_device_bit_count(true);
        ZERO_BUFFER zeros(n_bits);
        auto sec = std::make_unique<PGMIO_SEC_BITFIELD>(n_bits, false);
        m_bitfield->init_sec_bitfield_manual(n_bits, names[i], zeros.data, sec.get());
        PGMIO_SEC_BITFIELD* added = sec.get();
        m_bitfield->add_sec_bitfield_list(sec.release());
        added->set_pfl(true);
        if (current_mapping(m_bitfield) != nullptr && m_children != nullptr && all_block_count(m_bitfield) != 0)
            set_child_operation_mask(mask, 0);
        ++m_n_children;
        set_sec_device_name(names[i]);
        if (helper_read) generate_bv_list(true);
        m_has_pfl_child = true;
    }
    m_bitfield->set_flash_index(0);
    return true;
}

void PGM_CHAIN_ELEMENT::setup_cfi_child_device(std::string name, FIO_PATH& path) {
    const std::string upper = gen_toupper(name);
    if (flash_device(upper, false) == nullptr) return;

    std::unique_ptr<PGMIO_BITFIELD> before(m_bitfield ? new PGMIO_BITFIELD(*m_bitfield) : nullptr);
    std::string working = upper;
    setup_cfi_child_device(&working, 0, false);
    if (before) merge_flash_mapping(before.get(), 0);
    before.reset();
    if (m_bitfield == nullptr) return;  // the device's own image could not be made (message posted)

    delete m_pre_merged_bitfield;
    m_pre_merged_bitfield = new PGMIO_BITFIELD(*m_bitfield);

    // The pre-merged copy is the image as it was before the child file was
    // loaded; the merge only reads its mapping.
    load_child_data(path, false, 0);
    merge_flash_mapping(m_pre_merged_bitfield, 0);

    const uint32_t n = get_n_children(PGMIO_FLASH_MAPPING::PGMIO_ALL_BLOCKS);
    for (uint32_t i = 0; i < n; ++i) {
        if (gen_toupper(get_child_user_display_name(i)) == upper) {
            set_child_filename(i, path);
            break;
        }
    }
}

void PGM_CHAIN_ELEMENT::setup_cfi_child_device(std::string name, FIO_PATH& path, uint32_t page) {
    const std::string upper = gen_toupper(name);
    if (flash_device(upper, false) == nullptr) return;
    // The page must be a flash device of the image the pre-merged image is
    // (or will be) a copy of; no image means no flash was set up before.
    const PGMIO_BITFIELD* base = m_pre_merged_bitfield ? m_pre_merged_bitfield : m_bitfield;
    bool page_known = base != nullptr;
    if (page_known && base->is_multiple_flash()) {
        const std::vector<PGMIO_SEC_BITFIELD*>* list = base->get_sec_bitfield_list();
        page_known = list != nullptr && page < list->size();
    }
    if (!page_known) {
        post_unsupported(upper);
        return;
    }
    if (m_pre_merged_bitfield == nullptr) m_pre_merged_bitfield = new PGMIO_BITFIELD(*m_bitfield);

    // The merges only read the pre-merged image and its mapping (they copy
    // what they keep), so they are handed the pre-merged image itself; its
    // flash index is pointed at the page for the first merge and put back.
    load_child_data(path, false, page);
    const uint32_t pre_merged_index = m_pre_merged_bitfield->get_flash_index();
    m_pre_merged_bitfield->set_flash_index(page);
    merge_flash_mapping(m_pre_merged_bitfield, page);
    m_pre_merged_bitfield->set_flash_index(pre_merged_index);
    if (page == 0 && m_pre_merged_bitfield->get_flash_mapping_init() != nullptr)
        merge_flash_mapping_cdf(m_pre_merged_bitfield, m_pre_merged_bitfield->get_flash_mapping_init(), 0);

    const uint32_t k = get_n_page_before_flash_index(page);
    const std::string shown = get_child_user_display_name(k);
    if (gen_toupper(shown) == upper) {
        set_child_filename(k, path);
    } else {
        pgmio_format_device_name_mismatch(upper, shown, static_cast<int32_t>(k), static_cast<int32_t>(page));
    }
}

// --------------------------------------------------- serial flash loader

bool PGM_CHAIN_ELEMENT::setup_child_device(std::string* name, uint32_t mask, bool from_flash_db) {
    std::string child_name = name ? *name : std::string();
    if (child_name.empty()) return false;
    CHILD_ASSERT(m_device != nullptr, "m_device != NULL");

    // A flash known only to the generic flash database gets a record of its
    // own for this call.
    std::unique_ptr<ZOD_AVOICE> made_device;
    const GFPDB_MGR* manager = nullptr;
    const ZOD_AVOICE* child = nullptr;
    if (from_flash_db) {
        manager = GFPDB_HELPER::get_flash_manager(child_name, true, false);
        if (manager != nullptr && !manager->claims_device(child_name, true)) {
            made_device.reset(
                ZOD_AVOICE_INDEX::create_new_cfg_device(child_name, DEV_FAMILY_ENUM(manager->get_device_family())));
            if (made_device == nullptr) {
                post_unsupported(child_name);
                return false;
            }
            child = made_device.get();
        } else {
            manager = nullptr;
        }
    }
    const PGMIO_PCF_FILE_INFO* record = nullptr;
    if (child == nullptr) {
        child_name = gen_toupper(child_name);
        child = flash_device(child_name, false);
        if (child == nullptr) return false;
        record = usable_record(child);
    }

    m_helper_type = static_cast<int32_t>(child->get_family_type()) == 56 ? PGM_HELPER_SDMMC : PGM_HELPER_QSPI;

    FIO_PATH helper_path("");
    get_helper_filename(m_device, &helper_path, false, nullptr, PGM_HELPER_DEFAULT);
    if (!FIO_FILE_SYSTEM::exists(helper_path)) return false;
    std::unique_ptr<PGMIO_BITFIELD> helper;
    if (m_device->get_info()->use_sdm) {
        PGMIO_BITFIELD* made = nullptr;
        if (!generate_sdm_helper_bitfield(m_device, helper_path, &made)) return false;
        helper.reset(made);
    } else {
        helper = read_image(helper_path, false);
    }
    if (helper == nullptr) return false;

    uint64_t n_bits = 0;
    std::unique_ptr<PGMIO_FLASH_MAPPING> mapping;
    if (manager != nullptr) {
        const GFPDB_FLASH* row = manager->get_flash(child_name);
        CHILD_ASSERT(row != nullptr, "flash != NULL");
        n_bits = row->get_byte_size() * 8;
        mapping = std::make_unique<PGMIO_FLASH_MAPPING>();
    } else {
        n_bits = record->get_device_bit_count(true);
        mapping = std::make_unique<PGMIO_FLASH_MAPPING>(record);
    }
    auto page = std::make_unique<PGMIO_LOGICAL_ADDR_DATA>();
    page->set_size(n_bits);
    page->set_name(child_name);
    mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, std::move(page));

    auto sec = std::make_unique<PGMIO_SEC_BITFIELD>(n_bits, false);
    sec->set_device_name(child_name);
    sec->set_flash_mapping(mapping.release());
    sec->set_sfl(true);

    if (m_bitfield != nullptr && !m_path.fullpath().empty()) {
        m_bitfield->set_sec_bitfield(sec.release());
        helper.reset();
    } else {
        helper->set_sec_bitfield(sec.release());
        set_bitfield(helper.release());
        m_helper_path = helper_path;
    }

    if (current_mapping(m_bitfield) != nullptr && m_children != nullptr && all_block_count(m_bitfield) != 0)
        set_child_operation_mask(mask, 0);
    if (m_path.fullpath().empty()) generate_bv_list(true);
    if (from_flash_db) m_has_sfl_child = true;
    return true;
}

// ------------------------------------------------------- helper only

bool PGM_CHAIN_ELEMENT::setup_helper_image(FIO_PATH path) {
    CHILD_ASSERT(m_path.fullpath().empty(), "m_path.fullpath().empty()");
    const bool helper_set = !m_helper_path.fullpath().empty();
    if (helper_set && m_helper_path.fullpath() == path.fullpath()) {
        if (m_bitfield != nullptr) return true;
    } else if (helper_set && m_bitfield != nullptr) {
        delete m_bitfield;
        m_bitfield = nullptr;
    }
    CHILD_ASSERT(m_bitfield == nullptr, "m_bitfield == NULL");

    std::unique_ptr<PGMIO_BITFIELD> image = read_image(path, false);
    if (image == nullptr) return false;
    set_bitfield(image.release());
    m_helper_path = path;
    return generate_bv_list(true);
}

bool PGM_CHAIN_ELEMENT::setup_fuse_helper_image(const std::string& part_name) {
    FIO_PATH helper("");
    if (m_device != nullptr) get_helper_filename(m_device, &helper, false, nullptr, PGM_HELPER_FUSE);
    if (helper.fullpath().empty()) {
        pgmio_post(pgmio_msg_e_unsupported_device(m_device != nullptr ? m_device->get_name() : part_name));
        return false;
    }
    if (!m_device->get_info()->use_sdm) return setup_helper_image(helper);
    // A secure-device-manager device's helper is made by the image
    // assembler from the helper's name, not read from a file.
    CHILD_ASSERT(m_path.fullpath().empty(), "m_path.fullpath().empty()");
    CHILD_ASSERT(m_bitfield == nullptr, "m_bitfield == NULL");
    PGMIO_BITFIELD* made = nullptr;
    if (!generate_sdm_helper_bitfield(m_device, helper, &made)) return false;
    set_bitfield(made);
    m_helper_path = helper;
    return generate_bv_list(true);
}

#undef CHILD_ASSERT
