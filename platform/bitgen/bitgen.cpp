// bitgen stand-in (see bitgen.h): the frame generator over the generator
// descriptions of the device database's family control files and their
// per-device entries, its blocks (plain frames, and the frame-header layout
// of the partial-reconfiguration frames), and the call recorder and failure
// hooks of its test API.
#include "bitgen/bitgen.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "devicedb/devicedb_tables.h"
#include "progshared/crc_engine.h"
#include "progshared/progshared.h"

namespace {

constexpr uint32_t k_option_block_type = 33;
constexpr int k_description_version = 78;

// ---- test state -------------------------------------------------------------

struct PENDING_FAILURE {
    std::string op;
    unsigned nth;
};

struct TEST_STATE {
    std::mutex mutex;
    std::vector<FBGEN_TEST_CALL> log;
    std::vector<PENDING_FAILURE> failures;
    FBGEN_MGR_MURMEL preload;
    unsigned next_generator = 1;
    size_t live = 0;
    std::map<unsigned, FBGEN_SETTINGS> settings;
    std::vector<FBGEN_TEST_GENERATION> generations;
};

TEST_STATE& state() {
    static TEST_STATE s;
    return s;
}

// Records one call and answers whether a failure hook takes it.
bool enter(const char* op, unsigned generator, const std::string& block, const std::string& args) {
    TEST_STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.push_back({op, generator, block, std::string(op) + "(" + args + ")"});
    bool fail = false;
    for (auto it = s.failures.begin(); it != s.failures.end();) {
        if (it->op == op && --it->nth == 0) {
            fail = true;
            it = s.failures.erase(it);
        } else {
            ++it;
        }
    }
    return fail;
}

void keep_settings(unsigned generator, const FBGEN_SETTINGS& settings) {
    TEST_STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.settings[generator] = settings;
}

void keep_generation(unsigned generator, const std::string& block, const FBGEN_SETTINGS& settings) {
    TEST_STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.generations.push_back({generator, block, settings});
}

std::string flag(bool b) { return b ? "true" : "false"; }
std::string ptr(const void* p) { return p ? "data" : "null"; }
std::string num(uint64_t v) { return std::to_string(v); }
std::string join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ",") + p;
    return out;
}

// ---- bit helpers ------------------------------------------------------------

uint64_t bytes_for(uint64_t bits) { return (bits + 7) / 8; }

bool get_bit(const unsigned char* data, uint64_t k) { return ((data[k / 8] >> (k % 8)) & 1u) != 0; }

void put_bit(unsigned char* data, uint64_t k, bool v) {
    const unsigned char m = static_cast<unsigned char>(1u << (k % 8));
    data[k / 8] = static_cast<unsigned char>(v ? (data[k / 8] | m) : (data[k / 8] & ~m));
}

// Copies n bits of src from bit s into dst from bit d; whole bytes when both
// start on a byte, so loads of areas at their start are plain copies.
void copy_bits(unsigned char* dst, uint64_t d, const unsigned char* src, uint64_t s, uint64_t n) {
    if (d % 8 == 0 && s % 8 == 0) {
        std::memcpy(dst + d / 8, src + s / 8, n / 8);
        d += n / 8 * 8;
        s += n / 8 * 8;
        n %= 8;
    }
    for (uint64_t j = 0; j < n; ++j) put_bit(dst, d + j, get_bit(src, s + j));
}

// The first n bits of data; the bits beyond them in the last byte cleared.
std::vector<unsigned char> take_bits(const unsigned char* data, uint64_t n) {
    std::vector<unsigned char> out(data, data + bytes_for(n));
    if (n % 8 != 0) out.back() = static_cast<unsigned char>(out.back() & ((1u << (n % 8)) - 1u));
    return out;
}

// ---- description ------------------------------------------------------------

// One option-bit layout entry.
struct OB_RUN {
    uint32_t type;
    uint32_t first;  // bit index + bit offset
    uint32_t n_bits;
};

