// A chain for the STAPL writer's NOTE, GLOBAL and TEMP sections, built
// without the driver: elements read from copies of the sample files (their
// modification time fixed), elements of a device without a file, and key-
// programming elements with an image made here. The writer gets the chain
// and the infos (reverse chain order) as the driver hands them over.
//
// The clock is fixed and TZ is UTC while a test runs. Device constants that
// the shipped records leave out are installed for a test by
// RECORD_CONSTANTS and taken away again when it ends.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_pcf_info_export.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace jam_chain {

namespace fs = std::filesystem;

// Tue Mar 05 09:07:03 2024 UTC: the run's clock.
inline constexpr std::time_t k_now = 1709629623;
// Fri Dec 31 23:59:59 1999 UTC: the sample copies' modification time.
inline constexpr std::time_t k_file_time = 946684799;

// Geometry a test gives a device's record.
struct GEOMETRY {
    uint32_t mode = 0;
    int32_t jam_device_type = 0;
    int32_t adsr = 0;
    int32_t mcsc = 0;
    int32_t wlsr = 0;
    uint32_t dr_length = 0;
    uint32_t condone_index = 0;
    uint32_t nstatus_index = 0;
};

// Installs device constants (and the JTAG constants' lengths) on record
// `index` of a device's cached records for the object's life; the record's
// own values come back afterwards. The records are the process's, so every
// test that installs takes them away again.
class RECORD_CONSTANTS {
public:
    // Takes the record's device constants away instead.
    struct REMOVE {};
    RECORD_CONSTANTS(const ZOD_AVOICE* device, size_t index, REMOVE) : RECORD_CONSTANTS(device, index, GEOMETRY{}, true) {}
    RECORD_CONSTANTS(const ZOD_AVOICE* device, size_t index, const GEOMETRY& g, bool remove = false) : m_remove(remove) {
        const std::vector<PGMIO_PCF_FILE_INFO*>* records = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
        if (records == nullptr || index >= records->size()) {
            ADD_FAILURE() << device->get_name() << " has no record " << index;
            return;
        }
        m_record = (*records)[index];
        m_old_device = m_record->m_device_constants;
        m_record->m_device_constants = new PGMIO_DEVICE_CONSTANTS(g.mode, g.jam_device_type, false, false, 0, 0, 0,
                                                                 g.adsr, 0, g.mcsc, g.wlsr, 0, 0, 0, 0, nullptr);
        if (m_remove) {
            delete m_record->m_device_constants;
            m_record->m_device_constants = nullptr;
        }
        if (m_record->m_jtag_constants == nullptr) {
            m_record->m_jtag_constants = new PGMIO_JTAG_CONSTANTS(0, 0, 0, nullptr, 0);
            m_own_jtag = true;
        }
        PGMIO_JTAG_CONSTANTS* j = m_record->m_jtag_constants;
        m_old_jtag[0] = j->m_dr_length;
        m_old_jtag[1] = j->m_condone_index;
        m_old_jtag[2] = j->m_nstatus_index;
        j->m_dr_length = g.dr_length;
        j->m_condone_index = g.condone_index;
        j->m_nstatus_index = g.nstatus_index;
    }
    ~RECORD_CONSTANTS() {
        if (m_record == nullptr) return;
        delete m_record->m_device_constants;
        m_record->m_device_constants = m_old_device;
        if (m_own_jtag) {
            delete m_record->m_jtag_constants;
            m_record->m_jtag_constants = nullptr;
        } else {
            m_record->m_jtag_constants->m_dr_length = m_old_jtag[0];
            m_record->m_jtag_constants->m_condone_index = m_old_jtag[1];
            m_record->m_jtag_constants->m_nstatus_index = m_old_jtag[2];
        }
    }
    RECORD_CONSTANTS(const RECORD_CONSTANTS&) = delete;
    RECORD_CONSTANTS& operator=(const RECORD_CONSTANTS&) = delete;

private:
    bool m_remove = false;
    PGMIO_PCF_FILE_INFO* m_record = nullptr;
    PGMIO_DEVICE_CONSTANTS* m_old_device = nullptr;
    bool m_own_jtag = false;
    uint32_t m_old_jtag[3] = {0, 0, 0};
};

