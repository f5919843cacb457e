// genshared: the settings-tree writer and value texts (KVT_FILE_ASSISTANT)
// and the document layout they share with the parser and the checker
// (kvt_util_schema.h). Also the state of the test hooks (kvt_util.h).
#include <map>
#include <memory>
#include <string>

#include "genshared/kvt_db.h"
#include "genshared/kvt_file_assistant.h"
#include "genshared/kvt_util.h"
#include "genshared/kvt_util_schema.h"
#include "pgmio_enums.h"
#include "pgmio_xml_enum_export.h"
#include "progshared/progshared_xml.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

namespace {

// One row of the static table from which build_schema derives the layout. An empty level puts the
// leaf directly in the item of the parameter's group, or in the group element itself for groups
// without items. Rows must stay in ascending parameter order without gaps, because the built rows
// are later found by position. The assertion below the table checks the number of rows, not their
// order.
struct IDENTIFIER {
    int parameter;
    const char* level;  // "", "SECONDARY_FILE", "MBR", "MBR/PARTITION", "PARTITION"
    const char* leaf;
};

// The identifier of each parameter after its group prefix, split into the
// nested item levels and the leaf name.
// clang-format off
constexpr IDENTIFIER k_identifiers[] = {
    {1, "", "CERT"},
    {2, "", "RAW_FILE"},
    {3, "", "BITSWAP"},
    {4, "", "TYPE"},
    {5, "", "ID"},
    {6, "", "UDS_PUF"},
    {7, "", "RAW_FILE_ID"},
    {8, "", "RAW_FILE_ID_ADDR_MODE"},
    {9, "", "RAW_FILE_ID_ADDR_OFFSET"},
    {10, "", "BITSTREAM_ID"},
    {11, "", "BITSTREAM_ID_SECTION"},
    {12, "", "PAGE"},
    {13, "", "PARTITION_ID"},
    {14, "", "CUSTOM_DB_DIR"},
    {15, "", "MODE"},
    {16, "", "PROVISION_OPTIONS_EFUSE_WRITE_DISABLE"},
    {17, "", "PROVISION_OPTIONS_FW_SOURCE"},
    {18, "", "PROVISION_OPTIONS_CCERT_FILE"},
    {19, "", "PROVISION_OPTIONS_FUSE_FILE"},
    {20, "", "PROVISION_OPTIONS_NON_VOLATILE_KEY"},
    {21, "", "PROVISION_OPTIONS_HKY_FILE"},
    {22, "", "PROVISION_OPTIONS_SDOS_TEST_MODE"},
    {23, "", "PROVISION_OPTIONS_SERVICE_ROOT_KEY"},
    {24, "", "PROVISION_OPTIONS_ENTROPY"},
    {25, "", "PROVISION_OPTIONS_PASSWORD"},
    {26, "SECONDARY_FILE", "FILE_OPTIONS_FILE_SYSTEM_S_ADDR"},
    {27, "SECONDARY_FILE", "FILE_OPTIONS_USE_RELATIVE"},
    {28, "SECONDARY_FILE", "FILE_OPTIONS_DIRECTION"},
    {29, "SECONDARY_FILE", "FILE_OPTIONS_BITSWAP"},
    {30, "SECONDARY_FILE", "FILE_OPTIONS_FILE_SYSTEM_SIZE"},
    {31, "SECONDARY_FILE", "FILE_OPTIONS_S_ADDR"},
    {32, "SECONDARY_FILE", "FILE_OPTIONS_FREQUENCY"},
    {33, "SECONDARY_FILE", "FILE_OPTIONS_VOLTAGE"},
    {34, "SECONDARY_FILE", "FILE_OPTIONS_OPERATION"},
    {35, "SECONDARY_FILE", "FILE_OPTIONS_PUF_S_ADDR"},
    {36, "SECONDARY_FILE", "TYPE"},
    {37, "SECONDARY_FILE", "NAME"},
    {38, "", "FILE_OPTIONS_FILE_SYSTEM_S_ADDR"},
    {39, "", "FILE_OPTIONS_USE_RELATIVE"},
    {40, "", "FILE_OPTIONS_DIRECTION"},
    {41, "", "FILE_OPTIONS_BITSWAP"},
    {42, "", "FILE_OPTIONS_FILE_SYSTEM_SIZE"},
    {43, "", "FILE_OPTIONS_S_ADDR"},
    {44, "", "FILE_OPTIONS_FREQUENCY"},
    {45, "", "FILE_OPTIONS_VOLTAGE"},
    {46, "", "FILE_OPTIONS_OPERATION"},
    {47, "", "FILE_OPTIONS_PUF_S_ADDR"},
    {48, "", "CCERT_OPTIONS_AUTH_OBJ"},
    {49, "", "CCERT_OPTIONS_MEASUREMENT_IDX"},
    {50, "", "CCERT_OPTIONS_NON_VOLATILE"},
    {51, "", "CCERT_OPTIONS_SDOS_TEST_MODE"},
    {52, "", "CCERT_OPTIONS_SIGNING_HKY_FILE"},
    {53, "", "CCERT_OPTIONS_COUNTER_VALUE"},
    {54, "", "CCERT_OPTIONS_CANCEL_KEY"},
    {55, "", "CCERT_OPTIONS_SIGNING_PEM_FILE"},
    {56, "", "CCERT_OPTIONS_IV"},
    {57, "", "CCERT_OPTIONS_OWNER_HKY_FILE"},
    {58, "", "CCERT_OPTIONS_ENTROPY"},
    {59, "", "CCERT_OPTIONS_HEK_FILE"},
    {60, "", "CCERT_OPTIONS_PR_SLOT"},
    {61, "", "CCERT_OPTIONS_CCERT_TYPE"},
    {62, "", "CCERT_OPTIONS_PASSWORD"},
    {63, "", "CCERT_OPTIONS_ID"},
    {64, "", "FLASH_DEVICE_ID"},
    {65, "", "BITSTREAM_ID"},
    {66, "", "BITSTREAM_ID_SECTION"},
    {67, "", "USE_QSPI_CS"},
    {68, "", "ALLOW_DEVICE_STATE"},
    {69, "", "NAME"},
    {70, "", "SUBTYPE"},
    {71, "", "HPS"},
    {72, "", "QSPI_CS"},
    {73, "", "RSU_BOOT"},
    {74, "", "CVP"},
    {75, "", "DEVICE"},
    {76, "", "ALIAS_KEY_TWEAK"},
    {77, "", "ALIAS_L1"},
    {78, "", "DIRECTORY"},
    {79, "", "TYPE"},
    {80, "", "FLASH_LOADER"},
    {81, "PARTITION", "RESERVED"},
    {82, "PARTITION", "EXTRA_SPACE"},
    {83, "PARTITION", "FIXED_S_ADDR"},
    {84, "PARTITION", "S_ADDR"},
    {85, "PARTITION", "E_ADDR"},
    {86, "PARTITION", "FIXED_E_ADDR"},
    {87, "PARTITION", "ID"},
    {88, "PARTITION", "SIZE"},
    {89, "MBR/PARTITION", "RESERVED"},
    {90, "MBR/PARTITION", "EXTRA_SPACE"},
    {91, "MBR/PARTITION", "FIXED_S_ADDR"},
    {92, "MBR/PARTITION", "S_ADDR"},
    {93, "MBR/PARTITION", "E_ADDR"},
    {94, "MBR/PARTITION", "FIXED_E_ADDR"},
    {95, "MBR/PARTITION", "ID"},
    {96, "MBR/PARTITION", "SIZE"},
    {97, "MBR", "E_ADDR"},
    {98, "MBR", "TYPE"},
    {99, "MBR", "ID"},
    {100, "MBR", "S_ADDR"},
    {101, "", "WATCHDOG_VALUE"},
    {102, "", "ENABLE_ENCRYPTED_POF_ONLY"},
    {103, "", "ENABLE_JTAG_SECURITY"},
    {104, "", "ENABLE_TEST"},
    {105, "", "UFM_SOURCE_FILE"},
    {106, "", "ENABLE_VERIFY_PROTECT"},
    {107, "", "UFM_SOURCE"},
    {108, "", "CHIP_SELECT"},
    {109, "", "FORCE_SSMCLK_TO_USE_ISMCLK"},
    {110, "", "CONFIG_FROM_CFM0_ONLY"},
    {111, "", "ISP_SOURCE"},
    {112, "", "ENABLE_SPI_MODE"},
    {113, "", "ENABLE_USER_IOS_WEAK_PULLUP"},
    {114, "", "POWER_ON_SCHEME"},
    {115, "", "DISABLE_TEST"},
    {116, "", "FALLBACK_ADDRESS"},
    {117, "", "TYPE"},
    {118, "", "ID"},
    {119, "", "PATH"},
    {120, "", "PATH_APP_IMAGE_HPS_PATH"},
    {121, "", "PATH_SIGNING"},
    {122, "", "PATH_EKP_FILE"},
    {123, "", "PATH_SECURITY_OPT_NO_OTP_KEY"},
    {124, "", "PATH_KEY2"},
    {125, "", "PATH_KEY1"},
    {126, "", "PATH_KEY_FILE2"},
    {127, "", "PATH_FINALIZE_ENCRYPTION_LATER"},
    {128, "", "PATH_ENHANCED_COMPRESSION"},
    {129, "", "PATH_NON_VOLATILE_KEY"},
    {130, "", "PATH_SECURITY_OPT_LOCK_BATTERY_KEY"},
    {131, "", "PATH_SECURITY_OPT_NO_JTAG_KEY"},
    {132, "", "PATH_SECURITY_OPT_NO_BATTERY_KEY"},
    {133, "", "PATH_SMSF_FILE"},
    {134, "", "PATH_FINALIZE_ENCRYPTION"},
    {135, "", "PATH_PASSWORD"},
    {136, "", "PATH_SECURITY_OPT_NO_JTAG"},
    {137, "", "PATH_RSU_VERSION"},
    {138, "", "PATH_COMPRESSION"},
    {139, "", "PATH_ENCRYPTION"},
    {140, "", "PATH_HLK_FILE"},
    {141, "", "PATH_SIGN_LATER"},
    {142, "", "PATH_RSU_UPGRADE"},
    {143, "", "PATH_RSU_BOOT_INFO"},
    {144, "", "PATH_DECRYPTION_DURING_PR"},
    {145, "", "PATH_SECURITY_OPT_NO_CONFIG"},
    {146, "", "PATH_SECURITY_OPT_NO_PR"},
    {147, "", "PATH_SECURITY_OPT_EPOF_ONLY"},
    {148, "", "PATH_SECURITY_OPT_SECURE"},
    {149, "", "PATH_APP_IMAGE_ONLY"},
    {150, "", "PATH_HEK_FILE"},
    {151, "", "PATH_APP_IMAGE"},
    {152, "", "PATH_SECURITY_OPT_NO_JTAG_EXT"},
    {153, "", "PATH_DECOMPRESSION_DURING_PR"},
    {154, "", "PATH_SIGNING_PEM_FILE"},
    {155, "", "PATH_FIRMWARE_ONLY"},
    {156, "", "PATH_HPS_PATH"},
    {157, "", "PATH_SECURITY_OPT_NO_HPS_JTAG"},
    {158, "", "PATH_KEY_FILE1"},
    {159, "", "PATH_CCERT_FILE"},
    {160, "", "PATH_FW_SOURCE"},
    {161, "", "PATH_HKY_FILE"},
    {162, "", "PATH_SEU_RECOVERY"},
    {163, "", "ID"},
};
// clang-format on
static_assert(std::size(k_identifiers) == 163);

// The element of one item inside a group's list element. A zero result tells build_schema to add
// no item level, which leaves such a path empty when the table row names no level either.
uint32_t item_element(DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group) {
    switch (group) {
    case KVT_CMD_OPT_CERT: return DOR_EZOZEZ_XML_ENUM_CERT;
    case KVT_CMD_OPT_RAW_FILE: return DOR_EZOZEZ_XML_ENUM_RAW_FILE;
    case KVT_CMD_OPT_ASSIGNMENT: return DOR_EZOZEZ_XML_ENUM_ASSIGNMENT;
    case KVT_CMD_OPT_OUTPUT_FILE: return DOR_EZOZEZ_XML_ENUM_OUTPUT_FILE;
    case KVT_CMD_OPT_FLASH_DEVICE: return DOR_EZOZEZ_XML_ENUM_FLASH_DEVICE;
    case KVT_CMD_OPT_BITSTREAM: return DOR_EZOZEZ_XML_ENUM_BITSTREAM;
    default: return 0;  // settings and flash loader: leaves of the settings element
    }
}

// Parameters that identify the items of their level.
constexpr int k_id_params[] = {
    KVT_CMD_PARAM_RAW_FILE_ID,          KVT_CMD_PARAM_OUTPUT_FILE_TYPE,  KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_TYPE,
    KVT_CMD_PARAM_FLASH_DEVICE_ID,      KVT_CMD_PARAM_FLASH_DEVICE_MBR_ID, KVT_CMD_PARAM_FLASH_DEVICE_MBR_PARTITION_ID,
    KVT_CMD_PARAM_FLASH_DEVICE_PARTITION_ID, KVT_CMD_PARAM_BITSTREAM_ID,
};

// The table in the three forms its users need: by parameter, by position in the document, and by
// item level. All three are filled together by build_schema and are constant afterwards.
struct SCHEMA {
    std::vector<KVT_SCHEMA_PARAM> params;                        // index parameter - 1
    std::map<std::vector<uint32_t>, std::map<uint32_t, int>> children;  // context -> child -> parameter (0: item)
    std::map<std::vector<uint32_t>, int> id_params;              // group element + path -> id parameter
};

// Turns table names into the numeric ids that tree nodes carry, so that walking the tree compares
// numbers instead of text.
uint32_t name_id(const std::string& name) { return DOR_EZOZEZ_XML_UTIL::convert_string_to_enum(name, false); }

// Expands each table row into a full path and registers every step of it. For example, a flash
// device row with level "MBR/PARTITION" gets the group element FLASH_DEVICES and the path
// FLASH_DEVICE, MBR, PARTITION, with the leaf kept apart from the path.
SCHEMA build_schema() {
    SCHEMA schema;
    for (const IDENTIFIER& identifier : k_identifiers) {
        KVT_SCHEMA_PARAM row;
        row.parameter = identifier.parameter;
        const auto group = kvt_cmd_option_group_of_param(identifier.parameter);
        row.group_element = kvt_schema_group_element(group);
        if (const uint32_t item = item_element(group)) row.path.push_back(item);
        std::string level = identifier.level;
        // Cuts one level name off the front per pass. For "MBR/PARTITION" the first pass finds the
        // slash at 3, pushes MBR and keeps "PARTITION". The second finds no slash, so substr takes
        // the whole rest and the emptied string ends the loop.
        while (!level.empty()) {
            const size_t slash = level.find('/');
            row.path.push_back(name_id(level.substr(0, slash)));
            level = slash == std::string::npos ? std::string() : level.substr(slash + 1);
        }
        row.leaf = name_id(identifier.leaf);
        std::vector<uint32_t> context = {row.group_element};
        // Registers each prefix of the path as a context. Many rows share the same prefixes, and
        // emplace leaves an entry that is already there untouched. The value 0 marks an item
        // level, which works because parameters start at 1.
        for (uint32_t element : row.path) {
            schema.children[context].emplace(element, 0);
            context.push_back(element);
        }
        // The context now covers the whole path, so this is the node that holds the leaf. Settings
        // and flash loader rows without a level share the context of the settings element, so a
        // leaf name used by both would keep just the later row's parameter.
        schema.children[context][row.leaf] = row.parameter;
        // The position in the vector becomes the lookup index, parameter minus 1. The row is moved
        // from here and must not be read afterwards.
        schema.params.push_back(std::move(row));
    }
    // Has to follow the loop above, since it looks up finished rows by index.
    for (int parameter : k_id_params) {
        const KVT_SCHEMA_PARAM& row = schema.params[static_cast<size_t>(parameter - 1)];
        // The key has the same form that store builds while it descends: the group element
        // followed by the path up to and including the item, without the leaf.
        std::vector<uint32_t> key = {row.group_element};
        key.insert(key.end(), row.path.begin(), row.path.end());
        schema.id_params[key] = parameter;
    }
    return schema;
}

// Built on first use and then kept for the rest of the program, so pointers to its rows stay
// valid. Nothing that build_schema calls may come back here, because re-entering the
// initialisation of a local static is undefined behaviour.
const SCHEMA& schema() {
    static const SCHEMA value = build_schema();
    return value;
}

// A new element of `id` added as the last child of `parent`, which owns it
// once added: until then it is owned here, so a failed allocation as the
// parent's list grows (or a cancel's unwind) loses nothing.
DOR_EZOZEZ_XML_ELEMENT* new_element(DOR_EZOZEZ_XML_ELEMENT* parent, uint32_t id) {
    auto child = std::make_unique<DOR_EZOZEZ_XML_ELEMENT>(id, id, 0, 0, "", "", nullptr);
    parent->add_child(child.get());
    return child.release();
}

// For elements that occur once below their parent, such as group elements and leaves. Items may
// repeat, so they go through select_item or new_element instead.
DOR_EZOZEZ_XML_ELEMENT* find_or_add(DOR_EZOZEZ_XML_ELEMENT* parent, uint32_t id) {
    if (auto* child = parent->find_child(id)) return child;
    return new_element(parent, id);
}

// An existing leaf gets its text replaced, so setting a parameter twice on the same node leaves
// one leaf with the later value.
void set_leaf(DOR_EZOZEZ_XML_ELEMENT* parent, uint32_t leaf, const std::string& value) {
    find_or_add(parent, leaf)->set_text(value);
}

// The item of element `element` below `parent` whose id leaf holds `value`;
// a new one when none does.
DOR_EZOZEZ_XML_ELEMENT* select_item(DOR_EZOZEZ_XML_ELEMENT* parent, uint32_t element, uint32_t id_leaf,
                                    const std::string& value) {
    // Looks at direct children only and compares the id text exactly. An item without an id leaf
    // does not match, and the first match wins if several items hold the same id.
    for (auto* child : parent->get_children()) {
        if (child->get_element_type() != element) continue;
        const std::string* text = kvt_leaf_text(child, id_leaf);
        if (text != nullptr && *text == value) return child;
    }
    // The id is written at once, so a later call with the same value finds this item instead of
    // adding another.
    auto* item = new_element(parent, element);
    set_leaf(item, id_leaf, value);
    return item;
}

// Writes the pairs of one call (all checked to belong to the group).
void store(DOR_EZOZEZ_XML_KVT_KVT* tree, DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group, const KVT_OPTION_PAIRS& pairs) {
    const uint32_t group_element = kvt_schema_group_element(group);
    // The group element is created even when the list of pairs is empty.
    DOR_EZOZEZ_XML_ELEMENT* group_node = find_or_add(tree, group_element);
    // The item selected at each depth by this call so far.
    std::vector<DOR_EZOZEZ_XML_ELEMENT*> current;
    // The order of the pairs matters, because an id parameter selects the item that the following
    // pairs write to. With a device id, partition id "p1", a size, partition id "p2" and another
    // size, the first size lands in p1 and the second in p2, both under the same device.
    for (const auto& [parameter, value] : pairs) {
        const KVT_SCHEMA_PARAM* row = kvt_schema_param(parameter);
        DOR_EZOZEZ_XML_ELEMENT* parent = group_node;
        std::vector<uint32_t> key = {group_element};
        bool done = false;
        for (size_t depth = 0; depth < row->path.size(); ++depth) {
            key.push_back(row->path[depth]);
            // Opens a slot for this depth on the first visit. The null entry means that this call
            // has not yet chosen an item here.
            if (current.size() <= depth) current.resize(depth + 1, nullptr);
            const auto id = schema().id_params.find(key);
            // On the way down, a nested id parameter also passes the levels above its own. A
            // partition id first meets the key of the flash device, whose id parameter is a
            // different one, so that level is handled as an ordinary one. The match comes at the
            // partition level, the last step of its path.
            const bool is_level_id =
                id != schema().id_params.end() && id->second == parameter && depth + 1 == row->path.size();
            if (is_level_id) {
                current[depth] = select_item(parent, row->path[depth], row->leaf, value);
                // Drops the items chosen at deeper levels, since they belong to the item selected
                // before. Otherwise, after a change of device, the next partition leaf would still
                // be written to a partition of the previous device.
                current.resize(depth + 1);
                // select_item has matched or written the id leaf already, so the write after the
                // loop is skipped.
                done = true;
                break;
            }
            // An item of another kind at this depth (a partition where a
            // boot record belongs) is not this parameter's: it gets one of
            // its own, or its leaf would land where no reader looks.
            if (current[depth] == nullptr || current[depth]->get_element_type() != row->path[depth]) {
                // Adds a new item even if the parent already has one of this element. A call that
                // has not given an id for this level therefore does not write into an item from an
                // earlier call.
                current[depth] = new_element(parent, row->path[depth]);
                current.resize(depth + 1);
            }
            parent = current[depth];
        }
        // With an empty path the loop above does not run and parent is still the group element,
        // which is how settings and flash loader values become direct leaves of it.
        if (!done) set_leaf(parent, row->leaf, value);
    }
}

}  // namespace

