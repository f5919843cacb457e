// persistdb registry: the process-wide list of registrations and its
// look-ups.
#include "persistdb/pdb_thunk.h"

#include <algorithm>
#include <cstdio>
#include <typeindex>

namespace {
// Function-local, so it exists before the first registration of any library
// and outlives the registrations made after it was built.
std::vector<const PDB_THUNK_INFO*>& registry() {
    static std::vector<const PDB_THUNK_INFO*> all;
    return all;
}
}  // namespace

// A null root makes the registration its own root, so root() is never null, and null module or
// file names become empty strings. The type is kept by address, which works because type_info
// objects live until the program ends.
PDB_THUNK_INFO::PDB_THUNK_INFO(const PDB_THUNK_INFO* root, uint32_t class_id, PDB_ALLOCATE_BYTES_FN allocate_bytes,
                               PDB_ALLOCATE_ONE_FN allocate_one, PDB_NEW_ARRAY_FN new_array,
                               PDB_CONSTRUCT_FN construct, PDB_DESTROY_FN destroy, PDB_SERIALIZE_FN serialize,
                               PDB_DYNAMIC_THUNK_FN dynamic_thunk, PDB_COMPLETE_OBJECT_FN complete_object, bool first,
                               bool polymorphic, const std::type_info& type, uint64_t size, const char* module,
                               const char* file, int line)
    : m_root(root ? root : this),
      m_class_id(class_id),
      m_allocate_bytes(allocate_bytes),
      m_allocate_one(allocate_one),
      m_new_array(new_array),
      m_construct(construct),
      m_destroy(destroy),
      m_serialize(serialize),
      m_dynamic_thunk(dynamic_thunk),
      m_complete_object(complete_object),
      m_first(first),
      m_polymorphic(polymorphic),
      m_type(&type),
      m_size(size),
      m_module(module ? module : ""),
      m_file(file ? file : ""),
      m_line(line) {
    // The derived constructors have not run yet, so an abstract class is already listed here
    // before mark_abstract() sets its flag.
    registry().push_back(this);
}

PDB_THUNK_INFO::~PDB_THUNK_INFO() {
    auto& all = registry();
    // Searches from the back because static objects are destroyed in reverse order, which puts the
    // match at or near the end.
    auto it = std::find(all.rbegin(), all.rend(), this);
    // A reverse iterator's base() is one past its element, hence the step: in {A, B, C} with `it`
    // at C, base() is end() and std::next(it).base() is C.
    if (it != all.rend()) all.erase(std::next(it).base());
}

PDB_VIRTUAL_THUNK_INFO::~PDB_VIRTUAL_THUNK_INFO() = default;
PDB_STATIC_THUNK_INFO::~PDB_STATIC_THUNK_INFO() = default;
PDB_VIRTUAL_OBJECT_BASE::~PDB_VIRTUAL_OBJECT_BASE() = default;
PDB_VIRTUAL_OBJECT::~PDB_VIRTUAL_OBJECT() = default;

// Returns a copy of the list, so later registrations don't disturb a caller's loop; the pointers
// still belong to their registrations.
std::vector<const PDB_THUNK_INFO*> PDB_THUNK_INFO::registered() { return registry(); }

std::vector<const PDB_THUNK_INFO*> PDB_THUNK_INFO::find_by_id(uint32_t class_id) {
    std::vector<const PDB_THUNK_INFO*> found;
    for (const PDB_THUNK_INFO* t : registry())
        if (t->m_class_id == class_id) found.push_back(t);
    return found;
}

// Compares type identity, not type_info addresses; if several registrations share a type, the
// earliest wins.
const PDB_THUNK_INFO* PDB_THUNK_INFO::find_by_type(const std::type_info& type) {
    const std::type_index wanted(type);
    for (const PDB_THUNK_INFO* t : registry())
        if (std::type_index(*t->m_type) == wanted) return t;
    return nullptr;
}

// Say A has id 0x10 and B has id 0x20 with root A. Id 0x20 where A is expected gives B, but 0x10
// where B is expected throws, since A's root is A. Only the direct root is compared, and a null
// `expected` matches nothing.
const PDB_THUNK_INFO* PDB_THUNK_INFO::resolve(uint32_t class_id, const PDB_THUNK_INFO* expected) {
    const PDB_THUNK_INFO* only = nullptr;
    size_t n = 0;
    bool expected_carries_id = false;
    for (const PDB_THUNK_INFO* t : registry()) {
        if (t->m_class_id != class_id) continue;
        ++n;
        if (!only) only = t;
        if (t == expected) expected_carries_id = true;
    }
    char text[128];
    if (n == 0) {
        std::snprintf(text, sizeof text, "unknown class id 0x%08X", class_id);
        // Must not return: `only` is still null and is read through below.
        pdb_throw_error(text);
    }
    const PDB_THUNK_INFO* chosen = nullptr;
    // Tested before the ambiguity check, so an expected registration wins even when others share
    // its id.
    if (expected_carries_id) {
        chosen = expected;
    } else if (n > 1) {
        std::snprintf(text, sizeof text, "ambiguous class id 0x%08X", class_id);
        pdb_throw_error(text);
    } else if (only->m_root == expected && expected) {
        chosen = only;
    } else {
        std::snprintf(text, sizeof text, "class id 0x%08X where 0x%08X was expected", class_id,
                      expected ? expected->m_class_id : 0u);
        pdb_throw_error(text);
    }
    // Applies to the expected registration too: an abstract class's own id is refused, while a
    // concrete class naming it as root passes.
    if (chosen->m_abstract) {
        std::snprintf(text, sizeof text, "class id 0x%08X is abstract", class_id);
        pdb_throw_error(text);
    }
    return chosen;
}
