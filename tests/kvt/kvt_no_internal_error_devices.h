// The options of the devices x options sweep for internal errors that read
// a fact of the design's device, so that each runs on every device rather
// than on one device of each family (kvt_no_internal_error_sweep.h).
#pragma once

#include <set>
#include <string>

#include "kvt/kvt_no_internal_error_sweep.h"

namespace kvt_no_internal_error {

// The options whose road depends on the device beyond its family: its
// secure device manager and its sections (the splits, the pointers of its
// firmware and upgrade images, signing), its keys, its configuration
// schemes and devices, its compression.
inline const std::set<std::string>& device_fact_options() {
    static const std::set<std::string> options = {
        "app_image", "app_image_only", "bitstream_signing_pem_file", "compression", "cvp", "device",
        "encryption", "enhanced_compression", "file_system_size", "finalize_encryption", "firmware_only", "hps",
        "key_file1", "mode", "puf_s_addr", "rsu_upgrade", "s_addr", "signing", "use_relative",
    };
    return options;
}

}  // namespace kvt_no_internal_error
