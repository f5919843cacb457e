// Exported classes of the conversion setup.
//
// PGMIO_CCF: the conversion setup, the in-memory description of one
// conversion (output file, configuration device, output options, nine page
// slots of device chains, partial-reconfiguration SOF pages, data files,
// flash layout records and their rankings), with its records CCF_PAGE,
// HEX_FILE, HEX_FILE_LIST, CCF_MBR, CCF_PARTITION, PGMIO_CCF::CCF_RANK and
// PGMIO_CCF_ADD_FILE_OPTIONS. The output dispatch, the conversion engine,
// the flash-image writers, the prechecks and the setup-file reader and
// writer build, fill and query it. Defined in pgm/pgmio/setup/pgmio_cof*.cpp
// (data model and contents in pgmio_cof.cpp and pgmio_cof_contents.cpp,
// per-device security in pgmio_cof_security.cpp, the setup file in
// pgmio_cof_writer.cpp and the reader's files, single-image outputs in
// pgmio_cof_outputs.cpp).
//
// PGMIO_MURMEL_DATA: the process-wide usage-report record of what the last
// conversion did (configuration device, configuration scheme, one short
// record per converted device, page number, two outcome flags). The
// conversion road fills it; nothing inside vellum reads it back: the getters
// are for the suite's tools that send the usage report. Defined in
// pgm/pgmio/setup/pgmio_cof_murmel.cpp.
//
// PGMIO_DVQ_ADVANCED_OPTIONS: the eight advanced conversion options a setup
// file may carry, and the bridge to the developer settings of the settings
// store that the engine and the flash-image writer read (commit writes them,
// init reads them back). Defined in pgm/pgmio/setup/pgmio_cof_advanced.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "pathkit/pathkit.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_enums.h"
#include "pgmio_export.h"
#include "pgmio_list_export.h"

class PGMIO_BITFIELD;
class PGMIO_FILE_OPTIONS;
class PGMIO_FLASH_MAPPING;
class GFPDB_MGR;
class ZOD_AVOICE;
struct DSET_MK_DEV_OPTIONS_INFO;

class PGMIO_EXPORT PGMIO_MURMEL_DATA {
public:
    // One converted device: its display name (at most 31 characters, NUL
    // terminated; "None" for a null or empty name) and eight flags, the first
    // in bit 0. What the flags stand for is fixed by the code that makes the
    // records.
    struct DEVICE_DATA {
        char m_device_name[32] = {};
        uint8_t m_flags = 0;
    };

    static constexpr const char* S_NONE_STR = "None";

    // The one record, made on first use (safely when threads race) and
    // destroyed at process exit.
    static PGMIO_MURMEL_DATA* get_instance();

    // Fills `record` with `name` and the eight flags (flag 1 in bit 0).
    static void fill_device_record(DEVICE_DATA* record, const char* name, bool flag1, bool flag2, bool flag3,
                                   bool flag4, bool flag5, bool flag6, bool flag7, bool flag8);

    // Copies at most 31 characters of `name`; null or empty stores "None".
    void set_cfg_device_name(const char* name);
    const char* get_cfg_device_name() const { return m_cfg_device_name; }

    // A scheme outside 0..24 is stored as 25 (not set or not valid).
    void set_config_scheme(PGMIO_CONFIG_SCHEME scheme);
    PGMIO_CONFIG_SCHEME get_config_scheme() const { return m_config_scheme; }
    // The scheme's display name; the empty text for 25.
    const char* get_config_scheme_str() const;

    void set_page_number(int number) { m_page_number = number; }
    unsigned get_page_number() const { return static_cast<unsigned>(m_page_number); }
    void set_successful_conversion(bool on) { m_successful_conversion = on; }
    bool get_successful_conversion() const { return m_successful_conversion; }
    void set_advanced_options(bool on) { m_advanced_options = on; }
    bool get_advanced_options() const { return m_advanced_options; }

    // The device records. Callers append records made with new; the record
    // owns and deletes them.
    std::deque<DEVICE_DATA*>* get_device_data_list() { return m_device_data_list; }
    size_t get_n_devices() const { return m_device_data_list->size(); }

    PGMIO_MURMEL_DATA(const PGMIO_MURMEL_DATA&) = delete;
    PGMIO_MURMEL_DATA& operator=(const PGMIO_MURMEL_DATA&) = delete;

private:
    PGMIO_MURMEL_DATA();
    ~PGMIO_MURMEL_DATA();

    bool m_successful_conversion = false;
    bool m_advanced_options = false;
    char m_cfg_device_name[32] = {};
    int32_t m_page_number = 0;
    PGMIO_CONFIG_SCHEME m_config_scheme = PGMIO_CS_ILLEGAL;
    std::deque<DEVICE_DATA*>* m_device_data_list;
};

class PGMIO_EXPORT PGMIO_DVQ_ADVANCED_OPTIONS {
public:
    // Values that leave a setting as it is (commit does not write it).
    static constexpr int32_t KEEP_CHECK_STATE = 2;
    static constexpr int32_t KEEP_PLC_ADJUSTMENT = 0;
    static constexpr int32_t KEEP_PAD_BYTES = -1;
    static constexpr int32_t KEEP_BITSLICE_PRE_PADDING = 1;
    // A dummy-clock byte holds the count in its low 4 bits; bit 7 marks it
    // set (only then is it committed). The setup-file reader stores the
    // count with bits 6 and 7.
    static constexpr uint8_t DUMMY_CLK_SET = 0x80;
    static constexpr uint8_t DUMMY_CLK_FROM_FILE = 0xC0;

    // The keep values (the LCVS ID check on), then a first init, which only
    // reloads the settings file and switches the engine-side gate off.
    PGMIO_DVQ_ADVANCED_OPTIONS();
    // Reloads the settings file unless "PGMIO_USING_DVQ_ADVANCED_OPTIONS" is
    // on, so values an unused record committed do not linger.
    ~PGMIO_DVQ_ADVANCED_OPTIONS();

    PGMIO_DVQ_ADVANCED_OPTIONS(const PGMIO_DVQ_ADVANCED_OPTIONS&) = default;
    PGMIO_DVQ_ADVANCED_OPTIONS& operator=(const PGMIO_DVQ_ADVANCED_OPTIONS&) = default;

    // After the first call: reads every option from the settings store when
    // "PGMIO_USING_DVQ_ADVANCED_OPTIONS" is on; otherwise changes nothing.
    void init();
    // Reloads the settings file and writes each option that is not at its
    // keep value; "PGMIO_USING_DVQ_ADVANCED_OPTIONS" tells whether any was.
    void commit();

