// The object model's file writer: POF_WRITER, the listener that writes every
// callback as its packet (parse-copy of a file, or driven by the IO object),
// and the IO object's write_sof, write_msf and write_pmsf.
//
// The file goes to a temporary name beside the target. It is renamed over
// the target only once the TERMINATOR was written and the stream closed
// good; otherwise the temporary file is removed and an earlier target stays.
// Refusals of records that cannot be written (they may come from a file)
// and stream failures throw PGMIO_POF2_ERROR.
//
// Called through PGMIO_POF2_PARSER::create_writer and PGMIO_POF2_IO.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "heapkit/heapkit.h"
#include "pathkit/fio_bin_ofile.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "prefstore/prefstore.h"
#include "streamkit/streamkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pof2_sys.h"
#include "pgmio_pof_format.h"
#include "pgmio_pof_stream.h"

namespace {

using pgmio_pof::TAG;

// Id value that stands for "not set": a POF id or PR POF id equal to it gets no packet and must
// not be counted in the header.
constexpr uint32_t NONE_ID = 0xFFFFFFFFu;
// Two OPTIONS packets, one JTAG_USER packet and the CRAM, CFF, ERAM and MCU areas: 2 + 1 + 4 = 7.
constexpr uint32_t NUM_SOF_SECTIONS = 7;

uint16_t tag(TAG t) { return pgmio_pof::tag_id(t); }

// A payload length that fits the 32-bit field, or a refusal.
uint32_t payload_length(uint64_t n) {
    // Callers add up sizes in 64 bits so that the sum cannot wrap before this test. An options
    // payload of 0xFFFFFFFF bytes plus its flag byte gives 0x100000000 and is refused, where a
    // 32-bit sum would give 0.
    if (n > 0xFFFFFFFFu) throw PGMIO_POF2_ERROR("Packet too long to write");
    return static_cast<uint32_t>(n);
}

// A file is the header followed by packets, each a 16-bit tag, a 32-bit payload length and the
// payload. The length goes out before the payload, so each method must work it out in advance and
// then write exactly that many bytes. The packet count is given to header by the caller, who must
// know beforehand which callbacks will follow. A refusal thrown halfway leaves m_terminated false,
// so the partial file is not committed.
class POF_WRITER : public PGMIO_IPOF2_LISTENER, public PGMIO_POF2_BORROWING_LISTENER {
public:
    // Output passes from m_crc through m_bin into m_stream, and each of them is built on the one
    // declared before it. The stream is constructed closed and is opened in the body, on the
    // temporary file's descriptor. When this constructor throws, the destructor does not run; the
    // members clean up after themselves.
    POF_WRITER(const FIO_PATH& path, bool compress)
        : m_temp(path.fullpath()), m_byte_stream(&m_stream), m_bin(m_stream), m_crc(m_bin) {
        if (m_temp.fd() >= 0) m_stream.open(m_temp.fd(), compress);
        if (m_temp.fd() < 0 || !m_stream.is_open() || !m_stream.good())
            throw PGMIO_POF2_ERROR("Failed to open " + target());
    }

    // Closes the file: commits it when it was finished, removes it otherwise.
    ~POF_WRITER() override {
        // Reached when finish was not called: after an exception, or when the holder of a
        // create_writer result simply destroys it. The result is dropped here, so code that has to
        // know the outcome calls finish itself first, as finish_or_throw does.
        if (!m_done) finish();
    }

    // m_byte_stream, m_bin and m_crc refer to this object's own stream, so a copy would write into
    // the stream of another writer.
    POF_WRITER(const POF_WRITER&) = delete;
    POF_WRITER& operator=(const POF_WRITER&) = delete;

    // Closes the stream and, when the TERMINATOR was written and every byte
    // reached the file, renames the file over the target. True when the
    // target now holds the file; otherwise the temporary file is removed.
    bool finish() {
        // Set first, so that the destructor does not close and commit a second time.
        m_done = true;
        // The state of the checksum layer is taken while the stream is still open; errors that
        // show up only on closing are caught by the fail() test below.
        const bool written_good = m_crc.good();
        m_stream.close();
        // The commit stands last in the chain, so a missing TERMINATOR or a failed write stops the
        // evaluation before the target is touched.
        return m_terminated && written_good && !m_stream.fail() && m_temp.commit();
    }