// ------------------------------------------------------------------- schema

const KVT_SCHEMA_PARAM* kvt_schema_param(int parameter) {
    // The upper bound equals the row count asserted below the table, so a new parameter needs the
    // table, the assertion and this limit changed together. The result points into the shared
    // schema and is not owned by the caller.
    if (parameter < 1 || parameter > 163) return nullptr;
    return &schema().params[static_cast<size_t>(parameter - 1)];
}

// Settings and flash loader deliberately give the same element, so both write into one settings
// node. build_schema calls this while the schema is still being built, so it must not use schema()
// itself.
uint32_t kvt_schema_group_element(DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group) {
    switch (group) {
    case KVT_CMD_OPT_CERT: return DOR_EZOZEZ_XML_ENUM_CERTS;
    case KVT_CMD_OPT_RAW_FILE: return DOR_EZOZEZ_XML_ENUM_RAW_FILES;
    case KVT_CMD_OPT_ASSIGNMENT: return DOR_EZOZEZ_XML_ENUM_ASSIGNMENTS;
    case KVT_CMD_OPT_SETTINGS: return DOR_EZOZEZ_XML_ENUM_SETTINGS;
    case KVT_CMD_OPT_OUTPUT_FILE: return DOR_EZOZEZ_XML_ENUM_OUTPUT_FILES;
    case KVT_CMD_OPT_FLASH_LOADER: return DOR_EZOZEZ_XML_ENUM_SETTINGS;
    case KVT_CMD_OPT_FLASH_DEVICE: return DOR_EZOZEZ_XML_ENUM_FLASH_DEVICES;
    case KVT_CMD_OPT_BITSTREAM: return DOR_EZOZEZ_XML_ENUM_BITSTREAMS;
    default: return 0;
    }
}

