// User data blocks of the flash mapping base class: hexadecimal record files
// (bottom boot, top boot and indexed user data), raw binary files,
// raw-data partitions (PUF and file-system partitions among them), boot
// records, one configuration page, and the repeated firmware block. Each
// operation reads its input into a block of the right list, checks that it
// fits and places it with place_block.
//
// The records of a hexadecimal file are sorted once and joined into one
// allocation; overlapping records, or data past 4 GiB, make the file
// invalid (210103) rather than producing a negative gap. Input files are the
// user's: every failure to read one posts a catalog message naming it.
//
// Called by the active-serial, parallel-flash and enhanced-device mappings
// while they build a layout.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "flashdb/flashdb.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "prefstore/prefstore.h"
#include "progshared/pgmio_hex_reader.h"
#include "pgmio_owned_push.h"

namespace {

using namespace pgmio_flash_room;


// The label given to a block made from this file: the name set for it or, when that is empty, the
// text of its path.
std::string display_name(const HEX_FILE& file) {
    return file.m_name.empty() ? file.m_path.text() : file.m_name;
}

// Result of a placement: 1 when a block did not fit or the layout has passed
// the limit.
uint32_t placement_result(bool did_not_fit, uint32_t highest_end, uint32_t limit) {
    // 0xFFFFFFFF in highest_end means nothing has been placed yet, so it is kept out of the
    // comparison; otherwise it would exceed any smaller limit. With limit 0xFFFF, an end of 0xFFFF
    // gives 0 and 0x10000 gives 1.
    return did_not_fit || (highest_end != 0xFFFFFFFFu && highest_end > limit) ? 1 : 0;
}

// Joins the records of a hexadecimal file into one "auto_hex" block appended
// to `target`; a result code of add_hex_block (3 for invalid data, 11 for
// absolute data below `start`, 1 when it does not fit).
uint32_t check_hex_overlap(const std::vector<PGMIO_HEX_DATA_BLOCK>& records, bool absolute, bool top_boot,
                           uint32_t start, uint32_t limit, uint32_t end_address, const std::string& top_boot_names,
                           PGMIO_LOGICAL_ADDR_DATA_LIST& target) {
    // The code below takes order.front() and needs at least one record for it.
    if (records.empty()) return 3;
    // A record's file address is the sum of its two parts, made in 64 bits so that a high base
    // offset cannot wrap to a small key and sort first.
    const auto key = [&records](size_t i) {
        return uint64_t{records[i].get_base_offset()} + records[i].get_start_address();
    };
    // Indexes are sorted instead of records because the list is const; the overlap check and the
    // copy both walk this order.
    std::vector<size_t> order(records.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&key](size_t a, size_t b) { return key(a) < key(b); });

    // Records in key order must not overlap: the gap between two records is
    // filled with 0xFF, and an overlap has no such gap.
    uint64_t total_end = 0;  // one past the last byte, in file addresses
    // A record at 0x100 of 0x10 bytes sets total_end to 0x110. A next record at 0x10C is then an
    // overlap, while one at 0x120 leaves a gap of 0x10 bytes.
    for (size_t i : order) {
        if (key(i) < total_end) return 3;
        total_end = key(i) + records[i].get_size();
    }
    // If total_end is still 0, the subtraction wraps to the largest 64-bit value and the file is
    // refused here too.
    if (total_end - 1 > k_last_32_bit_address) return 3;

    const uint64_t first_key = key(order.front());
    const uint64_t span = total_end - first_key;
    uint64_t first = 0;  // where the first record lies in the target memory
    // Absolute files keep their own addresses. For the other two cases only the distances between
    // records matter, and the joined data is moved as a whole.
    if (absolute) {
        if (first_key < start) {
            pgmio_trace(2,
                        "Detected that hex file start address (0x%08x) is overlaped with existing flash data. The "
                        "empty flash location is started with 0x%08x.",
                        static_cast<unsigned>(first_key), start);
            show(pgmio_msg_o_invalid_abs_addr());
            return 11;
        }
        first = first_key;
    } else if (top_boot) {
        // Top boot data is aligned to the end of the memory: its last byte lies at limit. With
        // limit 0xFFFFF and a span of 0x4000 it starts at 0xFC000. The size test comes first
        // because the subtraction would wrap for a larger span.
        if (span > uint64_t{limit} + 1) return 1;
        first = uint64_t{limit} + 1 - span;
        // An odd start address only draws a warning; the block is still made.
        if (first % 2 != 0) pgmio_post(pgmio_msg_w_hex_file_not_word_align(top_boot_names));
        // Counting back from the limit may run into the area below start, which counts as not
        // fitting.
        if (first < start) return 1;
    } else {
        if (span > limit) return 1;
        first = start;
    }
    const uint64_t last = first + span - 1;
    if (last < start || last > uint64_t{limit} + 1 || last > k_last_32_bit_address) return 1;
    // The block takes its size as a 32-bit count of bits, so the joined data must stay just under
    // 512 MiB (536,870,911 bytes at most).
    if (span * 8 > 0xFFFFFFFFu) return 1;

