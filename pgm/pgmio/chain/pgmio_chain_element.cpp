// PGM_CHAIN_ELEMENT: construction, destruction, the accessors with logic,
// the bit-vector list management and the named-value lookups over the image
// assembler's device information (see pgmio_chain_element_export.h).
//
// Callers: brenna and every part of vellum that creates, fills or reads
// chain elements.
#include "pgmio_chain_element_export.h"

#include <cstring>
#include <string>
#include <utility>

#include "bitgen/bitgen.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_fbgen_bit_access_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_map_export.h"

namespace {

// Source names under which the element's and the lookups' internal errors
// are reported.
constexpr const char* k_element_source = "pgm/pgmio/pgmio_devices";
constexpr const char* k_lookup_source = "h/pgm_ddb_struct_auto_export";

template <class T>
T named_lookup(const std::map<std::string, T>& map, const std::string& name, bool* found, bool allow_missing,
               T default_value) {
    if (name.empty() || name.size() >= 256) {
        MSG_INTERNAL_ERROR::report("name.size() > 0 && name.size() < 256", "PGMIO", k_lookup_source, __LINE__);
    }
    if (found != nullptr) *found = false;
    const auto it = map.find(name);
    if (it != map.end()) {
        if (found != nullptr) *found = true;
        return it->second;
    }
    if (!allow_missing) {
        const std::string text = "Cannot locate name " + name;
        MSG_INTERNAL_ERROR::report(text.c_str(), "PGMIO", k_lookup_source, __LINE__);
    }
    return default_value;
}

}  // namespace

bool pgmio_get_named_bool(const std::map<std::string, bool>& map, std::string name, bool* found, bool allow_missing,
                          bool default_value) {
    return named_lookup(map, name, found, allow_missing, default_value);
}

uint32_t pgmio_get_named_dword(const std::map<std::string, uint32_t>& map, std::string name, bool* found,
                               bool allow_missing, uint32_t default_value) {
    return named_lookup(map, name, found, allow_missing, default_value);
}

uint32_t pgmio_get_named_enum(const std::map<std::string, uint32_t>& map, std::string name, bool* found,
                              bool allow_missing, uint32_t default_value) {
    return named_lookup(map, name, found, allow_missing, default_value);
}

PGMIO_FBGEN_BIT_ACCESS::~PGMIO_FBGEN_BIT_ACCESS() {
    delete m_mirror;
    m_mirror = nullptr;
    for (PGMIO_FBGEN_BIT_SETTING* setting : m_settings) delete setting;
    m_settings.clear();
    m_block_names.clear();
}

void PGMIO_FBGEN_BIT_ACCESS::set_mirror_generator(FBGEN_IGEN* generator) {
    if (generator == m_mirror) return;
    delete m_mirror;
    m_mirror = generator;
}

PGM_CHAIN_ELEMENT::PGM_CHAIN_ELEMENT(const ZOD_AVOICE* device) : m_device(device) {
    // Every other default comes from the member initializers. A constructor
    // that throws (a failed allocation, a cancel's unwind) runs no
    // destructor: what it has had of its own is released here.
    try {
        m_pcf_info = new PGMIO_PCF_INFO();
        if (m_device != nullptr) set_user_display_name(m_device->get_name());
        m_children = new PGM_CHILD_CHAIN_ELEMENT*[PGM_MAX_CHILDREN]();
        for (uint32_t i = 0; i < PGM_MAX_CHILDREN; ++i) m_children[i] = new PGM_CHILD_CHAIN_ELEMENT();
        m_fuse_info.init(m_device);
    } catch (...) {
        delete m_pcf_info;
        if (m_children != nullptr)
            for (uint32_t i = 0; i < PGM_MAX_CHILDREN; ++i) delete m_children[i];
        delete[] m_children;
        throw;
    }
}

