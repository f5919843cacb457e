// The on-die flash mapping (PGMIO_INTERNAL_CONFIGURATION_MAPPING): builds the
// whole programming image of a device that configures itself from its own
// flash: the ICB sector, one or two CFM regions each headed by the 16-byte
// ICB header, and the user flash region (with its gap on the dies that have
// one); and the update build, which keeps an existing image and replaces
// only the CFM2 + CFM1 region. Both attach a secondary image holding a copy
// of the block layout and write their part of the memory-map report.
//
// Key bits: the ICB work buffer and every key copy are wiped with
// OPENSSL_cleanse before they are released and never reach a trace. Keys are
// written only with the documented setting "PGMIO_ICB_WRITE_AES_KEYS" on.
//
// Called by the programming-image writer (normal build) and the update-file
// writer (update build), through pgmio_select_configuration_device.
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/pathkit.h"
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
#include "pgmio_ondie_icb.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "prefstore/prefstore.h"
#include "progshared/pgmio_hex_reader.h"
#include "progshared/pgmio_mif_reader.h"
#include "progshared/progshared.h"
#include "pgmio_owned_push.h"

// The do/while shell makes the check a single statement, so it can stand under an unbraced if, as
// the closing key check of place_option_bits does. The text is the condition spelled out for the
// internal error. Code after a check uses the tested pointers and ranges without testing them
// again.
#define ONDIE_REQUIRE(condition, text)                          \
    do {                                                        \
        if (!(condition)) FLASH_MAPPING_INTERNAL_ERROR(text);   \
    } while (0)

namespace {

using namespace pgmio_flash_room;
using MAP = PGMIO_FLASH_MAPPING;

// Marks an address that is not known. Zero cannot serve for that, because the range checks accept
// a sector that starts at address 0. The same value fills the second address argument of each
// BLOCK made here.
constexpr uint32_t k_unknown = 0xFFFFFFFFu;

// Sector kinds of the on-die flash constants.
enum : uint32_t { UFM1 = 1, UFM0 = 2, CFM2 = 3, CFM1 = 4, CFM0 = 5, ICB = 6, FLASH_WIDTH = 8 };

// Configuration data must be longer than the ICB header area of the page.
constexpr uint64_t k_min_page_bits = (32 + 1 + 38 + 1 + 4) * 32;

// The function-local static is built on first use and handed out by reference, so wipe can call it
// and pgmio_set_icb_wipe_observer can assign to it. It starts out empty, which wipe takes as
// "nobody is watching".
std::function<void(const unsigned char*, size_t)>& wipe_observer() {
    static std::function<void(const unsigned char*, size_t)> observer;
    return observer;
}

// Overwrites a buffer that held key bits; the observer (tests) sees the
// result before the buffer goes.
void wipe(unsigned char* bytes, size_t size) {
    // OPENSSL_cleanse rather than memset: the buffer is about to die, and a compiler may drop a
    // plain memset whose result is not read again.
    OPENSSL_cleanse(bytes, size);
    // Runs after the cleanse, so the observer is handed the overwritten bytes and not the key.
    if (wipe_observer()) wipe_observer()(bytes, size);
}

// A buffer holding key bits, wiped on every road out.
template <size_t N>
struct KEY_BUFFER {
    unsigned char bytes[N];
    // All ones is the erased state of flash. In the ICB work buffer, bits that no record writes
    // therefore reach the image as erased; in the key copy, the fill is overwritten by the 16 key
    // bytes or stays unused.
    KEY_BUFFER() { std::memset(bytes, 0xFF, N); }
    // A copy would spread key bits to a second place, so the type can be neither copied nor
    // assigned. Code that needs the bytes takes a pointer, which must not outlive the object.
    KEY_BUFFER(const KEY_BUFFER&) = delete;
    KEY_BUFFER& operator=(const KEY_BUFFER&) = delete;
    ~KEY_BUFFER() { wipe(bytes, N); }
};

// Replaces both outputs, unlike add_sector, which accumulates. The look-up starts from size 0 and
// k_unknown, so a kind it leaves untouched reads as an absent sector. Sizes are in bits and
// addresses in bytes; the size is widened to 64 bits so that later sums do not wrap at 32.
void sector(const PGMIO_INTERNAL_FLASH_CONSTANTS* constants, uint32_t kind, uint64_t& size, uint32_t& address) {
    uint32_t s = 0, a = k_unknown;
    constants->get_block_info(kind, s, a);
    size = s;
    address = a;
}

// Adds a sector to a region: sizes add up, the region starts at the lowest
// known address.
void add_sector(const PGMIO_INTERNAL_FLASH_CONSTANTS* constants, uint32_t kind, uint64_t& size, uint32_t& address) {
    uint64_t s = 0;
    uint32_t a = k_unknown;
    sector(constants, kind, s, a);
    size += s;
    // The caller must start with size 0 and address k_unknown. Adding a sector at 0x8000 and then
    // one at 0x4000 leaves 0x4000; an absent sector adds 0 bits and does not move the address.
    // Callers use address + size / 8 as the end of the region, so the sectors added must lie next
    // to each other.
    if (a != k_unknown && (address == k_unknown || a < address)) address = a;
}

bool die_in(uint32_t die, std::initializer_list<uint32_t> dies) {
    return std::find(dies.begin(), dies.end(), die) != dies.end();
}

// Writes n_bits source bits (bit n = bit n mod 8 of byte n / 8) into
// `word_bytes`-byte flash words at dst, most significant bit first: source
// bit n goes to destination bit w·W + (W − 1 − n mod W). Per word this is
// the byte order reversed and each byte's bits reversed, so it is one table
// look-up per byte. Bits past n_bits in the last word stay 1 (erased).
void write_flash_words(unsigned char* dst, const unsigned char* src, uint64_t n_bits, uint32_t word_bytes) {
    const unsigned char* rev = pgmio_reverse_bits_table();
    const uint64_t word_bits = uint64_t{word_bytes} * 8;
    // Full words go straight through the table; what is left over takes the padded path below.
    // With 4-byte words, source bytes 01 00 00 00 become 00 00 00 80: source bit 0 lands in bit
    // 31, the top bit of the last byte.
    const uint64_t whole = n_bits / word_bits;
    for (uint64_t w = 0; w < whole; ++w, dst += word_bytes, src += word_bytes)
        for (uint32_t k = 0; k < word_bytes; ++k) dst[k] = rev[src[word_bytes - 1 - k]];
    const uint64_t rest = n_bits % word_bits;
    if (rest == 0) return;
    // Room for the widest word in use: callers pass 4 bytes, or the flash width of 64 or 128 bits
    // that build_mapping has checked, which is 8 or 16 bytes.
    unsigned char last[16];
    std::memset(last, 0xFF, sizeof last);
    // Reads just the bytes that hold remaining bits, so the source need not be padded to a whole
    // flash word. The 0xFF fill supplies the rest of the word.
    std::memcpy(last, src, static_cast<size_t>((rest + 7) / 8));
    // The source's last byte may carry stray bits past n_bits, so they are forced to 1. With 13
    // bits left, two bytes are copied and last[1] is or-ed with 0xE0, which keeps bits 8 to 12 and
    // sets 13 to 15.
    if (rest % 8 != 0) last[rest / 8] |= static_cast<unsigned char>(0xFFu << (rest % 8));
    for (uint32_t k = 0; k < word_bytes; ++k) dst[k] = rev[last[word_bytes - 1 - k]];
}

// Field bit i (of `count` from `first`) = bit (i mod 32) of value.
void write_value(unsigned char* buffer, uint64_t first, uint64_t count, uint32_t value) {
    // Writes zeros as well as ones, so the field's earlier content does not matter. A field longer
    // than 32 bits repeats the value from bit 0, which is how the enable pattern fills a wide
    // field. Example: value 2 in two bits from bit 10 clears bit 10 and sets bit 11.
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t b = first + i;
        const unsigned char bit = static_cast<unsigned char>(1u << (b % 8));
        if ((value >> (i % 32)) & 1u)
            buffer[b / 8] |= bit;
        else
            buffer[b / 8] &= static_cast<unsigned char>(~bit);
    }
}

std::string on_off(bool on) { return on ? "ON" : "OFF"; }

