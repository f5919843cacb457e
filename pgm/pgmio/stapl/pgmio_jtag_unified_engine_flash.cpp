// The unified JTAG engine's flash side: the eight flash API procedures
// (written into the flash API file, which the procedure section copies into
// the output) and the per-flash data sections of the device data: partition
// tables, data chunks, bypass maps and block digests.
//
// The procedures select arrays by name, so they must name exactly the arrays
// the sections declare: flash_arrays() decides, in one place, which arrays a
// flash gets (only flashes with data; bypass maps and data digests only for
// partitions with data; digests only for partitions of at least one byte),
// and both halves follow it.
//
// Callers: the device data section (pgmio_jtag_unified_engine_data.cpp).
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "pgmio_format.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "pgmio_jtag_unified_engine_internal.h"
#include "progshared/progshared.h"
#include "streamkit/streamkit.h"

namespace {

// Flash data go out in arrays of at most this many bytes (2^30 bits, the
// largest array the byte-code compiler takes).
constexpr uint64_t k_chunk_bytes = 0x8000000;
// One bypass-map bit per block of this many bytes.
constexpr uint64_t k_bypass_block = 4096;
constexpr uint64_t k_main_block = 0x200000;
constexpr uint64_t k_sub_block = 0x10000;
constexpr uint32_t k_whole_flash = 0xFFFFFFFFu;
constexpr uint64_t k_digest_bytes = 64;

// A buffer from engine_calloc, released with free.
using BYTES = std::unique_ptr<unsigned char, void (*)(void*)>;

// The digest types the device data asks for: the array base, the block size
// and whether the table holds digests of erased blocks.
struct DIGEST_TYPE {
    unsigned long type;
    const char* base;
    uint64_t block;
    bool erased;
};
constexpr DIGEST_TYPE k_digest_types[] = {
    {168, "J13", k_main_block, false},
    {169, "J14", k_main_block, true},
    {170, "J15", k_sub_block, false},
    {171, "J16", k_sub_block, true},
};

const DIGEST_TYPE& digest_type(unsigned long type) {
    for (const DIGEST_TYPE& t : k_digest_types)
        if (t.type == type) return t;
    UNI_ENGINE_INTERNAL_ERROR("false");
    return k_digest_types[0];  // not reached: internal errors do not return
}

void trace_no_memory(uint64_t bytes) {
    pgmio_trace(2, "UNI_ENGINE: Unable to allocate memory for size of %llu bytes",
                static_cast<unsigned long long>(bytes));
}

// One 4096-byte block of erased flash, the bypass maps' reference.
const unsigned char* erased_block() {
    static const auto block = [] {
        std::vector<unsigned char> b(k_bypass_block, 0xFF);
        return b;
    }();
    return block.data();
}

// The arrays of one partition.
struct PARTITION_ARRAYS {
    const unsigned char* data = nullptr;                                  // null: the partition has no data
    uint64_t n_bytes = 0;                                                 // size x count size, in 64 bits
    // A partition of 0 bytes has no block: a map of 0 bits would be an
    // array no player accepts.
    bool bypass_map() const { return data != nullptr && n_bytes > 0; }    // J12
    bool data_digests() const { return data != nullptr && n_bytes > 0; }  // J13, J15
    bool erased_digests() const { return n_bytes > 0; }                   // J14, J16
};

// The arrays of one flash. A flash without a data buffer gets no section at
// all; one with data gets its partition table (J9, J10) and its chunks
// (J11).
struct FLASH_ARRAYS {
    bool data = false;
    uint64_t chunks = 0;
    std::vector<PARTITION_ARRAYS> partitions;
};

FLASH_ARRAYS flash_arrays(const PGMALGO_FLASH_INFO& info) {
    FLASH_ARRAYS arrays;
    arrays.data = info.get_bv() != nullptr;
    if (arrays.data) arrays.chunks = (info.get_qword_bv_n_bytes() + k_chunk_bytes - 1) / k_chunk_bytes;
    const uint32_t n = info.get_partition_count();
    const uint64_t unit = info.get_data_count_size();
    arrays.partitions.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        arrays.partitions[i].data = info.get_partition_bv(i);
        arrays.partitions[i].n_bytes = uint64_t{info.get_partition_size(i)} * unit;
    }
    return arrays;
}

