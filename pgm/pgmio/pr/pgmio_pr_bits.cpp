// Construction and destruction of the PR bitstream generator PGMIO_PR_BITS:
// the family routing of both constructors (direct flow for ORMANDV,
// ORMANDVGZ, WENDRALV and DRAVONV; the frame generator `bitgen` for
// WENDRAL10GX and CALDRITH; GENERIC through the setup constructor only), the
// developer settings cached as members, the embedded-RAM frame sets, the
// direct flow's work elements, converter and MLAB-mode mask, the PR id
// messages, and the construction status that keeps a problem of the user's
// files or settings from stopping the process.
//
// Callers: the PR command flows and the fault-injection contents construct
// and delete the object; every entry of the class asks
// check_construction_status() first.
#include <boost/format.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bitgen/bitgen.h"
#include "heapkit/heapkit.h"
#include "partnames/partnames.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_f2p_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_mask_data_sys.h"
#include "prefstore/prefstore.h"

namespace {

// An id list of this many words or more does not fit the id header (it
// must stay below the PAD_6 word count).
constexpr size_t k_max_prpof_id_words = 43;
// The write count of a GENERIC device, which has no programming data.
constexpr uint32_t k_generic_write_count = 128;

// The id traces of the two constructors: id, overwritten id, list size,
// list word.
struct PR_ID_TRACES {
    const char* id;
    const char* user_id;
    const char* list_size;
    const char* list_word;
};
constexpr PR_ID_TRACES k_setup_id_traces = {"PRPOF ID is %d, 0x%08X", "User specified PRPOF ID is %d, 0x%08X",
                                            "Size of HPR PRPOF ID is %d", "HPR PRPOF ID list is %d, 0x%08X"};
constexpr PR_ID_TRACES k_element_id_traces = {
    "PMSF->RBF...PRPOF ID is %d, 0x%08X", "PMSF->RBF...User specified PRPOF ID is %d, 0x%08X",
    "PMSF->RBF...Size of HPR PRPOF ID is %d", "PMSF->RBF...HPR PRPOF ID is %d, 0x%08X"};

// The first programming-control record of the device, looked up under its
// lower-case control-file name; every PR-family device has one.
const PGMIO_PCF_FILE_INFO* first_pcf_record(const ZOD_AVOICE* device) {
    PGM_PCF_CONTAINER* container = device->get_pcf_info();
    PGMIO_PR_BITS_REQUIRE(container != nullptr, "device->get_pcf_info() != NULL");
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = container->get_pcf_file_info(stl_tolower_copy(device->get_pcf()));
    PGMIO_PR_BITS_REQUIRE(records != nullptr && !records->empty() && records->front() != nullptr,
                    "!pcf_file_info->empty()");
    return records->front();
}

const PGMIO_F2P_CONSTANTS* frame_constants(const PGMIO_PCF_FILE_INFO* record) {
    const PGMIO_F2P_CONSTANTS* constants = record->get_f2p_constants();
    PGMIO_PR_BITS_REQUIRE(constants != nullptr, "f2p_constants != NULL");
    return constants;
}

// Whether the die's debug name begins with `prefix`, letter case aside.
bool die_name_starts_with(const std::string& debug_name, const char* prefix) {
    const std::string lower = stl_tolower_copy(debug_name);
    return lower.rfind(stl_tolower_copy(prefix), 0) == 0;
}

std::string hex_id(uint32_t id) { return (boost::format("0x%08X") % id).str(); }

std::string hex_id_pair(uint32_t first, uint32_t second) {
    return (boost::format("0x%08X%08X") % first % second).str();
}

}  // namespace

bool PGMIO_PR_BITS::is_direct_family(DEV_FAMILY_ENUM family) {
    return family == DEV_FAMILY_ORMANDV || family == DEV_FAMILY_ORMANDVGZ || family == DEV_FAMILY_WENDRALV ||
           family == DEV_FAMILY_DRAVONV;
}

bool PGMIO_PR_BITS::is_named_generator_family(DEV_FAMILY_ENUM family) {
    return family == DEV_FAMILY_WENDRAL10GX || family == DEV_FAMILY_CALDRITH;
}

