// The conversion engine's entry point, PGMIO_F2P::convert_sram_files: the
// hexadecimal, raw binary (with raw dumps of flash blocks) and HPS I/O roads
// of a single image, and the page conversion (logical pages, the CvP/HPS
// split into periphery and core files) handed to the page writers.
//
// Callers: the output dispatch of the flash room and the partial-
// reconfiguration interface. The page writers, the raw writer, the helper
// image and the early-silicon check are reached through h/pgmio_f2p_seam.h.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>
#include <memory>

#include "heapkit/heapkit.h"
#include "pathkit/fio_extension.h"
#include "pathkit/fio_temp_output.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_driver_internal.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_format.h"
#include "pgmio_f2p_family_counts.h"
#include "pgmio_f2p_seam.h"
#include "pgmio_hexout.h"
#include "pgmio_mapped_inputs.h"
#include "pgmio_msg.h"
#include "devinfo/devinfo.h"
#include "pgmio_device_export.h"
#include "prefstore/prefstore.h"
#include "pgmio_owned_push.h"

namespace {

using PAGE_LIST = std::vector<PGMIO_LOGICAL_PAGE*>;

void delete_pages(PAGE_LIST& pages) {
    for (PGMIO_LOGICAL_PAGE* page : pages) delete page;
    pages.clear();
}

// A conversion's list of pages that owns them: those still held when it
// goes (an exception such as a failed allocation, a cancel's unwind) are
// deleted.
struct OWNED_PAGES : PAGE_LIST {
    OWNED_PAGES() = default;
    OWNED_PAGES(const OWNED_PAGES&) = delete;
    OWNED_PAGES& operator=(const OWNED_PAGES&) = delete;
    ~OWNED_PAGES() { delete_pages(*this); }
};

PGM_CHAIN_ELEMENT* first_element(const PGMIO_CCF& setup) {
    const std::vector<PGM_CHAIN_ELEMENT*> chain = setup.get_device_chain(0, 0);
    return chain.empty() ? nullptr : chain.front();
}

// The inputs whose bytes the images of the setup's chain elements (and
// partial-reconfiguration pages) still read from their files.
FIO_TEMP_SOURCES sources_of(const PGMIO_CCF& setup) {
    FIO_TEMP_SOURCES sources;
    for (unsigned p = 0; p < setup.get_n_pages(); ++p)
        for (unsigned c = 0; c < setup.get_width(); ++c) pgmio_chain_sources(setup.get_device_chain(c, p), sources);
    for (unsigned k = 0; k < setup.get_n_pr_sof_pages(); ++k)
        pgmio_chain_sources(setup.get_pr_sof_device_chain(k), sources);
    return sources;
}

// A device that is neither made by the frame generator nor of a family with
// frame counts has no frame builder (on-die flash devices among them): the
// user's input is refused with the device's name before any builder is made,
// instead of stopping on the builder's "Unsupported family". Pages before
// `start_page` (an update's base) are not converted and are not asked.
bool frame_builders_exist(const PGMIO_CCF& setup, unsigned start_page) {
    for (unsigned p = start_page; p < setup.get_n_pages(); ++p) {
        for (unsigned c = 0; c < setup.get_width(); ++c) {
            for (const PGM_CHAIN_ELEMENT* element : setup.get_device_chain(c, p)) {
                const ZOD_AVOICE* device = element != nullptr ? element->get_device() : nullptr;
                if (device == nullptr || device->get_fbgen_flow()) continue;
                if (pgmio_f2p_family_counts(device->get_user_family_type()) != nullptr) continue;
                pgmio_post(pgmio_msg_e_unsupported_device(device->get_name()));
                return false;
            }
        }
    }
    return true;
}

// The bytes the raw and hexadecimal roads write, with the flash mapping that
// describes them: the first element's image, or, for an indirect-JTAG file,
// the flash image it carries. That element holds the flash loader's helper
// image, with the file's flash data and mapping as the helper's secondary
// image; the helper's own bytes are not the file's contents.
struct FLASH_SOURCE {
    const unsigned char* data = nullptr;
    uint64_t bits = 0;
    const PGMIO_FLASH_MAPPING* mapping = nullptr;
    // The image holds key bits (an on-die flash image whose ICB carries the
    // AES key): every file written from it is owner-only.
    bool holds_key_bits = false;
};

bool is_indirect_jtag_file(PGM_CHAIN_ELEMENT& element) {
    return "." + stl_tolower_copy(element.get_path().extension()) ==
           FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_JIC);
}

