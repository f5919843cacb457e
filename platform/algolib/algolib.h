// algolib: the programming-algorithm library's file-system image builder
// and its programming trace-log packets (stand-in).
//
// PGMALGO_DO_SDM_FILE_SYSTEM::create_virtual_image fills a caller's buffer
// with the image of a device file-system partition holding one file. Our
// format (docs/algolib.md): the 4-byte magic "VFS1", the file's length as a
// 32-bit value least significant byte first, then the file's bytes; every
// byte after them is left as the caller filled it (0xFF).
//
// Every call is recorded for tests, and a test can make a chosen call fail.
//
// A trace-log packet (PGMALGO_TRACE_LOG_PACKET) is bytes: our 4-byte
// header, a 16-bit type then the packet's 16-bit total size (header
// included), both least significant byte first, then the payload
// (docs/algolib.md). PGMALGO_TRACE_LOG_MGR finds packets by type in a copy
// of a list.
//
// Callers: the flash mapping's file-system partition (Part of the user data
// blocks, pgm/pgmio/flash/pgmio_flash_mapping_user.cpp); the conversion
// engine's device-information file (pgm/pgmio/engine/pgmio_f2p_outputs.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class PGMALGO_DO_SDM_FILE_SYSTEM {
public:
    // The image's header: magic, then the file length (LE).
    static constexpr unsigned char k_magic[4] = {'V', 'F', 'S', '1'};
    static constexpr uint64_t k_header_bytes = 8;

    // Writes the header and the bytes of the file at `path` to the start of
    // `buffer` (`size` bytes); the rest of the buffer is not touched. False,
    // with the buffer untouched, when the buffer is null, the file cannot be
    // read, header and file do not fit in `size` bytes (a file of 2^32 bytes
    // or more never fits), or a test asked this call to fail.
    static bool create_virtual_image(unsigned char* buffer, uint64_t size, const std::string& path);

    // ---- Test API -----------------------------------------------------------
    struct CALL {
        uint64_t size = 0;
        std::string path;
        bool result = false;
    };
    // Every call since the last test_reset, in order.
    static const std::vector<CALL>& test_calls();
    // Makes call number `n` (0 is the next call after this one) fail.
    static void test_fail_call(size_t n);
    // Clears the record and the planned failure.
    static void test_reset();
};

// One packet of a programming trace log, as the algorithm library records
// it: header then payload. The bytes are kept as given, so a damaged
// header (a size field below 4 or past the bytes) can be represented.
class PGMALGO_TRACE_LOG_PACKET {
public:
    static constexpr uint32_t k_header_bytes = 4;

