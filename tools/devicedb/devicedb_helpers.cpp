// Helper images of the device database (devicedb_helpers.h).
#include "devicedb_helpers.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "devicedb/devicedb_tables.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"

namespace vellum_devicedb {

namespace {

namespace fs = std::filesystem;
constexpr const char* HELPERS_COMMAND = "vellum_devicedb_build";

// One entry of the "helpers" list. read_helpers fills it and write_helper turns it into one image
// file. A zero_count of 0 means that no bytes are cleared, whatever zero_first holds.
struct HELPER {
    std::string file;
    std::string device;
    // Value of the first main-area byte, 0 to 255 once read_helpers has accepted the entry.
    unsigned seed = 0;
    // Main-area bytes [zero_first, zero_first + zero_count) hold 0.
    uint64_t zero_first = 0;
    uint64_t zero_count = 0;
    // The image's option register.
    uint32_t option_reg = 0;
};

// The name is appended to the output folder, so the character set leaves out path separators and
// upper case.
bool is_valid_file_name(const std::string& name) {
    // The length tests stand before compare because name.size() - 4 would wrap for a shorter name.
    // At least one character must precede the extension: "a.sof" (5) passes, ".sof" (4) does not.
    if (name.empty() || name.size() > 64 || name.size() < 5 || name.compare(name.size() - 4, 4, ".sof") != 0)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.')) return false;
    return name != "." && name != "..";
}

// Any bad entry throws, so the caller gets either the whole list or nothing. What depends on the
// device, such as the image size, is left to write_helper.
std::vector<HELPER> read_helpers(const std::string& source) {
    std::ifstream in(source, std::ios::binary);
    if (!in) throw std::runtime_error(source + ": cannot be read");
    nlohmann::json top;
    try {
        top = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        // Rethrown with the source path in front, since the parser's own message does not name the
        // file.
        throw std::runtime_error(source + ": " + e.what());
    }
    if (!top.is_object() || !top.contains("helpers") || !top["helpers"].is_array())
        throw std::runtime_error(source + ": \"helpers\" must be a list");
    std::vector<HELPER> out;
    for (size_t i = 0; i < top["helpers"].size(); ++i) {
        const nlohmann::json& h = top["helpers"][i];
        const std::string place = source + ": helpers[" + std::to_string(i) + "]";
        // The order matters: each key is known to exist before it is indexed, because h is const
        // and a const lookup of a missing key is not allowed. is_number_unsigned also refuses -1
        // and 80.0, so the range test only needs an upper bound.
        if (!h.is_object() || !h.contains("file") || !h["file"].is_string() || !h.contains("device") ||
            !h["device"].is_string() || !h.contains("seed") || !h["seed"].is_number_unsigned() ||
            h["seed"].get<uint64_t>() > 255)
            throw std::runtime_error(place + ": needs \"file\", \"device\" and \"seed\" (0 to 255)");
        // The members not listed here keep their defaults of 0, which the optional keys below may
        // replace.
        HELPER helper{h["file"].get<std::string>(), h["device"].get<std::string>(), h["seed"].get<unsigned>()};
        // Only the form is checked here. Whether the range fits is known once write_helper has the
        // image size.
        if (h.contains("zeroed")) {
            const nlohmann::json& z = h["zeroed"];
            if (!z.is_object() || !z.contains("first") || !z["first"].is_number_unsigned() || !z.contains("count") ||
                !z["count"].is_number_unsigned())
                throw std::runtime_error(place + ": \"zeroed\" needs \"first\" and \"count\" (numbers from 0)");
            helper.zero_first = z["first"].get<uint64_t>();
            helper.zero_count = z["count"].get<uint64_t>();
        }
        if (h.contains("option_reg")) {
            if (!h["option_reg"].is_number_unsigned() || h["option_reg"].get<uint64_t>() > 0xFFFFFFFFu)
                throw std::runtime_error(place + ": \"option_reg\" must be a number from 0 to 4294967295");
            helper.option_reg = h["option_reg"].get<uint32_t>();
        }
        // Checked before the entry joins the list, because run_helpers_builder removes files by
        // these names after a failure.
        if (!is_valid_file_name(helper.file)) throw std::runtime_error(place + ": file \"" + helper.file + "\" is not a plain .sof name");
        out.push_back(std::move(helper));
    }
    return out;
}

// A host of a frame-based family turns its helper image into a bitstream
// through the conversion engine when the chain element sets up its
// children; an image the engine refuses there (an OSPEL last frame whose
// EDCRC patch cannot be laid, for one) would make the host unusable, so it
// is refused here, where the seed and the zeroed bytes can still change.
bool engine_accepts(const ZOD_AVOICE* device, const PGMIO_BITFIELD& image, const fs::path& path) {
    // Devices on neither road are accepted without a trial, since the conversion engine has no
    // part in their use as a host.
    if (!device->get_info()->support_legacy_f2p && !device->get_fbgen_flow()) return true;
    PGM_CHAIN_ELEMENT element(device);
    element.set_path(FIO_PATH(path.string()));
    // The element gets a heap copy, because image is a const reference to the bitfield
    // write_helper still has to write.
    element.set_bitfield(new PGMIO_BITFIELD(image));
    element.init_bv_list(0);
    PGMIO_F2P builder(device, device->get_name());
    // The host builds its children's programming bitstream.
    builder.set_create_pgm_bitstream(true);
    // The mode is asked of the element, so the element must have its bitfield and lists before
    // this point.
    builder.set_pgm_mode(element.get_bitstream_mode());
    return builder.create_bitstream(&element);
}

// Looks up the device, fills an image of the size its first record gives, tries it on the engine
// and then writes it. Every failure throws with the helper's file name in front, and nothing is
// written before the last step.
void write_helper(const HELPER& helper, const fs::path& folder) {
    // The lookup uses the tables that run_helpers_builder has just reloaded, so they must be in
    // place before this call.
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(helper.device);
    if (device == nullptr) throw std::runtime_error(helper.file + ": device \"" + helper.device + "\" is not in the parts list");
    PGM_PCF_CONTAINER* container = device->get_pcf_info();
    if (container == nullptr || !container->is_pcf_file_info_exists(device->get_pcf()))
        throw std::runtime_error(helper.file + ": device \"" + helper.device + "\" has no programming-control records");
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = container->get_pcf_file_info(device->get_pcf());
    // Only the first record counts. It must have a data field, since the image takes its bit count
    // from this record.
    if (records == nullptr || records->empty() || records->front() == nullptr || records->front()->get_data_fields() == nullptr ||
        records->front()->get_data_fields()->empty())
        throw std::runtime_error(helper.file + ": the first record of \"" + helper.device + "\" has no data field");
    const PGMIO_PCF_FILE_INFO* record = records->front();

    PGMIO_BITFIELD image("vellum_devicedb_build", record->get_device_bit_count(true), false, 0, false, 0, false,
                         record->get_n_options_bits(), false);
    image.set_option_reg(helper.option_reg);
    unsigned char* data = image.get_base_address();
    // With seed 80, byte 0 holds 80, byte 175 holds 255 and byte 176 wraps to 0. An image without
    // a main area has no base address and is left as it is.
    for (uint64_t i = 0; data != nullptr && i < image.get_byte_size(); ++i)
        data[i] = static_cast<unsigned char>((helper.seed + i) & 0xFFu);
    // The start is tested first so that the subtraction cannot wrap, and no sum of first and count
    // is formed that could overflow. For an image of 100 bytes, first 90 with count 10 passes and
    // count 11 is refused.
    if (helper.zero_count > 0) {
        if (data == nullptr || helper.zero_first >= image.get_byte_size() ||
            helper.zero_count > image.get_byte_size() - helper.zero_first)
            throw std::runtime_error(helper.file + ": \"zeroed\" reaches beyond the image of " +
                                     std::to_string(image.get_byte_size()) + " bytes");
        std::fill_n(data + helper.zero_first, helper.zero_count, static_cast<unsigned char>(0));
    }

    const fs::path path = folder / helper.file;
    // The trial follows the fill and the zeroing, so the engine judges the same bytes that are
    // about to be written.
    if (!engine_accepts(device, image, path))
        throw std::runtime_error(helper.file + ": the conversion engine refuses the image of seed " +
                                 std::to_string(helper.seed) + " for \"" + helper.device +
                                 "\" (change the seed or the \"zeroed\" bytes)");

    PGMIO_POFIO pofio(device, "sof");
    if (!pofio.write_file(FIO_PATH(path.string()), &image, device->get_name(), nullptr, nullptr, nullptr, nullptr, 0,
                          false, false, 0))
        throw std::runtime_error(helper.file + ": cannot be written");
}

}  // namespace

int run_helpers_builder(const std::string& source, const std::string& db_folder, std::ostream& err) {
    // Made absolute because it goes into the environment, where a relative path would change its
    // meaning with the working directory.
    const fs::path base = fs::absolute(db_folder).lexically_normal();
    const fs::path folder = base / "programmer" / "helper_sofs";
    std::vector<HELPER> helpers;
    try {
        // If this throws, helpers is still empty and the cleanup below removes nothing.
        helpers = read_helpers(source);
        // The library reads the database just built.
        ::setenv("VELLUM_DEVICEDB", base.c_str(), 1);
        // Must come after the variable is set and before the first device lookup in write_helper,
        // or the lookups would use tables loaded earlier.
        devicedb_tables_reload();
        fs::create_directories(folder);
        // The first failing helper ends the loop, and the later ones are not tried.
        for (const HELPER& helper : helpers) write_helper(helper, folder);
    } catch (const std::exception& e) {
        std::error_code ec;
        // Removes the images of all listed helpers, also those already written in this run or left
        // there by an earlier one, so a failed run leaves no partial set. The error_code form does
        // not throw for a file that cannot be removed, and the original error is still the one
        // reported.
        for (const HELPER& helper : helpers) fs::remove(folder / helper.file, ec);
        err << HELPERS_COMMAND << ": error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace vellum_devicedb
