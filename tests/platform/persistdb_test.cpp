// Tests of the persistence framework (persistdb) with small test-only
// persistent classes registered here: the registry and its generic
// operations, the transfer sequences of the collection, map, string, array
// and pointer transfers, round trips through archive files, the archive
// layout, and the refusal of malformed archives.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "heapkit/heapkit_chunk.h"
#include "noticer/noticer.h"
#include "persistdb/persistdb.h"
#include "support/test_support.h"

namespace persistdb_test {

namespace {

// ---- test-only persistent classes ---------------------------------------------------

enum T_COLOR : uint32_t { T_RED = 1, T_GREEN = 2, T_BLUE = 0x80000000u };

constexpr const char* REG_FILE = "tests/persistdb_test";

struct T_LEAF {
    uint8_t m_byte = 0;
    int16_t m_short = 0;
    uint32_t m_word = 0;
    uint64_t m_wide = 0;
    bool m_flag = false;
    T_COLOR m_color = T_RED;
    char m_tag[8] = {};

    static PDB_CLASS_THUNK<T_LEAF> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const { return &s_thunk; }
    const void* pdb_this_ptr() const { return this; }
    void serialize(PDB_SEGMENT& s) { *this << s; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
        s.begin_object(&s_thunk, this);
        s.set_field("m_byte", 11);
        s.transfer_8(&m_byte);
        s.set_field("m_short", 12);
        s.transfer_16(&m_short);
        s.set_field("m_word", 13);
        s.transfer_32(&m_word);
        s.set_field("m_wide", 14);
        s.transfer_64(&m_wide);
        s.set_field("m_flag", 15);
        m_flag = s.transfer_bool(m_flag);
        s.set_field("m_color", 16);
        s.transfer_count(&m_color);
        s.set_field("m_tag", 17);
        s.transfer_block(m_tag);
        s.end_object();
    }
    bool operator==(const T_LEAF& o) const {
        return m_byte == o.m_byte && m_short == o.m_short && m_word == o.m_word && m_wide == o.m_wide &&
               m_flag == o.m_flag && m_color == o.m_color && std::memcmp(m_tag, o.m_tag, sizeof m_tag) == 0;
    }
};

T_LEAF make_leaf(uint32_t seed) {
    T_LEAF l;
    l.m_byte = uint8_t(seed);
    l.m_short = int16_t(-int(seed));
    l.m_word = 0xA0000000u + seed;
    l.m_wide = 0x1122334455667788ull + seed;
    l.m_flag = seed % 2;
    l.m_color = seed % 3 == 0 ? T_BLUE : T_GREEN;
    std::snprintf(l.m_tag, sizeof l.m_tag, "t%u", seed);
    return l;
}

// Polymorphic family: an abstract base and three kinds; two share an id.
class T_SHAPE : public PDB_VIRTUAL_OBJECT {
public:
    uint32_t m_sides = 0;
    std::string m_label;

    static PDB_ABSTRACT_CLASS_THUNK<T_SHAPE> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const override { return &s_thunk; }
    const void* pdb_this_ptr() const override { return this; }
    void serialize(PDB_SEGMENT& s) override { *this << s; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
        s.begin_object(&s_thunk, this);
        s.set_field("m_sides", 851);
        s.transfer_32(&m_sides);
        s.set_field("m_label", 852);
        s.transfer_string(m_label);
        s.end_object();
    }
    virtual const char* kind() const = 0;
};

#define T_SHAPE_KIND(NAME, NUMBER)                                                                             \
    class NAME : public T_SHAPE {                                                                              \
    public:                                                                                                    \
        static PDB_CLASS_THUNK<NAME> s_thunk;                                                                  \
        static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }                                   \
        const PDB_VIRTUAL_THUNK_INFO* pdb_thunk_info() const override { return &s_thunk; }                     \
        const void* pdb_this_ptr() const override { return this; }                                             \
        void serialize(PDB_SEGMENT& s) override { *this << s; }                                                \
        void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {                                           \
            s.set_field("T_SHAPE", NUMBER);                                                                    \
            T_SHAPE::operator<<(s);                                                                            \
        }                                                                                                      \
        const char* kind() const override { return #NAME; }                                                   \
    };
T_SHAPE_KIND(T_SQUARE, 861)
T_SHAPE_KIND(T_CIRCLE, 871)
T_SHAPE_KIND(T_TRIANGLE, 881)

// Self-referencing record for the nesting and cycle checks.
struct T_CHAIN {
    uint32_t m_value = 0;
    T_CHAIN* m_next = nullptr;
    ~T_CHAIN() { delete m_next; }

    static PDB_CLASS_THUNK<T_CHAIN> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    void serialize(PDB_SEGMENT& s) { *this << s; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
        s.begin_object(&s_thunk, this);
        s.set_field("m_value", 1);
        s.transfer_32(&m_value);
        s.set_field("m_next", 2);
        s.transfer_object_ptr(&m_next, &s_thunk);
        s.end_object();
    }
};

// A record with one field of every kind the serializers use.
struct T_NODE {
    std::string m_name;
    uint16_t m_n_codes = 0;
    uint16_t* m_codes = nullptr;
    int32_t m_table_size = 0;
    int32_t* m_table = nullptr;
    uint32_t m_n_leaves = 0;
    T_LEAF* m_leaves = nullptr;
    std::vector<uint16_t> m_shorts;
    std::vector<std::vector<int32_t>> m_nested;
    std::vector<T_COLOR> m_colors;
    std::vector<T_LEAF> m_leaf_values;
    std::vector<T_LEAF*>* m_leaf_list = nullptr;
    std::map<std::string, std::deque<uint16_t>> m_tags;
    std::map<int32_t, T_LEAF*> m_by_id;
    std::map<T_COLOR, std::vector<T_LEAF>*> m_by_color;
    T_LEAF* m_main = nullptr;
    T_SHAPE* m_shape = nullptr;
    T_LEAF* m_spare = nullptr;

    // Starts with a held array, as records whose constructor allocates do:
    // reading must release it.
    T_NODE() : m_n_codes(4), m_codes(new uint16_t[4]()) {}
    ~T_NODE() {
        delete[] m_codes;
        delete[] m_table;
        delete[] m_leaves;
        if (m_leaf_list)
            for (T_LEAF* l : *m_leaf_list) delete l;
        delete m_leaf_list;
        for (auto& e : m_by_id) delete e.second;
        for (auto& e : m_by_color) delete e.second;
        delete m_main;
        delete m_shape;
        delete m_spare;
    }
    T_NODE(const T_NODE&) = delete;
    T_NODE& operator=(const T_NODE&) = delete;

