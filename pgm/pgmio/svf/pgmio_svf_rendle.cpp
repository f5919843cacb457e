// The SVF writer's flash-CPLD runs (families RENDLE and OLVANV): address and
// data shifts of the configuration flash (CFM) and the user flash (UFM),
// erase, silicon id, done and security bits. Called by the operation
// dispatch while svf_mode is SVF_RENDLE_MODE.
//
// Per-position tables are indexed by writer position (0 = the element
// nearest TDO, element n - 1 - p). A device takes part while its operation
// mask is not 0; one that does not shifts a single 0 bit. Shift step j of a
// device carries the data bits S*j .. S*j + S - 1 in reverse order: bit l of
// the shift word (l = 0 shifted first) is data bit S*j + S - 1 - l.
#include <algorithm>
#include <cstring>
#include <vector>

#include "pgm_bit_array.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_element_pcf_info_export.h"
#include "pgmio_enums.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_rendle_jtag.h"
#include "pgmio_svf_cpld.h"
#include "pgmio_svf_export.h"
#include "pgmio_svf_internal.h"
#include "prefstore/prefstore.h"

namespace {

using pgmio_rendle_jtag::k_address_shift;
using pgmio_rendle_jtag::k_erase;
using pgmio_rendle_jtag::k_program;
using pgmio_rendle_jtag::k_read;

using BYTES = std::vector<unsigned char>;

// Null counts as outside the family, so callers can pass get_device() unchecked.
bool is_rendle_family(const ZOD_AVOICE* device) {
    if (device == nullptr) return false;
    const int family = static_cast<int>(device->get_family_type());
    return family == DEV_FAMILY_RENDLE || family == DEV_FAMILY_OLVANV;
}

// Engineering-sample dies whose user-flash erase and silicon id change
// with the setting OLVANII_ALLOW_ES_SVF.
bool is_es_die(const ZOD_AVOICE* device) {
    const unsigned die = static_cast<unsigned>(device->get_die_type());
    return die == 1103 || die == 1105;
}

// The first programming record of the element; `text` names the internal
// error when the element has none.
const PGMIO_PCF_FILE_INFO* first_record(const PGM_CHAIN_ELEMENT* element, const char* text) {
    // Raises the internal error with the caller's text at the first link that is null or empty.
    // rendle_image_fits walks the same links itself so that it can return false instead.
    const PGMIO_PCF_INFO* info = element->get_pcf_info();
    if (info == nullptr) SVF_INTERNAL_ERROR(text);
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info->get_tree();
    if (tree == nullptr || tree->empty() || (*tree)[0] == nullptr) SVF_INTERNAL_ERROR(text);
    return (*tree)[0];
}

const PGMIO_RENDLE_CONSTANTS* constants_of(const PGMIO_PCF_FILE_INFO* record) {
    const PGMIO_RENDLE_CONSTANTS* rdl = record->get_rendle_constants();
    if (rdl == nullptr) SVF_INTERNAL_ERROR("rdl != NULL");
    return rdl;
}

// A size of 0 or below becomes 0, so callers have one value to test before they divide by it.
unsigned shift_bits(const PGMIO_PCF_FILE_INFO* record) {
    const int s = record->get_size_of_shift_register();
    return s > 0 ? static_cast<unsigned>(s) : 0u;
}

// Rounds down: bits beyond the last whole shift word are not counted.
uint64_t cfm_steps(const PGMIO_PCF_FILE_INFO* record) {
    const unsigned s = shift_bits(record);
    return s == 0 ? 0 : record->get_device_bit_count() / s;
}

// Builds shift word j of `data` into `word` (S bits, LSB first): word bit
// l = data bit S*j + S - 1 - l. Byte-aligned words are reversed byte-wise.
void build_word(const unsigned char* data, unsigned j, unsigned s, unsigned char* word) {
    // Both ways give the same order. With s = 16 and j = 1, data bits 31 down to 16 go out: word
    // byte 0 is data byte 3 reversed, byte 1 is data byte 2 reversed. `word` must hold (s + 7) / 8
    // bytes.
    const uint64_t first = static_cast<uint64_t>(s) * j;
    if (s % 8 == 0) {
        const unsigned n = s / 8;
        const unsigned char* src = data + first / 8;
        for (unsigned b = 0; b < n; ++b) word[b] = PGMIO_SVF::reverse_byte(src[n - 1 - b]);
        return;
    }
    // The loop below sets ones only, so the word has to start at zero.
    std::memset(word, 0, (s + 7) / 8);
    for (unsigned l = 0; l < s; ++l) {
        const uint64_t bit = first + s - 1 - l;
        if ((data[bit / 8] >> (bit % 8)) & 1u) word[l / 8] |= static_cast<unsigned char>(1u << (l % 8));
    }
}

// Writes the bit either way, so it can also clear a done or security bit in a word already built
// from the image.
void put_bit(unsigned char* word, unsigned l, bool value) {
    const auto m = static_cast<unsigned char>(1u << (l % 8));
    word[l / 8] = value ? static_cast<unsigned char>(word[l / 8] | m) : static_cast<unsigned char>(word[l / 8] & ~m);
}

// The bit of step j's s-bit word that `index` names (high nibble the step,
// low nibble the bit counted from the end of the word), or s when step j
// holds none.
unsigned named_bit(uint8_t index, unsigned j, unsigned s) {
    // Index 0x21 with 16-bit words names step 2 and bit 16 - 1 - 1 = 14. The value s lies outside
    // the word, so callers test the result for < s.
    const unsigned from_end = index & 0x0Fu;
    return j == (index >> 4u) && from_end < s ? s - 1 - from_end : s;
}

// One scan of every position's field: fields[p] holds lengths[p] bits.
// Programming writes TDI only; a read shifts ones and expects the fields
// under the masks.
void scan(PGMIO_SVF& w, const unsigned* lengths, const std::vector<BYTES>& fields, const std::vector<BYTES>* masks) {
    // Joins the fields without gaps, position 0 first; a bypassed device adds its single bit
    // between its neighbours.
    uint64_t total = 0;
    for (unsigned p = 0; p < w.n_files; ++p) total += lengths[p];
    const size_t bytes = static_cast<size_t>((total + 7) / 8);
    // At least one byte even for a scan of no bits, so that data() has memory behind it.
    BYTES data(bytes == 0 ? 1 : bytes, 0);
    BYTES mask(data.size(), 0);
    uint64_t offset = 0;
    for (unsigned p = 0; p < w.n_files; ++p) {
        PGM_BIT_ARRAY::copy_bits(data.data(), offset, fields[p].data(), 0, lengths[p]);
        if (masks != nullptr) PGM_BIT_ARRAY::copy_bits(mask.data(), offset, (*masks)[p].data(), 0, lengths[p]);
        offset += lengths[p];
    }
    if (masks == nullptr) {
        w.create_statement(SVFE_SDR, total, reinterpret_cast<const char*>(data.data()), nullptr, nullptr, nullptr,
                           nullptr);
        return;
    }
    const BYTES ones(data.size(), 0xFF);
    w.create_statement(SVFE_SDR, total, reinterpret_cast<const char*>(ones.data()),
                       reinterpret_cast<const char*>(data.data()), reinterpret_cast<const char*>(mask.data()), nullptr,
                       nullptr);
}

// The per-position CFM or UFM tables of the taking-part devices.
struct AREAS {
    // A position left at these defaults has no data and no steps, which fits a device that takes
    // no part.
    explicit AREAS(unsigned n) : data(n, nullptr), first(n, 0), steps(n, 0) {}
    std::vector<const unsigned char*> data;
    std::vector<unsigned> first;
    std::vector<unsigned> steps;
};

}  // namespace

