// The SVF writer's Marrowick (internal-flash FPGA) routines: the flash run
// (DSM clear, blank check, program and verify of the flash sectors, the
// done bits), the address and DSM-verify scans the key programming shares,
// the IDCODE and feature-id checks, the start-up after the ISP clamp and
// the ICB programming of devices configured with an SRAM image.
//
// Taking part is the element's operation mask (1 works, 0 BYPASS); the
// instruction loads of this class ask only that mask. Data scans lay the
// positions out from position 0 (nearest TDO) upwards: a taking-part
// device its field, any other device one 0 bit.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "heapkit/heapkit.h"
#include "pgm_bit_array.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_enums.h"
#include "pgmio_format.h"
#include "pgmio_icb_words.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_marrowick_jtag.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_export.h"
#include "pgmio_svf_internal.h"
#include "prefstore/prefstore.h"

// The done pattern is the field written by the done-bit steps of create_marrowick_vectors and by
// passes 0, 2 and 3 of program_mk_trenn_data; pass 1 there writes the second pattern instead.
const uint32_t PGMIO_SVF::k_mk_done_pattern = pgmio_marrowick_jtag::k_done_pattern;
const uint32_t PGMIO_SVF::k_mk_icb_second_pattern = pgmio_marrowick_jtag::k_icb_second_pattern;

