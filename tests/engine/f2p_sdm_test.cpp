// Secure-device-manager data of the conversion engine: unpacking packetized
// vectors (against packetize_bitstream, bytes and attributes), the refusal of
// a vector too short for its headers, and the firmware-descriptor pointers
// of the three pointer operations, read back from the descriptor bytes the
// image assembler's editor wrote: the re-basing of one descriptor, the main
// walk under every CMF_UPDATE_OPTIONS case and the upgrade walks.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_file_options.h"
#include "packet_flags.h"
#include "support/test_support.h"

namespace f2p_sdm_test {

namespace {

using BYTES = std::vector<uint8_t>;
using POINTERS = std::vector<uint64_t>;
using test_support::internal_error;

struct OWNED_LIST {
    PGMIO_F2P::BV_LIST frames;
    ~OWNED_LIST() {
        for (PGMIO_BIT_VECTOR* v : frames) delete v;
    }
};

BYTES bytes_of(const PGMIO_BIT_VECTOR& v) {
    return {v.get_base_address(), v.get_base_address() + (v.get_bit_size() + 7) / 8};
}

BYTES filled(size_t n, uint8_t seed) {
    BYTES out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + 13 * i + i / 251);
    return out;
}

PGMIO_BIT_VECTOR* vector_of(const BYTES& bytes, PGMIO_BIT_VECTOR_TYPE type) {
    auto* v = new PGMIO_BIT_VECTOR(8 * bytes.size(), false, type);
    std::copy(bytes.begin(), bytes.end(), v->get_base_address());
    return v;
}

class Unpacking : public ::testing::Test {
protected:
    void SetUp() override { MSG_INTERNAL_ERROR::set_throw_for_tests(true); }
    void TearDown() override { MSG_INTERNAL_ERROR::set_throw_for_tests(false); }
};

TEST_F(Unpacking, AnOddPacketKeepsItsPadByte) {
    OWNED_LIST list;
    list.frames.push_back(vector_of({0xA1, 0xB2, 0xC3}, PGMIO_CORE_FRAME));
    PGMIO_F2P::packetize_bitstream(list.frames, false);
    PGMIO_F2P::reverse_packetized_bitstream(list.frames);
    ASSERT_EQ(list.frames.size(), 1u);
    EXPECT_EQ(bytes_of(*list.frames[0]), (BYTES{0xA1, 0xB2, 0xC3, 0xFF}));
}

TEST_F(Unpacking, PacketizeThenUnpackRestoresBytesAndAttributes) {
    struct CASE {
        const char* name;
        size_t n_bytes;
        std::function<void(PGMIO_BIT_VECTOR&)> mark;
    };
    const std::vector<CASE> cases = {
        {"two bytes", 2, [](PGMIO_BIT_VECTOR&) {}},
        {"one full packet", 8192, [](PGMIO_BIT_VECTOR& v) { v.set_encrypted_compressed(true); }},
        {"a full packet and two bytes", 8194,
         [](PGMIO_BIT_VECTOR& v) {
             v.set_advanced_family(true);
             v.set_compressed_only(true);
             v.set_dev_cfg_encrypted_only(true);
         }},
        {"three full packets", 3 * 8192, [](PGMIO_BIT_VECTOR& v) { v.set_dev_cfg_compressed_only(true); }},
        {"20,000 bytes", 20000,
         [](PGMIO_BIT_VECTOR& v) {
             v.set_encrypted_only(true);
             v.set_dev_cfg_encrypted_compressed(true);
         }},
    };
    OWNED_LIST list;
    std::vector<BYTES> before;
    for (size_t i = 0; i < cases.size(); ++i) {
        before.push_back(filled(cases[i].n_bytes, static_cast<uint8_t>(i)));
        PGMIO_BIT_VECTOR* v = vector_of(before.back(), i % 2 == 0 ? PGMIO_CMF_DESCRIPTOR : PGMIO_CORE_FRAME);
        v->set_padding(static_cast<uint32_t>(i + 3));
        cases[i].mark(*v);
        list.frames.push_back(v);
    }
    std::vector<PGMIO_BIT_VECTOR> originals;
    for (const PGMIO_BIT_VECTOR* v : list.frames) originals.emplace_back(*v);
    PGMIO_F2P::packetize_bitstream(list.frames, false);
    PGMIO_F2P::reverse_packetized_bitstream(list.frames);
    ASSERT_EQ(list.frames.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const PGMIO_BIT_VECTOR& v = *list.frames[i];
        const PGMIO_BIT_VECTOR& b = originals[i];
        EXPECT_EQ(bytes_of(v), before[i]) << cases[i].name;
        EXPECT_EQ(v.get_type(), b.get_type()) << cases[i].name;
        EXPECT_EQ(v.get_padding(), b.get_padding()) << cases[i].name;
        EXPECT_EQ(packet_flags(v), packet_flags(b))
            << cases[i].name;
    }
}

TEST_F(Unpacking, AVectorShorterThanItsHeadersStopsBeforeAnyChange) {
    OWNED_LIST list;
    list.frames = {vector_of(filled(16, 1), PGMIO_CORE_FRAME), vector_of({1, 2, 3}, PGMIO_CORE_FRAME)};
    const PGMIO_BIT_VECTOR* first = list.frames[0];
    EXPECT_EQ(internal_error([&] { PGMIO_F2P::reverse_packetized_bitstream(list.frames); }),
              "num_bits >= 32 * num_packets");
    EXPECT_EQ(list.frames[0], first);
    EXPECT_EQ(bytes_of(*list.frames[0]), filled(16, 1));
}

// ------------------------------------------------------------ descriptors

constexpr size_t k_descriptor_bytes = 8192;

uint64_t le64(const BYTES& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

void put_le64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A descriptor: marker, `count` main pointers, the decision pointers, and
// recognisable bytes around them.
BYTES descriptor(int32_t count, const POINTERS& main, const POINTERS& decision) {
    BYTES d = filled(k_descriptor_bytes, 0x40);
    put_le32(d.data(), 0x62294895);
    put_le32(d.data() + 7936, static_cast<uint32_t>(count));
    for (size_t i = 0; i < main.size(); ++i) put_le64(d.data() + 7944 + 8 * i, main[i]);
    for (size_t i = 0; i < decision.size(); ++i) put_le64(d.data() + 7984 + 8 * i, decision[i]);
    return d;
}

struct FIELDS {
    POINTERS main;      // count at 7936, then the pointers
    POINTERS decision;  // the six at 7984
    POINTERS puf;       // the pair at 8032
    POINTERS fs;        // the pair at 8048
    bool operator==(const FIELDS&) const = default;
};

void PrintTo(const FIELDS& f, std::ostream* os) {
    auto list = [os](const char* name, const POINTERS& p) {
        *os << name << " {";
        for (uint64_t v : p) *os << " 0x" << std::hex << v << std::dec;
        *os << " } ";
    };
    list("main", f.main);
    list("decision", f.decision);
    list("puf", f.puf);
    list("fs", f.fs);
}

FIELDS fields_of(const BYTES& d) {
    FIELDS f;
    const auto count = static_cast<int32_t>(d[7936] | d[7937] << 8 | d[7938] << 16 | d[7939] << 24);
    for (int32_t i = 0; i < count && i < 5; ++i) f.main.push_back(le64(d, 7944 + 8 * i));
    for (size_t i = 0; i < 6; ++i) f.decision.push_back(le64(d, 7984 + 8 * i));
    f.puf = {le64(d, 8032), le64(d, 8040)};
    f.fs = {le64(d, 8048), le64(d, 8056)};
    return f;
}

TEST(DescriptorOffset, PointersMoveByTheOffset) {
    constexpr uint64_t ones = ~uint64_t{0};
    struct CASE {
        const char* name;
        int32_t count;
        POINTERS main;
        POINTERS decision;
        uint64_t offset;
        bool clear;
        POINTERS main_after;
        POINTERS decision_after;
    };
    const POINTERS decision = {0x3000, 0, ones, 0x4000, 0, 0};
    const std::vector<CASE> cases = {
        {"offset", 2, {0x1000, 0x2000}, decision, 0x100, false, {0x1100, 0x2100},
         {0x3100, 0, ones, 0x4100, 0, 0}},
        {"clear", 2, {0x1000, 0x2000}, decision, 0x100, true, {0, 0}, {0x3100, 0, ones, 0x4100, 0, 0}},
        {"offset 0", 2, {0x1000, 0x2000}, decision, 0, false, {0x1000, 0x2000}, decision},
        {"offset 0 with clear", 2, {0x1000, 0x2000}, decision, 0, true, {0x1000, 0x2000}, decision},
        {"first decision pointer unset", 1, {0x1000}, {0, 0x4000, 0x5000, 0, 0, 0}, 0x10, false, {0x1010},
         {0, 0x4000, 0x5000, 0, 0, 0}},
        {"first decision pointer all ones", 1, {0x1000}, {ones, 0x4000, 0, 0, 0, 0}, 0x10, false, {0x1010},
         {ones, 0x4000, 0, 0, 0, 0}},
        {"five main pointers", 5, {1, 2, 3, 4, 5}, decision, 0x10, false, {0x11, 0x12, 0x13, 0x14, 0x15},
         {0x3010, 0, ones, 0x4010, 0, 0}},
        {"negative count", -1, {}, decision, 0x10, false, {}, {0x3010, 0, ones, 0x4010, 0, 0}},
    };
    for (const CASE& c : cases) {
        BYTES d = descriptor(c.count, c.main, c.decision);
        const BYTES before = d;
        ASSERT_TRUE(PGMIO_F2P::offset_cmf_main_image_pointers(d.data(), d.size(), c.offset, c.clear)) << c.name;
        const FIELDS f = fields_of(d);
        EXPECT_EQ(f.main, c.main_after) << c.name;
        EXPECT_EQ(f.decision, c.decision_after) << c.name;
        if (c.offset == 0) {
            EXPECT_EQ(d, before) << c.name;
        }
        // Nothing outside the pointer fields moves.
        EXPECT_EQ(BYTES(d.begin(), d.begin() + 7936), BYTES(before.begin(), before.begin() + 7936)) << c.name;
        EXPECT_EQ(BYTES(d.begin() + 8032, d.end()), BYTES(before.begin() + 8032, before.end())) << c.name;
    }
}

TEST(DescriptorOffset, ADescriptorThatCannotHoldItsPointersIsRefused) {
    struct CASE {
        const char* name;
        size_t n_bytes;
        int32_t count;
    };
    const std::vector<CASE> cases = {
        {"8,031 bytes", 8031, 1},
        {"six main pointers", 8192, 6},
        {"count from a user file", 8192, 0x7FFFFFFF},
    };
    for (const CASE& c : cases) {
        BYTES d = descriptor(c.count, {0x1000}, {0x3000});
        d.resize(c.n_bytes);
        const BYTES before = d;
        EXPECT_FALSE(PGMIO_F2P::offset_cmf_main_image_pointers(d.data(), d.size(), 0x100, false)) << c.name;
        EXPECT_EQ(d, before) << c.name;
    }
}

// A page list in file order (the list holds it last to first).
struct PAGE_LIST {
    OWNED_LIST list;
    std::vector<PGMIO_BIT_VECTOR*> descriptors;
    explicit PAGE_LIST(const std::vector<std::pair<uint32_t, size_t>>& file_order) {
        for (const auto& [type, n_bytes] : file_order) {
            PGMIO_BIT_VECTOR* v =
                type == 15 ? vector_of(descriptor(0, {}, {}), PGMIO_CMF_DESCRIPTOR)
                           : vector_of(filled(n_bytes, static_cast<uint8_t>(type)), PGMIO_BIT_VECTOR_TYPE(type));
            if (type == 15) descriptors.push_back(v);
            list.frames.push_front(v);
        }
    }
    FIELDS fields(size_t descriptor_index) const { return fields_of(bytes_of(*descriptors[descriptor_index])); }
};

// The untouched fields of a fresh descriptor (its fill bytes), for what the
// editor leaves alone.
FIELDS fresh() { return fields_of(descriptor(0, {}, {})); }

class DescriptorUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        MSG_INTERNAL_ERROR::set_throw_for_tests(true);
        m_setup = std::make_unique<PGMIO_CCF>(FIO_PATH("out.pof"), "TESKARD1", &m_options, 1, 1, false, 0.0, 0.0,
                                              false, false);
        // Page 0 takes an address scheme of its own.
        m_setup->set_no_dvq_limits(true);
    }
    void TearDown() override { MSG_INTERNAL_ERROR::set_throw_for_tests(false); }
    void add_puf_partition(uint32_t size) {
        CCF_PARTITION p;
        p.m_name = "PUF";
        p.m_type = PGMIO_COF_TREE_ITEM_TYPE(11);
        p.m_start = 0x100000;
        p.m_end = 0x100000 + size - 1;
        p.m_size = size;
        ASSERT_TRUE(m_setup->add_partition(0, p));
    }

