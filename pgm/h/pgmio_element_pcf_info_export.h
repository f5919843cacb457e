// PGMIO_PCF_INFO: the programming-control view of one chain element, and
// PGMIO_PCF_MAPPED_DATA, the array map of one programming-control record.
//
// The chain element creates its info (empty) with itself, replaces it through
// set_pcf_info and deletes it. The info refers to the device's programming-
// control records (not owned; they belong to the device's record cache) and
// owns the mapped data (one entry per record) and the JEDEC buffer.
//
// The info is not copyable: it owns its map and buffer, and a copy sharing
// them would free them twice.
//
// Members are defined in pgm/pgmio/chain/pgmio_element_pcf_info.cpp (destruction
// and release of the map) and pgm/pgmio/chain/pgmio_element_pcf_tree.cpp (tree,
// array map, JEDEC mapping, header reader).
//
// Callers: the chain element (create_pcf_tree), the JTAG and SVF writers and
// the flash image builder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pathkit/pathkit.h"
#include "pgmio_enums.h"
#include "pgmio_export.h"

class PGMIO_PCF_FILE_INFO;
class PGMIO_BITFIELD;
class ZOD_AVOICE;
class FIO_BIN_IFILE;

// One node of a mapped record: a column of the array, or one column of a
// listed field. The four cell arrays (A values, B second array, C used-bit
// masks, D data-bit masks) hold one 32-bit cell per row and share one
// allocation; a node without cells has none.
struct PGMIO_PCF_NODE {
    uint32_t start = 0;  // column node: first row held; list node: its column
    uint32_t count = 0;  // column node: rows; list node: the field's start row
    uint32_t third = 0;  // column node: data rows; list node: the field's row count
    uint32_t n_cells = 0;
    std::vector<uint32_t> cells;  // A, B, C, D in turn, n_cells each

    // Gives the node n zero cells in each array (A filled with `a_fill`).
    void allocate(uint32_t n, uint32_t a_fill) {
        n_cells = n;
        cells.assign(size_t{n} * 4, 0);
        if (a_fill != 0) std::fill(cells.begin(), cells.begin() + n, a_fill);
    }
    bool has_cells() const { return n_cells != 0; }
    uint32_t* a() { return cells.data(); }
    uint32_t* b() { return cells.data() + n_cells; }
    uint32_t* c() { return cells.data() + size_t{n_cells} * 2; }
    uint32_t* d() { return cells.data() + size_t{n_cells} * 3; }
    const uint32_t* a() const { return cells.data(); }
    const uint32_t* b() const { return cells.data() + n_cells; }
    const uint32_t* c() const { return cells.data() + size_t{n_cells} * 2; }
    const uint32_t* d() const { return cells.data() + size_t{n_cells} * 3; }
};

// The array map of one programming-control record.
class PGMIO_EXPORT PGMIO_PCF_MAPPED_DATA {
public:
    explicit PGMIO_PCF_MAPPED_DATA(const PGMIO_PCF_FILE_INFO* record) : m_record(record) {}
    // Owned by its info's list; never copied.
    PGMIO_PCF_MAPPED_DATA(const PGMIO_PCF_MAPPED_DATA&) = delete;
    PGMIO_PCF_MAPPED_DATA& operator=(const PGMIO_PCF_MAPPED_DATA&) = delete;

    const PGMIO_PCF_FILE_INFO* get_record() const { return m_record; }
    std::vector<PGMIO_PCF_NODE> get_columns() const { return m_columns; }

    const PGMIO_PCF_FILE_INFO* m_record = nullptr;  // not owned
    uint32_t m_part_type = 0;
    uint32_t m_record_index = 0;
    bool m_built = false;
    std::vector<PGMIO_PCF_NODE> m_list1;
    uint32_t m_n_list1 = 0;
    std::vector<PGMIO_PCF_NODE> m_list2;
    uint32_t m_n_list2 = 0;
    std::vector<PGMIO_PCF_NODE> m_list3;
    uint32_t m_n_list3 = 0;
    std::vector<PGMIO_PCF_NODE> m_columns;
    uint32_t m_n_columns = 0;
    uint32_t m_n_data_cells = 0;
};

// The image bits a record's JEDEC map leaves out of its array (see
// pgmio_jedec_map_misses): how many, the lowest of them, and the JEDEC bit
// count the map loads.
struct PGMIO_JEDEC_MAP_MISSES {
    static constexpr size_t k_listed = 8;
    uint64_t count = 0;
    std::vector<uint64_t> first;  // the lowest missed bits, at most k_listed
    uint32_t jedec_bits = 0;
};

// Which of image bits 0 to image_bits - 1 the record's JEDEC entries, as the
// info loads an image (part type `part_type` for the part-specific map), do
// not put into a data bit of the record's array (a bit of a data field's
// mask, exception cells excluded) that keeps it: bits past the JEDEC bit
// count, bits an entry sends nowhere or into a bit that carries no data,
// and bits that a later image bit overwrites. A device whose map misses a
// bit programs the same array for two designs that differ only there.
// Control data the map stops on stops here too (internal error, or
// std::out_of_range for a column beyond the map). Caller: the
// device-database builder's check of every record its JTAG writers program
// through the map.
PGMIO_EXPORT PGMIO_JEDEC_MAP_MISSES pgmio_jedec_map_misses(const PGMIO_PCF_FILE_INFO& record, uint32_t part_type,
                                                           uint64_t image_bits);