// Has three outcomes. True with parameter 0 means an item level to descend into; false with a
// nonzero parameter means a leaf of that parameter; false with 0 means that the child is unknown
// in this context. Callers must look at the parameter to tell the two false cases apart. The
// context starts with the group element.
bool kvt_schema_child(const std::vector<uint32_t>& context, uint32_t child, int& parameter) {
    parameter = 0;
    const auto& children = schema().children;
    auto level = children.find(context);
    if (level == children.end()) return false;
    auto it = level->second.find(child);
    if (it == level->second.end()) return false;
    parameter = it->second;
    return parameter == 0;
}

// Null means that there is no node or no such leaf, while a leaf that is present but empty gives a
// pointer to an empty string. set_in_items relies on this difference. The pointer is not a copy,
// so do not keep it across changes to the tree.
const std::string* kvt_leaf_text(const DOR_EZOZEZ_XML_ELEMENT* node, uint32_t leaf) {
    if (node == nullptr) return nullptr;
    const DOR_EZOZEZ_XML_ELEMENT* child = node->find_child(leaf);
    return child ? &child->get_text() : nullptr;
}

// Uses only the leaf of the parameter and ignores its path, so the node passed in must already be
// the one that directly holds the leaf.
const std::string* kvt_param_text(const DOR_EZOZEZ_XML_ELEMENT* node, int parameter) {
    const KVT_SCHEMA_PARAM* row = kvt_schema_param(parameter);
    return row ? kvt_leaf_text(node, row->leaf) : nullptr;
}

