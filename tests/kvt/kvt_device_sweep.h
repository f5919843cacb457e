// brenna's generation road over the whole device database, two roads deep,
// in this process: for every device, the design images the library's own
// writers make of it (an SRAM object, programmer object or indirect-JTAG
// file of a fixed pattern through the container writer; a MARROWICK
// programmer object file and key-programming files through the build's
// sample maker), every output the type table offers for each image (a key
// for a key-programming file and for the encrypted raw binary; for a file
// placed in a configuration device, each mode the device takes with a
// configuration device of that mode), and then every file so written into
// every output offered for its own kind. A device of which no container
// file can be made is swept from the inputs that reach it instead
// (docs/architecture.md, "Device sweep"): its key-programming file, the
// raw binary and SRAM object file of a secure-device-manager device, key
// and fuse files named for it, and its helper image.
//
// Each request either writes its file and nothing else (exit 0) or refuses
// with a catalog message and writes nothing (exit 1); none stops on an
// internal error, any other exit or a leftover file. Each file written
// must do its job under its kind's reader, one sharing no code with vellum
// (kvt_sweep_judges.h), and every programming file must change with every
// range of its design a compile can set (the sensitivity designs,
// SWEEP::range_designs). Every refusal, and every input the sweep cannot
// make, has its written reason in device_sweep_refusals.txt
// (kvt_sweep_refusals.h); each shard writes at least its floor of files of
// each road kind (device_sweep_floors.txt). A failure names the device and
// both roads.
//
// The table is cut into shards (kvt_device_sweep_<n>_test.cpp, one CTest
// batch each, run side by side); the full-size device, whose roads alone
// take minutes, is a shard of its own (kvt_device_sweep_full_size_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "devinfo/devinfo.h"
#include "genshared/kvt_db.h"
#include "kvt/kvt_sweep_files.h"
#include "kvt/kvt_sweep_judges.h"
#include "kvt/kvt_sweep_refusals.h"
#include "kvt_cmd_test_access.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_f2p_family_counts.h"
#include "pgmio_f2p_serial_layout.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_format.h"
#include "pgmio_pofio_export.h"
#include "prefstore/prefstore.h"
#include "sample_maker.h"
#include "support/test_support.h"

