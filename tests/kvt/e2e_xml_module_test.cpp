// brenna installed without vellum's XML module: a run that reads no XML
// (a small conversion) still works, and one that reads a settings file ends
// with the catalog error naming the module it looked for beside libvellum,
// a non-zero exit and no output, not a crash. The installation is the
// build's programs and libraries linked (or copied) into a folder of the
// test's own, in the layout the build uses (pgm/ and platform/).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kvt/brenna_run.h"
#include "support/test_support.h"

namespace e2e_xml_module_test {

namespace {

namespace fs = std::filesystem;

void place(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to);
}

TEST(E2eXmlModule, MissingModuleIsACatalogErrorOnlyForXml) {
    test_support::TempDir dir;
    const fs::path built = fs::path(VELLUM_BRENNA).parent_path();
    const fs::path pgm = dir / "pgm";
    fs::create_directories(pgm);
    fs::create_directories(dir / "platform");
    for (const char* file : {"brenna", "libvellum.so", "libgenshared.so", "libkvt_tree.so", "libtclbind.so"})
        place(built / file, pgm / file);
    place(fs::path(VELLUM_BINARY_DIR) / "platform" / "libvellum_platform.so",
          dir / "platform" / "libvellum_platform.so");
    fs::create_directory_symlink(fs::path(VELLUM_BINARY_DIR) / "devicedb", dir / "devicedb");
    ASSERT_FALSE(fs::exists(pgm / "libvellum_xml.so"));

    const fs::path work = dir / "work";
    fs::create_directories(work);
    test_support::write_text(work / "s.kvt", "<?xml version=\"1.0\"?>\n<KVT version=\"1\"/>\n");
    auto run = [&](const std::vector<std::string>& args) {
        std::string command = "cd " + brenna_run::quote(work.string()) + " && " +
                              brenna_run::quote((pgm / "brenna").string());
        for (const std::string& a : args) command += " " + brenna_run::quote(a);
        command += " >out.txt 2>&1";
        const int status = std::system(command.c_str());
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                              test_support::read_text(work / "out.txt"));
    };

    const auto [small_code, small_text] = run({"-c", brenna_run::sample("synroad.sof"), "out.rbf"});
    EXPECT_EQ(small_code, 0) << small_text;
    EXPECT_TRUE(fs::exists(work / "out.rbf")) << small_text;

    const auto [code, text] = run({"-c", "s.kvt"});
    EXPECT_NE(code, 0) << text;
    EXPECT_NE(code, -1) << text;
    EXPECT_NE(text.find("(210034)"), std::string::npos) << text;
    EXPECT_NE(text.find("Can't load the XML module: " + (pgm / "libvellum_xml.so").string()), std::string::npos)
        << text;
    EXPECT_EQ(text.find("AddressSanitizer"), std::string::npos) << text;
}

}  // namespace

}  // namespace e2e_xml_module_test