    PGMIO_FILE_OPTIONS m_options;
    std::unique_ptr<PGMIO_CCF> m_setup;
};

TEST_F(DescriptorUpdate, MainPointersUnderEveryOption) {
    // Descriptor, then sections of 100, 200 (no pointer: type 24), 50 and
    // 300 bytes.
    const std::vector<std::pair<uint32_t, size_t>> image = {{15, 0}, {16, 100}, {24, 200}, {17, 50}, {20, 300}};
    constexpr uint64_t off = 0x10000;
    constexpr uint32_t puf_size = 0x10000;
    struct CASE {
        const char* name;
        PGMIO_F2P::CMF_UPDATE_OPTIONS options;
        bool puf_partition;
        uint32_t puf_start;
        PGMIO_PAGE_ADDRESS_MODE mode;
        uint32_t fs_size;
        POINTERS main;
        POINTERS puf;
        POINTERS fs;
    };
    using O = PGMIO_F2P::CMF_UPDATE_OPTIONS;
    const POINTERS same_puf = fresh().puf;
    const POINTERS same_fs = fresh().fs;
    const std::vector<CASE> cases = {
        {"plain", O{}, false, 0, PGMIO_PAGE_ADDRESS_AUTO, 0, {off, off + 300, off + 350}, same_puf, same_fs},
        {"descriptor size", O{true, false, false, false, false, false}, false, 0, PGMIO_PAGE_ADDRESS_AUTO, 0,
         {off + 8192, off + 8192 + 300, off + 8192 + 350}, same_puf, same_fs},
        {"PUF partition counted", O{false, true, false, false, false, false}, true, 0, PGMIO_PAGE_ADDRESS_AUTO, 0,
         {off + puf_size, off + puf_size + 300, off + puf_size + 350}, same_puf, same_fs},
        {"PUF copies at the offset", O{false, false, true, false, false, true}, true, 0x300000,
         PGMIO_PAGE_ADDRESS_AUTO, 0, {off, off + 300, off + 350}, {off, off + puf_size / 2}, same_fs},
        {"PUF copies at the PUF address", O{false, false, true, false, false, false}, true, 0x300000,
         PGMIO_PAGE_ADDRESS_START, 0, {off, off + 300, off + 350}, {0x300000, 0x300000 + puf_size / 2}, same_fs},
        {"PUF address without a partition", O{}, false, 0x300000, PGMIO_PAGE_ADDRESS_AUTO, 0,
         {off, off + 300, off + 350}, {0x300000, 0x308000}, same_fs},
        {"fixed address", O{true, false, false, false, false, false}, false, 0, PGMIO_PAGE_ADDRESS_START, 0,
         {off, off + 300, off + 350}, same_puf, same_fs},
        {"relative", O{false, false, false, false, false, true}, false, 0, PGMIO_PAGE_ADDRESS_AUTO, 0, {0, 0, 0},
         same_puf, same_fs},
        {"file system", O{}, false, 0, PGMIO_PAGE_ADDRESS_AUTO, 0x9000, {off, off + 300, off + 350}, same_puf,
         {0x800000, 0x48}},
    };
    for (const CASE& c : cases) {
        SetUp();
        if (c.puf_partition) add_puf_partition(puf_size);
        m_options.set_puf_start_address(c.puf_start);
        m_options.set_file_system_start_address(0x800000);
        m_options.set_file_system_size(c.fs_size);
        m_setup->set_addr_scheme(0, c.mode);
        PAGE_LIST page(image);
        PGMIO_F2P::update_cmf_main_image_pointers(*m_setup, page.list.frames, off, c.options);
        EXPECT_EQ(page.fields(0), (FIELDS{c.main, fresh().decision, c.puf, c.fs})) << c.name;
    }
}