namespace kvt_device_sweep {

namespace fs = std::filesystem;

// The shards the table is cut into (one test file each).
constexpr size_t k_shards = 6;

// The sensitivity designs (SWEEP::range_designs): the image cut into
// k_ranges equal ranges of bytes, each complemented in turn; an image
// larger than k_many_ranges_bits (1 MiB), whose roads take seconds each,
// into k_large_ranges.
constexpr uint64_t k_many_ranges_bits = uint64_t(8) << 20;
constexpr size_t k_ranges = 8;
constexpr size_t k_large_ranges = 2;

// The settings modes, the configuration schemes they select, and the
// configuration device a file placed in one names: the main road's active
// serial flash; for passive serial the flash of 64 Kbit whose record lists
// that scheme too (the enhanced configuration devices are discontinued or
// list no scheme in the synthetic database); the parallel flash a
// programming file can be laid out for; a large active-serial flash for the
// streaming schemes; the default ("auto") for on-die configuration.
struct SETTINGS_MODE {
    std::string name;
    PGMIO_CONFIG_SCHEME scheme;
    std::string configuration_device;
};
inline const std::vector<SETTINGS_MODE>& settings_modes() {
    static const std::vector<SETTINGS_MODE> modes = {
        {"INTERNAL", PGMIO_CS_INTERNAL_CONFIGURATION, "auto"},
        {"ACTIVE_SERIAL_X4", PGMIO_CS_ACTIVE_SERIAL_X4, "SYNASC4K"},
        {"AVST_X8", PGMIO_CS_ODST_X8, "SYNASC256M"},
        {"AVST_X16", PGMIO_CS_ODST_X16, "SYNASC256M"},
        {"AVST_X32", PGMIO_CS_ODST_X32, "SYNASC256M"},
        {"PASSIVE_SERIAL", PGMIO_CS_1BIT_PASSIVE_SERIAL, "SYNASC64K"},
        {"FPP_X8", PGMIO_CS_PASSIVE_PARALLEL_X8, "CFI_8MB"},
        {"FPP_X16", PGMIO_CS_PASSIVE_PARALLEL_X16, "CFI_8MB"},
        {"FPP_X32", PGMIO_CS_PASSIVE_PARALLEL_X32, "CFI_8MB"},
    };
    return modes;
}

// The settings modes whose scheme the device's first record lists.
inline std::vector<SETTINGS_MODE> modes_taken(const ZOD_AVOICE* device) {
    std::vector<SETTINGS_MODE> taken;
    const auto* records = kvt_sweep_refusals::records_of(*device);
    const uint32_t mask = records != nullptr ? records->front()->get_prog_mode_mask() : 0;
    for (const SETTINGS_MODE& mode : settings_modes())
        if ((mask >> mode.scheme) & 1u) taken.push_back(mode);
    return taken;
}

inline uint32_t key_bits_of(const ZOD_AVOICE* device) {
    const ZODAVO_DEVICE_INFO* info = device->get_info();
    return info != nullptr ? info->key_bit_count : 0;
}

// The output extensions (without their dot) the type table offers for an
// input of `kind` ("sof").
inline std::vector<std::string> outputs_for(const std::string& kind) {
    std::vector<std::string> extensions = kvt_sweep_files::offered_outputs(fio_get_extension_type(kind));
    for (std::string& extension : extensions) extension.erase(0, 1);
    return extensions;
}

// One input of the first road: a file of one device, and how it is made.
struct INPUT {
    enum ORIGIN { CONTAINER, MARROWICK_POF, KEY_PROGRAMMING, SDM_SOF, SDM_RBF };
    std::string device;
    std::string kind;  // the extension, without its dot
    ORIGIN origin = CONTAINER;
};

// The bits of the image a record reads: 0 without data fields.
inline uint64_t image_bits(const PGMIO_PCF_FILE_INFO* record) {
    const PGMIO_PCF_FIELD_LIST* fields = record->get_data_fields();
    return fields != nullptr && !fields->empty() ? record->get_device_bit_count(true) : 0;
}

// The sweep's designs of a device: byte i of the image is i * 37 + 5
// (design 0), or that with the bytes of range `range` of `ranges` equal
// ranges complemented (design 1; of one range, the whole image's
// complement), so every bit of the range differs between the two.
// The pattern has a period of 256 bytes: each run of it is written by its
// first period and then copied over itself in doubling blocks, the images
// of the large devices taking hundreds of megabytes.
inline void fill_pattern_run(unsigned char* data, uint64_t from, uint64_t to, uint8_t flip) {
    const uint64_t n = to - from, period = std::min<uint64_t>(n, 256);
    for (uint64_t i = from; i < from + period; ++i) data[i] = static_cast<uint8_t>((i * 37u + 5u) ^ flip);
    for (uint64_t done = period; done < n; done *= 2) std::memcpy(data + from + done, data + from, std::min(done, n - done));
}

inline void fill_design(unsigned char* data, uint64_t n, int design, uint64_t range = 0, uint64_t ranges = 1) {
    const uint64_t from = design == 0 ? n : n / ranges * range, to = range + 1 == ranges ? n : n / ranges * (range + 1);
    if (data == nullptr) return;
    const uint64_t lo = std::min(from, n), hi = std::max(lo, std::min(to, n));
    fill_pattern_run(data, 0, lo, 0);
    fill_pattern_run(data, lo, hi, 0xFF);
    fill_pattern_run(data, hi, n, 0);
}

// The image bits no compiled design sets, cleared, so the sweep's designs
// are ones a real compile could make (the frame builder refuses an image
// that sets them). The image holds F rows of N columns (bit row * N +
// column), F and N from the record's frame constants; a frame of the
// word-line layouts is one column, line L's words t[L] to P - 1 holding
// rows base(L) + (word - t[L]), base(L) the words of the lines after L (and
// for the forward layout the e error-detection rows first): the forward
// layout counts them from row 0 up in column i, the reversed one from row
// F - e - 1 down in column N - 1 - i, and the redundancy map of the record
// is keyed by that column. Cleared:
//   - in each column the redundancy map lists, the second row of a word
//     pair (words 2m and 2m + 1 of a line) whose two rows are both set: the
//     redundancy encoding cannot carry both;
//   - of an OSPEL device, the rows of line 7's words t[7] + 36 to t[7] + 51
//     in column 0 (the last frame): its error-detection CRC patch goes there;
//   - in every column, the rows no word of any line holds (where the lines'
//     words P - t[L] and the e rows fill fewer than F rows): no frame
//     carries them.
inline void clear_bits_no_design_sets(const ZOD_AVOICE* device, const PGMIO_PCF_FILE_INFO* record,
                                      unsigned char* image, uint64_t bytes) {
    namespace layouts = pgmio_f2p_serial;
    const PGMIO_F2P_CONSTANTS* frames = record != nullptr ? record->get_f2p_constants() : nullptr;
    const DEV_FAMILY_ENUM family = device->get_user_family_type();
    const layouts::LAYOUT layout = layouts::layout_of(family);
    const PGMIO_F2P_FAMILY_COUNTS* counts = pgmio_f2p_family_counts(family);
    if (frames == nullptr || frames->m_parallel_padding_bits == nullptr || frames->m_cb_data_width == 0 ||
        frames->m_frame_bits == 0 || counts == nullptr ||
        (layout != layouts::LAYOUT::FORWARD && layout != layouts::LAYOUT::REVERSED))
        return;
    const bool forward = layout == layouts::LAYOUT::FORWARD;
    const uint64_t f = frames->m_frame_bits, n = frames->get_n_frames(), w = frames->get_cb_data_width();
    const uint64_t p = frames->m_parallel_frame_size, e = counts->edcrc_bits;
    const uint32_t* t = frames->m_parallel_padding_bits;
    if (n == 0 || f <= e || bytes < (f * n + 7) / 8) return;
    // The image bit of word `word` of line `line` in column `column`.
    auto bit_of = [&](uint64_t line, uint64_t word, uint64_t column) {
        uint64_t q = (forward ? e : 0) + word - t[line];
        for (uint64_t m = line + 1; m < w; ++m) q += p - t[m];
        const uint64_t row = forward ? q : f - e - 1 - q % (f - e);
        return row * n + column;
    };
    auto set = [&](uint64_t bit) { return bit / 8 < bytes && ((image[bit / 8] >> (bit % 8)) & 1u) != 0; };
    auto clear = [&](uint64_t bit) {
        if (bit / 8 < bytes) image[bit / 8] &= static_cast<unsigned char>(~(1u << (bit % 8)));
    };
    if (const PGMIO_ARM_REDUNDANCY* redundancy = record->get_redundancy_info(); redundancy != nullptr)
        for (const auto& [column, stages] : *redundancy->get_cram_addr_map()) {
            if (column >= n || stages == nullptr) continue;
            for (uint64_t line = 0; line < w; ++line)
                for (uint64_t word = t[line] + t[line] % 2; word + 1 < p; word += 2)
                    if (set(bit_of(line, word, column)) && set(bit_of(line, word + 1, column)))
                        clear(bit_of(line, word + 1, column));
        }
    if (family == DEV_FAMILY_OSPEL && w == 8)
        for (uint64_t word = t[7] + 36; word < t[7] + 52 && word < p; ++word) clear(bit_of(7, word, 0));
    // The rows no word of any line holds: the frames never carry them.
    std::vector<bool> carried(f, false);
    for (uint64_t line = 0; line < w; ++line)
        for (uint64_t word = t[line]; word < p; ++word)
            if (const uint64_t row = bit_of(line, word, 0) / n; row < f) carried[row] = true;
    for (uint64_t row = 0; row < f; ++row) {
        if (carried[row]) continue;
        if (n % 8 == 0 && (row + 1) * n / 8 <= bytes)
            std::fill(image + row * n / 8, image + (row + 1) * n / 8, static_cast<unsigned char>(0));
        else
            for (uint64_t column = 0; column < n; ++column) clear(row * n + column);
    }
}

// The areas of a design besides its main image that a compile sets and a
// container file carries: the CFF (periphery) and user-flash (UNVM) areas,
// each where the kind's tag list has its tag, and the option bits of the
// option register that reach the files (option_register_bits), where the
// tag list has the register (OPTION_REGISTER or OPTIONS).
enum class AREA { IMAGE, CFF, UNVM, OPTION_BITS };

inline std::string area_name(AREA area) {
    switch (area) {
        case AREA::IMAGE: return "image";
        case AREA::CFF: return "CFF area";
        case AREA::UNVM: return "user-flash area";
        case AREA::OPTION_BITS: return "option bits";
    }
    return {};
}

// The options whose field in the option frame of a frame-based device is
// a bit of the image's option register, all ones when the bit at the
// entry's position is set: options 54 to 62 and 78 to 83.
inline bool option_frame_reads_its_bit(uint32_t option) {
    return (option >= 54 && option <= 62) || (option >= 78 && option <= 83);
}

// The option-register bits a design sets that reach the device's files:
// of a device whose record gives frame constants (frames of its own, not a
// frame generator's), the bits of the entries of its option list that the
// option frame reads (option_frame_reads_its_bit; an entry's m_size bits
// from m_position, 0xFFFF none), below `register_bits`; none of another
// device.
inline std::vector<uint32_t> option_register_bits(const ZOD_AVOICE* device, const PGMIO_PCF_FILE_INFO* record,
                                                  uint32_t register_bits) {
    std::set<uint32_t> bits;
    const PGMIO_F2P_CONSTANTS* frames = record->get_f2p_constants();
    if (frames == nullptr || frames->m_frame_bits == 0 || device->get_fbgen_flow()) return {};
    if (const PGMIO_PCF_OPTIONS_LIST* options = record->get_options_list(); options != nullptr)
        for (const PGMIO_PCF_OPTIONS* option : *options)
            if (option != nullptr && option->m_position != 0xFFFF && option_frame_reads_its_bit(static_cast<uint32_t>(option->m_option)))
                for (uint32_t i = 0; i < option->m_size; ++i)
                    if (option->m_position + i < register_bits) bits.insert(option->m_position + i);
    return {bits.begin(), bits.end()};
}

// The areas besides the main image a container file of `kind` of `device`
// carries (AREA): the sensitivity designs vary each in a design of its own.
inline std::vector<AREA> areas_of(const ZOD_AVOICE* device, const std::string& kind) {
    const auto* records = kvt_sweep_refusals::records_of(*device);
    const size_t index = pgmio_is_secondary_pcf_extension(device->get_user_family_type(), kind) ? 1 : 0;
    if (records == nullptr || index >= records->size() || (*records)[index] == nullptr) return {};
    const PGMIO_PTAG_LIST tags = (*records)[index]->get_ptag_list(kind);
    auto listed = [&](pgmio_pof::TAG tag) {
        return std::find(tags.begin(), tags.end(), static_cast<uint16_t>(tag)) != tags.end();
    };
    std::vector<AREA> areas;
    if (listed(pgmio_pof::TAG::CFF_DATA)) areas.push_back(AREA::CFF);
    if (listed(pgmio_pof::TAG::UNVM_DATA)) areas.push_back(AREA::UNVM);
    if ((listed(pgmio_pof::TAG::OPTION_REGISTER) || listed(pgmio_pof::TAG::OPTIONS)) &&
        !option_register_bits(device, records->front(), records->front()->get_n_options_bits()).empty())
        areas.push_back(AREA::OPTION_BITS);
    return areas;
}

// A container file of `kind` through the library's container writer: an
// image of the size of the record the kind reads, design `design` of
// fill_design (of range `range` of `ranges`; its last `zero_tail` bytes
// zero) with the bits no compile sets cleared (`as_compiled`; kept for a
// test of their refusal); "" or why it cannot be made. The CFF and
// user-flash areas hold design 0 of fill_design, the option register zeros;
// design 1 of one range (the whole complement) complements those areas too
// but the option register. With `area` other than IMAGE, design 1 is
// design 0 with that area alone complemented (the option bits: each bit the
// option list places set). `digest`, when given: the digest of the areas
// written (the main image and, with `area`, that area), by which two
// designs whose images are the same once those bits are cleared are told.
inline std::string write_container(const ZOD_AVOICE* device, const fs::path& path, const std::string& kind,
                                   uint64_t zero_tail = 0, int design = 0, bool as_compiled = true,
                                   uint64_t range = 0, uint64_t ranges = 1, size_t* digest = nullptr,
                                   AREA area = AREA::IMAGE) {
    const auto* records = kvt_sweep_refusals::records_of(*device);
    if (records == nullptr) return "no programming-control records";
    const size_t index = pgmio_is_secondary_pcf_extension(device->get_user_family_type(), kind) ? 1 : 0;
    if (index >= records->size()) return "no record for its " + kind + " file kind";
    MSG_RECORDER recorder;
    std::string why;
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    try {
        PGMIO_POFIO writer(device, kind);
        const PGMIO_PCF_FILE_INFO* record = (*records)[index];
        const uint64_t bits = image_bits(record);
        // The areas the kind's tag list needs besides the main image: 64
        // bits each of the same pattern.
        const PGMIO_PTAG_LIST tags = record->get_ptag_list(kind);
        auto listed = [&](pgmio_pof::TAG tag) {
            return std::find(tags.begin(), tags.end(), static_cast<uint16_t>(tag)) != tags.end();
        };
        const uint32_t cff_bits = listed(pgmio_pof::TAG::CFF_DATA) ? 64 : 0;
        const uint32_t unvm_bits = listed(pgmio_pof::TAG::UNVM_DATA) ? 64 : 0;
        PGMIO_BITFIELD image("Programmer", bits, false, cff_bits, false, unvm_bits, false,
                             records->front()->get_n_options_bits(), false);
        const bool whole = area == AREA::IMAGE && ranges == 1;
        fill_design(image.get_base_address(), image.get_byte_size(), area == AREA::IMAGE ? design : 0, range, ranges);
        const uint64_t n = image.get_byte_size();
        for (uint64_t i = n - std::min(n, zero_tail); i < n; ++i) image.get_base_address()[i] = 0;
        if (index == 0 && as_compiled) clear_bits_no_design_sets(device, record, image.get_base_address(), n);
        auto hash = [](const unsigned char* data, uint64_t bytes) {
            return data == nullptr ? size_t(0)
                                   : std::hash<std::string_view>{}(
                                         std::string_view(reinterpret_cast<const char*>(data), bytes));
        };
        fill_design(image.get_cff_base_address(), cff_bits / 8, whole || area == AREA::CFF ? design : 0);
        fill_design(image.get_unvm_base_address(), unvm_bits / 8, whole || area == AREA::UNVM ? design : 0);
        size_t area_digest = 0;
        if (area == AREA::CFF) area_digest = hash(image.get_cff_base_address(), cff_bits / 8);
        if (area == AREA::UNVM) area_digest = hash(image.get_unvm_base_address(), unvm_bits / 8);
        if (unsigned char* options = image.get_option_reg_base_address();
            area == AREA::OPTION_BITS && design == 1 && options != nullptr) {
            for (const uint32_t bit : option_register_bits(device, records->front(), image.get_option_reg_bit_size()))
                options[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
            area_digest = hash(options, (image.get_option_reg_bit_size() + 7) / 8);
        }
        if (digest != nullptr) *digest = hash(image.get_base_address(), n) ^ (area_digest * 31);
        if (!writer.write_file(FIO_PATH(path.string()), &image, device->get_name(), nullptr, nullptr, nullptr,
                               nullptr, 0, false, false, 0)) {
            for (const MSG_RECORD& m : recorder.records()) why += (why.empty() ? "" : " ") + m.text;
            if (why.empty()) why = "the container writer refused";
        }
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        why = "the container writer stops: " + e.text;
    } catch (const std::exception& e) {
        why = std::string("the container writer throws: ") + e.what();
    }
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    return why;
}

// Whether the device's records give a tag list for a container kind.
inline bool has_container_kind(const ZOD_AVOICE* device, const std::string& kind) {
    const auto* records = kvt_sweep_refusals::records_of(*device);
    if (records == nullptr) return false;
    const size_t index = pgmio_is_secondary_pcf_extension(device->get_user_family_type(), kind) ? 1 : 0;
    return index < records->size() && (*records)[index] != nullptr && !(*records)[index]->get_ptag_list(kind).empty();
}

// The inputs that reach a device: the container files its records give a
// kind for (a MARROWICK programmer object file through the sample maker,
// with the ICB backup its key programming reads); for a device without
// any, its key-programming file when it holds a key, and the SRAM object
// file and raw binary of a secure-device-manager device.
inline std::vector<INPUT> inputs_of(const ZOD_AVOICE* device) {
    std::vector<INPUT> inputs;
    const std::string name = device->get_name();
    for (const char* kind : {"sof", "pof", "jic"}) {
        if (!has_container_kind(device, kind)) continue;
        const bool marrowick_pof =
            device->get_user_family_type() == DEV_FAMILY_MARROWICK && std::string(kind) == "pof";
        inputs.push_back({name, kind, marrowick_pof ? INPUT::MARROWICK_POF : INPUT::CONTAINER});
    }
    if (!inputs.empty()) return inputs;
    if (key_bits_of(device) != 0) inputs.push_back({name, "ekp", INPUT::KEY_PROGRAMMING});
    if (device->get_info() != nullptr && device->get_info()->use_sdm) {
        inputs.push_back({name, "sof", INPUT::SDM_SOF});
        inputs.push_back({name, "rbf", INPUT::SDM_RBF});
    }
    return inputs;
}

inline std::string origin_text(INPUT::ORIGIN origin) {
    switch (origin) {
        case INPUT::CONTAINER: return "container writer";
        case INPUT::MARROWICK_POF: return "sample maker's on-die flash image";
        case INPUT::KEY_PROGRAMMING: return "key-programming writer";
        case INPUT::SDM_SOF: return "image assembler's object file";
        case INPUT::SDM_RBF: return "raw binary with descriptor";
    }
    return {};
}

// Whether an input of `origin` carries a design of the sweep's, so that
// its sensitivity designs (make_input's `design` 1) differ in it: the container
// files, the on-die flash image and the raw binary with descriptor do (their
// pattern's seed); a key-programming file holds a key, and the SRAM object
// file of a secure-device-manager device only the assembler's features, so
// neither is written again.
inline bool carries_a_design(INPUT::ORIGIN origin) {
    return origin == INPUT::CONTAINER || origin == INPUT::MARROWICK_POF || origin == INPUT::SDM_RBF;
}

// Writes an input at `path`, of design 0 or 1 (carries_a_design; a
// container file's design 1 complements range `range` of `ranges`, or with
// `area` that area alone, the others' is another seed); "" or why it cannot
// be made. `digest`: of a container file, its areas' (write_container).
inline std::string make_input(const INPUT& input, const fs::path& path, int design = 0, uint64_t range = 0,
                              uint64_t ranges = 1, size_t* digest = nullptr, AREA area = AREA::IMAGE) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(input.device);
    if (device == nullptr) return "not in the index";
    switch (input.origin) {
        case INPUT::CONTAINER:
            return write_container(device, path, input.kind, 0, design, true, range, ranges, digest, area);
        case INPUT::MARROWICK_POF: {
            SAMPLE_CONTENT content = marrowick_pof(input.device, static_cast<uint8_t>(61 + design));
            if (content.image == nullptr) return "the sample maker makes no on-die flash image of it";
            MSG_RECORDER recorder;
            PGMIO_POFIO writer(device, "pof");
            if (writer.write_file(FIO_PATH(path.string()), content.image.get(), input.device, nullptr, nullptr,
                                  nullptr, nullptr, 0, false, false, 0))
                return {};
            return "the container writer refused";
        }
        case INPUT::KEY_PROGRAMMING: {
            KEY_SAMPLE sample{path.filename().string(), input.device, "", 0, key_bits_of(device) / 8};
            std::string failure;
            MSG_INTERNAL_ERROR::set_throw_for_tests(true);
            bool written = false;
            try {
                written = write_key_sample(sample, path.parent_path().string(), &failure);
            } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
                failure = "the key-programming writer stops: " + e.text;
            }
            MSG_INTERNAL_ERROR::set_throw_for_tests(false);
            return written ? std::string() : failure.empty() ? "the key-programming writer refused" : failure;
        }
        case INPUT::SDM_SOF: test_support::write_bytes(path, sdm_sof(input.device)); return {};
        case INPUT::SDM_RBF:
            test_support::write_bytes(path, rbf_with_descriptor(input.device, 256, static_cast<uint8_t>(7 + design)));
            return {};
    }
    return "no maker";
}

