// Every option of the option database that a request can give (the ones
// `brenna -l` hides too), with every value of the sweep's table, every
// enumerated value and the value that asks for nothing, over a table of
// roads (each output kind from each kind of input brenna reads, outputs
// with their secondary files, and settings-file requests), in this
// process. A request is the option's setting first, then the companion
// options it needs. For every (request, road) pair exactly one must hold:
//   (a) refused before anything is written: exit 1, no file, and a catalog
//       error that names the option or its value (or the request without
//       the option is refused the same way: a companion's refusal, judged
//       on the companion's own pairs); the CvP and processor-system split
//       options' refusals may be their split's own instead (by id), and
//       no option's refusal may say it belongs to no file (19513) or is
//       not read for the output's type on a road whose family the
//       option's row says reads it and whose files the check list places
//       it on;
//   (b) the files written differ from those of the same request with its
//       companions and without the option: the option itself acted (where
//       the companions alone are refused, they must be refused naming the
//       option, its value or the road's own value of it, and the files
//       must differ from those of the request with a second legal value
//       of the option, other_value);
//   (c) the no-op table (kvt_option_no_effect) has a row for the option on
//       that road, and the files are those without it.
// Where the companions alone are refused and the option's second value is
// refused beside them too, the pair did not show it acts: it holds, as
// read by that refusal and listed in the case's output, only for an option
// that takes one value beside those companions
// (one_value_beside_companions), and fails for any other.
// A value that asks for nothing (kvt_option_inert) must write the files of
// the road without it, or be refused by brenna's own check list (19513:
// no file of the request takes the option). A pair that ends otherwise
// (accepted and dropped, a difference only the companions made, an
// internal error, a refusal that leaves files or names nothing) fails its
// road's case and names itself.
//
// A settings-file road runs each pair one of two ways: the request saved
// into a settings file (`--save s.kvt -c <in> <out> -o ...`) must replay
// (`-c s.kvt`) into the files the command line wrote, judged as above
// against the replay of the road's plain settings file; or the option is
// given beside the plain settings file (`-c s.kvt -o ...`), where a request
// takes its settings from the file: it must be refused (19516) naming the
// option as not used beside the file, whatever its value (a secret the
// file left out is the one option taken there, and the plain file leaves
// none out: it is refused naming it too).
//
// The roads are split into shards, one test source file each
// (option_sweep_shard_<n>_test.cpp), so CTest runs them side by side.
// Each shard makes the fixtures once per process: key, pem, key-chain,
// fuse, encryption-key and certificate files, a programmer object file and
// a compact certificate that brenna writes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "basekit/basekit.h"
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

// A written file as the judge compares it: its size and a 128-bit hash of
// its bytes. The flash roads write files of 32 MiB; keeping their bytes
// (and every companion request's) would cost more than the runs.
struct DIGEST {
    uint64_t size = 0;
    XXH128_hash_t hash{};
    friend bool operator==(const DIGEST& a, const DIGEST& b) {
        return a.size == b.size && XXH128_isEqual(a.hash, b.hash);
    }
};
using FILES = std::map<std::string, DIGEST>;

// ------------------------------------------------------------------ roads

enum class MODE { CONVERT, CCERT, HELPER, PROVISION };

// How a road's request reaches brenna: on the command line; saved into a
// settings file that is then replayed; or given beside the road's plain
// settings file.
enum class KVT { NONE, HOLDS, BESIDE };

