// Chain files: the word reader shared by the chain-file readers
// (PGMIO_CDF_IFILE) and the chain description class PGMIO_CDF.
//
// PGMIO_CDF_IFILE cuts a chain description file, an older chain file or a
// user parts file into words: it reads the file in blocks of 500000
// characters, drops /* */ comments (each counts as one blank), counts line
// feeds for error messages and hands out lower-cased words, quoted texts
// (case kept) and decimal numbers. Word characters are letters, digits, '-'
// and '_'; word modes 1 and 2 add '.', '/', ':' and '\'. At the end of input
// words are empty and numbers 0 (at_end() tells it; the character "0" that
// next_char returns there is no end mark).
//
// PGMIO_CDF has static members only. Its members are grouped by the source
// file that defines them; each group is a marked section below.
//
// Callers: other tools of the suite through the exported members; the chain
// readers inside vellum through the word reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pathkit/pathkit.h"
#include "pgmio_export.h"
#include "pgmio_fstream.h"

class PGM_CHAIN_ELEMENT;

class PGMIO_EXPORT PGMIO_CDF_IFILE {
public:
    // Characters read from the file at a time.
    static constexpr uint32_t BUFFER_SIZE = 500000;

    // Opens the file when it exists and fills the buffer. A file that does
    // not exist leaves opened() false; a reader that was not opened hands out
    // only the end of input.
    PGMIO_CDF_IFILE(const FIO_PATH& path, unsigned word_mode);
    ~PGMIO_CDF_IFILE();
    PGMIO_CDF_IFILE(const PGMIO_CDF_IFILE&) = delete;
    PGMIO_CDF_IFILE& operator=(const PGMIO_CDF_IFILE&) = delete;

    // The next character with comments folded into one blank; the character
    // "0" at the end of input.
    unsigned char next_char();
    // The next word (lower case) or quoted text (as written, without its
    // quotes); empty at the end of input.
    PGMIO_CDF_IFILE& read_word(std::string& word);
    // The next word read as a decimal number (every word character is folded
    // as character - '0', wrapping in 32 bits); 0 at the end of input.
    PGMIO_CDF_IFILE& read_number(int& value);
    // The head of the keyword form: "JedecChain; FileRevision(JESD32A);"
    // and any DefaultMfr / DefaultPath clauses after it. False when the
    // first three words differ; `default_mfr` gets DefaultMfr's value (kept
    // when there is none) and `word` the first word after the head.
    bool read_chain_head(std::string& word, std::string& default_mfr);

    // Whether the file existed when the reader was built.
    bool opened() const { return m_opened; }
    // Line feeds read so far.
    int32_t line_count() const { return m_line_count; }
    // Whether the last character, word or number request met the end of
    // input.
    bool at_end() const { return m_last_at_end; }

private:
    // One character after comment handling; false at the end of input.
    bool next(unsigned char& c);
    // One character of the file (or the pushed-back one); false at the end.
    bool raw(unsigned char& c);
    bool refill();
    bool is_word_char(unsigned char c) const;

    int32_t m_line_count = 0;
    std::brisko_ifstream m_stream;
    bool m_end_of_input = false;
    bool m_in_comment = false;
    bool m_push_back_valid = false;
    unsigned char m_push_back = 0;
    bool m_opened = false;
    bool m_last_at_end = false;
    std::vector<char> m_buffer;
    uint32_t m_position = 0;
    uint32_t m_count = 0;
    unsigned m_word_mode = 0;
};

// ---- section: chain description files: programming mode and the decision
//      on differing user devices (pgmio_cdf_read.cpp, pgmio_cdf_old.cpp)
// The programming mode of a chain (vendor section "ChainType").
enum PGM_PROGRAMMING_MODE : int32_t {
    PGM_PROGRAMMING_MODE_DOWNLOAD = 0,   // "Download"
    PGM_PROGRAMMING_MODE_IN_SOCKET = 1,  // "In-Socket"
    PGM_PROGRAMMING_MODE_JTAG = 2,       // "JTAG" (the default)
    PGM_PROGRAMMING_MODE_ASC = 3,        // "asc": active serial programming of one configuration device
};
// What the older JTAG chain reader does with a user device whose identity in
// the file differs from the device index's: 0 redefine it from the file,
// 2 fail the reading, any other value keep the index's device.
enum PGM_UPDATE_DEVICE_CODE : int32_t {
    PGM_UPDATE_DEVICE_REDEFINE = 0,
    PGM_UPDATE_DEVICE_KEEP = 1,
    PGM_UPDATE_DEVICE_FAIL = 2,
};
// The caller's decision: device name, the file's value text, the index's
// value text.
using PGM_UPDATE_DEVICE_FUNC = PGM_UPDATE_DEVICE_CODE (*)(std::string* name, std::string* file_value,
                                                         std::string* index_value);
