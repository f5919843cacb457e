// HPS IOCSR files (".hiof"): PGMIO_HPS_IOCSR_WRITER's writer and reader and
// the reader's text dump. Layout in pgm/h/pgmio_hps_iocsr_export.h.
//
// The writer goes through a temporary file beside the target that is renamed
// over it only after a good close. The reader bounds every length it reads
// by the file size before it reads or allocates, and compares the stored CRC
// with the CRC of the bytes it read.
//
// Callers: the chain element's HPS IOCSR members and outside tools.
#include "pgmio_hps_iocsr_export.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pathkit/fio_bin_ofile.h"
#include "pathkit/fio_extension.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_msg.h"
#include "pgmio_pof_stream.h"
#include "prefstore/prefstore.h"
#include "streamkit/streamkit.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_iocsr_error_source[] = "pgm/pgmio/pgmio_hps_iocsr_file";

// The do/while wrapper makes each use a single statement, so it can stand unbraced after an if, as
// in the reader. __LINE__ expands at the place of use, so a report points at the check that
// failed.
#define HIOF_REQUIRE(condition, text)                                                                   \
    do {                                                                                                \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", k_iocsr_error_source, __LINE__); \
    } while (0)

namespace {

// These tags are stored in the files, so the writer and the reader have to agree on them. Except
// for the terminator, a tag is followed by a 32-bit length and that many bytes.
constexpr uint16_t TAG_DEVICE_NAME = 2;
constexpr uint16_t TAG_TERMINATOR = 8;
constexpr uint16_t TAG_HEADER = 39;
constexpr uint16_t TAG_SEGMENT = 40;
// Five fields of one id byte and a 32-bit value take 25 bytes, and the closing id takes one more.
constexpr uint32_t SEGMENT_FIELDS_BYTES = 26;
constexpr uint64_t MIN_FILE_SIZE = 19;
// Type text (6), format word (4).
constexpr uint64_t HEADER_BYTES = 10;
// Terminator tag, two zero bytes, stored CRC.
constexpr uint64_t TRAILER_BYTES = 6;

// Rounds up to whole bytes. The sum is widened first because in 32 bits a size of 0xFFFFFFFF plus
// 7 would wrap to 6 and give 0 bytes.
uint64_t data_bytes(uint32_t size_bits) { return (uint64_t{size_bits} + 7) / 8; }

// One segment packet of L bytes whose length field ended at `offset`.
// Returns the new record, or null when the segment is refused.
HPS_IOCSR_INFO* read_segment(PGMIO_CRC_IFILE& in, uint32_t length, uint32_t field_id_count) {
    // The pointer frees only the record on an early return; the data buffer is a raw array that
    // must be released by hand.
    std::unique_ptr<HPS_IOCSR_INFO> info(new HPS_IOCSR_INFO());
    uint8_t id = 0;
    in >> id;
    // Counts the packet bytes taken so far, starting with the id just read. Five fields bring it
    // to 1 + 5 * 5 = 26, the same figure the writer adds to size_bytes.
    uint64_t consumed = 1;
    uint32_t fields = 0;
    while (id != 5) {
        // Each round takes a 4-byte value and the next id, so five more bytes must fit in the
        // packet before anything is read.
        if (fields >= field_id_count || consumed + 5 > length || !in.good()) return nullptr;
        uint32_t value = 0;
        in >> value;
        // Fields may come in any order, and a repeated id overwrites the earlier value. An unknown
        // id is dropped but still counts towards the limit.
        switch (id) {
            case 0: info->index = value; break;
            case 1: info->size_bits = value; break;
            case 2: info->size_bytes = value; break;
            case 3: info->start_index = value; break;
            case 4: info->block = value; break;
            default: break;
        }
        in >> id;
        consumed += 5;
        ++fields;
    }
    // The closing id counts as one of the field ids, so five fields need a field_id_count of at
    // least 6. At least one data byte must follow the closing id.
    if (fields >= field_id_count || consumed >= length || !in.good()) return nullptr;
    const uint64_t used = data_bytes(info->size_bits);
    // The fields and the data must fill the packet exactly. As the caller has already bounded
    // length by the file size, this also bounds the allocation below.
    if (consumed + info->size_bytes != length || info->size_bytes < used) return nullptr;
    // Holds only the bytes that size_bits needs, not size_bytes: with 12 bits and size_bytes 4,
    // two bytes are kept and two skipped. Code that walks the data must take its limit from
    // size_bits. The one-byte minimum keeps the pointer non-null for an empty segment.
    info->data = new unsigned char[used == 0 ? 1 : used]();
    in.read(info->data, used);
    in.skip(info->size_bytes - used);
    if (!in.good()) {
        delete[] info->data;
        return nullptr;
    }
    return info.release();
}

void print_dump(const std::string& full_path, uint16_t stored_crc, const std::string& device, uint32_t alignment,
                uint32_t field_id_count, uint32_t segment_count, const std::vector<HPS_IOCSR_INFO*>& list) {
    HIOF_REQUIRE(!list.empty(), "int_info_list != NULL && int_info_list->size() > 0");
    std::printf("%30s: %s\n", "File", full_path.c_str());
    std::printf("%30s: 0x%04X\n", "File CRC", static_cast<unsigned>(stored_crc));
    std::printf("%30s: %s\n", "Device", device.c_str());
    std::printf("%30s: %d\n", "Data aligment (Bytes)", static_cast<int>(alignment));
    std::printf("%30s: %d\n", "IOCSR enum count", static_cast<int>(field_id_count));
    std::printf("%30s: %d\n", "Total segment count", static_cast<int>(segment_count));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const HPS_IOCSR_INFO* info = list[i];
        std::printf("\n");
        std::printf("%30s: %d\n", "Segment", static_cast<int>(i));
        std::printf("%30s: %d\n", "Index", static_cast<int>(info->index));
        std::printf("%30s: %d\n", "Segment size (bits)", static_cast<int>(info->size_bits));
        std::printf("%30s: %d\n", "Segment size (bytes)", static_cast<int>(info->size_bytes));
        std::printf("%30s: %d\n", "Segment start index", static_cast<int>(info->start_index));
        std::printf("%30s: %d\n", "Segment block", static_cast<int>(info->block));
    }
    // Pushes the printf text out before std::cout takes over, so the two outputs stay in order
    // even if they are buffered separately.
    std::fflush(stdout);
    if (!cfg_is_on("PGMIO_PRINT_HPS_IOCSR_INFO", false)) return;
    std::cout << "\n";
    for (std::size_t i = 0; i < list.size(); ++i) {
        const HPS_IOCSR_INFO* info = list[i];
        std::cout << "\nSegment " << i << "\n";
        const uint64_t n = data_bytes(info->size_bits);
        uint32_t word = 0;
        char line[32];
        for (uint64_t j = 0; j < n; ++j) {
            // Builds little-endian words: bytes 01 02 03 04 print as 0x04030201. A short last
            // group leaves its upper bytes zero, so a lone fifth byte 05 prints as 0x00000005.
            word |= uint32_t{info->data[j]} << (8 * (j % 4));
            if (j % 4 == 3 || j + 1 == n) {
                std::snprintf(line, sizeof line, "\t0x%08X\n", word);
                std::cout << line;
                word = 0;
            }
        }
    }
    std::cout.flush();
}

}  // namespace