// A programming file follows its design: the sweep writes every road of an
// input that carries a design (carries_a_design) again from each of the
// input's sensitivity designs (SWEEP::range_designs), and a file whose
// design-bearing content is the same as the first design's fails. The rule
// for files of a key, not of a design: a key-programming file (.ekp) holds
// the key alone, and so does every file made from it; their roads are not
// written again (key, fuse and helper image roads take no design at all).
// The design-bearing content of a file, by kind: of a STAPL text (.jam) its
// lines but comments ('), notes (NOTE) and the CRC statement; of an SVF
// file its lines but comments (!, //); of an ISC file its lines but
// comments (--), its creation date, the DATA_CRC of its array (a checksum
// of the words beside it) and the user code's INITIALIZE (a checksum of the
// design), up to its closing parenthesis (the file CRC follows it); of a
// STAPL byte-code file (.jbc) its symbol table and data section, without
// the header, strings, notes and CRC (the header's big-endian offsets:
// version 1 keeps two more words before them); of a tagged container
// (.pof, .jic, .sof) its bytes without its CRC and its JTAG user code; of a
// hexadecimal output its records without their checksums; of a raw binary,
// and of the frame lists a container's areas start with, their bytes
// without their checksums (frame_checksum_places); of every other kind
// (.rpd, .ttf and the like) the whole file.
inline bool follows_the_design(const std::string& kind) { return kind != ".ekp"; }

