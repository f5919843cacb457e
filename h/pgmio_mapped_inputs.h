// Input files whose bytes an image still reads from the file.
//
// The container reader maps the first main-area packet of a plain file
// instead of reading it (heapkit's mem_zeroed_map_file): its CRC is taken
// through the stream when the file is read, but the frames are built from
// the file's pages later. A file changed in place meanwhile would hand the
// frames other bytes than those checked, and one cut short would read as
// zeros past its new end. So each such packet is entered here with what the
// reader saw: the file's identity when it was opened (device, inode, size,
// modification and change times of its descriptor) and a 64-bit hash
// (XXH3-64) of the packet's bytes, taken in the same pass as the CRC. The
// check reads the file's identity and the packet's bytes again: a file that
// now has another identity (a write or truncation since the open moves its
// times, also one undone since), gives other bytes (a CRC-keeping patch
// included) or fewer, or that some read of the mapping found cut short,
// fails with 210026 naming the input. The change time alone may move with
// the file's link count: a file renamed over the input, or the input
// removed, takes a name from the file read, not a byte, and the image still
// holds the file's bytes.
//
// Each entry belongs to the request that read it (pathkit's request_id: the
// thread's outermost open batch, or the thread itself), and only that
// request's commit checks it: a host with several requests, in threads or
// one after another, gets each verdict at the commit it concerns. An entry
// is checked again when its image is released (the image allocator forgets
// it); a change found then is kept for the request's commit, told once.
//
// Callers: the container reader (add), the image allocator (forget), the
// request's generation road and pathkit's commit (check).
#pragma once

#include <cstdint>
#include <string>

// What fstat tells of an open file that a change to it moves.
struct PGMIO_FILE_IDENTITY {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modified_s = 0;
    int64_t modified_ns = 0;
    int64_t changed_s = 0;
    int64_t changed_ns = 0;
    uint64_t links = 0;
    bool operator==(const PGMIO_FILE_IDENTITY&) const = default;
    // Whether the file can hold no other bytes than when it was `opened`:
    // the same file, size and modification time, and the same change time
    // unless its link count moved (a name given or taken, which moves the
    // change time and no byte).
    bool unchanged_since(const PGMIO_FILE_IDENTITY& opened) const;
};

// The identity of the open file fd; false when fstat fails.
bool pgmio_file_identity(int fd, PGMIO_FILE_IDENTITY& identity);

// The hash of an input's bytes, XXH3-64, over bytes that come in pieces
// (the reader's blocks, the check's reads). Allocates nothing.
class PGMIO_INPUT_HASHER {
public:
    PGMIO_INPUT_HASHER();
    void update(const void* data, uint64_t n);
    uint64_t digest() const;

private:
    // xxHash's XXH3_state_t, kept here without its header.
    alignas(64) unsigned char m_state[640];
};

// Enters the mapped packet at `area`: bytes [offset, offset + n) of the file
// named `path`, read through the descriptor `own_fd` (the entry's own,
// taken over: closed when the entry goes), whose identity was `opened` when
// the reader opened it and whose bytes there hashed to `hash`. The entry
// belongs to the calling thread's request. Also makes pathkit's commits run
// pgmio_mapped_inputs_unchanged.
void pgmio_mapped_input_add(const void* area, const std::string& path, int own_fd, const PGMIO_FILE_IDENTITY& opened,
                            uint64_t offset, uint64_t n, uint64_t hash);

// Forgets the entry of `area`, if any (its image released it), checking it
// first: a change found is kept for its request's commit.
void pgmio_mapped_input_forget(const void* area);

// True when every input of `request` (pathkit's request_id) still holds the
// bytes checked when it was read and no read of its mapping fell short;
// otherwise posts 210026 for each input that changed and answers false.
// Inputs found changed at their release are told once.
bool pgmio_mapped_inputs_unchanged(uint64_t request);

// Test hook: called with the input's path at two points of the container
// reader (null: none), so a test can change the file there.
enum class PGMIO_READ_POINT {
    OPENED,  // the stream is open, nothing is read yet
    READ,    // the file is read, checked and handed over
};
void pgmio_set_read_hook_for_tests(void (*hook)(const std::string& path, PGMIO_READ_POINT point));
void pgmio_call_read_hook(const std::string& path, PGMIO_READ_POINT point);