    std::unique_ptr<unsigned char[]> joined(new unsigned char[span]);
    // The whole buffer is filled first; the bytes between records keep 0xFF because the copies
    // below touch only the records' own ranges.
    std::memset(joined.get(), 0xFF, span);
    for (size_t i : order)
        std::memcpy(joined.get() + (key(i) - first_key), records[i].get_data(), records[i].get_size());
    const auto n_bits = static_cast<uint32_t>(span * 8);
    // An end address of 0 in the setup means none was given and is passed on as 0xFFFFFFFF, the
    // value for an unset end.
    pgmio_push_back_owned(
        target, std::make_unique<BLOCK>(static_cast<uint32_t>(first), end_address != 0 ? end_address : 0xFFFFFFFFu,
                                        joined.get(), n_bits, n_bits, "auto_hex", 0, 0, false, false, false));
    return 0;
}

// Whether the configuration device of the setup is known (the flash database
// or the device index); posts 20643 or 210009 when it is not.
bool check_configuration_device(const PGMIO_CCF& setup) {
    const PGMIO_FILE_OPTIONS* options = setup.get_file_options();
    std::string name;
    options->get_configuration_eprom(name);
    const PGMIO_CONFIG_SCHEME scheme = options->get_mode();
    // The flash database is asked before the device index, and a hit in either is enough. Here a
    // name found in the index passes whatever its device family.
    if (GFPDB_HELPER::is_gfpdb_flash(name, static_cast<int32_t>(scheme), true, false)) return true;
    if (ZOD_AVOICE_INDEX::lookup_device(name) != nullptr) return true;
    pgmio_post_unknown_configuration_device(name, scheme == 7 || scheme == 13);
    return false;
}

}  // namespace