// Whether the file of `request` (of kind `kind`) is held by its judge
// (kvt_sweep_judges.h) byte for byte and whole to its own design's raw
// binary or image: the tabular text, hexadecimal output and raw
// programming data of a road from the SRAM object file, to its raw binary;
// those of a programmer object file made of an image, to its image; the
// encrypted raw binary, to the plain one. A sensitivity design that
// differs from the first in every byte it sets (SWEEP::range_designs: the
// whole image's, an area's, another seed's) writes them again, and their
// judge holds each to that design's own raw binary or image: a writer that
// froze any part of them, writing the first design's bytes there, or
// dropped one fails, so the image's ranges, one part each, add nothing for
// them (the full-size device's such files are hundreds of MiB, seconds
// each to write), nor does the verdict on the file itself, whose content
// the judge fixes. The hexadecimal output and raw programming data of a
// programmer object file or flash image made of the SRAM object file are
// held only to start with the raw binary: they are written in every range
// and take the verdict.
inline bool held_byte_for_byte(const std::string& request, const std::string& kind) {
    const std::string road = kvt_sweep_judges::road_kind(request);
    if (road == ".sof -> .rbf (encrypted)") return true;
    if (kind != ".ttf" && kind != ".hexout" && kind != ".rpd") return false;
    return road == ".sof -> " + kind || (kind != ".ttf" && road == ".pof -> " + kind);
}

// Whether each line of the text `text` of a file of `kind` (".jam", ".svf",
// ".isc") carries its design (design_content), one flag a line.
inline std::vector<bool> design_lines(const std::string& kind, const std::string& text) {
    std::vector<std::string> skipped;
    if (kind == ".jam") skipped = {"'", "NOTE ", "CRC "};
    if (kind == ".svf") skipped = {"!", "//"};
    if (kind == ".isc") skipped = {"--", "Creation_Date ", "DATA_CRC"};
    std::vector<bool> lines;
    bool user_code = false;  // inside the ISC file's user-code data block
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const size_t first = std::min(text.find_first_not_of(" \t\r", at), end);
        bool design = true;
        for (const std::string& lead : skipped)
            if (text.compare(first, lead.size(), lead) == 0) design = false;
        if (kind == ".isc") {
            const std::string line = text.substr(first, end - first);
            if (line.find("DATA usercode") != std::string::npos) user_code = true;
            if (user_code && line.find("INITIALIZE") != std::string::npos) {
                design = false;
                user_code = false;
            }
        }
        lines.push_back(design);
        at = end + 1;
    }
    return lines;
}

// Bit ranges of a file [from, to), the last bit excluded.
using PLACES = std::vector<std::pair<uint64_t, uint64_t>>;

// The bits of a file of `device` written by `request` that carry only the
// checksums of the frame lists it holds (a raw binary, or the frame lists a
// container's data areas start with): its frame CRCs, error-detection
// CRCs, postamble CRCs and the option frame's CRC, CRAM CRC and user code,
// as tools/rbfframes.py --places reads them from the frame layout (none
// for a device or file it cannot read). The places of one road of one
// device are the same for files of one size, so the tool runs once for
// each.
inline const PLACES& frame_checksum_places(const std::string& request, const fs::path& file) {
    static std::map<std::string, PLACES> cache;
    const std::string device = request.substr(0, request.find(": "));
    std::error_code error;
    const std::string key =
        device + "\n" + kvt_sweep_judges::road_kind(request) + "\n" + std::to_string(fs::file_size(file, error));
    if (const auto found = cache.find(key); found != cache.end()) return found->second;
    PLACES& places = cache[key];
    // Only a device whose record gives frame constants has frames to walk.
    const ZOD_AVOICE* known = ZOD_AVOICE_INDEX::lookup_device(device);
    const auto* records = known != nullptr ? kvt_sweep_refusals::records_of(*known) : nullptr;
    const PGMIO_F2P_CONSTANTS* frames = records != nullptr ? records->front()->get_f2p_constants() : nullptr;
    if (frames == nullptr || frames->m_frame_bits == 0 || known->get_fbgen_flow()) return places;
    const kvt_sweep_judges::SHELL s = kvt_sweep_judges::shell(kvt_sweep_judges::tool("rbfframes.py") + " " + device +
                                                              " " + brenna_run::quote(file.string()) + " --places");
    if (s.code != 0) return places;
    std::istringstream lines(s.out);
    for (std::string line; std::getline(lines, line);) {
        uint64_t from = 0, to = 0;
        char dash = 0;
        if (std::istringstream(line) >> from >> dash >> to && dash == '-' && from < to) places.emplace_back(from, to);
    }
    return places;
}

// The checksums of a tagged container cleared: the TERMINATOR's CRC and the
// JTAG user code (the JTAG_USER payload past its 12-byte header); false
// for bytes that are no container.
inline bool clear_container_checksums(std::string& bytes) {
    static const char* const types[] = {"POF", "SOF", "JIC", "MSF", "PMSF", "PSM"};
    if (bytes.size() < 12 ||
        std::none_of(std::begin(types), std::end(types), [&](const char* t) {
            const std::string type(t);
            return bytes.compare(0, type.size(), type) == 0 && bytes[type.size()] == '\0';
        }))
        return false;
    auto le = [&](size_t at, size_t n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= uint64_t(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
        return v;
    };
    const uint64_t terminator = static_cast<uint64_t>(pgmio_pof::TAG::TERMINATOR);
    const uint64_t user_code = static_cast<uint64_t>(pgmio_pof::TAG::JTAG_USER);
    for (size_t at = 12; at + 6 <= bytes.size();) {
        const uint64_t tag = le(at, 2), length = le(at + 2, 4);
        if (length > bytes.size() - at - 6) break;
        const size_t payload = at + 6;
        if (tag == terminator || (tag == user_code && length > 12))
            std::fill_n(bytes.begin() + payload + (tag == user_code ? 12 : 0), length - (tag == user_code ? 12 : 0),
                        '\0');
        if (tag == terminator) break;
        at = payload + length;
    }
    return true;
}

// A hexadecimal record text without each record's checksum (its last two
// digits).
inline std::string without_record_checksums(const std::string& text) {
    std::string kept;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        size_t last = end;
        while (last > at && (text[last - 1] == '\r' || text[last - 1] == ' ')) --last;
        if (last - at >= 11 && text[at] == ':') last -= 2;
        kept.append(text, at, last - at).push_back('\n');
        at = end + 1;
    }
    return kept;
}

