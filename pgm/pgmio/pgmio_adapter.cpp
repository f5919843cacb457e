// Programming-adapter records: destructors and the serializers that write an
// adapter archive and read it back (one transfer sequence per class; the
// persistence framework follows the pointers).
//
// Called by the persistence framework through the registrations in
// vellum__pdb.cpp, and by the owners of adapter entries.
#include <set>

#include "persistdb/pdb_segment.h"
#include "pgmio_adapter_export.h"

namespace {

// Deletes each distinct object once: in memory two keys may point to the
// same vector (or two vectors to the same mask), and deleting it twice
// would free it twice.
template <class T>
void delete_distinct(std::set<T*>& seen, T* p) {
    if (p && seen.insert(p).second) delete p;
}

}  // namespace

PGMIO_ADAPTER_MAPPING::~PGMIO_ADAPTER_MAPPING() {
    std::set<PGMIO_CHANNEL_PIN_LIST*> channel_lists;
    for (auto& entry : m_dev_channel_map) delete_distinct(channel_lists, entry.second);
    m_dev_channel_map.clear();

    std::set<PGMIO_PIN_BIT_MASK_LIST*> mask_lists;
    std::set<PGMIO_PIN_BIT_MASK*> masks;
    for (PGMIO_PIN_BIT_MASK_MAP* map : {&m_sdin_map, &m_rdin_map, &m_sco_map, &m_rdo_sdo_map}) {
        for (auto& entry : *map) {
            PGMIO_PIN_BIT_MASK_LIST* list = entry.second;
            if (!list || mask_lists.count(list)) continue;
            for (PGMIO_PIN_BIT_MASK* mask : *list) delete_distinct(masks, mask);
            delete_distinct(mask_lists, list);
        }
        map->clear();
    }
}

PGMIO_ADAPTER_ENTRY::~PGMIO_ADAPTER_ENTRY() {
    std::set<PGMIO_ADAPTER_MAPPING*> mappings;
    for (auto& entry : m_adapter_map) delete_distinct(mappings, entry.second);
    m_adapter_map.clear();
}

void PGMIO_PIN_BIT_MASK::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_chn", 592);
    s.transfer_8(&m_chn);
    s.set_field("m_bit_mask", 593);
    s.transfer_32(&m_bit_mask);
    s.end_object();
}

void PGMIO_DIE_PKG_PAIR::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_die", 618);
    s.transfer_count(&m_die);
    s.set_field("m_n_pins", 619);
    s.transfer_32(&m_n_pins);
    s.end_object();
}

void PGMIO_CHANNEL_PIN_PAIR::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_pin", 605);
    s.transfer_string(m_pin);
    s.set_field("m_channel", 606);
    s.transfer_32(&m_channel);
    s.end_object();
}

void PGMIO_ADAPTER_MAPPING::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_n_chgrps", 631);
    s.transfer_8(&m_n_chgrps);
    s.set_field("m_package", 632);
    s.transfer_count(&m_package);
    s.set_field("m_die_list", 633);
    s.transfer_collection(m_die_list);
    s.set_field("m_exc_chn_list", 634);
    s.transfer_collection(m_exc_chn_list);
    s.set_field("m_n_pins", 635);
    s.transfer_32(&m_n_pins);
    s.set_field("m_channel_pin_pair_list", 636);
    s.transfer_collection(m_channel_pin_pair_list);
    s.set_field("m_compatible_list", 637);
    s.transfer_collection(m_compatible_list);
    s.set_field("m_dev_channel_map", 638);
    s.transfer_map(m_dev_channel_map);
    s.set_field("m_sdin_map", 639);
    s.transfer_map(m_sdin_map);
    s.set_field("m_rdin_map", 640);
    s.transfer_map(m_rdin_map);
    s.set_field("m_sco_map", 641);
    s.transfer_map(m_sco_map);
    s.set_field("m_rdo_sdo_map", 642);
    s.transfer_map(m_rdo_sdo_map);
    s.end_object();
}

void PGMIO_ADAPTER_ENTRY::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_adapter_map", 654);
    s.transfer_map(m_adapter_map);
    s.end_object();
}
