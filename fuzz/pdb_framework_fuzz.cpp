// Fuzz target of the persistence framework's decoder: the input is taken as a
// whole archive image and both of its segments are read, the root segment
// into a test root class that uses every kind of transfer (strings, counted
// and computed arrays, record arrays, vectors, nested vectors, deques, maps,
// record, object and container pointers, a self pointer for nesting) and the
// ".seu" segment into a polymorphic class that shares its id with another.
// Any failure must be a TESSALY_EXCEPTION with nothing leaked; whatever
// decodes must encode again, and that encoding must decode to itself.
//
// Seeds in fuzz/corpus/pdb_framework/ are written by this file when built
// with -DPDB_FRAMEWORK_FUZZ_SEEDS (a main that takes the output folder).
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "pdb_fuzz_support.h"
#include "persistdb/persistdb.h"

namespace pdb_framework_fuzz {

namespace {

// Decodes bytes into a small graph of test objects and encodes it again, with one operator<< per
// class describing both directions. F_ITEM is the plain record at the leaves, F_BASE with its
// three macro-made classes is the polymorphic part, and F_ROOT holds and owns instances of both,
// plus a child of its own type. Each class has a static thunk, which the transfers use to name the
// type they handle. The seed main fills such a graph by hand and writes it through the same root
// callbacks that the fuzz entry reads with.
enum F_MODE : uint32_t { F_OFF = 0, F_ON = 1 };

struct F_ITEM {
    uint8_t m_a = 0;
    uint16_t m_b = 0;
    uint64_t m_c = 0;
    bool m_d = false;
    char m_e[4] = {};

    static PDB_CLASS_THUNK<F_ITEM> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    // Runs for reading and for writing, so the members are both source and target. The order of
    // the calls is the order of transfer; the stored seeds were written with it, so changing it
    // calls for writing them again. Field numbers do not repeat across the classes here: 1 to 5 in
    // this one, 10 and 11 in F_BASE, 21 to 23 in the derived classes, 30 to 46 in F_ROOT.
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
        s.begin_object(&s_thunk, this);
        s.set_field("m_a", 1);
        s.transfer_8(&m_a);
        s.set_field("m_b", 2);
        s.transfer_16(&m_b);
        s.set_field("m_c", 3);
        s.transfer_64(&m_c);
        s.set_field("m_d", 4);
        // Unlike the members passed by address, the bool goes in by value and comes back as the
        // result; without the assignment a decoded value would be lost.
        m_d = s.transfer_bool(m_d);
        s.set_field("m_e", 5);
        s.transfer_block(m_e);
        s.end_object();
    }
};

// Holds all the data of the hierarchy; the derived classes add only their identity.
class F_BASE : public PDB_VIRTUAL_OBJECT {
public:
    std::vector<uint32_t> m_values;
    std::vector<std::vector<int32_t>> m_maps;

    static PDB_ABSTRACT_CLASS_THUNK<F_BASE> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const override { return &s_thunk; }
    const void* pdb_this_ptr() const override { return this; }
    // operator<< is not virtual, so this override is what leads from a base pointer to the right
    // one. Each derived class must repeat it, or its objects would be transferred by the base
    // operator alone, without their own field.
    void serialize(PDB_SEGMENT& s) override { *this << s; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
        s.begin_object(&s_thunk, this);
        s.set_field("m_values", 10);
        s.transfer_collection(m_values);
        s.set_field("m_maps", 11);
        s.transfer_collection(m_maps);
        s.end_object();
    }
    // Being pure, it keeps F_BASE from being instantiated, in line with its abstract thunk.
    virtual int kind() const = 0;
};

// Makes a concrete class whose NUMBER is both its field number and its kind(). The operator sets
// that field and then calls the base operator by its qualified name; an unqualified call would
// choose the derived operator again and recurse without end.
#define F_KIND(NAME, NUMBER)                                                               \
    class NAME : public F_BASE {                                                           \
    public:                                                                                \
        static PDB_CLASS_THUNK<NAME> s_thunk;                                              \
        static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }               \
        const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const override { return &s_thunk; } \
        const void* pdb_this_ptr() const override { return this; }                         \
        void serialize(PDB_SEGMENT& s) override { *this << s; }                            \
        void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {                       \
            s.set_field("F_BASE", NUMBER);                                                 \
            F_BASE::operator<<(s);                                                         \
        }                                                                                  \
        int kind() const override { return NUMBER; }                                       \
    };
