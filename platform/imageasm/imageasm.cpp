// The image assembler stand-in: the registry of reader handles it issued,
// the tagged-container walk of object and write-back files (with the
// assembler-features packet). Raw binary files are read in
// imageasm_analyze.cpp.
//
// A handle is the address of a small heap object that the registry owns;
// releasing an address the registry does not hold does nothing, so a stray
// or doubled release cannot free foreign memory.
#include "imageasm/imageasm.h"
#include "imageasm/imageasm_internal.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "basekit/byte_order.h"
#include "pathkit/fio_temp_copy.h"
#include "pathkit/fio_temp_output.h"
#include "streamkit/streamkit.h"

namespace {

struct SOF_READER {
    std::vector<uint8_t> sld;
    std::string path;       // the file and companion text it was opened on
    std::string companion;
};

struct PENDING_FAILURE {
    std::string kind;
    std::string detail;
    bool with_handle = false;
};

struct REGISTRY {
    std::mutex lock;
    std::unordered_map<void*, std::unique_ptr<SOF_READER>> readers;
    std::optional<PENDING_FAILURE> failure;
};

REGISTRY& registry() {
    static REGISTRY* r = new REGISTRY();  // lives for the process; no exit-time order issue
    return *r;
}

void* issue(std::unique_ptr<SOF_READER> reader) {
    void* handle = reader.get();
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.readers.emplace(handle, std::move(reader));
    return handle;
}

// What the container walk found.
struct CONTAINER {
    bool has_name = false;
    std::string device_name;
    std::optional<uint32_t> prog_mode;
    std::vector<uint8_t> sld;
    std::optional<std::vector<uint8_t>> features;  // payload of the features packet
    std::string creator;                 // CREATOR_ID text (read_legacy_pgm_file)
    std::string comment;                 // COMMENT_TEXT text (read_legacy_pgm_file)
    std::optional<uint16_t> stored_crc;  // TERMINATOR payload, when the walk reached it
    std::string error;  // empty when the walk succeeded
};

constexpr uint16_t k_tag_creator = 1;
constexpr uint16_t k_tag_device_name = 2;
constexpr uint16_t k_tag_comment = 3;
constexpr uint16_t k_tag_terminator = 8;
constexpr uint16_t k_tag_sld_data = 29;
constexpr uint16_t k_tag_prog_mode = 52;
constexpr uint16_t k_tag_features = BITASM_FEATURES_TAG;
// Payloads kept in memory are bounded; larger ones are skipped in pieces.
constexpr uint32_t k_max_kept_payload = 64u << 20;

bool read_exact(std::istream& in, void* dst, size_t n) {
    in.read(static_cast<char*>(dst), static_cast<std::streamsize>(n));
    return in.gcount() == static_cast<std::streamsize>(n) && !in.bad();
}
uint16_t le16(const uint8_t* p) { return gen_load_le16(p); }
uint32_t le32(const uint8_t* p) { return gen_load_le32(p); }

// The text of a name, creator or comment packet: its bytes up to the first
// NUL. An empty packet has no buffer at all (data() may be null), so the
// search is bounded by the packet's length and never given a null pointer.
std::string packet_text(const std::vector<uint8_t>& payload) {
    if (payload.empty()) return {};
    const char* text = reinterpret_cast<const char*>(payload.data());
    const void* nul = std::memchr(text, 0, payload.size());
    return std::string(text, nul != nullptr ? static_cast<const char*>(nul) : text + payload.size());
}

CONTAINER walk_container(const std::string& path) {
    CONTAINER c;
    HTL_ZIFSTREAM in;
    in.open(path.c_str());
    if (!in.good()) {
        c.error = "unreadable";
        return c;
    }
    uint8_t header[12];
    if (!read_exact(in, header, sizeof header)) {
        c.error = "truncated header";
        return c;
    }
    const char* type = reinterpret_cast<const char*>(header);
    const std::string type_text(type, strnlen(type, 6));
    if (type_text != "SOF" && type_text != "SOF_1" && type_text != "PMSF" && type_text != "POF" &&
        type_text != "MSF" && type_text != "JIC" && type_text != "PSM") {
        c.error = "not an object file";
        return c;
    }
    const uint32_t count = le32(header + 8);
    std::vector<uint8_t> scratch(4096);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t ph[6];
        if (!read_exact(in, ph, sizeof ph)) {
            c.error = "truncated packet";
            return c;
        }
        const uint16_t tag = le16(ph);
        const uint32_t length = le32(ph + 2);
        if (tag == k_tag_terminator) {
            uint8_t stored[2];
            if (length >= 2 && read_exact(in, stored, sizeof stored)) c.stored_crc = le16(stored);
            if (i + 1 != count) c.error = "early TERMINATOR";
            break;
        }
        const bool wanted = tag == k_tag_device_name || tag == k_tag_sld_data || tag == k_tag_prog_mode ||
                            tag == k_tag_creator || tag == k_tag_comment || tag == k_tag_features;
        // Features cannot be skipped like the other packets: without them
        // the file would read as a different design.
        if (tag == k_tag_features && length > k_max_kept_payload) {
            c.error = "features packet too large";
            return c;
        }
        const bool keep = wanted && length <= k_max_kept_payload;
        if (keep) {
            std::vector<uint8_t> payload;
            // Read in bounded pieces so a false length cannot force a large allocation.
            uint32_t left = length;
            while (left) {
                const uint32_t piece = left < scratch.size() ? left : static_cast<uint32_t>(scratch.size());
                if (!read_exact(in, scratch.data(), piece)) {
                    c.error = "truncated packet";
                    return c;
                }
                payload.insert(payload.end(), scratch.begin(), scratch.begin() + piece);
                left -= piece;
            }
            if (tag == k_tag_device_name && !c.has_name) {
                c.has_name = true;
                c.device_name = packet_text(payload);
            } else if (tag == k_tag_prog_mode && payload.size() >= 4) {
                c.prog_mode = le32(payload.data());
            } else if (tag == k_tag_sld_data) {
                c.sld = std::move(payload);
            } else if (tag == k_tag_features) {
                c.features = std::move(payload);
            } else if (tag == k_tag_creator || tag == k_tag_comment) {
                (tag == k_tag_creator ? c.creator : c.comment) = packet_text(payload);
            }
        } else {
            uint32_t left = length;
            while (left) {
                const uint32_t piece = left < scratch.size() ? left : static_cast<uint32_t>(scratch.size());
                if (!read_exact(in, scratch.data(), piece)) {
                    c.error = "truncated packet";
                    return c;
                }
                left -= piece;
            }
        }
    }
    // The TERMINATOR with the file's CRC closes every container.
    if (c.error.empty() && !c.stored_crc) c.error = "missing TERMINATOR";
    if (c.error.empty() && !c.has_name) c.error = "missing device name";
    return c;
}

}  // namespace

