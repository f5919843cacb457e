// The SVF writer's file driver: the chain check, the device scan that
// sizes every position's registers, the header and ISP entries, the family
// passes in order, the ISP exits and the final BYPASS, written under a
// temporary name and committed when complete. Called by the output seam.
//
// Positions: the chain with its dummy one-bit devices is written TDO first,
// so chain element k is position n - 1 - k of the per-position tables.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "algolib/algolib.h"
#include "basekit/basekit.h"
#include "buildinfo/buildinfo.h"
#include "devinfo/devinfo.h"
#include "pathkit/fio_extension.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgm_bit_array.h"
#include "pgmio_7k_jtag.h"
#include "pgmio_7kae_jtag.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_enums.h"
#include "pgmio_family_classes.h"
#include "pgmio_format.h"
#include "pgmio_jam_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_galloch_jtag.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "pgmio_lcv_jtag.h"
#include "pgmio_mapped_inputs.h"
#include "pgmio_marrowick_jtag.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_rendle_jtag.h"
#include "pgmio_secret_output.h"
#include "pgmio_sfl_loader.h"
#include "pgmio_svf_export.h"
#include "pgmio_svf_internal.h"
#include "prefstore/prefstore.h"

namespace {

// The register length of a device taking no part (bypass).
constexpr uint32_t k_bypass_bits = 1;
// SRAM images shift at least this many bits; the older families 32.
constexpr uint32_t k_sram_min_bits = 176;
// This is also the fixed register length that family_register_length gives the MARROWICK
// positions, for design images and key files alike; there it is used as it stands, without
// comparing it with the shift size.
constexpr uint32_t k_older_sram_min_bits = 32;
// The instruction image is at least this long.
constexpr uint32_t k_min_ir_bits = 60;

// Rounds up to whole bytes and gives at least one: 176 bits take 22 bytes, 177 take 23, and 0
// still takes 1, so a zero register length gets a real buffer. The sum is done in 64 bits, so a
// length near the 32-bit limit does not wrap when the 7 is added.
size_t bytes_of(uint64_t bits) { return std::max<size_t>(1, static_cast<size_t>((bits + 7) / 8)); }

// Allocation failure comes back as null instead of an exception, so the caller must test the
// result. A count of 0 is raised to one element, which keeps null meaning failure alone. The
// memory is an array and has to be freed with delete[], which release does.
template <class T>
T* new_zeroed(size_t n) {
    return new (std::nothrow) T[n == 0 ? 1 : n]();
}

// The pointer is taken by reference and set to null, so releasing it twice does nothing the second
// time. That matters for clamp_vector, which both create_clamp_vector and release_file_buffers
// release.
template <class T>
void release(T*& p) {
    delete[] p;
    p = nullptr;
}

// The -1 for a missing device lets callers compare families without a null test of their own.
int family_of(const ZOD_AVOICE* device) { return device != nullptr ? static_cast<int>(device->get_user_family_type()) : -1; }

bool one_of(int value, std::initializer_list<int> values) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// The family an element is judged by: its device's, or for an element with
// a serial-flash-loader image its first secondary device's (-1 for none).
int judged_family(PGM_CHAIN_ELEMENT* element) {
    if (element->is_sfl()) return family_of(element->get_sec_device(0));
    return family_of(element->get_device());
}

// The first programming-control record's device constants; null without.
const PGMIO_DEVICE_CONSTANTS* first_constants(const PGMIO_PCF_INFO* info) {
    if (info == nullptr) return nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info->get_tree();
    if (tree == nullptr || tree->empty() || (*tree)[0] == nullptr) return nullptr;
    return (*tree)[0]->get_device_constants();
}

// The result can be null, also when the tree exists but its first slot is empty. The RENDLE case
// of family_register_length uses it without a test: it gets there only after first_constants
// returned non-null, which proves that the same record exists.
const PGMIO_PCF_FILE_INFO* first_record(const PGMIO_PCF_INFO* info) {
    if (info == nullptr) return nullptr;
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info->get_tree();
    if (tree == nullptr || tree->empty()) return nullptr;
    return (*tree)[0];
}

// The device name the messages and header lines give.
std::string device_name(PGM_CHAIN_ELEMENT* element) {
    // The name recorded with the programming file wins over the device's own name. With neither at
    // hand the result is an empty string, so messages can be built for an element without a
    // device.
    const PGMIO_PCF_INFO* info = element->get_pcf_info();
    if (info != nullptr && !info->get_jtag_device_name().empty()) return info->get_jtag_device_name();
    const ZOD_AVOICE* device = element->get_device();
    return device != nullptr ? device->get_name() : std::string();
}

// Returns false whatever the element, so a check can post its message and fail in one statement,
// as in "return refuse(element)".
bool refuse(PGM_CHAIN_ELEMENT* element) {
    pgmio_post(pgmio_msg_e_svf_does_not_support(device_name(element)));
    return false;
}

// Eight upper-case hex digits.
std::string hex8(uint32_t value) {
    // Nine characters hold eight digits and the terminator; 0x1A2B gives "00001A2B".
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Eight upper-case hex digits, or "-" for 0.
std::string hex_or_dash(uint32_t value) { return value == 0 ? "-" : hex8(value); }

// Every element's operation mask, put back when the file is done whatever
// the way out: the masks are the caller's (bit 0x10 is the user's security
// request), and the passes and ISP steps set them as they go.
class MASK_KEEPER {
public:
    // The keeper stores plain pointers and owns nothing, so the elements must outlive it. In
    // create_output_file it is built from the caller's chain before the dummy devices are added,
    // so it holds no pointer to a dummy element, whose chain FILE_SCOPE has already given back by
    // the time the masks are restored.
    explicit MASK_KEEPER(std::vector<PGM_CHAIN_ELEMENT*>* chain) {
        if (chain == nullptr) return;
        for (PGM_CHAIN_ELEMENT* element : *chain)
            if (element != nullptr) m_saved.emplace_back(element, element->get_operation_mask());
    }
    ~MASK_KEEPER() {
        for (auto& [element, mask] : m_saved) element->set_operation_mask(mask);
    }
    MASK_KEEPER(const MASK_KEEPER&) = delete;
    MASK_KEEPER& operator=(const MASK_KEEPER&) = delete;

private:
    std::vector<std::pair<PGM_CHAIN_ELEMENT*, uint32_t>> m_saved;
};

// The writer's file state, released on every way out of create_output_file
// (an internal error thrown in tests included): buffers, the dummy-bit
// chain, the engine pointer.
class FILE_SCOPE {
public:
    // m_chain is a reference to the caller's local pointer, not a copy, so that local has to be
    // declared before this object and outlive it.
    FILE_SCOPE(PGMIO_SVF* writer, std::vector<PGM_CHAIN_ELEMENT*>*& chain) : m_writer(writer), m_chain(chain) {}
    // The stream goes first, then the buffers, then the dummy chain. The engine is a local of
    // create_output_file and dies after this object, so m_engine is cleared here and the writer is
    // not left pointing at a destroyed engine.
    ~FILE_SCOPE() {
        if (m_writer->ofs.is_open()) m_writer->ofs.close();
        m_writer->release_file_buffers();
        PGMIO_JAM::delete_device_chain_with_dummy_jtag_bit(m_chain);
        m_writer->m_device_chain = m_chain;
        m_writer->m_engine = nullptr;
        m_writer->m_open_fd = -1;
    }
    FILE_SCOPE(const FILE_SCOPE&) = delete;
    FILE_SCOPE& operator=(const FILE_SCOPE&) = delete;

private:
    PGMIO_SVF* m_writer;
    std::vector<PGM_CHAIN_ELEMENT*>*& m_chain;
};

// Pulse widths a pass sets, restored after it.
class PULSE_KEEPER {
public:
    // The LCV and GALLOCH passes compute their widths from the current program_pulse and
    // erase_pulse. Without the restore, the widths of one family's pass would become the starting
    // values of the next.
    explicit PULSE_KEEPER(PGMIO_SVF& writer)
        : m_writer(writer), m_program(writer.program_pulse), m_erase(writer.erase_pulse) {}
    ~PULSE_KEEPER() {
        m_writer.program_pulse = m_program;
        m_writer.erase_pulse = m_erase;
    }
    PULSE_KEEPER(const PULSE_KEEPER&) = delete;
    PULSE_KEEPER& operator=(const PULSE_KEEPER&) = delete;

private:
    PGMIO_SVF& m_writer;
    uint32_t m_program;
    uint32_t m_erase;
};

}  // namespace

// ---- buffers ---------------------------------------------------------------

void PGMIO_SVF::release_file_buffers() {
    // The rows are freed before the tables that point to them, and n_files must still hold the
    // count the tables were sized with. A table that was not allocated is skipped and a row that
    // is still null costs nothing, so this works from whatever point the preparation stopped at.
    if (m_dr_data != nullptr)
        for (unsigned p = 0; p < n_files; ++p) release(m_dr_data[p]);
    if (m_dr_mask != nullptr)
        for (unsigned p = 0; p < n_files; ++p) release(m_dr_mask[p]);
    if (clamp_vector != nullptr)
        for (unsigned p = 0; p < n_files; ++p) release(clamp_vector[p]);
    release(clamp_vector);
    release(n_clamp_bits);
    // create_clamp_vector sets this flag but does not clear it, so without the reset a vector kept
    // for one file would make the next file keep its vectors too.
    keep_clamp = false;
    release(m_dr_data);
    release(m_dr_mask);
    release(m_dr_length);
    release(m_column_data);
    release(m_column_mask);
    release(m_column_start_row);
    release(m_column_n_words);
    release(column_read_pp);
    release(device_dr_data_pp);
    release(m_ir_buffer);
    release(m_dr_buffer);
    release(m_dr_buffer2);
    release(m_fill_ones);
    release(m_fill_zero);
    // Just the table is freed. Its entries were copied from get_pcf_info of the chain's elements
    // by scan_device and are not deleted here.
    release(tree_info_pp);
    m_out_text.clear();
    security_request.clear();
    m_dr_bytes.clear();
    m_engine_positions.clear();
    m_shared_dr_bytes = 0;
    last_mask.clear();
    last_mask_bits = 0;
    has_last_mask = false;
}

// ---- the device scan -----------------------------------------------------

bool PGMIO_SVF::family_register_length(PGM_CHAIN_ELEMENT* element, unsigned p, uint32_t* h) {
    // Decides which family pass will write position p: it sets that family's has_ flag, which
    // open_output_file, run_passes and write_closing consult later, and puts the register length
    // in *h. The tests run from the SRAM and key families to the record-based classes. A false
    // return has posted or passed on a failure and stops the whole file. tree_info_pp[p] must be
    // filled before the call.
    const int family = judged_family(element);
    PGMIO_PCF_INFO* info = tree_info_pp[p];
    const PGMIO_DEVICE_CONSTANTS* d = first_constants(info);
    const uint32_t shift_size = m_trailer_size;
    const unsigned part_type = info != nullptr ? static_cast<unsigned>(info->get_part_type()) : 0;

    if (element->is_pfl() && element->is_multiple_flash()) {
        pgmio_post(pgmio_msg_e_pfl_multiple_flash_programming_not_supported());
        return false;
    }

    const auto f = static_cast<DEV_FAMILY_ENUM>(family);
    const bool key_family = pgmio_is_key_family(f);
    // A design image whose bitstream the conversion engine could not make
    // (its raw binary is refused too) would leave its device unconfigured
    // while the file reports nothing wrong: the SRAM configuration refuses
    // it. An element named after a file that was not read has no image and
    // is left unconfigured as before.
    const auto sram_without_bitstream = [&] {
        // A bitstream size of 0 or 1 counts as no bitstream. When the SRAM configuration is
        // skipped the test is off, as no pass would shift the image.
        return !skip_sram_configuration && element->get_bitfield() != nullptr &&
               element->get_bitstream_size(true, 0) <= 1;
    };
    if (pgmio_is_older_sram_family(f)) {
        if (sram_without_bitstream()) return refuse(element);
        // The length set below is the larger of the shift size and 32: a shift size of 20 gives
        // 32, one of 40 stays 40.
        has_sram_fpga = true;
        *h = std::max(shift_size, k_older_sram_min_bits);
        return true;
    }
    // This test has to come before the next one, which accepts the same key families and would
    // treat a key file as an SRAM image.
    if (key_family && element->is_ekp(false)) {
        const PGMIO_BITFIELD* image = element->get_bitfield();
        // The length that follows is the larger of the fuse and key images, so the position's one
        // register buffer can hold either of them.
        if (image == nullptr) SVF_INTERNAL_ERROR("ptr->get_bitfield() != 0");
        if (!check_ekp_element(element)) return false;
        has_ekp = true;
        *h = std::max(image->get_n_fuse_bits(), image->get_n_key_bits());
        return true;
    }
    if (key_family || pgmio_is_sram_family(f)) {
        if (sram_without_bitstream()) return refuse(element);
        has_sram_fpga = true;
        *h = std::max(shift_size, k_sram_min_bits);
        return true;
    }
    if (family == DEV_FAMILY_MARROWICK) {
        // An SRAM image of the family has no bitstream the SRAM pass could
        // shift (the configuration engine has no frame builder for it, and
        // its records no frame geometry): the device would be left
        // unconfigured after its ICB passes.
        if (element->is_sram_marrowick(nullptr)) return refuse(element);
        if (element->is_ekp_marrowick(nullptr)) {
            // The key vectors shift the key file's ICB words, backup block
            // and its address: a file without them is the user's to mend.
            const PGMIO_BITFIELD* image = element->get_bitfield();
            if (image == nullptr || image->get_mk_ekp_icb_data() == nullptr ||
                image->get_mk_ekp_backup_data() == nullptr || image->get_mk_ekp_backup_address() == nullptr) {
                pgmio_post(pgmio_msg_e_invalid_input_file("EKP", element->get_path().fullpath(),
                                                          "Missing Design Security key data."));
                return false;
            }
            has_ekp_marrowick = true;
            *h = k_older_sram_min_bits;
        } else {
            // The second argument is true just for the programming operation, so the fit is judged
            // by what this file will do. Refusing during the scan means that no output file has
            // been opened yet.
            if (!marrowick_image_fits(element, svf_operation == SVFE_OP_PROGRAM)) return refuse(element);
            has_marrowick = true;
            *h = k_older_sram_min_bits;
        }
        return true;
    }

    // The remaining classes read their register lengths from the first
    // record, and their passes read the records: a device without them
    // cannot be written.
    uint32_t device_class = 0;
    // From here the family is reduced to one class bit. The same value is the svf_mode of that
    // class's pass, and it can be tested against masks such as SVF_COLUMN_MODES.
    if (one_of(family, {DEV_FAMILY_OLVAN3000A, DEV_FAMILY_OLVAN7000AE, DEV_FAMILY_OLVAN7000B}))
        device_class = SVF_OLVAN7000AE_MODE;
    else if (one_of(family, {DEV_FAMILY_OLVAN7000A, DEV_FAMILY_OLVAN7000S}))
        device_class = SVF_OLVAN7000_MODE;
    else if (one_of(family, {DEV_FAMILY_LCV1, DEV_FAMILY_LCV2}))
        device_class = SVF_LCV_MODE;
    else if (one_of(family, {DEV_FAMILY_OLVANV, DEV_FAMILY_RENDLE}))
        device_class = SVF_RENDLE_MODE;
    else if (family == DEV_FAMILY_GALLOCH)
        device_class = SVF_GALLOCH_MODE;
    else if (family == DEV_FAMILY_ASC && element->is_sfl())
        device_class = SVF_SFL_MODE;
    else
        return refuse(element);  // ASC without a loader image, OLVAN9000 and every family without a class
    if (d == nullptr) return refuse(element);
    // A design of a column class (an EEPROM CPLD or a configuration device)
    // whose records have no JEDEC map would be programmed as a blank array
    // whatever it holds.
    if ((device_class & SVF_COLUMN_MODES) != 0 && design_has_no_map(info)) return refuse(element);
    // The verify and blank-check mask adjustments of classes 1 and 16 know
    // their part types only; another would stop in the middle of a pass.
    if ((device_class == SVF_OLVAN7000_MODE || device_class == SVF_LCV_MODE) &&
        !has_mask_adjustments(part_type, device_class))
        return refuse(element);
    // Their silicon-id step selects the record of the first usable parameter
    // set, and the 7000AE placements divide the array among its logic array
    // blocks: a device whose records lack either cannot be written.
    if (device_class == SVF_OLVAN7000_MODE || device_class == SVF_OLVAN7000AE_MODE ||
        device_class == SVF_LCV_MODE) {
        unsigned record = 0;
        // The lookup needs somewhere to put its results, but only its success counts here; the
        // record number and the values are dropped.
        unsigned short* values = nullptr;
        unsigned n_values = 0;
        if (!find_usable_parameter_set(info, &record, &values, &n_values)) return refuse(element);
        if (device_class == SVF_OLVAN7000AE_MODE && d->m_n_labs_in_device == 0) return refuse(element);
    }

    switch (device_class) {
        case SVF_OLVAN7000AE_MODE:
            // A 7000B design may have a companion file with the same base name in the same
            // directory: for top.pof it is top.ips. A missing companion is accepted, while one
            // that exists but cannot be read fails the scan.
            if (family == DEV_FAMILY_OLVAN7000B && !element->get_path().empty()) {
                const FIO_PATH ips(element->get_path().full_directory() + element->get_path().base() + ".ips");
                if (FIO_FILE_SYSTEM::exists(ips) && !element->read_ips_file(ips)) return false;
            }
            has_olvan7000ae = true;
            // Both algorithm switches come from the file's settings and not from the device, so
            // they are the same whichever family of this class set them.
            use_7000b_algorithm = !m_settings.use_ai_for_olvan7000b;
            use_rev0_7000ae_algorithm = m_settings.use_rev0_7000ae;
            *h = static_cast<uint32_t>(d->m_n_adsr_bits);
            break;
        case SVF_OLVAN7000_MODE: {
            has_olvan7000 = true;
            // Part types 685 and 698 to 701 take their length from m_n_adsr_bits, the others of
            // this class from m_n_wlsr_bits. Part type 700 therefore uses the first field and 702
            // the second.
            const bool adsr = part_type == 685 || (part_type >= 698 && part_type <= 701);
            *h = static_cast<uint32_t>(adsr ? d->m_n_adsr_bits : d->m_n_wlsr_bits);
            break;
        }
        case SVF_LCV_MODE:
            has_lcv = true;
            *h = static_cast<uint32_t>(d->m_n_adsr_bits);
            break;
        case SVF_RENDLE_MODE: {
            if (!rendle_image_fits(element)) return refuse(element);
            // The shift register size is a signed value and is raised to at least 0 before the
            // cast below, because a negative one would turn into a huge unsigned length.
            has_rendle = true;
            *h = static_cast<uint32_t>(std::max(0, first_record(info)->get_size_of_shift_register()));
            if (pgmio_rendle_jtag::security_requested(*element)) security_request[p] = 1;
            break;
        }
        case SVF_GALLOCH_MODE: {
            if (!galloch_columns_whole(info) || !galloch_record_served(element)) return refuse(element);
            has_galloch = true;
            *h = static_cast<uint32_t>(d->m_n_msrwl_bits);
            // The setting is a 32-bit mask indexed by the element's own chain position, not by p.
            // A value of 5 (binary 101) selects positions 0 and 2. The range test comes before the
            // shift, since shifting a 32-bit value by 32 or more is undefined.
            const int position = element->get_position();
            const bool by_setting = position >= 0 && position < 32 && ((m_settings.galloch_positions >> position) & 1u);
            const ZOD_AVOICE* device = element->get_device();
            if ((device != nullptr && ZOD_AVOICE_INDEX::is_rdl_galloch_device(device->get_name())) || by_setting) {
                // A device counts as die 1 by its name or by the setting, and as die 0 otherwise.
                // One chain can hold both kinds, in which case both flags are set and the later
                // steps run once for each die.
                has_galloch_1 = true;
                if (position >= 0 && static_cast<size_t>(position) < galloch_1_positions.size())
                    galloch_1_positions[static_cast<size_t>(position)] = true;
            } else {
                has_galloch_0 = true;
            }
            break;
        }
        default: {  // serial flash loader
            has_sfl = true;
            *h = static_cast<uint32_t>(d->m_n_adsr_bits);
            uint32_t count = 0;
            // A flash partition naming a cascade the loaders cannot serve
            // ("<device>*<n>" outside 2 to 3, or of another size) has no
            // flash device: posted by the lookup, then refused here.
            const ZOD_AVOICE* flash = element->get_asc_dev_info(count);
            if (flash == nullptr) return refuse(element);
            if (!sfl_check_loader(element)) return false;
            // These two times become the pulse widths of the loader pass: run_passes takes the
            // page time in microseconds as it is and multiplies the erase time in milliseconds by
            // 1000. The optional extra wait is added to the page time before that.
            pgmio_sfl_loader::flash_timings(static_cast<unsigned>(flash->get_die_type()), &m_flash_erase_ms, &m_flash_page_us);
            if (m_settings.sfl_page_wait_extra)
                m_flash_page_us += static_cast<uint32_t>(m_settings.sfl_page_wait_extra_us);
            break;
        }
    }
    return true;
}

// Prepares one position: it stores the records, adds the instruction length to the chain's total,
// settles who writes the device and allocates its data and mask rows. Rows allocated before a
// failure stay in the tables, where release_file_buffers finds them.
bool PGMIO_SVF::scan_device(PGM_CHAIN_ELEMENT* element, unsigned p) {
    PGMIO_PCF_INFO* info = element->get_pcf_info();
    // family_register_length reads the records through this table, so the entry has to be stored
    // before that call.
    tree_info_pp[p] = info;
    security_request[p] = 0;

    const ZOD_AVOICE* device = element->get_device();
    // Every position shifts its instruction register: a device without JTAG
    // information cannot be placed in the chain.
    if (device == nullptr || device->jtag_info() == nullptr) return refuse(element);
    m_ir_total += device->jtag_info()->ir_length();

    // An element without records and one whose records name no file are treated alike: the engine
    // is told so, and unless the engine handles the device it keeps the one-bit bypass length.
    const bool no_file = info == nullptr || info->get_pof_filename().empty();
    PGMALGO_ELEMENT* algo =
        m_engine->create_pgmalgo_element(element, convert_svfe_op_to_pgm_op_mask(svf_operation, blank_check_first),
                                         no_file);
    if (algo == nullptr) return false;
    // A non-empty map means the unified engine writes this device's vectors itself. The family
    // checks are then skipped and no family flag is set, so the device is served by the engine
    // pass near the end of run_passes.
    const bool engine_handled = !algo->get_engine_key_to_type_map()->empty();
    if (engine_handled) {
        uses_uni_engine = true;
        if (p < m_engine_positions.size()) m_engine_positions[p] = true;
    }
    pgmio_trace(2, "SVF current device at %d use_uni_engine = %d", p, static_cast<int>(engine_handled));

    uint32_t h = k_bypass_bits;
    if (engine_handled)
        h = algo->get_n_dr_bits();
    else if (!no_file && !family_register_length(element, p, &h))
        return false;

    // The total is the length of one data scan through the whole chain. A 176-bit SRAM device with
    // one bypassed neighbour gives 177 bits, so the shared buffers allocated later take 23 bytes.
    m_dr_total += h;
    m_dr_length[p] = h;
    m_dr_bytes[p] = bytes_of(h);
    m_dr_data[p] = new_zeroed<char>(m_dr_bytes[p]);
    m_dr_mask[p] = new_zeroed<char>(m_dr_bytes[p]);
    return m_dr_data[p] != nullptr && m_dr_mask[p] != nullptr;
}

// ---- create_output_file --------------------------------------------------

bool PGMIO_SVF::create_output_file(std::vector<PGM_CHAIN_ELEMENT*>* chain, std::string requested_frequency,
                                   const FIO_PATH& path) {
    // The file is built from the chain's images (and what is read here): it
    // carries those inputs to its commit (pgmio_mapped_inputs.h).
    FIO_TEMP_SOURCES sources;
    if (chain != nullptr) pgmio_chain_sources(*chain, sources);
    const FIO_TEMP_BUILT_FROM built_from(std::move(sources));
    // 1.-3. The file's state.
    m_flash_erase_ms = 0;
    // A default until the scan meets a serial flash loader, whose flash device then supplies its
    // own page time.
    m_flash_page_us = pgmio_sfl_loader::k_default_page_us;
    PGMIO_JTAG_UNI_ENGINE engine(path.text());
    engine.set_chain(chain);
    m_engine = &engine;
    // The writer object keeps these members between files, and the scan and the passes mostly just
    // raise them. A flag left over from an earlier file would write a pass for a family that this
    // chain does not contain.
    m_phase_silicon_id = m_phase_security = m_phase_bulk_erase = m_phase_7kae_data = m_phase_program_done = false;
    has_last_mask = false;
    last_mask.clear();
    last_mask_bits = 0;
    has_olvan7000 = has_olvan7000ae = has_lcv = has_sfl = has_sram_fpga = has_ekp = false;
    has_galloch = has_rendle = has_marrowick = has_ekp_marrowick = uses_uni_engine = false;
    has_galloch_0 = has_galloch_1 = false;
    m_sram_failed = false;
    m_ir_total = 0;
    m_dr_total = 0;

    // The settings are read once per file, so the header, the passes and the closing work from the
    // same values even if a preference changes meanwhile.
    m_settings = FILE_SETTINGS{};
    m_settings.regression = cfg_is_on("pgmio_regtest", false);
    m_settings.galloch_positions = static_cast<uint32_t>(cfg_get_int_value("pgm_rdl_galloch_position", 0));
    m_settings.sfl_program_cycle = cfg_get_int_value("svf_sfl_program_cycle", 0);
    m_settings.olvanii_background = cfg_is_on("olvanii_background_programming", false);
    m_settings.io_sag_workaround = cfg_is_on("PGM_ENABLE_OLVAN2_IO_SAG_WORKAROUND", true);
    m_settings.olvan10_background = cfg_is_on("olvan10_background_programming", false);
    m_settings.use_ai_for_olvan7000b = cfg_is_on("SVF_USE_AI_FOR_OLVAN7000B", false);
    m_settings.use_rev0_7000ae = cfg_is_on("SVF_7KAE_USE_REV0_PROG_ALG", false);
    m_settings.sfl_page_wait_extra = cfg_user_ini_is_on(84);
    m_settings.sfl_page_wait_extra_us = cfg_get_user_ini_int_value(85);

    // 4. The chain with the dummy one-bit devices; the caller's masks and
    // chain come back on every way out.
    MASK_KEEPER masks(chain);
    // A separate pointer is handed over for the dummy devices, so the parameter chain still names
    // the caller's chain, which the secrets check below uses.
    std::vector<PGM_CHAIN_ELEMENT*>* written = chain;
    PGMIO_JAM::get_device_chain_with_dummy_jtag_bit(written);
    m_device_chain = written;
    FILE_SCOPE scope(this, written);
    // A null chain is replaced by an empty vector so that the loops below run zero times;
    // initial_check reports the failure, because m_device_chain is null then.
    std::vector<PGM_CHAIN_ELEMENT*> none;
    std::vector<PGM_CHAIN_ELEMENT*>& elements = written != nullptr ? *written : none;

    // 5. The chain check.
    bool r = initial_check();

    // 6. The frequency.
    if (r) {
        std::string maximum;
        get_max_tck_frequency(m_device_chain, &maximum);
        r = check_tck_frequency(requested_frequency, maximum);
    }
    if (r) {
        // The tables can be sized only now, since initial_check is what counts n_files.
        tree_info_pp = new_zeroed<PGMIO_PCF_INFO*>(n_files);
        r = tree_info_pp != nullptr;
    }

    // 7. Die-1 Galloch positions by chain position.
    size_t n_positions = elements.size();
    // The table is indexed by the elements' own positions, which may run past the number of
    // elements: a position of 7 needs eight entries even in a chain of three.
    for (PGM_CHAIN_ELEMENT* element : elements)
        if (element->get_position() >= 0) n_positions = std::max<size_t>(n_positions, element->get_position() + 1u);
    galloch_1_positions.assign(n_positions, false);

    // 8. Per-position tables.
    if (r) {
        const size_t n = n_files;
        m_column_data = new_zeroed<unsigned int*>(n);
        m_column_mask = new_zeroed<unsigned int*>(n);
        m_column_start_row = new_zeroed<unsigned int>(n);
        m_column_n_words = new_zeroed<unsigned int>(n);
        column_read_pp = new_zeroed<uint32_t*>(n);
        device_dr_data_pp = new_zeroed<char*>(n);
        m_dr_data = new_zeroed<char*>(n);
        m_dr_mask = new_zeroed<char*>(n);
        m_dr_length = new_zeroed<unsigned int>(n);
        security_request.assign(n, 0);
        m_dr_bytes.assign(n, 0);
        m_engine_positions.assign(n, false);
        // One test after all the allocations is enough: whatever was obtained before a failure is
        // already in the members and is freed by FILE_SCOPE.
        r = m_column_data && m_column_mask && m_column_start_row && m_column_n_words && column_read_pp &&
            device_dr_data_pp && m_dr_data && m_dr_mask && m_dr_length;
    }

    // 9. The device scan.
    for (size_t k = 0; r && k < elements.size(); ++k) r = scan_device(elements[k], n_files - 1 - static_cast<unsigned>(k));

    // 10. The chain-wide images.
    if (r) {
        // Two 10-bit instruction registers make 20 bits, which is raised to 60 and takes 8 bytes.
        // A chain above 60 bits keeps its true length.
        m_ir_size = std::max(m_ir_total, k_min_ir_bits);
        m_ir_buffer = new_zeroed<unsigned char>(bytes_of(m_ir_size));
        m_shared_dr_bytes = bytes_of(m_dr_total);
        m_dr_buffer = new_zeroed<unsigned char>(m_shared_dr_bytes);
        m_dr_buffer2 = new_zeroed<unsigned char>(m_shared_dr_bytes);
        m_fill_ones = new_zeroed<char>(m_shared_dr_bytes);
        m_fill_zero = new_zeroed<char>(m_shared_dr_bytes);
        if (m_fill_ones != nullptr) std::memset(m_fill_ones, 0xFF, m_shared_dr_bytes);
        r = m_ir_buffer && m_dr_buffer && m_dr_buffer2 && m_fill_ones && m_fill_zero;
    }

    // 11.-14. The file, under a temporary name beside the target, committed
    // only when complete; any failure leaves the target as it was.
    if (r) {
        // This holds the target's path. The temporary name is made by FIO_TEMP_OUTPUT from it, so
        // error messages built from this member name the file the user asked for.
        tmp_fname = path.fullpath();
        std::unique_ptr<FIO_TEMP_OUTPUT> output;
        if (m_test_stream == nullptr) {
            // Key-programming vectors carry the key bits in clear: owner-only.
            output = std::make_unique<FIO_TEMP_OUTPUT>(tmp_fname,
                                                       pgmio_output_file_mode(pgmio_chain_carries_secrets(chain)));
            m_open_fd = output->fd();
        }
        // With a test stream there is no output object, and the missing descriptor is not an
        // error.
        if (output != nullptr && m_open_fd < 0) {
            pgmio_post_file_io_error(tmp_fname, *output);
            r = false;
        } else {
            r = open_output_file();
        }
        if (r) r = run_passes();
        if (r) write_closing();
        // The closing's IOCSR reload can find a device without IOCSR data.
        if (m_sram_failed) r = false;
        if (r && m_test_stream == nullptr) {
            // The order matters. Pending text goes into the stream, the stream is flushed and
            // checked, then closed and checked again, because closing can fail too. Only then does
            // the commit replace the target, so an incomplete file does not take its place.
            flush_text();
            ofs.flush();
            const bool written_ok = ofs.good();
            ofs.close();
            if (!written_ok || ofs.fail() || !output->commit()) {
                pgmio_post_file_io_error(tmp_fname);
                r = false;
            }
        }
        // On a failed run the stream is still open here. It is closed while output, which owns the
        // descriptor it was opened on, still exists.
        if (ofs.is_open()) ofs.close();
    }

    // 15. Release: `scope` and `masks`.
    return r;
}

bool PGMIO_SVF::initial_check() {
    // Elements are counted as they pass, dummy devices included, and this count sizes the
    // per-position tables. On failure it may cover just part of the chain, which does no harm
    // because no table has been allocated by then.
    n_files = 0;
    bool r = true;
    bool any_file = false;
    if (m_device_chain == nullptr) return false;
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        FIO_PATH input = element->get_path();
        std::string ext = input.extension();
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can have for non-ASCII letters. A file named TOP.POF gives ".pof",
        // and an element without a file gives ".", which is accepted.
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ext = "." + ext;
        const bool accepted = ext == "." || ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_POF) ||
                              ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_SOF) ||
                              ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_JIC) ||
                              ext == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_EKP);
        if (!accepted) {
            pgmio_post(pgmio_msg_e_unsupported_file_extension(input.fullpath()));
            return false;
        }
        ++n_files;
        const ZOD_AVOICE* device = element->get_device();
        if (device != nullptr && static_cast<unsigned>(device->get_die_type()) == 322) {
            r = refuse(element);
        } else if (element->is_sfl() && element->get_sec_device(0) == nullptr) {
            pgmio_post(pgmio_msg_e_device_has_no_jamsvf_support(element->get_child_user_display_name(0)));
            r = false;
        } else if (device != nullptr && device->get_info() != nullptr && device->get_info()->use_sdm &&
                   element->get_operation_mask() != 0) {
            // Such a device is refused only when its operation mask is non-zero, so one that takes
            // no part may still sit in the chain.
            pgmio_post(pgmio_msg_e_svf_not_supported_for_sdm_device(device_name(element)));
            r = false;
        }
        // One element with a file is enough. A chain where nothing has a path would produce a file
        // that does nothing, and it is reported as having no programming file.
        if (!input.empty()) any_file = true;
        if (!r) return false;
    }
    if (!any_file) {
        pgmio_post(pgmio_msg_e_no_programming_file());
        return false;
    }
    return true;
}

