// File readers of the object model: PGMIO_POF2_IO::read_metadata, read,
// read_msf, read_pmsf and compute_user_code, with their reading listeners.
//
// Each read builds a listener on its stack and runs the IO object's parser
// over the file. The listeners derive from PGMIO_POF2_DEFAULT, so a tag they
// do not accept ends the read with PGMIO_POF2_ERROR. Checks that a file can
// break (a section given twice, option and shadow sizes that do not match)
// are made here before the records are touched, so the records keep their
// internal errors for in-memory callers.
//
// After a refused read the records stay safe to delete and nothing leaks:
// the data record adopts the parser's arrays of sections 0 to 3 (which it
// would otherwise leave to the caller until own_sections), and the mask
// marks the sections it was given as its own.
//
// Callers: other tools that load vellum, through pgmio_pof2_get_factory.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pof2_sys.h"

namespace {

// ---------------------------------------------------------------- metadata

// The type is tested before the version.
void check_header_type(bool ok, const std::string& text, uint16_t version) {
    // The text becomes the error's message. The metadata listener passes the whole condition it
    // tested, while the other three pass the type string read from the file, so their messages
    // show what was found.
    if (!ok) throw PGMIO_POF2_ERROR(text);
    // No listener adapts to a version, so anything but 0 ends the read, even for an accepted type.
    // A header of type "MSF" with version 1 passes the line above and is refused here.
    if (version != 0) throw PGMIO_POF2_ERROR("header_version == 0");
}

// Metadata callbacks shared by all four listeners.
#define POF2_METADATA_CALLBACKS(META)                                                                      \
    void creator_id(const std::string& text) override { META->set_creator_id(text); }                      \
    void device_name(const std::string& text) override { META->set_device_name(text); }                    \
    void icd_device_name(const std::string& text) override { META->set_icd_device_name(text); }            \
    void icd_device_name2(const std::string& device, const std::string& version) override {                \
        META->set_icd_device_name(device);                                                                 \
        META->set_icd_version(version);                                                                    \
    }                                                                                                      \
    void pofid(uint32_t value) override { META->set_pofid(value); }                                        \
    void project_hash(const std::string& hash) override { META->set_project_hash(hash); }                  \
    void prpof_id(uint32_t value) override { META->set_prpof_id(value); }                                  \
    void prpof_ids(const std::vector<uint64_t>& ids) override { META->set_prpof_ids(ids); }

// Gives a mask section its bytes; a section given twice is refused. The
// section is marked owned, so the mask frees the parser's array whether
// the read ends well or not.
void set_mask_section(PGMIO_IPOF2_MASK* mask, int section, uint16_t flags, uint32_t n_bits, unsigned char* bytes) {
    // Ours until the mask holds it: freed if the section is refused or
    // cannot be listed (std::bad_alloc).
    std::unique_ptr<unsigned char[]> owned(bytes);
    // The test looks at the record, not at this read alone. A mask the caller has already filled
    // is refused too, as soon as the file brings a section it holds. The section stored first
    // stays as it was, and the second array is freed by the unique_ptr.
    if (mask->get_sections().count(section) != 0) throw PGMIO_POF2_ERROR("bitsref.get_data() == NULL");
    // The size goes before the flags here, the reverse of this function's own parameters. Both are
    // integers, so a swap would compile without an error. The pointer is lent with get() so that a
    // throw from this call still frees the array.
    mask->set_section(section, n_bits, flags, owned.get());
    // Must come after set_section has returned. Released earlier, the array would leak on a throw;
    // not released at all, it would be freed on return while the mask still points at it.
    owned.release();
    // Adoption goes through the implementation class behind the interface, and is passed over when
    // the lookup gives null.
    if (PGMIO_POF2_MASK_DATA* own = pgmio_pof2_mask_impl(mask)) own->adopt_section(section);
}

// Mask callbacks shared by the two mask listeners.
#define POF2_MASK_CALLBACKS(MASK)                                                                                \
    void pr_cram_mask_data(const std::string& name, uint16_t flags, uint32_t n_bits, unsigned char* b) override { \
        set_mask_section(MASK, 2, flags, n_bits, b);                                                             \
        MASK->set_mask_name(name);                                                                               \
    }                                                                                                            \
    void pr_eram_mask_data(const std::string&, uint16_t flags, uint32_t n_bits, unsigned char* b) override {     \
        set_mask_section(MASK, 4, flags, n_bits, b);                                                             \
    }                                                                                                            \
    void pr_initialized_block_ram_data(const std::string&, uint16_t flags, uint32_t n_bits, unsigned char* b)    \
        override {                                                                                               \
        set_mask_section(MASK, 6, flags, n_bits, b);                                                             \
    }                                                                                                            \
    void pr_freeze_High_data(const std::string&, uint16_t flags, uint32_t n_bits, unsigned char* b) override {   \
        set_mask_section(MASK, 7, flags, n_bits, b);                                                             \
    }                                                                                                            \
    void pr_ram_powerdown_High_data(const std::string&, uint16_t flags, uint32_t n_bits, unsigned char* b)       \
        override {                                                                                               \
        set_mask_section(MASK, 8, flags, n_bits, b);                                                             \
    }                                                                                                            \
    void pr_lutram_High_data(const std::string&, uint16_t flags, uint32_t n_bits, unsigned char* b) override {   \
        set_mask_section(MASK, 9, flags, n_bits, b);                                                             \
    }                                                                                                            \
    void pr_lutram_prev_High_data(const std::string&, uint16_t flags, uint32_t n_bits, unsigned char* b)         \
        override {                                                                                               \
        set_mask_section(MASK, 10, flags, n_bits, b);                                                            \
    }                                                                                                            \
    void pr_freeze_ram_High_data(const std::string&, uint16_t flags, uint32_t n_bits, unsigned char* b)          \
        override {                                                                                               \
        set_mask_section(MASK, 11, flags, n_bits, b);                                                            \
    }                                                                                                            \
    void pr_bidir_High_data(const std::string&, uint16_t flags, uint32_t n_bits, unsigned char* b) override {    \
        set_mask_section(MASK, 12, flags, n_bits, b);                                                            \
    }                                                                                                            \
    void pr_bidir_Low_data(const std::string&, uint16_t flags, uint32_t n_bits, unsigned char* b) override {     \
        set_mask_section(MASK, 13, flags, n_bits, b);                                                            \
    }

}  // namespace

