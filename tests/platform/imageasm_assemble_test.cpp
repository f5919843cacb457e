// The image assembler stand-in's assembly side: the assembler-features
// packet read back into the device information (and its refusals), the
// blocks of each phase and special type, the descriptor editors' offsets and
// bounds, the record of calls and its hooks, and the reuse of a reader the
// caller holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "basekit/byte_order.h"
#include "imageasm/imageasm.h"
#include "support/test_support.h"

namespace imageasm_assemble_test {

namespace {


BITASM_DATA block(uint32_t type, size_t n, uint8_t fill) { return BITASM_DATA{type, std::vector<uint8_t>(n, fill)}; }

// Opens a SOF made of `features` (or raw `bytes` when given) and hands back
// the reader; the test releases it.
struct OPENED {
    void* handle = nullptr;
    BITASM_SOF_DEVICE_INFO info;
    std::vector<BITASM_DATA> full, periphery;
    std::vector<BITASM_MSG> messages;
};

void open_sof(const test_support::TempDir& dir, const std::vector<uint8_t>& bytes, OPENED& o,
              void* external = nullptr) {
    const std::string path = (dir / "d.sof").string();
    test_support::write_bytes(path, bytes);
    o.handle = BITASM_MGR::get_sof_reader_ptr(path, "companion", &o.info, true, false, false, o.full, o.periphery,
                                              o.messages, external);
}

std::vector<uint8_t> sof_of(const BITASM_FEATURES& f) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(BITASM_MGR::make_sof_file_bytes("TESKARD1", &f, bytes));
    return bytes;
}

std::vector<uint32_t> types_of(const std::vector<BITASM_DATA>& blocks) {
    std::vector<uint32_t> types;
    for (const BITASM_DATA& b : blocks) types.push_back(b.type);
    return types;
}

// The main-image pointers of a descriptor, as 6.203 reads them.
std::vector<uint64_t> main_pointers(const BITASM_DATA& d) {
    std::vector<uint64_t> out;
    const int32_t n = int32_t(gen_load_le32(d.bytes.data() + BITASM_CMF_MAIN_COUNT_OFFSET));
    for (int32_t i = 0; i < n; ++i) out.push_back(gen_load_le64(d.bytes.data() + BITASM_CMF_MAIN_POINTERS_OFFSET + 8 * i));
    return out;
}

}  // namespace

