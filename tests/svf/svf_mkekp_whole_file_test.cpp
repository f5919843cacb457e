// Whole SVF files of internal-flash (Marrowick) chains and of key-programming
// chains, written through create_output_file from files made here (the
// programmer object files by the sample maker's content, the key files by
// the key-programming writer): true, accepted by OpenOCD, ending "STATE
// IDLE;", the same bytes on a second run, the chain's operation masks as
// the caller left them, key files owner-only. Beside them what the device
// scan refuses before a file is opened (210015 naming the device, no file):
// images shorter than the blocks the flash run reads, clamp bits outside
// the clamp vector, and the SRAM image of an internal-flash device, which
// the configuration pass has no bitstream of.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "sample_maker.h"
#include "support/database_object_file.h"
#include "svf_mkekp_file_fixture.h"
#include "svf_mkekp_fixture.h"

namespace svf_mkekp_whole_file_test {

namespace {

namespace fs = std::filesystem;

std::string not_supported(const std::string& name) {
    return "E 210015 Can't create Serial Vector Format File for device " + name;
}

// The hex digits of the TDI field of an SDR line, as a number (scans of at
// most 64 bits).
uint64_t tdi_value(const std::string& line) {
    const size_t open = line.find("TDI (") + 5;
    return std::stoull(line.substr(open, line.find(')', open) - open), nullptr, 16);
}

class SvfMkWholeFile : public svf_test::SvfMkEkpFileFixture {
protected:
    SvfMkWholeFile() { m_samples = fs::path(VELLUM_BINARY_DIR) / "samples"; }

    // A programmer object file of internal-flash device `device` in the
    // input folder, read into a new element appended to the chain.
    PGM_CHAIN_ELEMENT* add_marrowick_pof(const std::string& device, uint8_t seed) {
        SAMPLE_CONTENT content = marrowick_pof(device, seed);
        EXPECT_NE(content.image, nullptr) << device;
        if (content.image == nullptr) return nullptr;
        const std::string name = device + ".pof";
        PGMIO_POFIO pofio(ZOD_AVOICE_INDEX::lookup_device(device), "pof");
        EXPECT_TRUE(pofio.write_file(FIO_PATH(in(name)), content.image.get(), device, nullptr, nullptr, nullptr,
                                     nullptr, 0, false, false, 0))
            << device;
        return add_input(name);
    }