// ---- header and ISP entry ----------------------------------------------------

void PGMIO_SVF::write_legal_msg(const char* prefix) {
    // The regression setting leaves out the legal text here and the version, file paths and dates
    // in write_header, all of which would differ between machines or builds.
    if (m_settings.regression) return;
    out() << gen_get_legal_text(prefix);
}

// Lines starting with an exclamation mark are SVF comments, the USERCODE and CHECKSUM notes
// included, so a player ignores them. Devices and codes are listed in chain order, not in the
// reversed order of the per-position tables.
void PGMIO_SVF::write_header() {
    std::ostream& o = out();
    write_legal_msg("!");
    o << "!\n";
    if (!m_settings.regression) {
        o << "!Tessaly Zenit SVF converter " << ver_get_version() << "\n!\n";
        unsigned number = 0;
        for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
            ++number;
            o << "!Device #" << number << ": " << device_name(element);
            PGMIO_PCF_INFO* info = element->get_pcf_info();
            std::string when;
            std::string file;
            // The date doubles as the sign that the file could be found: an image that was loaded
            // but whose file no longer answers the status call is listed as having no programming
            // file.
            if (info != nullptr && info->is_obj_loaded() && !info->get_pof_filename().empty()) {
                file = info->get_pof_filename().fullpath();
                FIO_STAT stat;
                if (FIO_FILE_SYSTEM::status(FIO_PATH(file), &stat)) when = gen_format_date_and_time(stat.modify_time);
            }
            if (when.empty())
                o << " - no programming file\n";
            else
                o << " - " << file << " " << when << "\n";
        }
    }
    o << "!\n";

    std::string codes;
    std::string sums;
    bool any_image = false;
    bool any_sum = false;
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        // Both lists grow by one entry per element, and codes gets at least a "-" each time, so
        // testing codes alone puts the separators right in both.
        if (!codes.empty()) {
            codes += ", ";
            sums += ", ";
        }
        const bool image = element->get_bitfield() != nullptr && !element->get_path().empty();
        any_image = any_image || image;
        // An image's user code is printed whatever its value; "-" only
        // without an image.
        codes += image ? hex8(header_user_code(element)) : "-";
        const uint32_t sum = element->get_checksum(true);
        any_sum = any_sum || sum != 0;
        sums += hex_or_dash(sum);
    }
    if (any_image) o << "!NOTE \"USERCODE\" \"" << codes << "\";\n";
    o << "!\n";
    o << "!NOTE \"CHECKSUM\" \"" << sums << "\";\n";
    o << (any_sum ? "!\n!\n!\n" : "!\n!\n");
    char frequency[64];
    // The format keeps three significant digits: 10 MHz is written as 1.00E+07 and 25 MHz as
    // 2.50E+07.
    std::snprintf(frequency, sizeof frequency, "FREQUENCY %.2E HZ;\n", static_cast<double>(tck_frequency));
    o << frequency << "!\n!\n!\n";
    // These statements set the resting states for the scans that follow: data scans end in IDLE
    // and instruction scans in IRPAUSE until another statement changes that.
    o << "TRST ABSENT;\nENDDR IDLE;\nENDIR IRPAUSE;\nSTATE IDLE;\n";
}