PGMALGO_FLASH_INFO& checked_flash(PGMALGO_ELEMENT* algo_element, unsigned long flash) {
    if (algo_element == nullptr) UNI_ENGINE_INTERNAL_ERROR("algo_element");
    if (algo_element->get_flash_count() == 0) UNI_ENGINE_INTERNAL_ERROR("algo_element->get_flash_count() > 0");
    PGMALGO_FLASH_INFO* info =
        flash < algo_element->get_flash_count() ? algo_element->get_flash_info(static_cast<uint32_t>(flash)) : nullptr;
    if (info == nullptr) UNI_ENGINE_INTERNAL_ERROR("flash_info");
    return *info;
}

std::string flash_jstr(const char* base, const PGMALGO_ELEMENT* algo, unsigned long flash, uint64_t sub) {
    return PGMALGO_DYN_JSTR::get_flash_jstr(base, algo->get_position(), static_cast<uint32_t>(flash),
                                            static_cast<uint32_t>(sub));
}

// Calls `line(position, flash, arrays)` for every flash of every algorithm
// element that has data, in list order.
template <class LINE>
void for_each_flash_with_data(const std::vector<PGMALGO_ELEMENT*>& elements, LINE line) {
    for (const PGMALGO_ELEMENT* algo : elements) {
        for (uint32_t f = 0; f < algo->get_flash_count(); ++f) {
            const PGMALGO_FLASH_INFO* info = algo->get_flash_info(f);
            if (info == nullptr) continue;
            const FLASH_ARRAYS arrays = flash_arrays(*info);
            if (arrays.data) line(algo->get_position(), f, arrays);
        }
    }
}

void check_api_stream(const HTL_ZOFSTREAM& out) {
    if (!out.is_open() || out.fail()) UNI_ENGINE_INTERNAL_ERROR("api_outfp");
}

// The header line of one procedure, traced with its API name.
void begin_proc(std::string& text, const char* jstr, const char* api, const char* uses) {
    text += "PROCEDURE ";
    text += jstr;
    text += uses;
    pgmio_trace(2, "\t\t%s %s", api, jstr);
}

// "IF (m == <pos> && <flash var> == <f>" of a selection line.
void select_flash(std::string& text, uint32_t position, const char* flash_var, uint32_t f) {
    text += "IF (m == ";
    text += std::to_string(position);
    text += " && ";
    text += flash_var;
    text += " == ";
    text += std::to_string(f);
}

// The flash tables J5-J8 list every flash of the chain, device after
// device, while the procedures get the flash as the served device's own
// index (J142). These lines set i to its place in the tables: J142 plus the
// number of flashes of the devices before the served one (m).
std::string flash_table_index(const std::vector<PGMALGO_ELEMENT*>& elements) {
    std::string text = "m = V1 - V439;\ni = J142;\n";
    uint64_t first = 0;
    for (const PGMALGO_ELEMENT* algo : elements) {
        if (first != 0 && algo->get_flash_count() != 0)
            text += "IF (m == " + std::to_string(algo->get_position()) + ") THEN i = J142 + " + std::to_string(first) +
                    ";\n";
        first += algo->get_flash_count();
    }
    return text;
}

// J43 and J44: one partition-table value per flash.
std::string table_proc(const std::vector<PGMALGO_ELEMENT*>& elements, const char* jstr, const char* api,
                       const char* target, const char* base) {
    std::string text;
    begin_proc(text, jstr, api, " USES DEVICE_DATA, TEMP_DATA;\n");
    text += "i = J143;\nm = V1 - V439;\n";
    for_each_flash_with_data(elements, [&](uint32_t position, uint32_t f, const FLASH_ARRAYS&) {
        select_flash(text, position, "J142", f);
        text += ") THEN ";
        text += target;
        text += " = ";
        text += PGMALGO_DYN_JSTR::get_flash_jstr(base, position, f, k_whole_flash);
        text += "[i];\n";
    });
    text += "ENDPROC;\n";
    return text;
}

