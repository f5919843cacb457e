// The generator bridge's image-assembler road, against the imageasm stand-in
// and the shipped SDM devices: the dispatch by file kind and helper design,
// the OPN replacement texts, the phases of a SOF and where their data land,
// finished SOF data, refused SOFs, the assembler's messages, the data-type
// table, the helper post-processing (firmware only, chip select,
// provisioning preview), the element's SDM-HPS flag, and that every reader
// the bridge opens is released. Where the assembler hands back no data the
// bridge fails with 19192 instead of leaving an empty frame list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "basekit/byte_order.h"
#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace fbgen_asm_test {

namespace {

const ZOD_AVOICE* device_named(const std::string& name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(device, nullptr) << name;
    return device;
}

// "Error (19192): text" and the like.
std::vector<std::string> lines(const MSG_RECORDER& recorder) {
    std::vector<std::string> out;
    for (const MSG_RECORD& r : recorder.records()) {
        const char* severity = r.severity == MSG_SEVERITY::ERROR     ? "Error"
                               : r.severity == MSG_SEVERITY::WARNING ? "Warning"
                                                                     : "Info";
        out.push_back(std::string(severity) + " (" + std::to_string(r.id) + "): " + r.text);
    }
    return out;
}

std::vector<BITASM_CALL> calls_named(const std::string& name) {
    std::vector<BITASM_CALL> out;
    for (const BITASM_CALL& c : BITASM_MGR::test_calls())
        if (c.name == name) out.push_back(c);
    return out;
}

// The kinds of a frame list, front to back; {99} for a list that does not exist.
std::vector<uint32_t> kinds(PGM_CHAIN_ELEMENT& element, uint8_t index) {
    const std::deque<PGMIO_BIT_VECTOR*>* list = element.get_bv_list(index);
    if (list == nullptr) return {99};
    std::vector<uint32_t> out;
    for (const PGMIO_BIT_VECTOR* bv : *list) out.push_back(bv->get_type());
    return out;
}

// A descriptor entry of `bits` bits with the firmware marker (when it holds
// a word) and `fill` elsewhere.
PGMIO_BIT_VECTOR* descriptor(uint64_t bits, uint8_t fill, PGMIO_BIT_VECTOR_TYPE kind = PGMIO_CMF_DESCRIPTOR,
                             uint32_t marker = BITASM_CMF_MARKER) {
    auto* bv = new PGMIO_BIT_VECTOR(bits, false, kind);
    const size_t n = size_t((bits + 7) / 8);
    for (size_t i = 0; i < n; ++i) bv->get_base_address()[i] = fill;
    if (n >= 4)
        for (int i = 0; i < 4; ++i) bv->get_base_address()[i] = uint8_t(marker >> (8 * i));
    return bv;
}

class FbgenAsm : public ::testing::Test {
protected:
    void SetUp() override {
        cfg_test_clear();
        BITASM_MGR::test_clear_calls();
        m_live = BITASM_MGR::live_sof_reader_count();
    }
    void TearDown() override {
        EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), m_live);  // every reader released
        BITASM_MGR::test_clear_calls();
        cfg_test_clear();
    }

    // A SOF of TESKARD1 saying `features`.
    std::string write_sof(const std::string& name, const BITASM_FEATURES& features) {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(BITASM_MGR::make_sof_file_bytes("TESKARD1", &features, bytes));
        const std::string path = (m_dir / name).string();
        test_support::write_bytes(path, bytes);
        return path;
    }

    // An element of `device` whose file is `path` and helper design `helper`,
    // with an empty frame list 0 as the conversion engine hands it over.
    std::unique_ptr<PGM_CHAIN_ELEMENT> element(const std::string& device, const std::string& path,
                                               const std::string& helper = "") {
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device_named(device));
        if (!path.empty()) e->set_path(FIO_PATH(path));
        if (!helper.empty()) e->set_helper_path(FIO_PATH((m_dir / helper).string()));
        e->init_bv_list(0);
        return e;
    }

    static bool build(PGM_CHAIN_ELEMENT& e) {
        PGMIO_FBGEN_PROXY bridge(&e);
        return bridge.initialize_generator();
    }

    test_support::TempDir m_dir;
    size_t m_live = 0;
};

}  // namespace