    int32_t get_ignore_lcvs_id_check_state() const { return m_ignore_lcvs_id_check_state; }
    void set_ignore_lcvs_id_check_state(int state) { m_ignore_lcvs_id_check_state = state; }
    int32_t get_ignore_condone_checks_state() const { return m_ignore_condone_checks_state; }
    void set_ignore_condone_checks_state(int state) { m_ignore_condone_checks_state = state; }
    int32_t get_plc_adjustment() const { return m_plc_adjustment; }
    void set_plc_adjustment(int value) { m_plc_adjustment = value; }
    int32_t get_n_post_chain_bitstream_pad_bytes() const { return m_n_post_chain_pad_bytes; }
    void set_n_post_chain_bitstream_pad_bytes(int n) { m_n_post_chain_pad_bytes = n; }
    int32_t get_n_post_device_bitstream_pad_bytes() const { return m_n_post_device_pad_bytes; }
    void set_n_post_device_bitstream_pad_bytes(int n) { m_n_post_device_pad_bytes = n; }
    int32_t get_bitslice_pre_padding() const { return m_bitslice_pre_padding; }
    void set_bitslice_pre_padding(int value) { m_bitslice_pre_padding = value; }
    uint8_t get_asc_asx1_dummy_clk() const { return m_asx1_dummy_clk; }
    void set_asc_asx1_dummy_clk(unsigned char value) { m_asx1_dummy_clk = value; }
    uint8_t get_asc_asx4_dummy_clk() const { return m_asx4_dummy_clk; }
    void set_asc_asx4_dummy_clk(unsigned char value) { m_asx4_dummy_clk = value; }

private:
    bool m_initialised = false;
    int32_t m_ignore_lcvs_id_check_state = 1;
    int32_t m_ignore_condone_checks_state = KEEP_CHECK_STATE;
    int32_t m_plc_adjustment = KEEP_PLC_ADJUSTMENT;
    int32_t m_n_post_chain_pad_bytes = KEEP_PAD_BYTES;
    int32_t m_n_post_device_pad_bytes = KEEP_PAD_BYTES;
    int32_t m_bitslice_pre_padding = KEEP_BITSLICE_PRE_PADDING;
    uint8_t m_asx1_dummy_clk = 0;
    uint8_t m_asx4_dummy_clk = 0;
};

// Kind of a ranked item or of a flash layout record, compared by number:
// 0 top-boot or main-block file (1 main block where a writer tells them
// apart), 2 configuration page, 3 bottom-boot file, 4 user data file,
// 7 firmware data, 8 raw binary file, 9 partial-reconfiguration page,
// 10 to 14 the kinds of partitions and boot records (10 a partition by
// default, 13 a boot record by default).
enum PGMIO_COF_TREE_ITEM_TYPE : uint32_t {};

// Address mode of a page, compared by number.
enum PGMIO_PAGE_ADDRESS_MODE : uint32_t {
    PGMIO_PAGE_ADDRESS_AUTO = 0,       // the writer places the page
    PGMIO_PAGE_ADDRESS_START_END = 1,  // start and end address given
    PGMIO_PAGE_ADDRESS_START = 2,      // start address given
};

// Result of the setup's prechecks: PGMIO_SRAM_OK or the code of the first
// failure that stopped them. The page writer treats every non-zero code
// alike and writes no file. 3 is not used.
enum PGMIO_SRAM_ERROR_CODE : uint32_t {
    PGMIO_SRAM_OK = 0,
    PGMIO_SRAM_ERR_DEVICE = 1,           // configuration device unknown, unsupported or discontinued
    PGMIO_SRAM_ERR_FILE_SETTINGS = 2,    // output kind does not fit the pages, width or device
    PGMIO_SRAM_ERR_DEVICE_MISMATCH = 4,  // the configuration device cannot configure a chain device
    PGMIO_SRAM_ERR_FILE_NAME = 5,        // illegal output file name
    PGMIO_SRAM_ERR_NO_POF = 6,           // an update setup has no input in its POF data item
    PGMIO_SRAM_ERR_MISSING_FILE = 7,     // a missing input file or required update setting
    PGMIO_SRAM_ERR_ADDRESS = 8,          // illegal page numbers, page or option addresses
    PGMIO_SRAM_ERR_MODE = 9,             // scheme, file kind or key material not usable
    PGMIO_SRAM_ERR_PARSE = 10,           // setup read with errors, or a malformed output name
    PGMIO_SRAM_ERR_HELPER_DEVICE = 11,   // flash-loader device missing or without support
    PGMIO_SRAM_ERR_CASCADE = 12,         // the scheme does not allow a cascaded chain
    PGMIO_SRAM_ERR_BLOCK_ALIGN = 13,     // page start on a large serial flash not a multiple of 256
    PGMIO_SRAM_ERR_HIOF_CHAIN = 14,      // HPS I/O output with several pages or a cascaded chain
    PGMIO_SRAM_ERR_HIOF_DEVICE = 15,     // HPS I/O output for a device without HPS I/O data
    PGMIO_SRAM_ERR_KEY_MISMATCH = 16,    // the keys of the two pages of an on-die flash setup differ
    PGMIO_SRAM_ERR_FIF = 17,             // fault injection needs an uncompressed raw binary output
    PGMIO_SRAM_ERR_ENCRYPT_COMPRESS = 18,  // encryption with compression on a device that cannot
};

// Slot of the firmware page among the nine page slots.
inline constexpr uint32_t CCF_PAGE_CMF = 8;
// Columns of an active-parallel page.
inline constexpr uint32_t PGMIO_APF_WCAS_WIDTH = 3;

// One page of a setup: the device chains of its columns and its place in
// the target memory. The page owns every chain element in its columns and
// deletes them all when it is destroyed (keys included: an element is
// never left behind for a caller that no longer knows it).
class PGMIO_EXPORT CCF_PAGE {
public:
    static constexpr uint32_t MAX_COLUMNS = 8;

    CCF_PAGE(uint32_t n_columns, uint32_t page_flags);
    virtual ~CCF_PAGE();
    // Two pages would delete the same elements.
    CCF_PAGE(const CCF_PAGE&) = delete;
    CCF_PAGE& operator=(const CCF_PAGE&) = delete;

