// The device-file reader: dispatch by extension, the search order beside a
// referring file, the unsupported-device checks, the assembler, container
// and raw binary roads, and the companions read_rbf_file, read_pof and
// pgmio_export_sld_data.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "deflater/deflater.h"
#include "imageasm/imageasm.h"
#include "objfile/jbc_builder.h"
#include "pathkit/fio_extension.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_meab.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_map_export.h"
#include "prefstore/prefstore.h"
#include "objfile/reader_fixture.h"

namespace device_file_reader_test {

using namespace reader_fixture;
using test_support::TempDir;

namespace {

// One call of read_file with every optional output owned by the result.
struct READ {
    bool ok = false;
    int64_t mtime = -1;
    std::unique_ptr<PGMIO_BITFIELD> image;
    const ZOD_AVOICE* device = nullptr;
    std::string name = "unset";
    PGMIO_SENSITIVITY_MAP* sensitivity = nullptr;
    PGMIO_PR_MASK* mask = nullptr;
    PGMIO_REGION_MASK* region = nullptr;
    FIO_PATH found;
    ~READ() {
        delete sensitivity;
        delete mask;
        delete region;
    }
};

struct OPTIONS {
    std::string referring;
    bool quiet = false;
    bool partial = false;
    bool reverse = false;
    bool want_sensitivity = false;
    bool want_mask = false;
};

OPTIONS opts(const std::string& referring, bool quiet = false, bool partial = false, bool reverse = false,
             bool want_sensitivity = false, bool want_mask = false) {
    return OPTIONS{referring, quiet, partial, reverse, want_sensitivity, want_mask};
}

std::unique_ptr<READ> read(const std::string& path, const OPTIONS& o = {}) {
    auto r = std::make_unique<READ>();
    PGMIO_BITFIELD* image = reinterpret_cast<PGMIO_BITFIELD*>(16);  // must come back null on false
    r->sensitivity = o.want_sensitivity ? reinterpret_cast<PGMIO_SENSITIVITY_MAP*>(0) : nullptr;
    r->ok = PGMIO_DEVICE_FILE_READER::read_file(path, &r->mtime, &image, &r->device, FIO_PATH(o.referring), &r->name,
                                                false, o.want_sensitivity ? &r->sensitivity : nullptr, o.quiet,
                                                o.want_mask ? &r->mask : nullptr, o.partial, &r->region, &r->found,
                                                o.reverse, "");
    EXPECT_EQ(image == nullptr, !r->ok);
    if (r->ok) r->image.reset(image);
    return r;
}

class DeviceFileReaderTest : public ::testing::Test {
protected:
    void TearDown() override {
        cfg_test_clear();
        EXPECT_EQ(BITASM_MGR::live_sof_reader_count(), live_before);
    }
    std::unique_ptr<PGMIO_BITFIELD> plain_image() {
        auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", 96, false, 0, false, 0, false, 16, false);
        for (uint64_t i = 0; i < image->get_byte_size(); ++i)
            image->get_base_address()[i] = static_cast<unsigned char>(i * 7 + 3);
        return image;
    }
    // A container of `device` written by our writer as `kind` at `file`.
    std::string write_container(const std::filesystem::path& file, const std::string& device, const std::string& kind,
                                bool compress = false) {
        auto image = plain_image();
        PGMIO_POFIO pofio(ZOD_AVOICE_INDEX::lookup_device(device), kind);
        EXPECT_TRUE(pofio.write_file(FIO_PATH(file.string()), image.get(), device, nullptr, nullptr, nullptr, nullptr,
                                     0, false, compress, 0));
        return file.string();
    }