// ------------------------------------------------------------ constructors

// Both constructors free what they made when they stop (an allocation that
// fails, or an internal error where it throws instead of ending the
// process), since the destructor does not run for an unfinished object.
PGMIO_PR_BITS::PGMIO_PR_BITS(PGMIO_CCF* ccf) : m_ccf(ccf) {
    try {
        const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf->get_device_chain(0, 0);
        PGMIO_PR_BITS_REQUIRE(chain.size() == 1, "chain.size() == 1");
        m_element = chain.front();
        PGMIO_PR_BITS_REQUIRE(m_element != nullptr, "m_element != 0");
        const ZOD_AVOICE* device = m_element->get_device();
        PGMIO_PR_BITS_REQUIRE(device != nullptr, "device != NULL");
        m_output_path = ccf->get_output_file();

        m_pr_debug_encryption = true;
        m_use_compression = false;
        m_use_enhanced_compression = false;
        m_use_any_compression = false;
        m_use_encryption = m_element->encrypt_bitstream();
        m_configure_volatile_security_key = m_element->get_configure_volatile_security_key();

        const DEV_FAMILY_ENUM family = device->get_user_family_type();
        if (is_direct_family(family)) {
            init_direct_flow_for_setup();
        } else if (is_named_generator_family(family) || family == DEV_FAMILY_GENERIC) {
            init_fbgen_flow_for_setup();
        } else {
            PGMIO_PR_BITS_REQUIRE(false, "Unknown family for PR bitstream generation");
        }
        pgmio_trace(2, "pr_write_count is %d, 0x%08X", m_write_count, m_write_count);

        if (!m_use_encryption) {
            PGMIO_PR_BITS_REQUIRE(m_element->get_bitfield() != nullptr, "bitfield != NULL");
            if (read_prpof_ids(true)) post_prpof_id_messages();
        }
        m_vec_of_bv_list.reserve(3);
    } catch (...) {
        release_owned();
        throw;
    }
}

PGMIO_PR_BITS::PGMIO_PR_BITS(PGM_CHAIN_ELEMENT* element, PGMIO_CCF* ccf) : m_element(element), m_ccf(ccf) {
    try {
        PGMIO_PR_BITS_REQUIRE(m_element != nullptr, "m_element != 0");
        const ZOD_AVOICE* device = m_element->get_device();
        PGMIO_PR_BITS_REQUIRE(device != nullptr, "device != NULL");
        // A family without PR generation (GENERIC among them, which has no
        // programming-control data) is refused before its records are read.
        const DEV_FAMILY_ENUM family = device->get_user_family_type();
        const bool direct = is_direct_family(family);
        PGMIO_PR_BITS_REQUIRE(direct || is_named_generator_family(family), "Unknown family for PR bitstream generation");
        const PGMIO_PCF_FILE_INFO* record = first_pcf_record(device);
        m_redund = record->get_redundancy_info();
        m_output_path = ccf->get_output_file();
        PGMIO_PR_BITS_REQUIRE(m_element->get_bitfield() != nullptr, "bitfield != NULL");

        if (direct)
            init_direct_flow_for_element();
        else
            init_fbgen_flow_for_element();
        init_common_for_element();
    } catch (...) {
        release_owned();
        throw;
    }
}

PGMIO_PR_BITS::~PGMIO_PR_BITS() { release_owned(); }

// ------------------------------------------------------------ setup constructor's flows

void PGMIO_PR_BITS::init_direct_flow_for_setup() {
    const ZOD_AVOICE* device = m_element->get_device();
    const PGMIO_F2P_CONSTANTS* constants = frame_constants(first_pcf_record(device));
    m_parallel_frame_size = constants->m_parallel_frame_size;
    if (cfg_is_on("pgmio_display_pr_bitstream_framesize", false))
        pgmio_post(pgmio_msg_i_display_pr_bitstream_framesize(static_cast<int>(m_parallel_frame_size)));
    set_frame_layout(false);
    m_write_count = m_element->get_pr_write_count();
}

