// progassist stand-in: FIDQ_ASSISTANT, the frame and bit address assistant
// of the fault-injection contents. It reads a device's ".fid" database with
// FIO_BIN_IFILE (layout and rules in docs/fid.md), refuses it whole on any
// failed length, count or cross-check, and answers every query from tables
// built once at load, bounds-checked. Called by vellum's fault-injection
// contents; its tests live in tests/platform/fidq_assistant_test.cpp.
#include "progassist/progassist.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "basekit/basekit.h"
#include "basekit/byte_order.h"
#include "pathkit/fio_bin_file.h"
#include "pathkit/pathkit.h"
#include "progshared/pgmio_hex_reader.h"

// The loaded database and the tables derived from it.
struct FIDQ_ASSISTANT::DATA {
    // Holds addresses of type1 or types below, so a DATA must stay where it was allocated; a copy
    // would still point into the old object.
    NPCF_FID fid;
    NPCF_FID_TYPE1_DATA type1;
    // Frame based.
    std::vector<uint32_t> bs_to_img;
    std::vector<uint32_t> img_to_edcrc;
    // The inverse of img_to_edcrc: a table up to the last EDCRC frame
    // reached (NONE: none) when that is dense, else the reached frames'
    // (EDCRC frame, image frame) pairs sorted by EDCRC frame.
    std::vector<uint32_t> edcrc_to_img;
    std::vector<std::pair<uint32_t, uint32_t>> edcrc_to_img_sparse;
    uint32_t edcrc_reached = 0;  // last EDCRC frame an image frame reaches + 1
    std::vector<uint32_t> edcrc_to_bs_bit;
    std::vector<uint32_t> edcrc_to_img_bit;
    std::vector<uint8_t> bit_flags;  // per EDCRC bit: NON_CRAM | INSENSITIVE
    // Sector based.
    std::vector<NPCF_FID_TYPE2_DATA> types;  // index = type, list order
    uint32_t columns = 0;
    uint32_t rows = 0;
    std::vector<uint32_t> cells;  // cell (x, y) at x * rows + y: sector index or NONE
    struct SECTOR {
        uint32_t type_pos = 0;  // position in `types`
        uint32_t region = 0;
        uint32_t base = 0;      // first image bit
    };
    std::vector<SECTOR> sectors;
    std::vector<NPCF_FID_TYPE2_DATA> sector_records;
    // Per type position: per bit of a frame, NON_CRAM | FLAG1 | FLAG2.
    std::vector<std::vector<uint8_t>> type_bit_flags;
};

namespace {

constexpr uint8_t NON_CRAM = 1;
constexpr uint8_t INSENSITIVE = 2;
// FLAG1 shares the value 2 with INSENSITIVE without a clash: INSENSITIVE is kept in bit_flags,
// FLAG1 in type_bit_flags.
constexpr uint8_t FLAG1 = 2;
constexpr uint8_t FLAG2 = 4;
constexpr uint32_t NONE = FIDQ_ASSISTANT::NONE;
constexpr char MAGIC[4] = {'F', 'I', 'D', '1'};

std::atomic<int> g_live_fidq{0};

struct HOOKS {
    std::mutex lock;
    std::map<std::string, std::vector<uint8_t>> preloads;
    std::vector<std::pair<std::string, uint16_t>> constructions;
    std::map<std::string, int> fail_at;  // op -> calls left before the failing one
};

HOOKS& hooks() {
    static HOOKS h;
    return h;
}

// Lets a run without test hooks skip the mutex. The fidq_test_ functions that change the hooks set
// it, and nothing here clears it again, not even fidq_test_reset.
std::atomic<bool> g_hooks_armed{false};

// True when this call of op is the one a test asked to fail.
bool hook_fails(const char* op) {
    if (!g_hooks_armed.load(std::memory_order_relaxed)) return false;
    HOOKS& h = hooks();
    const std::lock_guard<std::mutex> guard(h.lock);
    auto it = h.fail_at.find(op);
    if (it == h.fail_at.end()) return false;
    // The stored count includes the failing call: with 3, two calls bring it to 2 and 1 and pass,
    // and the third reaches 0 and fails. The entry is then erased, so later calls pass again.
    if (--it->second > 0) return false;
    h.fail_at.erase(it);
    return true;
}

// Makes the key shared by the preloads and the file names. Lower-casing comes first so that ".PCF"
// is cut like ".pcf": "ABC.PCF" and "abc" both give "abc".
std::string plain_name(const std::string& pcf) {
    std::string name = pcf;
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".pcf") == 0) name.resize(name.size() - 4);
    return name;
}

