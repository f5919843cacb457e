// brenna: the output side of a new settings tree (set_output_files,
// update_output_file_type).
//
// Derives the output file type from the output's extension and the mode,
// writes the output file with the user's output options that apply to it,
// then each secondary file, and for types programmed into a configuration
// device the flash device: the reserved partitions or boot records the
// generator engine prescribes, the user's partition, the flash-loader
// options and the assignment of the bitstream to that partition.
//
// Called by execute() (kvt_cmd_execute.cpp) right after set_input_file().
#include <algorithm>
#include <string>
#include <vector>

#include "genshared/kvt_util_option_use.h"
#include "kvt_cmd_framework.h"
#include "kvt_cmd_messages.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pgmio_device_export.h"
#include "progshared/progshared_xml.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_internal_error_source[] = "pgm/kvt/kvt_cmd_output";

namespace {

// Configuration scheme before the tree is asked for its own.
constexpr int k_scheme_unset = 25;

std::string bool_text(bool value) { return KVT_FILE_ASSISTANT::convert_bool_to_string(value); }

void write_group(DOR_EZOZEZ_XML_KVT_KVT* tree, DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group, const KVT_OPTION_PAIRS& pairs) {
    if (!KVT_FILE_ASSISTANT::set(tree, group, pairs)) KVT_CMD_INTERNAL_ERROR("success");
}

// A file argument whose last part is empty (it ends in "/"), "." or ".."
// names a folder: the full path drops that part, so the file would be
// written under the folder's own name beside it. False after posting 19516.
bool names_a_file(const FIO_PATH& path) {
    const std::string& text = path.text();
    const std::string last = text.substr(text.rfind('/') + 1);
    if (!last.empty() && last != "." && last != "..") return true;
    kvt_cmd_post(EKVT_SETTINGS_CHECK_ERROR("Output file \"" + text + "\" names a folder, not a file."));
    return false;
}

// The split forms of the output types that have one: the type `-o cvp=on`
// and `-o hps=on` turn each into (UNKNOWN: none). The CvP core image (22)
// and the two ids after it, which the bundled table does not define, stay
// as they are under CvP.
struct SPLIT_FORM {
    KVT_FILE_TYPE type;
    KVT_FILE_TYPE cvp;
    KVT_FILE_TYPE hps;
};

constexpr SPLIT_FORM k_split_forms[] = {
    {KVT_FILE_TYPE_RBF, KVT_FILE_TYPE_RBF_CVP, KVT_FILE_TYPE_RBF_CVP},
    {KVT_FILE_TYPE_RPD, KVT_FILE_TYPE_RPD_CVP, KVT_FILE_TYPE_RPD_CVP},
    {KVT_FILE_TYPE_JIC, KVT_FILE_TYPE_JIC_CVP, KVT_FILE_TYPE_JIC_CVP},
    {KVT_FILE_TYPE_POF, KVT_FILE_TYPE_UNKNOWN, KVT_FILE_TYPE_POF_HPS},
    {KVT_FILE_TYPE_RAW_CVP, KVT_FILE_TYPE_RAW_CVP, KVT_FILE_TYPE_UNKNOWN},
    {static_cast<KVT_FILE_TYPE>(KVT_FILE_TYPE_RAW_CVP + 1), static_cast<KVT_FILE_TYPE>(KVT_FILE_TYPE_RAW_CVP + 1),
     KVT_FILE_TYPE_UNKNOWN},
    {static_cast<KVT_FILE_TYPE>(KVT_FILE_TYPE_RAW_CVP + 2), static_cast<KVT_FILE_TYPE>(KVT_FILE_TYPE_RAW_CVP + 2),
     KVT_FILE_TYPE_UNKNOWN},
};

// Why `output`, of a known type without the split form that `-o cvp=on`
// (or, without `cvp`, `-o hps=on`) asks for, is refused: the option, the
// file, and the extensions of the types that have that form.
std::string split_refusal(bool cvp, const FIO_PATH& output) {
    std::vector<std::string> extensions;
    for (const SPLIT_FORM& row : k_split_forms) {
        if ((cvp ? row.cvp : row.hps) == KVT_FILE_TYPE_UNKNOWN) continue;
        const std::string extension = fio_get_default_extension_string(KVT_DB::get_fio_ext_enum(row.type));
        if (!extension.empty() && std::find(extensions.begin(), extensions.end(), extension) == extensions.end())
            extensions.push_back(extension);
    }
    std::string list;
    for (size_t i = 0; i < extensions.size(); ++i)
        list += (i == 0 ? "" : i + 1 == extensions.size() ? " and " : ", ") + extensions[i];
    const std::string extension = output.extension();
    return "Option \"" +
           KVT_DB::get_option_name(cvp ? KVT_CMD_PARAM_OUTPUT_FILE_CVP : KVT_CMD_PARAM_OUTPUT_FILE_HPS) +
           "\" asks for the " + (cvp ? "CvP" : "processor-system") + " form of output file \"" + output.fullpath() +
           "\", and ." + extension + " files have none: it applies to " + list + " files.";
}

}  // namespace