void PGMIO_PR_BITS::init_fbgen_flow_for_setup() {
    m_fbgen_flow = true;
    set_frame_layout(true);
    if (m_element->get_device()->get_user_family_type() == DEV_FAMILY_GENERIC) {
        m_write_count = k_generic_write_count;
        return;
    }
    // Only the frame generator's feedback sets these counts: an element
    // whose bitstream it did not build has none (and its write count is
    // not asked of the conversion engine).
    m_read_count = m_element->get_pr_read_count();
    if (m_read_count != 0) m_write_count = m_element->get_pr_write_count();
    if (m_read_count == 0 || m_write_count == 0) fail_construction(pgmio_msg_e_pr_mask_unfound());
}

// ------------------------------------------------------------ element constructor's flows

void PGMIO_PR_BITS::init_direct_flow_for_element() {
    const ZOD_AVOICE* device = m_element->get_device();
    const PGMIO_PCF_FILE_INFO* record = first_pcf_record(device);
    const PGMIO_F2P_CONSTANTS* constants = frame_constants(record);
    m_n_frames = constants->get_n_frames();
    m_parallel_frame_size = constants->m_parallel_frame_size;
    if (cfg_is_on("pgmio_display_pr_bitstream_framesize", false))
        pgmio_post(pgmio_msg_i_display_pr_bitstream_framesize(static_cast<int>(m_parallel_frame_size)));
    m_eram_locations = record->get_eram_locations();
    PGMIO_PR_BITS_REQUIRE(m_eram_locations != nullptr, "m_eram_locations != NULL");
    m_n_eram_locations = record->get_n_eram_locations();
    build_eram_frame_sets();
    set_frame_layout(false);
    m_use_scrub = m_ccf->get_use_scrub();
    m_write_count = m_element->get_pr_write_count();
    if (cfg_is_on("pgmio_display_pr_write_count", false))
        pgmio_post(pgmio_msg_i_display_pr_write_count(static_cast<int>(m_write_count)));

    m_pr_dont_use_two_phases_for_and_or = cfg_is_on("pgmio_pr_dont_use_two_phases_for_and_or", false);
    m_pr_allow_skips_within_lutrams = cfg_is_on("pgmio_pr_allow_skips_within_lutrams", false);
    m_pr_dont_apply_skip_ar_workaround = cfg_is_on("pgmio_pr_dont_apply_skip_ar_workaround", false);
    m_pr_skip_ar_workaround_additional_skip = cfg_get_int_value("pgmio_pr_skip_ar_workaround_additional_skip", 2);
    // The workaround skips right past the target and back left by this
    // amount: it must move the address register and stay on the device.
    if (!m_pr_dont_apply_skip_ar_workaround &&
        (m_pr_skip_ar_workaround_additional_skip < 1 ||
         static_cast<uint32_t>(m_pr_skip_ar_workaround_additional_skip) > m_n_frames)) {
        fail_setting("pgmio_pr_skip_ar_workaround_additional_skip",
                     std::to_string(m_pr_skip_ar_workaround_additional_skip),
                     "from 1 to " + std::to_string(m_n_frames) + ", the device's frame count");
    }

    m_sof_element = new PGM_CHAIN_ELEMENT(device);
    m_change_element = new PGM_CHAIN_ELEMENT(device);
    m_freeze_element = new PGM_CHAIN_ELEMENT(device);
    m_freeze_m20k_element = new PGM_CHAIN_ELEMENT(device);
    m_lutram_element = new PGM_CHAIN_ELEMENT(device);
    m_eram_element = new PGM_CHAIN_ELEMENT(device);
    m_initialized_eram_element = new PGM_CHAIN_ELEMENT(device);
    m_ram_powerdown_element = new PGM_CHAIN_ELEMENT(device);
    m_f2p = new PGMIO_F2P(device, m_element->get_user_display_name());
    m_mlab_mode_mask_array = new std::vector<uint8_t>(change_mask_bytes(), 0);
    m_f2p->generate_mlab_mode_mask_for_pr(m_mlab_mode_mask_array);
}

