// Roads the device sweep found stopping on an internal error, each as a
// named case: a design image of a device (written by the container
// writer), one request on it and, where the first writes a file, the road
// after it. Each ends in its file or in the catalog refusal the case names
// (severity, id, text), with nothing written.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt_device_sweep.h"

namespace kvt_second_road_test {

namespace fs = std::filesystem;

struct ROAD {
    std::string kind;                  // the output's extension
    std::vector<std::string> options;  // beside input and output
    int code;                          // 0: written, 1: refused
    std::string error;                 // the refusal's first error, "<id>: <text>" ({} for the output path)
};

struct CASE {
    const char* name;
    std::string device;
    std::string design;  // the design image's kind
    std::vector<ROAD> roads;  // each from the file the one before wrote (the first from the design)
};

std::string replaced(std::string text, const std::string& path) {
    const size_t at = text.find("{}");
    return at == std::string::npos ? text : text.replace(at, 2, path);
}

TEST(KvtSecondRoad, EachRoadEndsInItsFileOrItsCatalogRefusal) {
    test_support::TempDir dir;
    const std::string k256 = (dir.path() / "k256.key").string();
    test_support::write_text(k256, "k1 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n");
    const std::vector<std::string> key = {"-o", "key_file1=" + k256, "-o", "key1=k1"};
    const std::string stapl_refusal =
        "210066: JEDEC STAPL Format Files, Jam STAPL Byte Code 2.0 Files, Serial Vector Format Files, and In "
        "System Configuration Files do not support ";
    // The check's reason, the same from every input kind (a key-programming
    // or programmer object file used to get the writer's bare 210066).
    const auto no_stapl_data = [](const std::string& device, const std::string& output, const std::string& type) {
        return "19516: Detected Velthar settings error: Device " + device + " of output file \"" + output +
               "\" has no STAPL programming data in its programming-control records: output file type \"" + type +
               "\" cannot be written for it.";
    };
    const std::vector<CASE> cases = {
        // Its key-programming file is taken by the SVF road; its records
        // give no STAPL data.
        {"reversed-key family without STAPL records",
         "CALDRITH5ES",
         "sof",
         {{"ekp", key, 0, ""}, {"jam", {}, 1, no_stapl_data("CALDRITH5ES", "road1.jam", "JAM")}}},
        {"the same device's SRAM object file", "CALDRITH5ES", "sof",
         {{"jam", {}, 1, no_stapl_data("CALDRITH5ES", "road0.jam", "JAM")}}},
        {"its SVF file of the same key-programming file", "CALDRITH5ES", "sof", {{"ekp", key, 0, ""}, {"svf", {}, 0, ""}}},
        {"key family without a key-programming status register",
         "SYNPRWDV",
         "sof",
         {{"ekp", key, 1,
           "20398: Failed to create EKP file {}. Device SYNPRWDV gives no key-programming status register of 1 to "
           "32 bits, which every JTAG programming file of its key reads."}}},
        {"programmer object file of a device without STAPL records",
         "SYNORM",
         "pof",
         {{"jbc", {}, 1, no_stapl_data("SYNORM", "road0.jbc", "JBC")}}},
        {"EEPROM CPLD record without an array map", "SYNOLS", "sof", {{"jam", {}, 1, stapl_refusal + "SYNOLS device"}}},
        {"configuration device record without an array map",
         "SYNLCV2",
         "pof",
         {{"jam", {}, 1, stapl_refusal + "SYNLCV2 device"}}},
        // The early I/O release bit is a frame-generator option: the older
        // flow has none, and an option register that ends before it does
        // not set it.
        {"HPS device of the older flow", "SYNHPS32", "sof", {{"rbf", {}, 0, ""}}},
        {"HPS device whose option register ends before the bit", "SYNHPSFB", "sof", {{"rbf", {}, 0, ""}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(c.device);
        ASSERT_NE(device, nullptr);
        test_support::TempDir work;
        fs::path input = work.path() / ("design." + c.design);
        ASSERT_EQ(kvt_device_sweep::write_container(device, input, c.design), "");
        for (size_t i = 0; i < c.roads.size(); ++i) {
            const ROAD& road = c.roads[i];
            const fs::path output = work.path() / ("road" + std::to_string(i) + "." + road.kind);
            std::vector<std::string> args = {"-c", input.string(), output.string()};
            args.insert(args.end(), road.options.begin(), road.options.end());
            MSG_RECORDER recorder;
            const KVT_IN_PROCESS_RUN run = kvt_run_in_process(args);
            EXPECT_EQ(run.internal_error, "");
            EXPECT_EQ(run.code, road.code) << "." << road.kind;
            std::string error;
            for (const MSG_RECORD& m : recorder.records())
                if (error.empty() && m.severity == MSG_SEVERITY::ERROR) error = std::to_string(m.id) + ": " + m.text;
            EXPECT_EQ(error, replaced(road.error, output.string())) << "." << road.kind;
            EXPECT_EQ(fs::exists(output), road.code == 0) << "." << road.kind;
            if (road.code != 0) break;
            input = output;
        }
    }
}

// CRC-16/X-25 (the container's closing check), bit by bit.
uint16_t crc_x25(const std::vector<uint8_t>& bytes) {
    uint16_t crc = 0xFFFF;
    for (const uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0x8408) : uint16_t(crc >> 1);
    }
    return uint16_t(~crc);
}

// A container file with the text of its DEVICE_NAME packet replaced (and
// its closing CRC made anew): the file names another device.
std::vector<uint8_t> renamed(const std::vector<uint8_t>& file, const std::string& device) {
    std::vector<uint8_t> out(file.begin(), file.begin() + 12);
    auto u16 = [&](size_t at) { return uint16_t(file[at] | file[at + 1] << 8); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at) | uint32_t(u16(at + 2)) << 16); };
    auto put = [&](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
    };
    for (size_t at = 12; at + 6 <= file.size();) {
        const uint16_t tag = u16(at);
        const uint32_t length = u32(at + 2);
        if (tag == 8) {
            put(8, 2);
            put(2, 4);
            put(crc_x25(out), 2);
            break;
        }
        std::vector<uint8_t> payload(file.begin() + long(at + 6), file.begin() + long(at + 6 + length));
        if (tag == 2) {
            payload.assign(device.begin(), device.end());
            payload.push_back(0);
        }
        put(tag, 2);
        put(payload.size(), 4);
        out.insert(out.end(), payload.begin(), payload.end());
        at += 6 + length;
    }
    return out;
}

