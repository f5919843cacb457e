// PGMIO_JAM's GLOBAL and TEMP declaration sections: the chain-wide
// constants and per-device property arrays the template's procedures read,
// and the scratch arrays sized for the longest scan any procedure of the
// chain needs. The names (V0, A12, ...) are fixed: the template and the
// saved-variable note refer to them.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "devinfo/devinfo.h"
#include "heapkit/heapkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_enums.h"
#include "pgmio_jam_compress.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_internal.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"

namespace {

// The bits of one block digest the engine's flash procedures read.
constexpr int64_t k_engine_digest_bits = 512;

// Record `index` of an info's programming-control list.
const PGMIO_PCF_FILE_INFO* record_of(const PGMIO_PCF_INFO* info, size_t index) {
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info->get_tree();
    if (tree == nullptr || index >= tree->size() || (*tree)[index] == nullptr) JAM_INTERNAL_ERROR("tree_list != NULL");
    return (*tree)[index];
}

const PGMIO_DEVICE_CONSTANTS* device_constants_of(const PGMIO_PCF_FILE_INFO* record) {
    const PGMIO_DEVICE_CONSTANTS* constants = record->get_device_constants();
    if (constants == nullptr) JAM_INTERNAL_ERROR("dev_const != NULL");
    return constants;
}

const PGMIO_JTAG_CONSTANTS* jtag_constants_of(const PGMIO_PCF_FILE_INFO* record) {
    const PGMIO_JTAG_CONSTANTS* constants = record->get_jtag_constants();
    if (constants == nullptr) JAM_INTERNAL_ERROR("jtag_const != NULL");
    return constants;
}

// The first record of a device's own control file, looked up in its
// record cache by the device's control-file name.
const PGMIO_PCF_FILE_INFO* device_record(const ZOD_AVOICE* device, size_t index) {
    if (device == nullptr) JAM_INTERNAL_ERROR("sec_device != NULL");
    if (device->get_pcf_info() == nullptr) JAM_INTERNAL_ERROR("device->get_pcf_info() != NULL");
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree =
        device->get_pcf_info()->get_pcf_file_info(stl_tolower_copy(device->get_pcf()));
    if (tree == nullptr || index >= tree->size() || (*tree)[index] == nullptr)
        JAM_INTERNAL_ERROR(index == 0 ? "tree_list != NULL" : "pcf != NULL");
    return (*tree)[index];
}

// One declaration being written: "INTEGER A12[n] = v1, v2, ...;".
class ARRAY_LINE {
public:
    ARRAY_LINE(const char* type, const char* name) : m_head(std::string(type) + " " + name) {}
    void add(int64_t value) {
        m_values += m_count == 0 ? " " : ", ";
        m_values += std::to_string(value);
        ++m_count;
    }
    void add_unsigned(uint64_t value) {
        m_values += m_count == 0 ? " " : ", ";
        m_values += std::to_string(value);
        ++m_count;
    }
    void write(std::ostream& out) const { out << m_head << "[" << m_count << "] =" << m_values << ";\n"; }

private:
    std::string m_head;
    std::string m_values;
    uint64_t m_count = 0;
};

void scalar(std::ostream& out, const char* type, const char* name, int64_t value) {
    out << type << " " << name << " = " << value << ";\n";
}

void scratch(std::ostream& out, const char* type, const char* name, uint64_t size) {
    out << type << " " << name << "[" << size << "];\n";
}

bool family_is(const std::string& name, std::initializer_list<DEV_FAMILY_ENUM> families) {
    for (DEV_FAMILY_ENUM family : families)
        if (PGM_NAME_INFO::IS_FAMILY(name, family)) return true;
    return false;
}

// The device-type code of a programming mode.
int32_t mode_type_bits(uint32_t mode, int die) {
    switch (mode) {
    case 1: return 0x1;
    case 2: return 0x2;
    case 4: return 0x20;
    case 8: return 0x100;
    case 16: return 0x200;
    case 32: return 0x800;
    case 64: return (die == 1102 || die == 1104 || die == 714) ? 0x5000 : 0x4000;
    case 128: return 0x8000;
    case 1024: return 0x20000;
    case 2048: return 0x40000;
    default: return 0;
    }
}

// The flash code of a MARROWICK device: the family variant's base code,
// with 0x200 for a 128-bit internal flash.
uint32_t marrowick_flash_code(const ZOD_AVOICE* device) {
    const PGMIO_PCF_FILE_INFO* record = device_record(device, 1);
    uint32_t width = 0;
    if (const PGMIO_INTERNAL_FLASH_CONSTANTS* flash = record->get_internal_flash_constants()) {
        for (uint32_t b = 0; b < flash->m_block_count; ++b)
            if (flash->m_block_enums != nullptr && flash->m_block_sizes != nullptr && flash->m_block_enums[b] == 8)
                width = flash->m_block_sizes[b];
    }
    if (width != 64 && width != 128) JAM_INTERNAL_ERROR("flash_width == 64 || flash_width == 128");
    uint32_t fid = 0;
    switch (device->get_family_variant()) {
    case 31:
    case 34:
    case 38: fid = 120; break;
    case 32:
    case 35:
    case 37: fid = 124; break;
    case 33:
    case 36: fid = 126; break;
    default: break;
    }
    if (fid == 0) JAM_INTERNAL_ERROR("fid != 0");
    return width == 128 ? (fid | 0x200) : fid;
}

}  // namespace

