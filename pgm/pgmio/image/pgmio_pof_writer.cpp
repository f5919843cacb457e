// Container writer: PGMIO_POFIO (binding of a device and a file kind to the
// device's tag list), write_file and write_mask_tag, which write a
// configuration image as a tagged object file, and PGMIO_POF_IMAGE_WRITER,
// which classifies and saves containers held in memory.
//
// write_file writes under a temporary name in the target's folder and
// renames the file over the target only once it was closed good, so a
// failed write never leaves a partial file or damages an earlier one.
// Before that file is made, the image is held against the kind's tag list:
// a part the image lacks (a data area, the flash image, its loader type or
// loader text, the freeze-high mask) is left out where the reader lets a
// file leave it out, and otherwise refuses the file with "Failed to create
// ... file", so every file the reader accepts writes back. A kind the
// device has no tag list for is refused the same way.
//
// Callers: the chain element's object-file output, conversion setup, the
// output writers, partial reconfiguration, the sample maker and tests.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "basekit/byte_order.h"
#include "basekit/basekit.h"
#include "basekit/side_folder.h"
#include "buildinfo/buildinfo.h"
#include "noticer/noticer.h"
#include "pathkit/fio_bin_ofile.h"
#include "pathkit/fio_extension.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "prefstore/prefstore.h"
#include "streamkit/streamkit.h"

#include "pgmio_bitfield_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_format.h"
#include "pgmio_mapped_inputs.h"
#include "pgmio_msg.h"
#include "pgmio_secret_output.h"
#include "pgmio_output_writers.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_format.h"
#include "pgmio_pof_stream.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_map_export.h"

#define POF_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_pof", __LINE__)
#define POF_REQUIRE(cond, text)           \
    do {                                  \
        if (!(cond)) POF_INTERNAL_ERROR(text); \
    } while (0)

using pgmio_pof::TAG;

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

const std::vector<PGMIO_PCF_FILE_INFO*>* pcf_records(const ZOD_AVOICE* device) {
    PGM_PCF_CONTAINER* container = device->get_pcf_info();
    POF_REQUIRE(container != nullptr, "device->get_pcf_info() != NULL");
    return container->get_pcf_file_info(lower(device->get_pcf()));
}

const PGMIO_PCF_FILE_INFO* record_at(const std::vector<PGMIO_PCF_FILE_INFO*>* records, std::size_t index) {
    if (records == nullptr || index >= records->size()) throw std::out_of_range("invalid vector subscript");
    const PGMIO_PCF_FILE_INFO* record = (*records)[index];
    POF_REQUIRE(record != nullptr, "pcf_file_info != NULL");
    return record;
}

uint32_t asc_info_flags(const PGMIO_PCF_FILE_INFO* record) {
    const PGMIO_ASC_INFO* asc = record->get_asc_info();
    return asc != nullptr ? asc->m_asc_info : 0;
}

// Number of non-zero bytes, counted a word at a time.
uint64_t count_nonzero(const uint8_t* p, std::size_t n) {
    uint64_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w == 0) continue;
        for (int k = 0; k < 8; ++k) count += ((w >> (8 * k)) & 0xFFu) != 0;
    }
    for (; i < n; ++i) count += p[i] != 0;
    return count;
}

class POF_PACKET_WRITER {
public:
    explicit POF_PACKET_WRITER(PGMIO_CRC_OFILE& out) : m_out(out) {}

    void header(TAG tag, uint32_t length) { m_out << pgmio_pof::tag_id(tag) << length; }

    void text(TAG tag, const std::string& s) {
        const std::size_t n = s.size() + 1;
        POF_REQUIRE(n <= 0xFFFFFFFFu, "text length fits 32 bits");
        header(tag, static_cast<uint32_t>(n));
        m_out.write(s.c_str(), n);
    }

    void value(TAG tag, uint32_t v) {
        header(tag, 4);
        m_out << v;
    }

    void raw(TAG tag, const void* data, uint32_t n) {
        header(tag, n);
        m_out.write(data, n);
    }

    // Data-area shape: reserved, page word, bit count, flags, bytes.
    void area_header(TAG tag, uint64_t bits, uint16_t page_word, uint16_t flags) {
        POF_REQUIRE(bits <= 0xFFFFFFFFu, "area bit count fits 32 bits");
        const uint64_t bytes = (bits + 7) / 8;
        header(tag, static_cast<uint32_t>(bytes + pgmio_pof::DATA_AREA_HEADER_SIZE));
        m_out << uint32_t{0} << page_word << static_cast<uint32_t>(bits) << flags;
    }

    void area(TAG tag, uint64_t bits, const unsigned char* data) {
        POF_REQUIRE(bits > 0, "jedec_bits > 0");
        POF_REQUIRE(data != nullptr, "area data != NULL");
        area_header(tag, bits, 0, pgmio_pof::AREA_FLAG_PACKED);
        m_out.write(data, static_cast<std::size_t>((bits + 7) / 8));
    }

private:
    PGMIO_CRC_OFILE& m_out;
};

// What the counting and writing passes share for one call.
struct WRITE_CONTEXT {
    PGMIO_BITFIELD* image;
    const ZOD_AVOICE* device;
    const PGMIO_PCF_FILE_INFO* first_record;
    PGMIO_SENSITIVITY_MAP* sensitivity;
    PGMIO_PR_MASK* pr_mask;
    PGMIO_REGION_MASK* region_mask;
    std::string core_list;
    std::string clamp_text;
    bool clamp_all_z;
    bool secondary_as_cram;
    uint64_t device_bits;
};