// ---------------------------------------------------------------- dispatch

TEST_F(FbgenAsm, DispatchGoesByFileKindAndHelperDesign) {
    struct CASE {
        const char* what;
        std::string path;    // "" none
        std::string helper;  // "" none
        const char* type;    // expected special type, "" none
        std::string replacement;
    };
    const std::string wbftxt = (m_dir / "d.wbftxt").string();
    const std::string wbf = (m_dir / "d.WBF").string();
    const CASE cases[] = {
        {"write-back text", wbftxt, "", "asic_writeback", "BITASM_XML_DESIGN_FILE=" + wbftxt},
        {"write-back, any case", wbf, "", "asic_writeback", "BITASM_XML_DESIGN_FILE=" + wbf},
        {"raw binary", (m_dir / "d.rbf").string(), "", "", ""},
        {"serial flash helper", "", "sdm_lcvq_generic.sof", "spi", "|QSPI_AS_CLK=03750280"},
        {"card helper", "", "sdm_sdmmc_generic.sof", "sdmmc", ""},
        {"firmware-only helper", "", "sdm_only.sof", "cmf_only", ""},
        {"provisioning helper", "", "sdm_provision.sof", "provision", ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        BITASM_MGR::test_clear_calls();
        auto e = element("TESKARD1", c.path, c.helper);
        MSG_RECORDER recorder;
        EXPECT_TRUE(build(*e));
        EXPECT_TRUE(recorder.records().empty());
        const std::vector<BITASM_CALL> specials = calls_named("create_special_bitstream");
        if (*c.type == '\0') {
            EXPECT_TRUE(BITASM_MGR::test_calls().empty());
            EXPECT_TRUE(e->get_bv_list(0)->empty());
            EXPECT_FALSE(e->get_prevent_bitstream_recreation());
            continue;
        }
        ASSERT_EQ(specials.size(), 1u);
        EXPECT_EQ(specials[0].args[0], "TESKARD1");
        EXPECT_EQ(specials[0].args[6], c.type);
        EXPECT_EQ(specials[0].args[7], c.replacement);
        EXPECT_FALSE(e->get_bv_list(0)->empty());
        EXPECT_TRUE(e->get_prevent_bitstream_recreation());
    }
    auto other = element("TESKARD1", "", "sdm_other.sof");
    EXPECT_EQ(test_support::internal_error([&] { build(*other); }), "Unsupported helper image type");
}

// The helper designs name the part: its OPN enumeration plus one, else its
// OPN hash split in two, else nothing; the design file follows when the
// element has one.
TEST_F(FbgenAsm, HelperReplacementNamesThePart) {
    struct CASE {
        const char* device;
        std::string path;
        std::string replacement;
    };
    const std::string sof = (m_dir / "a.sof").string();
    const CASE cases[] = {
        {"YSSELTARND1", "", "OPN_ENUM=00000011|OPN_ENUM_REVISION=0"},
        {"ORVELTARND1", "", "OPN_ENUM=2C3B4A59|OPN_ENUM0=000074|OPN_ENUM_REVISION=1"},
        {"TESKARD1", "", ""},
        {"YSSELTARND1", sof, "OPN_ENUM=00000011|OPN_ENUM_REVISION=0|BITASM_XML_DESIGN_FILE=" + sof},
        {"TESKARD1", sof, "BITASM_XML_DESIGN_FILE=" + sof},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.path);
        BITASM_MGR::test_clear_calls();
        auto e = element(c.device, c.path, "sdm_sdmmc_generic.sof");
        EXPECT_TRUE(build(*e));
        const std::vector<BITASM_CALL> specials = calls_named("create_special_bitstream");
        ASSERT_EQ(specials.size(), 1u);
        EXPECT_EQ(specials[0].args[7], c.replacement);
        // The device's control-file names and first id code go along.
        const ZOD_AVOICE* d = device_named(c.device);
        EXPECT_EQ(specials[0].args[1], d->get_pcf());
        EXPECT_EQ(specials[0].args[2], d->get_family_pcf());
    }
}