void PGMIO_PR_BITS::init_fbgen_flow_for_element() {
    const ZOD_AVOICE* device = m_element->get_device();
    m_fbgen_flow = true;
    m_fbgen_factory = fbgen_get_factory();
    PGMIO_PR_BITS_REQUIRE(m_fbgen_factory != nullptr, "m_fbgen_factory != NULL");
    m_fbgen = m_fbgen_factory->create();
    PGMIO_PR_BITS_REQUIRE(m_fbgen != nullptr, "m_fbgen != NULL");
    m_fbgen->set_family_name(device->get_family_pcf());
    m_fbgen->set_device_name(device->get_pcf());
    const int fbgen_error = m_fbgen->initialize(true, false, true, nullptr, 78);
    PGMIO_PR_BITS_REQUIRE(fbgen_error == 0, "fbgen_error == FBGEN_NO_ERROR");
    m_fbgen_cram_block = m_fbgen->get_block("CRAM", 0);
    PGMIO_PR_BITS_REQUIRE(m_fbgen_cram_block != nullptr, "m_fbgen_cram_block != 0");
    m_fbgen_eram_block = m_fbgen->get_block("ERAM", 0);
    PGMIO_PR_BITS_REQUIRE(m_fbgen_eram_block != nullptr, "m_fbgen_eram_block != 0");
    set_frame_layout(true);

    // The counts come from the frame generator's feedback unless a setting
    // gives them. An element whose bitstream the frame generator did not
    // build has no feedback: its read count is 0, and its write count is not
    // asked of the conversion engine.
    const bool has_feedback = m_element->get_pr_read_count() != 0;
    if (!count_setting("pgmio_overwrite_pr_read_count", m_read_count))
        m_read_count = m_element->get_pr_read_count();
    if (!count_setting("pgmio_overwrite_pr_write_count", m_write_count) && has_feedback)
        m_write_count = m_element->get_pr_write_count();
    m_nonD4_frame_size = m_element->get_cram_non_d4_frame_size();
    if (m_read_count == 0 || m_write_count == 0 || m_nonD4_frame_size == 0)
        fail_construction(pgmio_msg_e_pr_mask_unfound());
    m_pr_fail_to_write_last_frame =
        cfg_is_on("pgmio_pr_fail_to_write_last_frame", m_element->get_cram_pr_fail_to_write_last_frame());
    m_pr_insert_dummy_care_frames = cfg_is_on("pgmio_pr_insert_dummy_care_frames", true);
    pgmio_trace(2, "pr_read_count is %d, 0x%08X", m_read_count, m_read_count);
    pgmio_trace(2, "pr_write_count is %d, 0x%08X", m_write_count, m_write_count);
    pgmio_trace(2, "cram_non_d4_frame_size is %d, 0x%08X", m_nonD4_frame_size, m_nonD4_frame_size);
    pgmio_trace(2, "m_pr_fail_to_write_last_frame = %d", static_cast<int>(m_pr_fail_to_write_last_frame));

    m_use_scrub = false;
    m_pr_dont_use_two_phases_for_and_or = true;
    m_pr_allow_skips_within_lutrams = true;
    m_pr_dont_apply_skip_ar_workaround = true;

    const std::string die_name = dstr_get_debug_string(device->get_die_type());
    const bool caldrith1 = die_name_starts_with(die_name, "CALDRITH1");
    const bool caldrith2 = die_name_starts_with(die_name, "CALDRITH2");
    const bool wendral10gx = device->get_user_family_type() == DEV_FAMILY_WENDRAL10GX;
    m_pr_apply_min_two_d4_segments_workaround =
        cfg_is_on("pr_apply_min_two_d4_segments_workaround", wendral10gx || caldrith1);
    if (caldrith2) m_pr_use_base = !m_element->get_pr_base_sof_path().empty();
    m_pr_exclude_skip_for_cram_set =
        cfg_is_on("pgmio_pr_exclude_skip_for_cram_set", wendral10gx || caldrith1 || (caldrith2 && m_pr_use_base));
    m_pr_stage = cfg_get_int_value("pgmio_pr_stage", 0);
    m_upto_pr_stage = cfg_get_int_value("pgmio_upto_pr_stage", 0);
}

