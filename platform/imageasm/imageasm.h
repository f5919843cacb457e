// imageasm: the image assembler that opens the object files of devices whose
// device information sets support_ba_flow (stand-in).
//
// The assembler hands out opaque reader handles; a configuration image that
// holds one releases it when it is destroyed (BITASM_MGR::delete_sof_reader_ptr).
// The stand-in counts the handles alive, so tests can show that every handle
// issued is released.
//
// What the stand-in reads (docs/imageasm.md):
//  - object files and write-back files are tagged containers (header, then
//    tag/length packets, plain or gzip); it takes DEVICE_NAME (tag 2), the
//    32-bit PROG_MODE (tag 52, published as "prog_mode") and SLD_DATA
//    (tag 29). Anything else is refused with a failure kind and detail.
//  - an assembler-features packet (tag 200, our own) carries the file's
//    named values, byte vectors and optionally finished
//    full/periphery data; files whose features disagree with each other are
//    refused with failure kind "invalid".
//  - create_bitstream and create_special_bitstream hand back typed blocks
//    (a firmware descriptor of 8,192 bytes first); the descriptor editors
//    write pointers, counts and preview bytes at fixed offsets.
//  - raw binary files are recognised by a small descriptor at their start:
//    "VRBF", one length byte and the device name, one length byte and the
//    type text; analyze_bitstream also reads the analysis block ("VRBX",
//    part number, family, flags, CRC, mode, user code, debug-port split,
//    typed blocks) that may follow it.
//
// Callers: the configuration image's destructor (delete_sof_reader_ptr), the
// object-file reading of assembler-flow devices (get_sof_reader_ptr,
// get_sld_data), the device-file reader (read_asic_writeback_device) and the
// raw-binary precheck (get_rbf_info), the generator bridge's assembler road
// (is_sof_reader_file_match, create_bitstream, create_special_bitstream, the
// descriptor editors), RBF analysis (analyze_bitstream) and engineering
// certificate (get_official_firmware, read_cert_database), the pointer operations of the conversion engine
// (update_cmf_main_image_pointers), the chain element's file information
// (read_legacy_pgm_file), the conversion setup's processor-system SOF and
// the remote-update writers (embedded_bootloader_into_sof).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The named values a file carries (the assembler-features packet,
// docs/imageasm.md). All four maps order names byte-wise.
struct BITASM_FEATURE_INFO {
    std::map<std::string, bool> bools;         // "cvp_capable", "hps_present", ...
    std::map<std::string, uint32_t> values;    // "prog_mode", "crc", ...
    std::map<std::string, uint32_t> enums;     // "hps_config_order", ...
    std::map<std::string, std::vector<uint8_t>> byte_vectors;  // "device_design_hky", ...
};

// Filled by get_sof_reader_ptr while it opens a file.
//
// The maps live in feature_info; values, named_bools and named_enums are the
// names that the chain element's readers have always used for the same maps.
// The record is therefore neither copied nor assigned (a copy would bind
// those names to the source's maps).
struct BITASM_SOF_DEVICE_INFO {
    BITASM_SOF_DEVICE_INFO() = default;
    BITASM_SOF_DEVICE_INFO(const BITASM_SOF_DEVICE_INFO&) = delete;
    BITASM_SOF_DEVICE_INFO& operator=(const BITASM_SOF_DEVICE_INFO&) = delete;

    struct BASIC_INFO {
        bool support_bitasm = false;  // set for every file accepted
        std::string device_name;
    } basic_info;
    BITASM_FEATURE_INFO feature_info;
    // Named 32-bit values of the file ("prog_mode" when the file has one).
    std::map<std::string, uint32_t>& values = feature_info.values;
    // Named booleans ("sof_option_encryption", "cvp_capable", ...) and named
    // enumerated values ("hps_dap_split_mode", ...) of the file.
    std::map<std::string, bool>& named_bools = feature_info.bools;
    std::map<std::string, uint32_t>& named_enums = feature_info.enums;
    // The file's configuration order puts the processor system first
    // ("hps_present" with "hps_config_order" 1).
    bool hps_first = false;
    // Failure texts; a non-empty detail means the file was refused. The
    // bridge reports failure_kind and failure_detail as the assembler's error
    // kind and message.
    std::string failure_message;
    std::string failure_summary;
    std::string failure_kind;
    std::string failure_detail;
};

