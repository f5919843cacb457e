// User parts file, user-defined JTAG devices and the chain identity text of
// PGMIO_CDF (pgm/h/pgmio_cdf_export.h).
//
// The user parts file lists user-defined JTAG devices in the keyword layout
// of the chain description file:
//
//   JedecChain;
//       FileRevision(JESD32A);
//       DefaultMfr(6E);
//       P ActionCode(Ign)
//           Device PartName(NAME) InstructionReg(10) MfrSpec(n_idcodes(1)JTAGId(0120a0ab)mask(ffffffff));
//   ChainEnd;
//   BriskoBegin;
//       ChainType(User_part_list);
//   BriskoEnd;
//
// Reading defines each part in the device index and the JTAG server; a
// syntax error undoes exactly the parts this read defined (a name that
// existed before is left alone). Id-code pairs are collected as they are
// read, so a count in the file never sizes an allocation. Writing goes to a
// temporary file in the target's folder that is renamed over the target
// once complete.
//
// Callers: other tools of the suite (exported members); the older JTAG chain
// reader (add_user_device).
#include <cstdio>
#include <cstring>
#include <memory>

#include "basekit/basekit.h"
#include "heapkit/heapkit.h"
#include "noticer/noticer.h"
#include "pathkit/fio_temp_output.h"
#include "pgmio_cdf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "progshared/progshared.h"
#include "scanclient/scanclient.h"
#include "testmode/testmode.h"

namespace {

void post_file_io_error(const std::string& full_path) {
    pgmio_post_file_io_error(full_path);
}

// Largest instruction-register length a definition can carry (8 bits).
constexpr int MAX_IR_LENGTH = 255;

// The grammar of the user parts file. Returns false on a syntax error or a
// failed definition; `defined` collects the names this read newly defined.
bool parse_user_parts(PGMIO_CDF_IFILE& in, std::vector<std::string>& defined) {
    std::string word;
    std::string value;
    auto expect = [&](const char* keyword) {
        in.read_word(word);
        return word == keyword;
    };
    std::string default_mfr;
    if (!in.read_chain_head(word, default_mfr)) return false;

    while (word == "p") {
        if (!expect("actioncode")) return false;
        in.read_word(value);
        if (value != "ign") return false;
        if (!expect("device")) return false;

        in.read_word(word);
        std::string mfr;
        if (word == "mfrcode") {
            in.read_word(mfr);
            in.read_word(word);
        }
        if (mfr.empty()) mfr = default_mfr;
        if (stl_tolower_copy(mfr) != "6e") return false;

        if (word != "partname") return false;
        std::string name;
        in.read_word(name);
        if (name.empty()) return false;

        in.read_word(word);
        int ir_length = 0;
        if (word == "instructionreg") {
            in.read_word(value);
            ir_length = gen_local_atoi(value);
            in.read_word(word);
        }
        // The definition keeps the length in 8 bits: a larger one is refused,
        // not cut.
        if (ir_length < 0 || ir_length > MAX_IR_LENGTH) return false;

        if (word != "mfrspec" || !expect("n_idcodes")) return false;
        in.read_word(value);
        const int n = gen_local_atoi(value);
        if (n < 0) return false;

        std::vector<uint32_t> idcodes;
        std::vector<uint32_t> masks;
        for (int i = 0; i < n; ++i) {
            in.read_word(word).read_word(value);
            if (in.at_end()) return false;
            uint32_t idcode = 0;
            uint32_t mask = 0;
            // An id code or mask that is not a 32-bit hexadecimal number is a
            // syntax error: cut to its low bits it would define another part.
            if (word == "jtagid") {
                if (!PROGSHARED::convert_hex_id_to_dword(value, idcode)) return false;
                std::string mask_word;
                in.read_word(mask_word).read_word(value);
                if (in.at_end()) return false;
                if (mask_word == "mask" && !PROGSHARED::convert_hex_id_to_dword(value, mask)) return false;
            }
            idcodes.push_back(idcode);
            masks.push_back(mask);
        }

        const bool existed = ZOD_AVOICE_INDEX::lookup_device(stl_toupper_copy(name)) != nullptr;
        if (!ZOD_AVOICE_INDEX::define_jtag_server_device(name, static_cast<uint8_t>(ir_length),
                                                         static_cast<unsigned>(idcodes.size()), idcodes.data(),
                                                         masks.data()))
            return false;
        if (!existed) defined.push_back(stl_toupper_copy(name));
        in.read_word(word);
    }

    if (word != "chainend") return false;
    return expect("briskobegin") && expect("chaintype") && expect("user_part_list") && expect("briskoend");
}

// Undefines and removes the devices a failed read defined.
void roll_back(const std::vector<std::string>& defined) {
    for (const std::string& name : defined) {
        const ZOD_AVOICE* device = ZOD_AVOICE_INDEX::lookup_device(name);
        if (!device || device->is_brisko_provided() || device->get_family_type() != DEV_FAMILY_GENERIC) continue;
        if (const PGM_JTAG_INFO* identity = device->jtag_info()) {
            for (uint32_t i = 0; i < identity->n_idcodes(); ++i) {
                const PGM_IDCODE code = identity->idcode(i);
                bji_undefine_device(code.value, ~code.mask);
            }
        }
        ZOD_AVOICE_INDEX::remove_user_device(device);
    }
}

std::string hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// A name as the word reader gives it back: plain when it holds only word
// characters, else quoted (a name with blanks or punctuation would otherwise
// read back as several words).
std::string name_text(const std::string& name) {
    const bool plain = !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789-_") == std::string::npos;
    return plain ? name : "\"" + name + "\"";
}

// The statements and the closing sections of a user parts file (the head
// comes from PGMIO_CDF::file_head).
std::string user_parts_text(const std::vector<const ZOD_AVOICE*>& devices) {
    std::string text;
    for (const ZOD_AVOICE* device : devices) {
        const PGM_JTAG_INFO* identity = device->jtag_info();
        const uint32_t n = identity ? identity->n_idcodes() : 0;
        text += "\tP ActionCode(Ign)\n\t\tDevice PartName(" + name_text(stl_toupper_copy(device->get_name())) + ") ";
        text += "InstructionReg(" + std::to_string(device->ir_length()) + ") ";
        text += "MfrSpec(n_idcodes(" + std::to_string(n) + ")";
        for (uint32_t i = 0; i < n; ++i) {
            const PGM_IDCODE code = identity->idcode(i);
            text += "JTAGId(" + hex8(code.value) + ")mask(" + hex8(code.mask) + ")";
        }
        text += ");\n";
    }
    text += "\nChainEnd;\n\nBriskoBegin;\n\tChainType(User_part_list);\nBriskoEnd;\n";
    return text;
}

}  // namespace