// ---------------------------------------------------------------- SOF phases

TEST_F(FbgenAsm, SofPhasesFollowTheDesignAndLandInTheirLists) {
    struct CASE {
        const char* what;
        bool cvp;
        int hps;  // -1: no "hps_present"
        uint32_t order;
        const char* extension;
        bool switched;
        std::vector<std::string> phases;
        std::vector<uint32_t> list0, list1;  // kinds; {99}: no list
    };
    const std::vector<uint32_t> full = {15, 16, 17}, periph = {15, 16};
    const CASE cases[] = {
        {"plain", false, -1, 0, ".sof", false, {"FULL"}, full, {99}},
        {"plain, switch on", false, -1, 0, ".sof", true, {"FULL"}, full, {99}},
        {"cvp", true, -1, 0, ".sof", false, {"FULL|CVP_CAPABLE", "PERIPH|CVP_CAPABLE"}, full, periph},
        {"cvp, switch on", true, -1, 0, ".sof", true, {"FULL|CVP_CAPABLE", "PERIPH|CVP_CAPABLE"}, periph, full},
        {"hps first", false, 1, 1, ".sof", false, {"HPS_FIRST_HPS_PHASE", "HPS_FIRST_FPGA_PHASE"}, {15, 16, 21},
         {15, 17}},
        {"hps after init done", false, 1, 2, ".sof", false, {"FPGA_FIRST"}, {15, 16, 17, 21}, {99}},
        {"hps after init done, cvp", true, 1, 2, ".sof", false,
         {"FULL|FPGA_FIRST|CVP_CAPABLE", "PERIPH|CVP_CAPABLE"}, {15, 16, 17, 21}, periph},
        {"hps absent", false, 0, 7, ".sof", false, {"FULL"}, full, {99}},
        {"partial mask", true, -1, 0, ".pmsf", false, {"PR"}, {15, 18}, {99}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        cfg_test_clear();
        if (c.switched) cfg_test_set_value("PGM_SWITCH_BITSTREAM_PHASE", "on");
        cfg_test_set_value("BITASM_THREAD_COUNT", "3");
        BITASM_MGR::test_clear_calls();
        BITASM_FEATURES f;
        f.info.bools["cvp_capable"] = c.cvp;
        if (c.hps >= 0) {
            f.info.bools["hps_present"] = c.hps == 1;
            f.info.enums["hps_config_order"] = c.order;
        }
        const std::string path = write_sof(std::string("d") + c.extension, f);
        auto e = element("TESKARD1", path);
        MSG_RECORDER recorder;
        EXPECT_TRUE(build(*e));
        EXPECT_TRUE(recorder.records().empty());
        const std::vector<BITASM_CALL> calls = calls_named("create_bitstream");
        ASSERT_EQ(calls.size(), c.phases.size());
        const ZOD_AVOICE* d = device_named("TESKARD1");
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].args[8], c.phases[i]);
            EXPECT_EQ(calls[i].args, (std::vector<std::string>{"TESKARD1", d->get_pcf(), d->get_family_pcf(), path, "",
                                                               "0", calls[i].args[6], calls[i].args[7], c.phases[i],
                                                               "null", "reader", "3", ""}));
        }
        EXPECT_EQ(kinds(*e, 0), c.list0);
        EXPECT_EQ(kinds(*e, 1), c.list1);
        EXPECT_EQ(e->get_bv_list(0)->front()->get_fbgen_block_type(), 68u);
        EXPECT_TRUE(e->get_prevent_bitstream_recreation());
        EXPECT_EQ(e->is_sdm_hps_image(), c.hps == 1);
    }
}

