// The checks a compact-certificate request passes before any content is
// built: per type, a table of requests with the messages each posts
// (severity, id, filled text) and the answer. Families are named by the
// part-name library: 23 YSSELTARN, 28 ORVELTARN, 49 TESKAR. Key and object files are
// made in a temporary folder.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_compact_cert_writer_export.h"
#include "support/message_ids.h"
#include "support/test_support.h"

struct PGMIO_COMPACT_CERT_WRITER_TEST_ACCESS {
    static bool pre_check(const PGM_COMPACT_CERT::INFO& info) {
        return PGMIO_COMPACT_CERT_WRITER::pre_check_compact_cert_info(&info);
    }
    static bool signed_requirement(const PGM_COMPACT_CERT::INFO& info) {
        return PGMIO_COMPACT_CERT_WRITER::check_signed_compact_cert_requirement(&info);
    }
};

namespace compact_cert_checks_test {

namespace {

using INFO = PGM_COMPACT_CERT::INFO;
using TYPE = PGM_COMPACT_CERT::TYPE;
using SUBTYPE = PGM_COMPACT_CERT::SUBTYPE;
using ACCESS = PGMIO_COMPACT_CERT_WRITER_TEST_ACCESS;
using LINES = std::vector<std::string>;

struct CASE {
    const char* name;
    std::function<void(INFO&)> fill;  // applied to the type's base request
    bool passes;
    LINES lines;  // "E <id> <text>", in posting order
};

class CompactCertChecks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new test_support::TempDir();
        for (const char* name : {"a.hky", "b.hky", "c.hky", "key.hek", "obj.bin"})
            test_support::write_text(s_dir->path() / name, "x");
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::string file(const std::string& name) { return (s_dir->path() / name).string(); }

    // Runs every case on a copy of `base`; the answer and the messages must
    // match the case.
    static void run(const INFO& base, const std::vector<CASE>& cases) {
        for (const CASE& c : cases) {
            INFO info = base;
            c.fill(info);
            MSG_RECORDER recorder;
            const bool passes = ACCESS::pre_check(info);
            EXPECT_EQ(passes, c.passes) << c.name;
            EXPECT_EQ(test_support::message_lines(recorder), c.lines) << c.name;
        }
    }
    static INFO request(TYPE type, SUBTYPE subtype, int family = 23) {
        INFO info;
        info.type = type;
        info.subtype = subtype;
        info.family = static_cast<DEV_FAMILY_ENUM>(family);
        return info;
    }