namespace {

using BYTES = std::vector<unsigned char>;
namespace mj = pgmio_marrowick_jtag;

constexpr uint32_t k_block_bits = mj::k_block_bits;
constexpr uint32_t k_program_pulse_us = mj::k_program_pulse_us;
constexpr uint32_t k_long_settle_us = mj::k_long_settle_us;

// Indexed by the MK_ sector value, so the order must follow that enumeration. The names are more
// than title text: create_marrowick_operation_vector compares its sector argument with "DSM" to
// pick the instruction and to stop after one block.
const char* const k_sector_names[] = {"", "UFM1", "UFM0", "CFM2", "CFM1", "CFM0", "DSM", "MFM", "DONE_BITS"};

// Maps a writer position to its chain element. The chain is stored the other way round: with three
// files, position 0 is entry 2 and position 2 is entry 0. A short chain, a position out of range
// or a null entry is an internal error.
PGM_CHAIN_ELEMENT* element_at(const PGMIO_SVF& w, unsigned p) {
    if (w.m_device_chain == nullptr || w.m_device_chain->size() < w.n_files || p >= w.n_files)
        SVF_INTERNAL_ERROR("device_chain");
    PGM_CHAIN_ELEMENT* e = (*w.m_device_chain)[w.n_files - 1 - p];
    if (e == nullptr) SVF_INTERNAL_ERROR("device_chain");
    return e;
}

bool takes_part(const PGMIO_SVF& w, unsigned p) { return element_at(w, p)->get_operation_mask() != 0; }

// Counted afresh from the masks at each call, because the flash run sets masks to 0 as devices
// finish and the scan length depends on the count.
unsigned count_taking_part(const PGMIO_SVF& w) {
    unsigned a = 0;
    for (unsigned p = 0; p < w.n_files; ++p) a += takes_part(w, p) ? 1u : 0u;
    return a;
}

void check_counts(unsigned active, unsigned n) {
    if (active == 0 || n == 0 || active > n)
        SVF_INTERNAL_ERROR("active_count > 0 && device_count > 0 && active_count <= device_count");
}

// The internal-flash constants: the second record of the device's
// programming-control records; null, with the missing link's text in
// *missing, when the device lacks them.
const PGMIO_INTERNAL_FLASH_CONSTANTS* find_flash_constants(const PGM_CHAIN_ELEMENT* e, const char** missing) {
    const ZOD_AVOICE* device = const_cast<PGM_CHAIN_ELEMENT*>(e)->get_device();
    *missing = "device->get_pcf_info() != NULL";
    // *missing is set before each test, so on a null return it names the link that failed. It is
    // set on success too: callers must test the returned pointer, not the text.
    if (device == nullptr || const_cast<ZOD_AVOICE*>(device)->get_pcf_info() == nullptr) return nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records =
        const_cast<ZOD_AVOICE*>(device)->get_pcf_info()->get_pcf_file_info(stl_tolower_copy(device->get_pcf()));
    *missing = "pcf != NULL";
    // Entry 1 is used, so a list with a single record counts as having no flash constants.
    if (records == nullptr || records->size() < 2 || (*records)[1] == nullptr) return nullptr;
    *missing = "flash_constant != NULL";
    return (*records)[1]->get_internal_flash_constants();
}

// For code that cannot go on without the constants: a missing link becomes an internal error
// carrying its text. marrowick_image_fits calls find_flash_constants directly so that it can
// return false instead.
const PGMIO_INTERNAL_FLASH_CONSTANTS& flash_constants(const PGM_CHAIN_ELEMENT* e) {
    const char* missing = nullptr;
    const PGMIO_INTERNAL_FLASH_CONSTANTS* constants = find_flash_constants(e, &missing);
    if (constants == nullptr) SVF_INTERNAL_ERROR(missing);
    return *constants;
}

// The size comes back in bits, the address in bytes. create_marrowick_vectors reads a size of 0 as
// a device without that sector.
void sector_of(const PGM_CHAIN_ELEMENT* e, uint32_t sector, uint32_t& size, uint32_t& address) {
    flash_constants(e).get_block_info(sector, size, address);
}

// Writes the low n bits of value, lowest first. It only sets ones, so the target bits must be zero
// beforehand, and n may not exceed 32.
void put_bits(BYTES& buffer, uint64_t at, uint32_t value, unsigned n) {
    for (unsigned k = 0; k < n; ++k)
        if ((value >> k) & 1u) buffer[(at + k) / 8] |= static_cast<unsigned char>(1u << ((at + k) % 8));
}

// A scan of one 32-bit field per taking-part device (value(p)) and one 0
// bit per other device; its length goes to *n_bits.
template <class F>
BYTES word_scan(const PGMIO_SVF& w, uint64_t* n_bits, F value) {
    const unsigned n = w.n_files;
    // Sized as though every device took part, plus a spare byte, so the vector's size is not the
    // scan length; *n_bits is. Three devices with two taking part give 32 + 1 + 32 = 65 bits in a
    // 13-byte buffer.
    BYTES out((uint64_t{n} * 32 + 7) / 8 + 1, 0);
    uint64_t at = 0;
    for (unsigned p = 0; p < n; ++p) {
        if (takes_part(w, p)) {
            put_bits(out, at, value(p), 32);
            at += 32;
        } else {
            at += 1;
        }
    }
    *n_bits = at;
    return out;
}

void title(PGMIO_SVF& w, const std::string& text) { w.create_marrowick_title(text); }

void sdr(PGMIO_SVF& w, uint64_t n_bits, const void* tdi, const void* tdo = nullptr, const void* mask = nullptr) {
    w.create_statement(SVFE_SDR, n_bits, static_cast<const char*>(tdi), static_cast<const char*>(tdo),
                       static_cast<const char*>(mask), nullptr, nullptr);
}

void pulse(PGMIO_SVF& w, unsigned wait_us) {
    w.create_statement(SVFE_RUNTEST, "IDLE", w.compute_n_tcks(wait_us), "IDLE", nullptr);
}

// The 32-bit little-endian word at `byte` of the element's image; reading
// past the image is a broken invariant (the device scan refuses such images).
uint32_t image_word(const PGM_CHAIN_ELEMENT* e, uint64_t byte) {
    const PGMIO_BITFIELD* image = const_cast<PGM_CHAIN_ELEMENT*>(e)->get_bitfield();
    const unsigned char* base = image != nullptr ? image->get_base_address() : nullptr;
    if (base == nullptr || byte + 4 > image->get_byte_size()) SVF_INTERNAL_ERROR("image size");
    // Put together byte by byte, so the result does not depend on the host's byte order or on the
    // alignment of the address.
    return uint32_t{base[byte]} | uint32_t{base[byte + 1]} << 8 | uint32_t{base[byte + 2]} << 16 |
           uint32_t{base[byte + 3]} << 24;
}

// True when `bits` bits of the element's image from `byte` are all ones.
bool image_erased(const PGM_CHAIN_ELEMENT* e, uint64_t byte, uint64_t bits) {
    // Bytes are compared eight at a time, then singly, then the last partial byte under a mask: 12
    // bits check one whole byte and the low 4 bits (mask 0x0F) of the next. Zero bits count as
    // erased.
    const PGMIO_BITFIELD* image = const_cast<PGM_CHAIN_ELEMENT*>(e)->get_bitfield();
    const unsigned char* base = image != nullptr ? image->get_base_address() : nullptr;
    if (base == nullptr || byte + (bits + 7) / 8 > image->get_byte_size()) SVF_INTERNAL_ERROR("image size");
    const unsigned char* at = base + byte;
    const uint64_t whole = bits / 8;
    uint64_t k = 0;
    for (; k + 8 <= whole; k += 8) {
        uint64_t v;
        // memcpy, because the start byte need not be aligned for a 64-bit read.
        std::memcpy(&v, at + k, 8);
        if (v != ~uint64_t{0}) return false;
    }
    for (; k < whole; ++k)
        if (at[k] != 0xFF) return false;
    const unsigned rest = static_cast<unsigned>(bits % 8);
    return rest == 0 || (at[whole] & ((1u << rest) - 1)) == ((1u << rest) - 1);
}

}  // namespace

// ---- scans shared with the key programming --------------------------------

void PGMIO_SVF::create_marrowick_title(const std::string& text) {
    // Sets the text between two empty comment statements, so that a step's title stands apart in
    // the SVF file.
    std::string line;
    create_statement(SVFE_COMMENT, line.data());
    line = text;
    create_statement(SVFE_COMMENT, line.data());
    line.clear();
    create_statement(SVFE_COMMENT, line.data());
}

