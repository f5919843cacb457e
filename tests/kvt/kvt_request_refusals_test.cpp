// brenna's whole command, run in this process, on requests a user can make
// that must end in one message saying what is wrong (exit 1, nothing
// written), or in the file: an option no file takes named once; cvp beside
// a type without a CvP form; a key-programming file of an on-die flash
// design image; a design image carrying a core list; a pipe as input; two
// outputs of one settings file at one path, or a settings file saved over
// an output or over a file the request reads (also through a link); a
// settings file whose secret was left out when it was saved, replayed with
// and without it; options and file arguments given beside a settings file,
// every option of the option database among them; a settings file saved
// over an option file, the settings file read, the developer settings file
// the settings store read, or an input reached through a link or another
// name of it; a save to an empty name; and every file a request writes
// held against the files it reads and its other files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "genshared/kvt_db.h"
#include "kvt/brenna_run.h"
#include "kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace kvt_request_refusals_test {

namespace {

namespace fs = std::filesystem;

// The inputs every case finds in its folder.
const std::set<std::string> k_fixtures = {"synroad.sof", "teskard1.sof", "synimg16.sof", "mrw.sof",
                                          "k.key",       "f.sof",        "two.kvt",      "l.sof"};

const std::string k_entropy(64, 'a');

const std::string k_not_used =
    " is not used beside settings file \"<dir>/s.kvt\": a request from a settings file takes its settings from the "
    "file, and from the command line only a secret the file left out.";
const std::string k_file_not_used =
    " is not used beside settings file \"<dir>/s.kvt\": a request from a settings file takes its files from the file.";

struct CASE {
    const char* name;
    // A run that sets the case up; every file it writes but a settings
    // file is kept aside as "<file>.before".
    std::vector<std::string> before;
    std::vector<std::string> args;
    int code;
    // "<severity letter> <id> <text>"; "<dir>" stands for the folder.
    std::vector<std::string> messages;
    // The files the run leaves besides the inputs and the set-up's files; one
    // with a ".before" twin holds the same bytes as the set-up's.
    std::vector<std::string> written;
};

std::string shown(const MSG_RECORD& m) {
    const char* letter = m.severity == MSG_SEVERITY::ERROR     ? "E"
                         : m.severity == MSG_SEVERITY::WARNING ? "W"
                         : m.severity == MSG_SEVERITY::INFO    ? "I"
                                                               : "?";
    return std::string(letter) + " " + std::to_string(m.id) + " " + m.text;
}

std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Every file of the folder: its bytes and names, or where a link leads.
std::vector<std::string> state(const fs::path& dir) {
    std::vector<std::string> files;
    for (const std::string& name : files_in(dir)) {
        const fs::path path = dir / name;
        if (fs::is_symlink(path))
            files.push_back(name + " -> " + fs::read_symlink(path).string());
        else if (fs::is_regular_file(path))
            files.push_back(name + " (" + std::to_string(fs::hard_link_count(path)) + " names): " +
                            test_support::read_text(path));
        else
            files.push_back(name);
    }
    return files;
}

void fill(const fs::path& dir) {
    for (const char* sample : {"synroad.sof", "teskard1.sof", "synimg16.sof"})
        fs::copy_file(brenna_run::sample(sample), dir / sample);
    fs::copy_file(fs::path(VELLUM_BINARY_DIR) / "devicedb/programmer/helper_sofs/synmrw_4907_049070ab_pof_speedmode.sof",
                  dir / "mrw.sof");
    test_support::write_text(dir / "k.key", "k1 00112233445566778899aabbccddeeff\n");
    ASSERT_EQ(mkfifo((dir / "f.sof").c_str(), 0600), 0);
    fs::create_symlink("synroad.sof", dir / "l.sof");
    // Two raw binary files "o" of two designs, as a hand-written settings
    // file can ask; "./o" is the same file as "o".
    test_support::write_text(dir / "two.kvt",
                             "<KVT version=\"1\"><BITSTREAMS>"
                             "<BITSTREAM><ID>A</ID><PATH>synroad.sof</PATH></BITSTREAM>"
                             "<BITSTREAM><ID>B</ID><PATH>teskard1.sof</PATH></BITSTREAM></BITSTREAMS><OUTPUT_FILES>"
                             "<OUTPUT_FILE><TYPE>RBF</TYPE><DIRECTORY>.</DIRECTORY><NAME>o</NAME>"
                             "<BITSTREAM_ID>A</BITSTREAM_ID></OUTPUT_FILE>"
                             "<OUTPUT_FILE><TYPE>RBF</TYPE><DIRECTORY>./</DIRECTORY><NAME>o</NAME>"
                             "<BITSTREAM_ID>B</BITSTREAM_ID></OUTPUT_FILE></OUTPUT_FILES></KVT>");
}

}  // namespace

