// The SVF writer's enhanced serial flash loader: node framing, loader
// version per element, identity check and access request (both loader
// generations), loader reset, chip selects of cascaded flashes, 4-byte
// addressing, dummy clocks, silicon id, block-protect poll, flag status and
// the erase by die. Every scan is composed last element first; a bypassed
// element shifts one 0 bit. Per-element tables are indexed by chain index,
// which is the element's position while a file is written. Also the node
// framing and loader version the STAPL writer declares for the same chain
// (pgmio_sfl_loader.h).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_enums.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_sfl_loader.h"
#include "pgmio_svf_cpld.h"
#include "pgmio_svf_export.h"
#include "pgmio_svf_internal.h"
#include "pgmio_format.h"
#include "prefstore/prefstore.h"

namespace {

using svf_cpld::comment_line;
using svf_cpld::pulse;

namespace enh = pgmio_sfl_loader::enhanced;

// Instruction of the FPGA that selects the loader node's instruction path,
// and the one that selects its data path.
constexpr unsigned k_node_instruction = pgmio_sfl_loader::k_instruction_ir;
// A pair works in two phases: load_ir with k_node_instruction opens the way for a framed loader
// instruction, then load_ir with k_node_data switches to the data register that instruction
// picked. Leaving out the second load_ir would send command bytes into the instruction field.
constexpr unsigned k_node_data = pgmio_sfl_loader::k_data_ir;
constexpr uint64_t k_large_flash_bits = enh::k_four_byte_flash_bits;  // 4-byte addressing

// The helpers below use the returned reference at once, so they rely on SVF_INTERNAL_ERROR not
// returning. The same holds for each such check before a dereference or an index.
std::vector<PGM_CHAIN_ELEMENT*>& chain_of(PGMIO_SVF& w) {
    if (w.m_device_chain == nullptr) SVF_INTERNAL_ERROR("device_chain");
    return *w.m_device_chain;
}

// Accepts a null chain slot and answers false, so loops over the chain can call it without their
// own null test.
bool is_loader(const PGM_CHAIN_ELEMENT* element) { return element != nullptr && element->is_sfl(); }

// Uses only the first record of the list for the flash's pcf value. A null flash, missing pcf
// info, an empty list and a null first record all end in the same internal error, so callers get a
// usable pointer.
const PGMIO_PCF_FILE_INFO* flash_record(const ZOD_AVOICE* flash) {
    const std::vector<PGMIO_PCF_FILE_INFO*>* records =
        flash != nullptr && flash->get_pcf_info() != nullptr
            ? const_cast<ZOD_AVOICE*>(flash)->get_pcf_info()->get_pcf_file_info(flash->get_pcf())
            : nullptr;
    if (records == nullptr || records->empty() || records->front() == nullptr)
        SVF_INTERNAL_ERROR("tree_list != NULL");
    return records->front();
}

const PGMIO_ASC_INFO& asc_of(const ZOD_AVOICE* flash) {
    const PGMIO_ASC_INFO* asc = flash_record(flash)->get_asc_info();
    if (asc == nullptr) SVF_INTERNAL_ERROR("tree_list != NULL");
    return *asc;
}

// The three node settings; valid as the loader's framing requires. An
// instruction width above 31 does not fit the 32-bit instruction field and
// makes the settings invalid.
struct NODE_SETTINGS {
    // While this is false the other three fields stay 0 and must not be used for framing;
    // node_framing() then returns its default framing.
    bool valid = false;
    unsigned total = 0;
    unsigned address = 0;
    unsigned ir_length = 0;
};

// Counts the shifts until the value is 0, which is the number of bits needed to hold it: 1 gives
// 1, 5 gives 3, 255 gives 8, and 0 gives 0.
unsigned bit_length(unsigned value) {
    unsigned n = 0;
    for (; value != 0; value >>= 1) ++n;
    return n;
}

// Reads three user settings that are accepted or refused as a set. An address of 0, an address
// above the node total, or a total outside 1 to 255 leaves the result invalid without a message;
// only a width of 32 to 255 is traced.
NODE_SETTINGS read_node_settings() {
    NODE_SETTINGS s;
    const long t = cfg_get_int_value("pgm_svf_total_sld_node", 0);
    const long a = cfg_get_int_value("pgm_svf_sfl_active_sld_node", 0);
    const long l = cfg_get_int_value("pgm_svf_sld_node_ir_length", 0);
    // Going through unsigned turns a negative width into a huge number, so -1 fails the upper
    // limit of 255 below and no separate sign test is needed.
    const unsigned long lu = static_cast<unsigned long>(static_cast<unsigned>(l));
    if (t >= 1 && t <= 255 && a >= 1 && a <= t && lu <= 255) {
        if (lu > 31) {
            pgmio_trace(2, "SVF node instruction width %lu unusable: default loader framing", lu);
            return s;
        }
        s.valid = true;
        s.total = static_cast<unsigned>(t);
        s.address = static_cast<unsigned>(a);
        s.ir_length = static_cast<unsigned>(lu);
    }
    return s;
}

// Per-element arrays of one scan: `marked` elements hold their own array,
// every other element one 0 bit.
class SCAN_ARRAYS {
public:
    // Starts with every element on the shared static 0 bit, so an element that is never set, null
    // slots included, still adds its one bypass bit and the scan length matches the chain.
    explicit SCAN_ARRAYS(size_t n) : m_arrays(n, &bypass_bit()) {}
    // Keeps only the address of the array. The array must outlive the last scan that uses this
    // object, and changing its contents later changes what is shifted.
    void set(size_t i, const PGM_BIT_ARRAY& array) { m_arrays[i] = &array; }
    const std::vector<const PGM_BIT_ARRAY*>& arrays() const { return m_arrays; }

private:
    static const PGM_BIT_ARRAY& bypass_bit() {
        static const PGM_BIT_ARRAY zero(1, 0);
        return zero;
    }
    std::vector<const PGM_BIT_ARRAY*> m_arrays;
};

// One data scan, TDI only, or with TDO and MASK.
void scan(PGMIO_SVF& w, const SCAN_ARRAYS& tdi, const SCAN_ARRAYS* tdo = nullptr, const SCAN_ARRAYS* mask = nullptr) {
    SVF_STREAM in, out, m;
    // The stream length is the sum of the arrays' bit counts. TDO and MASK must reach the same
    // total, so an element marked in one of them needs an array of equal length in the others. A
    // caller that passes tdo must pass mask too, since mask is dereferenced without a test.
    const uint32_t n = w.make_last_to_first_shift_stream(tdi.arrays(), &in.bytes);
    if (tdo != nullptr) {
        if (w.make_last_to_first_shift_stream(tdo->arrays(), &out.bytes) != n ||
            w.make_last_to_first_shift_stream(mask->arrays(), &m.bytes) != n)
            SVF_INTERNAL_ERROR("n_tdi_bits == n_tdo_bits");
    }
    w.create_statement(SVFE_SDR, n, in.text(), tdo != nullptr ? out.text() : nullptr,
                       tdo != nullptr ? m.text() : nullptr, nullptr, nullptr);
}

// An array of n zero bits whose first bytes are `bytes` (stored order).
void fill_array(PGM_BIT_ARRAY& array, uint32_t n_bits, std::initializer_list<unsigned char> bytes) {
    // Clears the whole array before writing, so bits beyond the given bytes are 0 whatever an
    // earlier scan left there. An empty byte list therefore gives an all-zero array.
    array.resize(n_bits);
    array.init_array(false, n_bits);
    if (array.data() == nullptr) SVF_INTERNAL_ERROR("write_ptr != NULL");
    size_t k = 0;
    for (unsigned char b : bytes) {
        // Stops when a byte would start at or past the end: 16 bits take at most two bytes. A last
        // byte that only partly fits is accepted.
        if (k * 8 >= n_bits) SVF_INTERNAL_ERROR("write_ptr != NULL");
        array.data()[k++] = b;
    }
}

// The command arrays of the marked elements: each marked element's pdata
// takes `n_bits` bits beginning with `bytes`.
SCAN_ARRAYS command_arrays(PGMIO_SVF& w, uint32_t n_bits, std::initializer_list<unsigned char> bytes) {
    // Works from the marks as they are at the time of the call, so marking must come first. The
    // result points into each element's pdata; the next command_arrays call for the same element
    // overwrites it, so a command must be built after any helper that sends one of its own, such
    // as write_enable_enhanced().
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(w);
    SCAN_ARRAYS tdi(chain.size());
    for (size_t i = 0; i < chain.size(); ++i) {
        PGM_CHAIN_ELEMENT* element = chain[i];
        if (element == nullptr || element->get_operation_mask() == 0) continue;
        fill_array(element->pdata(), n_bits, bytes);
        tdi.set(i, element->pdata());
    }
    return tdi;
}

// Load instruction, data path, command scan; execute instruction, data
// path, the same scan again.
void two_step(PGMIO_SVF& w, unsigned load, unsigned execute, const SCAN_ARRAYS& command) {
    // The same command object can be sent twice because sfl_enhanced_load_asc_instruction builds
    // its field in a local array and leaves pdata alone. Loading the instruction switches away
    // from the data path, so k_node_data has to be loaded again before the second scan.
    w.sfl_enhanced_load_asc_instruction(load);
    w.load_ir(k_node_data, 1);
    scan(w, command);
    w.sfl_enhanced_load_asc_instruction(execute);
    w.load_ir(k_node_data, 1);
    scan(w, command);
}

// Marks every loader element with `mark` and every other element with 0.
void mark_loaders(PGMIO_SVF& w, uint32_t mark) {
    // Replaces the marks of the whole chain; a caller that needs the old ones must save them
    // first.
    for (PGM_CHAIN_ELEMENT* element : chain_of(w))
        if (element != nullptr) element->set_operation_mask(is_loader(element) ? mark : 0);
}

// Marks only the element at chain index `device` with `mark`.
void mark_only(PGMIO_SVF& w, unsigned device, uint32_t mark) {
    // Checks the index and the slot but not that the element is a loader. The marks of the other
    // elements are lost.
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(w);
    if (device >= chain.size() || chain[device] == nullptr) SVF_INTERNAL_ERROR("device < n_devices");
    for (size_t i = 0; i < chain.size(); ++i)
        if (chain[i] != nullptr) chain[i]->set_operation_mask(i == device ? mark : 0);
}

// Silicon-id and block-protect reads of the element at `device`: TDI the
// command byte, expected bits 0-7 ones and bit top - b = bit b of
// `expected`, compared at bit top - b for each set bit b of `compared`.
void read_scan(PGMIO_SVF& w, unsigned device, uint32_t n_bits, unsigned char command, unsigned top,
               uint8_t expected, uint8_t compared) {
    // Uses three scratch arrays of the element: pdata for TDI, vdata for TDO and mask for MASK.
    // The value is placed in reverse, so with top 15 its bit 0 is expected at position 15 and its
    // bit 7 at position 8. The caller must keep top at 7 or more and below n_bits.
    PGM_CHAIN_ELEMENT* element = chain_of(w)[device];
    fill_array(element->pdata(), n_bits, {command});
    fill_array(element->vdata(), n_bits, {0xFF});
    // Starting from all zeros means a position is compared only where `compared` sets it, so the
    // ones in the first byte of vdata are expected values that do not decide the result unless the
    // mask covers them.
    fill_array(element->mask(), n_bits, {});
    for (unsigned b = 0; b < 8; ++b) {
        if (((expected >> b) & 1u) != 0) PGM_BIT_ARRAY::fill_bits(element->vdata().data(), top - b, 1, true);
        if (((compared >> b) & 1u) != 0) PGM_BIT_ARRAY::fill_bits(element->mask().data(), top - b, 1, true);
    }
    const size_t n = chain_of(w).size();
    SCAN_ARRAYS tdi(n), tdo(n), mask(n);
    tdi.set(device, element->pdata());
    tdo.set(device, element->vdata());
    mask.set(device, element->mask());
    scan(w, tdi, &tdo, &mask);
}

// The pattern may hold at most two %ld conversions, and text beyond 127 characters is cut. With
// one conversion the second argument is ignored.
std::string format(const char* pattern, long a, long b = 0) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

}  // namespace