// Shifts a 23-bit word address into each taking-part device, highest bit first. `buffer` is
// scratch and needs room for n_devices + 22 * active bits. On return the address-shift instruction
// is still loaded, so callers load their read or program instruction next.
void PGMIO_SVF::create_marrowick_address_vector(const unsigned* start_bytes, unsigned long bit_offset,
                                                unsigned long n_devices, char* buffer) {
    if (n_devices != n_files || buffer == nullptr || start_bytes == nullptr) SVF_INTERNAL_ERROR("device_count");
    uint64_t at = 0;
    const unsigned active = count_taking_part(*this);
    std::memset(buffer, 0, (n_devices + 22 * uint64_t{active} + 7) / 8);
    for (unsigned p = 0; p < n_devices; ++p) {
        if (!takes_part(*this, p)) {
            ++at;
            continue;
        }
        // Bytes and bits become an index of 32-bit words: start 0x2000 with bit offset 0x4000
        // gives (0x2000 + 0x800) / 4 = 0xA00, whose bits 11 and 9 go out as bits 11 and 13 of the
        // field.
        const uint32_t address = static_cast<uint32_t>((start_bytes[p] + bit_offset / 8) / 4);
        for (unsigned j = 0; j < 23; ++j)
            if ((address >> (22 - j)) & 1u) buffer[(at + j) / 8] |= static_cast<char>(1u << ((at + j) % 8));
        at += 23;
    }
    load_ir(mj::k_address_shift, mj::k_settle_us);
    sdr(*this, at, buffer);
}

// Reads one bit from each device and expects 1 from those taking part. The same bits serve as
// expected data and as mask, so a bypassed device is not compared. Whatever `buffer` held is
// overwritten; it needs room for n_files bits.
void PGMIO_SVF::create_marrowick_dsm_verify_vector(char* buffer) {
    const unsigned n = n_files;
    if (buffer == nullptr) SVF_INTERNAL_ERROR("buffer");
    title(*this, "Olvan 10 DSM Verify");
    load_ir(mj::k_dsm_verify, mj::k_settle_us);
    std::memset(buffer, 0, (n + 7) / 8);
    for (unsigned p = 0; p < n; ++p)
        if (takes_part(*this, p)) buffer[p / 8] |= static_cast<char>(1u << (p % 8));
    const BYTES zeros((n + 7) / 8 + 1, 0);
    sdr(*this, n, zeros.data(), buffer, buffer);
}

// ---- flash run ---------------------------------------------------------------

