// Record building of the device-database builder (see devicedb_records.h).
// Attaching setters copy what they are given, so the temporaries built here
// stay with this file and are released at once; setters that take over get
// objects and arrays from new / new[], as the record's destructor expects.
#include "devicedb_records.h"

#include <deque>
#include <memory>

#include "pgm_bit_array.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_pcf_info_export.h"

namespace vellum_devicedb {

namespace {

// A new[] copy of values, or null when there are none (the archive reads an
// empty counted array back as no array).
template <class T, class U>
T* new_array(const std::vector<U>& values) {
    // Null goes with a count of 0 at the callers, which pass the size separately. Otherwise the
    // array belongs to whoever receives the pointer, and each element is converted to T on its
    // own.
    if (values.empty()) return nullptr;
    T* out = new T[values.size()];
    for (size_t i = 0; i < values.size(); ++i) out[i] = T(values[i]);
    return out;
}

// Owns the elements of a temporary list of new'd records.
template <class T>
struct TEMP_LIST {
    // Serves the setters that copy a list of pointers: the elements live until the end of the
    // enclosing block, after the setter has run, and are also released when building a later
    // element throws.
    std::vector<T*> items;
    ~TEMP_LIST() {
        for (T* p : items) delete p;
    }
};

// Fills in the sections that a ".pcf" file carries as well. An absent section leaves the record as
// constructed, while a present but empty field, exception or JEDEC list still attaches an empty
// list object with count 0.
void set_file_part(PGMIO_PCF_FILE_INFO& info, const RECORD_SRC& rec) {
    info.set_flags(rec.flags);
    if (rec.data_fields) {
        // The list and its elements come from new and are not deleted here, because the record
        // takes them over; the exception, JEDEC and option lists below work the same way.
        auto* list = new PGMIO_PCF_FIELD_LIST();
        list->reserve(rec.data_fields->size());
        for (const FIELD_SRC& f : *rec.data_fields) {
            list->push_back(
                new PGMIO_PCF_FIELD(f.start_col, f.start_row, f.n_cols, f.n_rows, f.mask, f.flags, f.start_offset));
        }
        info.set_pcf_field_list(list);
        info.set_n_fields(uint16_t(rec.data_fields->size()));
    }
    if (rec.parameters) {
        const size_t n = rec.parameters->size();
        if (n != 0) {
            // The sets form one new[] array rather than a list of pointers. With no sets nothing
            // is attached, but the count below is still set to 0.
            auto* sets = new PGMIO_PCF_PARAMETERS[n];
            for (size_t i = 0; i < n; ++i) {
                const PARAMETERS_SRC& p = (*rec.parameters)[i];
                sets[i].flags = p.flags;
                for (uint32_t w = 0; w < PGMIO_PCF_PARAMETERS::N_WORDS; ++w) sets[i].word(w) = p.words[w];
            }
            info.set_parameters(sets);
        }
        // The number of parameter sets is stored as the number of silicon-id groups, since there
        // is one group for each set.
        info.set_n_sid_values(uint16_t(n));
    }
    if (rec.sid_values) {
        std::vector<uint16_t> words;
        words.reserve(rec.sid_values->size() * rec.sid_length);
        // The groups are laid end to end, so with sid_length 3 the second group starts at word 3.
        // That only holds when every group has exactly sid_length words, as the record keeps no
        // separate group starts.
        for (const std::vector<uint16_t>& group : *rec.sid_values) words.insert(words.end(), group.begin(), group.end());
        if (!words.empty()) info.set_sid_values(new_array<uint16_t>(words));
        info.set_sid_length(rec.sid_length);
    }
    if (rec.exceptions) {
        auto* list = new PGMIO_PCF_EXCEP_LIST();
        list->reserve(rec.exceptions->size());
        for (const EXCEP_SRC& e : *rec.exceptions) list->push_back(new PGMIO_PCF_EXCEP(e.col, e.row, e.mask, e.array_addr));
        info.set_pcf_excep_list(list);
        info.set_n_exceptions(uint16_t(rec.exceptions->size()));
    }
    if (rec.jedec) {
        auto* list = new PGMIO_PCF_JEDEC_LIST();
        list->reserve(rec.jedec->size());
        for (const JEDEC_SRC& j : *rec.jedec) {
            list->push_back(new PGMIO_PCF_JEDEC(j.col, j.row, j.n_cols, j.n_rows, j.mask, j.flags));
        }
        info.set_pcf_jedec_list(list);
        info.set_n_jedec_fields(uint16_t(rec.jedec->size()));
    }
    if (rec.sequence) {
        if (!rec.sequence->empty()) info.set_sequence(new_array<uint16_t>(*rec.sequence));
        info.set_sequence_length(uint16_t(rec.sequence->size()));
    }
}

// Builds the option list the record takes over, including each option's default-data array, which
// is allocated with new[].
void set_options(PGMIO_PCF_FILE_INFO& info, const std::vector<OPTION_SRC>& options) {
    auto* list = new PGMIO_PCF_OPTIONS_LIST();
    list->reserve(options.size());
    for (const OPTION_SRC& o : options) {
        // Filled member by member: the constructors give every option a
        // default value, which a zero-width option must not have.
        auto* opt = new PGMIO_PCF_OPTIONS();
        opt->m_option = PGMIO_PCF_OPTIONS_ENUM(o.option);
        opt->m_addr = o.addr;
        opt->m_size = o.size;
        // Without default data in the source the pointer stays as the constructor left it. The bit
        // count is stored separately, because a width need not be a multiple of 8.
        if (o.default_data) opt->m_default_data = new_array<uint8_t>(*o.default_data);
        opt->m_n_default_data_bits = o.n_default_data_bits;
        opt->m_mask = o.mask;
        opt->m_position = o.position;
        opt->m_polarity = o.polarity;
        list->push_back(opt);
    }
    info.set_options_list(list);
}

// Packs the instruction codes into bit arrays and attaches a copy of the constants. The owned
// vector keeps the arrays alive until set_jtag_constants has returned, since codes holds only
// plain pointers to them.
void set_jtag_constants(PGMIO_PCF_FILE_INFO& info, const JTAG_CONSTANTS_SRC& j) {
    std::vector<std::unique_ptr<PGM_BIT_ARRAY>> owned;
    PGM_BIT_ARRAY* codes[N_INSTRUCTION_SLOTS] = {};
    if (j.instr_set) {
        for (int i = 0; i < N_INSTRUCTION_SLOTS; ++i) {
            const std::vector<bool>& bits = (*j.instr_set)[size_t(i)];
            // Bits are packed lowest first and the byte count is rounded up. A 10-bit code takes
            // (10 + 7) / 8 = 2 bytes, and its bit 9 lands in byte 1 as mask 0x02.
            std::vector<unsigned char> bytes((bits.size() + 7) / 8, 0);
            for (size_t b = 0; b < bits.size(); ++b) {
                if (bits[b]) bytes[b / 8] = static_cast<unsigned char>(bytes[b / 8] | (1u << (b % 8)));
            }
            owned.push_back(std::make_unique<PGM_BIT_ARRAY>(bytes.data(), uint32_t(bits.size()), 0));
            codes[i] = owned.back().get();
        }
    }
    // A source without an instruction set passes null instead of an array of null slots, so the
    // two cases stay distinct.
    PGMIO_JTAG_CONSTANTS temp(j.jtag_user_code_bytes, j.dr_length, j.condone_index, j.instr_set ? codes : nullptr,
                              j.nstatus_index);
    info.set_jtag_constants(&temp);
}

void set_device_constants(PGMIO_PCF_FILE_INFO& info, const DEVICE_CONSTANTS_SRC& d) {
    // Stays null when the source has no mask list, which keeps an absent list apart from an empty
    // one.
    PGMIO_GIA_MASK_LIST* masks = nullptr;
    if (d.gia_mask_list) {
        masks = new PGMIO_GIA_MASK_LIST();
        masks->reserve(d.gia_mask_list->size());
        for (const GIA_MASK_SRC& m : *d.gia_mask_list) masks->emplace_back(m.index, m.gia_mask);
    }
    const auto& r = d.register_bits;
    PGMIO_DEVICE_CONSTANTS temp(d.mode, d.jam_device_type, d.sram_configurable, d.programmable, d.n_labs_in_device,
                                d.n_rows_in_device, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], masks);
    info.set_device_constants(&temp);
}

void set_f2p_constants(PGMIO_PCF_FILE_INFO& info, const F2P_CONSTANTS_SRC& f) {
    PGMIO_F2P_CONSTANTS temp(f.frame_bits, f.device_id, f.embedded_device_id, f.parallel_frame_size,
                             f.default_cfg_dev.c_str(), f.n_frames, f.cram_size, f.cb_data_width);
    // Runs after construction because the setters fill in a finished object by index. Both source
    // lists must hold at least cb_data_width entries.
    for (uint32_t i = 0; i < f.cb_data_width; ++i) {
        temp.set_parallel_padding_data(i, f.parallel_padding_bits[i]);
        temp.set_ustrel_cff_data(i, f.ustrel_cff_bits[i]);
    }
    info.set_f2p_constants(&temp);
}

// Rebuilds a three-level structure: each map key leads to a list of second-stage entries, and each
// entry to an optional list of first-stage addresses. The map object itself is local, while the
// lists under it are allocated with new.
void set_redundancy(PGMIO_PCF_FILE_INFO& info, const ARM_REDUNDANCY_SRC& red) {
    PGMIO_D4_CRAM_MAP map;
    for (const auto& [key, stages] : red.d4_cram_map) {
        auto* list = new PGMIO_D4_II_STAGE_LIST();
        list->reserve(stages.size());
        for (const D4_II_STAGE_SRC& st : stages) {
            // Null records that the entry has no first-stage list, as opposed to one that is
            // empty.
            PGMIO_D4_I_STAGE_LIST* addrs = nullptr;
            if (st.first_stage_mux_list) {
                addrs = new PGMIO_D4_I_STAGE_LIST();
                addrs->reserve(st.first_stage_mux_list->size());
                for (const D4_I_STAGE_ADDR_SRC& a : *st.first_stage_mux_list) {
                    addrs->push_back(new PGMIO_D4_I_STAGE_ADDR(a.x_cord, a.y_cord, a.dist, a.dir_up));
                }
            }
            list->push_back(new PGMIO_D4_II_STAGE(st.y_cord, addrs));
        }
        map.emplace(key, list);
    }
    // The record takes over the lists the map points to.
    info.set_redundancy_info(new PGMIO_ARM_REDUNDANCY(&map, uint8_t(red.spare_rows.size()), red.spare_rows.data()));
}

// Fills in the data that the ".pcf" writer leaves out. Plain values are set in every case;
// optional sections are attached only when the source has them, so the others keep what the
// constructor gave them.
void set_archive_part(PGMIO_PCF_FILE_INFO& info, const RECORD_SRC& rec) {
    if (rec.options) set_options(info, *rec.options);
    // The table is square and is flattened row by row, with only its side n passed on. Each row
    // must therefore have n entries: for n = 3, row 1, column 2 is value 1 * 3 + 2 = 5.
    if (rec.data_position_table && !rec.data_position_table->empty()) {
        const size_t n = rec.data_position_table->size();
        std::vector<int32_t> values;
        values.reserve(n * n);
        for (const std::vector<int32_t>& row : *rec.data_position_table) values.insert(values.end(), row.begin(), row.end());
        info.set_data_position_table(values.data(), int32_t(n));
    }
    info.set_size_of_shift_register(rec.size_of_shift_register);
    if (!rec.ptag_lists.empty()) {
        PGMIO_PTAG_LIST_MAP map;
        for (const auto& [kind, tags] : rec.ptag_lists) map[kind] = PGMIO_PTAG_LIST(tags.begin(), tags.end());
        info.set_ptag_list(std::move(map));
    }
    info.set_prog_mode_mask(rec.prog_mode_mask, rec.virtual_prog_mode_mask);
    info.set_kvt_file_mask(rec.kvt_file_mask);
    info.set_1532_compliant(rec.is_1532_compliant);
    info.set_enable_f2p(rec.enable_f2p);
    info.set_compression_support(rec.cmp_supported);
    if (rec.usercode_list) {
        // The setter copies the entries, so the temporaries are deleted when this block ends; the
        // two lists after this one follow the same pattern.
        TEMP_LIST<PGMIO_USERCODE_INFO> temp;
        for (const USERCODE_SRC& u : *rec.usercode_list) {
            temp.items.push_back(new PGMIO_USERCODE_INFO(u.bit_index, u.word_line, u.gia, u.gia_offset));
        }
        info.set_usercode_list(&temp.items);
    }
    if (rec.galloch_constants) {
        TEMP_LIST<PGMIO_GALLOCH_CONSTANTS> temp;
        for (const GALLOCH_CONSTANTS_SRC& g : *rec.galloch_constants) {
            // The block count and the array come from the same vector, so an empty vector gives
            // count 0 with a null array. The count is a signed 16-bit value.
            temp.items.push_back(new PGMIO_GALLOCH_CONSTANTS(g.option_bits_addr, g.top_address,
                                                             int16_t(g.block_address.size()),
                                                             new_array<uint32_t>(g.block_address), g.siid));
        }
        info.set_galloch_constants(&temp.items);
    }
    if (rec.cfi_constants) {
        TEMP_LIST<PGMIO_CFI_CONSTANTS> temp;
        for (const CFI_CONSTANTS_SRC& c : *rec.cfi_constants) {
            temp.items.push_back(new PGMIO_CFI_CONSTANTS(
                c.siid.data(), c.device_name.c_str(), c.word_typ_pgm_time_us, c.word_max_pgm_time_us,
                c.buff_typ_pgm_time_us, c.buff_max_pgm_time_us, c.check_pgm_status, c.buffer_size_byte,
                c.top_boot_device, c.nand_total_block, c.nand_total_page_per_block, c.nand_bus_width,
                c.nand_single_page_size_spare, c.nand_bad_block_info_location, c.nand_numonyx_compatible_command_set,
                c.is_nand));
        }
        info.set_cfi_constants(&temp.items);
    }
    if (rec.eram_locations) {
        std::vector<PGMIO_ERAM_LOCATIONS> locations;
        locations.reserve(rec.eram_locations->size());
        for (const ERAM_LOCATION_SRC& l : *rec.eram_locations) {
            locations.emplace_back(l.start_column, l.start_row, l.row_step, l.n_row, l.col_size, l.row_size,
                                   l.add_cnt_rev_offset, l.n_add_cnt_bits, l.eram_offset, l.n_col, l.do_edcrc,
                                   PGMIO_MEMORY_TYPE_ENUM(l.mem_type));
        }
        // The count has to be set before the locations: the second setter receives a bare pointer
        // and can learn the length only from the record. The vector is local, so the entries must
        // be copied during that call.
        info.set_n_eram_locations(uint16_t(locations.size()));
        info.set_eram_locations(locations.data());
    }
    info.set_n_options_bits(rec.n_option_bits);
    info.set_jtag_idcode(rec.jtag_idcode);
    info.set_jtag_idmask(rec.jtag_idmask);
    if (rec.asc_info) {
        PGMIO_ASC_INFO temp;
        temp.m_asc_info = rec.asc_info->asc_info;
        temp.m_page_size = rec.asc_info->page_size;
        temp.m_sector_size = rec.asc_info->sector_size;
        temp.m_siid = rec.asc_info->siid;
        temp.m_protection = rec.asc_info->protection;
        info.set_asc_info(&temp);
    }
    if (rec.redundancy_info) set_redundancy(info, *rec.redundancy_info);
    if (rec.rdl_constants) {
        const RENDLE_CONSTANTS_SRC& r = *rec.rdl_constants;
        // The constructor takes the start address before the total size.
        PGMIO_RENDLE_CONSTANTS temp(r.n_cols, r.n_rows, r.n_long_cols, r.n_words_per_short_col,
                                    r.n_words_per_long_col, r.n_bits_per_shift, r.n_error_verify_bits, r.n_cff_bits,
                                    r.unvm_start_addr, r.total_unvm_size, r.cff_bit_index, r.addr_reg_length,
                                    r.program_done_index, r.security_index, r.test_security_index,
                                    uint8_t(r.siid_type.size()), r.n_siid_bits, new_array<uint8_t>(r.siid),
                                    new_array<uint8_t>(r.siid_type));
        info.set_rendle_constants(&temp);
    }
    if (rec.internal_flash_constant) {
        const INTERNAL_FLASH_CONSTANTS_SRC& f = *rec.internal_flash_constant;
        // One count, taken from block_enums, covers all three arrays, so the sizes and addresses
        // must be as long as the enums. The object is created with new because the record takes it
        // over.
        info.set_internal_flash_constants(new PGMIO_INTERNAL_FLASH_CONSTANTS(
            uint32_t(f.block_enums.size()), new_array<uint32_t>(f.block_enums), new_array<uint32_t>(f.block_sizes),
            new_array<uint32_t>(f.block_addresses)));
    }
    if (rec.lutram_map_offset) {
        info.set_lutram_map_offset(uint16_t(rec.lutram_map_offset->size()), rec.lutram_map_offset->data());
    }
    if (rec.soc_iocsr_infos) {
        const size_t n = rec.soc_iocsr_infos->size();
        // Start and end alternate, so entry i occupies ranges[2 * i] and ranges[2 * i + 1]; entry
        // 3 is at 6 and 7. The count passed on is the number of pairs, not of values.
        std::vector<uint32_t> ranges;
        ranges.reserve(2 * n);
        // A plain bool array is needed because std::vector<bool> packs its bits and has no bool
        // pointer to hand out.
        std::unique_ptr<bool[]> continuity(new bool[n]);
        for (size_t i = 0; i < n; ++i) {
            const SOC_IOCSR_SRC& s = (*rec.soc_iocsr_infos)[i];
            ranges.push_back(s.start_index);
            ranges.push_back(s.end_index);
            continuity[i] = s.continuity;
        }
        info.set_soc_iocsr_infos(uint16_t(n), ranges.data(), continuity.get());
    }
    if (rec.strict_preservation_info) {
        const std::vector<uint8_t>& mask = *rec.strict_preservation_info;
        // The size is the number of mask bytes, not of bits.
        info.set_preservation_info(new PGMIO_PRESERVATION_INFO(uint32_t(mask.size()), mask.data()));
    }
    if (rec.f2p_constants) set_f2p_constants(info, *rec.f2p_constants);
    if (rec.spare_row_constants) {
        const SPARE_ROW_CONSTANTS_SRC& s = *rec.spare_row_constants;
        // The row count is passed as 8 bits, so a record can carry at most 255 spare rows here.
        info.set_spare_row_constants(
            new PGMIO_SPARE_ROW_CONSTANTS(uint8_t(s.spare_rows.size()), s.spare_rows.data(), s.spare_row_size));
    }
    if (rec.jtag_constants) set_jtag_constants(info, *rec.jtag_constants);
    if (rec.device_constants) set_device_constants(info, *rec.device_constants);
}

}  // namespace

