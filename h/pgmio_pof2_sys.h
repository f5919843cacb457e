// The object model of SRAM object (SOF), masked (MSF) and partial masked
// (PMSF) files: the abstract interfaces that other programs loading vellum
// use, the one implementation of each, and the error the model throws.
//
//   PGMIO_IPOF2_FACTORY        process-wide entry (pgmio_pof2_get_factory)
//   PGMIO_IPOF2_IO             read/write of SOF, MSF and PMSF files
//   PGMIO_IPOF2_PARSER         tag parser driving a listener
//   PGMIO_IPOF2_LISTENER       one callback per tag
//   PGMIO_IPOF2_METADATA       texts and ids that describe a file
//   PGMIO_IPOF2_BITSDESC/DEF   a bit section's number, size and shape
//   PGMIO_IPOF2_BITSREF        a section together with its flags and bytes
//   PGMIO_IPOF2_DATA           the six configuration-data sections
//   PGMIO_IPOF2_MASK           the fourteen partial-reconfiguration masks
//   PGMIO_IPOF2_SENSITIVITY(_DATA)  sensitivity masks and ".smh" output
//   PGMIO_IPOF2_LEGACY         the caller's carrier of the JTAG user code
//
// Implementation files:
//   pgmio_pof2.cpp              factory, metadata, bit sections, data and
//                               mask records, the IO object's record makers
//   pgmio_pof2_parser.cpp       PGMIO_POF2_PARSER::parse, PGMIO_POF2_DEFAULT
//   pgmio_pof2_readers.cpp      read_metadata/read/read_msf/read_pmsf,
//                               compute_user_code
//   pgmio_pof2_debug.cpp        create_debug and its listener
//   pgmio_pof2_writer.cpp       create_writer and its listener, write_sof,
//                               write_msf, write_pmsf
//   pgmio_pof2_sensitivity.cpp sensitivity records and map output
//
// Ownership: every object a create_* call returns belongs to the caller and
// is deleted through its virtual destructor. Byte arrays are allocated and
// freed as arrays (new uint8_t[] / delete[]). Bytes passed to a listener
// callback pass to the listener with the call.
//
// Failures: a broken invariant of in-memory use is an internal error (module
// "PGMIO"). Input that came from a file (or that a caller could have read
// from one) is refused with PGMIO_POF2_ERROR, never by ending the process.
// A failed allocation while a file is read is the process's memory running
// out, not the file's fault: it reaches the caller as std::bad_alloc.
// The model posts no catalog messages.
//
// Integer widths: 32-bit counts and ids are uint32_t, tag ids and section
// flags uint16_t, PR POF ids of a list uint64_t.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "pgmio_export.h"

class FIO_PATH;
class PGMIO_BITFIELD;

// ---------------------------------------------------------------------------
// The model's one exception: malformed file content, a failed stream, or
// records read from a file that cannot be written back. what() is the text of
// the condition that failed; tag_id and offset say where in the file, when
// known (the parser fills them in for refusals raised by a callback).
// ---------------------------------------------------------------------------
class PGMIO_EXPORT PGMIO_POF2_ERROR : public std::runtime_error {
public:
    static constexpr uint32_t NO_TAG = 0xFFFFFFFFu;
    static constexpr uint64_t NO_OFFSET = ~uint64_t{0};

    explicit PGMIO_POF2_ERROR(const std::string& text, uint32_t tag_id = NO_TAG,
                              uint64_t offset = NO_OFFSET);
    ~PGMIO_POF2_ERROR() override;

    // Id of the tag being read when the refusal happened; NO_TAG if none.
    uint32_t tag_id() const { return m_tag_id; }
    // Byte offset in the (uncompressed) file of that tag's packet header;
    // NO_OFFSET if unknown.
    uint64_t offset() const { return m_offset; }
    bool has_location() const { return m_tag_id != NO_TAG; }

private:
    uint32_t m_tag_id;
    uint64_t m_offset;
};

// Byte count of a section of n_bits bits, without 32-bit wrap:
// 0xFFFFFFFF bits is 0x20000000 bytes.
inline uint32_t pgmio_pof2_n_bytes(uint32_t n_bits) {
    return static_cast<uint32_t>((static_cast<uint64_t>(n_bits) + 7u) / 8u);
}

// Display name of a section number (16 entries, 0 .. 15); "" outside.
const char* pgmio_pof2_section_name(int section);

// ---------------------------------------------------------------------------
// Bit sections.
// ---------------------------------------------------------------------------
class PGMIO_EXPORT PGMIO_IPOF2_BITSDESC {
public:
    virtual ~PGMIO_IPOF2_BITSDESC() = default;
    virtual int get_section() const = 0;
    virtual const char* get_name() const = 0;
    virtual bool has_2D() const = 0;
    virtual uint32_t get_n_bits() const = 0;
    virtual uint32_t get_n_bytes() const = 0;
    // Both require has_2D() (internal error "has_2D()").
    virtual uint32_t get_num_data_bits() const = 0;
    virtual uint32_t get_num_add_bits() const = 0;
    virtual const std::vector<uint32_t>& get_segment_sizes() const = 0;
    virtual const std::vector<uint32_t>& get_segment_order() const = 0;
    virtual const std::map<uint32_t, uint32_t>& get_spare_rows() const = 0;
};