// One data block of an assembled (or finished) bitstream. Types 1-9 and
// 11-13 (docs/imageasm.md); the assembler never hands out 0, 10 or a type
// above 13. The block owns its bytes; a list of blocks is released by
// clearing it.
struct BITASM_DATA {
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
};
// One action of a provisioning bitstream: the action code and its payload.
// The provisioning builder allocates the records and their payloads.
struct BITASM_JTAG_CMD_DATA {
    uint32_t code = 0;
    std::vector<uint8_t> payload;
    uint32_t size() const { return static_cast<uint32_t>(payload.size()); }
};
// One message of the assembler: kind 0 information, non-zero warning.
struct BITASM_MSG {
    uint32_t kind = 0;
    std::string text;
};

// Data types of BITASM_DATA.
inline constexpr uint32_t BITASM_TYPE_GENERAL = 1;
inline constexpr uint32_t BITASM_TYPE_CMF_DESCRIPTOR = 2;
inline constexpr uint32_t BITASM_TYPE_IO_MAIN = 3;
inline constexpr uint32_t BITASM_TYPE_FPGA_MAIN = 4;
inline constexpr uint32_t BITASM_TYPE_PR_MAIN = 5;
inline constexpr uint32_t BITASM_TYPE_ASIC_MAIN = 6;
inline constexpr uint32_t BITASM_TYPE_HPIO_MAIN = 7;
inline constexpr uint32_t BITASM_TYPE_DCIO_MAIN = 8;
inline constexpr uint32_t BITASM_TYPE_HPS_MAIN = 9;
inline constexpr uint32_t BITASM_TYPE_CERT_MAIN = 11;
inline constexpr uint32_t BITASM_TYPE_FBRC_MAIN = 12;
inline constexpr uint32_t BITASM_TYPE_DPB_MAIN = 13;
// Whether the assembler may hand out data type `type`.
constexpr bool bitasm_is_data_type(uint32_t type) { return type >= 1 && type <= 13 && type != 10; }

// Firmware (CMF) descriptor layout (docs/imageasm.md). Offsets are bytes from
// the descriptor's start; every word is little-endian.
inline constexpr uint32_t BITASM_CMF_DESCRIPTOR_SIZE = 8192;
inline constexpr uint32_t BITASM_CMF_MARKER = 0x62294895;  // first word of a descriptor
inline constexpr uint32_t BITASM_IO_MARKER = 0x97566593;   // first word of an IO main descriptor
inline constexpr uint32_t BITASM_CMF_MAIN_COUNT_OFFSET = 7936;     // 32-bit signed count
inline constexpr uint32_t BITASM_CMF_MAIN_POINTERS_OFFSET = 7944;  // 64-bit pointers
inline constexpr uint32_t BITASM_CMF_MAIN_POINTER_SLOTS = 5;       // up to the decision pointers
inline constexpr uint32_t BITASM_CMF_DECISION_OFFSET = 7984;       // six 64-bit pointers
inline constexpr uint32_t BITASM_CMF_DECISION_SLOTS = 6;
inline constexpr uint32_t BITASM_CMF_PUF_OFFSET = 8032;          // 64-bit pair: copy 0, copy 1
inline constexpr uint32_t BITASM_CMF_FILE_SYSTEM_OFFSET = 8048;  // 64-bit pair: start, 512-byte blocks
inline constexpr uint32_t BITASM_CMF_ALIAS_L1_OFFSET = 8116;     // alias level one flag byte
inline constexpr uint32_t BITASM_CMF_CHIP_SELECT_OFFSET = 8119;  // chip select byte
// The feature-preview editors take the descriptor's bytes from this offset on.
inline constexpr uint32_t BITASM_CMF_PREVIEW_OFFSET = 4096;

