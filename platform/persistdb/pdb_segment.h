// persistdb segments: the object through which a serializer writes its
// record into an archive segment or reads it back.
//
// PDB_BASE_SEGMENT holds the state a serializer sets (reading flag, field
// name and number, the shared element index, the root type name) and the
// primitive transfers: begin/end object, begin/end collection, 8/16/32/64-bit
// values, Boolean, count, short count, string characters and byte blocks.
// PDB_SEGMENT_TEMPLATE adds the typed transfers built on them: counted
// arrays, the three pointer forms, computed counts, strings, vectors, deques
// and ordered maps. PDB_SEGMENT is what serialize() receives; the archive
// reader and writer (pdb_archive.cpp) and the recording segment derive from
// it and supply only the encoding hooks (do_*).
//
// Reading never trusts the archive: every count is checked against the bytes
// left before anything is allocated, and every transfer checks the kind and
// field number the writer stored. Failures throw TESSALY_EXCEPTION with a
// PDB_ERRC. Fields are released before they are read into (pointers with
// delete, arrays with delete[], containers with their owned elements), and an
// object is stored in its field as soon as it exists, so a failed read leaves
// everything reachable from the root for the root's destructor.
//
// Used by the serializers of every persistent class.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <gsl/span>
#include <map>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "persistdb/pdb_error.h"
#include "persistdb/pdb_thunk.h"

static_assert(std::endian::native == std::endian::little,
              "persistdb copies little-endian archive values straight into memory");

class MEM_UTILS_CHUNK_ALLOC;

// The transfer kinds; each encoded transfer carries one.
enum class PDB_KIND : uint8_t {
    BEGIN_OBJECT = 1,
    END_OBJECT = 2,
    BEGIN_COLLECTION = 3,
    END_COLLECTION = 4,
    U8 = 5,
    U16 = 6,
    U32 = 7,
    U64 = 8,
    BOOL = 9,
    COUNT = 10,
    SHORT_COUNT = 11,
    CHARS = 12,
    BYTES = 13,
    ARRAY = 14,
    RECORD_PTR = 15,
    OBJECT_PTR = 16,
    CONTAINER_PTR = 17,
};
PDB_API const char* pdb_kind_name(PDB_KIND kind);

// Collections, maps and arrays hold fewer elements than this.
inline constexpr uint32_t PDB_MAX_COLLECTION_SIZE = 0x3FFFFFFF;
// Objects and collections nest at most this deep.
inline constexpr unsigned PDB_MAX_DEPTH = 64;
// Encoded size of a transfer's kind and field number.
inline constexpr uint64_t PDB_TRANSFER_HEADER_BYTES = 5;

// Marks a transfer of a size field that an earlier transfer of the same
// record already carried: on reading, a value other than the one held is a
// read failure ("n == cn").
struct PDB_REPEAT_TAG {
    explicit constexpr PDB_REPEAT_TAG() = default;
};
inline constexpr PDB_REPEAT_TAG PDB_REPEAT{};

class PDB_API PDB_BASE_SEGMENT {
public:
    virtual ~PDB_BASE_SEGMENT();
    PDB_BASE_SEGMENT(const PDB_BASE_SEGMENT&) = delete;
    PDB_BASE_SEGMENT& operator=(const PDB_BASE_SEGMENT&) = delete;

    // True while an archive is read into objects, false while writing.
    bool is_reading() const { return m_reading; }

    // The current field, set by the serializer before every transfer.
    void set_name(const char* name) { m_name = name ? name : ""; }
    void set_number(uint32_t number) {
        m_number = number;
        m_stored_number = number;
    }
    void set_field(const char* name, uint32_t number) {
        set_name(name);
        set_number(number);
    }
    // For transfers that a reader names differently from the writer: the
    // archive carries stored_number, the segment reports number.
    void set_field(const char* name, uint32_t number, uint32_t stored_number) {
        set_name(name);
        m_number = number;
        m_stored_number = stored_number;
    }
    const char* name() const { return m_name; }
    uint32_t number() const { return m_number; }
    uint32_t stored_number() const { return m_stored_number; }

