// Tests of EPROM bit slicing (pgmio_slice_eprom_bits): interleaving at
// widths 1 to 8 against a bit-by-bit reference (with an unaligned first
// frame), lines of different lengths, width 9, the legacy device capacity,
// the page block's name, offset and byte order, read padding through the
// override settings (with the padding too large for a block), and the
// compression of enhanced configuration devices that does not shrink.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_layout.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace slice_test {

namespace {

using BITS = std::vector<bool>;
using FRAMES = std::deque<PGMIO_BIT_VECTOR*>;

PGMIO_BIT_VECTOR* frame_of(const BITS& bits, uint32_t padding = 0) {
    auto* v = new PGMIO_BIT_VECTOR(bits.size(), false, PGMIO_GENERAL_BV_FRAME);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) v->get_base_address()[i / 8] |= uint8_t(1u << (i % 8));
    v->set_padding(padding);
    return v;
}

BITS random_bits(size_t n, std::mt19937& rng) {
    BITS b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (rng() & 1u) != 0;
    return b;
}

struct COLUMNS {
    std::vector<FRAMES> lines;
    ~COLUMNS() {
        for (auto& l : lines)
            for (auto* f : l) delete f;
    }
};

// A setup of `width` lines with one page and the configuration device.
struct SETUP {
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;
    SETUP(unsigned width, const std::string& device, int scheme = 0) {
        options.set_mode(static_cast<PGMIO_CONFIG_SCHEME>(scheme));
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH("out.pof"), device, &options, width, 1, false, 10.0, 1.0, false,
                                          true);
        ccf->set_start_address(0x100, 0);
        ccf->set_end_address(0x2000, 0);
    }
};

struct RESULT {
    bool ok = false;
    std::unique_ptr<PGMIO_LOGICAL_ADDR_DATA> block;
    bool bit(uint64_t i) const { return ((block->get_data()[i / 8] >> (i % 8)) & 1u) != 0; }
};

RESULT slice(SETUP& s, const COLUMNS& c, bool skip = false, uint32_t serial_mode = 0) {
    RESULT r;
    PGMIO_LOGICAL_ADDR_DATA* block = nullptr;
    r.ok = pgmio_slice_eprom_bits(c.lines, block, s.ccf.get(), skip, serial_mode);
    r.block.reset(block);
    return r;
}

// The line's bits in use order (frames from the back, the first one used
// without its unused tail).
BITS line_stream(const std::vector<BITS>& frames, uint32_t first_padding) {
    BITS out;
    for (size_t i = frames.size(); i > 0; --i) {
        size_t n = frames[i - 1].size();
        if (i == frames.size()) n -= first_padding;
        out.insert(out.end(), frames[i - 1].begin(), frames[i - 1].begin() + n);
    }
    return out;
}

TEST(SliceEpromBits, WidthTwoWithLinesOfThreeAndTwoBits) {
    SETUP s(2, "NONE");
    COLUMNS c;
    c.lines = {{frame_of({true, false, true})}, {frame_of({false, false})}};
    const RESULT r = slice(s, c);
    ASSERT_TRUE(r.ok);
    // Bits 0, 2, 4 from line 0 (1, 0, 1), bits 1, 3 from line 1 (0, 0),
    // bits 5-7 set.
    EXPECT_EQ(r.block->get_qword_n_bits_used(), 5u);
    EXPECT_EQ(r.block->get_qword_size(), 5u);
    EXPECT_EQ(r.block->get_data()[0], 0xF1);
    EXPECT_EQ(r.block->get_offset(), 5u);
    EXPECT_EQ(r.block->get_name(), "Page_0");
    EXPECT_EQ(r.block->get_requested_start_address(), 0x100u);
    EXPECT_EQ(r.block->get_requested_end_address(), 0x1FFFu);
}

