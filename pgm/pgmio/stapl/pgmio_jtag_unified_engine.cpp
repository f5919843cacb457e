// The unified JTAG engine: construction and destruction, engine elements and
// procedures, the two masks, temporary files, copying a temporary file into
// the output, copying bits, and the readiness check of the generation
// sections.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "basekit/basekit.h"
#include "basekit/byte_order.h"
#include "basekit/no_cancel.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pathkit/pathkit.h"
#include "pgmio_bit_vector_export.h"
#include "pgmio_format.h"
#include "pgmio_jtag_unified_engine_export.h"
#include "pgmio_jtag_unified_engine_internal.h"
#include "pgmio_xml_enum_export.h"
#include "streamkit/streamkit.h"

namespace {

// The action bit of an action name; exact names only.
uint32_t action_bit(const std::string& action) {
    static const std::pair<const char*, uint32_t> k_bits[] = {
        {"CONFIGURE", 1}, {"PROGRAM", 2}, {"ERASE", 4}, {"VERIFY", 8}, {"BLANK_CHECK", 16},
    };
    for (const auto& [name, bit] : k_bits)
        if (action == name) return bit;
    return 0;
}

// k (1 to 8) bits of src from bit `bit` on, in the low bits of the result;
// reads the second byte only when the bits reach into it.
inline unsigned read_bits(const unsigned char* src, uint64_t bit, unsigned k) {
    const uint64_t byte = bit / 8;
    const unsigned shift = static_cast<unsigned>(bit % 8);
    unsigned value = src[byte] >> shift;
    if (shift + k > 8) value |= static_cast<unsigned>(src[byte + 1]) << (8 - shift);
    return value & ((1u << k) - 1u);
}

// Stores the low k bits of value at bits shift .. shift + k - 1 of *dst.
inline void merge_bits(unsigned char* dst, unsigned shift, unsigned k, unsigned value) {
    const unsigned mask = ((1u << k) - 1u) << shift;
    *dst = static_cast<unsigned char>((*dst & ~mask) | ((value << shift) & mask));
}

}  // namespace

// ---- Construction and destruction -------------------------------------------

PGMIO_JTAG_UNI_ENGINE::PGMIO_JTAG_UNI_ENGINE(std::string output_path) : m_output_path(std::move(output_path)) {}

PGMIO_JTAG_UNI_ENGINE::~PGMIO_JTAG_UNI_ENGINE() {
    for (PGMALGO_ELEMENT* element : m_algo_elements) delete element;
    m_algo_elements.clear();
    for (PGMIO_BIT_VECTOR* vector : m_bit_vectors) delete vector;
    m_bit_vectors.clear();
    for (unsigned char* buffer : m_buffers) std::free(buffer);
    m_buffers.clear();
    // A procedure here is also held by its parent, and trees share
    // procedures; the release needs no memory, as this is a destructor.
    PGMALGO_INFO_PROC::free_shared_trees(m_procs);
    m_procs.clear();
    // Temporary files that no copy step reached.
    for (const std::string& path : m_temp_files) m_side.remove(path);
}

// ---- Engine elements and procedures -----------------------------------------

uint32_t PGMIO_JTAG_UNI_ENGINE::add_jam_element(uint32_t parent, PGMALGO_ELEMENT* algo, PGMALGO_ENGINE_TYPE type,
                                                std::string object_name, std::string object_jstr,
                                                std::string action_name, std::string proc_file) {
    if (algo == nullptr) UNI_ENGINE_INTERNAL_ERROR("algo_element");
    // Checked first, so a bad parent adds nothing (not even its action bit).
    if (parent != k_no_index && parent >= m_jam_elements.size()) throw std::out_of_range("invalid vector subscript");
    PGMIO_JTAG_UNI_ENGINE_ELEMENT element(algo);
    element.m_engine_type = type;
    element.m_object_name = std::move(object_name);
    element.m_object_jstr = std::move(object_jstr);
    element.m_action_name = std::move(action_name);
    element.m_proc_file = std::move(proc_file);
    const uint32_t bit = action_bit(element.m_action_name);
    element.m_action_bits = bit;
    m_action_mask |= bit;
    const auto index = static_cast<uint32_t>(m_jam_elements.size());
    if (parent != k_no_index) {
        PGMIO_JTAG_UNI_ENGINE_ELEMENT& up = m_jam_elements[parent];
        element.m_is_child = true;
        element.m_engine_type = up.m_engine_type;
        element.m_object_name = up.m_object_name;
        element.m_object_jstr = up.m_object_jstr;
        up.m_child_indices.push_back(index);
        up.m_action_bits |= bit;
    }
    m_object_index.emplace(element.m_object_name, index);
    m_jam_elements.push_back(std::move(element));
    return index;
}

void PGMIO_JTAG_UNI_ENGINE::add_proc(PGMALGO_INFO_PROC* proc) {
    if (proc == nullptr) UNI_ENGINE_INTERNAL_ERROR("proc");
    m_procs.push_back(proc);
    m_proc_names.insert(proc->get_name());
}