// Bits count from the lowest bit of each byte, so bit 10 is bit 2 of byte 1. A null image or a
// position past its end reads as a clear bit.
bool image_bit(const unsigned char* image, uint64_t image_bits, uint64_t bit) {
    return image != nullptr && bit < image_bits && ((image[bit >> 3] >> (bit & 7)) & 1) != 0;
}

// Reads n little-endian 32-bit values after checking that the file holds
// them (so a count beyond the bytes never allocates).
bool read_list(FIO_BIN_IFILE& in, uint64_t n, std::vector<uint32_t>& out) {
    // Dividing the remaining bytes, rather than multiplying n by 4, cannot overflow even for a
    // huge n.
    if (!in.good() || n > in.remaining() / 4) return false;
    out.resize(static_cast<size_t>(n));
    for (auto& v : out)
        if (!in.read(v)) return false;
    return true;
}

bool read_counted_list(FIO_BIN_IFILE& in, std::vector<uint32_t>& out) {
    uint32_t n = 0;
    return in.read(n) && read_list(in, n, out);
}

bool all_below_or_none(const std::vector<uint32_t>& values, uint32_t limit, bool none_allowed) {
    return std::all_of(values.begin(), values.end(),
                       [&](uint32_t v) { return v < limit || (none_allowed && v == NONE); });
}

