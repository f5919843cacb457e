// PGMIO_JTAG_UNI_ENGINE: the unified JTAG engine. One engine serves the
// writing of one output file (STAPL text, byte code, ISC or SVF): it builds
// one algorithm element of the algorithm library (algolib) per chain
// element, sets itself up from the library's algorithm objects and writes
// the device-dependent sections of the output from what it collected.
//
// Built in pgm/pgmio/stapl/:
//  - pgmio_jtag_unified_engine.cpp: the engine element, construction and
//    destruction, engine elements and procedures, the two masks, temporary
//    files, copying a temporary file into the output, copying bits;
//  - pgmio_jtag_unified_engine_api.cpp: the API short-name table and the
//    lookups over the engine's lists;
//  - pgmio_jtag_unified_engine_element.cpp: the algorithm element of a
//    chain element (operation keys, flags, configuration and main-type
//    data);
//  - pgmio_jtag_unified_engine_setup.cpp: the setup from the library's
//    algorithm objects (procedure files, parameters, APIs, actions, the data
//    and API files);
//  - pgmio_jtag_unified_engine_text.cpp: the directive lines of procedure
//    files and of the API procedure library, parameter declarations and the
//    API library filter;
//  - pgmio_jtag_unified_engine_arrays.cpp: the one array writer of the data
//    sections;
//  - pgmio_jtag_unified_engine_program.cpp: ACTION statements, procedure
//    list, main statements, action procedures and procedure texts;
//  - pgmio_jtag_unified_engine_data.cpp: device and temporary data,
//    configuration bitstreams, fuse tables and fuse data;
//  - pgmio_jtag_unified_engine_flash.cpp: the flash API procedures and the
//    per-flash data sections;
//  - pgmio_jtag_unified_engine_svf.cpp: the SVF vectors.
// docs/uni-engine.md describes the object model and the lifecycle.
//
// Ownership: the engine owns its algorithm elements, the bit vectors and
// byte buffers they point into, and the procedures met during setup; each is
// released exactly once by the destructor. An engine cannot be copied.
//
// Temporary files: every name the engine takes from the platform's
// temporary-file service is remembered; the copy steps remove the files they
// copy, and the destructor removes those still present, so no engine leaves
// a file behind on any road.
//
// Internal errors name the module "PGMIO" and the source
// pgm/pgmio/pgmio_jtag_unified_engine.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "algolib/algolib.h"
#include "basekit/side_folder.h"
#include "pgmio_export.h"

class PGM_CHAIN_ELEMENT;
class PGMIO_BIT_VECTOR;
class PGMIO_JTAG_UNI_ENGINE_TEST_PEER;
class HTL_ZOFSTREAM;

// How the engine's output is used: STAPL text, byte code compiled from the
// text, or an ISC file (the STAPL writer stores the last one too).
enum SVFE_CONVERSION_MODE : uint32_t {
    SVF_JAM_2 = 1,
    SVF_JBC_2 = 3,
    SVF_ISC_2 = 5,
};

// One algorithm object in use (a top-level record) or one further action of
// an object already in use (a child record). A plain value: it never owns
// the algorithm element it points to.
class PGMIO_EXPORT PGMIO_JTAG_UNI_ENGINE_ELEMENT {
public:
    explicit PGMIO_JTAG_UNI_ENGINE_ELEMENT(PGMALGO_ELEMENT* algo) : m_algo_element(algo) {}

    PGMALGO_ELEMENT* m_algo_element;
    std::string m_object_name;
    std::string m_object_jstr;
    std::string m_action_name;
    // The temporary procedure file; empty for a child record.
    std::string m_proc_file;
    PGMALGO_ENGINE_TYPE m_engine_type = PGMALGO_ENGINE_TYPE_NONE;
    // The bit of its own action, ORed with the bits of its children.
    uint32_t m_action_bits = 0;
    // Action name -> procedure identifier.
    std::map<std::string, std::string> m_action_map;
    // Indices into the engine's element list, in the order added.
    std::vector<uint32_t> m_child_indices;
    bool m_is_child = false;
};

class PGMIO_EXPORT PGMIO_JTAG_UNI_ENGINE {
public:
    // The statement types of the engine's directive lines (procedure files
    // and the API procedure library). The STAPL template filter has a
    // richer language and types of its own.
    enum PGMIO_JAM_ST_TYPE : uint32_t {
        ST_TEXT = 0,
        ST_IF = 1,
        ST_ENDIF = 2,
        ST_JSTR = 3,
        ST_GENERATE = 4,
    };

