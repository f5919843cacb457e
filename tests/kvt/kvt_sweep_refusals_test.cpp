// The device sweep's written reasons (kvt_sweep_refusals.h,
// device_sweep_refusals.txt) and named requests of the sweep's roads that
// must end in the refusal saying what the design lacks, each on a file the
// library's own container writer made: an SRAM device whose design has no
// bitstream refused an SVF file (not a file that configures nothing); a
// design the frame encoding cannot carry refused for that, not as a
// corrupted file; a design too large for the flash of its mode told so
// before the missing loader image an indirect-JTAG file of a flash it fits
// would need.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kvt_device_sweep.h"
#include "kvt_sweep_refusals.h"

namespace kvt_sweep_refusals_test {

namespace {

namespace fs = std::filesystem;
using kvt_sweep_refusals::read_table;
using kvt_sweep_refusals::TABLE;

MSG_RECORD error(unsigned id, const std::string& text) { return {MSG_SEVERITY::ERROR, id, "", text, {}}; }

}  // namespace

// Each request on the container writer's file of its device: its exit, its
// first error (id and a fragment), ids it must not post, and no file left
// on a refusal.
TEST(KvtSweepRefusals, LibraryWrittenDesignsAreRefusedForWhatTheyLack) {
    const struct {
        const char* name;
        const char* device;
        const char* output;
        std::vector<std::string> options;
        unsigned first_error;
        const char* says;
        std::vector<unsigned> never;
    } cases[] = {
        // Old code: exit 0, an SVF file with no SDR at all.
        {"SRAM design without a bitstream, SVF", "SYNPRW10", "o.svf", {}, 210015,
         "Can't create Serial Vector Format File for device SYNPRW10", {}},
        {"the same design's raw binary", "SYNPRW10", "o.rbf", {}, 210009, "Device SYNPRW10 is not supported", {}},
        // Old code: 210026, "corrupted", for the writer's own file.
        {"patterned design over the error-detection patch", "OSPELD1", "o.rbf", {}, 19192,
         "where the error-detection CRC patch of device OSPELD1 goes", {210026}},
        {"patterned design over a redundancy pair", "SYNPRDRV", "o.rpd", {}, 19192,
         "which the redundancy encoding of device SYNPRDRV cannot carry", {210026}},
        // Old code: 14550, the loader image, with the flash too small.
        {"2 MiB design, 16 KB flash", "SYNROADM", "o.jic", {"-o", "device=SYNASC4K", "-o", "mode=ACTIVE_SERIAL_X4"},
         20311, "exceeds memory capacity", {14550}},
        {"2 MiB design, 8 KB flash", "SYNROADM", "o.jic", {"-o", "device=SYNASC64K", "-o", "mode=PASSIVE_SERIAL"},
         20311, "exceeds memory capacity", {14550}},
        {"2 MiB design, a flash it fits", "SYNROADM", "o.jic",
         {"-o", "device=SYNASC256M", "-o", "mode=ACTIVE_SERIAL_X4"}, 14550, "helper_sofs/sfl_synroadm.sof", {}},
    };
    test_support::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(c.device);
        ASSERT_NE(device, nullptr);
        const fs::path input = dir.path() / "d.sof";
        // The patterned designs of the encoding's refusals keep the bits no
        // compile sets.
        ASSERT_EQ(kvt_device_sweep::write_container(device, input, "sof", 0, 0, c.first_error != 19192), "");
        const fs::path output = dir.path() / c.output;
        std::vector<std::string> args = {"-c", input.string(), output.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        MSG_RECORDER recorder;
        const KVT_IN_PROCESS_RUN r = kvt_run_in_process(args);
        EXPECT_EQ(r.internal_error, "");
        EXPECT_EQ(r.code, 1);
        std::vector<MSG_RECORD> errors;
        for (const MSG_RECORD& m : recorder.records())
            if (m.severity == MSG_SEVERITY::ERROR) errors.push_back(m);
        EXPECT_FALSE(errors.empty());
        if (!errors.empty()) {
            EXPECT_EQ(errors.front().id, c.first_error) << errors.front().text;
            EXPECT_NE(errors.front().text.find(c.says), std::string::npos) << errors.front().text;
        }
        for (const MSG_RECORD& m : errors)
            for (unsigned id : c.never) EXPECT_NE(m.id, id) << m.text;
        EXPECT_FALSE(fs::exists(output));
        fs::remove(output);
        fs::remove(input);
    }
}

// The reader takes the two kinds of row and refuses the rest: a row
// blaming the library's own file (210026) or a tool that could not be run
// (20355), a row without its why, a line that is no row.
TEST(KvtSweepRefusals, TheTableRefusesRowsThatCannotBeReasons) {
    std::istringstream in(
        "# comment\n"
        "\n"
        "refusal | 210015 | *>svf | Can't create | A B | listed: no data | nothing to configure\n"
        "not-made | SYNROAD | jic | no flash image\n"
        "refusal | 210026 | sof>rbf | corrupted | * | road: none | the sweep's file\n"
        "refusal | 20355 | sof>rbf | could not be run | * | road: none | no tool\n"
        "refusal | 210009 | sof>rbf | not supported | * | listed: no bitstream | \n"
        "not-made | SYNROAD | jic | \n"
        "refusal 210009 sof>rbf\n"
        "refusal | 210009 | sof>rbf | not supported | A | no bitstream | a fact the sweep cannot compute\n"
        "refusal | 210009 | sof>rbf | not supported | * | listed: no bitstream | a list of every device\n");
    const TABLE t = read_table(in);
    ASSERT_EQ(t.refusals.size(), 1u);
    EXPECT_EQ(t.refusals[0].id, 210015u);
    EXPECT_EQ(t.refusals[0].devices, (std::vector<std::string>{"A", "B"}));
    ASSERT_EQ(t.not_made.size(), 1u);
    EXPECT_EQ(t.not_made[0].kind, "jic");
    ASSERT_EQ(t.faults.size(), 7u);
    EXPECT_EQ(t.faults[0], "line 5: 210026 is never a reason of the sweep");
    EXPECT_EQ(t.faults[1], "line 6: 20355 is never a reason of the sweep");
    EXPECT_EQ(t.faults[2], "line 7: a refusal needs an id, roads, a fact and a why");
    EXPECT_EQ(t.faults[5], "line 10: \"no bitstream\" is no device fact of the sweep");
    EXPECT_EQ(t.faults[6], "line 11: \"listed\" needs a list of devices, not \"*\"");
    // The shipped table reads whole.
    EXPECT_EQ(kvt_sweep_refusals::table().faults, std::vector<std::string>{});
    EXPECT_FALSE(kvt_sweep_refusals::table().refusals.empty());
}

// A row explains a refusal only for its id, a road its patterns match, its
// text and its devices; every message of the refusal must be explained; a
// message that is never a reason condemns the refusal whatever else
// explains it.
TEST(KvtSweepRefusals, ARefusalIsExplainedOnlyByItsRow) {
    std::istringstream in(
        "refusal | 210015 | *>svf | Can't create | SYNPRW10 | listed: no bitstream | nothing to configure\n"
        "refusal | 20398 | sof>rbf | does not support encryption | * | road: none | the sweep asks every device\n");
    const TABLE t = read_table(in);
    ASSERT_TRUE(t.faults.empty());
    const MSG_RECORD svf = error(210015, "Can't create Serial Vector Format File for device SYNPRW10");
    const MSG_RECORD enc = error(20398, "Failed to create Raw Binary File file o.rbf. Device X does not support encryption.");
    const struct {
        const char* name;
        const char* device;
        const char* road;
        std::vector<MSG_RECORD> said;
        bool explained;
    } cases[] = {
        {"its row", "SYNPRW10", "sof>svf", {svf}, true},
        {"second road", "SYNPRW10", "sof>pof>svf", {svf}, true},
        {"another device", "SYNPRW11", "sof>svf", {svf}, false},
        {"another road", "SYNPRW10", "sof>jam", {svf}, false},
        {"another id", "SYNPRW10", "sof>svf", {error(210066, svf.text)}, false},
        {"another text", "SYNPRW10", "sof>svf", {error(210015, "something else")}, false},
        {"any device", "Z", "sof>rbf", {enc}, true},
        // Old code: explained by its second message alone.
        {"one of two explained", "Z", "sof>rbf", {error(1, "x"), enc}, false},
        {"both explained", "SYNPRW10", "sof>rbf", {enc, error(20398, "Device SYNPRW10 does not support encryption.")},
         true},
        {"corrupted beside", "Z", "sof>rbf", {enc, error(210026, "File o.sof is corrupted")}, false},
        {"tool not run", "Z", "sof>rbf", {error(20355, "The encryption tool hcrypt could not be run.")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kvt_sweep_refusals::unexplained(t, c.device, c.road, c.said).empty(), c.explained);
    }
    EXPECT_EQ(kvt_sweep_refusals::road_of("SYNROAD: .sof -> .pof (SYNASC4K, ACTIVE_SERIAL_X4) -> .isc"), "sof>pof>isc");
    EXPECT_EQ(kvt_sweep_refusals::road_of("X: .sof -> .rbf (encrypted)"), "sof>rbf");
    EXPECT_EQ(kvt_sweep_refusals::road_of("X: --helper_image -> .rbf"), "helper>rbf");
    EXPECT_EQ(kvt_sweep_refusals::road_of("X: .hky -> .jam"), "hky>jam");
}

// The shipped table's rows explain a refusal only where their fact holds
// for the device the message names: each message below is refused for a
// fact its device lacks (old code: explained by the row's "*"), beside the
// same message of a device that has it.
TEST(KvtSweepRefusals, ARowExplainsOnlyADeviceWithItsFact) {
    const TABLE& t = kvt_sweep_refusals::table();
    const auto helper = [](const std::string& device) {
        return error(19516, "Detected Velthar settings error: Helper device \"" + device +
                                "\" is not known or has no secure device manager.");
    };
    // The key-programming file's refusal, posted at generation (the
    // encrypted raw binary is refused at the check, by the same fact).
    const auto encryption = [](const std::string& device) {
        return error(20398, "Failed to create EKP file o.ekp. Device " + device + " does not support encryption.");
    };
    const auto stapl = [](const std::string& device) {
        return error(19516, "Detected Velthar settings error: Device " + device +
                                " of output file \"o.jam\" has no STAPL programming data in its programming-control "
                                "records: output file type \"JAM\" cannot be written for it.");
    };
    const struct {
        const char* name;
        const char* device;
        const char* road;
        MSG_RECORD said;
        bool explained;
    } cases[] = {
        {"a helper image of a device with a secure device manager", "TESKARD1", "helper>rbf", helper("TESKARD1"),
         false},
        {"a helper image of a device without one", "SYNROAD", "helper>rbf", helper("SYNROAD"), true},
        {"encryption refused to a device that encrypts", "CALDRITH5ES", "sof>ekp", encryption("CALDRITH5ES"), false},
        {"encryption refused to a device without a key", "SYNPRW10", "sof>ekp", encryption("SYNPRW10"), true},
        {"STAPL refused to a device with STAPL data", "OLVAN7000AED1", "pof>jam", stapl("OLVAN7000AED1"), false},
        {"STAPL refused to a device without", "SYNIMG16", "sof>jam", stapl("SYNIMG16"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = kvt_sweep_refusals::unexplained(t, c.device, c.road, {c.said});
        EXPECT_EQ(why.empty(), c.explained) << why;
    }
}

}  // namespace kvt_sweep_refusals_test
