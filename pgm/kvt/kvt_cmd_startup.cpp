// brenna's load-time registrations, in this order: the memory tag
// "KVT_CMD" and the front end's eleven error ids, then the memory tag
// "KVT_COMMON" and the twenty ids of the generator-common message group
// with their kinds, then brenna's own ids (291000 on).
#include <iterator>

#include "heapkit/heapkit.h"
#include "noticer/noticer.h"

namespace {

constexpr unsigned k_cmd_ids[] = {19509, 19510, 19511, 20819, 19512, 19513, 20413, 20544, 21999, 22073, 23118};
constexpr MSG_POST_TYPE k_cmd_types[] = {
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
    MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_ERROR,
};
static_assert(std::size(k_cmd_ids) == std::size(k_cmd_types));

constexpr MSG_POST_TYPE E = MSG_POST_TYPE_ERROR;
constexpr MSG_POST_TYPE I = MSG_POST_TYPE_INFO;
constexpr MSG_POST_TYPE W = MSG_POST_TYPE_WARNING;
constexpr unsigned k_common_ids[] = {19478, 19515, 19516, 20715, 19495, 19504, 19855, 19856, 20232, 20233,
                                     20760, 20809, 21625, 22054, 22055, 22308, 22745, 22816, 22847, 23048};
constexpr MSG_POST_TYPE k_common_types[] = {E, I, E, E, E, E, W, E, I, I, E, E, W, E, E, E, W, E, W, W};
static_assert(std::size(k_common_ids) == std::size(k_common_types));

const MEM_INITIALIZER g_cmd_memory("KVT_CMD");
const MSG_ID_REGISTRAR g_cmd_ids(k_cmd_ids, k_cmd_types, std::size(k_cmd_ids));
const MEM_INITIALIZER g_common_memory("KVT_COMMON");
const MSG_ID_REGISTRAR g_common_ids(k_common_ids, k_common_types, std::size(k_common_ids));

constexpr unsigned k_own_ids[] = {291001, 291002, 291003, 291004};
constexpr MSG_POST_TYPE k_own_types[] = {W, I, E, E};
static_assert(std::size(k_own_ids) == std::size(k_own_types));
const MSG_ID_REGISTRAR g_own_ids(k_own_ids, k_own_types, std::size(k_own_ids));

}  // namespace
