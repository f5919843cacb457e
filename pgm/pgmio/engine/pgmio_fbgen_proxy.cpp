// PGMIO_FBGEN_PROXY, the bridge object and the frame-generator path: the
// lifecycle, the element's bit-access record, the dispatch of
// initialize_generator, the image load into the main and the mirror
// generator, the programmer settings, the run, the feedback statistics and
// the collection of the generated blocks into the element's frame list 0.
//
// Callers: the conversion engine's frame-generator road of create_bitstream
// (pgmio_f2p_seam.cpp) and the chain element's helper images (through the
// element's seam); the settings overrides (pgmio_fbgen_proxy_overrides.cpp)
// and the image-assembler path (pgmio_fbgen_proxy_asm.cpp) are the other
// members of the class.
#include "pgmio_fbgen_proxy_export.h"

#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "bitgen/bitgen.h"
#include "devinfo/devinfo.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_fbgen_bit_access_export.h"
#include "pgmio_fbgen_proxy_internal.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"

namespace {

// Generator block kinds 4 (IOCSR) give CFF frames, 5 (CRAM) and 8 (ERAM) core
// frames; every other block travels as general frames.
PGMIO_BIT_VECTOR_TYPE frame_kind_of(uint32_t generator_kind) {
    switch (generator_kind) {
        case FBGEN_KIND_IOCSR:
            return PGMIO_CFF_FRAME;
        case FBGEN_KIND_CRAM:
        case FBGEN_KIND_ERAM:
            return PGMIO_CORE_FRAME;
        default:
            return PGMIO_GENERAL_BV_FRAME;
    }
}

// A vector of `n_bytes` bytes of that kind and block type, filled by `fill`
// (one copy, straight into the vector's own bytes).
template <class FILL>
PGMIO_BIT_VECTOR* new_frame(uint64_t n_bytes, PGMIO_BIT_VECTOR_TYPE kind, uint32_t block_type, FILL fill) {
    // A block larger than any bit count would describe nothing the engine
    // could hold; the generator never hands one out.
    FBGEN_REQUIRE(n_bytes <= UINT64_MAX / 8, "byte_size <= UINT64_MAX / 8");
    auto vector = std::make_unique<PGMIO_BIT_VECTOR>(n_bytes * 8, false, kind);
    vector->set_fbgen_block_type(block_type);
    if (n_bytes != 0) fill(vector->get_base_address());
    return vector.release();
}

}  // namespace

PGMIO_FBGEN_PROXY::PGMIO_FBGEN_PROXY(PGM_CHAIN_ELEMENT* element) : m_element(element) {}

PGMIO_FBGEN_PROXY::~PGMIO_FBGEN_PROXY() {
    delete m_generator;
    m_generator = nullptr;
}

void PGMIO_FBGEN_PROXY::init_bit_access() {
    if (m_bit_access != nullptr) return;
    FBGEN_REQUIRE(m_element != nullptr, "m_element != NULL");
    m_bit_access = new PGMIO_FBGEN_BIT_ACCESS();
    FBGEN_REQUIRE(m_bit_access != nullptr, "m_bit_access != NULL");
    // The element's set_bit_access does not free the record it replaces, and
    // nothing reads an earlier record again: its frames are being rebuilt.
    PGMIO_FBGEN_BIT_ACCESS* earlier = m_element->bit_access();
    m_element->set_bit_access(m_bit_access);
    delete earlier;
    // Values the element cached from the frames being replaced would outlive
    // them otherwise.
    m_element->reset_option_caches();
}

PGMIO_FBGEN_BIT_SETTING* PGMIO_FBGEN_PROXY::new_bit_setting(const std::string& group_name,
                                                            const std::string& block_name,
                                                            const std::string& data_name, const unsigned char* value,
                                                            uint32_t width) const {
    const size_t n_bytes = (size_t{width} + 7) / 8;
    FBGEN_REQUIRE(value != nullptr || n_bytes == 0, "data != NULL");
    auto* setting = new PGMIO_FBGEN_BIT_SETTING();
    setting->group_name = group_name;
    setting->block_name = block_name;
    setting->data_name = data_name;
    setting->value.assign(n_bytes, 0);
    if (n_bytes != 0) std::memcpy(setting->value.data(), value, n_bytes);
    setting->width = width;
    return setting;
}

