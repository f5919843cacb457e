// The sample maker: the sample object files of the synthetic devices that
// the build writes into <build>/samples (SRAM object, programmer object,
// indirect-JTAG, masked and partial masked object files, one compressed),
// through the library's own container writer, the PMSF files the library
// makes from the partial-reconfiguration samples, beside raw binary, raw
// programming data and JAM byte-code samples, copies with one byte flipped
// and key-programming files. Nothing it writes is committed.
//
// Callers: the vellum_sample_maker program (run by the `samples` build
// target) and the tests that read the samples back and compare them with
// the images they were made from.
//
// Every sample is built from fixed patterns only, so two builds give
// byte-identical files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PGMIO_BITFIELD;
class PGMIO_PR_MASK;
class PGMIO_SENSITIVITY_MAP;
class PGMIO_REGION_MASK;

// One sample file: its name in the samples folder, the device it is made
// for, the file kind (the extension without its dot), whether it is
// stored compressed, and whether the reader takes it (a sample made to be
// refused has false).
struct SAMPLE_SPEC {
    std::string file;
    std::string device;
    std::string kind;
    bool compress = false;
    bool readable = true;
};

// The objects one sample is written from; the writer does not take them
// over.
struct SAMPLE_CONTENT {
    std::unique_ptr<PGMIO_BITFIELD> image;
    std::unique_ptr<PGMIO_SENSITIVITY_MAP> sensitivity;
    std::unique_ptr<PGMIO_PR_MASK> pr_mask;
    std::unique_ptr<PGMIO_REGION_MASK> region_mask;

    SAMPLE_CONTENT();
    SAMPLE_CONTENT(SAMPLE_CONTENT&&) noexcept;
    SAMPLE_CONTENT& operator=(SAMPLE_CONTENT&&) noexcept;
    ~SAMPLE_CONTENT();
};

// The samples the build writes, in writing order.
const std::vector<SAMPLE_SPEC>& sample_specs();

// Builds the content of one sample afresh (the same every time).
SAMPLE_CONTENT make_sample_content(const SAMPLE_SPEC& spec);

// The content of a programmer object file of an internal-flash (family 73)
// device: the whole on-die flash of its second record in a fixed pattern of
// `seed`, with the ICB backup record and configuration-flash page of
// synmrw.pof. Empty when the device or its records are missing.
SAMPLE_CONTENT marrowick_pof(const std::string& device_name, uint8_t seed);

// Writes one sample into `folder` (which must exist). False, with the
// library's catalog message posted, when the writer fails; the device must
// be in the device database.
bool write_sample(const SAMPLE_SPEC& spec, const std::string& folder);

// Samples that are not container files, written byte for byte: raw binary
// files (one naming the secure-device-manager device TESKARD1 in its
// descriptor, one naming a device the database does not hold, one without a
// descriptor), the SRAM object files teskard1.sof and orveltarnd1.sof of the
// SDM devices with an assembler-features packet, raw programming data and a
// JAM byte-code file of SYNIMG16.
struct RAW_SAMPLE {
    std::string file;
    std::vector<uint8_t> bytes;
};
const std::vector<RAW_SAMPLE>& raw_samples();

// A raw binary of the older form: the image assembler's descriptor ("VRBF",
// the device name and an empty type text, each after its length byte) and
// `n_data` bytes of the pattern of `seed`.
std::vector<uint8_t> rbf_with_descriptor(const std::string& device, size_t n_data, uint8_t seed);

// An SRAM object file of a secure-device-manager device as the image
// assembler reads it: its name and an assembler-features packet
// (docs/imageasm.md).
std::vector<uint8_t> sdm_sof(const std::string& device);

// Partial masked object files made from a PR region's MSF and a base
// design's SOF of the samples by PGMIO_PR_INTERFACE::pgmio_pr_generate_pmsf
// (gzip, as the library writes them): SYNPRORM's and CALDRITH1's
// <device>_region.pmsf.
struct PR_PMSF_SAMPLE {
    std::string msf;
    std::string sof;
    std::string pmsf;
};
const std::vector<PR_PMSF_SAMPLE>& pr_pmsf_samples();

// Copies of written samples with the byte at `offset` inverted, for the
// integrity checks: the copy `file` of the sample `source`.
struct FLIPPED_SAMPLE {
    std::string source;
    std::string file;
    size_t offset = 0;
};
const std::vector<FLIPPED_SAMPLE>& flipped_samples();

// Key-programming (EKP) files written by the library's key-programming
// writer from an element of `device` holding `key_bytes` bytes of a fixed
// key pattern (key_sample_key), with the setup's key-programming switches
// `switches` and, for the internal-flash family, the programmer object file
// `pof` of the samples folder.
struct KEY_SAMPLE {
    std::string file;
    std::string device;
    std::string pof;
    uint8_t switches = 0;
    size_t key_bytes = 0;
};
const std::vector<KEY_SAMPLE>& key_samples();
std::vector<uint8_t> key_sample_key(size_t n_bytes);
// Writes one key-programming file into `folder` (which must exist; `pof`,
// when named, is read from it). False when the writer fails; `failure`
// then gets the library's messages.
bool write_key_sample(const KEY_SAMPLE& sample, const std::string& folder, std::string* failure);

// Writes every sample into `folder`, creating it when missing: the
// container samples, the generated PMSF files, the raw samples, the flipped
// copies, then the key-programming files. On failure `error` names the sample that failed.
bool write_samples(const std::string& folder, std::string* error);

// The full-size sample of the generate-road benchmark: synroadxl.sof, the
// SRAM object file of SYNROADXL (about 256 MiB of image), written to `path`
// only when asked for (vellum_sample_maker --full-size), never by the
// build. False, with the library's catalog message posted, when the writer
// fails.
bool write_full_size_sample(const std::string& path);

// SRAM object file of SYNROADM (2 MiB of image: over the size at which the
// container reader maps a plain file's first image packet instead of
// reading it), written to `path` only when asked for (vellum_sample_maker
// --medium-size; the build makes the container reader's fuzz seed of it).
// False, with the library's catalog message posted, when the writer fails.
bool write_medium_size_sample(const std::string& path);
