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
// texts, chain maximum, settlement).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "pgm_bit_array.h"
#include "pgmio_export.h"
#include "pgmio_fstream.h"
#include "pgmio_pcf_data_export.h"

class PGM_CHAIN_ELEMENT;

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
    std::brisko_ofstream ofs;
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

private:
    friend struct PGMIO_SVF_TEST_PEER;
    // Index of the highest set bit; 0xFFFFFFFF for 0.
    unsigned svf_msb_pos(unsigned value) const;
    // The stream statements go to.
    std::ostream& out() { return m_test_stream != nullptr ? *m_test_stream : ofs; }
    // Appends the fields of one scan to m_text.
    void append_scan_field(const char* header, const unsigned char* bytes, uint64_t n_bits, uint64_t& column);
    void append_comment(char* comment, uint64_t column);
    // Copies n_bits[p] bits of sources[p] for every position into target
    // from bit 0; returns the total. Positions whose source is null give
    // zero bits (their span still advances the offset).
    uint64_t gather(unsigned* n_bits, char** sources, unsigned char* target, uint64_t target_bits);

    std::string m_text;  // the statement being built, written once per statement
};
