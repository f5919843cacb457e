// progassist: the ".fid" writer (see fidq_database.h and docs/fid.md).
#include "progassist/fidq_database.h"

namespace {

// Writes the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes no count. The loader takes the length from sizes stated earlier, so a vector of another
// length shifts whatever follows it.
void put_list(std::vector<uint8_t>& out, const std::vector<uint32_t>& values) {
    for (uint32_t v : values) put32(out, v);
}

void put_counted(std::vector<uint8_t>& out, const std::vector<uint32_t>& values) {
    put32(out, static_cast<uint32_t>(values.size()));
    put_list(out, values);
}

}  // namespace

// The field order here must match load_frame_based and load_sector_based, which read the bytes
// straight through. The header is 8 bytes: magic, algorithm type, and two zero bytes that load
// insists on.
std::vector<uint8_t> fidq_database_bytes(const FIDQ_DATABASE& db) {
    std::vector<uint8_t> out = {'F', 'I', 'D', '1', static_cast<uint8_t>(db.algo_type),
                                static_cast<uint8_t>(db.algo_type >> 8), 0, 0};
    if (db.algo_type != 3) {
        const NPCF_FID_TYPE1_DATA& s = db.sizes;
        for (uint32_t v : {s.img_frame_size, s.img_bit_size, s.bs_frame_size, s.bs_bit_size, s.edcrc_frame_size,
                           s.edcrc_bit_size})
            put32(out, v);
        put_list(out, db.bs_to_img_frame);
        put_list(out, db.img_to_edcrc_frame);
        put_list(out, db.edcrc_to_bs_bit);
        put_list(out, db.edcrc_to_img_bit);
        put_counted(out, db.non_cram);
        put_counted(out, db.insensitive);
        return out;
    }
    put32(out, db.columns);
    put32(out, db.rows);
    put_list(out, db.cells);
    put32(out, static_cast<uint32_t>(db.types.size()));
    for (const FIDQ_SECTOR_TYPE& t : db.types) {
        const NPCF_FID_TYPE2_DATA& r = t.record;
        put32(out, r.index);
        // The length gets 16 bits, low byte first, so a name must not exceed 65535 bytes.
        out.push_back(static_cast<uint8_t>(r.name.size()));
        out.push_back(static_cast<uint8_t>(r.name.size() >> 8));
        out.insert(out.end(), r.name.begin(), r.name.end());
        put_counted(out, r.infos);
        put32(out, r.frame_size);
        put32(out, r.bit_size);
        put32(out, r.bit_size_in_byte);
        put32(out, static_cast<uint32_t>(r.frame_data.size()));
        out.insert(out.end(), r.frame_data.begin(), r.frame_data.end());
        put_counted(out, t.non_cram);
        put_counted(out, t.flag1);
        put_counted(out, t.flag2);
    }
    put32(out, static_cast<uint32_t>(db.sectors.size()));
    // Order matters: a cell refers to a sector by its position in this list.
    for (const FIDQ_SECTOR& s : db.sectors) {
        put32(out, s.type);
        put32(out, s.region);
        put32(out, s.base);
    }
    return out;
}

// Both exclusion lists stay empty, so no bit is left out as non-CRAM or insensitive. For the
// loader to accept the result, frames must not be 0 and bits must be a non-zero multiple of 8.
// With 2 frames of 8 bits the file takes 120 bytes: 8 header, 24 sizes, 16 frame maps, 64 bit maps
// and 8 for the two zero counts.
FIDQ_DATABASE fidq_identity_database(uint32_t frames, uint32_t bits) {
    FIDQ_DATABASE db;
    db.algo_type = 1;
    db.sizes = {frames, bits, frames, bits, frames, bits};
    db.bs_to_img_frame.resize(frames);
    db.img_to_edcrc_frame.resize(frames);
    for (uint32_t i = 0; i < frames; ++i) db.bs_to_img_frame[i] = db.img_to_edcrc_frame[i] = i;
    db.edcrc_to_bs_bit.resize(bits);
    db.edcrc_to_img_bit.resize(bits);
    for (uint32_t k = 0; k < bits; ++k) db.edcrc_to_bs_bit[k] = db.edcrc_to_img_bit[k] = k;
    return db;
}
