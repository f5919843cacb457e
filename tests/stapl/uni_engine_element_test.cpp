// The unified JTAG engine's algorithm element of a chain element: operation
// keys chosen from the element's files, identity, fuse banks and flags of
// the element, configuration data, and the main-type data of signing keys
// and compact certificates, with the refusals of bad input. Elements are
// built in memory on devices of the database; a table of our own makes the
// keys and their flags.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "algolib/algolib.h"
#include "noticer/noticer.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_compact_cert_writer_export.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_rbf_file_writer.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fuse_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "prefstore/prefstore.h"
#include "stapl/uni_engine_test_peer.h"
#include "support/failing_new.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace uni_engine_element_test {

namespace {

using PEER = PGMIO_JTAG_UNI_ENGINE_TEST_PEER;
using KEYS = std::map<std::string, PGMALGO_ENGINE_TYPE>;

// One key per engine type for ORVELTARN; configuration needs data, the
// signing-key and certificate keys are main keys with data, the
// partial-reconfiguration key a main key without.
constexpr const char* k_table = R"({
  "families": [{"number": 28, "name": "ORVELTARN"}, {"number": 49, "name": "TESKAR"},
               {"number": 0, "name": "GENERIC"}],
  "keys": [
    {"family": "ORVELTARN", "type": 0, "bit": 1, "operation": "CONFIGURE", "object": "O_SRAM",
     "action": "CONFIGURE", "flags": "0x40000000"},
    {"family": "ORVELTARN", "type": 1, "bit": 1, "operation": "PROGRAM", "object": "O_PR",
     "action": "PROGRAM", "flags": "0x80000000"},
    {"family": "ORVELTARN", "type": 5, "bit": 1, "operation": "PROGRAM", "object": "O_HKY",
     "action": "PROGRAM", "flags": "0xC0000000"},
    {"family": "ORVELTARN", "type": 7, "bit": 1, "operation": "PROGRAM", "object": "O_FUSE",
     "action": "PROGRAM", "flags": "0xC0000000"},
    {"family": "ORVELTARN", "type": 11, "bit": 1, "operation": "PROGRAM", "object": "O_CCERT",
     "action": "PROGRAM", "flags": "0xC0000000"},
    {"family": "ORVELTARN", "type": 16, "bit": 1, "operation": "PROGRAM", "object": "O_CCERT_DEV",
     "action": "PROGRAM", "flags": "0x80000000"},
    {"family": "GENERIC", "type": 19, "bit": 1, "operation": "TEST", "object": "G_TEST",
     "action": "PROGRAM", "flags": "0x00000000"}
  ]
})";

// The lookup uses EXPECT, so an unknown name marks the test failed but still returns the null
// pointer; a caller that dereferences it has to be given a name the database holds. The callers
// here do not free the pointer.
const ZOD_AVOICE* device(const std::string& name) {
    const ZOD_AVOICE* d = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
}

// Joins family, type name and a closing colon, so ORVELTARN with the SRAM type gives
// "ORVELTARN:SRAM:". The trailing colon matters: the expected calls compare the whole string, and
// full keys go on from there with the operation, as in "ORVELTARN:SRAM:CONFIGURE".
std::string prefix(const char* family, PGMALGO_ENGINE_TYPE type) {
    return std::string(family) + ":" + PGMALGO_STRING::get_engine_type_name(type) + ":";
}

// Binary mode keeps bytes such as 0x0A as they are on every platform. An empty vector still
// creates the file, with length zero, which the tests of unusable files depend on.
void write_file(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A signing-key file holding `n` key bytes `fill`, `fill` + 1, ...
void write_hky(const std::filesystem::path& path, uint32_t n, unsigned char fill) {
    // The header is eight bytes: four letters, the key length as two bytes with the low one first,
    // and two zeros. For n = 100 the length bytes are 0x64 and 0x00. Higher bits of n are dropped,
    // so n has to stay below 65536.
    std::vector<unsigned char> bytes = {'V', 'H', 'K', 'Y', static_cast<unsigned char>(n & 0xFF),
                                        static_cast<unsigned char>(n >> 8), 0, 0};
    // The cast wraps the value at 256. With fill 0x10 and n = 100 the last byte is 0x73, with fill
    // 0x80 and n = 60 it is 0xBB, so neither key used for the joining test wraps and its two parts
    // share no byte value.
    for (uint32_t i = 0; i < n; ++i) bytes.push_back(static_cast<unsigned char>(fill + i));
    write_file(path, bytes);
}

// Certificate bytes whose type word (offset 12) is `type`.
void write_ccert(const std::filesystem::path& path, uint32_t type) {
    std::vector<unsigned char> bytes(64, 0);
    // Stores the type with its low byte first: type 10 puts 0A 00 00 00 at offsets 12 to 15. The
    // other bytes of the 64 stay zero, so the file is enough to choose an operation key by type
    // but is no complete certificate.
    for (int b = 0; b < 4; ++b) bytes[12 + b] = static_cast<unsigned char>(type >> (8 * b));
    write_file(path, bytes);
}

// Gives each test its own directory, the test's algorithm table and one engine writing below that
// directory. Elements pile up in m_engine over a test, so tests that count elements, buffers or
// bit vectors case by case build a local engine instead.
class UniEngineElement : public test_support::SettingsFixture {
protected:
    // The reset has to come before the table is set, because it also drops a table set earlier and
    // goes back to the shipped one. The ASSERT stops a test whose table does not parse before its
    // body runs.
    void SetUp() override {
        SettingsFixture::SetUp();
        PGMALGO_TEST_HOOKS::reset();
        ASSERT_TRUE(PGMALGO_TEST_HOOKS::set_table_json(k_table));
    }
    // The hooks and the debug level are global state that outlives a test object, so both are put
    // back here; tests that raise the level to 2 rely on this. The base class is torn down last,
    // the reverse of SetUp.
    void TearDown() override {
        PGMALGO_TEST_HOOKS::reset();
        msg_set_debug_level("PGMIO", MSG_D_LEVEL(0));
        SettingsFixture::TearDown();
    }
    // An element of `name` at chain position `position` whose file is `path`.
    std::unique_ptr<PGM_CHAIN_ELEMENT> element(const std::string& name, const std::string& path,
                                               int32_t position = 0) {
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(device(name));
        // An empty path is passed on as it is; joined with the directory it would turn into the
        // directory's own name. The file need not exist, since the tests using this helper work
        // from the name or expect the failure.
        e->set_path(FIO_PATH(path.empty() ? path : (m_dir / path).string()));
        e->set_position(position);
        // Set explicitly because the flag changes the chosen key type: with it on, a .hky file
        // asks for HKY_VOLATILE and not HKY. Cases that want the volatile type turn it on
        // afterwards.
        e->set_configure_volatile_security_key(false);
        return e;
    }
    std::vector<PGMALGO_TEST_HOOKS::KEY_CALL> key_calls(PGM_CHAIN_ELEMENT* e, bool* result = nullptr,
                                                        unsigned op_mask = 0x87) {
        // Resetting empties the call log, so the returned list holds the calls of this one query.
        // It drops the table too, which is why the table is loaded again before the query; a table
        // set by the test itself would be lost here.
        PGMALGO_TEST_HOOKS::reset();
        PGMALGO_TEST_HOOKS::set_table_json(k_table);
        KEYS keys;
        // The filled key map is thrown away: these tests compare which mask, prefix and type the
        // engine asked the algorithm library for, which the hook has logged. The success flag goes
        // out through `result`, because an empty log can belong to a success or a refusal.
        const bool ok = PEER::get_operation_keys(m_engine, &keys, e, op_mask);
        if (result != nullptr) *result = ok;
        return PGMALGO_TEST_HOOKS::key_calls();
    }

    // Has to stay declared before m_engine: members are initialised in declaration order and the
    // engine's initialiser reads m_dir. Destruction runs the other way, so the engine is gone
    // before the directory object is.
    test_support::TempDir m_dir;
    PGMIO_JTAG_UNI_ENGINE m_engine{(m_dir / "out.jam").string()};
};

// One expected request to the algorithm library, compared field by field with the logged KEY_CALL.
struct CALL {
    uint32_t mask;
    std::string prefix;
    PGMALGO_ENGINE_TYPE type;
};

// Compares both lists in order, so the order of the requests is part of what is tested. The size
// check is an ASSERT because the loop indexes `got` by the length of `want`; it leaves this helper
// but not the calling test.
void expect_calls(const std::vector<PGMALGO_TEST_HOOKS::KEY_CALL>& got, const std::vector<CALL>& want,
                  const std::string& label) {
    ASSERT_EQ(got.size(), want.size()) << label;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].mask, want[i].mask) << label << " #" << i;
        EXPECT_EQ(got[i].prefix, want[i].prefix) << label << " #" << i;
        EXPECT_EQ(got[i].type, want[i].type) << label << " #" << i;
    }
}

// ---- Operation keys --------------------------------------------------------------