// The PR mask buffer a PR tag writes, or null for tags without one.
const PGMIO_BYTE_VECTOR* optional_pr_buffer(const PGMIO_PR_MASK* mask, uint16_t tag) {
    switch (static_cast<TAG>(tag)) {
        case TAG::PR_RAM_POWERDOWN_HIGH: return mask->get_ram_powerdown_high_buffer_ptr();
        case TAG::PR_FREEZE_RAM_HIGH: return mask->get_freeze_ram_high_buffer_ptr();
        case TAG::PR_INITIALIZED_BLOCK_RAM: return mask->get_initialized_block_ram_ptr();
        case TAG::PR_ERAM_MASK: return mask->get_eram_mask_buffer_ptr();
        case TAG::PR_LUTRAM_HIGH: return mask->get_lutram_high_buffer_ptr();
        case TAG::PR_LUTRAM_PREV_HIGH: return mask->get_lutram_prev_high_buffer_ptr();
        case TAG::PR_RE_BIDIR_HIGH: return mask->get_bidir_high_buffer_ptr();
        case TAG::PR_RE_BIDIR_LOW: return mask->get_bidir_low_buffer_ptr();
        default: return nullptr;
    }
}

bool is_optional_pr_tag(uint16_t tag) {
    switch (static_cast<TAG>(tag)) {
        case TAG::PR_RAM_POWERDOWN_HIGH:
        case TAG::PR_FREEZE_RAM_HIGH:
        case TAG::PR_INITIALIZED_BLOCK_RAM:
        case TAG::PR_ERAM_MASK:
        case TAG::PR_LUTRAM_HIGH:
        case TAG::PR_LUTRAM_PREV_HIGH:
        case TAG::PR_RE_BIDIR_HIGH:
        case TAG::PR_RE_BIDIR_LOW: return true;
        default: return false;
    }
}

bool area_missing(uint64_t bits, const unsigned char* data) { return bits == 0 || data == nullptr; }

// The part of the image a tag of the list is written from, named for the
// user, when the image lacks it; null when the image holds it. Images read
// from a file of another kind, or made from an SRAM object file, lack parts
// that this kind's list names: an optional tag (one the reader lets a file
// leave out) is then left out, a required one refuses the file.
const char* missing_part(const WRITE_CONTEXT& c, uint16_t tag) {
    const PGMIO_BITFIELD* image = c.image;
    const PGMIO_SEC_BITFIELD* sec = image->get_sec_bitfield();
    switch (static_cast<TAG>(tag)) {
        case TAG::CRAM_DATA:
            // A flash-loader result carries its data in the flash image only:
            // a list naming CRAM_DATA cannot be written from it. An area of
            // another size than the device's is the caller's fault.
            if (c.secondary_as_cram) return nullptr;
            return image->get_qword_bit_size() == 0 && c.device_bits != 0 ? "CRAM_DATA area" : nullptr;
        case TAG::CFF_DATA:
            return area_missing(image->get_cff_bit_size(), image->get_cff_base_address()) ? "CFF_DATA area" : nullptr;
        case TAG::UNVM_DATA:
            return area_missing(image->get_unvm_bit_size(), image->get_unvm_base_address()) ? "UNVM_DATA area"
                                                                                             : nullptr;
        case TAG::ERAM_DATA:
            return area_missing(image->get_eram_bit_size(), image->get_eram_base_address()) ? "ERAM_DATA area"
                                                                                             : nullptr;
        case TAG::MCU_DATA:
            return area_missing(image->get_mcu_bit_size(), image->get_mcu_base_address()) ? "MCU_DATA area" : nullptr;
        case TAG::FLASH_DEVICE_NAME: return sec == nullptr ? "flash image for FLASH_DEVICE_NAME" : nullptr;
        case TAG::FLASH_LOGICAL_ADDR_DATA: return sec == nullptr ? "flash image for FLASH_LOGICAL_ADDR_DATA" : nullptr;
        case TAG::JIC_SCHEME:
            if (sec == nullptr) return "flash image for JIC_SCHEME";
            // A scheme read as neither of the two loader types sets neither.
            return !sec->is_pfl() && !sec->is_sfl() ? "flash loader type for JIC_SCHEME" : nullptr;
        case TAG::FLASH_OPTIONS:
            // A flash mapping always has a text: the reader makes none from
            // an empty one.
            return image->get_flash_mapping() == nullptr && image->get_flash_mapping_text().empty()
                       ? "flash options text for FLASH_OPTIONS"
                       : nullptr;
        case TAG::PR_FREEZE_HIGH:
            // Without a PR mask at all the caller broke the writer's
            // contract: the counting pass reports it.
            return c.pr_mask != nullptr && !c.pr_mask->has_freeze_high_buffer() ? "PR_FREEZE_HIGH mask" : nullptr;
        default: return nullptr;
    }
}

// Whether the writing pass leaves the tag out (the counting pass's table,
// and the optional parts the image lacks).
bool skips_tag(const WRITE_CONTEXT& c, uint16_t tag) {
    const PGMIO_BITFIELD* image = c.image;
    if (pgmio_pof::is_optional_tag(tag) && missing_part(c, tag) != nullptr) return true;
    switch (static_cast<TAG>(tag)) {
        case TAG::CREATOR_ID: return cfg_is_on("pgmio_test_skip_pof_creator_id", false);
        case TAG::CORE_STRINGS: return c.core_list.empty();
        case TAG::POFID: return image->get_pof_id() == 1;
        case TAG::CLAMP_STRING: return c.clamp_all_z;
        case TAG::SLD_DATA: return image->get_sld_tag_size() == 0;
        case TAG::SENSITIVITY_MAP: return c.sensitivity == nullptr;
        case TAG::ASC_MODE_INFO:
            return c.device->get_user_family_type() == static_cast<DEV_FAMILY_ENUM>(10) &&
                   cfg_is_on("PGM_IGNORE_LCVS_ASC_INFO", false) &&
                   (asc_info_flags(c.first_record) & pgmio_pof::ASC_INFO_KEEP_MODE_FLAG) == 0;
        case TAG::DEBUG_FILES: return image->get_debug_files_size() == 0;
        case TAG::ICB_INFO: return image->get_icb_data_bit_size() == 0;
        case TAG::PRPOF_ID: return image->get_prpof_id() == 0xFFFFFFFFu;
        case TAG::PRPOF_ID_LIST: return image->get_prpof_id_data().empty();
        case TAG::PR_FREEZE_HIGH:
            POF_REQUIRE(c.pr_mask != nullptr, "pr_mask != NULL");
            return false;
        default:
            if (is_optional_pr_tag(tag)) {
                POF_REQUIRE(c.pr_mask != nullptr, "pr_mask != NULL");
                return optional_pr_buffer(c.pr_mask, tag) == nullptr;
            }
            return false;
    }
}

