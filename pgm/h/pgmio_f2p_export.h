// The bitstream conversion engine: PGMIO_F2P, the frame builder of one
// device, with the engine's static operations; PGMIO_LOGICAL_PAGE, one page
// of a conversion as a set of column frame lists; PGMIO_F2P_DATA_ACCESS, a
// read-only view of a frame builder.
//
// A frame builder is made per chain element or image (constructor: device and
// the element's user display name), derives its counts from the device's
// programming-control data, is set up through its setters and asked for a
// bitstream by its builders; the conversion driver (convert_sram_files,
// create_logical_page, create_concatenated_bitstream) makes one per element.
//
// Frame lists are std::deque<PGMIO_BIT_VECTOR*> of owning pointers: a chain
// element's list holds its bitstream in transmission order, the lists of the
// chain concatenation and of logical pages in reverse order (the first vector
// is the last sent).
//
// Sources (pgm/pgmio/engine/): construction, constants and the data view in
// pgmio_f2p_core.cpp; the other members in pgmio_f2p_<area>*.cpp, one area
// per group of members (bitvec: frame-list transforms, pages and packets;
// crc: CRCs; serial: the serial and FPP builders, CFF frames, redundancy and
// frame corrections; options: option frames, generator option frames and the
// program-length count; driver: the conversion driver, pages, chains and
// device bitstreams; fbgen: programmer bits and the error-detection clock
// divisor of generator option frames; sdm: unpacking packets and the
// firmware-descriptor pointers; cx5es: the CX5ES2 Active Serial placement
// and the processor-system string). Calls into components that are not part of the library
// yet go through h/pgmio_f2p_seam.h.
//
// Callers: the output dispatch and the writers of vellum, the chain element's
// bitstream and option-bit members (through h/pgmio_chain_element_seam.h),
// partial reconfiguration and the suite's tools (exported).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ctrlfiles/ctrlfiles_names.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_enums.h"
#include "pgmio_export.h"

class ZOD_AVOICE;
class PGMIO_BITFIELD;
class PGMIO_CCF;
class PGM_CHAIN_ELEMENT;
class NPCF_DYN_DATA;
class PGMIO_FBGEN_PROXY;
class PGMIO_FILE_OPTIONS;
class FIO_PATH;
struct PGM_HCRYPT_SECURITY_OPTS;
struct PGMIO_CORE_FRAMES_RECORD;

// The mode of the library's own AES encryption (PGMIO_F2P::encrypt), chosen
// per device family by the conversion driver: the engine's mode code and the
// filler the frame-list encryption appends (docs/aesengine.md).
enum PGMIO_AES_MODE : uint32_t {
    PGMIO_AES_MODE_CTR = 1,         // code 7, 136 one bits
    PGMIO_AES_MODE_CBC = 2,         // code 5, 136 one bits
    PGMIO_AES_MODE_CTR_FILLED = 3,  // code 8, 256 one bits unless compressed; also partial reconfiguration
    PGMIO_AES_MODE_CTR_FLASH = 4,   // code 23, 136 one bits
};

// Kind of CRC that PGMIO_F2P::calculate_crc computes.
enum PGMIO_CRC_TYPE : uint32_t {
    PGMIO_CRC_FRAME = 0,  // frame and option-frame CRC
    PGMIO_CRC_EDCRC = 1,  // error-detection CRC
};

// One page of a conversion: a fixed number of columns, each a frame list in
// reverse order. The page owns every vector of its columns and deletes them
// with itself.
class PGMIO_EXPORT PGMIO_LOGICAL_PAGE {
public:
    explicit PGMIO_LOGICAL_PAGE(uint32_t n_columns);
    ~PGMIO_LOGICAL_PAGE();
    PGMIO_LOGICAL_PAGE(const PGMIO_LOGICAL_PAGE&) = delete;
    PGMIO_LOGICAL_PAGE& operator=(const PGMIO_LOGICAL_PAGE&) = delete;

    uint32_t get_n_columns() const { return m_n_columns; }
    // A copy of column i (the pointers; the page keeps the vectors).
    std::deque<PGMIO_BIT_VECTOR*> get_column(uint32_t index) const;
    // Stores the list's pointers as column i; the pointers it held are
    // dropped, not deleted. The page then owns the new vectors.
    void set_column(std::deque<PGMIO_BIT_VECTOR*> list, uint32_t index);

private:
    uint32_t m_n_columns = 0;
    std::deque<PGMIO_BIT_VECTOR*>* m_columns = nullptr;  // m_n_columns lists, owned with their vectors
};

// Refusal of a builder that keeps its signature (no result): set by the
// builder, read and reported by create_bitstream, which names the element.
enum class PGMIO_F2P_BUILD_STATUS : uint32_t {
    OK = 0,
    // The image does not fit the device (size, data) or cannot be patched:
    // create_bitstream posts 210026 with the element's path.
    IMAGE_REFUSED = 1,
    // The builder posted its own message (a call that waits refused).
    REFUSED_POSTED = 2,
    // The image is sound but the device's frame encoding cannot carry its
    // data (a bit pair the redundancy encoding has no code for, bits the
    // last frame's error-detection patch needs): create_bitstream posts
    // 19192 with the element's path and the builder's reason
    // (get_build_refusal).
    ENCODING_REFUSED = 3,
};

// One bit of the flip-bit list: the frame's number among the data frames of
// the finished bitstream and the bit within it.
struct PGMIO_F2P_FLIP_BIT {
    uint32_t frame = 0;
    uint32_t bit = 0;
    bool operator==(const PGMIO_F2P_FLIP_BIT&) const = default;
};