bool PGMIO_SVF::open_output_file() {
    if (m_test_stream == nullptr) {
        // The stream is opened on the descriptor and not by name, so the text goes to the
        // temporary file.
        ofs.open(m_open_fd, false);
        if (!ofs.is_open()) {
            pgmio_post_file_io_error(tmp_fname);
            return false;
        }
    }
    write_header();

    bool r = true;
    // Marks the scans below as ISP transitions. It must be off again before the passes start, and
    // it is cleared ahead of the failure return as well.
    m_phase_7kae_data = true;
    if (has_olvan7000) {
        svf_mode = SVF_OLVAN7000_EXIT_MODE;
        load_ir(pgmio_7k_jtag::k_isp_enter, pgmio_7k_jtag::k_isp_settle_us);
    }
    if (has_olvan7000ae) {
        svf_mode = SVF_OLVAN7000AE_MODE;
        // The clamp values are scanned in before the ISP entry, and if they cannot be made the
        // entry is not written. The later families test r for the same reason, so nothing more is
        // added after a failure.
        r = create_clamp_vector();
        if (r) load_ir(pgmio_7kae_jtag::k_isp_enter, pgmio_7kae_jtag::k_isp_settle_us);
    }
    if (r && has_lcv) {
        svf_mode = SVF_LCV_MODE;
        load_ir(pgmio_lcv_jtag::k_enter_isp, pgmio_lcv_jtag::k_isp_wait_us);
    }
    if (r && has_rendle) {
        // The background choice holds for the whole chain, because one entry instruction serves
        // its devices: the setting or a single participating element asking for it is enough.
        // write_closing works it out again by the same rule, and the two must agree or the exit
        // would not match the entry.
        bool background = m_settings.olvanii_background;
        svf_mode = SVF_RENDLE_MODE;
        auto is_olvanii = [](PGM_CHAIN_ELEMENT* e) {
            const int family = family_of(e->get_device());
            return (family == DEV_FAMILY_RENDLE || family == DEV_FAMILY_OLVANV) && !e->get_path().empty();
        };
        if (!background && m_settings.io_sag_workaround) {
            std::vector<bool> preloaded;
            const uint64_t m = pgmio_rendle_jtag::io_sag_bits(*m_device_chain, &preloaded);
            // The masks are narrowed to the devices that need the preload just for this clamp
            // sequence; the loop further down sets them again for the ISP entry.
            for (size_t k = 0; k < m_device_chain->size(); ++k)
                (*m_device_chain)[k]->set_operation_mask(preloaded[k] ? 1 : 0);
            if (m != 0) {
                load_ir(pgmio_rendle_jtag::k_clamp, pgmio_rendle_jtag::k_clamp_settle_us);
                // The scan is built by hand: m bits, all ones, go out as one data statement after
                // the clamp instruction, and BYPASS follows. When m is 0 no device needs it and
                // nothing is written.
                std::vector<char> ones(bytes_of(m), static_cast<char>(0xFF));
                create_statement(SVFE_SDR, m, ones.data(), nullptr, nullptr, nullptr, nullptr);
                load_ir(pgmio_rendle_jtag::k_bypass, pgmio_rendle_jtag::k_isp_settle_us);
            }
        }
        for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
            e->set_operation_mask(is_olvanii(e) ? 1 : 0);
            if (is_olvanii(e) && e->get_back_ground_prog()) background = true;
        }
        if (!background) r = create_clamp_vector();
        if (r)
            load_ir(background ? pgmio_rendle_jtag::k_enter_isp_background : pgmio_rendle_jtag::k_enter_isp,
                    pgmio_rendle_jtag::k_isp_settle_us);
    }
    if (r && has_marrowick) {
        svf_mode = SVF_MARROWICK_MODE;
        read_marrowick_idcode();
        bool background = m_settings.olvan10_background;
        // Counts the participating devices for verify_mk_fid, which runs once the ISP entry has
        // been loaded.
        unsigned count = 0;
        for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
            const bool mark = e->is_marrowick(false) && !e->get_path().empty();
            e->set_operation_mask(mark ? 1 : 0);
            if (mark) {
                ++count;
                if (e->get_back_ground_prog()) background = true;
            }
        }
        if (!background) r = create_clamp_vector();
        if (r) {
            load_ir(background ? pgmio_marrowick_jtag::k_enter_isp_background : pgmio_marrowick_jtag::k_enter_isp,
                    pgmio_marrowick_jtag::k_long_settle_us);
            verify_mk_fid(count);
        }
    }
    // The GALLOCH entry is written by its pass (enter_galloch_isp).
    m_phase_7kae_data = false;
    if (!r) return false;
    if (m_test_stream == nullptr) {
        // The text so far is pushed out and checked, so a full disk is reported here and not after
        // the long passes.
        flush_text();
        if (!ofs.good()) {
            pgmio_post_file_io_error(tmp_fname);
            return false;
        }
    }
    return true;
}

