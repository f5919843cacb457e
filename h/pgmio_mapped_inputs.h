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
// fails with 19192 naming the input and saying it changed while it was
// read. The change time alone may move where the file has no name left: a
// file renamed over the input, or the input removed, takes the file read
// its last name, not a byte, and the image still holds the file's bytes.
// Where a name is left, a moved change time may hide a write undone with
// its modification time set back (a link added or taken meanwhile moves
// the change time too), so it fails like any change.
//
// The verdict goes with the data, not with a thread: each entry is a
// source of pathkit's (FIO_TEMP_SOURCE), handed when it is read to the
// request reading it (the batch open, which checks it at every commit) and
// to every step open that builds files (FIO_TEMP_BUILT_FROM), and taken by
// the conversion engine from the images of the setup it converts, so that
// each file built from the image carries it to its commit, on whatever
// thread that runs. A file built from a changed input is refused wherever
// it is committed, and no commit that is not built from it, nor of a
// request that did not read it, takes its verdict. An input read by a
// thread with neither open (a host's read) is the thread's to answer for
// until a conversion takes its image: a commit of that thread outside any
// conversion checks it, as writers that say nothing of their sources need.
// An entry is checked again when its image is released (the image
// allocator forgets it); a change found then is kept in the entry for
// whatever still holds it (and for the next check of a thread that answers
// for it).
//
// A copy of an image (its copy constructor, and so a chain element made
// from an image, or the assembler writing an element's image) carries the
// inputs of the image copied: its bytes came from the file, so a change
// found refuses what is built from the copy too.
//
// Callers: the container reader (add), the image allocator (forget), the
// image's copy constructors (copied), the conversion engine, the container
// writer and the STAPL and SVF writers (take, over the images they build
// from), the request's generation road and pathkit's commit (check).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pathkit/fio_temp_output.h"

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
    // unless the file has no name left (renamed over or removed, which
    // moves the change time and no byte).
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
// taken over: closed when the image releases it, or at once when the call
// throws), whose identity was `opened` when the reader opened it and whose
// bytes there hashed to `hash`. Hands it to the calling thread's request (FIO_TEMP_OUTPUT::
// add_source), or, with none open, to the thread. Also makes pathkit's
// commits run pgmio_mapped_inputs_unchanged.
void pgmio_mapped_input_add(const void* area, const std::string& path, int own_fd, const PGMIO_FILE_IDENTITY& opened,
                            uint64_t offset, uint64_t n, uint64_t hash);

// Forgets the entry of `area`, if any (its image released it), checking it
// first: a change found stays with whatever holds the entry. Holds the
// thread's cancellation off meanwhile (it runs in destructors).
void pgmio_mapped_input_forget(const void* area);

// The area `to` now holds bytes copied from the area `from` (a copy of an
// image, whole or in part): from then on it carries the inputs `from`
// carries (its own mapped packet's, and those it was itself copied from),
// in place of any it carried as a copy before, until it is released. So a
// file built from a copy is refused when the input changed, as one built
// from the image read, on whatever thread it is built.
void pgmio_mapped_input_copied(const void* from, const void* to);

// Adds to `to` the entries whose bytes the area `area` holds (its own
// mapped packet's and those it was copied from), for a step that builds
// files from the image (FIO_TEMP_BUILT_FROM): the files carry them from
// then on, and the thread that read them no longer answers for them.
void pgmio_mapped_input_take(const void* area, FIO_TEMP_SOURCES& to);

// Adds to `to` the entries of the areas `image` holds (its own and its
// secondary images', whether read from a file or copied from an image
// that was), taking them as pgmio_mapped_input_take does: for a step that
// builds files from the image.
class PGMIO_BITFIELD;
void pgmio_image_sources(const PGMIO_BITFIELD* image, FIO_TEMP_SOURCES& to);

// The same for the images of a chain of elements (chain elements, or
// anything else with get_bitfield()).
template <class ELEMENTS>
void pgmio_chain_sources(const ELEMENTS& chain, FIO_TEMP_SOURCES& to) {
    for (const auto* element : chain)
        if (element != nullptr) pgmio_image_sources(element->get_bitfield(), to);
}

// pathkit's commit check: true when every input among `sources`, and every
// input the thread of `request` answers for, still holds the bytes checked
// when it was read and no read of its mapping fell short; otherwise posts
// 19192 once per request for each input that changed and answers false.
bool pgmio_mapped_inputs_unchanged(uint64_t request, const FIO_TEMP_SOURCES& sources);

// A reader of `path` (opened as `opened`, read through `fd`, still open;
// -1: none) refused what it read: when the file changed meanwhile (its
// identity moved, or the mapped packet the reader entered at `area`, if
// any, no longer holds its bytes), the change is the cause, not the bytes
// the reader saw. Then it is named (19192) to the calling request, once
// (the entry counts as named, so the request's commit check does not name
// it again), and the answer is true: the reader posts nothing of its own.
// False, with nothing posted, otherwise: the reader then names the file
// itself (210026), and the entry counts as named to the request all the
// same, so a change found later (the file still being written when it was
// refused) is not named a second time. One change, one message: whichever
// the read saw first.
bool pgmio_input_changed_while_read(const std::string& path, int fd, const PGMIO_FILE_IDENTITY& opened,
                                    const void* area);

// The same for a step that found the bytes of `image` wrong (a frame
// builder that refused them): true, after naming it to the calling
// request once, when an input whose bytes the image reads from its file
// changed since it was read. With `refusing` (the step names the file as
// corrupted itself when the answer is false) the image's inputs count as
// named to the request either way, as for the reader above. A host asks
// the same, without `refusing`, through the exported
// pgmio_image_input_unchanged (pgmio_bitfield_export.h), after reading an
// image's bytes itself.
bool pgmio_image_input_changed(const PGMIO_BITFIELD* image, bool refusing = false);

// Test hook: called with the input's path at three points of the container
// reader (null: none), so a test can change the file there.
enum class PGMIO_READ_POINT {
    OPENED,  // the stream is open, nothing is read yet
    MAPPED,  // the first main-area packet is mapped and entered; the rest is still to be read
    READ,    // the file is read, checked and handed over
    REFUSED,  // the file was refused and found unchanged; the image still holds what was mapped
};
void pgmio_set_read_hook_for_tests(void (*hook)(const std::string& path, PGMIO_READ_POINT point));
void pgmio_call_read_hook(const std::string& path, PGMIO_READ_POINT point);
