// The older chain file readers of PGMIO_CDF (pgm/h/pgmio_cdf_export.h): the
// flash chain file (read_fcf_file, word mode 2) and the JTAG chain file
// (read_jcf_file, word mode 1). Both are flat lists of numbered entries
//
//   FCF002 TRENN_CHAIN  DEVICE_2 name file  DEVICE_1 name file ...
//   JCF002 JTAG_CHAIN   DEVICE_1 name [file | ir-length n idcode] ...
//
// that may stand in any order; the elements are put in the order of their
// numbers, and a gap in the numbers fails the reading. The JTAG chain file
// also defines devices the device index does not know (with the JTAG
// server), and asks the caller's decision function about user devices whose
// identity differs from the index's. Definitions made by a reading stay when
// the reading fails later.
//
// Callers: PGMIO_CDF::read (pgmio_cdf_read.cpp).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "basekit/basekit.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pgmio_cdf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "progshared/progshared.h"
#include "scanclient/scanclient.h"
#include "pgmio_owned_push.h"

namespace {

constexpr const char* k_source = "pgmio_cdf";

// Largest instruction-register length a definition can carry (8 bits).
constexpr uint32_t k_max_ir_length = 255;

bool holds_device_word(const std::string& word) {
    return stl_tolower_copy(word).find("device_") != std::string::npos;
}

std::string format_text(const char* format, uint32_t value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The elements collected while a file is read; deletes what it still holds.
struct TEMP_CHAIN {
    std::vector<PGM_CHAIN_ELEMENT*> elements;
    TEMP_CHAIN() = default;
    TEMP_CHAIN(const TEMP_CHAIN&) = delete;
    TEMP_CHAIN& operator=(const TEMP_CHAIN&) = delete;
    ~TEMP_CHAIN() {
        for (PGM_CHAIN_ELEMENT* element : elements) delete element;
    }
};

// Where a reading stopped.
struct FAILURE {
    bool syntax = false;  // post the syntax message with `line`
    int32_t line = 0;
};

// The entry's device number from its number word; false on a syntax error.
bool device_number(const std::string& word, int32_t& number) {
    if (!holds_device_word(word)) return false;
    const std::string rest = word.substr(word.find('_') + 1);
    if (rest.empty()) return false;
    number = gen_local_atoi(rest);
    return true;
}

// The position of device number `number` (counted from 1); numbers below
// 1 give no position any ordering can find.
int32_t position_of(int32_t number) { return number >= 1 ? number - 1 : -1; }

// Builds an element from its programming file; false (posted by the
// creation) when it cannot be built.
bool element_from_file(const FIO_PATH& chain_path, const std::string& file, int32_t number, TEMP_CHAIN& temp) {
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
    element->set_path(FIO_PATH(file));
    FIO_PATH reference(chain_path);
    if (!PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, &reference, true,
                                                 PGMIO_CS_1BIT_PASSIVE_SERIAL, false, false, false))
        return false;
    element->set_position(position_of(number));
    pgmio_push_back_owned(temp.elements, std::move(element));
    return true;
}

// Moves the collected elements into `chain` in the order of their numbers;
// false after posting the first missing number.
bool order_chain(TEMP_CHAIN& temp, std::vector<PGM_CHAIN_ELEMENT*>& chain) {
    std::vector<PGM_CHAIN_ELEMENT*> ordered;
    for (size_t i = 0; i < temp.elements.size(); ++i) {
        PGM_CHAIN_ELEMENT* found = nullptr;
        for (PGM_CHAIN_ELEMENT* element : temp.elements)
            if (element->get_position() >= 0 && static_cast<size_t>(element->get_position()) == i) {
                found = element;
                break;
            }
        if (found == nullptr) {
            pgmio_post(pgmio_msg_e_incomplete_chain(static_cast<int>(i + 1)));
            return false;
        }
        ordered.push_back(found);
    }
    if (ordered.size() != temp.elements.size())
        MSG_INTERNAL_ERROR::report("temp_chain.size() == chain.size()", "PGMIO", k_source, __LINE__);
    chain = std::move(ordered);
    temp.elements.clear();
    return true;
}

bool finish(bool ok, const FAILURE& failure, TEMP_CHAIN& temp, std::vector<PGM_CHAIN_ELEMENT*>& chain) {
    if (ok && order_chain(temp, chain)) return true;
    if (!ok && failure.syntax) pgmio_post(pgmio_msg_e_mpii_syntax_error(failure.line));
    chain.clear();
    return false;
}

// Redefines a user device from the file: undefines each of its id codes
// with the JTAG server, removes it from the index and defines it anew. An
// undefinition that fails leaves the device in the index (true: reading
// goes on); false when the new definition fails.
bool redefine(const ZOD_AVOICE* device, const std::string& name, uint32_t ir_length, uint32_t idcode,
              bool (*add)(std::string, uint32_t, uint32_t)) {
    if (const PGM_JTAG_INFO* identity = device->jtag_info()) {
        for (uint32_t i = 0; i < identity->n_idcodes(); ++i) {
            const PGM_IDCODE code = identity->idcode(i);
            if (bji_undefine_device(code.value, ~code.mask) != 0) return true;
        }
    }
    ZOD_AVOICE_INDEX::remove_user_device(device);
    return add(name, ir_length, idcode);
}

// The two words that open an older chain file: its format tag and its
// chain kind, in any case.
bool read_old_chain_head(PGMIO_CDF_IFILE& in, const char* format, const char* kind) {
    std::string word;
    std::string second;
    in.read_word(word).read_word(second);
    return gen_stricmp(word.c_str(), format) == 0 && gen_stricmp(second.c_str(), kind) == 0;
}

}  // namespace

