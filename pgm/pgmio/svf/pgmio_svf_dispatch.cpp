// The SVF writer's operation dispatch: which steps a programming, verify,
// blank-check, silicon-id, erase, security or done-bit run takes for the
// current class, and the column walks that hand each word line to the
// family routines. Called by the file driver's passes.
//
// The routes of the serial flash loader (class 128), the flash CPLDs (64)
// and the configuration flash (32) call the routines of pgmio_svf_sfl.cpp,
// pgmio_svf_sfl_enhanced.cpp, pgmio_svf_rendle.cpp and
// pgmio_svf_galloch.cpp.
#include <algorithm>
#include <string>
#include <vector>

#include "pgmio_7k_jtag.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_cpld.h"
#include "pgmio_svf_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_svf_internal.h"
#include "prefstore/prefstore.h"

using namespace svf_cpld;

namespace {

constexpr uint32_t k_all = 0xFFFFFFFFu;
// The words of one configuration-flash column (2048 slices of half a word).
constexpr unsigned k_galloch_column_words = 1024;

bool takes_part_anywhere(PGMIO_SVF& w, unsigned p) { return register_bits(w, p, -1, 0) >= 2; }

// Which words of a column record a walk hands over as data and as mask.
enum class WORDS { DATA, VERIFY_MASK, VALID };

uint32_t* node_words(PGMIO_PCF_NODE& node, WORDS kind) {
    switch (kind) {
        case WORDS::DATA: return node.a();
        case WORDS::VERIFY_MASK: return node.c();
        case WORDS::VALID: return node.d();
    }
    return nullptr;
}

// Clears `bits` in mask word `word` of column `column` of the position's
// selected record (the record's verify-mask or valid-bit words).
void clear_column_bits(PGMIO_SVF& w, unsigned p, uint32_t column, uint32_t word, uint32_t bits, WORDS kind,
                       const char* text) {
    PGMIO_PCF_MAPPED_DATA* map = selected_map(w, p, text);
    if (column >= map->m_columns.size()) SVF_INTERNAL_ERROR(text);
    PGMIO_PCF_NODE& node = map->m_columns[column];
    if (word >= node.n_cells) SVF_INTERNAL_ERROR(text);
    node_words(node, kind)[word] &= ~bits;
}

// The done-bit entries of a verify-only run of part types 324 and
// 1111-1113: the entry's first data word leaves the compare of word `word`
// of column `column`.
void clear_done_bits(PGMIO_SVF& w, unsigned p, uint32_t column, uint32_t word, const char* text) {
    if (w.svf_operation != SVFE_OP_VERIFY) return;
    PGMIO_PCF_MAPPED_DATA* map = selected_map(w, p, text);
    for (size_t e = 0; e < map->m_n_list3 && e < map->m_list3.size(); ++e) {
        const PGMIO_PCF_NODE& entry = map->m_list3[e];
        if (entry.start != column || !entry.has_cells()) SVF_INTERNAL_ERROR(text);
        clear_column_bits(w, p, column, word, entry.a()[0], WORDS::VERIFY_MASK, text);
    }
}

// The mask adjustments by part type. The verify table serves classes 1, 16
// and 32, the blank-check table class 1.
bool in_blank_check_table(unsigned part) { return part == 685 || (part >= 696 && part <= 701); }
bool in_verify_table(unsigned part) {
    return in_blank_check_table(part) || part == 324 || (part >= 1111 && part <= 1113);
}

void adjust_column_masks(PGMIO_SVF& w, unsigned p, unsigned part, WORDS kind, const char* text) {
    uint32_t column = 0, word = 0, bits = 0;
    if (pgmio_7k_mask_fix(part, &column, &word, &bits)) clear_column_bits(w, p, column, word, bits, kind, text);
}

}  // namespace

bool PGMIO_SVF::has_mask_adjustments(unsigned part_type, uint32_t mode) {
    if (mode == SVF_OLVAN7000_MODE) return in_blank_check_table(part_type);
    if (mode == SVF_LCV_MODE || mode == SVF_GALLOCH_MODE) return in_verify_table(part_type);
    return true;
}

// ---- routing -----------------------------------------------------------------

void PGMIO_SVF::set_column_address(unsigned column) {
    switch (svf_mode) {
        case SVF_OLVAN7000_MODE: svf_7k_select_wl(column); break;
        case SVF_OLVAN9000_MODE: break;
        case SVF_OLVAN7000AE_MODE: svf_7kae_select_wl(column); break;
        case SVF_LCV_MODE: lcv_select_wl(column); break;
        case SVF_GALLOCH_MODE: galloch_select_wl(column); break;
        default: SVF_INTERNAL_ERROR("illegal mode");
    }
}