// What a generator knows of its family and device: the control-block
// width, the option-bit layout and height, its blocks in the order of
// "blocks" (the device entry's, when the device has one), the entry's
// frame-header section and feedback values.
struct DESCRIPTION {
    uint32_t width = 0;
    uint32_t option_height = 0;  // L, the option-bit block's length
    std::vector<OB_RUN> layout;
    std::vector<std::pair<DEVICEDB_BITGEN_BLOCK, uint64_t>> blocks;  // with the frameless byte size
    bool has_device = false;  // the device has an entry
    DEVICEDB_BITGEN_DEVICE device;
};

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool load_description(const std::string& family, const std::string& device, DESCRIPTION& out) {
    const DEVICEDB_TABLES& tables = devicedb_tables();
    const auto it = tables.npcf.find(lower(family));
    if (it == tables.npcf.end() || !it->second.has_bitgen) return false;
    const DEVICEDB_NPCF_ROW& row = it->second;
    out = DESCRIPTION{};
    out.width = row.cb_width;
    const std::string key = lower(device);
    for (const DEVICEDB_BITGEN_DEVICE& entry : row.bitgen_devices) {
        if (entry.pcf != key) continue;
        // A header section the builder would refuse describes no frames.
        if (entry.has_header && (entry.header.e == 0 || entry.header.f < entry.header.e)) return false;
        out.has_device = true;
        out.device = entry;
    }
    const std::vector<DEVICEDB_BITGEN_BLOCK>& described = out.has_device ? out.device.blocks : row.bitgen;
    for (const DEVICEDB_NPCF_BLOCK& b : row.blocks) {
        const auto d = std::find_if(described.begin(), described.end(),
                                    [&](const DEVICEDB_BITGEN_BLOCK& g) { return g.type == b.type; });
        if (d == described.end()) continue;
        out.blocks.emplace_back(*d, (uint64_t(b.length) + (b.add_one_word ? 1 : 0)) * row.cb_width / 8);
        if (b.type != k_option_block_type) continue;
        out.option_height = b.length;
        for (const DEVICEDB_NPCF_DYN_DATA& dyn : b.dyn_data)
            if (dyn.kind == 10)
                for (const DEVICEDB_NPCF_OB_DATA& ob : dyn.ob_datas)
                    out.layout.push_back({ob.type, ob.bit_index + ob.bit_offset, ob.n_bits});
    }
    return true;
}

// ---- frame-header layout ----------------------------------------------------
//
// The CRAM and ERAM frames of a device whose entry has a frame-header
// section (docs/bitgen.md, "Frame-header devices"). Frames are rows of
// little-endian 32-bit words.

// The three block-start words ahead of CRAM frame 0 in a generation with
// skip_phantombit_check off: the mark, the frame count, the block type.
constexpr uint32_t k_block_start_mark = 0xB5B5B5B5u;
constexpr uint32_t k_cram_block_type = 37;
// The last word of every frame-header CRAM and ERAM frame.
constexpr uint32_t k_frame_tail_word = 0xF0F0F0F0u;
// ERAM frames come in whole groups of this many.
constexpr uint64_t k_eram_frame_group = 512;

// Frames built by one generation: their bytes one after the other and where
// each starts (offsets[i] .. offsets[i + 1]).
struct LAID_OUT_FRAMES {
    std::vector<unsigned char> bytes;
    std::vector<uint64_t> offsets{0};

    uint32_t count() const { return uint32_t(offsets.size() - 1); }
};

// Word `index` of an area (bytes 4 x index on), 0 past its end.
uint32_t area_word(const std::vector<unsigned char>& area, uint64_t index) {
    const uint64_t at = 4 * index;
    if (at + 4 <= area.size())
        return uint32_t(area[at]) | uint32_t(area[at + 1]) << 8 | uint32_t(area[at + 2]) << 16 |
               uint32_t(area[at + 3]) << 24;
    uint32_t w = 0;
    for (uint64_t i = 0; i < 4 && at + i < area.size(); ++i) w |= uint32_t(area[at + i]) << (8 * i);
    return w;
}

void put_word(std::vector<unsigned char>& out, uint32_t w) {
    const unsigned char b[4] = {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                                static_cast<unsigned char>(w >> 16), static_cast<unsigned char>(w >> 24)};
    out.insert(out.end(), b, b + 4);
}

// The plain data of a frame: its slice of the area (`n` words from word
// `first`) with the words in reverse order and each word's 16-bit halves
// swapped. A bit permutation without padding: the data are zero (or all
// ones) exactly when the slice is.
void append_plain_words(const std::vector<unsigned char>& area, uint64_t first, uint32_t n, std::vector<uint32_t>& out) {
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t w = area_word(area, first + n - 1 - j);
        out.push_back(w << 16 | w >> 16);
    }
}

// A doubled 16-bit half: each pair of bits p becomes the nibble p | p << 2
// (the copy below the bit pair), so plain bit w of a doubled segment lies at
// 4 x (w / 2) + w mod 2 + 2.
uint32_t doubled_half(uint32_t half) {
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (uint32_t b = 0; b < 256; ++b)
            for (uint32_t i = 0; i < 4; ++i) {
                const uint32_t pair = (b >> (2 * i)) & 3u;
                t[b] = uint16_t(t[b] | ((pair | pair << 2) << (4 * i)));
            }
        return t;
    }();
    return uint32_t(table[half & 0xFFu]) | uint32_t(table[(half >> 8) & 0xFFu]) << 16;
}

unsigned flag_count(uint32_t d) { return unsigned(__builtin_popcount(d & 0xFu)); }

// The segment flags a frame is generated with: 0 outside d4_mode; in
// d4_mode the section's D, and for a D4 frame (D not 0) with fewer than
// min_d4_segments flags while enforce_d4_segments is set, the segments of
// enforce_d4_segments' low four bits added from the lowest until there are
// enough.
uint32_t frame_flags(uint32_t d, const FBGEN_SETTINGS& s) {
    if (!s.d4_mode) return 0;
    if (d == 0 || s.enforce_d4_segments == 0) return d;
    for (uint32_t bit = 0; bit < 4 && flag_count(d) < s.min_d4_segments; ++bit)
        if ((s.enforce_d4_segments >> bit) & 1u) d |= 1u << bit;
    return d;
}