std::string lower(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold for letters outside ASCII.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The settings that switch parts of the ICB on, read once per placement.
struct ICB_SETTINGS {
    // Read through member initialisers, so each ICB_SETTINGS object takes the settings as they are
    // at that moment. place_option_bits and print_internal_flash_settings each make their own, and
    // the report matches the image as long as the settings do not change between the two. An unset
    // setting counts as off.
    bool test_options = cfg_is_on("pgmio_cof_write_test_options", false);
    bool setting_3 = PROGSHARED_INI::get_boolean(3, false);
    bool por_scheme = cfg_is_on("ENABLE_OLVAN10_POR_SCHEME", false);
    bool active_serial = cfg_is_on("ENABLE_OLVAN10_ACTIVE_SERIAL", false);
};

// The device, its programming-control record and its on-die constants.
struct ONDIE_DEVICE {
    // The pointers are borrowed from the device index and its programming-control records; nothing
    // here frees them. look_up_device returns the struct only after all three have passed their
    // null checks.
    const ZOD_AVOICE* device = nullptr;
    const PGMIO_PCF_FILE_INFO* pcf = nullptr;
    const PGMIO_INTERNAL_FLASH_CONSTANTS* constants = nullptr;
    uint32_t bit_count = 0;
    uint32_t byte_count = 0;
    std::string name;
};

// Finds the device by the configuration device's name in the setup, since here the part that
// stores the image is also the part it configures. Each link of the chain (device, control record,
// on-die constants) is checked before the next one is followed.
ONDIE_DEVICE look_up_device(PGMIO_CCF* setup) {
    ONDIE_DEVICE d;
    setup->get_file_options()->get_configuration_eprom(d.name);
    d.device = ZOD_AVOICE_INDEX::lookup_device(d.name);
    ONDIE_REQUIRE(d.device != nullptr && d.device->get_pcf_info() != nullptr, "device->get_pcf_info() != NULL");
    // The records are looked up under the lower-case device name, whereas the device index gets
    // the name as the setup wrote it.
    const auto* records = d.device->get_pcf_info()->get_pcf_file_info(lower(d.name));
    // Families for which "pof" is a secondary extension keep the record wanted here in second
    // place. A missing list or one that is too short gives a null record, which the next check
    // reports.
    const size_t index = pgmio_is_secondary_pcf_extension(d.device->get_user_family_type(), "pof") ? 1 : 0;
    d.pcf = records != nullptr && records->size() > index ? (*records)[index] : nullptr;
    ONDIE_REQUIRE(d.pcf != nullptr, "pcf != NULL");
    d.constants = d.pcf->get_internal_flash_constants();
    ONDIE_REQUIRE(d.constants != nullptr, "flash_constant != NULL");
    d.bit_count = d.pcf->get_device_bit_count();
    // The image is copied and range-checked in bytes, so a size that does not divide by 8 would
    // lose its last bits in byte_count.
    ONDIE_REQUIRE(d.bit_count % 8 == 0, "(bit_count % 8) == 0");
    d.byte_count = d.bit_count / 8;
    return d;
}

// The ICB sector, checked against the image.
void icb_sector(const ONDIE_DEVICE& d, uint64_t& size, uint32_t& address) {
    // Uses sector, so whatever the caller had in size and address is replaced. Both builds need
    // the result for the "ICB" page, and the normal build also writes its option bits at this
    // address.
    sector(d.constants, ICB, size, address);
    ONDIE_REQUIRE(size != 0 && address != k_unknown && size % 8 == 0,
                  "block_bit_size != 0 && block_addr != UINT(-1) && ((block_bit_size % 8) == 0)");
    ONDIE_REQUIRE(address < d.byte_count, "block_addr < byte_count");
    // The sum is done in 64 bits because size is 64 bits wide, so it cannot wrap. The minimum size
    // matters as well: place_option_bits writes PGMIO_MAX_ICB_BITS bits whatever the sector's
    // size, and a smaller sector would let them run into its neighbour.
    ONDIE_REQUIRE(address + size / 8 <= d.byte_count, "(block_addr + (block_bit_size/8)) <= byte_count");
    // The ICB sector holds the 1024 ICB bits.
    ONDIE_REQUIRE(size >= PGMIO_MAX_ICB_BITS, "block_bit_size >= MAX_ICB_BITS");
}

// Page 0 selects the first image's chain and page 1 the second's. An empty chain gives null, so
// each caller checks the result before using it.
PGM_CHAIN_ELEMENT* first_element(PGMIO_CCF* setup, unsigned page) {
    const std::vector<PGM_CHAIN_ELEMENT*> chain = setup->get_device_chain(0, page);
    return chain.empty() ? nullptr : chain.front();
}

// Inside the compiler flow a general warning is posted; otherwise the message names the page.
// Setting does_not_fit and returning false stay with the caller.
void post_cant_fit(PGMIO_CCF* setup, const std::string& page_name) {
    if (setup->compiler_flow())
        pgmio_post(pgmio_msg_w_cant_fit_asm());
    else
        show(pgmio_msg_o_cant_fit(page_name));
}

// The map lines of the lists the codes name (0 bottom boot, 1 main, 2 top
// boot, 3 hexadecimal blocks), in the order given. A configuration page's
// line adds, in parentheses, the end of the page's own data.
std::string block_lines(const MAP& map, std::initializer_list<uint32_t> codes) {
    static const MAP::PGMIO_BLOCK_TYPE types[4] = {MAP::PGMIO_BOTTOM_BOOT, MAP::PGMIO_MAIN, MAP::PGMIO_TOP_BOOT,
                                                   MAP::PGMIO_HEX_BLOCK};
    std::string text;
    for (uint32_t code : codes) {
        // print_block_lines passes on four codes each time, so a caller that wants fewer lists can
        // fill the spare places with a number above 3.
        if (code > 3) continue;
        const MAP::PGMIO_BLOCK_TYPE type = types[code];
        for (uint32_t i = 0; i < map.get_n_pages(type); ++i) {
            const BLOCK* block = map.get_page(type, i);
            ONDIE_REQUIRE(block != nullptr, "block != NULL");
            const uint64_t start = map.get_page_start_address(type, i);
            // Sizes are in bits and the printed end is inclusive. A block at 0x1000 with 4096 bits
            // takes 512 bytes and prints 0x11FF as its end.
            const uint64_t last = start + (block->get_qword_size() + 7) / 8 - 1;
            std::string suffix;
            // Main pages have been grown to their whole region by the time they are printed, so
            // the data's own end is shown separately. With 1000 bits used from 0x1000, that is 125
            // bytes and the suffix reads 0x0000107C.
            if (type == MAP::PGMIO_MAIN)
                suffix = pgmio_format(" (0x%.8X)",
                                      static_cast<unsigned>(start + (block->get_qword_n_bits_used() + 7) / 8 - 1));
            text += pgmio_format("%-30s0x%.8X      0x%.8X%s\n", block->get_name().c_str(),
                                 static_cast<unsigned>(start), static_cast<unsigned>(last), suffix.c_str());
        }
    }
    return text;
}

// Gives the built image its secondary image: the configuration device's
// name and a plain mapping with layout copies of the bottom-boot,
// hexadecimal and main lists; and the setup's user code. The layout belongs
// to the secondary image.
const PGMIO_FLASH_MAPPING* attach_layout(PGMIO_INTERNAL_CONFIGURATION_MAPPING& mapping, PGMIO_BITFIELD& image,
                                         const std::string& device_name, PGMIO_CCF* setup) {
    // Call this after the pages have their final addresses and sizes, because the copies are taken
    // from the mapping as it stands. The returned pointer is borrowed: it is good for as long as
    // the secondary image keeps the layout.
    auto* layout = new PGMIO_FLASH_MAPPING();
    for (MAP::PGMIO_BLOCK_TYPE type : {MAP::PGMIO_BOTTOM_BOOT, MAP::PGMIO_HEX_BLOCK, MAP::PGMIO_MAIN})
        mapping.copy_block_layout(type, layout);
    auto* sec = new PGMIO_SEC_BITFIELD(0, true);
    sec->set_device_name(device_name);
    sec->set_flash_mapping(layout);
    image.set_sec_bitfield(sec);
    image.set_jtag_user_code(setup->get_user_code());
    return layout;
}

}  // namespace

void pgmio_set_icb_wipe_observer(std::function<void(const unsigned char*, size_t)> observer) {
    // Passing an empty function ends the observation, since wipe tests the observer before calling
    // it.
    wipe_observer() = std::move(observer);
}