    // Path of the final file, not of the temporary one; used in error messages.
    const std::string& target() const { return m_temp.target_path(); }

    // Must be the first callback, since it writes the fixed fields at the start of the file. The
    // count includes the TERMINATOR packet.
    void header(const std::string& type, uint16_t version, uint32_t count) override {
        uint8_t text[pgmio_pof::TYPE_TEXT_SIZE] = {};
        const std::string upper = stl_toupper_copy(type);
        // The field has a fixed size: a shorter type is padded with zeros and a longer one is cut.
        // A type that fills the field has no zero after it.
        std::memcpy(text, upper.data(), std::min(upper.size(), sizeof text));
        m_crc.write(text, sizeof text);
        m_crc << version << count;
    }
    void creator_id(const std::string& text) override { write_text(TAG::CREATOR_ID, text); }
    void device_name(const std::string& text) override { write_text(TAG::DEVICE_NAME, text); }
    void icd_device_name(const std::string& text) override { write_text(TAG::ICD_DEVICE_NAME, text); }
    void icd_device_name2(const std::string& device, const std::string& version) override {
        // Each string is stored with a 16-bit length that counts its closing zero, so 0xFFFE
        // characters is the longest that fits: 0xFFFE + 1 = 0xFFFF.
        if (device.size() >= 0xFFFF || version.size() >= 0xFFFF) throw PGMIO_POF2_ERROR("Packet too long to write");
        // The 6 extra bytes are two 16-bit lengths and two closing zeros. Strings of 5 and 3
        // characters give 5 + 3 + 6 = 14.
        packet(TAG::ICD_DEVICE_NAME2, payload_length(uint64_t{device.size()} + version.size() + 6));
        m_crc << static_cast<uint16_t>(device.size() + 1);
        m_crc.write(device.c_str(), device.size() + 1);
        m_crc << static_cast<uint16_t>(version.size() + 1);
        m_crc.write(version.c_str(), version.size() + 1);
    }
    void comment_text(const std::string& text) override { write_text(TAG::COMMENT_TEXT, text); }
    void pofid(uint32_t value) override { write_u32(TAG::POFID, value); }
    // Raw bytes without a closing zero, unlike the text packets; the packet length alone gives
    // their number.
    void project_hash(const std::string& bytes) override {
        packet(TAG::PROJECT_HASH, payload_length(bytes.size()));
        m_crc.write(bytes.data(), bytes.size());
    }
    void options(uint8_t flags, uint32_t n_bytes, uint8_t* bytes) override {
        // One byte more than the data, for the flags in front of it.
        packet(TAG::OPTIONS, payload_length(uint64_t{n_bytes} + 1));
        m_crc << flags;
        m_crc.write(bytes, n_bytes);
    }
    void cram_data(uint16_t flags, uint32_t n_bits, uint8_t* bytes) override {
        write_area(TAG::CRAM_DATA, flags, n_bits, bytes);
    }
    void cff_data(uint16_t flags, uint32_t n_bits, uint8_t* bytes) override {
        write_area(TAG::CFF_DATA, flags, n_bits, bytes);
    }
    void eram_data(uint16_t flags, uint32_t n_bits, uint8_t* bytes) override {
        write_area(TAG::ERAM_DATA, flags, n_bits, bytes);
    }
    void mcu_data(uint16_t flags, uint32_t n_bits, uint8_t* bytes) override {
        write_area(TAG::MCU_DATA, flags, n_bits, bytes);
    }
    void terminator() override {
        // The tag and length go through m_crc before write_crc is called, so they come ahead of
        // the checksum in the file.
        packet(TAG::TERMINATOR, pgmio_pof::TERMINATOR_LENGTH);
        m_crc.write_crc();
        m_byte_stream->flush();
        // Set as the last step: if anything above throws, the file still counts as unfinished and
        // finish will not commit it.
        m_terminated = true;
    }
    void core_strings(const std::string& text) override { write_text(TAG::CORE_STRINGS, text); }
    void prpof_id(uint32_t value) override { write_u32(TAG::PRPOF_ID, value); }
    void prpof_ids(const std::vector<uint64_t>& ids) override {
        // A 32-bit count and then 8 bytes per id. This length check also guarantees that the count
        // fits the 32-bit cast on the next line.
        packet(TAG::PRPOF_ID_LIST, payload_length(8 * uint64_t{ids.size()} + 4));
        m_crc << static_cast<uint32_t>(ids.size());
        std::vector<uint8_t> bytes(8 * ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // The high half of an id comes first, while each half is little-endian. Id
            // 0x0000000100000002 becomes 01 00 00 00 02 00 00 00, which is not the byte order of a
            // plain 64-bit little-endian value.
            fio_store_le32(&bytes[8 * i], static_cast<uint32_t>(ids[i] >> 32));
            fio_store_le32(&bytes[8 * i + 4], static_cast<uint32_t>(ids[i]));
        }
        m_crc.write(bytes.data(), bytes.size());
    }
    // This and the other pr_ mask callbacks differ in their tag alone; write_mask lays out the
    // payload for all of them.
    void pr_cram_mask_data(const std::string& name, uint16_t flags, uint32_t n_bits, uint8_t* bytes) override {
        write_mask(TAG::PR_MASK, name, flags, n_bits, bytes);
    }
    void pr_eram_mask_data(const std::string& name, uint16_t flags, uint32_t n_bits, uint8_t* bytes) override {
        write_mask(TAG::PR_ERAM_MASK, name, flags, n_bits, bytes);
    }
    void pr_initialized_block_ram_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                       uint8_t* bytes) override {
        write_mask(TAG::PR_INITIALIZED_BLOCK_RAM, name, flags, n_bits, bytes);
    }
    void pr_ram_powerdown_High_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                    uint8_t* bytes) override {
        write_mask(TAG::PR_RAM_POWERDOWN_HIGH, name, flags, n_bits, bytes);
    }
    void pr_lutram_prev_High_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                  uint8_t* bytes) override {
        write_mask(TAG::PR_LUTRAM_PREV_HIGH, name, flags, n_bits, bytes);
    }
    void pr_freeze_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, uint8_t* bytes) override {
        write_mask(TAG::PR_FREEZE_HIGH, name, flags, n_bits, bytes);
    }
    void pr_freeze_ram_High_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                 uint8_t* bytes) override {
        write_mask(TAG::PR_FREEZE_RAM_HIGH, name, flags, n_bits, bytes);
    }
    void pr_lutram_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, uint8_t* bytes) override {
        write_mask(TAG::PR_LUTRAM_HIGH, name, flags, n_bits, bytes);
    }
    void pr_bidir_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, uint8_t* bytes) override {
        write_mask(TAG::PR_RE_BIDIR_HIGH, name, flags, n_bits, bytes);
    }
    void pr_bidir_Low_data(const std::string& name, uint16_t flags, uint32_t n_bits, uint8_t* bytes) override {
        write_mask(TAG::PR_RE_BIDIR_LOW, name, flags, n_bits, bytes);
    }
    void flash_device_name(const std::string& text) override { write_text(TAG::FLASH_DEVICE_NAME, text); }
    void security_bit(uint16_t value) override {
        packet(TAG::SECURITY_BIT, 2);
        m_crc << value;
    }
    void clamp_string(const std::string& text) override { write_text(TAG::CLAMP_STRING, text); }
    void flash_options(uint32_t address, uint16_t version, uint32_t n_bytes, uint8_t* bytes) override {
        // The size is stored in bits, so it must survive the multiplication by 8 in 32 bits:
        // 0x1FFFFFFF * 8 = 0xFFFFFFF8 still fits, one byte more would wrap to 0.
        if (n_bytes > 0x1FFFFFFFu) throw PGMIO_POF2_ERROR("Packet too long to write");
        // The 12 bytes are the address (4), version (2), bit count (4) and a 16-bit 1 (2).
        packet(TAG::FLASH_OPTIONS, payload_length(uint64_t{n_bytes} + 12));
        m_crc << address << version << static_cast<uint32_t>(n_bytes * 8) << static_cast<uint16_t>(1);
        m_crc.write(bytes, n_bytes);
    }
    void jic_scheme(uint32_t a, uint32_t b) override {
        packet(TAG::JIC_SCHEME, 8);
        m_crc << a << b;
    }
    void unvm_data(uint32_t n_bits, const std::string& bytes) override {
        // The bit count and the string's size arrive separately and both end up in the packet, so
        // they must describe the same number of bytes.
        PGMIO_POF2_CHECK(pgmio_pof2_n_bytes(n_bits) == bytes.size(), "get_n_bytes(n_bits) == data.size()");
        packet(TAG::UNVM_DATA, payload_length(uint64_t{bytes.size()} + 12));
        // The same layout as write_area, with a constant 1 where that one puts the flags.
        m_crc << uint16_t{0} << uint16_t{0} << uint16_t{0} << n_bits << static_cast<uint16_t>(1);
        m_crc.write(bytes.data(), bytes.size());
    }
    void sld_data(uint32_t n_bytes, uint8_t* bytes) override { write_raw(TAG::SLD_DATA, n_bytes, bytes); }
    void asc_mode_info(uint32_t value) override { write_u32(TAG::ASC_MODE_INFO, value); }
    void jtag_user_1(uint32_t reserved, uint8_t value) override {
        // 4 + 2 + 4 + 2 bytes of fields and a one-byte value make 13. The two 8s in the fields are
        // the width of the value in bits; jtag_user_2 has 32 there and a four-byte value, hence
        // 16.
        packet(TAG::JTAG_USER, 13);
        m_crc << reserved << static_cast<uint16_t>(8) << uint32_t{8} << static_cast<uint16_t>(1) << value;
    }
    void jtag_user_2(uint32_t reserved, uint32_t value) override {
        packet(TAG::JTAG_USER, 16);
        m_crc << reserved << static_cast<uint16_t>(32) << uint32_t{32} << static_cast<uint16_t>(1) << value;
    }
    void debug_files(uint32_t n_bytes, uint8_t* bytes) override { write_raw(TAG::DEBUG_FILES, n_bytes, bytes); }
    void flash_logical_addr_data() override {}
    void sensitivity_map() override {}
    void unknown_tag(uint16_t id, uint32_t length) override {
        (void)id;
        (void)length;
        // The callback brings an id and a length but no payload, so the packet could not be
        // reproduced.
        throw PGMIO_POF2_ERROR("Should never write an unknown tag");
    }