    PGMALGO_TRACE_LOG_PACKET() = default;
    explicit PGMALGO_TRACE_LOG_PACKET(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {}
    // A well-formed packet of `type` holding `payload`; a payload that does
    // not fit the 16-bit size field is cut at 65,531 bytes.
    static PGMALGO_TRACE_LOG_PACKET make(uint16_t type, const std::vector<unsigned char>& payload);

    const std::vector<unsigned char>& bytes() const { return m_bytes; }
    // The header's fields; 0 for a packet shorter than its header.
    uint16_t type() const;
    uint16_t size_field() const;

private:
    std::vector<unsigned char> m_bytes;
};

// The trace-log manager: answers look-ups by packet type over its own copy
// of a packet list.
class PGMALGO_TRACE_LOG_MGR {
public:
    // Keeps a copy of the list (null empties it); the caller keeps its own.
    void set_packet_list(const std::vector<PGMALGO_TRACE_LOG_PACKET>* list);
    // The bytes of the first packet of `type` whose size field is at least 4
    // and no larger than its bytes, header first; `size` gets the size field
    // (the header's 4 bytes included). Null, with `size` 0, when there is no
    // such packet: a packet with a damaged size field is passed over, so its
    // payload is never read. The pointer stays valid until the next
    // set_packet_list. The outside manager's `consume` flag has no effect
    // here (every caller passes false).
    const unsigned char* get_packet(uint16_t type, uint32_t& size, bool consume) const;

private:
    std::vector<PGMALGO_TRACE_LOG_PACKET> m_packets;
};

// ===========================================================================
// The algorithm library as the unified JTAG engine drives it: algorithm
// elements and their records, operation keys and the algorithm database,
// short names, algorithm objects and two helpers. Data-driven: the table
// `<database>/algolib/algorithms.json` (docs/algolib.md) lists families,
// keys, objects and procedures; tests install a table of their own through
// PGMALGO_TEST_HOOKS.
// ===========================================================================

enum DEV_FAMILY_ENUM : int32_t;
enum DEV_DEVICE_ENUM : int32_t;

// Engine types: which kind of data an operation key's algorithm handles.
enum PGMALGO_ENGINE_TYPE : uint32_t {
    PGMALGO_ENGINE_TYPE_SRAM = 0,        // configuration through the SRAM
    PGMALGO_ENGINE_TYPE_PR = 1,          // partial-reconfiguration file
    PGMALGO_ENGINE_TYPE_QSPI = 2,        // QSPI flash behind the device
    PGMALGO_ENGINE_TYPE_HKY_VOLATILE = 4,
    PGMALGO_ENGINE_TYPE_HKY = 5,
    PGMALGO_ENGINE_TYPE_FUSE_VOLATILE = 6,
    PGMALGO_ENGINE_TYPE_FUSE = 7,
    PGMALGO_ENGINE_TYPE_HPS = 9,
    PGMALGO_ENGINE_TYPE_SDMMC = 10,      // SD/MMC flash behind the device
    PGMALGO_ENGINE_TYPE_CCERT = 11,      // compact certificate
    PGMALGO_ENGINE_TYPE_CCERT_DEVICE = 16,
    PGMALGO_ENGINE_TYPE_TEST = 19,
    PGMALGO_ENGINE_TYPE_NONE = 20,
};

// Operation bits of gen_operation_keys' mask.
constexpr uint32_t PGMALGO_OP_PROGRAM = 0x1;  // CONFIGURE for engine type 0
constexpr uint32_t PGMALGO_OP_VERIFY = 0x2;
constexpr uint32_t PGMALGO_OP_BLANK_CHECK = 0x4;
constexpr uint32_t PGMALGO_OP_ERASE = 0x8;
constexpr uint32_t PGMALGO_OP_CUSTOM = 0x80;

// Flags word bits of the algorithm database the engine reads.
constexpr uint32_t PGMALGO_DB_FLAG_MAIN = 0x80000000u;
constexpr uint32_t PGMALGO_DB_FLAG_DATA = 0x40000000u;

class PGMALGO_STRING {
public:
    // A distinct identifier for 0, 1, 2, 4-7, 9-11, 16, 19 and 20;
    // "UNKNOWN" for any other value.
    static const char* get_engine_type_name(PGMALGO_ENGINE_TYPE type);
};

// ---- Records of an algorithm element ---------------------------------------

struct PGMALGO_IDCODE {
    uint32_t code = 0;
    uint32_t mask = 0;
    bool subdevice = false;  // true for the part's subdevice identity
};

class PGMALGO_JTAG_INFO {
public:
    PGMALGO_JTAG_INFO() = default;
    explicit PGMALGO_JTAG_INFO(uint32_t ir_length) : m_ir_length(ir_length) {}
    void set_ir_length(uint32_t n) { m_ir_length = n; }
    uint32_t get_ir_length() const { return m_ir_length; }
    void add_idcode(uint32_t code, uint32_t mask, bool subdevice);
    uint32_t get_idcode_count() const { return static_cast<uint32_t>(m_idcodes.size()); }
    // Null past the count.
    const PGMALGO_IDCODE* get_idcode(uint32_t i) const;

private:
    uint32_t m_ir_length = 0;
    std::vector<PGMALGO_IDCODE> m_idcodes;
};

class PGMALGO_FUSE_INFO {
public:
    PGMALGO_FUSE_INFO() = default;
    PGMALGO_FUSE_INFO(uint32_t bank, uint32_t start_row, uint32_t row_count, bool hidden)
        : m_bank(bank), m_start_row(start_row), m_row_count(row_count), m_hidden(hidden) {}
    uint32_t get_bank() const { return m_bank; }
    uint32_t get_start_row() const { return m_start_row; }
    uint32_t get_row_count() const { return m_row_count; }
    bool is_hidden() const { return m_hidden; }

private:
    uint32_t m_bank = 0, m_start_row = 0, m_row_count = 0;
    bool m_hidden = false;
};

// A fuse bank: its data, write mask and read mask are row count x 4 bytes
// each (a row is 32 bits). The buffers are the caller's; a mask may be null.
class PGMALGO_FUSE_BANK_INFO {
public:
    PGMALGO_FUSE_BANK_INFO(uint32_t bank, uint32_t start_row, uint32_t row_count, unsigned char* bv,
                           unsigned char* write_mask, unsigned char* read_mask);
    uint32_t get_bank() const { return m_bank; }
    uint32_t get_start_row() const { return m_start_row; }
    uint32_t get_row_count() const { return m_row_count; }
    unsigned char* get_bv() const { return m_bv; }
    unsigned char* get_write_mask() const { return m_write_mask; }
    unsigned char* get_read_mask() const { return m_read_mask; }
    // An absent or all-zero mask is empty.
    bool is_write_mask_empty() const;
    bool is_read_mask_empty() const;

