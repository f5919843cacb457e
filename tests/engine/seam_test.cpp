// The conversion engine's seam (h/pgmio_f2p_seam.h): the engine's own
// members answer the compressions, the UTR1ES road, the CvP split, the
// emulator files, the CX5ES2 check and the encryption, the page writer its
// programmer object files, the flash room the helper image and the update
// file, the external encryption runs the tool or the script, and a bound
// fake runs instead of the production call. No production call of this seam
// or of the output writers' (h/pgmio_output_seam.h) refuses its file type
// any more: the last one, the fault-injection file, is the real writer,
// which answers a request it cannot serve with the request's own refusal.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "aesengine/aesengine.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_seam.h"
#include "pgmio_fif_interface_export.h"
#include "pgmio_file_options.h"
#include "pgmio_output_seam.h"
#include "pgmio_pofio_export.h"
#include "prefstore/prefstore.h"
#include "support/test_support.h"

namespace seam_test {

namespace {

using BV_LIST = PGMIO_F2P_SEAM::BV_LIST;

const ZOD_AVOICE* device_named(const char* name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    EXPECT_NE(device, nullptr) << name;
    return device;
}

void expect_single(const MSG_RECORDER& recorder, MSG_SEVERITY severity, unsigned id, const std::string& text) {
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].severity, severity);
    EXPECT_EQ(recorder.records()[0].id, id);
    EXPECT_EQ(recorder.records()[0].text, text);
}

// The external encryption calls are bound: the tool road runs hcrypt from
// the configured folder over the element's generator frames, saying so
// (290003; a folder without it gives 20355 and leaves the list), the script road runs the
// named script's encryption function through the scripting bridge (an
// unknown script gives 20352 and leaves the bytes).
TEST(F2pSeamProduction, ExternalEncryptionRunsTheToolAndTheScript) {
    cfg_test_clear();
    test_support::TempDir dir;
    PGM_CHAIN_ELEMENT element(device_named("CALDRITH5ES"));
    element.set_bitfield(new PGMIO_BITFIELD("test", 96, false, 0, false, 0, false, 16, false));
    ASSERT_TRUE(element.generate_bv_list(true));
    ASSERT_TRUE(element.init_key(PGM_AES_KEY_1));
    PGMIO_F2P_SEAM& seam = pgmio_f2p_seam();
    for (bool found : {false, true}) {
        SCOPED_TRACE(found);
        const std::string folder =
            found ? std::filesystem::path(VELLUM_BRENNA).parent_path().string() : dir.path().string();
        cfg_test_set_value("pgmio_hcrypt_path", folder);
        BV_LIST list{new PGMIO_BIT_VECTOR(16, true, PGMIO_CORE_FRAME)};
        PGMIO_BIT_VECTOR* const first = list[0];
        MSG_RECORDER recorder;
        EXPECT_EQ(pgmio_f2p_seam_dispatch(seam.encrypt_with_external_tool,
                                          pgmio_f2p_seam_production_encrypt_with_external_tool, std::string("hcrypt"),
                                          &element, list, 0u, nullptr),
                  found);
        ASSERT_EQ(list.size(), 1u);
        if (found) {
            // The tool of the setting's folder, handed the key, is said.
            expect_single(recorder, MSG_SEVERITY::WARNING, 290003,
                          "The tessaly.ini file specifies pgmio_hcrypt_path = " + folder + ": the encryption tool " +
                              folder + "/hcrypt is run and handed the AES key file");
            EXPECT_TRUE(list[0]->is_encrypted_only());
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(list[0]->get_base_address()), 8), "HCRYPT01");
        } else {
            expect_single(recorder, MSG_SEVERITY::ERROR, 20355,
                          "The encryption tool " + folder + "/hcrypt could not be run.");
            EXPECT_EQ(list[0], first);
        }
        delete list[0];
    }
    cfg_test_clear();

    BV_LIST list{new PGMIO_BIT_VECTOR(16, true, PGMIO_CORE_FRAME)};
    MSG_RECORDER recorder;
    EXPECT_FALSE(pgmio_f2p_seam_dispatch(seam.encrypt_with_python_script,
                                         pgmio_f2p_seam_production_encrypt_with_python_script,
                                         std::string("enc.py"), &element, list));
    expect_single(recorder, MSG_SEVERITY::ERROR, 20352, "Failed to encrypt the bitstream through python script enc.py");
    EXPECT_EQ(list[0]->get_base_address()[0], 0xFF);
    delete list[0];
}