class PGMIO_EXPORT PGMIO_IPOF2_BITSDEF : public PGMIO_IPOF2_BITSDESC {
public:
    virtual void set_2D(int section, uint32_t num_data_bits, uint32_t num_add_bits) = 0;
    virtual void set_segment_sizes(int section, const std::vector<uint32_t>& sizes) = 0;
    virtual void set_n_bits(int section, uint32_t n_bits) = 0;
    virtual void set_segment_order(int section, const std::vector<uint32_t>& order) = 0;
    virtual void set_spare_rows(int section, const std::map<uint32_t, uint32_t>& rows) = 0;
};

class PGMIO_EXPORT PGMIO_IPOF2_BITSREF : public PGMIO_IPOF2_BITSDESC {
public:
    // Section numbers (see pgmio_pof2_section_name for display names).
    enum SECTION : int {
        OPTIONS = 0,
        SHADOW_OPTIONS = 1,
        CRAM = 2,
        CFF = 3,
        ERAM = 4,
        MCU = 5,
        MAX_SECTION = 6,          // data sections; unset definition; mask: init. block RAM
        PR_FREEZE_HIGH = 7,
        PR_RAM_POWERDOWN_HIGH = 8,
        PR_LUTRAM_HIGH = 9,
        PR_LUTRAM_PREV_HIGH = 10,
        PR_FREEZE_RAM_HIGH = 11,
        PR_RE_BIDIR_HIGH = 12,
        PR_RE_BIDIR_LOW = 13,
        MAX_MASK_SECTION = 14
    };
    // Section bytes; null while none are attached.
    virtual uint8_t* get_data() const = 0;
    virtual uint16_t get_flags() const = 0;
};

class PGMIO_EXPORT PGMIO_POF2_BITSDEF : public PGMIO_IPOF2_BITSDEF {
public:
    PGMIO_POF2_BITSDEF() = default;
    ~PGMIO_POF2_BITSDEF() override;

    int get_section() const override { return m_section; }
    const char* get_name() const override;
    bool has_2D() const override { return m_has_2D != 0; }
    uint32_t get_n_bits() const override { return m_n_bits; }
    uint32_t get_n_bytes() const override { return pgmio_pof2_n_bytes(m_n_bits); }
    uint32_t get_num_data_bits() const override;
    uint32_t get_num_add_bits() const override;
    const std::vector<uint32_t>& get_segment_sizes() const override { return m_segment_sizes; }
    const std::vector<uint32_t>& get_segment_order() const override { return m_segment_order; }
    const std::map<uint32_t, uint32_t>& get_spare_rows() const override { return m_spare_rows; }

    // set_2D and set_segment_sizes refuse a bit count of 2^32 or more with
    // PGMIO_POF2_ERROR (the count is 32-bit).
    void set_2D(int section, uint32_t num_data_bits, uint32_t num_add_bits) override;
    void set_segment_sizes(int section, const std::vector<uint32_t>& sizes) override;
    void set_n_bits(int section, uint32_t n_bits) override;
    void set_segment_order(int section, const std::vector<uint32_t>& order) override;
    void set_spare_rows(int section, const std::map<uint32_t, uint32_t>& rows) override;

private:
    int m_section = PGMIO_IPOF2_BITSREF::MAX_SECTION;
    int m_has_2D = 0;
    uint32_t m_n_bits = 0;
    uint32_t m_num_data_bits = 0;
    uint32_t m_num_add_bits = 0;
    std::vector<uint32_t> m_segment_sizes;
    std::vector<uint32_t> m_segment_order;
    std::map<uint32_t, uint32_t> m_spare_rows;
};

// A section with its flags and bytes. Does not own the bytes: the record
// holding it decides who frees them. Copyable (copies the pointer).
class PGMIO_EXPORT PGMIO_POF2_BITSREF : public PGMIO_IPOF2_BITSREF {
public:
    PGMIO_POF2_BITSREF() = default;
    PGMIO_POF2_BITSREF(const PGMIO_POF2_BITSREF&) = default;
    PGMIO_POF2_BITSREF& operator=(const PGMIO_POF2_BITSREF&) = default;
    ~PGMIO_POF2_BITSREF() override;