F_KIND(F_ONE, 21)
F_KIND(F_TWO, 22)
F_KIND(F_THREE, 23)

struct F_ROOT {
    std::string m_name;
    // Length of m_codes.
    uint16_t m_n = 0;
    uint16_t* m_codes = nullptr;
    // Gives the length of m_square as its own square, so no separate count member exists: 2 means
    // 4 elements.
    int16_t m_side = 0;
    int32_t* m_square = nullptr;
    uint32_t m_n_items = 0;
    F_ITEM* m_items = nullptr;
    std::vector<uint8_t> m_bytes;
    // F_MODE has a fixed 32-bit underlying type, so a decoded number other than 0 or 1 is still a
    // valid value of the enum to hold and write back.
    std::vector<F_MODE> m_modes;
    std::vector<F_ITEM> m_item_values;
    std::vector<F_ITEM*>* m_item_list = nullptr;
    std::map<std::string, std::deque<uint16_t>> m_tags;
    std::map<int32_t, F_ITEM*> m_by_id;
    std::map<F_MODE, std::vector<F_ITEM>*> m_by_mode;
    F_ITEM* m_item = nullptr;
    F_BASE* m_base = nullptr;
    F_ROOT* m_child = nullptr;

    // Declaring the copy constructor, even as deleted, suppresses the implicit default one, so it
    // is asked for here.
    F_ROOT() = default;
    // Copying is barred because the destructor frees every raw pointer: two copies would free the
    // same objects twice.
    F_ROOT(const F_ROOT&) = delete;
    F_ROOT& operator=(const F_ROOT&) = delete;
    // Frees the whole graph. All pointers start as null and deleting null does nothing, so a
    // partly filled object can be destroyed too; only m_item_list needs a test, because its
    // elements are visited before the list goes.
    ~F_ROOT() {
        delete[] m_codes;
        delete[] m_square;
        delete[] m_items;
        if (m_item_list)
            for (F_ITEM* i : *m_item_list) delete i;
        delete m_item_list;
        for (auto& e : m_by_id) delete e.second;
        // These vectors hold items by value, so deleting the vector is enough, unlike m_item_list.
        for (auto& e : m_by_mode) delete e.second;
        delete m_item;
        delete m_base;
        // Runs this destructor again for the child, one nested call per level of the chain.
        delete m_child;
    }

    static PDB_CLASS_THUNK<F_ROOT> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s);
};

// The first argument is the thunk at the top of the hierarchy: a class without a base names
// itself, while the F_KIND classes name F_BASE's. The second flag is true just for the classes
// derived from PDB_VIRTUAL_OBJECT.
PDB_CLASS_THUNK<F_ITEM> F_ITEM::s_thunk(&F_ITEM::s_thunk, 0xF0000001, PDB_CLASS_OPS<F_ITEM>{}, false, false, "FUZZ",
                                        "fuzz", 1);
PDB_ABSTRACT_CLASS_THUNK<F_BASE> F_BASE::s_thunk(&F_BASE::s_thunk, 0xF0000002, PDB_ABSTRACT_CLASS_OPS<F_BASE>{}, false,
                                                 true, "FUZZ", "fuzz", 2);
PDB_CLASS_THUNK<F_ONE> F_ONE::s_thunk(&F_BASE::s_thunk, 0xF0000003, PDB_CLASS_OPS<F_ONE>{}, false, true, "FUZZ",
                                      "fuzz", 3);
// Carries the same id as F_ONE on purpose, so the id alone does not tell the two classes apart
// under an F_BASE pointer. F_THREE has an id of its own.
PDB_CLASS_THUNK<F_TWO> F_TWO::s_thunk(&F_BASE::s_thunk, 0xF0000003, PDB_CLASS_OPS<F_TWO>{}, false, true, "FUZZ",
                                      "fuzz", 4);
PDB_CLASS_THUNK<F_THREE> F_THREE::s_thunk(&F_BASE::s_thunk, 0xF0000004, PDB_CLASS_OPS<F_THREE>{}, false, true, "FUZZ",
                                          "fuzz", 5);
