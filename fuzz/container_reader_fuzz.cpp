// Fuzz target of the container reader: the input is read as a file of one
// of the six kinds (.sof, .pof, .jic, .msf, .pmsf, .psm) for a device of the
// device database.
//
// The first input byte is a control byte: bit 0 set makes the harness write
// the correct CRC into the last two bytes before reading, so mutations get
// past the CRC check; bits 1-3 choose the kind (their value modulo 6, in the
// order above); bit 4 reads the file for SYNOSP, whose family has the
// reader check the compiler version in the creator text, instead of the
// synthetic base device SYNIMG16; bit 5 reads it for SYNROADM, whose 2 MiB
// image is large enough that a plain file's first image packet is mapped
// from the file instead of read (and checked again when the image goes).
// The rest of the input is the file.
// Whatever the bytes, the reader must accept or refuse (with its one
// corrupted-file message) without a crash, a leak or an internal error. A
// file that is accepted is written again by the container writer and read
// back, and the two images must agree: the writer leaves out what the reader
// lets a file leave out and refuses, with its "Failed to create" message, an
// image lacking a part the reader requires. An internal error of the reader
// or of the writer aborts.
//
// Seeds: the empty input (which the standalone driver always runs) makes the
// harness write one valid file of each kind for SYNIMG16 with the container
// writer and feed it, whole and with a repaired CRC, through the same checks
// as every kind; the corpus folder holds small hand-laid files (among them
// files the writer once stopped on with an internal error, and a SYNOSP file
// whose creator text names an old compiler version); the build adds a
// SYNROADM .sof, with its CRC as written and with the repair switch on, so
// that mutations of the mapped file get past the CRC to the check of the
// mapped bytes (fuzz/mapped_seeds.sh), and `./dev fuzz container_reader`
// adds the build's sample files of the six kinds (behind the control byte
// of their kind).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_crc_repair.h"
#include "fuzz_work_dir.h"
#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_mask_data_sys.h"
#include "pgmio_sensitivity_map_export.h"
#include "prefstore/prefstore.h"

