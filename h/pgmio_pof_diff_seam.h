// The hand-over of the programmer-object difference writer's JAM road to the
// JAM writer. The difference writer builds a one-element chain whose element
// holds the device, an all-ones image carrying the difference page (and the
// option bits for a remote update), the conversion's output path and its
// file time, and hands it over with the page-1 address, the base file and
// the remote flag.
//
// The binding in force is pgmio_pof_diff_jam_writer(); while it is empty the
// JAM road runs the production call pgmio_pof_diff_write_jam. The seam stays
// because the call runs against the rooms' direction (the image room hands
// over to the STAPL writer). Tests bind recorders.
//
// Internal to vellum. The binding is defined in
// pgm/pgmio/image/pgmio_pof_diff.cpp, the production call in
// pgm/pgmio/stapl/pgmio_jam_pof_diff.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pathkit/pathkit.h"

class PGM_CHAIN_ELEMENT;

using PGMIO_POF_DIFF_JAM_WRITER =
    std::function<bool(std::vector<PGM_CHAIN_ELEMENT*>& chain, const FIO_PATH& diff_path, uint32_t page1_addr,
                       const std::string& base_file, bool remote_update)>;

PGMIO_POF_DIFF_JAM_WRITER& pgmio_pof_diff_jam_writer();

// The production hand-over: a default PGMIO_JAM with the page-1 address
// (set_page1_addr), the base file and the remote flag (set_rmt_upd_file)
// writes the chain to diff_path (create_output_file with false); its result.
bool pgmio_pof_diff_write_jam(std::vector<PGM_CHAIN_ELEMENT*>& chain, const FIO_PATH& diff_path, uint32_t page1_addr,
                              const std::string& base_file, bool remote_update);
