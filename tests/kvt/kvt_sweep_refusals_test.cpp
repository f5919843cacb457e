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

#include <set>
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
        "refusal | 210026 | sof>rbf | corrupted | * A | road: none | the sweep's file\n"
        "refusal | 20355 | sof>rbf | could not be run | * A | road: none | no tool\n"
        "refusal | 210009 | sof>rbf | not supported | A | listed: no bitstream | \n"
        "not-made | SYNROAD | jic | \n"
        "refusal 210009 sof>rbf\n"
        "refusal | 210009 | sof>rbf | not supported | A | no bitstream | a fact the sweep cannot compute\n"
        "refusal | 210009 | sof>rbf | not supported | * A | listed: no bitstream | a list of every device\n"
        "refusal | 20398 | sof>rbf | no AES key | * | road: none | a row no device must meet\n"
        "refusal | 20398 | sof>rbf | no AES key | * C D | no-aes: no key | every device, met by C and D\n"
        "refusal | 20398 | sof>rbf | no AES key |  | no-aes: no key | no devices\n");
    const TABLE t = read_table(in);
    ASSERT_EQ(t.refusals.size(), 2u);
    EXPECT_EQ(t.refusals[0].id, 210015u);
    EXPECT_EQ(t.refusals[0].devices, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(t.refusals[0].must_meet(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(t.refusals[1].devices, std::vector<std::string>{});
    EXPECT_EQ(t.refusals[1].must_meet(), (std::vector<std::string>{"C", "D"}));
    EXPECT_EQ(t.refusals[1].line, 13u);
    ASSERT_EQ(t.not_made.size(), 1u);
    EXPECT_EQ(t.not_made[0].kind, "jic");
    ASSERT_EQ(t.faults.size(), 9u);
    EXPECT_EQ(t.faults[0], "line 5: 210026 is never a reason of the sweep");
    EXPECT_EQ(t.faults[1], "line 6: 20355 is never a reason of the sweep");
    EXPECT_EQ(t.faults[2], "line 7: a refusal needs an id, roads, devices, a fact and a why");
    EXPECT_EQ(t.faults[5], "line 10: \"no bitstream\" is no device fact of the sweep");
    EXPECT_EQ(t.faults[6], "line 11: \"listed\" needs a list of devices, not \"*\"");
    EXPECT_EQ(t.faults[7], "line 12: \"*\" names after it the devices the sweep must see the row explain");
    EXPECT_EQ(t.faults[8], "line 14: a refusal needs an id, roads, devices, a fact and a why");
    // The shipped table reads whole, and every device a row names is one
    // the sweep sweeps (a row naming another could never be met).
    EXPECT_EQ(kvt_sweep_refusals::table().faults, std::vector<std::string>{});
    EXPECT_FALSE(kvt_sweep_refusals::table().refusals.empty());
    std::set<std::string> swept = {kvt_device_sweep::k_full_size_device};
    for (const ZOD_AVOICE* device : kvt_device_sweep::swept_devices())
        if (kvt_sweep_refusals::not_made(kvt_sweep_refusals::table(), device->get_name(), "any") == nullptr)
            swept.insert(device->get_name());
    for (const kvt_sweep_refusals::REFUSAL& row : kvt_sweep_refusals::table().refusals)
        for (const std::string& device : row.must_meet())
            EXPECT_EQ(swept.count(device), 1u) << "line " << row.line << ": " << device << " is not swept";
}

// A row explains a refusal only for its id, a road its patterns match, its
// text and its devices; every message of the refusal must be explained; a
// message that is never a reason condemns the refusal whatever else
// explains it.
TEST(KvtSweepRefusals, ARefusalIsExplainedOnlyByItsRow) {
    std::istringstream in(
        "refusal | 210015 | *>svf | Can't create | SYNPRW10 | listed: no bitstream | nothing to configure\n"
        "refusal | 20398 | sof>rbf | does not support encryption | * Z | road: none | the sweep asks every device\n");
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
    const auto no_iv = [](const std::string& device) {
        return error(19516, "Detected Velthar settings error: Device " + device +
                                " keeps no initialisation vector in its bitstream, so an encrypted bitstream could "
                                "not be decrypted.");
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
        // Old code: the fact was asked of the first device the text names.
        {"no AES key, said of another device first", "SYNPRORM", "sof>rbf",
         error(19516, "Detected Velthar settings error: Encryption cannot be used for SYNASC4K and SYNPRORM: the "
                      "device has no AES key."),
         false},
        {"no AES key, of a device without one", "SYNROADAS", "sof>rbf",
         error(19516, "Detected Velthar settings error: Encryption cannot be used for SYNROADAS: the device has no "
                      "AES key."),
         true},
        {"no IV place, of a device that keeps its IV in option 73", "SYNPRORM", "sof>rbf", no_iv("SYNPRORM"), false},
        {"no IV place, of a device whose encryption takes none", "TESKARD1", "sof>rbf", no_iv("TESKARD1"), false},
        {"no IV place, of a device without one", "SYNROAD", "sof>rbf", no_iv("SYNROAD"), true},
        // Old code: the conversion's summary was explained without the
        // prompt that stopped it.
        {"the conversion's summary alone", "SYNPRORM", "sof>pof",
         error(20398, "Failed to create Programmer Object File file o.pof. The conversion failed."), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = kvt_sweep_refusals::unexplained(t, c.device, c.road, {c.said});
        EXPECT_EQ(why.empty(), c.explained) << why;
    }
}

// A row explains only what the run refuses: each device a row names (its
// list, or the devices after its "*") must meet it, by a refusal the row
// explains, in the shard that sweeps the device; a shard asks only of the
// devices it swept.
TEST(KvtSweepRefusals, ARowNoRefusalOfItsDevicesMeetsFailsTheRun) {
    std::istringstream in(
        "refusal | 210014 | sof>pof | cannot configure device | A B | listed: not configured | why\n"
        "refusal | 20398 | sof>pof | The conversion failed. | A B | listed: the summary | why\n"
        "refusal | 19516 | sof>rbf | is not known | * C | road: none | why\n");
    const TABLE t = read_table(in);
    ASSERT_TRUE(t.faults.empty());
    const MSG_RECORD prompt = error(210014, "SYNASC4K cannot configure device A");
    const MSG_RECORD summary = error(20398, "Failed to create Programmer Object File file o.pof. The conversion failed.");
    const MSG_RECORD unknown = error(19516, "Device C is not known");
    struct REFUSED {
        std::string device, road;
        std::vector<MSG_RECORD> said;
    };
    const struct {
        const char* name;
        std::vector<REFUSED> refused;
        std::vector<std::string> swept;
        std::vector<std::string> unmet;  // "<line> <devices>"
    } cases[] = {
        // Old code: the summary's row stood met by nothing.
        {"the prompt stands alone", {{"A", "sof>pof", {prompt}}, {"B", "sof>pof", {prompt}}}, {"A", "B"},
         {"2 A B"}},
        {"both messages, both devices",
         {{"A", "sof>pof", {prompt, summary}}, {"B", "sof>pof", {prompt, summary}}},
         {"A", "B"},
         {}},
        {"one listed device never refused", {{"A", "sof>pof", {prompt, summary}}}, {"A", "B"}, {"1 B", "2 B"}},
        {"a listed device another shard sweeps", {{"A", "sof>pof", {prompt, summary}}}, {"A"}, {}},
        {"a refusal not explained meets no row", {{"A", "sof>pof", {prompt, error(1, "x")}}}, {"A"}, {"1 A", "2 A"}},
        {"the device after \"*\" refused", {{"C", "sof>rbf", {unknown}}}, {"C"}, {}},
        {"the device after \"*\" never refused", {{"D", "sof>rbf", {unknown}}}, {"C", "D"}, {"3 C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kvt_sweep_refusals::MET met;
        for (const REFUSED& r : c.refused) kvt_sweep_refusals::unexplained(t, r.device, r.road, r.said, &met);
        std::vector<std::string> unmet;
        for (const std::string& why : kvt_sweep_refusals::rows_not_met(t, met, c.swept)) {
            // "device_sweep_refusals.txt line N (...): no refusal of A B met it; ..."
            const size_t line = why.find("line ") + 5;
            const size_t of = why.find("no refusal of ") + 14;
            unmet.push_back(why.substr(line, why.find(' ', line) - line) + " " +
                            why.substr(of, why.find(" met it") - of));
        }
        EXPECT_EQ(unmet, c.unmet);
    }
}

}  // namespace kvt_sweep_refusals_test
