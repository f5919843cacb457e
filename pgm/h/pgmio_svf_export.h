// PGMIO_SVF: the Serial Vector Format writer. It derives from the JTAG
// vector writers' base PGMIO_PCF_DATA and writes one SVF file per object:
// statements through one statement writer (scan layout with a 256-column
// wrap, RUNTEST and MASK memories), chain-wide instruction and data scans
// (position 0 is the element nearest TDO, whose bits come first), the
// serial-flash bit-stream builders, wait-to-TCK conversion, and the TCK
// frequency texts.
//
// Members are grouped in blocks by subject; the later blocks (file driver,
// operation dispatch, family algorithms) add their own below.
//
// The writer state it shares with the STAPL writer lives in the base under
// the base's names: m_device_chain (the chain being written), tmp_fname (the
// output path), n_files (positions), column_address (current column,
// 0xFFFFFFFF for all), m_ir_buffer / m_ir_total / m_ir_size (instruction
// image, the chain's instruction length, the image's length of at least 60),
// m_dr_buffer / m_dr_buffer2 / m_dr_total (data and mask images, the chain's
// data-register length), m_fill_ones / m_fill_zero (all-ones and all-zeros
// images of that length), and the phase flags m_phase_*.
//
// Defined in pgm/pgmio/svf/: pgmio_svf_statements.cpp (state, statement
// writer, scans, streams, TCK counts), pgmio_svf_frequency.cpp (frequency
// texts, chain maximum, settlement), pgmio_svf_driver.cpp (file driver),
// pgmio_svf_dispatch.cpp (operation dispatch), pgmio_svf_eeprom.cpp (7k,
// 7kae and 9k routines), pgmio_svf_lcv.cpp (configuration devices),
// pgmio_svf_sram.cpp (SRAM configuration), pgmio_svf_sfl.cpp,
// pgmio_svf_sfl_enhanced.cpp, pgmio_svf_sfl_pages.cpp (serial flash
// loaders), pgmio_svf_marrowick.cpp, pgmio_svf_ekp.cpp, pgmio_svf_rendle.cpp,
// pgmio_svf_galloch.cpp (internal-flash FPGAs, key programming, flash CPLDs,
// configuration flash).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "pgm_bit_array.h"
#include "pgmio_export.h"
#include "pgmio_fstream.h"
#include "pgmio_pcf_data_export.h"
#include "pathkit/pathkit.h"
#include "streamkit/streamkit.h"

class PGM_CHAIN_ELEMENT;
class ZOD_AVOICE;
class PGMIO_PCF_MAPPED_DATA;

// Statement kinds of the statement writer.
enum SVFE_STATEMENT : int {
    SVFE_ENDDR = 0,
    SVFE_ENDIR = 1,
    SVFE_TRST = 2,
    SVFE_HDR = 3,
    SVFE_HIR = 4,
    SVFE_SDR = 5,
    SVFE_SIR = 6,
    SVFE_TDR = 7,
    SVFE_TIR = 8,
    SVFE_RUNTEST = 9,
    SVFE_WAIT = 10,  // written exactly as RUNTEST
    SVFE_STATE = 11,
    SVFE_COMMENT = 12,
};

// The writer's operation.
enum SVFE_OPERATION : int {
    SVFE_OP_PROGRAM = 0,
    SVFE_OP_VERIFY = 3,
    SVFE_OP_THIRD = 4,  // only the silicon-id checks of the writer's own passes
};

class PGMIO_EXPORT PGMIO_SVF : public PGMIO_PCF_DATA {
public:
    // ---- statements and writer state ------------------------------------

    // Algorithm modes held in svf_mode (class bits of the device record's
    // m_mode word, and the combined exit modes).
    enum : uint32_t {
        SVF_BYPASS_MODE = 0,
        SVF_OLVAN7000_MODE = 1,
        SVF_OLVAN9000_MODE = 2,
        SVF_OLVAN7000_EXIT_MODE = 3,
        SVF_TRENN_MODE = 4,
        SVF_OLVAN7000AE_MODE = 8,
        SVF_LCV_MODE = 16,
        SVF_GALLOCH_MODE = 32,
        SVF_LCV_EXIT_MODE = 48,
        SVF_RENDLE_MODE = 64,
        SVF_SFL_MODE = 128,
        SVF_EKP_MODE = 256,
        SVF_MARROWICK_MODE = 1024,
        SVF_EKP_MARROWICK_MODE = 2048,
    };

    // Longest count one RUNTEST statement carries; longer waits are written
    // as several RUNTESTs.
    static constexpr uint64_t k_max_runtest_tcks = 2147483647u;
    // "No position": load_ir loads every device of the current mode.
    static constexpr unsigned k_all_positions = 0xFFFFFFFFu;

