// persistdb segments: the primitive transfers, the pointer steps shared by
// reader, writer and recorder, nesting and cycle checks.
#include "persistdb/pdb_segment.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "noticer/noticer.h"

// Moves a serializer's fields through one set of transfers for both directions: the reading flag
// selects the checks, while the do_* hooks of the derived segment encode or decode. Scalars and
// tags go straight to a hook; a string is a count followed by its characters. For a pointer,
// write_pointer emits presence and class id and then serializes the target, whereas reading goes
// through read_pointer, create_object and serialize_object in that order. Nested transfers share
// the depth counter and the list of open objects, so each begin needs its matching end.
const char* pdb_kind_name(PDB_KIND kind) {
    switch (kind) {
        case PDB_KIND::BEGIN_OBJECT: return "begin object";
        case PDB_KIND::END_OBJECT: return "end object";
        case PDB_KIND::BEGIN_COLLECTION: return "begin collection";
        case PDB_KIND::END_COLLECTION: return "end collection";
        case PDB_KIND::U8: return "8-bit";
        case PDB_KIND::U16: return "16-bit";
        case PDB_KIND::U32: return "32-bit";
        case PDB_KIND::U64: return "64-bit";
        case PDB_KIND::BOOL: return "Boolean";
        case PDB_KIND::COUNT: return "count";
        case PDB_KIND::SHORT_COUNT: return "short count";
        case PDB_KIND::CHARS: return "string characters";
        case PDB_KIND::BYTES: return "byte block";
        case PDB_KIND::ARRAY: return "counted array";
        case PDB_KIND::RECORD_PTR: return "record pointer";
        case PDB_KIND::OBJECT_PTR: return "object pointer";
        case PDB_KIND::CONTAINER_PTR: return "container pointer";
    }
    // Reached by a value outside the enumeration, such as 18 cast from a byte. With no default
    // case, compilers can still warn about an enumerator missing above.
    return "unknown transfer";
}

PDB_BASE_SEGMENT::PDB_BASE_SEGMENT(bool reading, MEM_UTILS_CHUNK_ALLOC* chunk) : m_reading(reading), m_chunk(chunk) {}
PDB_BASE_SEGMENT::~PDB_BASE_SEGMENT() = default;

PDB_SEGMENT::PDB_SEGMENT(bool reading, MEM_UTILS_CHUNK_ALLOC* chunk) : PDB_SEGMENT_TEMPLATE(reading, chunk) {}
PDB_SEGMENT::~PDB_SEGMENT() = default;

void PDB_BASE_SEGMENT::fail(const std::string& condition) const {
    pdb_throw_error(condition, std::string(), do_position());
}

void PDB_BASE_SEGMENT::set_root_type_name(const std::string& name) {
    // The hook runs before the assignment, so a name it rejects by throwing never replaces the one
    // held.
    if (m_reading) do_root_type_name(name);
    m_root_type_name = name;
}

void PDB_BASE_SEGMENT::enter() {
    // Depth 63 may still grow to 64; the next begin is refused. Reading reports it through fail,
    // with the position, because there the nesting follows the archive.
    if (m_depth >= PDB_MAX_DEPTH) {
        if (m_reading) fail("nesting depth < PDB_MAX_DEPTH");
        pdb_internal_error("nesting depth < PDB_MAX_DEPTH");
    }
    ++m_depth;
}

void PDB_BASE_SEGMENT::leave() {
    // The counter is unsigned: decrementing 0 would wrap to a huge depth and make the next enter
    // fail.
    if (m_depth == 0) pdb_internal_error("end without begin");
    --m_depth;
}