pgmio_sfl_loader::enhanced::NODE_FRAMING pgmio_sfl_loader::enhanced::node_framing() {
    const NODE_SETTINGS s = read_node_settings();
    NODE_FRAMING f;
    if (!s.valid) return f;
    f.valid = true;
    // Sized by the node total, not by the address, so every address from 1 to the total fits: a
    // total of 5 gives 3 bits even for node 1.
    f.address_bits = bit_length(s.total);
    f.address = s.address;
    // The configured width can only widen the instruction, and only when the address takes more
    // than one bit. With a total of 1 the configured width is ignored and the default applies.
    f.ir_bits = f.address_bits > 1 && s.ir_length > k_default_ir_width ? s.ir_length : k_default_ir_width;
    return f;
}

// Any one of the three conditions is enough. For the two device families the answer is true even
// when there is no image or the image reports another version.
bool pgmio_sfl_loader::enhanced::loader_v3(const PGM_CHAIN_ELEMENT& element) {
    const PGMIO_BITFIELD* image = element.get_bitfield();
    const ZOD_AVOICE* fpga = element.get_device();
    const bool caldrith = fpga != nullptr && fpga->get_user_family_type() == DEV_FAMILY_CALDRITH;
    const bool wendral = fpga != nullptr && PGM_NAME_INFO::IS_FAMILY(fpga->get_name(), DEV_FAMILY_WENDRAL10GX);
    return (image != nullptr && image->get_first_sfl_instance_version() == 3) || caldrith || wendral;
}

