// The message catalog of vellum as one table: every error, warning,
// information message, OK prompt and yes/no question the library can show.
//
// Each row is X(SEV, FACTORY, ID, NAME, TEXT, PARAMS, ARGS):
//   SEV      E, W, I, O or YN; the message class is MSG_<SEV> and the key is
//            the severity letters followed by NAME ("EPGMIO_CRC_ERROR");
//   FACTORY  the factory's name after "pgmio_msg_" (pgmio_msg_e_crc_error);
//   ID       the numeric message id;
//   NAME     the id name;
//   TEXT     the text with its %N!form! placeholders, exactly as shown;
//   PARAMS   the factory's parameter list, one per placeholder number in
//            number order: const std::string& sN for !s!, int dN for !d!,
//            unsigned int xN for !X!, !x! and !08X!;
//   ARGS     the same parameters as a call's argument list.
//
// pgmio_msg.h declares the factories from this table and pgmio_msg.cpp
// defines them and derives the id registrar's types from it; the catalog
// tests walk the same rows. Rows stand by severity, then by id.
//
// Ids from 290000 on are vellum's own, for messages the catalog it follows
// has no id for; each is announced after the catalog's ids (pgmio_msg.cpp)
// and listed in docs/brenna.md.
#pragma once

#include <cstddef>

#include "noticer/noticer.h"