void PDB_BASE_SEGMENT::begin_object(const PDB_THUNK_INFO* thunk, void*) {
    if (!thunk) pdb_internal_error("registration != NULL");
    // Checked before the transfer, so an object nested too deeply emits nothing.
    enter();
    uint32_t id = thunk->class_id();
    if (!m_reading) {
        do_value(PDB_KIND::BEGIN_OBJECT, &id, 4);
        return;
    }
    uint32_t stored = 0;
    // The id is read into a separate variable, so the expected one stays available for the
    // comparison and the message.
    do_value(PDB_KIND::BEGIN_OBJECT, &stored, 4);
    if (stored != id) {
        char text[96];
        std::snprintf(text, sizeof text, "object of class id 0x%08X where 0x%08X was expected", stored, id);
        fail(text);
    }
}

void PDB_BASE_SEGMENT::end_object() {
    do_tag(PDB_KIND::END_OBJECT);
    leave();
}

void PDB_BASE_SEGMENT::begin_collection() {
    enter();
    do_tag(PDB_KIND::BEGIN_COLLECTION);
}

void PDB_BASE_SEGMENT::end_collection() {
    do_tag(PDB_KIND::END_COLLECTION);
    leave();
}

void PDB_BASE_SEGMENT::transfer_8(uint8_t* field) { do_value(PDB_KIND::U8, field, 1); }
void PDB_BASE_SEGMENT::transfer_16(uint16_t* field) { do_value(PDB_KIND::U16, field, 2); }
void PDB_BASE_SEGMENT::transfer_32(uint32_t* field) { do_value(PDB_KIND::U32, field, 4); }
void PDB_BASE_SEGMENT::transfer_64(uint64_t* field) { do_value(PDB_KIND::U64, field, 8); }
void PDB_BASE_SEGMENT::transfer_count(uint32_t* value) { do_value(PDB_KIND::COUNT, value, 4); }
void PDB_BASE_SEGMENT::transfer_short_count(uint16_t* value) { do_value(PDB_KIND::SHORT_COUNT, value, 2); }

namespace {
// A repeated size field: the value read must be the one already held.
template <class T, class F>
void repeated(bool reading, T* field, F&& transfer) {
    // The transfer works on a copy, so a differing archive value never overwrites the field, which
    // may already have sized an array.
    T v = *field;
    transfer(&v);
    if (reading && v != *field) pdb_internal_error("n == cn");
}
}  // namespace

void PDB_BASE_SEGMENT::transfer_16(uint16_t* field, PDB_REPEAT_TAG) {
    repeated(m_reading, field, [this](uint16_t* v) { transfer_16(v); });
}
void PDB_BASE_SEGMENT::transfer_32(uint32_t* field, PDB_REPEAT_TAG) {
    repeated(m_reading, field, [this](uint32_t* v) { transfer_32(v); });
}
void PDB_BASE_SEGMENT::transfer_count(uint32_t* value, PDB_REPEAT_TAG) {
    repeated(m_reading, value, [this](uint32_t* v) { transfer_count(v); });
}
void PDB_BASE_SEGMENT::transfer_short_count(uint16_t* value, PDB_REPEAT_TAG) {
    repeated(m_reading, value, [this](uint16_t* v) { transfer_short_count(v); });
}

bool PDB_BASE_SEGMENT::transfer_bool(bool value) {
    uint8_t v = value ? 1 : 0;
    do_value(PDB_KIND::BOOL, &v, 1);
    // Writing yields only 0 or 1, so a stored 2 to 255 cannot be a Boolean.
    if (m_reading && v > 1) fail("Boolean value is 0 or 1");
    return v != 0;
}

void PDB_BASE_SEGMENT::transfer_chars(uint32_t length, std::string& text) {
    // A shorter length is allowed when writing and sends only a prefix; a longer one would run
    // past the end of the text.
    if (!m_reading && length > text.size()) pdb_internal_error("length <= str.size()");
    do_chars(length, text);
}

void PDB_BASE_SEGMENT::transfer_bytes(gsl::span<uint8_t> block) { do_bytes(block.data(), block.size()); }

