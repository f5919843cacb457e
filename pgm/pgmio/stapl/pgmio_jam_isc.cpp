// PGMIO_JAM's IEEE 1532 ISC writer: the data file of a one-device chain
// (header, the device's array words with their block CRC, the user code, and
// the file's CRC on the last line), its two CRC helpers and the legal text
// that the STAPL template filter writes too.
//
// The whole text is built in memory and written at once through
// FIO_TEMP_OUTPUT, so a failure leaves neither a partial file nor a changed
// earlier one; the file CRC is taken over the text's whole lines as they were
// written, whatever their length.
//
// The array walk trusts nothing of the control data it reads: a word width
// of 0, a last word shorter than the width and user-code positions outside
// the word are internal errors, reported before any of them is used.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "buildinfo/buildinfo.h"
#include "devinfo/devinfo.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_internal.h"
#include "pgmio_jam_isc_internal.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_secret_output.h"
#include "prefstore/prefstore.h"
#include "progshared/crc_engine.h"

namespace {

bool regtest() { return cfg_is_on("pgmio_regtest", false); }

// "%08X" / "%04X" of a value.
std::string hex_text(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// The local time of the run in the ISC header's layout, "YYYYMMDD.HHMM".
std::string creation_date() { return gen_local_strftime("%Y%m%d.%H%M", gen_get_current_time()); }

// The file CRC of an ISC text: CRC-16/X-25 over every non-empty line that
// ends with a line feed (the line feeds themselves excluded); the last line,
// which has none, is not covered.
uint16_t isc_file_crc(const std::string& text) {
    uint16_t reg = 0xFFFF;
    size_t begin = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
        if (end > begin) reg = pgmio_jam_crc16_update(reg, text.data() + begin, end - begin);
        begin = end + 1;
    }
    return static_cast<uint16_t>(reg ^ 0xFFFFu);
}

// One step of the block CRC: the bit enters after the shift.
uint32_t crc_1532_step(uint32_t crc, unsigned bit) {
    const bool top = (crc & 0x80000000u) != 0;
    crc = (crc << 1) ^ (bit & 1u);
    return top ? crc ^ 0x04C11DB7u : crc;
}

}  // namespace

bool pgmio_jam_is_1532_family(DEV_FAMILY_ENUM family) {
    return family == DEV_FAMILY_OLVAN3000A || family == DEV_FAMILY_OLVAN7000AE || family == DEV_FAMILY_OLVAN7000B;
}

void PGMIO_JAM::pgmio_jam_write_legal_text(std::ostream& out, const char* comment_prefix) {
    if (regtest()) return;
    out << gen_get_legal_text(comment_prefix);
}

void PGMIO_JAM::calculate_crc_ccitt(unsigned short* crc, const char* bytes, unsigned count) {
    static const PGMIO_CRC engine(pgmio_crc_models::CRC16_XMODEM);
    *crc = static_cast<unsigned short>(engine.update(*crc, bytes, count));
}

void PGMIO_JAM::calulate_1532_crc(const unsigned char* bits, unsigned& crc, std::vector<unsigned>& skipped,
                                  unsigned n_bits) {
    for (unsigned p = 0; p < n_bits; ++p) {
        const auto found = std::find(skipped.begin(), skipped.end(), p);
        if (found != skipped.end()) {
            skipped.erase(found);
            continue;
        }
        crc = crc_1532_step(crc, (bits[p / 8] >> (p % 8)) & 1u);
    }
}

const PGMIO_PCF_FILE_INFO* pgmio_jam_first_record(const PGMIO_JAM& writer, PGMIO_PCF_INFO** info_out) {
    if (writer.tree_info_pp == nullptr || writer.n_files == 0 || writer.tree_info_pp[0] == nullptr)
        JAM_INTERNAL_ERROR("tree_info_pp[0] != NULL");
    PGMIO_PCF_INFO* info = writer.tree_info_pp[0];
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info->get_tree();
    if (tree == nullptr || tree->empty() || tree->front() == nullptr) JAM_INTERNAL_ERROR("tree_list != NULL");
    if (info_out != nullptr) *info_out = info;
    return tree->front();
}

