// PGMIO_JAM's array writer and bit helpers.
#include <ostream>

#include "pgmio_jam_export.h"

void PGMIO_JAM::apl_write_buffer() {}
void PGMIO_JAM::put_apl_data(int, int&) {}
void PGMIO_JAM::put_apl_char(char, int&) {}
void PGMIO_JAM::svf_align_data(const unsigned char*, uint64_t) {}
void PGMIO_JAM::set_bits(uint32_t, uint64_t, unsigned int) {}
unsigned char PGMIO_JAM::reverse_byte(unsigned char byte) { return byte; }
void PGMIO_JAM::write_data(std::ostream&, const unsigned char*, uint64_t, uint64_t) {}
void PGMIO_JAM::make_command(PGMIO_CONF_DMA_INSTRUCTION, uint32_t, uint32_t, unsigned char*) {}
bool PGMIO_JAM::apl_alloc_buffer(char**, unsigned int*, unsigned int) { return false; }