// ------------------------------------------------------------ test hooks

KVT_GENSHARED_TEST_STATE& kvt_genshared_test_state() {
    // One instance for the whole process, handed out by mutable reference, so that tests configure
    // and read the same object that the assistant records into.
    static KVT_GENSHARED_TEST_STATE state;
    return state;
}

// ---------------------------------------------------------- file assistant

bool KVT_FILE_ASSISTANT::set(DOR_EZOZEZ_XML_KVT_KVT* tree, DOR_EZOZEZ_XML_KVT_CMD_OPT_ENUM group,
                             const KVT_OPTION_PAIRS& pairs) {
    KVT_GENSHARED_TEST_STATE& state = kvt_genshared_test_state();
    // Every pair is checked before anything is written, so one pair of another group rejects the
    // whole call and leaves the tree unchanged. An empty list passes.
    const bool valid = [&] {
        if (tree == nullptr || group <= KVT_CMD_OPT_INVALID || group >= KVT_CMD_OPT_MAX) return false;
        for (const auto& pair : pairs)
            if (kvt_cmd_option_group_of_param(pair.first) != group) return false;
        return true;
    }();
    // With the hooks active, the call is recorded even if it is invalid, and the answer comes from
    // the test state rather than from the check above. The tree is compared with null but not
    // dereferenced.
    if (state.active) {
        // Recorded only: tests may hand in a stand-in pointer.
        state.set_calls.push_back(KVT_SET_CALL{group, pairs});
        return tree != nullptr && state.set_result;
    }
    if (!valid) return false;
    store(tree, group, pairs);
    return true;
}