// One road: how brenna is asked, the input ("@name" a sample, "{name}" a
// fixture, several joined by ";"), the output and its secondary files, the
// settings every run of the road carries, the design's device (the device
// the no-op table is asked about; empty for none) and the settings-file
// form of its requests.
struct ROAD {
    const char* name;
    MODE mode;
    std::string input;
    std::vector<std::string> outputs;
    std::vector<std::string> settings;
    std::string device;
    KVT kvt = KVT::NONE;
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
        {"synroad_sof_jic_map", MODE::CONVERT, "@synroad.sof", {"o.jic", "o.map"},
         {"device=SYNASC4K", "mode=ACTIVE_SERIAL_X4"}, "SYNROAD"},
        {"synroad_sof_jam", MODE::CONVERT, "@synroad.sof", {"o.jam"}, {}, "SYNROAD"},
        {"synroad_sof_jbc", MODE::CONVERT, "@synroad.sof", {"o.jbc"}, {}, "SYNROAD"},
        {"synroad_sof_svf", MODE::CONVERT, "@synroad.sof", {"o.svf"}, {}, "SYNROAD"},
        {"synroad_sof_ekp", MODE::CONVERT, "@synroad.sof", {"o.ekp"}, {"key_file1={k.key}", "key1=k1"}, "SYNROAD"},
        // A raw binary with the raw programming data of the same image.
        {"synroad_sof_rbf_rpd", MODE::CONVERT, "@synroad.sof", {"o.rbf", "o.rpd"}, {}, "SYNROAD"},
        {"synprorm_sof_encrypted_rbf", MODE::CONVERT, "@synprorm_base.sof", {"o.rbf"}, synprorm_encrypted(),
         "SYNPRORM"},
        {"synprorm_sof_ekp", MODE::CONVERT, "@synprorm_base.sof", {"o.ekp"}, {"key_file1={k32.key}", "key1=k1"},
         "SYNPRORM"},
        // A raw binary with its fault-injection file.
        {"synprorm_sof_rbf_fif", MODE::CONVERT, "@synprorm_base.sof", {"o.rbf", "o.fif"}, {}, "SYNPRORM"},
        {"teskard1_sof_rbf", MODE::CONVERT, "@teskard1.sof", {"o.rbf"}, {}, "TESKARD1"},
        {"teskard1_sof_rpd", MODE::CONVERT, "@teskard1.sof", {"o.rpd"}, {}, "TESKARD1"},
        {"teskard1_sof_rbf_rpd", MODE::CONVERT, "@teskard1.sof", {"o.rbf", "o.rpd"}, {}, "TESKARD1"},
        {"teskard1_sof_pof", MODE::CONVERT, "@teskard1.sof", {"o.pof"}, {"device=SYNASC256M"}, "TESKARD1"},
        {"teskard1_sof_pof_rpd_map", MODE::CONVERT, "@teskard1.sof", {"o.pof", "o.rpd", "o.map"},
         {"device=SYNASC256M"}, "TESKARD1"},
        {"teskard1_sof_jic", MODE::CONVERT, "@teskard1.sof", {"o.jic"}, {"device=SYNASC256M"}, "TESKARD1"},
        {"teskard1_sof_jic_map", MODE::CONVERT, "@teskard1.sof", {"o.jic", "o.map"}, {"device=SYNASC256M"},
         "TESKARD1"},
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
        // The internal-flash image a key is merged into.
        {"synmrw_pof_ekp", MODE::CONVERT, "@synmrw.pof", {"o.ekp"}, {"key_file1={k.key}", "key1=k1"}, ""},
        // JTAG programming files of every input kind.
        {"cfi_pof_jam", MODE::CONVERT, "{cfi.pof}", {"o.jam"}, {"flash_loader=SYNROAD"}, "SYNROAD"},
        {"cpld_pof_jam", MODE::CONVERT, "@olvan7000aed1.pof", {"o.jam"}, {}, ""},
        {"cpld_pof_svf", MODE::CONVERT, "@olvan7000aed1.pof", {"o.svf"}, {}, ""},
        {"cpld_pof_isc", MODE::CONVERT, "@olvan7000aed1.pof", {"o.isc"}, {}, ""},
        {"teskard1_jic_jam", MODE::CONVERT, "@teskard1.jic", {"o.jam"}, {}, ""},
        {"ekp_jam", MODE::CONVERT, "@dunmirel.ekp", {"o.jam"}, {}, ""},
        {"ekp_svf", MODE::CONVERT, "@dunmirel.ekp", {"o.svf"}, {}, ""},
        {"teskard1_rbf_jam", MODE::CONVERT, "@teskard1.rbf", {"o.jam"}, {}, ""},
        {"teskard1_rbf_jbc", MODE::CONVERT, "@teskard1.rbf", {"o.jbc"}, {}, ""},
        {"hky_jam", MODE::CONVERT, "{a.hky}", {"o.jam"}, {"device=ORVELTARND1"}, ""},
        {"fuse_jbc", MODE::CONVERT, "{f.fuse}", {"o.jbc"}, {"device=ORVELTARND1"}, ""},
        // Partial reconfiguration, certificates and the outputs made without
        // an input.
        {"synprorm_pmsf_rbf", MODE::CONVERT, "@synprorm_region.pmsf", {"o.rbf"}, {}, ""},
        {"certificates_bin", MODE::CONVERT, "{root.cer};{int.der}", {"o.bin"}, {}, ""},
        {"helper_image", MODE::HELPER, "", {"o.rbf"}, {"device=ORVELTARND1"}, ""},
        {"provision_image", MODE::PROVISION, "", {"o.rbf"}, {"device=ORVELTARND1", "provision_fuse_file={f.fuse}"},
         ""},
        // Settings files: the request saved into one and replayed, and an
        // option given beside one.
        {"kvt_holds_synroad_sof_rbf", MODE::CONVERT, "@synroad.sof", {"o.rbf"}, {}, "SYNROAD", KVT::HOLDS},
        {"kvt_holds_teskard1_sof_rpd", MODE::CONVERT, "@teskard1.sof", {"o.rpd"}, {}, "TESKARD1", KVT::HOLDS},
        {"kvt_beside_synroad_sof_rbf", MODE::CONVERT, "@synroad.sof", {"o.rbf"}, {}, "SYNROAD", KVT::BESIDE},
        {"kvt_beside_teskard1_sof_rpd", MODE::CONVERT, "@teskard1.sof", {"o.rpd"}, {}, "TESKARD1", KVT::BESIDE},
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
constexpr size_t k_shards = 8;

// The indexes of the roads shard `n` of `count` runs.
inline std::vector<size_t> shard(size_t n, size_t count) {
    std::vector<size_t> indexes;
    for (size_t i = n; i < all_roads().size(); i += count) indexes.push_back(i);
    return indexes;
}

// ----------------------------------------------------------------- values

// One request: the option's setting first, then the companion options it
// needs beside it.
using REQUEST = std::vector<std::string>;

// A security-tool option's requests: alone, and with the encryption the
// tool runs for.
inline std::vector<REQUEST> with_encryption(const std::string& setting) {
    return {{setting}, {setting, "encryption=on", "key_file1={k32.key}", "key1=k1"}};
}

// For each option the requests that ask for something: one, and a second
// (and third) where the first cannot show the effect. The enumerated
// values and the value that asks for nothing are added to these
// (requests_of).
// The flash device a request names beside a road's own: one that holds
// every design of the table but those of 256-Mbit roads (requests_of).
inline const std::string k_other_flash = "SYNASC64K";

inline const std::map<std::string, std::vector<REQUEST>>& values() {
    const std::string entropy = "entropy=" + std::string(64, 'a');
    static const std::map<std::string, std::vector<REQUEST>> table = {
        {"alias_key_tweak", {{"alias_key_tweak=0x12345678"}}},
        {"alias_l1", {{"alias_l1=on"}}},
        {"allow_device_state", {{"allow_device_state=on"}}},
        {"app_image", {{"app_image={app.rbf}"}, {"app_image={app.rbf}", "rsu_upgrade=on"}}},
        {"app_image_hps_path", {{"app_image_hps_path={fw.bin}"}}},
        {"app_image_only", {{"app_image_only=on"}, {"app_image_only=on", "app_image={app.rbf}", "rsu_upgrade=on"}}},
        {"assignment_bitstream_id_section", {{"assignment_bitstream_id_section=1"}}},
        {"assignment_page", {{"assignment_page=1"}}},
        {"assignment_raw_file_id", {{"assignment_raw_file_id=r"}}},
        {"assignment_raw_file_id_addr_mode", {{"assignment_raw_file_id_addr_mode=auto"}}},
        {"assignment_raw_file_id_addr_offset", {{"assignment_raw_file_id_addr_offset=0x100"}}},
        {"auth_obj", {{"auth_obj={auth2.bin}"}}},
        {"bitstream_hek_file", {{"bitstream_hek_file={k.hek}"}, {"bitstream_hek_file={k.hek}", "encryption=on"}}},
        {"bitstream_id_section", {{"bitstream_id_section=1"}}},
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
        {"custom_db_dir", {{"custom_db_dir={db}"}}},
        {"cvp", {{"cvp=on"}}},
        {"decompression_during_pr", {{"decompression_during_pr=on"}}},
        {"decryption_during_pr", {{"decryption_during_pr=on"}}},
        // Real devices: another active-serial flash (k_other_flash), and a
        // device with a secure device manager (a helper's, a certificate's
        // family, the device of key files).
        {"device", {{"device=" + k_other_flash}, {"device=TESKARD1"}}},
        {"direction", {{"direction=down"}, {"direction=down", "s_addr=0x100000"}}},
        {"disable_test", {{"disable_test=off"}}},
        {"enable_encrypted_pof_only", {{"enable_encrypted_pof_only=on"}}},
        {"enable_jtag_security", {{"enable_jtag_security=on"}}},
        {"enable_spi_mode", {{"enable_spi_mode=on"}}},
        {"enable_test", {{"enable_test=on"}}},
        {"enable_user_ios_weak_pullup", {{"enable_user_ios_weak_pullup=off"}}},
        {"enable_verify_protect", {{"enable_verify_protect=on"}}},
        {"encryption",
         {{"encryption=on"},
          {"encryption=on", "key_file1={k.key}", "key1=k1"},
          {"encryption=on", "key_file1={k32.key}", "key1=k1"}}},
        {"enhanced_compression", {{"enhanced_compression=on"}}},
        {"entropy", {{entropy}}},
        {"fallback_address", {{"fallback_address=0x1000"}, {"fallback_address=0"}}},
        {"file_system_s_addr",
         {{"file_system_s_addr=0x100000"},
          {"file_system_s_addr=0x100000", "file_system_size=0x10000"},
          {"file_system_s_addr=0x100000", "file_system_size=0x10000", "rsu_upgrade=on"}}},
        {"file_system_size", {{"file_system_size=0x10000"}, {"file_system_size=0x10000", "rsu_upgrade=on"}}},
        {"finalize_encryption", {{"finalize_encryption=on"}}},
        {"finalize_encryption_later", {{"finalize_encryption_later=on"}}},
        {"firmware_only", {{"firmware_only=on"}}},
        {"flash_device_type", {{"flash_device_type=" + k_other_flash}}},
        {"flash_loader", {{"flash_loader=SYNROADAS"}}},
        {"force_ssmclk_to_use_ismclk", {{"force_ssmclk_to_use_ismclk=on"}}},
        {"frequency", {{"frequency=10MHz"}}},
        {"fw_source", {{"fw_source={fw.bin}"}}},
        {"hek_file", {{"hek_file={k2.hek}"}}},
        {"hky_file", {{"hky_file={a.hky}"}}},
        {"hlk_file", {{"hlk_file=%o.hlk"}, {"hlk_file=%o.hlk", "encryption=on", "key_file1={k32.key}", "key1=k1"}}},
        {"hps", {{"hps=on"}}},
        {"hps_path", {{"hps_path={fw.bin}"}}},
        {"id", {{"id=other"}}},
        {"isp_source", {{"isp_source=on"}}},
        {"iv", {{"iv=0f0e0d0c0b0a09080706050403020100"}}},
        {"key1", {{"key1=k1"}}},
        {"key2", {{"key2=k2"}, {"key2=k2", "key_file2={k2_32.key}"}}},
        {"key_file1", {{"key_file1={k.key}"}}},
        {"key_file2", {{"key_file2={k2.key}"}, {"key_file2={k2_32.key}", "key2=k2"}}},
        {"mbr_partition_extra_space", {{"mbr_partition_extra_space=0x1000"}}},
        {"measurement_idx", {{"measurement_idx=20"}}},
        {"non_volatile", {{"non_volatile=on"}}},
        {"non_volatile_key", with_encryption("non_volatile_key=on")},
        {"owner_hky_file", {{"owner_hky_file={b.hky}"}}},
        // A reserve of a whole sector, and one smaller than a sector.
        {"partition_extra_space", {{"partition_extra_space=0x1000"}, {"partition_extra_space=0x100"}}},
        {"password", {{"password=another", "hek_file={k3.hek}"}}},
        {"power_on_scheme", {{"power_on_scheme=1"}}},
        {"pr_slot", {{"pr_slot=4"}}},
        {"provision_ccert_file", {{"provision_ccert_file={c.ccert}"}}},
        {"provision_efuse_write_disable", {{"provision_efuse_write_disable=on"}}},
        {"provision_entropy",
         {{"provision_entropy=" + std::string(64, 'b')},
          {"provision_entropy=" + std::string(64, 'b'), "provision_service_root_key=on"}}},
        {"provision_fuse_file", {{"provision_fuse_file={g.fuse}"}}},
        // A firmware source, and one that is not there.
        {"provision_fw_source", {{"provision_fw_source={fw.bin}"}, {"provision_fw_source={nope.bin}"}}},
        {"provision_hky_file", {{"provision_hky_file={a.hky}"}}},
        {"provision_non_volatile_key", {{"provision_non_volatile_key=on"}}},
        {"provision_password", {{"provision_password=secret"}}},
        {"provision_sdos_test_mode", {{"provision_sdos_test_mode=on"}}},
        {"provision_service_root_key", {{"provision_service_root_key=on"}}},
        // The PUF pair alone, beside an upgrade image, and beside an upgrade
        // image with its application image.
        {"puf_s_addr",
         {{"puf_s_addr=0x200000"},
          {"puf_s_addr=0x200000", "rsu_upgrade=on"},
          {"puf_s_addr=0x200000", "app_image={app.rbf}", "rsu_upgrade=on"}}},
        {"qspi_cs", {{"qspi_cs=1"}}},
        {"raw_file", {{"raw_file={fw.bin}"}}},
        {"raw_file_bitswap", {{"raw_file_bitswap=on"}}},
        {"raw_file_id", {{"raw_file_id=r"}}},
        {"raw_file_type", {{"raw_file_type=hex"}}},
        {"raw_file_uds_puf", {{"raw_file_uds_puf=on"}}},
        {"rsu_boot", {{"rsu_boot=on"}}},
        {"rsu_boot_info", {{"rsu_boot_info=on"}}},
        {"rsu_upgrade", {{"rsu_upgrade=on"}}},
        {"rsu_version", {{"rsu_version=7"}, {"rsu_version=7", "rsu_upgrade=on"}}},
        {"s_addr", {{"s_addr=0x10000"}}},
        {"sdos_test_mode", {{"sdos_test_mode=on"}}},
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
        {"seu_recovery", {{"seu_recovery=on"}}},
        {"sign_later", {{"sign_later=on"}}},
        {"signing",
         {{"signing=SIGNING_ECDSA256", "bitstream_signing_pem_file={s256.pem}"},
          {"signing=SIGNING_ECDSA384", "bitstream_signing_pem_file={s384.pem}"}}},
        {"signing_hky_file", {{"signing_hky_file={a.hky}", "signing_pem_file={s256.pem}"}}},
        {"signing_pem_file", {{"signing_pem_file={s256.pem}"}}},
        {"smsf_file", {{"smsf_file={x.smsf}"}}},
        {"ufm_source", {{"ufm_source=1"}}},
        {"ufm_source_file", {{"ufm_source_file={ufm.hex}"}}},
        {"use_qspi_cs", {{"use_qspi_cs=on"}}},
        {"use_relative", {{"use_relative=off"}}},
        {"watchdog_value", {{"watchdog_value=0x100"}, {"watchdog_value=0"}}},
    };
    return table;
}

// ---------------------------------------------------------------- options

// Every option of the option database a request can give, by name, with
// its parameters (an output file's option and its secondary file's twin
// share a name), the ones `brenna -l` hides too.
inline const std::map<std::string, std::vector<int>>& options() {
    static const std::map<std::string, std::vector<int>> all = [] {
        std::map<std::string, std::vector<int>> named;
        for (int parameter = 0; parameter <= KVT_CMD_PARAM_BITSTREAM_ID; ++parameter) {
            const std::string name = KVT_DB::get_option_name(parameter);
            if (!name.empty()) named[name].push_back(parameter);
        }
        return named;
    }();
    return all;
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
        // Key files that hold a second key under another name (key1=k1b,
        // key2=k2b), and their twins: the same names, other keys.
        const std::string k16 = "000102030405060708090a0b0c0d0e0f", k16b = "0f0e0d0c0b0a09080706050403020100";
        const std::string k2_16 = "f0e0d0c0b0a090807060504030201000", k2_16b = "00102030405060708090a0b0c0d0e0f0";
        test_support::write_text(d / "k.key", "k1 " + k16 + "\nk1b " + k16b + "\n");
        test_support::write_text(d / "kb.key", "k1 " + k16b + "\nk1b " + k16 + "\n");
        test_support::write_text(d / "k32.key", "k1 " + k16 + "101112131415161718191a1b1c1d1e1f\nk1b " + k16b + k16 + "\n");
        test_support::write_text(d / "k32b.key", "k1 " + k16b + k16 + "\nk1b " + k16 + k16b + "\n");
        test_support::write_text(d / "k2.key", "k2 " + k2_16 + "\nk2b " + k2_16b + "\n");
        test_support::write_text(d / "k2b.key", "k2 " + k2_16b + "\nk2b " + k2_16 + "\n");
        test_support::write_text(d / "k2_32.key", "k2 " + k2_16 + k2_16 + "\nk2b " + k2_16b + k2_16 + "\n");
        test_support::write_text(d / "k2b_32.key", "k2 " + k2_16b + k2_16b + "\nk2b " + k2_16 + k2_16b + "\n");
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
        test_support::write_bytes(d / "fw2.bin", std::vector<uint8_t>(256, 0x55));
        test_support::write_text(d / "x.smsf", "smsf");
        test_support::write_text(d / "y.smsf", "smsf2");
        test_support::write_text(d / "ufm.hex", ":0400000001020304F2\n:00000001FF\n");
        test_support::write_text(d / "ufm2.hex", ":0400000004030201F2\n:00000001FF\n");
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
                    .code != 0 ||
            kvt_run_in_process({"--ccert", (d / "c2.ccert").string(), "-o", "ccert_type=PTS_COUNTER", "-o",
                                "counter_value=4"})
                    .code != 0)
            m_problem += " c.ccert or c2.ccert not written;";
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

// The digest of the file at `path`, read through a mapping. A written file
// that cannot be read fails the case (two such files must not pass as the
// same).
inline DIGEST digest_of(const fs::path& path) {
    DIGEST digest;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    bool read = false;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        digest.size = static_cast<uint64_t>(st.st_size);
        if (digest.size == 0) {
            digest.hash = XXH3_128bits(nullptr, 0);
            read = true;
        } else if (void* map = ::mmap(nullptr, digest.size, PROT_READ, MAP_PRIVATE, fd, 0); map != MAP_FAILED) {
            digest.hash = XXH3_128bits(map, digest.size);
            ::munmap(map, digest.size);
            read = true;
        }
    }
    if (fd >= 0) ::close(fd);
    if (!read) ADD_FAILURE() << path << ": a written file that cannot be read";
    return digest;
}