    uint32_t m_n_columns = 1;
    uint32_t m_page_flags = 0;  // bit n: page number n (0 to 8)
    uint32_t m_start_address = 0;
    uint32_t m_end_address = 0xFFFFFFFF;
    uint32_t m_requested_extra_space = 0;
    std::string m_user_name;
    PGMIO_LIST<PGM_CHAIN_ELEMENT*> m_columns[MAX_COLUMNS];  // index in a column = chain position
    uint8_t m_padding_mask = 0;
    PGMIO_PAGE_ADDRESS_MODE m_addr_mode = PGMIO_PAGE_ADDRESS_AUTO;
    // The mode the last set_addr_scheme asked for when it was not stored
    // (page 0 placed automatically); AUTO when the last one was stored.
    PGMIO_PAGE_ADDRESS_MODE m_refused_addr_mode = PGMIO_PAGE_ADDRESS_AUTO;
};

// A data file placed beside the pages in the target memory: the offset is
// its start address (applied when absolute addressing is off); the end
// address holds the second value that add_hex_file and add_rbf_file store.
struct PGMIO_EXPORT HEX_FILE {
    HEX_FILE() = default;
    HEX_FILE(const FIO_PATH& path, uint32_t offset, bool little_endian)
        : m_path(path), m_offset(offset), m_little_endian(little_endian) {}

    FIO_PATH m_path;
    std::string m_name;  // display name; no operation of the setup reads it
    uint32_t m_offset = 0;
    uint32_t m_end_address = 0;
    bool m_absolute_addressing = true;
    // Byte swap of hexadecimal files, bit reversal of raw binary files.
    bool m_little_endian = false;
};

// A master boot record of a flash layout.
struct PGMIO_EXPORT CCF_MBR {
    std::string m_name;  // never empty in a setup
    PGMIO_COF_TREE_ITEM_TYPE m_type = PGMIO_COF_TREE_ITEM_TYPE(13);
    uint32_t m_start = 0;  // the two values handed on to the flash block
    uint32_t m_end = 0;
    uint32_t m_size = 0;              // bytes; above 0 in a setup
    const uint8_t* m_data = nullptr;  // not owned; null fills the block with 0xFF
};

// A partition of a flash layout with its input files.
struct PGMIO_EXPORT CCF_PARTITION {
    struct PGMIO_EXPORT FILE_ENTRY {
        uint32_t m_kind = 0;
        FIO_PATH m_path;
    };

    std::string m_name;  // never empty in a setup
    PGMIO_COF_TREE_ITEM_TYPE m_type = PGMIO_COF_TREE_ITEM_TYPE(10);
    PGMIO_PAGE_ADDRESS_MODE m_addr_mode = PGMIO_PAGE_ADDRESS_AUTO;
    uint32_t m_start = 0;
    uint32_t m_end = 0;
    uint32_t m_size = 0;  // bytes; above 0 in a setup
    std::vector<FILE_ENTRY> m_files;
};

// The setup's five data-file lists.
class PGMIO_EXPORT HEX_FILE_LIST : public PGMIO_LIST<HEX_FILE> {
public:
    HEX_FILE_LIST() = default;
    HEX_FILE_LIST(const HEX_FILE_LIST&) = default;
    HEX_FILE_LIST& operator=(const HEX_FILE_LIST&) = default;
    ~HEX_FILE_LIST() override;
};

// Options of a SOF added with add_sof_file, copied into the new element.
struct PGMIO_EXPORT PGMIO_CCF_ADD_FILE_OPTIONS {
    bool m_build_pcf_tree = false;        // first flag of create_chain_element
    bool m_create_pgm_bitstream = false;  // its second flag
    bool m_seu_recovery_enabled = false;
    FIO_PATH m_fw_source;
    FIO_PATH m_smsf_path;
    FIO_PATH m_pr_base_sof_path;
    bool m_rsu_boot = false;
    FIO_PATH m_ccert_file;
};

// The list operations are defined once, in pgm/pgmio/setup/pgmio_cof_list.cpp,
// for these five instances.
extern template class PGMIO_LIST<HEX_FILE>;
extern template class PGMIO_LIST<PGM_CHAIN_ELEMENT*>;
extern template class PGMIO_LIST<CCF_PAGE*>;
extern template class PGMIO_LIST<CCF_MBR>;
extern template class PGMIO_LIST<CCF_PARTITION>;

// The conversion setup. A device is addressed by (pos, column, page), in that
// order and last among the arguments; page -1 stands for the current page;
// an index out of range makes the operation fail quietly (false, 0, null,
// a shared empty path or an empty text; a setter changes nothing).
class PGMIO_EXPORT PGMIO_CCF {
public:
    struct CCF_RANK {
        uint32_t m_type = 0;  // PGMIO_COF_TREE_ITEM_TYPE by number
        uint32_t m_index = 0;
    };

    // Columns of an active-parallel page.
    static constexpr uint32_t AP_CONF_MASTER = 0;
    static constexpr uint32_t AP_HIGH_BYTE = 1;
    static constexpr uint32_t AP_LOW_BYTE = 2;

    // The five arguments after the page count are not used (clock and
    // divisor live in the file options).
    PGMIO_CCF(FIO_PATH output_file, std::string device, PGMIO_FILE_OPTIONS* options, unsigned width,
              unsigned n_pages, bool unused1, double unused_clock, double unused_divisor, bool unused2,
              bool unused3);
    virtual ~PGMIO_CCF();
    // A copy would share pages (and through them chain elements) with the
    // setup it came from; nothing copies a setup.
    PGMIO_CCF(const PGMIO_CCF&) = delete;
    PGMIO_CCF& operator=(const PGMIO_CCF&) = delete;

    // ---- Pages (pgmio_cof.cpp)
    bool set_n_pages(unsigned n);
    unsigned get_n_pages() const { return m_n_pages; }
    bool set_page(unsigned page);
    unsigned get_page() const { return m_page; }
    void set_next_page();
    void set_prev_page();
    bool set_width(unsigned width);
    unsigned get_width() const { return m_width; }
    bool set_page_number(unsigned number, unsigned page);
    bool clr_page_number(unsigned number, unsigned page);
    void set_page_table(unsigned number, unsigned slot);
    unsigned get_page_table(unsigned slot) const;
    unsigned get_page_flags(unsigned slot) const;
    void set_start_address(unsigned address, unsigned page);
    void set_end_address(unsigned address, unsigned page);
    void set_requested_extra_space(unsigned bytes, unsigned page);
    unsigned get_start_address(unsigned page) const;
    unsigned get_end_address(unsigned page) const;
    unsigned get_requested_extra_space(unsigned page) const;
    void set_padding_mask(unsigned char mask, unsigned page);
    unsigned char get_padding_mask(unsigned page) const;
    void set_page_user_name(std::string name, unsigned page);
    std::string get_page_user_name(unsigned page) const;
    void set_addr_scheme(unsigned page, PGMIO_PAGE_ADDRESS_MODE mode);
    PGMIO_PAGE_ADDRESS_MODE get_addr_scheme(unsigned page) const;
    // The address mode asked for page 0 that the first-page rule did not
    // store (its start and end addresses are stored all the same); AUTO when
    // the last request was stored or asked for AUTO, and for other pages.
    PGMIO_PAGE_ADDRESS_MODE get_refused_addr_scheme(unsigned page) const;