    // A key-programming file of `device` made by the key-programming writer
    // in the input folder, read into a new element appended to the chain.
    PGM_CHAIN_ELEMENT* add_key_file(const std::string& file, const std::string& device, uint8_t switches,
                                    size_t key_bytes) {
        std::string failure;
        EXPECT_TRUE(write_key_sample(KEY_SAMPLE{file, device, "", switches, key_bytes}, m_in.path().string(), &failure))
            << device << failure;
        return add_input(file);
    }
};

// Three internal-flash devices: SYNMRW (64-bit flash word), BSRMRW (its
// records, with the ISP clamp on its two boundary-scan cells) and
// SYNMRWCFM (128-bit word, no UFM1 sector). The clamp vector is shifted
// three times: at the ISP entry with the condone and nstatus bits (clamp
// bits 1, 2 and 4, 5 of BSRMRW) cleared, at the start-up with nstatus set,
// then with both set; the start-up waits 150000, 1000 and 20000 us follow
// in order before the reset.
TEST_F(SvfMkWholeFile, MarrowickProgrammerFilesWithTheIspClamp) {
    build({});
    ASSERT_NE(add_sample("synmrw.pof"), nullptr);
    PGM_CHAIN_ELEMENT* clamped = add_marrowick_pof("BSRMRW", 31);
    ASSERT_NE(clamped, nullptr);
    ASSERT_NE(add_marrowick_pof("SYNMRWCFM", 32), nullptr);
    PGM_JTAG_BSR* bsr = clamped->get_jtag_bsr();
    ASSERT_NE(bsr, nullptr);
    ASSERT_EQ(bsr->n_bsr_cells(), 2u);
    bsr->set_bsr_setting(0, '0');
    bsr->set_bsr_setting(1, '1');
    ASSERT_TRUE(bsr->use_isp_clamp());

    const std::string text = write_twice();
    ASSERT_FALSE(text.empty());
    for (const char* title : {"!Olvan 10 IDCODE\n", "!Olvan 10 DSM Clear\n", "!Olvan 10 Program CFM2\n",
                              "!Olvan 10 Verify UFM1\n", "!Olvan 10 Verify CFM2\n", "!Olvan 10 Program Done Bit\n",
                              "!Olvan 10 ICB Program Success\n"})
        EXPECT_NE(text.find(title), std::string::npos) << title;

    // The clamp scans: SYNMRWCFM's one bit at bit 0, BSRMRW's six from bit
    // 1, SYNMRW's one bit last.
    const std::vector<std::string> clamps = svf_test::lines_starting(text, "SDR 8 ");
    ASSERT_EQ(clamps.size(), 3u) << text.substr(0, 4000);
    const uint64_t entry = tdi_value(clamps[0]) >> 1, first = tdi_value(clamps[1]) >> 1,
                   second = tdi_value(clamps[2]) >> 1;
    const uint64_t condone = 0x6, nstatus = 0x30;
    EXPECT_EQ(entry & (condone | nstatus), 0u);
    EXPECT_EQ(first & (condone | nstatus), nstatus);
    EXPECT_EQ(second & (condone | nstatus), condone | nstatus);
    EXPECT_EQ(entry & ~(condone | nstatus), first & ~(condone | nstatus));
    EXPECT_EQ(first & ~(condone | nstatus), second & ~(condone | nstatus));
    size_t at = text.find(clamps[1]);
    for (const std::string& next : {std::string(" 1500000 TCK"), clamps[2], std::string(" 10000 TCK"),
                                    std::string(" 200000 TCK"), std::string("STATE RESET;\n")}) {
        at = text.find(next, at);
        ASSERT_NE(at, std::string::npos) << next << " missing or out of order";
    }
}

// A key-programming file of the internal-flash family beside a device
// without a file: the IDCODE check before and after the key words, the
// file owner-only.
TEST_F(SvfMkWholeFile, MarrowickKeyFile) {
    build({{"YLVERIID1"}});
    PGM_CHAIN_ELEMENT* key = add_sample("mk.ekp");
    ASSERT_TRUE(key->is_ekp_marrowick(nullptr));
    const std::string text = write_twice();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(svf_test::lines_starting(text, "!Olvan 10 IDCODE").size(), 2u);
    EXPECT_EQ(mode_of(out("out.svf")), 0600u);
    EXPECT_EQ(mode_of(out("again.svf")), 0600u);
}

// One key-programming chain per key group, each file made here by the
// key-programming writer (group 1 with the key-secure switch, which sets
// the file type's bit 0x80), the key device after a device without a file.
TEST_F(SvfMkWholeFile, OneKeyChainPerKeyGroup) {
    struct CASE {
        const char* device;
        uint8_t switches;
        size_t key_bytes;
    };
    const CASE cases[] = {
        {"DUNMIRELD1", 0x02, 16},
        {"ORMANDVD1", 0, 32},
        {"WENDRAL10GXD1", 0, 32},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.device);
        build({{"YLVERIID1"}});
        PGM_CHAIN_ELEMENT* key = add_key_file(std::string(c.device) + ".ekp", c.device, c.switches, c.key_bytes);
        ASSERT_TRUE(key->is_ekp(false));
        const std::string text = write_twice();
        EXPECT_FALSE(text.empty());
        if (m_result) {
            EXPECT_EQ(mode_of(out("out.svf")), 0600u);
            EXPECT_EQ(mode_of(out("again.svf")), 0600u);
        }
        fs::remove(out("out.svf"));
        fs::remove(out("again.svf"));
    }
}

// Internal-flash elements the flash run or the configuration pass cannot
// serve: refused with their messages, false, no file.
TEST_F(SvfMkWholeFile, MarrowickElementsTheRunsCannotServeAreRefusedWithoutAFile) {
    struct CASE {
        const char* what;
        std::function<void()> setup;
        std::vector<std::string> messages;
    };
    // Restores what a case changes in the shared device records.
    std::vector<std::function<void()>> restores;
    const CASE cases[] = {
        {"an element named after a file it holds no image of (MARROWICKC has no programmer object file kind)",
         [this] { add({"MARROWICKC", "a.pof"}); }, {not_supported("MARROWICKC")}},
        {"an image 8 bytes short of the second CFM2 block",
         [this] {
             PGM_CHAIN_ELEMENT* e = add_sample("synmrw.pof");
             const PGMIO_BITFIELD* image = e->get_bitfield();
             auto* shorter = new PGMIO_BITFIELD("Programmer", image->get_qword_bit_size() - 64, false, 0, false, 0,
                                                false, 0, false);
             e->set_bitfield(shorter);
         },
         {not_supported("SYNMRW")}},
        {"nstatus bits outside the clamp vector",
         [this, &restores] {
             PGM_CHAIN_ELEMENT* e = add_marrowick_pof("BSRMRW", 34);
             e->get_jtag_bsr()->set_bsr_setting(0, '1');
             auto* jtag = const_cast<PGMIO_JTAG_CONSTANTS*>((*e->get_pcf_info()->get_tree())[0]->get_jtag_constants());
             const uint32_t old = jtag->m_nstatus_index;
             jtag->m_nstatus_index = 5;  // bits 5 and 6 of a 6-bit vector
             restores.push_back([jtag, old] { jtag->m_nstatus_index = old; });
         },
         {not_supported("BSRMRW")}},
        {"a key file without its backup block's address",
         [this] {
             PGM_CHAIN_ELEMENT* e = add_sample("mk.ekp");
             const_cast<PGMIO_BITFIELD*>(e->get_bitfield())->set_mk_ekp_backup_address(nullptr);
         },
         {"E 22100 Invalid EKP input file '" + in("mk.ekp") + "'. Missing Design Security key data."}},
        {"an SRAM image, which no frame builder of the family makes a bitstream of",
         [this] {
             test_support::write_database_object_file("SYNMRW", m_in.path() / "synmrw.sof", "sof");
             add_input("synmrw.sof");
         },
         {not_supported("SYNMRW")}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        build({{"YLVERIID1"}});
        c.setup();
        const std::vector<std::string> messages = run();
        for (auto& restore : restores) restore();
        restores.clear();
        EXPECT_FALSE(m_result);
        EXPECT_EQ(messages, c.messages);
        EXPECT_TRUE(written().empty());
    }
}

// Every shipped internal-flash device with a programmer-object record: its
// file, made with the whole on-die flash of that record, is written whole
// or refused with 210015 alone; never an internal error. The sample devices
// are written.
TEST_F(SvfMkWholeFile, EveryShippedMarrowickDeviceIsWrittenOrRefused) {
    std::vector<std::string> written_devices;
    for (const ZOD_AVOICE* device : ZOD_AVOICE_INDEX::get_device_list()) {
        if (device->get_family_type() != DEV_FAMILY_MARROWICK) continue;
        const std::string name = device->get_name();
        const std::vector<PGMIO_PCF_FILE_INFO*>* records =
            const_cast<ZOD_AVOICE*>(device)->get_pcf_info()->get_pcf_file_info(device->get_pcf());
        if (records == nullptr || records->size() < 2 || (*records)[1]->get_data_fields() == nullptr ||
            (*records)[1]->get_data_fields()->empty())
            continue;  // no programmer object file
        if (PGMIO_POFIO(device, "pof").get_tag_list().empty()) continue;
        SCOPED_TRACE(name);
        build({});
        if (add_marrowick_pof(name, 35) == nullptr) continue;
        std::vector<std::string> messages;
        try {
            messages = run();
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
            ADD_FAILURE() << "internal error: " << e.text;
            continue;
        }
        if (m_result) {
            expect_accepted();
            written_devices.push_back(name);
            fs::remove(out("out.svf"));
        } else {
            EXPECT_EQ(messages, std::vector<std::string>{not_supported(name)});
            EXPECT_TRUE(written().empty());
        }
    }
    for (const char* name : {"SYNMRW", "SYNMRWCFM", "BSRMRW"})
        EXPECT_NE(std::find(written_devices.begin(), written_devices.end(), name), written_devices.end()) << name;
}

}  // namespace

}  // namespace svf_mkekp_whole_file_test
