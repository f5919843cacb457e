// The test peer of PGMIO_JTAG_UNI_ENGINE: reaches the engine's private
// members for the engine's tests (declared a friend by the engine's header).
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "pgmio_fstream.h"
#include "streamkit/streamkit.h"
#include "pgmio_jtag_unified_engine_export.h"

// Gives tests a way to drive single steps of the engine and look at what each leaves behind,
// without running a whole generation. The functions are static and the class holds no state: what
// a call reads or changes lives in the engine passed as the first argument, and a few functions
// need no engine because they call its static members. A test usually puts members in place
// through the setters and writable references, calls one operation, then reads the members back.
// Nearly every function forwards its arguments unchanged; attach_flash_data also builds a key
// record and picks the call.
class PGMIO_JTAG_UNI_ENGINE_TEST_PEER {
public:
    using ENGINE = PGMIO_JTAG_UNI_ENGINE;
    using ST_TYPE = PGMIO_JTAG_UNI_ENGINE::PGMIO_JAM_ST_TYPE;

    // Lists and members.
    static std::vector<PGMIO_JTAG_UNI_ENGINE_ELEMENT>& jam_elements(ENGINE& e) { return e.m_jam_elements; }
    // Hands out the engine's own list, not a copy: a pointer pushed or erased here changes what
    // the engine's next call sees. The accessor itself takes over no ownership.
    static std::vector<PGMALGO_ELEMENT*>& algo_elements(ENGINE& e) { return e.m_algo_elements; }
    static std::deque<PGMIO_BIT_VECTOR*>& bit_vectors(ENGINE& e) { return e.m_bit_vectors; }
    static std::vector<unsigned char*>& buffers(ENGINE& e) { return e.m_buffers; }
    // The const covers the list only. The entries are pointers to non-const objects, so a test can
    // still change a procedure through them.
    static const std::vector<PGMALGO_INFO_PROC*>& procs(const ENGINE& e) { return e.m_procs; }
    static const std::vector<JSTR_MAP_ELEMENT>& apis(const ENGINE& e) { return e.m_apis; }
    static uint32_t action_mask(const ENGINE& e) { return e.m_action_mask; }
    // Overwrites the whole mask rather than adding bits; to keep the bits already set, combine
    // them with gen_mask first.
    static void set_gen_mask(ENGINE& e, uint32_t mask) { e.m_gen_mask = mask; }
    // Only the pointer is stored, so the stream has to outlive each engine call that writes to it.
    static void set_output(ENGINE& e, std::ostream* out) { e.m_outfp = out; }

    // Operations.
    static uint32_t add_jam_element(ENGINE& e, uint32_t parent, PGMALGO_ELEMENT* algo, PGMALGO_ENGINE_TYPE type,
                                    const std::string& object_name, const std::string& object_jstr,
                                    const std::string& action_name, const std::string& proc_file) {
        // The last four arguments are all strings, so two swapped by mistake still compile. Keep
        // this order equal to the engine's.
        return e.add_jam_element(parent, algo, type, object_name, object_jstr, action_name, proc_file);
    }
    static void add_proc(ENGINE& e, PGMALGO_INFO_PROC* proc) { e.add_proc(proc); }
    static std::string get_temp_file_name(ENGINE& e, const std::string& prefix) { return e.get_temp_file_name(prefix); }
    static bool copy_and_remove_file(ENGINE& e, const std::string& path) { return e.copy_and_remove_file(path); }
    // Both bit positions go in by pointer, so the callee can move them on and a test can check
    // them after the call as well as the returned count.
    static uint64_t copy_bits(char* dst, uint64_t* dst_bit, const char* src, uint64_t* src_bit, uint64_t n) {
        return ENGINE::copy_bits(dst, dst_bit, src, src_bit, n);
    }
    static void add_apis(ENGINE& e, const std::vector<JSTR_MAP_ELEMENT>* apis) { e.add_apis(apis); }
    static std::string find_api_jstr(const ENGINE& e, const JSTR_MAP_ELEMENT& api) { return e.find_api_jstr(api); }
    static uint32_t find_jam_element(const ENGINE& e, const std::string& key) { return e.find_jam_element(key); }
    static bool match_proc(const ENGINE& e, PGMALGO_INFO_PROC* proc) { return e.match_proc(proc); }
    static bool match_api(const ENGINE& e, const std::string& name, bool data) { return e.match_api(name, data); }
    static bool jam2_do_proc(ENGINE& e, PGMALGO* algo, PGMALGO_INFO_PROC* proc, std::ostream& out) {
        return e.jam2_do_proc(algo, proc, out);
    }
    static void jam2_do_param(ENGINE& e, const std::vector<PGMALGO_PARAM*>* params, std::ostream& out) {
        e.jam2_do_param(params, out);
    }
    static ST_TYPE statement_type(const ENGINE& e, const std::string& line) { return e.jam2_get_statement_type(line); }
    // The answer comes back only through data and proc, so a test sets both before the call to
    // tell a changed value from an untouched one.
    static void process_if(const ENGINE& e, const std::string& line, bool& data, bool& proc) {
        e.jam2_process_if(line, data, proc);
    }
    static bool filter_api(const ENGINE& e, const std::string& library, std::ostream& data, std::ostream& proc) {
        return e.jam2_filter_api(library, data, proc);
    }
    static std::string api_library_path() { return ENGINE::api_library_path(); }

