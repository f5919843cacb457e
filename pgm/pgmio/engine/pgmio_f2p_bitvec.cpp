// The conversion engine's frame-list transforms (merge, 16-bit-wide splice,
// dropping embedded-memory frames, reversing down-counting address groups,
// the first-stage redundancy code), the logical page, and the
// secure-device-manager packets. Called by the frame builders, the chain
// concatenation, the logical-page builder and the page writers.
//
// Heavy paths move whole buffers: the splice is one allocation and a strided
// byte copy, memory frames are collected as ranges and the list compacted
// once, packets are one allocation and a memcpy per packet.
#include "pgmio_f2p_bitvec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_file_options.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "pgmio_owned_push.h"

using FRAME_LIST = std::deque<PGMIO_BIT_VECTOR*>;

namespace {

// Index of the first vector of one of the given types; the list's size when
// there is none.
template <typename ACCEPT>
size_t first_of(const FRAME_LIST& frames, ACCEPT accept) {
    for (size_t i = 0; i < frames.size(); ++i)
        if (accept(frames[i]->get_type())) return i;
    return frames.size();
}

}  // namespace

// ------------------------------------------------ embedded-memory frames

void pgmio_f2p_remove_memory_frames(const PGMIO_ERAM_LOCATIONS* table, uint16_t n_entries, FRAME_LIST& frames) {
    const size_t core = first_of(frames, [](PGMIO_BIT_VECTOR_TYPE t) { return t == PGMIO_CORE_FRAME; });
    F2P_REQUIRE(core < frames.size(), "type == PGMIO_CORE_FRAME");

    // Entry 0's group always stays.
    std::vector<const PGMIO_ERAM_LOCATIONS*> memories;
    for (uint16_t e = n_entries; e-- > 1;)
        if (table[e].m_mem_type == PGMIO_PCF_ERAM) memories.push_back(&table[e]);
    std::stable_sort(memories.begin(), memories.end(),
                     [](const PGMIO_ERAM_LOCATIONS* a, const PGMIO_ERAM_LOCATIONS* b) {
                         return a->m_start_column > b->m_start_column;
                     });

    // Each removal counts its index in the list that the removals before it
    // left; `gone` holds what is removed so far as sorted, disjoint
    // [first, end) ranges of original indices, so the list itself is
    // compacted once at the end.
    std::vector<std::pair<size_t, size_t>> gone;
    size_t n_gone = 0;
    for (const PGMIO_ERAM_LOCATIONS* m : memories) {
        const size_t at = core + m->m_start_column + m->m_add_cnt_rev_offset;
        const size_t count = m->m_col_size;
        F2P_REQUIRE(at + count <= frames.size() - n_gone, "remove_index + m_col_size <= bv_list->size()");
        if (count == 0) continue;
        // The original index of the vector now at `at`, and the first range
        // behind it.
        size_t original = at;
        size_t next = 0;
        for (; next < gone.size() && gone[next].first <= original; ++next)
            original += gone[next].second - gone[next].first;
        std::vector<std::pair<size_t, size_t>> taken;
        for (size_t left = count; left != 0;) {
            const size_t limit = next < gone.size() ? gone[next].first : frames.size();
            const size_t take = std::min(left, limit - original);
            if (take != 0) taken.emplace_back(original, original + take);
            left -= take;
            if (left != 0) original = gone[next++].second;
        }
        n_gone += count;
        gone.insert(gone.end(), taken.begin(), taken.end());
        std::sort(gone.begin(), gone.end());
        std::vector<std::pair<size_t, size_t>> merged;
        for (const auto& range : gone) {
            if (!merged.empty() && merged.back().second == range.first)
                merged.back().second = range.second;
            else
                merged.push_back(range);
        }
        gone = std::move(merged);
    }

    size_t kept = 0;
    size_t range = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        while (range < gone.size() && gone[range].second <= i) ++range;
        if (range < gone.size() && gone[range].first <= i)
            delete frames[i];
        else
            frames[kept++] = frames[i];
    }
    frames.resize(kept);
}