    // The element index shared by all (nested) collections.
    void set_index(int32_t index) { m_index = index; }
    int32_t index() const { return m_index; }

    // Writing: the name stored with the segment. Reading: must equal the
    // stored name, else PDB_ERRC.
    void set_root_type_name(const std::string& name);
    const std::string& root_type_name() const { return m_root_type_name; }

    MEM_UTILS_CHUNK_ALLOC* chunk_allocator() const { return m_chunk; }
    unsigned depth() const { return m_depth; }

    // Primitive transfers.
    void begin_object(const PDB_THUNK_INFO* thunk, void* object);
    void end_object();
    void begin_collection();
    void end_collection();
    void transfer_8(uint8_t* field);
    void transfer_16(uint16_t* field);
    void transfer_16(uint16_t* field, PDB_REPEAT_TAG);
    void transfer_32(uint32_t* field);
    void transfer_32(uint32_t* field, PDB_REPEAT_TAG);
    void transfer_64(uint64_t* field);
    // Writing returns value; reading returns the value read.
    bool transfer_bool(bool value);
    void transfer_count(uint32_t* value);
    void transfer_count(uint32_t* value, PDB_REPEAT_TAG);
    void transfer_short_count(uint16_t* value);
    void transfer_short_count(uint16_t* value, PDB_REPEAT_TAG);
    // Reading leaves exactly `length` characters in the text.
    void transfer_chars(uint32_t length, std::string& text);
    // The whole block, whatever its content.
    void transfer_bytes(gsl::span<uint8_t> block);

    // A length-prefixed string: count transfer of the length, then the
    // characters. Writing a string of 0x7FFFFFFF characters or more is an
    // internal error.
    void transfer_string(std::string& text);
    // Count transfer of a count computed from other fields; reading fails
    // with "n == cn" when the archive holds another. Returns the count.
    uint32_t transfer_computed_count(uint32_t expected);

    // Bytes not yet decoded (reading), or UINT64_MAX (writing).
    uint64_t bytes_left() const { return do_bytes_left(); }
    // Reading: fails unless count elements of at least min_bytes_each fit in
    // the bytes left. Writing: nothing.
    void check_count(uint64_t count, uint64_t min_bytes_each);
    // Throws PDB_ERRC with the condition and the current position.
    [[noreturn]] void fail(const std::string& condition) const;

protected:
    PDB_BASE_SEGMENT(bool reading, MEM_UTILS_CHUNK_ALLOC* chunk);

    // Encoding hooks. Writing segments emit, reading segments decode and
    // check the kind and stored field number of every transfer.
    virtual void do_tag(PDB_KIND kind) = 0;  // END_OBJECT, BEGIN/END_COLLECTION
    // BEGIN_OBJECT (class id), U8..U64, BOOL, COUNT, SHORT_COUNT.
    virtual void do_value(PDB_KIND kind, void* value, unsigned width) = 0;
    virtual void do_chars(uint32_t length, std::string& text) = 0;
    virtual void do_bytes(uint8_t* data, uint64_t size) = 0;
    virtual void do_array_header(uint32_t count, bool plain, uint32_t width) = 0;
    virtual void do_array_data(void* data, uint64_t size) = 0;
    virtual void do_pointer(PDB_KIND kind, bool& present, uint32_t& class_id) = 0;
    virtual void do_root_type_name(const std::string&) {}
    virtual uint64_t do_bytes_left() const { return UINT64_MAX; }
    virtual int64_t do_position() const { return -1; }

    // Steps shared by the typed transfers.
    void array_header(uint32_t count, bool plain, uint32_t width) { do_array_header(count, plain, width); }
    void array_data(void* data, uint64_t size) {
        if (size) do_array_data(data, size);
    }
    void write_pointer(PDB_KIND kind, const PDB_THUNK_INFO* expected, const PDB_THUNK_INFO* dynamic,
                       const void* complete);
    // Null for a null pointer; else the registration to create.
    const PDB_THUNK_INFO* read_pointer(PDB_KIND kind, const PDB_THUNK_INFO* expected);
    void* create_object(const PDB_THUNK_INFO* thunk);
    void serialize_object(const PDB_THUNK_INFO* thunk, void* object);

private:
    void enter();
    void leave();