class JamChainFixture : public test_support::SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        if (const char* tz = std::getenv("TZ")) m_old_tz = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        gen_test_set_current_time(k_now);
    }
    void TearDown() override {
        m_jam.reset();
        m_chain.clear();
        m_elements.clear();
        // Last installed first: two installs on one record restore the
        // record's own constants only in reverse order.
        while (!m_constants.empty()) m_constants.pop_back();
        gen_test_set_current_time(0);
        if (m_old_tz)
            ::setenv("TZ", m_old_tz->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        SettingsFixture::TearDown();
    }

    static const ZOD_AVOICE* device(const std::string& name) {
        const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
        EXPECT_NE(d, nullptr) << name;
        return d;
    }

    // A copy of sample `name` in the test's folder (named `as` when given),
    // modified at k_file_time, read into a new element.
    PGM_CHAIN_ELEMENT* add_file(const std::string& name, const std::string& as = "") {
        const fs::path source = m_samples / name;
        EXPECT_TRUE(fs::exists(source)) << source << " is missing: build the `samples` target";
        const fs::path copy = m_dir / (as.empty() ? name : as);
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
        const struct timespec times[2] = {{k_file_time, 0}, {k_file_time, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>();
        e->set_path(FIO_PATH(copy.string()));
        EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e.get(), true, nullptr, true)) << name;
        return keep(std::move(e));
    }

    // An element of the device without a programming file.
    PGM_CHAIN_ELEMENT* add_device(const std::string& name) {
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device(name));
        EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e.get(), true, nullptr, false)) << name;
        return keep(std::move(e));
    }

    // A key-programming element ("<name>.ekp" in the test's folder, not
    // written) whose image has the given fuse and key bit counts.
    PGM_CHAIN_ELEMENT* add_key(const std::string& name, uint32_t fuse_bits, uint32_t key_bits) {
        const ZOD_AVOICE* d = device(name);
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(d);
        PGMIO_BITFIELD image("key", 64, false, 0, false, 0, false, 0, false);
        image.set_n_fuse_bits(fuse_bits);
        image.set_n_key_bits(key_bits);
        PGM_CHAIN_ELEMENT::create_chain_element(e.get(), d, &image, false);
        e->set_path(FIO_PATH((m_dir / (name + ".ekp")).string()));
        e->create_pcf_tree(true);
        return keep(std::move(e));
    }

    // Gives the element's device the geometry for the rest of the test.
    void geometry(const PGM_CHAIN_ELEMENT* e, const GEOMETRY& g, size_t record = 0) {
        geometry(e->get_device(), g, record);
    }
    void geometry(const ZOD_AVOICE* d, const GEOMETRY& g, size_t record = 0) {
        m_constants.push_back(std::make_unique<RECORD_CONSTANTS>(d, record, g));
    }
    // Takes the device constants of the element's record away for the rest
    // of the test.
    void no_geometry(const PGM_CHAIN_ELEMENT* e, size_t record = 0) {
        m_constants.push_back(
            std::make_unique<RECORD_CONSTANTS>(e->get_device(), record, RECORD_CONSTANTS::REMOVE{}));
    }

    // The writer over the chain built so far, as the driver sets it up.
    PGMIO_JAM& jam() {
        if (!m_jam) {
            m_jam = std::make_unique<PGMIO_JAM>();
            m_infos.clear();
            for (auto it = m_chain.rbegin(); it != m_chain.rend(); ++it) m_infos.push_back((*it)->get_pcf_info());
            m_jam->m_device_chain = &m_chain;
            m_jam->n_files = static_cast<unsigned>(m_chain.size());
            m_jam->tree_info_pp = m_infos.data();
        }
        return *m_jam;
    }

    // Drops the writer, so the next jam() sees the chain as it is now.
    void reset_writer() { m_jam.reset(); }

    std::string notes(int flags) {
        std::ostringstream out;
        jam().jam2_generate_notes(flags, out);
        return out.str();
    }
    std::string global_data() {
        std::ostringstream out;
        EXPECT_TRUE(jam().jam2_generate_global_data(out));
        return out.str();
    }
    std::string temp_data() {
        std::ostringstream out;
        EXPECT_TRUE(jam().jam2_generate_temp_data(out));
        return out.str();
    }

    // The full path of a sample copy, as the notes name it.
    std::string copy_path(const std::string& name) const { return FIO_PATH((m_dir / name).string()).fullpath(); }

    std::vector<PGM_CHAIN_ELEMENT*> m_chain;
    // The build's sample folder; each test file sets it (the build gives its
    // folder only to the files that name it).
    fs::path m_samples;

private:
    PGM_CHAIN_ELEMENT* keep(std::unique_ptr<PGM_CHAIN_ELEMENT> e) {
        m_chain.push_back(e.get());
        m_elements.push_back(std::move(e));
        return m_chain.back();
    }

    test_support::TempDir m_tmp;
    fs::path m_dir = m_tmp.path();
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_elements;
    std::vector<std::unique_ptr<RECORD_CONSTANTS>> m_constants;
    std::vector<PGMIO_PCF_INFO*> m_infos;
    std::unique_ptr<PGMIO_JAM> m_jam;
    std::optional<std::string> m_old_tz;
};

// The value of one NOTE ("" when the note is absent; "<absent>" is never a
// value, so tests compare with it).
inline std::string note(const std::string& text, const std::string& key) {
    const std::string head = "NOTE \"" + key + "\" \"";
    const size_t at = text.find(head);
    if (at == std::string::npos) return "<absent>";
    const size_t start = at + head.size();
    return text.substr(start, text.find("\";\n", start) - start);
}

// The text after "<type> <name>" up to ";" of one declaration, e.g.
// "[2] = 1, 2" for "INTEGER A12[2] = 1, 2;"; "<absent>" when not declared.
inline std::string declaration(const std::string& text, const std::string& name) {
    for (const char* type : {"INTEGER ", "BOOLEAN "}) {
        const std::string head = std::string(type) + name;
        size_t at = text.find(head);
        while (at != std::string::npos) {
            const size_t after = at + head.size();
            if ((at == 0 || text[at - 1] == '\n') && after < text.size() && (text[after] == '[' || text[after] == ' '))
                return text.substr(after, text.find(";\n", after) - after);
            at = text.find(head, at + 1);
        }
    }
    return "<absent>";
}

// The size part ("[n]") of the declaration of `name` in `text`, whatever its
// initial values.
inline std::string declared_size(const std::string& text, const std::string& name) {
    const std::string d = declaration(text, name);
    return d.substr(0, d.find(']') + 1);
}

// The declaration the writer gives a Boolean array of `bits` zeros: the
// hexadecimal form, a line feed after every 64 digits but the last.
inline std::string zero_array(const std::string& name, uint64_t bits) {
    std::string text = "BOOLEAN " + name + "[" + std::to_string(bits) + "] = $\n";
    const uint64_t digits = (bits + 3) / 4;
    for (uint64_t i = 1; i <= digits; ++i) text += i % 64 == 0 && i != digits ? "0\n" : "0";
    return text + ";\n";
}

}  // namespace jam_chain
