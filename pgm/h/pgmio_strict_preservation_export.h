// Strict preservation: keeps the configuration bits of one region of a
// design and clears every other one. An image is masked with the region's
// core (configuration RAM) mask, its periphery mask and the device's
// option-register preservation mask, so only the preserved bits survive.
//
// Defined in pgm/pgmio/pr/pgmio_strict_preservation.cpp. Callers: the output
// dispatch (one object per device, create_masked_bitfield for each region
// it writes as a ".psm" file, through h/pgmio_output_seam.h) and tools of
// the same suite (create_partial_sof, generate_hash_signature).
#pragma once

#include "pathkit/pathkit.h"
#include "pgmio_export.h"

class ZOD_AVOICE;
class PGMIO_PRESERVATION_INFO;
class PGM_CHAIN_ELEMENT;
class PGMIO_CCF;
class PGMIO_BITFIELD;
class PGMIO_REGION_MASK;

// Owns none of its pointers. Copying and moving copy the pointers and the
// path.
class PGMIO_EXPORT PGMIO_STRICT_PRESERVATION_BITS {
public:
    // For a device of one of the strict-preservation families (WENDRALV,
    // FENNICK, WENDRALIVE, WENDRAL10LP, MARROWICK) whose first
    // programming-control record holds a preservation record. Another family
    // or a missing record is an internal error; a device whose
    // programming-control name has no record at all throws
    // std::out_of_range.
    explicit PGMIO_STRICT_PRESERVATION_BITS(const ZOD_AVOICE* device);
    // The same for the element's device; keeps the element, the setup and
    // the setup's output file.
    PGMIO_STRICT_PRESERVATION_BITS(PGM_CHAIN_ELEMENT* element, PGMIO_CCF* ccf);

    PGMIO_STRICT_PRESERVATION_BITS(const PGMIO_STRICT_PRESERVATION_BITS& other);
    PGMIO_STRICT_PRESERVATION_BITS(PGMIO_STRICT_PRESERVATION_BITS&& other) noexcept;
    PGMIO_STRICT_PRESERVATION_BITS& operator=(const PGMIO_STRICT_PRESERVATION_BITS& other);
    PGMIO_STRICT_PRESERVATION_BITS& operator=(PGMIO_STRICT_PRESERVATION_BITS&& other) noexcept;
    ~PGMIO_STRICT_PRESERVATION_BITS();

    // A new copy of `bitfield` (the caller owns it) in which every bit of
    // the configuration RAM, the periphery and the option register that its
    // mask does not set is cleared; the other areas are copied unchanged.
    // Never null. A missing argument or mask, or a mask whose byte count
    // does not cover its area exactly, is an internal error.
    PGMIO_BITFIELD* create_masked_bitfield(const PGMIO_BITFIELD* bitfield,
                                           const PGMIO_REGION_MASK* region_mask) const;

    // Adds the SRAM object file `sof` to the setup and replaces the image
    // of the setup's first chain element by its copy masked with the region
    // of the region-mask file `psm`. False, with a catalog message, when an
    // input is missing or does not fit (another device, a device without
    // strict preservation, a file without a region mask, masks of another
    // size); the element then keeps its image.
    static bool create_partial_sof(PGMIO_CCF* ccf_options, const FIO_PATH& sof, const FIO_PATH& psm);

    // This build makes no hash signature: posts that the file cannot be
    // generated and answers false.
    static bool generate_hash_signature(PGMIO_CCF* ccf_options, const FIO_PATH& sof, const FIO_PATH& psm);

private:
    void initialize(const ZOD_AVOICE* device);
    // data[i] &= mask[i] for n bytes, with bit-count traces under `name`.
    static void apply_and_mask(unsigned char* data, const unsigned char* mask, unsigned long n, const char* name);

    const ZOD_AVOICE* m_device = nullptr;
    PGMIO_PRESERVATION_INFO* m_pcf_preservation_info = nullptr;
    PGM_CHAIN_ELEMENT* m_element = nullptr;
    PGMIO_CCF* m_ccf = nullptr;
    FIO_PATH m_output_path;
};