// Picks the input file and the block list for the type, lets check_hex_overlap append the joined
// block to that list, then has place_block lay out the page list. Returns 0 when placed or when
// there is no boot file, 1 when it does not fit, 3 for an unreadable or invalid file or an unknown
// configuration device, and 11 for several boot files or absolute data below the start.
uint32_t PGMIO_FLASH_MAPPING::add_hex_block(PGMIO_BLOCK_TYPE block_type, uint32_t default_start, uint32_t limit,
                                            uint32_t file_index, uint32_t list_index, PGMIO_CCF* setup,
                                            uint32_t& highest_end, uint8_t* memory, bool report,
                                            std::vector<uint32_t>* ranges, bool reverse_bits) {
    const HEX_FILE* file = nullptr;
    PGMIO_LOGICAL_ADDR_DATA_LIST* target = nullptr;
    bool swap = false;
    switch (block_type) {
    case PGMIO_BOTTOM_BOOT: {
        const unsigned n = setup->get_n_bottom_boot_files();
        // Having no boot file is not an error. This returns before the configuration device is
        // checked, so an unknown device goes unreported here.
        if (n == 0) return 0;
        if (n > 1) {
            show(pgmio_msg_o_multiple_hex_files());
            return 11;
        }
        file = &setup->get_bottom_boot_file(0);
        target = &m_bottom_boot_pages;
        break;
    }
    case PGMIO_TOP_BOOT:
    // Main block and top boot files compete for one place, so their counts are added and more than
    // one in total is refused. With exactly one file left, n_main tells which of the two lists
    // holds it.
    case PGMIO_MAIN: {
        const unsigned n_main = setup->get_n_main_block_files();
        const unsigned n = n_main + setup->get_n_top_boot_files();
        if (n == 0) return 0;
        if (n > 1) {
            show(pgmio_msg_o_multiple_hex_files());
            return 11;
        }
        file = n_main == 1 ? &setup->get_main_block_file(0) : &setup->get_top_boot_file(0);
        // The names add up over calls; check_hex_overlap puts this text into its word alignment
        // warning.
        m_top_boot_file_names += file->m_path.text();
        target = &m_top_boot_pages;
        break;
    }
    case PGMIO_HEX_BLOCK:
        file = &setup->get_hex_file(file_index);
        target = &m_hex_blocks;
        // The first preference outranks the second, and both outrank the file's own byte order
        // setting. Without either, data is swapped unless the file is marked little-endian. Boot
        // files keep swap at false.
        if (cfg_is_on("PGMIO_SWAP_HEX_BYTE_DATA", false))
            swap = true;
        else if (cfg_is_on("PGMIO_ASC_DISABLE_SWAP_HEX_DATA", false))
            swap = false;
        else
            swap = !file->m_little_endian;
        break;
    default: FLASH_MAPPING_INTERNAL_ERROR("unknown flash sector type");
    }

    if (!check_configuration_device(*setup)) return 3;
    PGMIO_HEX_READER reader;
    reader.set_file(file->m_path.fullpath());
    if (!reader.read_hex_file(swap, false) || reader.get_data_list() == nullptr) {
        show(pgmio_msg_o_invalid_hex_file(file->m_path.text()));
        return 3;
    }
    // An offset of 0 stands for "not set". With a default of 0x10000, a relative file with offset
    // 0x40000 starts at 0x40000. For an absolute file the default is instead the lowest address
    // its data may use.
    const uint32_t start = file->m_absolute_addressing || file->m_offset == 0 ? default_start : file->m_offset;
    // Comparing the target list, not the block type, makes main block files align to the end of
    // the memory as top boot files do.
    const uint32_t result =
        check_hex_overlap(*reader.get_data_list(), file->m_absolute_addressing, target == &m_top_boot_pages,
                          start, limit, file->m_end_address, m_top_boot_file_names, *target);
    // Only code 3 still needs a message: check_hex_overlap has already shown one for 11, and 1
    // goes back to the caller without one.
    if (result == 3) show(pgmio_msg_o_invalid_hex_file(file->m_path.text()));
    if (result != 0) return result;
    // The last block of the list is the one just appended, which holds only after a result of 0.
    // Its "auto_hex" name is replaced here.
    target->back()->set_name(display_name(*file));

    // Main block data was stored in the top boot list, so it must also be placed from there.
    const PGMIO_BLOCK_TYPE placed_type = block_type == PGMIO_MAIN ? PGMIO_TOP_BOOT : block_type;
    const bool did_not_fit = place_block(get_page_list(placed_type, list_index), highest_end, memory, report,
                                         setup->get_cascaded_asc_count(), ranges, reverse_bits);
    return placement_result(did_not_fit, highest_end, limit);
}

