// Exported class PGMIO_PROVISION_BITSTREAM_BUILDER: writes a provisioning
// bitstream, a raw binary (.rbf) file that provisions a device outside JTAG
// with eFuse values, signing public-key hashes, certificate-driven
// operations and a service root key. Its inputs (device, fuse file, compact
// certificates, signing public-key files, entropy, firmware source, flags)
// become two ordered action lists, which the image assembler turns into the
// file's bytes.
//
// A process-wide singleton used by one client at a time, from one thread:
// builder(), reset(), set_device, the inputs in any order, write_bitstream.
// Defined in pgm/pgmio/security/pgmio_prov_bitstream_builder.cpp; the actions
// and the road are described in docs/provisioning.md. Caller: brenna's
// generate road (output type PROVISION_IMAGE through genshared).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pgmio_cert_decl_export.h"
#include "pgmio_compact_cert_export.h"
#include "pgmio_export.h"

class ZOD_AVOICE;
class PGMIO_FUSE;
struct BITASM_JTAG_CMD_DATA;

class PGMIO_EXPORT PGMIO_PROVISION_BITSTREAM_BUILDER {
public:
    // The one builder of the process.
    static PGMIO_PROVISION_BITSTREAM_BUILDER* builder();

    PGMIO_PROVISION_BITSTREAM_BUILDER(const PGMIO_PROVISION_BITSTREAM_BUILDER&) = delete;
    PGMIO_PROVISION_BITSTREAM_BUILDER& operator=(const PGMIO_PROVISION_BITSTREAM_BUILDER&) = delete;
    ~PGMIO_PROVISION_BITSTREAM_BUILDER();

    bool set_device(const std::string& name);
    bool add_fuse_file(const std::string& path);
    bool add_hky_files(const std::vector<std::string>& paths);
    // The root key data of a signing key-chain file (.hky) as every road
    // that reads one takes them: exactly 48 bytes (action 39's key, a
    // 384-bit key hash). Null after posting 22100 ("hky", `path`, reason):
    // an empty reason for a file without key data, "The root key data are
    // <n> bytes, not 48." for another count.
    static std::unique_ptr<uint8_t[]> read_hky_root_key(const std::string& path);
    bool add_ccert_files(const std::vector<std::string>& paths);
    void set_entropy(std::string hex_text);
    void set_firmware_source(const std::string& text);
    void set_non_volatile_key(bool value);
    void set_sdos_test_mode(bool value);
    void set_efuse_write_disable(bool value);
    void set_enable_service_root_key(bool value);
    bool write_bitstream(const std::string& path);
    void reset();

private:
    PGMIO_PROVISION_BITSTREAM_BUILDER();

    struct STATE;
    std::unique_ptr<STATE> m;

    // The actions the last write_bitstream made: the first list, or with
    // `post` the second. Read by the test access struct.
    std::vector<const BITASM_JTAG_CMD_DATA*> command_actions(bool post) const;

    friend struct PGMIO_PROVISION_BITSTREAM_BUILDER_TEST_ACCESS;
};