void PGMIO_SVF::create_marrowick_operation_vector(unsigned long operation, std::string sector,
                                                  const unsigned* start_bytes, const unsigned* size_bits,
                                                  unsigned long n_devices, unsigned long max_bits,
                                                  unsigned long buffer_bytes, char* data, char* mask) {
    // operation is 0 for blank check, 1 for program and 2 for verify. The devices work side by
    // side, block by block, and drop to BYPASS through their operation mask as their sector ends.
    // After a full run the masks are 0, so the caller has to set them again before the next
    // sector.
    if (operation > 2 || n_devices != n_files || data == nullptr || mask == nullptr)
        SVF_INTERNAL_ERROR("operation <= 2");
    const bool program = operation == 1;
    const unsigned n = n_files;
    if (program) {
        // Erased flash reads as ones, so when the images of the taking-part devices hold nothing
        // but ones over the sector there is nothing to write. The method then leaves before the
        // title, with no statement written and the masks unchanged.
        bool erased = true;
        for (unsigned p = 0; p < n && erased; ++p)
            if (takes_part(*this, p)) erased = image_erased(element_at(*this, p), start_bytes[p], size_bits[p]);
        if (erased) return;
    }
    static const char* const k_operation_names[] = {"BlankCheck", "Program", "Verify"};
    title(*this, std::string("Olvan 10 ") + k_operation_names[operation] + " " + sector);
    const unsigned instruction = !program ? mj::k_read : sector == "DSM" ? mj::k_program_dsm : mj::k_program;
    // Room for n address fields of 23 bits, the case in which no device is bypassed.
    BYTES address((n + 22 * uint64_t{n} + 7) / 8 + 1, 0);
    BYTES zeros(buffer_bytes + 1, 0);

    for (uint64_t d = 0;; d += k_block_bits) {
        // The count may fall from one block to the next, since finished devices are masked out
        // below. Three devices with two taking part need 3 + 31 * 2 = 65 bits per scan; with one
        // left, 34.
        const unsigned active = count_taking_part(*this);
        const uint64_t length = n + 31 * uint64_t{active};
        if ((length + 7) / 8 > buffer_bytes) SVF_INTERNAL_ERROR("buffer_bytes");
        bool reload = true;
        if (!program) {
            // A read shifts one address per block and then scans the block's words one after
            // another; no new address goes out before the next block.
            create_marrowick_address_vector(start_bytes, static_cast<unsigned long>(d), n, reinterpret_cast<char*>(address.data()));
            load_ir(instruction, mj::k_settle_us);
            // A taking-part device gets 32 mask ones and a bypassed one a 0, so a BYPASS bit is
            // not compared.
            std::memset(mask, 0, buffer_bytes);
            uint64_t at = 0;
            for (unsigned p = 0; p < n; ++p) {
                if (!takes_part(*this, p)) {
                    ++at;
                    continue;
                }
                PGM_BIT_ARRAY::fill_bits(reinterpret_cast<unsigned char*>(mask), at, 32, true);
                at += 32;
            }
        }
        for (uint32_t g = 0; g < k_block_bits; g += 32) {
            std::memset(data, 0, buffer_bytes);
            uint64_t at = 0;
            bool all_ones = true;
            for (unsigned p = 0; p < n; ++p) {
                if (!takes_part(*this, p)) {
                    ++at;
                    continue;
                }
                // The block is read whole even if the sector ends inside it, so the image must
                // reach to the end of the last block; marrowick_image_fits tests for this.
                const uint32_t word = image_word(element_at(*this, p), start_bytes[p] + (d + g) / 8);
                // One scan carries a word for every taking-part device, so programming can skip it
                // only if the word is all ones in each of them.
                if (word != 0xFFFFFFFFu) all_ones = false;
                const unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                                static_cast<unsigned char>(word >> 16),
                                                static_cast<unsigned char>(word >> 24)};
                PGM_BIT_ARRAY::copy_bits(reinterpret_cast<unsigned char*>(data), at, bytes, 0, 32);
                at += 32;
            }
            // The mask goes with the first word of a block. An SVF scan without MASK keeps the
            // last one while the length is unchanged, and within a block neither length nor mask
            // changes. The next block may be shorter, so it passes the mask again.
            const void* first_mask = g == 0 ? static_cast<const void*>(mask) : nullptr;
            if (operation == 0) {
                // The mask doubles as expected data, since an erased word reads as 32 ones.
                sdr(*this, length, zeros.data(), mask, first_mask);
            } else if (operation == 2) {
                sdr(*this, length, zeros.data(), data, first_mask);
            } else if (all_ones) {
                // Skipping a word breaks the run of consecutive addresses, so the next word that
                // is written needs a new address shift. With words 0, 1 and 3 to write, addresses
                // go out before 0 and before 3.
                reload = true;
            } else {
                if (reload) {
                    create_marrowick_address_vector(start_bytes, static_cast<unsigned long>(d + g), n,
                                                    reinterpret_cast<char*>(address.data()));
                    // The address shift replaced the instruction, so the program instruction has
                    // to be loaded again before data is shifted.
                    load_ir(instruction, mj::k_settle_us);
                    reload = false;
                }
                sdr(*this, length, data);
                pulse(*this, k_program_pulse_us);
            }
        }
        if (sector == "DSM") {
            // The DSM is a single block. `mask` can serve as the verify buffer because the method
            // returns at once; the operation masks stay as they were.
            create_marrowick_dsm_verify_vector(mask);
            return;
        }
        // With blocks of 0x4000 bits, a sector of 0x6000 bits stays in after the first block
        // (0x4000 < 0x6000) and leaves after the second (0x8000 >= 0x6000).
        for (unsigned p = 0; p < n; ++p)
            if (takes_part(*this, p) && d + k_block_bits >= size_bits[p]) element_at(*this, p)->set_operation_mask(0);
        // max_bits must be the longest size among the devices; a smaller value would end the run
        // before the longest sector is done.
        if (d + k_block_bits >= max_bits) return;
    }
}

