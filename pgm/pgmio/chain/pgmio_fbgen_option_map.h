// The programming-control to frame-generator option map: which
// frame-generator option field (NPCF_OB_DATA_TYPE) stands for a
// programming-control option (PGMIO_PCF_OPTIONS_ENUM). A fixed table of 14
// pairs ended by the mark 173, which is never compared.
//
// Internal to vellum. Defined in pgm/pgmio/chain/pgmio_chain_element_options.cpp;
// callers: the chain element's option readers and the conversion engine.
#pragma once

#include "ctrlfiles/ctrlfiles_names.h"
#include "pgmio_enums.h"

// The mapped field; NPCF_OB_DATA_MAX when the option has none (also 173).
NPCF_OB_DATA_TYPE pgmio_pcf_option_to_npcf_ob_data_type(PGMIO_PCF_OPTIONS_ENUM option);