    int get_section() const override { return m_def.get_section(); }
    const char* get_name() const override { return m_def.get_name(); }
    bool has_2D() const override { return m_def.has_2D(); }
    uint32_t get_n_bits() const override { return m_def.get_n_bits(); }
    uint32_t get_n_bytes() const override { return m_def.get_n_bytes(); }
    uint32_t get_num_data_bits() const override { return m_def.get_num_data_bits(); }
    uint32_t get_num_add_bits() const override { return m_def.get_num_add_bits(); }
    const std::vector<uint32_t>& get_segment_sizes() const override { return m_def.get_segment_sizes(); }
    const std::vector<uint32_t>& get_segment_order() const override { return m_def.get_segment_order(); }
    const std::map<uint32_t, uint32_t>& get_spare_rows() const override { return m_def.get_spare_rows(); }
    uint8_t* get_data() const override { return m_data; }
    uint16_t get_flags() const override { return m_flags; }

    // Internal (records of the model).
    PGMIO_POF2_BITSDEF& definition() { return m_def; }
    const PGMIO_POF2_BITSDEF& definition() const { return m_def; }
    void set_data(uint8_t* data) { m_data = data; }
    void set_flags(uint16_t flags) { m_flags = flags; }

private:
    PGMIO_POF2_BITSDEF m_def;
    uint16_t m_flags = 0;
    uint8_t* m_data = nullptr;
};

// ---------------------------------------------------------------------------
// Metadata.
// ---------------------------------------------------------------------------
struct PGMIO_POF2_SOF_FILES {
    const std::string* sld_data = nullptr;     // null: absent
    const std::string* debug_files = nullptr;  // null: absent
};

struct PGMIO_POF2_SOF_STRINGS {
    std::string comment_info;  // the text between "(" and ")" of a SOF comment
    std::string core_strings;  // the CORE_STRINGS text
};

class PGMIO_EXPORT PGMIO_IPOF2_METADATA {
public:
    virtual ~PGMIO_IPOF2_METADATA() = default;
    virtual std::string get_creator_id() const = 0;
    virtual std::string get_device_name() const = 0;
    virtual std::string get_icd_device_name() const = 0;
    virtual std::string get_icd_version() const = 0;
    virtual std::string get_comment_text() const = 0;
    virtual uint32_t get_pofid() const = 0;  // 0xFFFFFFFF: none
    virtual const PGMIO_POF2_SOF_FILES& get_sof_files() const = 0;
    virtual const PGMIO_POF2_SOF_STRINGS& get_sof_strings() const = 0;
    virtual const std::string& get_project_hash() const = 0;
    virtual uint32_t get_prpof_id() const = 0;  // 0xFFFFFFFF: none
    virtual const std::vector<uint64_t>& get_prpof_ids() const = 0;
    virtual void set_creator_id(std::string text) = 0;
    virtual void set_device_name(std::string text) = 0;
    virtual void set_icd_device_name(std::string text) = 0;
    virtual void set_icd_version(std::string text) = 0;
    virtual void set_comment_text(std::string text) = 0;
    virtual void set_pofid(uint32_t value) = 0;
    // Copies the texts pointed at; the metadata never points into the caller's.
    virtual void set_sof_files(const PGMIO_POF2_SOF_FILES& files) = 0;
    virtual void set_sof_strings(const PGMIO_POF2_SOF_STRINGS& strings) = 0;
    virtual void set_project_hash(const std::string& hash) = 0;
    virtual void set_prpof_id(uint32_t value) = 0;
    virtual void set_prpof_ids(const std::vector<uint64_t>& ids) = 0;
};

class PGMIO_EXPORT PGMIO_POF2_METADATA : public PGMIO_IPOF2_METADATA {
public:
    PGMIO_POF2_METADATA() = default;
    // The file pair points into the object itself: no copies.
    PGMIO_POF2_METADATA(const PGMIO_POF2_METADATA&) = delete;
    PGMIO_POF2_METADATA& operator=(const PGMIO_POF2_METADATA&) = delete;
    ~PGMIO_POF2_METADATA() override;

    std::string get_creator_id() const override { return m_creator_id; }
    std::string get_device_name() const override { return m_device_name; }
    std::string get_icd_device_name() const override { return m_icd_device_name; }
    std::string get_icd_version() const override { return m_icd_version; }
    std::string get_comment_text() const override { return m_comment_text; }
    uint32_t get_pofid() const override { return m_pofid; }
    const PGMIO_POF2_SOF_FILES& get_sof_files() const override { return m_sof_files; }
    const PGMIO_POF2_SOF_STRINGS& get_sof_strings() const override { return m_sof_strings; }
    const std::string& get_project_hash() const override { return m_project_hash; }
    uint32_t get_prpof_id() const override { return m_prpof_id; }
    const std::vector<uint64_t>& get_prpof_ids() const override { return m_prpof_ids; }
    void set_creator_id(std::string text) override;
    void set_device_name(std::string text) override;
    void set_icd_device_name(std::string text) override;
    void set_icd_version(std::string text) override;
    void set_comment_text(std::string text) override;
    void set_pofid(uint32_t value) override { m_pofid = value; }
    void set_sof_files(const PGMIO_POF2_SOF_FILES& files) override;
    void set_sof_strings(const PGMIO_POF2_SOF_STRINGS& strings) override;
    void set_project_hash(const std::string& hash) override;
    void set_prpof_id(uint32_t value) override { m_prpof_id = value; }
    void set_prpof_ids(const std::vector<uint64_t>& ids) override;

private:
    std::string m_creator_id;
    std::string m_device_name;
    std::string m_icd_device_name;
    std::string m_icd_version;
    std::string m_comment_text;
    std::string m_sld_data_storage;
    std::string m_debug_files_storage;
    uint32_t m_pofid = 0xFFFFFFFFu;
    PGMIO_POF2_SOF_FILES m_sof_files;
    PGMIO_POF2_SOF_STRINGS m_sof_strings;
    std::string m_project_hash;
    uint32_t m_prpof_id = 0xFFFFFFFFu;
    std::vector<uint64_t> m_prpof_ids;
};