// The GALLOCH devices' ISP entry: pending configuration, then the ISC
// entry (with the handshake read when programming). It is written right
// before the GALLOCH pass rather than with the other entries of the
// header: the pass opens with a data scan (the word-line selection) into
// the register the entry's last instruction selects, and a pass between
// them (OLVAN7000, SRAM, serial flash loader, OLVAN7000AE, LCV) would load
// BYPASS into the GALLOCH device with its instruction scans. Written with
// the header's state (ISP transition, column 0) so that a chain with no
// such pass gets the same scans as when the entry closed the header.
void PGMIO_SVF::enter_galloch_isp() {
    m_phase_7kae_data = true;
    column_address = 0;
    svf_mode = SVF_GALLOCH_MODE;
    if (has_galloch_0) load_ir(pgmio_galloch_jtag::k_enter_isp, 1000);
    if (has_galloch_1) load_galloch_ir(pgmio_galloch_jtag::k_enter_isp, 1000, nullptr, false);
    if (svf_operation != SVFE_OP_PROGRAM) {
        if (has_galloch_0) load_ir(68, 5);
        if (has_galloch_1) load_galloch_ir(68, 5, nullptr, false);
    } else {
        // The flag is raised just for the handshake scans and lowered after the loop; other scans
        // keep their settling time.
        skip_settle = true;
        for (unsigned die = 0; die < 2; ++die) {
            if (die == 0 ? !has_galloch_0 : !has_galloch_1) continue;
            if (die == 0)
                load_ir(68, 5);
            else
                load_galloch_ir(68, 5, nullptr, false);
            // A position starts as one bypass bit with a zero mask, so nothing is compared there.
            // A participating device of the current die gets two bits instead: it sends binary 01
            // and expects 10 with mask 11, so both returned bits are checked.
            std::vector<unsigned> bits(n_files, 1);
            std::vector<unsigned char> tdi(n_files, 0), expected(n_files, 0), mask(n_files, 0);
            std::vector<char*> tdi_p(n_files), expected_p(n_files), mask_p(n_files);
            for (unsigned p = 0; p < n_files; ++p) {
                // Position 0 is the device nearest TDO and thus the last chain element: in a chain
                // of three, p = 0 reads element 2.
                PGM_CHAIN_ELEMENT* e = (*m_device_chain)[n_files - 1 - p];
                const int position = e->get_position();
                const bool die_1 = position >= 0 && static_cast<size_t>(position) < galloch_1_positions.size() &&
                                   galloch_1_positions[static_cast<size_t>(position)];
                if (family_of(e->get_device()) == DEV_FAMILY_GALLOCH && die_1 == (die == 1) &&
                    pgmio_pcf_data_get_device_parameter(p, static_cast<int>(column_address), 0) > 1) {
                    bits[p] = 2;
                    tdi[p] = 0x1;
                    expected[p] = 0x2;
                    mask[p] = 0x3;
                }
                // The pointers lead into the local vectors, which are not resized after this, so
                // they stay valid for the swap_dr call.
                tdi_p[p] = reinterpret_cast<char*>(&tdi[p]);
                expected_p[p] = reinterpret_cast<char*>(&expected[p]);
                mask_p[p] = reinterpret_cast<char*>(&mask[p]);
            }
            swap_dr(bits.data(), tdi_p.data(), expected_p.data(), mask_p.data(), nullptr);
        }
        skip_settle = false;
    }
    m_phase_7kae_data = false;
}

