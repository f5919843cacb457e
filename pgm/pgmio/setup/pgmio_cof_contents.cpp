// PGMIO_CCF (pgm/h/pgmio_ccf_export.h): the setup contents that reach outside
// the setup's own fields: chain elements made from SOF files (through the
// chain element's file factory), processor-system boot files (through the
// image assembler), the configuration-device rules (first-page address
// mode, cascaded active-serial count), the default configuration scheme,
// the active-parallel upgrade, the clock check and the accessors backed by
// the output options. Callers: the output dispatch, the setup-file readers,
// the flash-image writers and the prechecks.
#include <cmath>
#include <memory>

#include "flashdb/flashdb.h"
#include "imageasm/imageasm.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_cof_internal.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "devinfo/devinfo.h"

namespace {

// Builds chain elements from SOF files and answers the questions that depend on the configuration
// device or on the devices in the chains. Adding or removing a processor-system boot file does not
// edit an element in place: the element is rebuilt from a SOF file and put back at the same
// position. The configuration device is looked up by m_device on each query, so a new name counts
// at once. The scheme is kept both in the output options and in m_mode, and set_passive_prog_mode
// writes the two together. The accessors at the end forward to m_file_options, which must be set
// before they are used.
constexpr uint32_t k_cascade_capable_bit = 0x20000;

// The setup's configuration device: found in the generic flash database
// (a record made for it, owned here) or in the device index; null when
// neither knows the name.
struct CFG_DEVICE {
    explicit CFG_DEVICE(const std::string& name) {
        // The generic flash database is asked first; the device index is searched only for names
        // it does not know.
        if (GFPDB_HELPER::is_gfpdb_flash(name, 10, true, false)) {
            from_flashdb = true;
            owned.reset(ZOD_AVOICE_INDEX::create_new_cfg_device(name, DEV_FAMILY_ENUM(10)));
            device = owned.get();
        } else {
            device = ZOD_AVOICE_INDEX::lookup_device(name, nullptr);
        }
    }
    // Points either into owned or at a record of the device index, which is not deleted here.
    // Callers test it for null before use.
    const ZOD_AVOICE* device = nullptr;
    std::unique_ptr<ZOD_AVOICE> owned;
    // Lets get_cascaded_asc_count accept such a device without looking at its programming-control
    // records.
    bool from_flashdb = false;
};

// Whether the device's first programming-control record marks it as able to
// cascade active-serial flashes.
bool cascade_capable(const ZOD_AVOICE* device) {
    PGM_PCF_CONTAINER* pcf = device->get_pcf_info();
    if (pcf == nullptr || !pcf->is_pcf_file_info_exists(device->get_name())) return false;
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = pcf->get_pcf_file_info(device->get_name());
    // Only the first record counts, and a missing record, like missing information in it, reads as
    // not able to cascade.
    if (records->empty() || records->front() == nullptr) return false;
    const PGMIO_ASC_INFO* asc = records->front()->get_asc_info();
    return asc != nullptr && (asc->m_asc_info & k_cascade_capable_bit) != 0;
}

}  // namespace

// ---- Chain elements from SOF files ------------------------------------------

PGM_CHAIN_ELEMENT* PGMIO_CCF::make_sof_element(const FIO_PATH& sof,
                                               const PGMIO_CCF_ADD_FILE_OPTIONS* options) const {
    // Owned from the start, so both null returns below free it.
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    element->set_path(sof);
    // Missing output options count as no PPB file being made, which gives true here.
    element->set_skip_eram_if_necessary(!(m_file_options != nullptr && m_file_options->create_ppb_file()));
    if (options != nullptr) {
        element->set_seu_recovery_enabled_flag(options->m_seu_recovery_enabled);
        element->set_fw_source(options->m_fw_source.text());
        // The getter returns a reference, and the assignment through it sets the element's path.
        element->get_smsf_path() = options->m_smsf_path;
        element->get_pr_base_sof_path() = options->m_pr_base_sof_path;
        element->set_rsu_boot(options->m_rsu_boot);
        element->set_ccert_file(options->m_ccert_file.text());
    }
    const bool build_pcf_tree = options != nullptr && options->m_build_pcf_tree;
    const bool create_pgm_bitstream = options != nullptr && options->m_create_pgm_bitstream;
    // The paths and flags above are set first, because this call does the building with the
    // element as it then stands. The last argument tells it whether the caller gave options at
    // all.
    if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), build_pcf_tree, nullptr, create_pgm_bitstream,
                                                 PGMIO_CONFIG_SCHEME(0), false, false, options != nullptr))
        return nullptr;
    const PGMIO_BITFIELD* image = element->get_bitfield();
    // Applies the same core-list rule as add_chain_element, but an element without an image passes
    // here.
    if (image != nullptr && !image->get_core_list().empty()) return nullptr;
    // The caller now owns the element; add_sof_file puts it straight into a unique_ptr again.
    return element.release();
}