    static PDB_CLASS_THUNK<T_NODE> s_thunk;
    static const PDB_STATIC_THUNK_INFO* pdb_thunk() { return &s_thunk; }
    void serialize(PDB_SEGMENT& s) { *this << s; }
    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s);
};

// Built-in registrations used by the arrays and container pointers above.
PDB_BUILTIN_THUNK<uint8_t> s_builtin_u8("TEST", REG_FILE, 503);
PDB_BUILTIN_THUNK<uint16_t> s_builtin_u16("TEST", REG_FILE, 503);
PDB_BUILTIN_THUNK<int32_t> s_builtin_i32("TEST", REG_FILE, 503);
PDB_BUILTIN_THUNK<std::vector<T_LEAF*>> s_builtin_leaf_ptrs("TEST", REG_FILE, 503);
PDB_BUILTIN_THUNK<std::vector<T_LEAF>> s_builtin_leaves("TEST", REG_FILE, 503);
PDB_BUILTIN_THUNK<T_LEAF*> s_builtin_leaf_ptr("TEST", REG_FILE, 503);

void T_NODE::operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
    s.begin_object(&s_thunk, this);
    s.set_field("m_name", 21);
    s.transfer_string(m_name);
    s.set_field("m_n_codes", 22);
    s.transfer_16(&m_n_codes);
    s.set_field("m_codes", 23);
    s.transfer_short_count(&m_n_codes, PDB_REPEAT);
    s.transfer_array(&m_codes, &s_builtin_u16, m_n_codes, false, true);
    s.set_field("m_table_size", 24);
    s.transfer_32(&m_table_size);
    s.set_field("m_table", 25);
    const uint32_t n = s.transfer_computed_count(uint32_t(m_table_size) * uint32_t(m_table_size));
    s.transfer_array(&m_table, &s_builtin_i32, n, false, true);
    s.set_field("m_leaves", 26);
    s.transfer_count(&m_n_leaves);
    s.transfer_array(&m_leaves, &T_LEAF::s_thunk, m_n_leaves, false, false);
    s.set_field("m_n_leaves", 27);
    s.transfer_32(&m_n_leaves, PDB_REPEAT);
    s.set_field("m_shorts", 28);
    s.transfer_collection(m_shorts);
    s.set_field("m_nested", 29);
    s.transfer_collection(m_nested);
    s.set_field("m_colors", 30);
    s.transfer_collection(m_colors);
    s.set_field("m_leaf_values", 31);
    s.transfer_collection(m_leaf_values);
    s.set_field("m_leaf_list", 32);
    s.transfer_container_ptr(&m_leaf_list, &s_builtin_leaf_ptrs);
    s.set_field("m_tags", 33);
    s.transfer_map(m_tags);
    s.set_field("m_by_id", 34);
    s.transfer_map(m_by_id);
    s.set_field("m_by_color", 35);
    s.transfer_map(m_by_color);
    s.set_field("m_main", 36);
    s.transfer_record_ptr(&m_main, &T_LEAF::s_thunk);
    s.set_field("m_shape", 37);
    s.transfer_object_ptr(&m_shape, &T_SHAPE::s_thunk);
    s.set_field("m_spare", 38);
    s.transfer_record_ptr(&m_spare, &T_LEAF::s_thunk);
    s.end_object();
}

// Registrations, in the order the registry must list them.
PDB_CLASS_THUNK<T_LEAF> T_LEAF::s_thunk(&T_LEAF::s_thunk, 0x7E570001, PDB_CLASS_OPS<T_LEAF>{}, false, false, "TEST",
                                        REG_FILE, 11);
PDB_ABSTRACT_CLASS_THUNK<T_SHAPE> T_SHAPE::s_thunk(&T_SHAPE::s_thunk, 0x7E570010, PDB_ABSTRACT_CLASS_OPS<T_SHAPE>{},
                                                   false, true, "TEST", REG_FILE, 12);
PDB_CLASS_THUNK<T_SQUARE> T_SQUARE::s_thunk(&T_SHAPE::s_thunk, 0x7E570011, PDB_CLASS_OPS<T_SQUARE>{}, false, true,
                                            "TEST", REG_FILE, 13);
PDB_CLASS_THUNK<T_CIRCLE> T_CIRCLE::s_thunk(&T_SHAPE::s_thunk, 0x7E570011, PDB_CLASS_OPS<T_CIRCLE>{}, false, true,
                                            "TEST", REG_FILE, 14);
PDB_CLASS_THUNK<T_TRIANGLE> T_TRIANGLE::s_thunk(&T_SHAPE::s_thunk, 0x7E570012, PDB_CLASS_OPS<T_TRIANGLE>{}, false,
                                                true, "TEST", REG_FILE, 15);
PDB_CLASS_THUNK<T_CHAIN> T_CHAIN::s_thunk(&T_CHAIN::s_thunk, 0x7E570020, PDB_CLASS_OPS<T_CHAIN>{}, false, false,
                                          "TEST", REG_FILE, 16);
// Built from the 17 values directly.
PDB_CLASS_THUNK<T_NODE> T_NODE::s_thunk(&T_NODE::s_thunk, 0x7E570030, PDB_CLASS_OPS<T_NODE>::allocate_bytes,
                                        PDB_CLASS_OPS<T_NODE>::allocate_one, PDB_CLASS_OPS<T_NODE>::new_array,
                                        PDB_CLASS_OPS<T_NODE>::construct, PDB_CLASS_OPS<T_NODE>::destroy,
                                        PDB_CLASS_OPS<T_NODE>::serialize, PDB_CLASS_OPS<T_NODE>::dynamic_thunk,
                                        PDB_CLASS_OPS<T_NODE>::complete_object, false, false, typeid(T_NODE),
                                        sizeof(T_NODE), "TEST", REG_FILE, 17);

// ---- root callbacks -------------------------------------------------------------------

template <class T, const char* NAME>
void root_of(PDB_SEGMENT& s, T** ptr) {
    s.set_root_type_name(NAME);
    s.set_field("ptr", 248);
    s.transfer_object_ptr(ptr, T::pdb_thunk());
}
constexpr char NODE_NAME[] = "T_NODE";
constexpr char SQUARE_NAME[] = "T_SQUARE";
constexpr char CIRCLE_NAME[] = "T_CIRCLE";
constexpr char CHAIN_NAME[] = "T_CHAIN";
constexpr char LEAF_NAME[] = "T_LEAF";
const auto node_root = root_of<T_NODE, NODE_NAME>;
const auto square_root = root_of<T_SQUARE, SQUARE_NAME>;
const auto circle_root = root_of<T_CIRCLE, CIRCLE_NAME>;
const auto chain_root = root_of<T_CHAIN, CHAIN_NAME>;
const auto leaf_root = root_of<T_LEAF, LEAF_NAME>;

const std::string DDB = PDB_DDB_SEG_BASE::extension;

// A node with every field filled; `seed` varies the content.
T_NODE* make_node(uint32_t seed = 1) {
    T_NODE* n = new T_NODE;
    n->m_name = "node-" + std::to_string(seed);
    delete[] n->m_codes;
    n->m_n_codes = 3;
    n->m_codes = new uint16_t[3]{uint16_t(seed), 0xFFFF, 7};
    n->m_table_size = 2;
    n->m_table = new int32_t[4]{-1, 2, int32_t(seed), 0x7FFFFFFF};
    n->m_n_leaves = 2;
    n->m_leaves = new T_LEAF[2]{make_leaf(seed + 10), make_leaf(seed + 11)};
    n->m_shorts = {1, 2, 0xFFFF};
    n->m_nested = {{}, {5, -6}, {}};
    n->m_colors = {T_BLUE, T_RED};
    n->m_leaf_values = {make_leaf(seed + 20)};
    n->m_leaf_list = new std::vector<T_LEAF*>{new T_LEAF(make_leaf(seed + 30)), nullptr};
    n->m_tags["sof"] = {3, 1, 2};
    n->m_tags["pof"] = {};
    n->m_tags[""] = {9};
    n->m_by_id[7] = new T_LEAF(make_leaf(seed + 40));
    n->m_by_id[-3] = nullptr;
    n->m_by_color[T_BLUE] = new std::vector<T_LEAF>{make_leaf(seed + 50)};
    n->m_by_color[T_GREEN] = nullptr;
    n->m_main = new T_LEAF(make_leaf(seed + 60));
    T_TRIANGLE* t = new T_TRIANGLE;
    t->m_sides = 3;
    t->m_label = "tri";
    n->m_shape = t;
    return n;
}

