// PGMIO_JAM: the writer of a JTAG chain's programming files: STAPL text
// (".jam"), byte code compiled from it (".jbc") and IEEE 1532 data files
// (".isc"); and the byte-code conversion of a STAPL input.
//
// Callers: the output dispatch of the flash-image writers, the
// programmer-object difference writer and the command-line facade
// (create_output_file, once per writer object); the device-file reader
// (convert_jam_to_jbc).
//
// Defined in the stapl room, one file per area (pgm/pgmio/stapl/
// pgmio_jam_driver.cpp, _dummy_chain, _template, _notes, _declarations,
// _arrays, _compress, _sections, _isc, _vectors); the byte-code conversion
// stays in pgm/pgmio/objfile/pgmio_jam.cpp, beside the reader that calls it.
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "pathkit/pathkit.h"
#include "pgmio_export.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "pgmio_pcf_data_export.h"

class PGM_CHAIN_ELEMENT;
class PGMIO_JTAG_UNI_ENGINE;
class PGMIO_PCF_FILE_INFO;
class PGMIO_PCF_INFO;
class ZOD_AVOICE;

// Kinds of a template line, by its first word.
enum SVF_JAM2_STATEMENT_TYPE : int32_t {
    SVF_JAM2_TEXT = 0,      // anything not starting with "#"
    SVF_JAM2_GENERATE = 1,  // "#GENERATE"
    SVF_JAM2_IF = 2,        // "#IF"
    SVF_JAM2_ELSE = 3,      // "#ELSE"
    SVF_JAM2_ENDIF = 4,     // "#ENDIF"
    SVF_JAM2_ERROR = 5,     // "#ERROR"
    SVF_JAM2_EMPTY = 6,     // an empty line
};

// Chain-content flags: what the chain's devices need of the template.
enum : int {
    JAM_CHAIN_OLVAN7000 = 0x00001,
    JAM_CHAIN_OLVAN9000 = 0x00002,
    JAM_CHAIN_OLVAN7000AE = 0x00004,
    JAM_CHAIN_LCV = 0x00008,
    JAM_CHAIN_SRAM = 0x00010,
    JAM_CHAIN_GALLOCH = 0x00020,
    JAM_CHAIN_OLVANII = 0x00040,
    JAM_CHAIN_SFL = 0x00080,
    JAM_CHAIN_KEY = 0x00100,
    JAM_CHAIN_PFL = 0x00200,
    JAM_CHAIN_KEY_SECURE_FAMILY = 0x00400,
    JAM_CHAIN_KEY_OTHER_FAMILY = 0x00800,
    JAM_CHAIN_KEY_SECURE = 0x01000,
    JAM_CHAIN_ANY_KEY = 0x02000,
    JAM_CHAIN_MARROWICK = 0x04000,
    JAM_CHAIN_MARROWICK_KEY = 0x08000,
    JAM_CHAIN_UNI_ENGINE = 0x10000,
};

class PGMIO_EXPORT PGMIO_JAM : public PGMIO_PCF_DATA {
public:
    // The step whose data the array writer collects (`operation`).
    static constexpr int SVF_PROGRAM = 0;
    static constexpr int SVF_PROGRAM_FUSE = 1;
    static constexpr int SVF_PROGRAM_KEY = 2;
    static constexpr int SVF_VERIFY = 3;

    PGMIO_JAM();
    // Member by member: a copy shares the base's arrays and the array buffer
    // with its source.
    PGMIO_JAM(const PGMIO_JAM&) = default;
    PGMIO_JAM& operator=(const PGMIO_JAM&) = default;
    ~PGMIO_JAM() override;

    // ---- driver, dummy chain (pgmio_jam_driver.cpp, pgmio_jam_dummy_chain.cpp)

    // Writes the file `path` for the chain (device 1 first); the path's
    // extension selects STAPL text, byte code or ISC. True when written.
    bool create_output_file(std::vector<PGM_CHAIN_ELEMENT*>* chain, const FIO_PATH& path, bool bypass_idle_devices);