bool PGMIO_CCF::replace_sof_element(const FIO_PATH& sof, unsigned pos, unsigned column, unsigned page) {
    // The old element leaves the setup here and nobody else holds it: it
    // goes once its replacement is in, or when the replacement failed.
    std::unique_ptr<PGM_CHAIN_ELEMENT> old(get_element(pos, column, page));
    // Taken out first so that the new element lands at the same place: replacing B in A, B, C
    // gives A, C and then A, new B, C. If the new file cannot be loaded, the chain stays A, C.
    del_sof_file(pos, column, page);
    // add_sof_file takes a pointer to a non-const path, so it gets a local copy.
    FIO_PATH path = sof;
    return add_sof_file(&path, pos, column, page, nullptr);
}

bool PGMIO_CCF::add_hps_file(FIO_PATH* hps, unsigned pos, unsigned column, unsigned page) {
    if (page == k_cof_current_page) page = m_page;
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    if (element == nullptr) return false;
    element->set_hps_path(*hps);
    // "<folder>/<base>_hps<.extension>" beside the element's SOF.
    const FIO_PATH& sof = element->get_path();
    const std::string name = sof.filename();
    const std::string base = sof.base();
    FIO_PATH new_sof(sof.fullpath());
    // For "top.sof" the base is "top" and name.substr(3) is ".sof", which gives "top_hps.sof". The
    // original file name is left alone.
    new_sof.filename(base + "_hps" + name.substr(base.size()));
    std::string error;
    // Failure is reported through the error text alone: if it is not empty, the chain keeps its
    // old element and no replacement is tried.
    BITASM_MGR::embedded_bootloader_into_sof(error, sof.fullpath(), new_sof.fullpath(), hps->fullpath());
    if (!error.empty()) {
        pgmio_debug(2, "%s", pgmio_format("add_hps_file fail: %s", error).c_str());
        return false;
    }
    // Comes last because it deletes the element that sof refers into.
    return replace_sof_element(new_sof, pos, column, page);
}

bool PGMIO_CCF::del_hps_file(unsigned pos, unsigned column, unsigned page) {
    if (page == k_cof_current_page) page = m_page;
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    if (element == nullptr) return false;
    element->set_hps_path(FIO_PATH());
    // A copy and not a reference, since the element holding the path is deleted during the
    // replacement.
    const FIO_PATH sof = element->get_path();
    return replace_sof_element(sof, pos, column, page);
}

// ---- Configuration-device rules -----------------------------------------------

bool PGMIO_CCF::first_page_addr_scheme_allowed() const {
    // The setting lifts the limit for any device, and testing it first saves the device lookup.
    if (m_no_dvq_limits) return true;
    const CFG_DEVICE cfg(m_device);
    // An unknown device name, such as the "NONE" put in for an empty one, leaves page 0 on
    // automatic placement unless a database knows it.
    if (cfg.device == nullptr) return false;
    const int32_t family = cfg.device->get_family_type();
    return family == 10 || family == 40 || family == 70;
}

unsigned PGMIO_CCF::get_cascaded_asc_count() {
    const CFG_DEVICE cfg(m_device);
    // Starts at 1, so a setup that does not qualify for cascading reports a single flash.
    unsigned count = 1;
    const bool active_serial = m_file_options != nullptr && (m_file_options->get_mode() == PGMIO_CONFIG_SCHEME(7) ||
                                                            m_file_options->get_mode() == PGMIO_CONFIG_SCHEME(13));
    // All conditions must hold: scheme 7 or 13, a known device of user family 10, and either a
    // generic flash or a device whose first record has the cascade bit.
    if (active_serial && cfg.device != nullptr && cfg.device->get_user_family_type() == DEV_FAMILY_ENUM(10) &&
        (cfg.from_flashdb || cascade_capable(cfg.device))) {
        for (unsigned slot = 0; slot < N_USER_PAGES; ++slot) {
            // Only the first element of column 0 represents a page. Slots past the page count give
            // an empty chain and are skipped.
            const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(0, slot);
            if (chain.empty() || chain.front() == nullptr) continue;
            const ZOD_AVOICE* device = chain.front()->get_device();
            if (device == nullptr || device->get_info() == nullptr) continue;
            // The largest value wins: pages whose devices support 1 and 3 give 3.
            count = std::max(count, device->get_info()->supported_max_cascaded_asc_count);
        }
    }
    // As count starts at 1 and only grows, it is the upper limit that can fail here.
    COF_REQUIRE(count > 0 && count <= PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT,
                "supported_max_cascaded_asc_count > 0 && supported_max_cascaded_asc_count <= "
                "PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT");
    return count;
}