// The flash address range one ranked item of an Active Serial setup takes:
// lowest start and highest end address of a data file's blocks; both all
// ones for a page (PGMIO_F2P::track_block_addr).
struct PGMIO_BLOCK_USAGE_TRACKER {
    uint32_t start_address = 0xFFFFFFFFu;
    uint32_t end_address = 0xFFFFFFFFu;
    bool operator==(const PGMIO_BLOCK_USAGE_TRACKER&) const = default;
};

// Access to the private members of PGMIO_F2P for one specialisation: each
// source file or test that needs it specialises the template for a tag type
// of its own (so no two definitions meet).
template <class TAG>
struct PGMIO_F2P_PEER;

class PGMIO_EXPORT PGMIO_F2P {
public:
    using BV_LIST = std::deque<PGMIO_BIT_VECTOR*>;

    // ---- construction, setters and data (pgmio_f2p_core.cpp)
    PGMIO_F2P(const ZOD_AVOICE* device, const std::string& part_name);
    PGMIO_F2P(const PGMIO_F2P& other);
    PGMIO_F2P& operator=(const PGMIO_F2P& other);
    virtual ~PGMIO_F2P();

    void set_allow_11_redund() { m_allow_11_redund = true; }
    void clear_allow_11_redund() { m_allow_11_redund = false; }
    void set_allow_all_redund() { m_allow_all_redund = true; }
    void clear_allow_all_redund() { m_allow_all_redund = false; }
    void clear_process_redund() { m_process_redund = false; }
    void set_create_pgm_bitstream(bool on) { m_create_pgm_bitstream = on; }
    void set_force_remote_update_bit(bool on) { m_force_remote_update_bit = on; }
    void set_device_id(uint32_t id) { m_device_id = id; }
    void set_pgm_mode(PGMIO_CONFIG_SCHEME mode) { m_pgm_mode = mode; }
    // The frames of an earlier build of the element (its list 0, taken out
    // by the caller, who deletes what is left of it afterwards) and its
    // record of them: the next serial build takes the core frames out of
    // `earlier` when they are still as recorded and were built with the
    // same inputs, instead of building them again. Null withdraws the
    // offer; the builder keeps no pointer past it.
    void offer_earlier_frames(BV_LIST* earlier, const PGMIO_CORE_FRAMES_RECORD* record) {
        m_earlier_frames = earlier;
        m_earlier_record = record;
    }
    // The option-bit description of a frame-generator device; none otherwise.
    const NPCF_DYN_DATA* get_fbgen_option_bits() const { return m_fbgen_option_bits; }

    // Select the advanced dynamic compressor and switch off nibble
    // compression for the current page (reset by create_logical_page).
    static bool m_adv_dynamic_cmp;
    static bool m_turn_off_nibble_cmp;