// A raw binary file carries no addresses, so its whole content goes to one start address: the
// file's offset, or default_start when the offset is 0 or the file is marked absolute. Returns 4
// for an unreadable file and 1 when the data does not fit.
uint32_t PGMIO_FLASH_MAPPING::add_rbf_block(PGMIO_BLOCK_TYPE block_type, uint32_t default_start, uint32_t limit,
                                            uint32_t file_index, uint32_t list_index, PGMIO_CCF* setup,
                                            uint32_t& highest_end, uint8_t* memory, bool report,
                                            std::vector<uint32_t>* ranges, bool reverse_bits) {
    if (block_type != PGMIO_RBF_BLOCK) FLASH_MAPPING_INTERNAL_ERROR("unknown flash sector type for rbf file");
    const HEX_FILE& file = setup->get_rbf_file(file_index);
    const uint32_t start = file.m_absolute_addressing || file.m_offset == 0 ? default_start : file.m_offset;
    PGMIO_BITFIELD* raw = nullptr;
    // The reader may leave an object behind even when it fails, so it is deleted on this path;
    // deleting null does nothing.
    if (!PGMIO_DEVICE_FILE_READER::read_rbf_file(file.m_path, !file.m_little_endian, &raw) || raw == nullptr) {
        delete raw;
        show(pgmio_msg_o_invalid_bin_file(file.m_path.fullpath()));
        return 4;
    }
    std::unique_ptr<PGMIO_BITFIELD> image(raw);
    const uint64_t n_bits = image->get_qword_bit_size();
    // Bits are rounded up to whole bytes: 12 bits at 0x1000 take 2 bytes and end at 0x1001. For an
    // empty image this value is meaningless, but the n_bits == 0 test below refuses that case
    // whatever it is.
    const uint64_t last = uint64_t{start} + (n_bits + 7) / 8 - 1;
    if (n_bits == 0 || n_bits > 0xFFFFFFFFu || last > k_last_32_bit_address || last > uint64_t{limit} + 1)
        return 1;
    auto* block = new BLOCK(start, file.m_end_address != 0 ? file.m_end_address : 0xFFFFFFFFu,
                            image->get_base_address(), static_cast<uint32_t>(n_bits), static_cast<uint32_t>(n_bits),
                            "auto_rbf", 0, 0, false, false, false);
    // Both lists receive the same pointer, so the block may be deleted through only one of them.
    m_rbf_blocks.push_back(block);
    m_own_rbf_blocks.push_back(block);
    block->set_name(display_name(file));

    const bool did_not_fit = place_block(get_page_list(PGMIO_RBF_BLOCK, list_index), highest_end, memory, report,
                                         setup->get_cascaded_asc_count(), ranges, reverse_bits);
    return placement_result(did_not_fit, highest_end, limit);
}

// Places one configuration page. Its addresses are assigned first, and any nonzero code from that
// step is handed back unchanged before the page is looked up.
uint32_t PGMIO_FLASH_MAPPING::add_sof_page(PGMIO_BLOCK_TYPE block_type, uint32_t limit, uint32_t page_index,
                                           PGMIO_CCF* setup, uint32_t& highest_end, uint8_t* memory, bool report,
                                           std::vector<uint32_t>* ranges, bool reverse_bits, bool /*firmware*/) {
    const uint32_t assigned = assign_page_addresses(setup, block_type, page_index);
    if (assigned != 0) return assigned;
    PGMIO_LOGICAL_ADDR_DATA_LIST* pages = list_of(block_type);
    if (pages == nullptr) FLASH_MAPPING_INTERNAL_ERROR("all_sof_data != NULL");
    if (page_index >= pages->size()) FLASH_MAPPING_INTERNAL_ERROR("page_index < all_sof_data->size()");
    // A list of one keeps place_block from laying out the other pages of this type.
    const PGMIO_LOGICAL_ADDR_DATA_LIST one(1, (*pages)[page_index]);
    const bool did_not_fit = place_block(&one, highest_end, memory, report, setup->get_cascaded_asc_count(), ranges,
                                         reverse_bits);
    return placement_result(did_not_fit, highest_end, limit);
}

// Places the single firmware block repeat_count times, sub_block_n_bytes apart, by moving its
// requested start address before each placement. From origin 0 with a step of 0x40000, four copies
// go to 0, 0x40000, 0x80000 and 0xC0000, and the block's final range is 0 to 0xFFFFF.
uint32_t PGMIO_FLASH_MAPPING::add_sub_blocks(uint32_t repeat_count, uint32_t sub_block_n_bytes, uint32_t limit,
                                             PGMIO_CCF* setup, uint32_t& highest_end, uint8_t* memory, bool report,
                                             std::vector<uint32_t>* ranges, bool reverse_bits, bool /*firmware*/) {
    if (repeat_count < 1 || sub_block_n_bytes == 0)
        FLASH_MAPPING_INTERNAL_ERROR("repeat_count >= 1 && sub_block_n_bytes > 0");
    if (m_cmf_data == nullptr) FLASH_MAPPING_INTERNAL_ERROR("get_cmf_data_ptr()");
    BLOCK& firmware = *m_cmf_data;
    const uint64_t origin = firmware.get_requested_start_address();
    const PGMIO_LOGICAL_ADDR_DATA_LIST one(1, &firmware);
    uint32_t result = 0;
    for (uint32_t i = 0; i < repeat_count; ++i) {
        const uint64_t at = origin + uint64_t{i} * sub_block_n_bytes;
        // A copy starting past the 32-bit address space ends the loop with 1; copies placed before
        // it stay in the layout.
        if (at > k_last_32_bit_address) {
            result = 1;
            break;
        }
        firmware.set_requested_start_address(at);
        const bool did_not_fit = place_block(&one, highest_end, memory, report, setup->get_cascaded_asc_count(),
                                             ranges, reverse_bits);
        const uint32_t placed = did_not_fit ? 1 : 0;
        // The limit is checked after each copy, so the first one to pass it stops the repetition.
        if (placed != 5 && highest_end != 0xFFFFFFFFu && highest_end > limit) {
            result = 1;
            break;
        }
        if (placed != 0) {
            result = placed;
            break;
        }
    }
    // The failures above leave the loop with break, not return, so that the block gets its
    // original start address back in every case.
    firmware.set_requested_start_address(origin);
    // The recorded range spans all requested copies, even when the loop stopped early, and is cut
    // off at the last 32-bit address.
    const uint64_t end = origin + uint64_t{repeat_count} * sub_block_n_bytes - 1;
    firmware.set_address_range(static_cast<uint32_t>(origin), static_cast<uint32_t>(std::min(end, k_last_32_bit_address)));
    if (ranges != nullptr) {
        // The caller gets one start and end pair for the whole repeated area, replacing whatever
        // the list held.
        ranges->clear();
        ranges->push_back(firmware.get_start_address());
        ranges->push_back(firmware.get_end_address());
    }
    return result;
}