// The production encryption is the engine's own: a missing key is reported
// as an unreadable key (21589 with the element's HEK path), an engine failure
// as a failed encryption of the device's bitstream (20355); both leave the
// list as it was. On success the list is encrypted and nothing is posted.
TEST(F2pSeamProduction, EncryptIsTheEnginesEncryption) {
    PGM_CHAIN_ELEMENT element(device_named("RILKD1"));
    element.set_hek_path(FIO_PATH("/keys/design.hek"));
    const std::vector<unsigned char> key(32, 0x42);
    const std::vector<unsigned char> iv(8, 0x24);
    struct CASE {
        const char* name;
        bool with_key;
        bool engine_fails;
        unsigned id;  // 0: none, encrypted
        const char* text;
    };
    const std::vector<CASE> cases = {
        {"no_key", false, false, 21589,
         "Cannot retrieve encryption key from /keys/design.hek. Make sure the encryption key file (*.hek) is valid "
         "and you enter the correct passphrase."},
        {"engine_fails", true, true, 20355, "AES encryption of the bitstream of RILKD1 failed."},
        {"encrypted", true, false, 0, nullptr},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        BV_LIST list{new PGMIO_BIT_VECTOR(16, false, PGMIO_OPTION_FRAME),
                     new PGMIO_BIT_VECTOR(24, true, PGMIO_CORE_FRAME)};
        const BV_LIST before = list;
        if (c.engine_fails) PGM_AES::test_fail_next_call();
        MSG_RECORDER recorder;
        const bool answered =
            pgmio_f2p_seam_dispatch(pgmio_f2p_seam().encrypt, pgmio_f2p_seam_production_encrypt, &element, 1u,
                                    c.with_key ? key.data() : nullptr, 256u, iv.data(), 64u, list, false);
        if (c.id != 0) {
            EXPECT_FALSE(answered);
            expect_single(recorder, MSG_SEVERITY::ERROR, c.id, c.text);
            EXPECT_EQ(list, before);
        } else {
            EXPECT_TRUE(answered);
            EXPECT_TRUE(recorder.records().empty());
            ASSERT_EQ(list.size(), 2u);
            EXPECT_EQ(list[1]->get_bit_size(), 24u + 136u);
            EXPECT_TRUE(list[1]->is_encrypted_only());
        }
        for (PGMIO_BIT_VECTOR* v : list) delete v;
    }
    PGM_AES::test_clear_calls();
}

// The CvP split is bound: its production call is the engine's split, which
// answers true with new periphery and core lists around the paddings of the
// device (WENDRALVGX25F: 2 and 3 words) and posts nothing.
TEST(F2pSeamProduction, CvpSplitIsTheEnginesSplit) {
    cfg_test_clear();
    cfg_test_set_value("UPDATE_OB_DATA_POF_LENGTH", "off");  // a list without an option frame has no count
    PGM_CHAIN_ELEMENT element(device_named("WENDRALVGX25F"));
    element.set_bitfield(new PGMIO_BITFIELD("test", 256, false, 0, false, 0, false, 16, false));
    BV_LIST list{new PGMIO_BIT_VECTOR(32, false, PGMIO_CORE_FRAME)};
    BV_LIST periph;
    BV_LIST core;
    MSG_RECORDER recorder;
    EXPECT_TRUE(pgmio_f2p_seam_dispatch(pgmio_f2p_seam().extract_cvp_bitstream,
                                        pgmio_f2p_seam_production_extract_cvp_bitstream, nullptr, &element, list,
                                        periph, core));
    EXPECT_TRUE(recorder.records().empty());
    ASSERT_EQ(periph.size(), 1u);
    ASSERT_EQ(core.size(), 2u);
    EXPECT_EQ(periph[0]->get_bit_size(), 64u);
    EXPECT_NE(core[0], list[0]);
    EXPECT_EQ(core[1]->get_bit_size(), 96u);
    for (BV_LIST* l : {&list, &periph, &core})
        for (PGMIO_BIT_VECTOR* v : *l) delete v;
    cfg_test_clear();
}

// The emulator files' production call is the real member: it writes the
// element's files in the working folder and answers true.
TEST(F2pSeamProduction, EmulatorFilesAreWritten) {
    test_support::TempDir dir;
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    PGM_CHAIN_ELEMENT element(device_named("RILKD1"));
    element.set_path(FIO_PATH("/p/top.sof"));
    element.init_bv_list(0);
    element.get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(16, true, PGMIO_OPTION_FRAME));
    MSG_RECORDER recorder;
    const bool answered = pgmio_f2p_seam_dispatch(pgmio_f2p_seam().generate_cb_emulator_files,
                                                  pgmio_f2p_seam_production_generate_cb_emulator_files, &element);
    std::filesystem::current_path(saved);
    EXPECT_TRUE(answered);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 210102u);
    EXPECT_EQ(test_support::read_text(dir / "cb_output_1_top_RILKD1.dat"), "FFFF\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "cb_summary_1_top_RILKD1.dat"));
    EXPECT_TRUE(std::filesystem::exists(dir / "cb_location_1_top_RILKD1.dat"));
}