    void gen_cmp_file(bool on) { cmp_file = on; }
    bool is_cmp_file() const { return cmp_file; }
    void set_exam_only_file(bool on) { exam_only_file = on; }
    bool is_exam_only_file() const { return exam_only_file; }
    void set_blank_check_only_file(bool on) { blank_check_only_file = on; }
    void set_rmt_upd_file(std::string base_file, bool remote);
    bool is_rmt_upd_file() const { return rmt_upd_file; }
    bool is_local_upd_file() const { return local_upd_file; }
    std::string get_old_rmt_base_file() const { return old_rmt_base_file; }
    uint32_t get_page1_addr() const { return page1_addr; }
    void set_page1_addr(uint32_t address) { page1_addr = address; }
    void set_exam_device_index(unsigned int index) { exam_device_index = index; }
    void set_column_address(unsigned int column) { column_address = column; }
    // Creates a new empty side file ("JAM<n>.jam", owner only) in the side
    // folder of the caller's GEN_SIDE_FOLDER scope and stores its name in
    // tmp_fname; false without a scope or when it cannot be made.
    bool get_tmp_fname();

    // Whether the programming-control records `records` hold what the
    // sections read of a device: the device constants of the record that
    // describes its data (the second for an internal-flash element,
    // `internal_flash`) and the first record's JTAG constants. A device
    // whose records lack them has no STAPL data; brenna's check asks it
    // before any work, the writer's device scan again.
    static bool records_carry_stapl_data(const std::vector<PGMIO_PCF_FILE_INFO*>* records, bool internal_flash);

    // Inserts the placeholder devices the developer setting asks for into
    // the chain, in place; the removal destroys them again.
    static void get_device_chain_with_dummy_jtag_bit(std::vector<PGM_CHAIN_ELEMENT*>*& chain);
    static void delete_device_chain_with_dummy_jtag_bit(std::vector<PGM_CHAIN_ELEMENT*>*& chain);

    // ---- byte-code conversion (pgm/pgmio/objfile/pgmio_jam.cpp)

    // Compiles the STAPL file `source` into a new byte-code side file
    // (prefix "JAM", extension ".jam", created owner-only in the side folder
    // of the caller's GEN_SIDE_FOLDER scope; false after 210006 without one)
    // and stores its name in *temporary_name and the source's
    // modification time in *file_time. True when the byte code can be used:
    // the compiler succeeded without a message, or the user accepted a CRC
    // mismatch in an interactive process. The temporary file exists whenever
    // *temporary_name was set, whatever the result; the caller removes it.
    static bool convert_jam_to_jbc(FIO_PATH source, std::string* temporary_name, int64_t* file_time);

    // Debug trace (level 2) of a compiler message: "JBC error|warning
    // [file(line)] : text1 text2".
    static void jbc_message(int kind, const char* file, uint32_t line, const char* text1, const char* text2);

    // ---- template language and filter (pgmio_jam_template.cpp)

    // Writes the filtered template through `out_fd` when it is given (the
    // output's descriptor; never reopened by name), else into the file
    // named by tmp_fname.
    bool jam2_create_file(int flags, PGMIO_JTAG_UNI_ENGINE* engine, int out_fd = -1);
    bool jam2_filter(int flags, PGMIO_JTAG_UNI_ENGINE* engine, std::istream& template_file, std::ostream& out);
    bool jam2_get_statement_type(std::string line, SVF_JAM2_STATEMENT_TYPE* kind);
    bool jam2_process_generate(std::string line, int flags, PGMIO_JTAG_UNI_ENGINE* engine, std::ostream& out);
    bool jam2_process_if(std::string line, int flags, PGMIO_JTAG_UNI_ENGINE* engine, bool* result);

    // ---- notes and declarations (pgmio_jam_notes.cpp, pgmio_jam_declarations.cpp)

    void jam2_generate_notes(int flags, std::ostream& out);
    bool jam2_generate_global_data(std::ostream& out);
    bool jam2_generate_temp_data(std::ostream& out);

    // ---- arrays (pgmio_jam_arrays.cpp, pgmio_jam_compress.cpp)