// The data words of a D4 frame from its plain words (four segments of E
// words): segment positions 0 to 3 hold segment numbers 3 to 0; segment 0
// (the first segment) has room for E words, the others for F; a segment
// fills its room with its words and then its first words again, and a
// segment whose flag is set in `d` is doubled (each word as its doubled low
// half, then its doubled high half).
void append_d4_words(const std::vector<uint32_t>& plain, uint64_t from, uint32_t e, uint32_t f, uint32_t d,
                     std::vector<uint32_t>& out) {
    for (uint32_t pos = 0; pos < 4; ++pos) {
        const uint32_t number = 3 - pos;
        const uint32_t room = number == 0 ? e : f;
        const bool doubled = ((d >> number) & 1u) != 0;
        const uint64_t first = from + uint64_t(pos) * e;
        for (uint32_t j = 0; j < room; ++j) {
            const uint32_t w = plain[first + j % e];
            if (doubled) {
                out.push_back(doubled_half(w & 0xFFFFu));
                out.push_back(doubled_half(w >> 16));
            } else {
                out.push_back(w);
            }
        }
    }
}

const PGMIO_CRC& edcrc_engine() {
    static const PGMIO_CRC engine(pgmio_crc_models::CRC32_AUTOSAR);
    return engine;
}

// CRAM frames: [three block-start words, frame 0 only, skip_phantombit_check
// off] lead word 0 = the frame number, lead word 1 = the data word count,
// lead word 2 = the header word (D bits 0-3, F bits 4-17, E bits 18-31);
// the data (4 x E plain words, or the D4 words when D is not 0); one EDCRC
// word, two when D bit 0 is set; the tail word. The EDCRC words are
// CRC-32/AUTOSAR of the data bytes and, for the second, of the last 2 x E
// data words (the doubled first segment), or 0 without calculate_edcrc.
void lay_out_cram(const std::vector<unsigned char>& area, uint64_t bits, const DEVICEDB_BITGEN_HEADER& h,
                  const FBGEN_SETTINGS& s, LAID_OUT_FRAMES& out) {
    const uint64_t slice_words = 4ull * h.e;
    const uint64_t n = (bits + 32 * slice_words - 1) / (32 * slice_words);
    // At most: the block-start words, and per frame five words around data
    // of two doubled room words per plain word.
    out.bytes.reserve(12 + n * (24 + 8ull * (h.e + 3ull * h.f)));
    std::vector<uint32_t> plain;
    std::vector<uint32_t> data;
    for (uint64_t k = 0; k < n; ++k) {
        if (k == 0 && !s.skip_phantombit_check) {
            put_word(out.bytes, k_block_start_mark);
            put_word(out.bytes, uint32_t(n));
            put_word(out.bytes, k_cram_block_type);
        }
        const uint32_t d = frame_flags(k < h.d.size() ? h.d[k] : 0u, s);
        plain.clear();
        append_plain_words(area, k * slice_words, uint32_t(slice_words), plain);
        data.clear();
        if (d == 0) data.swap(plain);
        else append_d4_words(plain, 0, h.e, h.f, d, data);
        put_word(out.bytes, uint32_t(k));
        put_word(out.bytes, uint32_t(data.size()));
        put_word(out.bytes, d | h.f << 4 | h.e << 18);
        const uint64_t data_at = out.bytes.size();
        for (uint32_t w : data) put_word(out.bytes, w);
        const unsigned char* bytes = out.bytes.data() + data_at;
        const uint64_t data_bytes = 4ull * data.size();
        put_word(out.bytes, s.calculate_edcrc ? edcrc_engine().compute(bytes, data_bytes) : 0u);
        if (d & 1u) {
            const uint64_t first_segment = 8ull * h.e;
            bytes = out.bytes.data() + data_at;  // the buffer may have moved
            put_word(out.bytes, s.calculate_edcrc
                                    ? edcrc_engine().compute(bytes + data_bytes - first_segment, first_segment)
                                    : 0u);
        }
        put_word(out.bytes, k_frame_tail_word);
        out.offsets.push_back(out.bytes.size());
    }
}

// ERAM frames: lead word 0 = the data word count, lead word 1 = the frame
// number; the frame's plain data (frame_bytes of the area); the tail word.
// The count is rounded up to a whole number of 512-frame groups; frames past
// the area hold zero data.
void lay_out_eram(const std::vector<unsigned char>& area, uint64_t bits, uint32_t frame_bytes, LAID_OUT_FRAMES& out) {
    const uint32_t w = frame_bytes / 4;
    uint64_t n = (bits + 8ull * frame_bytes - 1) / (8ull * frame_bytes);
    n = (n + k_eram_frame_group - 1) / k_eram_frame_group * k_eram_frame_group;
    out.bytes.reserve(n * (frame_bytes + 12));
    std::vector<uint32_t> plain;
    for (uint64_t k = 0; k < n; ++k) {
        put_word(out.bytes, w);
        put_word(out.bytes, uint32_t(k));
        plain.clear();
        append_plain_words(area, k * w, w, plain);
        for (uint32_t x : plain) put_word(out.bytes, x);
        put_word(out.bytes, k_frame_tail_word);
        out.offsets.push_back(out.bytes.size());
    }
}

