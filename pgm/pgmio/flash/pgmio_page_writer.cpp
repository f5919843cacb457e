// The programming-image writer: the converted pages of one setup placed in
// the configuration device's memory through its flash mapping, written as
// programmer object files (.pof / .jic), with the automatic raw programming
// data files, the configuration-device lines of the memory-map report, and
// then the raw output phase (pgmio_write_raw_outputs). Also the two entries
// that wrap one frame list or one list per column into a one-page input.
//
// Called by the conversion engine through its seam (h/pgmio_f2p_seam.h), by
// the output dispatch and by partial reconfiguration.
//
// Setups that ask for no programmer object file (no create_pof_file or
// create_pfl_file) get no mapping: the page blocks, partitions, object files
// and automatic raw data are left out and only the raw output phase runs.
// Output names that take a setup's block name are checked first
// (h/pgmio_output_name.h). A setup that uses the firmware page runs the
// firmware and remote-update phase (pgmio_page_writer_fw.cpp) at steps 8,
// 9, 12 and 15.

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "flashdb/flashdb.h"
#include "heapkit/heapkit.h"
#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pathkit/fio_extension.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_flash_mappings_export.h"
#include "pgmio_format.h"
#include "pgmio_fw_image.h"
#include "pgmio_msg.h"
#include "pgmio_output_name.h"
#include "pgmio_output_writers.h"
#include "pgmio_page_writer.h"
#include "pgmio_page_writer_fw.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_free_memory.h"
#include "pgmio_pof_layout.h"
#include "pgmio_pofio_export.h"
#include "pgmio_xml_enum_export.h"
#include "prefstore/prefstore.h"
#include "pgmio_owned_push.h"