TEST(ImageAsmFeatures, PacketFillsTheDeviceInformationAndTheFinishedData) {
    test_support::TempDir dir;
    BITASM_FEATURES f;
    f.info.bools = {{"cvp_capable", true}, {"hps_present", true}};
    f.info.enums = {{"hps_config_order", 1}, {"hps_dap_split_mode", 3}};
    f.info.values = {{"crc", 0xCAFEF00D}};
    f.info.byte_vectors = {{"device_design_hky", {1, 2, 3}}, {"empty", {}}};
    f.full_data = {block(2, 8192, 0x11), block(4, 16, 0x22)};
    f.periphery_data = {block(3, 8, 0x33)};
    OPENED o;
    open_sof(dir, sof_of(f), o);
    ASSERT_NE(o.handle, nullptr) << o.info.failure_detail;
    EXPECT_TRUE(o.info.basic_info.support_bitasm);
    EXPECT_EQ(o.info.basic_info.device_name, "TESKARD1");
    EXPECT_EQ(o.info.feature_info.bools, f.info.bools);
    EXPECT_EQ(o.info.feature_info.enums, f.info.enums);
    EXPECT_EQ(o.info.feature_info.values, f.info.values);
    EXPECT_EQ(o.info.feature_info.byte_vectors, f.info.byte_vectors);
    // The names the element's readers use are the same maps.
    EXPECT_EQ(&o.info.named_bools, &o.info.feature_info.bools);
    EXPECT_EQ(&o.info.named_enums, &o.info.feature_info.enums);
    EXPECT_EQ(&o.info.values, &o.info.feature_info.values);
    EXPECT_TRUE(o.info.hps_first);
    ASSERT_EQ(types_of(o.full), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(o.full[1].bytes, std::vector<uint8_t>(16, 0x22));
    ASSERT_EQ(types_of(o.periphery), (std::vector<uint32_t>{3}));
    EXPECT_TRUE(BITASM_MGR::is_sof_reader_file_match(o.handle, (dir / "d.sof").string(), "companion"));
    EXPECT_FALSE(BITASM_MGR::is_sof_reader_file_match(o.handle, (dir / "d.sof").string(), ""));
    EXPECT_FALSE(BITASM_MGR::is_sof_reader_file_match(o.handle, (dir / "e.sof").string(), "companion"));

    // A reader the caller holds comes back as it is, and no new one is issued.
    const size_t live = BITASM_MGR::live_sof_reader_count();
    OPENED again;
    open_sof(dir, sof_of(f), again, o.handle);
    EXPECT_EQ(again.handle, o.handle);
    EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), live);
    BITASM_MGR::delete_sof_reader_ptr(o.handle);
    EXPECT_FALSE(BITASM_MGR::is_sof_reader_file_match(o.handle, (dir / "d.sof").string(), "companion"));

    // A record opened again keeps no earlier refusal.
    OPENED reused;
    reused.info.basic_info.support_bitasm = true;
    reused.info.failure_kind = "invalid";
    reused.info.failure_detail = "earlier";
    reused.info.hps_first = true;
    BITASM_MGR::test_fail_next_open("", "", false);
    open_sof(dir, sof_of(f), reused);
    EXPECT_EQ(reused.handle, nullptr);
    EXPECT_FALSE(reused.info.basic_info.support_bitasm);
    EXPECT_EQ(reused.info.failure_detail, "");
    EXPECT_FALSE(reused.info.hps_first);
    reused.info.failure_detail = "earlier";
    open_sof(dir, sof_of(f), reused);
    ASSERT_NE(reused.handle, nullptr);
    EXPECT_TRUE(reused.info.basic_info.support_bitasm);
    EXPECT_EQ(reused.info.failure_kind, "");
    EXPECT_EQ(reused.info.failure_detail, "");
    BITASM_MGR::delete_sof_reader_ptr(reused.handle);

    // Without a features packet the file reads as before: no named values.
    std::vector<uint8_t> plain;
    ASSERT_TRUE(BITASM_MGR::make_sof_file_bytes("TESKARD1", nullptr, plain));
    OPENED p;
    open_sof(dir, plain, p);
    ASSERT_NE(p.handle, nullptr);
    EXPECT_TRUE(p.info.feature_info.bools.empty());
    EXPECT_FALSE(p.info.hps_first);
    EXPECT_TRUE(p.full.empty());
    BITASM_MGR::delete_sof_reader_ptr(p.handle);
}

