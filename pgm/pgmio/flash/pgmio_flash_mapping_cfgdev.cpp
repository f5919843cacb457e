// Configuration-device layouts: the option bits shared by both device kinds
// (build_option_bits, set_eprom_auto_usercode), the legacy devices that
// split one bitstream over a cascade of identical devices
// (PGMIO_OLD_CFG_DEV_MAPPING), and the enhanced devices that place pages,
// user data and boot blocks by the setup's ranking, with page descriptors in
// the option bits, local-update page layouts and data that wraps from the
// top of the memory to its bottom (PGMIO_GALLOCH_MAPPING).
//
// Option records and device constants come from the device database; a
// record that reaches outside its register is a database fault (internal
// error). Addresses are summed in 64 bits: a block whose first byte already
// lies past the top does not wrap, it does not fit.
//
// Called by the page writer and the update-file writer through build_mapping,
// after pgmio_select_configuration_device created the mapping.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pgm_bit_array.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_flash_mapping_room.h"
#include "pgmio_flash_mappings_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "prefstore/prefstore.h"
#include "pgmio_owned_push.h"

namespace {

using namespace pgmio_flash_room;

// Option ids the layouts write by themselves.
constexpr uint32_t k_opt_mode = 1;
constexpr uint32_t k_opt_no_error = 3;
constexpr uint32_t k_opt_bits_used = 9;
constexpr uint32_t k_opt_user_code = 10;
constexpr uint32_t k_opt_update_control = 11;
constexpr uint32_t k_opt_low_voltage = 15;
constexpr uint32_t k_opt_compression = 28;
constexpr uint32_t k_opt_page_present = 30;
constexpr uint32_t k_opt_page_number = 31;
constexpr uint32_t k_opt_page_table = 35;
// This id and the next lie outside the range 2 to 36 that build_option_bits handles generically,
// so each has a branch of its own there. A record with an id that has no branch ends in an
// internal error.
constexpr uint32_t k_opt_clear_bit = 171;
constexpr uint32_t k_opt_clock_divider = 172;
// Page slots of the enhanced devices' descriptors.
constexpr uint32_t k_n_slots = 8;
// The legacy dies whose last data nibble is reserved.
constexpr int32_t k_die_lcv1a = 322;
// Shares the reserved nibble with the die above, and in addition the legacy build refuses to
// cascade two or more of these.
constexpr int32_t k_die_lcv1b = 323;
// An erased descriptor slot as get_ru_info reads it: start 0x7FFFFF words,
// length 0x1FFFFFF nibbles.
constexpr uint64_t k_empty_slot_start = 0xFFFFFEu;
// Both values are all-ones descriptor fields scaled back to bytes and bits: the 23-bit start
// counts 2-byte units, 0x7FFFFF * 2 = 0xFFFFFE, and the 25-bit length counts 4-bit units,
// 0x1FFFFFF * 4 = 0x7FFFFFC.
constexpr uint64_t k_empty_slot_bits = 0x7FFFFFCu;

PGMIO_PCF_OPTIONS_ENUM opt(uint32_t id) { return PGMIO_PCF_OPTIONS_ENUM(id); }

// The file options' value of an option id, when the setup holds one.
bool has_option(const PGMIO_FILE_OPTIONS& options, uint32_t id) {
    // An option number of 0 in the returned value marks an option the setup does not hold.
    return options.get_option_value(opt(id)).get_option() != 0;
}
// Does not tell a missing option from a held one; callers ask has_option first.
uint32_t option_word(const PGMIO_FILE_OPTIONS& options, uint32_t id) {
    return static_cast<uint32_t>(options.get_option_value(opt(id)));
}
// A missing option counts as off, the same as one that is held with a false value.
bool option_on(const PGMIO_FILE_OPTIONS& options, uint32_t id) {
    const PGMIO_OPTION value = options.get_option_value(opt(id));
    return value.get_option() != 0 && static_cast<bool>(value);
}

// Bit n of a register is bit n % 8 of byte n / 8, as the update reader
// (get_ru_info) reads it back.
void put_bit(unsigned char* reg, uint64_t n, bool value) {
    // Bit 10, for example, is mask 0x04 of byte 1, and the other seven bits of the byte keep their
    // values. There is no bounds check here, so a caller has to prove first that n lies inside the
    // register, mostly through require_inside.
    if (value)
        reg[n / 8] = static_cast<unsigned char>(reg[n / 8] | (1u << (n % 8)));
    else
        reg[n / 8] = static_cast<unsigned char>(reg[n / 8] & ~(1u << (n % 8)));
}
// The low `count` bits of value, bit i at register bit first + i.
void put_bits(unsigned char* reg, uint64_t first, uint32_t count, uint64_t value) {
    // Bits of value from count upward are dropped without notice, so a field too narrow for its
    // value keeps the low part.
    for (uint32_t i = 0; i < count; ++i) put_bit(reg, first + i, ((value >> i) & 1u) != 0);
}

// The first option record of an id, or null.
const PGMIO_PCF_OPTIONS* find_option(const PGMIO_PCF_OPTIONS_LIST* list, uint32_t id) {
    if (list == nullptr) return nullptr;
    // Null entries are skipped, and when the list holds an id twice the first record wins.
    for (const PGMIO_PCF_OPTIONS* o : *list)
        if (o != nullptr && uint32_t(o->m_option) == id) return o;
    return nullptr;
}

// Database check: the bits an option record writes lie inside the register.
void require_inside(const PGMIO_PCF_OPTIONS& o, uint64_t first, uint64_t count, uint64_t register_bits) {
    // The sign test is needed beside the sum. Callers widen m_addr to 64 unsigned bits, so -1
    // becomes 2^64 - 1, and adding a count of 1 wraps to 0, which would pass the second test.
    if (o.m_addr < 0 || first + count > register_bits)
        FLASH_MAPPING_INTERNAL_ERROR("option record inside the option register");
}

// Gates the update control bits in set_page_descriptors: one update kind of any sort is enough.
bool any_update(const PGMIO_CCF& setup) {
    return setup.is_apnd_remote_update() || setup.is_base_remote_update() || setup.is_base_local_update() ||
           setup.is_apnd_local_update() || setup.is_complete_local_update();
}

// The 25-bit bits-used count with its bit order reversed (bit i to 24 - i).
uint32_t reverse_25(uint64_t value) {
    // A count of 1 becomes 0x1000000 and a count of 3 becomes 0x1800000. Bits of value from 25
    // upward are ignored.
    uint32_t out = 0;
    for (uint32_t i = 0; i < 25; ++i)
        if ((value >> i) & 1u) out |= 1u << (24 - i);
    return out;
}

// The device record's enhanced-device constants; a record without them is a
// database fault.
const PGMIO_GALLOCH_CONSTANTS& galloch_of(const PGMIO_PCF_FILE_INFO* info) {
    // The return statement dereferences without further tests, so it relies on both error checks
    // not coming back.
    if (info == nullptr) FLASH_MAPPING_INTERNAL_ERROR("pcf != NULL");
    const PGMIO_GALLOCH_CONSTANTS_LIST* list = info->get_galloch_constants_list();
    if (list == nullptr || list->empty()) FLASH_MAPPING_INTERNAL_ERROR("galloch != NULL");
    return *info->get_galloch_constants(0xFFFF);
}

// The does-not-fit messages of both builds.
void post_cant_fit(const PGMIO_CCF& setup, const std::string& name) {
    // The compiler flow gets a fixed message without a name. Otherwise the name is shown: the
    // legacy build passes the device's name, the enhanced build the name of a kind of block.
    if (setup.compiler_flow())
        pgmio_post(pgmio_msg_w_cant_fit_asm());
    else
        show(pgmio_msg_o_cant_fit(name));
}

}  // namespace

