// PGM_CHAIN_ELEMENT: writing the element's image back as a programmer object
// or indirect-JTAG file (write_pof), the secondary-device lookups it needs
// (get_sec_device, convert_cfi_name_to_nand), and whether the element allows
// a separate HPS IOCSR output (support_hps_iocsr, set_hps_iocsr_file).
//
// Callers: the programmer-object difference writer and outside tools
// (write_pof); the flash writers, chain description writers and the
// conversion engine (get_sec_device); the HPS IOCSR writers, conversion-setup
// prechecks and the configuration-via-PCIe query (support_hps_iocsr).
#include <cctype>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"

// Reports a failed precondition with the line number of the place that used the macro. The
// do/while wrapper makes it a single statement, so it can stand under an unbraced if. The macro
// itself contains no return.
#define OUTPUT_REQUIRE(condition, text) \
    do { \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_devices", __LINE__); \
    } while (0)

namespace {

std::string lower(std::string text) {
    // The cast matters because tolower is undefined for negative values other than EOF, which a
    // plain char can hold.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Finds the flash device by the name stored in the image. For a multiple-flash image the argument
// picks the list entry; otherwise it is ignored. No image, an index past the end or a null entry
// gives null, so callers must check the result.
const ZOD_AVOICE* PGM_CHAIN_ELEMENT::get_sec_device(unsigned flash) const {
    if (!m_bitfield) return nullptr;
    const PGMIO_SEC_BITFIELD* sec = nullptr;
    if (m_bitfield->is_multiple_flash()) {
        const std::vector<PGMIO_SEC_BITFIELD*>* list = m_bitfield->get_sec_bitfield_list();
        if (!list || flash >= list->size()) return nullptr;
        sec = (*list)[flash];
    } else {
        sec = m_bitfield->get_sec_bitfield();
    }
    if (!sec) return nullptr;
    return ZOD_AVOICE_INDEX::lookup_device(sec->get_device_name());
}

// Drops the first three characters and puts NAND in front, so CFI_128MB becomes NAND_128MB. A name
// without CFI_ comes back unchanged.
std::string PGM_CHAIN_ELEMENT::convert_cfi_name_to_nand(std::string name) const {
    if (name.find("CFI_") == std::string::npos) return name;
    return "NAND" + name.substr(3);
}

// Needs an image and a device. With secondary set, the device is the first flash of the image
// instead of the element's own. The with_clamp flag also refills the image's clamp vector, so the
// call changes m_bitfield as well as writing a file.
bool PGM_CHAIN_ELEMENT::write_pof(bool with_clamp, FIO_PATH path, bool secondary) {
    OUTPUT_REQUIRE(m_bitfield != nullptr, "m_bitfield != NULL");
    const ZOD_AVOICE* device = secondary ? get_sec_device(0) : m_device;
    OUTPUT_REQUIRE(device != nullptr, "device");

    const PGMIO_SEC_BITFIELD* sec = m_bitfield->get_sec_bitfield();
    const bool sfl = sec != nullptr && sec->is_sfl();
    PGMIO_POFIO container(device, sfl ? "jic" : "pof");

    std::string name = device->get_name();
    // The NAND name is used only for a secondary write without clamp data, when a parallel loader
    // child or IP is present and the image is not of the serial loader kind.
    if (!with_clamp && secondary && (has_npfl_child() || get_npfl_ip_present()) &&
        name.find("CFI") != std::string::npos && !sfl) {
        name = convert_cfi_name_to_nand(name);
        // The ending is set here because a converted name no longer contains CFI_ and so misses
        // the test below: NAND_128MB becomes NAND_128Mb.
        if (!name.empty()) name.back() = 'b';
    }
    // A synthesised flash name that ends in MB is written ending in Mb.
    if (name.find("CFI_") != std::string::npos && name.size() > 3) name.back() = 'b';

    if (with_clamp) {
        if (const PGM_JTAG_BSR* bsr = get_jtag_bsr()) {
            std::vector<std::string>& clamp = m_bitfield->get_clamp_vector();
            // The vector belongs to the image and outlives this call, so it is emptied first;
            // otherwise a second write would append the same pins again.
            clamp.clear();
            // Entry 0 is a one-character string with the default setting; the per-pin entries
            // follow it.
            clamp.emplace_back(1, bsr->get_default_bsr_setting());
            for (uint32_t i = 0; i < bsr->n_bsr_cells(); ++i) {
                const char* user = bsr->get_user_name(i);
                // Cells without a user name get no entry, so positions in the vector do not match
                // cell indexes.
                if (!user || !*user) continue;
                // The fourth field says whether the cell is locked.
                clamp.push_back(PGMIO_BITFIELD::format_clamp_tag_string(bsr->get_pin_name(i), user,
                                                                        bsr->get_bsr_setting(i),
                                                                        !bsr->get_is_editable(i)));
            }
        }
    }

    const FIO_PATH& target = path.empty() ? m_path : path;
    return container.write_file(target, m_bitfield, name, nullptr, nullptr, nullptr, nullptr, 0, secondary, false, 0);
}

// Answers from the image assembler's description if the element has one, otherwise from the
// device's programming-control record. On success hps_first receives the order; on failure it is
// left untouched, so callers should initialise it.
bool PGM_CHAIN_ELEMENT::support_hps_iocsr(bool report, bool* hps_first, bool require_hps_first) {
    bool supported = false;
    bool first = false;
    std::string reason;
    if (m_bitasm_device_info.basic_info.support_bitasm) {
        // The design as the image assembler describes it.
        if (!pgmio_get_named_bool(m_bitasm_device_info.named_bools, "hps_present", nullptr, true, false)) {
            reason = "HPS is not present";
        } else if (pgmio_get_named_enum(m_bitasm_device_info.named_enums, "hps_config_order", nullptr, true, 0) != 1) {
            reason = "HPS configuration order is not HPS first";
        } else {
            supported = true;
            first = true;
        }
    } else if (m_device && m_device->get_die_type() != DEV_DEVICE_ENUM(ZOD_AVOICE_GENERIC_DIE) &&
               m_device->get_pcf_info() != nullptr) {
        // The device's IOCSR ranges in its first programming-control record.
        const std::string name = lower(m_device->get_pcf());
        PGM_PCF_CONTAINER* container = m_device->get_pcf_info();
        if (container->is_pcf_file_info_exists(name)) {
            const std::vector<PGMIO_PCF_FILE_INFO*>* records = container->get_pcf_file_info(name);
            const PGMIO_PCF_FILE_INFO* record = records && !records->empty() ? records->front() : nullptr;
            const PGMIO_SOC_IOCSR_LIST* ranges = record ? record->get_soc_iocsr_start_index() : nullptr;
            const uint16_t count = record ? record->get_soc_iocsr_segment_count() : 0;
            if (count != 0 && ranges != nullptr) {
                // The record stores the segment count apart from the list, and the two must agree
                // before the list is used.
                OUTPUT_REQUIRE(count == ranges->size(), "hps_iocsr_count == WORD(hps_info->size())");
                supported = true;
                // HPS first means one range that spans every index. A single range from 0 to
                // 0xFFFFFFFF gives true, while two ranges or a narrower one give false.
                first = ranges->size() == 1 && (*ranges)[0] != nullptr && (*ranges)[0]->m_start_index == 0 &&
                        (*ranges)[0]->m_end_index == 0xFFFFFFFFu;
            }
        }
    }

    if (supported) {
        if (hps_first) *hps_first = first;
        // require_hps_first only decides whether this message is posted; the return value stays
        // true.
        if (report && require_hps_first && hps_first && !first && m_device)
            pgmio_post(pgmio_msg_e_unsupported_hps_iocsr(m_device->get_name()));
        return true;
    }
    if (report && m_device) {
        // A reason is set only on the image assembler path, so it also selects which of the two
        // messages is posted.
        if (!reason.empty())
            pgmio_post(pgmio_msg_e_unsupported_hps_bitstream(m_device->get_name(), reason));
        else
            pgmio_post(pgmio_msg_e_unsupported_hps_iocsr(m_device->get_name()));
    }
    return false;
}

void PGM_CHAIN_ELEMENT::set_hps_iocsr_file(std::string path) {
    // The query runs silently. Without support the stored path is cleared, so an earlier file does
    // not linger.
    m_hps_iocsr_file = support_hps_iocsr(false, nullptr, false) ? FIO_PATH(path) : FIO_PATH("");
}

#undef OUTPUT_REQUIRE
