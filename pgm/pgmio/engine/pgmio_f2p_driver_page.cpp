// Logical pages of the conversion engine: PGMIO_F2P::create_logical_page
// (one page of a setup into a PGMIO_LOGICAL_PAGE, one frame list per column,
// with the CvP/HPS split into periphery and core pages or a core file beside
// the output), active_parallel_stitch and check_mk_jtag_user_code.
//
// Caller: the conversion driver (pgmio_f2p_driver.cpp). The columns come
// from the chain concatenation (pgmio_f2p_driver_chain.cpp); compression,
// encryption and the CvP split are reached through h/pgmio_f2p_seam.h.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>
#include <memory>

#include "heapkit/heapkit.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_f2p_driver_internal.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_file_options.h"
#include "pgmio_msg.h"
#include "pgmio_output_name.h"
#include "prefstore/prefstore.h"
#include "usagereport/usagereport.h"
#include "pgmio_owned_push.h"

namespace {

using FRAME_LIST = std::deque<PGMIO_BIT_VECTOR*>;

// The core part of a remote-update split, written beside the output from
// the list's last vector to its first (sent order). Every vector of `core`
// is deleted. The name takes the page's user name from the setup, so a name
// that would leave the output folder is refused; the bytes go through a
// temporary file so a failed write leaves no file.
bool write_core_file(PGMIO_CCF& setup, unsigned page, bool sdm_hps, FRAME_LIST& core) {
    const FIO_PATH& output = setup.get_output_file();
    const std::string user_name = setup.get_page_user_name(page);
    std::string name = output.base() + "_" + user_name;
    if (!sdm_hps) name += "_page" + std::to_string(page);
    name += ".core.rbf";

    std::string path;
    bool ok = pgmio_output_name_part_is_plain(user_name) &&
              pgmio_output_name_in_folder(output.full_directory(), name, &path);
    if (ok) {
        FIO_TEMP_OUTPUT file(path);
        ok = pgmio_f2p_write_sent_order(file, core);
    }
    pgmio_f2p_delete_vectors(core);
    if (!ok) pgmio_post_file_io_error(path.empty() ? name : path);
    return ok;
}

// Step 3.5: the early-release warning for each element with HPS I/O data
// whose HPS_IO_RELEASE_EN bit is set. The bit is a frame-generator option:
// a device of the older flow has none, and an image whose option register
// ends before the bit does not set it.
void warn_early_io_release(const std::vector<PGM_CHAIN_ELEMENT*>& chain) {
    for (size_t k = 0; k < chain.size(); ++k) {
        PGM_CHAIN_ELEMENT* element = chain[k];
        if (element == nullptr || element->get_device() == nullptr || !element->get_device()->get_fbgen_flow() ||
            !element->support_hps_iocsr(false, nullptr, false))
            continue;
        char value[4] = {};
        uint32_t n_bits = 0;
        if (!element->get_bitstream_fbgen_option_data(NPCF_OB_DATA_TYPE(128), value, sizeof value, &n_bits) ||
            n_bits == 0)
            continue;
        F2P_REQUIRE(n_bits == 1, "n_bits == 1");
        if (value[0] & 1)
            pgmio_post(pgmio_msg_w_hps_iocsr_early_io_release_option_set(element->get_path().fullpath(),
                                                                         static_cast<int>(k + 1)));
    }
}

// Fault 10: the configuration memory that must_packetize looks up comes from
// the user's options; an unknown name is refused before it is reached.
bool packetize_device_known(PGMIO_CCF& setup, PGMIO_CONFIG_SCHEME scheme) {
    PGMIO_FILE_OPTIONS* options = setup.get_file_options();
    if (options == nullptr || !options->create_pof_file() || scheme == PGMIO_CS_ACTIVE_PARALLEL ||
        cfg_is_on("USE_RBF_FOR_PFL_POF_DATA_PAGE", false))
        return true;
    std::string name;
    options->get_configuration_eprom(name);
    if (ZOD_AVOICE_INDEX::lookup_device(name) != nullptr) return true;
    pgmio_post_unknown_configuration_device(name, pgmio_is_flash_memory_scheme(scheme));
    return false;
}

}  // namespace