// ---- Temporary files --------------------------------------------------------

std::string PGMIO_JTAG_UNI_ENGINE::get_temp_file_name(const std::string& prefix) {
    std::string path = m_side.create_file(prefix, "");
    if (!path.empty()) m_temp_files.push_back(path);
    return path;
}

bool PGMIO_JTAG_UNI_ENGINE::copy_and_remove_file(const std::string& path) {
    return read_lines_and_remove(path, [this](const std::string& line) {
        m_outfp->write(line.data(), static_cast<std::streamsize>(line.size()));
        m_outfp->put('\n');
    });
}

bool PGMIO_JTAG_UNI_ENGINE::open_temp_file(HTL_ZOFSTREAM& out, const std::string& path, bool append) {
    if (path.empty()) return false;
    const BK_FD file(m_side.open_file(path, O_WRONLY | (append ? O_APPEND : O_TRUNC)));
    // The stream writes through a copy of the descriptor.
    if (file.get() >= 0) out.open(file.get(), false);
    return out.is_open();
}

bool PGMIO_JTAG_UNI_ENGINE::read_lines_and_remove(const std::string& path,
                                                  const std::function<void(const std::string&)>& on_line) {
    if (path.empty()) return false;
    BK_FD in(m_side.open_file(path, O_RDONLY));
    if (in.get() < 0) {
        m_side.remove(path);
        return false;
    }
    bool ok = false;
    if (m_outfp != nullptr && m_outfp->good()) {
        // Lines of any length, split at '\n' as std::getline does (a last
        // line without one counts too); one flush at the end.
        std::string line;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            if (n == 0) {
                if (!line.empty()) on_line(line);
                ok = true;
                break;
            }
            for (const char* at = buffer; at < buffer + n;) {
                const char* end = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(buffer + n - at)));
                if (end == nullptr) {
                    line.append(at, static_cast<size_t>(buffer + n - at));
                    break;
                }
                line.append(at, static_cast<size_t>(end - at));
                on_line(line);
                line.clear();
                at = end + 1;
            }
        }
        m_outfp->flush();
        ok = ok && m_outfp->good();
    }
    in.close();
    m_side.remove(path);
    return ok;
}

// ---- Bits -------------------------------------------------------------------

uint64_t PGMIO_JTAG_UNI_ENGINE::copy_bits(char* dst_chars, uint64_t* dst_bit, const char* src_chars, uint64_t* src_bit,
                                          uint64_t n_bits) {
    if (n_bits == 0) return 0;
    auto* dst = reinterpret_cast<unsigned char*>(dst_chars);
    const auto* src = reinterpret_cast<const unsigned char*>(src_chars);
    uint64_t d = *dst_bit;
    uint64_t s = *src_bit;
    uint64_t left = n_bits;

    // Head: up to the next destination byte boundary.
    if (d % 8 != 0) {
        const unsigned shift = static_cast<unsigned>(d % 8);
        const auto k = static_cast<unsigned>(std::min<uint64_t>(left, 8 - shift));
        merge_bits(dst + d / 8, shift, k, read_bits(src, s, k));
        d += k;
        s += k;
        left -= k;
    }
    // Whole destination bytes: one memcpy when the source is byte-aligned
    // too, else 64-bit words of shifted source bytes.
    unsigned char* out = dst + d / 8;
    const unsigned char* in = src + s / 8;
    const auto shift = static_cast<unsigned>(s % 8);
    uint64_t whole = left / 8;
    if (shift == 0) {
        if (whole != 0) std::memcpy(out, in, whole);
    } else {
        uint64_t i = 0;
        // A word of 64 destination bits needs 9 source bytes (the ninth for
        // its top `shift` bits), all within the bits to copy.
        for (; i + 8 <= whole; i += 8) {
            const uint64_t low = gen_load_le64(in + i);
            gen_store_le64(out + i, (low >> shift) | (static_cast<uint64_t>(in[i + 8]) << (64 - shift)));
        }
        for (; i < whole; ++i)
            out[i] = static_cast<unsigned char>((in[i] >> shift) | (in[i + 1] << (8 - shift)));
    }
    d += whole * 8;
    s += whole * 8;
    left -= whole * 8;
    // Tail: the last partial byte, its other bits kept.
    if (left != 0) {
        const auto k = static_cast<unsigned>(left);
        merge_bits(dst + d / 8, 0, k, read_bits(src, s, k));
        d += k;
        s += k;
    }
    *dst_bit = d;
    *src_bit = s;
    return n_bits;
}

// ---- Generation sections --------------------------------------------------

bool PGMIO_JTAG_UNI_ENGINE::gen_ready() const {
    if (m_outfp == nullptr) UNI_ENGINE_INTERNAL_ERROR("m_outfp");
    return m_setup_ok;
}