// Builds one boundary-scan vector per position for the devices of the family in svf_mode and scans
// them in behind the clamp instruction. svf_mode must therefore be set before the call. Without a
// qualifying device it writes nothing and succeeds.
bool PGMIO_SVF::create_clamp_vector() {
    // The loop below clears masks of devices without a clamp. They are put back on return, because
    // the caller loads its ISP entry next and needs the marks it set itself.
    MASK_KEEPER masks(m_device_chain);
    const unsigned n = n_files;
    auto qualifies = [&](PGM_CHAIN_ELEMENT* e) -> PGM_JTAG_BSR* {
        PGM_JTAG_BSR* bsr = e->get_jtag_bsr();
        if (bsr == nullptr || !bsr->use_isp_clamp()) return nullptr;
        const int family = family_of(e->get_device());
        const bool match =
            (svf_mode == SVF_OLVAN7000AE_MODE &&
             one_of(family, {DEV_FAMILY_OLVAN3000A, DEV_FAMILY_OLVAN7000AE, DEV_FAMILY_OLVAN7000B})) ||
            (svf_mode == SVF_RENDLE_MODE && one_of(family, {DEV_FAMILY_RENDLE, DEV_FAMILY_OLVANV})) ||
            (svf_mode == SVF_MARROWICK_MODE && family == DEV_FAMILY_MARROWICK);
        return match ? bsr : nullptr;
    };

    // A chain can call this once for each of three families, so vectors left from an earlier call
    // are freed before new ones are made.
    for (unsigned p = 0; clamp_vector != nullptr && p < n; ++p) release(clamp_vector[p]);
    release(clamp_vector);
    release(n_clamp_bits);
    clamp_vector = new char*[n == 0 ? 1 : n]();
    n_clamp_bits = new uint32_t[n == 0 ? 1 : n]();
    uint64_t total = 0;
    for (unsigned p = 0; p < n; ++p) {
        PGM_JTAG_BSR* bsr = qualifies((*m_device_chain)[n - 1 - p]);
        // A qualifying device needs three bits per boundary cell, another position its single
        // bypass bit. With 100 cells and two bypassed devices the scan has 302 bits.
        n_clamp_bits[p] = bsr != nullptr ? 3u * bsr->n_bsr_cells() : 1u;
        clamp_vector[p] = new char[bytes_of(n_clamp_bits[p])]();
        total += n_clamp_bits[p];
    }

    bool r = true;
    // If no device qualifies, the total is exactly one bit per position, equal to n, and there is
    // nothing to clamp.
    if (total > n) {
        bool posted = false;
        for (unsigned p = 0; p < n; ++p) {
            PGM_CHAIN_ELEMENT* e = (*m_device_chain)[n - 1 - p];
            PGM_JTAG_BSR* bsr = qualifies(e);
            if (bsr == nullptr) {
                // In these two modes a device without a clamp is taken out for the duration of
                // this scan.
                if (svf_mode == SVF_RENDLE_MODE || svf_mode == SVF_MARROWICK_MODE) e->set_operation_mask(0);
                continue;
            }
            // The message is posted once for the file. The loop then goes on without building
            // vectors, and r being false keeps the clamp scan from being written.
            if (bsr->has_sample_and_sustain() && !posted) {
                pgmio_post(pgmio_msg_e_svf_cantsupport_sample());
                posted = true;
                r = false;
            }
            if (!r) continue;
            // Three bits per cell: input, output enable, output.
            PGM_BIT_ARRAY vector(n_clamp_bits[p], 0);
            bsr->make_bsr_vector(vector, false);
            if (vector.n_bits() % 3 != 0) SVF_INTERNAL_ERROR("(bit_vector.n_bits() % 3) == 0");
            // Copies no more than the row was allocated for, even if make_bsr_vector leaves the
            // array with another length.
            const uint32_t copied = std::min<uint32_t>(vector.n_bits(), n_clamp_bits[p]);
            if (copied != 0)
                PGM_BIT_ARRAY::copy_bits(reinterpret_cast<unsigned char*>(clamp_vector[p]), 0, vector.data(), 0,
                                         copied);
            if (svf_mode == SVF_MARROWICK_MODE) {
                const PGMIO_PCF_FILE_INFO* record = first_record(e->get_pcf_info());
                const PGMIO_JTAG_CONSTANTS* jtag = record != nullptr ? record->get_jtag_constants() : nullptr;
                if (jtag != nullptr) {
                    for (uint32_t index : {jtag->m_condone_index, jtag->m_nstatus_index}) {
                        // Two bits are cleared at each index, so the last one must still lie in
                        // the vector: in 300 bits an index of 298 is the highest allowed. The sum
                        // is made in 64 bits so that a very large index cannot wrap round and
                        // pass.
                        if (static_cast<uint64_t>(index) + 2 > n_clamp_bits[p]) SVF_INTERNAL_ERROR("clamp index");
                        PGM_BIT_ARRAY::fill_bits(reinterpret_cast<unsigned char*>(clamp_vector[p]), index, 2, false);
                    }
                }
                // Keeps the vectors after this call, because write_closing uses them for the
                // start-up vector once the devices have left ISP.
                keep_clamp = true;
            }
        }
        if (r) {
            load_ir(svf_mode == SVF_OLVAN7000AE_MODE ? pgmio_7kae_jtag::k_clamp : 5, 5);
            // The clamp scan may be longer than the chain's data registers.
            unsigned char* saved_buffer = m_dr_buffer;
            // load_dr works through m_dr_buffer and m_dr_total, so both are swapped for the scan.
            // A chain with 177 register bits and a 302-bit clamp gets a larger temporary buffer.
            // The originals have to be put back: the temporary one is freed at the end of this
            // block, and release_file_buffers frees the member later.
            const unsigned saved_total = m_dr_total;
            std::unique_ptr<unsigned char[]> larger;
            if (total > m_dr_total) {
                larger.reset(new unsigned char[bytes_of(total)]());
                m_dr_buffer = larger.get();
                m_dr_total = static_cast<unsigned>(total);
            }
            load_dr(n_clamp_bits, clamp_vector, nullptr);
            m_dr_buffer = saved_buffer;
            m_dr_total = saved_total;
        }
    }
    if (!keep_clamp) {
        for (unsigned p = 0; p < n; ++p) release(clamp_vector[p]);
        release(clamp_vector);
        release(n_clamp_bits);
    }
    return r;
}

