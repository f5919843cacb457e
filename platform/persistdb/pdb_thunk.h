// persistdb registry: the registration records of persistent classes and
// built-in types, the polymorphic object base, and generic implementations of
// the eight registration operations.
//
// Each persistent class owns one static PDB_CLASS_THUNK<T> (abstract classes
// a PDB_ABSTRACT_CLASS_THUNK<T>); built-in types (integers, containers) a
// PDB_BUILTIN_THUNK<T>. Constructing a registration adds it to the registry,
// destroying it removes it. The registry is a function-local static, so the
// registrations of one library are added in the order their static objects
// are built and removed in reverse. Look-ups go by class id (one id may carry
// several registrations) or by type identity.
//
// The operations are plain functions handed over at construction (PDB_*_FN);
// PDB_CLASS_OPS<T>, PDB_ABSTRACT_CLASS_OPS<T> and PDB_BUILTIN_OPS<T> (in
// pdb_ops.h) implement them generically. The framework reads objects by
// allocate-one + construct + serialize, and writes them by dynamic
// registration + complete object + serialize.
//
// Used by vellum's registry of persistent classes and by the segments.
#pragma once

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "persistdb/pdb_error.h"

class PDB_SEGMENT;
class PDB_THUNK_INFO;
class MEM_UTILS_CHUNK_ALLOC;

// 1. n zero-filled bytes from the heap (std::calloc; release with std::free).
using PDB_ALLOCATE_BYTES_FN = void* (*)(const PDB_THUNK_INFO* thunk, uint32_t n_bytes);
// 2. Storage for one object of the registration's size: chunk_malloc(size, 8)
//    of the allocator when one is given, else zero-filled ::operator new(size)
//    (so that `delete` releases it after construction).
using PDB_ALLOCATE_ONE_FN = void* (*)(const PDB_THUNK_INFO* thunk, MEM_UTILS_CHUNK_ALLOC* chunk);
// 3. An array of count default-constructed objects (heap arrays come from
//    new T[count]() and are released with delete[]).
using PDB_NEW_ARRAY_FN = void* (*)(const PDB_THUNK_INFO* thunk, uint32_t count, MEM_UTILS_CHUNK_ALLOC* chunk);
// 4. Default-construct an object in the storage at the address.
using PDB_CONSTRUCT_FN = void (*)(void* object);
// 5. Destroy the object at the address without freeing its storage.
using PDB_DESTROY_FN = void (*)(void* object);
// 6. Transfer the object's fields through the segment.
using PDB_SERIALIZE_FN = void (*)(PDB_SEGMENT& segment, void* object);
// 7. The registration of the object's most-derived class.
using PDB_DYNAMIC_THUNK_FN = const PDB_THUNK_INFO* (*)(const void* object);
// 8. The address of the complete object.
using PDB_COMPLETE_OBJECT_FN = const void* (*)(const void* object);

class PDB_API PDB_THUNK_INFO {
public:
    // The 17 values of a registration, in this order.
    PDB_THUNK_INFO(const PDB_THUNK_INFO* root, uint32_t class_id, PDB_ALLOCATE_BYTES_FN allocate_bytes,
                   PDB_ALLOCATE_ONE_FN allocate_one, PDB_NEW_ARRAY_FN new_array, PDB_CONSTRUCT_FN construct,
                   PDB_DESTROY_FN destroy, PDB_SERIALIZE_FN serialize, PDB_DYNAMIC_THUNK_FN dynamic_thunk,
                   PDB_COMPLETE_OBJECT_FN complete_object, bool first, bool polymorphic, const std::type_info& type,
                   uint64_t size, const char* module, const char* file, int line);
    // Removes the registration from the registry.
    virtual ~PDB_THUNK_INFO();
    PDB_THUNK_INFO(const PDB_THUNK_INFO&) = delete;
    PDB_THUNK_INFO& operator=(const PDB_THUNK_INFO&) = delete;

    // The registration of the class itself, or of the base it derives from
    // (for classes that share their base's archive form).
    const PDB_THUNK_INFO* root() const { return m_root; }
    uint32_t class_id() const { return m_class_id; }
    bool first_flag() const { return m_first; }
    bool is_polymorphic() const { return m_polymorphic; }
    // Set by PDB_ABSTRACT_CLASS_THUNK: readers never create such objects.
    bool is_abstract() const { return m_abstract; }
    const std::type_info& type() const { return *m_type; }
    uint64_t size() const { return m_size; }
    const char* module() const { return m_module; }
    const char* file() const { return m_file; }
    int line() const { return m_line; }

    // The eight operations.
    void* allocate_bytes(uint32_t n_bytes) const { return m_allocate_bytes(this, n_bytes); }
    void* allocate_one(MEM_UTILS_CHUNK_ALLOC* chunk) const { return m_allocate_one(this, chunk); }
    void* new_array(uint32_t count, MEM_UTILS_CHUNK_ALLOC* chunk) const { return m_new_array(this, count, chunk); }
    void construct(void* object) const { m_construct(object); }
    void destroy(void* object) const { m_destroy(object); }
    void serialize(PDB_SEGMENT& segment, void* object) const { m_serialize(segment, object); }
    const PDB_THUNK_INFO* dynamic_thunk(const void* object) const { return m_dynamic_thunk(object); }
    const void* complete_object(const void* object) const { return m_complete_object(object); }

    // Registry look-ups. registered() lists every registration in
    // registration order.
    static std::vector<const PDB_THUNK_INFO*> registered();
    static std::vector<const PDB_THUNK_INFO*> find_by_id(uint32_t class_id);
    static const PDB_THUNK_INFO* find_by_type(const std::type_info& type);

