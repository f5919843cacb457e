// The texts of a key-programming file: the STAPL program (notes, actions,
// data block, the key procedures of the AES key families and of the
// internal-flash family, EXECUTE), its CRC line and the single-device SVF
// side files. Pure text building from the element's prepared texts.
#include <cstdint>
#include <string>

#include <openssl/crypto.h>

#include "buildinfo/buildinfo.h"
#include "pgmio_cof_keyprog.h"
#include "progshared/crc_engine.h"
#include "progshared/progshared.h"

namespace {

// Lines are appended with their line feed; `tab` lines start with one tab.
class LINES {
public:
    // The builder keeps a reference and no buffer of its own, so the string must outlive it;
    // callers declare the string first and return it after the last append.
    explicit LINES(std::string& out) : m_out(out) {}
    LINES& line(const std::string& text) {
        m_out += text;
        m_out += '\n';
        return *this;
    }
    LINES& tab(const std::string& text) {
        m_out += '\t';
        return line(text);
    }
    LINES& empty() { return line(""); }

private:
    std::string& m_out;
};

// No escaping is done: the text goes between the quotes as it stands, so it must not hold a quote
// itself.
std::string q(const std::string& text) { return "\"" + text + "\""; }
std::string num(uint64_t v) { return std::to_string(v); }

void note(LINES& l, const char* key, const std::string& value) { l.line("NOTE " + q(key) + " " + q(value) + ";"); }

// Relies on a preceding step having set compare_status. The GOTO comes last because it leaves the
// procedure, and the label in `done` must be written by the same procedure.
void fail_lines(LINES& l, const char* print, int code, const char* done) {
    l.tab(std::string("IF (compare_status == 0) THEN PRINT \"") + print + "\";");
    l.tab("IF (compare_status == 0) THEN error_code = " + num(static_cast<uint64_t>(code)) + ";");
    l.tab(std::string("IF (compare_status == 0) THEN GOTO ") + done + ";");
}

// The last instruction written stays loaded for whatever follows. With `with_1ad` that is $1AD,
// which configure_key needs directly before it scans the key.
void open_steps(LINES& l, bool with_1ad) {
    for (const char* code : {"029", "001", "00D", "002"}) l.tab(std::string("IRSCAN 10, $") + code + ";").tab("WAIT 100 USEC;");
    if (with_1ad) l.tab("IRSCAN 10, $1AD;").tab("WAIT 100 USEC;");
}

void ncs(LINES& l, int level) { l.tab("EXPORT \"SET_NCS\", " + num(static_cast<uint64_t>(level)) + ";").tab("WAIT 100000 USEC;"); }

// Status read of 4 bits, or 6 bits for key family 55.
std::string status_scan(int32_t family, const char* value4, const char* mask4, const char* value6,
                        const char* mask6) {
    // Callers pass both widths and the family picks one. With value and mask 8, family 6 gets
    // "DRSCAN 4, $0, COMPARE $8, $8, compare_status;" and family 55, given 08, gets "DRSCAN 6, $0,
    // COMPARE $08, $08, compare_status;".
    if (family == 55) return std::string("DRSCAN 6, $0, COMPARE $") + value6 + ", $" + mask6 + ", compare_status;";
    return std::string("DRSCAN 4, $0, COMPARE $") + value4 + ", $" + mask4 + ", compare_status;";
}

// Serves key families 6, 55, 62 and 67. Family 6 drives SET_NCS around its steps and scans the
// fuse data before the key; the others load $317 in its place. Both routes meet again at $310,
// which precedes the key scan.
void program_key_aes(LINES& l, const PGMIO_KEYPROG_TEXTS& t) {
    const int32_t f = t.key_family;
    const bool f6 = f == 6;
    const std::string n = num(t.key_bits);
    l.empty().line("PROCEDURE PROGRAM_KEY USES GLOBAL;");
    l.tab("PRINT \"Initiated non-volatile security key programming\";");
    l.tab("PRINT \"... Programming " + n + "-bit non-volatile security key\";");
    open_steps(l, false);
    if (f6) {
        ncs(l, 0);
        l.tab("IRSCAN 10, $010;").tab("WAIT 100 USEC;");
        // The range runs down from fuse_bits - 1 in unsigned arithmetic, so fuse_bits must not be
        // 0 for family 6: it would wrap to 4294967295.
        l.tab("DRSCAN " + num(t.fuse_bits) + ", fuse_data[" + num(t.fuse_bits - 1) + "..0];");
        // A TAP reset replaces the loaded instruction, so $002 from open_steps has to be loaded
        // again before the key steps go on.
        l.tab("WAIT IDLE,  256 CYCLES, IDLE;").tab("STATE RESET;").tab("STATE IDLE;").tab("IRSCAN 10, $002;");
    } else {
        l.tab("IRSCAN 10, $317;");
    }
    // This first wait closes whichever branch ran: it follows $002 for family 6 and $317 for the
    // others.
    l.tab("WAIT 100 USEC;").tab("IRSCAN 10, $310;").tab("WAIT 100 USEC;");
    l.tab("DRSCAN " + n + ", key_data[" + num(t.key_bits - 1) + "..0];");
    if (f6) {
        l.tab("WAIT IDLE, 256 CYCLES, IDLE;");
        ncs(l, 1);
    } else {
        l.tab("WAIT IDLE, 1024 CYCLES, IDLE;");
    }
    l.tab("IRSCAN 10, $001;").tab("WAIT 100 USEC;").tab("PRINT \"... Verifying non-volatile security key\";");
    l.tab("IRSCAN 10, $013;");
    // Value and mask are equal, so each masked bit must read 1 and the rest are ignored. 8 is
    // binary 1000 and tests bit 3; the later C (1100) adds bit 2 and E (1110) adds bit 1.
    l.tab(status_scan(f, "8", "8", "08", "08"));
    fail_lines(l, "Error: Failed to program the non-volatile security key", 10, "PROGRAM_KEY_DONE");
    if (t.key_secure) {
        l.tab("PRINT \"... Programming non-volatile key-secure bit\";");
        if (f6) {
            ncs(l, 0);
            l.tab("IRSCAN 10, $0E5;").tab("WAIT IDLE, 1 CYCLES, IDLE;");
            ncs(l, 1);
            l.tab("IRSCAN 10, $001;").tab("WAIT 100 USEC;");
            ncs(l, 0);
            l.tab("IRSCAN 10, $029;").tab("WAIT IDLE, 1 CYCLES, IDLE;");
            ncs(l, 1);
        } else {
            l.tab("IRSCAN 10, $0E5;").tab("WAIT IDLE, 1 CYCLES, IDLE;");
        }
        l.tab("IRSCAN 10, $001;").tab("WAIT 100 USEC;");
        if (t.skip_verification) {
            // The fail_lines call below is written for both branches. Setting the status to 1
            // makes its three tests do nothing when no scan was made here.
            l.tab("PRINT \"... Warning : Skip non-volatile key-secure bit verification\";").tab("compare_status = 1;");
        } else {
            l.tab("PRINT \"... Verifying non-volatile key-secure bit\";").tab("IRSCAN 10, $013;");
            l.tab(status_scan(f, "C", "C", "0C", "0C"));
        }
        fail_lines(l, "Error: Failed to program the non-volatile key-secure bit", 10, "PROGRAM_KEY_DONE");
        l.tab(status_scan(f, "E", "E", "0E", "0E"));
        fail_lines(l, "Error: Failed to program the non-volatile data-integrity bit", 10, "PROGRAM_KEY_DONE");
    }
    l.tab("PRINT \"Non-volatile security key programming successful\";");
    // Success falls through to this label and failures jump to it, so $001 is loaded at the end
    // either way. The result stays in the global error_code, which EXECUTE returns.
    l.line("PROGRAM_KEY_DONE:").tab("IRSCAN 10, $001;").tab("WAIT 100 USEC;").line("ENDPROC;");
}

// The volatile counterpart of program_key_aes: open_steps ends on $1AD, the key follows at once,
// and a failed key check gives error code 9 instead of 10.
void configure_key(LINES& l, const PGMIO_KEYPROG_TEXTS& t) {
    const int32_t f = t.key_family;
    const std::string n = num(t.key_bits);
    l.empty().line("PROCEDURE CONFIGURE_KEY USES GLOBAL;");
    l.tab("PRINT \"Initiated volatile security key configuration\";");
    l.tab("PRINT \"... Configuring " + n + "-bit volatile security key\";");
    open_steps(l, true);
    l.tab("DRSCAN " + n + ", key_data[" + num(t.key_bits - 1) + "..0];").tab("WAIT IDLE, 1024 CYCLES, IDLE;");
    l.tab("IRSCAN 10, $001;").tab("WAIT 100 USEC;").tab("IRSCAN 10, $013;");
    // Mask D is binary 1101, so bit 0 must be 1, bits 2 and 3 must be 0, and bit 1 is ignored. A
    // status of 3 passes, while 9 fails.
    l.tab(status_scan(f, "1", "D", "01", "0D"));
    fail_lines(l, "Error: Failed to configure the volatile security key", 9, "CONFIGURE_KEY_DONE");
    // Volatile key-secure steps are written for family 55 alone; for the other volatile families
    // the switch changes nothing in this procedure.
    if (t.key_secure && f == 55) {
        l.tab("PRINT \"... Programming volatile key-secure bit\";").tab("IRSCAN 10, $0E6;");
        l.tab("WAIT IDLE, 1 CYCLES, IDLE;").tab("IRSCAN 10, $001;").tab("WAIT 100 USEC;");
        l.tab("PRINT \"... Verifying volatile key-secure bit\";").tab("IRSCAN 10, $013;");
        // Mask 3F compares all six status bits: 11 is binary 010001, so bits 0 and 4 must be set
        // and the other four clear.
        l.tab("DRSCAN 6, $0, COMPARE $11, $3F, compare_status;");
        fail_lines(l, "Error: Failed to program the volatile key-secure bit", 10, "CONFIGURE_KEY_DONE");
    }
    l.tab("PRINT \"Volatile security key configuration successful\";");
    l.line("CONFIGURE_KEY_DONE:").tab("IRSCAN 10, $001;").tab("WAIT 100 USEC;").line("ENDPROC;");
}

// The jump leads to PROGRAM_KEY_DONE in program_key_flash, where the non-zero error code starts
// another erase.
void erase_check(LINES& l) {
    fail_lines(l, "Error: Failed to erase device", 10, "PROGRAM_KEY_DONE");
}

// Loads the 23-bit flash address first and then the instruction that works from it. The
// instruction is left loaded and the caller writes the wait it needs. The six digits hold 24 bits,
// so the first digit may not exceed 7.
void address_step(LINES& l, const std::string& address, const char* then) {
    l.tab("IRSCAN 10, $203;").tab("WAIT IDLE, 3 CYCLES, IDLE;").tab("DRSCAN 23, $" + address + ";");
    l.tab(std::string("IRSCAN 10, $") + then + ";");
}

// The order matters: erase, write the backup record, read it back, and only then write the ICB
// words that carry the key. A bad record therefore leaves the procedure before any ICB word is
// written.
void program_key_flash(LINES& l, const PGMIO_KEYPROG_TEXTS& t) {
    l.empty().line("PROCEDURE PROGRAM_KEY USES GLOBAL;");
    l.tab("PRINT \"Full-chip erase OLVAN 10 FPGA device\";").tab("compare_status = 1;");
    l.tab("IRSCAN 10, $2CC;").tab("WAIT IDLE, 16 CYCLES, 10000 USEC, IDLE;");
    address_step(l, "000000", "3F2");
    l.tab("WAIT IDLE, 16 CYCLES, 350000 USEC, IDLE;");
    l.tab("IRSCAN 10, $307;").tab("WAIT IDLE, 3 CYCLES, IDLE;").tab("DRSCAN 1, $0, COMPARE $1, $1, compare_status;");
    erase_check(l);
    l.tab("PRINT \"Program non-volatile security key\";");
    address_step(l, t.backup_address, "2F4");
    l.tab("WAIT IDLE, 3 CYCLES, IDLE;");
    for (const std::string& word : t.backup_words)
        l.tab("DRSCAN 32, $" + word + ";").tab("WAIT IDLE, 16 CYCLES, 320 USEC, IDLE;");
    // The address is set again because the writes above started from it too; the read-back has to
    // begin at the first backup word.
    address_step(l, t.backup_address, "205");
    l.tab("WAIT IDLE, 3 CYCLES, IDLE;");
    for (const std::string& word : t.backup_words) {
        l.tab("DRSCAN 32, $00000000, COMPARE $" + word + ", $FFFFFFFF, compare_status;");
        // The check sits inside the loop, so the first word that differs ends the procedure and a
        // later matching word cannot overwrite the failed status.
        erase_check(l);
        l.tab("WAIT IDLE, 3 CYCLES, IDLE;");
    }
    address_step(l, "000000", "3F4");
    l.tab("WAIT IDLE, 3 CYCLES, IDLE;");
    for (const std::string& word : t.icb_words)
        l.tab("DRSCAN 32, $" + word + ";").tab("WAIT IDLE, 16 CYCLES, 320 USEC, IDLE;");
    l.tab("IRSCAN 10, $307;").tab("WAIT IDLE, 3 CYCLES, IDLE;").tab("DRSCAN 1, $0, COMPARE $1, $1, compare_status;");
    // No GOTO is needed here, since the label is the next line; setting error_code is enough to
    // trigger the erase below it.
    l.tab("IF (compare_status == 0) THEN PRINT \"Error: Failed to erase device\";");
    l.tab("IF (compare_status == 0) THEN error_code = 10;");
    l.line("PROGRAM_KEY_DONE:");
    // Both outcomes arrive here. After a failure the address and erase steps from the start are
    // repeated, so that partly written words are not left in the flash; after success error_code
    // is 0 and these five lines do nothing.
    l.tab("IF (error_code != 0) THEN IRSCAN 10, $203;");
    l.tab("IF (error_code != 0) THEN WAIT IDLE, 3 CYCLES, IDLE;");
    l.tab("IF (error_code != 0) THEN DRSCAN 23, $000000;");
    l.tab("IF (error_code != 0) THEN IRSCAN 10, $3F2;");
    l.tab("IF (error_code != 0) THEN WAIT IDLE, 16 CYCLES, 350000 USEC, IDLE;");
    l.tab("IRSCAN 10, $201;").tab("WAIT IDLE, 16 CYCLES, 10000 USEC, IDLE;").tab("IRSCAN 10, $006;");
    l.tab("IRSCAN 10, $3FF;").line("ENDPROC;");
}

// SVF lines shared by the side files: the key notes, the frequency and the
// id-code check.
void svf_head(LINES& l, const PGMIO_KEYPROG_TEXTS& t, const char* frequency) {
    // In SVF a line starting with "!" is a comment, so players ignore these notes, but the file
    // still carries the key in readable form.
    l.line("!NOTE \"KEY\" " + q(t.key) + ";").line("!NOTE \"CHECKSUM\" " + q(t.checksum) + ";");
    l.line(std::string("FREQUENCY ") + frequency + " HZ;");
    l.line("ENDDR IDLE;").line("ENDIR IDLE;").line("STATE RESET;").line("STATE IDLE;");
    // No SIR comes first: after a TAP reset a device with an id code has that register selected.
    // The mask's leading 0 leaves out the top four bits, which hold the device version.
    l.line("SDR 32 TDI (FFFFFFFF) TDO (" + t.idcode + ") MASK (" + t.idcode_mask + ");");
}

void sir(LINES& l, const char* code) { l.line(std::string("SIR 10 TDI (") + code + ");"); }

}  // namespace