TEST(SliceEpromBits, EveryWidthMatchesTheReference) {
    std::mt19937 rng(7);
    for (unsigned w = 1; w <= 8; ++w)
        for (uint32_t first_padding : {0u, 3u}) {
            SCOPED_TRACE("width " + std::to_string(w) + " padding " + std::to_string(first_padding));
            SETUP s(w, "NONE");
            COLUMNS c;
            std::vector<BITS> streams;
            // Frames of odd sizes; the first frame used (the list's last)
            // has an unused tail, so every later frame starts unaligned.
            for (unsigned k = 0; k < w; ++k) {
                std::vector<BITS> frames = {random_bits(77, rng), random_bits(40000, rng), random_bits(13 + first_padding, rng)};
                FRAMES list;
                for (size_t i = 0; i < frames.size(); ++i)
                    list.push_back(frame_of(frames[i], i + 1 == frames.size() ? first_padding : 0));
                c.lines.push_back(list);
                streams.push_back(line_stream(frames, first_padding));
            }
            const RESULT r = slice(s, c);
            ASSERT_TRUE(r.ok);
            const uint64_t n = streams[0].size();
            ASSERT_EQ(r.block->get_qword_n_bits_used(), n * w);
            for (uint64_t p = 0; p < n; ++p)
                for (unsigned k = 0; k < w; ++k) ASSERT_EQ(r.bit(k + w * p), streams[k][p]) << "line " << k << " bit " << p;
            for (uint64_t i = n * w; i < (n * w + 7) / 8 * 8; ++i) ASSERT_TRUE(r.bit(i));
        }
}

TEST(SliceEpromBits, ShorterLinesLeaveOnesAndNothingIsWrittenPastTheBlock) {
    SETUP s(3, "NONE");
    COLUMNS c;
    // Line 1 is 20 bits longer than the others.
    c.lines = {{frame_of(BITS(10, false))}, {frame_of(BITS(30, false))}, {frame_of(BITS(10, false))}};
    const RESULT r = slice(s, c);
    ASSERT_TRUE(r.ok);
    const uint64_t used = 1 + 3 * 29 + 1;
    EXPECT_EQ(r.block->get_qword_n_bits_used(), used);
    for (uint64_t p = 0; p < 30; ++p) EXPECT_FALSE(r.bit(1 + 3 * p));
    for (uint64_t p = 10; p < 29; ++p) EXPECT_TRUE(r.bit(3 * p)) << p;
}

TEST(SliceEpromBits, WidthNineIsAnInternalError) {
    SETUP s(9, "NONE");
    COLUMNS c;
    c.lines.resize(9);
    EXPECT_EQ(test_support::internal_error([&] { slice(s, c); }), "msel_mode <= 8");
}

TEST(SliceEpromBits, UnknownConfigurationDeviceIsReported) {
    SETUP s(1, "NO_SUCH_EPROM");
    COLUMNS c;
    c.lines = {{frame_of(BITS(8, true))}};
    MSG_RECORDER recorder;
    const RESULT r = slice(s, c);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 210009u);
}

TEST(SliceEpromBits, PageNameOffsetAndActiveParallelOrder) {
    SETUP s(1, "NONE", 8);
    s.ccf->set_page_user_name("boot", 0);
    COLUMNS c;
    c.lines = {{frame_of(BITS(24, false))}};
    const RESULT r = slice(s, c);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.block->get_name(), "boot");
    EXPECT_EQ(r.block->get_offset(), 8u);
    EXPECT_EQ(r.block->get_external_endian(), 3u);
}

TEST(SliceEpromBits, LegacyDeviceDataOverflowIntoASecondDevice) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("LCV1A");
    ASSERT_NE(device, nullptr);
    const auto* records = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    // Its die keeps the last data nibble reserved.
    const uint64_t capacity =
        records->front()->get_device_bit_count() - records->front()->get_size_of_option_register() - 4;
    SETUP s(1, "LCV1A");
    COLUMNS c;
    // One and a half devices in frames of 64 bits (the last frame shorter).
    const uint64_t n = capacity + capacity / 2;
    FRAMES list;
    for (uint64_t done = 0; done < n; done += 64) list.push_front(frame_of(BITS(std::min<uint64_t>(64, n - done), false)));
    c.lines = {list};
    const RESULT r = slice(s, c);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.block->get_qword_size(), 2 * capacity);
    // Frames that do not fit the rest of the first device start the second;
    // that rest and everything after the data are 1 bits.
    const uint64_t in_first = capacity / 64 * 64;
    for (uint64_t i = 0; i < in_first; ++i) ASSERT_FALSE(r.bit(i)) << i;
    for (uint64_t i = in_first; i < capacity; ++i) ASSERT_TRUE(r.bit(i)) << i;
    const uint64_t used = r.block->get_qword_n_bits_used();
    EXPECT_EQ(used, capacity + (n - in_first));
    for (uint64_t i = capacity; i < used; ++i) ASSERT_FALSE(r.bit(i)) << i;
    for (uint64_t i = used; i < 2 * capacity; ++i) ASSERT_TRUE(r.bit(i)) << i;
}

