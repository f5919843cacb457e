// The key-programming sequences of the three SRAM family groups, as step
// lists (pgmio_ekp_sequence.h). Called by the SVF writer (generate_ekp_data)
// and the STAPL writer's key-programming section.
#include "pgmio_ekp_sequence.h"

#include "devinfo/devinfo.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_family_classes.h"

#include <utility>

namespace {

// Builds one device's step list; the status fields T and M accumulate.
class STEPS {
public:
    void sir(uint32_t instruction, uint32_t settle_us) { add(PGMIO_EKP_STEP::SIR, instruction, settle_us); }
    void sir_direct(uint32_t instruction, uint32_t settle_us) {
        add(PGMIO_EKP_STEP::SIR_DIRECT, instruction, settle_us);
    }
    void runtest(uint32_t cycles) { add(PGMIO_EKP_STEP::RUNTEST, cycles, 0); }
    void step(PGMIO_EKP_STEP::KIND kind) { add(kind, 0, 0); }
    void status() {
        PGMIO_EKP_STEP s{PGMIO_EKP_STEP::STATUS};
        s.expected = expected;
        s.mask = mask;
        list.push_back(s);
    }

    uint32_t expected = 0;  // T
    uint32_t mask = 0;      // M
    std::vector<PGMIO_EKP_STEP> list;

private:
    void add(PGMIO_EKP_STEP::KIND kind, uint32_t value, uint32_t wait_us) {
        PGMIO_EKP_STEP s{kind};
        s.value = value;
        s.wait_us = wait_us;
        list.push_back(s);
    }
};

void group_1(STEPS& d, bool key_secure) {
    d.mask = 0xEu;
    d.sir(0x013, 100);
    d.status();
    d.sir(0x001, 100000);
    d.sir(0x00D, 2500);
    d.sir(0x002, 500);
    d.sir(0x010, 100);
    d.step(PGMIO_EKP_STEP::FUSE);
    d.runtest(256);
    d.step(PGMIO_EKP_STEP::RESET_IDLE);
    d.sir(0x002, 500);
    d.sir(0x310, 100);
    d.step(PGMIO_EKP_STEP::KEY);
    d.runtest(256);
    d.sir(0x001, 100000);
    d.sir(0x013, 100);
    d.expected |= 0x8u;
    d.status();
    if (key_secure) {
        d.sir(0x0E5, 100);
        d.sir(0x001, 100000);
        d.sir(0x029, 100);
        d.sir(0x001, 100000);
        d.sir(0x013, 100);
        d.expected |= 0x6u;
        d.status();
    }
    d.sir(0x001, 100000);
    d.step(PGMIO_EKP_STEP::RESET);
}

void group_2(STEPS& d, PGM_CHAIN_ELEMENT& element, int family, unsigned status_bits, bool pre_config_wait,
             bool key_secure) {
    if (family == DEV_FAMILY_DRUVAN) element.set_configure_volatile_security_key(true);
    const bool volatile_key = element.get_configure_volatile_security_key();
    const bool short_start = family == DEV_FAMILY_ORMANDV || family == DEV_FAMILY_ORMANDVGZ ||
                             family == DEV_FAMILY_WENDRALV || family == DEV_FAMILY_DRAVONV;
    const bool no_recheck = family == DEV_FAMILY_ORMANDV || family == DEV_FAMILY_ORMANDVGZ ||
                            family == DEV_FAMILY_WENDRALV || (family == DEV_FAMILY_DRAVONV && !element.is_es_pof());
    uint32_t mask = 0xCu;
    if (!volatile_key) {
        mask |= 0x2u;
        if (status_bits == 6) mask |= 0x30u;
        if (status_bits == 9) mask |= 0x10u;
    }
    if (status_bits == 9) mask |= 0xC0u;
    d.mask = mask;

    if (pre_config_wait) {
        d.runtest(200);
        d.sir(0x281, 1000000);
    }
    d.sir(0x013, 100);
    d.status();
    d.sir(0x001, short_start ? 500 : 100000);
    d.sir(0x00D, 2500);
    if (!short_start) d.sir(0x002, 500);
    d.sir(0x029, 100);
    d.runtest(100);
    if (!volatile_key) {
        d.sir(0x317, 100);
        d.sir(0x310, 100);
        d.step(PGMIO_EKP_STEP::KEY);
        d.runtest(1024);
        d.sir(0x001, 100000);
        d.sir(0x013, 100);
        d.expected |= 0xAu;
        d.status();
        if (key_secure) {
            d.sir(0x0E5, 100);
            d.sir(0x001, 100000);
            if (!no_recheck) {
                d.sir(0x013, 100);
                d.expected |= 0x4u;
                d.status();
            }
        }
    } else {
        d.sir(0x1AD, 100);
        d.step(PGMIO_EKP_STEP::KEY);
        d.runtest(1024);
        d.sir(0x001, 100000);
        d.sir(0x013, 100);
        d.expected |= 0x1u;
        d.mask |= 0x1u;
        d.status();
        if ((status_bits == 6 || status_bits == 9) && key_secure) {
            d.sir(0x0E6, 100);
            d.sir(0x001, 100000);
            if (!no_recheck) {
                d.sir(0x013, 100);
                d.expected |= 0x10u;
                d.mask |= 0x10u;
                d.status();
            }
        }
    }
    d.sir(0x001, 100000);
    d.step(PGMIO_EKP_STEP::RESET);
}

void group_3(STEPS& d, PGM_CHAIN_ELEMENT& element, bool key_secure) {
    const bool volatile_key = element.get_configure_volatile_security_key();
    d.mask = volatile_key ? 0x000680E0u : 0x000600AEu;
    d.expected = 0;
    d.step(PGMIO_EKP_STEP::PAUSE_ENDS);
    d.sir(0x013, 100);
    d.status();
    d.sir(0x029, 100);
    d.runtest(100);
    d.sir(0x001, 1000);
    d.step(PGMIO_EKP_STEP::SETTLE);
    d.sir(0x00D, 2500);
    d.step(PGMIO_EKP_STEP::ZEROS);
    d.runtest(100000);
    if (!volatile_key) {
        d.sir(0x324, 500);
        d.sir(0x310, 100);
        d.runtest(2000);
        // 264 data shifts; only the second carries the key.
        for (unsigned k = 0; k < 264; ++k) {
            d.step(k == 1 ? PGMIO_EKP_STEP::KEY : PGMIO_EKP_STEP::ZEROS);
            d.step(PGMIO_EKP_STEP::SETTLE);
        }
    } else {
        d.sir(0x1AD, 500);
        d.runtest(2000);
        d.step(PGMIO_EKP_STEP::KEY);
        d.runtest(1000);
    }
    d.sir(0x3FF, 500);
    d.sir(0x001, 1000);
    d.runtest(100000);
    d.expected = volatile_key ? 0x1u : 0xAu;
    if (volatile_key) d.mask |= 0x1u;
    d.sir(0x013, 100);
    d.status();
    if (key_secure) {
        d.sir_direct(0x055, 1000);
        d.runtest(100000);
        d.sir(0x0E0, 1000);
        d.runtest(100);
        d.step(PGMIO_EKP_STEP::ZEROS);
        d.step(PGMIO_EKP_STEP::SETTLE);
        d.sir(0x001, 1000);
        d.runtest(100000);
        d.expected |= 0x10u;
        d.mask |= 0x10u;
        d.sir(0x013, 100);
        d.status();
    }
    d.sir(0x001, 100000);
    d.step(PGMIO_EKP_STEP::RESET);
    d.step(PGMIO_EKP_STEP::IDLE_ENDS);
}

}  // namespace