// Fills one value into all matching items of a group. Returns how many were written, 0 when
// nothing matches or the arguments do not fit, and -1 when a matching item already holds a value.
int KVT_FILE_ASSISTANT::set_in_items(DOR_EZOZEZ_XML_KVT_KVT* tree, DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM parameter,
                                     const std::string& value) {
    const KVT_SCHEMA_PARAM* row = kvt_schema_param(parameter);
    // A path of length 1 means a leaf directly in the group's item. Settings leaves (length 0) and
    // leaves in nested levels such as secondary files (length 2) are turned away.
    if (tree == nullptr || row == nullptr || row->path.size() != 1) return 0;
    const DOR_EZOZEZ_XML_ELEMENT* group = tree->find_child(row->group_element);
    if (group == nullptr) return 0;
    // If the database lists file types for this parameter, only items of those types count; an
    // empty list means that the parameter is not restricted by type.
    const bool by_type = !KVT_DB::get_supported_output_file_type(parameter).empty();
    std::vector<DOR_EZOZEZ_XML_ELEMENT*> items;
    for (DOR_EZOZEZ_XML_ELEMENT* item : group->get_children()) {
        if (item->get_element_type() != row->path.front()) continue;
        if (by_type) {
            const std::string* type = kvt_param_text(item, KVT_CMD_PARAM_OUTPUT_FILE_TYPE);
            // An item without a type leaf cannot be matched to a supported type, so it is passed
            // over.
            if (type == nullptr ||
                !KVT_DB::supports_supported_output_file_type(parameter, KVT_DB::find_file_type_by_xml_name(*type)))
                continue;
        }
        // An empty leaf is the place a saved file kept for the secret; a
        // value there is one the file holds.
        const std::string* held = kvt_leaf_text(item, row->leaf);
        // Leaves before any write. If two items are free and a third holds a value, the result is
        // -1 and the two stay as they were, which is why the items are collected first and written
        // in a second loop.
        if (held != nullptr && !held->empty()) return -1;
        items.push_back(item);
    }
    for (DOR_EZOZEZ_XML_ELEMENT* item : items) set_leaf(item, row->leaf, value);
    return static_cast<int>(items.size());
}

