// PGMIO_CCF (pgm/h/pgmio_ccf_export.h): the per-device security,
// compression and signing settings of a setup, which live in the chain
// elements and are reached by (pos, column, page); the AES-support test of a
// device and the key-id normaliser. The setup-file reader and writer, the
// prechecks, the conversion engine and other tools of the suite call these.
//
// Every (pos, column, page) operation finds its element through get_element
// (the counted page rule); without an element a getter gives the "no
// element" answer and a setter changes nothing. Nothing here posts a message:
// the element's get_signing_settings reports its own failures.
#include <string>
#include <vector>

#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_cof_internal.h"
#include "devinfo/devinfo.h"
#include "pgmio_device_export.h"

// ---- Key ids and key files --------------------------------------------------

std::string PGMIO_CCF::get_key1_id(unsigned pos, unsigned column, unsigned page) const {
    // The id comes back by value, so an empty string can mean either that no element stands at
    // this place or that the element's id is empty; a caller that must tell them apart has to look
    // for the element itself.
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->get_key1_id() : std::string();
}

std::string PGMIO_CCF::get_key2_id(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->get_key2_id() : std::string();
}

// The text passes through strip_key_value_from_keyid before it is stored, so "k1 - 00FF" reaches
// the element as "k1" and get_key1_id is not a plain echo of what was set here.
void PGMIO_CCF::set_key1_id(std::string text, unsigned pos, unsigned column, unsigned page) {
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page))
        element->set_key1_id(strip_key_value_from_keyid(std::move(text)));
}

// Normalised the same way as the first id, but kept in its own element setting: setting one id
// leaves the other as it was.
void PGMIO_CCF::set_key2_id(std::string text, unsigned pos, unsigned column, unsigned page) {
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page))
        element->set_key2_id(strip_key_value_from_keyid(std::move(text)));
}

// Hands on the element's pointer unchanged and adds a null of its own when there is no element, so
// callers must test the result before using it.
FIO_PATH* PGMIO_CCF::get_keyf1_path(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->get_keyf1_path() : nullptr;
}

FIO_PATH* PGMIO_CCF::get_keyf2_path(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->get_keyf2_path() : nullptr;
}

// With no element at the place the path is dropped without any sign, since the method returns
// nothing; the element has to exist before its key files are set.
void PGMIO_CCF::set_keyf1_path(FIO_PATH& path, unsigned pos, unsigned column, unsigned page) {
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page)) element->set_keyf1_path(path);
}

void PGMIO_CCF::set_keyf2_path(FIO_PATH& path, unsigned pos, unsigned column, unsigned page) {
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page)) element->set_keyf2_path(path);
}

// ---- Key-programming, encryption-key, lock and password files ---------------

FIO_PATH* PGMIO_CCF::get_kpf_path(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->get_kpf_path() : nullptr;
}

void PGMIO_CCF::set_kpf_path(FIO_PATH& path, unsigned pos, unsigned column, unsigned page) {
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page)) element->set_kpf_path(path);
}

// False covers both a switch that is off and a place without an element. The switch is held apart
// from the path that set_kpf_path stores, and neither setter touches the other.
bool PGMIO_CCF::is_gen_kpf(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->generate_key_prog_file() : false;
}

void PGMIO_CCF::set_gen_kpf(bool on, unsigned pos, unsigned column, unsigned page) {
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page)) element->set_generate_key_prog_file(on);
}

FIO_PATH* PGMIO_CCF::get_hek_path(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->get_hek_path() : nullptr;
}

void PGMIO_CCF::set_hek_path(const FIO_PATH& path, unsigned pos, unsigned column, unsigned page) {
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page)) element->set_hek_path(path);
}

bool PGMIO_CCF::is_gen_hcrypt_lockto(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->get_gen_hcrypt_lockto() : false;
}

void PGMIO_CCF::set_gen_hcrypt_lockto(bool on, unsigned pos, unsigned column, unsigned page) {
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page)) element->set_gen_hcrypt_lockto(on);
}

// The element keeps two lock files: this one, for the file to generate, and the one behind
// get_use_hcrypt_lockto_path, for an existing file to use. The similar element names,
// get_gen_hcrypt_hlk_path and get_hcrypt_hlk_path, must not be swapped.
FIO_PATH* PGMIO_CCF::get_gen_hcrypt_lockto_path(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->get_gen_hcrypt_hlk_path() : nullptr;
}

void PGMIO_CCF::set_gen_hcrypt_lockto_path(FIO_PATH& path, unsigned pos, unsigned column, unsigned page) {
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page)) element->set_gen_hcrypt_hlk_path(path);
}