// The element's SDM-HPS flag comes from the design's "hps_present", set and
// cleared by the bridge.
TEST_F(FbgenAsm, BridgeSetsTheSdmHpsFlagFromHpsPresent) {
    for (const bool hps : {true, false}) {
        BITASM_FEATURES f;
        f.info.bools["hps_present"] = hps;
        f.info.enums["hps_config_order"] = 1;
        auto e = element("TESKARD1", write_sof("h.sof", f));
        e->set_sdm_hps_image(!hps);
        EXPECT_TRUE(build(*e));
        EXPECT_EQ(e->is_sdm_hps_image(), hps);
    }
}

// A SOF that carries a finished bitstream is taken as it is: no assembly.
TEST_F(FbgenAsm, FinishedSofDataFillTheListsAndAreNotRecreated) {
    for (const bool cvp : {false, true}) {
        SCOPED_TRACE(cvp);
        BITASM_MGR::test_clear_calls();
        BITASM_FEATURES f;
        f.info.bools["cvp_capable"] = cvp;
        f.full_data = {BITASM_DATA{2, std::vector<uint8_t>(8192, 1)}, BITASM_DATA{4, {1, 2, 3, 4}}};
        if (cvp) f.periphery_data = {BITASM_DATA{3, {5, 6}}};
        auto e = element("TESKARD1", write_sof("f.sof", f));
        EXPECT_TRUE(build(*e));
        EXPECT_TRUE(calls_named("create_bitstream").empty());
        EXPECT_EQ(kinds(*e, 0), (std::vector<uint32_t>{15, 17}));
        EXPECT_EQ(kinds(*e, 1), cvp ? std::vector<uint32_t>{16} : std::vector<uint32_t>{99});
        EXPECT_EQ(e->get_bv_list(0)->back()->get_bit_size(), 32u);
        EXPECT_TRUE(e->get_prevent_bitstream_recreation());
    }
}

// A reader the element's configuration image holds for the same files is
// used, not opened again, and stays with the image.
TEST_F(FbgenAsm, ImageReaderIsBorrowedAndKept) {
    BITASM_FEATURES f;
    const std::string path = write_sof("b.sof", f);
    auto e = element("TESKARD1", path);
    BITASM_SOF_DEVICE_INFO info;
    std::vector<BITASM_DATA> a, b;
    std::vector<BITASM_MSG> m;
    void* held = BITASM_MGR::get_sof_reader_ptr(path, "", &info, true, false, false, a, b, m, nullptr);
    ASSERT_NE(held, nullptr);
    auto* image = new PGMIO_BITFIELD("Programmer", 0, false, 0, false, 0, false, 0, false);
    image->set_bitasm_sof_reader_ptr(held);
    e->set_bitfield(image);
    const size_t live = BITASM_MGR::live_sof_reader_count();
    EXPECT_TRUE(build(*e));
    EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), live);
    EXPECT_TRUE(BITASM_MGR::is_sof_reader_file_match(held, path, ""));
    e.reset();  // the image releases its reader
}