inline FILES take_files(const fs::path& dir) {
    FILES files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files.emplace(entry.path().filename().string(), digest_of(entry.path()));
        fs::remove_all(entry.path());
    }
    return files;
}

inline std::string name_of(const std::string& setting) { return setting.substr(0, setting.find('=')); }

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

inline OUTCOME run_args(const std::vector<std::string>& args, const fs::path& dir) {
    MSG_RECORDER recorder;
    const KVT_IN_PROCESS_RUN r = kvt_run_in_process(args);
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

// The settings file of a road's plain request (no option beside the
// road's own), saved at `kvt`; empty, or what went wrong.
inline std::string save_plain_settings(const ROAD& road, const fs::path& dir, const fs::path& kvt) {
    std::vector<std::string> args = {"--save", kvt.string()};
    const std::vector<std::string> command = command_of(road, {}, dir);
    args.insert(args.end(), command.begin(), command.end());
    const OUTCOME saved = run_args(args, dir);
    if (saved.code != 0 || !fs::exists(kvt)) return "the road's settings file was not saved:" + messages_of(saved);
    return {};
}

// One run of `road` with `settings`: on the command line; saved into a
// settings file and replayed (the replay's outcome, and in `saved` the
// command line's, which the replay must match); or beside the road's plain
// settings file `plain` (made by save_plain_settings).
inline OUTCOME run(const ROAD& road, const std::vector<std::string>& settings, const fs::path& dir,
                   OUTCOME* saved = nullptr, const fs::path& plain = {}) {
    switch (road.kvt) {
    case KVT::NONE: return run_args(command_of(road, settings, dir), dir);
    case KVT::BESIDE: {
        std::vector<std::string> args = {"-c", plain.string()};
        for (const std::string& setting : settings) {
            std::string expanded = FIXTURES::get().expand(setting);
            if (const size_t at = expanded.find("=%"); at != std::string::npos)
                expanded = expanded.substr(0, at + 1) + (dir / expanded.substr(at + 2)).string();
            args.insert(args.end(), {"-o", expanded});
        }
        return run_args(args, dir);
    }
    case KVT::HOLDS: break;
    }
    const fs::path kvt = dir.parent_path() / (dir.filename().string() + ".kvt");
    std::vector<std::string> args = {"--save", kvt.string()};
    const std::vector<std::string> command = command_of(road, settings, dir);
    args.insert(args.end(), command.begin(), command.end());
    OUTCOME first = run_args(args, dir);
    // Nothing saved (the request was refused): the command line's outcome
    // is the pair's.
    if (!fs::exists(kvt)) return first;
    OUTCOME replay = run_args({"-c", kvt.string()}, dir);
    fs::remove(kvt);
    if (saved != nullptr) *saved = std::move(first);
    return replay;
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
        // A .pmsf is always written as its PR bitstream.
        if (facts.input == FIO_EXT_PMSF) facts.type = KVT_FILE_TYPE_RBF_PARTIAL;
    }
    facts.device = road.device.empty() ? nullptr : ZOD_AVOICE_INDEX::lookup_device(road.device);
    return facts;
}