    reader_fixture::ROOT root;
    size_t live_before = BITASM_MGR::live_sof_reader_count();
    TempDir dir;
    MSG_RECORDER recorder;
};

// ------------------------------------------------------------------ dispatch

TEST_F(DeviceFileReaderTest, ExtensionKeyPicksTheReader) {
    // An empty file shows which reader took it: the object-file precheck
    // refuses it as invalid, the write-back road finds no device, the raw
    // binary road reads it as a 0-bit image and unknown keys are refused.
    const std::string bin = FIO_EXTENSION_TYPE_INFO::get_extension_string(static_cast<FIO_EXTENSION_TYPE>(64));
    const std::string raw = FIO_EXTENSION_TYPE_INFO::get_extension_string(static_cast<FIO_EXTENSION_TYPE>(66));
    struct CASE {
        std::string name;
        unsigned id;  // 0: read succeeds
        std::string kind;
    };
    const std::vector<CASE> cases = {
        {"a.sof", 210001, "SOF"},   {"DESIGN.SOF", 210001, "SOF"}, {"design.sof.gz", 210001, "SOF"},
        {"a.pof", 210001, "SOF"},   {"a.msf", 210001, "SOF"},      {"a.pmsf", 210001, "SOF"},
        {"a.jic", 210001, "SOF"},   {"a.psm", 210001, "SOF"},      {"a.wbf", 210009, ""},
        {"a.wbftxt", 210009, ""},   {"a.rbf", 0, ""},              {"A.RBF", 0, ""},
        {"a" + (bin.empty() ? std::string(".bin") : bin), 0, ""},
        {"a" + (raw.empty() ? std::string(".raw") : raw), 0, ""},
        {"a.xyz", 210010, ""},      {"a.jbc.gz", 210010, ""},      {"a.rbf.gz", 210010, ""},
        {"a.ekp.gz", 210010, ""},   {"a.jam.gz", 210010, ""},
        {"a.jam", 210002, ""},  // an empty STAPL text has no CRC statement
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        const std::string file = write(dir / c.name, {});
        auto r = read(file);
        EXPECT_EQ(r->ok, c.id == 0);
        if (c.id == 0) {
            EXPECT_EQ(r->name, "bitstream");
            EXPECT_EQ(r->image->get_bit_size(), 0u);
            EXPECT_TRUE(recorder.records().empty());
            continue;
        }
        ASSERT_EQ(posted(recorder).size(), 1u);
        EXPECT_EQ(posted(recorder)[0].id, c.id);
        const std::string full = FIO_PATH(file).fullpath();
        if (c.id == 210001) {
            EXPECT_EQ(posted(recorder)[0].text,
                      "Can't open programming file " + full + " -- not valid " + c.kind + " file");
        }
        if (c.id == 210010) {
            EXPECT_EQ(posted(recorder)[0].text,
                      "Can't use programming file " + full + " because it contains an unsupported file extension");
        }
    }
}

TEST_F(DeviceFileReaderTest, TaggedContainersReadWithTheirDeviceAndTime) {
    for (const char* kind : {"sof", "pof", "jic"}) {
        SCOPED_TRACE(kind);
        const std::string file = write_container(dir / (std::string("c.") + kind), "RDPLAIN", kind);
        auto r = read(file, opts("", false, false, false, true, false));
        ASSERT_TRUE(r->ok);
        EXPECT_EQ(r->device, ZOD_AVOICE_INDEX::lookup_device("RDPLAIN"));
        EXPECT_EQ(r->name, "RDPLAIN");
        EXPECT_GT(r->mtime, 0);
        EXPECT_EQ(r->image->get_bit_size(), 96u);
        EXPECT_EQ(std::memcmp(r->image->get_base_address(), plain_image()->get_base_address(), 12), 0);
    }
    // The compressed file is read as what its inner extension names.
    const std::string gz = write_container(dir / "z.sof", "RDPLAIN", "sof", true);
    std::filesystem::rename(gz, dir / "z.sof.gz");
    auto r = read((dir / "z.sof.gz").string());
    ASSERT_TRUE(r->ok);
    EXPECT_EQ(r->image->get_bit_size(), 96u);
}

TEST_F(DeviceFileReaderTest, FailedContainerReadHandsNoImageOut) {
    std::string file = write_container(dir / "c.sof", "RDPLAIN", "sof");
    std::vector<uint8_t> bytes = test_support::read_bytes(file);
    bytes[bytes.size() - 1] ^= 0xFF;  // stored CRC no longer matches
    write(file, bytes);
    auto r = read(file);
    EXPECT_FALSE(r->ok);
    EXPECT_FALSE(recorder.records().empty());
}

TEST_F(DeviceFileReaderTest, OnlyRegularFilesAreRead) {
    // Each reader road (container, byte code, raw binary) on a FIFO and a
    // folder: refused at once with the open failure, never blocked on.
    for (const char* name : {"in.sof", "in.jbc", "in.rbf"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path fifo = dir / (std::string("fifo_") + name);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::filesystem::path folder = dir / (std::string("dir_") + name);
        std::filesystem::create_directories(folder);
        for (const std::filesystem::path& path : {fifo, folder}) {
            recorder.clear();
            auto r = read(path.string());
            EXPECT_FALSE(r->ok);
            ASSERT_EQ(recorder.records().size(), 1u);
            EXPECT_EQ(recorder.records()[0].id, 210006u);
            EXPECT_EQ(recorder.records()[0].text, "Can't save or open file " + FIO_PATH(path.string()).fullpath());
        }
    }
}

// ------------------------------------------------------------- search order

class SearchOrderTest : public DeviceFileReaderTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "D");
        std::filesystem::create_directories(dir / "R");
        requested = (dir / "D" / "top.sof").string();
        d_dir = FIO_PATH(requested).full_directory();
        r_dir = FIO_PATH((dir / "R" / "x").string()).full_directory();
    }
    std::string requested, d_dir, r_dir;
};