    // The "no parent" and "no element" value of engine-element indices.
    static constexpr uint32_t k_no_index = 0xFFFFFFFFu;

    explicit PGMIO_JTAG_UNI_ENGINE(std::string output_path);
    ~PGMIO_JTAG_UNI_ENGINE();
    PGMIO_JTAG_UNI_ENGINE(const PGMIO_JTAG_UNI_ENGINE&) = delete;
    PGMIO_JTAG_UNI_ENGINE& operator=(const PGMIO_JTAG_UNI_ENGINE&) = delete;

    // Builds the algorithm element of one chain element (identity, fuse
    // banks, operation keys, configuration and main-type data) and appends
    // it. Null when the element is refused: a message has been posted and
    // nothing is appended.
    PGMALGO_ELEMENT* create_pgmalgo_element(PGM_CHAIN_ELEMENT* element, unsigned int op_mask, bool skip);

    // The chain the output is made of (not owned): names each CvP element's
    // core bitstream file apart when the chain holds several. Without one
    // the element is taken as the chain's only CvP element.
    void set_chain(const std::vector<PGM_CHAIN_ELEMENT*>* chain) { m_chain = chain; }

    // Sets the engine up for one STAPL output: every operation key of every
    // algorithm element gets its algorithm object's procedures written into
    // a temporary procedure file (one file per object), and the parameter
    // declarations, APIs, actions and optional steps are collected; the API
    // procedure library's blocks in use go to the data and API procedure
    // files. False, with what was collected so far kept, when a file cannot
    // be written, an object fails or the library is missing although APIs
    // are in use. A null stream is an internal error.
    bool jam2_setup(std::basic_ostream<char>* outfp, SVFE_CONVERSION_MODE mode, bool compress);

    // The generation sections of the STAPL template, each writing into the
    // stream jam2_setup was given. After a failed setup each returns false
    // and writes nothing, so the template filter ends without its CRC line.
    //
    // Program side (pgmio_jtag_unified_engine_program.cpp): the ACTION
    // statements, the procedure-identifier list of the main procedure, the
    // main statements of one engine type, and the action procedures, the
    // library procedures and the API procedures.
    bool jam2_gen_act();
    bool jam2_gen_proc_list();
    bool jam2_gen_proc_main(PGMALGO_ENGINE_TYPE type);
    bool jam2_gen_proc_sub();
    // Data side (pgmio_jtag_unified_engine_data.cpp): the device data (J0-J36,
    // configuration bitstreams, flash and fuse data) and the temporary data.
    bool jam2_gen_dev_data();
    bool jam2_gen_temp_data();
    // SVF (pgmio_jtag_unified_engine_svf.cpp): lets the library write the
    // vectors of every engine key of every algorithm element into `outfp`;
    // the result of the last run, true when none ran. A null stream is an
    // internal error.
    bool svf_create_vectors(std::ostream* outfp, long tck_frequency);

    // Whether `mask` shares a bit with the action mask (the OR of the
    // engine elements' action bits), or with the generation mask.
    bool is_action_mask_set(uint32_t mask) const { return (mask & m_action_mask) != 0; }
    bool is_gen_mask_set(uint32_t mask) const { return (mask & m_gen_mask) != 0; }

private:
    friend class PGMIO_JTAG_UNI_ENGINE_TEST_PEER;