bool PGMIO_CDF::read_fcf_file(const FIO_PATH& path, PGM_PROGRAMMING_MODE& mode,
                              std::vector<PGM_CHAIN_ELEMENT*>& chain) {
    mode = PGM_PROGRAMMING_MODE_DOWNLOAD;
    if (!chain.empty()) MSG_INTERNAL_ERROR::report("chain.size() == 0", "PGMIO", k_source, __LINE__);
    PGMIO_CDF_IFILE in(path, 2);
    if (!in.opened()) return true;

    TEMP_CHAIN temp;
    FAILURE failure;
    auto syntax = [&](int32_t line) {
        failure.syntax = true;
        failure.line = line;
        return finish(false, failure, temp, chain);
    };

    if (!read_old_chain_head(in, "FCF002", "TRENN_CHAIN")) return syntax(in.line_count());
    std::string word;
    in.read_word(word);
    while (!word.empty()) {
        int32_t number = 0;
        if (!device_number(word, number)) return syntax(in.line_count());
        std::string name;
        std::string file;
        in.read_word(name).read_word(file);
        // A file word that is the next entry's number word: the file is
        // missing, on the line before the reading position.
        if (holds_device_word(file)) return syntax(in.line_count() - 1);
        if (file.size() <= 5) return syntax(in.line_count());
        in.read_word(word);
        if (!element_from_file(path, file, number, temp)) return finish(false, failure, temp, chain);
    }
    return finish(true, failure, temp, chain);
}

bool PGMIO_CDF::read_user_device_from_jcf(PGMIO_CDF_IFILE& in, uint32_t* ir_length, uint32_t* second,
                                          uint32_t* idcode, unsigned* line) {
    std::string words[3];
    for (std::string& word : words) {
        in.read_word(word);
        *line = static_cast<unsigned>(in.line_count());
        if (holds_device_word(word)) return false;
    }
    const int ir = gen_local_atoi(words[0]);
    *ir_length = static_cast<uint32_t>(ir);
    *second = static_cast<uint32_t>(gen_local_atoi(words[1]));
    // The whole word must be a 32-bit hexadecimal number: a longer one, a
    // sign or trailing junk would define the wrong device with the JTAG
    // server.
    const bool converted = PROGSHARED::convert_hex_id_to_dword(words[2], *idcode);
    // The definition keeps the length in 8 bits: a larger one is refused,
    // not cut.
    if (ir < 0 || static_cast<uint32_t>(ir) > k_max_ir_length) return false;
    return converted;
}

