// The flash mapping: the layout of one programming target's memory, that is
// which blocks of data (configuration pages, user data files, partitions,
// boot records, the option-bits block and the firmware block) lie at which
// byte addresses of a configuration device, a serial or parallel flash, or
// the on-die configuration flash of a device.
//
// This header holds the base class PGMIO_FLASH_MAPPING with its data model,
// its constructors, the block lists (add_page, remove_page, get_n_pages,
// get_page, get_page_list and the per-page accessors and setters), the
// layout reset, the option-bits block, the firmware block, the partition
// table, the loader IP version, the loader text that programmer object files
// store (get_mapping_text, parse_mapping_text and its checked form
// try_parse_mapping_text), block placement with its memory-map report, and
// the user data blocks; and the free helpers of the mapping family (byte
// reversal, little-endian store, the on-die flash block, the device-name
// mismatch trace, the choice of mapping for a setup). The five memory-kind
// subclasses are in pgmio_flash_mappings_export.h.
//
// Block lists hold PGMIO_LOGICAL_ADDR_DATA pointers (pgmio_bitfield_export.h).
// Ownership: the mapping deletes the blocks of types 0 to 3 and the
// option-bits block, and also the type-4 blocks it made itself
// (add_rbf_block), so that a mapping destroyed before reset_layout leaks
// nothing; reset_layout deletes the blocks of types 3 and 4. Blocks of types
// 5 to 7 stay with whoever added them (the page writer deletes its own after
// the mapping); remove_page hands the block to its caller; the firmware block
// is never owned, and its owner keeps it alive until the mapping is gone.
//
// The class is polymorphic: the eleven virtual operations below are the
// slots that the memory-kind subclasses override. The base build_mapping
// reports success and builds nothing.
//
// Used by the secondary images of a configuration image (which own their
// mapping), the container reader and writer (loader text), the chain
// element's flash children, the page writer and the update-file writer.
#pragma once

#include <cstdint>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pgmio_enums.h"
#include "streamkit/streamkit.h"
#include "pgmio_export.h"