// The field goes to every element with a nonzero mark, whatever the mark's value, so callers set
// the marks before calling. The loader stays on the instruction path afterwards; command bytes
// need load_ir(k_node_data, 1) first.
void PGMIO_SVF::sfl_enhanced_load_asc_instruction(unsigned code) {
    load_ir(k_node_instruction, 1);
    // The framing is read once and then kept in the writer, so all instructions use the same
    // widths even if the settings change while the flag stays set.
    if (!m_sfl_framing_set) {
        const enh::NODE_FRAMING f = enh::node_framing();
        m_sfl_node_width = f.address_bits;
        m_sfl_node_address = f.address;
        m_sfl_node_ir_width = f.ir_bits;
        m_sfl_framing_set = true;
    }
    const unsigned width = m_sfl_node_width + m_sfl_node_ir_width;  // at most 8 + 31
    // The instruction sits in the low bits and the node address above it. With a width of 5 and
    // address 1, code 5 becomes 5 + 32 = 0x25 in 6 bits. Masking keeps an oversized code from
    // running into the address, and 64-bit arithmetic is needed because the field can reach 39
    // bits.
    const uint64_t field = (uint64_t{code} & ((uint64_t{1} << m_sfl_node_ir_width) - 1)) |
                           (uint64_t{m_sfl_node_address} << m_sfl_node_ir_width);
    // One field for every taking-part element; the elements' scratch
    // arrays may hold the command the next scan shifts.
    PGM_BIT_ARRAY array(width, 0);
    for (unsigned k = 0; k * 8 < width; ++k) array.data()[k] = static_cast<unsigned char>(field >> (8 * k));
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(*this);
    SCAN_ARRAYS tdi(chain.size());
    for (size_t i = 0; i < chain.size(); ++i)
        if (chain[i] != nullptr && chain[i]->get_operation_mask() != 0) tdi.set(i, array);
    scan(*this, tdi);
}

