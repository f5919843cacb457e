// The per-file GoogleTest environments of a folder's test program
// (file_environment.h): one dispatching environment registered with
// GoogleTest sets up the environment of the files whose tests run.
#include "support/file_environment.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace test_support {

namespace {

class FILE_ENVIRONMENTS : public ::testing::Environment {
public:
    void add(::testing::Environment* env, const char* file) { m_envs[file].reset(env); }

    void SetUp() override {
        // Each selected file's environment; files of one environment class
        // (a shared fixture header's root) agree and need it once.
        std::set<std::string> files;
        const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
        for (int s = 0; s < unit.total_test_suite_count(); ++s) {
            const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
            for (int t = 0; t < suite.total_test_count(); ++t)
                if (suite.GetTestInfo(t)->should_run()) files.insert(suite.GetTestInfo(t)->file());
        }
        // Environment class -> files. By type_info, not by name: the
        // fixture classes of anonymous namespaces share their names.
        std::map<std::type_index, std::vector<std::string>> kinds;
        ::testing::Environment* chosen = nullptr;
        for (const std::string& file : files) {
            const auto found = m_envs.find(file);
            if (found == m_envs.end()) {
                kinds[typeid(void)].push_back(file);
                continue;
            }
            const ::testing::Environment& env = *found->second;
            kinds[typeid(env)].push_back(file);
            chosen = found->second.get();
        }
        if (kinds.size() > 1) {
            std::string text;
            for (const auto& [kind, names] : kinds)
                for (const std::string& name : names) text += "\n  " + name;
            GTEST_FAIL() << "The selected tests need different process-wide environments; run the "
                            "tests of one of these files at a time (--gtest_filter, or ctest -R):"
                         << text;
        }
        m_active = chosen;
        if (m_active) m_active->SetUp();
    }

    void TearDown() override {
        if (m_active) m_active->TearDown();
        m_active = nullptr;
    }

private:
    std::map<std::string, std::unique_ptr<::testing::Environment>> m_envs;
    ::testing::Environment* m_active = nullptr;
};

FILE_ENVIRONMENTS& registry() {
    // Owned by GoogleTest, which deletes its environments at exit.
    static FILE_ENVIRONMENTS* const envs = [] {
        auto* e = new FILE_ENVIRONMENTS;
        ::testing::AddGlobalTestEnvironment(e);
        return e;
    }();
    return *envs;
}

}  // namespace

::testing::Environment* add_file_environment(::testing::Environment* env, const char* file) {
    registry().add(env, file);
    return env;
}

}  // namespace test_support
