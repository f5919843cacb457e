// The image assembler stand-in's reading of raw binary files: the wave-one
// descriptor ("VRBF", device name, type text) that get_rbf_info reports, and
// the analysis block behind it that analyze_bitstream turns into the
// bitstream information and the typed data blocks (docs/imageasm.md).
//
// Callers: BITASM_MGR::get_rbf_info (defined here; the chain element's
// raw-binary precheck) and BITASM_MGR::analyze_bitstream (the generator bridge's RBF
// analysis, PGMIO_FBGEN_PROXY::analyze_rbf).
//
// Every byte of the file passes through RBF_READER, which checks each count
// against the bytes the file still holds before it reads or allocates: a
// false length in a damaged file gives an error text, never a large
// allocation or a read past the end.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "basekit/byte_order.h"
#include "imageasm/imageasm.h"
#include "imageasm/imageasm_rbf_reader.h"

namespace {

constexpr char k_descriptor_magic[4] = {'V', 'R', 'B', 'F'};
constexpr char k_analysis_magic[4] = {'V', 'R', 'B', 'X'};

// A block of `n` bytes (a count the caller checked against the file)
// appended to the list; its bytes are then read into it.
std::vector<uint8_t>& append_block(std::vector<BITASM_DATA>& data, uint32_t type, uint64_t n) {
    data.emplace_back();
    data.back().type = type;
    data.back().bytes.resize(static_cast<size_t>(n));
    return data.back().bytes;
}

}  // namespace

// ---------------------------------------------------------------- RBF_READER

bool RBF_READER::open(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return false;
    m_in.open(path, std::ios::binary);
    if (!m_in.is_open()) return false;
    m_left = size;
    return true;
}

bool RBF_READER::bytes(void* dst, uint64_t n) {
    if (n > m_left) return false;
    if (n == 0) return true;
    m_in.read(static_cast<char*>(dst), static_cast<std::streamsize>(n));
    if (m_in.gcount() != static_cast<std::streamsize>(n)) {
        m_left = 0;  // the file shrank under us: nothing more is read
        return false;
    }
    m_left -= n;
    return true;
}

bool RBF_READER::u8(uint8_t& v) { return bytes(&v, 1); }

bool RBF_READER::u32(uint32_t& v) {
    uint8_t b[4];
    if (!bytes(b, sizeof b)) return false;
    v = gen_load_le32(b);
    return true;
}

bool RBF_READER::text(std::string& v) {
    uint8_t n = 0;
    if (!u8(n)) return false;
    v.resize(n);
    return bytes(v.data(), n);
}

bool RBF_READER::magic(const char (&expected)[4]) {
    char b[4];
    return bytes(b, sizeof b) && std::memcmp(b, expected, sizeof b) == 0;
}

bool rbf_read_descriptor(RBF_READER& reader, BITASM_RBF_INFO& info) {
    BITASM_RBF_INFO read;
    if (!reader.magic(k_descriptor_magic) || !reader.text(read.device_name) || !reader.text(read.type)) return false;
    info = std::move(read);
    return true;
}

void BITASM_MGR::get_rbf_info(const std::string& path, BITASM_RBF_INFO& info, bool /*flag*/) {
    info.device_name.clear();
    info.type.clear();
    RBF_READER reader;
    if (reader.open(path)) rbf_read_descriptor(reader, info);
}

// ------------------------------------------------------------ the analysis

namespace {

// The analysis proper; an empty answer is success. `data` receives blocks
// only on success (the caller empties it on failure).
std::string analyze(const std::string& path, std::vector<BITASM_DATA>& data, BITASM_BITSTREAM_INFO& info) {
    RBF_READER reader;
    if (!reader.open(path)) return "the file cannot be read";
    BITASM_RBF_INFO descriptor;
    if (!rbf_read_descriptor(reader, descriptor)) return "no raw binary descriptor";
    if (descriptor.device_name.empty()) return "the descriptor names no device";

    // Without an analysis block (the wave-one form) the file's remaining
    // bytes are one block of general data, made for the device it names.
    const uint64_t after_descriptor = reader.left();
    char probe[4] = {};
    const uint64_t n_probe = after_descriptor < sizeof probe ? after_descriptor : sizeof probe;
    if (!reader.bytes(probe, n_probe)) return "the file cannot be read";
    const bool extended = n_probe == sizeof probe && std::memcmp(probe, k_analysis_magic, sizeof probe) == 0;
    if (!extended) {
        const uint64_t n = after_descriptor;
        if (n == 0) return "no data after the descriptor";
        if (n > UINT32_MAX) return "a data block of more than 4 GiB";
        std::vector<uint8_t>& bytes = append_block(data, BITASM_TYPE_GENERAL, n);
        std::memcpy(bytes.data(), probe, n_probe);
        if (!reader.bytes(bytes.data() + n_probe, n - n_probe)) return "the file ends inside its data";
        info.opn = descriptor.device_name;
        info.family = "unknown";
        return {};
    }

    uint8_t flags = 0;
    uint32_t n_blocks = 0;
    if (!reader.text(info.opn) || !reader.text(info.family) || !reader.u8(flags) || !reader.u32(info.crc) ||
        !reader.u32(info.prog_mode) || !reader.u32(info.jtag_user_code) || !reader.u32(info.hps_dap_split_mode) ||
        !reader.u32(n_blocks))
        return "the analysis block ends early";
    info.skip_conf_done_check = (flags & 1u) != 0;
    if (info.opn.empty()) return "the analysis block names no part number";
    if (info.family.empty()) return "the analysis block names no family";
    if (n_blocks == 0) return "no data blocks";
    // Each block takes at least its 8-byte head and one byte: a count the
    // file cannot hold is refused before the walk.
    if (n_blocks > reader.left() / 9) return "more data blocks than the file holds";
    for (uint32_t i = 0; i < n_blocks; ++i) {
        const std::string which = "data block " + std::to_string(i + 1);
        uint32_t type = 0;
        uint32_t n = 0;
        if (!reader.u32(type) || !reader.u32(n)) return which + " ends early";
        if (!bitasm_is_data_type(type)) return which + " has the unknown data type " + std::to_string(type);
        if (n == 0) return which + " is empty";
        if (n > reader.left()) return which + " passes the end of the file";
        std::vector<uint8_t>& bytes = append_block(data, type, n);
        if (!reader.bytes(bytes.data(), n)) return which + " passes the end of the file";
    }
    if (reader.left() != 0) return "bytes after the last data block";
    return {};
}

}  // namespace

std::string BITASM_MGR::analyze_bitstream(const std::string& path, std::vector<BITASM_DATA>& data,
                                          BITASM_BITSTREAM_INFO& info) {
    data.clear();
    info = BITASM_BITSTREAM_INFO();
    std::string error = analyze(path, data, info);
    if (!error.empty()) {
        data.clear();
        info = BITASM_BITSTREAM_INFO();
    }
    return error;
}
