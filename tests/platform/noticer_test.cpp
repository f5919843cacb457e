// noticer stand-in: one-pass rendering, posting and children, silencing,
// prompts, the registrar, internal errors, the debug channel and the
// counts of what a thread (and the helpers working for it) posted.
#include "noticer/noticer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/failing_new.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "pgmio_f2p_serial_threads.h"

namespace noticer_test {

namespace {

std::string render(const char* text_and_key, auto... values) {
    MSG_E m;
    m.fill_args(text_and_key, values...);
    return m.get_text();
}

bool debug_call(const char* module, MSG_D_LEVEL level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
bool debug_call(const char* module, MSG_D_LEVEL level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const bool r = msg_local_vdebug(module, level, fmt, ap);
    va_end(ap);
    return r;
}

}  // namespace

TEST(Noticer, KeyFollowsLastSlash) {
    MSG_E m;
    m.fill_args("Start and/or end address exceeds memory size/OPGMIO_BAD_ADDR_SPECIFIED");
    EXPECT_EQ(m.get_key(), "OPGMIO_BAD_ADDR_SPECIFIED");
    EXPECT_EQ(m.get_text(), "Start and/or end address exceeds memory size");
    MSG_E no_key;
    no_key.fill_args("plain text");
    EXPECT_EQ(no_key.get_key(), "");
    EXPECT_EQ(no_key.get_text(), "plain text");
}

TEST(Noticer, RendersEveryForm) {
    EXPECT_EQ(render("%1!s!-%2!d!/K", "abc", -5), "abc--5");
    EXPECT_EQ(render("%1!X! %1!x! %1!08X!/K", 0xBEEFu), "BEEF beef 0000BEEF");
    EXPECT_EQ(render("%1!08X! and %2!08X!/K", 0x1234u, 0xABCDEF01u), "00001234 and ABCDEF01");
    // A negative value in a hex form shows its 32-bit pattern.
    EXPECT_EQ(render("%1!X!/K", -1), "FFFFFFFF");
    // An unsigned value above INT_MAX in %d shows as signed 32-bit.
    EXPECT_EQ(render("%1!d!/K", 0xFFFFFFFFu), "-1");
    EXPECT_EQ(render("%1!d!/K", INT32_MIN), "-2147483648");
}

TEST(Noticer, PlaceholdersInAnyOrderAndRepeated) {
    EXPECT_EQ(render("Configuration device %2!s! cannot configure device %1!s!/K", "A", "B"),
              "Configuration device B cannot configure device A");
    EXPECT_EQ(render("capacity of %1!s!, and %1!s! does not/K", "X"), "capacity of X, and X does not");
}

TEST(Noticer, OtherPercentSignsAreLiteral) {
    EXPECT_EQ(render("%1!d!% of device bits are critical for ASD region %2!d!/K", 12, 3),
              "12% of device bits are critical for ASD region 3");
    EXPECT_EQ(render("100% %d %s %% %1 %1! %1!q! %!s!/K", 7), "100% %d %s %% %1 %1! %1!q! %!s!");
}

TEST(Noticer, NumberWithoutValueStaysAsWritten) {
    EXPECT_EQ(render("a %1!s! b %2!d! c %0!s!/K", "x"), "a x b %2!d! c %0!s!");
    EXPECT_EQ(render("%99999999999999999999!s!/K", "x"), "%99999999999999999999!s!");
}

TEST(Noticer, ValuesAreNeverRescanned) {
    // A file name that looks like a placeholder shows as it is.
    EXPECT_EQ(render("Can't open %1!s! (%2!d!)/K", "%2!d!.sof", 5), "Can't open %2!d!.sof (5)");
    EXPECT_EQ(render("%1!s!/K", "%1!s!"), "%1!s!");
}

TEST(Noticer, MismatchedKindsStillRender) {
    EXPECT_EQ(render("%1!d!/K", "text"), "text");
    EXPECT_EQ(render("%1!s!/K", 42), "42");
    EXPECT_EQ(render("%1!s!/K", 4000000000u), "4000000000");
}

TEST(Noticer, ControlCharactersKept) {
    EXPECT_EQ(render("a\n\t\tb %1!d!/K", 1), "a\n\t\tb 1");
}

TEST(Noticer, PostPrintsToStderr) {
    MSG_E m;
    m.fill_args("Can't save or open file %1!s!/EPGMIO_CANT_SAVE", std::string("/x"));
    m.set_id(210006);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    m.post();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Error (210006): Can't save or open file /x\n");
    EXPECT_EQ(out, "");
}

TEST(Noticer, WarningAndInfoLabels) {
    auto w = std::make_unique<MSG_W>(nullptr);
    w->fill_args("careful/W");
    w->set_id(16269);
    auto i = std::make_unique<MSG_I>(nullptr);
    i->fill_args("note %1!d!/I", 3);
    i->set_id(11080);
    testing::internal::CaptureStderr();
    w->post();
    i->post();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning (16269): careful\nInfo (11080): note 3\n");
}

TEST(Noticer, ChildrenPostAfterParentIndented) {
    auto* parent = new MSG_I(nullptr);
    parent->fill_args("total/IP");
    parent->set_id(1);
    auto* c1 = new MSG_I(nullptr);
    c1->fill_args("region %1!d!/IC", 1);
    c1->set_id(2);
    auto* c2 = new MSG_I(nullptr);
    c2->fill_args("two\nlines/IC");
    c2->set_id(3);
    parent->add_msg(c1);
    parent->add_msg(c2);
    parent->add_msg(new MSG_I_NULL());  // a silent child posts nothing
    testing::internal::CaptureStderr();
    parent->post();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Info (1): total\n  Info (2): region 1\n  Info (3): two\n  lines\n");
    delete parent;  // frees the children (ASan reports a leak otherwise)
}

// A child handed over is the parent's also when its list cannot grow: the
// caller keeps no pointer to free it with.
TEST(Noticer, AChildHandedOverIsFreedWhenItsParentsListCannotGrow) {
    auto parent = std::make_unique<MSG_I>(nullptr);
    auto* child = new MSG_I(nullptr);
    bool failed = false;
    try {
        const test_support::FAIL_NTH_ALLOCATION fail(1);  // the list's first room
        parent->add_msg(child);
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(parent->get_children().empty());
    parent.reset();
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST(Noticer, RecorderCapturesTreeInOrder) {
    MSG_RECORDER rec;
    auto* parent = new MSG_I(nullptr);
    parent->fill_args("total %1!d!%/IPGMIO_TOTAL", 50);
    parent->set_id(10);
    for (int k = 1; k <= 2; ++k) {
        auto* c = new MSG_I(nullptr);
        c->fill_args("region %1!d!/IPGMIO_REGION", k);
        c->set_id(11);
        parent->add_msg(c);
    }
    testing::internal::CaptureStderr();
    parent->post();
    delete parent;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(rec.records().size(), 1u);
    const MSG_RECORD& r = rec.records()[0];
    EXPECT_EQ(r.severity, MSG_SEVERITY::INFO);
    EXPECT_EQ(r.id, 10u);
    EXPECT_EQ(r.key, "IPGMIO_TOTAL");
    EXPECT_EQ(r.text, "total 50%");
    ASSERT_EQ(r.children.size(), 2u);
    EXPECT_EQ(r.children[0].text, "region 1");
    EXPECT_EQ(r.children[1].text, "region 2");
}

TEST(Noticer, NestedRecordersAndOutOfOrderDestruction) {
    auto outer = std::make_unique<MSG_RECORDER>();
    auto inner = std::make_unique<MSG_RECORDER>();
    MSG_E m;
    m.fill_args("x/E");
    m.post();
    EXPECT_EQ(inner->records().size(), 1u);
    EXPECT_EQ(outer->records().size(), 0u);
    outer.reset();  // out of order: inner stays current
    m.post();
    EXPECT_EQ(inner->records().size(), 2u);
    inner.reset();
    testing::internal::CaptureStderr();
    m.post();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error (0): x\n");
}

TEST(Noticer, NullMessagesPostNothing) {
    MSG_RECORDER rec;
    MSG_W_NULL w;
    MSG_I_NULL i;
    EXPECT_TRUE(w.is_null());
    EXPECT_TRUE(i.is_null());
    EXPECT_EQ(w.get_severity(), MSG_SEVERITY::WARNING);
    EXPECT_TRUE(w.post());
    EXPECT_TRUE(i.post());
    EXPECT_TRUE(rec.records().empty());
    MSG_W* as_w = new MSG_W_NULL();
    as_w->post();
    delete as_w;
}

TEST(Noticer, IndexSilencesWarningsAndInfoOnly) {
    MSG_INDEX& index = MSG_INDEX::get_default_index();
    EXPECT_EQ(&index, &MSG_INDEX::get_default_index());
    EXPECT_FALSE(index.is_suppressed(16269));
    index.set_suppressed(16269, true);
    EXPECT_TRUE(index.is_suppressed(16269));
    {
        MSG_RECORDER rec;
        MSG_W w;
        w.fill_args("w/W");
        w.set_id(16269);
        w.post();
        MSG_E e;
        e.fill_args("e/E");
        e.set_id(16269);
        e.post();  // errors are never silenced
        ASSERT_EQ(rec.records().size(), 1u);
        EXPECT_EQ(rec.records()[0].severity, MSG_SEVERITY::ERROR);
    }
    index.set_suppressed(16269, false);
    EXPECT_FALSE(index.is_suppressed(16269));
    index.set_suppressed(1, true);
    index.clear();
    EXPECT_FALSE(index.is_suppressed(1));
}

TEST(Noticer, PromptsGoToStdoutAndYesNoAnswersNo) {
    MSG_O o;
    o.fill_args("Press OK/OPGMIO_X");
    o.set_id(210050);
    MSG_YN yn;
    yn.fill_args("Ignore CRC code %1!x!?/YNPGMIO_CRC_MISMATCH", 0xBEEFu);
    yn.set_id(210003);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(o.prompt(nullptr), MSG_PROMPT::OK);
    EXPECT_EQ(yn.prompt(nullptr), MSG_PROMPT::NO);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Prompt (210050): Press OK\nQuestion (210003): Ignore CRC code beef? [answered No]\n");

    msg_set_yn_answer(MSG_PROMPT::YES);
    {
        MSG_RECORDER rec;
        EXPECT_EQ(yn.prompt(nullptr), MSG_PROMPT::YES);
        ASSERT_EQ(rec.records().size(), 1u);
        EXPECT_EQ(rec.records()[0].severity, MSG_SEVERITY::YES_NO);
        EXPECT_EQ(rec.records()[0].key, "YNPGMIO_CRC_MISMATCH");
    }
    msg_set_yn_answer(MSG_PROMPT::NO);
    EXPECT_EQ(yn.prompt(nullptr) == MSG_PROMPT::YES, false);
}

TEST(Noticer, RegistrarRegistersAndUnregisters) {
    const size_t before = MSG_ID_REGISTRAR::registered().size();
    const unsigned ids[] = {900001, 900002, 900003};
    const MSG_POST_TYPE types[] = {MSG_POST_TYPE_ERROR, MSG_POST_TYPE_INFO, MSG_POST_TYPE_WARNING};
    {
        MSG_ID_REGISTRAR reg(ids, types, 3);
        auto all = MSG_ID_REGISTRAR::registered();
        ASSERT_EQ(all.size(), before + 3);
        EXPECT_EQ(all[before].id, 900001u);
        EXPECT_EQ(all[before + 1].type, MSG_POST_TYPE_INFO);
        EXPECT_EQ(all[before + 2].type, MSG_POST_TYPE_WARNING);
        {
            MSG_ID_REGISTRAR again(ids, types, 1);
            EXPECT_EQ(MSG_ID_REGISTRAR::registered().size(), before + 4);
        }
        EXPECT_EQ(MSG_ID_REGISTRAR::registered().size(), before + 3);
    }
    EXPECT_EQ(MSG_ID_REGISTRAR::registered().size(), before);
}

TEST(Noticer, InternalErrorThrowsUnderTestSwitch) {
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    try {
        MSG_INTERNAL_ERROR::report("n == cn", "PGMIO", "h/pdb_sys", 987);
        FAIL() << "report returned";
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.text, "n == cn");
        EXPECT_EQ(e.module, "PGMIO");
        EXPECT_EQ(e.file, "h/pdb_sys");
        EXPECT_EQ(e.line, 987);
        EXPECT_THAT(e.what(), testing::HasSubstr("n == cn"));
    }
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
}

TEST(NoticerDeathTest, InternalErrorPrintsAllFourAndExits2) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(MSG_INTERNAL_ERROR::report("index < m_n_bits", "PGMIO", "pgm/pgmio/x.cpp", 42),
                testing::ExitedWithCode(2),
                "\n\\*\\*\\* Internal Error: index < m_n_bits\n    Module: PGMIO\n    File: pgm/pgmio/x.cpp\n"
                "    Line: 42\n");
}

TEST(Noticer, DebugOffByDefaultAndPerModuleLevels) {
    // VELLUM_DEBUG_LEVEL is not set in the test environment.
    EXPECT_FALSE(msg_debug_enabled("NOTICER_T1", MSG_D_LEVEL_1));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(debug_call("NOTICER_T1", MSG_D_LEVEL_1, "x %d", 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    msg_set_debug_level("NOTICER_T1", MSG_D_LEVEL_2);
    EXPECT_TRUE(msg_debug_enabled("noticer_t1", MSG_D_LEVEL_2));  // names ignore case
    EXPECT_FALSE(msg_debug_enabled("NOTICER_T1", MSG_D_LEVEL_3));
    EXPECT_FALSE(msg_debug_enabled("OTHER", MSG_D_LEVEL_1));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(debug_call("NOTICER_T1", MSG_D_LEVEL_2, "value %d of %s", 5, "100% done"));
    EXPECT_FALSE(debug_call("NOTICER_T1", MSG_D_LEVEL_3, "hidden"));
    EXPECT_TRUE(debug_call("NOTICER_T1", MSG_D_LEVEL_1, "ends in newline\n"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "NOTICER_T1(2): value 5 of 100% done\nNOTICER_T1(1): ends in newline\n");

    {
        MSG_RECORDER rec;
        const std::string big(2000, 'z');
        EXPECT_TRUE(debug_call("NOTICER_T1", MSG_D_LEVEL_2, "%s", big.c_str()));
        ASSERT_EQ(rec.debug_records().size(), 1u);
        EXPECT_EQ(rec.debug_records()[0].module, "NOTICER_T1");
        EXPECT_EQ(rec.debug_records()[0].level, 2u);
        EXPECT_EQ(rec.debug_records()[0].text, big);
    }
    msg_set_debug_level("NOTICER_T1", MSG_D_LEVEL_OFF);
    EXPECT_FALSE(msg_debug_enabled("NOTICER_T1", MSG_D_LEVEL_1));
}

TEST(NoticerDeathTest, DebugLevelFromEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The variable is read once, at first use, so a fresh child process sees it.
    EXPECT_EXIT(
        {
            setenv("VELLUM_DEBUG_LEVEL", "1, envmod = 3", 1);
            const bool a = msg_debug_enabled("ANY", MSG_D_LEVEL_1);
            const bool b = msg_debug_enabled("ANY", MSG_D_LEVEL_2);
            const bool c = msg_debug_enabled("ENVMOD", MSG_D_LEVEL_3);
            std::exit(a && !b && c ? 7 : 8);
        },
        testing::ExitedWithCode(7), "");
}

TEST(Noticer, PostCountsByIdRecordedOrPrintedButNotSilenced) {
    MSG_RECORDER recorder;
    const unsigned id = 987001;
    const uint64_t before = msg_post_count(id);
    for (int i = 0; i < 2; ++i) {
        MSG_E m;
        m.fill_args("counted/K");
        m.set_id(id);
        m.post();
    }
    EXPECT_EQ(msg_post_count(id), before + 2);
    MSG_INDEX::get_default_index().set_suppressed(id, true);
    MSG_W w;
    w.fill_args("silenced/K");
    w.set_id(id);
    w.post();
    MSG_INDEX::get_default_index().set_suppressed(id, false);
    EXPECT_EQ(msg_post_count(id), before + 2);
    EXPECT_EQ(msg_post_count(987002), 0u);
}

// The error count moves for posted errors only, not for warnings,
// information or prompts, so a caller can tell a callee that failed without
// an error.
TEST(Noticer, ErrorCountMovesForErrorsOnly) {
    MSG_RECORDER recorder;
    const uint64_t before = msg_error_count();
    MSG_W w;
    w.fill_args("warning/K");
    w.set_id(987003);
    w.post();
    MSG_I i;
    i.fill_args("information/K");
    i.set_id(987004);
    i.post();
    EXPECT_EQ(msg_error_count(), before);
    MSG_E e;
    e.fill_args("error/K");
    e.set_id(987005);
    e.post();
    EXPECT_EQ(msg_error_count(), before + 1);
    MSG_O prompt;
    prompt.fill_args("prompt/K");
    prompt.set_id(987006);
    prompt.prompt(nullptr);
    EXPECT_EQ(msg_error_count(), before + 1);
}

// The counts are of what the calling thread posted, and of what the
// threads working for it posted (a crew helper of its build, a thread that
// counts for it), never of another thread's posts: a library host's other
// request posting meanwhile does not count as the word of this one's
// callee. A poster working for another sees its post in the counts it
// reads (a callee's caller on a helper compares them too) and keeps
// nothing for itself.
TEST(Noticer, CountsAreOfTheCallingThreadAndTheHelpersWorkingForIt) {
    MSG_RECORDER recorder;
    const unsigned id = 987007;
    // Posts one error of `id` and shows one OK prompt; answers the poster's
    // own counts afterwards (errors, prompts, posts of id), as it sees them.
    struct SEEN {
        uint64_t errors = 0, prompts = 0, posts = 0;
    };
    const auto post_some = [id] {
        const uint64_t errors = msg_error_count(), prompts = msg_ok_prompt_count(), posts = msg_post_count(id);
        MSG_E e;
        e.fill_args("from a thread/K");
        e.set_id(id);
        e.post();
        MSG_O prompt;
        prompt.fill_args("prompt/K");
        prompt.set_id(987008);
        prompt.prompt(nullptr);
        return SEEN{msg_error_count() - errors, msg_ok_prompt_count() - prompts, msg_post_count(id) - posts};
    };
    struct CASE {
        const char* what;
        // Runs post_some somewhere while the calling thread waits; answers
        // what the poster saw.
        std::function<SEEN(MSG_POSTED* caller, const std::function<SEEN()>& post)> run;
        uint64_t counted_for_caller;
    };
    const auto in_crew = [](const std::function<SEEN()>& post) {
        SEEN seen;
        std::atomic<int> ran{0};
        pgmio_f2p_serial::CREW crew(pgmio_f2p_serial::THREAD_PLAN{2, false});
        crew.start(2, [&](unsigned) {
            seen = post();
            ++ran;
        });
        crew.finish();
        EXPECT_EQ(ran.load(), 1) << "the helper ran";
        return seen;
    };
    const CASE cases[] = {
        {"the calling thread itself", [](MSG_POSTED*, const std::function<SEEN()>& post) { return post(); }, 1},
        {"another thread of the process",
         [](MSG_POSTED*, const std::function<SEEN()>& post) {
             SEEN seen;
             std::thread([&] { seen = post(); }).join();
             return seen;
         },
         0},
        {"a thread that counts for the caller",
         [](MSG_POSTED* caller, const std::function<SEEN()>& post) {
             SEEN seen;
             std::thread([&] {
                 {
                     const MSG_POSTS_COUNT_FOR posts(caller);
                     seen = post();
                 }
                 EXPECT_EQ(msg_error_count(), 0u) << "the thread's own count";
             }).join();
             return seen;
         },
         1},
        {"a helper of the caller's crew",
         [&](MSG_POSTED*, const std::function<SEEN()>& post) { return in_crew(post); }, 1},
        {"a helper of another thread's crew",
         [&](MSG_POSTED*, const std::function<SEEN()>& post) {
             SEEN seen;
             std::thread([&] { seen = in_crew(post); }).join();
             return seen;
         },
         0},
        {"a helper of a crew started by a thread that counts for the caller",
         [&](MSG_POSTED* caller, const std::function<SEEN()>& post) {
             SEEN seen;
             std::thread([&] {
                 const MSG_POSTS_COUNT_FOR posts(caller);
                 seen = in_crew(post);
             }).join();
             return seen;
         },
         1},
    };
    for (const CASE& c : cases) {
        const uint64_t errors = msg_error_count(), prompts = msg_ok_prompt_count(), posts = msg_post_count(id);
        const SEEN seen = c.run(msg_posted_here(), post_some);
        EXPECT_EQ(msg_error_count() - errors, c.counted_for_caller) << c.what;
        EXPECT_EQ(msg_ok_prompt_count() - prompts, c.counted_for_caller) << c.what;
        EXPECT_EQ(msg_post_count(id) - posts, c.counted_for_caller) << c.what;
        EXPECT_EQ(seen.errors, 1u) << c.what;
        EXPECT_EQ(seen.prompts, 1u) << c.what;
        EXPECT_EQ(seen.posts, 1u) << c.what;
    }
    // Every post went to the recorder, whichever thread's count it moved.
    EXPECT_EQ(std::count_if(recorder.records().begin(), recorder.records().end(),
                            [&](const MSG_RECORD& r) { return r.id == id; }),
              6);
}

}  // namespace noticer_test