    // Declares the bit buffer (svf_apl_buffer_index bits) as the array of
    // the current svf_mode and operation, compressed or in hex.
    void apl_write_buffer();
    void put_apl_data(int value, int& line_count);
    void put_apl_char(char c, int& line_count);
    void svf_align_data(const unsigned char* data, uint64_t n_bits);
    void set_bits(uint32_t value, uint64_t position, unsigned int n_bits);
    static unsigned char reverse_byte(unsigned char byte);
    void write_data(std::ostream& out, const unsigned char* data, uint64_t first_bit, uint64_t n_bits);
    void make_command(PGMIO_CONF_DMA_INSTRUCTION instruction, uint32_t a, uint32_t b, unsigned char* out);
    // Grows the array buffer to at least `required` bytes, zero-filled, the
    // old content kept; false when memory is refused.
    bool apl_alloc_buffer(char** buffer, unsigned int* size, unsigned int required);

    // ---- ISC writer (pgmio_jam_isc.cpp)

    bool create_isc_file(FIO_PATH path);
    void write_isc_header(std::ostream& out, PGM_CHAIN_ELEMENT* element);
    void write_isc_data(std::ostream& out, const char* block, PGM_CHAIN_ELEMENT* element, bool set_user_code_bits);
    void write_usercode(std::ostream& out, PGM_CHAIN_ELEMENT* element);
    static void calculate_crc_ccitt(unsigned short* crc, const char* bytes, unsigned count);
    static void calulate_1532_crc(const unsigned char* bits, unsigned& crc, std::vector<unsigned>& skipped,
                                  unsigned n_bits);
    static void pgmio_jam_write_legal_text(std::ostream& out, const char* comment_prefix);

    // ---- per-family sections (pgmio_jam_sections.cpp)

    bool jam2_generate_7k_data(std::ostream& out);
    bool jam2_generate_9k_data(std::ostream& out);
    bool jam2_generate_7kae_data(std::ostream& out);
    bool jam2_generate_lcv_data(std::ostream& out);
    bool jam2_generate_galloch_data(std::ostream& out);
    bool jam2_generate_olvanii_data(std::ostream& out);
    bool jam2_generate_trenn_data(std::ostream& out);
    bool jam2_generate_marrowick_data(std::ostream& out);
    bool jam2_generate_mk_speed_mode_data(std::ostream& out);
    bool jam2_generate_marrowick_ekp_data(std::ostream& out);
    bool jam2_generate_ekp_data(std::ostream& out);
    bool jam2_generate_pfl_data(std::ostream& out);
    bool jam2_generate_sfl_data(std::ostream& out);
    void create_clamp_vector(unsigned char* buffer);
    void mask_ignore_location(PGM_CHAIN_ELEMENT* element, unsigned int column, unsigned char* data);
    bool mask_7kae_ignore_location(PGM_CHAIN_ELEMENT* element, uint32_t** mask, const unsigned int* n_words,
                                   unsigned char* data);
    void mask_usercode_bits(unsigned char* data, unsigned int word_line, PGM_CHAIN_ELEMENT* element,
                            std::vector<unsigned>& positions, bool set_bits_on);

    // ---- vector operations and EEPROM-CPLD data (pgmio_jam_vectors.cpp,
    // pgmio_jam_eeprom.cpp)

    // By svf_mode: the generator of the mode (SRAM, key, flash CPLD,
    // MARROWICK, parallel and serial flash loader), else the column loops.
    bool create_vectors() override;
    bool create_program_vectors() override;
    bool create_verify_vectors() override;
    bool program_bytes_on_column(uint32_t** data, const unsigned int* n_words);
    bool read_bytes_on_column(uint32_t** data, uint32_t** mask, const unsigned int* start_rows,
                              const unsigned int* n_words) override;
    // Append each device's data-register bits to the array buffer.
    void load_dr(const unsigned int* lengths, char** data) override;
    using PGMIO_PCF_DATA::read_dr;
    void read_dr(unsigned int* lengths, char** data, char** mask);
    bool apl_7k_program_wl(uint32_t** data, const unsigned int* n_words);
    bool apl_7k_read_wl(uint32_t** data, uint32_t** mask, const unsigned int* n_words);
    bool apl_9k_program_wl(uint32_t** data, const unsigned int* n_words);
    bool apl_9k_read_wl(uint32_t** data, uint32_t** mask, const unsigned int* n_words);
    bool apl_9k_read_array(uint32_t** data, uint32_t** mask, const unsigned int* n_words);
    bool apl_generate_7kae_data(uint32_t** data, const unsigned int* n_words);
    // The column walk behind create_program_vectors (operation 0) and
    // create_verify_vectors (operation 3, mask words and start rows too).
    bool column_loop(int op);

