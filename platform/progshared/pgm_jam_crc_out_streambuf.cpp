// The CRC-keeping pass-through stream buffer (see pgm_jam_crc_out_streambuf.h).
#include "pgm_jam_crc_out_streambuf.h"

#include "crc_engine.h"

PGM_JAM_CRC_OUT_STREAMBUF::PGM_JAM_CRC_OUT_STREAMBUF(std::streambuf* target)
    : m_target(target), m_buffer(new char[BUFFER_SIZE]) {
    // overflow runs only once this area is full, so shorter writes stay here until a drain.
    setp(m_buffer.get(), m_buffer.get() + BUFFER_SIZE);
}

// The result of drain is dropped here, so a caller that must learn of a short write has to sync
// first.
PGM_JAM_CRC_OUT_STREAMBUF::~PGM_JAM_CRC_OUT_STREAMBUF() { drain(); }

// Starts from m_crc and stores nothing, so a later drain counts the pending characters just once.
uint16_t PGM_JAM_CRC_OUT_STREAMBUF::register_value() const {
    return pgmio_jam_crc16_update(m_crc, pbase(), static_cast<std::size_t>(pptr() - pbase()));
}

// m_failed stays set: after one short write every later call answers false, though the CRC still
// advances.
bool PGM_JAM_CRC_OUT_STREAMBUF::pass(const char* data, std::size_t n) {
    if (n == 0) return !m_failed;
    m_crc = pgmio_jam_crc16_update(m_crc, data, n);
    const std::streamsize want = static_cast<std::streamsize>(n);
    if (m_target == nullptr || m_target->sputn(data, want) != want) m_failed = true;
    return !m_failed;
}

bool PGM_JAM_CRC_OUT_STREAMBUF::drain() {
    const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    // Emptied before the hand-over, so even after a failure no character enters the CRC twice; the
    // bytes themselves stay in place for pass.
    setp(m_buffer.get(), m_buffer.get() + BUFFER_SIZE);
    return pass(m_buffer.get(), n);
}

PGM_JAM_CRC_OUT_STREAMBUF::int_type PGM_JAM_CRC_OUT_STREAMBUF::overflow(int_type c) {
    if (!drain()) return traits_type::eof();
    // An eof argument asks for a flush only; not_eof turns it into a value that means success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize PGM_JAM_CRC_OUT_STREAMBUF::xsputn(const char_type* s, std::streamsize n) {
    if (n <= 0) return 0;
    const std::size_t size = static_cast<std::size_t>(n);
    const std::size_t room = static_cast<std::size_t>(epptr() - pptr());
    if (size <= room) {
        traits_type::copy(pptr(), s, size);
        pbump(static_cast<int>(size));
        return n;
    }
    // Too long for the room left: the buffered characters go first, then a
    // block of a whole buffer or more goes through as it is.
    if (!drain()) return 0;
    if (size >= BUFFER_SIZE) return pass(s, size) ? n : 0;
    // Fits, because the drain left a whole buffer free and size is below BUFFER_SIZE.
    traits_type::copy(pptr(), s, size);
    pbump(static_cast<int>(size));
    return n;
}

int PGM_JAM_CRC_OUT_STREAMBUF::sync() {
    if (!drain()) return -1;
    if (m_target != nullptr && m_target->pubsync() == -1) return -1;
    return 0;
}
