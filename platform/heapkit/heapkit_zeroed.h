// heapkit zeroed areas: zero-filled buffers whose untouched pages cost no
// memory, whatever allocator the program links.
//
// An area of MEM_ZEROED_MAP_THRESHOLD bytes or more is an anonymous private
// mapping of its own, released with munmap: a general-purpose allocator may
// hand out (and pre-fault, or clear by writing) recycled pages for a large
// calloc, so a 512 MiB image that is never written could cost 512 MiB of
// resident memory. Smaller areas come from calloc. Release and size queries
// accept both kinds and any other malloc'ed buffer, so owners that also hold
// buffers from malloc release everything through mem_zeroed_free.
//
// An area may also be a copy-on-write mapping of a file's bytes
// (mem_zeroed_map_file): a large image read whole from a plain file then
// costs no fresh memory, no zero fill and no copy, only the mapping of pages
// the page cache already holds; a write to it changes the process's copy,
// never the file. Released and sized like the others. Its pages are mapped
// as they are read; those that still hold the file's bytes can leave the
// resident set while the area lives (mem_zeroed_drop_file_pages): a later
// read maps them again from the file. A reader that goes through the bytes
// once can take them without mapping them at all (mem_zeroed_view): the
// file's bytes then come from the page cache by a read into its buffer.
//
// Callers: the image allocator of vellum (pgmio_bitfield_alloc / _free, every
// buffer a configuration image owns), the container reader (the file
// mapping), the conversion engine (an image's file pages dropped once its
// frames are built) and the plain memory checks (tests/plain).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t MEM_ZEROED_MAP_THRESHOLD = size_t{1} << 20;

// A zero-filled area of n bytes; null for n == 0 or when the system refuses.
void* mem_zeroed_alloc(size_t n);

// Releases an area of mem_zeroed_alloc, or any buffer of malloc / calloc /
// realloc. Null does nothing.
void mem_zeroed_free(void* p);

// Bytes that may be read at p: the whole mapping for a mapped area (its size
// rounded up to pages), the n bytes of a file mapping, the allocator's usable
// size otherwise; 0 for null.
size_t mem_zeroed_capacity(const void* p);

// Splits the mapped area that starts at p in two at byte `at`: p keeps the
// first `at` bytes, and the rest becomes an area of its own starting at
// p + at, which is returned. Each is released on its own from then on, so a
// buffer filled whole can be handed out in parts without a copy (the image
// allocator's pgmio_bitfield_split). `at` must be a multiple of the page
// size inside the area; null, and nothing changes, when it is not or p is no
// mapped area (a heap block) or one whose mapping starts before p, or when
// both parts of a file mapping would hold file pages and no fault guard is
// free for the second (each part's file pages have a guard of their own).
void* mem_zeroed_split(void* p, size_t at);

// Bytes [offset, offset + room) of the open file fd, mapped private and
// writable, with bytes [offset, offset + n) of the file (n <= room) at the
// start; the rest of the room is zero-filled anonymous memory, for the caller
// to fill. The file's pages are mapped as they are read. Null when n or room
// is 0, n > room, the system refuses, or the process already has as many
// file mappings as the fault handler can guard (64): the caller then reads
// the bytes. fd may be closed afterwards (the area keeps a descriptor of its
// own until it is released); a file replaced by rename does not matter (the
// area keeps the old one). A file changed in place shows through in pages
// not yet read or written. A file cut short while the area lives makes a
// read of a page past its new end fault (SIGBUS); the program's
// fatal-signal handler hands such a fault to mem_zeroed_take_file_fault,
// which puts zeros in place of the missing bytes, and
// mem_zeroed_file_fell_short tells the area's owner.
void* mem_zeroed_map_file(int fd, uint64_t offset, size_t n, size_t room);

// Whether p is a file mapping (or a part of a split one) some read of which
// met its file shorter than mapped: a fault past the file's end, or a short
// read of mem_zeroed_view. Its bytes there read as zeros, not the file's.
bool mem_zeroed_file_fell_short(const void* p);

// For a SIGBUS handler (async-signal-safe, takes no lock; mmap by its
// system call): when `address` lies in the file pages of a file mapping (or
// of a part of a split one), puts zero-filled memory in place of that
// area's pages from the faulting one on, marks the mapping as fallen short
// and answers true; the faulting read can then go on. False for any other
// address: the fault is someone else's. The handler should call it only for
// a fault of a missing file page (si_code BUS_ADRERR).
bool mem_zeroed_take_file_fault(const void* address);

// Takes the pages of a file mapping (an area of mem_zeroed_map_file) that
// still hold the file's bytes out of the process's resident set: the area
// keeps its bytes, and a page read later is mapped again from the file (the
// page cache). Pages the process wrote (its own copies) stay, and so does the
// zero-filled room past the file's bytes. Answers the bytes taken out; 0 for
// any other kind of area, for null, or where the system's page map cannot be
// read. No other thread may write the area meanwhile (a page written between
// the look at the page map and the drop would read as the file again).
size_t mem_zeroed_drop_file_pages(const void* p);

// Bytes [from, from + n) of the area that starts at p, for reading: p + from
// itself for any area but a file mapping (and for heap buffers); for a file
// mapping, `buffer` (n bytes) filled with them, the pages that still hold the
// file's bytes read from the file (the page cache) without being mapped, the
// pages the process wrote and the room past the file copied from memory.
// Where the page map cannot be read, or does not tell a written page from a
// file's (checked once), the bytes are copied from memory. Where the file
// gives fewer bytes than mapped (cut short under the area), the missing ones
// read as zeros, the mapping is not touched there, and the area is marked
// (mem_zeroed_file_fell_short). No other thread may write the range
// meanwhile.
const void* mem_zeroed_view(const void* p, size_t from, size_t n, void* buffer);

// Mapped areas not yet released (tests).
size_t mem_zeroed_mapped_count();
