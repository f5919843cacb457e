// The sensitivity map of an SRAM object file: the masks of the design's
// sensitivity (ASD) regions, as the SENSITIVITY_MAP packet stores them, held
// with the image's device.
//
// The container reader builds a map from the packet's bytes and the device
// name; the container writer takes the bytes back from the map's data object
// (get_data()->get_region_mask_copy(0), a new vector the writer deletes).
// The chain element owns the map.
//
// A map keeps the device it was given by name (null when the device index
// does not know the name) and that device's sensitivity definition, loaded
// from the device database (null when it has none). Maps are not copyable.
//
// The object model's sensitivity writer uses the rest: map data bound to the
// model's sensitivity records (PGMIO_SENSITIVITY_MAP_DATA_NPCF), the image
// CRC and the ".smh" file writer. It loads the device's definition through
// PGMIO_SENSITIVITY_DEFINITION_NPCF::load_definition and fills the map data
// through the definition's create_asd_data (pgmio_sensitivity_export.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pgmio_export.h"

class ZOD_AVOICE;
class PGMIO_ASD_DATA;
class PGMIO_SENSITIVITY_DEFINITION;
class PGMIO_SENSITIVITY_RECT;
class PGMIO_IPOF2_SENSITIVITY_DATA;
class FIO_PATH;

// The working store of one image's sensitivity data. Polymorphic; the
// caller of a factory owns the object and deletes it through the virtual
// destructor.
//
// It holds one use map per ASD region (the kinds' get_region_use_map) and,
// once allocate_region_maps has run, one sensitivity map per numbered
// ("expanded") region, which the scheme's expansion fills rectangle by
// rectangle; every combination of regions that shares a sensitive bit gets a
// small tag (register_regions_mask, finalize_tags). Maps are bit arrays of
// rows x cols bits, bit (row, col) at col + row x cols, least significant
// bit first; the sensitivity maps are zeroed lazily (heapkit areas) and
// padded to whole 64-bit words.
//
// The finished sensitivity data (m_smh_bytes, m_smh_size) is owned by the
// object and released with it; it stays null until something fills it.
// The implementation of the tags, maps, statistics, debug images and check
// points is pgm/pgmio/seu/pgmio_sensitivity_data.cpp.
class PGMIO_EXPORT PGMIO_SENSITIVITY_MAP_DATA {
public:
    PGMIO_SENSITIVITY_MAP_DATA() = default;
    PGMIO_SENSITIVITY_MAP_DATA(const PGMIO_SENSITIVITY_MAP_DATA&) = delete;
    PGMIO_SENSITIVITY_MAP_DATA& operator=(const PGMIO_SENSITIVITY_MAP_DATA&) = delete;
    // Releases the sensitivity data and the sensitivity maps.
    virtual ~PGMIO_SENSITIVITY_MAP_DATA();
    // A new byte vector (the caller owns it) holding a copy of the mask
    // bytes of region i. An index past the regions throws std::out_of_range.
    virtual std::vector<uint8_t>* get_region_mask_copy(uint32_t region) const = 0;
    // The tag of one configuration bit, given as (data bit, frame): row and
    // column for this kind (frames are columns). 0 for a bit sensitive in no
    // region or in a combination never registered. Internal error without
    // expanded regions.
    virtual uint32_t get_bit_tag(uint32_t a, uint32_t b) const;
    // Whether frames run along the grid's rows (data bit a of frame b is
    // bit a + b x cols) rather than its columns (bit b + a x cols), as
    // get_bit_tag reads them.
    virtual bool frames_are_rows() const { return false; }
    // Stores the grid of rows x cols configuration bits; badd_row (frames
    // run along rows) is kept by the kinds that support it.
    virtual void set_dimensions(uint32_t rows, uint32_t cols, bool badd_row);
    // Whether the use map of the ASD region behind expanded region `region`
    // has a set bit inside the rectangle (bounds inclusive).
    virtual bool has_used_bit_in_rect(uint32_t region, const PGMIO_SENSITIVITY_RECT& rect) const;
    // Sets the rectangle's bits in sensitivity map `region`, leaving out the
    // frames that `frame_map` gives 0xFFFFFFFF; newly set bits are counted
    // and, with `mark_frames`, their frames marked.
    virtual void mark_rect_sensitive(uint32_t region, const PGMIO_SENSITIVITY_RECT& rect,
                                     const std::vector<uint32_t>& frame_map, bool mark_frames);
    // The number of regions, the use-map bytes of region i and its region
    // number.
    virtual uint32_t get_num_regions() const = 0;
    virtual const uint8_t* get_region_use_map(uint32_t region) const = 0;
    virtual uint32_t get_region_id(uint32_t region) const = 0;