bool PGMIO_JAM::jam_exam_index_valid() const {
    if (!exam_only_file || exam_device_index < n_files) return true;
    pgmio_post(pgmio_msg_e_configuration_file_missing(static_cast<int>(exam_device_index)));
    return false;
}

bool PGMIO_JAM::jam_device_is_active(unsigned int k) {
    PGM_CHAIN_ELEMENT* element = jam_chain_element(k);
    const PGMIO_PCF_INFO* info = jam_device_info(k);
    if (!info->is_pcf_available()) return false;
    return info->is_obj_loaded() || (exam_only_file && k == exam_device_index) ||
           (blank_check_only_file && element->get_operation_mask() == 4);
}

bool PGMIO_JAM::jam2_generate_global_data(std::ostream& out) {
    if (!jam_exam_index_valid()) return false;
    const unsigned int n = n_files;

    scalar(out, "INTEGER", "V0", n);
    scalar(out, "INTEGER", "V1", int64_t(n) - 1);
    // A219: the zeros every PREDR/POSTDR of the templates takes its data
    // from, exactly as many bits as it pads (one bypass bit per other
    // device, and the SRAM data scan's trailer), so that no player's padding
    // default decides those bits; players pad without data with ones.
    pgmio_jam_write_zero_array(out, "A219", uint64_t{n} + m_trailer_size);
    scalar(out, "BOOLEAN", "V185", rmt_upd_file ? 1 : 0);
    scalar(out, "BOOLEAN", "V193", (local_upd_file || upd_page_data_only) ? 1 : 0);

    ARRAY_LINE a12("INTEGER", "A12"), a105("INTEGER", "A105"), a59("INTEGER", "A59"), a60("INTEGER", "A60"),
        a136("INTEGER", "A136"), a61("INTEGER", "A61"), a189("INTEGER", "A189"), a13("INTEGER", "A13"),
        a147("INTEGER", "A147"), a25("INTEGER", "A25"), a217("INTEGER", "A217"), a43("INTEGER", "A43"),
        a109("INTEGER", "A109"), a111("INTEGER", "A111"), a125("INTEGER", "A125"), a186("INTEGER", "A186"),
        a710("INTEGER", "A710");
    bool any_marrowick = false;
    // READ_IDCODE: per chain element where A61 holds its id-code count (its
    // id codes just before it); the id read's bits, 32 per element with an
    // id code and one bypass bit per other element.
    uint64_t a61_entries = 0, id_read_bits = 0;

    for (unsigned int k = 0; k < n; ++k) {
        PGM_CHAIN_ELEMENT* element = jam_chain_element(k);
        const PGMIO_PCF_INFO* info = jam_device_info(k);
        const ZOD_AVOICE* device = jam_device_of(element);
        const std::string name = jam_jtag_device_name(k);
        const bool pcf = info->is_pcf_available();
        const bool marrowick = element->is_marrowick(false);
        const bool ekp_marrowick = element->is_ekp_marrowick(nullptr);
        const bool sram_marrowick = element->is_sram_marrowick(nullptr);
        const bool speed_mode = element->is_marrowick(true) && speed_mode_image;
        const bool is_dummy = device->get_family_type() == DEV_FAMILY_PGM_DUMMY_FAMILY;
        PGM_JTAG_BSR* bsr = element->get_jtag_bsr();

        // Device constants of the record that describes the device's data:
        // the second one for a MARROWICK element.
        const PGMIO_DEVICE_CONSTANTS* own = nullptr;
        const PGMIO_JTAG_CONSTANTS* jtag = nullptr;
        if (pcf) {
            const PGMIO_PCF_FILE_INFO* first = record_of(info, 0);
            own = device_constants_of(marrowick ? record_of(info, 1) : first);
            jtag = jtag_constants_of(first);
            if (marrowick) any_marrowick = true;
        }

        a12.add(own != nullptr ? own->m_jam_device_type : 0);
        a105.add(element->is_sfl()
                     ? device_constants_of(device_record(element->get_sec_device(0), 0))->m_jam_device_type
                     : 0);

        const DEV_FAMILY_ENUM family = device->get_family_type();
        if (bsr != nullptr && family != DEV_FAMILY_MAZRIN && family != DEV_FAMILY_DRAVONV &&
            family != DEV_FAMILY_ORMANDVGZ && family != DEV_FAMILY_FENNICK && !device->get_fbgen_flow())
            a59.add_unsigned(uint64_t(3) * bsr->n_bsr_cells());
        else
            a59.add_unsigned(jtag != nullptr ? jtag->m_dr_length : 0);
        a60.add_unsigned(jtag != nullptr ? jtag->m_condone_index : 0);
        a136.add_unsigned(jtag != nullptr ? jtag->m_nstatus_index : 0);

        if (device->is_brisko_provided() && !is_dummy) {
            const PGM_JTAG_INFO* ids = device->jtag_info();
            if (device->get_fbgen_flow()) {
                if (ids->n_idcodes() == 0) JAM_INTERNAL_ERROR("current_device->jtag_info()->n_idcodes() > 0");
                for (uint32_t i = 0; i < ids->n_idcodes(); ++i) a61.add(int32_t(ids->idcode(i).value));
                a61.add(ids->n_idcodes());
                a61_entries += uint64_t{ids->n_idcodes()} + 1;
                id_read_bits += 32;
            } else {
                a61.add(int32_t(ids->idcode(jam_idcode_index(element)).value));
                a61.add(1);
                a61_entries += 2;
                id_read_bits += 32;
            }
        } else {
            a61.add(0);
            ++a61_entries;
            ++id_read_bits;
        }
        a710.add_unsigned(a61_entries - 1);
        a189.add(0);

        int32_t type = 0;
        if (pcf) type = ekp_marrowick ? 0x40000 : mode_type_bits(own->m_mode, int(device->get_die_type()));
        if (element->is_sfl()) type |= 0x8000;
        if (element->is_pfl()) type |= 0x400;
        if ((exam_only_file && k == exam_device_index) ||
            (blank_check_only_file && element->get_operation_mask() == 4) || info->is_obj_loaded())
            type |= 0x4;
        if (bsr != nullptr && bsr->use_isp_clamp()) type |= 0x2000;
        if (PGM_NAME_INFO::IS_FAMILY(name, DEV_FAMILY_VIRTUAL_JTAG_TAP)) type |= 0x24;
        if (info->is_obj_security() || element->is_ekp(false) || ekp_marrowick) type |= 0x10;
        if (family_is(name, {DEV_FAMILY_OLVAN9000, DEV_FAMILY_DRUVAN, DEV_FAMILY_DRAVONV})) type |= 0x40;
        if (family_is(name, {DEV_FAMILY_VINTRY, DEV_FAMILY_WENDRALII, DEV_FAMILY_RILK, DEV_FAMILY_DRUVAN,
                             DEV_FAMILY_DUNMIREL, DEV_FAMILY_DRAVONIIGX, DEV_FAMILY_DRAVONIIGXLITE, DEV_FAMILY_OSPEL,
                             DEV_FAMILY_LNQ}) ||
            sram_marrowick)
            type |= 0x80;
        if (device->get_user_family_type() == DEV_FAMILY_SOC_HPS) type |= 0x10000;
        if (sram_marrowick || speed_mode) type |= 0x80000;
        if (speed_mode) type |= 0x20;
        a13.add(type);

        int32_t family_bits = 0;
        const bool dravonv = PGM_NAME_INFO::IS_FAMILY(name, DEV_FAMILY_DRAVONV);
        const bool ormand_wendral = family_is(name, {DEV_FAMILY_ORMANDVGZ, DEV_FAMILY_ORMANDV, DEV_FAMILY_WENDRALV});
        if (dravonv) family_bits |= 0x1;
        if (element->ormandves_special_treat(3)) family_bits |= 0x2;
        if (family_is(name, {DEV_FAMILY_DUNMIREL, DEV_FAMILY_DRAVONIIGX, DEV_FAMILY_DRAVONIIGXLITE}))
            family_bits |= 0x4;
        if ((dravonv && !element->is_es_pof()) || ormand_wendral) family_bits |= 0x8;
        if (ZOD_AVOICE_INDEX::is_rdl_galloch_device(name)) family_bits |= 0x10;
        if (family_is(name, {DEV_FAMILY_CALDRITH, DEV_FAMILY_WENDRAL10GX})) family_bits |= 0x20;
        if (dravonv || ormand_wendral) family_bits |= 0x40;
        if (family_is(name, {DEV_FAMILY_TESKAR, DEV_FAMILY_ORVELTARN, DEV_FAMILY_YSSELTARN})) family_bits |= 0x80;
        a147.add(family_bits);

        a25.add_unsigned(device->jtag_info()->ir_length());
        a217.add(is_dummy ? 1 : 32);

        uint64_t bits = jam_sram_bitstream_size(element);
        std::string speed_image;
        if (speed_mode && PGM_CHAIN_ELEMENT::get_pof_speedmode_image(device, speed_image)) {
            // The speed-mode image's bitstream, through a temporary element
            // that takes its device from the image.
            // An image that cannot be read fails the section (its reader
            // has posted why) rather than declaring an empty size.
            std::unique_ptr<PGM_CHAIN_ELEMENT> helper = pgmio_jam_speed_mode_element(element, speed_image, true);
            if (helper == nullptr) return false;
            bits = helper->get_bitstream_size(true, 0);
        }
        a43.add_unsigned(bits <= 1 ? 0
                                   : bits + m_trailer_size + (PGM_NAME_INFO::IS_ANY_TRENN10K(name) ? 32 : 176));

        const PGMIO_BITFIELD* image = element->get_bitfield();
        const bool key_image = element->is_ekp(false) && image != nullptr;
        const uint32_t fuse_bits = key_image ? image->get_n_fuse_bits() : 0;
        const uint32_t key_bits = key_image ? image->get_n_key_bits() : 0;
        a109.add_unsigned(fuse_bits < 2 ? 0 : fuse_bits);
        a111.add_unsigned(key_bits < 2 ? 0 : key_bits);
        a125.add_unsigned(key_image && device->get_info() != nullptr ? device->get_info()->ekp_support : 0);

        a186.add_unsigned(device->get_user_family_type() == DEV_FAMILY_MARROWICK ? marrowick_flash_code(device) : 0);
    }

    a12.write(out);
    a105.write(out);
    a59.write(out);
    a60.write(out);
    if (any_marrowick) a136.write(out);
    a61.write(out);
    a710.write(out);
    for (const char* name : {"A711", "A712", "A713"}) scratch(out, "BOOLEAN", name, id_read_bits);
    a189.write(out);
    a13.write(out);
    a147.write(out);
    a25.write(out);
    a217.write(out);
    // The configuration sizes are those of SRAM configuration, the key sizes
    // those of key programming; the section leaves the key mode set.
    svf_mode = SVF_MODE_SRAM;
    a43.write(out);
    svf_mode = SVF_MODE_KEY;
    a109.write(out);
    a111.write(out);
    a125.write(out);
    a186.write(out);
    return true;
}

