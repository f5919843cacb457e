// The fault-injection file writer PGMIO_FIF_BITS (pgmio_fif_contents.h):
// lays the contents' section list out as vectors (a 5-byte head and a body
// per section, the end byte), fills the two offset maps once every section
// is placed, writes the bytes through the finished-or-nothing output file
// (the target is replaced only when every byte was written and closed
// good), and lists the vectors under the setting pgmio_fif_dump.
//
// Bodies are built into pre-sized byte buffers with little-endian stores;
// the bitstreams and masks the contents own are written from their own
// bytes, not copied, and each section of them is one piece (a run over the
// contents' list), so the layout does not grow with the number of masks;
// the two offset maps are computed from the runs. A value of the design
// that does not fit its field (a mask id, an address, an offset, a body
// length in bits, the file past 4 GiB) is posted once as 20398 naming the
// file and the limit; the file is then not written. Called by
// PGMIO_FIF_CONTENTS::write_fif_and_dump.
// Broken invariants are internal errors of `pgm/pgmio/pgmio_fif_bits`.
#include <cstring>
#include <sstream>

#include "buildinfo/buildinfo.h"
#include "basekit/byte_order.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fif_contents.h"
#include "pgmio_format.h"
#include "pgmio_fstream.h"
#include "pgmio_msg.h"
#include "pgmio_output_file.h"
#include "prefstore/prefstore.h"

namespace {

// Binds the checks below to the bits source tag, so an internal error raised here is reported
// against the writer and not against the contents class, which has its own macro.
#define FIF_BITS_REQUIRE(condition, text) PGMIO_FIF_REQUIRE(condition, text, PGMIO_FIF_SOURCE_BITS)

// Little-endian stores into a pre-sized buffer.
class LE_WRITER {
public:
    // Keeps raw pointers into the buffer, so the buffer needs its final size before the writer is
    // made and must not be resized while the writer is in use.
    explicit LE_WRITER(std::vector<uint8_t>& buffer) : m_p(buffer.data()), m_end(buffer.data() + buffer.size()) {}
    void u8(uint32_t v) { put(v, 1); }
    void u16(uint32_t v) { put(v, 2); }
    void u32(uint64_t v) { put(v, 4); }
    void bytes(const void* data, size_t n) {
        // The space left is compared before anything is copied, so a body length counted too small
        // by a section shows up as an internal error here.
        FIF_BITS_REQUIRE(n <= static_cast<size_t>(m_end - m_p), "index == bv->get_bit_size()");
        // An empty text may come with a null pointer, which memcpy does not accept even for zero
        // bytes.
        if (n != 0) std::memcpy(m_p, data, n);
        m_p += n;
    }
    // True once the stores have used the whole buffer; fill_map_sections uses it to prove that a
    // map's size and its entries agree.
    bool full() const { return m_p == m_end; }

private:
    // Stores the low n bytes of v, lowest first: 0x1234 through u16 becomes 34 12. Higher bits are
    // dropped without a report, so a range that matters has to be tested before the call.
    void put(uint64_t v, unsigned n) {
        FIF_BITS_REQUIRE(n <= static_cast<size_t>(m_end - m_p), "index == bv->get_bit_size()");
        for (unsigned i = 0; i < n; ++i) *m_p++ = static_cast<uint8_t>(v >> (8 * i));
    }
    uint8_t* m_p;
    uint8_t* m_end;
};

// Calls f(data, bytes) for each vector of the piece in order: one for an
// owned body or a borrowed vector, each of the list for a run.
template <class F>
void for_each_vector(const PGMIO_FIF_BITS::PIECE& piece, F&& f) {
    // A piece has one of three sources: a run, a borrowed address or its own buffer. The run is
    // tested first because such a piece has no single address to hand out.
    if (piece.run == nullptr) {
        f(piece.borrowed != nullptr ? piece.borrowed : piece.owned.data(), piece.size);
        return;
    }
    // The division loses nothing, because add_run_section has already required whole bytes of each
    // vector in the list.
    for (const auto& bv : *piece.run) f(bv->get_base_address(), bv->get_bit_size() / 8);
}

}  // namespace

