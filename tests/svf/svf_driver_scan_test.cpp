// The SVF file driver's chain check and device scan: what refuses a chain
// before a file is opened (each refusal posts its message once, returns
// false and leaves nothing in the output folder), and what the driver gives
// back to its caller (the chain without the dummy one-bit devices, the
// elements' operation masks).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pgmio_chain_element_export.h"
#include "pgmio_svf_export.h"
#include "prefstore/prefstore.h"
#include "stapl/jam_chain_fixture.h"
#include "svf/svf_driver_fixture.h"

namespace svf_driver_scan_test {

namespace {

namespace fs = std::filesystem;
using svf_test::DEVICE_SPEC;

// Drives the writer over chains it must turn down and compares everything the caller can observe:
// the message lines, m_result, the output folder, and the chain vector with its elements. Each
// test builds a chain, adjusts its elements, calls run and only then reads the results, because
// run is what sets m_result. The table test repeats this within one fixture, so its cases share
// the input and output folders, while the other two tests alter a device record or a preference
// setting before they build.
class SvfDriverScan : public svf_test::SvfDriverFixture {
protected:
    void SetUp() override {
        SvfDriverFixture::SetUp();
        m_samples = fs::path(VELLUM_BINARY_DIR) / "samples";
    }
};

// Gives the complete recorder line, severity and id included, since the tests compare whole lines;
// only the device name at the end varies.
std::string not_supported(const std::string& name) {
    return "E 210015 Can't create Serial Vector Format File for device " + name;
}

TEST_F(SvfDriverScan, RefusedChainsPostOneMessageFailAndLeaveNoFile) {
    // Shared by the first two cases: an empty chain must be answered just like a chain whose
    // elements have no file. The lambdas capture it by reference, so it has to outlive the loop
    // below.
    const std::string no_file =
        "E 210000 No programming file specified for JEDEC STAPL Format File, Jam STAPL Byte Code 2.0 File, Serial "
        "Vector Format File, or In System Configuration File";
    // expected is a function of the fixture because some texts contain input folder paths that
    // exist only at run time. setup runs between build and run, the one point where the new
    // elements can still be adjusted. Trailing fields may be left out, but a case that sets
    // frequency must also give a setup, {} for none, as the last case does.
    const struct {
        const char* what;
        std::vector<DEVICE_SPEC> chain;
        std::function<std::string(const SvfDriverScan&)> expected;
        std::function<void(std::vector<PGM_CHAIN_ELEMENT*>&)> setup = {};
        const char* frequency = "10.0 MHz";
    } cases[] = {
        {"no element has a file", {{"YLVERIID1"}, {"TRENN10KD1"}}, [&](const SvfDriverScan&) { return no_file; }},
        {"empty chain", {}, [&](const SvfDriverScan&) { return no_file; }},
        {"unsupported input extension",
         {{"YLVERIID1", "a.sof"}, {"YLVERIID1", "x.rbf"}},
         [](const SvfDriverScan& t) {
             // The first element's a.sof is acceptable, so the message must name the second
             // element's file, with its full path.
             return "E 210010 Can't use programming file " + t.in("x.rbf") +
                    " because it contains an unsupported file extension";
         }},
        {"die 322", {{"LCV1A", "a.pof"}}, [](const SvfDriverScan&) { return not_supported("LCV1A"); }},
        {"die 322 without a file", {{"YLVERIID1", "a.sof"}, {"LCV1A"}},
         [](const SvfDriverScan&) { return not_supported("LCV1A"); }},
        {"OLVAN9000", {{"OLVAN9000D1", "a.pof"}}, [](const SvfDriverScan&) { return not_supported("OLVAN9000D1"); }},
        {"serial flash without a loader image", {{"LCVQ64", "a.pof"}},
         [](const SvfDriverScan&) { return not_supported("LCVQ64"); }},
        {"family without an SVF class", {{"PGM_DUMMY_PART", "a.pof", true, false}},
         [](const SvfDriverScan&) { return not_supported("PGM_DUMMY_PART"); }},
        {"configuration device of a part type without mask adjustments", {{"LCV1B", "a.pof"}},
         [](const SvfDriverScan&) { return not_supported("LCV1B"); }},
        {"EEPROM CPLD without records", {{"OLVAN7000AED1", "a.pof", true, false}},
         [](const SvfDriverScan&) { return not_supported("OLVAN7000AED1"); }},
        {"7000AE-class device whose records hold no usable parameter set and no logic array blocks",
         {{"LXR5316VWB300", "a.pof"}}, [](const SvfDriverScan&) { return not_supported("LXR5316VWB300"); }},
        {"serial-flash-loader element without its flash", {{"YLVERIID1", "a.jic"}},
         [](const SvfDriverScan&) {
             // The two spaces before "device" belong to the compared text; closing them up would
             // make this case fail.
             return std::string("E 210066 JEDEC STAPL Format Files, Jam STAPL Byte Code 2.0 Files, Serial Vector "
                                "Format Files, and In System Configuration Files do not support  device");
         }},
        {"SDM device to be programmed", {{"TESKARD1", "a.sof"}},
         [](const SvfDriverScan&) {
             return std::string("E 20718 Serial Vector Format file (.svf) generation for the target device TESKARD1 "
                                "is not supported. Please use Jam STAPL file (.jam or .jbc) for the target device for "
                                "long-term.");
         },
         [](std::vector<PGM_CHAIN_ELEMENT*>& chain) { chain[0]->set_operation_mask(1); }},
        {"sample-and-sustain cell in the clamp", {{"BSROLB", "ips.pof"}},
         [](const SvfDriverScan&) {
             return std::string("E 210079 Serial Vector Format Files do not support Sample and Sustain clamp option");
         },
         [this](std::vector<PGM_CHAIN_ELEMENT*>&) {
             // The clamp file goes beside the element's ips.pof under the same stem. It lands in
             // the input folder, so the check for an empty output folder still holds.
             test_support::write_text(in("ips.ips"), "<ips version=\"1\"><bsr_cell pin_name=\"B1\" value=\"S\"/></ips>\n");
         }},
        {"parallel-flash-loader element of two flashes", {{"SYNIMG16", "a.sof"}},
         [](const SvfDriverScan&) {
             return std::string("E 210112 PFL multiple flash programming is not supported in Jam, JBC or SVF files.");
         },
         [](std::vector<PGM_CHAIN_ELEMENT*>& chain) {
             // A failed ASSERT leaves only this lambda; the loop would still go on to run the
             // writer for this case.
             ASSERT_TRUE(chain[0]->setup_cfi_child_devices(std::vector<std::string>{"CFI_16KB", "CFI_32KB"}, 0, 2));
             ASSERT_TRUE(chain[0]->is_multiple_flash());
         }},
        {"frequency above the chain's maximum", {{"YLVERIID1", "a.sof"}},
         [](const SvfDriverScan&) {
             // The case asks for 12.0 MHz against a limit of 10.0 MHz; the table's default
             // frequency sits exactly at that limit.
             return std::string("E 210016 TCK frequency of 12.0 MHz is invalid.  Maximum TCK frequency for current "
                                "JTAG chain is 10.0 MHz.");
         },
         {}, "12.0 MHz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the previous case's elements, so positions start again at 0 and no operation mask
        // carries over.
        build(c.chain);
        if (c.setup) c.setup(m_chain);
        const std::vector<std::string> messages = run(c.frequency);
        EXPECT_FALSE(m_result);
        // Comparing the whole vector also catches a repeated message or an additional one, not
        // just a wrong text.
        EXPECT_EQ(messages, std::vector<std::string>{c.expected(*this)});
        // The output folder is not emptied between cases, so a file left by one case fails the
        // later ones too; the first failing trace is the one to look at.
        EXPECT_TRUE(written().empty());
    }
}

// A configuration device whose record gives it class 16 and register
// lengths, of a part type the verify and blank-check mask adjustments do not
// know (LCV1B, die 323), is refused by the device scan, before its pass
// would stop on it; LCV2's part type passes the same scan.
TEST_F(SvfDriverScan, ClassDeviceOfAPartTypeWithoutMaskAdjustmentsIsRefused) {
    jam_chain::GEOMETRY geometry;
    geometry.mode = 16;
    geometry.adsr = 24;
    geometry.wlsr = 8;
    // Stays in scope to the end of the test, so the record has this geometry both when build
    // generates the element's tree and when run scans the chain.
    jam_chain::RECORD_CONSTANTS constants(device("LCV1B"), 0, geometry);
    build({{"LCV1B", "a.pof"}});
    EXPECT_EQ(run(), std::vector<std::string>{not_supported("LCV1B")});
    EXPECT_FALSE(m_result);
    EXPECT_TRUE(written().empty());
    // The plain LCV1B case in the table gives the same message without this geometry, so the text
    // alone cannot show which condition refused the chain. Asking the predicate directly pins the
    // difference between part types 324 and 323.
    EXPECT_TRUE(PGMIO_SVF::has_mask_adjustments(324, PGMIO_SVF::SVF_LCV_MODE));
    EXPECT_FALSE(PGMIO_SVF::has_mask_adjustments(323, PGMIO_SVF::SVF_LCV_MODE));
}

TEST_F(SvfDriverScan, ChainAndOperationMasksComeBackOnEveryWayOut) {
    // One dummy one-bit device after the first element while the file is
    // written; the refusal comes from the device scan, after the insertion.
    cfg_test_set_value("PGM_JTAG_CHAIN_EXTRA_BIT_INFO", "Device@1:Header=1");
    build({{"YLVERIID1", "a.sof"}, {"OLVAN9000D1", "b.pof"}});
    // The two masks differ, so a restore that mixed up the elements or wrote one value to both
    // would show. They are set after build, which creates new elements.
    m_chain[0]->set_operation_mask(0x13);
    m_chain[1]->set_operation_mask(0x10);
    // A copy of the pointers, needed because run hands the writer the address of m_chain itself
    // and the writer may change that vector.
    const std::vector<PGM_CHAIN_ELEMENT*> before = m_chain;
    EXPECT_EQ(run(), std::vector<std::string>{not_supported("OLVAN9000D1")});
    EXPECT_FALSE(m_result);
    // Checks count, order and identity together: a dummy left in place would make the chain three
    // long and put another element at index 1.
    EXPECT_EQ(m_chain, before);
    EXPECT_EQ(m_chain[0]->get_operation_mask(), 0x13u);
    EXPECT_EQ(m_chain[1]->get_operation_mask(), 0x10u);
    // The dummy goes in ahead of this element, which makes it third while the file is written; its
    // position must read 1 again, as keep assigned it.
    EXPECT_EQ(m_chain[1]->get_position(), 1);
}

}  // namespace

}  // namespace svf_driver_scan_test
