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
//  - raw binary files are recognised by a small descriptor at their start:
//    "VRBF", one length byte and the device name, one length byte and the
//    type text.
//
// Callers: the configuration image's destructor (delete_sof_reader_ptr), the
// object-file reading of assembler-flow devices (get_sof_reader_ptr,
// get_sld_data), the device-file reader (read_asic_writeback_device) and the
// raw-binary precheck (get_rbf_info), the chain element's file information
// (read_legacy_pgm_file), the conversion setup's processor-system SOF and
// the remote-update writers (embedded_bootloader_into_sof).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Filled by get_sof_reader_ptr while it opens a file.
struct BITASM_SOF_DEVICE_INFO {
    struct BASIC_INFO {
        bool support_bitasm = false;  // set for every file accepted
        std::string device_name;
    } basic_info;
    // Named 32-bit values of the file ("prog_mode" when the file has one).
    std::map<std::string, uint32_t> values;
    // Named booleans ("sof_option_encryption", "cvp_capable", ...) and named
    // enumerated values ("hps_dap_split_mode", ...) of the file. All three
    // maps order names byte-wise.
    std::map<std::string, bool> named_bools;
    std::map<std::string, uint32_t> named_enums;
    // The file's configuration order puts the processor system first.
    bool hps_first = false;
    // Failure texts; a non-empty detail means the file was refused.
    std::string failure_message;
    std::string failure_summary;
    std::string failure_kind;
    std::string failure_detail;
};

// Data and message records the assembler may hand back (unused by callers).
struct BITASM_DATA {
    std::string name;
    std::vector<uint8_t> bytes;
};
struct BITASM_MSG {
    int severity = 0;
    std::string text;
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
    // a live handle as well when `with_handle` is set.
    static void test_fail_next_open(const std::string& kind, const std::string& detail, bool with_handle);
};