// "IF (m == <pos> && J141 == <f> && J143 == <p>) THEN " for each partition
// the predicate keeps, followed by `head`, the array name and `tail`.
template <class KEEP>
void partition_lines(std::string& text, const std::vector<PGMALGO_ELEMENT*>& elements, const char* base, KEEP keep,
                     const char* head, const char* tail) {
    for_each_flash_with_data(elements, [&](uint32_t position, uint32_t f, const FLASH_ARRAYS& arrays) {
        for (uint32_t p = 0; p < arrays.partitions.size(); ++p) {
            if (!keep(arrays.partitions[p])) continue;
            select_flash(text, position, "J141", f);
            text += " && J143 == ";
            text += std::to_string(p);
            text += ") THEN ";
            text += head;
            text += PGMALGO_DYN_JSTR::get_flash_jstr(base, position, f, p);
            text += tail;
        }
    });
}

// J39 and J40: the data digest of the block holding address J150.
std::string data_digest_proc(const std::vector<PGMALGO_ELEMENT*>& elements, const char* jstr, const char* api,
                             uint64_t block, const char* base) {
    std::string text;
    begin_proc(text, jstr, api, " USES DEVICE_DATA, TEMP_DATA;\n");
    text += flash_table_index(elements);
    text += "k = " + std::to_string(block) + " / J7[i];\n";
    text += "i = (J150 / k) * 512;\n";
    text += "j = 512 - 1;\n";
    text += "m = V1 - V439;\n";
    text += "J35[j..0] = A29[j..0];\n";
    partition_lines(
        text, elements, base, [](const PARTITION_ARRAYS& p) { return p.data_digests(); },
        "J35[j..0] = ", "[(i+j)..i];\n");
    text += "ENDPROC;\n";
    return text;
}

// J41 and J42: the erased digest of a full block or of the partition's tail.
std::string erased_digest_proc(const std::vector<PGMALGO_ELEMENT*>& elements, const char* jstr, const char* api,
                               uint64_t block, const char* base) {
    std::string text;
    begin_proc(text, jstr, api, " USES DEVICE_DATA, TEMP_DATA, J44;\n");
    text += "CALL J44;\n";
    text += flash_table_index(elements);
    text += "k = " + std::to_string(block) + " / J7[i];\n";
    text += "j = J6[i] / J7[i];\n";
    text += "J152 = J152 * j;\n";
    text += "IF (J152 <= k) THEN i = 0;\n";
    text += "IF (J152 > k) THEN j = J152 - J150;\n";
    text += "IF (J152 > k && j >= k) THEN i = 0;\n";
    text += "IF (J152 > k && j < k) THEN i = 1;\n";
    text += "i = i * 512;\n";
    text += "j = 512 - 1;\n";
    text += "m = V1 - V439;\n";
    text += "J35[j..0] = A29[j..0];\n";
    partition_lines(
        text, elements, base, [](const PARTITION_ARRAYS& p) { return p.erased_digests(); },
        "J35[j..0] = ", "[(i+j)..i];\n");
    text += "ENDPROC;\n";
    return text;
}