void PDB_BASE_SEGMENT::transfer_string(std::string& text) {
    if (!m_reading && text.size() >= 0x7FFFFFFFu)
        MSG_INTERNAL_ERROR::report("str.size() < static_cast<unsigned int>((STL_NUMERIC_LIMITS(int)::max)())", "PGMIO",
                                   "h/pdb_stl_sys", 121);
    uint32_t length = m_reading ? 0 : uint32_t(text.size());
    transfer_count(&length);
    transfer_chars(length, text);
}

uint32_t PDB_BASE_SEGMENT::transfer_computed_count(uint32_t expected) {
    // Both directions compare: if the fields give 3 and the archive holds 4, the read stops here.
    uint32_t n = expected;
    transfer_count(&n);
    if (n != expected) pdb_internal_error("n == cn");
    return n;
}

void PDB_BASE_SEGMENT::check_count(uint64_t count, uint64_t min_bytes_each) {
    if (!m_reading || min_bytes_each == 0) return;
    // Dividing avoids the overflow that count * min_bytes_each could hit. With 20 bytes left and 6
    // per element, 20 / 6 = 3, so 3 elements pass and 4 fail.
    if (count > do_bytes_left() / min_bytes_each) fail("count exceeds the bytes left");
}

void PDB_BASE_SEGMENT::write_pointer(PDB_KIND kind, const PDB_THUNK_INFO* expected, const PDB_THUNK_INFO* dynamic,
                                     const void* complete) {
    bool present = dynamic != nullptr;
    uint32_t id = 0;
    // A container has no class id to store, so id stays 0 and the field's own registration decides
    // the type on reading.
    if (present && kind != PDB_KIND::CONTAINER_PTR) {
        if (dynamic != expected) {
            if (dynamic->root() != expected) pdb_internal_error("object's class matches the field's registration");
            // The reader picks among registrations sharing an id by the
            // field's registration; another one could not be read back.
            if (PDB_THUNK_INFO::find_by_id(dynamic->class_id()).size() != 1)
                pdb_internal_error("class id 0x%08X is shared; the field must name the object's own class",
                                   dynamic->class_id());
        }
        id = dynamic->class_id();
    }
    // Only objects still being written count. A to B to A is refused, but two fields pointing to
    // the same B are accepted: B is written twice and reads back as two objects.
    if (present && std::find(m_open_objects.begin(), m_open_objects.end(), complete) != m_open_objects.end())
        pdb_internal_error("object graph has no cycles");
    do_pointer(kind, present, id);
    if (!present) return;
    m_open_objects.push_back(complete);
    // The cast is needed because serialize takes a mutable pointer to serve reading as well.
    serialize_object(dynamic, const_cast<void*>(complete));
    m_open_objects.pop_back();
}

const PDB_THUNK_INFO* PDB_BASE_SEGMENT::read_pointer(PDB_KIND kind, const PDB_THUNK_INFO* expected) {
    bool present = false;
    uint32_t id = 0;
    do_pointer(kind, present, id);
    if (!present) return nullptr;
    if (kind == PDB_KIND::CONTAINER_PTR) return expected;
    // The field's registration is passed along because several classes may share one id.
    return PDB_THUNK_INFO::resolve(id, expected);
}

void* PDB_BASE_SEGMENT::create_object(const PDB_THUNK_INFO* thunk) {
    // Never reached for abstract registrations (resolve refuses them); a
    // container field naming one is a program fault.
    if (thunk->is_abstract()) pdb_internal_error("registration is not abstract");
    void* object = thunk->allocate_one(m_chunk);
    try {
        thunk->construct(object);
    } catch (...) {
        // No object exists yet, so only the raw memory is released, without a destructor call.
        // Memory from a chunk allocator is left to that allocator.
        if (!m_chunk) ::operator delete(object);
        throw;
    }
    return object;
}

void PDB_BASE_SEGMENT::serialize_object(const PDB_THUNK_INFO* thunk, void* object) {
    // The downcast is unchecked and relies on concrete segments deriving from PDB_SEGMENT, not
    // directly from this base.
    thunk->serialize(static_cast<PDB_SEGMENT&>(*this), object);
}
