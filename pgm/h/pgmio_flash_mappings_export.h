// The five memory-kind subclasses of PGMIO_FLASH_MAPPING
// (pgmio_flash_mapping_export.h): the active-serial flash and its cascades
// (PGMIO_ASC_MAPPING), the parallel flash with its option-bits entries, dual
// halves and hexadecimal files (PGMIO_CFI_MAPPING), the on-die configuration
// flash (PGMIO_INTERNAL_CONFIGURATION_MAPPING), and the legacy and enhanced
// configuration devices (PGMIO_OLD_CFG_DEV_MAPPING, PGMIO_GALLOCH_MAPPING).
//
// pgmio_select_configuration_device creates them; the page writer and the
// update-file writer call their build_mapping and delete them through the
// base's virtual destructor. Each subclass keeps the base's ownership rules;
// their destructors add nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "pgmio_flash_mapping_export.h"

class PGMIO_INTERNAL_FLASH_CONSTANTS;
class PGMIO_PCF_OPTIONS;
struct DSET_MK_DEV_OPTIONS_INFO;

using PGMIO_PCF_OPTIONS_LIST = std::vector<PGMIO_PCF_OPTIONS*>;

// Active-serial configuration: one serial flash or a cascade of up to three.
class PGMIO_EXPORT PGMIO_ASC_MAPPING : public PGMIO_FLASH_MAPPING {
public:
    PGMIO_ASC_MAPPING() = default;
    explicit PGMIO_ASC_MAPPING(const PGMIO_PCF_FILE_INFO* pcf_info) : PGMIO_FLASH_MAPPING(pcf_info) {}
    ~PGMIO_ASC_MAPPING() override;

    bool build_mapping(std::deque<PGMIO_BITFIELD*>& images, PGMIO_CCF* setup, bool& does_not_fit,
                       uint32_t* n_bytes, bool update, bool firmware, uint32_t* gap_address,
                       uint32_t* gap_size) override;
    uint32_t assign_page_addresses(PGMIO_CCF* setup, PGMIO_BLOCK_TYPE block_type,
                                   uint32_t page_index = 0xFFFFFFFF) override;

    // Appends to `destination` a data-less copy (size, start, name) of block
    // `index` of a type, or of every block for 0xFFFFFFFF. `unused` is not
    // read. 0.
    virtual uint32_t copy_block_layout(PGMIO_BLOCK_TYPE block_type, PGMIO_FLASH_MAPPING* destination,
                                       PGMIO_CCF* unused, uint32_t index);
    // The same as copy_block_layout.
    virtual uint32_t append_block_layout(PGMIO_BLOCK_TYPE block_type, PGMIO_FLASH_MAPPING* destination,
                                         PGMIO_CCF* unused, uint32_t index);

    // The first free start address for `n_bytes` bytes of block `index` of a
    // type, after the firmware block or the cascade headers.
    uint32_t find_free_start_address(PGMIO_CCF* setup, PGMIO_BLOCK_TYPE block_type, uint32_t index,
                                     uint32_t n_bytes) override;
};

// Parallel flash (and NAND through the same loader).
class PGMIO_EXPORT PGMIO_CFI_MAPPING : public PGMIO_FLASH_MAPPING {
public:
    PGMIO_CFI_MAPPING() = default;
    explicit PGMIO_CFI_MAPPING(const PGMIO_PCF_FILE_INFO* pcf_info) : PGMIO_FLASH_MAPPING(pcf_info) {}
    ~PGMIO_CFI_MAPPING() override;

    bool build_mapping(std::deque<PGMIO_BITFIELD*>& images, PGMIO_CCF* setup, bool& does_not_fit,
                       uint32_t* n_bytes, bool update, bool firmware, uint32_t* gap_address,
                       uint32_t* gap_size) override;
    uint32_t assign_page_addresses(PGMIO_CCF* setup, PGMIO_BLOCK_TYPE block_type,
                                   uint32_t page_index = 0xFFFFFFFF) override;

