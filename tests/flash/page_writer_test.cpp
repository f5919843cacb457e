// pgmio_write_bitstream and its two one-page entries: the programmer object
// files of the configuration device (names, container options word, the
// dummy-clock lines of the memory-map report), the automatic raw programming
// data files, the does-not-fit road with and without a receipt, a setup that
// asks for raw outputs only (no mapping), refused output names, incomplete
// ("PROV") inputs and the writer's own blocks.
//
// Setups hold a SYNROAD chain element (its image from the conversion-setup
// fixture) and pages made here: one column of frames with recognisable
// bytes. Programmer object files are read back with the container reader.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using mapping_fixture::SEEN;
using mapping_fixture::ids;
using mapping_fixture::seen;
using PAGES = std::vector<PGMIO_LOGICAL_PAGE*>;

::testing::Environment* const g_root = ::testing::AddGlobalTestEnvironment(new cof_fixture::ROOT_ENVIRONMENT);

constexpr const char* k_chain_device = "SYNROAD";
constexpr const char* k_eprom = "SYNASC1K";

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

// A conversion setup writing `name` in a test folder, one SYNROAD element
// per page, and the pages handed to the writer.
struct WRITER_SETUP {
    test_support::TempDir dir;
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;
    PAGES pages;
    PAGES pr_pages;
    WRITER_SETUP(int scheme = 7, const std::string& eprom = k_eprom, unsigned n_pages = 1,
                 const std::string& name = "out.pof") {
        cfg_test_clear();
        options.set_mode(PGMIO_CONFIG_SCHEME(scheme));
        options.set_configuration_eprom(eprom);
        options.set_create_pof_file(true);
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH((dir.path() / name).string()), eprom, &options, 1, n_pages,
                                          false, 10.0, 1.0, false, true);
        ccf->set_file_options(&options);
        for (unsigned p = 0; p < n_pages; ++p) {
            auto* element = new PGM_CHAIN_ELEMENT(cof_fixture::device(k_chain_device));
            element->set_bitfield(cof_fixture::make_image(k_chain_device));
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

}  // namespace

// One page to a serial flash: the object file, its memory-map lines and the
// automatic raw programming data, which holds the used bytes of the flash
// bit-reversed.
TEST(PageWriter, SerialFlashObjectFileMapAndRawData) {
    WRITER_SETUP s;
    s.ccf->set_mem_map_file(true);
    s.ccf->set_auto_create_rpd(true);
    MSG_RECORDER recorder;
    EXPECT_TRUE(s.write());
    for (const SEEN& m : seen(recorder)) ADD_FAILURE() << m;
    EXPECT_EQ(s.files(), (std::vector<std::string>{"out.map", "out.pof", "out_auto.rpd"}));
    const auto image = read_pof(s.path("out.pof"), k_eprom);
    ASSERT_NE(image, nullptr);
    const std::vector<uint8_t> rpd = test_support::read_bytes(s.path("out_auto.rpd"));
    ASSERT_FALSE(rpd.empty());
    ASSERT_LE(rpd.size(), image->get_byte_size());
    for (size_t i = 0; i < rpd.size(); ++i)
        ASSERT_EQ(rpd[i], pgmio_reverse_bits(image->get_base_address()[i])) << i;
    const std::string map = test_support::read_text(s.path("out.map"));
    EXPECT_NE(map.find("\n\nConfiguration device: SYNASC1K\nConfiguration mode: Active Serial\n"), std::string::npos)
        << map;
}
