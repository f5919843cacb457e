// ".pcf" writer of the device-database builder (layout in
// devicedb_pcf_writer.h). The file's size is computed first and reserved
// once; each record is then appended in one pass, every value little-endian.
#include "devicedb_pcf_writer.h"

namespace vellum_devicedb {

namespace {

// Appends to the caller's vector and keeps only a reference to it, so the vector must outlive the
// writer. There is no seeking: the place of a value in the file follows purely from the order of
// the calls.
class BYTE_WRITER {
public:
    explicit BYTE_WRITER(std::vector<uint8_t>& out) : m_out(out) {}

    void u8(uint8_t v) { m_out.push_back(v); }
    void u16(uint16_t v) {
        m_out.push_back(uint8_t(v));
        m_out.push_back(uint8_t(v >> 8));
    }
    // The low half goes first, so 0x12345678 comes out as the bytes 78 56 34 12 on any host.
    void u32(uint32_t v) {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    void u16_words(const std::vector<uint16_t>& words) {
        for (uint16_t w : words) u16(w);
    }

private:
    std::vector<uint8_t>& m_out;
};

// An absent list and an empty one both count as 0, so the file does not tell them apart.
template <class T>
size_t count_of(const std::optional<std::vector<T>>& list) {
    return list ? list->size() : 0;
}

// Expects length to be what record_length gives for the same record; the bytes appended here have
// to add up to it, or the next record would start at the wrong place.
void write_record(BYTE_WRITER& w, const RECORD_SRC& rec, uint32_t length, bool more) {
    const uint32_t n_fields = uint32_t(count_of(rec.data_fields));
    const uint32_t n_sets = uint32_t(count_of(rec.parameters));
    const uint32_t n_excep = uint32_t(count_of(rec.exceptions));
    const uint32_t n_jedec = uint32_t(count_of(rec.jedec));
    const uint32_t n_seq = uint32_t(count_of(rec.sequence));

    // Each section starts where the one before it ends, in the same order as the loops below. With
    // 2 fields, 1 parameter set and no exception cells: parameters at 48 + 2 * 20 = 88, exceptions
    // at 88 + 236 = 324, and JEDEC entries also at 324.
    const uint32_t pos_fields = PCF_RECORD_HEADER_SIZE;
    const uint32_t pos_params = pos_fields + n_fields * PCF_FIELD_SIZE;
    const uint32_t pos_excep = pos_params + n_sets * PCF_PARAMETERS_SIZE;
    const uint32_t pos_jedec = pos_excep + n_excep * PCF_EXCEPTION_SIZE;
    const uint32_t pos_seq = pos_jedec + n_jedec * PCF_JEDEC_SIZE;
    const uint32_t pos_sid = pos_seq + n_seq * 2;

    w.u32(length);
    w.u16(uint16_t(n_fields));
    w.u16(uint16_t(n_sets));
    w.u16(uint16_t(n_excep));
    w.u16(0);  // record format: every section present
    w.u16(uint16_t(n_jedec));
    w.u16(rec.sid_length);
    w.u16(uint16_t(n_seq));
    w.u16(rec.flags);
    w.u32(pos_fields);
    // The silicon-id position comes second in the header although its words are written last in
    // the record.
    w.u32(pos_sid);
    w.u32(pos_params);
    w.u32(pos_excep);
    w.u32(pos_jedec);
    w.u32(pos_seq);
    w.u32(more ? 1 : 0);

    if (rec.data_fields) {
        for (const FIELD_SRC& f : *rec.data_fields) {
            w.u16(f.start_col);
            w.u16(f.start_row);
            w.u16(f.n_cols);
            w.u16(f.n_rows);
            w.u32(f.mask);
            w.u16(f.flags);
            w.u32(f.start_offset);
            w.u16(0);  // reserved
        }
    }
    if (rec.parameters) {
        for (const PARAMETERS_SRC& p : *rec.parameters) {
            // 4 bytes of flags, the words and 2 reserved bytes must make 236, which takes 115
            // words in a set.
            w.u32(p.flags);
            for (uint16_t word : p.words) w.u16(word);
            w.u16(0);  // reserved
        }
    }
    if (rec.exceptions) {
        for (const EXCEP_SRC& e : *rec.exceptions) {
            w.u16(e.col);
            w.u16(e.row);
            w.u32(e.mask);
            w.u32(e.array_addr);
        }
    }
    if (rec.jedec) {
        for (const JEDEC_SRC& j : *rec.jedec) {
            w.u16(j.col);
            w.u16(j.row);
            w.u16(j.n_cols);
            w.u16(j.n_rows);
            w.u32(j.mask);
            w.u32(j.flags);
        }
    }
    if (rec.sequence) w.u16_words(*rec.sequence);
    // record_length counts sid_length words per parameter set, so the groups must match the sets
    // one to one.
    if (rec.sid_values) {
        for (const std::vector<uint16_t>& group : *rec.sid_values) w.u16_words(group);
    }
}

// Sums in 64 bits so that an oversized record cannot wrap before write_pcf_bytes compares the
// running total with the 32-bit limit.
uint64_t record_length(const RECORD_SRC& rec) {
    return uint64_t(PCF_RECORD_HEADER_SIZE) + uint64_t(count_of(rec.data_fields)) * PCF_FIELD_SIZE +
           uint64_t(count_of(rec.parameters)) * PCF_PARAMETERS_SIZE +
           uint64_t(count_of(rec.exceptions)) * PCF_EXCEPTION_SIZE +
           uint64_t(count_of(rec.jedec)) * PCF_JEDEC_SIZE + uint64_t(count_of(rec.sequence)) * 2 +
           uint64_t(count_of(rec.parameters)) * rec.sid_length * 2;
}

}  // namespace

std::vector<uint8_t> write_pcf_bytes(const PCF_SOURCE& source) {
    uint64_t total = PCF_FILE_HEADER_SIZE;
    std::vector<uint32_t> lengths;
    lengths.reserve(source.records.size());
    for (size_t i = 0; i < source.records.size(); ++i) {
        const uint64_t length = record_length(source.records[i]);
        total += length;
        if (total > UINT32_MAX) {
            throw SOURCE_ERROR(source.name + ": records[" + std::to_string(i) +
                               "]: the \".pcf\" file would pass 4 GiB, beyond its 32-bit positions");
        }
        // The total includes this length and has just passed the limit check, so the narrowing
        // loses nothing.
        lengths.push_back(uint32_t(length));
    }

    std::vector<uint8_t> out;
    out.reserve(size_t(total));
    BYTE_WRITER w(out);
    const char type[6] = {'p', 'c', 'f', 0, 0, 0};
    for (char c : type) w.u8(uint8_t(c));
    w.u16(uint16_t(PCF_FILE_VERSION));
    for (size_t i = 0; i < source.records.size(); ++i) {
        // Every record but the last gets continuation word 1; the 0 in the last one ends the
        // chain.
        write_record(w, source.records[i], lengths[i], i + 1 < source.records.size());
    }
    return out;
}

}  // namespace vellum_devicedb