    // Places page `page` of a type (2 or 5) at the next sector-aligned
    // address; 0, 1 (does not fit) or 5 (NAND reserved block).
    uint32_t setup_page(PGMIO_BLOCK_TYPE block_type, uint32_t page, PGMIO_CCF* setup, uint32_t& next_start,
                        uint32_t sector_size);
    // 0, or 11 after reporting the first overlap of two page slots.
    uint32_t check_page_ranges(PGMIO_CCF* setup);
    // copy_block_layout of the serial mapping with the option-area check;
    // 0 or 11.
    uint32_t copy_block_layout_checked(PGMIO_BLOCK_TYPE block_type, PGMIO_FLASH_MAPPING* destination,
                                       PGMIO_CCF* setup, uint32_t index);
    // Copies one page's layout into `destination` and writes its option-bits
    // entry into `option_buffer` (129 bytes); 0, or 11 past the buffer.
    uint32_t add_page_option_entry(PGMIO_BLOCK_TYPE block_type, uint32_t loader_version,
                                   PGMIO_FLASH_MAPPING* destination, unsigned char* option_buffer,
                                   PGMIO_CCF* setup, uint32_t page);
    // Names the NAND reserved block of the option-bits block, when there is
    // one.
    void set_option_nand_name(const std::string& name);
    // The block list of a type 0-7 itself, null for other types.
    PGMIO_LOGICAL_ADDR_DATA_LIST* get_type_list(PGMIO_BLOCK_TYPE block_type);

    // Dual-flash halves and hexadecimal files.
    // Attaches the secondary image of a half ("CFI_%dMB", locked
    // "DUAL_CFI_SUPPORT" option block) to `half`.
    void build_dual_cfi_half(PGMIO_BITFIELD* half, uint32_t half_n_bytes, const std::string& name,
                             uint32_t loader_version, bool lower);
    // Records of exactly 128 data bytes; false after posting 210006.
    bool write_hex_fixed_records(const unsigned char* data, uint64_t n_bytes, const std::string& path);
    // Records of at most 128 bytes that never cross a 128-byte boundary;
    // `first` starts the file, `last` ends it. False after posting 210006.
    bool write_hex_records(const unsigned char* data, uint32_t start_address, uint64_t n_bytes, bool first,
                           bool last, const std::string& path);

protected:
    // Highest end address after the previous page or file, and the start of
    // the next automatically placed page.
    uint32_t m_last_end = 0xFFFFFFFF;
    uint32_t m_next_start = 0xFFFFFFFF;

private:
    // Step 11 of the build: the dual-flash halves and their files, the
    // images handed to the caller, the automatic hexadecimal file. False,
    // with nothing appended, when a file could not be written.
    bool write_outputs(std::deque<PGMIO_BITFIELD*>& images, std::unique_ptr<PGMIO_BITFIELD> image,
                       PGMIO_CCF* setup, uint32_t loader_version);

    // The file write_hex_records is writing: one temporary file from its
    // first call to its last, then renamed over the target.
    struct HEX_OUTPUT;
    struct HEX_OUTPUT_DELETE {
        void operator()(HEX_OUTPUT* output) const;
    };
    std::unique_ptr<HEX_OUTPUT, HEX_OUTPUT_DELETE> m_hex_output;
};

// The on-die configuration flash of family-73 devices.
class PGMIO_EXPORT PGMIO_INTERNAL_CONFIGURATION_MAPPING : public PGMIO_FLASH_MAPPING {
public:
    PGMIO_INTERNAL_CONFIGURATION_MAPPING() = default;
    explicit PGMIO_INTERNAL_CONFIGURATION_MAPPING(const PGMIO_PCF_FILE_INFO* pcf_info)
        : PGMIO_FLASH_MAPPING(pcf_info) {}
    ~PGMIO_INTERNAL_CONFIGURATION_MAPPING() override;

    // With `update` the update build; gap outputs are set to 0 first.
    bool build_mapping(std::deque<PGMIO_BITFIELD*>& images, PGMIO_CCF* setup, bool& does_not_fit,
                       uint32_t* n_bytes, bool update, bool firmware, uint32_t* gap_address,
                       uint32_t* gap_size) override;

    // Appends to `destination` a data-less copy (name, start, size, bits
    // used) of every block of a type. 0.
    virtual uint32_t copy_block_layout(PGMIO_BLOCK_TYPE block_type, PGMIO_FLASH_MAPPING* destination);