// ---- option bits ----------------------------------------------------------

uint32_t PGMIO_FLASH_MAPPING::build_option_bits(PGMIO_CCF* setup, bool first_device, uint32_t user_code,
                                                uint32_t option_bits_address) {
    // Returns the register's size in bits. A result of 0 means there are no records or no
    // register, and m_option_data is then left as it was, so callers test the result before they
    // read it. Option values are taken from the setup at the time of the call, so anything a
    // caller wants in the register must be set in the file options beforehand.
    if (m_pcf_info == nullptr) FLASH_MAPPING_INTERNAL_ERROR("pcf != NULL");
    const PGMIO_PCF_OPTIONS_LIST* list = m_pcf_info->get_options_list();
    if (list == nullptr || list->empty()) return 0;
    const uint32_t n_bits = m_pcf_info->get_size_of_option_register();
    if (n_bits == 0) return 0;
    const PGMIO_FILE_OPTIONS& options = *setup->get_file_options();
    const bool no_error = cfg_is_on("force_lcv_no_error", false);

    // The fill is what remains in bits no record covers: zeros on the first device of a cascade,
    // ones on the later ones.
    std::vector<unsigned char> reg(bytes_of(n_bits), first_device ? 0x00 : 0xFF);
    // Set before the records are applied, so a record that lies in bits 24 to 31 can still replace
    // its part of this byte. Registers of three bytes or fewer have no such byte.
    if (!first_device && reg.size() > 3) reg[3] = 0x01;
    for (const PGMIO_PCF_OPTIONS* o : *list) {
        if (o == nullptr) continue;
        const uint32_t id = uint32_t(o->m_option);
        // Widened through a signed type so that a negative address becomes a huge number, not a
        // plausible small one; require_inside then rejects it by its sign.
        const uint64_t at = uint64_t(int64_t{o->m_addr});
        if (id == k_opt_mode) {
            // The mode masks have fixed places in the byte that holds the record's address,
            // whatever the bit offset. An address of 10 therefore touches byte 1, and the check
            // covers bits 8 to 15. It runs against whole bytes, not n_bits, because a whole byte
            // is rewritten. The masks are ORed in, so in a byte still filled with 0xFF they change
            // nothing.
            require_inside(*o, at - at % 8, 8, uint64_t{reg.size()} * 8);
            switch (int32_t(options.get_mode())) {
            case 0: break;
            case 1: reg[at / 8] |= 0x04; break;
            case 2: reg[at / 8] |= 0x02; break;
            case 3:
            case 6:
            case 10: reg[at / 8] |= 0x06; break;
            default: FLASH_MAPPING_INTERNAL_ERROR("illegal mode");
            }
        } else if (id == k_opt_user_code) {
            require_inside(*o, at, o->m_size, n_bits);
            // A field wider than 32 bits repeats the code: in a 40-bit field, bits 32 to 39 hold
            // the code's bits 0 to 7 again.
            for (uint32_t i = 0; i < o->m_size; ++i) put_bit(reg.data(), at + i, ((user_code >> (i % 32)) & 1u) != 0);
        } else if (id == k_opt_clear_bit) {
            require_inside(*o, at, 1, n_bits);
            // Cleared whatever the setup says. This matters where the fill is 0xFF, as on the
            // later devices of a cascade.
            put_bit(reg.data(), at, false);
        } else if (id == k_opt_clock_divider) {
            require_inside(*o, at, 1, n_bits);
            // The bit is 1 by default; turning the setting on clears it.
            put_bit(reg.data(), at, !cfg_is_on("PGM_OVERWRITE_GALLOCH_CLK_DIV", false));
        } else if (id >= 2 && id <= 36) {
            // Update control, page present, page number and page table records (11, 30, 31 and 35)
            // pass through here as well and get their option or default values.
            // set_page_descriptors later rewrites just the parts that pages use, so it has to run
            // after this method.
            require_inside(*o, at, o->m_size, n_bits);
            const PGMIO_OPTION given = options.get_option_value(opt(id));
            const PGM_BIT_ARRAY given_bits = static_cast<PGM_BIT_ARRAY>(given);
            // Default data comes in two forms. With one default bit per record bit, each bit has
            // its own default: bit 9 is bit 1 of byte 1. With any other count, the first byte
            // alone decides for the whole record, so a first byte of 0x01 makes all bits of a
            // 16-bit record true.
            const bool whole_default = o->m_n_default_data_bits == o->m_size && o->m_default_data != nullptr;
            const bool default_all = o->m_default_data != nullptr && o->m_default_data[0] != 0;
            for (uint32_t i = 0; i < o->m_size; ++i) {
                bool value;
                // The order of the tests is the precedence: the no-error setting beats the setup's
                // option, and that beats the database default. A given value shorter than the
                // record supplies false for the bits it lacks.
                if (id == k_opt_no_error && no_error)
                    value = true;
                else if (given.get_option() != 0)
                    value = i < given_bits.n_bits() && static_cast<bool>(given_bits[i]);
                else if (whole_default)
                    value = ((o->m_default_data[i / 8] >> (i % 8)) & 1u) != 0;
                else
                    value = default_all;
                // The register bit is 1 when the logical value equals the polarity. With a false
                // polarity a true value is therefore stored as 0.
                put_bit(reg.data(), at + i, value == o->m_polarity);
            }
        } else {
            FLASH_MAPPING_INTERNAL_ERROR("Illegal option bit");
        }
    }
    // Runs after the records so that it overrides them. Bit k of the value clears register bit 79
    // + k: a value of 5 clears bits 79 and 81. Zero and negative values change nothing, and the
    // loop takes 17 bits at most.
    if (cfg_is_on("GALLOCH_HACK_RESERVED_OPTION", false)) {
        const int reserved = cfg_get_int_value("GALLOCH_RESERVED_OPTION_VALUE", 0);
        // A setting never writes outside the register.
        for (uint32_t k = 0; reserved > 0 && k <= 16; ++k)
            if (((uint32_t(reserved) >> k) & 1u) != 0 && 79 + k < n_bits) put_bit(reg.data(), 79 + k, false);
    }
    // From here on the register is reached through m_option_data: the builds copy it into the
    // image from there, and set_page_descriptors edits it there.
    set_option_data(option_bits_address, reg.data(), n_bits, "OPTION_BITS");
    m_option_data->set_name("OPTION BITS");
    return n_bits;
}

