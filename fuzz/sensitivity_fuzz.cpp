// Fuzz target of the sensitivity data: a device's ".seu" definition as the
// loaders read and check it, and a design's region masks, each carried on
// to the sensitivity data of a small grid.
//
// Input layout (missing bytes read as 0):
//   byte 0  the road and the settings (sensitivity_fuzz_support.h): bit 0
//           the masks road, else the archive road; bit 1 the archive's
//           definition read as _NPCF, else _PCF; bit 2 the definition's
//           device without the tagged layout; bit 3 compressed data; bit 4
//           revision 1 forced for one-bit tags; bit 5 always rectangles
//           ignored
//   archive road: the rest is an archive image. As the loaders do, its
//           ".seu" segment is read only when its root is of the chosen
//           kind; a read definition must pass check_tables. An accepted
//           definition on a grid of at most 2^16 bits (and, for _NPCF, with
//           frames along rows, the only form its map data supports) builds
//           the sensitivity data of one region using the grid's every
//           other bit.
//   masks road: byte 1 the number of regions (mod 20), then per region a
//           signed byte for its number, a byte for its mask length (mod 9)
//           and that many mask bytes; the regions' data is built on the
//           small definition of sensitivity_fuzz_support.h (4 mask bytes
//           cover its grid).
// Whatever the bytes, a failure is a TESSALY_EXCEPTION carrying a PDB_ERRC
// (from reading the archive) or a false result with messages; an internal
// error, any other exception, a crash or a leak is a finding.
//
// Seeds: fuzz/corpus/sensitivity/ (masks), and the archives that
// fuzz/sensitivity_seeds.cpp writes at build time (both kinds, a damaged
// and a cut one), which CTest replays beside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "fuzz_internal_error.h"
#include "noticer/noticer.h"
#include "persistdb/persistdb.h"
#include "pgmio_device_export.h"
#include "pgmio_pof2_sys.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_export.h"
#include "pgmio_sensitivity_map_export.h"
#include "prefstore/prefstore.h"
#include "sensitivity_fuzz_support.h"

namespace sensitivity_fuzz {

namespace {

constexpr uint64_t MAX_GRID_BITS = uint64_t{1} << 16;
constexpr uint64_t MAX_SECTION_BYTES = uint64_t{1} << 20;

class INPUT {
public:
    INPUT(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 1;
};

const ZOD_AVOICE* device_for(uint8_t control) {
    return ZOD_AVOICE_INDEX::lookup_device((control & REVISION_1_DEVICE) ? k_revision_1_device : k_tagged_device);
}

void apply_settings(uint8_t control) {
    cfg_test_set_value("pgmio_asd_compress_smh_data", (control & COMPRESS) ? "on" : "off");
    cfg_test_set_value("pgmio_asd_force_smh_rev1", (control & FORCE_REVISION_1) ? "on" : "off");
    cfg_test_set_value("pgmio_asd_ignore_always_regions", (control & IGNORE_ALWAYS) ? "on" : "off");
}

// Whether an accepted definition is small enough to build data for: its
// grid, frame information, offset maps and data blocks.
bool small(const PGMIO_SENSITIVITY_DEFINITION& d) {
    const PGMIO_SENSITIVITY_SCHEME& s = *d.m_sensitivity_scheme;
    return uint64_t{s.m_rows} * s.m_cols <= MAX_GRID_BITS && uint64_t{d.m_frames} * 6 <= MAX_SECTION_BYTES &&
           uint64_t{d.m_offset_map.size()} * d.m_frame_bits * 2 <= MAX_SECTION_BYTES &&
           uint64_t{d.m_sensitivity_data_bytes} * 8 <= MAX_SECTION_BYTES;
}

// Every other bit of the grid.
std::vector<uint8_t> half_used(const PGMIO_SENSITIVITY_SCHEME& s) {
    return std::vector<uint8_t>((uint64_t{s.m_rows} * s.m_cols + 7) / 8, 0x55);
}

template <class KIND>
void archive_road(uint8_t control, const uint8_t* bytes, size_t size, const char* root_type_name) {
    PDB_ARCHIVE archive;
    archive.open_bytes(bytes, size);
    const std::string ext = PDB_DDB_SEG_BASE::extension;
    if (archive.segment_root_type_name(seu_segment(), ext) != root_type_name) return;
    KIND* read = nullptr;
    try {
        pdb_read_ptr(archive, seu_segment(), ext, pdb_fuzz::root_of<KIND>(root_type_name), &read, nullptr, __FILE__,
                     __LINE__, "PGMIO");
    } catch (const TESSALY_EXCEPTION& e) {
        if (!e.is<PDB_ERRC>() || read != nullptr) std::abort();
        return;
    }
    std::unique_ptr<KIND> definition(read);
    if (!definition || !definition->check_tables().empty() || !small(*definition)) return;
    definition->m_device = device_for(control);
    if (definition->m_device == nullptr) return;
    const std::vector<uint8_t> use = half_used(*definition->m_sensitivity_scheme);
    if constexpr (std::is_same_v<KIND, PGMIO_SENSITIVITY_DEFINITION_NPCF>) {
        if (!definition->m_horisontal_frames) return;
        const PGMIO_SENSITIVITY_SCHEME& s = *definition->m_sensitivity_scheme;
        PGMIO_POF2_SENSITIVITY_DATA masks(1);
        std::vector<uint8_t> cram = use;
        masks.add_mask_2D(PGMIO_IPOF2_BITSREF::CRAM, s.m_cols, s.m_rows, 1, cram.data());
        std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> data(pgmio_create_sensitivity_map_data_npcf(&masks));
        definition->create_asd_data(data.get(), 0x5EC0DA7Au);
    } else {
        std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> data(pgmio_create_sensitivity_map_data_pcf(use));
        definition->create_asd_data(data.get(), 0x5EC0DA7Au);
    }
}

void masks_road(uint8_t control, INPUT& in) {
    static const std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> definition = small_definition();
    definition->m_device = device_for(control);
    if (definition->m_device == nullptr) return;
    auto* asd = new PGMIO_ASD_DATA;
    const unsigned regions = in.next() % 20;
    for (unsigned r = 0; r < regions; ++r) {
        const int number = static_cast<int8_t>(in.next());
        std::vector<uint8_t> mask(in.next() % 9);
        for (uint8_t& b : mask) b = in.next();
        asd->m_asd_masks.push_back(new PGMIO_ASD_MASK(mask, number));
    }
    std::unique_ptr<PGMIO_SENSITIVITY_MAP_DATA> data(pgmio_create_sensitivity_map_data_pcf(asd));
    definition->create_asd_data(data.get(), 0x5EC0DA7Au);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t control = size > 0 ? data[0] : 0;
    MSG_RECORDER quiet;
    apply_settings(control);
    fuzz_support::without_internal_errors([&] {
        try {
            if (control & MASKS_ROAD) {
                INPUT in(data, size);
                masks_road(control, in);
            } else if (control & NPCF_KIND) {
                archive_road<PGMIO_SENSITIVITY_DEFINITION_NPCF>(control, data + (size > 0), size - (size > 0),
                                                                "PGMIO_SENSITIVITY_DEFINITION_NPCF");
            } else {
                archive_road<PGMIO_SENSITIVITY_DEFINITION_PCF>(control, data + (size > 0), size - (size > 0),
                                                               "PGMIO_SENSITIVITY_DEFINITION_PCF");
            }
        } catch (const TESSALY_EXCEPTION& e) {
            if (!e.is<PDB_ERRC>()) std::abort();
        }
    });
    cfg_test_clear();
    return 0;
}

}  // namespace sensitivity_fuzz