// Weaves the eight backup bytes between six fixed letters and a CRC. Even offsets 0 to 10 hold the
// letters, odd offsets 1 to 11 hold backup[0] to backup[5], offsets 13 and 15 hold backup[6] and
// backup[7], and offsets 12 and 14 take the CRC. The backup must be complete before the call, or
// the CRC covers the wrong bits.
void pgmio_make_icb_header(const unsigned char backup[8], unsigned char header[PGMIO_ICB_HEADER_BYTES]) {
    static const char letters[6] = {'P', 'G', 'M', 'I', 'C', 'B'};
    for (int i = 0; i < 6; ++i) {
        header[2 * i] = static_cast<unsigned char>(letters[i]);
        header[2 * i + 1] = backup[i];
    }
    header[12] = 0;
    header[13] = backup[6];
    header[14] = 0;
    header[15] = backup[7];
    // Each call continues from the CRC of the byte before it. The list leaves out offsets 12 and
    // 14, where the CRC itself goes, so it covers the other 14 bytes. 0xA001 is the bit-reversed
    // form of the common CRC-16 polynomial 0x8005.
    uint16_t crc = 0xFFFF;
    for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15})
        crc = PROGSHARED::calculate_crc16(header + i, 0, 8, crc, 0xA001);
    // Low byte first, with backup[6] between the two halves: a CRC of 0x1234 puts 0x34 at offset
    // 12 and 0x12 at offset 14.
    header[12] = static_cast<unsigned char>(crc & 0xFF);
    header[14] = static_cast<unsigned char>(crc >> 8);
}

PGMIO_INTERNAL_CONFIGURATION_MAPPING::~PGMIO_INTERNAL_CONFIGURATION_MAPPING() = default;

uint32_t PGMIO_INTERNAL_CONFIGURATION_MAPPING::copy_block_layout(PGMIO_BLOCK_TYPE block_type,
                                                                 PGMIO_FLASH_MAPPING* destination) {
    // Copies the description of each page but not its bits: the new blocks get a null data
    // pointer, while start address, size, used bits and name are carried over. The destination
    // takes ownership of each block through the unique_ptr. The return value is 0 and tells the
    // caller nothing.
    const PGMIO_LOGICAL_ADDR_DATA_LIST* list = list_of(block_type);
    ONDIE_REQUIRE(list != nullptr, "list != NULL");
    for (uint32_t i = 0; i < list->size(); ++i) {
        const BLOCK* block = (*list)[i];
        ONDIE_REQUIRE(block != nullptr, "block != NULL");
        destination->add_page(block_type, std::make_unique<BLOCK>(get_page_start_address(block_type, i), k_unknown,
                                                                  nullptr, block->get_size(), block->get_n_bits_used(),
                                                                  block->get_name(), 0, 0, false, false, false));
    }
    return 0;
}

// Adds the sectors that image page_index occupies in the given mode to size and address, so the
// caller must pass 0 and k_unknown in. get_ufm_region hands out the sectors that the single-image
// modes leave free; the two have to be changed together, or user data and configuration data would
// overlap.
void PGMIO_INTERNAL_CONFIGURATION_MAPPING::get_cfm_region(DEV_FAMILY_ENUM family, PGMIO_CONFIG_SCHEME mode,
                                                          uint32_t page_index,
                                                          const PGMIO_INTERNAL_FLASH_CONSTANTS* constants,
                                                          uint64_t& size, uint32_t& address) {
    if (family != DEV_FAMILY_MARROWICK)
        FLASH_MAPPING_INTERNAL_ERROR("Unsupport family for internal configuration mapping");
    switch (mode) {
        case PGMIO_CS_SINGLE_INTERNAL_IMAGE:
            ONDIE_REQUIRE(page_index == 0, "page_index == 0");
            // On a die without CFM1 this adds nothing, and the region shrinks to CFM0 alone.
            // place_option_bits treats that case through no_cfm1.
            add_sector(constants, CFM1, size, address);
            add_sector(constants, CFM0, size, address);
            break;
        case PGMIO_CS_SINGLE_INTERNAL_IMAGE_WITH_ERAM:
        case PGMIO_CS_SINGLE_INTERNAL_COMPRESSED_IMAGE_WITH_ERAM:
            ONDIE_REQUIRE(page_index == 0, "page_index == 0");
            add_sector(constants, CFM2, size, address);
            add_sector(constants, CFM1, size, address);
            add_sector(constants, CFM0, size, address);
            break;
        case PGMIO_CS_SINGLE_INTERNAL_COMPRESSED_IMAGE:
            ONDIE_REQUIRE(page_index == 0, "page_index == 0");
            add_sector(constants, CFM0, size, address);
            break;
        // The one mode with two images: page 0 gets CFM0, page 1 gets CFM2 and CFM1 joined. The
        // update build replaces the region of page 1 and keeps the order of these two pages.
        case PGMIO_CS_DUAL_COMPRESSED_INTERNAL_IMAGES:
            if (page_index == 0) {
                add_sector(constants, CFM0, size, address);
            } else if (page_index == 1) {
                add_sector(constants, CFM2, size, address);
                add_sector(constants, CFM1, size, address);
            } else {
                FLASH_MAPPING_INTERNAL_ERROR("Unsupport page for internal configuration mapping");
            }
            break;
        default: FLASH_MAPPING_INTERNAL_ERROR("Unsupport configuration scheme for internal configuration mapping");
    }
}

void PGMIO_INTERNAL_CONFIGURATION_MAPPING::get_ufm_region(DEV_FAMILY_ENUM family, uint32_t die,
                                                          PGMIO_CONFIG_SCHEME mode,
                                                          const PGMIO_INTERNAL_FLASH_CONSTANTS* constants,
                                                          uint64_t& size, uint32_t& address, uint64_t& gap_size,
                                                          uint32_t& gap_address) {
    if (family != DEV_FAMILY_MARROWICK)
        FLASH_MAPPING_INTERNAL_ERROR("Unsupport family for internal configuration mapping");
    // These dies take UFM0 as the start of their user flash; the UFM1 sector is not looked up for
    // them.
    const bool no_ufm1 = (die >= 1135 && die <= 1140) || die == 1145 || die == 1146;
    if (!no_ufm1) add_sector(constants, UFM1, size, address);
    add_sector(constants, UFM0, size, address);
    // User flash also gets the configuration sectors the mode leaves unused: CFM2 beside an
    // uncompressed image in CFM1 and CFM0, or CFM2 and CFM1 beside a compressed image in CFM0. The
    // modes with ERAM contents and the dual mode use all three sectors, so nothing is added for
    // them.
    if (mode == PGMIO_CS_SINGLE_INTERNAL_IMAGE) {
        add_sector(constants, CFM2, size, address);
    } else if (mode == PGMIO_CS_SINGLE_INTERNAL_COMPRESSED_IMAGE) {
        add_sector(constants, CFM2, size, address);
        add_sector(constants, CFM1, size, address);
    }
    // Unlike size and address, the gap outputs are reset here, so the caller's values do not
    // matter. A gap size of 0 means there is no gap. On the listed dies the gap is the address and
    // size given for CFM2, and build_mapping steps over it when it writes user data.
    gap_size = 0;
    gap_address = k_unknown;
    if (die_in(die, {1129, 1133, 1136, 1139, 1142, 1143, 1145, 1146, 1148, 1152, 1155, 1158, 1162, 1165, 1169, 1172}))
        sector(constants, CFM2, gap_size, gap_address);
}

void PGMIO_INTERNAL_CONFIGURATION_MAPPING::fill_bits(unsigned char* buffer, uint64_t first_bit, uint64_t count,
                                                     bool value) {
    // Partial bytes at both ends, whole bytes between them.
    uint64_t b = first_bit;
    // Example: 14 bits from bit 5 end at bit 19. Bits 5 to 7 are set one by one, byte 1 is filled
    // whole, and bits 16 to 18 are set one by one again. A count of 0 changes nothing, which
    // place_option_bits relies on for records without backup bits.
    const uint64_t end = first_bit + count;
    for (; b < end && b % 8 != 0; ++b) {
        if (value)
            buffer[b / 8] |= static_cast<unsigned char>(1u << (b % 8));
        else
            buffer[b / 8] &= static_cast<unsigned char>(~(1u << (b % 8)));
    }
    if (end - b >= 8) {
        std::memset(buffer + b / 8, value ? 0xFF : 0x00, static_cast<size_t>((end - b) / 8));
        b += (end - b) / 8 * 8;
    }
    for (; b < end; ++b) {
        if (value)
            buffer[b / 8] |= static_cast<unsigned char>(1u << (b % 8));
        else
            buffer[b / 8] &= static_cast<unsigned char>(~(1u << (b % 8)));
    }
}

