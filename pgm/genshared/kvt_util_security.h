// genshared: the security, signing, finalize and remote-update options of a
// bitstream on the generation road, the key files they name, and the
// certificate outputs (attestation root files). docs/security-options.md
// has the option -> setter table and the key-file syntax.
//
// Internal to genshared. Callers: kvt_util_check.cpp, kvt_util_generate.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pgmio_chain_element_export.h"

class DOR_EZOZEZ_XML_ELEMENT;
class DOR_EZOZEZ_XML_KVT_KVT;
class PGMIO_CCF;

// Whether the road reads that bitstream option.
bool kvt_security_option(int parameter);
// The values of a bitstream's options of this family convert (switches on
// or off, the security options 0 to 3, an RSU version number; the tree's
// own check holds enumerators); false after posting 19516.
bool kvt_check_security_values(const DOR_EZOZEZ_XML_ELEMENT* bitstream);
// With the bitstream's encryption on: the name (display name, else device
// name) of the first element of column 0 of `page` whose device cannot
// encrypt (no AES support, or no key bits); empty when every one can or
// encryption is off.
std::string kvt_element_without_encryption(const PGMIO_CCF& setup, const DOR_EZOZEZ_XML_ELEMENT* bitstream,
                                           unsigned page);
// With the bitstream's encryption on: the name of the first element of
// column 0 of `page` whose device's bitstream keeps no initialisation
// vector (PGMIO_F2P::keeps_iv): such a file could never be decrypted.
std::string kvt_element_without_iv_place(const PGMIO_CCF& setup, const DOR_EZOZEZ_XML_ELEMENT* bitstream,
                                         unsigned page);
// With the bitstream's encryption on and no key option (key_file1,
// key_file2, bitstream_hek_file): the name of the first element of column 0
// of `page`; empty otherwise.
std::string kvt_element_without_key(const PGMIO_CCF& setup, const DOR_EZOZEZ_XML_ELEMENT* bitstream, unsigned page);
// Whether the design an element was read from carries a signing key chain
// (the image assembler's "device_design_hky", which the signing step signs
// with or leaves for later).
bool kvt_design_has_key_chain(PGM_CHAIN_ELEMENT& element);
// Hands the options to the setters of every element of column 0 of `page`
// and of the setup. With encryption on, the key files are read into the
// elements' key slots; a key file that cannot be used posts 20399 ("KEY",
// path, reason) and answers false.
bool kvt_apply_security_options(PGMIO_CCF& setup, const DOR_EZOZEZ_XML_ELEMENT* bitstream, unsigned page);

// The key of a key file's text: the line of key `id` (compared without
// case; an id the file does not hold is refused), else, without an id, the
// file's only key line; `digits` hexadecimal digits
// exactly. On false `reason` tells why (never quoting key digits).
bool kvt_find_key(std::string_view text, const std::string& id, size_t digits, std::string_view& hex,
                  std::string& reason);
// Reads key file `path` into the element's slot `type` (init_key, then one
// set_key_char per digit); the file's bytes are wiped after use. False
// after posting 20399.
bool kvt_load_key_file(PGM_CHAIN_ELEMENT& element, PGM_AES_KEY_TYPE type, const std::string& path,
                       const std::string& id);

// Writes the attestation root file `output` from the tree's certificates:
// the first is the root, the others the intermediates (each read as PEM
// first when its name ends ".cer"). The writer posts what happened.
bool kvt_write_certificates(const DOR_EZOZEZ_XML_KVT_KVT* tree, const std::string& output);