void pgmio_f2p_reverse_address_counter_frames(const PGMIO_ERAM_LOCATIONS* table, uint16_t n_entries,
                                              FRAME_LIST& frames) {
    const size_t core = first_of(frames, [](PGMIO_BIT_VECTOR_TYPE t) {
        return t == PGMIO_CORE_FRAME || t == PGMIO_CORE_D4_FRAME;
    });
    F2P_REQUIRE(core < frames.size(), "(type == PGMIO_CORE_FRAME) || (type == PGMIO_CORE_D4_FRAME)");
    std::vector<size_t> done;
    for (uint16_t e = 0; e < n_entries; ++e) {
        const PGMIO_ERAM_LOCATIONS& entry = table[e];
        if (entry.m_n_add_cnt_bits == 0) continue;
        const size_t at = core + entry.m_start_column + entry.m_add_cnt_rev_offset;
        if (std::find(done.begin(), done.end(), at) != done.end()) continue;
        F2P_REQUIRE(at + entry.m_n_add_cnt_bits <= frames.size(), "reverse_index + m_n_add_cnt_bits <= bv_list->size()");
        std::reverse(frames.begin() + static_cast<std::ptrdiff_t>(at),
                     frames.begin() + static_cast<std::ptrdiff_t>(at + entry.m_n_add_cnt_bits));
        done.push_back(at);
    }
}

// ------------------------------------------------------ redundancy code

uint8_t pgmio_f2p_d4_encoding(const PGMIO_BITFIELD& image, uint32_t frame_bits, const PGMIO_D4_I_STAGE_LIST& stages,
                              uint8_t default_dist) {
    const uint64_t n_bits = image.get_qword_bit_size();
    const uint64_t n_frames = n_bits / frame_bits;
    const unsigned char* data = image.get_base_address();
    for (const PGMIO_D4_I_STAGE_ADDR* stage : stages) {
        const uint64_t bit = n_frames * stage->m_y_cord + stage->m_x_cord;
        F2P_REQUIRE(bit < n_bits, "bit_index < image->get_qword_bit_size()");
        if (((data[bit / 8] >> (bit % 8)) & 1u) != 0) {
            const unsigned mode = stage->m_dir_up ? 3u : 1u;
            return static_cast<uint8_t>(mode | ((stage->m_dist & 3u) << 2));
        }
    }
    return static_cast<uint8_t>(default_dist << 2);
}

// ------------------------------------------------------ PGMIO_F2P members

void PGMIO_F2P::merge_bit_vector_list(BV_LIST& dst, const BV_LIST& src) { dst.insert(dst.end(), src.begin(), src.end()); }

namespace {

// Summed data bits of the list without its first vector (the lead word),
// each vector a whole number of bytes.
uint64_t data_bits_behind_lead(const FRAME_LIST& side) {
    uint64_t sum = 0;
    for (size_t i = 1; i < side.size(); ++i) {
        F2P_REQUIRE(side[i]->get_bit_size() % 8 == 0, "buffer_bit_size % 8 == 0");
        sum += side[i]->get_bit_size();
    }
    return sum;
}

// One side's data, vectors from the last down to the second, into every
// second byte of `out` from byte `lane`.
void interleave(const FRAME_LIST& side, unsigned char* out, unsigned lane) {
    unsigned char* at = out + lane;
    for (size_t i = side.size(); i-- > 1;) {
        const unsigned char* from = side[i]->get_base_address();
        const uint64_t n = side[i]->get_bit_size() / 8;
        for (uint64_t k = 0; k < n; ++k) at[2 * k] = from[k];
        at += 2 * n;
    }
}

}  // namespace