// ---------------------------------------------------------------------------
// Data and mask records.
// ---------------------------------------------------------------------------
class PGMIO_EXPORT PGMIO_IPOF2_DATA {
public:
    virtual ~PGMIO_IPOF2_DATA() = default;
    // Out-of-range index: std::out_of_range "invalid vector subscript".
    virtual PGMIO_IPOF2_BITSREF* get_bitsref(int index) = 0;
    virtual void set_section(int section, uint32_t n_bits, uint16_t flags, uint8_t* data) = 0;
    virtual void set_section_2D(int section, uint32_t num_data_bits, uint32_t num_add_bits, uint16_t flags,
                                uint8_t* data) = 0;
    virtual void own_sections(bool delete_buffers) = 0;
    virtual const std::set<int>& get_sections() const = 0;
};

class PGMIO_EXPORT PGMIO_IPOF2_MASK : public PGMIO_IPOF2_DATA {
public:
    virtual void copy_section(int section, bool delete_old) = 0;
    virtual const std::string& get_mask_name() const = 0;
    virtual void set_mask_name(std::string name) = 0;
};

// Configuration data: sections 0 .. 5. Before own_sections the bytes of
// sections 0 .. 3 stay with whoever handed them (unless adopted, below) and
// those of 4 and 5 are the record's; afterwards 0 .. 3 live in the record's
// image and 4, 5 in buffers the record allocated.
class PGMIO_EXPORT PGMIO_POF2_DATA : public PGMIO_IPOF2_DATA {
public:
    PGMIO_POF2_DATA();
    PGMIO_POF2_DATA(const PGMIO_POF2_DATA&) = delete;
    PGMIO_POF2_DATA& operator=(const PGMIO_POF2_DATA&) = delete;
    ~PGMIO_POF2_DATA() override;

    PGMIO_IPOF2_BITSREF* get_bitsref(int index) override;
    void set_section(int section, uint32_t n_bits, uint16_t flags, uint8_t* data) override;
    void set_section_2D(int section, uint32_t num_data_bits, uint32_t num_add_bits, uint16_t flags,
                        uint8_t* data) override;
    void own_sections(bool delete_buffers) override;
    const std::set<int>& get_sections() const override { return m_sections; }

    // Internal. The image built by own_sections; null before.
    PGMIO_BITFIELD* get_image() { return m_image; }
    const PGMIO_BITFIELD* get_image() const { return m_image; }
    // The record takes ownership of the bytes now attached to `section`
    // (0 .. 3; 4 and 5 are always the record's): the destructor or
    // own_sections frees them. Readers use this for the parser's arrays so a
    // read refused half-way leaks nothing. Returns false when the section has
    // no bytes or is out of range.
    bool adopt_section(int section);
    // Reference by index without the "has been set" check (nullptr outside).
    PGMIO_POF2_BITSREF* raw_bitsref(int index);
    // Byte capacity the image's shadow option register will have for the
    // current section 0: own_sections copies section 1 into it, so a section
    // 1 longer than this is refused ("num_option_bytes ==
    // num_shadow_option_bytes").
    uint32_t shadow_capacity() const;

private:
    PGMIO_POF2_BITSREF& ref_at(int index);
    void set_flags_for(PGMIO_POF2_BITSREF& ref, int section, uint16_t flags);

    PGMIO_BITFIELD* m_image = nullptr;
    std::set<int> m_sections;
    std::vector<PGMIO_POF2_BITSREF> m_refs;  // exactly 6
    unsigned m_adopted = 0;                  // bit n: bytes of section n (0..3) are the record's
    unsigned m_in_image = 0;                 // bit n: section n (0..3) points into m_image
};

// Mask data: sections 0 .. 13. Bytes are the caller's unless the section's
// owned bit is set (copy_section, or adopted by a reader).
class PGMIO_EXPORT PGMIO_POF2_MASK_DATA : public PGMIO_IPOF2_MASK {
public:
    PGMIO_POF2_MASK_DATA();
    PGMIO_POF2_MASK_DATA(const PGMIO_POF2_MASK_DATA&) = delete;
    PGMIO_POF2_MASK_DATA& operator=(const PGMIO_POF2_MASK_DATA&) = delete;
    ~PGMIO_POF2_MASK_DATA() override;

