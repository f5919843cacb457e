// Tag parser of the object model (PGMIO_POF2_PARSER) and the refusing base
// listener (PGMIO_POF2_DEFAULT).
//
// The parser walks a tagged container file from its header to its
// TERMINATOR, decodes the payload of every tag it has a handler for and
// hands the values to a listener, one callback per tag. Every byte passes
// through a PGMIO_CRC_IFILE, so the TERMINATOR compares the stored CRC with
// the running one without a second pass.
//
// Every length read from the file is checked before it is used: payload
// lengths against the bytes left in a plain file, inner counts against the
// payload length (in 64-bit), and large payloads of compressed files are read
// in growing chunks so memory follows the bytes actually delivered. A file
// that breaks any rule ends the parse with PGMIO_POF2_ERROR (the failed
// condition as text, with the tag id and the file offset of the tag); the
// parse never stops the process. A failed allocation is not the file's
// fault: std::bad_alloc reaches the caller unchanged.
//
// Byte arrays handed to a listener belong to it after the call, except for
// the model's own printing and copying listeners (PGMIO_POF2_BORROWING_LISTENER),
// which only look at them: the parser frees those arrays after the call.
//
// Callers: the IO object's readers (pgmio_pof2_readers.cpp), callers that
// copy or print a file through create_writer/create_debug.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "pathkit/pathkit.h"
#include "pgmio_format.h"
#include "pgmio_pof2_sys.h"
#include "pgmio_pof_stream.h"
#include "streamkit/streamkit.h"

namespace {

// Largest piece read at once from a compressed file before the buffer grows.
constexpr std::size_t COMPRESSED_CHUNK = std::size_t{1} << 24;
// Pieces in which skipped payloads are read (still counted in the CRC).
constexpr std::size_t SKIP_PIECE = 4096;

constexpr uint16_t TERMINATOR_ID = 8;

struct PARSE_STATE;
using TAG_HANDLER = void (*)(PARSE_STATE&, uint32_t length);

struct TAG_ROW {
    const char* name;
    uint16_t id;
    TAG_HANDLER handler;
};

// One parse: error flag, listener, tag map and the CRC input, plus what the
// checks need (the tag being read and where it started).
struct PGMIO_POF2_PARSER_STATE {
    int error = 0;
    PGMIO_IPOF2_LISTENER* listener = nullptr;
    std::map<uint16_t, const TAG_ROW*> tag_map;
    PGMIO_CRC_IFILE* input = nullptr;

    // The listener only looks at the arrays: the parser frees them.
    bool borrows = false;
    uint16_t tag = 0;
    uint64_t tag_offset = 0;

    [[noreturn]] void refuse(const std::string& text) const { throw PGMIO_POF2_ERROR(text, tag, tag_offset); }

    // Refuses when the stream ended or failed inside what was just read.
    void require_good() const {
        if (!input->good()) refuse("Unexpected end of file");
    }

    template <class T>
    T read_value() {
        T v{};
        *input >> v;
        require_good();
        return v;
    }

    // Reads n bytes into a new array (allocated with new[]). Plain files
    // were bounded by bytes_left at the packet header; compressed files grow
    // the buffer as bytes arrive, so a false length cannot claim memory the
    // file does not back.
    std::unique_ptr<unsigned char[]> read_array(uint64_t n) {
        if (n > SIZE_MAX - 1) refuse("Unexpected end of file");
        const std::size_t size = static_cast<std::size_t>(n);
        if (input->bytes_left() != UINT64_MAX || size <= COMPRESSED_CHUNK) {
            std::unique_ptr<unsigned char[]> bytes(new unsigned char[size == 0 ? 1 : size]);
            input->read(bytes.get(), size);
            require_good();
            return bytes;
        }
        std::size_t capacity = COMPRESSED_CHUNK;
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[capacity]);
        std::size_t got = 0;
        while (got < size) {
            if (got == capacity) {
                const std::size_t grown = capacity > size / 2 ? size : capacity * 2;
                std::unique_ptr<unsigned char[]> bigger(new unsigned char[grown]);
                std::memcpy(bigger.get(), bytes.get(), got);
                bytes = std::move(bigger);
                capacity = grown;
            }
            const std::size_t k = capacity - got;
            input->read(bytes.get() + got, k);
            require_good();
            got += k;
        }
        return bytes;
    }

    // n bytes as a string (may hold zero bytes).
    std::string read_raw_string(uint64_t n) {
        std::unique_ptr<unsigned char[]> bytes = read_array(n);
        return std::string(reinterpret_cast<const char*>(bytes.get()), static_cast<std::size_t>(n));
    }