TEST_F(DescriptorUpdate, UpgradeSectionThenTheMainImage) {
    // Upgrade section: descriptor, decision firmware (100), decision
    // descriptor; the main image from the third descriptor on.
    const std::vector<std::pair<uint32_t, size_t>> image = {{15, 0}, {20, 100}, {15, 0}, {15, 0}, {16, 40}, {17, 60}};
    constexpr uint64_t off = 0x20000;
    constexpr uint64_t upgrade = 8192 + 100 + 8192;
    using O = PGMIO_F2P::CMF_UPDATE_OPTIONS;
    struct CASE {
        const char* name;
        O options;
        POINTERS third_main;
    };
    const std::vector<CASE> cases = {
        {"behind the upgrade section", O{false, false, false, true, false, false}, {off + upgrade, off + upgrade + 40}},
        // From the start, the decision firmware counts as a main section too.
        {"from the start", O{false, false, false, true, true, false}, {off, off + 100, off + 140}},
    };
    for (const CASE& c : cases) {
        SetUp();
        PAGE_LIST page(image);
        PGMIO_F2P::update_cmf_main_image_pointers(*m_setup, page.list.frames, off, c.options);
        const FIELDS untouched = fresh();
        EXPECT_EQ(page.fields(0), (FIELDS{{off + 8192, off + 8292, off + upgrade}, fresh().decision,
                                          untouched.puf, untouched.fs}))
            << c.name;
        EXPECT_EQ(page.fields(1), (FIELDS{{off + 8192}, fresh().decision, untouched.puf, untouched.fs}))
            << c.name;
        EXPECT_EQ(page.fields(2).main, c.third_main) << c.name;
    }
}

