// basekit key memory: page-sized memory sections that hold key material, and
// the operating system's random source.
//
// A key section is one anonymous private mapping of GEN_KEY_SECTION_SIZE
// bytes, readable and writable. At creation it is locked into memory (mlock)
// so it is never written to swap, and excluded from core dumps
// (MADV_DONTDUMP). A failed mlock (a low RLIMIT_MEMLOCK) does not fail the
// creation: the section is then only excluded from dumps. Release overwrites
// the whole section with bytes from the OS random source (never derived from
// what it held), unlocks and unmaps it.
//
// Callers: the chain element's key slots (vellum), the IV source of the chain
// element (gen_os_random_bytes).
#pragma once

#include <cstddef>
#include <functional>

inline constexpr size_t GEN_KEY_SECTION_SIZE = 4096;

// A new zero-filled section; null when the system refuses the mapping (or a
// test asked the next creation to fail).
unsigned char* gen_key_section_create();

// Writes the section's pages back to their backing store (msync). Null does
// nothing.
void gen_key_section_flush(unsigned char* section);

// Overwrites all GEN_KEY_SECTION_SIZE bytes with OS random bytes, hands the
// bytes to the release observer (tests), then unlocks and unmaps the section.
// Null does nothing. `section` must come from gen_key_section_create.
void gen_key_section_release(unsigned char* section);

// Fills `size` bytes with bytes of the OS random source (getrandom, with
// OpenSSL's generator as fallback). False when neither could deliver.
bool gen_os_random_bytes(void* buffer, size_t size);

// ---- Test API ----------------------------------------------------------------
// Makes the next gen_key_section_create fail (once).
void gen_key_section_fail_next_creation();
// Called by gen_key_section_release with the section's bytes after the
// overwrite and before the unmap; an empty function removes the observer.
void gen_key_section_set_release_observer(std::function<void(const unsigned char* bytes, size_t size)> observer);
// Sections created and not yet released.
int gen_key_section_live_count();