namespace container_reader_fuzz {

namespace {

const char* const DEVICES[] = {"SYNIMG16", "SYNOSP", "SYNROADM"};
const char* const KINDS[] = {"sof", "pof", "jic", "msf", "pmsf", "psm"};

void check(bool condition) {
    if (!condition) std::abort();
}

const std::filesystem::path& work_dir() {
    static const fuzz_support::WORK_DIR dir("vellum_container_reader_fuzz_");
    return dir.path();
}

void write_file(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

struct READ_RESULT {
    bool ok = false;
    std::unique_ptr<PGMIO_BITFIELD> image;
    std::unique_ptr<PGMIO_SENSITIVITY_MAP> sensitivity;
    std::unique_ptr<PGMIO_PR_MASK> pr;
    std::unique_ptr<PGMIO_REGION_MASK> region;
};

READ_RESULT read_as(const ZOD_AVOICE* device, const char* kind, const std::filesystem::path& path) {
    READ_RESULT r;
    PGMIO_POFIO pofio(device, kind);
    PGMIO_BITFIELD* image = nullptr;
    PGMIO_SENSITIVITY_MAP* sensitivity = nullptr;
    PGMIO_PR_MASK* pr = nullptr;
    PGMIO_REGION_MASK* region = nullptr;
    try {
        r.ok = pofio.read_file(path.string(), &image, &sensitivity, &pr, &region);
    } catch (...) {
        std::abort();  // the reader never reports an internal error for a file
    }
    r.image.reset(image);
    r.sensitivity.reset(sensitivity);
    r.pr.reset(pr);
    r.region.reset(region);
    if (!r.ok) check(!image && !sensitivity && !pr && !region);
    return r;
}

std::vector<uint8_t> bytes_of(const PGMIO_BITFIELD& image) {
    const unsigned char* p = image.get_base_address();
    return p ? std::vector<uint8_t>(p, p + image.get_byte_size()) : std::vector<uint8_t>{};
}

// Reads the file as the kind; an accepted file is written and read again.
void run_one(const ZOD_AVOICE* device, const char* kind, const std::filesystem::path& path) {
    MSG_RECORDER recorder;
    READ_RESULT first = read_as(device, kind, path);
    if (!first.ok) {
        // Refused: the corrupted-file message comes last.
        check(!recorder.records().empty() && recorder.records().back().id == 210026);
        return;
    }
    const std::filesystem::path again = work_dir() / (std::string("again.") + kind);
    PGMIO_POFIO pofio(device, kind);
    std::error_code ignored;
    std::filesystem::remove(again, ignored);
    const std::size_t before = recorder.records().size();
    bool written = false;
    try {
        written = pofio.write_file(again.string(), first.image.get(), device->get_name(), first.sensitivity.get(),
                                   first.pr.get(), first.region.get(), nullptr, 0, false, false, 0);
    } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        // A read image meets every contract of the writer.
        std::fprintf(stderr, "internal error of the writer: %s (%s:%d)\n", e.text.c_str(), e.file.c_str(), e.line);
        std::abort();
    }
    if (!written) {
        // Refused for a part the image lacks, with one message and no file.
        check(recorder.records().size() == before + 1 && recorder.records().back().id == 20398);
        check(!std::filesystem::exists(again));
        return;
    }
    READ_RESULT second = read_as(device, kind, again);
    check(second.ok);
    check(second.image->get_qword_bit_size() == first.image->get_qword_bit_size());
    check(bytes_of(*second.image) == bytes_of(*first.image));
    check(second.image->get_option_reg_bit_size() == first.image->get_option_reg_bit_size());
    check(second.image->get_option_reg() == first.image->get_option_reg());
    check(second.image->get_jtag_user_code() == first.image->get_jtag_user_code());
}

// Writes the file and reads it as each of `kinds`.
void run_bytes(const ZOD_AVOICE* device, const std::vector<uint8_t>& file, const std::vector<const char*>& kinds) {
    const std::filesystem::path path = work_dir() / "input.bin";
    write_file(path, file.data(), file.size());
    for (const char* kind : kinds) run_one(device, kind, path);
}

// One valid file of each kind from the container writer.
void run_written_seeds(const ZOD_AVOICE* device) {
    for (const char* kind : KINDS) {
        PGMIO_BITFIELD image("Programmer", 96, false, 0, false, 0, false, 16, false);
        for (uint64_t i = 0; i < image.get_byte_size(); ++i) image.get_base_address()[i] = static_cast<uint8_t>(i);
        image.set_option_reg(static_cast<uint16_t>(0x1234));
        unsigned char* cff = pgmio_bitfield_alloc(2);
        cff[0] = 0x5A;
        image.set_cff_base_address(cff);
        image.set_cff_bit_size(16);
        image.set_eram_data(8, pgmio_bitfield_alloc(1));
        image.set_mcu_data(8, pgmio_bitfield_alloc(1));
        PGMIO_PR_MASK pr("R");
        pr.set_eram_mask_buffer(new std::vector<uint8_t>(4, 2));
        pr.set_mask_buffer(new std::vector<uint8_t>(12, 1));
        pr.set_freeze_high_buffer(new std::vector<uint8_t>(12, 0));
        PGMIO_REGION_MASK region("R", new std::vector<uint8_t>(12, 0), new std::vector<uint8_t>(4, 3));
        const std::filesystem::path path = work_dir() / (std::string("seed.") + kind);
        PGMIO_POFIO pofio(device, kind);
        bool ok = false;
        try {
            ok = pofio.write_file(path.string(), &image, device->get_name(), nullptr, &pr, &region, nullptr, 0, false,
                                  false, 0);
        } catch (const MSG_INTERNAL_ERROR_EXCEPTION&) {
            ok = false;  // the device's list for this kind needs data the seed image lacks
        }
        if (!ok) continue;
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::vector<const char*> all(std::begin(KINDS), std::end(KINDS));
        run_bytes(device, bytes, all);
        if (!bytes.empty()) bytes[bytes.size() / 2] ^= 0x40;
        run_bytes(device, bytes, all);
        fuzz_support::repair_crc(bytes);
        run_bytes(device, bytes, all);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        MSG_INTERNAL_ERROR::set_throw_for_tests(true);
        return true;
    }();
    (void)ready;
    if (size == 0) {
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(DEVICES[0]);
        if (!device) return 0;  // no device database: nothing to read against
        MSG_RECORDER quiet;
        run_written_seeds(device);
        return 0;
    }
    const uint8_t control = data[0];
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(DEVICES[(control & 0x20) != 0 ? 2 : (control >> 4) & 1]);
    if (!device) return 0;
    std::vector<uint8_t> file(data + 1, data + size);
    if (control & 1u) fuzz_support::repair_crc(file);
    run_bytes(device, file, {KINDS[((control >> 1) & 7) % 6]});
    return 0;
}

}  // namespace container_reader_fuzz