PGMIO_FIF_BITS::PGMIO_FIF_BITS(const PGMIO_FIF_CONTENTS* contents) : m_fif_contents(contents) {
    FIF_BITS_REQUIRE(m_fif_contents != nullptr, "m_fif_contents != NULL");
}

FIO_PATH PGMIO_FIF_BITS::get_file_path() const { return pgmio_fif_file_path(m_fif_contents->get_file_path()); }

// Appends a zeroed piece of the given size and counts it into the file length at once. Callers
// fill the returned buffer before they append another piece, so they do not depend on the list
// keeping its elements in place.
std::vector<uint8_t>& PGMIO_FIF_BITS::add_piece(PGMIO_BIT_VECTOR_TYPE kind, uint64_t size) {
    PIECE& piece = m_out_list.emplace_back();
    piece.kind = kind;
    piece.owned.assign(size, 0);
    piece.size = size;
    m_byte_count += size;
    return piece.owned;
}

// Records the address and length of a vector the contents own. The contents must therefore stay
// alive and unchanged until the bytes are written and dumped.
void PGMIO_FIF_BITS::add_borrowed(PGMIO_BIT_VECTOR_TYPE kind, const PGMIO_BIT_VECTOR* bv) {
    FIF_BITS_REQUIRE(bv != nullptr, "bv != NULL");
    FIF_BITS_REQUIRE(bv->get_bit_size() % 8 == 0, "bitstream_bit_count % 8 == 0");
    PIECE& piece = m_out_list.emplace_back();
    piece.kind = kind;
    piece.borrowed = bv->get_base_address();
    piece.size = bv->get_bit_size() / 8;
    m_byte_count += piece.size;
}

// Appends a head and one piece that stands for the whole list, and returns the file offset of the
// first body byte. With 20 bytes placed so far and a 5-byte head, vectors of 10 and 6 bytes give a
// body of 16 and the offset 25. The piece keeps a pointer to the list, not a copy.
uint64_t PGMIO_FIF_BITS::add_run_section(int32_t section, PGMIO_BIT_VECTOR_TYPE kind, const BV_OWNED_LIST& list) {
    uint64_t body = 0;
    for (const auto& bv : list) {
        FIF_BITS_REQUIRE(bv != nullptr, "bv != NULL");
        FIF_BITS_REQUIRE(bv->get_bit_size() % 8 == 0, "bitstream_bit_count % 8 == 0");
        body += bv->get_bit_size() / 8;
    }
    add_section_head(section, body);
    // Taken after the head is appended, so the offset points at the body; taken earlier, the map
    // entries would all be short by the head's length.
    const uint64_t offset = m_byte_count;
    // An empty list still gets its head with length zero, but no piece, so the dump shows no body
    // vector for it.
    if (list.empty()) return offset;
    PIECE& piece = m_out_list.emplace_back();
    piece.kind = kind;
    piece.run = &list;
    piece.size = body;
    m_byte_count += body;
    return offset;
}

bool PGMIO_FIF_BITS::check_body(uint64_t body_bytes) {
    // The head counts in bits, so the largest body is 536870911 bytes; one byte more gives
    // 4294967296 bits and is refused. The first limit recorded is kept, since it is the one that
    // gets posted.
    if (body_bytes * 8 <= FIF_U32_MAX) return true;
    if (m_limit.empty()) m_limit = "A section of the file would exceed 4294967295 bits.";
    return false;
}

// Must run just before the section's body is appended, because a reader finds the body by its
// place after the head. A body that is too long only sets m_limit here; the head is still appended
// and run() stops afterwards.
void PGMIO_FIF_BITS::add_section_head(int32_t section, uint64_t body_bytes) {
    FIF_BITS_REQUIRE(section >= 0 && section < FIF_SECTION_LAST, "section < FIF_SECTION_LAST");
    check_body(body_bytes);
    LE_WRITER w(add_piece(PGMIO_GENERAL_BV_FRAME, FIF_SECTION_HEAD_BYTES));
    w.u8(static_cast<uint32_t>(section));
    // The length is stored in bits: a 10-byte body gives 80, stored as 50 00 00 00. The mask keeps
    // the field at 32 bits for a body already refused by check_body, and that value does not reach
    // a file.
    w.u32(body_bytes * 8 & FIF_U32_MAX);
}

