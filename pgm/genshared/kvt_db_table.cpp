// genshared: the bundled option database, one row per parameter 0 to 163
// (name, description, value kind, enabled, hidden, output file types it
// applies to, enumerator names), and what the generation makes of each
// (with_roads: the roads that read it, its kinds, the value that asks for
// nothing, a secondary file's twin). See kvt_db.h and docs/brenna.md. A
// named row no road reads is hidden (KVT_DB::get_hidden), so brenna -l
// lists only options a request can use (the check refuses the others as not
// supported by this build).
// clang-format off
#include "genshared/kvt_db.h"
#include "genshared/kvt_util_ccert.h"

#include <initializer_list>
#include <utility>

namespace {

// Builds the bundled option table once and hands out the same table on each later call.
// make_params lays down 164 rows with their texts, value kinds, flags and file types; with_secrets
// then marks the rows whose values must not be saved, and with_roads adds what the generation does
// with each option. Each stage takes the rows by value, changes its own fields and passes them on.
// A row's position is its parameter number, and the later stages address rows by that number, so
// inserting or dropping a row shifts the meaning of all those after it.
std::vector<KVT_FILE_TYPE> types(std::initializer_list<int> values) {
    std::vector<KVT_FILE_TYPE> result;
    // The cast takes whatever integer it is given, so the numbers in the rows must be values of
    // KVT_FILE_TYPE; a wrong one compiles and ties the option to another type or to none. The
    // order is kept: types({5, 8}), as in rows 67 and 72, gives two entries, 5 and then 8.
    // types({}) gives an empty list, which in a row means no restriction, although
    // KVT_DB::supports_supported_output_file_type answers false for it. A caller therefore has to
    // look for the empty list itself.
    for (int v : values) result.push_back(static_cast<KVT_FILE_TYPE>(v));
    return result;
}

// Each row fills the first seven fields of KVT_DB_PARAM_ROW by position: name, description, kind,
// enabled, hidden, file types and enumerator names. The remaining fields keep their defaults here
// (not secret, no roads, no kinds, no inert value, no twin) and are set by the later stages. A
// field added to the struct among the first seven would shift the values in these rows. The number
// in the comment after a row is for the reader only; nothing checks it against the row's real
// position, so keep the two in step when editing.
std::vector<KVT_DB_PARAM_ROW> make_params() {
    // Unnamed rows hold their place so that the numbers line up; they carry enabled = true, so
    // test the name and not the flag to tell whether a user can give the option. Names are not
    // unique: file_system_s_addr is both row 26 and row 38. An enumeration's values stand twice,
    // in the description and in the list, and must be edited together (nine in row 15); row 61
    // takes both from the certificate keyword functions. End a description as a full sentence,
    // because KVT_DB::get_description may append another one after a space.
    return {
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 0 INVALID
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 1 CERT_CERT
    {"raw_file", "Path of a raw file added to the output.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 2 RAW_FILE_RAW_FILE
    {"raw_file_bitswap", "Bitswap of the raw file.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 3 RAW_FILE_BITSWAP
    {"raw_file_type", "Type of the raw file.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 4 RAW_FILE_TYPE
    {"raw_file_id", "Id of the raw file.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 5 RAW_FILE_ID
    {"raw_file_uds_puf", "UDS PUF of the raw file.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 6 RAW_FILE_UDS_PUF
    {"assignment_raw_file_id", "Raw file id of the assignment.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 7 ASSIGNMENT_RAW_FILE_ID
    {"assignment_raw_file_id_addr_mode", "Raw file id address mode of the assignment.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 8 ASSIGNMENT_RAW_FILE_ID_ADDR_MODE
    {"assignment_raw_file_id_addr_offset", "Raw file id address offset of the assignment. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 9 ASSIGNMENT_RAW_FILE_ID_ADDR_OFFSET
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 10 ASSIGNMENT_BITSTREAM_ID
    {"assignment_bitstream_id_section", "Bitstream id section of the assignment.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 11 ASSIGNMENT_BITSTREAM_ID_SECTION
    {"assignment_page", "Page of the assignment.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 12 ASSIGNMENT_PAGE
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 13 ASSIGNMENT_PARTITION_ID
    {"custom_db_dir", "Custom database folder of the settings.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 14 SETTINGS_CUSTOM_DB_DIR
    {"mode", "Configuration scheme of the settings. Values: INTERNAL, ACTIVE_SERIAL_X4, AVST_X8, AVST_X16, AVST_X32, PASSIVE_SERIAL, FPP_X8, FPP_X16, FPP_X32.", KVT_VALUE_ENUMERATION, true, false, types({}), {"INTERNAL", "ACTIVE_SERIAL_X4", "AVST_X8", "AVST_X16", "AVST_X32", "PASSIVE_SERIAL", "FPP_X8", "FPP_X16", "FPP_X32"}},  // 15 SETTINGS_MODE
    {"provision_efuse_write_disable", "Efuse write disable of the provisioning image.", KVT_VALUE_FREE_TEXT, true, false, types({30}), {}},  // 16 OUTPUT_FILE_PROVISION_OPTIONS_EFUSE_WRITE_DISABLE
    {"provision_fw_source", "Firmware source file handed to the image assembler, which builds the provisioning image's firmware from it (the stand-in of this build records its path in the image and reads nothing from it).", KVT_VALUE_FREE_TEXT, true, false, types({30}), {}},  // 17 OUTPUT_FILE_PROVISION_OPTIONS_FW_SOURCE
    {"provision_ccert_file", "Compact certificate file of the provisioning image.", KVT_VALUE_FREE_TEXT, true, false, types({30}), {}},  // 18 OUTPUT_FILE_PROVISION_OPTIONS_CCERT_FILE
    {"provision_fuse_file", "Fuse file of the provisioning image.", KVT_VALUE_FREE_TEXT, true, false, types({30}), {}},  // 19 OUTPUT_FILE_PROVISION_OPTIONS_FUSE_FILE
    {"provision_non_volatile_key", "Non volatile key of the provisioning image.", KVT_VALUE_FREE_TEXT, true, false, types({30}), {}},  // 20 OUTPUT_FILE_PROVISION_OPTIONS_NON_VOLATILE_KEY
    {"provision_hky_file", ".hky file of the provisioning image.", KVT_VALUE_FREE_TEXT, true, false, types({30}), {}},  // 21 OUTPUT_FILE_PROVISION_OPTIONS_HKY_FILE
    {"provision_sdos_test_mode", "SDOS test mode of the provisioning image. Values: on or off.", KVT_VALUE_SWITCH, false, false, types({30}), {}},  // 22 OUTPUT_FILE_PROVISION_OPTIONS_SDOS_TEST_MODE
    {"provision_service_root_key", "Service root key of the provisioning image. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({30}), {}},  // 23 OUTPUT_FILE_PROVISION_OPTIONS_SERVICE_ROOT_KEY
    {"provision_entropy", "Entropy of the provisioning image.", KVT_VALUE_FREE_TEXT, true, false, types({30}), {}},  // 24 OUTPUT_FILE_PROVISION_OPTIONS_ENTROPY
    {"provision_password", "Password of the provisioning image.", KVT_VALUE_FREE_TEXT, true, false, types({30}), {}},  // 25 OUTPUT_FILE_PROVISION_OPTIONS_PASSWORD
    {"file_system_s_addr", "File system start address of the output file and its secondary files. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, true, types({1, 31}), {}},  // 26 OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_FILE_SYSTEM_S_ADDR
    {"use_relative", "Use relative of the output file and its secondary files. Values: on or off.", KVT_VALUE_SWITCH, true, true, types({1, 31}), {}},  // 27 OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_USE_RELATIVE
    {"direction", "Direction of the output file and its secondary files.", KVT_VALUE_FREE_TEXT, true, true, types({1, 31}), {}},  // 28 OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_DIRECTION
    {"bitswap", "Swaps the bits of each byte of the raw programming data (.rpd) written: the output file's when it is one, else its secondary .rpd file's. Values: on or off.", KVT_VALUE_FREE_TEXT, true, false, types({1, 31}), {}},  // 29 OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_BITSWAP
    {"file_system_size", "File system size of the output file and its secondary files. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, true, types({1, 31}), {}},  // 30 OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_FILE_SYSTEM_SIZE
    {"s_addr", "Start address of the output file and its secondary files. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, true, types({1, 31}), {}},  // 31 OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_S_ADDR
    {"frequency", "Frequency of the output file and its secondary files.", KVT_VALUE_FREE_TEXT, true, false, types({1, 31}), {}},  // 32 OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_FREQUENCY
    {"voltage", "Voltage of the output file and its secondary files.", KVT_VALUE_FREE_TEXT, true, false, types({1, 31}), {}},  // 33 OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_VOLTAGE
    {"operation", "Operation of the output file and its secondary files.", KVT_VALUE_FREE_TEXT, true, false, types({1, 31}), {}},  // 34 OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_OPERATION
    {"puf_s_addr", "PUF start address of the output file and its secondary files. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, true, types({1, 31}), {}},  // 35 OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_PUF_S_ADDR
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 36 OUTPUT_FILE_SECONDARY_FILE_TYPE
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 37 OUTPUT_FILE_SECONDARY_FILE_NAME
    {"file_system_s_addr", "File system start address of the output file. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, false, types({4, 5, 8, 17, 18, 26}), {}},  // 38 OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_S_ADDR
    {"use_relative", "Main-image pointers of the firmware descriptor relative to the descriptor (on, the default) or absolute (off). Values: on or off.", KVT_VALUE_SWITCH, true, false, types({0, 4, 5, 8, 11, 12, 16, 17, 18, 19, 26, 28, 1, 31}), {}},  // 39 OUTPUT_FILE_FILE_OPTIONS_USE_RELATIVE
    {"direction", "Address direction (up, the default, or down) of the records of a hexadecimal output.", KVT_VALUE_FREE_TEXT, true, false, types({0, 4, 5, 8, 11, 12, 16, 17, 18, 19, 26, 28, 1, 31}), {}},  // 40 OUTPUT_FILE_FILE_OPTIONS_DIRECTION
    {"bitswap", "Swaps the bits of each byte of the raw programming data (.rpd) written: the output file's when it is one, else its secondary .rpd file's. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({0, 4, 5, 8, 11, 12, 16, 17, 18, 19, 26, 28, 1, 31}), {}},  // 41 OUTPUT_FILE_FILE_OPTIONS_BITSWAP
    {"file_system_size", "File system size of the output file. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, false, types({4, 5, 8, 17, 18, 26}), {}},  // 42 OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_SIZE
    {"s_addr", "Start address of the records of a hexadecimal output. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, false, types({0, 4, 5, 8, 11, 12, 16, 17, 18, 19, 26, 28, 1, 31}), {}},  // 43 OUTPUT_FILE_FILE_OPTIONS_S_ADDR
    {"frequency", "Frequency of the output file.", KVT_VALUE_FREE_TEXT, true, false, types({0, 4, 5, 8, 16, 17, 18, 19, 26, 1, 31}), {}},  // 44 OUTPUT_FILE_FILE_OPTIONS_FREQUENCY
    {"voltage", "Voltage of the output file. Values: VOLTAGE_1_8V, VOLTAGE_2_5V, VOLTAGE_3_3V.", KVT_VALUE_ENUMERATION, true, false, types({0, 4, 5, 8, 16, 17, 18, 19, 26, 1, 31}), {"VOLTAGE_1_8V", "VOLTAGE_2_5V", "VOLTAGE_3_3V"}},  // 45 OUTPUT_FILE_FILE_OPTIONS_VOLTAGE
    {"operation", "Operation of the output file. Values: OPERATION_PROGRAM, OPERATION_VERIFY, OPERATION_ERASE, OPERATION_BLANK_CHECK.", KVT_VALUE_ENUMERATION, true, false, types({0, 4, 5, 8, 16, 17, 18, 19, 26, 1, 31}), {"OPERATION_PROGRAM", "OPERATION_VERIFY", "OPERATION_ERASE", "OPERATION_BLANK_CHECK"}},  // 46 OUTPUT_FILE_FILE_OPTIONS_OPERATION
    {"puf_s_addr", "PUF start address of the output file. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, false, types({4, 5, 8, 17, 18, 26}), {}},  // 47 OUTPUT_FILE_FILE_OPTIONS_PUF_S_ADDR
    {"auth_obj", "Auth object of the compact certificate.", KVT_VALUE_FREE_TEXT, true, false, types({29}), {}},  // 48 OUTPUT_FILE_CCERT_OPTIONS_AUTH_OBJ
    {"measurement_idx", "Measurement index of the compact certificate. Value: 16 to 31.", KVT_VALUE_MEASUREMENT_INDEX, true, false, types({29}), {}},  // 49 OUTPUT_FILE_CCERT_OPTIONS_MEASUREMENT_IDX
    {"non_volatile", "Non volatile of the compact certificate. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({29}), {}},  // 50 OUTPUT_FILE_CCERT_OPTIONS_NON_VOLATILE
    {"sdos_test_mode", "SDOS test mode of the compact certificate. Values: on or off.", KVT_VALUE_SWITCH, false, false, types({29}), {}},  // 51 OUTPUT_FILE_CCERT_OPTIONS_SDOS_TEST_MODE
    {"signing_hky_file", "Signing .hky file of the compact certificate.", KVT_VALUE_FREE_TEXT, true, false, types({29}), {}},  // 52 OUTPUT_FILE_CCERT_OPTIONS_SIGNING_HKY_FILE
    {"counter_value", "Counter value of the compact certificate. Value: a decimal number, or 0x and hexadecimal digits, or -1 (pre-authorization).", KVT_VALUE_COUNTER, true, false, types({29}), {}},  // 53 OUTPUT_FILE_CCERT_OPTIONS_COUNTER_VALUE
    {"cancel_key", "Cancel key of the compact certificate. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, false, types({29}), {}},  // 54 OUTPUT_FILE_CCERT_OPTIONS_CANCEL_KEY
    {"signing_pem_file", "Signing .pem file of the compact certificate.", KVT_VALUE_FREE_TEXT, true, false, types({29}), {}},  // 55 OUTPUT_FILE_CCERT_OPTIONS_SIGNING_PEM_FILE
    {"iv", "Initialisation vector of the compact certificate.", KVT_VALUE_FREE_TEXT, true, false, types({29}), {}},  // 56 OUTPUT_FILE_CCERT_OPTIONS_IV
    {"owner_hky_file", "Owner .hky file of the compact certificate.", KVT_VALUE_FREE_TEXT, true, false, types({29}), {}},  // 57 OUTPUT_FILE_CCERT_OPTIONS_OWNER_HKY_FILE
    {"entropy", "Entropy of the compact certificate. Value: 32 bytes as 64 hexadecimal digits.", KVT_VALUE_HEX32, true, false, types({29}), {}},  // 58 OUTPUT_FILE_CCERT_OPTIONS_ENTROPY
    {"hek_file", ".hek file of the compact certificate.", KVT_VALUE_FREE_TEXT, true, false, types({29}), {}},  // 59 OUTPUT_FILE_CCERT_OPTIONS_HEK_FILE
    {"pr_slot", "Partial reconfiguration slot of the compact certificate. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, false, types({29}), {}},  // 60 OUTPUT_FILE_CCERT_OPTIONS_PR_SLOT
    {"ccert_type", "Compact certificate type of the compact certificate. Values: " + kvt_ccert_keyword_list() + ".", KVT_VALUE_ENUMERATION, true, false, types({29}), kvt_ccert_keywords()},  // 61 OUTPUT_FILE_CCERT_OPTIONS_CCERT_TYPE
    {"password", "Password of the compact certificate.", KVT_VALUE_FREE_TEXT, true, false, types({29}), {}},  // 62 OUTPUT_FILE_CCERT_OPTIONS_PASSWORD
    {"id", "Id of the compact certificate.", KVT_VALUE_FREE_TEXT, true, false, types({29}), {}},  // 63 OUTPUT_FILE_CCERT_OPTIONS_ID
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 64 OUTPUT_FILE_FLASH_DEVICE_ID
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 65 OUTPUT_FILE_BITSTREAM_ID
    {"bitstream_id_section", "Bitstream id section of the output file.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 66 OUTPUT_FILE_BITSTREAM_ID_SECTION
    {"use_qspi_cs", "Use QSPI chip select of the output file. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({5, 8}), {}},  // 67 OUTPUT_FILE_USE_QSPI_CS
    {"allow_device_state", "Allow device state of the output file.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 68 OUTPUT_FILE_ALLOW_DEVICE_STATE
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 69 OUTPUT_FILE_NAME
    {"subtype", "Subtype of the output file. Values: SUBTYPE_STANDARD, SUBTYPE_FACTORY, SUBTYPE_RSU.", KVT_VALUE_ENUMERATION, true, false, types({}), {"SUBTYPE_STANDARD", "SUBTYPE_FACTORY", "SUBTYPE_RSU"}},  // 70 OUTPUT_FILE_SUBTYPE
    {"hps", "Processor system of the output file. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({0, 4, 5, 8, 16, 17, 18, 26}), {}},  // 71 OUTPUT_FILE_HPS
    {"qspi_cs", "QSPI chip select of the output file. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, false, types({5, 8}), {}},  // 72 OUTPUT_FILE_QSPI_CS
    {"rsu_boot", "Remote update boot of the output file. Values: on or off.", KVT_VALUE_SWITCH, true, true, types({5, 8}), {}},  // 73 OUTPUT_FILE_RSU_BOOT
    {"cvp", "CvP of the output file. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({0, 4, 5, 8, 16, 17, 18, 26}), {}},  // 74 OUTPUT_FILE_CVP
    {"device", "Device of the output file.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 75 OUTPUT_FILE_DEVICE
    {"alias_key_tweak", "Alias key tweak in the main descriptor section of the bitstream's firmware descriptor. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, true, types({}), {}},  // 76 OUTPUT_FILE_ALIAS_KEY_TWEAK
    {"alias_l1", "Alias L1 of the output file. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 77 OUTPUT_FILE_ALIAS_L1
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 78 OUTPUT_FILE_DIRECTORY
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 79 OUTPUT_FILE_TYPE
    {"flash_loader", "Loader device of a parallel flash's programming file in a .jam or .jbc output, and of the flash of a .jic (the design's device by default).", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 80 FLASH_LOADER_FLASH_LOADER
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 81 FLASH_DEVICE_PARTITION_RESERVED
    {"partition_extra_space", "Extra space reserved after the partition's image in the configuration device's layout, in whole sectors of 0x1000 bytes. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 82 FLASH_DEVICE_PARTITION_EXTRA_SPACE
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 83 FLASH_DEVICE_PARTITION_FIXED_S_ADDR
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 84 FLASH_DEVICE_PARTITION_S_ADDR
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 85 FLASH_DEVICE_PARTITION_E_ADDR
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 86 FLASH_DEVICE_PARTITION_FIXED_E_ADDR
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 87 FLASH_DEVICE_PARTITION_ID
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 88 FLASH_DEVICE_PARTITION_SIZE
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 89 FLASH_DEVICE_MBR_PARTITION_RESERVED
    {"mbr_partition_extra_space", "Boot record partition extra space of the flash device. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 90 FLASH_DEVICE_MBR_PARTITION_EXTRA_SPACE
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 91 FLASH_DEVICE_MBR_PARTITION_FIXED_S_ADDR
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 92 FLASH_DEVICE_MBR_PARTITION_S_ADDR
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 93 FLASH_DEVICE_MBR_PARTITION_E_ADDR
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 94 FLASH_DEVICE_MBR_PARTITION_FIXED_E_ADDR
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 95 FLASH_DEVICE_MBR_PARTITION_ID
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 96 FLASH_DEVICE_MBR_PARTITION_SIZE
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 97 FLASH_DEVICE_MBR_E_ADDR
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 98 FLASH_DEVICE_MBR_TYPE
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 99 FLASH_DEVICE_MBR_ID
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 100 FLASH_DEVICE_MBR_S_ADDR
    {"watchdog_value", "Watchdog value of the on-die configuration flash. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 101 FLASH_DEVICE_WATCHDOG_VALUE
    {"enable_encrypted_pof_only", "Enable encrypted .pof only of the flash device. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 102 FLASH_DEVICE_ENABLE_ENCRYPTED_POF_ONLY
    {"enable_jtag_security", "JTAG security of the on-die configuration flash. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 103 FLASH_DEVICE_ENABLE_JTAG_SECURITY
    {"enable_test", "Enable test of the flash device. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 104 FLASH_DEVICE_ENABLE_TEST
    {"ufm_source_file", "UFM source file of the flash device.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 105 FLASH_DEVICE_UFM_SOURCE_FILE
    {"enable_verify_protect", "Enable verify protect of the flash device. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 106 FLASH_DEVICE_ENABLE_VERIFY_PROTECT
    {"ufm_source", "UFM source of the flash device. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 107 FLASH_DEVICE_UFM_SOURCE
    {"chip_select", "Chip select of the flash device. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 108 FLASH_DEVICE_CHIP_SELECT
    {"force_ssmclk_to_use_ismclk", "Force SSMCLK to use ISMCLK of the flash device. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 109 FLASH_DEVICE_FORCE_SSMCLK_TO_USE_ISMCLK
    {"config_from_cfm0_only", "Config from CFM0 only of the flash device. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 110 FLASH_DEVICE_CONFIG_FROM_CFM0_ONLY
    {"isp_source", "ISP source of the flash device. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 111 FLASH_DEVICE_ISP_SOURCE
    {"enable_spi_mode", "Enable SPI mode of the flash device. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 112 FLASH_DEVICE_ENABLE_SPI_MODE
    {"enable_user_ios_weak_pullup", "Enable user I/Os weak pullup of the flash device. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 113 FLASH_DEVICE_ENABLE_USER_IOS_WEAK_PULLUP
    {"power_on_scheme", "Power on scheme of the flash device. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 114 FLASH_DEVICE_POWER_ON_SCHEME
    {"disable_test", "Disable test of the flash device. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 115 FLASH_DEVICE_DISABLE_TEST
    {"fallback_address", "Fallback address of the flash device. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 116 FLASH_DEVICE_FALLBACK_ADDRESS
    {"flash_device_type", "Type of the flash device.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 117 FLASH_DEVICE_TYPE
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 118 FLASH_DEVICE_ID
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 119 BITSTREAM_PATH
    {"app_image_hps_path", "Application image processor system path of the bitstream.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 120 BITSTREAM_PATH_APP_IMAGE_HPS_PATH
    {"signing", "Signing of the bitstream with the design's key chain; needs bitstream_signing_pem_file, a key of the curve named. Values: SIGNING_NONE, SIGNING_ECDSA256, SIGNING_ECDSA384.", KVT_VALUE_ENUMERATION, true, false, types({}), {"SIGNING_NONE", "SIGNING_ECDSA256", "SIGNING_ECDSA384"}},  // 121 BITSTREAM_PATH_SIGNING
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 122 BITSTREAM_PATH_EKP_FILE
    {"security_opt_no_otp_key", "Security option no OTP key of a bitstream the external security tool encrypts. Value: 0 to 3.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 123 BITSTREAM_PATH_SECURITY_OPT_NO_OTP_KEY
    {"key2", "Key 2 of the bitstream; no road reads a second key.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 124 BITSTREAM_PATH_KEY2
    {"key1", "Key 1 of the bitstream.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 125 BITSTREAM_PATH_KEY1
    {"key_file2", "Key file 2 of the bitstream; no road reads a second key.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 126 BITSTREAM_PATH_KEY_FILE2
    {"finalize_encryption_later", "Puts off the encryption finalisation of the bitstream. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 127 BITSTREAM_PATH_FINALIZE_ENCRYPTION_LATER
    {"enhanced_compression", "Enhanced compression of the bitstream.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 128 BITSTREAM_PATH_ENHANCED_COMPRESSION
    {"non_volatile_key", "Non-volatile key of a bitstream the external security tool encrypts. Values: on or off.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 129 BITSTREAM_PATH_NON_VOLATILE_KEY
    {"security_opt_lock_battery_key", "Security option lock battery key of a bitstream the external security tool encrypts. Value: 0 to 3.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 130 BITSTREAM_PATH_SECURITY_OPT_LOCK_BATTERY_KEY
    {"security_opt_no_jtag_key", "Security option no JTAG key of a bitstream the external security tool encrypts. Value: 0 to 3.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 131 BITSTREAM_PATH_SECURITY_OPT_NO_JTAG_KEY
    {"security_opt_no_battery_key", "Security option no battery key of a bitstream the external security tool encrypts. Value: 0 to 3.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 132 BITSTREAM_PATH_SECURITY_OPT_NO_BATTERY_KEY
    {"smsf_file", ".smsf file the image assembler reads for the bitstream (not the stand-in of this build).", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 133 BITSTREAM_PATH_SMSF_FILE
    {"finalize_encryption", "Finalize encryption of the bitstream.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 134 BITSTREAM_PATH_FINALIZE_ENCRYPTION
    {"bitstream_password", "Passphrase file of the .hek file that encrypts the bitstream.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 135 BITSTREAM_PATH_PASSWORD
    {"security_opt_no_jtag", "Security option no JTAG of a bitstream the external security tool encrypts. Value: 0 to 3.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 136 BITSTREAM_PATH_SECURITY_OPT_NO_JTAG
    {"rsu_version", "User remote update version written into the DCIO main descriptors of an upgrade image (rsu_upgrade); refused when the image holds none. Value: a decimal number, or 0x and hexadecimal digits.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 137 BITSTREAM_PATH_RSU_VERSION
    {"compression", "Compression of the bitstream: the partial-reconfiguration bitstream of a .pmsf is compressed; the roads of object files compress only as said below. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 138 BITSTREAM_PATH_COMPRESSION
    {"encryption", "Encryption of the bitstream with the key of key_file1. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 139 BITSTREAM_PATH_ENCRYPTION
    {"hlk_file", "Lock (.hlk) file the external security tool writes for the bitstream it encrypts.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 140 BITSTREAM_PATH_HLK_FILE
    {"sign_later", "Leaves the design's key chain for a later signing: with signing SIGNING_NONE, or with signing on and no bitstream_signing_pem_file; refused with one. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 141 BITSTREAM_PATH_SIGN_LATER
    {"rsu_upgrade", "Remote update upgrade image. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 142 BITSTREAM_PATH_RSU_UPGRADE
    {"rsu_boot_info", "The image assembler's remote-update boot bitstream in place of the design's. Values: on or off.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 143 BITSTREAM_PATH_RSU_BOOT_INFO
    {"decryption_during_pr", "Decryption during partial reconfiguration, an option bit of the bitstream. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 144 BITSTREAM_PATH_DECRYPTION_DURING_PR
    {"security_opt_no_config", "Security option no config of a bitstream the external security tool encrypts. Value: 0 to 3.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 145 BITSTREAM_PATH_SECURITY_OPT_NO_CONFIG
    {"security_opt_no_pr", "Security option no partial reconfiguration of a bitstream the external security tool encrypts. Value: 0 to 3.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 146 BITSTREAM_PATH_SECURITY_OPT_NO_PR
    {"security_opt_epof_only", "Security option encrypted .pof only of a bitstream the external security tool encrypts. Value: 0 to 3.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 147 BITSTREAM_PATH_SECURITY_OPT_EPOF_ONLY
    {"security_opt_secure", "Security option secure of a bitstream the external security tool encrypts. Value: 2 (the default) or 3.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 148 BITSTREAM_PATH_SECURITY_OPT_SECURE
    {"app_image_only", "Leaves the design out of the upgrade image, which then holds the factory firmware and the application image (app_image). Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 149 BITSTREAM_PATH_APP_IMAGE_ONLY
    {"bitstream_hek_file", ".hek file that encrypts the bitstream.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 150 BITSTREAM_PATH_HEK_FILE
    {"app_image", "Application image of the design's own device appended to the upgrade image of rsu_upgrade: a .sof, or a .rbf in the image assembler's raw binary form, which starts with its descriptor (\"VRBF\" and the device's name). A raw binary brenna writes starts with a firmware descriptor instead and is not taken: give its .sof. A .rbf is taken as it is: only the device named at its start is checked, not its length or its contents, so a cut or altered file is appended unnoticed.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 151 BITSTREAM_PATH_APP_IMAGE
    {"security_opt_no_jtag_ext", "Security option no JTAG ext of a bitstream the external security tool encrypts. Value: 0 to 3.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 152 BITSTREAM_PATH_SECURITY_OPT_NO_JTAG_EXT
    {"decompression_during_pr", "Decompression during partial reconfiguration, an option bit of the bitstream. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 153 BITSTREAM_PATH_DECOMPRESSION_DURING_PR
    {"bitstream_signing_pem_file", "Private key (.pem) that signs the bitstream.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 154 BITSTREAM_PATH_SIGNING_PEM_FILE
    {"firmware_only", "Firmware only of the bitstream. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 155 BITSTREAM_PATH_FIRMWARE_ONLY
    {"hps_path", "Processor system path of the bitstream.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 156 BITSTREAM_PATH_HPS_PATH
    {"security_opt_no_hps_jtag", "Security option no processor system JTAG of a bitstream the external security tool encrypts. Value: 0 to 3.", KVT_VALUE_NUMBER, true, false, types({}), {}},  // 157 BITSTREAM_PATH_SECURITY_OPT_NO_HPS_JTAG
    {"key_file1", "Key file 1 of the bitstream.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 158 BITSTREAM_PATH_KEY_FILE1
    {"ccert_file", "Compact certificate file the image assembler reads for the bitstream (not the stand-in of this build).", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 159 BITSTREAM_PATH_CCERT_FILE
    {"fw_source", "Firmware source file the image assembler reads for the bitstream (not the stand-in of this build).", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 160 BITSTREAM_PATH_FW_SOURCE
    {"hky_file", "Key chain (.hky) file.", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 161 BITSTREAM_PATH_HKY_FILE
    {"seu_recovery", "The image assembler's SEU-recovery bitstream in place of the design's. Values: on or off.", KVT_VALUE_SWITCH, true, false, types({}), {}},  // 162 BITSTREAM_PATH_SEU_RECOVERY
    {"", "", KVT_VALUE_FREE_TEXT, true, false, types({}), {}},  // 163 BITSTREAM_ID
    };
}

// What the generation makes of each option (kvt_db.h): the road families
// that read it, its kinds, the value that asks for nothing and the output
// file's option a secondary file's option stands beside. A named option
// no road reads is hidden from brenna -l and refused by the check as not
// supported by this build.
std::vector<KVT_DB_PARAM_ROW> with_roads(std::vector<KVT_DB_PARAM_ROW> rows) {
    // Short names for the road bits, so that a group below can state its readers as a sum of bits.
    // O | H is 1 | 4 = 5 for the configuration scheme, O | K is 1 | 2 = 3 for the security
    // options, O | R is 1 | 64 = 65 for compression, and O | H | P | J is 1 | 4 | 8 | 32 = 45 for
    // the device. KVT_ROAD_CERTIFICATES has no short name because no option in this table is
    // marked as read by that family.
    constexpr uint32_t O = KVT_ROAD_OBJECT_FILES, K = KVT_ROAD_KEY_PROGRAMMING, H = KVT_ROAD_HELPER,
                       P = KVT_ROAD_PROVISION, C = KVT_ROAD_CCERT, J = KVT_ROAD_JTAG, R = KVT_ROAD_PARTIAL;
    // One group of options that share the same readers and the same kinds. An option whose readers
    // differ from its neighbours' needs a group of its own, as parameter 75 has beside 71, 73, 74
    // and 76.
    struct READS {
        // Parameter numbers as in the comments after the rows of make_params. They are used as
        // indexes without a range check, so each must lie between 0 and 163.
        std::vector<int> parameters;
        // Bits of KVT_ROAD_FAMILY. Zero here would have the same effect as leaving the parameters
        // out of the list: KVT_DB::get_hidden would report them as hidden.
        uint32_t reads;
        // Bits of KVT_OPTION_KIND, or 0 for an option of neither kind. They are separate from the
        // readers: parameters 133 and 121 are both read by O | K, but only 121 is of kind
        // KVT_KIND_SECURITY, so KVT_DB::has_kind tells them apart.
        uint32_t kinds;
    };
    // Each parameter stands in one group only; keep it so, because a second mention would replace
    // the first instead of adding to it. A named option missing from the list ends up hidden,
    // whatever its own flag says: that holds for the raw file and assignment options (2 to 9, 11
    // and 12), custom_db_dir (14), provision_password (25), frequency, voltage and operation (32
    // to 34 and 44 to 46) and hps_path (156), among others. To make such an option visible, a road
    // must first really read it, and then its number belongs here.
    const READS k_reads[] = {
        // The configuration scheme: of the bitstream, and of the helper's flash.
        {{15}, O | H, 0},
        // The provisioning image's own options (its passphrase no step
        // reads; its test mode is disabled).
        {{16, 17, 18, 19, 20, 21, 23, 24}, P, 0},
        // The output file's options of the raw and flash outputs, and their
        // secondary files' twins (frequency, voltage and operation: none).
        {{26, 27, 28, 29, 30, 31, 35, 38, 39, 40, 41, 42, 43, 47}, O, 0},
        // The compact certificate's options (its test mode is disabled).
        {{48, 49, 50, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63}, C, 0},
        // The splits, the remote-update boot output and the alias key tweak.
        {{71, 73, 74, 76}, O, 0},
        // The configuration device of a flash output; the helper device; the
        // device of a provisioning image; the device of key and fuse files
        // in a JTAG file. (A compact certificate holds its device's family
        // only in an engineering certificate, which needs data read from a
        // device: no certificate brenna writes reads it.)
        {{75}, O | H | P | J, 0},
        // The flash loader of a .jic, and of a parallel flash's programming
        // file in a STAPL file.
        {{80}, O | J, 0},
        // The flash device: partition reserves, chip select and type.
        {{82, 90, 108, 117}, O, 0},
        // The on-die configuration flash of a family-73 device's .pof.
        {{101, 102, 103, 104, 105, 106, 107, 109, 110, 111, 112, 113, 114, 115, 116}, O, KVT_KIND_ON_DIE},
        // The bitstream's security, key, signing and remote-update version
        // options (kvt_util_security.cpp), also read for a key-programming
        // file.
        {{121, 123, 124, 125, 126, 127, 129, 130, 131, 132, 135, 136, 137, 139, 140, 141, 142, 143, 145, 146, 147, 148,
          150, 152, 154, 157, 158, 161},
         O | K,
         KVT_KIND_SECURITY},
        // The files and bitstreams of the image assembler every added object
        // file carries, also for a key-programming file.
        {{133, 159, 160, 162}, O | K, 0},
        // Compression: of the bitstream, and of a PR bitstream.
        {{138}, O | R, 0},
        // Option bits of PR bitstreams; the application image of an upgrade.
        {{144, 149, 151, 153}, O, 0},
    };
    // Rows that no group names are not visited and keep reads = 0 and kinds = 0 from make_params.
    // Parameter 14 is one: it has a name and its hidden flag is off, but KVT_DB::get_reading_roads
    // gives 0 for it and KVT_DB::get_hidden gives true. The reverse also occurs: parameter 26 gets
    // a reader here and still stays hidden, because its own flag is set. Being read is thus needed
    // for an option to be shown, but is not enough.
    for (const READS& entry : k_reads) {
        // All parameters of a group receive the same two values. For the security group, parameter
        // 121 gets reads = O | K = 3 and kinds = KVT_KIND_SECURITY = 1; for the on-die group,
        // parameter 101 gets reads = 1 and kinds = KVT_KIND_ON_DIE = 2.
        for (const int parameter : entry.parameters) {
            // A plain assignment and not an OR, so the mask in the group must already hold every
            // family that reads the option. Listing parameter 138 once under O and again under R
            // would leave only the later of the two, where O | R keeps both. The row must exist:
            // the highest number listed is 162, so the table needs at least 163 rows before this
            // stage runs.
            rows[static_cast<size_t>(parameter)].reads = entry.reads;
            // Replaces in the same way as the line above, so an option of two kinds would need
            // both bits in its one group.
            rows[static_cast<size_t>(parameter)].kinds = entry.kinds;
        }
    }
    // The values that ask for nothing: what the roads do without the
    // option. A number that switches a feature on whatever it is
    // (watchdog_value, fallback_address) has none.
    const std::pair<std::vector<int>, const char*> k_inert[] = {
        {{16, 20, 23, 29, 41, 50, 71, 73, 74, 102, 103, 104, 106, 109, 110, 111, 112, 127, 129, 138, 139, 141, 142, 143,
          144, 149, 153, 162},
         "off"},
        {{27, 39, 113, 115}, "on"},
        {{28, 40}, "up"},
        {{26, 30, 31, 35, 38, 42, 43, 47, 76, 82, 90, 107, 108, 114, 123, 130, 131, 132, 136, 137, 145, 146, 147, 152,
          157},
         "0"},
        {{148}, "2"},
        {{121}, "SIGNING_NONE"},
    };
    // Stores the value as text, in the form a user would write it, whatever the option's kind:
    // parameter 26 is a number and gets "0", 27 is a switch and gets "on", 40 is free text and
    // gets "up". For an enumeration it has to be one of the row's own names, as SIGNING_NONE is
    // for 121. The value follows what happens without the option, so it is not always zero or off:
    // 148 gets "2", the default its description states. Rows not listed, such as 15, 75 and 101,
    // keep an empty string, which KVT_DB::get_inert_value returns as "no such value".
    for (const auto& [parameters, value] : k_inert)
        for (const int parameter : parameters) rows[static_cast<size_t>(parameter)].inert = value;
    // A secondary file's option stands beside the output file's of the same
    // name (26-35 beside 38-47).
    for (int parameter = KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_FILE_SYSTEM_S_ADDR;
         parameter <= KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_PUF_S_ADDR; ++parameter)
        rows[static_cast<size_t>(parameter)].twin = parameter + (KVT_CMD_PARAM_OUTPUT_FILE_FILE_OPTIONS_FILE_SYSTEM_S_ADDR -
                                                                 KVT_CMD_PARAM_OUTPUT_FILE_SECONDARY_FILE_FILE_OPTIONS_FILE_SYSTEM_S_ADDR);
    // The twins set just above use one fixed distance, 38 - 26 = 12: row 26 points to 38, row 29
    // to 41 and row 35 to 47. This holds only while both blocks list the same ten options in the
    // same order, so add or move an option in both at once. The link goes one way: rows 38 to 47
    // keep twin = 0, as does each row outside 26 to 35. A twin shares the name but not necessarily
    // the kind: voltage is free text in row 33 and an enumeration in row 45.
    return rows;
}

// The passphrases of the provisioning image, the compact certificate and
// the bitstream, and the service root key's entropy (key material wherever
// else it goes): a saved settings file never holds them.
std::vector<KVT_DB_PARAM_ROW> with_secrets(std::vector<KVT_DB_PARAM_ROW> rows) {
    // Marks five rows, by enumerator and not by plain number: 25, 62 and 135 for the passphrases,
    // 24 and 58 for the entropy. The mark stands apart from the other properties of a row.
    // Parameter 25 is secret although no road reads it, and 58 is secret although its value is 32
    // bytes in hexadecimal and not free text. It changes neither the enabled nor the hidden state,
    // so a secret option can still be offered and described. An option added later that carries a
    // passphrase or key material in its value has to be named here, since nothing derives the mark
    // from the name or the description.
    for (const int parameter : {KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_PASSWORD,
                                KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_PASSWORD,
                                KVT_CMD_PARAM_BITSTREAM_PATH_PASSWORD,
                                KVT_CMD_PARAM_OUTPUT_FILE_PROVISION_OPTIONS_ENTROPY,
                                KVT_CMD_PARAM_OUTPUT_FILE_CCERT_OPTIONS_ENTROPY})
        rows[static_cast<size_t>(parameter)].secret = true;
    // Rows not named above keep secret = false from make_params. KVT_DB::is_secret also answers
    // false for a number outside the table, so false can mean "no such option" as well as "may be
    // saved".
    return rows;
}

}  // namespace

// KVT_DB reads this table whenever no test table is installed. Callers get a reference to the one
// shared table and not a copy, so rows and pointers into it stay valid until the process shuts
// down, unlike those into a table that KVT_DB_TEST installed.
const std::vector<KVT_DB_PARAM_ROW>& kvt_bundled_params() {
    // Built on the first call and not at program start, so the keyword functions used for row 61
    // run only when somebody asks for the table; C++ guarantees that threads arriving together
    // wait for a single construction. Nothing called while building may come back to this
    // function, for instance through a KVT_DB parameter query, since re-entering the
    // initialisation of a static local is undefined. The two marking stages write different
    // fields, so their order does not matter, but make_params has to come first because both index
    // rows that must already exist.
    static const std::vector<KVT_DB_PARAM_ROW> table = with_roads(with_secrets(make_params()));
    // The table is const and no stage runs again, so concurrent readers need no lock. Test
    // replacements live in a vector of their own and leave this one unchanged, which is why
    // KVT_DB_TEST::restore only has to drop the replacement.
    return table;
}