    // tck_frequency outside 0..0xFFFFFFFF is kept as 0 (no frequency).
    PGMIO_SVF(int operation, bool blank_check_first, long tck_frequency, int programming_voltage,
              bool skip_sram_configuration);
    PGMIO_SVF(const PGMIO_SVF&) = delete;
    PGMIO_SVF& operator=(const PGMIO_SVF&) = delete;
    ~PGMIO_SVF() override;

    // The operation's programming-operation mask: program 3 (7 with the
    // blank check), verify 2, third operation 1, any other 0.
    static uint32_t convert_svfe_op_to_pgm_op_mask(SVFE_OPERATION operation, bool blank_check);

    // Statement writer. A non-empty comment is appended as " !" + text and
    // the caller's buffer cleared (first character set to 0); null or empty
    // means no comment. Wrong kinds are internal errors.
    // STATE: "STATE" + " " + each of the n state names + ";".
    void create_statement(SVFE_STATEMENT kind, unsigned n_states, const char** states, char* comment);
    // HDR, HIR, SDR, SIR, TDR, TIR: a scan of n_bits bits with the fields
    // whose pointer is not null (buffers of ceil(n_bits/8) bytes).
    void create_statement(SVFE_STATEMENT kind, uint64_t n_bits, const char* tdi, const char* tdo, const char* mask,
                          const char* smask, char* comment);
    // Comment line: "!" + text.
    void create_statement(SVFE_STATEMENT kind, char* text);
    // RUNTEST / WAIT; a count above k_max_runtest_tcks is split.
    void create_statement(SVFE_STATEMENT kind, const char* run_state, uint64_t n_tcks, const char* end_state,
                          char* comment);
    // ENDDR, ENDIR, TRST: name + " " + state + ";".
    void create_statement(SVFE_STATEMENT kind, const char* state, char* comment);

    // Chain-wide scans. Per-position arrays are indexed by position (0 =
    // nearest TDO); each position's bits follow the previous position's.
    void load_ir(unsigned instruction, unsigned settle_us, char* comment = nullptr,
                 unsigned position = k_all_positions, bool bypass_preload = true);
    using PGMIO_PCF_DATA::load_dr;
    void load_dr(unsigned* n_bits, char** data, char* comment);
    void read_dr(unsigned int* n_bits, char** expected, char** masks, char* comment) override;
    void swap_dr(unsigned* n_bits, char** tdi, char** expected, char** masks, char* comment);
    void advance_dr(unsigned n_bits, unsigned ones, char* comment);
    void runtest(const char* run_state, unsigned wait_us, const char* end_state, char* comment);

    // Bit streams of the serial-flash loaders; each (re)allocates its
    // stream(s) zero-filled, whole bytes, at least one byte.
    uint32_t make_first_to_last_shift_stream(const std::vector<const PGM_BIT_ARRAY*>& arrays,
                                             unsigned char** stream);
    uint32_t make_first_to_last_shift_stream(const std::vector<const PGM_BIT_ARRAY*>& tdi,
                                             std::vector<PGM_BIT_ARRAY*>& tdo, unsigned char** tdi_stream,
                                             unsigned char** tdo_stream);
    uint32_t make_last_to_first_shift_stream(const std::vector<const PGM_BIT_ARRAY*>& arrays,
                                             unsigned char** stream);
    void make_tdo_stream(const std::vector<const PGM_BIT_ARRAY*>& arrays, unsigned char** stream);

    // TCK clocks for a wait of wait_us microseconds at tck_frequency: the
    // ceiling of wait * frequency / 10^6, full 64-bit count.
    uint64_t compute_n_tcks(unsigned wait_us) const;
    uint64_t compute_qword_n_tcks(unsigned long long wait_us) const;
    static unsigned char reverse_byte(unsigned char value);

    int programming_voltage = 4;
    SVFE_OPERATION svf_operation = SVFE_OP_PROGRAM;
    bool blank_check_first = false;
    bool verify_after_program = true;
    bool verify_high_after_program = true;
    uint32_t tck_frequency = 0;  // Hz
    uint32_t program_pulse = 30;
    // The output file, written through the descriptor of its exclusive
    // creation (never reopened by name).
    HTL_ZOFSTREAM ofs;
    uint32_t last_instruction = 0;
    // Walking patterns of the EEPROM CPLD reads: buffer i has a 1 at every
    // bit p with p mod 5 = 4 - i (100 bytes each).
    std::vector<std::vector<unsigned char>> pattern_buffers;
    bool has_olvan7000 = false;
    bool has_olvan7000ae = false;
    bool has_lcv = false;
    bool has_sfl = false;
    bool has_sram_fpga = false;
    bool has_ekp = false;
    bool has_galloch = false;
    bool has_rendle = false;
    bool has_marrowick = false;
    bool has_ekp_marrowick = false;
    bool uses_uni_engine = false;
    bool verify_high_reread = false;
    bool in_blank_check = false;
    bool in_program = false;
    bool skip_settle = false;
    bool compress_mask = true;
    std::string last_end_state;                // end state of the last RUNTEST ("" none)
    uint32_t min_wait = 5;                     // microseconds after an instruction load
    std::string last_run_state;                // run state of the last RUNTEST ("" none)
    uint32_t verify_margin = 1;                // 1 normal, 0 low, 2 high
    uint32_t erase_pulse = 100;
    std::vector<unsigned char> last_mask;      // MASK of the last SDR that carried one
    uint64_t last_mask_bits = 0;
    bool has_last_mask = false;
    bool use_7000b_algorithm = false;
    bool use_rev0_7000ae_algorithm = false;
    std::vector<unsigned char> security_request;  // per position
    uint32_t sfl_prepad_bits = 0;                 // setting svf_sfl_prepad
    PGM_BIT_ARRAY sfl_prepad;                     // sfl_prepad_bits zero bits
    bool m_sfl_enhanced_ip = false;               // user switch 79
    bool has_galloch_0 = false;
    bool has_galloch_1 = false;
    unsigned char current_galloch = 0;
    std::vector<bool> galloch_1_positions;  // by chain position (get_position)
    bool skip_sram_configuration = false;
    char** clamp_vector = nullptr;
    uint32_t* n_clamp_bits = nullptr;
    bool keep_clamp = false;