bool PGMIO_JAM::create_isc_file(FIO_PATH path) {
    if (m_device_chain == nullptr || m_device_chain->size() != 1) JAM_INTERNAL_ERROR("m_device_chain->size() == 1");
    PGM_CHAIN_ELEMENT* element = m_device_chain->front();
    const ZOD_AVOICE* device = element != nullptr ? element->get_device() : nullptr;
    if (device == nullptr) JAM_INTERNAL_ERROR("element->get_device() != NULL");
    PGMIO_PCF_INFO* info = nullptr;
    const PGMIO_PCF_FILE_INFO* record = pgmio_jam_first_record(*this, &info);

    if (!record->is_1532_compliant()) {
        pgmio_post(pgmio_msg_e_not_1532_device(device->get_name()));
        return false;
    }
    switch (device->get_user_family_type()) {
        case DEV_FAMILY_OLVAN3000A:
        case DEV_FAMILY_OLVAN7000AE:
        case DEV_FAMILY_OLVAN7000B:
            break;
        case DEV_FAMILY_OLVANV:
        case DEV_FAMILY_RENDLE:
        case DEV_FAMILY_GALLOCH:
            pgmio_post(pgmio_msg_e_ieee1532_not_supported_yet(device->get_name()));
            return false;
        default:
            JAM_INTERNAL_ERROR("not a 1532 compliant device");
    }

    if (record->get_device_constants() == nullptr) JAM_INTERNAL_ERROR("device_constants != NULL");
    const std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info->get_mapped_tree();
    if (mapped == nullptr || mapped->empty() || mapped->front() == nullptr) JAM_INTERNAL_ERROR("mapped_tree != NULL");
    svf_mode = record->get_device_constants()->m_mode;
    n_columns = mapped->front()->m_n_columns;

    // The buffer goes whatever happens from here on.
    struct BUFFER_RELEASE {
        PGMIO_JAM& w;
        ~BUFFER_RELEASE() {
            w.apl_release_buffer();
            w.svf_apl_buffer_index = 0;
        }
    } release{*this};
    if (!create_vectors()) return false;

    std::ostringstream text;
    write_isc_header(text, element);
    write_isc_data(text, "array", element, false);
    text << ",\n";
    write_usercode(text, element);
    text << ")";
    std::string whole = text.str();
    whole += "\n" + hex_text(isc_file_crc(whole), 4);

    // Key and fuse bits stand in the file in clear: owner-only then.
    const int mode = pgmio_output_file_mode(pgmio_chain_carries_secrets(m_device_chain));
    if (!FIO_TEMP_OUTPUT::write_whole(path.fullpath(), whole.data(), whole.size(), mode)) {
        // The driver hands over its temporary name; the user knows the output.
        const std::string& output = m_output_path.fullpath().empty() ? path.fullpath() : m_output_path.fullpath();
        pgmio_post_file_io_error(output);
        return false;
    }
    return true;
}

void PGMIO_JAM::write_isc_header(std::ostream& out, PGM_CHAIN_ELEMENT* element) {
    const bool reproducible = regtest();
    pgmio_jam_write_legal_text(out, "--");
    if (!reproducible) out << "\n\n-- " << "POF file name  : " << element->get_path().fullpath();
    out << "\n\n";
    out << "\n\nIEEE_1532_DATA\n(\nHeader\n(\n STD_Version STD_1532_2001\n";
    if (!reproducible) {
        out << " Creation_Date " << creation_date() << "\n";
        out << " Creator " << '"' << "Tessaly Zenit " << ver_get_version() << " 1532 Data file generator" << '"'
            << "\n";
    }
    out << " Entity " << ZODAVO_DEVICE_GRAMMAR_MGR::get_package_name(element->get_device()->get_name(), false)
        << "\n)\n";
}