    // ---- flash-CPLD, MARROWICK and key-programming data
    // (pgmio_jam_flash_cpld.cpp)

    bool generate_olvanii_data();
    void generate_olvanii_scan_data(uint64_t total_bits, uint64_t n_rows, const unsigned int* rows_per_element);
    bool generate_marrowick_data();
    // Which kind of child image covers `size` bytes from byte `address` of
    // a MARROWICK element's flash: 1, 2 or 3 by the child's map type, 0
    // when none does.
    unsigned int marrowick_check_block_type(PGM_CHAIN_ELEMENT* element, unsigned int address, unsigned int size);
    bool generate_ekp_data();
    // Tests see the array buffer as apl_release_buffer leaves it, just
    // before it is freed (the key arrays are overwritten there).
    void (*release_observer_for_tests)(const char* bytes, unsigned int n_bytes) = nullptr;

    // ---- serial flash loader data (pgmio_jam_sfl.cpp)

    bool generate_sfl_data();
    bool generate_sfl_flash_database();
    bool generate_sfl_jic_info();
    bool generate_sfl_scan_data(uint64_t total_bits, uint64_t max_pages, const unsigned int* pages,
                                unsigned int page_bits);
    bool generate_enhanced_sfl_scan_data(uint64_t max_pages, const unsigned int* pages, unsigned int page_bits);
    bool generate_enhanced_sfl_scan_sector_data(uint64_t max_pages, const unsigned int* pages,
                                                unsigned int page_bits);
    bool generate_enhanced_sfl_verify_crc_data(uint64_t max_pages, const unsigned int* pages,
                                               unsigned int page_bits);
    bool generate_enhanced_sfl_raw_data(uint64_t max_pages, const unsigned int* pages, unsigned int page_bits);
    bool generate_enhanced_sfl_verify_address(uint64_t max_pages, unsigned int page_bits);
    bool generate_enhanced_sfl_sector_erase_data();
    // A serial-flash-loader element of the chain whose flash the loader
    // serves (flash of the ASC family, element info loaded): its flash
    // image, size f in bits, page size in bytes and sector size in KiB.
    struct SFL_FLASH {
        unsigned int position = 0;  // chain position
        const unsigned char* image = nullptr;
        uint64_t bits = 0;
        unsigned int page_bytes = 0;
        unsigned int sector_kib = 0;
        std::string name;  // the flash device's name
        uint32_t asc_info = 0;    // the flash record's active-serial info word
        uint32_t siid = 0;        // its silicon id byte
        uint32_t protection = 0;  // its status register's block-protect bits
        unsigned int die = 0;     // the flash die, which sets the erase and page waits
        uint32_t mode_mask = 0;   // the flash record's programming-mode mask
        uint32_t cascade = 1;     // flashes of its kind behind the loader
    };
    // The classic loader's constants and work arrays for the template's
    // procedures (after the plain page streams).
    void generate_sfl_loader_data(const std::vector<SFL_FLASH>& flashes);
    // The enhanced loader's constants and per-element tables for the
    // template's procedures (after the enhanced page data); `pages` per
    // chain position. False, with the message posted, for a flash the
    // element's loader version cannot address.
    bool generate_enhanced_sfl_loader_data(const std::vector<SFL_FLASH>& flashes, const unsigned int* pages);
    // The qualifying elements in chain order, after the checks both
    // mode-128 generators need before they write (one flash block per
    // element, a flash record with a data field, a flash image of at least
    // f bits, one page size for the chain, 2048-bit pages for the enhanced
    // arrays, 24-bit addresses for the plain stream); false after a posted
    // message.
    bool sfl_chain_flashes(bool enhanced, std::vector<SFL_FLASH>* flashes);
    // One flag per page (at least `n_pages` pages of `page_bytes` bytes from
    // the start of `image`), 1 for a page whose bytes are all 0xFF: each
    // image is scanned once per file and the flags kept until
    // generate_sfl_data ends (the erase stream's sector flags and the
    // enhanced page flags read the same scan).
    const std::vector<uint8_t>& sfl_blank_pages(const unsigned char* image, uint64_t n_pages,
                                                unsigned int page_bytes);
    // The flash image of chain element k, an internal error when it has
    // none.
    const unsigned char* sfl_flash_image(unsigned int k) const;
    struct SFL_BLANK_SCAN {
        const unsigned char* image = nullptr;
        unsigned int page_bytes = 0;
        std::vector<uint8_t> blank;
    };
    std::deque<SFL_BLANK_SCAN> sfl_blank_scans;  // references stay valid as scans are added

