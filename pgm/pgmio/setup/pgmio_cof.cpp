// PGMIO_CCF, the conversion setup (pgm/h/pgmio_ccf_export.h): construction
// and destruction, its pages (CCF_PAGE), the page addressing rules and the
// operations on pages, chains, partial-reconfiguration SOF pages, data
// files, flash layout records and rankings. The output dispatch, the
// conversion engine, the flash-image writers, the prechecks and the
// setup-file reader and writer call these.
#include <algorithm>

#include "pgmio_ccf_export.h"
#include "pgmio_cof_internal.h"
#include "prefstore/prefstore.h"

CCF_PAGE::CCF_PAGE(uint32_t n_columns, uint32_t page_flags) : m_n_columns(n_columns), m_page_flags(page_flags) {}

CCF_PAGE::~CCF_PAGE() {
    // Every element goes, encrypting ones too: nobody else holds them, and
    // leaving them would keep their key material in memory for good.
    for (auto& column : m_columns) {
        for (auto it = column.rbegin(); it != column.rend(); ++it) {
            delete *it;
            *it = nullptr;
        }
        column.clear();
    }
}

PGMIO_CCF::PGMIO_CCF(FIO_PATH output_file, std::string device, PGMIO_FILE_OPTIONS* options, unsigned width,
                     unsigned n_pages, bool, double, double, bool, bool)
    : m_file_options(options),
      m_width(width),
      m_n_pages(n_pages),
      m_output_file(std::move(output_file)),
      m_device(std::move(device)) {
    for (auto& page : m_pages) page = new CCF_PAGE(1, 0);
    if (m_device.empty()) m_device = "NONE";
    m_no_dvq_limits = cfg_is_on("pgmw_no_dvq_limits", false);
}

PGMIO_CCF::~PGMIO_CCF() {
    for (auto& page : m_pages) {
        delete page;
        page = nullptr;
    }
    for (auto& page : m_pr_sof_pages) {
        delete page;
        page = nullptr;
    }
}