// ---- blocks -----------------------------------------------------------------

struct AREA {
    std::string name;
    uint32_t bits = 0;
    std::vector<unsigned char> data;  // bytes_for(bits), zero until written
    std::vector<unsigned char> shadow;
};

// A loaded image area of a framed block, cut into frames of the block's size.
struct PART {
    std::vector<unsigned char> data;
    uint64_t bits = 0;
};

class GENERATOR;

class BLOCK final : public FBGEN_IBLOCK {
public:
    BLOCK(const GENERATOR& gen, const DEVICEDB_BITGEN_BLOCK& desc, uint64_t frameless_bytes,
          const DESCRIPTION& family);

    const std::string& get_name() const override { return m_name; }
    int write_data(const std::string& name, const unsigned char* bytes, uint32_t first_bit, uint32_t n_bits,
                   int flags) override;
    int write_shadow(const std::string& name, const unsigned char* bytes, uint32_t n_bits) override;
    int load_image_data(uint32_t selector, const unsigned char* bytes, uint32_t n_bits, int flags) override;
    int set_field(const std::string& data_name, const std::string& block_name, const unsigned char* bytes,
                  uint32_t n_bits, int flags) override;
    uint32_t get_field_bits(const std::string& data_name, const std::string& block_name) const override;
    uint32_t get_data_bits(const std::string& name) const override;
    int commit() override;
    uint64_t get_byte_size() const override;
    uint32_t get_kind() const override;
    uint32_t get_block_type() const override;
    uint32_t get_frame_count() const override;
    uint32_t get_frame_bytes(uint32_t i) const override;
    void copy_frame(uint32_t i, unsigned char* buffer) const override;
    void copy_data(unsigned char* buffer) const override;

    // Unrecorded forms of the collection calls, for the generator itself.
    uint32_t type() const { return m_type; }
    uint32_t kind() const { return m_kind; }
    bool cram_loaded() const { return m_kind == FBGEN_KIND_CRAM && m_parts[0].bits > 0; }
    // Whether generate(name) can build the block: a block cut into frames
    // needs a load.
    bool buildable() const {
        if (!framed() || option_block()) return true;
        return std::any_of(m_parts.begin(), m_parts.end(), [](const PART& p) { return p.bits > 0; });
    }
    // Builds the block's frames with the generation's settings (frame-header
    // layout only: plain frames are cut from the load when collected).
    void build(const FBGEN_SETTINGS& settings);
    uint64_t cram_bits() const { return m_parts.empty() ? 0 : m_parts[0].bits; }
    uint32_t frame_size() const { return m_frame_bytes; }
    // Bytes of a regular (non-D4) CRAM frame of the frame-header layout.
    uint32_t regular_frame_bytes() const { return m_frame_bytes + 20; }
    bool laid_out() const { return m_header != nullptr || m_eram_layout; }
    uint32_t frames() const;
    uint64_t byte_size() const;
    // The frame's bytes into buffer (get_frame_bytes(i) of them).
    void frame(uint32_t i, unsigned char* buffer) const;
    // The block's bytes (byte_size() of them): its frames one after the
    // other, or a frameless block's areas.
    void data(unsigned char* buffer) const;

private:
    bool framed() const { return m_kind == FBGEN_KIND_IOCSR || m_kind == FBGEN_KIND_CRAM || m_kind == FBGEN_KIND_ERAM; }
    bool generated() const;
    bool option_block() const { return m_type == k_option_block_type; }
    AREA* area(const std::string& name);
    const AREA* area(const std::string& name) const;
    // Width of an option-bit field of the layout; 0 when the layout lacks it.
    uint32_t option_field_bits(const std::string& name) const;
    uint64_t option_region_bytes() const;
    void write_option_field(uint32_t type, const unsigned char* value, uint32_t n_bits);
    std::string args(std::initializer_list<std::string> parts) const { return join(parts); }
    bool enter_call(const char* op, const std::string& a) const;

    const GENERATOR& m_gen;
    std::string m_name;
    uint32_t m_type;
    uint32_t m_kind;
    uint32_t m_frame_bytes;
    uint64_t m_frameless_bytes;
    uint32_t m_width;
    uint32_t m_height;  // option-bit block: L
    std::vector<OB_RUN> m_layout;
    std::map<std::string, uint32_t> m_option_fields;  // name -> option-bit type
    std::vector<AREA> m_areas;  // option-bit block: [0] is "OPTION_BITS" (L x W bits)
    std::vector<PART> m_parts;  // framed blocks: CRAM/ERAM [0]; IOCSR CFF [0], MCU [1]
    // Frame-header devices: the CRAM block's section (null elsewhere), the
    // ERAM block's layout flag, and the frames of the last build.
    const DEVICEDB_BITGEN_HEADER* m_header = nullptr;
    bool m_eram_layout = false;
    bool m_built = false;  // generate(name) built this block
    LAID_OUT_FRAMES m_laid_out;
    struct PENDING_FIELD {
        std::string data_name;
        std::string block_name;
        std::vector<unsigned char> value;
        uint32_t n_bits;
    };
    std::vector<PENDING_FIELD> m_pending;
};