// The sets overlap: 55, 62 and 67 are in both this one and the volatile one, so their program gets
// both key procedures. Family 73 is in neither and is tested for separately.
bool pgmio_keyprog_is_nonvolatile(int32_t f) { return f == 6 || f == 55 || f == 62 || f == 67; }
bool pgmio_keyprog_is_volatile(int32_t f) { return f == 55 || f == 62 || f == 65 || f == 67; }
bool pgmio_keyprog_is_reversed(int32_t f) { return f == 15 || f == 51; }

// OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
// away. A new member holding key material must be added here.
PGMIO_KEYPROG_TEXTS::~PGMIO_KEYPROG_TEXTS() {
    for (std::string* s : {&key, &checksum, &fuse, &init_iv, &swizzled_iv, &backup_address})
        OPENSSL_cleanse(s->data(), s->size());
    for (std::string& s : icb_words) OPENSSL_cleanse(s.data(), s.size());
    for (std::string& s : backup_words) OPENSSL_cleanse(s.data(), s.size());
}

std::string pgmio_keyprog_msb_first_text(const unsigned char* bytes, uint32_t bits) {
    static const char k_digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bits / 4);
    // Counting down with the decrement inside the test lets the unsigned index reach byte 0
    // without wrapping, and 0 bits give an empty text. For 16 bits, the bytes 01 AB become "AB01".
    for (uint32_t j = bits / 8; j-- > 0;) {
        out += k_digits[bytes[j] >> 4];
        out += k_digits[bytes[j] & 0x0F];
    }
    return out;
}