// Features the assembler could never have produced together are refused, so
// the bridge's invariants (periphery data only beside full data and only
// with "cvp_capable", an HPS order of 1 or 2, data types 1-9 and 11-13) hold
// for every file it is given.
TEST(ImageAsmFeatures, DisagreeingOrMalformedFeaturesAreRefused) {
    test_support::TempDir dir;
    struct CASE {
        const char* what;
        std::function<void(BITASM_FEATURES&)> make;
        const char* kind;    // "" accepted
        const char* detail;
    };
    const CASE cases[] = {
        {"periphery data without cvp_capable",
         [](BITASM_FEATURES& f) {
             f.full_data = {block(2, 4, 0)};
             f.periphery_data = {block(3, 4, 0)};
         },
         "invalid", "periphery data disagree with cvp_capable"},
        {"cvp_capable without periphery data",
         [](BITASM_FEATURES& f) {
             f.info.bools["cvp_capable"] = true;
             f.full_data = {block(2, 4, 0)};
         },
         "invalid", "periphery data disagree with cvp_capable"},
        {"periphery data without full data",
         [](BITASM_FEATURES& f) {
             f.info.bools["cvp_capable"] = true;
             f.periphery_data = {block(3, 4, 0)};
         },
         "invalid", "periphery data without full data"},
        {"cvp_capable and no finished data", [](BITASM_FEATURES& f) { f.info.bools["cvp_capable"] = true; }, "", ""},
        {"hps_present, order 3",
         [](BITASM_FEATURES& f) {
             f.info.bools["hps_present"] = true;
             f.info.enums["hps_config_order"] = 3;
         },
         "invalid", "hps_present with hps_config_order 3"},
        {"hps_present, order 0",
         [](BITASM_FEATURES& f) {
             f.info.bools["hps_present"] = true;
             f.info.enums["hps_config_order"] = 0;
         },
         "invalid", "hps_present with hps_config_order 0"},
        {"hps_present, no order", [](BITASM_FEATURES& f) { f.info.bools["hps_present"] = true; }, "invalid",
         "hps_present without hps_config_order"},
        {"hps_present, order 2",
         [](BITASM_FEATURES& f) {
             f.info.bools["hps_present"] = true;
             f.info.enums["hps_config_order"] = 2;
         },
         "", ""},
        {"no hps, any order",
         [](BITASM_FEATURES& f) {
             f.info.bools["hps_present"] = false;
             f.info.enums["hps_config_order"] = 9;
         },
         "", ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        BITASM_FEATURES f;
        c.make(f);
        OPENED o;
        open_sof(dir, sof_of(f), o);
        EXPECT_EQ(o.info.failure_kind, c.kind);
        EXPECT_EQ(o.info.failure_detail, c.detail);
        EXPECT_EQ(o.handle != nullptr, *c.kind == '\0');
        if (*c.kind) {
            EXPECT_FALSE(o.info.basic_info.support_bitasm);
            EXPECT_TRUE(o.full.empty());
            EXPECT_TRUE(o.periphery.empty());
        }
        BITASM_MGR::delete_sof_reader_ptr(o.handle);
    }
}

TEST(ImageAsmFeatures, DataTypesOutsideTheTableNeverPass) {
    test_support::TempDir dir;
    std::vector<uint8_t> payload;
    for (uint32_t type : {0u, 10u, 14u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        BITASM_FEATURES f;
        f.full_data = {block(type, 4, 0)};
        EXPECT_FALSE(BITASM_MGR::encode_features_packet(f, payload));
        // Written by hand all the same: the reader refuses it.
        f.full_data[0].type = 1;
        std::vector<uint8_t> bytes = sof_of(f);
        // The block's type word follows the entry byte 5 in the payload.
        const std::vector<uint8_t> one = {5, 1, 0, 0, 0, 4, 0, 0, 0};
        auto at = std::search(bytes.begin(), bytes.end(), one.begin(), one.end());
        ASSERT_NE(at, bytes.end());
        for (int i = 0; i < 4; ++i) at[1 + i] = uint8_t(type >> (8 * i));
        OPENED o;
        open_sof(dir, bytes, o);
        EXPECT_EQ(o.handle, nullptr);
        EXPECT_EQ(o.info.failure_kind, "invalid");
        EXPECT_EQ(o.info.failure_detail, "data type " + std::to_string(type));
    }
    for (uint32_t type : {1u, 9u, 11u, 13u}) {
        BITASM_FEATURES f;
        f.full_data = {block(type, 4, 0)};
        EXPECT_TRUE(BITASM_MGR::encode_features_packet(f, payload)) << type;
    }
    // Names must be 1 to 255 bytes.
    BITASM_FEATURES named;
    named.info.bools[""] = true;
    EXPECT_FALSE(BITASM_MGR::encode_features_packet(named, payload));
    named.info.bools = {{std::string(256, 'n'), true}};
    EXPECT_FALSE(BITASM_MGR::encode_features_packet(named, payload));
}

// Every cut of a features packet inside an entry, and a packet of the wrong
// kind, is refused as corrupted, never read past its end; a cut between
// entries is a shorter packet.
TEST(ImageAsmFeatures, TruncatedPacketsAreCorrupted) {
    test_support::TempDir dir;
    BITASM_FEATURES f;
    f.info.bools["cvp_capable"] = true;
    f.info.values["crc"] = 7;
    f.info.byte_vectors["device_design_hky"] = {9, 9};
    f.full_data = {block(2, 3, 1)};
    f.periphery_data = {block(3, 2, 2)};
    std::vector<uint8_t> payload;
    ASSERT_TRUE(BITASM_MGR::encode_features_packet(f, payload));
    for (size_t cut = 0; cut < payload.size(); ++cut) {
        std::vector<uint8_t> sof;
        ASSERT_TRUE(BITASM_MGR::make_sof_file_bytes("TESKARD1", nullptr, sof));
        // Insert the cut packet before the TERMINATOR and count it.
        std::vector<uint8_t> packet = {uint8_t(BITASM_FEATURES_TAG), uint8_t(BITASM_FEATURES_TAG >> 8),
                                       uint8_t(cut), uint8_t(cut >> 8), 0, 0};
        packet.insert(packet.end(), payload.begin(), payload.begin() + long(cut));
        sof.insert(sof.end() - 8, packet.begin(), packet.end());
        sof[8] = 3;
        OPENED o;
        open_sof(dir, sof, o);
        // Entries end at 4 (magic), 18 (bool), 27 (value), 52 (bytes), 64
        // (full data: cvp_capable then wants the periphery data).
        if (std::set<size_t>{4, 18, 27, 52}.count(cut)) {
            EXPECT_NE(o.handle, nullptr) << cut;
            BITASM_MGR::delete_sof_reader_ptr(o.handle);
            continue;
        }
        EXPECT_EQ(o.handle, nullptr) << cut;
        if (cut == 64) {
            EXPECT_EQ(o.info.failure_kind, "invalid");
            continue;
        }
        EXPECT_EQ(o.info.failure_kind, "corrupted") << cut;
        EXPECT_EQ(o.info.failure_detail, cut < 4 ? "not a features packet" : "bad features packet") << cut;
    }
    EXPECT_EQ(payload.size(), 75u);
}

// Each phase's blocks: a descriptor whose main-image pointers name the
// sections behind it, sections whose first word is the IO marker or their
// type. An unknown phase or reader gives no block and a warning.
TEST(ImageAsmAssemble, PhasesGiveTheirDocumentedBlocks) {
    void* reader = BITASM_MGR::test_issue_sof_reader_ptr();
    struct CASE {
        const char* phase;
        std::vector<uint32_t> types;
    };
    const CASE cases[] = {
        {"FULL", {2, 3, 4}},
        {"FULL|CVP_CAPABLE", {2, 3, 4}},
        {"PERIPH|CVP_CAPABLE", {2, 3}},
        {"FULL|FPGA_FIRST|CVP_CAPABLE", {2, 3, 4, 9}},
        {"FPGA_FIRST", {2, 3, 4, 9}},
        {"HPS_FIRST_HPS_PHASE", {2, 3, 9}},
        {"HPS_FIRST_FPGA_PHASE", {2, 4}},
        {"PR", {2, 5}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.phase);
        std::vector<BITASM_MSG> messages;
        const std::vector<BITASM_DATA> blocks = BITASM_MGR::create_bitstream(
            "TESKARD1", "teskard1", "teskar_family", "a.sof", "", false, 0x1234, 0, c.phase, nullptr, reader, 0,
            messages, "");
        EXPECT_TRUE(messages.empty());
        ASSERT_EQ(types_of(blocks), c.types);
        const BITASM_DATA& d = blocks[0];
        ASSERT_EQ(d.size(), BITASM_CMF_DESCRIPTOR_SIZE);
        EXPECT_EQ(gen_load_le32(d.bytes.data()), BITASM_CMF_MARKER);
        std::vector<uint64_t> expected;
        uint64_t offset = d.size();
        for (size_t i = 1; i < blocks.size(); ++i) {
            expected.push_back(offset);
            offset += blocks[i].size();
            EXPECT_EQ(blocks[i].size(), 4096u);
            EXPECT_EQ(gen_load_le32(blocks[i].bytes.data()),
                      blocks[i].type == BITASM_TYPE_IO_MAIN ? BITASM_IO_MARKER : blocks[i].type);
        }
        EXPECT_EQ(main_pointers(d), expected);
        for (uint32_t i = 0; i < BITASM_CMF_DECISION_SLOTS; ++i)
            EXPECT_EQ(gen_load_le64(d.bytes.data() + BITASM_CMF_DECISION_OFFSET + 8 * i), ~uint64_t(0));
    }
    std::vector<BITASM_MSG> messages;
    EXPECT_TRUE(BITASM_MGR::create_bitstream("TESKARD1", "", "", "a.sof", "", false, 0, 0, "FULL|HALF", nullptr,
                                             reader, 0, messages, "")
                    .empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, 1u);
    EXPECT_EQ(messages[0].text, "Unknown bitstream phase FULL|HALF");
    BITASM_MGR::delete_sof_reader_ptr(reader);
    messages.clear();
    EXPECT_TRUE(BITASM_MGR::create_bitstream("TESKARD1", "", "", "a.sof", "", false, 0, 0, "FULL", nullptr, reader,
                                             0, messages, "")
                    .empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, 1u);
}

TEST(ImageAsmAssemble, SpecialTypesHandTheReplacementTextBack) {
    struct CASE {
        const char* type;
        std::vector<uint32_t> types;
    };
    const CASE cases[] = {
        {"asic_writeback", {2, 6, 1}}, {"seu", {2, 4, 1}},       {"ru", {2, 3, 4, 1}},
        {"spi", {2, 3, 4, 1}},         {"sdmmc", {2, 3, 4, 1}},  {"cmf_only", {2, 1}},
        {"provision", {2, 2, 1}},
    };
    std::vector<std::string> jtag{"kept"}, jtag2;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<BITASM_MSG> messages;
        const std::vector<BITASM_DATA> blocks = BITASM_MGR::create_special_bitstream(
            "TESKARD1", "teskard1", "teskar_family", "", 0, 0, c.type, messages, "OPN_ENUM=1|X=2", jtag, jtag2, "");
        EXPECT_TRUE(messages.empty());
        ASSERT_EQ(types_of(blocks), c.types);
        const BITASM_DATA& text = blocks.back();
        ASSERT_EQ(text.size(), 4u + 16u);  // count, 14 bytes of text, 2 NUL
        EXPECT_EQ(gen_load_le32(text.bytes.data()), 14u);
        EXPECT_EQ(std::string(text.bytes.begin() + 4, text.bytes.begin() + 18), "OPN_ENUM=1|X=2");
    }
    EXPECT_EQ(jtag, std::vector<std::string>{"kept"});
    // Two descriptors in one list: the second one's index word is 1 and it
    // points at nothing.
    std::vector<BITASM_MSG> messages;
    const auto blocks = BITASM_MGR::create_special_bitstream("TESKARD1", "", "", "", 0, 0, "provision", messages, "",
                                                             jtag, jtag2, "");
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(gen_load_le32(blocks[0].bytes.data() + 136), 0u);
    EXPECT_EQ(gen_load_le32(blocks[1].bytes.data() + 136), 1u);
    EXPECT_EQ(blocks[2].size(), 4u);  // an empty text: its count only
    EXPECT_TRUE(BITASM_MGR::create_special_bitstream("TESKARD1", "", "", "", 0, 0, "jtag_only", messages, "", jtag,
                                                     jtag2, "")
                    .empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, 1u);
    EXPECT_EQ(messages[0].text, "Unknown special bitstream type jtag_only");
}

// The provisioning form: "dpb" gives one type-13 block holding the head and
// both action lists as documented, the call recorded with the list lengths;
// the hooks give no block or add messages; another type goes to the form
// without lists.
TEST(ImageAsmAssemble, ProvisioningBitstreamSerialisesBothActionLists) {
    BITASM_MGR::test_clear_calls();
    BITASM_JTAG_CMD_DATA a{39, {1, 2, 3}}, b{1732, {}}, c{125, {0, 0, 0, 0xC0}};
    const auto le = [](std::vector<uint8_t> out, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words)
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
        return out;
    };
    const auto text = [&le](std::vector<uint8_t> out, const std::string& t) {
        out = le(std::move(out), {uint32_t(t.size())});
        out.insert(out.end(), t.begin(), t.end());
        return out;
    };
    std::vector<uint8_t> expected = {'D', 'P', 'B', '1'};
    for (const char* t : {"DEV", "dp", "fam", "fw"}) expected = text(expected, t);
    expected = text(le(expected, {0x0123ABCD, 0x0FFFFFFF}), "R=1");
    expected = le(expected, {2, 39, 3});
    expected.insert(expected.end(), {1, 2, 3});
    expected = le(le(expected, {1732, 0}), {1, 125, 4});
    expected.insert(expected.end(), {0, 0, 0, 0xC0});

    std::vector<BITASM_MSG> messages;
    std::vector<BITASM_DATA> blocks = BITASM_MGR::create_special_bitstream(
        "DEV", "dp", "fam", "fw", 0x0123ABCD, 0x0FFFFFFF, "dpb", messages, "R=1", {&a, &b}, {&c}, "");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].type, BITASM_TYPE_DPB_MAIN);
    EXPECT_EQ(blocks[0].bytes, expected);
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(BITASM_MGR::test_calls().size(), 1u);
    EXPECT_EQ(BITASM_MGR::test_calls()[0].args,
              (std::vector<std::string>{"DEV", "dp", "fam", "fw", "0123ABCD", "0FFFFFFF", "dpb", "R=1", "2", "1", ""}));

    BITASM_MGR::test_queue_messages({BITASM_MSG{1, "late"}});
    EXPECT_EQ(BITASM_MGR::create_special_bitstream("DEV", "dp", "fam", "fw", 0, 0, "dpb", messages, "", {}, {}, "")
                  .size(),
              1u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "late");
    messages.clear();
    BITASM_MGR::test_fail_next_call("create_special_bitstream");
    EXPECT_TRUE(BITASM_MGR::create_special_bitstream("DEV", "dp", "fam", "fw", 0, 0, "dpb", messages, "", {&a}, {},
                                                     "")
                    .empty());
    EXPECT_TRUE(messages.empty());

    blocks = BITASM_MGR::create_special_bitstream("DEV", "dp", "fam", "fw", 0, 0, "cmf_only", messages, "T", {&a},
                                                  {}, "");
    EXPECT_EQ(types_of(blocks), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(BITASM_MGR::test_calls().back().args.size(), 9u);
    BITASM_MGR::test_clear_calls();
}

