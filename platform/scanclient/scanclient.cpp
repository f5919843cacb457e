// scanclient stand-in: the in-memory JTAG server behind the bji_* calls
// (see scanclient.h).
#include "scanclient/scanclient.h"

#include <deque>
#include <mutex>

namespace {

struct INJECTION {
    BJI_CALL call;
    unsigned remaining;  // calls of `call` still to pass before this one hits
    BJI_ERROR error;
};

struct SERVER {
    std::mutex lock;
    // A deque keeps the stored names in place while definitions are added at
    // the end, so name pointers handed out stay valid until a change.
    std::deque<BJI_TEST_DEVICE> devices;
    std::vector<BJI_TEST_CALL> log;
    std::vector<INJECTION> injections;
    // Name copies handed out by the last bji_get_defined_devices.
    std::deque<std::string> handed_names;
};

SERVER& server() {
    static SERVER s;
    return s;
}

// Counts this call against the pending injections of its kind; returns the
// injected error of an injection that hits now, or BJI_OK.
BJI_ERROR take_injection(SERVER& s, BJI_CALL call) {
    BJI_ERROR hit = BJI_OK;
    bool found = false;
    for (auto it = s.injections.begin(); it != s.injections.end();) {
        if (it->call != call) {
            ++it;
            continue;
        }
        if (it->remaining <= 1) {
            if (!found) {
                hit = it->error;
                found = true;
            }
            it = s.injections.erase(it);
        } else {
            --it->remaining;
            ++it;
        }
    }
    return hit;
}

}  // namespace

BJI_ERROR bji_define_device(const BJI_DEVICE* device) {
    SERVER& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    BJI_TEST_DEVICE args;
    if (device) {
        args.idcode = device->idcode;
        args.mask = device->mask;
        args.ir_length = device->ir_length;
        if (device->name) args.name = device->name;
    }
    BJI_ERROR answer = take_injection(s, BJI_CALL::DEFINE);
    if (answer == BJI_OK) {
        if (!device || !device->name)
            answer = BJI_ERROR_BAD_ARGUMENT;
        else
            s.devices.push_back(args);
    }
    s.log.push_back(BJI_TEST_CALL{BJI_CALL::DEFINE, std::move(args), answer});
    return answer;
}

BJI_ERROR bji_get_defined_devices(uint32_t* count, BJI_DEVICE* records) {
    SERVER& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    BJI_TEST_DEVICE args;
    args.idcode = count ? *count : 0;
    args.mask = records ? 1 : 0;
    BJI_ERROR answer = take_injection(s, BJI_CALL::GET_DEFINED);
    if (answer == BJI_OK) {
        if (!count) {
            answer = BJI_ERROR_BAD_ARGUMENT;
        } else if (!records) {
            *count = static_cast<uint32_t>(s.devices.size());
            answer = s.devices.empty() ? BJI_OK : BJI_ERROR_MORE_DATA;
        } else {
            uint32_t n = 0;
            s.handed_names.clear();
            for (const BJI_TEST_DEVICE& d : s.devices) {
                if (n >= *count) break;
                s.handed_names.push_back(d.name);
                records[n].idcode = d.idcode;
                records[n].mask = d.mask;
                records[n].ir_length = d.ir_length;
                records[n].name = s.handed_names.back().c_str();
                ++n;
            }
            *count = n;
        }
    }
    s.log.push_back(BJI_TEST_CALL{BJI_CALL::GET_DEFINED, std::move(args), answer});
    return answer;
}

BJI_ERROR bji_undefine_device(uint32_t idcode, uint32_t mask) {
    SERVER& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    BJI_TEST_DEVICE args;
    args.idcode = idcode;
    args.mask = mask;
    BJI_ERROR answer = take_injection(s, BJI_CALL::UNDEFINE);
    if (answer == BJI_OK) {
        // Undefining a pair that is not defined is not an error: the server
        // ends in the state the caller asked for.
        for (auto it = s.devices.begin(); it != s.devices.end(); ++it) {
            if (it->idcode == idcode && it->mask == mask) {
                s.devices.erase(it);
                break;
            }
        }
    }
    s.log.push_back(BJI_TEST_CALL{BJI_CALL::UNDEFINE, std::move(args), answer});
    return answer;
}

void bji_test_reset() {
    SERVER& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    s.devices.clear();
    s.log.clear();
    s.injections.clear();
    s.handed_names.clear();
}

void bji_test_preload(const std::vector<BJI_TEST_DEVICE>& devices) {
    SERVER& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    s.devices.insert(s.devices.end(), devices.begin(), devices.end());
}

std::vector<BJI_TEST_DEVICE> bji_test_defined_devices() {
    SERVER& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    return std::vector<BJI_TEST_DEVICE>(s.devices.begin(), s.devices.end());
}

void bji_test_inject_error(BJI_CALL call, unsigned nth, BJI_ERROR error) {
    SERVER& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    s.injections.push_back(INJECTION{call, nth == 0 ? 1u : nth, error});
}

std::vector<BJI_TEST_CALL> bji_test_call_log() {
    SERVER& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.log;
}

size_t bji_test_call_count(BJI_CALL call) {
    SERVER& s = server();
    std::lock_guard<std::mutex> guard(s.lock);
    size_t n = 0;
    for (const BJI_TEST_CALL& c : s.log)
        if (c.call == call) ++n;
    return n;
}