// The first frame of a line (the last one used) stays out only when the
// switch is on, the configuration device is a legacy one and the last
// element of page 0's chain is of an older family (1-5, 31-35); an empty
// chain leaves the switch as given.
TEST(SliceEpromBits, SkipFirstFrameFollowsTheLastElementOfPageZero) {
    struct CASE {
        const char* name;
        const char* eprom;
        std::vector<const char*> chain;
        bool skip;
        uint64_t used;
    };
    const std::vector<CASE> cases = {
        {"family 3 to a legacy device", "LCV1A", {"YLVER20KCD1"}, true, 16},
        {"family 1 to a legacy device", "LCV1A", {"GORRAN1KD1"}, true, 16},
        {"family 31 to a legacy device", "LCV1A", {"TRENN10KD1"}, true, 16},
        {"family 6 keeps its first frame", "LCV1A", {"SYNROAD"}, true, 32},
        {"the last element decides", "LCV1A", {"GORRAN1KD1", "SYNROAD"}, true, 32},
        {"the last element decides, older family last", "LCV1A", {"SYNROAD", "GORRAN1KD1"}, true, 16},
        {"an empty chain keeps the switch", "LCV1A", {}, true, 16},
        {"switch off", "LCV1A", {"GORRAN1KD1"}, false, 32},
        {"a serial flash configuration device", "LCVQ64", {"YLVER20KCD1"}, true, 32},
        {"no configuration device", "NONE", {"GORRAN1KD1"}, true, 32},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        SETUP s(1, c.eprom);
        for (const char* name : c.chain) {
            auto* element = new PGM_CHAIN_ELEMENT(ZOD_AVOICE_INDEX::lookup_device(name));
            element->set_bitfield(new PGMIO_BITFIELD("Programmer", 64, false, 0, false, 0, false, 0, false));
            ASSERT_TRUE(s.ccf->add_chain_element(element, UINT32_MAX, 0, 0));
        }
        // Used from the back: 16 zero bits, then the first frame's 16 ones.
        COLUMNS cols;
        cols.lines = {{frame_of(BITS(16, true)), frame_of(BITS(16, false))}};
        const RESULT r = slice(s, cols, c.skip);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.block->get_qword_n_bits_used(), c.used);
        for (uint64_t i = 0; i < 16; ++i) ASSERT_FALSE(r.bit(i)) << i;
        if (c.used == 32) {
            for (uint64_t i = 16; i < 32; ++i) ASSERT_TRUE(r.bit(i)) << i;
        }
    }
}

// Settings of one read-padding case, removed again afterwards.
class SETTINGS {
public:
    explicit SETTINGS(std::vector<std::pair<std::string, std::string>> values) : m_values(std::move(values)) {
        for (const auto& [k, v] : m_values) cfg_test_set_value(k, v);
    }
    ~SETTINGS() {
        for (const auto& [k, v] : m_values) cfg_test_set_value(k, "");
    }

private:
    std::vector<std::pair<std::string, std::string>> m_values;
};

// One line sliced with the read-padding overrides in force for every scheme.
RESULT slice_with_overrides(SETUP& s, std::vector<std::pair<std::string, std::string>> overrides, FRAMES line) {
    overrides.push_back({"PGM_OVERWRITE_BS_FOR_ALL_SCHEME", "on"});
    SETTINGS settings(overrides);
    COLUMNS c;
    c.lines = {std::move(line)};
    return slice(s, c);
}

TEST(SliceEpromBits, ReadPaddingInsertsOnesWhereTheSettingsSay) {
    // 24 data bits 0; the padded block holds 1 bits where padding went in.
    struct CASE {
        const char* name;
        std::vector<std::pair<std::string, std::string>> settings;
        uint64_t total;
        std::vector<std::pair<uint64_t, uint64_t>> ones;  // [from, to) of inserted 1 bits
        unsigned stored;                                   // stored first-read padding
    } cases[] = {
        {"no padding", {}, 24, {}, 0},
        {"first read +4", {{"PGM_OVERWRITE_FIRST_READ_PADDING_BITS", "4"}}, 28, {{0, 4}}, 4},
        {"first read -3", {{"PGM_OVERWRITE_FIRST_READ_PADDING_BITS", "-3"}}, 21, {}, 0},
        // Second read at byte 1 with 2 extra bytes and 4 padding bits: byte
        // 0 of the data, 20 one bits, the rest of the data.
        {"second read",
         {{"PGM_OVERWRITE_CB_READ_FOR_ALL_FAMILY", "on"},
          {"PGM_OVERWRITE_SECOND_READ_BYTE_ADDR", "1"},
          {"PGM_OVERWRITE_SECOND_READ_BYTE_OFFSET", "on"},
          {"PGM_OVERWRITE_SECOND_READ_BYTE_COUNT", "2"},
          {"PGM_OVERWRITE_SECOND_READ_PADDING_BITS", "4"}},
         44,
         {{8, 28}},
         0},
    };
    for (const CASE& k : cases) {
        SCOPED_TRACE(k.name);
        SETUP s(1, "NONE", 7);
        const RESULT r = slice_with_overrides(s, k.settings, {frame_of(BITS(24, false))});
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.block->get_qword_n_bits_used(), k.total);
        EXPECT_EQ(r.block->get_qword_size(), k.total);
        for (uint64_t i = 0; i < k.total; ++i) {
            bool inserted = false;
            for (const auto& [from, to] : k.ones) inserted = inserted || (i >= from && i < to);
            ASSERT_EQ(r.bit(i), inserted) << "bit " << i;
        }
        EXPECT_EQ(s.ccf->get_extra_front_padding_bit_count(), k.stored);
    }
}