TEST_F(FbgenAsm, RefusedSofIsReportedAndFails) {
    const std::string path = write_sof("r.sof", BITASM_FEATURES{});
    {
        // The assembler does not support the design and names no reason.
        BITASM_MGR::test_fail_next_open("", "", true);
        auto e = element("TESKARD1", path);
        MSG_RECORDER recorder;
        EXPECT_FALSE(build(*e));
        EXPECT_EQ(lines(recorder), (std::vector<std::string>{"Error (19192): File " + path +
                                                             " is unsupported - Bitstream Assembler does not support "
                                                             "the SOF"}));
        EXPECT_TRUE(calls_named("create_bitstream").empty());
    }
    {
        BITASM_FEATURES f;
        f.info.bools["hps_present"] = true;
        f.info.enums["hps_config_order"] = 3;
        const std::string bad = write_sof("bad.sof", f);
        auto e = element("TESKARD1", bad);
        MSG_RECORDER recorder;
        EXPECT_FALSE(build(*e));
        EXPECT_EQ(lines(recorder),
                  (std::vector<std::string>{
                      "Error (19192): File " + bad + " is unsupported - Bitstream Assembler does not support the SOF",
                      "Error (19192): File " + bad + " is invalid - hps_present with hps_config_order 3"}));
        EXPECT_FALSE(e->get_prevent_bitstream_recreation());
    }
}

// Where the assembler hands back no block, the bridge fails with 19192 after
// the assembler's messages, naming the element's file or else its device.
TEST_F(FbgenAsm, NoDataFromTheAssemblerFails) {
    const std::string path = write_sof("n.sof", BITASM_FEATURES{});
    {
        auto e = element("TESKARD1", path);
        BITASM_MGR::test_fail_next_call("create_bitstream");
        MSG_RECORDER recorder;
        EXPECT_FALSE(build(*e));
        EXPECT_EQ(lines(recorder), (std::vector<std::string>{"Error (19192): File " + path +
                                                             " is unsupported - Bitstream Assembler produced no data"}));
        EXPECT_TRUE(e->get_bv_list(0)->empty());
    }
    {
        auto e = element("TESKARD1", "", "sdm_sdmmc_generic.sof");
        BITASM_MGR::test_fail_next_call("create_special_bitstream");
        MSG_RECORDER recorder;
        EXPECT_FALSE(build(*e));
        EXPECT_EQ(lines(recorder), (std::vector<std::string>{
                                       "Error (19192): File TESKARD1 is unsupported - Bitstream Assembler produced "
                                       "no data"}));
    }
    {
        // An unknown special type: the assembler's warning, then ours.
        auto e = element("TESKARD1", path);
        PGMIO_FBGEN_PROXY bridge(e.get());
        MSG_RECORDER recorder;
        EXPECT_FALSE(bridge.create_special_bitstream("jtag_only", "", true));
        EXPECT_EQ(lines(recorder),
                  (std::vector<std::string>{"Warning (19729): Unknown special bitstream type jtag_only",
                                            "Error (19192): File " + path +
                                                " is unsupported - Bitstream Assembler produced no data"}));
    }
    {
        // A device outside the assembler's flow: nothing to do.
        BITASM_MGR::test_clear_calls();
        PGM_CHAIN_ELEMENT e(device_named("CALDRITH5ES"));
        PGMIO_FBGEN_PROXY bridge(&e);
        MSG_RECORDER recorder;
        EXPECT_TRUE(bridge.create_special_bitstream("seu", "", true));
        EXPECT_TRUE(recorder.records().empty());
        EXPECT_TRUE(BITASM_MGR::test_calls().empty());
    }
}

// ---------------------------------------------------------------- messages

TEST_F(FbgenAsm, AssemblerMessagesArePostedInOrderAndTheListEmptied) {
    std::vector<BITASM_MSG> messages = {{0, "first"}, {1, "second"}, {7, "third"}, {0, ""}};
    MSG_RECORDER recorder;
    PGMIO_FBGEN_PROXY::post_assembler_messages(messages);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(lines(recorder), (std::vector<std::string>{"Info (19848): first", "Warning (19729): second",
                                                         "Warning (19729): third", "Info (19848): "}));
    // Through a build: posted for a write-back file, not for a helper design.
    recorder.clear();
    BITASM_MGR::test_queue_messages({{1, "from the assembler"}});
    auto wb = element("TESKARD1", (m_dir / "w.wbf").string());
    EXPECT_TRUE(build(*wb));
    EXPECT_EQ(lines(recorder), (std::vector<std::string>{"Warning (19729): from the assembler"}));
    recorder.clear();
    BITASM_MGR::test_queue_messages({{1, "not shown"}});
    auto helper = element("TESKARD1", "", "sdm_sdmmc_generic.sof");
    EXPECT_TRUE(build(*helper));
    EXPECT_TRUE(recorder.records().empty());
}