bool KVT_CMD_FRAMEWORK::update_output_file_type(KVT_FILE_TYPE& type) {
    const std::string shown = kvt_cmd_file_type_shown(m_output_file);
    auto refuse = [&shown]() {
        kvt_cmd_post(EKVT_CMD_UNSUPPORTED_OUTPUT_FILE_TYPE(shown));
        return false;
    };
    if (type == KVT_FILE_TYPE_UNKNOWN) return refuse();
    if (m_helper_image) {
        if (type != KVT_FILE_TYPE_RBF) return refuse();
        type = KVT_FILE_TYPE_HELPER_IMAGE;
        return true;
    }
    if (m_compact_certificate) return type == KVT_FILE_TYPE_CCERT ? true : refuse();
    if (m_provision_image) {
        if (type != KVT_FILE_TYPE_RBF) return refuse();
        type = KVT_FILE_TYPE_PROVISION_IMAGE;
        return true;
    }
    if (kvt_cmd_extension_type(m_input_file) == FIO_EXT_PMSF) {
        // The partial-reconfiguration road writes its raw binary file alone:
        // another output type would be answered with a file of another name.
        if (type != KVT_FILE_TYPE_RBF) {
            kvt_cmd_post(EKVT_SETTINGS_CHECK_ERROR(
                "Output file \"" + m_output_file.fullpath() + "\" cannot be written from partial-reconfiguration file \"" +
                m_input_file.fullpath() + "\": a .pmsf input gives a partial-reconfiguration raw binary file (.rbf) "
                "only."));
            return false;
        }
        type = KVT_FILE_TYPE_RBF_PARTIAL;
        return true;
    }
    KVT_OPTION_PAIR pair;
    const bool cvp = find_param(KVT_CMD_OPT_OUTPUT_FILE, KVT_CMD_PARAM_OUTPUT_FILE_CVP, pair) &&
                     KVT_FILE_ASSISTANT::convert_string_to_bool(pair.second);
    const bool hps = !cvp && find_param(KVT_CMD_OPT_OUTPUT_FILE, KVT_CMD_PARAM_OUTPUT_FILE_HPS, pair) &&
                     KVT_FILE_ASSISTANT::convert_string_to_bool(pair.second);
    if (!cvp && !hps) return true;
    for (const SPLIT_FORM& row : k_split_forms) {
        if (row.type != type) continue;
        const KVT_FILE_TYPE split = cvp ? row.cvp : row.hps;
        if (split == KVT_FILE_TYPE_UNKNOWN) break;
        type = split;
        return true;
    }
    // The output's type is a known one: what it lacks is the form the
    // option asks for, and that is what the user is told.
    kvt_cmd_post(EKVT_SETTINGS_CHECK_ERROR(split_refusal(cvp, m_output_file)));
    return false;
}

