// Input files whose bytes an image still reads from the file.
//
// The container reader maps the first main-area packet of a plain file
// instead of reading it (heapkit's mem_zeroed_map_file): its CRC is taken
// through the stream when the file is read, but the frames are built from
// the file's pages later. A file changed in place meanwhile would hand the
// frames other bytes than those checked, and one cut short would read as
// zeros past its new end. So each such packet is entered here with the
// stream's CRC before and after it, and before any output is committed
// (pathkit's commit check, for a lone output and for a request's batch) the
// packet's bytes are read from the file again and folded from the CRC
// before: a file that now gives other bytes, fewer bytes, or that some read
// of the mapping found cut short, fails the commit with 210026 naming the
// input, and nothing is written. An entry lives as long as the area (the
// image allocator forgets it on release).
//
// Callers: the container reader (add), the image allocator (forget), the
// request's generation road and pathkit's commit (check).
#pragma once

#include <cstdint>
#include <string>

// Enters the mapped packet at `area`: bytes [offset, offset + n) of the open
// file `fd` (duplicated; the caller's may close) named `path`, which the
// stream's CRC-16/X-25 took from `crc_before` to `crc_after`. Also makes
// pathkit's commits run pgmio_mapped_inputs_unchanged.
void pgmio_mapped_input_add(const void* area, const std::string& path, int fd, uint64_t offset, uint64_t n,
                            uint16_t crc_before, uint16_t crc_after);

// Forgets the entry of `area`, if any (its image released it).
void pgmio_mapped_input_forget(const void* area);

// True when every entered input still holds the bytes checked when it was
// read and no read of its mapping fell short; otherwise posts 210026 for
// each input that changed and answers false.
bool pgmio_mapped_inputs_unchanged();

// Test hook: called with the input's path at two points of the container
// reader (null: none), so a test can change the file there.
enum class PGMIO_READ_POINT {
    OPENED,  // the stream is open, nothing is read yet
    READ,    // the file is read, checked and handed over
};
void pgmio_set_read_hook_for_tests(void (*hook)(const std::string& path, PGMIO_READ_POINT point));
void pgmio_call_read_hook(const std::string& path, PGMIO_READ_POINT point);