void PGMIO_FIF_BITS::add_release_section() {
    // The text goes in without a terminator; its length is known from the head alone.
    const std::string text = ver_get_brisko_product_name() + " " + ver_get_full_version(true);
    add_section_head(FIF_SECTION_RELEASE, text.size());
    LE_WRITER(add_piece(PGMIO_GENERAL_BV_FRAME, text.size())).bytes(text.data(), text.size());
}

void PGMIO_FIF_BITS::add_header_section() {
    add_section_head(FIF_SECTION_HEADER, FIF_HEADER_BODY_BYTES);
    LE_WRITER w(add_piece(PGMIO_GENERAL_BV_FRAME, FIF_HEADER_BODY_BYTES));
    w.u8(m_fif_contents->get_fid_type() == FIF_FID_TYPE_SECTOR ? FIF_HEADER_SECTOR_BASED : FIF_HEADER_FRAME_BASED);
    w.u8(0);
    w.u32(m_fif_contents->get_bitstream_crc());
    // Only the low four bits of the variant are stored, so the upper half of this byte is zero.
    w.u8(static_cast<uint32_t>(m_fif_contents->get_variant()) & 0x0F);
    w.u8(0);
}

void PGMIO_FIF_BITS::add_device_section() {
    const ZOD_AVOICE* device = m_fif_contents->get_device();
    // Contents built from explicit parts may have no device; a fixed test name then keeps the
    // section from being empty.
    const std::string name = device != nullptr ? device->get_name() : std::string(FIF_TEST_DEVICE_NAME);
    add_section_head(FIF_SECTION_DEVICE, name.size());
    LE_WRITER(add_piece(PGMIO_GENERAL_BV_FRAME, name.size())).bytes(name.data(), name.size());
}

void PGMIO_FIF_BITS::add_pr_inst_format_section() {
    const std::vector<PGMIO_FIF_PR_INST>& insts = m_fif_contents->get_pr_insts();
    uint64_t body = 1;
    // The body size is worked out before writing and must match the stores below. An instruction
    // with trait bit 0 set takes 3 bytes: type, trait, bitstream id. The other form takes type,
    // trait, a 4-byte opcode and an end byte, 7 in all, plus 3 for each component, so two
    // components give 13. The starting 1 is the end byte of the whole list.
    for (const PGMIO_FIF_PR_INST& inst : insts) body += (inst.trait & 1) ? 3 : 7 + 3 * uint64_t{inst.components.size()};
    add_section_head(FIF_SECTION_PR_INST_FORMAT, body);
    LE_WRITER w(add_piece(PGMIO_FIF_PR_INST_FORMAT, body));
    for (const PGMIO_FIF_PR_INST& inst : insts) {
        w.u8(static_cast<uint32_t>(inst.type));
        w.u8(inst.trait);
        // The short form has a fixed length and so needs no end byte; a reader tells the two forms
        // apart by bit 0 of the trait just written.
        if (inst.trait & 1) {
            w.u8(static_cast<uint32_t>(inst.bitstream_id));
            continue;
        }
        w.u32(inst.opcode);
        for (const PGMIO_FIF_PR_INST_COMPONENT& c : inst.components) {
            w.u8(static_cast<uint32_t>(c.kind));
            w.u16(c.size);
        }
        w.u8(FIF_END_BYTE);
    }
    w.u8(FIF_END_BYTE);
}

void PGMIO_FIF_BITS::add_pr_inst_bitstream_section() {
    const BV_OWNED_LIST& list = m_fif_contents->get_pr_inst_bitstreams();
    // The run's offset is kept with its list so that fill_map_sections can work out where each
    // bitstream starts.
    m_pr_inst_bitstream_runs.emplace_back(add_run_section(FIF_SECTION_PR_INST_BITSTREAM, PGMIO_FIF_PR_INST_BS, list),
                                          &list);
}

void PGMIO_FIF_BITS::add_map_placeholder(int32_t section, uint64_t body_bytes) {
    add_section_head(section, body_bytes);
    // The index is taken between the head and the body, so it names the body piece. The zeroed
    // body reserves the map's place, which lets a map stand before the vectors whose offsets it
    // will hold.
    m_map_sections[section] = m_out_list.size();
    add_piece(section == FIF_SECTION_PR_INST_BITSTREAM_MAP ? PGMIO_FIF_PR_INST_BS_MAP : PGMIO_FIF_FRAME_MASK_BS_MAP,
              body_bytes);
}