uint64_t PGMIO_INTERNAL_CONFIGURATION_MAPPING::get_page_n_bits_used(PGMIO_BLOCK_TYPE block_type,
                                                                    uint32_t index) const {
    // Types up to PGMIO_MBR_BLOCK have a page list of their own. An index past its end gives 0
    // bits and not an error.
    if (block_type <= PGMIO_MBR_BLOCK) {
        const PGMIO_LOGICAL_ADDR_DATA_LIST* list = list_of(block_type);
        return list != nullptr && index < list->size() ? (*list)[index]->get_qword_n_bits_used() : 0;
    }
    // The combined view: types 2, 0, 1, then the option-bits block.
    uint32_t i = index;
    // The index runs through the three lists as if they were one, and each list passed over takes
    // its length off. With two main pages and one bottom-boot page, index 2 skips the main list,
    // becomes 0 and finds the bottom-boot page.
    for (PGMIO_BLOCK_TYPE type : {PGMIO_MAIN, PGMIO_BOTTOM_BOOT, PGMIO_TOP_BOOT}) {
        const PGMIO_LOGICAL_ADDR_DATA_LIST* list = list_of(type);
        if (i < list->size()) return (*list)[i]->get_qword_n_bits_used();
        i -= static_cast<uint32_t>(list->size());
    }
    // Once the three lists are used up, a remainder of 0 means the option-bits block, if that
    // block counts as a page and exists. Anything further along has 0 bits.
    return i == 0 && option_block_is_page() && m_option_data != nullptr ? m_option_data->get_qword_n_bits_used()
                                                                        : 0;
}

// Works through the device's ICB records, writing each one's field into a work buffer and, where
// the record has backup bits, a copy into the 64-bit icb_backup. The finished buffer then goes to
// flash in one step. icb_backup later feeds pgmio_make_icb_header, so this has to run first. A
// null key means that no key bits are written.
void PGMIO_INTERNAL_CONFIGURATION_MAPPING::place_option_bits(unsigned char* icb_memory, PGMIO_CONFIG_SCHEME mode,
                                                             const PGMIO_PCF_OPTIONS_LIST* icb_records,
                                                             const DSET_MK_DEV_OPTIONS_INFO* options,
                                                             unsigned char* icb_backup, const unsigned char* key,
                                                             bool no_cfm1) {
    ONDIE_REQUIRE(icb_memory != nullptr, "bitfield_data != NULL");
    ONDIE_REQUIRE(icb_records != nullptr, "option_list != NULL");
    ONDIE_REQUIRE(options != nullptr, "internal_configuration_option != NULL");
    const ICB_SETTINGS settings;
    KEY_BUFFER<PGMIO_MAX_ICB_BITS / 8> icb;  // every bit 1, wiped when done
    unsigned char* const buffer = icb.bytes;
    // Counts the key bits placed so far across all records, because the 128-bit key may be one
    // record of 128 bits or two of 64.
    uint64_t key_index = 0;

    for (const PGMIO_PCF_OPTIONS* record : *icb_records) {
        ONDIE_REQUIRE(record != nullptr, "option != NULL");
        const uint32_t id = static_cast<uint32_t>(record->m_option);
        const int64_t addr = record->m_addr;
        const uint64_t n = record->m_size;
        const uint64_t backup_addr = record->m_position;
        const uint64_t backup_n = record->m_mask;
        const bool dflt = record->m_polarity;
        // Guards the fixed-size work buffer: the field writers below do no range check of their
        // own. The sign test comes first, so that the conversion to unsigned cannot turn a
        // negative address into a huge one.
        ONDIE_REQUIRE(addr >= 0 && uint64_t(addr) + n <= PGMIO_MAX_ICB_BITS,
                      "(icb_addr + icb_bit_count) <= MAX_ICB_BITS");
        // The backup is 8 bytes long, so a record's copy must end by bit 64. Records without a
        // copy have backup_n 0, and their backup position is not looked at.
        ONDIE_REQUIRE(backup_n == 0 || backup_addr + backup_n <= 64, "(backup_addr + backup_bit_count) <= 64");
        if (id < 1 || id > 42) FLASH_MAPPING_INTERNAL_ERROR("Unsupported ICB");
        const uint64_t a = static_cast<uint64_t>(addr);

        // These helpers act on the current record. A fill gives all bits of the field one state, a
        // value is written from its lowest bit up, and the pattern repeats every 32 bits. The
        // backup is told the state or the value, not the pattern.
        auto field_fill = [&](bool v) { fill_bits(buffer, a, n, v); };
        auto field_value = [&](uint32_t v) { write_value(buffer, a, n, v); };
        auto field_pattern = [&] { write_value(buffer, a, n, PGMIO_ICB_ENABLE_PATTERN); };
        auto backup_state = [&](bool v) { fill_bits(icb_backup, backup_addr, backup_n, v); };
        auto backup_value = [&](uint32_t v) { write_value(icb_backup, backup_addr, backup_n, v); };
        // Rows whose field is the value of one switch and whose backup is its state.
        auto switch_row = [&](bool on) {
            // In a field of several bits, on sets the lowest bit and clears the others, up to a
            // width of 32. The backup differs: there each of its bits takes the state.
            field_value(on ? 1 : 0);
            backup_state(on);
        };

        switch (id) {
            case 21:  // AES_KEYS
                // A key record with backup bits is refused, because the backup ends up in the
                // header in front of each CFM region and key bits must not travel there.
                ONDIE_REQUIRE(backup_n == 0 && (n == 64 || n == 128),
                              "backup_bit_count == 0 && (icb_bit_count == 64 || icb_bit_count == 128)");
                if (key != nullptr && n != 0) {
                    ONDIE_REQUIRE(key_index + n <= 128, "key_index == 128");
                    // Key bits LSB first from key byte 0; byte-aligned in the
                    // key, so one byte at a time into the field.
                    for (uint64_t i = 0; i < n; ++i) {
                        // The position carries on from the record before. In the second of two
                        // 64-bit records, i = 0 reads key bit 64, which is bit 0 of key[8].
                        const uint64_t k = key_index + i;
                        const bool bit = (key[k / 8] >> (k % 8)) & 1u;
                        fill_bits(buffer, a + i, 1, bit);
                    }
                    key_index += n;
                }
                break;
            case 22:  // FALLBACK_ADDR
            case 32:  // WD_TIMEOUT_VALUE
            {
                // The address or watchdog value is written in full to both places, so the two must
                // have the same width. Otherwise the copy would hold a cut or repeated value.
                ONDIE_REQUIRE(backup_n == n, "backup_bit_count == icb_bit_count");
                // The fallback address also needs the active-serial setting; the watchdog value
                // depends on its own option alone. When switched off, field and copy both take the
                // record's default.
                const bool on = id == 22 ? settings.active_serial && options->fallback_enabled
                                         : options->watchdog_enabled;
                const uint32_t v = id == 22 ? options->fallback_address : options->watchdog_value;
                if (on) {
                    field_value(v);
                    backup_value(v);
                } else {
                    field_fill(dflt);
                    backup_state(dflt);
                }
                break;
            }
            case 23:
                options->epof ? field_pattern() : field_fill(dflt);
                backup_state(options->epof);
                break;
            case 24: {  // TEST_DISABLE: patterned unless test options are written and not disabled
                // Field and backup follow different conditions here. With the test-options setting
                // off, the field gets the pattern even if disable_test is false, while the backup
                // still records disable_test as false. The enable-test record likewise backs up
                // its option and not the combined condition.
                const bool on = !settings.test_options || options->disable_test;
                on ? field_pattern() : field_fill(dflt);
                backup_state(options->disable_test);
                break;
            }
            case 25: {
                const bool on = settings.setting_3 && options->secured_jtag;
                on ? field_pattern() : field_fill(dflt);
                backup_state(on);
                break;
            }
            case 26: {
                const bool on = settings.active_serial && options->spi;
                on ? field_pattern() : field_fill(dflt);
                backup_state(on);
                break;
            }
            case 28:  // KEY_PROGRAM_SUCCESS
                // Tied to the key being written in this same pass. Without a key the field keeps
                // the erased ones of the work buffer, not the record's default.
                if (key != nullptr) field_pattern();
                break;
            case 30:
                options->verify_protect ? field_pattern() : field_fill(dflt);
                backup_state(options->verify_protect);
                break;
            case 31: {
                const bool on = settings.test_options && options->enable_test;
                on ? field_pattern() : field_fill(dflt);
                backup_state(options->enable_test);
                break;
            }
            case 33: switch_row(options->watchdog_enabled); break;
            case 34: switch_row(options->use_ssmclk); break;
            case 35: {
                // Reversed sense: the bits are cleared when the fallback is in use and set
                // otherwise. The condition is the same one that decides whether the fallback
                // address is written.
                const bool clear = settings.active_serial && options->fallback_enabled;
                field_fill(!clear);
                backup_state(!clear);
                break;
            }
            case 36:  // CFM_ADD
                // The value follows the sectors that get_cfm_region picks: 1 for CFM0 alone, 0 for
                // CFM1 with CFM0, 2 for all three. no_cfm1 is tested before the uncompressed mode,
                // because on such a die that mode also comes down to CFM0 alone. The dual mode
                // falls through to the record's default.
                if (mode == PGMIO_CS_SINGLE_INTERNAL_COMPRESSED_IMAGE || no_cfm1) {
                    field_value(1);
                    backup_value(1);
                } else if (mode == PGMIO_CS_SINGLE_INTERNAL_IMAGE) {
                    field_fill(false);
                    backup_state(false);
                } else if (mode == PGMIO_CS_SINGLE_INTERNAL_IMAGE_WITH_ERAM ||
                           mode == PGMIO_CS_SINGLE_INTERNAL_COMPRESSED_IMAGE_WITH_ERAM) {
                    field_value(2);
                    backup_value(2);
                } else {
                    field_fill(dflt);
                    backup_state(dflt);
                }
                break;
            case 37: {
                const bool dual = mode == PGMIO_CS_DUAL_COMPRESSED_INTERNAL_IMAGES;
                field_value(dual ? 1 : 0);
                backup_state(dual);
                break;
            }
            case 38: {  // DELAY_ON
                bool bit = false;
                // With the scheme setting on, por 1 or 2 sets the bit. With it off, the bit stays
                // clear; por 0 asks for just that and passes silently, while any other value
                // brings a warning that it had no effect.
                if (settings.por_scheme || options->por == 0) {
                    bit = options->por == 1 || options->por == 2;
                } else {
                    pgmio_post(pgmio_msg_w_olvan10_por_scheme_setting_warning(get_por_delay_name(options->por)));
                }
                field_fill(bit);
                backup_state(bit);
                break;
            }
            case 39: {
                // Together with DELAY_ON this spells out por when the scheme setting is on: 1
                // gives DELAY_ON set and this bit clear, 2 sets both, 0 clears both. The report
                // prints them as Fast, Slow and Instant ON.
                const bool bit = settings.por_scheme && options->por == 2;
                field_fill(bit);
                backup_state(bit);
                break;
            }
            case 40: switch_row(options->io_pullup); break;
            case 41: switch_row(options->spi_io_pullup); break;
            case 42: switch_row(options->auto_reconfigure); break;
            default:  // 1-20, 27, 29: reserved and done flags keep their default
                // The backup is left alone for these records, so any bits they name there keep the
                // caller's starting values.
                field_fill(dflt);
                break;
        }
    }
    // Catches a record table with too few key bits, which would leave part of the key out of the
    // image. Too many is caught earlier, as each record is placed.
    if (key != nullptr) ONDIE_REQUIRE(key_index == 128, "key_index == 128");
    // The ICB is laid down in 32-bit words whatever the flash width, unlike the configuration
    // pages, which use the full width. The work buffer is wiped when the function returns, so from
    // here on key bits remain in the image alone.
    write_flash_words(icb_memory, buffer, PGMIO_MAX_ICB_BITS, 4);
}