TEST_F(SearchOrderTest, FileBesideChainDescriptionIsReadWithWarning) {
    const std::string beside = write_container(dir / "R" / "top.sof", "RDPLAIN", "sof");
    auto r = read(requested, opts((dir / "R" / "chain.cdf").string()));
    ASSERT_TRUE(r->ok);
    EXPECT_EQ(r->found, FIO_PATH(beside));
    EXPECT_EQ(posted(recorder),
              (std::vector<POSTED>{{MSG_SEVERITY::WARNING, 11655,
                                    "Can't locate programming file top.sof in " + d_dir +
                                        ". Found and loaded programming file top.sof from the current Chain "
                                        "Description File directory " +
                                        r_dir}}));
}

TEST_F(SearchOrderTest, FileBesideConversionSetupIsReadSilently) {
    write_container(dir / "R" / "top.sof", "RDPLAIN", "sof");
    auto r = read(requested, opts((dir / "R" / "setup.cof").string()));
    ASSERT_TRUE(r->ok);
    EXPECT_TRUE(r->found.empty());
    EXPECT_TRUE(recorder.records().empty());
}

TEST_F(SearchOrderTest, MissingFileMessagesFollowSwitchesAndFlags) {
    write_container(dir / "R" / "top.sof", "RDPLAIN", "sof");
    const std::string cdf = (dir / "R" / "chain.cdf").string();
    const std::string cdf_full = FIO_PATH(cdf).fullpath();
    cfg_test_set_value("pgmio_regtest", "on");
    auto r = read(requested, opts(cdf));
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(posted(recorder), (std::vector<POSTED>{{MSG_SEVERITY::ERROR, 210007,
                                                       "Can't locate programming file top.sof (in " + d_dir +
                                                           ") in Chain Description File " + cdf_full}}));
    cfg_test_clear();
    std::filesystem::remove(dir / "R" / "top.sof");

    recorder.clear();
    r = read(requested, opts(cdf));
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(posted(recorder), (std::vector<POSTED>{{MSG_SEVERITY::ERROR, 210007,
                                                       "Can't locate programming file top.sof (in " + d_dir +
                                                           " & " + r_dir + ") in Chain Description File " +
                                                           cdf_full}}));
    recorder.clear();
    r = read(requested, opts((dir / "R" / "s.cof").string(), false, true));
    EXPECT_EQ(posted(recorder), (std::vector<POSTED>{{MSG_SEVERITY::ERROR, 210126,
                                                       "Can't locate programming file " +
                                                           FIO_PATH(requested).fullpath()}}));
    recorder.clear();
    r = read(requested, opts(cdf, true));
    EXPECT_FALSE(r->ok);
    EXPECT_TRUE(recorder.records().empty());
}

TEST_F(SearchOrderTest, BareNameInWorkingDirectoryIsTheLastPlace) {
    write_container(dir / "top.sof", "RDPLAIN", "sof");
    const std::string old = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    auto r = read(requested, opts((dir / "R" / "chain.cdf").string()));
    std::filesystem::current_path(old);
    EXPECT_TRUE(r->ok);
    EXPECT_TRUE(r->found.empty());
    EXPECT_TRUE(recorder.records().empty());
}

// ------------------------------------------------------------ device checks