bool PGMIO_CDF::read_jcf_file(const FIO_PATH& path, PGM_PROGRAMMING_MODE& mode,
                              std::vector<PGM_CHAIN_ELEMENT*>& chain, PGM_UPDATE_DEVICE_FUNC decide) {
    mode = PGM_PROGRAMMING_MODE_JTAG;
    if (!chain.empty()) MSG_INTERNAL_ERROR::report("chain.size() == 0", "PGMIO", k_source, __LINE__);
    ZOD_AVOICE_INDEX::get_user_device_list();
    PGMIO_CDF_IFILE in(path, 1);
    if (!in.opened()) return true;

    TEMP_CHAIN temp;
    FAILURE failure;
    auto syntax = [&](int32_t line) {
        failure.syntax = true;
        failure.line = line;
        return finish(false, failure, temp, chain);
    };
    auto fail = [&]() { return finish(false, failure, temp, chain); };

    if (!read_old_chain_head(in, "JCF002", "JTAG_CHAIN")) return syntax(in.line_count());
    std::string word;
    in.read_word(word);
    while (!word.empty()) {
        int32_t number = 0;
        if (!device_number(word, number)) return syntax(in.line_count());
        std::string name;
        in.read_word(name);
        if (stl_tolower_copy(name).rfind("device_", 0) == 0) return syntax(in.line_count() - 1);

        std::string file;
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
        if (device != nullptr && device->is_brisko_provided()) {
            in.read_word(word);
            if (!holds_device_word(word)) {
                file = word;
                in.read_word(word);
            }
        } else {
            uint32_t ir_length = 0;
            uint32_t unused = 0;
            uint32_t idcode = 0;
            unsigned line = 0;
            if (!read_user_device_from_jcf(in, &ir_length, &unused, &idcode, &line))
                return syntax(static_cast<int32_t>(line));
            in.read_word(word);
            if (device == nullptr) {
                if (!add_user_device(name, ir_length, idcode)) return fail();
            } else {
                const PGM_JTAG_INFO* identity = device->jtag_info();
                std::string file_text;
                std::string index_text;
                if (identity == nullptr || !identity->compare_idcode(idcode)) {
                    const uint32_t index_id =
                        identity != nullptr && identity->n_idcodes() > 0 ? identity->idcode(0).value : 0;
                    file_text = format_text("JTAG ID 0x%08X", idcode);
                    index_text = format_text("JTAG ID 0x%08X", index_id);
                } else if (ir_length != device->ir_length()) {
                    file_text = format_text("instruction length %u", ir_length);
                    index_text = format_text("instruction length %u", device->ir_length());
                }
                if (!file_text.empty()) {
                    if (decide == nullptr) {
                        pgmio_post(pgmio_msg_e_jcf_device_mismatch(name, file_text, index_text));
                        return fail();
                    }
                    std::string decided_name = name;
                    const PGM_UPDATE_DEVICE_CODE code = decide(&decided_name, &file_text, &index_text);
                    if (code == PGM_UPDATE_DEVICE_FAIL) return fail();
                    if (code == PGM_UPDATE_DEVICE_REDEFINE &&
                        !redefine(device, name, ir_length, idcode, &add_user_device))
                        return fail();
                }
            }
        }

        if (!file.empty()) {
            if (!element_from_file(path, file, number, temp)) return fail();
            continue;
        }
        const ZOD_AVOICE* found = ZOD_AVOICE_INDEX::lookup_device(name);
        if (found == nullptr) {
            pgmio_post(pgmio_msg_e_unsupported_device(name));
            return fail();
        }
        auto element = std::make_unique<PGM_CHAIN_ELEMENT>(nullptr);
        element->set_device(found);
        if (!element->create_pcf_tree(false)) return fail();
        element->set_position(position_of(number));
        pgmio_push_back_owned(temp.elements, std::move(element));
    }
    return finish(true, failure, temp, chain);
}