bool PGMIO_SVF::program_bytes_on_column(uint32_t** data, unsigned* n_words) {
    switch (svf_mode) {
        case SVF_OLVAN7000_MODE: return svf_7k_program_wl(data, n_words);
        case SVF_OLVAN9000_MODE: return true;
        case SVF_OLVAN7000AE_MODE: return svf_generate_7kae_data(data, nullptr, n_words, true);
        case SVF_LCV_MODE: generate_lcv_data(data, nullptr, n_words, true); return true;
        case SVF_GALLOCH_MODE: generate_galloch_data(data, nullptr, n_words, true); return true;
        default: SVF_INTERNAL_ERROR("illegal mode");
    }
    return false;
}

bool PGMIO_SVF::read_bytes_on_column(uint32_t** expected, uint32_t** masks, unsigned* first_words,
                                     unsigned* n_words) {
    for (unsigned p = 0; p < n_files; ++p)
        if (first_words == nullptr || first_words[p] != 0) SVF_INTERNAL_ERROR("read_bytes_on_column");
    switch (svf_mode) {
        case SVF_OLVAN7000_MODE: return svf_7k_read_wl(expected, masks, n_words);
        case SVF_OLVAN9000_MODE: return true;
        case SVF_OLVAN7000AE_MODE: return svf_generate_7kae_data(expected, masks, n_words, false);
        case SVF_LCV_MODE: generate_lcv_data(expected, masks, n_words, false); return true;
        case SVF_GALLOCH_MODE: generate_galloch_data(expected, masks, n_words, false); return true;
        default: SVF_INTERNAL_ERROR("illegal mode");
    }
    return false;
}

// ---- column walk -----------------------------------------------------------------

namespace {

// Walks the columns 0 .. n_columns - 1 while the previous column succeeded:
// fills the column tables from each taking-part position's column record
// (data words `data`, mask words `mask`), skips a column nobody takes part
// in, and otherwise calls select(c) and then routine() for its result.
template <class SELECT, class ROUTINE>
bool column_walk(PGMIO_SVF& w, bool result, WORDS data, WORDS mask, SELECT&& select, ROUTINE&& routine) {
    static const char* const text = "column walk";
    if (w.n_files != 0 && (w.m_column_data == nullptr || w.m_column_mask == nullptr ||
                           w.m_column_start_row == nullptr || w.m_column_n_words == nullptr))
        SVF_INTERNAL_ERROR(text);
    for (unsigned c = 0; c < w.n_columns && result; ++c) {
        bool used = false;
        for (unsigned p = 0; p < w.n_files; ++p) {
            w.m_column_data[p] = nullptr;
            w.m_column_mask[p] = nullptr;
            w.m_column_start_row[p] = 0;
            w.m_column_n_words[p] = 0;
            if (register_bits(w, p, static_cast<int>(c), 0) < 2) continue;
            PGMIO_PCF_MAPPED_DATA* map = selected_map(w, p, text);
            if (c >= map->m_columns.size()) SVF_INTERNAL_ERROR(text);
            PGMIO_PCF_NODE& node = map->m_columns[c];
            if (node.count > node.n_cells) SVF_INTERNAL_ERROR(text);
            w.m_column_data[p] = node_words(node, data);
            w.m_column_mask[p] = node_words(node, mask);
            w.m_column_start_row[p] = node.start;
            w.m_column_n_words[p] = node.count;
            used = true;
        }
        if (!used) continue;
        select(c);
        result = routine();
    }
    return result;
}

}  // namespace

// ---- operations -----------------------------------------------------------------