// The two compressions are the engine's own: the nibble compression makes
// its block, the advanced compressor its one vector; only a refusal of the
// advanced compressor posts 210009, naming the device.
TEST(F2pSeamProduction, CompressionsAreTheEnginesOwn) {
    const ZOD_AVOICE* device = device_named("WENDRALVGX25F");
    PGMIO_F2P_SEAM& seam = pgmio_f2p_seam();
    MSG_RECORDER recorder;
    BV_LIST list;
    list.push_back(new PGMIO_BIT_VECTOR(64, false, PGMIO_OPTION_FRAME));
    list.push_back(new PGMIO_BIT_VECTOR(256, false, PGMIO_CORE_FRAME));
    bool uncompressed = false;
    EXPECT_TRUE(pgmio_f2p_seam_dispatch(seam.compress_bitstream, pgmio_f2p_seam_production_compress_bitstream,
                                        uncompressed, list, device, false, PGMIO_CS_ACTIVE_SERIAL, false));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->get_fbgen_block_type(), 37u);
    EXPECT_FALSE(uncompressed);

    EXPECT_TRUE(pgmio_f2p_seam_dispatch(seam.adv_dynamic_compress_bitstream,
                                        pgmio_f2p_seam_production_adv_dynamic_compress_bitstream, list, true, device));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(recorder.records().empty());
    for (PGMIO_BIT_VECTOR* v : list) delete v;
    list.clear();

    // Nothing to compress: the compressor refuses.
    EXPECT_FALSE(pgmio_f2p_seam_dispatch(seam.adv_dynamic_compress_bitstream,
                                         pgmio_f2p_seam_production_adv_dynamic_compress_bitstream, list, true, device));
    expect_single(recorder, MSG_SEVERITY::ERROR, 210009, "Device WENDRALVGX25F is not supported");
}

// The helper image is bound: its production call is the flash room's
// builder, which writes the first element's frames of the helper device as
// the helper file (a QSPI helper's name takes ".rbf").
TEST(F2pSeamProduction, HelperImageIsTheFlashRoomsBuilder) {
    test_support::TempDir dir;
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF setup(FIO_PATH((dir / "design.pof").string()), "", &options, 1, 1, false, 0.0, 0.0, false, false);
    std::string device = "TESKARD1";
    setup.set_hlpr_device(&device);
    FIO_PATH helper((dir / "helper.bin").string());
    setup.set_hlpr_file(&helper);
    auto* element = new PGM_CHAIN_ELEMENT(device_named("TESKARD1"));
    element->set_bitfield(new PGMIO_BITFIELD("Programmer", 64, false, 0, false, 0, false, 32, false));
    element->set_helper_type(PGM_HELPER_QSPI);
    element->init_bv_list(0);
    element->get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(uint32_t{16}, 0u, 0x3412u, PGMIO_GENERAL_BV_FRAME));
    ASSERT_TRUE(setup.add_chain_element(element, 0, 0, 0));
    MSG_RECORDER recorder;
    EXPECT_TRUE(pgmio_f2p_seam_production_create_helper_image(&setup, 1));
    expect_single(recorder, MSG_SEVERITY::INFO, 20545,
                  "Created QSPI programming helper image RBF file " + (dir / "helper.rbf").string());
    EXPECT_EQ(test_support::read_bytes(dir / "helper.rbf"), (std::vector<uint8_t>{0x12, 0x34}));
}