    // n bytes, kept up to their first zero byte.
    std::string read_text(uint64_t n) {
        std::string raw = read_raw_string(n);
        const std::size_t nul = raw.find('\0');
        if (nul != std::string::npos) raw.resize(nul);
        return raw;
    }

    void skip(uint64_t n) {
        unsigned char piece[SKIP_PIECE];
        while (n > 0) {
            const std::size_t k = n < SKIP_PIECE ? static_cast<std::size_t>(n) : SKIP_PIECE;
            input->read(piece, k);
            require_good();
            n -= k;
        }
    }

    // Hands an array to the listener: ownership passes with the call unless
    // the listener borrows, in which case the array is freed afterwards.
    template <class F>
    void hand(std::unique_ptr<unsigned char[]>& bytes, F&& call) {
        if (borrows) {
            call(bytes.get());
            bytes.reset();
        } else {
            call(bytes.release());
        }
    }
};

struct PARSE_STATE : PGMIO_POF2_PARSER_STATE {};

uint64_t n_bytes_of(uint32_t n_bits) { return (static_cast<uint64_t>(n_bits) + 7) / 8; }

// ---------------------------------------------------------------- handlers

using TEXT_CALL = void (PGMIO_IPOF2_LISTENER::*)(const std::string&);

template <TEXT_CALL CALL>
void handle_text(PARSE_STATE& s, uint32_t length) {
    if (length == 0) s.refuse("length > 0");
    const std::string text = s.read_text(length - 1);
    s.read_value<uint8_t>();
    (s.listener->*CALL)(text);
}

void handle_icd_device_name2(PARSE_STATE& s, uint32_t length) {
    static const char* const check = "length == (icd_device.size() + 3 + icd_version.size() + 3)";
    uint64_t used = 2;
    if (length < used) s.refuse(check);
    const uint16_t device_size = s.read_value<uint16_t>();
    used += device_size;
    if (device_size == 0 || used + 2 > length) s.refuse(check);
    const std::string device = s.read_text(device_size);
    const uint16_t version_size = s.read_value<uint16_t>();
    used += 2 + static_cast<uint64_t>(version_size);
    if (version_size == 0 || used != length) s.refuse(check);
    const std::string version = s.read_text(version_size);
    if (length != device.size() + 3 + version.size() + 3) s.refuse(check);
    s.listener->icd_device_name2(device, version);
}

void handle_pofid(PARSE_STATE& s, uint32_t length) {
    if (length != 4) s.refuse("length == sizeof(DWORD)");
    const uint32_t value = s.read_value<uint32_t>();
    if (value == 0xFFFFFFFFu) s.refuse("pofid != -1");
    s.listener->pofid(value);
}

void handle_prpof_id(PARSE_STATE& s, uint32_t length) {
    if (length != 4) s.refuse("length == sizeof(DWORD)");
    const uint32_t value = s.read_value<uint32_t>();
    if (value == 0xFFFFFFFFu) s.refuse("prpof_id != -1");
    s.listener->prpof_id(value);
}

void handle_prpof_ids(PARSE_STATE& s, uint32_t length) {
    static const char* const check = "length == sizeof(QWORD)*ids_num + sizeof(DWORD)";
    if (length < 4) s.refuse(check);
    const uint32_t count = s.read_value<uint32_t>();
    if (count > (length - 4u) / 8u || 8ull * count + 4u != length) s.refuse(check);
    std::vector<uint64_t> ids;
    if (count > 0) {
        std::unique_ptr<unsigned char[]> words = s.read_array(8ull * count);
        ids.resize(count);
        const unsigned char* p = words.get();
        for (uint32_t i = 0; i < count; ++i, p += 8) {
            const uint64_t high = static_cast<uint64_t>(p[0]) | (static_cast<uint64_t>(p[1]) << 8) |
                                  (static_cast<uint64_t>(p[2]) << 16) | (static_cast<uint64_t>(p[3]) << 24);
            const uint64_t low = static_cast<uint64_t>(p[4]) | (static_cast<uint64_t>(p[5]) << 8) |
                                 (static_cast<uint64_t>(p[6]) << 16) | (static_cast<uint64_t>(p[7]) << 24);
            ids[i] = (high << 32) | low;
        }
    }
    s.listener->prpof_ids(ids);
}

void handle_project_hash(PARSE_STATE& s, uint32_t length) { s.listener->project_hash(s.read_raw_string(length)); }

