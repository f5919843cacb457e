// Programming-adapter records: destructors, deep copies, map setters, the
// queries of a mapping and of an entry, and the serializers that write an
// adapter archive and read it back (one transfer sequence per class; the
// persistence framework follows the pointers).
//
// Called by the persistence framework through the registrations in
// vellum__pdb.cpp, by the adapter data server and by the owners of adapter
// entries.
#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "persistdb/pdb_segment.h"
#include "pgmio_adapter_export.h"
#include "pgmio_msg.h"

namespace {

// Deletes each distinct object once: in memory two keys may point to the
// same vector (or two vectors to the same mask), and deleting it twice
// would free it twice.
template <class T>
void delete_distinct(std::set<T*>& seen, T* p) {
    // insert() reports true only for an address the set has not met, so null and repeats both skip
    // the delete. The set must outlive the whole clean-up: starting a new one between two maps
    // would forget what is already freed.
    if (p && seen.insert(p).second) delete p;
}

// Copies a map of owned vectors; a vector shared by several keys of the
// source stays shared in the copy (one copy each).
template <class LIST, class COPY_LIST>
std::map<DEV_DEVICE_ENUM, LIST*> copy_map(const std::map<DEV_DEVICE_ENUM, LIST*>& source,
                                          std::map<const LIST*, LIST*>& copies, COPY_LIST copy_list) {
    std::map<DEV_DEVICE_ENUM, LIST*> result;
    for (const auto& [die, list] : source) {
        // A null list keeps its key in the copy, so source and copy have the same keys.
        if (!list) {
            result.emplace(die, nullptr);
            continue;
        }
        // `copies` belongs to the caller and outlives this call, so sharing is also kept between
        // maps copied with the same table. If dies A and B both point to list L, A creates the
        // copy L' and B finds L' here.
        auto it = copies.find(list);
        if (it == copies.end()) it = copies.emplace(list, copy_list(*list)).first;
        result.emplace(die, it->second);
    }
    return result;
}

// The vectors and masks that the four mask maps point to.
void collect_masks(const PGMIO_PIN_BIT_MASK_MAP* const* maps, size_t n, std::set<PGMIO_PIN_BIT_MASK_LIST*>& lists,
                   std::set<PGMIO_PIN_BIT_MASK*>& masks) {
    // Reads only, and adds to whatever the sets already hold. A null mask inside a list may enter
    // `masks`; that does no harm, as delete_distinct ignores null.
    for (size_t i = 0; i < n; ++i) {
        for (const auto& entry : *maps[i]) {
            if (!entry.second) continue;
            lists.insert(entry.second);
            for (PGMIO_PIN_BIT_MASK* mask : *entry.second) masks.insert(mask);
        }
    }
}

}  // namespace

// The maps start empty and the assignment fills them. The assignment in turn builds its work
// object with the default constructor and swaps; copying a whole mapping in there would recurse
// into this constructor.
PGMIO_ADAPTER_MAPPING::PGMIO_ADAPTER_MAPPING(const PGMIO_ADAPTER_MAPPING& other) { *this = other; }