    // ---- jam2_setup ----------------------------------------------------------
    static const std::string& data_file(const ENGINE& e) { return e.m_data_file; }
    static const std::string& api_proc_file(const ENGINE& e) { return e.m_api_proc_file; }
    // Read-only view for checking results; action_map_rw below gives the same member for filling
    // it by hand.
    static const std::map<std::string, std::string>& action_map(const ENGINE& e) { return e.m_action_map; }
    static const std::map<std::string, std::vector<std::string>>& optional_steps(const ENGINE& e) {
        return e.m_action_optional_steps;
    }

    // ---- create_pgmalgo_element: operation keys and certificate rules ----
    static bool get_operation_keys(ENGINE& e, std::map<std::string, PGMALGO_ENGINE_TYPE>* keys,
                                   PGM_CHAIN_ELEMENT* element, unsigned int op_mask) {
        return e.get_operation_keys(keys, element, op_mask);
    }
    static bool accept_ccert(PGM_CHAIN_ELEMENT* element, uint32_t type, uint32_t subtype, unsigned long slot) {
        return ENGINE::accept_ccert(element, type, subtype, slot);
    }
    // Returns a copy of the mask, so a value taken before an engine call does not follow later
    // changes. Call it again to see them.
    static uint32_t gen_mask(const ENGINE& e) { return e.m_gen_mask; }
    // The QSPI and SD/MMC data of main type 2 / 10 with the data switch `data`.
    static bool attach_flash_data(ENGINE& e, PGM_CHAIN_ELEMENT* element, PGMALGO_ELEMENT* algo,
                                  PGMALGO_ENGINE_TYPE type, bool data, uint32_t flags) {
        // Stands in for keys gathered elsewhere. Only the four fields below are assigned, so a
        // field added to MAIN_KEYS that the attach calls read needs a value here too.
        ENGINE::MAIN_KEYS main;
        main.seen = true;
        main.data = data;
        main.flags = flags;
        main.type = type;
        // Only PGMALGO_ENGINE_TYPE_QSPI takes the QSPI road. Any other type, not just an SD/MMC
        // one, goes to attach_sdmmc_data.
        return type == PGMALGO_ENGINE_TYPE_QSPI ? e.attach_qspi_data(element, algo, main)
                                                : e.attach_sdmmc_data(element, algo, main);
    }

    // ---- Generation: shared state and hooks ------------------------------------
    static void set_compress(ENGINE& e, bool on) { e.m_compress = on; }
    static void set_conversion_mode(ENGINE& e, SVFE_CONVERSION_MODE mode) { e.m_conversion_mode = mode; }
    // Sets the flag without running any setup. A test that needs paths, maps or API lists fills
    // them itself through the writable accessors below.
    static void set_setup_ok(ENGINE& e, bool ok) { e.m_setup_ok = ok; }
    // The hook is a plain function pointer, so a lambda that captures cannot be passed; what it
    // records must live in static or global storage. It stays in the engine until it is set again.
    static void set_compress_hook(ENGINE& e, uint32_t (*hook)(const unsigned char*, uint32_t, unsigned char*,
                                                               uint32_t, SVFE_CONVERSION_MODE)) {
        e.m_compress_hook = hook;
    }
    // The limit is in bytes, while the array data calls below take their lengths in bits.
    static void set_alloc_limit(ENGINE& e, uint64_t bytes) { e.m_alloc_limit = bytes; }
    static void set_release_hook(ENGINE& e, void (*hook)(const unsigned char*, uint64_t)) { e.m_release_hook = hook; }
    static std::map<std::string, std::string>& action_map_rw(ENGINE& e) { return e.m_action_map; }
    static std::map<std::string, std::vector<std::string>>& optional_steps_rw(ENGINE& e) {
        return e.m_action_optional_steps;
    }
    static std::vector<JSTR_MAP_ELEMENT>& apis_rw(ENGINE& e) { return e.m_apis; }
    static std::string& data_file_rw(ENGINE& e) { return e.m_data_file; }
    static std::string& api_proc_file_rw(ENGINE& e) { return e.m_api_proc_file; }
    static std::string& flash_api_file(ENGINE& e) { return e.m_flash_api_file; }
    static const std::vector<std::string>& temp_files(const ENGINE& e) { return e.m_temp_files; }

