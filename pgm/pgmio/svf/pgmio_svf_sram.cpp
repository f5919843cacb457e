// The SVF writer's SRAM-FPGA steps: configuration with the whole
// bitstream in one scan, start-up, oscillator bypass and IOCSR reload.
// Called by the file driver.
#include "pgmio_svf_export.h"

#include "pgmio_svf_internal.h"

void PGMIO_SVF::generate_trenn_data() {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::generate_trenn_startup_data() {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::intosc_bypass(bool /*at_end*/) {
    SVF_INTERNAL_ERROR("not built");
}

void PGMIO_SVF::reconfigure_iocsr() {
    SVF_INTERNAL_ERROR("not built");
}