// clang-format off
#define PGMIO_MSG_CATALOG(X) \
    X(E, e_unsupported_hps_iocsr, 11219, PGMIO_UNSUPPORTED_HPS_IOCSR, "Device %1!s! does not support HPS IOCSR.", (const std::string& s1), (s1)) \
    X(E, e_missing_output_file, 11563, PGMIO_MISSING_OUTPUT_FILE, "No %1!s! output file specified.", (const std::string& s1), (s1)) \
    X(E, e_missing_input_file, 11564, PGMIO_MISSING_INPUT_FILE, "No %1!s! input file specified.", (const std::string& s1), (s1)) \
    X(E, e_mismatch_on_device_name, 11566, PGMIO_MISMATCH_ON_DEVICE_NAME, "Found mismatched device name for MSF and SOF files. MSF: %1!s!, SOF: %2!s!", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(E, e_pr_region_overlap_vertically_in_scrub, 11624, PGMIO_PR_REGION_OVERLAP_VERTICALLY_IN_SCRUB, "Found Partial Reconfiguration regions vertically overlapped in SCRUB mode.", (), ()) \
    X(E, e_asm_hps_parse_error, 11712, PGMIO_ASM_HPS_PARSE_ERROR, "Illegal value or string encountered while parsing ASM HPS string", (), ()) \
    X(E, e_hps_hiof_gen_error, 11714, PGMIO_HPS_HIOF_GEN_ERROR, "Can't generate HPS IOCSR file.", (), ()) \
    X(E, e_invalid_hiof_cof, 11875, PGMIO_INVALID_HIOF_COF, "HPS IO File does not support multiple pages and cascaded device chain", (), ()) \
    X(E, e_pr_compression_not_supported, 12270, PGMIO_PR_COMPRESSION_NOT_SUPPORTED, "Cannot generate a Partial Reconfiguration bitstream with the Compression option enabled.", (), ()) \
    X(E, e_mismatch_on_input_device_name, 12396, PGMIO_MISMATCH_ON_INPUT_DEVICE_NAME, "Found mismatched device name for input %1!s! files: %2!s! and %3!s!", (const std::string& s1, const std::string& s2, const std::string& s3), (s1, s2, s3)) \
    X(E, e_mismatch_on_input_data_size, 12397, PGMIO_MISMATCH_ON_INPUT_DATA_SIZE, "Found mismatched programming data size for input %1!s! files", (const std::string& s1), (s1)) \
    X(E, e_fail_to_merge_pr_files, 12398, PGMIO_FAIL_TO_MERGE_PR_FILES, "Failed to merge input %1!s! files", (const std::string& s1), (s1)) \
    X(E, e_sp_mismatch_on_device_name, 12833, PGMIO_SP_MISMATCH_ON_DEVICE_NAME, "Found mismatched device name for PSM and SOF files. MSF: %1!s!, SOF: %2!s!", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(E, e_cannot_locate_sfl_image, 14550, PGMIO_CANNOT_LOCATE_SFL_IMAGE, "Can not locate the SFL sof file: %1!s!", (const std::string& s1), (s1)) \
    X(E, e_invalid_ekp_input_file, 16250, PGMIO_INVALID_EKP_INPUT_FILE, "Input file is incompatible with selected output file. %1!s! EKP file generation can only accept %2!s! as input", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(E, e_incompatible_feature_id, 16353, PGMIO_INCOMPATIBLE_FEATURE_ID, "Expected the %1!s! device at index %2!d! to be of type %3!s!, but detected device of type %4!s! instead. Ensure that you are using the correct programming file.", (const std::string& s1, int d2, const std::string& s3, const std::string& s4), (s1, d2, s3, s4)) \
    X(E, e_fail_to_generate_abin_file, 17918, PGMIO_FAIL_TO_GENERATE_ABIN_FILE, "Can't generate the encrypted Hard Processor System (HPS) data. Verify that you are using the correct HPS data file and commands.", (), ()) \
    X(E, e_device_cant_use_encryption_with_compression, 18151, PGMIO_DEVICE_CANT_USE_ENCRYPTION_WITH_COMPRESSION, "Device %1!s! does not support using bitstream encryption and bitstream compression features simultaneously.", (const std::string& s1), (s1)) \
    X(E, e_device_does_not_support_encryption, 18213, PGMIO_DEVICE_DOES_NOT_SUPPORT_ENCRYPTION, "Device %1!s! does not support using bitstream encryption during %2!s! mode. Disable the encryption feature to generate a bitstream.", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(E, e_adv_seu_detection_limited_support, 18565, PGMIO_ADV_SEU_DETECTION_LIMITED_SUPPORT, "The SEU sensitivity map (.smh) file for the device cannot support more than %1!d! groupings for %2!d! ASD regions in the design. No SMH file will be generated for the design.", (int d1, int d2), (d1, d2)) \
    X(E, e_cannot_generate_pmsf_with_static_msf, 18604, PGMIO_CANNOT_GENERATE_PMSF_WITH_STATIC_MSF, "A PR region's MSF is expected, but a static region's MSF (%1!s!) is given.", (const std::string& s1), (s1)) \
    X(E, e_adv_seu_detection_smh_limited_support, 18909, PGMIO_ADV_SEU_DETECTION_SMH_LIMITED_SUPPORT, "The SEU sensitivity map (.smh) file for the device cannot support more than %1!d! ASD regions. No SMH file will be generated for the design.", (int d1), (d1)) \
    X(E, e_pr_compression_not_supported_when_cvp_enabled, 19174, PGMIO_PR_COMPRESSION_NOT_SUPPORTED_WHEN_CVP_ENABLED, "Cannot generate a Partial Reconfiguration bitstream with the Compression and CvP options enabled.", (), ()) \
    X(E, e_corrupted_file, 19192, PGMIO_CORRUPTED_FILE, "File %1!s! is %2!s! - %3!s!", (const std::string& s1, const std::string& s2, const std::string& s3), (s1, s2, s3)) \
    X(E, e_illegal_prpof_id, 19250, PGMIO_ILLEGAL_PRPOF_ID, "The PR bitstream ID is illegal.", (), ()) \
    X(E, e_unsupported_hps_bitstream, 19921, PGMIO_UNSUPPORTED_HPS_BITSTREAM, "Current design from device %1!s! does not support HPS bitstream - %2!s!", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(E, e_partition_cant_fit, 20311, PGMIO_PARTITION_CANT_FIT, "Size of file(s) in partition %1!s! exceeds memory capacity. The file requires end at address %2!s!, however, the available end address is %3!s!", (const std::string& s1, const std::string& s2, const std::string& s3), (s1, s2, s3)) \
    X(E, e_fail_to_sign_bitstream, 20343, PGMIO_FAIL_TO_SIGN_BITSTREAM, "Failed to sign the bitstream. %1!s!", (const std::string& s1), (s1)) \
    X(E, e_fail_to_update_bitstream, 20352, PGMIO_FAIL_TO_UPDATE_BITSTREAM, "Failed to %1!s! the bitstream through python script %2!s!", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(E, e_fail_to_update_bitstream_reason, 20355, PGMIO_FAIL_TO_UPDATE_BITSTREAM_REASON, "%1!s!", (const std::string& s1), (s1)) \
    X(E, e_pr_mask_unfound, 20358, PGMIO_PR_MASK_UNFOUND, "Failed to generate PR bitstream.", (), ()) \
    X(E, e_error_hky_in_sof_but_signing_feature_is_off, 20387, PGMIO_ERROR_HKY_IN_SOF_BUT_SIGNING_FEATURE_IS_OFF, "The specified file %1!s! contains root key information (.hky). However, the programming file is not signed because signing feature is disabled.", (const std::string& s1), (s1)) \
    X(E, e_error_no_sign_because_no_hky_in_sof, 20390, PGMIO_ERROR_NO_SIGN_BECAUSE_NO_HKY_IN_SOF, "The signing feature is enabled. However, programming file is not signed because the specified file %1!s! does not contain root key information (.hky)", (const std::string& s1), (s1)) \
    X(E, e_fail_to_create_file, 20398, PGMIO_FAIL_TO_CREATE_FILE, "Failed to create %1!s! file %2!s!. %3!s!", (const std::string& s1, const std::string& s2, const std::string& s3), (s1, s2, s3)) \
    X(E, e_fail_to_parse_file, 20399, PGMIO_FAIL_TO_PARSE_FILE, "Failed to parse %1!s! file %2!s!. %3!s!", (const std::string& s1, const std::string& s2, const std::string& s3), (s1, s2, s3)) \
    X(E, e_finalize_encryption_but_encryption_disabled, 20539, PGMIO_FINALIZE_ENCRYPTION_BUT_ENCRYPTION_DISABLED, "Cannot finalize the encryption for the file %1!s! because it was compiled with the bitstream encryption option disabled.", (const std::string& s1), (s1)) \
    X(E, e_encryption_enabled_but_finalization_disabled, 20585, PGMIO_ENCRYPTION_ENABLED_BUT_FINALIZATION_DISABLED, "The file %1!s! was compiled with the bitstream encryption feature enabled but the encryption finalization option is not enabled.", (const std::string& s1), (s1)) \
    X(E, e_sign_later_but_no_hky_in_sof, 20593, PGMIO_SIGN_LATER_BUT_NO_HKY_IN_SOF, "The sign later option is enabled but the file %1!s! does not contain root key information (.hky).", (const std::string& s1), (s1)) \
    X(E, e_finalize_encryption_later_but_encryption_disabled, 20594, PGMIO_FINALIZE_ENCRYPTION_LATER_BUT_ENCRYPTION_DISABLED, "Cannot skip bitstream encryption finalization for the file %1!s! because it was compiled with the bitstream encryption option disabled.", (const std::string& s1), (s1)) \
    X(E, e_unrecognized_configuration_device, 20643, PGMIO_UNRECOGNIZED_CONFIGURATION_DEVICE, "Unrecognized configuration device %1!s!. If this is a custom-defined configuration device, ensure that you have set the correct custom database directory.", (const std::string& s1), (s1)) \
    X(E, e_msg_dvq_does_not_support_device, 20687, PGMIO_MSG_DVQ_DOES_NOT_SUPPORT_DEVICE, "Dastmere does not support the target device %1!s!. Please use Velthar to generate the programming file for the target device.", (const std::string& s1), (s1)) \
    X(E, e_svf_not_supported_for_sdm_device, 20718, PGMIO_SVF_NOT_SUPPORTED_FOR_SDM_DEVICE, "Serial Vector Format file (.svf) generation for the target device %1!s! is not supported. Please use Jam STAPL file (.jam or .jbc) for the target device for long-term.", (const std::string& s1), (s1)) \
    X(E, e_fail_to_extract_aes_key, 21589, PGMIO_FAIL_TO_EXTRACT_AES_KEY, "Cannot retrieve encryption key from %1!s!. Make sure the encryption key file (*.hek) is valid and you enter the correct passphrase.", (const std::string& s1), (s1)) \
    X(E, e_missing_initialization_vector, 21590, PGMIO_MISSING_INITIALIZATION_VECTOR, "Missing initialization vector value or the specified value is illegal.", (), ()) \
    X(E, e_missing_key_storage, 21591, PGMIO_MISSING_KEY_STORAGE, "Missing key storage type or the specified type is illegal.", (), ()) \
    X(E, e_missing_key_wrapping, 21592, PGMIO_MISSING_KEY_WRAPPING, "Missing key wrapping type or the specified type is illegal.", (), ()) \
    X(E, e_invalid_rma_counter_value, 21602, PGMIO_INVALID_RMA_COUNTER_VALUE, "Invalid RMA counter value '%1!d!'", (int d1), (d1)) \
    X(E, e_d10_rsu_upgrade_combined_bs_only_accept_addr_0, 21637, PGMIO_D10_RSU_UPGRADE_COMBINED_BS_ONLY_ACCEPT_ADDR_0, "The Remote Update application combined bitstream does not support start address. Please remove start_address option from command line.", (), ()) \
    X(E, e_data_exceed_flash_size, 21739, PGMIO_DATA_EXCEED_FLASH_SIZE, "Size of device data exceeds the memory capacity of %1!s!, and %1!s! does not support cascaded device chain.", (const std::string& s1), (s1)) \
    X(E, e_engineering_cert_unsupported_device, 21758, PGMIO_ENGINEERING_CERT_UNSUPPORTED_DEVICE, "Device %1!s! is not supported for engineering certificate generation.", (const std::string& s1), (s1)) \
    X(E, e_invalid_cancellation_key, 21936, PGMIO_INVALID_CANCELLATION_KEY, "Invalid explicit key cancellation value '%1!d!'. Specify a valid value between 0 and 31.", (int d1), (d1)) \
    X(E, e_invalid_fuse_counter_value, 21937, PGMIO_INVALID_FUSE_COUNTER_VALUE, "Invalid fuse counter value '%1!d!'.%2!s!", (int d1, const std::string& s2), (d1, s2)) \
    X(E, e_invalid_hky_file, 21941, PGMIO_INVALID_HKY_FILE, "Invalid HKY input file '%1!s!'.%2!s!", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(E, e_fabric_tap_cert_unsupported_device, 22062, PGMIO_FABRIC_TAP_CERT_UNSUPPORTED_DEVICE, "Device %1!s! is not supported for fabric tap enable certificate generation.", (const std::string& s1), (s1)) \
    X(E, e_exceed_max_number_of_hky_files, 22079, PGMIO_EXCEED_MAX_NUMBER_OF_HKY_FILES, "Total numbers of public root key file (.hky) specified exceed the maximum of %1!d! allowed.", (int d1), (d1)) \
    X(E, e_duplicate_file_type, 22095, PGMIO_DUPLICATE_FILE_TYPE, "Found duplicate %1!s! file, %2!s! and %3!s!.", (const std::string& s1, const std::string& s2, const std::string& s3), (s1, s2, s3)) \
    X(E, e_invalid_input_file, 22100, PGMIO_INVALID_INPUT_FILE, "Invalid %1!s! input file '%2!s!'. %3!s!", (const std::string& s1, const std::string& s2, const std::string& s3), (s1, s2, s3)) \
    X(E, e_fail_to_generate_non_jtag_prov_bitstream, 22134, PGMIO_FAIL_TO_GENERATE_NON_JTAG_PROV_BITSTREAM, "Cannot generate a non-JTAG provisioning bitstream. %1!s!", (const std::string& s1), (s1)) \
    X(E, e_device_does_not_support_selected_mode, 22264, PGMIO_DEVICE_DOES_NOT_SUPPORT_SELECTED_MODE, "Device %1!s! does not support the selected mode (%2!s!).", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(E, e_invalid_identifier_value, 22382, PGMIO_INVALID_IDENTIFIER_VALUE, "Invalid identifier value '%1!s!'.%2!s!", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(E, e_invalid_pr_slot_value, 22446, PGMIO_INVALID_PR_SLOT_VALUE, "Invalid value for pr_slot command option. The value must be either 2 or 4.", (), ()) \
    X(E, e_beta_cert_unsupported_device, 22795, PGMIO_BETA_CERT_UNSUPPORTED_DEVICE, "Device %1!s! is not supported for beta certificate generation.", (const std::string& s1), (s1)) \
    X(E, e_device_does_not_support_pr_slot_number, 22826, PGMIO_DEVICE_DOES_NOT_SUPPORT_PR_SLOT_NUMBER, "Target device at device index %1!d! does not support the compact certificate file (.ccert) with pr_slot value of %2!d!. The value must be %3!d!.", (int d1, int d2, int d3), (d1, d2, d3)) \
    X(E, e_ccert_max_number_of_device_ids, 22827, PGMIO_CCERT_MAX_NUMBER_OF_DEVICE_IDS, "Maximum numbers of device IDs reached. Total number of %1!d! is allowed.", (int d1), (d1)) \
    X(E, e_fail_to_generate_file_system_partition, 22979, PGMIO_FAIL_TO_GENERATE_FILE_SYSTEM_PARTITION, "Failed to generate file system partition.", (), ()) \
    X(E, e_invalid_measurement_idx, 22984, PGMIO_INVALID_MEASUREMENT_IDX, "Invalid value for measurement_idx command option. The value must be 16-31.", (), ()) \
    X(E, e_invalid_auth_obj_value, 22985, PGMIO_INVALID_AUTH_OBJ_VALUE, "Invalid value for auth_obj command option. The value must be either the path to the object file (.bin) or the SHA384 hash value of the object file for authentication. If SHA384 hash value is specified,the value must be a 48-byte HEX string.", (), ()) \
    X(E, e_invalid_factory_image, 23065, PGMIO_INVALID_FACTORY_IMAGE, "Remote update mode must have a factory configuration page (Page 0) and the page address must start at 0x20.", (), ()) \
    X(E, e_invalid_entropy_value, 23378, PGMIO_INVALID_ENTROPY_VALUE, "Invalid value for entropy command option. The value must be a 32-byte hexadecimal number.", (), ()) \
    X(E, e_no_programming_file, 210000, PGMIO_NO_PROGRAMMING_FILE, "No programming file specified for JEDEC STAPL Format File, Jam STAPL Byte Code 2.0 File, Serial Vector Format File, or In System Configuration File", (), ()) \
    X(E, e_invalid_file, 210001, PGMIO_INVALID_FILE, "Can't open programming file %1!s! -- not valid %2!s! file", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(E, e_crc_missing, 210002, PGMIO_CRC_MISSING, "JEDEC STAPL Format File or Jam STAPL Byte Code 2.0 File must have cyclic redundancy check code", (), ()) \
    X(E, e_trenn6k_has_no_jam_support, 210004, PGMIO_TRENN6K_HAS_NO_JAM_SUPPORT, "TRENN 6000 devices can only be bypassed without any programming action performed on them", (), ()) \
    X(E, e_configuration_file_missing, 210005, PGMIO_CONFIGURATION_FILE_MISSING, "Device index %1!d! is not associated with a specified programming file", (int d1), (d1)) \
    X(E, e_file_io_error, 210006, PGMIO_FILE_IO_ERROR, "Can't save or open file %1!s!", (const std::string& s1), (s1)) \
    X(E, e_missing_file, 210007, PGMIO_MISSING_FILE, "Can't locate programming file %1!s! in %2!s! %3!s!", (const std::string& s1, const std::string& s2, const std::string& s3), (s1, s2, s3)) \
    X(E, e_syntax_error, 210008, PGMIO_SYNTAX_ERROR, "Line %1!d! of Chain Description File %2!s! contains syntax error", (int d1, const std::string& s2), (d1, s2)) \
    X(E, e_unsupported_device, 210009, PGMIO_UNSUPPORTED_DEVICE, "Device %1!s! is not supported", (const std::string& s1), (s1)) \
    X(E, e_unsupported_file_extension, 210010, PGMIO_UNSUPPORTED_FILE_EXTENSION, "Can't use programming file %1!s! because it contains an unsupported file extension", (const std::string& s1), (s1)) \
    X(E, e_out_of_order_pages, 210012, PGMIO_OUT_OF_ORDER_PAGES, "Examining CFI POF image version 1 or 2 with non-sequential pages is not supported.", (), ()) \
    X(E, e_svf_does_not_support, 210015, PGMIO_SVF_DOES_NOT_SUPPORT, "Can't create Serial Vector Format File for device %1!s!", (const std::string& s1), (s1)) \
    X(E, e_invalid_frequency, 210016, PGMIO_INVALID_FREQUENCY, "TCK frequency of %1!s! is invalid.  Maximum TCK frequency for current JTAG chain is %2!s!.", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(E, e_mixed_fixed_frequency, 210017, PGMIO_MIXED_FIXED_FREQUENCY, "Devices in JTAG chain require different fixed TCK frequencies.", (), ()) \
    X(E, e_pgmio_asm_device_mismatch, 210018, PGMIO_PGMIO_ASM_DEVICE_MISMATCH, "Configuration device %2!s! cannot configure device %1!s!", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(E, e_crc_error, 210026, PGMIO_CRC_ERROR, "File %1!s! is corrupted", (const std::string& s1), (s1)) \
    X(E, e_invalid_asm_mode_for_device, 210027, PGMIO_INVALID_ASM_MODE_FOR_DEVICE, "Can't use configuration device %1!s! with selected programming mode", (const std::string& s1), (s1)) \
    X(E, e_xml_error, 210034, PGMIO_XML_ERROR, "Error in file %1!s! at line %2!d! and column %3!d! -- %4!s!", (const std::string& s1, int d2, int d3, const std::string& s4), (s1, d2, d3, s4)) \
    X(E, e_xml_init_error, 210035, PGMIO_XML_INIT_ERROR, "Error occurred while initializing or parsing file : %1!s!", (const std::string& s1), (s1)) \
    X(E, e_not_1532_device, 210036, PGMIO_NOT_1532_DEVICE, "Device or configuration device %1!s! is not IEEE-1532 compliant", (const std::string& s1), (s1)) \
    X(E, e_can_not_have_multiple_files, 210043, PGMIO_CAN_NOT_HAVE_MULTIPLE_FILES, "Can't generate %1!s! file for more than one programming file", (const std::string& s1), (s1)) \
    X(E, e_device_has_no_jamsvf_support, 210066, PGMIO_DEVICE_HAS_NO_JAMSVF_SUPPORT, "JEDEC STAPL Format Files, Jam STAPL Byte Code 2.0 Files, Serial Vector Format Files, and In System Configuration Files do not support %1!s! device", (const std::string& s1), (s1)) \
    X(E, e_bsr_init_error, 210072, PGMIO_BSR_INIT_ERROR, "Can't initialize or parse file %1!s!", (const std::string& s1), (s1)) \
    X(E, e_pgmio_bsr_verion_missing, 210073, PGMIO_PGMIO_BSR_VERION_MISSING, "I/O Pin State File %1!s! missing version number", (const std::string& s1), (s1)) \
    X(E, e_pgmio_bsr_dev_pin_missing, 210074, PGMIO_PGMIO_BSR_DEV_PIN_MISSING, "Can't initialize or parse I/O Pin State File %1!s! -- At least one bsr_cell element in I/O Pin State File %1!s! is missing pin name", (const std::string& s1), (s1)) \
    X(E, e_pgmio_bsr_value_missing, 210075, PGMIO_PGMIO_BSR_VALUE_MISSING, "At least one bsr_cell element in I/O Pin State File %1!s! is missing a value", (const std::string& s1), (s1)) \
    X(E, e_pgmio_bsr_ips_tag_mising, 210076, PGMIO_PGMIO_BSR_IPS_TAG_MISING, "Can't recognize file %1!s! as a valid I/O Pin State File", (const std::string& s1), (s1)) \
    X(E, e_pgmio_bsr_unknown_pin, 210077, PGMIO_PGMIO_BSR_UNKNOWN_PIN, "I/O Pin State File %1!s! contains one or more unknown pin names", (const std::string& s1), (s1)) \
    X(E, e_pgmio_bsr_unknown_error, 210078, PGMIO_PGMIO_BSR_UNKNOWN_ERROR, "I/O Pin State File %1!s! contains unknown error", (const std::string& s1), (s1)) \
    X(E, e_svf_cantsupport_sample, 210079, PGMIO_SVF_CANTSUPPORT_SAMPLE, "Serial Vector Format Files do not support Sample and Sustain clamp option", (), ()) \
    X(E, e_ips_device_mismatch, 210082, PGMIO_IPS_DEVICE_MISMATCH, "Device in I/O Pin State File %2!s! does not match device %1!s! in Programmer window", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(E, e_ieee1532_not_supported_yet, 210083, PGMIO_IEEE1532_NOT_SUPPORTED_YET, "This version of the Tessaly Zenit software does not support ISC file generation for device %1!s!", (const std::string& s1), (s1)) \
    X(E, e_mpii_syntax_error, 210085, PGMIO_MPII_SYNTAX_ERROR, "Syntax error is found on line number %1!d! in JCF or FCF file", (int d1), (d1)) \
    X(E, e_incomplete_chain, 210086, PGMIO_INCOMPLETE_CHAIN, "Device number %1!d! is missing in the JCF or FCF file", (int d1), (d1)) \
    X(E, e_unsupported_config_file, 210087, PGMIO_UNSUPPORTED_CONFIG_FILE, "%1!s! is not a valid configuration file", (const std::string& s1), (s1)) \
    X(E, e_jcf_device_mismatch, 210088, PGMIO_JCF_DEVICE_MISMATCH, "Device %1!s! specified in JCF file is already defined in the Tessaly Zenit database. However, the %2!s! specified in the JCF file is different from the %3!s! specified in the Tessaly Zenit database.", (const std::string& s1, const std::string& s2, const std::string& s3), (s1, s2, s3)) \
    X(E, e_cant_load_child_file, 210089, PGMIO_CANT_LOAD_CHILD_FILE, "Can't attach File %1!s!", (const std::string& s1), (s1)) \
    X(E, e_sof_no_adv_seu_detection, 210111, PGMIO_SOF_NO_ADV_SEU_DETECTION, "The SRAM Object File (.sof) you selected does not contain Advanced SEU Detection data.", (), ()) \
    X(E, e_pfl_multiple_flash_programming_not_supported, 210112, PGMIO_PFL_MULTIPLE_FLASH_PROGRAMMING_NOT_SUPPORTED, "PFL multiple flash programming is not supported in Jam, JBC or SVF files.", (), ()) \
    X(E, e_unsupported_child_device, 210115, PGMIO_UNSUPPORTED_CHILD_DEVICE, "Active Serial Programming mode does not support secondary device", (), ()) \
    X(E, e_incompatible_sfl_ip, 210116, PGMIO_INCOMPATIBLE_SFL_IP, "Current version of the Serial FlashLoader does not support LCVS%1!d! configuration device", (int d1), (d1)) \
    X(E, e_cvp_not_enabled, 210123, PGMIO_CVP_NOT_ENABLED, "SOF %1!s! for device %2!s! is not compiled for CvP.", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(E, e_partial_missing_file, 210126, PGMIO_PARTIAL_MISSING_FILE, "Can't locate programming file %1!s!", (const std::string& s1), (s1)) \
    X(W, w_use_new_path, 11655, PGMIO_USE_NEW_PATH, "Can't locate programming file %1!s! in %2!s!. Found and loaded programming file %3!s! from the current Chain Description File directory %4!s!", (const std::string& s1, const std::string& s2, const std::string& s3, const std::string& s4), (s1, s2, s3, s4)) \
    X(W, w_isw_update, 11713, PGMIO_ISW_UPDATE, "The configuration of the Hard Processor Subsystem (HPS) within this design has changed.\nThe Preloader software that initializes the HPS requires an update.\nUsing %1!s!, run the Quenmark to update your Preloader software", (const std::string& s1), (s1)) \
    X(W, w_disable_unsupported_feature, 11957, PGMIO_DISABLE_UNSUPPORTED_FEATURE, "%1!s! is currently not supported on this device and will be disabled", (const std::string& s1), (s1)) \
    X(W, w_signature_too_many_sof_items, 12979, PGMIO_SIGNATURE_TOO_MANY_SOF_ITEMS, "Bitstream signature generation does not support multiple SOF data items. No authentication report will be generated for configuration device file %1!s!", (const std::string& s1), (s1)) \
    X(W, w_invalid_ufm_source, 16066, PGMIO_INVALID_UFM_SOURCE, "%1!s! is invalid User Flash Memory (UFM) source. First page UFM will be chosen", (const std::string& s1), (s1)) \
    X(W, w_encrypted_pof_warning, 16259, PGMIO_ENCRYPTED_POF_WARNING, "Encrypted Programmer Object File only option had been enabled. However you do not encrypt all pages bitstream", (), ()) \
    X(W, w_bad_pof_warning, 16269, PGMIO_BAD_POF_WARNING, "%1!s! is detected as bad POF", (const std::string& s1), (s1)) \
    X(W, w_fault_injection_info, 16387, PGMIO_FAULT_INJECTION_INFO, "Inject fault at SOF frame %1!d!, bit(s): %2!s!\n\t\tBS frame %3!d!, bit(s): %4!s!\n\t\tEDCRC frame %5!d!, bit(s): %6!s!", (int d1, const std::string& s2, int d3, const std::string& s4, int d5, const std::string& s6), (d1, s2, d3, s4, d5, s6)) \
    X(W, w_update_option_bit, 16392, PGMIO_UPDATE_OPTION_BIT, "Update %1!s! option bit to value: %2!s!", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(W, w_dual_images_contains_diff_jtag_user_code, 18385, PGMIO_DUAL_IMAGES_CONTAINS_DIFF_JTAG_USER_CODE, "Programming Object File contains dual images, with different JTAG user codes 0x%1!08X! and 0x%2!08X!. If you require a common JTAG user code for both images, change the JTAG user code in the General tab of the Device and Pin Options dialog box.", (unsigned int x1, unsigned int x2), (x1, x2)) \
    X(W, w_olvan10_por_scheme_setting_warning, 18707, PGMIO_OLVAN10_POR_SCHEME_SETTING_WARNING, "The Power On Reset scheme value has been changed to \"Instant ON\", because the previous setting \"%1!s!\" is not supported by Olvan 10 device.", (const std::string& s1), (s1)) \
    X(W, w_hps_iocsr_early_io_release_option_not_set, 18879, PGMIO_HPS_IOCSR_EARLY_IO_RELEASE_OPTION_NOT_SET, "SOF %1!s! for device %2!s! is not compiled with Early I/O Release option set", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(W, w_hps_iocsr_early_io_release_option_set, 18880, PGMIO_HPS_IOCSR_EARLY_IO_RELEASE_OPTION_SET, "Generate combined bitstream. However SOF %1!s! for device %2!d! is compiled with Early I/O Release option set. Please use -hps option to generate split bitstream if desired", (const std::string& s1, int d2), (s1, d2)) \
    X(W, w_ed_clk_div_updated, 18890, PGMIO_ED_CLK_DIV_UPDATED, "The CRC error detection clock divisor has been changed to %2!d!, because the previous divisor %1!d! is not supported by the current device.", (int d1, int d2), (d1, d2)) \
    X(W, w_mismatch_on_prog_mode_warning, 19185, PGMIO_MISMATCH_ON_PROG_MODE_WARNING, "Programming mode (%1!s!) in SOF file of device %2!s! is mismatched with selected programming mode (%3!s!).", (const std::string& s1, const std::string& s2, const std::string& s3), (s1, s2, s3)) \
    X(W, w_device_does_not_support_ostrel_ru_mode, 19203, PGMIO_DEVICE_DOES_NOT_SUPPORT_OSTREL_RU_MODE, "'Configure device from CFM0 only' option has been turned on in Programming Object File, but the target device does not support this feature. The target device will ignore this option.", (), ()) \
    X(W, w_bitasm_warning_msg, 19729, PGMIO_BITASM_WARNING_MSG, "%1!s!", (const std::string& s1), (s1)) \
    X(W, w_force_disable_cvp, 20526, PGMIO_FORCE_DISABLE_CVP, "SOF %1!s! for device %2!s! is compiled with HPS First configuration order option. The CvP feature will be disabled.", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(W, w_warning_signed_with_dap_enabled, 20557, PGMIO_WARNING_SIGNED_WITH_DAP_ENABLED, "The SRAM Object File %1!s! is signed, and the HPS Debug Access Port (DAP) has been enabled. No integrity claim could be made with HPS DAP enabled. After usage, this generated bitstream should be properly disposed and preferably, its signing key should be cancelled to guarantee no open access for the silicon. The options to enable HPS DAP will have different behavior in future releases.", (const std::string& s1), (s1)) \
    X(W, w_duplicate_unique_fuse_ccert, 22101, PGMIO_DUPLICATE_UNIQUE_FUSE_CCERT, "Ignore FUSE compact certificate file '%1!s!'. A FUSE compact certificate file subtype %2!s! with the same counter value already exists.", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(W, w_incomplete_bitstream_generation, 23080, PGMIO_INCOMPLETE_BITSTREAM_GENERATION, "Incomplete bitstream is used in the programming file generation. As a result, the generated programming file may not configure correctly on the device.", (), ()) \
    X(W, w_cant_fit_asm, 210053, PGMIO_CANT_FIT_ASM, "Size of device data exceeds memory capacity of configuration device", (), ()) \
    X(W, w_illegal_freq_settings, 210054, PGMIO_ILLEGAL_FREQ_SETTINGS, "Clock frequency or clock divisor has illegal value", (), ()) \
    X(W, w_illegal_file_type_requested, 210056, PGMIO_ILLEGAL_FILE_TYPE_REQUESTED, "Device %1!s! does not support %2!s! file type", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(W, w_cfg_dev_do_not_support_update, 210059, PGMIO_CFG_DEV_DO_NOT_SUPPORT_UPDATE, "Configuration device %1!s! does not support remote or local update", (const std::string& s1), (s1)) \
    X(W, w_cant_use_clkusr_in_pgmr, 210060, PGMIO_CANT_USE_CLKUSR_IN_PGMR, "CLKUSR option turned off for programming", (), ()) \
    X(W, w_hex_file_not_word_align, 210094, PGMIO_HEX_FILE_NOT_WORD_ALIGN, "The HEX file %1!s! located in the Main Block is not aligned on a 16-bit boundary", (const std::string& s1), (s1)) \
    X(W, w_device_cannot_be_fully_addressed, 210104, PGMIO_DEVICE_CANNOT_BE_FULLY_ADDRESSED, "Size of configuration device exceeds addressing capacity of controller", (), ()) \
    X(W, w_pgmio_asm_device_mismatch, 210105, PGMIO_PGMIO_ASM_DEVICE_MISMATCH, "Configuration device %2!s! cannot configure device %1!s!. POF file will not be generated.", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(W, w_diii_sof_advisory, 210107, PGMIO_DIII_SOF_ADVISORY, "Programming file %1!s! was produced by a version of the Tessaly Zenit software that has a known issue for %2!s! devices.", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(W, w_pgmio_flipping_bit, 210113, PGMIO_PGMIO_FLIPPING_BIT, "Inserting error at bit %1!d! in frame %2!d!.", (int d1, int d2), (d1, d2)) \
    X(W, w_pgmio_flipping_d4_bit, 210114, PGMIO_PGMIO_FLIPPING_D4_BIT, "Inserting error at bit %1!d! in frame %2!d!.  This bit is in a redundancy frame and will not be detected by the CRC error detection block.", (int d1, int d2), (d1, d2)) \
    X(W, w_device_database_not_install, 210120, PGMIO_DEVICE_DATABASE_NOT_INSTALL, "%1!s! information is incomplete. The ISP clamp functionality will be disabled.", (const std::string& s1), (s1)) \
    X(W, w_first_page_address_not_used, 290001, PGMIO_FIRST_PAGE_ADDRESS_NOT_USED, "The address %2!s! given for page %1!s! is not used: the first page is placed automatically, at address %3!s!", (const std::string& s1, const std::string& s2, const std::string& s3), (s1, s2, s3)) \
    X(W, w_fixed_initialization_vector, 290002, PGMIO_FIXED_INITIALIZATION_VECTOR, "Output file %1!s! is encrypted under a fixed initialization vector, set by %2!s! in regression-test mode: files encrypted so under one key share their key stream. Use it for tests only.", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(W, w_using_ini_specified_security_setting, 290003, PGMIO_USING_INI_SPECIFIED_SECURITY_SETTING, "The tessaly.ini file specifies %1!s! = %2!s!: %3!s!", (const std::string& s1, const std::string& s2, const std::string& s3), (s1, s2, s3)) \
    X(W, w_ini_setting_value_not_taken, 290004, PGMIO_INI_SETTING_VALUE_NOT_TAKEN, "The tessaly.ini file specifies %1!s! = %2!s!, which is none of its values (%3!s!): %4!s!", (const std::string& s1, const std::string& s2, const std::string& s3, const std::string& s4), (s1, s2, s3, s4)) \
    X(I, i_adv_seu_detection_region_sensitivity_percent, 11626, PGMIO_ADV_SEU_DETECTION_REGION_SENSITIVITY_PERCENT, "%1!d!% of device bits are critical for ASD region %2!d!", (int d1, int d2), (d1, d2)) \
    X(I, i_adv_seu_detection_compressed_data_size, 11681, PGMIO_ADV_SEU_DETECTION_COMPRESSED_DATA_SIZE, "Advanced SEU Detection data for the current design is compressed to %1!d! bytes.", (int d1), (d1)) \
    X(I, i_adv_seu_detection_sensitivity_percent_total, 11715, PGMIO_ADV_SEU_DETECTION_SENSITIVITY_PERCENT_TOTAL, "%1!d!% of device bits are design critical bits, with some bits shared across the %2!d! ASD regions.", (int d1, int d2), (d1, d2)) \
    X(I, i_no_isw_update, 11878, PGMIO_NO_ISW_UPDATE, "Hard Processor Subsystem configuration has not changed and a Preloader software update is not required", (), ()) \
    X(I, i_display_pr_write_count, 13211, PGMIO_DISPLAY_PR_WRITE_COUNT, "The pr_write_count parameter value is %1!d!", (int d1), (d1)) \
    X(I, i_display_pr_bitstream_framesize, 13212, PGMIO_DISPLAY_PR_BITSTREAM_FRAMESIZE, "The PR bitstream framesize value is %1!d!", (int d1), (d1)) \
    X(I, i_display_prpof_id, 14757, PGMIO_DISPLAY_PRPOF_ID, "The PR bitstream ID is %1!s!", (const std::string& s1), (s1)) \
    X(I, i_isp_source_image, 16298, PGMIO_ISP_SOURCE_IMAGE, "Programming file uses ISP settings from %1!s! image", (const std::string& s1), (s1)) \
    X(I, i_hlk_file_created, 17867, PGMIO_HLK_FILE_CREATED, "Created HLK file %1!s!", (const std::string& s1), (s1)) \
    X(I, i_edcrc_disabled, 17909, PGMIO_EDCRC_DISABLED, "Error detection has been disabled", (), ()) \
    X(I, i_rpd_file_info, 19494, PGMIO_RPD_FILE_INFO, "Raw Programming Data File %1!s! contains configuration device programming data for file %2!s!", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(I, i_bitasm_info_msg, 19848, PGMIO_BITASM_INFO_MSG, "%1!s!", (const std::string& s1), (s1)) \
    X(I, i_file_created, 20397, PGMIO_FILE_CREATED, "Created %1!s! file %2!s!", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(I, i_helper_rbf_file_created, 20545, PGMIO_HELPER_RBF_FILE_CREATED, "Created %1!s! programming helper image RBF file %2!s!", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(I, i_skip_encryption_finalization, 20595, PGMIO_SKIP_ENCRYPTION_FINALIZATION, "The generated bitstream for the file %1!s! will only be partially encrypted.", (const std::string& s1), (s1)) \
    X(I, i_skip_signing, 20596, PGMIO_SKIP_SIGNING, "The generated bitstream for the file %1!s! will not be signed.", (const std::string& s1), (s1)) \
    X(I, i_puf_activation_error_bit_rate, 21593, PGMIO_PUF_ACTIVATION_ERROR_BIT_RATE, "PUF reliability diagnostic score is %1!d!", (int d1), (d1)) \
    X(I, i_specify_signed_certificate_generation_options, 21850, PGMIO_SPECIFY_SIGNED_CERTIFICATE_GENERATION_OPTIONS, "Specify hky_file and pem_file options to generate a signed certificate.", (), ()) \
    X(I, i_map_file_info, 210033, PGMIO_MAP_FILE_INFO, "Memory Map File %1!s! contains memory usage information for file %2!s!", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(I, i_forcing_gen_bitstream, 210062, PGMIO_FORCING_GEN_BITSTREAM, "Design compiled for %1!s! device, but tessaly.ini file specifies use of %2!s! bitstream", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(I, i_using_ini_specified_tck_frequency, 210063, PGMIO_USING_INI_SPECIFIED_TCK_FREQUENCY, "tessaly.ini file specifies use of %1!s! instead of %2!s! for current JTAG chain", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(I, i_unknown_tag_encountered, 210095, PGMIO_UNKNOWN_TAG_ENCOUNTERED, "Encountered unknown file construct (%1!s!) in file %2!s!", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(I, i_using_ini_specified_post_chain_padding, 210096, PGMIO_USING_INI_SPECIFIED_POST_CHAIN_PADDING, "The tessaly.ini file specifies the use of %1!d! pad byte(s) instead of %2!d! pad byte(s) for the current bitstream conversion", (int d1, int d2), (d1, d2)) \
    X(I, i_using_ini_specified_plc_fine_tuing, 210097, PGMIO_USING_INI_SPECIFIED_PLC_FINE_TUING, "The tessaly.ini file specifies a program length count adjustment of %1!d! bit(s).  The program length count for the current bitstream conversion is 0x%2!X! instead of 0x%3!X!", (int d1, unsigned int x2, unsigned int x3), (d1, x2, x3)) \
    X(I, i_condone_error_checks_disabled, 210098, PGMIO_CONDONE_ERROR_CHECKS_DISABLED, "Active Serial/Parallel mode CONF_DONE pin error check is disabled", (), ()) \
    X(I, i_using_ini_specified_cram_crc_value, 210099, PGMIO_USING_INI_SPECIFIED_CRAM_CRC_VALUE, "The tessaly.ini file specifies the CRAM CRC value of 0x%1!X!, overriding the true CRAM CRC value of 0x%2!X!", (unsigned int x1, unsigned int x2), (x1, x2)) \
    X(I, i_using_ini_specified_device_id_value, 210100, PGMIO_USING_INI_SPECIFIED_DEVICE_ID_VALUE, "The tessaly.ini file specifies a Device ID value of 0x%1!X!, overriding the true Device ID value of 0x%2!X!", (unsigned int x1, unsigned int x2), (x1, x2)) \
    X(I, i_generate_cb_emulator_files, 210101, PGMIO_GENERATE_CB_EMULATOR_FILES, "The tessaly.ini file enables Control Block Emulator file generation", (), ()) \
    X(I, i_cb_emulator_file_name, 210102, PGMIO_CB_EMULATOR_FILE_NAME, "Generating CB Emulator files: %1!s! and %2!s!", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(I, i_adv_seu_detection_data_size, 210109, PGMIO_ADV_SEU_DETECTION_DATA_SIZE, "Advanced SEU Detection data size is %1!d! bytes", (int d1), (d1)) \
    X(I, i_adv_seu_detection_sensitivity_percent, 210110, PGMIO_ADV_SEU_DETECTION_SENSITIVITY_PERCENT, "Device has %1!d!% critical bits", (int d1), (d1)) \
    X(I, i_creating_jam_jbc_files, 210117, PGMIO_CREATING_JAM_JBC_FILES, "Created JAM or JBC file for the specified chain: %1!s!", (const std::string& s1), (s1)) \
    X(I, i_ekp_file_created, 210118, PGMIO_EKP_FILE_CREATED, "Created EKP file %1!s!", (const std::string& s1), (s1)) \
    X(I, i_data_integrity_tamper_protection_enabled, 210119, PGMIO_DATA_INTEGRITY_TAMPER_PROTECTION_ENABLED, "EKP file %1!s! sets the tamper protection bit", (const std::string& s1), (s1)) \
    X(O, o_remote_update_invalid_pages, 11080, PGMIO_REMOTE_UPDATE_INVALID_PAGES, "Multiple remote update factory pages detected", (), ()) \
    X(O, o_invalid_asc_prog_file, 12947, PGMIO_INVALID_ASC_PROG_FILE, "Active Serial programming file %1!s! is either outdated or a examined file", (const std::string& s1), (s1)) \
    X(O, o_exceed_supported_address_range, 14994, PGMIO_EXCEED_SUPPORTED_ADDRESS_RANGE, "%1!s! does not support address beyond %2!s!Mb", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(O, o_address_across_die, 14995, PGMIO_ADDRESS_ACROSS_DIE, "%1!s! does not support burst read across different flash die.", (const std::string& s1), (s1)) \
    X(O, o_unsupported_multiple_sof_page, 16046, PGMIO_UNSUPPORTED_MULTIPLE_SOF_PAGE, "The compiled configuration mode %1!s! does not support multiple pages", (const std::string& s1), (s1)) \
    X(O, o_inconsistent_internal_configuration_devices, 16047, PGMIO_INCONSISTENT_INTERNAL_CONFIGURATION_DEVICES, "Detected device %1!s! which is inconsistent with the added device %2!s!", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(O, o_configuration_scheme_do_not_support_update, 16048, PGMIO_CONFIGURATION_SCHEME_DO_NOT_SUPPORT_UPDATE, "The compiled configuration mode %1!s! does not support %2!s!", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(O, o_configuration_scheme_missing_page, 16049, PGMIO_CONFIGURATION_SCHEME_MISSING_PAGE, "The compiled configuration mode %1!s! must have %2!d! page(s) of data", (const std::string& s1, int d2), (s1, d2)) \
    X(O, o_device_does_not_support_specified_mode, 16051, PGMIO_DEVICE_DOES_NOT_SUPPORT_SPECIFIED_MODE, "Device %1!s! does not support %2!s! scheme", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(O, o_invalid_page_number, 16053, PGMIO_INVALID_PAGE_NUMBER, "Page %1!s! should have page_flags of %2!d! instead of %3!d!", (const std::string& s1, int d2, int d3), (s1, d2, d3)) \
    X(O, o_duplicate_page_name, 16054, PGMIO_DUPLICATE_PAGE_NAME, "Found duplicate or invalid name for %1!s! with page_flags of %2!d!", (const std::string& s1, int d2), (s1, d2)) \
    X(O, o_inconsistent_encryption_key, 16258, PGMIO_INCONSISTENT_ENCRYPTION_KEY, "The specified design security keys are not consistent among multiple pages bitstream", (), ()) \
    X(O, o_fail_to_generate_fif_file, 17949, PGMIO_FAIL_TO_GENERATE_FIF_FILE, "Can't create Fault Injection File. Verify that you are using the uncompressed Raw Binary File.", (), ()) \
    X(O, o_mismatch_on_prog_mode, 19114, PGMIO_MISMATCH_ON_PROG_MODE, "Programming mode (%1!s!) in configuration file (%2!s!) of device %3!s! is mismatched with selected programming mode (%4!s!).", (const std::string& s1, const std::string& s2, const std::string& s3, const std::string& s4), (s1, s2, s3, s4)) \
    X(O, o_invalid_bin_file, 20042, PGMIO_INVALID_BIN_FILE, "File %1!s! is not a valid binary file", (const std::string& s1), (s1)) \
    X(O, o_invalid_page_number_for_device, 210011, PGMIO_INVALID_PAGE_NUMBER_FOR_DEVICE, "Configuration device %1!s! does not support multiple pages", (const std::string& s1), (s1)) \
    X(O, o_invalid_page_number_for_file, 210013, PGMIO_INVALID_PAGE_NUMBER_FOR_FILE, "Raw Binary Files and Tabular Text Files do not support multiple pages", (), ()) \
    X(O, o_device_mismatch, 210014, PGMIO_DEVICE_MISMATCH, "Configuration device %2!s! cannot configure device %1!s!", (const std::string& s1, const std::string& s2), (s1, s2)) \
    X(O, o_no_file_name, 210019, PGMIO_NO_FILE_NAME, "Illegal output file name", (), ()) \
    X(O, o_no_sof_file, 210020, PGMIO_NO_SOF_FILE, "SOF Data item missing input file", (), ()) \
    X(O, o_cant_fit, 210021, PGMIO_CANT_FIT, "Size of file(s) in %1!s! exceeds memory capacity", (const std::string& s1), (s1)) \
    X(O, o_invalid_pages, 210022, PGMIO_INVALID_PAGES, "SOF Data items must have unique page numbers", (), ()) \
    X(O, o_invalid_mode_for_device, 210023, PGMIO_INVALID_MODE_FOR_DEVICE, "Configuration device %1!s! cannot be used with selected programming mode", (const std::string& s1), (s1)) \
    X(O, o_invalid_mode_for_file, 210024, PGMIO_INVALID_MODE_FOR_FILE, "%1!s! programming file type does not support selected programming mode", (const std::string& s1), (s1)) \
    X(O, o_device_does_not_support_mode, 210025, PGMIO_DEVICE_DOES_NOT_SUPPORT_MODE, "Device %1!s! does not support selected mode", (const std::string& s1), (s1)) \
    X(O, o_only_sof_file, 210028, PGMIO_ONLY_SOF_FILE, "Can't add file %1!s! to SOF Data", (const std::string& s1), (s1)) \
    X(O, o_multiple_hex_files, 210029, PGMIO_MULTIPLE_HEX_FILES, "Bottom Boot Data item and Main Block Data item can each contain only one Hexadecimal (Kovar-Format) File", (), ()) \
    X(O, o_invalid_abs_addr, 210030, PGMIO_INVALID_ABS_ADDR, "Hexadecimal (Kovar-Format) File data overlaps SRAM Object File data", (), ()) \
    X(O, o_invalid_setting_for_hexpof_file, 210037, PGMIO_INVALID_SETTING_FOR_HEXPOF_FILE, "Can't create Hexadecimal (Kovar-Format) Output File for %1!s! -- invalid Programmer Object File", (const std::string& s1), (s1)) \
    X(O, o_unrecognized_adapter, 210038, PGMIO_UNRECOGNIZED_ADAPTER, "Adapter not recognized", (), ()) \
    X(O, o_invalid_cfg_device_for_rmt_upd, 210044, PGMIO_INVALID_CFG_DEVICE_FOR_RMT_UPD, "Configuration device %1!s! does not support remote or local update", (const std::string& s1), (s1)) \
    X(O, o_missing_remote_update_file, 210045, PGMIO_MISSING_REMOTE_UPDATE_FILE, "SRAM Object File does not have %1!s! turned on", (const std::string& s1), (s1)) \
    X(O, o_no_old_pof_file, 210046, PGMIO_NO_OLD_POF_FILE, "Assign a Programmer Object File to the POF Data item", (), ()) \
    X(O, o_non_rmt_upd_pof, 210047, PGMIO_NON_RMT_UPD_POF, "Programmer Object File does not have %1!s! update turned on", (const std::string& s1), (s1)) \
    X(O, o_cfg_device_dont_sup_ru, 210048, PGMIO_CFG_DEVICE_DONT_SUP_RU, "Configuration device %1!s! does not support remote or local update", (const std::string& s1), (s1)) \
    X(O, o_cannt_generate_diff_file, 210049, PGMIO_CANNT_GENERATE_DIFF_FILE, "Programmer Object File is corrupted", (), ()) \
    X(O, o_output_file_format_not_supported, 210050, PGMIO_OUTPUT_FILE_FORMAT_NOT_SUPPORTED, "Can't support remote update difference file with file extension %1!s!", (const std::string& s1), (s1)) \
    X(O, o_both_remote_local_found, 210052, PGMIO_BOTH_REMOTE_LOCAL_FOUND, "File cannot contain SRAM Object Files with both remote update and local update enabled", (), ()) \
    X(O, o_duplicate_device, 210055, PGMIO_DUPLICATE_DEVICE, "Device name %1!s! already exists", (const std::string& s1), (s1)) \
    X(O, o_local_update_page_settings, 210057, PGMIO_LOCAL_UPDATE_PAGE_SETTINGS, "Page settings for Programmer Object File for Local Update are illegal", (), ()) \
    X(O, o_hex_data_in_main_block, 210058, PGMIO_HEX_DATA_IN_MAIN_BLOCK, "Programmer Object File cannot contain Hexadecimal (Kovar Format) File in Main Block Data item and SRAM Object File with either remote update enabled or local update enabled in SOF Data item", (), ()) \
    X(O, o_cof_parse_error, 210061, PGMIO_COF_PARSE_ERROR, "Illegal value or string encountered while parsing Conversion Setup File", (), ()) \
    X(O, o_data_overlap, 210064, PGMIO_DATA_OVERLAP, "The requested address range for page %1!s! (%2!s!) overlaps with the address range for page %3!s! (%4!s!)", (const std::string& s1, const std::string& s2, const std::string& s3, const std::string& s4), (s1, s2, s3, s4)) \
    X(O, o_invalid_setting_for_lcvsbin_file, 210065, PGMIO_INVALID_SETTING_FOR_LCVSBIN_FILE, "Can't create Raw Programming Data File -- Programmer Object File does not contain serial configuration device", (), ()) \
    X(O, o_invalid_addr_specified, 210067, PGMIO_INVALID_ADDR_SPECIFIED, "Page start address %2!X! and size %4!d! do not match original page start address %1!X! and size %3!d!", (unsigned int x1, unsigned int x2, int d3, int d4), (x1, x2, d3, d4)) \
    X(O, o_invalid_block_addr, 210068, PGMIO_INVALID_BLOCK_ADDR, "Page start address %1!X! is not a valid block address for the %2!s! flash device", (unsigned int x1, const std::string& s2), (x1, s2)) \
    X(O, o_local_update_should_have_two_pages, 210069, PGMIO_LOCAL_UPDATE_SHOULD_HAVE_TWO_PAGES, "Programmer Object File for Local Update must use both page 0 and page 1", (), ()) \
    X(O, o_bad_addr_specified, 210070, PGMIO_BAD_ADDR_SPECIFIED, "Start and/or end address exceeds memory size", (), ()) \
    X(O, o_pgmio_jtag_define_device_error, 210071, PGMIO_PGMIO_JTAG_DEFINE_DEVICE_ERROR, "Can't add user-defined device to JTAG server -- internal error code %1!d! occurred", (int d1), (d1)) \
    X(O, o_sfl_hlpr_device_missing, 210080, PGMIO_SFL_HLPR_DEVICE_MISSING, "Serial Flash Loader device is missing", (), ()) \
    X(O, o_illegal_hlpr_device, 210081, PGMIO_ILLEGAL_HLPR_DEVICE, "Device %1!s! does not support Serial Flash Loader scheme", (const std::string& s1), (s1)) \
    X(O, o_pgmio_cmp_enc_not_allowed_in_fpp, 210084, PGMIO_PGMIO_CMP_ENC_NOT_ALLOWED_IN_FPP, "Compression and encryption not supported in Fast Passive Parallel mode when using LCV16, LCV8, or LCV4 configuration devices and Dravon II devices", (), ()) \
    X(O, o_invalid_start_addr_specified, 210090, PGMIO_INVALID_START_ADDR_SPECIFIED, "Page start address %2!X! do not match original page start address %1!X!", (unsigned int x1, unsigned int x2), (x1, x2)) \
    X(O, o_compression_failed, 210091, PGMIO_COMPRESSION_FAILED, "Compressed data size is greater than the uncompressed data size. Turn off the compression for enhanced configuration device.", (), ()) \
    X(O, o_bad_option_address, 210092, PGMIO_BAD_OPTION_ADDRESS, "Option address specified (%1!s!) overlaps with the %4!s! data in page %2!s! (%3!s!) of the flash device", (const std::string& s1, const std::string& s2, const std::string& s3, const std::string& s4), (s1, s2, s3, s4)) \
    X(O, o_illegal_option_address, 210093, PGMIO_ILLEGAL_OPTION_ADDRESS, "Illegal option address value specified.", (), ()) \
    X(O, o_invalid_hex_file, 210103, PGMIO_INVALID_HEX_FILE, "File %1!s! is not a valid Hexadecimal (Kovar-Format) File", (const std::string& s1), (s1)) \
    X(O, o_invalid_page_number_for_target_device, 210106, PGMIO_INVALID_PAGE_NUMBER_FOR_TARGET_DEVICE, "Target device %1!s! does not support multiple pages", (const std::string& s1), (s1)) \
    X(O, o_bad_nrb_address, 210121, PGMIO_BAD_NRB_ADDRESS, "NAND flash reserved block address specified (%1!s!) overlaps with the %4!s! data in page %2!s! (%3!s!) of the flash device", (const std::string& s1, const std::string& s2, const std::string& s3, const std::string& s4), (s1, s2, s3, s4)) \
    X(O, o_illegal_configuration_scheme_device_chain, 210124, PGMIO_ILLEGAL_CONFIGURATION_SCHEME_DEVICE_CHAIN, "%1!s! configuration mode does not support cascaded device chain", (const std::string& s1), (s1)) \
    X(O, o_discontinued_device, 210125, PGMIO_DISCONTINUED_DEVICE, "Configuration device %1!s! has been discontinued.", (const std::string& s1), (s1)) \
    X(YN, yn_crc_mismatch, 210003, PGMIO_CRC_MISMATCH, "JEDEC STAPL Format File, Jam STAPL Byte Code 2.0 File, SRAM Object File, or Programmer Object File contains cyclic redundancy check code %1!x! that does not match expected CRC code %2!x!. Do you want to ignore CRC code and add file to JTAG chain?", (unsigned int x1, unsigned int x2), (x1, x2))

// clang-format on

// One catalog row as data, for the id registrar and for checks over the
// whole catalog.
struct PGMIO_MSG_ENTRY {
    // The entry is a plain aggregate filled by position, so the order of these fields must match
    // the order of the values in PGMIO_MSG_ENTRY_ROW. The severity and the id differ in type from
    // their neighbours, but the five fields after them are all const char*: swapping two of those
    // in only one of the two places still compiles and puts, say, the key where the name belongs.
    // Move a field here and in the row macro together.
    MSG_SEVERITY severity;
    // Taken as the bare literal of the row, so 210026 in the table is 210026 here. Brace
    // initialization rejects narrowing, which means a negative id or one too large for unsigned
    // int stops the build instead of wrapping. Ids ascend only within one severity: the errors end
    // at 210126 and the first warning starts again at 11655, so a binary search by id over the
    // whole array would miss rows. Scan the array, or search inside one severity's run.
    unsigned int id;
    // Not a unique handle by itself: PGMIO_PGMIO_ASM_DEVICE_MISMATCH stands in the table twice, as
    // error 210018 and as warning 210105. Code that looks a message up by text should use the key,
    // where the severity letters tell the two apart. Like the other strings here it is a string
    // literal with static storage: an entry owns nothing, copying one copies pointers, and nothing
    // may free them. Compare contents, not pointer values.
    const char* name;     // id name, "PGMIO_CRC_ERROR"
    // Built from two adjacent literals that the compiler joins with no separator, so error 210026
    // gives "E" and "PGMIO_CRC_ERROR", hence "EPGMIO_CRC_ERROR". The prefix is not one fixed
    // character: the yes/no question gives "YNPGMIO_CRC_MISMATCH". To get back to the id name use
    // the name field, or strip as many letters as the severity has, never just the first one.
    const char* key;      // severity letters + id name, "EPGMIO_CRC_ERROR"
    // The same FACTORY column that pgmio_msg.h pastes into the function's declaration is turned
    // into a string here, so the string and the function's name follow one cell of the table. The
    // "pgmio_msg_" prefix, however, is written out in both macros, and a change to it has to be
    // made in both. The severity letter inside the factory name (the e_ of e_crc_error) is part of
    // that cell; neither macro derives it from SEV or compares the two.
    const char* factory;  // "pgmio_msg_e_crc_error"
    // The number of placeholders is not the number of parameters, and their order in the text is
    // free. Message 21739 shows %1!s! twice for its single parameter, and 210018 shows %2!s!
    // before %1!s!. A percent sign need not start a placeholder either: 11626 begins "%1!d!% of
    // device bits", where the second percent is plain text. A check against the parameters must
    // therefore collect the distinct numbers that are followed by a !form!. Escapes are already
    // resolved, so 11713 holds real newlines.
    const char* text;
    // The text keeps the outer parentheses of the column: error 16353 gives "(const std::string&
    // s1, int d2, const std::string& s3, const std::string& s4)", and a message without parameters
    // gives "()", not an empty string. Since none of the types used contains a comma, the
    // parameter count is the commas plus one, except for "()", which is zero. A field added after
    // this one but not to the row macro would be silently zero or null in each entry, because an
    // aggregate accepts missing trailing values.
    const char* params;   // the factory's parameter list as written
};

// The row macro pastes the SEV letters onto PGMIO_MSG_SEVERITY_, and the joined name is then
// scanned again and replaced by the enumerator. For error 210026 that runs from E to
// PGMIO_MSG_SEVERITY_E to MSG_SEVERITY::ERROR. The step through these names is needed because the
// table's letters are not the enumerators' names. A new kind of severity in the table needs its
// own definition here, or the pasted name stays an unknown identifier and the array does not
// compile.
#define PGMIO_MSG_SEVERITY_E MSG_SEVERITY::ERROR
// Warnings share some id names with errors, so this letter is what separates their keys: 210018
// becomes "EPGMIO_PGMIO_ASM_DEVICE_MISMATCH" and 210105 "WPGMIO_PGMIO_ASM_DEVICE_MISMATCH".
// Turning a warning into an error therefore means changing the SEV column, the letter in the
// factory name and the calls of that factory, and it changes the key as well.
#define PGMIO_MSG_SEVERITY_W MSG_SEVERITY::WARNING
#define PGMIO_MSG_SEVERITY_I MSG_SEVERITY::INFO
// The table and the keys carry the single letter O, while the enumerator is spelled out: message
// 210021 has the key "OPGMIO_CANT_FIT" and the severity OK_PROMPT. Select prompts by the severity
// field and not by the first letter of the key.
#define PGMIO_MSG_SEVERITY_O MSG_SEVERITY::OK_PROMPT
// The one severity with two letters, used by a single row, 210003, which is also the last row of
// the table. These five definitions are not undefined after the array, unlike the row macro, so
// they stay visible to every source that includes this header, and their names must not be reused
// for something else there.
#define PGMIO_MSG_SEVERITY_YN MSG_SEVERITY::YES_NO

// Turns one row into one array element; the closing comma separates it from the next, and the
// comma left after the last row is allowed in a braced list. Row 210026 becomes
// {MSG_SEVERITY::ERROR, 210026, "PGMIO_CRC_ERROR", "EPGMIO_CRC_ERROR", "pgmio_msg_e_crc_error",
// "File %1!s! is corrupted", "(const std::string& s1)"}. PARAMS and ARGS count as one macro
// argument each only because they are parenthesized, which hides their inner commas. ARGS has to
// be accepted, since the catalog passes seven arguments, but an entry does not keep it.
#define PGMIO_MSG_ENTRY_ROW(sev, fn, id, name, text, params, args) \
    PGMIO_MSG_ENTRY{PGMIO_MSG_SEVERITY_##sev, id, #name, #sev #name, "pgmio_msg_" #fn, text, #params},

// Handing the row macro's name to the catalog expands each row through it, so the array follows
// the table in content and order and there is no second list to maintain. In the table each row
// but the last must end in a backslash; a row added at the end needs one put on the row before it.
// Being constexpr, the array is ready before any dynamic initializer runs, so static registration
// code may read it. Being inline, it is one object for the whole program. It lists messages
// regardless of any being switched off at run time.
inline constexpr PGMIO_MSG_ENTRY pgmio_msg_catalog[] = {PGMIO_MSG_CATALOG(PGMIO_MSG_ENTRY_ROW)};
// Worked out by the compiler from the array's own type, so it grows with the table and no number
// needs updating. It gives code that holds only a pointer to the first entry the bound it has
// lost; valid indexes run from 0 to one less than this value. The division is exact because an
// array has no gaps between its elements, and sizeof does not read the element it names. The table
// must keep at least one row, since an array of unknown bound cannot be set from an empty list.
inline constexpr std::size_t pgmio_msg_catalog_size = sizeof(pgmio_msg_catalog) / sizeof(pgmio_msg_catalog[0]);

#undef PGMIO_MSG_ENTRY_ROW
