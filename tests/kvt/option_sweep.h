// Every option `brenna -l` lists, over a table of roads (each output kind
// from each kind of input), in this process. For every (option, road) pair
// exactly one must hold:
//   (a) refused before anything is written: exit 1, no file, and a catalog
//       error that names the option;
//   (b) the files written differ from those of the road without the
//       option;
//   (c) the no-op table (kvt_option_no_effect) has a row for the option on
//       that road.
// A pair that ends otherwise (accepted and dropped, an internal error, a
// refusal that leaves files or names nothing) fails its road's case and
// names itself.
//
// The roads are split into shards, one test source file each
// (option_sweep_shard_<n>_test.cpp), so CTest runs them side by side.
// Each shard makes the fixtures once per process: key, pem, key-chain,
// fuse, encryption-key and certificate files, a programmer object file and
// a compact certificate that brenna writes.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "genshared/kvt_db.h"
#include "genshared/kvt_file_assistant.h"
#include "genshared/kvt_util_option_use.h"
#include "hekfile/hekfile.h"
#include "imageasm/imageasm.h"
#include "pgmio_enums.h"
#include "kvt/brenna_run.h"
#include "kvt/kvt_sweep_files.h"
#include "kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pgmio_device_export.h"
#include "prefstore/prefstore.h"
#include "support/database_object_file.h"
#include "support/test_support.h"
#include "testmode/testmode.h"

