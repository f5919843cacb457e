#!/usr/bin/python3
"""Checks the bitstream signature of a signed raw binary (.rbf) of a device
with a secure device manager: the keyed hash the stand-in signer writes
(docs/pybridge.md, "Which bytes a signed file's signature covers"),
recomputed from the written file and the private-key file alone. Written
from that note and docs/imageasm.md, so that tests check vellum's signed
files with code that shares nothing with vellum (Debian's /usr/bin/python3
and its standard library).

Usage:
    rbfmac.py KEY.pem FILE.rbf

The file starts with the firmware descriptor: word 0 the marker 0x62294895,
word 4 its size S (both 32-bit, least significant byte first); at byte 7936
the count n of main-image pointers (32-bit) and from byte 7944 the n
pointers (64-bit), each the byte offset from the descriptor's start of a
main section behind it; a section ends where the next begins, the last at
the file's end. The signer was handed the sections last to first (the
order of the page's frame list), the descriptor last, and wrote

    HMAC-SHA-256(key = every byte of KEY.pem,
                 section n | ... | section 1 | descriptor bytes 0 to S - 33)

into the descriptor's last 32 bytes.

Prints "signature holds" (exit 0) or "signature does not hold" (exit 1);
exit 2, with the reason on standard error, for a file it cannot read this
way, and for a file it cannot open ("rbfmac.py: FILE: No such file or
directory").

Which signed files it checks: the signer runs before the raw output phase
edits the descriptor (signing first, the edits after), and that phase
writes the main-image pointers of raw programming data (.rpd) made
relative and the PUF and file-system pairs into the descriptor afterwards.
The check reads:
- a signed .rbf;
- raw programming data written with -o bitswap=on -o use_relative=off
  (the .rbf's bytes); with the PUF or file-system pair written into the
  descriptor after the signature it answers "signature does not hold";
- a .hexout once its records are turned back into bytes (the same bytes as
  the .rbf); the text itself is no descriptor (exit 2).
It answers exit 2 for the others, saying why:
- raw programming data written with bitswap off (the default): each byte's
  bits are in the other order ("... in the other bit order ...");
- raw programming data written with use_relative on (the default): the
  pointers were made relative after the signature ("the main-image
  pointers are relative ...");
- an upgrade image (-o rsu_upgrade=on): it starts with the remote-update
  firmware, whose descriptor is not the signed one ("... as an upgrade
  image ..."); no upgrade image can be checked.
"""

import hashlib
import hmac
import struct
import sys

MARKER = 0x62294895
# The marker as raw programming data written with bitswap off hold it: each
# byte's bits reversed.
MARKER_BITS_REVERSED = 0x469412A9
POINTER_COUNT = 7936
POINTERS = 7944
MAX_POINTERS = 5
MAC_BYTES = 32


def fail(text):
    print("rbfmac.py: " + text, file=sys.stderr)
    sys.exit(2)


def read_file(path):
    """The bytes of the file at `path`; one line naming it and the reason
    when it cannot be read."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        fail("%s: %s" % (path, e.strerror or e))


def signed_bytes(data):
    """The bytes the signature covers and the 32 bytes that hold it."""
    if len(data) < 8:
        fail("the file is shorter than a descriptor's header")
    marker, size = struct.unpack_from("<II", data, 0)
    if marker == MARKER_BITS_REVERSED:
        fail(
            "the file starts with a firmware descriptor in the other bit order: raw programming data written "
            "with bitswap off (the default); the check reads them written with -o bitswap=on -o use_relative=off"
        )
    if marker != MARKER:
        fail("the file does not start with a firmware descriptor")
    if size == 0:
        fail(
            "the file starts with a descriptor of size 0, as an upgrade image (-o rsu_upgrade=on) starts with its "
            "remote-update firmware: the check reads no upgrade image"
        )
    if size < POINTERS + 8 * MAX_POINTERS or size > len(data):
        fail("the descriptor's size %d does not fit the file" % size)
    (count,) = struct.unpack_from("<I", data, POINTER_COUNT)
    if count > MAX_POINTERS:
        fail("the descriptor holds %d main-image pointers" % count)
    starts = [struct.unpack_from("<Q", data, POINTERS + 8 * i)[0] for i in range(count)]
    if starts and starts[0] == 0:
        fail(
            "the main-image pointers are relative, as in raw programming data written with use_relative on (the "
            "default), which were written after the signature; the check reads them written with "
            "-o bitswap=on -o use_relative=off"
        )
    if starts and starts[0] != size:
        fail("the first main section does not follow the descriptor")
    ends = starts[1:] + [len(data)]
    sections = []
    for start, end in zip(starts, ends):
        if not start < end <= len(data):
            fail("a main section lies outside the file")
        sections.append(data[start:end])
    if not starts and size != len(data):
        fail("bytes follow a descriptor without main-image pointers")
    covered = b"".join(reversed(sections)) + data[: size - MAC_BYTES]
    return covered, data[size - MAC_BYTES : size]


def main():
    if len(sys.argv) != 3:
        fail("usage: rbfmac.py KEY.pem FILE.rbf")
    key = read_file(sys.argv[1])
    data = read_file(sys.argv[2])
    if not key:
        fail("the key file is empty")
    covered, mac = signed_bytes(data)
    if hmac.compare_digest(hmac.new(key, covered, hashlib.sha256).digest(), mac):
        print("signature holds")
        return 0
    print("signature does not hold")
    return 1


if __name__ == "__main__":
    sys.exit(main())