    // ---- Chains of a page (pgmio_cof.cpp, pgmio_cof_contents.cpp)
    bool add_chain_element(PGM_CHAIN_ELEMENT* element, unsigned pos, unsigned column, unsigned page);
    bool add_sof_file(FIO_PATH* sof, unsigned pos, unsigned column, unsigned page,
                      PGMIO_CCF_ADD_FILE_OPTIONS* options = nullptr);
    bool del_sof_file(unsigned pos, unsigned column, unsigned page);
    bool move_up_sof_files(unsigned first, unsigned count, unsigned column, unsigned page);
    bool move_down_sof_files(unsigned first, unsigned count, unsigned column, unsigned page);
    bool clear_chain(unsigned column, unsigned page);
    std::vector<PGM_CHAIN_ELEMENT*> get_device_chain(unsigned column, unsigned page) const;
    PGM_CHAIN_ELEMENT* get_element(unsigned pos, unsigned column, unsigned page) const;
    const FIO_PATH& get_sof_file(unsigned pos, unsigned column, unsigned page) const;
    const FIO_PATH& get_hps_file(unsigned pos, unsigned column, unsigned page) const;
    unsigned get_n_sof_files(unsigned column, unsigned page) const;
    bool add_hps_file(FIO_PATH* hps, unsigned pos, unsigned column, unsigned page);
    bool del_hps_file(unsigned pos, unsigned column, unsigned page);
    bool add_cmf_data(unsigned index);

    // ---- Partial-reconfiguration SOF pages, by position in m_pr_sof_pages
    bool add_pr_sof_file(FIO_PATH* sof, unsigned index, PGMIO_PAGE_ADDRESS_MODE mode, unsigned start,
                         unsigned end, std::string user_name);
    unsigned get_n_pr_sof_pages() const { return static_cast<unsigned>(m_pr_sof_pages.size()); }
    const FIO_PATH& get_pr_sof_file(unsigned index) const;
    std::vector<PGM_CHAIN_ELEMENT*> get_pr_sof_device_chain(unsigned index) const;
    PGMIO_PAGE_ADDRESS_MODE get_pr_sof_addr_scheme(unsigned index) const;
    void set_pr_sof_addr_scheme(unsigned index, PGMIO_PAGE_ADDRESS_MODE mode);
    unsigned get_pr_sof_start_address(unsigned index) const;
    void set_pr_sof_start_address(unsigned address, unsigned index);
    unsigned get_pr_sof_end_address(unsigned index) const;
    void set_pr_sof_end_address(unsigned address, unsigned index);
    std::string get_pr_sof_user_name(unsigned index) const;

    // ---- Data files
    bool add_top_boot_file(HEX_FILE* file, unsigned index, unsigned offset);
    bool add_main_block_file(HEX_FILE* file, unsigned index, unsigned offset);
    bool add_bottom_boot_file(HEX_FILE* file, unsigned index, unsigned offset);
    bool add_hex_file(HEX_FILE* file, unsigned index, unsigned offset, unsigned value);
    bool add_rbf_file(HEX_FILE* file, unsigned index, unsigned offset, unsigned value);
    bool del_top_boot_file(unsigned index);
    bool del_main_block_file(unsigned index);
    bool del_bottom_boot_file(unsigned index);
    bool move_up_top_boot_files(unsigned first, unsigned count);
    bool move_down_top_boot_files(unsigned first, unsigned count);
    bool move_up_main_block_files(unsigned first, unsigned count);
    bool move_down_main_block_files(unsigned first, unsigned count);
    bool move_up_bottom_files(unsigned first, unsigned count);
    bool move_down_bottom_files(unsigned first, unsigned count);
    const HEX_FILE& get_top_boot_file(unsigned i) const;
    const HEX_FILE& get_main_block_file(unsigned i) const;
    const HEX_FILE& get_bottom_boot_file(unsigned i) const;
    const HEX_FILE& get_hex_file(unsigned i) const;
    const HEX_FILE& get_rbf_file(unsigned i) const;
    unsigned get_n_top_boot_files() const { return static_cast<unsigned>(m_top_boot_files.size()); }
    unsigned get_n_main_block_files() const { return static_cast<unsigned>(m_main_block_files.size()); }
    unsigned get_n_bottom_boot_files() const { return static_cast<unsigned>(m_bottom_boot_files.size()); }
    unsigned get_n_hex_files() const { return static_cast<unsigned>(m_hex_files.size()); }
    unsigned get_n_rbf_files() const { return static_cast<unsigned>(m_rbf_files.size()); }

    // ---- Flash layout records and rankings
    bool add_mbr(unsigned index, CCF_MBR mbr);
    bool add_partition(unsigned index, CCF_PARTITION partition);
    CCF_MBR get_mbr(unsigned pos) const;
    PGMIO_LIST<CCF_MBR> get_mbrs(PGMIO_COF_TREE_ITEM_TYPE type) const;
    CCF_MBR get_mbr(PGMIO_COF_TREE_ITEM_TYPE type, unsigned pos) const;
    CCF_PARTITION get_partition(unsigned pos) const;
    PGMIO_PAGE_ADDRESS_MODE get_partition_addr_scheme(unsigned pos) const;
    PGMIO_LIST<CCF_PARTITION> get_partitions(PGMIO_COF_TREE_ITEM_TYPE type) const;
    unsigned get_n_mbrs() const { return static_cast<unsigned>(m_mbrs.size()); }
    unsigned get_n_partitions() const { return static_cast<unsigned>(m_partitions.size()); }
    std::list<CCF_RANK>* get_rankings() { return &m_rankings; }
    void reverse_rankings();

    // ---- Derived values and checks (pgmio_cof_contents.cpp)
    unsigned get_cascaded_asc_count();
    unsigned get_final_cascaded_asc_count();
    void set_final_cascaded_asc_count(unsigned n);
    void set_default_prog_mode();
    bool ap_cof_upgrade();
    bool check_file_options(const ZOD_AVOICE* device);

