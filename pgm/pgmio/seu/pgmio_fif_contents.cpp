// The fault-injection contents' common part (pgmio_fif_contents.h):
// construction from the setup's single chain element (image, device, POF-id
// rule, the device's fault-injection database through the progassist
// assistant, the user's sensitivity file, the frame records and the PR
// generator), the store of frame masks (a content hash to ids, bytes
// compared on a hit, ids in order of first appearance), writing through
// PGMIO_FIF_BITS and the debug dump of setting pgmio_fif_dump.
//
// Called by PGMIO_FIF_INTERFACE::pgmio_fif_write and the three generation
// builders. Broken invariants are internal errors of
// `pgm/pgmio/pgmio_fif_contents`.
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_fif_contents.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string_view>
#include <sstream>

#include "basekit/basekit.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_format.h"
#include "pgmio_fstream.h"
#include "pgmio_msg.h"
#include "pgmio_pr_bits.h"
#include "devinfo/devinfo.h"
#include "prefstore/prefstore.h"
#include "progassist/progassist.h"
#include "progshared/progshared.h"

namespace {

// Tags the checks of this class with the contents source. Functions that are given a source by
// their caller use PGMIO_FIF_REQUIRE directly instead.
#define FIF_CONTENTS_REQUIRE(condition, text) PGMIO_FIF_REQUIRE(condition, text, PGMIO_FIF_SOURCE_CONTENTS)

// The CRC-32 the sensitivity data carries for its image.
constexpr uint32_t k_image_crc_polynomial = 0xC8DF352F;

// Hashes the whole bytes and mixes in the bit size. An equal hash just makes a candidate;
// find_mask compares size and bytes, so a collision costs time but cannot merge two masks.
uint64_t mask_hash(const PGMIO_BIT_VECTOR* bv) {
    const std::string_view bytes(reinterpret_cast<const char*>(bv->get_base_address()), bv->get_bit_size() / 8);
    return std::hash<std::string_view>{}(bytes) ^ (bv->get_bit_size() * 0x9E3779B97F4A7C15ull);
}

// Tests eight bytes at a time and then the rest: 21 bytes are two words and five single bytes. The
// bit size is rounded up, so 12 bits read two bytes and set padding bits count as well. An empty
// vector counts as all zero.
bool all_zero(const PGMIO_BIT_VECTOR* bv) {
    const unsigned char* p = bv->get_base_address();
    const uint64_t n = (bv->get_bit_size() + 7) / 8;
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        // Copied into a word, since the vector's address need not be aligned for a 64-bit read.
        std::memcpy(&word, p + i, 8);
        if (word != 0) return false;
    }
    for (; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

template <size_t N>
const char* name_of(const std::array<const char*, N>& table, int32_t value) {
    // The end marker is tested before the range, because it is not an index into the table. An
    // unknown value gives an empty name, so a dump goes on past it.
    if (value == 255) return "END";
    if (value < 0 || static_cast<size_t>(value) >= N) return "";
    return table[static_cast<size_t>(value)];
}

}  // namespace

void pgmio_fif_internal_error(const std::string& text, const char* source, int line) {
    MSG_INTERNAL_ERROR::report(text.c_str(), "PGMIO", source, line);
}

FIO_PATH pgmio_fif_file_path(const FIO_PATH& output) {
    FIO_PATH path = output;
    // Works on a copy and looks for "fif" anywhere in the extension, so an output that already has
    // it keeps its name. The writer and post_limit both come through here, so messages name the
    // file that would be written.
    if (path.extension().find("fif") == std::string::npos) path.extension("fif");
    return path;
}

// ---- construction

PGMIO_FIF_CONTENTS::PGMIO_FIF_CONTENTS(const FIO_PATH& path, BV_LIST bv_list, PGMIO_CCF* ccf_options,
                                       uint32_t bitstream_crc, int32_t fid_type)
    : m_file_path(path), m_bv_list(std::move(bv_list)), m_fid_type(fid_type), m_bitstream_crc(bitstream_crc) {
    FIF_CONTENTS_REQUIRE(ccf_options != nullptr, "ccf_options != NULL");
    const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf_options->get_device_chain(0, 0);
    // The image, the device and the database all belong to one element, so a chain with none or
    // several cannot be described by these contents.
    FIF_CONTENTS_REQUIRE(chain.size() == 1, "chain.size() == 1");
    const PGM_CHAIN_ELEMENT* element = chain.front();
    m_bitfield = element->get_bitfield();
    FIF_CONTENTS_REQUIRE(m_bitfield != nullptr, "m_bitfield != NULL");
    m_device = element->get_device();
    FIF_CONTENTS_REQUIRE(m_device != nullptr, "m_device != NULL");

    const DEV_FAMILY_ENUM family = m_device->get_user_family_type();
    uint16_t pof_id = 0;
    // Besides giving the id, this decides which families are supported: one that pof_id_for does
    // not list ends here. It must come before the assistant is made, which needs the id.
    FIF_CONTENTS_REQUIRE(pof_id_for(m_device, pof_id), "Unsupported family");
    pgmio_trace(2, "FIF_DEBUG: device                  = %s", m_device->get_name());
    pgmio_trace(2, "FIF_DEBUG: family                  = %d", static_cast<int>(family));
    pgmio_trace(2, "FIF_DEBUG: element family pcf      = %s", m_device->get_family_pcf());
    pgmio_trace(2, "FIF_DEBUG: element pcf             = %s", m_device->get_pcf());
    pgmio_trace(2, "FIF_DEBUG: element frame size      = %u", element->get_cram_non_d4_frame_size());
    pgmio_trace(2, "FIF_DEBUG: pof id                  = %u", static_cast<unsigned>(pof_id));

    // Asked before the assistant is made, so a device without a fault-injection database is
    // reported as such and not as a missing record later on.
    FIF_CONTENTS_REQUIRE(is_device_support_fid_ddb(m_device),
                         "fif_util.is_device_support_fid_ddb(element->get_device())");
    const unsigned char* image = m_bitfield->get_base_address();
    const uint64_t image_bits = m_bitfield->get_bit_size();
    m_fidq_assistant = std::make_unique<FIDQ_ASSISTANT>(m_device->get_pcf(), image, image_bits, false, pof_id);

    const std::string smh_file = cfg_get_value("user_defined_fif_smh_file");
    if (!smh_file.empty()) {
        const FIO_PATH smh_path(smh_file);
        pgmio_trace(2, "FIF_DEBUG: user smh file           = %s", smh_path.fullpath());
        uint32_t crc = 0;
        // For this family the sensitivity file is handed over with a CRC of 0 and the image is not
        // needed. For the others the CRC covers the whole image, which must therefore be present
        // and not empty.
        if (family != DEV_FAMILY_TESKAR) {
            FIF_CONTENTS_REQUIRE(image != nullptr && image_bits > 0,
                                 "cram_address != NULL && m_bitfield->get_bit_size() > 0");
            crc = PROGSHARED::lsb_calculate_crc32(image, 0, image_bits, 0, k_image_crc_polynomial, false, true);
        }
        const uint8_t status = m_fidq_assistant->set_smh(smh_path.text(), crc);
        // A refused sensitivity file does not stop construction; the status is traced, and
        // is_valid_smh() on the assistant tells whether usable data was loaded.
        if (status != 0) pgmio_trace(2, "FIF_DEBUG: smh returns error              = %d", static_cast<int>(status));
    }
    pgmio_trace(2, "FIF_DEBUG: is_valid_smh            = %d", m_fidq_assistant->is_valid_smh() ? 1 : 0);

    const NPCF_FID* fid = checked_fid(family == DEV_FAMILY_TESKAR, PGMIO_FIF_SOURCE_CONTENTS);
    // The sector-based family stops here: it gets no frame records and no PR generator, so code
    // that runs for it must not rely on either.
    if (family == DEV_FAMILY_TESKAR) return;
    // Can be followed without a test, since checked_fid has required the type1 data for the
    // frame-based kinds.
    const NPCF_FID_TYPE1_DATA& sizes = *fid->type1;
    pgmio_trace(2,
                "FIF_DEBUG: NPCF FID DDB:\n\timg_frame_size = %d\n\timg_bit_size = %d\n\tbs_frame_size = %d\n"
                "\tbs_bit_size = %d\n\tedcrc_frame_size = %d\n\tedcrc_bit_size = %d",
                sizes.img_frame_size, sizes.img_bit_size, sizes.bs_frame_size, sizes.bs_bit_size,
                sizes.edcrc_frame_size, sizes.edcrc_bit_size);
    m_total_frame_count = sizes.edcrc_frame_size;
    FIF_CONTENTS_REQUIRE(m_total_frame_count != 0, "m_total_frame_count != 0");
    // The stated count comes from the database file: a count the frame-body
    // section cannot carry is refused by the builders (20398), and records
    // are kept only up to the last EDCRC frame an image frame reaches (the
    // ones after it stay zeroed and are written as such), so a large stated
    // count costs no memory.
    if (m_total_frame_count > FIF_MAX_FRAME_BODIES) {
        // The refusal is kept as text and construction still completes. The frame records stay
        // empty in this case, so builders must look at m_refusal before they index them.
        m_refusal = pgmio_format("The device's fault-injection database states %u EDCRC frames; the file holds at "
                                 "most %u.",
                                 m_total_frame_count, FIF_MAX_FRAME_BODIES);
    } else {
        // With 10000 frames stated and 6000 reached, 6000 records are kept, and frame_body_or_zero
        // supplies the other 4000 when the file is written.
        const uint32_t kept = std::min(m_total_frame_count, m_fidq_assistant->get_edcrc_frames_reached());
        // At least one record is kept even when no frame is reached, so that the list is not
        // empty; the dump takes an empty list to mean that there are no frames to show.
        m_frame_bodies.assign(std::max<uint32_t>(kept, 1), PGMIO_FIF_FRAME_BODY{});
    }
    m_pr_generator = std::make_unique<PGMIO_PR_BITS>(ccf_options);
    m_edcrc_to_bs_bit.clear();
    m_edcrc_to_img_bit.clear();
}

// Builds contents from explicit parts, without a setup or a database. A record is made for each
// frame at once, and the device may be null, which the writer covers with the test device name. No
// assistant is created, so checked_fid raises its internal error on such an object.
PGMIO_FIF_CONTENTS::PGMIO_FIF_CONTENTS(const FIO_PATH& path, BV_LIST bv_list, const ZOD_AVOICE* device,
                                       uint32_t bitstream_crc, int32_t fid_type, uint32_t total_frame_count)
    : m_file_path(path),
      m_bv_list(std::move(bv_list)),
      m_device(device),
      m_fid_type(fid_type),
      m_bitstream_crc(bitstream_crc),
      m_total_frame_count(total_frame_count),
      m_frame_bodies(total_frame_count) {}

PGMIO_FIF_CONTENTS::~PGMIO_FIF_CONTENTS() = default;

// Returns false for a null device or a family not listed, and then leaves pof_id as it was, so the
// result must be tested before the id is used.
bool PGMIO_FIF_CONTENTS::pof_id_for(const ZOD_AVOICE* device, uint16_t& pof_id) {
    if (device == nullptr) return false;
    switch (device->get_user_family_type()) {
    case DEV_FAMILY_DRAVONV:
    case DEV_FAMILY_ORMANDVGZ:
    case DEV_FAMILY_ORMANDV:
    case DEV_FAMILY_WENDRALV:
    // The 20nm WENDRAL10GX devices hand their own id, as the named families.
    case DEV_FAMILY_WENDRAL10GX:
        pof_id = device->get_pof_id();
        return true;
    case DEV_FAMILY_CALDRITH:
        // Only the two named parts hand their own id; the rest of this family use the fixed 5.
        pof_id = device->get_pcf() == "caldrith5es" || device->get_pcf() == "caldrith5es2" ? device->get_pof_id() : 5;
        return true;
    case DEV_FAMILY_TESKAR:
        pof_id = 0;
        return true;
    default:
        return false;
    }
}

// Goes from the cheap tests to the costly one: the device must state support and have a part name
// before the database is looked up under that name. Null pointers mean no support, not an error.
bool PGMIO_FIF_CONTENTS::is_device_support_fid_ddb(const ZOD_AVOICE* device) {
    if (device == nullptr) return false;
    const ZODAVO_DEVICE_INFO* info = device->get_info();
    if (info == nullptr || !info->support_fault_injection) return false;
    if (device->get_pcf().empty()) return false;
    return FIDQ_ASSISTANT::has_database(device->get_pcf());
}

// Returns the database record with the data for the asked kind proven present: algorithm 3 with
// type2 for sectors, algorithms 0 to 2 with type1 for frames. The caller passes its own source
// tag, so a failure is reported against the code that asked.
const NPCF_FID* PGMIO_FIF_CONTENTS::checked_fid(bool sector_based, const char* source) const {
    PGMIO_FIF_REQUIRE(m_fidq_assistant != nullptr, "get_fidq_assistant() != NULL", source);
    const NPCF_FID* fid = m_fidq_assistant->get_fid();
    PGMIO_FIF_REQUIRE(fid != nullptr, "fid != NULL", source);
    if (sector_based) {
        PGMIO_FIF_REQUIRE(fid->algo_type == 3, "fid->algo_type == 3", source);
        PGMIO_FIF_REQUIRE(fid->type2 != nullptr, "fid->type2 != NULL", source);
    } else {
        PGMIO_FIF_REQUIRE(fid->algo_type == 0 || fid->algo_type == 1 || fid->algo_type == 2,
                          "fid->algo_type == 0 || fid->algo_type == 1 || fid->algo_type == 2", source);
        PGMIO_FIF_REQUIRE(fid->type1 != nullptr, "fid->type1 != NULL", source);
        // Rejects a frame width that is not whole bytes, such as 1001 bits, before code that
        // counts in bytes can divide it and lose the rest.
        PGMIO_FIF_REQUIRE(fid->type1->edcrc_bit_size % 8 == 0, "fid->type1->edcrc_bit_size % 8 == 0", source);
    }
    return fid;
}

const PGMIO_FIF_CONTENTS::PGMIO_FIF_FRAME_BODY& PGMIO_FIF_CONTENTS::frame_body_or_zero(uint32_t edcrc_frame) const {
    // One shared record serves all frames past the kept ones. Being static, it outlives the call,
    // so the returned reference stays valid.
    static const PGMIO_FIF_FRAME_BODY zero{};
    return edcrc_frame < m_frame_bodies.size() ? m_frame_bodies[edcrc_frame] : zero;
}

// Posts the limit and returns false, so a builder can refuse the design with a single return
// statement.
bool PGMIO_FIF_CONTENTS::post_limit(const std::string& detail) const {
    pgmio_post(pgmio_msg_e_fail_to_create_file("FIF", pgmio_fif_file_path(m_file_path).fullpath(), detail));
    return false;
}

// ---- frame masks

int32_t PGMIO_FIF_CONTENTS::find_mask(const PGMIO_BIT_VECTOR* bv) const {
    FIF_CONTENTS_REQUIRE(bv != nullptr, "bv");
    FIF_CONTENTS_REQUIRE(bv->get_bit_size() % 8 == 0, "bitstream_bit_count % 8 == 0");
    const uint64_t bytes = bv->get_bit_size() / 8;
    // Several stored masks can share a hash, so the whole range is walked. Size is compared first,
    // which also makes it correct to use one byte count for both sides of memcmp.
    auto [first, last] = m_mask_index.equal_range(mask_hash(bv));
    int32_t found = FIF_NO_MASK;
    for (auto it = first; it != last; ++it) {
        const PGMIO_BIT_VECTOR* stored = m_frame_masks[static_cast<size_t>(it->second)].get();
        if (stored->get_bit_size() != bv->get_bit_size()) continue;
        if (bytes != 0 && std::memcmp(stored->get_base_address(), bv->get_base_address(), bytes) != 0) continue;
        // Ids keep first-appearance order: the lowest equal one wins.
        if (found == FIF_NO_MASK || it->second < found) found = it->second;
    }
    return found;
}

// Takes ownership of bv and stores it without looking for an equal mask. The id is the position in
// m_frame_masks, so masks must not be removed or reordered once frame records refer to them.
int32_t PGMIO_FIF_CONTENTS::add_frame_mask(PGMIO_BIT_VECTOR* bv) {
    FIF_CONTENTS_REQUIRE(bv != nullptr, "bv");
    FIF_CONTENTS_REQUIRE(bv->get_bit_size() % 8 == 0, "bitstream_bit_count % 8 == 0");
    // Read before the mask is appended, when the list size is still the index the new mask will
    // get.
    const auto id = static_cast<int32_t>(m_frame_masks.size());
    m_frame_masks.emplace_back(bv);
    m_mask_index.emplace(mask_hash(bv), id);
    return id;
}

// Storing masks A, B and A again gives 0, 1 and 0. An all-zero mask is not stored and gives
// FIF_NO_MASK, and a duplicate is freed on return because this function still owns it.
int32_t PGMIO_FIF_CONTENTS::store_frame_mask(std::unique_ptr<PGMIO_BIT_VECTOR> bv) {
    FIF_CONTENTS_REQUIRE(bv != nullptr, "bv");
    if (all_zero(bv.get())) return FIF_NO_MASK;
    const int32_t id = find_mask(bv.get());
    if (id != FIF_NO_MASK) return id;
    // Ownership is released only here, once the mask is known to be new.
    return add_frame_mask(bv.release());
}

// Equal bitstreams are not merged, unlike frame masks. The returned position is the id an
// instruction refers to and also the order of the entries in the bitstream map.
int32_t PGMIO_FIF_CONTENTS::add_pr_inst_bitstream(std::unique_ptr<PGMIO_BIT_VECTOR> bv) {
    FIF_CONTENTS_REQUIRE(bv != nullptr, "bv");
    m_pr_inst_bitstreams.push_back(std::move(bv));
    return static_cast<int32_t>(m_pr_inst_bitstreams.size() - 1);
}

// ---- writing

bool PGMIO_FIF_CONTENTS::write_fif_and_dump() {
    bool written = false;
    {
        PGMIO_FIF_BITS writer(this);
        // The layout must succeed before the file is touched: when run() refuses, it has posted
        // the limit and write_file is skipped. The writer borrows from this object, so the
        // contents must not change inside this block.
        written = writer.run() && writer.write_file();
    }
    // Comes after the writer has gone, which frees its buffers first, and runs whether or not the
    // file was written.
    pgmio_fif_dump_contents();
    return written;
}

void PGMIO_FIF_CONTENTS::pgmio_fif_dump_contents() const {
    // Off unless the setting is on, so a normal run does not pay for building the text.
    if (!cfg_is_on("pgmio_fif_dump", false)) return;
    FIO_PATH dump_path = m_file_path;
    dump_path.extension("fif.dump.txt");
    // Gathered, then written whole through a temporary file (never by its
    // name, which may be a link) and put in place with the request's files.
    std::ostringstream out;
    const char* stars = "**************************************\n";
    auto block = [&](const char* heading) { out << stars << heading << '\n' << stars; };

    block(";; General");
    out << "File path      : " << m_file_path.fullpath() << '\n';
    out << "Device         : " << (m_device != nullptr ? m_device->get_name() : std::string()) << '\n';
    out << '\n';

    block(";; FIF sections");
    for (int32_t s : m_sections) out << '\t' << name_of(PGMIO_FIF_SECTION_NAMES, s) << '\n';
    out << '\n';

    block(";; FIF PR instructions");
    for (const PGMIO_FIF_PR_INST& inst : m_pr_insts) {
        out << '\t' << name_of(PGMIO_FIF_PR_INST_NAMES, inst.type) << '\n';
        out << "\t\ttrait        => " << pgmio_format("0x%02x", static_cast<unsigned>(inst.trait)) << '\n';
        // An instruction without a bitstream has the id -1 and prints a dash, so that it is not
        // taken for a real index.
        if (inst.bitstream_id == -1)
            out << "\t\tbitstream_id => -\n";
        else
            out << "\t\tbitstream_id => " << inst.bitstream_id << '\n';
        out << "\t\topcode       => " << pgmio_format("0x%08x", inst.opcode) << '\n';
        out << "\t\tComponents   => ";
        for (const PGMIO_FIF_PR_INST_COMPONENT& c : inst.components) {
            // The end component closes the list and has no size worth showing, so just its name is
            // printed.
            if (c.kind == FIF_PR_INST_COMPONENT_END)
                out << "END";
            else
                out << name_of(PGMIO_FIF_PR_INST_COMPONENT_NAMES, c.kind) << '(' << c.size << ") ";
        }
        out << '\n';
    }
    out << '\n';

    block(";; FIF PR instruction bitstreams");
    for (size_t id = 0; id < m_pr_inst_bitstreams.size(); ++id)
        out << "\tbitstream[" << id << "] : bit_size(" << m_pr_inst_bitstreams[id]->get_bit_size() << ")\n";
    out << '\n';

    block(";; FIF cram frame general info types");
    for (int32_t t : m_general_info_types) {
        out << '\t' << name_of(PGMIO_FIF_GENERAL_INFO_TYPE_NAMES, t);
        if (t != FIF_GENERAL_INFO_END) out << ' ';
        out << '\n';
    }
    out << '\n';

    block(";; FIF cram frame templates");
    for (const auto& [type, t] : m_frame_templates)
        out << "\tframe_type[" << name_of(PGMIO_FIF_FRAME_TYPE_NAMES, static_cast<int32_t>(type)) << "] : size("
            << t.size << ")\tsegment(" << t.segment << ")\tfirst_segment_size(" << t.first_segment_size
            << ")\tregular_segment_size(" << t.regular_segment_size << ")\n";
    out << '\n';

    block(";; FIF cram frame body");
    out << "\tTotal Frame Count : " << m_total_frame_count << '\n';
    // No records means nothing is listed, which is also the case after a refused frame count;
    // otherwise the stated total is listed, and frames past the kept records print from the shared
    // zero record.
    const uint32_t shown = m_frame_bodies.empty() ? 0 : m_total_frame_count;
    for (uint32_t i = 0; i < shown; ++i) {
        const PGMIO_FIF_FRAME_BODY& body = frame_body_or_zero(i);
        out << "\tframe[" << pgmio_format("%-5d", body.index) << "] : type("
            << name_of(PGMIO_FIF_FRAME_TYPE_NAMES, body.type) << ") \ttrait("
            << pgmio_format("0x%02x", static_cast<unsigned>(body.trait)) << ") \taddress("
            << pgmio_format("0x%08x", body.address) << ") \tbs_id(" << body.bs_id << ") \t";
        // Frames whose mask was all zero have no id and print a dash here.
        if (body.mask_id == FIF_NO_MASK)
            out << "mask_id(-) ";
        else
            out << "mask_id(" << body.mask_id << ") ";
        out << '\n';
    }
    out << '\n';

    block(";; FIF cram frame mask");
    out << "\tTotal Mask Count : " << m_frame_masks.size() << '\n';
    for (size_t id = 0; id < m_frame_masks.size(); ++id)
        out << "\tmask[" << pgmio_format("%-5d", static_cast<int>(id)) << "] : bit_size("
            << m_frame_masks[id]->get_bit_size() << ")\n";
    out << '\n';

    block(";; FIF edcrc to bs bit index mapping (internal use only)");
    out << "\tEDCRC : BS    : IMG\n";
    for (size_t i = 0; i < m_edcrc_to_bs_bit.size(); ++i) {
        // An EDCRC bit without an image-bit entry prints "-".
        const std::string img =
            i < m_edcrc_to_img_bit.size() ? pgmio_format("%-5d", m_edcrc_to_img_bit[i]) : std::string("-");
        out << '\t' << pgmio_format("%-5d : %-5d : ", static_cast<int>(i), m_edcrc_to_bs_bit[i]) << img << '\n';
    }
    out << '\n';
    const std::string text = out.str();
    // The stream state is tested too, so text cut short by a failed insertion is not written as if
    // it were complete. A failure is traced and does not affect the result of write_fif_and_dump.
    if (!out.good() || !FIO_TEMP_OUTPUT::write_whole(dump_path.fullpath(), text.data(), text.size()))
        pgmio_trace(2, "FIF_DEBUG: cannot write %s", dump_path.fullpath());
}

#undef FIF_CONTENTS_REQUIRE