    // Tests: statements go to this stream instead of ofs when set.
    std::ostream* m_test_stream = nullptr;
    bool m_new_tck_eqn = true;  // setting PGMIO_USE_NEW_TCK_EQN, read once

    // ---- TCK frequency ---------------------------------------------------

    // "10 MHz", "10.0 KHz", ".5 MHz" ... to Hz; 0 when the text is not a
    // frequency or the value passes 0xFFFFFFFF Hz.
    static uint32_t convert_frequency_string_to_uint(std::string text);
    // "%u.%u MHz" / "%u.%u KHz", the decimal cut, not rounded.
    static std::string convert_uint_to_frequency_string(long hz);
    // Settles tck_frequency from the requested text, the chain's maximum and
    // the setting "pgm_svf_tck"; posts 210063, 210016 or 210017.
    bool check_tck_frequency(std::string requested, std::string maximum);
    // The chain's highest TCK frequency as text ("33.0 MHz" ... "10.0 KHz",
    // or "0" when two devices need different fixed frequencies); the text
    // stays unchanged when no device limits the chain.
    static void get_max_tck_frequency(std::vector<PGM_CHAIN_ELEMENT*>* chain, std::string* text);

    // ---- file driver ------------------------------------------------------
    // Defined in pgmio_svf_driver.cpp.

    // Writes the SVF file `path` for `chain` at the requested frequency text;
    // true when the whole file was written and committed. Nothing is left
    // at `path` on failure.
    bool create_output_file(std::vector<PGM_CHAIN_ELEMENT*>* chain, std::string tck_frequency, const FIO_PATH& path);
    // Opens the output and writes the header and the ISP entries (all but
    // the GALLOCH entry, which its pass writes).
    bool open_output_file();
    // The GALLOCH devices' ISP entry, written right before their pass.
    void enter_galloch_isp();
    // Counts the chain positions into n_files and refuses what SVF cannot serve.
    bool initial_check();
    // Boundary-scan clamp data of the current class.
    bool create_clamp_vector();
    // Per-pass entry: silicon id, then the program or verify run.
    bool create_vectors() override;
    // The legal notice, each line led by `prefix` (nothing in regression mode).
    void write_legal_msg(const char* prefix);

    // Per-position tables of the file (allocated by the driver around one
    // file; the base's m_column_data / m_column_mask / m_column_start_row /
    // m_column_n_words are the column tables, m_dr_data / m_dr_mask /
    // m_dr_length the register images and lengths).
    uint32_t** column_read_pp = nullptr;    // valid-bit words of a blank check
    char** device_dr_data_pp = nullptr;     // fill-pattern pointers of the EEPROM routines
    bool in_isp_transition() const { return m_phase_7kae_data; }  // the base's fourth phase flag

    // -- driver: members of its own below this line --

