// Value classes that carry partial-reconfiguration (PR), strict-preservation
// and sensitivity-region masks from the object files into the bitstream
// generators and the sensitivity map.
//
// A mask is a byte vector with one bit per configuration bit of the device:
// bit k is bit k mod 8 (least significant first) of byte k / 8. Masks are
// held through owned pointers to heap-allocated byte vectors; a null pointer
// means the mask is absent. An object deletes what it owns when it is
// destroyed or when a setter replaces it; a vector handed to an adopting
// constructor or a setter belongs to the receiving object from then on.
// These objects are not copyable: no two objects may own one buffer or one
// mask.
//
//   PGMIO_PR_MASK            the ten masks a partial masked object file
//                            carries for one PR region (container reader ->
//                            chain element -> PR generators)
//   PGMIO_REGION_MASK        core and periphery mask of one strict-
//                            preservation region (region-mask files)
//   PGMIO_ASD_MASK,
//   PGMIO_ASD_DATA           sensitivity-region masks (sensitivity map)
//   PGMIO_PRESERVATION_DATA,
//   PGMIO_PR_DATA,
//   PGMIO_PR_REVISION_DATA   containers in which the assembler's output
//                            writer receives a design's regions
//
// Every member is inline, so other tools can build and read these objects
// without linking vellum's internals. Reading a required mask that is absent
// is an internal error (module "PGMIO").
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "noticer/noticer.h"
#include "pgmio_export.h"

#define PGMIO_PR_MASK_INTERNAL_ERROR(text) \
    MSG_INTERNAL_ERROR::report(text, "PGMIO", "h/pgmio_pr_mask_data_sys", __LINE__)

using PGMIO_BYTE_VECTOR = std::vector<uint8_t>;

// A named core (configuration RAM) mask; base of the region and ASD masks.
class PGMIO_EXPORT PGMIO_CORE_MASK {
public:
    virtual ~PGMIO_CORE_MASK() { delete m_core_buffer; }
    PGMIO_CORE_MASK(const PGMIO_CORE_MASK&) = delete;
    PGMIO_CORE_MASK& operator=(const PGMIO_CORE_MASK&) = delete;

    const std::string& get_name() const { return m_name; }
    PGMIO_BYTE_VECTOR* get_core_buffer_ptr() { return m_core_buffer; }
    const PGMIO_BYTE_VECTOR* get_core_buffer_ptr() const { return m_core_buffer; }

protected:
    // A deep copy of core.
    PGMIO_CORE_MASK(const std::string& name, const PGMIO_BYTE_VECTOR& core)
        : m_name(name), m_core_buffer(new PGMIO_BYTE_VECTOR(core)) {}
    // A zero-filled core mask of size bytes (present even when size is 0).
    PGMIO_CORE_MASK(const std::string& name, uint32_t size)
        : m_name(name), m_core_buffer(new PGMIO_BYTE_VECTOR(size, 0)) {}
    // Adopts core (may be null).
    PGMIO_CORE_MASK(const std::string& name, PGMIO_BYTE_VECTOR* core) : m_name(name), m_core_buffer(core) {}

    std::string m_name;
    PGMIO_BYTE_VECTOR* m_core_buffer = nullptr;
};

// The core and periphery masks of one strict-preservation region.
class PGMIO_EXPORT PGMIO_REGION_MASK : public PGMIO_CORE_MASK {
public:
    // Deep copies of both masks.
    PGMIO_REGION_MASK(const std::string& name, const PGMIO_BYTE_VECTOR& core, const PGMIO_BYTE_VECTOR& cff)
        : PGMIO_CORE_MASK(name, core), m_cff_buffer(new PGMIO_BYTE_VECTOR(cff)) {}
    // Zero-filled masks of those byte sizes.
    PGMIO_REGION_MASK(const std::string& name, uint32_t core_size, uint32_t cff_size)
        : PGMIO_CORE_MASK(name, core_size), m_cff_buffer(new PGMIO_BYTE_VECTOR(cff_size, 0)) {}
    // Adopts both pointers without copying (the container reader's form);
    // cff may be null.
    PGMIO_REGION_MASK(const std::string& name, PGMIO_BYTE_VECTOR* core, PGMIO_BYTE_VECTOR* cff)
        : PGMIO_CORE_MASK(name, core), m_cff_buffer(cff) {}
    // Deletes the periphery mask, then (base) the core mask.
    ~PGMIO_REGION_MASK() override { delete m_cff_buffer; }