private:
    void packet(TAG t, uint32_t length) { m_crc << tag(t) << length; }
    void write_text(TAG t, const std::string& text) {
        // The closing zero is part of the payload, so an empty text still makes a packet of length
        // 1.
        packet(t, payload_length(uint64_t{text.size()} + 1));
        m_crc.write(text.c_str(), text.size() + 1);
    }
    void write_u32(TAG t, uint32_t value) {
        packet(t, 4);
        m_crc << value;
    }
    void write_raw(TAG t, uint32_t n_bytes, const uint8_t* bytes) {
        packet(t, n_bytes);
        m_crc.write(bytes, n_bytes);
    }
    // Shared by the four data areas. The 12 bytes ahead of the data are three 16-bit zeros, the
    // 32-bit bit count and the 16-bit flags: 6 + 4 + 2.
    void write_area(TAG t, uint16_t flags, uint32_t n_bits, const uint8_t* bytes) {
        const uint32_t n_bytes = pgmio_pof2_n_bytes(n_bits);
        packet(t, payload_length(uint64_t{n_bytes} + 12));
        m_crc << uint16_t{0} << uint16_t{0} << uint16_t{0} << n_bits << flags;
        m_crc.write(bytes, n_bytes);
    }
    void write_mask(TAG t, const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t* bytes) {
        // The stored name length counts the closing zero and has to fit 16 bits.
        if (name.size() >= 0xFFFF) throw PGMIO_POF2_ERROR("Packet too long to write");
        const uint32_t n_bytes = pgmio_pof2_n_bytes(n_bits);
        // The 9 extra bytes are the name length (2), the name's closing zero (1), the bit count
        // (4) and the flags (2). A name of 4 characters with 10 data bytes gives 4 + 10 + 9 = 23.
        packet(t, payload_length(uint64_t{name.size()} + n_bytes + 9));
        m_crc << static_cast<uint16_t>(name.size() + 1);
        m_crc.write(name.c_str(), name.size() + 1);
        m_crc << n_bits << flags;
        m_crc.write(bytes, n_bytes);
        m_byte_stream->flush();
    }

    // Declared before the stream, so the stream is closed before an
    // uncommitted temporary file is removed.
    FIO_TEMP_OUTPUT m_temp;
    // The order of the members from here to m_crc matters: each is initialized from an earlier
    // one, and they are destroyed in reverse.
    HTL_ZOFSTREAM m_stream;
    // The same stream as m_stream; it serves the explicit flushes, while packet bytes go through
    // m_crc.
    std::ostream* m_byte_stream;
    FIO_BIN_OFILE m_bin;
    PGMIO_CRC_OFILE m_crc;
    bool m_terminated = false;
    bool m_done = false;
};