// Writes a checksum of the image into the user code field. Both builds call it as the last change
// to an image, because a byte altered afterwards would no longer match the stored checksum. The
// field's position and size are handed to the checksum call. A device without a user code record
// is left unchanged.
void PGMIO_FLASH_MAPPING::set_eprom_auto_usercode(PGMIO_BITFIELD* image) {
    if (image == nullptr) FLASH_MAPPING_INTERNAL_ERROR("bitfield != NULL");
    if (m_pcf_info == nullptr) FLASH_MAPPING_INTERNAL_ERROR("pcf != NULL");
    const PGMIO_PCF_OPTIONS* field = find_option(m_pcf_info->get_options_list(), k_opt_user_code);
    if (field == nullptr) return;
    // The field is written in whole bytes below, so both its position and its size must be
    // multiples of 8.
    if (field->m_addr % 8 != 0) FLASH_MAPPING_INTERNAL_ERROR("(addr % 8) == 0");
    if (field->m_size % 8 != 0) FLASH_MAPPING_INTERNAL_ERROR("(size % 8) == 0");
    // Position in bits from the start of the image. With the register at byte 0x100 and the field
    // at bit 64, it is 256 * 8 + 64 = 2112, which is byte 264.
    const uint64_t position = uint64_t{get_option_start_address()} * 8 + uint64_t(int64_t{field->m_addr});
    // The position must also fit in 32 bits, because the checksum call takes it narrowed to that
    // width.
    if (position > k_last_32_bit_address || position / 8 + field->m_size / 8 > image->get_byte_size())
        FLASH_MAPPING_INTERNAL_ERROR("option record inside the option register");
    const uint32_t checksum = image->compute_checksum(nullptr, false, uint32_t(position), field->m_size);
    unsigned char* at = image->get_base_address() + position / 8;
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12. Bytes of the field after the fourth
    // become zero.
    for (uint32_t i = 0; i < field->m_size / 8u; ++i)
        at[i] = i < 4 ? static_cast<unsigned char>(checksum >> (8 * i)) : 0;
}

// ---- legacy devices -------------------------------------------------------

PGMIO_OLD_CFG_DEV_MAPPING::~PGMIO_OLD_CFG_DEV_MAPPING() = default;

// Divides main page 0 evenly over as many devices as it fills and appends one image per device, in
// cascade order. Each image holds its own option register first and its share of the data behind
// it. The setup's file options are changed on the way: the bits-used option ends as all ones.
bool PGMIO_OLD_CFG_DEV_MAPPING::build_mapping(std::deque<PGMIO_BITFIELD*>& images, PGMIO_CCF* setup,
                                              bool& does_not_fit, uint32_t* /*n_bytes*/, bool /*update*/,
                                              bool /*firmware*/, uint32_t* /*gap_address*/,
                                              uint32_t* /*gap_size*/) {
    does_not_fit = false;
    if (m_pcf_info == nullptr) FLASH_MAPPING_INTERNAL_ERROR("pcf != NULL");
    PGMIO_FILE_OPTIONS& options = *setup->get_file_options();
    const uint64_t device_bits = m_pcf_info->get_device_bit_count(true);
    std::string name;
    options.get_configuration_eprom(name);
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
    if (device == nullptr) FLASH_MAPPING_INTERNAL_ERROR("eprom_device != NULL");

    const uint32_t n_option_bits = m_pcf_info->get_size_of_option_register();
    // The register is copied as n_bits / 8 bytes and the data starts right behind it, so a partial
    // byte would be lost.
    if (n_option_bits % 8 != 0) FLASH_MAPPING_INTERNAL_ERROR("(n_option_bits % 8) == 0");
    const int32_t die = int32_t(device->get_die_type());
    const bool reserved_nibble = die == k_die_lcv1a || die == k_die_lcv1b;
    const uint64_t overhead = uint64_t{n_option_bits} + (reserved_nibble ? 4 : 0);
    // Keeps the subtraction below from wrapping and the later division by data_bits from dividing
    // by zero.
    if (device_bits <= overhead) FLASH_MAPPING_INTERNAL_ERROR("data_bits > 0");
    const uint64_t data_bits = device_bits - overhead;
    // Rounded up to whole bytes. A 1024-bit device with a 64-bit register and a reserved nibble
    // has 956 data bits, which is 119.5 bytes, so its share is 120 bytes.
    const uint64_t data_bytes = bytes_of(data_bits);

    const BLOCK* page = get_page(PGMIO_MAIN, 0);
    if (page == nullptr) FLASH_MAPPING_INTERNAL_ERROR("all_sof_data != NULL");
    const uint64_t total_bits = page->get_qword_size();
    // The page must already be a whole multiple of one device's data when it arrives here; nothing
    // below pads it.
    if (total_bits % data_bits != 0) FLASH_MAPPING_INTERNAL_ERROR("(total_bits % data_bits) == 0");
    const uint64_t n_device = total_bits / data_bits;
    // An empty page passes the remainder test above, since 0 is a multiple of everything, and is
    // caught here.
    if (n_device == 0) FLASH_MAPPING_INTERNAL_ERROR("n_device > 0");

    uint32_t user_code = has_option(options, k_opt_user_code) ? option_word(options, k_opt_user_code) : 0;
    // Refused before any image is made, so the caller's list stays as it was.
    if (die == k_die_lcv1b && n_device >= 2) {
        post_cant_fit(*setup, name);
        return false;
    }
    // Set before the loop because build_option_bits reads it from the options. The first device
    // alone carries the real count; the loop replaces it once that device's register is built.
    options.set_option_value(opt(k_opt_bits_used), reverse_25(page->get_qword_n_bits_used()));

    // The page is split at whole data bytes. When the data bits are not
    // whole bytes (the dies with a reserved nibble), the devices' parts
    // overlap by that partial byte and the last device's part reaches past
    // the page: those bytes stay erased.
    const unsigned char* data = page->get_data();
    const uint64_t page_bytes = bytes_of(total_bits);
    const uint64_t image_bytes = bytes_of(device_bits);
    for (uint64_t d = 0; d < n_device; ++d) {
        auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", device_bits, true, 0, false, 0, false, 0, false);
        unsigned char* memory = image->get_base_address();
        const uint32_t n_bits = build_option_bits(setup, d == 0, user_code, 0);
        // A device without an option register has n_bits of 0, and its data then starts at byte 0.
        if (n_bits != 0) std::memcpy(memory, m_option_data->get_data(), std::min<uint64_t>(n_bits / 8, image_bytes));
        // Must come after the register is built, so that it takes effect from the second device
        // on.
        options.set_option_value(opt(k_opt_bits_used), 0xFFFFFFFFu);
        // With a start code of 5, the devices get 5, 6, 7 and so on. The count stops at 0xFFFFFFFF
        // and does not wrap to 0.
        if (options.is_increment_jtag_eprom() && user_code != 0xFFFFFFFFu) ++user_code;

        const uint64_t from = d * data_bytes;
        // The inner minimum keeps the unsigned subtraction from wrapping if the register is larger
        // than the image.
        const uint64_t room = image_bytes - std::min<uint64_t>(n_bits / 8, image_bytes);
        const uint64_t available = from < page_bytes ? page_bytes - from : 0;
        // With 956 data bits per device and two devices, the page has 1912 bits, or 239 bytes. The
        // first device copies bytes 0 to 119; the second starts at 120, finds 119 bytes available
        // and copies just those, not its full share of 120.
        const uint64_t count = std::min({data_bytes, available, room});
        if (data != nullptr && count > 0) std::memcpy(memory + n_bits / 8, data + from, count);
        // Replaces the whole last byte, so it has to follow the data copy, which can reach that
        // byte.
        if (reserved_nibble) memory[image_bytes - 1] = option_on(options, k_opt_low_voltage) ? 0xFD : 0xFF;
        if (options.get_use_eprom_auto_usercode()) set_eprom_auto_usercode(image.get());
        // Ownership of the image passes to the caller's list here; use the pointer before this
        // line.
        pgmio_push_back_owned(images, std::move(image));
    }
    return true;
}

