// The hexadecimal files developer settings add beside a parallel flash's
// programmer object file ("<output>_upper.hex" and "<output>_lower.hex" of
// PGMIO_PFL_DUAL_CFI_HEX_FILE, "<output>_auto_cfi_hex.hex" of
// PGM_AUTO_GENERATE_CFI_HEX_FILE), through brenna's whole command run in
// this process: the automatic file holds the flash image's bytes, a file the
// request reads at one of their names is refused before anything is
// written, and an output that never writes them (no parallel flash, or one
// never split) is not refused for their names.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kvt/brenna_run.h"
#include "kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace kvt_cfi_hex_files_test {

namespace {

namespace fs = std::filesystem;
using BYTES = std::vector<uint8_t>;

// brenna's command in `dir` under the developer settings `ini` (the file
// VELLUM_INI names), read afresh for the run.
KVT_IN_PROCESS_RUN run(const fs::path& dir, const std::string& ini, const std::vector<std::string>& args) {
    test_support::write_text(dir / "dev.ini", ini);
    test_support::ScopedEnv env("VELLUM_INI", (dir / "dev.ini").string());
    cfg_close_ini_file();
    const KVT_IN_PROCESS_RUN r = kvt_run_in_process_in(dir, args);
    cfg_close_ini_file();
    return r;
}

// Every file of the folder with its bytes.
std::map<std::string, BYTES> listing(const fs::path& dir) {
    std::map<std::string, BYTES> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = test_support::read_bytes(entry.path());
    return files;
}

// The bytes of a hexadecimal record file by address, every record's
// checksum checked.
std::map<uint64_t, uint8_t> hex_bytes(const fs::path& file) {
    std::map<uint64_t, uint8_t> bytes;
    uint64_t base = 0;
    bool ended = false;
    const std::string text = test_support::read_text(file);
    for (size_t at = 0, eol = 0; at < text.size(); at = eol + 1) {
        eol = text.find('\n', at);
        if (eol == std::string::npos) eol = text.size();
        std::string line = text.substr(at, eol - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_FALSE(ended) << "a record after the end record";
        if (line.size() < 11 || line[0] != ':') {
            ADD_FAILURE() << "not a record: " << line;
            continue;
        }
        BYTES record;
        for (size_t i = 1; i + 1 < line.size(); i += 2)
            record.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        uint8_t sum = 0;
        for (uint8_t b : record) sum = uint8_t(sum + b);
        EXPECT_EQ(sum, 0) << line;
        const size_t n = record[0];
        EXPECT_EQ(record.size(), n + 5) << line;
        const uint64_t offset = uint64_t{record[1]} << 8 | record[2];
        if (record[3] == 0x04) base = (uint64_t{record[4]} << 8 | record[5]) << 16;
        if (record[3] == 0x01) ended = true;
        if (record[3] == 0x00)
            for (size_t i = 0; i < n; ++i) bytes[base + offset + i] = record[4 + i];
    }
    EXPECT_TRUE(ended) << "no end record";
    return bytes;
}

// The flash image of a programmer object file as the library reads it.
BYTES flash_image(const fs::path& pof) {
    PGM_CHAIN_ELEMENT element;
    element.set_path(FIO_PATH(pof.string()));
    EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true));
    const PGMIO_BITFIELD* image = element.get_bitfield();
    if (image == nullptr) return {};
    return BYTES(image->get_base_address(), image->get_base_address() + image->get_qword_bit_size() / 8);
}

const std::string k_dual = "PGMIO_PFL_DUAL_CFI_FILE = on\nPGMIO_PFL_DUAL_CFI_HEX_FILE = on\n";
const std::string k_auto = "PGM_AUTO_GENERATE_CFI_HEX_FILE = on\n";