namespace option_sweep {

namespace fs = std::filesystem;
using FILES = std::map<std::string, std::vector<uint8_t>>;

// ------------------------------------------------------------------ roads

enum class MODE { CONVERT, CCERT, HELPER, PROVISION };

// One road: how brenna is asked, the input ("@name" a sample, "{name}" a
// fixture, several joined by ";"), the output and its secondary files, the
// settings every run of the road carries, and the design's device (the
// device the no-op table is asked about; empty for none).
struct ROAD {
    const char* name;
    MODE mode;
    std::string input;
    std::vector<std::string> outputs;
    std::vector<std::string> settings;
    std::string device;
};

// The settings of an encrypted SYNPRORM output (AES-256).
inline std::vector<std::string> synprorm_encrypted() {
    return {"encryption=on", "key_file1={k32.key}", "key1=k1"};
}

inline const std::vector<ROAD>& roads() {
    static const std::vector<ROAD> table = {
        // SRAM object files into every object-file output.
        {"synroad_sof_rbf", MODE::CONVERT, "@synroad.sof", {"o.rbf"}, {}, "SYNROAD"},
        {"synroad_sof_ttf", MODE::CONVERT, "@synroad.sof", {"o.ttf"}, {}, "SYNROAD"},
        {"synroad_sof_hexout", MODE::CONVERT, "@synroad.sof", {"o.hexout"}, {}, "SYNROAD"},
        {"synroad_sof_rpd", MODE::CONVERT, "@synroad.sof", {"o.rpd"}, {}, "SYNROAD"},
        {"synroad_sof_pof_rpd_map", MODE::CONVERT, "@synroad.sof", {"o.pof", "o.rpd", "o.map"},
         {"device=SYNASC4K", "mode=ACTIVE_SERIAL_X4"}, "SYNROAD"},
        {"synroad_sof_jic", MODE::CONVERT, "@synroad.sof", {"o.jic"}, {"device=SYNASC4K", "mode=ACTIVE_SERIAL_X4"},
         "SYNROAD"},
        {"synroad_sof_jam", MODE::CONVERT, "@synroad.sof", {"o.jam"}, {}, "SYNROAD"},
        {"synroad_sof_jbc", MODE::CONVERT, "@synroad.sof", {"o.jbc"}, {}, "SYNROAD"},
        {"synroad_sof_svf", MODE::CONVERT, "@synroad.sof", {"o.svf"}, {}, "SYNROAD"},
        {"synroad_sof_ekp", MODE::CONVERT, "@synroad.sof", {"o.ekp"}, {"key_file1={k.key}", "key1=k1"}, "SYNROAD"},
        {"synprorm_sof_encrypted_rbf", MODE::CONVERT, "@synprorm_base.sof", {"o.rbf"}, synprorm_encrypted(),
         "SYNPRORM"},
        {"synprorm_sof_ekp", MODE::CONVERT, "@synprorm_base.sof", {"o.ekp"}, {"key_file1={k32.key}", "key1=k1"},
         "SYNPRORM"},
        {"teskard1_sof_rbf", MODE::CONVERT, "@teskard1.sof", {"o.rbf"}, {}, "TESKARD1"},
        {"teskard1_sof_rpd", MODE::CONVERT, "@teskard1.sof", {"o.rpd"}, {}, "TESKARD1"},
        {"teskard1_sof_pof", MODE::CONVERT, "@teskard1.sof", {"o.pof"}, {"device=SYNASC256M"}, "TESKARD1"},
        {"teskard1_sof_jic", MODE::CONVERT, "@teskard1.sof", {"o.jic"}, {"device=SYNASC256M"}, "TESKARD1"},
        {"as_teskard1_sof_pof", MODE::CONVERT, "{as.sof}", {"o.pof", "o.map"},
         {"device=SYNASC256M", "mode=ACTIVE_SERIAL_X4"}, "TESKARD1"},
        {"as_teskard1_sof_jic", MODE::CONVERT, "{as.sof}", {"o.jic"}, {"device=SYNASC256M", "mode=ACTIVE_SERIAL_X4"},
         "TESKARD1"},
        // A design that carries its signing key chain, signed.
        {"signed_teskard1_sof_rbf", MODE::CONVERT, "{signed.sof}", {"o.rbf"},
         {"signing=SIGNING_ECDSA256", "bitstream_signing_pem_file={s256.pem}"}, "TESKARD1"},
        {"signed_teskard1_sof_rpd", MODE::CONVERT, "{signed.sof}", {"o.rpd"},
         {"signing=SIGNING_ECDSA256", "bitstream_signing_pem_file={s256.pem}"}, "TESKARD1"},
        {"orveltarnd1_sof_rbf", MODE::CONVERT, "@orveltarnd1.sof", {"o.rbf"}, {}, "ORVELTARND1"},
        {"orveltarnd1_sof_hexout", MODE::CONVERT, "@orveltarnd1.sof", {"o.hexout"}, {}, "ORVELTARND1"},
        {"caldrith1_sof_rbf", MODE::CONVERT, "@caldrith1_base.sof", {"o.rbf"}, {}, "CALDRITH1"},
        // A device whose bitstream the external security tool encrypts.
        {"caldrith5es_sof_encrypted_rbf", MODE::CONVERT, "{c5.sof}", {"o.rbf"},
         {"encryption=on", "key_file1={k32.key}", "key1=k1"}, "CALDRITH5ES"},
        // Programming files into raw programming data and hex records.
        {"teskard1_jic_rpd", MODE::CONVERT, "@teskard1.jic", {"o.rpd"}, {}, "TESKARD1"},
        {"teskard1_jic_hexout", MODE::CONVERT, "@teskard1.jic", {"o.hexout"}, {}, "TESKARD1"},
        {"synimg16_jic_rpd", MODE::CONVERT, "@synimg16.jic", {"o.rpd"}, {}, "SYNIMG16"},
        {"synimg16_jic_hexout", MODE::CONVERT, "@synimg16.jic", {"o.hexout"}, {}, "SYNIMG16"},
        {"run_pof_rpd", MODE::CONVERT, "{run.pof}", {"o.rpd"}, {}, "SYNROAD"},
        {"run_pof_hexout", MODE::CONVERT, "{run.pof}", {"o.hexout"}, {}, "SYNROAD"},
        // JTAG programming files of every input kind.
        {"cfi_pof_jam", MODE::CONVERT, "{cfi.pof}", {"o.jam"}, {"flash_loader=SYNROAD"}, "SYNROAD"},
        {"cpld_pof_jam", MODE::CONVERT, "@olvan7000aed1.pof", {"o.jam"}, {}, ""},
        {"cpld_pof_svf", MODE::CONVERT, "@olvan7000aed1.pof", {"o.svf"}, {}, ""},
        {"cpld_pof_isc", MODE::CONVERT, "@olvan7000aed1.pof", {"o.isc"}, {}, ""},
        {"ekp_jam", MODE::CONVERT, "@dunmirel.ekp", {"o.jam"}, {}, ""},
        {"ekp_svf", MODE::CONVERT, "@dunmirel.ekp", {"o.svf"}, {}, ""},
        {"teskard1_rbf_jam", MODE::CONVERT, "@teskard1.rbf", {"o.jam"}, {}, ""},
        {"hky_jam", MODE::CONVERT, "{a.hky}", {"o.jam"}, {"device=ORVELTARND1"}, ""},
        {"fuse_jbc", MODE::CONVERT, "{f.fuse}", {"o.jbc"}, {"device=ORVELTARND1"}, ""},
        // Partial reconfiguration, certificates and the outputs made without
        // an input.
        {"synprorm_pmsf_rbf", MODE::CONVERT, "@synprorm_region.pmsf", {"o.rbf"}, {}, ""},
        {"certificates_bin", MODE::CONVERT, "{root.cer};{int.der}", {"o.bin"}, {}, ""},
        {"helper_image", MODE::HELPER, "", {"o.rbf"}, {"device=ORVELTARND1"}, ""},
        {"provision_image", MODE::PROVISION, "", {"o.rbf"}, {"device=ORVELTARND1", "provision_fuse_file={f.fuse}"},
         ""},
    };
    return table;
}

// The settings a compact certificate of each type needs to be made (the
// types that need data read from a device are refused whole).
inline const std::map<std::string, std::vector<std::string>>& ccert_settings() {
    static const std::map<std::string, std::vector<std::string>> table = {
        {"OFFCHIP_IID_PUF_WRAPPED_AES_KEY",
         {"hek_file={k.hek}", "password=passphrase", "iv=000102030405060708090a0b0c0d0e0f"}},
        {"OFFCHIP_UDS_IID_PUF_WRAPPED_AES_KEY",
         {"hek_file={k.hek}", "password=passphrase", "iv=000102030405060708090a0b0c0d0e0f"}},
        {"BBRAM_AES_KEY", {"hek_file={k.hek}", "password=passphrase"}},
        {"BBRAM_WRAPPED_AES_KEY", {"hek_file={k.hek}", "password=passphrase"}},
        {"BBRAM_IID_PUF_WRAPPED_AES_KEY", {"hek_file={k.hek}", "password=passphrase"}},
        {"BBRAM_UDS_IID_PUF_WRAPPED_AES_KEY", {"hek_file={k.hek}", "password=passphrase"}},
        {"EFUSE_WRAPPED_AES_KEY", {"hek_file={k.hek}", "password=passphrase"}},
        {"EFUSE_IID_PUF_WRAPPED_AES_KEY", {"hek_file={k.hek}", "password=passphrase"}},
        {"EFUSE_UDS_IID_PUF_WRAPPED_AES_KEY", {"hek_file={k.hek}", "password=passphrase"}},
        {"CANCEL_KEY_HASH", {}},
        {"CANCEL_KOVAR_KEY", {"cancel_key=1"}},
        {"CANCEL_OWNER_KEY", {"cancel_key=1"}},
        {"PTS_COUNTER", {"counter_value=3"}},
        {"SVN_COUNTER_A", {"counter_value=3"}},
        {"SVN_COUNTER_B", {"counter_value=3"}},
        {"SVN_COUNTER_C", {"counter_value=3"}},
        {"SVN_COUNTER_D", {"counter_value=3"}},
        {"PR_PUBKEY_PROG_AUTH", {"pr_slot=2", "id=slot", "owner_hky_file={a.hky}"}},
        {"DEVICE_PERMIT_KILL", {}},
        {"OWNER_ROOT_KEY_PROV", {"owner_hky_file={a.hky}"}},
        {"EXT_AUTHENTICATION", {"measurement_idx=16", "auth_obj={auth.bin}"}},
        {"CANCEL_OLD_SERVICE_ROOT_KEY", {}},
        {"PROV_SERVICE_ROOT_KEY", {"entropy=" + std::string(64, '5')}},
    };
    return table;
}

// The roads of the table, then one compact certificate of each type that
// can be made from options.
inline const std::vector<ROAD>& all_roads() {
    static const std::vector<ROAD> table = [] {
        std::vector<ROAD> all = roads();
        static std::vector<std::string> names;
        names.reserve(ccert_settings().size());
        for (const auto& [type, settings] : ccert_settings()) {
            names.push_back("ccert_" + type);
            std::vector<std::string> own = {"ccert_type=" + type};
            own.insert(own.end(), settings.begin(), settings.end());
            all.push_back({names.back().c_str(), MODE::CCERT, "", {"o.ccert"}, own, ""});
        }
        return all;
    }();
    return table;
}

// The shards: one test source file each (option_sweep_shard_<n>_test.cpp).
constexpr size_t k_shards = 4;

// The indexes of the roads shard `n` of `count` runs.
inline std::vector<size_t> shard(size_t n, size_t count) {
    std::vector<size_t> indexes;
    for (size_t i = n; i < all_roads().size(); i += count) indexes.push_back(i);
    return indexes;
}

// ----------------------------------------------------------------- values

// For each option one request that asks for something, and a second
// (and third) where the first cannot show the effect. Each request is the
// option's setting first, then what it needs beside it.
using REQUEST = std::vector<std::string>;

// A security-tool option's requests: alone, and with the encryption the
// tool runs for.
inline std::vector<REQUEST> with_encryption(const std::string& setting) {
    return {{setting}, {setting, "encryption=on", "key_file1={k32.key}", "key1=k1"}};
}

inline const std::map<std::string, std::vector<REQUEST>>& values() {
    const std::string entropy = "entropy=" + std::string(64, 'a');
    static const std::map<std::string, std::vector<REQUEST>> table = {
        {"app_image", {{"app_image={app.rbf}"}, {"app_image={app.rbf}", "rsu_upgrade=on"}}},
        {"app_image_only", {{"app_image_only=on"}, {"app_image_only=on", "app_image={app.rbf}", "rsu_upgrade=on"}}},
        {"auth_obj", {{"auth_obj={auth2.bin}"}}},
        {"bitstream_hek_file", {{"bitstream_hek_file={k.hek}"}, {"bitstream_hek_file={k.hek}", "encryption=on"}}},
        {"bitstream_password", {{"bitstream_password={pw.txt}"}}},
        {"bitstream_signing_pem_file", {{"bitstream_signing_pem_file={s256b.pem}"}}},
        {"bitswap", {{"bitswap=on"}}},
        {"cancel_key", {{"cancel_key=2"}}},
        {"ccert_file", {{"ccert_file={c.ccert}"}}},
        {"ccert_type", {{"ccert_type=SVN_COUNTER_B", "counter_value=3"}}},
        {"chip_select", {{"chip_select=1"}}},
        {"compression", {{"compression=on"}}},
        {"config_from_cfm0_only", {{"config_from_cfm0_only=on"}}},
        {"counter_value", {{"counter_value=5"}}},
        {"cvp", {{"cvp=on"}}},
        {"decompression_during_pr", {{"decompression_during_pr=on"}}},
        {"decryption_during_pr", {{"decryption_during_pr=on"}}},
        {"device", {{"device=SYNASC16K"}}},
        {"direction", {{"direction=down"}, {"direction=down", "s_addr=0x100000"}}},
        {"disable_test", {{"disable_test=on"}}},
        {"enable_encrypted_pof_only", {{"enable_encrypted_pof_only=on"}}},
        {"enable_jtag_security", {{"enable_jtag_security=on"}}},
        {"enable_spi_mode", {{"enable_spi_mode=on"}}},
        {"enable_test", {{"enable_test=on"}}},
        {"enable_user_ios_weak_pullup", {{"enable_user_ios_weak_pullup=on"}}},
        {"enable_verify_protect", {{"enable_verify_protect=on"}}},
        {"encryption",
         {{"encryption=on"},
          {"encryption=on", "key_file1={k.key}", "key1=k1"},
          {"encryption=on", "key_file1={k32.key}", "key1=k1"}}},
        {"entropy", {{entropy}}},
        {"fallback_address", {{"fallback_address=0x1000"}}},
        {"file_system_s_addr",
         {{"file_system_s_addr=0x100000"}, {"file_system_s_addr=0x100000", "file_system_size=0x10000"}}},
        {"file_system_size", {{"file_system_size=0x10000"}}},
        {"finalize_encryption_later", {{"finalize_encryption_later=on"}}},
        {"flash_device_type", {{"flash_device_type=SYNASC16K"}}},
        {"flash_loader", {{"flash_loader=SYNROADAS"}}},
        {"force_ssmclk_to_use_ismclk", {{"force_ssmclk_to_use_ismclk=on"}}},
        {"fw_source", {{"fw_source={fw.bin}"}}},
        {"hek_file", {{"hek_file={k2.hek}"}}},
        {"hky_file", {{"hky_file={a.hky}"}}},
        {"hlk_file", {{"hlk_file=%o.hlk"}, {"hlk_file=%o.hlk", "encryption=on", "key_file1={k32.key}", "key1=k1"}}},
        {"hps", {{"hps=on"}}},
        {"id", {{"id=other"}}},
        {"isp_source", {{"isp_source=on"}}},
        {"iv", {{"iv=0f0e0d0c0b0a09080706050403020100"}}},
        {"key1", {{"key1=k1"}}},
        {"key2", {{"key2=k2"}, {"key2=k2", "key_file2={k2_32.key}"}}},
        {"key_file1", {{"key_file1={k.key}"}}},
        {"key_file2", {{"key_file2={k2.key}"}, {"key_file2={k2_32.key}", "key2=k2"}}},
        {"mbr_partition_extra_space", {{"mbr_partition_extra_space=0x1000"}}},
        {"measurement_idx", {{"measurement_idx=20"}}},
        {"mode", {{"mode=PASSIVE_SERIAL"}, {"mode=FPP_X8"}, {"mode=ACTIVE_SERIAL_X4"}}},
        {"non_volatile", {{"non_volatile=on"}}},
        {"non_volatile_key", with_encryption("non_volatile_key=on")},
        {"owner_hky_file", {{"owner_hky_file={b.hky}"}}},
        {"partition_extra_space", {{"partition_extra_space=0x1000"}}},
        {"password", {{"password=another", "hek_file={k3.hek}"}}},
        {"power_on_scheme", {{"power_on_scheme=1"}}},
        {"pr_slot", {{"pr_slot=4"}}},
        {"provision_ccert_file", {{"provision_ccert_file={c.ccert}"}}},
        {"provision_efuse_write_disable", {{"provision_efuse_write_disable=on"}}},
        {"provision_entropy",
         {{"provision_entropy=" + std::string(64, 'b')},
          {"provision_entropy=" + std::string(64, 'b'), "provision_service_root_key=on"}}},
        {"provision_fuse_file", {{"provision_fuse_file={g.fuse}"}}},
        {"provision_fw_source", {{"provision_fw_source={fw.bin}"}}},
        {"provision_hky_file", {{"provision_hky_file={a.hky}"}}},
        {"provision_non_volatile_key", {{"provision_non_volatile_key=on"}}},
        {"provision_service_root_key", {{"provision_service_root_key=on"}}},
        {"puf_s_addr", {{"puf_s_addr=0x200000"}}},
        {"rsu_boot_info", {{"rsu_boot_info=on"}}},
        {"rsu_upgrade", {{"rsu_upgrade=on"}}},
        {"rsu_version", {{"rsu_version=7"}, {"rsu_version=7", "rsu_upgrade=on"}}},
        {"s_addr", {{"s_addr=0x10000"}}},
        {"security_opt_epof_only", with_encryption("security_opt_epof_only=1")},
        {"security_opt_lock_battery_key", with_encryption("security_opt_lock_battery_key=1")},
        {"security_opt_no_battery_key", with_encryption("security_opt_no_battery_key=1")},
        {"security_opt_no_config", with_encryption("security_opt_no_config=1")},
        {"security_opt_no_hps_jtag", with_encryption("security_opt_no_hps_jtag=1")},
        {"security_opt_no_jtag", with_encryption("security_opt_no_jtag=1")},
        {"security_opt_no_jtag_ext", with_encryption("security_opt_no_jtag_ext=1")},
        {"security_opt_no_jtag_key", with_encryption("security_opt_no_jtag_key=1")},
        {"security_opt_no_otp_key", with_encryption("security_opt_no_otp_key=1")},
        {"security_opt_no_pr", with_encryption("security_opt_no_pr=1")},
        {"security_opt_secure", with_encryption("security_opt_secure=3")},
        {"sign_later", {{"sign_later=on"}}},
        {"signing",
         {{"signing=SIGNING_ECDSA256"},
          {"signing=SIGNING_ECDSA256", "bitstream_signing_pem_file={s256.pem}"},
          {"signing=SIGNING_ECDSA384", "bitstream_signing_pem_file={s384.pem}"}}},
        {"signing_hky_file", {{"signing_hky_file={a.hky}", "signing_pem_file={s256.pem}"}}},
        {"signing_pem_file", {{"signing_pem_file={s256.pem}"}}},
        {"smsf_file", {{"smsf_file={x.smsf}"}}},
        {"ufm_source", {{"ufm_source=1"}}},
        {"ufm_source_file", {{"ufm_source_file={ufm.hex}"}}},
        {"use_relative", {{"use_relative=off"}}},
        {"watchdog_value", {{"watchdog_value=0x100"}}},
    };
    return table;
}

// ---------------------------------------------------------------- options

// The options `brenna -l` lists, by name, with the parameter it lists each
// under (the first enabled, shown id of the name, as the listing takes it).
inline std::map<std::string, int> listed_options() {
    std::map<std::string, int> listed;
    for (int parameter = 0; parameter <= 163; ++parameter) {
        const std::string name = KVT_DB::get_option_name(parameter);
        if (name.empty() || listed.count(name) != 0) continue;
        if (!KVT_DB::get_enabled(static_cast<DOR_EZOZEZ_XML_KVT_CMD_PARAM_ENUM>(parameter)) ||
            !KVT_DB_UTIL::param_enabled_by_ini(parameter) || KVT_DB::get_hidden(parameter))
            continue;
        listed.emplace(name, parameter);
    }
    return listed;
}

// --------------------------------------------------------------- fixtures

// The files the roads and values name, made once per process.
class FIXTURES {
public:
    static FIXTURES& get() {
        static FIXTURES* fixtures = new FIXTURES();
        return *fixtures;
    }
    const fs::path& folder() const { return m_folder; }
    const std::string& problem() const { return m_problem; }

