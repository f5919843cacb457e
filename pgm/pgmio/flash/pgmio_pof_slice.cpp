// EPROM bit slicing (pgmio_slice_eprom_bits): the frame lists of one page,
// one per data line, become the single bit image a configuration device
// delivers over those lines, returned as a page block. Legacy configuration
// devices are filled one device capacity at a time; enhanced configuration
// devices may have the data compressed (pgmio_pof_compress.cpp); serial
// flashes get the read-padding bits their devices need.
//
// Callers: the page writer and the update-file writer.
//
// Speed: width 1 is a shifted block copy per frame (PGMIO_BIT_VECTOR::
// bit_copy: memcpy when aligned, 64-bit shift-merge otherwise); widths 2-8
// gather each line a chunk at a time and interleave eight positions of every
// line per step through per-width spread tables; read padding is a shifted
// block copy into the padded block, straight from the frames when there is
// one line, with ones set only where no data land. The finished buffer moves
// into the page block: every data bit is written once or twice, never more.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "flashdb/flashdb.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_format.h"
#include "pgmio_large_pages.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_layout.h"
#include "prefstore/prefstore.h"

namespace {

// The block's buffer made `n_bits` long for a fill that writes every byte
// of it: large pages make its first touch cheap.
unsigned char* whole_buffer(PGMIO_LOGICAL_ADDR_DATA& block, uint64_t n_bits) {
    block.set_size(n_bits);
    unsigned char* data = block.get_data();
    pgmio_prefer_large_pages(data, (n_bits + 7) / 8);
    return data;
}

constexpr int32_t FAMILY_ASC = 10;
constexpr int32_t FAMILY_LCV1 = 25;
constexpr int32_t FAMILY_LCV2 = 26;
constexpr int32_t FAMILY_KOVAR_CFI = 40;
constexpr int32_t FAMILY_GALLOCH = 70;
constexpr int32_t FAMILY_NONE = 74;
constexpr uint32_t OPTION_USE_COMPRESSION = 28;
constexpr uint32_t FBGEN_BLOCK_OPTION_BITS = 33;
constexpr uint32_t MAX_BLOCK_BITS = 0xFFFFFFFFu;

// spread[w][b]: bit j of b moved to bit w * j.
struct SPREAD_TABLES {
    std::array<std::array<uint64_t, 256>, 9> spread{};
};

constexpr SPREAD_TABLES make_spread() {
    SPREAD_TABLES t{};
    for (unsigned w = 1; w <= 8; ++w)
        for (unsigned b = 0; b < 256; ++b) {
            uint64_t v = 0;
            for (unsigned j = 0; j < 8; ++j)
                if ((b >> j) & 1u) v |= uint64_t{1} << (w * j);
            t.spread[w][b] = v;
        }
    return t;
}

constexpr SPREAD_TABLES k_spread = make_spread();

// Bits [from, to) of `data` become 1.
void set_ones(unsigned char* data, uint64_t from, uint64_t to) {
    if (from >= to) return;
    const uint64_t first = from / 8, last = (to - 1) / 8;
    const auto mask_from = static_cast<unsigned char>(0xFFu << (from % 8));
    const auto mask_to = static_cast<unsigned char>(0xFFu >> (7 - (to - 1) % 8));
    if (first == last) {
        data[first] |= mask_from & mask_to;
        return;
    }
    data[first] |= mask_from;
    if (last > first + 1) std::memset(data + first + 1, 0xFF, static_cast<size_t>(last - first - 1));
    data[last] |= mask_to;
}

// A page whose bits exceed a block's 32-bit bit count: 210021 with the page
// name, and false.
bool refuse_too_large(const std::string& page_name) {
    std::unique_ptr<MSG_PROMPT> prompt(pgmio_msg_o_cant_fit(page_name));
    prompt->prompt(nullptr);
    return false;
}

// One frame's used bits, in the order a line sends them.
struct SEGMENT {
    const unsigned char* data;
    uint64_t n_bits;
};

// The frames of each line in use order: from the list's last frame to its
// first, the first frame left out when skipping, the unused tail of the
// first frame used dropped.
std::vector<SEGMENT> line_segments(const std::deque<PGMIO_BIT_VECTOR*>& frames, bool skip_first) {
    std::vector<SEGMENT> segments;
    const size_t first_used = skip_first ? 1 : 0;
    bool first = true;
    for (size_t i = frames.size(); i > first_used; --i) {
        const PGMIO_BIT_VECTOR* frame = frames[i - 1];
        uint64_t n = frame->get_bit_size();
        if (first) n -= std::min<uint64_t>(n, frame->get_padding());
        first = false;
        if (n != 0) segments.push_back({frame->get_base_address(), n});
    }
    return segments;
}

uint64_t line_length(const std::vector<SEGMENT>& segments) {
    uint64_t n = 0;
    for (const SEGMENT& s : segments) n += s.n_bits;
    return n;
}

// Reads a line's bits in order, a chunk at a time; past its end it gives 1s.
class LINE_READER {
public:
    explicit LINE_READER(const std::vector<SEGMENT>& segments) : m_segments(segments) {}
    // Bits [pos, pos + n) of the line into `out` (n a multiple of 8); the
    // positions must come in order.
    void read(uint64_t n, unsigned char* out) {
        std::memset(out, 0xFF, static_cast<size_t>(n / 8));
        uint64_t done = 0;
        while (done < n && m_index < m_segments.size()) {
            const SEGMENT& s = m_segments[m_index];
            const uint64_t step = std::min(n - done, s.n_bits - m_offset);
            PGMIO_BIT_VECTOR::bit_copy(s.data, m_offset, out, done, step, true);
            done += step;
            m_offset += step;
            if (m_offset == s.n_bits) {
                ++m_index;
                m_offset = 0;
            }
        }
    }

private:
    const std::vector<SEGMENT>& m_segments;
    size_t m_index = 0;
    uint64_t m_offset = 0;
};

// The bits a page's data line sends, read where they lie: in one buffer,
// or (a single line not sliced yet) in its frames, so that padding copies
// them straight from the frames into the padded block.
class LINE_BITS {
public:
    explicit LINE_BITS(const unsigned char* data) : m_data(data) {}
    explicit LINE_BITS(const std::vector<SEGMENT>& segments) : m_segments(&segments) {}
    // Bits [from, from + n) into `out` from bit `dest` on.
    void copy(uint64_t from, uint64_t n, unsigned char* out, uint64_t dest) const {
        if (m_segments == nullptr) {
            PGMIO_BIT_VECTOR::bit_copy(m_data, from, out, dest, n, true);
            return;
        }
        uint64_t pos = 0;  // line position of the segment's first bit
        for (const SEGMENT& s : *m_segments) {
            if (n == 0) break;
            if (from < pos + s.n_bits) {
                const uint64_t step = std::min(n, pos + s.n_bits - from);
                PGMIO_BIT_VECTOR::bit_copy(s.data, from - pos, out, dest, step, true);
                from += step;
                dest += step;
                n -= step;
            }
            pos += s.n_bits;
        }
    }

private:
    const unsigned char* m_data = nullptr;
    const std::vector<SEGMENT>* m_segments = nullptr;
};

// Widths 2-8 without device capacity: line k's bit p goes to bit k + w * p.
// `dst` holds `dst_bytes` bytes (zeroed); lines shorter than the longest
// leave 1 bits behind their end.
void interleave(const std::vector<std::vector<SEGMENT>>& lines, uint32_t w, uint64_t longest, unsigned char* dst,
                uint64_t dst_bytes) {
    constexpr uint64_t CHUNK_BITS = 32768;
    std::vector<LINE_READER> readers;
    for (const auto& l : lines) readers.emplace_back(l);
    std::vector<std::vector<unsigned char>> chunks(w, std::vector<unsigned char>(CHUNK_BITS / 8));
    const auto& spread = k_spread.spread[w];
    for (uint64_t p0 = 0; p0 < longest; p0 += CHUNK_BITS) {
        const uint64_t n = std::min<uint64_t>(CHUNK_BITS, (longest - p0 + 7) / 8 * 8);
        for (uint32_t k = 0; k < w; ++k) readers[k].read(n, chunks[k].data());
        uint64_t out = p0 / 8 * w;
        for (uint64_t j = 0; j < n / 8; ++j, out += w) {
            uint64_t v = 0;
            for (uint32_t k = 0; k < w; ++k) v |= spread[chunks[k][j]] << k;
            const uint64_t room = dst_bytes - std::min(dst_bytes, out);
            if (room >= 8) {
                std::memcpy(dst + out, &v, 8);  // the bytes past w are rewritten next step
            } else {
                std::memcpy(dst + out, &v, static_cast<size_t>(std::min<uint64_t>(room, w)));
            }
        }
    }
}

// The configuration device of the setup and what slicing needs of it.
struct EPROM {
    const ZOD_AVOICE* device = nullptr;
    std::unique_ptr<ZOD_AVOICE> created;  // made from the flash database
    const GFPDB_FLASH* flash = nullptr;   // its flash-database record
    int32_t family = FAMILY_NONE;
};

// False after posting when the setup names a device the database lacks.
bool find_eprom(PGMIO_CCF* setup, int32_t scheme, EPROM& eprom) {
    const std::string& name = *setup->get_device();
    const PGMIO_FILE_OPTIONS* options = setup->get_file_options();
    if (options->create_pfl_file() && GFPDB_HELPER::is_gfpdb_flash(name, scheme, true, false)) {
        const GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(scheme, false);
        if (mgr == nullptr) FLASH_POF_INTERNAL_ERROR("gfpdb_mgr != NULL");
        eprom.created.reset(
            ZOD_AVOICE_INDEX::create_new_cfg_device(name, static_cast<DEV_FAMILY_ENUM>(mgr->get_device_family())));
        if (eprom.created == nullptr) FLASH_POF_INTERNAL_ERROR("eprom_device != NULL");
        eprom.device = eprom.created.get();
        eprom.flash = mgr->get_flash(name);
    } else if (!name.empty() && stl_toupper_copy(name) != "NONE") {
        eprom.device = ZOD_AVOICE_INDEX::lookup_device(name);
        if (eprom.device == nullptr) {
            // The name comes from a setup file or options: a message, not a
            // broken invariant.
            pgmio_post(pgmio_msg_e_unsupported_device(name));
            return false;
        }
    }
    if (eprom.device != nullptr) eprom.family = eprom.device->get_user_family_type();
    return true;
}

const PGMIO_PCF_FILE_INFO* first_record(const ZOD_AVOICE* device) {
    if (device == nullptr || device->get_pcf_info() == nullptr) return nullptr;
    const auto* list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    if (list == nullptr || list->empty()) return nullptr;
    return list->front();
}

bool is_skip_family(int32_t f) { return (f >= 1 && f <= 5) || (f >= 31 && f <= 35); }

// The read-padding values of step 3.
struct READ_PAD_INFO {
    bool second_read = false;
    bool front_padding = false;
    bool rule_b = false;
    bool rule_b_blocked = false;
    uint64_t second_read_byte_addr = 0;
    uint64_t scheme7_extra_bytes = 0;
    uint64_t scheme13_extra_bytes = 0;
    int64_t first_read_small = 0;
    int64_t first_read_large = 0;
    int64_t scheme13_base_small = 0;
    int64_t scheme13_base_large = 0;
};

READ_PAD_INFO read_pad_info(PGMIO_CCF* setup) {
    READ_PAD_INFO r;
    for (unsigned page = 0; page < setup->get_n_pages(); ++page) {
        const auto chain = setup->get_device_chain(0, page);
        if (chain.empty() || chain.front() == nullptr) continue;
        const ZOD_AVOICE* device = chain.front()->get_device();
        if (device == nullptr || device->get_user_family_type() == FAMILY_ASC) continue;
        const ZODAVO_DEVICE_INFO* info = device->get_info();
        r.second_read = info->read_pad_second_read != 0;
        r.front_padding = info->read_pad_front_padding != 0;
        r.rule_b = info->read_pad_rule_b != 0;
        r.rule_b_blocked = info->read_pad_rule_b_blocked != 0;
        r.second_read_byte_addr = info->read_pad_second_read_byte_addr;
        r.scheme7_extra_bytes = info->read_pad_scheme7_extra_bytes;
        r.scheme13_extra_bytes = info->read_pad_scheme13_extra_bytes;
        r.first_read_small = info->read_pad_rule_b_first_read_small;
        r.first_read_large = info->read_pad_rule_b_first_read_large;
        r.scheme13_base_small = info->read_pad_rule_b_scheme13_base_small;
        r.scheme13_base_large = info->read_pad_rule_b_scheme13_base_large;
        break;
    }
    return r;
}

// Where the data go in the padded buffer.
struct READ_PAD {
    int64_t m = 0;   // first-read padding (negative: bits left out)
    bool e = false;  // second read
    bool d = false;  // second-read byte offset
    int64_t q = 0;   // second-read padding bits
    int64_t t = 0;   // extra front padding bits
};

void store_first_read_padding(PGMIO_CCF* setup, int64_t m) {
    setup->set_extra_front_padding_bit_count(m < 0 ? 0u : static_cast<unsigned>(m));
}

// Step 10.1: automatic padding of an active-serial flash.
void auto_read_padding(const EPROM& eprom, int32_t scheme, uint32_t serial_mode, const READ_PAD_INFO& info,
                       PGMIO_CCF* setup, READ_PAD& pad) {
    bool large = false;
    bool vendor = false;
    bool clocks_present = false;
    int64_t x1 = 0;
    int64_t x4 = 0;
    if (eprom.created != nullptr) {
        if (eprom.flash == nullptr) FLASH_POF_INTERNAL_ERROR("flash != NULL");
        large = eprom.flash->get_byte_size() * 8 > 0x8000000u;
        vendor = GFPDB_HELPER::vendor_is(*eprom.flash, "Micron");
        x1 = eprom.flash->get_x1_dummy_clocks();
        x4 = eprom.flash->get_x4_dummy_clocks();
        clocks_present = true;
    } else {
        const PGMIO_PCF_FILE_INFO* record = first_record(eprom.device);
        if (record == nullptr) FLASH_POF_INTERNAL_ERROR("tree_list != NULL");
        large = record->get_device_bit_count() > 0x8000000u;
        const uint32_t asc = record->get_asc_info() != nullptr ? record->get_asc_info()->m_asc_info : 0;
        vendor = (asc >> 19) & 1u;
        x1 = (asc >> 4) & 0xFu;
        x4 = (asc >> 8) & 0xFu;
        clocks_present = (asc >> 16) & 1u;
    }
    const bool e = info.second_read;
    if (e && large && !vendor) large = false;
    if ((serial_mode & 0x1Fu) == 7 || (serial_mode & 0x1Fu) == 13)
        if (((serial_mode >> 6) & 7u) == 0) large = large && e;
    if (clocks_present && cfg_is_on("PGMIO_USING_DVQ_ADVANCED_OPTIONS", false)) {
        x1 = cfg_get_int_value("PGMIO_ASx1_DUMMY_CLK", static_cast<int>(x1)) & 0xF;
        x4 = cfg_get_int_value("PGMIO_ASx4_DUMMY_CLK", static_cast<int>(x4)) & 0xF;
    }
    if (!info.rule_b || e) {
        const bool front = info.front_padding || e;
        const int64_t l = (large ? 0 : 8) + (front ? 4 : 0);
        if (l == 0) {
            pad.m = x1 == 15 ? -8 : -x1;
            store_first_read_padding(setup, 0);
        } else if (x1 != 15) {
            pad.m = l - x1;
            store_first_read_padding(setup, pad.m);
        }
    } else if (!info.rule_b_blocked && clocks_present) {
        const int64_t l = large ? info.first_read_large : info.first_read_small;
        if (scheme == 13) {
            pad.t = ((large ? info.scheme13_base_large : info.scheme13_base_small) - x4) * 4;
            if (l > x1) pad.t -= l - x1;
            if (pad.t < 0) pad.t = 0;
        }
        if (x1 != 15) {
            pad.m = l - x1;
            store_first_read_padding(setup, pad.m);
        }
    }
    pad.e = e;
    if (e) {
        pad.d = large;
        if (scheme == 13)
            pad.q = x4 == 15 ? 0 : ((large ? 10 : 12) - x4) * 4;
        else if (scheme == 7)
            pad.q = pad.m;
    }
}

// Step 10.3: the data with the padding bits, in a new block buffer; false
// after posting when the total does not fit a block.
bool pad_data(const LINE_BITS& data, uint64_t n_data, const READ_PAD& pad, const READ_PAD_INFO& info,
              int32_t scheme, const std::deque<PGMIO_BIT_VECTOR*>& line0, const std::string& page_name,
              PGMIO_LOGICAL_ADDR_DATA& block) {
    const uint64_t a = pad.e ? static_cast<uint64_t>(cfg_get_int_value(
                                   "PGM_OVERWRITE_SECOND_READ_BYTE_ADDR", static_cast<int>(info.second_read_byte_addr)))
                             : 0;
    const int64_t c_default = static_cast<int64_t>(255 * a);
    const int64_t c = pad.d ? cfg_get_int_value("PGM_OVERWRITE_SECOND_READ_BYTE_COUNT",
                                                static_cast<int>(std::min<int64_t>(c_default, 0x7FFFFFFF)))
                            : 0;
    int64_t added = 0;
    if (pad.e) {
        if (pad.m > 32) FLASH_POF_INTERNAL_ERROR("extra_front_padding_bits <= 32");
        const int64_t x = static_cast<int64_t>(scheme == 13 ? info.scheme13_extra_bytes : info.scheme7_extra_bytes);
        added = (c + x) * 8 + pad.q;
    } else {
        if (c != 0 || pad.q != 0) FLASH_POF_INTERNAL_ERROR("extra_byte_size == 0 && extra_front_scheme_padding_bits == 0");
        added = pad.m + pad.t;
    }
    if (pad.d && c <= 0) FLASH_POF_INTERNAL_ERROR("extra_byte_size > 0");
    const int64_t total = static_cast<int64_t>(n_data) + added;
    if (total < 0 || total > static_cast<int64_t>(MAX_BLOCK_BITS)) {
        // Settings can ask for more padding than a block's 32-bit bit count holds.
        return refuse_too_large(page_name);
    }
    const uint64_t n_total = static_cast<uint64_t>(total);
    // The buffer comes zeroed; the data are copied first and only the bits
    // no copy wrote become padding ones, so the data bytes are written once.
    unsigned char* out = whole_buffer(block, std::max<uint64_t>(n_total, 1));

    const uint64_t skip = pad.m < 0 ? static_cast<uint64_t>(-pad.m) : 0;
    uint64_t dest = pad.m > 0 ? static_cast<uint64_t>(pad.m) : 0;
    std::vector<std::pair<uint64_t, uint64_t>> written;  // destination bit ranges
    auto copy = [&](uint64_t from, uint64_t to) {
        if (to <= from) return;
        if (dest + (to - from) > n_total) FLASH_POF_INTERNAL_ERROR("dest == dest_total_allocated_bits");
        data.copy(from, to - from, out, dest);
        written.emplace_back(dest, dest + (to - from));
        dest += to - from;
    };
    if (pad.e) {
        const uint64_t split = std::clamp<uint64_t>(a * 8, skip, n_data);
        copy(skip, split);
        dest = (static_cast<uint64_t>(c) + (scheme == 13 ? info.scheme13_extra_bytes : info.scheme7_extra_bytes) + a) * 8 +
               static_cast<uint64_t>(pad.q);
        copy(split, n_data);
    } else if (pad.t > 0) {
        uint64_t sum = 0;
        for (size_t i = line0.size(); i > 0; --i) {
            sum += line0[i - 1]->get_bit_size();
            if (line0[i - 1]->get_fbgen_block_type() == FBGEN_BLOCK_OPTION_BITS) break;
        }
        const uint64_t split = std::clamp<uint64_t>(sum, skip, n_data);
        copy(skip, split);
        dest += static_cast<uint64_t>(pad.t);
        copy(split, n_data);
    } else {
        copy(skip, n_data);
    }
    if (dest != n_total) FLASH_POF_INTERNAL_ERROR("dest == dest_total_allocated_bits");
    std::sort(written.begin(), written.end());
    uint64_t filled = 0;  // bits below this are data or ones
    for (const auto& [from, to] : written) {
        set_ones(out, filled, from);
        filled = std::max(filled, to);
    }
    set_ones(out, filled, (n_total + 7) / 8 * 8);
    block.set_n_bits_used(n_total);
    return true;
}

}  // namespace