bool PGMIO_JAM::jam2_generate_temp_data(std::ostream& out) {
    if (!jam_exam_index_valid()) return false;
    const uint64_t n = n_files;

    uint64_t ir_max = 0;
    uint64_t ir_sum = 0;
    for (unsigned int k = 0; k < n_files; ++k) {
        const uint64_t ir = jam_device_of(jam_chain_element(k))->ir_length();
        ir_max = std::max(ir_max, ir);
        ir_sum += ir;
    }

    // Per mode M of {1, 2, 8, 16, 32}: the sums of adsr, mcsc and wlsr, each
    // device adding its register length when active and of mode M, else 1.
    static constexpr uint32_t k_modes[] = {1, 2, 8, 16, 32};
    struct SUMS {
        int64_t a = 0, m = 0, w = 0;
    } s[5];
    int64_t s64w = 0, s64m = 0, x = 0, q = 0, r = 0, dmax = 0;
    bool any_sfl_mode = false;

    for (unsigned int k = 0; k < n_files; ++k) {
        PGM_CHAIN_ELEMENT* element = jam_chain_element(k);
        const bool active = jam_device_is_active(k);
        uint32_t mode = 0;
        int64_t adsr = 0, mcsc = 0, wlsr = 0;
        if (active) {
            const PGMIO_PCF_INFO* info = jam_device_info(k);
            const PGMIO_PCF_FILE_INFO* first = record_of(info, 0);
            const bool sfl = element->is_sfl() || element->has_sfl_jic_child();
            const PGMIO_DEVICE_CONSTANTS* constants =
                device_constants_of(sfl ? device_record(element->get_sec_device(0), 0) : first);
            mode = constants->m_mode;
            adsr = constants->m_n_adsr_bits;
            mcsc = constants->m_n_mcsc_bits;
            wlsr = constants->m_n_wlsr_bits;
            if (mode == 4 || sfl) dmax = std::max<int64_t>(dmax, jtag_constants_of(first)->m_dr_length);
        }
        for (size_t i = 0; i < 5; ++i) {
            const bool match = active && mode == k_modes[i];
            s[i].a += match ? adsr : 1;
            s[i].m += match ? mcsc : 1;
            s[i].w += match ? wlsr : 1;
        }
        const bool m64 = active && mode == 64;
        s64w += m64 ? wlsr : 1;
        s64m += m64 ? 5 * mcsc : 5;
        if (active && mode == 16) x += 9;
        if (active && mode == 32) x += 59;
        if (active && mode == 128) {
            q += 31 + mcsc;
            r += wlsr;
            any_sfl_mode = true;
        }
    }
    if (any_sfl_mode) {
        q += int64_t(n);
        r += int64_t(n);
    }
    const SUMS& s1 = s[0];
    const SUMS& s2 = s[1];
    const SUMS& s8 = s[2];
    const SUMS& s16 = s[3];
    const SUMS& s32 = s[4];

    const int64_t w = std::max({s1.w, s2.w, s8.w, s32.w, s64w, r});
    const int64_t t = std::max({int64_t(n) + 31, 50 * s2.m, 10 * s1.m, s8.m, s16.m, s32.m, s64m, q, 3 * x});
    const int64_t u = std::max({s1.a, w, s8.a, s16.a, s32.a, s64m, q, dmax, t});
    auto size = [](int64_t v) { return v < 0 ? uint64_t(0) : uint64_t(v); };

    for (const char* name : {"A17", "A48", "A52", "A113", "A153"}) scratch(out, "INTEGER", name, n);
    scratch(out, "BOOLEAN", "A18", ir_max + 11);
    scratch(out, "BOOLEAN", "A32", ir_sum + 50);
    scratch(out, "BOOLEAN", "A33", ir_max);
    scratch(out, "BOOLEAN", "A39", ir_max);
    scratch(out, "BOOLEAN", "A26", size(5 * s1.a));
    scratch(out, "BOOLEAN", "A27", size(5 * s2.a));
    scratch(out, "BOOLEAN", "A28", size(w));
    scratch(out, "BOOLEAN", "A31", size(t));
    scratch(out, "BOOLEAN", "A57", size(t));
    // The engine's flash procedures (J39-J42) clear a 512-bit block digest
    // from A29, and its main statements the device flags: A29 is read as
    // zeros, so it holds them.
    const int64_t engine_bits = (m_template_flags & JAM_CHAIN_UNI_ENGINE) != 0 ? k_engine_digest_bits : 0;
    pgmio_jam_write_zero_array(out, "A29", size(std::max(u, engine_bits)));
    scratch(out, "BOOLEAN", "A45", size(std::max<int64_t>(u, 80)));
    scratch(out, "BOOLEAN", "A30", size(u));
    return true;
}