bool PGMIO_SVF::create_program_vectors() {
    if (svf_mode == SVF_SFL_MODE) {
        if (m_sfl_enhanced_ip && cfg_is_on("PGM_SFL_ATMEL_DEVICE", false)) {
            banner(*this, "UNPROTECT LCVS DEVICES");
            reset_sfl_enhanced_multi_device();
            unprotect_sfl_atmel();
        }
        if (cfg_user_ini_is_on(82)) {
            banner(*this, "UNPROTECT LCVS DEVICES");
            if (m_sfl_enhanced_ip) {
                generate_sfl_ncs_for_chain(true, 8);
                reset_sfl_enhanced_multi_device();
                unprotect_sfl_atmel();
                generate_sfl_ncs_for_chain(false, 0);
            } else {
                unprotect_sfl_lcvs();
            }
        } else {
            banner(*this, "POLL BLOCK PROTECT BITS");
            reset_sfl_enhanced_multi_device();
            if (m_sfl_enhanced_ip)
                generate_poll_blockprotect_enhanced();
            else
                generate_poll_blockprotect();
        }
    }

    banner(*this, "BULK ERASE");
    bulk_erase(erase_pulse);

    bool result = true;
    if (blank_check_first) {
        banner(*this, "BLANK CHECK");
        verify_margin = svf_mode == SVF_LCV_MODE || svf_mode == SVF_GALLOCH_MODE ? 1 : 2;
        if (svf_mode == SVF_GALLOCH_MODE) {
            if (has_galloch_0) {
                comment_line(*this, "GALLOCH 0");
                current_galloch = 0;
                result = create_blank_check_vectors() && result;
                galloch_check_status();
            }
            if (has_galloch_1) {
                load_galloch_ir(68, 1, nullptr, true);
                comment_line(*this, "GALLOCH 1");
                current_galloch = 1;
                result = create_blank_check_vectors() && result;
                galloch_check_status();
                load_galloch_ir(74, 1000, nullptr, true);
            }
        } else {
            result = create_blank_check_vectors();
            if (svf_mode == SVF_LCV_MODE) lcv_check_status();
        }
    }

    banner(*this, "PROGRAM");
    in_program = true;
    const auto program_walk = [&](bool select_column_0) {
        return column_walk(
            *this, result, WORDS::DATA, WORDS::VERIFY_MASK,
            [&](unsigned c) {
                if (c == 0 && !select_column_0)
                    column_address = 0;
                else
                    set_column_address(c);
            },
            [&] { return program_bytes_on_column(m_column_data, m_column_n_words); });
    };
    if (svf_mode == SVF_SFL_MODE) {
        if (m_sfl_enhanced_ip)
            generate_sfl_enhanced_data();
        else
            generate_sfl_data();
    } else if (svf_mode == SVF_RENDLE_MODE) {
        generate_rendle_data();
    } else if (svf_mode == SVF_GALLOCH_MODE) {
        for (unsigned die = 0; die < 2; ++die) {
            if (!(die == 0 ? has_galloch_0 : has_galloch_1)) continue;
            current_galloch = static_cast<unsigned char>(die);
            in_program = true;
            if (die == 1) unlock_galloch_for_program(false, nullptr);
            comment_line(*this, die == 0 ? "GALLOCH 0" : "GALLOCH 1");
            if (result) result = program_walk(false);
            in_program = false;
            galloch_check_status();
        }
    } else {
        result = program_walk(svf_mode != SVF_LCV_MODE);
    }
    in_program = false;
    if (svf_mode == SVF_LCV_MODE) lcv_check_status();
    column_address = svf_mode == SVF_OLVAN7000_MODE ? k_all : 0;

    if (result) {
        bool first_ok = true;
        if (svf_mode != SVF_LCV_MODE && svf_mode != SVF_GALLOCH_MODE) {
            banner(*this, svf_mode == SVF_OLVAN7000AE_MODE ? "VERIFY LOW" : "VERIFY");
            verify_margin = 0;
            if (svf_mode != SVF_OLVAN7000AE_MODE) verify_high_reread = true;
            result = create_verify_vectors();
            verify_high_reread = false;
            first_ok = result;
        }
        if (first_ok) {
            if (svf_mode == SVF_OLVAN7000AE_MODE) {
                banner(*this, "VERIFY HIGH");
                verify_margin = 2;
                result = create_verify_vectors();
            } else if (svf_mode == SVF_LCV_MODE) {
                banner(*this, "VERIFY");
                verify_margin = 1;
                result = create_verify_vectors();
                lcv_check_status();
            } else if (svf_mode == SVF_GALLOCH_MODE) {
                banner(*this, "VERIFY");
                verify_margin = 1;
                if (has_galloch_0) {
                    current_galloch = 0;
                    comment_line(*this, "GALLOCH 0");
                    result = create_verify_vectors();
                    galloch_check_status();
                }
                if (has_galloch_1) {
                    current_galloch = 1;
                    load_galloch_ir(68, 1, nullptr, true);
                    comment_line(*this, "GALLOCH 1");
                    result = create_verify_vectors();
                    galloch_check_status();
                    load_galloch_ir(74, 1000, nullptr, true);
                }
            }
        }
    }

    bool security = false;
    for (unsigned p = 0; p < n_files && !security; ++p)
        security = takes_part_anywhere(*this, p) && tree_info_pp[p] != nullptr && tree_info_pp[p]->is_obj_security();
    if (security) {
        banner(*this, "PROGRAMMING SECURITY BIT");
        result = svf_mode == SVF_OLVAN7000AE_MODE ? svf_7kae_security_eeprom() : security_eeprom();
    }
    program_done();
    return result;
}