// A parallel flash's programmer object file with each setting: the
// automatic file is written and holds the placed ranges, byte for byte at
// their flash addresses. The dual-flash halves are not: CFI_8MB, the one
// shipped parallel flash the road lays a design out for, is never split
// (the mapping's own tests write the halves of a larger flash).
TEST(KvtCfiHexFiles, EachSettingWritesItsFilesFromTheFlashImage) {
    struct CASE {
        const char* name;
        std::string ini;
        const char* device;
        std::vector<std::string> files;  // written
        std::vector<std::string> absent;
    };
    const CASE cases[] = {
        {"automatic hexadecimal file", k_auto, "CFI_8MB", {"p_auto_cfi_hex.hex"}, {}},
        {"dual-flash halves of a flash never split", k_dual, "CFI_8MB", {}, {"p_lower.hex", "p_upper.hex"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir temp;
        const fs::path dir = fs::canonical(temp.path());
        fs::copy_file(brenna_run::sample("synroad.sof"), dir / "synroad.sof");
        MSG_RECORDER recorder;
        const KVT_IN_PROCESS_RUN r = run(
            dir, c.ini, {"-c", "synroad.sof", "p.pof", "-o", std::string("device=") + c.device, "-o", "mode=FPP_X8"});
        ASSERT_EQ(r.code, 0) << ::testing::PrintToString(kvt_messages(recorder));
        ASSERT_EQ(r.internal_error, "");
        for (const std::string& file : c.files) ASSERT_TRUE(fs::exists(dir / file)) << file;
        for (const std::string& file : c.absent) EXPECT_FALSE(fs::exists(dir / file)) << file;
        const BYTES image = flash_image(dir / "p.pof");
        ASSERT_FALSE(image.empty());
        if (!c.files.empty()) {
            const std::map<uint64_t, uint8_t> bytes = hex_bytes(dir / c.files[0]);
            ASSERT_FALSE(bytes.empty());
            size_t differing = 0;
            bool data_seen = false;
            for (const auto& [address, byte] : bytes) {
                ASSERT_LT(address, image.size());
                if (byte != image[address]) ++differing;
                if (byte != 0xFF) data_seen = true;
            }
            EXPECT_EQ(differing, 0u);
            EXPECT_TRUE(data_seen) << "the placed ranges hold no byte of the design";
        }
    }
}

// A file the request reads at the name of one of those files (here the
// option file) would be written over: the request is refused with 19516
// naming both, before anything is written, every input as it was. An output
// that never writes them (no parallel flash's programmer object file, or
// halves of CFI_8MB, which is never split) takes no such name: the same
// request for it runs.
TEST(KvtCfiHexFiles, AnInputAtTheirNameIsRefusedOnlyWhereTheyAreWritten) {
    struct CASE {
        const char* name;
        std::string ini;
        const char* option_file;
        std::string options;  // the option file's text
        const char* output;
        const char* setting;  // empty: the request runs
    };
    const std::string cfi = "device=CFI_8MB\nmode=FPP_X8\n";
    const std::string big_cfi = "device=CFI_512MB\nmode=FPP_X8\n";
    const std::string serial = "device=SYNASC4K\nmode=ACTIVE_SERIAL_X4\n";
    const CASE cases[] = {
        {"automatic file of a parallel flash", k_auto, "p_auto_cfi_hex.hex", cfi, "p.pof",
         "PGM_AUTO_GENERATE_CFI_HEX_FILE"},
        {"upper half of a flash that is split", k_dual, "p_upper.hex", big_cfi, "p.pof", "PGMIO_PFL_DUAL_CFI_HEX_FILE"},
        {"lower half of a flash that is split", k_dual, "p_lower.hex", big_cfi, "p.pof", "PGMIO_PFL_DUAL_CFI_HEX_FILE"},
        {"halves of CFI_8MB, which is never split", k_dual, "p_upper.hex", cfi, "p.pof", ""},
        {"automatic file beside a raw binary file", k_auto, "p_auto_cfi_hex.hex", "", "p.rbf", ""},
        {"automatic file beside a serial flash's file", k_auto, "p_auto_cfi_hex.hex", serial, "p.pof", ""},
        {"halves beside a serial flash's file", k_dual, "p_upper.hex", serial, "p.pof", ""},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir temp;
        const fs::path dir = fs::canonical(temp.path());
        fs::copy_file(brenna_run::sample("synroad.sof"), dir / "synroad.sof");
        const bool refused = *c.setting != '\0';
        test_support::write_text(dir / c.option_file, c.options);
        const std::vector<std::string> args = {"-c", "synroad.sof", c.output, "-o", c.option_file};
        const std::map<std::string, BYTES> before = listing(dir);
        MSG_RECORDER recorder;
        const KVT_IN_PROCESS_RUN r = run(dir, c.ini, args);
        EXPECT_EQ(r.internal_error, "");
        std::map<std::string, BYTES> after = listing(dir);
        after.erase("dev.ini");
        if (!refused) {
            EXPECT_EQ(r.code, 0) << ::testing::PrintToString(kvt_messages(recorder));
            EXPECT_EQ(after.at(c.option_file), before.at(c.option_file));
            continue;
        }
        EXPECT_EQ(r.code, 1);
        const std::string file = (dir / c.option_file).string();
        EXPECT_EQ(kvt_messages(recorder),
                  (std::vector<std::string>{"19516: Detected Velthar settings error: File \"" + file +
                                            "\" of developer setting \"" + c.setting + "\" is also option file \"" +
                                            file + "\" of the request: writing it there would replace that file."}));
        EXPECT_EQ(after, before) << "a file was written or changed";
    }
}

}  // namespace

}  // namespace kvt_cfi_hex_files_test
