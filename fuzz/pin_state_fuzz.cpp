// Fuzz target of the pin-state (".ips") reader: the input is written as a
// file and read into the boundary-scan register of a chain element of the
// shipped device BSRGOR (pins IO1 to IO5). A rejected file must leave the
// register unchanged; an accepted one is written back and must read back
// into an equal register. Internal errors throw and count as findings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"

namespace pin_state_fuzz {

namespace {

using CELL = std::tuple<char, std::string, bool>;

std::vector<CELL> cells(const PGM_JTAG_BSR& bsr) {
    std::vector<CELL> out;
    for (uint32_t i = 0; i < bsr.n_bsr_cells(); ++i) {
        const char* user = bsr.get_user_name(i);
        out.emplace_back(bsr.get_bsr_setting(i), user ? user : "", bsr.get_is_editable(i));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::WORK_DIR work("pin_state_fuzz_");
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    MSG_RECORDER quiet;
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device("BSRGOR");
    if (device == nullptr) {
        MSG_INTERNAL_ERROR::set_throw_for_tests(false);
        return 0;
    }
    const std::string path = (work.path() / "input.ips").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    PGM_CHAIN_ELEMENT element(device);
    PGM_JTAG_BSR* bsr = element.get_jtag_bsr();
    if (bsr != nullptr) {
        const std::vector<CELL> before = cells(*bsr);
        const char default_before = bsr->get_default_bsr_setting();
        if (!element.read_ips_file(FIO_PATH(path))) {
            if (cells(*bsr) != before || bsr->get_default_bsr_setting() != default_before) std::abort();
        } else {
            const std::string again = (work.path() / "again.ips").string();
            if (!element.write_ips_file(FIO_PATH(again))) std::abort();
            PGM_CHAIN_ELEMENT reader(device);
            PGM_JTAG_BSR* other = reader.get_jtag_bsr();
            if (other == nullptr || !reader.read_ips_file(FIO_PATH(again))) std::abort();
            if (cells(*other) != cells(*bsr) || other->get_default_bsr_setting() != bsr->get_default_bsr_setting())
                std::abort();
        }
    }
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    return 0;
}

}  // namespace pin_state_fuzz