// Steps both flows of the element constructor share.
void PGMIO_PR_BITS::init_common_for_element() {
    // The PR id and the id list of the image.
    if (read_prpof_ids(false) && !m_element->encrypt_bitstream()) post_prpof_id_messages();

    // The common settings.
    const bool direct = !m_fbgen_flow;
    m_gen_compress_friendly_pr_bitstream = cfg_is_on("pgm_gen_compress_friendly_pr_bitstream", direct);
    m_write_block_memory_contents = m_ccf->get_write_block_memory_contents() ||
                                    cfg_is_on("pgmio_pr_dont_skip_ram_contents", !direct);
    m_pr_dont_wake_memory_arrays =
        m_write_block_memory_contents ? cfg_is_on("pgmio_pr_dont_wake_memory_arrays", false) : true;
    m_pr_dont_freeze_blocks = cfg_is_on("pgmio_pr_dont_freeze_blocks", false);
    m_pr_dont_multipass_lutrams = cfg_is_on("pgmio_pr_dont_multipass_lutrams", false);
    m_pr_only_initialize_block_rams_with_content =
        cfg_is_on("pgmio_pr_only_initialize_block_rams_with_content", false);
    m_pr_revert_prev_flow = cfg_is_on("pgmio_pr_revert_prev_flow", false);
    m_use_new_v27_mask = cfg_is_on("pgmio_use_new_v27_mask", true);
    m_pr_inject = cfg_is_on("pgmio_pr_inject", false);
    m_dump_std_mask_in_sof = cfg_get_value("pgmio_dump_std_mask_in_sof");
    m_inject_std_mask_type = cfg_get_value("pgmio_inject_std_mask_type");
    m_inject_std_mask_filename = cfg_get_value("pgmio_inject_std_mask_filename");
    m_gen_pr_stage_sof = cfg_get_value("pgmio_gen_pr_stage_sof");
    m_pr_debug_encryption = cfg_is_on("pgmio_pr_debug_encryption", false);
    m_pr_debug_encryption_by_setting = m_pr_debug_encryption;
    m_gen_freeze_mask_pr_bitstream = cfg_is_on("pgm_gen_freeze_mask_pr_bitstream", false);
    m_gen_full_change_mask_pr_bitstream = cfg_is_on("pgm_gen_full_change_mask_pr_bitstream", false);

    // The PMSF's buffers, before any of them is converted.
    if (direct) check_direct_flow_buffers();

    // Single-bit masks that replace the change and freeze masks.
    if (m_pr_inject) {
        const int freeze_bit = cfg_get_int_value("pgmio_pr_inject_freeze", 0);
        const int mask_bit = cfg_get_int_value("pgmio_pr_inject_mask", 0);
        pgmio_trace(2, "Using BIT Inject flow with Mask %d, Freeze %d", mask_bit, freeze_bit);
        const uint64_t bytes = change_mask_bytes();
        const uint64_t bits = bytes * 8;
        const auto fits = [bits](int bit) { return bit >= 0 && static_cast<uint64_t>(bit) < bits; };
        const std::string accepted = "below " + std::to_string(bits) + ", the bit count of the PR mask";
        if (!fits(mask_bit)) fail_setting("pgmio_pr_inject_mask", std::to_string(mask_bit), accepted);
        if (!fits(freeze_bit)) fail_setting("pgmio_pr_inject_freeze", std::to_string(freeze_bit), accepted);
        m_inject_mask_array = new std::vector<uint8_t>(bytes, 0);
        m_inject_freeze_mask_array = new std::vector<uint8_t>(bytes, 0);
        if (fits(mask_bit)) (*m_inject_mask_array)[mask_bit / 8] = static_cast<uint8_t>(1u << (mask_bit % 8));
        if (fits(freeze_bit))
            (*m_inject_freeze_mask_array)[freeze_bit / 8] = static_cast<uint8_t>(1u << (freeze_bit % 8));
    }

    m_use_compression = m_ccf->is_bitstream_cmp_enabled(0, 0, 0);
    m_use_encryption = m_element->encrypt_bitstream();
    m_configure_volatile_security_key = m_element->get_configure_volatile_security_key();
    pgmio_trace(2, "Volatile security key: %d", static_cast<int>(m_configure_volatile_security_key));
    if (m_use_scrub) pgmio_trace(2, "PR INSTRUCTIONS: USING SCRUB");
    if (m_use_compression) pgmio_trace(2, "PR INSTRUCTIONS: COMPRESS BITSTREAM");
    if (m_use_encryption) pgmio_trace(2, "PR INSTRUCTIONS: ENCRYPT BITSTREAM");

    m_do_clear_before_scrub = m_ccf->get_use_clearset_scrub() || cfg_is_on("pgm_do_clear_before_scrub", false);
    m_use_enhanced_compression = cfg_is_on("PGM_CREATE_PR_ADV_DYN_CMP_RBF", m_ccf->get_dynamic_cmp());
    m_use_32bit_mode_dyn_cmp = cfg_is_on("PGM_USE_32BIT_MODE_DYN_CMP_FOR_PR_RBF", true);
    m_use_any_compression = m_use_compression || m_use_enhanced_compression;

    m_use_double_pr = !m_use_scrub && m_write_block_memory_contents && !m_pr_dont_use_two_phases_for_and_or;
    if (m_use_double_pr) pgmio_trace(2, "Using: Double PR");
    m_vec_of_bv_list.reserve(3);
}