    // `text` with each "{name}" replaced by the fixture's path and each
    // "@name" (at the start of a piece) by the sample's.
    std::string expand(const std::string& text) const {
        std::string out;
        for (size_t i = 0; i < text.size();) {
            if (text[i] == '{') {
                const size_t end = text.find('}', i);
                out += (m_folder / text.substr(i + 1, end - i - 1)).string();
                i = end + 1;
            } else if (text[i] == '@' && (i == 0 || text[i - 1] == ';')) {
                size_t end = text.find(';', i);
                if (end == std::string::npos) end = text.size();
                out += brenna_run::sample(text.substr(i + 1, end - i - 1));
                i = end;
            } else {
                out += text[i++];
            }
        }
        return out;
    }

private:
    FIXTURES() {
        m_folder = fs::temp_directory_path() / ("option_sweep." + std::to_string(::getpid()));
        fs::create_directories(m_folder);
        test_support::remove_at_exit(m_folder);
        const fs::path& d = m_folder;
        test_support::write_text(d / "k.key", "k1 000102030405060708090a0b0c0d0e0f\n");
        test_support::write_text(d / "k32.key",
                                 "k1 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n");
        test_support::write_text(d / "k2.key", "k2 f0e0d0c0b0a090807060504030201000\n");
        test_support::write_text(d / "k2_32.key",
                                 "k2 f0e0d0c0b0a090807060504030201000f0e0d0c0b0a090807060504030201000\n");
        test_support::write_bytes(d / "a.hky", kvt_sweep_files::hky_file(48, 3));
        test_support::write_bytes(d / "b.hky", kvt_sweep_files::hky_file(48, 90));
        test_support::write_text(d / "f.fuse", "board_id = 0xA5\n");
        test_support::write_text(d / "g.fuse", "board_id = 0x5A\n");
        // Encryption-key files wrapped under the passphrase of pw.txt.
        const std::vector<uint8_t> hek_key(32, 0x5A), hek_key2(32, 0x3C);
        if (!hekfile::write_file((d / "k.hek").string(), hek_key.data(), hek_key.size(), "passphrase",
                                 hekfile::MIN_ITERATIONS) ||
            !hekfile::write_file((d / "k2.hek").string(), hek_key2.data(), hek_key2.size(), "passphrase",
                                 hekfile::MIN_ITERATIONS) ||
            !hekfile::write_file((d / "k3.hek").string(), hek_key2.data(), hek_key2.size(), "another",
                                 hekfile::MIN_ITERATIONS))
            m_problem += " .hek files not written;";
        test_support::write_text(d / "pw.txt", "passphrase\n");
        test_support::write_text(d / "pw2.txt", "another passphrase\n");
        test_support::write_bytes(d / "auth.bin", std::vector<uint8_t>(48, 0x11));
        test_support::write_bytes(d / "auth2.bin", std::vector<uint8_t>(48, 0x22));
        test_support::write_bytes(d / "l.hlk", std::vector<uint8_t>(32, 0x77));
        test_support::write_bytes(d / "fw.bin", std::vector<uint8_t>(256, 0x44));
        test_support::write_text(d / "x.smsf", "smsf");
        test_support::write_text(d / "ufm.hex", ":0400000001020304F2\n:00000001FF\n");
        fs::copy_file(brenna_run::sample("teskard1.rbf"), d / "app.rbf");
        int status = 0;
        const std::string out = test_support::command_output(
            "cd " + brenna_run::quote(d.string()) +
                " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out s256.pem 2>&1"
                " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out s256b.pem 2>&1"
                " && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out s384.pem 2>&1"
                " && openssl req -x509 -new -key s256.pem -subj /CN=Root -days 2 -out root.cer 2>&1"
                " && openssl req -x509 -new -key s256.pem -subj /CN=Kovar:X:PU:Y -days 2 -outform DER"
                " -out int.der 2>&1",
            status);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) m_problem += "openssl: " + out;
        // Files brenna writes: a programmer object file of SYNROAD on an
        // active serial device, and a compact certificate.
        if (kvt_run_in_process({"-c", brenna_run::sample("synroad.sof"), (d / "run.pof").string(), "-o",
                                "device=SYNASC4K", "-o", "mode=ACTIVE_SERIAL_X4"})
                .code != 0)
            m_problem += " run.pof not written;";
        if (kvt_run_in_process({"-c", brenna_run::sample("synroad.sof"), (d / "cfi.pof").string(), "-o",
                                "device=CFI_8MB", "-o", "mode=FPP_X8"})
                .code != 0)
            m_problem += " cfi.pof not written;";
        // TESKARD1's design as the image assembler reads it, with the
        // signing key chain it carries.
        BITASM_FEATURES features;
        features.info.bools = {{"cvp_capable", false}, {"hps_present", false}};
        features.info.byte_vectors["device_design_hky"] = kvt_sweep_files::hky_file(48, 7);
        std::vector<uint8_t> sof;
        if (!BITASM_MGR::make_sof_file_bytes("TESKARD1", &features, sof)) m_problem += " signed.sof not made;";
        test_support::write_bytes(d / "signed.sof", sof);
        // TESKARD1's design compiled for active serial x4: its .pof and .jic
        // go through the firmware phase.
        BITASM_FEATURES active;
        active.info.bools = {{"cvp_capable", false}, {"hps_present", false}};
        active.info.values["prog_mode"] = PGMIO_CS_ACTIVE_SERIAL_X4;
        if (!BITASM_MGR::make_sof_file_bytes("TESKARD1", &active, sof)) m_problem += " as.sof not made;";
        test_support::write_bytes(d / "as.sof", sof);
        test_support::write_database_object_file("CALDRITH5ES", d / "c5.sof", "sof");
        if (kvt_run_in_process({"--ccert", (d / "c.ccert").string(), "-o", "ccert_type=PTS_COUNTER", "-o",
                                "counter_value=3"})
                .code != 0)
            m_problem += " c.ccert not written;";
    }