// ---------------------------------------------------------------- listeners

class PGMIO_POF2_IO::MY_METADATA_READER : public PGMIO_POF2_DEFAULT {
public:
    explicit MY_METADATA_READER(PGMIO_IPOF2_METADATA* metadata) : m_metadata(metadata) {}

    // Accepts all four file types, because metadata can be read from any of them without knowing
    // which kind it is. The listeners that load sections narrow this to the types they can hold.
    void header(const std::string& type, uint16_t version, uint32_t) override {
        check_header_type(type == "SOF" || type == "SOF_1" || type == "MSF" || type == "PMSF",
                          "extension == STL_STRING(\"SOF\") || extension == STL_STRING(\"SOF_1\") || "
                          "extension == STL_STRING(\"MSF\") || extension == STL_STRING(\"PMSF\")",
                          version);
    }
    // Stores the text as it stands. Only MY_IO_READER also looks for a part in parentheses.
    void comment_text(const std::string& text) override { m_metadata->set_comment_text(text); }
    POF2_METADATA_CALLBACKS(m_metadata)

protected:
    // Borrowed, and not null when made by the read methods, since SCRATCH supplies a record where
    // the caller gave none. The callbacks therefore use it without a test.
    PGMIO_IPOF2_METADATA* m_metadata;
};

// Inherits the metadata callbacks and adds those that fill the mask. Metadata and mask sections
// are written to their records as the tags arrive, so a read refused halfway leaves behind what
// came before the error.
class PGMIO_POF2_IO::MY_MASK_READER : public PGMIO_POF2_IO::MY_METADATA_READER {
public:
    MY_MASK_READER(PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_MASK* mask) : MY_METADATA_READER(metadata), m_mask(mask) {}