// A single line is padded straight from its frames: data bits cut, moved or
// split across frame boundaries land where they would from one buffer, the
// inserted bits and those after the last bit of the last byte are ones.
TEST(SliceEpromBits, ReadPaddingOfASingleLineOverSeveralFrames) {
    std::mt19937 rng(7);
    const std::vector<BITS> frames = {random_bits(37, rng), random_bits(64, rng), random_bits(13, rng),
                                      random_bits(100, rng)};
    const BITS line = line_stream(frames, 5);  // 209 bits
    struct CASE {
        const char* name;
        std::vector<std::pair<std::string, std::string>> settings;
        uint64_t front_ones;  // ones before the data
        uint64_t skip;        // data bits left out at the front
        uint64_t insert_at;   // data bit before which ones go in
        uint64_t inserted;
    } cases[] = {
        {"first read +5", {{"PGM_OVERWRITE_FIRST_READ_PADDING_BITS", "5"}}, 5, 0, 0, 0},
        // The frames used give 95, 13, 64 and 37 bits: a cut of 11 ends in
        // the first of them, one of 101 in the second.
        {"first read -11", {{"PGM_OVERWRITE_FIRST_READ_PADDING_BITS", "-11"}}, 0, 11, 0, 0},
        {"first read -101", {{"PGM_OVERWRITE_FIRST_READ_PADDING_BITS", "-101"}}, 0, 101, 0, 0},
        // Second read at byte 13 (bit 104, in the second frame used)
        // with 2 extra bytes and 4 padding bits: 20 ones go in there.
        {"second read",
         {{"PGM_OVERWRITE_CB_READ_FOR_ALL_FAMILY", "on"},
          {"PGM_OVERWRITE_SECOND_READ_BYTE_ADDR", "13"},
          {"PGM_OVERWRITE_SECOND_READ_BYTE_OFFSET", "on"},
          {"PGM_OVERWRITE_SECOND_READ_BYTE_COUNT", "2"},
          {"PGM_OVERWRITE_SECOND_READ_PADDING_BITS", "4"}},
         0, 0, 104, 20},
    };
    for (const CASE& k : cases) {
        SCOPED_TRACE(k.name);
        SETUP s(1, "NONE", 7);
        FRAMES column;
        for (size_t i = 0; i < frames.size(); ++i)
            column.push_back(frame_of(frames[i], i + 1 == frames.size() ? 5 : 0));
        const RESULT r = slice_with_overrides(s, k.settings, std::move(column));
        BITS expected(k.front_ones, true);
        for (uint64_t i = k.skip; i < line.size(); ++i) {
            if (k.inserted != 0 && i == k.insert_at) expected.insert(expected.end(), k.inserted, true);
            expected.push_back(line[i]);
        }
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.block->get_qword_n_bits_used(), expected.size());
        while (expected.size() % 8 != 0) expected.push_back(true);
        for (uint64_t i = 0; i < expected.size(); ++i) ASSERT_EQ(r.bit(i), expected[i]) << "bit " << i;
    }
}