void PGMIO_F2P::word_wide_splice(const BV_LIST& high, const BV_LIST& low, BV_LIST& out) {
    // Every check before anything is made.
    if (!high.empty()) {
        F2P_REQUIRE(high.front()->get_bit_size() == 16, "(*hb_fudge)->get_bit_size() == 16");
        F2P_REQUIRE(high.front()->get_padding() == 0, "(*hb_fudge)->get_padding() == 0");
    }
    if (!low.empty()) {
        F2P_REQUIRE(low.front()->get_bit_size() == 16, "(*lb_fudge)->get_bit_size() == 16");
        F2P_REQUIRE(low.front()->get_padding() == 0, "(*lb_fudge)->get_padding() == 0");
    }
    const uint64_t high_bits = data_bits_behind_lead(high);
    const uint64_t low_bits = data_bits_behind_lead(low);

    auto first = std::make_unique<PGMIO_BIT_VECTOR>(16, true, PGMIO_GENERAL_BV_FRAME);
    auto second = std::make_unique<PGMIO_BIT_VECTOR>(16, true, PGMIO_GENERAL_BV_FRAME);
    if (!high.empty()) {
        first->get_base_address()[0] = high.front()->get_base_address()[0];
        second->get_base_address()[0] = high.front()->get_base_address()[1];
    }
    if (!low.empty()) {
        first->get_base_address()[1] = low.front()->get_base_address()[0];
        second->get_base_address()[1] = low.front()->get_base_address()[1];
    }
    pgmio_push_back_owned(out, std::move(first));
    pgmio_push_back_owned(out, std::move(second));

    auto data = std::make_unique<PGMIO_BIT_VECTOR>(2 * std::max(high_bits, low_bits), true, PGMIO_GENERAL_BV_FRAME);
    interleave(high, data->get_base_address(), 0);
    interleave(low, data->get_base_address(), 1);
    pgmio_push_back_owned(out, std::move(data));
}

namespace {

const PGMIO_PCF_FILE_INFO& eram_record(const ZOD_AVOICE* device) {
    const PGMIO_PCF_FILE_INFO* info = pgmio_f2p_pcf_file_info(device, "m_device->get_pcf_info() != NULL");
    F2P_REQUIRE(info->get_eram_locations() != nullptr, "eram_locations != NULL");
    return *info;
}

}  // namespace

void PGMIO_F2P::remove_memory_frames(BV_LIST* list) const {
    const PGMIO_PCF_FILE_INFO& info = eram_record(m_device);
    pgmio_f2p_remove_memory_frames(info.get_eram_locations(), info.get_n_eram_locations(), *list);
}

void PGMIO_F2P::reverse_address_counter_frames(BV_LIST* list) const {
    const PGMIO_PCF_FILE_INFO& info = eram_record(m_device);
    pgmio_f2p_reverse_address_counter_frames(info.get_eram_locations(), info.get_n_eram_locations(), *list);
}

uint8_t PGMIO_F2P::d4_encoding(const PGMIO_BITFIELD* image, const PGMIO_D4_I_STAGE_LIST& stages,
                               uint8_t default_dist) const {
    return pgmio_f2p_d4_encoding(*image, m_frame_bits, stages, default_dist);
}

// -------------------------------------------------------- logical pages

PGMIO_LOGICAL_PAGE::PGMIO_LOGICAL_PAGE(uint32_t n_columns)
    : m_n_columns(n_columns), m_columns(new std::deque<PGMIO_BIT_VECTOR*>[n_columns]) {}

PGMIO_LOGICAL_PAGE::~PGMIO_LOGICAL_PAGE() {
    for (uint32_t c = 0; c < m_n_columns; ++c) {
        std::deque<PGMIO_BIT_VECTOR*>& column = m_columns[c];
        while (!column.empty()) {
            delete column.front();
            column.pop_front();
        }
    }
    delete[] m_columns;
}

std::deque<PGMIO_BIT_VECTOR*> PGMIO_LOGICAL_PAGE::get_column(uint32_t index) const {
    F2P_REQUIRE(index < m_n_columns, "column < m_n_columns");
    return m_columns[index];
}

void PGMIO_LOGICAL_PAGE::set_column(std::deque<PGMIO_BIT_VECTOR*> list, uint32_t index) {
    F2P_REQUIRE(index < m_n_columns, "column < m_n_columns");
    m_columns[index] = std::move(list);
}

// ------------------------------------------- secure-device-manager packets

