// The outputs the parallel-flash mapping adds at the end of its build: the
// split of the flash image into two half-width images for a board with two
// 16-bit flashes side by side, the hexadecimal record files of those halves,
// and the automatic hexadecimal file of every range the layout occupies.
//
// Records are formatted with the table-driven formatters of pgmio_hexout.h
// into a large block buffer, which goes to the stream a block at a time.
// Every file is written under a temporary name beside its target and renamed
// over it after a good close; the automatic file keeps one temporary file
// from its first range to its last. A file that cannot be written posts
// 210006 and the build hands back no image.
//
// Called by PGMIO_CFI_MAPPING::build_mapping (pgmio_flash_mapping_cfi.cpp).
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_flash_mappings_export.h"
#include "pgmio_format.h"
#include "pgmio_hexout.h"
#include "pgmio_msg.h"
#include "prefstore/prefstore.h"
#include "streamkit/streamkit.h"
#include "pgmio_owned_push.h"

struct PGMIO_CFI_MAPPING::HEX_OUTPUT {
    std::unique_ptr<FIO_TEMP_OUTPUT> file;
    HTL_ZOFSTREAM stream;
};

void PGMIO_CFI_MAPPING::HEX_OUTPUT_DELETE::operator()(HEX_OUTPUT* output) const { delete output; }

namespace {

using namespace pgmio_flash_room;

constexpr uint32_t k_record_bytes = 0x80;
constexpr uint64_t k_segment_bytes = 0x10000;
constexpr std::size_t k_block_chars = std::size_t{1} << 20;

// Writes n bytes at `address` as records of at most 128 bytes that never
// cross a 128-byte boundary, each 64 KiB segment led by its extended linear
// address record. The caller has checked that the range stays below 4 GiB.
void write_records(std::ostream& out, const uint8_t* data, uint64_t address, uint64_t n) {
    std::vector<char> block(k_block_chars);
    std::size_t used = 0;
    const auto room = [&]() {
        if (used + PGMIO_HEX_RECORD_MAX_CHARS > block.size()) {
            out.write(block.data(), static_cast<std::streamsize>(used));
            used = 0;
        }
        return block.data() + used;
    };
    for (uint64_t i = 0; i < n;) {
        const uint64_t at = address + i;
        if (i == 0 || at % k_segment_bytes == 0) {
            const uint8_t segment[2] = {static_cast<uint8_t>(at >> 24), static_cast<uint8_t>(at >> 16)};
            used += pgmio_format_hex_typed_record(room(), 2, 0, segment, 4);
        }
        const auto length =
            static_cast<uint32_t>(std::min<uint64_t>(k_record_bytes - (at % k_record_bytes), n - i));
        used += pgmio_format_hex_record(room(), length, static_cast<uint32_t>(at), data, i, true);
        i += length;
    }
    out.write(block.data(), static_cast<std::streamsize>(used));
}

void write_end_record(std::ostream& out) { out << ":00000001FF\n"; }

// Deals the image's 16-bit words out in turn: word 0 to the lower half,
// word 1 to the upper half, and so on, never past either half.
void deal_words(const uint8_t* image, uint64_t n, uint8_t* lower, uint8_t* upper, uint64_t half_bytes) {
    const uint64_t groups = std::min(n / 4, half_bytes / 2);
    for (uint64_t g = 0; g < groups; ++g) {
        std::memcpy(lower + 2 * g, image + 4 * g, 2);
        std::memcpy(upper + 2 * g, image + 4 * g + 2, 2);
    }
    for (uint64_t i = groups * 4; i < n; ++i) {
        const uint64_t word = i / 2;
        const uint64_t at = (word / 2) * 2 + i % 2;
        if (at >= half_bytes) break;
        (word % 2 == 0 ? lower : upper)[at] = image[i];
    }
}

// The start and end address of a map line: its two "0x" address columns,
// read from the end of the line so that a block name cannot be taken for
// them. False for a line without them.
bool read_map_line(std::string line, uint64_t& start, uint64_t& end) {
    const std::string updated = "\t(updated)";
    if (line.size() >= updated.size() && line.compare(line.size() - updated.size(), updated.size(), updated) == 0)
        line.resize(line.size() - updated.size());
    // " (0x%.8X)": the data end of a rounded block.
    if (line.size() >= 13 && line.compare(line.size() - 13, 4, " (0x") == 0 && line.back() == ')')
        line.resize(line.size() - 13);
    // "0x%.8X      0x%.8X"
    constexpr std::size_t columns = 10 + 6 + 10;
    if (line.size() < columns) return false;
    const std::string tail = line.substr(line.size() - columns);
    const auto hex8 = [](const std::string& text, std::size_t at, uint64_t& value) {
        if (text.compare(at, 2, "0x") != 0) return false;
        value = 0;
        for (std::size_t i = at + 2; i < at + 10; ++i) {
            const char c = text[i];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) return false;
            value = value * 16 + static_cast<uint64_t>(digit);
        }
        return true;
    };
    return hex8(tail, 0, start) && tail.compare(10, 6, "      ") == 0 && hex8(tail, 16, end);
}