class PGMIO_LOGICAL_ADDR_DATA;
// Kind of data a block holds (pgmio_bitfield_export.h).
enum PGMIO_FLASH_MAP_DATA_TYPE : int32_t;
class PGMIO_PCF_FILE_INFO;
class PGMIO_BITFIELD;
class PGMIO_BIT_VECTOR;
class PGMIO_CCF;
class ZOD_AVOICE;
class FIO_TEMP_OUTPUT;
struct CCF_PARTITION;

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
    // 0 when every page fits. page_index names the page the caller is about
    // to place (0xFFFFFFFF: every page of the type); the base walks every
    // page whatever it is, the serial and parallel mappings place that page.
    virtual uint32_t assign_page_addresses(PGMIO_CCF* setup, PGMIO_BLOCK_TYPE block_type,
                                           uint32_t page_index = 0xFFFFFFFF);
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
    // The first free start address for n_bytes bytes of block `index` of a
    // type: the start add_raw_block gives a partition placed automatically.
    // Only the active-serial mapping lays out partitions; in the others it
    // is an internal error.
    virtual uint32_t find_free_start_address(PGMIO_CCF* setup, PGMIO_BLOCK_TYPE block_type, uint32_t index,
                                             uint32_t n_bytes);

    // Appends the block to the list of its type (0-7), which then holds it;
    // any other type is the internal error "Unsupported block type".
    void add_page(PGMIO_BLOCK_TYPE block_type, PGMIO_LOGICAL_ADDR_DATA* block);
    // The same for a new block of a type the mapping deletes with itself
    // (main, boot and HEX blocks): the block stays the caller's until the
    // list holds it, so a list that cannot grow (std::bad_alloc) loses none.
    // Returns the block, now the mapping's.
    PGMIO_LOGICAL_ADDR_DATA* add_page(PGMIO_BLOCK_TYPE block_type, std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> block);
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
    // The auto-address flag of block i of a type (0-7); false past the list.
    // Any other type is the internal error "Unsupported block type".
    bool is_page_address_auto(PGMIO_BLOCK_TYPE block_type, uint32_t index) const;
    // After a build: when the setup did not take the address mode asked for
    // its first page (PGMIO_CCF::get_refused_addr_scheme), the warning
    // PGMIO_FIRST_PAGE_ADDRESS_NOT_USED with the page's name, the address
    // given (start, or start to end) and the start the page was placed at.
    void report_unused_first_page_address(const PGMIO_CCF& setup) const;
    // Data of the first block of a type (0-7) named exactly `name`, or null.
    unsigned char* get_page_data(PGMIO_BLOCK_TYPE block_type, const std::string& name) const;
    // Copy-assigns `block` into block i of a type (0-7); an index past the
    // list is the internal error "ptr->size() > index".
    void update_page(PGMIO_BLOCK_TYPE block_type, uint32_t index, const PGMIO_LOGICAL_ADDR_DATA* block);
    // Setters of block i of a type (0-7); past the list nothing happens.
    // The start-address setter sets the auto-address flag after the address.
    void set_page_start_address(PGMIO_BLOCK_TYPE block_type, uint32_t index, uint32_t address, bool is_auto);
    // Sets the reserved end address (0xFFFFFFFF: none).
    void set_page_end_address(PGMIO_BLOCK_TYPE block_type, uint32_t index, uint32_t address);
    void set_page_user_name(PGMIO_BLOCK_TYPE block_type, uint32_t index, const std::string& name);
    uint32_t get_hex_blocks_count() const { return static_cast<uint32_t>(m_hex_blocks.size()); }
    uint32_t get_rbf_blocks_count() const { return static_cast<uint32_t>(m_rbf_blocks.size()); }

    // Deletes the blocks of types 3 and 4 (each list from its last block to
    // its first), then gives every remaining block whose auto-address flag
    // is set the start address 0 and clears the flag. The page writer calls
    // it before a subclass builds the layout again.
    void reset_layout();

    // Empties and refills the partition table: the option-bits block, the
    // firmware block, types 2 and 6 from last to first, then types 3, 4 and
    // 5 from last to first, each with its occupied range. Valid until the
    // next call or the mapping's destruction.
    const std::vector<PGMIO_PARTITION_ENTRY>& get_partition_table();
    // "Instant ON", "Fast POR delay", "Slow POR delay" for 0 to 2, else
    // "Invalid".
    static std::string get_por_delay_name(uint32_t delay);

    // The firmware block (not owned, may be null). The page writer sets it
    // and keeps it alive until the mapping is gone.
    PGMIO_LOGICAL_ADDR_DATA* get_cmf_data_ptr() const { return m_cmf_data; }
    void set_cmf_data_ptr(PGMIO_LOGICAL_ADDR_DATA* block) { m_cmf_data = block; }

    // Sum of the page checksums the programming-image writer adds; the
    // report's notes print it.
    uint32_t get_data_checksum() const { return m_data_checksum; }
    void set_data_checksum(uint32_t checksum) { m_data_checksum = checksum; }
    void add_data_checksum(uint32_t checksum) { m_data_checksum += checksum; }
    // Every map line placed while PGM_AUTO_GENERATE_CFI_HEX_FILE is on.
    const std::string& get_map_text() const { return m_map_text; }
    // Names of the hexadecimal files read as top-boot data, one after another.
    const std::string& get_top_boot_file_names() const { return m_top_boot_file_names; }
    // Running address of the enhanced-device layout.
    uint32_t get_next_free_address() const { return m_next_free_address; }
    void set_next_free_address(uint32_t address) { m_next_free_address = address; }

    // Opens the memory-map report beside the output file when the setup asks
    // for one, and writes its heading (and, unless `suppress_update_line`,
    // the update-only line of an appended update). True when no report is
    // asked for or it was opened; false after posting 210006 with the
    // report's path. The report becomes the file only when it is finished
    // intact (finish_map_report); an earlier file stays until then, and for
    // good when the report is discarded or the mapping destroyed first.
    bool open_map_report(PGMIO_CCF* setup, bool suppress_update_line);
    // Appends `text` to the memory-map report when it is open and good (the
    // page writer's configuration-device lines); false, nothing written,
    // otherwise.
    bool append_map_report(const std::string& text);
    // Ends the memory-map report (its notes, the close and the commit), so
    // that a report that could not be written fails the writer that asked
    // for it. True when no report was open or it was written (210033 tells
    // of it once it is in place: with a batch open, at the batch's commit);
    // false after posting 210006 with the report's path.
    bool finish_map_report();
    // Drops the report in progress, if any, with nothing posted: for a
    // writer that already failed, whose files are not written.
    void discard_map_report();

    // Configuration-device option bits, shared by the legacy and enhanced
    // configuration-device builds (pgmio_flash_mappings_export.h).
    // Fills the option-bits block from the device's option records and the
    // setup's options; the option register's bit count (0 without records).
    uint32_t build_option_bits(PGMIO_CCF* setup, bool first_device, uint32_t user_code,
                               uint32_t option_bits_address);
    // Writes the image checksum into the user-code field of the option bits.
    void set_eprom_auto_usercode(PGMIO_BITFIELD* image);

    // Fills a PUF partition block (0x10000 bytes) from the partition's input
    // files: 0 on success, 7 or 8 when a file could not be stored.
    uint32_t add_puf_data(const CCF_PARTITION& partition, PGMIO_LOGICAL_ADDR_DATA* block);
    // Fills a file-system partition block with the image of its one input
    // file: 0 on success, 9 when the file is missing, 10 when no image could
    // be made.
    uint32_t add_file_system_data(const CCF_PARTITION& partition, PGMIO_LOGICAL_ADDR_DATA* block);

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
    // Memory-map report, open from when the report is started until it is
    // finished or discarded. The stream writes the temporary file of
    // m_map_report_file, which finish_map_report commits after a good
    // close; m_map_report_of is the output file it describes.
    HTL_ZOFSTREAM m_map_report;
    std::unique_ptr<FIO_TEMP_OUTPUT> m_map_report_file;
    std::string m_map_report_of;
    uint32_t m_data_checksum = 0;
    std::string m_top_boot_file_names;
    uint16_t m_loader_ip_version = 0;
    std::string m_map_text;
    std::vector<PGMIO_PARTITION_ENTRY> m_partition_table;
    // Whether a PUF partition without input files was reported: a layout
    // built again (reset_layout, then the same build) does not report it twice.
    bool m_missing_puf_reported = false;
    // While a layout is placed into an image not yet filled with ones: the
    // byte ranges [first, end) place_block copied data into, so that only
    // the other bytes are filled afterwards. Null otherwise.
    std::vector<std::pair<uint64_t, uint64_t>>* m_copied_ranges = nullptr;

