// SRAM object files for the end-to-end tests: a small one of any device,
// written through the library's container writer, and a design that
// carries a signing key chain.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imageasm/imageasm.h"
#include "kvt/kvt_sweep_files.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "support/test_support.h"

namespace e2e_device_sof {

// An SRAM object file of `device` written through the library's container
// writer: the device's bit count of patterned bytes, option-register bit 0
// set, a user code.
inline void write_device_sof(const std::filesystem::path& file, const std::string& name) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    ASSERT_NE(device, nullptr) << name;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records =
        const_cast<ZOD_AVOICE*>(device)->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    ASSERT_TRUE(records != nullptr && !records->empty()) << name;
    const PGMIO_PCF_FILE_INFO* first = records->front();
    PGMIO_BITFIELD image("Programmer", first->get_device_bit_count(), false, 0, false, 0, false,
                         first->get_n_options_bits(), false);
    for (uint64_t i = 0; i < image.get_byte_size(); ++i) image.get_base_address()[i] = uint8_t(i * 37u + 5u);
    if (first->get_n_options_bits() != 0) image.get_option_reg_base_address()[0] = 0x01;
    image.set_jtag_user_code(0x12345678u);
    PGMIO_POFIO pofio(device, "sof");
    ASSERT_TRUE(pofio.write_file(FIO_PATH(file.string()), &image, name, nullptr, nullptr, nullptr, nullptr, 0, false,
                                 false, 0))
        << name;
}

// TESKARD1's design as the image assembler reads it, with the signing key
// chain it carries.
inline void write_signed_design_sof(const std::filesystem::path& file) {
    BITASM_FEATURES features;
    features.info.bools = {{"cvp_capable", false}, {"hps_present", false}};
    features.info.byte_vectors["device_design_hky"] = kvt_sweep_files::hky_file(48, 7);
    std::vector<uint8_t> sof;
    ASSERT_TRUE(BITASM_MGR::make_sof_file_bytes("TESKARD1", &features, sof));
    test_support::write_bytes(file, sof);
}

}  // namespace e2e_device_sof