// The container tag of the assembler-features packet (our own; a tag the
// container format leaves free). Its payload is made by
// BITASM_MGR::encode_features_packet.
inline constexpr uint16_t BITASM_FEATURES_TAG = 200;

// What an assembler-features packet says (fixture writers and the sample
// maker fill it; the SOF reader reads it back into BITASM_SOF_DEVICE_INFO and
// the two data lists).
struct BITASM_FEATURES {
    BITASM_FEATURE_INFO info;
    std::vector<BITASM_DATA> full_data;       // a finished bitstream ...
    std::vector<BITASM_DATA> periphery_data;  // ... and its periphery part
};

// One recorded call of the assembly side (test API).
struct BITASM_CALL {
    std::string name;               // the member's name
    std::vector<std::string> args;  // its arguments as texts, in order
};

// Analysis of a raw binary file: the device name (empty when the file has no
// descriptor) and the descriptor's type text (such as "PROV").
struct BITASM_RBF_INFO {
    std::string device_name;
    std::string type;
};

class BITASM_MGR {
public:
    // Opens the object file at `path`. Returns a reader handle (non-null when
    // accepted) and fills `info`; on refusal returns null and sets the
    // failure kind and detail. The other arguments are accepted and unused
    // by the stand-in.
    static void* get_sof_reader_ptr(std::string path, std::string companion, BITASM_SOF_DEVICE_INFO* info,
                                    bool swizzle, bool unswizzle, bool allow_embedded,
                                    std::vector<BITASM_DATA>& data, std::vector<BITASM_DATA>& extra_data,
                                    std::vector<BITASM_MSG>& messages, void* external_reader);
    // The debug-hub bytes of an open file: a new[] array the caller frees and
    // its count, or null with count 0 when the file has none.
    static uint8_t* get_sld_data(void* handle, uint32_t* count);
    // Releases a reader handle that the assembler issued. Null does nothing;
    // a pointer the assembler did not issue (or already released) is ignored.
    static void delete_sof_reader_ptr(void* handle);
    // The device name a write-back file names; "" when it names none.
    static std::string read_asic_writeback_device(const std::string& path);
    // Analyses a raw binary file; `flag` is accepted and unused.
    static void get_rbf_info(const std::string& path, BITASM_RBF_INFO& info, bool flag);
    // The file CRC (the TERMINATOR's stored value; 0 when the walk ends
    // before it), creator text and comment text of a programming file in the
    // tagged container layout. False, outputs untouched, for a file that
    // cannot be read as such a container.
    static bool read_legacy_pgm_file(const std::string& path, uint16_t& crc, std::string& creator,
                                     std::string& comment);
    // Embeds the processor-system boot file `boot_path` into the SOF at
    // `sof_path`, writing the result to `new_sof_path` (all full path texts).
    // `error` gets the empty text on success, else why it failed (a SOF or
    // boot file that cannot be read, an output that cannot be written). The
    // stand-in writes the new SOF as a byte copy of the old one, through a
    // temporary file committed at the end: nothing reads an embedded boot
    // loader back.
    static void embedded_bootloader_into_sof(std::string& error, const std::string& sof_path,
                                             const std::string& new_sof_path, const std::string& boot_path);

    // Whether `handle` is a live reader opened on `path` with the companion
    // text `companion`.
    static bool is_sof_reader_file_match(void* handle, const std::string& path, const std::string& companion);