PGMIO_ADAPTER_MAPPING& PGMIO_ADAPTER_MAPPING::operator=(const PGMIO_ADAPTER_MAPPING& other) {
    // Without this test a self-assignment would still end with equal contents, but in new objects,
    // and list pointers obtained earlier from the getters would dangle.
    if (this == &other) return *this;
    // Build the copies first, so a throwing allocation leaves *this as it was.
    std::map<const PGMIO_CHANNEL_PIN_LIST*, PGMIO_CHANNEL_PIN_LIST*> channel_copies;
    std::map<const PGMIO_PIN_BIT_MASK_LIST*, PGMIO_PIN_BIT_MASK_LIST*> list_copies;
    // One table for all lists, so a mask that sits in two lists is copied once and both new lists
    // point to that copy.
    std::map<const PGMIO_PIN_BIT_MASK*, PGMIO_PIN_BIT_MASK*> mask_copies;
    auto copy_masks = [&mask_copies](const PGMIO_PIN_BIT_MASK_LIST& list) {
        auto* copy = new PGMIO_PIN_BIT_MASK_LIST;
        copy->reserve(list.size());
        for (const PGMIO_PIN_BIT_MASK* mask : list) {
            // A null slot is copied as null rather than dropped, so each mask keeps its index in
            // the list.
            if (!mask) {
                copy->push_back(nullptr);
                continue;
            }
            auto it = mask_copies.find(mask);
            if (it == mask_copies.end()) it = mask_copies.emplace(mask, new PGMIO_PIN_BIT_MASK(*mask)).first;
            copy->push_back(it->second);
        }
        return copy;
    };
    // Owns the new lists once they are assigned to it: if a later step throws, its destructor
    // frees them.
    PGMIO_ADAPTER_MAPPING copy;
    copy.m_n_chgrps = other.m_n_chgrps;
    copy.m_package = other.m_package;
    copy.m_die_list = other.m_die_list;
    copy.m_exc_chn_list = other.m_exc_chn_list;
    copy.m_n_pins = other.m_n_pins;
    copy.m_channel_pin_pair_list = other.m_channel_pin_pair_list;
    copy.m_compatible_list = other.m_compatible_list;
    // The list's own copy constructor is enough here, because the mapping deletes only the channel
    // lists themselves and nothing inside them. Mask lists hold owned pointers and need
    // copy_masks.
    copy.m_dev_channel_map = copy_map(other.m_dev_channel_map, channel_copies, [](const PGMIO_CHANNEL_PIN_LIST& l) {
        return new PGMIO_CHANNEL_PIN_LIST(l);
    });
    // All four calls share `list_copies`, so a list reachable from both m_sdin_map and m_rdin_map
    // becomes a single new list reachable from both maps of the copy.
    copy.m_sdin_map = copy_map(other.m_sdin_map, list_copies, copy_masks);
    copy.m_rdin_map = copy_map(other.m_rdin_map, list_copies, copy_masks);
    copy.m_sco_map = copy_map(other.m_sco_map, list_copies, copy_masks);
    copy.m_rdo_sdo_map = copy_map(other.m_rdo_sdo_map, list_copies, copy_masks);

    // Swap the copy in; the old contents leave with `copy`.
    std::swap(m_n_chgrps, copy.m_n_chgrps);
    std::swap(m_package, copy.m_package);
    m_die_list.swap(copy.m_die_list);
    m_exc_chn_list.swap(copy.m_exc_chn_list);
    std::swap(m_n_pins, copy.m_n_pins);
    m_channel_pin_pair_list.swap(copy.m_channel_pin_pair_list);
    m_compatible_list.swap(copy.m_compatible_list);
    // Swapping exchanges ownership without touching a list. A new member has to be added to both
    // halves of this function, the copying above and the swapping here.
    m_dev_channel_map.swap(copy.m_dev_channel_map);
    m_sdin_map.swap(copy.m_sdin_map);
    m_rdin_map.swap(copy.m_rdin_map);
    m_sco_map.swap(copy.m_sco_map);
    m_rdo_sdo_map.swap(copy.m_rdo_sdo_map);
    return *this;
}

// Takes ownership of the lists in `map`. Old lists that the new map still uses survive: replacing
// {A: L1, B: L2} by {A: L1} deletes L2 alone.
void PGMIO_ADAPTER_MAPPING::set_dev_channel_map(PGMIO_DEV_CHANNEL_MAP map) {
    std::set<PGMIO_CHANNEL_PIN_LIST*> kept;
    for (const auto& entry : map) kept.insert(entry.second);
    std::set<PGMIO_CHANNEL_PIN_LIST*> deleted;
    for (const auto& entry : m_dev_channel_map)
        if (!kept.count(entry.second)) delete_distinct(deleted, entry.second);
    m_dev_channel_map = std::move(map);
}

namespace {

// Replaces `member` (one of the mapping's four mask maps) by `map`, deleting
// the vectors and masks of the old entries that no map of the mapping points
// to afterwards.
void replace_mask_map(PGMIO_PIN_BIT_MASK_MAP& member, PGMIO_PIN_BIT_MASK_MAP map,
                      const PGMIO_PIN_BIT_MASK_MAP* const others[3]) {
    std::set<PGMIO_PIN_BIT_MASK_LIST*> kept_lists;
    std::set<PGMIO_PIN_BIT_MASK*> kept_masks;
    // `member` itself is left out: its old entries are the ones leaving, and counting them as kept
    // would free nothing.
    const PGMIO_PIN_BIT_MASK_MAP* const all[4] = {&map, others[0], others[1], others[2]};
    collect_masks(all, 4, kept_lists, kept_masks);
    std::set<PGMIO_PIN_BIT_MASK_LIST*> deleted_lists;
    std::set<PGMIO_PIN_BIT_MASK*> deleted_masks;
    for (const auto& entry : member) {
        PGMIO_PIN_BIT_MASK_LIST* list = entry.second;
        // The test against deleted_lists has to come before the loop below, which reads through
        // `list`; a list shared by two keys is already freed at the second one. A kept list needs
        // no look inside, since collect_masks has put its masks in kept_masks.
        if (!list || kept_lists.count(list) || deleted_lists.count(list)) continue;
        // Masks go before their list, which holds the only pointers followed here. With an old
        // list {M1, M2} and another map still using M2, M1 and the list are deleted and M2 stays.
        for (PGMIO_PIN_BIT_MASK* mask : *list)
            if (!kept_masks.count(mask)) delete_distinct(deleted_masks, mask);
        delete_distinct(deleted_lists, list);
    }
    member = std::move(map);
}

}  // namespace