    void add_fuse_info(const PGMALGO_FUSE_INFO& fuse) { m_fuses.push_back(fuse); }
    void clear_fuse_info() { m_fuses.clear(); }
    uint32_t get_fuse_count() const { return static_cast<uint32_t>(m_fuses.size()); }
    // Null past the count.
    const PGMALGO_FUSE_INFO* get_fuse_info(uint32_t i) const;
    // The mask rows of fuse i (its start row and row count are absolute rows;
    // rows outside the bank count as empty). A fuse index past the count,
    // an absent mask or all-zero rows: empty.
    bool is_fuse_write_mask_empty(uint32_t i) const;
    bool is_fuse_read_mask_empty(uint32_t i) const;

private:
    bool is_fuse_mask_empty(const unsigned char* mask, uint32_t i) const;
    uint32_t m_bank, m_start_row, m_row_count;
    unsigned char* m_bv;
    unsigned char* m_write_mask;
    unsigned char* m_read_mask;
    std::vector<PGMALGO_FUSE_INFO> m_fuses;
};

class PGMALGO_FUSE_DETAILS {
public:
    void set_security_options(uint32_t options) { m_security_options = options; }
    uint32_t get_security_options() const { return m_security_options; }
    void set_vab_counters(uint32_t pts, uint32_t pts_base, uint32_t svn_0, uint32_t svn_1, uint32_t svn_2,
                          uint32_t svn_3);
    // The six counters in the order set (PTS, its base, SVN 0-3).
    const uint32_t* get_vab_counters() const { return m_vab; }
    void set_user_fuses_info(const PGMALGO_FUSE_INFO& info) { m_user_fuses = info; }
    const PGMALGO_FUSE_INFO& get_user_fuses_info() const { return m_user_fuses; }

private:
    uint32_t m_security_options = 0;
    uint32_t m_vab[6] = {0, 0, 0, 0, 0, 0};
    PGMALGO_FUSE_INFO m_user_fuses;
};

// One partition of an SD/MMC image: where its bytes lie in the caller's
// configuration image, its start address and its size in bytes.
class PGMALGO_FLASH_PARTITION_INFO {
public:
    PGMALGO_FLASH_PARTITION_INFO(const unsigned char* data, uint32_t address, uint64_t size)
        : m_data(data), m_address(address), m_size(size) {}
    const unsigned char* get_data() const { return m_data; }
    uint32_t get_address() const { return m_address; }
    uint64_t get_size() const { return m_size; }

private:
    const unsigned char* m_data;
    uint32_t m_address;
    uint64_t m_size;
};

// A flash memory behind a device. The data buffer (set_bv) stays the
// caller's. Sizes: get_partition_size(i) counts units of
// get_data_count_size() bytes; size x count size bytes are readable behind
// get_partition_bv(i).
class PGMALGO_FLASH_INFO {
public:
    virtual ~PGMALGO_FLASH_INFO() = default;
    PGMALGO_FLASH_INFO(const PGMALGO_FLASH_INFO&) = delete;
    PGMALGO_FLASH_INFO& operator=(const PGMALGO_FLASH_INFO&) = delete;

    const std::string& get_name() const { return m_name; }
    uint64_t get_capacity() const { return m_capacity; }
    void set_bv(unsigned char* bv) { m_bv = bv; }
    unsigned char* get_bv() const { return m_bv; }
    virtual void set_bv_n_bytes(uint64_t n) { m_bv_n_bytes = n; }