namespace {

// Verify and blank check select a column as set_column_address does, except
// that GALLOCH only notes it and OLVAN9000 selects nothing.
void select_read_column(PGMIO_SVF& w, unsigned c) {
    if (w.svf_mode == PGMIO_SVF::SVF_GALLOCH_MODE)
        w.column_address = c;
    else if (w.svf_mode != PGMIO_SVF::SVF_OLVAN9000_MODE)
        w.set_column_address(c);
}

bool read_column(PGMIO_SVF& w) {
    return w.read_bytes_on_column(w.m_column_data, w.m_column_mask, w.m_column_start_row, w.m_column_n_words);
}

}  // namespace

bool PGMIO_SVF::create_verify_vectors() {
    static const char* const text = "create_verify_vectors";
    if (svf_mode == SVF_SFL_MODE) {
        if (m_sfl_enhanced_ip)
            generate_sfl_enhanced_data();
        else
            generate_sfl_data();
        return true;
    }
    if (svf_mode == SVF_RENDLE_MODE) {
        generate_rendle_data();
        return true;
    }
    if (svf_mode == SVF_OLVAN7000_MODE || svf_mode == SVF_LCV_MODE || svf_mode == SVF_GALLOCH_MODE) {
        for (unsigned p = 0; p < n_files; ++p) {
            if (!takes_part_anywhere(*this, p)) continue;
            const unsigned part = static_cast<unsigned>(tree_info_pp[p]->get_part_type());
            if (!in_verify_table(part)) SVF_INTERNAL_ERROR(text);
            adjust_column_masks(*this, p, part, WORDS::VERIFY_MASK, text);
            if (pgmio_7k_jtag::verify_run_skips_done_bits(part))
                clear_done_bits(*this, p, pgmio_7k_jtag::k_done_column, pgmio_7k_jtag::k_done_mask_word, text);
            if (part >= 1111 && part <= 1113) clear_done_bits(*this, p, 16, 0, "create verify vectors");
        }
    }
    const bool result = column_walk(
        *this, true, WORDS::DATA, svf_mode == SVF_OLVAN7000AE_MODE ? WORDS::VALID : WORDS::VERIFY_MASK,
        [&](unsigned c) { select_read_column(*this, c); }, [&] { return read_column(*this); });
    column_address = svf_mode == SVF_OLVAN7000_MODE ? k_all : 0;
    return result;
}

bool PGMIO_SVF::create_blank_check_vectors() {
    in_blank_check = true;
    bool result = true;
    if (svf_mode == SVF_SFL_MODE || svf_mode == SVF_RENDLE_MODE) {
        result = create_verify_vectors();
        in_blank_check = false;
        return result;
    }
    if (svf_mode == SVF_OLVAN7000_MODE) {
        for (unsigned p = 0; p < n_files; ++p) {
            if (!takes_part_anywhere(*this, p)) continue;
            const unsigned part = static_cast<unsigned>(tree_info_pp[p]->get_part_type());
            if (!in_blank_check_table(part)) SVF_INTERNAL_ERROR("Invalid device");
            adjust_column_masks(*this, p, part, WORDS::VALID, "Invalid device");
        }
    }
    // A blank device reads back exactly its valid bits.
    result = column_walk(
        *this, true, WORDS::VALID, WORDS::VALID,
        [&](unsigned c) { select_read_column(*this, c); }, [&] { return read_column(*this); });
    column_address = svf_mode == SVF_OLVAN7000_MODE ? k_all : 0;
    in_blank_check = false;
    return result;
}