bool PGMIO_F2P::create_logical_page(PGMIO_CCF& setup, unsigned page_index, bool partial, bool split, bool& sdm_hps,
                                    PGMIO_LOGICAL_PAGE** page, PGMIO_LOGICAL_PAGE** periph_page,
                                    PGMIO_LOGICAL_PAGE** core_page) {
    F2P_REQUIRE(page != nullptr, "page");
    F2P_REQUIRE(periph_page != nullptr, "cvp_periph_page");
    F2P_REQUIRE(core_page != nullptr, "cvp_core_page");
    sdm_hps = false;
    *page = *periph_page = *core_page = nullptr;
    bool result = true;

    const bool advanced_options = cfg_is_on("PGMIO_USING_DVQ_ADVANCED_OPTIONS", false);
    const bool create_cvp = cfg_is_on("PGMIO_CREATE_CVP_FILES", false);
    const bool create_hps = cfg_is_on("PGMIO_CREATE_HPS_IOCSR", false);
    const bool reporting = mr2_is_enabled();
    PGMIO_MURMEL_DATA* report = PGMIO_MURMEL_DATA::get_instance();
    const PGMIO_CONFIG_SCHEME scheme = pgmio_f2p_setup_scheme(setup);

    if (!partial && !packetize_device_known(setup, scheme)) return false;

    // The pages are owned here until they are handed over on success, so an
    // exception (a failed allocation, a cancel's unwind) loses none.
    auto owned_page = std::make_unique<PGMIO_LOGICAL_PAGE>(setup.get_width());
    std::unique_ptr<PGMIO_LOGICAL_PAGE> owned_periph, owned_core;
    *page = owned_page.get();
    const unsigned n_columns = partial ? 1 : setup.get_width();
    unsigned last_non_empty = 0;

    for (unsigned c = 0; c < n_columns && result; ++c) {
        const std::vector<PGM_CHAIN_ELEMENT*> chain =
            partial ? setup.get_pr_sof_device_chain(page_index) : setup.get_device_chain(c, page_index);
        if (!chain.empty()) last_non_empty = c;
        PGM_CHAIN_ELEMENT* first = chain.empty() ? nullptr : chain.front();

        if (!setup.is_cmf_reg_used() && first != nullptr && first->get_device() != nullptr &&
            pgmio_f2p_uses_firmware_slot(first->get_device()) &&
            (scheme == PGMIO_CS_ACTIVE_SERIAL || scheme == PGMIO_CS_ACTIVE_SERIAL_X4))
            setup.set_is_cmf_reg_used(true);

        m_adv_dynamic_cmp = false;
        m_turn_off_nibble_cmp = false;
        if (reporting) {
            report->set_config_scheme(scheme);
            report->set_advanced_options(advanced_options);
            report->set_page_number(static_cast<int>(page_index));
        }

        // Whether the first element is split below (as the setup stands when
        // asked: the processor-system request may be dropped on the way).
        const auto splits = [&] {
            return first != nullptr && (first->get_cvp_pcie_enabled_flag() || create_cvp ||
                                        setup.get_create_hps_iocsr_file() || create_hps || split);
        };
        // The page is the last reader of its elements' frames unless the
        // element may be split (which reads its lists again) or its own
        // frames make the helper image after the pages are written: only
        // then are they copied rather than moved into the column.
        const bool take = !partial && !splits() && !setup.get_create_helper_rbf();
        PGMIO_F2P_OWNED_FRAMES column;
        result = create_concatenated_bitstream(&chain, column, false, false, scheme, &setup, false, nullptr, take);
        bool all_advanced = true;
        for (PGM_CHAIN_ELEMENT* element : chain)
            if (element != nullptr && !element->is_advanced_family()) all_advanced = false;

        if (!partial && !setup.get_create_hps_iocsr_file()) warn_early_io_release(chain);

        if (chain.size() == 1 && c == 0 && !partial && setup.get_create_hps_iocsr_file()) {
            if (page_index != 0 && !first->is_sdm_hps_image()) {
                setup.set_create_hps_iocsr_file(false);
            } else {
                bool hps_first = false;
                result = first->support_hps_iocsr(true, &hps_first, true) && result;
                sdm_hps = first->is_sdm_hps_image();
            }
        }

        PGMIO_F2P_OWNED_FRAMES periphery, core;
        bool separate_pages = false;
        bool did_split = false;
        if (!partial && result && splits()) {
            if ((page_index != 0 && !split) || chain.size() > 1 || c != 0) {
                pgmio_post(pgmio_msg_e_cvp_not_enabled(first->get_path().fullpath(), first->get_device()->get_name()));
                result = false;
            } else {
                did_split = true;
                separate_pages = !split;
                result = pgmio_f2p_split_element(setup, first, column, periphery, core);
                if (result && separate_pages) {
                    owned_core = std::make_unique<PGMIO_LOGICAL_PAGE>(1);
                    owned_core->set_column(core, 0);
                    core.clear();
                    *core_page = owned_core.get();
                }
            }
        }

        if (split && did_split && !partial && result) {
            pgmio_f2p_delete_vectors(column);
            column.swap(periphery);
            result = write_core_file(setup, page_index, first->is_sdm_hps_image(), core);
        }

        if (reporting) report->set_successful_conversion(result);
        const ZOD_AVOICE* first_device = first != nullptr ? first->get_device() : nullptr;

        if (result) {
            if (m_adv_dynamic_cmp) {
                setup.set_pfl_cfi_pof_version(4);
                result = F2P_SEAM_CALL(adv_dynamic_compress_bitstream, column, all_advanced, first_device);
                if (result && separate_pages)
                    result = F2P_SEAM_CALL(adv_dynamic_compress_bitstream, periphery, all_advanced, first_device);
            } else if (!partial && must_packetize(setup)) {
                const int m = static_cast<int>(scheme);
                const bool stream = m >= 20 && m <= 22;
                if (stream) setup.set_pfl_cfi_pof_version(5);
                packetize_bitstream(column, stream);
                if (separate_pages) packetize_bitstream(periphery, stream);
            }
        }

        if (result && separate_pages && did_split) {
            owned_periph = std::make_unique<PGMIO_LOGICAL_PAGE>(1);
            owned_periph->set_column(periphery, 0);
            periphery.clear();
            *periph_page = owned_periph.get();
        }
        pgmio_f2p_delete_vectors(periphery);
        pgmio_f2p_delete_vectors(core);

        if (result) {
            owned_page->set_column(column, c);
            column.clear();
        } else {
            pgmio_f2p_delete_vectors(column);
        }
    }

    if (result && !partial && scheme == PGMIO_CS_ACTIVE_PARALLEL) {
        const std::vector<PGM_CHAIN_ELEMENT*> chain0 = setup.get_device_chain(0, page_index);
        if (last_non_empty != 0) {
            // The stitch deletes the page it replaces once its own is made.
            PGMIO_LOGICAL_PAGE* stitched = owned_page.get();
            active_parallel_stitch(stitched, chain0);
            if (stitched != owned_page.get()) {
                (void)owned_page.release();
                owned_page.reset(stitched);
                *page = stitched;
            }
        }
        if (!chain0.empty() && chain0.back() != nullptr) {
            PGM_CHAIN_ELEMENT* last = chain0.back();
            PGMIO_F2P builder(last->get_device(), last->get_user_display_name());
            builder.set_force_remote_update_bit(setup.is_apnd_remote_update() || setup.is_base_remote_update());
            builder.set_pgm_mode(PGMIO_CS_ACTIVE_PARALLEL);
            FRAME_LIST column0 = (*page)->get_column(0);
            result = builder.update_bitstream_count(last, column0, last, &setup, false);
            (*page)->set_column(column0, 0);
        }
    }

    if (!result) {
        *page = *periph_page = *core_page = nullptr;
        return false;
    }
    (void)owned_page.release();
    (void)owned_periph.release();
    (void)owned_core.release();
    return true;
}