    bool m_reading;
    MEM_UTILS_CHUNK_ALLOC* m_chunk;
    const char* m_name = "";
    uint32_t m_number = 0;
    uint32_t m_stored_number = 0;
    int32_t m_index = -1;
    unsigned m_depth = 0;
    std::string m_root_type_name;
    std::vector<const void*> m_open_objects;  // objects being written, for the cycle check
};

// The segment kind of device-database archives.
class PDB_API PDB_DDB_SEG_BASE : public PDB_BASE_SEGMENT {
public:
    // Segment kind under which device-database segments are stored.
    static constexpr const char* extension = "ddb";

protected:
    using PDB_BASE_SEGMENT::PDB_BASE_SEGMENT;
};

class PDB_SEGMENT;

namespace pdb_detail {
template <class T>
inline constexpr bool is_plain_int = std::is_integral_v<T> && !std::is_same_v<T, bool>;
template <class T>
inline constexpr bool is_value = is_plain_int<T> || std::is_enum_v<T>;
template <class T>
struct is_vector : std::false_type {};
template <class E, class A>
struct is_vector<std::vector<E, A>> : std::true_type {};
template <class T>
struct is_deque : std::false_type {};
template <class E, class A>
struct is_deque<std::deque<E, A>> : std::true_type {};
template <class T>
concept persistent_class = requires { T::pdb_thunk(); };
template <class>
inline constexpr bool always_false = false;

// Releases what a pointer field owns: a persistent object, or a container
// together with the objects its pointer elements own.
template <class T>
void release(T* p) {
    if (!p) return;
    if constexpr (is_vector<T>::value || is_deque<T>::value) {
        if constexpr (std::is_pointer_v<typename T::value_type>) {
            for (auto* e : *p) release(e);
        }
    }
    delete p;
}
}  // namespace pdb_detail

template <class BASE>
class PDB_API PDB_SEGMENT_TEMPLATE : public BASE {
public:
    using BASE::transfer_16;
    using BASE::transfer_32;
    using BASE::transfer_64;
    using BASE::transfer_8;
    using BASE::transfer_count;
    using BASE::transfer_short_count;

    // Typed forms of the value transfers for any integer or enumeration of
    // the transfer's width (bool excluded: use transfer_bool).
    template <class T>
        requires(pdb_detail::is_value<T> && sizeof(T) == 1)
    void transfer_8(T* field) {
        via<uint8_t>(field, [this](uint8_t* v) { BASE::transfer_8(v); });
    }
    template <class T>
        requires(pdb_detail::is_value<T> && sizeof(T) == 2)
    void transfer_16(T* field) {
        via<uint16_t>(field, [this](uint16_t* v) { BASE::transfer_16(v); });
    }
    template <class T>
        requires(pdb_detail::is_value<T> && sizeof(T) == 2)
    void transfer_16(T* field, PDB_REPEAT_TAG r) {
        via<uint16_t>(field, [this, r](uint16_t* v) { BASE::transfer_16(v, r); });
    }
    template <class T>
        requires(pdb_detail::is_value<T> && sizeof(T) == 4)
    void transfer_32(T* field) {
        via<uint32_t>(field, [this](uint32_t* v) { BASE::transfer_32(v); });
    }
    template <class T>
        requires(pdb_detail::is_value<T> && sizeof(T) == 4)
    void transfer_32(T* field, PDB_REPEAT_TAG r) {
        via<uint32_t>(field, [this, r](uint32_t* v) { BASE::transfer_32(v, r); });
    }
    template <class T>
        requires(pdb_detail::is_value<T> && sizeof(T) == 8)
    void transfer_64(T* field) {
        via<uint64_t>(field, [this](uint64_t* v) { BASE::transfer_64(v); });
    }
    // Count transfers also carry enumeration fields.
    template <class T>
        requires(pdb_detail::is_value<T> && sizeof(T) == 4)
    void transfer_count(T* field) {
        via<uint32_t>(field, [this](uint32_t* v) { BASE::transfer_count(v); });
    }
    template <class T>
        requires(pdb_detail::is_value<T> && sizeof(T) == 4)
    void transfer_count(T* field, PDB_REPEAT_TAG r) {
        via<uint32_t>(field, [this, r](uint32_t* v) { BASE::transfer_count(v, r); });
    }
    template <class T>
        requires(pdb_detail::is_value<T> && sizeof(T) == 2)
    void transfer_short_count(T* field) {
        via<uint16_t>(field, [this](uint16_t* v) { BASE::transfer_short_count(v); });
    }
    template <class T>
        requires(pdb_detail::is_value<T> && sizeof(T) == 2)
    void transfer_short_count(T* field, PDB_REPEAT_TAG r) {
        via<uint16_t>(field, [this, r](uint16_t* v) { BASE::transfer_short_count(v, r); });
    }