void PGMIO_JAM::write_isc_data(std::ostream& out, const char* block, PGM_CHAIN_ELEMENT* element,
                               bool set_user_code_bits) {
    out << "DATA " << block << "\n (\n INITIALIZE\n  (\n\t ";

    const unsigned int width = pgmio_pcf_data_get_device_parameter(0, 3, 6);
    if (width == 0) JAM_INTERNAL_ERROR("word_width > 0");
    const uint64_t n_bits = svf_apl_buffer_index;
    if (n_bits > uint64_t{svf_apl_buffer_size} * 8 || (n_bits > 0 && svf_apl_buffer == nullptr))
        JAM_INTERNAL_ERROR("this->svf_apl_buffer_index <= 8 * this->svf_apl_buffer_size");
    if (n_bits % width != 0) JAM_INTERNAL_ERROR("(this->svf_apl_buffer_index % word_width) == 0");
    // The bit copy counts positions in 32 bits.
    if (n_bits > 0xFFFFFFFFu) JAM_INTERNAL_ERROR("svf_apl_buffer_index <= 0xFFFFFFFF");
    const uint64_t repeat_word = pgmio_jam_is_1532_family(element->get_device()->get_family_type()) ? 31 : 0;

    // The word, with room for every bit a user-code position may address.
    const PGMIO_PCF_FILE_INFO* record = pgmio_jam_first_record(*this, nullptr);
    const uint64_t mask_width = pgmio_pcf_data_get_device_parameter(0, static_cast<int>(column_address), 6);
    const uint64_t room = std::max<uint64_t>(
        {width, mask_width, static_cast<uint64_t>(std::max<int32_t>(record->get_size_of_shift_register(), 0))});
    std::vector<unsigned char> word((room + 7) / 8);
    unsigned crc = 0;
    uint64_t bit_counter = 0;
    for (uint64_t k = 0; bit_counter < n_bits; ++k) {
        std::fill(word.begin(), word.end(), 0);
        unsigned int target = 0;
        auto source = static_cast<unsigned int>(bit_counter);
        pgmio_pcf_data_copy_bits(reinterpret_cast<char*>(word.data()), &target, svf_apl_buffer, &source, width);
        bit_counter += width;

        std::vector<unsigned> positions;
        mask_usercode_bits(word.data(), static_cast<unsigned int>(k), element, positions, set_user_code_bits);
        std::sort(positions.begin(), positions.end(), std::greater<>());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        if (!positions.empty() && positions.front() >= width) JAM_INTERNAL_ERROR("ucode_bit < word_width");

        if (positions.empty()) {
            write_data(out, word.data(), 0, width);
        } else {
            // Segments from the top down: the bits above the highest
            // position, then each run of consecutive positions followed by
            // the bits below it down to the next run, then the bits below the
            // lowest run. Empty segments are left out.
            bool first = true;
            auto segment = [&](uint64_t low, uint64_t high_end) {
                if (high_end <= low) return;
                if (!first) out << ",\n\t ";
                first = false;
                write_data(out, word.data(), low, high_end - low);
            };
            segment(uint64_t{positions.front()} + 1, width);
            size_t i = 0;
            while (i < positions.size()) {
                size_t j = i;
                while (j + 1 < positions.size() && positions[j + 1] + 1 == positions[j]) ++j;
                const uint64_t run_low = positions[j], run_high = positions[i];
                segment(run_low, run_high + 1);
                const uint64_t below = j + 1 < positions.size() ? uint64_t{positions[j + 1]} + 1 : 0;
                segment(below, run_low);
                i = j + 1;
            }
        }
        // The don't-care bits of the word are cleared for its CRC only.
        mask_ignore_location(element, static_cast<unsigned int>(k), word.data());

        if (k == repeat_word)
            out << "\n  )\n REPEAT\n  (\n\t ";
        else if (bit_counter >= n_bits)
            out << "\n  ";
        else
            out << ",\n\t ";
        calulate_1532_crc(word.data(), crc, positions, width);
    }
    if (bit_counter != n_bits) JAM_INTERNAL_ERROR("bit_counter == this->svf_apl_buffer_index");
    out << ")\n" << " DATA_CRC ( " << hex_text(crc, 8) << " )" << "\n )";
}

void PGMIO_JAM::write_usercode(std::ostream& out, PGM_CHAIN_ELEMENT* element) {
    const PGMIO_BITFIELD* image = element->get_bitfield();
    if (image == nullptr) JAM_INTERNAL_ERROR("element->get_bitfield() != NULL");
    out << "DATA usercode\n (" << "\n\tINITIALIZE ( " << hex_text(image->get_jtag_user_code(), 8) << " )"
        << "\n )\n";
}