// Commits the writer's file; a stream failure is refused.
void finish_or_throw(std::unique_ptr<POF_WRITER>& pl) {
    // Takes the writer over, so the caller's pointer is empty afterwards and the writer is
    // destroyed on return as well as on a throw.
    std::unique_ptr<POF_WRITER> writer(std::move(pl));
    if (!writer->finish()) throw PGMIO_POF2_ERROR("Failed to write " + writer->target());
}

std::unique_ptr<POF_WRITER> make_writer(const FIO_PATH& path, bool compress) {
    return std::make_unique<POF_WRITER>(path, compress);
}

// Compression is on unless the setting turns it off. It applies to MSF and PMSF files; write_sof
// passes false instead.
bool msf_compression() { return !cfg_is_on("pgmio_disable_msf_compression", false); }

// Writes four packets, a number built into the 13 and 6 of the header counts below. The ICD device
// name appears twice: alone, and again together with its version.
void write_names(POF_WRITER& pl, PGMIO_IPOF2_METADATA* metadata) {
    pl.creator_id(metadata->get_creator_id());
    pl.device_name(metadata->get_device_name());
    pl.icd_device_name(metadata->get_icd_device_name());
    pl.icd_device_name2(metadata->get_icd_device_name(), metadata->get_icd_version());
}

