// The flash mapping: the layout of one programming target's memory, that is
// which blocks of data (configuration pages, user data files, partitions,
// boot records, the option-bits block and the firmware block) lie at which
// byte addresses of a configuration device, a serial or parallel flash, or
// the on-die configuration flash of a device.
//
// This header holds the base class PGMIO_FLASH_MAPPING with its data model,
// its constructors, the block lists (add_page, remove_page, get_n_pages,
// get_page, get_page_list and the per-page accessors), the
// option-bits block, the loader IP version, and the loader
// text that programmer object files store (get_mapping_text,
// parse_mapping_text and its checked form try_parse_mapping_text).
//
// Block lists hold PGMIO_LOGICAL_ADDR_DATA pointers (pgmio_bitfield_export.h).
// The mapping owns and deletes the blocks of types 0 to 3 and the
// option-bits block; blocks of types 4 to 7 and the firmware block stay with
// whoever added them.
//
// The class is polymorphic: the eleven virtual operations below are the
// slots that the memory-kind subclasses override. The base build_mapping
// reports success and builds nothing; the base placement and user-data
// operations are not available in this library yet and end in an internal
// error when called.
//
// Used by the secondary images of a configuration image (which own their
// mapping), the container reader and writer (loader text), and the chain
// element's flash children.
#pragma once

#include <cstdint>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "pgmio_enums.h"
#include "pgmio_export.h"

class PGMIO_LOGICAL_ADDR_DATA;
// Kind of data a block holds (pgmio_bitfield_export.h).
enum PGMIO_FLASH_MAP_DATA_TYPE : int32_t;
class PGMIO_PCF_FILE_INFO;
class PGMIO_BITFIELD;
class PGMIO_CCF;

using PGMIO_LOGICAL_ADDR_DATA_LIST = std::vector<PGMIO_LOGICAL_ADDR_DATA*>;

// One row of the partition table of a serial-flash layout.
struct PGMIO_EXPORT PGMIO_PARTITION_ENTRY {
    std::string m_name;
    uint32_t m_start_address = 0;
    uint32_t m_end_address = 0;
    // 3: option-bits block, firmware block or a main page named
    // "FACTORY_IMAGE"; 1: a firmware raw-data partition; 0: otherwise.
    int32_t m_attribute = 0;
};

class PGMIO_EXPORT PGMIO_FLASH_MAPPING {
public:
    // Selects a block list. Accessors that have a combined view treat every
    // value outside 0-7 as PGMIO_ALL_BLOCKS.
    enum PGMIO_BLOCK_TYPE : uint32_t {
        PGMIO_BOTTOM_BOOT = 0,     // "b" entries of the loader text
        PGMIO_TOP_BOOT = 1,        // "t" entries
        PGMIO_MAIN = 2,            // configuration pages, "m" entries
        PGMIO_HEX_BLOCK = 3,       // user data from hexadecimal files
        PGMIO_RBF_BLOCK = 4,       // user data from raw binary files
        PGMIO_PR_SOF_BLOCK = 5,    // partial-reconfiguration pages
        PGMIO_RAW_DATA_BLOCK = 6,  // raw-data partitions
        PGMIO_MBR_BLOCK = 7,       // boot records
        PGMIO_ALL_BLOCKS = 8       // combined view: types 2, 0, 1, option block
    };

    // Every list empty, every pointer null, every number 0, no
    // programming-control info.
    PGMIO_FLASH_MAPPING();
    // As the default, for the flash device the record describes; a null
    // record is an internal error.
    explicit PGMIO_FLASH_MAPPING(const PGMIO_PCF_FILE_INFO* pcf_info);
    // Always a plain PGMIO_FLASH_MAPPING: the source's record pointer, deep
    // copies of the option-bits block and of every block of types 0 to 3,
    // the loader IP version and the data checksum; nothing else.
    PGMIO_FLASH_MAPPING(const PGMIO_FLASH_MAPPING& other);
    PGMIO_FLASH_MAPPING& operator=(const PGMIO_FLASH_MAPPING&) = delete;