    // ---- Engine elements, procedures, files, bits ---------------------------
    // Appends an engine element and returns its index; `parent` k_no_index
    // makes a top-level record. A child takes its parent's engine type and
    // names. A parent past the list throws std::out_of_range and adds
    // nothing; a null element is an internal error.
    uint32_t add_jam_element(uint32_t parent, PGMALGO_ELEMENT* algo, PGMALGO_ENGINE_TYPE type,
                             std::string object_name, std::string object_jstr, std::string action_name,
                             std::string proc_file);
    void add_proc(PGMALGO_INFO_PROC* proc);
    // Fills `keys` with the operation keys of the chain element's files.
    // False after a posted message when a fuse file's extension is unknown.
    bool get_operation_keys(std::map<std::string, PGMALGO_ENGINE_TYPE>* keys, PGM_CHAIN_ELEMENT* element,
                            unsigned int op_mask);
    // A new, empty file of the request's side folder whose name starts with
    // `prefix` (owner only); "" when none could be created. The engine
    // removes it at the latest when it is destroyed.
    std::string get_temp_file_name(const std::string& prefix);
    // Opens the file `path` of get_temp_file_name through the side folder's
    // descriptor for writing from its start (emptied first) or, with
    // `append`, at its end: nothing is looked up through the folder's path,
    // which another user of a shared temporary folder can redirect. False
    // (the stream not open) for any other path or when it cannot be opened.
    bool open_temp_file(HTL_ZOFSTREAM& out, const std::string& path, bool append);
    // Copies the text file `path` (of get_temp_file_name) line by line into
    // the output stream and removes it. False when the file is missing or
    // cannot be read, or when the output fails; a file that exists is
    // removed in every case.
    bool copy_and_remove_file(const std::string& path);
    // Reads the text file `path` (of get_temp_file_name, opened through the
    // side folder's descriptor) line by line (lines of any length) into
    // `on_line`, flushes the output once and removes the file. False when
    // the file is missing or cannot be read, or when the output fails; a
    // file that exists is removed in every case.
    bool read_lines_and_remove(const std::string& path, const std::function<void(const std::string&)>& on_line);
    // Copies n_bits bits (least significant bit of a byte first) from bit
    // *src_bit of src to bit *dst_bit of dst, leaving dst's other bits, and
    // advances both counters; returns n_bits.
    static uint64_t copy_bits(char* dst, uint64_t* dst_bit, const char* src, uint64_t* src_bit, uint64_t n_bits);
    // Whether a generation section may run: an internal error without an
    // output stream; false after a failed setup.
    bool gen_ready() const;

    // ---- create_pgmalgo_element: configuration and main-type data ----------
    // What the main keys of one element gave: the OR of their flags, the
    // type of the last one and whether any of them needs data.
    struct MAIN_KEYS {
        bool seen = false;
        bool data = false;
        uint32_t flags = 0;
        PGMALGO_ENGINE_TYPE type = PGMALGO_ENGINE_TYPE_NONE;
    };
    // Each returns false after posting why the element is refused.
    bool attach_config_data(PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo, uint32_t flags);
    bool attach_main_data(PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo, const MAIN_KEYS& main);
    bool attach_qspi_data(PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo, const MAIN_KEYS& main);
    bool attach_sdmmc_data(PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo, const MAIN_KEYS& main);
    bool attach_key_data(PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo);
    bool attach_fuse_data(PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo);
    bool attach_ccert_data(PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo);
    static bool accept_ccert(PGM_CHAIN_ELEMENT* element, uint32_t type, uint32_t subtype, unsigned long slot);

    // ---- API names and lookups ----------------------------------------------
    void add_apis(const std::vector<JSTR_MAP_ELEMENT>* apis);
    std::string find_api_jstr(const JSTR_MAP_ELEMENT& api) const;
    uint32_t find_jam_element(const std::string& key) const;
    bool match_proc(PGMALGO_INFO_PROC* proc) const;
    bool match_api(const std::string& name, bool data) const;

    // ---- Directive lines, declarations, the API library ---------------------
    bool jam2_do_proc(PGMALGO* algo, PGMALGO_INFO_PROC* proc, std::ostream& out);
    void jam2_do_param(const std::vector<PGMALGO_PARAM*>* params, std::ostream& out);
    PGMIO_JAM_ST_TYPE jam2_get_statement_type(const std::string& line) const;
    void jam2_process_if(const std::string& line, bool& data, bool& proc) const;
    // Copies the blocks in use of the API procedure library `library` into
    // the data and API procedure streams; false when the library cannot be
    // read although APIs are in use.
    bool jam2_filter_api(const std::string& library, std::ostream& data_out, std::ostream& proc_out) const;
    // The API procedure library of the installation.
    static std::string api_library_path();