FLASH_SOURCE first_image(const PGMIO_CCF& setup) {
    PGM_CHAIN_ELEMENT* element = first_element(setup);
    F2P_REQUIRE(element != nullptr && element->get_bitfield() != nullptr, "first element with an image");
    const PGMIO_BITFIELD* image = element->get_bitfield();
    const PGMIO_SEC_BITFIELD* secondary = image->get_sec_bitfield();
    FLASH_SOURCE source;
    source.mapping = secondary != nullptr ? secondary->get_flash_mapping() : nullptr;
    source.holds_key_bits = image->holds_key_bits();
    if (is_indirect_jtag_file(*element)) {
        // The element factory refuses an indirect-JTAG file without flash data.
        F2P_REQUIRE(secondary != nullptr, "indirect-JTAG element with its flash image");
        source.data = secondary->get_base_address();
        source.bits = secondary->get_qword_bit_size();
    } else {
        source.data = image->get_base_address();
        source.bits = image->get_qword_bit_size();
    }
    return source;
}

// Step 4.1: dumps of the byte range that the image's flash-mapping blocks of
// type 2 (and 3) cover, when that range lies inside the image.
bool write_raw_dumps(PGMIO_CCF& setup, const FLASH_SOURCE& image, bool reverse_bits) {
    const PGMIO_FLASH_MAPPING* mapping = image.mapping;
    if (mapping == nullptr || !cfg_is_on("PGM_DUMP_RAW_RPD", false)) return true;

    std::vector<PGMIO_FLASH_MAPPING::PGMIO_BLOCK_TYPE> types{PGMIO_FLASH_MAPPING::PGMIO_BLOCK_TYPE(2)};
    if (cfg_is_on("PGM_DUMP_RAW_RPD_INCLUDE_HEX", true)) types.push_back(PGMIO_FLASH_MAPPING::PGMIO_BLOCK_TYPE(3));
    bool any = false;
    uint64_t start = UINT64_MAX;
    uint64_t end = 0;
    for (auto type : types) {
        const uint32_t n = mapping->get_n_pages(type);
        for (uint32_t i = 0; i < n; ++i) {
            const PGMIO_LOGICAL_ADDR_DATA* block = mapping->get_page(type, i);
            if (block == nullptr) continue;
            const uint64_t block_start = block->get_start_address();
            const uint64_t n_bytes = (block->get_qword_size() + 7) / 8;
            start = std::min(start, block_start);
            if (n_bytes != 0) end = std::max(end, block_start + n_bytes - 1);
            any = true;
        }
    }
    const uint64_t image_bytes = (image.bits + 7) / 8;
    if (!any || start > end || end >= image_bytes) return true;

    const FIO_PATH& output = setup.get_output_file();
    const std::string folder = output.full_directory();
    const std::string base = output.base();
    std::string name;
    MEM_DETAIL::stl_raw_sprintf(name, "%s_auto_raw_start_0_end_%08X.rpd", base.c_str(), static_cast<unsigned>(end));
    if (!F2P_SEAM_CALL(write_rpd_file, FIO_PATH(folder + name), image.data, uint64_t((end + 1) * 8), 0u, 0u,
                                       reverse_bits, image.holds_key_bits))
        return false;
    if (start != 0) {
        MEM_DETAIL::stl_raw_sprintf(name, "%s_auto_raw_start_%08X_end_%08X.rpd", base.c_str(),
                                    static_cast<unsigned>(start), static_cast<unsigned>(end));
        if (!F2P_SEAM_CALL(write_rpd_file, FIO_PATH(folder + name), image.data + start,
                                           uint64_t((end - start + 1) * 8), 0u, 0u, reverse_bits, image.holds_key_bits))
            return false;
    }
    return true;
}