    // ---- parallel flash loader data (pgmio_jam_pfl.cpp)

    bool generate_pfl_data();
    bool generate_pfl_scan_data(uint64_t total_bits);
    bool generate_pfl_crc_data(uint64_t total_bits, bool crc_on);
    bool generate_pfl_bypass_page(uint64_t total_bits, const unsigned int* pages);
    bool generate_qpfl_scan_data(uint64_t total_bits);
    bool generate_qpfl_page_address(uint64_t total_bits);
    bool generate_npfl_data(uint64_t total_bits);

    // ---- configuration bitstream, LCV and GALLOCH data
    // (pgmio_jam_bitstream.cpp)

    bool apl_create_configuration_bitstream();
    bool apl_create_stripe_bitstream();
    // The replacement bitstream the developer setting names, read once per
    // file: *data (malloc'd) and *n_bytes, or null and 0 when the setting is
    // empty or the file changed while it was read. False (the file fails)
    // after 210006 for a file that cannot be read, or when memory is
    // refused (data_alloc_failed).
    bool use_ini_bitstream(unsigned char** data, unsigned long* n_bytes);
    void generate_lcv_data(uint32_t** data, const unsigned int* n_words) override;
    void generate_galloch_data(uint32_t** data);
    // Appends one device's share of the configuration array: `lead_bits`
    // one bits, the first `n_bits` bits of `bitstream`, `trailer_bits` one
    // bits; false (and data_alloc_failed) when the buffer cannot hold them.
    bool apl_append_configuration(const unsigned char* bitstream, uint64_t n_bits, unsigned int lead_bits,
                                  unsigned int trailer_bits);
    // The CvP core bitstream file of `element` for the output
    // (pgmio_jam_core_rbf_path).
    std::string core_rbf_path(const PGM_CHAIN_ELEMENT* element) const;
    // The GALLOCH block state of the file being written.
    int64_t galloch_previous_page = -1;
    uint64_t galloch_header_position = 0;
    uint64_t galloch_block_bits = 0;

    // ---- shared by the data generators (pgmio_jam_data_bits.cpp)

    // Set when the array buffer could not be grown; the column loops and
    // create_vectors then answer false, so the file fails instead of
    // missing bits.
    bool data_alloc_failed = false;
    // Tests refuse allocations above this many bytes.
    uint64_t alloc_limit_for_tests = ~uint64_t{0};
    // Releases the array buffer and allocates `n_bytes` zeroed bytes as the
    // new one (index 0); false (and data_alloc_failed) when refused.
    bool apl_fresh_buffer(uint64_t n_bytes);
    // Makes room for `n_bits` more bits after svf_apl_buffer_index, growing
    // the buffer geometrically; false (and data_alloc_failed) when refused.
    bool apl_reserve_bits(uint64_t n_bits);
    // Appends `n_bits` bits of `source` from its bit `first` (least
    // significant bit of byte 0 first), growing the buffer as needed.
    bool apl_append_bits(const void* source, uint64_t first, uint64_t n_bits);
    // Appends the low `n_bits` (at most 64) of `value`, most significant first.
    bool apl_append_msb_first(uint64_t value, unsigned int n_bits);
    // Appends `n_bits` copies of one bit value.
    bool apl_append_fill(bool ones, uint64_t n_bits);
    // Device d's data-register buffers hold at least `n_bits` bits, else an
    // internal error (a record that asks for more than the driver gave).
    void check_dr_capacity(unsigned int device, uint64_t n_bits, const char* text);
    // Declares V343 in the output the first time a flash-loader section
    // asks (the serial and the parallel loader share it): user setting 85's
    // value when setting 84 is on, else 0.
    void declare_v343_once();
    // Posts 22100 for the element's input file (its extension in upper
    // case, its path, `reason`); false.
    bool refuse_input_image(PGM_CHAIN_ELEMENT* element, const std::string& reason);