// `request`: the request that wrote the file ("DEV: .sof -> .rbf"), whose
// device's frame layout places the checksums of the frame lists the file
// holds; without it they are kept.
inline std::string design_content(const fs::path& file, const std::string& request = std::string()) {
    // Read whole: a character-at-a-time stream read took two thirds of a
    // shard's time in the sanitized build.
    std::string bytes = test_support::read_text(file);
    const std::string kind = file.extension().string();
    if (kind == ".hexout") return without_record_checksums(bytes);
    if (const bool container = clear_container_checksums(bytes); container || kind == ".rbf") {
        if (!request.empty())
            for (const auto& [from, to] : frame_checksum_places(request, file))
                for (uint64_t bit = from; bit < to && bit / 8 < bytes.size(); ++bit)
                    bytes[bit / 8] = static_cast<char>(bytes[bit / 8] & ~(1u << (bit % 8)));
        return bytes;
    }
    if (kind == ".jbc") {
        auto be32 = [&](size_t at) -> uint64_t {
            if (at + 4 > bytes.size()) return 0;
            uint64_t v = 0;
            for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
            return v;
        };
        const size_t d = bytes.size() > 3 && bytes[3] == 1 ? 8 : 0;
        const uint64_t symbols = be32(16 + d), crc = be32(32 + d);
        // A header that does not hold its offsets: the whole file.
        return symbols < crc && crc <= bytes.size() ? bytes.substr(symbols, crc - symbols) : bytes;
    }
    if (kind != ".jam" && kind != ".svf" && kind != ".isc") return bytes;
    // The file CRC follows the closing parenthesis.
    if (const size_t close = bytes.rfind(')'); kind == ".isc" && close != std::string::npos) bytes.resize(close + 1);
    const std::vector<bool> lines = design_lines(kind, bytes);
    std::string kept;
    size_t line = 0;
    for (size_t at = 0; at <= bytes.size(); ++line) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        if (lines[line]) kept.append(bytes, at, end - at).push_back('\n');
        at = end + 1;
    }
    return kept;
}

// The digest the first design's file leaves for the second's to differ
// from (`request`: design_content's).
inline size_t design_digest(const fs::path& file, const std::string& request = std::string()) {
    return std::hash<std::string>{}(design_content(file, request));
}

// The verdict on a sensitivity design's file (`second`) of a request whose
// first design's file gave `first`: "" when its design-bearing content
// differs.
inline std::string design_verdict(size_t first, const fs::path& second, const std::string& request = std::string()) {
    return design_digest(second, request) != first
               ? std::string()
               : "the same for two designs but for comments, notes, checksums, CRCs and user codes: its data "
                 "do not follow the design";
}

// The roads an area of the design does not reach, each with why: a file
// of a design of that area (SWEEP::range_designs) the same as the first
// design's passes where a row's area is the design's and its patterns
// match the device and the whole road kind (kvt_sweep_judges::road_kind).
struct AREA_ROW {
    AREA area;
    const char* devices;  // a regular expression the device's name matches
    const char* roads;    // a regular expression the whole road kind matches
    const char* why;
};
inline const std::vector<AREA_ROW>& area_rows() {
    static const std::vector<AREA_ROW> rows = {
        {AREA::CFF, "SYNHPS(8|32)", "\\.sof -> \\.rbf",
         "a start-bit layout: the option frame and the data frames, no CFF frame"},
    };
    return rows;
}

// One request's options beside its input and output, and how a failure
// names them.
struct VARIANT {
    std::vector<std::string> options;
    std::string label;  // "" or " (<configuration device>, <mode>)", " (encrypted)"
};

// The sweep of one shard: its folders, key files and what went wrong.
class SWEEP {
public:
    SWEEP() {
        test_support::write_text(m_keys.path() / "k128.key", "k1 000102030405060708090a0b0c0d0e0f\n");
        test_support::write_text(m_keys.path() / "k256.key",
                                 "k1 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n");
        test_support::write_bytes(m_keys.path() / "a.hky", kvt_sweep_files::hky_file(48, 3));
        test_support::write_bytes(m_keys.path() / "b.hky", kvt_sweep_files::hky_file(48, 90));
        test_support::write_text(m_keys.path() / "f.fuse", "board_id = 0xA5\n");
        // The external encryption tool, beside brenna.
        cfg_test_set_value("pgmio_hcrypt_path", fs::path(VELLUM_BRENNA).parent_path().string());
    }
    ~SWEEP() { cfg_test_clear(); }
    SWEEP(const SWEEP&) = delete;
    SWEEP& operator=(const SWEEP&) = delete;

    // Every road of every input of `device` and every road after it.
    void sweep_device(const ZOD_AVOICE* device) {
        const std::string name = device->get_name();
        m_swept.push_back(name);
        // Devices whose records are deliberately unsound (docs/devicedb.md):
        // every object file of them stops the reader on the database's fault.
        if (const auto* row = kvt_sweep_refusals::not_made(m_table, name, "any")) {
            m_left_out.push_back(name + " (" + row->why + ")");
            return;
        }
        const std::vector<INPUT> inputs = inputs_of(device);
        bool reached = false;
        for (const INPUT& input : inputs) {
            const fs::path file = m_in.path() / ("d." + input.kind);
            const std::string why = make_input(input, file, 0, 0, 1, &m_design_digest);
            left_out(name, input.kind, why.empty() ? "" : origin_text(input.origin) + ": " + why);
            if (!why.empty()) {
                fs::remove(file);
                continue;
            }
            reached = true;
            roads_of_input(device, input, file);
            range_designs(device, input, file);
            fs::remove(file);
        }
        // Key and fuse files name their device; a device's helper image
        // needs no input.
        if (inputs.empty() || (device->get_info() != nullptr && device->get_info()->use_sdm)) {
            const std::string pair = (m_keys.path() / "a.hky").string() + ";" + (m_keys.path() / "b.hky").string();
            for (const std::string& input : {pair, (m_keys.path() / "f.fuse").string()}) {
                const std::string kind = fs::path(input).extension().string();
                for (const char* output : {"jam", "jbc", "isc", "svf"})
                    first_road(device, name + ": " + kind, input, output, {{"-o", "device=" + name}, ""});
            }
            reached = true;
        }
        first_road(device, name + ": --helper_image", "", "rbf", {{"-o", "device=" + name}, ""});
        left_out(name, "helper-only", reached ? "" : "no input reaches it but its helper image");
    }

    // Whether the roads are written again from each input's sensitivity
    // designs.
    void write_range_designs(bool on) { m_range_designs = on; }
    // Whether the judges read the files (off for a test of the sensitivity
    // designs alone).
    void judge_files(bool on) { m_judging = on; }
    // A planted road (tests): called with each file written, its request
    // and the label of its sensitivity design ("" for the first design),
    // before it is judged or compared; it may change the file.
    using PLANT = std::function<void(const std::string& request, const std::string& design, const fs::path& file)>;
    void plant(PLANT road) { m_plant = std::move(road); }
    // The roads run (tests): only the requests whose road kind
    // (kvt_sweep_judges::road_kind) `road` takes, and the roads onward of
    // them; every road when unset.
    using ROADS = std::function<bool(const std::string& road_kind)>;
    void roads_only(ROADS road) { m_roads = std::move(road); }
    // What went wrong so far (expect_sound reports it).
    const std::vector<std::string>& wrong() const { return m_wrong; }
    // The judges' verdicts on the files they keep for the end (the STAPL
    // plays, the .isc and .svf pairs), added to wrong() (tests that look
    // at them without expect_sound).
    void judge_kept() {
        for (std::string& w : m_judges.finish()) m_wrong.push_back(std::move(w));
    }