std::string sibling_path(const PGMIO_CCF& setup, const std::string& suffix) {
    FIO_PATH path(setup.get_output_file().fullpath());
    path.filename(path.base() + suffix);
    return path.fullpath();
}

}  // namespace

PGMIO_CFI_MAPPING::~PGMIO_CFI_MAPPING() = default;

void PGMIO_CFI_MAPPING::build_dual_cfi_half(PGMIO_BITFIELD* half, uint32_t half_n_bytes, const std::string& name,
                                            uint32_t loader_version, bool lower) {
    const uint64_t half_bits = uint64_t{half_n_bytes} * 8;
    auto sec = std::make_unique<PGMIO_SEC_BITFIELD>(0, false);
    sec->set_device_name(pgmio_format("CFI_%dMB", static_cast<int>(half_bits >> 20)));
    sec->set_pfl(true);
    sec->set_fl_ver(0);
    sec->set_pfl_dual_cfi(true);
    sec->set_pfl_dual_cfi_lower_word(lower);

    auto mapping = std::make_unique<PGMIO_FLASH_MAPPING>();
    auto block = std::make_unique<BLOCK>(0, 0xFFFFFFFFu, nullptr, static_cast<uint32_t>(half_bits),
                                         static_cast<uint32_t>(half_bits), name, 0, 0, false, false, false);
    if (block->get_data() == nullptr) FLASH_MAPPING_INTERNAL_ERROR("data != NULL");
    mapping->add_page(PGMIO_HEX_BLOCK, std::move(block));
    mapping->set_loader_ip_version(static_cast<uint16_t>(loader_version));
    unsigned char option_buffer[129];
    std::memset(option_buffer, 0xFF, sizeof option_buffer);
    mapping->set_option_data(0, option_buffer, sizeof option_buffer * 8, "DUAL_CFI_SUPPORT");
    mapping->get_option_data()->set_locked(true);
    sec->set_flash_mapping(mapping.release());
    half->set_sec_bitfield(sec.release());
}

bool PGMIO_CFI_MAPPING::write_hex_fixed_records(const unsigned char* data, uint64_t n_bytes,
                                                const std::string& path) {
    if (n_bytes % k_segment_bytes != 0) FLASH_MAPPING_INTERNAL_ERROR("size % max_byte_per_linear_address == 0");
    FIO_TEMP_OUTPUT file(path, FIO_TEMP_OUTPUT::KEEP_MODE);
    HTL_ZOFSTREAM out;
    if (file.fd() >= 0) out.open(file.fd(), false);
    if (out.is_open() && n_bytes - (n_bytes > 0 ? 1 : 0) <= 0xFFFFFFFFu) {
        write_records(out, data, 0, n_bytes);
        write_end_record(out);
        out.close();
        if (out && file.commit()) return true;
    }
    pgmio_post_file_io_error(path);
    return false;
}

bool PGMIO_CFI_MAPPING::write_hex_records(const unsigned char* data, uint32_t start_address, uint64_t n_bytes,
                                          bool first, bool last, const std::string& path) {
    const auto fail = [&]() {
        m_hex_output.reset();  // removes the temporary file
        pgmio_post_file_io_error(path);
        return false;
    };
    if (first) {
        m_hex_output.reset(new HEX_OUTPUT);
        m_hex_output->file = std::make_unique<FIO_TEMP_OUTPUT>(path, FIO_TEMP_OUTPUT::KEEP_MODE);
        if (m_hex_output->file->fd() < 0) return fail();
        m_hex_output->stream.open(m_hex_output->file->fd(), false);
        if (!m_hex_output->stream.is_open()) return fail();
    } else if (!m_hex_output || m_hex_output->file->target_path() != path) {
        return fail();
    }
    if (n_bytes > 0 && uint64_t{start_address} + n_bytes - 1 > 0xFFFFFFFFu) return fail();
    HTL_ZOFSTREAM& out = m_hex_output->stream;
    write_records(out, data, start_address, n_bytes);
    if (!out) return fail();
    if (last) {
        write_end_record(out);
        out.close();
        if (!out || !m_hex_output->file->commit()) return fail();
        m_hex_output.reset();
    }
    return true;
}