namespace {

using BLOCK = PGMIO_LOGICAL_ADDR_DATA;
using MAP = PGMIO_FLASH_MAPPING;
using FRAMES = std::deque<PGMIO_BIT_VECTOR*>;

constexpr int32_t k_family_asc = 10;
constexpr int32_t k_family_ondie = 73;
// Flash sizes from 256 Mbit on take the second dummy-clock value of a pair.
constexpr uint64_t k_large_flash_bits = 0x10000000u;
constexpr const char* k_does_not_fit = "The data do not fit the configuration device.";

int32_t family_of(const ZOD_AVOICE* device) { return device ? static_cast<int32_t>(device->get_family_type()) : 0; }
int32_t user_family_of(const ZOD_AVOICE* device) {
    return device ? static_cast<int32_t>(device->get_user_family_type()) : 0;
}

// Every road that reads an indirect-JTAG file back (its raw programming
// data, hexadecimal and JTAG outputs) loads the flash loader's image of
// the loader device from the installation: a file none of them could read
// is not written. Posts 14550 with the path it looked for.
bool loader_image_exists(const ZOD_AVOICE* loader) {
    if (loader == nullptr) return true;  // the unknown device is told below
    FIO_PATH helper("");
    PGM_CHAIN_ELEMENT::get_helper_filename(loader, &helper, false, nullptr, PGM_HELPER_DEFAULT);
    if (FIO_FILE_SYSTEM::exists(helper)) return true;
    pgmio_post(pgmio_msg_e_cannot_locate_sfl_image(helper.fullpath()));
    return false;
}

// The programming-control record `index` of a device, or null.
const PGMIO_PCF_FILE_INFO* record_of(const ZOD_AVOICE* device, size_t index) {
    if (device == nullptr) return nullptr;
    PGM_PCF_CONTAINER* container = device->get_pcf_info();
    if (container == nullptr || !container->is_pcf_file_info_exists(device->get_pcf())) return nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = container->get_pcf_file_info(device->get_pcf());
    return records != nullptr && index < records->size() ? (*records)[index] : nullptr;
}

// The device bit count of a record; 0 for none or a record without data
// fields.
uint64_t device_bits_of(const PGMIO_PCF_FILE_INFO* record) {
    if (record == nullptr || record->get_data_fields() == nullptr || record->get_data_fields()->empty()) return 0;
    return record->get_device_bit_count(true);
}

// What the first device of the first non-empty chain says (step 4).
struct CHAIN_INFO {
    bool seen = false;
    uint8_t as_small = 0, as_large = 0, asx4_small = 0, asx4_large = 0;
    bool advanced = false;
    uint32_t cmf_block_size = 0;
};

// The configuration device of the run: a device of the index, or a flash
// of the flash database with a record made here for this run.
struct EPROM {
    std::string name;
    const ZOD_AVOICE* device = nullptr;
    std::unique_ptr<ZOD_AVOICE> made;
    std::unique_ptr<PGMIO_PCF_FILE_INFO> made_record;
    uint64_t flash_bytes = 0;  // generic flash only
    bool generic() const { return made != nullptr; }
};

// A generic flash's record: its size as one data field, the "jic" tag list,
// no JTAG constants, one silicon id and the schemes the flash manager lists.
std::unique_ptr<PGMIO_PCF_FILE_INFO> generic_flash_record(const GFPDB_MGR& manager, uint64_t flash_bytes) {
    auto record = std::make_unique<PGMIO_PCF_FILE_INFO>();
    const uint64_t bits = flash_bytes * 8;
    record->set_n_fields(1);
    record->set_pcf_field_list(new PGMIO_PCF_FIELD_LIST{new PGMIO_PCF_FIELD(
        0, 0, static_cast<uint16_t>(bits & 0xFFFF), static_cast<uint16_t>((bits >> 16) & 0xFFFF), 0, 256, -1)});
    record->set_ptag_list(PGMIO_PTAG_LIST_MAP{{"jic", PGMIO_PTAG_LIST{1, 2, 3, 35, 17, 26, 8}}});
    // The record keeps a copy of the constants it is given.
    PGMIO_JTAG_CONSTANTS no_jtag;
    record->set_jtag_constants(&no_jtag);
    record->set_n_sid_values(1);
    uint32_t mask = 0;
    for (int32_t scheme : manager.get_supported_schemes()) mask |= 1u << (static_cast<uint32_t>(scheme) % 32);
    record->set_prog_mode_mask(mask, 0);
    return record;
}

// Step 3. False after posting why the configuration device is unusable.
bool find_eprom(PGMIO_CCF& setup, EPROM& eprom) {
    const PGMIO_FILE_OPTIONS* options = setup.get_file_options();
    const auto scheme = static_cast<int32_t>(options->get_mode());
    options->get_configuration_eprom(eprom.name);
    if (options->create_pfl_file() && GFPDB_HELPER::is_gfpdb_flash(eprom.name, scheme, true, false)) {
        const GFPDB_MGR* manager = GFPDB_HELPER::get_flash_manager(scheme, false);
        if (manager == nullptr) FLASH_POF_INTERNAL_ERROR("gfpdb_mgr != NULL");
        eprom.made.reset(ZOD_AVOICE_INDEX::create_new_cfg_device(
            eprom.name, static_cast<DEV_FAMILY_ENUM>(manager->get_device_family())));
        if (eprom.made == nullptr) FLASH_POF_INTERNAL_ERROR("eprom_device != NULL");
        const GFPDB_FLASH* flash = manager->get_flash(eprom.name);
        if (flash == nullptr) FLASH_POF_INTERNAL_ERROR("flash != NULL");
        eprom.flash_bytes = flash->get_byte_size();
        eprom.made_record = generic_flash_record(*manager, eprom.flash_bytes);
        eprom.device = eprom.made.get();
        return true;
    }
    // The name is the user's: an unknown one is reported, not asserted.
    eprom.device = ZOD_AVOICE_INDEX::lookup_device(eprom.name);
    if (eprom.device == nullptr) {
        pgmio_post_unknown_configuration_device(eprom.name, pgmio_is_flash_memory_scheme(scheme));
        return false;
    }
    return true;
}

// Device size in bits of the configuration device for the dummy clocks:
// only an active-serial device has one here.
uint64_t dummy_clock_size_bits(const EPROM& eprom) {
    if (family_of(eprom.device) != k_family_asc) return 0;
    return eprom.generic() ? eprom.flash_bytes * 8 : device_bits_of(record_of(eprom.device, 0));
}

// Step 4.
CHAIN_INFO scan_chains(PGMIO_CCF& setup, size_t n_pages) {
    CHAIN_INFO info;
    bool marked = false;
    for (unsigned p = 0; p < n_pages && !marked; ++p) {
        for (unsigned c = 0; c < setup.get_width() && !marked; ++c) {
            const std::vector<PGM_CHAIN_ELEMENT*> chain = setup.get_device_chain(c, p);
            if (chain.empty()) continue;
            if (!info.seen) {
                info.seen = true;
                const PGM_CHAIN_ELEMENT* first = chain.front();
                const ZOD_AVOICE* device = first != nullptr ? first->get_device() : nullptr;
                if (device != nullptr) {
                    const ZODAVO_DEVICE_INFO* dev = device->get_info();
                    info.as_small = dev->as_dummy_clock_small;
                    info.as_large = dev->as_dummy_clock_large;
                    info.asx4_small = dev->asx4_dummy_clock_small;
                    info.asx4_large = dev->asx4_dummy_clock_large;
                    info.cmf_block_size = dev->cmf_flash_block_size;
                    info.advanced = first->is_advanced_family();
                }
            }
            for (const PGM_CHAIN_ELEMENT* element : chain) {
                if (element != nullptr && element->get_bitfield() == nullptr) {
                    // An element without image: the programming file is
                    // marked as carrying an incomplete chain.
                    setup.get_file_options()->set_option_value(PGMIO_PCF_OPTIONS_ENUM(3), true);
                    marked = true;
                    break;
                }
            }
        }
    }
    return info;
}

// Step 5: a raw-binary input of type "PROV" is an incomplete bitstream.
bool has_incomplete_bitstream(PGMIO_CCF& setup) {
    const std::string rbf = fio_get_extension_string(FIO_EXT_RBF);
    for (PGM_CHAIN_ELEMENT* element : setup.get_device_chain(0, 0)) {
        if (element == nullptr || stl_tolower_copy(element->get_path().extension()) != rbf) continue;
        BITASM_RBF_INFO info;
        BITASM_MGR::get_rbf_info(element->get_path().fullpath(), info, false);
        if (info.type == "PROV") {
            pgmio_trace(2, "%s", "Ignore programming mode checking when incomplete bitstream is used.");
            return true;
        }
    }
    return false;
}

// A file of the output folder named from setup text; false after 210006
// naming the would-be file when the name would leave the folder.
bool output_name(const std::string& folder, const std::string& name, std::string* path) {
    if (pgmio_output_name_in_folder(folder, name, path)) return true;
    pgmio_post_file_io_error(folder + name);
    return false;
}

// Blocks of types 5 to 7 stay the writer's; it deletes them after the
// mapping (which may still point at them while it lives).
struct OWNED_BLOCKS {
    std::vector<BLOCK*> list;
    ~OWNED_BLOCKS() {
        for (BLOCK* block : list) delete block;
    }
};

struct IMAGES {
    std::deque<PGMIO_BITFIELD*> list;
    void clear() {
        for (PGMIO_BITFIELD* image : list) delete image;
        list.clear();
    }
    ~IMAGES() { clear(); }
};

struct RUN {
    PGMIO_CCF* setup = nullptr;
    PGMIO_FILE_OPTIONS* options = nullptr;
    PGMIO_CONFIG_SCHEME scheme{};
    FIO_PATH output;
    std::vector<PGMIO_LOGICAL_PAGE*>* pages = nullptr;
    size_t n_pages = 0;
    EPROM eprom;
    CHAIN_INFO chain;
    // Outlives the mapping, which points at its boot block.
    PGMIO_FW_PHASE fw;
    bool status = true;
};

// The frames of every column of a page, deleted; the columns stay, empty.
// The page lets go of a column before its frames go (the lists take memory
// of their own, which may fail): it never holds a deleted frame.
void release_frames(PGMIO_LOGICAL_PAGE& page) {
    for (uint32_t c = 0; c < page.get_n_columns(); ++c) {
        const std::deque<PGMIO_BIT_VECTOR*> frames = page.get_column(c);
        page.set_column({}, c);
        for (PGMIO_BIT_VECTOR* frame : frames) delete frame;
    }
}

// Step 9: one block per page. The page's frames are released once sliced
// into their block (a copy) when no later step reads them: the raw output
// phase reads page 0's, the firmware phase every page's.
void add_page_blocks(RUN& run, MAP& mapping) {
    PGMIO_CCF& setup = *run.setup;
    const bool dump = (run.scheme == 7 || run.scheme == 13) && cfg_is_on("PGM_DUMP_RAW_RPD_PAGE", false);
    const bool release = !setup.is_cmf_reg_used() && run.scheme != 14;
    const bool raw_reads_page0 = pgmio_raw_outputs_read_frames(&setup);
    for (unsigned p = 0; p < run.n_pages && run.status; ++p) {
        pgmio_fw_update_page_pointers(run.fw, p);
        setup.set_page(p);
        PGMIO_LOGICAL_PAGE* page = (*run.pages)[p];
        BLOCK* made = nullptr;
        bool ok = false;
        if (run.scheme == 14) {
            ok = pgmio_create_cfm_block(made, page->get_column(0), &setup);
        } else {
            ok = pgmio_slice_eprom_bits(pgmio_page_columns(*page), made, &setup, true, 0);
        }
        // Owned from here on: the release of the frames below may fail to
        // allocate.
        std::unique_ptr<BLOCK> block(made);
        if (ok && release && !(p == 0 && raw_reads_page0)) {
            release_frames(*page);
            pgmio_return_free_memory();
        }
        if (!ok || block == nullptr) {
            pgmio_trace(2, "%s", "Fail in create_pof_buffers");
            run.status = false;
            break;
        }
        if (run.fw.offset != 0) block->set_requested_start_address(block->get_requested_start_address() + run.fw.offset);
        if (dump) {
            const std::string base = run.output.base();
            const std::string name = block->get_name().empty()
                                         ? pgmio_format("%s_auto_page%d.rpd", base, p)
                                         : pgmio_format("%s_auto_%s_page%d.rpd", base, block->get_name(), p);
            std::string path;
            const uint64_t n_bits = (block->get_qword_size() + 7) / 8 * 8;
            if (!output_name(run.output.full_directory(), name, &path) ||
                !pgmio_write_rpd_file(FIO_PATH(path), block->get_data(), n_bits, 0, 0,
                                      !setup.get_rpd_little_endian())) {
                run.status = false;
                break;
            }
        }
        mapping.add_page(MAP::PGMIO_MAIN, std::move(block));
    }
}

// Step 10: boot records and partitions as data-less blocks. False after
// posting a partition too large for a 32-bit bit count.
bool add_raw_blocks(RUN& run, MAP& mapping, OWNED_BLOCKS& owned) {
    PGMIO_CCF& setup = *run.setup;
    auto add = [&](MAP::PGMIO_BLOCK_TYPE type, const std::string& name, uint32_t start, uint32_t end,
                   uint32_t size) {
        const uint64_t n_bits = uint64_t{size} * 8;
        if (n_bits > 0xFFFFFFFFu) {
            pgmio_post(pgmio_msg_e_fail_to_update_bitstream_reason(
                pgmio_format("Partition %s holds more than 512 MB.", name)));
            return false;
        }
        BLOCK* block = pgmio_push_back_owned(
            owned.list, std::make_unique<BLOCK>(start, end, nullptr, static_cast<uint32_t>(n_bits),
                                                static_cast<uint32_t>(n_bits), name, 0, 0, false, false, false));
        mapping.add_page(type, block);
        return true;
    };
    for (unsigned i = 0; i < setup.get_n_mbrs(); ++i) {
        const CCF_MBR mbr = setup.get_mbr(i);
        if (!add(MAP::PGMIO_MBR_BLOCK, mbr.m_name, mbr.m_start, mbr.m_end, mbr.m_size)) return false;
    }
    for (unsigned i = 0; i < setup.get_n_partitions(); ++i) {
        const CCF_PARTITION p = setup.get_partition(i);
        if (!add(MAP::PGMIO_RAW_DATA_BLOCK, p.m_name, p.m_start, p.m_end, p.m_size)) return false;
    }
    return true;
}

// Writes one raw programming data file and posts where it came from.
bool write_auto_rpd(const RUN& run, const std::string& name, const unsigned char* data, uint64_t n_bits,
                    uint32_t skip_start, uint32_t skip_length) {
    std::string path;
    if (!output_name(run.output.full_directory(), name, &path)) return false;
    if (!pgmio_write_rpd_file(FIO_PATH(path), data, n_bits, skip_start, skip_length,
                              !run.setup->get_rpd_little_endian()))
        return false;
    pgmio_post_receipt(pgmio_msg_i_rpd_file_info(FIO_PATH(path).fullpath(), run.output.fullpath()));
    return true;
}

// Step 13, first part: one file per image and cascaded device.
bool write_device_rpd_files(RUN& run, const IMAGES& images, uint32_t n_bytes_used) {
    PGMIO_CCF& setup = *run.setup;
    const EPROM& eprom = run.eprom;
    if (images.list.empty()) FLASH_POF_INTERNAL_ERROR("pof_bitfields.size() > 0");
    const FIO_PATH named = setup.get_auto_create_rpd_path();
    const bool explicit_path = !named.empty();
    const std::string base = explicit_path ? named.base() : run.output.base();
    const bool ondie = user_family_of(eprom.device) == k_family_ondie;
    const uint64_t device_bits =
        eprom.generic() ? eprom.flash_bytes * 8
                        : device_bits_of(record_of(eprom.device, family_of(eprom.device) == k_family_asc ? 0 : 1));
    const uint32_t count = setup.get_final_cascaded_asc_count();
    // What the earlier devices and images took of the used bytes.
    const uint64_t used_bits = uint64_t{n_bytes_used} * 8;
    uint64_t taken_bits = 0;
    for (size_t n = 0; n < images.list.size(); ++n) {
        const PGMIO_BITFIELD* image = images.list[n];
        const unsigned char* data = nullptr;
        uint64_t data_bits = 0;
        if (run.options->create_pof_file()) {
            data = image->get_base_address();
            data_bits = image->get_qword_bit_size();
        } else {
            const PGMIO_SEC_BITFIELD* sec = image->get_sec_bitfield();
            if (sec == nullptr) FLASH_POF_INTERNAL_ERROR("asc_sec_bitfield != NULL");
            data = sec->get_base_address();
            data_bits = sec->get_qword_bit_size();
        }
        if (device_bits % 8 != 0) FLASH_POF_INTERNAL_ERROR("(device_bit_size % 8) == 0");
        if (uint64_t{count} * device_bits != data_bits)
            FLASH_POF_INTERNAL_ERROR("(cascaded_count * device_bit_size) == bitfield_size");
        const std::string image_base = n > 0 ? pgmio_format("%s_%d", base, static_cast<int>(n)) : base;
        for (uint32_t i = 1; i <= count; ++i) {
            std::string name;
            if (count > 1)
                name = pgmio_format(explicit_path ? "%s_flash%d.rpd" : "%s_flash%d_auto.rpd", image_base, i);
            else
                name = image_base + (explicit_path ? ".rpd" : "_auto.rpd");
            uint64_t n_bits = data_bits;
            if (!ondie) {
                // 64-bit and clamped at 0: a device past the used data gets
                // an empty file, never a wrapped count.
                const uint64_t left = used_bits > taken_bits ? used_bits - taken_bits : 0;
                n_bits = std::min(device_bits, left);
                taken_bits += n_bits;
            }
            if (!write_auto_rpd(run, name, data + (i - 1) * (device_bits / 8), n_bits, 0, 0)) return false;
        }
    }
    return true;
}

// Step 13, second part: the on-die flash's blocks, each in its own file,
// without the gap the build reported.
bool write_ondie_rpd_files(RUN& run, const IMAGES& images, uint32_t gap_address, uint32_t gap_size) {
    PGMIO_CCF& setup = *run.setup;
    const EPROM& eprom = run.eprom;
    if (images.list.size() != 1) FLASH_POF_INTERNAL_ERROR("pof_bitfields.size() == 1");
    const PGMIO_BITFIELD* image = images.list.front();
    if (image == nullptr) FLASH_POF_INTERNAL_ERROR("bitfield != NULL");
    if (image->get_base_address() == nullptr) FLASH_POF_INTERNAL_ERROR("bitfield_address");
    const uint64_t device_bits =
        device_bits_of(record_of(eprom.device, family_of(eprom.device) == k_family_asc ? 0 : 1));
    if (setup.get_final_cascaded_asc_count() != 1) FLASH_POF_INTERNAL_ERROR("cascaded_count == 1");
    if (device_bits % 8 != 0) FLASH_POF_INTERNAL_ERROR("(device_bit_size % 8) == 0");
    if (device_bits != image->get_qword_bit_size()) FLASH_POF_INTERNAL_ERROR("device_bit_size == bitfield->get_bit_size()");
    const PGMIO_SEC_BITFIELD* sec = image->get_sec_bitfield();
    MAP* own_map = sec != nullptr ? sec->get_flash_mapping() : nullptr;
    if (own_map == nullptr) FLASH_POF_INTERNAL_ERROR("list");
    const FIO_PATH named = setup.get_auto_create_rpd_path();
    const bool explicit_path = !named.empty();
    const std::string base = explicit_path ? named.base() : run.output.base();
    const uint64_t image_bytes = device_bits / 8;
    for (MAP::PGMIO_BLOCK_TYPE type : {MAP::PGMIO_MAIN, MAP::PGMIO_HEX_BLOCK}) {
        const PGMIO_LOGICAL_ADDR_DATA_LIST* list = own_map->get_page_list(type, 0xFFFFFFFFu);
        if (list == nullptr) FLASH_POF_INTERNAL_ERROR("list");
        for (const BLOCK* block : *list) {
            if (block == nullptr) FLASH_POF_INTERNAL_ERROR("block != NULL");
            const uint64_t start = block->get_start_address();
            const uint64_t n_bits = block->get_qword_size();
            // The block's bytes must lie inside the image the file is cut from.
            if (start > image_bytes || (n_bits + 7) / 8 > image_bytes - start)
                FLASH_POF_INTERNAL_ERROR("block inside the on-die flash image");
            uint32_t skip_start = 0;
            uint32_t skip_length = 0;
            const uint64_t gap_end = uint64_t{gap_address} + gap_size;
            if (gap_size > 0 && gap_address >= start) {
                skip_start = static_cast<uint32_t>(gap_address - start);
                skip_length = gap_size;
            } else if (gap_size > 0 && gap_address < start && gap_end > start) {
                skip_length = static_cast<uint32_t>(gap_end - start);
            }
            const std::string name = stl_tolower_copy(
                pgmio_format(explicit_path ? "%s_%s.rpd" : "%s_%s_auto.rpd", base, block->get_name()));
            if (!write_auto_rpd(run, name, image->get_base_address() + start, n_bits, skip_start, skip_length))
                return false;
        }
    }
    return true;
}

// Step 14: one programmer object file per image.
bool write_object_files(RUN& run, MAP& mapping, PGMIO_POFIO* writer, IMAGES& images,
                        const std::string& container_device, std::vector<std::string>* receipt,
                        uint32_t compression_ratio) {
    PGMIO_CCF& setup = *run.setup;
    const std::string folder = run.output.full_directory();
    const std::string base = run.output.base();
    const std::string extension = run.output.extension();
    unsigned counter = 0;
    unsigned written = 0;
    for (size_t n = 0; n < images.list.size() && run.status; ++n) {
        PGMIO_BITFIELD* image = images.list[n];
        std::string device_name = container_device;
        std::string file_base = base;
        if (n > 0) {
            const PGMIO_SEC_BITFIELD* sec = image->get_sec_bitfield();
            if (sec != nullptr && sec->get_pfl_dual_cfi()) {
                device_name = sec->get_device_name();
                if (counter != 0) file_base += pgmio_format("_%d", counter);
                file_base += sec->get_pfl_dual_cfi_lower_word() ? "_lower" : "_upper";
            } else {
                ++counter;
                file_base += pgmio_format("_%d", counter);
            }
        }
        FIO_PATH path(folder + file_base + (extension.empty() ? "" : "." + extension));
        const ZOD_AVOICE* named = ZOD_AVOICE_INDEX::lookup_device(device_name);
        const unsigned cascaded = setup.get_final_cascaded_asc_count();
        if (family_of(named) == k_family_asc && cascaded >= 2)
            device_name = pgmio_format("%s*%d", device_name, static_cast<int>(cascaded));

        // The dummy clocks of the serial flash, and the map lines.
        uint32_t dummy = 0;
        const bool serial = run.scheme == 7 || run.scheme == 13;
        if (serial) {
            const bool large = dummy_clock_size_bits(run.eprom) >= k_large_flash_bits;
            if (run.fw.has_data())
                dummy = 15;
            else if (run.scheme == 7)
                dummy = large ? run.chain.as_large : run.chain.as_small;
            else
                dummy = large ? run.chain.asx4_large : run.chain.asx4_small;
            if (setup.get_mem_map_file()) {
                const char* mode = run.scheme == 13 ? "Active Serial x4" : "Active Serial";
                mapping.append_map_report(
                    cfg_is_on("pgmio_output_qspi_dummy_clock_in_map", false)
                        ? pgmio_format("\n\nConfiguration device: %s\nConfiguration mode: %s\nQuad-Serial "
                                       "configuration device dummy clock cycle: %d",
                                       device_name, mode, static_cast<int>(dummy))
                        : pgmio_format("\n\nConfiguration device: %s\nConfiguration mode: %s", device_name, mode));
            }
        }
        const uint32_t options_word = ((dummy % 16) * 512) |
                                      (run.chain.seen ? static_cast<uint32_t>(run.scheme) : 8192u) |
                                      (run.chain.advanced ? 64u : 96u);
        if (writer == nullptr) {
            pgmio_trace(2, "%s", "Fail with pof_writer");
            run.status = false;
            break;
        }
        run.status = writer->write_file(path, image, device_name, nullptr, nullptr, nullptr, receipt,
                                        compression_ratio, false, false, options_word);
        if (!run.status) break;
        ++written;
        const ZOD_AVOICE* checksum_device = ZOD_AVOICE_INDEX::lookup_device(device_name);
        if (image->get_base_address() != nullptr) {
            mapping.add_data_checksum(image->get_checksum(checksum_device, true, 0));
        } else {
            const PGMIO_SEC_BITFIELD* sec = image->get_sec_bitfield();
            if (sec == nullptr) FLASH_POF_INTERNAL_ERROR("pof_bitfield->get_sec_bitfield() != 0");
            mapping.add_data_checksum(sec->get_checksum());
        }
    }
    run.options->set_n_pof_files(static_cast<unsigned char>(std::min(written, 255u)));
    return run.status;
}

// 20398 for the programmer object file the run was to write (named as the
// container writer names it), or for the output itself without one.
void post_object_file_failure(const FIO_PATH& output, bool pof, bool pfl, const char* reason) {
    FIO_PATH target = output;
    if (pof || pfl) target.extension(pfl ? FIO_EXT_JIC : FIO_EXT_POF);
    pgmio_post_fail_to_create_file(stl_toupper_copy(target.extension()), target.fullpath(), reason);
}

bool write_one_page(std::unique_ptr<PGMIO_LOGICAL_PAGE> page, PGMIO_CCF* setup, std::vector<std::string>* receipt,
                    uint32_t compression_ratio) {
    std::vector<PGMIO_LOGICAL_PAGE*> pages{page.get()};
    std::vector<PGMIO_LOGICAL_PAGE*> pr_pages;
    return pgmio_write_bitstream(pages, pr_pages, setup, receipt, compression_ratio);
}

}  // namespace

