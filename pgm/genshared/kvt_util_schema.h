// genshared: the layout of the settings document that the writer, the
// parser, the checker and the saver share. Each parameter 1 to 163 is a leaf
// element at a path under its group element: the group's item element
// (none for the settings), then the nested items its identifier names
// (secondary file, boot record, partition). Items of a level are told apart
// by the value of the level's id parameter.
//
// Internal to genshared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "genshared/kvt_db_enums.h"

class DOR_EZOZEZ_XML_ELEMENT;

struct KVT_SCHEMA_PARAM {
    int parameter = 0;
    uint32_t group_element = 0;   // element id of the group under the root
    std::vector<uint32_t> path;   // item elements below the group, outermost first
    uint32_t leaf = 0;            // element id of the leaf
};

// The row of a parameter; null outside 1 to 163.
const KVT_SCHEMA_PARAM* kvt_schema_param(int parameter);
// The group element of an option group; 0 for a group out of range.
uint32_t kvt_schema_group_element(DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group);
// What `child` is below the context (group element followed by the path):
// an item level (true, parameter 0), a leaf (false, its parameter), or
// neither (false, 0).
bool kvt_schema_child(const std::vector<uint32_t>& context, uint32_t child, int& parameter);
// The text of the leaf `leaf` directly below `node`, or null.
const std::string* kvt_leaf_text(const DOR_EZOZEZ_XML_ELEMENT* node, uint32_t leaf);
const std::string* kvt_param_text(const DOR_EZOZEZ_XML_ELEMENT* node, int parameter);