// Reads six sizes, four lists whose lengths follow from them, then two counted lists. Values are
// range-checked before the inverse map and the flags are built, because both use them as
// subscripts. On false, d is left half filled and load discards it.
bool load_frame_based(FIO_BIN_IFILE& in, FIDQ_ASSISTANT::DATA& d) {
    NPCF_FID_TYPE1_DATA& t = d.type1;
    for (uint32_t* v : {&t.img_frame_size, &t.img_bit_size, &t.bs_frame_size, &t.bs_bit_size, &t.edcrc_frame_size,
                        &t.edcrc_bit_size})
        if (!in.read(*v)) return false;
    if (t.edcrc_frame_size == 0 || t.edcrc_bit_size == 0 || t.edcrc_bit_size % 8 != 0) return false;
    std::vector<uint32_t> non_cram, insensitive;
    if (!read_list(in, t.bs_frame_size, d.bs_to_img) || !read_list(in, t.img_frame_size, d.img_to_edcrc) ||
        !read_list(in, t.edcrc_bit_size, d.edcrc_to_bs_bit) || !read_list(in, t.edcrc_bit_size, d.edcrc_to_img_bit) ||
        !read_counted_list(in, non_cram) || !read_counted_list(in, insensitive))
        return false;
    // The first three maps may hold NONE, but edcrc_to_img_bit may not: is_cram_bit adds its value
    // to an image offset without testing for NONE.
    if (!all_below_or_none(d.bs_to_img, t.img_frame_size, true) ||
        !all_below_or_none(d.img_to_edcrc, t.edcrc_frame_size, true) ||
        !all_below_or_none(d.edcrc_to_bs_bit, t.bs_bit_size, true) ||
        !all_below_or_none(d.edcrc_to_img_bit, t.img_bit_size, false) ||
        !all_below_or_none(non_cram, t.edcrc_bit_size, false) ||
        !all_below_or_none(insensitive, t.edcrc_bit_size, false))
        return false;
    // Each EDCRC frame comes from at most one image frame. The inverse map
    // is a table only when the reached frames fill it well: its size then
    // follows the image frames the file lists, never a large frame number
    // the file states (those take the sorted pairs).
    uint64_t mapped = 0;
    uint32_t reached = 0;
    for (uint32_t e : d.img_to_edcrc) {
        if (e == NONE) continue;
        ++mapped;
        reached = std::max(reached, e + 1);
    }
    d.edcrc_reached = reached;
    // With 18 frames mapped the limit is 2 * 18 + 64 = 100, so a reach of 100 still gives a table;
    // with 17 mapped the limit is 98 and the sorted pairs are used.
    if (reached <= 2 * mapped + 64) {
        d.edcrc_to_img.assign(reached, NONE);
        for (uint32_t img = 0; img < t.img_frame_size; ++img) {
            const uint32_t e = d.img_to_edcrc[img];
            if (e == NONE) continue;
            if (d.edcrc_to_img[e] != NONE) return false;
            d.edcrc_to_img[e] = img;
        }
    } else {
        d.edcrc_to_img_sparse.reserve(mapped);
        for (uint32_t img = 0; img < t.img_frame_size; ++img)
            if (d.img_to_edcrc[img] != NONE) d.edcrc_to_img_sparse.emplace_back(d.img_to_edcrc[img], img);
        // Sorting serves twice: equal EDCRC frames become neighbours for the duplicate check
        // below, and is_cram_bit can use a binary search.
        std::sort(d.edcrc_to_img_sparse.begin(), d.edcrc_to_img_sparse.end());
        for (size_t i = 1; i < d.edcrc_to_img_sparse.size(); ++i)
            if (d.edcrc_to_img_sparse[i].first == d.edcrc_to_img_sparse[i - 1].first) return false;
    }
    d.bit_flags.assign(t.edcrc_bit_size, 0);
    for (uint32_t k : non_cram) d.bit_flags[k] |= NON_CRAM;
    for (uint32_t k : insensitive) d.bit_flags[k] |= INSENSITIVE;
    d.fid.type1 = &d.type1;
    return true;
}