void* BITASM_MGR::get_sof_reader_ptr(std::string path, std::string companion, BITASM_SOF_DEVICE_INFO* info,
                                     bool /*swizzle*/, bool /*unswizzle*/, bool /*allow_embedded*/,
                                     std::vector<BITASM_DATA>& data, std::vector<BITASM_DATA>& extra_data,
                                     std::vector<BITASM_MSG>& /*messages*/, void* external_reader) {
    if (info == nullptr) return nullptr;
    // The record is filled anew for this file: an element opened again must
    // not keep an earlier refusal. Named values are added to those present.
    info->basic_info = BITASM_SOF_DEVICE_INFO::BASIC_INFO{};
    info->hps_first = false;
    info->failure_message.clear();
    info->failure_summary.clear();
    info->failure_kind.clear();
    info->failure_detail.clear();
    std::optional<PENDING_FAILURE> failure;
    {
        REGISTRY& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        failure.swap(r.failure);
    }
    if (failure) {
        // An empty detail: a design the assembler does not support, no reason named.
        if (failure->detail.empty()) return failure->with_handle ? issue(std::make_unique<SOF_READER>()) : nullptr;
        info->failure_message = "Can't open " + path;
        info->failure_summary = failure->kind;
        info->failure_kind = failure->kind;
        info->failure_detail = failure->detail;
        return failure->with_handle ? issue(std::make_unique<SOF_READER>()) : nullptr;
    }
    auto refuse = [&](const std::string& kind, const std::string& detail) -> void* {
        info->failure_message = "Can't open " + path;
        info->failure_summary = kind;
        info->failure_kind = kind;
        info->failure_detail = detail;
        return nullptr;
    };
    if (external_reader != nullptr && !imageasm_internal::reader_is_live(external_reader))
        return refuse("invalid", "unknown reader");
    CONTAINER c = walk_container(path);
    if (!c.error.empty()) return refuse("corrupted", c.error);
    BITASM_FEATURES features;
    if (c.features) {
        std::string kind, detail;
        if (!imageasm_internal::decode_features(c.features->data(), c.features->size(), features, kind, detail))
            return refuse(kind, detail);
    }
    info->basic_info.support_bitasm = true;
    info->basic_info.device_name = c.device_name;
    for (auto& [name, v] : features.info.bools) info->feature_info.bools[name] = v;
    for (auto& [name, v] : features.info.values) info->feature_info.values[name] = v;
    for (auto& [name, v] : features.info.enums) info->feature_info.enums[name] = v;
    for (auto& [name, v] : features.info.byte_vectors) info->feature_info.byte_vectors[name] = std::move(v);
    // PROG_MODE is the container's own word and wins over a features value.
    if (c.prog_mode) info->values["prog_mode"] = *c.prog_mode;
    const auto present = info->feature_info.bools.find("hps_present");
    const auto order = info->feature_info.enums.find("hps_config_order");
    info->hps_first = present != info->feature_info.bools.end() && present->second &&
                      order != info->feature_info.enums.end() && order->second == 1;
    data = std::move(features.full_data);
    extra_data = std::move(features.periphery_data);
    // A reader the caller already holds is reused, not issued again.
    if (external_reader != nullptr) return external_reader;
    auto reader = std::make_unique<SOF_READER>();
    reader->sld = std::move(c.sld);
    reader->path = path;
    reader->companion = companion;
    return issue(std::move(reader));
}