// ---- enhanced devices -----------------------------------------------------

PGMIO_GALLOCH_MAPPING::~PGMIO_GALLOCH_MAPPING() = default;

// Tells whether something is asked to lie below the option register: a hex block by its requested
// start, or any bottom boot page. The answer clears a control bit in set_page_descriptors and
// restricts the region size in assign_update_page_address.
bool PGMIO_GALLOCH_MAPPING::check_low_area() {
    const uint32_t option_address = galloch_of(m_pcf_info).m_option_bits_addr;
    for (const BLOCK* b : m_hex_blocks)
        if (b->get_requested_start_address() < option_address) return true;
    return !m_bottom_boot_pages.empty();
}

// Copies each block of the list to its requested address, records the range it takes and raises
// highest_end. The result is inverted from what one may expect: true means a block does not fit,
// false means success, also for an empty or null list. Blocks placed before the failing one stay
// in memory, so after a failure the image must not be used.
bool PGMIO_GALLOCH_MAPPING::place_block(const PGMIO_LOGICAL_ADDR_DATA_LIST* blocks, uint32_t& highest_end,
                                        uint8_t* memory, bool report, uint32_t /*duplicate_count*/,
                                        std::vector<uint32_t>* /*ranges*/, bool reverse_bits) {
    if (blocks == nullptr || blocks->empty()) return false;
    const PGMIO_GALLOCH_CONSTANTS& g = galloch_of(m_pcf_info);
    const bool wrap_allowed = cfg_is_on("PGM_ALLOW_MEMORY_WRAP_AROUND", true);
    // The highest address still allowed. It starts at the top of the memory and drops to just
    // below the option register once a block wraps, so later blocks of the same list are held to
    // the low area.
    int64_t top = g.m_top_address;
    bool list_wrapped = false;

    const auto copy = [memory, reverse_bits](uint64_t to, const unsigned char* from, uint64_t n) {
        // A block without data leaves the memory under it untouched, yet its range is still
        // recorded and reported.
        if (from == nullptr || n == 0) return;
        if (reverse_bits)
            pgmio_reverse_bits_copy(memory + to, from, n);
        else
            std::memcpy(memory + to, from, n);
    };

    for (BLOCK* block : *blocks) {
        const uint32_t offset = block->get_offset();
        if (offset % 8 != 0) FLASH_MAPPING_INTERNAL_ERROR("(offset % 8) == 0");
        // The used bits, from the block's first byte, land at start + offset / 8.
        const uint64_t bytes = std::max<uint64_t>(
            offset == 0 ? bytes_of(block->get_qword_size()) : bytes_of(block->get_qword_n_bits_used()), 1);
        // An offset of 800 bits on a block requested at 0x20000 puts its first byte at 0x20064. An
        // empty block counts as one byte, since a length of 0 would put its last address before
        // its first.
        const uint64_t first = block->get_requested_start_address() + offset / 8;
        const uint32_t reserved_end = block->get_requested_end_address();
        const unsigned char* data = block->get_data();
        uint64_t last = first + bytes - 1;
        uint64_t copied = 0;
        if (int64_t(last) > top) {
            // Wrapping is refused when the setting is off, when the low area is already taken (a
            // second tail would land on the first one), or when the block has a reserved end
            // address.
            if (!wrap_allowed || m_low_area != 0 || reserved_end != k_none) return true;
            // A block that starts past the top has nothing to copy before
            // the wrap: it does not fit.
            if (int64_t(first) > top) return true;
            // With the top at 0xFFFFF, a block of 0x40 bytes at 0xFFFF0 copies 0x10 bytes up to
            // the top. The other 0x30 go to address 0, so last becomes 0x2F.
            copied = uint64_t(top) - first + 1;
            copy(first, data, copied);
            highest_end = uint32_t(top);
            top = int64_t{g.m_option_bits_addr} - 1;
            // Stays set after this call, so later lists cannot wrap either unless build_mapping
            // restores the old value.
            m_low_area = 1;
            list_wrapped = true;
            last = bytes - copied - 1;
        }
        // After a wrap this tests the tail against the option register; without a wrap it has
        // already been satisfied above.
        if (int64_t(last) > top) return true;
        // The tail of a wrapped block continues at address 0 with the data that follows the part
        // already copied.
        copy(copied == 0 ? first : 0, data == nullptr ? nullptr : data + copied, bytes - copied);

        if (report && m_map_report.is_open()) {
            const char* wrapped = list_wrapped ? "\t(wrapped around)" : "";
            const char* updated = block->get_fourth_flag() ? "\t(updated)" : "";
            if (reserved_end == k_none)
                m_map_report << pgmio_format("%-30s0x%.8X      0x%.8X%s%s\n", block->get_name(), unsigned(first),
                                             unsigned(last), wrapped, updated);
            else
                m_map_report << pgmio_format("%-30s0x%.8X      0x%.8X (0x%.0X)%s%s\n", block->get_name(),
                                             unsigned(first), reserved_end, unsigned(last), wrapped, updated);
        }
        // A reserved end takes the place of the real one, so the overlap check sees the whole
        // reserved range. For a wrapped block the end lies below the start, and check_overlap
        // recognises it by that.
        const uint32_t end = reserved_end == k_none ? uint32_t(last) : reserved_end;
        block->set_address_range(uint32_t(first), end);
        // k_none means nothing has been placed yet, so it is tested apart from the comparison.
        // After a wrap the value stays at the top, because the tail's end is lower.
        if (highest_end == k_none || end > highest_end) highest_end = end;
    }
    return false;
}