// The user-flash size is in bits; dividing by 16 turns it into addresses of 16-bit words, so 8192
// bits span 512 addresses. The id lies k_siid_after_ufm past the end of that range.
unsigned pgmio_rendle_jtag::siid_address(const PGMIO_RENDLE_CONSTANTS& rdl) {
    return rdl.m_total_unvm_size / 16 + rdl.m_unvm_start_addr + k_siid_after_ufm;
}

// Picks one id out of a table of m_n_siid ids of equal length and returns its bits, lowest first.
// Without a table the result is empty; that test also keeps the division below from dividing by
// zero.
std::vector<bool> pgmio_rendle_jtag::expected_siid(const ZOD_AVOICE& device, const PGMIO_RENDLE_CONSTANTS& rdl,
                                                   bool allow_es) {
    if (rdl.m_siid == nullptr || rdl.m_n_siid == 0) return {};
    const unsigned n_bits = rdl.m_n_siid_bits / rdl.m_n_siid;
    // The id this device reports: later rows of the choice win.
    const unsigned die = static_cast<unsigned>(device.get_die_type());
    const bool olvanv = static_cast<int>(device.get_family_type()) == DEV_FAMILY_OLVANV;
    unsigned g = 0;
    if (olvanv) g = rdl.m_n_siid - 1u;
    // An engineering-sample die of family OLVANV has the last id at this point and now changes to
    // id 1 or id 0, depending on allow_es.
    if (is_es_die(&device)) g = allow_es ? 1 : 0;
    if (die == 1098 || die == 1101) g = 1;
    // The choices above do not look at the table's size: choosing id 1 in a table with a single id
    // would read past its end.
    if (g >= rdl.m_n_siid) SVF_INTERNAL_ERROR("siid index < m_n_siid");
    std::vector<bool> id(n_bits);
    const uint64_t first = static_cast<uint64_t>(n_bits) * g;
    for (unsigned j = 0; j < n_bits; ++j) id[j] = ((rdl.m_siid[(first + j) / 8] >> ((first + j) % 8)) & 1u) != 0;
    if (olvanv && n_bits >= 8) {
        // The last eight bits carry the device's software id.
        const unsigned swid = device.get_swid(0) & 0xFFu;
        // With 80-bit ids each id starts on a byte boundary, so bits 72 to 79 take swid bits 0 to
        // 7.
        for (unsigned j = n_bits - 8; j < n_bits; ++j) id[j] = ((swid >> ((first + j) % 8)) & 1u) != 0;
    }
    return id;
}