class GENERATOR final : public FBGEN_IGEN {
public:
    explicit GENERATOR(unsigned id) : m_id(id) {}
    ~GENERATOR() override {
        keep_settings(m_id, m_settings);
        TEST_STATE& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        --s.live;
    }

    void set_family_name(const std::string& name) override {
        enter("set_family_name", m_id, "", name);
        m_family = name;
    }
    void set_device_name(const std::string& name) override {
        enter("set_device_name", m_id, "", name);
        m_device = name;
    }
    int initialize(bool flag1, bool flag2, bool flag3, void* reserved, int version) override;
    FBGEN_IBLOCK* get_block(const std::string& name, int index) override {
        if (enter("get_block", m_id, "", join({name, num(uint64_t(index))})) || index != 0) return nullptr;
        return find(name);
    }
    FBGEN_IBLOCK* get_block_at(uint32_t index) override {
        if (enter("get_block_at", m_id, "", num(index)) || index >= m_blocks.size()) return nullptr;
        return m_blocks[index].get();
    }
    uint32_t get_block_count() const override {
        enter("get_block_count", m_id, "", "");
        return uint32_t(m_blocks.size());
    }
    int register_block(const std::string& name) override;
    bool generate() override;
    FBGEN_SETTINGS* get_settings() override {
        enter("get_settings", m_id, "", "");
        return &m_settings;
    }
    FBGEN_MGR_MURMEL* get_mgr_murmel() override {
        enter("get_mgr_murmel", m_id, "", "");
        return &m_feedback;
    }

    unsigned id() const { return m_id; }
    bool generated() const { return m_generated; }
    bool generate(const std::string& block_name) override;

private:
    BLOCK* find(const std::string& name) const {
        for (const auto& b : m_blocks)
            if (b->get_name() == name) return b.get();
        return nullptr;
    }
    void add_block(const std::pair<DEVICEDB_BITGEN_BLOCK, uint64_t>& d) {
        m_blocks.push_back(std::make_unique<BLOCK>(*this, d.first, d.second, m_description));
    }

    unsigned m_id;
    std::string m_family;
    std::string m_device;
    bool m_initialized = false;
    bool m_generated = false;
    DESCRIPTION m_description;
    std::vector<std::unique_ptr<BLOCK>> m_blocks;
    FBGEN_SETTINGS m_settings;
    FBGEN_MGR_MURMEL m_feedback;
};

BLOCK::BLOCK(const GENERATOR& gen, const DEVICEDB_BITGEN_BLOCK& desc, uint64_t frameless_bytes,
             const DESCRIPTION& family)
    : m_gen(gen), m_name(desc.name), m_type(desc.type), m_kind(desc.kind), m_frame_bytes(desc.frame_bytes),
      m_frameless_bytes(frameless_bytes), m_width(family.width), m_height(family.option_height) {
    if (option_block()) {
        m_layout = family.layout;
        for (const DEVICEDB_BITGEN_FIELD& f : desc.fields) m_option_fields[f.name] = f.type;
        AREA options;
        options.name = "OPTION_BITS";
        options.bits = m_height * m_width;
        options.data.assign(bytes_for(options.bits), 0);
        m_areas.push_back(std::move(options));
    }
    for (const DEVICEDB_BITGEN_AREA& a : desc.areas) {
        AREA area;
        area.name = a.name;
        area.bits = a.bits;
        area.data.assign(bytes_for(a.bits), 0);
        m_areas.push_back(std::move(area));
    }
    if (framed()) m_parts.resize(m_kind == FBGEN_KIND_IOCSR ? 2 : 1);
    if (family.has_device && family.device.has_header) {
        if (m_kind == FBGEN_KIND_CRAM) m_header = &family.device.header;
        if (m_kind == FBGEN_KIND_ERAM) m_eram_layout = true;
    }
}

bool BLOCK::generated() const { return m_gen.generated() || m_built; }

void BLOCK::build(const FBGEN_SETTINGS& settings) {
    m_built = true;
    if (!laid_out()) return;
    m_laid_out = LAID_OUT_FRAMES{};
    if (m_parts[0].bits == 0) return;
    if (m_header != nullptr) lay_out_cram(m_parts[0].data, m_parts[0].bits, *m_header, settings, m_laid_out);
    else lay_out_eram(m_parts[0].data, m_parts[0].bits, m_frame_bytes, m_laid_out);
}

bool BLOCK::enter_call(const char* op, const std::string& a) const { return enter(op, m_gen.id(), m_name, a); }

AREA* BLOCK::area(const std::string& name) {
    for (AREA& a : m_areas)
        if (a.name == name) return &a;
    return nullptr;
}

const AREA* BLOCK::area(const std::string& name) const { return const_cast<BLOCK*>(this)->area(name); }

uint32_t BLOCK::option_field_bits(const std::string& name) const {
    const auto it = m_option_fields.find(name);
    if (it == m_option_fields.end()) return 0;
    uint32_t bits = 0;
    for (const OB_RUN& r : m_layout)
        if (r.type == it->second) bits += r.n_bits;
    return bits;
}

