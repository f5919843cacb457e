// The chain-file word reader PGMIO_CDF_IFILE (pgm/h/pgmio_cdf_export.h):
// blocks of 500000 characters, comments folded into one blank, line feeds
// counted, words, quoted texts and numbers; the head that the keyword form
// and the user parts file share.
//
// Used by the chain description, older chain file and user parts readers.
#include <algorithm>

#include "heapkit/heapkit.h"
#include "pgmio_cdf_export.h"

PGMIO_CDF_IFILE::PGMIO_CDF_IFILE(const FIO_PATH& path, unsigned word_mode) : m_word_mode(word_mode) {
    if (!FIO_FILE_SYSTEM::exists(path)) return;
    m_opened = true;
    m_stream.open(path.fullpath().c_str(), std::ios_base::in | std::ios_base::binary, PGMIO_SHARE_DENY_NONE);
    m_buffer.assign(BUFFER_SIZE, 0);
    refill();
}

PGMIO_CDF_IFILE::~PGMIO_CDF_IFILE() {
    if (m_stream.is_open()) m_stream.close();
}

bool PGMIO_CDF_IFILE::refill() {
    m_position = 0;
    m_count = 0;
    if (m_stream.is_open() && m_stream.good()) {
        m_stream.read(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
        m_count = static_cast<uint32_t>(std::max<std::streamsize>(m_stream.gcount(), 0));
    }
    m_end_of_input = m_count == 0;
    return !m_end_of_input;
}

bool PGMIO_CDF_IFILE::raw(unsigned char& c) {
    if (m_push_back_valid) {
        m_push_back_valid = false;
        c = m_push_back;
        return true;
    }
    if (!m_opened || m_end_of_input) return false;
    if (m_position >= m_count && !refill()) return false;
    c = static_cast<unsigned char>(m_buffer[m_position++]);
    if (c == '\n') ++m_line_count;
    return true;
}

bool PGMIO_CDF_IFILE::next(unsigned char& c) {
    for (;;) {
        if (!raw(c)) return false;
        if (!m_in_comment) {
            if (c != '/') return true;
            unsigned char look = 0;
            if (raw(look)) {
                if (look == '*') {
                    m_in_comment = true;
                    c = ' ';
                    return true;
                }
                m_push_back = look;
                m_push_back_valid = true;
            }
            return true;
        }
        // Inside a comment: drop characters up to "*/"; a character after '*'
        // that is not '/' is looked at again (a run of asterisks still ends it).
        if (c != '*') continue;
        unsigned char look = 0;
        if (!raw(look)) return false;
        if (look == '/') {
            m_in_comment = false;
            continue;
        }
        m_push_back = look;
        m_push_back_valid = true;
    }
}

unsigned char PGMIO_CDF_IFILE::next_char() {
    unsigned char c = 0;
    m_last_at_end = !next(c);
    return m_last_at_end ? static_cast<unsigned char>('0') : c;
}

bool PGMIO_CDF_IFILE::is_word_char(unsigned char c) const {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
        return true;
    if (m_word_mode == 1 || m_word_mode == 2) return c == '.' || c == '/' || c == ':' || c == '\\';
    return false;
}

PGMIO_CDF_IFILE& PGMIO_CDF_IFILE::read_word(std::string& word) {
    word.clear();
    unsigned char c = 0;
    for (;;) {
        if (!next(c)) {
            m_last_at_end = true;
            return *this;
        }
        if (c == '"' || is_word_char(c)) break;
    }
    m_last_at_end = false;
    if (c == '"') {
        // Quoted text: everything up to the closing quote, case kept.
        while (next(c) && c != '"') word.push_back(static_cast<char>(c));
        return *this;
    }
    word.push_back(static_cast<char>(c));
    while (next(c) && is_word_char(c)) word.push_back(static_cast<char>(c));
    stl_tolower(word);
    return *this;
}

PGMIO_CDF_IFILE& PGMIO_CDF_IFILE::read_number(int& value) {
    value = 0;
    unsigned char c = 0;
    for (;;) {
        if (!next(c)) {
            m_last_at_end = true;
            return *this;
        }
        if (is_word_char(c)) break;
    }
    m_last_at_end = false;
    // Unsigned arithmetic: a long digit run wraps instead of overflowing.
    uint32_t number = 0;
    do {
        number = number * 10u + (static_cast<uint32_t>(c) - static_cast<uint32_t>('0'));
    } while (next(c) && is_word_char(c));
    value = static_cast<int>(number);
    return *this;
}

bool PGMIO_CDF_IFILE::read_chain_head(std::string& word, std::string& default_mfr) {
    for (const char* keyword : {"jedecchain", "filerevision", "jesd32a"}) {
        read_word(word);
        if (word != keyword) return false;
    }
    std::string path;
    for (;;) {
        read_word(word);
        if (word == "defaultmfr") {
            read_word(default_mfr);
        } else if (word == "defaultpath") {
            read_word(path);
        } else {
            return true;
        }
    }
}