// The page writer is bound: the engine's conversion of a SYNROAD object
// file under Active Serial, with a programmer object file asked for, writes
// that file through the production call.
TEST(F2pSeamProduction, PageWriterWritesTheProgrammerObjectFile) {
    test_support::TempDir dir;
    const ZOD_AVOICE* device = device_named("SYNROAD");
    PGMIO_BITFIELD image("Programmer", 96, false, 0, false, 0, false, 16, false);
    for (uint64_t i = 0; i < image.get_byte_size(); ++i) image.get_base_address()[i] = uint8_t(i * 37u + 5u);
    FIO_PATH sof((dir / "design.sof").string());
    ASSERT_TRUE(PGMIO_POFIO(device, "sof").write_file(sof, &image, "SYNROAD", nullptr, nullptr, nullptr, nullptr, 0,
                                                      false, false, 0));
    PGMIO_FILE_OPTIONS options;
    options.set_mode(PGMIO_CS_ACTIVE_SERIAL);
    options.set_configuration_eprom("SYNASC64K");
    options.set_create_pof_file(true);
    const std::string out = (dir / "design.pof").string();
    PGMIO_CCF setup(FIO_PATH(out), "SYNASC64K", &options, 1, 1, false, 0.0, 0.0, false, false);
    ASSERT_TRUE(setup.add_sof_file(&sof, 0, 0, 0));
    MSG_RECORDER recorder;
    EXPECT_TRUE(PGMIO_F2P::convert_sram_files(setup));
    for (const MSG_RECORD& r : recorder.records())
        if (r.severity != MSG_SEVERITY::INFO) ADD_FAILURE() << r.id << " " << r.text;
    PGMIO_BITFIELD* read = nullptr;
    EXPECT_TRUE(PGMIO_POFIO(device_named("SYNASC64K"), "pof").read_file(FIO_PATH(out), &read, nullptr, nullptr, nullptr));
    delete read;
}

// The raw-data writer is bound: its production call writes the raw
// programming data under the raw-data extension, bits reversed when asked.
TEST(F2pSeamProduction, RawDataWriterIsTheOutputWriter) {
    test_support::TempDir dir;
    const unsigned char data[2] = {0x12, 0x34};
    MSG_RECORDER recorder;
    EXPECT_TRUE(pgmio_f2p_seam_production_write_rpd_file(FIO_PATH((dir / "design.rbf").string()), data, 16, 0, 0,
                                                         true));
    EXPECT_EQ(test_support::read_bytes(dir / "design.rpd"), (std::vector<uint8_t>{0x48, 0x2C}));
    EXPECT_FALSE(std::filesystem::exists(dir / "design.rbf"));
    EXPECT_TRUE(recorder.records().empty());
}