void handle_sld_data(PARSE_STATE& s, uint32_t length) {
    std::unique_ptr<unsigned char[]> bytes = s.read_array(length);
    s.hand(bytes, [&](unsigned char* b) { s.listener->sld_data(length, b); });
}

void handle_debug_files(PARSE_STATE& s, uint32_t length) {
    std::unique_ptr<unsigned char[]> bytes = s.read_array(length);
    s.hand(bytes, [&](unsigned char* b) { s.listener->debug_files(length, b); });
}

void handle_options(PARSE_STATE& s, uint32_t length) {
    if (length == 0) s.refuse("length > 0");
    // The register's bit count (bytes x 8) must fit 32 bits.
    if (length - 1u > 0x1FFFFFFFu) s.refuse("length - 1 < 0x20000000");
    const uint8_t flags = s.read_value<uint8_t>();
    const uint32_t n = length - 1;
    std::unique_ptr<unsigned char[]> bytes = s.read_array(n);
    s.hand(bytes, [&](unsigned char* b) { s.listener->options(flags, n, b); });
}

using AREA_CALL = void (PGMIO_IPOF2_LISTENER::*)(uint16_t, uint32_t, unsigned char*);

template <AREA_CALL CALL>
void handle_area(PARSE_STATE& s, uint32_t length) {
    static const char* const check = "length == (get_n_bytes(n_bits) + (4 * sizeof(WORD)) + sizeof(DWORD))";
    if (length < 12) s.refuse(check);
    s.read_value<uint16_t>();
    s.read_value<uint16_t>();
    s.read_value<uint16_t>();
    const uint32_t n_bits = s.read_value<uint32_t>();
    const uint16_t flags = s.read_value<uint16_t>();
    if (length != n_bytes_of(n_bits) + 12) s.refuse(check);
    std::unique_ptr<unsigned char[]> bytes = s.read_array(n_bytes_of(n_bits));
    s.hand(bytes, [&](unsigned char* b) { (s.listener->*CALL)(flags, n_bits, b); });
}

using MASK_CALL = void (PGMIO_IPOF2_LISTENER::*)(const std::string&, uint16_t, uint32_t, unsigned char*);

template <MASK_CALL CALL>
void handle_mask(PARSE_STATE& s, uint32_t length) {
    static const char* const check =
        "length == (name.size() + 1 + get_n_bytes(n_bits) + (2 * sizeof(WORD)) + sizeof(DWORD))";
    if (length < 2) s.refuse(check);
    const uint16_t name_size = s.read_value<uint16_t>();
    if (name_size == 0 || 8ull + name_size > length) s.refuse(check);
    const std::string name = s.read_text(name_size);
    const uint32_t n_bits = s.read_value<uint32_t>();
    const uint16_t flags = s.read_value<uint16_t>();
    // The sparse form is not read: its payload would be taken for mask bytes.
    if (flags & 0x0002) s.refuse("sparse mask form is not supported");
    const uint64_t n = n_bytes_of(n_bits);
    if (length != name.size() + 1 + n + 8 || length != name_size + n + 8) s.refuse(check);
    std::unique_ptr<unsigned char[]> bytes = s.read_array(n);
    s.hand(bytes, [&](unsigned char* b) { (s.listener->*CALL)(name, flags, n_bits, b); });
}

void handle_jtag_user(PARSE_STATE& s, uint32_t length) {
    if (length < 12) s.refuse("length == 12 + count / 8");
    const uint32_t reserved = s.read_value<uint32_t>();
    s.read_value<uint16_t>();
    const uint32_t count = s.read_value<uint32_t>();
    s.read_value<uint16_t>();
    if (count != 8 && count != 32) s.refuse(pgmio_format("Illegal address count %u in jtag_user section of sof", count));
    if (length != 12 + count / 8) s.refuse("length == 12 + count / 8");
    if (count == 8) {
        const uint8_t value = s.read_value<uint8_t>();
        s.listener->jtag_user_1(reserved, value);
    } else {
        const uint32_t value = s.read_value<uint32_t>();
        s.listener->jtag_user_2(reserved, value);
    }
}

void handle_terminator(PARSE_STATE& s, uint32_t length) {
    if (length != 2) s.refuse("length == sizeof(WORD)");
    const bool crc_ok = s.input->check_crc();
    s.require_good();
    s.listener->terminator();
    if (!crc_ok) {
        std::cerr << "crc is incorrect\n";
        s.error = 1;
    }
}