// Reads the grid, the sector types, then the sectors. The cells can be checked only at the end,
// since the number of sectors they refer to comes after them in the file.
bool load_sector_based(FIO_BIN_IFILE& in, FIDQ_ASSISTANT::DATA& d) {
    if (!in.read(d.columns) || !in.read(d.rows)) return false;
    // The product is taken in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and pass as an
    // empty list.
    if (!read_list(in, uint64_t{d.columns} * d.rows, d.cells)) return false;
    uint32_t n_types = 0;
    if (!in.read(n_types) || n_types == 0 || n_types > 16) return false;
    d.types.resize(n_types);
    d.type_bit_flags.resize(n_types);
    for (uint32_t i = 0; i < n_types; ++i) {
        NPCF_FID_TYPE2_DATA& t = d.types[i];
        uint16_t name_len = 0;
        if (!in.read(t.index) || t.index >= 16 || !in.read(name_len)) return false;
        for (uint32_t j = 0; j < i; ++j)
            if (d.types[j].index == t.index) return false;
        t.name.resize(name_len);
        if (!in.read_bytes(t.name.data(), name_len)) return false;
        if (!read_counted_list(in, t.infos) || t.infos.empty()) return false;
        uint32_t data_bytes = 0;
        if (!in.read(t.frame_size) || !in.read(t.bit_size) || !in.read(t.bit_size_in_byte) || !in.read(data_bytes))
            return false;
        // Widened to 64 bits so that large sizes cannot wrap into a match. A frame of 10 bits must
        // state 2 bytes, and 3 such frames 6 bytes of data. The data size is held against the
        // bytes left before it is allocated.
        if (t.frame_size == 0 || t.bit_size == 0 || t.bit_size_in_byte != (uint64_t{t.bit_size} + 7) / 8 ||
            data_bytes != uint64_t{t.frame_size} * t.bit_size_in_byte || data_bytes > in.remaining())
            return false;
        t.frame_data.resize(data_bytes);
        if (!in.read_bytes(t.frame_data.data(), data_bytes)) return false;
        std::vector<uint32_t> non_cram, flag1, flag2;
        if (!read_counted_list(in, non_cram) || !read_counted_list(in, flag1) || !read_counted_list(in, flag2))
            return false;
        if (!all_below_or_none(non_cram, t.bit_size, false) || !all_below_or_none(flag1, t.bit_size, false) ||
            !all_below_or_none(flag2, t.bit_size, false))
            return false;
        std::vector<uint8_t>& flags = d.type_bit_flags[i];
        flags.assign(t.bit_size, 0);
        for (uint32_t b : non_cram) flags[b] |= NON_CRAM;
        for (uint32_t b : flag1) flags[b] |= FLAG1;
        for (uint32_t b : flag2) flags[b] |= FLAG2;
    }
    uint32_t n_sectors = 0;
    // A sector takes 12 bytes, three 32-bit values, so the file's length bounds the count. The
    // second limit keeps 16 * s + type below NONE and free of overflow.
    if (!in.read(n_sectors) || n_sectors > in.remaining() / 12 || n_sectors >= (NONE >> 4)) return false;
    d.sectors.resize(n_sectors);
    d.sector_records.resize(n_sectors);
    // Each sector record repeats its type's name and infos (callers keep a
    // pointer per sector): a file whose repeats would outgrow its own bytes
    // many times over is damaged, not a reason to allocate gigabytes.
    const uint64_t repeat_budget = 16 * in.size() + (uint64_t{1} << 20);
    uint64_t repeated = 0;
    for (uint32_t s = 0; s < n_sectors; ++s) {
        uint32_t type = 0;
        FIDQ_ASSISTANT::DATA::SECTOR& sec = d.sectors[s];
        if (!in.read(type) || !in.read(sec.region) || !in.read(sec.base)) return false;
        // Regions start at 1 because get_smh_region returns 0 to say that no region applies.
        if (sec.region < 1 || sec.region > 16) return false;
        auto it = std::find_if(d.types.begin(), d.types.end(),
                               [&](const NPCF_FID_TYPE2_DATA& t) { return t.index == type; });
        if (it == d.types.end()) return false;
        sec.type_pos = static_cast<uint32_t>(it - d.types.begin());
        repeated += it->name.size() + sizeof(uint32_t) * uint64_t{it->infos.size()};
        // Tested before the copies below, so the sector that crosses the budget is never copied.
        if (repeated > repeat_budget) return false;
        NPCF_FID_TYPE2_DATA& rec = d.sector_records[s];
        // Packs both numbers into one: sector 3 of type 2 gets 50, and 50 / 16 and 50 % 16 give
        // them back. This works because type numbers are below 16. frame_data is not copied and
        // has to be read from the type.
        rec.index = 16 * s + type;
        rec.name = it->name;
        rec.infos = it->infos;
        rec.frame_size = it->frame_size;
        rec.bit_size = it->bit_size;
        rec.bit_size_in_byte = it->bit_size_in_byte;
    }
    if (!all_below_or_none(d.cells, n_sectors, true)) return false;
    d.fid.type2 = &d.types;
    return true;
}

// The whole database from its bytes; null when any check fails.
FIDQ_ASSISTANT::DATA* load(FIO_BIN_IFILE& in) {
    auto d = std::make_unique<FIDQ_ASSISTANT::DATA>();
    char magic[4] = {};
    uint16_t algo = 0;
    uint16_t reserved = 0;
    if (!in.read_bytes(magic, 4) || !std::equal(magic, magic + 4, MAGIC) || !in.read(algo) || !in.read(reserved) ||
        reserved != 0 || algo > 3)
        return nullptr;
    d->fid.algo_type = algo;
    const bool ok = algo == 3 ? load_sector_based(in, *d) : load_frame_based(in, *d);
    if (!ok || !in.good() || in.remaining() != 0) return nullptr;
    return d.release();
}

}  // namespace

