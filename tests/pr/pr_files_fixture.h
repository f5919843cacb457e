// Fixture of the tests of the PR file operations (merging, PMSF generation,
// the invariance check, read_pmsf_file): masked object files (MSF), partial
// masked object files (PMSF) and SRAM object files (SOF) of a direct-flow
// PR device written through the container writer from a readable
// description (image bytes, each of the ten PR-mask buffers given or
// absent, the device name as the file states it, the PR ids, the
// vertical-overlap flag), and the files read back through the device-file
// reader as the library reads them.
//
// Header only; included by the PR file tests. The helpers post no message of
// their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_map_export.h"
#include "pr/pr_fixture.h"

namespace pr_files {

using pr_fixture::MASK;
using BYTES = std::vector<uint8_t>;

// One object file: image bytes (CRAM-sized; empty: all zero), the buffers
// of its PR mask (a kind without masks ignores them), the ids and the flag.
struct FILE_PLAN {
    std::string device = "SYNPRORM";
    std::string name_in_file;  // the device name the file states; empty: the device's own
    BYTES cram;
    std::map<MASK, BYTES> buffers;
    uint32_t prpof_id = 0;
    std::vector<uint32_t> id_list;  // in file form: n, then n pairs
    bool overlap = false;
};

inline pr_fixture::GEOMETRY geometry(const std::string& device = "SYNPRORM") {
    return pr_fixture::geometry_of(pr_fixture::device_named(device));
}

// `n` bytes from a fixed-seed generator: each call of one test gets the
// same bytes in every run.
inline BYTES random_bytes(std::mt19937& rng, uint64_t n, unsigned density_shift = 0) {
    BYTES out(n);
    for (uint8_t& b : out) {
        uint8_t v = static_cast<uint8_t>(rng());
        for (unsigned k = 0; k < density_shift; ++k) v &= static_cast<uint8_t>(rng());
        b = v;
    }
    return out;
}

// The three buffers every masked file needs (change, freeze, initialised
// RAM), zero and CRAM-sized.
inline std::map<MASK, BYTES> required_buffers(const pr_fixture::GEOMETRY& g) {
    return {{MASK::CHANGE, BYTES(g.cram_bytes, 0)},
            {MASK::FREEZE, BYTES(g.cram_bytes, 0)},
            {MASK::INIT_RAM, BYTES(g.cram_bytes, 0)}};
}

// Writes `plan` as a file of `kind` ("msf", "pmsf", "sof") at `file`,
// uncompressed. False when the container writer refused it.
inline bool write_file(const std::string& kind, const FILE_PLAN& plan, const std::filesystem::path& file) {
    const ZOD_AVOICE* device = pr_fixture::device_named(plan.device);
    if (device == nullptr) return false;
    const pr_fixture::GEOMETRY g = pr_fixture::geometry_of(device);
    std::unique_ptr<PGMIO_BITFIELD> image =
        pr_fixture::make_image(g, plan.cram.empty() ? BYTES(g.cram_bytes, 0) : plan.cram);
    image->set_prpof_id(plan.prpof_id);
    image->set_prpof_id_data(plan.id_list);
    image->set_pr_regions_vertical_overlap(plan.overlap);
    std::unique_ptr<PGMIO_PR_MASK> mask;
    if (kind != "sof") {
        mask = std::make_unique<PGMIO_PR_MASK>("region");
        for (const auto& [m, bytes] : plan.buffers) pr_fixture::set_mask_buffer(*mask, m, new BYTES(bytes));
    }
    PGMIO_POFIO writer(device, kind);
    return writer.write_file(FIO_PATH(file.string()), image.get(),
                             plan.name_in_file.empty() ? device->get_name() : plan.name_in_file, nullptr, mask.get(),
                             nullptr, nullptr, 0, false, false, 0);
}

// What the device-file reader makes of a file (read_pof).
struct READ {
    bool read = false;
    std::string device_name;
    std::unique_ptr<PGMIO_BITFIELD> image;
    std::unique_ptr<PGMIO_PR_MASK> pr_mask;
    std::unique_ptr<PGMIO_SENSITIVITY_MAP> sensitivity;
    std::unique_ptr<PGMIO_REGION_MASK> region_mask;

    BYTES cram() const {
        if (!image || image->get_base_address() == nullptr) return {};
        return BYTES(image->get_base_address(), image->get_base_address() + image->get_byte_size());
    }
    // A buffer of the PR mask; null when absent or when there is no mask.
    const BYTES* buffer(MASK m) const {
        if (!pr_mask) return nullptr;
        if (m == MASK::CHANGE && !pr_mask->has_mask_buffer()) return nullptr;
        return pr_fixture::mask_buffer(*pr_mask, m);
    }
};

inline READ read_file(const std::filesystem::path& file) {
    READ r;
    PGMIO_BITFIELD* image = nullptr;
    PGMIO_SENSITIVITY_MAP* sensitivity = nullptr;
    PGMIO_PR_MASK* pr = nullptr;
    PGMIO_REGION_MASK* region = nullptr;
    MSG_RECORDER quiet;  // the reader's messages are not the test's
    r.read = PGMIO_ASSEMBLER_SCRIBE::read_pof(FIO_PATH(file.string()), &image, &sensitivity, &pr, &region,
                                              r.device_name);
    r.image.reset(image);
    r.pr_mask.reset(pr);
    r.sensitivity.reset(sensitivity);
    r.region_mask.reset(region);
    return r;
}

// Byte-wise OR of two buffers of one size.
inline BYTES or_bytes(const BYTES& a, const BYTES& b) {
    BYTES out(a.size());
    for (size_t i = 0; i < a.size(); ++i) out[i] = static_cast<uint8_t>(a[i] | b[i]);
    return out;
}

// The files in a folder, by name.
inline std::vector<std::string> files_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace pr_files