    // ---- Accessors backed by the file options (which must be set)
    bool get_lcvs_bin() const;
    void set_lcvs_bin(bool on);
    bool get_sof_rpd() const;
    void set_sof_rpd(bool on);
    bool is_rsu_upgrade() const;
    void set_rsu_upgrade(bool on);
    bool get_auto_inc_user_code() const;
    void set_auto_inc_user_code(bool on);
    bool get_hex_address_count_down() const;
    void set_hex_address_count_down(bool on);
    unsigned get_hex_start_address() const;
    void set_hex_start_address(unsigned address);
    bool use_chksum_as_usercode() const;
    void use_chksum_as_usercode(bool on);
    PGMIO_CONFIG_SCHEME get_passive_prog_mode() const;
    void set_passive_prog_mode(PGMIO_CONFIG_SCHEME scheme);
    double get_int_clk_freq() const;
    void set_int_clk_freq(std::string text);
    void set_ext_clk(bool external);
    double get_freq_div() const;
    void set_freq_div(double divisor);
    unsigned get_user_code() const;
    void set_user_code(unsigned code);
    bool get_prog_res() const;
    void set_prog_res(bool on);
    bool get_low_voltage_eprom() const;
    void set_low_voltage_eprom(bool on);
    void set_use_compression(bool on);
    void set_device(std::string* name);

    // ---- Plain accessors
    PGMIO_FILE_OPTIONS* get_file_options() const { return m_file_options; }
    void set_file_options(PGMIO_FILE_OPTIONS* options) { m_file_options = options; }
    PGMIO_DVQ_ADVANCED_OPTIONS* get_dvq_advanced_options() const { return m_dvq_advanced_options; }
    void set_dvq_advanced_options(PGMIO_DVQ_ADVANCED_OPTIONS* options) { m_dvq_advanced_options = options; }
    unsigned get_option_start_address() const { return m_option_start_address; }
    void set_option_start_address(unsigned address) { m_option_start_address = address; }
    unsigned get_nrb_addr() const { return m_nrb_addr; }
    void set_nrb_addr(unsigned address) { m_nrb_addr = address; }
    unsigned get_max_nrb_addr() const { return m_max_nrb_addr; }
    void set_max_nrb_addr(unsigned address) { m_max_nrb_addr = address; }
    unsigned get_nrb_size() const { return m_nrb_size; }
    void set_nrb_size(unsigned size) { m_nrb_size = size; }
    const FIO_PATH& get_output_file() const { return m_output_file; }
    void set_output_file(FIO_PATH* path) { m_output_file = *path; }
    FIO_PATH get_diff_path() const { return m_diff_path; }
    void set_diff_path(FIO_PATH path) { m_diff_path = std::move(path); }
    const FIO_PATH& get_hlpr_file() const { return m_hlpr_file; }
    void set_hlpr_file(FIO_PATH* path) { m_hlpr_file = *path; }
    FIO_PATH get_mem_map_file_path() const { return m_mem_map_file_path; }
    void set_mem_map_file_path(FIO_PATH path) { m_mem_map_file_path = std::move(path); }
    FIO_PATH get_auto_create_rpd_path() const { return m_auto_create_rpd_path; }
    void set_auto_create_rpd_path(FIO_PATH path) { m_auto_create_rpd_path = std::move(path); }
    const std::string* get_device() const { return &m_device; }
    const std::string* get_hlpr_device() const { return &m_hlpr_device; }
    void set_hlpr_device(std::string* name) { m_hlpr_device = *name; }
    bool get_pof_hex() const { return m_pof_hex; }
    void set_pof_hex(bool on) { m_pof_hex = on; }
    bool get_mem_map_file() const { return m_mem_map_file; }
    void set_mem_map_file(bool on) { m_mem_map_file = on; }
    unsigned get_version() const { return m_version; }
    void set_version(unsigned version) { m_version = version; }
    uint16_t get_pfl_cfi_pof_version() const { return m_pfl_cfi_pof_version; }
    void set_pfl_cfi_pof_version(uint16_t version) { m_pfl_cfi_pof_version = version; }
    bool is_apnd_remote_update() const { return m_apnd_remote_update; }
    void set_apnd_remote_update(bool on) { m_apnd_remote_update = on; }
    bool is_base_remote_update() const { return m_base_remote_update; }
    void set_base_remote_update(bool on) { m_base_remote_update = on; }
    bool is_base_local_update() const { return m_base_local_update; }
    void set_base_local_update(bool on) { m_base_local_update = on; }
    bool is_apnd_local_update() const { return m_apnd_local_update; }
    void set_apnd_local_update(bool on) { m_apnd_local_update = on; }
    bool is_complete_local_update() const { return m_complete_local_update; }
    void set_complete_local_update(bool on) { m_complete_local_update = on; }
    bool compiler_flow() const { return m_compiler_flow; }
    void set_compiler_flow(bool on) { m_compiler_flow = on; }
    bool start_from_next_block() const { return m_start_from_next_block; }
    void set_start_from_next_block(bool on) { m_start_from_next_block = on; }
    bool is_parse_error() const { return m_parse_error; }
    void set_parse_error(bool on) { m_parse_error = on; }
    // The five key-programming switches, bits 0 to 4 (bit 0 is also read by
    // is_aes_supported); the setter keeps only those bits.
    uint8_t get_key_prog_options() const { return m_key_prog_options; }
    void set_key_prog_options(uint8_t options) { m_key_prog_options = options & KEY_PROG_OPTION_MASK; }
    bool get_no_dvq_limits() const { return m_no_dvq_limits; }
    void set_no_dvq_limits(bool on) { m_no_dvq_limits = on; }
    bool is_option_reg_used() const { return m_option_reg_used; }
    void set_is_option_reg_used(bool on) { m_option_reg_used = on; }
    bool get_is_nrb_reg_used() const { return m_nrb_reg_used; }
    void set_is_nrb_reg_used(bool on) { m_nrb_reg_used = on; }
    bool is_cmf_reg_used() const { return m_cmf_reg_used; }
    void set_is_cmf_reg_used(bool on) { m_cmf_reg_used = on; }
    // Also the guard of reverse_rankings: true once the rankings are reversed.
    bool is_hdvq_flow() const { return m_hdvq_flow; }
    void set_hdvq_flow(bool on) { m_hdvq_flow = on; }
    bool get_dynamic_cmp() const { return m_dynamic_cmp; }
    void set_dynamic_cmp(bool on) { m_dynamic_cmp = on; }
    bool get_create_fif_file() const { return m_create_fif_file; }
    void set_create_fif_file(bool on) { m_create_fif_file = on; }
    bool get_create_cvp_file() const { return m_create_cvp_file; }
    void set_create_cvp_file(bool on) { m_create_cvp_file = on; }
    bool get_create_hps_iocsr_file() const { return m_create_hps_iocsr_file; }
    void set_create_hps_iocsr_file(bool on) { m_create_hps_iocsr_file = on; }
    bool get_auto_create_rpd() const { return m_auto_create_rpd; }
    void set_auto_create_rpd(bool on) { m_auto_create_rpd = on; }
    bool get_rpd_little_endian() const { return m_rpd_little_endian; }
    void set_rpd_little_endian(bool on) { m_rpd_little_endian = on; }
    bool get_use_scrub() const { return m_use_scrub; }
    void set_use_scrub(bool on) { m_use_scrub = on; }
    bool get_use_clearset_scrub() const { return m_use_clearset_scrub; }
    void set_use_clearset_scrub(bool on) { m_use_clearset_scrub = on; }
    bool get_write_block_memory_contents() const { return m_write_block_memory_contents; }
    void set_write_block_memory_contents(bool on) { m_write_block_memory_contents = on; }
    bool get_ignore_lcvs_id_check() const { return m_ignore_lcvs_id_check; }
    void set_ignore_lcvs_id_check(bool on) { m_ignore_lcvs_id_check = on; }
    bool get_ignore_condone_check() const { return m_ignore_condone_check; }
    void set_ignore_condone_check(bool on) { m_ignore_condone_check = on; }
    bool get_create_helper_rbf() const { return m_create_helper_rbf; }
    void set_create_helper_rbf(bool on) { m_create_helper_rbf = on; }
    unsigned get_prompt_cascaded_asc_count() const { return m_prompt_cascaded_asc_count; }
    void set_prompt_cascaded_asc_count(unsigned n) { m_prompt_cascaded_asc_count = n; }
    unsigned get_extra_front_padding_bit_count() const { return m_extra_front_padding_bit_count; }
    void set_extra_front_padding_bit_count(unsigned n) { m_extra_front_padding_bit_count = n; }
    std::string get_boot_page() const { return m_boot_page; }
    void set_boot_page(std::string page) { m_boot_page = std::move(page); }
    DSET_MK_DEV_OPTIONS_INFO* get_internal_configuration_option() const { return m_internal_configuration_option; }
    void set_internal_configuration_option(DSET_MK_DEV_OPTIONS_INFO* options) {
        m_internal_configuration_option = options;
    }
    FIO_PATH get_ru_boot_image_path() const { return m_ru_boot_image_path; }
    void set_ru_boot_image_path(const FIO_PATH& path) { m_ru_boot_image_path = path; }
    FIO_PATH get_app_image_path() const { return m_app_image_path; }
    void set_app_image_path(const FIO_PATH& path) { m_app_image_path = path; }
    FIO_PATH get_app_image_hps_path() const { return m_app_image_hps_path; }
    void set_app_image_hps_path(const FIO_PATH& path) { m_app_image_hps_path = path; }
    bool is_app_image_only() const { return m_app_image_only; }
    void set_app_image_only(bool on) { m_app_image_only = on; }
    unsigned long get_rsu_version() const { return m_rsu_version; }
    void set_rsu_version(const unsigned long& version) { m_rsu_version = static_cast<uint32_t>(version); }
    bool is_firmware_only() const { return m_firmware_only; }
    void set_firmware_only(bool on) { m_firmware_only = on; }