    PGMIO_BYTE_VECTOR* get_cff_buffer_ptr() { return m_cff_buffer; }
    const PGMIO_BYTE_VECTOR* get_cff_buffer_ptr() const { return m_cff_buffer; }
    // Hands the periphery mask to the caller, who then owns it.
    PGMIO_BYTE_VECTOR* extract_cff_buffer_ptr() { return std::exchange(m_cff_buffer, nullptr); }

private:
    PGMIO_BYTE_VECTOR* m_cff_buffer = nullptr;
};

// The mask of one sensitivity (ASD) region.
class PGMIO_EXPORT PGMIO_ASD_MASK : public PGMIO_CORE_MASK {
public:
    // Empty name, deep copy of core.
    PGMIO_ASD_MASK(const PGMIO_BYTE_VECTOR& core, int region_id)
        : PGMIO_CORE_MASK(std::string(), core), m_region_id(region_id) {}
    // Empty name, zero-filled mask of size bytes.
    PGMIO_ASD_MASK(uint32_t size, int region_id) : PGMIO_CORE_MASK(std::string(), size), m_region_id(region_id) {}
    ~PGMIO_ASD_MASK() override = default;

    const int& get_region_id() const { return m_region_id; }

private:
    int32_t m_region_id = 0;
};

// The sensitivity-region masks of one image; owns every mask.
class PGMIO_EXPORT PGMIO_ASD_DATA {
public:
    PGMIO_ASD_DATA() = default;
    // Exactly one mask: region 1, empty name, a deep copy of data.
    explicit PGMIO_ASD_DATA(const PGMIO_BYTE_VECTOR& data) { m_asd_masks.push_back(new PGMIO_ASD_MASK(data, 1)); }
    virtual ~PGMIO_ASD_DATA() { clear(); }
    PGMIO_ASD_DATA(const PGMIO_ASD_DATA&) = delete;
    PGMIO_ASD_DATA& operator=(const PGMIO_ASD_DATA&) = delete;

    // Null without bytes; otherwise a new object made from them (one mask,
    // region 1, a deep copy), which the caller owns. Defined in
    // pgm/pgmio/image/pgmio_sensitivity_map.cpp.
    static PGMIO_ASD_DATA* create_instance_if_needed(const PGMIO_BYTE_VECTOR* bytes);

    // Deletes every mask, then empties the list.
    void clear() {
        for (PGMIO_ASD_MASK* mask : m_asd_masks) delete mask;
        m_asd_masks.clear();
    }

    // The masks, in region order; the list owns what is appended to it.
    std::vector<PGMIO_ASD_MASK*> m_asd_masks;
};

// The strict-preservation regions of a design; owns every mask. A slot may
// hold null.
class PGMIO_EXPORT PGMIO_PRESERVATION_DATA {
public:
    PGMIO_PRESERVATION_DATA() = default;
    virtual ~PGMIO_PRESERVATION_DATA() { flush_all_region_mask(); }
    PGMIO_PRESERVATION_DATA(const PGMIO_PRESERVATION_DATA&) = delete;
    PGMIO_PRESERVATION_DATA& operator=(const PGMIO_PRESERVATION_DATA&) = delete;

    // Deletes every mask and empties the list.
    void clear() {
        flush_all_region_mask();
        m_region_masks.clear();
    }