// Gives "" for a name that is empty, holds a folder separator or starts with a dot, so a name
// selects one file in the programmer folder. ".pcf" alone becomes empty and is refused too.
std::string FIDQ_ASSISTANT::database_file(const std::string& pcf) {
    const std::string name = plain_name(pcf);
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name[0] == '.')
        return "";
    return gen_get_device_db_fullpath() + "/programmer/" + name + ".fid";
}

// Tells only that a database is there; the constructor may still refuse its contents, after which
// get_fid returns null.
bool FIDQ_ASSISTANT::has_database(const std::string& pcf) {
    if (g_hooks_armed.load()) {
        HOOKS& h = hooks();
        const std::lock_guard<std::mutex> guard(h.lock);
        if (h.preloads.count(plain_name(pcf))) return true;
    }
    const std::string file = database_file(pcf);
    return !file.empty() && FIO_FILE_SYSTEM::exists(FIO_PATH(file));
}

// A missing or refused database raises no error: get_fid then gives null and the lookups answer
// NONE, false or 0. The image is held by pointer, not copied, so it must outlive the queries that
// read it.
FIDQ_ASSISTANT::FIDQ_ASSISTANT(const std::string& pcf, const unsigned char* image, uint64_t image_bits,
                               bool /*unused*/, uint16_t pof_id)
    : m_image(image), m_image_bits(image ? image_bits : 0) {
    // Counted before the early returns, because the destructor takes one off whether or not a
    // database was loaded.
    ++g_live_fidq;
    bool preloaded = false;
    std::vector<uint8_t> bytes;
    if (g_hooks_armed.load()) {
        HOOKS& h = hooks();
        const std::lock_guard<std::mutex> guard(h.lock);
        h.constructions.emplace_back(pcf, pof_id);
        auto it = h.preloads.find(plain_name(pcf));
        if (it != h.preloads.end()) {
            bytes = it->second;
            preloaded = true;
        }
    }
    // Must stay outside the block above, since hook_fails locks the same non-recursive mutex. The
    // construction is already recorded when the load is made to fail.
    if (hook_fails("load")) return;
    if (preloaded) {
        FIO_BIN_IFILE in(bytes.data(), bytes.size(), "(preloaded)");
        m_data = load(in);
        return;
    }
    const std::string file = database_file(pcf);
    if (file.empty()) return;
    FIO_BIN_IFILE in;
    if (!in.open(FIO_PATH(file))) return;
    m_data = load(in);
}

FIDQ_ASSISTANT::~FIDQ_ASSISTANT() {
    delete m_data;
    --g_live_fidq;
}

int FIDQ_ASSISTANT::live_count() { return g_live_fidq.load(); }

// Returns 0 on success, 1 when the file cannot be read, 2 when its first block is too short or has
// another magic, and 3 when the CRC differs; a crc of 0 skips that comparison. Only the verdict is
// kept, in m_valid_smh.
uint8_t FIDQ_ASSISTANT::set_smh(const std::string& path, uint32_t crc) {
    // Cleared first, so a failing call also withdraws the result of an earlier good one.
    m_valid_smh = false;
    if (hook_fails("set_smh")) return 1;
    PGMIO_HEX_READER reader;
    reader.set_file(path);
    if (!reader.read_hex_file(false, false) || reader.get_data_list() == nullptr) return 1;
    const auto& blocks = *reader.get_data_list();
    // The CRC is read at offset 28 and takes 4 bytes, hence at least 32.
    if (blocks.empty() || blocks.front().get_size() < 32) return 2;
    const uint8_t* b = blocks.front().get_data();
    const uint32_t magic = gen_load_le32(b);
    if (magic != 0x00445341u && magic != 0x12445341u && magic != 0x16445341u) return 2;
    if (crc != 0 && gen_load_le32(b + 28) != crc) return 3;
    m_valid_smh = true;
    return 0;
}