// Frees the data arrays, the records and the vector itself, so all of them must come from new and
// the list must not be used afterwards. A null list or null record is accepted. The reader also
// uses this as the deleter of its dump list.
void pgmio_delete_hps_iocsr_list(std::vector<HPS_IOCSR_INFO*>* list) {
    if (list == nullptr) return;
    for (HPS_IOCSR_INFO* info : *list) {
        if (info == nullptr) continue;
        delete[] info->data;
        delete info;
    }
    delete list;
}

PGMIO_HPS_IOCSR_WRITER::PGMIO_HPS_IOCSR_WRITER() = default;
PGMIO_HPS_IOCSR_WRITER::~PGMIO_HPS_IOCSR_WRITER() = default;

bool PGMIO_HPS_IOCSR_WRITER::pgmio_write_hiof_file(const FIO_PATH& path, std::string device_name,
                                                   const std::vector<HPS_IOCSR_INFO*>* records, uint32_t header) {
    HIOF_REQUIRE(fio_get_extension_type(path.extension()) == FIO_EXT_HIOF,
                 "(ext.size() > 0) && (ext.compare(FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_HIOF_EXT).c_str()) "
                 "== 0)");
    HIOF_REQUIRE(records != nullptr && !records->empty() && records->size() < 256,
                 "info_list != NULL && info_list->size() > 0 && info_list->size() < 256");
    for (const HPS_IOCSR_INFO* info : *records) {
        HIOF_REQUIRE(info != nullptr, "info != NULL");
        // Without this the padding length, size_bytes less the used bytes, would wrap to a huge
        // count in the write loop.
        HIOF_REQUIRE(info->size_bytes >= data_bytes(info->size_bits), "size_bytes >= (size_bits + 7) / 8");
        HIOF_REQUIRE(info->size_bytes <= 0xFFFFFFFFu - SEGMENT_FIELDS_BYTES, "size_bytes + 26 fits 32 bits");
        HIOF_REQUIRE(info->size_bits == 0 || info->data != nullptr, "info->data != NULL");
    }
    HIOF_REQUIRE(device_name.size() < 0xFFFFFFFFu, "device name fits 32 bits");

    // Type text: the extension without its dot, upper case, NUL-padded to 6.
    static const char type[6] = {'H', 'I', 'O', 'F', 0, 0};

    const std::string full_path = path.fullpath();
    FIO_TEMP_OUTPUT temp(full_path);
    HTL_ZOFSTREAM stream(nullptr, std::ios_base::out);
    // If no temporary file could be made, the stream stays closed, ok becomes false and control
    // falls through to the error message at the end.
    if (temp.fd() >= 0) stream.open(temp.fd(), false);
    bool ok = stream.is_open() && stream.good();
    if (ok) {
        // The wrappers live in this block so that they are gone before the stream beneath them is
        // closed.
        FIO_BIN_OFILE bin(stream);
        PGMIO_CRC_OFILE out(bin);
        out.write(type, sizeof type);
        // The reader refuses a format word whose bit 0 is clear.
        out << uint32_t{1};
        ok = out.good();
        if (ok) {
            // The stored length includes the terminating NUL, which is written with the name.
            out << TAG_DEVICE_NAME << static_cast<uint32_t>(device_name.size() + 1);
            out.write(device_name.c_str(), device_name.size() + 1);
            ok = out.good();
        }
        if (ok) {
            // The header word is stored as the caller gave it. Its segment count must equal the
            // number of records, or the reader will reject the file.
            out << TAG_HEADER << uint32_t{4} << header;
            ok = out.good();
        }
        static const unsigned char zeros[256] = {};
        for (std::size_t r = 0; ok && r < records->size(); ++r) {
            const HPS_IOCSR_INFO* info = (*records)[r];
            out << TAG_SEGMENT << static_cast<uint32_t>(info->size_bytes + SEGMENT_FIELDS_BYTES);
            const uint32_t values[5] = {info->index, info->size_bits, info->size_bytes, info->start_index,
                                        info->block};
            for (uint8_t id = 0; id < 5; ++id) out << id << values[id];
            out << uint8_t{5};
            const uint64_t used = data_bytes(info->size_bits);
            if (used > 0) out.write(info->data, used);
            // Fills the packet up to size_bytes with zeros, in blocks of at most 256. For 12 bits
            // and size_bytes 600, two data bytes are followed by 256, 256 and 86 zeros.
            for (uint64_t left = info->size_bytes - used; left > 0;) {
                const std::size_t n = left < sizeof zeros ? static_cast<std::size_t>(left) : sizeof zeros;
                out.write(zeros, n);
                left -= n;
            }
            ok = out.good();
        }
        if (ok) {
            // The terminator has two zero bytes where other packets have a 32-bit length, so the
            // reader leaves its loop before reading a length.
            out << TAG_TERMINATOR << uint16_t{0};
            out.write_crc();
            ok = out.good();
        }
    }
    if (stream.is_open()) stream.close();
    // Tested after the close, since buffered bytes may fail to be written only then. The short
    // circuit keeps commit from running after any earlier failure.
    ok = ok && !stream.fail() && temp.commit();
    if (!ok) pgmio_post_file_io_error(full_path);
    return ok;
}

