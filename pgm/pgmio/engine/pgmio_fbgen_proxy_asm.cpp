// PGMIO_FBGEN_PROXY, image-assembler bitstreams: the assembler road of
// initialize_generator (write-back files, raw binary files, the four helper
// designs, SOF and PMSF images in one or two phases), special bitstreams, the
// conversion of assembler blocks into the element's frame lists, the posting
// of the assembler's messages and the helper post-processing (firmware only,
// chip select, provisioning preview).
//
// Callers: initialize_generator (pgmio_fbgen_proxy.cpp) for devices whose
// device information sets support_ba_flow; the conversion engine's builders
// (create_special_bitstream for "seu" and "ru"); RBF analysis
// (add_assembler_data).
//
// Where the assembler gives nothing back, the bridge says so (19192,
// "Bitstream Assembler produced no data") and fails: an element that silently
// kept an empty frame list would be written as an empty bitstream.
#include <cinttypes>
#include <cstring>
#include <iterator>
#include <memory>

#include "basekit/byte_order.h"
#include "devinfo/devinfo.h"
#include "imageasm/imageasm.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_fbgen_proxy_internal.h"
#include "pgmio_format.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "prefstore/prefstore.h"
#include "progshared/progshared.h"
#include "pgmio_owned_push.h"

namespace {

// Data type of an assembler block -> generator block type and frame kind.
struct DATA_TYPE_ROW {
    // Handed to set_fbgen_block_type for each vector made from a block of this type; 0 marks a row
    // that has no mapping.
    uint32_t block_type;
    PGMIO_BIT_VECTOR_TYPE kind;
};
// Works as the hole marker only because no mapped row uses block type 0.
constexpr uint32_t k_no_row = 0;
// The assembler's type number is the index, so rows must stay in numeric order and a hole such as
// 0 or 10 needs its own placeholder row. A new type 14 would need the array size raised as well.
constexpr DATA_TYPE_ROW k_data_types[14] = {
    /*  0 */ {k_no_row, PGMIO_GENERAL_BV_FRAME},
    /*  1 */ {76, PGMIO_BITASM_DATA},
    /*  2 */ {68, PGMIO_CMF_DESCRIPTOR},
    /*  3 */ {69, PGMIO_IO_MAIN_DESCRIPTOR},
    /*  4 */ {70, PGMIO_FPGA_MAIN_DESCRIPTOR},
    /*  5 */ {71, PGMIO_PR_MAIN_DESCRIPTOR},
    /*  6 */ {72, PGMIO_ASIC_MAIN_DESCRIPTOR},
    /*  7 */ {73, PGMIO_HPIO_MAIN_DESCRIPTOR},
    /*  8 */ {83, PGMIO_DCIO_MAIN_DESCRIPTOR},
    /*  9 */ {74, PGMIO_HPS_MAIN_DESCRIPTOR},
    /* 10 */ {k_no_row, PGMIO_GENERAL_BV_FRAME},
    /* 11 */ {88, PGMIO_ENG_CERT_DATA},
    /* 12 */ {89, PGMIO_FBRC_MAIN_DESCRIPTOR},
    /* 13 */ {92, PGMIO_DPB_MAIN_DESCRIPTOR},
};

// Types 14 and up fail the size test, and 0 and 10 fail the hole test. The size test has to come
// first, because the second operand already indexes the table.
const DATA_TYPE_ROW& data_type_row(uint32_t type) {
    if (type >= std::size(k_data_types) || k_data_types[type].block_type == k_no_row) {
        const std::string text = pgmio_format("Unknown BITASM data type %d", type);
        MSG_INTERNAL_ERROR::report(text.c_str(), "PGMIO", "pgmio_fbgen_proxy", __LINE__);
    }
    return k_data_types[type];
}

// Serves the trace output only; a kind beyond the name table gives an empty string instead of an
// out-of-range read.
const char* kind_name(PGMIO_BIT_VECTOR_TYPE kind) {
    return kind < PGMIO_BIT_VECTOR_TYPE_NAMES.size() ? PGMIO_BIT_VECTOR_TYPE_NAMES[kind] : "";
}

// The first word of an entry, when it holds one: an entry that came from a
// user's raw binary file may be shorter than the word.
bool has_marker(const PGMIO_BIT_VECTOR* bv, uint32_t marker) {
    // The size test must stay on the left: it keeps the 32-bit load from reading past an entry
    // shorter than four bytes.
    return bv->get_bit_size() >= 32 && gen_load_le32(bv->get_base_address()) == marker;
}

// Rounds down, so a trailing partial byte is not counted: 12 bits give 1 byte.
size_t byte_size(const PGMIO_BIT_VECTOR* bv) { return static_cast<size_t>(bv->get_bit_size() / 8); }

// Descriptor bytes from the preview offset on, as the preview editors take
// them; only for entries of at least 65,536 bits.
uint8_t* preview_bytes(PGMIO_BIT_VECTOR* bv) { return bv->get_base_address() + BITASM_CMF_PREVIEW_OFFSET; }
// The subtraction is unsigned and would wrap for an entry shorter than the offset, so callers
// compare the entry with k_descriptor_bits first.
size_t preview_size(const PGMIO_BIT_VECTOR* bv) { return byte_size(bv) - BITASM_CMF_PREVIEW_OFFSET; }

// 65,536 bits are 8,192 bytes, the least a descriptor must hold before its preview is edited.
constexpr uint64_t k_descriptor_bits = 65536;
// 32,768 bits are 4,096 bytes, the least size of the entry after an IO descriptor for that entry
// to be edited.
constexpr uint64_t k_io_next_bits = 32768;

// The path of the element's file, or the device name when it has none: what
// the no-data message names.
std::string element_label(PGM_CHAIN_ELEMENT* element) {
    if (!element->get_path().empty()) return element->get_path().fullpath();
    const ZOD_AVOICE* device = element->get_device();
    return device ? device->get_name() : std::string();
}

// Posts the message only; the caller still has to return false itself.
void report_no_data(PGM_CHAIN_ELEMENT* element) {
    pgmio_post(pgmio_msg_e_corrupted_file(element_label(element), "unsupported",
                                          "Bitstream Assembler produced no data"));
}

// The two id-code words the assembler takes: the device's first id code's
// value and mask.
PGM_IDCODE first_idcode(const ZOD_AVOICE* device) {
    // A device without JTAG information gives a value-initialized id code, and the assembler is
    // still called with it.
    const PGM_JTAG_INFO* jtag = device->jtag_info();
    return jtag ? jtag->idcode(0) : PGM_IDCODE{};
}

// Accepts a null device and a null information record, since create_special_bitstream can be
// entered directly, without the device test that initialize_generator makes.
bool is_bitasm_device(const ZOD_AVOICE* device) {
    return device != nullptr && device->get_info() != nullptr && device->get_info()->support_ba_flow;
}

}  // namespace

