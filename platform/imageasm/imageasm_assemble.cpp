// The image assembler stand-in's assembly side: the assembler-features
// packet (encoder for fixture writers, decoder for the SOF reader), the
// blocks that create_bitstream and create_special_bitstream hand back, the
// descriptor editors and the record of calls that tests read. Formats and
// offsets: docs/imageasm.md.
//
// Callers: the generator bridge's assembler road and the engine's pointer
// operations (through imageasm.h), the SOF reader in imageasm.cpp
// (decode_features), the sample maker and test fixture writers
// (encode_features_packet).
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "basekit/byte_order.h"
#include "imageasm/imageasm.h"
#include "imageasm/imageasm_internal.h"
#include "imageasm/imageasm_rbf_reader.h"
#include "pathkit/fio_temp_output.h"
#include "progshared/crc_engine.h"

namespace {

// ---- features packet --------------------------------------------------------

constexpr char k_features_magic[4] = {'B', 'A', 'F', '1'};
// The byte that opens an entry in the packet and decides how the rest of it is read. The values
// are part of the byte format, so renumbering one makes packets written earlier decode differently
// or fail.
enum FEATURE_ENTRY : uint8_t {
    ENTRY_BOOL = 1,
    ENTRY_VALUE = 2,
    ENTRY_ENUM = 3,
    ENTRY_BYTES = 4,
    ENTRY_FULL_DATA = 5,
    ENTRY_PERIPHERY_DATA = 6,
};

// Appends low byte first, so 0x01020304 goes out as 04 03 02 01, the order CURSOR::u32 reads back.
void put_le32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The length goes into one byte, hence the 1 to 255 range; an empty name is refused here because
// CURSOR::name refuses length 0 too. The check comes before the first push, so a refusal appends
// nothing.
bool put_name(std::vector<uint8_t>& out, const std::string& name) {
    if (name.empty() || name.size() > 255) return false;
    out.push_back(uint8_t(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    return true;
}

// The count is 32 bits wide, so the size is checked before the cast could cut it. An empty vector
// is valid and becomes four zero bytes.
bool put_bytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    if (bytes.size() > UINT32_MAX) return false;
    put_le32(out, uint32_t(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
}

// The one reader of a features payload: every take checks what is left.
class CURSOR {
public:
    // Borrows the bytes without copying them: the payload must outlive the cursor.
    CURSOR(const uint8_t* p, size_t n) : m_p(p), m_left(n) {}
    // The decoder's loop condition. An entry is either consumed whole or ends the decoding, so
    // this turns true only on an entry boundary.
    bool done() const { return m_left == 0; }
    bool u8(uint8_t& v) {
        if (m_left < 1) return false;
        v = *m_p;
        skip(1);
        return true;
    }
    // A refused take moves nothing and leaves v as it was; with 3 bytes left this returns false
    // and the 3 bytes remain.
    bool u32(uint32_t& v) {
        if (m_left < 4) return false;
        v = gen_load_le32(m_p);
        skip(4);
        return true;
    }
    // n comes straight from the packet, so it is compared with the bytes left before assign
    // allocates. A count of 0xFFFFFFFF in a short packet is refused without a large allocation; a
    // count of 0 gives an empty vector and succeeds.
    bool bytes(size_t n, std::vector<uint8_t>& out) {
        if (m_left < n) return false;
        out.assign(m_p, m_p + n);
        skip(n);
        return true;
    }
    // Unlike the other takes, this one may fail after using up the length byte. That does no harm
    // as long as the caller drops the whole packet on a failure, as decode_features does.
    bool name(std::string& out) {
        uint8_t n = 0;
        if (!u8(n) || n == 0 || m_left < n) return false;
        out.assign(reinterpret_cast<const char*>(m_p), n);
        skip(n);
        return true;
    }

private:
    // Does no check of its own: the caller must have compared n with m_left, or m_left would wrap
    // around to a huge value.
    void skip(size_t n) {
        m_p += n;
        m_left -= n;
    }
    // Moves in step with m_left, through skip alone, so that the two together describe the unread
    // rest.
    const uint8_t* m_p;
    size_t m_left;
};

// The reader's refusals: features the assembler could never have produced
// together, so that the bridge's invariants stay invariants.
std::string disagreement(const BITASM_FEATURES& f) {
    // An empty result means the features agree; otherwise the text is the reason, which
    // decode_features hands on as its detail. The first disagreement found ends the check.
    for (const auto* list : {&f.full_data, &f.periphery_data})
        for (const BITASM_DATA& block : *list)
            if (!bitasm_is_data_type(block.type)) return "data type " + std::to_string(block.type);
    if (!f.periphery_data.empty() && f.full_data.empty()) return "periphery data without full data";
    // A missing flag counts as false.
    const auto cvp = f.info.bools.find("cvp_capable");
    const bool cvp_capable = cvp != f.info.bools.end() && cvp->second;
    // The comparison binds tighter than the &&: with full data, periphery data must be there
    // exactly when cvp_capable is true. Full data, no periphery data and cvp_capable = true is
    // refused. Without full data the flag is not compared at all, so a packet holding just
    // settings passes.
    if (!f.full_data.empty() && !f.periphery_data.empty() != cvp_capable)
        return "periphery data disagree with cvp_capable";
    // The order is checked only when hps_present is true; an hps_config_order without that flag is
    // accepted with whatever value it has.
    const auto hps = f.info.bools.find("hps_present");
    if (hps != f.info.bools.end() && hps->second) {
        const auto order = f.info.enums.find("hps_config_order");
        if (order == f.info.enums.end()) return "hps_present without hps_config_order";
        if (order->second != 1 && order->second != 2)
            return "hps_present with hps_config_order " + std::to_string(order->second);
    }
    return {};
}

// ---- recorded calls and hooks -------------------------------------------------

// Calls kept for tests; a long-running process keeps only the latest.
constexpr size_t k_max_recorded_calls = 4096;

// The lock guards the three containers below it. Being a set, fail_next holds a name once: arming
// the same name twice before the call still fails a single call.
struct STATE {
    std::mutex lock;
    std::deque<BITASM_CALL> calls;
    std::set<std::string> fail_next;
    std::vector<BITASM_MSG> queued_messages;
};

// The first call creates the object, and the language makes that first call thread-safe; the
// members still need s.lock at each use.
STATE& state() {
    static STATE* s = new STATE();  // lives for the process; no exit-time order issue
    return *s;
}

// Records the call; true when the test asked this call to fail.
bool record(std::string name, std::vector<std::string> args) {
    STATE& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The erase both asks and disarms, so one request fails one call. It must stay ahead of the
    // push below, which moves name away.
    const bool fail = s.fail_next.erase(name) != 0;
    // Room is made before the push, so the deque holds at most 4096 calls: number 4097 drops the
    // first one.
    if (s.calls.size() == k_max_recorded_calls) s.calls.pop_front();
    s.calls.push_back(BITASM_CALL{std::move(name), std::move(args)});
    return fail;
}

// Appends behind what the caller's list already holds, in queued order, then empties the queue so
// that a message is delivered once. The create functions call this after their failure check, so a
// call that was told to fail leaves the queue for the next one.
void take_queued_messages(std::vector<BITASM_MSG>& messages) {
    STATE& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (BITASM_MSG& m : s.queued_messages) messages.push_back(std::move(m));
    s.queued_messages.clear();
}

// Fixed width of eight uppercase digits: 0x2A becomes 0000002A. Recorded arguments are compared as
// text, so the width matters to whoever reads them.
std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// Joins with commas and no spaces: 16 and 255 give 0x10,0xFF, and an empty list gives an empty
// text. The longest item is a comma, 0x, 16 digits and the NUL, 20 bytes of the 24.
std::string list_text(const std::vector<uint64_t>& values) {
    std::string text;
    for (uint64_t v : values) {
        char item[24];
        std::snprintf(item, sizeof item, "%s0x%llX", text.empty() ? "" : ",", static_cast<unsigned long long>(v));
        text += item;
    }
    return text;
}

// ---- blocks ---------------------------------------------------------------------

constexpr uint32_t k_section_size = 4096;
// With this width the name starts at byte 8, the title at 72 and the index at 136. The 8 bytes in
// front hold the marker and the descriptor's size.
constexpr size_t k_text_field = 64;
constexpr uint32_t k_name_offset = 8;
constexpr uint32_t k_title_offset = k_name_offset + k_text_field;
constexpr uint32_t k_index_offset = k_title_offset + k_text_field;

// Copies at most 63 bytes and writes no NUL itself: the field must already be zeroed, as assemble
// does, for the text to end. A text of 64 characters loses its last one.
void store_text(uint8_t* p, const std::string& text) {
    std::memcpy(p, text.data(), text.size() < k_text_field ? text.size() : k_text_field - 1);
}

// FNV-1a of the texts that name a block list: the seed of its filler bytes.
uint8_t seed_of(const std::string& device, const std::string& title) {
    uint32_t h = 2166136261u;
    // The two texts are hashed as one run, device first, so the same device and title give the
    // same filler on every run.
    for (const std::string* text : {&device, &title})
        for (unsigned char c : *text) h = (h ^ c) * 16777619u;
    // Keeps the low 8 bits, all that the filler needs.
    return uint8_t(h);
}

// A main section of `type`: its first word is the IO marker (type 3) or the
// type, then filler (byte i = i + seed).
BITASM_DATA section(uint32_t type, uint8_t seed) {
    // The filler goes in first and the word then overwrites bytes 0 to 3, so filler shows from
    // byte 4 on. It wraps at 256: with seed 5, byte 10 is 15 and byte 255 is 4.
    BITASM_DATA block;
    block.type = type;
    block.bytes.resize(k_section_size);
    for (uint32_t i = 0; i < k_section_size; ++i) block.bytes[i] = uint8_t(i + seed);
    gen_store_le32(block.bytes.data(), type == BITASM_TYPE_IO_MAIN ? BITASM_IO_MARKER : type);
    return block;
}

// The type-1 block that hands a replacement text back: its byte count, the
// text, NUL bytes up to a multiple of 4.
BITASM_DATA text_block(const std::string& text) {
    // The size rounds count plus text up to a multiple of 4: a 5-byte text takes (4 + 5 + 3) / 4 *
    // 4 = 12 bytes, 3 of them padding, and an empty text takes 4.
    BITASM_DATA block;
    block.type = BITASM_TYPE_GENERAL;
    // Sized once, zero-filled, then the count and the text stored in place.
    block.bytes.assign((4 + text.size() + 3) / 4 * 4, 0);
    // The true length, not the padded one, so a reader can tell the text from the NUL bytes behind
    // it.
    gen_store_le32(block.bytes.data(), uint32_t(text.size()));
    if (!text.empty()) std::memcpy(block.bytes.data() + 4, text.data(), text.size());
    return block;
}

// The blocks of one list: a descriptor (type 2) for each 2 in `layout`, the
// sections behind it, which its main-image pointers name (byte offsets from
// the descriptor's start). Decision pointers start unset (all ones).
std::vector<BITASM_DATA> assemble(const std::vector<uint32_t>& layout, const std::string& device,
                                  const std::string& title) {
    const uint8_t seed = seed_of(device, title);
    std::vector<BITASM_DATA> blocks;
    // An index, not a pointer: push_back may move the blocks, and a pointer to the descriptor
    // would then dangle.
    size_t descriptor = 0;
    uint32_t descriptors = 0;
    uint64_t offset = 0;  // from the current descriptor's start
    // For layout 2, 3, 4, 9 the descriptor ends up with three pointers: its own size D for the
    // type-3 section, D + 4096 for type 4 and D + 8192 for type 9.
    for (uint32_t type : layout) {
        if (type == BITASM_TYPE_CMF_DESCRIPTOR) {
            BITASM_DATA d;
            d.type = type;
            // The zero fill matters beyond tidiness: it ends the two texts stored below and starts
            // the main-image count at 0, which the section branch reads and raises.
            d.bytes.assign(BITASM_CMF_DESCRIPTOR_SIZE, 0);
            uint8_t* p = d.bytes.data();
            gen_store_le32(p, BITASM_CMF_MARKER);
            gen_store_le32(p + 4, BITASM_CMF_DESCRIPTOR_SIZE);
            store_text(p + k_name_offset, device);
            store_text(p + k_title_offset, title);
            // Numbers the descriptors of this list from 0, so the provision layout 2, 2 yields
            // indexes 0 and 1.
            gen_store_le32(p + k_index_offset, descriptors++);
            std::memset(p + BITASM_CMF_DECISION_OFFSET, 0xFF, 8 * BITASM_CMF_DECISION_SLOTS);
            // Taken before the push, when the size equals the index the new descriptor is about to
            // get. From here on, sections are entered in this descriptor.
            descriptor = blocks.size();
            // The first section follows the descriptor directly; starting over here keeps offsets
            // relative to the nearest descriptor instead of the list's start.
            offset = BITASM_CMF_DESCRIPTOR_SIZE;
            blocks.push_back(std::move(d));
            continue;
        }
        BITASM_DATA s = section(type, seed);
        // A type-1 block gets no pointer. The layouts in both tables begin with a 2, so
        // blocks[descriptor] is a descriptor here; a new layout must keep to that, or the pointers
        // would be written into a section.
        if (type != BITASM_TYPE_GENERAL && !blocks.empty()) {
            uint8_t* p = blocks[descriptor].bytes.data();
            // The count stored in the descriptor doubles as the number of the next free slot, so
            // count and pointers cannot drift apart.
            const uint32_t n = gen_load_le32(p + BITASM_CMF_MAIN_COUNT_OFFSET);
            // Past the last slot the section is still put in the list, but no pointer names it.
            if (n < BITASM_CMF_MAIN_POINTER_SLOTS) {
                gen_store_le64(p + BITASM_CMF_MAIN_POINTERS_OFFSET + 8 * n, offset);
                gen_store_le32(p + BITASM_CMF_MAIN_COUNT_OFFSET, n + 1);
            }
        }
        // Advances whether or not a pointer was stored, so later offsets still match the real
        // positions.
        offset += s.bytes.size();
        blocks.push_back(std::move(s));
    }
    return blocks;
}

struct LAYOUT {
    const char* name;
    std::vector<uint32_t> types;
};

// The table lives as long as the process, so the pointers that find_layout returns into it stay
// valid. A numeral is a block type, in output order.
const std::vector<LAYOUT>& phase_layouts() {
    static const std::vector<LAYOUT> layouts = {
        {"FULL", {2, 3, 4}},
        {"FULL|CVP_CAPABLE", {2, 3, 4}},
        {"PERIPH|CVP_CAPABLE", {2, 3}},
        {"FULL|FPGA_FIRST|CVP_CAPABLE", {2, 3, 4, 9}},
        {"FPGA_FIRST", {2, 3, 4, 9}},
        {"HPS_FIRST_HPS_PHASE", {2, 3, 9}},
        {"HPS_FIRST_FPGA_PHASE", {2, 4}},
        {"PR", {2, 5}},
    };
    return layouts;
}

// The special types; the type-1 block with the replacement text comes last.
const std::vector<LAYOUT>& special_layouts() {
    // The lists here leave out the closing text block, since create_special_bitstream appends it
    // for each of these types.
    static const std::vector<LAYOUT> layouts = {
        {"asic_writeback", {2, 6}}, {"seu", {2, 4}},   {"ru", {2, 3, 4}},      {"spi", {2, 3, 4}},
        {"sdmmc", {2, 3, 4}},       {"cmf_only", {2}}, {"provision", {2, 2}},
    };
    return layouts;
}

// Compares the whole name and its case: FULL does not match FULL|CVP_CAPABLE, and flags in another
// order are another name. Null means unknown, which the callers turn into a message.
const LAYOUT* find_layout(const std::vector<LAYOUT>& layouts, const std::string& name) {
    for (const LAYOUT& l : layouts)
        if (name == l.name) return &l;
    return nullptr;
}

// Whether [offset, offset + n) lies inside `size` bytes; nothing to write
// always fits.
bool fits(size_t size, size_t offset, size_t n) { return n == 0 || (offset <= size && n <= size - offset); }

}  // namespace

// ---- features packet ----------------------------------------------------------------

bool BITASM_MGR::encode_features_packet(const BITASM_FEATURES& features, std::vector<uint8_t>& payload) {
    // Built in a local vector: a refusal half way leaves the caller's payload untouched.
    std::vector<uint8_t> out(std::begin(k_features_magic), std::end(k_features_magic));
    for (const auto& [name, v] : features.info.bools) {
        out.push_back(ENTRY_BOOL);
        if (!put_name(out, name)) return false;
        out.push_back(v ? 1 : 0);
    }
    // Values and enums have the same layout, so one loop writes both; the address of the map tells
    // which tag to use.
    for (const auto* map : {&features.info.values, &features.info.enums}) {
        for (const auto& [name, v] : *map) {
            out.push_back(map == &features.info.values ? ENTRY_VALUE : ENTRY_ENUM);
            if (!put_name(out, name)) return false;
            put_le32(out, v);
        }
    }
    for (const auto& [name, bytes] : features.info.byte_vectors) {
        out.push_back(ENTRY_BYTES);
        if (!put_name(out, name) || !put_bytes(out, bytes)) return false;
    }
    for (const auto* list : {&features.full_data, &features.periphery_data}) {
        for (const BITASM_DATA& block : *list) {
            // The one agreement rule applied while writing. The others in disagreement are not, so
            // a fixture can encode, say, periphery data without full data, which the decoder then
            // refuses as invalid.
            if (!bitasm_is_data_type(block.type)) return false;
            out.push_back(list == &features.full_data ? ENTRY_FULL_DATA : ENTRY_PERIPHERY_DATA);
            put_le32(out, block.type);
            if (!put_bytes(out, block.bytes)) return false;
        }
    }
    payload = std::move(out);
    return true;
}

bool BITASM_MGR::make_sof_file_bytes(const std::string& device_name, const BITASM_FEATURES* features,
                                     std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> payload;
    if (features != nullptr && !encode_features_packet(*features, payload)) return false;
    // The 12-byte head: SOF and a NUL, four zero bytes, then the number of packets, which is 3
    // with features (name, features, terminator) and 2 without.
    std::vector<uint8_t> out = {'S', 'O', 'F', 0, 0, 0, 0, 0};
    put_le32(out, features != nullptr ? 3 : 2);
    // A packet is a 16-bit tag, a 32-bit length and the bytes, low byte first. The length is cast
    // without a check, so the caller must know that n fits.
    auto packet = [&out](uint16_t tag, const uint8_t* p, size_t n) {
        out.push_back(uint8_t(tag));
        out.push_back(uint8_t(tag >> 8));
        put_le32(out, uint32_t(n));
        out.insert(out.end(), p, p + n);
    };
    // The NUL is part of the packet and its length: device name ABC is written with length 4.
    const std::string name = device_name + '\0';
    packet(2, reinterpret_cast<const uint8_t*>(name.data()), name.size());
    if (features != nullptr) {
        if (payload.size() > UINT32_MAX) return false;
        packet(BITASM_FEATURES_TAG, payload.data(), payload.size());
    }
    // TERMINATOR: the complemented CRC-16/X-25 of every byte before it,
    // its own tag and length included, as the container reader checks it.
    out.push_back(8);
    out.push_back(0);
    // The terminator's length, the two CRC bytes. It has to be in out before the CRC is computed,
    // as the sum covers it.
    put_le32(out, 2);
    const uint32_t crc = pgmio_crc16_x25().compute(out.data(), out.size());
    out.push_back(uint8_t(crc));
    out.push_back(uint8_t(crc >> 8));
    bytes = std::move(out);
    return true;
}

bool imageasm_internal::decode_features(const uint8_t* payload, size_t size, BITASM_FEATURES& out,
                                        std::string& kind, std::string& detail) {
    // Set first so that the early returns below carry it. It means the bytes cannot be parsed; a
    // packet that parses but contradicts itself gets invalid instead, and success clears the text.
    kind = "corrupted";
    // The size test comes first and keeps memcmp from reading past a payload shorter than the
    // magic.
    if (size < sizeof k_features_magic || std::memcmp(payload, k_features_magic, sizeof k_features_magic) != 0) {
        detail = "not a features packet";
        return false;
    }
    CURSOR in(payload + sizeof k_features_magic, size - sizeof k_features_magic);
    // Filled aside and moved to out at the end, so a refused packet leaves the caller's features
    // as they were.
    BITASM_FEATURES f;
    while (!in.done()) {
        uint8_t entry = 0;
        std::string name;
        uint8_t flag = 0;
        uint32_t value = 0, type = 0, count = 0;
        std::vector<uint8_t> bytes;
        // In each case the && chain stops at the first failed take, and the result is stored only
        // when the whole entry was read. The order of the takes is the order the encoder writes.
        bool ok = in.u8(entry);
        switch (entry) {
        case ENTRY_BOOL:
            // The flag byte must be 0 or 1; a 2 spoils the packet rather than counting as true.
            ok = ok && in.name(name) && in.u8(flag) && flag <= 1;
            // Assignment through [] means that a name given twice keeps its last value; the same
            // holds for the other maps.
            if (ok) f.info.bools[name] = flag != 0;
            break;
        case ENTRY_VALUE:
        case ENTRY_ENUM:
            ok = ok && in.name(name) && in.u32(value);
            if (ok) (entry == ENTRY_VALUE ? f.info.values : f.info.enums)[name] = value;
            break;
        case ENTRY_BYTES:
            ok = ok && in.name(name) && in.u32(count) && in.bytes(count, bytes);
            if (ok) f.info.byte_vectors[name] = std::move(bytes);
            break;
        case ENTRY_FULL_DATA:
        case ENTRY_PERIPHERY_DATA:
            // Any type number passes here; whether it is a data type is left to disagreement, so a
            // wrong one is reported as invalid, not corrupted.
            ok = ok && in.u32(type) && in.u32(count) && in.bytes(count, bytes);
            if (ok)
                (entry == ENTRY_FULL_DATA ? f.full_data : f.periphery_data)
                    .push_back(BITASM_DATA{type, std::move(bytes)});
            break;
        default:
            // An entry carries no overall length, so an unknown tag cannot be skipped: where the
            // next entry starts is not known.
            ok = false;
        }
        if (!ok) {
            detail = "bad features packet";
            return false;
        }
    }
    // Runs after the loop because the entries may come in any order; the flags may follow the data
    // they are compared with.
    detail = disagreement(f);
    if (!detail.empty()) {
        kind = "invalid";
        return false;
    }
    kind.clear();
    out = std::move(f);
    return true;
}

// ---- assembly -------------------------------------------------------------------------

std::vector<BITASM_DATA> BITASM_MGR::create_bitstream(const std::string& device_name, const std::string& device_pcf,
                                                      const std::string& family_pcf, const std::string& path,
                                                      const std::string& fw_source, bool flag, uint32_t idcode0,
                                                      uint32_t idcode1, const std::string& phase,
                                                      BITASM_SOF_DEVICE_INFO* info, void* reader,
                                                      int32_t thread_count, std::vector<BITASM_MSG>& messages,
                                                      const std::string& ccert_file) {
    // Recorded before anything is checked, so tests also see calls that are refused. Pointers are
    // noted as present or null, not by address.
    const bool fail = record("create_bitstream",
                             {device_name, device_pcf, family_pcf, path, fw_source, flag ? "1" : "0", hex32(idcode0),
                              hex32(idcode1), phase, info ? "info" : "null", reader ? "reader" : "null",
                              std::to_string(thread_count), ccert_file});
    // A forced failure gives an empty list and no message, unlike the two refusals below, which
    // add one.
    if (fail) return {};
    take_queued_messages(messages);
    // The phase is looked up before the reader is checked, so a call with both wrong reports the
    // phase.
    const LAYOUT* layout = find_layout(phase_layouts(), phase);
    if (layout == nullptr) {
        messages.push_back(BITASM_MSG{1, "Unknown bitstream phase " + phase});
        return {};
    }
    if (!imageasm_internal::reader_is_live(reader)) {
        messages.push_back(BITASM_MSG{1, "No SOF reader for " + path});
        return {};
    }
    // The phase name serves as the descriptor's title and, through the seed, shapes the filler:
    // two phases with equal layouts still carry different titles.
    return assemble(layout->types, device_name, phase);
}

std::vector<BITASM_DATA> BITASM_MGR::create_special_bitstream(
    const std::string& device_name, const std::string& device_pcf, const std::string& family_pcf,
    const std::string& fw_source, uint32_t idcode0, uint32_t idcode1, const std::string& type,
    std::vector<BITASM_MSG>& messages, const std::string& replacement, std::vector<std::string>& /*jtag_commands*/,
    std::vector<std::string>& /*jtag_commands2*/, const std::string& ccert_file) {
    // The two command lists are neither used nor recorded in this overload.
    const bool fail = record("create_special_bitstream", {device_name, device_pcf, family_pcf, fw_source,
                                                          hex32(idcode0), hex32(idcode1), type, replacement, ccert_file});
    if (fail) return {};
    take_queued_messages(messages);
    const LAYOUT* layout = find_layout(special_layouts(), type);
    if (layout == nullptr) {
        messages.push_back(BITASM_MSG{1, "Unknown special bitstream type " + type});
        return {};
    }
    std::vector<BITASM_DATA> blocks = assemble(layout->types, device_name, type);
    // Appended even for an empty replacement, as a 4-byte block holding count 0, so the last block
    // is the text block in any successful result. No main-image pointer names it.
    blocks.push_back(text_block(replacement));
    return blocks;
}

// ---- descriptor editors -----------------------------------------------------------------

bool BITASM_MGR::update_cmf_main_image_pointers(uint8_t* data, size_t size, std::vector<uint64_t> main_pointers,
                                                std::vector<uint64_t> decision_pointers, std::vector<uint64_t> puf,
                                                std::vector<uint64_t> file_system) {
    // Recorded ahead of the checks, so a refused edit shows up in the calls too.
    const bool fail = record("update_cmf_main_image_pointers",
                             {std::to_string(size), list_text(main_pointers), list_text(decision_pointers),
                              list_text(puf), list_text(file_system)});
    if (fail || data == nullptr) return false;
    // More pointers than slots would run into the neighbouring fields, which the size check below
    // cannot notice.
    if (main_pointers.size() > BITASM_CMF_MAIN_POINTER_SLOTS || decision_pointers.size() > BITASM_CMF_DECISION_SLOTS ||
        puf.size() > 2 || file_system.size() > 2)
        return false;
    // Every field is checked before the first byte changes.
    if (!fits(size, BITASM_CMF_MAIN_COUNT_OFFSET, 4) ||
        !fits(size, BITASM_CMF_MAIN_POINTERS_OFFSET, 8 * main_pointers.size()) ||
        !fits(size, BITASM_CMF_DECISION_OFFSET, 8 * decision_pointers.size()) ||
        !fits(size, BITASM_CMF_PUF_OFFSET, 8 * puf.size()) ||
        !fits(size, BITASM_CMF_FILE_SYSTEM_OFFSET, 8 * file_system.size()))
        return false;
    // The count shrinks or grows with the list, but slots beyond the new list keep their old
    // bytes: going from 3 pointers to 1 leaves slots 1 and 2 as they were, outside the count.
    gen_store_le32(data + BITASM_CMF_MAIN_COUNT_OFFSET, uint32_t(main_pointers.size()));
    for (size_t i = 0; i < main_pointers.size(); ++i)
        gen_store_le64(data + BITASM_CMF_MAIN_POINTERS_OFFSET + 8 * i, main_pointers[i]);
    // An empty list changes nothing in its field; the same goes for the two lists below.
    for (size_t i = 0; i < decision_pointers.size(); ++i)
        gen_store_le64(data + BITASM_CMF_DECISION_OFFSET + 8 * i, decision_pointers[i]);
    for (size_t i = 0; i < puf.size(); ++i) gen_store_le64(data + BITASM_CMF_PUF_OFFSET + 8 * i, puf[i]);
    for (size_t i = 0; i < file_system.size(); ++i)
        gen_store_le64(data + BITASM_CMF_FILE_SYSTEM_OFFSET + 8 * i, file_system[i]);
    return true;
}

// Changes the count alone. The pointers stay as they are, and the count is stored as given,
// without a comparison with them.
bool BITASM_MGR::update_cmf_main_image_count(uint8_t* data, size_t size, uint32_t count) {
    const bool fail = record("update_cmf_main_image_count", {std::to_string(size), std::to_string(count)});
    if (fail || data == nullptr || !fits(size, BITASM_CMF_MAIN_COUNT_OFFSET, 4)) return false;
    gen_store_le32(data + BITASM_CMF_MAIN_COUNT_OFFSET, count);
    return true;
}

bool BITASM_MGR::update_feature_enabling_preview_qspi_cs(const uint8_t* io_data, size_t io_size, uint8_t* data,
                                                         size_t size, uint32_t chip_select) {
    const bool fail = record("update_feature_enabling_preview_qspi_cs",
                             {io_data ? std::to_string(io_size) : "null", std::to_string(size),
                              std::to_string(chip_select)});
    // data starts at the descriptor's preview part, not at the descriptor, so the offset is taken
    // relative to that part. Passing the descriptor's start would change the wrong byte.
    constexpr size_t at = BITASM_CMF_CHIP_SELECT_OFFSET - BITASM_CMF_PREVIEW_OFFSET;
    // The field is one byte wide, so 256 is refused rather than stored as 0.
    if (fail || data == nullptr || chip_select > 0xFF || !fits(size, at, 1)) return false;
    // The IO section is optional. When given it must start with the IO marker, and the size test
    // comes first so that the load has its 4 bytes; nothing is copied from it.
    if (io_data != nullptr && (io_size < 4 || gen_load_le32(io_data) != BITASM_IO_MARKER)) return false;
    data[at] = uint8_t(chip_select);
    return true;
}

bool BITASM_MGR::update_feature_enabling_preview_alias_level_one(uint8_t* data, size_t size, bool enabled) {
    const bool fail = record("update_feature_enabling_preview_alias_level_one",
                             {std::to_string(size), enabled ? "1" : "0"});
    // Relative to the preview part, as in the chip-select edit above.
    constexpr size_t at = BITASM_CMF_ALIAS_L1_OFFSET - BITASM_CMF_PREVIEW_OFFSET;
    if (fail || data == nullptr || !fits(size, at, 1)) return false;
    data[at] = enabled ? 1 : 0;
    return true;
}

// ---- remote-update descriptor edits and root-key information -----------------------------

bool BITASM_MGR::update_mdesc_alias_key_tweak(uint8_t* main, size_t main_size, const uint8_t* next,
                                              const uint32_t& tweak) {
    // next is noted as present or null and not used otherwise; null is no reason to refuse.
    const bool fail = record("update_mdesc_alias_key_tweak",
                             {std::to_string(main_size), next ? "next" : "null", std::to_string(tweak)});
    // The field takes bytes 16 to 19, so main needs at least 20 bytes.
    constexpr size_t at = 16;
    if (fail || main == nullptr || !fits(main_size, at, 4)) return false;
    gen_store_le32(main + at, tweak);
    return true;
}

bool BITASM_MGR::update_dcio_mdesc_usr_rsu_ver(uint8_t* dcio, size_t size, const uint8_t* signature,
                                               const uint32_t& version) {
    const bool fail = record("update_dcio_mdesc_usr_rsu_ver",
                             {std::to_string(size), signature ? "signature" : "null", std::to_string(version)});
    // The field takes bytes 20 to 23, so 24 bytes are needed. The signature must be present, but
    // its bytes are not read.
    constexpr size_t at = 20;
    if (fail || dcio == nullptr || signature == nullptr || !fits(size, at, 4)) return false;
    gen_store_le32(dcio + at, version);
    return true;
}

// On success the caller owns an array made with new[] and must release it with delete[]. In the
// other cases the result is null and size is 0. status may be null.
uint8_t* BITASM_MGR::get_hky_fuse_info(const std::string& path, uint32_t& size, bool flag, HKY_INFO* status) {
    constexpr uint32_t k_max_root_key = 4096;
    static constexpr char k_hky_magic[4] = {'V', 'H', 'K', 'Y'};
    const bool fail = record("get_hky_fuse_info", {path, flag ? "1" : "0"});
    size = 0;
    // Stays NONE when the file cannot be opened or does not start with the magic: there is no key
    // information there, as opposed to damaged information.
    HKY_INFO answer = HKY_INFO::NONE;
    uint8_t* bytes = nullptr;
    RBF_READER reader;
    uint32_t n = 0;
    if (fail) {
        answer = HKY_INFO::CORRUPT;
    } else if (reader.open(path) && reader.magic(k_hky_magic)) {
        // From here the file claims to hold a key, so a failure now counts as CORRUPT: a missing
        // count, a count of 0 or above 4096, or fewer bytes than counted.
        answer = HKY_INFO::CORRUPT;
        // The count is checked against the bytes left before anything is
        // allocated for it.
        if (reader.u32(n) && n != 0 && n <= k_max_root_key && n <= reader.left()) {
            bytes = new uint8_t[n];
            if (reader.bytes(bytes, n)) {
                // Set only after the read succeeded, so a size above 0 goes together with a
                // non-null result.
                size = n;
                answer = HKY_INFO::BYTES;
            } else {
                delete[] bytes;
                bytes = nullptr;
            }
        }
    }
    if (status != nullptr) *status = answer;
    return bytes;
}

// Writes a plain text with one field per line. Of data, second and buffers it keeps just their
// presence or number, not their contents.
void BITASM_MGR::gen_cert(const std::string& output, const uint8_t* data, unsigned long value1,
                          unsigned long value2, const uint8_t* second, const std::vector<uint8_t*>& buffers,
                          unsigned long value3, const std::string& text, bool flag) {
    const std::string data_text = data != nullptr ? "data" : "null";
    const std::string second_text = second != nullptr ? "second" : "null";
    // A forced failure writes no file. The function returns nothing, so the missing output is the
    // caller's one sign of it.
    if (record("gen_cert", {output, std::to_string(value1), std::to_string(value2), data_text, second_text,
                            std::to_string(buffers.size()), std::to_string(value3), text, flag ? "1" : "0"}))
        return;
    std::string body = "VCERT1\n";
    body += "value1 " + std::to_string(value1) + "\n";
    body += "value2 " + std::to_string(value2) + "\n";
    body += "data " + data_text + "\n";
    body += "second " + second_text + "\n";
    body += "buffers " + std::to_string(buffers.size()) + "\n";
    body += "value3 " + std::to_string(value3) + "\n";
    body += "flag " + std::string(flag ? "1" : "0") + "\n";
    // The free text comes last, so line breaks inside it cannot shift the fields above.
    body += "text " + text + "\n";
    FIO_TEMP_OUTPUT::write_whole(output, body.data(), body.size());
}

// ---- test API -------------------------------------------------------------------------

std::vector<BITASM_CALL> BITASM_MGR::test_calls() {
    STATE& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // A copy made under the lock, so the caller can walk it while other threads go on recording.
    return std::vector<BITASM_CALL>(s.calls.begin(), s.calls.end());
}

// Also drops armed failures and queued messages, so that hooks one test left unused do not hit the
// next.
void BITASM_MGR::test_clear_calls() {
    STATE& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.calls.clear();
    s.fail_next.clear();
    s.queued_messages.clear();
}

void BITASM_MGR::test_fail_next_call(const std::string& name) {
    STATE& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The name is the one passed to record and is not checked here: a misspelt one stays armed
    // without effect until the calls are cleared. Both create_special_bitstream overloads record
    // under the same name, so either may take the failure.
    s.fail_next.insert(name);
}

void BITASM_MGR::test_queue_messages(std::vector<BITASM_MSG> messages) {
    STATE& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Adds to what is queued already; the next create call that is not told to fail delivers all
    // of it.
    for (BITASM_MSG& m : messages) s.queued_messages.push_back(std::move(m));
}

// ---- Provisioning bitstreams -------------------------------------------------------
// The provisioning form. A "dpb" bitstream is one type-13 block: the head
// texts, id code and mask and replacement text, then each action list as a
// count and (code, size, payload) records; every word little-endian, every
// text a 32-bit length and its bytes (docs/imageasm.md, "Provisioning
// bitstreams"). Sized once before the bytes are stored.
std::vector<BITASM_DATA> BITASM_MGR::create_special_bitstream(
    const std::string& device_name, const std::string& device_pcf, const std::string& family_pcf,
    const std::string& fw_source, uint32_t idcode0, uint32_t idcode1, const std::string& type,
    std::vector<BITASM_MSG>& messages, const std::string& replacement, std::vector<BITASM_JTAG_CMD_DATA*> commands,
    std::vector<BITASM_JTAG_CMD_DATA*> post_commands, const std::string& ccert_file) {
    if (type != "dpb") {
        // Two string vectors select the other overload and satisfy its reference parameters. This
        // branch returns before record, so the call is recorded once, by the overload it goes to,
        // and the action lists are dropped.
        std::vector<std::string> unused_commands, unused_commands2;
        return create_special_bitstream(device_name, device_pcf, family_pcf, fw_source, idcode0, idcode1, type,
                                        messages, replacement, unused_commands, unused_commands2, ccert_file);
    }
    const bool fail = record("create_special_bitstream",
                             {device_name, device_pcf, family_pcf, fw_source, hex32(idcode0), hex32(idcode1), type,
                              replacement, std::to_string(commands.size()), std::to_string(post_commands.size()),
                              ccert_file});
    if (fail) return {};
    take_queued_messages(messages);
    const std::string* texts[] = {&device_name, &device_pcf, &family_pcf, &fw_source};
    // The fixed parts: 4 bytes of magic, 4 text lengths, 8 for id code and mask, 4 for the
    // replacement's length, 8 for the two list counts. With empty texts and lists that makes 40
    // bytes; one action with a 3-byte payload adds 8 + 3, giving 51.
    size_t total = 4 + 4 * 4 + 8 + 4 + replacement.size() + 8;
    for (const std::string* t : texts) total += t->size();
    for (const auto* list : {&commands, &post_commands})
        for (const BITASM_JTAG_CMD_DATA* action : *list) total += 8 + (action ? action->payload.size() : 0);
    BITASM_DATA block;
    block.type = BITASM_TYPE_DPB_MAIN;
    // Reserves without filling, since the bytes are appended below. The sum must follow any change
    // to the layout, or the vector grows while being written.
    block.bytes.reserve(total);
    // Refers into block, so it must not be used after block is moved into the list below.
    std::vector<uint8_t>& out = block.bytes;
    out.insert(out.end(), {'D', 'P', 'B', '1'});
    auto put_text = [&out](const std::string& text) {
        put_le32(out, uint32_t(text.size()));
        out.insert(out.end(), text.begin(), text.end());
    };
    for (const std::string* t : texts) put_text(*t);
    put_le32(out, idcode0);
    put_le32(out, idcode1);
    put_text(replacement);
    for (const auto* list : {&commands, &post_commands}) {
        // The count includes null actions, which is why they still get a record below; leaving
        // them out would put a reader out of step.
        put_le32(out, uint32_t(list->size()));
        for (const BITASM_JTAG_CMD_DATA* action : *list) {
            // A null action becomes code 0 and size 0, the 8 bytes that the sum above sets aside
            // for it.
            put_le32(out, action ? action->code : 0);
            put_le32(out, action ? action->size() : 0);
            if (action) out.insert(out.end(), action->payload.begin(), action->payload.end());
        }
    }
    std::vector<BITASM_DATA> blocks;
    blocks.push_back(std::move(block));
    return blocks;
}
