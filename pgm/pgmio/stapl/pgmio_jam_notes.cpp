// PGMIO_JAM's NOTE section: the head of every STAPL file written from the
// template (one comment line per device, then the NOTE statements a player
// reads before it runs an action), and the id-code index that the notes and
// the global declarations share.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <ostream>
#include <string>

#include "basekit/basekit.h"
#include "buildinfo/buildinfo.h"
#include "devicedb/devicedb.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_enums.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_internal.h"
#include "pgmio_jtag_info_export.h"
#include "prefstore/prefstore.h"

namespace {

std::string hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// File names come from outside: a double quote would end a NOTE string
// and a line break a comment line, letting the rest of the name be read as
// STAPL statements. Those characters are written as '_' (the names are
// information for the reader, not data the player uses).
std::string stapl_safe(std::string text) {
    for (char& c : text)
        if (c == '"' || c == '\n' || c == '\r') c = '_';
    return text;
}

void put_note(std::ostream& out, const char* key, const std::string& value) {
    out << "NOTE \"" << key << "\" \"" << stapl_safe(value) << "\";\n";
}

// Appends `entry` to a ", "-separated list.
void add_entry(std::string& list, const std::string& entry) {
    if (!list.empty()) list += ", ";
    list += entry;
}

// " <asctime form>\n" of the file's modification time; "" when the file's
// status cannot be read.
std::string modification_time(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return "";
    const std::string when = gen_format_date_and_time(st.st_mtime);
    if (when.empty()) return "";
    return " " + when + "\n";
}

}  // namespace

PGM_CHAIN_ELEMENT* PGMIO_JAM::jam_chain_element(unsigned int k) const {
    if (m_device_chain == nullptr || k >= m_device_chain->size() || (*m_device_chain)[k] == nullptr)
        JAM_INTERNAL_ERROR("k < m_device_chain->size()");
    return (*m_device_chain)[k];
}

uint64_t PGMIO_JAM::jam_sram_bitstream_size(const PGM_CHAIN_ELEMENT* element) const {
    for (const PGM_CHAIN_ELEMENT* served : m_engine_elements)
        if (served == element) return 0;
    return element->get_bitstream_size(true, 0);
}

PGMIO_PCF_INFO* PGMIO_JAM::jam_device_info(unsigned int k) const {
    if (tree_info_pp == nullptr || k >= n_files || tree_info_pp[n_files - 1 - k] == nullptr)
        JAM_INTERNAL_ERROR("tree_info_pp[n_files - 1 - k] != NULL");
    return tree_info_pp[n_files - 1 - k];
}

const ZOD_AVOICE* PGMIO_JAM::jam_device_of(const PGM_CHAIN_ELEMENT* element) {
    const ZOD_AVOICE* device = element->get_device();
    if (device == nullptr || device->jtag_info() == nullptr) JAM_INTERNAL_ERROR("device->jtag_info() != NULL");
    return device;
}

std::string PGMIO_JAM::jam_jtag_device_name(unsigned int k) const {
    // A placeholder of the dummy JTAG-bit chain has an empty info: it is
    // named by its device.
    const std::string name = jam_device_info(k)->get_jtag_device_name();
    return name.empty() ? jam_device_of(jam_chain_element(k))->get_name() : name;
}

unsigned int PGMIO_JAM::jam_idcode_index(const PGM_CHAIN_ELEMENT* element) {
    const ZOD_AVOICE* device = jam_device_of(element);
    const int die = static_cast<int>(device->get_die_type());
    if (die == 1116) {
        DEV_PART_MANAGER parts;
        const DEV_PART_ENUM part = parts.get_part_enum_by_string(element->get_user_display_name());
        if (part != DEV_PART_GENERIC &&
            parts.test_part_trait_of(part, static_cast<DEV_PART_TRAIT_ENUM>(PGM_PART_TRAIT_ES)))
            return 1;
    }
    if ((die == 1050 || die == 1051) && cfg_get_int_value("PGMIO_SET_LNQ2_DEVICE_ID", 0) == 1) return 1;
    return 0;
}

