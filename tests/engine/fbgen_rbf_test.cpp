// The generator bridge's raw-binary road: analyze_rbf (directly and through
// the chain element's file factory), the named-value setters and byte
// lookup, the design key chain's temporary file and the element's signing
// settings built on it. Devices come from the shipped device database.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "basekit/side_folder.h"
#include "device/device_fixture.h"
#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_device_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pybridge/pybridge.h"
#include "support/rbf_builder.h"
#include "support/test_support.h"

namespace fbgen_rbf_test {

namespace {

namespace fs = std::filesystem;
using test_support::RBF_SPEC;
using test_support::rbf_bytes;
using test_support::rbf_pattern;

// The tests compare the returned pointer itself, so an element passes only if it holds the very
// entry the index gives for that name.
const ZOD_AVOICE* device(const std::string& name) { return ZOD_AVOICE_INDEX::lookup_device(name); }

// Two blocks: a firmware descriptor's start and general data.
RBF_SPEC teskard1_spec() {
    // Every call builds a fresh spec that analyses without error, so a test can spoil one field,
    // such as the part number or a block's type, and know that field caused the refusal.
    RBF_SPEC spec;
    spec.opn = "TESKARD1";
    spec.skip_conf_done_check = true;
    // The four numbers from here on all differ, so a value stored under another field's name shows
    // up in the comparisons.
    spec.crc = 0xC0FFEE11;
    spec.prog_mode = 13;
    spec.jtag_user_code = 0x5A5A0001;
    spec.hps_dap_split_mode = 3;
    // The first number is the block's type: 2 comes back as PGMIO_CMF_DESCRIPTOR and 1 as
    // PGMIO_BITASM_DATA. The unequal sizes expose swapped blocks, and together they give an image
    // of 40 + 24 = 64 bytes, or 512 bits.
    spec.blocks = {{2, rbf_pattern(40, 1)}, {1, rbf_pattern(24, 2)}};
    return spec;
}

// Shared ground for the tests: write() puts bytes into a folder of the test's own, and the
// recorder collects what the bridge posts while it analyses them. The test framework builds a new
// fixture object for each test, so neither files nor messages carry over.
class FbgenRbf : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path path = m_dir / name;
        test_support::write_bytes(path, bytes);
        return path.string();
    }
    // The element's state that a refused analysis must leave alone.
    static void expect_untouched(PGM_CHAIN_ELEMENT& element, const std::string& label) {
        // These are EXPECT checks, not ASSERT, so one run reports each field that changed, and the
        // label tells which case of a table it belongs to.
        EXPECT_EQ(element.get_device(), nullptr) << label;
        EXPECT_EQ(element.get_bv_list(0), nullptr) << label;
        EXPECT_EQ(element.get_bitfield(), nullptr) << label;
        EXPECT_TRUE(element.get_bitasm_device_info()->feature_info.values.empty()) << label;
        EXPECT_TRUE(element.get_bitasm_device_info()->feature_info.bools.empty()) << label;
        EXPECT_FALSE(element.get_prevent_bitstream_recreation()) << label;
    }
    test_support::TempDir m_dir;
    // Records pile up over the whole test. A test that loops over cases has to clear them before
    // each one, because the checks count records exactly and read index 0.
    MSG_RECORDER m_recorder;
};