    // ---- conversion driver (pgmio_f2p_driver*.cpp)
    static bool convert_sram_files(PGMIO_CCF& setup);
    // On false all three pages are deleted and null; the caller owns what it
    // receives.
    static bool create_logical_page(PGMIO_CCF& setup, uint32_t page_index, bool partial_page, bool split,
                                    bool& sdm_hps, PGMIO_LOGICAL_PAGE** page, PGMIO_LOGICAL_PAGE** cvp_periph_page,
                                    PGMIO_LOGICAL_PAGE** cvp_core_page);
    static void active_parallel_stitch(PGMIO_LOGICAL_PAGE*& page, const std::vector<PGM_CHAIN_ELEMENT*>& chain);
    bool create_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* report = nullptr,
                          PGMIO_CCF* setup = nullptr);
    // With `take_element_lists`, a plain (neither compressed nor encrypted)
    // bitstream of a frame-builder element outside the firmware-slot
    // families is moved out of the element's list 0 instead of copied
    // (PGM_CHAIN_ELEMENT::take_reverse_bv_list): for a caller after which
    // nothing reads those frames of the element.
    static bool create_concatenated_bitstream(const std::vector<PGM_CHAIN_ELEMENT*>* chain, BV_LIST& bit_vector_list,
                                              bool jtag_mode, bool create_pgm_bitstream, PGMIO_CONFIG_SCHEME scheme,
                                              PGMIO_CCF* setup, bool split, BV_LIST* second_list = nullptr,
                                              bool take_element_lists = false);
    // The chain's bitstream in transmission order (caller owns), or none.
    static PGMIO_BIT_VECTOR* create_concatenated_bitstream(const std::vector<PGM_CHAIN_ELEMENT*>* chain,
                                                           bool* return_status, bool jtag_mode,
                                                           bool create_pgm_bitstream, PGMIO_CONFIG_SCHEME scheme,
                                                           bool split, BV_LIST* second_list = nullptr);
    // One element; a pad bit count other than 0 puts that many one bits
    // before the bitstream.
    static PGMIO_BIT_VECTOR* create_concatenated_bitstream(PGM_CHAIN_ELEMENT* element, bool* return_status,
                                                           bool jtag_mode, bool create_pgm_bitstream,
                                                           uint32_t pad_bits, PGMIO_CONFIG_SCHEME scheme, bool split,
                                                           BV_LIST* second_list = nullptr);
    // True when the image asks for on-chip decompression and nibble
    // compression is not switched off.
    static bool is_on_chip_cmp_allow(const PGMIO_BITFIELD* image);
    // True unless the device's bitstream would be encrypted here under an
    // initialisation vector that its records give no place in the file:
    // the option frame's IV option (73) or, in the frame-generator flow,
    // the INIT_AES_COUNTER field of the family's option bits. Families
    // encrypted by an outside tool, or without encryption, answer true.
    static bool keeps_iv(const ZOD_AVOICE* device);

    // ---- serial and FPP bitstreams, CFF frames, redundancy, corrections
    //      (pgmio_f2p_serial*.cpp)
    void create_serial_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* report);
    void create_fpp_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* report);
    // Frame 0xFFFFFFFF is the special frame; d4 selects the second set.
    uint32_t get_frame_start_word(uint32_t frame_index, bool d4) const;
    uint32_t get_frame_start_pad_words(bool d4) const;
    uint32_t calculate_postamble(const ZOD_AVOICE* device) const;
    uint8_t get_frame_bit_physical_mask(uint64_t bit) const;
    uint64_t get_frame_word_physical_index(uint64_t word, uint64_t bit) const;
    static uint32_t get_random_frame_filler_bits();
    // The frame index is unused; the fields are read with m_cb_data_width.
    uint32_t check_is_cvp(const PGMIO_BIT_VECTOR* option_frame, uint32_t frame_index) const;
    bool check_is_asx4(const PGMIO_BIT_VECTOR* option_frame, uint32_t frame_index) const;
    // line_lists: eight lists, line 0 to line 7. Caller owns the result.
    PGMIO_BIT_VECTOR* convert_into_fpp_frame(const BV_LIST* line_lists, uint32_t* padding) const;
    void make_cff_frame(PGM_CHAIN_ELEMENT* element);
    const PGMIO_D4_II_STAGE_LIST* engage_d4_red(const PGMIO_D4_CRAM_MAP* map, uint32_t frame_index) const;
    // Image data the encoding cannot carry leaves IMAGE_REFUSED in the
    // build status and the redundancy data unfinished.
    void create_d4_red_frame(const PGMIO_BITFIELD* image, const PGMIO_D4_II_STAGE_LIST* stages,
                             const PGMIO_BIT_VECTOR* plain_frame, unsigned char* red_data);
    // The refusal of the last builder run, for callers that run a builder
    // on its own; reset before such a run.
    PGMIO_F2P_BUILD_STATUS get_build_status() const { return m_build_status; }
    // Why the last run ended in ENCODING_REFUSED ("" otherwise).
    const std::string& get_build_refusal() const { return m_build_refusal; }
    void reset_build_status() {
        m_build_status = PGMIO_F2P_BUILD_STATUS::OK;
        m_build_refusal.clear();
    }
    void hack_last_ospel_frame_edcrc(unsigned char* frame_data, uint64_t first_bit, uint64_t n_bits);
    void ormandv_reverse_address_counter_frames(BV_LIST* list) const;
    static std::string get_pgmio_f2p_flip_bits();
    // The frame's number in the order of the flip-bit list; `bits` receives
    // the bits to invert in it.
    uint32_t get_flipped_bits_list(uint32_t frame_index, DEV_FAMILY_ENUM family, std::vector<uint32_t>* bits) const;
    void flip_frame_bits(PGMIO_BIT_VECTOR* frame, const std::vector<uint32_t>& bits, uint32_t offset,
                         uint32_t frame_number, bool d4) const;

    // ---- CRCs (pgmio_f2p_crc*.cpp)
    uint32_t calculate_crc(const unsigned char* data, uint64_t first_bit, uint64_t n_bits, PGMIO_CRC_TYPE kind) const;
    uint8_t calculate_crc8(const unsigned char* data, uint64_t first_bit, uint64_t n_bits, uint8_t initial) const;
    uint32_t calculate_crc32_reverse(const unsigned char* data, uint64_t first_bit, uint64_t n_bits,
                                     uint32_t initial) const;
    uint32_t calculate_edcrc(const PGMIO_BITFIELD* image, PGMIO_BIT_VECTOR* frame, uint32_t frame_index,
                             uint64_t first_bit, uint64_t n_bits) const;
    uint32_t calculate_edcrc_for_pr(const PGM_CHAIN_ELEMENT* element, PGMIO_BIT_VECTOR* frame, uint32_t frame_index,
                                    uint64_t first_bit, uint64_t n_bits) const;
    uint32_t calculate_lutram_edcrc(const PGMIO_BITFIELD* image, PGMIO_BIT_VECTOR* frame, uint64_t first_bit,
                                    uint64_t n_bits, uint32_t location_index) const;
    static uint32_t calculate_hps_crc(const unsigned char* data, uint64_t n_bits, uint32_t initial);
    void compute_crc_tables();

    // ---- option frames, control-block header, generator option frames,
    //      program-length count (pgmio_f2p_options*.cpp)
    static void copy_option_data(unsigned char* base_address, uint32_t addr, uint32_t mask, uint32_t count,
                                 uint32_t value, uint32_t width);
    static void copy_option_data(unsigned char* base_address, uint32_t addr, uint32_t count,
                                 const unsigned char* data, uint32_t mask, uint32_t width);
    static void copy_option_data(unsigned char* base_address, uint32_t addr, uint32_t mask, uint32_t count,
                                 const unsigned char* data, uint32_t src_offset, uint32_t width);
    // A new byte array (caller deletes) with the field, or null and 0.
    unsigned char* get_option_data(const PGMIO_BIT_VECTOR* option_frame, PGMIO_PCF_OPTIONS_ENUM option,
                                   uint32_t width, uint32_t& n_bits) const;
    uint32_t get_option_data(const PGMIO_BIT_VECTOR* option_frame, PGMIO_PCF_OPTIONS_ENUM option) const;
    uint32_t get_pcf_option_value(const ZOD_AVOICE* device, PGMIO_PCF_OPTIONS_ENUM option) const;
    void make_option_frame(PGMIO_BIT_VECTOR* frame, PGM_CHAIN_ELEMENT* element, uint32_t count,
                           bool ignore_lcvs_id_check, bool late_device, bool ignore_condone,
                           bool keep_ed_clk_div) const;
    void make_cbi_header_frame(const PGMIO_BITFIELD* image, unsigned char* frame_data, uint32_t length,
                               bool ignore_lcvs_id_check, bool ignore_condone) const;
    unsigned char* get_fbgen_option_data(const PGMIO_BIT_VECTOR* frame, NPCF_OB_DATA_TYPE type, uint32_t width,
                                         uint32_t& n_bits) const;
    uint32_t get_fbgen_option_data(const PGMIO_BIT_VECTOR* frame, NPCF_OB_DATA_TYPE type) const;
    void make_fbgen_option_frame(PGMIO_BIT_VECTOR* frame, PGM_CHAIN_ELEMENT* element, uint32_t count,
                                 bool check_id) const;
    void make_fbgen_sof_option_frame(PGMIO_BIT_VECTOR* frame, PGM_CHAIN_ELEMENT* element) const;
    bool modify_option_frame(PGMIO_BIT_VECTOR* frame, PGMIO_PCF_OPTIONS_ENUM option, const unsigned char* data,
                             uint32_t n_bytes, uint32_t* n_bits) const;
    // Exactly one of frame and base_addr is given; a raw buffer holds the
    // option-bit block and its CRC (L x W + 32 bits).
    bool modify_fbgen_option_frame(PGMIO_BIT_VECTOR* frame, NPCF_OB_DATA_TYPE option, const unsigned char* data,
                                   uint32_t n_bytes, uint32_t* n_bits, unsigned char* base_addr) const;
    // False, with 20355 posted, when the count falls outside its 32-bit
    // field (the option frame is then left as it was).
    bool update_bitstream_count(PGM_CHAIN_ELEMENT* element, BV_LIST& list, PGM_CHAIN_ELEMENT* built_element,
                                PGMIO_CCF* setup, bool iocsr) const;

    // ---- frame-list transforms and packets (pgmio_f2p_bitvec*.cpp)
    static void merge_bit_vector_list(BV_LIST& dst, const BV_LIST& src);
    static void word_wide_splice(const BV_LIST& high, const BV_LIST& low, BV_LIST& out);
    void remove_memory_frames(BV_LIST* list) const;
    void reverse_address_counter_frames(BV_LIST* list) const;
    uint8_t d4_encoding(const PGMIO_BITFIELD* image, const PGMIO_D4_I_STAGE_LIST& stages, uint8_t default_dist) const;
    static bool must_packetize(PGMIO_CCF& setup);
    static void packetize_bitstream(BV_LIST& list, bool odst);

    // ---- programmer bits of generator option frames (pgmio_f2p_fbgen.cpp)
    // Hands the bridge's bit-access record of the element DECOMPRESSION (0
    // when the element compresses, else 1) and JTAG_ID (the image's user
    // code); `setup` is not used.
    void set_programmer_bits_in_fbgen(PGMIO_FBGEN_PROXY* proxy, PGM_CHAIN_ELEMENT* element, PGMIO_CCF* setup);

    // ---- secure-device-manager packets and descriptor pointers
    //      (pgmio_f2p_sdm.cpp). Lists are page lists: the last vector is the
    //      first in the file.
    // How update_cmf_main_image_pointers counts the offsets of the main
    // sections.
    struct CMF_UPDATE_OPTIONS {
        bool include_descriptor_size = false;  // descriptor bytes count into the offsets
        bool include_puf_block = false;        // the PUF partition's size counts into the offsets
        bool add_puf_copies = false;           // the two PUF copy addresses (relative addressing off)
        bool upgrade_image = false;            // an upgrade section leads the list
        bool main_from_start = false;          // with upgrade_image: main walk from the list's start
        bool use_relative_address = false;     // every main-image pointer is 0
    };
    // Undoes packetize_bitstream on every vector: drops each packet's 4-byte
    // header (an odd last packet's pad byte stays at the end). A vector too
    // short for its packet headers is an internal error; nothing is changed
    // until every vector has been checked.
    static void reverse_packetized_bitstream(BV_LIST& list);
    // Re-bases the main-image and decision pointers of one firmware
    // descriptor of `n_bytes` bytes by `offset` (main pointers set to 0 with
    // `clear`). False, bytes unchanged, for a descriptor shorter than 8,032
    // bytes or whose pointer count reaches past the decision pointers; an
    // offset of 0 changes nothing and is true.
    static bool offset_cmf_main_image_pointers(unsigned char* data, uint64_t n_bytes, uint64_t offset, bool clear);
    // The pointers of a firmware image laid out at `offset` in flash,
    // computed from the list and written into its descriptors.
    static void update_cmf_main_image_pointers(PGMIO_CCF& setup, BV_LIST& list, uint64_t offset,
                                               CMF_UPDATE_OPTIONS options);
    // The pointers of a remote-update upgrade image; `options` gives the PUF
    // and file-system placement (none when null).
    static void update_upgrade_cmf_main_image_pointers(BV_LIST& list, uint64_t offset, bool include_factory_image,
                                                       bool include_app_image, const PGMIO_FILE_OPTIONS* options);

    // ---- processor-system string (pgmio_f2p_cx5es.cpp)
    // The entities of the assembler's HPS string "#name@file;file;...#...":
    // one list per entity, its name then its file names (at least two).
    // Null for a malformed string; `hps_count` gets the entity count.
    static std::unique_ptr<std::vector<std::string>[]> parse_asm_hps_string(bool verbose, std::string text,
                                                                            uint32_t& hps_count);

    // ---- Flash-based device data, emulator files and MLAB mask
    //      (pgmio_f2p_olvan.cpp, pgmio_f2p_emulator.cpp)
    // The flash-array image of an Olvan device's configuration image, which
    // the caller owns; null (nothing read) when the source is too small for
    // the device's array, CFF bits or user code, or differs in size from an
    // EEPROM family's flash. `use_auto_usercode`: the checksum is the user code.
    static void create_olvan_flash_data(const PGMIO_BITFIELD* source, PGMIO_BITFIELD** flash_image,
                                        const ZOD_AVOICE* device, bool use_auto_usercode);
    // The output, summary and location files of a configuration-block
    // emulator for the element's list 0, in the working folder; true once
    // all three are in place. A file that cannot be made or written posts
    // 210006, none is written, and the answer is false.
    static bool generate_cb_emulator_files(PGM_CHAIN_ELEMENT* element);
    // Sets the control bit of every LUT-RAM row group of the device in a
    // mask of the image's byte size; bits past its end are not written.
    void generate_mlab_mode_mask_for_pr(std::vector<unsigned char>* mask) const;

    // ---- UTR1ES bitstreams (pgmio_f2p_utr1es.cpp)
    // The engineering-sample bitstream of the element, built by a frame
    // builder of the production device "lx3v85" (device id 3); `report`, when
    // given, receives the "CRAM CRC = 0x%08X" line.
    void create_utr1es_adjusted_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* report) const;
    // Appends the option frame, the twelve CFF frames, one data frame per
    // 1440 image bits and the postamble to the element's list, and stores the
    // element's CRAM CRC.
    void create_utr1es_bitstream(PGM_CHAIN_ELEMENT* element, std::vector<std::string>* report) const;
    // Appends the twelve CFF frames of the element's CFF area.
    void make_utr1es_cff_frame(PGM_CHAIN_ELEMENT* element) const;

    // ---- Bitstream compression (pgmio_f2p_compress.cpp)
    // Replaces an element's frame list (transmission order) by the frames
    // before the compressed run, one compressed block (PGMIO_CORE_FRAME,
    // block type 37, padded to the device's cmp_end_padding_alignement) and
    // the frames after the run; the frames outside the run keep their
    // vectors with the dev cfg compressed markers set. Sets `uncompressed`
    // (never clears it) when the compressor could not shorten the run.
    static void compress_bitstream(bool& uncompressed, BV_LIST& list, const ZOD_AVOICE* device,
                                   bool word_align_default, PGMIO_CONFIG_SCHEME scheme, bool legacy);
    // Replaces a page-order list by one vector holding the whole list
    // compressed by PGMIO_ADV_DYNAMIC_CMP (its 32-bit mode with
    // `mode_32_bit`), kept only when it decompresses to the same bytes. On
    // false the list is empty; nothing is posted.
    static bool adv_dynamic_compress_bitstream(BV_LIST& list, bool mode_32_bit);
    // The bit size of the image's freshly built bitstream divided by the
    // total bit size of `cmp_list` (integer); 0 without an image or for a
    // list of no bits. The caller's image is not changed.
    static uint32_t calculate_compression_ratio(const PGMIO_BITFIELD* image, const std::string& device_name,
                                                const BV_LIST* cmp_list, const FIO_PATH& path);

    // ---- Device information, raw output files and processor-system hand-off
    //      files (pgmio_f2p_outputs.cpp, pgmio_f2p_hps_isw.cpp). The outside
    //      types are named with their class keys so this block needs no
    //      declaration elsewhere in the header.
    // Writes "Device UID = <hex>" (packet type 11) and "Device Identity =
    // <hex>" (type 10), each present only when its packet is. False after
    // 20398 for an empty list or a file that cannot be written (no file is
    // left); true after 20397 otherwise, also with neither packet.
    static bool create_device_information_file(std::string file_name,
                                               const std::vector<class PGMALGO_TRACE_LOG_PACKET>* packet_list);
    // Writes `size` bytes as the whole file, then 20397 with the name's
    // extension in upper case as the kind of file; 20398 when the file
    // cannot be written (no file is left).
    static void create_output_file(std::string file_name, const unsigned char* data, uint32_t size);
    // Writes each line followed by a line feed, then 20397 ("text"); 20398
    // when the file cannot be written (no file is left).
    static void create_output_text_file(std::string file_name, std::vector<std::string> lines);
    // The whole file as a new PGMIO_GENERAL_BV_FRAME of 8 x size bits (the
    // caller owns it); null, with no message, when the file cannot be read
    // whole or holds 2^29 bytes or more.
    static PGMIO_BIT_VECTOR* create_bv_from_file(const std::string& file_name);
    // As create_bv_from_file, the file the one open as `fd` (read from
    // where it stands; the caller keeps and closes it): a side file opened
    // through its folder's descriptor. Null for fd < 0 and for anything but
    // a regular file.
    static PGMIO_BIT_VECTOR* create_bv_from_fd(int fd);

    // The "hps_isw_handoff/" folder of the project: one folder per entity
    // of the assembler's string, the copied hand-off files, the HPS IOCSR
    // file and the ID file, then 11713 (update needed) or 11878. False
    // after 11712 for an empty or unreadable string, and when an entity
    // failed (its messages are posted); true when skipped by setting or
    // when the device has no HPS IOCSR data.
    static bool create_hps_isw(const class FIO_PATH& output, std::string hps_string, const ZOD_AVOICE* device);
    // One entity: `list` is its name then its hand-off file paths;
    // `need_update` is shared by the entities (in and out); `entity_folder`
    // gets "hps_isw_handoff/<name>/". True when its files and ID file were
    // written.
    static bool create_individual_hps_isw(bool debug, const class FIO_PATH& output, std::vector<std::string> list,
                                          bool& need_update, std::string& entity_folder, bool periph);
    // Empties the entity folder, or creates it (and the root); false after
    // 210006.
    static bool create_hps_dest_folder(bool debug, const std::string& root, const std::string& folder);
    // Deletes everything inside `folder` through the folder's descriptor
    // (the *at calls), without changing the current folder: `folder` itself
    // is opened without following a link, links inside are removed as
    // links, never followed.
    // True when everything was deleted.
    static bool clear_current_directory(bool debug, const std::string& folder);
    // Whether the post name of `file` is missing from `folder` (sets
    // `need_update`); false after 210006 when the file name has no ".pre.".
    static bool check_hps_isw_exist(bool debug, const std::string& project, const std::string& folder,
                                    const std::string& file, bool& need_update);
    // Copies a hand-off file into `folder` under its post name; `file`
    // becomes the copy's path. False after 210006.
    static bool create_hps_isw_file(bool debug, const std::string& project, const std::string& folder,
                                    std::string& file);
    // Writes the HPS IOCSR file `hiof` from the compiled image; false after
    // 210126 (no image) or one 11714.
    static bool create_hps_hiof(bool debug, const class FIO_PATH& image, const std::string& hiof);
    // Reads folder + "id": false when its three lines are valid (the old MD5
    // and CRC texts out), true otherwise (both outputs empty).
    static bool backup_hps_signature(bool debug, const std::string& folder, std::string& md5, std::string& crc);

    // ---- CvP split and firmware images (pgmio_f2p_cvp.cpp). Lists are page
    //      lists (the first vector is the last sent).