// Compares the main pages, the hex blocks and, when asked, the option register by the ranges
// place_block recorded, so it has to run after placement. It returns 0, or 11 once it has shown
// the overlap message; build_mapping then fails without posting the does-not-fit message as well.
uint32_t PGMIO_GALLOCH_MAPPING::check_overlap(bool place_option_first) {
    std::vector<BLOCK*> placed(m_main_pages.begin(), m_main_pages.end());
    placed.insert(placed.end(), m_hex_blocks.begin(), m_hex_blocks.end());
    if (place_option_first && m_option_data != nullptr) {
        const uint32_t first = galloch_of(m_pcf_info).m_option_bits_addr;
        // The end is inclusive: a 128-bit register at 0x10000 covers 0x10000 to 0x1000F.
        m_option_data->set_address_range(first, first + m_pcf_info->get_size_of_option_register() / 8 - 1);
        placed.push_back(m_option_data);
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const BLOCK* a, const BLOCK* b) { return a->get_start_address() < b->get_start_address(); });
    const auto range = [](const BLOCK* b) {
        return pgmio_format("0x%08X - 0x%08X", b->get_start_address(), b->get_end_address());
    };
    const auto overlap = [&range](const BLOCK* later, const BLOCK* earlier) {
        show(pgmio_msg_o_data_overlap(later->get_name(), range(later), earlier->get_name(), range(earlier)));
        return 11u;
    };
    // All pairs are compared, not just neighbours, because a long block can reach over several
    // later ones. As the list is sorted, the later start against the earlier end is the whole
    // test: 0x80 to 0x8F overlaps 0x00 to 0xFF because 0x80 <= 0xFF.
    for (size_t i = 0; i < placed.size(); ++i)
        for (size_t j = i + 1; j < placed.size(); ++j)
            if (placed[j]->get_start_address() <= placed[i]->get_end_address()) return overlap(placed[j], placed[i]);
    // The tail of a block that wrapped lies below every start: it must end
    // before the lowest block begins.
    if (m_low_area != 0 && placed.size() > 1) {
        // The wrapped block is looked for at the end of the sorted list. If it runs from 0xFFFF0
        // round to 0x2F and the lowest block starts at 0x20, the tail reaches into that block.
        const BLOCK* last = placed.back();
        const BLOCK* first = placed.front();
        if (last->get_end_address() < last->get_start_address() &&
            last->get_end_address() >= first->get_start_address())
            return overlap(last, first);
    }
    return 0;
}