// Picks the road in a fixed order: the extension of the element's own file, then the helper path,
// then the SOF road. A write-back or raw binary file therefore wins even when a helper path is set
// as well.
bool PGMIO_FBGEN_PROXY::initialize_bitasm() {
    FBGEN_REQUIRE(m_element != nullptr, "m_element != NULL");
    const FIO_PATH& path = m_element->get_path();
    if (!path.empty()) {
        const std::string text = path.fullpath();
        if (PROGSHARED::match_extension(text, ".wbf") || PROGSHARED::match_extension(text, ".wbftxt"))
            return create_special_bitstream("asic_writeback", std::string(), true);
        // A raw binary file was analysed when its element was made.
        if (PROGSHARED::match_extension(text, ".rbf")) return true;
    }
    // Reached with no file at all or with another extension, so a helper element needs no path of
    // its own; create_sof_bitstream, in contrast, requires one.
    if (!m_element->get_helper_path().empty()) return create_helper_bitstream();
    return create_sof_bitstream();
}

// Maps the helper's exact file name to an assembler type and chains the post-processing with &&,
// so an edit runs only after the assembly has filled list 0. The assembler's messages are not
// posted on this road; a failure to produce data still is.
bool PGMIO_FBGEN_PROXY::create_helper_bitstream() {
    const ZOD_AVOICE* device = m_element->get_device();
    FBGEN_REQUIRE(device != nullptr, "device != NULL");
    std::string replacement = opn_replacement(device->get_name());
    const std::string name = m_element->get_helper_path().filename();
    if (name == "sdm_lcvq_generic.sof") {
        // Replacement entries have the form KEY=value and are joined by a vertical bar; this one
        // is added to whatever opn_replacement returned.
        replacement += "|QSPI_AS_CLK=03750280";
        return create_special_bitstream("spi", replacement, false) && update_helper_chip_select(m_element);
    }
    if (name == "sdm_sdmmc_generic.sof") return create_special_bitstream("sdmmc", replacement, false);
    if (name == "sdm_only.sof")
        return create_special_bitstream("cmf_only", replacement, false) && keep_firmware_only(m_element);
    // The firmware entry is isolated first and its preview edited afterwards. By then the entry
    // has the general frame kind, which is why update_provision_preview finds it by its marker and
    // not by its type.
    if (name == "sdm_provision.sof")
        return create_special_bitstream("provision", replacement, false) && keep_firmware_only(m_element) &&
               update_provision_preview(m_element);
    FBGEN_REQUIRE(false, "Unsupported helper image type");
    return false;
}