    // Bytes of the flash data (never the capacity).
    virtual uint64_t get_qword_bv_n_bytes() const = 0;
    // Data units (get_qword_bv_n_bytes / get_data_count_size, capped at
    // 0xFFFFFFFF), the unit's bytes and the address step (a divisor of 4096).
    virtual uint32_t get_data_count() const;
    virtual uint32_t get_data_count_size() const = 0;
    virtual uint32_t get_address_step_size() const = 0;
    virtual uint32_t get_partition_count() const = 0;
    // 0 / null past the count; get_partition_bv is null without a buffer.
    virtual uint32_t get_partition_address(uint32_t i) const = 0;
    virtual uint32_t get_partition_size(uint32_t i) const = 0;
    virtual unsigned char* get_partition_bv(uint32_t i) const = 0;

protected:
    PGMALGO_FLASH_INFO(std::string name, uint64_t capacity, unsigned char* bv, uint64_t bv_n_bytes)
        : m_name(std::move(name)), m_capacity(capacity), m_bv(bv), m_bv_n_bytes(bv_n_bytes) {}
    std::string m_name;
    uint64_t m_capacity;
    unsigned char* m_bv;
    uint64_t m_bv_n_bytes;
};

// A QSPI flash: one image, count size 1 byte, address step 1. Built with
// (name, capacity, data, data bytes, first address, partition count); the
// image is one partition at the first address holding all data bytes (a
// partition count of 0 gives none).
class PGMALGO_FLASH_INFO_QSPI : public PGMALGO_FLASH_INFO {
public:
    PGMALGO_FLASH_INFO_QSPI(std::string name, uint64_t capacity, unsigned char* bv, uint64_t bv_n_bytes,
                            uint32_t first_address, uint32_t partition_count);
    uint64_t get_qword_bv_n_bytes() const override { return m_bv_n_bytes; }
    uint32_t get_data_count_size() const override { return 1; }
    uint32_t get_address_step_size() const override { return 1; }
    uint32_t get_partition_count() const override { return m_partition_count; }
    uint32_t get_partition_address(uint32_t i) const override;
    uint32_t get_partition_size(uint32_t i) const override;
    unsigned char* get_partition_bv(uint32_t i) const override;

private:
    uint32_t m_first_address;
    uint32_t m_partition_count;
};

// An SD/MMC flash: partitions added one by one, count size 1 byte, address
// step 512. Its data buffer holds the partitions' bytes one after another;
// get_qword_bv_n_bytes is the set_bv_n_bytes value.
class PGMALGO_FLASH_INFO_SDMMC : public PGMALGO_FLASH_INFO {
public:
    PGMALGO_FLASH_INFO_SDMMC(std::string name, uint64_t capacity, unsigned char* bv, uint64_t bv_n_bytes);
    void add_flash_partition_info(const PGMALGO_FLASH_PARTITION_INFO& partition);
    // Null past the count.
    const PGMALGO_FLASH_PARTITION_INFO* get_flash_partition_info(uint32_t i) const;
    // The sum of the partition sizes.
    uint64_t get_total_data_bytes() const;

    uint64_t get_qword_bv_n_bytes() const override { return m_bv_n_bytes; }
    uint32_t get_data_count_size() const override { return 1; }
    uint32_t get_address_step_size() const override { return 512; }
    uint32_t get_partition_count() const override { return static_cast<uint32_t>(m_partitions.size()); }
    uint32_t get_partition_address(uint32_t i) const override;
    // Sizes of 2^32 units or more are capped at 0xFFFFFFFF.
    uint32_t get_partition_size(uint32_t i) const override;
    unsigned char* get_partition_bv(uint32_t i) const override;

private:
    std::vector<PGMALGO_FLASH_PARTITION_INFO> m_partitions;
};

// ---- The algorithm element ---------------------------------------------------

// What the algorithm library knows of one device position. It owns its
// flash infos, fuse banks, fuse details and the key buffer handed to it
// (from new[]; wiped, then delete[]d), never the configuration, flash or
// partition data it points at.
class PGMALGO_ELEMENT {
public:
    // `config_n_bytes` and `config_bv` are the configuration data (the engine
    // passes 0 and null and sets m_bv/m_n_bytes later).
    PGMALGO_ELEMENT(DEV_FAMILY_ENUM family, DEV_DEVICE_ENUM die, const PGMALGO_JTAG_INFO& jtag, uint32_t position,
                    uint32_t config_n_bytes, unsigned char* config_bv);
    ~PGMALGO_ELEMENT();
    PGMALGO_ELEMENT(const PGMALGO_ELEMENT&) = delete;
    PGMALGO_ELEMENT& operator=(const PGMALGO_ELEMENT&) = delete;