    PGMIO_IPOF2_BITSREF* get_bitsref(int index) override;
    void set_section(int section, uint32_t n_bits, uint16_t flags, uint8_t* data) override;
    void set_section_2D(int section, uint32_t num_data_bits, uint32_t num_add_bits, uint16_t flags,
                        uint8_t* data) override;
    void own_sections(bool delete_buffers) override;
    const std::set<int>& get_sections() const override { return m_sections; }
    void copy_section(int section, bool delete_old) override;
    const std::string& get_mask_name() const override { return m_mask_name; }
    void set_mask_name(std::string name) override { m_mask_name = std::move(name); }

    // Internal: the mask takes ownership of the bytes now attached to
    // `section` (its owned bit is set). False when none or out of range.
    bool adopt_section(int section);
    bool is_owned(int section) const;

private:
    PGMIO_POF2_BITSREF& ref_at(int index);

    std::string m_mask_name;
    std::set<int> m_sections;
    std::vector<PGMIO_POF2_BITSREF> m_refs;  // exactly 14
    std::vector<bool> m_owned;               // 14 bits
};

// Internal helpers for readers/writers handed interface pointers: our record
// behind `data`, or null when it is another implementation (or null).
PGMIO_POF2_DATA* pgmio_pof2_data_impl(PGMIO_IPOF2_DATA* data);
PGMIO_POF2_MASK_DATA* pgmio_pof2_mask_impl(PGMIO_IPOF2_DATA* mask);

// ---------------------------------------------------------------------------
// The caller's legacy object (slots 1 .. 3 used by the model).
// ---------------------------------------------------------------------------
class PGMIO_EXPORT PGMIO_IPOF2_LEGACY {
public:
    virtual ~PGMIO_IPOF2_LEGACY() = default;
    virtual uint32_t get_jtag_user_code() = 0;
    virtual void set_jtag_user_code(uint32_t value) = 0;
    virtual bool use_image_checksum() = 0;
};

// ---------------------------------------------------------------------------
// Listener: one callback per tag. `bytes` arrays were allocated with
// new uint8_t[] by the parser; ownership passes with the call (except to the
// model's own writing and debug listeners, see PGMIO_POF2_BORROWING_LISTENER).
// ---------------------------------------------------------------------------
class PGMIO_EXPORT PGMIO_IPOF2_LISTENER {
public:
    virtual ~PGMIO_IPOF2_LISTENER() = default;
    virtual void header(const std::string& type, uint16_t version, uint32_t count) = 0;        // 1
    virtual void creator_id(const std::string& text) = 0;                                      // 2
    virtual void device_name(const std::string& text) = 0;                                     // 3
    virtual void icd_device_name(const std::string& text) = 0;                                 // 4
    virtual void icd_device_name2(const std::string& device, const std::string& version) = 0;  // 5
    virtual void comment_text(const std::string& text) = 0;                                    // 6
    virtual void pofid(uint32_t value) = 0;                                                    // 7
    virtual void project_hash(const std::string& bytes) = 0;                                   // 8
    virtual void options(uint8_t flags, uint32_t n_bytes, uint8_t* bytes) = 0;                 // 9
    virtual void cram_data(uint16_t flags, uint32_t n_bits, uint8_t* bytes) = 0;               // 10
    virtual void cff_data(uint16_t flags, uint32_t n_bits, uint8_t* bytes) = 0;                // 11
    virtual void eram_data(uint16_t flags, uint32_t n_bits, uint8_t* bytes) = 0;               // 12
    virtual void mcu_data(uint16_t flags, uint32_t n_bits, uint8_t* bytes) = 0;                // 13
    virtual void terminator() = 0;                                                             // 14
    virtual void core_strings(const std::string& text) = 0;                                    // 15
    virtual void prpof_id(uint32_t value) = 0;                                                 // 16
    virtual void prpof_ids(const std::vector<uint64_t>& ids) = 0;                              // 17
    virtual void pr_cram_mask_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                   uint8_t* bytes) = 0;  // 18
    virtual void pr_eram_mask_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                   uint8_t* bytes) = 0;  // 19
    virtual void pr_initialized_block_ram_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                               uint8_t* bytes) = 0;  // 20
    virtual void pr_ram_powerdown_High_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                            uint8_t* bytes) = 0;  // 21
    virtual void pr_lutram_prev_High_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                          uint8_t* bytes) = 0;  // 22
    virtual void pr_freeze_High_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                     uint8_t* bytes) = 0;  // 23
    virtual void pr_freeze_ram_High_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                         uint8_t* bytes) = 0;  // 24
    virtual void pr_lutram_High_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                     uint8_t* bytes) = 0;  // 25
    virtual void pr_bidir_High_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                    uint8_t* bytes) = 0;  // 26
    virtual void pr_bidir_Low_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                   uint8_t* bytes) = 0;                                              // 27
    virtual void flash_device_name(const std::string& text) = 0;                                     // 28
    virtual void security_bit(uint16_t value) = 0;                                                   // 29
    virtual void clamp_string(const std::string& text) = 0;                                          // 30
    virtual void flash_options(uint32_t address, uint16_t version, uint32_t n_bytes, uint8_t* bytes) = 0;  // 31
    virtual void jic_scheme(uint32_t a, uint32_t b) = 0;                                             // 32
    virtual void unvm_data(uint32_t n_bits, const std::string& bytes) = 0;                           // 33
    virtual void sld_data(uint32_t n_bytes, uint8_t* bytes) = 0;                                     // 34
    virtual void asc_mode_info(uint32_t value) = 0;                                                  // 35
    virtual void jtag_user_1(uint32_t reserved, uint8_t value) = 0;                                  // 36
    virtual void jtag_user_2(uint32_t reserved, uint32_t value) = 0;                                 // 37
    virtual void debug_files(uint32_t n_bytes, uint8_t* bytes) = 0;                                  // 38
    virtual void flash_logical_addr_data() = 0;                                                      // 39
    virtual void sensitivity_map() = 0;                                                              // 40
    virtual void unknown_tag(uint16_t id, uint32_t length) = 0;                                      // 41
};