// ---- passes ---------------------------------------------------------------

unsigned PGMIO_SVF::count_columns() {
    // The result is the largest column count among the participating devices, so arrays of 80 and
    // 128 columns give 128. Positions whose selected record is missing are passed over, and with
    // no participant the count is 0.
    unsigned columns = 0;
    column_address = 0;
    for (unsigned p = 0; p < n_files; ++p) {
        if (pgmio_pcf_data_get_device_parameter(p, -1, 0) <= 1) continue;
        PGMIO_PCF_INFO* info = tree_info_pp[p];
        std::vector<PGMIO_PCF_MAPPED_DATA*>* mapped = info != nullptr ? info->get_mapped_tree() : nullptr;
        const unsigned selected = info != nullptr ? info->get_device_tree() : 0;
        if (mapped == nullptr || selected >= mapped->size() || (*mapped)[selected] == nullptr) continue;
        columns = std::max(columns, (*mapped)[selected]->m_n_columns);
    }
    return columns;
}

bool PGMIO_SVF::run_passes() {
    // Zeroing n_columns matters for the passes that do not count columns, which would otherwise
    // inherit the count of the pass before. It also means start has to run before n_columns is
    // set.
    auto start = [&](uint32_t mode) {
        svf_mode = mode;
        column_address = 0;
        n_columns = 0;
    };
    auto taking_part = [&](unsigned p) { return pgmio_pcf_data_get_device_parameter(p, -1, 0) > 1; };

    if (has_olvan7000) {
        PULSE_KEEPER pulses(*this);
        start(SVF_OLVAN7000_MODE);
        n_columns = count_columns();
        if (!create_vectors()) return false;
    }
    if (has_sram_fpga && !skip_sram_configuration) {
        PULSE_KEEPER pulses(*this);
        // The SRAM step runs under two modes in turn, and start is called again so that the second
        // begins from column 0.
        start(SVF_MARROWICK_MODE);
        program_mk_trenn_data();
        start(SVF_TRENN_MODE);
        intosc_bypass(false);
        generate_trenn_data();
        // The other results of this pass do not count; an element whose
        // configuration data could not be built fails the file.
        if (m_sram_failed) return false;
    }
    if (has_sfl) {
        PULSE_KEEPER pulses(*this);
        start(SVF_SFL_MODE);
        // The wait is the longer of the flash's page time and the user's cycle setting: 700
        // against 1000 gives 1000. A negative setting counts as 0, since cast to unsigned it would
        // win with a huge value. The erase time is scaled to microseconds here, while the
        // OLVAN7000AE pass uses milliseconds.
        program_pulse = std::max<uint32_t>(m_flash_page_us, static_cast<uint32_t>(std::max(0, m_settings.sfl_program_cycle)));
        erase_pulse = m_flash_erase_ms * 1000u;
        min_wait = 0;
        if (!create_vectors()) return false;
        // The loader is told to finish only after its vectors are written, with the instruction
        // that belongs to the loader type in use.
        reset_sfl_enhanced_multi_device();
        if (m_sfl_enhanced_ip)
            sfl_enhanced_load_asc_instruction(pgmio_sfl_loader::enhanced::k_end);
        else
            load_asc_instruction(pgmio_sfl_loader::k_exit);
    }
    if (has_olvan7000ae) {
        PULSE_KEEPER pulses(*this);
        start(SVF_OLVAN7000AE_MODE);
        program_pulse = pgmio_7kae_jtag::k_program_pulse_ms;
        erase_pulse = pgmio_7kae_jtag::k_erase_pulse_ms;
        n_columns = count_columns();
        // One program pulse serves the whole pass, so a single participating part that needs the
        // long pulse sets it for the others too.
        for (unsigned p = 0; p < n_files; ++p) {
            const unsigned part = tree_info_pp[p] != nullptr ? static_cast<unsigned>(tree_info_pp[p]->get_part_type()) : 0;
            if (taking_part(p) && pgmio_7kae_jtag::long_program_pulse(part))
                program_pulse = pgmio_7kae_jtag::k_long_program_pulse_ms;
        }
        if (!create_vectors()) return false;
    }
    if (has_lcv) {
        PULSE_KEEPER pulses(*this);
        start(SVF_LCV_MODE);
        for (unsigned p = 0; p < n_files; ++p) {
            if (!taking_part(p)) continue;
            program_pulse = pgmio_lcv_jtag::program_pulse_us(programming_voltage, program_pulse);
            erase_pulse = pgmio_lcv_jtag::erase_ms(programming_voltage, erase_pulse);
        }
        n_columns = count_columns();
        if (!create_vectors()) return false;
    }
    if (has_galloch) {
        enter_galloch_isp();
        PULSE_KEEPER pulses(*this);
        start(SVF_GALLOCH_MODE);
        for (unsigned p = 0; p < n_files; ++p) {
            if (!taking_part(p)) continue;
            program_pulse = pgmio_galloch_jtag::program_pulse_us(program_pulse);
            erase_pulse = pgmio_galloch_jtag::erase_ms(erase_pulse);
        }
        n_columns = count_columns();
        if (!create_vectors()) return false;
    }
    if (has_rendle) {
        PULSE_KEEPER pulses(*this);
        start(SVF_RENDLE_MODE);
        program_pulse = pgmio_rendle_jtag::k_program_pulse_us;
        erase_pulse = pgmio_rendle_jtag::k_erase_pulse_ms;
        // Here k is the chain index and not the table position, so the records come from the
        // element itself. The column count is the bit count divided by 16, which is why another
        // register size is an internal error; 160000 bits give 10000 columns. The device with the
        // most columns decides.
        for (unsigned k = 0; k < n_files; ++k) {
            PGM_CHAIN_ELEMENT* e = (*m_device_chain)[k];
            const int family = family_of(e->get_device());
            const bool mark = (family == DEV_FAMILY_RENDLE || family == DEV_FAMILY_OLVANV) && !e->get_path().empty();
            e->set_operation_mask(mark ? 1 : 0);
            if (!mark) continue;
            // The position's own selected record.
            PGMIO_PCF_INFO* info = e->get_pcf_info();
            const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info != nullptr ? info->get_tree() : nullptr;
            const unsigned selected = info != nullptr ? info->get_device_tree() : 0;
            if (tree == nullptr || selected >= tree->size() || (*tree)[selected] == nullptr)
                SVF_INTERNAL_ERROR("shift_reg_size == 16");
            const PGMIO_PCF_FILE_INFO* record = (*tree)[selected];
            if (record->get_size_of_shift_register() != 16) SVF_INTERNAL_ERROR("shift_reg_size == 16");
            n_columns = std::max<unsigned>(n_columns, static_cast<unsigned>(record->get_device_bit_count() / 16));
        }
        if (!create_vectors()) return false;
    }
    if (has_marrowick) {
        start(SVF_MARROWICK_MODE);
        if (!create_marrowick_vectors()) return false;
    }
    if (has_ekp_marrowick) {
        start(SVF_EKP_MARROWICK_MODE);
        read_marrowick_idcode();
        generate_ekp_marrowick_data();
        read_marrowick_idcode();
    }
    if (has_ekp) {
        start(SVF_EKP_MODE);
        generate_ekp_data();
    }
    if (uses_uni_engine) {
        // The engine writes straight into the file stream. The text collected so far must be
        // flushed first or it would land behind the engine's statements, and a test stream, which
        // has no file, cannot be used.
        if (m_test_stream != nullptr) SVF_INTERNAL_ERROR("ofs");
        flush_text();
        ofs.flush();
        if (!m_engine->svf_create_vectors(&ofs, static_cast<long>(tck_frequency))) return false;
        // The engine wrote its own statements into the stream: what a player
        // now remembers of RUNTEST states and masks is theirs, so the next
        // statements are written in full.
        last_run_state.clear();
        last_end_state.clear();
        has_last_mask = false;
        last_mask.clear();
        last_mask_bits = 0;
    }
    return true;
}

