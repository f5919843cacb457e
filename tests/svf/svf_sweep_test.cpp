// The SVF writer over every shipped device it serves: an object file for
// each device whose first programming-control record is of the OLVAN7000
// (class word 1), OLVAN7000AE (8) or LCV (16) class, and each SRAM sample
// object file of the build, each written alone in a chain of one. A file
// either is written whole (OpenOCD accepts it, it ends with "STATE IDLE;")
// or is refused with a catalog message and leaves nothing; no device stops
// the writer with an internal error.
#include <gtest/gtest.h>

#include <cctype>
#include <iostream>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_svf_export.h"
#include "support/database_object_file.h"
#include "support/openocd_svf.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace svf_sweep_test {

namespace {

namespace fs = std::filesystem;

// What writing one file came to.
struct OUTCOME {
    bool written = false;
    std::string internal_error;              // empty: none
    std::vector<unsigned> error_ids;         // catalog errors posted
    std::string problem;                     // empty: the file, or its absence, is sound
    bool unreadable = false;                 // the object file gives no chain element
    std::string messages;                    // every message posted, one a line
};

class SvfSweep : public test_support::SettingsFixture {
protected:
    // Writes `out` for a chain holding the element of `object_file`, at the
    // chain's own maximum frequency, as the output dispatch does with
    // automatic options.
    OUTCOME write_svf(const fs::path& object_file, const fs::path& out) {
        OUTCOME o;
        MSG_RECORDER recorder;
        try {
            PGM_CHAIN_ELEMENT element;
            element.set_path(FIO_PATH(object_file.string()));
            if (!PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true)) {
                o.unreadable = true;
                o.problem = "the element cannot be read:";
                for (const MSG_RECORD& m : recorder.records()) o.problem += " " + std::to_string(m.id) + " " + m.text;
                return o;
            }
            std::vector<PGM_CHAIN_ELEMENT*> chain{&element};
            std::string maximum;
            PGMIO_SVF::get_max_tck_frequency(&chain, &maximum);
            PGMIO_SVF writer(0, false, 0, 4, false);
            o.written = writer.create_output_file(&chain, maximum, FIO_PATH(out.string()));
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            o.internal_error = e.text;
        } catch (const std::exception& e) {
            o.internal_error = std::string("exception ") + e.what();
        }
        for (const MSG_RECORD& m : recorder.records()) {
            if (m.severity == MSG_SEVERITY::ERROR) o.error_ids.push_back(m.id);
            o.messages += std::to_string(m.id) + " " + m.text + "\n";
        }
        if (!o.internal_error.empty()) {
            o.problem = "internal error: " + o.internal_error;
        } else if (o.written) {
            const std::string text = fs::exists(out) ? test_support::read_text(out) : "";
            const test_support::OpenocdResult played = test_support::openocd_check_svf(out.string());
            if (!o.error_ids.empty())
                o.problem = "written with an error posted";
            else if (const std::string end = "\nSTATE IDLE;\n";
                     text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0)
                o.problem = "the file does not end with STATE IDLE;: ..." +
                            text.substr(text.size() > 60 ? text.size() - 60 : 0);
            else if (played.exit_code != 0)
                o.problem = "OpenOCD refuses the file: " + played.output;
        } else if (o.error_ids.empty()) {
            o.problem = "refused without a catalog error";
        } else if (fs::exists(out)) {
            o.problem = "refused, but the file is there";
        }
        return o;
    }

    test_support::TempDir m_dir;
};

// The class word of a device's first programming-control record; 0 when it
// has none.
uint32_t first_record_class(const ZOD_AVOICE* device) {
    std::string pcf = device->get_pcf();
    for (char& c : pcf) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (pcf.empty() || pcf == "NONE") return 0;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records =
        const_cast<ZOD_AVOICE*>(device)->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    if (records == nullptr || records->empty() || records->front()->m_device_constants == nullptr) return 0;
    return records->front()->m_device_constants->m_mode;
}