void PGMIO_ADAPTER_MAPPING::set_sdin_map(PGMIO_PIN_BIT_MASK_MAP map) {
    // Must name exactly the three maps that are not being replaced. Leaving one out would free
    // lists and masks it still points to. The same holds for the three setters below.
    const PGMIO_PIN_BIT_MASK_MAP* const others[3] = {&m_rdin_map, &m_sco_map, &m_rdo_sdo_map};
    replace_mask_map(m_sdin_map, std::move(map), others);
}

void PGMIO_ADAPTER_MAPPING::set_rdin_map(PGMIO_PIN_BIT_MASK_MAP map) {
    const PGMIO_PIN_BIT_MASK_MAP* const others[3] = {&m_sdin_map, &m_sco_map, &m_rdo_sdo_map};
    replace_mask_map(m_rdin_map, std::move(map), others);
}

void PGMIO_ADAPTER_MAPPING::set_sco_map(PGMIO_PIN_BIT_MASK_MAP map) {
    const PGMIO_PIN_BIT_MASK_MAP* const others[3] = {&m_sdin_map, &m_rdin_map, &m_rdo_sdo_map};
    replace_mask_map(m_sco_map, std::move(map), others);
}

void PGMIO_ADAPTER_MAPPING::set_rdo_sdo_map(PGMIO_PIN_BIT_MASK_MAP map) {
    const PGMIO_PIN_BIT_MASK_MAP* const others[3] = {&m_sdin_map, &m_rdin_map, &m_sco_map};
    replace_mask_map(m_rdo_sdo_map, std::move(map), others);
}

std::string PGMIO_ADAPTER_MAPPING::get_channel_to_pin(int channel) const {
    // The first pair with this channel wins; an unknown channel gives an empty string.
    for (const PGMIO_CHANNEL_PIN_PAIR& pair : m_channel_pin_pair_list)
        if (pair.m_channel == channel) return pair.m_pin;
    return {};
}

int PGMIO_ADAPTER_MAPPING::get_pin_to_channel(std::string pin) const {
    // Only the argument is raised to upper case, on a local copy: "a12" finds a stored "A12",
    // while a pin stored in lower case is never matched.
    stl_toupper(pin);
    for (const PGMIO_CHANNEL_PIN_PAIR& pair : m_channel_pin_pair_list)
        if (pair.m_pin == pin) return pair.m_channel;
    return -1;
}

namespace {

template <class LIST>
LIST* list_of(const std::map<DEV_DEVICE_ENUM, LIST*>& map, DEV_DEVICE_ENUM die) {
    // find() rather than operator[], so a query adds no key. A die without an entry and a die with
    // a null list both give null.
    const auto it = map.find(die);
    return it == map.end() ? nullptr : it->second;
}

}  // namespace

// The list stays owned by the mapping. The pointer is good only until a setter or an assignment
// drops the list, or the mapping is destroyed.
PGMIO_CHANNEL_PIN_LIST* PGMIO_ADAPTER_MAPPING::get_p2c_list(DEV_DEVICE_ENUM die) {
    return list_of(m_dev_channel_map, die);
}
PGMIO_PIN_BIT_MASK_LIST* PGMIO_ADAPTER_MAPPING::get_rdin_list(DEV_DEVICE_ENUM die) { return list_of(m_rdin_map, die); }
PGMIO_PIN_BIT_MASK_LIST* PGMIO_ADAPTER_MAPPING::get_rdo_sdo_list(DEV_DEVICE_ENUM die) {
    return list_of(m_rdo_sdo_map, die);
}
PGMIO_PIN_BIT_MASK_LIST* PGMIO_ADAPTER_MAPPING::get_sco_list(DEV_DEVICE_ENUM die) { return list_of(m_sco_map, die); }
PGMIO_PIN_BIT_MASK_LIST* PGMIO_ADAPTER_MAPPING::get_sdin_list(DEV_DEVICE_ENUM die) { return list_of(m_sdin_map, die); }