    // Assembles one phase of the design that `reader` holds ("FULL",
    // "FULL|CVP_CAPABLE", "PERIPH|CVP_CAPABLE", "FULL|FPGA_FIRST|CVP_CAPABLE",
    // "FPGA_FIRST", "HPS_FIRST_HPS_PHASE", "HPS_FIRST_FPGA_PHASE", "PR"); the
    // blocks of each phase are in docs/imageasm.md. An unknown phase or a
    // reader the assembler did not issue gives no block and a warning in
    // `messages`. `info` may be null; the flag, id-code words, thread count
    // and compact-certificate file are recorded and otherwise unused.
    static std::vector<BITASM_DATA> create_bitstream(const std::string& device_name, const std::string& device_pcf,
                                                     const std::string& family_pcf, const std::string& path,
                                                     const std::string& fw_source, bool flag, uint32_t idcode0,
                                                     uint32_t idcode1, const std::string& phase,
                                                     BITASM_SOF_DEVICE_INFO* info, void* reader,
                                                     int32_t thread_count, std::vector<BITASM_MSG>& messages,
                                                     const std::string& ccert_file);
    // Assembles a special bitstream of `type` ("asic_writeback", "seu", "ru",
    // "spi", "sdmmc", "cmf_only", "provision"). The replacement text is
    // recorded and handed back in a type-1 block; the JTAG command lists are
    // left as they are. An unknown type gives no block and a warning.
    static std::vector<BITASM_DATA> create_special_bitstream(
        const std::string& device_name, const std::string& device_pcf, const std::string& family_pcf,
        const std::string& fw_source, uint32_t idcode0, uint32_t idcode1, const std::string& type,
        std::vector<BITASM_MSG>& messages, const std::string& replacement, std::vector<std::string>& jtag_commands,
        std::vector<std::string>& jtag_commands2, const std::string& ccert_file);

    // The provisioning form (type "dpb"): the bitstream holds the head
    // texts, id code and mask, replacement text and both action lists in
    // the serialisation of docs/imageasm.md ("Provisioning bitstreams").
    // Any other type is handed to the form above (the lists unused).
    static std::vector<BITASM_DATA> create_special_bitstream(
        const std::string& device_name, const std::string& device_pcf, const std::string& family_pcf,
        const std::string& fw_source, uint32_t idcode0, uint32_t idcode1, const std::string& type,
        std::vector<BITASM_MSG>& messages, const std::string& replacement,
        std::vector<BITASM_JTAG_CMD_DATA*> commands, std::vector<BITASM_JTAG_CMD_DATA*> post_commands,
        const std::string& ccert_file);

    // Descriptor editors. Each takes the descriptor's bytes and their count,
    // checks that every offset it writes lies inside them, and returns whether
    // it wrote; on false nothing was changed.
    //
    // Writes the main-image pointers (count at 7936, pointers from 7944, at
    // most 5), the decision pointers (from 7984, at most 6), the PUF pair
    // (8032) and the file-system pair (8048, at most 2 each). The count and
    // main pointers are always written; an empty decision, PUF or file-system
    // list leaves its field as it was.
    static bool update_cmf_main_image_pointers(uint8_t* data, size_t size, std::vector<uint64_t> main_pointers,
                                               std::vector<uint64_t> decision_pointers,
                                               std::vector<uint64_t> puf, std::vector<uint64_t> file_system);
    // Writes the main-image pointer count (byte 7936).
    static bool update_cmf_main_image_count(uint8_t* data, size_t size, uint32_t count);
    // Writes the chip select byte. `data` is a descriptor from byte 4,096 on
    // (the byte lands at descriptor byte 8,119); with `io_data` (an IO main
    // descriptor, marker 0x97566593) `data` is the entry behind it and gets
    // the byte at the same place. False when `io_data` is given without the
    // IO marker.
    static bool update_feature_enabling_preview_qspi_cs(const uint8_t* io_data, size_t io_size, uint8_t* data,
                                                        size_t size, uint32_t chip_select);
    // Writes the alias-level-one flag byte (1 or 0) at descriptor byte 8,116;
    // `data` is the descriptor from byte 4,096 on.
    static bool update_feature_enabling_preview_alias_level_one(uint8_t* data, size_t size, bool enabled);

