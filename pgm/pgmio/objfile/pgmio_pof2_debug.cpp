// Debug listener of the object model (POF_DEBUG): turns every listener
// callback into one line of text on an output stream, so that a caller can
// print the tags of an object file by parsing it with this listener.
//
// Lines that show numbers in hexadecimal switch the stream to hex with the
// "0x" base prefix and put it back to plain decimal at the end of the line.
// The listener only looks at the byte arrays it is handed; the parser frees
// them after each call (it is a borrowing listener).
//
// Created by PGMIO_POF2_PARSER::create_debug; used by callers that print a
// file.
#include <ostream>
#include <string>
#include <vector>

#include "pgmio_pof2_sys.h"

namespace {

// Prints each parser callback as one line shaped like a call, with the callback's name and its
// readable arguments. The callbacks mostly pass their values to a few private line writers, which
// share one output stream and one routine for naming flags. Payload bytes are never printed; an
// empty place after the last comma often stands for them. No state passes from one callback to the
// next, so the lines appear in the order in which the parser meets the tags.
const char* const HEX_DIGITS = "0123456789abcdef";

// The flags text of a data section; kind 2 (CRAM and ERAM) adds the spare-row
// and major-order flags.
std::string flags_text(uint16_t flags, int kind) {
    // Each tested bit prints one of two words, so a clear bit is visible too. Flags 0x0003 with
    // kind 1 give "<PACKED|VIRGIN|NOT_COMPLEMENTED>"; 0x0601 with kind 2 gives
    // "<PACKED|NOT_VIRGIN|NOT_COMPLEMENTED|HAS_SPARE_ROWS|BADD_MAJOR>". Other bits are not shown.
    std::string t = "<";
    t += (flags & 0x0001) ? "PACKED|" : "NOT_PACKED|";
    t += (flags & 0x0002) ? "VIRGIN|" : "NOT_VIRGIN|";
    t += (flags & 0x0800) ? "COMPLEMENTED" : "NOT_COMPLEMENTED";
    if (kind == 2) {
        t += (flags & 0x0200) ? "|HAS_SPARE_ROWS|" : "|NO_SPARE_ROWS|";
        t += (flags & 0x0400) ? "BADD_MAJOR" : "BDATA_MAJOR";
    }
    t += ">";
    return t;
}

// The second base is what the parser looks for with dynamic_cast. Without it, ownership of each
// array would pass to this class, and as no callback deletes one, they would leak.
class POF_DEBUG final : public PGMIO_IPOF2_LISTENER, public PGMIO_POF2_BORROWING_LISTENER {
public:
    // Keeps only the address of the stream, which must therefore outlive the listener.
    POF_DEBUG(std::ostream& out, int level) : m_level(level), m_out(&out) {}