const NPCF_FID* FIDQ_ASSISTANT::get_fid() const { return m_data ? &m_data->fid : nullptr; }

bool FIDQ_ASSISTANT::valid_bs_to_img_frame(uint32_t bs_frame) const {
    return m_data && bs_frame < m_data->bs_to_img.size() && m_data->bs_to_img[bs_frame] != NONE;
}

// Returns NONE both for a frame past the table and for one mapped to nothing;
// valid_bs_to_img_frame is false in the same two cases. Sector-based databases leave the table
// empty.
uint32_t FIDQ_ASSISTANT::convert_bs_to_img_frame(uint32_t bs_frame) const {
    return m_data && bs_frame < m_data->bs_to_img.size() ? m_data->bs_to_img[bs_frame] : NONE;
}

bool FIDQ_ASSISTANT::valid_img_to_edcrc_frame(uint32_t img_frame) const {
    return m_data && img_frame < m_data->img_to_edcrc.size() && m_data->img_to_edcrc[img_frame] != NONE;
}

uint32_t FIDQ_ASSISTANT::convert_img_to_edcrc_frame(uint32_t img_frame, bool /*unused*/) const {
    return m_data && img_frame < m_data->img_to_edcrc.size() ? m_data->img_to_edcrc[img_frame] : NONE;
}

uint32_t FIDQ_ASSISTANT::convert_edcrc_to_bs_bit(uint32_t bit, bool /*unused*/) const {
    return m_data && bit < m_data->edcrc_to_bs_bit.size() ? m_data->edcrc_to_bs_bit[bit] : NONE;
}

uint32_t FIDQ_ASSISTANT::convert_edcrc_to_img_bit(uint32_t bit, bool /*unused*/) const {
    return m_data && bit < m_data->edcrc_to_img_bit.size() ? m_data->edcrc_to_img_bit[bit] : NONE;
}

// True only when the bit is CRAM and also set in the image, so a clear image bit gives false like
// an excluded one. valid_smh additionally leaves out the insensitive bits.
bool FIDQ_ASSISTANT::is_cram_bit(uint32_t edcrc_frame, uint32_t bit, bool valid_smh) const {
    if (m_data == nullptr || bit >= m_data->bit_flags.size() || edcrc_frame >= m_data->edcrc_reached) return false;
    const uint8_t flags = m_data->bit_flags[bit];
    if ((flags & NON_CRAM) != 0 || (valid_smh && (flags & INSENSITIVE) != 0)) return false;
    uint32_t img = NONE;
    // The table, when built, has edcrc_reached entries, so a frame that passed the first check but
    // lies outside it means the sorted pairs are in use.
    if (edcrc_frame < m_data->edcrc_to_img.size()) {
        img = m_data->edcrc_to_img[edcrc_frame];
    } else {
        const auto& pairs = m_data->edcrc_to_img_sparse;
        const auto it = std::lower_bound(pairs.begin(), pairs.end(), std::make_pair(edcrc_frame, uint32_t{0}));
        if (it != pairs.end() && it->first == edcrc_frame) img = it->second;
    }
    if (img == NONE) return false;
    // Image frame 2 with 1000 bits per frame and image bit 5 gives position 2005. bit needs no new
    // check, as edcrc_to_img_bit is as long as bit_flags.
    const uint64_t at = uint64_t{img} * m_data->type1.img_bit_size + m_data->edcrc_to_img_bit[bit];
    return image_bit(m_image, m_image_bits, at);
}

// An exclusive upper bound: frames at or above it are never CRAM for is_cram_bit, while those
// below may still be unmapped.
uint32_t FIDQ_ASSISTANT::get_edcrc_frames_reached() const { return m_data ? m_data->edcrc_reached : 0; }

uint32_t FIDQ_ASSISTANT::get_device_column_sector() const { return m_data ? m_data->columns : 0; }