    // The settings a file reads, each once, when create_output_file starts.
    struct FILE_SETTINGS {
        bool regression = false;               // pgmio_regtest: no notice, version or device lines
        uint32_t galloch_positions = 0;        // pgm_rdl_galloch_position (positions 0-31)
        int sfl_program_cycle = 0;             // svf_sfl_program_cycle
        bool olvanii_background = false;       // olvanii_background_programming
        bool io_sag_workaround = true;         // PGM_ENABLE_OLVAN2_IO_SAG_WORKAROUND
        bool olvan10_background = false;       // olvan10_background_programming
        bool use_ai_for_olvan7000b = false;    // SVF_USE_AI_FOR_OLVAN7000B
        bool use_rev0_7000ae = false;          // SVF_7KAE_USE_REV0_PROG_ALG
        bool sfl_page_wait_extra = false;      // user switch 84
        int sfl_page_wait_extra_us = 0;        // user switch 85
    };
    FILE_SETTINGS m_settings;
    // Serial-flash timings of the file: erase wait (ms) and page wait (µs).
    uint32_t m_flash_erase_ms = 0;
    uint32_t m_flash_page_us = 2200;
    // The descriptor of the output's temporary file beside the target, which
    // the stream writes through (-1 outside create_output_file).
    int m_open_fd = -1;
    // The engine of the file being written (null outside create_output_file).
    class PGMIO_JTAG_UNI_ENGINE* m_engine = nullptr;
    // Byte sizes of the per-position register images (device scan's h).
    std::vector<size_t> m_dr_bytes;
    // Positions the unified engine serves (the device scan's answer): their
    // configuration and start-up are the engine's, not the SRAM steps'.
    std::vector<bool> m_engine_positions;
    bool engine_position(unsigned p) const { return p < m_engine_positions.size() && m_engine_positions[p]; }
    size_t m_shared_dr_bytes = 0;

    // The device scan of one chain element at position p; false (a message
    // posted) refuses the chain.
    bool scan_device(PGM_CHAIN_ELEMENT* element, unsigned p);
    // The data-register length of a device of its own family class (not
    // engine-handled, with a programming file); false refuses the device.
    bool family_register_length(PGM_CHAIN_ELEMENT* element, unsigned p, uint32_t* h);
    // Frees every per-position table and image of the file.
    void release_file_buffers();
    // The family passes in order; false when a pass whose result counts fails.
    bool run_passes();
    // The ISP exits, the SRAM start-up steps and the final BYPASS.
    void write_closing();
    // The header lines up to the FREQUENCY statement and the four state lines.
    void write_header();
    // Positions of the current class that take part, and the class's column count.
    unsigned count_columns();

    // ---- operation dispatch -----------------------------------------------
    // Defined in pgmio_svf_dispatch.cpp.

    bool create_program_vectors() override;
    bool create_verify_vectors() override;
    bool create_blank_check_vectors();
    bool create_silicon_id_vectors();
    bool bulk_erase(unsigned erase_ms);
    bool security_eeprom();
    bool program_done();
    void set_column_address(unsigned column);
    bool program_bytes_on_column(uint32_t** data, unsigned* n_words);
    // Its own signature (non-const counts): it does not override the base's.
    using PGMIO_PCF_DATA::read_bytes_on_column;
    bool read_bytes_on_column(uint32_t** expected, uint32_t** masks, unsigned* first_words, unsigned* n_words);
    // Whether the verify and blank-check mask adjustments know the part type
    // for class `mode` (1 or 16); the device scan refuses a device of those
    // classes they do not know, before anything is written.
    static bool has_mask_adjustments(unsigned part_type, uint32_t mode);
    // The first parameter set marked usable (flag 0x20000), searched from the
    // first record on: its record index and silicon-id values. False when no
    // record has one (or its values are missing); the device scan refuses
    // such a device, the silicon-id step stops on it.
    static bool find_usable_parameter_set(const PGMIO_PCF_INFO* info, unsigned* record_index,
                                          unsigned short** values, unsigned* n_values);

    // -- dispatch: members of its own below this line --

    // ---- EEPROM CPLD routines (7k, 7kae, 9k) ---------------------------------
    // Defined in pgmio_svf_eeprom.cpp.

    void svf_7k_select_wl(unsigned word_line);
    void svf_7k_bulk_erase(unsigned erase_ms);
    bool svf_7k_program_wl(uint32_t** data, const unsigned* n_words);
    bool svf_7k_read_wl(uint32_t** expected, uint32_t** masks, const unsigned* n_words);
    bool svf_7k_create_silicon_id_vectors(unsigned short** values, unsigned* n_values);
    void svf_7kae_bulk_erase(unsigned erase_ms);
    void svf_7kae_select_wl(unsigned word_line);
    bool svf_generate_7kae_data(uint32_t** data, uint32_t** masks, unsigned* n_words, bool program);
    bool svf_7kae_create_silicon_id_vectors(unsigned short** values, unsigned* n_values);
    bool svf_7kae_security_eeprom();
    void svf_9k_select_wl(unsigned word_line);
    void svf_9k_bulk_erase(unsigned erase_ms);
    bool svf_9k_program_wl(uint32_t** data, const unsigned* n_words);
    bool svf_9k_read_wl(uint32_t** expected, uint32_t** masks, const unsigned* n_words);
    bool svf_9k_read_array(uint32_t** expected, uint32_t** masks, const unsigned* n_words);
    bool svf_9k_create_silicon_id_vectors(unsigned short** values, unsigned* n_values);

    // -- eeprom: members of its own below this line --

    // ---- configuration-device routines (LCV) ----------------------------------
    // Defined in pgmio_svf_lcv.cpp.