PGMIO_BIT_VECTOR* pgmio_copy_frame(const PGMIO_BIT_VECTOR& frame, bool with_block_type) {
    auto* copy = new PGMIO_BIT_VECTOR(frame.get_bit_size(), false, frame.get_type());
    const uint64_t n_bytes = (frame.get_bit_size() + 7) / 8;
    if (n_bytes > 0) std::memcpy(copy->get_base_address(), frame.get_base_address(), n_bytes);
    if (with_block_type) copy->set_fbgen_block_type(frame.get_fbgen_block_type());
    return copy;
}

std::vector<std::deque<PGMIO_BIT_VECTOR*>> pgmio_page_columns(const PGMIO_LOGICAL_PAGE& page) {
    std::vector<std::deque<PGMIO_BIT_VECTOR*>> columns;
    columns.reserve(page.get_n_columns());
    for (uint32_t c = 0; c < page.get_n_columns(); ++c) columns.push_back(page.get_column(c));
    return columns;
}

bool pgmio_slice_eprom_bits(const std::vector<std::deque<PGMIO_BIT_VECTOR*>>& columns,
                            PGMIO_LOGICAL_ADDR_DATA*& block, PGMIO_CCF* setup, bool skip_first_frame,
                            uint32_t serial_mode) {
    const uint32_t w = setup->get_width();
    if (w > 8) FLASH_POF_INTERNAL_ERROR("msel_mode <= 8");
    if (w == 0 || columns.size() < w) FLASH_POF_INTERNAL_ERROR("column_list.size() >= msel_mode");
    const unsigned page = setup->get_page();
    PGMIO_FILE_OPTIONS* options = setup->get_file_options();
    const int32_t scheme = static_cast<int32_t>(options->get_mode());
    // The block's reserved end is the last byte before the page's end; a
    // page without an end (0xFFFFFFFF, the setup's default) reserves none.
    const uint32_t page_end = setup->get_end_address(page);
    const uint32_t reserved_end = page_end == 0xFFFFFFFFu ? 0xFFFFFFFFu : page_end - 1;

    EPROM eprom;
    if (!find_eprom(setup, scheme, eprom)) return false;
    const bool legacy = eprom.family == FAMILY_LCV1 || eprom.family == FAMILY_LCV2;

    // Step 2: only the last element of a page-0 chain of the older families,
    // going to a legacy device, keeps its first frame out.
    const auto chain0 = setup->get_device_chain(0, 0);
    if (!chain0.empty()) {
        const PGM_CHAIN_ELEMENT* last = chain0.back();
        const ZOD_AVOICE* device = last != nullptr ? last->get_device() : nullptr;
        skip_first_frame = skip_first_frame && device != nullptr && is_skip_family(device->get_user_family_type()) &&
                           legacy;
    }
    READ_PAD_INFO info;
    if (scheme == 7 || scheme == 13) info = read_pad_info(setup);
    if (scheme == 8 && w != 1) FLASH_POF_INTERNAL_ERROR("msel_mode == 1");

    // Capacity of a legacy device, per device.
    uint64_t capacity = 0;
    if (legacy) {
        if (w != 1) FLASH_POF_INTERNAL_ERROR("msel_mode == 1");
        const PGMIO_PCF_FILE_INFO* record = first_record(eprom.device);
        if (record == nullptr) FLASH_POF_INTERNAL_ERROR("pcf != NULL");
        const uint64_t bits = record->get_device_bit_count();
        uint64_t reserved = record->get_size_of_option_register();
        const int32_t die = eprom.device->get_die_type();
        if (die == 322 || die == 323) reserved += 4;
        if (bits <= reserved) FLASH_POF_INTERNAL_ERROR("eprom_bit_count > 0");
        capacity = bits - reserved;
    }

    std::vector<std::vector<SEGMENT>> lines;
    for (uint32_t k = 0; k < w; ++k) lines.push_back(line_segments(columns[k], skip_first_frame));

    std::string name = setup->get_page_user_name(page);
    if (name.empty()) name = pgmio_format("Page_%d", page);

    // Working blocks of the steps below.
    auto make_block = [&] {
        return std::make_unique<PGMIO_LOGICAL_ADDR_DATA>(setup->get_start_address(page),
                                                         reserved_end, nullptr, 0, 0, name, 0, 0,
                                                         false, false, false);
    };
    auto sliced = make_block();
    uint64_t allocated = 0;
    uint64_t used = 0;
    bool single_line = false;  // one line whose copy is still to come
    if (capacity != 0) {
        // One line; frames that do not fit the rest of a device move whole to
        // the next one (or are split there when partial frames are allowed).
        const bool partial = options->allow_partial_frame();
        std::vector<std::pair<uint64_t, uint64_t>> fills;
        // Dry placement: (source segment, source offset, destination, count).
        struct COPY {
            const unsigned char* data;
            uint64_t from;
            uint64_t to;
            uint64_t n;
        };
        std::vector<COPY> copies;
        uint64_t pos = 0;
        uint64_t end = capacity;
        for (const SEGMENT& s : lines[0]) {
            uint64_t done = 0;
            while (done < s.n_bits) {
                const uint64_t rest = s.n_bits - done;
                const uint64_t room = end - pos;
                if (rest <= room) {
                    copies.push_back({s.data, done, pos, rest});
                    pos += rest;
                    break;
                }
                if (eprom.family == FAMILY_GALLOCH) FLASH_POF_INTERNAL_ERROR("eprom_family != DEV_FAMILY_GALLOCH");
                if (eprom.family == FAMILY_ASC) FLASH_POF_INTERNAL_ERROR("eprom_family != DEV_FAMILY_ASC");
                if (eprom.family == FAMILY_KOVAR_CFI) FLASH_POF_INTERNAL_ERROR("eprom_family != DEV_FAMILY_KOVAR_CFI");
                if (partial) {
                    if (room != 0) copies.push_back({s.data, done, pos, room});
                    done += room;
                } else {
                    if (done != 0) FLASH_POF_INTERNAL_ERROR("src_index[bit_slice] == 0");
                    if (s.n_bits >= capacity) FLASH_POF_INTERNAL_ERROR("n_frame_bits < (eprom_bit_count / msel_mode)");
                    fills.push_back({pos, end});
                }
                pos = end;
                end += capacity;
            }
        }
        used = pos;
        allocated = end;
        if (allocated > MAX_BLOCK_BITS) {
            return refuse_too_large(name);
        }
        unsigned char* dst = whole_buffer(*sliced, allocated);
        for (const COPY& c : copies) PGMIO_BIT_VECTOR::bit_copy(c.data, c.from, dst, c.to, c.n, true);
        for (const auto& [from, to] : fills) set_ones(dst, from, to);
        set_ones(dst, used, allocated);
    } else {
        uint64_t longest = 0;
        for (uint32_t k = 0; k < w; ++k) {
            const uint64_t n = line_length(lines[k]);
            longest = std::max(longest, n);
            if (n != 0) used = std::max(used, k + uint64_t{w} * (n - 1) + 1);
        }
        allocated = used;
        if (allocated > MAX_BLOCK_BITS) {
            return refuse_too_large(name);
        }
        if (allocated != 0 && w == 1) {
            // Copied when the block is known: straight into the padded block
            // when read padding follows, into this one otherwise.
            single_line = true;
        } else if (allocated != 0) {
            unsigned char* dst = whole_buffer(*sliced, allocated);
            const uint64_t n_bytes = (allocated + 7) / 8;
            interleave(lines, w, longest, dst, n_bytes);
            set_ones(dst, used, n_bytes * 8);
        }
    }
    // The single line's frames, one after the other, with ones after them.
    auto copy_single_line = [&] {
        if (!single_line) return;
        single_line = false;
        unsigned char* dst = whole_buffer(*sliced, allocated);
        uint64_t pos = 0;
        for (const SEGMENT& s : lines[0]) {
            PGMIO_BIT_VECTOR::bit_copy(s.data, 0, dst, pos, s.n_bits, true);
            pos += s.n_bits;
        }
        set_ones(dst, used, (allocated + 7) / 8 * 8);
        sliced->set_n_bits_used(used);
    };
    if (!single_line) sliced->set_n_bits_used(used);

    // Step 9: compression for enhanced configuration devices.
    const bool compression = eprom.family == FAMILY_GALLOCH &&
                             static_cast<bool>(options->get_option_value(PGMIO_PCF_OPTIONS_ENUM(OPTION_USE_COMPRESSION)));
    if (compression && allocated != 0) {
        copy_single_line();
        const bool local = setup->is_apnd_local_update() || setup->is_complete_local_update();
        const uint32_t alignment =
            (setup->get_page_flags(page) == 2 && local) || setup->get_addr_scheme(page) == 1 ? 80 : 0;
        uint64_t length = allocated;
        if (length > 16 && cfg_is_on("PGMIO_LCV_EXCLUDE_16_BIT_POSTAMBLE", true) &&
            !(setup->is_apnd_remote_update() && page == 0))
            length -= 16;
        PGMIO_BITFIELD temp("Programmer", length, false, 0, false, 0, false, 0, false);
        std::memcpy(temp.get_base_address(), sliced->get_data(), static_cast<size_t>(temp.get_byte_size()));
        PGMIO_BITFIELD* compressed = nullptr;
        int32_t last_group_bits = 0;
        pgmio_compress_bitfield(&temp, 0, &compressed, &last_group_bits, 4, alignment, false,
                                cfg_is_on("PGM_GALLOCH_NO_OVERFLOW", true), false);
        std::unique_ptr<PGMIO_BITFIELD> owned(compressed);
        if (owned->get_qword_bit_size() == length) {
            // Not shorter: compression goes off for the whole output, and the
            // user hears of it in both flows.
            setup->set_use_compression(false);
            std::unique_ptr<MSG_PROMPT> prompt(pgmio_msg_o_compression_failed());
            prompt->prompt(nullptr);
            return false;
        }
        allocated = used = owned->get_qword_bit_size();
        std::memcpy(whole_buffer(*sliced, allocated), owned->get_base_address(),
                    static_cast<size_t>(owned->get_byte_size()));
        sliced->set_n_bits_used(used);
    }

    // Step 10: read padding.
    READ_PAD pad;
    if (eprom.family == FAMILY_ASC && (scheme == 7 || scheme == 13) && cfg_is_on("PGMIO_AUTO_ASC_OFFSET_DATA", true))
        auto_read_padding(eprom, scheme, serial_mode, info, setup, pad);
    if (eprom.family == FAMILY_ASC || cfg_is_on("PGM_OVERWRITE_BS_FOR_ALL_SCHEME", false)) {
        pad.e = cfg_is_on("PGM_OVERWRITE_CB_READ_FOR_ALL_FAMILY", pad.e);
        pad.m = cfg_get_int_value("PGM_OVERWRITE_FIRST_READ_PADDING_BITS", static_cast<int>(pad.m));
        store_first_read_padding(setup, pad.m);
        if (pad.e) {
            pad.d = cfg_is_on("PGM_OVERWRITE_SECOND_READ_BYTE_OFFSET", pad.d);
            pad.q = cfg_get_int_value("PGM_OVERWRITE_SECOND_READ_PADDING_BITS", static_cast<int>(pad.q));
        } else {
            pad.d = false;
            pad.q = 0;
        }
    }
    if (pad.m != 0 || pad.d || pad.q != 0 || pad.t != 0) {
        if (allocated != used) FLASH_POF_INTERNAL_ERROR("total_allocated_bits == total_bits_used");
        auto padded = make_block();
        const LINE_BITS source = single_line ? LINE_BITS(lines[0]) : LINE_BITS(sliced->get_data());
        if (!pad_data(source, used, pad, info, scheme, columns[0], name, *padded)) return false;
        single_line = false;
        sliced = std::move(padded);
        allocated = used = sliced->get_qword_n_bits_used();
    }

    // Step 11: the page block. Its bit offset (total modulo 16) tells the
    // placement where the data go, not where they lie in the block, so it is
    // given to the constructor, which takes it as it stands.
    copy_single_line();
    // The working block's buffer moves into it without a copy.
    block = new PGMIO_LOGICAL_ADDR_DATA(setup->get_start_address(page), reserved_end, nullptr, 0, 0, name, 0,
                                        static_cast<uint32_t>(used % 16), false, false, false);
    if (allocated != 0) block->take_data(*sliced);
    if (scheme == 8) block->set_external_endian(3);
    return true;
}