TEST_F(DescriptorUpdate, RemoteUpdateImageWalks) {
    constexpr uint64_t off = 0x40000;
    m_options.set_puf_start_address(0x200000);
    m_options.set_file_system_start_address(0x900000);
    m_options.set_file_system_size(0x2000);
    const FIELDS untouched = fresh();
    {
        // Factory image only: the legacy list carries every address + offset.
        PAGE_LIST page({{15, 0}, {20, 100}, {15, 0}, {16, 50}, {15, 0}, {17, 60}});
        PGMIO_F2P::update_upgrade_cmf_main_image_pointers(page.list.frames, off, true, false, &m_options);
        const uint64_t d2 = 8292;
        const uint64_t d3 = 8292 + 8192 + 50;
        POINTERS decision = {8192, d2, d3, untouched.decision[3], untouched.decision[4], untouched.decision[5]};
        EXPECT_EQ(page.fields(0), (FIELDS{{8192 + off, d2 + off, d3 + off}, decision, {0x200000, 0x208000},
                                          untouched.fs}));
        EXPECT_EQ(page.fields(1), (FIELDS{{8192 + off}, fresh().decision, {0x200000, 0x208000}, untouched.fs}));
        EXPECT_EQ(page.fields(2), untouched);
    }
    {
        // Both images: a fourth descriptor leads a nested image with
        // relative pointers, up to the next descriptor.
        PAGE_LIST page({{15, 0}, {15, 0}, {15, 0}, {15, 0}, {16, 50}, {20, 70}, {24, 10}, {15, 0}});
        PGMIO_F2P::update_upgrade_cmf_main_image_pointers(page.list.frames, off, true, true, &m_options);
        const uint64_t d4 = 3 * 8192;
        const uint64_t d5 = 4 * 8192 + 130;
        POINTERS decision = {8192, 2 * 8192, d4, d5, untouched.decision[4], untouched.decision[5]};
        EXPECT_EQ(page.fields(0), (FIELDS{{}, decision, {0x200000, 0x208000}, untouched.fs}));
        EXPECT_EQ(page.fields(3), (FIELDS{{0, 0}, fresh().decision, {0x200000, 0x208000}, {0x900000, 0x10}}));
        // The next descriptor leads a nested image of its own, empty here.
        EXPECT_EQ(page.fields(4), (FIELDS{{}, untouched.decision, {0x200000, 0x208000}, {0x900000, 0x10}}));
    }
    PAGE_LIST page({{15, 0}, {15, 0}, {15, 0}, {15, 0}});
    EXPECT_EQ(internal_error([&] {
                  PGMIO_F2P::update_upgrade_cmf_main_image_pointers(page.list.frames, off, true, false, &m_options);
              }),
              "include_factory_image && include_app_image");
}

}  // namespace

}  // namespace f2p_sdm_test
