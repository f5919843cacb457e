// The STAPL template folder: the device database's stapl/ folder, under a
// fixture root and in the build tree, where the build copies the sources of
// data/devicedb/stapl/.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pgmio_stapl_template_folder.h"
#include "support/test_support.h"

namespace stapl_template_folder_test {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::TempDir;

TEST(StaplTemplateFolder, FollowsTheDatabaseRootOnEveryCall) {
    TempDir first;
    TempDir second;
    {
        const ScopedEnv root("VELLUM_DEVICEDB", first.path().string());
        EXPECT_EQ(pgmio_stapl_template_folder(), (first.path() / "stapl").string());
    }
    const ScopedEnv root("VELLUM_DEVICEDB", second.path().string());
    EXPECT_EQ(pgmio_stapl_template_folder(), (second.path() / "stapl").string());
}

// Without a root the build tree's database answers, and its stapl/ holds a
// copy of every source file.
TEST(StaplTemplateFolder, BuildTreeFolderHoldsTheSourceFiles) {
    const ScopedEnv no_root("VELLUM_DEVICEDB", "");
    const fs::path folder = pgmio_stapl_template_folder();
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_TRUE(fs::equivalent(folder, fs::path(VELLUM_BINARY_DIR) / "devicedb" / "stapl")) << folder;

    const fs::path sources = fs::path(VELLUM_SOURCE_DIR) / "data" / "devicedb" / "stapl";
    int n_files = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(sources)) {
        if (!e.is_regular_file()) continue;
        ++n_files;
        const fs::path copy = folder / fs::relative(e.path(), sources);
        ASSERT_TRUE(fs::is_regular_file(copy)) << copy;
        EXPECT_EQ(read_text(copy), read_text(e.path())) << copy;
    }
    EXPECT_GE(n_files, 1);
    EXPECT_TRUE(fs::is_regular_file(folder / "README.md"));
}

}  // namespace stapl_template_folder_test
