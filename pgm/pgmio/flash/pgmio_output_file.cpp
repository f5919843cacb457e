// The finished-or-nothing output file of the flash room's writers
// (pgmio_output_file.h).
#include "pgmio_output_file.h"

PGMIO_OUTPUT_FILE::PGMIO_OUTPUT_FILE(const std::string& full_path, bool compress, int mode)
    : m_temp(full_path, mode), m_stream(nullptr, std::ios_base::out) {
    if (m_temp.fd() < 0) return;
    m_stream.open(m_temp.fd(), compress);
    m_open = m_stream.good();
}

bool PGMIO_OUTPUT_FILE::write(const void* data, uint64_t n) {
    // Large buffers go in pieces of 1 MiB. The kernel gives a write's bytes
    // page-cache blocks as large as the write allows: a write of 2 MiB or
    // more takes whole 2 MiB blocks, which a virtual machine that hands its
    // free 2 MiB blocks back to the host must fetch again, slowly; smaller
    // blocks come from memory the machine still holds. Measured on such a
    // VM: 256 MiB written from memory in 1 MiB pieces 0.07 s, in pieces of
    // 2 MiB or more 0.17-0.68 s. Also keeps each piece within
    // std::streamsize.
    constexpr uint64_t k_piece = uint64_t{1} << 20;
    const char* p = static_cast<const char*>(data);
    while (n > 0 && m_stream.good()) {
        const uint64_t piece = n < k_piece ? n : k_piece;
        m_stream.write(p, static_cast<std::streamsize>(piece));
        p += piece;
        n -= piece;
    }
    return m_stream.good();
}

bool PGMIO_OUTPUT_FILE::finish() {
    if (!m_open) return false;
    const bool written = m_stream.good();
    m_stream.close();
    m_open = false;
    return written && m_stream.good() && m_temp.commit();
}
