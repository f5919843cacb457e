// Bit-vector lists of the chain element: copies in list order and in reverse,
// the move of a list in reverse, the total bit count of a list, the
// regeneration of list 0 through the conversion engine, the image switches
// the bitstream code asks of an element, and the release of the partial-
// reconfiguration companion.
//
// generate_bv_list is reached through the element's replaceable binding
// (h/pgmio_chain_element_seam.h); its production body lives here. The
// conversion engine itself is a call of that binding too, whose production
// form reports the device as not supported until the engine is part of the
// library.
//
// Callers: chain-element creation, the helper images of secure-device-
// manager devices, the flash child setup, the conversion engine and the
// JAM/STAPL, SVF and output writers.
#include <deque>
#include <memory>
#include <new>
#include <string>

#include "devinfo/devinfo.h"
#include "noticer/noticer.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_element_seam.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_owned_push.h"

#define BV_LIST_ASSERT(condition, text) \
    do { \
        if (!(condition)) MSG_INTERNAL_ERROR::report(text, "PGMIO", "pgmio_devices", __LINE__); \
    } while (0)

namespace {

// Families whose lists start with a header vector that sizes and copies may
// leave out: WENDRALII (17), FERROW_ARM (27) and VINTRY (68).
bool is_header_skipping_family(const ZOD_AVOICE* device) {
    if (device == nullptr) return false;
    const int32_t family = static_cast<int32_t>(device->get_user_family_type());
    return family == 17 || family == 27 || family == 68;
}

// Index of the first vector a copy or size takes.
size_t first_vector(const ZOD_AVOICE* device, bool skip_header) {
    return skip_header && is_header_skipping_family(device) ? 1 : 0;
}

}  // namespace

// ------------------------------------------------------------------ copies

namespace {

// Appends to `out` copies of the vectors of `list` from `first` on, the last
// one left out with `drop_last` (the same as copying it and dropping the
// copy again), in list order or in reverse; out's own entries are kept.
void append_copies(const std::deque<PGMIO_BIT_VECTOR*>& list, std::deque<PGMIO_BIT_VECTOR*>& out, size_t first,
                   bool drop_last, bool advanced, bool reverse) {
    const size_t end = drop_last && !list.empty() ? list.size() - 1 : list.size();
    for (size_t k = first; k < end; ++k) {
        auto copy = std::make_unique<PGMIO_BIT_VECTOR>(*list[reverse ? end - 1 - (k - first) : k]);
        copy->set_advanced_family(advanced);
        pgmio_push_back_owned(out, std::move(copy));
    }
}

}  // namespace

void PGM_CHAIN_ELEMENT::copy_bv_list(std::deque<PGMIO_BIT_VECTOR*>& out, bool drop_last, bool skip_header,
                                     unsigned char index) const {
    BV_LIST_ASSERT(index < MAX_BV_LIST_COUNT, "index < MAX_BV_LIST_COUNT");
    const std::deque<PGMIO_BIT_VECTOR*>* list = m_bv_list[index];
    BV_LIST_ASSERT(list != nullptr, "bv_list != NULL");
    const bool advanced = m_device != nullptr && m_device->get_info()->advanced_family;
    append_copies(*list, out, first_vector(m_device, skip_header), drop_last, advanced, false);
}

void PGM_CHAIN_ELEMENT::copy_reverse_bv_list(std::deque<PGMIO_BIT_VECTOR*>& out, bool drop_last, bool skip_header,
                                             unsigned char index) const {
    BV_LIST_ASSERT(index < MAX_BV_LIST_COUNT, "index < MAX_BV_LIST_COUNT");
    const std::deque<PGMIO_BIT_VECTOR*>* list = m_bv_list[index];
    BV_LIST_ASSERT(list != nullptr, "bv_list != NULL");
    const bool advanced = m_device != nullptr && m_device->get_info()->advanced_family;
    append_copies(*list, out, first_vector(m_device, skip_header), drop_last, advanced, true);
}

