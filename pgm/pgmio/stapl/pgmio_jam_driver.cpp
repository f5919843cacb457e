// PGMIO_JAM's driver: create_output_file and the writer's small members.
#include "pgmio_jam_export.h"

PGMIO_JAM::PGMIO_JAM() = default;
PGMIO_JAM::~PGMIO_JAM() = default;

bool PGMIO_JAM::create_output_file(std::vector<PGM_CHAIN_ELEMENT*>*, const FIO_PATH& path, bool) {
    m_output_path = path;
    return refuse_programming_data();
}

void PGMIO_JAM::set_rmt_upd_file(std::string base_file, bool remote) {
    rmt_upd_file = remote;
    local_upd_file = !remote;
    old_rmt_base_file = std::move(base_file);
}

bool PGMIO_JAM::get_tmp_fname() { return false; }

unsigned int PGMIO_JAM::get_init_count(PGM_CHAIN_ELEMENT*) { return 0; }