// Used for the header count before anything is written, so it has to agree with what
// write_prpof_packet does later.
bool has_prpof_packet(PGMIO_IPOF2_METADATA* metadata) {
    return !metadata->get_prpof_ids().empty() || metadata->get_prpof_id() != NONE_ID;
}

// The PR POF id packet of MSF and PMSF files; true when one was written.
bool write_prpof_packet(POF_WRITER& pl, PGMIO_IPOF2_METADATA* metadata) {
    // A non-empty list wins over the single id; the two are not written together.
    const std::vector<uint64_t>& ids = metadata->get_prpof_ids();
    if (ids.empty()) {
        if (metadata->get_prpof_id() == NONE_ID) return false;
        pl.prpof_id(metadata->get_prpof_id());
        return true;
    }
    pl.prpof_ids(ids);
    return true;
}

// The six data sections, all of which must be set.
PGMIO_IPOF2_BITSREF* data_section(PGMIO_IPOF2_DATA* data, int section) {
    // A section that was not set is refused here, before its reference is requested.
    if (data->get_sections().count(section) == 0)
        throw PGMIO_POF2_ERROR("r.get_section() != PGMIO_IPOF2_BITSREF::MAX_SECTION");
    return data->get_bitsref(section);
}

// Chooses the 32-bit value of the JTAG_USER packet. Legacy data that does not use the image
// checksum supplies its own code; otherwise, also when legacy is null, the checksum is computed
// from the image. A device name the index does not know gives 0xFFFFFFFF, and then no image is
// needed.
uint32_t user_code(PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data, PGMIO_IPOF2_LEGACY* legacy) {
    if (legacy != nullptr && !legacy->use_image_checksum()) return legacy->get_jtag_user_code();
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(metadata->get_device_name());
    if (device == nullptr) return 0xFFFFFFFFu;
    PGMIO_POF2_DATA* impl = pgmio_pof2_data_impl(data);
    const PGMIO_BITFIELD* image = impl != nullptr ? impl->get_image() : nullptr;
    PGMIO_POF2_CHECK(image != nullptr, "image != NULL");
    return image->compute_checksum(device, false, 0, 0);
}