void expect_same_node(const T_NODE& a, const T_NODE& b) {
    EXPECT_EQ(a.m_name, b.m_name);
    ASSERT_EQ(a.m_n_codes, b.m_n_codes);
    for (unsigned i = 0; i < a.m_n_codes; ++i) EXPECT_EQ(a.m_codes[i], b.m_codes[i]);
    ASSERT_EQ(a.m_table_size, b.m_table_size);
    for (int i = 0; i < a.m_table_size * a.m_table_size; ++i) EXPECT_EQ(a.m_table[i], b.m_table[i]);
    ASSERT_EQ(a.m_n_leaves, b.m_n_leaves);
    for (unsigned i = 0; i < a.m_n_leaves; ++i) EXPECT_EQ(a.m_leaves[i], b.m_leaves[i]);
    EXPECT_EQ(a.m_shorts, b.m_shorts);
    EXPECT_EQ(a.m_nested, b.m_nested);
    EXPECT_EQ(a.m_colors, b.m_colors);
    EXPECT_EQ(a.m_leaf_values, b.m_leaf_values);
    ASSERT_EQ(!a.m_leaf_list, !b.m_leaf_list);
    if (a.m_leaf_list) {
        ASSERT_EQ(a.m_leaf_list->size(), b.m_leaf_list->size());
        for (size_t i = 0; i < a.m_leaf_list->size(); ++i) {
            const T_LEAF* x = (*a.m_leaf_list)[i];
            const T_LEAF* y = (*b.m_leaf_list)[i];
            ASSERT_EQ(!x, !y);
            if (x) {
                EXPECT_EQ(*x, *y);
            }
        }
    }
    EXPECT_EQ(a.m_tags, b.m_tags);
    ASSERT_EQ(a.m_by_id.size(), b.m_by_id.size());
    for (auto ia = a.m_by_id.begin(), ib = b.m_by_id.begin(); ia != a.m_by_id.end(); ++ia, ++ib) {
        EXPECT_EQ(ia->first, ib->first);
        ASSERT_EQ(!ia->second, !ib->second);
        if (ia->second) {
            EXPECT_EQ(*ia->second, *ib->second);
        }
    }
    ASSERT_EQ(a.m_by_color.size(), b.m_by_color.size());
    for (auto ia = a.m_by_color.begin(), ib = b.m_by_color.begin(); ia != a.m_by_color.end(); ++ia, ++ib) {
        EXPECT_EQ(ia->first, ib->first);
        ASSERT_EQ(!ia->second, !ib->second);
        if (ia->second) {
            EXPECT_EQ(*ia->second, *ib->second);
        }
    }
    ASSERT_EQ(!a.m_main, !b.m_main);
    if (a.m_main) {
        EXPECT_EQ(*a.m_main, *b.m_main);
    }
    ASSERT_EQ(!a.m_shape, !b.m_shape);
    if (a.m_shape) {
        EXPECT_STREQ(a.m_shape->kind(), b.m_shape->kind());
        EXPECT_EQ(a.m_shape->m_sides, b.m_shape->m_sides);
        EXPECT_EQ(a.m_shape->m_label, b.m_shape->m_label);
    }
    ASSERT_EQ(!a.m_spare, !b.m_spare);
    if (a.m_spare) {
        EXPECT_EQ(*a.m_spare, *b.m_spare);
    }
}

// An in-memory archive holding `node` as its root segment.
std::vector<uint8_t> node_archive(T_NODE* node) {
    PDB_ARCHIVE a;
    a.open_bytes(nullptr, 0);
    pdb_write_ptr(a, "", DDB, node_root, node, 0, 7, 0);
    return a.bytes();
}

// Reads the root segment of `bytes` as a T_NODE; returns the condition of
// the PDB_ERRC it throws ("" when it reads).
template <class T = T_NODE, class F = decltype(node_root)>
std::string read_failure(const std::vector<uint8_t>& bytes, F root = node_root, const std::string& name = "") {
    PDB_ARCHIVE a;
    a.open_bytes(bytes.data(), bytes.size());
    T* out = nullptr;
    try {
        pdb_read_ptr(a, name, DDB, root, &out, nullptr, __FILE__, __LINE__, "TEST");
    } catch (const TESSALY_EXCEPTION& e) {
        EXPECT_EQ(out, nullptr);
        const PDB_ERRC* err = e.error_as<PDB_ERRC>();
        return err ? err->condition() : std::string("not a PDB_ERRC");
    }
    delete out;
    return "";
}