TEST_F(UniEngineElement, OperationKeysFollowTheElementsFiles) {
    // Both files have the same extension and differ in the type word alone: type 10 leads to the
    // device certificate key, type 3 to the ordinary one. This shows that the file's content is
    // read to make the choice.
    write_ccert(m_dir / "dev.ccert", 10);
    write_ccert(m_dir / "other.ccert", 3);
    const std::string root = prefix("ORVELTARN", PGMALGO_ENGINE_TYPE_SRAM);
    const CALL root_call{1, root, PGMALGO_ENGINE_TYPE_SRAM};
    // An empty string in a row means that the file is not set on the element. For key and fuse
    // files a fuse_mask of 0 is expected to reach the library as 7 and a 2 as 2, while the
    // certificate, root and partial-reconfiguration requests carry mask 1.
    const struct {
        const char* label;
        const char* path;
        const char* helper;
        const char* prpof;
        const char* fuse;
        uint32_t fuse_mask;
        bool volatile_key;
        std::vector<CALL> want;
    } cases[] = {
        {"sof", "x.sof", "", "", "", 0, false, {root_call}},
        {"upper-case extension", "x.SOF", "", "", "", 0, false, {root_call}},
        {"compressed sof", "x.sof.gz", "", "", "", 0, false, {root_call}},
        {"rbf", "x.rbf", "", "", "", 0, false, {root_call}},
        {"pof: no root key", "x.pof", "", "", "", 0, false, {}},
        {"helper sof over a jic", "x.jic", "h/sdm_lcvq_generic.sof", "", "", 0, false, {root_call}},
        {"pr file", "x.sof", "", "p.rbf", "", 0, false,
         {root_call, {1, prefix("ORVELTARN", PGMALGO_ENGINE_TYPE_PR), PGMALGO_ENGINE_TYPE_PR}}},
        {"hky", "x.pof", "", "", "k.hky", 0, false, {{7, prefix("ORVELTARN", PGMALGO_ENGINE_TYPE_HKY),
                                                       PGMALGO_ENGINE_TYPE_HKY}}},
        {"hky volatile", "x.pof", "", "", "k.hky", 0, true,
         {{7, prefix("ORVELTARN", PGMALGO_ENGINE_TYPE_HKY_VOLATILE), PGMALGO_ENGINE_TYPE_HKY_VOLATILE}}},
        {"fuse", "x.pof", "", "", "f.fuse", 0, false,
         {{7, prefix("ORVELTARN", PGMALGO_ENGINE_TYPE_FUSE), PGMALGO_ENGINE_TYPE_FUSE}}},
        {"fuse2 volatile, mask 2", "x.pof", "", "", "f.fuse2", 2, true,
         {{2, prefix("ORVELTARN", PGMALGO_ENGINE_TYPE_FUSE_VOLATILE), PGMALGO_ENGINE_TYPE_FUSE_VOLATILE}}},
        {"device certificate", "x.pof", "", "", "dev.ccert", 0, false,
         {{1, prefix("ORVELTARN", PGMALGO_ENGINE_TYPE_CCERT_DEVICE), PGMALGO_ENGINE_TYPE_CCERT_DEVICE}}},
        {"other certificate", "x.pof", "", "", "other.ccert", 0, false,
         {{1, prefix("ORVELTARN", PGMALGO_ENGINE_TYPE_CCERT), PGMALGO_ENGINE_TYPE_CCERT}}},
        {"unreadable certificate", "x.pof", "", "", "missing.ccert", 0, false,
         {{1, prefix("ORVELTARN", PGMALGO_ENGINE_TYPE_CCERT), PGMALGO_ENGINE_TYPE_CCERT}}},
    };
    for (const auto& c : cases) {
        // A new element for each row, so that a helper, fuse file or mask set by one row cannot
        // leak into the next.
        auto e = element("ORVELTARND1", c.path);
        if (*c.helper) e->set_helper_path(FIO_PATH((m_dir / c.helper).string()));
        if (*c.prpof) e->set_prpof(FIO_PATH((m_dir / c.prpof).string()));
        if (*c.fuse) e->set_fuse_path(FIO_PATH((m_dir / c.fuse).string()), 0);
        e->set_fuse_operation_mask(c.fuse_mask);
        e->set_configure_volatile_security_key(c.volatile_key);
        bool ok = false;
        // A .pof without further files makes no request and still succeeds, so the result flag is
        // checked apart from the list. The flag is written while the argument is evaluated, before
        // the check on the next statement reads it.
        expect_calls(key_calls(e.get(), &ok), c.want, c.label);
        EXPECT_TRUE(ok) << c.label;
    }
}

TEST_F(UniEngineElement, OperationKeysTraceTheRootAndFuseLines) {
    auto e = element("ORVELTARND1", "x.sof");
    // The two lines appear at this level, so it has to be raised before the query runs; TearDown
    // sets it back to 0.
    msg_set_debug_level("PGMIO", MSG_D_LEVEL(2));
    MSG_RECORDER recorder;
    key_calls(e.get());
    std::vector<std::string> lines;
    for (const MSG_DEBUG_RECORD& r : recorder.debug_records()) lines.push_back(r.text);
    // The element holds a full path, but the trace shows the bare file name. The fuse line is
    // written even with no fuse file, with file and extension empty and the mask at 7.
    EXPECT_EQ(lines, (std::vector<std::string>{"root mask = 0x00000001, file = x.sof",
                                               "fuse mask = 0x00000007, file = , ext = "}));
}

TEST_F(UniEngineElement, TestPositionGetsOnlyTheTestKey) {
    // The setting names one position. The element there gets the GENERIC test key in place of the
    // SRAM key its .sof would give, and an element at position 1 with the same file keeps its SRAM
    // key.
    cfg_test_set_value("pgm_uni_engine_test_device_pos", "2");
    auto at_2 = element("ORVELTARND1", "x.sof", 2);
    expect_calls(key_calls(at_2.get()), {{1, prefix("GENERIC", PGMALGO_ENGINE_TYPE_TEST), PGMALGO_ENGINE_TYPE_TEST}},
                 "position 2");
    auto at_1 = element("ORVELTARND1", "x.sof", 1);
    expect_calls(key_calls(at_1.get()), {{1, prefix("ORVELTARN", PGMALGO_ENGINE_TYPE_SRAM), PGMALGO_ENGINE_TYPE_SRAM}},
                 "position 1");
}

TEST_F(UniEngineElement, UnknownFuseExtensionIsRefusedWithAMessage) {
    // Fuse extensions are matched by exact case: "x.hky" and "f.fuse" are accepted elsewhere,
    // "x.HKY" and "x.Fuse" are not. That differs from the element's own file, where "x.SOF" counts
    // as a .sof. "x.key" stands for an extension that is unknown in any case.
    for (const char* name : {"x.Fuse", "x.key", "x.HKY"}) {
        auto e = element("ORVELTARND1", "x.pof");
        const std::string path = (m_dir / name).string();
        e->set_fuse_path(FIO_PATH(path), 0);
        MSG_RECORDER recorder;
        // Starts as true so that the false expected below must have been written by the query.
        bool ok = true;
        EXPECT_TRUE(key_calls(e.get(), &ok).empty()) << name;
        EXPECT_FALSE(ok) << name;
        ASSERT_EQ(recorder.records().size(), 1u) << name;
        EXPECT_EQ(recorder.records()[0].id, 210010u);
        EXPECT_EQ(recorder.records()[0].text,
                  "Can't use programming file " + path + " because it contains an unsupported file extension");

        // The element itself is refused: null, nothing appended.
        recorder.clear();
        // The recorder was cleared just before, so the single message counted next belongs to this
        // call: creating the element reports the bad extension once, not again on top of the key
        // query.
        EXPECT_EQ(m_engine.create_pgmalgo_element(e.get(), 0x87, false), nullptr) << name;
        EXPECT_EQ(recorder.records().size(), 1u) << name;
        EXPECT_TRUE(PEER::algo_elements(m_engine).empty()) << name;
    }
}

// ---- The element ----------------------------------------------------------------------

TEST_F(UniEngineElement, SkippedElementsCarryIdentityAndBanksAndTakeTheNextPosition) {
    // skip, then the developer switch off, then a used element: positions
    // 0, 1, 2 whatever the chain positions.
    PGMALGO_TEST_HOOKS::set_emu_bitstream({1, 2, 3, 4});
    // The chain positions 7, 3 and 9 are neither in order nor equal to the expected 0, 1 and 2, so
    // a position copied from the chain element would show up.
    auto a = element("ORVELTARND1", "x.sof", 7);
    auto b = element("ORVELTARND1", "x.sof", 3);
    auto c = element("ORVELTARND2", "x.sof", 9);
    // The last argument asks for the element to be skipped: it still enters the engine's list, but
    // without keys, flags or data.
    PGMALGO_ELEMENT* first = m_engine.create_pgmalgo_element(a.get(), 0x87, true);
    // With this setting off an element is skipped even though the argument says false. It has to
    // be cleared again before the third element is made, or that one would be skipped as well.
    cfg_test_set_value("pgm_tk_enable", "off");
    PGMALGO_ELEMENT* second = m_engine.create_pgmalgo_element(b.get(), 0x87, false);
    cfg_test_clear();
    PGMALGO_ELEMENT* third = m_engine.create_pgmalgo_element(c.get(), 0x87, false);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    // The engine's list holds the very pointers it returned, in call order, skipped elements
    // included. The test does not delete them.
    EXPECT_EQ(PEER::algo_elements(m_engine), (std::vector<PGMALGO_ELEMENT*>{first, second, third}));
    for (PGMALGO_ELEMENT* skipped : {first, second}) {
        EXPECT_TRUE(skipped->get_engine_key_to_type_map()->empty());
        EXPECT_EQ(skipped->m_bv, nullptr);
        EXPECT_EQ(skipped->m_flags, 0u);
        EXPECT_EQ(skipped->get_flash_count(), 0u);
        EXPECT_EQ(skipped->get_key_bv(), nullptr);
    }
    const ZOD_AVOICE* d1 = device("ORVELTARND1");
    EXPECT_EQ(first->get_jtag_info().get_ir_length(), d1->ir_length());
    EXPECT_EQ(first->get_jtag_info().get_idcode_count(), d1->jtag_info()->n_idcodes());
    EXPECT_EQ(first->get_family(), d1->get_user_family_type());
    // The fuse info is initialised again from the device, so the expected bank count comes from
    // the device model and not from whatever creating the element left behind.
    a->get_fuse_info()->init(d1);
    EXPECT_EQ(first->get_fuse_bank_count(), a->get_fuse_info()->get_fuse_bank_count());
    EXPECT_EQ(first->get_position(), 0u);
    EXPECT_EQ(second->get_position(), 1u);
    EXPECT_EQ(third->get_position(), 2u);
    // The third element has keys, which shows that the switch is off again; its data come from the
    // emulation bitstream set at the top, as no x.sof exists in the directory.
    EXPECT_FALSE(third->get_engine_key_to_type_map()->empty());
}