void PGMIO_FIF_BITS::add_cram_frame_general_info_section() {
    const std::vector<int32_t>& types = m_fif_contents->get_general_info_types();
    const auto& templates = m_fif_contents->get_frame_templates();
    // Each template takes its type byte, 5 bytes for each listed field (a tag and a 32-bit value)
    // and an end byte; one more end byte closes the section. Three templates with four fields give
    // 3 * 22 + 1 = 67 bytes.
    const uint64_t body = templates.size() * (5 * uint64_t{types.size()} + 2) + 1;
    add_section_head(FIF_SECTION_CRAM_FRAME_GENERAL_INFO, body);
    LE_WRITER w(add_piece(PGMIO_FIF_FRAME_GENERAL_INFO, body));
    for (const auto& [type, t] : templates) {
        w.u8(type);
        for (int32_t field : types) {
            w.u8(static_cast<uint32_t>(field));
            switch (field) {
            case FIF_GENERAL_INFO_SIZE: w.u32(t.size); break;
            case FIF_GENERAL_INFO_SEGMENT_COUNT: w.u32(t.segment); break;
            case FIF_GENERAL_INFO_FIRST_SEGMENT_SIZE: w.u32(t.first_segment_size); break;
            case FIF_GENERAL_INFO_REGULAR_SEGMENT_SIZE: w.u32(t.regular_segment_size); break;
            default:
                pgmio_fif_internal_error(pgmio_format("Invalid general info type %d", field), PGMIO_FIF_SOURCE_BITS,
                                         __LINE__);
            }
        }
        w.u8(FIF_END_BYTE);
    }
    w.u8(FIF_END_BYTE);
}

void PGMIO_FIF_BITS::add_cram_frame_index_map_section() {
    const std::vector<uint32_t>& map = m_fif_contents->get_edcrc_to_bs_bit();
    const uint64_t body = 2 * uint64_t{map.size()};
    add_section_head(FIF_SECTION_CRAM_FRAME_INDEX_MAP, body);
    // The leading :: selects the vector kind; the frame record struct nested in the contents class
    // has the same name.
    LE_WRITER w(add_piece(::PGMIO_FIF_FRAME_BODY, body));
    for (uint32_t bit : map) {
        // 0xFFFF is the field's "no bit"; a real bit index must stay below it.
        FIF_BITS_REQUIRE(bit == FIF_NO_BIT || bit < FIF_U16_NONE, "edcrc_to_bs_bit entry < 0xFFFF");
        // The mask cuts the wider in-memory "no bit" marker down to the 16-bit one.
        w.u16(bit & 0xFFFF);
    }
}

bool PGMIO_FIF_BITS::add_cram_frame_body_section() {
    const uint32_t count = m_fif_contents->get_total_frame_count();
    const PGMIO_FIF_CONTENTS::PGMIO_FIF_FRAME_BODY* bodies = m_fif_contents->get_cram_frame_body();
    FIF_BITS_REQUIRE(count == 0 || bodies != nullptr, "get_cram_frame_body() != NULL");
    // Widened to 64 bits before multiplying, so a large frame count cannot wrap and slip past
    // check_body.
    const uint64_t body = uint64_t{FIF_FRAME_BODY_BYTES} * count;
    // Checked before the section's buffer is made: a count the section
    // cannot carry allocates nothing.
    if (!check_body(body)) return false;
    add_section_head(FIF_SECTION_CRAM_FRAME_BODY, body);
    LE_WRITER w(add_piece(::PGMIO_FIF_FRAME_BODY, body));
    for (uint32_t i = 0; i < count; ++i) {
        // Records past the ones kept are zeroed (frames no image frame reaches).
        const PGMIO_FIF_CONTENTS::PGMIO_FIF_FRAME_BODY& b = m_fif_contents->frame_body_or_zero(i);
        // Id 65534 is the last one that fits, since 0xFFFF is reserved in the field for a frame
        // without a mask. The test allows for that marker first, so a frame without a mask passes.
        if (b.mask_id != FIF_NO_MASK && (b.mask_id < 0 || static_cast<uint32_t>(b.mask_id) >= FIF_U16_NONE)) {
            if (m_limit.empty()) m_limit = "The design needs more than 65535 distinct frame masks.";
            return false;
        }
        FIF_BITS_REQUIRE(b.bs_id < FIF_U16_NONE, "bs_id < 0xFFFF");
        w.u8(b.trait);
        w.u32(b.address);
        w.u16(static_cast<uint32_t>(b.mask_id) & 0xFFFF);
        w.u16(b.bs_id);
    }
    return true;
}