    // Written directly by the engine: the configuration data (not owned), its
    // byte count and the flags word of the configuration key.
    unsigned char* m_bv = nullptr;
    uint32_t m_n_bytes = 0;
    uint32_t m_flags = 0;

    DEV_FAMILY_ENUM get_family() const { return m_family; }
    DEV_DEVICE_ENUM get_die() const { return m_die; }
    const PGMALGO_JTAG_INFO& get_jtag_info() const { return m_jtag; }
    uint32_t get_position() const { return m_position; }
    // The DR length algorithms reserve: the table's value for the family,
    // 32 when it gives none.
    uint32_t get_n_dr_bits() const { return m_n_dr_bits; }

    std::map<std::string, PGMALGO_ENGINE_TYPE>* get_engine_key_to_type_map() { return &m_keys; }
    const std::map<std::string, PGMALGO_ENGINE_TYPE>* get_engine_key_to_type_map() const { return &m_keys; }

    void set_base_name(const std::string& name) { m_base_name = name; }
    const std::string& get_base_name() const { return m_base_name; }
    void set_flags(uint32_t flags) { m_flags = flags; }
    uint32_t get_flags() const { return m_flags; }

    // Takes over `bv` (from new[]; a key buffer given before is wiped and
    // released first; giving the same buffer again keeps it).
    void set_key_bv_and_size(unsigned char* bv, uint32_t n_bytes);
    unsigned char* get_key_bv() const { return m_key_bv; }
    uint32_t get_key_bv_size() const { return m_key_n_bytes; }
    void set_key_count(uint32_t n) { m_key_count = n; }
    uint32_t get_key_count() const { return m_key_count; }
    void set_ccert_type(uint32_t type) { m_ccert_type = type; }
    uint32_t get_ccert_type() const { return m_ccert_type; }
    void set_volatile_program(bool on) { m_volatile_program = on; }
    bool is_volatile_program() const { return m_volatile_program; }
    void set_pr_pubkey_program(bool on) { m_pr_pubkey_program = on; }
    bool is_pr_pubkey_program() const { return m_pr_pubkey_program; }
    void set_late_prov_enable(bool on) { m_late_prov_enable = on; }
    bool is_late_prov_enable() const { return m_late_prov_enable; }
    void set_max_supported_hky_files(uint32_t n) { m_max_hky_files = n; }
    uint32_t get_max_supported_hky_files() const { return m_max_hky_files; }

    // Keeps a copy; null until set.
    void set_fuse_details(const PGMALGO_FUSE_DETAILS& details);
    const PGMALGO_FUSE_DETAILS* get_fuse_details() const { return m_fuse_details.get(); }

    // Keeps a copy of the bank (its buffers stay the caller's).
    void add_fuse_bank_info(const PGMALGO_FUSE_BANK_INFO& bank);
    void clear_fuse_bank_info() { m_banks.clear(); }
    uint32_t get_fuse_bank_count() const { return static_cast<uint32_t>(m_banks.size()); }
    // Null past the count.
    PGMALGO_FUSE_BANK_INFO* get_fuse_bank_info(uint32_t i) const;