// Fills in the page descriptors and update control bits by editing the register in m_option_data.
// It has to run after build_option_bits, which would overwrite the bits, and before the register
// is copied into the image. The page addresses must be final too. A device may lack any of the
// four records; the matching part is then skipped.
void PGMIO_GALLOCH_MAPPING::set_page_descriptors(PGMIO_CCF* setup) {
    if (m_pcf_info == nullptr) FLASH_MAPPING_INTERNAL_ERROR("pcf != NULL");
    const PGMIO_PCF_OPTIONS_LIST* list = m_pcf_info->get_options_list();
    const PGMIO_PCF_OPTIONS* control = find_option(list, k_opt_update_control);
    const PGMIO_PCF_OPTIONS* present = find_option(list, k_opt_page_present);
    const PGMIO_PCF_OPTIONS* number = find_option(list, k_opt_page_number);
    const PGMIO_PCF_OPTIONS* table = find_option(list, k_opt_page_table);
    if (m_option_data == nullptr) FLASH_MAPPING_INTERNAL_ERROR("option_data != NULL");
    unsigned char* reg = m_option_data->get_data();
    const uint64_t reg_bits = m_option_data->get_qword_size();
    const PGMIO_FILE_OPTIONS& options = *setup->get_file_options();
    const bool compression = option_on(options, k_opt_compression);
    const uint32_t unit = cfg_is_on("PGMIO_LCV_USE_NIBBLE_ALIGNMENT", false) || compression ? 4 : 16;
    const bool exclude_postamble = cfg_is_on("PGMIO_LCV_EXCLUDE_16_BIT_POSTAMBLE", true);
    const bool appended = setup->is_apnd_remote_update() || setup->is_apnd_local_update();
    const bool local_base = setup->is_base_local_update() || setup->is_complete_local_update();
    const auto at = [](const PGMIO_PCF_OPTIONS& o) { return uint64_t(int64_t{o.m_addr}); };

    for (uint32_t i = 0; i < m_main_pages.size(); ++i) {
        const BLOCK& page = *m_main_pages[i];
        uint64_t length = page.get_qword_size();
        // Leaves the last 16 bits out of the recorded length, except for compressed data and for
        // page 0 of an appended update. The minimum keeps a shorter page from wrapping below zero.
        if (exclude_postamble && !compression && (!appended || i != 0)) length -= std::min<uint64_t>(length, 16);
        // The field counts 4-bit units, rounded up to the alignment. A length of 1000 bits gives
        // 63 * 4 = 252 with a unit of 16, and 250 with a unit of 4.
        const uint64_t field = (length + unit - 1) / unit * (unit / 4);
        // One page may serve several slots: flags of 0x05 write the same descriptor into slots 0
        // and 2.
        const uint32_t flags = setup->get_page_flags(i);
        // Eight descriptor slots: a flag bit above them names no slot.
        for (uint32_t j = 0; j < k_n_slots; ++j) {
            if (((flags >> j) & 1u) == 0) continue;
            if (table != nullptr) {
                // The table is divided into eight equal slots. A 512-bit table has 64 bits per
                // slot, so slot 2 starts 128 bits in; bits 0 to 22 take the start, 23 to 47 the
                // length, and the rest keep their earlier values.
                const uint64_t slot = at(*table) + uint64_t{j} * (table->m_size / 8);
                require_inside(*table, slot, 48, reg_bits);
                // The start is stored in 2-byte units, so 0x20000 becomes 0x10000 and an odd
                // address would lose its last bit.
                put_bits(reg, slot, 23, page.get_requested_start_address() / 2);
                put_bits(reg, slot + 23, 25, field);
            }
            if (present != nullptr) {
                require_inside(*present, at(*present) + j, 1, reg_bits);
                // A cleared bit marks the slot as present.
                put_bit(reg, at(*present) + j, false);
                // A local update base also marks slot 1 as present, whichever slot is being
                // written.
                if (local_base) {
                    require_inside(*present, at(*present) + 1, 1, reg_bits);
                    put_bit(reg, at(*present) + 1, false);
                }
            }
            if (number != nullptr) {
                const uint32_t width = number->m_size / 8;
                const uint64_t slot = at(*number) + uint64_t{j} * width;
                // A page flag of 16, as set by assign_update_page_address, is stored as 15. A flag
                // of 0 becomes 255 in eight bits, so the field reads as all ones up to that width.
                require_inside(*number, slot, width, reg_bits);
                // Descriptor number - 1: the number get_ru_info read from a
                // base gives back the field the base held.
                put_bits(reg, slot, width, uint8_t(page.get_first_flag() - 1));
            }
        }
    }
    if (control == nullptr || !any_update(*setup)) return;
    // The three control bits signal by being cleared: bit 0 for modes 6 and 10, bit 1 for the
    // automatic user code, bit 2 for content in the low area.
    require_inside(*control, at(*control), 3, reg_bits);
    const int32_t scheme = int32_t(options.get_mode());
    if (scheme == 6 || scheme == 10) put_bit(reg, at(*control), false);
    if (options.get_use_eprom_auto_usercode()) put_bit(reg, at(*control) + 1, false);
    if (check_low_area()) put_bit(reg, at(*control) + 2, false);
}

// Places the update page of a local update. It picks the start, checks that the bitstream fits
// before the end address, then enlarges the page to the region size the device record gives and
// moves the bitstream to the region's end by an offset. Returns 0 on success and 1 when it does
// not fit. next_address comes in as the first free address and goes out as the chosen start, which
// is set even when a later check fails.
uint32_t PGMIO_GALLOCH_MAPPING::assign_update_page_address(uint32_t page_index, uint64_t page_n_bytes,
                                                           PGMIO_CCF* setup, uint32_t& next_address) {
    const PGMIO_GALLOCH_CONSTANTS& g = galloch_of(m_pcf_info);
    const bool wrap_allowed = cfg_is_on("PGM_ALLOW_MEMORY_WRAP_AROUND", true);
    const uint64_t top = g.m_top_address;
    const uint64_t end = setup->get_end_address(page_index);
    uint64_t start = next_address;
    const PGMIO_PAGE_ADDRESS_MODE mode = setup->get_addr_scheme(page_index);
    // Address modes 1 and 2 take the start from the setup. Otherwise it moves to a physical flash
    // block, and the result is written back so that later readers of the setup see the same
    // address.
    if (mode == 1 || mode == 2) {
        start = setup->get_start_address(page_index);
    } else if (setup->is_apnd_local_update() || setup->is_complete_local_update()) {
        start = m_pcf_info->get_next_physical_flash_block(next_address - 1);
        setup->set_start_address(uint32_t(start), page_index);
    }
    next_address = uint32_t(start);

    uint64_t space = 0;
    if (start < end)
        space = end - start;
    else if (wrap_allowed && g.m_option_bits_addr >= end && top + end >= start)
        space = top + end - start;
    else
        return 1;
    // The end address is inclusive: from 0x10000 to 0x1FFFF the space is 0xFFFF, and a page of
    // 0x10000 bytes still fits.
    if (page_n_bytes > space + 1) return 1;

    const PGMIO_FILE_OPTIONS& options = *setup->get_file_options();
    const bool restricted = !wrap_allowed || check_low_area() || options.get_rmt_upt_options()->flag_2;
    const uint64_t size = m_pcf_info->get_local_upd_page1_top_addr(restricted, uint32_t(start), uint32_t(end));
    if (size * 8 % 80 != 0) FLASH_MAPPING_INTERNAL_ERROR("(size*8 % 80) == 0");
    const bool local = setup->is_apnd_local_update() || setup->is_complete_local_update() ||
                       setup->is_base_local_update();
    // With compression the gap before the bitstream must also be a multiple of 10 bytes. The size
    // comparison comes first because the unsigned difference would wrap for a region that is too
    // small.
    if (size >= page_n_bytes && option_on(options, k_opt_compression) && local &&
        (size - page_n_bytes) * 8 % 80 != 0)
        FLASH_MAPPING_INTERNAL_ERROR("((size - bitstream_size)*8 % 80) == 0");

    BLOCK& page = *m_main_pages[page_index];
    if (size > 0) {
        // The page's region grows to the local-update size; its bitstream
        // keeps its bytes and lies at the region's end (offset).
        const uint64_t old_bytes = bytes_of(page.get_qword_size());
        // The bitstream is set aside because the page is resized and then filled with 0xFF before
        // the bytes are put back.
        std::vector<unsigned char> kept;
        if (page.get_data() != nullptr) kept.assign(page.get_data(), page.get_data() + old_bytes);
        page.set_size(size * 8);
        std::memset(page.get_data(), 0xFF, size);
        std::memcpy(page.get_data(), kept.data(), std::min<uint64_t>(kept.size(), size));
    }
    page.set_first_flag(16);
    // Also protects the subtraction below. The page has been resized by now, so after this failure
    // it no longer has its former size.
    if (size < page_n_bytes) return 1;
    // A region of 1000 bytes for a bitstream of 900 gives an offset of 800 bits; place_block then
    // writes the bitstream 100 bytes after the region's start.
    page.set_offset(uint32_t((size - page_n_bytes) * 8));
    return 0;
}

