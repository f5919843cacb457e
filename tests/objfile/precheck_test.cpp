// Input prechecks: header types and version words, the DEVICE_NAME walk,
// gzip input, quiet mode, the unsupported-device rules and the converter
// flow; the raw-binary precheck through the image assembler's descriptor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageasm/imageasm.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_jtag_info_export.h"
#include "objfile/reader_fixture.h"
#include "streamkit/streamkit.h"

namespace precheck_test {

using namespace reader_fixture;
using test_support::TempDir;

namespace {

class PrecheckTest : public ::testing::Test {
protected:
    reader_fixture::ROOT root;
    TempDir dir;
    MSG_RECORDER recorder;
};

struct HEADER_CASE {
    const char* type;
    uint16_t version;
    bool passes;
    const char* kind;  // named by the invalid-file message
};

TEST_F(PrecheckTest, HeaderTypesAndVersionWordsDecideValidity) {
    const HEADER_CASE cases[] = {
        {"POF", 1, true, ""},    {"POF", 0, false, "POF"}, {"SOF", 0, true, ""},     {"SOF", 1, false, "SOF"},
        {"SOF_1", 0, true, ""},  {"SOF_1", 1, false, "SOF"}, {"MSF", 0, true, ""},   {"PMSF", 0, true, ""},
        {"JIC", 0, true, ""},    {"JIC", 1, false, "JIC"}, {"PSM", 0, true, ""},     {"XYZ", 0, false, "SOF"},
    };
    for (const HEADER_CASE& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " v" + std::to_string(c.version));
        recorder.clear();
        const std::string file = write(dir / "f.bin", named_file(c.type, c.version, "RDPLAIN"));
        const ZOD_AVOICE* device = reinterpret_cast<const ZOD_AVOICE*>(1);
        std::string name;
        EXPECT_EQ(PGMIO_POFIO_UTIL_EXPORT::precheck_pof(file, &device, name, false, false), c.passes);
        if (c.passes) {
            EXPECT_EQ(device, ZOD_AVOICE_INDEX::lookup_device("RDPLAIN"));
            EXPECT_EQ(name, "RDPLAIN");
            EXPECT_TRUE(recorder.records().empty());
        } else {
            EXPECT_EQ(device, nullptr);
            const std::string full = FIO_PATH(file).fullpath();
            EXPECT_EQ(posted(recorder), (std::vector<POSTED>{{MSG_SEVERITY::ERROR, 210001,
                                                               "Can't open programming file " + full +
                                                                   " -- not valid " + c.kind + " file"}}));
        }
    }
}

TEST_F(PrecheckTest, GzipObjectFilePassesLikeThePlainFile) {
    const std::vector<uint8_t> plain = named_file("SOF", 0, "RDPLAIN");
    const std::string file = (dir / "g.sof.gz").string();
    {
        HTL_ZOFSTREAM out;
        out.open(file.c_str(), std::ios_base::out | std::ios_base::binary, true, nullptr, 16, -1, true);
        out.write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
        out.close();
    }
    const ZOD_AVOICE* device = nullptr;
    std::string name;
    EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::precheck_pof(file, &device, name, false, false));
    EXPECT_EQ(name, "RDPLAIN");
}

TEST_F(PrecheckTest, NameIsFoundAfterSkippedPacketsAndKeptAsStored) {
    std::vector<uint8_t> big(1000, 0x5A);
    const std::vector<uint8_t> bytes =
        build_file("POF", 1, {PACKET{1, big}, PACKET{3, std::vector<uint8_t>(300, 1)},
                              text_packet(TAG::DEVICE_NAME, "rdplain")});
    const std::string file = write(dir / "p.pof", bytes);
    const ZOD_AVOICE* device = nullptr;
    std::string name;
    EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::precheck_pof(file, &device, name, false, false));
    EXPECT_EQ(name, "rdplain");
}