PDB_CLASS_THUNK<F_ROOT> F_ROOT::s_thunk(&F_ROOT::s_thunk, 0xF0000005, PDB_CLASS_OPS<F_ROOT>{}, false, false, "FUZZ",
                                        "fuzz", 6);
// Built-in and container types cannot have a static thunk member, so objects like these describe
// them to the array and container transfers.
PDB_BUILTIN_THUNK<uint16_t> s_u16("FUZZ", "fuzz", 503);
PDB_BUILTIN_THUNK<int32_t> s_i32("FUZZ", "fuzz", 503);
PDB_BUILTIN_THUNK<std::vector<F_ITEM*>> s_item_ptrs("FUZZ", "fuzz", 503);
PDB_BUILTIN_THUNK<std::vector<F_ITEM>> s_items("FUZZ", "fuzz", 503);

// A count must be transferred before the array it sizes, because the array call takes the member's
// current value, which on reading has only just been filled in.
void F_ROOT::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_name", 30);
    s.transfer_string(m_name);
    s.set_field("m_n", 31);
    s.transfer_16(&m_n);
    s.set_field("m_codes", 32);
    // m_n was transferred just above as a field of its own; PDB_REPEAT marks this second transfer
    // of the same value, now as the count.
    s.transfer_short_count(&m_n, PDB_REPEAT);
    s.transfer_array(&m_codes, &s_u16, m_n, false, true);
    s.set_field("m_side", 33);
    s.transfer_16(&m_side);
    s.set_field("m_square", 34);
    // A side of -3 gives 9. The largest case, -32768, gives 1073741824, which still fits the
    // signed 32-bit product. The array is sized by the returned count, not by the product passed
    // in.
    const uint32_t n = s.transfer_computed_count(uint32_t(int32_t(m_side) * int32_t(m_side)));
    s.transfer_array(&m_square, &s_i32, n, false, true);
    s.set_field("m_items", 35);
    s.transfer_count(&m_n_items);
    s.transfer_array(&m_items, &F_ITEM::s_thunk, m_n_items, false, false);
    s.set_field("m_n_items", 36);
    // The reverse of m_n: here the count came first, with the array, and the plain field repeats
    // it afterwards.
    s.transfer_32(&m_n_items, PDB_REPEAT);
    s.set_field("m_bytes", 37);
    s.transfer_collection(m_bytes);
    s.set_field("m_modes", 38);
    s.transfer_collection(m_modes);
    s.set_field("m_item_values", 39);
    s.transfer_collection(m_item_values);
    s.set_field("m_item_list", 40);
    s.transfer_container_ptr(&m_item_list, &s_item_ptrs);
    s.set_field("m_tags", 41);
    s.transfer_map(m_tags);
    s.set_field("m_by_id", 42);
    s.transfer_map(m_by_id);
    s.set_field("m_by_mode", 43);
    s.transfer_map(m_by_mode);
    s.set_field("m_item", 44);
    s.transfer_record_ptr(&m_item, &F_ITEM::s_thunk);
    s.set_field("m_base", 45);
    // The thunk names only the base class; the object behind the pointer is one of the F_KIND
    // classes.
    s.transfer_object_ptr(&m_base, &F_BASE::s_thunk);
    s.set_field("m_child", 46);
    // A child that is present goes through this same operator, so nesting in the input becomes
    // recursion here.
    s.transfer_object_ptr(&m_child, &s_thunk);
    s.end_object();
}

const auto F_ROOT_ROOT = pdb_fuzz::root_of<F_ROOT>("F_ROOT");
const auto F_ONE_ROOT = pdb_fuzz::root_of<F_ONE>("F_ONE");

}  // namespace

// The two segments are judged separately: a root segment that is refused does not stop the ".seu"
// segment from being read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PDB_ARCHIVE archive;
    archive.open_bytes(data, size);
    pdb_fuzz::read_and_rewrite<F_ROOT>(archive, "", F_ROOT_ROOT, "FUZZ");
    pdb_fuzz::read_and_rewrite<F_ONE>(archive, ".seu", F_ONE_ROOT, "FUZZ");
    return 0;
}

}  // namespace pdb_framework_fuzz