// The tag table: 45 rows {name, id, handler or none}, then the end row.
const TAG_ROW pgmio_pof2_tag_table[] = {
    {"CREATOR_ID", 1, handle_text<&PGMIO_IPOF2_LISTENER::creator_id>},
    {"DEVICE_NAME", 2, handle_text<&PGMIO_IPOF2_LISTENER::device_name>},
    {"ICD_DEVICE_NAME", 43, handle_text<&PGMIO_IPOF2_LISTENER::icd_device_name>},
    {"ICD_DEVICE_NAME2", 47, handle_icd_device_name2},
    {"COMMENT_TEXT", 3, handle_text<&PGMIO_IPOF2_LISTENER::comment_text>},
    {"CRAM_DATA", 17, handle_area<&PGMIO_IPOF2_LISTENER::cram_data>},
    {"CFF_DATA", 21, handle_area<&PGMIO_IPOF2_LISTENER::cff_data>},
    {"ERAM_DATA", 41, handle_area<&PGMIO_IPOF2_LISTENER::eram_data>},
    {"MCU_DATA", 42, handle_area<&PGMIO_IPOF2_LISTENER::mcu_data>},
    {"OPTIONS", 44, handle_options},
    {"TERMINATOR", 8, handle_terminator},
    {"TURBO_BIT", 4, nullptr},
    {"SECURITY_BIT", 5, nullptr},
    {"LOGICAL_ADDRESS_DATA", 6, nullptr},
    {"ADDRESS_AND_DATA", 7, nullptr},
    {"SYMBOL_TABLE", 9, nullptr},
    {"TEST_VECTORS", 10, nullptr},
    {"JTAG_USER", 19, handle_jtag_user},
    {"MEMORY_IMAGE", 20, nullptr},
    {"CORE_STRINGS", 22, handle_text<&PGMIO_IPOF2_LISTENER::core_strings>},
    {"POFID", 23, handle_pofid},
    {"PROJECT_HASH", 59, handle_project_hash},
    {"UNVM_DATA", 24, nullptr},
    {"CLAMP_STRING", 25, nullptr},
    {"FLASH_OPTIONS", 26, nullptr},
    {"FLASH_DEVICE_NAME", 27, nullptr},
    {"FLASH_LOGICAL_ADDR_DATA", 28, nullptr},
    {"SLD_DATA", 29, handle_sld_data},
    {"JIC_SCHEME", 30, nullptr},
    {"SENSITIVITY_MAP", 31, nullptr},
    {"PR_MASK", 32, handle_mask<&PGMIO_IPOF2_LISTENER::pr_cram_mask_data>},
    {"PR_FREEZE_HIGH", 33, handle_mask<&PGMIO_IPOF2_LISTENER::pr_freeze_High_data>},
    {"PR_FREEZE_RAM_HIGH", 37, handle_mask<&PGMIO_IPOF2_LISTENER::pr_freeze_ram_High_data>},
    {"PR_RAM_POWERDOWN_HIGH", 34, handle_mask<&PGMIO_IPOF2_LISTENER::pr_ram_powerdown_High_data>},
    {"ASC_MODE_INFO", 35, nullptr},
    {"DEBUG_FILES", 36, handle_debug_files},
    {"PR_INITIALIZED_BLOCK_RAM", 38, handle_mask<&PGMIO_IPOF2_LISTENER::pr_initialized_block_ram_data>},
    {"HPS_IOCSR_INFO", 39, nullptr},
    {"PR_ERAM_MASK", 48, handle_mask<&PGMIO_IPOF2_LISTENER::pr_eram_mask_data>},
    {"PR_LUTRAM_HIGH", 49, handle_mask<&PGMIO_IPOF2_LISTENER::pr_lutram_High_data>},
    {"PR_LUTRAM_PREV_HIGH", 50, handle_mask<&PGMIO_IPOF2_LISTENER::pr_lutram_prev_High_data>},
    {"PR_RE_BIDIR_HIGH", 57, handle_mask<&PGMIO_IPOF2_LISTENER::pr_bidir_High_data>},
    {"PR_RE_BIDIR_LOW", 64, handle_mask<&PGMIO_IPOF2_LISTENER::pr_bidir_Low_data>},
    {"PRPOF_ID", 51, handle_prpof_id},
    {"PRPOF_ID_LIST", 63, handle_prpof_ids},
    {nullptr, 0, nullptr},
};