// Works out the partition's address range, fills the contents of the two special partition types,
// then places the page list. Besides 1 for a partition that does not fit, it passes on 7 or 8 from
// add_puf_data and 9 or 10 from add_file_system_data.
uint32_t PGMIO_FLASH_MAPPING::add_raw_block(PGMIO_BLOCK_TYPE block_type, uint32_t partition_index,
                                            uint32_t list_index, PGMIO_CCF* setup, uint32_t& highest_end,
                                            uint8_t* memory, bool report, std::vector<uint32_t>* ranges,
                                            bool reverse_bits) {
    if (block_type != PGMIO_RAW_DATA_BLOCK) FLASH_MAPPING_INTERNAL_ERROR("unknown flash sector type for raw data");
    const CCF_PARTITION partition = setup->get_partition(partition_index);
    if (partition.m_name.empty()) FLASH_MAPPING_INTERNAL_ERROR("partition.m_name.size() > 0");
    if (partition.m_size == 0) FLASH_MAPPING_INTERNAL_ERROR("partition.m_size > 0");

    uint64_t start = partition.m_start;
    uint64_t end = 0;
    // Mode 0 searches for a free area and ignores the partition's own start, mode 1 takes the
    // given range, and other modes derive the end from start and size: 0x20000 with size 0x1000
    // ends at 0x20FFF.
    switch (partition.m_addr_mode) {
    case 0:
        start = find_free_start_address(setup, PGMIO_RAW_DATA_BLOCK, list_index, partition.m_size);
        end = start + partition.m_size - 1;
        break;
    case 1: end = partition.m_end; break;
    default: end = start + partition.m_size - 1; break;
    }
    // A range may be larger than the partition but not smaller. Testing end < start first keeps
    // the subtraction from wrapping.
    if (end < start || end - start + 1 < partition.m_size) return 1;

    BLOCK* block = get_page(PGMIO_RAW_DATA_BLOCK, partition_index);
    if (partition.m_type == 11) {
        BLOCK* named = nullptr;
        // The block to fill is found by name, while the one that gets the start address below is
        // found by index. The loop does not stop at a match, so among equal names the last one is
        // filled. If none matches, add_puf_data raises an internal error.
        for (BLOCK* candidate : m_raw_data_blocks)
            if (candidate->get_name() == partition.m_name) named = candidate;
        const uint32_t filled = add_puf_data(partition, named);
        if (filled != 0) return filled;
    } else if (partition.m_type == 12) {
        BLOCK* named = nullptr;
        for (BLOCK* candidate : m_raw_data_blocks)
            if (candidate->get_name() == partition.m_name) named = candidate;
        const uint32_t filled = add_file_system_data(partition, named);
        if (filled != 0) return filled;
    }
    if (block != nullptr) {
        block->set_requested_start_address(start);
        // The flag is set only for a partition whose start was searched for, not given by the
        // user.
        block->set_third_flag(partition.m_addr_mode == 0);
    }
    const bool did_not_fit = place_block(get_page_list(PGMIO_RAW_DATA_BLOCK, list_index), highest_end, memory,
                                         report, setup->get_cascaded_asc_count(), ranges, reverse_bits);
    // This method takes no limit, so only place_block decides whether the partition fitted.
    return did_not_fit ? 1 : 0;
}