    void lcv_select_wl(unsigned row);
    void lcv_bulk_erase(unsigned erase_ms);
    void lcv_check_status();
    bool lcv_create_silicon_id_vectors(unsigned short** values, unsigned* n_values);
    // Its own signature: it does not override the base's.
    using PGMIO_PCF_DATA::generate_lcv_data;
    void generate_lcv_data(uint32_t** data, uint32_t** masks, unsigned* n_words, bool program);

    // -- lcv: members of its own below this line --

    // The instruction load of `instruction` with a settle wait of wait_us
    // microseconds that may pass 32 bits (an erase pulse in milliseconds
    // times 1000): the wait is written in full, never cut.
    void load_ir_long_wait(unsigned instruction, uint64_t wait_us, unsigned position = k_all_positions);
    // Bits the driver gave position p's register images (whole bytes of its
    // scan length, at least one byte); a routine writing more is stopped.
    unsigned lcv_image_bits(unsigned position) const;

    // ---- SRAM configuration, oscillator bypass, IOCSR reload -------------------
    // Defined in pgmio_svf_sram.cpp.

    void generate_trenn_data();
    void generate_trenn_startup_data();
    void intosc_bypass(bool at_end);
    void reconfigure_iocsr();
    // Set when a configuration step could not build an element's data; the
    // driver then fails the file.
    bool m_sram_failed = false;

    // -- sram: members of its own below this line --

    // Tests: when set, makes the element's configuration bitstream in place
    // of the conversion engine (same contract: the caller owns the vector;
    // *ok false or no vector means the bitstream could not be made).
    class PGMIO_BIT_VECTOR* (*m_bitstream_hook)(PGM_CHAIN_ELEMENT* element, bool* ok) = nullptr;
    // The configuration bitstream of `element` as the configuration scan
    // carries it; null (210015 posted, m_sram_failed set) when it cannot
    // be made.
    class PGMIO_BIT_VECTOR* make_configuration_bitstream(PGM_CHAIN_ELEMENT* element);
    // Posts 210015 for the element's device and fails the file.
    void fail_sram_device(const PGM_CHAIN_ELEMENT* element);

    // ---- serial flash loader ---------------------------------------------------
    // Defined in pgmio_svf_sfl.cpp.

    void load_asc_instruction(unsigned instruction);
    void unprotect_sfl_lcvs();
    void generate_poll_blockprotect();
    bool generate_sfl_data();
    bool generate_sfl_siid();
    // Whole-flash erase of every loader's flash, then a wait of wait_us
    // microseconds.
    void sfl_bulk_erase(unsigned wait_us);

    // -- sfl: members of its own below this line --

    // Start (true) or end (false) counters of every taking-part loader: the
    // window of a long data scan each loader takes its bits from. tdi holds
    // one array per chain element, in chain order.
    void load_counter_value(const std::vector<const PGM_BIT_ARRAY*>& tdi, bool start);
    // Start counters, end counters, then loader instruction 8.
    void load_data_shift_instruction(const std::vector<const PGM_BIT_ARRAY*>& tdi);
    // ORs `opcode` into byte 0 of ba, the low n_bits_to_copy bits of value
    // (most significant first) into bits 8.., then start_index bits of zeros
    // and n_data_bytes bytes of data. An address wider than 32 bits, a width
    // not a multiple of 8 or an array too short are internal errors.
    void make_asc_instruction(unsigned opcode, PGM_BIT_ARRAY& ba, unsigned n_bits_to_copy, unsigned value,
                              unsigned start_index, unsigned n_data_bytes, const unsigned char* data);
    // The same without data on a raw buffer: writes ceil((8 + n_bits) / 8)
    // bytes of write_ptr, which the caller sizes (no length is checked).
    void make_asc_instruction(unsigned opcode, unsigned char* write_ptr, unsigned n_bits, unsigned value);
    // Flash write enable through the loaders marked as they stand.
    void write_enable();
    // The page walk: pages holds one page count per chain element,
    // page_size is in bits.
    void generate_sfl_scan_data(unsigned long n_pages, const unsigned* pages, unsigned page_size);
    // Configuration-DMA command at bit `position` of a scan of the chain's
    // devices + 79 bits, then its read-back.
    void make_command(PGMIO_PCF_DATA::PGMIO_CONF_DMA_INSTRUCTION instruction, unsigned long second,
                      unsigned long third, unsigned long position);
    // Device-scan check of a loader element: posts one message and returns
    // false for a loader the page walk cannot serve (other than one flash
    // image, no or short flash data, a flash record without size or with a
    // page size the walk cannot use, a flash above what the classic
    // loader's 24-bit addresses reach, page sizes differing from an earlier
    // loader's on the classic road, a cascade on the classic road or one
    // whose pages do not divide among its flashes). A cascade name the
    // flash lookup refuses keeps that lookup's message.
    bool sfl_check_loader(PGM_CHAIN_ELEMENT* element);
    // Page counts of the loader walks: clears every element's mark, gives
    // each taking-part loader its page count in *pages (chain order) and
    // mark 1, and returns the largest count; *page_bits gets the page bits
    // of the last taking-part loader (0 when none takes part).
    unsigned long sfl_page_geometry(std::vector<unsigned>* pages, unsigned* page_bits);
    // Data of a loader command: start_index zero bits, then n_data_bytes
    // bytes of data, from bit data_start of write_ptr on (bytes copied whole
    // when data_start is a byte boundary).
    static void put_asc_data(unsigned char* write_ptr, uint64_t address_end, unsigned start_index,
                             unsigned n_data_bytes, const unsigned char* data);