bool pgmio_write_bitstream(std::vector<PGMIO_LOGICAL_PAGE*>& pages, std::vector<PGMIO_LOGICAL_PAGE*>& pr_pages,
                           PGMIO_CCF* setup, std::vector<std::string>* receipt, uint32_t compression_ratio) {
    RUN run;
    run.setup = setup;
    run.options = setup->get_file_options();
    run.scheme = run.options->get_mode();
    run.pages = &pages;
    run.n_pages = std::min<size_t>(setup->get_n_pages(), pages.size());
    run.output = setup->get_output_file();
    const bool pof = run.options->create_pof_file();
    const bool pfl = run.options->create_pfl_file();

    // Step 2: a PPB output keeps the base name's own extension.
    if (run.options->create_ppb_file()) {
        const std::string base = run.output.base();
        if (base.find('.') != std::string::npos) run.output = FIO_PATH(run.output.full_directory() + base);
    }

    // Step 3.
    std::unique_ptr<MAP> mapping;
    if (pof || pfl) {
        if (find_eprom(*setup, run.eprom)) {
            MAP* made = nullptr;
            if (pgmio_select_configuration_device(setup, run.eprom.device, &made, run.eprom.made_record.get()))
                mapping.reset(made);
            else
                run.status = false;
        } else {
            run.status = false;
        }
    }

    // Steps 4 to 6.
    run.chain = scan_chains(*setup, run.n_pages);
    const bool incomplete = pof && run.n_pages > 0 && has_incomplete_bitstream(*setup);
    if (run.status) {
        const PGMIO_SRAM_ERROR_CODE code = setup->precheck_list(incomplete);
        if (code != 0) {
            pgmio_trace(2, "Fail in precheck_list, error_code=%d", static_cast<int>(code));
            run.status = false;
        }
    }

    // Step 7: partial-reconfiguration pages.
    OWNED_BLOCKS owned;
    if (run.status && !pr_pages.empty()) {
        if (pr_pages.size() != setup->get_n_pr_sof_pages())
            FLASH_POF_INTERNAL_ERROR("UINT(pr_page.size()) == n_pr_pages");
        for (uint32_t i = 0; i < pr_pages.size() && run.status; ++i) {
            FRAMES frames = pr_pages[i]->get_column(0);
            BLOCK* block = nullptr;
            run.status = pgmio_create_pr_sof_page_data(&frames, &block, setup, i);
            if (block != nullptr) pgmio_push_back_owned(owned.list, std::unique_ptr<BLOCK>(block));
            if (run.status && block == nullptr) FLASH_POF_INTERNAL_ERROR("page_data != 0");
            if (run.status && mapping) mapping->add_page(MAP::PGMIO_PR_SOF_BLOCK, block);
        }
    }

    // Step 8.
    if (run.status && setup->is_cmf_reg_used()) {
        run.fw.setup = setup;
        run.fw.pages = &pages;
        run.fw.n_pages = run.n_pages;
        run.fw.block_size = run.chain.cmf_block_size;
        run.status = pgmio_fw_add_boot_page(run.fw, mapping.get());
    }

    IMAGES images;
    bool does_not_fit = false;
    if (mapping) {
        // Steps 9 and 10.
        if (run.status) add_page_blocks(run, *mapping);
        if (run.status) run.status = add_raw_blocks(run, *mapping, owned);

        // Step 11.
        std::string kind = fio_get_extension_string(FIO_EXT_POF);
        std::string container_device = run.eprom.name;
        const ZOD_AVOICE* container = run.eprom.device;
        if (pfl) {
            kind = fio_get_extension_string(FIO_EXT_JIC);
            const std::string helper = *setup->get_hlpr_device();
            container = ZOD_AVOICE_INDEX::lookup_device(helper);
            container_device = ZODAVO_DEVICE_GRAMMAR_MGR::get_pgm_name(container ? container->get_name() : helper,
                                                                       false, false);
        }
        std::unique_ptr<PGMIO_POFIO> writer;
        uint32_t n_bytes_used = 0;
        uint32_t gap_address = 0;
        uint32_t gap_size = 0;
        auto build = [&] {
            return mapping->build_mapping(images.list, setup, does_not_fit, &n_bytes_used, false,
                                          setup->is_cmf_reg_used(), &gap_address, &gap_size);
        };
        if (run.status) {
            if (record_of(container, 0) != nullptr) {
                writer = std::make_unique<PGMIO_POFIO>(container, kind);
                run.status = build();
                if (run.status) mapping->report_unused_first_page_address(*setup);
                // The loader's image is looked for once the data are known
                // to fit: a flash too small is the first thing to tell.
                if (run.status && pfl && !loader_image_exists(container)) run.status = false;
            } else {
                pgmio_post(pgmio_msg_e_unsupported_device(container_device));
                run.status = false;
            }
            if (mapping->get_page_list(MAP::PGMIO_MAIN, 0) == nullptr) FLASH_POF_INTERNAL_ERROR("list != NULL");
        }

        // Step 12: the firmware tables, signing, then an engineering
        // certificate go into the built images, which are built again after
        // each.
        const auto rebuild = [&] {
            images.clear();
            mapping->reset_layout();
            return build();
        };
        if (run.status) run.status = pgmio_fw_fill_pointer_blocks(run.fw, *mapping, rebuild);
        if (run.status && setup->is_cmf_reg_used()) run.status = pgmio_fw_sign(run.fw, *mapping, rebuild);
        if (run.status) run.status = pgmio_fw_add_eng_cert(run.fw, *mapping, rebuild);

        // Step 13, only after a good build.
        if (run.status && setup->get_auto_create_rpd()) {
            const int32_t family = family_of(run.eprom.device);
            const bool ondie = user_family_of(run.eprom.device) == k_family_ondie;
            if (family == k_family_asc || ondie) run.status = write_device_rpd_files(run, images, n_bytes_used);
            if (run.status && ondie) run.status = write_ondie_rpd_files(run, images, gap_address, gap_size);
        }

        // Step 14.
        if (run.status) write_object_files(run, *mapping, writer.get(), images, container_device, receipt,
                                           compression_ratio);

        // Step 16: the images, then the mapping, then the blocks it pointed
        // at. A memory-map report that could not be written (a full file
        // system) fails the run: it was asked for, and 210006 names it. A
        // run that failed before writes no report and says nothing of it:
        // its one message is the failure's.
        images.clear();
        if (run.status && !mapping->finish_map_report()) run.status = false;
        mapping.reset();
    }

    // Step 15.
    pgmio_fw_merge_back(run.fw);

    // Step 17: when called with a receipt, data that did not fit still get
    // their raw outputs, but the run fails afterwards: no programming file
    // was written.
    const bool not_fitted = receipt != nullptr && does_not_fit;
    if (not_fitted) run.status = true;
    bool result = false;
    if (run.status) result = pgmio_write_raw_outputs(pages, setup, receipt, compression_ratio, true);
    if (not_fitted) {
        post_object_file_failure(run.output, pof, pfl, k_does_not_fit);
        result = false;
    }

    // Step 19.
    if (incomplete) pgmio_post(pgmio_msg_w_incomplete_bitstream_generation());
    return result;
}

