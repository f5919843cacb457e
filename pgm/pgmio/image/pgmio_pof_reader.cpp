// Container reader: PGMIO_POFIO::read_file and read_mask_tag.
//
// Reads one tagged object file (.sof, .pof, .jic, .msf, .pmsf, .psm; layout
// in h/pgmio_pof_format.h) through the checksummed input stream into a new
// configuration image, with its secondary flash image and flash mapping, a
// sensitivity map, a PR mask and a region mask. The file is checked against
// the device's tag list for the kind, its own CRC and the device's
// programming-control record; anything that does not fit is refused with
// one "File ... is corrupted" message.
//
// Every length the file states is checked before it is used: each packet
// handler must consume exactly the packet's payload length, inner counts are
// checked against that length, and no length may exceed the bytes left: of
// a plain file, or of the limit a compressed file may inflate to (drawn from
// the device, see compressed_size_limit). A main image larger than the
// device's is refused at its packet header, before anything is allocated or
// inflated. Buffers for compressed files grow as the bytes arrive, so no
// allocation is larger than what the file really holds (the main area is
// allocated lazily zeroed and costs nothing until written). The first main
// area packet of a plain file is not read but mapped (map_first_cram).
// Everything read is held in owning types until it is handed over, so no
// failure path leaks.
//
// Callers: the device-file reader, brenna's file information, partial
// reconfiguration.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "basekit/no_cancel.h"
#include "devinfo/devinfo.h"
#include "flashdb/flashdb.h"
#include "heapkit/heapkit_zeroed.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_byte_sum.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_format.h"
#include "pgmio_hooks_export.h"
#include "pgmio_large_pages.h"
#include "pgmio_mapped_inputs.h"
#include "pgmio_meab.h"
#include "pgmio_msg.h"
#include "pgmio_output_writers.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_format.h"
#include "pgmio_pof_reader.h"
#include "pgmio_pof_stream.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_map_export.h"
#include "prefstore/prefstore.h"
#include "streamkit/streamkit.h"

using pgmio_pof::TAG;
using pgmio_pof::tag_id;

std::string pgmio_helper_image_folder() { return gen_get_device_db_fullpath() + "/programmer/helper_sofs/"; }

namespace {

// ---------------------------------------------------------------- buffers

struct C_FREE {
    void operator()(unsigned char* p) const { pgmio_bitfield_free(p); }
};
// A buffer of the image's allocator, owned until handed to the image.
struct C_AREA {
    std::unique_ptr<unsigned char, C_FREE> data;
    uint64_t size = 0;  // bytes read (the buffer may be longer, zero padded)
    bool present() const { return data != nullptr || size != 0; }
};
using BYTE_VECTOR_PTR = std::unique_ptr<std::vector<uint8_t>>;

// Step of the buffers that grow while a compressed file delivers its bytes.
constexpr uint64_t READ_CHUNK = uint64_t{1} << 20;

// Whether the stream knows how many bytes are left (plain files).
bool size_known(const PGMIO_CRC_IFILE& file) { return file.size_exact(); }

// Reads n bytes into storage that grows through grow(size) -> base pointer.
// With a known size the caller has checked n against the bytes left, so the
// storage is sized once; otherwise it doubles as bytes arrive.
template <class GROW>
bool read_growing(PGMIO_CRC_IFILE& file, uint64_t n, GROW&& grow) {
    if (n == 0) return file.good();
    if (size_known(file)) {
        uint8_t* base = grow(n);
        file.read(base, static_cast<size_t>(n));
        return file.good();
    }
    uint64_t have = 0;
    while (have < n) {
        const uint64_t want = std::min(n, std::max(have * 2, READ_CHUNK));
        uint8_t* base = grow(want);
        file.read(base + have, static_cast<size_t>(want - have));
        if (!file.good()) return false;
        have = want;
    }
    return true;
}

// n bytes into a buffer of the image's allocator of at least min_size bytes,
// zero padded.
bool read_c_area(PGMIO_CRC_IFILE& file, uint64_t n, uint64_t min_size, C_AREA& out) {
    out.data.reset();
    out.size = 0;
    uint64_t capacity = 0;
    auto grow = [&](uint64_t size) -> uint8_t* {
        const uint64_t want = std::max(size, min_size);
        if (want > capacity) {
            void* p = std::realloc(out.data.get(), static_cast<size_t>(want));
            if (!p) throw std::bad_alloc();
            (void)out.data.release();
            out.data.reset(static_cast<unsigned char*>(p));
            std::memset(static_cast<unsigned char*>(p) + capacity, 0, static_cast<size_t>(want - capacity));
            capacity = want;
        }
        return out.data.get();
    };
    if (n == 0 && min_size > 0) grow(0);
    if (!read_growing(file, n, grow)) return false;
    out.size = n;
    return true;
}

bool read_vector(PGMIO_CRC_IFILE& file, uint64_t n, std::vector<uint8_t>& out) {
    out.clear();
    return read_growing(file, n, [&](uint64_t size) {
        out.resize(static_cast<size_t>(size));
        return out.data();
    });
}

// n bytes; the text keeps those up to the first NUL.
bool read_text(PGMIO_CRC_IFILE& file, uint64_t n, std::string& text) {
    std::vector<uint8_t> bytes;
    if (!read_vector(file, n, bytes)) return false;
    const auto nul = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    text.assign(bytes.begin(), nul);
    return true;
}

uint64_t bytes_of_bits(uint64_t bits) { return (bits + 7) / 8; }

// ---------------------------------------------------------------- tags

bool is_pr_tag(uint16_t tag) {
    switch (static_cast<TAG>(tag)) {
        case TAG::PR_MASK:
        case TAG::PR_FREEZE_HIGH:
        case TAG::PR_RAM_POWERDOWN_HIGH:
        case TAG::PR_FREEZE_RAM_HIGH:
        case TAG::PR_INITIALIZED_BLOCK_RAM:
        case TAG::PR_ERAM_MASK:
        case TAG::PR_LUTRAM_HIGH:
        case TAG::PR_LUTRAM_PREV_HIGH:
        case TAG::PR_RE_BIDIR_HIGH:
        case TAG::PR_RE_BIDIR_LOW:
            return true;
        default:
            return false;
    }
}

// Slot of a PR tag in the reader's ten mask buffers.
enum PR_SLOT { PR_MAIN, PR_FREEZE, PR_POWERDOWN, PR_FREEZE_RAM, PR_INIT_RAM, PR_ERAM, PR_LUTRAM, PR_LUTRAM_PREV,
               PR_BIDIR_HIGH, PR_BIDIR_LOW, PR_SLOTS };

PR_SLOT pr_slot(uint16_t tag) {
    switch (static_cast<TAG>(tag)) {
        case TAG::PR_FREEZE_HIGH: return PR_FREEZE;
        case TAG::PR_RAM_POWERDOWN_HIGH: return PR_POWERDOWN;
        case TAG::PR_FREEZE_RAM_HIGH: return PR_FREEZE_RAM;
        case TAG::PR_INITIALIZED_BLOCK_RAM: return PR_INIT_RAM;
        case TAG::PR_ERAM_MASK: return PR_ERAM;
        case TAG::PR_LUTRAM_HIGH: return PR_LUTRAM;
        case TAG::PR_LUTRAM_PREV_HIGH: return PR_LUTRAM_PREV;
        case TAG::PR_RE_BIDIR_HIGH: return PR_BIDIR_HIGH;
        case TAG::PR_RE_BIDIR_LOW: return PR_BIDIR_LOW;
        default: return PR_MAIN;
    }
}

std::string to_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}
std::string to_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The header pairs of type text and version word.
bool header_pair_ok(const std::string& type, uint16_t version) {
    if (type == pgmio_pof::TYPE_POF) return version == pgmio_pof::VERSION_PROGRAMMER_OBJECT;
    if (type == pgmio_pof::TYPE_SOF || type == pgmio_pof::TYPE_JIC || type == pgmio_pof::TYPE_MSF ||
        type == pgmio_pof::TYPE_PMSF || type == pgmio_pof::TYPE_PSM)
        return version == pgmio_pof::VERSION_OTHER;
    return false;
}