// What the seven data packets are made of, gathered and checked before the
// file is created.
struct SOF_DATA {
    // Indexed by section number and borrowed from the data object, which must stay alive until
    // write_sof_data is done.
    PGMIO_IPOF2_BITSREF* refs[6];
    uint32_t code;
};

SOF_DATA sof_data(PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data, PGMIO_IPOF2_LEGACY* legacy) {
    SOF_DATA sof{};
    for (int section = 0; section < 6; ++section) sof.refs[section] = data_section(data, section);
    // Both OPTIONS packets are written with the length of section 0, so section 1 must hold the
    // same number of bytes.
    if (sof.refs[0]->get_n_bytes() != sof.refs[1]->get_n_bytes())
        throw PGMIO_POF2_ERROR("num_option_bytes == num_shadow_option_bytes");
    sof.code = user_code(metadata, data, legacy);
    return sof;
}

// The seven data packets; returns the number written.
uint32_t write_sof_data(POF_WRITER& pl, const SOF_DATA& sof) {
    // The indexes are section numbers: 0 and 1 options, 2 CRAM, 3 CFF, 4 ERAM, 5 MCU. A packet
    // added or removed here also changes NUM_SOF_SECTIONS and the 13 in the header counts of
    // write_sof and write_pmsf.
    PGMIO_IPOF2_BITSREF* const* refs = sof.refs;
    const uint32_t num_option_bytes = refs[0]->get_n_bytes();
    const uint32_t code = sof.code;

    pl.options(0, num_option_bytes, refs[0]->get_data());
    pl.options(1, num_option_bytes, refs[1]->get_data());
    pl.jtag_user_2(0, code);
    pl.cram_data(refs[2]->get_flags(), refs[2]->get_n_bits(), refs[2]->get_data());
    pl.cff_data(refs[3]->get_flags(), refs[3]->get_n_bits(), refs[3]->get_data());
    pl.eram_data(refs[4]->get_flags(), refs[4]->get_n_bits(), refs[4]->get_data());
    pl.mcu_data(refs[5]->get_flags(), refs[5]->get_n_bits(), refs[5]->get_data());
    return NUM_SOF_SECTIONS;
}

// The mask packets after the CRAM and ERAM masks, each written only when
// its section holds bits.
using MASK_WRITE = void (POF_WRITER::*)(const std::string&, uint16_t, uint32_t, uint8_t*);
// Drives both the counting and the writing of the optional masks, which keeps the two in step; its
// order is the order of the packets in the file. MAX_SECTION is used here as an ordinary section
// key, the one for initialized block RAM.
const struct {
    int section;
    MASK_WRITE write;
} OPTIONAL_MASKS[] = {
    {PGMIO_IPOF2_BITSREF::MAX_SECTION, &POF_WRITER::pr_initialized_block_ram_data},
    {PGMIO_IPOF2_BITSREF::PR_RAM_POWERDOWN_HIGH, &POF_WRITER::pr_ram_powerdown_High_data},
    {PGMIO_IPOF2_BITSREF::PR_FREEZE_HIGH, &POF_WRITER::pr_freeze_High_data},
    {PGMIO_IPOF2_BITSREF::PR_FREEZE_RAM_HIGH, &POF_WRITER::pr_freeze_ram_High_data},
    {PGMIO_IPOF2_BITSREF::PR_LUTRAM_HIGH, &POF_WRITER::pr_lutram_High_data},
    {PGMIO_IPOF2_BITSREF::PR_LUTRAM_PREV_HIGH, &POF_WRITER::pr_lutram_prev_High_data},
    {PGMIO_IPOF2_BITSREF::PR_RE_BIDIR_HIGH, &POF_WRITER::pr_bidir_High_data},
    {PGMIO_IPOF2_BITSREF::PR_RE_BIDIR_LOW, &POF_WRITER::pr_bidir_Low_data},
};