TEST_F(FbgenAsm, ReportOfAnUnsupportedSofSaysWhatTheAssemblerSaid) {
    BITASM_SOF_DEVICE_INFO info;
    MSG_RECORDER recorder;
    PGMIO_FBGEN_PROXY::report_unsupported_sof(&info, "/x/a.sof");
    info.basic_info.support_bitasm = true;
    info.failure_kind = "corrupted";
    info.failure_detail = "truncated packet";
    PGMIO_FBGEN_PROXY::report_unsupported_sof(&info, "/x/a.sof");
    EXPECT_EQ(lines(recorder),
              (std::vector<std::string>{
                  "Error (19192): File /x/a.sof is unsupported - Bitstream Assembler does not support the SOF",
                  "Error (19192): File /x/a.sof is corrupted - truncated packet"}));
    EXPECT_EQ(test_support::internal_error([] { PGMIO_FBGEN_PROXY::report_unsupported_sof(nullptr, "p"); }),
              "info != NULL");
}

// ---------------------------------------------------------------- data types

TEST_F(FbgenAsm, DataTypesBecomeTheirKindsAndBlockTypes) {
    struct ROW {
        uint32_t type, block_type, kind;
    };
    const ROW rows[] = {{1, 76, 24}, {2, 68, 15}, {3, 69, 16}, {4, 70, 17},  {5, 71, 18},  {6, 72, 23},
                        {7, 73, 19}, {8, 83, 20}, {9, 74, 21}, {11, 88, 25}, {12, 89, 26}, {13, 92, 27}};
    std::vector<BITASM_DATA> data;
    for (const ROW& r : rows) data.push_back(BITASM_DATA{r.type, std::vector<uint8_t>(r.type, uint8_t(r.type))});
    data.push_back(BITASM_DATA{4, {}});  // an empty block: no bits, nothing in the image
    PGM_CHAIN_ELEMENT e(device_named("TESKARD1"));
    e.init_bv_list(0);
    PGMIO_FBGEN_PROXY::add_assembler_data(data, 0, &e, true);
    const std::deque<PGMIO_BIT_VECTOR*>& list = *e.get_bv_list(0);
    ASSERT_EQ(list.size(), std::size(rows) + 1);
    std::vector<uint8_t> expected_image;
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].type);
        EXPECT_EQ(list[i]->get_type(), rows[i].kind);
        EXPECT_EQ(list[i]->get_fbgen_block_type(), rows[i].block_type);
        ASSERT_EQ(list[i]->get_bit_size(), 8u * rows[i].type);
        EXPECT_EQ(std::vector<uint8_t>(list[i]->get_base_address(), list[i]->get_base_address() + rows[i].type),
                  std::vector<uint8_t>(rows[i].type, uint8_t(rows[i].type)));
        expected_image.insert(expected_image.end(), rows[i].type, uint8_t(rows[i].type));
    }
    EXPECT_EQ(list.back()->get_bit_size(), 0u);
    const PGMIO_BITFIELD* image = e.get_bitfield();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->get_byte_size(), expected_image.size());
    EXPECT_EQ(std::vector<uint8_t>(image->get_base_address(), image->get_base_address() + expected_image.size()),
              expected_image);

    struct BAD {
        const char* what;
        std::function<void()> call;
        const char* error;
    };
    const BAD bad[] = {
        {"type 10", [&] {
             std::vector<BITASM_DATA> d = {BITASM_DATA{10, {1}}};
             e.init_bv_list(1);
             PGMIO_FBGEN_PROXY::add_assembler_data(d, 1, &e, false);
         },
         "Unknown BITASM data type 10"},
        {"index 2", [&] {
             std::vector<BITASM_DATA> d;
             PGMIO_FBGEN_PROXY::add_assembler_data(d, 2, &e, false);
         },
         "index < MAX_BV_LIST_COUNT"},
        {"list not empty", [&] {
             std::vector<BITASM_DATA> d;
             PGMIO_FBGEN_PROXY::add_assembler_data(d, 0, &e, false);
         },
         "bit_vector_list->size() == 0"},
        {"image present", [&] {
             std::vector<BITASM_DATA> d;
             e.init_bv_list(1);
             PGMIO_FBGEN_PROXY::add_assembler_data(d, 1, &e, true);
         },
         "element->get_bitfield() == NULL"},
    };
    for (const BAD& b : bad) EXPECT_EQ(test_support::internal_error(b.call), b.error) << b.what;
}

