// The generator bridge's raw-binary road: PGMIO_FBGEN_PROXY::analyze_rbf
// (a chain element made from an RBF file through the image assembler's
// analysis), the setters and byte-vector lookup of the element's named
// device values, and get_design_key_chain_path (the design's signing key
// chain as a temporary key file).
//
// Callers: the chain element's file factory and the remote-update boot-image
// builder (analyze_rbf, through the seam entry analyze_rbf); the element's
// get_signing_settings (get_design_key_chain_path, through the seam entry
// fbgen_get_design_key_chain_path); the image-assembler road of the bridge
// (the setters).
#include <fstream>

#include "basekit/basekit.h"
#include "basekit/side_folder.h"
#include "devinfo/devinfo.h"
#include "imageasm/imageasm.h"
#include "pathkit/pathkit.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_fbgen_proxy_internal.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "progshared/progshared.h"

namespace {

constexpr const char* k_design_hky = "device_design_hky";

void require_name(const std::string& name) {
    FBGEN_REQUIRE(name.size() > 0 && name.size() < 256, "name.size() > 0 && name.size() < 256");
}

template <class MAP, class VALUE>
void set_named(MAP& map, const std::string& name, const VALUE& value, bool allow_duplication) {
    require_name(name);
    auto it = map.find(name);
    if (it == map.end()) {
        map.emplace(name, value);
        return;
    }
    FBGEN_REQUIRE(allow_duplication, "allow_duplication");
    it->second = value;
}

}  // namespace

void pgmio_set_named_bool(std::map<std::string, bool>& map, const std::string& name, bool value,
                          bool allow_duplication) {
    set_named(map, name, value, allow_duplication);
}

void pgmio_set_named_dword(std::map<std::string, uint32_t>& map, const std::string& name, uint32_t value,
                           bool allow_duplication) {
    set_named(map, name, value, allow_duplication);
}

void pgmio_set_named_enum(std::map<std::string, uint32_t>& map, const std::string& name, uint32_t value,
                          bool allow_duplication) {
    set_named(map, name, value, allow_duplication);
}

std::vector<uint8_t> pgmio_get_named_bytes(const std::map<std::string, std::vector<uint8_t>>& map,
                                           const std::string& name, bool* found, bool allow_missing,
                                           const std::vector<uint8_t>& default_value) {
    require_name(name);
    if (found) *found = false;
    auto it = map.find(name);
    if (it != map.end()) {
        if (found) *found = true;
        return it->second;
    }
    if (!allow_missing)
        MSG_INTERNAL_ERROR::report(pgmio_format("Cannot locate name %s", name).c_str(), "PGMIO", "pgmio_fbgen_proxy",
                                   __LINE__);
    return default_value;
}

bool PGMIO_FBGEN_PROXY::analyze_rbf(PGM_CHAIN_ELEMENT* element) {
    if (element == nullptr) return false;
    const std::string path = element->get_path().fullpath();
    if (path.empty() || !PROGSHARED::match_extension(path, ".rbf")) return false;
    // The remote-update boot-image builder hands in a path of its setup: a
    // missing file is the user's, not a broken invariant.
    if (!FIO_FILE_SYSTEM::exists(element->get_path())) {
        pgmio_post_file_io_error(path);
        return false;
    }

    std::vector<BITASM_DATA> data;  // the blocks own their bytes
    BITASM_BITSTREAM_INFO info;
    const std::string error = BITASM_MGR::analyze_bitstream(path, data, info);
    if (!error.empty()) {
        FBGEN_REQUIRE(data.size() == 0, "data.size() == 0");
        pgmio_post(pgmio_msg_e_corrupted_file(path, "invalid", error));
        return false;
    }
    FBGEN_REQUIRE(data.size(), "data.size()");
    FBGEN_REQUIRE(info.opn.size() && info.family.size(), "bitstream_info.opn.size() && bitstream_info.family.size()");

    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(info.opn, nullptr);
    if (device == nullptr) {
        pgmio_post(pgmio_msg_e_unsupported_device(info.opn));
        return false;
    }
    // Only the image assembler's own devices take a raw binary file (as the
    // console's precheck says): another device's image rules (its user code
    // at the image's end, its image size) do not hold for the blocks of a
    // raw binary file, which may be any length.
    if (PROGSHARED::compare_string(device->get_pcf(), "none", false) || !device->is_brisko_provided() ||
        device->get_info() == nullptr || !device->get_info()->use_sdm) {
        pgmio_post(pgmio_msg_e_unsupported_device(device->get_name()));
        return false;
    }
    // Asked before the element changes, so a file that went away after the
    // analysis leaves the element as it was.
    FIO_STAT stat_info;
    if (!FIO_FILE_SYSTEM::status(element->get_path(), &stat_info)) {
        pgmio_post_file_io_error(path);
        return false;
    }

    element->set_device(device);
    element->init_bv_list(0);
    add_assembler_data(data, 0, element, true);
    *element->get_filetime() = stat_info.modify_time;
    BITASM_SOF_DEVICE_INFO* values = element->get_bitasm_device_info();
    pgmio_set_named_bool(values->feature_info.bools, "skip_conf_done_check", info.skip_conf_done_check, true);
    pgmio_set_named_dword(values->feature_info.values, "crc", info.crc, true);
    pgmio_set_named_dword(values->feature_info.values, "prog_mode", info.prog_mode, true);
    pgmio_set_named_dword(values->feature_info.values, "jtag_user_code", info.jtag_user_code, true);
    pgmio_set_named_enum(values->feature_info.enums, "hps_dap_split_mode", info.hps_dap_split_mode, true);
    element->set_prevent_bitstream_recreation(true);
    return true;
}

std::string PGMIO_FBGEN_PROXY::get_design_key_chain_path(PGM_CHAIN_ELEMENT* element) {
    if (element == nullptr) return {};
    const auto& bytes_map = element->get_bitasm_device_info()->feature_info.byte_vectors;
    if (bytes_map.find(k_design_hky) == bytes_map.end()) return {};
    const std::vector<uint8_t> values = pgmio_get_named_bytes(bytes_map, k_design_hky, nullptr, false, {});
    // The assembler reads the key chain from the design file, which may
    // carry an empty one: that is no key chain, not a broken invariant.
    if (values.empty()) return {};

    // Created exclusively with mode 0600 in the side folder of the caller's
    // GEN_SIDE_FOLDER scope, written through the descriptor of that
    // creation: the key chain is secret, and no second open can land on
    // someone else's file. The caller removes it (the folder goes with its
    // scope in any case).
    GEN_SIDE_FOLDER* side = GEN_SIDE_FOLDER::current();
    std::string path;
    const int fd = side != nullptr ? side->create("HKY", "hky", path) : -1;
    if (fd < 0) {
        pgmio_post_file_io_error(side != nullptr ? side->where() : gen_get_temp_path());
        return {};
    }
    if (!gen_write_all_and_close(fd, values.data(), values.size())) {
        side->remove(path);
        pgmio_post_file_io_error(path);
        return {};
    }
    return path;
}