private:
    // Clears ceil(n_bits / 8) bytes and fills n_bits with bits of the OS
    // random source; all zero in regression-test mode with
    // "PGMIO_FIXED_F2P_RAND_DATA" on. The IV segment's filler.
    static void gen_random_data(unsigned char* data, uint64_t n_bits);

public:
    // Divides an element's list (a copy of the pointers) into new periphery
    // and core copies, which the caller owns; both lists must come empty.
    // The periphery leads with its padding, the core ends with the IV
    // segment (the element encrypts in the library) or its padding. False,
    // with 210123 posted, when CvP files are asked of a device whose option
    // frame has no CvP option; what the lists hold then is the caller's.
    static bool extract_cvp_bitstream(PGMIO_CCF* setup, PGM_CHAIN_ELEMENT* element, BV_LIST list,
                                      BV_LIST& cvp_periph_bitstream, BV_LIST& cvp_core_bitstream);
    // The element's remote-update boot bitstream into its list 0, led by the
    // official firmware "upgrade.cmf" as a PGMIO_CMF_DESCRIPTOR when
    // `prefix_firmware` (devices read through the image assembler). False
    // when the firmware is missing or empty (20355 names it and why), or
    // the boot image cannot be read, made or encrypted (each posts why).
    static bool create_cmf_ru_bitstream(PGM_CHAIN_ELEMENT* element, PGMIO_CCF* setup, bool prefix_firmware);
    // Takes the last firmware descriptor out of `list`: to the front of
    // `section` with `keep`, else deleted. False, both lists unchanged,
    // without one.
    static bool extract_cmf_section(BV_LIST& list, BV_LIST& section, bool keep);

    // ---- external encryption tool and encryption script
    //      (security room, pgmio_f2p_hcrypt.cpp; docs/hcrypt.md)
    // Runs the tool `tool` (found in the folder of the setting
    // "pgmio_hcrypt_path", else beside the running program; never on PATH)
    // with an argument vector: -e, the temporary key file holding `key`,
    // the lock-to file when `use_lockto`, the battery key store when
    // `volatile_key`, the option switches, -b input, -b output. The key file
    // is removed on every path. True exactly when the tool exited with 0;
    // otherwise 20355 tells why (not found, not started, exit status). Out
    // of range options are internal errors, found before any file is made.
    static bool run_encryption_tool(const std::string& tool, const std::string& input, const std::string& output,
                                    const std::string& lockto, const std::string& key, bool volatile_key,
                                    bool use_lockto, PGM_HCRYPT_SECURITY_OPTS options);
    static bool run_encryption_tool(const std::string& tool, const std::string& input, const std::string& output,
                                    const std::string& lockto, const std::string& key, bool volatile_key,
                                    bool use_lockto);
    // A new key file (exclusive, 0600) holding "key1 <key>\n" in the side
    // folder of the caller's GEN_SIDE_FOLDER scope: its path and key name
    // out. False after 210006 when it cannot be made or written, or no
    // scope is open (nothing is left behind).
    static bool gen_temp_key_file(const std::string& key, std::string& path, std::string& name);
    // Encrypts the frames of the element's list 0 with hcrypt (in two parts
    // in split mode) and puts the result in place of the vectors of `list`.
    // False, with `list` and list 0 as they were, when anything fails: the
    // failure is posted (20355 for the tool, 210006 for a file, 21589 for
    // a missing key). `tool` and `count` are not used.
    bool encrypt_with_external_tool(const std::string& tool, PGM_CHAIN_ELEMENT* element, BV_LIST& list,
                                    unsigned long count, PGMIO_CCF* setup);
    // Encrypts the bytes of `list` in place through the encryption function
    // "external_encrypt_function" of `script`, with the element's .hek file
    // and passphrase file. False after 20352 when the script fails, after
    // 210006 when either path holds ";".
    static bool encrypt_with_python_script(const std::string& script, PGM_CHAIN_ELEMENT* element, BV_LIST& list);

    // ---- encryption, initialisation vectors, the signing-key CRC and the
    //      certificate wrapper (pgm/pgmio/security/pgmio_f2p_encrypt.cpp)
    // Encrypts the list in place: the frames sent in the clear (option and
    // CFF frames; with `fbgen_flow` every frame before the first CRAM block)
    // stay, marked as leading an encrypted bitstream, and the rest, with the
    // mode's filler, becomes one encrypted PGMIO_CORE_FRAME. False when the
    // engine fails: the list is then unchanged and nothing is posted (the
    // caller names the device).
    static bool encrypt(PGMIO_AES_MODE mode, const unsigned char* key, uint32_t key_bits, const unsigned char* iv,
                        uint32_t iv_bits, BV_LIST& list, bool fbgen_flow);
    // Encrypts src_bits of `src` into a new[] buffer of 16 * ceil(bits / 128)
    // + 256 bytes that *dst receives and the caller frees; out_len is the
    // engine's byte count. False, *dst null, when the engine fails.
    static bool encrypt(PGMIO_AES_MODE mode, const unsigned char* key, uint32_t key_bits, const unsigned char* iv,
                        uint32_t iv_bits, const unsigned char* src, uint32_t src_bits, unsigned char** dst,
                        uint32_t& out_len);
    // The element's IV in the builder's buffer (valid until the next call or
    // the builder's end). With an option frame the option bits of the IV
    // option map are folded in and the result becomes the element's
    // swizzled IV; without one it is a plain copy.
    unsigned char* get_iv(PGM_CHAIN_ELEMENT* element, const PGMIO_BIT_VECTOR* option_frame);
    // A copy of the element's imported swizzled IV (partial reconfiguration).
    unsigned char* get_iv_for_pr(PGM_CHAIN_ELEMENT* element);
    // The CRC-32 of a signing-key file's fuse information; 0 when it has
    // none.
    static uint32_t calculate_hky_crc(const FIO_PATH& path);
    // Has the image assembler's certificate generator write `output`; posts
    // 20397 (kind, output) when the file was written, else 20398.
    static void create_cert(const std::string& kind, const std::string& output, unsigned char* data,
                            unsigned long value1, unsigned long value2, unsigned char* second,
                            const std::vector<unsigned char*>& buffers, unsigned long value3,
                            const std::string& text, bool flag);