// ---------------------------------------------------------------- helper post-processing

TEST_F(FbgenAsm, FirmwareOnlyKeepsACopyOfTheLastDescriptorWithNoMainImages) {
    PGM_CHAIN_ELEMENT e(device_named("TESKARD1"));
    e.init_bv_list(0);
    std::deque<PGMIO_BIT_VECTOR*>& list = *e.get_bv_list(0);
    list.push_back(descriptor(65536, 0x11));
    list.push_back(descriptor(32768, 0x22, PGMIO_IO_MAIN_DESCRIPTOR, BITASM_IO_MARKER));
    PGMIO_BIT_VECTOR* last = descriptor(65536, 0x33);
    last->get_base_address()[7936] = 2;
    list.push_back(last);
    list.push_back(descriptor(64, 0x44, PGMIO_BITASM_DATA));
    std::vector<uint8_t> expected(last->get_base_address(), last->get_base_address() + 8192);
    std::fill(expected.begin() + 7936, expected.begin() + 7940, 0);  // the 32-bit count
    EXPECT_TRUE(PGMIO_FBGEN_PROXY::keep_firmware_only(&e));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->get_type(), PGMIO_GENERAL_BV_FRAME);
    ASSERT_EQ(list[0]->get_bit_size(), 65536u);
    EXPECT_EQ(std::vector<uint8_t>(list[0]->get_base_address(), list[0]->get_base_address() + 8192), expected);

    // Without a descriptor nothing changes.
    EXPECT_FALSE(PGMIO_FBGEN_PROXY::keep_firmware_only(&e));
    EXPECT_EQ(list.size(), 1u);

    // The provisioning design's two descriptors: the second one is kept.
    auto helper = element("TESKARD1", "", "sdm_provision.sof");
    EXPECT_TRUE(build(*helper));
    ASSERT_EQ(kinds(*helper, 0), (std::vector<uint32_t>{7}));
    const uint8_t* kept = helper->get_bv_list(0)->front()->get_base_address();
    EXPECT_EQ(gen_load_le32(kept), BITASM_CMF_MARKER);
    EXPECT_EQ(gen_load_le32(kept + 136), 1u);  // the list's second descriptor
    EXPECT_EQ(gen_load_le32(kept + 7936), 0u);
}

TEST_F(FbgenAsm, HelperChipSelectLandsInTheDescriptorAndBehindTheIoDescriptor) {
    auto e = element("TESKARD1", "", "sdm_lcvq_generic.sof");
    e->set_use_chip_select(true);
    e->set_chip_select(2);
    EXPECT_TRUE(build(*e));
    const std::deque<PGMIO_BIT_VECTOR*>& list = *e->get_bv_list(0);
    ASSERT_EQ(kinds(*e, 0), (std::vector<uint32_t>{15, 16, 17, 24}));
    EXPECT_EQ(list[0]->get_base_address()[8119], 2);
    EXPECT_EQ(list[2]->get_base_address()[8119 - 4096], 2);  // the entry behind the IO descriptor
    EXPECT_EQ(calls_named("update_feature_enabling_preview_qspi_cs").size(), 2u);

    // Without a chip select nothing is edited.
    BITASM_MGR::test_clear_calls();
    auto plain = element("TESKARD1", "", "sdm_lcvq_generic.sof");
    EXPECT_TRUE(build(*plain));
    EXPECT_TRUE(calls_named("update_feature_enabling_preview_qspi_cs").empty());
    EXPECT_EQ(plain->get_bv_list(0)->front()->get_base_address()[8119], 0);
}