TEST(SliceEpromBits, SerialFlashFirstReadPadding) {
    // LCVQ256: 256 Mbit, x1 dummy clocks 8, rule A (the device information
    // of an element-less page is all 0). Serial mode 7 counts the flash as
    // small: 8 front bits meet the 8 dummy clocks, the data go unchanged
    // (the main road). Serial mode 0 keeps it large: no front bits, so the
    // first 8 data bits are left out. Nothing is stored either way.
    BITS data(24, false);
    for (int i = 0; i < 8; ++i) data[i] = true;
    struct CASE {
        const char* name;
        uint32_t serial_mode;
        uint64_t bits;
        uint8_t byte0;
    } cases[] = {{"small", 7, 24, 0xFF}, {"large", 0, 16, 0x00}};
    for (const CASE& k : cases) {
        SCOPED_TRACE(k.name);
        SETUP s(1, "LCVQ256", 7);
        s.ccf->set_extra_front_padding_bit_count(99);
        COLUMNS c;
        c.lines = {{frame_of(data)}};
        const RESULT r = slice(s, c, false, k.serial_mode);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.block->get_qword_n_bits_used(), k.bits);
        EXPECT_EQ(r.block->get_data()[0], k.byte0);
        EXPECT_EQ(s.ccf->get_extra_front_padding_bit_count(), 0u);
    }
    // With the automatic padding off, the override alone decides.
    SETTINGS settings({{"PGMIO_AUTO_ASC_OFFSET_DATA", "off"}, {"PGM_OVERWRITE_FIRST_READ_PADDING_BITS", "3"}});
    SETUP s(1, "LCVQ256", 7);
    COLUMNS c;
    c.lines = {{frame_of(BITS(24, false))}};
    const RESULT padded = slice(s, c);
    ASSERT_TRUE(padded.ok);
    EXPECT_EQ(padded.block->get_qword_n_bits_used(), 27u);
    EXPECT_EQ(padded.block->get_data()[0], 0x07);
    EXPECT_EQ(s.ccf->get_extra_front_padding_bit_count(), 3u);
}

TEST(SliceEpromBits, PaddingBeyondABlockIsRefused) {
    // 2^31 - 1 extra bytes are 2^34 bits: more than a block's bit count.
    SETTINGS settings({{"PGM_OVERWRITE_BS_FOR_ALL_SCHEME", "on"},
                       {"PGM_OVERWRITE_CB_READ_FOR_ALL_FAMILY", "on"},
                       {"PGM_OVERWRITE_SECOND_READ_BYTE_ADDR", "1"},
                       {"PGM_OVERWRITE_SECOND_READ_BYTE_OFFSET", "on"},
                       {"PGM_OVERWRITE_SECOND_READ_BYTE_COUNT", "2147483647"}});
    SETUP s(1, "NONE", 7);
    COLUMNS c;
    c.lines = {{frame_of(BITS(24, false))}};
    MSG_RECORDER recorder;
    const RESULT r = slice(s, c);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.block, nullptr);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 210021u);
    EXPECT_NE(recorder.records()[0].text.find("Page_0"), std::string::npos);
}

TEST(SliceEpromBits, EnhancedDeviceCompressionThatDoesNotShrinkTurnsItOff) {
    for (bool compiler_flow : {false, true}) {
        SCOPED_TRACE(compiler_flow);
        SETUP s(1, "LCV4");
        s.ccf->set_compiler_flow(compiler_flow);
        s.options.set_use_compression(true);
        COLUMNS c;
        std::mt19937 rng(3);
        BITS ones(4096, true);
        c.lines = {{frame_of(ones)}};
        MSG_RECORDER recorder;
        const RESULT r = slice(s, c);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(static_cast<bool>(s.options.get_option_value(PGMIO_PCF_OPTIONS_ENUM(28))));
        ASSERT_EQ(recorder.records().size(), 1u);
        EXPECT_EQ(recorder.records()[0].id, 210091u);
    }
}

TEST(SliceEpromBits, EnhancedDeviceDataAreCompressed) {
    SETUP s(1, "LCV4");
    s.options.set_use_compression(true);
    COLUMNS c;
    c.lines = {{frame_of(BITS(4096, false))}};
    const RESULT r = slice(s, c);
    ASSERT_TRUE(r.ok);
    // 4080 zero bits (16 left out as postamble): 255 empty groups.
    EXPECT_EQ(r.block->get_qword_n_bits_used(), 255u * 4);
    // The same page at a given address is compressed to an 80-bit boundary.
    s.ccf->set_addr_scheme(0, static_cast<PGMIO_PAGE_ADDRESS_MODE>(1));
    const RESULT aligned = slice(s, c);
    ASSERT_TRUE(aligned.ok);
    EXPECT_EQ(aligned.block->get_qword_n_bits_used() % 80, 0u);
}

}  // namespace

}  // namespace slice_test
