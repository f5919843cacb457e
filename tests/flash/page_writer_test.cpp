// pgmio_write_bitstream and its two one-page entries: the programmer object
// files of the configuration device (names, container options word, the
// dummy-clock lines of the memory-map report; the names of several files:
// a cascade split per flash, a cascade in one flash-loader file, the halves
// of a dual parallel flash), the automatic raw programming data files, the
// does-not-fit road with and without a receipt, a setup that asks for raw
// outputs only (no mapping), refused output names, a memory-map report the
// file system refuses, incomplete ("PROV") inputs and the writer's own
// blocks.
//
// Setups hold a SYNROAD (or SYNROADC2) chain element per page (its image
// from the conversion-setup fixture) and pages made here: one column of
// frames with recognisable bytes. Programmer object files are read back with
// the container reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flashdb/flashdb.h"
#include "imageasm/imageasm.h"
#include "mapping_fixture.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_file_options.h"
#include "pgmio_page_writer.h"
#include "pgmio_pofio_export.h"
#include "prefstore/prefstore.h"
#include "setup/cof_fixture.h"
#include "support/full_file_system.h"
#include "support/rbf_builder.h"
#include "support/test_support.h"
#include "support/file_environment.h"

namespace page_writer_test {

namespace {

namespace fs = std::filesystem;
using mapping_fixture::SEEN;
using mapping_fixture::ids;
using mapping_fixture::packet_payload;
using mapping_fixture::packet_text;
using mapping_fixture::packet_word;
using mapping_fixture::seen;
using PAGES = std::vector<PGMIO_LOGICAL_PAGE*>;

::testing::Environment* const g_root = test_support::add_file_environment(new cof_fixture::ROOT_ENVIRONMENT, __FILE__);

constexpr const char* k_chain_device = "SYNROAD";
// An 8-KB serial flash that may be cascaded: a page rounds up to its 4-KB
// sector.
constexpr const char* k_eprom = "SYNASC64K";
// 256 Mbit: the second value of each dummy-clock pair.
constexpr const char* k_large_eprom = "SYNASC256M";
// 128 bytes: less than one sector, so no page fits.
constexpr const char* k_small_eprom = "SYNASC1K";

// A page of one column: `n_frames` frames of `frame_bytes` bytes each, the
// list back to front as the engine hands it over.
PGMIO_LOGICAL_PAGE* make_page(unsigned n_frames, unsigned frame_bytes, uint8_t seed = 1, unsigned width = 1) {
    auto* page = new PGMIO_LOGICAL_PAGE(width);
    std::deque<PGMIO_BIT_VECTOR*> frames;
    for (unsigned f = 0; f < n_frames; ++f) {
        auto* v = new PGMIO_BIT_VECTOR(uint64_t{frame_bytes} * 8, false, PGMIO_BIT_VECTOR_TYPE(1));
        for (unsigned i = 0; i < frame_bytes; ++i) v->get_base_address()[i] = uint8_t(seed + f * 31 + i * 7);
        frames.push_front(v);
    }
    page->set_column(std::move(frames), 0);
    return page;
}

// A conversion setup writing `name` in a test folder, one element of the
// chain device (SYNROAD unless given) per page, and the pages handed to the
// writer.
struct WRITER_SETUP {
    test_support::TempDir dir;
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;
    PAGES pages;
    PAGES pr_pages;
    WRITER_SETUP(int scheme = 7, const std::string& eprom = k_eprom, unsigned n_pages = 1,
                 const std::string& name = "out.pof", const std::string& chain_device = k_chain_device) {
        cfg_test_clear();
        options.set_mode(PGMIO_CONFIG_SCHEME(scheme));
        options.set_configuration_eprom(eprom);
        options.set_create_pof_file(true);
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH((dir.path() / name).string()), eprom, &options, 1, n_pages,
                                          false, 10.0, 1.0, false, true);
        ccf->set_file_options(&options);
        for (unsigned p = 0; p < n_pages; ++p) {
            auto* element = new PGM_CHAIN_ELEMENT(cof_fixture::device(chain_device));
            element->set_bitfield(cof_fixture::make_image(chain_device));
            EXPECT_TRUE(ccf->add_chain_element(element, 0, 0, p));
            pages.push_back(make_page(3, 16, uint8_t(p + 1)));
        }
    }
    ~WRITER_SETUP() {
        for (PGMIO_LOGICAL_PAGE* page : pages) delete page;
        cfg_test_clear();
    }
    bool write(std::vector<std::string>* receipt = nullptr) {
        return pgmio_write_bitstream(pages, pr_pages, ccf.get(), receipt, 0);
    }
    fs::path path(const std::string& name) const { return dir.path() / name; }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir.path())) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The image of a programmer object file, read back.