    fs::path m_folder;
    std::string m_problem;
};

// ------------------------------------------------------------------- runs

struct OUTCOME {
    int code = -1;
    std::string internal_error;
    std::vector<MSG_RECORD> messages;
    FILES files;
};

inline FILES take_files(const fs::path& dir) {
    FILES files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files.emplace(entry.path().filename().string(), test_support::read_bytes(entry.path()));
        fs::remove_all(entry.path());
    }
    return files;
}

// The command line of `road` with `settings` (a setting of the same name
// as one of the road's replaces it), its outputs in `dir`.
inline std::vector<std::string> command_of(const ROAD& road, const std::vector<std::string>& settings,
                                           const fs::path& dir) {
    const FIXTURES& fixtures = FIXTURES::get();
    std::vector<std::string> args;
    switch (road.mode) {
    case MODE::CONVERT: args = {"-c", fixtures.expand(road.input)}; break;
    case MODE::CCERT: args = {"--ccert"}; break;
    case MODE::HELPER: args = {"--helper_image"}; break;
    case MODE::PROVISION: args = {"--provision_image"}; break;
    }
    for (const std::string& output : road.outputs) args.push_back((dir / output).string());
    auto name_of = [](const std::string& setting) { return setting.substr(0, setting.find('=')); };
    std::vector<std::string> all;
    for (const std::string& own : road.settings) {
        const bool replaced = std::any_of(settings.begin(), settings.end(),
                                          [&](const std::string& s) { return name_of(s) == name_of(own); });
        if (!replaced) all.push_back(own);
    }
    all.insert(all.end(), settings.begin(), settings.end());
    // "%name" names a file in the output folder (one the option writes).
    for (const std::string& setting : all) {
        std::string expanded = fixtures.expand(setting);
        if (const size_t at = expanded.find("=%"); at != std::string::npos)
            expanded = expanded.substr(0, at + 1) + (dir / expanded.substr(at + 2)).string();
        args.insert(args.end(), {"-o", expanded});
    }
    return args;
}