    // Comes before any tag line. The parser refuses a tag count of 0 only after this call, so the
    // header of such a file is still printed.
    void header(const std::string& type, uint16_t version, uint32_t count) override {
        *m_out << "header(\"" << type << "\"," << version << "," << count << ")\n";
    }
    void creator_id(const std::string& text) override { text_line("creator_id", text); }
    void device_name(const std::string& text) override { text_line("device_name", text); }
    void icd_device_name(const std::string& text) override { text_line("icd_device_name", text); }
    void icd_device_name2(const std::string& device, const std::string& version) override {
        *m_out << "icd_device_name2(\"" << device << "\",\"" << version << "\")\n";
    }
    void comment_text(const std::string& text) override { text_line("comment_text", text); }
    void pofid(uint32_t value) override { value_line("pofid", value); }
    // The hash arrives as raw bytes that may include zeros, so it is printed as two digits per
    // byte. An empty hash leaves just "0x".
    void project_hash(const std::string& hash) override {
        std::string hex;
        hex.reserve(hash.size() * 2);
        for (const char c : hash) {
            // char may be signed, and a byte such as 0xA5 would then give a negative index. As
            // unsigned it splits into 10 and 5 and prints "a5".
            const auto b = static_cast<unsigned char>(c);
            hex += HEX_DIGITS[b >> 4];
            hex += HEX_DIGITS[b & 0xF];
        }
        *m_out << "project_hash(0x" << hex << ")\n";
    }
    // Only bit 0 of the flags is shown; the byte count is left out along with the bytes.
    void options(uint8_t flags, uint32_t, unsigned char*) override {
        *m_out << "options(<" << ((flags & 0x01) ? "IS_MASK" : "NOT_MASK") << ">,)\n";
    }
    // CRAM and ERAM go through area2 for the spare-row and major-order words, CFF and MCU through
    // area1.
    void cram_data(uint16_t flags, uint32_t n_bits, unsigned char*) override { area2("cram_data", flags, n_bits); }
    void cff_data(uint16_t flags, uint32_t n_bits, unsigned char*) override { area1("cff_data", flags, n_bits); }
    void eram_data(uint16_t flags, uint32_t n_bits, unsigned char*) override { area2("eram_data", flags, n_bits); }
    void mcu_data(uint16_t flags, uint32_t n_bits, unsigned char*) override { area1("mcu_data", flags, n_bits); }
    void terminator() override { *m_out << "terminator()\n"; }
    void core_strings(const std::string& text) override { text_line("core_strings", text); }
    void prpof_id(uint32_t value) override { value_line("prpof_id", value); }
    void prpof_ids(const std::vector<uint64_t>& ids) override {
        *m_out << "prpof_id(";
        // Each 64-bit id is split into its high and low 32 bits, printed in decimal:
        // 0x0000000100000002 appears as "1:2,". The comma follows every id, the last included, and
        // an empty list gives "prpof_id()".
        for (const uint64_t id : ids) *m_out << (id >> 32) << ":" << (id & 0xFFFFFFFFu) << ",";
        *m_out << ")\n";
    }
    // The mask callbacks differ only in the name they pass on, which is how their lines are told
    // apart.
    void pr_cram_mask_data(const std::string& name, uint16_t flags, uint32_t n_bits, unsigned char*) override {
        mask("pr_cram_mask_data", name, flags, n_bits);
    }
    void pr_eram_mask_data(const std::string& name, uint16_t flags, uint32_t n_bits, unsigned char*) override {
        mask("pr_eram_mask_data", name, flags, n_bits);
    }
    void pr_initialized_block_ram_data(const std::string& name, uint16_t flags, uint32_t n_bits,
                                       unsigned char*) override {
        mask("pr_initialized_block_ram_data", name, flags, n_bits);
    }
    void pr_ram_powerdown_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, unsigned char*) override {
        mask("pr_ram_powerdown_High_data", name, flags, n_bits);
    }
    void pr_lutram_prev_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, unsigned char*) override {
        mask("pr_lutram_prev_High_data", name, flags, n_bits);
    }
    void pr_freeze_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, unsigned char*) override {
        mask("pr_freeze_High_data", name, flags, n_bits);
    }
    void pr_freeze_ram_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, unsigned char*) override {
        mask("pr_freeze_ram_High_data", name, flags, n_bits);
    }
    void pr_lutram_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, unsigned char*) override {
        mask("pr_lutram_High_data", name, flags, n_bits);
    }
    void pr_bidir_High_data(const std::string& name, uint16_t flags, uint32_t n_bits, unsigned char*) override {
        mask("pr_bidir_High_data", name, flags, n_bits);
    }
    void pr_bidir_Low_data(const std::string& name, uint16_t flags, uint32_t n_bits, unsigned char*) override {
        mask("pr_bidir_Low_data", name, flags, n_bits);
    }
    void flash_device_name(const std::string& text) override { text_line("flash_device_name", text); }
    void security_bit(uint16_t value) override { value_line("security_bit", value); }
    void clamp_string(const std::string& text) override { text_line("clamp_string", text); }
    void flash_options(uint32_t address, uint16_t version, uint32_t, unsigned char*) override {
        *m_out << "flash_options(" << address << "," << version << ",)\n";
    }
    void jic_scheme(uint32_t first, uint32_t second) override {
        *m_out << "jic_scheme(" << first << "," << second << ")\n";
    }
    void unvm_data(uint32_t n_bits, const std::string&) override { *m_out << "unvm_data(" << n_bits << ",)\n"; }
    void sld_data(uint32_t, unsigned char*) override { *m_out << "sld_data()\n"; }
    void asc_mode_info(uint32_t) override { *m_out << "asc_mode_info(NYI)\n"; }
    // hex_line takes a 32-bit value, so the byte is widened and printed as a number; streamed as
    // uint8_t, 0x41 would come out as the letter A.
    void jtag_user_1(uint32_t reserved, uint8_t value) override {
        hex_line("jtag_user_1", reserved, value);
    }
    void jtag_user_2(uint32_t reserved, uint32_t value) override { hex_line("jtag_user_2", reserved, value); }
    void debug_files(uint32_t, unsigned char*) override { *m_out << "debug_files()\n"; }
    void flash_logical_addr_data() override { *m_out << "flash_logical_addr_data(NYI)\n"; }
    void sensitivity_map() override { *m_out << "sensitivity_map(NYI)\n"; }
    // The parser calls this both for ids outside its table and for listed tags without a handler,
    // so SECURITY_BIT, id 5, with 2 bytes prints "unknown_tag(0x5,[2])". The stream returns to
    // decimal before the length, not at the end of the line.
    void unknown_tag(uint16_t id, uint32_t length) override {
        *m_out << std::hex << std::showbase << "unknown_tag(" << id << "," << std::dec << std::noshowbase << "["
               << length << "]"
               << ")\n";
    }