// Returns a new[] buffer that the caller must release, with bit n of the data in bit n mod 8 of
// byte n / 8. Null means the file could not be read and the user has been told. Places the file
// does not cover hold 0xFF, the erased state.
unsigned char* PGMIO_INTERNAL_CONFIGURATION_MAPPING::read_ufm_file(const std::string& path, uint64_t n_bits) {
    FIO_PATH file(path);
    const std::string hex_ext = FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_HEX);
    const std::string mif_ext = FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_MIF);
    // The comparison ignores case and puts the dot back in front, so a name ending in .HEX counts
    // as a hex file. A file with any other extension is looked for under the same name with the
    // user-flash MIF extension.
    const std::string ext = lower("." + file.extension());
    if (ext != lower(hex_ext) && ext != lower(mif_ext))
        file.extension(FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXT_UFM_MIF));
    const bool hex = lower("." + file.extension()) == lower(hex_ext);
    const std::string name = file.fullpath();
    const uint64_t n_bytes = (n_bits + 7) / 8;

    if (hex) {
        PGMIO_HEX_READER reader;
        reader.set_file(name);
        if (!reader.read_hex_file(false, false)) {
            show(pgmio_msg_o_invalid_hex_file(name));
            return nullptr;
        }
        const std::vector<PGMIO_HEX_DATA_BLOCK>* list = reader.get_data_list();
        ONDIE_REQUIRE(list != nullptr, "hex_list != NULL");
        // At least one byte is allocated, so even a request for 0 bits gives a pointer that the
        // caller can tell from failure.
        auto* buffer = new unsigned char[n_bytes > 0 ? n_bytes : 1];
        std::memset(buffer, 0xFF, static_cast<size_t>(n_bytes));
        bool dropped = false;
        for (const PGMIO_HEX_DATA_BLOCK& block : *list) {
            // Widened before adding, so base offset plus start address cannot wrap round to a low
            // position inside the buffer.
            const uint64_t at = uint64_t{block.get_base_offset()} + block.get_start_address();
            const uint64_t size = block.get_size();
            if (at >= n_bytes) {
                dropped = true;
                continue;
            }
            // Cuts a block that crosses the end: with 100 bytes of user flash, a 20-byte block at
            // 90 has 10 bytes copied and marks the file as too large. Where blocks overlap, the
            // later one in the list wins. A file that is too large does not fail the read.
            const uint64_t fits = std::min<uint64_t>(size, n_bytes - at);
            dropped = dropped || fits < size;
            std::memcpy(buffer + at, block.get_data(), static_cast<size_t>(fits));
        }
        // Bytes past the user flash are dropped; the user is told which file
        // is too large.
        if (dropped) show(pgmio_msg_o_cant_fit(name));
        return buffer;
    }

    PGMIO_MIF_READER reader;
    reader.set_file(name);
    if (!reader.can_read_mif_file(false)) {
        pgmio_post_file_io_error(name);
        return nullptr;
    }
    const uint8_t* data = reader.get_data();
    const uint64_t file_bits = reader.get_bit_size();
    ONDIE_REQUIRE(data != nullptr && file_bits > 0 && n_bits > 0, "file_data != NULL && bit_size > 0");
    auto* buffer = new unsigned char[n_bytes];
    std::memset(buffer, 0xFF, static_cast<size_t>(n_bytes));
    // A file longer than the user flash is cut at n_bits; a shorter one leaves the rest at 0xFF.
    const uint64_t copy = std::min(file_bits, n_bits);
    std::memcpy(buffer, data, static_cast<size_t>(copy / 8));
    if (copy % 8 != 0) {
        // Takes just the valid low bits from the last byte. With 13 bits to copy, byte 0 is copied
        // whole, keep is 0x1F, and byte 1 gets its five low bits from the file and its three high
        // bits from the 0xFF fill.
        const unsigned char keep = static_cast<unsigned char>((1u << (copy % 8)) - 1);
        buffer[copy / 8] = static_cast<unsigned char>((data[copy / 8] & keep) | (buffer[copy / 8] & ~keep));
    }
    return buffer;
}

// Replaces text rather than adding to it. The lists appear in the order of the codes, and a code
// given twice prints its list twice.
void PGMIO_INTERNAL_CONFIGURATION_MAPPING::print_block_lines(std::string& text, uint32_t code_0, uint32_t code_1,
                                                             uint32_t code_2, uint32_t code_3) const {
    text = block_lines(*this, {code_0, code_1, code_2, code_3});
}