TEST(KvtRequestRefusals, EachRequestEndsInItsFileOrOneMessageSayingWhy) {
    const std::string settings = "E 19516 Detected Velthar settings error: ";
    const std::vector<std::string> certificate = {"--ccert", "c.ccert", "-o", "ccert_type=PROV_SERVICE_ROOT_KEY",
                                                  "-o",      "entropy=" + k_entropy};
    std::vector<std::string> save_certificate = certificate;
    save_certificate.insert(save_certificate.end(), {"--save", "s.kvt"});
    const std::vector<CASE> cases = {
        {"an_option_of_an_output_and_its_secondary_file_that_no_file_takes",
         {},
         {"-c", "synroad.sof", "o.jam", "-o", "direction=down"},
         1,
         {"E 19513 Option \"direction\" does not belong to any output file or secondary file(s)."},
         {}},
        {"cvp_beside_a_tabular_text_file",
         {},
         {"-c", "synroad.sof", "o.ttf", "-o", "cvp=on"},
         1,
         {settings + "Option \"cvp\" asks for the CvP form of output file \"<dir>/o.ttf\", and .ttf files have none: "
                     "it applies to .rbf, .rpd, .jic and .raw files."},
         {}},
        {"key_programming_file_of_an_on_die_flash_design_image",
         {},
         {"-c", "mrw.sof", "x.ekp", "-o", "key_file1=k.key"},
         1,
         {"E 16250 Input file is incompatible with selected output file. Olvan 10 EKP file generation can only "
          "accept pof as input"},
         {}},
        {"design_image_carrying_a_core_list",
         {},
         {"-c", "synimg16.sof", "x.rbf"},
         1,
         {"E 20398 Failed to create Raw Binary File file <dir>/x.rbf. The bitstream <dir>/synimg16.sof cannot be "
          "added to the conversion: its image carries a core list (\"region_a;region_b\"), and a conversion takes "
          "no image that does."},
         {}},
        {"a_fifo_as_input",
         {},
         {"-c", "f.sof", "o.rbf"},
         1,
         {settings + "Input file \"<dir>/f.sof\" is a pipe, not a regular file: an input is read from a regular "
                     "file only."},
         {}},
        {"two_outputs_of_a_settings_file_at_one_path",
         {},
         {"-c", "two.kvt"},
         1,
         {settings + "Output file \"<dir>/o.rbf\" is named more than once."},
         {}},
        {"a_settings_file_saved_over_the_requests_output",
         {},
         {"-c", "synroad.sof", "o.rbf", "--save", "./o.rbf"},
         1,
         {settings + "Settings file \"<dir>/o.rbf\" is also output file \"<dir>/o.rbf\" of the request: saving it "
                     "there would replace that file."},
         {}},
        {"a_settings_file_saved_over_the_requests_input",
         {},
         {"-c", "synroad.sof", "o.rbf", "--save", "synroad.sof"},
         1,
         {settings + "Settings file \"<dir>/synroad.sof\" is also input file \"<dir>/synroad.sof\" of the request: "
                     "saving it there would replace that file."},
         {}},
        {"a_settings_file_saved_over_the_input_a_link_leads_to",
         {},
         {"-c", "l.sof", "o.rbf", "--save", "synroad.sof"},
         1,
         {settings + "Settings file \"<dir>/synroad.sof\" is also input file \"<dir>/l.sof\" of the request: "
                     "saving it there would replace that file."},
         {}},
        {"an_empty_save_name",
         {},
         {"-c", "synroad.sof", "o.rbf", "--save", ""},
         1,
         {"E 17004 Option \"--save\" with value \"\" was not accepted."},
         {}},
        {"a_settings_file_saved_over_the_requests_key_file",
         {},
         {"--save", "k.key", "-c", "synroad.sof", "o.ekp", "-o", "key_file1=k.key", "-o", "key1=k1"},
         1,
         {settings + "Settings file \"<dir>/k.key\" is also file \"<dir>/k.key\" of option \"key_file1\" of the "
                     "request: saving it there would replace that file."},
         {}},
        {"options_beside_a_settings_file",
         {"--save", "s.kvt", "-c", "synroad.sof", "o.rbf"},
         {"-c", "s.kvt", "-o", "encryption=on", "-o", "key_file1=k.key", "-o", "key1=k1"},
         1,
         {settings + "Option \"encryption\"" + k_not_used, settings + "Option \"key_file1\"" + k_not_used,
          settings + "Option \"key1\"" + k_not_used},
         {}},
        {"a_name_two_parameters_share_beside_a_settings_file_named_once",
         {"--save", "s.kvt", "-c", "synroad.sof", "o.rbf"},
         {"-c", "s.kvt", "-o", "use_relative=off"},
         1,
         {settings + "Option \"use_relative\"" + k_not_used},
         {}},
        {"file_arguments_beside_a_settings_file",
         {"--save", "s.kvt", "-c", "synroad.sof", "o.rbf"},
         {"-c", "s.kvt", "teskard1.sof", "x.rbf"},
         1,
         {settings + "File argument \"teskard1.sof\"" + k_file_not_used,
          settings + "File argument \"x.rbf\"" + k_file_not_used},
         {}},
        {"a_saved_certificate_request_replayed_without_its_entropy",
         save_certificate,
         {"-c", "s.kvt"},
         1,
         {settings + "The value of option \"entropy\" is a secret that the settings file left out: give it again on "
                     "the command line."},
         {}},
        {"a_saved_certificate_request_replayed_with_its_entropy",
         save_certificate,
         {"-c", "s.kvt", "-o", "entropy=" + k_entropy},
         0,
         {"I 20397 Created unsigned compact certificate file <dir>/c.ccert"},
         {"c.ccert"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir temp;
        const fs::path dir = fs::canonical(temp.path());
        fill(dir);
        if (!c.before.empty()) {
            const KVT_IN_PROCESS_RUN set_up = kvt_run_in_process_in(dir, c.before);
            ASSERT_EQ(set_up.code, 0) << set_up.internal_error;
            for (const std::string& name : files_in(dir))
                if (k_fixtures.count(name) == 0 && fs::path(name).extension() != ".kvt")
                    fs::rename(dir / name, dir / (name + ".before"));
        }
        const std::set<std::string> present = files_in(dir);
        MSG_RECORDER recorder;
        const KVT_IN_PROCESS_RUN run = kvt_run_in_process_in(dir, c.args);
        EXPECT_EQ(run.internal_error, "");
        EXPECT_EQ(run.code, c.code);
        std::vector<std::string> expected;
        for (std::string m : c.messages) {
            for (size_t at = m.find("<dir>"); at != std::string::npos; at = m.find("<dir>", at))
                m.replace(at, 5, dir.string());
            expected.push_back(m);
        }
        std::vector<std::string> posted;
        for (const MSG_RECORD& m : recorder.records()) posted.push_back(shown(m));
        EXPECT_EQ(posted, expected);
        std::vector<std::string> written;
        for (const std::string& name : files_in(dir))
            if (present.count(name) == 0) written.push_back(name);
        EXPECT_EQ(written, c.written);
        for (const std::string& name : written) {
            if (!fs::exists(dir / (name + ".before"))) continue;
            EXPECT_EQ(test_support::read_text(dir / name), test_support::read_text(dir / (name + ".before"))) << name;
        }
    }
}

// A settings file is never saved over a file the request reads: an option
// file, the settings file it was loaded from, the developer settings file
// the settings store read (the working folder's tessaly.ini, or the one
// VELLUM_INI names), and a design input or key file reached through a
// symbolic link or under another name (a hard link) all count, each refused
// with the save check's message before anything is written; every input,
// link and name stays as it was. Each of these ran through with exit 0 and
// replaced the file at the save's place.
TEST(KvtRequestRefusals, ASettingsFileIsNeverSavedOverAFileTheRequestReads) {
    const std::string refused = "E 19516 Detected Velthar settings error: Settings file \"<dir>/";
    const std::string tail = " of the request: saving it there would replace that file.";
    struct SAVE_CASE {
        const char* name;
        std::vector<std::string> args;
        std::string message;
        const char* ini = "";  // VELLUM_INI; empty: the working folder's tessaly.ini
    };
    const std::vector<SAVE_CASE> cases = {
        {"the_option_file",
         {"--save", "opts.txt", "-c", "teskard1.sof", "o.rpd", "-o", "opts.txt"},
         refused + "opts.txt\" is also option file \"<dir>/opts.txt\"" + tail},
        {"a_hard_link_of_the_option_file",
         {"--save", "opts_hard.txt", "-c", "teskard1.sof", "o.rpd", "-o", "opts.txt"},
         refused + "opts_hard.txt\" is also option file \"<dir>/opts.txt\"" + tail},
        {"a_symbolic_link_to_the_sof",
         {"--save", "t.lnk", "-c", "teskard1.sof", "o.rpd"},
         refused + "t.lnk\" is also input file \"<dir>/teskard1.sof\"" + tail},
        {"a_hard_link_of_the_sof",
         {"--save", "t_hard.sof", "-c", "teskard1.sof", "o.rpd"},
         refused + "t_hard.sof\" is also input file \"<dir>/teskard1.sof\"" + tail},
        {"a_hard_link_of_the_key_file",
         {"--save", "k_hard.key", "-c", "synroad.sof", "o.ekp", "-o", "key_file1=k.key", "-o", "key1=k1"},
         refused + "k_hard.key\" is also file \"<dir>/k.key\" of option \"key_file1\"" + tail},
        {"the_settings_file_the_request_was_loaded_from",
         {"--save", "s.kvt", "-c", "s.kvt"},
         refused + "s.kvt\" is also settings file \"<dir>/s.kvt\"" + tail},
        {"the_developer_settings_file_of_the_working_folder",
         {"--save", "tessaly.ini", "-c", "synroad.sof", "o.rbf"},
         refused + "tessaly.ini\" is also developer settings file \"<dir>/tessaly.ini\"" + tail},
        {"a_hard_link_of_the_developer_settings_file",
         {"--save", "ini_hard.ini", "-c", "synroad.sof", "o.rbf"},
         refused + "ini_hard.ini\" is also developer settings file \"<dir>/tessaly.ini\"" + tail},
        {"the_developer_settings_file_vellum_ini_names",
         {"--save", "mine.ini", "-c", "synroad.sof", "o.rbf"},
         refused + "mine.ini\" is also developer settings file \"<dir>/mine.ini\"" + tail,
         "mine.ini"},
    };
    // One folder for all: each case must leave it as it was.
    test_support::TempDir temp;
    const fs::path dir = fs::canonical(temp.path());
    fill(dir);
    test_support::write_text(dir / "opts.txt", "bitswap=on\n");
    fs::create_hard_link(dir / "opts.txt", dir / "opts_hard.txt");
    fs::create_symlink("teskard1.sof", dir / "t.lnk");
    fs::create_hard_link(dir / "teskard1.sof", dir / "t_hard.sof");
    fs::create_hard_link(dir / "k.key", dir / "k_hard.key");
    // Developer settings files the store reads: the folder's own (its
    // owner's, which is the user's), and one VELLUM_INI names.
    test_support::write_text(dir / "tessaly.ini", "# the folder's developer settings\nkvt_extra_info = off\n");
    ::chmod((dir / "tessaly.ini").c_str(), 0644);
    fs::create_hard_link(dir / "tessaly.ini", dir / "ini_hard.ini");
    test_support::write_text(dir / "mine.ini", "# developer settings of my own\n");
    // The store is read again in the case's folder and environment.
    struct STORE_CLOSED {
        STORE_CLOSED() { cfg_close_ini_file(); }
        ~STORE_CLOSED() { cfg_close_ini_file(); }
    };
    const auto run_with_ini = [&](const char* ini, const std::vector<std::string>& args) {
        test_support::ScopedEnv env("VELLUM_INI", ini);
        STORE_CLOSED closed;
        return kvt_run_in_process_in(dir, args);
    };
    ASSERT_EQ(run_with_ini("", {"--save", "s.kvt", "-c", "synroad.sof", "o.rbf"}).code, 0);
    fs::remove(dir / "o.rbf");
    for (const SAVE_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = state(dir);
        MSG_RECORDER recorder;
        const KVT_IN_PROCESS_RUN run = run_with_ini(c.ini, c.args);
        EXPECT_EQ(run.internal_error, "");
        EXPECT_EQ(run.code, 1);
        std::string expected = c.message;
        for (size_t at = expected.find("<dir>"); at != std::string::npos; at = expected.find("<dir>", at))
            expected.replace(at, 5, dir.string());
        std::vector<std::string> posted;
        for (const MSG_RECORD& m : recorder.records()) posted.push_back(shown(m));
        EXPECT_EQ(posted, std::vector<std::string>{expected});
        EXPECT_EQ(state(dir), before);
    }
}

// No file a request writes lands on a file it reads or on another of its
// own files: an output over its key file, application image, option file
// or developer settings file, the lock file over the key file or the
// output, the certificate-only file of the developer settings over an
// option file, the output or the saved settings file; also under another
// name of the file. Nor is anything but a regular file replaced (a link to
// a device, a pipe). Each is refused before anything is written, with one
// message naming both files, and leaves every file of the folder as it was;
// each of them ran through with exit 0 and replaced the file.
TEST(KvtRequestRefusals, NoFileOfARequestIsWrittenOverAFileItReadsOrAnotherOfItsFiles) {
    const std::string settings = "E 19516 Detected Velthar settings error: ";
    const std::string writing = " of the request: writing it there would replace that file.";
    const std::string cert_only = "of developer setting \"PGMIO_WRITE_ENG_CERT_ONLY_RBF\"";
    const std::vector<std::string> encrypted = {"-c", "synprorm_base.sof", "o.rbf", "-o", "encryption=on",
                                                "-o", "key_file1=k.key",   "-o",    "key1=k1"};
    const auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    struct TARGET_CASE {
        const char* name;
        std::vector<std::string> args;
        std::string message;
        const char* ini = "";          // text of the working folder's tessaly.ini; empty: none
        const char* vellum_ini = "";   // a file of the folder VELLUM_INI names
    };
    const std::vector<TARGET_CASE> cases = {
        {"the_encrypted_output_over_its_key_file",
         {"-c", "synprorm_base.sof", "k.rbf", "-o", "encryption=on", "-o", "key_file1=k.rbf", "-o", "key1=k1"},
         settings + "Output file \"<dir>/k.rbf\" is also file \"<dir>/k.rbf\" of option \"key_file1\"" + writing},
        {"the_lock_file_over_the_key_file",
         with(encrypted, {"-o", "hlk_file=k.key"}),
         settings + "File \"<dir>/k.key\" of option \"hlk_file\" is also file \"<dir>/k.key\" of option "
                    "\"key_file1\"" + writing},
        {"the_lock_file_named_as_the_output",
         with(encrypted, {"-o", "hlk_file=o.rbf"}),
         settings + "File \"<dir>/o.rbf\" of option \"hlk_file\" is also output file \"<dir>/o.rbf\"" + writing},
        {"the_update_output_over_its_application_image",
         {"-c", "teskard1.sof", "app.rbf", "app.rpd", "-o", "rsu_upgrade=on", "-o", "app_image=app.rbf"},
         settings + "Output file \"<dir>/app.rbf\" is also file \"<dir>/app.rbf\" of option \"app_image\"" +
             writing},
        {"the_output_over_the_option_file",
         {"-c", "teskard1.sof", "opts.rbf", "-o", "opts.rbf"},
         settings + "Output file \"<dir>/opts.rbf\" is also option file \"<dir>/opts.rbf\"" + writing},
        {"the_output_under_another_name_of_the_option_file",
         {"-c", "teskard1.sof", "opts_hard.rbf", "-o", "opts.rbf"},
         settings + "Output file \"<dir>/opts_hard.rbf\" is also option file \"<dir>/opts.rbf\"" + writing},
        {"the_output_over_the_developer_settings_file_vellum_ini_names",
         {"-c", "teskard1.sof", "dev.rbf"},
         settings + "Output file \"<dir>/dev.rbf\" is also developer settings file \"<dir>/dev.rbf\"" + writing,
         "",
         "dev.rbf"},
        {"the_certificate_only_file_over_the_option_file",
         {"-c", "teskard1.sof", "o.rbf", "-o", "opts.rbf"},
         settings + "File \"<dir>/opts.rbf\" " + cert_only + " is also option file \"<dir>/opts.rbf\"" + writing,
         "PGMIO_WRITE_ENG_CERT_ONLY_RBF = opts.rbf\n"},
        {"the_certificate_only_file_named_as_the_output",
         {"-c", "teskard1.sof", "o.rbf"},
         settings + "File \"<dir>/o.rbf\" " + cert_only + " is also output file \"<dir>/o.rbf\"" + writing,
         "PGMIO_WRITE_ENG_CERT_ONLY_RBF = o\n"},
        {"the_settings_file_saved_over_the_certificate_only_file",
         {"--save", "c.rbf", "-c", "teskard1.sof", "o.rbf"},
         settings + "Settings file \"<dir>/c.rbf\" is also file \"<dir>/c.rbf\" " + cert_only +
             " of the request: saving it there would replace that file.",
         "PGMIO_WRITE_ENG_CERT_ONLY_RBF = c.rbf\n"},
        {"the_settings_file_saved_through_a_link_to_a_device",
         {"--save", "null.kvt", "-c", "teskard1.sof", "o.rbf"},
         settings + "Settings file \"<dir>/null.kvt\" is a character device, not a regular file: a file is "
                    "written only in place of a regular file or at a free name."},
        {"the_output_at_a_pipe",
         {"-c", "teskard1.sof", "p.rbf"},
         settings + "Output file \"<dir>/p.rbf\" is a pipe, not a regular file: a file is written only in place "
                    "of a regular file or at a free name."},
    };
    for (const TARGET_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::TempDir temp;
        const fs::path dir = fs::canonical(temp.path());
        fill(dir);
        fs::copy_file(brenna_run::sample("synprorm_base.sof"), dir / "synprorm_base.sof");
        test_support::write_text(dir / "k.rbf", "k1 00112233445566778899aabbccddeeff\n");
        test_support::write_text(dir / "app.rbf", "the application image");
        test_support::write_text(dir / "opts.rbf", "bitswap=on\n");
        fs::create_hard_link(dir / "opts.rbf", dir / "opts_hard.rbf");
        test_support::write_text(dir / "dev.rbf", "# developer settings\n");
        fs::create_symlink("/dev/null", dir / "null.kvt");
        ASSERT_EQ(mkfifo((dir / "p.rbf").c_str(), 0600), 0);
        if (*c.ini) {
            test_support::write_text(dir / "tessaly.ini", c.ini);
            ASSERT_EQ(::chmod((dir / "tessaly.ini").c_str(), 0644), 0);
        }
        const std::vector<std::string> before = state(dir);
        test_support::ScopedEnv env("VELLUM_INI", *c.vellum_ini ? (dir / c.vellum_ini).string() : std::string());
        cfg_close_ini_file();
        MSG_RECORDER recorder;
        const KVT_IN_PROCESS_RUN run = kvt_run_in_process_in(dir, c.args);
        cfg_close_ini_file();
        EXPECT_EQ(run.internal_error, "");
        EXPECT_EQ(run.code, 1);
        std::string expected = c.message;
        for (size_t at = expected.find("<dir>"); at != std::string::npos; at = expected.find("<dir>", at))
            expected.replace(at, 5, dir.string());
        std::vector<std::string> posted;
        for (const MSG_RECORD& m : recorder.records()) posted.push_back(shown(m));
        EXPECT_EQ(posted, std::vector<std::string>{expected});
        EXPECT_EQ(state(dir), before);
    }
}

// Every option of the option database, listed by -l or hidden, given beside
// a settings file with a value of its kind: refused by name with nothing
// written, where it used to be dropped without a word (exit 0, the file's
// own bytes). The secrets are taken (a saved file leaves them out), so none
// of them is refused as not used.
TEST(KvtRequestRefusals, EveryOptionOfTheDatabaseBesideASettingsFileIsRefusedByName) {
    test_support::TempDir temp;
    const fs::path dir = fs::canonical(temp.path());
    fill(dir);
    ASSERT_EQ(kvt_run_in_process_in(dir, {"--save", "s.kvt", "-c", "synroad.sof", "o.rbf"}).code, 0);
    fs::rename(dir / "o.rbf", dir / "o.rbf.before");
    const std::set<std::string> present = files_in(dir);
    std::set<std::string> names;
    size_t refused = 0;
    for (int parameter = 1; parameter < KVT_CMD_PARAM_MAX; ++parameter) {
        const std::string name = KVT_DB::get_option_name(parameter);
        if (name.empty() || !names.insert(name).second) continue;
        SCOPED_TRACE(name);
        // A value every parameter of the name takes: the kind of the one
        // that checks its value (a secondary file's twin keeps free text).
        int kind_of = parameter;
        for (int other = parameter; other < KVT_CMD_PARAM_MAX; ++other)
            if (KVT_DB::get_option_name(other) == name && KVT_DB::get_value_kind(other) != KVT_VALUE_FREE_TEXT)
                kind_of = other;
        std::string value = "x";
        switch (KVT_DB::get_value_kind(kind_of)) {
        case KVT_VALUE_ENUMERATION: value = KVT_DB::get_enum_values(kind_of).at(0); break;
        case KVT_VALUE_SWITCH: value = "on"; break;
        case KVT_VALUE_NUMBER:
        case KVT_VALUE_COUNTER: value = "1"; break;
        case KVT_VALUE_MEASUREMENT_INDEX: value = "16"; break;
        case KVT_VALUE_HEX32: value = k_entropy; break;
        case KVT_VALUE_FREE_TEXT: break;
        }
        MSG_RECORDER recorder;
        const KVT_IN_PROCESS_RUN run = kvt_run_in_process_in(dir, {"-c", "s.kvt", "-o", name + "=" + value});
        EXPECT_EQ(run.internal_error, "");
        std::vector<std::string> posted;
        for (const MSG_RECORD& m : recorder.records()) posted.push_back(shown(m));
        const std::string not_used = "E 19516 Detected Velthar settings error: Option \"" + name + "\"" + k_not_used;
        std::string expected = not_used;
        expected.replace(expected.find("<dir>"), 5, dir.string());
        if (KVT_DB::is_secret(parameter)) {
            EXPECT_EQ(std::count(posted.begin(), posted.end(), expected), 0);
            for (const std::string& file : files_in(dir))
                if (present.count(file) == 0) fs::remove(dir / file);
            continue;
        }
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(posted, std::vector<std::string>{expected});
        EXPECT_EQ(files_in(dir), present);
        ++refused;
    }
    // Every named parameter was tried: the listed options and the hidden.
    EXPECT_GT(refused, 100u);
}

}  // namespace kvt_request_refusals_test