    void header(const std::string& type, uint16_t version, uint32_t) override {
        check_header_type(type == "MSF", type, version);
    }
    // The empty body is needed: it accepts the tag. Without it the call would reach
    // PGMIO_POF2_DEFAULT, which refuses tags a listener does not take, and a complete file would
    // fail at its end.
    void terminator() override {}
    // Of the names that come with the sections, only the one with section 2 is kept. It is set
    // after the section has been accepted, so a refused duplicate cannot rename the mask.
    POF2_MASK_CALLBACKS(m_mask)

private:
    PGMIO_IPOF2_MASK* m_mask;
};

// Sections and metadata go into the records as their tags arrive. The strings and the two byte
// blocks are gathered in members instead and handed over by terminator(), so a read refused before
// that point does not pass them on.
class PGMIO_POF2_IO::MY_IO_READER : public PGMIO_POF2_DEFAULT {
public:
    MY_IO_READER(PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data, PGMIO_IPOF2_LEGACY* legacy)
        : m_metadata(metadata), m_data(data), m_legacy(legacy) {}
    // m_files holds pointers to m_sld and m_debug of the same object. A copied listener would
    // carry pointers into the one it was copied from.
    MY_IO_READER(const MY_IO_READER&) = delete;
    MY_IO_READER& operator=(const MY_IO_READER&) = delete;

    void header(const std::string& type, uint16_t version, uint32_t) override {
        check_header_type(type == "SOF" || type == "SOF_1", type, version);
    }
    // The full text goes to the metadata, parentheses included. The size test comes first because
    // front() and back() need a non-empty string. "(abc)" gives "abc" and "()" gives an empty
    // string; any other text leaves comment_info untouched.
    void comment_text(const std::string& text) override {
        m_metadata->set_comment_text(text);
        // "(info)" keeps what stands between the parentheses.
        if (text.size() >= 2 && text.front() == '(' && text.back() == ')')
            m_strings.comment_info = text.substr(1, text.size() - 2);
    }
    POF2_METADATA_CALLBACKS(m_metadata)

    void options(uint8_t flags, uint32_t n_bytes, unsigned char* bytes) override {
        // Bit 0 of the flags picks the section: 0 for the option register, 1 for its shadow. Flags
        // 0x02 go to section 0 and flags 0x03 to section 1, and the flags are stored whole. This
        // tag gives its size in bytes where the others give bits, so 32 bytes are recorded as 256
        // bits.
        set_data_section(flags & 0x01, static_cast<uint32_t>(uint64_t{n_bytes} * 8), flags, bytes);
    }
    void cram_data(uint16_t flags, uint32_t n_bits, unsigned char* bytes) override {
        set_data_section(2, n_bits, flags, bytes);
    }
    void cff_data(uint16_t flags, uint32_t n_bits, unsigned char* bytes) override {
        set_data_section(3, n_bits, flags, bytes);
    }
    // Sections 4 and 5 lie above the range that set_data_section adopts, so they are only stored.
    void eram_data(uint16_t flags, uint32_t n_bits, unsigned char* bytes) override {
        set_data_section(4, n_bits, flags, bytes);
    }
    void mcu_data(uint16_t flags, uint32_t n_bits, unsigned char* bytes) override {
        set_data_section(5, n_bits, flags, bytes);
    }
    void core_strings(const std::string& text) override { m_strings.core_strings = text; }
    // The callback owns the array it is given. The bytes are copied by length, so zero bytes
    // inside them are kept, and the array is freed on return or if the copy throws. Unlike a
    // section, a repeated tag is not refused: the later bytes replace the earlier ones.
    void sld_data(uint32_t n, unsigned char* bytes) override {
        const std::unique_ptr<unsigned char[]> owned(bytes);
        m_sld.assign(reinterpret_cast<const char*>(bytes), n);
        // Points into the listener, which lives on the stack of the read method. Whatever is to
        // outlast the read has to be copied from the string before then.
        m_files.sld_data = &m_sld;
    }
    void debug_files(uint32_t n, unsigned char* bytes) override {
        const std::unique_ptr<unsigned char[]> owned(bytes);
        m_debug.assign(reinterpret_cast<const char*>(bytes), n);
        m_files.debug_files = &m_debug;
    }
    // Accepts the tag and drops its value; only the value of jtag_user_2 is kept.
    void jtag_user_1(uint32_t, uint8_t) override {}
    void jtag_user_2(uint32_t, uint32_t value) override {
        if (m_legacy != nullptr) m_legacy->set_jtag_user_code(value);
    }
    // The size check comes first because it can throw: a mismatch then leaves own_sections
    // uncalled and the gathered files and strings unset. It has to wait for the end of the file,
    // since only then is it known which of the two option sections are present.
    void terminator() override {
        check_option_sizes();
        m_data->own_sections(true);
        m_metadata->set_sof_files(m_files);
        m_metadata->set_sof_strings(m_strings);
    }

private:
    // Counterpart of set_mask_section for the data record, and the single way in for sections 0 to
    // 5.
    void set_data_section(int section, uint32_t n_bits, uint16_t flags, unsigned char* bytes) {
        // Ours until the record holds it: freed if the section is refused or
        // cannot be listed (std::bad_alloc).
        std::unique_ptr<unsigned char[]> owned(bytes);
        // As with masks, sections already in the caller's record count as duplicates, so a record
        // filled by one read cannot take the same sections from another.
        if (m_data->get_sections().count(section) != 0) throw PGMIO_POF2_ERROR("bitsref.get_data() == NULL");
        m_data->set_section(section, n_bits, flags, owned.get());
        // From here the record holds the array. Left unreleased, it would be freed at the end of
        // this method under the record's pointer.
        owned.release();
        // The record frees the parser's array even when the read is refused
        // before own_sections.
        if (section <= 3) {
            if (PGMIO_POF2_DATA* own = pgmio_pof2_data_impl(m_data)) own->adopt_section(section);
        }
    }