namespace {

// The enhanced serial flash loader's silicon id: every cascaded flash of
// every loader element is selected and its id read; the dummy clocks of
// the flashes that need them are set; then the per-position die counts
// the die-by-die erase reads.
void enhanced_sfl_silicon_id(PGMIO_SVF& w) {
    w.enable_en4b_in_ip(false);
    std::vector<PGM_CHAIN_ELEMENT*>& chain = *w.m_device_chain;
    if (!cfg_is_on("PGM_SFL_ATMEL_DEVICE", false)) {
        for (PGM_CHAIN_ELEMENT* element : chain) {
            if (element == nullptr || !element->is_sfl()) continue;
            const unsigned j = static_cast<unsigned>(element->get_position());
            uint32_t count = 0;
            const ZOD_AVOICE* flash = element->get_asc_dev_info(count);
            if (flash == nullptr) SVF_INTERNAL_ERROR("dev != NULL");
            for (uint32_t k = 0; k < count; ++k) {
                comment_line(w, ("Read Siid of device " + std::to_string(j) + " @ NCS " + std::to_string(k)).c_str());
                w.generate_sfl_ncs(j, k);
                w.generate_sfl_enhanced_siid(j, flash);
                w.read_sfl_enhanced_siid(j, flash);
            }
            const std::vector<PGMIO_PCF_FILE_INFO*>* records =
                const_cast<ZOD_AVOICE*>(flash)->get_pcf_info()->get_pcf_file_info(flash->get_pcf());
            if (records == nullptr || records->empty() || records->front() == nullptr)
                SVF_INTERNAL_ERROR("tree_list != NULL");
            const PGMIO_PCF_FILE_INFO* record = records->front();
            pgmio_trace(2, "%u", record->get_prog_mode_mask());
            const uint32_t mode = element->get_asc_mode_info();
            const uint32_t scheme = mode & 0x1Fu;
            if ((record->get_prog_mode_mask() & 0x2000u) != 0 && (scheme == 7 || scheme == 13))
                w.enhanced_sfl_adjust_dummy_clock(j, record->get_device_bit_count(true) > 0xFFFFFFFu, scheme == 7,
                                                  (mode >> 5) & 1u, (mode >> 6) & 7u, (mode >> 9) & 0xFu);
        }
    }
    w.m_read_flag_status.assign(chain.size(), 0);
    w.m_backup_active.assign(chain.size(), 0);
    for (PGM_CHAIN_ELEMENT* element : chain) {
        if (element == nullptr || !element->is_sfl()) continue;
        const size_t j = static_cast<size_t>(element->get_position());
        uint32_t count = 0;
        const ZOD_AVOICE* flash = element->get_asc_dev_info(count);
        if (flash == nullptr) SVF_INTERNAL_ERROR("dev != NULL");
        const std::vector<PGMIO_PCF_FILE_INFO*>* records =
            const_cast<ZOD_AVOICE*>(flash)->get_pcf_info()->get_pcf_file_info(flash->get_pcf());
        if (records == nullptr || records->empty() || records->front() == nullptr)
            SVF_INTERNAL_ERROR("tree_list != NULL");
        const PGMIO_ASC_INFO* asc = records->front()->get_asc_info();
        const unsigned char dies = static_cast<unsigned char>(asc != nullptr ? asc->m_asc_info & 0xFu : 0u);
        if (j >= w.m_read_flag_status.size() || (dies != 1 && dies != 2 && dies != 4))
            SVF_INTERNAL_ERROR(
                "m_read_flag_status[element->get_position()] == 1 || m_read_flag_status[element->get_position()] == "
                "2 || m_read_flag_status[element->get_position()] == 4");
        w.m_read_flag_status[j] = dies;
    }
}

}  // namespace