// The value of `option` that asks for nothing on `road`; "" for none.
inline std::string inert_value(const std::string& option, const ROAD& road) {
    for (const int parameter : options().at(option)) {
        const std::string value = kvt_option_inert(parameter, facts_of(road));
        if (!value.empty()) return value;
    }
    return {};
}

// Whether the road's family reads `option` at all (the option database's
// column): where it does not, every value but the one that asks for
// nothing takes the same refusal, so one value stands for all.
inline bool road_reads(const std::string& option, const ROAD& road) {
    const uint32_t family = kvt_road_family(facts_of(road).type);
    for (const int parameter : options().at(option))
        if ((KVT_DB::get_reading_roads(parameter) & family) != 0) return true;
    return false;
}

// Whether brenna's own check list takes `option` on `road` whatever its
// value (it refuses an option no file of the request takes, 19513, and
// rsu_boot beside any other option, 20544), as brenna places options:
// an output file's option where its row lists the output's type (or, for
// a secondary file's twin, a secondary file's), a flash device's beside a
// .pof or .jic, the flash loader's beside those and a STAPL file, a
// bitstream's where there is an input, the settings' anywhere.
inline bool taken_by_the_check_list(const std::string& option, const ROAD& road) {
    if (option == "rsu_boot") return false;
    const KVT_ROAD_FACTS facts = facts_of(road);
    const bool flash = !KVT_DB::get_config_device_family(facts.type).empty();
    for (const int parameter : options().at(option)) {
        switch (kvt_cmd_option_group_of_param(parameter)) {
        case KVT_CMD_OPT_OUTPUT_FILE: {
            const auto types = KVT_DB::get_supported_output_file_type(parameter);
            if (KVT_DB::get_twin(parameter) == 0 &&
                (types.empty() || KVT_DB::supports_supported_output_file_type(parameter, facts.type)))
                return true;
            for (const KVT_FILE_TYPE secondary : facts.secondaries)
                if (KVT_DB::supports_supported_output_file_type(parameter, secondary)) return true;
            break;
        }
        case KVT_CMD_OPT_FLASH_DEVICE:
            if (flash) return true;
            break;
        case KVT_CMD_OPT_FLASH_LOADER:
            if (flash || facts.type == KVT_FILE_TYPE_JAM || facts.type == KVT_FILE_TYPE_JBC) return true;
            break;
        case KVT_CMD_OPT_BITSTREAM:
            if (road.mode == MODE::CONVERT) return true;
            break;
        case KVT_CMD_OPT_SETTINGS: return true;
        default: break;
        }
    }
    return false;
}