PGM_CHAIN_ELEMENT::~PGM_CHAIN_ELEMENT() {
    delete m_bitfield;
    m_bitfield = nullptr;
    delete m_pcf_info;
    m_pcf_info = nullptr;
    delete m_sensitivity_map;
    m_sensitivity_map = nullptr;
    delete m_pr_mask;
    m_pr_mask = nullptr;
    delete m_preservation_mask;
    m_preservation_mask = nullptr;
    delete m_pr_element;
    m_pr_element = nullptr;

    delete m_jtag_bsr;
    m_jtag_bsr = nullptr;

    if (m_children != nullptr) {
        for (uint32_t i = 0; i < PGM_MAX_CHILDREN; ++i) {
            delete m_children[i];
            m_children[i] = nullptr;
        }
        delete[] m_children;
        m_children = nullptr;
    }

    delete[] m_iv;
    m_iv = nullptr;
    delete[] m_swizzled_iv;
    m_swizzled_iv = nullptr;

    clear_bv_list(0, true);
    clear_bv_list(1, true);

    delete m_pre_merged_bitfield;
    m_pre_merged_bitfield = nullptr;
    delete[] m_eram_info;
    m_eram_info = nullptr;
    delete[] m_lutram_info;
    m_lutram_info = nullptr;
    delete[] m_d4_info;
    m_d4_info = nullptr;

    delete m_bit_access;
    m_bit_access = nullptr;
    delete[] m_isp_clamp_bsr_data;
    m_isp_clamp_bsr_data = nullptr;

    for (int type = 0; type < PGM_AES_KEY_TYPE_COUNT; ++type) delete_key(static_cast<PGM_AES_KEY_TYPE>(type));
}

void PGM_CHAIN_ELEMENT::set_user_display_name(const std::string& name) {
    // Stored up to the first NUL character.
    m_user_display_name.assign(name.c_str());
}

// Kept for its callers: child records carry no display name, so there is
// nothing to store.
void PGM_CHAIN_ELEMENT::set_child_user_display_name(std::string /*name*/, uint32_t /*index*/, bool /*flag*/) {}

std::deque<PGMIO_BIT_VECTOR*>* PGM_CHAIN_ELEMENT::get_bv_list(uint8_t index) const {
    if (index >= MAX_BV_LIST_COUNT) {
        MSG_INTERNAL_ERROR::report("index < MAX_BV_LIST_COUNT", "PGMIO", k_element_source, __LINE__);
    }
    return m_bv_list[index];
}

void PGM_CHAIN_ELEMENT::init_bv_list(unsigned char index) {
    clear_bv_list(index, true);
    m_bv_list[index] = new std::deque<PGMIO_BIT_VECTOR*>();
}

void PGM_CHAIN_ELEMENT::clear_bv_list(unsigned char index, bool release) {
    if (index >= MAX_BV_LIST_COUNT) {
        MSG_INTERNAL_ERROR::report("index < MAX_BV_LIST_COUNT", "PGMIO", k_element_source, __LINE__);
    }
    std::deque<PGMIO_BIT_VECTOR*>* list = m_bv_list[index];
    if (list == nullptr) return;
    while (!list->empty()) {
        delete list->front();
        list->pop_front();
    }
    if (release) {
        delete list;
        m_bv_list[index] = nullptr;
    }
}

// The texts arrive by value, so passing an element's own text back is safe.
void PGM_CHAIN_ELEMENT::set_fw_source(std::string text) { m_fw_source = std::move(text); }

void PGM_CHAIN_ELEMENT::set_ccert_file(std::string text) { m_ccert_file = std::move(text); }

void PGM_CHAIN_ELEMENT::set_uid(std::string text) { m_uid = std::move(text); }

void PGM_CHAIN_ELEMENT::set_user_entropy(std::string text) { m_user_entropy = std::move(text); }

void PGM_CHAIN_ELEMENT::set_compact_cert_info(PGM_COMPACT_CERT::INFO info) { m_compact_cert_info = std::move(info); }

void PGM_CHAIN_ELEMENT::set_signing_tool(PGM_SIGNING_TOOL_SETTINGS settings) { m_signing_tool = std::move(settings); }

// Gives each element of a scanned chain the joined name of the devices that
// carry its id code; an id code of 0 or one no device carries keeps the
// element's name.
bool ZOD_AVOICE_INDEX::lookup_device_name(const std::vector<PGM_CHAIN_ELEMENT*>* chain, const uint32_t* idcodes) {
    if (chain == nullptr || idcodes == nullptr) return true;
    const std::vector<std::string> names = get_display_names(idcodes, chain->size());
    for (size_t i = 0; i < chain->size() && i < names.size(); ++i) {
        PGM_CHAIN_ELEMENT* element = (*chain)[i];
        if (element != nullptr && !names[i].empty()) element->set_user_display_name(names[i]);
    }
    return true;
}
