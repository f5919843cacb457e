// PGMIO_POF_DIFF: the programmer-object difference writer of a remote or
// local update of a Galloch configuration device (up to eight pages).
//
// create_file compares the page-use masks (option 30), the page flags
// (option 31) and the page table (option 35) of the first image (the base
// of the update) and the second image (the one just written), checks that
// every page the first image uses is unchanged in the second, picks the page
// the update adds and writes it, with the 64 option-bit bytes for a remote
// update, by the difference file's extension: ".hexout" hexadecimal records,
// ".jam"/".jbc" through the JAM writer, ".pof" as a programmer object file.
//
// Images that do not make a difference (masks 0xFF or equal, a page table
// off a byte boundary, a changed page, addresses beyond an image or the
// device) show "Programmer Object File is corrupted" and write nothing. An
// unsupported extension shows "Can't support remote update difference file
// with file extension ...". Every file is written under a temporary name and
// renamed into place when complete.
//
// Callers: the page writer of the flash output (after a remote or local
// update programmer object file was written).
#pragma once

#include <cstdint>

#include "pathkit/pathkit.h"
#include "pgmio_export.h"

class PGMIO_BITFIELD;
class ZOD_AVOICE;

class PGMIO_EXPORT PGMIO_POF_DIFF {
public:
    // The images and the device are not owned; `unused` is kept and not read.
    PGMIO_POF_DIFF(const PGMIO_BITFIELD* fir_bitfield, const PGMIO_BITFIELD* sec_bitfield, const ZOD_AVOICE* device,
                   FIO_PATH diff_path, FIO_PATH output_path, FIO_PATH base_path, bool remote_update, uint32_t unused);
    PGMIO_POF_DIFF(const PGMIO_POF_DIFF&) = default;
    PGMIO_POF_DIFF(PGMIO_POF_DIFF&&) = default;
    ~PGMIO_POF_DIFF() = default;

    // True when the difference file was written.
    bool create_file();

private:
    bool initial_check();
    // `table` is a byte address, `flags_address` a bit address (up to eight
    // times the device's size, so 64-bit).
    bool compare_data(uint64_t table, uint64_t flags_address, unsigned char page);
    bool create_hex_file(const unsigned char* data, unsigned start, unsigned n_bits, unsigned option_address);
    bool create_jam_file(const unsigned char* data, unsigned start, unsigned n_bits);
    bool create_pof_file(const unsigned char* data, unsigned start, unsigned n_bits);
    bool check_all_ones(const unsigned char* data, unsigned table, unsigned char page,
                        const unsigned char* table_image);
    // Copies the page (wrapping at the top of the device) and, for a remote
    // update, the option bits from `data` into `image`.
    void copy_page(unsigned char* image, const unsigned char* data, unsigned start, unsigned n_bits) const;

    FIO_PATH m_diff_path;
    FIO_PATH m_output_path;
    FIO_PATH m_base_path;
    const PGMIO_BITFIELD* m_fir_bitfield;
    const PGMIO_BITFIELD* m_sec_bitfield;
    const ZOD_AVOICE* m_device;
    [[maybe_unused]] uint32_t m_unused;
    bool m_remote_update;
    // Device constants, taken by create_file.
    uint32_t m_option_bits_addr = 0;
    uint32_t m_top_address = 0;
};