// Places a boot record at the fixed range the setup gives it. The range must hold the record's
// size, and a record of type 14 is listed in the map report without any data being placed.
uint32_t PGMIO_FLASH_MAPPING::add_mbr_block(PGMIO_BLOCK_TYPE block_type, uint32_t limit, uint32_t mbr_index,
                                            uint32_t list_index, PGMIO_CCF* setup, uint32_t& highest_end,
                                            uint8_t* memory, bool report, std::vector<uint32_t>* ranges,
                                            bool reverse_bits) {
    if (block_type != PGMIO_MBR_BLOCK) FLASH_MAPPING_INTERNAL_ERROR("Unknown flash sector type for raw data");
    const CCF_MBR mbr = setup->get_mbr(mbr_index);
    if (mbr.m_name.empty()) FLASH_MAPPING_INTERNAL_ERROR("mbr.m_name.size() > 0");
    if (mbr.m_size == 0) FLASH_MAPPING_INTERNAL_ERROR("mbr.m_size > 0");
    // The length is computed in 64 bits: the full range 0 to 0xFFFFFFFF gives 0x100000000, which
    // would become 0 in 32 bits.
    if (mbr.m_end < mbr.m_start || uint64_t{mbr.m_end} - mbr.m_start + 1 < mbr.m_size) return 1;
    if (BLOCK* block = get_page(PGMIO_MBR_BLOCK, mbr_index)) {
        block->set_requested_start_address(mbr.m_start);
        block->set_third_flag(false);
    }
    // This type returns before place_block, so highest_end, memory and ranges stay as they were.
    if (mbr.m_type == 14) {
        if (report && m_map_report.is_open())
            m_map_report << pgmio_format("%-30s0x%.8X      0x%.8X\n", mbr.m_name, mbr.m_start, mbr.m_end);
        return 0;
    }
    const bool did_not_fit = place_block(get_page_list(PGMIO_MBR_BLOCK, list_index), highest_end, memory, report,
                                         setup->get_cascaded_asc_count(), ranges, reverse_bits);
    return placement_result(did_not_fit, highest_end, limit);
}

// This version only raises an internal error. add_raw_block calls it for address mode 0, so a
// mapping that accepts such partitions has to provide its own search.
uint32_t PGMIO_FLASH_MAPPING::find_free_start_address(PGMIO_CCF*, PGMIO_BLOCK_TYPE, uint32_t, uint32_t) {
    FLASH_MAPPING_INTERNAL_ERROR("find_free_start_address is not supported by this mapping");
}

// ---- partition contents --------------------------------------------------------

// The device file-system partition: the image the programming-algorithm
// library builds from the one input file, stored bit-reversed like the rest
// of the flash data.
uint32_t PGMIO_FLASH_MAPPING::add_file_system_data(const CCF_PARTITION& partition, PGMIO_LOGICAL_ADDR_DATA* block) {
    if (partition.m_files.size() > 1) FLASH_MAPPING_INTERNAL_ERROR("files.size() == 0 || files.size() == 1");
    // The image is written straight into the block's buffer, so the block must exist and have its
    // data allocated before this call.
    if (block == nullptr || block->get_data() == nullptr) FLASH_MAPPING_INTERNAL_ERROR("data_buffer");
    // Without an input file the library is asked for an image of no file,
    // which it refuses like any file it cannot read.
    const std::string path = partition.m_files.empty() ? std::string() : partition.m_files.front().m_path.fullpath();
    if (!path.empty() && !FIO_FILE_SYSTEM::exists(partition.m_files.front().m_path)) {
        pgmio_post_file_io_error(path);
        return 9;
    }
    unsigned char* data = block->get_data();
    const uint64_t n_bytes = block->get_qword_size() / 8;
    // Bytes the library does not write stay 0xFF, and old contents are cleared when the partition
    // is filled again.
    std::memset(data, 0xFF, static_cast<size_t>(n_bytes));
    if (!PGMALGO_DO_SDM_FILE_SYSTEM::create_virtual_image(data, n_bytes, path)) {
        pgmio_post(pgmio_msg_e_fail_to_generate_file_system_partition());
        return 10;
    }
    // The reversal works in place and must run exactly once per built image; a second pass would
    // undo it.
    pgmio_reverse_bits_copy(data, data, n_bytes);
    return 0;
}