// The same family flags decide the actions, the variables, the procedures and the calls in
// EXECUTE. They must stay in step, or the program would name a procedure or variable it does not
// define.
std::string pgmio_keyprog_stapl_text(const PGMIO_KEYPROG_TEXTS& t) {
    const int32_t f = t.key_family;
    const bool nv = pgmio_keyprog_is_nonvolatile(f);
    const bool vol = pgmio_keyprog_is_volatile(f);
    const bool flash = f == PGMIO_KEYPROG_FLASH_FAMILY;
    const bool reversed = pgmio_keyprog_is_reversed(f);
    const bool programs = nv || flash;

    std::string out;
    LINES l(out);
    if (!t.skip_creator) {
        note(l, "STAPL_VERSION", "JESD71");
        note(l, "CREATOR", ver_get_brisko_product_name() + " " + ver_get_full_version(true));
        note(l, "COPYRIGHT", ver_get_copyright_string());
    }
    note(l, "DEVICE", t.pgm_name);
    // Order is nominal, maximum, minimum. Families without an entry, such as 65, keep the null
    // pointers and get no frequency notes.
    const char* frequencies[3] = {nullptr, nullptr, nullptr};
    if (f == 6) {
        frequencies[0] = "10000", frequencies[1] = "10100", frequencies[2] = "9900";
    } else if (reversed || flash) {
        frequencies[0] = "6000000", frequencies[1] = "24000000", frequencies[2] = "9900";
    } else if (f == 55 || f == 62 || f == 67) {
        frequencies[0] = "100000", frequencies[1] = "110000", frequencies[2] = "90000";
    }
    if (frequencies[0] != nullptr) {
        note(l, "NOM_FREQUENCY", frequencies[0]);
        note(l, "MAX_FREQUENCY", frequencies[1]);
        note(l, "MIN_FREQUENCY", frequencies[2]);
    }
    note(l, "KEY", t.key);
    note(l, "CHECKSUM", t.checksum);
    if (f == 6 || reversed || f == 55 || f == 62 || f == 67)
        l.line(std::string("NOTE \"KEY_SECURE\" \"") + (t.key_secure ? "EN" : "DIS") + "ABLED\";");
    if (t.with_ivs) {
        note(l, "INIT_IV", t.init_iv);
        note(l, "SWIZZLED_IV", t.swizzled_iv);
    }
    if (flash) {
        std::string icb;
        // Words are joined from the highest down, so the note reads as one number with word 0 in
        // its last 8 of 256 digits. The programming procedure sends them the other way round, word
        // 0 first.
        for (int j = 31; j >= 0; --j) icb += t.icb_words[j];
        std::string backup;
        for (int k = 3; k >= 0; --k) backup += t.backup_words[k];
        note(l, "MK_ICB_DATA", icb);
        note(l, "MK_ICB_BACKUP_DATA", backup);
        note(l, "MK_ICB_BACKUP_ADDRESS", t.backup_address);
        // These joined copies are outside the reach of the destructor of `t`, and the ICB copy
        // contains the merged key, so they are wiped here.
        OPENSSL_cleanse(icb.data(), icb.size());
        OPENSSL_cleanse(backup.data(), backup.size());
    }
    l.empty();
    // Both names do the same thing. Each action sets its flag before EXECUTE runs, which is how
    // the one shared EXECUTE knows which key procedure to call.
    if (programs) {
        l.line("ACTION PROGRAM = SET_PROGRAM_KEY_FLAG, EXECUTE;");
        l.line("ACTION KEY_PROGRAM = SET_PROGRAM_KEY_FLAG, EXECUTE;");
    }
    if (vol) {
        l.line("ACTION CONFIGURE = SET_CONFIGURE_KEY_FLAG, EXECUTE;");
        l.line("ACTION KEY_CONFIGURE = SET_CONFIGURE_KEY_FLAG, EXECUTE;");
    }
    if (reversed) l.line("ACTION KEY_PROGRAM = EXECUTE;");
    l.empty();
    l.line("DATA GLOBAL;").line("INTEGER error_code = 0;").line("BOOLEAN compare_status = 0;");
    if (programs) l.line("BOOLEAN do_program_key = 0;");
    if (vol) l.line("BOOLEAN do_configure_key = 0;");
    l.line("BOOLEAN key_data[" + num(t.key_bits) + "] = $" + t.key + ";");
    if (t.with_ivs) {
        l.line("BOOLEAN init_iv_data[" + num(t.iv_bits) + "] = $" + t.init_iv + ";");
        l.line("BOOLEAN swizzled_iv_data[" + num(t.iv_bits) + "] = $" + t.swizzled_iv + ";");
    }
    if (f == 6) l.line("BOOLEAN fuse_data[" + num(t.fuse_bits) + "] = $" + t.fuse + ";");
    l.line("ENDDATA;");
    if (programs) {
        l.empty().line("PROCEDURE SET_PROGRAM_KEY_FLAG USES GLOBAL;").tab("do_program_key = 1;").line("ENDPROC;");
    }
    if (vol) {
        l.empty().line("PROCEDURE SET_CONFIGURE_KEY_FLAG USES GLOBAL;").tab("do_configure_key = 1;").line("ENDPROC;");
    }
    if (nv) program_key_aes(l, t);
    if (flash) program_key_flash(l, t);
    if (vol) configure_key(l, t);
    // Lists just the procedures written above. Family 55 gives "USES GLOBAL, PROGRAM_KEY,
    // CONFIGURE_KEY", family 65 only adds CONFIGURE_KEY.
    l.empty().line(std::string("PROCEDURE EXECUTE USES GLOBAL") + (programs ? ", PROGRAM_KEY" : "") +
                   (vol ? ", CONFIGURE_KEY" : "") + ";");
    l.tab("DRSTOP IDLE;").tab("IRSTOP IDLE;").tab("STATE RESET;").tab("STATE IDLE;");
    // The id code is checked before any key step; a mismatch goes to EXECUTE_ABORT and ends with
    // code 2, with no key data sent.
    l.tab("DRSCAN 32, $FFFFFFFF, COMPARE $" + t.idcode + ", $" + t.idcode_mask + ", compare_status;");
    l.tab("IF (compare_status == 0) THEN PRINT \"Error: Incorrect IDCODE\";");
    l.tab("IF (compare_status == 0) THEN GOTO EXECUTE_ABORT;");
    l.tab("PRINT \"IDCODE verified\";");
    l.tab("IRSCAN 10, $001;").tab("WAIT 100 USEC;").tab("IRSCAN 10, $00D;").tab("WAIT 100 USEC;");
    if (programs) l.tab("IF (do_program_key) THEN CALL PROGRAM_KEY;");
    if (vol) l.tab("IF (do_configure_key) THEN CALL CONFIGURE_KEY;");
    // The jump over EXECUTE_ABORT keeps the code left by the key procedures (0, 9 or 10) from
    // being replaced by 2.
    l.tab("GOTO EXECUTE_DONE;").line("EXECUTE_ABORT:").tab("error_code = 2;").line("EXECUTE_DONE:");
    l.tab("EXIT error_code;").line("ENDPROC;");
    return out;
}

