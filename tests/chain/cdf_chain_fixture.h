// Shared set-up of the chain description file tests: devices of the shipped
// synthetic database, SRAM object files written in the test folder by the
// library's own container writer, the chain-element seam bound to recorders
// (the programming-control tree and bit-vector lists are other components'
// work), recorded messages and a fresh device index and JTAG server.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_cdf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_device_export.h"
#include "pgmio_pofio_export.h"
#include "prefstore/prefstore.h"
#include "scanclient/scanclient.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace cdf_fixture {

namespace fs = std::filesystem;

// A chain read or built by a test; deletes its elements.
struct CHAIN {
    std::vector<PGM_CHAIN_ELEMENT*> elements;
    CHAIN() = default;
    CHAIN(const CHAIN&) = delete;
    CHAIN& operator=(const CHAIN&) = delete;
    ~CHAIN() { clear(); }
    void clear() {
        for (PGM_CHAIN_ELEMENT* e : elements) delete e;
        elements.clear();
    }
    size_t size() const { return elements.size(); }
    PGM_CHAIN_ELEMENT* operator[](size_t i) const { return elements[i]; }
};

inline std::string name_of(const PGM_CHAIN_ELEMENT* e) {
    return e != nullptr && e->get_device() != nullptr ? e->get_device()->get_name() : std::string("<none>");
}

class CDF_TEST : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        bji_test_reset();
        ZOD_AVOICE_INDEX::unload();
        PGMIO_CHAIN_ELEMENT_SEAM s;
        s.generate_bv_list = [this](PGM_CHAIN_ELEMENT*, bool) { return m_bv_ok; };
        s.create_pcf_tree = [this](PGM_CHAIN_ELEMENT* e, bool from_device) {
            m_tree_calls.push_back(name_of(e) + (from_device ? "(true)" : "(false)"));
            if (!m_tree_helper.empty()) e->set_helper_path(m_tree_helper);
            return m_tree_ok;
        };
        s.get_helper_filename = [this](const ZOD_AVOICE* device, FIO_PATH* path, bool, bool*,
                                       PGM_HELPER_TYPE_ENUM type) {
            m_helper_calls.push_back(device->get_name() + ":" + std::to_string(type));
            *path = m_helper;
        };
        s.check_mk_integrity = [](PGM_CHAIN_ELEMENT*, bool) { return true; };
        m_seam = std::make_unique<PGMIO_CHAIN_ELEMENT_SEAM_SCOPE>(std::move(s));
    }
    void TearDown() override {
        m_chain.clear();
        m_seam.reset();
        SettingsFixture::TearDown();
        bji_test_reset();
        ZOD_AVOICE_INDEX::unload();
    }

    // Writes an SRAM object file of `device` (96 bits, 16 option bits,
    // scheme 3) into the test folder; its full path.
    std::string write_sof(const std::string& file, const std::string& device = "SYNIMG16") {
        const fs::path at = m_dir / file;
        fs::create_directories(at.parent_path());
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(device);
        EXPECT_NE(d, nullptr) << device;
        PGMIO_BITFIELD image("Programmer", 96, false, 0, false, 0, false, 16, false);
        for (uint64_t i = 0; i < image.get_byte_size(); ++i) image.get_base_address()[i] = uint8_t(i * 37u + 5u);
        image.set_prog_mode(static_cast<PGMIO_CONFIG_SCHEME>(3));
        PGMIO_POFIO pofio(d, "sof");
        EXPECT_TRUE(pofio.write_file(FIO_PATH(at.string()), &image, device, nullptr, nullptr, nullptr, nullptr, 0,
                                     false, false, 0))
            << at;
        return at.string();
    }

    // Writes `text` as a chain file named `file` in the test folder.
    std::string chain_file(const std::string& text, const std::string& file = "chain.cdf") {
        const fs::path at = m_dir / file;
        test_support::write_text(at, text);
        return at.string();
    }

    // PGMIO_CDF::read of `path` into m_chain (emptied first).
    bool read(const std::string& path, PGM_UPDATE_DEVICE_FUNC decide = nullptr, bool missing_as_partial = false) {
        m_chain.clear();
        m_mode = static_cast<PGM_PROGRAMMING_MODE>(-1);
        return PGMIO_CDF::read(FIO_PATH(path), m_mode, m_chain.elements, m_frequency, decide, missing_as_partial);
    }

    std::vector<unsigned> ids() const {
        std::vector<unsigned> out;
        for (const MSG_RECORD& m : m_messages.records()) out.push_back(m.id);
        return out;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const MSG_RECORD& m : m_messages.records()) out.push_back(m.text);
        return out;
    }

    test_support::TempDir m_dir;
    MSG_RECORDER m_messages;
    CHAIN m_chain;
    PGM_PROGRAMMING_MODE m_mode = PGM_PROGRAMMING_MODE_JTAG;
    uint32_t m_frequency = 0;
    bool m_tree_ok = true;
    bool m_bv_ok = true;
    FIO_PATH m_helper{""};
    FIO_PATH m_tree_helper{""};  // a helper path the tree step leaves on the element
    std::vector<std::string> m_tree_calls;
    std::vector<std::string> m_helper_calls;
    std::unique_ptr<PGMIO_CHAIN_ELEMENT_SEAM_SCOPE> m_seam;
};

}  // namespace cdf_fixture