// Fills the three tables that the identity check and 4-byte addressing depend on, so it must run
// before them. It also clears the mark of every element it visits. Non-loader elements get 0 in
// all three tables, which is what sfl_enable_4byte_addressing later checks for.
bool PGMIO_SVF::determine_sfl_file_version() {
    if (!m_sfl_enhanced_ip) SVF_INTERNAL_ERROR("m_sfl_enhanced_ip");
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(*this);
    m_sfl_EN4B.assign(chain.size(), 0);
    m_sfl_reg_size.assign(chain.size(), 0);
    m_sfl_file_ip_version.assign(chain.size(), 0);
    m_sfl_version_tables = true;
    bool result = true;
    for (size_t p = 0; p < chain.size(); ++p) {
        PGM_CHAIN_ELEMENT* element = chain[p];
        if (element == nullptr) continue;
        element->set_operation_mask(0);
        m_sfl_EN4B[p] = 0;
        m_sfl_reg_size[p] = 0;
        m_sfl_file_ip_version[p] = 2;
        if (!element->is_sfl()) {
            m_sfl_file_ip_version[p] = 0;
            continue;
        }
        uint32_t count = 0;
        const ZOD_AVOICE* flash = element->get_asc_dev_info(count);
        if (flash == nullptr) SVF_INTERNAL_ERROR("dev != nullptr");
        // A flash of exactly the limit counts as large. Such a flash needs the version 3 loader;
        // with an older one an error is posted and the function returns false.
        const bool large = flash_record(flash)->get_device_bit_count(true) >= k_large_flash_bits;
        const bool fresh = enh::loader_v3(*element);
        if (large && !fresh) {
            pgmio_post(pgmio_msg_e_incompatible_sfl_ip(256));
            result = false;
            continue;
        }
        // After one mismatch the loop goes on, so each further unsuitable loader is reported too,
        // but no more sizes are filled in. The tables are complete only when the function returns
        // true; a loader left with size 0 stops sfl_enable_4byte_addressing.
        if (result) {
            m_sfl_reg_size[p] = fresh ? enh::k_page_scan_bits_v3 : enh::k_page_scan_bits;
            if (fresh) m_sfl_file_ip_version[p] = 3;
            m_sfl_EN4B[p] = large ? 1 : 0;
        }
    }
    return result;
}

// Compares a 32-bit identity for all loaders in parallel, read as eight 4-bit scans, after first
// shifting past the nibbles ahead of it. The marks are left at 1 for loaders and 0 for the others.
void PGMIO_SVF::sfl_checking_ip_version() {
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(*this);
    const size_t n = chain.size();
    SCAN_ARRAYS zeros32(n);
    const PGM_BIT_ARRAY word(32, 0);
    for (size_t i = 0; i < n; ++i) {
        if (chain[i] == nullptr) continue;
        chain[i]->set_operation_mask(is_loader(chain[i]) ? 1 : 0);
        if (is_loader(chain[i])) zeros32.set(i, word);
    }
    load_ir(enh::k_identity_ir, 1);
    scan(*this, zeros32);
    load_ir(k_node_instruction, 1);
    scan(*this, zeros32);
    load_ir(k_node_data, 1);

    const enh::NODE_FRAMING f = enh::node_framing();
    // Eight 4-bit scans make one 32-bit word, and one word is passed over for each step of the
    // node address: address 3 gives 24 scans. Without valid settings, or with the older loader,
    // one word is skipped.
    const unsigned skips = f.valid && m_sfl_enhanced_ip ? 8 * f.address : 8;
    const PGM_BIT_ARRAY nibble(4, 0);
    const PGM_BIT_ARRAY ones(4, 0xFF);
    SCAN_ARRAYS tdi(n);
    for (size_t i = 0; i < n; ++i)
        if (is_loader(chain[i])) tdi.set(i, nibble);
    for (unsigned k = 0; k < skips; ++k) scan(*this, tdi);

    std::vector<uint32_t> identity(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (!is_loader(chain[i])) continue;
        if (!m_sfl_enhanced_ip) {
            identity[i] = 0x00206E00u;
        } else {
            // Only the enhanced loader needs the version table, so determine_sfl_file_version()
            // must have run before this point in that case.
            if (!m_sfl_version_tables || i >= m_sfl_file_ip_version.size())
                SVF_INTERNAL_ERROR("m_sfl_file_ip_version != NULL");
            identity[i] = m_sfl_file_ip_version[i] == 3 ? enh::k_identity_v3 : enh::k_identity;
        }
    }
    // Lives outside the loop because the scan objects hold pointers to its entries; it is never
    // resized, so those addresses stay good while each round replaces the contents.
    std::vector<PGM_BIT_ARRAY> expected(n);
    for (unsigned k = 0; k < 8; ++k) {
        SCAN_ARRAYS tdo(n), mask(n);
        for (size_t i = 0; i < n; ++i) {
            if (!is_loader(chain[i])) continue;
            expected[i] = PGM_BIT_ARRAY(4, 0);
            // The low nibble is expected first. For 0x00206E00 the eight rounds expect 0, 0, E, 6,
            // 0, 2, 0, 0.
            expected[i].data()[0] = static_cast<unsigned char>((identity[i] >> (4 * k)) & 0xFu);
            tdo.set(i, expected[i]);
            mask.set(i, ones);
        }
        scan(*this, tdi, &tdo, &mask);
    }
}