private:
    void delete_owned_blocks();
    // Ends the report: its notes, the close and the commit
    // (finish_map_report). False after posting 210006.
    bool close_map_report();
    // The type-4 blocks this mapping read itself (add_rbf_block), which it
    // deletes; blocks of type 4 that callers add stay theirs.
    std::vector<const PGMIO_LOGICAL_ADDR_DATA*> m_own_rbf_blocks;
    // Block `index` of a type, or of the combined view for types outside
    // 0-7; null past the list.
    const PGMIO_LOGICAL_ADDR_DATA* page_or_combined(PGMIO_BLOCK_TYPE block_type, uint32_t index) const;
    // Shared by both parse forms: false (mapping unchanged) on bad text when
    // checked, an internal error otherwise.
    bool parse_mapping_text_impl(const std::string& text, const std::string& device_name, bool lock,
                                 bool checked, uint64_t max_data_bits);
};

// ---- free helpers of the mapping family ---------------------------------

// Chooses and creates the mapping subclass for the setup's configuration
// scheme and configuration device (pcf_info: the device's record, or null to
// take the first of its container). The caller owns *mapping. A
// configuration-device name the database does not know posts 20643 (schemes
// 7, 13, 23 and 24) or 210009 and leaves *mapping null; the result says
// whether a mapping was made.
PGMIO_EXPORT bool pgmio_select_configuration_device(PGMIO_CCF* setup, const ZOD_AVOICE* device,
                                                    PGMIO_FLASH_MAPPING** mapping,
                                                    const PGMIO_PCF_FILE_INFO* pcf_info = nullptr);

// Builds the on-die configuration-flash block "CFM<page>" of the setup's
// current page from the frames (visited from last to first, bits packed
// least significant first without gaps) and stores it through `block`; the
// caller owns it. True.
PGMIO_EXPORT bool pgmio_create_cfm_block(PGMIO_LOGICAL_ADDR_DATA*& block, const std::deque<PGMIO_BIT_VECTOR*>& frames,
                                         PGMIO_CCF* setup);

// Posts the level-2 trace "Device name mismatch (%s, %s) for element child
// index %d flash_index %d" (chain element's flash children).
PGMIO_EXPORT void pgmio_format_device_name_mismatch(const std::string& first, const std::string& second,
                                                    int32_t child_index, int32_t flash_index);

// Stores value into buffer[0..3], least significant byte first.
PGMIO_EXPORT void pgmio_put_u32_le(unsigned char* buffer, uint32_t value);

// The byte with its bit order reversed (bit 0 becomes bit 7), from the one
// 256-entry table of the library.
PGMIO_EXPORT unsigned char pgmio_reverse_bits(unsigned char byte);
// The table itself, for loops over whole buffers.
PGMIO_EXPORT const unsigned char* pgmio_reverse_bits_table();
// Copies n bytes from src to dst, each bit-reversed; dst may equal src.
PGMIO_EXPORT void pgmio_reverse_bits_copy(unsigned char* dst, const unsigned char* src, uint64_t n);
