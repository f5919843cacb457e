// The root element of the generator's settings document (DOR_EZOZEZ_XML_KVT_KVT):
// element id 521 "KVT", the "version" attribute and seven child groups.
//
// The children belong to the base element (progshared's element model); the
// seven group lists only point at them, in the order the children were
// filed. group_child files a child by its element id and passes the call on
// to the base; check_child_count allows each group element at most once.
// Broken invariants are internal errors with module "KVT_CMD". Virtual
// slots, in order: the destructor, check_child_count, clear_child_groups,
// group_child.
//
// Created by brenna for a new tree and by genshared's settings-file parser;
// whoever holds the tree deletes it through the virtual destructor.
#pragma once

#include <cstdint>
#include <vector>

#include "progshared/progshared_xml.h"

class DOR_EZOZEZ_XML_KVT_KVT : public DOR_EZOZEZ_XML_ELEMENT {
public:
    explicit DOR_EZOZEZ_XML_KVT_KVT(uint32_t sub_class_id);
    ~DOR_EZOZEZ_XML_KVT_KVT() override;

    bool check_child_count() override;
    // Empties the seven group lists; frees neither children nor storage.
    void clear_child_groups() override;
    void group_child(DOR_EZOZEZ_XML_ELEMENT* child, bool remove, bool at_back) override;

    std::vector<DOR_EZOZEZ_XML_ELEMENT*> settings;
    std::vector<DOR_EZOZEZ_XML_ELEMENT*> raw_files;
    std::vector<DOR_EZOZEZ_XML_ELEMENT*> assignments;
    std::vector<DOR_EZOZEZ_XML_ELEMENT*> certs;
    std::vector<DOR_EZOZEZ_XML_ELEMENT*> bitstreams;
    std::vector<DOR_EZOZEZ_XML_ELEMENT*> flash_devices;
    std::vector<DOR_EZOZEZ_XML_ELEMENT*> output_files;
    // Bound to the attribute "version" (value type 4, optional, default "0").
    uint64_t version = 0;
};