uint32_t count_packets(const WRITE_CONTEXT& c, const std::deque<uint16_t>& tags) {
    uint64_t count = tags.size();
    for (uint16_t tag : tags) {
        if (skips_tag(c, tag)) --count;
        if (tag == pgmio_pof::tag_id(TAG::OPTIONS)) ++count;
    }
    return static_cast<uint32_t>(count);
}

// Bytes of the main CRAM source for the k-th CRAM_DATA packet.
struct CRAM_SOURCE {
    const unsigned char* data = nullptr;
    uint64_t bits = 0;
    uint64_t bytes = 0;
};

}  // namespace

// ---------------------------------------------------------------- binding

bool pgmio_is_secondary_pcf_extension(DEV_FAMILY_ENUM user_family, const std::string& extension) {
    const std::string dotted = "." + extension;
    switch (static_cast<int>(user_family)) {
        case 48:
        case 69: return dotted == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SOF);
        case 73: return dotted == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_POF);
        default: return false;
    }
}

PGMIO_POFIO::PGMIO_POFIO(const ZOD_AVOICE* device, std::string extension)
    : m_device(device), m_extension(std::move(extension)) {
    POF_REQUIRE(device != nullptr && device->get_pcf_info() != nullptr, "device->get_pcf_info() != NULL");
    const auto* records = pcf_records(device);
    m_record_index = pgmio_is_secondary_pcf_extension(device->get_user_family_type(), m_extension) ? 1 : 0;
    const PGMIO_PCF_FILE_INFO* record = record_at(records, m_record_index);
    m_tag_list = record->get_ptag_list(m_extension);
    const PGMIO_JTAG_CONSTANTS* jtag = record->get_jtag_constants();
    m_jtag_user_code_bytes = jtag != nullptr ? jtag->m_jtag_user_code_bytes : 0;
}

PGMIO_POFIO::~PGMIO_POFIO() = default;

// ---------------------------------------------------------------- masks

bool PGMIO_POFIO::write_mask_tag(uint16_t tag, PGMIO_CRC_OFILE& file, const std::string& name, const uint8_t* mask,
                                 uint32_t byte_count) {
    POF_REQUIRE(name.size() + 1 <= 0xFFFF, "mask name fits 16 bits");
    POF_REQUIRE(byte_count <= 0x1FFFFFFFu, "mask bit count fits 32 bits");
    POF_REQUIRE(mask != nullptr || byte_count == 0, "mask != NULL");
    const uint16_t name_size = static_cast<uint16_t>(name.size() + 1);
    const uint64_t nonzero = count_nonzero(mask, byte_count);
    const bool sparse = nonzero < byte_count / pgmio_pof::MASK_SPARSE_DIVISOR;
    const uint64_t length = sparse ? uint64_t{name_size} + 12 + pgmio_pof::MASK_SPARSE_ENTRY_SIZE * nonzero
                                   : uint64_t{name_size} + pgmio_pof::MASK_FIXED_SIZE + byte_count;
    POF_REQUIRE(length <= 0xFFFFFFFFu, "mask packet length fits 32 bits");
    const uint16_t flags = static_cast<uint16_t>(pgmio_pof::MASK_FLAG_SET | (sparse ? pgmio_pof::MASK_FLAG_SPARSE : 0));
    file << tag << static_cast<uint32_t>(length) << name_size;
    file.write(name.c_str(), name.size() + 1);
    file << static_cast<uint32_t>(8u * byte_count) << flags;
    if (!sparse) {
        file.write(mask, byte_count);
        return file.good();
    }
    file << static_cast<uint32_t>(nonzero);
    // Entries are staged in blocks and written a block at a time.
    constexpr std::size_t block_entries = 8192;
    std::vector<uint8_t> staging;
    staging.reserve(block_entries * pgmio_pof::MASK_SPARSE_ENTRY_SIZE);
    for (uint32_t i = 0; i < byte_count && file.good(); ++i) {
        if (mask[i] == 0) continue;
        uint8_t entry[5];
        fio_store_le32(entry, i);
        entry[4] = mask[i];
        staging.insert(staging.end(), entry, entry + 5);
        if (staging.size() >= block_entries * pgmio_pof::MASK_SPARSE_ENTRY_SIZE) {
            file.write(staging.data(), staging.size());
            staging.clear();
        }
    }
    file.write(staging.data(), staging.size());
    return file.good();
}

// ---------------------------------------------------------------- writer