// Marks the devices that have a file, runs the passes over the sectors and writes the done bits
// last. `original` keeps the first marking because the operation masks are rewritten for each
// sector. A chain without a matching device is an internal error, whereas program_mk_trenn_data
// just returns.
bool PGMIO_SVF::create_marrowick_vectors() {
    const unsigned n = n_files;
    std::vector<unsigned char> original(n, 0);
    unsigned active = 0;
    for (unsigned p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT* e = element_at(*this, p);
        const bool mark = e->is_marrowick(false) && !e->get_path().empty();
        e->set_operation_mask(mark ? 1 : 0);
        original[p] = mark ? 1 : 0;
        active += mark ? 1u : 0u;
    }
    check_counts(active, n);

    // Length of a data scan with all marked devices taking part, plus a spare byte; later scans
    // can only be shorter. Address fields have 23 bits instead of 32 and fit as well.
    const unsigned long buffer_bytes = static_cast<unsigned long>((n + 31 * uint64_t{active} + 7) / 8 + 1);
    std::vector<char> data(buffer_bytes, 0), mask(buffer_bytes, 0), address(buffer_bytes, 0);
    const BYTES zeros(buffer_bytes, 0);
    std::vector<unsigned> start(n, 0), size(n, 0);
    const bool programming = svf_operation == SVFE_OP_PROGRAM;

    // The DSM is cleared at address 0 and the result checked before the first sector is
    // blank-checked or programmed.
    if (programming) {
        title(*this, "Olvan 10 DSM Clear");
        load_ir(mj::k_address_shift, mj::k_settle_us);
        sdr(*this, n + 22 * uint64_t{active}, zeros.data());
        load_ir(mj::k_dsm_clear, k_long_settle_us);
        create_marrowick_dsm_verify_vector(mask.data());
    }

    static const uint32_t k_flash_sectors[] = {MK_UFM1, MK_UFM0, MK_CFM2, MK_CFM1, MK_CFM0};
    // MK_DONE_BITS has to be last: its lookup leaves start, size and masks ready for the done-bit
    // steps after the loop.
    static const uint32_t k_done_sectors[] = {MK_DSM, MK_DONE_BITS};
    struct PASS {
        bool runs;
        unsigned long operation;
        const uint32_t* sectors;
        size_t n_sectors;
    };
    // A pass covers its sectors completely before the next one starts, so the DSM and the done
    // bits are written only after the verify of the flash sectors. A run that does not program
    // keeps just the verify pass.
    const PASS passes[] = {
        {programming && blank_check_first, 0, k_flash_sectors, 5},
        {programming, 1, k_flash_sectors, 5},
        {true, 2, k_flash_sectors, 5},
        {programming, 1, k_done_sectors, 2},
    };
    for (const PASS& pass : passes) {
        if (!pass.runs) continue;
        for (size_t k = 0; k < pass.n_sectors; ++k) {
            const uint32_t sector = pass.sectors[k];
            uint32_t longest = 0;
            for (unsigned p = 0; p < n; ++p) {
                PGM_CHAIN_ELEMENT* e = element_at(*this, p);
                uint32_t bits = 0, address_bytes = 0xFFFFFFFFu;
                // The masks are built from `original`, since the previous sector's run may have
                // cleared them. A device without this sector has size 0 and is bypassed for it.
                if (original[p] != 0) sector_of(e, sector, bits, address_bytes);
                e->set_operation_mask(bits != 0 ? 1 : 0);
                start[p] = bits != 0 ? address_bytes : 0;
                size[p] = bits;
                longest = std::max(longest, bits);
            }
            if (longest != 0 && sector != MK_DONE_BITS)
                create_marrowick_operation_vector(pass.operation, k_sector_names[sector], start.data(), size.data(),
                                                  n, longest, buffer_bytes, data.data(), mask.data());
        }
    }

    if (programming) {
        // The pattern per device that has done bits (the DONE_BITS lookup
        // above left only those taking part): a device without them is one
        // BYPASS bit here, as in the address shift before it.
        uint64_t done_bits = 0;
        const BYTES done = word_scan(*this, &done_bits, [](unsigned) { return k_mk_done_pattern; });
        static const char* const k_steps[] = {"Olvan 10 Program Done Bit", "Olvan 10 ICB Program Success"};
        for (int step = 0; step < 2; ++step) {
            // The second step writes directly behind the first: a done-bit width of 64 moves the
            // byte address by 8, a width of 128 by 16.
            if (step == 1)
                for (unsigned p = 0; p < n; ++p) start[p] += size[p] / 8;
            title(*this, k_steps[step]);
            create_marrowick_address_vector(start.data(), 0, n, address.data());
            load_ir(mj::k_program_dsm, mj::k_settle_us);
            sdr(*this, done_bits, done.data());
            pulse(*this, k_program_pulse_us);
            create_marrowick_dsm_verify_vector(mask.data());
        }
    }
    return true;
}

// ---- device-scan check ------------------------------------------------------

bool PGMIO_SVF::marrowick_image_fits(const PGM_CHAIN_ELEMENT* element, bool programming) {
    // Tests up front what the writer would otherwise meet as internal errors, and answers false
    // instead: the flash constants, the width for the feature-id read, the extent of the image and
    // the clamp indexes.
    const char* missing = nullptr;
    const PGMIO_INTERNAL_FLASH_CONSTANTS* constants = find_flash_constants(element, &missing);
    if (constants == nullptr) return false;
    // The feature-id read takes its address from the flash width.
    uint32_t width = 0, address = 0;
    constants->get_block_info(MK_DONE_BITS, width, address);
    if (width != 64 && width != 128) return false;
    const PGMIO_BITFIELD* image = const_cast<PGM_CHAIN_ELEMENT*>(element)->get_bitfield();
    if (image == nullptr || image->get_base_address() == nullptr) return false;
    const uint64_t image_bytes = image->get_byte_size();
    // Every block read covers 0x4000 bits from the sector start; the DSM is
    // one block, written in programming runs only.
    static const uint32_t k_read[] = {MK_UFM1, MK_UFM0, MK_CFM2, MK_CFM1, MK_CFM0, MK_DSM};
    for (uint32_t sector : k_read) {
        if (sector == MK_DSM && !programming) continue;
        uint32_t bits = 0, start = 0;
        constants->get_block_info(sector, bits, start);
        if (bits == 0) continue;
        // Rounded up to whole blocks: 0x6000 bits make two blocks, so with start 0x2000 the image
        // needs 0x2000 + 2 * 0x800 = 0x3000 bytes. The sum is made in 64 bits so that it cannot
        // wrap.
        const uint64_t blocks = sector == MK_DSM ? 1 : (uint64_t{bits} + k_block_bits - 1) / k_block_bits;
        if (uint64_t{start} + blocks * (k_block_bits / 8) > image_bytes) return false;
    }
    // The start-up after the ISP clamp sets two bits at each of the device's
    // condone and nstatus indexes of its clamp vector (three bits a cell).
    PGM_JTAG_BSR* bsr = const_cast<PGM_CHAIN_ELEMENT*>(element)->get_jtag_bsr();
    if (bsr != nullptr && bsr->use_isp_clamp()) {
        const PGMIO_PCF_INFO* info = element->get_pcf_info();
        const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info != nullptr ? info->get_tree() : nullptr;
        const PGMIO_JTAG_CONSTANTS* jtag =
            tree != nullptr && !tree->empty() && (*tree)[0] != nullptr ? (*tree)[0]->get_jtag_constants() : nullptr;
        const uint64_t clamp_bits = uint64_t{bsr->n_bsr_cells()} * 3;
        // Both bits of a pair must lie inside the vector: 100 cells give 300 bits, so the highest
        // index accepted is 298. Widening before the + 2 keeps a very large index from wrapping to
        // a small one.
        if (jtag == nullptr || uint64_t{jtag->m_condone_index} + 2 > clamp_bits ||
            uint64_t{jtag->m_nstatus_index} + 2 > clamp_bits)
            return false;
    }
    return true;
}