// Requests access, waits, then shifts the request once more and expects the grant bit to be set.
// No load_ir comes between the wait and the check, so the enhanced loader is still on the
// instruction path and the check scan has the same framed layout as the request.
void PGMIO_SVF::sfl_checking_asmi_granted() {
    unsigned width = 1, address = 1, ir_width = 4, request = 2, grant = 3;
    if (m_sfl_enhanced_ip) {
        const enh::NODE_FRAMING f = enh::node_framing();
        width = f.address_bits;
        address = f.address;
        ir_width = f.ir_bits;
        request = enh::k_access_request;
        grant = enh::k_grant_bit;
    }
    mark_loaders(*this, 1);
    if (m_sfl_enhanced_ip)
        sfl_enhanced_load_asc_instruction(enh::k_access_request);
    else
        load_asc_instruction(2);
    pulse(*this, 1000000);

    const unsigned n_bits = width + ir_width;  // at most 8 + 31
    // With the older loader's values this is 2 + (1 << 4) = 0x12 in 5 bits, and only bit 3 is
    // expected to be 1.
    const uint64_t field = (uint64_t{request} & ((uint64_t{1} << ir_width) - 1)) | (uint64_t{address} << ir_width);
    PGM_BIT_ARRAY tdi_bits(n_bits, 0), grant_bits(n_bits, 0);
    for (unsigned k = 0; k * 8 < n_bits; ++k) tdi_bits.data()[k] = static_cast<unsigned char>(field >> (8 * k));
    PGM_BIT_ARRAY::fill_bits(grant_bits.data(), grant, 1, true);
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(*this);
    SCAN_ARRAYS tdi(chain.size()), tdo(chain.size());
    for (size_t i = 0; i < chain.size(); ++i)
        if (is_loader(chain[i])) {
            tdi.set(i, tdi_bits);
            tdo.set(i, grant_bits);
        }
    // The expected array doubles as the mask: its single 1 is both the value wanted and the only
    // position compared, so the other returned bits do not matter.
    scan(*this, tdi, &tdo, &tdo);
}

// Sends the reset byte and then a zero byte, both under the load instruction with no execute step.
// It acts on whichever elements are marked on entry; the marks are not changed here.
void PGMIO_SVF::enhanced_sfl_ip_reset() {
    sfl_enhanced_load_asc_instruction(enh::k_load_command);
    load_ir(k_node_data, 1);
    scan(*this, command_arrays(*this, 8, {enh::k_reset}));
    sfl_enhanced_load_asc_instruction(enh::k_load_command);
    load_ir(k_node_data, 1);
    scan(*this, command_arrays(*this, 8, {0x00}));
}

// Writes no statement; it only marks all loaders with 1 for the steps that follow.
void PGMIO_SVF::reset_sfl_enhanced_multi_device() { mark_loaders(*this, 1); }

// Can be called in the middle of a sequence because every mark is put back at the end. The
// element's pdata is not restored, so a command built earlier for this device must be rebuilt
// afterwards.
void PGMIO_SVF::generate_sfl_ncs(unsigned device, unsigned ncs) {
    comment_line(*this, format("Set device %ld ncs %ld", device, ncs).c_str());
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(*this);
    std::vector<uint32_t> saved(chain.size(), 0);
    for (size_t i = 0; i < chain.size(); ++i)
        if (chain[i] != nullptr) saved[i] = chain[i]->get_operation_mask();
    mark_only(*this, device, 1);
    const unsigned char select = ncs <= 7 ? static_cast<unsigned char>(1u << ncs) : enh::k_reset;
    const SCAN_ARRAYS command = command_arrays(*this, 8, {select});
    sfl_enhanced_load_asc_instruction(enh::k_chip_select);
    load_ir(k_node_data, 1);
    scan(*this, command);
    for (size_t i = 0; i < chain.size(); ++i)
        if (chain[i] != nullptr) chain[i]->set_operation_mask(saved[i]);
}

// Writes a separate select sequence for each loader rather than one scan for all. With
// cascaded_only, loaders that have a single flash are passed over.
void PGMIO_SVF::generate_sfl_ncs_for_chain(bool cascaded_only, unsigned ncs) {
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(*this);
    for (size_t i = 0; i < chain.size(); ++i) {
        if (!is_loader(chain[i])) continue;
        uint32_t count = 0;
        if (chain[i]->get_asc_dev_info(count) == nullptr) SVF_INTERNAL_ERROR("dev != NULL");
        if (!cascaded_only || count > 1) generate_sfl_ncs(static_cast<unsigned>(i), ncs);
    }
}

// Reaches only elements marked on entry and overwrites their pdata. Callers send it right before
// the flash command that needs it and build that command afterwards.
void PGMIO_SVF::write_enable_enhanced() {
    two_step(*this, enh::k_load_command, enh::k_execute_command, command_arrays(*this, 8, {pgmio_sfl_loader::k_write_enable}));
}