void run_parse(PARSE_STATE& s, const char* stop_tag) {
    PGMIO_CRC_IFILE& in = *s.input;

    char type[8] = {0};
    in.read(type, 6);
    uint16_t version = 0;
    uint32_t count = 0;
    in >> version >> count;
    s.require_good();
    s.listener->header(std::string(type), version, count);
    if (count == 0) s.refuse("tag count is 0");

    for (uint32_t i = 0; s.error == 0;) {
        s.tag = 0;
        s.tag_offset = in.position();
        uint16_t id = 0;
        uint32_t length = 0;
        in >> id >> length;
        s.require_good();
        s.tag = id;
        if (length > in.bytes_left()) s.refuse("Unexpected end of file");
        // A TERMINATOR anywhere but last would finish the records twice.
        if (id == TERMINATOR_ID && i + 1 != count) s.refuse("TERMINATOR before the last tag");

        const auto found = s.tag_map.find(id);
        if (found == s.tag_map.end()) {
            s.listener->unknown_tag(id, length);
            s.skip(length);
        } else if (found->second->handler != nullptr) {
            found->second->handler(s, length);
            if (stop_tag != nullptr && std::strcmp(stop_tag, found->second->name) == 0) return;
        } else {
            if (stop_tag != nullptr && std::strcmp(stop_tag, found->second->name) == 0) return;
            s.listener->unknown_tag(id, length);
            s.skip(length);
        }
        if (i + 1 == count && id != TERMINATOR_ID) {
            std::cerr << "Missing TERMINATOR tag, got " << id << " instead\n";
            s.refuse("Missing TERMINATOR tag, got " + std::to_string(id) + " instead");
        }
        ++i;
        if (i == count) break;
    }
    if (s.error != 0) {
        s.tag = TERMINATOR_ID;
        s.refuse("crc is incorrect");
    }
}

}  // namespace

void PGMIO_POF2_PARSER::parse(const FIO_PATH& path, PGMIO_IPOF2_LISTENER* listener, const char* stop_tag) {
    PARSE_STATE s;
    s.listener = listener;
    s.borrows = dynamic_cast<PGMIO_POF2_BORROWING_LISTENER*>(listener) != nullptr;
    for (const TAG_ROW* row = pgmio_pof2_tag_table; row->name != nullptr; ++row) s.tag_map.emplace(row->id, row);

    const std::string full = path.fullpath();
    HTL_ZIFSTREAM stream;
    stream.open(full.c_str(), std::ios_base::in | std::ios_base::binary, nullptr, HTL_SHARE_DEFAULT);
    if (!stream.good()) {
        std::cerr << "Failed to open " << full << "\n";
        throw PGMIO_POF2_ERROR("Failed to open " + full);
    }
    PGMIO_CRC_IFILE input(stream);
    pgmio_bind_plain_size(input, stream);
    s.input = &input;
    try {
        run_parse(s, stop_tag);
    } catch (const PGMIO_POF2_ERROR& e) {
        // Refusals raised by a listener learn where the parse was.
        if (e.has_location()) throw;
        throw PGMIO_POF2_ERROR(e.what(), s.tag, s.tag_offset);
    }
    // A failed allocation (std::bad_alloc) passes to the caller as it is:
    // every size read above is checked against the bytes the file has (or,
    // compressed, grows with the bytes delivered), so it is the process's
    // memory running out, not a fault of the file to refuse it for.
}

// ---------------------------------------------------------------- PGMIO_POF2_DEFAULT

namespace {

[[noreturn]] void refuse_callback(const char* name) { throw PGMIO_POF2_ERROR(std::string("ERROR IN READING ") + name); }

}  // namespace

PGMIO_POF2_DEFAULT::~PGMIO_POF2_DEFAULT() = default;

