// Which outputs carry key or fuse bits, and the owner-only mode they are
// written with (h/pgmio_secret_output.h). Called by the JTAG-chain writers,
// the provisioning-bitstream builder and the certificate writer.
#include "pgmio_secret_output.h"

#include "pathkit/fio_temp_output.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"

bool pgmio_chain_carries_secrets(const std::vector<PGM_CHAIN_ELEMENT*>* chain) {
    if (chain == nullptr) return false;
    for (PGM_CHAIN_ELEMENT* element : *chain) {
        if (element == nullptr) continue;
        if (element->is_ekp(true) || !element->get_fuse_path(0).empty()) return true;
        const PGMIO_BITFIELD* image = element->get_bitfield();
        if (image != nullptr && image->holds_key_bits()) return true;
    }
    return false;
}

int pgmio_output_file_mode(bool carries_secrets) {
    return carries_secrets ? PGMIO_SECRET_FILE_MODE : FIO_TEMP_OUTPUT::KEEP_MODE;
}