    // Gives every region numbered 1 to 16 a zeroed sensitivity map and
    // returns how many it gave (0 with 18909 posted when there are more than
    // 16 numbered regions or a region number outside 1..16); clears the tag
    // table and `frame_count` marked frames. A second call starts over.
    uint32_t allocate_region_maps(uint32_t frame_count);
    // Gives the combination `mask` (bit i: expanded region i) the next tag
    // unless it has one; 0 is an internal error.
    void register_regions_mask(uint32_t mask);
    // Registers the all-regions combination and sets the tag width (1, 2, 4
    // or 8 bits); false with 18565 posted when more than 255 tags exist.
    bool finalize_tags();
    // The region numbers (bit n - 1 for region n) of the lowest combination
    // carrying `tag`; 0 when none does.
    uint32_t get_regions_of_tag(uint32_t tag) const;
    // Posts the share of sensitive bits among `total_bits` (210110 for one
    // region, else 11715 with one 11626 per region), with traces.
    void report_statistics(uint64_t total_bits) const;
    // Writes the use maps ("asd_use_map.<n>.img", numbered regions only with
    // `only_numbered`) and the sensitivity maps ("asd_sensistivity_map.<n>.img")
    // into the current folder as test images; false after the first failed
    // write, which ends the dump.
    bool dump_debug_images(const ZOD_AVOICE* device, bool only_numbered) const;
    // With the setting "pgmio_asd_generate_test_data" holding a count N,
    // writes up to N random check points per region into
    // "asd_check_points.txt" in the current folder: "(a,b) region", (row,
    // col) when `horizontal`, else (col, row).
    void generate_test_data(bool horizontal) const;

    // Takes over a new[] buffer as the finished sensitivity data, releasing
    // the earlier one.
    void set_smh_bytes(uint8_t* bytes, uint32_t size);
    const uint8_t* get_smh_bytes() const { return m_smh_bytes; }
    uint32_t get_smh_size() const { return m_smh_size; }
    uint32_t get_rows() const { return m_rows; }
    uint32_t get_cols() const { return m_cols; }

    uint32_t get_expand_regions() const { return m_expand_regions; }
    uint32_t get_bit_tag_size() const { return m_bit_tag_size; }
    // The highest tag handed out (0 before any).
    uint32_t get_max_tag() const { return static_cast<uint32_t>(m_next_tag - 1); }
    const std::vector<uint32_t>& get_mask_tags() const { return m_mask_tags; }
    // Sensitivity map of expanded region i: whole 64-bit words covering
    // rows x cols bits, bits past the grid zero.
    const uint64_t* get_region_map(uint32_t i) const { return m_region_maps.at(i); }
    uint64_t get_region_bit_count(uint32_t i) const { return m_region_bit_counts.at(i); }
    uint32_t get_region_index(uint32_t i) const { return m_region_index.at(i); }
    const std::vector<bool>& get_marked_frames() const { return m_marked_frames; }

protected:
    // Bits readable in the use map of ASD region i (the grid by default).
    virtual uint64_t region_use_map_bits(uint32_t region) const;
    // The rectangle walk shared by both kinds; frames are rows or columns.
    bool used_bit_in_rect(uint32_t region, const PGMIO_SENSITIVITY_RECT& rect) const;
    void mark_rect(uint32_t region, const PGMIO_SENSITIVITY_RECT& rect, const std::vector<uint32_t>& frame_map,
                   bool mark_frames, bool frames_are_rows);
    uint32_t tag_of_bit(uint64_t k) const;
    void require_expanded() const;
    void release_region_maps();

