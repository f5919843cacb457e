// Writes an object file (".sof" or ".pof") of a device of the built device
// database: an image of the first programming-control record's size with a
// fixed byte pattern and the record's option bits, as the programmer-object
// writer stores it. For tests that hand a real device's file to a road.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"

namespace test_support {

inline void write_database_object_file(const std::string& device_name, const std::filesystem::path& file,
                                       const std::string& kind) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(device_name);
    ASSERT_NE(device, nullptr) << device_name;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records =
        const_cast<ZOD_AVOICE*>(device)->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    ASSERT_TRUE(records != nullptr && !records->empty()) << device_name;
    const PGMIO_PCF_FILE_INFO* first = records->front();
    PGMIO_BITFIELD image("Programmer", first->get_device_bit_count(), false, 0, false, 0, false,
                         first->get_n_options_bits(), false);
    for (uint64_t i = 0; i < image.get_byte_size(); ++i)
        image.get_base_address()[i] = static_cast<uint8_t>(i * 37u + 5u);
    PGMIO_POFIO writer(device, kind);
    ASSERT_TRUE(writer.write_file(FIO_PATH(file.string()), &image, device_name, nullptr, nullptr, nullptr, nullptr, 0,
                                  false, false, 0))
        << device_name;
}

}  // namespace test_support