    // ---- Array data ----------------------------------------------------------------
    static void apl_write_buffer(ENGINE& e, const std::string& name, const void* data, uint64_t bits) {
        // The length is in bits: a full three-byte array is passed as 24, and 12 bits reach into a
        // second byte. Taking const void* lets a test pass an array of any element type without a
        // cast of its own.
        e.jam2_apl_write_buffer(name, static_cast<const char*>(data), bits);
    }
    static void apl_align_data(ENGINE& e, const void* data, uint64_t bits) {
        e.jam2_apl_align_data(static_cast<const char*>(data), bits);
    }
    // The count belongs to the caller. Pass the same variable through a run of calls so that it
    // carries over from one value to the next.
    static void put_apl_data(ENGINE& e, int value, int* count) { e.jam2_put_apl_data(value, count); }
    // Buffer and size are passed by address, so the engine can replace both. Keep them together as
    // a pair and use the values left after the call, not earlier copies.
    static bool apl_alloc_buffer(ENGINE& e, char** buffer, unsigned long* size, unsigned long required) {
        return e.jam2_apl_alloc_buffer(buffer, size, required);
    }

    // ---- Program side --------------------------------------------------------------
    static void process_generate(ENGINE& e, const std::string& line) { e.jam2_process_generate(line); }
    static bool filter_and_remove_proc(ENGINE& e, const std::string& path) {
        return e.jam2_filter_and_remove_proc(path);
    }
    static void gen_proc_header(ENGINE& e, const std::string& name) { e.jam2_gen_proc_header(name); }
    // -- program side: accessors of its own below this line --
    static void build_proc_headers(ENGINE& e) { e.jam2_build_proc_headers(); }

    // ---- Data side -----------------------------------------------------------------
    static bool gen_dev_config_data(ENGINE& e, uint64_t total) { return e.jam2_gen_dev_config_data(total); }
    static bool gen_dev_fuse_info(ENGINE& e) { return e.jam2_gen_dev_fuse_info(); }
    static bool gen_dev_fuse_data(ENGINE& e, uint64_t n, bool gather) { return e.jam2_gen_dev_fuse_data(n, gather); }
    // -- data side: accessors of its own below this line --

    // ---- Flash side ----------------------------------------------------------------
    static bool setup_flash_apis(ENGINE& e) { return e.jam2_setup_flash_apis(); }
    // This and the next two take an HTL_ZOFSTREAM, not a std::ostream as jam2_do_proc does, so a
    // string stream will not do here.
    static bool setup_get_flash_info_api(ENGINE& e, HTL_ZOFSTREAM& out) {
        return e.jam2_setup_get_flash_info_api(out);
    }
    static bool setup_get_flash_data_api(ENGINE& e, HTL_ZOFSTREAM& out) {
        return e.jam2_setup_get_flash_data_api(out);
    }
    static bool setup_get_flash_sha_api(ENGINE& e, HTL_ZOFSTREAM& out) {
        return e.jam2_setup_get_flash_sha_api(out);
    }
    static bool flash_partition_info(ENGINE& e, PGMALGO_ELEMENT* a, unsigned long f) {
        return e.jam2_gen_dev_flash_partition_info(a, f);
    }
    static bool flash_data(ENGINE& e, PGMALGO_ELEMENT* a, unsigned long f) { return e.jam2_gen_dev_flash_data(a, f); }
    static bool flash_bypass_data(ENGINE& e, PGMALGO_ELEMENT* a, unsigned long f) {
        return e.jam2_gen_dev_flash_bypass_data(a, f);
    }
    // Both f and type are unsigned long, so swapping them compiles without a warning; f comes
    // first, as in the other flash calls.
    static bool flash_sha_data(ENGINE& e, PGMALGO_ELEMENT* a, unsigned long f, unsigned long type) {
        return e.jam2_gen_dev_flash_sha_data(a, f, type);
    }
    // -- flash side: accessors of its own below this line --
};
