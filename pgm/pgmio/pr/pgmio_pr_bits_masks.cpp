// The mask sources of the PR bitstream generator PGMIO_PR_BITS: where each
// PR mask comes from (the element's PR mask, the injected single-bit masks,
// the CRAM or ERAM area of a mask image named by a developer setting, the
// direct flow's MLAB-mode mask, the MLAB-RAM freeze mask from `ctrlbuild`),
// the reading of the PR base image and the debug dumps of masks as SRAM
// object files in the current folder.
//
// Callers: the direct flow (pgmio_pr_bits_direct.cpp) and the generator
// flow. A mask image or base image that cannot be read is the user's file:
// 210006 names it once and the getter answers null, which ends the flow.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ctrlbuild/ctrlbuild.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_format.h"
#include "pgmio_msg.h"
#include "pgmio_pofio_export.h"
#include "pgmio_pr_bits.h"
#include "pgmio_pr_mask_data_sys.h"

namespace {

const std::vector<uint8_t>* change_buffer(const PGMIO_PR_MASK& m) { return m.get_mask_buffer_ptr(); }
const std::vector<uint8_t>* eram_buffer(const PGMIO_PR_MASK& m) { return m.get_eram_mask_buffer_ptr(); }
const std::vector<uint8_t>* freeze_buffer(const PGMIO_PR_MASK& m) { return m.get_freeze_high_buffer_ptr(); }
const std::vector<uint8_t>* freeze_ram_buffer(const PGMIO_PR_MASK& m) { return m.get_freeze_ram_high_buffer_ptr(); }
const std::vector<uint8_t>* init_ram_buffer(const PGMIO_PR_MASK& m) { return m.get_initialized_block_ram_ptr(); }
const std::vector<uint8_t>* lutram_buffer(const PGMIO_PR_MASK& m) { return m.get_lutram_high_buffer_ptr(); }
const std::vector<uint8_t>* lutram_prev_buffer(const PGMIO_PR_MASK& m) {
    return m.get_lutram_prev_high_buffer_ptr();
}
const std::vector<uint8_t>* bidir_low_buffer(const PGMIO_PR_MASK& m) { return m.get_bidir_low_buffer_ptr(); }
const std::vector<uint8_t>* bidir_high_buffer(const PGMIO_PR_MASK& m) { return m.get_bidir_high_buffer_ptr(); }

}  // namespace

// ------------------------------------------------------------ getters

const std::vector<uint8_t>* PGMIO_PR_BITS::get_change_mask_array() {
    return source_mask({"mask", true, true, change_buffer}, m_pr_inject ? m_inject_mask_array : nullptr);
}

const std::vector<uint8_t>* PGMIO_PR_BITS::get_eram_mask_array() {
    return source_mask({"eram", false, true, eram_buffer}, nullptr);
}

const std::vector<uint8_t>* PGMIO_PR_BITS::get_freeze_mask_array() {
    return source_mask({"freeze", true, true, freeze_buffer}, m_pr_inject ? m_inject_freeze_mask_array : nullptr);
}

const std::vector<uint8_t>* PGMIO_PR_BITS::get_freeze_ram_mask_array() {
    return source_mask({"freeze_ram", true, true, freeze_ram_buffer}, nullptr);
}

// The generator flow keeps embedded-RAM contents in the ERAM area; the
// direct flow's devices hold them in CRAM frames, so there the mask and its
// image override are CRAM-sized.
const std::vector<uint8_t>* PGMIO_PR_BITS::get_init_ram_mask_array() {
    return source_mask({"init_ram", !m_fbgen_flow, true, init_ram_buffer}, nullptr);
}

// The direct flow uses the MLAB-mode mask it made at construction, which no
// mask image replaces.
const std::vector<uint8_t>* PGMIO_PR_BITS::get_lutram_mask_array() {
    if (m_fbgen_flow) return source_mask({"lutram", true, true, lutram_buffer}, nullptr);
    return source_mask({"lutram", true, false, nullptr}, m_mlab_mode_mask_array);
}

const std::vector<uint8_t>* PGMIO_PR_BITS::get_lutram_prev_mask_array() {
    return source_mask({"lutram_prev", true, true, lutram_prev_buffer}, nullptr);
}

const std::vector<uint8_t>* PGMIO_PR_BITS::get_bidir_low_mask_array() {
    return source_mask({"bidir_low", true, true, bidir_low_buffer}, nullptr);
}

const std::vector<uint8_t>* PGMIO_PR_BITS::get_bidir_high_mask_array() {
    return source_mask({"bidir_high", true, true, bidir_high_buffer}, nullptr);
}