TEST_F(UniEngineElement, KnownPartAddsItsSubdeviceIdCode) {
    auto e = element("ORVELTARND3", "x.pof");
    // The full name selects the part whose subdevice code is added. Both elements of this test are
    // created as skipped, which is enough because identity is filled in for skipped elements too
    // and needs neither keys nor data.
    e->set_device_full_name("ORVELTARND3");
    const PGM_JTAG_INFO* jtag = device("ORVELTARND3")->jtag_info();
    ASSERT_EQ(jtag->n_idcodes(), 2u);
    PGMALGO_ELEMENT* algo = m_engine.create_pgmalgo_element(e.get(), 0x87, true);
    ASSERT_NE(algo, nullptr);
    const PGMALGO_JTAG_INFO& info = algo->get_jtag_info();
    // The device's own two codes come first and in their order, the part's code is appended third.
    // Code that indexes the device codes by number depends on this order.
    ASSERT_EQ(info.get_idcode_count(), 3u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(info.get_idcode(i)->code, jtag->idcode(i).value);
        EXPECT_FALSE(info.get_idcode(i)->subdevice);
    }
    EXPECT_EQ(info.get_idcode(2)->code, 0x0362E0DDu);
    // The mask leaves out the top four bits, where a JTAG IDCODE carries the version, so different
    // revisions of the part still match.
    EXPECT_EQ(info.get_idcode(2)->mask, 0x0FFFFFFFu);
    EXPECT_TRUE(info.get_idcode(2)->subdevice);

    // A name no part has adds nothing.
    auto unknown = element("ORVELTARND3", "x.pof");
    unknown->set_device_full_name("NOPART123");
    EXPECT_EQ(m_engine.create_pgmalgo_element(unknown.get(), 0x87, true)->get_jtag_info().get_idcode_count(), 2u);
}

TEST_F(UniEngineElement, ConfigurationKeyFlagsAndEmulationBitstream) {
    // The table's key gives 0x40000000. A helper file or the skipped CONF_DONE check adds
    // 0x01000000, and a helper named exactly "sdm_only.sof" adds 0x04000000 as well: 0x40000000 +
    // 0x01000000 + 0x04000000 = 0x45000000. The upper-case name gets the first addition but not
    // the second, so that comparison depends on case.
    const struct {
        const char* helper;
        bool skip_conf_done;
        uint32_t flags;
    } cases[] = {
        {"", false, 0x40000000u},
        {"sdm_only.sof", false, 0x45000000u},
        {"SDM_ONLY.SOF", false, 0x41000000u},
        {"other.sof", false, 0x41000000u},
        {"", true, 0x41000000u},
    };
    for (const auto& c : cases) {
        // A local engine per row keeps the list of bit vectors empty at the start, which the last
        // check of the loop depends on.
        PGMIO_JTAG_UNI_ENGINE engine((m_dir / "out.jam").string());
        PGMALGO_TEST_HOOKS::set_emu_bitstream({0xA5, 0x5A, 0x01});
        auto e = element("ORVELTARND1", "x.sof");
        if (*c.helper) e->set_helper_path(FIO_PATH((m_dir / "h" / c.helper).string()));
        // Uses the named switch on the element's device info, with no helper file, to show that it
        // leads to the same added flag as a helper does.
        if (c.skip_conf_done) e->get_bitasm_device_info()->named_bools["skip_conf_done_check"] = true;
        PGMALGO_ELEMENT* algo = engine.create_pgmalgo_element(e.get(), 0x87, false);
        ASSERT_NE(algo, nullptr) << c.helper;
        EXPECT_EQ(algo->m_flags, c.flags) << c.helper << c.skip_conf_done;
        ASSERT_EQ(algo->m_n_bytes, 3u);
        EXPECT_EQ(std::vector<unsigned char>(algo->m_bv, algo->m_bv + 3), (std::vector<unsigned char>{0xA5, 0x5A, 1}));
        // The emulation bitstream stands for the element's: none is built.
        EXPECT_TRUE(PEER::bit_vectors(engine).empty());
    }
    // With output "out.jam" a core bitstream would be named "out.core.rbf". None may appear here,
    // as no bitstream was built or split.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out.core.rbf"));
}

TEST_F(UniEngineElement, ImageTheBitstreamEngineRefusesIsAnInvalidInputFile) {
    // No image behind the element: the bitstream engine has nothing to build.
    auto e = element("ORVELTARND1", "x.sof");
    MSG_RECORDER recorder;
    EXPECT_EQ(m_engine.create_pgmalgo_element(e.get(), 0x87, false), nullptr);
    // Other messages may come before the one about the input file, so the count is left open and
    // just the last record is compared.
    ASSERT_FALSE(recorder.records().empty());
    const MSG_RECORD& last = recorder.records().back();
    EXPECT_EQ(last.id, 22100u);
    EXPECT_EQ(last.text, "Invalid sof input file '" + (m_dir / "x.sof").string() +
                             "'. The file is corrupted or not supported for program operation on target device.");
    EXPECT_TRUE(PEER::algo_elements(m_engine).empty());
}

// ---- Main-type data -----------------------------------------------------------------------

TEST_F(UniEngineElement, SigningKeysAreJoinedInFileOrder) {
    write_hky(m_dir / "a.hky", 100, 0x10);
    write_hky(m_dir / "b.hky", 60, 0x80);
    auto e = element("ORVELTARND1", "x.pof");
    // The second argument is the slot. Slot order decides the order in the joined data: a.hky in
    // slot 0 fills bytes 0 to 99, b.hky in slot 1 fills bytes 100 to 159.
    e->set_fuse_path(FIO_PATH((m_dir / "a.hky").string()), 0);
    e->set_fuse_path(FIO_PATH((m_dir / "b.hky").string()), 1);
    PGMALGO_ELEMENT* algo = m_engine.create_pgmalgo_element(e.get(), 0x87, false);
    ASSERT_NE(algo, nullptr);
    // 100 + 60 = 160: the key bytes alone are joined, without the eight header bytes of either
    // file. The files on disk are 108 and 68 bytes long.
    ASSERT_EQ(algo->get_key_bv_size(), 160u);
    EXPECT_EQ(algo->get_key_count(), 2u);
    EXPECT_EQ(algo->get_max_supported_hky_files(), 5u);
    // For signing keys the base name comes from the element's own file x.pof, not from a .hky
    // file. A certificate behaves differently and gives its own name.
    EXPECT_EQ(algo->get_base_name(), "x");
    const unsigned char* key = algo->get_key_bv();
    EXPECT_EQ(key[0], 0x10);
    EXPECT_EQ(key[99], 0x10 + 99);
    EXPECT_EQ(key[100], 0x80);
    EXPECT_EQ(key[159], 0x80 + 59);
    // The banks are rebuilt over the key data.
    e->get_fuse_info()->init(e->get_device());
    ASSERT_EQ(algo->get_fuse_bank_count(), e->get_fuse_info()->get_fuse_bank_count());
    for (uint32_t j = 0; j < algo->get_fuse_bank_count(); ++j) {
        // The same pointer is expected in each bank: the banks share the one joined buffer and
        // hold no copies, so it has to live as long as the element does.
        EXPECT_EQ(algo->get_fuse_bank_info(j)->get_bv(), key);
        EXPECT_EQ(algo->get_fuse_bank_info(j)->get_fuse_count(), e->get_fuse_info()->get_fuse_info_list(j).size());
    }
}

TEST_F(UniEngineElement, UnusableKeyOrCertificateFilesRefuseTheElement) {
    write_file(m_dir / "empty.hky", {});
    write_hky(m_dir / "good.hky", 8, 1);
    write_file(m_dir / "empty.ccert", {});
    write_ccert(m_dir / "dev.ccert", 10);
    const std::string corrupt = "'. The file is corrupted or not supported for program operation on target device.";
    // In the second row the first file is good and the second missing, and the message has to name
    // the second. The last row is a readable certificate of type 10, so it is refused as
    // unsupported by the device, with another message, and not as a corrupt file.
    const struct {
        const char* fuse0;
        const char* fuse1;
        unsigned id;
        std::string text;
    } cases[] = {
        {"empty.hky", "", 22100, "Invalid hky input file '" + (m_dir / "empty.hky").string() + corrupt},
        {"good.hky", "missing.hky", 22100, "Invalid hky input file '" + (m_dir / "missing.hky").string() + corrupt},
        {"empty.ccert", "", 22100, "Invalid ccert input file '" + (m_dir / "empty.ccert").string() + corrupt},
        {"missing.ccert", "", 22100, "Invalid ccert input file '" + (m_dir / "missing.ccert").string() + corrupt},
        {"dev.ccert", "", 210066,
         "JEDEC STAPL Format Files, Jam STAPL Byte Code 2.0 Files, Serial Vector Format Files, and In System "
         "Configuration Files do not support ORVELTARND1 device"},
    };
    for (const auto& c : cases) {
        auto e = element("ORVELTARND1", "x.pof");
        e->set_fuse_path(FIO_PATH((m_dir / c.fuse0).string()), 0);
        if (*c.fuse1) e->set_fuse_path(FIO_PATH((m_dir / c.fuse1).string()), 1);
        MSG_RECORDER recorder;
        EXPECT_EQ(m_engine.create_pgmalgo_element(e.get(), 0x87, false), nullptr) << c.fuse0;
        // Exactly one message per refusal: the code that finds the problem reports it and its
        // callers pass the null on without adding another.
        ASSERT_EQ(recorder.records().size(), 1u) << c.fuse0;
        EXPECT_EQ(recorder.records()[0].id, c.id) << c.fuse0;
        EXPECT_EQ(recorder.records()[0].text, c.text) << c.fuse0;
        // m_engine is shared by all rows, so an element left behind by one refusal would also fail
        // the rows after it.
        EXPECT_TRUE(PEER::algo_elements(m_engine).empty()) << c.fuse0;
    }
}