void PGMIO_SVF::write_EN4B_enhanced(bool enable) {
    two_step(*this, enh::k_load_command, enh::k_execute_command,
             command_arrays(*this, 8, {enable ? enh::k_enter_four_byte : enh::k_exit_four_byte}));
}

// The two directions choose their elements differently: enabling sends a 1 bit to the elements
// already marked, while disabling first marks every loader and then sends 0 to all of them. The
// caller's marks are therefore lost when disabling. It ends with the access request instruction
// loaded.
void PGMIO_SVF::enable_en4b_in_ip(bool enable) {
    if (!enable) mark_loaders(*this, 1);
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(*this);
    const PGM_BIT_ARRAY one(1, 0xFF);
    SCAN_ARRAYS bits(chain.size());
    for (size_t i = 0; i < chain.size(); ++i)
        if (enable && chain[i] != nullptr && chain[i]->get_operation_mask() != 0) bits.set(i, one);
    sfl_enhanced_load_asc_instruction(enh::k_four_byte_in_loader);
    load_ir(k_node_data, 1);
    scan(*this, bits);
    sfl_enhanced_load_asc_instruction(enh::k_access_request);
}

// Needs the tables from determine_sfl_file_version(). Old marks are cleared first, and on return
// only the chosen elements are marked. If no loader has a large flash, nothing is written.
void PGMIO_SVF::sfl_enable_4byte_addressing(bool enable, bool explicit_selection, int position) {
    if (!m_sfl_version_tables) {
        SVF_INTERNAL_ERROR("m_sfl_EN4B != NULL");
    }
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(*this);
    if (m_sfl_EN4B.size() < chain.size()) SVF_INTERNAL_ERROR("m_sfl_EN4B != NULL");
    if (m_sfl_reg_size.size() < chain.size()) SVF_INTERNAL_ERROR("m_sfl_reg_size != NULL");
    if (m_sfl_file_ip_version.size() < chain.size()) SVF_INTERNAL_ERROR("m_sfl_file_ip_version != NULL");
    if (chain.empty()) return;
    for (PGM_CHAIN_ELEMENT* element : chain)
        if (element != nullptr) element->set_operation_mask(0);
    if (explicit_selection) {
        // Not used by the passes: marks the chosen loaders and writes nothing.
        if (enable)
            for (size_t i = 0; i < chain.size(); ++i)
                if (is_loader(chain[i]) && (position < 0 || static_cast<size_t>(position) == i))
                    chain[i]->set_operation_mask(1);
        return;
    }
    bool any = false;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (chain[i] == nullptr) continue;
        if (is_loader(chain[i])) {
            // Cross-checks the tables against the chain: a loader must have a nonzero size and
            // version 2 or 3, any other element zeros. A chain that changed after the tables were
            // filled is caught here before a statement is written.
            if (m_sfl_reg_size[i] == 0) SVF_INTERNAL_ERROR("m_sfl_reg_size[i] != 0");
            if (m_sfl_file_ip_version[i] != 2 && m_sfl_file_ip_version[i] != 3)
                SVF_INTERNAL_ERROR("m_sfl_file_ip_version[i] == 2 || m_sfl_file_ip_version[i] == 3");
            if (m_sfl_EN4B[i] != 0) {
                comment_line(*this, format("Enable 4 Byte Addressing for device %ld", position + 1).c_str());
                chain[i]->set_operation_mask(1);
                any = true;
            }
        } else {
            if (m_sfl_reg_size[i] != 0) SVF_INTERNAL_ERROR("m_sfl_reg_size[i] == 0");
            if (m_sfl_file_ip_version[i] != 0) SVF_INTERNAL_ERROR("m_sfl_file_ip_version[i] == 0");
        }
    }
    if (!any) return;
    // The select calls cover every loader, not just the marked ones, and restore the marks each
    // time, so the three steps between them still reach only the elements with large flashes. The
    // write enable must directly precede the mode command, and select 0 is active again at the
    // end.
    generate_sfl_ncs_for_chain(false, 8);
    enable_en4b_in_ip(true);
    write_enable_enhanced();
    write_EN4B_enhanced(enable);
    generate_sfl_ncs_for_chain(false, 0);
}

// Sends a write enable and then a 24-bit configuration word, low byte first: a word of 0x123456
// goes out as 0x56, 0x34, 0x12. The word's command array is built only after the write enable is
// done, since both use pdata. The closing pulse gives the device time before the next command.
void PGMIO_SVF::enhanced_sfl_adjust_dummy_clock(unsigned device, bool four_byte, bool mode7, unsigned mode_bit5,
                                                unsigned mode_bits6to8, unsigned dummy_clocks) {
    comment_line(*this, format("Adjust Dummy Clock %ld", static_cast<long>(device) + 1).c_str());
    mark_only(*this, device, 1);
    write_enable_enhanced();
    const uint32_t word = enh::dummy_clock_word(four_byte, mode7, mode_bit5, mode_bits6to8, dummy_clocks);
    two_step(*this, enh::k_load_configuration, enh::k_execute_configuration,
             command_arrays(*this, 24,
                            {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                             static_cast<unsigned char>(word >> 16)}));
    pulse(*this, 1000000);
}

