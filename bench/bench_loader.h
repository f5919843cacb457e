// Loader elements for the benchmarks of the JTAG writers' flash-loader
// walks (stapl_data_bench.cpp, svf_flash_bench.cpp): the FPGA of a loader
// (.jic) file whose one flash image holds pseudo-random bytes
// (bench_files.h), built in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bench_files.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_flash_mapping_export.h"

namespace bench_loader {

// An element of `host` whose image's flash `flash` holds `flash_bytes`
// bytes from `seed`, read from `path`; a non-zero `loader_version` is the
// image's first loader-instance version.
inline std::unique_ptr<PGM_CHAIN_ELEMENT> element(const ZOD_AVOICE* host, const std::string& flash,
                                                  uint64_t flash_bytes, uint64_t seed, const std::string& path,
                                                  int loader_version = 0) {
    auto e = std::make_unique<PGM_CHAIN_ELEMENT>(host);
    auto* image = new PGMIO_BITFIELD("bench", 1024, false, 0, false, 0, false, 0, false);
    auto* sec = new PGMIO_SEC_BITFIELD(flash_bytes * 8, false);
    bench_files::fill_pseudo_random(sec->get_base_address(), flash_bytes, seed);
    sec->set_device_name(flash);
    sec->set_sfl(true);
    auto* mapping = new PGMIO_FLASH_MAPPING();
    auto* block = new PGMIO_LOGICAL_ADDR_DATA();
    block->set_name("Page_0");
    block->set_requested_start_address(0);
    block->set_locked(false);
    mapping->add_page(PGMIO_FLASH_MAPPING::PGMIO_MAIN, block);
    sec->set_flash_mapping(mapping);
    image->set_sec_bitfield(sec);
    image->set_number_of_flash(1);
    if (loader_version != 0) image->set_first_sfl_instance_version(loader_version);
    e->set_bitfield(image);
    e->set_path(FIO_PATH(path));
    e->create_pcf_tree(false);
    e->get_pcf_info()->set_obj_loaded(true);
    return e;
}

}  // namespace bench_loader