TEST_F(DeviceFileReaderTest, DevicesWithoutProgrammingDataAreNotSupported) {
    ZOD_AVOICE_INDEX::add_user_device("RDUSER", new PGM_JTAG_INFO(4, true, 1, 3, 0));
    for (const char* name : {"RDNONE", "RDUSER", "RDNOREC"}) {
        SCOPED_TRACE(name);
        recorder.clear();
        const std::string file = write(dir / "u.sof", named_file("SOF", 0, name));
        auto r = read(file);
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(posted(recorder), (std::vector<POSTED>{{MSG_SEVERITY::ERROR, 210009,
                                                           std::string("Device ") + name + " is not supported"}}));
    }
}

// ------------------------------------------------------------ assembler road

TEST_F(DeviceFileReaderTest, AssemblerDevicesGoThroughTheAssembler) {
    const std::string sof = write(dir / "b.sof", named_file("SOF", 0, "RDBA", {value_packet(TAG::PROG_MODE, 3)}));
    auto r = read(sof, opts("", false, false, false, true, true));
    ASSERT_TRUE(r->ok);
    EXPECT_EQ(r->name, "RDBA");
    EXPECT_NE(r->image->get_bitasm_sof_reader_ptr(), nullptr);
    EXPECT_EQ(static_cast<int>(r->image->get_prog_mode()), 3);
    EXPECT_EQ(r->sensitivity, nullptr);
    EXPECT_EQ(r->mask, nullptr);

    const std::string pmsf = write(dir / "b.pmsf", named_file("PMSF", 0, "RDBA"));
    auto p = read(pmsf, opts("", false, false, false, false, true));
    ASSERT_TRUE(p->ok);
    ASSERT_NE(p->mask, nullptr);
    EXPECT_EQ(p->mask->get_name(), "Dummy");

    BITASM_MGR::test_fail_next_open("damaged", "no frames", true);
    auto f = read(sof);
    EXPECT_FALSE(f->ok);
    EXPECT_EQ(posted(recorder).back().id, 19192u);
}

TEST_F(DeviceFileReaderTest, WriteBackFilesNeedAnAssemblerDevice) {
    auto ok = read(write(dir / "w.wbf", named_file("SOF", 0, "RDBA")));
    ASSERT_TRUE(ok->ok);
    EXPECT_EQ(ok->name, "RDBA");
    for (const char* name : {"RDPLAIN", "NOSUCHDEV"}) {
        recorder.clear();
        auto r = read(write(dir / "w.wbftxt", named_file("SOF", 0, name)));
        EXPECT_FALSE(r->ok);
        EXPECT_EQ(posted(recorder), (std::vector<POSTED>{{MSG_SEVERITY::ERROR, 210009,
                                                           std::string("Device ") + name + " is not supported"}}));
    }
}

// ---------------------------------------------------------------- raw binary

TEST_F(DeviceFileReaderTest, RawBinaryBytesBecomeTheImage) {
    const std::string file = write(dir / "r.rbf", {0x01, 0x12, 0xF0});
    auto r = read(file, opts("", false, false, true, false, false));
    ASSERT_TRUE(r->ok);
    EXPECT_EQ(r->image->get_bit_size(), 24u);
    EXPECT_EQ(std::vector<uint8_t>(r->image->get_base_address(), r->image->get_base_address() + 3),
              (std::vector<uint8_t>{0x80, 0x48, 0x0F}));
    EXPECT_EQ(r->name, "bitstream");
    ASSERT_NE(r->device, nullptr);
    EXPECT_EQ(r->device->get_name(), "bitstream");
    auto again = read(file);
    ASSERT_TRUE(again->ok);
    EXPECT_EQ(again->device, r->device);
    EXPECT_EQ(again->image->get_base_address()[0], 0x01);

    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    PGMIO_BITFIELD* image = nullptr;
    ASSERT_TRUE(PGMIO_DEVICE_FILE_READER::read_rbf_file(write(dir / "all.rbf", all), true, &image));
    std::unique_ptr<PGMIO_BITFIELD> owned(image);
    for (int i = 0; i < 256; ++i) {
        uint8_t expected = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b)) expected |= static_cast<uint8_t>(0x80 >> b);
        ASSERT_EQ(image->get_base_address()[i], expected) << i;
    }
    EXPECT_EQ(test_support::internal_error([&] { PGMIO_DEVICE_FILE_READER::read_rbf_file(file, false, nullptr); }),
              "bitfield");
}

