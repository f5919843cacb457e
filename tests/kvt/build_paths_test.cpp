// What the built programs say about where they were built: internal errors
// of vellum, the platform library and brenna name their source by its fixed
// component name, and brenna, libvellum and the build's other libraries that
// brenna loads hold neither the source folder nor the build folder.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "brenna_run.h"
#include "kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "pgm_bit_array.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_bsr_doc.h"
#include "pgmio_file_options.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_sensitivity_export.h"
#include "progshared/progshared_xml.h"
#include "support/test_support.h"
#include "tree/dor_ezozez_xml_kvt_kvt.h"

namespace build_paths_test {

namespace {

namespace fs = std::filesystem;

// ---- Internal errors ---------------------------------------------------------------------------

struct SOURCE_CASE {
    const char* source;  // the file name the internal error must carry
    const char* module;
    std::function<void()> run;
};

// The file an internal error of `run` names, or "<none>".
std::string internal_error_file(const SOURCE_CASE& c) {
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    std::string file = "<none>";
    try {
        c.run();
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.module, c.module) << c.source;
        file = e.file;
    }
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    return file;
}

TEST(BuildPaths, InternalErrorsNameTheirComponentSource) {
    const unsigned char bytes[2] = {0, 0};
    const SOURCE_CASE cases[] = {
        {"pgm/pgmio/pgm_bit_array", "PGMIO", [&] { PGM_BIT_ARRAY a(bytes, UINT_MAX, 0); }},
        {"pgm/pgmio/pgmio_file_options", "PGMIO",
         [] { PGMIO_OPTION o(PGMIO_PCF_OPTIONS_ENUM(1), true, 2); }},
        {"pgm/pgmio/pgmio_sensitivity_definition", "PGMIO", [] { PGMIO_SENSITIVITY_DEFINITION_PCF d(nullptr); }},
        {"pgm/pgmio/pgmio_jtag_info", "PGMIO",
         [] {
             PGM_JTAG_INFO a(4, true, 1, 3, 0);
             PGM_JTAG_INFO b(4, true, 1, 3, 0);
             a = b;
         }},
        {"pgm/pgmio/pgmio_bitfield", "PGMIO",
         [] {
             PGMIO_BITFIELD image("test", 64, false, 0, false, 0, false, 0, false);
             image.set_clamp_vector(nullptr);
         }},
        {"pgm/pgmio/pgmio_bsr_doc", "PGMIO", [] { PGMIO_BSR_DOC doc(nullptr, FIO_PATH("x.ips")); }},
        {"platform/progshared/progshared_xml", "KVT_CMD",
         [] { DOR_EZOZEZ_XML_ATTRIBUTE a("", "", "", 0, 0, nullptr); }},
        {"pgm/kvt/tree/dor_ezozez_xml_kvt_kvt", "KVT_CMD",
         [] {
             DOR_EZOZEZ_XML_KVT_KVT tree(521);
             DOR_EZOZEZ_XML_ELEMENT child(335, 335, 0, 0, "", "", nullptr);
             tree.group_child(&child, true, true);  // from the empty settings group
         }},
        {"pgm/kvt/kvt_cmd_list", "KVT_CMD", [] { KVT_CMD_TEST_ACCESS::format_option_string("x", ""); }},
        {"pgm/kvt/kvt_cmd_framework", "KVT_CMD", [] { KVT_CMD_TEST_ACCESS::f().set_tcl_mode(); }},
    };
    for (const SOURCE_CASE& c : cases) EXPECT_EQ(internal_error_file(c), c.source);
}

// ---- Built binaries ----------------------------------------------------------------------------

// Lines of `command`'s standard output.
std::vector<std::string> output_lines(const std::string& command) {
    std::vector<std::string> lines;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return lines;
    char buffer[4096];
    std::string line;
    while (fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        line += buffer;
        if (line.back() != '\n') continue;
        line.pop_back();
        lines.push_back(line);
        line.clear();
    }
    return lines;
}

bool is_under(const fs::path& file, const fs::path& folder) {
    const fs::path rel = file.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

// brenna, libvellum, the XML module it loads beside itself and the
// libraries of this build that brenna loads.
std::set<fs::path> user_binaries() {
    std::set<fs::path> files = {fs::canonical(VELLUM_BRENNA), fs::canonical(VELLUM_LIBVELLUM),
                                fs::canonical(fs::path(VELLUM_LIBVELLUM).parent_path() / "libvellum_xml.so")};
    const fs::path build = fs::canonical(VELLUM_BINARY_DIR);
    // "\tlibx.so => /path/libx.so (0x...)"
    for (const std::string& line : output_lines("ldd " + brenna_run::quote(VELLUM_BRENNA))) {
        const auto arrow = line.find(" => /");
        if (arrow == std::string::npos) continue;
        const auto start = arrow + 4;
        const auto end = line.find(" (", start);
        const fs::path lib = fs::canonical(line.substr(start, end == std::string::npos ? end : end - start));
        if (is_under(lib, build)) files.insert(lib);
    }
    return files;
}

// The runs of printable characters of `bytes` (as strings(1) finds them)
// that contain `needle`. A string in a binary need not follow a NUL: the
// sanitizers' records put a path right after their binary fields.
std::set<std::string> strings_holding(const std::vector<uint8_t>& bytes, const std::string& needle) {
    std::set<std::string> found;
    const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto printable = [&](size_t i) {
        const auto c = static_cast<unsigned char>(text[i]);
        return c >= 0x20 && c < 0x7F;
    };
    for (size_t at = text.find(needle); at != std::string::npos;) {
        size_t from = at;
        while (from > 0 && printable(from - 1)) --from;
        size_t end = at + needle.size();
        while (end < text.size() && printable(end)) ++end;
        found.insert(text.substr(from, end - from));
        at = text.find(needle, end);
    }
    return found;
}

// Sanitizer instrumentation records the path of each file it instruments as
// the compiler was given it, and no compiler flag of GCC 12 maps it. It is
// no part of a user's binary (the release build has no sanitizers), so in a
// sanitized build a string that is exactly such a file path is let through;
// anything else holding the folders (a run path, a path inside a message) is
// not. (A build through ccache with a base folder hands the compiler
// relative paths, so these strings appear only in builds without one, such
// as a clean clone's.)
bool sanitizer_file_path(const std::string& s) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
    return is_under(fs::path(s), VELLUM_SOURCE_DIR) && fs::is_regular_file(s);
#else
    (void)s;
    return false;
#endif
}

// What a user runs holds no folder of the build machine. Debug information
// (of the Debug build only) is stripped first: the release build carries
// none, and a debugger needs the real source paths.
TEST(BuildPaths, BuiltBinariesHoldNoBuildFolder) {
    test_support::TempDir dir;
    const std::set<fs::path> binaries = user_binaries();
    ASSERT_GE(binaries.size(), 4u) << "ldd found none of the build's libraries beside libvellum";
    for (const fs::path& binary : binaries) {
        const fs::path stripped = dir / binary.filename().string();
        const std::string command =
            "objcopy --strip-debug " + brenna_run::quote(binary.string()) + " " + brenna_run::quote(stripped.string());
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::vector<uint8_t> bytes = test_support::read_bytes(stripped);
        for (const std::string& folder : {std::string(VELLUM_SOURCE_DIR), std::string(VELLUM_BINARY_DIR)}) {
            for (const std::string& s : strings_holding(bytes, folder))
                if (!sanitizer_file_path(s)) ADD_FAILURE() << binary.filename() << " holds \"" << s << "\"";
        }
    }
}

}  // namespace

}  // namespace build_paths_test