// The records of a device; null without programming-control data.
const std::vector<PGMIO_PCF_FILE_INFO*>* records_of(const ZOD_AVOICE* device) {
    PGM_PCF_CONTAINER* container = device ? device->get_pcf_info() : nullptr;
    if (!container) return nullptr;
    return container->get_pcf_file_info(to_lower(device->get_pcf()));
}

// Record i of a device, or null.
const PGMIO_PCF_FILE_INFO* record_of(const ZOD_AVOICE* device, size_t i) {
    const auto* records = records_of(device);
    if (!records || i >= records->size()) return nullptr;
    return (*records)[i];
}

// The 64-bit device bit count of a record; 0 for a record without data fields.
uint64_t device_bits_of(const PGMIO_PCF_FILE_INFO* record) {
    if (!record || !record->get_data_fields() || record->get_data_fields()->empty()) return 0;
    return record->get_device_bit_count(true);
}

void post(MSG_POST* msg) {
    std::unique_ptr<MSG_POST> owned(msg);
    if (owned) owned->post();
}

// sscanf-style match of the creator text against
// "Tessaly Zenit Compiler Version %d.%d Build %d %d/%d/%d": a blank in the
// pattern matches any run of white space, %d skips white space and takes an
// optionally signed decimal number. True when all six numbers were taken.
bool parse_creator_version(const std::string& text, int values[6]) {
    static const char pattern[] = "Tessaly Zenit Compiler Version %d.%d Build %d %d/%d/%d";
    const char* s = text.c_str();
    int n = 0;
    for (const char* p = pattern; *p; ++p) {
        if (*p == ' ') {
            while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
        } else if (p[0] == '%' && p[1] == 'd') {
            ++p;
            while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
            bool negative = false;
            if (*s == '+' || *s == '-') negative = *s++ == '-';
            if (*s < '0' || *s > '9') return false;
            int64_t v = 0;
            while (*s >= '0' && *s <= '9') {
                v = v * 10 + (*s++ - '0');
                if (v > INT32_MAX) return false;
            }
            values[n++] = static_cast<int>(negative ? -v : v);
        } else if (*s++ != *p) {
            return false;
        }
    }
    return n == 6;
}

bool equal_ignoring_case(const std::string& a, const std::string& b) { return to_lower(a) == to_lower(b); }

// Whether the file starts with the gzip magic bytes (then the stream inflates
// it and its plain size is not known in advance).
// Bits of the flash device a file names, as bind_device expects its flash
// image: for a JIC a flash of the flash database, otherwise the named
// device's record. 0 when neither knows the name.
uint64_t named_flash_bits(const std::string& name, bool is_jic, size_t record_index) {
    if (is_jic) {
        const GFPDB_MGR* manager = GFPDB_HELPER::get_flash_manager(name, true, false);
        const GFPDB_FLASH* flash = manager ? manager->get_flash(name) : nullptr;
        if (manager && flash && !manager->claims_device(name, true)) return 8 * flash->get_byte_size();
    }
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    return device ? device_bits_of(record_of(device, record_index)) : 0;
}

// The most plain bytes a compressed file for the device's kind may inflate
// to: the header and, for each tag of the kind's list and one tag more, a
// packet as large as the device's largest configuration area (1 MiB at
// least). A named flash adds its size when its name is read. Reading stops
// there, so a small compressed file cannot make the reader inflate or
// allocate without bound.
uint64_t compressed_size_limit(const PGMIO_POFIO& pofio) {
    uint64_t area = READ_CHUNK;
    if (const auto* records = records_of(pofio.get_device()))
        for (const PGMIO_PCF_FILE_INFO* record : *records) area = std::max(area, bytes_of_bits(device_bits_of(record)));
    const uint64_t packets = uint64_t{pofio.get_tag_list().size()} + 1;
    return pgmio_pof::HEADER_SIZE + packets * (pgmio_pof::PACKET_HEADER_SIZE + pgmio_pof::DATA_AREA_HEADER_SIZE + area);
}

// ---------------------------------------------------------------- state

struct READ_STATE {
    std::string creator, device_name, comment, core_strings, clamp_string, flash_device_name;
    std::string icd_device_name, icd_version;
    uint16_t security = 0;
    uint16_t computed_crc = 0;
    bool terminator_seen = false;

    uint32_t option_value = 0;
    uint32_t option_bits = 0;
    bool option_value_form = false;
    // OPTION_REGISTER or OPTIONS, whichever the file carries; 0 for neither.
    uint16_t option_tag = 0;
    C_AREA option_reg, option_shadow;

    uint32_t jtag_user_code = 0;
    C_AREA cff, unvm, eram, mcu;
    uint32_t cff_bits = 0, unvm_bits = 0, eram_bits = 0, mcu_bits = 0;

    uint32_t pof_id = 0, prpof_id = 0, prog_mode = 0, unvm_available = 0;
    uint32_t jic_scheme = 0xFFFFFFFFu;
    uint32_t asc_mode_info = 0;
    bool asc_read = false;

    uint32_t option_start = 0;
    uint16_t loader_ip_version = 0;
    std::string flash_options_text;
    bool flash_options_read = false;

    C_AREA sld, debug_files, icb;
    bool sld_read = false, debug_read = false, icb_read = false;

    std::vector<uint32_t> prpof_list = std::vector<uint32_t>(1, 0);
    std::vector<uint8_t> sensitivity;
    bool sensitivity_read = false;

    std::string pr_name;
    BYTE_VECTOR_PTR pr[PR_SLOTS];
    bool pr_read[PR_SLOTS] = {};
    std::string region_name;
    BYTE_VECTOR_PTR region_core, region_periphery;
    bool core_read = false, periphery_read = false;

    std::unique_ptr<PGMIO_BITFIELD> image;
    std::unique_ptr<PGMIO_SEC_BITFIELD> sec;
    bool sec_read = false;
    uint32_t cram_taken = 0;
    bool made_for_mask = false;
    bool is_jic = false;

    std::deque<uint16_t> remaining, matched;
};

}  // namespace

// ===================================================================== masks