void write_text(HTL_ZOFSTREAM& out, const std::string& text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// One SHA-512 digest in progress on a reusable context.
class SHA512_RUN {
public:
    SHA512_RUN() : m_ctx(EVP_MD_CTX_new()) {
        if (m_ctx == nullptr) throw std::bad_alloc();
        restart();
    }
    ~SHA512_RUN() { EVP_MD_CTX_free(m_ctx); }
    SHA512_RUN(const SHA512_RUN&) = delete;
    SHA512_RUN& operator=(const SHA512_RUN&) = delete;
    void update(const unsigned char* data, uint64_t n) {
        if (EVP_DigestUpdate(m_ctx, data, static_cast<size_t>(n)) != 1) UNI_ENGINE_INTERNAL_ERROR("EVP_DigestUpdate");
    }
    // Writes the digest of what was added and starts the next one.
    void finish(unsigned char* out) {
        unsigned int n = 0;
        if (EVP_DigestFinal_ex(m_ctx, out, &n) != 1 || n != k_digest_bytes)
            UNI_ENGINE_INTERNAL_ERROR("EVP_DigestFinal_ex");
        restart();
    }

private:
    void restart() {
        if (EVP_DigestInit_ex(m_ctx, EVP_sha512(), nullptr) != 1) UNI_ENGINE_INTERNAL_ERROR("EVP_DigestInit_ex");
    }
    EVP_MD_CTX* m_ctx;
};

// The digest table of `n` bytes in blocks of `block` bytes (the last block
// holds the rest) into `table`; with `sub_table`, the digests of the same
// bytes in blocks of 64 KiB in the same read.
void digest_blocks(const unsigned char* data, uint64_t n, uint64_t block, unsigned char* table,
                   unsigned char* sub_table) {
    SHA512_RUN main_run;
    if (sub_table == nullptr) {
        for (uint64_t at = 0, j = 0; at < n; at += block, ++j) {
            main_run.update(data + at, std::min(block, n - at));
            main_run.finish(table + k_digest_bytes * j);
        }
        return;
    }
    SHA512_RUN sub_run;
    for (uint64_t at = 0, j = 0; at < n; at += k_sub_block, ++j) {
        const uint64_t piece = std::min(k_sub_block, n - at);
        sub_run.update(data + at, piece);
        sub_run.finish(sub_table + k_digest_bytes * j);
        main_run.update(data + at, piece);
        if ((at + piece) % block == 0 || at + piece == n)
            main_run.finish(table + k_digest_bytes * ((at + piece - 1) / block));
    }
}

}  // namespace

// ---- Flash API procedures ------------------------------------------------------