private:
    template <class TAG>
    friend struct PGMIO_F2P_PEER;
    friend class PGMIO_F2P_DATA_ACCESS;

    // Marrowick JTAG user codes of a setup (pgmio_f2p_driver*.cpp).
    static void check_mk_jtag_user_code(PGMIO_CCF& setup);
    // One byte of the table CRC-16 (pgmio_f2p_crc*.cpp).
    uint16_t single_crc(uint16_t crc, uint8_t byte) const;
    // The reflected CRC-32 of the UTR1ES CRAM CRC over one frame
    // (pgmio_f2p_crc*.cpp).
    void calculate_utr_cram_crc(const unsigned char* frame_data, uint64_t bit_offset, uint16_t column,
                                uint64_t n_bits, uint32_t* accumulator) const;

    // Corrects the error-detection clock divisor (option 66) of a generator
    // option frame for the Caldrith and family-15 devices that need it
    // (pgmio_f2p_fbgen.cpp).
    void update_ed_clk_div_option(PGMIO_BIT_VECTOR* frame, PGM_CHAIN_ELEMENT* element) const;

    // CX5ES2 Active Serial placement (pgmio_f2p_cx5es.cpp): the rewrite of
    // an element's list around 32 MiB boundaries, the address ranges of the
    // setup's data files (from the last ranking entry to the first), the
    // nibble compressor (a new array of dest_byte_count bytes when
    // `produce`, else null and the size only), one skip frame, and the
    // write-last-frame command of a list (a new array, its byte count, the
    // number of block-37 vectors and the bytes that must fit after the third
    // one from the end).
    static bool manipulate_cx5es2(PGM_CHAIN_ELEMENT* element, uint32_t& current_index, bool allow_move,
                                  uint32_t& byte_count, bool stop_at_block_6);
    static bool track_block_addr(PGMIO_CCF& setup, std::vector<PGMIO_BLOCK_USAGE_TRACKER>& blocks);
    static std::unique_ptr<unsigned char[]> compress_cx5es2(const unsigned char* src, uint32_t src_byte_count,
                                                            uint32_t& dest_byte_count, bool produce,
                                                            uint32_t expected_byte_count);
    static void create_cx5es_skip_frame(unsigned char* dest, uint32_t skip_count, bool variant, bool compressed,
                                        bool care, uint32_t care_count);
    static std::unique_ptr<unsigned char[]> extract_write_last_frame(const BV_LIST* list,
                                                                     uint32_t& write_last_frame_byte_count,
                                                                     uint32_t& cram_total_frame,
                                                                     uint32_t& trailing_byte_count, bool compressed);

    // ---- CX5ES2 Active Serial placement check (pgmio_f2p_cx5es_setup.cpp)
    // Whether a conversion may go on: true when the workaround does not
    // apply or every page was placed and rewritten; false, with the reason
    // shown once, when the conversion must stop.
    static bool check_cx5es2_setup(PGMIO_CCF& setup, uint32_t first_page, bool create_cvp, bool split);

    // Construction steps (pgmio_f2p_core.cpp).
    void init_fbgen_device();
    void init_frame_device();
    void set_family_counts();
    void read_bitstream_settings();
    void read_flip_bits();
    void copy_from(const PGMIO_F2P& other);
    void release();

    // Fields in the order of the frame builder's data model.
    std::string m_part_name;
    const ZOD_AVOICE* m_device = nullptr;  // not owned
    uint32_t m_frame_bits = 0;
    uint32_t m_n_frames = 0;
    uint32_t m_frame_padding_bits = 0;
    uint32_t m_num_header_bits = 0;
    uint32_t m_num_option_preamble_bits = 0;
    uint32_t m_num_option_reg_bits = 0;
    uint32_t m_serial_option_padding_bits = 0;
    uint32_t m_num_device_id_bits = 0;
    uint32_t m_num_pof_id_bits = 0;
    uint32_t m_num_jtag_user_code_bits = 0;
    uint32_t m_num_device_postamble_bits = 0;
    uint32_t m_option_preamble = 0;
    uint32_t m_device_id = 0;
    uint32_t m_embedded_device_id = 0;
    uint32_t m_cb_data_width = 0;
    uint32_t* m_parallel_padding_bits = nullptr;  // owned, m_cb_data_width entries
    uint32_t* m_ustrel_cff_bits = nullptr;        // owned, m_cb_data_width entries
    uint32_t m_parallel_frame_size = 0;
    uint32_t m_parallel_option_padding_bits = 0;
    uint32_t m_frame_parallel_end_padding_bits = 0;
    uint32_t m_n_serial_start_bits = 0;
    uint32_t m_n_parallel_start_bits = 0;
    uint32_t m_n_serial_crc_bits = 0;
    uint32_t m_n_parallel_crc_bits = 0;
    uint32_t m_n_random_frame_filler_bits = 0;
    uint32_t m_n_phantom_bits = 0;
    uint32_t m_n_edcrc_bits = 0;
    uint32_t m_n_edcrc_words = 0;
    uint32_t m_edcrc_constants[2] = {};
    uint32_t m_cbi_header_counts[6] = {};
    // Special frame (index -1), first, last, other frames; then the start
    // pad words.
    uint32_t m_frame_start_words[4] = {};
    uint32_t m_frame_start_pad_words = 0;
    // Second set (redundancy frames): first, last, other frames; pad words.
    uint32_t m_d4_frame_start_words[3] = {255, 255, 255};
    uint32_t m_d4_frame_start_pad_words = 0;
    bool m_force_remote_update_bit = false;
    bool m_create_pgm_bitstream = false;
    bool m_es_bitstream = false;
    bool m_process_redund = true;
    bool m_allow_11_redund = false;
    bool m_allow_all_redund = false;
    PGMIO_CONFIG_SCHEME m_pgm_mode = PGMIO_CONFIG_SCHEME(0);
    uint16_t m_crc16_table[256] = {};
    uint8_t m_crc16_inverse_table[256] = {};
    std::vector<PGMIO_F2P_FLIP_BIT> m_flip_bits;
    std::vector<unsigned char> m_iv;  // none after construction
    bool m_es_device = false;
    bool m_fbgen_flow = false;
    NPCF_DYN_DATA* m_fbgen_option_bits = nullptr;  // owned
    uint32_t m_fbgen_option_bits_parallel_length = 0;
    // Refusal of the last builder run (create_bitstream reports it).
    PGMIO_F2P_BUILD_STATUS m_build_status = PGMIO_F2P_BUILD_STATUS::OK;
    std::string m_build_refusal;  // the reason of ENCODING_REFUSED
    // Ends a builder run with ENCODING_REFUSED for `reason`.
    void refuse_encoding(std::string reason) {
        m_build_status = PGMIO_F2P_BUILD_STATUS::ENCODING_REFUSED;
        m_build_refusal = std::move(reason);
    }
    // offer_earlier_frames (not copied with the builder).
    BV_LIST* m_earlier_frames = nullptr;
    const PGMIO_CORE_FRAMES_RECORD* m_earlier_record = nullptr;
};