    // ---- Array data (pgmio_jtag_unified_engine_arrays.cpp) ------------------
    // One Boolean array `name` of `bits` bits (bit b is bit b mod 8 of byte
    // b / 8): compressed ("@") when compression is on and pays off, else
    // hexadecimal ("$"); arrays below 128 bytes in the small form. Never
    // split. Text goes out in large blocks.
    void jam2_apl_write_buffer(std::string name, const char* data, uint64_t bits);
    // The hexadecimal digits of `bits` bits and ";\n" (the small form's
    // body). A null data pointer is an internal error.
    void jam2_apl_align_data(const char* data, uint64_t bits);
    // Writes the alphabet character of a 6-bit value, counting it in
    // *count; a line feed after the 64th (the count restarts). A value
    // outside 0-63 is an internal error.
    void jam2_put_apl_data(int value, int* count);
    // Grows *buffer (zero-filled, old content kept) to `required` bytes when
    // *size is smaller; true. Buffers from calloc/realloc, released with free.
    bool jam2_apl_alloc_buffer(char** buffer, unsigned long* size, unsigned long required);
    // A zero-filled buffer of `bytes` (free with std::free); null when the
    // allocation fails or passes the tests' allocation limit.
    void* engine_calloc(uint64_t bytes) const;
    // The same for a large work area of which only a part may be written:
    // its pages cost memory once written, whatever allocator is linked (a
    // calloc may hand out recycled pages, or clear them by writing). Released
    // with release_wiped (or mem_zeroed_free), never std::free.
    unsigned char* engine_zeroed_alloc(uint64_t bytes) const;

    // ---- Program side (pgmio_jtag_unified_engine_program.cpp) ---------------
    // Expands "#GENERATE PROC_HEADER_<name>" into the output.
    void jam2_process_generate(const std::string& line);
    // Copies a procedure file into the output, expanding its header
    // directives, and removes it; false when the file is missing or cannot
    // be read or the output fails.
    bool jam2_filter_and_remove_proc(const std::string& path);
    // Writes the stored header of the named library procedure.
    void jam2_gen_proc_header(const std::string& name);
    // -- program side: members of its own below this line --
    // Builds and stores (set_header) the header of every listed procedure
    // not flagged as written before, and the name -> procedure map that
    // serves jam2_gen_proc_header.
    void jam2_build_proc_headers();
    // The first unflagged listed procedure of each name, filled by
    // jam2_build_proc_headers.
    std::unordered_map<std::string, PGMALGO_INFO_PROC*> m_header_procs;

    // ---- Data side (pgmio_jtag_unified_engine_data.cpp) ---------------------
    // J2: the configuration bitstreams of `total_bytes` bytes in all.
    bool jam2_gen_dev_config_data(uint64_t total_bytes);
    // J17, J22, J23, J18, then J19-J21 through jam2_gen_dev_fuse_data.
    bool jam2_gen_dev_fuse_info();
    bool jam2_gen_dev_fuse_data(uint64_t n_bytes, bool gather);
    // -- data side: members of its own below this line --
    // Wipes `n` bytes of `data` (OPENSSL_cleanse), shows them to the test
    // hook and frees the buffer (from engine_calloc or engine_zeroed_alloc):
    // buffers that held key or fuse bytes (the gathered fuse data, the array
    // writer's compression work buffer, of which only the bytes the
    // compressor wrote are wiped).
    void release_wiped(unsigned char* data, uint64_t n) const;

    // ---- Flash side (pgmio_jtag_unified_engine_flash.cpp) -------------------
    // The eight flash API procedures, into the flash API file.
    bool jam2_setup_flash_apis();
    bool jam2_setup_get_flash_info_api(HTL_ZOFSTREAM& out);
    bool jam2_setup_get_flash_data_api(HTL_ZOFSTREAM& out);
    bool jam2_setup_get_flash_sha_api(HTL_ZOFSTREAM& out);
    // The data sections of one flash of an algorithm element.
    bool jam2_gen_dev_flash_partition_info(PGMALGO_ELEMENT* algo_element, unsigned long flash);
    bool jam2_gen_dev_flash_data(PGMALGO_ELEMENT* algo_element, unsigned long flash);
    bool jam2_gen_dev_flash_bypass_data(PGMALGO_ELEMENT* algo_element, unsigned long flash);
    bool jam2_gen_dev_flash_sha_data(PGMALGO_ELEMENT* algo_element, unsigned long flash, unsigned long type);
    // -- flash side: members of its own below this line --
    // The 64 KiB data digests of one flash, computed in the same read of the
    // partitions as its 2 MiB digests (type 168) and taken by the type-170
    // call that follows for the same flash. One table per partition (null:
    // not computed), with the bytes it was computed from.
    struct FLASH_SUB_DIGESTS {
        struct TABLE {
            std::unique_ptr<unsigned char, void (*)(void*)> digests{nullptr, std::free};
            const unsigned char* data = nullptr;
            uint64_t n_bytes = 0;
        };
        const PGMALGO_ELEMENT* algo = nullptr;
        unsigned long flash = 0;
        std::vector<TABLE> tables;
    };
    FLASH_SUB_DIGESTS m_sub_digests;
    // The data and erased digest tables of one type for one flash.
    bool jam2_gen_dev_flash_data_digests(PGMALGO_ELEMENT* algo_element, unsigned long flash, unsigned long type);
    bool jam2_gen_dev_flash_erased_digests(PGMALGO_ELEMENT* algo_element, unsigned long flash, unsigned long type);