inline OUTCOME run(const ROAD& road, const std::vector<std::string>& settings, const fs::path& dir) {
    MSG_RECORDER recorder;
    const KVT_IN_PROCESS_RUN r = kvt_run_in_process(command_of(road, settings, dir));
    OUTCOME outcome;
    outcome.code = r.code;
    outcome.internal_error = r.internal_error;
    outcome.messages = recorder.records();
    outcome.files = take_files(dir);
    return outcome;
}

inline std::string messages_of(const OUTCOME& outcome) {
    std::string text;
    for (const MSG_RECORD& m : outcome.messages) text += " [" + std::to_string(m.id) + ": " + m.text + "]";
    return text;
}

// The settings of the road with the request's (the request's replace the
// road's of the same name), by option name.
inline std::map<std::string, std::string> settings_of(const ROAD& road, const REQUEST& request) {
    std::map<std::string, std::string> settings;
    for (const std::vector<std::string>* list : {&road.settings, &request})
        for (const std::string& setting : *list) {
            const std::string expanded = FIXTURES::get().expand(setting);
            const size_t equals = expanded.find('=');
            settings[expanded.substr(0, equals)] = expanded.substr(equals + 1);
        }
    return settings;
}

// The facts of the road the no-op table is asked about.
inline KVT_ROAD_FACTS facts_of(const ROAD& road) {
    KVT_ROAD_FACTS facts;
    // A file name of the road's text without its "@" or "{...}" marks.
    auto plain = [](std::string file) {
        file.erase(std::remove_if(file.begin(), file.end(), [](char c) { return c == '@' || c == '{' || c == '}'; }),
                   file.end());
        return file;
    };
    auto type_of = [](const std::string& file, bool secondary) {
        return KVT_FILE_ASSISTANT::map_ext_to_kvt_file_type(
            fio_get_extension_type(fs::path(file).extension().string().substr(1)), secondary);
    };
    facts.type = type_of(road.outputs.front(), false);
    if (road.mode == MODE::HELPER) facts.type = KVT_FILE_TYPE_HELPER_IMAGE;
    if (road.mode == MODE::PROVISION) facts.type = KVT_FILE_TYPE_PROVISION_IMAGE;
    for (size_t i = 1; i < road.outputs.size(); ++i) facts.secondaries.push_back(type_of(road.outputs[i], true));
    if (road.mode == MODE::CONVERT) {
        const std::string first = plain(road.input.substr(0, road.input.find(';')));
        facts.input = fio_get_extension_type(fs::path(first).extension().string().substr(1));
    }
    facts.device = road.device.empty() ? nullptr : ZOD_AVOICE_INDEX::lookup_device(road.device);
    return facts;
}