// Opens the file through an assembler reader, then either takes over a finished bitstream found in
// it or has one assembled per phase from the same reader. List 0 must be present and empty on
// entry, as add_assembler_data demands; list 1 is set up here when it is needed.
bool PGMIO_FBGEN_PROXY::create_sof_bitstream() {
    const ZOD_AVOICE* device = m_element->get_device();
    FBGEN_REQUIRE(device != nullptr, "device != NULL");
    const std::string filepath = m_element->get_path().empty() ? std::string() : m_element->get_path().fullpath();
    FBGEN_REQUIRE(!filepath.empty(), "!filepath.empty()");
    FBGEN_REQUIRE(PROGSHARED::match_extension(filepath, ".sof") || PROGSHARED::match_extension(filepath, ".pmsf"),
                  "PROGSHARED::match_extension(filepath, \".sof\") || PROGSHARED::match_extension(filepath, \".pmsf\")");
    const std::string companion =
        m_element->get_smsf_path().empty() ? std::string() : m_element->get_smsf_path().fullpath();

    // A reader the configuration image already holds for these files is reused.
    void* external = nullptr;
    // The held reader is borrowed only if it was made for this same file and companion; otherwise
    // external stays null and the assembler opens its own.
    if (const PGMIO_BITFIELD* image = m_element->get_bitfield()) {
        void* held = image->get_bitasm_sof_reader_ptr();
        if (held != nullptr && BITASM_MGR::is_sof_reader_file_match(held, filepath, companion)) external = held;
    }
    const bool swizzle = cfg_is_on("BITASM_SWIZZLE_DATA", true);
    const bool unswizzle = cfg_is_on("BITASM_UNSWIZZLE_DATA", false);
    const bool allow_embedded = cfg_is_on("BITASM_ALLOW_EMBEDDED_BITSTREAM", false);

    BITASM_SOF_DEVICE_INFO* info = m_element->get_bitasm_device_info();
    std::vector<BITASM_DATA> full_data, io_data;
    std::vector<BITASM_MSG> messages;
    void* reader = BITASM_MGR::get_sof_reader_ptr(filepath, companion, info, swizzle, unswizzle, allow_embedded,
                                                  full_data, io_data, messages, external);
    // A reader made here lives until the end of the call; a borrowed one
    // stays with the image.
    std::unique_ptr<void, void (*)(void*)> release(reader != external ? reader : nullptr,
                                                   [](void* r) { BITASM_MGR::delete_sof_reader_ptr(r); });
    // When a reader was lent, the assembler may return that one or null, but not a different one.
    FBGEN_REQUIRE(external == nullptr || reader == nullptr || reader == external, "external_read_ptr == read_ptr");
    post_assembler_messages(messages);

    // Computed here but acted on only after the finished-bitstream branch, so a file that carries
    // finished data is accepted even when support_bitasm is off. A failure detail is not tolerated
    // there either.
    const bool refused = !info->basic_info.support_bitasm || !info->failure_detail.empty();
    // For a refused file the element keeps the value it had before.
    if (!refused)
        m_element->set_sdm_hps_image(pgmio_get_named_bool(info->named_bools, "hps_present", nullptr, true, false));
    const bool cvp_capable = pgmio_get_named_bool(info->named_bools, "cvp_capable", nullptr, true, false);

    if (!full_data.empty()) {
        // The SOF carries a finished bitstream.
        FBGEN_REQUIRE(info->failure_detail.empty(), "info->error_info.msg.empty()");
        add_assembler_data(full_data, 0, m_element, false);
        // The negation binds before the comparison: IO data must be there exactly when the design
        // is CvP capable, and either one without the other stops the call.
        FBGEN_REQUIRE(!io_data.empty() == cvp_capable,
                      "(io_data.size() > 0) == info->feature_info.bools.get_value(BITASM_STR_CVP_CAPABLE)");
        if (!io_data.empty()) {
            m_element->init_bv_list(1);
            add_assembler_data(io_data, 1, m_element, false);
        }
        m_element->set_prevent_bitstream_recreation(true);
        return true;
    }
    // No full data was delivered, so IO data on its own would be half a bitstream.
    FBGEN_REQUIRE(io_data.empty(), "full_data.size() > 0");
    if (refused) {
        report_unsupported_sof(info, filepath);
        return false;
    }
    FBGEN_REQUIRE(reader != nullptr, "read_ptr != nullptr");

    // Each string becomes one create_bitstream call, and its position selects the frame list: the
    // first goes to list 0 and the second to list 1, unless the phases are switched.
    std::vector<std::string> phases;
    // Tested before the HPS and CvP flags, so a .pmsf file gets a single phase whatever those
    // flags say.
    if (m_element->get_path().extension() == "pmsf") {
        phases = {"PR"};
    } else if (pgmio_get_named_bool(info->named_bools, "hps_present", nullptr, true, false)) {
        // The default of 0 is neither of the accepted orders, so a missing value ends in the
        // requirement below instead of silently picking one.
        const uint32_t order = pgmio_get_named_enum(info->named_enums, "hps_config_order", nullptr, true, 0);
        if (order == 1) {
            // The CvP flag plays no part in this order; it matters only for order 2 and for
            // designs without an HPS.
            phases = {"HPS_FIRST_HPS_PHASE", "HPS_FIRST_FPGA_PHASE"};
        } else if (order == 2) {
            phases = cvp_capable ? std::vector<std::string>{"FULL|FPGA_FIRST|CVP_CAPABLE", "PERIPH|CVP_CAPABLE"}
                                 : std::vector<std::string>{"FPGA_FIRST"};
        } else {
            FBGEN_REQUIRE(false, "hps_config_order == 1 || hps_config_order == 2");
        }
    } else if (cvp_capable) {
        phases = {"FULL|CVP_CAPABLE", "PERIPH|CVP_CAPABLE"};
    } else {
        phases = {"FULL"};
    }
    FBGEN_REQUIRE(phases.size() == 1 || phases.size() == 2, "if_continues.size() == 1 || if_continues.size() == 2");

    // A single phase is never switched, since that would leave list 0 empty and fill only list 1.
    const bool switch_phases = phases.size() == 2 && cfg_is_on("PGM_SWITCH_BITSTREAM_PHASE", false);
    const PGM_IDCODE id = first_idcode(device);
    const int32_t threads = cfg_get_int_value("BITASM_THREAD_COUNT", 0);
    for (size_t i = 0; i < phases.size(); ++i) {
        // Switched, phase 0 goes to list 1 and phase 1 to list 0; unswitched, the numbers match.
        // The phases are assembled in the same order either way.
        const size_t destination = switch_phases ? 1 - i : i;
        FBGEN_REQUIRE(destination == 0 || destination == 1, "destination == 0 || destination == 1");
        // Done inside the loop because list 1 comes up in the second pass normally but in the
        // first pass when the phases are switched.
        if (destination == 1) m_element->init_bv_list(1);
        pgmio_trace(2, "Compact Cert file: %s", m_element->get_ccert_file());
        std::vector<BITASM_DATA> data = BITASM_MGR::create_bitstream(
            device->get_name(), device->get_pcf(), device->get_family_pcf(), filepath, m_element->get_fw_source(),
            false, id.value, id.mask, phases[i], nullptr, reader, threads, messages, m_element->get_ccert_file());
        post_assembler_messages(messages);
        // If the second phase yields nothing, the frames of the first are already in their list;
        // the false result is what tells the caller not to use them.
        if (data.empty()) {
            report_no_data(m_element);
            return false;
        }
        m_element->set_prevent_bitstream_recreation(true);
        add_assembler_data(data, uint32_t(destination), m_element, false);
    }
    return true;
}