TEST_F(UniEngineElement, CertificateRulesByTypeFamilyAndSlot) {
    // Position 1 is chosen for the message at the end of the test, which counts devices from one
    // and so names index 2.
    auto ot7 = element("ORVELTARND1", "x.pof", 1);
    auto ot6 = element("ORVELTARND2", "x.pof");
    auto tk = element("TESKARD1", "x.pof");
    auto wv = element("WENDRALVGT75F", "x.pof");
    // The same certificate can pass on one device and fail on another. Type 2 subtype 9 is
    // accepted for ORVELTARN and TESKAR but not for WENDRALV, and type 7 needs slot 4 on
    // ORVELTARND1 but slot 2 on ORVELTARND2.
    const struct {
        PGM_CHAIN_ELEMENT* element;
        uint32_t type, subtype;
        unsigned long slot;
        bool accepted;
    } cases[] = {
        {ot7.get(), 2, 4, 0, false}, {ot7.get(), 2, 5, 0, false}, {ot7.get(), 2, 9, 0, true},
        {tk.get(), 2, 9, 0, true},   {ot7.get(), 2, 3, 0, true},  {ot7.get(), 5, 14, 0, true},
        {ot7.get(), 5, 15, 0, true}, {ot6.get(), 6, 1, 0, false}, {ot7.get(), 7, 1, 4, true},
        {ot6.get(), 7, 1, 2, true},  {tk.get(), 7, 1, 4, false},  {ot7.get(), 9, 1, 0, true},
        {wv.get(), 2, 9, 0, false},  {wv.get(), 2, 3, 0, true},   {wv.get(), 7, 1, 2, false},
    };
    for (const auto& c : cases) {
        MSG_RECORDER recorder;
        EXPECT_EQ(PEER::accept_ccert(c.element, c.type, c.subtype, c.slot), c.accepted)
            << c.element->get_device()->get_name() << " " << c.type << "/" << c.subtype;
        // Refusals in this table are silent; a message is expected for the unusable slot tested
        // below. A caller therefore cannot take the absence of a message as acceptance.
        EXPECT_TRUE(recorder.records().empty());
    }
    // Type 5 without subtype 14 or 15 depends on the element's VAB support.
    EXPECT_EQ(PEER::accept_ccert(ot7.get(), 5, 3, 0), ot7->is_support_vab());

    // A slot the device cannot use names the slot it needs.
    MSG_RECORDER recorder;
    // Slot 2 is right for ORVELTARND2 in the table above, but this device needs 4, and the message
    // states both the value given and the value needed.
    EXPECT_FALSE(PEER::accept_ccert(ot7.get(), 7, 1, 2));
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 22826u);
    EXPECT_EQ(recorder.records()[0].text,
              "Target device at device index 2 does not support the compact certificate file (.ccert) with "
              "pr_slot value of 2. The value must be 4.");
}

TEST_F(UniEngineElement, NullElementIsAnInternalError) {
    // The call sits in a lambda so that the helper can run it, catch the internal error and hand
    // back its text for the comparison.
    EXPECT_EQ(test_support::internal_error([&] { m_engine.create_pgmalgo_element(nullptr, 0x87, false); }),
              "element");
}

}  // namespace

namespace {

// A fuse file of `name`'s device written by the fuse model: every bank's
// rows filled with `fill`.
void write_fuse(const std::filesystem::path& path, const ZOD_AVOICE* d, unsigned char fill) {
    PGMIO_FUSE model;
    model.init(d);
    for (uint32_t i = 0; i < model.get_fuse_bank_count(); ++i) {
        uint32_t bank = 0, start = 0, rows = 0;
        unsigned char *bv = nullptr, *wm = nullptr, *rm = nullptr;
        // `i` is the index in the model's list, while `bank` is the bank number returned for it.
        // The setter below takes the number, so the two must not be swapped.
        ASSERT_TRUE(model.get_fuse_bank_info(i, bank, start, rows, &bv, &wm, &rm));
        // A row takes four bytes, hence rows * 4. The buffer is handed to the model and not freed
        // here.
        auto* data = new unsigned char[rows * 4];
        std::memset(data, fill, rows * 4);
        model.set_fuse_bank_info(bank, start, rows, data);
    }
    ASSERT_TRUE(model.write_fuse_file(path.string()));
}

TEST_F(UniEngineElement, FuseFileGivesBanksFusesAndDetails) {
    const ZOD_AVOICE* d = device("ORVELTARND1");
    write_fuse(m_dir / "f.fuse", d, 0x00);
    // A second model reads the same file without the engine. Fuse lists, security options and
    // counters are compared with it by value, while bank pointers are compared with the element's
    // own fuse info.
    PGMIO_FUSE reference;
    reference.init(d);
    // Guards the loop below: with no banks it would run zero times and the test would pass without
    // comparing anything.
    ASSERT_GT(reference.get_fuse_bank_count(), 0u);
    ASSERT_TRUE(reference.read_fuse_file((m_dir / "f.fuse").string(), true));

    auto e = element("ORVELTARND1", "x.pof");
    e->set_fuse_path(FIO_PATH((m_dir / "f.fuse").string()), 0);
    PGMALGO_ELEMENT* algo = m_engine.create_pgmalgo_element(e.get(), 0x87, false);
    ASSERT_NE(algo, nullptr);
    EXPECT_EQ(algo->get_base_name(), "x");
    ASSERT_EQ(algo->get_fuse_bank_count(), reference.get_fuse_bank_count());
    for (uint32_t i = 0; i < algo->get_fuse_bank_count(); ++i) {
        uint32_t bank = 0, start = 0, rows = 0;
        unsigned char *bv = nullptr, *wm = nullptr, *rm = nullptr;
        ASSERT_TRUE(e->get_fuse_info()->get_fuse_bank_info(i, bank, start, rows, &bv, &wm, &rm));
        const PGMALGO_FUSE_BANK_INFO* got = algo->get_fuse_bank_info(i);
        EXPECT_EQ(got->get_bank(), bank);
        EXPECT_EQ(got->get_start_row(), start);
        EXPECT_EQ(got->get_row_count(), rows);
        // Data and both masks are compared as pointers: the algorithm element refers to the
        // buffers inside the chain element's fuse info. The chain element therefore has to outlive
        // any use of these banks.
        EXPECT_EQ(got->get_bv(), bv);
        EXPECT_EQ(got->get_write_mask(), wm);
        EXPECT_EQ(got->get_read_mask(), rm);
        const std::vector<PGMIO_FUSE_INFO> fuses = reference.get_fuse_info_list(i);
        // An ASSERT, because the loop indexes the element's list by the length of the reference
        // list.
        ASSERT_EQ(got->get_fuse_count(), fuses.size());
        for (uint32_t f = 0; f < fuses.size(); ++f) {
            EXPECT_EQ(got->get_fuse_info(f)->get_start_row(), fuses[f].get_start_row());
            EXPECT_EQ(got->get_fuse_info(f)->get_row_count(), fuses[f].get_row_count());
            EXPECT_EQ(got->get_fuse_info(f)->is_hidden(), fuses[f].get_row_hidden());
        }
    }
    const PGMALGO_FUSE_DETAILS* details = algo->get_fuse_details();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->get_security_options(), reference.get_fuse_security_options());
    uint32_t c[6];
    reference.get_fuse_vab_counters(c[0], c[1], c[2], c[3], c[4], c[5]);
    // Six counters are copied out on both sides and compared as vectors, so a mismatch prints all
    // of them at once.
    EXPECT_EQ(std::vector<uint32_t>(details->get_vab_counters(), details->get_vab_counters() + 6),
              std::vector<uint32_t>(c, c + 6));
    uint32_t user_bank = 0, user_row = 0, user_rows = 0;
    reference.get_user_fuses_info(user_bank, user_row, user_rows);
    EXPECT_EQ(details->get_user_fuses_info().get_bank(), user_bank);
    EXPECT_EQ(details->get_user_fuses_info().get_start_row(), user_row);
    EXPECT_EQ(details->get_user_fuses_info().get_row_count(), user_rows);
}

TEST_F(UniEngineElement, UnreadableFuseFileRefusesTheElementWithTheReadersMessage) {
    const std::string path = (m_dir / "missing.fuse").string();
    auto e = element("ORVELTARND1", "x.pof");
    e->set_fuse_path(FIO_PATH(path), 0);
    MSG_RECORDER recorder;
    // Unlike a missing .hky or .ccert, which gives message 22100 from the engine, a missing .fuse
    // is reported by the fuse reader itself with 20399.
    EXPECT_EQ(m_engine.create_pgmalgo_element(e.get(), 0x87, false), nullptr);
    // The reader's message names the file; nothing is posted twice.
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 20399u);
    EXPECT_NE(recorder.records()[0].text.find(path), std::string::npos);
    EXPECT_TRUE(PEER::algo_elements(m_engine).empty());
}

}  // namespace