std::unique_ptr<PGMIO_BITFIELD> read_pof(const fs::path& file, const std::string& device) {
    PGMIO_BITFIELD* image = nullptr;
    PGMIO_POFIO reader(cof_fixture::device(device), "pof");
    if (!reader.read_file(FIO_PATH(file.string()), &image, nullptr, nullptr, nullptr)) return nullptr;
    return std::unique_ptr<PGMIO_BITFIELD>(image);
}

// The recorded messages above information level.
std::vector<SEEN> problems(const MSG_RECORDER& recorder) {
    std::vector<SEEN> out;
    for (const SEEN& m : seen(recorder))
        if (m.severity != MSG_SEVERITY::INFO) out.push_back(m);
    return out;
}

}  // namespace

// One page to a serial flash: the object file, its memory-map lines and the
// automatic raw programming data, which holds the used bytes of the flash
// as they are, or bit-reversed when the setup asks for big-endian data.
TEST(PageWriter, SerialFlashObjectFileMapAndRawData) {
    for (const bool little_endian : {true, false}) {
        SCOPED_TRACE(little_endian ? "bytes as they are" : "bit-reversed");
        WRITER_SETUP s;
        s.ccf->set_mem_map_file(true);
        s.ccf->set_auto_create_rpd(true);
        s.ccf->set_rpd_little_endian(little_endian);
        MSG_RECORDER recorder;
        EXPECT_TRUE(s.write());
        EXPECT_EQ(problems(recorder), std::vector<SEEN>{});
        // Each told of once it is written: the raw data, then the map.
        EXPECT_EQ(ids(recorder), (std::vector<unsigned>{19494, 210033}));
        EXPECT_EQ(s.files(), (std::vector<std::string>{"out.map", "out.pof", "out_auto.rpd"}));
        const auto image = read_pof(s.path("out.pof"), k_eprom);
        ASSERT_NE(image, nullptr);
        const std::vector<uint8_t> rpd = test_support::read_bytes(s.path("out_auto.rpd"));
        // The page takes one 4-KB sector; its data start at byte 1.
        ASSERT_EQ(rpd.size(), 0x1000u);
        ASSERT_LE(rpd.size(), image->get_byte_size());
        const unsigned char* flash = image->get_base_address();
        for (size_t i = 0; i < rpd.size(); ++i)
            ASSERT_EQ(rpd[i], little_endian ? flash[i] : pgmio_reverse_bits(flash[i])) << i;
        const std::string map = test_support::read_text(s.path("out.map"));
        EXPECT_NE(map.find("\n\nConfiguration device: SYNASC64K\nConfiguration mode: Active Serial\n"),
                  std::string::npos)
            << map;
    }
}

// A memory-map report the file system refuses (full under it), for a host
// that writes without a batch: the write fails, and its one message is
// 210006 naming the report; it does not report success over a missing
// file.
TEST(PageWriter, AMemoryMapTheFileSystemRefusesFailsTheWriteWithOneMessage) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    WRITER_SETUP s;
    s.ccf->set_mem_map_file(true);
    MSG_RECORDER recorder;
    bool written = true;
    {
        const test_support::FULL_FILE_SYSTEM_UNDER full_under(s.path("out.map"));
        written = s.write();
        ASSERT_TRUE(full_under.made());
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(problems(recorder),
              (std::vector<SEEN>{{MSG_SEVERITY::ERROR, 210006, "Can't save or open file " + s.path("out.map").string()}}));
    EXPECT_FALSE(fs::exists(s.path("out.map")));
}