bool KVT_CMD_FRAMEWORK::set_output_files() {
    // 1, 2. The output and its type.
    if (m_output_file.fullpath().empty()) {
        kvt_cmd_post(EKVT_CMD_INCOMPLETE_COMMAND());
        return false;
    }
    if (!names_a_file(m_output_file)) return false;
    for (const FIO_PATH& secondary_file : m_secondary_files)
        if (!names_a_file(secondary_file)) return false;
    KVT_FILE_TYPE type = KVT_FILE_ASSISTANT::map_ext_to_kvt_file_type(kvt_cmd_extension_type(m_output_file), false);
    if (!update_output_file_type(type)) return false;

    // 3. Type text, folder and configuration-device families.
    const std::string type_text = KVT_DB::get_xml_enum_name(type);
    const std::string directory =
        m_output_file.text().find('/') != std::string::npos ? m_output_file.full_directory() : std::string(".");
    const size_t n_families = KVT_DB::get_config_device_family(type).size();

    // 4. The output file with the user's output options that apply to it.
    KVT_OPTION_PAIRS output = {{KVT_CMD_PARAM_OUTPUT_FILE_TYPE, type_text},
                               {KVT_CMD_PARAM_OUTPUT_FILE_DIRECTORY, directory},
                               {KVT_CMD_PARAM_OUTPUT_FILE_NAME, m_output_file.base()}};
    if (KVT_DB::get_no_input_file(type) || n_families == 0)
        output.emplace_back(KVT_CMD_PARAM_OUTPUT_FILE_BITSTREAM_ID, m_default_bitstream_id);
    else
        output.emplace_back(KVT_CMD_PARAM_OUTPUT_FILE_FLASH_DEVICE_ID, m_default_flash_device_id);
    std::vector<KVT_OPTION_PAIR> user_options;
    for (const auto& entry : m_options)
        if (entry.first == KVT_CMD_OPT_OUTPUT_FILE)
            user_options.insert(user_options.end(), entry.second.begin(), entry.second.end());
    for (const KVT_OPTION_PAIR& option : user_options) {
        if (!KVT_DB::get_supported_output_file_type(option.first).empty() &&
            !KVT_DB::supports_supported_output_file_type(option.first, type))
            continue;
        output.push_back(option);
        set_option_check_list(option.first);
    }
    write_group(m_kvt, KVT_CMD_OPT_OUTPUT_FILE, output);

    // 5. Secondary files, in command-line order.
    for (const FIO_PATH& secondary_file : m_secondary_files) {
        const KVT_FILE_TYPE secondary =
            KVT_FILE_ASSISTANT::map_ext_to_kvt_file_type(kvt_cmd_extension_type(secondary_file), true);
        if (secondary == KVT_FILE_TYPE_UNKNOWN || !KVT_DB::supports_secondary_file_type(type, secondary)) {
            // A file the whole output takes and its split form does not:
            // the option that asked for the split is what is refused.
            const KVT_FILE_TYPE whole = kvt_split_base_type(type);
            if (secondary != KVT_FILE_TYPE_UNKNOWN && whole != type &&
                KVT_DB::supports_secondary_file_type(whole, secondary)) {
                KVT_OPTION_PAIR pair;
                const bool cvp = find_param(KVT_CMD_OPT_OUTPUT_FILE, KVT_CMD_PARAM_OUTPUT_FILE_CVP, pair) &&
                                 KVT_FILE_ASSISTANT::convert_string_to_bool(pair.second);
                kvt_cmd_post(EKVT_SETTINGS_CHECK_ERROR(
                    "Option \"" +
                    KVT_DB::get_option_name(cvp ? KVT_CMD_PARAM_OUTPUT_FILE_CVP : KVT_CMD_PARAM_OUTPUT_FILE_HPS) +
                    "\" asks for the " + (cvp ? "CvP" : "processor-system") + " form of output file \"" +
                    m_output_file.fullpath() + "\", which takes no secondary file \"" + secondary_file.fullpath() +
                    "\": the file beside it is written with the whole file only."));
                return false;
            }
            kvt_cmd_post(EKVT_CMD_UNSUPPORTED_SECONDARY_FILE_TYPE(kvt_cmd_file_type_shown(secondary_file)));
            return false;
        }
        // The settings tree keeps a secondary file's name only; the
        // fault-injection file and a raw binary's raw programming data are
        // written beside their output under the output's name, so one asked
        // for elsewhere is refused, not moved.
        const bool beside_output =
            secondary == KVT_FILE_TYPE_FIF || (secondary == KVT_FILE_TYPE_RPD_SECONDARY && type == KVT_FILE_TYPE_RBF);
        if (beside_output && FIO_PATH(secondary_file.fullpath()).full_directory() !=
                                 FIO_PATH(m_output_file.fullpath()).full_directory()) {
            progshared_post_settings_error(
                std::string(secondary == KVT_FILE_TYPE_FIF ? "Fault injection file" : "Raw programming data file") +
                " \"" + secondary_file.fullpath() + "\" must lie in the folder of its output file \"" +
                m_output_file.fullpath() + "\".");
            return false;
        }
        KVT_OPTION_PAIRS pairs = {{KVT_CMD_PARAM_OUTPUT_FILE_TYPE, type_text},
                                  {KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_TYPE, KVT_DB::get_xml_enum_name(secondary)},
                                  {KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_NAME, secondary_file.base()}};
        for (const KVT_OPTION_PAIR& option : user_options) {
            if (!KVT_DB::supports_supported_output_file_type(option.first, secondary)) continue;
            set_option_check_list(option.first);
            if (option.first == KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_BITSWAP)
                pairs.emplace_back(KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_BITSWAP, option.second);
            else
                pairs.push_back(option);
        }
        write_group(m_kvt, KVT_CMD_OPT_OUTPUT_FILE, pairs);
    }

    // 6. The flash device of a type programmed into a configuration device.
    if (n_families == 0) {
        // A STAPL file of a parallel flash names the loader device that
        // programs the flash.
        if (type == KVT_FILE_TYPE_JAM || type == KVT_FILE_TYPE_JBC) set_option(KVT_CMD_OPT_FLASH_LOADER);
        return true;
    }
    // The reserved layouts are keyed by the input's device; without one
    // there is nothing to key them by.
    if (m_device == nullptr) {
        kvt_cmd_post(
            EKVT_SETTINGS_CHECK_ERROR("The device of the input file is unknown, so the flash device of "
                                      "the output file cannot be set up."));
        return false;
    }
    std::string partition_id = m_default_partition_id;
    int scheme = k_scheme_unset;
    KVT_FILE_ASSISTANT::get_config_mode(m_kvt, scheme);
    const int user_family = static_cast<int>(m_device->get_user_family_type());
    const int die = static_cast<int>(m_device->get_die_type());
    const std::vector<KVT_UTIL_MBR_INFO> mbrs = KVT_UTIL::get_reserved_mbrs(
        scheme, user_family, die, m_flash_device_type, false, false, KVT_FILE_TYPE_RBF, true);

    KVT_OPTION_PAIRS user_flash_device;
    if (mbrs.empty()) {
        // A boot record's partition option in a layout without boot
        // records would have no place to go; a value that asks for nothing
        // is taken and left out.
        KVT_OPTION_PAIR extra;
        KVT_ROAD_FACTS road;
        road.type = type;
        const bool extra_given =
            find_param(KVT_CMD_OPT_FLASH_DEVICE, KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_EXTRA_SPACE, extra);
        const bool extra_asks_for_nothing = extra_given && kvt_asks_for_nothing(extra.first, extra.second, road);
        if (extra_given && !extra_asks_for_nothing) {
            kvt_cmd_post(EKVT_SETTINGS_CHECK_ERROR(
                "Option \"" + KVT_DB::get_option_name(KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_EXTRA_SPACE) +
                "\" of output file \"" + m_output_file.text().substr(m_output_file.text().rfind('/') + 1) +
                "\" is not carried out: the configuration device's layout has no boot record."));
            return false;
        }
        const std::vector<KVT_UTIL_PARTITION_INFO> partitions =
            KVT_UTIL::get_reserved_partitions(scheme, user_family, die, false, false, KVT_FILE_TYPE_RBF);
        for (const KVT_UTIL_PARTITION_INFO& p : partitions) {
            write_group(
                m_kvt, KVT_CMD_OPT_FLASH_DEVICE,
                {{KVT_CMD_PARAM_FLASH_DEVICE_ID, m_default_flash_device_id},
                 {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_ID, p.id},
                 {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_RESERVED, bool_text(true)},
                 {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_S_ADDR, p.start_address},
                 {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_E_ADDR, p.end_address},
                 {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_FIXED_S_ADDR, bool_text(p.fixed_start)},
                 {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_FIXED_E_ADDR, bool_text(p.fixed_end)},
                 {KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_SIZE, KVT_FILE_ASSISTANT::convert_dword_to_string(p.size)}});
        }
        KVT_OPTION_PAIRS user = {{KVT_CMD_PARAM_FLASH_DEVICE_ID, m_default_flash_device_id}};
        if (kvt_cmd_extension_type(m_input_file) == FIO_EXT_SOF &&
            kvt_cmd_is_internal_scheme(static_cast<int>(m_config_mode))) {
            user.emplace_back(KVT_CMD_PARAM_FLASH_DEVICE_TYPE, m_device->get_name());
            partition_id = "CFM0";
        }
        user.emplace_back(KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_ID, partition_id);
        user.emplace_back(KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_S_ADDR, "auto");
        user.emplace_back(KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_E_ADDR, "auto");
        find_option(KVT_CMD_OPT_FLASH_DEVICE, user);
        if (extra_asks_for_nothing)
            std::erase_if(user, [](const KVT_OPTION_PAIR& pair) {
                return pair.first == KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_EXTRA_SPACE;
            });
        write_group(m_kvt, KVT_CMD_OPT_FLASH_DEVICE, user);
    } else {
        for (const KVT_UTIL_MBR_INFO& mbr : mbrs) {
            KVT_OPTION_PAIRS pairs = {{KVT_CMD_PARAM_FLASH_DEVICE_ID, m_default_flash_device_id},
                                      {KVT_CMD_PARAM_FLASH_DEVICE_MBR_ID, mbr.id},
                                      {KVT_CMD_PARAM_FLASH_DEVICE_MBR_TYPE, mbr.type},
                                      {KVT_CMD_PARAM_FLASH_DEVICE_MBR_S_ADDR, mbr.start_address},
                                      {KVT_CMD_PARAM_FLASH_DEVICE_MBR_E_ADDR, mbr.end_address}};
            for (const KVT_UTIL_PARTITION_INFO& p : mbr.partitions) {
                pairs.emplace_back(KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_ID, p.id);
                pairs.emplace_back(KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_RESERVED, bool_text(true));
                pairs.emplace_back(KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_S_ADDR, p.start_address);
                pairs.emplace_back(KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_E_ADDR, p.end_address);
                pairs.emplace_back(KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_FIXED_S_ADDR, bool_text(p.fixed_start));
                pairs.emplace_back(KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_FIXED_E_ADDR, bool_text(p.fixed_end));
                pairs.emplace_back(KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_SIZE,
                                   KVT_FILE_ASSISTANT::convert_dword_to_string(p.size));
            }
            write_group(m_kvt, KVT_CMD_OPT_FLASH_DEVICE, pairs);
        }
        for (const KVT_UTIL_MBR_INFO& mbr : mbrs) {
            if (!KVT_UTIL::mbr_is_add_partition_enabled(mbr.id)) continue;
            KVT_OPTION_PAIRS user = {{KVT_CMD_PARAM_FLASH_DEVICE_ID, m_default_flash_device_id},
                                     {KVT_CMD_PARAM_FLASH_DEVICE_MBR_ID, mbr.id},
                                     {KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_ID, partition_id},
                                     {KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_S_ADDR, "auto"},
                                     {KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_E_ADDR, "auto"}};
            find_option(KVT_CMD_OPT_FLASH_DEVICE, user);
            write_group(m_kvt, KVT_CMD_OPT_FLASH_DEVICE, user);
            break;
        }
    }
    set_option(KVT_CMD_OPT_FLASH_LOADER);
    write_group(m_kvt, KVT_CMD_OPT_ASSIGNMENT,
                {{KVT_CMD_PARAM_ASSIGNMENT_PARTITION_ID, partition_id},
                 {KVT_CMD_PARAM_ASSIGNMENT_BITSTREAM_ID, m_default_bitstream_id}});
    return true;
}