// Whether `text` holds `word` (any case) between characters that cannot
// be part of an option name.
inline bool names_word(const std::string& text, const std::string& word) {
    auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    const std::string t = lower(text);
    const std::string w = lower(word);
    for (size_t at = t.find(w); at != std::string::npos; at = t.find(w, at + 1)) {
        const bool starts = at == 0 || !part(t[at - 1]);
        const bool ends = at + w.size() == t.size() || !part(t[at + w.size()]);
        if (starts && ends) return true;
    }
    return false;
}

// The options that turn the output into its split type (the CvP and
// processor-system splits): their refusals name the output type or the
// split rather than the option.
inline bool names_the_output_type(const std::string& option) { return option == "cvp" || option == "hps"; }

// Whether a refusal's text names one of the request's options or values.
inline bool names_the_request(const std::string& text, const REQUEST& request) {
    const FIXTURES& fixtures = FIXTURES::get();
    for (const std::string& setting : request) {
        const std::string expanded = fixtures.expand(setting);
        const size_t equals = expanded.find('=');
        if (names_word(text, expanded.substr(0, equals))) return true;
        const std::string value = expanded.substr(equals + 1);
        if (value.size() > 2 && names_word(text, value)) return true;
    }
    return false;
}

// What one (option, road) pair came to; empty when it is one of (a), (b)
// or (c).
inline std::string judge(const std::string& option, const REQUEST& request, const ROAD& road,
                         const FILES& baseline, const OUTCOME& outcome) {
    if (!outcome.internal_error.empty()) return "internal error \"" + outcome.internal_error + "\"";
    const std::string setting = FIXTURES::get().expand(request.front());
    const std::map<std::string, std::string> settings = settings_of(road, request);
    const KVT_OPTION_USE* row = kvt_option_no_effect(option, setting.substr(setting.find('=') + 1), facts_of(road),
                                                     [&](int parameter) -> const std::string* {
                                                         const auto found =
                                                             settings.find(KVT_DB::get_option_name(parameter));
                                                         return found == settings.end() ? nullptr : &found->second;
                                                     });
    if (outcome.code == 1) {
        if (!outcome.files.empty()) return "refused, and left " + outcome.files.begin()->first + messages_of(outcome);
        for (const MSG_RECORD& m : outcome.messages) {
            if (m.id == 0 || (m.severity != MSG_SEVERITY::ERROR && m.severity != MSG_SEVERITY::OK_PROMPT)) continue;
            if (names_the_output_type(option) || names_the_request(m.text, request)) return {};
        }
        return "refused without a catalog error naming the option:" + messages_of(outcome);
    }
    if (outcome.code != 0) return "exit " + std::to_string(outcome.code) + messages_of(outcome);
    if (outcome.files != baseline) {
        if (row != nullptr) return "the no-op table says it has no effect (" + kvt_option_use_why(*row) +
                                   "), and the files differ";
        return {};
    }
    if (row != nullptr) return {};
    return "accepted and dropped: the files are those of the road without it";
}