// Assembles one bitstream of the named type into list 0, without a reader or phases. The element's
// file, if it has one, travels inside the replacement text, which is how the write-back road
// passes its input.
bool PGMIO_FBGEN_PROXY::create_special_bitstream(const std::string& type, const std::string& replacement,
                                                 bool post_messages) {
    FBGEN_REQUIRE(m_element != nullptr, "m_element != NULL");
    const ZOD_AVOICE* device = m_element->get_device();
    // Returns before list 0 is touched, so the frames of such an element stay as they are.
    if (!is_bitasm_device(device)) return true;  // nothing to assemble for other devices

    std::string text = replacement;
    if (!m_element->get_path().empty()) {
        const std::string path = m_element->get_path().fullpath();
        // With replacement "A=1" and path "x.wbf" the text becomes
        // "A=1|BITASM_XML_DESIGN_FILE=x.wbf"; with an empty replacement there is no leading bar.
        text = text.empty() ? "BITASM_XML_DESIGN_FILE=" + path : text + "|BITASM_XML_DESIGN_FILE=" + path;
    }
    // Needed before add_assembler_data, which insists on an empty list.
    m_element->init_bv_list(0);
    pgmio_trace(2, "Compact Cert file: %s", m_element->get_ccert_file());
    const PGM_IDCODE id = first_idcode(device);
    std::vector<BITASM_MSG> messages;
    std::vector<std::string> jtag_commands, jtag_commands2;  // not used
    std::vector<BITASM_DATA> data = BITASM_MGR::create_special_bitstream(
        device->get_name(), device->get_pcf(), device->get_family_pcf(), m_element->get_fw_source(), id.value,
        id.mask, type, messages, text, jtag_commands, jtag_commands2, m_element->get_ccert_file());
    // When posting is off, the messages are dropped with the local vector.
    if (post_messages) post_assembler_messages(messages);
    if (data.empty()) {
        report_no_data(m_element);
        return false;
    }
    m_element->set_prevent_bitstream_recreation(true);
    add_assembler_data(data, 0, m_element, false);
    return true;
}