std::string KVT_FILE_ASSISTANT::convert_dword_to_string(uint32_t value) { return std::to_string(value); }

std::string KVT_FILE_ASSISTANT::convert_bool_to_string(bool value) { return value ? "1" : "0"; }

// Exactly "1" is true, the text that convert_bool_to_string writes. Anything else, such as "true"
// or an empty text, is false.
bool KVT_FILE_ASSISTANT::convert_string_to_bool(const std::string& text) { return text == "1"; }

std::string KVT_FILE_ASSISTANT::convert_xml_enum_to_string(int enumerator) {
    const auto& state = kvt_genshared_test_state();
    // A filled test table replaces the real names entirely, so an enumerator it does not list
    // gives an empty text. If the table is empty, the real conversion is used even with the hooks
    // active.
    if (state.active && !state.xml_enums.empty()) {
        for (const auto& [name, value] : state.xml_enums)
            if (value == enumerator) return name;
        return {};
    }
    // Must come before the cast, which would turn -1 into 4294967295.
    if (enumerator <= 0) return {};
    return DOR_EZOZEZ_XML_UTIL::convert_enum_to_string(static_cast<uint32_t>(enumerator));
}

int KVT_FILE_ASSISTANT::convert_string_to_xml_enum(const std::string& text) {
    const auto& state = kvt_genshared_test_state();
    if (state.active && !state.xml_enums.empty()) {
        auto it = state.xml_enums.find(text);
        // 0 stands for an unknown name, and get_config_mode tests for it.
        return it == state.xml_enums.end() ? 0 : it->second;
    }
    return static_cast<int>(DOR_EZOZEZ_XML_UTIL::convert_string_to_enum(text, false));
}