// Whether the road's own settings already hold every setting of the
// request (the pair would ask for nothing the road does not).
inline bool road_gives(const ROAD& road, const REQUEST& request) {
    return std::all_of(request.begin(), request.end(), [&](const std::string& setting) {
        return std::find(road.settings.begin(), road.settings.end(), setting) != road.settings.end();
    });
}

inline std::string request_text(const REQUEST& request) {
    std::string text;
    for (const std::string& s : request) text += (text.empty() ? "" : " ") + std::string("-o ") + s;
    return text;
}

// The settings every run of the sweep takes, for its life: the fixed
// initialisation vector of regression-test mode (so two runs of an
// encrypted output write the same bytes, the external encryption tool's
// too), and the tool beside brenna rather than beside this program.
struct RUN_SETTINGS {
    test_support::ScopedEnv regtest{"VELLUM_REGTEST", "1"};
    test_support::ScopedEnv fixed_iv{"HCRYPT_TEST_FIXED_IV", "1"};
    RUN_SETTINGS() {
        tst_set_regtest_mode(true);
        cfg_test_set_value("PGMIO_FIXED_LDWLW_ICV", "4660");
        cfg_test_set_value("PGMIO_FIXED_LDWHW_ICV", "22136");
        cfg_test_set_value("PGMIO_FIXED_HDWLW_ICV", "39612");
        cfg_test_set_value("PGMIO_FIXED_HDWHW_ICV", "57072");
        cfg_test_set_value("pgmio_hcrypt_path", fs::path(VELLUM_BRENNA).parent_path().string());
    }
    ~RUN_SETTINGS() {
        cfg_test_clear();
        tst_set_regtest_mode(false);
    }
    RUN_SETTINGS(const RUN_SETTINGS&) = delete;
    RUN_SETTINGS& operator=(const RUN_SETTINGS&) = delete;
};