// Turns each assembler block into one vector, in block order, and on request also joins them into
// a single configuration image. The callers in this class pass false for make_image and get the
// frame list only.
void PGMIO_FBGEN_PROXY::add_assembler_data(std::vector<BITASM_DATA>& data, uint32_t index,
                                           PGM_CHAIN_ELEMENT* element, bool make_image) {
    FBGEN_REQUIRE(index < MAX_BV_LIST_COUNT, "index < MAX_BV_LIST_COUNT");
    FBGEN_REQUIRE(element != nullptr, "element");
    std::deque<PGMIO_BIT_VECTOR*>* list = element->get_bv_list(uint8_t(index));
    FBGEN_REQUIRE(list != nullptr, "bit_vector_list != NULL");
    // Keeps the blocks of two assembler runs from mixing; it also means total_bits covers
    // everything in the list, which the image copy below relies on.
    FBGEN_REQUIRE(list->empty(), "bit_vector_list->size() == 0");
    if (make_image) FBGEN_REQUIRE(element->get_bitfield() == nullptr, "element->get_bitfield() == NULL");

    uint64_t total_bits = 0;
    for (BITASM_DATA& block : data) {
        // An unknown type is reported when its block is reached, after the earlier blocks have
        // already been appended.
        const DATA_TYPE_ROW& row = data_type_row(block.type);
        const uint64_t bits = uint64_t(block.size()) * 8;
        // One copy per block into a vector of its size.
        auto bv = std::make_unique<PGMIO_BIT_VECTOR>(uint64_t(0), false, row.kind);
        bv->reset_data(bits, block.bytes.data());
        bv->set_fbgen_block_type(row.block_type);
        pgmio_push_back_owned(*list, std::move(bv));
        total_bits += bits;
    }
    if (!make_image) return;

    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", total_bits, false, 0, false, 0, false, 0, false);
    // An image of zero bits may have no storage; the copy loop then skips every entry and never
    // uses the pointer.
    FBGEN_REQUIRE(total_bits == 0 || image->get_base_address() != nullptr, "bitfield");
    unsigned char* out = image->get_base_address();
    // Entries are packed without gaps: blocks of 8,192 and 4,096 bytes give an image of 98,304
    // bits, with the second block at byte 8,192.
    for (const PGMIO_BIT_VECTOR* bv : *list) {
        // Leaves out empty entries, whose base address may be null.
        if (bv->get_bit_size() < 8) continue;
        const size_t n = byte_size(bv);
        std::memcpy(out, bv->get_base_address(), n);
        out += n;
    }
    // Ownership is given up here; from now on the element holds the image.
    element->set_bitfield(image.release());
}