bool pgmio_write_bitstream_from_frames(std::deque<PGMIO_BIT_VECTOR*>& frames, PGMIO_CCF* setup,
                                       const ZOD_AVOICE* device, std::vector<std::string>* receipt,
                                       uint32_t compression_ratio) {
    PGMIO_F2P_OWNED_FRAMES copy;
    for (const PGMIO_BIT_VECTOR* frame : frames)
        pgmio_push_back_owned(copy, std::unique_ptr<PGMIO_BIT_VECTOR>(pgmio_copy_frame(*frame, false)));
    return pgmio_write_bitstream_taking_frames(copy, setup, device, receipt, compression_ratio);
}

bool pgmio_write_bitstream_taking_frames(std::deque<PGMIO_BIT_VECTOR*>& frames, PGMIO_CCF* setup,
                                         const ZOD_AVOICE* /*device*/, std::vector<std::string>* receipt,
                                         uint32_t compression_ratio) {
    // The marks a copy of the frame would not carry.
    for (PGMIO_BIT_VECTOR* frame : frames) {
        frame->set_padding(0);
        frame->set_n_valid_last_cmp_bits(0);
        frame->set_fbgen_block_type(0);
        frame->set_advanced_family(false);
        frame->set_encrypted_compressed(false);
        frame->set_dev_cfg_encrypted_compressed(false);
        frame->set_encrypted_only(false);
        frame->set_dev_cfg_encrypted_only(false);
        frame->set_compressed_only(false);
        frame->set_dev_cfg_compressed_only(false);
    }
    PGMIO_F2P_OWNED_FRAMES taken;
    taken.swap(frames);
    const uint32_t width = setup->get_width();
    auto page = std::make_unique<PGMIO_LOGICAL_PAGE>(width);
    if (width > 0) page->set_column(std::move(taken), width - 1);
    return write_one_page(std::move(page), setup, receipt, compression_ratio);
}

bool pgmio_write_bitstream_from_columns(std::vector<std::deque<PGMIO_BIT_VECTOR*>*> columns, PGMIO_CCF* setup,
                                        const ZOD_AVOICE* /*device*/, std::vector<std::string>* receipt,
                                        uint32_t compression_ratio) {
    const uint32_t width = setup->get_width();
    auto page = std::make_unique<PGMIO_LOGICAL_PAGE>(width);
    for (uint32_t c = 0; c < width && c < columns.size(); ++c) {
        if (columns[c] == nullptr) continue;
        PGMIO_F2P_OWNED_FRAMES copy;
        for (const PGMIO_BIT_VECTOR* frame : *columns[c])
            pgmio_push_back_owned(copy, std::unique_ptr<PGMIO_BIT_VECTOR>(pgmio_copy_frame(*frame, true)));
        page->set_column(std::move(copy), c);
    }
    return write_one_page(std::move(page), setup, receipt, compression_ratio);
}