    static inline test_support::TempDir* s_dir = nullptr;
};

const std::string k_no_file = "The specified file does not exists.";

TEST_F(CompactCertChecks, SigningFilesComeInPairs) {
    INFO info;
    EXPECT_TRUE(ACCESS::signed_requirement(info));
    info.pem_file = "k.pem";
    info.hky_file = "k.hky";
    EXPECT_TRUE(ACCESS::signed_requirement(info));
    const struct {
        const char* pem;
        const char* hky;
        const char* line;
    } halves[] = {{"k.pem", "", "E 11564 No HKY input file specified."},
                  {"", "k.hky", "E 11564 No PEM input file specified."}};
    for (const auto& half : halves) {
        info.pem_file = half.pem;
        info.hky_file = half.hky;
        MSG_RECORDER recorder;
        EXPECT_FALSE(ACCESS::signed_requirement(info));
        EXPECT_EQ(test_support::message_lines(recorder), LINES{half.line});
    }
}

TEST_F(CompactCertChecks, EngineeringAndBetaFamilies) {
    run(request(TYPE::ENGINEERING, SUBTYPE::ENGINEERING),
        {{"engineering 49", [](INFO& i) { i.family = DEV_FAMILY_ENUM(49); }, true, {}},
         {"engineering 28", [](INFO& i) { i.family = DEV_FAMILY_ENUM(28); }, true, {}},
         {"engineering 23",
          [](INFO& i) { i.family = DEV_FAMILY_ENUM(23); },
          false,
          {"E 21758 Device YSSELTARN is not supported for engineering certificate generation."}}});
    for (TYPE beta : {TYPE::LOCAL_BETA, TYPE::PREVIEW_BETA}) {
        const SUBTYPE subtype = beta == TYPE::LOCAL_BETA ? SUBTYPE::LOCAL_BETA : SUBTYPE::PREVIEW_BETA;
        run(request(beta, subtype),
            {{"beta 28", [](INFO& i) { i.family = DEV_FAMILY_ENUM(28); }, true, {}},
             {"beta 23", [](INFO& i) { i.family = DEV_FAMILY_ENUM(23); }, true, {}},
             {"beta 49",
              [](INFO& i) { i.family = DEV_FAMILY_ENUM(49); },
              false,
              {"E 22795 Device TESKAR is not supported for beta certificate generation."}}});
    }
}

TEST_F(CompactCertChecks, RmaAndDebug) {
    run(request(TYPE::RMA, SUBTYPE::RMA_ENABLE),
        {{"counter 6", [](INFO& i) { i.rma_counter = 6; }, true, {}},
         {"counter 7", [](INFO& i) { i.rma_counter = 7; }, false, {"E 21602 Invalid RMA counter value '7'"}},
         {"pem only, counter 9",
          [](INFO& i) {
              i.pem_file = "k.pem";
              i.rma_counter = 9;
          },
          false,
          {"E 11564 No HKY input file specified.", "E 21602 Invalid RMA counter value '9'"}}});
    const std::string tap_refused = " is not supported for fabric tap enable certificate generation.";
    run(request(TYPE::DEBUG, SUBTYPE::FPGA_DEBUG),
        {{"debug 21, 49", [](INFO& i) { i.family = DEV_FAMILY_ENUM(49); }, true, {}},
         {"debug 21, 28", [](INFO& i) { i.family = DEV_FAMILY_ENUM(28); }, true, {}},
         {"debug 21, 23", [](INFO& i) { i.family = DEV_FAMILY_ENUM(23); }, true, {}},
         {"tap 23", [](INFO& i) { i.subtype = SUBTYPE::FABRIC_TAP_ENABLE; }, true, {}},
         {"tap 23, hky only",
          [](INFO& i) {
              i.subtype = SUBTYPE::FABRIC_TAP_ENABLE;
              i.hky_file = "k.hky";
          },
          false,
          {"E 11564 No PEM input file specified."}},
         // The family refusal ends the check: the signing files are not looked at.
         {"tap 49, pem only",
          [](INFO& i) {
              i.subtype = SUBTYPE::FABRIC_TAP_ENABLE;
              i.family = DEV_FAMILY_ENUM(49);
              i.pem_file = "k.pem";
          },
          false,
          {"E 22062 Device TESKAR" + tap_refused}},
         {"tap 28",
          [](INFO& i) {
              i.subtype = SUBTYPE::FABRIC_TAP_ENABLE;
              i.family = DEV_FAMILY_ENUM(28);
          },
          false,
          {"E 22062 Device ORVELTARN" + tap_refused}}});
}

TEST_F(CompactCertChecks, AesRootKey) {
    INFO base = request(TYPE::USER_AES_ROOT_KEY, SUBTYPE::BBRAM_WRAPPED_AES_KEY);
    base.hek_file = file("key.hek");
    const std::string missing_hek = file("none.hek");
    run(base,
        {{"bbram wrapped", [](INFO&) {}, true, {}},
         {"off-chip with iv",
          [](INFO& i) {
              i.subtype = SUBTYPE::OFFCHIP_IID_PUF_WRAPPED_AES_KEY;
              i.iv = "00112233";
          },
          true,
          {}},
         {"off-chip without iv",
          [](INFO& i) { i.subtype = SUBTYPE::OFFCHIP_UDS_IID_PUF_WRAPPED_AES_KEY; },
          false,
          {"E 21590 Missing initialization vector value or the specified value is illegal."}},
         // Every rule of the row is checked and posts.
         {"no storage, no key file",
          [](INFO& i) {
              i.subtype = SUBTYPE::CANCEL_KEY_HASH;
              i.hek_file.clear();
          },
          false,
          {"E 21591 Missing key storage type or the specified type is illegal.",
           "E 11564 No HEK input file specified."}},
         {"key file missing",
          [missing_hek](INFO& i) { i.hek_file = missing_hek; },
          false,
          {"E 20399 Failed to parse hek file " + missing_hek + ". " + k_no_file}}});
}

TEST_F(CompactCertChecks, FuseCountersAndCancellation) {
    const std::string pts = " Specify a valid value from 0 to 495 or -1 for pre-authorization.";
    const std::string svn = " Specify a valid value from 1 to 64 or -1 for pre-authorization.";
    auto counter = [](SUBTYPE s, uint32_t v) {
        return [s, v](INFO& i) {
            i.subtype = s;
            i.fuse_counter = v;
        };
    };
    auto cancel = [](SUBTYPE s, uint32_t v) {
        return [s, v](INFO& i) {
            i.subtype = s;
            i.key_cancellation = v;
        };
    };
    run(request(TYPE::FUSE, SUBTYPE::CANCEL_KEY_HASH),
        {{"key hash", [](INFO&) {}, true, {}},
         {"kovar 31", cancel(SUBTYPE::CANCEL_KOVAR_KEY, 31), true, {}},
         {"owner 32",
          cancel(SUBTYPE::CANCEL_OWNER_KEY, 32),
          false,
          {"E 21936 Invalid explicit key cancellation value '32'. Specify a valid value between 0 and 31."}},
         {"pts 0", counter(SUBTYPE::PTS_COUNTER, 0), true, {}},
         {"pts 495", counter(SUBTYPE::PTS_COUNTER, 495), true, {}},
         {"pts -1", counter(SUBTYPE::PTS_COUNTER, 0xFFFFFFFF), true, {}},
         {"pts 496", counter(SUBTYPE::PTS_COUNTER, 496), false, {"E 21937 Invalid fuse counter value '496'." + pts}},
         // The counter is printed signed.
         {"pts -2",
          counter(SUBTYPE::PTS_COUNTER, 0xFFFFFFFE),
          false,
          {"E 21937 Invalid fuse counter value '-2'." + pts}},
         {"svn a 1", counter(SUBTYPE::SVN_COUNTER_A, 1), true, {}},
         {"svn d 64", counter(SUBTYPE::SVN_COUNTER_D, 64), true, {}},
         {"svn b -1", counter(SUBTYPE::SVN_COUNTER_B, 0xFFFFFFFF), true, {}},
         {"svn c 0", counter(SUBTYPE::SVN_COUNTER_C, 0), false, {"E 21937 Invalid fuse counter value '0'." + svn}},
         {"svn a 65", counter(SUBTYPE::SVN_COUNTER_A, 65), false, {"E 21937 Invalid fuse counter value '65'." + svn}},
         {"svn d -2",
          counter(SUBTYPE::SVN_COUNTER_D, 0xFFFFFFFE),
          false,
          {"E 21937 Invalid fuse counter value '-2'." + svn}}});
}

TEST_F(CompactCertChecks, ExternalAuthentication) {
    INFO base = request(TYPE::EXT_AUTHENTICATION, SUBTYPE::EXT_AUTHENTICATION);
    base.auth_obj = std::string(96, 'a');
    const std::string idx = "E 22984 Invalid value for measurement_idx command option. The value must be 16-31.";
    const std::string obj =
        "E 22985 Invalid value for auth_obj command option. The value must be either the path to the object file "
        "(.bin) or the SHA384 hash value of the object file for authentication. If SHA384 hash value is "
        "specified,the value must be a 48-byte HEX string.";
    const std::string bin = file("obj.bin");
    const std::string missing_bin = file("none.bin");
    auto index = [](uint32_t v) { return [v](INFO& i) { i.measurement_idx = v; }; };
    run(base, {{"idx 0", index(0), true, {}},
               {"idx 16", index(16), true, {}},
               {"idx 31", index(31), true, {}},
               {"idx 1", index(1), false, {idx}},
               {"idx 15", index(15), false, {idx}},
               {"idx 32", index(32), false, {idx}},
               {"bin file", [bin](INFO& i) { i.auth_obj = bin; }, true, {}},
               {"47 bytes", [](INFO& i) { i.auth_obj = std::string(94, 'a'); }, false, {obj}},
               {"not hex", [](INFO& i) { i.auth_obj = std::string(95, 'a') + "g"; }, false, {obj}},
               {"empty", [](INFO& i) { i.auth_obj.clear(); }, false, {obj}},
               {"bin missing, idx 2",
                [missing_bin](INFO& i) {
                    i.auth_obj = missing_bin;
                    i.measurement_idx = 2;
                },
                false,
                {idx, "E 11564 No " + missing_bin + " input file specified."}}});
}

TEST_F(CompactCertChecks, PartialReconfigurationKeyAuthorisation) {
    INFO base = request(TYPE::PR_PUBKEY_PROG_AUTH, SUBTYPE::PR_PUBKEY_PROG_AUTH);
    base.pr_slot = 2;
    base.identifier = "  abcdefghijkl  ";
    const std::string a = file("a.hky");
    const std::string b = file("b.hky");
    const std::string c = file("c.hky");
    const std::string none = file("none.hky");
    base.hky_files = a + ";" + b;
    const std::string slot = "E 22446 Invalid value for pr_slot command option. The value must be either 2 or 4.";
    const std::string exceed = " Total numbers of public root key file (.hky) specified exceed the maximum of ";
    const std::string three = a + "; " + b + " ;" + c;
    run(base,
        {{"12 characters in blanks", [](INFO&) {}, true, {}},
         {"13 characters",
          [](INFO& i) { i.identifier = " abcdefghijklm "; },
          false,
          {"E 22382 Invalid identifier value ' abcdefghijklm '. Total characters of identifier specified exceed "
           "the maximum of 12 allowed."}},
         {"four files in four slots",
          [=](INFO& i) {
              i.pr_slot = 4;
              i.hky_files = three + ";" + a;
          },
          true,
          {}},
         {"three files in two slots",
          [=](INFO& i) { i.hky_files = three; },
          false,
          {"E 21941 Invalid HKY input file '" + three + "'." + exceed + "2 allowed."}},
         // A bad slot count is reported and still limits the files: three fit.
         {"slot 3, three files", [=](INFO& i) {
              i.pr_slot = 3;
              i.hky_files = three;
          },
          false, {slot}},
         {"slot 3, four files",
          [=](INFO& i) {
              i.pr_slot = 3;
              i.hky_files = three + ";" + a;
          },
          false,
          {slot, "E 21941 Invalid HKY input file '" + three + ";" + a + "'." + exceed + "3 allowed."}},
         // No slot holds no file: its refusal alone says so (old code: 21941
         // "the maximum of 0 allowed" after it); the files are still held
         // to being there.
         {"slot 0, one file",
          [=](INFO& i) {
              i.pr_slot = 0;
              i.hky_files = a;
          },
          false,
          {slot}},
         {"slot 0, a missing file",
          [=](INFO& i) {
              i.pr_slot = 0;
              i.hky_files = none;
          },
          false,
          {slot, "E 20399 Failed to parse hky file " + none + ". " + k_no_file}},
         {"no file", [](INFO& i) { i.hky_files = " ; "; }, false, {"E 11564 No owner HKY input file specified."}},
         {"first missing file ends the check",
          [=](INFO& i) { i.hky_files = none + ";" + file("other.hky"); },
          false,
          {"E 20399 Failed to parse hky file " + none + ". " + k_no_file}}});
}

TEST_F(CompactCertChecks, OwnerRootKeyAndServiceRootKey) {
    INFO owner = request(TYPE::OWNER_ROOT_KEY_PROV, SUBTYPE::OWNER_ROOT_KEY_PROV);
    const std::string a = file("a.hky");
    const std::string none = file("none.hky");
    const std::string two = a + ";" + a;
    run(owner, {{"one file", [=](INFO& i) { i.hky_files = " " + a + " "; }, true, {}},
                {"none", [](INFO&) {}, false, {"E 11564 No HKY input file specified."}},
                {"two",
                 [=](INFO& i) { i.hky_files = two; },
                 false,
                 {"E 21941 Invalid HKY input file '" + two +
                  "'. Total numbers of public root key file (.hky) specified exceed the maximum of 1 allowed."}},
                {"missing",
                 [=](INFO& i) { i.hky_files = none; },
                 false,
                 {"E 20399 Failed to parse hky file " + none + ". " + k_no_file}}});
    const std::string entropy =
        "E 23378 Invalid value for entropy command option. The value must be a 32-byte hexadecimal number.";
    run(request(TYPE::PROV_SERVICE_ROOT_KEY, SUBTYPE::PROV_SERVICE_ROOT_KEY),
        {{"empty", [](INFO&) {}, true, {}},
         {"32 bytes", [](INFO& i) { i.entropy = std::string(64, 'F'); }, true, {}},
         {"31 bytes", [](INFO& i) { i.entropy = std::string(62, 'F'); }, false, {entropy}},
         {"33 bytes", [](INFO& i) { i.entropy = std::string(66, 'F'); }, false, {entropy}},
         {"odd digits", [](INFO& i) { i.entropy = std::string(63, 'F'); }, false, {entropy}}});
}

// Subtypes that no content builder of the type takes, and unknown types, are
// refused without a message of their own; the other rules of the type still
// run and post.
TEST_F(CompactCertChecks, SubtypesNoBuilderTakesAreRefusedQuietly) {
    const std::string idx = "E 22984 Invalid value for measurement_idx command option. The value must be 16-31.";
    struct {
        const char* name;
        TYPE type;
        uint32_t subtype;
        bool passes;
        LINES lines;
        uint32_t measurement_idx = 0;
    } cases[] = {
        {"fuse 12", TYPE::FUSE, 12, false, {}},
        {"fuse 21", TYPE::FUSE, 21, false, {}},
        {"fuse 13", TYPE::FUSE, 13, true, {}},
        {"fuse 20", TYPE::FUSE, 20, true, {}},
        {"ext auth 24", TYPE::EXT_AUTHENTICATION, 24, false, {}},
        {"ext auth 24, idx 3", TYPE::EXT_AUTHENTICATION, 24, false, {idx}, 3},
        {"pr auth 30", TYPE::PR_PUBKEY_PROG_AUTH, 30, false, {}},
        {"rma 4", TYPE::RMA, 4, false, {}},
        {"engineering 0", TYPE::ENGINEERING, 0, false, {}},
        {"debug 24", TYPE::DEBUG, 24, false, {}},
        {"debug 31", TYPE::DEBUG, 31, true, {}},
        {"engineering 1", TYPE::ENGINEERING, 1, true, {}},
        {"rma 3", TYPE::RMA, 3, true, {}},
        {"debug 23", TYPE::DEBUG, 23, true, {}},
        {"type 0", TYPE::INVALID, 1, false, {}},
        {"type 13", static_cast<TYPE>(13), 1, false, {}},
        {"decommission", TYPE::DECOMMISSION, 27, true, {}},
        {"permit kill", TYPE::DEVICE_PERMIT_KILL, 25, true, {}},
        {"cancel old service root key", TYPE::CANCEL_OLD_SERVICE_ROOT_KEY, 32, true, {}},
    };
    for (const auto& c : cases) {
        INFO info = request(c.type, static_cast<SUBTYPE>(c.subtype), 28);
        info.auth_obj = file("obj.bin");
        info.hky_files = file("a.hky");
        info.pr_slot = 2;
        info.fuse_counter = 1;
        info.measurement_idx = c.measurement_idx;
        MSG_RECORDER recorder;
        EXPECT_EQ(ACCESS::pre_check(info), c.passes) << c.name;
        EXPECT_EQ(test_support::message_lines(recorder), c.lines) << c.name;
    }
}

}  // namespace

}  // namespace compact_cert_checks_test
