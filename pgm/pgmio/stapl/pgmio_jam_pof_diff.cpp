// The production hand-over of the programmer-object difference writer's JAM
// road (h/pgmio_pof_diff_seam.h): the difference page's one-element chain is
// written by a default STAPL writer set up for a remote or local update.
#include "pgmio_jam_export.h"
#include "pgmio_pof_diff_seam.h"

bool pgmio_pof_diff_write_jam(std::vector<PGM_CHAIN_ELEMENT*>& chain, const FIO_PATH& diff_path, uint32_t page1_addr,
                              const std::string& base_file, bool remote_update) {
    PGMIO_JAM writer;
    writer.set_page1_addr(page1_addr);
    writer.set_rmt_upd_file(base_file, remote_update);
    return writer.create_output_file(&chain, diff_path, false);
}