    // The report of a shard.
    void expect_sound() {
        for (const std::string& fault : m_table.faults) ADD_FAILURE() << "device_sweep_refusals.txt, " << fault;
        for (const std::string& w : m_judges.finish()) m_wrong.push_back(w);
        for (const std::string& w : kvt_sweep_refusals::rows_not_met(m_table, m_met, m_swept)) m_wrong.push_back(w);
        std::cout << "judged: " << m_judges.summary() << "\n";
        if (m_judges.tally().empty()) ADD_FAILURE() << "no file written";
        std::string report;
        for (const std::string& w : m_wrong) report += "\n  " + w;
        EXPECT_TRUE(m_wrong.empty()) << m_wrong.size() << " requests:" << report;
        std::string left;
        for (const std::string& l : m_left_out) left += "\n  " + l;
        if (!left.empty()) std::cout << "left out:" << left << "\n";
        std::string ranged;
        for (const auto& [what, inputs] : m_ranged)
            ranged += (ranged.empty() ? "" : ", ") + std::to_string(inputs) + " inputs of " + what;
        std::cout << m_requests << " requests, " << m_written << " files written; " << m_compared
                  << " files of a sensitivity design compared (" << (ranged.empty() ? "none" : ranged) << "; "
                  << m_areas << " designs of an area besides the image, " << m_area_rows_met
                  << " files of them in rows of area_rows; " << m_excepted
                  << " ranges excepted: no bit a design sets)\n";
    }
    size_t written() const { return m_written; }
    const std::map<std::string, kvt_sweep_judges::TALLY>& tally() const { return m_judges.tally(); }

private:
    // Every road of the input written at `file` and every road after it.
    void roads_of_input(const ZOD_AVOICE* device, const INPUT& input, const fs::path& file) {
        const std::string road = device->get_name() + ": ." + input.kind;
        for (const std::string& output : outputs_for(input.kind))
            for (const VARIANT& v : variants(device, input.kind, output, true))
                first_road(device, road, file, output, v);
    }

    // The roads of the input again from each of its sensitivity designs,
    // each file compared with the first design's (follows_the_design) and
    // read by the judges as the first design's files are. A container file's
    // image is cut into k_ranges equal ranges (k_large_ranges of an image
    // larger than k_many_ranges_bits), and each design complements one:
    // every file must differ from the first design's for every range. A
    // range whose design's image is the first design's once the bits no
    // compile sets are cleared (clear_bits_no_design_sets) holds no bit a
    // design sets and is excepted. The on-die flash image and the raw
    // binary with descriptor are written again from another seed (one
    // range, the whole design). The files a judge holds whole to their own
    // design's raw binary or image (held_byte_for_byte) are written in the
    // designs that differ from the first in all they set: after the ranges
    // and areas of a container file, the design of its whole image
    // complemented (its CFF and user-flash areas too) writes them alone;
    // and in each area's design, and in the one design of another seed.
    void range_designs(const ZOD_AVOICE* device, const INPUT& input, const fs::path& file) {
        const auto* records = kvt_sweep_refusals::records_of(*device);
        const uint64_t bits = records != nullptr ? image_bits(records->front()) : 0;
        const uint64_t ranges = input.origin != INPUT::CONTAINER ? 1
                                : bits <= k_many_ranges_bits    ? k_ranges
                                                                : k_large_ranges;
        if (m_range_designs && carries_a_design(input.origin)) {
            if (!m_first_design.empty())
                ++m_ranged[std::to_string(ranges) +
                           (input.origin == INPUT::CONTAINER ? " ranges of the image" : " range (another seed)")];
            const size_t first = m_design_digest;
            // After the ranges of the image, one design for each other area
            // the input carries.
            const std::vector<AREA> areas =
                input.origin == INPUT::CONTAINER ? areas_of(device, input.kind) : std::vector<AREA>();
            if (!areas.empty() && !m_first_design.empty()) m_areas += areas.size();
            // After them, the whole image's design, where the ranges are
            // several and the first design wrote a file held whole.
            const bool whole = ranges > 1 && std::any_of(m_first_design.begin(), m_first_design.end(),
                                                         [](const auto& f) { return !f.second; });
            const bool compared = std::any_of(m_first_design.begin(), m_first_design.end(),
                                              [](const auto& f) { return f.second.has_value(); });
            // An input none of whose requests wrote a file is not written
            // again.
            for (uint64_t range = 0; range < ranges + areas.size() + (whole ? 1 : 0) && !m_first_design.empty();
                 ++range) {
                const bool whole_image = range == ranges + areas.size();
                const AREA area = range < ranges || whole_image ? AREA::IMAGE : areas[range - ranges];
                // A range past the first runs only the requests whose first
                // design's file is compared: of an input all of whose files
                // are held whole, nothing, and its design is not written.
                if (range > 0 && range < ranges && !compared) continue;
                const std::string label =
                    area != AREA::IMAGE ? " (" + area_name(area) + ")"
                    : whole_image       ? std::string(" (whole image)")
                    : ranges == 1       ? std::string(" (second design)")
                                        : " (range " + std::to_string(range + 1) + " of " + std::to_string(ranges) + ")";
                size_t digest = 0;
                if (const std::string why = whole_image ? make_input(input, file, 1, 0, 1, &digest)
                                                        : make_input(input, file, 1, std::min(range, ranges - 1),
                                                                     ranges, &digest, area);
                    !why.empty()) {
                    m_wrong.push_back(input.device + " ." + input.kind + ": its design" + label + " is not made (" +
                                      why + ")");
                    continue;
                }
                if (input.origin == INPUT::CONTAINER && digest == first) {
                    ++m_excepted;
                    continue;
                }
                m_design = 1;
                m_range_index = range;
                m_range = label;
                m_area = area;
                m_whole_image = whole_image;
                m_held_too = whole_image || ranges == 1 || area != AREA::IMAGE;
                roads_of_input(device, input, file);
                m_design = 0;
                m_area = AREA::IMAGE;
                m_whole_image = false;
            }
        }
        m_first_design.clear();
    }

