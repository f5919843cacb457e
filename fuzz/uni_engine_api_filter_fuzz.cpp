// Fuzz target of the unified JTAG engine's directive readers: the API
// procedure library reader (every line through the statement classifier,
// every "#IF" line through the condition reader, then the whole text
// through the library filter, with a fixed list of APIs in use), and the
// procedure-file filter that copies a procedure file into the output with
// its header directives expanded, against a fixed procedure list.
//
// Input: the library text, then optionally a form feed and the text of a
// procedure file. Internal errors (an unknown directive, "#IF" without a
// condition, a condition word without a letter, "#GENERATE" in the library;
// a directive other than "#GENERATE PROC_HEADER_<listed name>" in a
// procedure file) are the readers' answer to bad data and a clean outcome
// here; the sanitizers catch any cut out of bounds. What the library filter
// copies must be plain lines of the input, each whole; the procedure-file
// filter gives one output line per input line (a header directive becomes
// the header of its procedure) and removes the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "../tests/stapl/uni_engine_test_peer.h"
#include "fuzz_work_dir.h"
#include "noticer/noticer.h"

namespace uni_engine_api_filter_fuzz {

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

// The procedure-file filter on `text`, with MAIN (calling SUB and two
// APIs), SUB, a flagged second SUB and a flagged FLAGGED listed. The file
// is one of the engine's own side files, as the engine's procedure file
// is: the engine reads and removes only files of its side folder.
void filter_proc_file(PGMIO_JTAG_UNI_ENGINE& engine, const std::string& text) {
    const std::string path = PEER::get_temp_file_name(engine, "jam");
    check(!path.empty());
    auto* main = new PGMALGO_INFO_PROC("MAIN", "J300");
    auto* sub = new PGMALGO_INFO_PROC("SUB", "J301");
    main->get_proc_list()->push_back(sub);
    main->get_api_list()->push_back({"SEND_PACKET", "J80"});
    main->get_api_list()->push_back({"ACCESS_DR", ""});
    auto* again = new PGMALGO_INFO_PROC("SUB", "J301");
    again->set_duplicate(true);
    auto* flagged = new PGMALGO_INFO_PROC("FLAGGED", "J302");
    flagged->set_duplicate(true);
    for (PGMALGO_INFO_PROC* proc : {main, sub, again, flagged}) PEER::add_proc(engine, proc);
    PEER::build_proc_headers(engine);

    fuzz_support::write_file(path, text);
    std::ostringstream out;
    PEER::set_output(engine, &out);
    bool copied = false;
    try {
        copied = PEER::filter_and_remove_proc(engine, path);
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION&) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        PEER::set_output(engine, nullptr);
        return;
    }
    PEER::set_output(engine, nullptr);
    check(copied);
    check(!std::filesystem::exists(path));
    const std::string copy = out.str();
    check(copy.empty() || copy.back() == '\n');
    const std::vector<std::string> in_lines = lines_of(text);
    const std::vector<std::string> out_lines = lines_of(copy);
    check(in_lines.size() == out_lines.size());
    for (size_t i = 0; i < in_lines.size(); ++i)
        check(out_lines[i] == in_lines[i] || (in_lines[i].rfind("#GENERATE", 0) == 0 &&
                                              out_lines[i].rfind("PROCEDURE J30", 0) == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_support::WORK_DIR work("uni_engine_api_filter_fuzz_");
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    MSG_RECORDER quiet;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\f');
    const std::string text = input.substr(0, split);
    const std::string proc_text = split == std::string::npos ? std::string() : input.substr(split + 1);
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
    if (split != std::string::npos) filter_proc_file(engine, proc_text);
    return 0;
}

#undef check

}  // namespace uni_engine_api_filter_fuzz