unsigned pgmio_rendle_jtag::erase_repeat(const ZOD_AVOICE& device, bool allow_es) {
    return allow_es && is_es_die(&device) ? 10 : 1;
}

// Length of a scan over the whole chain: three bits per boundary-scan cell for a preloaded device,
// one bit for any other. A 240-cell device beside a bypassed one gives 721. The flags follow the
// chain's own order, not writer positions, and have a meaning only when the result is not 0.
uint64_t pgmio_rendle_jtag::io_sag_bits(const std::vector<PGM_CHAIN_ELEMENT*>& chain, std::vector<bool>* preloaded) {
    preloaded->assign(chain.size(), false);
    uint64_t m = 0;
    bool any = false;
    for (size_t k = 0; k < chain.size(); ++k) {
        PGM_CHAIN_ELEMENT* e = chain[k];
        const ZOD_AVOICE* device = e->get_device();
        const int family = device != nullptr ? static_cast<int>(device->get_user_family_type()) : -1;
        const bool flash_cpld = family == DEV_FAMILY_RENDLE || family == DEV_FAMILY_OLVANV;
        PGM_JTAG_BSR* bsr = flash_cpld && !e->get_path().empty() ? e->get_jtag_bsr() : nullptr;
        if (bsr == nullptr) {
            m += 1;
            continue;
        }
        // One such device in background programming cancels the scan for the whole chain, whatever
        // the devices before it added.
        if (e->get_back_ground_prog()) return 0;
        if (bsr->use_isp_clamp()) {
            m += 1;
        } else {
            (*preloaded)[k] = true;
            m += 3ull * bsr->n_bsr_cells();
            any = true;
        }
    }
    return any ? m : 0;
}

// Either source is enough: bit 0x10 of the operation mask, which generate_rendle_pgm_done_data
// sets, or a non-zero security setting in the image.
bool pgmio_rendle_jtag::security_requested(const PGM_CHAIN_ELEMENT& element) {
    const PGMIO_BITFIELD* image = element.get_bitfield();
    return (element.get_operation_mask() & 0x10u) != 0 || (image != nullptr && image->get_security() != 0);
}