private:
    // The text goes out unescaped, so quotes or line breaks inside it appear as they are and can
    // split the line.
    void text_line(const char* name, const std::string& text) { *m_out << name << "(\"" << text << "\")\n"; }
    void value_line(const char* name, uint32_t value) { *m_out << name << "(" << value << ")\n"; }
    void area2(const char* name, uint16_t flags, uint32_t n_bits) {
        *m_out << name << "(" << flags_text(flags, 2) << "," << n_bits << ",)\n";
    }
    // Ends in ", )" with a space where area2 ends in ",)"; anything that compares or parses this
    // output depends on the difference.
    void area1(const char* name, uint16_t flags, uint32_t n_bits) {
        *m_out << name << "(" << flags_text(flags, 1) << "," << n_bits << ", )\n";
    }
    // The mask name runs straight into the flags: name A, flags 0x0001 and 16 bits print
    // "(A<PACKED|NOT_VIRGIN|NOT_COMPLEMENTED>,16, )". The parser refuses masks with bit 0x0002, so
    // those it delivers always read NOT_VIRGIN.
    void mask(const char* callback, const std::string& name, uint16_t flags, uint32_t n_bits) {
        *m_out << callback << "(" << name << flags_text(flags, 1) << "," << n_bits << ", )\n";
    }
    // The stream's base setting is sticky, so without the reset later counts would print in hex.
    // The base prefix is not added to zero: 0 and 8 print as "(0,0x8)".
    void hex_line(const char* name, uint32_t reserved, uint32_t value) {
        *m_out << std::hex << std::showbase << name << "(" << reserved << "," << value << ")\n"
               << std::dec << std::noshowbase;
    }

    [[maybe_unused]] int m_level;  // kept for the caller; no callback consults it
    // Not owned and never deleted here; set from a reference, so it is not null.
    std::ostream* m_out;
};

}  // namespace

// Returns a new object that the caller must delete, while the stream stays the caller's. The level
// has no effect on the output.
PGMIO_IPOF2_LISTENER* PGMIO_POF2_PARSER::create_debug(std::ostream& out, int level) { return new POF_DEBUG(out, level); }
