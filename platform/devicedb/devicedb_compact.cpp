// The compact form of the device database's compiled table (see
// devicedb_compact.h): one description of the layout (walk_tables) drives
// both the writer and the bounds-checked reader.
#include "devicedb/devicedb_compact.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <type_traits>

#include "basekit/basekit.h"

namespace {

// The array has no terminating NUL, so sizeof MAGIC is exactly 8, the length the encoder appends
// and the decoder compares.
constexpr char MAGIC[8] = {'V', 'D', 'B', 'T', 'A', 'B', 'L', 'E'};
// The field-list CRC covers only the record fields. Any other change in walk_tables, such as a new
// column in a part row, needs a new number here, or old files would be read with the wrong layout.
constexpr uint32_t FORMAT_VERSION = 3;
// magic, version, field-list CRC, JSON length and CRC, payload length and CRC
constexpr size_t HEADER_BYTES = 8 + 4 + 4 + 8 + 4 + 8 + 4;

// The record's field list as text: a build whose list differs (a field
// added, removed, renamed or retyped) reads a different CRC in the header.
#define VELLUM_DEVICEDB_FIELD_TEXT(kind, name) #kind " " #name "\n"
// Adjacent literals join into one text, a "kind name" line per field in list order, so swapping
// two fields also changes the CRC.
constexpr char FIELD_LIST[] = ZODAVO_DEVICE_INFO_FIELDS(VELLUM_DEVICEDB_FIELD_TEXT);
#undef VELLUM_DEVICEDB_FIELD_TEXT

uint32_t crc32_of(std::string_view bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* p = reinterpret_cast<const Bytef*>(bytes.data());
    size_t left = bytes.size();
    while (left > 0) {  // zlib takes a uInt length
        // Lengths past 32 bits are fed in pieces of at most 1 GiB: a text of 2.5 GiB takes three
        // rounds of 1, 1 and 0.5 GiB, with crc carried from one to the next.
        const uInt n = uInt(std::min<size_t>(left, 1u << 30));
        crc = crc32(crc, p, n);
        p += n;
        left -= n;
    }
    return uint32_t(crc);
}

// The minus 1 leaves out the literal's terminating NUL.
uint32_t field_list_crc() { return crc32_of(std::string_view(FIELD_LIST, sizeof FIELD_LIST - 1)); }

// Fewest bytes a value of each record-field kind takes, and a whole record.
constexpr size_t MIN_BOOL = 1, MIN_U8 = 1, MIN_I32 = 4, MIN_U32 = 4, MIN_TEXT = 4;
#define VELLUM_DEVICEDB_FIELD_BYTES(kind, name) +MIN_##kind
// The macro turns the field list into a sum of minimums. The leading 4 + 4 stand for family and
// die, which walk_record handles outside the field list.
constexpr size_t MIN_RECORD = 4 + 4 ZODAVO_DEVICE_INFO_FIELDS(VELLUM_DEVICEDB_FIELD_BYTES);
#undef VELLUM_DEVICEDB_FIELD_BYTES

// Offers the same value and list calls as READER, so one walk function compiles against either and
// the two directions cannot drift apart.
class WRITER {
public:
    static constexpr bool READING = false;

    void value(bool v) { put(v ? 1 : 0, 1); }
    void value(uint8_t v) { put(v, 1); }
    void value(int32_t v) { put(uint32_t(v), 4); }
    void value(uint32_t v) { put(v, 4); }
    void value(uint64_t v) { put(v, 8); }
    // The length goes first as 32 bits, so a text must be shorter than 4 GiB. "AB" becomes 02 00
    // 00 00 41 42.
    void value(const std::string& v) {
        value(uint32_t(v.size()));
        m_out += v;
    }
    // An enum is stored at the width of its underlying type, so changing that type changes the
    // file layout.
    template <class E>
        requires std::is_enum_v<E>
    void value(E v) {
        value(std::underlying_type_t<E>(v));
    }
    // A count, then each element through `each`.
    template <class T, class EACH>
    void list(const std::vector<T>& items, size_t /*min_bytes*/, EACH each) {
        value(uint32_t(items.size()));
        for (const T& item : items) each(*this, item);
    }