// Not const, because a stored value out of range is replaced by 1 before it is returned.
unsigned PGMIO_CCF::get_final_cascaded_asc_count() {
    if (m_final_cascaded_asc_count == 0 || m_final_cascaded_asc_count > PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT)
        m_final_cascaded_asc_count = 1;
    return m_final_cascaded_asc_count;
}

void PGMIO_CCF::set_final_cascaded_asc_count(unsigned n) {
    // A number out of range is ignored and the previous value stays.
    if (n >= 1 && n <= PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT) m_final_cascaded_asc_count = n;
}

void PGMIO_CCF::set_default_prog_mode() {
    // Needed beside scheme because 0 is a valid scheme, so the initial 0 cannot serve as a mark
    // for nothing found.
    bool found = false;
    int32_t scheme = 0;
    for (unsigned page = 0; page < m_n_pages && page < N_PAGE_SLOTS; ++page) {
        for (unsigned column = 0; column < m_width; ++column) {
            const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(column, page);
            // Each column of each counted page needs at least one element, so set_width and the
            // chains must be in place before this call.
            COF_REQUIRE(!chain.empty(), "Missing SOF file.");
            for (const PGM_CHAIN_ELEMENT* element : chain) {
                const ZOD_AVOICE* device = element != nullptr ? element->get_device() : nullptr;
                const ZODAVO_DEVICE_INFO* info = device != nullptr ? device->get_info() : nullptr;
                // An element without device information gives no scheme to use.
                COF_REQUIRE(info != nullptr, "Found invalid default configuration mode.");
                int32_t value = info->default_config_scheme;
                // A device giving -1 is treated as scheme 0, so it agrees with devices that state
                // 0.
                if (value == -1) value = 0;
                COF_REQUIRE(value >= 0 && value <= 24, "Found invalid default configuration mode.");
                // The first device sets the scheme and the later ones must match it: 7 followed by
                // 13 fails.
                COF_REQUIRE(!found || value == scheme,
                            "The device chain contains devices with different default configuration mode.");
                scheme = value;
                found = true;
            }
        }
    }
    // Reached without a scheme when there are no counted pages or the width is 0, since the loops
    // then do nothing.
    COF_REQUIRE(found, "Can't find default configuration mode.");
    set_passive_prog_mode(PGMIO_CONFIG_SCHEME(scheme));
}

bool PGMIO_CCF::ap_cof_upgrade() {
    for (unsigned page = 0; page < m_n_pages && page < N_PAGE_SLOTS; ++page) {
        PGMIO_LIST<PGM_CHAIN_ELEMENT*>& master = m_pages[page]->m_columns[AP_CONF_MASTER];
        // A page with no element or just one has nothing to move.
        if (master.size() <= 1) continue;
        // The elements after the first move to the low-byte column in their
        // order: each lands at its original position in column 0 minus one.
        const std::vector<PGM_CHAIN_ELEMENT*> moved(master.begin() + 1, master.end());
        for (size_t i = 0; i < moved.size(); ++i) {
            std::unique_ptr<PGM_CHAIN_ELEMENT> old(moved[i]);
            const FIO_PATH sof = old->get_path();
            // Erased before old goes out of scope, so the list does not keep a pointer to a
            // deleted element.
            master.erase(std::find(master.begin(), master.end(), old.get()));
            // Must come before the add: add_sof_file refuses a column beyond the page's width.
            // Repeating it for each element changes nothing more.
            set_width(PGMIO_APF_WCAS_WIDTH);
            FIO_PATH path = sof;
            // With A, B, C in master, B is loaded again at position 0 and C at position 1, and A
            // stays. A failure stops at once and does not undo the moves already made.
            if (!add_sof_file(&path, static_cast<unsigned>(i), AP_LOW_BYTE, page, nullptr)) return false;
        }
    }
    return true;
}