// Step 6.2: the split flag of a remote-update setup whose pages each hold one
// CvP- or HPS-capable element.
bool decide_split(const PGMIO_CCF& setup, unsigned start_page, PGMIO_CONFIG_SCHEME scheme, bool create_cvp,
                  bool create_hps) {
    if (setup.get_n_pages() < 2 || !(scheme == PGMIO_CS_ACTIVE_SERIAL || scheme == PGMIO_CS_ACTIVE_SERIAL_X4) ||
        setup.get_width() != 1)
        return false;
    bool split = false;
    for (unsigned p = start_page; p < setup.get_n_pages(); ++p) {
        const std::vector<PGM_CHAIN_ELEMENT*> chain = setup.get_device_chain(0, p);
        if (chain.size() != 1 || chain.front() == nullptr || chain.front()->get_device() == nullptr) return false;
        PGM_CHAIN_ELEMENT* element = chain.front();
        const ZODAVO_DEVICE_INFO* info = element->get_device()->get_info();
        if (info == nullptr || !(info->support_ru_cvp || info->support_ru_hps)) return false;
        if (info->support_ru_cvp) split = split || element->get_cvp_pcie_enabled_flag() || create_cvp;
        if (info->support_ru_hps) split = split || setup.get_create_hps_iocsr_file() || create_hps;
    }
    return split;
}

// Step 6.8: the periphery file, then the core file as a raw binary only.
bool write_split_files(PGMIO_CCF& setup, PAGE_LIST& periph, PAGE_LIST& core, PAGE_LIST& partial, bool hps) {
    F2P_REQUIRE(periph.size() == 1, "cvp_periph_page_list.size() == 1");
    F2P_REQUIRE(core.size() == 1, "cvp_core_page_list.size() == 1");
    const FIO_PATH output = setup.get_output_file();
    const std::string stem = output.full_directory() + output.base();
    FIO_PATH periph_path(stem + (hps ? ".hps" : ".periph") + "." + output.extension());
    FIO_PATH core_path(stem + ".core" + ".rbf");

    setup.set_output_file(&periph_path);
    bool result = F2P_SEAM_CALL(write_bitstream, periph, partial, &setup, nullptr, 0u);
    if (result) {
        setup.set_output_file(&core_path);
        setup.set_is_cmf_reg_used(false);
        PGMIO_FILE_OPTIONS raw_only;
        raw_only.set_create_rbf_file(true);
        PGMIO_FILE_OPTIONS* own = setup.get_file_options();
        setup.set_file_options(&raw_only);
        PAGE_LIST no_partial;
        result = F2P_SEAM_CALL(write_bitstream, core, no_partial, &setup, nullptr, 0u);
        setup.set_file_options(own);
    }
    return result;
}

// Warning 290002 for every file a conversion wrote from a bitstream encrypted
// under a fixed initialization vector (an element's IV fixed by settings in
// regression-test mode, or the external tool's test switch). The files are
// those the conversion handed to the request's batch or, without a batch,
// put in place at once (those committed while the conversion's
// FIO_TEMP_BUILT_FROM was open), less the ones that carry no bitstream
// (memory map, fault-injection file, lock file). The warnings wait, like
// the receipts, for the files to be in place.
class FIXED_IV_NOTICE {
public:
    explicit FIXED_IV_NOTICE(const FIO_TEMP_BUILT_FROM& built_from) : m_built_from(built_from) {
        if (const FIO_TEMP_BATCH* batch = FIO_TEMP_BATCH::current()) m_before = batch->targets();
    }