// A chip select asked for and taken by no entry fails the helper image;
// entries too short for the marker word are passed over, never read past.
TEST_F(FbgenAsm, HelperChipSelectFailsWhenNothingTookIt) {
    PGM_CHAIN_ELEMENT e(device_named("TESKARD1"));
    e.set_use_chip_select(true);
    e.set_chip_select(1);
    e.init_bv_list(0);
    std::deque<PGMIO_BIT_VECTOR*>& list = *e.get_bv_list(0);
    list.push_back(descriptor(16, 0x95, PGMIO_CMF_DESCRIPTOR));
    list.push_back(descriptor(16, 0x65, PGMIO_IO_MAIN_DESCRIPTOR));
    list.push_back(descriptor(4097, 0, PGMIO_CMF_DESCRIPTOR));  // marker, too short for the preview
    list.push_back(descriptor(65536, 0, PGMIO_IO_MAIN_DESCRIPTOR, BITASM_IO_MARKER));  // nothing behind it
    EXPECT_FALSE(PGMIO_FBGEN_PROXY::update_helper_chip_select(&e));
    EXPECT_TRUE(calls_named("update_feature_enabling_preview_qspi_cs").empty());
    e.set_use_chip_select(false);
    EXPECT_TRUE(PGMIO_FBGEN_PROXY::update_helper_chip_select(&e));
}

TEST_F(FbgenAsm, ProvisionPreviewWritesChipSelectAndAliasFlag) {
    auto e = element("TESKARD1", "", "sdm_provision.sof");
    e->set_use_chip_select(true);
    e->set_chip_select(3);
    e->set_alias_l1_enabled(true);
    EXPECT_TRUE(build(*e));
    const uint8_t* kept = e->get_bv_list(0)->front()->get_base_address();
    EXPECT_EQ(kept[8119], 3);
    EXPECT_EQ(kept[8116], 1);

    struct CASE {
        const char* what;
        std::vector<PGMIO_BIT_VECTOR*> entries;  // front to back
        bool result;
        size_t edits;
    };
    CASE cases[] = {
        {"descriptor of 4,097 bits", {descriptor(65536, 0), descriptor(4097, 0)}, true, 0},
        {"no descriptor", {descriptor(65536, 0, PGMIO_GENERAL_BV_FRAME, 0x12345678)}, false, 0},
        {"short entries at the back", {descriptor(65536, 0), descriptor(16, 0x48), descriptor(8, 0x95)}, true, 2},
    };
    for (CASE& c : cases) {
        SCOPED_TRACE(c.what);
        BITASM_MGR::test_clear_calls();
        PGM_CHAIN_ELEMENT p(device_named("TESKARD1"));
        p.set_use_chip_select(true);
        p.set_alias_l1_enabled(true);
        p.init_bv_list(0);
        for (PGMIO_BIT_VECTOR* bv : c.entries) p.get_bv_list(0)->push_back(bv);
        EXPECT_EQ(PGMIO_FBGEN_PROXY::update_provision_preview(&p), c.result);
        EXPECT_EQ(BITASM_MGR::test_calls().size(), c.edits);
    }
    // Neither asked for: nothing to do.
    PGM_CHAIN_ELEMENT none(device_named("TESKARD1"));
    EXPECT_TRUE(PGMIO_FBGEN_PROXY::update_provision_preview(&none));
}

}  // namespace fbgen_asm_test
