// The chain description file writer of PGMIO_CDF (pgm/h/pgmio_cdf_export.h):
// PGMIO_CDF::write stores a chain and its programming mode in the keyword
// form that PGMIO_CDF::read reads back:
//
//   /* product version */            (left out with "pgmio_regtest" on)
//   JedecChain;
//   	FileRevision(JESD32A);
//   	DefaultMfr(6E);
//
//   	P ActionCode(Cfg)
//   		Device PartName(NAME) Path("/d/") File("x.sof") MfrSpec(OpMask(1) ...);
//
//   ChainEnd;
//
//   BriskoBegin;
//   	ChainType(JTAG);
//   	Frequency(N);                    (only when not 0)
//   BriskoEnd;
//
// The text is built whole and written to a temporary file beside the target
// that is renamed over it once written and closed, so a failed write leaves
// an earlier file as it was. A value the keyword form cannot carry so that
// it reads back equal (a quoted path holding '"' or "/*", a device name that
// is not one word, an element without a device, whose empty part name the
// reader refuses) refuses the whole file before anything is written.
// Writing sets each multiple-flash element's flash index as it walks its
// flash devices (the last one stays current).
//
// Callers: other tools of the suite (write); the user parts writer
// (file_head).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "buildinfo/buildinfo.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_cdf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fstream.h"
#include "pgmio_msg.h"
#include "prefstore/prefstore.h"

namespace {

constexpr const char* k_write_source = "pgmio_cdf";

constexpr uint32_t k_bit_cfg = 1u << 0;
constexpr uint32_t k_bit_vfy = 1u << 1;
constexpr uint32_t k_bit_ips = 1u << 6;

// The text of a chain file and the first value it could not carry.
struct CDF_TEXT {
    std::string text;
    std::string refused;

    // `value` in quotes. The reader ends a quoted value at its first '"'
    // and folds "/*" into a comment even there, so a value holding either
    // would read back as a syntax error or as another path; `owner` (the
    // full path the value belongs to) is then the one refused.
    std::string quoted(const std::string& value, const std::string& owner) {
        if (value.find('"') != std::string::npos || value.find("/*") != std::string::npos) refuse(owner);
        return "\"" + value + "\"";
    }
    std::string quoted(const std::string& path) { return quoted(path, path); }

    // A device name, written as a bare word: the reader takes letters,
    // digits, '-' and '_' (any case) and stops at anything else.
    const std::string& word(const std::string& name) {
        if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") !=
            std::string::npos)
            refuse(name);
        return name;
    }

    // Only non-empty values are ever refused, so `refused` tells whether one was.
    void refuse(const std::string& value) {
        if (refused.empty()) refused = value;
    }
};

bool is_cfi_device(const std::string& name) {
    if (name.empty()) return false;
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    return device != nullptr && device->get_family_type() == DEV_FAMILY_KOVAR_CFI;
}

std::string sec_device_name(const PGM_CHAIN_ELEMENT* element, unsigned flash) {
    const ZOD_AVOICE* device = element->get_sec_device(flash);
    return device != nullptr ? device->get_name() : std::string();
}

// "CFI..." with its first three letters replaced by `prefix`.
void replace_cfi(std::string& name, const char* prefix) {
    if (name.compare(0, 3, "CFI") == 0) name = prefix + name.substr(3);
}

void append_secondary_devices(CDF_TEXT& out, PGM_CHAIN_ELEMENT* element, PGM_PROGRAMMING_MODE mode) {
    std::string& text = out.text;
    const uint32_t count = element->get_number_of_flash_device();
    std::string name = sec_device_name(element, 0);
    const bool written = !name.empty() && mode != PGM_PROGRAMMING_MODE_ASC;
    if (count <= 1) {
        if (!written) return;
        if (element->get_qpfl_ip_present() || element->has_qpfl_child()) replace_cfi(name, "QSPI");
        if (element->get_npfl_ip_present() || element->has_npfl_child()) replace_cfi(name, "NAND");
        text += " SEC_Device(" + out.word(name) + ")";
        return;
    }
    if (written) text += " SEC_Device(" + out.word(name);
    for (uint32_t i = 1; i < count; ++i) {
        element->set_flash_index(i);
        const std::string next = sec_device_name(element, i);
        if (written && !next.empty()) text += " " + out.word(next);
    }
    if (written) text += ")";
}

void append_pfl_paths(CDF_TEXT& out, PGM_CHAIN_ELEMENT* element, uint32_t n_children) {
    std::string& text = out.text;
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < n_children; ++i) {
        if (!is_cfi_device(element->get_child_user_display_name(i))) continue;
        FIO_PATH child("");
        element->get_child_filename(i, child);
        paths.push_back(child.fullpath());
    }
    const uint32_t count = element->get_number_of_flash_device();
    if (count > 1) {
        for (uint32_t i = 0; i < count; ++i) {
            text += i == 0 ? " PFLPath(" : " ";
            text += out.quoted(i < paths.size() ? paths[i] : std::string());
        }
        text += ")";
    } else if (!paths.empty() && !paths[0].empty()) {
        text += " PFLPath(" + out.quoted(paths[0]) + ")";
    }
}

