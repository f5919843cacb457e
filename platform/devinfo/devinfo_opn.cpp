// devinfo stand-in (see devinfo.h): ordering-part-number information of
// parts, answered from the device database's compiled part rows. Called by
// the generator bridge when it names the part for the assembler's helper
// designs.
#include <cctype>

#include "devicedb/devicedb_tables.h"
#include "devinfo/devinfo.h"

namespace {

bool same_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::string ZODAVO_MGR::get_possible_full_name(const std::string& device_name) {
    devicedb_count_call();
    for (const DEVICEDB_PART_ROW& part : devicedb_tables().parts)
        if (same_ignoring_case(part.device, device_name)) return part.name;
    return device_name;
}

uint32_t ZODAVO_MGR::get_opn_enum(const std::string& full_name) {
    devicedb_count_call();
    const DEVICEDB_PART_ROW* part = devicedb_tables().part_by_name(full_name);
    return part ? part->opn_enum : NO_OPN_ENUM;
}

uint64_t ZODAVO_MGR::get_opn_hash(const std::string& full_name) {
    devicedb_count_call();
    const DEVICEDB_PART_ROW* part = devicedb_tables().part_by_name(full_name);
    return part ? part->opn_hash : NO_OPN_HASH;
}