    // The image's shadow register has the size of the option register.
    void check_option_sizes() const {
        const std::set<int>& sections = m_data->get_sections();
        // An option register without a shadow is accepted; only a shadow brings a size to compare.
        if (sections.count(1) == 0) return;
        const uint32_t shadow = m_data->get_bitsref(1)->get_n_bytes();
        // A missing option register counts as 0 bytes, so a shadow of 32 bytes on its own is
        // refused with 32 against 0. Testing for section 0 first also avoids asking the record for
        // a section it does not have.
        const uint32_t option = sections.count(0) != 0 ? m_data->get_bitsref(0)->get_n_bytes() : 0;
        if (shadow != option) throw PGMIO_POF2_ERROR("num_option_bytes == num_shadow_option_bytes");
    }

    // Backing store for the pointers in m_files; it must not be moved or go away while those are
    // in use.
    std::string m_sld;
    std::string m_debug;
    PGMIO_POF2_SOF_FILES m_files;
    PGMIO_POF2_SOF_STRINGS m_strings;

protected:
    PGMIO_IPOF2_METADATA* m_metadata;
    PGMIO_IPOF2_DATA* m_data;
    PGMIO_IPOF2_LEGACY* m_legacy;
};

// Reads a file that carries both an image and a mask. The inherited terminator() still checks the
// option sizes and hands over files and strings. Data and mask sections are counted in separate
// records, so section 2 may appear once in each.
class PGMIO_POF2_IO::MY_IO_MASK_READER : public PGMIO_POF2_IO::MY_IO_READER {
public:
    MY_IO_MASK_READER(PGMIO_POF2_IO* io, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data, PGMIO_IPOF2_MASK* mask,
                      PGMIO_IPOF2_LEGACY* legacy)
        : MY_IO_READER(metadata, data, legacy), m_io(io), m_mask(mask) {}

    void header(const std::string& type, uint16_t version, uint32_t) override {
        check_header_type(type == "PMSF", type, version);
    }
    // Taken from the macro rather than from MY_MASK_READER, because deriving from both readers
    // would bring in a second PGMIO_POF2_DEFAULT base with its own metadata callbacks.
    POF2_MASK_CALLBACKS(m_mask)

private:
    [[maybe_unused]] PGMIO_POF2_IO* m_io;  // the IO object that made the listener
    PGMIO_IPOF2_MASK* m_mask;
};