int BLOCK::write_data(const std::string& name, const unsigned char* bytes, uint32_t first_bit, uint32_t n_bits,
                      int flags) {
    if (enter_call("write_data", args({name, ptr(bytes), num(first_bit), num(n_bits), num(uint64_t(flags))})))
        return 1;
    AREA* a = area(name);
    if (a == nullptr || bytes == nullptr || flags != 0 || uint64_t(first_bit) + n_bits > a->bits) return 1;
    copy_bits(a->data.data(), first_bit, bytes, 0, n_bits);
    return 0;
}

int BLOCK::write_shadow(const std::string& name, const unsigned char* bytes, uint32_t n_bits) {
    if (enter_call("write_shadow", args({name, ptr(bytes), num(n_bits)}))) return 1;
    AREA* a = area(name);
    if (a == nullptr || bytes == nullptr || n_bits > a->bits) return 1;
    a->shadow = take_bits(bytes, n_bits);
    return 0;
}

int BLOCK::load_image_data(uint32_t selector, const unsigned char* bytes, uint32_t n_bits, int flags) {
    if (enter_call("load_image_data", args({num(selector), ptr(bytes), num(n_bits), num(uint64_t(flags))}))) return 1;
    if (bytes == nullptr || n_bits == 0 || flags != 0) return 1;
    size_t part = 0;
    if (m_kind == FBGEN_KIND_CRAM && selector == FBGEN_AREA_CRAM) part = 0;
    else if (m_kind == FBGEN_KIND_ERAM && selector == FBGEN_AREA_ERAM) part = 0;
    else if (m_kind == FBGEN_KIND_IOCSR && selector == FBGEN_AREA_CFF) part = 0;
    else if (m_kind == FBGEN_KIND_IOCSR && selector == FBGEN_AREA_MCU) part = 1;
    else return 1;
    m_parts[part].data = take_bits(bytes, n_bits);
    m_parts[part].bits = n_bits;
    return 0;
}

int BLOCK::set_field(const std::string& data_name, const std::string& block_name, const unsigned char* bytes,
                     uint32_t n_bits, int flags) {
    if (enter_call("set_field", args({data_name, block_name, ptr(bytes), num(n_bits), num(uint64_t(flags))})))
        return 1;
    const uint32_t width = get_field_bits(data_name, block_name);
    if (width == 0 || n_bits > width || flags != 0 || (bytes == nullptr && n_bits > 0)) return 1;
    // The field takes the low n_bits bits of the value; its other bits are 0.
    std::vector<unsigned char> value(bytes_for(width), 0);
    if (n_bits > 0) copy_bits(value.data(), 0, bytes, 0, n_bits);
    m_pending.push_back({data_name, block_name, std::move(value), width});
    return 0;
}

uint32_t BLOCK::get_field_bits(const std::string& data_name, const std::string& block_name) const {
    if (option_block() && block_name == "OPTION_BITS") return option_field_bits(data_name);
    const AREA* a = area(block_name);
    return a != nullptr && a->name == data_name ? a->bits : 0;
}

uint32_t BLOCK::get_data_bits(const std::string& name) const {
    const AREA* a = area(name);
    return a ? a->bits : 0;
}

void BLOCK::write_option_field(uint32_t type, const unsigned char* value, uint32_t n_bits) {
    // The layout's runs of the type take consecutive value bits, in layout
    // order, at their option-bit positions.
    uint32_t k = 0;
    for (const OB_RUN& r : m_layout) {
        if (r.type != type) continue;
        for (uint32_t j = 0; j < r.n_bits && k < n_bits; ++j, ++k) {
            const uint64_t q = uint64_t(r.first) + j;
            if (q < m_areas[0].bits) put_bit(m_areas[0].data.data(), q, get_bit(value, k));
        }
    }
}

int BLOCK::commit() {
    if (enter_call("commit", "")) return 1;
    for (const PENDING_FIELD& f : m_pending) {
        if (option_block() && f.block_name == "OPTION_BITS") {
            write_option_field(m_option_fields.at(f.data_name), f.value.data(), f.n_bits);
        } else {
            AREA* a = area(f.block_name);
            copy_bits(a->data.data(), 0, f.value.data(), 0, f.n_bits);
        }
    }
    m_pending.clear();
    return 0;
}

// The option area of L x W bits, then 16 bits more when W is 32, then the
// CRC-16: the part of the frame the option-bit layout describes.
uint64_t BLOCK::option_region_bytes() const {
    const uint64_t n = uint64_t(m_height) * m_width + (m_width == 8 ? 0 : 16);
    return bytes_for(n + 16);
}

uint32_t BLOCK::frames() const {
    if (!generated()) return 0;
    if (option_block()) return 1;
    if (!framed()) return 0;
    if (laid_out()) return m_laid_out.count();
    uint64_t n = 0;
    for (const PART& p : m_parts) n += (p.bits + 8ull * m_frame_bytes - 1) / (8ull * m_frame_bytes);
    return uint32_t(n);
}

