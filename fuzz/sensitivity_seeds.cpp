// Writes the archive seeds of the sensitivity fuzz target into the folder
// given as argument, each behind the target's first byte: the small
// control-record definition (plain, compressed, on a device without the
// tagged layout, and read as the other kind), a small control-file
// definition with frames along rows, a definition with an offset-map number
// past its maps (refused by check_tables) and an archive cut in half.
//
// Run at build time (fuzz/CMakeLists.txt); CTest replays the folder beside
// fuzz/corpus/sensitivity/, and ./dev fuzz adds it to its seeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "persistdb/persistdb.h"
#include "pgmio_sensitivity_export.h"
#include "sensitivity_fuzz_support.h"

using namespace sensitivity_fuzz;

namespace {

template <class KIND>
std::vector<uint8_t> archive_of(KIND* definition, const char* root_type_name) {
    PDB_ARCHIVE archive;
    archive.open_bytes(nullptr, 0);
    pdb_write_ptr(archive, seu_segment(), PDB_DDB_SEG_BASE::extension, pdb_fuzz::root_of<KIND>(root_type_name), definition, 0,
                  7, 0);
    return archive.bytes();
}

std::vector<uint8_t> pcf_archive(PGMIO_SENSITIVITY_DEFINITION_PCF* d) {
    return archive_of(d, "PGMIO_SENSITIVITY_DEFINITION_PCF");
}

// 4 rows x 8 columns, frames along rows: every frame one data block of the
// one offset map (the always rectangle over the whole grid).
std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_NPCF> npcf_definition() {
    auto* s = new PGMIO_SENSITIVITY_SCHEME;
    s->m_rows = 4;
    s->m_cols = 8;
    s->m_always_rects = {seu_fixture::rect(0, 0, 3, 7)};
    auto d = std::make_unique<PGMIO_SENSITIVITY_DEFINITION_NPCF>(s);
    d->m_horisontal_frames = true;
    d->m_frames = 4;
    d->m_frame_bits = 8;
    for (uint32_t k = 0; k < 8; ++k) d->m_bdata_to_boffset.push_back(k);
    d->m_badd_to_asd_frame = {0, 1, 2, 3};
    d->m_badd_to_offset_map = {0, 0, 0, 0};
    d->m_badd_to_data_offset = {0, 1, 2, 3};
    d->m_offset_map = {std::vector<int32_t>(8, 1)};
    d->m_offset_map_entries = {2};
    d->m_sensitivity_data_bytes = 4;
    d->m_sensitivity_data_bits = 32;
    d->m_header_bits = 256;
    d->m_frame_info_bits = 4 * 48;
    d->m_offset_map_bits = 16 * 8;
    d->m_total_asd_data_size = 256 + 4 * 48 + 16 * 8 + 32 + 32;
    return d;
}

void save(const std::string& dir, const std::string& name, uint8_t control, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (f == nullptr) std::exit(1);
    std::fputc(control, f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_PCF> pcf = small_definition();
    const std::vector<uint8_t> small = pcf_archive(pcf.get());
    save(dir, "pcf_small", 0, small);
    save(dir, "pcf_small_compressed", COMPRESS, small);
    save(dir, "pcf_small_revision_1_device", REVISION_1_DEVICE, small);
    save(dir, "pcf_small_read_as_npcf", NPCF_KIND, small);
    save(dir, "pcf_cut", 0, std::vector<uint8_t>(small.begin(), small.begin() + long(small.size() / 2)));
    pcf->m_badd_to_offset_map[0] = 5;
    save(dir, "pcf_map_number_past_the_maps", 0, pcf_archive(pcf.get()));

    std::unique_ptr<PGMIO_SENSITIVITY_DEFINITION_NPCF> npcf = npcf_definition();
    const std::vector<uint8_t> rows = archive_of(npcf.get(), "PGMIO_SENSITIVITY_DEFINITION_NPCF");
    save(dir, "npcf_rows", NPCF_KIND, rows);
    save(dir, "npcf_rows_compressed", NPCF_KIND | COMPRESS, rows);
    return 0;
}