void PGMIO_POF2_DEFAULT::header(const std::string&, uint16_t, uint32_t) { refuse_callback("header"); }
void PGMIO_POF2_DEFAULT::creator_id(const std::string&) { refuse_callback("creator_id"); }
void PGMIO_POF2_DEFAULT::device_name(const std::string&) { refuse_callback("device_name"); }
void PGMIO_POF2_DEFAULT::icd_device_name(const std::string&) { refuse_callback("icd_device_name"); }
void PGMIO_POF2_DEFAULT::icd_device_name2(const std::string&, const std::string&) {
    refuse_callback("icd_device_name2");
}
void PGMIO_POF2_DEFAULT::comment_text(const std::string&) { refuse_callback("comment_text"); }
void PGMIO_POF2_DEFAULT::pofid(uint32_t) { refuse_callback("pofid"); }
void PGMIO_POF2_DEFAULT::project_hash(const std::string&) { refuse_callback("project_hash"); }
void PGMIO_POF2_DEFAULT::options(uint8_t, uint32_t, uint8_t* bytes) {
    delete[] bytes;
    refuse_callback("options");
}
void PGMIO_POF2_DEFAULT::cram_data(uint16_t, uint32_t, uint8_t* bytes) {
    delete[] bytes;
    refuse_callback("cram_data");
}
void PGMIO_POF2_DEFAULT::cff_data(uint16_t, uint32_t, uint8_t* bytes) {
    delete[] bytes;
    refuse_callback("cff_data");
}
void PGMIO_POF2_DEFAULT::eram_data(uint16_t, uint32_t, uint8_t* bytes) {
    delete[] bytes;
    refuse_callback("eram_data");
}
void PGMIO_POF2_DEFAULT::mcu_data(uint16_t, uint32_t, uint8_t* bytes) {
    delete[] bytes;
    refuse_callback("mcu_data");
}
void PGMIO_POF2_DEFAULT::terminator() { refuse_callback("terminator"); }
void PGMIO_POF2_DEFAULT::core_strings(const std::string&) { refuse_callback("core_strings"); }
void PGMIO_POF2_DEFAULT::prpof_id(uint32_t) { refuse_callback("prpof_id"); }
void PGMIO_POF2_DEFAULT::prpof_ids(const std::vector<uint64_t>&) { refuse_callback("prpof_ids"); }

#define POF2_REFUSE_MASK(NAME)                                                       \
    void PGMIO_POF2_DEFAULT::NAME(const std::string&, uint16_t, uint32_t, uint8_t* bytes) { \
        delete[] bytes;                                                              \
        refuse_callback(#NAME);                                                      \
    }
POF2_REFUSE_MASK(pr_cram_mask_data)
POF2_REFUSE_MASK(pr_eram_mask_data)
POF2_REFUSE_MASK(pr_initialized_block_ram_data)
POF2_REFUSE_MASK(pr_ram_powerdown_High_data)
POF2_REFUSE_MASK(pr_lutram_prev_High_data)
POF2_REFUSE_MASK(pr_freeze_High_data)
POF2_REFUSE_MASK(pr_freeze_ram_High_data)
POF2_REFUSE_MASK(pr_lutram_High_data)
POF2_REFUSE_MASK(pr_bidir_High_data)
POF2_REFUSE_MASK(pr_bidir_Low_data)
#undef POF2_REFUSE_MASK

void PGMIO_POF2_DEFAULT::flash_device_name(const std::string&) { refuse_callback("flash_device_name"); }
void PGMIO_POF2_DEFAULT::security_bit(uint16_t) { refuse_callback("security_bit"); }
void PGMIO_POF2_DEFAULT::clamp_string(const std::string&) { refuse_callback("clamp_string"); }
void PGMIO_POF2_DEFAULT::flash_options(uint32_t, uint16_t, uint32_t, uint8_t* bytes) {
    delete[] bytes;
    refuse_callback("flash_options");
}
void PGMIO_POF2_DEFAULT::jic_scheme(uint32_t, uint32_t) { refuse_callback("jic_scheme"); }
void PGMIO_POF2_DEFAULT::unvm_data(uint32_t, const std::string&) { refuse_callback("unvm_data"); }
void PGMIO_POF2_DEFAULT::sld_data(uint32_t, uint8_t* bytes) {
    delete[] bytes;
    refuse_callback("sld_data");
}
void PGMIO_POF2_DEFAULT::asc_mode_info(uint32_t) { refuse_callback("asc_mode_info"); }
void PGMIO_POF2_DEFAULT::jtag_user_1(uint32_t, uint8_t) { refuse_callback("jtag_user_1"); }
void PGMIO_POF2_DEFAULT::jtag_user_2(uint32_t, uint32_t) { refuse_callback("jtag_user_2"); }
void PGMIO_POF2_DEFAULT::debug_files(uint32_t, uint8_t* bytes) {
    delete[] bytes;
    refuse_callback("debug_files");
}
void PGMIO_POF2_DEFAULT::flash_logical_addr_data() { refuse_callback("flash_logical_addr_data"); }
void PGMIO_POF2_DEFAULT::sensitivity_map() { refuse_callback("sensitivity_map"); }
void PGMIO_POF2_DEFAULT::unknown_tag(uint16_t id, uint32_t) {
    throw PGMIO_POF2_ERROR(pgmio_format("ERROR IN READING unknown_tag %d", static_cast<int>(id)));
}