    std::vector<PGMIO_REGION_MASK*> m_region_masks;

protected:
    // Deletes every mask and nulls its slot; the list keeps its length.
    void flush_all_region_mask() {
        for (PGMIO_REGION_MASK*& mask : m_region_masks) {
            delete mask;
            mask = nullptr;
        }
    }
};

// The masks a partial masked object file carries for one PR region.
class PGMIO_EXPORT PGMIO_PR_MASK {
public:
    // Every mask absent.
    explicit PGMIO_PR_MASK(const std::string& name) : m_name(name) {}
    // Zero-filled masks of size bytes for the change mask, freeze high,
    // freeze RAM high, RAM power-down high and bidir high, one of ram_size
    // bytes for the initialised block RAM; the other four absent.
    PGMIO_PR_MASK(const std::string& name, uint32_t size, uint32_t ram_size)
        : m_name(name),
          m_array(new PGMIO_BYTE_VECTOR(size, 0)),
          m_initialized_block_ram_bits(new PGMIO_BYTE_VECTOR(ram_size, 0)),
          m_freeze_high_bits(new PGMIO_BYTE_VECTOR(size, 0)),
          m_freeze_ram_high_bits(new PGMIO_BYTE_VECTOR(size, 0)),
          m_ram_powerdown_high_bits(new PGMIO_BYTE_VECTOR(size, 0)),
          m_bidir_high_bits(new PGMIO_BYTE_VECTOR(size, 0)) {}
    // Adopts the six pointers (each may be null); the other four absent.
    PGMIO_PR_MASK(const std::string& name, PGMIO_BYTE_VECTOR* mask, PGMIO_BYTE_VECTOR* initialized_block_ram,
                  PGMIO_BYTE_VECTOR* freeze_high, PGMIO_BYTE_VECTOR* ram_powerdown_high,
                  PGMIO_BYTE_VECTOR* freeze_ram_high, PGMIO_BYTE_VECTOR* bidir_high)
        : m_name(name),
          m_array(mask),
          m_initialized_block_ram_bits(initialized_block_ram),
          m_freeze_high_bits(freeze_high),
          m_freeze_ram_high_bits(freeze_ram_high),
          m_ram_powerdown_high_bits(ram_powerdown_high),
          m_bidir_high_bits(bidir_high) {}
    ~PGMIO_PR_MASK() {
        delete m_array;
        delete m_eram_mask_bits;
        delete m_initialized_block_ram_bits;
        delete m_freeze_high_bits;
        delete m_freeze_ram_high_bits;
        delete m_ram_powerdown_high_bits;
        delete m_lutram_high_bits;
        delete m_lutram_prev_high_bits;
        delete m_bidir_high_bits;
        delete m_bidir_low_bits;
    }
    PGMIO_PR_MASK(const PGMIO_PR_MASK&) = delete;
    PGMIO_PR_MASK& operator=(const PGMIO_PR_MASK&) = delete;

    const std::string& get_name() const { return m_name; }

    // The change mask and the freeze-high mask are required: reading them
    // while absent is an internal error.
    PGMIO_BYTE_VECTOR* get_mask_buffer_ptr() {
        if (m_array == nullptr) PGMIO_PR_MASK_INTERNAL_ERROR("m_array != NULL");
        return m_array;
    }
    const PGMIO_BYTE_VECTOR* get_mask_buffer_ptr() const {
        if (m_array == nullptr) PGMIO_PR_MASK_INTERNAL_ERROR("m_array != NULL");
        return m_array;
    }
    PGMIO_BYTE_VECTOR* get_freeze_high_buffer_ptr() {
        if (m_freeze_high_bits == nullptr) PGMIO_PR_MASK_INTERNAL_ERROR("m_freeze_high_bits != NULL");
        return m_freeze_high_bits;
    }
    const PGMIO_BYTE_VECTOR* get_freeze_high_buffer_ptr() const {
        if (m_freeze_high_bits == nullptr) PGMIO_PR_MASK_INTERNAL_ERROR("m_freeze_high_bits != NULL");
        return m_freeze_high_bits;
    }
    // Whether the required masks are present, asked without stopping: a
    // masked file read without its change or freeze-high packet gives a
    // mask without it (the container writer then leaves the packet out,
    // the PR generator refuses the file).
    bool has_mask_buffer() const { return m_array != nullptr; }
    bool has_freeze_high_buffer() const { return m_freeze_high_bits != nullptr; }

