// PGMIO_POF_DIFF: the programmer-object difference writer (see
// pgm/h/pgmio_pof_diff_export.h) and the binding of its JAM hand-over
// (h/pgmio_pof_diff_seam.h).
//
// Every address read from the images (option fields, page-table entries,
// pages, the option-bits area) is checked against both images and the
// device's top address before use; pages are compared with memcmp and
// copied with memcpy (two pieces when a page wraps at the top of the
// device). The hexadecimal pieces go into one temporary file that is renamed
// over the difference file when the last piece was written; a piece that
// fails names the difference file, not the temporary one.
//
// Callers: the page writer of the flash output.
#include "pgmio_pof_diff_export.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pathkit/fio_extension.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_constants_export.h"
#include "pgmio_device_export.h"
#include "pgmio_file_options.h"
#include "pgmio_hexout.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_diff_seam.h"

// The source name internal errors report: kept when the file moves, and
// free of the folder the library was built in.
constexpr const char k_internal_error_source[] = "pgm/pgmio/pgmio_pof_diff";

// The do/while wrapper makes the macro a single statement, so it can stand before an else and
// takes a semicolon like a call.
#define DIFF_REQUIRE(condition, text)                                                                   \
    do {                                                                                                \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", k_internal_error_source, __LINE__); \
    } while (0)

namespace {

// Values of m_option that create_file looks for in the device record; other options are passed
// over.
constexpr uint32_t OPTION_PAGE_MASK = 30;
constexpr uint32_t OPTION_PAGE_FLAGS = 31;
constexpr uint32_t OPTION_PAGE_TABLE = 35;
// Size of the area at m_option_bits_addr, which is bounds-checked in create_file and goes into the
// output for remote updates.
constexpr unsigned OPTION_BITS_BYTES = 64;

// Takes over the prompt and deletes it once it has been shown.
void show(MSG_O* prompt) {
    prompt->prompt(nullptr);
    delete prompt;
}

// The refusal of images that make no difference file.
bool refuse() {
    show(pgmio_msg_o_cannt_generate_diff_file());
    return false;
}

// Puts the extension in the form extension_text is compared with: lower case with a leading dot.
// No extension stays empty, which initial_check treats as unsupported.
std::string dotted_lower_extension(const FIO_PATH& path) {
    std::string ext = path.extension();
    stl_tolower(ext);
    return ext.empty() ? ext : "." + ext;
}

std::string extension_text(FIO_EXTENSION_TYPE type) { return FIO_EXTENSION_TYPE_INFO::get_extension_string(type); }

// Bits count from the lowest bit of each byte: bit 10 is data[1] >> 2.
inline bool bit_at(const unsigned char* data, uint64_t bit) { return ((data[bit / 8] >> (bit % 8)) & 1u) != 0; }

// One decoded page-table entry. raw keeps all 48 bits, so two entries can be compared in one step.
struct PAGE_ENTRY {
    uint32_t start = 0;   // 16-bit words
    uint32_t length = 0;  // 4-bit units
    uint64_t raw = 0;
    // The page's first byte and its whole-byte size.
    uint64_t first_byte() const { return 2ull * start; }
    // Rounds up to whole bytes: a length of 3 is 12 bits, so 2 bytes.
    uint64_t n_bytes() const { return (4ull * length + 7) / 8; }
};

// Entries are 6 bytes, lowest byte first, so page 2 sits at table + 12 and eight pages fill the 48
// bytes that callers must have checked. The low 23 bits are the start and the next 25 the length:
// raw 0x2000100 gives start 0x100 (byte 0x200) and length 4, which is 2 bytes.
PAGE_ENTRY read_entry(const unsigned char* image, uint64_t table, unsigned page) {
    PAGE_ENTRY e;
    const unsigned char* p = image + table + 6ull * page;
    for (int i = 5; i >= 0; --i) e.raw = (e.raw << 8) | p[i];
    e.start = static_cast<uint32_t>(e.raw & 0x7FFFFFu);
    e.length = static_cast<uint32_t>((e.raw >> 23) & 0x1FFFFFFu);
    return e;
}

// Whether a page of `n_bytes` from `first` fits a device of `span` bytes,
// wrapping once at its top.
bool page_fits(uint64_t first, uint64_t n_bytes, uint64_t span) { return first < span && n_bytes <= span; }

// Compares two pages laid out with the same wrap.
bool same_page(const unsigned char* a, const unsigned char* b, uint64_t first, uint64_t n_bytes, uint64_t span) {
    // Bytes before the top of the device; the rest continues at address 0. With a span of 1000, a
    // page of 200 bytes at 900 compares 100 bytes there and 100 from 0. Without a wrap the second
    // memcmp gets length 0 and counts as equal. Needs page_fits to hold.
    const uint64_t high = first + n_bytes > span ? span - first : n_bytes;
    if (std::memcmp(a + first, b + first, high) != 0) return false;
    return std::memcmp(a, b, n_bytes - high) == 0;
}

}  // namespace

// Returns a reference to the one shared hook, so assigning to it installs a writer for later
// create_jam_file calls. While it is empty, the built-in JAM writer is used.
PGMIO_POF_DIFF_JAM_WRITER& pgmio_pof_diff_jam_writer() {
    static PGMIO_POF_DIFF_JAM_WRITER writer;
    return writer;
}

// Takes the images and the device as plain pointers without checking them; they must stay alive
// until create_file is done, and initial_check is where null is caught.
PGMIO_POF_DIFF::PGMIO_POF_DIFF(const PGMIO_BITFIELD* fir_bitfield, const PGMIO_BITFIELD* sec_bitfield,
                               const ZOD_AVOICE* device, FIO_PATH diff_path, FIO_PATH output_path, FIO_PATH base_path,
                               bool remote_update, uint32_t unused)
    : m_diff_path(std::move(diff_path)), m_output_path(std::move(output_path)), m_base_path(std::move(base_path)),
      m_fir_bitfield(fir_bitfield), m_sec_bitfield(sec_bitfield), m_device(device), m_unused(unused),
      m_remote_update(remote_update) {}

// An unsupported extension is shown to the user and gives false, while a null device or image is
// an internal error whatever the extension is.
bool PGMIO_POF_DIFF::initial_check() {
    const std::string ext = dotted_lower_extension(m_diff_path);
    bool supported = false;
    for (const FIO_EXTENSION_TYPE type : {FIO_EXT_JAM, FIO_EXT_JBC, FIO_EXT_POF, FIO_EXT_HEXOUT}) {
        if (!ext.empty() && ext == extension_text(type)) {
            supported = true;
            break;
        }
    }
    if (!supported) show(pgmio_msg_o_output_file_format_not_supported(ext));
    DIFF_REQUIRE(m_device != nullptr, "m_device != NULL");
    DIFF_REQUIRE(m_fir_bitfield != nullptr, "m_fir_bitfield != NULL");
    DIFF_REQUIRE(m_sec_bitfield != nullptr, "m_sec_bitfield != NULL");
    return supported;
}

// Reads from the option area of both images which pages they use, requires the first image's pages
// to be the same in both, then picks one page and hands it to the writer for the file's extension.
// Images that do not qualify end in refuse(), before an output is opened.
bool PGMIO_POF_DIFF::create_file() {
    if (!initial_check()) return false;

    PGM_PCF_CONTAINER* container = m_device->get_pcf_info();
    DIFF_REQUIRE(container != nullptr, "m_device->get_pcf_info() != NULL");
    // The lookup goes by lower-case name, and the first record is the one whose constants and
    // options are used.
    const std::vector<PGMIO_PCF_FILE_INFO*>* records = container->get_pcf_file_info(stl_tolower_copy(m_device->get_pcf()));
    DIFF_REQUIRE(records != nullptr && !records->empty() && records->front() != nullptr, "pcf_file_info != NULL");
    const PGMIO_PCF_FILE_INFO* record = records->front();
    const PGMIO_GALLOCH_CONSTANTS_LIST* constants = record->get_galloch_constants_list();
    DIFF_REQUIRE(constants != nullptr && !constants->empty() && constants->front() != nullptr,
                 "galloch_constants != NULL");
    m_option_bits_addr = constants->front()->m_option_bits_addr;
    // An inclusive address, so the device has one byte more. The later sums widen it to 64 bits
    // before adding 1; 0xFFFFFFFF would otherwise become 0. The helpers work out their span from
    // this member, so it has to be set before they run.
    m_top_address = constants->front()->m_top_address;

    // Both images must cover the device; every address below is bounded by it.
    const uint64_t span = uint64_t{m_top_address} + 1;
    const unsigned char* fir = m_fir_bitfield->get_base_address();
    const unsigned char* sec = m_sec_bitfield->get_base_address();
    if (fir == nullptr || sec == nullptr || m_fir_bitfield->get_byte_size() < span ||
        m_sec_bitfield->get_byte_size() < span)
        return refuse();
    const uint64_t span_bits = 8 * span;
    // Checked once here so that copy_page and create_hex_file can read the whole area without a
    // test of their own.
    if (uint64_t{m_option_bits_addr} + OPTION_BITS_BYTES > span) return refuse();

    // A clear bit k means page k is in use. 0xFF, no page, is also what remains when the record
    // lists no page-mask option, and both cases are refused.
    unsigned char fir_mask = 0xFF;
    unsigned char sec_mask = 0xFF;
    uint64_t table = 0;
    uint64_t flags_address = 0;
    if (const PGMIO_PCF_OPTIONS_LIST* options = record->get_options_list()) {
        for (const PGMIO_PCF_OPTIONS* option : *options) {
            if (option == nullptr) continue;
            // m_addr is a bit offset from the option area. The sum is signed, so an offset that
            // leads below address 0 shows up as negative and is refused instead of wrapping to a
            // huge address.
            const int64_t address = 8 * int64_t{m_option_bits_addr} + option->m_addr;
            switch (static_cast<uint32_t>(option->m_option)) {
                case OPTION_PAGE_MASK:
                    if (address < 0 || uint64_t(address) + 8 > span_bits) return refuse();
                    for (unsigned k = 0; k < 8; ++k) {
                        if (!bit_at(fir, uint64_t(address) + k)) fir_mask = static_cast<unsigned char>(fir_mask & ~(1u << k));
                        if (!bit_at(sec, uint64_t(address) + k)) sec_mask = static_cast<unsigned char>(sec_mask & ~(1u << k));
                        // A local update counts pages 0 and 1 of the base as page 0.
                        if (!m_remote_update && fir_mask == 0xFC) fir_mask = 0xFE;
                    }
                    if (fir_mask == 0xFF || sec_mask == 0xFF) return refuse();
                    break;
                case OPTION_PAGE_FLAGS:
                    // 32 bits are four flag bits for each of eight pages, the layout compare_data
                    // indexes.
                    if (address < 0 || uint64_t(address) + 32 > span_bits) return refuse();
                    flags_address = uint64_t(address);
                    break;
                case OPTION_PAGE_TABLE:
                    // The table is read by bytes, so its bit address must be a multiple of 8, and
                    // its eight entries of 6 bytes must fit.
                    if (address < 0 || address % 8 != 0 || uint64_t(address) / 8 + 48 > span) return refuse();
                    table = uint64_t(address) / 8;
                    break;
                default: break;
            }
        }
    }
    if (fir_mask == 0xFF || sec_mask == 0xFF) return refuse();
    // With equal page sets a remote update takes the first image's highest page as the one to
    // replace. For pages in a row from 0, the shift drops that page: 0xFC becomes 0xFE, so page 0
    // is compared and page 1 is written. 0xFE becomes 0xFF, and no page is compared.
    if (m_remote_update && fir_mask == sec_mask) fir_mask = static_cast<unsigned char>((fir_mask >> 1) | 0x80);
    // Equal sets leave no page that one image has and the other lacks, so there is nothing to
    // write.
    if (fir_mask == sec_mask) return refuse();
    if (table + 48 > span || flags_address + 32 > span_bits) return refuse();

    // Pages the first image uses must match in the second, as the difference file carries one page
    // and cannot repair the others.
    for (unsigned k = 0; k < 8; ++k) {
        if ((fir_mask & (1u << k)) != 0) continue;
        if (!compare_data(table, flags_address, static_cast<unsigned char>(k)))
            return refuse();
    }

    // The smaller mask belongs to the image that has the highest page on which the two differ.
    // With 0xFE against 0xFC the second image is the source, and the search from bit 7 down stops
    // at page 1.
    const bool first_smaller = fir_mask < sec_mask;
    const unsigned char mask = first_smaller ? fir_mask : sec_mask;
    unsigned page = 8;
    for (int k = 7; k >= 0; --k) {
        if ((mask & (1u << k)) == 0) {
            page = static_cast<unsigned>(k);
            break;
        }
    }
    if (page == 8) return refuse();
    const unsigned char* source = first_smaller ? fir : sec;
    const PAGE_ENTRY entry = read_entry(source, table, page);
    // Rounded up to whole bytes, since the writers copy bytes: a length of 3 is 12 bits and
    // becomes 16.
    const uint64_t n_bits = (4ull * entry.length + 7) / 8 * 8;
    // The source's entry may be for a page compare_data did not look at, so its bounds are tested
    // here before a writer uses them.
    if (!page_fits(entry.first_byte(), n_bits / 8, span)) return refuse();
    // Fits 32 bits: a 23-bit word start stays below 2^24 bytes, and a 25-bit length gives at most
    // 2^27 bits.
    const unsigned s = static_cast<unsigned>(entry.first_byte());
    const unsigned n = static_cast<unsigned>(n_bits);

    const std::string ext = dotted_lower_extension(m_diff_path);
    if (ext == extension_text(FIO_EXT_JAM) || ext == extension_text(FIO_EXT_JBC)) return create_jam_file(source, s, n);
    if (ext == extension_text(FIO_EXT_HEXOUT)) return create_hex_file(source, s, n, m_option_bits_addr);
    if (ext == extension_text(FIO_EXT_POF)) return create_pof_file(source, s, n);
    // initial_check let through just the four extensions handled above, so this is reached only if
    // the two lists stop agreeing.
    MSG_INTERNAL_ERROR::report("unknown file extension", "PGMIO", k_internal_error_source, __LINE__);
}

// A page counts as equal when its table entry, its four flag bits and its bytes all match. The
// caller must have checked that table and flags lie inside both images.
bool PGMIO_POF_DIFF::compare_data(uint64_t table, uint64_t flags_address, unsigned char page) {
    const uint64_t span = uint64_t{m_top_address} + 1;
    const unsigned char* fir = m_fir_bitfield->get_base_address();
    const unsigned char* sec = m_sec_bitfield->get_base_address();
    const PAGE_ENTRY a = read_entry(fir, table, page);
    const PAGE_ENTRY b = read_entry(sec, table, page);
    // Equal entries mean the same start and length, so one bounds check and one wrap serve both
    // images below.
    if (a.raw != b.raw) return false;
    for (unsigned i = 0; i < 4; ++i) {
        // Page 3 has bits 12 to 15 after flags_address.
        const uint64_t bit = flags_address + 4ull * page + i;
        if (bit_at(fir, bit) != bit_at(sec, bit)) return false;
    }
    if (!page_fits(a.first_byte(), a.n_bytes(), span)) return false;
    return same_page(fir, sec, a.first_byte(), a.n_bytes(), span);
}

// Copies the page to the same addresses it has in data, in two pieces when it passes the top. Both
// buffers must span the device, and the page must have passed page_fits. A remote update also
// takes the source's option area, and does so last, so it wins where the two overlap.
void PGMIO_POF_DIFF::copy_page(unsigned char* image, const unsigned char* data, unsigned start,
                               unsigned n_bits) const {
    const uint64_t span = uint64_t{m_top_address} + 1;
    const uint64_t n_bytes = n_bits / 8;
    const uint64_t high = start + n_bytes > span ? span - start : n_bytes;
    std::memcpy(image + start, data + start, high);
    if (n_bytes > high) std::memcpy(image, data, n_bytes - high);
    if (m_remote_update)
        std::memcpy(image + m_option_bits_addr, data + m_option_bits_addr, OPTION_BITS_BYTES);
}

bool PGMIO_POF_DIFF::create_hex_file(const unsigned char* data, unsigned start, unsigned n_bits,
                                     unsigned option_address) {
    const std::string full_path = m_diff_path.fullpath();
    // The pieces go to a temporary file, and every return before commit() leaves the difference
    // file unreplaced.
    FIO_TEMP_OUTPUT temp(full_path);
    if (temp.fd() < 0) {
        pgmio_post_file_io_error(full_path, temp);
        return false;
    }
    // Every piece is appended to the output's own (new, empty) file,
    // through the descriptor of its creation.
    PGMIO_FILE_OPTIONS options;
    options.set_hex_address_count_up(true);
    const uint64_t span = uint64_t{m_top_address} + 1;
    // Zero for a local update, so the option piece below is then an empty one.
    const uint64_t option_bits = m_remote_update ? 8ull * OPTION_BITS_BYTES : 0;
    uint64_t page_bits = n_bits;
    bool ok = true;
    if (start + uint64_t{n_bits} / 8 > span) {
        // The wrapped low part first, from address 0.
        const uint64_t high_bits = 8 * (span - start);
        options.set_hex_start_address(0);
        ok = pgmio_append_hexout(temp.fd(), data, n_bits - high_bits, &options, false, full_path);
        page_bits = high_bits;
    }
    if (ok) {
        options.set_hex_start_address(option_address);
        ok = pgmio_append_hexout(temp.fd(), data + option_address, option_bits, &options, false, full_path);
    }
    if (ok) {
        options.set_hex_start_address(start);
        // The one call that passes true, marking the last piece; a piece added later has to go
        // before it.
        ok = pgmio_append_hexout(temp.fd(), data + start, page_bits, &options, true, full_path);
    }
    if (!ok) return false;
    if (!temp.commit()) {
        pgmio_post_file_io_error(full_path);
        return false;
    }
    return true;
}

// Builds a one-element chain around a device-sized image that holds the page, then passes it to
// the installed JAM writer or the built-in one.
bool PGMIO_POF_DIFF::create_jam_file(const unsigned char* data, unsigned start, unsigned n_bits) {
    std::unique_ptr<PGM_CHAIN_ELEMENT> element(new PGM_CHAIN_ELEMENT());
    element->set_device(m_device);
    const uint64_t span = uint64_t{m_top_address} + 1;
    auto* image = new PGMIO_BITFIELD("Programmer", span * 8, true, 0, false, 0, false, 0, false);
    // The element gets the image before it is filled; copy_page below writes through the pointer
    // kept here, and this method does not delete it.
    element->set_bitfield(image);
    element->set_path(m_output_path);
    FIO_STAT status;
    // The element carries the output file's modification time; if its status cannot be read, the
    // time stays as the element was created.
    if (FIO_FILE_SYSTEM::status(m_output_path, &status)) *element->get_filetime() = status.modify_time;
    copy_page(image->get_base_address(), data, start, n_bits);
    // The programming-control tree reports its own failure.
    if (!element->create_pcf_tree(false)) return false;
    // Holds a borrowed pointer: element stays the owner and outlives the writer call.
    std::vector<PGM_CHAIN_ELEMENT*> chain{element.get()};
    const PGMIO_POF_DIFF_JAM_WRITER& writer = pgmio_pof_diff_jam_writer();
    if (writer) return writer(chain, m_diff_path, start, m_base_path.fullpath(), m_remote_update);
    return pgmio_pof_diff_write_jam(chain, m_diff_path, start, m_base_path.fullpath(), m_remote_update);
}

// Like create_jam_file, but the element writes itself as an object file to the difference path,
// while the time still comes from the output file.
bool PGMIO_POF_DIFF::create_pof_file(const unsigned char* data, unsigned start, unsigned n_bits) {
    PGM_CHAIN_ELEMENT element;
    element.set_device(m_device);
    const uint64_t span = uint64_t{m_top_address} + 1;
    auto* image = new PGMIO_BITFIELD("Programmer", span * 8, true, 0, false, 0, false, 0, false);
    image->set_upd_page_data_only(true);
    element.set_bitfield(image);
    element.set_path(m_diff_path);
    // The page's start address travels in the option register next to the update-page-only flag.
    // The container reader's apply_cram_flags sets the same pair for a Galloch device.
    image->set_option_reg(static_cast<uint32_t>(start));
    FIO_STAT status;
    if (FIO_FILE_SYSTEM::status(m_output_path, &status)) *element.get_filetime() = status.modify_time;
    copy_page(image->get_base_address(), data, start, n_bits);
    return element.write_pof(false, FIO_PATH(""), false);
}

// Tells whether the page is still all 0xFF bytes in data, with its place taken from table_image,
// which may be another image. page must be below 8, because 48 table bytes are checked. Each
// failure also shows the refusal message, and an empty page passes.
bool PGMIO_POF_DIFF::check_all_ones(const unsigned char* data, unsigned table, unsigned char page,
                                    const unsigned char* table_image) {
    const uint64_t span = uint64_t{m_top_address} + 1;
    if (data == nullptr || table_image == nullptr || uint64_t{table} + 48 > span) return refuse();
    const PAGE_ENTRY entry = read_entry(table_image, table, page);
    // Stricter than page_fits: the loop below runs straight on, so a page that wraps at the top is
    // refused.
    if (entry.first_byte() + entry.n_bytes() > span) return refuse();
    const unsigned char* p = data + entry.first_byte();
    for (uint64_t i = 0; i < entry.n_bytes(); ++i) {
        if (p[i] != 0xFF) return refuse();
    }
    return true;
}

#undef DIFF_REQUIRE