void append_sfl_path(CDF_TEXT& out, PGM_CHAIN_ELEMENT* element, uint32_t n_children) {
    for (uint32_t i = 0; i < n_children; ++i) {
        const std::string prefix = element->get_child_user_display_name(i).substr(0, 4);
        if (prefix != "LCVS" && prefix != "LCVQ" && prefix != "N25Q") continue;
        FIO_PATH child("");
        element->get_child_filename(i, child);
        if (!child.filename().empty()) out.text += " SFLPath(" + out.quoted(child.fullpath()) + ")";
        return;
    }
}

// `position` is the element's place in the chain, from 0, which names an
// element without a device when it is refused.
void append_statement(CDF_TEXT& out, PGM_CHAIN_ELEMENT* element, PGM_PROGRAMMING_MODE mode, size_t position) {
    std::string& text = out.text;
    const uint32_t mask = element->get_operation_mask();
    const char* action = (mask & k_bit_cfg) ? "Cfg" : (mask & k_bit_vfy) ? "Vfy" : "Ign";
    text += std::string("\tP ActionCode(") + action + ")\n";
    const ZOD_AVOICE* device = element->get_device();
    if (device == nullptr) out.refuse("chain position " + std::to_string(position) + " (no device)");
    text += "\t\tDevice PartName(" + (device != nullptr ? out.word(device->get_name()) : std::string()) + ") ";
    FIO_PATH& path = element->get_path();
    if (mask & (k_bit_cfg | k_bit_vfy))
        text += "Path(" + out.quoted(path.full_directory(), path.fullpath()) + ") File(" +
                out.quoted(path.filename(), path.fullpath()) + ") ";
    text += "MfrSpec(OpMask(" + std::to_string(mask) + ")";
    append_secondary_devices(out, element, mode);

    const uint32_t n_children = element->get_n_children(8);
    if (n_children != 0) {
        text += " Child_OpMask(" + std::to_string(n_children);
        for (uint32_t i = 0; i < n_children; ++i) text += " " + std::to_string(element->get_child_operation_mask(i));
        text += ")";
    }
    if (!(mask & (k_bit_cfg | k_bit_vfy)) && !path.fullpath().empty())
        text += " FullPath(" + out.quoted(path.fullpath()) + ")";
    if ((mask & k_bit_ips) && !element->get_ips_path().fullpath().empty())
        text += " IPSPath(" + out.quoted(element->get_ips_path().fullpath()) + ")";
    if ((mask & k_bit_cfg) && !element->get_ekp_path().fullpath().empty())
        text += " EKPPath(" + out.quoted(element->get_ekp_path().fullpath()) + ")";
    if (element->is_pfl() || element->has_pfl_child()) append_pfl_paths(out, element, n_children);
    if (element->is_sfl() || element->has_sfl_child()) append_sfl_path(out, element, n_children);
    if (!element->get_prpof().filename().empty()) {
        text += " PRPOFPath(" + out.quoted(element->get_prpof().fullpath()) + ")";
        text += " PRPOFOpMask(" + std::to_string(element->get_prpof_operation_mask()) + ")";
    }
    if (!element->get_fuse_path(0).filename().empty()) {
        text += " FusePath(" + out.quoted(element->get_fuse_path(0).fullpath()) + ")";
        text += " FuseOpMask(" + std::to_string(element->get_fuse_operation_mask()) + ")";
    }
    text += ");\n";
}

const char* mode_keyword(PGM_PROGRAMMING_MODE mode) {
    switch (mode) {
        case PGM_PROGRAMMING_MODE_DOWNLOAD: return "Download";
        case PGM_PROGRAMMING_MODE_IN_SOCKET: return "In-Socket";
        case PGM_PROGRAMMING_MODE_JTAG: return "JTAG";
        case PGM_PROGRAMMING_MODE_ASC: return "asc";
    }
    return nullptr;
}

}  // namespace

std::string PGMIO_CDF::file_head(bool version_line) {
    std::string text;
    if (version_line) text += "/* " + ver_get_brisko_product_name() + " " + ver_get_full_version(true) + " */\n";
    return text + "JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(6E);\n\n";
}

bool PGMIO_CDF::write(const FIO_PATH& path, PGM_PROGRAMMING_MODE mode, const std::vector<PGM_CHAIN_ELEMENT*>& chain,
                      uint32_t frequency) {
    const char* keyword = mode_keyword(mode);
    if (keyword == nullptr) MSG_INTERNAL_ERROR::report("Unsupported Chain type", "PGMIO", k_write_source, __LINE__);

    CDF_TEXT out;
    out.text = file_head(!cfg_is_on("pgmio_regtest", false));
    for (size_t i = 0; i < chain.size(); ++i)
        if (chain[i] != nullptr) append_statement(out, chain[i], mode, i);
    if (!out.refused.empty()) {
        // A file that would not read back as this chain is not written.
        pgmio_post_file_io_error(out.refused);
        return false;
    }
    std::string& text = out.text;
    text += "\nChainEnd;\n\nBriskoBegin;\n\tChainType(";
    text += keyword != nullptr ? keyword : "";
    text += ");\n";
    if (frequency != 0) text += "\tFrequency(" + std::to_string(frequency) + ");\n";
    text += "BriskoEnd;\n";

    const std::string full_path = path.fullpath();
    const bool ok = !full_path.empty() && FIO_TEMP_OUTPUT::write_whole(full_path, text.data(), text.size());
    if (!ok) {
        pgmio_post_file_io_error(full_path);
    }
    return ok;
}