bool PGMIO_FBGEN_PROXY::initialize_generator() {
    FBGEN_REQUIRE(m_element != nullptr, "m_element != NULL");
    const ZOD_AVOICE* device = m_element->get_device();
    if (device != nullptr && device->get_info()->support_ba_flow) return initialize_bitasm();

    pgmio_debug(2, "%s", "Initialize fbgen generator");
    FBGEN_IGEN_FACTORY* factory = fbgen_get_factory();
    FBGEN_REQUIRE(factory != nullptr, "f != NULL");
    m_generator = factory->create();
    FBGEN_REQUIRE(m_generator != nullptr, "m_generator != NULL");
    if (m_bit_access != nullptr) {
        FBGEN_IGEN* mirror = factory->create();
        FBGEN_REQUIRE(mirror != nullptr, "gen != NULL");
        m_bit_access->set_mirror_generator(mirror);
    }

    const std::string path = m_element->get_path().fullpath();
    if (!load_image()) {
        // Only the generator's initialize fails the load: it has no
        // description of this device.
        pgmio_post(pgmio_msg_e_unsupported_device(device->get_name()));
        return false;
    }
    if (!load_mirror_generator()) {
        pgmio_post(pgmio_msg_e_corrupted_file(path, "invalid", "the frame generator could not initialize its mirror"));
        return false;
    }
    if (!m_generator->generate()) {
        pgmio_post(pgmio_msg_e_corrupted_file(path, "invalid", "the frame generator could not generate the bitstream"));
        return false;
    }

    std::string refused;
    const bool settings_ok = apply_bit_settings(refused);
    apply_generator_feedback();
    apply_option_bit_overrides();
    apply_write_settings();

    const FBGEN_MGR_MURMEL* feedback = m_generator->get_mgr_murmel();
    FBGEN_REQUIRE(feedback != nullptr, "murmel != NULL");
    m_element->set_pr_write_count(feedback->pr_write_count);
    m_element->set_pr_read_count(feedback->pr_read_count);
    m_element->set_cram_non_d4_frame_size(feedback->cram_non_d4_frame_size);
    m_element->set_cram_pr_fail_to_write_last_frame(feedback->cram_pr_fail_to_write_last_frame);
    m_element->set_bv_list_crc_value(feedback->crc);

    if (!settings_ok) {
        pgmio_post(pgmio_msg_e_corrupted_file(path, "invalid",
                                              "the frame generator refused the programmer setting " + refused));
        return false;
    }
    collect_frames();
    return true;
}

// ------------------------------------------------------------ image load

namespace {

// The data masks of the overrides step over one image area, range first.
void mask_area(const PGMIO_FBGEN_PROXY& proxy, unsigned char* data, uint32_t n_bits, const char* data_name) {
    proxy.apply_dyn_data_range_settings(data, n_bits, "PGMIO_RANGE_MASK", data_name);
    proxy.apply_dyn_data_settings(data, n_bits, "PGMIO_RECT_MASK", data_name);
}

}  // namespace

bool PGMIO_FBGEN_PROXY::load_image() {
    const ZOD_AVOICE* device = m_element->get_device();
    FBGEN_REQUIRE(device != nullptr, "device != NULL");
    m_generator->set_family_name(device->get_family_pcf());
    m_generator->set_device_name(device->get_pcf());
    apply_generator_settings();
    // A generator without a description of this device has no block to load
    // into, and an element it cannot build for (a helper element has no
    // image yet) is refused, not an internal error.
    if (m_generator->initialize(true, false, true, nullptr, 78) != 0) return false;

    PGMIO_BITFIELD* image = m_element->get_mutable_bitfield();
    FBGEN_REQUIRE(image != nullptr, "bitfield != NULL");
    apply_eram_skip_settings();

    if (FBGEN_IBLOCK* block = m_generator->get_block("OPTION_BITS", 0); block != nullptr) {
        if (const unsigned char* reg = image->get_option_reg_base_address(); reg != nullptr) {
            block->write_data("OPTION_BITS", reg, 0, image->get_option_reg_bit_size(), 0);
            if (const unsigned char* shadow = image->get_option_reg_shadow_base_address(); shadow != nullptr)
                block->write_shadow("OPTION_BITS", shadow, image->get_option_reg_bit_size());
        }
    }
    if (FBGEN_IBLOCK* block = m_generator->get_block("IOCSR", 0); block != nullptr) {
        if (unsigned char* cff = image->get_cff_base_address(); cff != nullptr) {
            mask_area(*this, cff, image->get_cff_bit_size(), "CFF");
            block->load_image_data(FBGEN_AREA_CFF, cff, image->get_cff_bit_size(), 0);
        }
        if (unsigned char* mcu = image->get_mcu_base_address(); mcu != nullptr) {
            mask_area(*this, mcu, image->get_mcu_bit_size(), "MCU");
            block->load_image_data(FBGEN_AREA_MCU, mcu, image->get_mcu_bit_size(), 0);
        }
    }
    if (FBGEN_IBLOCK* block = m_generator->get_block("CRAM", 0); block != nullptr) {
        if (unsigned char* cram = image->get_base_address(); cram != nullptr) {
            mask_area(*this, cram, image->get_bit_size(), "CRAM");
            block->load_image_data(FBGEN_AREA_CRAM, cram, image->get_bit_size(), 0);
        }
    }
    if (FBGEN_IBLOCK* block = m_generator->get_block("ERAM", 0); block != nullptr) {
        if (unsigned char* eram = image->get_eram_base_address(); eram != nullptr) {
            mask_area(*this, eram, image->get_eram_bit_size(), "ERAM");
            block->load_image_data(FBGEN_AREA_ERAM, eram, image->get_eram_bit_size(), 0);
        }
    }
    return true;
}