// Marker of the model's own writing and debug listeners: they keep no byte
// array they are handed, so when the parser drives them it frees each array
// after the callback returns. (IO writes hand them record-owned arrays.)
class PGMIO_POF2_BORROWING_LISTENER {
public:
    virtual ~PGMIO_POF2_BORROWING_LISTENER() = default;
};

// Base of the reading listeners: every callback refuses its tag with
// PGMIO_POF2_ERROR "ERROR IN READING <callback>" ("ERROR IN READING
// unknown_tag <id>" for slot 41), after freeing the bytes it was handed.
class PGMIO_POF2_DEFAULT : public PGMIO_IPOF2_LISTENER {
public:
    ~PGMIO_POF2_DEFAULT() override;  // pgmio_pof2_parser.cpp
    void header(const std::string& type, uint16_t version, uint32_t count) override;
    void creator_id(const std::string& text) override;
    void device_name(const std::string& text) override;
    void icd_device_name(const std::string& text) override;
    void icd_device_name2(const std::string& device, const std::string& version) override;
    void comment_text(const std::string& text) override;
    void pofid(uint32_t value) override;
    void project_hash(const std::string& bytes) override;
    void options(uint8_t flags, uint32_t n_bytes, uint8_t* bytes) override;
    void cram_data(uint16_t flags, uint32_t n_bits, uint8_t* bytes) override;
    void cff_data(uint16_t flags, uint32_t n_bits, uint8_t* bytes) override;
    void eram_data(uint16_t flags, uint32_t n_bits, uint8_t* bytes) override;
    void mcu_data(uint16_t flags, uint32_t n_bits, uint8_t* bytes) override;
    void terminator() override;
    void core_strings(const std::string& text) override;
    void prpof_id(uint32_t value) override;
    void prpof_ids(const std::vector<uint64_t>& ids) override;
    void pr_cram_mask_data(const std::string& name, uint16_t flags, uint32_t n_bits, uint8_t* bytes) override;
    void pr_eram_mask_data(const std::string& name, uint16_t flags, uint32_t n_bits, uint8_t* bytes) override;
    void pr_initialized_block_ram_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                       uint8_t* bytes) override;
    void pr_ram_powerdown_High_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                    uint8_t* bytes) override;
    void pr_lutram_prev_High_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                  uint8_t* bytes) override;
    void pr_freeze_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, uint8_t* bytes) override;
    void pr_freeze_ram_High_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                 uint8_t* bytes) override;
    void pr_lutram_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, uint8_t* bytes) override;
    void pr_bidir_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, uint8_t* bytes) override;
    void pr_bidir_Low_data(const std::string& name, uint16_t flags, uint32_t n_bits, uint8_t* bytes) override;
    void flash_device_name(const std::string& text) override;
    void security_bit(uint16_t value) override;
    void clamp_string(const std::string& text) override;
    void flash_options(uint32_t address, uint16_t version, uint32_t n_bytes, uint8_t* bytes) override;
    void jic_scheme(uint32_t a, uint32_t b) override;
    void unvm_data(uint32_t n_bits, const std::string& bytes) override;
    void sld_data(uint32_t n_bytes, uint8_t* bytes) override;
    void asc_mode_info(uint32_t value) override;
    void jtag_user_1(uint32_t reserved, uint8_t value) override;
    void jtag_user_2(uint32_t reserved, uint32_t value) override;
    void debug_files(uint32_t n_bytes, uint8_t* bytes) override;
    void flash_logical_addr_data() override;
    void sensitivity_map() override;
    void unknown_tag(uint16_t id, uint32_t length) override;
};