// Little-endian bytes of a value.
template <class V>
std::vector<uint8_t> le(V v) {
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// Replaces the value of the first transfer (kind, field number, value) in
// an encoded archive.
template <class V>
void patch(std::vector<uint8_t>& bytes, PDB_KIND kind, uint32_t number, V old_value, V new_value) {
    std::vector<uint8_t> pattern{uint8_t(kind)};
    for (uint8_t b : le(number)) pattern.push_back(b);
    for (uint8_t b : le(old_value)) pattern.push_back(b);
    auto it = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    ASSERT_NE(it, bytes.end()) << "transfer to patch not found: " << pdb_kind_name(kind) << " " << number;
    const std::vector<uint8_t> nv = le(new_value);
    std::copy(nv.begin(), nv.end(), it + 5);
}

// Hand-built archive images, written from the documented layout.
struct IMAGE {
    std::vector<uint8_t> b;
    IMAGE& raw(const std::vector<uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    template <class V>
    IMAGE& val(V v) {
        return raw(le(v));
    }
    IMAGE& text(const std::string& s) {
        val(uint32_t(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    IMAGE& tag(PDB_KIND k, uint32_t number) {
        b.push_back(uint8_t(k));
        return val(number);
    }
};
std::vector<uint8_t> image_of(const std::string& root, const std::vector<uint8_t>& payload, uint32_t version = 1) {
    IMAGE i;
    i.raw({'P', 'D', 'B', 'A', 'R', 'C', 'H', 0x1A}).val(version).val(uint32_t(1));
    i.text("").text("ddb").text(root).val(uint64_t(payload.size())).raw(payload);
    return i.b;
}

class PersistdbTest : public ::testing::Test {
protected:
    void SetUp() override { MSG_INTERNAL_ERROR::set_throw_for_tests(true); }
    void TearDown() override { MSG_INTERNAL_ERROR::set_throw_for_tests(false); }
};

// ---- registry ----------------------------------------------------------------------

TEST_F(PersistdbTest, RegistryListsRegistrationsInOrderWithTheirValues) {
    struct ROW {
        const PDB_THUNK_INFO* thunk;
        uint32_t id;
        bool polymorphic;
        uint64_t size;
        const PDB_THUNK_INFO* root;
        int line;
    };
    const ROW rows[] = {
        {&T_LEAF::s_thunk, 0x7E570001, false, sizeof(T_LEAF), &T_LEAF::s_thunk, 11},
        {&T_SHAPE::s_thunk, 0x7E570010, true, sizeof(T_SHAPE), &T_SHAPE::s_thunk, 12},
        {&T_SQUARE::s_thunk, 0x7E570011, true, sizeof(T_SQUARE), &T_SHAPE::s_thunk, 13},
        {&T_CIRCLE::s_thunk, 0x7E570011, true, sizeof(T_CIRCLE), &T_SHAPE::s_thunk, 14},
        {&T_TRIANGLE::s_thunk, 0x7E570012, true, sizeof(T_TRIANGLE), &T_SHAPE::s_thunk, 15},
        {&T_CHAIN::s_thunk, 0x7E570020, false, sizeof(T_CHAIN), &T_CHAIN::s_thunk, 16},
        {&T_NODE::s_thunk, 0x7E570030, false, sizeof(T_NODE), &T_NODE::s_thunk, 17},
    };
    std::vector<const PDB_THUNK_INFO*> all = PDB_THUNK_INFO::registered();
    std::vector<const PDB_THUNK_INFO*> ours;
    for (const PDB_THUNK_INFO* t : all)
        if (std::string(t->file()) == REG_FILE && t->class_id() != 0) ours.push_back(t);
    ASSERT_EQ(ours.size(), std::size(rows));
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ours[i], rows[i].thunk);
        EXPECT_EQ(ours[i]->class_id(), rows[i].id);
        EXPECT_EQ(ours[i]->is_polymorphic(), rows[i].polymorphic);
        EXPECT_EQ(ours[i]->size(), rows[i].size);
        EXPECT_EQ(ours[i]->root(), rows[i].root);
        EXPECT_EQ(ours[i]->line(), rows[i].line);
        EXPECT_FALSE(ours[i]->first_flag());
        EXPECT_STREQ(ours[i]->module(), "TEST");
    }
    EXPECT_TRUE(T_SHAPE::s_thunk.is_abstract());
    EXPECT_FALSE(T_SQUARE::s_thunk.is_abstract());
    EXPECT_EQ(T_NODE::s_thunk.type(), typeid(T_NODE));
    // The built-ins registered after the classes: id 0, their own root.
    EXPECT_EQ(PDB_THUNK_INFO::find_by_type(typeid(std::vector<T_LEAF*>)), &s_builtin_leaf_ptrs);
    EXPECT_EQ(s_builtin_leaf_ptrs.class_id(), 0u);
    EXPECT_EQ(s_builtin_leaf_ptrs.root(), &s_builtin_leaf_ptrs);
    EXPECT_EQ(s_builtin_leaf_ptrs.line(), 503);
}

TEST_F(PersistdbTest, RegistryLooksUpByIdAndTypeAndForgetsDestroyedRegistrations) {
    const auto shared = PDB_THUNK_INFO::find_by_id(0x7E570011);
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_EQ(shared[0], &T_SQUARE::s_thunk);
    EXPECT_EQ(shared[1], &T_CIRCLE::s_thunk);
    EXPECT_EQ(PDB_THUNK_INFO::find_by_type(typeid(T_CIRCLE)), &T_CIRCLE::s_thunk);
    EXPECT_TRUE(PDB_THUNK_INFO::find_by_id(0x0BADC0DE).empty());

    const size_t before = PDB_THUNK_INFO::registered().size();
    {
        PDB_CLASS_THUNK<T_LEAF> extra(nullptr, 0x0BADC0DE, PDB_CLASS_OPS<T_LEAF>{}, false, false, "TEST", "x", 1);
        EXPECT_EQ(PDB_THUNK_INFO::registered().back(), &extra);
        EXPECT_EQ(PDB_THUNK_INFO::find_by_id(0x0BADC0DE).size(), 1u);
        EXPECT_EQ(extra.root(), &extra);
    }
    EXPECT_EQ(PDB_THUNK_INFO::registered().size(), before);
    EXPECT_TRUE(PDB_THUNK_INFO::find_by_id(0x0BADC0DE).empty());
}

TEST_F(PersistdbTest, PolymorphicObjectsAnswerTheirOwnRegistrationAndCompleteObject) {
    T_SQUARE square;
    T_CIRCLE circle;
    const T_SHAPE* s = &square;
    const T_SHAPE* c = &circle;
    EXPECT_EQ(T_SHAPE::s_thunk.dynamic_thunk(s), &T_SQUARE::s_thunk);
    EXPECT_EQ(T_SHAPE::s_thunk.dynamic_thunk(c), &T_CIRCLE::s_thunk);
    EXPECT_EQ(T_SHAPE::s_thunk.complete_object(c), static_cast<const void*>(&circle));
    T_LEAF leaf;
    EXPECT_EQ(T_LEAF::s_thunk.dynamic_thunk(&leaf), &T_LEAF::s_thunk);
}

TEST_F(PersistdbTest, AbstractRegistrationReportsItsThreeCreateOperations) {
    struct CASE {
        const char* text;
        void (*call)();
    } cases[] = {
        {"Class was declared abstract, but it is not.\n", [] { T_SHAPE::s_thunk.allocate_one(nullptr); }},
        {"Class was declared abstract, but it is not 2.\n", [] { T_SHAPE::s_thunk.new_array(2, nullptr); }},
        {"Class was declared abstract, but it is not 3.\n", [] { T_SHAPE::s_thunk.construct(nullptr); }},
    };
    for (const CASE& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no report for " << c.text;
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            EXPECT_EQ(e.text, c.text);
            EXPECT_EQ(e.module, "TEST");
            EXPECT_EQ(e.file, REG_FILE);
            EXPECT_EQ(e.line, 12);
        }
    }
}

TEST_F(PersistdbTest, NewArrayThroughEnabledChunkAllocatorStoresCountBeforeElements) {
    MEM_UTILS_CHUNK_ALLOC chunk(true);
    void* empty = T_LEAF::s_thunk.new_array(0, &chunk);
    ASSERT_EQ(chunk.requests().size(), 1u);
    EXPECT_EQ(chunk.requests()[0].size, 8u);
    EXPECT_EQ(empty, static_cast<char*>(chunk.requests()[0].block) + 8);
    uint64_t stored = 99;
    std::memcpy(&stored, chunk.requests()[0].block, 8);
    EXPECT_EQ(stored, 0u);

    T_LEAF* three = static_cast<T_LEAF*>(T_LEAF::s_thunk.new_array(3, &chunk));
    ASSERT_EQ(chunk.requests().size(), 2u);
    EXPECT_EQ(chunk.requests()[1].size, 3 * sizeof(T_LEAF) + 8);
    EXPECT_EQ(chunk.requests()[1].alignment, alignof(T_LEAF));
    std::memcpy(&stored, chunk.requests()[1].block, 8);
    EXPECT_EQ(stored, 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(three[i].m_color, T_RED);  // constructed in place

    // Built-in registrations never take the chunk allocator for arrays.
    int32_t* ints = static_cast<int32_t*>(s_builtin_i32.new_array(4, &chunk));
    EXPECT_EQ(chunk.requests().size(), 2u);
    EXPECT_EQ(ints[3], 0);
    delete[] ints;
}

TEST_F(PersistdbTest, DisabledChunkAllocatorStillServesSingleObjectsButNotArrays) {
    MEM_UTILS_CHUNK_ALLOC chunk(false);
    EXPECT_FALSE(chunk.chunk_allocation_is_enabled());
    void* one = T_LEAF::s_thunk.allocate_one(&chunk);
    ASSERT_EQ(chunk.requests().size(), 1u);
    EXPECT_EQ(chunk.requests()[0].size, sizeof(T_LEAF));
    EXPECT_EQ(chunk.requests()[0].alignment, 8u);
    EXPECT_EQ(one, chunk.requests()[0].block);

    T_LEAF* heap = static_cast<T_LEAF*>(T_LEAF::s_thunk.new_array(2, &chunk));
    EXPECT_EQ(chunk.requests().size(), 1u);
    EXPECT_EQ(heap[1].m_color, T_RED);
    delete[] heap;

    // Without an allocator, one object comes zero-filled from the heap.
    unsigned char* raw = static_cast<unsigned char*>(T_LEAF::s_thunk.allocate_one(nullptr));
    for (size_t i = 0; i < sizeof(T_LEAF); ++i) ASSERT_EQ(raw[i], 0);
    ::operator delete(raw);
    unsigned char* bytes = static_cast<unsigned char*>(T_LEAF::s_thunk.allocate_bytes(5));
    EXPECT_EQ(bytes[4], 0);
    std::free(bytes);
}

TEST_F(PersistdbTest, DestroyingBuiltinVectorOfPointersLeavesTheRecords) {
    void* storage = s_builtin_leaf_ptrs.allocate_one(nullptr);
    s_builtin_leaf_ptrs.construct(storage);
    auto* v = static_cast<std::vector<T_LEAF*>*>(storage);
    T_LEAF* leaf = new T_LEAF(make_leaf(5));
    v->push_back(leaf);
    s_builtin_leaf_ptrs.destroy(storage);
    ::operator delete(storage);
    EXPECT_EQ(leaf->m_byte, 5);  // still alive (ASan would flag a use after free)
    delete leaf;
}

// ---- transfer sequences -------------------------------------------------------------

struct T_BAG {
    std::vector<uint16_t> m_empty;
    std::deque<uint16_t> m_deque{7, 8};
    std::map<std::string, std::deque<uint16_t>> m_map;
    std::vector<std::vector<int32_t>> m_nested{{}, {5}};
    std::string m_text;

    void operator<<(PDB_SEGMENT_TEMPLATE<PDB_DDB_SEG_BASE>& s) {
        s.set_field("m_empty", 1);
        s.transfer_collection(m_empty);
        s.set_field("m_deque", 2);
        s.transfer_collection(m_deque);
        s.set_field("m_map", 3);
        s.transfer_map(m_map);
        s.set_field("m_nested", 4);
        s.transfer_collection(m_nested);
        s.set_field("m_text", 5);
        s.transfer_string(m_text);
    }
};

std::vector<std::string> texts(const std::vector<PDB_RECORD_ROW>& rows) {
    std::vector<std::string> out;
    for (const PDB_RECORD_ROW& r : rows) out.push_back(pdb_row_text(r));
    return out;
}

TEST_F(PersistdbTest, CollectionMapAndStringTransfersFollowTheProtocolRowByRow) {
    T_BAG bag;
    bag.m_map["b"] = {};
    bag.m_map["a"] = {4};  // inserted after "b", written before it
    PDB_RECORDING_SEGMENT rec;
    bag << rec;
    const std::vector<std::string> expected = {
        "m_empty 1 [-1] count 0",
        "m_empty 1 [-1] begin collection 0",
        "Val 1 [0] byte block 0",
        "Val 1 [-1] end collection 0",
        "m_deque 2 [-1] count 2",
        "m_deque 2 [-1] begin collection 0",
        "*itr 359 [0] 16-bit 7",
        "*itr 359 [1] 16-bit 8",
        "*itr 359 [-1] end collection 0",
        "m_map 3 [-1] count 2",
        "m_map 3 [-1] begin collection 0",
        "const_cast<Key&>((*itr).first) 539 [-1] count 1",
        "const_cast<Key&>((*itr).first) 539 [-1] string characters 1",
        "(*itr).second 541 [-1] count 1",
        "(*itr).second 541 [-1] begin collection 0",
        "*itr 359 [0] 16-bit 4",
        "*itr 359 [-1] end collection 0",
        "const_cast<Key&>((*itr).first) 539 [0] count 1",
        "const_cast<Key&>((*itr).first) 539 [0] string characters 1",
        "(*itr).second 541 [0] count 0",
        "(*itr).second 541 [0] begin collection 0",
        "Val 541 [-1] end collection 0",
        "Val 541 [-1] end collection 0",
        "m_nested 4 [-1] count 2",
        "m_nested 4 [-1] begin collection 0",
        "val 80 [0] count 0",
        "val 80 [0] begin collection 0",
        "Val 80 [0] byte block 0",
        "Val 80 [-1] end collection 0",
        "val 80 [0] count 1",
        "val 80 [0] begin collection 0",
        "Val 80 [0] byte block 4",
        "Val 80 [-1] end collection 0",
        "Val 80 [-1] end collection 0",
        "m_text 5 [-1] count 0",
        "m_text 5 [-1] string characters 0",
    };
    EXPECT_EQ(texts(rec.rows()), expected);
    EXPECT_EQ(rec.index(), -1);
}

TEST_F(PersistdbTest, PolymorphicSerializersNameTheirKindBeforeTheBaseObject) {
    for (auto [shape, number] : {std::pair<T_SHAPE*, uint32_t>{new T_SQUARE, 861}, {new T_CIRCLE, 871}}) {
        shape->m_sides = 4;
        shape->m_label = "ab";
        PDB_RECORDING_SEGMENT rec;
        T_SHAPE::s_thunk.serialize(rec, shape);
        const std::vector<std::string> expected = {
            "T_SHAPE " + std::to_string(number) + " [-1] begin object " + std::to_string(0x7E570010),
            "m_sides 851 [-1] 32-bit 4",
            "m_label 852 [-1] count 2",
            "m_label 852 [-1] string characters 2",
            "m_label 852 [-1] end object 0",
        };
        EXPECT_EQ(texts(rec.rows()), expected);
        delete shape;
    }
}

TEST_F(PersistdbTest, PointerAndArrayTransfersRecordTheirCountsAndFollowTheObjects) {
    T_NODE* node = new T_NODE;
    delete[] node->m_codes;
    node->m_codes = nullptr;
    node->m_n_codes = 0;
    node->m_main = new T_LEAF(make_leaf(1));
    node->m_n_leaves = 1;
    node->m_leaves = new T_LEAF[1]{make_leaf(2)};
    PDB_RECORDING_SEGMENT rec;
    rec.record_root(node_root, node);
    std::vector<PDB_RECORD_ROW> rows = rec.rows();
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(pdb_row_text(rows[0]), "ptr 248 [-1] object pointer " + std::to_string(0x7E570030));
    EXPECT_EQ(pdb_row_text(rows[1]), "ptr 248 [-1] begin object " + std::to_string(0x7E570030));
    EXPECT_EQ(rec.root_type_name(), "T_NODE");
    auto find = [&](const std::string& text) {
        for (size_t i = 0; i < rows.size(); ++i)
            if (pdb_row_text(rows[i]) == text) return i;
        return rows.size();
    };
    // Short count applied to the size field, then the array; computed count
    // 0 for an empty table; the record array's elements follow in place.
    size_t i = find("m_codes 23 [-1] short count 0");
    ASSERT_LT(i + 1, rows.size());
    EXPECT_EQ(pdb_row_text(rows[i + 1]), "m_codes 23 [-1] counted array 0");
    i = find("m_leaves 26 [-1] count 1");
    ASSERT_LT(i + 2, rows.size());
    EXPECT_EQ(pdb_row_text(rows[i + 1]), "m_leaves 26 [-1] counted array 1");
    EXPECT_EQ(pdb_row_text(rows[i + 2]), "m_leaves 26 [-1] begin object " + std::to_string(0x7E570001));
    i = find("m_main 36 [-1] record pointer " + std::to_string(0x7E570001));
    ASSERT_LT(i + 1, rows.size());
    EXPECT_EQ(rows[i + 1].kind, PDB_KIND::BEGIN_OBJECT);
    EXPECT_LT(find("m_shape 37 [-1] object pointer 0"), rows.size());
    EXPECT_LT(find("m_leaf_list 32 [-1] container pointer 0"), rows.size());
    EXPECT_EQ(rows.back().kind, PDB_KIND::END_OBJECT);
    delete node;
}

TEST_F(PersistdbTest, EncodingOfOneRecordMatchesTheDocumentedLayout) {
    T_LEAF leaf = make_leaf(3);
    PDB_ARCHIVE a;
    a.open_bytes(nullptr, 0);
    pdb_write_ptr(a, "", DDB, leaf_root, &leaf, 0, 7, 0);
    IMAGE p;
    p.tag(PDB_KIND::OBJECT_PTR, 248).val(uint8_t(1)).val(uint32_t(0x7E570001));
    p.tag(PDB_KIND::BEGIN_OBJECT, 248).val(uint32_t(0x7E570001));
    p.tag(PDB_KIND::U8, 11).val(leaf.m_byte);
    p.tag(PDB_KIND::U16, 12).val(leaf.m_short);
    p.tag(PDB_KIND::U32, 13).val(leaf.m_word);
    p.tag(PDB_KIND::U64, 14).val(leaf.m_wide);
    p.tag(PDB_KIND::BOOL, 15).val(uint8_t(leaf.m_flag));
    p.tag(PDB_KIND::COUNT, 16).val(uint32_t(leaf.m_color));
    p.tag(PDB_KIND::BYTES, 17).val(uint64_t(8)).raw(std::vector<uint8_t>(leaf.m_tag, leaf.m_tag + 8));
    p.tag(PDB_KIND::END_OBJECT, 17);
    EXPECT_EQ(a.bytes(), image_of("T_LEAF", p.b));
}

// ---- round trips and archives -----------------------------------------------------------

TEST_F(PersistdbTest, EveryFieldKindRoundTripsThroughAnArchiveFile) {
    test_support::TempDir dir;
    const std::string path = (dir / "node_pcf").string();
    T_NODE* node = make_node(1);
    // The same object reached twice is written twice and read back as two.
    node->m_spare = new T_LEAF(*node->m_main);
    {
        PDB_ARCHIVE a;
        EXPECT_FALSE(a.open(path));
        pdb_write_ptr(a, "", DDB, node_root, node, 0, 7, 0);
        a.close();
    }
    EXPECT_TRUE(std::filesystem::exists(path + ".ddb"));
    PDB_ARCHIVE a;
    ASSERT_TRUE(a.open(path));
    T_NODE* back = nullptr;
    pdb_read_ptr(a, "", DDB, node_root, &back, nullptr, __FILE__, __LINE__, "TEST");
    ASSERT_NE(back, nullptr);
    expect_same_node(*node, *back);
    EXPECT_NE(back->m_main, back->m_spare);
    EXPECT_STREQ(back->m_shape->kind(), "T_TRIANGLE");
    delete back;
    back = nullptr;

    // Empty and null everything.
    T_NODE* empty = new T_NODE;
    pdb_write_ptr(a, "", DDB, node_root, empty, 0, 7, 0);
    pdb_read_ptr(a, "", DDB, node_root, &back, nullptr, __FILE__, __LINE__, "TEST");
    ASSERT_NE(back, nullptr);
    expect_same_node(*empty, *back);
    delete back;
    back = nullptr;
    delete empty;
    delete node;

    // A null root reads back as null.
    T_NODE* none = nullptr;
    pdb_write_ptr(a, "", DDB, node_root, none, 0, 7, 0);
    T_NODE* out = new T_NODE;  // released by the read
    pdb_read_ptr(a, "", DDB, node_root, &out, nullptr, __FILE__, __LINE__, "TEST");
    EXPECT_EQ(out, nullptr);
}

TEST_F(PersistdbTest, SharedClassIdReadsAsTheKindTheCallerAndRootTypeNameSay) {
    PDB_ARCHIVE a;
    a.open_bytes(nullptr, 0);
    T_CIRCLE circle;
    circle.m_sides = 0;
    circle.m_label = "round";
    pdb_write_ptr(a, ".seu", DDB, circle_root, &circle, 0, 7, 0);

    T_CIRCLE* c = nullptr;
    pdb_read_ptr(a, ".seu", DDB, circle_root, &c, nullptr, __FILE__, __LINE__, "TEST");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->kind(), "T_CIRCLE");
    EXPECT_EQ(c->m_label, "round");
    delete c;

    // The same id read as the other kind: the stored root type name refuses.
    T_SQUARE* s = nullptr;
    EXPECT_THROW(pdb_read_ptr(a, ".seu", DDB, square_root, &s, nullptr, __FILE__, __LINE__, "TEST"),
                 TESSALY_EXCEPTION);
    EXPECT_EQ(s, nullptr);

    // A field naming the base cannot carry a shared id: refused on writing.
    T_NODE node;
    node.m_shape = new T_SQUARE;
    PDB_ARCHIVE b;
    b.open_bytes(nullptr, 0);
    try {
        pdb_write_ptr(b, "", DDB, node_root, &node, 0, 7, 0);
        ADD_FAILURE() << "shared id written through the base";
    } catch (const TESSALY_EXCEPTION& e) {
        EXPECT_NE(e.error_as<PDB_ERRC>()->condition().find("shared"), std::string::npos);
    }
    EXPECT_TRUE(b.bytes().empty());
}

TEST_F(PersistdbTest, SegmentsAreKeyedByNameAndExtensionAndSurviveRewrites) {
    test_support::TempDir dir;
    const std::string path = (dir / "dev").string();
    T_NODE* node = make_node(2);
    T_SQUARE square;
    square.m_label = "sq";
    {
        PDB_ARCHIVE a;
        a.open(path);
        pdb_write_ptr(a, "", DDB, node_root, node, 0, 7, 0);
        pdb_write_ptr(a, ".seu", DDB, square_root, &square, 0, 7, 0);
        // Rewriting the root segment keeps the other.
        pdb_write_ptr(a, "", DDB, node_root, node, 0, 7, 0);
    }
    PDB_ARCHIVE a;
    ASSERT_TRUE(a.open(path));
    EXPECT_TRUE(a.has_segment("", DDB));
    EXPECT_TRUE(a.has_segment(".seu", DDB));
    EXPECT_FALSE(a.has_segment(".seu", "other"));
    // Reads decode from the loaded buffer: the file may go away meanwhile.
    std::filesystem::remove(path + ".ddb");
    T_SQUARE* s = nullptr;
    pdb_read_ptr(a, ".seu", DDB, square_root, &s, nullptr, __FILE__, __LINE__, "TEST");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_label, "sq");
    delete s;
    T_NODE* back = nullptr;
    pdb_read_ptr(&a, "", DDB, node_root, &back, nullptr, __FILE__, __LINE__, "TEST");
    ASSERT_NE(back, nullptr);
    expect_same_node(*node, *back);
    delete back;
    delete node;
}

TEST_F(PersistdbTest, MissingArchiveOrSegmentIsInvalidPathAndOldVersionIsItsOwnKind) {
    test_support::TempDir dir;
    struct CASE {
        const char* what;
        std::function<void()> read;
        bool invalid_path;
        bool old_version;
    };
    T_NODE* node = make_node(3);
    std::vector<uint8_t> good = node_archive(node);
    delete node;
    std::vector<uint8_t> old = good;
    old[8] = 0;  // version 0
    std::vector<uint8_t> newer = good;
    newer[8] = 2;
    auto read_bytes = [](std::vector<uint8_t> bytes, std::string segment) {
        return [bytes, segment] {
            PDB_ARCHIVE a;
            a.open_bytes(bytes.data(), bytes.size());
            T_NODE* out = nullptr;
            pdb_read_ptr(a, segment, DDB, node_root, &out, nullptr, __FILE__, __LINE__, "TEST");
            delete out;
        };
    };
    const std::string missing = (dir / "absent").string();
    const CASE cases[] = {
        {"missing file",
         [&] {
             PDB_ARCHIVE a;
             EXPECT_FALSE(a.open(missing));
             T_NODE* out = nullptr;
             pdb_read_ptr(a, "", DDB, node_root, &out, nullptr, __FILE__, __LINE__, "TEST");
         },
         true, false},
        {"missing segment", read_bytes(good, ".seu"), true, false},
        {"archive never opened",
         [] {
             PDB_ARCHIVE a;
             T_NODE* out = nullptr;
             pdb_read_ptr(a, "", DDB, node_root, &out, nullptr, __FILE__, __LINE__, "TEST");
         },
         true, false},
        {"archive path naming a folder",
         [&] {
             std::filesystem::create_directory(dir / "folder.ddb");
             PDB_ARCHIVE a;
             EXPECT_FALSE(a.open((dir / "folder").string()));
             T_NODE* out = nullptr;
             pdb_read_ptr(a, "", DDB, node_root, &out, nullptr, __FILE__, __LINE__, "TEST");
         },
         false, false},
        {"older version", read_bytes(old, ""), false, true},
        {"newer version", read_bytes(newer, ""), false, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.read();
            ADD_FAILURE() << "read succeeded";
        } catch (const TESSALY_EXCEPTION& e) {
            EXPECT_TRUE(e.is<PDB_ERRC>());
            EXPECT_EQ(e.is<PDB_INVALID_PATH_ERRC>(), c.invalid_path);
            EXPECT_EQ(e.is<PDB_OLD_VERSION_ERRC>(), c.old_version);
        }
    }
}

TEST_F(PersistdbTest, ErrorObjectPostsItsOwnMessage) {
    test_support::TempDir dir;
    const std::string path = (dir / "gone").string();
    PDB_ARCHIVE a;
    a.open(path);
    T_NODE* out = nullptr;
    MSG_RECORDER recorder;
    try {
        pdb_read_ptr(a, "", DDB, node_root, &out, nullptr, __FILE__, __LINE__, "TEST");
        ADD_FAILURE();
    } catch (const TESSALY_EXCEPTION& e) {
        EXPECT_TRUE(e.get_error()->post_message());
        EXPECT_NE(std::string(e.what()).find(path + ".ddb"), std::string::npos);
    }
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].severity, MSG_SEVERITY::ERROR);
    EXPECT_EQ(recorder.records()[0].id, PDB_INVALID_PATH_ERRC::MESSAGE_ID);
    EXPECT_EQ(recorder.records()[0].text, "Device-database archive " + path + ".ddb not found: no such file");
}

