// PGMIO_JAM's IEEE 1532 ISC writer and the legal text.
#include <ostream>

#include "pgmio_jam_export.h"

bool PGMIO_JAM::create_isc_file(FIO_PATH) { return refuse_programming_data(); }
void PGMIO_JAM::write_isc_header(std::ostream&, PGM_CHAIN_ELEMENT*) {}
void PGMIO_JAM::write_isc_data(std::ostream&, const char*, PGM_CHAIN_ELEMENT*, bool) {}
void PGMIO_JAM::write_usercode(std::ostream&, PGM_CHAIN_ELEMENT*) {}
void PGMIO_JAM::calculate_crc_ccitt(unsigned short*, const char*, unsigned) {}
void PGMIO_JAM::calulate_1532_crc(const unsigned char*, unsigned&, std::vector<unsigned>&, unsigned) {}
void PGMIO_JAM::pgmio_jam_write_legal_text(std::ostream&, const char*) {}