void PGMIO_JAM::jam2_generate_notes(int flags, std::ostream& out) {
    const unsigned int n = n_files;
    const bool regtest = cfg_is_on("pgmio_regtest", false);
    const bool chiptest = cfg_is_on("pgmio_chiptest", false);
    const bool difference = rmt_upd_file || local_upd_file;

    out << '\n';
    if (!regtest) {
        for (unsigned int k = 0; k < n; ++k) {
            PGMIO_PCF_INFO* info = jam_device_info(k);
            out << "'Device #" << (k + 1) << ": " << jam_jtag_device_name(k);
            if (!difference) {
                const std::string when =
                    info->is_obj_loaded() ? modification_time(info->get_pof_filename().fullpath()) : "";
                if (when.empty())
                    out << " - no programming file";
                else
                    out << " - " << stapl_safe(info->get_pof_filename().fullpath()) << when;
            }
            out << '\n';
        }
    }
    out << '\n';

    if (!regtest && !chiptest) {
        put_note(out, "CREATOR", "TESSALY ZENIT JAM COMPOSER " + ver_get_version());
        std::tm tm{};
        gen_local_tm_struct(gen_get_current_time(), &tm);
        char date[32];
        std::snprintf(date, sizeof date, "%04u/%02u/%02u", unsigned(tm.tm_year + 1900), unsigned(tm.tm_mon + 1),
                      unsigned(tm.tm_mday));
        put_note(out, "DATE", date);
    }

    // The value lists grow with the chain: no bound on the device count.
    std::string devices, files, targets, idcodes, usercodes, checksums;
    bool any_usercode = false;
    bool any_checksum = false;
    bool need_frequency_control = false;
    for (unsigned int k = 0; k < n; ++k) {
        PGM_CHAIN_ELEMENT* element = jam_chain_element(k);
        PGMIO_PCF_INFO* info = jam_device_info(k);
        const ZOD_AVOICE* device = jam_device_of(element);

        const std::string name = jam_jtag_device_name(k);
        add_entry(devices, PGM_NAME_INFO::IS_FAMILY_ANY_ES(name, DEV_FAMILY_RENDLE)
                               ? PGM_NAME_INFO::remove_es_syntax(name)
                               : name);

        if (element->is_ekp(false) && device->get_user_family_type() != DEV_FAMILY_CALDRITH &&
            device->get_user_family_type() != DEV_FAMILY_WENDRAL10GX)
            need_frequency_control = true;

        if (info->is_obj_loaded()) {
            add_entry(files, (difference ? "Difference between " : "") + info->get_pof_filename().filename());
            add_entry(targets, std::to_string(k + 1));
        } else {
            add_entry(files, "-");
        }

        add_entry(idcodes, hex8(device->jtag_info()->idcode(jam_idcode_index(element)).value));

        // The code the image stored when the element was read; nothing is
        // derived from the image here.
        const uint32_t usercode = header_user_code(element);
        add_entry(usercodes, usercode != 0 ? hex8(usercode) : "-");
        any_usercode = any_usercode || usercode != 0;

        if (!chiptest) {
            const uint32_t checksum = element->get_checksum(true);
            add_entry(checksums, checksum != 0 ? hex8(checksum) : "-");
            any_checksum = any_checksum || checksum != 0;
        }
    }
    if (difference) files += " and " + old_rmt_base_file;

    put_note(out, "DEVICE", devices);
    if ((flags & JAM_CHAIN_KEY) != 0) {
        const bool low = (flags & JAM_CHAIN_KEY_OTHER_FAMILY) != 0;
        put_note(out, "NOM_FREQUENCY", low ? "10000" : "100000");
        put_note(out, "MAX_FREQUENCY", low ? "10100" : "101000");
        put_note(out, "MIN_FREQUENCY", low ? "9900" : "99000");
    }
    put_note(out, "NEED_FREQUENCY_CONTROL", need_frequency_control ? "1" : "0");
    put_note(out, "FILE", files);
    put_note(out, "TARGET", targets);
    put_note(out, "IDCODE", idcodes);
    if (any_usercode) put_note(out, "USERCODE", usercodes);
    if (!chiptest && any_checksum) put_note(out, "CHECKSUM", checksums);
    put_note(out, "SAVE_DATA", "DEVICE_DATA");

    std::string saved = "V0, A12, A13";
    struct SAVED {
        int flags;  // 0: always
        const char* names;
    };
    static constexpr SAVED k_saved[] = {
        {JAM_CHAIN_OLVAN7000, ", A21, A22"},
        {JAM_CHAIN_OLVAN9000, ", A23, A24"},
        {0, ", A25"},
        {JAM_CHAIN_SRAM, ", A42, A93"},
        {0, ", A43, A92, A94, A95"},
        {JAM_CHAIN_OLVAN7000AE, ", A50"},
        {JAM_CHAIN_LCV, ", A53"},
        {JAM_CHAIN_GALLOCH, ", A62, A63"},
        {JAM_CHAIN_OLVANII, ", A99, A100"},
        {JAM_CHAIN_SFL, ", A103, A104"},
        {JAM_CHAIN_PFL, ", A112"},
        {0, ", A105"},
        {JAM_CHAIN_KEY_OTHER_FAMILY, ", A108"},
        {JAM_CHAIN_KEY | JAM_CHAIN_KEY_SECURE_FAMILY, ", A110"},
        {0, ", A109, A111"},
        {0, ", A217"},
    };
    for (const SAVED& s : k_saved)
        if (s.flags == 0 || (flags & s.flags) != 0) saved += s.names;
    put_note(out, "SAVE_DATA_VARIABLES", saved);

    if ((flags & JAM_CHAIN_KEY) != 0)
        put_note(out, "KEY_SECURE", (flags & JAM_CHAIN_KEY_SECURE) != 0 ? "ENABLED" : "DISABLED");
}