TEST_F(PersistdbTest, FailedWritesLeaveTheFileAsItWas) {
    test_support::TempDir dir;
    const std::string path = (dir / "arch").string();
    auto files = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        return names;
    };
    T_CHAIN* loop = new T_CHAIN;
    loop->m_next = new T_CHAIN;
    loop->m_next->m_next = loop;  // a cycle the writer must refuse
    PDB_ARCHIVE a;
    a.open(path);
    try {
        pdb_write_ptr(a, "", DDB, chain_root, loop, 0, 7, 0);
        ADD_FAILURE() << "cycle written";
    } catch (const TESSALY_EXCEPTION& e) {
        EXPECT_EQ(e.error_as<PDB_ERRC>()->condition(), "object graph has no cycles");
    }
    EXPECT_TRUE(files().empty());

    T_CHAIN good;
    good.m_value = 5;
    pdb_write_ptr(a, "", DDB, chain_root, &good, 0, 7, 0);
    const std::vector<uint8_t> before = test_support::read_bytes(path + ".ddb");
    EXPECT_THROW(pdb_write_ptr(a, "", DDB, chain_root, loop, 0, 7, 0), TESSALY_EXCEPTION);
    EXPECT_THROW(pdb_write_ptr(a, "", DDB, chain_root, &good, 0, 7, 1), TESSALY_EXCEPTION);  // compression
    EXPECT_THROW(pdb_write_ptr(a, "", DDB, chain_root, &good, 1, 7, 0), TESSALY_EXCEPTION);  // flags
    EXPECT_EQ(test_support::read_bytes(path + ".ddb"), before);
    EXPECT_EQ(files(), std::vector<std::string>{"arch.ddb"});
    loop->m_next->m_next = nullptr;
    delete loop;

    // A folder that does not exist.
    PDB_ARCHIVE b;
    b.open((dir / "no" / "such").string());
    try {
        pdb_write_ptr(b, "", DDB, chain_root, &good, 0, 7, 0);
        ADD_FAILURE();
    } catch (const TESSALY_EXCEPTION& e) {
        EXPECT_TRUE(e.is<PDB_INVALID_PATH_ERRC>());
    }
}