// The editors write at the documented offsets, and a list that does not fit
// or a buffer too short for what they would write changes nothing.
TEST(ImageAsmEditors, DescriptorFieldsLandAtTheirOffsetsOrNothingChanges) {
    std::vector<uint8_t> d(BITASM_CMF_DESCRIPTOR_SIZE, 0xAB);
    ASSERT_TRUE(BITASM_MGR::update_cmf_main_image_pointers(d.data(), d.size(), {0x10, 0x2000000000}, {0x30},
                                                           {0x40, 0x8040}, {0x50, 0x8}));
    EXPECT_EQ(gen_load_le32(&d[7936]), 2u);
    EXPECT_EQ(gen_load_le64(&d[7944]), 0x10u);
    EXPECT_EQ(gen_load_le64(&d[7952]), 0x2000000000u);
    EXPECT_EQ(d[7960], 0xAB);  // slots past the count stay
    EXPECT_EQ(gen_load_le64(&d[7984]), 0x30u);
    EXPECT_EQ(d[7992], 0xAB);
    EXPECT_EQ(gen_load_le64(&d[8032]), 0x40u);
    EXPECT_EQ(gen_load_le64(&d[8040]), 0x8040u);
    EXPECT_EQ(gen_load_le64(&d[8048]), 0x50u);
    EXPECT_EQ(gen_load_le64(&d[8056]), 0x8u);
    // Empty lists leave decision, PUF and file-system fields; the count is written.
    ASSERT_TRUE(BITASM_MGR::update_cmf_main_image_pointers(d.data(), d.size(), {}, {}, {}, {}));
    EXPECT_EQ(gen_load_le32(&d[7936]), 0u);
    EXPECT_EQ(gen_load_le64(&d[7984]), 0x30u);
    EXPECT_EQ(gen_load_le64(&d[8032]), 0x40u);

    const std::vector<uint8_t> before = d;
    struct CASE {
        const char* what;
        size_t size;
        std::vector<uint64_t> main, decision, puf, fs;
    };
    const CASE refused[] = {
        {"six main pointers", d.size(), {1, 2, 3, 4, 5, 6}, {}, {}, {}},
        {"seven decision pointers", d.size(), {}, {1, 2, 3, 4, 5, 6, 7}, {}, {}},
        {"three PUF values", d.size(), {}, {}, {1, 2, 3}, {}},
        {"three file-system values", d.size(), {}, {}, {}, {1, 2, 3}},
        {"count past the end", 7939, {}, {}, {}, {}},
        {"decision past the end", 8031, {1}, {1, 2, 3, 4, 5, 6}, {}, {}},
        {"file system past the end", 8063, {1}, {}, {}, {1, 2}},
    };
    for (const CASE& c : refused) {
        EXPECT_FALSE(BITASM_MGR::update_cmf_main_image_pointers(d.data(), c.size, c.main, c.decision, c.puf, c.fs))
            << c.what;
        EXPECT_EQ(d, before) << c.what;
    }
    EXPECT_TRUE(BITASM_MGR::update_cmf_main_image_pointers(d.data(), 7944 + 40, {1, 2, 3, 4, 5}, {}, {}, {}));

    EXPECT_TRUE(BITASM_MGR::update_cmf_main_image_count(d.data(), d.size(), 7));
    EXPECT_EQ(gen_load_le32(&d[7936]), 7u);
    EXPECT_FALSE(BITASM_MGR::update_cmf_main_image_count(d.data(), 7939, 0));
    EXPECT_FALSE(BITASM_MGR::update_cmf_main_image_count(nullptr, 8192, 0));
    EXPECT_EQ(gen_load_le32(&d[7936]), 7u);

    // Preview editors take the descriptor from byte 4,096 on.
    uint8_t* preview = d.data() + BITASM_CMF_PREVIEW_OFFSET;
    const size_t left = d.size() - BITASM_CMF_PREVIEW_OFFSET;
    EXPECT_TRUE(BITASM_MGR::update_feature_enabling_preview_qspi_cs(nullptr, 0, preview, left, 3));
    EXPECT_EQ(d[8119], 3);
    EXPECT_TRUE(BITASM_MGR::update_feature_enabling_preview_alias_level_one(preview, left, true));
    EXPECT_EQ(d[8116], 1);
    EXPECT_FALSE(BITASM_MGR::update_feature_enabling_preview_qspi_cs(nullptr, 0, preview, 8119 - 4096, 5));
    EXPECT_FALSE(BITASM_MGR::update_feature_enabling_preview_qspi_cs(nullptr, 0, preview, left, 256));
    EXPECT_FALSE(BITASM_MGR::update_feature_enabling_preview_alias_level_one(preview, 8116 - 4096, false));
    EXPECT_EQ(d[8119], 3);
    EXPECT_EQ(d[8116], 1);

    // The IO form: the entry behind an IO main descriptor gets the byte.
    std::vector<uint8_t> io(4096, 0), next(4096, 0);
    EXPECT_FALSE(BITASM_MGR::update_feature_enabling_preview_qspi_cs(io.data(), io.size(), next.data(), next.size(), 2));
    EXPECT_EQ(next[8119 - 4096], 0);
    const uint8_t marker[4] = {0x93, 0x65, 0x56, 0x97};
    std::copy(marker, marker + 4, io.begin());
    EXPECT_TRUE(BITASM_MGR::update_feature_enabling_preview_qspi_cs(io.data(), io.size(), next.data(), next.size(), 2));
    EXPECT_EQ(next[8119 - 4096], 2);
}