    // ---- enhanced serial flash loader ------------------------------------------
    // Defined in pgmio_svf_sfl_enhanced.cpp.

    void reset_sfl_enhanced_multi_device();
    void sfl_enhanced_load_asc_instruction(unsigned instruction);
    void sfl_enable_4byte_addressing(bool enable, bool explicit_selection, int position);
    void unprotect_sfl_atmel();
    void generate_sfl_ncs_for_chain(bool enable, unsigned n_bits);
    void generate_sfl_ncs(unsigned position, unsigned cascade);
    void generate_poll_blockprotect_enhanced();
    bool determine_sfl_file_version();
    void sfl_checking_ip_version();
    void sfl_checking_asmi_granted();
    void enable_en4b_in_ip(bool enable);
    void generate_sfl_enhanced_siid(unsigned position, const ZOD_AVOICE* flash);
    void read_sfl_enhanced_siid(unsigned position, const ZOD_AVOICE* flash);
    void enhanced_sfl_adjust_dummy_clock(unsigned position, bool above_256mb, bool mode_7, unsigned bit5,
                                         unsigned bits6_8, unsigned bits9_12);
    void sfl_enhanced_bulk_erase(unsigned wait_us, int die, bool* took_part);
    void read_flag_status();
    std::vector<unsigned char> m_read_flag_status;  // serial-flash die count per chain position
    std::vector<unsigned char> m_backup_active;     // per chain position

    // -- sflenh: members of its own below this line --

    void enhanced_sfl_ip_reset();
    void write_enable_enhanced();
    void write_EN4B_enhanced(bool enable);
    void load_enhanced_poll_blockprotect(unsigned device);
    void push_enhanced_poll_blockprotect(unsigned device, const ZOD_AVOICE* flash);

    // Per chain position (set by determine_sfl_file_version, read by the
    // 4-byte step and the page streams): 4-byte addressing needed, bits of a
    // page scan (2100, 2108 for loaders of version 3, 0 without a loader),
    // the loader version of the image (0 none, 2 or 3).
    std::vector<unsigned char> m_sfl_EN4B;
    std::vector<unsigned> m_sfl_reg_size;
    std::vector<int> m_sfl_file_ip_version;
    bool m_sfl_version_tables = false;
    // The loader's node framing: node-address width, node address and
    // instruction width. Fixed by this writer's first enhanced instruction,
    // so a later writer in the same process reads the settings afresh.
    bool m_sfl_framing_set = false;
    unsigned m_sfl_node_width = 1;
    unsigned m_sfl_node_address = 1;
    unsigned m_sfl_node_ir_width = 12;

    // ---- enhanced loader page streams ------------------------------------------
    // Defined in pgmio_svf_sfl_pages.cpp.

    bool generate_sfl_enhanced_data();

    // -- sflpages: members of its own below this line --

    // Length of a CRC read: 512 CRC-16 values.
    static constexpr unsigned k_crc_verified_bits = 8192;
    // Programming walk of the enhanced loader; page_size in bits.
    void generate_sfl_enhanced_scan_data(unsigned long n_pages, const unsigned* pages, unsigned page_size);
    // Standard verify: every page read back and compared, one element at a time.
    void generate_sfl_enhanced_verify_data(unsigned n_elements, const unsigned* pages, unsigned page_size);
    // CRC verify: one CRC-16 per page, 512 pages per comparison. An element
    // whose pages per flash are not a multiple of 512 gets the standard verify.
    void generate_sfl_enhanced_verify_crc_data(unsigned n_elements, const unsigned* pages, unsigned page_size);
    // Reads and compares the 512 CRCs of the marked loaders from image offset `offset`.
    void sfl_enhanced_verify_crc(unsigned offset, unsigned chunk_bytes);
    // One page read and compared by the loader at chain index `device`
    // when `page` < pages[pages_index]: the page at 24-bit `address` of its
    // image, read with instruction 8 and compared with instruction 128.
    // Writes nothing when the loader has no such page. Offered to other
    // callers; the walks do not use it.
    void read_sfl_enhanced_verify(unsigned device, unsigned page, unsigned pages_index, unsigned address,
                                  const unsigned* pages, unsigned page_size);
    // Write enable (byte 0 = 0x60), page program (byte 2 = 0x40), the
    // address most significant bit first from bit 24, then the data.
    void make_asc_enhanced_program_instruction(PGM_BIT_ARRAY& ba, unsigned n_bits_to_copy, unsigned value,
                                               unsigned start_index, unsigned n_data_bytes, const unsigned char* data);
    // The 512 CRC-16 values (XMODEM over bit-reversed bytes) of chunks of
    // chunk_bytes bytes, low byte first; all-0xFF chunks in a blank check.
    void make_enhanced_crc_verify_vdata(PGM_BIT_ARRAY& ba, unsigned unused, unsigned chunk_bytes,
                                        const unsigned char* data);