    // The payload of an assembler-features packet (tag BITASM_FEATURES_TAG)
    // that says `features`. False when something cannot be said: a name of
    // 0 or more than 255 bytes, a data type the assembler never hands out, a
    // byte vector or block of 4 GiB or more.
    static bool encode_features_packet(const BITASM_FEATURES& features, std::vector<uint8_t>& payload);
    // The bytes of a small SRAM object file that this assembler opens, for
    // fixtures and samples: the "SOF" header, DEVICE_NAME (with its NUL),
    // the features packet when `features` is given, and the TERMINATOR
    // with the container's CRC. False when the features cannot be said
    // (encode_features_packet).
    static bool make_sof_file_bytes(const std::string& device_name, const BITASM_FEATURES* features,
                                    std::vector<uint8_t>& bytes);

    // ---- Test API -----------------------------------------------------------
    // The next embedded_bootloader_into_sof answers this error text and
    // writes nothing (an empty text: back to the real work).
    static void test_fail_next_embed(const std::string& error);
    // A new reader handle, alive until delete_sof_reader_ptr releases it.
    static void* test_issue_sof_reader_ptr();
    // Handles issued and not yet released.
    static size_t live_sof_reader_count();
    // Calls of read_legacy_pgm_file so far in the process.
    static size_t legacy_read_count();
    // The next get_sof_reader_ptr fails with this kind and detail, returning
    // a live handle as well when `with_handle` is set. An empty detail
    // stands for a design the assembler does not support and names no
    // reason for (support_bitasm stays clear, no failure text).
    static void test_fail_next_open(const std::string& kind, const std::string& detail, bool with_handle);
    // Calls of create_bitstream, create_special_bitstream and the descriptor
    // editors so far, in order (the latest 4,096). test_clear_calls empties
    // the record and drops pending test_fail_next_call and queued messages.
    static std::vector<BITASM_CALL> test_calls();
    static void test_clear_calls();
    // The next call of the named member fails: create_bitstream and
    // create_special_bitstream return no block (and no message), an editor
    // changes nothing and returns false.
    static void test_fail_next_call(const std::string& name);
    // Messages appended to the message list of the next create_bitstream or
    // create_special_bitstream.
    static void test_queue_messages(std::vector<BITASM_MSG> messages);

    // ---- Raw-binary analysis, firmware and certificates ---------------------
    // (imageasm_analyze.cpp, imageasm_firmware.cpp; docs/imageasm.md)
    //
    // Analyses the raw binary file at `path`: the descriptor get_rbf_info
    // reads and the analysis block behind it. Returns "" on success, with
    // `data` holding the file's typed blocks (new[] buffers the caller
    // frees) and `info` filled; otherwise why the file is refused, with
    // `data` empty and `info` cleared.
    static std::string analyze_bitstream(const std::string& path, std::vector<BITASM_DATA>& data,
                                         struct BITASM_BITSTREAM_INFO& info);
    // The bytes of the firmware image `file` of `family`: a new[] buffer the
    // caller frees, its byte count in `size`. Read from `firmware_source`
    // when it is not empty, else from the device database's
    // programmer/firmware/<family>/. A missing, unreadable or empty file
    // gives null, size 0 and why in `message` (else `message` is emptied).
    // `device`, `hash` and `key` are recorded (last_firmware_request).
    static uint8_t* get_official_firmware(const std::string& family, const std::string& device,
                                          const std::string& file, const std::string& hash, uint32_t& size,
                                          std::string& message, const std::string& key,
                                          const std::string& firmware_source);
    // The engineering certificate of `uid`: a new[] buffer of
    // BITASM_CERT_BYTES bytes the caller frees, or null when the uid is not
    // in the list of certified uids (`database_path`, or the device
    // database's programmer/firmware/eng_cert_uids.txt when null).
    // `message` (may be null) receives why there is none. `engineering` and
    // `reserved` are accepted and unused.
    static uint8_t* read_cert_database(const std::string& uid, bool engineering, const char* database_path,
                                       std::string* message, void* reserved);
    // Test API: the arguments of the last get_official_firmware call, and
    // the number of calls so far.
    static struct BITASM_FIRMWARE_REQUEST last_firmware_request();
    static size_t firmware_request_count();