// ------------------------------------------------------------ helpers

// Words around the data of a frame: the direct flow's converter frames
// carry the frame word and 6 start pad words (4 in a D4 frame); the frame
// generator's frames 3 lead words (2 in an ERAM frame).
void PGMIO_PR_BITS::set_frame_layout(bool fbgen) {
    m_frame_lead_dwords = fbgen ? 3 : 1;
    m_eram_frame_lead_dwords = fbgen ? 2 : 0;
    m_d4_frame_lead_dwords = fbgen ? 0 : 4;
    m_core_frame_lead_dwords = fbgen ? 0 : 6;
    m_edcrc_bits = 32;
    m_frame_tail_bits = 16;
}

void PGMIO_PR_BITS::build_eram_frame_sets() {
    m_eram_frame_sets = new PGMIO_PR_ERAM_FRAME_SETS();
    for (uint32_t i = 0; i < m_n_eram_locations; ++i) {
        const PGMIO_ERAM_LOCATIONS& location = m_eram_locations[i];
        const uint32_t type = static_cast<uint32_t>(location.m_mem_type);
        if (type != PGMIO_PCF_ERAM && type != PGMIO_PCF_LUTRAM) continue;
        // Both ranges are at least one frame long (16-bit fields, so the
        // sums cannot overflow 32 bits).
        const int64_t eram_start = int64_t(location.m_start_column) + location.m_eram_offset;
        const int64_t eram_end = eram_start + location.m_n_col - 1;
        PGMIO_PR_BITS_REQUIRE(eram_end >= eram_start, "eram_end >= eram_start");
        if (type == PGMIO_PCF_ERAM) {
            const int64_t f_start = location.m_start_column;
            const int64_t f_end = f_start + location.m_col_size - 1;
            PGMIO_PR_BITS_REQUIRE(f_end >= f_start, "f_end >= f_start");
            for (int64_t f = eram_start; f <= eram_end; ++f)
                m_eram_frame_sets->block_ram_frames.insert(static_cast<uint32_t>(f));
            for (int64_t f = f_start; f <= f_end; ++f) {
                if (f < eram_start || f > eram_end)
                    m_eram_frame_sets->block_ram_column_frames.insert(static_cast<uint32_t>(f));
            }
        } else {
            for (int64_t f = eram_start; f <= eram_end; ++f)
                m_eram_frame_sets->lutram_frames.insert(static_cast<uint32_t>(f));
        }
        m_eram_frame_sets->post_ram_frames.insert(static_cast<uint32_t>(eram_end + 1));
        m_eram_frame_sets->post_ram_frames.insert(static_cast<uint32_t>(eram_end + 2));
    }
}