int KVT_FILE_ASSISTANT::map_enum_to_config_mode(int enumerator) {
    const auto& state = kvt_genshared_test_state();
    if (state.active && !state.config_modes.empty()) {
        auto it = state.config_modes.find(enumerator);
        return it == state.config_modes.end() ? PGMIO_CS_ILLEGAL : it->second;
    }
    // The settings modes and the configuration schemes they stand for.
    static const std::map<std::string, int> modes = {
        {"INTERNAL", PGMIO_CS_INTERNAL_CONFIGURATION},
        {"ACTIVE_SERIAL_X4", PGMIO_CS_ACTIVE_SERIAL_X4},
        {"AVST_X8", PGMIO_CS_ODST_X8},
        {"AVST_X16", PGMIO_CS_ODST_X16},
        {"AVST_X32", PGMIO_CS_ODST_X32},
        {"PASSIVE_SERIAL", PGMIO_CS_1BIT_PASSIVE_SERIAL},
        {"FPP_X8", PGMIO_CS_PASSIVE_PARALLEL_X8},
        {"FPP_X16", PGMIO_CS_PASSIVE_PARALLEL_X16},
        {"FPP_X32", PGMIO_CS_PASSIVE_PARALLEL_X32},
    };
    if (enumerator <= 0) return PGMIO_CS_ILLEGAL;
    // The lookup goes from enumerator to name to scheme, so the table above does not depend on the
    // numeric values of the XML enumerators. The name comes from the real conversion, even when a
    // test has supplied its own XML names but no modes.
    auto it = modes.find(DOR_EZOZEZ_XML_UTIL::convert_enum_to_string(static_cast<uint32_t>(enumerator)));
    return it == modes.end() ? PGMIO_CS_ILLEGAL : it->second;
}