TEST_F(FbgenRbf, AnalysisMakesTheElementFromTheFile) {
    const RBF_SPEC spec = teskard1_spec();
    const std::string path = write("design.rbf", rbf_bytes(spec));
    // Moving the file's time back 50 hours separates it from the time of the analysis, so an
    // element that stored the current time would fail the check below.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(50));
    // The expected time is read with stat because the element holds whole seconds as in st_mtime,
    // while the filesystem library's clock may count from another epoch.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);

    PGM_CHAIN_ELEMENT element;
    element.set_path(FIO_PATH(path));
    ASSERT_TRUE(PGMIO_FBGEN_PROXY::analyze_rbf(&element));
    EXPECT_TRUE(m_recorder.records().empty());
    EXPECT_EQ(element.get_device(), device("TESKARD1"));
    EXPECT_EQ(*element.get_filetime(), static_cast<int64_t>(st.st_mtime));
    EXPECT_TRUE(element.get_prevent_bitstream_recreation());

    // Frame list 0 holds the blocks; the image is the same bytes in a row.
    const auto* list = element.get_bv_list(0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    std::vector<uint8_t> all;
    // Expected kinds in block order, so index i serves the spec's blocks, the frame list and this
    // array alike.
    const PGMIO_BIT_VECTOR_TYPE kinds[] = {PGMIO_CMF_DESCRIPTOR, PGMIO_BITASM_DATA};
    for (size_t i = 0; i < 2; ++i) {
        const PGMIO_BIT_VECTOR* v = (*list)[i];
        EXPECT_EQ(v->get_type(), kinds[i]) << i;
        // The size is asserted before the bytes are read, since the read takes its length from it.
        // The blocks give 40 * 8 = 320 and 24 * 8 = 192 bits.
        ASSERT_EQ(v->get_bit_size(), spec.blocks[i].bytes.size() * 8) << i;
        EXPECT_EQ(std::vector<uint8_t>(v->get_base_address(), v->get_base_address() + v->get_bit_size() / 8),
                  spec.blocks[i].bytes)
            << i;
        // Joining the blocks in file order builds the expected image, 64 bytes after both rounds.
        all.insert(all.end(), spec.blocks[i].bytes.begin(), spec.blocks[i].bytes.end());
    }
    const PGMIO_BITFIELD* image = element.get_bitfield();
    ASSERT_NE(image, nullptr);
    // This must stop the test on a mismatch: the next check reads all.size() bytes from the
    // image's base address and would run past a shorter image.
    ASSERT_EQ(image->get_bit_size(), all.size() * 8);
    EXPECT_EQ(std::vector<uint8_t>(image->get_base_address(), image->get_base_address() + all.size()), all);

    const BITASM_FEATURE_INFO& named = element.get_bitasm_device_info()->feature_info;
    // Whole maps are compared, so a surplus name fails just as a missing or wrong one does. The
    // flag, the plain numbers and the enumerated setting each land in a map of their own.
    EXPECT_EQ(named.bools, (std::map<std::string, bool>{{"skip_conf_done_check", true}}));
    EXPECT_EQ(named.values, (std::map<std::string, uint32_t>{
                                {"crc", 0xC0FFEE11}, {"jtag_user_code", 0x5A5A0001}, {"prog_mode", 13}}));
    EXPECT_EQ(named.enums, (std::map<std::string, uint32_t>{{"hps_dap_split_mode", 3}}));
}

// Each refusal: false, the element as it was, exactly the message listed.
TEST_F(FbgenRbf, RefusalsLeaveTheElementAlone) {
    // Without this registration the name would be unknown to the index, and the case would only
    // repeat the one for an unknown part number.
    ZOD_AVOICE_INDEX::add_user_device("RBFUSERDEV", nullptr);
    RBF_SPEC unknown = teskard1_spec();
    unknown.opn = "NOSUCHPART";
    RBF_SPEC user = teskard1_spec();
    user.opn = "RBFUSERDEV";
    RBF_SPEC damaged = teskard1_spec();
    // Index 1 is the second block, and the message counts from one, which is why the expected text
    // says data block 2.
    damaged.blocks[1].type = 10;
    const std::string good = write("good.rbf", rbf_bytes(teskard1_spec()));
    // The bytes equal those of good.rbf, so the file's name is the only thing that can cause this
    // refusal.
    const std::string good_as_sof = write("good.sof", rbf_bytes(teskard1_spec()));
    // "VRBF", the part number after its length, no type text, one data byte.
    std::vector<uint8_t> olvan_one_byte = {'V', 'R', 'B', 'F', 12};
    for (char c : std::string("OLVAN3000AD1")) olvan_one_byte.push_back(static_cast<uint8_t>(c));
    olvan_one_byte.insert(olvan_one_byte.end(), {0, 0x5A});

    struct CASE {
        const char* name;
        std::string path;
        unsigned int id;  // 0: nothing posted
        std::string text;
    };
    // This file is never written. The path has a variable of its own because both the case and its
    // expected message need it.
    const std::string missing = (m_dir / "missing.rbf").string();
    const std::string bad = write("bad.rbf", rbf_bytes(damaged));
    // The write calls inside the table run while it is being built, so all the files exist before
    // the loop starts.
    const std::vector<CASE> cases = {
        {"not a raw binary file: the file is not read", good_as_sof, 0, ""},
        {"no path", "", 0, ""},
        {"missing file", missing, 210006, "Can't save or open file " + missing},
        {"analysis error", bad, 19192, "File " + bad + " is invalid - data block 2 has the unknown data type 10"},
        {"unknown part number", write("unknown.rbf", rbf_bytes(unknown)), 210009,
         "Device NOSUCHPART is not supported"},
        {"a device that is not the maker's own, by its name", write("user.rbf", rbf_bytes(user)), 210009,
         "Device RBFUSERDEV is not supported"},
        // Its image rules (the user code in the image's last bits) cannot
        // hold for one data byte.
        {"a device whose raw binaries the assembler does not make", write("olvan.rbf", olvan_one_byte), 210009,
         "Device OLVAN3000AD1 is not supported"},
    };
    for (const CASE& c : cases) {
        m_recorder.clear();
        PGM_CHAIN_ELEMENT element;
        element.set_path(FIO_PATH(c.path));
        EXPECT_FALSE(PGMIO_FBGEN_PROXY::analyze_rbf(&element)) << c.name;
        expect_untouched(element, c.name);
        if (c.id == 0) {
            EXPECT_TRUE(m_recorder.records().empty()) << c.name;
            continue;
        }
        // Index 0 is read next, so a wrong count has to end the test here. It also means the cases
        // after it do not run.
        ASSERT_EQ(m_recorder.records().size(), 1u) << c.name;
        EXPECT_EQ(m_recorder.records()[0].severity, MSG_SEVERITY::ERROR) << c.name;
        EXPECT_EQ(m_recorder.records()[0].id, c.id) << c.name;
        EXPECT_EQ(m_recorder.records()[0].text, c.text) << c.name;
    }
    EXPECT_FALSE(PGMIO_FBGEN_PROXY::analyze_rbf(nullptr));

    // Callers analyse into a fresh element: one with an image is a broken
    // invariant of the assembler data's conversion.
    PGM_CHAIN_ELEMENT element;
    // A file that analyses well is needed here, so that the analysis gets past the refusals above
    // and reaches the check on the image.
    element.set_path(FIO_PATH(good));
    // Eight bits are enough, because the condition only asks whether the element has an image at
    // all.
    element.set_bitfield(new PGMIO_BITFIELD("Programmer", 8, false, 0, false, 0, false, 0, false));
    EXPECT_EQ(test_support::internal_error([&] { PGMIO_FBGEN_PROXY::analyze_rbf(&element); }),
              "element->get_bitfield() == NULL");
}

// A device whose control-file name is "none" is refused by its name, not
// by the part number that found it.
TEST_F(FbgenRbf, ADeviceWithoutControlFileIsRefusedByItsName) {
    RBF_SPEC spec = teskard1_spec();
    // The part number is in lower case while the device is DEV1, so the message shows which of the
    // two names it was built from.
    spec.opn = "dev1";
    const std::string path = write("none.rbf", rbf_bytes(spec));
    device_fixture::PARTS_ENTRY entry;  // DEV1, control-file name "NONE"
    device_fixture::ROOT root(device_fixture::parts_line(entry));
    const ZOD_AVOICE* dev1 = device("DEV1");
    ASSERT_NE(dev1, nullptr);
    // This rules out the refusal given to RBFUSERDEV: the device is the maker's own, so only its
    // control-file name is left as the cause.
    ASSERT_TRUE(dev1->is_brisko_provided());
    PGM_CHAIN_ELEMENT element;
    element.set_path(FIO_PATH(path));
    EXPECT_FALSE(PGMIO_FBGEN_PROXY::analyze_rbf(&element));
    expect_untouched(element, "none");
    ASSERT_EQ(m_recorder.records().size(), 1u);
    EXPECT_EQ(m_recorder.records()[0].id, 210009u);
    EXPECT_EQ(m_recorder.records()[0].text, "Device DEV1 is not supported");
}

// The file factory's raw-binary step reaches the bridge through the seam's
// production binding: the element is the file's, and the 2.141 readers
// answer from the named values the analysis set.
TEST_F(FbgenRbf, TheFileFactoryBuildsARawBinaryElementThroughTheBridge) {
    const std::string path = write("teskard1.rbf", rbf_bytes(teskard1_spec()));
    PGM_CHAIN_ELEMENT element;
    element.set_path(FIO_PATH(path));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&element, true, nullptr, true));
    // Messages below error severity are tolerated here, unlike in the direct analysis, which must
    // post nothing.
    for (const MSG_RECORD& r : m_recorder.records()) EXPECT_NE(r.severity, MSG_SEVERITY::ERROR) << r.text;
    EXPECT_EQ(element.get_device(), device("TESKARD1"));
    ASSERT_NE(element.get_bv_list(0), nullptr);
    EXPECT_EQ(element.get_bv_list(0)->size(), 2u);
    ASSERT_NE(element.get_bitfield(), nullptr);
    EXPECT_EQ(element.get_bitfield()->get_bit_size(), 64u * 8);
    EXPECT_EQ(element.get_checksum(false), 0xC0FFEE11u);
    EXPECT_EQ(element.get_usercode(), 0x5A5A0001u);
}