bool PGMIO_SVF::create_silicon_id_vectors() {
    m_phase_silicon_id = true;
    if (svf_mode == SVF_SFL_MODE && m_sfl_enhanced_ip) {
        if (!determine_sfl_file_version()) {
            m_phase_silicon_id = false;
            return false;
        }
        banner(*this, "CHECKING SFL IP VERSION");
        sfl_checking_ip_version();
        sfl_checking_asmi_granted();
    }
    banner(*this, "CHECKING SILICON ID");

    // Per element the first parameter set marked usable (flag 0x20000),
    // searched from the first record on; its record becomes the selected one.
    std::vector<unsigned short*> values(n_files, nullptr);
    std::vector<unsigned> counts(n_files, 0);
    for (unsigned p = 0; p < n_files; ++p) {
        if (!takes_part_anywhere(*this, p)) continue;
        PGMIO_PCF_INFO* info = tree_info_pp[p];
        unsigned record = 0;
        if (!find_usable_parameter_set(info, &record, &values[p], &counts[p]))
            SVF_INTERNAL_ERROR("no usable device found");
        info->set_device_tree(record);
    }

    bool result = true;
    switch (svf_mode) {
        case SVF_OLVAN7000_MODE: result = svf_7k_create_silicon_id_vectors(values.data(), counts.data()); break;
        case SVF_OLVAN9000_MODE: break;
        case SVF_OLVAN7000AE_MODE: result = svf_7kae_create_silicon_id_vectors(values.data(), counts.data()); break;
        case SVF_LCV_MODE: result = lcv_create_silicon_id_vectors(values.data(), counts.data()); break;
        case SVF_GALLOCH_MODE:
            if (!has_galloch_0 && !has_galloch_1) SVF_INTERNAL_ERROR("m_got_galloch || m_got_rendle_galloch");
            for (unsigned die = 0; die < 2 && result; ++die) {
                if (!(die == 0 ? has_galloch_0 : has_galloch_1)) continue;
                comment_line(*this, die == 0 ? "GALLOCH 0" : "GALLOCH 1");
                current_galloch = static_cast<unsigned char>(die);
                result = galloch_create_silicon_id_vectors(values.data(), counts.data());
            }
            break;
        case SVF_RENDLE_MODE: generate_rendle_siid(); break;
        case SVF_SFL_MODE:
            if (!m_sfl_enhanced_ip)
                result = generate_sfl_siid();
            else
                enhanced_sfl_silicon_id(*this);
            break;
        default: SVF_INTERNAL_ERROR("svf_create_silicon_id_vectors");
    }
    m_phase_silicon_id = false;
    return result;
}

bool PGMIO_SVF::bulk_erase(unsigned erase_ms) {
    m_phase_bulk_erase = true;
    switch (svf_mode) {
        case SVF_OLVAN7000_MODE: svf_7k_bulk_erase(erase_ms); break;
        case SVF_OLVAN7000AE_MODE: svf_7kae_bulk_erase(erase_ms); break;
        case SVF_LCV_MODE: lcv_bulk_erase(erase_ms); break;
        case SVF_GALLOCH_MODE:
            for (unsigned die = 0; die < 2; ++die) {
                if (!(die == 0 ? has_galloch_0 : has_galloch_1)) continue;
                current_galloch = static_cast<unsigned char>(die);
                galloch_bulk_erase(erase_ms);
            }
            break;
        case SVF_OLVAN9000_MODE: break;
        case SVF_RENDLE_MODE: rendle_bulk_erase(erase_ms); break;
        case SVF_SFL_MODE:
            if (!m_sfl_enhanced_ip) {
                sfl_bulk_erase(erase_ms);
            } else {
                // Die by die: single-die flashes and die 1 first, then dies
                // 2 to 4 of the multi-die flashes, each followed by the wait.
                bool single = false, multiple = false, waited = false;
                generate_sfl_ncs_for_chain(true, 8);
                sfl_enhanced_bulk_erase(erase_ms, 0, &single);
                sfl_enhanced_bulk_erase(erase_ms, 1, &multiple);
                if (!single && !multiple) SVF_INTERNAL_ERROR("single_die_valid || multiple_die_valid");
                sfl_enhanced_bulk_erase(erase_ms, -1, &waited);
                if (waited) SVF_INTERNAL_ERROR("!single_die_valid");
                if (multiple) {
                    read_flag_status();
                    sfl_enhanced_bulk_erase(erase_ms, 2, &multiple);
                    if (!multiple) SVF_INTERNAL_ERROR("multiple_die_valid");
                    sfl_enhanced_bulk_erase(erase_ms, -1, &waited);
                    if (waited) SVF_INTERNAL_ERROR("!multiple_die_valid");
                    read_flag_status();
                }
                sfl_enhanced_bulk_erase(erase_ms, 3, &single);
                if (single) {
                    sfl_enhanced_bulk_erase(erase_ms, -1, &waited);
                    if (waited) SVF_INTERNAL_ERROR("!single_die_valid");
                    read_flag_status();
                    sfl_enhanced_bulk_erase(erase_ms, 4, &multiple);
                    if (!multiple) SVF_INTERNAL_ERROR("multiple_die_valid");
                    sfl_enhanced_bulk_erase(erase_ms, -1, &waited);
                    if (waited) SVF_INTERNAL_ERROR("!multiple_die_valid");
                    read_flag_status();
                }
                if (m_device_chain != nullptr)
                    for (size_t j = 0; j < m_device_chain->size(); ++j) {
                        PGM_CHAIN_ELEMENT* element = (*m_device_chain)[j];
                        if (element == nullptr || !element->is_sfl()) continue;
                        uint32_t count = 0;
                        if (element->get_asc_dev_info(count) == nullptr) SVF_INTERNAL_ERROR("dev != NULL");
                        generate_sfl_ncs(static_cast<unsigned>(j), 0);
                    }
            }
            break;
        default: SVF_INTERNAL_ERROR("illegal mode");
    }
    m_phase_bulk_erase = false;
    return true;
}

