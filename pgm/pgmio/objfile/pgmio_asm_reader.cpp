// Object-file reading through the image assembler: for devices whose object
// files the assembler opens, the image holds only the assembler's reader
// handle, the configuration scheme and the debug-hub data; the bitstream
// engines take the configuration data through the handle later.
//
// The file's stored CRC is checked first, as the container reader checks
// it: a container whose TERMINATOR does not hold the CRC of the bytes before
// it, or whose last counted packet is no TERMINATOR, is refused (210026)
// before the assembler opens it; the image keeps the CRC that was checked.
//
// Called by the device-file reader for ".sof" and ".pmsf" files of such
// devices and for the assembler's write-back files.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "basekit/byte_order.h"
#include "imageasm/imageasm.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pof_format.h"
#include "pgmio_pof_stream.h"
#include "pgmio_pr_mask_data_sys.h"
#include "prefstore/prefstore.h"
#include "streamkit/streamkit.h"

#define ASM_REQUIRE(condition, text)                                                      \
    do {                                                                                  \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_pof", __LINE__); \
    } while (0)

namespace {

// The CRC check of a tagged container: whether its TERMINATOR holds another
// CRC than the complemented CRC-16/X-25 of every byte before it, and the
// stored CRC when it holds that one. Packets are skipped through the
// checksummed stream, a block at a time. The TERMINATOR must be the last
// packet by the count: a file whose counted packets hold none (its CRC
// packet cut off) or hold it early is corrupted as well. A file whose walk
// ends before its count (another kind of file, or one cut short inside a
// packet) is left to the assembler, which refuses what it cannot read.
struct CRC_CHECK {
    bool disagrees = false;
    uint16_t stored = 0;
};

CRC_CHECK check_stored_crc(const std::string& path) {
    CRC_CHECK result;
    HTL_ZIFSTREAM stream;
    stream.open(path.c_str(), std::ios_base::in | std::ios_base::binary, nullptr, HTL_SHARE_DEFAULT);
    if (!stream.good()) return result;
    // A length past the file's end reads up to the end and stops there.
    PGMIO_CRC_IFILE file(stream);
    uint8_t header[pgmio_pof::HEADER_SIZE];
    file.read(header, sizeof header);
    if (!file.good()) return result;
    const uint32_t count = gen_load_le32(header + pgmio_pof::PACKET_COUNT_OFFSET);
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t tag = 0;
        uint32_t length = 0;
        file >> tag >> length;
        if (!file.good()) return result;
        if (tag == static_cast<uint16_t>(pgmio_pof::TAG::TERMINATOR)) {
            const uint16_t expected = static_cast<uint16_t>(~file.crc());
            result.disagrees = i + 1 != count || length != pgmio_pof::TERMINATOR_LENGTH || !file.check_crc();
            if (!result.disagrees) result.stored = expected;
            return result;
        }
        file.skip(length);
        if (!file.good()) return result;
    }
    // Every counted packet was read and none was the TERMINATOR.
    result.disagrees = true;
    return result;
}

}  // namespace

bool PGMIO_POFIO::read_ba_flow_file(const FIO_PATH& path, PGMIO_BITFIELD** image, const std::string& companion,
                                    PGMIO_PR_MASK** pr_mask) {
    ASM_REQUIRE(image != nullptr, "bitfield != NULL");
    const std::string full = path.fullpath();
    pgmio_trace(2, "Read %s ...", full.c_str());
    if (!FIO_FILE_SYSTEM::exists(path)) {
        pgmio_trace(2, "File doesn't exist: %s", full.c_str());
        return false;
    }
    const CRC_CHECK crc = check_stored_crc(full);
    if (crc.disagrees) {
        pgmio_post(pgmio_msg_e_crc_error(full));
        return false;
    }
    const bool swizzle = cfg_is_on("BITASM_SWIZZLE_DATA", true);
    const bool unswizzle = cfg_is_on("BITASM_UNSWIZZLE_DATA", false);

    BITASM_SOF_DEVICE_INFO info;
    std::vector<BITASM_DATA> data;
    std::vector<BITASM_DATA> extra_data;
    std::vector<BITASM_MSG> messages;
    void* handle = BITASM_MGR::get_sof_reader_ptr(full, companion, &info, swizzle, unswizzle, false, data, extra_data,
                                                  messages, nullptr);
    if (!info.failure_detail.empty()) {
        // A handle returned with a refusal is released here; nothing else holds it.
        BITASM_MGR::delete_sof_reader_ptr(handle);
        pgmio_post(pgmio_msg_e_corrupted_file(full, info.failure_kind, info.failure_detail));
        return false;
    }
    ASM_REQUIRE(info.basic_info.support_bitasm, "info.basic_info.support_bitasm");
    ASM_REQUIRE(handle != nullptr, "read_ptr != NULL");

    auto made = std::make_unique<PGMIO_BITFIELD>("Programmer", 0, false, 0, false, 0, false, 0, false);
    made->set_bitasm_sof_reader_ptr(handle);
    made->set_crc_value(crc.stored);

    const auto mode = info.values.find("prog_mode");
    made->set_prog_mode(static_cast<PGMIO_CONFIG_SCHEME>(mode != info.values.end() ? mode->second : 0));

    uint32_t count = 0;
    std::unique_ptr<uint8_t[]> sld(BITASM_MGR::get_sld_data(handle, &count));
    if (sld) {
        ASM_REQUIRE(count != 0, "sld_data_size");
        made->set_sld_tag_data(count, reinterpret_cast<char*>(sld.get()));
    } else {
        ASM_REQUIRE(count == 0, "sld_data_size == 0");
    }
    *image = made.release();

    // The extension keeps its case here: only ".pmsf" as written gets the mask.
    if (pr_mask && "." + path.extension() == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_PMSF))
        *pr_mask = new PGMIO_PR_MASK("Dummy");
    return true;
}

#undef ASM_REQUIRE