    void post(const PGMIO_CCF& setup) const {
        std::vector<std::string> switches;
        for (unsigned p = 0; p < setup.get_n_pages(); ++p)
            for (unsigned c = 0; c < setup.get_width(); ++c)
                for (const PGM_CHAIN_ELEMENT* element : setup.get_device_chain(c, p))
                    if (element != nullptr && !element->get_fixed_iv_switch().empty() &&
                        std::find(switches.begin(), switches.end(), element->get_fixed_iv_switch()) == switches.end())
                        switches.push_back(element->get_fixed_iv_switch());
        if (switches.empty()) return;
        std::vector<std::string> files;
        const FIO_TEMP_BATCH* batch = FIO_TEMP_BATCH::current();
        for (const std::string& target : batch != nullptr ? batch->targets() : m_built_from.placed())
            if (std::find(m_before.begin(), m_before.end(), target) == m_before.end() &&
                std::find(files.begin(), files.end(), target) == files.end() && carries_bitstream(target))
                files.push_back(target);
        for (const std::string& file : files)
            for (const std::string& name : switches) pgmio_post_fixed_iv(file, name);
    }

private:
    static bool carries_bitstream(const std::string& path) {
        const std::string extension = "." + stl_tolower_copy(FIO_PATH(path).extension());
        for (const FIO_EXTENSION_TYPE type : {FIO_EXT_MAP, FIO_EXT_FIF, FIO_EXT_HLK})
            if (extension == FIO_EXTENSION_TYPE_INFO::get_extension_string(type)) return false;
        return true;
    }

    const FIO_TEMP_BUILT_FROM& m_built_from;
    std::vector<std::string> m_before;
};

}  // namespace