bool PGMIO_SVF::security_eeprom() {
    static const char* const text = "security_eeprom";
    m_phase_security = true;
    // One block of zero words serves every requesting element. A
    // configuration-flash column run shifts a whole column of 1024 words
    // whatever the count: there the block is a column whose words past the
    // security words stay erased (ones), so only the security words are
    // programmed and the run reads inside the block.
    std::vector<uint32_t> zeros(256, 0);
    const bool whole_column = svf_mode == SVF_GALLOCH_MODE;
    std::vector<std::vector<uint32_t>> columns(whole_column ? n_files : 0);
    std::vector<uint32_t*> data(n_files, nullptr);
    std::vector<unsigned> counts(n_files, 0);
    bool have_column = false;
    uint32_t column = 0;
    for (unsigned p = 0; p < n_files; ++p) {
        if (!takes_part_anywhere(*this, p) || tree_info_pp[p] == nullptr || !tree_info_pp[p]->is_obj_security())
            continue;
        const PGMIO_PCF_MAPPED_DATA* map = selected_map(*this, p, text);
        if (map->m_n_list2 != 1 || map->m_list2.size() != 1 || map->m_list2[0].third > zeros.size())
            SVF_INTERNAL_ERROR(text);
        const PGMIO_PCF_NODE& entry = map->m_list2[0];
        if (have_column && entry.start != column) {
            // One column selection cannot reach both: this chain cannot be
            // written in one file.
            pgmio_post(pgmio_msg_e_svf_does_not_support(device_at(*this, p, text)->get_name()));
            m_phase_security = false;
            return false;
        }
        have_column = true;
        column = entry.start;
        data[p] = zeros.data();
        counts[p] = entry.third;
        if (whole_column) {
            columns[p].assign(k_galloch_column_words, 0xFFFFFFFFu);
            std::fill(columns[p].begin(), columns[p].begin() + entry.third, 0u);
            data[p] = columns[p].data();
            counts[p] = k_galloch_column_words;
        }
    }
    switch (svf_mode) {
        case SVF_OLVAN7000_MODE:
        case SVF_OLVAN7000AE_MODE:
        case SVF_LCV_MODE: set_column_address(column); break;
        case SVF_GALLOCH_MODE: galloch_select_wl(column); break;
        case SVF_OLVAN9000_MODE: break;
        default: SVF_INTERNAL_ERROR("illegal mode");
    }
    program_bytes_on_column(data.data(), counts.data());
    m_phase_security = false;
    return true;
}

