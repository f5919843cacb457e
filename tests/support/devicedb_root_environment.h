// A device-database fixture root for a whole test program: a GoogleTest
// environment that writes a root into a temporary folder (build(), given by
// each fixture: the database builder's output plus any extra tables), points
// VELLUM_DEVICEDB at it and drops the cached tables and the device index, and
// at the end puts the previous VELLUM_DEVICEDB back.
//
// One root per program because the programming-control data server keeps
// what it read for the process. Used by the boundary-scan and HPS IOCSR test
// fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "devicedb/devicedb_tables.h"
#include "pgmio_device_export.h"
#include "support/test_support.h"

namespace test_support {

class DEVICEDB_ROOT_ENVIRONMENT : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* old = std::getenv("VELLUM_DEVICEDB")) m_old = old;
        build(m_dir.path());
        ::setenv("VELLUM_DEVICEDB", m_dir.path().c_str(), 1);
        devicedb_tables_reload();
        ZOD_AVOICE_INDEX::unload();
    }
    void TearDown() override {
        ZOD_AVOICE_INDEX::unload();
        if (m_old)
            ::setenv("VELLUM_DEVICEDB", m_old->c_str(), 1);
        else
            ::unsetenv("VELLUM_DEVICEDB");
        devicedb_tables_reload();
    }

protected:
    // Writes the root's files into `root`.
    virtual void build(const std::filesystem::path& root) = 0;

private:
    TempDir m_dir;
    std::optional<std::string> m_old;
};

}  // namespace test_support