uint8_t* BITASM_MGR::get_sld_data(void* handle, uint32_t* count) {
    if (count) *count = 0;
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.readers.find(handle);
    if (it == r.readers.end() || it->second->sld.empty() || count == nullptr) return nullptr;
    const std::vector<uint8_t>& sld = it->second->sld;
    auto* bytes = new uint8_t[sld.size()];
    std::memcpy(bytes, sld.data(), sld.size());
    *count = static_cast<uint32_t>(sld.size());
    return bytes;
}

void BITASM_MGR::delete_sof_reader_ptr(void* handle) {
    if (handle == nullptr) return;
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.readers.erase(handle);
}

std::string BITASM_MGR::read_asic_writeback_device(const std::string& path) {
    CONTAINER c = walk_container(path);
    return c.error.empty() ? c.device_name : std::string();
}

bool BITASM_MGR::is_sof_reader_file_match(void* handle, const std::string& path, const std::string& companion) {
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    auto it = r.readers.find(handle);
    return it != r.readers.end() && it->second->path == path && it->second->companion == companion;
}

bool imageasm_internal::reader_is_live(void* handle) {
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.readers.count(handle) != 0;
}

void* BITASM_MGR::test_issue_sof_reader_ptr() { return issue(std::make_unique<SOF_READER>()); }

size_t BITASM_MGR::live_sof_reader_count() {
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.readers.size();
}

void BITASM_MGR::test_fail_next_open(const std::string& kind, const std::string& detail, bool with_handle) {
    REGISTRY& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.failure = PENDING_FAILURE{kind, detail, with_handle};
}

namespace {

std::atomic<size_t> g_legacy_read_count{0};

}  // namespace

bool BITASM_MGR::read_legacy_pgm_file(const std::string& path, uint16_t& crc, std::string& creator,
                                      std::string& comment) {
    g_legacy_read_count.fetch_add(1, std::memory_order_relaxed);
    CONTAINER c = walk_container(path);
    if (!c.error.empty()) return false;
    crc = c.stored_crc.value_or(0);
    creator = c.creator;
    comment = c.comment;
    return true;
}

size_t BITASM_MGR::legacy_read_count() { return g_legacy_read_count.load(std::memory_order_relaxed); }

namespace {

std::mutex g_embed_lock;
std::optional<std::string> g_embed_failure;

// A regular file that can be opened for reading.
bool is_readable_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && std::ifstream(path, std::ios::binary).is_open();
}

}  // namespace

void BITASM_MGR::embedded_bootloader_into_sof(std::string& error, const std::string& sof_path,
                                              const std::string& new_sof_path, const std::string& boot_path) {
    {
        std::lock_guard<std::mutex> guard(g_embed_lock);
        if (g_embed_failure) {
            error = *g_embed_failure;
            g_embed_failure.reset();
            return;
        }
    }
    error.clear();
    if (!is_readable_file(sof_path)) {
        error = "Can't read SOF file " + sof_path;
        return;
    }
    if (!is_readable_file(boot_path)) {
        error = "Can't read boot file " + boot_path;
        return;
    }
    // File to file: an application SOF may be large, and neither file needs
    // to pass through memory whole. The target changes only on commit.
    FIO_TEMP_OUTPUT out(new_sof_path);
    if (!fio_temp_copy_from(out, sof_path) || !out.commit())
        error = "Can't write SOF file " + new_sof_path;
}

void BITASM_MGR::test_fail_next_embed(const std::string& error) {
    std::lock_guard<std::mutex> guard(g_embed_lock);
    if (error.empty())
        g_embed_failure.reset();
    else
        g_embed_failure = error;
}