TEST_F(PersistdbTest, WritesReplaceAnOlderVersionButRefuseADamagedFile) {
    test_support::TempDir dir;
    T_CHAIN good;
    good.m_value = 9;
    const std::string old_path = (dir / "old").string();
    std::vector<uint8_t> old_image = image_of("T_CHAIN", {});
    old_image[8] = 0;
    test_support::write_bytes(old_path + ".ddb", old_image);
    PDB_ARCHIVE a;
    EXPECT_FALSE(a.open(old_path));
    pdb_write_ptr(a, "", DDB, chain_root, &good, 0, 7, 0);
    PDB_ARCHIVE again;
    EXPECT_TRUE(again.open(old_path));

    const std::string bad_path = (dir / "bad").string();
    test_support::write_bytes(bad_path + ".ddb", {'n', 'o', 't', ' ', 'o', 'u', 'r', 's', 0, 0, 0, 0});
    PDB_ARCHIVE b;
    EXPECT_FALSE(b.open(bad_path));
    EXPECT_THROW(pdb_write_ptr(b, "", DDB, chain_root, &good, 0, 7, 0), TESSALY_EXCEPTION);
    EXPECT_EQ(test_support::read_bytes(bad_path + ".ddb").size(), 12u);
}

// An archive file past MAX_FILE_SIZE is refused as damaged before it is
// loaded (it was once read whole, and a huge one ended the process in
// bad_alloc): reads post the ordinary archive error naming the cap, writes
// leave the file alone. The file is sparse: its size costs no disk.
TEST_F(PersistdbTest, ArchiveFileLargerThanTheCapIsRefusedUnread) {
    test_support::TempDir dir;
    const std::string path = (dir / "huge").string();
    T_NODE* node = make_node(2);
    test_support::write_bytes(path + ".ddb", node_archive(node));
    delete node;
    std::filesystem::resize_file(path + ".ddb", PDB_ARCHIVE::MAX_FILE_SIZE + 1);

    PDB_ARCHIVE a;
    EXPECT_FALSE(a.open(path));
    EXPECT_TRUE(a.bytes().empty());
    T_NODE* out = nullptr;
    MSG_RECORDER recorder;
    try {
        pdb_read_ptr(a, "", DDB, node_root, &out, nullptr, __FILE__, __LINE__, "TEST");
        ADD_FAILURE() << "read succeeded";
    } catch (const TESSALY_EXCEPTION& e) {
        EXPECT_TRUE(e.is<PDB_ERRC>());
        EXPECT_FALSE(e.is<PDB_INVALID_PATH_ERRC>());
        EXPECT_TRUE(e.get_error()->post_message());
    }
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, PDB_ERRC::MESSAGE_ID);
    EXPECT_EQ(recorder.records()[0].text, "Can't use device-database archive " + path +
                                              ".ddb: file of 1073741825 bytes is larger than the 1073741824 "
                                              "bytes an archive may hold");

    T_NODE* again = make_node(1);
    EXPECT_THROW(pdb_write_ptr(a, "", DDB, node_root, again, 0, 7, 0), TESSALY_EXCEPTION);
    delete again;
    EXPECT_EQ(std::filesystem::file_size(path + ".ddb"), PDB_ARCHIVE::MAX_FILE_SIZE + 1);
}