// Gives one main page its start address, or all of them in index order when page_index is k_none,
// stopping at the first failure. Returns 0 on success, 1 when a page does not fit and 2 when the
// base of an appended update cannot be read or disagrees with the new page. m_next_free_address
// carries the end of one page to the next call, so the order of calls affects the layout.
uint32_t PGMIO_GALLOCH_MAPPING::assign_page_addresses(PGMIO_CCF* setup, PGMIO_BLOCK_TYPE block_type,
                                                      uint32_t page_index) {
    if (block_type != PGMIO_MAIN) FLASH_MAPPING_INTERNAL_ERROR("block == PGMIO_MAIN");
    if (page_index == k_none) {
        for (uint32_t i = 0; i < m_main_pages.size(); ++i)
            if (const uint32_t result = assign_page_addresses(setup, block_type, i); result != 0) return result;
        return 0;
    }
    if (page_index >= m_main_pages.size()) FLASH_MAPPING_INTERNAL_ERROR("page_index < all_sof_data->size()");
    const PGMIO_GALLOCH_CONSTANTS& g = galloch_of(m_pcf_info);
    const bool wrap_allowed = cfg_is_on("PGM_ALLOW_MEMORY_WRAP_AROUND", true);
    BLOCK& page = *m_main_pages[page_index];
    const uint32_t n_pages = static_cast<uint32_t>(m_main_pages.size());
    // Outside the flow tested here the order is reversed: of three pages, page 2 has position 0
    // and starts directly behind the option register.
    const uint32_t position = setup->is_hdvq_flow() ? page_index : n_pages - 1 - page_index;
    uint32_t start = position == 0 ? g.m_option_bits_addr + m_pcf_info->get_size_of_option_register() / 8
                                   : m_next_free_address;

    setup->set_page(page_index);
    const PGMIO_PAGE_ADDRESS_MODE mode = setup->get_addr_scheme(page_index);
    uint32_t result = 0;
    // Only a page whose flags name slot 1 and nothing else takes this path. It may resize the
    // page, so the page's size is read again below for the next free address.
    if ((setup->is_apnd_local_update() || setup->is_complete_local_update()) &&
        setup->get_page_flags(page_index) == 2)
        result = assign_update_page_address(page_index, bytes_of(page.get_qword_size()), setup, start);
    else if (mode == 1 || mode == 2)
        start = setup->get_start_address(page_index);

    page.set_requested_start_address(start);
    page.set_third_flag(false);
    uint64_t next = uint64_t{start} + bytes_of(page.get_qword_size());
    // In mode 1 the setup also fixes the end. A page that passes reserves its range up to that
    // end, so the next free address follows the end address and not the last byte of data.
    if (mode == 1) {
        const uint64_t end = setup->get_end_address(page_index);
        const bool fits = end >= next || (wrap_allowed && m_low_area == 0 && g.m_top_address != 0 &&
                                          end >= next % g.m_top_address);
        if (!fits)
            result = 1;
        else
            next = end + 1;
    }
    // Kept even, 0x1235 becoming 0x1236, because descriptors store starts in 2-byte units.
    next += next & 1;
    if (next > k_last_32_bit_address) return 1;
    m_next_free_address = uint32_t(next);

    // An appended update has to match the layout the base image already holds, so the page is
    // compared with the descriptor read back from that base. A page that has already failed is not
    // compared.
    if ((setup->is_apnd_remote_update() || setup->is_apnd_local_update()) && result == 0) {
        const PGM_CHAIN_ELEMENT* base = setup->get_element(0, 0, 0);
        if (base == nullptr || base->get_device() == nullptr ||
            base->get_device()->get_family_type() != DEV_FAMILY_GALLOCH)
            FLASH_MAPPING_INTERNAL_ERROR("(*iter)->get_device()->get_family_type() == DEV_FAMILY_GALLOCH");
        // The base's layout is read with options of its own: the build keeps
        // the setup's options as they are.
        PGMIO_FLASH_MAPPING old_layout;
        PGMIO_FILE_OPTIONS base_options;
        uint8_t update_mode = 0;
        if (!PGMIO_CCF::get_ru_info(base->get_bitfield(), base->get_device(), &base_options, update_mode,
                                    setup->is_apnd_remote_update(), &old_layout, nullptr,
                                    setup->get_sof_file(0, 0, 0).text()))
            return 2;
        if (const BLOCK* old = old_layout.get_page(PGMIO_MAIN, page_index); old != nullptr) {
            uint64_t new_bits = page.get_qword_size();
            if (cfg_is_on("PGMIO_LCV_EXCLUDE_16_BIT_POSTAMBLE", true) && page.get_fourth_flag())
                new_bits -= std::min<uint64_t>(new_bits, 16);
            const uint64_t old_start = old->get_requested_start_address();
            const uint64_t old_bits = old->get_qword_size();
            // An erased slot in the base holds no page to agree with, so any new address is
            // accepted.
            const bool empty = old_start == k_empty_slot_start && old_bits == k_empty_slot_bits;
            // Starts must be equal, while lengths are compared in 16-bit units rounded up: 1000
            // and 1008 bits both count as 63.
            if (!empty && (old_start != start || (old_bits + 15) / 16 != (new_bits + 15) / 16)) {
                show(pgmio_msg_o_invalid_addr_specified(unsigned(old_start), start, int(bytes_of(old_bits)),
                                                        int(bytes_of(new_bits))));
                return 2;
            }
        }
    }
    return result;
}