uint64_t BLOCK::byte_size() const {
    if (option_block()) return get_frame_bytes(0);
    if (framed() && laid_out()) return frames() == 0 ? 0 : m_laid_out.bytes.size();
    if (framed()) return uint64_t(frames()) * m_frame_bytes;
    return m_frameless_bytes;
}

uint64_t BLOCK::get_byte_size() const {
    enter_call("get_byte_size", "");
    return byte_size();
}

uint32_t BLOCK::get_kind() const {
    enter_call("get_kind", "");
    return m_kind;
}

uint32_t BLOCK::get_block_type() const {
    enter_call("get_block_type", "");
    return m_type;
}

uint32_t BLOCK::get_frame_count() const {
    enter_call("get_frame_count", "");
    return frames();
}

uint32_t BLOCK::get_frame_bytes(uint32_t i) const {
    if (i >= frames()) return 0;
    if (laid_out()) return uint32_t(m_laid_out.offsets[i + 1] - m_laid_out.offsets[i]);
    if (!option_block()) return m_frame_bytes;
    uint64_t n = option_region_bytes();
    for (size_t a = 1; a < m_areas.size(); ++a) n += m_areas[a].data.size();
    return uint32_t(n);
}

void BLOCK::frame(uint32_t i, unsigned char* buffer) const {
    const uint32_t size = get_frame_bytes(i);
    std::memset(buffer, 0, size);
    if (option_block()) {
        // Option-bit position q lies in word q mod L, bit line q div L.
        const AREA& options = m_areas[0];
        for (uint64_t q = 0; q < options.bits; ++q)
            if (get_bit(options.data.data(), q)) put_bit(buffer, (q % m_height) * m_width + q / m_height, true);
        const uint64_t n = uint64_t(m_height) * m_width + (m_width == 8 ? 0 : 16);
        const uint16_t crc = PROGSHARED::calculate_crc16(buffer, 0, n, 0xFFFF, 0xA001);
        for (uint64_t j = 0; j < 16; ++j) put_bit(buffer, n + j, ((crc >> j) & 1u) != 0);
        uint64_t at = option_region_bytes();
        for (size_t a = 1; a < m_areas.size(); ++a) {
            std::memcpy(buffer + at, m_areas[a].data.data(), m_areas[a].data.size());
            at += m_areas[a].data.size();
        }
        return;
    }
    if (laid_out()) {
        std::memcpy(buffer, m_laid_out.bytes.data() + m_laid_out.offsets[i], size);
        return;
    }
    // Framed blocks: the parts in order, each cut into whole frames.
    uint64_t index = i;
    for (const PART& p : m_parts) {
        const uint64_t count = (p.bits + 8ull * m_frame_bytes - 1) / (8ull * m_frame_bytes);
        if (index < count) {
            const uint64_t from = index * m_frame_bytes;
            std::memcpy(buffer, p.data.data() + from, std::min<uint64_t>(m_frame_bytes, p.data.size() - from));
            return;
        }
        index -= count;
    }
}

void BLOCK::copy_frame(uint32_t i, unsigned char* buffer) const {
    if (buffer != nullptr && i < frames()) frame(i, buffer);
}

void BLOCK::copy_data(unsigned char* buffer) const {
    enter_call("copy_data", ptr(buffer));
    if (buffer != nullptr) data(buffer);
}

void BLOCK::data(unsigned char* buffer) const {
    if (option_block() || framed()) {
        uint64_t at = 0;
        for (uint32_t i = 0; i < frames(); ++i) {
            frame(i, buffer + at);
            at += get_frame_bytes(i);
        }
        return;
    }
    // A frameless block: its areas one after the other from bit 0.
    std::memset(buffer, 0, m_frameless_bytes);
    uint64_t at = 0;
    for (const AREA& a : m_areas) {
        copy_bits(buffer, at, a.data.data(), 0, a.bits);
        at += a.bits;
    }
}

int GENERATOR::initialize(bool flag1, bool flag2, bool flag3, void* reserved, int version) {
    if (enter("initialize", m_id, "", join({flag(flag1), flag(flag2), flag(flag3), ptr(reserved), num(uint64_t(version))})))
        return 1;
    m_blocks.clear();
    m_generated = false;
    m_initialized = false;
    if (version != k_description_version || !load_description(m_family, m_device, m_description)) return 1;
    // A frame-header device starts from its section's settings.
    if (m_description.has_device && m_description.device.has_header) {
        const DEVICEDB_BITGEN_HEADER& h = m_description.device.header;
        m_settings.d4_mode = h.d4_mode;
        m_settings.calculate_edcrc = h.calculate_edcrc;
        m_settings.min_d4_segments = h.min_d4_segments;
    }
    // With flag2 (the mirror generator) only the option-bit block is made;
    // register_block adds the others.
    for (const auto& d : m_description.blocks)
        if (!flag2 || d.first.type == k_option_block_type) add_block(d);
    m_initialized = true;
    keep_settings(m_id, m_settings);
    return 0;
}

int GENERATOR::register_block(const std::string& name) {
    if (enter("register_block", m_id, "", name)) return 1;
    if (find(name) != nullptr) return 0;
    for (const auto& d : m_description.blocks) {
        if (d.first.name == name) {
            add_block(d);
            return 0;
        }
    }
    return 1;
}