    // Slot 0. Deletes the blocks of types 2, 0, 1 and 3 (each list from its
    // last block to its first), then the option-bits block.
    virtual ~PGMIO_FLASH_MAPPING();

    // Slot 1: copies a list of blocks into the target's memory image at
    // their start addresses. True when a block did not fit.
    virtual bool place_block(const PGMIO_LOGICAL_ADDR_DATA_LIST* blocks, uint32_t& highest_end,
                             uint8_t* memory, bool report, uint32_t duplicate_count,
                             std::vector<uint32_t>* ranges, bool reverse_bits);
    // Slot 2: builds the layout from the conversion setup and appends the
    // images to program. The base builds nothing and returns true.
    virtual bool build_mapping(std::deque<PGMIO_BITFIELD*>& images, PGMIO_CCF* setup, bool& does_not_fit,
                               uint32_t* n_bytes, bool update, bool firmware, uint32_t* gap_address,
                               uint32_t* gap_size);
    // Slot 3: gives the pages of a block type their start addresses;
    // 0 when every page fits.
    virtual uint32_t assign_page_addresses(PGMIO_CCF* setup, PGMIO_BLOCK_TYPE block_type);
    // Slots 4 to 9: read user data into blocks and place them; each returns
    // a result code, 0 for success.
    virtual uint32_t add_hex_block(PGMIO_BLOCK_TYPE block_type, uint32_t default_start, uint32_t limit,
                                   uint32_t file_index, uint32_t list_index, PGMIO_CCF* setup,
                                   uint32_t& highest_end, uint8_t* memory, bool report,
                                   std::vector<uint32_t>* ranges, bool reverse_bits);
    virtual uint32_t add_rbf_block(PGMIO_BLOCK_TYPE block_type, uint32_t default_start, uint32_t limit,
                                   uint32_t file_index, uint32_t list_index, PGMIO_CCF* setup,
                                   uint32_t& highest_end, uint8_t* memory, bool report,
                                   std::vector<uint32_t>* ranges, bool reverse_bits);
    virtual uint32_t add_sof_page(PGMIO_BLOCK_TYPE block_type, uint32_t limit, uint32_t page_index,
                                  PGMIO_CCF* setup, uint32_t& highest_end, uint8_t* memory, bool report,
                                  std::vector<uint32_t>* ranges, bool reverse_bits, bool firmware);
    virtual uint32_t add_sub_blocks(uint32_t repeat_count, uint32_t sub_block_n_bytes, uint32_t limit,
                                    PGMIO_CCF* setup, uint32_t& highest_end, uint8_t* memory, bool report,
                                    std::vector<uint32_t>* ranges, bool reverse_bits, bool firmware);
    virtual uint32_t add_raw_block(PGMIO_BLOCK_TYPE block_type, uint32_t partition_index, uint32_t list_index,
                                   PGMIO_CCF* setup, uint32_t& highest_end, uint8_t* memory, bool report,
                                   std::vector<uint32_t>* ranges, bool reverse_bits);
    virtual uint32_t add_mbr_block(PGMIO_BLOCK_TYPE block_type, uint32_t limit, uint32_t mbr_index,
                                   uint32_t list_index, PGMIO_CCF* setup, uint32_t& highest_end,
                                   uint8_t* memory, bool report, std::vector<uint32_t>* ranges,
                                   bool reverse_bits);
    // Slot 10: 0 when no two occupied ranges overlap, 11 after reporting one.
    virtual uint32_t check_overlap(bool place_option_first);