// The record is held by a unique_ptr until both parts are set, so an exception midway frees the
// half-built record. The caller owns the result.
PGMIO_PCF_FILE_INFO* build_record(const RECORD_SRC& record) {
    auto info = std::make_unique<PGMIO_PCF_FILE_INFO>();
    set_file_part(*info, record);
    set_archive_part(*info, record);
    return info.release();
}

// Returns one record per source record, in source order; the caller frees the list and its records
// with delete_records.
std::vector<PGMIO_PCF_FILE_INFO*>* build_records(const PCF_SOURCE& source) {
    auto* list = new std::vector<PGMIO_PCF_FILE_INFO*>();
    try {
        // With the room reserved up front, push_back does not have to allocate, so a record just
        // built cannot be lost between its creation and its entry in the list.
        list->reserve(source.records.size());
        for (const RECORD_SRC& rec : source.records) list->push_back(build_record(rec));
    } catch (...) {
        // Frees the records built so far together with the list, then passes the same exception
        // on, so the caller gets either the whole list or nothing.
        delete_records(list);
        throw;
    }
    return list;
}

// Counterpart of build_records. It accepts null and deletes the records last to first before the
// list itself; the pointers in the list are invalid afterwards.
void delete_records(std::vector<PGMIO_PCF_FILE_INFO*>* list) {
    if (!list) return;
    for (auto it = list->rbegin(); it != list->rend(); ++it) delete *it;
    delete list;
}

}  // namespace vellum_devicedb
