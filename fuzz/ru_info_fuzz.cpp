// Fuzz target of the remote-update information (PGMIO_CCF::get_ru_info): the
// input is the main area of a base image for a configuration device of the
// device database, whose option block, option records and page table the
// call reads.
//
// The first input byte is a control byte: bit 0 asks for remote-update (set)
// or local-update information, bit 1 passes a flash mapping, bit 2 an
// incoming update byte of 0xF0 instead of 0; bit 3 clears the image's update
// flags; bits 4-6 choose the device (DEVICES below: enhanced configuration
// devices, active-serial devices, an on-die flash device with its own
// update road and one that has none). The rest (at most 8 KiB, twice the
// main area of LCVE16) is the main area, whatever its length: shorter areas
// must be refused with the one corrupted-file message, never read past. An
// internal error, a crash, a leak, a message outside the call's catalog ids
// or a page block larger than the image is a finding.
//
// Seeds in fuzz/corpus/ru_info/: an empty input, a base that lacks its page
// table, valid remote and local bases with two pages (LCVE16) and a remote
// request on an active-serial device.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "noticer/noticer.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_export.h"

namespace ru_info_fuzz {

namespace {

constexpr size_t MAX_AREA = 8192;

// Index 0 keeps the seeds written for LCVE16 on it.
const char* const DEVICES[] = {"LCVE16",   "LCV16",    "SYNGAL", "SYNGALDIFF",
                               "SYNASC4K", "SYNASC1K", "SYNMRW", "CFI_16KB"};

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MSG_INTERNAL_ERROR::set_throw_for_tests(true);
    MSG_RECORDER quiet;
    const uint8_t control = size > 0 ? data[0] : 0;
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(DEVICES[(control >> 4) & 7]);
    check(device != nullptr);
    const size_t n_bytes = size > 1 ? (size - 1 < MAX_AREA ? size - 1 : MAX_AREA) : 0;

    PGMIO_BITFIELD image("Programmer", uint64_t{n_bytes} * 8, false, 0, false, 0, false, 80, false);
    if (n_bytes != 0) std::memcpy(image.get_base_address(), data + 1, n_bytes);
    const bool flags = (control & 8) == 0;
    image.set_remote_update(flags);
    image.set_local_update(flags);

    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_FLASH_MAPPING> mapping((control & 2) != 0 ? new PGMIO_FLASH_MAPPING() : nullptr);
    uint8_t update_mode = (control & 4) != 0 ? 0xF0 : 0;
    uint32_t page1 = 0;
    try {
        PGMIO_CCF::get_ru_info(&image, device, &options, update_mode, (control & 1) != 0, mapping.get(), &page1,
                               "base.pof");
    } catch (...) {
        std::abort();
    }
    check(!options.get_use_eprom_auto_usercode());
    // Corrupted base, update not turned on, outdated active-serial file,
    // device without updates.
    for (const MSG_RECORD& m : quiet.records())
        check(m.id == 210026 || m.id == 210047 || m.id == 12947 || m.id == 210048);
    if (mapping)
        for (uint32_t i = 0; i < mapping->get_n_pages(PGMIO_FLASH_MAPPING::PGMIO_MAIN); ++i)
            check(mapping->get_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, i)->get_qword_size() <= uint64_t{n_bytes} * 8);
    MSG_INTERNAL_ERROR::set_throw_for_tests(false);
    return 0;
}

}  // namespace ru_info_fuzz