// Builds one image: bottom boot pages, ranked blocks, top boot pages, then the option register
// with its descriptors, the overlap check and the automatic user code. The variable e carries the
// outcome: 0 goes on, 1 ends with the does-not-fit message, and other values fail without it. The
// image reaches the caller's list on success alone; otherwise it is freed on return.
bool PGMIO_GALLOCH_MAPPING::build_mapping(std::deque<PGMIO_BITFIELD*>& images, PGMIO_CCF* setup,
                                          bool& does_not_fit, uint32_t* /*n_bytes*/, bool /*update*/,
                                          bool /*firmware*/, uint32_t* /*gap_address*/, uint32_t* /*gap_size*/) {
    does_not_fit = false;
    if (m_pcf_info == nullptr) FLASH_MAPPING_INTERNAL_ERROR("pcf != NULL");
    const uint64_t device_bits = m_pcf_info->get_device_bit_count(true);
    if (device_bits % 8 != 0) FLASH_MAPPING_INTERNAL_ERROR("(eprom_bit_count % 8) == 0");
    const PGMIO_GALLOCH_CONSTANTS& g = galloch_of(m_pcf_info);
    const uint64_t device_bytes = device_bits / 8;
    // Placement writes up to the top address of the device's image.
    if (device_bytes == 0 || g.m_top_address >= device_bytes || device_bytes - 1 > k_last_32_bit_address)
        FLASH_MAPPING_INTERNAL_ERROR("galloch->m_top_address < eprom_byte_count");
    const uint32_t option_address = g.m_option_bits_addr;
    const bool report_open = open_map_report(setup, false);
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", device_bits, true, 0, false, 0, false, 0, false);
    unsigned char* memory = image->get_base_address();

    const bool remote = setup->is_apnd_remote_update() || setup->is_base_remote_update();
    const bool local = setup->is_base_local_update() || setup->is_apnd_local_update() ||
                       setup->is_complete_local_update();
    image->set_remote_update(remote);
    image->set_local_update(local);
    // Changes the order held by the setup itself, so it must happen before the rankings are read
    // below.
    if (setup->is_apnd_remote_update() || setup->is_apnd_local_update()) setup->reverse_rankings();

    // Highest address used so far, or k_none while nothing has been placed.
    uint32_t running = k_none;
    uint32_t e = report_open ? 0 : 11;
    const bool report = setup->get_mem_map_file();
    const uint32_t limit = uint32_t(device_bytes - 1);
    const PGMIO_FILE_OPTIONS& options = *setup->get_file_options();
    // Used in the does-not-fit message. It changes once, when the first main page is reached, and
    // stays for whatever fails after that.
    std::string name = "Bottom Boot";
    if (e == 0) {
        if ((remote || local) &&
            place_block(&m_bottom_boot_pages, running, memory, report, setup->get_cascaded_asc_count(), nullptr, false))
            e = 1;
        const std::list<PGMIO_CCF::CCF_RANK>* ranks = setup->get_rankings();
        if (ranks->empty()) FLASH_MAPPING_INTERNAL_ERROR("ranks->size() > 0");
        // Keeps the wrap state of the main pages apart from the hex blocks, which set m_low_area
        // for their own purposes. Each main page starts from the saved value and saves its result.
        uint8_t saved_low_area = m_low_area;
        uint32_t hex_index = 0;
        for (const PGMIO_CCF::CCF_RANK& rank : *ranks) {
            if (e != 0) break;
            switch (rank.m_type) {
            case 0:
                // The top boot block starts right after the highest address used, so its place in
                // the ranking decides where it lands.
                e = add_hex_block(PGMIO_TOP_BOOT, running + 1, limit, 0, 0, setup, running, memory, report, nullptr,
                                  false);
                break;
            case 2:
                if (options.get_mode() == 8)
                    FLASH_MAPPING_INTERNAL_ERROR("Active Parallel mode is not a valid mode for LCV4/8/16");
                // In modes 7 and 13 the flag is left as it was. Without it no register is built,
                // copied or included in the overlap check.
                if (options.get_mode() != 7 && options.get_mode() != 13) setup->set_is_option_reg_used(true);
                name = "Main block";
                m_low_area = saved_low_area;
                e = add_sof_page(PGMIO_MAIN, limit, rank.m_index, setup, running, memory, report, nullptr, false,
                                 false);
                saved_low_area = m_low_area;
                break;
            case 3:
                e = add_hex_block(PGMIO_BOTTOM_BOOT, 0, limit, 0, 0, setup, running, memory, report, nullptr, false);
                if (e == 0 && running != k_none) m_low_area = 1;
                break;
            case 4:
                // A nonzero value makes place_block refuse to wrap. It is set for the duration of
                // this block, then put back so that a later main page can still wrap.
                m_low_area = 1;
                e = add_hex_block(PGMIO_HEX_BLOCK, 0, limit, rank.m_index, hex_index++, setup, running, memory,
                                  report, nullptr, false);
                m_low_area = saved_low_area;
                break;
            default: break;
            }
        }
        if ((remote || local) && e == 0 &&
            place_block(&m_top_boot_pages, running, memory, report, setup->get_cascaded_asc_count(), nullptr, false))
            e = 1;
    }

    const uint32_t register_bytes = m_pcf_info->get_size_of_option_register() / 8;
    // Written before the result is tested, so the report lists the register even when placement
    // has failed.
    if (setup->is_option_reg_used() && m_map_report.is_open())
        m_map_report << pgmio_format("%-30s0x%.8X      0x%.8X\n", "OPTION BITS", option_address,
                                     option_address + register_bytes - 1);
    if (e == 0) {
        if (setup->is_option_reg_used()) {
            uint32_t user_code = 0;
            if (has_option(options, k_opt_user_code)) {
                user_code = option_word(options, k_opt_user_code);
                image->set_jtag_user_code(user_code);
            }
            // Comes after placement because the descriptors need the pages' final addresses.
            const uint32_t n_bits = build_option_bits(setup, true, user_code, option_address);
            if (n_bits != 0) {
                set_page_descriptors(setup);
                // The inner minimum keeps the difference from wrapping when the register's address
                // lies past the device; n is then 0 and nothing is copied.
                const uint64_t n = std::min<uint64_t>(n_bits / 8, device_bytes - std::min<uint64_t>(option_address, device_bytes));
                std::memcpy(memory + option_address, m_option_data->get_data(), n);
            }
        }
        e = check_overlap(setup->is_option_reg_used());
        if (e == 0) {
            // The register is already in the image at this point, so the checksum covers the
            // finished content.
            if (options.get_use_eprom_auto_usercode()) set_eprom_auto_usercode(image.get());
            pgmio_push_back_owned(images, std::move(image));
            return true;
        }
    }
    if (e == 1) {
        does_not_fit = true;
        post_cant_fit(*setup, name);
    }
    return false;
}