// Shared by the passes of the record-based classes, which set svf_mode, the pulses and the column
// count first. The silicon id is checked before anything else is written, and a failure there ends
// the pass. SVFE_OP_THIRD stops after that check; verification continues below the switch.
bool PGMIO_SVF::create_vectors() {
    m_phase_bulk_erase = false;
    verify_margin = 1;
    if (!create_silicon_id_vectors()) return false;
    if (svf_mode == SVF_SFL_MODE && m_sfl_enhanced_ip) sfl_enable_4byte_addressing(true, false, -1);
    switch (svf_operation) {
        case SVFE_OP_PROGRAM: return create_program_vectors();
        case SVFE_OP_THIRD: return true;
        case SVFE_OP_VERIFY: break;
        default: SVF_INTERNAL_ERROR("create_vectors");
    }
    char line[] = "";
    for (int i = 0; i < 3; ++i) create_statement(SVFE_COMMENT, line);
    char verify[] = "VERIFY";
    create_statement(SVFE_COMMENT, verify);
    for (int i = 0; i < 3; ++i) create_statement(SVFE_COMMENT, line);
    if (svf_mode != SVF_GALLOCH_MODE) return create_verify_vectors();
    bool r = false;
    // The two dies are verified one after the other, with current_galloch telling the verify steps
    // which die they work on. For die 1 the sequence is bracketed by instructions 68 and 74.
    if (has_galloch_0) {
        current_galloch = 0;
        char die0[] = "GALLOCH 0";
        create_statement(SVFE_COMMENT, die0);
        r = create_verify_vectors();
        galloch_check_status();
    }
    if (has_galloch_1) {
        current_galloch = 1;
        load_galloch_ir(68, 1, nullptr, true);
        char die1[] = "GALLOCH 1";
        create_statement(SVFE_COMMENT, die1);
        r = create_verify_vectors();
        galloch_check_status();
        load_galloch_ir(74, 1000, nullptr, true);
    }
    return r;
}