int pgmio_ekp_group(int family) {
    return pgmio_family_traits(static_cast<DEV_FAMILY_ENUM>(family)).key_programming_group;
}

unsigned pgmio_ekp_status_bits(const ZOD_AVOICE* device) {
    const ZODAVO_DEVICE_INFO* info = device != nullptr ? device->get_info() : nullptr;
    const unsigned bits = info != nullptr ? info->ekp_status_reg_length : 0;
    return bits >= 1 && bits <= 32 ? bits : 0;
}

std::string pgmio_ekp_jtag_refusal(const ZOD_AVOICE* device) {
    if (device == nullptr) return "No device is named.";
    const DEV_FAMILY_ENUM family = device->get_user_family_type();
    if (family == DEV_FAMILY_MARROWICK) return {};
    if (!pgmio_is_key_family(family))
        return "No JTAG programming file programs the key of device " + device->get_name() + ".";
    if (pgmio_ekp_group(static_cast<int>(family)) != 0 && pgmio_ekp_status_bits(device) == 0)
        return "Device " + device->get_name() +
               " gives no key-programming status register of 1 to 32 bits, which every JTAG programming file of "
               "its key reads.";
    return {};
}

std::vector<PGMIO_EKP_STEP> pgmio_ekp_steps(PGM_CHAIN_ELEMENT& element, int family, unsigned status_bits,
                                            bool pre_config_wait, bool key_secure) {
    STEPS d;
    switch (pgmio_ekp_group(family)) {
        case 1: group_1(d, key_secure); break;
        case 2: group_2(d, element, family, status_bits, pre_config_wait, key_secure); break;
        case 3: group_3(d, element, key_secure); break;
        default: break;
    }
    return std::move(d.list);
}
