// ctrlfiles stand-in (see ctrlfiles.h): answers from the boundary-scan source.
#include "ctrlfiles/ctrlfiles.h"

#include <cctype>

#include "devicedb/devicedb_pins.h"
#include "devicedb/devicedb_tables.h"

namespace {

size_t& read_count() {
    static size_t n = 0;
    return n;
}

}  // namespace

bool NPCF_DATA_SERVER::read_jtag_bsr(const std::string& device_name, ZOD_AVO_JTAG_BSR& bsr) {
    ++read_count();
    devicedb_count_call();
    bsr = ZOD_AVO_JTAG_BSR{};
    std::string key = device_name;
    for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
    const DEVICEDB_PINS& set = devicedb_pins();
    const auto it = set.control_files.find(key);
    if (it == set.control_files.end()) return false;
    bsr.mask = it->second.mask;
    for (const DEVICEDB_CONTROL_CELL& cell : it->second.cells) bsr.cells.push_back({cell.pin, cell.editable});
    return !bsr.cells.empty();
}

size_t NPCF_DATA_SERVER::test_read_count() { return read_count(); }

void NPCF_DATA_SERVER::test_reset() { read_count() = 0; }