// ---- closing --------------------------------------------------------------

void PGMIO_SVF::write_closing() {
    // The exits use the same transition flag as the entries and follow the same family order.
    // Nothing is returned: a failure in the SRAM steps shows in m_sram_failed, which
    // create_output_file tests afterwards.
    m_phase_7kae_data = true;
    if (has_olvan7000) {
        svf_mode = SVF_OLVAN7000_EXIT_MODE;
        load_ir(pgmio_7k_jtag::k_isp_exit, pgmio_7k_jtag::k_isp_settle_us);
    }
    if (has_olvan7000ae) {
        svf_mode = SVF_OLVAN7000AE_MODE;
        load_ir(pgmio_7kae_jtag::k_isp_exit, pgmio_7kae_jtag::k_isp_settle_us);
    }
    // LCV and GALLOCH devices share one exit instruction, so a chain with both families gets a
    // single scan.
    if (has_lcv || has_galloch) {
        svf_mode = SVF_LCV_EXIT_MODE;
        load_ir(pgmio_lcv_jtag::k_exit_isp, pgmio_lcv_jtag::k_isp_wait_us);
    }
    if (has_rendle) {
        // Must come to the same answer as in open_output_file, so that the exit instruction fits
        // the entry that was used. The masks are set again because the passes in between have
        // changed them.
        bool background = m_settings.olvanii_background;
        svf_mode = SVF_RENDLE_MODE;
        for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
            const int family = family_of(e->get_device());
            const bool mark = (family == DEV_FAMILY_RENDLE || family == DEV_FAMILY_OLVANV) && !e->get_path().empty();
            e->set_operation_mask(mark ? 1 : 0);
            if (mark && e->get_back_ground_prog()) background = true;
        }
        load_ir(background ? pgmio_rendle_jtag::k_exit_isp_background : pgmio_rendle_jtag::k_exit_isp,
                pgmio_rendle_jtag::k_isp_settle_us);
    }
    if (has_marrowick) {
        bool background = m_settings.olvan10_background;
        svf_mode = SVF_MARROWICK_MODE;
        for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
            const bool mark = e->is_marrowick(false) && !e->get_path().empty();
            e->set_operation_mask(mark ? 1 : 0);
            if (mark && e->get_back_ground_prog()) background = true;
        }
        load_ir(background ? pgmio_marrowick_jtag::k_exit_isp_background : pgmio_marrowick_jtag::k_exit_isp,
                pgmio_marrowick_jtag::k_long_settle_us);
        // The start-up vector needs the clamp values kept by create_clamp_vector. None were made
        // for a background entry, nor when no device had an ISP clamp.
        if (!background && keep_clamp) create_marrowick_start_up_vector();
    }
    m_phase_7kae_data = false;
    if (!skip_sram_configuration) generate_trenn_startup_data();
    reconfigure_iocsr();
    // The counterpart of the call with false ahead of the SRAM configuration in run_passes.
    intosc_bypass(true);
    svf_mode = SVF_BYPASS_MODE;
    // 1023 is ten one bits; in JTAG the all-ones instruction is BYPASS, so the devices are left
    // with a one-bit register.
    load_ir(1023, 1000);
    out() << "STATE IDLE;\n";
}