TEST_F(FbgenRbf, NamedValueSettersReplaceOnlyWhenAllowed) {
    std::map<std::string, bool> bools;
    std::map<std::string, uint32_t> words;
    // The last argument is allow_duplication. A new name is accepted with false; the second call
    // finds "b" present and needs true to turn its value from true to false.
    pgmio_set_named_bool(bools, "b", true, false);
    pgmio_set_named_bool(bools, "b", false, true);
    EXPECT_EQ(bools, (std::map<std::string, bool>{{"b", false}}));
    // 255 characters is the longest name accepted, as the length must be above 0 and below 256.
    pgmio_set_named_dword(words, std::string(255, 'n'), 7, false);
    // The enum and dword setters share one map here, so the name "e" set as an enum also collides
    // with the later dword call for "e".
    pgmio_set_named_enum(words, "e", 3, false);
    pgmio_set_named_enum(words, "e", 4, true);
    EXPECT_EQ(words, (std::map<std::string, uint32_t>{{std::string(255, 'n'), 7}, {"e", 4}}));

    struct CASE {
        const char* name;
        std::function<void()> call;
        const char* error;
    };
    // The table keeps only pointers into this string through c_str(), so it must outlive the loop
    // and stay unchanged.
    const std::string length_error = "name.size() > 0 && name.size() < 256";
    const std::vector<CASE> cases = {
        {"bool twice", [&] { pgmio_set_named_bool(bools, "b", true, false); }, "allow_duplication"},
        {"dword twice", [&] { pgmio_set_named_dword(words, "e", 1, false); }, "allow_duplication"},
        {"enum twice", [&] { pgmio_set_named_enum(words, "e", 1, false); }, "allow_duplication"},
        {"256 characters", [&] { pgmio_set_named_dword(words, std::string(256, 'n'), 1, true); },
         length_error.c_str()},
        {"empty name", [&] { pgmio_set_named_bool(bools, "", true, true); }, length_error.c_str()},
        {"bytes, 256 characters",
         [&] { pgmio_get_named_bytes({}, std::string(256, 'n'), nullptr, true, {}); }, length_error.c_str()},
        {"bytes absent, not tolerated", [&] { pgmio_get_named_bytes({}, "device_design_hky", nullptr, false, {}); },
         "Cannot locate name device_design_hky"},
    };
    for (const CASE& c : cases) EXPECT_EQ(test_support::internal_error(c.call), c.error) << c.name;
    // The refused calls tried to store true and 1, so the old values show that each check comes
    // before the write.
    EXPECT_EQ(bools.at("b"), false);
    EXPECT_EQ(words.at("e"), 4u);

    const std::map<std::string, std::vector<uint8_t>> vectors = {{"k", {1, 2}}};
    // Starting from true proves that the lookup itself writes false for an absent name. The first
    // call then returns the fallback {9}; the second finds "k" and ignores the fallback, so not
    // tolerating absence does no harm.
    bool found = true;
    EXPECT_EQ(pgmio_get_named_bytes(vectors, "x", &found, true, {9}), std::vector<uint8_t>{9});
    EXPECT_FALSE(found);
    EXPECT_EQ(pgmio_get_named_bytes(vectors, "k", &found, false, {9}), (std::vector<uint8_t>{1, 2}));
    EXPECT_TRUE(found);
}