    // Adds the sizes of the page's CFM sectors to `size` and lowers
    // `address` to their lowest address.
    void get_cfm_region(DEV_FAMILY_ENUM family, PGMIO_CONFIG_SCHEME mode, uint32_t page_index,
                        const PGMIO_INTERNAL_FLASH_CONSTANTS* constants, uint64_t& size, uint32_t& address);
    // The user flash region and its gap (gap size 0 and address 0xFFFFFFFF
    // without one).
    void get_ufm_region(DEV_FAMILY_ENUM family, uint32_t die, PGMIO_CONFIG_SCHEME mode,
                        const PGMIO_INTERNAL_FLASH_CONSTANTS* constants, uint64_t& size, uint32_t& address,
                        uint64_t& gap_size, uint32_t& gap_address);
    // Fills the ICB sector and the 64-bit ICB backup from the ICB records
    // and the device options; `key` (or null) holds the key bits.
    void place_option_bits(unsigned char* icb_memory, PGMIO_CONFIG_SCHEME mode,
                           const PGMIO_PCF_OPTIONS_LIST* icb_records, const DSET_MK_DEV_OPTIONS_INFO* options,
                           unsigned char* icb_backup, const unsigned char* key, bool no_cfm1);
    // Sets (value true) or clears `count` bits from `first_bit` on, bit n
    // being bit n mod 8 of byte n / 8.
    static void fill_bits(unsigned char* buffer, uint64_t first_bit, uint64_t count, bool value);
    // Bits used of block i of a type, 0 past the list; other types address
    // the combined view.
    uint64_t get_page_n_bits_used(PGMIO_BLOCK_TYPE block_type, uint32_t index) const;
    // User flash data of `n_bits` bits from a hexadecimal or memory
    // initialization file, in a new buffer the caller frees with delete[];
    // null after posting the failure.
    unsigned char* read_ufm_file(const std::string& path, uint64_t n_bits);
    // The map lines of the lists the four codes name (0 bottom boot, 1 main,
    // 2 top boot, 3 hexadecimal blocks), in the order given.
    void print_block_lines(std::string& text, uint32_t code_0, uint32_t code_1, uint32_t code_2,
                           uint32_t code_3) const;
    // The settings section of the map report.
    void print_internal_flash_settings(std::string& text, const PGMIO_PCF_OPTIONS_LIST* icb_records,
                                       const DSET_MK_DEV_OPTIONS_INFO* options) const;
};

// Legacy configuration devices (user families 25 and 26).
class PGMIO_EXPORT PGMIO_OLD_CFG_DEV_MAPPING : public PGMIO_FLASH_MAPPING {
public:
    PGMIO_OLD_CFG_DEV_MAPPING() = default;
    explicit PGMIO_OLD_CFG_DEV_MAPPING(const PGMIO_PCF_FILE_INFO* pcf_info) : PGMIO_FLASH_MAPPING(pcf_info) {}
    ~PGMIO_OLD_CFG_DEV_MAPPING() override;

    bool build_mapping(std::deque<PGMIO_BITFIELD*>& images, PGMIO_CCF* setup, bool& does_not_fit,
                       uint32_t* n_bytes, bool update, bool firmware, uint32_t* gap_address,
                       uint32_t* gap_size) override;

    // build_option_bits and set_eprom_auto_usercode: the base class.
};

// Enhanced configuration devices (user family 70).
class PGMIO_EXPORT PGMIO_GALLOCH_MAPPING : public PGMIO_FLASH_MAPPING {
public:
    PGMIO_GALLOCH_MAPPING() = default;
    explicit PGMIO_GALLOCH_MAPPING(const PGMIO_PCF_FILE_INFO* pcf_info) : PGMIO_FLASH_MAPPING(pcf_info) {}
    ~PGMIO_GALLOCH_MAPPING() override;

    bool place_block(const PGMIO_LOGICAL_ADDR_DATA_LIST* blocks, uint32_t& highest_end, uint8_t* memory,
                     bool report, uint32_t duplicate_count, std::vector<uint32_t>* ranges,
                     bool reverse_bits) override;
    bool build_mapping(std::deque<PGMIO_BITFIELD*>& images, PGMIO_CCF* setup, bool& does_not_fit,
                       uint32_t* n_bytes, bool update, bool firmware, uint32_t* gap_address,
                       uint32_t* gap_size) override;
    uint32_t assign_page_addresses(PGMIO_CCF* setup, PGMIO_BLOCK_TYPE block_type,
                                   uint32_t page_index = 0xFFFFFFFF) override;
    uint32_t check_overlap(bool place_option_first) override;

    // True when a hexadecimal block starts below the option-bits address or
    // the bottom-boot list is not empty.
    virtual bool check_low_area();

    // Writes the page descriptors (option ids 11, 30, 31, 35).
    void set_page_descriptors(PGMIO_CCF* setup);
    // The local-update address of page `page_index`: 0 when it has its
    // place, 1 when it has none.
    uint32_t assign_update_page_address(uint32_t page_index, uint64_t page_n_bytes, PGMIO_CCF* setup,
                                        uint32_t& next_address);

protected:
    // Set once data wrapped around, a bottom-boot or indexed user data block
    // was placed, or while an indexed user data block is placed: placement
    // and page addressing then refuse to wrap.
    uint8_t m_low_area = 0;
};