bool PGMIO_CCF::is_use_hcrypt_lockto(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->get_hcrypt_lockto() : false;
}

// Unlike get_gen_hcrypt_lockto_path this returns a path by value, so a place without an element
// gives a default-made FIO_PATH and not a null pointer.
FIO_PATH PGMIO_CCF::get_use_hcrypt_lockto_path(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->get_hcrypt_hlk_path() : FIO_PATH();
}

// Switch and path are set in one call, so there is a single element lookup and both land on the
// same element or neither is stored.
void PGMIO_CCF::set_use_hcrypt_lockto(bool use, FIO_PATH path, unsigned pos, unsigned column, unsigned page) {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    if (element == nullptr) return;
    element->set_hcrypt_lockto(use);
    // Passed on even when `use` is false, so a caller that only wants the switch off must still
    // hand in the path it wants the element to hold.
    element->set_hcrypt_hlk_path(path);
}

FIO_PATH PGMIO_CCF::get_password_path(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->get_password_path() : FIO_PATH();
}

void PGMIO_CCF::set_password_path(const FIO_PATH& path, unsigned pos, unsigned column, unsigned page) {
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page)) element->set_password_path(path);
}

// ---- Volatile key, later finalisation, security-tool options ----------------

bool PGMIO_CCF::is_volatile_encryption(unsigned pos, unsigned column, unsigned page) const {
    // A page outside the rule answers false, a missing column or element
    // true (the element's own default).
    const unsigned resolved = page == k_cof_current_page ? m_page : page;
    // Tested before the lookup because a null from get_element alone could not tell a page outside
    // the rule from a missing element, and the two need opposite answers. With m_n_pages at 2,
    // page 2 answers false here, while page 1 with no element at `pos` goes on and answers true.
    if (resolved >= m_n_pages || resolved >= N_PAGE_SLOTS) return false;
    // Looks up the resolved page, so the range test above and the lookup speak of the same page
    // even when the caller asked for the current one.
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, resolved);
    return element ? element->get_configure_volatile_security_key() : true;
}

void PGMIO_CCF::set_volatile_encryption(bool on, unsigned pos, unsigned column, unsigned page) {
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page))
        element->set_configure_volatile_security_key(on);
}

// Sets the switch on each element present now: with 2 pages and a width of 4 it walks 8 device
// chains. Nothing is remembered at setup level, so an element added later does not pick up the
// value, and a setup with no pages or a width of 0 is left unchanged.
void PGMIO_CCF::set_volatile_encryption(bool on) {
    for (unsigned page = 0; page < m_n_pages; ++page)
        for (unsigned column = 0; column < m_width; ++column)
            for (PGM_CHAIN_ELEMENT* element : get_device_chain(column, page))
                if (element != nullptr) element->set_configure_volatile_security_key(on);
}

bool PGMIO_CCF::get_finalize_encryption_later(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->get_finalize_encryption_later() : false;
}

void PGMIO_CCF::set_finalize_encryption_later(bool on, unsigned pos, unsigned column, unsigned page) {
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page)) element->set_finalize_encryption_later(on);
}

// 0 is also the answer for a place without an element, so it does not prove that the option was
// set to 0.
unsigned long PGMIO_CCF::get_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM option, unsigned pos, unsigned column,
                                                 unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->get_hcrypt_security_opt(option) : 0;
}

// The element takes 32 bits: where unsigned long is wider, the upper bits are cut off, so
// 0x100000005 is stored as 5.
void PGMIO_CCF::set_hcrypt_security_opt(PGM_HCRYPT_SECURITY_OPT_ENUM option, unsigned long value, unsigned pos,
                                        unsigned column, unsigned page) {
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page))
        element->set_hcrypt_security_opt(option, static_cast<uint32_t>(value));
}

// ---- Compression and encryption of the bitstream ----------------------------

void PGMIO_CCF::set_compress_bitstream(unsigned pos, unsigned column, unsigned page) {
    // One-way: there is no on/off argument and the element is always given true, so this call
    // cannot switch compression off again.
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page)) element->set_compress_bitstream(true);
}

bool PGMIO_CCF::is_bitstream_cmp_enabled(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->compress_bitstream() : false;
}

bool PGMIO_CCF::is_bitstream_encrypt_enabled(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->encrypt_bitstream() : false;
}

// One-way like set_compress_bitstream, but for a different element setting: this one is read back
// by is_decompression_pr_bitstream and not by is_bitstream_cmp_enabled.
void PGMIO_CCF::set_decompression_pr_bitstream(unsigned pos, unsigned column, unsigned page) {
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page)) element->set_decompress_pr_bitstream(true);
}

