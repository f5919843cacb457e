// Shared by the SVF writer's operation dispatch and its EEPROM CPLD
// routines: access to a position's element, device, records and register
// images, the fills and waits the routines write, and section banners.
// Position p is a writer position (0 = the element nearest TDO); `text`
// names the internal error of a broken invariant.
#pragma once

#include <cstdint>

#include "pgmio_svf_export.h"

class PGMIO_DEVICE_CONSTANTS;
class PGMIO_PCF_MAPPED_DATA;

namespace svf_cpld {

PGM_CHAIN_ELEMENT* element_at(const PGMIO_SVF& w, unsigned p);
const ZOD_AVOICE* device_at(const PGMIO_SVF& w, unsigned p, const char* text);
// The mapped data of the position's selected record.
PGMIO_PCF_MAPPED_DATA* selected_map(const PGMIO_SVF& w, unsigned p, const char* text);
// The device constants of the position's first record.
const PGMIO_DEVICE_CONSTANTS& constants_at(const PGMIO_SVF& w, unsigned p, const char* text);
// Bits a position's register images hold: the driver's image size when it
// set the file up, else the data-register length its device scan gives the
// position (the address register of the 7kae devices
// and of the 7k part types 685 and 698-701, the word-line select register of
// the other 7k devices; for the 9k routines, which no pass reaches, the
// longest register), and never less than the one byte every position has.
uint64_t image_capacity_bits(const PGMIO_SVF& w, unsigned p);
// Register length of kind `kind` of position p in column `column` (-1: any).
inline unsigned register_bits(PGMIO_SVF& w, unsigned p, int column, unsigned kind) {
    return w.pgmio_pcf_data_get_device_parameter(p, column, kind);
}
// The same in the current column.
inline unsigned register_bits(PGMIO_SVF& w, unsigned p, unsigned kind) {
    return register_bits(w, p, static_cast<int>(w.column_address), kind);
}
// Sets the position's register length to n and clears n bits of its data
// image (and of its mask image when `mask`).
void image_clear(PGMIO_SVF& w, unsigned p, unsigned n, bool mask, const char* text);
// Sets n bits of the position's data image (and of its mask image when
// `mask`) to ones, with the register length n.
void image_ones(PGMIO_SVF& w, unsigned p, unsigned n, bool mask, const char* text);
// Sets or clears one bit of a position's image (w.m_dr_data or
// w.m_dr_mask); a bit at or past the image's capacity is an internal error,
// never a write past the buffer.
void image_put(PGMIO_SVF& w, char** images, unsigned p, uint64_t bit, bool value, const char* text);
// One data scan, TDI only: every position whose register of kind `kind`
// in `column` has 2 bits or more shifts that many bits of `fill` (null:
// zeros; a pattern of fill_bits bits), every other position one 0 bit.
void dr_fill(PGMIO_SVF& w, unsigned kind, int column, const char* fill, uint64_t fill_bits, const char* text);
// The all-ones fill of the writer.
inline const char* ones(const PGMIO_SVF& w) { return w.m_fill_ones; }
// A RUNTEST of the TCKs of wait_us, run and end state IDLE.
void pulse(PGMIO_SVF& w, uint64_t wait_us);
// Instruction load of every taking-part device with its settle wait.
// A settle past 32 bits of microseconds is written whole.
inline void sir(PGMIO_SVF& w, unsigned instruction, uint64_t settle_us) { w.load_ir_long_wait(instruction, settle_us); }
// Section banner: three "!" lines, "!" + title, three "!" lines.
void banner(PGMIO_SVF& w, const char* title);
// Pages the enhanced loader's page streams walk of a flash of `pages`
// pages behind the loader at chain index `index`: the first 4096 of an
// 8192-page flash the setting "pgmio_sfl_8M_support" names by its bit
// `index` (modulo 32), else all of them.
uint64_t sfl_enhanced_pages(uint64_t pages, unsigned index);
// Comment line "!" + text.
void comment_line(PGMIO_SVF& w, const char* text);
// Bit b of a 32-bit word; b past the word is the internal error `text`.
bool word_bit(uint32_t word, uint64_t b, const char* text);

}  // namespace svf_cpld