    // One byte block over a fixed array or plain value, whatever its content.
    template <class T>
        requires std::is_trivially_copyable_v<T>
    void transfer_block(T& fixed) {
        this->transfer_bytes(gsl::span<uint8_t>(reinterpret_cast<uint8_t*>(&fixed), sizeof(T)));
    }

    // Counted array through a pointer: count elements described by the
    // element registration. Plain elements (8/16/32-bit integers) go as one
    // block; others one by one through the registration's serialize. A
    // count of 0 reads as a null pointer. Arrays are made by the registration's
    // new-array operation and released with delete[].
    template <class T>
    void transfer_array(T** array, const PDB_THUNK_INFO* element, uint32_t count, bool /*reserved*/, bool plain) {
        if (!element) pdb_internal_error("element registration != NULL");
        if (element->size() != sizeof(T)) pdb_internal_error("element registration size == sizeof(element)");
        if (plain && !pdb_detail::is_plain_int<T>) pdb_internal_error("plain array elements are integers");
        if (count >= PDB_MAX_COLLECTION_SIZE) {
            if (this->is_reading()) pdb_internal_error("size < PDB_MAX_COLLECTION_SIZE");
            pdb_internal_error("array count < PDB_MAX_COLLECTION_SIZE");
        }
        if (!this->is_reading()) {
            if (count && !*array) pdb_internal_error("array != NULL");
            this->array_header(count, plain, uint32_t(sizeof(T)));
            if (plain)
                this->array_data(*array, uint64_t(count) * sizeof(T));
            else
                for (uint32_t i = 0; i < count; ++i) element->serialize(self(), (void*)(*array + i));
            return;
        }
        delete[] *array;
        *array = nullptr;
        this->array_header(count, plain, uint32_t(sizeof(T)));
        if (count == 0) return;
        this->check_count(count, plain ? sizeof(T) : PDB_TRANSFER_HEADER_BYTES + 1);
        T* a = static_cast<T*>(element->new_array(count, plain ? nullptr : this->chunk_allocator()));
        *array = a;
        if (plain)
            this->array_data(a, uint64_t(count) * sizeof(T));
        else
            for (uint32_t i = 0; i < count; ++i) element->serialize(self(), (void*)(a + i));
    }

    // Pointer to a non-polymorphic record, with the record's registration.
    template <class T>
    void transfer_record_ptr(T** field, const PDB_THUNK_INFO* thunk) {
        pointer(PDB_KIND::RECORD_PTR, field, thunk);
    }
    // Pointer to any persistent object (polymorphic ones by their class id).
    template <class T>
    void transfer_object_ptr(T** field, const PDB_THUNK_INFO* thunk) {
        pointer(PDB_KIND::OBJECT_PTR, field, thunk);
    }
    // Pointer to a container, with the container's built-in registration.
    template <class C>
    void transfer_container_ptr(C** field, const PDB_THUNK_INFO* thunk) {
        pointer(PDB_KIND::CONTAINER_PTR, field, thunk);
    }