namespace {

// The path is returned even when the file is missing; the test then stops at its own ASSERT on
// loading the element. The build directory comes from a macro, so the working directory does not
// matter.
std::string sample(const std::string& name) {
    const std::filesystem::path p = std::filesystem::path(VELLUM_BINARY_DIR) / "samples" / name;
    EXPECT_TRUE(std::filesystem::exists(p)) << p << " is missing: build the `samples` target";
    return p.string();
}

// The configuration data of a sample's element: its bitstream, with the
// device's pad bits (8 on ORVELTARND1, none on TESKARD1) before it.
TEST_F(UniEngineElement, ConfigurationDataIsThePaddedBitstream) {
    // The expected size is the bitstream plus pad_bytes: eight pad bits make one byte in front on
    // ORVELTARND1, while on TESKARD1 the data start at byte 0.
    const struct {
        const char* sample;
        size_t pad_bytes;
    } cases[] = {{"orveltarnd1.sof", 1}, {"teskard1.rbf", 0}};
    for (const auto& c : cases) {
        PGM_CHAIN_ELEMENT e;
        e.set_path(FIO_PATH(sample(c.sample)));
        ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&e, true, nullptr, true)) << c.sample;
        bool status = false;
        // The reference is built from the same element by the same conversion the engine is
        // expected to use, without the list of core parts. The unique_ptr frees it; status and
        // pointer are both checked, as either can tell of a failure.
        std::unique_ptr<PGMIO_BIT_VECTOR> reference(PGMIO_F2P::create_concatenated_bitstream(
            &e, &status, true, true, 0, static_cast<PGMIO_CONFIG_SCHEME>(0), false));
        ASSERT_TRUE(status && reference) << c.sample;
        const size_t n = reference->get_bit_size() / 8;

        PGMIO_JTAG_UNI_ENGINE engine((m_dir / "out.jam").string());
        // Clears any emulation bitstream so that the real one is built. The table that follows is
        // needed because the fixture's table has no key for TESKAR and the second sample would get
        // no configuration data.
        PGMALGO_TEST_HOOKS::reset();
        ASSERT_TRUE(PGMALGO_TEST_HOOKS::set_table_json(
            R"({"families": [{"number": 28, "name": "ORVELTARN"}, {"number": 49, "name": "TESKAR"}],
                "keys": [{"family": "ORVELTARN", "type": 0, "bit": 1, "operation": "CONFIGURE", "object": "O",
                          "action": "CONFIGURE", "flags": "0x40000000"},
                         {"family": "TESKAR", "type": 0, "bit": 1, "operation": "CONFIGURE", "object": "T",
                          "action": "CONFIGURE", "flags": "0x40000000"}]})"));
        PGMALGO_ELEMENT* algo = engine.create_pgmalgo_element(&e, 0x87, false);
        ASSERT_NE(algo, nullptr) << c.sample;
        ASSERT_EQ(algo->m_n_bytes, n + c.pad_bytes) << c.sample;
        // Pad bytes are 0xFF and come before the data, so the comparison on the next line starts
        // at m_bv + pad_bytes.
        for (size_t i = 0; i < c.pad_bytes; ++i) EXPECT_EQ(algo->m_bv[i], 0xFF) << c.sample;
        EXPECT_EQ(std::memcmp(algo->m_bv + c.pad_bytes, reference->get_base_address(), n), 0) << c.sample;
        // A raw binary's bitstream is its one bit-vector list, stitched.
        if (std::string(c.sample).ends_with(".rbf")) {
            ASSERT_NE(e.get_bv_list(0), nullptr);
            std::unique_ptr<PGMIO_BIT_VECTOR> stitched(PGMIO_BIT_VECTOR::byte_stitch(*e.get_bv_list(0), false));
            // Compares the lengths first, because memcmp below reads that many bytes from both
            // buffers.
            ASSERT_EQ(stitched->get_bit_size() / 8, algo->m_n_bytes);
            EXPECT_EQ(std::memcmp(algo->m_bv, stitched->get_base_address(), algo->m_n_bytes), 0);
        }
        // The element points into the engine's own bitstream.
        ASSERT_EQ(PEER::bit_vectors(engine).size(), 1u);
        // The element borrows this memory: it becomes invalid when the engine is destroyed, so the
        // engine has to outlive each use of m_bv.
        EXPECT_EQ(algo->m_bv, PEER::bit_vectors(engine)[0]->get_base_address());
        EXPECT_EQ(algo->m_flags, 0x40000000u) << c.sample;
    }
}

}  // namespace

namespace {

// An ORVELTARND1 element whose image carries `n` secondary bytes 0, 1, 2,
// ... for the flash `flash`.
std::unique_ptr<PGM_CHAIN_ELEMENT> flash_element(const std::string& path, const std::string& flash, size_t n) {
    PGMIO_BITFIELD image("test", 64, false, 0, false, 0, false, 0, false);
    std::vector<unsigned char> data(n);
    // The bytes are i * 7 cut to eight bits: 0, 7, 14 and so on, with index 37 giving 259 - 256 =
    // 3. As 7 is odd, a run of 256 bytes holds each value once, so data copied from a shifted
    // offset would differ.
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i * 7);
    // The size is given in bits: 8192 bytes are passed as 65536. The 64-bit type avoids an
    // overflow before the multiplication.
    EXPECT_TRUE(image.init_sec_bitfield(uint64_t{n} * 8, flash, data.data()));
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>();
    PGM_CHAIN_ELEMENT::create_chain_element(e.get(), device("ORVELTARND1"), &image, false);
    // Set after the element is created from the image. No file is written under this name; its
    // extension and path turn up in refusal messages such as "Invalid jic input file".
    e->set_path(FIO_PATH(path));
    return e;
}

TEST_F(UniEngineElement, QspiFlashDataIsACopyOfTheSecondaryImage) {
    // SYNASC64K holds 8 KB.
    const size_t n = 8192;
    // Both settings of the data switch pass the same flags, so it is the switch and not the flag
    // word that decides whether the flash bytes are copied.
    for (bool data : {false, true}) {
        PGMIO_JTAG_UNI_ENGINE engine((m_dir / "out.jam").string());
        auto e = flash_element((m_dir / "x.jic").string(), "SYNASC64K", n);
        ASSERT_NE(e->get_sec_device(0), nullptr);
        // A bare algorithm element with the device's family and die but no banks or data, so what
        // is checked below comes from the attachment alone.
        PGMALGO_ELEMENT algo(e->get_device()->get_user_family_type(), e->get_device()->get_die_type(),
                             PGMALGO_JTAG_INFO(), 0, 0, nullptr);
        ASSERT_TRUE(PEER::attach_flash_data(engine, e.get(), &algo, PGMALGO_ENGINE_TYPE_QSPI, data, 0xC0000000u));
        EXPECT_EQ(PEER::gen_mask(engine), 1u);
        EXPECT_EQ(algo.get_flags(), 0xC0000000u);
        ASSERT_EQ(algo.get_flash_count(), 1u);
        const PGMALGO_FLASH_INFO* flash = algo.get_flash_info(0);
        EXPECT_EQ(flash->get_name(), "SYNASC64K");
        // The flash size is reported even when no data are attached. The SD/MMC case differs:
        // there the size is 0 without data.
        EXPECT_EQ(flash->get_qword_bv_n_bytes(), n);
        if (!data) {
            EXPECT_EQ(flash->get_bv(), nullptr);
            EXPECT_TRUE(PEER::buffers(engine).empty());
            continue;
        }
        ASSERT_NE(flash->get_bv(), nullptr);
        // The engine lists the copy among its buffers and owns it; the flash info just points to
        // it. Without data the list stays empty.
        EXPECT_EQ(PEER::buffers(engine), std::vector<unsigned char*>{flash->get_bv()});
        EXPECT_EQ(std::memcmp(flash->get_bv(), e->get_bitfield()->get_sec_base_address(0), n), 0);
    }
}

// A failed allocation while flash data are attached passes on as
// std::bad_alloc and leaves nothing: the data's buffer is owned from its
// allocation on, also when the engine's list of buffers cannot grow. Each
// allocation of the attachment fails in turn.
TEST_F(UniEngineElement, AFailedAllocationWhileFlashDataAreAttachedLeavesNothing) {
    auto e = flash_element((m_dir / "x.jic").string(), "SYNASC64K", 8192);
    bool whole = false;
    long failed = 0;
    // Run n makes the nth allocation fail. If the attachment makes k allocations, runs 1 to k meet
    // a failure and run k + 1 meets none, which sets `whole` and ends the loop. The limit of 1000
    // stops a loop that would not end by itself.
    for (long n = 1; !whole && n < 1000; ++n) {
        PGMIO_JTAG_UNI_ENGINE engine((m_dir / "out.jam").string());
        PGMALGO_ELEMENT algo(e->get_device()->get_user_family_type(), e->get_device()->get_die_type(),
                             PGMALGO_JTAG_INFO(), 0, 0, nullptr);
        bool attached = false;
        try {
            // The guard is created after the engine and the element, so their own allocations are
            // not counted, and it ends with the try block.
            const test_support::FAIL_NTH_ALLOCATION fail(n);
            attached = PEER::attach_flash_data(engine, e.get(), &algo, PGMALGO_ENGINE_TYPE_QSPI, true, 0xC0000000u);
            // Has to be read inside the block while the guard exists. It tells a complete run from
            // one in which an allocation failed but no exception came out.
            whole = !fail.failed();
        } catch (const std::bad_alloc&) {
            ++failed;
            continue;
        }
        // Reached when nothing was thrown, and then the attachment has to report success: a plain
        // false would hide the lack of memory.
        EXPECT_TRUE(attached) << "allocation " << n;
    }
    EXPECT_TRUE(whole);
    // Shows that the loop really hit several allocations; a guard without effect would make the
    // first run whole and leave this at 0.
    EXPECT_GT(failed, 1);
#if defined(__SANITIZE_ADDRESS__)
    // Asks the leak checker at this point, after the engines and elements of all runs are gone, so
    // a leak is charged to this test.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST_F(UniEngineElement, SecondaryImageShorterThanTheFlashIsRefused) {
    // A QSPI image shorter than the flash's bytes.
    const std::string path = (m_dir / "short.jic").string();
    // 4096 bytes are half of the 8192 that SYNASC64K holds. The refusal is expected without data
    // as well, so the length is checked even when nothing would be copied.
    const struct {
        const char* flash;
        size_t n;
        PGMALGO_ENGINE_TYPE type;
        bool data;
    } cases[] = {{"SYNASC64K", 4096, PGMALGO_ENGINE_TYPE_QSPI, false},
                 {"SYNASC64K", 4096, PGMALGO_ENGINE_TYPE_QSPI, true}};
    for (const auto& c : cases) {
        const bool data = c.data;
        PGMIO_JTAG_UNI_ENGINE engine((m_dir / "out.jam").string());
        auto e = flash_element(path, c.flash, c.n);
        PGMALGO_ELEMENT algo(e->get_device()->get_user_family_type(), e->get_device()->get_die_type(),
                             PGMALGO_JTAG_INFO(), 0, 0, nullptr);
        MSG_RECORDER recorder;
        EXPECT_FALSE(PEER::attach_flash_data(engine, e.get(), &algo, c.type, data, 0x80000000u));
        ASSERT_EQ(recorder.records().size(), 1u) << c.flash << data;
        EXPECT_EQ(recorder.records()[0].id, 22100u);
        EXPECT_EQ(recorder.records()[0].text,
                  "Invalid jic input file '" + path +
                      "'. The file is corrupted or not supported for program operation on target device.");
        // The flash must not be added before the length check has passed, or a refused element
        // would keep an entry without usable data.
        EXPECT_EQ(algo.get_flash_count(), 0u);
    }
}