// Tries the enum first, then the hash, and returns an empty string when neither is known.
// OPN_ENUM_REVISION records which form was used: 0 for the enum and 1 for the hash.
std::string PGMIO_FBGEN_PROXY::opn_replacement(const std::string& device_name) {
    const std::string full_name = ZODAVO_MGR::get_possible_full_name(device_name);
    const uint32_t opn_enum = ZODAVO_MGR::get_opn_enum(full_name);
    // The sentinel is compared before the increment, so it is never turned into a number. An enum
    // of 0x1A is written as OPN_ENUM=0000001B.
    if (opn_enum != ZODAVO_MGR::NO_OPN_ENUM)
        return pgmio_format("OPN_ENUM=%08X|OPN_ENUM_REVISION=0", opn_enum + 1);
    // The low 30 bits go to OPN_ENUM and the next 26 to OPN_ENUM0; higher bits are dropped. A hash
    // of 0x40000005 gives 00000005 and 000001. The width of six is only a minimum: a 26-bit value
    // can take seven digits.
    const uint64_t hash = ZODAVO_MGR::get_opn_hash(full_name);
    if (hash != ZODAVO_MGR::NO_OPN_HASH)
        return pgmio_format("OPN_ENUM=%08X|OPN_ENUM0=%06X|OPN_ENUM_REVISION=1", uint32_t(hash & 0x3FFFFFFF),
                            uint32_t((hash >> 30) & 0x3FFFFFF));
    return std::string();
}

void PGMIO_FBGEN_PROXY::post_assembler_messages(std::vector<BITASM_MSG>& messages) {
    for (const BITASM_MSG& m : messages) {
        // Any nonzero kind is posted as a warning; the assembler's messages never become errors
        // here.
        if (m.kind != 0)
            pgmio_post(pgmio_msg_w_bitasm_warning_msg(m.text));
        else
            pgmio_post(pgmio_msg_i_bitasm_info_msg(m.text));
    }
    // create_sof_bitstream passes the same vector to the reader and to each phase, so without this
    // the earlier messages would be posted again.
    messages.clear();
}