// A read-only view of a frame builder for other components.
class PGMIO_EXPORT PGMIO_F2P_DATA_ACCESS {
public:
    explicit PGMIO_F2P_DATA_ACCESS(const PGMIO_F2P* f2p) : m_f2p(f2p) {}

    uint32_t get_frame_padding_bits() const { return m_f2p->m_frame_padding_bits; }
    uint32_t get_frame_start_pad_words() const { return m_f2p->m_frame_start_pad_words; }
    uint32_t get_num_device_postamble_bits() const { return m_f2p->m_num_device_postamble_bits; }
    uint32_t get_num_edcrc_bits() const { return m_f2p->m_n_edcrc_bits; }
    uint32_t get_num_header_bits() const { return m_f2p->m_num_header_bits; }
    uint32_t get_num_jtag_user_code_bits() const { return m_f2p->m_num_jtag_user_code_bits; }
    uint32_t get_num_option_preamble_bits() const { return m_f2p->m_num_option_preamble_bits; }
    uint32_t get_num_option_reg_bits() const { return m_f2p->m_num_option_reg_bits; }
    uint32_t get_num_parallel_crc_bits() const { return m_f2p->m_n_parallel_crc_bits; }
    uint32_t get_num_serial_crc_bits() const { return m_f2p->m_n_serial_crc_bits; }
    uint32_t get_option_preamble() const { return m_f2p->m_option_preamble; }
    uint32_t get_frame_start_word(uint32_t frame_index, bool d4) const {
        return m_f2p->get_frame_start_word(frame_index, d4);
    }

private:
    const PGMIO_F2P* m_f2p;  // not owned
};