void PGMIO_FIF_BITS::add_cram_frame_mask_section() {
    const BV_OWNED_LIST& list = m_fif_contents->get_frame_masks();
    // The masks go out in id order, so the mask ids in the frame records also index the entries of
    // the mask map.
    m_frame_mask_runs.emplace_back(add_run_section(FIF_SECTION_CRAM_FRAME_MASK, PGMIO_FIF_FRAME_MASK_BS, list), &list);
}

bool PGMIO_FIF_BITS::add_sector_mask_map_section() {
    const auto& map = m_fif_contents->get_sector_mask_map();
    uint64_t body = 0;
    for (const auto& [key, bv] : map) body += bv->get_bit_size() / 8;
    add_section_head(FIF_SECTION_SECTOR_MASK_MAP, body);
    for (const auto& [key, bv] : map) {
        FIF_BITS_REQUIRE(bv != nullptr, "bv != NULL");
        // Read before add_piece advances the count, so it is the file offset of this map's own
        // first byte, not of the section.
        const uint64_t base = m_byte_count;
        const uint64_t size = bv->get_bit_size() / 8;
        // These maps are copied, unlike the other bitstreams, because their offsets are rewritten
        // below and the contents' own bytes must stay relative to the map.
        std::vector<uint8_t>& bytes = add_piece(PGMIO_GENERAL_BV_FRAME, size);
        if (size != 0) std::memcpy(bytes.data(), bv->get_base_address(), size);
        FIF_BITS_REQUIRE(size >= FIF_SECTOR_MAP_LEAD_BYTES, "sector map size >= 2");
        // The two lead bytes multiply to the record count: 3 and 4 mean 12 records. The check that
        // follows keeps the rewrite inside the map.
        const uint64_t records = uint64_t{bytes[0]} * bytes[1];
        FIF_BITS_REQUIRE(FIF_SECTOR_MAP_LEAD_BYTES + records * FIF_SECTOR_RECORD_BYTES <= size,
                         "sector map holds its records");
        // The two offsets of each record count from the map's first byte;
        // the file carries them as file offsets.
        for (uint64_t r = 0; r < records; ++r) {
            uint8_t* record = bytes.data() + FIF_SECTOR_MAP_LEAD_BYTES + r * FIF_SECTOR_RECORD_BYTES;
            for (uint32_t at : {FIF_SECTOR_RECORD_FRAME_OFFSET, FIF_SECTOR_RECORD_BIT_OFFSET}) {
                // The sum is made in 64 bits so that passing the 32-bit limit is seen and not
                // wrapped. A stored offset of 12 in a map placed at 100 becomes 112.
                const uint64_t value = uint64_t{gen_load_le32(record + at)} + base;
                if (value > FIF_U32_MAX) {
                    if (m_limit.empty()) m_limit = "A sector map offset would exceed 4294967295.";
                    return false;
                }
                gen_store_le32(record + at, static_cast<uint32_t>(value));
            }
        }
    }
    return true;
}

void PGMIO_FIF_BITS::add_vector_map_section(int32_t section, const PGMIO_FIF_CONTENTS::BV_MAP& map) {
    uint64_t body = 0;
    for (const auto& [key, bv] : map) body += bv->get_bit_size() / 8;
    add_section_head(section, body);
    // The vectors follow one another in map order and the keys are not written. Their lengths are
    // not written either; the head carries just the sum.
    for (const auto& [key, bv] : map) add_borrowed(PGMIO_GENERAL_BV_FRAME, bv.get());
}