bool PGMIO_F2P::must_packetize(PGMIO_CCF& setup) {
    const PGMIO_FILE_OPTIONS* options = setup.get_file_options();
    if (options == nullptr || !options->create_pof_file() || options->get_mode() == PGMIO_CONFIG_SCHEME(8) ||
        cfg_is_on("USE_RBF_FOR_PFL_POF_DATA_PAGE", false))
        return false;
    std::string name;
    options->get_configuration_eprom(name);
    // create_logical_page refuses a name the index does not know before it
    // asks, with a message; here it is a broken invariant.
    const ZOD_AVOICE* eprom_device = ZOD_AVOICE_INDEX::lookup_device(name);
    F2P_REQUIRE(eprom_device != nullptr, "eprom_device != NULL");
    return eprom_device->get_family_type() == DEV_FAMILY_ENUM(40);
}

namespace {

constexpr uint64_t PACKET_PAYLOAD_BYTES = 8192;

uint32_t packet_flags(const PGMIO_BIT_VECTOR& v) {
    if (v.is_advanced_family()) {
        uint32_t flags = v.is_compressed_only() || v.is_dev_cfg_compressed_only() ? 0x101u : 0x001u;
        flags |= 0x400u;
        if (v.is_encrypted_only() || v.is_dev_cfg_encrypted_only()) flags |= 0x800u;
        return flags;
    }
    return v.is_encrypted_compressed() || v.is_dev_cfg_encrypted_compressed() ? 0x101u : 0x001u;
}

// One allocation; each packet a 4-byte header and one memcpy of its payload.
PGMIO_BIT_VECTOR* packetized(const PGMIO_BIT_VECTOR& v) {
    const uint64_t n_bits = v.get_bit_size();
    const uint64_t n_bytes = n_bits / 8;
    const uint64_t n_packets = (n_bytes + PACKET_PAYLOAD_BYTES - 1) / PACKET_PAYLOAD_BYTES;
    const uint32_t flags = packet_flags(v);
    auto* out = new PGMIO_BIT_VECTOR(n_bits + 32 * n_packets + n_bits % 16, false, v.get_type());
    unsigned char* at = out->get_base_address();
    const unsigned char* from = v.get_base_address();
    uint64_t payload = 0;
    for (uint64_t done = 0; done < n_bytes; done += payload) {
        payload = std::min(PACKET_PAYLOAD_BYTES, n_bytes - done);
        const uint32_t header = flags | static_cast<uint32_t>(payload << 16);
        for (unsigned i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(header >> (8 * i));
        std::memcpy(at + 4, from + done, payload);
        at += 4 + payload;
    }
    // An odd last payload is padded to a whole 16-bit word.
    if (payload % 2 != 0) *at = 0xFF;
    pgmio_f2p_copy_packet_attributes(v, *out);
    return out;
}

}  // namespace

void pgmio_f2p_copy_packet_attributes(const PGMIO_BIT_VECTOR& from, PGMIO_BIT_VECTOR& to) {
    to.set_padding(from.get_padding());
    to.set_advanced_family(from.is_advanced_family());
    to.set_encrypted_compressed(from.is_encrypted_compressed());
    to.set_dev_cfg_encrypted_compressed(from.is_dev_cfg_encrypted_compressed());
    to.set_encrypted_only(from.is_encrypted_only());
    to.set_dev_cfg_encrypted_only(from.is_dev_cfg_encrypted_only());
    to.set_compressed_only(from.is_compressed_only());
    to.set_dev_cfg_compressed_only(from.is_dev_cfg_compressed_only());
}

void PGMIO_F2P::packetize_bitstream(BV_LIST& list, bool odst) {
    // Every vector checked before the first is replaced.
    for (const PGMIO_BIT_VECTOR* v : list) {
        const uint64_t num_bits = v->get_bit_size();
        F2P_REQUIRE(num_bits != 0 && (num_bits % 8) == 0, "num_bits != 0 && (num_bits % 8) == 0");
        F2P_REQUIRE(!odst || (num_bits % 32768) == 0, "!odst || (num_bits % 32768) == 0");
    }
    BV_LIST packets;
    for (const PGMIO_BIT_VECTOR* v : list) packets.push_back(packetized(*v));
    for (PGMIO_BIT_VECTOR* v : list) delete v;
    list = std::move(packets);
}
