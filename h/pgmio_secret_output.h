// The mode of output files that carry key or fuse bits in clear: such a file
// is readable and writable by its owner only, whatever the creation mask and
// whatever the mode of the file it replaces. One rule for every writer of
// them: the JTAG-chain writers (STAPL text, byte code, IEEE 1532, SVF), the
// key-programming file, the AES root-key certificate, the service root
// key's certificate that carries entropy and the provisioning bitstream.
//
// Internal to vellum. Defined in pgm/pgmio/security/pgmio_secret_output.cpp.
#pragma once

#include <vector>

class PGM_CHAIN_ELEMENT;

// Owner read and write, nothing for anyone else.
inline constexpr int PGMIO_SECRET_FILE_MODE = 0600;

// Whether a JTAG-chain file made from `chain` carries key or fuse bits: an
// element programs a key-programming image (".ekp", any family) or key or
// fuse files (".hky", ".fuse") through its helper image, or its image holds
// key bits (an on-die flash image whose ICB carries the AES key). False
// without a chain.
bool pgmio_chain_carries_secrets(const std::vector<PGM_CHAIN_ELEMENT*>* chain);

// The FIO_TEMP_OUTPUT mode of an output: owner-only when it carries
// secrets, else the mode of the file it replaces (a new file's mode when
// there is none).
int pgmio_output_file_mode(bool carries_secrets);