    // ---- state (sections and array writers read it by these names)
    SVFE_CONVERSION_MODE conversion_mode = SVF_JAM_2;
    int operation = 0;
    std::ostream* out_stream = nullptr;  // not owned
    char* svf_apl_buffer = nullptr;
    unsigned int svf_apl_buffer_size = 0;
    uint64_t svf_apl_buffer_index = 0;  // bit counts are 64-bit in memory
    std::string old_rmt_base_file;
    uint32_t page1_addr = 0xFFFFFFFFu;
    unsigned int exam_device_index = 0;
    bool isc_file = false;
    bool rmt_upd_file = false;
    bool local_upd_file = false;
    bool upd_page_data_only = false;
    bool cmp_file = true;
    bool exam_only_file = false;
    bool blank_check_only_file = false;
    bool apl_declared = false;
    bool pfl_bypass_page = false;
    bool sfl_sector_scan = false;
    bool sfl_crc_verify = false;
    bool sfl_raw_data = false;
    bool sfl_enhanced = false;
    bool sfl_verify_address = false;
    bool sfl_sector = false;
    bool sfl_erase_a = false;
    bool sfl_erase_b = false;
    bool sfl_erase_c = false;
    bool v343_declared = false;
    bool qpfl = false;
    bool qpfl_page_address = false;
    int qpfl_io_count = 0;
    bool speed_mode_image = false;

    // ---- driver's private state and helpers (DRIVER adds here)

    // The output file being written (set by create_output_file before any
    // section runs); the refusals of the data generators name it.
    FIO_PATH m_output_path;
    // What the driver allocated, kept apart from the lengths the sections
    // may rewrite, so the release wipes exactly the bytes it owns: each
    // device's data-register buffer size and the shared buffers' size.
    std::vector<size_t> m_dr_buffer_bytes;
    size_t m_shared_dr_bytes = 0;

    // Level-2 traces: the engine decision for a device; a byte-code
    // compiler's message; the replacement-bitstream setting's file.
    static void trace_device_engine(unsigned int device, bool use_engine);
    static void trace_jbc_message(const std::string& message);
    static void trace_replacement_file(const std::string& file, int size, bool status);

    // The per-device work arrays (n_files zeroed entries each) and the
    // chain-wide instruction and data buffers; false when memory is refused.
    bool allocate_device_arrays();
    bool allocate_shared_buffers();
    // Device i's data-register length and its zeroed data and mask buffers
    // (adds the length to the chain's total); false when memory is refused.
    bool allocate_device_data(unsigned int i, unsigned int length);
    // Frees every work array and buffer of the base (data-register buffers
    // overwritten first) and clears the pointers; safe to call again.
    void release_work_arrays();
    // Posts that the JTAG files do not support device `name`; false.
    bool refuse_device(const std::string& name);
    // The data-register length of a device the writer's own sections serve,
    // and the chain-content flags it sets; false after a posted message.
    bool device_data_length(PGM_CHAIN_ELEMENT* element, PGMIO_PCF_INFO* info, unsigned int* length, int* flags);
    // The chain's devices and files, as the summary message lists them.
    std::string chain_summary();
    // Writes the output under a temporary name and commits it when complete
    // (STAPL text, or byte code compiled from a temporary text); the ISC
    // writer writes its finished file itself.
    bool write_output(const FIO_PATH& path, int flags, PGMIO_JTAG_UNI_ENGINE* engine);

    // ---- template's private state and helpers (TEMPLATE adds here)