bool PGMIO_POFIO::write_file(const FIO_PATH& path, PGMIO_BITFIELD* image, const std::string& device_name,
                             PGMIO_SENSITIVITY_MAP* sensitivity, PGMIO_PR_MASK* pr_mask,
                             PGMIO_REGION_MASK* region_mask, std::vector<std::string>* summary,
                             uint32_t compression_ratio, bool secondary_as_cram, bool compress,
                             uint32_t asc_mode_info) {
    FIO_PATH target(path);
    target.extension(m_extension);
    const std::string full_path = target.fullpath();
    pgmio_debug(2, "Writing %s at %s", m_extension.c_str(), full_path.c_str());

    auto post_io_error = [&full_path]() {
        pgmio_post_file_io_error(full_path);
        return false;
    };

    // The checks that can end the process come before the temporary file.
    POF_REQUIRE(image != nullptr, "bitfield != NULL");
    // The file is built from the image: it carries the image's inputs to
    // its commit (pgmio_mapped_inputs.h).
    FIO_TEMP_SOURCES sources;
    pgmio_image_sources(image, sources);
    const FIO_TEMP_BUILT_FROM built_from(std::move(sources));
    WRITE_CONTEXT ctx{};
    ctx.image = image;
    ctx.sensitivity = sensitivity;
    ctx.pr_mask = pr_mask;
    ctx.region_mask = region_mask;
    ctx.secondary_as_cram = secondary_as_cram;
    ctx.core_list = image->get_core_list();
    ctx.device = ZOD_AVOICE_INDEX::lookup_device(device_name);
    POF_REQUIRE(ctx.device != nullptr, "device != NULL");
    POF_REQUIRE(ctx.device->get_pcf_info() != nullptr, "device->get_pcf_info() != NULL");
    const auto* records = pcf_records(ctx.device);
    POF_REQUIRE(records != nullptr, "tree_list != NULL");
    ctx.first_record = record_at(records, 0);
    // A record without a data field (a device whose configuration data live
    // only in its flash) has no CRAM area; its bit count query would throw.
    const PGMIO_PCF_FILE_INFO* size_record = record_at(records, m_record_index);
    const PGMIO_PCF_FIELD_LIST* data_fields = size_record->get_data_fields();
    const uint64_t device_bits =
        data_fields != nullptr && !data_fields->empty() ? size_record->get_device_bit_count(true) : 0;
    ctx.device_bits = device_bits;

    // Without a tag list the device has no file of this kind: a file of a
    // bare header (no packets, no TERMINATOR) is no container a reader takes.
    if (m_tag_list.empty()) {
        pgmio_post(pgmio_msg_e_fail_to_create_file(
            upper(m_extension), full_path,
            pgmio_format("Device %s has no %s file kind.", device_name.c_str(), upper(m_extension).c_str())));
        return false;
    }

    // A part the list needs and the image lacks refuses the file before
    // anything is written; the optional ones are left out.
    for (uint16_t tag : m_tag_list) {
        const char* part = missing_part(ctx, tag);
        if (part == nullptr || pgmio_pof::is_optional_tag(tag)) continue;
        pgmio_post(pgmio_msg_e_fail_to_create_file(
            upper(m_extension), full_path,
            pgmio_format("The image has no %s, which the %s file of device %s needs.", part,
                         upper(m_extension).c_str(), device_name.c_str())));
        return false;
    }

    // Declared before the stream, so the stream is closed before an
    // uncommitted temporary file is removed.
    // An image that holds key bits in clear gives an owner-only file.
    FIO_TEMP_OUTPUT temp(full_path, pgmio_output_file_mode(image->holds_key_bits()));
    HTL_ZOFSTREAM stream(nullptr, std::ios_base::out);
    if (temp.fd() >= 0) stream.open(temp.fd(), compress);
    if (temp.fd() < 0 || !stream.good()) return post_io_error();

    ctx.clamp_all_z = true;
    for (const std::string& entry : image->get_clamp_vector()) {
        ctx.clamp_text += entry;
        ctx.clamp_text += ';';
        if (entry.find('Z') == std::string::npos) ctx.clamp_all_z = false;
    }

    FIO_BIN_OFILE bin(stream);
    PGMIO_CRC_OFILE out(bin);
    POF_PACKET_WRITER pw(out);

    // Header.
    char type_text[pgmio_pof::TYPE_TEXT_SIZE] = {};
    const std::string type = upper(m_extension);
    std::memcpy(type_text, type.data(), std::min(type.size(), sizeof type_text));
    out.write(type_text, sizeof type_text);
    const bool is_pof = "." + m_extension == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_POF);
    out << (is_pof ? pgmio_pof::VERSION_PROGRAMMER_OBJECT : pgmio_pof::VERSION_OTHER);
    if (out.good()) out << count_packets(ctx, m_tag_list);

    const DEV_FAMILY_ENUM user_family = ctx.device->get_user_family_type();
    uint32_t cram_packets = 0;
    const uint64_t cram_entries = static_cast<uint64_t>(
        std::count(m_tag_list.begin(), m_tag_list.end(), pgmio_pof::tag_id(TAG::CRAM_DATA)));

    for (uint16_t tag_value : m_tag_list) {
        if (!out.good()) break;
        if (skips_tag(ctx, tag_value)) continue;
        const TAG tag = static_cast<TAG>(tag_value);
        switch (tag) {
            case TAG::CREATOR_ID:
                pw.text(tag, ver_get_brisko_product_name() + " " + image->get_creator() + " " + ver_get_version());
                break;
            case TAG::DEVICE_NAME: pw.text(tag, device_name); break;
            case TAG::COMMENT_TEXT: pw.text(tag, image->get_comment()); break;
            case TAG::SECURITY_BIT:
                pw.header(tag, 2);
                out << image->get_security();
                break;
            case TAG::TERMINATOR:
                pw.header(tag, pgmio_pof::TERMINATOR_LENGTH);
                out.write_crc();
                break;
            case TAG::CRAM_DATA: {
                CRAM_SOURCE src;
                if (secondary_as_cram) {
                    const PGMIO_SEC_BITFIELD* sec = image->get_sec_bitfield();
                    POF_REQUIRE(sec != nullptr, "sec_bit != NULL");
                    src.data = sec->get_base_address();
                    src.bits = sec->get_qword_bit_size();
                } else {
                    src.data = image->get_base_address();
                    src.bits = image->get_qword_bit_size();
                }
                uint64_t bits;
                uint64_t offset;
                if (src.bits <= pgmio_pof::CRAM_SPLIT_BITS) {
                    POF_REQUIRE(src.bits == device_bits, "pcf size do not match with bitfield");
                    POF_REQUIRE(cram_entries == 1, "one CRAM_DATA entry for the bitfield size");
                    bits = src.bits;
                    offset = 0;
                } else {
                    POF_REQUIRE(src.bits == cram_entries * pgmio_pof::CRAM_SPLIT_BITS,
                                "CRAM_DATA entries match the bitfield size");
                    bits = pgmio_pof::CRAM_SPLIT_BITS;
                    offset = cram_packets * pgmio_pof::CRAM_SPLIT_BYTES;
                }
                const uint64_t bytes = (bits + 7) / 8;
                POF_REQUIRE(bytes == 0 || src.data != nullptr, "cram data != NULL");
                uint16_t flags = pgmio_pof::CRAM_FLAG_PACKED;
                auto add_flag = [&](bool on, uint16_t flag, const char* trace) {
                    if (!on) return;
                    flags = static_cast<uint16_t>(flags | flag);
                    pgmio_debug(2, "%s", trace);
                };
                add_flag(image->is_remote_update(), pgmio_pof::CRAM_FLAG_REMOTE_UPDATE, "remote update enabled");
                add_flag(image->is_local_update(), pgmio_pof::CRAM_FLAG_LOCAL_UPDATE, "local update enabled");
                add_flag(image->is_upd_page_data_only(), pgmio_pof::CRAM_FLAG_UPDATE_DATA_ONLY, "update only data");
                add_flag(image->get_pfl_flag(), pgmio_pof::CRAM_FLAG_PFL, "PFL IP present");
                if (image->get_sfl_flag()) {
                    const unsigned version = static_cast<unsigned>(image->get_first_sfl_instance_version()) &
                                             pgmio_pof::CRAM_SFL_VERSION_MASK;
                    add_flag(true,
                             static_cast<uint16_t>(pgmio_pof::CRAM_FLAG_SFL |
                                                   (version << pgmio_pof::CRAM_SFL_VERSION_SHIFT)),
                             "SFL IP present");
                }
                add_flag(image->get_qpfl_flag(), pgmio_pof::CRAM_FLAG_QPFL, "QPFL IP present");
                add_flag(image->get_pr_regions_vertical_overlap(), pgmio_pof::CRAM_FLAG_PR_VERTICAL_OVERLAP,
                         "Detected PR regions vertically overlapped");
                uint16_t page_word = 0;
                if (image->is_upd_page_data_only() && user_family == static_cast<DEV_FAMILY_ENUM>(70))
                    page_word = static_cast<uint16_t>(image->get_option_reg() >> pgmio_pof::CRAM_PAGE_WORD_SHIFT);
                pw.area_header(tag, bits, page_word, flags);
                if (bytes > 0) out.write(src.data + offset, static_cast<std::size_t>(bytes));
                ++cram_packets;
                break;
            }
            case TAG::OPTION_REGISTER:
            case TAG::OPTIONS: {
                const uint32_t n = ctx.first_record->get_n_options_bits();
                POF_REQUIRE(n % 8 == 0, "(length % 8) == 0");
                const uint32_t length = n / 8;
                if (tag == TAG::OPTION_REGISTER && length == 2) {
                    pw.header(tag, 2);
                    out << static_cast<uint16_t>(image->get_option_reg());
                    break;
                }
                if (tag == TAG::OPTION_REGISTER && length == 4) {
                    pw.header(tag, 4);
                    out << image->get_option_reg();
                    break;
                }
                POF_REQUIRE(image->get_option_reg_bit_size() / 8 == length,
                            "(bitfield->get_option_reg_bit_size() / 8) == length");
                // A register or shadow the image lacks is written as zeros.
                const std::vector<uint8_t> zeros(length, 0);
                const unsigned char* reg = image->get_option_reg_base_address();
                const unsigned char* shadow = image->get_option_reg_shadow_base_address();
                if (reg == nullptr) reg = zeros.data();
                if (shadow == nullptr) shadow = zeros.data();
                if (tag == TAG::OPTION_REGISTER) {
                    pw.header(tag, 2 * length);
                    out.write(reg, length);
                    out.write(shadow, length);
                } else {
                    pw.header(tag, length + 1);
                    out << pgmio_pof::OPTIONS_KIND_REGISTER;
                    out.write(reg, length);
                    pw.header(tag, length + 1);
                    out << pgmio_pof::OPTIONS_KIND_SHADOW;
                    out.write(shadow, length);
                }
                break;
            }
            case TAG::JTAG_USER: {
                POF_REQUIRE(m_jtag_user_code_bytes > 0, "m_jtag_user_code_bytes > 0");
                const uint32_t width = 8 * m_jtag_user_code_bytes;
                if (width != 8 && width != 32) POF_INTERNAL_ERROR("Unsupported JTAG User Code Length");
                pw.header(tag, m_jtag_user_code_bytes + pgmio_pof::JTAG_USER_HEADER_SIZE);
                out << uint32_t{0} << static_cast<uint16_t>(width) << width << pgmio_pof::JTAG_USER_FLAGS;
                if (width == 8)
                    out << static_cast<uint8_t>(image->get_jtag_user_code());
                else
                    out << image->get_jtag_user_code();
                break;
            }
            case TAG::CFF_DATA: pw.area(tag, image->get_cff_bit_size(), image->get_cff_base_address()); break;
            case TAG::UNVM_DATA: pw.area(tag, image->get_unvm_bit_size(), image->get_unvm_base_address()); break;
            case TAG::ERAM_DATA: pw.area(tag, image->get_eram_bit_size(), image->get_eram_base_address()); break;
            case TAG::MCU_DATA: pw.area(tag, image->get_mcu_bit_size(), image->get_mcu_base_address()); break;
            case TAG::CORE_STRINGS: pw.text(tag, ctx.core_list.substr(0, ctx.core_list.size() - 1)); break;
            case TAG::POFID:
                pgmio_debug(2, "%s", "POFID TAG");
                pw.value(tag, image->get_pof_id());
                break;
            case TAG::CLAMP_STRING: pw.text(tag, ctx.clamp_text); break;
            case TAG::FLASH_OPTIONS: {
                std::string text;
                uint32_t start = 0;
                uint16_t version = 0;
                uint32_t count;
                if (const PGMIO_FLASH_MAPPING* mapping = image->get_flash_mapping()) {
                    start = mapping->get_option_start_address();
                    version = mapping->get_loader_ip_version();
                    count = mapping->get_mapping_text(text, user_family);
                    POF_REQUIRE(count > 0, "jedec_bits > 0");
                } else {
                    // Not skipped: the kept text is not empty.
                    text = image->get_flash_mapping_text();
                    count = static_cast<uint32_t>(text.size());
                }
                const uint32_t n = count & pgmio_pof::FLASH_OPTIONS_LENGTH_MASK;
                text.resize(n, '\0');
                pw.header(tag, n + pgmio_pof::FLASH_OPTIONS_HEADER_SIZE);
                out << start << version << static_cast<uint32_t>(8u * n) << pgmio_pof::FLASH_OPTIONS_FLAGS;
                out.write(text.data(), n);
                break;
            }
            case TAG::FLASH_DEVICE_NAME:
                POF_REQUIRE(image->get_sec_bitfield() != nullptr, "bitfield->get_sec_bitfield() != NULL");
                pw.text(tag, image->get_sec_device_name(0));
                break;
            case TAG::FLASH_LOGICAL_ADDR_DATA: {
                const PGMIO_SEC_BITFIELD* sec = image->get_sec_bitfield();
                POF_REQUIRE(sec != nullptr, "sec_bit != NULL");
                const uint64_t bits = sec->get_qword_bit_size();
                const uint64_t bytes = (bits + 7) / 8;
                const unsigned char* data = sec->get_base_address();
                POF_REQUIRE(bytes == 0 || data != nullptr, "sec data != NULL");
                pw.area_header(tag, bits, 0, pgmio_pof::AREA_FLAG_PACKED);
                // Developer switch: one bit is inverted in the bytes written,
                // never in the caller's image.
                int64_t flip_byte = -1;
                uint8_t flip_mask = 0;
                if (cfg_is_on("PGMIO_HACK_JIC_FOR_RU", false)) {
                    const int byte_loc = cfg_get_int_value("PGMIO_HACK_JIC_FOR_RU_BYTE_LOCATION", 0);
                    const int bit_loc = cfg_get_int_value("PGMIO_HACK_JIC_FOR_RU_BIT_LOCATION", 0);
                    const int bit = bit_loc % 8;
                    if (byte_loc >= 0 && static_cast<uint64_t>(byte_loc) < bytes && bit >= 0) {
                        flip_byte = byte_loc;
                        flip_mask = static_cast<uint8_t>(1u << bit);
                    }
                }
                if (flip_byte < 0) {
                    out.write(data, static_cast<std::size_t>(bytes));
                } else {
                    const std::size_t at = static_cast<std::size_t>(flip_byte);
                    out.write(data, at);
                    out << static_cast<uint8_t>(data[at] ^ flip_mask);
                    out.write(data + at + 1, static_cast<std::size_t>(bytes) - at - 1);
                }
                break;
            }
            case TAG::SLD_DATA:
                POF_REQUIRE(image->get_sld_tag_ptr() != nullptr, "sld_ptr != NULL");
                pw.raw(tag, image->get_sld_tag_ptr(), image->get_sld_tag_size());
                break;
            case TAG::JIC_SCHEME: {
                pgmio_debug(2, "%s", "JIC");
                const PGMIO_SEC_BITFIELD* sec = image->get_sec_bitfield();
                POF_REQUIRE(sec != nullptr, "sec_bit != NULL");
                bool long_form = true;
                const ZOD_AVOICE* flash = ZOD_AVOICE_INDEX::lookup_device(sec->get_device_name());
                if (flash != nullptr && flash->get_user_family_type() == static_cast<DEV_FAMILY_ENUM>(10) &&
                    cfg_is_on("PGM_IGNORE_LCVS_ASC_INFO", false)) {
                    const PGMIO_PCF_FILE_INFO* flash_record = record_at(pcf_records(flash), 0);
                    long_form = (asc_info_flags(flash_record) & pgmio_pof::ASC_INFO_KEEP_MODE_FLAG) != 0;
                }
                if (long_form) {
                    pw.header(tag, pgmio_pof::JIC_SCHEME_LONG_LENGTH);
                    out << sec->get_jic_scheme_tag_data() << asc_mode_info;
                } else {
                    pw.value(tag, sec->get_jic_scheme_tag_data());
                }
                break;
            }
            case TAG::SENSITIVITY_MAP: {
                PGMIO_SENSITIVITY_MAP_DATA* data = sensitivity->get_data();
                std::unique_ptr<std::vector<uint8_t>> bytes(data != nullptr ? data->get_region_mask_copy(0)
                                                                            : new std::vector<uint8_t>());
                POF_REQUIRE(bytes->size() <= 0xFFFFFFFFu, "sensitivity size fits 32 bits");
                pw.raw(tag, bytes->data(), static_cast<uint32_t>(bytes->size()));
                break;
            }
            case TAG::PR_MASK: {
                POF_REQUIRE(pr_mask != nullptr, "pr_mask != NULL");
                const PGMIO_BYTE_VECTOR* main = pr_mask->get_mask_buffer_ptr();
                write_mask_tag(tag_value, out, pr_mask->get_name(), main->data(), static_cast<uint32_t>(main->size()));
                break;
            }
            case TAG::PR_FREEZE_HIGH:
            case TAG::PR_RAM_POWERDOWN_HIGH:
            case TAG::PR_FREEZE_RAM_HIGH:
            case TAG::PR_INITIALIZED_BLOCK_RAM:
            case TAG::PR_LUTRAM_HIGH:
            case TAG::PR_LUTRAM_PREV_HIGH:
            case TAG::PR_ERAM_MASK:
            case TAG::PR_RE_BIDIR_HIGH:
            case TAG::PR_RE_BIDIR_LOW: {
                POF_REQUIRE(pr_mask != nullptr, "pr_mask != NULL");
                const PGMIO_BYTE_VECTOR* buffer =
                    tag == TAG::PR_FREEZE_HIGH ? pr_mask->get_freeze_high_buffer_ptr() : optional_pr_buffer(pr_mask, tag_value);
                const std::size_t main_size = pr_mask->get_mask_buffer_ptr()->size();
                std::size_t count = main_size;
                if (tag == TAG::PR_ERAM_MASK) {
                    count = buffer->size();
                } else if (tag == TAG::PR_RE_BIDIR_HIGH) {
                    POF_REQUIRE(main_size == buffer->size(), "num_pr_mask_bytes == (DWORD)bidir_high_buffer->size()");
                } else if (tag == TAG::PR_RE_BIDIR_LOW) {
                    POF_REQUIRE(main_size == buffer->size(), "num_pr_mask_bytes == (DWORD)bidir_low_buffer->size()");
                } else {
                    // Written with the main mask's byte count: never read past the buffer.
                    POF_REQUIRE(buffer->size() >= main_size, "mask buffer holds the main mask's byte count");
                }
                POF_REQUIRE(count <= 0xFFFFFFFFu, "mask size fits 32 bits");
                write_mask_tag(tag_value, out, pr_mask->get_name(), buffer->data(), static_cast<uint32_t>(count));
                break;
            }
            case TAG::ASC_MODE_INFO: pw.value(tag, asc_mode_info); break;
            case TAG::DEBUG_FILES:
                POF_REQUIRE(image->get_debug_files_ptr() != nullptr, "debug_files_ptr != NULL");
                pw.raw(tag, image->get_debug_files_ptr(), image->get_debug_files_size());
                break;
            case TAG::REGION_CORE_MASK:
            case TAG::REGION_PERIPHERY_MASK: {
                POF_REQUIRE(region_mask != nullptr, "sp_mask != NULL");
                const PGMIO_BYTE_VECTOR* buffer = tag == TAG::REGION_CORE_MASK ? region_mask->get_core_buffer_ptr()
                                                                               : region_mask->get_cff_buffer_ptr();
                POF_REQUIRE(buffer != nullptr, "region mask buffer != NULL");
                POF_REQUIRE(buffer->size() <= 0xFFFFFFFFu, "mask size fits 32 bits");
                write_mask_tag(tag_value, out, region_mask->get_name(), buffer->data(),
                               static_cast<uint32_t>(buffer->size()));
                break;
            }
            case TAG::ICD_DEVICE_NAME2: {
                const std::string& name = image->get_icd_device_name();
                const std::string& version = image->get_icd_version();
                POF_REQUIRE(name.size() < 0xFFFF && version.size() < 0xFFFF, "ICD texts fit 16 bits");
                const uint16_t s = static_cast<uint16_t>(name.size() + 1);
                const uint16_t t = static_cast<uint16_t>(version.size() + 1);
                pw.header(tag, uint32_t{s} + t + 4);
                out << s;
                out.write(name.c_str(), s);
                out << t;
                out.write(version.c_str(), t);
                break;
            }
            case TAG::PRPOF_ID:
                pgmio_debug(2, "Writing PRPOF ID TAG...PRPOF ID is %d", static_cast<int>(image->get_prpof_id()));
                pw.value(tag, image->get_prpof_id());
                break;
            case TAG::PROG_MODE:
                pgmio_debug(2, "Writing PROG_MODE TAG...PROG_MODE ID is %d", static_cast<int>(image->get_prog_mode()));
                pw.value(tag, static_cast<uint32_t>(image->get_prog_mode()));
                break;
            case TAG::UNVM_AVAILABLE_SIZE:
                pgmio_debug(2, "Writing UNVM_AVAILABLE_SIZE TAG...%d",
                            static_cast<int>(image->get_unvm_available_bit_size()));
                pw.value(tag, image->get_unvm_available_bit_size());
                break;
            case TAG::ICB_INFO:
                POF_REQUIRE(image->get_icb_data() != nullptr, "icb_data != NULL");
                pw.raw(tag, image->get_icb_data(), image->get_icb_data_bit_size() / 8);
                break;
            case TAG::PRPOF_ID_LIST: {
                const std::vector<uint32_t>& ids = image->get_prpof_id_data();
                POF_REQUIRE(ids.size() <= 0x3FFFFFFFu, "PRPOF id list fits 32 bits");
                if (pgmio_debug_enabled(2)) {
                    pgmio_debug(2, "%s", "Writing PRPOF ID LIST TAG... PRPOF IDs are:");
                    for (std::size_t i = 1; i + 1 < ids.size(); i += 2)
                        pgmio_format_address_pair_write_message(static_cast<int32_t>(ids[i]),
                                                                static_cast<int32_t>(ids[i + 1]));
                }
                pw.header(tag, static_cast<uint32_t>(4 * ids.size()));
                std::vector<uint8_t> bytes(4 * ids.size());
                for (std::size_t i = 0; i < ids.size(); ++i) fio_store_le32(&bytes[4 * i], ids[i]);
                out.write(bytes.data(), bytes.size());
                break;
            }
            default: POF_INTERNAL_ERROR("Unsupported Tag");
        }
    }

    const bool written_good = out.good();
    stream.close();
    if (!written_good || !stream.good()) return post_io_error();

    // The finished file keeps the earlier file's mode (or gets a new file's).
    if (!temp.commit()) return post_io_error();

    // The summary line costs a pass over the whole image (its checksum):
    // made only when someone reads it.
    if (summary == nullptr && !pgmio_debug_enabled(2)) return true;
    uint32_t checksum = 0;
    const std::string kind = lower(m_extension);
    if (image->get_base_address() != nullptr) {
        checksum = image->get_checksum(ctx.device, true, false);
    } else if (kind != "msf") {
        const PGMIO_SEC_BITFIELD* sec = image->get_sec_bitfield();
        POF_REQUIRE(sec != nullptr, "bitfield->get_sec_bitfield() != 0");
        checksum = sec->get_checksum();
    }
    std::string line;
    if (kind == "psm") {
        line = pgmio_format("; %s", full_path.c_str());
    } else if (kind == "msf") {
        if (lower(full_path).find(".static.msf") != std::string::npos)
            line = pgmio_format("; %s", full_path.c_str());
        else
            line = pgmio_format("PR bitstream ID = %d ; %s", static_cast<int>(image->get_prpof_id()),
                                      full_path.c_str());
    } else if (compression_ratio != 0) {
        line = pgmio_format("JTAG usercode = 0x%08X,Checksum = 0x%08X,Compression Ratio = %u ; %s",
                                  image->get_jtag_user_code(), checksum, compression_ratio, full_path.c_str());
    } else {
        line = pgmio_format("JTAG usercode = 0x%08X,Checksum = 0x%08X ; %s", image->get_jtag_user_code(),
                                  checksum, full_path.c_str());
    }
    if (summary != nullptr) summary->push_back(line);
    pgmio_debug(2, "%s", line.c_str());
    return true;
}