// The temporary folder of these tests: a fresh one, so what the bridge
// leaves behind can be counted.
class FbgenKeyChain : public FbgenRbf {
protected:
    // The files of the request's side folder, which holds the key chains.
    std::vector<fs::path> temp_files() {
        // A directory iterator gives no fixed order, so callers should compare the list only when
        // it holds at most one file, and otherwise just its size.
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(m_side.path())) out.push_back(entry.path());
        return out;
    }
    static void give_key_chain(PGM_CHAIN_ELEMENT& element, const std::vector<uint8_t>& bytes) {
        // Writing straight into the map bypasses the setters' duplicate check, so a test may give
        // an element a key chain again, even an empty one.
        element.get_bitasm_device_info()->feature_info.byte_vectors["device_design_hky"] = bytes;
    }
    // The order of these three members matters. They are built top to bottom, so TMPDIR already
    // names this folder when m_side is constructed, and they are destroyed in reverse, so the
    // folder goes last.
    test_support::TempDir m_temp;
    test_support::ScopedEnv m_tmpdir{"TMPDIR", m_temp.path().string()};
    GEN_SIDE_FOLDER m_side;
};

TEST_F(FbgenKeyChain, TheKeyChainGoesToANewPrivateHkyFile) {
    const std::vector<uint8_t> chain = rbf_pattern(300, 7);
    PGM_CHAIN_ELEMENT element(device("TESKARD1"));
    give_key_chain(element, chain);
    const std::string path = PGMIO_FBGEN_PROXY::get_design_key_chain_path(&element);
    ASSERT_FALSE(path.empty());
    // The two parent checks pin the layout: the test's temporary folder, the side folder in it,
    // then the file.
    EXPECT_EQ(fs::path(path).parent_path(), m_side.path());
    EXPECT_EQ(fs::path(path).parent_path().parent_path(), m_temp.path());
    EXPECT_EQ(fs::path(path).extension(), ".hky");
    EXPECT_EQ(test_support::read_bytes(path), chain);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits with the permissions, so
    // the mode must be exactly read and write for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Nothing but the one file: no second file left by naming it first.
    EXPECT_EQ(temp_files(), std::vector<fs::path>{fs::path(path)});
    // Each call a file of its own.
    const std::string second = PGMIO_FBGEN_PROXY::get_design_key_chain_path(&element);
    EXPECT_NE(second, path);
    EXPECT_EQ(temp_files().size(), 2u);
    EXPECT_TRUE(m_recorder.records().empty());

    PGM_CHAIN_ELEMENT none(device("TESKARD1"));
    EXPECT_EQ(PGMIO_FBGEN_PROXY::get_design_key_chain_path(&none), "");
    EXPECT_EQ(PGMIO_FBGEN_PROXY::get_design_key_chain_path(nullptr), "");
    // A design file may carry an empty key chain: no key chain, no file.
    give_key_chain(none, {});
    EXPECT_EQ(test_support::internal_error([&] { EXPECT_EQ(PGMIO_FBGEN_PROXY::get_design_key_chain_path(&none), ""); }),
              "<none>");
    // The old text shows that the call clears its output. It returns true, since having no key
    // chain is not a failure.
    std::string path_of_none = "old";
    EXPECT_TRUE(pgmio_seam_production_fbgen_get_design_key_chain_path(&none, path_of_none));
    EXPECT_EQ(path_of_none, "");
    EXPECT_EQ(temp_files().size(), 2u);
    EXPECT_TRUE(m_recorder.records().empty());
}

