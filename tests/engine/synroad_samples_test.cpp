// The sample SRAM object files of the frame-based devices (one per word-line
// layout of the conversion engine: synroad.sof, synorm.sof), as the build's
// sample maker writes them: each reads back and builds its bitstream
// through the engine with no refusal and no message, for configuration and
// for a programmer.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "devinfo/devinfo.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pofio_export.h"
#include "sample_maker.h"

namespace synroad_samples_test {

namespace {

namespace fs = std::filesystem;

TEST(FrameSamples, EachLayoutsSampleBuildsThroughTheEngine) {
    struct CASE {
        const char* file;
        const char* device;
    };
    for (const CASE& c : {CASE{"synroad.sof", "SYNROAD"}, CASE{"synorm.sof", "SYNORM"}}) {
        SCOPED_TRACE(c.file);
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(c.device);
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(device->get_info()->support_legacy_f2p);
        const fs::path path = fs::path(VELLUM_SAMPLES_DIR) / c.file;
        for (const bool programmer : {false, true}) {
            SCOPED_TRACE(programmer ? "programmer" : "configuration");
            MSG_RECORDER messages;
            PGMIO_BITFIELD* image = nullptr;
            PGMIO_POFIO pofio(device, "sof");
            ASSERT_TRUE(pofio.read_file(FIO_PATH(path.string()), &image, nullptr, nullptr, nullptr))
                << (messages.records().empty() ? std::string() : messages.records()[0].text);
            ASSERT_NE(image, nullptr);
            PGM_CHAIN_ELEMENT element(device);
            element.set_path(FIO_PATH(path.string()));
            element.set_bitfield(image);
            element.init_bv_list(0);
            PGMIO_F2P builder(device, device->get_name());
            builder.set_create_pgm_bitstream(programmer);
            builder.set_pgm_mode(element.get_bitstream_mode());
            EXPECT_TRUE(builder.create_bitstream(&element));
            ASSERT_NE(element.get_bv_list(0), nullptr);
            EXPECT_FALSE(element.get_bv_list(0)->empty());
            for (const MSG_RECORD& r : messages.records()) ADD_FAILURE() << r.id << " " << r.text;
        }
    }
}

}  // namespace

}  // namespace synroad_samples_test