// First half of the silicon id read: it only loads the command. read_sfl_enhanced_siid() must
// follow for the same device and flash, because both derive the instruction pair from bit 0x2000
// of the flash information.
void PGMIO_SVF::generate_sfl_enhanced_siid(unsigned device, const ZOD_AVOICE* flash) {
    mark_only(*this, device, 1);
    const bool short_id = (asc_of(flash).m_asc_info & 0x2000u) != 0;
    const pgmio_sfl_loader::ID_READ id = pgmio_sfl_loader::id_read(asc_of(flash).m_asc_info);
    // One bit shorter than the scan in read_sfl_enhanced_siid(), which needs the extra position
    // for the last id bit.
    const SCAN_ARRAYS command = command_arrays(*this, id.n_bits - 1, {id.command});
    sfl_enhanced_load_asc_instruction(short_id ? enh::k_load_read_id : enh::k_load_die_erase);
    load_ir(k_node_data, 1);
    scan(*this, command);
}

void PGMIO_SVF::read_sfl_enhanced_siid(unsigned device, const ZOD_AVOICE* flash) {
    mark_only(*this, device, 1);
    const PGMIO_ASC_INFO& asc = asc_of(flash);
    const bool short_id = (asc.m_asc_info & 0x2000u) != 0;
    sfl_enhanced_load_asc_instruction(short_id ? enh::k_read_id : enh::k_execute_die_erase);
    load_ir(k_node_data, 1);
    const pgmio_sfl_loader::ID_READ id = pgmio_sfl_loader::id_read(asc.m_asc_info);
    // All eight id bits are compared and fill the last eight positions of the scan, with bit 0 of
    // m_siid in the very last one.
    read_scan(*this, device, id.n_bits, id.command, id.n_bits - 1, asc.m_siid, 0xFF);
}

// First half of the block-protect read; push_enhanced_poll_blockprotect() executes it and compares
// the answer. Both leave only this device marked, with 128.
void PGMIO_SVF::load_enhanced_poll_blockprotect(unsigned device) {
    mark_only(*this, device, 128);
    const SCAN_ARRAYS command = command_arrays(*this, 16, {pgmio_sfl_loader::k_read_status});
    sfl_enhanced_load_asc_instruction(enh::k_load_status);
    load_ir(k_node_data, 1);
    scan(*this, command);
}

void PGMIO_SVF::push_enhanced_poll_blockprotect(unsigned device, const ZOD_AVOICE* flash) {
    mark_only(*this, device, 128);
    const PGMIO_ASC_INFO& asc = asc_of(flash);
    sfl_enhanced_load_asc_instruction(enh::k_execute_status);
    load_ir(k_node_data, 1);
    // Expects 0 in just the positions named by m_protection. A value of 0x1C compares status bits
    // 2, 3 and 4 and ignores the rest; a value of 0 compares nothing.
    read_scan(*this, device, pgmio_sfl_loader::k_status_bits, pgmio_sfl_loader::k_read_status,
              pgmio_sfl_loader::k_status_bits - 1, 0, asc.m_protection);
}

// Repeats select, load and compare for each flash behind a loader, using one flash record for all
// of them. The select must come first because it decides which flash answers. A loader without
// flash information is passed over, and the last flash of each loader stays selected.
void PGMIO_SVF::generate_poll_blockprotect_enhanced() {
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(*this);
    for (size_t i = 0; i < chain.size(); ++i) {
        if (!is_loader(chain[i])) continue;
        uint32_t count = 0;
        const ZOD_AVOICE* flash = chain[i]->get_asc_dev_info(count);
        if (flash == nullptr) continue;
        for (uint32_t k = 0; k < count; ++k) {
            comment_line(*this, format("Read block protect bits of device %ld @ ncs %ld", static_cast<long>(i), k).c_str());
            generate_sfl_ncs(static_cast<unsigned>(i), k);
            load_enhanced_poll_blockprotect(static_cast<unsigned>(i));
            push_enhanced_poll_blockprotect(static_cast<unsigned>(i), flash);
        }
    }
}

// The write enable goes to the elements marked on entry, and the status command is built after it
// because both share pdata. The wait follows the execute scan to give the flash time for the
// status write.
void PGMIO_SVF::unprotect_sfl_atmel() {
    write_enable_enhanced();
    sfl_enhanced_load_asc_instruction(enh::k_load_status);
    mark_loaders(*this, 128);
    // Write status: command 0x80, status value 0.
    const SCAN_ARRAYS command = command_arrays(*this, enh::k_unprotect_bits, {pgmio_sfl_loader::k_write_status, 0x00});
    load_ir(k_node_data, 1);
    scan(*this, command);
    sfl_enhanced_load_asc_instruction(enh::k_execute_status);
    load_ir(k_node_data, 1);
    scan(*this, command);
    pulse(*this, pgmio_sfl_loader::k_unprotect_us);
}