TEST(ImageAsmCalls, CallsAreRecordedAndHooksAct) {
    BITASM_MGR::test_clear_calls();
    void* reader = BITASM_MGR::test_issue_sof_reader_ptr();
    std::vector<BITASM_MSG> messages;
    std::vector<std::string> jtag, jtag2;
    BITASM_MGR::test_queue_messages({{0, "info"}, {2, "warn"}});
    EXPECT_FALSE(BITASM_MGR::create_bitstream("D", "dp", "fp", "x.sof", "fw", true, 0xAB, 0xCD, "PR", nullptr, reader,
                                              4, messages, "cc")
                     .empty());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].text, "warn");
    messages.clear();
    BITASM_MGR::test_fail_next_call("create_special_bitstream");
    EXPECT_TRUE(BITASM_MGR::create_special_bitstream("D", "dp", "fp", "fw", 1, 2, "spi", messages, "R", jtag, jtag2,
                                                     "cc")
                    .empty());
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(BITASM_MGR::create_special_bitstream("D", "dp", "fp", "fw", 1, 2, "spi", messages, "R", jtag, jtag2,
                                                      "cc")
                     .empty());
    std::vector<uint8_t> d(8192, 0);
    BITASM_MGR::test_fail_next_call("update_cmf_main_image_count");
    EXPECT_FALSE(BITASM_MGR::update_cmf_main_image_count(d.data(), d.size(), 5));
    EXPECT_EQ(d[7936], 0);
    EXPECT_TRUE(BITASM_MGR::update_cmf_main_image_pointers(d.data(), d.size(), {1, 0x20}, {}, {3, 4}, {}));

    const std::vector<BITASM_CALL> calls = BITASM_MGR::test_calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].name, "create_bitstream");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"D", "dp", "fp", "x.sof", "fw", "1", "000000AB", "000000CD",
                                                       "PR", "null", "reader", "4", "cc"}));
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"D", "dp", "fp", "fw", "00000001", "00000002", "spi", "R",
                                                       "cc"}));
    EXPECT_EQ(calls[3].args, (std::vector<std::string>{"8192", "5"}));
    EXPECT_EQ(calls[4].args, (std::vector<std::string>{"8192", "0x1,0x20", "", "0x3,0x4", ""}));
    BITASM_MGR::delete_sof_reader_ptr(reader);
    BITASM_MGR::test_clear_calls();
}