// One pair's request and what kind of value it gives.
struct PAIR {
    REQUEST request;
    bool inert = false;  // the value that asks for nothing
};

// The requests of `option` on `road`: its table's, one for each
// enumerated value not already asked (the first alone where the road does
// not read the option), and the value that asks for nothing.
inline std::vector<PAIR> requests_of(const std::string& option, const ROAD& road) {
    std::vector<PAIR> pairs;
    const auto found = values().find(option);
    if (found != values().end())
        for (const REQUEST& request : found->second) pairs.push_back({request, false});
    // A design that fills the road's 256-Mbit flash takes the next larger
    // one (a 2-Gbit file, written only where it must be).
    const bool large = std::find(road.settings.begin(), road.settings.end(), "device=SYNASC256M") != road.settings.end();
    for (PAIR& pair : pairs)
        for (std::string& setting : pair.request)
            if (large && setting.size() > k_other_flash.size() &&
                setting.compare(setting.size() - k_other_flash.size(), std::string::npos, k_other_flash) == 0 &&
                setting[setting.size() - k_other_flash.size() - 1] == '=')
                setting = setting.substr(0, setting.size() - k_other_flash.size()) + "SYNASC2G";
    // Where the road's own settings give the option, no value of it asks
    // for nothing beside them.
    const bool road_sets = std::any_of(road.settings.begin(), road.settings.end(),
                                       [&](const std::string& setting) { return name_of(setting) == option; });
    const std::string inert = road_sets ? std::string() : inert_value(option, road);
    const bool reads = road_reads(option, road);
    for (const int parameter : options().at(option)) {
        for (const std::string& value : KVT_DB::get_enum_values(parameter)) {
            if (value == inert) continue;
            const std::string setting = option + "=" + value;
            const bool asked = std::any_of(pairs.begin(), pairs.end(),
                                           [&](const PAIR& pair) { return pair.request.front() == setting; });
            if (asked) continue;
            if (!reads && !pairs.empty()) break;
            pairs.push_back({{setting}, false});
        }
    }
    if (!inert.empty()) pairs.push_back({{option + "=" + inert}, true});
    return pairs;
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

// Whether a refusal of `option` is the refusal of the split type it turns
// the output into (the CvP and processor-system splits), by its id and
// what it says: the split file the output could not be made as (20398
// "Failed to create <type> split for ... file"), a CvP design the build
// cannot split (20355), a design without the processor system (19921,
// 11219). Such a refusal names the split rather than the
// option; any other refusal must name the option as every option's must
// (a corrupted or unreadable file that happens to say "CvP" is not the
// split's refusal).
inline bool names_its_split(const std::string& option, const MSG_RECORD& m) {
    static const struct {
        const char* option;
        unsigned id;
        const char* says;
    } splits[] = {
        {"cvp", 20398, " split for CvP file "},
        {"cvp", 20355, " cannot be split for CvP by this build"},
        {"hps", 20398, " split for the processor system file "},
        // A design without the processor system it would split off.
        {"hps", 19921, " does not support HPS bitstream - HPS is not present"},
        {"hps", 11219, " does not support HPS IOCSR"},
    };
    for (const auto& split : splits)
        if (option == split.option && m.id == split.id && m.text.find(split.says) != std::string::npos &&
            (split.id != 20398 || m.text.rfind("Failed to create ", 0) == 0))
            return true;
    return false;
}

// Whether `option` (cvp or hps) turns the road's output type into a split
// type; on any other type of its family the check list rightly finds no
// file the option belongs to.
inline bool splits_the_output(const std::string& option, const ROAD& road) {
    switch (facts_of(road).type) {
    case KVT_FILE_TYPE_RBF:
    case KVT_FILE_TYPE_RPD:
    case KVT_FILE_TYPE_JIC: return true;
    case KVT_FILE_TYPE_POF: return option == "hps";
    default: return false;
    }
}

// Whether a message names the setting: its option, or its value.
inline bool names_the_setting(const std::string& text, const std::string& setting) {
    const std::string expanded = FIXTURES::get().expand(setting);
    const size_t equals = expanded.find('=');
    if (names_word(text, expanded.substr(0, equals))) return true;
    const std::string value = expanded.substr(equals + 1);
    return value.size() > 2 && names_word(text, value);
}

inline bool is_refusal(const MSG_RECORD& m) {
    return m.id != 0 && (m.severity == MSG_SEVERITY::ERROR || m.severity == MSG_SEVERITY::OK_PROMPT);
}

// An option refused as having no place on a road that reads it: as
// belonging to no file of the request (19513), or as not read for the
// output's type, where the option's row says the road's family reads it
// and brenna's check list places it on the road's files (for the split
// options, a type they split): the check list and the option database
// disagree. Its message, or "". (The rows name families wider than the
// output types the check list places options on; a refusal of an option
// the check list does not place on the road is the check list's own.)
inline std::string refused_where_read(const std::string& option, const ROAD& road, const OUTCOME& outcome) {
    const bool split = option == "cvp" || option == "hps";
    if (!road_reads(option, road) || !(split ? splits_the_output(option, road) : taken_by_the_check_list(option, road)))
        return {};
    const std::string named = "\"" + option + "\"";
    for (const MSG_RECORD& m : outcome.messages) {
        if (!is_refusal(m) || m.text.find(named) == std::string::npos) continue;
        const bool no_file = m.id == 19513;
        const bool not_read = m.id == 19516 && m.text.find(" is not read for output file type ") != std::string::npos;
        if (no_file || not_read)
            return "refused as having no place on a road whose family its row says reads it and whose files the "
                   "check list places it on: [" +
                   std::to_string(m.id) + ": " + m.text + "]";
    }
    return {};
}

// The text of the outcome's first refusal; "" for none. (The first
// message may be a notice every run posts, as regression-test mode's.)
inline std::string first_refusal(const OUTCOME& outcome) {
    for (const MSG_RECORD& m : outcome.messages)
        if (is_refusal(m)) return m.text;
    return {};
}

// What an option given beside a settings file came to: refused (19516),
// nothing written, naming the option as not used beside the file; a secret
// (which the file may have left out) refused naming it, by whatever cause.
inline std::string judge_beside(const std::string& option, const OUTCOME& outcome) {
    if (outcome.code != 1) return "accepted beside a settings file, which does not use it:" + messages_of(outcome);
    const std::string unused = "Option \"" + option + "\" is not used beside settings file \"";
    bool secret = false;
    for (const int parameter : options().at(option)) secret = secret || KVT_DB::is_secret(parameter);
    for (const MSG_RECORD& m : outcome.messages) {
        if (!is_refusal(m)) continue;
        if (m.id == 19516 && m.text.find(unused) != std::string::npos) return {};
        if (secret && names_word(m.text, option)) return {};
    }
    return "beside a settings file, refused without naming the option as not used there:" + messages_of(outcome);
}

// The second values of the options whose values are neither fixtures with
// a twin nor enumerated: values each option takes (a number in its range,
// another name, a key id the key files hold, another password), the first
// that is not the request's or the road's own serving.
inline const std::map<std::string, std::vector<std::string>>& second_values() {
    static const std::map<std::string, std::vector<std::string>> table = {
        {"alias_key_tweak", {"0x0badcafe", "0x12345678"}},
        // Switches the option database keeps as text.
        {"allow_device_state", {"off", "on"}},
        {"enhanced_compression", {"off", "on"}},
        {"finalize_encryption", {"off", "on"}},
        {"raw_file_bitswap", {"off", "on"}},
        {"raw_file_uds_puf", {"off", "on"}},
        {"assignment_bitstream_id_section", {"2", "1"}},
        {"assignment_page", {"2", "1"}},
        {"assignment_raw_file_id", {"r2", "r"}},
        {"assignment_raw_file_id_addr_mode", {"manual", "auto"}},
        {"assignment_raw_file_id_addr_offset", {"0x200", "0x100"}},
        {"bitstream_id_section", {"2", "1"}},
        {"cancel_key", {"3", "2"}},
        // Another certificate type that reads the same fields.
        {"ccert_type", {"SVN_COUNTER_C", "SVN_COUNTER_B"}},
        {"chip_select", {"2", "1"}},
        {"counter_value", {"6", "5"}},
        {"device", {k_other_flash, "SYNASC2G", "TESKARD1", "ORVELTARND1"}},
        {"direction", {"up", "down"}},
        {"entropy", {std::string(64, 'c'), std::string(64, 'a')}},
        {"fallback_address", {"0x2000", "0x1000"}},
        {"file_system_s_addr", {"0x180000", "0x100000"}},
        {"file_system_size", {"0x20000", "0x10000"}},
        {"flash_device_type", {k_other_flash, "SYNASC4K"}},
        {"flash_loader", {"SYNROADAS", "SYNROADC2", "SYNROAD"}},
        {"frequency", {"20MHz", "10MHz"}},
        {"hlk_file", {"%p.hlk", "%o.hlk"}},
        {"id", {"other2", "other"}},
        {"iv", {"00112233445566778899aabbccddeeff", "0f0e0d0c0b0a09080706050403020100"}},
        // The key files hold a second key under each of these names.
        {"key1", {"k1b", "k1"}},
        {"key2", {"k2b", "k2"}},
        {"mbr_partition_extra_space", {"0x2000", "0x1000"}},
        {"measurement_idx", {"21", "20"}},
        // Only the passphrase a .hek file was wrapped with opens it: beside
        // another file the second password is refused.
        {"password", {"passphrase", "another", "another passphrase"}},
        {"partition_extra_space", {"0x2000", "0x1000"}},
        {"power_on_scheme", {"2", "1"}},
        {"pr_slot", {"2", "4"}},
        {"provision_entropy", {std::string(64, 'c'), std::string(64, 'b')}},
        {"provision_password", {"secret2", "secret"}},
        {"puf_s_addr", {"0x300000", "0x200000"}},
        {"qspi_cs", {"2", "1"}},
        {"raw_file_id", {"r2", "r"}},
        {"raw_file_type", {"bin", "hex"}},
        {"rsu_version", {"8", "7"}},
        {"s_addr", {"0x20000", "0x10000"}},
        {"security_opt_epof_only", {"2", "1"}},
        {"security_opt_lock_battery_key", {"2", "1"}},
        {"security_opt_no_battery_key", {"2", "1"}},
        {"security_opt_no_config", {"2", "1"}},
        {"security_opt_no_hps_jtag", {"2", "1"}},
        {"security_opt_no_jtag", {"2", "1"}},
        {"security_opt_no_jtag_ext", {"2", "1"}},
        {"security_opt_no_jtag_key", {"2", "1"}},
        {"security_opt_no_otp_key", {"2", "1"}},
        {"security_opt_no_pr", {"2", "1"}},
        {"security_opt_secure", {"2", "3"}},
        {"ufm_source", {"0", "1"}},
        {"watchdog_value", {"0x200", "0x100"}},
    };
    return table;
}

// The options that take one value beside the companions of their request,
// and why: the sweep's second value of such an option is refused there, and
// the pair is reported as read by that refusal, never as acting.
inline const std::map<std::string, std::string>& one_value_beside_companions() {
    static const std::map<std::string, std::string> table = {
        {"password", "only the passphrase a .hek file was wrapped with opens it"},
        {"signing", "a private key signs with the one curve it is of"},
    };
    return table;
}

// Another legal value of the pair's option than its request's and the
// road's own, as a setting ("name=value"): another fixture of the same
// kind, another enumerated value, the other state of a switch (which may
// be the value that asks for nothing: beside companions that is a request
// of its own), or the option's second value (second_values). "" where the
// sweep knows none.
inline std::string other_value(const std::string& option, const PAIR& pair, const ROAD& road) {
    static const std::map<std::string, std::string> twins = {
        {"{a.hky}", "{b.hky}"},         {"{b.hky}", "{a.hky}"},         {"{s256.pem}", "{s256b.pem}"},
        {"{s256b.pem}", "{s256.pem}"},  {"{k.hek}", "{k2.hek}"},        {"{k2.hek}", "{k.hek}"},
        {"{k3.hek}", "{k.hek}"},        {"{f.fuse}", "{g.fuse}"},       {"{g.fuse}", "{f.fuse}"},
        {"{auth.bin}", "{auth2.bin}"},  {"{auth2.bin}", "{auth.bin}"},  {"{pw.txt}", "{pw2.txt}"},
        {"{pw2.txt}", "{pw.txt}"},      {"{k.key}", "{kb.key}"},        {"{k32.key}", "{k32b.key}"},
        {"{k2.key}", "{k2b.key}"},      {"{k2_32.key}", "{k2b_32.key}"}, {"{fw.bin}", "{fw2.bin}"},
        {"{nope.bin}", "{fw.bin}"},     {"{app.rbf}", "{as.sof}"},      {"{x.smsf}", "{y.smsf}"},
        {"{ufm.hex}", "{ufm2.hex}"},    {"{c.ccert}", "{c2.ccert}"},    {"{db}", "{db2}"}};
    const std::string& setting = pair.request.front();
    const std::string value = setting.substr(setting.find('=') + 1);
    if (const auto twin = twins.find(value); twin != twins.end()) return option + "=" + twin->second;
    auto same = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    std::vector<std::string> taken = {value};
    for (const std::string& own : road.settings)
        if (name_of(own) == option) taken.push_back(own.substr(own.find('=') + 1));
    auto free = [&](const std::string& v) {
        return std::none_of(taken.begin(), taken.end(), [&](const std::string& t) { return same(t, v); });
    };
    // The table's values, then the enumerated ones, the one that asks for
    // nothing last.
    const std::string inert = inert_value(option, road);
    std::vector<std::string> candidates;
    if (const auto second = second_values().find(option); second != second_values().end())
        candidates = second->second;
    for (const int parameter : options().at(option)) {
        for (const std::string& v : KVT_DB::get_enum_values(parameter))
            if (!same(v, inert)) candidates.push_back(v);
        if (KVT_DB::get_value_kind(parameter) == KVT_VALUE_SWITCH) candidates.insert(candidates.end(), {"on", "off"});
    }
    if (!inert.empty()) candidates.push_back(inert);
    for (const std::string& v : candidates)
        if (free(v)) return option + "=" + v;
    return {};
}

// What a pair that holds came to.
enum class KIND {
    REFUSED,          // (a)
    ACTS,             // (b): its files differ from those of a second value or of the request without it
    NO_EFFECT,        // (c)
    ASKS_NOTHING,     // the value that asks for nothing: the road's files, or brenna's check list
    BESIDE,           // refused beside a settings file
    READ_BY_REFUSAL,  // its companions need it, and its second value is refused beside them: never "acts"
};

// What one pair came to; empty when it is one of (a), (b) or (c), with
// what it came to in `kind` (where given).
// `baseline` holds the road's files without any request; `companions` the
// outcome of the request without its first setting (the option under
// test), which is the baseline itself for a request of one setting;
// `other` (where the companions alone are refused) the outcome of the
// request with another value of the option (other_value), null for none.
inline std::string judge(const std::string& option, const PAIR& pair, const ROAD& road, const FILES& baseline,
                         const OUTCOME& companions, const OUTCOME& outcome, const OUTCOME* other = nullptr,
                         KIND* kind = nullptr) {
    auto holds = [kind](KIND k) {
        if (kind != nullptr) *kind = k;
        return std::string();
    };
    if (!outcome.internal_error.empty()) return "internal error \"" + outcome.internal_error + "\"";
    const REQUEST& request = pair.request;
    if (outcome.code == 1 && !outcome.files.empty())
        return "refused, and left " + outcome.files.begin()->first + messages_of(outcome);
    if (outcome.code != 0 && outcome.code != 1) return "exit " + std::to_string(outcome.code) + messages_of(outcome);
    // Beside a settings file an option is not used: it is refused, naming
    // it and why, before anything is written.
    if (road.kvt == KVT::BESIDE) {
        const std::string beside = judge_beside(option, outcome);
        return beside.empty() ? holds(KIND::BESIDE) : beside;
    }
    if (outcome.code == 1) {
        if (const std::string read = refused_where_read(option, road, outcome); !read.empty()) return read;
        for (const MSG_RECORD& m : outcome.messages) {
            if (!is_refusal(m)) continue;
            if (pair.inert && road.kvt != KVT::BESIDE) {
                // Only brenna's own check list may refuse a value that asks
                // for nothing: no file of the request takes the option
                // (19513), or it is one of the options that exclude the
                // others (20544).
                if ((m.id == 19513 || m.id == 20544) && names_the_setting(m.text, request.front()))
                    return holds(KIND::ASKS_NOTHING);
                continue;
            }
            if (names_its_split(option, m)) return holds(KIND::REFUSED);
            // The option, its value, or a companion the refusal is about. A
            // split option is named as an option ("cvp"): its name, read as
            // any word, is the split's ("CvP"), which any message about the
            // split says.
            const bool split = option == "cvp" || option == "hps";
            if (split && m.text.find("\"" + option + "\"") != std::string::npos) return holds(KIND::REFUSED);
            for (size_t i = split ? 1 : 0; i < request.size(); ++i)
                if (names_the_setting(m.text, request[i])) return holds(KIND::REFUSED);
        }
        // A companion refused on its own is judged on its own pairs.
        if (request.size() > 1 && companions.code == 1 && !first_refusal(companions).empty() &&
            first_refusal(companions) == first_refusal(outcome))
            return holds(KIND::REFUSED);
        return std::string(pair.inert ? "a value that asks for nothing refused:" :
                                        "refused without a catalog error naming the option:") +
               messages_of(outcome);
    }
    if (pair.inert) {
        if (outcome.files == baseline) return holds(KIND::ASKS_NOTHING);
        return "a value that asks for nothing changed the files";
    }
    const std::string setting = FIXTURES::get().expand(request.front());
    const std::map<std::string, std::string> settings = settings_of(road, request);
    const KVT_OPTION_USE* row = kvt_option_no_effect(option, setting.substr(setting.find('=') + 1), facts_of(road),
                                                     [&](int parameter) -> const std::string* {
                                                         const auto found =
                                                             settings.find(KVT_DB::get_option_name(parameter));
                                                         return found == settings.end() ? nullptr : &found->second;
                                                     });
    // Acting is judged against the request without the option: a
    // difference its companions alone make is not the option's. Where the
    // companions alone are refused there is no such request: the companions'
    // refusal must name the option (they are refused for lacking it), and
    // the option is judged against the road with its companions and a
    // second legal value of it (a difference from the road without the
    // option may be the companions' alone). A second value refused there
    // shows the value is read, not that it acts: that holds only for an
    // option that takes one value beside those companions
    // (one_value_beside_companions), and is never counted as acting.
    FILES without = companions.files;
    if (companions.code != 0) {
        // Refused naming the option, its value, or the road's own value of
        // it that the request replaces.
        std::vector<std::string> own = {request.front()};
        for (const std::string& setting : road.settings)
            if (name_of(setting) == option) own.push_back(setting);
        bool lacks = false;
        for (const MSG_RECORD& m : companions.messages)
            for (const std::string& setting : own)
                lacks = lacks || (is_refusal(m) && names_the_setting(m.text, setting));
        if (!lacks)
            return "its companion options alone are refused for another cause than its absence:" +
                   messages_of(companions);
        const std::string second = other_value(option, pair, road);
        if (other == nullptr || second.empty())
            return "its companion options alone are refused, and no other value of it beside them tells its effect "
                   "from theirs";
        if (!other->internal_error.empty() || (other->code != 0 && other->code != 1) ||
            (other->code == 1 && !other->files.empty()))
            return "another value of it beside its companion options ends otherwise than written or refused:" +
                   messages_of(*other) + other->internal_error;
        if (other->code == 1) {
            // Refused as the companions alone are, or naming the option or
            // the other value: the option's value is read.
            bool read = !first_refusal(companions).empty() && first_refusal(companions) == first_refusal(*other);
            for (const MSG_RECORD& m : other->messages)
                read = read || (is_refusal(m) && names_the_setting(m.text, second));
            if (!read)
                return "another value of it beside its companion options is refused for another cause:" +
                       messages_of(*other);
            if (one_value_beside_companions().count(option) == 0)
                return "its second value " + second +
                       " beside its companion options is refused, so nothing tells its effect from theirs; the "
                       "sweep's table needs a second value it takes:" +
                       messages_of(*other);
            // Files of the road without it: the companions and the option
            // together did nothing.
            if (outcome.files == baseline)
                return "accepted and dropped: its companion options alone are refused, and the files are those of "
                       "the road without it";
            return holds(KIND::READ_BY_REFUSAL);
        }
        without = other->files;
    }
    const bool same = outcome.files == without;
    if (!same) {
        if (row != nullptr)
            return "the no-op table says it has no effect (" + kvt_option_use_why(*row) + "), and the files differ";
        return holds(KIND::ACTS);
    }
    if (row != nullptr) return holds(KIND::NO_EFFECT);
    if (companions.code != 0)
        return "accepted and dropped: its companion options alone are refused, and another value of it beside them "
               "writes the same files";
    return request.size() > 1 ? "accepted and dropped: the files are those of its companion options alone"
                              : "accepted and dropped: the files are those of the road without it";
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
// too), the clock fixed (an ISC file's creation date is the minute it is
// written, a STAPL text's DATE note the day: two runs either side of a
// minute's turn would write different files, and an option that does
// nothing would seem to act), and the tool beside brenna rather than
// beside this program.
struct RUN_SETTINGS {
    test_support::ScopedEnv regtest{"VELLUM_REGTEST", "1"};
    test_support::ScopedEnv fixed_iv{"HCRYPT_TEST_FIXED_IV", "1"};
    RUN_SETTINGS() {
        tst_set_regtest_mode(true);
        gen_test_set_current_time(k_clock);
        cfg_test_set_value("PGMIO_FIXED_LDWLW_ICV", "4660");
        cfg_test_set_value("PGMIO_FIXED_LDWHW_ICV", "22136");
        cfg_test_set_value("PGMIO_FIXED_HDWLW_ICV", "39612");
        cfg_test_set_value("PGMIO_FIXED_HDWHW_ICV", "57072");
        cfg_test_set_value("pgmio_hcrypt_path", fs::path(VELLUM_BRENNA).parent_path().string());
    }
    ~RUN_SETTINGS() {
        cfg_test_clear();
        tst_set_regtest_mode(false);
        gen_test_set_current_time(0);
    }
    // 2024-03-05 09:07:03 UTC.
    static constexpr std::time_t k_clock = 1709629623;
    RUN_SETTINGS(const RUN_SETTINGS&) = delete;
    RUN_SETTINGS& operator=(const RUN_SETTINGS&) = delete;
};

// Runs every option's requests on `road` and fails with each pair that
// is none of (a), (b), (c).
inline void sweep_road(const ROAD& road) {
    FIXTURES& fixtures = FIXTURES::get();
    ASSERT_TRUE(fixtures.problem().empty()) << fixtures.problem();
    const RUN_SETTINGS settings;
    test_support::TempDir temp;
    const fs::path dir = temp.path() / "out";
    fs::create_directories(dir);
    const fs::path plain = temp.path() / "plain.kvt";
    if (road.kvt == KVT::BESIDE) {
        const std::string problem = save_plain_settings(road, dir, plain);
        ASSERT_TRUE(problem.empty()) << road.name << ": " << problem;
    }
    const OUTCOME base = run(road, {}, dir, nullptr, plain);
    ASSERT_EQ(base.code, 0) << road.name << ": the road itself fails:" << messages_of(base) << base.internal_error;
    // A road whose bytes change from run to run cannot tell an option's
    // effect.
    const OUTCOME again = run(road, {}, dir, nullptr, plain);
    ASSERT_TRUE(again.files == base.files) << road.name << ": two runs without options write different files";

    std::map<REQUEST, OUTCOME> companions;  // by the request without its option
    companions[{}] = base;
    std::vector<std::string> wrong;
    std::vector<std::string> read_by_refusal;  // pairs that hold without acting (KIND::READ_BY_REFUSAL)
    size_t pairs = 0;
    auto judge_pair = [&](const std::string& option, const PAIR& pair) {
        const REQUEST rest(pair.request.begin() + 1, pair.request.end());
        if (companions.count(rest) == 0) companions[rest] = run(road, rest, dir, nullptr, plain);
        OUTCOME saved;
        const OUTCOME outcome = run(road, pair.request, dir, &saved, plain);
        // Companions refused alone: the option's effect is told from theirs
        // by another value of it beside them.
        OUTCOME other;
        const bool twin = outcome.code == 0 && companions[rest].code != 0 && !pair.inert && road.kvt != KVT::BESIDE;
        if (twin) {
            REQUEST request = pair.request;
            request.front() = other_value(option, pair, road);
            if (!request.front().empty()) other = run(road, request, dir, nullptr, plain);
        }
        KIND kind = KIND::REFUSED;
        std::string verdict =
            judge(option, pair, road, base.files, companions[rest], outcome, twin ? &other : nullptr, &kind);
        if (verdict.empty() && kind == KIND::READ_BY_REFUSAL) read_by_refusal.push_back(request_text(pair.request));
        // A settings file replays what the command line wrote.
        if (verdict.empty() && road.kvt == KVT::HOLDS && saved.code == 0 && saved.files != outcome.files)
            verdict = "the settings file saved with it does not replay the files the command line wrote";
        if (verdict.empty()) return;
        wrong.push_back(request_text(pair.request) + ": " + verdict);
    };
    // The values that ask for nothing that brenna's check list takes, in
    // one request: when it writes the road's files, each of them does; when
    // not, each is judged on its own.
    std::vector<std::pair<std::string, PAIR>> nothing;
    for (const auto& [option, parameters] : options()) {
        const bool enumerated = std::any_of(parameters.begin(), parameters.end(),
                                            [](int parameter) { return !KVT_DB::get_enum_values(parameter).empty(); });
        if (values().count(option) == 0 && !enumerated) {
            wrong.push_back(option + ": no value in the sweep's table");
            continue;
        }
        std::set<std::string> beside;  // the settings given beside a settings file
        for (PAIR pair : requests_of(option, road)) {
            if (road_gives(road, pair.request)) continue;
            // Beside a settings file each setting is given alone: its
            // companions are refused there on their own pairs.
            if (road.kvt == KVT::BESIDE) {
                pair.request.resize(1);
                if (!beside.insert(pair.request.front()).second) continue;
            }
            ++pairs;
            if (pair.inert && road.kvt != KVT::BESIDE && taken_by_the_check_list(option, road))
                nothing.emplace_back(option, pair);
            else
                judge_pair(option, pair);
        }
    }
    if (!nothing.empty()) {
        REQUEST all;
        for (const auto& entry : nothing) all.push_back(entry.second.request.front());
        const OUTCOME outcome = run(road, all, dir, nullptr, plain);
        if (!outcome.internal_error.empty() || outcome.code != 0 || outcome.files != base.files)
            for (const auto& [option, pair] : nothing) judge_pair(option, pair);
    }
    EXPECT_GT(pairs, 0u);
    // Said in the case's output: these pairs were not seen to act.
    if (!read_by_refusal.empty()) {
        std::string said;
        for (const std::string& r : read_by_refusal) said += "\n  " + r;
        std::cout << road.name << ": read only by the refusal of a second value beside the companions:" << said
                  << "\n";
    }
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
    TEST_P(OptionSweepShard##N, EveryOptionIsRefusedOrActsOrHasANoOpRow) {                                         \
        option_sweep::sweep_road(option_sweep::all_roads()[GetParam()]);                                           \
    }                                                                                                              \
    INSTANTIATE_TEST_SUITE_P(Roads, OptionSweepShard##N,                                                           \
                             testing::ValuesIn(option_sweep::shard(N, option_sweep::k_shards)), option_sweep::road_name)
