// The root element of the settings document (see dor_ezozez_xml_kvt_kvt.h):
// construction, filing of children into the seven group lists and the count
// rule of each group.
#include "tree/dor_ezozez_xml_kvt_kvt.h"

#include <string>

#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pgmio_xml_enum_export.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_internal_error_source[] = "pgm/kvt/tree/dor_ezozez_xml_kvt_kvt";

namespace {

#define KVT_TREE_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report((text), "KVT_CMD", k_internal_error_source, __LINE__)

struct GROUP {
    uint32_t id;
    std::vector<DOR_EZOZEZ_XML_ELEMENT*> DOR_EZOZEZ_XML_KVT_KVT::*list;
    const char* size_check;
};

// Group ids in table order; check_child_count and group_child follow it.
constexpr GROUP k_groups[] = {
    {DOR_EZOZEZ_XML_ENUM_SETTINGS, &DOR_EZOZEZ_XML_KVT_KVT::settings, "settings.size()"},
    {DOR_EZOZEZ_XML_ENUM_RAW_FILES, &DOR_EZOZEZ_XML_KVT_KVT::raw_files, "raw_files.size()"},
    {DOR_EZOZEZ_XML_ENUM_ASSIGNMENTS, &DOR_EZOZEZ_XML_KVT_KVT::assignments, "assignments.size()"},
    {DOR_EZOZEZ_XML_ENUM_CERTS, &DOR_EZOZEZ_XML_KVT_KVT::certs, "certs.size()"},
    {DOR_EZOZEZ_XML_ENUM_BITSTREAMS, &DOR_EZOZEZ_XML_KVT_KVT::bitstreams, "bitstreams.size()"},
    {DOR_EZOZEZ_XML_ENUM_FLASH_DEVICES, &DOR_EZOZEZ_XML_KVT_KVT::flash_devices, "flash_devices.size()"},
    {DOR_EZOZEZ_XML_ENUM_OUTPUT_FILES, &DOR_EZOZEZ_XML_KVT_KVT::output_files, "output_files.size()"},
};

}  // namespace

DOR_EZOZEZ_XML_KVT_KVT::DOR_EZOZEZ_XML_KVT_KVT(uint32_t sub_class_id)
    : DOR_EZOZEZ_XML_ELEMENT(DOR_EZOZEZ_XML_ENUM_KVT, sub_class_id, 0, 2, std::string(), std::string(), nullptr) {
    m_attributes.emplace_back("version", "0", "", PGM_XML_TYPE_UINT64, PGM_XML_EXIST_OPTIONAL, &version);
    init_check();
}

// The group lists go in reverse order of declaration (output_files first),
// then the base deletes the children.
DOR_EZOZEZ_XML_KVT_KVT::~DOR_EZOZEZ_XML_KVT_KVT() = default;

bool DOR_EZOZEZ_XML_KVT_KVT::check_child_count() {
    static const DOR_EZOZEZ_XML_COUNT_RULE rule = {{0}, {1}};
    bool ok = true;
    for (const GROUP& group : k_groups) {
        if (!check_count(group.id, rule)) ok = false;
    }
    return DOR_EZOZEZ_XML_ELEMENT::check_child_count() && ok;
}

void DOR_EZOZEZ_XML_KVT_KVT::clear_child_groups() {
    for (const GROUP& group : k_groups) (this->*group.list).clear();
}

void DOR_EZOZEZ_XML_KVT_KVT::group_child(DOR_EZOZEZ_XML_ELEMENT* child, bool remove, bool at_back) {
    if (child == nullptr) KVT_TREE_INTERNAL_ERROR("child != NULL");
    const GROUP* group = nullptr;
    for (const GROUP& candidate : k_groups) {
        if (candidate.id == child->get_element_type()) group = &candidate;
    }
    if (group == nullptr) {
        std::string text;
        MEM_DETAIL::stl_raw_sprintf(text, "Element \"%s\" does not support child element \"%s\"",
                                    DOR_EZOZEZ_XML_UTIL::convert_enum_to_string(get_sub_class_type()).c_str(),
                                    DOR_EZOZEZ_XML_UTIL::convert_enum_to_string(child->get_sub_class_type()).c_str());
        KVT_TREE_INTERNAL_ERROR(text.c_str());
    }
    std::vector<DOR_EZOZEZ_XML_ELEMENT*>& list = this->*group->list;
    if (!remove) {
        if (at_back) list.push_back(child);
        else list.insert(list.begin(), child);
    } else {
        if (list.empty()) KVT_TREE_INTERNAL_ERROR(group->size_check);
        if (at_back) list.pop_back();
        else list.erase(list.begin());
    }
    DOR_EZOZEZ_XML_ELEMENT::group_child(child, remove, at_back);
}