    // A request of a sensitivity design: run unless its output is a file of
    // a key (and a file held whole, held_byte_for_byte, only in the designs
    // that write them, range_designs; another file in all but the whole
    // image's), compared with the first design's file of the same request
    // (but a file held whole), and read by the judges as the first design's
    // files are (its request named with its design: range_request), which
    // hold it to this design's own raw binary, image or twins. Both designs are
    // written or both refused; true when it wrote its file. A request the
    // first design's was refused by is run for the first range only: a
    // refusal that depends on the design shows there, and the refusals are
    // most of the requests.
    bool run_range_design(const std::string& request, const std::vector<std::string>& args, const fs::path& dir,
                           const std::string& output) {
        const std::string kind = fs::path(output).extension().string();
        if (m_whole_image && args.size() == 3 && kvt_sweep_judges::road_kind(request) == ".sof -> .rbf")
            return run_rbf_with_rpd(request, args, dir, output);
        if (m_whole_image && request == m_rpd_beside_rbf) return false;
        if (!follows_the_design(kind) || (held_byte_for_byte(request, kind) ? !m_held_too : m_whole_image))
            return false;
        if (m_range_index > 0 && m_first_design.count(request) == 0) return false;
        MSG_RECORDER recorder;
        const KVT_IN_PROCESS_RUN r = kvt_run_in_process(args);
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(dir)) files += entry.path().filename() == output ? 1 : 2;
        const bool written = r.internal_error.empty() && r.code == 0 && files == 1;
        const auto first = m_first_design.find(request);
        const std::string what = request + m_range + ": ";
        if (!r.internal_error.empty()) {
            m_wrong.push_back(what + "internal error \"" + r.internal_error + "\"");
        } else if (written != (first != m_first_design.end())) {
            std::string ids;
            for (const MSG_RECORD& m : recorder.records())
                if (m.id != 0) ids += " " + std::to_string(m.id);
            m_wrong.push_back(what + (written ? "written, where the first design was not"
                                              : "exit " + std::to_string(r.code) + " (ids" + ids +
                                                    "), where the first design was written"));
        } else if (written) {
            if (m_plant) m_plant(request, m_range, dir / output);
            if (first->second) {
                ++m_compared;
                if (const std::string why = range_verdict(request, *first->second, dir / output); !why.empty())
                    m_wrong.push_back(what + why);
            }
            if (m_judging) {
                const std::string named = range_request(request);
                if (const std::string why = m_judges.judge(named, args, dir / output, true); !why.empty())
                    m_wrong.push_back(named + ": " + why);
            }
        }
        return written;
    }

    // The whole image's raw programming data of an SRAM object file, held
    // whole to its design's raw binary, written as the secondary file of
    // the road's plain raw binary request (`request`, its arguments
    // `args`): both come from the one raw output phase of the conversion,
    // the .rpd from the same frames as the .rpd request's, and the .rbf is
    // the design's raw binary the judges hold the design's files to, which
    // they would otherwise convert once more. The .rpd request is then not
    // run in this design (m_rpd_beside_rbf). Where the first design did
    // not write both, neither runs here (the .rbf is not held whole, and
    // the .rpd request runs alone). True when both were written.
    bool run_rbf_with_rpd(const std::string& request, const std::vector<std::string>& args, const fs::path& dir,
                          const std::string& output) {
        const std::string rpd_request = request.substr(0, request.size() - 4) + ".rpd";
        m_rpd_beside_rbf.clear();
        if (m_first_design.count(request) == 0 || m_first_design.count(rpd_request) == 0) return false;
        m_rpd_beside_rbf = rpd_request;
        const std::string rpd = fs::path(output).stem().string() + ".rpd";
        std::vector<std::string> both = args;
        both.push_back((dir / rpd).string());
        MSG_RECORDER recorder;
        const KVT_IN_PROCESS_RUN r = kvt_run_in_process(both);
        std::set<std::string> files;
        for (const auto& entry : fs::directory_iterator(dir)) files.insert(entry.path().filename().string());
        const std::string what = request + m_range + " with its .rpd beside it: ";
        if (!r.internal_error.empty()) {
            m_wrong.push_back(what + "internal error \"" + r.internal_error + "\"");
            return false;
        }
        if (r.code != 0 || files != std::set<std::string>{output, rpd}) {
            std::string listed;
            for (const std::string& f : files) listed += " " + f;
            m_wrong.push_back(what + "exit " + std::to_string(r.code) + " with the files" +
                              (listed.empty() ? " (none)" : listed) + ", where the first design wrote both");
            return false;
        }
        for (const auto& [named, file] : {std::pair{request, output}, std::pair{rpd_request, rpd}}) {
            if (m_plant) m_plant(named, m_range, dir / file);
            if (!m_judging) continue;
            const std::vector<std::string> alone = {args[0], args[1], (dir / file).string()};
            if (const std::string why = m_judges.judge(range_request(named), alone, dir / file, true); !why.empty())
                m_wrong.push_back(range_request(named) + ": " + why);
        }
        return true;
    }

    // The request `request` of the sensitivity design running, as the
    // judges know it: the design's label after the input
    // ("DEV: .sof (range 3 of 8) -> .jam"), which road_kind drops.
    std::string range_request(const std::string& request) const {
        const size_t road = request.find(" -> ");
        return road == std::string::npos ? request + m_range
                                         : request.substr(0, road) + m_range + request.substr(road);
    }

    // The verdict on the file of a sensitivity design (design_verdict): a
    // file of an area's design the same as the first design's passes where
    // a row of area_rows says the area does not reach its road.
    std::string range_verdict(const std::string& request, size_t first, const fs::path& file) {
        std::string why = design_verdict(first, file, request);
        if (why.empty() || m_area == AREA::IMAGE) return why;
        const std::string device = request.substr(0, request.find(": "));
        const std::string road = kvt_sweep_judges::road_kind(request);
        for (const AREA_ROW& row : area_rows())
            if (row.area == m_area && std::regex_match(device, std::regex(row.devices)) &&
                std::regex_match(road, std::regex(row.roads))) {
                ++m_area_rows_met;
                return {};
            }
        return why + " (no row of area_rows says the " + area_name(m_area) + " does not reach it)";
    }

    // An input of `kind` of `device` the sweep could not make (`why`) or
    // made (""): unmade only with a row of the table saying why, and a row
    // only for an input unmade.
    void left_out(const std::string& device, const std::string& kind, const std::string& why) {
        const auto* row = kvt_sweep_refusals::not_made(m_table, device, kind);
        const std::string what = device + (kind == "helper-only" ? "" : " ." + kind);
        if (why.empty()) {
            if (row != nullptr) m_wrong.push_back(what + ": made, but device_sweep_refusals.txt says it cannot be");
            return;
        }
        m_left_out.push_back(what + " (" + why + ")");
        if (row == nullptr) m_wrong.push_back(what + ": not made (" + why + ") and not in device_sweep_refusals.txt");
    }

    std::vector<std::string> key_options(const ZOD_AVOICE* device) const {
        const std::string key = key_bits_of(device) > 128 ? "k256.key" : "k128.key";
        return {"-o", "key_file1=" + (m_keys.path() / key).string(), "-o", "key1=k1"};
    }

    // The requests of one output: a key for a key-programming file, each
    // mode the device takes for a file placed in a configuration device,
    // beside a plain raw binary of an SRAM object file its encrypted form
    // (refused for a device that cannot encrypt), and beside the raw
    // programming data of a secure-device-manager device's SRAM object file
    // the same with absolute main-image pointers.
    std::vector<VARIANT> variants(const ZOD_AVOICE* device, const std::string& input, const std::string& output,
                                  bool first) const {
        if (output == "ekp") return {{key_options(device), ""}};
        if (output == "pof" || output == "jic") {
            std::vector<VARIANT> list;
            for (const SETTINGS_MODE& mode : modes_taken(device))
                list.push_back({{"-o", "device=" + mode.configuration_device, "-o", "mode=" + mode.name},
                                " (" + mode.configuration_device + ", " + mode.name + ")"});
            // Without a mode it takes, the device's default scheme and
            // configuration device.
            if (list.empty()) list.push_back({{"-o", "device=auto"}, " (auto)"});
            return list;
        }
        if (first && output == "rbf" && input == "sof") {
            std::vector<std::string> encrypted = {"-o", "encryption=on"};
            for (const std::string& o : key_options(device)) encrypted.push_back(o);
            return {{{}, ""}, {encrypted, " (encrypted)"}};
        }
        if (first && output == "rpd" && input == "sof" && device->get_info() != nullptr && device->get_info()->use_sdm)
            return {{{}, ""}, {{"-o", "use_relative=off"}, " (absolute pointers)"}};
        return {{{}, ""}};
    }

    void first_road(const ZOD_AVOICE* device, const std::string& road, const std::string& input,
                    const std::string& output, const VARIANT& v) {
        const std::string request = road + " -> ." + output + v.label;
        const fs::path file = m_out1.path() / ("o." + output);
        std::vector<std::string> args;
        if (input.empty())
            args = {"--helper_image", file.string()};
        else
            args = {"-c", input, file.string()};
        args.insert(args.end(), v.options.begin(), v.options.end());
        if (run(request, args, m_out1.path(), "o." + output)) {
            for (const std::string& onward : outputs_for(output))
                for (const VARIANT& w : variants(device, output, onward, false)) {
                    const std::string second = request + " -> ." + onward + w.label;
                    std::vector<std::string> args2 = {"-c", file.string(),
                                                      (m_out2.path() / ("p." + onward)).string()};
                    args2.insert(args2.end(), w.options.begin(), w.options.end());
                    run(second, args2, m_out2.path(), "p." + onward);
                    clear(m_out2.path());
                }
        }
        clear(m_out1.path());
    }

    // Runs one request whose output is `output` in the empty folder `dir`;
    // true when it wrote its file.
    bool run(const std::string& request, const std::vector<std::string>& args, const fs::path& dir,
             const std::string& output) {
        if (m_roads && !m_roads(kvt_sweep_judges::road_kind(request))) return false;
        if (m_design != 0) return run_range_design(request, args, dir, output);
        ++m_requests;
        MSG_RECORDER recorder;
        const KVT_IN_PROCESS_RUN r = kvt_run_in_process(args);
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        std::string listed;
        for (const std::string& f : files) listed += " " + f;
        if (!r.internal_error.empty()) {
            m_wrong.push_back(request + ": internal error \"" + r.internal_error + "\"");
        } else if (r.code == 0) {
            if (files != std::vector<std::string>{output}) {
                m_wrong.push_back(request + ": exit 0 with the files" + (listed.empty() ? " (none)" : listed));
                return false;
            }
            ++m_written;
            if (m_plant) m_plant(request, "", dir / output);
            if (const std::string kind = fs::path(output).extension().string();
                m_range_designs && follows_the_design(kind))
                m_first_design[request] =
                    held_byte_for_byte(request, kind) ? std::nullopt : std::optional(design_digest(dir / output, request));
            if (!m_judging) return true;
            if (const std::string why = m_judges.judge(request, args, dir / output); !why.empty())
                m_wrong.push_back(request + ": " + why);
            return true;
        } else if (r.code == 1) {
            bool refused = false;
            std::string ids;
            for (const MSG_RECORD& m : recorder.records()) {
                ids += " " + std::to_string(m.id);
                if (m.id != 0 && (m.severity == MSG_SEVERITY::ERROR || m.severity == MSG_SEVERITY::OK_PROMPT))
                    refused = true;
            }
            if (!files.empty()) m_wrong.push_back(request + ": exit 1 left" + listed);
            if (!refused) m_wrong.push_back(request + ": exit 1 without a catalog error (ids" + ids + ")");
            std::vector<MSG_RECORD> said;
            for (const MSG_RECORD& m : recorder.records())
                if (m.id != 0 && (m.severity == MSG_SEVERITY::ERROR || m.severity == MSG_SEVERITY::OK_PROMPT))
                    said.push_back(m);
            const std::string device = request.substr(0, request.find(": "));
            if (const std::string why = kvt_sweep_refusals::unexplained(
                    m_table, device, kvt_sweep_refusals::road_of(request), said, &m_met);
                refused && !why.empty())
                m_wrong.push_back(request + ": " + why);
        } else {
            m_wrong.push_back(request + ": exit " + std::to_string(r.code));
        }
        return false;
    }

    static void clear(const fs::path& dir) {
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    }

    const kvt_sweep_refusals::TABLE& m_table = kvt_sweep_refusals::table();
    // The devices swept and the rows their refusals met.
    std::vector<std::string> m_swept;
    kvt_sweep_refusals::MET m_met;
    test_support::TempDir m_keys;
    test_support::TempDir m_in;
    test_support::TempDir m_out1;
    test_support::TempDir m_out2;
    kvt_sweep_judges::JUDGES m_judges;
    std::vector<std::string> m_wrong;
    std::vector<std::string> m_left_out;
    size_t m_requests = 0;
    size_t m_written = 0;
    // The sensitivity designs' pass: on, running (m_design 1, m_range the
    // label of the design running), the first design's image digest and
    // the input's files by request (each file's digest, none for a file
    // held_byte_for_byte), files compared, inputs by
    // their count of ranges, ranges excepted.
    bool m_range_designs = true;
    bool m_judging = true;
    PLANT m_plant;
    ROADS m_roads;
    int m_design = 0;
    uint64_t m_range_index = 0;
    std::string m_range;
    size_t m_design_digest = 0;
    // The whole image's design running; whether the design running writes
    // the files held whole.
    bool m_whole_image = false;
    bool m_held_too = false;
    // The .rpd request whose file the whole image's design wrote beside
    // its raw binary (run_rbf_with_rpd), "" for none.
    std::string m_rpd_beside_rbf;
    std::map<std::string, std::optional<size_t>> m_first_design;
    size_t m_compared = 0;
    std::map<std::string, size_t> m_ranged;
    size_t m_areas = 0;
    AREA m_area = AREA::IMAGE;
    size_t m_area_rows_met = 0;
    size_t m_excepted = 0;
};