    // The developer setting "jam_read_checksum" as read when a template was
    // last opened (process-wide); the condition word CHECKSUM reads it.
    static bool jam_read_checksum_flag;
    // The number (from 1) of the template line being filtered, 0 outside
    // the filter; malformed-template errors name it with the line.
    unsigned int m_template_line = 0;
    // The chain-content flags of the file being written (JAM_CHAIN_*), set
    // when a template is opened; the declarations read them.
    int m_template_flags = 0;
    // The full path of the template jam2_create_file reads: "jam2.jam", or
    // "jam2_ic.jam" under "pgmio_gen_ic_comp_jam_file", in the STAPL
    // template folder of the device database.
    static std::string jam2_template_path();

    // ---- notes' and declarations' helpers (NOTES adds here)

    // Device k of the chain (0-based, device 1 first) and its programming-
    // control info (tree_info_pp is kept in reverse chain order). A chain or
    // info list shorter than n_files is an internal error.
    PGM_CHAIN_ELEMENT* jam_chain_element(unsigned int k) const;
    PGMIO_PCF_INFO* jam_device_info(unsigned int k) const;
    // The bitstream the SRAM configuration section (A42, A43) shifts for
    // the element: its first bitstream, or none when the unified engine
    // serves the element (the engine's own procedures configure it, as
    // the SVF writer leaves such a device to the engine).
    uint64_t jam_sram_bitstream_size(const PGM_CHAIN_ELEMENT* element) const;
    // The element's device; an element without device or JTAG information is
    // an internal error.
    static const ZOD_AVOICE* jam_device_of(const PGM_CHAIN_ELEMENT* element);
    // Device k's JTAG device name: its info's, or its device's name when the
    // info has none (a placeholder of the dummy JTAG-bit chain).
    std::string jam_jtag_device_name(unsigned int k) const;
    // Which of the device's JTAG id codes the file names: 1 for an
    // engineering-sample part of die 1116, and for dies 1050 and 1051 when
    // "PGMIO_SET_LNQ2_DEVICE_ID" reads 1; else 0. The NOTE and GLOBAL
    // sections both use it.
    static unsigned int jam_idcode_index(const PGM_CHAIN_ELEMENT* element);
    // False after posting "Device index ... is not associated with a
    // specified programming file" when an examine-only file names a device
    // past the chain.
    bool jam_exam_index_valid() const;
    // Whether device k takes part in the file's scans: it has programming-
    // control data and a loaded programming file, or is the examined device,
    // or is blank-checked.
    bool jam_device_is_active(unsigned int k);

    // ---- arrays' helpers (ARRAYS adds here)

    // apl_write_buffer with the data cut into parts of `part_bits` (a
    // multiple of 8, at most 2^30) when compressing; apl_write_buffer uses
    // 2^30, tests smaller parts.
    void apl_write_buffer_in_parts(uint64_t part_bits);
    // The array number N of "A" N for the current svf_mode, operation and
    // selectors.
    unsigned int apl_array_number() const;
    // Arrays whose compressed form always provides the names A N, A N_2,
    // A N_3 and A N_4 (placeholders of one bit for the missing ones).
    static bool apl_is_four_part_array(unsigned int number);
    // The size of A96, A97 and of the size-only declarations of an
    // examination or blank-check file (1 otherwise).
    uint64_t apl_size_only_bits() const;
    // Overwrites and releases the array buffer (allocated by
    // apl_alloc_buffer with malloc's family); buffer and size become empty.
    void apl_release_buffer();

    // ---- ISC's and sections' helpers (ISC adds here)

    // The column count of the column-driven sections: the largest column
    // count of the current field-tree page over the devices with word-line
    // data (0 when none).
    unsigned int jam_section_column_count();
    // A column-driven section: svf_mode, column count, current column and
    // stream set, then the data generator's result.
    bool jam_column_section(std::ostream& out, unsigned int mode, unsigned int column);

private:
    // The elements of the file being written that the unified engine
    // serves (set by the driver's device pass).
    std::vector<const PGM_CHAIN_ELEMENT*> m_engine_elements;
    // 31 for the OLVAN3000A, OLVAN7000AE and OLVAN7000B families, else 0.
    unsigned int get_init_count(PGM_CHAIN_ELEMENT* element);
};