// ---------------------------------------------------------------------------
// Parser and IO.
// ---------------------------------------------------------------------------
class PGMIO_EXPORT PGMIO_IPOF2_PARSER {
public:
    virtual ~PGMIO_IPOF2_PARSER() = default;
    virtual PGMIO_IPOF2_LISTENER* create_writer(const FIO_PATH& path, bool compress) = 0;
    // stop_tag: a tag name, or null to read to the end.
    virtual void parse(const FIO_PATH& path, PGMIO_IPOF2_LISTENER* listener, const char* stop_tag) = 0;
    virtual PGMIO_IPOF2_LISTENER* create_debug(std::ostream& out, int level) = 0;
};

class PGMIO_EXPORT PGMIO_POF2_PARSER : public PGMIO_IPOF2_PARSER {
public:
    ~PGMIO_POF2_PARSER() override;  // pgmio_pof2.cpp
    PGMIO_IPOF2_LISTENER* create_writer(const FIO_PATH& path, bool compress) override;  // writer.cpp
    void parse(const FIO_PATH& path, PGMIO_IPOF2_LISTENER* listener, const char* stop_tag) override;
    PGMIO_IPOF2_LISTENER* create_debug(std::ostream& out, int level) override;  // debug.cpp
};

class PGMIO_EXPORT PGMIO_IPOF2_IO {
public:
    virtual ~PGMIO_IPOF2_IO() = default;
    virtual PGMIO_IPOF2_DATA* create_data() = 0;                                          // 1
    virtual PGMIO_IPOF2_METADATA* create_metadata() = 0;                                  // 2
    virtual PGMIO_IPOF2_PARSER* get_parser() = 0;                                         // 3
    virtual void write_sof(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data,
                           PGMIO_IPOF2_LEGACY* legacy) = 0;                               // 4
    virtual void read_metadata(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata) = 0;  // 5
    virtual void read(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data,
                      PGMIO_IPOF2_LEGACY* legacy) = 0;                                    // 6
    virtual PGMIO_IPOF2_MASK* create_mask() = 0;                                          // 7
    virtual void write_msf(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_MASK* mask) = 0;  // 8
    virtual void read_msf(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_MASK* mask) = 0;   // 9
    virtual void write_pmsf(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data,
                            PGMIO_IPOF2_MASK* mask, PGMIO_IPOF2_LEGACY* legacy) = 0;      // 10
    virtual void read_pmsf(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data,
                           PGMIO_IPOF2_MASK* mask, PGMIO_IPOF2_LEGACY* legacy) = 0;       // 11
    virtual uint32_t compute_user_code(PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data) = 0;  // 12
};

class PGMIO_EXPORT PGMIO_POF2_IO : public PGMIO_IPOF2_IO {
public:
    PGMIO_POF2_IO() = default;
    ~PGMIO_POF2_IO() override;  // pgmio_pof2.cpp

    // pgmio_pof2.cpp
    PGMIO_IPOF2_DATA* create_data() override;
    PGMIO_IPOF2_METADATA* create_metadata() override;
    PGMIO_IPOF2_PARSER* get_parser() override { return &m_parser; }
    PGMIO_IPOF2_MASK* create_mask() override;
    // pgmio_pof2_writer.cpp
    void write_sof(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data,
                   PGMIO_IPOF2_LEGACY* legacy) override;
    void write_msf(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_MASK* mask) override;
    void write_pmsf(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data,
                    PGMIO_IPOF2_MASK* mask, PGMIO_IPOF2_LEGACY* legacy) override;
    // pgmio_pof2_readers.cpp
    void read_metadata(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata) override;
    void read(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data,
              PGMIO_IPOF2_LEGACY* legacy) override;
    void read_msf(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_MASK* mask) override;
    void read_pmsf(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data,
                   PGMIO_IPOF2_MASK* mask, PGMIO_IPOF2_LEGACY* legacy) override;
    uint32_t compute_user_code(PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data) override;

    // Reading listeners, defined in pgmio_pof2_readers.cpp.
    class MY_METADATA_READER;
    class MY_MASK_READER;
    class MY_IO_READER;
    class MY_IO_MASK_READER;

private:
    PGMIO_POF2_PARSER m_parser;
};

// ---------------------------------------------------------------------------
// Sensitivity records and map output (pgmio_pof2_sensitivity.cpp).
// ---------------------------------------------------------------------------
class PGMIO_EXPORT PGMIO_IPOF2_SENSITIVITY_DATA {
public:
    virtual ~PGMIO_IPOF2_SENSITIVITY_DATA() = default;
    virtual uint32_t get_num_masks() const = 0;                                     // 1
    virtual uint32_t get_mask_id(uint32_t mask) const = 0;                          // 2
    virtual PGMIO_IPOF2_BITSREF* get_mask(uint32_t mask, int section) = 0;          // 3
    virtual void add_mask(int section, uint32_t n_bits, uint32_t id, uint8_t* bytes) = 0;  // 4 (always refused)
    virtual void add_mask_2D(int section, uint32_t num_data_bits, uint32_t num_add_bits, uint32_t id,
                             uint8_t* bytes) = 0;                                   // 5
    virtual const std::set<int>& get_sections() const = 0;                          // 6
};