    // Appends the block to the list of its type (0-7), which then holds it;
    // any other type is the internal error "Unsupported block type".
    void add_page(PGMIO_BLOCK_TYPE block_type, PGMIO_LOGICAL_ADDR_DATA* block);
    // Blocks of a type; outside 0-7 the combined count: types 2 + 0 + 1,
    // plus one for an unlocked option-bits block when the record carries
    // parallel-flash constants.
    uint32_t get_n_pages(PGMIO_BLOCK_TYPE block_type) const;
    // Block i of a type, or null past the list. Outside 0-7 the internal
    // error "Unsupported block type".
    PGMIO_LOGICAL_ADDR_DATA* get_page(PGMIO_BLOCK_TYPE block_type, uint32_t index) const;

    // Removes block i of a type (0-7) from its list without deleting it; the
    // caller owns it from then on. An index past the list is the internal
    // error "ptr->size() > index", any other type "Unsupported block type".
    void remove_page(PGMIO_BLOCK_TYPE block_type, uint32_t index);
    // The block list of a type: types 0, 1, 2 and 5 give their list whatever
    // index is; types 3, 4, 6 and 7 give their list for index 0xFFFFFFFF,
    // else their one-block scratch list refilled with block index alone (an
    // index past the list is the internal error "index < list size"). Null
    // for any other type.
    PGMIO_LOGICAL_ADDR_DATA_LIST* get_page_list(PGMIO_BLOCK_TYPE block_type, uint32_t index);

    // Values of block i. Types outside 0-7 address the combined view: the
    // blocks of type 2, then 0, then 1, then (at the index equal to their
    // sum) the option-bits block. An index past the list gives the default:
    // 0, an empty name, data type 1, locked.
    uint32_t get_page_bit_size(PGMIO_BLOCK_TYPE block_type, uint32_t index) const;
    uint64_t get_page_qword_bit_size(PGMIO_BLOCK_TYPE block_type, uint32_t index) const;
    // The block's key: the start address it was created with.
    uint32_t get_page_start_address(PGMIO_BLOCK_TYPE block_type, uint32_t index) const;
    std::string get_page_user_name(PGMIO_BLOCK_TYPE block_type, uint32_t index) const;
    PGMIO_FLASH_MAP_DATA_TYPE get_page_data_type(PGMIO_BLOCK_TYPE block_type, uint32_t index) const;
    // The lock flag, in the same combined order as the other values.
    bool is_page_locked(PGMIO_BLOCK_TYPE block_type, uint32_t index) const;

    // The option-bits block (owned by the mapping), or null.
    PGMIO_LOGICAL_ADDR_DATA* get_option_data() const { return m_option_data; }
    // With an option-bits block: copies n_bits bits of data into it (the
    // buffer grows when needed, the lock flag is cleared, start and name
    // stay). Without one: creates it with that start address, no reserved
    // end, a copy of the data, size and bits used n_bits, the name, offset 0
    // and the lock flag clear. Null data or a size of 0 is the internal
    // error "data != NULL && n_bits > 0".
    void set_option_data(uint32_t start, const unsigned char* data, uint32_t n_bits, const std::string& name);
    // Replaces the option-bits block by a deep copy of `block` (null: no
    // option-bits block).
    void copy_option_block(const PGMIO_LOGICAL_ADDR_DATA* block);

    // Start address of the option-bits block, 0 when there is none; the
    // setter changes it only when the block exists.
    uint32_t get_option_start_address() const;
    void set_option_start_address(uint32_t address);

    uint16_t get_loader_ip_version() const { return m_loader_ip_version; }
    void set_loader_ip_version(uint16_t version) { m_loader_ip_version = version; }

    const PGMIO_PCF_FILE_INFO* get_pcf_info() const { return m_pcf_info; }
    // Gives a mapping made without a record (a flash the database does not
    // describe) the record of the device it is programmed through; the
    // record is not owned (chain-element creation).
    void set_pcf_info(const PGMIO_PCF_FILE_INFO* pcf_info) { m_pcf_info = pcf_info; }