    // ---- Per-device security and signing settings (pgmio_cof_security.cpp)
    std::string get_key1_id(unsigned pos, unsigned column, unsigned page) const;
    std::string get_key2_id(unsigned pos, unsigned column, unsigned page) const;
    void set_key1_id(std::string text, unsigned pos, unsigned column, unsigned page);
    void set_key2_id(std::string text, unsigned pos, unsigned column, unsigned page);
    FIO_PATH* get_keyf1_path(unsigned pos, unsigned column, unsigned page) const;
    FIO_PATH* get_keyf2_path(unsigned pos, unsigned column, unsigned page) const;
    void set_keyf1_path(FIO_PATH& path, unsigned pos, unsigned column, unsigned page);
    void set_keyf2_path(FIO_PATH& path, unsigned pos, unsigned column, unsigned page);
    FIO_PATH* get_kpf_path(unsigned pos, unsigned column, unsigned page) const;
    void set_kpf_path(FIO_PATH& path, unsigned pos, unsigned column, unsigned page);
    bool is_gen_kpf(unsigned pos, unsigned column, unsigned page) const;
    void set_gen_kpf(bool on, unsigned pos, unsigned column, unsigned page);
    FIO_PATH* get_hek_path(unsigned pos, unsigned column, unsigned page) const;
    void set_hek_path(const FIO_PATH& path, unsigned pos, unsigned column, unsigned page);
    bool is_gen_hcrypt_lockto(unsigned pos, unsigned column, unsigned page) const;
    void set_gen_hcrypt_lockto(bool on, unsigned pos, unsigned column, unsigned page);
    FIO_PATH* get_gen_hcrypt_lockto_path(unsigned pos, unsigned column, unsigned page) const;
    void set_gen_hcrypt_lockto_path(FIO_PATH& path, unsigned pos, unsigned column, unsigned page);
    bool is_use_hcrypt_lockto(unsigned pos, unsigned column, unsigned page) const;
    FIO_PATH get_use_hcrypt_lockto_path(unsigned pos, unsigned column, unsigned page) const;
    void set_use_hcrypt_lockto(bool use, FIO_PATH path, unsigned pos, unsigned column, unsigned page);
    FIO_PATH get_password_path(unsigned pos, unsigned column, unsigned page) const;
    void set_password_path(const FIO_PATH& path, unsigned pos, unsigned column, unsigned page);
    bool is_volatile_encryption(unsigned pos, unsigned column, unsigned page) const;
    void set_volatile_encryption(bool on, unsigned pos, unsigned column, unsigned page);
    void set_volatile_encryption(bool on);
    bool get_finalize_encryption_later(unsigned pos, unsigned column, unsigned page) const;
    void set_finalize_encryption_later(bool on, unsigned pos, unsigned column, unsigned page);
    unsigned long get_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM option, unsigned pos, unsigned column,
                                          unsigned page) const;
    void set_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM option, unsigned long value, unsigned pos,
                                 unsigned column, unsigned page);
    void set_compress_bitstream(unsigned pos, unsigned column, unsigned page);
    bool is_bitstream_cmp_enabled(unsigned pos, unsigned column, unsigned page) const;
    bool is_bitstream_encrypt_enabled(unsigned pos, unsigned column, unsigned page) const;
    void set_decompression_pr_bitstream(unsigned pos, unsigned column, unsigned page);
    void set_decryption_pr_bitstream(unsigned pos, unsigned column, unsigned page);
    bool is_decompression_pr_bitstream(unsigned pos, unsigned column, unsigned page) const;
    bool is_decryption_pr_bitstream(unsigned pos, unsigned column, unsigned page) const;
    std::string get_ccert_file(unsigned pos, unsigned column, unsigned page) const;
    void set_ccert_file(std::string file, unsigned pos, unsigned column, unsigned page);
    std::string get_fw_source(unsigned pos, unsigned column, unsigned page) const;
    void set_fw_source(std::string file, unsigned pos, unsigned column, unsigned page);
    PGM_SIGNING_TOOL_SETTINGS get_signing_tool(unsigned pos, unsigned column, unsigned page) const;
    void set_signing_tool(PGM_SIGNING_TOOL_SETTINGS settings, unsigned pos, unsigned column, unsigned page);
    bool get_signing_settings(std::vector<std::string>& settings, std::string& text, unsigned pos, unsigned column,
                              unsigned page);
    unsigned long get_alias_key_tweak() const { return m_alias_key_tweak; }
    void set_alias_key_tweak(const unsigned long& tweak) { m_alias_key_tweak = static_cast<uint32_t>(tweak); }
    bool is_aes_supported(const ZOD_AVOICE* device) const;
    // Writes one key-programming (EKP) file for every chain element marked
    // through set_gen_kpf, at its set_kpf_path path (pgmio_cof_keyprog.cpp):
    // true when every marked element got its file (also with no pages),
    // false at the first element that failed, with the failure posted.
    // `pof_file` is the programmer object file whose ICB words the
    // internal-flash family merges its key into; other families ignore it.
    bool generate_key_prog_file(FIO_PATH pof_file);
    static std::string strip_key_value_from_keyid(std::string text);

    // ---- Setup files and single-image outputs
    // Writes the setup as a conversion-setup XML file (pgmio_cof_writer.cpp).
    bool write_cof(FIO_PATH file);
    // Reads a conversion-setup file, XML or the older sectioned form, into
    // `setup`; `is_nand` (may be null) tells whether the configuration
    // device is a NAND flash; `allow_cvp` allows the CvP marking.
    static bool read_cof(FIO_PATH file, PGMIO_CCF* setup, bool* is_nand, bool allow_cvp);
    // One image as a programmer object file (pgmio_cof_outputs.cpp).
    static bool write_pof(const FIO_PATH& file, const PGMIO_BITFIELD* image, const ZOD_AVOICE* device);
    // The first element's sensitivity map as a hexadecimal record file.
    bool write_smh();

    // ---- Setup prechecks (pgmio_cof_precheck.cpp)
    // Holds the setup against its output file name, the requested output
    // kinds, the scheme, the chain devices and the configuration device
    // before a programming file is written; sets the output switches the
    // output extension asks for. `skip_mode_check` leaves out the scheme
    // check of the chain devices (incomplete bitstreams). PGMIO_SRAM_OK or
    // the code of the failure that stopped it, its message shown; the
    // caller writes no file on a non-zero code.
    PGMIO_SRAM_ERROR_CODE precheck_list(bool skip_mode_check);
    // The scheme test of precheck_list alone, for the conversion to ask
    // before it builds a bitstream: posts 16051 and answers
    // PGMIO_SRAM_ERR_MODE for the first chain device of the pages from
    // `first_page` on that cannot be configured in the setup's scheme.
    // Outputs and inputs that precheck_list lets through without the test
    // (data, programming-bitstream and hexadecimal-copy outputs, raw binary
    // inputs) answer PGMIO_SRAM_OK; so do a setup of the compiler flow and
    // a device without programming-control records, which precheck_list
    // holds itself.
    PGMIO_SRAM_ERROR_CODE precheck_scheme_support(unsigned first_page);

    // ---- Internal-configuration prechecks (pgmio_cof_oncheck.cpp)
    // The checks of a setup for a device with on-die configuration flash
    // (schemes 14 to 19). The chain check makes the width 1, checks each
    // page's single device and image against the scheme, dual-boot and key
    // rules and on success names the device's package as the configuration
    // device with scheme 14; `reading_setup` true (the setup-file reader)
    // leaves out the encrypted-only warning. The page check checks page
    // flags and names and validates the user-flash source of the on-die
    // options (set back to 0 when unusable). PGMIO_SRAM_OK or the code of the
    // first failure, its message posted.
    PGMIO_SRAM_ERROR_CODE precheck_internal_configuration_chain(bool reading_setup);
    PGMIO_SRAM_ERROR_CODE precheck_internal_configuration_page();

    // ---- Remote and local update (pgmio_cof_ru_info.cpp)
    // Reads what the base image of an update says into `options`: the
    // scheme, the option values of the configuration device's option block
    // and the remote-update record; `update_mode` (in and out) holds the
    // update-mode byte. `remote_update` false asks for local-update
    // information. `mapping` (may be null) receives a block per present
    // page; `page1_address` (may be null) the local-update page-1 address.
    // `file_name` names the base file in a message (the device name stands
    // in when it is empty). True when the information is complete; the
    // option use_eprom_auto_usercode is cleared on every path. A base whose
    // option block, page table or pages lie outside its data posts
    // EPGMIO_CRC_ERROR and answers false.
    static bool get_ru_info(const PGMIO_BITFIELD* image, const ZOD_AVOICE* device, PGMIO_FILE_OPTIONS* options,
                            uint8_t& update_mode, bool remote_update, PGMIO_FLASH_MAPPING* mapping,
                            uint32_t* page1_address, std::string file_name);
    // The bits of programmer-object data that the present pages (bit i of
    // `update_mode` clear) of the page table at bit `page_table_offset` of
    // the option block occupy past the option block; 0 with no page. With
    // a mapping, a "Page_<i>" block per present page joins its main list.
    // The caller guarantees that the 48-byte table lies inside `data`.
    static unsigned long get_size_of_pof_data(const unsigned char* data, uint8_t update_mode,
                                              uint32_t page_table_offset, uint32_t option_block_bit_address,
                                              PGMIO_FLASH_MAPPING* mapping);