// The number of mask packets write_msf_data writes.
uint32_t count_msf_packets(PGMIO_IPOF2_MASK* mask) {
    // The CRAM and ERAM masks are written even when they hold no bits, so the count starts at 2.
    // With bits in PR_FREEZE_HIGH and in no other optional section the result is 3.
    uint32_t n = 2;
    for (const auto& entry : OPTIONAL_MASKS) n += mask->get_bitsref(entry.section)->get_n_bits() != 0;
    return n;
}

// The mask packets (count_msf_packets of them).
void write_msf_data(POF_WRITER& pl, PGMIO_IPOF2_MASK* mask) {
    // One name serves all the masks and is repeated in each packet.
    const std::string name = mask->get_mask_name();
    // A mask section never set reads as 0 bits without bytes.
    PGMIO_IPOF2_BITSREF* r = mask->get_bitsref(PGMIO_IPOF2_BITSREF::CRAM);
    pl.pr_cram_mask_data(name, r->get_flags(), r->get_n_bits(), r->get_data());
    r = mask->get_bitsref(PGMIO_IPOF2_BITSREF::ERAM);
    pl.pr_eram_mask_data(name, r->get_flags(), r->get_n_bits(), r->get_data());
    for (const auto& entry : OPTIONAL_MASKS) {
        r = mask->get_bitsref(entry.section);
        // The same test as in count_msf_packets; if the two differed, the header count would be
        // wrong.
        if (r->get_n_bits() == 0) continue;
        (pl.*entry.write)(name, r->get_flags(), r->get_n_bits(), r->get_data());
    }
}

uint32_t count_sections(PGMIO_IPOF2_MASK* mask) { return static_cast<uint32_t>(mask->get_sections().size()); }

// Every declared mask section must be one the writer writes.
void check_mask_sections(PGMIO_IPOF2_MASK* mask) {
    // The header counts are built from the declared sections, so that number must equal the
    // packets to come. A mask that declares CRAM, ERAM and an optional section without bits has 3
    // declared but 2 written, and is refused.
    if (count_sections(mask) != count_msf_packets(mask)) throw PGMIO_POF2_ERROR("n_sections == n_written");
}

}  // namespace

// The caller owns the writer. Destroying it closes the file, and commits it if terminator was
// called.
PGMIO_IPOF2_LISTENER* PGMIO_POF2_PARSER::create_writer(const FIO_PATH& path, bool compress) {
    return new POF_WRITER(path, compress);
}

void PGMIO_POF2_IO::write_sof(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data,
                              PGMIO_IPOF2_LEGACY* legacy) {
    PGMIO_POF2_CHECK(metadata != nullptr, "metadata != NULL");
    PGMIO_POF2_CHECK(data != nullptr, "data != NULL");
    // Gathered before the writer exists, so refused data does not even create a temporary file.
    const SOF_DATA sof = sof_data(metadata, data, legacy);
    std::unique_ptr<POF_WRITER> pl = make_writer(path, false);

    const PGMIO_POF2_SOF_FILES files = metadata->get_sof_files();
    const PGMIO_POF2_SOF_STRINGS strings = metadata->get_sof_strings();
    const uint32_t pofid = metadata->get_pofid();
    const uint32_t prpof_id = metadata->get_prpof_id();
    const std::string hash = metadata->get_project_hash();

    // Fixed packets: 4 names, 1 comment, 7 data packets and the TERMINATOR make 13. Each condition
    // adds 1 for an optional packet and must match the test that guards its writing below. With a
    // POF id and a project hash as the only extras the count is 15.
    const uint32_t count = 13 + (pofid != NONE_ID) + (prpof_id != NONE_ID) + !hash.empty() +
                           !strings.core_strings.empty() + (files.sld_data != nullptr) +
                           (files.debug_files != nullptr);
    pl->header("SOF", 0, count);
    write_names(*pl, metadata);
    if (pofid != NONE_ID) pl->pofid(pofid);
    // A non-empty comment_info replaces the metadata's comment text and is put in parentheses:
    // "abc" is written as "(abc)".
    pl->comment_text(!strings.comment_info.empty() ? "(" + strings.comment_info + ")" : metadata->get_comment_text());
    if (prpof_id != NONE_ID) pl->prpof_id(prpof_id);
    if (files.sld_data != nullptr) {
        // The callback takes a pointer to writable bytes, so it gets a local copy and the
        // metadata's string stays untouched.
        std::string text = *files.sld_data;
        pl->sld_data(payload_length(text.size()), reinterpret_cast<uint8_t*>(text.data()));
    }
    if (files.debug_files != nullptr) {
        std::string text = *files.debug_files;
        pl->debug_files(payload_length(text.size()), reinterpret_cast<uint8_t*>(text.data()));
    }
    if (!strings.core_strings.empty()) pl->core_strings(strings.core_strings);
    if (!hash.empty()) pl->project_hash(hash);
    const uint32_t written = write_sof_data(*pl, sof);
    PGMIO_POF2_CHECK(written == NUM_SOF_SECTIONS, "m_num_sof_sections == write_sof_data(pl, metadata, data, legacy)");
    pl->terminator();
    finish_or_throw(pl);
}