// Describes the chosen options and not the bits written. It goes through the same records as
// place_option_bits, so lines come in record order and an option without a record gets none.
// Options that a setting switches off are left out or not, record by record. options is used
// unchecked; build_mapping has tested it by then.
void PGMIO_INTERNAL_CONFIGURATION_MAPPING::print_internal_flash_settings(
    std::string& text, const PGMIO_PCF_OPTIONS_LIST* icb_records, const DSET_MK_DEV_OPTIONS_INFO* options) const {
    ONDIE_REQUIRE(icb_records != nullptr, "option_list != NULL");
    const ICB_SETTINGS settings;
    text = "\n\nOlvan 10 Setting:\n\n";
    for (const PGMIO_PCF_OPTIONS* record : *icb_records) {
        const uint32_t id = static_cast<uint32_t>(record->m_option);
        switch (id) {
            case 22:
                if (settings.active_serial)
                    text += options->fallback_enabled
                                ? pgmio_format("\tFallback addr: 0x%06X\n", options->fallback_address)
                                : std::string("\tFallback addr: Not activated\n");
                break;
            case 23: text += "\tEPOF: " + on_off(options->epof) + "\n"; break;
            case 24:
                if (settings.test_options) text += "\tDisable test: " + on_off(options->disable_test) + "\n";
                break;
            case 25:
                if (settings.setting_3) text += "\tSecured JTAG: " + on_off(options->secured_jtag) + "\n";
                break;
            case 26:
                if (settings.active_serial) text += "\tSPI: " + on_off(options->spi) + "\n";
                break;
            case 30: text += "\tVerify protect: " + on_off(options->verify_protect) + "\n"; break;
            case 31:
                if (settings.test_options) text += "\tEnable test: " + on_off(options->enable_test) + "\n";
                break;
            case 32:
                text += options->watchdog_enabled ? pgmio_format("\tWatchdog value: 0x%03X\n", options->watchdog_value)
                                                  : std::string("\tWatchdog value: Not activated\n");
                break;
            case 34:
                if (settings.active_serial) text += "\tUse SSMCLK: " + on_off(options->use_ssmclk) + "\n";
                break;
            case 39:
                // One line stands for both delay records, hung on this one so that it is not
                // printed twice. It shows the requested por even when the scheme setting is off.
                text += options->por == 1 ? "\tPOR: Fast\n" : options->por == 2 ? "\tPOR: Slow\n" : "\tPOR: Instant ON\n";
                break;
            case 40: text += "\tIO Pullup: " + on_off(options->io_pullup) + "\n"; break;
            case 41: text += "\tSPI IO Pullup: " + on_off(options->spi_io_pullup) + "\n"; break;
            case 42:
                // The option is printed in reverse: auto_reconfigure off means that the device
                // configures from CFM0 only, so the line says ON.
                text += std::string("\tConfigure device from CFM0 only: ") +
                        (options->auto_reconfigure ? "OFF" : "ON") + "\n";
                break;
            default:
                if (id < 1 || id > 42) FLASH_MAPPING_INTERNAL_ERROR(pgmio_format("Unsupported ICB %d", int(id)).c_str());
                break;
        }
    }
}