bool GENERATOR::generate() {
    if (enter("generate", m_id, "", "")) return false;
    const BLOCK* cram = nullptr;
    for (const auto& b : m_blocks)
        if (b->cram_loaded()) cram = b.get();
    if (!m_initialized || cram == nullptr) return false;
    m_generated = true;
    for (const auto& b : m_blocks) b->build(m_settings);

    // The feedback: the frame counts, or the values the device's entry
    // gives; a frame-header device's non-D4 size is its regular CRAM frame.
    FBGEN_MGR_MURMEL& fb = m_feedback;
    uint32_t eram_frames = 0;
    for (const auto& b : m_blocks)
        if (b->kind() == FBGEN_KIND_ERAM) eram_frames += b->frames();
    const uint64_t frame_bits = 8ull * cram->frame_size();
    const DEVICEDB_BITGEN_DEVICE* entry = m_description.has_device ? &m_description.device : nullptr;
    fb.pr_write_count = entry && entry->pr_write_count != 0 ? entry->pr_write_count : cram->frames();
    fb.pr_read_count = entry && entry->pr_read_count != 0 ? entry->pr_read_count : eram_frames;
    fb.cram_non_d4_frame_size = cram->laid_out() ? cram->regular_frame_bytes() : cram->frame_size();
    fb.cram_pr_fail_to_write_last_frame =
        cram->cram_bits() % frame_bits != 0 || (entry && entry->pr_fail_to_write_last_frame);

    // CRC-32 (zlib's) of the blocks' bytes in block order, a frame at a
    // time: the frames, or a frameless block's data.
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<unsigned char> buffer;
    for (const auto& b : m_blocks) {
        const uint32_t n = b->frames();
        if (n == 0 && b->byte_size() > 0) {
            buffer.assign(b->byte_size(), 0);
            b->data(buffer.data());
            crc = crc32(crc, buffer.data(), uInt(buffer.size()));
        }
        for (uint32_t i = 0; i < n; ++i) {
            buffer.assign(b->get_frame_bytes(i), 0);
            b->frame(i, buffer.data());
            crc = crc32(crc, buffer.data(), uInt(buffer.size()));
        }
    }
    fb.crc = uint32_t(crc);

    // One fault per location: its CRAM frame and the bit inside it.
    for (uint32_t location : m_settings.fault_injection_locations) {
        const std::vector<uint32_t> entry{uint32_t(location / frame_bits), uint32_t(location % frame_bits)};
        fb.cram_injected_faults.push_back(entry);
        fb.cram_injected_bs_faults.push_back(entry);
        fb.cram_injected_edcrc_faults.push_back(entry);
    }
    {
        TEST_STATE& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
        append(fb.ob_updates, s.preload.ob_updates);
        append(fb.cram_injected_faults, s.preload.cram_injected_faults);
        append(fb.cram_injected_bs_faults, s.preload.cram_injected_bs_faults);
        append(fb.cram_injected_edcrc_faults, s.preload.cram_injected_edcrc_faults);
        s.preload = FBGEN_MGR_MURMEL{};
    }
    keep_settings(m_id, m_settings);
    return true;
}

bool GENERATOR::generate(const std::string& block_name) {
    if (enter("generate", m_id, "", block_name)) return false;
    BLOCK* block = find(block_name);
    if (!m_initialized || block == nullptr || !block->buildable()) return false;
    block->build(m_settings);
    keep_settings(m_id, m_settings);
    keep_generation(m_id, block_name, m_settings);
    return true;
}

class FACTORY final : public FBGEN_IGEN_FACTORY {
public:
    FBGEN_IGEN* create() override {
        if (enter("create", 0, "", "")) return nullptr;
        TEST_STATE& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.live;
        return new GENERATOR(s.next_generator++);
    }
};

}  // namespace

FBGEN_IGEN_FACTORY* fbgen_get_factory() {
    static FACTORY factory;
    if (enter("fbgen_get_factory", 0, "", "")) return nullptr;
    return &factory;
}

void fbgen_test_reset() {
    TEST_STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.clear();
    s.failures.clear();
    s.preload = FBGEN_MGR_MURMEL{};
    s.next_generator = 1;
    s.settings.clear();
    s.generations.clear();
}

std::vector<FBGEN_TEST_CALL> fbgen_test_call_log() {
    TEST_STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.log;
}

void fbgen_test_fail_call(const std::string& op, unsigned nth) {
    if (nth == 0) return;
    TEST_STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failures.push_back({op, nth});
}

void fbgen_test_preload_feedback(const FBGEN_MGR_MURMEL& feedback) {
    TEST_STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.preload = feedback;
}

size_t fbgen_test_live_generators() {
    TEST_STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.live;
}

FBGEN_SETTINGS fbgen_test_settings(unsigned generator) {
    TEST_STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.settings.find(generator);
    return it == s.settings.end() ? FBGEN_SETTINGS{} : it->second;
}

std::vector<FBGEN_TEST_GENERATION> fbgen_test_generations() {
    TEST_STATE& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.generations;
}