// Fills a 64 KB block with two identical halves of 32 KB. Each half has a file count at 0, words
// from offset 8 that give the positions of the files, and 4096-byte slots from 0x1000 on. Returns
// 7 or 8, by file extension, when a file cannot be stored.
uint32_t PGMIO_FLASH_MAPPING::add_puf_data(const CCF_PARTITION& partition, PGMIO_LOGICAL_ADDR_DATA* block) {
    constexpr uint64_t puf_data_size = 0x10000;
    constexpr uint64_t max_file_bytes = 4096;
    if (block == nullptr || block->get_data() == nullptr) FLASH_MAPPING_INTERNAL_ERROR("puf_data");
    if ((block->get_qword_size() >> 3) != puf_data_size)
        FLASH_MAPPING_INTERNAL_ERROR("(data->get_size() >> 3) == puf_data_size");
    // Without files the message is posted once per mapping object, the buffer is left as it was,
    // and 0 lets the rest of the layout go on.
    if (partition.m_files.empty()) {
        if (!m_missing_puf_reported) pgmio_post(pgmio_msg_e_missing_input_file("PUF"));
        m_missing_puf_reported = true;
        return 0;
    }
    unsigned char* data = block->get_data();
    // Header words and slots that get no file therefore read as zero.
    std::memset(data, 0, puf_data_size);
    uint32_t count = 0;
    for (const CCF_PARTITION::FILE_ENTRY& entry : partition.m_files) {
        const int ext = static_cast<int>(fio_get_extension_type(entry.m_path.extension()));
        // Entries of another kind or extension are passed over and do not add to the count.
        if ((entry.m_kind != 1 && entry.m_kind != 3) || (ext != 255 && ext != 256)) continue;
        // Kind and extension together fix both places. Kind 1 uses header word 8 or 12 and slot
        // 0x1000 or 0x2000; kind 3 uses word 16 or 20 and slot 0x3000 or 0x4000, the second of
        // each pair being for extension 256. The last slot ends at 0x5000, inside the first half.
        const uint32_t header = (entry.m_kind == 1 ? 8 : 16) + (ext == 256 ? 4 : 0);
        const uint32_t position = (entry.m_kind == 1 ? 0x1000 : 0x3000) + (ext == 256 ? 0x1000 : 0);
        pgmio_put_u32_le(data, ++count);
        pgmio_put_u32_le(data + header, position);
        // A file that cannot be read whole into its 4096-byte slot is not
        // stored: its header would count data that is not there.
        std::ifstream in(entry.m_path.fullpath(), std::ios::binary);
        in.seekg(0, std::ios::end);
        // A file that cannot be opened gets length -1, which fails the range test below without a
        // read.
        const std::streamoff length = in ? static_cast<std::streamoff>(in.tellg()) : -1;
        bool read = false;
        if (length >= 0 && static_cast<uint64_t>(length) <= max_file_bytes) {
            in.seekg(0);
            in.read(reinterpret_cast<char*>(data + position), length);
            // The read counts only if every byte arrived. An empty file passes, since zero bytes
            // were asked for and delivered.
            read = in.gcount() == length;
        }
        if (!read) {
            // An oversized file is reported as invalid; a missing or partly read one is reported
            // as a file error.
            if (length > 0 && static_cast<uint64_t>(length) > max_file_bytes)
                show(pgmio_msg_o_invalid_bin_file(entry.m_path.fullpath()));
            else
                pgmio_post_file_io_error(entry.m_path.fullpath());
            return ext == 255 ? 7 : 8;
        }
    }
    // The first half is reversed before it is copied. In the other order the second half would
    // hold unreversed data and the halves would differ.
    pgmio_reverse_bits_copy(data, data, puf_data_size / 2);
    std::memcpy(data + puf_data_size / 2, data, puf_data_size / 2);
    return 0;
}