bool PGMIO_SVF::rendle_image_fits(const PGM_CHAIN_ELEMENT* element) {
    const PGMIO_BITFIELD* image = element->get_bitfield();
    // The data passes skip a device without an image, so there is nothing to fit.
    if (image == nullptr) return true;
    const PGMIO_PCF_INFO* info = element->get_pcf_info();
    const std::vector<PGMIO_PCF_FILE_INFO*>* tree = info != nullptr ? info->get_tree() : nullptr;
    if (tree == nullptr || tree->empty() || (*tree)[0] == nullptr) return false;
    const PGMIO_PCF_FILE_INFO* record = (*tree)[0];
    const PGMIO_RENDLE_CONSTANTS* rdl = record->get_rendle_constants();
    const unsigned s = shift_bits(record);
    if (rdl == nullptr || s == 0) return false;
    // The done-bit pass reprograms the first four words of every device.
    const uint64_t cfm_bits = std::max<uint64_t>(cfm_steps(record), 4) * s;
    if (image->get_base_address() == nullptr || image->get_qword_bit_size() < cfm_bits) return false;
    // Counted in whole shift words, as the user-flash pass shifts them; a remainder is not
    // required of the image.
    const uint64_t ufm_bits = static_cast<uint64_t>(rdl->m_total_unvm_size / s) * s;
    if (ufm_bits == 0) return true;
    return image->get_unvm_base_address() != nullptr && image->get_unvm_bit_size() >= ufm_bits;
}

// Sends the highest address bit first: with length 13, address 0x1000 has its one set bit shifted
// first. Bypassed positions come with length 1 and address 0. The address-shift instruction stays
// loaded, so the caller must load the next one before shifting data.
void PGMIO_SVF::shift_rendle_addr(const unsigned* addresses, const unsigned* lengths) {
    std::vector<BYTES> fields(n_files);
    for (unsigned p = 0; p < n_files; ++p) {
        fields[p].assign((lengths[p] + 7) / 8 + 1, 0);
        for (unsigned j = 0; j < lengths[p]; ++j) {
            const unsigned bit = lengths[p] - 1 - j;
            // A register longer than 32 bits gets leading zeros; without the test the shift by 32
            // or more would be undefined.
            if (bit < 32 && ((addresses[p] >> bit) & 1u)) put_bit(fields[p].data(), j, true);
        }
    }
    load_ir(k_address_shift, 1);
    scan(*this, lengths, fields, nullptr);
}