// Writes scheme only when it returns true. True does not promise a usable scheme: a mode text that
// is a known XML name but not in the mode table gives PGMIO_CS_ILLEGAL.
bool KVT_FILE_ASSISTANT::get_config_mode(DOR_EZOZEZ_XML_KVT_KVT* tree, int& scheme) {
    // Under the test hooks the tree holds nothing written (set records only).
    if (tree == nullptr || kvt_genshared_test_state().active) return false;
    const DOR_EZOZEZ_XML_ELEMENT* settings = tree->find_child(DOR_EZOZEZ_XML_ENUM_SETTINGS);
    // settings may be null here if the tree has no such element; the helper then returns null, and
    // the check below covers both that case and a settings element without a mode leaf.
    const std::string* mode = kvt_param_text(settings, KVT_CMD_PARAM_SETTINGS_MODE);
    if (mode == nullptr) return false;
    const int enumerator = convert_string_to_xml_enum(*mode);
    if (enumerator == 0) return false;
    scheme = map_enum_to_config_mode(enumerator);
    return true;
}

KVT_FILE_TYPE KVT_FILE_ASSISTANT::map_ext_to_kvt_file_type(FIO_EXTENSION_TYPE extension, bool secondary) {
    return KVT_DB::find_file_type(extension, secondary);
}
