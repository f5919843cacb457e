// The JTAG sequence constants of the flash CPLDs (families RENDLE and
// OLVANV), shared by the two writers that program them: the SVF writer
// (pgmio_svf_rendle.cpp, pgmio_svf_driver.cpp) writes them into its scans,
// the STAPL writer's flash-CPLD section (pgmio_jam_flash_cpld.cpp) declares
// them for the template's procedures, so the two cannot drift apart. The
// functions are defined in pgmio_svf_rendle.cpp.
#pragma once

#include <cstdint>
#include <vector>

class PGM_CHAIN_ELEMENT;
class PGMIO_RENDLE_CONSTANTS;
class ZOD_AVOICE;

namespace pgmio_rendle_jtag {

constexpr unsigned k_address_shift = 0x203;  // the flash address register follows
constexpr unsigned k_program = 0x2F4;        // program the shift word at the address
constexpr unsigned k_read = 0x205;           // read the shift word at the address
constexpr unsigned k_erase = 0x2F2;          // erase the sector at the address
constexpr unsigned k_clamp = 5;              // boundary-scan preload (the IO-sag workaround, the clamp)
constexpr unsigned k_bypass = 1023;          // after the IO-sag workaround's preload
constexpr unsigned k_clamp_settle_us = 5;
constexpr unsigned k_enter_isp = 716;
constexpr unsigned k_enter_isp_clamp = 563;  // in place of k_enter_isp in a device under the ISP clamp
constexpr unsigned k_enter_isp_background = 409;
constexpr unsigned k_exit_isp = 513;
constexpr unsigned k_exit_isp_background = 358;

constexpr unsigned k_shift_bits = 16;       // the shift word every served device has
constexpr unsigned k_done_steps = 4;        // CFM words the done-bit pass programs again
constexpr unsigned k_ufm_sector1 = 256;     // the second UFM sector, after the UFM start
constexpr unsigned k_siid_after_ufm = 32;   // the silicon ids, after the UFM's end
constexpr unsigned k_settle_us = 1;         // after every instruction of the passes
constexpr unsigned k_isp_settle_us = 1000;  // after the ISP entry and exit
constexpr unsigned k_program_pulse_us = 100;
constexpr unsigned k_erase_pulse_ms = 500;

// The address of a device's silicon ids (in shift words).
unsigned siid_address(const PGMIO_RENDLE_CONSTANTS& rdl);

// The bits of the silicon id the device reports (id bit j at index j):
// which stored id, and for OLVANV the software id in its last eight bits.
// Empty when the record holds no ids.
std::vector<bool> expected_siid(const ZOD_AVOICE& device, const PGMIO_RENDLE_CONSTANTS& rdl, bool allow_es);

// Times each UFM sector erase is written for the device (10 for an
// engineering-sample die while the ES setting is on).
unsigned erase_repeat(const ZOD_AVOICE& device, bool allow_es);

// The IO-sag workaround before the ISP entry, without background
// programming: the bits of its boundary-scan preload of the whole chain
// (3 per cell of a flash CPLD whose boundary scan does not use the ISP
// clamp, 1 per other element) and, in `preloaded` (chain order), the
// devices that take the preload instruction. 0 when no device takes it,
// or when a flash CPLD with a boundary scan is programmed in background.
uint64_t io_sag_bits(const std::vector<PGM_CHAIN_ELEMENT*>& chain, std::vector<bool>* preloaded);

// Whether the element asks for its security bit (operation mask bit 0x10
// or the image's security setting).
bool security_requested(const PGM_CHAIN_ELEMENT& element);

}  // namespace pgmio_rendle_jtag