// On success appends one image to images and sets n_bytes to its size in bytes. A false result
// with does_not_fit set means a page is larger than its region; without it, the map report could
// not be opened or the user flash file could not be read. The pages of this mapping are changed
// along the way, so a failed call can leave them partly placed.
bool PGMIO_INTERNAL_CONFIGURATION_MAPPING::build_mapping(std::deque<PGMIO_BITFIELD*>& images, PGMIO_CCF* setup,
                                                         bool& does_not_fit, uint32_t* n_bytes, bool update,
                                                         bool /*firmware*/, uint32_t* gap_address,
                                                         uint32_t* gap_size) {
    // Set before the first return, so the caller reads zeros unless user data is really split
    // round a gap. The three output pointers may be null.
    if (gap_address != nullptr) *gap_address = 0;
    if (gap_size != nullptr) *gap_size = 0;
    does_not_fit = false;
    const bool map_file = setup->get_mem_map_file();
    if (map_file && !open_map_report(setup, update)) return false;
    const ONDIE_DEVICE d = look_up_device(setup);
    const DEV_FAMILY_ENUM family = d.device->get_user_family_type();

    uint32_t width_size = 0, width_addr = k_unknown;
    // FLASH_WIDTH is asked for like a sector, but its size is the width of a flash word in bits.
    // The address that comes back is not used.
    d.constants->get_block_info(FLASH_WIDTH, width_size, width_addr);

    uint64_t icb_size = 0;
    uint32_t icb_addr = k_unknown;

    if (update) {
        // In the update build the first main page is the new image for CFM2 and CFM1. The existing
        // programming image comes from chain page 0; the element on chain page 1 is only checked
        // for its kind and mode.
        BLOCK* page = get_page(PGMIO_MAIN, 0);
        ONDIE_REQUIRE(page != nullptr, "logical_data != nullptr");
        icb_sector(d, icb_size, icb_addr);
        uint64_t cfm2 = 0, cfm1 = 0, cfm0 = 0;
        uint32_t cfm2_addr = k_unknown, cfm1_addr = k_unknown, cfm0_addr = k_unknown;
        sector(d.constants, CFM2, cfm2, cfm2_addr);
        sector(d.constants, CFM1, cfm1, cfm1_addr);
        ONDIE_REQUIRE(cfm2 != 0 && cfm2_addr != k_unknown, "update_block_size != 0 && update_block_addr != UINT(-1)");
        ONDIE_REQUIRE(cfm1 != 0 && cfm1_addr != k_unknown, "block_size != 0 && block_addr != UINT(-1)");
        const uint64_t region = cfm2 + cfm1;
        ONDIE_REQUIRE(region % 32 == 0, "(update_block_size % 32) == 0");
        sector(d.constants, CFM0, cfm0, cfm0_addr);
        ONDIE_REQUIRE(cfm0 != 0 && cfm0_addr != k_unknown, "block_size != 0 && block_addr != UINT(-1)");
        ONDIE_REQUIRE(width_size == 64 || width_size == 128, "flash_width == 64 || flash_width == 128");
        // CFM0 is checked for 16 bytes because the header is copied from its start in the old
        // image; the rest of CFM0 comes over with the whole copy.
        ONDIE_REQUIRE(cfm2_addr + region / 8 <= d.byte_count && cfm0_addr + PGMIO_ICB_HEADER_BYTES <= d.byte_count,
                      "(block_addr + (block_bit_size/8)) <= byte_count");
        // Tested before any page is added or moved, so the mapping's lists are unchanged when the
        // update does not fit. A page that fills the region exactly is accepted.
        if (region < page->get_qword_n_bits_used()) {
            does_not_fit = true;
            post_cant_fit(setup, page->get_name());
            return false;
        }
        PGM_CHAIN_ELEMENT* element = first_element(setup, 0);
        ONDIE_REQUIRE(element != nullptr && element->is_marrowick(true), "element != NULL && element->is_marrowick(true)");
        const PGMIO_BITFIELD* old = element->get_bitfield();
        ONDIE_REQUIRE(old != nullptr && old->get_prog_mode() == PGMIO_CS_DUAL_COMPRESSED_INTERNAL_IMAGES,
                      "pof_bitfield->get_prog_mode() == PGMIO_DUAL_COMP_INTERNAL_IMAGES");
        // Equal sizes make the copy of byte_count bytes below stay inside the old image, and the
        // same die type means that the sector addresses apply to both.
        ONDIE_REQUIRE(old->get_qword_bit_size() == d.bit_count, "pof_bitfield->get_bit_size() == bit_count");
        ONDIE_REQUIRE(element->get_device() != nullptr && element->get_device()->get_die_type() == d.device->get_die_type(),
                      "device->get_die_type() == element->get_device()->get_die_type()");
        PGM_CHAIN_ELEMENT* element2 = first_element(setup, 1);
        ONDIE_REQUIRE(element2 != nullptr && element2->is_sram_marrowick(nullptr),
                      "element != NULL && element->is_sram_marrowick()");
        ONDIE_REQUIRE(element2->get_bitfield() != nullptr &&
                          element2->get_bitfield()->get_prog_mode() == PGMIO_CS_DUAL_COMPRESSED_INTERNAL_IMAGES,
                      "element->get_bitfield()->get_prog_mode() == PGMIO_DUAL_COMP_INTERNAL_IMAGES");

        auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", d.bit_count, true, 0, true, 0, true, 0, true);
        unsigned char* memory = image->get_base_address();
        std::memcpy(memory, old->get_base_address(), d.byte_count);
        unsigned char* update_region = memory + cfm2_addr;
        // The order matters: erase the region, lay down the new page, then put the header over its
        // first bytes. Without the erase, old data would remain after a shorter new page.
        std::memset(update_region, 0xFF, static_cast<size_t>(region / 8));
        if (page->get_data() != nullptr)
            write_flash_words(update_region, page->get_data(), page->get_qword_n_bits_used(), width_size / 8);
        // The ICB sector is kept from the old image, so the header must still match it. Taking the
        // header from CFM0 does that, since the normal build writes the same 16 bytes in front of
        // every region. It goes in last because the page's data also covers these bytes.
        std::memcpy(update_region, old->get_base_address() + cfm0_addr, PGMIO_ICB_HEADER_BYTES);

        add_page(PGMIO_BOTTOM_BOOT,
                 std::make_unique<BLOCK>(icb_addr, k_unknown, nullptr, static_cast<uint32_t>(icb_size),
                                         static_cast<uint32_t>(icb_size), "ICB", 0, 0, false, false, false));
        auto cfm0_page = std::make_unique<BLOCK>(cfm0_addr, k_unknown, nullptr, static_cast<uint32_t>(cfm0),
                                                 static_cast<uint32_t>(cfm0), "CFM0", 0, 0, false, false, false);
        // Puts CFM0 at index 0 and moves the new page to index 1, the order get_cfm_region uses
        // for the dual mode. The list takes the block over only after the insert has succeeded;
        // until then the unique_ptr would free it.
        m_main_pages.insert(m_main_pages.begin(), cfm0_page.get());
        cfm0_page.release();
        set_page_start_address(PGMIO_MAIN, 1, cfm2_addr, false);
        // Left until after the page's bits are in the image, because setting the size gives up the
        // data buffer. The page now describes the whole region.
        page->set_size(region);

        uint64_t ufm1 = 0, ufm0 = 0;
        uint32_t ufm1_addr = k_unknown, ufm0_addr = k_unknown;
        sector(d.constants, UFM1, ufm1, ufm1_addr);
        sector(d.constants, UFM0, ufm0, ufm0_addr);
        ONDIE_REQUIRE(ufm1 != 0 && ufm1_addr != k_unknown, "block_size != 0 && block_addr != UINT(-1)");
        ONDIE_REQUIRE(ufm0 != 0 && ufm0_addr != k_unknown, "block_size != 0 && block_addr != UINT(-1)");
        // One block stands for both user flash sectors, starting at UFM1. Their content needs no
        // writing: it came over with the copy of the old image.
        add_page(PGMIO_HEX_BLOCK,
                 std::make_unique<BLOCK>(ufm1_addr, k_unknown, nullptr, static_cast<uint32_t>(ufm1 + ufm0),
                                         static_cast<uint32_t>(ufm1 + ufm0), "UFM", 0, 0, false, false, false));

        const PGMIO_FLASH_MAPPING* layout = attach_layout(*this, *image, d.name, setup);
        // Prints ICB, user flash and configuration pages in that order. The layout received no
        // top-boot list, so the last code adds no lines.
        if (map_file) m_map_report << block_lines(*layout, {0, 3, 1, 2});
        pgmio_push_back_owned(images, std::move(image));
        if (n_bytes != nullptr) *n_bytes = d.byte_count;
        return true;
    }

    // The normal build.
    ONDIE_REQUIRE(width_size == 64 || width_size == 128, "flash_width == 64 || flash_width == 128");
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", d.bit_count, true, 0, true, 0, true, 0, true);
    unsigned char* memory = image->get_base_address();

    PGM_CHAIN_ELEMENT* element = first_element(setup, 0);
    ONDIE_REQUIRE(element != nullptr, "element != NULL");
    const PGMIO_BITFIELD* sof = element->get_bitfield();
    ONDIE_REQUIRE(sof != nullptr, "sof_bitfield != NULL");
    ONDIE_REQUIRE(element->get_device() != nullptr && d.device->get_die_type() == element->get_device()->get_die_type(),
                  "device->get_die_type() == element->get_device()->get_die_type()");
    const PGMIO_CONFIG_SCHEME mode = sof->get_prog_mode();
    if (family != DEV_FAMILY_MARROWICK)
        FLASH_MAPPING_INTERNAL_ERROR("Unsupport family for internal configuration mapping");
    icb_sector(d, icb_size, icb_addr);
    add_page(PGMIO_BOTTOM_BOOT,
             std::make_unique<BLOCK>(icb_addr, k_unknown, nullptr, static_cast<uint32_t>(icb_size),
                                     static_cast<uint32_t>(icb_size), "ICB", 0, 0, false, false, false));

    // The number of configuration images. With two, the second image can also supply the key, the
    // clamp settings or the user flash data further down.
    const uint32_t n_main = get_n_pages(PGMIO_MAIN);
    const DSET_MK_DEV_OPTIONS_INFO* options = setup->get_internal_configuration_option();
    ONDIE_REQUIRE(options != nullptr, "internal_configuration_option != NULL");

    // Key bits, only when the documented setting asks for them; the copy is
    // wiped when the build ends.
    KEY_BUFFER<16> key_copy;
    // Stays null unless the setting is on and an image is encrypted; place_option_bits and the
    // owner-only mark both go by this pointer.
    const unsigned char* key = nullptr;
    if (cfg_is_on("PGMIO_ICB_WRITE_AES_KEYS", false)) {
        const unsigned char* source = nullptr;
        // The first image's key is preferred. The second image is asked only if the first is not
        // encrypted and there are two.
        if (element->encrypt_bitstream()) {
            source = element->get_key(PGM_AES_KEY_1);
            ONDIE_REQUIRE(source != nullptr, "key != NULL");
        } else if (n_main == 2) {
            PGM_CHAIN_ELEMENT* element2 = first_element(setup, 1);
            ONDIE_REQUIRE(element2 != nullptr, "element2 != NULL");
            if (element2->encrypt_bitstream()) {
                source = element2->get_key(PGM_AES_KEY_1);
                ONDIE_REQUIRE(source != nullptr, "key != NULL");
            }
        }
        if (source != nullptr) {
            std::memcpy(key_copy.bytes, source, sizeof key_copy.bytes);
            key = key_copy.bytes;
            // Posted only when a key was found, so turning the setting on for unencrypted images
            // brings no message.
            pgmio_post_security_setting("PGMIO_ICB_WRITE_AES_KEYS", "on",
                                        "the AES key of the encrypted image is written into the AES_KEYS fields of "
                                        "the on-die flash's ICB sector");
        }
    }

    // Clamp settings.
    const std::vector<std::string>* clamps = nullptr;
    if (n_main == 2) {
        PGM_CHAIN_ELEMENT* element2 = first_element(setup, 1);
        ONDIE_REQUIRE(element2 != nullptr, "element2 != NULL");
        const PGMIO_BITFIELD* sof2 = element2->get_bitfield();
        ONDIE_REQUIRE(sof2 != nullptr, "sof2_bitfield != NULL");
        // The second image's clamps are used if it has any and either the first has none or
        // isp_source asks for the second. If both have clamps and isp_source is off, the first
        // wins. If neither has any, no message is posted and the image's list is left as it is.
        if (!sof2->get_clamp_vector().empty() && (sof->get_clamp_vector().empty() || options->isp_source)) {
            pgmio_post(pgmio_msg_i_isp_source_image("secondary"));
            clamps = &sof2->get_clamp_vector();
        } else if (!sof->get_clamp_vector().empty()) {
            pgmio_post(pgmio_msg_i_isp_source_image("initial"));
            clamps = &sof->get_clamp_vector();
        }
    } else if (!sof->get_clamp_vector().empty()) {
        pgmio_post(pgmio_msg_i_isp_source_image("initial"));
        clamps = &sof->get_clamp_vector();
    }
    if (clamps != nullptr)
        image->get_clamp_vector().insert(image->get_clamp_vector().end(), clamps->begin(), clamps->end());

    // CFM1/CFM2 against the mode.
    uint64_t cfm1 = 0, cfm2 = 0;
    uint32_t cfm1_addr = k_unknown, cfm2_addr = k_unknown;
    sector(d.constants, CFM1, cfm1, cfm1_addr);
    sector(d.constants, CFM2, cfm2, cfm2_addr);
    // A die without CFM1 must lack CFM2 too. CFM0 is then the only configuration sector, which is
    // why the modes that need more are refused below.
    const bool no_cfm1 = cfm1 == 0;
    if (no_cfm1) {
        ONDIE_REQUIRE(cfm1_addr == k_unknown, "cfm1_block_addr == UINT(-1)");
        ONDIE_REQUIRE(cfm1 == cfm2 && cfm1_addr == cfm2_addr,
                      "cfm1_block_size == cfm2_block_size && cfm1_block_addr == cfm2_block_addr");
        ONDIE_REQUIRE(mode != PGMIO_CS_SINGLE_INTERNAL_IMAGE_WITH_ERAM &&
                          mode != PGMIO_CS_SINGLE_INTERNAL_COMPRESSED_IMAGE_WITH_ERAM &&
                          mode != PGMIO_CS_DUAL_COMPRESSED_INTERNAL_IMAGES,
                      "mode != PGMIO_SINGLE_INTERNAL_IMAGE_WITH_ERAM && mode != "
                      "PGMIO_SINGLE_COMP_INTERNAL_IMAGE_WITH_ERAM && mode != PGMIO_DUAL_COMP_INTERNAL_IMAGES");
    }
    // Only a warning, and the build goes on. auto_reconfigure off is the choice that the report
    // prints as configuring from CFM0 only.
    if (!options->auto_reconfigure && lower(d.device->get_name()) == "mk8_non_vr_analog" &&
        d.device->test_part_trait(DEV_PART_TRAIT_ENUM(14)))
        pgmio_post(pgmio_msg_w_device_does_not_support_ostrel_ru_mode());

    // Backup bits that no record writes keep these starting values and go into the header and its
    // CRC.
    unsigned char backup[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};
    place_option_bits(memory + icb_addr, mode, d.pcf->get_options_list(), options, backup, key, no_cfm1);
    // The key in the ICB makes every file written from the image owner-only.
    image->set_holds_key_bits(key != nullptr);
    unsigned char header[PGMIO_ICB_HEADER_BYTES];
    // Has to follow place_option_bits, which fills in the backup. One header is made and then
    // copied to the front of each region.
    pgmio_make_icb_header(backup, header);

    const uint32_t word_bytes = width_size / 8;
    for (uint32_t k = 0; k < n_main; ++k) {
        BLOCK* page = get_page(PGMIO_MAIN, k);
        const uint64_t page_bits = page->get_qword_n_bits_used();
        // Set afresh on each pass, because get_cfm_region adds to what it is given; carrying
        // values over would join the regions of two pages.
        uint64_t region = 0;
        uint32_t region_addr = k_unknown;
        get_cfm_region(family, mode, k, d.constants, region, region_addr);
        ONDIE_REQUIRE(region != 0 && region_addr != k_unknown && region % 8 == 0,
                      "block_bit_size != 0 && block_addr != UINT(-1) && ((block_bit_size % 8) == 0)");
        ONDIE_REQUIRE(region_addr < d.byte_count, "block_addr < byte_count");
        ONDIE_REQUIRE(region_addr + region / 8 <= d.byte_count, "(block_addr + (block_bit_size/8)) <= byte_count");
        ONDIE_REQUIRE(page_bits > k_min_page_bits, "page_bit_size > ((32 + 1 + 38 + 1 + 4) * 32)");
        pgmio_debug(2, "Internal configuration: Block start address: 0x%08X, block bit size: 0x%08X, User page bit "
                       "size: 0x%08X",
                    region_addr, static_cast<unsigned>(region), static_cast<unsigned>(page_bits));
        // Leaves in the middle of the loop if a page is too big. The unfinished image is freed by
        // its unique_ptr and nothing has been added to images.
        if (region < page_bits) {
            does_not_fit = true;
            post_cant_fit(setup, page->get_name());
            return false;
        }
        ONDIE_REQUIRE(page->get_data() != nullptr, "page data != NULL");
        write_flash_words(memory + region_addr, page->get_data(), page_bits, word_bytes);
        // Goes over the first 16 bytes of the region after the page's words, since the other order
        // would lose it. It is copied as plain bytes, without the bit reversal that the page data
        // goes through.
        std::memcpy(memory + region_addr, header, PGMIO_ICB_HEADER_BYTES);
        // The block's new size replaces its data buffer: the bits are written first.
        set_page_start_address(PGMIO_MAIN, k, region_addr, false);
        page->set_size(region);
    }

    // User flash data.
    const unsigned char* ufm = sof->get_unvm_base_address();
    uint64_t ufm_page_bits = sof->get_unvm_bit_size();
    const uint64_t available = sof->get_unvm_available_bit_size();
    std::unique_ptr<unsigned char[]> from_file;
    if (options->ufm_source == 1 && n_main == 2) {
        PGM_CHAIN_ELEMENT* element2 = first_element(setup, 1);
        ONDIE_REQUIRE(element2 != nullptr, "element != NULL");
        const PGMIO_BITFIELD* sof2 = element2->get_bitfield();
        ONDIE_REQUIRE(sof2 != nullptr, "sof_bitfield != NULL");
        ONDIE_REQUIRE(element2->get_device() != nullptr &&
                          element2->get_device()->get_die_type() == d.device->get_die_type(),
                      "element->get_device()->get_die_type() == device->get_die_type()");
        // The two sizes were read from the first image and stay in use below, so the second image
        // must have the same ones for its data pointer to fit them.
        ONDIE_REQUIRE(sof2->get_unvm_bit_size() == ufm_page_bits, "sof_bitfield->get_unvm_bit_size() == page_bit_size");
        ONDIE_REQUIRE(sof2->get_unvm_available_bit_size() == available,
                      "sof_bitfield->get_unvm_available_bit_size() == unvm_available_bit_size");
        ufm = sof2->get_unvm_base_address();
    } else if (options->ufm_source == 2 && !options->ufm_filepath.empty()) {
        // Asks for exactly the available bits, so the buffer covers everything written below. The
        // unique_ptr takes over the raw buffer, and on null the reader has already told the user.
        from_file.reset(read_ufm_file(options->ufm_filepath, available));
        if (!from_file) return false;
        ufm = from_file.get();
    }

    uint64_t ufm_size = 0, gap_bits = 0;
    uint32_t ufm_addr = k_unknown, gap_addr = k_unknown;
    get_ufm_region(family, static_cast<uint32_t>(d.device->get_die_type()), mode, d.constants, ufm_size, ufm_addr,
                   gap_bits, gap_addr);
    ONDIE_REQUIRE(ufm_page_bits % 8 == 0, "(page_bit_size % 8) == 0");
    ONDIE_REQUIRE(available % 32 == 0, "(unvm_available_bit_size % 32) == 0");
    ONDIE_REQUIRE(available <= ufm_page_bits, "unvm_available_bit_size <= page_bit_size");
    ONDIE_REQUIRE(available <= ufm_size, "unvm_available_bit_size <= block_bit_size");
    uint64_t recorded = available;
    if (available > 0) {
        ONDIE_REQUIRE(ufm != nullptr && ufm_addr != k_unknown, "unvm_data != NULL");
        // Example: user flash from 0x1000 with 0x3000 bytes of data and a gap of 0x1000 bytes at
        // 0x3000. The first run is 0x2000 bytes, the other 0x1000 go to 0x4000, and the recorded
        // size grows to 0x4000 bytes.
        uint64_t first_run = available;
        if (gap_bits != 0) {
            ONDIE_REQUIRE(gap_bits % 32 == 0, "(gap_bit_size % 32) == 0");
            ONDIE_REQUIRE(gap_addr != 0 && gap_addr != k_unknown && gap_addr > ufm_addr,
                          "gap_addr != 0 && gap_addr != UINT(-1) && gap_addr > block_addr");
            // The data must at least reach the gap. If it ends exactly there, nothing is split and
            // the reported gap stays 0.
            ONDIE_REQUIRE(ufm_addr + available / 8 >= gap_addr, "(block_addr + (unvm_available_bit_size/8)) >= gap_addr");
            if (ufm_addr + available / 8 > gap_addr) first_run = uint64_t{gap_addr - ufm_addr} * 8;
        }
        const uint64_t second_run = available - first_run;
        // Without a gap this is worked out from k_unknown and means nothing; it is used only when
        // second_run is not 0, which needs a gap.
        const uint64_t second_at = uint64_t{gap_addr} + gap_bits / 8;
        ONDIE_REQUIRE(ufm_addr + first_run / 8 <= d.byte_count &&
                          (second_run == 0 || second_at + second_run / 8 <= d.byte_count),
                      "(block_addr + (unvm_available_bit_size/8)) <= byte_count");
        write_flash_words(memory + ufm_addr, ufm, first_run, 4);
        if (second_run != 0) {
            write_flash_words(memory + second_at, ufm + first_run / 8, second_run, 4);
            // The block is recorded as one span from the start of user flash to the end of the
            // second run, so the gap inside it has to be counted.
            recorded += gap_bits;
            if (gap_address != nullptr) *gap_address = gap_addr;
            if (gap_size != nullptr) *gap_size = static_cast<uint32_t>(gap_bits / 8);
        }
    }
    add_page(PGMIO_HEX_BLOCK,
             std::make_unique<BLOCK>(ufm_addr, k_unknown, nullptr, static_cast<uint32_t>(recorded),
                                     static_cast<uint32_t>(recorded), "UFM", 0, 0, false, false, false));
    // The file's data is already in the image and the UFM block holds no pointer to it, so the
    // buffer can go now.
    from_file.reset();

    // Comes after the ICB, configuration and user flash pages are all in place, because the layout
    // copies their addresses and sizes as they stand at this point.
    const PGMIO_FLASH_MAPPING* layout = attach_layout(*this, *image, d.name, setup);
    if (map_file) {
        std::string settings_text;
        print_internal_flash_settings(settings_text, d.pcf->get_options_list(), options);
        m_map_report << block_lines(*layout, {0, 3, 1, 2}) << settings_text;
    }
    pgmio_push_back_owned(images, std::move(image));
    if (n_bytes != nullptr) *n_bytes = d.byte_count;
    return true;
}

#undef ONDIE_REQUIRE