// ---------------------------------------------------------------- in-memory containers

namespace {

// The kind of a container by its type text; `available` bounds the bytes
// looked at.
FIO_EXTENSION_TYPE classify_image(const char* image, std::size_t available) {
    if (image == nullptr) return FIO_EXT_NONE;
    std::string head = ".";
    for (std::size_t i = 0; i < 3 && i < available && image[i] != '\0'; ++i) head += image[i];
    for (FIO_EXTENSION_TYPE type : {FIO_EXT_SOF, FIO_EXT_POF, FIO_EXT_JIC}) {
        if (strcasecmp(head.c_str(), FIO_EXTENSION_TYPE_INFO::get_extension_string(type).c_str()) == 0) return type;
    }
    return FIO_EXT_NONE;
}

uint32_t load32(const char* p) { return gen_load_le32(p); }
uint16_t load16(const char* p) { return gen_load_le16(p); }

}  // namespace

FIO_EXTENSION_TYPE PGMIO_POF_IMAGE_WRITER::get_pof_image_type(const char* image) {
    return classify_image(image, 3);
}

bool PGMIO_POF_IMAGE_WRITER::is_pof_image(const char* image) { return get_pof_image_type(image) != FIO_EXT_NONE; }

bool PGMIO_POF_IMAGE_WRITER::write_pof_image(const char** image) {
    // Trusting form: the container's own lengths bound the walk.
    return write_pof_image(image, SIZE_MAX);
}