TEST_F(UniEngineElement, SdmmcPartitionsPointIntoTheSecondaryImage) {
    // The image's default mapping gives SDMMCD1 one block-8 child.
    for (bool data : {false, true}) {
        PGMIO_JTAG_UNI_ENGINE engine((m_dir / "out.jam").string());
        auto e = flash_element((m_dir / "x.rpd").string(), "SDMMCD1", 1024);
        // The 8 here and below is the block type by which children are counted and looked up, not
        // a size.
        ASSERT_EQ(e->get_n_children(8), 1u);
        // The mapping counts bits, the partition bytes.
        const uint64_t size = e->get_child_qword_bitstream_size(0, 8) / 8;
        ASSERT_EQ(size, 1024u);
        PGMALGO_ELEMENT algo(e->get_device()->get_user_family_type(), e->get_device()->get_die_type(),
                             PGMALGO_JTAG_INFO(), 0, 0, nullptr);
        ASSERT_TRUE(PEER::attach_flash_data(engine, e.get(), &algo, PGMALGO_ENGINE_TYPE_SDMMC, data, 0xC0000000u));
        ASSERT_EQ(algo.get_flash_count(), 1u);
        // The cast is not checked at run time. It holds because flash data attached with the SDMMC
        // type are of this class; with the QSPI type it would not be valid.
        auto* flash = static_cast<PGMALGO_FLASH_INFO_SDMMC*>(algo.get_flash_info(0));
        EXPECT_EQ(flash->get_name(), "SDMMCD1");
        // The expected capacity is taken from the flash's first programming-control record, in
        // bits and divided by 8, so it is the size of the device and not of the 1024-byte image.
        EXPECT_EQ(flash->get_capacity(), e->get_sec_device(0)->get_pcf_info()->get_pcf_file_info(
                                             e->get_sec_device(0)->get_pcf())->front()->get_device_bit_count(true) / 8);
        ASSERT_EQ(flash->get_partition_count(), 1u);
        // Partitions point straight into the chain element's image, with or without the data
        // switch. The chain element has to stay alive while they are used; the copy made for the
        // data switch is separate.
        EXPECT_EQ(flash->get_flash_partition_info(0)->get_data(), e->get_bitfield()->get_sec_base_address(0));
        EXPECT_EQ(flash->get_flash_partition_info(0)->get_size(), size);
        EXPECT_EQ(flash->get_partition_address(0), e->get_child_start_addr(0, 8));
        if (!data) {
            EXPECT_EQ(flash->get_bv(), nullptr);
            EXPECT_EQ(flash->get_qword_bv_n_bytes(), 0u);
            continue;
        }
        EXPECT_EQ(flash->get_qword_bv_n_bytes(), size);
        ASSERT_NE(flash->get_bv(), nullptr);
        EXPECT_EQ(std::memcmp(flash->get_bv(), e->get_bitfield()->get_sec_base_address(0), size), 0);
    }
}

// An SD/MMC image of three block-8 children (8, 16 and 4 bytes at three
// flash addresses) over a secondary image of `n` bytes.
std::unique_ptr<PGM_CHAIN_ELEMENT> sdmmc_three_children(const std::string& path, size_t n) {
    PGMIO_BITFIELD image("test", 64, false, 0, false, 0, false, 0, false);
    std::vector<unsigned char> data(n);
    // Bytes 1 to 28 in order, so a partition that starts at a wrong offset or a copy joined in a
    // wrong order gives different content.
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i + 1);
    EXPECT_TRUE(image.init_sec_bitfield(uint64_t{n} * 8, "SDMMCD1", data.data()));
    const ZOD_AVOICE* flash = device("SDMMCD1");
    auto mapping = std::make_unique<PGMIO_FLASH_MAPPING>(flash->get_pcf_info()->get_pcf_file_info(flash->get_pcf())->front());
    // Each entry holds a name, a start address and a length in bits, both in hex: 0x40 is 64 bits
    // or 8 bytes, 0x80 is 16 bytes and 0x20 is 4 bytes, 28 in all. The address is used as it
    // stands, without a division by 8.
    EXPECT_TRUE(mapping->try_parse_mapping_text("mA 00000000 00000040;mB 00000200 00000080;mC 00001000 00000020;",
                                                "ORVELTARND1", true, 1024));
    // release() gives the mapping up to the bitfield; keeping it in the unique_ptr would free it
    // while the image still refers to it.
    image.get_sec_bitfield()->set_flash_mapping(mapping.release());
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>();
    PGM_CHAIN_ELEMENT::create_chain_element(e.get(), device("ORVELTARND1"), &image, false);
    e->set_path(FIO_PATH(path));
    return e;
}

TEST_F(UniEngineElement, SdmmcChildrenBecomeConsecutivePartitions) {
    for (bool data : {false, true}) {
        PGMIO_JTAG_UNI_ENGINE engine((m_dir / "out.jam").string());
        auto e = sdmmc_three_children((m_dir / "x.rpd").string(), 28);
        ASSERT_EQ(e->get_n_children(8), 3u);
        PGMALGO_ELEMENT algo(e->get_device()->get_user_family_type(), e->get_device()->get_die_type(),
                             PGMALGO_JTAG_INFO(), 0, 0, nullptr);
        ASSERT_TRUE(PEER::attach_flash_data(engine, e.get(), &algo, PGMALGO_ENGINE_TYPE_SDMMC, data, 0xC0000000u));
        ASSERT_EQ(algo.get_flash_count(), 1u);
        auto* flash = static_cast<PGMALGO_FLASH_INFO_SDMMC*>(algo.get_flash_info(0));
        const unsigned char* base = e->get_bitfield()->get_sec_base_address(0);
        // The offset in the image is the sum of the sizes before it, 0, 8 and 8 + 16 = 24, whereas
        // the flash addresses have gaps. The two must not be mixed up when a partition is located.
        const struct {
            size_t offset, size;
            uint32_t address;
        } want[] = {{0, 8, 0x0}, {8, 16, 0x200}, {24, 4, 0x1000}};
        ASSERT_EQ(flash->get_partition_count(), 3u);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(flash->get_flash_partition_info(i)->get_data(), base + want[i].offset) << i;
            EXPECT_EQ(flash->get_flash_partition_info(i)->get_size(), want[i].size) << i;
            EXPECT_EQ(flash->get_partition_address(i), want[i].address) << i;
        }
        if (!data) {
            EXPECT_EQ(flash->get_bv(), nullptr);
            continue;
        }
        // The partitions' bytes one after another.
        ASSERT_EQ(flash->get_qword_bv_n_bytes(), 28u);
        EXPECT_EQ(std::memcmp(flash->get_bv(), base, 28), 0);
    }

    // One byte short of the children's 28: refused before a pointer is
    // formed, whether or not the data are copied.
    for (bool data : {false, true}) {
        PGMIO_JTAG_UNI_ENGINE engine((m_dir / "out.jam").string());
        const std::string path = (m_dir / "short.rpd").string();
        // The third child needs bytes 24 to 27, but an image of 27 bytes ends at byte 26. The
        // first two children would fit, yet the whole flash is refused and none of its partitions
        // stay.
        auto e = sdmmc_three_children(path, 27);
        PGMALGO_ELEMENT algo(e->get_device()->get_user_family_type(), e->get_device()->get_die_type(),
                             PGMALGO_JTAG_INFO(), 0, 0, nullptr);
        MSG_RECORDER recorder;
        EXPECT_FALSE(PEER::attach_flash_data(engine, e.get(), &algo, PGMALGO_ENGINE_TYPE_SDMMC, data, 0xC0000000u));
        ASSERT_EQ(recorder.records().size(), 1u) << data;
        EXPECT_EQ(recorder.records()[0].id, 22100u);
        EXPECT_EQ(algo.get_flash_count(), 0u);
    }
}

}  // namespace

