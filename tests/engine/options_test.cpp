// The frame builder's option fields: copy_option_data's placement, option
// reads, make_option_frame and make_cbi_header_frame, modify_option_frame,
// the frame-generator option fields and makers, and the program-length
// count (update_bitstream_count).
//
// Devices of a test-only root, small enough to derive every frame by hand:
//   OPT_RILK    family 14 (W = 8), a 256-bit option frame whose CRC field
//               (option 74) covers bits 8 to 239
//   OPT_NOCRC   the same list without option 74
//   OPT_WV      family 19 (W = 32), control-file name "wendralv_gx25f"
//               (divisor minimum 4), options 66 and 106
//   OPT_CBI     family 17, a CBI header of a 16-bit lead and a 48-bit block
//   EPC_*       family-10 configuration memories for the identity check
// The expected values are written out from the option tables; the option
// CRC is recomputed by a bitwise CRC-16 here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "device/device_fixture.h"
#include "flashdb/flashdb.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "ctrlfiles/ctrlfiles.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_file_options.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "support/devicedb_root_environment.h"
#include "support/test_support.h"
#include "support/file_environment.h"

namespace {

// ------------------------------------------------------------ fixture root

struct OPTION {
    uint32_t id;
    // The unit depends on the mask: a row with mask 0xFF gives a frame bit, a row with a one-bit
    // mask gives a frame byte. So {65, 80, ...} with mask 0xFF starts at bit 80, while {48, 6, 1,
    // 0x10, 0} means byte 6, which is frame bit 52.
    int32_t addr;
    uint16_t size;
    // Either 0xFF for a run of consecutive frame bits or a single set bit. With a single bit the
    // field takes that bit in bytes spaced W / 8 apart, where W is the device's width.
    uint8_t mask;
    uint32_t def;
    // First bit of the field in the element's 64-bit option register. Rows that leave it out keep
    // 0xFFFF, which lies outside the register, so the table treats it as having no register
    // source.
    uint16_t position = 0xFFFF;
};

// Turns one table row into the library's option object. The default value becomes a zeroed byte
// array, low byte first, with four spare bytes behind the field; a 2-bit field with default 0x1
// gets the bytes 01 00 00 00 00. The array and the object are handed on as raw pointers and are
// not freed here.
PGMIO_PCF_OPTIONS* make_option(const OPTION& o) {
    auto* def = new uint8_t[(o.size + 7) / 8 + 4]();
    // The bound of 4 bytes matters because the default is a 32-bit number: a fifth byte would need
    // a shift by 32, which C++ leaves undefined. Fields wider than 32 bits therefore keep zeros in
    // their upper bytes.
    for (unsigned i = 0; i < (o.size + 7) / 8u && i < 4u; ++i) def[i] = static_cast<uint8_t>(o.def >> (8 * i));
    return new PGMIO_PCF_OPTIONS(PGMIO_PCF_OPTIONS_ENUM(o.id), o.addr, o.size, false, def, o.mask, o.position);
}

// OPT_RILK's list (W = 8, 256-bit frame): option 68 before the CRC range,
// the count, defaults, a register-read field, two one-bit-mask fields, the
// CRAM CRC, an option listed twice and the CRC field.
std::vector<OPTION> rilk_options(bool with_crc) {
    // No two rows may share a frame bit, or the checks of single fields stop being independent.
    // The one-bit-mask rows are easy to misplace: option 48 is bit 52, option 167 takes bits 57
    // and 65, option 62 bit 72, option 50 bit 128 and option 101 bit 136. The gaps between rows
    // stay at the frame's initial value.
    std::vector<OPTION> list = {
        {68, 0, 8, 0xFF, 0xA5},          // bits 0-7, outside the CRC range
        {52, 8, 32, 0xFF, 0},            // count, bits 8-39
        {51, 40, 4, 0xFF, 0x9},          // default, bits 40-43
        {104, 44, 4, 0xFF, 0x3, 0},      // default row; register bits 0-3
        {48, 6, 1, 0x10, 0},             // CONF_DONE check, byte 6 bit 4
        {167, 7, 2, 0x02, 0x1, 8},       // bytes 7 and 8, bit 1
        {62, 9, 1, 0x01, 0, 5},          // error detection: register bit 5
        {65, 80, 32, 0xFF, 0},           // CRAM CRC, bits 80-111
        {92, 112, 4, 0xFF, 0},           // listed twice
        {92, 120, 8, 0xFF, 0},
        {50, 16, 1, 0x01, 0},            // identity check, byte 16 bit 0
        {101, 17, 1, 0x01, 0, 6},        // external SPI clock: register bit 6
        {102, 144, 2, 0xFF, 0, 7},       // fast SPI clock: register bits 7-8
    };
    // Bits 240 to 255 are the last 16 of the 256-bit frame. Leaving this row out is the one
    // difference between OPT_RILK and OPT_NOCRC, so a test can tell what the CRC field alone
    // causes.
    if (with_crc) list.push_back({74, 240, 16, 0xFF, 0});
    return list;
}

// OPT_WV (W = 32): the divisor (66) from register bits 0-1, CvP (106) from
// register bit 4; one-bit masks step 4 bytes a bit.
std::vector<OPTION> wv_options() {
    // With W = 32 the second bit of option 66 lies four bytes after the first, so the field takes
    // frame bits 0 and 32. Option 106 is bit 0 of byte 1, frame bit 8. The message tests read
    // bytes 0, 4 and 1 for this reason.
    return {
        {66, 0, 2, 0x01, 0, 0},
        {106, 1, 1, 0x01, 0, 4},
    };
}

// OPT_CBI: lead of 16 bits, then a 48-bit block (38, 43, 44).
std::vector<OPTION> cbi_options() {
    // The rows describe the lead and one block only: bits 0 to 15, then 16 to 23, 24 to 55 and 56
    // to 63. The finished header holds the block three times, so it needs 16 + 3 x 48 = 160 bits,
    // or 20 bytes, which is more than the table spans.
    return {
        {37, 0, 16, 0xFF, 0},
        {38, 16, 8, 0xFF, 0},
        {43, 24, 32, 0xFF, 0},
        {44, 56, 8, 0xFF, 0x5A},
    };
}

// One row feeds both the text database written by build and the record stored by SetUp, joined
// through the pcf name. A row with frame_bits 0 gets no frame constants, which is how the
// configuration memories are told from the devices that have frames.
struct FIXTURE_DEVICE {
    const char* name;
    const char* pcf;
    int32_t die;
    int32_t family;
    std::vector<OPTION> options;
    // Frame constants: frame bits, frame count, parallel frame size, width,
    // parallel padding of bit position 0.
    uint32_t frame_bits, n_frames, parallel_frame_size, width, padding0;
    // Copied into a record only for family 10; on other rows a value here would have no effect.
    uint32_t asc_info = 0;  // family 10 only
};

const std::vector<FIXTURE_DEVICE>& devices() {
    // The padding column follows from the other constants. For the width-8 rows it is 3 x 8 - 16 =
    // 8; for OPT_WV it is 4 x 32 - 64 = 64, plus 32, giving 96. Changing a width, frame size or
    // frame length means working the last number out again.
    static const std::vector<FIXTURE_DEVICE> k = {
        // P * W - F = 8 for the width-8 families; + 32 EDCRC bits for WV.
        {"OPT_RILK", "opt_rilk", 9001, 14, rilk_options(true), 16, 4, 3, 8, 8},
        {"OPT_NOCRC", "opt_nocrc", 9002, 14, rilk_options(false), 16, 4, 3, 8, 8},
        {"OPT_WV", "wendralv_gx25f", 9003, 19, wv_options(), 64, 4, 4, 32, 96},
        {"OPT_CBI", "opt_cbi", 9004, 17, cbi_options(), 16, 4, 3, 8, 8},
        {"EPC_108", "epc_108", 108, 10, {}, 0, 0, 0, 0, 0, 0},
        {"EPC_112", "epc_112", 112, 10, {}, 0, 0, 0, 0, 0, 0},
        {"EPC_B15", "epc_b15", 9015, 10, {}, 0, 0, 0, 0, 0, 1u << 15},
        {"EPC_B12", "epc_b12", 9012, 10, {}, 0, 0, 0, 0, 0, 1u << 12},
    };
    return k;
}

class ROOT_ENVIRONMENT : public test_support::DEVICEDB_ROOT_ENVIRONMENT {
public:
    // Stores one record per fixture device under its pcf name, after the base class has done its
    // own set-up. The records and option lists are created with new and handed on; they are not
    // deleted here, unlike the constants object.
    void SetUp() override {
        DEVICEDB_ROOT_ENVIRONMENT::SetUp();
        for (const FIXTURE_DEVICE& d : devices()) {
            auto* record = new PGMIO_PCF_FILE_INFO;
            auto* list = new PGMIO_PCF_OPTIONS_LIST;
            for (const OPTION& o : d.options) list->push_back(make_option(o));
            record->set_options_list(list);
            if (d.frame_bits != 0) {
                // 0x1234 is the number that build writes as the decimal text 4660 in the parts
                // line, so the two must change together. The total size is the frame length times
                // the frame count, 16 x 4 = 64 bits for OPT_RILK.
                auto* constants = new PGMIO_F2P_CONSTANTS(d.frame_bits, 0x1234, d.parallel_frame_size, "", d.n_frames,
                                                          d.frame_bits * d.n_frames, d.width);
                constants->set_parallel_padding_data(0, d.padding0);
                record->set_f2p_constants(constants);
                // Deleting the object right after the setter relies on the record having taken its
                // own copy. The padding must be set before that call for the copy to include it.
                delete constants;
            }
            if (d.family == 10) {
                PGMIO_ASC_INFO asc;  // the setter copies
                asc.m_asc_info = d.asc_info;
                record->set_asc_info(&asc);
            }
            device_fixture::store_pcf_records(d.pcf, {record});
        }
    }

protected:
    // Writes the two text databases below the temporary root from the same device list that SetUp
    // uses. The directories are created first because the writes go into them.
    void build(const std::filesystem::path& root) override {
        std::filesystem::create_directories(root / "programmer");
        std::filesystem::create_directories(root / "platform");
        std::string parts;
        std::string dies;
        for (const FIXTURE_DEVICE& d : devices()) {
            device_fixture::PARTS_ENTRY e;
            e.name = d.name;
            e.die = d.die;
            e.family = d.family;
            e.user_family = d.family;
            e.pcf = d.pcf;
            // The decimal digits of the die are pasted into a hexadecimal literal, so die 9001
            // yields 0x090010DD. The digits are not converted; the point is that different dies
            // get different ID codes.
            e.idcodes = {{"0x0" + std::to_string(d.die) + "0DD", "0x0FFFFFFF"}};
            e.swids = {"4660"};  // 0x1234
            parts += device_fixture::parts_line(e);
            // The separator goes in front of an entry: a plain newline for the first one and a
            // comma with a newline after that. This keeps the JSON array free of a trailing comma
            // whatever the length of the device list.
            dies += std::string(dies.empty() ? "\n" : ",\n") + "    {\"value\": " + std::to_string(d.die) +
                    ", \"family\": " + std::to_string(d.family) + ", \"name\": \"D" + std::to_string(d.die) +
                    "\", \"devinfo\": {\"support_legacy_f2p\": true, \"has_option_bit_layout\": " +
                    (d.family == 10 ? "false" : "true") + "}}";
        }
        test_support::write_text(root / "programmer" / "pgm_parts.txt", parts);
        test_support::write_text(root / "platform" / "devicedb.json",
                                 "{\n  \"families\": [\n    {\"value\": 74, \"name\": \"GENERIC\", \"devinfo\": {}}\n"
                                 "  ],\n  \"dies\": [" +
                                     dies + "\n  ],\n  \"packages\": [],\n  \"parts\": []\n}\n");
    }
};

::testing::Environment* const g_root = test_support::add_file_environment(new ROOT_ENVIRONMENT, __FILE__);

// ------------------------------------------------------------ helpers

// Bitwise CRC-16 (initial 0xFFFF, reflected polynomial 0xA001) over bits
// [first, first + n) of `data`, least significant bit first.
uint16_t reference_crc16(const unsigned char* data, uint64_t first, uint64_t n) {
    // Works a bit at a time from any starting bit, so a range need not begin on a byte boundary.
    // It shares no code with the builder, which makes it an independent check of both the range
    // and the polynomial.
    uint16_t crc = 0xFFFF;
    for (uint64_t i = first; i < first + n; ++i) {
        const unsigned bit = (data[i / 8] >> (i % 8)) & 1u;
        // The data bit is compared with the lowest CRC bit. From 0xFFFF, a data bit of 1 matches
        // and gives 0x7FFF; a data bit of 0 differs and gives 0x7FFF ^ 0xA001 = 0xDFFE.
        crc = ((crc ^ bit) & 1u) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Counts bits from the lowest of each byte: bit 52 is byte 6, bit 4. There is no range check, so
// callers must stay inside the buffer.
bool bit_of(const unsigned char* data, uint64_t i) { return ((data[i / 8] >> (i % 8)) & 1u) != 0; }

// The first bit read becomes the lowest bit of the result, so a field that crosses bytes reads as
// a little-endian number. The result is 64 bits wide, so n must not exceed 64; n = 0 gives 0.
uint64_t bits_value(const unsigned char* data, uint64_t first, unsigned n) {
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        if (bit_of(data, first + i)) v |= uint64_t{1} << i;
    return v;
}

// Three parallel lists: the same index in each describes the same message. The entries are copies,
// so they stay usable after the recorder is gone.
struct SEEN {
    std::vector<MSG_SEVERITY> severities;
    std::vector<unsigned> ids;
    std::vector<std::string> texts;
};

SEEN seen_of(const MSG_RECORDER& recorder) {
    SEEN s;
    for (const MSG_RECORD& r : recorder.records()) {
        s.severities.push_back(r.severity);
        s.ids.push_back(r.id);
        s.texts.push_back(r.text);
    }
    return s;
}

// The text of the internal error `call` stops with; "" when it returns.
template <class CALL>
std::string internal_error_of(CALL call) {
    // Catches this one exception type, and it depends on the fixture having switched internal
    // errors to throwing. Another exception passes through to the test framework. Because an empty
    // string means that the call returned, an expected error must have a non-empty text.
    try {
        call();
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        return e.text;
    }
    return "";
}

const ZOD_AVOICE* device(const std::string& name) {
    // The expectation is not fatal, so a missing device is reported by name and the null pointer
    // is still returned to the caller.
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
}

// An element of `name` whose image has `image_bits` bits and a 64-bit
// option register holding `reg`.
std::unique_ptr<PGM_CHAIN_ELEMENT> element(const std::string& name, uint64_t reg = 0, uint64_t image_bits = 64) {
    // Builds the input that the frame makers read: a device, an image with its option register and
    // a CRAM CRC value. The image pointer is handed to the element and not deleted here.
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device(name));
    auto* image = new PGMIO_BITFIELD("Programmer", image_bits, false, 0, false, 0, false, 64, false);
    // The register is stored low byte first, so register bit n is bit n % 8 of byte n / 8. For reg
    // = 0x2C the first byte is 0x2C: bits 0 to 3 hold 0xC and bit 5 is 1.
    for (int i = 0; i < 8; ++i) image->get_option_reg_base_address()[i] = static_cast<unsigned char>(reg >> (8 * i));
    image->set_jtag_user_code(0xCAFE0001);
    e->set_bitfield(image);
    // This is the value the tests look for in option 65, in generator field 206 and in the text of
    // the override message. Changing it means changing those expectations too.
    e->set_bv_list_crc_value(0x89ABCDEF);
    return e;
}

class OptionsTest : public ::testing::Test {
protected:
    // Without the switch internal_error_of has no exception to catch. It is turned off again after
    // each test, and the settings are cleared then too, so a setting made by one test cannot reach
    // the next.
    void SetUp() override { MSG_INTERNAL_ERROR::set_throw_for_tests(true); }
    void TearDown() override {
        MSG_INTERNAL_ERROR::set_throw_for_tests(false);
        cfg_test_clear();
    }
};

// ------------------------------------------------------------ copy_option_data

TEST_F(OptionsTest, CopyOptionDataPlacesEachMaskKind) {
    struct CASE {
        const char* name;
        uint32_t addr;
        uint8_t mask;
        uint32_t count;
        uint32_t width;
        std::vector<uint32_t> bits;  // frame bits the field occupies
    };
    std::vector<uint32_t> one_bit_w32;
    // Eight bytes, 3, 7 and so on to 31, each contributing its bit 2. That gives frame bits 26,
    // 58, ... 250. The step of 4 bytes is the width of 32 divided by 8.
    for (uint32_t byte = 3; byte <= 31; byte += 4) one_bit_w32.push_back(byte * 8 + 2);
    const std::vector<CASE> cases = {
        {"mask 0x04, w 32: bit 2 of bytes 3, 7, ..., 31", 3, 0x04, 8, 32, one_bit_w32},
        {"mask 0xFF: frame bits 3 to 10", 3, 0xFF, 8, 32, {3, 4, 5, 6, 7, 8, 9, 10}},
        {"mask 0x80, w 8: bit 7 of bytes 2 to 4", 2, 0x80, 3, 8, {23, 31, 39}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // Ones into a zero frame set exactly the field's bits; zeros into a
        // ones frame clear exactly them; the three forms agree.
        unsigned char zeros[40] = {}, ones[40], from_bytes[40] = {}, from_offset[40] = {};
        // All four buffers have 40 bytes, or 320 bits, which reaches well past the highest
        // expected bit, 250. The loop below can therefore also catch a bit written beyond the
        // field.
        std::memset(ones, 0xFF, sizeof ones);
        // The zero byte in front makes the source position visible. The pointer form is given the
        // second byte and the offset form is told to start at bit 8; an implementation that
        // ignored either would copy zeros and fail.
        const unsigned char src[2] = {0x00, 0xFF};  // bits 8-15 are ones
        PGMIO_F2P::copy_option_data(zeros, c.addr, c.mask, c.count, 0xFFFFFFFFu, c.width);
        PGMIO_F2P::copy_option_data(ones, c.addr, c.mask, c.count, 0u, c.width);
        // The overloads order their arguments differently: this one takes the count before the
        // source and the mask after it, while the offset form takes the mask before the count.
        PGMIO_F2P::copy_option_data(from_bytes, c.addr, c.count, src + 1, c.mask, c.width);
        PGMIO_F2P::copy_option_data(from_offset, c.addr, c.mask, c.count, src, 8, c.width);
        for (uint32_t b = 0; b < 320; ++b) {
            const bool in_field = std::find(c.bits.begin(), c.bits.end(), b) != c.bits.end();
            ASSERT_EQ(bit_of(zeros, b), in_field) << b;
            ASSERT_EQ(bit_of(ones, b), !in_field) << b;
            ASSERT_EQ(bit_of(from_bytes, b), in_field) << b;
            ASSERT_EQ(bit_of(from_offset, b), in_field) << b;
        }
    }
}

TEST_F(OptionsTest, CopyOptionDataRefusesBadFields) {
    unsigned char frame[16] = {};
    const unsigned char src[8] = {};
    // Each call breaks one rule and keeps the others, so the reported text identifies the check
    // that stopped it. A count of 41 is one past the limit, 0x03 has two bits set and 0x00 has
    // none; neither is a legal mask.
    EXPECT_EQ(internal_error_of([&] { PGMIO_F2P::copy_option_data(frame, 0, 0xFF, 41, 0u, 8); }), "count <= 40");
    EXPECT_EQ(internal_error_of([&] { PGMIO_F2P::copy_option_data(frame, 0, 0x03, 2, 0u, 8); }), "illegal mask");
    EXPECT_EQ(internal_error_of([&] { PGMIO_F2P::copy_option_data(nullptr, 0, 0xFF, 2, 0u, 8); }),
              "base_address != NULL");
    EXPECT_EQ(internal_error_of([&] { PGMIO_F2P::copy_option_data(frame, 0, 0xFF, 2, nullptr, 0, 8); }),
              "data != NULL");
    EXPECT_EQ(internal_error_of([&] { PGMIO_F2P::copy_option_data(frame, 0, 0x00, 2, src, 0, 8); }), "illegal mask");
}

// ------------------------------------------------------------ option frame

constexpr uint32_t k_frame_bits = 256;
// Passed as the count to ask for a frame without a program length. The message cases use it to
// show that the CRAM CRC override is then not reported.
constexpr uint32_t k_no_count = 0xFFFFFFFFu;

// Owns copies of the frame bytes and messages, because the frame, builder and recorder that
// produced them are local to make_frame.
struct FRAME_RUN {
    std::vector<unsigned char> bytes;
    SEEN seen;
};

// make_option_frame on a zero frame of 256 bits.
FRAME_RUN make_frame(const std::string& name, uint64_t reg, uint32_t count, PGMIO_CONFIG_SCHEME mode = PGMIO_CONFIG_SCHEME(0),
                     bool create_pgm = false, bool keep_ed_clk_div = true) {
    // Keeps element, builder and frame alive for the whole call, then copies out 256 / 8 = 32
    // bytes. The scheme and the programmer-bitstream flag are set on the builder before the frame
    // is made, since they steer what gets written.
    auto e = element(name, reg);
    PGMIO_F2P f2p(e->get_device(), name);
    f2p.set_pgm_mode(mode);
    f2p.set_create_pgm_bitstream(create_pgm);
    PGMIO_BIT_VECTOR frame(k_frame_bits, false, PGMIO_OPTION_FRAME);
    MSG_RECORDER recorder;
    f2p.make_option_frame(&frame, e.get(), count, false, false, false, keep_ed_clk_div);
    FRAME_RUN run;
    run.bytes.assign(frame.get_base_address(), frame.get_base_address() + k_frame_bits / 8);
    run.seen = seen_of(recorder);
    return run;
}

TEST_F(OptionsTest, OptionFrameFieldsFollowTheTable) {
    struct CASE {
        const char* name;
        std::vector<std::pair<const char*, const char*>> settings;
        uint64_t reg;
        uint32_t def_row;  // option 104 at bits 44-47
        bool error_detection;
    };
    // Register 0x2C has 0xC in bits 0 to 3 and a 1 in bit 5. With defaults in force, option 104
    // shows its table value 0x3 and not 0xC, yet option 62 still follows bit 5. With the switch
    // off and register 0x0C, option 104 becomes 0xC and option 62 becomes 0. The register differs
    // between the cases so that both outcomes of bit 5 are seen.
    const std::vector<CASE> cases = {
        {"defaults win by default", {}, 0x2C, 0x3, true},
        {"register values without the defaults switch", {{"PGMIO_USE_PCF_DEFAULTS_FOR_OPTION_BITS", "off"}}, 0x0C, 0xC,
         false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture clears settings only after the whole test, so a loop over cases must do it
        // itself or a later case would run with the settings of an earlier one.
        cfg_test_clear();
        for (const auto& [k, v] : c.settings) cfg_test_set_value(k, v);
        const FRAME_RUN run = make_frame("OPT_RILK", c.reg, 0x12345678);
        const unsigned char* f = run.bytes.data();
        EXPECT_EQ(bits_value(f, 0, 8), 0xA5u);                      // 68: default
        EXPECT_EQ(bits_value(f, 8, 32), 0x12345678u);               // 52: count
        EXPECT_EQ(bits_value(f, 40, 4), 0x9u);                      // 51: default
        EXPECT_EQ(bits_value(f, 44, 4), c.def_row);                 // 104: default row
        EXPECT_TRUE(bit_of(f, 6 * 8 + 4));                          // 48: not an active scheme
        EXPECT_EQ(bit_of(f, 9 * 8), c.error_detection);             // 62: register bit 5
        EXPECT_EQ(bits_value(f, 80, 32), 0x89ABCDEFu);              // 65: CRAM CRC
        EXPECT_FALSE(bit_of(f, 16 * 8));                            // 50: identity check default
        // The range starts where option 68 ends and stops where option 74 starts: 240 - 8 = 232
        // bits. The CRC has to be computed after the other fields are in place, or this comparison
        // fails.
        EXPECT_EQ(bits_value(f, 240, 16), reference_crc16(f, 8, 232));  // 74: CRC of bits 8-239
        EXPECT_TRUE(run.seen.ids.empty());
    }
}

TEST_F(OptionsTest, NoCrcFieldLeavesTheFrameTail) {
    auto e = element("OPT_NOCRC");
    PGMIO_F2P f2p(e->get_device(), "OPT_NOCRC");
    // The frame starts as ones, so a tail that was left alone reads 0xFFFF. On a zero frame the
    // check would instead have to look for zeros.
    PGMIO_BIT_VECTOR frame(k_frame_bits, true, PGMIO_OPTION_FRAME);
    f2p.make_option_frame(&frame, e.get(), 1, false, false, false, true);
    EXPECT_EQ(bits_value(frame.get_base_address(), 240, 16), 0xFFFFu);
}

TEST_F(OptionsTest, OptionReadsSwapOption167) {
    auto e = element("OPT_RILK");
    PGMIO_F2P f2p(e->get_device(), "OPT_RILK");
    PGMIO_BIT_VECTOR frame(k_frame_bits, false, PGMIO_OPTION_FRAME);
    // Option 167 has mask 0x02, so its two bits sit in bit 1 of bytes 7 and 8. Setting just byte 7
    // gives a stored value of 1, and the read returns 2 because the two bits are exchanged. A
    // value with equal bits would not show the exchange.
    frame.get_base_address()[7] = 0x02;  // field bit 0 = 1, bit 1 = 0: "01"
    // Starts at a number that no result uses, so the checks prove that the call writes the width:
    // 2 for a listed option and 0 for one that is not listed.
    uint32_t n_bits = 99;
    std::unique_ptr<unsigned char[]> value(f2p.get_option_data(&frame, PGMIO_PCF_OPTIONS_ENUM(167), 8, n_bits));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(n_bits, 2u);
    EXPECT_EQ(value[0], 0x2);  // read as "10"
    EXPECT_EQ(f2p.get_option_data(&frame, PGMIO_PCF_OPTIONS_ENUM(167)), 2u);
    // An id the device does not list.
    std::unique_ptr<unsigned char[]> none(f2p.get_option_data(&frame, PGMIO_PCF_OPTIONS_ENUM(73), 8, n_bits));
    // For an id outside the device's list this form returns null and a width of 0, so a caller has
    // to test the pointer before reading from it.
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(n_bits, 0u);
    // A value written by make_option_frame reads back.
    f2p.make_option_frame(&frame, e.get(), 0x0BADF00D, false, false, false, true);
    EXPECT_EQ(f2p.get_option_data(&frame, PGMIO_PCF_OPTIONS_ENUM(52)), 0x0BADF00Du);
}

TEST_F(OptionsTest, OptionFrameMessages) {
    struct CASE {
        const char* name;
        const char* device;
        std::vector<std::pair<const char*, const char*>> settings;
        uint64_t reg;
        uint32_t count;
        PGMIO_CONFIG_SCHEME mode;
        bool create_pgm;
        bool keep_ed_clk_div;
        MSG_SEVERITY severity;
        unsigned id;
        std::string text;  // empty: nothing posted
    };
    const auto W = MSG_SEVERITY::WARNING;
    const auto I = MSG_SEVERITY::INFO;
    const PGMIO_CONFIG_SCHEME ps = PGMIO_CONFIG_SCHEME(0), as = PGMIO_CONFIG_SCHEME(7);
    // The register values pick the field under test. In OPT_WV, 0x1 sets the low divisor bit,
    // reported as divisor 2, and 0x10 sets register bit 4, the source of option 106. Most rows
    // come in pairs where one input changes and the message disappears. Rows with an empty text
    // carry severity and id as fillers that are not compared.
    const std::vector<CASE> cases = {
        {"CLKUSR off for a programmer bitstream", "OPT_RILK", {}, 0x0, 1, ps, true, true, W, 210060,
         "CLKUSR option turned off for programming"},
        {"CLKUSR kept when asked", "OPT_RILK", {{"use_clkusr_during_programming", "on"}}, 0x0, 1, ps, true, true, W, 0,
         ""},
        {"divisor below the WENDRALV minimum", "OPT_WV", {}, 0x1, 1, ps, false, false, W, 18890,
         "The CRC error detection clock divisor has been changed to 4, because the previous divisor 2 is not "
         "supported by the current device."},
        {"divisor kept by the caller's flag", "OPT_WV", {}, 0x1, 1, ps, false, true, W, 0, ""},
        {"CvP disabled", "OPT_WV", {{"PGMIO_DISABLE_OV_WV_CVP", "on"}}, 0x10, 1, ps, false, true, W, 11957,
         "CvP is currently not supported on this device and will be disabled"},
        {"CRAM CRC override", "OPT_RILK",
         {{"PGMIO_CRAM_CRC_VALUE_OVERRIDE", "on"}, {"PGMIO_CRAM_CRC_VALUE", "0x11223344"}}, 0x0, 1, ps, false, true, I,
         210099,
         "The tessaly.ini file specifies the CRAM CRC value of 0x11223344, overriding the true CRAM CRC value of "
         "0x89ABCDEF"},
        {"CRAM CRC override without a count", "OPT_RILK",
         {{"PGMIO_CRAM_CRC_VALUE_OVERRIDE", "on"}, {"PGMIO_CRAM_CRC_VALUE", "0x11223344"}}, 0x0, k_no_count, ps,
         false, true, I, 0, ""},
        {"CONF_DONE checks ignored under Active Serial", "OPT_RILK", {{"PGMIO_ALWAYS_IGNORE_CONDONE_CHECKS", "on"}}, 0x0,
         1, as, false, true, I, 210098, "Active Serial/Parallel mode CONF_DONE pin error check is disabled"},
        {"CONF_DONE checks kept under Active Serial", "OPT_RILK", {}, 0x0, 1, as, false, true, I, 0, ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        for (const auto& [k, v] : c.settings) cfg_test_set_value(k, v);
        const FRAME_RUN run = make_frame(c.device, c.reg, c.count, c.mode, c.create_pgm, c.keep_ed_clk_div);
        // Leaving the loop body here is needed as well as convenient: with no message recorded,
        // the lists are empty and reading their first element would be out of range.
        if (c.text.empty()) {
            EXPECT_TRUE(run.seen.ids.empty());
            continue;
        }
        // A fatal assertion, and it compares the whole list. It guarantees that element 0 exists
        // for the next two lines and that no second message was posted.
        ASSERT_EQ(run.seen.ids, std::vector<unsigned>{c.id});
        EXPECT_EQ(run.seen.severities[0], c.severity);
        EXPECT_EQ(run.seen.texts[0], c.text);
    }
}

TEST_F(OptionsTest, OptionFrameValuesBehindTheMessages) {
    // The divisor becomes minimum / 2 = 2 (bits at bytes 0 and 4); CvP is 0.
    {
        cfg_test_set_value("PGMIO_DISABLE_OV_WV_CVP", "on");
        // Register 0x11 asks for divisor value 1 and for option 106 to be on. The value written is
        // 2, binary 10, so its low bit in byte 0 is 0 and its high bit in byte 4 is 1. Passing
        // false as the last argument allows the divisor to be changed.
        const FRAME_RUN run = make_frame("OPT_WV", 0x11, 1, PGMIO_CONFIG_SCHEME(0), false, false);
        EXPECT_EQ(run.bytes[0] & 1, 0);
        EXPECT_EQ(run.bytes[4] & 1, 1);
        EXPECT_EQ(run.bytes[1] & 1, 0);
    }
    // The two blocks share one test, so the setting from the first must be removed by hand before
    // the second frame is made.
    cfg_test_clear();
    {
        cfg_test_set_value("PGMIO_CRAM_CRC_VALUE_OVERRIDE", "on");
        cfg_test_set_value("PGMIO_CRAM_CRC_VALUE", "0x11223344");
        const FRAME_RUN run = make_frame("OPT_RILK", 0x0, 1);
        // The override goes into the field itself: bits 80 to 111 hold the setting's value and not
        // the element's 0x89ABCDEF.
        EXPECT_EQ(bits_value(run.bytes.data(), 80, 32), 0x11223344u);
    }
}

TEST_F(OptionsTest, FastSpiClockSources) {
    struct CASE {
        const char* name;
        std::vector<std::pair<const char*, const char*>> settings;
        uint64_t reg;
        uint32_t clock;  // the element's fast SPI clock afterwards
    };
    // Register bit 6 feeds option 101; bits 7-8 option 102.
    const uint64_t ext_off = 1u << 6, reg_one = ext_off | (1u << 7);
    // The normal register value is 0x40 + 0x80 = 0xC0, which gives 1 in both option 101 and option
    // 102. Setting 93 is read as bits: 13 is binary 1101, so bit 3 is set and the low three bits
    // give 5. With 4, binary 100, bit 3 is clear, and then the hidden setting is ignored as well,
    // leaving the register's 1.
    const std::vector<CASE> cases = {
        {"the register's value", {}, reg_one, 1},
        {"option 101 at 0 forces 3", {}, 1u << 7, 3},
        {"the hidden setting", {{"pgm_hidden_fast_spi_clk", "2"}}, reg_one, 2},
        {"the hidden setting above 3 counts as 3", {{"pgm_hidden_fast_spi_clk", "9"}}, reg_one, 3},
        {"setting 93 with bit 3 wins over the hidden one",
         {{"pgm_user_ini_93", "13"}, {"pgm_hidden_fast_spi_clk", "2"}}, reg_one, 5},
        {"setting 93 without bit 3 keeps the register", {{"pgm_user_ini_93", "4"}, {"pgm_hidden_fast_spi_clk", "2"}},
         reg_one, 1},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        for (const auto& [k, v] : c.settings) cfg_test_set_value(k, v);
        auto e = element("OPT_RILK", c.reg);
        PGMIO_F2P f2p(e->get_device(), "OPT_RILK");
        PGMIO_BIT_VECTOR frame(k_frame_bits, false, PGMIO_OPTION_FRAME);
        f2p.make_option_frame(&frame, e.get(), 1, false, false, false, true);
        EXPECT_EQ(e->get_fast_spi_clk(), c.clock);
        // Option 102 has two bits, so the frame keeps just the low part of the clock. A clock of 5
        // appears as 1 in the frame while the element still reports 5.
        EXPECT_EQ(bits_value(frame.get_base_address(), 144, 2), c.clock & 3u);
    }
}

TEST_F(OptionsTest, CbiHeaderIsTheLeadAndThreeCopies) {
    auto e = element("OPT_CBI");
    PGMIO_F2P f2p(e->get_device(), "OPT_CBI");
    // Sized exactly for the result: 2 bytes of lead plus 3 x 6 bytes of block. The function
    // receives a bare pointer without a length, so the caller must provide the full size.
    std::vector<unsigned char> frame(20, 0);
    f2p.make_cbi_header_frame(e->get_bitfield(), frame.data(), 0xDEADBEEF, false, false);
    // In order: option 38 as 0xFF, the count low byte first, then the default 0x5A of option 44.
    // The lead and option 38 come out as ones although their table defaults are 0, so those bytes
    // are not taken from the defaults.
    const std::vector<unsigned char> block = {0xFF, 0xEF, 0xBE, 0xAD, 0xDE, 0x5A};
    std::vector<unsigned char> expected = {0xFF, 0xFF};
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), block.begin(), block.end());
    EXPECT_EQ(frame, expected);
}

// ------------------------------------------------------------ modify_option_frame

TEST_F(OptionsTest, ModifyOptionFrameWritesEveryEntryAndTheCrc) {
    auto e = element("OPT_RILK");
    PGMIO_F2P f2p(e->get_device(), "OPT_RILK");
    PGMIO_BIT_VECTOR frame(k_frame_bits, false, PGMIO_OPTION_FRAME);
    f2p.make_option_frame(&frame, e.get(), 7, false, false, false, true);
    unsigned char* f = frame.get_base_address();

    // An option listed twice is written at both places; n_bits is the last
    // entry's width.
    const unsigned char value = 0x5C;
    uint32_t n_bits = 0;
    // The same source byte serves both entries from its lowest bit. The 4-bit entry receives 0xC,
    // the 8-bit entry 0x5C, and the reported width is 8 rather than the sum of 12.
    EXPECT_TRUE(f2p.modify_option_frame(&frame, PGMIO_PCF_OPTIONS_ENUM(92), &value, 1, &n_bits));
    EXPECT_EQ(n_bits, 8u);
    EXPECT_EQ(bits_value(f, 112, 4), 0xCu);
    EXPECT_EQ(bits_value(f, 120, 8), 0x5Cu);
    // The CRC covers the bits from the end of option 68 to the CRC field.
    EXPECT_EQ(bits_value(f, 240, 16), reference_crc16(f, 8, 232));
    // Saved before option 68 is changed. That option ends at bit 8, where the CRC range begins, so
    // the stored CRC must stay the same.
    const uint64_t crc = bits_value(f, 240, 16);
    const unsigned char not_covered = 0x3C;
    EXPECT_TRUE(f2p.modify_option_frame(&frame, PGMIO_PCF_OPTIONS_ENUM(68), &not_covered, 1, &n_bits));
    EXPECT_EQ(bits_value(f, 0, 8), 0x3Cu);
    EXPECT_EQ(bits_value(f, 240, 16), crc);

    // An option the device does not list: false, frame unchanged.
    const std::vector<unsigned char> before(f, f + k_frame_bits / 8);
    // A marker value: on failure this call leaves the count alone, so 77 must survive. The
    // generator counterpart differs, since it sets the count to 0 in the same situation.
    n_bits = 77;
    EXPECT_FALSE(f2p.modify_option_frame(&frame, PGMIO_PCF_OPTIONS_ENUM(73), &value, 1, &n_bits));
    EXPECT_EQ(std::vector<unsigned char>(f, f + k_frame_bits / 8), before);
    EXPECT_EQ(n_bits, 77u);
}

// ------------------------------------------------------------ program-length count

struct COUNT_RUN {
    // The outcome of one count run. The option frame bytes come from the last vector of the list,
    // so they are only meaningful when the option frame was placed last.
    std::string internal_error;
    SEEN seen;
    std::vector<unsigned char> option_frame;
};

// Builds zero-filled vectors from triples of bit count, type and padding, keeping the given order,
// which the count code depends on. The list holds raw pointers and whoever receives it must delete
// them; count_run does so.
std::deque<PGMIO_BIT_VECTOR*> make_list(const std::vector<std::tuple<uint32_t, PGMIO_BIT_VECTOR_TYPE, uint32_t>>& vectors) {
    std::deque<PGMIO_BIT_VECTOR*> list;
    for (const auto& [bits, type, padding] : vectors) {
        auto* v = new PGMIO_BIT_VECTOR(bits, false, type);
        v->set_padding(padding);
        list.push_back(v);
    }
    return list;
}

// update_bitstream_count on `list` (taken over) for an element of `name`.
COUNT_RUN count_run(const std::string& name, std::deque<PGMIO_BIT_VECTOR*> list,
                    PGMIO_CONFIG_SCHEME mode = PGMIO_CONFIG_SCHEME(0), PGMIO_CCF* setup = nullptr,
                    bool external_encryption = false) {
    auto e = element(name);
    // The path and the flag are set together to describe an element whose encryption happens
    // elsewhere. The count update is expected to leave the list of such an element alone.
    if (external_encryption) {
        e->set_hek_path(FIO_PATH("/keys/design.hek"));
        e->set_external_encryption(true);
    }
    PGMIO_F2P f2p(e->get_device(), name);
    f2p.set_pgm_mode(mode);
    COUNT_RUN run;
    MSG_RECORDER recorder;
    // An internal error is caught inside the helper, so control always reaches the copy and the
    // deletion below for that kind of stop. The messages are likewise kept when the call fails.
    run.internal_error = internal_error_of([&] { f2p.update_bitstream_count(e.get(), list, e.get(), setup, false); });
    run.seen = seen_of(recorder);
    if (!list.empty())
        run.option_frame.assign(list.back()->get_base_address(),
                                list.back()->get_base_address() + (list.back()->get_bit_size() + 7) / 8);
    // Must come after the last vector's bytes were copied. The caller's vectors are gone from here
    // on, so a list can be used for one run only.
    for (PGMIO_BIT_VECTOR* v : list) delete v;
    return run;
}

const PGMIO_BIT_VECTOR_TYPE k_core = PGMIO_BIT_VECTOR_TYPE(3);

TEST_F(OptionsTest, CountOfAnOlderFamilyLandsInOption52) {
    struct CASE {
        const char* name;
        uint32_t first_padding;
        uint32_t count;  // 100 + 256 bits, less the padding, less 7 (family 14)
    };
    // Both rows use the same two vectors. Without padding the result is 100 + 256 - 7 = 349; with
    // 4 bits of padding on the first vector it is 349 - 4 = 345.
    const std::vector<CASE> cases = {
        {"no padding", 0, 349},
        {"an uncompressed element takes the first vector's padding", 4, 345},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const COUNT_RUN run = count_run("OPT_RILK", make_list({{100, k_core, c.first_padding}, {k_frame_bits, PGMIO_OPTION_FRAME, 0}}));
        EXPECT_EQ(run.internal_error, "");
        EXPECT_EQ(bits_value(run.option_frame.data(), 8, 32), c.count);
        EXPECT_TRUE(run.seen.ids.empty());
    }
}

TEST_F(OptionsTest, FineTuningKnobAdjustsAndReports) {
    cfg_test_set_value("PGMIO_PLC_FINE_TUNING_KNOB", "-16");
    const COUNT_RUN run = count_run("OPT_RILK", make_list({{100, k_core, 4}, {k_frame_bits, PGMIO_OPTION_FRAME, 0}}));
    // The list is that of the padded case, whose count is 345 or 0x159. Less 16 this is 329 or
    // 0x149, and the message must show both numbers.
    EXPECT_EQ(bits_value(run.option_frame.data(), 8, 32), 329u);
    ASSERT_EQ(run.seen.ids, std::vector<unsigned>{210097});
    EXPECT_EQ(run.seen.severities[0], MSG_SEVERITY::INFO);
    EXPECT_EQ(run.seen.texts[0],
              "The tessaly.ini file specifies a program length count adjustment of -16 bit(s).  The program length "
              "count for the current bitstream conversion is 0x149 instead of 0x159");
}

TEST_F(OptionsTest, CountStops) {
    struct CASE {
        const char* name;
        const char* device;
        std::deque<PGMIO_BIT_VECTOR*> list;
        PGMIO_CONFIG_SCHEME mode;
        const char* knob;
        std::string error;
        std::vector<unsigned> ids = {};
    };
    std::vector<CASE> cases;
    // The option frame is present but stands first, so the check on the last vector stops the
    // count. The order of the list is the fault being tested, not its contents.
    cases.push_back({"family 14 without an option frame last", "OPT_RILK",
                     make_list({{k_frame_bits, PGMIO_OPTION_FRAME, 0}, {100, k_core, 0}}), PGMIO_CONFIG_SCHEME(0), "0",
                     "(*bit_iter)->get_type() == PGMIO_OPTION_FRAME"});
    cases.push_back({"two option frames in mode 13 with W = 32", "OPT_WV",
                     make_list({{k_frame_bits, PGMIO_OPTION_FRAME, 0}, {k_frame_bits, PGMIO_OPTION_FRAME, 0}}),
                     PGMIO_CONFIG_SCHEME(13), "0", "device_bitstream_index == 0"});
    // A knob that takes the count below 0 must not wrap into a huge count:
    // the setting is the user's, so it is refused (20355), not an internal
    // error.
    cases.push_back({"count below zero", "OPT_RILK", make_list({{100, k_core, 0}, {k_frame_bits, PGMIO_OPTION_FRAME, 0}}),
                     PGMIO_CONFIG_SCHEME(0), "-100000", "", {20355}});
    for (CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every case, with 0 where no adjustment is wanted, so the value from an earlier
        // case is replaced and no clearing is needed in this loop.
        cfg_test_set_value("PGMIO_PLC_FINE_TUNING_KNOB", c.knob);
        // The case gives up its list here and count_run deletes the vectors, so a case cannot be
        // run a second time. For the last case 100 + 256 - 7 - 100000 is negative, which must end
        // in message 20355 with no internal error.
        const COUNT_RUN run = count_run(c.device, std::move(c.list), c.mode);
        EXPECT_EQ(run.internal_error, c.error);
        EXPECT_EQ(run.seen.ids, c.ids);
    }
}

TEST_F(OptionsTest, CbiFamilyCountsThroughTheHeader) {
    // 100 + 160 bits, no family correction for 17.
    const COUNT_RUN run = count_run("OPT_CBI", make_list({{100, k_core, 0}, {160, PGMIO_CBI_OPTION_FRAME, 0}}));
    ASSERT_EQ(run.internal_error, "");
    // The count follows the 8 bits of option 38 in each block, so the three copies start at bits
    // 24, 72 and 120. Checking them one by one shows that the whole header was rebuilt and not
    // just its first block.
    for (unsigned copy = 0; copy < 3; ++copy)
        EXPECT_EQ(bits_value(run.option_frame.data(), 16 + 48 * copy + 8, 32), 260u) << copy;
}

TEST_F(OptionsTest, ExternallyEncryptedElementIsUntouched) {
    const COUNT_RUN run = count_run("OPT_RILK", make_list({{100, k_core, 0}, {k_frame_bits, PGMIO_OPTION_FRAME, 0}}),
                                    PGMIO_CONFIG_SCHEME(0), nullptr, true);
    EXPECT_EQ(run.internal_error, "");
    // The vectors start as zeros, so an all-zero frame means that neither the count nor defaults
    // nor a CRC was written.
    EXPECT_EQ(run.option_frame, std::vector<unsigned char>(k_frame_bits / 8, 0));
}

TEST_F(OptionsTest, ConfigurationMemoryDecidesTheIdentityCheck) {
    struct CASE {
        const char* name;
        const char* memory;  // "" for no setup
        // It counts when a memory is found, as with die 108, but not when the name is unknown:
        // that case sets the flag and still expects the check to stay on.
        bool setup_ignores;  // the setup's own identity-check flag
        bool check_ignored;  // option 50 of the rewritten frame
    };
    // OPT_RILK is family 14: die 112 sets the flag, 108 does not; a family-10
    // memory with asc_info bit 15 sets it, and so does bit 12 on a device
    // without support_dvq.
    const std::vector<CASE> cases = {
        {"no setup", "", false, false},
        {"die 108", "EPC_108", false, false},
        {"die 108, the setup ignores the check", "EPC_108", true, true},
        {"die 112", "EPC_112", false, true},
        {"asc_info bit 15", "EPC_B15", false, true},
        {"asc_info bit 12", "EPC_B12", false, true},
        {"unknown name", "NOSUCH", true, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        PGMIO_FILE_OPTIONS options;
        options.set_create_pof_file(true);
        options.set_configuration_eprom(c.memory);
        // The setup receives a pointer to the options, which are declared first and therefore
        // outlive it. For an empty memory name the pointer stays null, and that null is what
        // count_run passes on.
        std::unique_ptr<PGMIO_CCF> setup;
        if (*c.memory != 0)
            setup = std::make_unique<PGMIO_CCF>(FIO_PATH("out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        if (setup) setup->set_ignore_lcvs_id_check(c.setup_ignores);
        const COUNT_RUN run =
            count_run("OPT_RILK", make_list({{100, k_core, 0}, {k_frame_bits, PGMIO_OPTION_FRAME, 0}}),
                      PGMIO_CONFIG_SCHEME(0), setup.get());
        ASSERT_EQ(run.internal_error, "");
        // Option 50 is bit 0 of byte 16, which is frame bit 128. A 1 there means that the identity
        // check is ignored.
        EXPECT_EQ(bit_of(run.option_frame.data(), 16 * 8), c.check_ignored);
    }
}

TEST_F(OptionsTest, FlashOnlyConfigurationMemoryIsMadeAndDropped) {
    // A flash that only the flash database knows, named for a loader file:
    // a temporary device of the manager's family is made (and deleted: the
    // leak checker watches), its die sets nothing, the setup's flag decides.
    GFPDB_TEST_TABLE table({{"SYNOPTFLASH", 10, 1u << 20, {7}, false}});
    // Both values of the flag are tried because the memory itself contributes nothing: the result
    // must follow the flag in each direction, which a single run could not show.
    for (bool setup_ignores : {false, true}) {
        SCOPED_TRACE(setup_ignores);
        PGMIO_FILE_OPTIONS options;
        options.set_create_pfl_file(true);
        options.set_configuration_eprom("SYNOPTFLASH");
        PGMIO_CCF setup(FIO_PATH("out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        setup.set_ignore_lcvs_id_check(setup_ignores);
        const COUNT_RUN run = count_run("OPT_RILK", make_list({{100, k_core, 0}, {k_frame_bits, PGMIO_OPTION_FRAME, 0}}),
                                        PGMIO_CONFIG_SCHEME(0), &setup);
        ASSERT_EQ(run.internal_error, "");
        EXPECT_EQ(bit_of(run.option_frame.data(), 16 * 8), setup_ignores);
    }
}

// ------------------------------------------------------------ generator option frames

struct FBGEN_PEER_TAG;

}  // namespace

// Turns a frame builder into a generator device's builder with a layout of
// the test's own: the option-bit fields are the builder's, not the device
// database's, so each placement can be written out by hand.
template <>
struct PGMIO_F2P_PEER<FBGEN_PEER_TAG> {
    // Replaces the layout that the device brought along, freeing the old one first since the new
    // pointer overwrites it. Call it before making or reading frames. In every use here total_bits
    // equals width times length, for example 32 x 4 = 128.
    static void make_generator(PGMIO_F2P& f2p, uint32_t width, uint32_t length, std::vector<NPCF_OB_DATA> entries,
                               uint32_t total_bits) {
        f2p.m_fbgen_flow = true;
        f2p.m_cb_data_width = width;
        f2p.m_fbgen_option_bits_parallel_length = length;
        delete f2p.m_fbgen_option_bits;
        f2p.m_fbgen_option_bits = new NPCF_DYN_DATA(10, std::move(entries), total_bits, true);
    }
};

namespace options_test {

namespace {

using FBGEN_PEER = PGMIO_F2P_PEER<FBGEN_PEER_TAG>;

// L = 4, w = 32: 128 option bits, the CRC over bits 0-143 at bits 144-159.
std::vector<NPCF_OB_DATA> generator_layout() {
    // An entry holds type, bit index, bit offset and bit count, and its first position is index
    // plus offset. Entries of one type join in list order, the earlier one supplying the lower
    // bits. Positions must stay below 128 and must not overlap, so that each field can be checked
    // alone.
    return {
        {41, 0, 0, 1},     // ERROR_DETECTION
        {51, 8, 0, 32},    // POF_LENGTH
        {54, 40, 0, 20},   // INIT_AES_COUNTER
        {206, 64, 0, 32},  // PRECOMP_EDCRC
        {45, 100, 0, 2},   // ERROR_DETECTION_CLOCK_DIVISOR, split in two
        {45, 110, 0, 3},
        {53, 120, 0, 1},   // CHECK_ID
        {94, 121, 0, 1},   // SPI_X4_OPBIT
        {216, 122, 0, 1},  // DECRYPTION
        {46, 123, 0, 1},   // DECOMPRESSION
        {44, 96, 0, 4},    // SOFTWARE_ID
        {56, 124, 0, 1},   // SKIP_ERAM_COUNTER
        {47, 125, 0, 1},   // EARLY_CONF_DONE
        {48, 126, 0, 1},   // LATE_CONF_DONE
    };
}

// Frame bit of option-bit position q (L = 4, w = 32).
uint32_t placed(uint32_t q) { return (q % 4) * 32 + q / 4; }

// The layout's field of `type` read bit by bit from the frame.
uint64_t field_of(const unsigned char* frame, const std::vector<NPCF_OB_DATA>& layout, uint32_t type) {
    // The counter k runs on across entries, so a split field comes back as one number. Type 45
    // takes value bits 0 and 1 from positions 100 and 101, and bits 2 to 4 from 110 to 112. A type
    // missing from the layout also gives 0, which looks the same as a field of zeros.
    uint64_t v = 0;
    unsigned k = 0;
    for (const NPCF_OB_DATA& e : layout) {
        if (e.get_type() != type) continue;
        for (uint32_t j = 0; j < e.get_n_bits(); ++j, ++k)
            if (bit_of(frame, placed(e.get_bit_index() + e.get_bit_offset() + j))) v |= uint64_t{1} << k;
    }
    return v;
}

// The element is declared first, so the builder is destroyed before it. Returning the pair by
// value moves the pointers and leaves both objects where they are.
struct GENERATOR {
    std::unique_ptr<PGM_CHAIN_ELEMENT> element;
    std::unique_ptr<PGMIO_F2P> f2p;
};

GENERATOR generator(uint32_t width = 32, uint32_t length = 4, std::vector<NPCF_OB_DATA> layout = generator_layout(),
                    uint32_t total_bits = 128) {
    // Starts from an ordinary OPT_RILK builder and switches it to generator mode, so no generator
    // device is needed in the database. With the default arguments the frame needs 128 + 16 + 16 =
    // 160 bits.
    GENERATOR g;
    g.element = element("OPT_RILK");
    g.f2p = std::make_unique<PGMIO_F2P>(g.element->get_device(), "OPT_RILK");
    FBGEN_PEER::make_generator(*g.f2p, width, length, std::move(layout), total_bits);
    return g;
}

// Lists the set bits in ascending order, so expected lists must be sorted by frame bit and not by
// option position. The limit lets a caller leave the CRC out.
std::vector<uint32_t> set_bits(const PGMIO_BIT_VECTOR& v, uint32_t below) {
    std::vector<uint32_t> out;
    for (uint32_t b = 0; b < below; ++b)
        if (bit_of(v.get_base_address(), b)) out.push_back(b);
    return out;
}

TEST_F(OptionsTest, GeneratorFieldPlacement) {
    struct CASE {
        const char* name;
        std::vector<NPCF_OB_DATA> entries;  // all of type 41
        std::vector<uint32_t> bits;
    };
    // Position q goes to bit q / 4 of 32-bit word q % 4. Positions 5, 6 and 7 give 33, 65 and 97;
    // position 8 returns to word 0 and gives 2, which is the crossing in the second case. In the
    // last case 0, 1, 10, 11 and 12 give 0, 32, 66, 98 and 3.
    const std::vector<CASE> cases = {
        {"entry (5, 0, 3): words 1 to 3 of line 1", {{41, 5, 0, 3}}, {33, 65, 97}},
        {"entry (6, 0, 3) crosses into line 2", {{41, 6, 0, 3}}, {2, 65, 97}},
        {"bit offset adds to the index", {{41, 4, 1, 3}}, {33, 65, 97}},
        {"two entries of 2 and 3 bits", {{41, 0, 0, 2}, {41, 10, 0, 3}}, {0, 3, 32, 66, 98}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        GENERATOR g = generator(32, 4, c.entries, 128);
        PGMIO_BIT_VECTOR frame(160, false, PGMIO_OPTION_FRAME);
        const unsigned char ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        uint32_t n_bits = 0;
        ASSERT_TRUE(g.f2p->modify_fbgen_option_frame(&frame, NPCF_OB_DATA_TYPE(41), ones, 4, &n_bits, nullptr));
        // Stops at bit 144 because the rewrite also stores a CRC from there on, and its bits are
        // not part of the placement.
        EXPECT_EQ(set_bits(frame, 144), c.bits);
        uint32_t read_bits = 0;
        std::unique_ptr<unsigned char[]> value(
            g.f2p->get_fbgen_option_data(&frame, NPCF_OB_DATA_TYPE(41), 32, read_bits));
        EXPECT_EQ(read_bits, n_bits);
        // Reading back must return as many ones as were written: 7 for the 3-bit fields and 31 for
        // the split field of 5 bits, although the source offered 32 ones.
        EXPECT_EQ(value[0], (1u << n_bits) - 1);
    }
}

TEST_F(OptionsTest, GeneratorSplitFieldReadsAsOneValue) {
    GENERATOR g = generator();
    PGMIO_BIT_VECTOR frame(160, false, PGMIO_OPTION_FRAME);
    const unsigned char value = 0x16;  // 1 0110: the first entry takes 10, the second 101
    uint32_t n_bits = 0;
    ASSERT_TRUE(g.f2p->modify_fbgen_option_frame(&frame, NPCF_OB_DATA_TYPE(45), &value, 1, &n_bits, nullptr));
    EXPECT_EQ(n_bits, 5u);
    EXPECT_FALSE(bit_of(frame.get_base_address(), placed(100)));
    EXPECT_TRUE(bit_of(frame.get_base_address(), placed(101)));
    EXPECT_TRUE(bit_of(frame.get_base_address(), placed(110)));
    EXPECT_EQ(g.f2p->get_fbgen_option_data(&frame, NPCF_OB_DATA_TYPE(45)), 0x16u);
    // Through the programming-control id of the option-id map: 66 is 45.
    EXPECT_EQ(g.f2p->get_option_data(&frame, PGMIO_PCF_OPTIONS_ENUM(66)), 0x16u);
    // An id with no generator counterpart is a programming error here: it stops with an internal
    // error and does not return a value.
    EXPECT_EQ(internal_error_of([&] { g.f2p->get_option_data(&frame, PGMIO_PCF_OPTIONS_ENUM(63)); }),
              "fbgen_option < UINT(NPCF_OB_DATA_MAX)");
}

TEST_F(OptionsTest, GeneratorCrcFollowsTheOptionArea) {
    // W = 8, L = 9: the area is "123456789" and its CRC-16/MODBUS 0x4B37
    // lies right behind it; writing bit 0 of '1' as 1 changes no data bit.
    {
        // Width 8 has no filler between the 72-bit area and the CRC, so the CRC starts at byte 9.
        // The character '1' is 0x31 with bit 0 already set, so the write forces a CRC update
        // without altering the text.
        GENERATOR g = generator(8, 9, {{41, 0, 0, 1}}, 72);
        PGMIO_BIT_VECTOR frame(72 + 32, false, PGMIO_OPTION_FRAME);
        std::memcpy(frame.get_base_address(), "123456789", 9);
        const unsigned char one = 1;
        uint32_t n_bits = 0;
        ASSERT_TRUE(g.f2p->modify_fbgen_option_frame(&frame, NPCF_OB_DATA_TYPE(41), &one, 1, &n_bits, nullptr));
        // The CRC is stored low byte first, so 0x4B37 appears as 0x37 and then 0x4B.
        EXPECT_EQ(frame.get_base_address()[9], 0x37);
        EXPECT_EQ(frame.get_base_address()[10], 0x4B);
    }
    // W = 32: the CRC covers L x 32 + 16 bits and sits behind them; the raw
    // buffer form gives the same bytes.
    {
        GENERATOR g = generator();
        PGMIO_BIT_VECTOR frame(160, false, PGMIO_OPTION_FRAME);
        // The pattern gives the 20 bytes different values, including bytes 16 and 17 between the
        // option area and the CRC. A CRC that skipped those 16 bits would not match the reference
        // over 144 bits.
        for (int i = 0; i < 20; ++i) frame.get_base_address()[i] = static_cast<unsigned char>(i * 37 + 1);
        // Copied before the first rewrite, so both forms start from the same bytes and their
        // results can be compared directly.
        std::vector<unsigned char> raw(frame.get_base_address(), frame.get_base_address() + 20);
        const unsigned char one = 1;
        uint32_t n_bits = 0;
        ASSERT_TRUE(g.f2p->modify_fbgen_option_frame(&frame, NPCF_OB_DATA_TYPE(41), &one, 1, &n_bits, nullptr));
        // With a null frame the buffer in the last argument is rewritten instead. It must hold the
        // area, the 16 bits behind it and the CRC, 20 bytes here.
        ASSERT_TRUE(g.f2p->modify_fbgen_option_frame(nullptr, NPCF_OB_DATA_TYPE(41), &one, 1, &n_bits, raw.data()));
        const unsigned char* f = frame.get_base_address();
        EXPECT_EQ(bits_value(f, 144, 16), reference_crc16(f, 0, 144));
        EXPECT_EQ(std::vector<unsigned char>(f, f + 20), raw);
    }
}

TEST_F(OptionsTest, GeneratorRewriteRefusals) {
    // Type 41 is 33 bits wide, one more than the 4 data bytes can supply. Type 51 is valid with
    // its 4 bits, so the second refusal can come from the frame length alone.
    GENERATOR g = generator(32, 4, {{41, 0, 0, 33}, {51, 8, 0, 4}}, 128);
    // A field one bit wider than its data stops before reading past it.
    auto data = std::make_unique<unsigned char[]>(4);
    std::memset(data.get(), 0xFF, 4);
    uint32_t n_bits = 0;
    {
        PGMIO_BIT_VECTOR frame(160, false, PGMIO_OPTION_FRAME);
        EXPECT_EQ(internal_error_of([&] {
                      g.f2p->modify_fbgen_option_frame(&frame, NPCF_OB_DATA_TYPE(41), data.get(), 4, &n_bits, nullptr);
                  }),
                  "(*n_bits) <= (8 * n_bytes)");
    }
    // A frame too short for the area and its CRC.
    {
        // The area, the 16 covered bits behind it and the CRC end at bit 160, so 150 bits would
        // leave part of the CRC outside the frame.
        PGMIO_BIT_VECTOR frame(150, false, PGMIO_OPTION_FRAME);
        EXPECT_EQ(internal_error_of([&] {
                      g.f2p->modify_fbgen_option_frame(&frame, NPCF_OB_DATA_TYPE(51), data.get(), 4, &n_bits, nullptr);
                  }),
                  "option-bit CRC inside the frame");
    }
    // A type the layout does not hold: false, frame and count untouched.
    {
        // Filled with ones so that a cleared bit would show. Finding all 160 still set proves that
        // no CRC was written either.
        PGMIO_BIT_VECTOR frame(160, true, PGMIO_OPTION_FRAME);
        n_bits = 9;
        EXPECT_FALSE(g.f2p->modify_fbgen_option_frame(&frame, NPCF_OB_DATA_TYPE(206), data.get(), 4, &n_bits, nullptr));
        EXPECT_EQ(n_bits, 0u);
        EXPECT_EQ(set_bits(frame, 160).size(), 160u);
    }
}

TEST_F(OptionsTest, GeneratorOptionFrameFields) {
    struct CASE {
        const char* name;
        PGMIO_CONFIG_SCHEME mode;
        bool check_id;
        uint64_t spi_x4;
    };
    // The two cases change the scheme and the check flag together. Field 53 follows the flag, and
    // field 94 is 1 in passive serial mode and 0 in mode 13.
    const std::vector<CASE> cases = {
        {"passive serial", PGMIO_CONFIG_SCHEME(0), false, 1},
        {"Active Serial x4 with the check flag", PGMIO_CONFIG_SCHEME(13), true, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        GENERATOR g = generator();
        g.f2p->set_pgm_mode(c.mode);
        PGMIO_BIT_VECTOR frame(160, false, PGMIO_OPTION_FRAME);
        g.f2p->make_fbgen_option_frame(&frame, g.element.get(), 0x0A0B0C0D, c.check_id);
        const std::vector<NPCF_OB_DATA> layout = generator_layout();
        const unsigned char* f = frame.get_base_address();
        EXPECT_EQ(field_of(f, layout, 51), 0x0A0B0C0Du);
        EXPECT_EQ(field_of(f, layout, 53), c.check_id ? 1u : 0u);
        // The field has 20 bits, so a longer run of ones is cut to 0xFFFFF.
        EXPECT_EQ(field_of(f, layout, 54), 0xFFFFFu);  // ones as far as the field reaches
        EXPECT_EQ(field_of(f, layout, 94), c.spi_x4);
        EXPECT_EQ(field_of(f, layout, 216), 1u);
        // The frame started as zeros, so a field that nobody wrote reads 0.
        EXPECT_EQ(field_of(f, layout, 46), 0u);  // written only for an element that asks
        EXPECT_EQ(bits_value(f, 144, 16), reference_crc16(f, 0, 144));
    }
}

TEST_F(OptionsTest, GeneratorSofOptionFrameFields) {
    struct CASE {
        const char* name;
        std::vector<std::pair<const char*, const char*>> settings;
        uint64_t precomp_edcrc;
    };
    const std::vector<CASE> cases = {
        {"the element's CRAM CRC", {}, 0x89ABCDEF},
        {"the setting's value", {{"PGMIO_OVERWRITE_PRECOMP_EDCRC", "0x01020304"}}, 0x01020304},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        for (const auto& [k, v] : c.settings) cfg_test_set_value(k, v);
        GENERATOR g = generator();
        // This frame starts as ones, the opposite of the previous test, so a field that is not
        // written reads as ones and a written zero is visible.
        PGMIO_BIT_VECTOR frame(160, true, PGMIO_OPTION_FRAME);
        g.f2p->make_fbgen_sof_option_frame(&frame, g.element.get());
        const std::vector<NPCF_OB_DATA> layout = generator_layout();
        const unsigned char* f = frame.get_base_address();
        EXPECT_EQ(field_of(f, layout, 206), c.precomp_edcrc);
        // Only the lowest four bits of 0x1234 fit the field, which leaves 4. The zeros in it show
        // that the field was written over the initial ones.
        EXPECT_EQ(field_of(f, layout, 44), 0x4u);   // device id 0x1234, four bits
        EXPECT_EQ(field_of(f, layout, 94), 1u);
        EXPECT_EQ(field_of(f, layout, 56), 1u);     // passive image: frames not skipped
        EXPECT_EQ(field_of(f, layout, 47), 1u);     // not written without the switches
        EXPECT_EQ(bits_value(f, 144, 16), reference_crc16(f, 0, 144));
    }
}

TEST_F(OptionsTest, GeneratorCountIsTheListInMode13Words) {
    GENERATOR g = generator();
    g.f2p->set_pgm_mode(PGMIO_CONFIG_SCHEME(13));
    // The option frame stands first here, unlike the family-14 lists where it must be last. The
    // sizes add up to 160 + 3840 = 4000 bits, and mode 13 counts four bits at a time, giving 1000.
    std::deque<PGMIO_BIT_VECTOR*> list = make_list({{160, PGMIO_OPTION_FRAME, 0}, {3840, k_core, 0}});
    list.front()->set_fbgen_block_type(33);
    g.f2p->update_bitstream_count(g.element.get(), list, g.element.get(), nullptr, false);
    EXPECT_EQ(field_of(list.front()->get_base_address(), generator_layout(), 51), 1000u);
    // The update was called directly and not through count_run, so the vectors are still owned by
    // this test and must be deleted after the last read.
    for (PGMIO_BIT_VECTOR* v : list) delete v;
}

}  // namespace

}  // namespace options_test