    // Takes over `flash` (null is ignored).
    void add_flash_info(PGMALGO_FLASH_INFO* flash);
    uint32_t get_flash_count() const { return static_cast<uint32_t>(m_flashes.size()); }
    // Null past the count.
    PGMALGO_FLASH_INFO* get_flash_info(uint32_t i) const;

private:
    void release_key();
    DEV_FAMILY_ENUM m_family;
    DEV_DEVICE_ENUM m_die;
    PGMALGO_JTAG_INFO m_jtag;
    uint32_t m_position;
    uint32_t m_n_dr_bits;
    std::map<std::string, PGMALGO_ENGINE_TYPE> m_keys;
    std::string m_base_name;
    unsigned char* m_key_bv = nullptr;
    uint32_t m_key_n_bytes = 0;
    uint32_t m_key_count = 0;
    uint32_t m_ccert_type = 0;
    bool m_volatile_program = false;
    bool m_pr_pubkey_program = false;
    bool m_late_prov_enable = false;
    uint32_t m_max_hky_files = 0;
    std::unique_ptr<PGMALGO_FUSE_DETAILS> m_fuse_details;
    std::vector<std::unique_ptr<PGMALGO_FUSE_BANK_INFO>> m_banks;
    std::vector<std::unique_ptr<PGMALGO_FLASH_INFO>> m_flashes;
};

// ---- Algorithm database --------------------------------------------------------

// What the database holds for one operation key; the caller deletes it.
struct PGMALGO_DB_INFO {
    std::string object_name;  // first string: the object serving the key
    std::string action_name;
    uint32_t flags = 0;
    const std::string& get_object_name() const { return object_name; }
    const std::string& get_action_name() const { return action_name; }
    uint32_t get_flags() const { return flags; }
};

// ---- Procedures, parameters, APIs ---------------------------------------------

// One API a procedure calls: its name without prefix ("ACCESS_DR") and its
// short name, which may be empty (the engine's table then names it).
struct JSTR_MAP_ELEMENT {
    JSTR_MAP_ELEMENT() = default;
    JSTR_MAP_ELEMENT(std::string n, std::string j) : name(std::move(n)), jstr(std::move(j)) {}
    std::string name;
    std::string jstr;
    const std::string& get_name() const { return name; }
    const std::string& get_jstr() const { return jstr; }
};

enum PGMALGO_PARAM_TYPE : uint32_t {
    PGMALGO_PARAM_INTEGER = 0,
    PGMALGO_PARAM_INTEGER_ARRAY = 1,  // never declared by the engine
    PGMALGO_PARAM_BOOLEAN = 2,
    PGMALGO_PARAM_BOOLEAN_ARRAY = 3,
};

// A parameter of a procedure. Created with new; released with
// PGMALGO_PARAM::free, once.
class PGMALGO_PARAM {
public:
    PGMALGO_PARAM(PGMALGO_PARAM_TYPE type, std::string name, std::string jstr, uint32_t array_size = 0,
                  bool exclude_jam = false, bool exclude_jbc = false, bool exclude_svf = false);
    static void free(PGMALGO_PARAM* param);

    PGMALGO_PARAM_TYPE get_type() const { return m_type; }
    const std::string& get_name() const { return m_name; }
    const std::string& get_jstr() const { return m_jstr; }
    uint32_t get_array_size() const { return m_array_size; }
    bool is_exclude_jam() const { return m_exclude_jam; }
    bool is_exclude_jbc() const { return m_exclude_jbc; }
    bool is_exclude_svf() const { return m_exclude_svf; }
    // Any of the three exclusion flags.
    bool is_excluded() const { return m_exclude_jam || m_exclude_jbc || m_exclude_svf; }

private:
    friend class PGMALGO_INFO_PROC;  // free_shared_trees' list below

    PGMALGO_PARAM_TYPE m_type;
    std::string m_name, m_jstr;
    uint32_t m_array_size;
    bool m_exclude_jam, m_exclude_jbc, m_exclude_svf;
    bool m_release_listed = false;
    PGMALGO_PARAM* m_release_next = nullptr;
};

// A procedure: name, short name, header line, sub-procedures, parameters,
// its list of 8-byte entries (the body in our encoding, docs/algolib.md) and
// the APIs it calls. A procedure owns nothing it lists: each procedure and
// each parameter of a tree is released once by whoever holds the tree (the
// algorithm object until take_main_proc, then the taker). A tree never holds
// one object twice.
class PGMALGO_INFO_PROC {
public:
    PGMALGO_INFO_PROC(std::string name, std::string jstr);
    ~PGMALGO_INFO_PROC();
    PGMALGO_INFO_PROC(const PGMALGO_INFO_PROC&) = delete;
    PGMALGO_INFO_PROC& operator=(const PGMALGO_INFO_PROC&) = delete;