namespace {

// Two main keys of the signing-key type, "…:ERASE" before "…:PROGRAM" in
// key order: the data switch is on when either needs data.
TEST_F(UniEngineElement, DataSwitchIsOnWhenAnyMainKeyNeedsData) {
    write_hky(m_dir / "a.hky", 16, 1);
    // The flag values differ in 0x40000000, the bit that stands for needed data. The first two
    // rows put it on the second and on the first key, which catches code that looks at one key or
    // lets the last one overwrite the result.
    const struct {
        const char* erase_flags;
        const char* program_flags;
        bool keys_attached;
    } cases[] = {{"0x80000000", "0xC0000000", true},
                 {"0xC0000000", "0x80000000", true},
                 {"0x80000000", "0x80000000", false}};
    for (const auto& c : cases) {
        // The table text is put together from raw string pieces around the two flag values, so the
        // quotes before and after each value belong to the pieces.
        const std::string table =
            std::string(R"({"families": [{"number": 28, "name": "ORVELTARN"}], "keys": [
              {"family": "ORVELTARN", "type": 5, "bit": 8, "operation": "ERASE", "object": "K",
               "action": "ERASE", "flags": ")") +
            c.erase_flags + R"("},
              {"family": "ORVELTARN", "type": 5, "bit": 1, "operation": "PROGRAM", "object": "K",
               "action": "PROGRAM", "flags": ")" +
            c.program_flags + R"("}]})";
        ASSERT_TRUE(PGMALGO_TEST_HOOKS::set_table_json(table));
        PGMIO_JTAG_UNI_ENGINE engine((m_dir / "out.jam").string());
        auto e = element("ORVELTARND1", "x.pof");
        e->set_fuse_path(FIO_PATH((m_dir / "a.hky").string()), 0);
        // 9 = 8 + 1 selects both keys, the ERASE key on bit 8 and the PROGRAM key on bit 1; the
        // check for two map entries below depends on it.
        e->set_fuse_operation_mask(9);
        PGMALGO_ELEMENT* algo = engine.create_pgmalgo_element(e.get(), 0x87, false);
        ASSERT_NE(algo, nullptr);
        EXPECT_EQ(algo->get_engine_key_to_type_map()->size(), 2u);
        EXPECT_EQ(algo->get_key_bv_size(), c.keys_attached ? 16u : 0u) << c.erase_flags << " " << c.program_flags;
    }
}

}  // namespace

namespace {

// The shipped table on a sample: configuration keys only, with data.
TEST_F(UniEngineElement, SampleElementGetsTheShippedConfigurationKeys) {
    // Drops the fixture's table, so the keys come from the table shipped with the library.
    PGMALGO_TEST_HOOKS::reset();
    PGM_CHAIN_ELEMENT e;
    e.set_path(FIO_PATH(sample("orveltarnd1.sof")));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&e, true, nullptr, true));
    PGMALGO_ELEMENT* algo = m_engine.create_pgmalgo_element(&e, 0x87, false);
    ASSERT_NE(algo, nullptr);
    const KEYS& keys = *algo->get_engine_key_to_type_map();
    // Without this check an empty map would pass the loop that follows unseen.
    ASSERT_FALSE(keys.empty());
    for (const auto& [key, type] : keys) {
        // rfind with start position 0 can match at the beginning alone, so this tests for a prefix
        // without searching the rest of the key.
        EXPECT_EQ(key.rfind("ORVELTARN:SRAM:", 0), 0u) << key;
        EXPECT_EQ(type, PGMALGO_ENGINE_TYPE_SRAM);
    }
    EXPECT_NE(algo->m_bv, nullptr);
    EXPECT_GT(algo->m_n_bytes, 0u);
    EXPECT_EQ(algo->m_flags & PGMALGO_DB_FLAG_DATA, PGMALGO_DB_FLAG_DATA);
}

}  // namespace

namespace {

// An SRAM object file of `device` over its whole configuration area, with
// option bit `option` set.
void write_sof(const std::filesystem::path& path, const ZOD_AVOICE* d, uint64_t bits, uint32_t option_bits,
               unsigned option) {
    PGMIO_BITFIELD image("Programmer", bits, false, 0, false, 0, false, option_bits, false);
    // Fills the image with a pattern, 5, 42, 79 and so on cut to eight bits, so that the bitstream
    // is not uniform and misplaced parts show in a comparison.
    for (uint64_t i = 0; i < image.get_byte_size(); ++i) image.get_base_address()[i] = uint8_t(i * 37u + 5u);
    // Sets one bit counted from the lowest bit of byte 0. Option 20 is byte 20 / 8 = 2 and bit 20
    // % 8 = 4, so 0x10 is set there.
    image.get_option_reg_base_address()[option / 8] |= uint8_t(1u << (option % 8));
    image.set_prog_mode(static_cast<PGMIO_CONFIG_SCHEME>(0));
    PGMIO_POFIO pofio(d, "sof");
    ASSERT_TRUE(pofio.write_file(FIO_PATH(path.string()), &image, d->get_name(), nullptr, nullptr, nullptr, nullptr,
                                 0, false, false, 0));
}

// A file that cannot be opened gives an empty vector and no error, so a caller has to check
// separately that the file exists or is not empty before trusting an equal comparison.
std::vector<char> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A CvP element writes its core bitstream beside the output, as the core
// parts of the split joined; without an output path nothing is written.
// A WENDRALV element configured over PCIe (option bit 20 of its image set),
// and the algorithm table's CONFIGURE key for it.
void make_cvp_element(const std::filesystem::path& dir, PGM_CHAIN_ELEMENT& e) {
    // The image and option sizes come from the device's first programming-control record, so the
    // file fits the device. A failed ASSERT in this function returns from it alone; the callers
    // test HasFatalFailure before they use the element.
    const ZOD_AVOICE* d = device("WENDRALVGT75F");
    const PGMIO_PCF_FILE_INFO* record = d->get_pcf_info()->get_pcf_file_info(d->get_pcf())->front();
    write_sof(dir / "cvp.sof", d, record->get_device_bit_count(), record->get_n_options_bits(), 20);
    e.set_path(FIO_PATH((dir / "cvp.sof").string()));
    ASSERT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(&e, true, nullptr, true));
    // Set once the element has been loaded from the file, and asserted, because the split into a
    // core part depends on the element being configured over PCIe.
    ASSERT_TRUE(e.set_cvp_pcie_enabled_flag(true));
    const std::string table = R"({"families": [{"number": 19, "name": "WENDRALV"}], "keys": [
        {"family": "WENDRALV", "type": 0, "bit": 1, "operation": "CONFIGURE", "object": "W",
         "action": "CONFIGURE", "flags": "0x40000000"}]})";
    // Replaces the fixture's table, which holds no WENDRALV key; without one the element would ask
    // for no configuration data and no core file would be written.
    ASSERT_TRUE(PGMALGO_TEST_HOOKS::set_table_json(table));
}

TEST_F(UniEngineElement, CvpElementWritesItsCoreBesideTheOutput) {
    const MSG_RECORDER quiet;  // the image's option warnings
    PGM_CHAIN_ELEMENT e;
    make_cvp_element(m_dir.path(), e);
    if (HasFatalFailure()) return;

    // The core parts joined, written by the same writer.
    std::deque<PGMIO_BIT_VECTOR*> core;
    bool status = false;
    std::unique_ptr<PGMIO_BIT_VECTOR> whole(PGMIO_F2P::create_concatenated_bitstream(
        &e, &status, true, true, 0, static_cast<PGMIO_CONFIG_SCHEME>(0), true, &core));
    ASSERT_TRUE(status && whole && !core.empty());
    std::unique_ptr<PGMIO_BIT_VECTOR> joined(PGMIO_BIT_VECTOR::reverse_byte_stitch(core, false));
    for (PGMIO_BIT_VECTOR* v : core) delete v;
    ASSERT_TRUE(pgmio_write_rbf_file(FIO_PATH((m_dir / "reference.rbf").string()), joined.get(), false, 0, 0));
    // A directory of its own, so that the final check for an empty directory sees the engine's
    // output and not the .sof and reference files of this test.
    std::filesystem::create_directory(m_dir / "out");
    {
        // The core file's name is the output's with its extension replaced: x.jam gives x.core.rbf
        // in the same directory.
        PGMIO_JTAG_UNI_ENGINE engine((m_dir / "out" / "x.jam").string());
        PGMALGO_ELEMENT* algo = engine.create_pgmalgo_element(&e, 0x87, false);
        ASSERT_NE(algo, nullptr);
        // The element holds the whole bitstream, not just the part outside the core, and no pad
        // bytes are added for this device.
        EXPECT_EQ(algo->m_n_bytes, whole->get_bit_size() / 8);
    }
    ASSERT_TRUE(std::filesystem::exists(m_dir / "out" / "x.core.rbf"));
    EXPECT_EQ(file_bytes(m_dir / "out" / "x.core.rbf"), file_bytes(m_dir / "reference.rbf"));

    // No output path: the bitstream is used, no core file written.
    std::filesystem::remove(m_dir / "out" / "x.core.rbf");
    PGMIO_JTAG_UNI_ENGINE no_output("");
    PGMALGO_ELEMENT* algo = no_output.create_pgmalgo_element(&e, 0x87, false);
    ASSERT_NE(algo, nullptr);
    EXPECT_NE(algo->m_bv, nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(m_dir / "out"));
}

