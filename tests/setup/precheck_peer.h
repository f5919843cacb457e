// Test peer of the setup prechecks: the private checks of PGMIO_CCF, called
// one at a time by the precheck tests.
#pragma once

#include "pgmio_ccf_export.h"

struct PGMIO_CCF_PRECHECK_PEER {
    static PGMIO_SRAM_ERROR_CODE file_type(PGMIO_CCF& setup) { return setup.precheck_file_type(); }
    static PGMIO_SRAM_ERROR_CODE pld_mode(PGMIO_CCF& setup) { return setup.precheck_pld_mode(); }
    static PGMIO_SRAM_ERROR_CODE cfg_device(PGMIO_CCF& setup) { return setup.precheck_cfg_device(); }
    static PGMIO_SRAM_ERROR_CODE asc_device(PGMIO_CCF& setup, const ZOD_AVOICE* device, GFPDB_MGR* mgr) {
        return setup.precheck_asc_device(device, mgr);
    }
    static PGMIO_SRAM_ERROR_CODE lcv2_device(PGMIO_CCF& setup, const ZOD_AVOICE* device) {
        return setup.precheck_lcv2_device(device);
    }
    static PGMIO_SRAM_ERROR_CODE cfi_device(PGMIO_CCF& setup, const ZOD_AVOICE* device) {
        return setup.precheck_cfi_device(device);
    }
    static PGMIO_SRAM_ERROR_CODE galloch_device(PGMIO_CCF& setup, const ZOD_AVOICE* device) {
        return setup.precheck_galloch_device(device);
    }
};
