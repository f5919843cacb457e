// The test-image writer PGMIO_TE_IMG (pgm/h/pgmio_te_img_export.h) and its
// sized form (pgmio_te_img.h): a bit image of the CRAM grid and the IOCSR
// bits in the ".img" layout of docs/te-img.md.
//
// Every device record the file needs is read and every header field checked
// before the file is opened, so a device that cannot be drawn leaves
// nothing behind; the bytes go to a temporary name that replaces the target
// only after a good write and close (FIO_TEMP_OUTPUT).
//
// The CRAM section is built a slice of rows at a time: each input row is
// moved into its word-aligned output row by the bit vectors' 64-bit bit
// copy, so a grid of hundreds of megabits never sits in memory twice.
//
// Called by the sensitivity definition's coverage image, the map data's
// debug images, and from outside through the exported entry points.
#include "pgmio_te_img_export.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ios>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_format.h"
#include "pgmio_fstream.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_te_img.h"
#include "streamkit/streamkit.h"

#define TE_IMG_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgm/pgmio/pgmio_te_img", __LINE__)

namespace {

constexpr size_t HEADER_BYTES = 108;
constexpr size_t NAME_BYTES = 40;
// The CRAM section is written in slices of about this many bytes.
constexpr uint64_t SLICE_BYTES = uint64_t{1} << 20;

// What the file needs of the device, read and checked before anything is
// written.
struct GEOMETRY {
    std::string name;        // the header's device name, at most 40 characters
    uint64_t r0 = 0;         // input rows (frame bits)
    uint64_t f = 0;          // frames: bits per row
    uint64_t r = 0;          // image rows, spare rows included
    uint64_t wpr = 0;        // 32-bit words per image row
    uint64_t iocsr_bits = 0;
    uint64_t wi = 0;         // IOCSR words
    const PGMIO_SPARE_ROW_CONSTANTS* spare = nullptr;
};

// The device's records (internal errors for the missing ones) and the sizes
// derived from them.
GEOMETRY read_geometry(const ZOD_AVOICE* device) {
    if (device == nullptr) TE_IMG_INTERNAL_ERROR("device != NULL");
    PGM_PCF_CONTAINER* container = device->get_pcf_info();
    if (container == nullptr) TE_IMG_INTERNAL_ERROR("device->get_pcf_info() != NULL");
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = container->get_pcf_file_info(device->get_pcf());
    if (records->empty() || records->front() == nullptr) throw std::out_of_range("invalid vector subscript");
    const PGMIO_PCF_FILE_INFO* record = records->front();
    const PGMIO_F2P_CONSTANTS* f2p = record->get_f2p_constants();
    if (f2p == nullptr) TE_IMG_INTERNAL_ERROR("f2p_constants != NULL");
    const PGMIO_SPARE_ROW_CONSTANTS* spare = record->get_spare_row_constants();
    if (spare == nullptr) TE_IMG_INTERNAL_ERROR("spare_row_constants != NULL");

    GEOMETRY g;
    g.spare = spare;
    g.r0 = f2p->m_frame_bits;
    g.f = f2p->get_n_frames();
    g.r = g.r0 + uint64_t{spare->m_spare_row_size} * spare->m_spare_rows.size();
    g.wpr = (g.f + 31) / 32;
    // The IOCSR bit counts: one entry per control-block data bit, all of
    // them summed and none read past the table.
    const uint32_t width = f2p->get_cb_data_width();
    if (f2p->m_ustrel_cff_bits != nullptr)
        for (uint32_t j = 0; j < width; ++j) g.iocsr_bits += f2p->m_ustrel_cff_bits[j];
    g.wi = (g.iocsr_bits + 31) / 32;

    std::string pcf = stl_toupper_copy(device->get_pcf());
    if (pcf.size() > 2) g.name = pcf.substr(2, NAME_BYTES);
    return g;
}

// Whether every header field holds its value whole: the header cannot
// describe a larger grid, so such a file is not written at all.
bool header_holds(const GEOMETRY& g) {
    return g.r <= 0xFFFF && g.f <= 0xFFFF && g.wpr <= 0xFFFF && g.iocsr_bits <= 0xFFFFFF && g.wi <= 0xFFFF;
}

void put_le32(unsigned char* at, uint64_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

bool write_header(const GEOMETRY& g, std::ostream& os) {
    std::array<unsigned char, HEADER_BYTES> h{};
    std::memcpy(h.data(), g.name.data(), g.name.size());
    put_le32(&h[40], 4);
    put_le32(&h[79], 2);
    put_le32(&h[83], g.r);
    put_le32(&h[87], g.f);
    put_le32(&h[91], g.wpr);
    put_le32(&h[95], 1);
    put_le32(&h[99], g.iocsr_bits);
    put_le32(&h[103], g.wi);
    os.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
    return true;
}

// Input row k goes to image row k + (zero rows inserted before it); the
// rows are gathered in slices and each slice written once it is complete.
bool write_cram(const unsigned char* cram, const GEOMETRY& g, std::ostream& os) {
    const uint64_t row_bytes = g.wpr * 4;
    const uint64_t rows_per_slice = std::max<uint64_t>(1, SLICE_BYTES / row_bytes);
    std::vector<unsigned char> slice(std::min(rows_per_slice, std::max<uint64_t>(g.r, 1)) * row_bytes);
    uint64_t first = 0;  // image row at the slice's start
    auto flush_before = [&](uint64_t row) {
        while (first < g.r && row >= first + rows_per_slice) {
            const uint64_t n = std::min(rows_per_slice, g.r - first);
            os.write(reinterpret_cast<const char*>(slice.data()), static_cast<std::streamsize>(n * row_bytes));
            std::fill(slice.begin(), slice.end(), 0);
            first += rows_per_slice;
        }
    };
    const std::vector<uint16_t>& spare_rows = g.spare->m_spare_rows;
    size_t cursor = 0;
    uint64_t r = 0;
    for (uint64_t k = 0; k < g.r0; ++k) {
        if (cursor < spare_rows.size() && k == spare_rows[cursor]) {
            r += g.spare->m_spare_row_size;
            ++cursor;
        }
        flush_before(r);
        PGMIO_BIT_VECTOR::bit_copy(cram, k * g.f, slice.data() + (r - first) * row_bytes, 0, g.f, true);
        ++r;
    }
    flush_before(g.r + rows_per_slice - 1);
    return true;
}

bool write_iocsr(const unsigned char* iocsr, uint64_t iocsr_bytes, const GEOMETRY& g, std::ostream& os) {
    std::vector<unsigned char> words(g.wi * 4, 0);
    if (iocsr != nullptr) std::memcpy(words.data(), iocsr, std::min<uint64_t>(iocsr_bytes, words.size()));
    os.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size()));
    return true;
}