// Runs after all sections are placed, when the offsets of the runs are final. It overwrites zeroed
// placeholders without changing their size, so no offset moves.
void PGMIO_FIF_BITS::fill_map_sections() {
    for (const auto& [section, index] : m_map_sections) {
        FIF_BITS_REQUIRE(index < m_out_list.size(), "bv != NULL && addr_map_vec != NULL");
        LE_WRITER w(m_out_list[index].owned);
        // Each run's vectors follow one another from the run's offset.
        if (section == FIF_SECTION_PR_INST_BITSTREAM_MAP) {
            for (const auto& [offset, list] : m_pr_inst_bitstream_runs) {
                uint64_t at = offset;
                for (const auto& bv : *list) {
                    // An entry is the file offset and then the size in bytes. Bitstreams of 10 and
                    // 6 bytes starting at 25 give (25, 10) and (35, 6).
                    w.u32(at);
                    w.u32(bv->get_bit_size() / 8);
                    at += bv->get_bit_size() / 8;
                }
            }
        } else if (section == FIF_SECTION_CRAM_FRAME_MASK_MAP) {
            for (const auto& [offset, list] : m_frame_mask_runs) {
                uint64_t at = offset;
                for (const auto& bv : *list) {
                    // A mask entry has the offset alone, which is why this map takes 4 bytes per
                    // vector and the other one 8.
                    w.u32(at);
                    at += bv->get_bit_size() / 8;
                }
            }
        } else {
            pgmio_fif_internal_error(pgmio_format("Found invalid section %d when building map section\n", section),
                                     PGMIO_FIF_SOURCE_BITS, __LINE__);
        }
        // The placeholder was sized from the contents' list, while the entries come from the runs
        // that were really placed. A map listed without its vector section therefore fails here
        // when the list is not empty.
        FIF_BITS_REQUIRE(w.full(), "index == bv->get_bit_size()");
    }
}

// Lays out the sections in the order the contents list them. It appends to the piece list without
// clearing it, so call it once per writer, before bytes() or write_file().
bool PGMIO_FIF_BITS::run() {
    const bool with_release = !cfg_is_on("pgmio_test_skip_pof_creator_id", false);
    for (int32_t section : m_fif_contents->get_sections()) {
        switch (section) {
        case FIF_SECTION_RELEASE:
            // When the setting drops the release text its head goes too, so the sections after it
            // move down by the full length.
            if (with_release) add_release_section();
            break;
        case FIF_SECTION_HEADER: add_header_section(); break;
        case FIF_SECTION_DEVICE: add_device_section(); break;
        case FIF_SECTION_PR_INST_FORMAT: add_pr_inst_format_section(); break;
        case FIF_SECTION_PR_INST_BITSTREAM: add_pr_inst_bitstream_section(); break;
        case FIF_SECTION_PR_INST_BITSTREAM_MAP:
            add_map_placeholder(section, 8 * uint64_t{m_fif_contents->get_pr_inst_bitstreams().size()});
            break;
        case FIF_SECTION_CRAM_FRAME_GENERAL_INFO: add_cram_frame_general_info_section(); break;
        case FIF_SECTION_CRAM_FRAME_INDEX_MAP: add_cram_frame_index_map_section(); break;
        // The result is not looked at here: a refusal has set m_limit, and the test after the
        // switch ends the loop for all sections alike.
        case FIF_SECTION_CRAM_FRAME_BODY: add_cram_frame_body_section(); break;
        case FIF_SECTION_CRAM_FRAME_MASK: add_cram_frame_mask_section(); break;
        case FIF_SECTION_CRAM_FRAME_MASK_MAP:
            add_map_placeholder(section, 4 * uint64_t{m_fif_contents->get_frame_masks().size()});
            break;
        case FIF_SECTION_SECTOR_MASK_MAP: add_sector_mask_map_section(); break;
        case FIF_SECTION_FRAME_MASK_MAP: add_vector_map_section(section, m_fif_contents->get_frame_mask_map()); break;
        case FIF_SECTION_BIT_MASK_MAP: add_vector_map_section(section, m_fif_contents->get_bit_mask_map()); break;
        case FIF_SECTION_END: LE_WRITER(add_piece(PGMIO_GENERAL_BV_FRAME, 1)).u8(FIF_END_BYTE); break;
        default:
            pgmio_fif_internal_error(pgmio_format("Found invalid section %d when generating bitstream", section),
                                     PGMIO_FIF_SOURCE_BITS, __LINE__);
        }
        if (!m_limit.empty()) break;
    }
    // Every offset of the maps, and the file itself, must fit 32 bits.
    if (m_limit.empty() && m_byte_count > FIF_U32_MAX) m_limit = "The file would exceed 4294967295 bytes.";
    if (!m_limit.empty()) {
        pgmio_post(pgmio_msg_e_fail_to_create_file("FIF", get_file_path().fullpath(), m_limit));
        return false;
    }
    // Reached only with no limit recorded, so the offsets stored in the maps are known to fit 32
    // bits.
    fill_map_sections();
    return true;
}