TEST_F(PersistdbTest, FailedReadLeavesThePointerAndSuccessfulReadReleasesTheOldObject) {
    T_NODE* node = make_node(4);
    std::vector<uint8_t> bytes = node_archive(node);
    delete node;
    PDB_ARCHIVE a;
    a.open_bytes(bytes.data(), bytes.size());
    T_NODE* held = new T_NODE;
    pdb_read_ptr(a, "", DDB, node_root, &held, nullptr, __FILE__, __LINE__, "TEST");  // old one released
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->m_name, "node-4");

    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 3);
    PDB_ARCHIVE b;
    b.open_bytes(cut.data(), cut.size());
    T_NODE* before = held;
    EXPECT_THROW(pdb_read_ptr(b, "", DDB, node_root, &held, nullptr, __FILE__, __LINE__, "TEST"), TESSALY_EXCEPTION);
    EXPECT_EQ(held, before);
    delete held;
}

TEST_F(PersistdbTest, ReadingWithAChunkAllocatorPlacesObjectsInItsBlocks) {
    T_CHAIN chain;
    chain.m_value = 1;
    PDB_ARCHIVE a;
    a.open_bytes(nullptr, 0);
    pdb_write_ptr(a, "", DDB, chain_root, &chain, 0, 7, 0);
    MEM_UTILS_CHUNK_ALLOC chunk(true);
    T_CHAIN* out = nullptr;
    pdb_read_ptr(a, "", DDB, chain_root, &out, &chunk, __FILE__, __LINE__, "TEST");
    ASSERT_EQ(chunk.requests().size(), 1u);
    EXPECT_EQ(out, chunk.requests()[0].block);
    EXPECT_EQ(out->m_value, 1u);
    out->~T_CHAIN();  // its storage goes with the allocator
}

// ---- malformed archives ---------------------------------------------------------------