void PGM_CHAIN_ELEMENT::take_reverse_bv_list(std::deque<PGMIO_BIT_VECTOR*>& out, unsigned char index) {
    BV_LIST_ASSERT(index < MAX_BV_LIST_COUNT, "index < MAX_BV_LIST_COUNT");
    std::deque<PGMIO_BIT_VECTOR*>* list = m_bv_list[index];
    BV_LIST_ASSERT(list != nullptr, "bv_list != NULL");
    const bool advanced = m_device != nullptr && m_device->get_info()->advanced_family;
    // Each vector leaves this list once `out` holds it: an `out` that cannot
    // grow (std::bad_alloc) leaves every vector in exactly one of the two.
    while (!list->empty()) {
        list->back()->set_advanced_family(advanced);
        out.push_back(list->back());
        list->pop_back();
    }
    // The deque's own blocks go too, not only its entries. The new deque
    // the swap takes memory for may throw: the list is empty by then, so
    // every vector is out's and the failure passes on as any other.
    std::deque<PGMIO_BIT_VECTOR*>().swap(*list);
}

// -------------------------------------------------------------------- size

uint64_t PGM_CHAIN_ELEMENT::get_bitstream_size(bool skip_header, unsigned char index) const {
    BV_LIST_ASSERT(index < MAX_BV_LIST_COUNT, "index < MAX_BV_LIST_COUNT");
    const std::deque<PGMIO_BIT_VECTOR*>* list = m_bv_list[index];
    if (list == nullptr) return 0;
    const size_t first = index == 0 ? first_vector(m_device, skip_header) : 0;
    uint64_t sum = 0;
    for (size_t i = first; i < list->size(); ++i) sum += (*list)[i]->get_bit_size();
    return sum;
}

void PGM_CHAIN_ELEMENT::dump_bv_list(unsigned char /*index*/) const {}

// -------------------------------------------------------------- switches

bool PGM_CHAIN_ELEMENT::compress_bitstream() const {
    BV_LIST_ASSERT(m_bitfield != nullptr, "m_bitfield != 0");
    return m_bitfield->is_on_chip_cmp();
}

bool PGM_CHAIN_ELEMENT::decompress_pr_bitstream() const {
    BV_LIST_ASSERT(m_bitfield != nullptr, "m_bitfield != 0");
    return m_bitfield->is_dcmp_during_pr();
}

bool PGM_CHAIN_ELEMENT::decrypt_pr_bitstream() const {
    BV_LIST_ASSERT(m_bitfield != nullptr, "m_bitfield != 0");
    return m_bitfield->is_decrypt_during_pr();
}

void PGM_CHAIN_ELEMENT::delete_pr_element() {
    delete m_pr_element;
    m_pr_element = nullptr;
}

// ------------------------------------------------------------ generation

bool pgmio_seam_production_generate_bv_list(PGM_CHAIN_ELEMENT* element, bool create_pgm_bitstream) {
    BV_LIST_ASSERT(element != nullptr, "element != NULL");
    const PGMIO_BITFIELD* image = element->m_bitfield;
    if (image == nullptr || image->get_jam_buffer() != nullptr) return true;
    const ZOD_AVOICE* device = element->m_device;
    BV_LIST_ASSERT(device != nullptr, "m_device != NULL");
    if (!device->get_info()->support_legacy_f2p && !device->get_fbgen_flow()) return true;

    element->init_bv_list(0);
    const auto& engine = pgmio_chain_element_seam().f2p_create_bitstream;
    const std::string name = element->get_user_display_name();
    const PGMIO_CONFIG_SCHEME mode = element->get_bitstream_mode();
    return engine ? engine(element, device, name, create_pgm_bitstream, mode)
                  : pgmio_seam_production_f2p_create_bitstream(element, device, name, create_pgm_bitstream, mode);
}

#undef BV_LIST_ASSERT
