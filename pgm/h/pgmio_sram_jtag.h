// The JTAG instruction codes of SRAM-FPGA configuration, shared by the two
// writers that configure such devices over JTAG: the SVF writer writes them
// into its scans, the STAPL writer declares them in its configuration
// section for the template's procedures.
#pragma once

namespace pgmio_sram_jtag {

constexpr unsigned k_configure = 0x002;           // the bitstream shift follows
constexpr unsigned k_startup = 0x003;             // start-up of all configured devices
constexpr unsigned k_read_status = 0x004;         // the status register that carries CONF_DONE
constexpr unsigned k_after_iocsr = 0x006;         // after an IOCSR load
constexpr unsigned k_config_io = 0x00D;           // CONFIG_IO
constexpr unsigned k_pre_config = 0x281;          // before configuration, with a one-second settle
constexpr unsigned k_osc_bypass_before = 0x2EE;   // internal-oscillator bypass, before configuration
constexpr unsigned k_osc_bypass_at_end = 0x1EE;   // internal-oscillator bypass, at the end

}  // namespace pgmio_sram_jtag