TEST_F(FbgenKeyChain, AKeyChainThatCannotBeWrittenFailsTheSigningSettings) {
    // This folder is never created, so there is nowhere to make the side folder.
    const std::string gone = (m_temp / "gone").string();
    test_support::ScopedEnv tmpdir("TMPDIR", gone);
    PGM_CHAIN_ELEMENT element(device("TESKARD1"));
    give_key_chain(element, {1, 2, 3});
    // An empty path is also the answer for an element without a key chain. The posted message
    // tells the two apart here, and the seam's false result does so below.
    EXPECT_EQ(PGMIO_FBGEN_PROXY::get_design_key_chain_path(&element), "");
    ASSERT_EQ(m_recorder.records().size(), 1u);
    EXPECT_EQ(m_recorder.records()[0].id, 210006u);
    EXPECT_EQ(m_recorder.records()[0].text, "Can't save or open file " + gone);

    m_recorder.clear();
    std::string path = "old";
    EXPECT_FALSE(pgmio_seam_production_fbgen_get_design_key_chain_path(&element, path));
    EXPECT_EQ(path, "");
    std::vector<std::string> settings;
    std::string hky;
    bool remove = false;
    EXPECT_FALSE(element.get_signing_settings(settings, hky, "design.sof", remove, true));
    EXPECT_TRUE(settings.empty());
    EXPECT_EQ(hky, "");
}

