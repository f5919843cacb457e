// Fuzz target of the unified JTAG engine's API procedure library reader:
// every line through the statement classifier, every "#IF" line through the
// condition reader, then the whole text through the library filter, with a
// fixed list of APIs in use.
//
// Input: the library text. Internal errors (an unknown directive, "#IF"
// without a condition, a condition word without a letter, "#GENERATE") are
// the reader's answer to bad library data and a clean outcome here; the
// sanitizers catch any cut out of bounds. What the filter copies must be
// plain lines of the input, each whole.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/stapl/uni_engine_test_peer.h"
#include "fuzz_work_dir.h"
#include "noticer/noticer.h"

namespace {

using PEER = PGMIO_JTAG_UNI_ENGINE_TEST_PEER;

void check_at(bool ok, int line) {
    if (ok) return;
    std::fprintf(stderr, "uni_engine_api_filter_fuzz: the property of line %d does not hold\n", line);
    std::abort();
}
#define check(ok) check_at((ok), __LINE__)

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::WORK_DIR work("uni_engine_api_filter_fuzz_");
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    MSG_RECORDER quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = lines_of(text);

    PGMIO_JTAG_UNI_ENGINE engine("fuzz.jam");
    const std::vector<JSTR_MAP_ELEMENT> apis = {{"ACCESS_DR", ""}, {"SEND_PACKET", "J80"}, {"GET_FLASH_DATA", ""}};
    PEER::add_apis(engine, &apis);

    for (const std::string& line : lines) {
        try {
            const auto type = PEER::statement_type(engine, line);
            check(type <= PGMIO_JTAG_UNI_ENGINE::ST_GENERATE);
            if (type == PGMIO_JTAG_UNI_ENGINE::ST_IF) {
                bool data_flag = true;
                bool proc_flag = true;
                PEER::process_if(engine, line, data_flag, proc_flag);
                check(!(data_flag && proc_flag));
            }
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION&) {
        }
    }

    const std::string library = (work.path() / "jam2_api.jam").string();
    fuzz_support::write_file(library, text);
    std::ostringstream data_out;
    std::ostringstream proc_out;
    bool filtered = false;
    try {
        filtered = PEER::filter_api(engine, library, data_out, proc_out);
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION&) {
        return 0;
    }
    check(filtered);
    const std::set<std::string> plain(lines.begin(), lines.end());
    for (const std::string& out : {data_out.str(), proc_out.str()}) {
        check(out.empty() || out.back() == '\n');
        for (const std::string& line : lines_of(out)) {
            check(plain.count(line) != 0);
            check(line.empty() || line[0] != '#');
        }
    }
    return 0;
}