bool PGMIO_CFI_MAPPING::write_outputs(std::deque<PGMIO_BITFIELD*>& images, std::unique_ptr<PGMIO_BITFIELD> image,
                                      PGMIO_CCF* setup, uint32_t loader_version) {
    const std::string device_name = *setup->get_device();
    const bool cfi = device_name.find("CFI") != std::string::npos;
    const uint64_t n = image->get_byte_size();
    const uint8_t* bytes = image->get_base_address();
    const std::string base = FIO_PATH(setup->get_output_file().fullpath()).base();

    std::unique_ptr<PGMIO_BITFIELD> upper;
    std::unique_ptr<PGMIO_BITFIELD> lower;
    if (cfi && cfg_is_on("PGMIO_PFL_DUAL_CFI_FILE", false) && device_name.find("CFI_8MB") == std::string::npos) {
        const uint64_t half_bits = image->get_qword_bit_size() / 2;
        upper = std::make_unique<PGMIO_BITFIELD>("Programmer", half_bits, true, 0, false, 0, false, 0, false);
        lower = std::make_unique<PGMIO_BITFIELD>("Programmer", half_bits, true, 0, false, 0, false, 0, false);
        const uint64_t half_bytes = std::min(upper->get_byte_size(), n / 2);
        if (half_bytes > 0)
            deal_words(bytes, n, lower->get_base_address(), upper->get_base_address(), half_bytes);
        if (cfg_is_on("PGMIO_PFL_DUAL_CFI_HEX_FILE", false)) {
            if (!write_hex_fixed_records(upper->get_base_address(), n / 2, sibling_path(*setup, "_upper.hex")))
                return false;
            if (!write_hex_fixed_records(lower->get_base_address(), n / 2, sibling_path(*setup, "_lower.hex")))
                return false;
        }
        build_dual_cfi_half(upper.get(), static_cast<uint32_t>(n / 2), base + "_upper", loader_version, false);
        build_dual_cfi_half(lower.get(), static_cast<uint32_t>(n / 2), base + "_lower", loader_version, true);
    }

    if (cfi && cfg_is_on("PGM_AUTO_GENERATE_CFI_HEX_FILE", false)) {
        // Every line of the map text gives one range; a line without its two
        // address columns ends the scan, and then no file is written.
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        bool complete = true;
        for (std::size_t at = 0; at < m_map_text.size();) {
            const std::size_t eol = m_map_text.find('\n', at);
            if (eol == std::string::npos) break;
            uint64_t start = 0;
            uint64_t end = 0;
            const std::string line = m_map_text.substr(at, eol - at);
            if (!read_map_line(line, start, end) || start >= end) {
                pgmio_trace(2, "No address range in map line \"%s\": no automatic hexadecimal file", line);
                complete = false;
                break;
            }
            ranges.emplace_back(start, end);
            at = eol + 1;
        }
        if (complete && !ranges.empty()) {
            std::sort(ranges.begin(), ranges.end());
            ranges.erase(std::unique(ranges.begin(), ranges.end(),
                                     [](const auto& a, const auto& b) { return a.first == b.first; }),
                         ranges.end());
            const std::string path = sibling_path(*setup, "_auto_cfi_hex.hex");
            for (std::size_t k = 0; k < ranges.size(); ++k) {
                // A range past the image holds no bytes of it.
                const uint64_t start = std::min(ranges[k].first, n);
                const uint64_t end = std::min(ranges[k].second + 1, n);
                if (!write_hex_records(bytes + start, static_cast<uint32_t>(start), end - start, k == 0,
                                       k + 1 == ranges.size(), path))
                    return false;
            }
        }
    }

    pgmio_push_back_owned(images, std::move(image));
    if (upper) pgmio_push_back_owned(images, std::move(upper));
    if (lower) pgmio_push_back_owned(images, std::move(lower));
    return true;
}