bool PGMIO_F2P::convert_sram_files(PGMIO_CCF& setup) {
    F2P_REQUIRE(!setup.is_cmf_reg_used(), "!ccf_list.is_cmf_reg_used()");
    // Every file written from here on, on this thread, is built from the
    // setup's images (and from what the conversion reads itself): each
    // carries their inputs' verdict to its commit, whatever thread read
    // them and whatever thread commits it.
    const FIO_TEMP_BUILT_FROM built_from(sources_of(setup));
    const bool advanced_options = cfg_is_on("PGMIO_USING_DVQ_ADVANCED_OPTIONS", false);
    const bool create_cvp = cfg_is_on("PGMIO_CREATE_CVP_FILES", false);
    const bool create_hps = cfg_is_on("PGMIO_CREATE_HPS_IOCSR", false);
    const PGMIO_CONFIG_SCHEME scheme = pgmio_f2p_setup_scheme(setup);
    m_adv_dynamic_cmp = false;
    m_turn_off_nibble_cmp = false;
    setup.set_pfl_cfi_pof_version(3);
    if (!advanced_options) {
        cfg_close_ini_file();
        cfg_read_ini_file();
    }

    const FIXED_IV_NOTICE fixed_iv(built_from);
    PGMIO_FILE_OPTIONS* options = setup.get_file_options();
    bool result = true;
    if (setup.get_pof_hex()) {
        const FLASH_SOURCE image = first_image(setup);
        result = pgmio_write_hexout_file(setup.get_output_file(), image.data, image.bits, options, false, true, false,
                                         std::string(), image.holds_key_bits);
    } else if (options != nullptr && options->create_lcvs_bin_file()) {
        const FLASH_SOURCE image = first_image(setup);
        const bool reverse_bits = !setup.get_rpd_little_endian();
        result = write_raw_dumps(setup, image, reverse_bits) &&
                 F2P_SEAM_CALL(write_rpd_file, setup.get_output_file(), image.data, image.bits, 0u, 0u, reverse_bits,
                               image.holds_key_bits);
    } else if (options != nullptr && options->create_hiof_file()) {
        PGM_CHAIN_ELEMENT* element = first_element(setup);
        F2P_REQUIRE(element != nullptr, "first element");
        element->set_hps_iocsr_file(setup.get_output_file().fullpath());
        result = element->write_hps_iocsr_file();
    } else {
        OWNED_PAGES pages, periph_pages, core_pages, partial_pages;
        unsigned start_page = 0;
        const bool append = setup.is_apnd_remote_update() || setup.is_apnd_local_update();
        if (append) {
            pgmio_push_back_owned(pages, std::make_unique<PGMIO_LOGICAL_PAGE>(setup.get_width()));
            start_page = 1;
        }
        // A device that cannot be configured in the scheme is refused before
        // a bitstream is built for it, as the page writer's precheck would.
        result = frame_builders_exist(setup, start_page) && setup.precheck_scheme_support(start_page) == PGMIO_SRAM_OK;
        const bool split = result && decide_split(setup, start_page, scheme, create_cvp, create_hps);
        result = result && F2P_SEAM_CALL(check_cx5es2_setup, setup, uint32_t(start_page), create_cvp, split);

        bool hps = false;
        for (unsigned p = start_page; p < setup.get_n_pages() && result; ++p) {
            PGMIO_LOGICAL_PAGE* page = nullptr;
            PGMIO_LOGICAL_PAGE* periph = nullptr;
            PGMIO_LOGICAL_PAGE* core = nullptr;
            bool page_hps = false;
            result = create_logical_page(setup, p, false, split, page_hps, &page, &periph, &core);
            if (!result) break;
            F2P_REQUIRE((page != nullptr) && ((periph != nullptr && core != nullptr) || (periph == nullptr && core == nullptr)),
                        "(local_page != NULL) && ((cvp_periph_page != NULL && cvp_core_page != NULL) || "
                        "(cvp_periph_page == NULL && cvp_core_page == NULL))");
            hps = hps || page_hps;
            std::unique_ptr<PGMIO_LOGICAL_PAGE> owned_page(page), owned_periph(periph), owned_core(core);
            pgmio_push_back_owned(pages, std::move(owned_page));
            if (periph != nullptr) {
                pgmio_push_back_owned(periph_pages, std::move(owned_periph));
                pgmio_push_back_owned(core_pages, std::move(owned_core));
            }
        }
        for (unsigned k = 0; k < setup.get_n_pr_sof_pages() && result; ++k) {
            PGMIO_LOGICAL_PAGE* page = nullptr;
            PGMIO_LOGICAL_PAGE* periph = nullptr;
            PGMIO_LOGICAL_PAGE* core = nullptr;
            bool page_hps = false;
            result = create_logical_page(setup, k, true, false, page_hps, &page, &periph, &core);
            if (!result) break;
            F2P_REQUIRE((page != nullptr) && ((periph == nullptr && core == nullptr)),
                        "(local_page != NULL) && ((cvp_periph_page == NULL && cvp_core_page == NULL))");
            pgmio_push_back_owned(partial_pages, std::unique_ptr<PGMIO_LOGICAL_PAGE>(page));
        }

        if (scheme == PGMIO_CS_ACTIVE_PARALLEL) setup.set_width(1);
        check_mk_jtag_user_code(setup);

        const bool was_split = !periph_pages.empty();
        if (result && !was_split) {
            if (append) {
                result = F2P_SEAM_CALL(write_rmt_upd_pof, pages, &setup);
                if (!result) pgmio_debug(2, "%s", "Fail in write_rmt_upd_pof");
            } else {
                result = F2P_SEAM_CALL(write_bitstream, pages, partial_pages, &setup, nullptr, 0u);
                if (!result) pgmio_debug(2, "%s", "Fail in write_bitstream");
            }
        }
        delete_pages(pages);
        if (result && was_split) result = write_split_files(setup, periph_pages, core_pages, partial_pages, hps);
        delete_pages(periph_pages);
        delete_pages(core_pages);
        delete_pages(partial_pages);
    }
    if (!result) return false;
    fixed_iv.post(setup);

    if (setup.get_create_helper_rbf()) {
        int kind = 0;
        if (scheme == PGMIO_CS_ACTIVE_SERIAL_X4) {
            kind = 1;
        } else if (scheme == PGMIO_CS_SDMMC_X4 || scheme == PGMIO_CS_SDMMC_X8) {
            kind = 3;
        } else {
            PGM_CHAIN_ELEMENT* element = first_element(setup);
            kind = element != nullptr ? static_cast<int>(element->get_helper_type()) : 0;
        }
        result = F2P_SEAM_CALL(create_helper_image, &setup, kind);
    }
    return result;
}