// ---- checks ------------------------------------------------------------------

bool pgmio_marrowick_jtag::fid_check(const ZOD_AVOICE& device, uint32_t flash_width, FID* fid) {
    // An unsupported width returns false and leaves *fid untouched. A family variant that is not
    // listed keeps mask 0, so its word is read but not compared.
    if (flash_width != 64 && flash_width != 128) return false;
    // As 32-bit word addresses, the form the address scan sends, these are 0x80005 and 0x80009.
    fid->byte_address = flash_width == 64 ? 0x200014u : 0x200024u;
    fid->expected = 0;
    fid->mask = 0;
    switch (device.get_family_variant()) {
        case 31:
        case 34:
            // The masks differ in the bits they leave out: 0xFF800000 compares bits 23 to 31,
            // 0xDF800000 drops bit 29 and 0x9F800000 drops bits 29 and 30.
            fid->expected = 0x1E000000u, fid->mask = 0xFF800000u;
            break;
        case 32:
        case 35:
        case 37:
            fid->expected = 0x1E000000u, fid->mask = 0xDF800000u;
            break;
        case 33:
        case 36:
            fid->expected = 0x1E000000u, fid->mask = 0x9F800000u;
            break;
        default:
            break;
    }
    const int die = static_cast<int>(device.get_die_type());
    // For these two dies the trait switches the comparison off, whatever mask the variant chose;
    // the read address stays valid.
    if ((die == 1128 || die == 1131) && device.test_part_trait(static_cast<DEV_PART_TRAIT_ENUM>(14))) fid->mask = 0;
    return true;
}

// Sets the operation masks by writer mode and leaves them set on return. A marked device must
// return its 32-bit id under the mask from its JTAG information; the others add one bit that is
// not compared.
void PGMIO_SVF::read_marrowick_idcode() {
    const unsigned n = n_files;
    unsigned active = 0;
    for (unsigned p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT* e = element_at(*this, p);
        bool mark = !e->get_path().empty();
        if (mark)
            mark = (svf_mode == SVF_MARROWICK_MODE && e->is_marrowick(false)) ||
                   (svf_mode == SVF_EKP_MARROWICK_MODE && e->is_ekp_marrowick(nullptr));
        e->set_operation_mask(mark ? 1 : 0);
        active += mark ? 1u : 0u;
    }
    check_counts(active, n);
    auto id_of = [this](unsigned p) {
        const ZOD_AVOICE* device = element_at(*this, p)->get_device();
        if (device == nullptr || device->jtag_info() == nullptr) SVF_INTERNAL_ERROR("jtag_info != NULL");
        return device->jtag_info()->idcode(0);
    };
    uint64_t bits = 0;
    // Both calls walk the same operation masks, so expected data and mask line up bit for bit and
    // `bits` receives the same length twice.
    const BYTES expected = word_scan(*this, &bits, [&](unsigned p) { return id_of(p).value; });
    const BYTES masks = word_scan(*this, &bits, [&](unsigned p) { return id_of(p).mask; });
    const BYTES zeros(expected.size(), 0);
    title(*this, "Olvan 10 IDCODE");
    load_ir(mj::k_idcode, mj::k_settle_us);
    sdr(*this, bits, zeros.data(), expected.data(), masks.data());
}