bool PGMIO_FBGEN_PROXY::load_mirror_generator() {
    if (m_bit_access == nullptr) return true;
    FBGEN_IGEN* mirror = m_bit_access->get_mirror_generator();
    FBGEN_REQUIRE(mirror != nullptr, "gen != NULL");
    const ZOD_AVOICE* device = m_element->get_device();
    FBGEN_REQUIRE(device != nullptr, "device != NULL");
    mirror->set_family_name(device->get_family_pcf());
    mirror->set_device_name(device->get_pcf());
    const int code = mirror->initialize(true, true, true, nullptr, 78);
    const PGMIO_BITFIELD* image = m_element->get_bitfield();
    FBGEN_REQUIRE(image != nullptr, "bitfield != NULL");
    // Only the option bits: the mirror keeps them readable after the build.
    if (FBGEN_IBLOCK* block = mirror->get_block("OPTION_BITS", 0); block != nullptr) {
        if (const unsigned char* reg = image->get_option_reg_base_address(); reg != nullptr)
            block->write_data("OPTION_BITS", reg, 0, image->get_option_reg_bit_size(), 0);
    }
    return code == 0;
}

// ------------------------------------------------------------ programmer settings

bool PGMIO_FBGEN_PROXY::apply_bit_settings(std::string& refused) {
    if (m_bit_access == nullptr) return true;
    // A copy: the walk must not see records appended while it runs.
    const std::list<PGMIO_FBGEN_BIT_SETTING*> settings = m_bit_access->get_settings();
    std::map<std::string, bool>& registered = m_bit_access->get_block_names();
    for (const PGMIO_FBGEN_BIT_SETTING* setting : settings) {
        const unsigned char* value = setting->value.data();
        FBGEN_IBLOCK* block = m_generator->get_block(setting->group_name, 0);
        if (block == nullptr ||
            block->set_field(setting->data_name, setting->block_name, value, setting->width, 0) != 0) {
            refused = setting->data_name;
            return false;
        }
        block->commit();

        FBGEN_IGEN* mirror = m_bit_access->get_mirror_generator();
        FBGEN_REQUIRE(mirror != nullptr, "gen != NULL");
        if (registered.find(setting->group_name) == registered.end()) {
            mirror->register_block(setting->group_name);
            registered[setting->group_name] = true;
        }
        FBGEN_IBLOCK* mirror_block = mirror->get_block(setting->group_name, 0);
        FBGEN_REQUIRE(mirror_block != nullptr, "dmyBlk != NULL");
        const int code = mirror_block->set_field(setting->data_name, setting->block_name, value, setting->width, 0);
        mirror_block->commit();
        if (code != 0) {
            refused = setting->data_name;
            return false;
        }
    }
    return true;
}

// ------------------------------------------------------------ collection

void PGMIO_FBGEN_PROXY::collect_frames() {
    BV_LIST* list = m_element->get_bv_list(0);
    FBGEN_REQUIRE(list != nullptr, "bit_vector_list != NULL");
    const uint32_t n_blocks = m_generator->get_block_count();
    for (uint32_t index = 0; index < n_blocks; ++index) {
        const FBGEN_IBLOCK* block = m_generator->get_block_at(index);
        FBGEN_REQUIRE(block != nullptr, "block != NULL");
        const PGMIO_BIT_VECTOR_TYPE kind = frame_kind_of(block->get_kind());
        const uint32_t block_type = block->get_block_type();
        const uint32_t n_frames = block->get_frame_count();
        if (n_frames == 0) {
            list->push_back(new_frame(block->get_byte_size(), kind, block_type,
                                      [&](unsigned char* bytes) { block->copy_data(bytes); }));
            continue;
        }
        for (uint32_t i = 0; i < n_frames; ++i) {
            list->push_back(new_frame(block->get_frame_bytes(i), kind, block_type,
                                      [&](unsigned char* bytes) { block->copy_frame(i, bytes); }));
        }
    }

    char byte = 0;
    uint32_t n_bits = 0;
    if (m_element->get_bitstream_option_data(PGMIO_PCF_OPTIONS_ENUM(102), &byte, 1, &n_bits))
        m_element->set_fast_spi_clk(static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byte))));
    byte = 0;
    n_bits = 0;
    if (m_element->get_bitstream_option_data(PGMIO_PCF_OPTIONS_ENUM(101), &byte, 1, &n_bits) && byte == 0)
        m_element->set_ext_spi_clk(true);
}