std::string pgmio_keyprog_with_crc(const std::string& text) {
    // The register starts at all ones and is inverted at the end: a final 1234 is written as EDCB.
    // Line feeds count too, so changing a line ending afterwards invalidates the CRC line.
    const uint16_t reg = pgmio_jam_crc16_update(0xFFFF, text.data(), text.size());
    return text + "CRC " + PROGSHARED::convert_dword_to_hex_string(static_cast<uint16_t>(reg ^ 0xFFFFu), 4, true) +
           ";\n";
}

// Follows the order of the STAPL key procedures, but SVF has no branches: there are no messages,
// error codes or clean-up erase, just the expected TDO values.
std::string pgmio_keyprog_svf_pgm_text(const PGMIO_KEYPROG_TEXTS& t) {
    std::string out;
    LINES l(out);
    if (t.key_family == PGMIO_KEYPROG_FLASH_FAMILY) {
        svf_head(l, t, "6000000.00");
        sir(l, "2CC");
        // At the stated 6 MHz this lasts 40 ms. Even at the 24 MHz maximum named in the STAPL
        // notes it is 10 ms, the wait the STAPL program uses.
        l.line("RUNTEST 240000 TCK;");
        sir(l, "203");
        l.line("SDR 23 TDI (000000);");
        sir(l, "3F2");
        // 8400000 cycles are 1.4 s at 6 MHz and 350 ms at 24 MHz, the latter matching the STAPL
        // erase wait.
        l.line("RUNTEST 8400000 TCK;");
        sir(l, "307");
        l.line("SDR 1 TDI (0) TDO (1) MASK (1);");
        sir(l, "203");
        l.line("SDR 23 TDI (" + t.backup_address + ");");
        sir(l, "2F4");
        // 10000 cycles take about 417 microseconds at 24 MHz, which still covers the 320
        // microseconds the STAPL program waits per word.
        for (const std::string& word : t.backup_words) l.line("SDR 32 TDI (" + word + ");").line("RUNTEST 10000 TCK;");
        sir(l, "203");
        l.line("SDR 23 TDI (" + t.backup_address + ");");
        sir(l, "205");
        for (const std::string& word : t.backup_words)
            l.line("SDR 32 TDI (00000000) TDO (" + word + ") MASK(FFFFFFFF);").line("RUNTEST 3 TCK;");
        sir(l, "203");
        l.line("SDR 23 TDI (000000);");
        sir(l, "3F4");
        for (const std::string& word : t.icb_words) l.line("SDR 32 TDI (" + word + ");").line("RUNTEST 10000 TCK;");
        sir(l, "307");
        l.line("SDR 1 TDI (0) TDO (1) MASK (1);");
        sir(l, "201");
        l.line("RUNTEST 240000 TCK;");
        sir(l, "006");
        l.line("SDR 32 TDI (FFFFFFFF) TDO (" + t.idcode + ") MASK (" + t.idcode_mask + ");");
        return out;
    }
    const bool f6 = t.key_family == 6;
    // Both counts give 100 microseconds at the frequency set in the next statement: 1 cycle at 10
    // kHz or 10 cycles at 100 kHz. Change the frequency and the count together.
    const std::string runtest = std::string("RUNTEST ") + (f6 ? "1" : "10") + " TCK;";
    svf_head(l, t, f6 ? "10000.00" : "100000.00");
    for (const char* code : {"001", "00D", "002"}) {
        sir(l, code);
        l.line(runtest);
    }
    if (f6) {
        sir(l, "010");
        l.line(runtest).line("SDR " + num(t.fuse_bits) + " TDI (" + t.fuse + ");").line("RUNTEST 256 TCK;");
        // As in the STAPL procedure, the reset drops the loaded instruction and 002 is loaded
        // again; the wait after the branch covers it.
        l.line("STATE RESET;").line("STATE IDLE;");
        sir(l, "002");
    } else {
        sir(l, "317");
    }
    l.line(runtest);
    sir(l, "310");
    // SVF shifts the rightmost digit first, so with the key text written most significant bit
    // first, key bit 0 enters the device first.
    l.line(runtest).line("SDR " + num(t.key_bits) + " TDI (" + t.key + ");");
    l.line(f6 ? "RUNTEST 256 TCK;" : "RUNTEST 1024 TCK;");
    sir(l, "001");
    l.line(runtest);
    sir(l, "013");
    l.line("SDR 4 TDI (0) TDO (8) MASK (8);");
    if (t.key_secure) {
        sir(l, "0E5");
        l.line(runtest);
        sir(l, "001");
        l.line(runtest);
        // Without verification the instruction and both compares are left out together. With it,
        // the one 013 serves two reads, the second also requiring bit 1.
        if (!t.skip_verification) {
            sir(l, "013");
            l.line("SDR 4 TDI (0) TDO (C) MASK (C);").line("SDR 4 TDI (0) TDO (E) MASK (E);");
        }
    }
    return out;
}

std::string pgmio_keyprog_svf_cfg_text(const PGMIO_KEYPROG_TEXTS& t) {
    std::string out;
    LINES l(out);
    svf_head(l, t, "100000.00");
    // 1AD has to stay last in this list, because the key scan after the loop goes to the register
    // it selects.
    for (const char* code : {"001", "00D", "002", "1AD"}) {
        sir(l, code);
        l.line("RUNTEST 10 TCK;");
    }
    // At 100 kHz the 1024 cycles give the device 10.24 ms after the key before the next
    // instruction is loaded.
    l.line("SDR " + num(t.key_bits) + " TDI (" + t.key + ");").line("RUNTEST 1024 TCK;");
    sir(l, "001");
    l.line("RUNTEST 10 TCK;");
    sir(l, "013");
    l.line("SDR 4 TDI (0) TDO (1) MASK (1);");
    sir(l, "0E5");
    l.line("RUNTEST 10 TCK;");
    sir(l, "001");
    l.line("RUNTEST 10 TCK;");
    if (!t.skip_verification) {
        sir(l, "013");
        l.line("SDR 4 TDI (0) TDO (1) MASK (1);");
    }
    return out;
}