// The root key of a key-chain file: the "VHKY" record's bytes; none for a
// file without the record (or none at all); a record that cannot be read
// (count 0, above 4,096 or past the end) is told apart. A failed call says
// "cannot be read".
TEST(ImageAsmEditors, RootKeyInformationOfAKeyChainFile) {
    test_support::TempDir dir;
    const auto record = [](uint32_t count, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> out = {'V', 'H', 'K', 'Y', 0, 0, 0, 0};
        gen_store_le32(out.data() + 4, count);
        out.insert(out.end(), bytes.begin(), bytes.end());
        return out;
    };
    using HKY = BITASM_MGR::HKY_INFO;
    struct CASE {
        const char* what;
        std::vector<uint8_t> file;  // empty: no file
        HKY status;
        std::vector<uint8_t> key;
    };
    const CASE cases[] = {
        {"record", record(3, {7, 8, 9, 10}), HKY::BYTES, {7, 8, 9}},
        {"no file", {}, HKY::NONE, {}},
        {"another file", {'X', 'H', 'K', 'Y', 1, 0, 0, 0, 5}, HKY::NONE, {}},
        {"magic only", {'V', 'H', 'K', 'Y'}, HKY::CORRUPT, {}},
        {"count 0", record(0, {1}), HKY::CORRUPT, {}},
        {"count past the end", record(5, {1, 2}), HKY::CORRUPT, {}},
        {"count above 4096", record(4097, std::vector<uint8_t>(4097, 1)), HKY::CORRUPT, {}},
    };
    for (const CASE& c : cases) {
        const auto path = dir / "k.hky";
        std::filesystem::remove(path);
        if (!c.file.empty()) test_support::write_bytes(path, c.file);
        uint32_t size = 99;
        HKY status = HKY::BYTES;
        std::unique_ptr<uint8_t[]> key(BITASM_MGR::get_hky_fuse_info(path.string(), size, true, &status));
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(key.get(), key.get() + (key ? size : 0)), c.key) << c.what;
        if (!key) {
            EXPECT_EQ(size, 0u) << c.what;
        }
    }
    test_support::write_bytes(dir / "k.hky", record(1, {5}));
    BITASM_MGR::test_clear_calls();
    BITASM_MGR::test_fail_next_call("get_hky_fuse_info");
    uint32_t size = 0;
    HKY status = HKY::BYTES;
    EXPECT_EQ(BITASM_MGR::get_hky_fuse_info((dir / "k.hky").string(), size, true, &status), nullptr);
    EXPECT_EQ(status, HKY::CORRUPT);
    ASSERT_EQ(BITASM_MGR::test_calls().size(), 1u);
    EXPECT_EQ(BITASM_MGR::test_calls()[0].args, (std::vector<std::string>{(dir / "k.hky").string(), "1"}));
    BITASM_MGR::test_clear_calls();
}

}  // namespace imageasm_assemble_test