bool PGMIO_ADAPTER_MAPPING::is_device_supported(DEV_DEVICE_ENUM die, int n_pins) const {
    // The mapping's own pin count is decided by m_die_list alone, and the compatible list is not
    // consulted. With m_n_pins 100, a query for 100 pins checks the die list, while one for 144
    // needs a pair with that die and 144.
    if (n_pins == m_n_pins) return is_die_type_supported(die);
    return std::any_of(m_compatible_list.begin(), m_compatible_list.end(),
                       [&](const PGMIO_DIE_PKG_PAIR& p) { return p.m_die == die && p.m_n_pins == n_pins; });
}

bool PGMIO_ADAPTER_MAPPING::is_die_type_supported(DEV_DEVICE_ENUM die) const {
    return std::find(m_die_list.begin(), m_die_list.end(), die) != m_die_list.end();
}

PGMIO_ADAPTER_ENTRY::PGMIO_ADAPTER_ENTRY(const PGMIO_ADAPTER_ENTRY& other) { *this = other; }

PGMIO_ADAPTER_ENTRY& PGMIO_ADAPTER_ENTRY::operator=(const PGMIO_ADAPTER_ENTRY& other) {
    if (this == &other) return *this;
    PGMIO_ADAPTER_ENTRY copy;
    // Keeps shared mappings shared: if ids 3 and 7 point to one mapping, the copy has one new
    // mapping under both ids. Lists are shared only within a mapping, as each one is copied
    // separately.
    std::map<const PGMIO_ADAPTER_MAPPING*, PGMIO_ADAPTER_MAPPING*> copies;
    for (const auto& [id, mapping] : other.m_adapter_map) {
        if (!mapping) {
            copy.m_adapter_map.emplace(id, nullptr);
            continue;
        }
        auto it = copies.find(mapping);
        if (it == copies.end()) {
            // Held by a unique_ptr while the table entry is made, so the new mapping is not lost
            // if that allocation throws.
            auto fresh = std::make_unique<PGMIO_ADAPTER_MAPPING>(*mapping);
            it = copies.emplace(mapping, fresh.get()).first;
            copy.m_adapter_map.emplace(id, fresh.release());
        } else {
            copy.m_adapter_map.emplace(id, it->second);
        }
    }
    m_adapter_map.swap(copy.m_adapter_map);
    return *this;
}

PGMIO_ADAPTER_MAPPING* PGMIO_ADAPTER_ENTRY::get_adapter_info(int id) {
    const auto it = m_adapter_map.find(id);
    // An id stored with a null mapping is treated like an unknown id: the message is shown and the
    // caller gets null, which it has to check.
    if (it != m_adapter_map.end() && it->second) return it->second;
    std::unique_ptr<MSG_O> prompt(pgmio_msg_o_unrecognized_adapter());
    prompt->prompt(nullptr);
    return nullptr;
}

// Does not replace an existing entry. On true the entry owns the mapping and will delete it; on
// false the id was taken, nothing was stored and the mapping remains the caller's.
bool PGMIO_ADAPTER_ENTRY::insert_adapter_info(int id, PGMIO_ADAPTER_MAPPING* mapping) {
    return m_adapter_map.emplace(id, mapping).second;
}

PGMIO_ADAPTER_MAPPING::~PGMIO_ADAPTER_MAPPING() {
    std::set<PGMIO_CHANNEL_PIN_LIST*> channel_lists;
    for (auto& entry : m_dev_channel_map) delete_distinct(channel_lists, entry.second);
    m_dev_channel_map.clear();

    // Both sets span all four maps, since lists and masks may be shared between them. They last
    // for this one call, so two mappings must never point to the same list or mask.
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
    // Several ids may lead to one mapping, which is deleted once and takes its lists and masks
    // with it.
    std::set<PGMIO_ADAPTER_MAPPING*> mappings;
    for (auto& entry : m_adapter_map) delete_distinct(mappings, entry.second);
    m_adapter_map.clear();
}

// There is no separate branch for reading, so the order of the calls, the field numbers and the
// transfer widths together make up the stored form. The serializers below follow the same pattern.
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

// The fields 631 to 642 are the same twelve members that the assignment copies; a new member
// belongs in both places.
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
    // From here on the values are pointers. Lists and masks that reading puts into these maps
    // belong to the mapping, whose destructor releases them with delete.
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
    // The mappings read into this map become the entry's own, just like those added through
    // insert_adapter_info.
    s.transfer_map(m_adapter_map);
    s.end_object();
}