// Once placed in the flash, a page's frames are released when nothing later
// reads them. The raw output phase reads page 0's: with the SRAM image's raw
// programming data asked, page 0 keeps its frames and the file is written
// from them.
TEST(PageWriter, PlacedFramesAreReleasedUnlessTheRawOutputsReadThem) {
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "with the image's raw data" : "object file only");
        WRITER_SETUP s;
        s.ccf->set_sof_rpd(raw);
        s.ccf->set_rpd_little_endian(false);
        const std::unique_ptr<PGMIO_BIT_VECTOR> page0(
            PGMIO_BIT_VECTOR::reverse_byte_stitch(s.pages[0]->get_column(0), false));
        MSG_RECORDER recorder;
        EXPECT_TRUE(s.write());
        EXPECT_EQ(problems(recorder), std::vector<SEEN>{});
        EXPECT_EQ(s.pages[0]->get_column(0).size(), raw ? 3u : 0u);
        ASSERT_NE(read_pof(s.path("out.pof"), k_eprom), nullptr);
        if (raw) {
            const unsigned char* b = page0->get_base_address();
            EXPECT_EQ(test_support::read_bytes(s.path("out.rpd")),
                      std::vector<uint8_t>(b, b + page0->get_bit_size() / 8));
        }
    }
}