// Runs every option's requests on `road` and fails with each pair that
// is none of (a), (b), (c).
inline void sweep_road(const ROAD& road) {
    FIXTURES& fixtures = FIXTURES::get();
    ASSERT_TRUE(fixtures.problem().empty()) << fixtures.problem();
    const RUN_SETTINGS settings;
    test_support::TempDir dir;
    const OUTCOME base = run(road, {}, dir.path());
    ASSERT_EQ(base.code, 0) << road.name << ": the road itself fails:" << messages_of(base) << base.internal_error;
    // A road whose bytes change from run to run cannot tell an option's
    // effect.
    const OUTCOME again = run(road, {}, dir.path());
    ASSERT_TRUE(again.files == base.files) << road.name << ": two runs without options write different files";

    const std::map<std::string, std::vector<REQUEST>>& table = values();
    std::vector<std::string> wrong;
    size_t pairs = 0;
    for (const auto& [option, parameter] : listed_options()) {
        const auto found = table.find(option);
        if (found == table.end()) {
            wrong.push_back(option + ": no value in the sweep's table");
            continue;
        }
        for (const REQUEST& request : found->second) {
            if (road_gives(road, request)) continue;
            ++pairs;
            const OUTCOME outcome = run(road, request, dir.path());
            const std::string verdict = judge(option, request, road, base.files, outcome);
            if (!verdict.empty()) wrong.push_back(request_text(request) + ": " + verdict);
        }
    }
    EXPECT_GT(pairs, 0u);
    std::string report;
    for (const std::string& w : wrong) report += "\n  " + w;
    EXPECT_TRUE(wrong.empty()) << road.name << ": " << wrong.size() << " of " << pairs << " pairs:" << report;
}

// The name of a road's case.
inline std::string road_name(const testing::TestParamInfo<size_t>& info) { return all_roads()[info.param].name; }

}  // namespace option_sweep

// One shard's cases, in the namespace of its test source file: every
// option over each road of shard N.
#define OPTION_SWEEP_SHARD(N)                                                                                     \
    class OptionSweepShard##N : public testing::TestWithParam<size_t> {};                                          \
    TEST_P(OptionSweepShard##N, EveryOptionIsRefusedChangesTheFilesOrHasANoOpRow) {                                \
        option_sweep::sweep_road(option_sweep::all_roads()[GetParam()]);                                           \
    }                                                                                                              \
    INSTANTIATE_TEST_SUITE_P(Roads, OptionSweepShard##N,                                                           \
                             testing::ValuesIn(option_sweep::shard(N, option_sweep::k_shards)), option_sweep::road_name)
