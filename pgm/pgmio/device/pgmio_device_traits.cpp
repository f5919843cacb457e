// Listing traits of devices: whether a device is offered to users (listed),
// whether programmer object files can be made for it and whether it can only
// be programmed. The answers come from the outside part database (devicedb,
// partnames, the devinfo grammar), not from the parts list; the index works
// them out once per device name and keeps them, and keeps the names and
// flags of every part it reads on the way.
//
// Callers: ZOD_AVOICE::is_hidden (through is_dev_not_listed and
// is_dev_no_pof), get_first_device_of_family, and the device listings.
#include <list>
#include <string>

#include "devicedb/devicedb.h"
#include "devinfo/devinfo.h"
#include "partnames/partnames.h"
#include "pgmio_device_index.h"

namespace {

// Trait keys of the part database read here.
constexpr int32_t FAMILY_TRAIT_NOT_OFFERED = 4;
constexpr int32_t PART_TRAIT_NO_POF = 4;
constexpr int32_t PART_TRAIT_NOT_LISTED = 7;
constexpr int32_t PART_TRAIT_PROGRAMMER_ONLY = 8;

// Named families run from 1 to 73 (74 is the generic family of run-time
// devices).
constexpr int32_t FIRST_FAMILY = 1;
constexpr int32_t LAST_LISTED_FAMILY = 73;

constexpr uint32_t bit(uint32_t position) { return 1u << position; }

bool part_trait(const DEV_PART_MANAGER& parts, int part, int32_t trait) {
    return parts.test_part_trait_of(part, DEV_PART_TRAIT_ENUM(trait));
}

}  // namespace

bool ZOD_AVOICE::is_dev_not_listed() const {
    return (ZOD_AVOICE_INDEX::get_listing_traits(this) & bit(PGMIO_DEV_PART_TRAIT_NOT_LISTED)) != 0;
}

bool ZOD_AVOICE::is_dev_no_pof() const {
    return (ZOD_AVOICE_INDEX::get_listing_traits(this) & bit(PGMIO_DEV_PART_TRAIT_NO_POF)) != 0;
}

bool ZOD_AVOICE::is_dev_programmer_only() const {
    return (ZOD_AVOICE_INDEX::get_listing_traits(this) & bit(PGMIO_DEV_PART_TRAIT_PROGRAMMER_ONLY)) != 0;
}

uint32_t ZOD_AVOICE_INDEX::get_listing_traits(const ZOD_AVOICE* device) {
    ZOD_AVOICE_INDEX_STATE& st = state();
    uint32_t& cached = st.listing_traits[device->get_name()];
    if (cached & bit(PGMIO_DEV_PART_TRAIT_INDEX_SET)) return cached;

    bool not_listed = true;
    bool no_pof = true;
    bool programmer_only = false;
    const DEV_FAMILY_ENUM family = device->get_user_family_type();
    const std::string& name = device->get_name();

    DEV_FAMILY_MANAGER family_manager;
    DEV_PART_MANAGER part_manager;
    const bool family_offered = family >= FIRST_FAMILY && family <= LAST_LISTED_FAMILY &&
                                !family_manager.test_trait_of(family, DEV_FAMILY_TRAIT_ENUM(FAMILY_TRAIT_NOT_OFFERED));

    if (family_offered && dstr_exists_dev_part_enum_by_string(name)) {
        // The device's name is itself a part: its traits answer directly.
        const DEV_PART_ENUM part = dstr_get_dev_part_enum_by_string(name);
        not_listed = part_trait(part_manager, part, PART_TRAIT_NOT_LISTED);
        no_pof = part_trait(part_manager, part, PART_TRAIT_NO_POF);
        programmer_only = part_trait(part_manager, part, PART_TRAIT_PROGRAMMER_ONLY);
    } else if (family_offered) {
        // Search the parts of the device's family, die, package and pins:
        // pass 0 among the listed parts only, pass 1 among all of them.
        const std::string family_text = dstr_get_user_string(family);
        const std::string die_text = dstr_get_user_string(device->get_die_type());
        const int32_t package = device->get_pkg_type();
        const std::string package_text = (package >= 1 && package <= 19 && device->get_n_pins() != 0)
                                             ? dstr_get_user_string(device->get_pkg_type())
                                             : std::string("ANY");
        const std::string pins_text = std::to_string(device->get_n_pins());

        for (int pass = 0; pass < 2; ++pass) {
            std::list<DEV_PART_ENUM> found;
            bool matched = false;
            if (part_manager.filter_part_list(found, family_text, die_text, package_text, pins_text, "ANY",
                                              pass == 0, false, false, "any")) {
                for (auto it = found.begin(); it != found.end() && (not_listed || no_pof); ++it) {
                    const DEV_PART_ENUM part = *it;
                    PGMIO_PART_NAME_RECORD& record = st.part_names[part];
                    if (record.pgm_name.empty()) {
                        const std::string part_text = dstr_get_user_string(part);
                        record.pgm_name = ZODAVO_DEVICE_GRAMMAR_MGR::get_pgm_name(part_text, false, false);
                        record.package_name = ZODAVO_DEVICE_GRAMMAR_MGR::get_package_name(part_text, false);
                        record.no_pof = part_trait(part_manager, part, PART_TRAIT_NO_POF);
                        // The pass that first reads a part decides these two
                        // for the rest of the process.
                        record.not_listed = pass == 1 && part_trait(part_manager, part, PART_TRAIT_NOT_LISTED);
                        record.programmer_only =
                            pass == 1 && part_trait(part_manager, part, PART_TRAIT_PROGRAMMER_ONLY);
                    }
                    if (name == record.package_name || name == record.pgm_name) {
                        matched = true;
                        not_listed = not_listed && record.not_listed;
                        no_pof = no_pof && record.no_pof;
                        programmer_only = programmer_only || record.programmer_only;
                    }
                }
            }
            if (matched) break;
            if (device->get_is_hidden()) {
                not_listed = true;
                no_pof = device->get_no_pof();
                programmer_only = false;
                break;
            }
        }
    }

    uint32_t value = bit(PGMIO_DEV_PART_TRAIT_INDEX_SET);
    if (not_listed) value |= bit(PGMIO_DEV_PART_TRAIT_NOT_LISTED);
    if (no_pof) value |= bit(PGMIO_DEV_PART_TRAIT_NO_POF);
    if (programmer_only) value |= bit(PGMIO_DEV_PART_TRAIT_PROGRAMMER_ONLY);
    // The map may have grown while the part database was read; store anew.
    st.listing_traits[name] = value;
    return value;
}