// A programmer object file naming an internal-flash device whose records
// hold no record for that kind (MARROWICKBES has one) is refused as that
// device's, where reading it threw out of the reader and ended brenna; its
// STAPL file is refused before, by the check that the records carry no
// STAPL data (whatever the input kind).
TEST(KvtSecondRoad, ProgrammerObjectFileOfADeviceWithoutThatKindIsRefused) {
    test_support::TempDir dir;
    const fs::path input = dir.path() / "named.pof";
    test_support::write_bytes(input, renamed(test_support::read_bytes(brenna_run::sample("synmrw.pof")),
                                             "MARROWICKBES"));
    for (const char* kind : {"rpd", "hexout", "jam", "svf"}) {
        SCOPED_TRACE(kind);
        const fs::path output = dir.path() / (std::string("o.") + kind);
        MSG_RECORDER recorder;
        const KVT_IN_PROCESS_RUN run = kvt_run_in_process({"-c", input.string(), output.string()});
        EXPECT_EQ(run.internal_error, "");
        EXPECT_EQ(run.code, 1);
        ASSERT_FALSE(recorder.records().empty());
        if (std::string(kind) == "jam") {
            EXPECT_EQ(recorder.records().front().id, 19516u);
            EXPECT_EQ(recorder.records().front().text,
                      "Detected Velthar settings error: Device MARROWICKBES of output file \"o.jam\" has no STAPL "
                      "programming data in its programming-control records: output file type \"JAM\" cannot be "
                      "written for it.");
        } else {
            EXPECT_EQ(recorder.records().front().id, 210009u);
            EXPECT_EQ(recorder.records().front().text, "Device MARROWICKBES is not supported");
        }
        EXPECT_FALSE(fs::exists(output));
    }
}

}  // namespace kvt_second_road_test