std::vector<uint8_t> PGMIO_FIF_BITS::bytes() const {
    std::vector<uint8_t> out;
    out.reserve(m_byte_count);
    for (const PIECE& piece : m_out_list)
        for_each_vector(piece, [&](const uint8_t* data, uint64_t n) { out.insert(out.end(), data, data + n); });
    return out;
}

bool PGMIO_FIF_BITS::write_file() {
    const std::string full = get_file_path().fullpath();
    pgmio_trace(2, "Writing %s", full);
    bool written = false;
    {
        // The inner block closes the output file object before an error is posted and before the
        // dump starts.
        PGMIO_OUTPUT_FILE file(full, false);
        if (file.is_open()) {
            bool good = true;
            for (const PIECE& piece : m_out_list)
                for_each_vector(piece, [&](const uint8_t* data, uint64_t n) { good = good && file.write(data, n); });
            written = good && file.finish();
        }
    }
    if (!written) pgmio_post_file_io_error(full);
    // Runs after a failed write as well, so the layout can be looked at in that case too.
    dump_bv_list();
    return written;
}

void PGMIO_FIF_BITS::dump_bv_list() const {
    if (!cfg_is_on("pgmio_fif_dump", false)) return;
    FIO_PATH path = m_fif_contents->get_file_path();
    path.extension("fif.dump.bv_list.txt");
    // Gathered, then written whole through a temporary file (never by its
    // name, which may be a link) and put in place with the request's files.
    std::ostringstream out;
    uint64_t total = 0, count = 0;
    uint32_t running = 0;
    const PGMIO_BIT_VECTOR_TYPE* previous = nullptr;
    std::string row;
    for (const PIECE& piece : m_out_list) {
        FIF_BITS_REQUIRE(piece.kind < PGMIO_MAX_BIT_VECTOR_TYPE, "type < PGMIO_MAX_BIT_VECTOR_TYPE");
        for_each_vector(piece, [&](const uint8_t* data, uint64_t n) {
            // Numbers neighbouring vectors of the same kind and starts again when the kind
            // changes: kinds A, A, B, A get 0, 1, 0, 0. Vectors of one run thus count up although
            // they are a single piece.
            running = previous != nullptr && *previous == piece.kind ? running + 1 : 0;
            previous = &piece.kind;
            out << "TYPE [" << PGMIO_BIT_VECTOR_TYPE_NAMES[piece.kind] << "][" << running << "] : byte_size(" << n
                << ")";
            row.clear();
            // Three characters per byte, two for the line start before each 32 bytes, and two more
            // for a part line: 40 bytes need 120 + 4, and the formula gives 120 + 2 + 2.
            row.reserve(n * 3 + n / 16 + 2);
            static constexpr char k_hex[] = "0123456789abcdef";
            for (uint64_t i = 0; i < n; ++i) {
                if (i % 32 == 0) row += "\n\t";
                row += k_hex[data[i] >> 4];
                row += k_hex[data[i] & 0xF];
                row += ' ';
            }
            out << row << "\n\n";
            total += n;
            ++count;
        });
    }
    out << "\n===========================================\n"
        << "Total bit_vector count : " << count << "\n"
        << "Total byte count       : " << total << "\n";
    const std::string text = out.str();
    // A dump that cannot be written is only traced; it does not change the result of write_file.
    if (!FIO_TEMP_OUTPUT::write_whole(path.fullpath(), text.data(), text.size()))
        pgmio_trace(2, "FIF_DEBUG: cannot write %s", path.fullpath());
}

#undef FIF_BITS_REQUIRE