uint32_t FIDQ_ASSISTANT::get_device_row_sector() const { return m_data ? m_data->rows : 0; }

bool FIDQ_ASSISTANT::convert_xy_to_sector_index(uint32_t column, uint32_t row, uint32_t& index) const {
    if (hook_fails("convert_xy_to_sector_index")) return false;
    if (m_data == nullptr || column >= m_data->columns || row >= m_data->rows) return false;
    // Cells run down a column first: with 4 rows, column 2, row 1 is cell 2 * 4 + 1 = 9.
    const uint32_t s = m_data->cells[size_t{column} * m_data->rows + row];
    if (s == NONE) return false;
    index = s;
    return true;
}

const NPCF_FID_TYPE2_DATA* FIDQ_ASSISTANT::convert_sector_index_to_sector(uint32_t sector) const {
    if (hook_fails("convert_sector_index_to_sector")) return nullptr;
    return m_data && sector < m_data->sector_records.size() ? &m_data->sector_records[sector] : nullptr;
}

// Unlike is_cram_bit, this does not look at the image: the type's list decides, and the frame
// matters only for its range.
bool FIDQ_ASSISTANT::check_fid_is_cram_bit(uint32_t sector, uint32_t frame, uint32_t bit) const {
    if (m_data == nullptr || sector >= m_data->sectors.size()) return false;
    const uint32_t pos = m_data->sectors[sector].type_pos;
    const NPCF_FID_TYPE2_DATA& t = m_data->types[pos];
    return frame < t.frame_size && bit < t.bit_size && (m_data->type_bit_flags[pos][bit] & NON_CRAM) == 0;
}

// Returns the sector's region when the image bit is set, else 0. The flags describe any position
// in range, so they can be true although the result is 0; out of range they are false.
uint32_t FIDQ_ASSISTANT::get_smh_region(uint32_t sector, uint32_t frame, uint32_t bit, bool& flag1,
                                        bool& flag2) const {
    flag1 = false;
    flag2 = false;
    if (m_data == nullptr || sector >= m_data->sectors.size()) return 0;
    const DATA::SECTOR& sec = m_data->sectors[sector];
    const NPCF_FID_TYPE2_DATA& t = m_data->types[sec.type_pos];
    if (frame >= t.frame_size || bit >= t.bit_size) return 0;
    const uint8_t flags = m_data->type_bit_flags[sec.type_pos][bit];
    flag1 = (flags & FLAG1) != 0;
    flag2 = (flags & FLAG2) != 0;
    // With base 1000, frames of 100 bits, frame 2 and bit 5, the position is 1205.
    const uint64_t at = uint64_t{sec.base} + uint64_t{frame} * t.bit_size + bit;
    return image_bit(m_image, m_image_bits, at) ? sec.region : 0;
}

// Arms the hooks as well, so that constructions are recorded from here on even when nothing is
// preloaded.
void fidq_test_reset() {
    HOOKS& h = hooks();
    const std::lock_guard<std::mutex> guard(h.lock);
    h.preloads.clear();
    h.constructions.clear();
    h.fail_at.clear();
    g_hooks_armed = true;
}

void fidq_test_preload(const std::string& pcf, std::vector<uint8_t> bytes) {
    HOOKS& h = hooks();
    const std::lock_guard<std::mutex> guard(h.lock);
    h.preloads[plain_name(pcf)] = std::move(bytes);
    g_hooks_armed = true;
}

std::vector<std::pair<std::string, uint16_t>> fidq_test_constructions() {
    HOOKS& h = hooks();
    const std::lock_guard<std::mutex> guard(h.lock);
    return h.constructions;
}

void fidq_test_fail_call(const std::string& op, int n) {
    HOOKS& h = hooks();
    const std::lock_guard<std::mutex> guard(h.lock);
    // Anything below 1 counts as 1, the next call. A new request for op replaces one still
    // counting down.
    h.fail_at[op] = n < 1 ? 1 : n;
    g_hooks_armed = true;
}