// ---------------------------------------------------------------- companions

TEST_F(DeviceFileReaderTest, ReadPofMirrorsMeabBitsOfTheContainerImage) {
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", 128, false, 0, false, 0, false, 16, false);
    for (uint64_t i = 0; i < image->get_byte_size(); ++i) image->get_base_address()[i] = static_cast<uint8_t>(i * 37 + 1);
    const ZOD_AVOICE* meab = ZOD_AVOICE_INDEX::lookup_device("RDMEAB");
    PGMIO_POFIO pofio(meab, "pof");
    const std::string file = (dir / "m.pof").string();
    ASSERT_TRUE(pofio.write_file(file, image.get(), "RDMEAB", nullptr, nullptr, nullptr, nullptr, 0, false, false, 0));

    PGMIO_BITFIELD* direct = nullptr;
    ASSERT_TRUE(pofio.read_file(file, &direct, nullptr, nullptr, nullptr));
    std::unique_ptr<PGMIO_BITFIELD> expected(direct);
    pgmio_swap_meab_ram_bits(meab, expected.get());

    PGMIO_BITFIELD* got = nullptr;
    std::string name;
    ASSERT_TRUE(PGMIO_ASSEMBLER_SCRIBE::read_pof(file, &got, nullptr, nullptr, nullptr, name));
    std::unique_ptr<PGMIO_BITFIELD> owned(got);
    EXPECT_EQ(name, "RDMEAB");
    ASSERT_EQ(got->get_byte_size(), expected->get_byte_size());
    EXPECT_EQ(std::memcmp(got->get_base_address(), expected->get_base_address(), got->get_byte_size()), 0);
}

TEST_F(DeviceFileReaderTest, DebugHubDataOfSramObjectFiles) {
    uint32_t size = 77;
    std::string text = "unchanged";
    const std::string pof = write_container(dir / "a.pof", "RDPLAIN", "pof");
    EXPECT_FALSE(pgmio_export_sld_data(pof, &size, &text));
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(text, "unchanged");

    EXPECT_TRUE(pgmio_export_sld_data(write(dir / "n.sof", named_file("SOF", 0, "RDBA")), &size, &text));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(text, "unchanged");

    PACKET sld{29, {'a', 'b', 0, 'c', 'd'}};
    EXPECT_TRUE(pgmio_export_sld_data(write(dir / "s.sof", named_file("SOF", 0, "RDBA", {sld})), &size, &text));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(test_support::internal_error([&] { pgmio_export_sld_data(pof, nullptr, &text); }),
              "sld_data_size != NULL");
}

// ------------------------------------------------------------ byte-code road

class ByteCodeRoadTest : public DeviceFileReaderTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "tmp");
        tmpdir.emplace("TMPDIR", (dir / "tmp").string());
    }
    void TearDown() override {
        tmpdir.reset();
        DeviceFileReaderTest::TearDown();
    }
    bool temp_folder_empty() const { return std::filesystem::is_empty(dir / "tmp"); }
    std::vector<uint8_t> zlib(const std::vector<uint8_t>& plain) {
        std::vector<uint8_t> out(zlib_compress_bound(plain.size()));
        size_t n = out.size();
        EXPECT_EQ(zlib_compress(out.data(), &n, plain.data(), plain.size()), 0);
        out.resize(n);
        return out;
    }
    std::optional<test_support::ScopedEnv> tmpdir;
};

TEST_F(ByteCodeRoadTest, CorruptEkpIsReportedAndLeavesNoTemporaryFile) {
    const std::string file = write(dir / "k.ekp", {0x12, 0x34, 0x56, 0x78, 0x9A});
    auto r = read(file);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(posted(recorder), (std::vector<POSTED>{{MSG_SEVERITY::ERROR, 210026,
                                                       "File " + FIO_PATH(file).fullpath() + " is corrupted"}}));
    EXPECT_TRUE(temp_folder_empty());
    recorder.clear();
    r = read(file, opts("", true));
    EXPECT_FALSE(r->ok);
    EXPECT_TRUE(recorder.records().empty());
}