class PGMIO_EXPORT PGMIO_POF2_SENSITIVITY_DATA : public PGMIO_IPOF2_SENSITIVITY_DATA {
public:
    explicit PGMIO_POF2_SENSITIVITY_DATA(int n);
    PGMIO_POF2_SENSITIVITY_DATA(const PGMIO_POF2_SENSITIVITY_DATA&) = delete;
    PGMIO_POF2_SENSITIVITY_DATA& operator=(const PGMIO_POF2_SENSITIVITY_DATA&) = delete;
    ~PGMIO_POF2_SENSITIVITY_DATA() override;  // pgmio_pof2_sensitivity.cpp

    uint32_t get_num_masks() const override { return m_num_masks; }
    uint32_t get_mask_id(uint32_t mask) const override;
    PGMIO_IPOF2_BITSREF* get_mask(uint32_t mask, int section) override;
    void add_mask(int section, uint32_t n_bits, uint32_t id, uint8_t* bytes) override;
    void add_mask_2D(int section, uint32_t num_data_bits, uint32_t num_add_bits, uint32_t id,
                     uint8_t* bytes) override;
    const std::set<int>& get_sections() const override { return m_sections; }

private:
    std::set<int> m_sections;
    std::vector<PGMIO_POF2_BITSREF> m_cram_masks;
    std::vector<uint32_t> m_mask_ids;
    uint32_t m_num_masks = 0;
};

class PGMIO_EXPORT PGMIO_IPOF2_SENSITIVITY {
public:
    virtual ~PGMIO_IPOF2_SENSITIVITY() = default;
    virtual PGMIO_IPOF2_SENSITIVITY_DATA* create_sensitivity_data(int n) = 0;                 // 1
    virtual PGMIO_IPOF2_METADATA* create_metadata() = 0;                                      // 2
    virtual uint32_t write_sensitivity(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata,
                                       PGMIO_IPOF2_DATA* data,
                                       PGMIO_IPOF2_SENSITIVITY_DATA* sensitivity_data) = 0;  // 3
    virtual void write_smh(const FIO_PATH& path, const uint8_t* bytes, uint32_t n_bytes) = 0;  // 4
};

class PGMIO_EXPORT PGMIO_POF2_SENSITIVITY : public PGMIO_IPOF2_SENSITIVITY {
public:
    ~PGMIO_POF2_SENSITIVITY() override;  // pgmio_pof2_sensitivity.cpp
    PGMIO_IPOF2_SENSITIVITY_DATA* create_sensitivity_data(int n) override;
    PGMIO_IPOF2_METADATA* create_metadata() override;
    uint32_t write_sensitivity(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data,
                               PGMIO_IPOF2_SENSITIVITY_DATA* sensitivity_data) override;
    void write_smh(const FIO_PATH& path, const uint8_t* bytes, uint32_t n_bytes) override;
};

// ---------------------------------------------------------------------------
// Factory (pgmio_pof2.cpp); reached through pgmio_pof2_get_factory
// (pgm/h/pgmio_pof2_export.h).
// ---------------------------------------------------------------------------
class PGMIO_EXPORT PGMIO_IPOF2_FACTORY {
public:
    virtual ~PGMIO_IPOF2_FACTORY() = default;
    virtual PGMIO_IPOF2_IO* create_io() = 0;
    virtual PGMIO_IPOF2_BITSDEF* create_bitsdef() = 0;
    virtual PGMIO_IPOF2_SENSITIVITY* create_sensitivity() = 0;
};

class PGMIO_EXPORT PGMIO_POF2_FACTORY : public PGMIO_IPOF2_FACTORY {
public:
    PGMIO_POF2_FACTORY() = default;
    // Deleting the process-wide factory clears it, so the next
    // pgmio_pof2_get_factory makes a new one.
    ~PGMIO_POF2_FACTORY() override;
    PGMIO_IPOF2_IO* create_io() override;
    PGMIO_IPOF2_BITSDEF* create_bitsdef() override;
    PGMIO_IPOF2_SENSITIVITY* create_sensitivity() override;
};

// Internal error of the model (module "PGMIO", source pgm/pgmio/pgmio_pof2).
[[noreturn]] void pgmio_pof2_internal_error(const char* text, int line);
#define PGMIO_POF2_CHECK(cond, text)                                  \
    do {                                                              \
        if (!(cond)) pgmio_pof2_internal_error((text), __LINE__);     \
    } while (0)

#include "pgmio_pof2_export.h"