    uint8_t* m_smh_bytes = nullptr;
    uint32_t m_smh_size = 0;
    std::vector<uint32_t> m_mask_tags;
    int32_t m_next_tag = 1;
    uint32_t m_bit_tag_size = 1;
    uint32_t m_rows = 0;
    uint32_t m_cols = 0;
    uint32_t m_expand_regions = 0;
    std::vector<uint64_t*> m_region_maps;
    std::vector<uint64_t> m_region_bit_counts;
    std::vector<uint32_t> m_region_index;
    std::vector<bool> m_marked_frames;
    // Per expanded region, made at its first rectangle query: bit w is set
    // when 64-bit word w of its use map has a set bit.
    mutable std::vector<std::vector<uint64_t>> m_use_words;
};

// Map data whose regions come from region masks read from SRAM object files.
class PGMIO_EXPORT PGMIO_SENSITIVITY_MAP_DATA_PCF : public PGMIO_SENSITIVITY_MAP_DATA {
public:
    // Takes ownership of asd_data (not null).
    explicit PGMIO_SENSITIVITY_MAP_DATA_PCF(PGMIO_ASD_DATA* asd_data);
    // Deletes the region masks.
    ~PGMIO_SENSITIVITY_MAP_DATA_PCF() override;
    std::vector<uint8_t>* get_region_mask_copy(uint32_t region) const override;
    // Indexes past the mask list throw std::out_of_range.
    uint32_t get_num_regions() const override;
    const uint8_t* get_region_use_map(uint32_t region) const override;
    uint32_t get_region_id(uint32_t region) const override;

    const PGMIO_ASD_DATA* get_asd_data() const { return m_asd_data; }

protected:
    // The mask's own length: masks come from files and may be short.
    uint64_t region_use_map_bits(uint32_t region) const override;

private:
    PGMIO_ASD_DATA* m_asd_data = nullptr;
};

// A new map data holding one region (number 1) made from a copy of the
// bytes; null when allocation fails. The caller owns it.
PGMIO_SENSITIVITY_MAP_DATA* pgmio_create_sensitivity_map_data_pcf(const std::vector<uint8_t>& bytes);
// A new map data that takes ownership of asd_data (not null); null when
// allocation fails, in which case asd_data is deleted.
PGMIO_SENSITIVITY_MAP_DATA* pgmio_create_sensitivity_map_data_pcf(PGMIO_ASD_DATA* asd_data);

// Map data whose regions are the masks of the object model's sensitivity
// records (not owned; they must outlive the map data): region i is mask i,
// its use map the mask's CRAM bytes and its number the mask's id. Frames run
// along rows unless set_dimensions says otherwise.
class PGMIO_EXPORT PGMIO_SENSITIVITY_MAP_DATA_NPCF : public PGMIO_SENSITIVITY_MAP_DATA {
public:
    explicit PGMIO_SENSITIVITY_MAP_DATA_NPCF(PGMIO_IPOF2_SENSITIVITY_DATA* pof2_data) : m_pof2_data(pof2_data) {}
    // Leaves the sensitivity records alone.
    ~PGMIO_SENSITIVITY_MAP_DATA_NPCF() override = default;
    // Not supported for this kind: internal error "Should not reach here".
    std::vector<uint8_t>* get_region_mask_copy(uint32_t region) const override;
    // (column, row): frames are rows. Also requires frames along rows
    // (internal error otherwise), as do the two rectangle operations.
    uint32_t get_bit_tag(uint32_t a, uint32_t b) const override;
    bool frames_are_rows() const override;
    bool has_used_bit_in_rect(uint32_t region, const PGMIO_SENSITIVITY_RECT& rect) const override;
    void mark_rect_sensitive(uint32_t region, const PGMIO_SENSITIVITY_RECT& rect,
                             const std::vector<uint32_t>& frame_map, bool mark_frames) override;
    // Requires mask 0 to have the grid's shape: add bits = (badd_row ? rows :
    // cols) and data bits = (badd_row ? cols : rows) (internal errors).
    void set_dimensions(uint32_t rows, uint32_t cols, bool badd_row) override;
    uint32_t get_num_regions() const override;
    const uint8_t* get_region_use_map(uint32_t region) const override;
    uint32_t get_region_id(uint32_t region) const override;