// ---- end section: chain description files (types)

class PGMIO_EXPORT PGMIO_CDF {
public:
    // ---- section: chain description file reader, older chain files and
    //      writer (pgmio_cdf_read.cpp, pgmio_cdf_old.cpp, pgmio_cdf_write.cpp)

    // Reads a chain file by its extension: ".jcf" (older JTAG chain file),
    // ".cdf" (keyword form), ".fcf" (older flash chain file); any other
    // extension posts 210087 and answers false with nothing touched. `mode`
    // is always written; `frequency` only when a keyword-form file gives
    // one. `chain` must be empty; the elements appended belong to the
    // caller. On failure the chain is left empty. A chain file that does not
    // exist reads as success with an empty chain. `decide` (may be null)
    // serves the JTAG chain reader; `missing_as_partial` the keyword form.
    static bool read(const FIO_PATH& path, PGM_PROGRAMMING_MODE& mode, std::vector<PGM_CHAIN_ELEMENT*>& chain,
                     uint32_t& frequency, PGM_UPDATE_DEVICE_FUNC decide, bool missing_as_partial);
    // Writes the chain in the keyword form through a temporary file renamed
    // into place; 210006 when it cannot be written (an earlier file stays).
    // A mode outside 0 to 3 is an internal error. Frequency 0 means none.
    static bool write(const FIO_PATH& path, PGM_PROGRAMMING_MODE mode, const std::vector<PGM_CHAIN_ELEMENT*>& chain,
                      uint32_t frequency);

private:
    static bool read_cdf_file(const FIO_PATH& path, PGM_PROGRAMMING_MODE& mode,
                              std::vector<PGM_CHAIN_ELEMENT*>& chain, bool missing_as_partial, uint32_t& frequency);
    static bool read_fcf_file(const FIO_PATH& path, PGM_PROGRAMMING_MODE& mode,
                              std::vector<PGM_CHAIN_ELEMENT*>& chain);
    static bool read_jcf_file(const FIO_PATH& path, PGM_PROGRAMMING_MODE& mode,
                              std::vector<PGM_CHAIN_ELEMENT*>& chain, PGM_UPDATE_DEVICE_FUNC decide);
    // Reads a user device's three words (instruction length, an unused
    // number, hexadecimal id code), storing the line count after each word.
    // False when a word holds "device_", when the id code is not a 32-bit
    // hexadecimal number (PROGSHARED::convert_hex_id_to_dword), or when the
    // instruction length does not fit in 8 bits.
    static bool read_user_device_from_jcf(PGMIO_CDF_IFILE& in, uint32_t* ir_length, uint32_t* second,
                                          uint32_t* idcode, unsigned* line);

public:
    // ---- end section: chain description file reader, older chain files and writer

    // ---- section: user parts file, user-defined JTAG devices and the chain
    //      identity text (pgmio_cdf_user_parts.cpp)

    // Reads a user parts file and defines its parts in the device index and
    // the JTAG server. A syntax error (210008) undoes the parts this call
    // defined; a missing file posts 210006. False on either.
    static bool read_usr_parts(const FIO_PATH& path);
    // Writes every user-defined device of the index that is not
    // maker-provided, through a temporary file renamed into place. 210006
    // when the file cannot be written (an earlier file stays).
    static bool write_usr_parts(const FIO_PATH& path);
    // "NAME,PATH,10;" per element of the chain file at `path` (new[] text,
    // "" for a missing file), or null when the file cannot be read.
    static char* get_cdf_jtag_info_str(const FIO_PATH& path);
    // Deletes the text and nulls the pointer; null pointers do nothing.
    static void free_cdf_jtag_info_str(char** text);

    // The identity text of a chain: the device name, ",", the full path of
    // the element's programming file, ",10;" per element. Deletes every
    // element and empties the chain. Used by get_cdf_jtag_info_str.
    static char* build_jtag_info_str(std::vector<PGM_CHAIN_ELEMENT*>& chain);

private:
    PGMIO_CDF() = default;

    // The start of a written keyword-form file: the product-version comment
    // (when `version_line`), then "JedecChain;", "FileRevision(JESD32A);" and
    // "DefaultMfr(6E);" lines and a blank line. Used by both writers.
    static std::string file_head(bool version_line);

    // Defines one device with one id code (mask: all bits significant);
    // only the low 8 bits of the register length are passed on.
    static bool add_user_device(std::string name, uint32_t ir_length, uint32_t idcode);
    friend struct PGMIO_CDF_TEST_ACCESS;
};