#ifdef PDB_FRAMEWORK_FUZZ_SEEDS
using namespace pdb_framework_fuzz;
// Writes the seed corpus into the folder given as argument.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    const std::string ext = PDB_DDB_SEG_BASE::extension;
    auto save = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        pdb_fuzz::save_seed(dir, name, bytes);
    };
    // Derives every member from one small number, so items can be told apart. For 2 it gives m_b
    // 600, m_c 0x020406080A0C0E10, m_d false and m_e "c" followed by zeros. With the arguments 1
    // to 6 used here, m_b stays within 16 bits.
    auto item = [](uint8_t a) {
        F_ITEM i;
        i.m_a = a;
        i.m_b = uint16_t(a * 300);
        i.m_c = 0x0102030405060708ull * a;
        i.m_d = a & 1;
        i.m_e[0] = char('a' + a);
        return i;
    };

    // The counts set by hand must match the arrays: m_n 2 for two codes, m_side 2 for 2 * 2 = 4
    // squares, m_n_items 1 for one item.
    F_ROOT* full = new F_ROOT;
    full->m_name = "full";
    full->m_n = 2;
    full->m_codes = new uint16_t[2]{1, 65535};
    full->m_side = 2;
    full->m_square = new int32_t[4]{-1, 0, 1, 2};
    full->m_n_items = 1;
    full->m_items = new F_ITEM[1]{item(1)};
    full->m_bytes = {1, 2, 3};
    full->m_modes = {F_ON, F_OFF};
    full->m_item_values = {item(2)};
    // Null elements, here and under key 5 of m_by_id, put missing objects inside containers into
    // the seed.
    full->m_item_list = new std::vector<F_ITEM*>{new F_ITEM(item(3)), nullptr};
    full->m_tags["a"] = {1, 2};
    full->m_tags["b"] = {};
    full->m_by_id[-1] = new F_ITEM(item(4));
    full->m_by_id[5] = nullptr;
    full->m_by_mode[F_ON] = new std::vector<F_ITEM>{item(5)};
    full->m_item = new F_ITEM(item(6));
    F_THREE* three = new F_THREE;
    three->m_values = {7, 8};
    three->m_maps = {{}, {1, -1}};
    // From here the root owns the object, and deleting full frees it; it must not be deleted
    // separately.
    full->m_base = three;
    full->m_child = new F_ROOT;
    full->m_child->m_name = "child";
    // Stays on the stack and is only lent to the writer, so it has no delete.
    F_ONE one;
    one.m_values = {1};
    one.m_maps = {{2}};

    PDB_ARCHIVE a;
    a.open_bytes(nullptr, 0);
    pdb_write_ptr(a, "", ext, F_ROOT_ROOT, full, 0, 7, 0);
    pdb_write_ptr(a, ".seu", ext, F_ONE_ROOT, &one, 0, 7, 0);
    save("full_and_seu", a.bytes());
    // Keeps the first half of the image, rounded down, so decoding meets an early end.
    std::vector<uint8_t> cut(a.bytes().begin(), a.bytes().begin() + long(a.bytes().size() / 2));
    save("truncated", cut);

    PDB_ARCHIVE b;
    b.open_bytes(nullptr, 0);
    F_ROOT empty;
    pdb_write_ptr(b, "", ext, F_ROOT_ROOT, &empty, 0, 7, 0);
    save("empty_root", b.bytes());

    PDB_ARCHIVE c;
    c.open_bytes(nullptr, 0);
    F_ROOT* none = nullptr;
    pdb_write_ptr(c, "", ext, F_ROOT_ROOT, none, 0, 7, 0);
    save("null_root", c.bytes());

    F_ROOT* deep = new F_ROOT;
    F_ROOT* last = deep;
    // The inner assignment stores the new node in the old last, and only then does last move on to
    // it. Three rounds give a chain of four roots, with deep still at its head.
    for (int i = 0; i < 3; ++i) last = last->m_child = new F_ROOT;
    PDB_ARCHIVE d;
    d.open_bytes(nullptr, 0);
    pdb_write_ptr(d, "", ext, F_ROOT_ROOT, deep, 0, 7, 0);
    save("chain", d.bytes());

    // Frees all four nodes, since each root deletes its child.
    delete deep;
    delete full;
    return 0;
}
#endif

#undef F_KIND