// The two tests mirror the refusal condition of create_sof_bitstream, so a refused file gets at
// least one message, and two when both conditions hold.
void PGMIO_FBGEN_PROXY::report_unsupported_sof(BITASM_SOF_DEVICE_INFO* info, const std::string& sof_path) {
    FBGEN_REQUIRE(info != nullptr, "info != NULL");
    if (!info->basic_info.support_bitasm)
        pgmio_post(pgmio_msg_e_corrupted_file(sof_path, "unsupported", "Bitstream Assembler does not support the SOF"));
    if (!info->failure_detail.empty())
        pgmio_post(pgmio_msg_e_corrupted_file(sof_path, info->failure_kind, info->failure_detail));
}

// Replaces the content of list 0 with a copy of its last CMF descriptor. The copy has the general
// frame kind and does not carry over the block type.
bool PGMIO_FBGEN_PROXY::keep_firmware_only(PGM_CHAIN_ELEMENT* element) {
    FBGEN_REQUIRE(element != nullptr, "element");
    std::deque<PGMIO_BIT_VECTOR*>* list = element->get_bv_list(0);
    FBGEN_REQUIRE(list != nullptr, "bit_vector_list != NULL");
    const PGMIO_BIT_VECTOR* descriptor = nullptr;
    for (auto it = list->rbegin(); it != list->rend() && descriptor == nullptr; ++it)
        if ((*it)->get_type() == PGMIO_CMF_DESCRIPTOR) descriptor = *it;
    // The list has not been changed at this point.
    if (descriptor == nullptr) return false;
    const uint64_t bits = descriptor->get_bit_size();
    auto copy = std::make_unique<PGMIO_BIT_VECTOR>(bits, false, PGMIO_GENERAL_BV_FRAME);
    FBGEN_REQUIRE(bits == 0 || copy->get_base_address() != nullptr, "cmf_bv");
    // Rounds up, unlike byte_size, so a trailing partial byte is copied too. The copy must come
    // before the list is cleared, because the descriptor is still one of its entries.
    if (bits != 0) std::memcpy(copy->get_base_address(), descriptor->get_base_address(), (bits + 7) / 8);
    element->clear_bv_list(0, false);
    PGMIO_BIT_VECTOR* kept = copy.release();
    list->push_back(kept);
    // The count is set to 0 because no main image remains in the list beside the firmware entry.
    BITASM_MGR::update_cmf_main_image_count(kept->get_base_address(), byte_size(kept), 0);
    return true;
}

// Walks all of list 0 and edits the chip select in each matching CMF descriptor and in the entry
// after each matching IO or FBRC descriptor. One accepted edit is enough for success, even if
// others are refused; no match at all gives false.
bool PGMIO_FBGEN_PROXY::update_helper_chip_select(PGM_CHAIN_ELEMENT* element) {
    FBGEN_REQUIRE(element != nullptr, "element");
    if (!element->is_use_chip_select()) return true;
    pgmio_trace(2, "update_helper_bitstream_chip_select");
    std::deque<PGMIO_BIT_VECTOR*>* list = element->get_bv_list(0);
    FBGEN_REQUIRE(list != nullptr, "bit_vector_list != nullptr");
    const uint32_t chip_select = element->get_chip_select();
    bool updated = false;
    // Walks by index because an IO descriptor's edit also needs the entry that follows it.
    for (size_t i = 0; i < list->size(); ++i) {
        PGMIO_BIT_VECTOR* bv = (*list)[i];
        const PGMIO_BIT_VECTOR_TYPE kind = bv->get_type();
        if (kind == PGMIO_CMF_DESCRIPTOR) {
            pgmio_trace(2, "Current type = %s", kind_name(kind));
            pgmio_trace(2, "Bit size=%" PRIu64, bv->get_bit_size());
            if (has_marker(bv, BITASM_CMF_MARKER) && bv->get_bit_size() >= k_descriptor_bits) {
                pgmio_trace(2, "Update feature preview chip select=%d", chip_select);
                // The call stands left of the || on purpose: with the operands swapped, an earlier
                // success would skip the edit of every later descriptor.
                updated = BITASM_MGR::update_feature_enabling_preview_qspi_cs(nullptr, 0, preview_bytes(bv),
                                                                               preview_size(bv), chip_select) ||
                          updated;
            }
        } else if (kind == PGMIO_IO_MAIN_DESCRIPTOR || kind == PGMIO_FBRC_MAIN_DESCRIPTOR) {
            pgmio_trace(2, "Current type = %s", kind_name(kind));
            pgmio_trace(2, "Bit size=%" PRIu64, bv->get_bit_size());
            // The bound test must precede the access to the next entry, as the descriptor may be
            // the last one in the list.
            if (has_marker(bv, BITASM_IO_MARKER) && i + 1 < list->size() &&
                (*list)[i + 1]->get_bit_size() >= k_io_next_bits) {
                PGMIO_BIT_VECTOR* next = (*list)[i + 1];
                pgmio_trace(2, "Update IO Additional QSPI chip selects=%d", chip_select);
                // The descriptor is passed along with the next entry, whole and without the
                // preview offset; the CMF case above passes null and 0 in its place.
                updated = BITASM_MGR::update_feature_enabling_preview_qspi_cs(bv->get_base_address(), byte_size(bv),
                                                                               next->get_base_address(),
                                                                               byte_size(next), chip_select) ||
                          updated;
            }
        }
    }
    // A chip select was asked for: a helper image that did not take it is
    // not the image the user asked for.
    return updated;
}