// get_signing_settings with the real bridge (no seam binding).
TEST_F(FbgenKeyChain, SigningSettingsUseTheBridgesKeyChainFile) {
    // One row per combination: the first fields set up the element, the others say what must come
    // back. Rows that fail and rows that merely have nothing to sign share the same empty outputs
    // and differ in result and message.
    struct CASE {
        const char* name;
        const char* device;
        bool key_chain;
        bool enable_signing;
        bool result;
        const char* script;      // the setting's script, null for none
        unsigned int message;    // 0: nothing posted
        bool file_kept;          // the bridge's file is handed over
    };
    const CASE cases[] = {
        {"family 49 signs with dravon10", "TESKARD1", true, true, true, "dravon10_sign.py", 0, true},
        {"family 23 signs with nirvel", "YSSELTARND1", true, true, true, "nirvel_sign.py", 0, true},
        {"signing off with a key chain", "TESKARD1", true, false, false, nullptr, 20387, false},
        {"signing on without a key chain", "TESKARD1", false, true, false, nullptr, 20390, false},
        {"signing off without a key chain", "TESKARD1", false, false, true, nullptr, 0, false},
    };
    // Only the path is needed, as it is copied into the setting's text. No script runs in this
    // test, so the file is not created.
    const std::string pem = (m_dir / "k.pem").string();
    for (const CASE& c : cases) {
        m_recorder.clear();
        PGM_CHAIN_ELEMENT element(device(c.device));
        ASSERT_NE(element.get_device(), nullptr) << c.name;
        if (c.key_chain) give_key_chain(element, {0xAB, 0xCD});
        PGM_SIGNING_TOOL_SETTINGS tool;
        tool.enable_signing = c.enable_signing;
        tool.pem_file = pem;
        element.set_signing_tool(tool);

        // All three outputs start with stale values, so a call that leaves one alone is caught.
        // The flag must become true in every case, the failing ones included.
        std::vector<std::string> settings{"old"};
        std::string hky = "old.hky";
        bool remove = false;
        EXPECT_EQ(element.get_signing_settings(settings, hky, "design.sof", remove, false), c.result) << c.name;
        EXPECT_TRUE(remove) << c.name;
        if (c.file_kept) {
            EXPECT_EQ(fs::path(hky).parent_path(), m_side.path()) << c.name;
            EXPECT_EQ(test_support::read_bytes(hky), (std::vector<uint8_t>{0xAB, 0xCD})) << c.name;
            // One setting is a whole command joined by semicolons: script, function, then
            // arguments, as in dravon10_sign.py;external_sign_function;--hky=...;--pem=... The
            // "old" entry must be gone, not added to.
            EXPECT_EQ(settings, (std::vector<std::string>{std::string(c.script) + ";external_sign_function;--hky=" +
                                                          hky + ";--pem=" + pem}))
                << c.name;
            // A file handed over is the caller's to delete. Left in place, it would fail the check
            // for an empty side folder below and spoil the next case.
            fs::remove(hky);
        } else {
            EXPECT_EQ(hky, "") << c.name;
            EXPECT_TRUE(settings.empty()) << c.name;
        }
        // A key chain not handed over is deleted.
        EXPECT_TRUE(temp_files().empty()) << c.name;
        if (c.message == 0) {
            EXPECT_TRUE(m_recorder.records().empty()) << c.name;
        } else {
            ASSERT_EQ(m_recorder.records().size(), 1u) << c.name;
            EXPECT_EQ(m_recorder.records()[0].id, c.message) << c.name;
        }
    }
}