// With all three pointers null the file is checked and printed; otherwise list must point to an
// existing vector, to which records are appended. Records accepted before a later failure stay in
// that vector, so the caller has to free them even when the result is false.
bool PGMIO_HPS_IOCSR_WRITER::pgmio_read_hiof_file(const FIO_PATH& path, std::vector<HPS_IOCSR_INFO*>** list,
                                                  std::string* text, uint32_t* value) {
    const std::string full_path = path.fullpath();
    const bool dump_mode = list == nullptr && text == nullptr && value == nullptr;
    auto open_failure = [&full_path]() {
        pgmio_post_file_io_error(full_path);
        return false;
    };

    FIO_STAT status;
    if (!FIO_FILE_SYSTEM::exists(path) || !FIO_FILE_SYSTEM::status(path, &status) ||
        status.size64 < MIN_FILE_SIZE)
        return open_failure();
    const uint64_t file_size = status.size64;
    HTL_ZIFSTREAM stream;
    stream.open(full_path.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!stream.is_open() || !stream.good()) return open_failure();

    PGMIO_CRC_IFILE in(stream);
    std::string type;
    in.read_string(type, 6);
    uint32_t format = 0;
    in >> format;
    if (!in.good() ||
        stl_tolower_copy("." + type) != FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_HIOF) ||
        (format & 1u) == 0)
        return open_failure();

    if (!dump_mode) HIOF_REQUIRE(list != nullptr && *list != nullptr, "info_list != NULL && *info_list != NULL");
    // Owns the list in dump mode, so every return frees it. Otherwise it is null and the caller's
    // vector is left alone.
    std::unique_ptr<std::vector<HPS_IOCSR_INFO*>, void (*)(std::vector<HPS_IOCSR_INFO*>*)> own(
        dump_mode ? new std::vector<HPS_IOCSR_INFO*>() : nullptr, pgmio_delete_hps_iocsr_list);
    std::vector<HPS_IOCSR_INFO*>& target = dump_mode ? *own : **list;

    std::string device;
    uint32_t alignment = 0, field_id_count = 0, segment_count = 0, accepted = 0;
    bool flag = true;
    // Tracks the file position by hand; it must advance with every read in the loop, because the
    // packet bound and the final size check rely on it.
    uint64_t offset = HEADER_BYTES;
    uint16_t tag = 0;
    in >> tag;
    offset += 2;
    // Used once the type and format have been accepted: from there on, bad structure is reported
    // as a CRC error rather than as a file error.
    auto corrupted = [&full_path]() {
        pgmio_post(pgmio_msg_e_crc_error(full_path));
        return false;
    };

    while (tag != TAG_TERMINATOR) {
        if (!flag || !in.good() || offset >= file_size) return corrupted();
        uint32_t length = 0;
        in >> length;
        offset += 4;
        // The packet must end before the trailer.
        if (!in.good() || file_size < TRAILER_BYTES || offset + length > file_size - TRAILER_BYTES)
            return corrupted();
        switch (tag) {
            case TAG_DEVICE_NAME: in.read_string(device, length); break;
            case TAG_HEADER: {
                uint32_t word = 0;
                if (length == 4) in >> word;
                // Bits 0-3 hold the alignment, bits 4-11 the field id count and bits 12-19 the
                // segment count. A word of 0x2064 gives 4, 6 and 2.
                alignment = word & 0xFu;
                field_id_count = (word >> 4) & 0xFFu;
                segment_count = (word >> 12) & 0xFFu;
                flag = length == 4 && alignment != 0 && field_id_count != 0 && segment_count != 0;
                break;
            }
            case TAG_SEGMENT: {
                // The header packet must come first: until then field_id_count is 0 and
                // read_segment refuses every segment. On success it has consumed exactly length
                // bytes, which keeps offset right.
                HPS_IOCSR_INFO* info = read_segment(in, length, field_id_count);
                flag = info != nullptr;
                if (info != nullptr) {
                    target.push_back(info);
                    ++accepted;
                }
                break;
            }
            // Packets with unknown tags are passed over, not rejected.
            default: in.skip(length); break;
        }
        if (!flag || !in.good()) return corrupted();
        offset += length;
        in >> tag;
        offset += 2;
    }

    // Starts non-zero so that a read that stores nothing cannot pass the zero test below.
    uint16_t zero = 0xFFFF;
    in >> zero;
    // Taken before the stored CRC is read through the same stream, so that those two bytes do not
    // enter the sum.
    const uint16_t expected = static_cast<uint16_t>(~in.crc());
    uint16_t stored = 0;
    in >> stored;
    // offset already includes the terminator tag, so the zero word and the CRC must be the last
    // four bytes of the file.
    if (!in.good() || !flag || offset + 4 != file_size || accepted == 0 || accepted != segment_count || zero != 0 ||
        stored != expected)
        return corrupted();
    // Printing waits until every check has passed; accepted is then above zero, which meets
    // print_dump's demand for a non-empty list.
    if (dump_mode) print_dump(full_path, stored, device, alignment, field_id_count, segment_count, target);
    return true;
}

#undef HIOF_REQUIRE
