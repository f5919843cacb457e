// The unified JTAG engine's object model: the two masks, engine elements,
// copying a temporary file into the output, copying bits, temporary files
// and the output stream the members need.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "stapl/uni_engine_test_peer.h"
#include "support/failing_new.h"
#include "support/settings_fixture.h"
#include "support/test_support.h"

namespace uni_engine_lifecycle_test {

namespace {

namespace fs = std::filesystem;
using PEER = PGMIO_JTAG_UNI_ENGINE_TEST_PEER;

// The engine never looks into the algorithm element of an engine element:
// any non-null address stands for one here.
PGMALGO_ELEMENT* fake_element() {
    // The storage is static so that the address stays valid after the return. Every call gives the
    // same address, so elements made here can only be told apart by their index and names.
    static int storage;
    return reinterpret_cast<PGMALGO_ELEMENT*>(&storage);
}

PGMALGO_ENGINE_TYPE type(int value) { return static_cast<PGMALGO_ENGINE_TYPE>(value); }

// Each test gets its own folder and an engine with nothing added yet.
class UniEngineLifecycle : public test_support::SettingsFixture {
protected:
    test_support::TempDir m_dir;
    // The folder is declared before the engine because the engine's initializer reads it. Members
    // are destroyed in reverse order, so the folder is still there while the engine cleans up.
    PGMIO_JTAG_UNI_ENGINE m_engine{(m_dir / "out.jam").string()};
};

TEST_F(UniEngineLifecycle, FreshEngineAnswersBothMaskTestsFalse) {
    for (uint32_t mask : {1u, 2u, 4u, 8u, 16u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(m_engine.is_action_mask_set(mask)) << mask;
        EXPECT_FALSE(m_engine.is_gen_mask_set(mask)) << mask;
    }
    // The test asks for any common bit, not for equality: a mask of 1 overlaps 0xFFFFFFFF and is
    // reported as set, while 1 and 2 share no bit.
    PEER::set_gen_mask(m_engine, 1);
    EXPECT_TRUE(m_engine.is_gen_mask_set(0xFFFFFFFFu));
    EXPECT_FALSE(m_engine.is_gen_mask_set(2));
}

TEST_F(UniEngineLifecycle, ActionNamesGiveTheirBitsExactly) {
    // Names must match in full and in case: "verify" and "VERIFY " with a trailing blank give 0,
    // just like an unknown action. An action without a bit is still added as an element.
    const struct {
        const char* action;
        uint32_t bit;
    } cases[] = {{"CONFIGURE", 1}, {"PROGRAM", 2}, {"ERASE", 4},  {"VERIFY", 8},     {"BLANK_CHECK", 16},
                 {"verify", 0},    {"", 0},        {"CUSTOM", 0}, {"VERIFY ", 0}};
    for (const auto& c : cases) {
        // The engine's mask gathers the bits of all its elements, so each case needs a new engine
        // to see its own bit alone.
        PGMIO_JTAG_UNI_ENGINE engine("x.jam");
        const uint32_t i = PEER::add_jam_element(engine, PGMIO_JTAG_UNI_ENGINE::k_no_index, fake_element(), type(2),
                                                 "obj", "J200", c.action, "p");
        EXPECT_EQ(i, 0u);
        EXPECT_EQ(PEER::jam_elements(engine)[0].m_action_bits, c.bit) << c.action;
        EXPECT_EQ(PEER::action_mask(engine), c.bit) << c.action;
        EXPECT_EQ(engine.is_action_mask_set(0xFFFFFFFFu), c.bit != 0) << c.action;
    }
}

TEST_F(UniEngineLifecycle, ChildTakesItsParentsTypeAndNames) {
    const uint32_t parent = PEER::add_jam_element(m_engine, PGMIO_JTAG_UNI_ENGINE::k_no_index, fake_element(),
                                                  type(2), "obj", "J200", "PROGRAM", "/tmp/jamA");
    // This unrelated element sits between the parent and its children, so the children get the
    // indices 2 and 3. That shows the parent's child list holds positions in the whole list and
    // not counts among its own children.
    PEER::add_jam_element(m_engine, PGMIO_JTAG_UNI_ENGINE::k_no_index, fake_element(), type(4), "other", "J201",
                          "ERASE", "/tmp/jamB");
    // The type, object name and second name passed here differ from the parent's on purpose, since
    // a child must ignore them. Its action and procedure file remain its own.
    const uint32_t child = PEER::add_jam_element(m_engine, parent, fake_element(), type(10), "ignored", "J999",
                                                 "VERIFY", "");
    const uint32_t second = PEER::add_jam_element(m_engine, parent, fake_element(), type(10), "", "", "CUSTOM", "");
    EXPECT_EQ(child, 2u);
    EXPECT_EQ(second, 3u);
    const auto& list = PEER::jam_elements(m_engine);
    const PGMIO_JTAG_UNI_ENGINE_ELEMENT& c = list[child];
    EXPECT_TRUE(c.m_is_child);
    EXPECT_EQ(c.m_engine_type, type(2));
    EXPECT_EQ(c.m_object_name, "obj");
    EXPECT_EQ(c.m_object_jstr, "J200");
    EXPECT_EQ(c.m_action_name, "VERIFY");
    EXPECT_EQ(c.m_proc_file, "");
    EXPECT_EQ(c.m_action_bits, 8u);
    EXPECT_FALSE(list[parent].m_is_child);
    // A child's bit is added to its parent as well: PROGRAM gives 2 and the VERIFY child 8,
    // together 10. The CUSTOM child has no bit and changes nothing.
    EXPECT_EQ(list[parent].m_action_bits, 2u | 8u);
    EXPECT_EQ(list[parent].m_child_indices, (std::vector<uint32_t>{2, 3}));
    EXPECT_TRUE(list[1].m_child_indices.empty());
    // The engine's mask also holds the unrelated ERASE element's bit: 2, 4 and 8 make 14.
    EXPECT_EQ(PEER::action_mask(m_engine), 2u | 4u | 8u);
}

TEST_F(UniEngineLifecycle, BadParentAndNullElementAddNothing) {
    // Three elements take the indices 0 to 2, which makes 3 the first invalid parent. Their empty
    // action names leave the mask at 0, so a bit from a refused call would show.
    for (int i = 0; i < 3; ++i)
        PEER::add_jam_element(m_engine, PGMIO_JTAG_UNI_ENGINE::k_no_index, fake_element(), type(2), "o", "J", "", "");
    // The exception is caught by hand because its text is checked along with its type.
    try {
        PEER::add_jam_element(m_engine, 3, fake_element(), type(2), "", "", "VERIFY", "");
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector subscript");
    }
    // The parent has to be checked before anything is stored: a refused VERIFY may leave neither
    // an element nor its bit 8 behind.
    EXPECT_EQ(PEER::jam_elements(m_engine).size(), 3u);
    EXPECT_EQ(PEER::action_mask(m_engine), 0u);
    EXPECT_EQ(test_support::internal_error([&] {
                  PEER::add_jam_element(m_engine, PGMIO_JTAG_UNI_ENGINE::k_no_index, nullptr, type(2), "", "",
                                        "VERIFY", "");
              }),
              "algo_element");
    EXPECT_EQ(test_support::internal_error([&] { PEER::add_proc(m_engine, nullptr); }), "proc");
    EXPECT_EQ(PEER::jam_elements(m_engine).size(), 3u);
}

// ---- copy_and_remove_file ---------------------------------------------------

TEST_F(UniEngineLifecycle, CopyAndRemoveFileCopiesEveryLineWhole) {
    // A last line without a line feed gains one, an empty file stays empty, and blank lines
    // survive. The lines of 1023, 1024 and 5000 characters would expose a copy that works in fixed
    // pieces and ends each piece with a line feed.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"one\ntwo\nthree", "one\ntwo\nthree\n"},
        {"a\n\nb\n", "a\n\nb\n"},
        {"", ""},
        {std::string(1023, 'x') + "\n" + std::string(1024, 'y') + "\n" + std::string(5000, 'z') + "\nend",
         std::string(1023, 'x') + "\n" + std::string(1024, 'y') + "\n" + std::string(5000, 'z') + "\nend\n"},
    };
    for (const auto& c : cases) {
        // The name must come from the engine, because the copy refuses files outside the engine's
        // own side folder.
        const fs::path file = PEER::get_temp_file_name(m_engine, "jam");
        ASSERT_FALSE(file.empty());
        test_support::write_text(file, c.text);
        std::ostringstream out;
        PEER::set_output(m_engine, &out);
        EXPECT_TRUE(PEER::copy_and_remove_file(m_engine, file.string()));
        EXPECT_EQ(out.str(), c.expected);
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST_F(UniEngineLifecycle, CopyAndRemoveFileFailsOnAMissingFileOrAFailedStream) {
    std::ostringstream out;
    PEER::set_output(m_engine, &out);
    const fs::path missing = PEER::get_temp_file_name(m_engine, "jam");
    ASSERT_FALSE(missing.empty());
    // The path stays inside the side folder and only the file is gone, so the failure below comes
    // from the missing file and not from its location.
    fs::remove(missing);
    EXPECT_FALSE(PEER::copy_and_remove_file(m_engine, missing.string()));
    EXPECT_EQ(out.str(), "");
    // A file outside the engine's side folder is neither read nor removed.
    const fs::path outside = m_dir / "jamoutside";
    test_support::write_text(outside, "theirs\n");
    EXPECT_FALSE(PEER::copy_and_remove_file(m_engine, outside.string()));
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(fs::exists(outside));

    const fs::path file = PEER::get_temp_file_name(m_engine, "jam");
    ASSERT_FALSE(file.empty());
    test_support::write_text(file, "one\ntwo\n");
    std::ostringstream failed;
    // With badbit set beforehand, nothing can be written to the stream. The copy has to report
    // that, yet still remove its file.
    failed.setstate(std::ios::badbit);
    PEER::set_output(m_engine, &failed);
    EXPECT_FALSE(PEER::copy_and_remove_file(m_engine, file.string()));
    EXPECT_EQ(failed.str(), "");
    EXPECT_FALSE(fs::exists(file));
}

// ---- copy_bits --------------------------------------------------------------

// The definition, bit by bit: bit i is bit i % 8 of byte i / 8.
void reference_copy(std::vector<unsigned char>& dst, uint64_t d, const std::vector<unsigned char>& src, uint64_t s,
                    uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        // Bits count from the lowest of each byte: position 10 is byte 1, bit 2.
        const bool bit = (src[(s + i) / 8] >> ((s + i) % 8)) & 1;
        unsigned char& byte = dst[(d + i) / 8];
        const auto mask = static_cast<unsigned char>(1u << ((d + i) % 8));
        // A zero bit has to be cleared explicitly, since the destination may start out as all
        // ones.
        byte = static_cast<unsigned char>(bit ? (byte | mask) : (byte & ~mask));
    }
}

TEST_F(UniEngineLifecycle, CopyBitsChangesOnlyTheBitsAskedFor) {
    const std::vector<unsigned char> src = {0x78, 0x00};  // bits 3..6 set
    std::vector<unsigned char> dst = {0x00, 0x00};
    // The copy crosses a byte boundary in the destination: source bits 3..6 land on bits 6..9.
    // Bits 6 and 7 make 0xC0 in the first byte, and bits 8 and 9 make 0x03 in the second.
    uint64_t d = 6;
    uint64_t s = 3;
    EXPECT_EQ(PEER::copy_bits(reinterpret_cast<char*>(dst.data()), &d, reinterpret_cast<const char*>(src.data()), &s, 4),
              4u);
    EXPECT_EQ(dst, (std::vector<unsigned char>{0xC0, 0x03}));
    // Both positions move on by the number of bits copied, 6 + 4 and 3 + 4, so that the next call
    // can continue from there.
    EXPECT_EQ(d, 10u);
    EXPECT_EQ(s, 7u);

    std::vector<unsigned char> kept = {0xA5, 0x5A};
    dst = kept;
    // A count of zero returns 0 and leaves the buffer and both positions, still 10 and 7, as they
    // were.
    EXPECT_EQ(PEER::copy_bits(reinterpret_cast<char*>(dst.data()), &d, reinterpret_cast<const char*>(src.data()), &s, 0),
              0u);
    EXPECT_EQ(dst, kept);
    EXPECT_EQ(d, 10u);
    EXPECT_EQ(s, 7u);
}

TEST_F(UniEngineLifecycle, CopyBitsMatchesTheBitByBitReference) {
    // The source's bits are a pattern with no period of 8; the destination
    // starts all ones or all zeros so that a bit written outside the range,
    // or not written inside it, shows.
    std::vector<unsigned char> src(140);
    // The factor 37 is odd, so the values modulo 256 do not repeat within 140 bytes, and a copy
    // from the wrong byte shows. The largest case, s = 7 and n = 1000, takes 127 of them.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 37 + 11);
    // The two offsets cover every pairing of positions within a byte. The lengths lie on and
    // around the limits of 8 and 64 bits, and 1000 gives a long run.
    for (uint64_t s = 0; s < 8; ++s)
        for (uint64_t d = 0; d < 8; ++d)
            for (uint64_t n : {0, 1, 7, 8, 9, 63, 64, 65, 1000})
                for (unsigned char fill : {0x00, 0xFF}) {
                    // Exactly the bytes the copy may touch, so ASan sees a
                    // read or write past either range.
                    const std::vector<unsigned char> in(src.begin(), src.begin() + long((s + n + 7) / 8 + 1));
                    // This rounds up to whole bytes and adds one. For d = 3 and n = 8, bits 3..10
                    // need two bytes and the buffer has three, so a stray write into the last one
                    // shows in the comparison.
                    const size_t dst_bytes = (d + n + 7) / 8 + 1;
                    std::vector<unsigned char> want(dst_bytes, fill);
                    std::vector<unsigned char> got(dst_bytes, fill);
                    reference_copy(want, d, in, s, n);
                    // The call advances the positions it is given, so it gets copies; passing the
                    // loop variables themselves would upset the loops.
                    uint64_t dd = d;
                    uint64_t ss = s;
                    PEER::copy_bits(reinterpret_cast<char*>(got.data()), &dd, reinterpret_cast<const char*>(in.data()),
                                    &ss, n);
                    ASSERT_EQ(got, want) << "s=" << s << " d=" << d << " n=" << n << " fill=" << int(fill);
                    ASSERT_EQ(dd, d + n);
                    ASSERT_EQ(ss, s + n);
                }
}

// ---- Temporary files --------------------------------------------------------

TEST_F(UniEngineLifecycle, DestructionRemovesTheTemporaryFilesStillPresent) {
    test_support::ScopedEnv tmp("TMPDIR", m_dir.path().string());
    std::string copied;
    std::string left;
    // This file has the same prefix but was not handed out by the engine. It must survive, so the
    // cleanup cannot simply go by the prefix.
    std::string other = (m_dir / "jam_not_ours").string();
    test_support::write_text(other, "x");
    {
        PGMIO_JTAG_UNI_ENGINE engine((m_dir / "out.jam").string());
        copied = PEER::get_temp_file_name(engine, "jam");
        left = PEER::get_temp_file_name(engine, "jam");
        ASSERT_FALSE(copied.empty());
        ASSERT_NE(copied, left);
        // In the request's side folder, directly under the temporary folder.
        EXPECT_EQ(fs::path(copied).parent_path().parent_path(), m_dir.path());
        EXPECT_EQ(fs::path(copied).filename().string().rfind("jam", 0), 0u);
        test_support::write_text(copied, "line\n");
        std::ostringstream out;
        PEER::set_output(engine, &out);
        EXPECT_TRUE(PEER::copy_and_remove_file(engine, copied));
        // The test never writes this file, so its presence shows that asking for a name also
        // creates the file.
        EXPECT_TRUE(fs::exists(left));
    }
    EXPECT_FALSE(fs::exists(copied));
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(other));
}

TEST_F(UniEngineLifecycle, TemporaryFolderUnderARegularFileGivesNoName) {
    const fs::path file = m_dir / "plain";
    test_support::write_text(file, "x");
    // No folder can be created below a regular file. The fixture's engine was built before this
    // change, so the temporary folder must be looked up when a name is asked for. The failure is
    // an empty name, not an exception.
    test_support::ScopedEnv tmp("TMPDIR", (file / "sub").string());
    EXPECT_EQ(PEER::get_temp_file_name(m_engine, "jam"), "");
}

// ---- Output streams ---------------------------------------------------------

TEST_F(UniEngineLifecycle, NullOutputStreamIsAnInternalError) {
    // A valid stream is set first, so that the empty text at the end proves that a null argument
    // does not fall back on it.
    std::ostringstream out;
    PEER::set_output(m_engine, &out);
    EXPECT_EQ(test_support::internal_error([&] { m_engine.jam2_setup(nullptr, SVF_JBC_2, false); }), "outfp");
    EXPECT_EQ(test_support::internal_error([&] { m_engine.svf_create_vectors(nullptr, 1000000); }), "outfp");
    EXPECT_EQ(out.str(), "");
}

}  // namespace

// ---- Destruction ------------------------------------------------------------

namespace {

// A procedure with one parameter of its own.
PGMALGO_INFO_PROC* proc_with_param(const std::string& name, const std::string& jstr) {
    // Each call adds one live procedure and one live parameter, the unit the counts in the
    // destruction test rest on.
    auto* proc = new PGMALGO_INFO_PROC(name, jstr);
    proc->get_param_list()->push_back(new PGMALGO_PARAM(PGMALGO_PARAM_BOOLEAN, name + "_p", jstr + "_p"));
    return proc;
}

TEST_F(UniEngineLifecycle, DestructionReleasesEveryOwnedObjectOnce) {
    PGMALGO_TEST_HOOKS::reset();
    const size_t procs_before = PGMALGO_TEST_HOOKS::live_procs();
    const size_t params_before = PGMALGO_TEST_HOOKS::live_params();
    {
        PGMIO_JTAG_UNI_ENGINE engine((m_dir / "out.jam").string());
        for (uint32_t position = 0; position < 2; ++position)
            PEER::algo_elements(engine).push_back(new PGMALGO_ELEMENT(
                static_cast<DEV_FAMILY_ENUM>(28), static_cast<DEV_DEVICE_ENUM>(1), PGMALGO_JTAG_INFO(10), position, 0,
                nullptr));
        PEER::bit_vectors(engine).push_back(new PGMIO_BIT_VECTOR(uint64_t{80}, true, PGMIO_CORE_FRAME));
        // The memory comes from calloc, so it has to be released with free.
        PEER::buffers(engine).push_back(static_cast<unsigned char*>(std::calloc(64, 1)));
        // The element only points at a buffer that the engine's buffer list already holds. The
        // counts below cover procedures and parameters alone, so a second release of the buffer
        // would show up as a heap error.
        PEER::algo_elements(engine)[0]->m_bv = PEER::buffers(engine)[0];

        // Two main procedures share one sub-procedure object, which is listed
        // again as a flagged duplicate; a third main procedure holds a
        // same-named duplicate whose own sub-procedure is never listed. One
        // parameter object sits in two procedures.
        PGMALGO_INFO_PROC* main1 = proc_with_param("MAIN1", "J200");
        PGMALGO_INFO_PROC* main2 = proc_with_param("MAIN2", "J201");
        PGMALGO_INFO_PROC* main3 = proc_with_param("MAIN3", "J202");
        PGMALGO_INFO_PROC* shared = proc_with_param("SHARED", "J203");
        PGMALGO_INFO_PROC* deep = proc_with_param("DEEP", "J204");
        PGMALGO_INFO_PROC* twin = proc_with_param("SHARED", "J203");
        PGMALGO_INFO_PROC* unlisted = proc_with_param("DEEP", "J204");
        shared->get_proc_list()->push_back(deep);
        // This procedure can be reached only through its parent's list, so the destructor has to
        // follow the sub-procedure lists and not just its own list.
        twin->get_proc_list()->push_back(unlisted);
        main1->get_proc_list()->push_back(shared);
        main2->get_proc_list()->push_back(shared);
        main3->get_proc_list()->push_back(twin);
        main2->get_param_list()->push_back(main1->get_param_list()->front());
        // The list gets seven entries for six objects, as one appears twice. With the unlisted one
        // there are seven objects, and each must go exactly once.
        for (PGMALGO_INFO_PROC* p : {main1, shared, deep, main2, shared, main3, twin}) PEER::add_proc(engine, p);
        EXPECT_EQ(PGMALGO_TEST_HOOKS::live_procs(), procs_before + 7);
        // Seven parameters, although the second main procedure lists two: the extra entry is a
        // pointer to the first one's parameter.
        EXPECT_EQ(PGMALGO_TEST_HOOKS::live_params(), params_before + 7);
    }
    EXPECT_EQ(PGMALGO_TEST_HOOKS::live_procs(), procs_before);
    EXPECT_EQ(PGMALGO_TEST_HOOKS::live_params(), params_before);
}

// The procedure list as setup fills it: the main procedure, then its
// sub-procedures depth first, each flagged when its name is listed already
// and then not descended into.
void list_procs(PGMIO_JTAG_UNI_ENGINE& engine, PGMALGO_INFO_PROC* proc) {
    for (PGMALGO_INFO_PROC* sub : *proc->get_proc_list()) {
        // The lookup has to come before the procedure is added, or each one would find itself and
        // be flagged.
        const bool listed = PEER::match_proc(engine, sub);
        sub->set_duplicate(listed);
        PEER::add_proc(engine, sub);
        // The procedure is already listed when its own sub-procedures are visited, so a chain of
        // calls leading back to it stops there.
        if (!listed) list_procs(engine, sub);
    }
}

// Lists in `engine`, as setup does, the main procedures of two objects of
// the shipped table that both call the flash preparation procedure (the
// table is installed by the caller).
void list_two_objects_sharing_a_procedure(PGMIO_JTAG_UNI_ENGINE& engine) {
    const std::string prefix =
        std::string("ORVELTARN:") + PGMALGO_STRING::get_engine_type_name(PGMALGO_ENGINE_TYPE_QSPI) + ":";
    PEER::algo_elements(engine).push_back(new PGMALGO_ELEMENT(
        static_cast<DEV_FAMILY_ENUM>(28), static_cast<DEV_DEVICE_ENUM>(1), PGMALGO_JTAG_INFO(10), 0, 0, nullptr));
    std::ostringstream out;
    for (const char* operation : {"PROGRAM", "BLANK_CHECK"}) {
        // The algorithm object is destroyed at the end of each pass while the engine keeps the
        // main procedure, which is why the procedure is taken out of it below.
        const std::unique_ptr<PGMALGO> algo(PGMALGO::create_algo_object(prefix + operation,
                                                                        &PEER::algo_elements(engine), 0, nullptr,
                                                                        PGMALGO_ENGINE_TYPE_QSPI, PGMALGO_API_STAPL,
                                                                        nullptr, nullptr, 0, &out));
        ASSERT_NE(algo, nullptr) << operation;
        PGMALGO_INFO_PROC* main = algo->take_main_proc();
        ASSERT_NE(main, nullptr);
        PEER::add_proc(engine, main);
        list_procs(engine, main);
    }
}

void install_the_shipped_table() {
    PGMALGO_TEST_HOOKS::reset();
    ASSERT_TRUE(PGMALGO_TEST_HOOKS::set_table_json(
        test_support::read_text(fs::path(VELLUM_SOURCE_DIR) / "data/devicedb/algolib/algorithms.json")));
}

TEST_F(UniEngineLifecycle, DestructionReleasesTheLibrarysSharedSubProcedureOnce) {
    install_the_shipped_table();
    const size_t procs_before = PGMALGO_TEST_HOOKS::live_procs();
    const size_t params_before = PGMALGO_TEST_HOOKS::live_params();
    size_t flagged = 0;
    {
        PGMIO_JTAG_UNI_ENGINE engine((m_dir / "out.jam").string());
        list_two_objects_sharing_a_procedure(engine);
        // The flags are counted inside the block, since the procedures are gone once the engine is
        // destroyed.
        for (const PGMALGO_INFO_PROC* proc : PEER::procs(engine)) flagged += proc->is_duplicate() ? 1 : 0;
    }
    // Without at least one flagged procedure nothing would be shared, and the counts below would
    // prove little.
    EXPECT_GE(flagged, 1u);
    EXPECT_EQ(PGMALGO_TEST_HOOKS::live_procs(), procs_before);
    EXPECT_EQ(PGMALGO_TEST_HOOKS::live_params(), params_before);
    // The table is global to the library, so it is reset here to keep it out of later tests.
    PGMALGO_TEST_HOOKS::reset();
}

// The engine's destruction needs no memory: with any allocation failing
// while it releases the procedures (shared ones among them), the process
// lives and everything is released (a destructor that failed to allocate
// would end the process).
TEST_F(UniEngineLifecycle, DestructionReleasesEverythingWhileAllocationsFail) {
    install_the_shipped_table();
    const size_t procs_before = PGMALGO_TEST_HOOKS::live_procs();
    const size_t params_before = PGMALGO_TEST_HOOKS::live_params();
    bool whole = false;  // a destruction none of whose allocations failed
    // Each pass builds a new engine and makes a later allocation fail, until a destruction
    // finishes before the failure is due. The limit of 1000 keeps the loop from running on
    // forever.
    for (long n = 1; !whole && n <= 1000; ++n) {
        {
            PGMIO_JTAG_UNI_ENGINE engine((m_dir / "out.jam").string());
            list_two_objects_sharing_a_procedure(engine);
            // A failed ASSERT in the helper only leaves the helper, so it has to be checked here
            // before going on.
            ASSERT_FALSE(HasFatalFailure());
            // The countdown is armed as the last step of the block, so building the engine does
            // not use it up.
            test_support::g_allocations_before_failure.store(n);  // the nth allocation of the destruction
        }
        // This disarms the countdown before the checks, which may allocate themselves, and reads
        // what is left. If a destruction made three allocations, passes 1 to 3 would leave 0 and
        // pass 4 would leave 1, ending the loop.
        whole = test_support::g_allocations_before_failure.exchange(0) != 0;
        EXPECT_EQ(PGMALGO_TEST_HOOKS::live_procs(), procs_before) << "allocation " << n;
        EXPECT_EQ(PGMALGO_TEST_HOOKS::live_params(), params_before) << "allocation " << n;
    }
    // This fails if the loop stopped at its limit without one destruction free of failed
    // allocations.
    EXPECT_TRUE(whole);
    PGMALGO_TEST_HOOKS::reset();
}

TEST_F(UniEngineLifecycle, DestroyingAFreshEngineReleasesNothingElse) {
    // The count is compared with its value before the engine, so procedures alive elsewhere do not
    // matter.
    const size_t procs_before = PGMALGO_TEST_HOOKS::live_procs();
    { PGMIO_JTAG_UNI_ENGINE engine("x.jam"); }
    EXPECT_EQ(PGMALGO_TEST_HOOKS::live_procs(), procs_before);
}

}  // namespace

}  // namespace uni_engine_lifecycle_test