    // ---- internal-flash FPGAs (Marrowick) --------------------------------------
    // Defined in pgmio_svf_marrowick.cpp.

    void program_mk_trenn_data();
    bool create_marrowick_vectors();
    void read_marrowick_idcode();
    void verify_mk_fid(unsigned long active_count);
    void create_marrowick_start_up_vector();

    // -- marrowick: members of its own below this line --

    // Flash sectors of an internal-flash device (values of its block table).
    enum MK_SECTOR : uint32_t {
        MK_UFM1 = 1, MK_UFM0 = 2, MK_CFM2 = 3, MK_CFM1 = 4, MK_CFM0 = 5, MK_DSM = 6, MK_MFM = 7, MK_DONE_BITS = 8,
    };
    // The program-done pattern (the ICB marker word) and the second ICB
    // pattern, 32 bits per taking-part device, least significant bit first.
    static const uint32_t k_mk_done_pattern;
    static const uint32_t k_mk_icb_second_pattern;

    // One operation (0 blank check, 1 program, 2 verify) on one sector of
    // the taking-part devices (operation mask non-zero). start_bytes and
    // size_bits are per position (0 = nearest TDO); data and mask are
    // buffers of buffer_bytes bytes, at least (N + 31 A + 7) / 8.
    void create_marrowick_operation_vector(unsigned long operation, std::string sector, const unsigned* start_bytes,
                                           const unsigned* size_bits, unsigned long n_devices, unsigned long max_bits,
                                           unsigned long buffer_bytes, char* data, char* mask);
    // Address shift: each taking-part device's 23-bit word address of
    // start byte + bit_offset / 8, most significant bit first; SIR 0x203
    // and the SDR. buffer holds at least (N + 22 A + 7) / 8 bytes.
    void create_marrowick_address_vector(const unsigned* start_bytes, unsigned long bit_offset,
                                         unsigned long n_devices, char* buffer);
    // DSM verify: one bit per device, 1 for each taking-part device,
    // compared. buffer holds at least (N + 7) / 8 bytes.
    void create_marrowick_dsm_verify_vector(char* buffer);
    // Title block of this class and of the Marrowick key programming:
    // "!", "!" + title, "!".
    void create_marrowick_title(const std::string& title);
    // Device-scan check of a flash-run element: false when its device lacks
    // the internal-flash block table or a flash width (DONE_BITS size) of
    // 64 or 128 bits, which the feature-id read takes its address from;
    // when the image is shorter than the end of a block the run reads (the
    // DSM only in a programming run); or when its ISP-clamp bits lie
    // outside its clamp vector.
    static bool marrowick_image_fits(const PGM_CHAIN_ELEMENT* element, bool programming);

    // ---- key programming -------------------------------------------------------
    // Defined in pgmio_svf_ekp.cpp.

    void generate_ekp_marrowick_data();
    void generate_ekp_data();

    // -- ekp: members of its own below this line --

    // Device-scan check of a key-programming element of the SRAM families:
    // a key file without the key (or, group 1, fuse) bits its group needs
    // posts 22100 with the file's path; a device without a key-programming
    // status length, or with one above 32 bits, posts 210015 with its name.
    // False when refused.
    bool check_ekp_element(PGM_CHAIN_ELEMENT* element);

    // ---- flash CPLDs (Rendle, OLVANV) ------------------------------------------
    // Defined in pgmio_svf_rendle.cpp.

    bool generate_rendle_data();
    bool generate_rendle_siid();
    bool rendle_bulk_erase(unsigned erase_ms);
    bool generate_rendle_pgm_done_data();

    // -- rendle: members of its own below this line --

    // One flash area of every taking-part device, step by step: data,
    // first_address and steps have one entry per writer position. Programs
    // while in_program is set or pgm_done is true, reads otherwise.
    bool generate_rendle_shift_data(unsigned n_steps, const unsigned char** data, unsigned* first_address,
                                    unsigned* steps, bool pgm_done);
    // Address shift: SIR 0x203, then each position's address (MSB first) in
    // a field of its length.
    void shift_rendle_addr(const unsigned* addresses, const unsigned* lengths);
    // Device-scan check of a flash-CPLD element: false when its image is
    // shorter than the configuration or user-flash words the walks read.
    static bool rendle_image_fits(const PGM_CHAIN_ELEMENT* element);

    // ---- configuration flash (Galloch) -----------------------------------------
    // Defined in pgmio_svf_galloch.cpp.