void PGMIO_CCF::set_decryption_pr_bitstream(unsigned pos, unsigned column, unsigned page) {
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page)) element->set_decrypt_pr_bitstream(true);
}

bool PGMIO_CCF::is_decompression_pr_bitstream(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->decompress_pr_bitstream() : false;
}

bool PGMIO_CCF::is_decryption_pr_bitstream(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->decrypt_pr_bitstream() : false;
}

// ---- Compact certificate, firmware source, signing --------------------------

std::string PGMIO_CCF::get_ccert_file(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->get_ccert_file() : std::string();
}

void PGMIO_CCF::set_ccert_file(std::string file, unsigned pos, unsigned column, unsigned page) {
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page)) element->set_ccert_file(std::move(file));
}

std::string PGMIO_CCF::get_fw_source(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->get_fw_source() : std::string();
}

void PGMIO_CCF::set_fw_source(std::string file, unsigned pos, unsigned column, unsigned page) {
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page)) element->set_fw_source(std::move(file));
}

// The settings are returned as an object of their own, default-made when there is no element; to
// change them, edit the returned object and give it back through set_signing_tool.
PGM_SIGNING_TOOL_SETTINGS PGMIO_CCF::get_signing_tool(unsigned pos, unsigned column, unsigned page) const {
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    return element ? element->get_signing_tool() : PGM_SIGNING_TOOL_SETTINGS();
}

void PGMIO_CCF::set_signing_tool(PGM_SIGNING_TOOL_SETTINGS settings, unsigned pos, unsigned column, unsigned page) {
    if (PGM_CHAIN_ELEMENT* element = get_element(pos, column, page)) element->set_signing_tool(std::move(settings));
}

// True with an empty `settings` means there was nothing to ask: the page is out of range or no
// element stands there. Otherwise the element fills the outputs and its result is returned, so
// callers should look at the list as well as at the result.
bool PGMIO_CCF::get_signing_settings(std::vector<std::string>& settings, std::string& text, unsigned pos,
                                     unsigned column, unsigned page) {
    // The current-page marker is replaced by the real page number first, since the range test
    // below compares it with m_n_pages.
    if (page == k_cof_current_page) page = m_page;
    // Cleared ahead of the early returns so that entries from a caller's previous call cannot pass
    // for this element's. `text` is not cleared, and keeps its old content on those returns.
    settings.clear();
    if (page >= m_n_pages) return true;
    PGM_CHAIN_ELEMENT* element = get_element(pos, column, page);
    if (element == nullptr) return true;
    // The SOF path makes the element take the design's key chain, a
    // temporary file the caller deletes; an element answering with its own
    // HKY file (which must never be deleted) is a broken invariant.
    const std::string sof = get_sof_file(pos, column, page).fullpath();
    // Starts false, so the requirement after the call holds only if the element itself sets it to
    // true. That check comes before the result is returned and so applies to a failed call too.
    bool remove_hky_file = false;
    const bool result = element->get_signing_settings(settings, text, sof, remove_hky_file, false);
    COF_REQUIRE(remove_hky_file, "user_to_remove_temp_hky");
    return result;
}

// ---- Setup-level security ---------------------------------------------------

bool PGMIO_CCF::is_aes_supported(const ZOD_AVOICE* device) const {
    COF_REQUIRE(device != nullptr, "device != NULL");
    // The device's own flag decides first; the setup's switches matter only when it is not set.
    if (device->get_info()->aes_supported) return true;
    // Family 61 takes AES through its key-programming flow: the first of the
    // five key-programming switches.
    return device->get_user_family_type() == DEV_FAMILY_ENUM(61) && (m_key_prog_options & 1u) != 0;
}

std::string PGMIO_CCF::strip_key_value_from_keyid(std::string text) {
    // Only the form "name - value" loses its value: a '-' inside an id
    // ("key-1") is part of the id.
    const size_t dash = text.find('-');
    // The test for 0 must come before text[dash - 1], which would otherwise index before the start
    // of the text. A text without a dash, or whose first dash has no space before it, is returned
    // as it came.
    if (dash == std::string::npos || dash == 0 || text[dash - 1] != ' ') return text;
    // Cuts at the space before the dash: in "key1 - ABCD" the dash is at 5, so the text shrinks to
    // 4 characters, "key1". Just one space goes with the dash; a second one before it would stay
    // in the id.
    text.resize(dash - 1);
    return text;
}
