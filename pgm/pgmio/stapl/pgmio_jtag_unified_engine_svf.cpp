// The unified JTAG engine's SVF vectors: for each algorithm element, the
// library's algorithms of its keys that are not main keys run first, in key
// order, then its main algorithm once, each writing SVF statements into the
// SVF writer's stream.
//
// Caller: the SVF writer (after building the algorithm elements; jam2_setup
// is not used on this road).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pgmio_format.h"
#include "pgmio_fstream.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "pgmio_jtag_unified_engine_internal.h"

namespace {

// Creates the library's algorithm object of one key for element `index`
// and runs it: check, then generate when the check passed, then finish with
// the combined result. The object is gone afterwards; the run's result is
// returned. A key the library has no object for is an internal error.
bool run_svf_algo(const std::string& key, PGMALGO_ENGINE_TYPE type, const std::vector<PGMALGO_ELEMENT*>* elements,
                  uint32_t index, long tck_frequency, std::ostream* out) {
    const std::unique_ptr<PGMALGO> algo(PGMALGO::create_algo_object(key, elements, index, nullptr, type,
                                                                    PGMALGO_API_SVF, nullptr, nullptr,
                                                                    tck_frequency, out));
    if (algo == nullptr) UNI_ENGINE_INTERNAL_ERROR("algo");
    bool ok = algo->check();
    if (ok) ok = algo->generate();
    algo->finish(ok);
    return ok;
}

}  // namespace

bool PGMIO_JTAG_UNI_ENGINE::svf_create_vectors(std::ostream* outfp, long tck_frequency) {
    if (outfp == nullptr) UNI_ENGINE_INTERNAL_ERROR("outfp");
    pgmio_debug(2, "UNI_ENGINE: create_vectors");

    // The first failed run ends the call: no later key, no main run of that
    // element and no later element runs, so the result names the failure.
    for (size_t i = 0; i < m_algo_elements.size(); ++i) {
        PGMALGO_ELEMENT* element = m_algo_elements[i];
        const std::map<std::string, PGMALGO_ENGINE_TYPE>& keys = *element->get_engine_key_to_type_map();
        pgmio_debug(2, "UNI_ENGINE: element[%zu] engine_key size %zu", i, keys.size());
        if (keys.empty()) continue;

        // The main keys of this element only: a record carried over from an
        // earlier element would run that element's main algorithm here, with
        // its flags ORed into this one's.
        bool main_seen = false;
        uint32_t main_flags = 0;
        std::string main_key;
        PGMALGO_ENGINE_TYPE main_type = PGMALGO_ENGINE_TYPE_NONE;
        for (const auto& [key, type] : keys) {
            pgmio_debug(2, "UNI_ENGINE: \t+ %s (%s)", key.c_str(), PGMALGO_STRING::get_engine_type_name(type));
            const std::unique_ptr<PGMALGO_DB_INFO> info(PGMALGO::get_algo_db_info(key));
            const uint32_t flags = info != nullptr ? info->get_flags() : 0;
            if ((flags & PGMALGO_DB_FLAG_MAIN) != 0) {
                // Only the last main key runs, with the flags of all of them.
                main_seen = true;
                main_flags |= flags;
                main_key = key;
                main_type = type;
            } else if (!run_svf_algo(key, type, &m_algo_elements, static_cast<uint32_t>(i), tck_frequency,
                                     outfp)) {
                return false;
            }
        }
        if (main_seen) {
            element->set_flags(main_flags);
            if (!run_svf_algo(main_key, main_type, &m_algo_elements, static_cast<uint32_t>(i), tck_frequency,
                              outfp))
                return false;
        }
    }
    return true;
}