// A failed allocation while a CvP element is attached passes on as
// std::bad_alloc and leaves no memory (the core parts are copies made for
// the attachment) and no file but a whole core file. Each allocation of the
// attachment fails in turn.
TEST_F(UniEngineElement, AFailedAllocationWhileACvpElementIsAttachedLeavesNothing) {
    const MSG_RECORDER quiet;
    PGM_CHAIN_ELEMENT e;
    make_cvp_element(m_dir.path(), e);
    if (HasFatalFailure()) return;
    const std::filesystem::path out = m_dir / "out";
    std::filesystem::create_directory(out);
    // Made by a run without failures and then removed from the directory. The check that it is not
    // empty keeps a missing file from being the standard for the runs below.
    std::vector<char> reference;  // the core file of a whole run
    {
        PGMIO_JTAG_UNI_ENGINE engine((out / "x.jam").string());
        ASSERT_NE(engine.create_pgmalgo_element(&e, 0x87, false), nullptr);
        reference = file_bytes(out / "x.core.rbf");
        ASSERT_FALSE(reference.empty());
        std::filesystem::remove(out / "x.core.rbf");
    }
    bool whole = false;
    long failed = 0;
    // Works like the loop over flash data: the run that meets no failure ends it, and the limit of
    // 5000 stops it otherwise. The engine is created before the guard, so its own allocations are
    // not counted.
    for (long n = 1; !whole && n < 5000; ++n) {
        {
            PGMIO_JTAG_UNI_ENGINE engine((out / "x.jam").string());
            try {
                const test_support::FAIL_NTH_ALLOCATION fail(n);
                PGMALGO_ELEMENT* algo = engine.create_pgmalgo_element(&e, 0x87, false);
                whole = !fail.failed();
                // The result is checked for a complete run alone. If a failure was met without an
                // exception, either result is accepted here and the directory check below still
                // applies.
                if (whole) {
                    EXPECT_NE(algo, nullptr);
                }
            } catch (const std::bad_alloc&) {
                ++failed;
            }
        }
        // After each run the directory may hold nothing or one complete core file; a partial or
        // temporary file fails by name or content. The file is removed so that the next run cannot
        // pass on an old one.
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            EXPECT_EQ(entry.path().filename(), "x.core.rbf") << "allocation " << n;
            EXPECT_EQ(file_bytes(entry.path()), reference) << "allocation " << n;
            std::filesystem::remove(entry.path());
        }
    }
    EXPECT_TRUE(whole);
    EXPECT_GT(failed, 1);
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
namespace {

TEST_F(UniEngineElement, ConfigurationKeyTracesItsKeyAndData) {
    PGMALGO_TEST_HOOKS::set_emu_bitstream({1, 2, 3});
    auto e = element("ORVELTARND1", "x.sof");
    msg_set_debug_level("PGMIO", MSG_D_LEVEL(2));
    MSG_RECORDER recorder;
    PGMALGO_ELEMENT* algo = m_engine.create_pgmalgo_element(e.get(), 0x87, false);
    ASSERT_NE(algo, nullptr);
    std::vector<std::string> lines;
    // The recorder also catches the lines about the root and fuse masks, so the list is cut down
    // to those with the engine's prefix before it is compared.
    for (const MSG_DEBUG_RECORD& r : recorder.debug_records())
        if (r.text.rfind("UNI_ENGINE: ", 0) == 0) lines.push_back(r.text);
    char addr[64];
    // The text of %p depends on the C library, so the expected address is formatted at run time
    // from the element's data pointer and not written out.
    std::snprintf(addr, sizeof addr, "%p", static_cast<void*>(algo->m_bv));
    // The list size is 0 because the data come from the emulation bitstream and the element has no
    // bit vectors of its own; the three bytes set above give the size 3. The order of the lines is
    // compared too.
    EXPECT_EQ(lines, (std::vector<std::string>{"UNI_ENGINE: \t+ ORVELTARN:SRAM:CONFIGURE (SRAM)",
                                               "UNI_ENGINE: JAM/SVF: element bv_list size 0",
                                               "UNI_ENGINE: JAM/SVF: element bv n_bytes   3",
                                               std::string("UNI_ENGINE: JAM/SVF: element bv addr      ") + addr}));
}

}  // namespace
namespace {

// A P-384 private key in a PEM file.
void write_p384_pem(const std::filesystem::path& path) {
    // The key is new on each run, so the certificate's bytes differ between runs and can be
    // compared just with what was generated in the same run.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"),
                                                             &EVP_PKEY_free);
    ASSERT_TRUE(key);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "w"), &BIO_free);
    ASSERT_TRUE(bio);
    // No cipher and no password are given, so the key is stored in the clear and the certificate
    // writer can read it without asking. The file is completed when `bio` is freed at the end of
    // the function.
    ASSERT_EQ(PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
}

// A signed FUSE certificate (subtype 14) the device accepts: the element
// takes the file's bytes, its type, the volatile switch and the file's base
// name.
TEST_F(UniEngineElement, AcceptedCertificateGivesTheElementItsBytes) {
    write_hky(m_dir / "sign.hky", 48, 9);
    write_p384_pem(m_dir / "sign.pem");
    // Describes the certificate to be made: 28 is the ORVELTARN number used in the tables, and the
    // FUSE type is the one read back as 5 below. Both key files have to exist before the
    // certificate is generated.
    PGM_COMPACT_CERT::INFO info;
    info.type = PGM_COMPACT_CERT::TYPE::FUSE;
    info.subtype = PGM_COMPACT_CERT::SUBTYPE(14);
    info.family = static_cast<DEV_FAMILY_ENUM>(28);
    info.hky_file = (m_dir / "sign.hky").string();
    info.pem_file = (m_dir / "sign.pem").string();
    std::vector<PGMALGO_TRACE_LOG_PACKET> packets;
    unsigned long size = 0;
    // The call sets `size` and returns an array the caller has to delete, hence the array form of
    // unique_ptr.
    std::unique_ptr<unsigned char[]> made(PGMIO_COMPACT_CERT_WRITER::generate_compact_cert_data(size, &info, &packets));
    ASSERT_TRUE(made);
    const std::vector<unsigned char> cert(made.get(), made.get() + size);
    write_file(m_dir / "fuse_cert.ccert", cert);

    for (bool volatile_key : {false, true}) {
        auto e = element("ORVELTARND1", "x.pof");
        e->set_fuse_path(FIO_PATH((m_dir / "fuse_cert.ccert").string()), 0);
        e->set_configure_volatile_security_key(volatile_key);
        MSG_RECORDER recorder;
        PGMALGO_ELEMENT* algo = m_engine.create_pgmalgo_element(e.get(), 0x87, false);
        ASSERT_NE(algo, nullptr) << volatile_key;
        EXPECT_TRUE(recorder.records().empty());
        // The CCERT key is the same for both settings of the volatile switch, unlike .hky and
        // .fuse files, whose key type changes with it. Here the switch reaches the element as
        // is_volatile_program.
        EXPECT_EQ(algo->get_engine_key_to_type_map()->count("ORVELTARN:CCERT:PROGRAM"), 1u);
        ASSERT_EQ(algo->get_key_bv_size(), cert.size());
        EXPECT_EQ(std::vector<unsigned char>(algo->get_key_bv(), algo->get_key_bv() + cert.size()), cert);
        EXPECT_EQ(algo->get_ccert_type(), 5u);
        EXPECT_EQ(algo->is_volatile_program(), volatile_key);
        // The base name comes from the certificate file, although the element's own file is x.pof.
        EXPECT_EQ(algo->get_base_name(), "fuse_cert");
    }

    // The same certificate with one byte of its signature block changed
    // breaks the key chain: refused as an unusable file.
    std::vector<unsigned char> forged = cert;
    // Flips the lowest bit of the byte 30 from the end. XOR with 1 changes any value, and length
    // and header stay the same, so the refusal comes from checking the content.
    forged[forged.size() - 30] ^= 0x01;
    write_file(m_dir / "forged.ccert", forged);
    auto e = element("ORVELTARND1", "x.pof");
    e->set_fuse_path(FIO_PATH((m_dir / "forged.ccert").string()), 0);
    MSG_RECORDER recorder;
    EXPECT_EQ(m_engine.create_pgmalgo_element(e.get(), 0x87, false), nullptr);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 22100u);
}

}  // namespace
namespace {

// A flash whose first programming-control record has no data field (MX25L512
// is one) cannot be sized: the flash is refused with a message naming it,
// whichever flash type asks and whether or not its data are wanted.
TEST_F(UniEngineElement, FlashRecordWithoutADataFieldIsRefusedNamingTheFlash) {
    // Runs the four combinations of flash type and data switch, each on a new engine so that the
    // check for empty buffers starts from nothing.
    for (PGMALGO_ENGINE_TYPE type : {PGMALGO_ENGINE_TYPE_QSPI, PGMALGO_ENGINE_TYPE_SDMMC}) {
        for (bool data : {false, true}) {
            PGMIO_JTAG_UNI_ENGINE engine((m_dir / "out.jam").string());
            auto e = flash_element((m_dir / "x.jic").string(), "MX25L512", 64);
            ASSERT_NE(e->get_sec_device(0), nullptr);
            // Makes sure that the image resolved to the intended flash; another device would be
            // refused for another reason or not at all.
            ASSERT_EQ(e->get_sec_device(0)->get_name(), "MX25L512");
            PGMALGO_ELEMENT algo(e->get_device()->get_user_family_type(), e->get_device()->get_die_type(),
                                 PGMALGO_JTAG_INFO(), 0, 0, nullptr);
            MSG_RECORDER recorder;
            EXPECT_FALSE(PEER::attach_flash_data(engine, e.get(), &algo, type, data, 0xC0000000u)) << type << data;
            ASSERT_EQ(recorder.records().size(), 1u) << type << data;
            // The same message id as for an unsupported certificate, but here the name filled in
            // is that of the flash and not of the device the element stands for.
            EXPECT_EQ(recorder.records()[0].id, 210066u);
            EXPECT_EQ(recorder.records()[0].text,
                      "JEDEC STAPL Format Files, Jam STAPL Byte Code 2.0 Files, Serial Vector Format Files, and In "
                      "System Configuration Files do not support MX25L512 device");
            EXPECT_EQ(algo.get_flash_count(), 0u);
            // Holds with the data switch on as well: no buffer is left with the engine after the
            // refusal.
            EXPECT_TRUE(PEER::buffers(engine).empty());
        }
    }
}

}  // namespace

}  // namespace uni_engine_element_test

// The program's operator new, made to fail on demand above.
TEST_SUPPORT_FAILING_OPERATOR_NEW
