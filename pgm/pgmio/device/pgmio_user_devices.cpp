// User-defined devices of the device index: generic devices added, replaced
// and removed at run time, configuration devices made on request, devices
// defined in the JTAG server (scanclient) and the one-time merge of the
// server's devices into the list.
//
// Every device made here is generic (die 1176, package 20, no programming-
// control data, not maker-provided) and carries the JTAG identity its
// operation gives it. Names are compared ignoring case when duplicates are
// looked for. An operation that takes over an identity owns it from the call
// on and deletes it when it adds nothing. A definition in the JTAG server
// that fails part way undoes the definitions that the same call made.
//
// Callers: chain-file readers and BSDL reading (user parts), the name
// look-up (placeholder devices), the object-file reader (configuration
// devices), chain naming (server devices).
#include <memory>
#include <unordered_map>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_device_index.h"
#include "pgmio_msg.h"
#include "scanclient/scanclient.h"

#define USER_DEVICE_INTERNAL_ERROR(text) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_device_export", __LINE__)

namespace {

// Largest device count taken from the JTAG server in one merge; a server that
// claims more is not listing devices (the count only sizes the buffer).
constexpr uint32_t MAX_SERVER_DEVICES = 1u << 20;

void show_duplicate(const std::string& name) {
    std::unique_ptr<MSG_O> prompt(pgmio_msg_o_duplicate_device(name));
    prompt->prompt(nullptr);
}

void require_generic(const ZOD_AVOICE* device) {
    if (!(device && device->get_family_type() == DEV_FAMILY_GENERIC))
        USER_DEVICE_INTERNAL_ERROR("device->get_family_type() == DEV_FAMILY_GENERIC");
}

}  // namespace

bool ZOD_AVOICE_INDEX::check_for_duplicate_name(const std::string& name) {
    return find_name_ignoring_case(name) != nullptr;
}

void ZOD_AVOICE_INDEX::add_user_device(const std::string& name, PGM_JTAG_INFO* identity) {
    std::unique_ptr<PGM_JTAG_INFO> owned(identity);
    if (!check_for_duplicate_name(name)) {
        append_device(new_generic_device(name, DEV_FAMILY_GENERIC, owned.release()));
        return;
    }
    if (name == "MULTIPLE") return;
    show_duplicate(name);
}

void ZOD_AVOICE_INDEX::edit_user_device(const ZOD_AVOICE* device, const std::string& name,
                                        PGM_JTAG_INFO* identity) {
    std::unique_ptr<PGM_JTAG_INFO> owned(identity);
    state();
    require_generic(device);
    std::unique_ptr<ZOD_AVOICE> replacement(new_generic_device(name, DEV_FAMILY_GENERIC, owned.release()));
    if (!erase_device(device)) USER_DEVICE_INTERNAL_ERROR("found_device");
    append_device(replacement.release());
}

void ZOD_AVOICE_INDEX::remove_user_device(const ZOD_AVOICE* device) {
    state();
    require_generic(device);
    if (!erase_device(device)) USER_DEVICE_INTERNAL_ERROR("found_device");
}

ZOD_AVOICE* ZOD_AVOICE_INDEX::create_new_cfg_device(std::string name, DEV_FAMILY_ENUM family) {
    state();
    // Callers pass names and families read from files: anything that cannot
    // be a configuration device is simply not one.
    if (name.empty()) return nullptr;
    if (family != DEV_FAMILY_ASC && family != DEV_FAMILY_SDMMC && family != DEV_FAMILY_KOVAR_CFI) return nullptr;
    return new_generic_device(name, family, new PGM_JTAG_INFO(0, false, 0, 0, 0));
}

bool ZOD_AVOICE_INDEX::define_jtag_server_device(std::string name, uint8_t ir_length, unsigned count,
                                                 const uint32_t* idcodes, const uint32_t* masks) {
    name = pgmio_device_upper(std::move(name));
    if (lookup_device(name)) {
        show_duplicate(name);
        return true;
    }
    if (count != 0) {
        if (!idcodes) USER_DEVICE_INTERNAL_ERROR("idcodes != NULL");
        if (!masks) USER_DEVICE_INTERNAL_ERROR("mask != NULL");
    }
    // Without id codes the device still gets an identity (no id codes), so
    // id-code look-ups and ir_length can rely on one.
    auto* identity = count != 0 ? new PGM_JTAG_INFO(ir_length, idcodes[0], masks[0], 0, 0, 0)
                                : new PGM_JTAG_INFO(ir_length, false, 0, 0, 0);
    std::unique_ptr<ZOD_AVOICE> device(new_generic_device(name, DEV_FAMILY_GENERIC, identity));

    for (unsigned i = 0; i < count; ++i) {
        BJI_DEVICE record;
        record.idcode = idcodes[i];
        record.mask = ~masks[i];
        record.ir_length = ir_length;
        record.name = name.c_str();
        const BJI_ERROR error = bji_define_device(&record);
        if (error != BJI_OK) {
            std::unique_ptr<MSG_O> prompt(pgmio_msg_o_pgmio_jtag_define_device_error(error));
            prompt->prompt(nullptr);
            // Leave the server as this call found it.
            for (unsigned j = 0; j < i; ++j) bji_undefine_device(idcodes[j], ~masks[j]);
            return false;
        }
        if (i > 0) device->jtag_info()->add_idcode(idcodes[i], masks[i]);
    }
    append_device(device.release());
    return true;
}

void ZOD_AVOICE_INDEX::get_user_device_list() {
    ZOD_AVOICE_INDEX_STATE& st = state();
    if (st.server_devices_read) return;

    uint32_t count = 0;
    std::vector<BJI_DEVICE> records;
    BJI_ERROR answer = bji_get_defined_devices(&count, nullptr);
    bool have_records = false;
    if (answer == BJI_ERROR_MORE_DATA) {
        if (count > MAX_SERVER_DEVICES) {
            answer = BJI_ERROR_MORE_DATA;
        } else {
            records.resize(count);
            answer = bji_get_defined_devices(&count, records.data());
            have_records = true;
        }
    }
    st.server_devices_read = true;
    if (answer != BJI_OK || !have_records) return;

    // Devices of one name that the server lists several times become one
    // device with several id codes; only devices this merge appended count.
    std::unordered_map<std::string, ZOD_AVOICE*> appended;
    const size_t n = std::min<size_t>(count, records.size());
    for (size_t i = 0; i < n; ++i) {
        const BJI_DEVICE& record = records[i];
        if (!record.name) continue;
        const std::string name(record.name);
        const auto it = appended.find(name);
        if (it != appended.end()) {
            it->second->jtag_info()->add_idcode(record.idcode, ~record.mask);
            note_idcodes(it->second);
            continue;
        }
        ZOD_AVOICE* device = new_generic_device(
            name, DEV_FAMILY_GENERIC, new PGM_JTAG_INFO(record.ir_length, record.idcode, ~record.mask, 0, 0, 0));
        append_device(device);
        appended.emplace(name, device);
    }
}

#undef USER_DEVICE_INTERNAL_ERROR
