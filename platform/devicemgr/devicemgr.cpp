// devicemgr stand-in (see devicemgr.h): a stack of devices, the top one
// current.
#include "devicemgr/devicemgr.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "devicedb/devicedb_tables.h"

namespace {

// Keeps the process's devices as an owning stack whose back element is the current one. Creating
// or pushing a device covers the previous one, and destroying pops the stack so that the previous
// one shows again. One STATE holds the stack, the fdi switch and the counters.
struct STATE {
    std::vector<std::unique_ptr<DEV_DEVICE>> devices;  // back = current
    bool load_fdi = true;
    DMGR_UTILITY::COUNTS counts;
};

STATE& state() {
    static STATE s;
    return s;
}

std::string upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

const DEV_DEVICE* DMGR_UTILITY::get_current_device() {
    STATE& s = state();
    // The manager keeps ownership: the pointer is valid only until that device is popped or the
    // stack is cleared. Later pushes don't move the device itself.
    return s.devices.empty() ? nullptr : s.devices.back().get();
}

bool DMGR_UTILITY::create_device(DEV_PART_ENUM part) {
    STATE& s = state();
    devicedb_count_call();
    const DEVICEDB_PART_ROW* row = devicedb_tables().part(part);
    const std::vector<std::string>& refused = devicedb_pins().uncreatable_parts;
    // The null test must come first, because the name comparison reads the row.
    if (!row || std::find(refused.begin(), refused.end(), upper(row->name)) != refused.end()) {
        ++s.counts.create_failed;
        return false;
    }
    s.devices.push_back(devicedb_make_device(DEV_DEVICE_ENUM(row->die), DEV_PKG_ENUM(row->package), row->pins));
    ++s.counts.created;
    return true;
}

void DMGR_UTILITY::destroy_device() {
    STATE& s = state();
    if (s.devices.empty()) return;
    s.devices.pop_back();
    // Devices from test_push_device count here too, though they never raised created; one push and
    // one destroy give created 0, destroyed 1.
    ++s.counts.destroyed;
}

void DMGR_UTILITY::set_load_fdi_when_creating_device(bool load) {
    STATE& s = state();
    s.load_fdi = load;
    s.counts.fdi_history.push_back(load);
}

bool DMGR_UTILITY::get_load_fdi_when_creating_device() { return state().load_fdi; }

const DMGR_UTILITY::COUNTS& DMGR_UTILITY::test_counts() { return state().counts; }

void DMGR_UTILITY::test_reset() {
    STATE& s = state();
    s.devices.clear();
    s.load_fdi = true;
    s.counts = COUNTS{};
}

void DMGR_UTILITY::test_push_device(std::unique_ptr<DEV_DEVICE> device) {
    if (device) state().devices.push_back(std::move(device));
}

size_t DMGR_UTILITY::test_live_devices() { return state().devices.size(); }