// The setting that a family-49 design's key chain gives is a command the
// built-in signer runs: the page keeps its length and its last 32 bytes
// become the signer's MAC over the rest.
TEST_F(FbgenKeyChain, TheFamily49SettingSignsThroughTheBuiltInSigner) {
    const std::string pem = (m_dir / "k.pem").string();
    // Unlike in the table test, the key file has to exist, because the signer runs here and gets
    // its path.
    test_support::write_text(pem, "synthetic key");
    PGM_CHAIN_ELEMENT element(device("TESKARD1"));
    give_key_chain(element, {0xAB, 0xCD});
    PGM_SIGNING_TOOL_SETTINGS tool;
    // enable_signing stays at its default, and the one setting asserted below shows that this
    // default signs.
    tool.pem_file = pem;
    element.set_signing_tool(tool);
    std::vector<std::string> settings;
    std::string hky;
    bool remove = false;
    ASSERT_TRUE(element.get_signing_settings(settings, hky, "design.sof", remove, false));
    ASSERT_EQ(settings.size(), 1u);

    // 128 bytes split into 96 that must come back unchanged and 32 that the signer replaces.
    const std::vector<uint8_t> page = rbf_pattern(128, 3);
    PGMIO_FBGEN_PROXY::BV_LIST list = {new PGMIO_BIT_VECTOR(uint64_t{page.size()} * 8, false, PGMIO_GENERAL_BV_FRAME)};
    std::copy(page.begin(), page.end(), list[0]->get_base_address());
    PYBRIDGE_MGR::test_reset();
    // The result is only stored here and asserted after the frames are deleted, since a failing
    // ASSERT returns at once and would leak them. The output is copied out first for the same
    // reason.
    const bool signed_ok = PGMIO_FBGEN_PROXY::run_python_scripts(&list, settings, "sign");
    // The calls are copied now, before modify_bitstream is called directly below, so the count
    // covers the script run alone.
    const std::vector<PYBRIDGE_MGR::CALL> calls = PYBRIDGE_MGR::test_calls();
    std::vector<uint8_t> out(list[0]->get_base_address(), list[0]->get_base_address() + list[0]->get_bit_size() / 8);
    for (PGMIO_BIT_VECTOR* v : list) delete v;
    ASSERT_TRUE(signed_ok);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].script, "dravon10_sign.py");
    EXPECT_EQ(calls[0].function, "external_sign_function");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"--hky=" + hky, "--pem=" + pem}));

    size_t n = 0;
    // The reference signature is computed without the --hky argument, so equality also shows that
    // this argument does not affect the signed bytes. The unique_ptr takes the returned array and
    // frees it with delete[].
    std::unique_ptr<unsigned char[]> expected(PYBRIDGE_MGR::modify_bitstream(
        page.data(), page.size(), n, "dravon10_sign.py", "external_sign_function", {"--pem=" + pem}));
    ASSERT_EQ(n, page.size());
    EXPECT_EQ(out, std::vector<uint8_t>(expected.get(), expected.get() + n));
    EXPECT_TRUE(std::equal(page.begin(), page.end() - 32, out.begin()));
    // Without this, a signer that returned the page as it came would satisfy the prefix and length
    // checks.
    EXPECT_FALSE(std::equal(page.end() - 32, page.end(), out.end() - 32));
    PYBRIDGE_MGR::test_reset();
    fs::remove(hky);
}

}  // namespace

}  // namespace fbgen_rbf_test