    const std::string& get_name() const { return m_name; }
    const std::string& get_jstr() const { return m_jstr; }
    const std::string& get_header() const { return m_header; }
    void set_header(const std::string& header) { m_header = header; }
    // The engine's already-written flag.
    void set_duplicate(bool on) { m_duplicate = on; }
    bool is_duplicate() const { return m_duplicate; }

    std::vector<PGMALGO_INFO_PROC*>* get_proc_list() { return &m_procs; }
    std::vector<PGMALGO_PARAM*>* get_param_list() { return &m_params; }
    std::vector<uint64_t>* get_entry_list() { return &m_entries; }
    std::vector<JSTR_MAP_ELEMENT>* get_api_list() { return &m_apis; }

    // Releases every procedure and parameter of the tree under and including
    // `proc`, each once (also the way to release the never-listed subtree
    // of a procedure that a holder releases node by node).
    static void free_tree(PGMALGO_INFO_PROC* proc);
    // Releases every procedure reachable from `roots` and every parameter
    // they hold, each once, where trees share procedures and procedures
    // share parameters. Allocates nothing, so a destructor may call it.
    static void free_shared_trees(const std::vector<PGMALGO_INFO_PROC*>& roots);

private:
    std::string m_name, m_jstr, m_header;
    bool m_duplicate = false;
    // free_shared_trees' own list of what it releases, threaded through
    // the objects (no memory of its own).
    bool m_release_listed = false;
    PGMALGO_INFO_PROC* m_release_next = nullptr;
    std::vector<PGMALGO_INFO_PROC*> m_procs;
    std::vector<PGMALGO_PARAM*> m_params;
    std::vector<uint64_t> m_entries;
    std::vector<JSTR_MAP_ELEMENT> m_apis;
};

// What an algorithm object tells about itself: its database object, its
// main procedure (name = object name, short name = object short name), the
// procedure being written, its action map (action name -> short name of one
// of its sub-procedures) and optional-step map (action name -> step names,
// identifiers of its Boolean parameters).
class PGMALGO_INFO {
public:
    virtual ~PGMALGO_INFO();
    const std::string& get_object_name() const { return m_object_name; }
    const std::string& get_object_jstr() const { return m_object_jstr; }
    const std::string& get_action_name() const { return m_action_name; }
    // The main procedure, still owned by the object (null after take).
    PGMALGO_INFO_PROC* get_main_proc() const { return m_main_proc; }
    // Hands the main procedure's tree to the caller; the object then
    // releases none of it.
    PGMALGO_INFO_PROC* take_main_proc();
    void set_active_proc(PGMALGO_INFO_PROC* proc) { m_active_proc = proc; }
    void clear_active_proc() { m_active_proc = nullptr; }
    PGMALGO_INFO_PROC* get_active_proc() const { return m_active_proc; }
    const std::map<std::string, std::string>* get_action_map() const { return &m_action_map; }
    const std::map<std::string, std::vector<std::string>>* get_action_optional_flags() const {
        return &m_optional_flags;
    }

protected:
    PGMALGO_INFO() = default;
    std::string m_object_name, m_object_jstr, m_action_name;
    PGMALGO_INFO_PROC* m_main_proc = nullptr;
    PGMALGO_INFO_PROC* m_active_proc = nullptr;
    std::map<std::string, std::string> m_action_map;
    std::map<std::string, std::vector<std::string>> m_optional_flags;
};

// API types of create_algo_object.
constexpr uint32_t PGMALGO_API_STAPL = 1;
constexpr uint32_t PGMALGO_API_SVF = 2;

typedef bool (*PGMALGO_CALLBACK)(void* user, uint32_t percent);

// An algorithm object, and the library's static services.
class PGMALGO : public PGMALGO_INFO {
public:
    ~PGMALGO() override;

    // Checks that the algorithm can run; writes nothing.
    virtual bool check();
    // Writes the main procedure's body (API type 1: STAPL statements) or the
    // vectors (API type 2: SVF) into the stream.
    virtual bool generate();
    // Ends the run (`ok`: check and generate both succeeded).
    virtual void finish(bool ok);
    // Writes the body of procedure `name` from its 8-byte entries.
    virtual bool write_proc(const std::string& name, std::vector<uint64_t> entries);