    // Vector: count, begin collection, then the elements: 8/16/32-bit
    // integers as one byte block under "Val"; enumerations (count), record
    // pointers (object pointer), records (in place) and inner vectors one by
    // one under "val" 80; then element index -1 and end collection.
    template <class E, class A>
    void transfer_collection(std::vector<E, A>& v) {
        constexpr bool block = pdb_detail::is_plain_int<E> && (sizeof(E) == 1 || sizeof(E) == 2 || sizeof(E) == 4);
        const uint32_t count = collection_count(v.size());
        this->begin_collection();
        if (this->is_reading()) {
            release_elements(v);
            this->check_count(count, block ? sizeof(E) : min_element_bytes<E>());
            v.resize(count);
        }
        this->set_index(0);
        this->set_name("Val");
        if constexpr (block) {
            this->transfer_bytes(gsl::span<uint8_t>(reinterpret_cast<uint8_t*>(v.data()), size_t(count) * sizeof(E)));
        } else {
            for (uint32_t i = 0; i < count; ++i) {
                this->set_field("val", 80);
                element(v[i]);
                this->set_index(this->index() + 1);
            }
        }
        this->set_index(-1);
        this->end_collection();
    }

    // Deque of 16-bit integers: per element "*itr" 359, 16-bit transfer.
    template <class E, class A>
        requires(pdb_detail::is_plain_int<E> && sizeof(E) == 2)
    void transfer_collection(std::deque<E, A>& d) {
        const uint32_t count = collection_count(d.size());
        this->begin_collection();
        if (this->is_reading()) {
            d.clear();
            this->check_count(count, PDB_TRANSFER_HEADER_BYTES + 2);
            d.resize(count);
        }
        this->set_index(0);
        this->set_name("Val");
        for (E& e : d) {
            this->set_field("*itr", 359);
            transfer_16(&e);
            this->set_index(this->index() + 1);
        }
        this->set_index(-1);
        this->end_collection();
    }

    // Ordered map: count, begin collection, entries (reading: "pair1.first"
    // 525 / "(*itr).second" 528; writing in key order:
    // "const_cast<Key&>((*itr).first)" 539 / "(*itr).second" 541), element
    // index -1, end collection. Reading fails with "size == (UINT)_map.size()"
    // when a key repeats. Keys: 16-bit, 32-bit, enumeration (count) or string;
    // values: object pointer, container pointer or embedded deque.
    template <class K, class V, class C, class A>
    void transfer_map(std::map<K, V, C, A>& m) {
        const uint32_t count = collection_count(m.size());
        this->begin_collection();
        if (this->is_reading()) {
            for (auto& entry : m) release_value(entry.second);
            m.clear();
            this->check_count(count, 2 * PDB_TRANSFER_HEADER_BYTES);
            for (uint32_t i = 0; i < count; ++i) {
                this->set_field("pair1.first", 525, 539);
                K key{};
                map_key(key);
                auto it = m.try_emplace(std::move(key)).first;
                this->set_field("(*itr).second", 528, 541);
                map_value(it->second);
                this->set_index(this->index() + 1);
            }
            if (m.size() != count) pdb_internal_error("size == (UINT)_map.size()");
        } else {
            for (auto& entry : m) {
                this->set_field("const_cast<Key&>((*itr).first)", 539);
                K key = entry.first;
                map_key(key);
                this->set_field("(*itr).second", 541);
                map_value(entry.second);
                this->set_index(this->index() + 1);
            }
        }
        this->set_index(-1);
        this->end_collection();
    }

protected:
    using BASE::BASE;

private:
    PDB_SEGMENT& self() { return static_cast<PDB_SEGMENT&>(*this); }

    template <class W, class T, class F>
    static void via(T* field, F&& transfer) {
        W v;
        std::memcpy(&v, field, sizeof v);
        transfer(&v);
        std::memcpy(field, &v, sizeof v);
    }

    template <class T>
    void pointer(PDB_KIND kind, T** field, const PDB_THUNK_INFO* expected) {
        if (!expected) pdb_internal_error("registration != NULL");
        if (!this->is_reading()) {
            T* obj = *field;
            if (!obj)
                this->write_pointer(kind, expected, nullptr, nullptr);
            else if (kind == PDB_KIND::CONTAINER_PTR)
                this->write_pointer(kind, expected, expected, obj);
            else
                this->write_pointer(kind, expected, expected->dynamic_thunk(obj), expected->complete_object(obj));
            return;
        }
        pdb_detail::release(*field);
        *field = nullptr;
        const PDB_THUNK_INFO* t = this->read_pointer(kind, expected);
        if (!t) return;
        void* obj = this->create_object(t);
        // Stored at once: if its fields fail to read, its owner releases it.
        *field = static_cast<T*>(obj);
        this->serialize_object(t, obj);
    }