// The one writer behind every entry point; `cram_bits` and `iocsr_bytes`
// are what the caller's buffers hold.
bool write_image(const unsigned char* cram, uint64_t cram_bits, const unsigned char* iocsr, uint64_t iocsr_bytes,
                 const ZOD_AVOICE* device, const char* path) {
    const GEOMETRY g = read_geometry(device);
    if (!header_holds(g)) {
        pgmio_debug(2, "%s", "The test image's header cannot hold the device's sizes; no image written");
        return false;
    }
    if (cram == nullptr || cram_bits < g.r0 * g.f) {
        pgmio_debug(2, "%s", "The CRAM bitmap is smaller than the device's grid; no test image written");
        return false;
    }
    if (path == nullptr || *path == '\0') return false;

    // The temporary file outlives the stream, so the stream is closed before
    // an uncommitted file is removed.
    FIO_TEMP_OUTPUT temp(fio_get_unc_full_path(path));
    if (temp.fd() < 0) return false;
    HTL_ZOFSTREAM os;
    os.open(temp.fd(), false);
    if (!os.is_open()) return false;
    write_header(g, os);
    write_cram(cram, g, os);
    write_iocsr(iocsr, iocsr_bytes, g, os);
    const bool written = os.good();
    os.close();
    if (!written || os.fail()) return false;
    return temp.commit();
}

}  // namespace

bool pgmio_te_img_write_sized(const unsigned char* cram, uint64_t cram_bits, const unsigned char* iocsr,
                              uint64_t iocsr_bytes, const ZOD_AVOICE* device, const char* path) {
    return write_image(cram, cram_bits, iocsr, iocsr_bytes, device, path);
}

bool PGMIO_TE_IMG::write(const unsigned char* cram, const unsigned char* iocsr, const ZOD_AVOICE* device,
                         const char* path) {
    // The caller vouches for both sizes: the grid's and the IOCSR section's.
    return write_image(cram, UINT64_MAX, iocsr, UINT64_MAX, device, path);
}

bool PGMIO_TE_IMG::write(const PGMIO_BITFIELD* image, const ZOD_AVOICE* device, const char* path) {
    if (image == nullptr) TE_IMG_INTERNAL_ERROR("image != NULL");
    const unsigned char* cram = image->get_base_address();
    const uint64_t cram_bits = cram == nullptr ? 0 : std::min(image->get_byte_size() * 8, image->get_qword_bit_size());
    const unsigned char* cff = image->get_cff_base_address();
    const uint64_t cff_bytes = cff == nullptr ? 0 : (uint64_t{image->get_cff_bit_size()} + 7) / 8;
    return write_image(cram, cram_bits, cff, cff_bytes, device, path);
}

#undef TE_IMG_INTERNAL_ERROR