// Shifts n_steps words for the devices side by side, programming them or comparing them with
// `data`, which may be null where steps is 0 or during a blank check. Devices whose words end
// before n_steps are left with operation mask 0, so callers must set the masks again before
// another pass.
bool PGMIO_SVF::generate_rendle_shift_data(unsigned n_steps, const unsigned char** data, unsigned* first_address,
                                           unsigned* steps, bool pgm_done) {
    const bool program = in_program || pgm_done;
    const unsigned n = n_files;
    // These defaults describe a bypassed position: one data bit and one address bit of 0.
    std::vector<unsigned> dr_length(n, 1), addr_length(n, 1), address(n, 0);
    std::vector<uint8_t> done_index(n, 0xFF), security_index(n, 0xFF);
    std::vector<PGM_CHAIN_ELEMENT*> elements(n, nullptr);
    for (unsigned p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT* e = (*m_device_chain)[n - 1 - p];
        elements[p] = e;
        if (e->get_operation_mask() == 0) continue;
        if (e->get_pcf_info() == nullptr) SVF_INTERNAL_ERROR("(*iter)->get_pcf_info() != NULL");
        const PGMIO_PCF_FILE_INFO* record = first_record(e, "(*iter)->get_pcf_info() != NULL");
        const PGMIO_RENDLE_CONSTANTS* rdl = constants_of(record);
        dr_length[p] = shift_bits(record);
        if (dr_length[p] == 0) SVF_INTERNAL_ERROR("shift_reg_size != 0");
        addr_length[p] = rdl->m_addr_reg_length;
        address[p] = first_address[p];
        done_index[p] = rdl->m_program_done_index;
        security_index[p] = rdl->m_security_index;
    }

    // The start address goes out once; the words follow without a new one until a device drops
    // out.
    shift_rendle_addr(address.data(), addr_length.data());
    const unsigned instruction = program ? k_program : k_read;
    load_ir(instruction, 1);

    std::vector<BYTES> words(n), masks(n);
    for (unsigned p = 0; p < n; ++p) {
        words[p].assign((dr_length[p] + 7) / 8 + 1, 0);
        masks[p].assign(words[p].size(), 0);
    }
    for (unsigned j = 0; j < n_steps; ++j) {
        bool reload = false;
        for (unsigned p = 0; p < n; ++p) {
            const unsigned s = dr_length[p];
            // Length 1 marks a bypassed position, so a device that has dropped out does not enter
            // this branch again.
            if (s > 1 && j < steps[p]) {
                // Kept current so that a reload at this step sends the devices still running to
                // word j and not back to their start.
                address[p] = first_address[p] + j;
                if (in_blank_check) {
                    std::memset(words[p].data(), 0xFF, words[p].size());
                } else {
                    if (data[p] == nullptr) SVF_INTERNAL_ERROR("data_pp[n] != NULL");
                    build_word(data[p], j, s, words[p].data());
                }
                // Start address 0 is taken as the configuration flash, the area that holds the
                // done and security bits; passes that start elsewhere keep their words unchanged.
                if (first_address[p] == 0) {
                    const bool security_requested = p < security_request.size() && security_request[p] != 0;
                    const unsigned done_bit = named_bit(done_index[p], j, s);
                    // A verify run expects the done bit cleared, and the done-bit pass writes it
                    // so. The main programming pass keeps the image's own value, which leaves the
                    // clearing to that later pass.
                    if (done_bit < s && (svf_operation == SVFE_OP_VERIFY || pgm_done))
                        put_bit(words[p].data(), done_bit, false);
                    const unsigned security_bit = named_bit(security_index[p], j, s);
                    if (security_bit < s && pgm_done && security_requested)
                        put_bit(words[p].data(), security_bit, false);
                }
                std::memset(masks[p].data(), 0xFF, masks[p].size());
                continue;
            }
            // Zero data and zero mask: the BYPASS bit is shifted but not compared.
            std::memset(words[p].data(), 0, words[p].size());
            std::memset(masks[p].data(), 0, masks[p].size());
            // Equality catches the first step past the area, which is step 0 for a device without
            // words. With 100 words in a pass of 200 steps, the device drops out at step 100.
            if (s > 1 && j == steps[p]) {
                // Its area is done (or empty): BYPASS from here on, so a
                // device with fewer words is not given words of zeros.
                dr_length[p] = 1;
                addr_length[p] = 1;
                address[p] = 0;
                elements[p]->set_operation_mask(0);
                reload = true;
            }
        }
        // Done after the position loop, when address[] holds step j for the devices that go on.
        // The changed masks and lengths give the chain a new layout, so address and instruction
        // are both sent again.
        if (reload) {
            shift_rendle_addr(address.data(), addr_length.data());
            load_ir(instruction, 1);
        }
        if (program) {
            scan(*this, dr_length.data(), words, nullptr);
            // The word just shifted gets its programming pulse before the next one is sent.
            svf_cpld::pulse(*this, program_pulse);
        } else {
            scan(*this, dr_length.data(), words, &masks);
        }
    }
    return true;
}