// The full-size device: its image is 256 MiB, and its roads alone take
// minutes of the sanitized build, so it is a shard of its own.
const char* const k_full_size_device = "SYNROADXL";

// The devices of the sweep, in index order: every device with
// programming-control records but the full-size one.
inline std::vector<const ZOD_AVOICE*> swept_devices() {
    std::vector<const ZOD_AVOICE*> devices;
    for (const ZOD_AVOICE* device : ZOD_AVOICE_INDEX::get_device_list()) {
        if (kvt_sweep_refusals::records_of(*device) == nullptr || device->get_name() == k_full_size_device) continue;
        devices.push_back(device);
    }
    return devices;
}

// The files each shard writes at least of each road kind
// (kvt_sweep_judges::road_kind), and the full-size device's shard ("full"):
// device_sweep_floors.txt, lines "<shard> <files> <road kind>", today's
// counts. A road that stops writing fails its shard even where its refusal
// has a row, and a file lost on one road is not made up by a new one on
// another. A device added to the database moves devices between shards:
// count the shards again then.
inline std::map<std::string, size_t> floors_of(const std::string& shard) {
    std::map<std::string, size_t> floors;
    std::istringstream lines(test_support::read_text(VELLUM_SOURCE_DIR "/tests/kvt/device_sweep_floors.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name, kind;
        size_t files = 0;
        if (!(words >> name >> files) || !std::getline(words >> std::ws, kind)) {
            ADD_FAILURE() << "device_sweep_floors.txt: \"" << line << "\" is not \"<shard> <files> <road kind>\"";
            continue;
        }
        if (name == shard) floors[kind] = files;
    }
    return floors;
}

// Sweeps `devices` and expects every request sound, every file written
// read by a judge or in a row (written = judged + rows, per road kind),
// and at least the shard's floor of files written of each road kind (the
// table reaches the writers, not only the refusals).
//
// `range_designs`: whether the roads are written from the sensitivity
// designs too and compared with the first (SWEEP::range_designs).
inline void sweep_devices(const std::vector<const ZOD_AVOICE*>& devices, const std::string& shard,
                          bool range_designs = true) {
    SWEEP sweep;
    sweep.write_range_designs(range_designs);
    for (const ZOD_AVOICE* device : devices) {
        SCOPED_TRACE(device->get_name());
        sweep.sweep_device(device);
    }
    sweep.expect_sound();
    const std::map<std::string, size_t> floors = floors_of(shard);
    EXPECT_FALSE(floors.empty()) << "no floors for shard " << shard << " in device_sweep_floors.txt";
    for (const auto& [kind, floor] : floors) {
        const auto it = sweep.tally().find(kind);
        EXPECT_GE(it == sweep.tally().end() ? 0 : it->second.written, floor) << "files written of " << kind;
    }
}

// Shard `shard` of the table: every k_shards-th device from position `shard`.
inline void sweep_shard(size_t shard) {
    const std::vector<const ZOD_AVOICE*> devices = swept_devices();
    ASSERT_GT(devices.size(), k_shards);
    std::vector<const ZOD_AVOICE*> mine;
    for (size_t i = shard; i < devices.size(); i += k_shards) mine.push_back(devices[i]);
    sweep_devices(mine, std::to_string(shard));
}

// The full-size device's shard.
inline void sweep_full_size_device() {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(k_full_size_device);
    ASSERT_NE(device, nullptr);
    ASSERT_NE(kvt_sweep_refusals::records_of(*device), nullptr);
    // Its sensitivity designs are k_large_ranges, which add a raw binary
    // each (its other files are held whole to the raw binary or the image,
    // held_byte_for_byte), and the whole image's, which writes those files.
    sweep_devices({device}, "full");
}

}  // namespace kvt_device_sweep