    // The other masks may be absent (null).
    PGMIO_BYTE_VECTOR* get_eram_mask_buffer_ptr() { return m_eram_mask_bits; }
    const PGMIO_BYTE_VECTOR* get_eram_mask_buffer_ptr() const { return m_eram_mask_bits; }
    PGMIO_BYTE_VECTOR* get_initialized_block_ram_ptr() { return m_initialized_block_ram_bits; }
    const PGMIO_BYTE_VECTOR* get_initialized_block_ram_ptr() const { return m_initialized_block_ram_bits; }
    PGMIO_BYTE_VECTOR* get_freeze_ram_high_buffer_ptr() { return m_freeze_ram_high_bits; }
    const PGMIO_BYTE_VECTOR* get_freeze_ram_high_buffer_ptr() const { return m_freeze_ram_high_bits; }
    PGMIO_BYTE_VECTOR* get_ram_powerdown_high_buffer_ptr() { return m_ram_powerdown_high_bits; }
    const PGMIO_BYTE_VECTOR* get_ram_powerdown_high_buffer_ptr() const { return m_ram_powerdown_high_bits; }
    PGMIO_BYTE_VECTOR* get_lutram_high_buffer_ptr() { return m_lutram_high_bits; }
    const PGMIO_BYTE_VECTOR* get_lutram_high_buffer_ptr() const { return m_lutram_high_bits; }
    PGMIO_BYTE_VECTOR* get_lutram_prev_high_buffer_ptr() { return m_lutram_prev_high_bits; }
    const PGMIO_BYTE_VECTOR* get_lutram_prev_high_buffer_ptr() const { return m_lutram_prev_high_bits; }
    PGMIO_BYTE_VECTOR* get_bidir_high_buffer_ptr() { return m_bidir_high_bits; }
    const PGMIO_BYTE_VECTOR* get_bidir_high_buffer_ptr() const { return m_bidir_high_bits; }
    PGMIO_BYTE_VECTOR* get_bidir_low_buffer_ptr() { return m_bidir_low_bits; }
    const PGMIO_BYTE_VECTOR* get_bidir_low_buffer_ptr() const { return m_bidir_low_bits; }

    // Each setter deletes the mask it replaces and adopts the new pointer;
    // null makes the mask absent. Setting the pointer already held keeps it.
    void set_mask_buffer(PGMIO_BYTE_VECTOR* buffer) { replace(m_array, buffer); }
    void set_eram_mask_buffer(PGMIO_BYTE_VECTOR* buffer) { replace(m_eram_mask_bits, buffer); }
    void set_initialized_block_ram(PGMIO_BYTE_VECTOR* buffer) { replace(m_initialized_block_ram_bits, buffer); }
    void set_freeze_high_buffer(PGMIO_BYTE_VECTOR* buffer) { replace(m_freeze_high_bits, buffer); }
    void set_freeze_ram_high_buffer(PGMIO_BYTE_VECTOR* buffer) { replace(m_freeze_ram_high_bits, buffer); }
    void set_ram_powerdown_high_buffer(PGMIO_BYTE_VECTOR* buffer) { replace(m_ram_powerdown_high_bits, buffer); }
    void set_lutram_high_buffer(PGMIO_BYTE_VECTOR* buffer) { replace(m_lutram_high_bits, buffer); }
    void set_lutram_prev_high_buffer(PGMIO_BYTE_VECTOR* buffer) { replace(m_lutram_prev_high_bits, buffer); }
    void set_bidir_high_buffer(PGMIO_BYTE_VECTOR* buffer) { replace(m_bidir_high_bits, buffer); }
    void set_bidir_low_buffer(PGMIO_BYTE_VECTOR* buffer) { replace(m_bidir_low_bits, buffer); }

private:
    static void replace(PGMIO_BYTE_VECTOR*& field, PGMIO_BYTE_VECTOR* buffer) {
        if (field == buffer) return;
        delete field;
        field = buffer;
    }