    // The registration an archive's class id stands for, where a field
    // expects `expected`: the expected registration when it carries the id,
    // else the only registration with that id, which must be `expected` or
    // name it as root. Throws PDB_ERRC for an unknown, ambiguous, wrong-type
    // or abstract class id.
    static const PDB_THUNK_INFO* resolve(uint32_t class_id, const PDB_THUNK_INFO* expected);

protected:
    void mark_abstract() { m_abstract = true; }

private:
    const PDB_THUNK_INFO* m_root;
    uint32_t m_class_id;
    PDB_ALLOCATE_BYTES_FN m_allocate_bytes;
    PDB_ALLOCATE_ONE_FN m_allocate_one;
    PDB_NEW_ARRAY_FN m_new_array;
    PDB_CONSTRUCT_FN m_construct;
    PDB_DESTROY_FN m_destroy;
    PDB_SERIALIZE_FN m_serialize;
    PDB_DYNAMIC_THUNK_FN m_dynamic_thunk;
    PDB_COMPLETE_OBJECT_FN m_complete_object;
    bool m_first;
    bool m_polymorphic;
    bool m_abstract = false;
    const std::type_info* m_type;
    uint64_t m_size;
    const char* m_module;
    const char* m_file;
    int m_line;
};

// What an object reports as its registration (pdb_thunk_info()).
class PDB_API PDB_VIRTUAL_THUNK_INFO : public PDB_THUNK_INFO {
public:
    using PDB_THUNK_INFO::PDB_THUNK_INFO;
    ~PDB_VIRTUAL_THUNK_INFO() override;
};

// What a class reports as its own registration (static pdb_thunk()).
class PDB_API PDB_STATIC_THUNK_INFO : public PDB_VIRTUAL_THUNK_INFO {
public:
    using PDB_VIRTUAL_THUNK_INFO::PDB_VIRTUAL_THUNK_INFO;
    ~PDB_STATIC_THUNK_INFO() override;
};

// The registration of a persistent class T (its static member s_thunk).
// Besides the 17 values, it can be built from an operations struct (such as
// PDB_CLASS_OPS<T>, pdb_ops.h) whose static functions are the eight
// operations; the type identity and size are then those of T.
template <class T>
class PDB_CLASS_THUNK : public PDB_STATIC_THUNK_INFO {
public:
    using PDB_STATIC_THUNK_INFO::PDB_STATIC_THUNK_INFO;
    template <class OPS>
    PDB_CLASS_THUNK(const PDB_THUNK_INFO* root, uint32_t class_id, OPS, bool first, bool polymorphic,
                    const char* module, const char* file, int line)
        : PDB_STATIC_THUNK_INFO(root, class_id, OPS::allocate_bytes, OPS::allocate_one, OPS::new_array,
                                OPS::construct, OPS::destroy, OPS::serialize, OPS::dynamic_thunk,
                                OPS::complete_object, first, polymorphic, typeid(T), sizeof(T), module, file,
                                line) {}
};

// The registration of an abstract persistent class: readers refuse its class
// id, and its create operations (PDB_ABSTRACT_CLASS_OPS) report an internal
// error when called directly.
template <class T>
class PDB_ABSTRACT_CLASS_THUNK : public PDB_STATIC_THUNK_INFO {
public:
    PDB_ABSTRACT_CLASS_THUNK(const PDB_THUNK_INFO* root, uint32_t class_id, PDB_ALLOCATE_BYTES_FN allocate_bytes,
                             PDB_ALLOCATE_ONE_FN allocate_one, PDB_NEW_ARRAY_FN new_array,
                             PDB_CONSTRUCT_FN construct, PDB_DESTROY_FN destroy, PDB_SERIALIZE_FN serialize,
                             PDB_DYNAMIC_THUNK_FN dynamic_thunk, PDB_COMPLETE_OBJECT_FN complete_object, bool first,
                             bool polymorphic, const std::type_info& type, uint64_t size, const char* module,
                             const char* file, int line)
        : PDB_STATIC_THUNK_INFO(root, class_id, allocate_bytes, allocate_one, new_array, construct, destroy,
                                serialize, dynamic_thunk, complete_object, first, polymorphic, type, size, module,
                                file, line) {
        mark_abstract();
    }
    template <class OPS>
    PDB_ABSTRACT_CLASS_THUNK(const PDB_THUNK_INFO* root, uint32_t class_id, OPS, bool first, bool polymorphic,
                             const char* module, const char* file, int line)
        : PDB_STATIC_THUNK_INFO(root, class_id, OPS::allocate_bytes, OPS::allocate_one, OPS::new_array,
                                OPS::construct, OPS::destroy, OPS::serialize, OPS::dynamic_thunk,
                                OPS::complete_object, first, polymorphic, typeid(T), sizeof(T), module, file,
                                line) {
        mark_abstract();
    }
};

// Base classes of polymorphic persistent classes. The virtual functions come
// in this slot order: destructor, serialize, pdb_thunk_info, pdb_this_ptr.
// The framework assumes that a pointer to a polymorphic persistent object and
// the address of its complete object are the same (single inheritance from
// PDB_VIRTUAL_OBJECT).
class PDB_API PDB_OBJECT_BASE {};

class PDB_API PDB_VIRTUAL_OBJECT_BASE : public PDB_OBJECT_BASE {
public:
    virtual ~PDB_VIRTUAL_OBJECT_BASE();
    virtual void serialize(PDB_SEGMENT& segment) = 0;
    virtual const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const = 0;
    virtual const void* pdb_this_ptr() const = 0;
};

class PDB_API PDB_VIRTUAL_OBJECT : public PDB_VIRTUAL_OBJECT_BASE {
public:
    ~PDB_VIRTUAL_OBJECT() override;
};