void PGMIO_POF2_IO::write_msf(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_MASK* mask) {
    PGMIO_POF2_CHECK(metadata != nullptr, "metadata != NULL");
    PGMIO_POF2_CHECK(mask != nullptr, "mask != NULL");
    // Comes before the count and the writer: the count relies on it, and a refused mask leaves no
    // temporary file behind.
    check_mask_sections(mask);
    const uint32_t n = count_sections(mask) + (has_prpof_packet(metadata) ? 1 : 0);
    std::unique_ptr<POF_WRITER> pl = make_writer(path, msf_compression());
    // The 6 are the 4 names, the comment and the TERMINATOR. With three mask sections and a PR POF
    // id, n is 4 and the header says 10.
    pl->header("MSF", 0, n + 6);
    write_names(*pl, metadata);
    write_prpof_packet(*pl, metadata);
    pl->comment_text(metadata->get_comment_text());
    write_msf_data(*pl, mask);
    pl->terminator();
    finish_or_throw(pl);
}

void PGMIO_POF2_IO::write_pmsf(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data,
                               PGMIO_IPOF2_MASK* mask, PGMIO_IPOF2_LEGACY* legacy) {
    PGMIO_POF2_CHECK(metadata != nullptr, "metadata != NULL");
    PGMIO_POF2_CHECK(data != nullptr, "data != NULL");
    PGMIO_POF2_CHECK(mask != nullptr, "mask != NULL");
    // Mask and data are both checked before the writer is created, so neither can be refused for
    // these reasons halfway through the file.
    check_mask_sections(mask);
    const SOF_DATA sof = sof_data(metadata, data, legacy);
    std::unique_ptr<POF_WRITER> pl = make_writer(path, msf_compression());
    const uint32_t m = count_sections(mask);
    const uint32_t p = has_prpof_packet(metadata) ? 1 : 0;
    const PGMIO_POF2_SOF_FILES files = metadata->get_sof_files();
    const uint32_t d = files.debug_files != nullptr ? 1 : 0;
    // 13 is the same fixed set as in write_sof; masks, PR POF id and debug files come on top. Two
    // masks, no id and debug files give 2 + 0 + 1 + 13 = 16.
    pl->header("PMSF", 0, m + p + d + 13);
    write_names(*pl, metadata);
    write_prpof_packet(*pl, metadata);
    pl->comment_text(metadata->get_comment_text());
    if (d != 0) {
        std::string text = *files.debug_files;
        pl->debug_files(payload_length(text.size()), reinterpret_cast<uint8_t*>(text.data()));
    }
    const uint32_t written = write_sof_data(*pl, sof);
    PGMIO_POF2_CHECK(written == NUM_SOF_SECTIONS, "m_num_sof_sections == write_sof_data(pl, metadata, data, legacy)");
    // The masks follow the seven data packets, and the TERMINATOR must come after both, since it
    // carries the checksum and marks the file as complete.
    write_msf_data(*pl, mask);
    pl->terminator();
    finish_or_throw(pl);
}