TEST_F(PrecheckTest, MalformedNamePacketsMakeTheFileInvalid) {
    struct CASE {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    PACKET empty_name{2, {}};
    PACKET long_name = text_packet(TAG::DEVICE_NAME, "RDPLAIN");
    long_name.stated_length = 0x7FFFFFFF;  // the stream ends long before
    const CASE cases[] = {
        {"no name packet", build_file("SOF", 0, {PACKET{1, {1, 2, 3}}})},
        {"length 0", build_file("SOF", 0, {empty_name})},
        {"length past the end", build_file("SOF", 0, {long_name}, -1, false)},
        {"count past the packets", build_file("SOF", 0, {PACKET{1, {1}}}, 5, false)},
        {"truncated header", {'S', 'O', 'F', 0}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = write(dir / "m.sof", c.bytes);
        for (bool quiet : {false, true}) {
            recorder.clear();
            const ZOD_AVOICE* device = nullptr;
            std::string name;
            EXPECT_FALSE(PGMIO_POFIO_UTIL_EXPORT::precheck_pof(file, &device, name, quiet, false));
            EXPECT_EQ(device, nullptr);
            if (quiet) {
                EXPECT_TRUE(recorder.records().empty());
            } else {
                ASSERT_EQ(posted(recorder).size(), 1u);
                EXPECT_EQ(posted(recorder)[0].id, 210001u);
            }
        }
    }
}

TEST_F(PrecheckTest, MissingFileIsAnOpenErrorUnlessQuiet) {
    const std::string file = (dir / "absent.sof").string();
    const ZOD_AVOICE* device = nullptr;
    std::string name;
    EXPECT_FALSE(PGMIO_POFIO_UTIL_EXPORT::precheck_pof(file, &device, name, true, false));
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_FALSE(PGMIO_POFIO_UTIL_EXPORT::precheck_pof(file, &device, name, false, false));
    EXPECT_EQ(posted(recorder), (std::vector<POSTED>{{MSG_SEVERITY::ERROR, 210006,
                                                       "Can't save or open file " + FIO_PATH(file).fullpath()}}));
}

TEST_F(PrecheckTest, UnsupportedDevicesAreReportedEvenWhenQuiet) {
    ZOD_AVOICE_INDEX::add_user_device("RDUSER", new PGM_JTAG_INFO(4, true, 1, 3, 0));
    for (const char* name : {"NOSUCHDEV", "RDNONE", "RDUSER"}) {
        SCOPED_TRACE(name);
        recorder.clear();
        const std::string file = write(dir / "u.sof", named_file("SOF", 0, name));
        const ZOD_AVOICE* device = nullptr;
        std::string out;
        EXPECT_FALSE(PGMIO_POFIO_UTIL_EXPORT::precheck_pof(file, &device, out, true, false));
        EXPECT_EQ(device, nullptr);
        EXPECT_EQ(posted(recorder), (std::vector<POSTED>{{MSG_SEVERITY::ERROR, 210009,
                                                           std::string("Device ") + name + " is not supported"}}));
    }
}

TEST_F(PrecheckTest, ConverterFlowRequiresConverterSupport) {
    const std::string with = write(dir / "a.sof", named_file("SOF", 0, "RDPLAIN"));
    const std::string without = write(dir / "b.sof", named_file("SOF", 0, "RDNODVQ"));
    const ZOD_AVOICE* device = nullptr;
    std::string name;
    EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::precheck_pof(with, &device, name, false, true));
    EXPECT_TRUE(PGMIO_POFIO_UTIL_EXPORT::precheck_pof(without, &device, name, false, false));
    EXPECT_FALSE(PGMIO_POFIO_UTIL_EXPORT::precheck_pof(without, &device, name, false, true));
    EXPECT_EQ(device, nullptr);
    ASSERT_EQ(posted(recorder).size(), 1u);
    EXPECT_EQ(posted(recorder)[0].id, 20687u);
    EXPECT_NE(posted(recorder)[0].text.find("RDNODVQ"), std::string::npos);
}

std::vector<uint8_t> rbf_descriptor(const std::string& device, const std::string& type) {
    std::vector<uint8_t> b{'V', 'R', 'B', 'F', static_cast<uint8_t>(device.size())};
    b.insert(b.end(), device.begin(), device.end());
    b.push_back(static_cast<uint8_t>(type.size()));
    b.insert(b.end(), type.begin(), type.end());
    b.insert(b.end(), {0xFF, 0x00, 0x12});
    return b;
}

TEST_F(PrecheckTest, RawBinaryPrecheckAcceptsOnlySecureDeviceManagerDevices) {
    struct CASE {
        const char* what;
        std::vector<uint8_t> bytes;
        bool passes;
        unsigned message;  // 0: nothing posted
    };
    const CASE cases[] = {
        {"sdm device", rbf_descriptor("RDBA", "PROV"), true, 0},
        {"known without sdm", rbf_descriptor("RDPLAIN", "PROV"), false, 210009},
        {"unknown", rbf_descriptor("NOSUCHDEV", ""), false, 210009},
        {"no descriptor", {1, 2, 3, 4, 5, 6}, false, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.clear();
        const std::string file = write(dir / "r.rbf", c.bytes);
        const ZOD_AVOICE* device = reinterpret_cast<const ZOD_AVOICE*>(1);
        std::string name = "stale";
        EXPECT_EQ(PGMIO_POFIO_UTIL_EXPORT::precheck_rbf(file, &device, name, true), c.passes);
        EXPECT_EQ(device == nullptr, !c.passes);
        if (c.message) {
            ASSERT_EQ(posted(recorder).size(), 1u);
            EXPECT_EQ(posted(recorder)[0].id, c.message);
        } else {
            EXPECT_TRUE(recorder.records().empty());
        }
    }
    const ZOD_AVOICE* device = nullptr;
    std::string name = "stale";
    EXPECT_FALSE(PGMIO_POFIO_UTIL_EXPORT::precheck_rbf((dir / "none.rbf").string(), &device, name, true));
    EXPECT_EQ(name, "");
    EXPECT_TRUE(recorder.records().empty());
}

}  // namespace

}  // namespace precheck_test