    void put(uint64_t v, size_t n) {
        // Shifting writes the low byte first whatever the host's byte order: 0x0102 in four bytes
        // is 02 01 00 00.
        for (size_t i = 0; i < n; ++i) m_out.push_back(char(uint8_t(v >> (8 * i))));
    }
    std::string& out() { return m_out; }

private:
    std::string m_out;
};

// Reads what WRITER wrote. The first short read or impossible value marks it
// failed for good; every later read yields zeros and takes nothing.
class READER {
public:
    static constexpr bool READING = true;

    // Keeps a pointer into the caller's bytes without copying them, so they must outlive the
    // reader.
    explicit READER(std::string_view bytes) : m_at(bytes.data()), m_left(bytes.size()) {}

    bool failed() const { return m_failed; }
    bool at_end() const { return m_left == 0; }
    // With nothing left, every later take of one or more bytes fails too. It also makes at_end()
    // true, so a caller must test failed() as well.
    void fail() {
        m_failed = true;
        m_left = 0;
    }

    void value(bool& v) {
        const uint64_t x = get(1);
        // Only 0 and 1 are accepted, the two bytes WRITER produces for a bool.
        if (x > 1) fail();
        v = x == 1;
    }
    void value(uint8_t& v) { v = uint8_t(get(1)); }
    void value(int32_t& v) { v = int32_t(uint32_t(get(4))); }
    void value(uint32_t& v) { v = uint32_t(get(4)); }
    void value(uint64_t& v) { v = get(8); }
    void value(std::string& v) {
        uint32_t n = 0;
        value(n);
        // The length is checked by take before the string allocates. A length past the end leaves
        // v as it was; a length of 0 gives an empty text.
        if (const char* p = take(n)) v.assign(p, n);
    }
    template <class E>
        requires std::is_enum_v<E>
    void value(E& v) {
        std::underlying_type_t<E> x{};
        value(x);
        // The number is not compared with the declared enumerators; an unknown one passes through
        // as it is.
        v = E(x);
    }
    // A count, checked against the bytes left before anything is allocated
    // (each element takes at least min_bytes), then each element.
    template <class T, class EACH>
    void list(std::vector<T>& items, size_t min_bytes, EACH each) {
        uint32_t n = 0;
        value(n);
        if (m_failed) return;
        // Dividing avoids the overflow that n * min_bytes could have. With 100 bytes left and rows
        // of at least 12, a count of 8 passes and 9 fails. min_bytes must never exceed the
        // smallest real row, or valid files would be refused.
        if (n > m_left / min_bytes) return fail();
        items.resize(n);
        for (T& item : items) {
            each(*this, item);
            if (m_failed) return;
        }
    }

private:
    const char* take(size_t n) {
        // The test comes before the pointer moves, so m_at never passes the end of the view.
        if (n > m_left) {
            fail();
            return nullptr;
        }
        const char* p = m_at;
        m_at += n;
        m_left -= n;
        return p;
    }
    uint64_t get(size_t n) {
        const char* p = take(n);
        uint64_t v = 0;
        // Goes from the last byte down to undo WRITER::put: 02 01 00 00 gives 0x0102. After a
        // failed take the result stays 0.
        if (p)
            for (size_t i = n; i-- > 0;) v = v << 8 | uint8_t(p[i]);
        return v;
    }