bool PGMIO_SVF::generate_rendle_data() {
    const unsigned n = n_files;
    AREAS cfm(n), ufm(n);
    bool any = false;
    unsigned ufm_steps = 0;
    for (unsigned p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT* e = (*m_device_chain)[n - 1 - p];
        // Masks are built anew from image and family, so whatever an earlier step left in them is
        // dropped.
        e->set_operation_mask(0);
        const PGMIO_BITFIELD* image = e->get_bitfield();
        if (image == nullptr || !is_rendle_family(e->get_device())) continue;
        e->set_operation_mask(1);
        const PGMIO_PCF_FILE_INFO* record = first_record(e, "element->get_pcf_info() != NULL");
        const PGMIO_RENDLE_CONSTANTS* rdl = constants_of(record);
        const unsigned s = shift_bits(record);
        cfm.data[p] = image->get_base_address();
        cfm.first[p] = 0;
        cfm.steps[p] = static_cast<unsigned>(cfm_steps(record));
        ufm.data[p] = image->get_unvm_base_address();
        ufm.first[p] = rdl->m_unvm_start_addr;
        ufm.steps[p] = s == 0 ? 0 : rdl->m_total_unvm_size / s;
        // The pass runs as long as the largest user flash; each device
        // leaves it after its own last word.
        ufm_steps = std::max(ufm_steps, ufm.steps[p]);
        any = true;
    }
    // The pass runs for n_columns steps; devices with fewer configuration words drop out on the
    // way.
    generate_rendle_shift_data(n_columns, cfm.data.data(), cfm.first.data(), cfm.steps.data(), false);
    // The configuration pass may have dropped finished devices: every
    // device with an image takes part in the user-flash pass again.
    for (unsigned p = 0; p < n && any; ++p)
        if (cfm.data[p] != nullptr) (*m_device_chain)[n - 1 - p]->set_operation_mask(1);
    // If no device has user flash, ufm_steps is 0 and the call sends just the address and the
    // instruction.
    generate_rendle_shift_data(ufm_steps, ufm.data.data(), ufm.first.data(), ufm.steps.data(), false);
    return true;
}

bool PGMIO_SVF::generate_rendle_pgm_done_data() {
    const unsigned n = n_files;
    AREAS cfm(n);
    for (unsigned p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT* e = (*m_device_chain)[n - 1 - p];
        e->set_operation_mask(0);
        const PGMIO_BITFIELD* image = e->get_bitfield();
        if (image == nullptr || !is_rendle_family(e->get_device())) continue;
        const bool security = p < security_request.size() && security_request[p] != 0;
        // Both values make the device take part; 16 is the bit that security_requested tests.
        e->set_operation_mask(security ? 16 : 1);
        cfm.data[p] = image->get_base_address();
        cfm.first[p] = 0;
        // Words 0 to 3 are programmed again from the image, with the done bit and, on request, the
        // security bit cleared. The bits are therefore reached only if the high nibble of their
        // index is 3 or less. The image must hold four words, which rendle_image_fits checks.
        cfm.steps[p] = 4;
    }
    return generate_rendle_shift_data(4, cfm.data.data(), cfm.first.data(), cfm.steps.data(), true);
}