    uint32_t collection_count(size_t size) {
        if (!this->is_reading() && size > 0xFFFFFFFFu) pdb_internal_error("stsize <= UINT_MAX");
        uint32_t count = this->is_reading() ? 0 : uint32_t(size);
        this->transfer_count(&count);
        if (count >= PDB_MAX_COLLECTION_SIZE) pdb_internal_error("size < PDB_MAX_COLLECTION_SIZE");
        return count;
    }

    template <class E>
    static constexpr uint64_t min_element_bytes() {
        if constexpr (std::is_pointer_v<E>) return PDB_TRANSFER_HEADER_BYTES + 1;
        else if constexpr (pdb_detail::is_vector<E>::value) return 3 * PDB_TRANSFER_HEADER_BYTES + 4;
        else if constexpr (std::is_enum_v<E>) return PDB_TRANSFER_HEADER_BYTES + 4;
        else return 2 * PDB_TRANSFER_HEADER_BYTES + 4;  // begin object with its class id, end object
    }

    template <class E, class A>
    static void release_elements(std::vector<E, A>& v) {
        if constexpr (std::is_pointer_v<E>)
            for (E e : v) pdb_detail::release(e);
        v.clear();
    }

    template <class E>
    void element(E& e) {
        if constexpr (std::is_enum_v<E>) {
            static_assert(sizeof(E) == 4, "enumeration elements go by the count transfer");
            transfer_count(&e);
        } else if constexpr (std::is_pointer_v<E>) {
            using P = std::remove_pointer_t<E>;
            static_assert(pdb_detail::persistent_class<P>, "pointer elements point to persistent classes");
            transfer_object_ptr(&e, P::pdb_thunk());
        } else if constexpr (pdb_detail::is_vector<E>::value) {
            transfer_collection(e);
        } else if constexpr (pdb_detail::persistent_class<E>) {
            e << *this;
        } else {
            static_assert(pdb_detail::always_false<E>, "no collection transfer for this element type");
        }
    }

    template <class K>
    void map_key(K& key) {
        if constexpr (std::is_same_v<K, std::string>) this->transfer_string(key);
        else if constexpr (std::is_enum_v<K>) transfer_count(&key);
        else if constexpr (pdb_detail::is_plain_int<K> && sizeof(K) == 2) transfer_16(&key);
        else if constexpr (pdb_detail::is_plain_int<K> && sizeof(K) == 4) transfer_32(&key);
        else static_assert(pdb_detail::always_false<K>, "no map key transfer for this type");
    }

    template <class V>
    void map_value(V& value) {
        if constexpr (std::is_pointer_v<V>) {
            using P = std::remove_pointer_t<V>;
            if constexpr (pdb_detail::persistent_class<P>) {
                transfer_object_ptr(&value, P::pdb_thunk());
            } else {
                const PDB_THUNK_INFO* t = PDB_THUNK_INFO::find_by_type(typeid(P));
                if (!t) pdb_internal_error("container type is registered");
                transfer_container_ptr(&value, t);
            }
        } else if constexpr (pdb_detail::is_deque<V>::value) {
            transfer_collection(value);
        } else {
            static_assert(pdb_detail::always_false<V>, "no map value transfer for this type");
        }
    }

    template <class V>
    static void release_value(V& value) {
        if constexpr (std::is_pointer_v<V>) {
            pdb_detail::release(value);
            value = nullptr;
        }
    }
};

// What serialize() receives. The archive reader and writer and the recording
// segment are PDB_SEGMENTs.
class PDB_API PDB_SEGMENT : public PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE> {
public:
    ~PDB_SEGMENT() override;

protected:
    PDB_SEGMENT(bool reading, MEM_UTILS_CHUNK_ALLOC* chunk);
};