// Reads the image's PR id (replaced by the overwrite setting when it is not
// 0) and its id list (an empty list counts as [0]); false after recording
// 19250 when the list does not fit the id header.
bool PGMIO_PR_BITS::read_prpof_ids(bool setup_constructor) {
    const PR_ID_TRACES& traces = setup_constructor ? k_setup_id_traces : k_element_id_traces;
    const PGMIO_BITFIELD* image = m_element->get_bitfield();
    m_prpof_id = image->get_prpof_id();
    pgmio_trace(2, traces.id, m_prpof_id, m_prpof_id);
    if (m_prpof_id != 0) {
        const uint32_t id =
            static_cast<uint32_t>(cfg_get_int_value("pgmio_overwrite_prpof_id", static_cast<int>(m_prpof_id)));
        if (id != m_prpof_id) {
            pgmio_trace(2, traces.user_id, id, id);
            m_prpof_id = id;
        }
    }
    m_prpof_id_data = image->get_prpof_id_data();
    if (m_prpof_id_data.empty()) m_prpof_id_data.assign(1, 0);
    pgmio_trace(2, traces.list_size, m_prpof_id_data.front());
    if (pgmio_debug_enabled(2)) {
        for (size_t i = 1; i < m_prpof_id_data.size(); ++i)
            pgmio_trace(2, traces.list_word, m_prpof_id_data[i], m_prpof_id_data[i]);
    }
    if (m_prpof_id_data.size() < k_max_prpof_id_words) return true;
    fail_construction(pgmio_msg_e_illegal_prpof_id());
    return false;
}

// 14757 for the id, or for each pair of words of the id list when the id is
// 0 and the list's first word is not.
void PGMIO_PR_BITS::post_prpof_id_messages() const {
    if (m_prpof_id != 0) {
        pgmio_post(pgmio_msg_i_display_prpof_id(hex_id(m_prpof_id)));
        return;
    }
    if (m_prpof_id_data.empty() || m_prpof_id_data.front() == 0) return;
    for (size_t i = 1; i + 1 < m_prpof_id_data.size(); i += 2)
        pgmio_post(pgmio_msg_i_display_prpof_id(hex_id_pair(m_prpof_id_data[i], m_prpof_id_data[i + 1])));
}

bool PGMIO_PR_BITS::count_setting(const char* name, uint32_t& count) {
    if (cfg_get_value(name).empty()) return false;
    const int value = cfg_get_int_value(name, 0);
    // A count of 0 would read or write nothing; a negative one would wrap to
    // some 4 billion words.
    if (value < 1) {
        fail_setting(name, cfg_get_value(name), "at least 1");
        count = 0;
        return true;
    }
    count = static_cast<uint32_t>(value);
    return true;
}

// The image's CRAM byte size: the masks made here stand for the PMSF's, which
// a setting may replace whatever their size.
uint64_t PGMIO_PR_BITS::change_mask_bytes() const { return m_element->get_bitfield()->get_byte_size(); }