bool PGMIO_JTAG_UNI_ENGINE::jam2_setup_flash_apis() {
    if (m_algo_elements.empty()) return true;
    pgmio_debug(2, "UNI_ENGINE: setup_flash_apis");
    // A name of the engine's own: created exclusively with mode 0600 and
    // removed by the engine at the latest when it is destroyed.
    if (m_flash_api_file.empty()) m_flash_api_file = get_temp_file_name("jam");
    if (m_flash_api_file.empty()) {
        pgmio_debug(2, "Fail to open %s", gen_get_temp_path().c_str());
        return false;
    }
    HTL_ZOFSTREAM out;
    if (!open_temp_file(out, m_flash_api_file, false) || out.fail()) {
        pgmio_debug(2, "Fail to open %s", m_flash_api_file.c_str());
        return false;
    }
    bool ok =
        jam2_setup_get_flash_info_api(out) && jam2_setup_get_flash_data_api(out) && jam2_setup_get_flash_sha_api(out);
    out.close();
    // A file that could not be written whole would give the output
    // procedures cut short.
    if (out.fail()) ok = false;
    return ok;
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_setup_get_flash_info_api(HTL_ZOFSTREAM& out) {
    check_api_stream(out);
    if (m_algo_elements.empty()) return true;
    write_text(out, table_proc(m_algo_elements, "J43", "DO_UNI_API_GET_FLASH_PARTITION_S_ADDR", "J150", "J9"));
    write_text(out, table_proc(m_algo_elements, "J44", "DO_UNI_API_GET_FLASH_PARTITION_SIZE", "J152", "J10"));

    std::string text;
    begin_proc(text, "J38", "DO_UNI_API_GET_FLASH_BYPASS_DATA", " USES DEVICE_DATA, TEMP_DATA, J43; \n");
    text += "j = J150;\n";
    text += flash_table_index(m_algo_elements);
    text += "k = J7[i];\n";
    text += "k = 4096 / k;\n";
    text += "CALL J43;\n";
    text += "k = (j - J150) / k;\n";
    text += "J150 = j;\n";
    text += "m = V1 - V439;\n";
    partition_lines(
        text, m_algo_elements, "J12", [](const PARTITION_ARRAYS& p) { return p.bypass_map(); }, "J35[0] = ", "[k];\n");
    text += "ENDPROC;\n";
    write_text(out, text);
    return true;
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_setup_get_flash_data_api(HTL_ZOFSTREAM& out) {
    check_api_stream(out);
    if (m_algo_elements.empty()) return true;
    const std::string chunk = std::to_string(k_chunk_bytes);
    std::string text;
    begin_proc(text, "J37", "DO_UNI_API_COPY_FLASH_DATA_TO_CACHE", " USES DEVICE_DATA, TEMP_DATA;\n");
    text += flash_table_index(m_algo_elements);
    text += "j = J7[i];\n";
    text += "i = J151 / (" + chunk + " / j);\n";
    text += "k = J151 - (i * (" + chunk + " / j));\n";
    text += "k = k * j * 8;\n";
    text += "j = J36 - 1;\n";
    text += "m = V1 - V439;\n";
    for_each_flash_with_data(m_algo_elements, [&](uint32_t position, uint32_t f, const FLASH_ARRAYS& arrays) {
        for (uint64_t c = 0; c < arrays.chunks; ++c) {
            select_flash(text, position, "J142", f);
            text += " && i == ";
            text += std::to_string(c);
            text += ") THEN J35[j..0] = ";
            text += PGMALGO_DYN_JSTR::get_flash_jstr("J11", position, f, static_cast<uint32_t>(c));
            text += "[(k+j)..k];\n";
        }
    });
    text += "ENDPROC;\n";
    write_text(out, text);
    return true;
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_setup_get_flash_sha_api(HTL_ZOFSTREAM& out) {
    check_api_stream(out);
    if (m_algo_elements.empty()) return true;
    write_text(out,
               data_digest_proc(m_algo_elements, "J39", "DO_UNI_API_GET_FLASH_MAIN_SHA_DATA", k_main_block, "J13"));
    write_text(out, data_digest_proc(m_algo_elements, "J40", "DO_UNI_API_GET_FLASH_SUB_SHA_DATA", k_sub_block, "J15"));
    write_text(out, erased_digest_proc(m_algo_elements, "J41", "DO_UNI_API_GET_FLASH_MAIN_SHA_EMPTY_DATA", k_main_block,
                                       "J14"));
    write_text(
        out, erased_digest_proc(m_algo_elements, "J42", "DO_UNI_API_GET_FLASH_SUB_SHA_EMPTY_DATA", k_sub_block, "J16"));
    return true;
}

// ---- Flash data sections -------------------------------------------------------

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_flash_partition_info(PGMALGO_ELEMENT* algo_element, unsigned long flash) {
    const PGMALGO_FLASH_INFO& info = checked_flash(algo_element, flash);
    pgmio_debug(2, "UNI_ENGINE: jam2_gen_dev_flash_partition_info");
    if (m_outfp == nullptr) UNI_ENGINE_INTERNAL_ERROR("m_outfp");
    const uint32_t n = info.get_partition_count();
    const auto table = [&](const char* base, auto value) {
        // Without partitions (J8 says 0, so nothing reads it) the table
        // holds one 0: an array of size 0 is one no player accepts, and the
        // selection lines of J43 and J44 name the table all the same.
        std::string text = "INTEGER " + flash_jstr(base, algo_element, flash, k_whole_flash) + "[" +
                           std::to_string(n == 0 ? 1 : n) + "] = \n";
        if (n == 0) text += "0;\n";
        for (uint32_t i = 0; i < n; ++i) {
            text += std::to_string(value(i));
            text += i + 1 < n ? ", " : ";\n";
        }
        m_outfp->write(text.data(), static_cast<std::streamsize>(text.size()));
    };
    table("J9", [&](uint32_t i) { return info.get_partition_address(i); });
    table("J10", [&](uint32_t i) { return info.get_partition_size(i); });
    return true;
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_flash_data(PGMALGO_ELEMENT* algo_element, unsigned long flash) {
    const PGMALGO_FLASH_INFO& info = checked_flash(algo_element, flash);
    pgmio_debug(2, "UNI_ENGINE: jam2_gen_dev_flash_data");
    const FLASH_ARRAYS arrays = flash_arrays(info);
    const uint64_t n = info.get_qword_bv_n_bytes();
    // Each chunk is written straight from the flash data: the array writer
    // reads whole bytes and the bits past the end of a chunk are not part of
    // its array.
    const auto* data = reinterpret_cast<const char*>(info.get_bv());
    for (uint64_t c = 0; c < arrays.chunks; ++c) {
        const uint64_t at = c * k_chunk_bytes;
        const uint64_t m = std::min(k_chunk_bytes, n - at);
        jam2_apl_write_buffer(flash_jstr("J11", algo_element, flash, c), data + at, 8 * m);
    }
    return true;
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_flash_bypass_data(PGMALGO_ELEMENT* algo_element, unsigned long flash) {
    const PGMALGO_FLASH_INFO& info = checked_flash(algo_element, flash);
    pgmio_debug(2, "UNI_ENGINE: jam2_gen_dev_flash_bypass_data");
    const FLASH_ARRAYS arrays = flash_arrays(info);
    const unsigned char* erased = erased_block();
    for (uint32_t p = 0; p < arrays.partitions.size(); ++p) {
        const PARTITION_ARRAYS& part = arrays.partitions[p];
        if (!part.bypass_map()) continue;
        const uint64_t blocks = (part.n_bytes + k_bypass_block - 1) / k_bypass_block;
        const uint64_t map_bytes = (blocks + 7) / 8;
        BYTES map(static_cast<unsigned char*>(engine_calloc(map_bytes)), std::free);
        if (map == nullptr) {
            trace_no_memory(map_bytes);
            return false;
        }
        for (uint64_t b = 0; b < blocks; ++b) {
            const uint64_t at = b * k_bypass_block;
            const uint64_t length = std::min(k_bypass_block, part.n_bytes - at);
            if (std::memcmp(part.data + at, erased, static_cast<size_t>(length)) == 0)
                map.get()[b / 8] |= static_cast<unsigned char>(1u << (b % 8));
        }
        jam2_apl_write_buffer(flash_jstr("J12", algo_element, flash, p), reinterpret_cast<const char*>(map.get()),
                              blocks);
    }
    return true;
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_flash_sha_data(PGMALGO_ELEMENT* algo_element, unsigned long flash,
                                                        unsigned long type) {
    checked_flash(algo_element, flash);
    pgmio_trace(2, "UNI_ENGINE: jam2_gen_dev_flash_sha_data, type = %lu", type);
    return digest_type(type).erased ? jam2_gen_dev_flash_erased_digests(algo_element, flash, type)
                                    : jam2_gen_dev_flash_data_digests(algo_element, flash, type);
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_flash_data_digests(PGMALGO_ELEMENT* algo_element, unsigned long flash,
                                                            unsigned long type) {
    const DIGEST_TYPE& kind = digest_type(type);
    const FLASH_ARRAYS arrays = flash_arrays(*algo_element->get_flash_info(static_cast<uint32_t>(flash)));
    // The 64 KiB tables come along with the 2 MiB ones (one read of the
    // data); the type-170 call takes those computed from the same bytes.
    const bool main = kind.block == k_main_block;
    FLASH_SUB_DIGESTS kept;
    if (!main && m_sub_digests.algo == algo_element && m_sub_digests.flash == flash) kept = std::move(m_sub_digests);
    m_sub_digests = FLASH_SUB_DIGESTS{};
    if (main) {
        m_sub_digests.algo = algo_element;
        m_sub_digests.flash = flash;
        m_sub_digests.tables.resize(arrays.partitions.size());
    }
    for (uint32_t p = 0; p < arrays.partitions.size(); ++p) {
        const PARTITION_ARRAYS& part = arrays.partitions[p];
        if (!part.data_digests()) continue;
        const uint64_t blocks = (part.n_bytes + kind.block - 1) / kind.block;
        const uint64_t table_bytes = k_digest_bytes * blocks;
        BYTES table(nullptr, std::free);
        if (!main && p < kept.tables.size() && kept.tables[p].digests != nullptr && kept.tables[p].data == part.data &&
            kept.tables[p].n_bytes == part.n_bytes) {
            table = std::move(kept.tables[p].digests);
        } else {
            table.reset(static_cast<unsigned char*>(engine_calloc(table_bytes)));
            if (table == nullptr) {
                trace_no_memory(table_bytes);
                m_sub_digests = FLASH_SUB_DIGESTS{};
                return false;
            }
            FLASH_SUB_DIGESTS::TABLE* sub = nullptr;
            if (main) {
                // Without room for the 64 KiB table, the type-170 call
                // computes it (and reports a failure) itself.
                sub = &m_sub_digests.tables[p];
                sub->digests.reset(static_cast<unsigned char*>(
                    engine_calloc(k_digest_bytes * ((part.n_bytes + k_sub_block - 1) / k_sub_block))));
                sub->data = part.data;
                sub->n_bytes = part.n_bytes;
            }
            digest_blocks(part.data, part.n_bytes, kind.block, table.get(),
                          sub != nullptr ? sub->digests.get() : nullptr);
        }
        jam2_apl_write_buffer(flash_jstr(kind.base, algo_element, flash, p), reinterpret_cast<const char*>(table.get()),
                              8 * table_bytes);
    }
    return true;
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_dev_flash_erased_digests(PGMALGO_ELEMENT* algo_element, unsigned long flash,
                                                              unsigned long type) {
    const DIGEST_TYPE& kind = digest_type(type);
    const FLASH_ARRAYS arrays = flash_arrays(*algo_element->get_flash_info(static_cast<uint32_t>(flash)));
    // Every erased block of one size has the same digest: one per block
    // size and one per distinct tail, all from one buffer of 0xFF bytes as
    // large as the largest block needed.
    uint64_t largest = 0;
    for (const PARTITION_ARRAYS& part : arrays.partitions)
        if (part.erased_digests()) largest = std::max(largest, std::min(part.n_bytes, kind.block));
    if (largest == 0) return true;
    BYTES ones(static_cast<unsigned char*>(engine_calloc(largest)), std::free);
    if (ones == nullptr) {
        trace_no_memory(largest);
        return false;
    }
    std::memset(ones.get(), 0xFF, static_cast<size_t>(largest));
    std::map<uint64_t, std::vector<unsigned char>> digests;  // by block length
    const auto digest_of = [&](uint64_t length) -> const unsigned char* {
        std::vector<unsigned char>& d = digests[length];
        if (d.empty()) {
            std::unique_ptr<unsigned char[]> sha(
                PROGSHARED::get_block_sha(ones.get(), static_cast<size_t>(length), 64));
            if (sha == nullptr) UNI_ENGINE_INTERNAL_ERROR("get_block_sha");
            d.assign(sha.get(), sha.get() + k_digest_bytes);
        }
        return d.data();
    };
    for (uint32_t p = 0; p < arrays.partitions.size(); ++p) {
        const PARTITION_ARRAYS& part = arrays.partitions[p];
        if (!part.erased_digests()) continue;
        const uint64_t full = part.n_bytes / kind.block;
        const uint64_t tail = part.n_bytes % kind.block;
        unsigned char table[2 * k_digest_bytes];
        uint64_t n = 0;
        if (full > 0) std::memcpy(table + k_digest_bytes * n++, digest_of(kind.block), k_digest_bytes);
        if (tail > 0) std::memcpy(table + k_digest_bytes * n++, digest_of(tail), k_digest_bytes);
        jam2_apl_write_buffer(flash_jstr(kind.base, algo_element, flash, p), reinterpret_cast<const char*>(table),
                              8 * k_digest_bytes * n);
    }
    return true;
}
