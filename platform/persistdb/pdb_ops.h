// persistdb registry operations: generic implementations of the eight
// operations of a registration, for ordinary persistent classes
// (PDB_CLASS_OPS), abstract ones (PDB_ABSTRACT_CLASS_OPS) and built-in types
// (PDB_BUILTIN_OPS, with the PDB_BUILTIN_THUNK registration).
//
// A registry passes an ops struct to the PDB_CLASS_THUNK constructor, or
// takes single functions from it and writes its own where a class needs
// other behaviour (for example a construct operation that sets defaults).
//
// Used by vellum's registry of persistent classes and by tests.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <typeinfo>

#include "heapkit/heapkit_chunk.h"
#include "noticer/noticer.h"
#include "persistdb/pdb_segment.h"
#include "persistdb/pdb_thunk.h"

namespace pdb_detail {
// An array of count objects in one chunk block, preceded by the count as an
// unsigned 64-bit value; returns the first element. Elements are
// default-initialised (nothing at all for trivially constructible classes).
template <class T>
void* chunk_array(uint32_t count, MEM_UTILS_CHUNK_ALLOC* chunk) {
    char* block = static_cast<char*>(chunk->chunk_malloc(uint64_t(count) * sizeof(T) + 8, alignof(T)));
    const uint64_t n = count;
    std::memcpy(block, &n, sizeof n);
    T* first = reinterpret_cast<T*>(block + 8);
    if constexpr (!std::is_trivially_default_constructible_v<T>) {
        uint32_t built = 0;
        try {
            for (; built < count; ++built) ::new (static_cast<void*>(first + built)) T;
        } catch (...) {
            while (built) first[--built].~T();
            throw;
        }
    }
    return first;
}

inline void* zeroed_bytes(uint32_t n) {
    void* p = std::calloc(n ? n : 1, 1);
    if (!p) throw std::bad_alloc();
    return p;
}

inline void* zeroed_object(const PDB_THUNK_INFO* thunk, MEM_UTILS_CHUNK_ALLOC* chunk) {
    if (chunk) return chunk->chunk_malloc(thunk->size(), 8);
    void* p = ::operator new(size_t(thunk->size()));
    std::memset(p, 0, size_t(thunk->size()));
    return p;
}
}  // namespace pdb_detail

// Operations of an ordinary persistent class T. Objects are created on
// zero-filled storage and value-initialised (so classes without a
// user-provided constructor start all zero); heap arrays are new T[n]().
// Polymorphic classes (derived from PDB_VIRTUAL_OBJECT_BASE) serialize,
// report their registration and their complete object through their
// virtual functions.
template <class T>
struct PDB_CLASS_OPS {
    static constexpr bool polymorphic = std::is_base_of_v<PDB_VIRTUAL_OBJECT_BASE, T>;

    static void* allocate_bytes(const PDB_THUNK_INFO*, uint32_t n_bytes) { return pdb_detail::zeroed_bytes(n_bytes); }
    static void* allocate_one(const PDB_THUNK_INFO* thunk, MEM_UTILS_CHUNK_ALLOC* chunk) {
        return pdb_detail::zeroed_object(thunk, chunk);
    }
    static void* new_array(const PDB_THUNK_INFO*, uint32_t count, MEM_UTILS_CHUNK_ALLOC* chunk) {
        if (chunk && chunk->chunk_allocation_is_enabled()) return pdb_detail::chunk_array<T>(count, chunk);
        return new T[count]();
    }
    static void construct(void* object) { ::new (object) T(); }
    static void destroy(void* object) { static_cast<T*>(object)->~T(); }
    static void serialize(PDB_SEGMENT& segment, void* object) {
        if constexpr (polymorphic)
            static_cast<T*>(object)->serialize(segment);
        else
            *static_cast<T*>(object) << segment;
    }
    static const PDB_THUNK_INFO* dynamic_thunk(const void* object) {
        if constexpr (polymorphic)
            return static_cast<const T*>(object)->pdb_thunk_info();
        else
            return T::pdb_thunk();
    }
    static const void* complete_object(const void* object) {
        if constexpr (polymorphic)
            return static_cast<const T*>(object)->pdb_this_ptr();
        else
            return object;
    }
};

