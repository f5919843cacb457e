// The unified JTAG engine's API names: the short-name table of the library's
// service procedures, the APIs in use, and the lookups over the engine's
// element and procedure lists.
#include <cstring>
#include <memory>
#include <string>

#include "pgmio_jtag_unified_engine_export.h"
#include "pgmio_jtag_unified_engine_internal.h"

namespace {

// Short names of the APIs whose library record leaves the short name
// empty, by full name ("DO_UNI_API_" + API name). The eight flash
// procedures the engine writes itself carry the names J37 to J44.
struct API_JSTR {
    const char* full_name;
    const char* jstr;
};
constexpr API_JSTR k_api_jstr_table[] = {
    {"DO_UNI_API_ACCESS_DR", "J64"},
    {"DO_UNI_API_ACCESS_IR", "J55"},
    {"DO_UNI_API_CHECK_FLASH_DEV_ID", "J165"},
    {"DO_UNI_API_COPY_FLASH_DATA_TO_CACHE", "J37"},
    {"DO_UNI_API_GET_ACTIVE_FLASH_INDEX", "J144"},
    {"DO_UNI_API_GET_FLASH_BYPASS_DATA", "J38"},
    {"DO_UNI_API_GET_FLASH_DATA", "J153"},
    {"DO_UNI_API_GET_FLASH_MAIN_SHA_DATA", "J39"},
    {"DO_UNI_API_GET_FLASH_MAIN_SHA_EMPTY_DATA", "J41"},
    {"DO_UNI_API_GET_FLASH_PARTITION_SIZE", "J44"},
    {"DO_UNI_API_GET_FLASH_PARTITION_S_ADDR", "J43"},
    {"DO_UNI_API_GET_FLASH_SHA", "J148"},
    {"DO_UNI_API_GET_FLASH_SUB_SHA_DATA", "J40"},
    {"DO_UNI_API_GET_FLASH_SUB_SHA_EMPTY_DATA", "J42"},
    {"DO_UNI_API_GET_FUSE_BANK_INFO", "J178"},
    {"DO_UNI_API_GET_FUSE_DATA_OFFSET", "J191"},
    {"DO_UNI_API_GET_FUSE_ROW_INFO", "J187"},
    {"DO_UNI_API_INIT_DR_BUFFER", "J56"},
    {"DO_UNI_API_SCAN_COMMAND", "J81"},
    {"DO_UNI_API_SCAN_PROGRESS_CHAIN", "J117"},
    {"DO_UNI_API_SCAN_RESPONSE", "J89"},
    {"DO_UNI_API_SDM2MM_READ", "J136"},
    {"DO_UNI_API_SDM2MM_WRITE", "J132"},
    {"DO_UNI_API_SEND_PACKET", "J80"},
    {"DO_UNI_API_SEND_D10_PROGRAM_DATA", "J119"},
};

constexpr const char* k_api_prefix = "DO_UNI_API_";
constexpr const char* k_use_api = "USE_UNI_API_";
constexpr const char* k_use_api_data = "USE_UNI_API_DATA_";
constexpr const char* k_use_common = "USE_UNI_COMMON_API";
constexpr const char* k_use_common_data = "USE_UNI_COMMON_API_DATA";

// The table's short name of a full API name; "" when the table has none.
const char* table_jstr(const std::string& full_name) {
    for (const API_JSTR& entry : k_api_jstr_table)
        if (full_name == entry.full_name) return entry.jstr;
    return "";
}

}  // namespace

void PGMIO_JTAG_UNI_ENGINE::add_apis(const std::vector<JSTR_MAP_ELEMENT>* apis) {
    if (apis == nullptr) UNI_ENGINE_INTERNAL_ERROR("apis");
    // The first short name seen for a name stays.
    for (const JSTR_MAP_ELEMENT& api : *apis)
        if (m_api_names.insert(api.name).second) m_apis.push_back(api);
}

std::string PGMIO_JTAG_UNI_ENGINE::find_api_jstr(const JSTR_MAP_ELEMENT& api) const {
    std::string jstr = api.jstr;
    if (jstr.empty()) jstr = table_jstr(k_api_prefix + api.name);
    if (jstr.empty()) UNI_ENGINE_INTERNAL_ERROR("!str.empty()");
    return jstr;
}

uint32_t PGMIO_JTAG_UNI_ENGINE::find_jam_element(const std::string& key) const {
    const std::unique_ptr<PGMALGO_DB_INFO> info(PGMALGO::get_algo_db_info(key));
    if (info == nullptr) return k_no_index;
    const auto found = m_object_index.find(info->get_object_name());
    return found == m_object_index.end() ? k_no_index : found->second;
}

bool PGMIO_JTAG_UNI_ENGINE::match_proc(PGMALGO_INFO_PROC* proc) const {
    if (proc == nullptr) UNI_ENGINE_INTERNAL_ERROR("proc");
    return m_proc_names.count(proc->get_name()) != 0;
}

bool PGMIO_JTAG_UNI_ENGINE::match_api(const std::string& name, bool data) const {
    if (m_apis.empty()) return false;
    const char* prefix = data ? k_use_api_data : k_use_api;
    const size_t prefix_size = std::strlen(prefix);
    if (name.compare(0, prefix_size, prefix) == 0 && m_api_names.count(name.substr(prefix_size)) != 0) return true;
    return name == (data ? k_use_common_data : k_use_common);
}