class PGMIO_EXPORT PGMIO_PCF_INFO {
public:
    PGMIO_PCF_INFO() = default;
    PGMIO_PCF_INFO(const PGMIO_PCF_INFO& other) = delete;
    PGMIO_PCF_INFO& operator=(const PGMIO_PCF_INFO& other) = delete;
    // Releases the JEDEC buffer and the mapped data (entries last first, then
    // the list); the record list is not touched.
    ~PGMIO_PCF_INFO();

    FIO_PATH& get_pof_filename() { return m_pof_filename; }
    void set_pof_filename(const FIO_PATH& path) { m_pof_filename = path; }
    FIO_PATH& get_control_filename() { return m_control_filename; }
    const std::vector<PGMIO_PCF_FILE_INFO*>* get_tree() const { return m_tree; }
    std::vector<PGMIO_PCF_MAPPED_DATA*>* get_mapped_tree() const { return m_mapped_tree; }
    unsigned char* get_jed_buf() const { return m_jed_buf; }
    unsigned int get_jed_bits_size() const { return m_jed_bits_size; }
    // Sets the JEDEC bit count and the byte count (bits / 8 + 1); the buffer
    // is not reallocated.
    void set_jed_bits_size(unsigned int n_bits) {
        m_jed_bits_size = n_bits;
        m_jed_bytes_size = n_bits / 8 + 1;
    }
    unsigned int get_jed_bytes_size() const { return m_jed_bytes_size; }
    unsigned int get_n_trees() const { return m_n_trees; }
    DEV_DEVICE_ENUM get_part_type() const { return m_part_type; }
    void set_part_type(DEV_DEVICE_ENUM type) { m_part_type = type; }
    unsigned int get_device_tree() const { return m_device_tree; }
    void set_device_tree(unsigned int index) { m_device_tree = index; }
    std::string get_jtag_device_name() const { return m_jtag_device_name; }
    void set_jtag_device_name(const std::string& name) { m_jtag_device_name = name; }
    bool is_pcf_available() const { return m_pcf_available; }
    void pcf_available(bool available) { m_pcf_available = available; }
    bool is_obj_security() const { return m_security != 0; }
    void set_obj_security(unsigned short security) { m_security = security; }
    bool is_obj_loaded() const { return m_obj_loaded; }
    void set_obj_loaded(bool loaded) { m_obj_loaded = loaded; }
    short get_header_version() const { return m_header_version; }

    // ---- Tree and array map (pgmio_element_pcf_tree.cpp)
    // Finds the device's programming-control records (the control file's
    // name becomes the device's lower-cased programming-control name) and,
    // for a programmable device, builds the array map and loads the image's
    // bytes into it. A device whose records the database does not hold
    // posts EPGMIO_UNSUPPORTED_DEVICE and answers false; ASC and KOVAR_CFI
    // devices get the record list and no map. `name` is not used.
    bool generate_tree(const PGMIO_BITFIELD* image, const ZOD_AVOICE* device, std::string name);
    // The same without data: for a programmable device the map is built and
    // left empty.
    bool generate_tree(const ZOD_AVOICE* device);
    // Builds the mapped data of every record and the JEDEC buffer from the
    // first record (replacing what an earlier build made). True.
    bool examine_control_file();
    bool load_control_file();
    // Copies programming data into the JEDEC buffer from byte bit_offset / 8
    // on (never past the buffer) and loads the buffer into the first
    // record's array. Without buffer, map or bytes nothing is copied or
    // loaded. True.
    bool init_prog_data(const unsigned char* bytes, unsigned int bit_offset, uint64_t bit_count);
    // Makes every record's array agree with record `index`'s (read back into
    // the JEDEC buffer, then loaded into the others). An index outside the
    // mapped data throws std::out_of_range; nothing happens for a device
    // that is not programmable.
    void svf_update_tree(unsigned int index);
    // Reads the six type bytes (dropped) and the 16-bit version of a ".pcf"
    // header into the header version.
    void read_file_header(FIO_BIN_IFILE file);

private:
    // Frees the JEDEC buffer (capacity 0) and the mapped data (entries last
    // first, then the list); used by the destructor and a rebuild.
    void release_map();

    FIO_PATH m_pof_filename{};
    FIO_PATH m_control_filename{};
    const std::vector<PGMIO_PCF_FILE_INFO*>* m_tree = nullptr;  // not owned
    std::vector<PGMIO_PCF_MAPPED_DATA*>* m_mapped_tree = nullptr;  // owned with its entries
    unsigned char* m_jed_buf = nullptr;                           // owned (array)
    unsigned int m_jed_buf_capacity = 0;  // bytes allocated in m_jed_buf
    unsigned int m_spare1 = 0;
    unsigned int m_jed_bits_size = 0;
    unsigned int m_jed_bytes_size = 0;
    unsigned int m_n_trees = 0;
    unsigned int m_pass_through = 0;
    short m_header_version = 0;
    DEV_DEVICE_ENUM m_part_type{};
    unsigned int m_device_tree = 0;
    std::string m_jtag_device_name{};
    unsigned int m_spare2 = 0;
    bool m_pcf_available = false;
    unsigned short m_security = 0;
    bool m_obj_loaded = false;
};