// ---------------------------------------------------------------- operations

namespace {

// A record the caller did not ask for is read into a scratch one.
template <class T>
struct SCRATCH {
    // The record to work with, whoever owns it. The member own stays empty when the caller gave a
    // record, so only a scratch one is deleted at the end of the read.
    T* use;
    std::unique_ptr<T> own;
    template <class MAKE>
    SCRATCH(T* given, MAKE make) : use(given) {
        // The factory is called only when it is needed, so a caller's record costs no extra
        // allocation.
        if (use == nullptr) {
            own.reset(make());
            use = own.get();
        }
    }
};

}  // namespace

// With a null metadata pointer the file is still parsed and its header checked; the result is just
// thrown away.
void PGMIO_POF2_IO::read_metadata(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata) {
    SCRATCH<PGMIO_IPOF2_METADATA> meta(metadata, [this] { return create_metadata(); });
    MY_METADATA_READER reader(meta.use);
    // The full reads pass nullptr as the last argument. MY_METADATA_READER has no callbacks for
    // section data or the terminator, so only header and metadata tags may reach it.
    get_parser()->parse(path, &reader, "COMMENT_TEXT");
}

void PGMIO_POF2_IO::read(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data,
                         PGMIO_IPOF2_LEGACY* legacy) {
    SCRATCH<PGMIO_IPOF2_METADATA> meta(metadata, [this] { return create_metadata(); });
    SCRATCH<PGMIO_IPOF2_DATA> dat(data, [this] { return create_data(); });
    // Declared after the scratch records, so it is destroyed before the records it points to. The
    // other read methods keep the same order. The legacy pointer is passed on as given, null
    // included.
    MY_IO_READER reader(meta.use, dat.use, legacy);
    get_parser()->parse(path, &reader, nullptr);
}

void PGMIO_POF2_IO::read_msf(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_MASK* mask) {
    SCRATCH<PGMIO_IPOF2_METADATA> meta(metadata, [this] { return create_metadata(); });
    SCRATCH<PGMIO_IPOF2_MASK> msk(mask, [this] { return create_mask(); });
    // No legacy record is involved here, as the mask listener has no callbacks for the JTAG user
    // codes.
    MY_MASK_READER reader(meta.use, msk.use);
    get_parser()->parse(path, &reader, nullptr);
}

void PGMIO_POF2_IO::read_pmsf(const FIO_PATH& path, PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data,
                              PGMIO_IPOF2_MASK* mask, PGMIO_IPOF2_LEGACY* legacy) {
    SCRATCH<PGMIO_IPOF2_METADATA> meta(metadata, [this] { return create_metadata(); });
    SCRATCH<PGMIO_IPOF2_DATA> dat(data, [this] { return create_data(); });
    SCRATCH<PGMIO_IPOF2_MASK> msk(mask, [this] { return create_mask(); });
    MY_IO_MASK_READER reader(this, meta.use, dat.use, msk.use, legacy);
    get_parser()->parse(path, &reader, nullptr);
}

// Returns the checksum without storing it in any record; that is left to the caller. Both pointers
// must be valid, as there is no scratch record here.
uint32_t PGMIO_POF2_IO::compute_user_code(PGMIO_IPOF2_METADATA* metadata, PGMIO_IPOF2_DATA* data) {
    const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(metadata->get_device_name());
    // An unknown device name gives all ones instead of an error. The test comes before the image
    // is looked up, so in that case the data record may be without one.
    if (device == nullptr) return 0xFFFFFFFFu;
    PGMIO_POF2_DATA* own = pgmio_pof2_data_impl(data);
    const PGMIO_BITFIELD* image = own != nullptr ? own->get_image() : nullptr;
    // Reached both when the record has no implementation class behind it and when it has no image
    // yet. It is treated as a caller's mistake, not as a bad file, hence the internal error in
    // place of PGMIO_POF2_ERROR.
    if (image == nullptr) pgmio_pof2_internal_error("image != NULL", __LINE__);
    return image->compute_checksum(device, false, 0, 0);
}

#undef POF2_METADATA_CALLBACKS
#undef POF2_MASK_CALLBACKS