bool PGMIO_POF_IMAGE_WRITER::write_pof_image(const char** image, std::size_t image_length) {
    if (image == nullptr || *image == nullptr) return false;
    const char* data = *image;
    const FIO_EXTENSION_TYPE type = classify_image(data, image_length);
    if (type == FIO_EXT_NONE) return false;
    if (image_length < pgmio_pof::HEADER_SIZE) return false;
    const uint32_t count = load32(data + pgmio_pof::PACKET_COUNT_OFFSET);
    if (count == 0 || count > pgmio_pof::IMAGE_MAX_PACKET_COUNT) return false;

    std::size_t offset = pgmio_pof::HEADER_SIZE;
    for (uint32_t i = 0; i + 1 < count; ++i) {
        if (image_length - offset < pgmio_pof::PACKET_HEADER_SIZE) return false;
        if (load16(data + offset) > pgmio_pof::IMAGE_MAX_TAG) return false;
        const uint64_t step = uint64_t{pgmio_pof::PACKET_HEADER_SIZE} + load32(data + offset + 2);
        if (step > image_length - offset) return false;
        offset += static_cast<std::size_t>(step);
    }
    const std::size_t total_needed = pgmio_pof::PACKET_HEADER_SIZE + pgmio_pof::TERMINATOR_LENGTH;
    if (image_length - offset < total_needed) return false;
    if (load16(data + offset) != pgmio_pof::tag_id(TAG::TERMINATOR) ||
        load32(data + offset + 2) != pgmio_pof::TERMINATOR_LENGTH)
        return false;
    const std::size_t size = offset + total_needed;

    // A side file of the caller's GEN_SIDE_FOLDER scope, written through the
    // descriptor of its exclusive creation.
    GEN_SIDE_FOLDER* side = GEN_SIDE_FOLDER::current();
    if (side == nullptr) return false;
    std::string name;
    const int fd = side->create("PGM", FIO_EXTENSION_TYPE_INFO::get_extension_string(type), name);
    if (fd < 0) return false;
    if (!gen_write_all_and_close(fd, data, size)) {
        side->remove(name);
        return false;
    }
    char* copy = new char[name.size() + 1];
    std::memcpy(copy, name.c_str(), name.size() + 1);
    *image = copy;
    return true;
}

#undef POF_INTERNAL_ERROR
#undef POF_REQUIRE