    // ---- Remote-update descriptor edits and root-key information
    //      (imageasm_assemble.cpp; docs/imageasm.md). The edits are recorded
    //      and failable as the descriptor editors above are.
    //
    // Writes the alias key tweak (32-bit) at byte 16 of the main descriptor
    // section `main`, which holds `main_size` bytes up to the end of its
    // descriptor; `next` (the section behind it) is recorded and not
    // written. False, nothing changed, for a section under 20 bytes.
    static bool update_mdesc_alias_key_tweak(uint8_t* main, size_t main_size, const uint8_t* next,
                                             const uint32_t& tweak);
    // Writes the user RSU version (32-bit) at byte 20 of a DCIO main
    // descriptor of `size` bytes; `signature` (its 4,096-byte signature
    // block) must be given and is not changed. False, nothing changed,
    // otherwise or for a descriptor under 24 bytes.
    static bool update_dcio_mdesc_usr_rsu_ver(uint8_t* dcio, size_t size, const uint8_t* signature,
                                              const uint32_t& version);
    // What a key-chain (.hky) file says of its root key.
    enum class HKY_INFO { BYTES, NONE, CORRUPT };
    // The root-key (fuse) information of the key-chain file at `path`: a
    // new[] buffer of `size` bytes the caller frees. Null with size 0 when
    // the file holds none (it cannot be read or does not start with the
    // record "VHKY") or when its record cannot be read (a count of 0, above
    // 4,096 or past the file's end); `status`, when given, tells which.
    // `flag` is recorded and otherwise unused.
    static uint8_t* get_hky_fuse_info(const std::string& path, uint32_t& size, bool flag,
                                      HKY_INFO* status = nullptr);
    // The key data of the encryption-key file (.hek) at `path` unlocked
    // with `passphrase`: a new[] buffer of `size` bytes the caller wipes and
    // frees. Null with size 0 for a wrong passphrase, a bad tag or a file
    // that is not such a key file.
    static uint8_t* get_hek_fuse_info(const std::string& path, const std::string& passphrase, uint32_t& size);

    // The certificate generator: writes the certificate file `output` (a
    // full path) through FIO_TEMP_OUTPUT as a text that names its arguments
    // (docs/imageasm.md, "Certificate files"). The buffers are named as
    // given or absent, never read: their sizes are not among the arguments.
    // Nothing is reported back; a failed write leaves no file. Recorded as
    // output, value1, value2, "data"/"null", "second"/"null", the list's
    // size, value3, text, flag; test_fail_next_call("gen_cert") makes the
    // next call write nothing.
    static void gen_cert(const std::string& output, const uint8_t* data, unsigned long value1,
                         unsigned long value2, const uint8_t* second, const std::vector<uint8_t*>& buffers,
                         unsigned long value3, const std::string& text, bool flag);
};

// ---- Raw-binary analysis, firmware and certificates -------------------------

// What analyze_bitstream tells of a raw binary file.
struct BITASM_BITSTREAM_INFO {
    std::string opn;     // ordering part number
    std::string family;  // family text
    bool skip_conf_done_check = false;
    uint32_t crc = 0;
    uint32_t prog_mode = 0;
    uint32_t jtag_user_code = 0;
    uint32_t hps_dap_split_mode = 0;  // enumerated
};

// One get_official_firmware call as it was made.
struct BITASM_FIRMWARE_REQUEST {
    std::string family;
    std::string device;
    std::string file;
    std::string hash;
    std::string key;
    std::string firmware_source;
    bool operator==(const BITASM_FIRMWARE_REQUEST&) const = default;
};

// Byte count of an engineering certificate.
inline constexpr uint32_t BITASM_CERT_BYTES = 8192;
