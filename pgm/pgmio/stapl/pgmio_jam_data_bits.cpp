// PGMIO_JAM: what the data generators share: the array buffer's fresh
// allocation and growth, bit appends at the buffer's index (whole bytes at a
// time through the base's bit copy), the check of a device's data-register
// capacity, the V343 declaration both flash loaders share, and the refusal
// of an input image too short for its device.
// Callers: pgmio_jam_vectors.cpp, _eeprom, _flash_cpld, _sfl, _pfl,
// _bitstream.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pgmio_chain_element_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jam_internal.h"
#include "pgmio_msg.h"
#include "prefstore/prefstore.h"

namespace {

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool PGMIO_JAM::apl_fresh_buffer(uint64_t n_bytes) {
    apl_release_buffer();
    svf_apl_buffer_index = 0;
    if (n_bytes > 0xFFFFFFFFu ||
        !apl_alloc_buffer(&svf_apl_buffer, &svf_apl_buffer_size, static_cast<unsigned int>(n_bytes))) {
        data_alloc_failed = true;
        return false;
    }
    return true;
}

bool PGMIO_JAM::apl_reserve_bits(uint64_t n_bits) {
    const uint64_t need = (svf_apl_buffer_index + n_bits + 7) / 8;
    if (need <= svf_apl_buffer_size) return true;
    if (need > 0xFFFFFFFFu ||
        !apl_alloc_buffer(&svf_apl_buffer, &svf_apl_buffer_size, static_cast<unsigned int>(need))) {
        data_alloc_failed = true;
        return false;
    }
    return true;
}

bool PGMIO_JAM::apl_append_bits(const void* source, uint64_t first, uint64_t n_bits) {
    if (n_bits == 0) return true;
    if (source == nullptr) JAM_INTERNAL_ERROR("source != NULL");
    if (!apl_reserve_bits(n_bits)) return false;
    uint64_t from = first;
    pgmio_pcf_data_copy_bits(svf_apl_buffer, &svf_apl_buffer_index, static_cast<const char*>(source), &from,
                             n_bits);
    return true;
}

bool PGMIO_JAM::apl_append_msb_first(uint64_t value, unsigned int n_bits) {
    if (n_bits > 64) JAM_INTERNAL_ERROR("n_bits <= 64");
    if (!apl_reserve_bits(n_bits)) return false;
    auto* bytes = reinterpret_cast<unsigned char*>(svf_apl_buffer);
    for (unsigned int k = n_bits; k-- > 0;) {
        const uint64_t at = svf_apl_buffer_index++;
        const unsigned char bit = static_cast<unsigned char>(1u << (at % 8));
        if ((value >> k) & 1u) bytes[at / 8] |= bit;
        else bytes[at / 8] &= static_cast<unsigned char>(~bit);
    }
    return true;
}

bool PGMIO_JAM::apl_append_fill(bool ones, uint64_t n_bits) {
    if (n_bits == 0) return true;
    if (!apl_reserve_bits(n_bits)) return false;
    auto* bytes = reinterpret_cast<unsigned char*>(svf_apl_buffer);
    uint64_t at = svf_apl_buffer_index;
    uint64_t left = n_bits;
    // Head bits up to a byte boundary, whole bytes, then the tail.
    while (left != 0 && at % 8 != 0) {
        const unsigned char bit = static_cast<unsigned char>(1u << (at % 8));
        if (ones) bytes[at / 8] |= bit;
        else bytes[at / 8] &= static_cast<unsigned char>(~bit);
        ++at;
        --left;
    }
    if (left >= 8) {
        std::memset(bytes + at / 8, ones ? 0xFF : 0x00, static_cast<size_t>(left / 8));
        at += left / 8 * 8;
        left %= 8;
    }
    while (left != 0) {
        const unsigned char bit = static_cast<unsigned char>(1u << (at % 8));
        if (ones) bytes[at / 8] |= bit;
        else bytes[at / 8] &= static_cast<unsigned char>(~bit);
        ++at;
        --left;
    }
    svf_apl_buffer_index = at;
    return true;
}

void PGMIO_JAM::check_dr_capacity(unsigned int device, uint64_t n_bits, const char* text) {
    if (device >= n_files || m_dr_data == nullptr || m_dr_data[device] == nullptr) JAM_INTERNAL_ERROR(text);
    // A writer set up without the driver's sizes (tests) has none to check.
    if (device >= m_dr_buffer_bytes.size()) return;
    if ((n_bits + 7) / 8 > m_dr_buffer_bytes[device]) JAM_INTERNAL_ERROR(text);
}

void PGMIO_JAM::declare_v343_once() {
    if (v343_declared) return;
    if (out_stream == nullptr) JAM_INTERNAL_ERROR("out_stream != NULL");
    const int value = cfg_user_ini_is_on(84) ? cfg_get_user_ini_int_value(85) : 0;
    *out_stream << "INTEGER V343 = " << value << ";\n";
    v343_declared = true;
}

bool PGMIO_JAM::refuse_input_image(PGM_CHAIN_ELEMENT* element, const std::string& reason) {
    std::string path, kind;
    if (element != nullptr) {
        path = element->get_path().fullpath();
        kind = upper(element->get_path().extension());
        if (!kind.empty() && kind.front() == '.') kind.erase(0, 1);
    }
    jam_post(pgmio_msg_e_invalid_input_file(kind, path, reason));
    return false;
}
