// The parallel flash loader's JTAG instruction set as the template's loader
// procedures drive it: the device instructions that open the loader's
// instruction and data paths, the loader's command register and commands,
// the page the data register holds and the waits. The STAPL writer's
// parallel-flash section (pgmio_jam_pfl.cpp) declares them for the template
// (data/devicedb/stapl/jam2.jam, docs/stapl-templates.md); no SVF file
// programs a parallel flash, so this header has one reader.
//
// The loader sits behind the host device's instruction register like the
// serial flash loader: the host's instruction path selects one of the
// loader's registers by its node id (the section's V390 for the command
// register, V391 for the data register, V389 bits wide), the host's data
// path then shifts that register.
#pragma once

#include <cstdint>

#include "pgmio_sfl_loader.h"

namespace pgmio_pfl_jtag {

// The host's instructions that reach a loader: the same paths the serial
// flash loader uses.
constexpr unsigned k_instruction_ir = pgmio_sfl_loader::k_instruction_ir;
constexpr unsigned k_data_ir = pgmio_sfl_loader::k_data_ir;

// The width of a node id in the loader's instruction path.
constexpr unsigned k_node_bits = 5;

// The command register: the command in bits 0-7, the flash byte address in
// bits 8-39 (least significant bit first).
constexpr unsigned k_command_bits = 40;
constexpr unsigned k_opcode_bits = 8;

// Commands. Program and read start at the address; the loader's address
// then advances by one page after every data-register scan.
constexpr unsigned k_bulk_erase = 0x01;
constexpr unsigned k_program = 0x02;
constexpr unsigned k_read = 0x03;

// The flash's status: after command k_read_status the data register's first
// k_status_bits bits hold the flash's status byte, which the next data scan
// shifts out. A flash that is ready and has no error reads k_status_ready
// under k_status_mask: ready (bit 7) 1, the erase, program and supply error
// bits (5, 4, 3) and the block-lock bit (1) 0. The read checks that the
// loader answers before the flash work and that a bulk erase succeeded; a
// chain held at ones or at zeros fails it.
constexpr unsigned k_read_status = 0x05;
constexpr unsigned k_status_bits = 8;
constexpr unsigned k_status_ready = 0x80;
constexpr unsigned k_status_mask = 0xBA;

// The data register holds one flash page (256 bytes), the page the data
// arrays are laid out in.
constexpr uint64_t k_page_bits = 2048;

// Waits in microseconds: after every instruction, after a page is shifted
// for programming, and after the bulk erase.
constexpr unsigned k_settle_us = 1;
constexpr unsigned k_page_program_us = 1000;
constexpr unsigned k_bulk_erase_us = 20000000;

}  // namespace pgmio_pfl_jtag