    // ---- Test hooks (reached through the test peer only) --------------------
    // Replaces the array compressor (same contract as pgmio_jam_compress).
    uint32_t (*m_compress_hook)(const unsigned char* in, uint32_t n, unsigned char* out, uint32_t capacity,
                                SVFE_CONVERSION_MODE mode) = nullptr;
    // engine_calloc refuses requests above this many bytes.
    uint64_t m_alloc_limit = UINT64_MAX;
    // Called with each buffer holding key or fuse bytes just before it is
    // released (after it was wiped).
    void (*m_release_hook)(const unsigned char* data, uint64_t n) = nullptr;
    // jam2_setup's result; the generation sections refuse after a failure.
    bool m_setup_ok = true;

    std::vector<PGMALGO_ELEMENT*> m_algo_elements;
    const std::vector<PGM_CHAIN_ELEMENT*>* m_chain = nullptr;
    std::string m_output_path;
    std::basic_ostream<char>* m_outfp = nullptr;
    bool m_compress = true;
    SVFE_CONVERSION_MODE m_conversion_mode = SVF_JAM_2;
    std::vector<PGMIO_JTAG_UNI_ENGINE_ELEMENT> m_jam_elements;
    std::deque<PGMIO_BIT_VECTOR*> m_bit_vectors;
    uint32_t m_action_mask = 0;
    std::vector<PGMALGO_INFO_PROC*> m_procs;
    std::map<std::string, std::string> m_action_map;
    std::map<std::string, std::vector<std::string>> m_action_optional_steps;
    std::vector<JSTR_MAP_ELEMENT> m_apis;
    std::string m_data_file;
    std::string m_api_proc_file;
    uint32_t m_gen_mask = 0;
    std::string m_flash_api_file;
    std::vector<unsigned char*> m_buffers;
    // The engine's own private side folder (engines are held on the heap
    // and replaced, so it is no scope of the thread), which holds its
    // temporary files, and every temporary file this engine created, in the
    // order created.
    GEN_SIDE_FOLDER m_side{GEN_SIDE_FOLDER::OWN{}};
    std::vector<std::string> m_temp_files;
    // First-match indexes of the lists above, so the lookups stay linear
    // over a setup: object name -> first engine element serving it; names
    // of the listed procedures (appended only through add_proc); names of
    // the APIs in use.
    std::unordered_map<std::string, uint32_t> m_object_index;
    std::unordered_set<std::string> m_proc_names;
    std::unordered_set<std::string> m_api_names;

    // ---- jam2_setup's steps (pgmio_jtag_unified_engine_setup.cpp) ----------
    // One operation key of algorithm element `index`; false ends the setup.
    bool jam2_setup_key(uint32_t index, const std::string& key, PGMALGO_ENGINE_TYPE type);
    bool jam2_setup_procs(PGMALGO* algo, std::vector<PGMALGO_INFO_PROC*>* proc_list, std::ostream& out);
    void jam2_setup_params(std::ostream& out);
    void jam2_setup_apis();
    void jam2_setup_actions(uint32_t index, const std::map<std::string, std::string>* actions,
                            const std::map<std::string, std::vector<std::string>>* action_optional_flags);
    bool jam2_setup_files();
    // What the steps above already took from the procedure list, so each
    // element's pass reads only the procedures added since: the count of
    // procedures whose declarations and APIs were taken, the declaration
    // text so far (the data file is rewritten with it per element) and the
    // short names it declares.
    size_t m_setup_procs_done = 0;
    std::string m_param_text;
    std::unordered_set<std::string> m_declared_jstrs;
};