    std::string m_name;
    PGMIO_BYTE_VECTOR* m_array = nullptr;
    PGMIO_BYTE_VECTOR* m_eram_mask_bits = nullptr;
    PGMIO_BYTE_VECTOR* m_initialized_block_ram_bits = nullptr;
    PGMIO_BYTE_VECTOR* m_freeze_high_bits = nullptr;
    PGMIO_BYTE_VECTOR* m_freeze_ram_high_bits = nullptr;
    PGMIO_BYTE_VECTOR* m_ram_powerdown_high_bits = nullptr;
    PGMIO_BYTE_VECTOR* m_lutram_high_bits = nullptr;
    PGMIO_BYTE_VECTOR* m_lutram_prev_high_bits = nullptr;
    PGMIO_BYTE_VECTOR* m_bidir_high_bits = nullptr;
    PGMIO_BYTE_VECTOR* m_bidir_low_bits = nullptr;
};

// Revision data carried with the PR regions of a design.
struct PGMIO_EXPORT PGMIO_PR_REVISION_DATA {
    std::string m_first_text;
    std::string m_second_text;
};

// The PR regions of a design; owns the list, every mask in it, the static
// and other masks and the revision data.
class PGMIO_EXPORT PGMIO_PR_DATA {
public:
    PGMIO_PR_DATA() = default;
    ~PGMIO_PR_DATA() {
        if (m_region_masks != nullptr) {
            for (PGMIO_PR_MASK*& mask : *m_region_masks) {
                delete mask;
                mask = nullptr;
            }
            delete m_region_masks;
        }
        delete m_static_mask;
        delete m_other_mask;
        delete m_fourth_mask;
        delete m_revision_data;
    }
    PGMIO_PR_DATA(const PGMIO_PR_DATA&) = delete;
    PGMIO_PR_DATA& operator=(const PGMIO_PR_DATA&) = delete;

    // The region masks; their absence is an internal error.
    std::vector<PGMIO_PR_MASK*>* get_region_masks() const {
        if (m_region_masks == nullptr) PGMIO_PR_MASK_INTERNAL_ERROR("mask_set != NULL");
        return m_region_masks;
    }
    // The change mask of the static mask; a missing static mask or change
    // mask is an internal error.
    PGMIO_BYTE_VECTOR* get_static_buffer_ptr() const {
        if (m_static_mask == nullptr) PGMIO_PR_MASK_INTERNAL_ERROR("static_mask != NULL");
        return m_static_mask->get_mask_buffer_ptr();
    }
    bool get_pr_regions_vertical_overlap() const { return m_pr_regions_vertical_overlap; }
    void set_pr_regions_vertical_overlap(bool overlap) { m_pr_regions_vertical_overlap = overlap; }

    // Filled by the assembler's output writer; each pointer is owned here.
    std::vector<PGMIO_PR_MASK*>* m_region_masks = nullptr;
    PGMIO_PR_MASK* m_static_mask = nullptr;
    PGMIO_PR_MASK* m_other_mask = nullptr;
    // A fourth mask, which no writer handles (the output dispatch refuses
    // data that carry one).
    PGMIO_PR_MASK* m_fourth_mask = nullptr;
    PGMIO_PR_REVISION_DATA* m_revision_data = nullptr;
    bool m_pr_regions_vertical_overlap = false;
};