    PGMIO_IPOF2_SENSITIVITY_DATA* get_pof2_data() const { return m_pof2_data; }
    bool get_badd_row() const { return m_badd_row; }

private:
    PGMIO_IPOF2_SENSITIVITY_DATA* m_pof2_data = nullptr;
    bool m_badd_row = true;
};

// A new NPCF map data bound to the sensitivity records; null when
// allocation fails. The caller owns it.
PGMIO_EXPORT PGMIO_SENSITIVITY_MAP_DATA* pgmio_create_sensitivity_map_data_npcf(
    PGMIO_IPOF2_SENSITIVITY_DATA* sensitivity_data);

// The CRC of the image that goes into the sensitivity data: the
// least-significant-bit-first CRC-32 with the reflected polynomial
// 0xC8DF352F, register starting at 0, no final XOR, over the first
// bit_count bits of data (bit 0 of byte 0 first); progshared's
// PROGSHARED::lsb_calculate_crc32 (data, 0, bit_count, 0, 0xC8DF352F,
// false, true).
PGMIO_EXPORT uint32_t pgmio_sensitivity_crc32(const uint8_t* data, uint64_t bit_count);

// Writes byte_count bytes as a hexadecimal-record file at `path` with its
// extension replaced by ".smh", counting addresses up from the options'
// default start address, with an end record. A null `bytes` writes nothing.
// False (with the message posted) when the file could not be written.
PGMIO_EXPORT bool pgmio_write_smh_hex_file(const FIO_PATH& path, const uint8_t* bytes, uint32_t byte_count);

class PGMIO_EXPORT PGMIO_SENSITIVITY_MAP {
public:
    // A map of the bytes (copied), with no device and no definition.
    explicit PGMIO_SENSITIVITY_MAP(const std::vector<uint8_t>& bytes);
    // A map holding the ASD data (taken over), with no device and no
    // definition; no map data when asd_data is null.
    explicit PGMIO_SENSITIVITY_MAP(PGMIO_ASD_DATA* asd_data);
    // A map of the bytes (copied; the caller keeps its vector), with no
    // device, then set_device_name(device_name).
    PGMIO_SENSITIVITY_MAP(const std::vector<uint8_t>& bytes, const std::string& device_name);
    // Deletes the map data, then the definition.
    ~PGMIO_SENSITIVITY_MAP();
    PGMIO_SENSITIVITY_MAP(const PGMIO_SENSITIVITY_MAP&) = delete;
    PGMIO_SENSITIVITY_MAP& operator=(const PGMIO_SENSITIVITY_MAP&) = delete;

    // Looks the device up in the device index and keeps it (null when the
    // name is unknown), drops the current definition and loads the device's
    // _PCF definition (none for an unknown device or one without a ".seu"
    // segment of that kind). A damaged definition posts the archive's
    // message and leaves the map without definition.
    void set_device_name(const std::string& device_name);

    PGMIO_SENSITIVITY_MAP_DATA* get_data() const { return m_data; }
    const ZOD_AVOICE* get_device() const { return m_device; }
    // The sensitivity definition (null when the map has none).
    PGMIO_SENSITIVITY_DEFINITION* get_definition() const { return m_definition; }

private:
    const ZOD_AVOICE* m_device = nullptr;
    PGMIO_SENSITIVITY_DEFINITION* m_definition = nullptr;
    PGMIO_SENSITIVITY_MAP_DATA* m_data = nullptr;
};