// Works on the operation masks as they stand, so the caller must have set them; active_count is
// only range-checked. Devices can differ in flash width, so each has its own read address.
void PGMIO_SVF::verify_mk_fid(unsigned long active_count) {
    const unsigned n = n_files;
    if (active_count == 0 || active_count > n) SVF_INTERNAL_ERROR("active_count > 0 && active_count <= device_count");
    std::vector<unsigned> read_at(n, 0);
    std::vector<uint32_t> expected(n, 0), masks(n, 0);
    for (unsigned p = 0; p < n; ++p) {
        if (!takes_part(*this, p)) continue;
        const PGM_CHAIN_ELEMENT* e = element_at(*this, p);
        const PGMIO_INTERNAL_FLASH_CONSTANTS& constants = flash_constants(e);
        uint32_t width = 0, address = 0;
        if (constants.m_block_count != 0) constants.get_block_info(MK_DONE_BITS, width, address);
        if (width != 64 && width != 128) SVF_INTERNAL_ERROR("flash_width == 64 || flash_width == 128");
        const ZOD_AVOICE* device = const_cast<PGM_CHAIN_ELEMENT*>(e)->get_device();
        mj::FID fid;
        mj::fid_check(*device, width, &fid);
        read_at[p] = fid.byte_address;
        expected[p] = fid.expected;
        masks[p] = fid.mask;
    }
    uint64_t bits = 0;
    const BYTES tdo = word_scan(*this, &bits, [&](unsigned p) { return expected[p]; });
    const BYTES mask = word_scan(*this, &bits, [&](unsigned p) { return masks[p]; });
    const BYTES zeros(tdo.size(), 0);
    std::vector<char> address(tdo.size() + 1, 0);
    create_marrowick_address_vector(read_at.data(), 0, n, address.data());
    load_ir(mj::k_read, mj::k_settle_us);
    sdr(*this, bits, zeros.data(), tdo.data(), mask.data());
}

// ---- start-up after the ISP clamp ------------------------------------------------

void PGMIO_SVF::create_marrowick_start_up_vector() {
    // Drives the clamp cells through two scans, first with the condone bits 0 and the nstatus bits
    // 1, then with both 1, and resets the chain after the last delay. It consumes the clamp data:
    // both arrays must exist on entry and are freed at the end, so a second call without new ones
    // is an internal error.
    if (n_clamp_bits == nullptr || clamp_vector == nullptr) SVF_INTERNAL_ERROR("n_clamp_bits && clamp_vector");
    const unsigned n = n_files;
    std::vector<unsigned> saved(n, 0);
    for (unsigned p = 0; p < n; ++p) saved[p] = element_at(*this, p)->get_operation_mask();

    // The clamp bit pairs of each device that starts here: (condone, nstatus).
    std::vector<std::pair<uint64_t, uint64_t>> pairs(n, {0, 0});
    std::vector<unsigned char> starts(n, 0);
    uint64_t total = 0;
    for (unsigned p = 0; p < n; ++p) {
        // Devices that do not start count too, because load_dr is handed the clamp vectors of the
        // whole chain.
        total += n_clamp_bits[p];
        PGM_CHAIN_ELEMENT* e = element_at(*this, p);
        PGM_JTAG_BSR* bsr = e->get_jtag_bsr();
        const ZOD_AVOICE* device = e->get_device();
        if (bsr == nullptr || !bsr->use_isp_clamp() || svf_mode != SVF_MARROWICK_MODE || device == nullptr ||
            device->get_family_type() != DEV_FAMILY_MARROWICK)
            continue;
        // The indexes count bits in a vector of three bits a cell; with another length they would
        // fall on the wrong cells.
        if (n_clamp_bits[p] != bsr->n_bsr_cells() * 3 || clamp_vector[p] == nullptr)
            SVF_INTERNAL_ERROR("(n_clamp_bits[n] == (ptr->get_jtag_bsr()->n_bsr_cells() * 3)) && clamp_vector[n]");
        const PGMIO_PCF_INFO* info = e->get_pcf_info();
        const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info != nullptr ? info->get_tree() : nullptr;
        const PGMIO_JTAG_CONSTANTS* jtag =
            tree != nullptr && !tree->empty() && (*tree)[0] != nullptr ? (*tree)[0]->get_jtag_constants() : nullptr;
        if (jtag == nullptr) SVF_INTERNAL_ERROR("jtag_constants != NULL");
        const uint64_t c = jtag->m_condone_index, s = jtag->m_nstatus_index;
        if (c + 1 >= n_clamp_bits[p] || s + 1 >= n_clamp_bits[p]) SVF_INTERNAL_ERROR("bit_index < n_clamp_bits[n]");
        pairs[p] = {c, s};
        starts[p] = 1;
    }

    // Together the clamp vectors can be longer than the shared scan buffer. A larger buffer then
    // stands in for the two load_dr calls; the old pointer and bit count must be put back before
    // `larger` is destroyed, or the member would point to freed memory.
    unsigned char* saved_buffer = m_dr_buffer;
    const unsigned saved_total = m_dr_total;
    std::unique_ptr<unsigned char[]> larger;
    if (total > m_dr_total) {
        larger.reset(new (std::nothrow) unsigned char[(total + 7) / 8]());
        if (larger == nullptr) SVF_INTERNAL_ERROR("this->dr_data_p");
        m_dr_buffer = larger.get();
        m_dr_total = static_cast<unsigned>(total);
    }
    auto set = [&](bool condone) {
        for (unsigned p = 0; p < n; ++p) {
            if (starts[p] == 0) continue;
            auto* v = reinterpret_cast<unsigned char*>(clamp_vector[p]);
            PGM_BIT_ARRAY::fill_bits(v, pairs[p].first, 2, condone);
            PGM_BIT_ARRAY::fill_bits(v, pairs[p].second, 2, true);
        }
    };
    load_ir(mj::k_start_up, mj::k_settle_us);
    set(false);
    load_dr(n_clamp_bits, clamp_vector, nullptr);
    create_statement(SVFE_RUNTEST, "IDLE", compute_n_tcks(mj::k_start_up_first_us), "IDLE", nullptr);
    set(true);
    load_dr(n_clamp_bits, clamp_vector, nullptr);
    create_statement(SVFE_RUNTEST, "IDLE", compute_n_tcks(mj::k_start_up_second_us), "IDLE", nullptr);
    m_dr_buffer = saved_buffer;
    m_dr_total = saved_total;

    int delay = mj::k_user_mode_delay_us;
    // Setting 86 decides whether the value of setting 87 replaces the built-in delay; a negative
    // value is taken as 0 below.
    if (cfg_user_ini_is_on(86)) delay = cfg_get_user_ini_int_value(87);
    pgmio_trace(2, "MK ISP Clamp enter user mode delay %d us in SVF", delay);
    create_statement(SVFE_RUNTEST, "IDLE", compute_n_tcks(static_cast<unsigned>(std::max(delay, 0))), "IDLE", nullptr);
    // In the reset state a JTAG device replaces the loaded instruction with IDCODE or BYPASS, so
    // the start-up instruction is no longer in force.
    const char* states[] = {"RESET"};
    create_statement(SVFE_STATE, 1, states, nullptr);

    for (unsigned p = 0; p < n; ++p) element_at(*this, p)->set_operation_mask(saved[p]);
    // The arrays must come from new[], as they are released with delete[] here. Clearing the
    // pointers keeps the freed memory from being used again.
    for (unsigned p = 0; p < n; ++p) delete[] clamp_vector[p];
    delete[] clamp_vector;
    delete[] n_clamp_bits;
    clamp_vector = nullptr;
    n_clamp_bits = nullptr;
    keep_clamp = false;
}

