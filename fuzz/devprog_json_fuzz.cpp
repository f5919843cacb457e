// Fuzz target: pgmio_devprog_parse over arbitrary bytes. A refusal must be
// one of the JSON reader's exceptions (or std::out_of_range); anything else
// escaping, a crash or a sanitizer report is a failure. An accepted
// description must hold at most the five sections in their fixed order, give
// std::out_of_range past its end, and print.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "pgmio_devprog_export.h"
#include "pgmio_pof2_sys.h"

namespace devprog_json_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::unique_ptr<PGMIO_IPOF2_DEVPROG> d;
    try {
        d.reset(pgmio_devprog_parse(in));
    } catch (const PGMIO_JSON_EXCEPTION&) {
        return 0;
    } catch (const std::out_of_range&) {
        return 0;
    }
    if (d == nullptr) std::abort();

    // Sections come as CRAM, ERAM, OPTION, IO_CSR, AUX_CSR, each at most once.
    static const int kOrder[] = {2, 4, 0, 3, 5};
    const int count = d->get_bitsdef_count();
    if (count < 0 || count > 5) std::abort();
    int next = 0;
    for (int i = 0; i < count; ++i) {
        const PGMIO_IPOF2_BITSDEF* def = d->get_bitsdef(i);
        const int section = def->get_section();
        while (next < 5 && kOrder[next] != section) ++next;
        if (next == 5) std::abort();
        ++next;
        if (def->has_2D() &&
            static_cast<uint64_t>(def->get_num_data_bits()) * def->get_num_add_bits() != def->get_n_bits())
            std::abort();
    }
    try {
        d->get_bitsdef(count);
        std::abort();
    } catch (const std::out_of_range&) {
    }
    std::ostringstream out;
    out << *d;
    if (out.str().empty()) std::abort();
    return 0;
}

}  // namespace devprog_json_fuzz