    // Appends the loader text of the layout to text and returns the text's
    // length. family is the user family of the device whose programming
    // file is written; 40 and 73 change the output.
    uint32_t get_mapping_text(std::string& text, DEV_FAMILY_ENUM family) const;
    // Fills an empty mapping from loader text. device_name names the flash
    // device of the file; lock is the lock flag of every block created.
    // Malformed text is a broken invariant here (internal error).
    void parse_mapping_text(const std::string& text, const std::string& device_name, bool lock);
    // The same for text read from a file: returns false, leaving the mapping
    // as it was, where parse_mapping_text would end in an internal error,
    // and when the blocks would together hold more than max_data_bits bits
    // of data (the caller passes what the file backs, such as the bit count
    // of the flash image the text describes).
    bool try_parse_mapping_text(const std::string& text, const std::string& device_name, bool lock,
                                uint64_t max_data_bits);

protected:
    // The list of a type 0-7, null for any other value.
    PGMIO_LOGICAL_ADDR_DATA_LIST* list_of(PGMIO_BLOCK_TYPE block_type);
    const PGMIO_LOGICAL_ADDR_DATA_LIST* list_of(PGMIO_BLOCK_TYPE block_type) const;
    // Whether the combined view counts the option-bits block as a page.
    bool option_block_is_page() const;

    // Per-page start and end addresses; null in the base class.
    uint32_t* m_start_address = nullptr;
    uint32_t* m_end_address = nullptr;
    // Running address of the enhanced-device layout.
    uint32_t m_next_free_address = 0;
    // Option-bits block (owned, may be null).
    PGMIO_LOGICAL_ADDR_DATA* m_option_data = nullptr;
    // Firmware block (not owned, may be null).
    PGMIO_LOGICAL_ADDR_DATA* m_cmf_data = nullptr;
    // Block lists, with the one-block scratch lists of types 3, 4, 6 and 7.
    PGMIO_LOGICAL_ADDR_DATA_LIST m_main_pages;          // type 2
    PGMIO_LOGICAL_ADDR_DATA_LIST m_bottom_boot_pages;   // type 0
    PGMIO_LOGICAL_ADDR_DATA_LIST m_top_boot_pages;      // type 1
    PGMIO_LOGICAL_ADDR_DATA_LIST m_hex_blocks;          // type 3
    PGMIO_LOGICAL_ADDR_DATA_LIST m_hex_scratch;
    PGMIO_LOGICAL_ADDR_DATA_LIST m_rbf_blocks;          // type 4
    PGMIO_LOGICAL_ADDR_DATA_LIST m_rbf_scratch;
    PGMIO_LOGICAL_ADDR_DATA_LIST m_pr_sof_pages;        // type 5
    PGMIO_LOGICAL_ADDR_DATA_LIST m_raw_data_blocks;     // type 6
    PGMIO_LOGICAL_ADDR_DATA_LIST m_raw_data_scratch;
    PGMIO_LOGICAL_ADDR_DATA_LIST m_mbr_blocks;          // type 7
    PGMIO_LOGICAL_ADDR_DATA_LIST m_mbr_scratch;
    // Programming-control info of the target device (not owned).
    const PGMIO_PCF_FILE_INFO* m_pcf_info = nullptr;
    // Memory-map report, open from when the report is started until the
    // mapping is destroyed.
    std::ofstream m_map_report;
    uint32_t m_data_checksum = 0;
    std::string m_top_boot_file_names;
    uint16_t m_loader_ip_version = 0;
    std::string m_map_text;
    std::vector<PGMIO_PARTITION_ENTRY> m_partition_table;

private:
    void delete_owned_blocks();
    // Block `index` of a type, or of the combined view for types outside
    // 0-7; null past the list.
    const PGMIO_LOGICAL_ADDR_DATA* page_or_combined(PGMIO_BLOCK_TYPE block_type, uint32_t index) const;
    // Shared by both parse forms: false (mapping unchanged) on bad text when
    // checked, an internal error otherwise.
    bool parse_mapping_text_impl(const std::string& text, const std::string& device_name, bool lock,
                                 bool checked, uint64_t max_data_bits);
};