    const char* m_at;
    size_t m_left;
    bool m_failed = false;
};

// INFO is deduced as const when writing and as mutable when reading, which is what lets one body
// serve both.
template <class IO, class INFO>
void walk_record(IO& io, INFO& info) {
    io.value(info.family);
#define VELLUM_DEVICEDB_FIELD_WALK(kind, name) io.value(info.name);
    ZODAVO_DEVICE_INFO_FIELDS(VELLUM_DEVICEDB_FIELD_WALK)
#undef VELLUM_DEVICEDB_FIELD_WALK
    io.value(info.die);
}

// The byte layout of the payload; TABLES is const when writing.
template <class IO, class TABLES>
void walk_tables(IO& io, TABLES& t) {
    const auto each_value = [](IO& io, auto& v) { io.value(v); };
    // The minimum adds up value, the length of name, the count of traits and the record. A column
    // added to the row should be added here as well.
    io.list(t.families, 4 + 4 + 4 + MIN_RECORD, [&](IO& io, auto& row) {
        io.value(row.value);
        io.value(row.name);
        io.list(row.traits, 4, each_value);
        walk_record(io, row.info);
    });
    io.list(t.dies, 4 + 4 + 4 + 4 + MIN_RECORD, [](IO& io, auto& row) {
        io.value(row.value);
        io.value(row.family);
        io.value(row.name);
        io.value(row.debug_name);
        walk_record(io, row.info);
    });
    io.list(t.packages, 4 + 4 + 4, [](IO& io, auto& row) {
        io.value(row.value);
        io.value(row.name);
        io.value(row.pins);
    });
    // Fourteen members, thirteen counted at 4 bytes and one at 8, make 60 bytes. With 600 bytes
    // left, a count above 10 is refused before any row is allocated.
    io.list(t.parts, 4 * 12 + 4 + 8, [&](IO& io, auto& row) {
        io.value(row.value);
        io.value(row.name);
        io.value(row.device);
        io.value(row.package_name);
        io.value(row.speed_grade);
        io.value(row.family);
        io.value(row.die);
        io.value(row.package);
        io.value(row.pins);
        io.list(row.traits, 4, each_value);
        io.value(row.opn_enum);
        io.value(row.opn_hash);
        io.value(row.subdevice_id_code);
        io.value(row.subdevice_id_mask);
    });

    const auto walk_npcf = [](IO& io, auto& row) {
        io.value(row.name);
        io.value(row.cb_width);
        io.list(row.blocks, 4 + 4 + 1 + 4, [](IO& io, auto& block) {
            io.value(block.type);
            io.value(block.length);
            io.value(block.add_one_word);
            io.list(block.dyn_data, 4 + 1 + 4 + 4, [](IO& io, auto& dyn) {
                io.value(dyn.kind);
                io.value(dyn.xflip);
                io.value(dyn.total_bits);
                io.list(dyn.ob_datas, 4 * 4, [](IO& io, auto& ob) {
                    io.value(ob.type);
                    io.value(ob.bit_index);
                    io.value(ob.bit_offset);
                    io.value(ob.n_bits);
                });
            });
        });
        // Shared by the row's own bitgen list and the block list of each bitgen device, so both
        // have the same layout.
        const auto walk_bitgen_block = [](IO& io, auto& block) {
            io.value(block.type);
            io.value(block.name);
            io.value(block.kind);
            io.value(block.frame_bytes);
            io.list(block.areas, 4 + 4, [](IO& io, auto& area) {
                io.value(area.name);
                io.value(area.bits);
            });
            io.list(block.fields, 4 + 4, [](IO& io, auto& field) {
                io.value(field.name);
                io.value(field.type);
            });
        };
        io.value(row.has_bitgen);
        io.list(row.bitgen, 4 + 4 + 4 + 4 + 4 + 4, walk_bitgen_block);
        io.list(row.bitgen_devices, 4 + 4 + 1 + 4 + 4 + 4 + 1 + 1 + 4 + 4 + 4 + 1, [&](IO& io, auto& device) {
            io.value(device.pcf);
            io.list(device.blocks, 4 + 4 + 4 + 4 + 4 + 4, walk_bitgen_block);
            // The header members follow even when has_header is false, so a device entry needs no
            // branch on either side.
            io.value(device.has_header);
            io.value(device.header.e);
            io.value(device.header.f);
            io.list(device.header.d, 1, [](IO& io, auto& d) { io.value(d); });
            io.value(device.header.d4_mode);
            io.value(device.header.calculate_edcrc);
            io.value(device.header.min_d4_segments);
            io.value(device.pr_read_count);
            io.value(device.pr_write_count);
            io.value(device.pr_fail_to_write_last_frame);
        });
        io.list(row.ctrlbuild, 4 + 4, [](IO& io, auto& device) {
            io.value(device.pcf);
            io.list(device.mlab_blocks, 4 * 3, [](IO& io, auto& mlab) {
                io.value(mlab.control_bit);
                io.value(mlab.first_bit);
                io.value(mlab.n_bits);
            });
        });
    };
    // The npcf rows by their lower-case key, in key order.
    if constexpr (IO::READING) {
        // npcf is a keyed container, so it cannot go through list(). The count is not checked up
        // front; rows are built one at a time and the first short read ends the loop.
        uint32_t n = 0;
        io.value(n);
        for (uint32_t i = 0; i < n && !io.failed(); ++i) {
            std::string key;
            DEVICEDB_NPCF_ROW row;
            io.value(key);
            walk_npcf(io, row);
            // emplace reports a key that is already there, and a repeated key fails the whole
            // payload.
            if (!io.failed() && !t.npcf.emplace(std::move(key), std::move(row)).second) io.fail();
        }
    } else {
        io.value(uint32_t(t.npcf.size()));
        for (const auto& [key, row] : t.npcf) {
            io.value(key);
            walk_npcf(io, row);
        }
    }
}

}  // namespace