bool PGMIO_CDF::add_user_device(std::string name, uint32_t ir_length, uint32_t idcode) {
    stl_toupper(name);
    ZOD_AVOICE_INDEX::get_user_device_list();
    const uint32_t mask = 0xFFFFFFFFu;
    return ZOD_AVOICE_INDEX::define_jtag_server_device(name, static_cast<uint8_t>(ir_length & 0xFFu), 1, &idcode,
                                                       &mask);
}

bool PGMIO_CDF::read_usr_parts(const FIO_PATH& path) {
    // The server's devices join the index first: merged after this read,
    // the parts it defines in the server would be listed twice.
    ZOD_AVOICE_INDEX::get_user_device_list();
    PGMIO_CDF_IFILE in(path, 3);
    if (!in.opened()) {
        post_file_io_error(path.fullpath());
        return false;
    }
    std::vector<std::string> defined;
    if (parse_user_parts(in, defined)) return true;
    std::unique_ptr<MSG_E> msg(pgmio_msg_e_syntax_error(in.line_count() + 1, path.fullpath()));
    msg->post();
    roll_back(defined);
    return false;
}

bool PGMIO_CDF::write_usr_parts(const FIO_PATH& path) {
    const std::string full_path = path.fullpath();
    ZOD_AVOICE_INDEX::get_user_device_list();
    std::vector<const ZOD_AVOICE*> devices;
    for (const ZOD_AVOICE* device : ZOD_AVOICE_INDEX::get_device_list())
        if (!device->is_brisko_provided()) devices.push_back(device);
    // A temporary file beside the target renamed over it: the target is
    // untouched on any failure.
    const std::string text = file_head(!tst_is_regtest_mode()) + user_parts_text(devices);
    if (full_path.empty() || !FIO_TEMP_OUTPUT::write_whole(full_path, text.data(), text.size())) {
        post_file_io_error(full_path);
        return false;
    }
    return true;
}

char* PGMIO_CDF::get_cdf_jtag_info_str(const FIO_PATH& path) {
    PGM_PROGRAMMING_MODE mode = PGM_PROGRAMMING_MODE_JTAG;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    uint32_t frequency = 0;
    // A chain file that does not exist reads as an empty chain: "" then.
    if (!read(path, mode, chain, frequency, nullptr, false)) return nullptr;
    return build_jtag_info_str(chain);
}

char* PGMIO_CDF::build_jtag_info_str(std::vector<PGM_CHAIN_ELEMENT*>& chain) {
    std::string text;
    for (PGM_CHAIN_ELEMENT* element : chain) {
        const ZOD_AVOICE* device = element ? element->get_device() : nullptr;
        if (device) text += device->get_name();
        text += ",";
        if (element) text += element->get_path().fullpath();
        text += ",10;";
    }
    for (PGM_CHAIN_ELEMENT* element : chain) delete element;
    chain.clear();
    char* result = new char[text.size() + 1]();
    std::memcpy(result, text.c_str(), text.size() + 1);
    return result;
}

void PGMIO_CDF::free_cdf_jtag_info_str(char** text) {
    if (text == nullptr || *text == nullptr) return;
    delete[] *text;
    *text = nullptr;
}