// Works on the devices whose operation mask is already set. It is a comparison with the expected
// id only while in_program and in_blank_check are off; otherwise generate_rendle_shift_data would
// program, or would expect ones.
bool PGMIO_SVF::generate_rendle_siid() {
    const unsigned n = n_files;
    const bool allow_es = cfg_is_on("OLVANII_ALLOW_ES_SVF", false);
    AREAS ids(n);
    std::vector<BYTES> expected(n);
    unsigned shift_reg_size = 0;
    unsigned n_bits_per_siid = 0;
    unsigned n_steps = 0;
    bool first = true;
    for (unsigned p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT* e = (*m_device_chain)[n - 1 - p];
        if (e->get_operation_mask() == 0) continue;
        const PGMIO_PCF_FILE_INFO* record = first_record(e, "element->get_pcf_info() != NULL");
        const PGMIO_RENDLE_CONSTANTS* rdl = constants_of(record);
        if (rdl->m_siid == nullptr) SVF_INTERNAL_ERROR("rdl->m_siid != NULL");
        // The test for 0 comes first because m_n_siid is the divisor below.
        if (rdl->m_n_siid == 0 || (rdl->m_n_siid_bits % 80) != 0) SVF_INTERNAL_ERROR("(rdl->m_n_siid_bits % 80) == 0");
        const unsigned s = shift_bits(record);
        const unsigned n_bits = rdl->m_n_siid_bits / rdl->m_n_siid;
        // One step count serves the whole chain, so the first taking-part device fixes the word
        // and id sizes and the others must match. An 80-bit id in 16-bit words takes 5 steps.
        if (first) {
            shift_reg_size = s;
            if (s == 0 || (rdl->m_n_siid_bits % s) != 0) SVF_INTERNAL_ERROR("(rdl->m_n_siid_bits % shift_reg_size) == 0");
            n_bits_per_siid = n_bits;
            n_steps = n_bits / s;
            first = false;
        }
        if (shift_reg_size != s)
            SVF_INTERNAL_ERROR(
                "shift_reg_size == (UINT) element->get_pcf_info()->get_tree()->at(0)->get_size_of_shift_register()");
        if (n_bits != n_bits_per_siid) SVF_INTERNAL_ERROR("n_siid_bits == n_bits_per_siid");

        const std::vector<bool> id = pgmio_rendle_jtag::expected_siid(*e->get_device(), *rdl, allow_es);
        BYTES& bits = expected[p];
        bits.assign((n_bits + 7) / 8 + 1, 0);
        for (unsigned j = 0; j < n_bits && j < id.size(); ++j) put_bit(bits.data(), j, id[j]);
        // Points into `expected`, which got its size before the loop and lives until the shift
        // call has returned.
        ids.data[p] = bits.data();
        ids.first[p] = pgmio_rendle_jtag::siid_address(*rdl);
        ids.steps[p] = n_steps;
    }
    // No device takes part: nothing to check.
    if (first) return true;
    generate_rendle_shift_data(n_steps, ids.data.data(), ids.first.data(), ids.steps.data(), false);
    return true;
}

// Erases one area at a time: the address shift selects it, then the erase instruction is sent with
// the erase time as its wait. User-flash sector 1 goes first, then sector 0, each `repeat` times,
// and the configuration flash once at the end.
bool PGMIO_SVF::rendle_bulk_erase(unsigned erase_ms) {
    const unsigned n = n_files;
    const bool allow_es = cfg_is_on("OLVANII_ALLOW_ES_SVF", false);
    std::vector<unsigned> lengths(n, 1), cfm(n, 0), sector0(n, 0), sector1(n, 0);
    unsigned repeat = 1;
    for (unsigned p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT* e = (*m_device_chain)[n - 1 - p];
        if (m_dr_length != nullptr) m_dr_length[p] = 1;
        if (e->get_operation_mask() == 0) continue;
        if (e->get_pcf_info() == nullptr) SVF_INTERNAL_ERROR("element->get_pcf_info() != NULL");
        const PGMIO_RENDLE_CONSTANTS* rdl = constants_of(first_record(e, "element->get_pcf_info() != NULL"));
        lengths[p] = rdl->m_addr_reg_length;
        sector0[p] = rdl->m_unvm_start_addr;
        sector1[p] = rdl->m_unvm_start_addr + pgmio_rendle_jtag::k_ufm_sector1;
        // The devices are erased together, so the one that needs the most repeats sets the count
        // for the chain.
        repeat = std::max(repeat, pgmio_rendle_jtag::erase_repeat(*e->get_device(), allow_es));
    }
    // Widened before multiplying: above 4,294,967 ms the product would no longer fit 32 bits.
    const uint64_t wait_us = static_cast<uint64_t>(erase_ms) * 1000u;
    for (unsigned r = 0; r < repeat; ++r) {
        // The erase instruction replaces the address shift, so the address is sent again for every
        // repeat.
        shift_rendle_addr(sector1.data(), lengths.data());
        svf_cpld::sir(*this, k_erase, wait_us);
    }
    for (unsigned r = 0; r < repeat; ++r) {
        shift_rendle_addr(sector0.data(), lengths.data());
        svf_cpld::sir(*this, k_erase, wait_us);
    }
    // `cfm` holds 0 for every position, the address at which the configuration flash starts.
    shift_rendle_addr(cfm.data(), lengths.data());
    svf_cpld::sir(*this, k_erase, wait_us);
    return true;
}