    void load_galloch_ir(unsigned instruction, unsigned settle_us, char* comment, bool any_column);
    void galloch_check_status();
    void galloch_select_wl(unsigned word_line);
    void galloch_bulk_erase(unsigned erase_ms);
    void generate_galloch_data(uint32_t** data, uint32_t** masks, unsigned* n_words, bool program);
    bool galloch_create_silicon_id_vectors(unsigned short** values, unsigned* n_values);
    void unlock_galloch_for_program(bool one_sector, char* comment);

    // -- galloch: members of its own below this line --

    // Register length of kind `kind` (0 word-line select, 6 data slice, 9
    // status) of position p in `column` (-1: any column); 1 when the device
    // takes no part. Tests may answer it through m_galloch_length_hook.
    unsigned galloch_length(unsigned p, int column, unsigned kind);
    unsigned (*m_galloch_length_hook)(const PGMIO_SVF& w, unsigned p, int column, unsigned kind) = nullptr;
    // Whether position p's device is addressed on the die being written
    // (its chain position's die-1 bit equals current_galloch).
    bool galloch_on_current_die(unsigned p) const;
    bool galloch_die_1(unsigned p) const;
    // The last data column a column run wrote, per writer (0xFFFFFFFF none):
    // a later file of the same writer starts where this one left it, so a
    // column after it is selected again unless it follows directly.
    unsigned m_galloch_last_column = 0xFFFFFFFFu;
    // Per position: the erase status of the device's last sector is not
    // compared (its sector lay in the first 8192 words). Held here, never in
    // the element's security request.
    std::vector<unsigned char> m_galloch_status_unchecked;
    // Unlock (true) or erase setup (false) of the die-1 devices.
    void unlock_or_setup_galloch(bool unlock, char* comment);
    // An instruction to the current die: die 0 through load_ir, die 1 as a
    // virtual instruction.
    void galloch_sir(unsigned instruction, unsigned settle_us, char* comment);
    // Sector erase of the current die, sector by sector.
    void galloch_erase_sectors();
    // The flash-id mask byte of a part type (1111, 1112, 1113; any other
    // reads as 1111) for word line 0 or 1.
    static unsigned galloch_id_mask(unsigned part_type, unsigned word_line);
    // Whether every column of the record that holds data has the 1024 words
    // a column run reads.
    static bool galloch_columns_whole(const PGMIO_PCF_MAPPED_DATA& record);
    // The device scan's check: the record selected now and the record the
    // silicon-id step selects (that of the first usable parameter set, which
    // the column runs then read) are both whole. False also when no record
    // has a usable parameter set: the silicon-id step could not select one.
    static bool galloch_columns_whole(PGMIO_PCF_INFO* info);
    // Whether the configuration-flash runs can serve the element: its die
    // has a sector table (1111-1113), a parameter set is usable for the
    // silicon id (flag 0x20000, four values) and that set's record holds one
    // silicon-id entry at column 0 with four words. The device scan refuses
    // any other device before a run would stop on it.
    static bool galloch_record_served(PGM_CHAIN_ELEMENT* element);

private:
    friend struct PGMIO_SVF_TEST_PEER;
    // Index of the highest set bit; 0xFFFFFFFF for 0.
    unsigned svf_msb_pos(unsigned value) const;
    // The stream, for text written outside the statement writers: the
    // statements still waiting in m_out_text go first.
    std::ostream& out() {
        flush_text();
        return m_test_stream != nullptr ? *m_test_stream : ofs;
    }
    // Hands the statement in m_text on: a file's statements are gathered in
    // m_out_text and written in large pieces (the stream library passes any
    // write of a kilobyte or more to the system on its own, one call per page
    // scan otherwise); a test stream gets each statement at once.
    void emit_text();
    // Writes the gathered statements to the file stream.
    void flush_text();
    // Appends the fields of one scan to m_text.
    void append_scan_field(const char* header, const unsigned char* bytes, uint64_t n_bits, uint64_t& column);
    void append_comment(char* comment, uint64_t column);
    // Copies n_bits[p] bits of sources[p] for every position into target
    // from bit 0; returns the total. Positions whose source is null give
    // zero bits (their span still advances the offset).
    uint64_t gather(unsigned* n_bits, char** sources, unsigned char* target, uint64_t target_bits);

    std::string m_text;      // the statement being built
    std::string m_out_text;  // statements gathered for the file stream
};

// The chain's highest TCK frequency as text (PGMIO_SVF::get_max_tck_frequency
// unless a test binds another answer): `text` is left unchanged when no
// device limits the chain. An exported C function, for the programs that
// write SVF files of their own chains. Defined in
// pgm/pgmio/flash/pgmio_output_seam.cpp.
extern "C" PGMIO_EXPORT void pgmio_get_max_tck_frequency(std::vector<PGM_CHAIN_ELEMENT*>* chain, std::string* text);