bool PGMIO_CCF::check_file_options(const ZOD_AVOICE* device) {
    // Family 70 has its clock settings checked; other families get at most a warning about update
    // options.
    if (device->get_family_type() == DEV_FAMILY_ENUM(70)) {
        static constexpr double k_divisors[] = {1, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        static constexpr double k_internal_mhz[] = {12, 50, 66.7, 88};
        // Compares with a small tolerance, because values such as 66.7 have no exact binary form.
        auto one_of = [](double value, const auto& table) {
            for (double v : table)
                if (std::fabs(value - v) < 1e-9) return true;
            return false;
        };
        bool ok = one_of(m_file_options->get_clock_divisor(), k_divisors);
        // Chooses the frequency check: an external clock is tested as text against the limit 133,
        // an internal one must be in the table. The divisor must be in its table in both cases.
        const bool external = static_cast<bool>(m_file_options->get_option_value(PGMIO_PCF_OPTIONS_ENUM(6)));
        if (external)
            ok = ok && PGMIO_FREQUENCY(m_file_options->get_clock_freq_string()).check_valid_freq(133);
        else
            ok = ok && one_of(m_file_options->get_clock_frequency(), k_internal_mhz);
        if (!ok) {
            pgmio_post(pgmio_msg_w_illegal_freq_settings());
            return false;
        }
        return true;
    }
    // This message does not fail the check, unlike the illegal clock settings above.
    if (m_apnd_remote_update || m_base_remote_update || m_base_local_update || m_apnd_local_update ||
        m_complete_local_update)
        pgmio_post(pgmio_msg_w_cfg_dev_do_not_support_update(device->get_name()));
    return true;
}

// ---- Accessors backed by the output options -----------------------------------

bool PGMIO_CCF::get_lcvs_bin() const { return m_file_options->create_lcvs_bin_file(); }
void PGMIO_CCF::set_lcvs_bin(bool on) { m_file_options->set_create_lcvs_bin_file(on); }
bool PGMIO_CCF::get_sof_rpd() const { return m_file_options->create_sof_rpd_file(); }
void PGMIO_CCF::set_sof_rpd(bool on) { m_file_options->set_create_sof_rpd_file(on); }
bool PGMIO_CCF::is_rsu_upgrade() const { return m_file_options->is_rsu_upgrade(); }
void PGMIO_CCF::set_rsu_upgrade(bool on) { m_file_options->set_rsu_upgrade(on); }
bool PGMIO_CCF::get_auto_inc_user_code() const { return m_file_options->is_increment_jtag_eprom(); }
void PGMIO_CCF::set_auto_inc_user_code(bool on) { m_file_options->set_increment_jtag_eprom(on); }
// The option stores counting up, so both this getter and its setter invert the value.
bool PGMIO_CCF::get_hex_address_count_down() const { return !m_file_options->hex_address_count_up(); }
void PGMIO_CCF::set_hex_address_count_down(bool on) { m_file_options->set_hex_address_count_up(!on); }
unsigned PGMIO_CCF::get_hex_start_address() const { return m_file_options->get_hex_start_address(); }
void PGMIO_CCF::set_hex_start_address(unsigned address) { m_file_options->set_hex_start_address(address); }
bool PGMIO_CCF::use_chksum_as_usercode() const { return m_file_options->get_use_eprom_auto_usercode(); }
void PGMIO_CCF::use_chksum_as_usercode(bool on) { m_file_options->set_use_eprom_auto_usercode(on); }
PGMIO_CONFIG_SCHEME PGMIO_CCF::get_passive_prog_mode() const { return m_file_options->get_mode(); }

// Both copies must change together: get_device_chain reads m_mode, while get_cascaded_asc_count
// reads the scheme from the options.
void PGMIO_CCF::set_passive_prog_mode(PGMIO_CONFIG_SCHEME scheme) {
    m_file_options->set_mode(scheme);
    m_mode = scheme;
}

double PGMIO_CCF::get_int_clk_freq() const { return m_file_options->get_clock_frequency(); }
void PGMIO_CCF::set_int_clk_freq(std::string text) { m_file_options->set_clock_frequency(std::move(text)); }

// The options hold two separate flags, which are written as opposites so that exactly one clock
// source is selected.
void PGMIO_CCF::set_ext_clk(bool external) {
    m_file_options->set_use_external_clock(external);
    m_file_options->set_use_internal_clock(!external);
}

double PGMIO_CCF::get_freq_div() const { return m_file_options->get_clock_divisor() + 1.0; }

void PGMIO_CCF::set_freq_div(double divisor) {
    // Zero and negative divisors are ignored and the earlier one stays.
    if (divisor > 0) m_file_options->set_clock_divisor(divisor);
}

unsigned PGMIO_CCF::get_user_code() const { return m_file_options->get_eprom_jtag_code(); }
void PGMIO_CCF::set_user_code(unsigned code) { m_file_options->set_eprom_jtag_code(code); }

bool PGMIO_CCF::get_prog_res() const {
    return static_cast<bool>(m_file_options->get_option_value(PGMIO_PCF_OPTIONS_ENUM(2)));
}
void PGMIO_CCF::set_prog_res(bool on) { m_file_options->set_prog_res(on); }

bool PGMIO_CCF::get_low_voltage_eprom() const {
    return static_cast<bool>(m_file_options->get_option_value(PGMIO_PCF_OPTIONS_ENUM(15)));
}
void PGMIO_CCF::set_low_voltage_eprom(bool on) { m_file_options->set_low_voltage(on); }
void PGMIO_CCF::set_use_compression(bool on) { m_file_options->set_use_compression(on); }

// The name goes to the options and to m_device, the copy that the device lookups use, so this can
// change whether page 0 may take an address mode.
void PGMIO_CCF::set_device(std::string* name) {
    m_file_options->set_configuration_eprom(*name);
    m_device = *name;
}