// ---- ICB programming of SRAM images ---------------------------------------------

void PGMIO_SVF::program_mk_trenn_data() {
    // Runs in a fixed order: enable ISP, check the feature id, clear the DSM, four programming
    // passes, disable ISP. A chain without a matching device returns before any statement is
    // written. The operation masks set here stay set on return.
    const unsigned n = n_files;
    if (n == 0 || m_device_chain == nullptr) return;
    unsigned active = 0;
    for (unsigned p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT* e = element_at(*this, p);
        const bool mark = e->is_sram_marrowick(nullptr) && !e->get_path().empty();
        e->set_operation_mask(mark ? 1 : 0);
        active += mark ? 1u : 0u;
    }
    if (active == 0) return;
    std::vector<uint32_t> done_start(n, 0), done_size(n, 0);
    for (unsigned p = 0; p < n; ++p)
        if (takes_part(*this, p)) sector_of(element_at(*this, p), MK_DONE_BITS, done_size[p], done_start[p]);

    const unsigned long buffer_bytes = static_cast<unsigned long>((n + 31 * uint64_t{active} + 7) / 8 + 1);
    std::vector<char> address(buffer_bytes, 0), verify(buffer_bytes, 0);
    const BYTES zeros(buffer_bytes, 0);

    title(*this, "Olvan 10 Enable ISP");
    load_ir(mj::k_enable_isp, k_long_settle_us);
    verify_mk_fid(active);
    title(*this, "Olvan 10 DSM Clear");
    load_ir(mj::k_address_shift, mj::k_settle_us);
    sdr(*this, 22 * uint64_t{active} + n, zeros.data());
    load_ir(mj::k_dsm_clear, k_long_settle_us);
    create_marrowick_dsm_verify_vector(verify.data());

    for (int pass = 0; pass < 4; ++pass) {
        std::vector<unsigned> at(n, 0);
        for (unsigned p = 0; p < n; ++p) {
            // Byte addresses from the done-bit start a and width s: for s = 64 the passes use a -
            // 12, 56, a and a + 8; for s = 128, a - 20, 112, a and a + 16. A bypassed device has a
            // = s = 0, and its result, which wraps in pass 0, is ignored by the address scan.
            const uint32_t a = done_start[p], s = done_size[p];
            switch (pass) {
                case 0: at[p] = a - (s + 32) / 8; break;
                case 1: at[p] = (s / 64) * 56; break;
                case 2: at[p] = a; break;
                default: at[p] = a + s / 8; break;
            }
        }
        const uint32_t pattern = pass == 1 ? k_mk_icb_second_pattern : k_mk_done_pattern;
        uint64_t bits = 0;
        const BYTES tdi = word_scan(*this, &bits, [&](unsigned) { return pattern; });
        title(*this, "Olvan 10 Program ICB");
        create_marrowick_address_vector(at.data(), 0, n, address.data());
        load_ir(mj::k_program_dsm, mj::k_settle_us);
        sdr(*this, bits, tdi.data());
        pulse(*this, k_program_pulse_us);
        create_marrowick_dsm_verify_vector(verify.data());
    }
    title(*this, "Olvan 10 Disable ISP");
    load_ir(mj::k_disable_isp, k_long_settle_us);
}
