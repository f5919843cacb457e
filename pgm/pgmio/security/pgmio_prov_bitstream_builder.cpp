// PGMIO_PROVISION_BITSTREAM_BUILDER: the provisioning bitstream builder.
// Caller: brenna's generate road (genshared, output type PROVISION_IMAGE).
#include "pgmio_prov_bitstream_builder_export.h"

// ---- To be built ---------------------------------------------------------------

struct PGMIO_PROVISION_BITSTREAM_BUILDER::STATE {};

PGMIO_PROVISION_BITSTREAM_BUILDER* PGMIO_PROVISION_BITSTREAM_BUILDER::builder() {
    static PGMIO_PROVISION_BITSTREAM_BUILDER one;
    return &one;
}
PGMIO_PROVISION_BITSTREAM_BUILDER::PGMIO_PROVISION_BITSTREAM_BUILDER() : m(std::make_unique<STATE>()) {}
PGMIO_PROVISION_BITSTREAM_BUILDER::~PGMIO_PROVISION_BITSTREAM_BUILDER() = default;
bool PGMIO_PROVISION_BITSTREAM_BUILDER::set_device(const std::string&) { return false; }
bool PGMIO_PROVISION_BITSTREAM_BUILDER::add_fuse_file(const std::string&) { return false; }
bool PGMIO_PROVISION_BITSTREAM_BUILDER::add_hky_files(const std::vector<std::string>&) { return false; }
bool PGMIO_PROVISION_BITSTREAM_BUILDER::add_ccert_files(const std::vector<std::string>&) { return false; }
void PGMIO_PROVISION_BITSTREAM_BUILDER::set_entropy(std::string) {}
void PGMIO_PROVISION_BITSTREAM_BUILDER::set_firmware_source(const std::string&) {}
void PGMIO_PROVISION_BITSTREAM_BUILDER::set_non_volatile_key(bool) {}
void PGMIO_PROVISION_BITSTREAM_BUILDER::set_sdos_test_mode(bool) {}
void PGMIO_PROVISION_BITSTREAM_BUILDER::set_efuse_write_disable(bool) {}
void PGMIO_PROVISION_BITSTREAM_BUILDER::set_enable_service_root_key(bool) {}
bool PGMIO_PROVISION_BITSTREAM_BUILDER::write_bitstream(const std::string&) { return false; }
void PGMIO_PROVISION_BITSTREAM_BUILDER::reset() {}