std::vector<uint8_t>* PGMIO_POFIO::read_mask_tag(PGMIO_CRC_IFILE& file, uint32_t length, std::string& name) {
    const uint64_t start = file.position();
    uint16_t name_size = 0;
    file >> name_size;
    if (!file.good() || name_size < 1 || uint64_t{name_size} + pgmio_pof::MASK_FIXED_SIZE > length) return nullptr;
    std::string text;
    if (!read_text(file, name_size - 1u, text)) return nullptr;
    uint8_t nul = 0;
    uint32_t bit_count = 0;
    uint16_t flags = 0;
    file >> nul >> bit_count >> flags;
    if (!file.good()) return nullptr;
    name = text;
    const uint64_t rest = length - (file.position() - start);
    auto mask = std::make_unique<std::vector<uint8_t>>();
    if (!(flags & pgmio_pof::MASK_FLAG_SPARSE)) {
        if (!read_vector(file, rest, *mask)) return nullptr;
        return mask.release();
    }
    // Sparse: a count, then (index, value) entries over a zero mask of
    // bit count / 8 bytes. The mask's size is not backed by the file, so it
    // may not exceed the device's configuration area (1 MiB at least).
    uint32_t count = 0;
    if (rest < 4) return nullptr;
    file >> count;
    if (!file.good() || rest != 4 + uint64_t{pgmio_pof::MASK_SPARSE_ENTRY_SIZE} * count) return nullptr;
    const uint64_t n_bytes = bit_count / 8;
    const uint64_t limit = std::max<uint64_t>(
        READ_CHUNK, bytes_of_bits(device_bits_of(record_of(m_device, m_record_index))));
    if (n_bytes > limit) return nullptr;
    mask->assign(static_cast<size_t>(n_bytes), 0);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t index = 0;
        uint8_t value = 0;
        file >> index >> value;
        if (!file.good() || index >= n_bytes) return nullptr;
        (*mask)[index] = value;
    }
    return mask.release();
}

// ===================================================================== reader

namespace {

// One read: the packet loop and everything after it. A false result means
// the file is refused; the caller posts the one corrupted-file message.
class POF_READER {
public:
    POF_READER(PGMIO_POFIO& pofio, const FIO_PATH& path) : m_pofio(pofio), m_path(path), m_full(path.fullpath()) {}
    ~POF_READER() { bk_close_fd(m_check_fd); }
    POF_READER(const POF_READER&) = delete;
    POF_READER& operator=(const POF_READER&) = delete;

    // The descriptor of the plain file the stream reads (owned by the
    // stream), for mapping its first main-area packet, and the file's
    // identity when it was opened; -1: none.
    void set_plain_file(int fd, const PGMIO_FILE_IDENTITY& opened) {
        m_plain_fd = fd;
        m_opened = opened;
    }
    bool read_packets(PGMIO_CRC_IFILE& file);
    bool bind_device();
    bool check_required_tags() const;
    bool store();
    bool hand_over(PGMIO_BITFIELD** image, PGMIO_SENSITIVITY_MAP** sensitivity, PGMIO_PR_MASK** pr_mask,
                   PGMIO_REGION_MASK** region_mask);

    READ_STATE& state() { return m_s; }

private:
    bool read_header(PGMIO_CRC_IFILE& file, uint32_t& count);
    bool read_packet(PGMIO_CRC_IFILE& file, uint16_t tag, uint32_t length, bool last);
    bool read_cram(PGMIO_CRC_IFILE& file, uint32_t length);
    bool map_first_cram(PGMIO_CRC_IFILE& file, uint64_t n_bytes);
    bool read_data_area(PGMIO_CRC_IFILE& file, uint32_t length, uint32_t& bits, C_AREA& area);
    bool read_flash_area(PGMIO_CRC_IFILE& file, uint32_t length);
    bool read_mask(PGMIO_CRC_IFILE& file, uint16_t tag, uint32_t length);
    void apply_cram_flags(uint16_t flags, uint16_t page_word);
    void normalise_option_buffers();
    bool fits_device(uint64_t image_bits) const;
    bool take_option_tag(uint16_t tag);