std::string devicedb_compact_encode(const DEVICEDB_TABLES& tables, std::string_view json) {
    // The payload is built first because the header in front of it holds its length and CRC.
    WRITER payload;
    walk_tables(payload, tables);
    WRITER file;
    file.out().append(MAGIC, sizeof MAGIC);
    // These six values must keep the order in which the decoder reads them and, with the magic,
    // add up to HEADER_BYTES, 40.
    file.value(FORMAT_VERSION);
    file.value(field_list_crc());
    file.value(uint64_t(json.size()));
    file.value(crc32_of(json));
    file.value(uint64_t(payload.out().size()));
    file.value(crc32_of(payload.out()));
    file.out() += payload.out();
    // out() returns a reference, so without the move the whole file would be copied.
    return std::move(file.out());
}

bool devicedb_compact_decode(std::string_view bytes, std::string_view json, DEVICEDB_TABLES& out) {
    try {
        // The size test must come first: it keeps memcmp and both substr calls within the bytes.
        if (bytes.size() < HEADER_BYTES || std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) return false;
        // This view is 32 bytes, exactly what the six reads below take (4 + 4 + 8 + 4 + 8 + 4), so
        // header needs no failed() test.
        READER header(bytes.substr(sizeof MAGIC, HEADER_BYTES - sizeof MAGIC));
        uint32_t version = 0, fields = 0, json_crc = 0, payload_crc = 0;
        uint64_t json_bytes = 0, payload_bytes = 0;
        header.value(version);
        header.value(fields);
        header.value(json_bytes);
        header.value(json_crc);
        header.value(payload_bytes);
        header.value(payload_crc);
        // Runs to the end of the input, so comparing its size with payload_bytes refuses both a
        // cut file and one with extra bytes after it.
        const std::string_view payload = bytes.substr(HEADER_BYTES);
        // The cheap comparisons first: the two CRCs read every byte.
        if (version != FORMAT_VERSION || fields != field_list_crc() || json_bytes != json.size() ||
            payload_bytes != payload.size() || crc32_of(json) != json_crc || crc32_of(payload) != payload_crc)
            return false;

        DEVICEDB_TABLES t;
        READER reader(payload);
        walk_tables(reader, t);
        // Both tests are needed: a failed reader also reports at_end(), and a walk can succeed
        // with bytes left over.
        if (reader.failed() || !reader.at_end()) return false;
        // Part values must run 1, 2, 3 and so on in row order. Rows with values 1 and 3 are
        // refused at index 1, where 2 is expected.
        for (size_t i = 0; i < t.parts.size(); ++i)
            if (t.parts[i].value != int32_t(i + 1)) return false;
        devicedb_index_tables(t);  // throws on a value given twice
        out = std::move(t);
        return true;
    } catch (const std::exception&) {
        // A failed allocation or a value repeated in the tables ends here as a plain false, which
        // keeps the promise not to throw.
        return false;
    }
}

std::string devicedb_compact_path() { return gen_get_device_db_fullpath() + "/platform/devicedb.bin"; }