bool PGMIO_SVF::program_done() {
    static const char* const text = "program done";
    if (svf_mode == SVF_RENDLE_MODE) return generate_rendle_pgm_done_data();
    if (svf_mode != SVF_OLVAN7000AE_MODE && svf_mode != SVF_LCV_MODE && svf_mode != SVF_GALLOCH_MODE) return true;

    const unsigned kind = svf_mode == SVF_OLVAN7000AE_MODE ? 2 : svf_mode == SVF_LCV_MODE ? 6 : 1;
    std::vector<std::vector<uint32_t>> buffers(n_files);
    std::vector<uint32_t*> data(n_files, nullptr);
    std::vector<unsigned> counts(n_files, 0);
    // Memory that cannot be had is std::bad_alloc for the caller, so no
    // file is written without the program-done vectors (their caller goes
    // on whatever this answers).
    for (unsigned p = 0; p < n_files; ++p) {
        uint64_t words = register_bits(*this, p, -1, kind);
        if (svf_mode == SVF_OLVAN7000AE_MODE && words > 1) words += 80;
        buffers[p].assign(words, 0);
        data[p] = buffers[p].data();
        counts[p] = static_cast<unsigned>(words);
    }

    bool any = false;
    uint32_t column = 0;
    for (unsigned p = 0; p < n_files; ++p) {
        if (!takes_part_anywhere(*this, p)) continue;
        PGMIO_PCF_MAPPED_DATA* map = selected_map(*this, p, text);
        const PGMIO_PCF_FILE_INFO* record = map->get_record();
        bool has_done_field = false;
        if (record != nullptr && record->get_data_fields() != nullptr)
            for (const PGMIO_PCF_FIELD* field : *record->get_data_fields())
                has_done_field = has_done_field || (field != nullptr && (field->get_flags() & 0x800) != 0);
        if (!has_done_field) continue;
        const unsigned family = static_cast<unsigned>(device_at(*this, p, text)->get_family_type());
        const bool galloch = family == 70;
        const bool lcv = family == 25 || family == 26;
        uint64_t sum = 0;
        for (size_t e = 0; e < map->m_n_list3 && e < map->m_list3.size(); ++e) {
            const PGMIO_PCF_NODE& entry = map->m_list3[e];
            sum += entry.third;
            if (entry.start != (galloch ? 16u : 0u) || sum > counts[p] || entry.third > entry.n_cells)
                SVF_INTERNAL_ERROR(text);
            if (lcv || galloch) {
                if (entry.start >= map->m_columns.size() || !entry.has_cells()) SVF_INTERNAL_ERROR(text);
                const PGMIO_PCF_NODE& source = map->m_columns[entry.start];
                const unsigned done_word = lcv ? 1 : 0;
                if (source.n_cells > counts[p] || done_word >= counts[p]) SVF_INTERNAL_ERROR(text);
                std::copy(source.a(), source.a() + source.n_cells, buffers[p].begin());
                buffers[p][done_word] &= ~entry.a()[0];
            } else {
                if (uint64_t{entry.count} + entry.third > counts[p]) SVF_INTERNAL_ERROR(text);
                std::copy(entry.a(), entry.a() + entry.third, buffers[p].begin() + entry.count);
            }
            column = entry.start;
            any = true;
        }
    }

    bool result = true;
    if (any) {
        banner(*this, "PROGRAMMING DONE BIT");
        m_phase_program_done = true;
        if (svf_mode == SVF_OLVAN7000AE_MODE)
            svf_7kae_select_wl(column);
        else
            column_address = column;
        if (svf_mode == SVF_GALLOCH_MODE) {
            for (unsigned die = 0; die < 2; ++die) {
                if (!(die == 0 ? has_galloch_0 : has_galloch_1)) continue;
                current_galloch = static_cast<unsigned char>(die);
                if (die == 1) unlock_galloch_for_program(true, nullptr);
                comment_line(*this, die == 0 ? "GALLOCH 0" : "GALLOCH 1");
                result = program_bytes_on_column(data.data(), counts.data());
                galloch_check_status();
            }
        } else {
            result = program_bytes_on_column(data.data(), counts.data());
        }
        m_phase_program_done = false;
    }
    if (svf_mode == SVF_LCV_MODE) lcv_check_status();
    return result;
}

bool PGMIO_SVF::find_usable_parameter_set(const PGMIO_PCF_INFO* info, unsigned* record_index,
                                          unsigned short** values, unsigned* n_values) {
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info != nullptr ? info->get_tree() : nullptr;
    for (size_t r = 0; tree != nullptr && r < tree->size(); ++r) {
        const PGMIO_PCF_FILE_INFO* record = (*tree)[r];
        if (record == nullptr || record->get_pcf_parameters() == nullptr) continue;
        // Each set holds rows x columns values of every silicon-id field.
        uint64_t per_set = 0;
        if (record->get_data_fields() != nullptr)
            for (const PGMIO_PCF_FIELD* field : *record->get_data_fields())
                if (field != nullptr && (field->get_flags() & 0x10) != 0)
                    per_set += uint64_t{field->get_n_rows()} * field->get_n_cols();
        for (unsigned s = 0; s < record->get_n_sid_values(); ++s) {
            if ((record->get_pcf_parameters()[s].flags & 0x20000u) == 0) continue;
            const uint64_t available = uint64_t{record->get_n_sid_values()} * record->get_sid_length();
            if (record->get_sid_values() == nullptr || (uint64_t{s} + 1) * per_set > available) return false;
            *record_index = static_cast<unsigned>(r);
            *values = record->get_sid_values() + uint64_t{s} * per_set;
            *n_values = static_cast<unsigned>(per_set);
            return true;
        }
    }
    return false;
}