// A temporary folder that does not exist is what cannot be written: the
// message names it, not the input.
TEST_F(ByteCodeRoadTest, MissingTemporaryFolderIsNamed) {
    const std::string missing = (dir / "no_such_folder").string();
    tmpdir.reset();
    tmpdir.emplace("TMPDIR", missing);
    const std::string file = write(dir / "k.ekp", zlib(std::vector<uint8_t>(40, 0x4A)));
    auto r = read(file);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(posted(recorder),
              (std::vector<POSTED>{{MSG_SEVERITY::ERROR, 210006, "Can't save or open file " + missing}}));
}

TEST_F(ByteCodeRoadTest, UnreadableByteCodeFailsWithoutImageOrTemporaryFile) {
    const std::vector<uint8_t> junk(40, 0x4A);
    for (const char* name : {"j.jbc", "e.ekp"}) {
        SCOPED_TRACE(name);
        const std::string file =
            write(dir / name, std::string(name) == "e.ekp" ? zlib(junk) : junk);
        auto r = read(file);
        EXPECT_FALSE(r->ok);
        EXPECT_TRUE(temp_folder_empty());
    }
}

jbc_test::BYTES programmer_byte_code(const std::string& device) {
    jbc_test::BUILDER b;
    b.note("DEVICE", device).flag("DO_ERASE").flag("DO_BLANKCHECK").flag("DO_PROGRAM").flag("DO_VERIFY").bool_array(
        "A21", 2);
    return b.build();
}

TEST_F(ByteCodeRoadTest, ByteCodeAndEkpFilesReadWithTheirDeviceAndTime) {
    const jbc_test::BYTES bytes = programmer_byte_code("RDPLAIN");
    const std::string jbc = write(dir / "p.jbc", bytes);
    auto r = read(jbc);
    ASSERT_TRUE(r->ok);
    EXPECT_EQ(r->device, ZOD_AVOICE_INDEX::lookup_device("RDPLAIN"));
    EXPECT_EQ(r->name, "RDPLAIN");
    EXPECT_GT(r->mtime, 0);

    const std::string ekp = write(dir / "p.ekp", zlib(bytes));
    const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    std::filesystem::last_write_time(ekp, when);
    FIO_STAT status;
    ASSERT_TRUE(FIO_FILE_SYSTEM::status(FIO_PATH(ekp), &status));
    auto e = read(ekp);
    ASSERT_TRUE(e->ok);
    EXPECT_EQ(e->name, "RDPLAIN");
    EXPECT_EQ(e->mtime, status.modify_time);
    EXPECT_EQ(e->image->get_byte_size(), r->image->get_byte_size());
    EXPECT_TRUE(temp_folder_empty());
    EXPECT_TRUE(recorder.records().empty());
}

TEST_F(ByteCodeRoadTest, RefusedByteCodeIsReported) {
    jbc_test::BYTES bytes = programmer_byte_code("RDPLAIN");
    bytes[bytes.size() / 2] ^= 0x01;  // stored CRC no longer matches
    const std::string bad = write(dir / "c.jbc", bytes);
    auto r = read(bad);
    EXPECT_FALSE(r->ok);
    ASSERT_FALSE(recorder.records().empty());
    EXPECT_EQ(posted(recorder).back(),
              (POSTED{MSG_SEVERITY::ERROR, 210026, "File " + FIO_PATH(bad).fullpath() + " is corrupted"}));
    for (const MSG_RECORD& m : recorder.records()) EXPECT_NE(m.severity, MSG_SEVERITY::YES_NO);

    recorder.clear();
    auto u = read(write(dir / "u.jbc", programmer_byte_code("NOSUCHDEV")));
    EXPECT_FALSE(u->ok);
    ASSERT_FALSE(recorder.records().empty());
    EXPECT_EQ(posted(recorder).back().id, 210009u);

    recorder.clear();
    jbc_test::BUILDER no_device;
    no_device.note("CREATOR", "me").flag("DO_PROGRAM");
    const std::string anonymous = write(dir / "n.jbc", no_device.build());
    auto n = read(anonymous);
    EXPECT_FALSE(n->ok);
    EXPECT_EQ(posted(recorder), (std::vector<POSTED>{{MSG_SEVERITY::ERROR, 210001,
                                                       "Can't open programming file " +
                                                           FIO_PATH(anonymous).fullpath() +
                                                           " -- not valid JBC file"}}));
}

}  // namespace

}  // namespace device_file_reader_test
