// The replaceable calls of the setup-file reader: the checks that a read
// setup must pass (the internal-configuration prechecks and the
// remote-update information of the setup's precheck code).
//
// PGMIO_CCF::read_cof calls the two prechecks after reading a setup of
// configuration schemes 14 to 19, and the handler's post-parse check calls
// get_ru_info for a setup marked as a remote or local update; both go
// through the binding in force (pgmio_cof_seam()). When a binding is empty
// the production call runs: the members
// PGMIO_CCF::precheck_internal_configuration_chain and
// precheck_internal_configuration_page, and the static PGMIO_CCF::get_ru_info.
//
// Tests replace the binding with fakes through PGMIO_COF_SEAM_SCOPE, which
// puts the previous binding back when it ends. An empty std::function in a
// binding behaves as the production call.
//
// Internal to vellum (not exported). The binding object and the production
// calls are defined in pgm/pgmio/setup/pgmio_cof_read.cpp; callers: the
// setup-file reader and the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class PGMIO_CCF;
class PGMIO_BITFIELD;
class PGMIO_FILE_OPTIONS;
class PGMIO_FLASH_MAPPING;
class ZOD_AVOICE;

enum PGMIO_SRAM_ERROR_CODE : uint32_t;

struct PGMIO_COF_SEAM {
    // The chain check of an internal-configuration setup; `reading_setup`
    // is true when the setup-file reader asks.
    std::function<PGMIO_SRAM_ERROR_CODE(PGMIO_CCF* setup, bool reading_setup)>
        precheck_internal_configuration_chain;
    // The page and user-flash check of an internal-configuration setup.
    std::function<PGMIO_SRAM_ERROR_CODE(PGMIO_CCF* setup)> precheck_internal_configuration_page;
    // What the base image of an update says about it, written into
    // `options` (and `mapping`, `page1_address` when not null); `file_name`
    // names the base file in a message. True when the information is
    // complete.
    std::function<bool(const PGMIO_BITFIELD* image, const ZOD_AVOICE* device, PGMIO_FILE_OPTIONS* options,
                       uint8_t& update_mode, bool remote_update, PGMIO_FLASH_MAPPING* mapping,
                       uint32_t* page1_address, std::string file_name)>
        get_ru_info;
};

// The binding in force.
PGMIO_COF_SEAM& pgmio_cof_seam();

// Each production call, for bindings that replace only some of the calls.
PGMIO_SRAM_ERROR_CODE pgmio_cof_seam_production_precheck_internal_configuration_chain(PGMIO_CCF* setup,
                                                                                      bool reading_setup);
PGMIO_SRAM_ERROR_CODE pgmio_cof_seam_production_precheck_internal_configuration_page(PGMIO_CCF* setup);
bool pgmio_cof_seam_production_get_ru_info(const PGMIO_BITFIELD* image, const ZOD_AVOICE* device,
                                           PGMIO_FILE_OPTIONS* options, uint8_t& update_mode, bool remote_update,
                                           PGMIO_FLASH_MAPPING* mapping, uint32_t* page1_address,
                                           std::string file_name);

// Replaces the binding for its lifetime (tests). Calls left empty in
// `binding` behave as the production calls.
class PGMIO_COF_SEAM_SCOPE {
public:
    explicit PGMIO_COF_SEAM_SCOPE(PGMIO_COF_SEAM binding) : m_previous(pgmio_cof_seam()) {
        pgmio_cof_seam() = std::move(binding);
    }
    ~PGMIO_COF_SEAM_SCOPE() { pgmio_cof_seam() = std::move(m_previous); }
    PGMIO_COF_SEAM_SCOPE(const PGMIO_COF_SEAM_SCOPE&) = delete;
    PGMIO_COF_SEAM_SCOPE& operator=(const PGMIO_COF_SEAM_SCOPE&) = delete;

private:
    PGMIO_COF_SEAM m_previous;
};