void PGMIO_F2P::active_parallel_stitch(PGMIO_LOGICAL_PAGE*& page, const std::vector<PGM_CHAIN_ELEMENT*>& /*chain*/) {
    const FRAME_LIST column0 = page->get_column(0);
    uint64_t conf_master_size = 0;
    for (const PGMIO_BIT_VECTOR* v : column0) conf_master_size += v->get_bit_size();
    F2P_REQUIRE(conf_master_size % 8 == 0, "conf_master_size % 8 == 0");

    PGMIO_F2P_OWNED_FRAMES merged;
    word_wide_splice(page->get_column(1), page->get_column(2), merged);
    if (conf_master_size % 16 == 8)
        pgmio_push_back_owned(merged, std::make_unique<PGMIO_BIT_VECTOR>(8, true, PGMIO_GENERAL_BV_FRAME));
    for (const PGMIO_BIT_VECTOR* v : column0) pgmio_push_back_owned(merged, std::make_unique<PGMIO_BIT_VECTOR>(*v));

    auto one = std::make_unique<PGMIO_LOGICAL_PAGE>(1);
    one->set_column(merged, 0);
    merged.clear();
    delete page;
    page = one.release();
}

void PGMIO_F2P::check_mk_jtag_user_code(PGMIO_CCF& setup) {
    if (setup.get_n_pages() == 0 || setup.get_width() != 1) return;
    const std::vector<PGM_CHAIN_ELEMENT*> chain0 = setup.get_device_chain(0, 0);
    if (chain0.empty() || chain0.front() == nullptr || chain0.front()->get_device() == nullptr ||
        chain0.front()->get_device()->get_user_family_type() != DEV_FAMILY_MARROWICK)
        return;
    uint32_t code0 = 0;
    for (unsigned p = 0; p < setup.get_n_pages(); ++p) {
        const std::vector<PGM_CHAIN_ELEMENT*> chain = setup.get_device_chain(0, p);
        if (chain.empty() || chain.front() == nullptr || chain.front()->get_bitfield() == nullptr) continue;
        const uint32_t code = chain.front()->get_bitfield()->get_jtag_user_code();
        if (p == 0) {
            code0 = code;
            setup.set_user_code(code);
        } else if (code != code0) {
            pgmio_post(pgmio_msg_w_dual_images_contains_diff_jtag_user_code(code0, code));
        }
    }
}
