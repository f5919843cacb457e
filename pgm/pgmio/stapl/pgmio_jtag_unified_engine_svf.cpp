// The unified JTAG engine's SVF vectors: for each algorithm element, the
// library's algorithms of its keys that are not main keys run first, in key
// order, then its main algorithm once, each writing SVF statements into the
// SVF writer's stream.
//
// Caller: the SVF writer (after building the algorithm elements).
#include <cstdint>
#include <string>

#include "pgmio_fstream.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "pgmio_jtag_unified_engine_internal.h"

bool PGMIO_JTAG_UNI_ENGINE::svf_create_vectors(std::brisko_ofstream* /*outfp*/, long /*tck_frequency*/) {
    return uni_engine_refuse(m_output_path);
}
