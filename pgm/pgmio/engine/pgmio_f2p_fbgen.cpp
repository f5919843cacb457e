// Programmer bits of frame-generator option frames: the two settings the
// programmer hands the generator before it runs (DECOMPRESSION and the JTAG
// user code), and the correction of the error-detection clock divisor
// (option 66) of a built option frame for the Caldrith and family-15 dies
// that need it. Called by the generator bridge (PGMIO_FBGEN_PROXY) around
// the generator's run.
#include <cstdint>
#include <memory>
#include <string>

#include "devicedb/devicedb.h"
#include "devinfo/devinfo.h"
#include "partnames/partnames.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_f2p_internal.h"
#include "pgmio_fbgen_bit_access_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_msg.h"
#include "prefstore/prefstore.h"

namespace {

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool starts_with_ignoring_case(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

}  // namespace

void PGMIO_F2P::set_programmer_bits_in_fbgen(PGMIO_FBGEN_PROXY* proxy, PGM_CHAIN_ELEMENT* element,
                                             PGMIO_CCF* /*setup*/) {
    PGMIO_FBGEN_BIT_ACCESS* access = proxy->get_bit_access();
    F2P_REQUIRE(access != nullptr, "bit_access != NULL");
    // The element reads its compression flag from the image.
    const PGMIO_BITFIELD* image = element->get_bitfield();
    F2P_REQUIRE(image != nullptr, "bitfield != 0");
    const unsigned char decompression = element->compress_bitstream() ? 0 : 1;
    if (PGMIO_FBGEN_BIT_SETTING* s = proxy->new_bit_setting("OPTION_BITS", "OPTION_BITS", "DECOMPRESSION",
                                                            &decompression, 1))
        access->get_settings().push_back(s);
    const uint32_t code = image->get_jtag_user_code();
    const unsigned char code_bytes[4] = {static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8),
                                         static_cast<unsigned char>(code >> 16),
                                         static_cast<unsigned char>(code >> 24)};
    if (PGMIO_FBGEN_BIT_SETTING* s =
            proxy->new_bit_setting("OPTION_BITS", "JTAG_ID", "JTAG_ID", code_bytes, m_num_jtag_user_code_bits))
        access->get_settings().push_back(s);
}

void PGMIO_F2P::update_ed_clk_div_option(PGMIO_BIT_VECTOR* frame, PGM_CHAIN_ELEMENT* element) const {
    // The first byte of an option field of the frame; a frame without the
    // field is a broken generator description.
    auto first_byte = [&](uint32_t option) {
        uint32_t n_bits = 0;
        const std::unique_ptr<unsigned char[]> data(
            get_option_data(frame, PGMIO_PCF_OPTIONS_ENUM(option), m_cb_data_width, n_bits));
        F2P_REQUIRE(data != nullptr, "data != nullptr");
        return data[0];
    };
    const ZOD_AVOICE* device = element->get_device();
    const bool skip = cfg_is_on("PGMIO_SKIP_ED_CLK_DIV_UPDATE", false);
    const int32_t family = device->get_user_family_type();
    if (skip || (family != 51 && family != 15) || first_byte(62) != 1) return;

    const std::string die = dstr_get_debug_string(device->get_die_type());
    if (starts_with(die, "CALDRITH4ES_") || starts_with(die, "CALDRITH5ES_")) {
        const unsigned char off[4] = {};
        uint32_t n_bits = 0;
        modify_fbgen_option_frame(frame, NPCF_OB_DATA_TYPE(41), off, sizeof off, &n_bits, nullptr);
        pgmio_post(pgmio_msg_i_edcrc_disabled());
    }
    const uint32_t cur = first_byte(66);
    uint32_t code = cur;
    if (starts_with_ignoring_case(die, "CALDRITH5ES_")) return;
    if (starts_with(die, "CALDRITH5ES2") || starts_with(die, "CALDRITH4ES_")) {
        code = 2;
    } else {
        const DEV_PART_MANAGER parts;
        const DEV_PART_ENUM part = parts.get_part_enum_by_string(element->get_device_full_name());
        const std::string speed = dstr_get_debug_string(parts.get_marketing_speed_of(part, true));
        if (!speed.empty() && (speed[0] == '2' || speed[0] == '3') && cur == 0) code = 1;
    }
    if (code == cur) return;
    const unsigned char value[4] = {static_cast<unsigned char>(code), 0, 0, 0};
    uint32_t n_bits = 0;
    modify_fbgen_option_frame(frame, NPCF_OB_DATA_TYPE(45), value, sizeof value, &n_bits, nullptr);
    // Values the element cached from the old option 66 are stale now.
    element->reset_option_caches();
    pgmio_post(pgmio_msg_w_ed_clk_div_updated(cur == 0 ? 1 : static_cast<int>(2 * cur), static_cast<int>(2 * code)));
}
