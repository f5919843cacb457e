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
exit 2 for a file it cannot read this way.

Which signed files it holds for: the signer runs before the raw output
phase edits the descriptor (signing first, the edits after), and that phase
writes the main-image pointers of raw programming data (.rpd) made relative
and the PUF and file-system pairs into the descriptor afterwards. So the
keyed hash holds over a signed .rbf, over a .hexout (the same bytes as
records; turn them back into bytes first) and over an .rpd written with
use_relative=off only; an .rpd with relative pointers or with those pairs
was changed after it was signed, and this check answers "signature does
not hold" for it.
"""

import hashlib
import hmac
import struct
import sys

MARKER = 0x62294895
POINTER_COUNT = 7936
POINTERS = 7944
MAX_POINTERS = 5
MAC_BYTES = 32


def fail(text):
    print("rbfmac.py: " + text, file=sys.stderr)
    sys.exit(2)


def signed_bytes(data):
    """The bytes the signature covers and the 32 bytes that hold it."""
    if len(data) < 8:
        fail("the file is shorter than a descriptor's header")
    marker, size = struct.unpack_from("<II", data, 0)
    if marker != MARKER:
        fail("the file does not start with a firmware descriptor")
    if size < POINTERS + 8 * MAX_POINTERS or size > len(data):
        fail("the descriptor's size %d does not fit the file" % size)
    (count,) = struct.unpack_from("<I", data, POINTER_COUNT)
    if count > MAX_POINTERS:
        fail("the descriptor holds %d main-image pointers" % count)
    starts = [struct.unpack_from("<Q", data, POINTERS + 8 * i)[0] for i in range(count)]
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
    with open(sys.argv[1], "rb") as f:
        key = f.read()
    with open(sys.argv[2], "rb") as f:
        data = f.read()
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