// The update-file writer is bound: its production call is the flash room's
// writer, which holds a setup to its two pages before it does anything else,
// instead of the writers' refusal.
TEST(F2pSeamProduction, UpdateWriterIsTheFlashRoomsWriter) {
    test_support::TempDir dir;
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF setup(FIO_PATH((dir / "design.pof").string()), "", &options, 1, 1, false, 0.0, 0.0, false, false);
    std::vector<PGMIO_LOGICAL_PAGE*> pages;
    MSG_RECORDER recorder;
    EXPECT_EQ(test_support::internal_error([&] { pgmio_f2p_seam_production_write_rmt_upd_pof(pages, &setup); }),
              "ccf.get_n_pages() == 2");
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Where the CX5ES2 workaround cannot apply the production call passes
// quietly; it never posts for a setup whose devices do not need it.
TEST(F2pSeamProduction, Cx5es2CheckPassesWhereTheWorkaroundCannotApply) {
    struct CASE {
        const char* name;
        PGMIO_CONFIG_SCHEME scheme;
        const char* fix;  // "PGM_CX5ES_AS_HOLD_TIME_FIX", null: absent
    };
    const std::vector<CASE> cases = {
        {"passive serial", PGMIO_CS_1BIT_PASSIVE_SERIAL, nullptr},
        {"active serial, fix on by default, no affected device", PGMIO_CS_ACTIVE_SERIAL, nullptr},
        {"active serial x4, fix off", PGMIO_CS_ACTIVE_SERIAL_X4, "off"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_test_clear();
        if (c.fix) cfg_test_set_value("PGM_CX5ES_AS_HOLD_TIME_FIX", c.fix);
        PGMIO_FILE_OPTIONS options;
        options.set_mode(c.scheme);
        PGMIO_CCF setup(FIO_PATH("/tmp/out.pof"), "", &options, 1, 1, false, 0.0, 0.0, false, false);
        MSG_RECORDER recorder;
        EXPECT_TRUE(pgmio_f2p_seam_production_check_cx5es2_setup(setup, 0, false, false));
        EXPECT_TRUE(recorder.records().empty());
    }
    cfg_test_clear();
}

// The production call is the engine's CX5ES2 check: a device with the
// active-serial hold-time trait from the start page on, under an
// active-serial scheme, is placed when every page holds one such element and
// refused with the prompt naming it otherwise; pages before the start page
// are not looked at.
TEST(F2pSeamProduction, Cx5es2CheckIsTheEnginesCheck) {
    const ZOD_AVOICE* device = device_named("CALDRITH5ES2");
    PGMIO_FILE_OPTIONS options;
    options.set_mode(PGMIO_CS_ACTIVE_SERIAL_X4);
    PGMIO_CCF setup(FIO_PATH("/tmp/out.pof"), "SYNASC1K", &options, 1, 1, false, 0.0, 0.0, false, false);
    ASSERT_TRUE(setup.set_n_pages(2));
    auto* element = new PGM_CHAIN_ELEMENT(device);
    element->set_bitfield(new PGMIO_BITFIELD("test", 64, false, 0, false, 0, false, 16, false));
    element->init_bv_list(0);
    ASSERT_TRUE(setup.add_chain_element(element, 0, 0, 0));
    {
        MSG_RECORDER recorder;
        EXPECT_FALSE(pgmio_f2p_seam_production_check_cx5es2_setup(setup, 0, false, false));
        expect_single(recorder, MSG_SEVERITY::OK_PROMPT, 16051,
                      "Device CALDRITH5ES2 does not support Active Serial x4 scheme");
    }
    {
        MSG_RECORDER recorder;
        EXPECT_TRUE(pgmio_f2p_seam_production_check_cx5es2_setup(setup, 1, false, false));
        EXPECT_TRUE(recorder.records().empty());
    }
    ASSERT_TRUE(setup.set_n_pages(1));
    MSG_RECORDER recorder;
    EXPECT_TRUE(pgmio_f2p_seam_production_check_cx5es2_setup(setup, 0, false, false));
    EXPECT_TRUE(recorder.records().empty());
    EXPECT_EQ(setup.get_addr_scheme(0), PGMIO_PAGE_ADDRESS_START);
    EXPECT_EQ(setup.get_start_address(0), 32u);
    EXPECT_TRUE(element->get_prevent_bitstream_recreation());
}

// The fault-injection entry, the output seam's last binding that waited for
// its owner, runs the real writer: empty by default, it refuses a device
// without fault-injection data by naming the device (210009), never the
// file type as not generated by this build (20398).
TEST(F2pSeamProduction, TheFaultInjectionFileIsTheRealWriter) {
    EXPECT_FALSE(static_cast<bool>(pgmio_fif_binding().write));
    test_support::TempDir dir;
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF setup(FIO_PATH((dir / "design.rbf").string()), "", &options, 1, 1, false, 0.0, 0.0, false, false);
    auto* element = new PGM_CHAIN_ELEMENT(device_named("ORMANDVD4"));
    element->set_bitfield(new PGMIO_BITFIELD("Programmer", 64, false, 0, false, 0, false, 0, false));
    ASSERT_TRUE(setup.add_chain_element(element, 0, 0, 0));
    MSG_RECORDER recorder;
    EXPECT_FALSE(PGMIO_FIF_INTERFACE::pgmio_fif_write(FIO_PATH((dir / "design.rbf").string()), {}, &setup, 0));
    expect_single(recorder, MSG_SEVERITY::ERROR, 210009, "Device ORMANDVD4 is not supported");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A binding replaces the production call for its scope only.
TEST(F2pSeamScope, BoundFakeRunsAndTheProductionCallComesBack) {
    const ZOD_AVOICE* device = device_named("RILKD1");
    BV_LIST list;
    int calls = 0;
    {
        PGMIO_F2P_SEAM binding;
        binding.adv_dynamic_compress_bitstream = [&](BV_LIST&, bool mode_32_bit, const ZOD_AVOICE* d) {
            ++calls;
            EXPECT_TRUE(mode_32_bit);
            EXPECT_EQ(d, device);
            return true;
        };
        PGMIO_F2P_SEAM_SCOPE scope(binding);
        MSG_RECORDER recorder;
        EXPECT_TRUE(pgmio_f2p_seam_dispatch(pgmio_f2p_seam().adv_dynamic_compress_bitstream,
                                            pgmio_f2p_seam_production_adv_dynamic_compress_bitstream, list, true,
                                            device));
        EXPECT_TRUE(recorder.records().empty());
    }
    EXPECT_EQ(calls, 1);
    MSG_RECORDER recorder;
    EXPECT_FALSE(pgmio_f2p_seam_dispatch(pgmio_f2p_seam().adv_dynamic_compress_bitstream,
                                         pgmio_f2p_seam_production_adv_dynamic_compress_bitstream, list, true, device));
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(recorder.records().size(), 1u);
    EXPECT_EQ(recorder.records()[0].id, 210009u);
}

}  // namespace

}  // namespace seam_test