TEST_F(PersistdbTest, MalformedArchivesAreRefusedWithTheirCondition) {
    T_NODE* node = make_node(5);
    const std::vector<uint8_t> good = node_archive(node);
    delete node;
    ASSERT_EQ(read_failure(good), "");

    struct CASE {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::string condition;
    };
    const CASE cases[] = {
        {"table size 3 with 6 entries stored",
         [](auto& b) {
             patch(b, PDB_KIND::U32, 24, int32_t(2), int32_t(3));
             patch(b, PDB_KIND::COUNT, 25, uint32_t(4), uint32_t(6));
         },
         "n == cn"},
        {"repeated map key", [](auto& b) { patch(b, PDB_KIND::U32, 539, int32_t(7), int32_t(-3)); },
         "size == (UINT)_map.size()"},
        {"collection count 0x3FFFFFFF",
         [](auto& b) { patch(b, PDB_KIND::COUNT, 28, uint32_t(3), uint32_t(0x3FFFFFFF)); },
         "size < PDB_MAX_COLLECTION_SIZE"},
        {"map count beyond the bytes left",
         [](auto& b) { patch(b, PDB_KIND::COUNT, 33, uint32_t(3), uint32_t(0x10000000)); },
         "count exceeds the bytes left"},
        {"vector count beyond the bytes left",
         [](auto& b) { patch(b, PDB_KIND::COUNT, 28, uint32_t(3), uint32_t(100000)); },
         "count exceeds the bytes left"},
        {"record array count disagreeing with the stored array",
         [](auto& b) { patch(b, PDB_KIND::COUNT, 26, uint32_t(2), uint32_t(0x3000000)); }, "n == cn"},
        {"short size field disagreeing with its count",
         [](auto& b) { patch(b, PDB_KIND::SHORT_COUNT, 23, uint16_t(3), uint16_t(2)); }, "n == cn"},
        {"32-bit size field disagreeing with its count",
         [](auto& b) { patch(b, PDB_KIND::U32, 27, uint32_t(2), uint32_t(1)); }, "n == cn"},
        {"string length beyond the bytes left",
         [](auto& b) { patch(b, PDB_KIND::COUNT, 21, uint32_t(6), uint32_t(0x7FFFFFF0)); },
         "string of 6 characters where 2147483632 were announced"},
        {"object of another class than its pointer said",
         [](auto& b) { patch(b, PDB_KIND::BEGIN_OBJECT, 36, uint32_t(0x7E570001), uint32_t(0xDEADBEEF)); },
         "object of class id 0xDEADBEEF where 0x7E570001 was expected"},
        {"wrong-type class id in a pointer",
         [](auto& b) {
             std::vector<uint8_t> pat{uint8_t(PDB_KIND::RECORD_PTR)};
             for (uint8_t x : le(uint32_t(36))) pat.push_back(x);
             pat.push_back(1);
             auto it = std::search(b.begin(), b.end(), pat.begin(), pat.end());
             ASSERT_NE(it, b.end());
             const auto id = le(uint32_t(0x7E570030));
             std::copy(id.begin(), id.end(), it + 6);
         },
         "class id 0x7E570030 where 0x7E570001 was expected"},
        {"Boolean other than 0 or 1",
         [](auto& b) { patch(b, PDB_KIND::BOOL, 15, uint8_t(1), uint8_t(2)); }, "Boolean value is 0 or 1"},
        {"bad magic", [](auto& b) { b[0] = 'X'; }, "not an archive (bad magic)"},
        {"bytes after the last segment", [](auto& b) { b.push_back(0); }, "data after the last segment"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        EXPECT_EQ(read_failure(bytes), c.condition);
    }
}

TEST_F(PersistdbTest, ClassIdsOfPointersAreCheckedAgainstTheField) {
    // Hand-built root segments for one T_SHAPE pointer.
    auto shape_root = [](PDB_SEGMENT& s, T_SHAPE** p) {
        s.set_root_type_name("T_SHAPE");
        s.set_field("ptr", 248);
        s.transfer_object_ptr(p, &T_SHAPE::s_thunk);
    };
    auto with_id = [](uint32_t id) {
        IMAGE p;
        p.tag(PDB_KIND::OBJECT_PTR, 248).val(uint8_t(1)).val(id);
        return image_of("T_SHAPE", p.b);
    };
    struct CASE {
        uint32_t id;
        std::string condition;
    } cases[] = {
        {0xDEADBEEF, "unknown class id 0xDEADBEEF"},
        {0x7E570010, "class id 0x7E570010 is abstract"},
        {0x7E570011, "ambiguous class id 0x7E570011"},
        {0x7E570001, "class id 0x7E570001 where 0x7E570010 was expected"},
        {0, "ambiguous class id 0x00000000"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.condition);
        EXPECT_EQ(read_failure<T_SHAPE>(with_id(c.id), shape_root), c.condition);
    }
    // A derived class with an id of its own reads through the base field.
    IMAGE ok;
    ok.tag(PDB_KIND::OBJECT_PTR, 248).val(uint8_t(1)).val(uint32_t(0x7E570012));
    ok.tag(PDB_KIND::BEGIN_OBJECT, 881).val(uint32_t(0x7E570010));  // named by the kind's serializer
    ok.tag(PDB_KIND::U32, 851).val(uint32_t(3));
    ok.tag(PDB_KIND::COUNT, 852).val(uint32_t(1));
    ok.tag(PDB_KIND::CHARS, 852).val(uint32_t(1)).raw({'t'});
    ok.tag(PDB_KIND::END_OBJECT, 852);
    EXPECT_EQ(read_failure<T_SHAPE>(image_of("T_SHAPE", ok.b), shape_root), "");
    // The serializer checks the kind and number of every transfer.
    std::vector<uint8_t> wrong_number = ok.b;
    wrong_number[5 + 1 + 4 + 9 + 1] = 0x54;  // 851 -> 852 in the 32-bit transfer's header
    EXPECT_EQ(read_failure<T_SHAPE>(image_of("T_SHAPE", wrong_number), shape_root),
              "field 852 where field 851 (m_sides) was expected");
    std::vector<uint8_t> wrong_kind = ok.b;
    wrong_kind[5 + 1 + 4 + 9] = uint8_t(PDB_KIND::U16);
    EXPECT_EQ(read_failure<T_SHAPE>(image_of("T_SHAPE", wrong_kind), shape_root),
              "16-bit transfer where a 32-bit transfer of field 851 (m_sides) was expected");
    std::vector<uint8_t> bad_marker = ok.b;
    bad_marker[5] = 2;
    EXPECT_EQ(read_failure<T_SHAPE>(image_of("T_SHAPE", bad_marker), shape_root), "pointer marker is 0 or 1");
    std::vector<uint8_t> trailing = ok.b;
    trailing.push_back(0);
    EXPECT_EQ(read_failure<T_SHAPE>(image_of("T_SHAPE", trailing), shape_root), "data after the root");
}

TEST_F(PersistdbTest, NestingDeeperThanTheLimitIsRefusedOnBothSides) {
    auto chain_image = [](unsigned links) {
        IMAGE p;
        uint32_t number = 248;
        for (unsigned i = 0; i < links; ++i) {
            p.tag(PDB_KIND::OBJECT_PTR, number).val(uint8_t(1)).val(uint32_t(0x7E570020));
            p.tag(PDB_KIND::BEGIN_OBJECT, number).val(uint32_t(0x7E570020));
            p.tag(PDB_KIND::U32, 1).val(uint32_t(i));
            number = 2;
        }
        p.tag(PDB_KIND::OBJECT_PTR, 2).val(uint8_t(0));
        for (unsigned i = 0; i < links; ++i) p.tag(PDB_KIND::END_OBJECT, 2);
        return image_of("T_CHAIN", p.b);
    };
    EXPECT_EQ(read_failure<T_CHAIN>(chain_image(PDB_MAX_DEPTH), chain_root), "");
    EXPECT_EQ(read_failure<T_CHAIN>(chain_image(PDB_MAX_DEPTH + 1), chain_root), "nesting depth < PDB_MAX_DEPTH");

    T_CHAIN* deep = new T_CHAIN;
    T_CHAIN* last = deep;
    for (unsigned i = 0; i < PDB_MAX_DEPTH; ++i) last = last->m_next = new T_CHAIN;
    PDB_ARCHIVE a;
    a.open_bytes(nullptr, 0);
    EXPECT_THROW(pdb_write_ptr(a, "", DDB, chain_root, deep, 0, 7, 0), TESSALY_EXCEPTION);
    delete deep;
}

TEST_F(PersistdbTest, AbstractAndSharedIdsInsideARecordAreRefused) {
    T_NODE* node = make_node(6);
    std::vector<uint8_t> bytes = node_archive(node);
    delete node;
    // The triangle in m_shape carries 0x7E570012; make it the abstract base's
    // id, then a shared one.
    std::vector<uint8_t> pat{uint8_t(PDB_KIND::OBJECT_PTR)};
    for (uint8_t x : le(uint32_t(37))) pat.push_back(x);
    pat.push_back(1);
    for (uint8_t x : le(uint32_t(0x7E570012))) pat.push_back(x);
    auto it = std::search(bytes.begin(), bytes.end(), pat.begin(), pat.end());
    ASSERT_NE(it, bytes.end());
    const size_t at = size_t(it - bytes.begin()) + 6;
    for (auto [id, condition] : {std::pair<uint32_t, std::string>{0x7E570010, "class id 0x7E570010 is abstract"},
                                 {0x7E570011, "ambiguous class id 0x7E570011"}}) {
        std::vector<uint8_t> b = bytes;
        const auto v = le(id);
        std::copy(v.begin(), v.end(), b.begin() + at);
        EXPECT_EQ(read_failure(b), condition);
    }
}

TEST_F(PersistdbTest, EveryTruncationOfAnArchiveFailsCleanly) {
    T_NODE* node = make_node(7);
    const std::vector<uint8_t> good = node_archive(node);
    delete node;
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + n);
        const std::string condition = read_failure(cut);
        ASSERT_FALSE(condition.empty()) << "prefix of " << n << " bytes read";
    }
}

}  // namespace

}  // namespace persistdb_test