    PGMIO_POFIO& m_pofio;
    const FIO_PATH& m_path;
    std::string m_full;
    int m_plain_fd = -1;
    PGMIO_FILE_IDENTITY m_opened;
    // The mapped packet's own descriptor for its check, until the packet is
    // entered (pgmio_mapped_input_add takes it over).
    int m_check_fd = -1;
    READ_STATE m_s;
    uint32_t m_cram_entries = 0;
    bool m_is_nand = false;
    // The flash device's record for the mapping, or null for a flash known
    // only to the flash database.
    const PGMIO_PCF_FILE_INFO* m_flash_record = nullptr;
    bool m_flash_is_temporary = false;
    uint64_t m_flash_bits = 0;
};

// Whether a main image of image_bits can be the device's. Checked when the
// packet header is read, before the image is allocated or its bytes are
// inflated; a device of the assembler flow takes images of any size.
bool POF_READER::fits_device(uint64_t image_bits) const {
    const ZOD_AVOICE* device = m_pofio.get_device();
    if (device->get_info()->support_ba_flow) return true;
    return image_bits <= device_bits_of(record_of(device, m_pofio.get_record_index()));
}

// The two packet kinds fill the same register state, one as a value, the
// other as buffers: a file carrying both would give a register that neither
// kind writes back, so one file holds one kind.
bool POF_READER::take_option_tag(uint16_t tag) {
    if (m_s.option_tag != 0 && m_s.option_tag != tag) return false;
    m_s.option_tag = tag;
    return true;
}

bool POF_READER::read_header(PGMIO_CRC_IFILE& file, uint32_t& count) {
    std::string type;
    uint16_t version = 0;
    file.read_string(type, pgmio_pof::TYPE_TEXT_SIZE);
    file >> version;
    if (!file.good()) return false;
    // The type text must name the kind this reader was built for.
    if (type != to_upper(m_pofio.get_extension())) return false;
    if (!header_pair_ok(type, version)) return false;
    file >> count;
    if (!file.good()) return false;
    m_s.is_jic = type == pgmio_pof::TYPE_JIC;
    return true;
}

bool POF_READER::read_packets(PGMIO_CRC_IFILE& file) {
    uint32_t count = 0;
    if (!read_header(file, count)) return false;
    m_s.remaining = m_pofio.get_tag_list();
    m_cram_entries = static_cast<uint32_t>(
        std::count(m_s.remaining.begin(), m_s.remaining.end(), tag_id(TAG::CRAM_DATA)));

    for (uint32_t i = 0; i < count; ++i) {
        uint16_t tag = 0;
        uint32_t length = 0;
        file >> tag >> length;
        if (!file.good()) return false;
        const auto it = std::find(m_s.remaining.begin(), m_s.remaining.end(), tag);
        if (it != m_s.remaining.end()) {
            m_s.remaining.erase(it);
            m_s.matched.push_back(tag);
        }
        const bool last = i + 1 == count;
        if ((tag == tag_id(TAG::TERMINATOR)) != last) return false;
        if (length > file.bytes_left()) return false;
        const uint64_t start = file.position();
        if (!read_packet(file, tag, length, last)) return false;
        if (!file.good()) return false;
        if (tag != tag_id(TAG::TERMINATOR) && file.position() - start != length) return false;
    }
    return m_s.terminator_seen;
}

bool POF_READER::read_packet(PGMIO_CRC_IFILE& file, uint16_t tag, uint32_t length, bool) {
    READ_STATE& s = m_s;
    switch (static_cast<TAG>(tag)) {
        case TAG::CREATOR_ID:
        case TAG::DEVICE_NAME:
        case TAG::COMMENT_TEXT:
        case TAG::CORE_STRINGS:
        case TAG::CLAMP_STRING:
        case TAG::FLASH_DEVICE_NAME:
        case TAG::ICD_DEVICE_NAME: {
            if (length < 1) return false;
            std::string text;
            if (!read_text(file, length - 1u, text)) return false;
            uint8_t last_byte = 0;
            file >> last_byte;
            switch (static_cast<TAG>(tag)) {
                case TAG::CREATOR_ID: s.creator = text; break;
                case TAG::DEVICE_NAME: s.device_name = text; break;
                case TAG::COMMENT_TEXT: s.comment = text; break;
                case TAG::CORE_STRINGS: s.core_strings = text; break;
                case TAG::CLAMP_STRING: s.clamp_string = text; break;
                case TAG::FLASH_DEVICE_NAME:
                    s.flash_device_name = text;
                    // The flash image that follows may be as large as the flash.
                    if (!file.size_exact())
                        file.raise_size_limit(pgmio_pof::PACKET_HEADER_SIZE + pgmio_pof::DATA_AREA_HEADER_SIZE +
                                              bytes_of_bits(named_flash_bits(text, s.is_jic, m_pofio.get_record_index())));
                    break;
                default: s.icd_device_name = text; break;
            }
            return file.good();
        }
        case TAG::ICD_DEVICE_NAME2: {
            uint16_t name_size = 0, version_size = 0;
            uint8_t nul = 0;
            file >> name_size;
            if (!file.good() || name_size < 1 || uint64_t{name_size} + 4 > length) return false;
            if (!read_text(file, name_size - 1u, s.icd_device_name)) return false;
            file >> nul >> version_size;
            if (!file.good() || version_size < 1 || uint64_t{name_size} + version_size + 4 != length) return false;
            if (!read_text(file, version_size - 1u, s.icd_version)) return false;
            file >> nul;
            return file.good();
        }
        case TAG::SECURITY_BIT:
            if (length != 2) return false;
            file >> s.security;
            return file.good();
        case TAG::TERMINATOR:
            if (length != pgmio_pof::TERMINATOR_LENGTH) return false;
            s.computed_crc = static_cast<uint16_t>(~file.crc());
            if (!file.check_crc()) return false;
            s.terminator_seen = true;
            return true;
        case TAG::CRAM_DATA:
            return read_cram(file, length);
        case TAG::ADDRESS_AND_DATA: {
            if (length < 12 || s.image) return false;
            uint16_t ignored[6];
            for (uint16_t& w : ignored) file >> w;
            if (!file.good()) return false;
            const uint64_t n_bytes = length - 12u;
            if (!fits_device(n_bytes * 8)) return false;
            s.image = std::make_unique<PGMIO_BITFIELD>("Programmer", n_bytes * 8, false, 0, false, 0, false, 0, false);
            if (n_bytes) {
                pgmio_prefer_large_pages(s.image->get_base_address(), n_bytes);
                file.read(s.image->get_base_address(), static_cast<size_t>(n_bytes));
            }
            return file.good();
        }
        case TAG::OPTION_REGISTER:
            if (!take_option_tag(tag)) return false;
            if (length == 2) {
                uint16_t value = 0;
                file >> value;
                s.option_value = value;
                s.option_bits = 16;
                s.option_value_form = true;
            } else if (length == 4) {
                file >> s.option_value;
                s.option_bits = 32;
                s.option_value_form = true;
            } else {
                if (length % 2 != 0) return false;
                const uint32_t half = length / 2;
                if (!read_c_area(file, half, std::max<uint64_t>(4, half), s.option_reg)) return false;
                if (!read_c_area(file, half, std::max<uint64_t>(4, half), s.option_shadow)) return false;
                s.option_bits = 8 * half;
                s.option_value_form = false;
            }
            return file.good();
        case TAG::OPTIONS: {
            if (length < 1) return false;
            uint8_t kind = 0;
            file >> kind;
            if (!take_option_tag(tag)) return false;
            const uint32_t n = length - 1u;
            if (kind & 1u) return read_c_area(file, n, 4, s.option_shadow);
            if (!read_c_area(file, n, 4, s.option_reg)) return false;
            if (n > UINT32_MAX / 8) return false;
            s.option_bits = 8 * n;
            s.option_value_form = false;
            return true;
        }
        case TAG::JTAG_USER: {
            uint32_t reserved = 0, width = 0;
            uint16_t width16 = 0, flags = 0;
            file >> reserved >> width16 >> width >> flags;
            if (!file.good()) return false;
            if (width == 8) {
                if (length != 13) return false;
                uint8_t code = 0;
                file >> code;
                s.jtag_user_code = code;
            } else if (width == 32) {
                if (length != 16) return false;
                file >> s.jtag_user_code;
            } else {
                return false;
            }
            return file.good();
        }
        case TAG::CFF_DATA:
            return read_data_area(file, length, s.cff_bits, s.cff);
        case TAG::UNVM_DATA:
            return read_data_area(file, length, s.unvm_bits, s.unvm);
        case TAG::ERAM_DATA:
            return read_data_area(file, length, s.eram_bits, s.eram);
        case TAG::MCU_DATA:
            return read_data_area(file, length, s.mcu_bits, s.mcu);
        case TAG::FLASH_LOGICAL_ADDR_DATA:
            return read_flash_area(file, length);
        case TAG::FLASH_OPTIONS: {
            if (length < pgmio_pof::FLASH_OPTIONS_HEADER_SIZE) return false;
            uint32_t bits = 0;
            uint16_t flags = 0;
            file >> s.option_start >> s.loader_ip_version >> bits >> flags;
            if (!file.good() || uint64_t{length} != pgmio_pof::FLASH_OPTIONS_HEADER_SIZE + bytes_of_bits(bits))
                return false;
            if (!read_text(file, bytes_of_bits(bits), s.flash_options_text)) return false;
            s.flash_options_read = true;
            return true;
        }
        case TAG::POFID:
        case TAG::PRPOF_ID:
        case TAG::PROG_MODE:
        case TAG::UNVM_AVAILABLE_SIZE:
        case TAG::ASC_MODE_INFO: {
            if (length != 4) return false;
            uint32_t value = 0;
            file >> value;
            switch (static_cast<TAG>(tag)) {
                case TAG::POFID: s.pof_id = value; break;
                case TAG::PRPOF_ID: s.prpof_id = value; break;
                case TAG::PROG_MODE: s.prog_mode = value; break;
                case TAG::UNVM_AVAILABLE_SIZE: s.unvm_available = value; break;
                default:
                    s.asc_mode_info = value;
                    s.asc_read = true;
                    break;
            }
            return file.good();
        }
        case TAG::JIC_SCHEME:
            if (length != pgmio_pof::JIC_SCHEME_SHORT_LENGTH && length != pgmio_pof::JIC_SCHEME_LONG_LENGTH)
                return false;
            file >> s.jic_scheme;
            if (length == pgmio_pof::JIC_SCHEME_LONG_LENGTH) {
                file >> s.asc_mode_info;
                s.asc_read = true;
            }
            return file.good();
        case TAG::SLD_DATA:
            if (s.sld_read) return false;
            s.sld_read = true;
            return read_c_area(file, length, 0, s.sld);
        case TAG::DEBUG_FILES:
            if (s.debug_read) return false;
            s.debug_read = true;
            return read_c_area(file, length, 0, s.debug_files);
        case TAG::SENSITIVITY_MAP:
            if (s.sensitivity_read) return false;
            s.sensitivity_read = true;
            return read_vector(file, length, s.sensitivity);
        case TAG::ICB_INFO:
            if (length == pgmio_pof::ICB_INFO_IGNORED_LENGTH) {
                file.skip(length);
                return file.good();
            }
            // The image keeps the ICB bit count in 32 bits.
            if (s.icb_read || length > UINT32_MAX / 8) return false;
            s.icb_read = true;
            return read_c_area(file, length, 0, s.icb);
        case TAG::PROJECT_HASH:
            file.skip(length);
            return file.good();
        case TAG::PRPOF_ID_LIST: {
            uint32_t n = 0;
            if (length < 4) return false;
            file >> n;
            if (!file.good() || uint64_t{length} != 4 + 8 * uint64_t{n}) return false;
            std::vector<uint32_t> list(2 * size_t{n} + 1, 0);
            list[0] = n;
            for (size_t i = 1; i < list.size(); ++i) file >> list[i];
            if (!file.good()) return false;
            s.prpof_list = std::move(list);
            return true;
        }
        default:
            if (is_pr_tag(tag) || tag == tag_id(TAG::REGION_CORE_MASK) ||
                tag == tag_id(TAG::REGION_PERIPHERY_MASK))
                return read_mask(file, tag, length);
            post(pgmio_msg_i_unknown_tag_encountered("tag " + std::to_string(tag), m_full));
            file.skip(length);
            return file.good();
    }
}

bool POF_READER::read_cram(PGMIO_CRC_IFILE& file, uint32_t length) {
    READ_STATE& s = m_s;
    uint16_t reserved0 = 0, reserved1 = 0, page_word = 0, flags = 0;
    uint32_t bits = 0;
    file >> reserved0 >> reserved1 >> page_word >> bits >> flags;
    if (!file.good()) return false;
    const uint64_t n_bytes = bytes_of_bits(bits);
    if (uint64_t{length} != pgmio_pof::DATA_AREA_HEADER_SIZE + n_bytes) return false;
    if (m_cram_entries == 0 || s.cram_taken >= m_cram_entries) return false;
    const bool first = !s.image;
    if (!first && m_cram_entries < 2) return false;
    if (first && !fits_device(uint64_t{m_cram_entries} * bits)) return false;
    bool in_place = false;
    if (first) {
        s.image = std::make_unique<PGMIO_BITFIELD>("Programmer", uint64_t{m_cram_entries} * bits, false, 0, false, 0,
                                                   false, 0, false);
        in_place = map_first_cram(file, n_bytes);
        if (!in_place) pgmio_prefer_large_pages(s.image->get_base_address(), s.image->get_byte_size());
    }
    const uint64_t offset = uint64_t{s.cram_taken} * pgmio_pof::CRAM_SPLIT_BYTES;
    if (offset > s.image->get_byte_size() || n_bytes > s.image->get_byte_size() - offset) return false;
    if (in_place) {
        // The bytes the frames will read from the file are checked again,
        // against the hash taken here with the CRC, before any output is
        // committed.
        const uint64_t at = file.position();
        PGMIO_INPUT_HASHER hash;
        file.skip(n_bytes, &hash);
        if (file.good()) {
            // The descriptor is the list's from here, however the call ends.
            const int check_fd = m_check_fd;
            m_check_fd = -1;
            pgmio_mapped_input_add(s.image->get_base_address(), m_full, check_fd, m_opened, at, n_bytes,
                                   hash.digest());
            pgmio_call_read_hook(m_full, PGMIO_READ_POINT::MAPPED);
        }
    } else if (n_bytes)
        file.read(s.image->get_base_address() + offset, static_cast<size_t>(n_bytes));
    if (!file.good()) return false;
    ++s.cram_taken;
    if (first) apply_cram_flags(flags, page_word);
    return true;
}

// The first CRAM_DATA packet of a plain file, large enough to be worth it,
// becomes the start of the new image as a copy-on-write mapping of the
// file's bytes (the rest of the image, for further packets, is zeroed memory
// of the same area): the page cache's pages serve as the image, with no
// fresh memory to fault in and zero, and no copy. False (the image left as
// it is, to be read into) when the file is compressed, small, or cannot be
// mapped. The packet's bytes still go through the stream for the CRC, read
// into a small buffer rather than through the mapping: no page of the
// mapping is touched, so a reader that takes the image in bands from the
// page cache (the serial frame builder) never makes it resident. The file
// mapped is the stream's own (never the name opened again, which another
// file may have taken over), and the bytes are checked again before any
// output is committed (pgmio_mapped_inputs.h): a file changed or cut short
// under the mapping is refused then. A read of a page the file no longer
// has faults (SIGBUS), which only vellum's handler turns into zeros: with
// another handler in place (a host's, or none) the packet is read, and so
// it is when the check's own descriptor cannot be had.
bool POF_READER::map_first_cram(PGMIO_CRC_IFILE& file, uint64_t n_bytes) {
    PGMIO_BITFIELD& image = *m_s.image;
    if (m_plain_fd < 0 || !file.size_exact() || n_bytes < MEM_ZEROED_MAP_THRESHOLD ||
        n_bytes > file.bytes_left() || image.get_byte_size() > SIZE_MAX || !pgmio_file_faults_caught())
        return false;
    struct stat st {};
    if (::fstat(m_plain_fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != file.position() + file.bytes_left())
        return false;
    // Held by the reader from the start: closed by it on any way out.
    m_check_fd = ::fcntl(m_plain_fd, F_DUPFD_CLOEXEC, 0);
    if (m_check_fd < 0) return false;
    void* area = mem_zeroed_map_file(m_plain_fd, file.position(), static_cast<size_t>(n_bytes),
                                     static_cast<size_t>(image.get_byte_size()));
    if (area == nullptr) {
        bk_close_fd(m_check_fd);
        return false;
    }
    auto* data = static_cast<unsigned char*>(area);
    if (image.get_byte_size() > n_bytes) pgmio_prefer_large_pages(data + n_bytes, image.get_byte_size() - n_bytes);
    image.take_main_area(data);
    return true;
}

void POF_READER::apply_cram_flags(uint16_t flags, uint16_t page_word) {
    PGMIO_BITFIELD& image = *m_s.image;
    if (cfg_is_on("force_remote_mode", false)) image.set_remote_update(true);
    if (cfg_is_on("force_local_mode", false)) image.set_local_update(true);
    if (flags & pgmio_pof::CRAM_FLAG_REMOTE_UPDATE) {
        pgmio_trace(2, "%s", "remote update detected");
        if (cfg_is_on("force_remote_in_local_mode", false))
            image.set_local_update(true);
        else
            image.set_remote_update(true);
    }
    if (flags & pgmio_pof::CRAM_FLAG_LOCAL_UPDATE) {
        pgmio_trace(2, "%s", "local update detected");
        image.set_local_update(true);
    }
    if (flags & pgmio_pof::CRAM_FLAG_UPDATE_DATA_ONLY) {
        pgmio_trace(2, "%s", "update_page only data");
        image.set_upd_page_data_only(true);
        const ZOD_AVOICE* named = ZOD_AVOICE_INDEX::lookup_device(m_s.device_name);
        if (named && named->get_user_family_type() == DEV_FAMILY_GALLOCH)
            image.set_option_reg(static_cast<uint32_t>(uint32_t{page_word} << pgmio_pof::CRAM_PAGE_WORD_SHIFT));
    }
    if (flags & pgmio_pof::CRAM_FLAG_PFL) {
        pgmio_trace(2, "%s", "PFL IP");
        image.set_pfl_flag(true);
    }
    if (flags & pgmio_pof::CRAM_FLAG_SFL) {
        image.set_sfl_flag(true);
        const int version = (flags >> pgmio_pof::CRAM_SFL_VERSION_SHIFT) & pgmio_pof::CRAM_SFL_VERSION_MASK;
        pgmio_trace(2, "SFL IP -> version is %d", version);
        image.set_first_sfl_instance_version(version);
    }
    if (flags & pgmio_pof::CRAM_FLAG_QPFL) {
        pgmio_trace(2, "%s", "QPFL IP");
        image.set_qpfl_flag(true);
    }
    if (flags & pgmio_pof::CRAM_FLAG_PR_VERTICAL_OVERLAP) {
        pgmio_trace(2, "%s", "Detected PR regions vertically overlapped");
        image.set_pr_regions_vertical_overlap(true);
    }
}

bool POF_READER::read_data_area(PGMIO_CRC_IFILE& file, uint32_t length, uint32_t& bits, C_AREA& area) {
    uint16_t reserved0 = 0, reserved1 = 0, page_word = 0, flags = 0;
    uint32_t n_bits = 0;
    file >> reserved0 >> reserved1 >> page_word >> n_bits >> flags;
    if (!file.good()) return false;
    if (uint64_t{length} != pgmio_pof::DATA_AREA_HEADER_SIZE + bytes_of_bits(n_bits)) return false;
    if (!read_c_area(file, bytes_of_bits(n_bits), 0, area)) return false;
    bits = n_bits;
    return true;
}

bool POF_READER::read_flash_area(PGMIO_CRC_IFILE& file, uint32_t length) {
    READ_STATE& s = m_s;
    uint16_t reserved0 = 0, reserved1 = 0, page_word = 0, flags = 0;
    uint32_t bits = 0;
    file >> reserved0 >> reserved1 >> page_word >> bits >> flags;
    if (!file.good() || s.sec) return false;
    const uint64_t n_bytes = bytes_of_bits(bits);
    if (uint64_t{length} != pgmio_pof::DATA_AREA_HEADER_SIZE + n_bytes) return false;
    s.sec = std::make_unique<PGMIO_SEC_BITFIELD>(bits, false);
    s.sec_read = true;
    if (n_bytes) {
        pgmio_prefer_large_pages(s.sec->get_base_address(), n_bytes);
        file.read(s.sec->get_base_address(), static_cast<size_t>(n_bytes));
        if (!file.good()) return false;
        s.sec->set_checksum(static_cast<uint32_t>(pgmio_sum_bytes(s.sec->get_base_address(), n_bytes)));
    } else {
        s.sec->set_checksum(0);
    }
    return true;
}

bool POF_READER::read_mask(PGMIO_CRC_IFILE& file, uint16_t tag, uint32_t length) {
    READ_STATE& s = m_s;
    BYTE_VECTOR_PTR* target = nullptr;
    std::string* name = nullptr;
    if (tag == tag_id(TAG::PR_MASK)) {
        if (s.pr_read[PR_MAIN]) return false;
        s.pr_read[PR_MAIN] = true;
        target = &s.pr[PR_MAIN];
        name = &s.pr_name;
    } else if (is_pr_tag(tag)) {
        const PR_SLOT slot = pr_slot(tag);
        if (!s.pr_read[PR_MAIN] || s.pr_read[slot]) return false;
        s.pr_read[slot] = true;
        target = &s.pr[slot];
        name = &s.pr_name;
    } else if (tag == tag_id(TAG::REGION_CORE_MASK)) {
        if (s.core_read) return false;
        s.core_read = true;
        target = &s.region_core;
        name = &s.region_name;
    } else {
        if (!s.core_read || s.periphery_read) return false;
        s.periphery_read = true;
        target = &s.region_periphery;
        name = &s.region_name;
    }
    target->reset(m_pofio.read_mask_tag(file, length, *name));
    if (!*target) return false;
    // The PR buffers but the ERAM mask cover the main mask's bytes one for
    // one (the writer writes them with its byte count): another size is no
    // mask of this region.
    if (is_pr_tag(tag) && tag != tag_id(TAG::PR_MASK) && tag != tag_id(TAG::PR_ERAM_MASK) &&
        (*target)->size() != s.pr[PR_MAIN]->size())
        return false;
    if (tag == tag_id(TAG::PR_MASK) && !s.image) {
        if (m_pofio.get_extension() != "msf") return false;
        s.image = std::make_unique<PGMIO_BITFIELD>("Programmer", 0, false, 0, false, 0, false, 0, false);
        s.made_for_mask = true;
    }
    return true;
}

// The register and shadow buffers hold at least max(4, register bytes),
// zero padded; a shadow of another size is padded or cut to the register's.
void POF_READER::normalise_option_buffers() {
    READ_STATE& s = m_s;
    if (s.option_value_form || (!s.option_reg.data && !s.option_shadow.data)) return;
    const uint64_t register_bytes = bytes_of_bits(s.option_bits);
    const uint64_t size = std::max<uint64_t>(4, register_bytes);
    for (C_AREA* area : {&s.option_reg, &s.option_shadow}) {
        std::unique_ptr<unsigned char, C_FREE> fresh(pgmio_bitfield_alloc(static_cast<size_t>(size)));
        const uint64_t keep = std::min(register_bytes, area->size);
        if (area->data && keep) std::memcpy(fresh.get(), area->data.get(), static_cast<size_t>(keep));
        area->data = std::move(fresh);
        area->size = size;
    }
}

bool POF_READER::bind_device() {
    READ_STATE& s = m_s;
    const ZOD_AVOICE* device = m_pofio.get_device();
    const ZOD_AVOICE* named = ZOD_AVOICE_INDEX::lookup_device(s.device_name, &m_is_nand);
    if (!named || named != device) return false;
    if (device->get_die_type() == 121 && !s.asc_read)
        post(pgmio_msg_w_diii_sof_advisory(m_full, s.device_name));
    const uint64_t device_bits = device_bits_of(record_of(device, m_pofio.get_record_index()));

    std::unique_ptr<ZOD_AVOICE> temporary;
    if (!s.flash_device_name.empty()) {
        if (!s.image)
            s.image = std::make_unique<PGMIO_BITFIELD>("Programmer", device_bits, false, 0, false, 0, false, 0, false);
        uint64_t expected = 0;
        bool found = false;
        if (s.is_jic) {
            const GFPDB_MGR* manager = GFPDB_HELPER::get_flash_manager(s.flash_device_name, true, false);
            const GFPDB_FLASH* flash = manager ? manager->get_flash(s.flash_device_name) : nullptr;
            if (manager && flash && !manager->claims_device(s.flash_device_name, true)) {
                temporary.reset(ZOD_AVOICE_INDEX::create_new_cfg_device(
                    s.flash_device_name, static_cast<DEV_FAMILY_ENUM>(manager->get_device_family())));
                // No record could be made: an unknown flash, as below.
                if (temporary) {
                    found = true;
                    m_flash_is_temporary = true;
                    expected = 8 * flash->get_byte_size();
                }
            }
        }
        if (!found) {
            const ZOD_AVOICE* flash = ZOD_AVOICE_INDEX::lookup_device(s.flash_device_name);
            if (!flash) {
                if (s.is_jic)
                    post(pgmio_msg_e_unrecognized_configuration_device(s.flash_device_name));
                else
                    post(pgmio_msg_e_unsupported_device(s.flash_device_name));
                return false;
            }
            // A flash device without programming-control data, or without a
            // record at the index, cannot describe the file's flash image.
            m_flash_record = record_of(flash, m_pofio.get_record_index());
            if (!m_flash_record) return false;
            expected = device_bits_of(m_flash_record);
            if (flash->get_die_type() == 121 && !s.asc_read)
                post(pgmio_msg_w_diii_sof_advisory(m_full, s.flash_device_name));
        }
        if (!s.sec) return false;
        s.sec->set_device_name(s.flash_device_name);
        if (s.sec->get_qword_bit_size() != expected) return false;
        m_flash_bits = expected;
    }

    if (s.flash_options_read) {
        if (!s.image) return false;
        if (!s.sec) {
            s.sec = std::make_unique<PGMIO_SEC_BITFIELD>(0, false);
            s.sec->set_device_name(s.device_name);
        }
        std::unique_ptr<PGMIO_FLASH_MAPPING> mapping;
        if (m_flash_is_temporary) {
            mapping = std::make_unique<PGMIO_FLASH_MAPPING>();
        } else {
            const PGMIO_PCF_FILE_INFO* record =
                s.flash_device_name.empty() ? record_of(device, m_pofio.get_record_index()) : m_flash_record;
            if (!record) return false;
            mapping = std::make_unique<PGMIO_FLASH_MAPPING>(record);
        }
        s.sec->set_jic_scheme_tag_data(s.jic_scheme);
        // The blocks the text names may not hold more data than the flash
        // (or the image) the file describes.
        const uint64_t max_bits = std::max({s.sec->get_qword_bit_size(), m_flash_bits, device_bits});
        if (!mapping->try_parse_mapping_text(s.flash_options_text, s.device_name, !s.sec->is_pfl(), max_bits))
            return false;
        mapping->set_option_start_address(s.option_start);
        mapping->set_loader_ip_version(s.loader_ip_version);
        s.sec->set_flash_mapping(mapping.release());
        s.sec->set_device_name(s.flash_device_name);
        s.sec->set_pfl_ip_version(s.loader_ip_version);
        s.sec->set_nand_pof_file(m_is_nand);
        s.sec->set_asc_mode_info(s.asc_mode_info);
        s.image->set_sec_bitfield(s.sec.release());
    }

    if (!s.image) return false;
    if (s.made_for_mask || device->get_info()->support_ba_flow) return true;
    // The main area is the device's whatever else the file holds: a flash
    // image travels in its own packet and never resizes it, and the writer
    // writes the main area only at the device's size.
    if (s.image->get_qword_bit_size() != device_bits) return false;
    // A file with a flash image (a configuration device's) may come without
    // the device's option register; one it carries is the device's, as the
    // writer writes it.
    if (!s.sec_read || s.option_tag != 0) {
        const PGMIO_PCF_FILE_INFO* first = record_of(device, 0);
        if (!cfg_is_on("skip_utr_option_check", false) && (!first || s.option_bits != first->get_n_options_bits()))
            return false;
    }
    return true;
}

bool POF_READER::check_required_tags() const {
    const bool jtag_optional = m_pofio.get_device()->get_user_family_type() == DEV_FAMILY_MARROWICK ||
                               cfg_is_on("SOF_ALLOW_MISSING_PTAG", false);
    for (uint16_t tag : m_s.remaining) {
        if (pgmio_pof::is_optional_tag(tag)) continue;
        if (tag == tag_id(TAG::JTAG_USER) && jtag_optional) continue;
        return false;
    }
    return true;
}

bool POF_READER::store() {
    READ_STATE& s = m_s;
    PGMIO_BITFIELD& image = *s.image;
    const ZOD_AVOICE* device = m_pofio.get_device();
    normalise_option_buffers();
    for (uint16_t tag : s.matched) {
        switch (static_cast<TAG>(tag)) {
            case TAG::CREATOR_ID:
                image.set_read_file_creator(s.creator);
                if (device->get_user_family_type() == DEV_FAMILY_OSPEL &&
                    !equal_ignoring_case(FIO_PATH(pgmio_helper_image_folder() + "x").full_directory(),
                                         m_path.full_directory())) {
                    int v[6] = {};
                    if (parse_creator_version(s.creator, v)) {
                        const uint32_t version =
                            (((static_cast<uint32_t>(v[0]) << 8) | static_cast<uint32_t>(v[1])) << 16) |
                            static_cast<uint32_t>(v[2]);
                        if (static_cast<int32_t>(version) < 0x070200CD)
                            post(pgmio_msg_w_diii_sof_advisory(m_full, s.device_name));
                    }
                }
                break;
            case TAG::COMMENT_TEXT:
                image.set_comment(s.comment);
                break;
            case TAG::SECURITY_BIT:
                image.set_security(s.security);
                break;
            case TAG::TERMINATOR:
                image.set_crc_value(s.computed_crc);
                break;
            case TAG::OPTION_REGISTER:
            case TAG::OPTIONS:
                image.set_option_reg_bit_size(s.option_bits);
                if (s.option_value_form) {
                    if (s.option_bits == 16)
                        image.set_option_reg(static_cast<uint16_t>(s.option_value));
                    else
                        image.set_option_reg(static_cast<uint32_t>(s.option_value));
                } else {
                    // Handed over once; a second packet kind finds them in
                    // the image already.
                    if (s.option_reg.data) image.set_option_reg_base_address(s.option_reg.data.release());
                    if (s.option_shadow.data) image.set_option_reg_shadow_base_address(s.option_shadow.data.release());
                }
                break;
            case TAG::JTAG_USER:
                image.set_jtag_user_code(s.jtag_user_code);
                break;
            case TAG::CFF_DATA:
                image.set_cff_base_address(s.cff.data.release());
                image.set_cff_bit_size(s.cff_bits);
                break;
            case TAG::CORE_STRINGS:
                image.set_core_list(s.core_strings);
                break;
            case TAG::POFID:
                image.set_pof_id(s.pof_id);
                break;
            case TAG::UNVM_DATA: {
                const bool data_only = device->get_info()->ufm_data_only;
                // The user flash makes its own secondary image (or none):
                // an image that already holds one cannot take it.
                if (image.get_sec_bitfield()) return false;
                image.set_unvm_base_address(s.unvm.data.release(), data_only);
                if (!data_only) {
                    if (!image.get_sec_bitfield()) return false;
                    image.get_sec_bitfield()->set_device_name(s.device_name);
                }
                image.set_unvm_bit_size(s.unvm_bits);
                break;
            }
            case TAG::CLAMP_STRING:
                if (!s.clamp_string.empty()) {
                    std::string text = s.clamp_string;
                    image.set_clamp_vector(&text);
                }
                break;
            case TAG::SLD_DATA:
                if (s.sld.data) image.set_sld_tag_data(static_cast<uint32_t>(s.sld.size),
                                                       reinterpret_cast<char*>(s.sld.data.get()));
                break;
            case TAG::DEBUG_FILES:
                if (s.debug_files.data)
                    image.set_debug_files_data(static_cast<uint32_t>(s.debug_files.size),
                                               reinterpret_cast<char*>(s.debug_files.data.get()));
                break;
            case TAG::ERAM_DATA:
                image.set_eram_data(s.eram_bits, s.eram.data.release());
                break;
            case TAG::MCU_DATA:
                image.set_mcu_data(s.mcu_bits, s.mcu.data.release());
                break;
            case TAG::ICD_DEVICE_NAME:
                image.set_icd_device_name(s.icd_device_name);
                break;
            case TAG::ICD_DEVICE_NAME2:
                image.set_icd_device_name(s.icd_device_name);
                image.set_icd_version(s.icd_version);
                break;
            case TAG::PRPOF_ID:
                if (pgmio_debug_enabled(2)) pgmio_format_prpof_id_read_message(s.prpof_id);
                image.set_prpof_id(s.prpof_id);
                break;
            case TAG::PROG_MODE:
                if (pgmio_debug_enabled(2)) pgmio_format_prog_mode_read_message(static_cast<int32_t>(s.prog_mode));
                image.set_prog_mode(static_cast<PGMIO_CONFIG_SCHEME>(s.prog_mode));
                break;
            case TAG::UNVM_AVAILABLE_SIZE:
                if (pgmio_debug_enabled(2))
                    pgmio_format_unvm_size_read_message(static_cast<int32_t>(s.unvm_available));
                image.set_unvm_available_bit_size(s.unvm_available);
                break;
            case TAG::ICB_INFO:
                if (s.icb.data && s.icb.size) {
                    if (pgmio_debug_enabled(2)) pgmio_format_icb_info_read_message(static_cast<int32_t>(s.icb.size));
                    image.set_icb_data(static_cast<uint32_t>(8 * s.icb.size), s.icb.data.release());
                }
                break;
            case TAG::PRPOF_ID_LIST:
                if (pgmio_debug_enabled(2)) {
                    pgmio_debug(2, "%s", "Reading PRPOF ID list TAG and store it to bitfield... PRPOF IDs are:");
                    for (size_t i = 1; i + 1 < s.prpof_list.size(); i += 2)
                        pgmio_format_address_pair_read_message(s.prpof_list[i], s.prpof_list[i + 1]);
                }
                image.set_prpof_id_data(s.prpof_list);
                break;
            default:
                break;
        }
    }
    const std::string pof_id_setting = cfg_get_value("pgm_pof_id_value");
    if (!pof_id_setting.empty()) {
        pgmio_trace(2, "pof id ini is set %s", pof_id_setting.c_str());
        image.set_pof_id(static_cast<uint32_t>(gen_local_atoi(pof_id_setting)) & 0xFFu);
    }
    return true;
}

bool POF_READER::hand_over(PGMIO_BITFIELD** image, PGMIO_SENSITIVITY_MAP** sensitivity, PGMIO_PR_MASK** pr_mask,
                           PGMIO_REGION_MASK** region_mask) {
    READ_STATE& s = m_s;
    if (image) {
        // An empty image made for a mask file has nothing to mirror.
        const bool empty_mask_image = s.made_for_mask && s.image->get_qword_bit_size() == 0;
        if (!empty_mask_image && !pgmio_try_swap_meab_ram_bits(m_pofio.get_device(), s.image.get())) return false;
    }
    if (sensitivity && s.sensitivity_read) *sensitivity = new PGMIO_SENSITIVITY_MAP(s.sensitivity, s.device_name);
    if (pr_mask && s.pr_read[PR_MAIN]) {
        auto mask = std::make_unique<PGMIO_PR_MASK>(s.pr_name);
        mask->set_mask_buffer(s.pr[PR_MAIN].release());
        mask->set_eram_mask_buffer(s.pr[PR_ERAM].release());
        mask->set_initialized_block_ram(s.pr[PR_INIT_RAM].release());
        mask->set_freeze_high_buffer(s.pr[PR_FREEZE].release());
        mask->set_freeze_ram_high_buffer(s.pr[PR_FREEZE_RAM].release());
        mask->set_ram_powerdown_high_buffer(s.pr[PR_POWERDOWN].release());
        mask->set_lutram_high_buffer(s.pr[PR_LUTRAM].release());
        mask->set_lutram_prev_high_buffer(s.pr[PR_LUTRAM_PREV].release());
        mask->set_bidir_high_buffer(s.pr[PR_BIDIR_HIGH].release());
        mask->set_bidir_low_buffer(s.pr[PR_BIDIR_LOW].release());
        *pr_mask = mask.release();
    }
    if (region_mask && s.core_read)
        *region_mask = new PGMIO_REGION_MASK(s.region_name, s.region_core.release(), s.region_periphery.release());
    if (image) *image = s.image.release();
    return true;
}

}  // namespace

bool PGMIO_POFIO::read_file(const FIO_PATH& path, PGMIO_BITFIELD** image, PGMIO_SENSITIVITY_MAP** sensitivity,
                            PGMIO_PR_MASK** pr_mask, PGMIO_REGION_MASK** region_mask) {
    const std::string full = path.fullpath();
    pgmio_trace(2, "Reading POF at %s", full.c_str());

    HTL_ZIFSTREAM stream;
    stream.open(full.c_str(), std::ios_base::in | std::ios_base::binary, nullptr, HTL_SHARE_DEFAULT);
    if (!stream.good()) {
        pgmio_post_file_io_error(full);
        return false;
    }
    pgmio_call_read_hook(full, PGMIO_READ_POINT::OPENED);

    bool ok = false;
    bool changed = false;
    // Every size the file states is checked against its bytes (or, for a
    // compressed stream, against the device's) before anything is had for
    // it, so a failed allocation is the process's memory running out, never
    // the file's fault: std::bad_alloc goes on to the caller (a host, or
    // brenna's top level) rather than calling the file corrupted.
    {
        POF_READER reader(*this, path);
        PGMIO_CRC_IFILE file(stream);
        // Sized, and mapped, through the stream's own file: the name may by
        // now stand for another one.
        const int plain_fd = pgmio_bind_plain_size(file, stream);
        PGMIO_FILE_IDENTITY opened;
        if (plain_fd < 0) file.set_size_limit(compressed_size_limit(*this));
        const int identified_fd = pgmio_file_identity(plain_fd, opened) ? plain_fd : -1;
        reader.set_plain_file(identified_fd, opened);
        ok = reader.read_packets(file) && reader.bind_device() && reader.check_required_tags() && reader.store() &&
             reader.hand_over(image, sensitivity, pr_mask, region_mask);
        // Bytes refused from a file that changed while it was read are no
        // corruption of it: the change is named instead (19192, once), and
        // asked while the stream's descriptor is open and the image holds
        // what was mapped.
        const READ_STATE& s = reader.state();
        if (!ok) changed = pgmio_input_changed_while_read(full, identified_fd, opened,
                                                          s.image ? s.image->get_base_address() : nullptr);
        if (!ok && !changed) pgmio_call_read_hook(full, PGMIO_READ_POINT::REFUSED);
        stream.close();
        if (ok) pgmio_call_read_hook(full, PGMIO_READ_POINT::READ);
    }
    if (!ok && !changed) post(pgmio_msg_e_crc_error(full));
    return ok;
}