// Every shipped device of the three classes, and every device of their
// families whatever its records say, that has object files (one the
// object-file writer cannot make for the device is named and left out):
// written, or refused by the device scan with 210015 alone (a device
// without JTAG information or class records, a part type the verify tables
// lack, the first LCV1 die, OLVAN9000); at least one device of each class
// is written.
TEST_F(SvfSweep, EveryShippedEepromAndLcvDevice) {
    const std::set<DEV_FAMILY_ENUM> families = {DEV_FAMILY_LCV1,        DEV_FAMILY_LCV2,        DEV_FAMILY_OLVAN3000A,
                                                DEV_FAMILY_OLVAN7000A,  DEV_FAMILY_OLVAN7000AE, DEV_FAMILY_OLVAN7000B,
                                                DEV_FAMILY_OLVAN7000S, DEV_FAMILY_OLVAN9000};
    std::string refused;
    std::map<uint32_t, int> written_per_class;
    std::string left_out;
    for (const ZOD_AVOICE* device : ZOD_AVOICE_INDEX::get_device_list()) {
        const uint32_t mode = first_record_class(device);
        if (mode != 1 && mode != 8 && mode != 16 && families.count(device->get_family_type()) == 0) continue;
        const std::string name = device->get_name();
        SCOPED_TRACE(name);
        if (device->is_dev_no_pof() || PGMIO_POFIO(device, "pof").get_tag_list().empty()) {
            left_out += " " + name + " (no object-file kind)";
            continue;
        }
        // Two synthetic records are deliberately smaller than their own
        // user-code field: any object file of them is refused (210009),
        // whatever would be written from it.
        if (name == "SYNOLA3T" || name == "SYNOLA7T") {
            left_out += " " + name + " (smaller than its user-code field)";
            continue;
        }
        const fs::path pof = m_dir / (name + ".pof");
        std::string no_file;
        try {
            test_support::write_database_object_file(name, pof, "pof");
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            no_file = e.text;
        } catch (const std::exception& e) {
            no_file = e.what();
        }
        if (!no_file.empty() || !fs::exists(pof)) {
            left_out += " " + name + " (" + no_file + ")";
            continue;
        }
        const fs::path out = m_dir / (name + ".svf");
        const OUTCOME o = write_svf(pof, out);
        EXPECT_EQ(o.problem, "");
        if (o.written) {
            ++written_per_class[mode];
        } else if (o.internal_error.empty()) {
            EXPECT_EQ(o.error_ids, std::vector<unsigned>{210015}) << o.messages;
            refused += " " + name;
        }
        fs::remove(pof);
        fs::remove(out);
    }
    if (!left_out.empty()) std::cout << "devices without an object file:" << left_out << "\n";
    if (!refused.empty()) std::cout << "devices refused:" << refused << "\n";
    for (uint32_t mode : {1u, 8u, 16u}) EXPECT_GT(written_per_class[mode], 0) << "class " << mode;
}

// Every SRAM sample object file of the build: written and accepted. Left
// out and named: the deliberately damaged samples (no chain element) and
// the samples of the synthetic image family, of the partial-
// reconfiguration devices and of the sensitivity device SYNSEU1, which the
// writer serves with no class (refused with 210015 alone).
TEST_F(SvfSweep, EverySramSampleObjectFile) {
    const fs::path samples = fs::path(VELLUM_BINARY_DIR) / "samples";
    int written = 0;
    std::string left_out;
    for (const auto& entry : fs::directory_iterator(samples)) {
        if (entry.path().extension() != ".sof") continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const fs::path out = m_dir / (entry.path().stem().string() + ".svf");
        const OUTCOME o = write_svf(entry.path(), out);
        if (o.unreadable) {
            left_out += " " + name + " (unreadable)";
            continue;
        }
        EXPECT_EQ(o.problem, "");
        const bool classless = name.rfind("synimg", 0) == 0 || name.rfind("synprorm_", 0) == 0 ||
                               name.rfind("caldrith1_", 0) == 0 || name.rfind("synseu1", 0) == 0;
        if (classless) {
            EXPECT_EQ(o.error_ids, std::vector<unsigned>{210015}) << o.messages;
            left_out += " " + name + " (refused)";
        } else {
            EXPECT_TRUE(o.written) << o.messages;
            written += o.written ? 1 : 0;
        }
        fs::remove(out);
    }
    if (!left_out.empty()) std::cout << "samples left out:" << left_out << "\n";
    EXPECT_GE(written, 8);
}

}  // namespace

}  // namespace svf_sweep_test