// Searches list 0 from the back and deals only with the first entry that has the CMF marker. With
// neither a chip select nor the alias option requested there is nothing to edit, and the result is
// true.
bool PGMIO_FBGEN_PROXY::update_provision_preview(PGM_CHAIN_ELEMENT* element) {
    pgmio_trace(2, "update_provision_bitstream_feature_enable_preview");
    FBGEN_REQUIRE(element != nullptr, "element != nullptr");
    const bool chip_select = element->is_use_chip_select();
    const bool alias = element->is_alias_l1_enabled();
    if (!chip_select && !alias) return true;
    std::deque<PGMIO_BIT_VECTOR*>* list = element->get_bv_list(0);
    FBGEN_REQUIRE(list != nullptr, "bit_vector_list != NULL");
    for (auto it = list->rbegin(); it != list->rend(); ++it) {
        PGMIO_BIT_VECTOR* bv = *it;
        pgmio_trace(2, "Current type = %s", kind_name(bv->get_type()));
        if (!has_marker(bv, BITASM_CMF_MARKER)) continue;
        // An entry too short to hold a preview is left unedited and counts as success, and the
        // search ends here.
        if (bv->get_bit_size() < k_descriptor_bits) return true;
        bool ok = true;
        // Points at the start of the entry, not at the preview, because the traced offsets count
        // from there.
        const unsigned char* bytes = bv->get_base_address();
        if (chip_select) {
            pgmio_trace(2, "Update Chip Select=%d", element->get_chip_select());
            // Each call stands left of its &&, so both edits are attempted: if the chip select is
            // refused, the alias edit still runs and the result is false.
            ok = BITASM_MGR::update_feature_enabling_preview_qspi_cs(nullptr, 0, preview_bytes(bv), preview_size(bv),
                                                                     element->get_chip_select()) &&
                 ok;
            pgmio_trace(2, "0x%x", bytes[BITASM_CMF_CHIP_SELECT_OFFSET]);
        }
        if (alias) {
            ok = BITASM_MGR::update_feature_enabling_preview_alias_level_one(preview_bytes(bv), preview_size(bv),
                                                                             true) &&
                 ok;
            pgmio_trace(2, "AliasL1=ON, address[0x1FB4]=0x%x", bytes[BITASM_CMF_ALIAS_L1_OFFSET]);
        }
        // An update the assembler refused leaves the preview as it was.
        return ok;
    }
    // Reached when no entry has the marker, an empty list included, so a requested option that
    // found no place fails the helper image.
    return false;
}