    // ---- Static services ----------------------------------------------------
    // Adds prefix + operation name -> type for each bit of `mask` the table
    // lists for (family of the prefix, type). The family is the prefix's
    // text before its first ':'.
    static void gen_operation_keys(uint32_t mask, const std::string& prefix, PGMALGO_ENGINE_TYPE type,
                                   std::map<std::string, PGMALGO_ENGINE_TYPE>* keys);
    // A new record for any key; an unknown key gives flags 0 and its own
    // text as object name.
    static PGMALGO_DB_INFO* get_algo_db_info(const std::string& key);
    // The object serving `key` for element `index` of `elements`, writing
    // into `out`; null for an unknown key, a null list or stream, or an index
    // past the list. `chain`, `callback` and `cancel` are kept, unused.
    static PGMALGO* create_algo_object(const std::string& key, const std::vector<PGMALGO_ELEMENT*>* elements,
                                       uint32_t index, void* chain, PGMALGO_ENGINE_TYPE type, uint32_t api_type,
                                       PGMALGO_CALLBACK callback, volatile bool* cancel, long frequency,
                                       std::ostream* out);
    // An emulation bitstream (from new[]; the caller takes it) or none:
    // false with *data null and *n_bytes 0 unless a test supplied one.
    static bool create_emu_bitstream(unsigned char** data, uint32_t* n_bytes);
    // Copies `n_bytes` bytes from `src` to `dst` (the buffers do not
    // overlap).
    static void reverse_data_bytes(const unsigned char* src, unsigned char* dst, uint64_t n_bytes);

protected:
    PGMALGO() = default;
};

// ---- Short names ------------------------------------------------------------------

// The process-wide registry of generated short names: "J200", "J201", ... in
// order of registration, until clear_jstr restarts the numbering.
class PGMALGO_DYN_JSTR {
public:
    static PGMALGO_DYN_JSTR* get_instance();
    void clear_jstr();
    // The identifier of `name`, registering it first when new. `optional`
    // marks an optional step (kept, shown by output); `reserved` has no
    // effect here.
    std::string register_jstr(const std::string& name, bool optional, bool reserved);
    // The identifier of `name`, or "" when it is not registered; `quiet`
    // has no effect here.
    std::string find_jstr(const std::string& name, bool quiet) const;
    // The array name of (base, position, flash, sub): base "_" position "_"
    // flash ["_" sub], numbers in upper-case hexadecimal; sub 0xFFFFFFFF is
    // left out ("J11_0_0_2", "J9_0_1").
    static std::string get_flash_jstr(const std::string& base, uint32_t position, uint32_t flash, uint32_t sub);
    // Traces the registry (debug module "PGMALGO", level 2); writes no file.
    void output() const;
    // The registered names in order of registration (tests, output).
    std::vector<std::pair<std::string, std::string>> entries() const;

private:
    PGMALGO_DYN_JSTR() = default;
};

// ---- Test hooks --------------------------------------------------------------------

class PGMALGO_TEST_HOOKS {
public:
    // One run of an algorithm object (check, generate, finish).
    struct RUN {
        std::string key;
        PGMALGO_ENGINE_TYPE type = PGMALGO_ENGINE_TYPE_NONE;
        uint32_t index = 0;
        uint32_t api_type = 0;
        long frequency = 0;
        uint32_t flags = 0;  // the element's flags word at creation
        bool checked = false, generated = false, finished = false, finish_ok = false;
    };
    struct KEY_CALL {
        uint32_t mask = 0;
        std::string prefix;
        PGMALGO_ENGINE_TYPE type = PGMALGO_ENGINE_TYPE_NONE;
    };
    // Installs a table (JSON text, the file's format); "" goes back to the
    // database file. False, keeping the table in use, when the text does not
    // parse as a table.
    static bool set_table_json(const std::string& text);
    // Makes check / generate fail for objects created for `key`.
    static void fail_check(const std::string& key);
    static void fail_generate(const std::string& key);
    // The next create_emu_bitstream calls hand out copies of `bytes`
    // (empty: none).
    static void set_emu_bitstream(const std::vector<unsigned char>& bytes);
    static const std::vector<RUN>& runs();
    static const std::vector<KEY_CALL>& key_calls();
    // Clears records, failures, the emulation bytes and an installed table.
    static void reset();
    // Objects alive now (procedures, parameters) - for release checks.
    static size_t live_procs();
    static size_t live_params();
};