// The MLAB blocks that the design uses as RAM (from `ctrlbuild`, over the
// element's CRAM) within the change mask, or the mask image that replaces
// it. Its bits must lie in the freeze mask of the non-M20K blocks: a PMSF
// whose masks disagree is refused.
std::vector<uint8_t>* PGMIO_PR_BITS::get_freeze_mlab_ram_mask_array() {
    PGMIO_PR_BITS_REQUIRE(m_element != nullptr, "m_element != 0");
    PGMIO_PR_BITS_REQUIRE(m_change_mask_array != nullptr, "m_change_mask_array != 0");
    PGMIO_PR_BITS_REQUIRE(m_non_m20k_freeze_mask_array != nullptr, "m_non_m20k_freeze_mask_array != 0");
    const PGMIO_BITFIELD* image = m_element->get_bitfield();
    PGMIO_PR_BITS_REQUIRE(image != nullptr, "bitfield != NULL");
    const ZOD_AVOICE* device = m_element->get_device();
    const uint64_t bytes = image->get_byte_size();
    if (m_change_mask_array->size() != bytes || m_non_m20k_freeze_mask_array->size() != bytes) {
        pgmio_post(pgmio_msg_e_mismatch_on_input_data_size("PMSF"));
        return nullptr;
    }

    std::unique_ptr<std::vector<uint8_t>> result;
    if (m_inject_std_mask_type == "freeze_mlab_ram") {
        result.reset(read_std_mask_sof(true));
        if (result == nullptr) return nullptr;
    } else {
        const std::unique_ptr<uint8_t[]> mlab(
            NPCF_COMMON::get_mlab_ram_freeze_mask(device->get_pcf(), image->get_base_address(), image->get_qword_bit_size()));
        if (mlab == nullptr) {
            pgmio_post(pgmio_msg_e_fail_to_update_bitstream_reason("The MLAB RAM freeze mask of " + device->get_name() +
                                                                   " could not be built."));
            return nullptr;
        }
        result = std::make_unique<std::vector<uint8_t>>(bytes);
        const uint8_t* change = m_change_mask_array->data();
        uint8_t* out = result->data();
        for (uint64_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(change[i] & mlab[i]);
    }

    const uint8_t* mlab_ram = result->data();
    const uint8_t* freeze = m_non_m20k_freeze_mask_array->data();
    uint8_t outside = 0;
    for (uint64_t i = 0; i < bytes; ++i) outside |= static_cast<uint8_t>(mlab_ram[i] & ~freeze[i]);
    if (outside != 0) {
        pgmio_post(pgmio_msg_e_fail_to_update_bitstream_reason(
            "The MLAB RAM freeze mask of " + device->get_name() + " marks bits outside the freeze mask of the PR region."));
        return nullptr;
    }
    if (m_dump_std_mask_in_sof == "all" || m_dump_std_mask_in_sof == "freeze_mlab_ram")
        dump_mask_sof(result.get(), "freeze_mlab_ram", true);
    return result.release();
}

// The mask of one key: `given` when set (an injected mask, the MLAB-mode
// mask), else the mask image when the settings name this key and the key
// may be replaced, else the PR mask's buffer; dumped when asked.
const std::vector<uint8_t>* PGMIO_PR_BITS::source_mask(const PR_MASK_SOURCE& source,
                                                       const std::vector<uint8_t>* given) {
    PGMIO_PR_BITS_REQUIRE(m_element != nullptr, "m_element != 0");
    const std::vector<uint8_t>* mask = given;
    if (mask == nullptr) {
        if (source.replaceable && m_inject_std_mask_type == source.key) {
            mask = keep_read_mask(read_std_mask_sof(source.cram));
            if (mask == nullptr) return nullptr;
        } else if (source.buffer != nullptr) {
            const PGMIO_PR_MASK* pr_mask = m_element->get_pr_mask();
            PGMIO_PR_BITS_REQUIRE(pr_mask != nullptr, "m_element->get_pr_mask() != 0");
            mask = source.buffer(*pr_mask);
        }
    }
    if (m_dump_std_mask_in_sof == "all" || m_dump_std_mask_in_sof == source.key)
        dump_mask_sof(mask, source.key, source.cram);
    PGMIO_PR_BITS_REQUIRE(mask != nullptr, "mask != 0");
    return mask;
}

const std::vector<uint8_t>* PGMIO_PR_BITS::keep_read_mask(std::vector<uint8_t>* mask) {
    if (mask == nullptr) return nullptr;
    m_read_masks.emplace_back(mask);
    return mask;
}

// ------------------------------------------------------------ mask and base images

std::vector<uint8_t>* PGMIO_PR_BITS::read_std_mask_sof(bool cram) {
    std::vector<uint8_t>* mask = read_sof_area(FIO_PATH(m_inject_std_mask_filename), cram, "Failed to open mask sof file");
    if (mask == nullptr) return nullptr;
    // The mask stands for one of the element's: an image of another size
    // would be read or written past its end.
    const PGMIO_BITFIELD* image = m_element->get_bitfield();
    PGMIO_PR_BITS_REQUIRE(image != nullptr, "bitfield != NULL");
    const uint64_t expected = cram ? image->get_byte_size() : image->get_eram_bit_size() / 8;
    if (mask->size() != expected) {
        pgmio_post(pgmio_msg_e_mismatch_on_input_data_size("SOF"));
        delete mask;
        return nullptr;
    }
    return mask;
}

std::vector<uint8_t>* PGMIO_PR_BITS::read_pr_base_sof() {
    PGMIO_PR_BITS_REQUIRE(m_element != nullptr, "m_element != 0");
    return read_sof_area(m_element->get_pr_base_sof_path(), true, "Failed to open PR base sof file");
}

// A copy of the CRAM or ERAM area of the SRAM object file at `path`, read
// for the element's device; null after 210006 (or the reader's own error)
// when the file cannot be read.
std::vector<uint8_t>* PGMIO_PR_BITS::read_sof_area(const FIO_PATH& path, bool cram, const char* failure_trace) {
    PGMIO_PR_BITS_REQUIRE(m_element != nullptr, "m_element != 0");
    PGMIO_POFIO reader(m_element->get_device(), "sof");
    PGMIO_BITFIELD* read = nullptr;
    const uint64_t errors_before = msg_error_count();
    const bool ok = reader.read_file(path, &read, nullptr, nullptr, nullptr);
    std::unique_ptr<PGMIO_BITFIELD> image(read);
    if (!ok || image == nullptr) {
        pgmio_trace(2, "%s", failure_trace);
        if (msg_error_count() == errors_before) pgmio_post_file_io_error(path.fullpath());
        return nullptr;
    }
    const uint8_t* data = cram ? image->get_base_address() : image->get_eram_base_address();
    const uint64_t bytes = cram ? image->get_byte_size() : image->get_eram_bit_size() / 8;
    if (data == nullptr) return new std::vector<uint8_t>(bytes, 0);
    return new std::vector<uint8_t>(data, data + bytes);
}

// ------------------------------------------------------------ dumps

// Writes `array` as the CRAM (or ERAM) area of a copy of the element's image,
// the other area zero, to the SRAM object file `name` (relative to the
// current folder). A developer aid: a dump that cannot be written is traced
// and nothing reaches the user.
void PGMIO_PR_BITS::dump_mask_sof(const std::vector<uint8_t>* array, const std::string& name, bool cram) {
    if (array == nullptr) return;
    PGMIO_PR_BITS_REQUIRE(m_element != nullptr, "m_element != 0");
    const PGMIO_BITFIELD* image = m_element->get_bitfield();
    PGMIO_PR_BITS_REQUIRE(image != nullptr, "bitfield != NULL");
    PGMIO_BITFIELD copy(*image, 0);

    uint8_t* cram_area = copy.get_base_address();
    const uint64_t cram_bytes = copy.get_byte_size();
    uint8_t* eram_area = copy.get_eram_base_address();
    const uint64_t eram_bytes = eram_area != nullptr ? copy.get_eram_bit_size() / 8 : 0;
    uint8_t* target = cram ? cram_area : eram_area;
    const uint64_t target_bytes = cram ? cram_bytes : eram_bytes;
    uint8_t* other = cram ? eram_area : cram_area;
    const uint64_t other_bytes = cram ? eram_bytes : cram_bytes;
    if (other != nullptr) std::memset(other, 0, other_bytes);
    if (target != nullptr) {
        const uint64_t n = std::min<uint64_t>(target_bytes, array->size());
        std::memcpy(target, array->data(), n);
        std::memset(target + n, 0, target_bytes - n);
    }

    PGMIO_POFIO writer(m_element->get_device(), "sof");
    bool written = false;
    {
        // The writer's messages stay with this dump.
        MSG_RECORDER kept_from_user;
        written = writer.write_file(FIO_PATH(name), &copy, m_element->get_device_full_name(), nullptr, nullptr,
                                    nullptr, nullptr, 0, false, false, 0);
    }
    if (!written) pgmio_trace(2, "Failed to dump mask sof file");
}