// Polls only the marked elements whose m_read_flag_status entry is above 1, and returns with every
// mark as it was. The command overwrites the pdata of the polled elements.
void PGMIO_SVF::read_flag_status() {
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(*this);
    if (m_backup_active.size() < chain.size()) SVF_INTERNAL_ERROR("m_backup_active != NULL");
    if (m_read_flag_status.size() < chain.size()) SVF_INTERNAL_ERROR("m_read_flag_status != NULL");
    // The closing loop trusts these flags, so one left from an earlier call would set a mark to
    // the saved value 0 or touch a null slot.
    std::fill(m_backup_active.begin(), m_backup_active.end(), 0);
    // Elements taken out keep their own mark to put back.
    std::vector<uint32_t> saved(chain.size(), 0);
    bool any = false;
    for (size_t i = 0; i < chain.size(); ++i) {
        PGM_CHAIN_ELEMENT* element = chain[i];
        if (element == nullptr || element->get_operation_mask() == 0) continue;
        if (m_read_flag_status[i] <= 1) {
            m_backup_active[i] = 1;
            saved[i] = element->get_operation_mask();
            element->set_operation_mask(0);
        } else {
            any = true;
        }
    }
    if (any) {
        two_step(*this, enh::k_load_status, enh::k_execute_status, command_arrays(*this, 16, {enh::k_read_flag_status}));
        // Puts the loader back on the programming instruction and data path, so the caller can go
        // on with page data. This is skipped when no element was polled, as the path was not left.
        sfl_enhanced_load_asc_instruction(enh::k_program_mode);
        load_ir(k_node_data, 1);
    }
    for (size_t i = 0; i < chain.size(); ++i)
        if (m_backup_active[i] != 0) chain[i]->set_operation_mask(saved[i]);
}

// Has three uses chosen by die: -1 writes only the wait, 0 erases whole flashes, and 1 to 4 erase
// one die each. The erase calls contain no wait of their own. took_part tells the caller whether
// an erase was written; it stays false for the wait.
void PGMIO_SVF::sfl_enhanced_bulk_erase(unsigned wait_us, int die, bool* took_part) {
    if (took_part == nullptr) SVF_INTERNAL_ERROR("took_part");
    *took_part = false;
    if (die == -1) {
        // 64-bit count; the statement writer splits it into RUNTESTs of at
        // most 2147483647 TCK.
        create_statement(SVFE_RUNTEST, "IDLE", compute_qword_n_tcks(wait_us), "IDLE", nullptr);
        return;
    }
    if (die < 0 || die > 4) SVF_INTERNAL_ERROR("Invalid enhanced SFL erase operation");
    std::vector<PGM_CHAIN_ELEMENT*>& chain = chain_of(*this);
    if (m_read_flag_status.size() < chain.size()) SVF_INTERNAL_ERROR("m_read_flag_status != NULL");
    const unsigned d = static_cast<unsigned>(die);
    for (size_t i = 0; i < chain.size(); ++i) {
        PGM_CHAIN_ELEMENT* element = chain[i];
        if (element == nullptr) continue;
        element->set_operation_mask(0);
        if (!element->is_sfl()) continue;
        const unsigned c = m_read_flag_status[i];
        // m_read_flag_status acts as the die count. With counts 1, 2 and 4, die 0 takes the first
        // element, die 1 the second and third, and die 3 only the third. A count of 0 is never
        // chosen, so the division further down cannot be by zero.
        if ((d == 0 && c == 1) || (d >= 1 && c >= d && c != 1)) {
            element->set_operation_mask(128);
            *took_part = true;
        }
    }
    if (!*took_part) return;
    if (d >= 1) svf_cpld::banner(*this, format("DIE #%ld BULK ERASE", d).c_str());
    write_enable_enhanced();
    if (d == 0) {
        two_step(*this, enh::k_load_command, enh::k_execute_command, command_arrays(*this, 8, {pgmio_sfl_loader::k_bulk_erase}));
        return;
    }
    // Built by hand because the address differs from element to element, and only after
    // write_enable_enhanced(), which would otherwise overwrite the pdata it points to.
    SCAN_ARRAYS command(chain.size());
    for (size_t i = 0; i < chain.size(); ++i) {
        PGM_CHAIN_ELEMENT* element = chain[i];
        if (element == nullptr || element->get_operation_mask() == 0) continue;
        uint32_t count = 0;
        const ZOD_AVOICE* flash = element->get_asc_dev_info(count);
        if (flash == nullptr) SVF_INTERNAL_ERROR("dev != NULL");
        const uint64_t bytes = flash_record(flash)->get_device_bit_count(true) / 8;
        // Start address of the die: a flash of 67108864 bytes with 2 dies gives 0 for die 1 and
        // 0x02000000 for die 2. The address must fit the 4 bytes that follow the command, which
        // makes up the 40 bits, highest byte first.
        const uint32_t address = static_cast<uint32_t>(bytes / m_read_flag_status[i] * (d - 1));
        fill_array(element->pdata(), 40,
                   {enh::k_die_erase, reverse_byte(static_cast<unsigned char>(address >> 24)),
                    reverse_byte(static_cast<unsigned char>(address >> 16)),
                    reverse_byte(static_cast<unsigned char>(address >> 8)),
                    reverse_byte(static_cast<unsigned char>(address))});
        command.set(i, element->pdata());
    }
    two_step(*this, enh::k_load_die_erase, enh::k_execute_die_erase, command);
}
