// Checksums, user codes and file information of a chain element: which
// checksum, JTAG user code, file CRC, creator and comment the element's
// programming file carries, by the file's kind, whether the element holds an
// image, and whether its device reads object files through the image
// assembler (support_ba_flow: values then come from the element's named
// values instead of the image).
//
// Callers: the JAM/STAPL and SVF writers (get_checksum), the output dispatch
// (get_usercode), element creation (get_usercode_from_pof), brenna and the
// suite's tools (get_device, file information).
#include <string>

#include "devinfo/devinfo.h"
#include "heapkit/heapkit.h"
#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"

#define INFO_ASSERT(condition, text) \
    do { \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_devices", __LINE__); \
    } while (0)

namespace {

bool has_extension(const FIO_PATH& path, FIO_EXTENSION_TYPE type) {
    return "." + stl_tolower_copy(path.extension()) == FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
}

bool object_file_flow(const ZOD_AVOICE* device) { return device != nullptr && device->get_info()->support_ba_flow; }

}  // namespace

const ZOD_AVOICE* PGM_CHAIN_ELEMENT::get_device() const { return m_device; }

uint32_t PGM_CHAIN_ELEMENT::get_checksum(bool flag) const {
    if (m_path.fullpath().empty()) return 0;
    if (has_extension(m_path, FIO_EXT_JAM) || has_extension(m_path, FIO_EXT_JBC) || has_extension(m_path, FIO_EXT_EKP))
        return m_bitfield ? m_bitfield->get_jam_checksum() : 0;
    if (m_bitfield != nullptr && has_extension(m_path, FIO_EXT_JIC)) {
        const PGMIO_SEC_BITFIELD* sec = m_bitfield->get_sec_bitfield();
        return sec ? sec->get_checksum() : 0;
    }
    if (object_file_flow(m_device)) return pgmio_get_named_dword(m_bitasm_device_info.values, "crc", nullptr, true, 0);
    return m_bitfield != nullptr && m_device != nullptr ? m_bitfield->get_checksum(m_device, flag, false) : 0;
}

uint32_t PGM_CHAIN_ELEMENT::get_sfl_image_checksum(bool flag) const {
    INFO_ASSERT(m_device != nullptr, "m_device != NULL");
    if (object_file_flow(m_device)) return pgmio_get_named_dword(m_bitasm_device_info.values, "crc", nullptr, true, 0);
    return m_bitfield ? m_bitfield->get_checksum(m_device, flag, false) : 0;
}

uint32_t PGM_CHAIN_ELEMENT::get_usercode() {
    if (m_path.fullpath().empty()) return 0;
    const bool ba_flow = object_file_flow(m_device);
    if (m_bitfield != nullptr && !ba_flow) return m_bitfield->get_jtag_user_code();
    return ba_flow ? pgmio_get_named_dword(m_bitasm_device_info.values, "jtag_user_code", nullptr, true, 0) : 0;
}

void PGM_CHAIN_ELEMENT::get_usercode_from_pof() {
    // The derivation needs the device the data were made for.
    if (!m_path.fullpath().empty() && m_bitfield != nullptr && m_device != nullptr)
        m_bitfield->get_jtag_user_code(m_device);
}

void PGM_CHAIN_ELEMENT::load_file_info() {
    if (m_file_info_loaded) return;
    const bool read = m_bitfield == nullptr || m_device == nullptr ||
                      (object_file_flow(m_device) && !m_path.fullpath().empty());
    if (!read) return;
    // An unreadable file leaves the cache as it is; it is not read again.
    BITASM_MGR::read_legacy_pgm_file(m_path.fullpath(), m_file_crc, m_file_creator, m_file_comment);
    m_file_info_loaded = true;
}

uint16_t PGM_CHAIN_ELEMENT::get_file_crc() {
    load_file_info();
    if (m_file_info_loaded) return m_file_crc;
    return m_bitfield ? m_bitfield->get_crc_value() : 0;
}

std::string PGM_CHAIN_ELEMENT::get_file_creator() {
    load_file_info();
    if (m_file_info_loaded) return m_file_creator;
    return m_bitfield ? m_bitfield->get_read_file_creator() : std::string();
}

std::string PGM_CHAIN_ELEMENT::get_file_comment() {
    load_file_info();
    if (m_file_info_loaded) return m_file_comment;
    return m_bitfield ? m_bitfield->get_comment() : std::string();
}

#undef INFO_ASSERT