// Operations of an abstract persistent class: the three create operations
// report an internal error with the module, file and line of the class's
// registration; the others work as for polymorphic classes.
template <class T>
struct PDB_ABSTRACT_CLASS_OPS : PDB_CLASS_OPS<T> {
    static void* allocate_one(const PDB_THUNK_INFO* thunk, MEM_UTILS_CHUNK_ALLOC*) {
        MSG_INTERNAL_ERROR::report("Class was declared abstract, but it is not.\n", thunk->module(), thunk->file(),
                                   thunk->line());
    }
    static void* new_array(const PDB_THUNK_INFO* thunk, uint32_t, MEM_UTILS_CHUNK_ALLOC*) {
        MSG_INTERNAL_ERROR::report("Class was declared abstract, but it is not 2.\n", thunk->module(), thunk->file(),
                                   thunk->line());
    }
    static void construct(void*) {
        const PDB_THUNK_INFO* thunk = T::pdb_thunk();
        MSG_INTERNAL_ERROR::report("Class was declared abstract, but it is not 3.\n", thunk->module(), thunk->file(),
                                   thunk->line());
    }
};

// Operations of a built-in type: an 8/16/32-bit integer (its transfer of
// that width), a pointer to a persistent class (object pointer transfer), or
// a vector (collection transfer). Arrays always come from the heap; destroy
// runs the type's destructor, so a vector of pointers frees only its own
// storage.
template <class T>
struct PDB_BUILTIN_OPS {
    static void* allocate_bytes(const PDB_THUNK_INFO*, uint32_t n_bytes) { return pdb_detail::zeroed_bytes(n_bytes); }
    static void* allocate_one(const PDB_THUNK_INFO* thunk, MEM_UTILS_CHUNK_ALLOC* chunk) {
        return pdb_detail::zeroed_object(thunk, chunk);
    }
    static void* new_array(const PDB_THUNK_INFO*, uint32_t count, MEM_UTILS_CHUNK_ALLOC*) { return new T[count](); }
    static void construct(void* object) { ::new (object) T(); }
    static void destroy(void* object) { static_cast<T*>(object)->~T(); }
    static void serialize(PDB_SEGMENT& segment, void* object) {
        T& v = *static_cast<T*>(object);
        if constexpr (pdb_detail::is_plain_int<T> && sizeof(T) == 1) {
            segment.transfer_8(&v);
        } else if constexpr (pdb_detail::is_plain_int<T> && sizeof(T) == 2) {
            segment.transfer_16(&v);
        } else if constexpr (pdb_detail::is_plain_int<T> && sizeof(T) == 4) {
            segment.transfer_32(&v);
        } else if constexpr (std::is_pointer_v<T>) {
            using P = std::remove_pointer_t<T>;
            static_assert(pdb_detail::persistent_class<P>, "built-in pointers point to persistent classes");
            segment.transfer_object_ptr(&v, P::pdb_thunk());
        } else if constexpr (pdb_detail::is_vector<T>::value) {
            segment.transfer_collection(v);
        } else {
            static_assert(pdb_detail::always_false<T>, "no built-in transfer for this type");
        }
    }
    static const PDB_THUNK_INFO* dynamic_thunk(const void*) { return PDB_THUNK_INFO::find_by_type(typeid(T)); }
    static const void* complete_object(const void* object) { return object; }
};

// Registration of a built-in type: its own root, class id 0, first and
// polymorphic flags false, PDB_BUILTIN_OPS<T>.
template <class T>
class PDB_BUILTIN_THUNK : public PDB_STATIC_THUNK_INFO {
public:
    PDB_BUILTIN_THUNK(const char* module, const char* file, int line)
        : PDB_STATIC_THUNK_INFO(this, 0, PDB_BUILTIN_OPS<T>::allocate_bytes, PDB_BUILTIN_OPS<T>::allocate_one,
                                PDB_BUILTIN_OPS<T>::new_array, PDB_BUILTIN_OPS<T>::construct,
                                PDB_BUILTIN_OPS<T>::destroy, PDB_BUILTIN_OPS<T>::serialize,
                                PDB_BUILTIN_OPS<T>::dynamic_thunk, PDB_BUILTIN_OPS<T>::complete_object, false, false,
                                typeid(T), sizeof(T), module, file, line) {}
};