private:
    // The setup-file reader sets the addressing, offset and byte order of
    // the data file it has just added.
    friend class PGMIO_SAX_DOC;
    // The precheck tests reach the private checks through it.
    friend struct PGMIO_CCF_PRECHECK_PEER;

    // ---- Setup prechecks (pgmio_cof_precheck.cpp)
    // The output-kind check of the outputs other than programmer objects.
    PGMIO_SRAM_ERROR_CODE precheck_file_type();
    // Each chain element's input kind, scheme support, image mode and
    // encryption settings against the setup's scheme.
    PGMIO_SRAM_ERROR_CODE precheck_pld_mode();

    // ---- Configuration-device prechecks (pgmio_cof_precheck_cfg.cpp)
    // Resolves the configuration device and hands over to its kind's check.
    PGMIO_SRAM_ERROR_CODE precheck_cfg_device();
    // Active-serial devices and serial flash; `mgr` is the flash manager of
    // a flash the flash database describes, else null.
    PGMIO_SRAM_ERROR_CODE precheck_asc_device(const ZOD_AVOICE* device, GFPDB_MGR* mgr);
    PGMIO_SRAM_ERROR_CODE precheck_lcv2_device(const ZOD_AVOICE* device);
    PGMIO_SRAM_ERROR_CODE precheck_cfi_device(const ZOD_AVOICE* device);
    PGMIO_SRAM_ERROR_CODE precheck_galloch_device(const ZOD_AVOICE* device);

    static constexpr uint32_t N_PAGE_SLOTS = 9;
    static constexpr uint32_t N_USER_PAGES = 8;
    static constexpr uint8_t KEY_PROG_OPTION_MASK = 0x1F;

    // The page of the counted page rule (page -1 replaced first), or null.
    CCF_PAGE* counted_page(unsigned page) const;
    // A column of a counted page below its column count, or null.
    PGMIO_LIST<PGM_CHAIN_ELEMENT*>* counted_column(unsigned column, unsigned page) const;
    // The page of the counted-or-firmware rule, or null.
    CCF_PAGE* counted_or_firmware_page(unsigned page) const;
    // The page of the any-slot rule, or null.
    CCF_PAGE* any_slot_page(unsigned page) const;
    // The partial-reconfiguration SOF page at `index`; a bad index is an
    // internal error.
    CCF_PAGE* pr_page(unsigned index) const;
    // Appends the page's rank entry (2, page) once per page slot.
    void rank_page(unsigned page);
    // A new chain element read from `sof` as add_sof_file makes it, or null
    // (nothing kept) when it cannot be made or its image carries a core list.
    PGM_CHAIN_ELEMENT* make_sof_element(const FIO_PATH& sof, const PGMIO_CCF_ADD_FILE_OPTIONS* options) const;
    // Replaces the element at (pos, column, page) by a new one read from
    // `sof`; the old element is deleted in either outcome.
    bool replace_sof_element(const FIO_PATH& sof, unsigned pos, unsigned column, unsigned page);
    // Whether page 0 may have its own address mode.
    bool first_page_addr_scheme_allowed() const;
    // Inserts a copy of `file` into a data-file list at `index` (-1
    // appends), sets its offset (and its end address when `value` is given)
    // and ranks it as (kind, its position).
    bool add_data_file(HEX_FILE_LIST& list, uint32_t kind, HEX_FILE* file, unsigned index, unsigned offset,
                       const unsigned* value);

    PGMIO_FILE_OPTIONS* m_file_options = nullptr;                   // not owned
    PGMIO_DVQ_ADVANCED_OPTIONS* m_dvq_advanced_options = nullptr;  // not owned
    uint32_t m_width = 0;
    uint32_t m_n_pages = 0;
    uint32_t m_page = 0;
    uint32_t m_page_table[N_USER_PAGES] = {};
    uint32_t m_option_start_address = 0;
    uint32_t m_nrb_addr = 0xFFFFFFFF;
    uint32_t m_max_nrb_addr = 0xFFFFFFFF;
    uint32_t m_nrb_size = 0xFFFFFFFF;
    CCF_PAGE* m_pages[N_PAGE_SLOTS] = {};  // owned; slot 8 is the firmware page
    HEX_FILE_LIST m_top_boot_files;
    HEX_FILE_LIST m_main_block_files;
    HEX_FILE_LIST m_bottom_boot_files;
    HEX_FILE_LIST m_hex_files;
    HEX_FILE_LIST m_rbf_files;
    PGMIO_LIST<CCF_PAGE*> m_pr_sof_pages;  // pages owned
    PGMIO_LIST<CCF_MBR> m_mbrs;
    PGMIO_LIST<CCF_PARTITION> m_partitions;
    std::list<CCF_RANK> m_rankings;
    bool page_in_rank_list[N_PAGE_SLOTS] = {};
    FIO_PATH m_output_file;
    FIO_PATH m_diff_path;
    FIO_PATH m_hlpr_file;
    FIO_PATH m_mem_map_file_path;
    FIO_PATH m_auto_create_rpd_path;
    std::string m_device;
    std::string m_hlpr_device;
    PGMIO_CONFIG_SCHEME m_mode = PGMIO_CONFIG_SCHEME(0);
    bool m_pof_hex = false;
    bool m_mem_map_file = false;
    uint32_t m_version = 0;
    uint16_t m_pfl_cfi_pof_version = 3;
    bool m_apnd_remote_update = false;
    bool m_base_remote_update = false;
    bool m_base_local_update = false;
    bool m_apnd_local_update = false;
    bool m_complete_local_update = false;
    bool m_compiler_flow = false;
    bool m_start_from_next_block = false;
    bool m_parse_error = false;
    uint8_t m_key_prog_options = 0;
    bool m_no_dvq_limits = false;
    bool m_option_reg_used = false;
    bool m_nrb_reg_used = false;
    bool m_cmf_reg_used = false;
    bool m_hdvq_flow = false;
    bool m_dynamic_cmp = false;
    bool m_create_fif_file = false;
    bool m_create_cvp_file = false;
    bool m_create_hps_iocsr_file = false;
    bool m_auto_create_rpd = false;
    bool m_rpd_little_endian = true;
    bool m_use_scrub = false;
    bool m_use_clearset_scrub = false;
    bool m_write_block_memory_contents = false;
    bool m_ignore_lcvs_id_check = true;
    bool m_ignore_condone_check = false;
    bool m_create_helper_rbf = false;
    uint32_t m_final_cascaded_asc_count = 1;
    uint32_t m_prompt_cascaded_asc_count = 1;
    uint32_t m_extra_front_padding_bit_count = 0;
    std::string m_boot_page;
    DSET_MK_DEV_OPTIONS_INFO* m_internal_configuration_option = nullptr;  // not owned
    FIO_PATH m_ru_boot_image_path;
    FIO_PATH m_app_image_path;
    FIO_PATH m_app_image_hps_path;
    bool m_app_image_only = false;
    uint32_t m_rsu_version = 0;
    bool m_firmware_only = false;
    uint32_t m_alias_key_tweak = 0;
};