// The container options word and the map lines of the serial schemes: the
// device's dummy clocks (below or from 256 Mbit of flash) in bits 9-12, the
// scheme, 96 for a device of no advanced family; the dummy-clock line only
// with "pgmio_output_qspi_dummy_clock_in_map" on, with the value as the
// device gives it.
TEST(PageWriter, OptionsWordAndDummyClockLines) {
    cof_fixture::DEVINFO_SCOPE scope({{k_chain_device,
                                       {{"as_dummy_clock_small", 5},
                                        {"as_dummy_clock_large", 6},
                                        {"asx4_dummy_clock_small", 7},
                                        {"asx4_dummy_clock_large", 25}}}});
    struct CASE {
        const char* name;
        int scheme;
        const char* eprom;
        bool clock_line;
        uint32_t dummy;  // as the device gives it
        const char* mode;
    };
    const CASE cases[] = {
        {"active serial, small flash", 7, "SYNASC64K", false, 5, "Active Serial"},
        {"active serial, 256 Mbit flash", 7, k_large_eprom, true, 6, "Active Serial"},
        {"active serial x4, small flash", 13, "SYNASC64K", true, 7, "Active Serial x4"},
        {"active serial x4, 256 Mbit flash, mod 16", 13, k_large_eprom, false, 25, "Active Serial x4"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        WRITER_SETUP s(c.scheme, c.eprom);
        s.ccf->set_mem_map_file(true);
        if (c.clock_line) cfg_test_set_value("pgmio_output_qspi_dummy_clock_in_map", "on");
        MSG_RECORDER recorder;
        ASSERT_TRUE(s.write());
        const auto image = read_pof(s.path("out.pof"), c.eprom);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(packet_word(s.path("out.pof"), 35), (c.dummy % 16) * 512 | uint32_t(c.scheme) | 96u);
        const std::string map = test_support::read_text(s.path("out.map"));
        std::string lines = std::string("\n\nConfiguration device: ") + c.eprom + "\nConfiguration mode: " + c.mode;
        if (c.clock_line) lines += "\nQuad-Serial configuration device dummy clock cycle: " + std::to_string(c.dummy);
        EXPECT_NE(map.find(lines + "\n\n\nNotes:"), std::string::npos) << map;
    }
}

// The names of the object files and of the automatic raw programming data,
// and the device names the object files carry (DEVICE_NAME, and
// FLASH_DEVICE_NAME in a flash-loader file):
// - raw data "<output base>_auto.rpd", or the base of an explicit path
//   without "_auto";
// - a cascade of SYNASC4KC flashes (SYNROADC2 reaches two, or three when
//   its device information says so), one page in each, the later ones at
//   0x100 into their flash: as object files the mapping splits it into one
//   image per flash and the count back to 1, so the first file keeps the
//   base name, the later ones get "_1", "_2", each names the flash itself
//   and each has its raw data file, the last only as long as the used data
//   reach (up to the end of the page's 4-KB sector);
// - a cascade of two flash-table flashes (SYNGFPQ4K) in one flash-loader
//   file: the flash part spans both, named with the cascade name, and the raw
//   data are "_flash1" and "_flash2" files, the second again only up to the
//   used data;
// - a parallel flash split into word halves: the main file, then "_upper"
//   and "_lower", each half named after the flash of its size. The flash is
//   SYNCFI given 2 MB by a test flash table: its halves of 8 Mbit are
//   CFI_8MB, a device of the index.
TEST(PageWriter, RawDataAndObjectFileNames) {
    struct CONTAINER {
        std::string file, device, flash;  // flash: FLASH_DEVICE_NAME, "" for none
        std::string layout{};             // a text of the FLASH_OPTIONS layout, "" for any
    };
    struct CASE {
        const char* name;
        const char* eprom;
        const char* rpd_path;  // explicit automatic path, "" for none
        std::vector<std::string> files;
        const char* chain = k_chain_device;
        unsigned n_flashes = 1;  // pages; page k from 1 fixed at 0x100 into flash k
        const char* helper = "";         // a flash-loader file with this helper
        std::optional<GFPDB_FLASH_ROW> flash_row{};
        bool dual = false;  // "PGMIO_PFL_DUAL_CFI_FILE" on
        int scheme = 7;
        std::vector<CONTAINER> containers{};
        // The raw data file of each flash in order, with its byte count.
        std::vector<std::pair<std::string, size_t>> flash_rpds{};
    };
    const std::vector<CONTAINER> split{{"out.pof", "SYNASC4KC", ""}, {"out_1.pof", "SYNASC4KC", ""}};
    const std::vector<CONTAINER> loader{{"out.jic", "SYNROADC2", "LCVQ0*2"}};
    const CASE cases[] = {
        {"one flash", "SYNASC64K", "", {"out.pof", "out_auto.rpd"}},
        {"explicit path", "SYNASC64K", "named.rpd", {"named.rpd", "out.pof"}},
        {.name = "cascade split per flash",
         .eprom = "SYNASC4KC",
         .rpd_path = "",
         .files = {"out.pof", "out_1.pof", "out_1_auto.rpd", "out_auto.rpd"},
         .chain = "SYNROADC2",
         .n_flashes = 2,
         .containers = split,
         .flash_rpds = {{"out_auto.rpd", 0x4000}, {"out_1_auto.rpd", 0x1000}}},
        {.name = "cascade of three split per flash",
         .eprom = "SYNASC4KC",
         .rpd_path = "",
         .files = {"out.pof", "out_1.pof", "out_1_auto.rpd", "out_2.pof", "out_2_auto.rpd", "out_auto.rpd"},
         .chain = "SYNROADC2",
         .n_flashes = 3,
         .containers = {{"out.pof", "SYNASC4KC", ""}, {"out_1.pof", "SYNASC4KC", ""}, {"out_2.pof", "SYNASC4KC", ""}},
         .flash_rpds = {{"out_auto.rpd", 0x4000}, {"out_1_auto.rpd", 0x4000}, {"out_2_auto.rpd", 0x1000}}},
        {.name = "cascade split per flash, explicit path",
         .eprom = "SYNASC4KC",
         .rpd_path = "named.rpd",
         .files = {"named.rpd", "named_1.rpd", "out.pof", "out_1.pof"},
         .chain = "SYNROADC2",
         .n_flashes = 2,
         .containers = split,
         .flash_rpds = {{"named.rpd", 0x4000}, {"named_1.rpd", 0x1000}}},
        {.name = "cascade in a flash-loader file",
         .eprom = "SYNGFPQ4K",
         .rpd_path = "",
         .files = {"out.jic", "out_flash1_auto.rpd", "out_flash2_auto.rpd"},
         .chain = "SYNROADC2",
         .n_flashes = 2,
         .helper = "SYNROADC2",
         .containers = loader,
         .flash_rpds = {{"out_flash1_auto.rpd", 0x4000}, {"out_flash2_auto.rpd", 0x1000}}},
        {.name = "cascade in a flash-loader file, explicit path",
         .eprom = "SYNGFPQ4K",
         .rpd_path = "named.rpd",
         .files = {"named_flash1.rpd", "named_flash2.rpd", "out.jic"},
         .chain = "SYNROADC2",
         .n_flashes = 2,
         .helper = "SYNROADC2",
         .containers = loader,
         .flash_rpds = {{"named_flash1.rpd", 0x4000}, {"named_flash2.rpd", 0x1000}}},
        {.name = "dual parallel flash",
         .eprom = "SYNCFI",
         .rpd_path = "",
         .files = {"out.jic", "out_lower.jic", "out_upper.jic"},
         .helper = "SYNROAD",
         .flash_row = GFPDB_FLASH_ROW{"SYNCFI", 40, 0x200000, {6}, true},
         .dual = true,
         .scheme = 6,
         .containers = {{"out.jic", "SYNROAD", "SYNCFI"},
                        {"out_upper.jic", "CFI_8MB", "CFI_8MB", "out_upper 00000000 00800000;"},
                        {"out_lower.jic", "CFI_8MB", "CFI_8MB", "out_lower 00000000 00800000;"}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<GFPDB_TEST_TABLE> table;
        if (c.flash_row) table.emplace(std::vector<GFPDB_FLASH_ROW>{*c.flash_row});
        std::optional<cof_fixture::DEVINFO_SCOPE> three;
        if (c.n_flashes == 3) three.emplace(cof_fixture::PATCHES{{c.chain, {{"supported_max_cascaded_asc_count", 3}}}});
        const bool loader_file = *c.helper != 0;
        WRITER_SETUP s(c.scheme, c.eprom, c.n_flashes, loader_file ? "out.jic" : "out.pof", c.chain);
        if (loader_file) {
            s.options.set_create_pof_file(false);
            s.options.set_create_pfl_file(true);
            std::string helper = c.helper;
            s.ccf->set_hlpr_device(&helper);
        }
        for (unsigned k = 1; k < c.n_flashes; ++k) {
            s.ccf->set_addr_scheme(k, PGMIO_PAGE_ADDRESS_START_END);
            s.ccf->set_start_address(k * 0x4000 + 0x100, k);
            s.ccf->set_end_address(k * 0x4000 + 0xFFF, k);
        }
        if (c.dual) cfg_test_set_value("PGMIO_PFL_DUAL_CFI_FILE", "on");
        s.ccf->set_auto_create_rpd(true);
        if (*c.rpd_path) s.ccf->set_auto_create_rpd_path(FIO_PATH(s.path(c.rpd_path).string()));
        MSG_RECORDER recorder;
        EXPECT_TRUE(s.write());
        EXPECT_EQ(problems(recorder), std::vector<SEEN>{});
        EXPECT_EQ(s.files(), c.files);
        std::vector<unsigned> infos;
        for (unsigned id : ids(recorder))
            if (id == 19494) infos.push_back(id);
        size_t n_rpd = 0;
        for (const std::string& f : c.files) n_rpd += f.ends_with(".rpd");
        EXPECT_EQ(infos.size(), n_rpd);
        EXPECT_EQ(s.options.get_n_pof_files(), c.files.size() - n_rpd);
        for (const CONTAINER& o : c.containers) {
            SCOPED_TRACE(o.file);
            EXPECT_EQ(packet_text(s.path(o.file), 2), o.device);
            EXPECT_EQ(packet_text(s.path(o.file), 27), o.flash);
            if (o.layout.empty()) continue;
            const auto options = packet_payload(s.path(o.file), 26);
            ASSERT_TRUE(options.has_value());
            EXPECT_NE(std::string(options->begin(), options->end()).find(o.layout), std::string::npos);
        }
        if (c.flash_rpds.empty()) continue;
        std::vector<std::vector<uint8_t>> data;
        for (const auto& [file, n_bytes] : c.flash_rpds) {
            data.push_back(test_support::read_bytes(s.path(file)));
            EXPECT_EQ(data.back().size(), n_bytes) << file;
        }
        // A later flash's file starts at that flash: its cascade header is
        // the first flash's, its bytes are not the first flash's.
        ASSERT_EQ(data.size(), c.n_flashes);
        for (size_t k = 1; k < data.size(); ++k) {
            ASSERT_GE(data[k].size(), 32u);
            ASSERT_LE(data[k].size(), data[0].size());
            EXPECT_TRUE(std::equal(data[k].begin(), data[k].begin() + 32, data[0].begin())) << k;
            EXPECT_FALSE(std::equal(data[k].begin(), data[k].end(), data[0].begin())) << k;
        }
        if (loader_file) continue;
        // Each file holds the used bytes of its object file's flash.
        for (size_t i = 0; i < data.size(); ++i) {
            const auto image = read_pof(s.path(c.containers[i].file), c.eprom);
            ASSERT_NE(image, nullptr) << c.containers[i].file;
            ASSERT_LE(data[i].size(), image->get_byte_size());
            EXPECT_TRUE(std::equal(data[i].begin(), data[i].end(), image->get_base_address())) << c.containers[i].file;
        }
    }
}

// Data that do not fit the configuration device. Called with a receipt (the
// compiler's flow), the mapping's warning is followed by the raw outputs
// (here the raw binary file, with its receipt line) and then by 20398 naming the programmer object file that was not written;
// without one the run stops at the mapping's message. Neither writes an
// object file or automatic raw data, and neither reaches the raw-data step
// with no image (which would be an internal error).
TEST(PageWriter, DataThatDoNotFit) {
    for (const bool with_receipt : {true, false}) {
        SCOPED_TRACE(with_receipt ? "with a receipt" : "without a receipt");
        WRITER_SETUP s(7, k_small_eprom);
        s.ccf->set_auto_create_rpd(true);
        s.ccf->set_compiler_flow(with_receipt);
        s.options.set_create_rbf_file(true);
        std::vector<std::string> receipt;
        MSG_RECORDER recorder;
        EXPECT_FALSE(s.write(with_receipt ? &receipt : nullptr));
        const std::string pof = s.path("out.pof").string();
        if (with_receipt) {
            EXPECT_EQ(problems(recorder),
                      (std::vector<SEEN>{
                          {MSG_SEVERITY::WARNING, 210053,
                           "Size of device data exceeds memory capacity of configuration device"},
                          {MSG_SEVERITY::ERROR, 20398,
                           "Failed to create POF file " + pof + ". The data do not fit the configuration device."}}));
            EXPECT_EQ(s.files(), std::vector<std::string>{"out.rbf"});
            EXPECT_EQ(receipt.size(), 1u);
        } else {
            EXPECT_EQ(ids(recorder), (std::vector<unsigned>{210021}));
            EXPECT_EQ(s.files(), std::vector<std::string>{});
        }
    }
}

// A setup that asks for no programmer object file has no configuration
// device and no mapping: only the raw output phase runs.
TEST(PageWriter, RawOutputsAloneNeedNoMapping) {
    WRITER_SETUP s(0, "", 1, "out.rbf");
    s.options.set_create_pof_file(false);
    s.options.set_create_rbf_file(true);
    s.ccf->set_mem_map_file(true);
    s.ccf->set_auto_create_rpd(true);
    MSG_RECORDER recorder;
    EXPECT_TRUE(s.write());
    EXPECT_EQ(problems(recorder), std::vector<SEEN>{});
    EXPECT_EQ(s.files(), std::vector<std::string>{"out.rbf"});
}

// Raw page dumps ("PGM_DUMP_RAW_RPD_PAGE") put the page's name into the file
// name: a name that would leave the output folder, or cut the name short,
// is refused with 210006 naming the would-be file, and nothing is written.
TEST(PageWriter, PageNamesInDumpFileNames) {
    struct CASE {
        const char* name;
        std::string page_name;
        bool refused;
    };
    const CASE cases[] = {
        {"plain", "boot", false},
        {"slash", "../up", true},
        {"backslash", "a\\b", true},
        {"nul", std::string("a\0b", 3), true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        WRITER_SETUP s;
        cfg_test_set_value("PGM_DUMP_RAW_RPD_PAGE", "on");
        s.ccf->set_page_user_name(c.page_name, 0);
        MSG_RECORDER recorder;
        EXPECT_EQ(s.write(), !c.refused);
        const std::string dump = s.dir.path().string() + "/out_auto_" + c.page_name + "_page0.rpd";
        if (c.refused) {
            EXPECT_EQ(problems(recorder), (std::vector<SEEN>{{MSG_SEVERITY::ERROR, 210006, "Can't save or open file " + dump}}));
            EXPECT_EQ(s.files(), std::vector<std::string>{});
            EXPECT_FALSE(fs::exists(s.dir.path().parent_path() / "up_page0.rpd"));
        } else {
            EXPECT_EQ(s.files(), (std::vector<std::string>{"out.pof", "out_auto_boot_page0.rpd"}));
        }
    }
}

// A raw binary input of the "PROV" kind is an incomplete bitstream: the run
// ends with warning 23080; another kind gives no warning.
TEST(PageWriter, IncompleteBitstreamInput) {
    for (const char* kind : {"PROV", "FULL"}) {
        SCOPED_TRACE(kind);
        WRITER_SETUP s;
        const fs::path rbf = s.path("design.rbf");
        std::vector<uint8_t> bytes = test_support::rbf_descriptor(k_chain_device, kind);
        bytes.resize(bytes.size() + 16, 0x5A);
        test_support::write_bytes(rbf, bytes);
        s.ccf->get_device_chain(0, 0).front()->set_path(FIO_PATH(rbf.string()));
        MSG_RECORDER recorder;
        EXPECT_TRUE(s.write());
        const std::vector<unsigned> got = ids(recorder);
        const bool warned = !got.empty() && got.back() == 23080;
        EXPECT_EQ(warned, std::string(kind) == "PROV");
        EXPECT_TRUE(fs::exists(s.path("out.pof")));
    }
}

// A partition beside the page: the writer's own partition block is placed
// and freed (the leak checker of the sanitizer build sees every block).
TEST(PageWriter, PartitionBlocksArePlacedAndFreed) {
    WRITER_SETUP s;
    CCF_PARTITION partition;
    partition.m_name = "P1";
    partition.m_size = 16;
    partition.m_end = 0xFFFFFFFFu;  // automatic: no reserved end
    ASSERT_TRUE(s.ccf->add_partition(0, partition));
    s.ccf->set_mem_map_file(true);
    MSG_RECORDER recorder;
    EXPECT_TRUE(s.write());
    EXPECT_EQ(problems(recorder), std::vector<SEEN>{});
    const std::string map = test_support::read_text(s.path("out.map"));
    EXPECT_NE(map.find("P1 "), std::string::npos) << map;
}

// The one-page entries copy the caller's frames (which stay the caller's)
// into the page they hand on, or take them: the same object file as the page
// itself. Taken frames are written as their copies would be, whatever marks
// of compression, encryption, padding or generator block they carry, and the
// caller's list is left empty (ASan: each frame freed once).
TEST(PageWriter, OnePageEntriesWriteWhatThePageWrites) {
    std::vector<uint8_t> reference;
    {
        WRITER_SETUP s;
        ASSERT_TRUE(s.write());
        reference = test_support::read_bytes(s.path("out.pof"));
    }
    for (const bool by_columns : {false, true}) {
        SCOPED_TRACE(by_columns ? "columns" : "frames");
        WRITER_SETUP s;
        std::deque<PGMIO_BIT_VECTOR*> frames = s.pages[0]->get_column(0);
        const bool written =
            by_columns ? pgmio_write_bitstream_from_columns({&frames}, s.ccf.get(), nullptr, nullptr, 0)
                       : pgmio_write_bitstream_from_frames(frames, s.ccf.get(), nullptr, nullptr, 0);
        EXPECT_TRUE(written);
        EXPECT_EQ(test_support::read_bytes(s.path("out.pof")), reference);
    }
    {
        SCOPED_TRACE("taken");
        WRITER_SETUP s;
        std::deque<PGMIO_BIT_VECTOR*> frames;
        for (const PGMIO_BIT_VECTOR* f : s.pages[0]->get_column(0)) {
            auto* taken = new PGMIO_BIT_VECTOR(*f);
            taken->set_padding(3);
            taken->set_n_valid_last_cmp_bits(5);
            taken->set_fbgen_block_type(2);
            taken->set_advanced_family(true);
            taken->set_encrypted_compressed(true);
            taken->set_dev_cfg_encrypted_compressed(true);
            taken->set_encrypted_only(true);
            taken->set_dev_cfg_encrypted_only(true);
            taken->set_compressed_only(true);
            taken->set_dev_cfg_compressed_only(true);
            frames.push_back(taken);
        }
        EXPECT_TRUE(pgmio_write_bitstream_taking_frames(frames, s.ccf.get(), nullptr, nullptr, 0));
        EXPECT_TRUE(frames.empty());
        EXPECT_EQ(test_support::read_bytes(s.path("out.pof")), reference);
    }
}

// Frames whose bytes lie in one frame block, as a frame builder makes them:
// taken by the one-page entry, they are written as their copies would be
// and freed with the page, the block once with its last frame (ASan and
// LSan); copied by the other entry, they stay the caller's and valid.
TEST(PageWriter, FramesOfABlockAreWrittenTakenOrCopied) {
    std::vector<uint8_t> reference;
    {
        WRITER_SETUP s;
        ASSERT_TRUE(s.write());
        reference = test_support::read_bytes(s.path("out.pof"));
    }
    // The page's column 0 again, the frames' bytes in one block.
    auto in_block = [](WRITER_SETUP& s) {
        const std::deque<PGMIO_BIT_VECTOR*> column = s.pages[0]->get_column(0);
        uint64_t n_bytes = 0;
        for (const PGMIO_BIT_VECTOR* f : column) n_bytes += (f->get_bit_size() + 7) / 8;
        PGMIO_FRAME_BLOCK block(n_bytes);
        std::deque<PGMIO_BIT_VECTOR*> frames;
        for (const PGMIO_BIT_VECTOR* f : column) {
            PGMIO_BIT_VECTOR* v = block.new_vector(f->get_bit_size(), f->get_type());
            const uint64_t n = (f->get_bit_size() + 7) / 8;
            if (n != 0) std::memcpy(v->get_base_address(), f->get_base_address(), n);
            v->set_padding(f->get_padding());
            frames.push_back(v);
        }
        return frames;
    };
    {
        SCOPED_TRACE("taken");
        WRITER_SETUP s;
        std::deque<PGMIO_BIT_VECTOR*> frames = in_block(s);
        EXPECT_TRUE(pgmio_write_bitstream_taking_frames(frames, s.ccf.get(), nullptr, nullptr, 0));
        EXPECT_TRUE(frames.empty());
        EXPECT_EQ(test_support::read_bytes(s.path("out.pof")), reference);
    }
    {
        SCOPED_TRACE("copied");
        WRITER_SETUP s;
        std::deque<PGMIO_BIT_VECTOR*> frames = in_block(s);
        std::vector<std::vector<uint8_t>> before;
        for (const PGMIO_BIT_VECTOR* f : frames)
            before.emplace_back(f->get_base_address(), f->get_base_address() + (f->get_bit_size() + 7) / 8);
        EXPECT_TRUE(pgmio_write_bitstream_from_frames(frames, s.ccf.get(), nullptr, nullptr, 0));
        EXPECT_EQ(test_support::read_bytes(s.path("out.pof")), reference);
        ASSERT_EQ(frames.size(), before.size());
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(std::vector<uint8_t>(frames[i]->get_base_address(),
                                           frames[i]->get_base_address() + before[i].size()),
                      before[i]);
        for (PGMIO_BIT_VECTOR* f : frames) delete f;
    }
}

}  // namespace page_writer_test