// The buffers the direct flow reads: each present (unless a setting
// supplies it) and of the image's CRAM byte size. The embedded-RAM
// contents of these devices lie in CRAM frames, so the initialised-RAM
// buffer is CRAM-sized too.
void PGMIO_PR_BITS::check_direct_flow_buffers() {
    const PGMIO_PR_MASK* mask = m_element->get_pr_mask();
    const uint64_t cram_bytes = m_element->get_bitfield()->get_byte_size();
    const auto from_image = [this](const char* key) { return m_inject_std_mask_type == key; };
    struct BUFFER {
        const std::vector<uint8_t>* data;
        bool supplied;  // a setting replaces it
    };
    const BUFFER buffers[] = {
        {mask != nullptr && mask->has_mask_buffer() ? mask->get_mask_buffer_ptr() : nullptr,
         m_pr_inject || from_image("mask")},
        {mask != nullptr && mask->has_freeze_high_buffer() ? mask->get_freeze_high_buffer_ptr() : nullptr,
         m_pr_inject || from_image("freeze")},
        {mask != nullptr ? mask->get_ram_powerdown_high_buffer_ptr() : nullptr, false},
        {mask != nullptr ? mask->get_initialized_block_ram_ptr() : nullptr, from_image("init_ram")},
    };
    for (const BUFFER& b : buffers) {
        if (b.data == nullptr && !b.supplied) {
            fail_construction(pgmio_msg_e_pr_mask_unfound());
            return;
        }
    }
    for (const BUFFER& b : buffers) {
        if (b.data != nullptr && !b.supplied && b.data->size() != cram_bytes) {
            fail_construction(pgmio_msg_e_mismatch_on_input_data_size("PMSF"));
            return;
        }
    }
}

void PGMIO_PR_BITS::fail_setting(const std::string& name, const std::string& value, const std::string& accepted) {
    fail_construction(pgmio_msg_e_fail_to_update_bitstream_reason("The setting " + name + " is " + value +
                                                                  "; it must be " + accepted + "."));
}

// ------------------------------------------------------------ construction status

void PGMIO_PR_BITS::fail_construction(MSG_E* message) {
    if (m_construction_failed) {
        delete message;
        return;
    }
    m_construction_failed = true;
    m_construction_error.reset(message);
}

bool PGMIO_PR_BITS::check_construction_status() {
    if (!m_construction_failed) return true;
    if (m_construction_error) pgmio_post(m_construction_error.release());
    return false;
}

// ------------------------------------------------------------ destruction

// Frees everything the object owns, in the order the generation built it up
// backwards: instructions and collected frames, the frame sets, the work
// elements, the owned masks, the converter and the frame generator (once),
// the finished pieces. Borrowed members are left alone. Safe to call twice.
void PGMIO_PR_BITS::release_owned() {
    const auto free_list = [](PGMIO_PR_BV_LIST& list) {
        for (PGMIO_BIT_VECTOR* bv : list) delete bv;
        list.clear();
    };
    const auto free_element = [](PGM_CHAIN_ELEMENT*& element) {
        delete element;
        element = nullptr;
    };
    const auto free_mask = [](std::vector<uint8_t>*& mask) {
        delete mask;
        mask = nullptr;
    };

    m_pr_inst_list.clear();
    free_list(m_tmp_bv_list);
    free_list(m_tmp_d4_bv_list);
    free_list(m_tmp_edcrc_bv_list);
    m_frame_vec.clear();
    delete m_eram_frame_sets;
    m_eram_frame_sets = nullptr;

    free_element(m_freeze_element);
    free_element(m_freeze_m20k_element);
    free_element(m_lutram_element);
    free_element(m_ram_powerdown_element);
    free_element(m_eram_element);
    free_element(m_initialized_eram_element);
    free_element(m_change_element);
    free_element(m_sof_element);

    free_mask(m_inject_freeze_mask_array);
    free_mask(m_inject_mask_array);
    free_mask(m_mlab_mode_mask_array);
    free_mask(m_programming_sof_cram_array);
    free_mask(m_programming_clear_mask_array);
    free_mask(m_programming_change_mask_array);
    free_mask(m_non_ram_freeze_mask_array);
    free_mask(m_ram_freeze_mask_array);
    free_mask(m_freeze_mask_array);
    free_mask(m_original_sof_cram_array);
    free_mask(m_original_sof_eram_array);
    free_mask(m_v27_mask_array);
    free_mask(m_v27_up_clear_mask_array);
    free_mask(m_pr_base_sof_cram_array);

    delete m_f2p;
    m_f2p = nullptr;
    delete m_fbgen;
    m_fbgen = nullptr;
    m_fbgen_cram_block = nullptr;
    m_fbgen_eram_block = nullptr;

    for (PGMIO_PR_BV_LIST& piece : m_vec_of_bv_list) free_list(piece);
    m_vec_of_bv_list.clear();
}
