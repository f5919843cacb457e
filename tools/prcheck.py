#!/usr/bin/python3
"""Checks an uncompressed, unencrypted direct-flow partial-reconfiguration
(PR) bitstream (.rbf) instruction by instruction, written from the PR
instruction layout alone so that the tests check vellum's PR files with code
that shares nothing with vellum (Debian's /usr/bin/python3, its standard
library and crcmod).

Usage:
    prcheck.py --data-words P --write-count W FILE.rbf

P is the device's frame data words (the parallel frame size) and W its PR
write count. The file is a sequence of 32-bit words, least significant byte
first. Each instruction word maps to its kind, frame kind and frame-size
class; the instruction's words follow from its kind:

    CLEAR_AR, ASSERT_AR        W, filler, C
    SKIP_LEFT, SKIP_RIGHT      W, n, C, n zero words
    LOAD_FIRST                 W, P + 7 zero words, C
    WRITE_LAST                 W, W zero words, C
    PR_DONE                    W, filler, C, 4, 10 or 36 zero words
    AND, AND_NOT, OR, SCRUB    W, body, C: P + 7 body words for a plain
                               frame (6 extra lead, P data, EDCRC), 2P + 5
                               for a D4 frame (4 extra lead, 2P data, EDCRC)

C is the CRC word: CRC-16/MODBUS ('modbus' of crcmod) over the
instruction's words before it plus the CRC word's lower half (00 00), in its
upper half. The zero words after the CRC word of SKIP and PR_DONE must be
zero.

Output: one line per instruction, as vellum's instruction debug text:
kind, frame kind (NONE, D4, NON_D4), class (NO_SIZE, REG, LAST, FIRST,
SINGLE), the skip amount of a skip, the CRC word in 8 hexadecimal digits,
and for a data instruction the frame it writes. The frame follows the
address register: CLEAR_AR sets it to frame 0, a skip moves it by its
amount, LOAD_FIRST starts a region at it, and each data instruction writes
the next frame of the region, leaving the register on it.

Exit status: 0 the stream is sound; 1 it is not (an unknown instruction
word, a bad CRC, a non-zero word where zero words belong, an instruction
cut off by the end of the file, trailing bytes; one line on stderr naming
the byte offset); 2 wrong
usage or an unreadable file.
"""

import argparse
import struct
import sys

import crcmod.predefined

MODBUS = crcmod.predefined.mkPredefinedCrcFun("modbus")

CLASSES = ["REG", "LAST", "FIRST", "SINGLE"]
# Data instruction words: (kind, first entry) of the word table; the entry
# is first + 2 * class + D4 bit, class in the order of CLASSES.
DATA_WORDS = {
    "SCRUB": [0x00000000, 0x000368C1, 0x00009F42, 0x0003F783,
              0x00013E84, 0x00025645, 0x0001A1C6, 0x0002C907],
    "AND": [0x00027D08, 0x000115C9, 0x0002E24A, 0x00018A8B,
            0x0003438C, 0x00002B4D, 0x0003DCCE, 0x0000B40F],
    "OR": [0x0002B4D0, 0x0001DC11, 0x00022B92, 0x00014353,
           0x00038A54, 0x0000E295, 0x00031516, 0x00007DD7],
    "AND_NOT": [0x00032760, 0x00004FA1, 0x0003B822, 0x0000D0E3,
                0x000219E4, 0x00017125, 0x000286A6, 0x0001EE67],
}
CONTROL_WORDS = {
    0x0001C52A: "LOAD_FIRST",
    0x000064EC: "WRITE_LAST",
    0x0000FBAE: "PR_DONE",
    0x000193B0: "CLEAR_AR",
    0x00010CF2: "SKIP_LEFT",
    0x0000AD34: "SKIP_RIGHT",
    0x00003276: "ASSERT_AR",
}
PR_DONE_ZEROS = (4, 10, 36)


def decode_table():
    """Instruction word -> (kind, frame kind, class)."""
    table = {}
    for kind, words in DATA_WORDS.items():
        for i, word in enumerate(words):
            table[word] = (kind, "D4" if i % 2 else "NON_D4", CLASSES[i // 2])
    for word, kind in CONTROL_WORDS.items():
        table[word] = (kind, "NONE", "NO_SIZE")
    return table


class StreamError(Exception):
    pass


class Walker:
    def __init__(self, data, data_words, write_count):
        self.data = data
        self.words = struct.unpack("<%dI" % (len(data) // 4), data[:len(data) // 4 * 4])
        self.plain_body = data_words + 7
        self.d4_body = 2 * data_words + 5
        self.load_first_zeros = data_words + 7
        self.write_count = write_count
        self.table = decode_table()
        self.address = 0
        self.next_frame = None
        self.lines = []

    def need(self, at, count, kind):
        if at + count > len(self.words):
            raise StreamError("byte %d: %s cut off by the end of the file (%d of %d words)"
                              % (4 * at, kind, len(self.words) - at, count))

    def check_crc(self, start, crc_at, kind):
        crc_word = self.words[crc_at]
        covered = self.data[4 * start:4 * crc_at] + b"\x00\x00"
        expected = MODBUS(covered)
        if crc_word & 0xFFFF or crc_word >> 16 != expected:
            raise StreamError("byte %d: bad CRC word %08x of %s (expected %08x)"
                              % (4 * crc_at, crc_word, kind, expected << 16))
        return crc_word

    def check_zeros(self, first, count, kind):
        for i in range(first, first + count):
            if self.words[i] != 0:
                raise StreamError("byte %d: word %08x where %s has a zero word" % (4 * i, self.words[i], kind))

    def walk(self):
        at = 0
        while at < len(self.words):
            at = self.instruction(at)
        rest = len(self.data) % 4
        if rest:
            raise StreamError("byte %d: %d trailing bytes after the last instruction" % (len(self.data) - rest, rest))

    def instruction(self, at):
        word = self.words[at]
        if word not in self.table:
            raise StreamError("byte %d: unknown instruction word %08x" % (4 * at, word))
        kind, frame_kind, size_class = self.table[word]
        text = "%s %s %s" % (kind, frame_kind, size_class)
        if frame_kind != "NONE":
            body = self.d4_body if frame_kind == "D4" else self.plain_body
            self.need(at, body + 2, kind)
            crc = self.check_crc(at, at + 1 + body, kind)
            frame = self.data_frame(at, size_class)
            self.lines.append("%s %08x %d" % (text, crc, frame))
            return at + body + 2
        if kind in ("CLEAR_AR", "ASSERT_AR"):
            self.need(at, 3, kind)
            crc = self.check_crc(at, at + 2, kind)
            if kind == "CLEAR_AR":
                self.address = 0
            self.lines.append("%s %08x" % (text, crc))
            return at + 3
        if kind in ("SKIP_LEFT", "SKIP_RIGHT"):
            self.need(at, 3, kind)
            amount = self.words[at + 1]
            crc = self.check_crc(at, at + 2, kind)
            self.need(at, 3 + amount, kind)
            self.check_zeros(at + 3, amount, kind)
            self.address += amount if kind == "SKIP_RIGHT" else -amount
            if self.address < 0:
                raise StreamError("byte %d: %s %d moves the address before frame 0" % (4 * at, kind, amount))
            self.lines.append("%s %d %08x" % (text, amount, crc))
            return at + 3 + amount
        if kind in ("LOAD_FIRST", "WRITE_LAST"):
            zeros = self.load_first_zeros if kind == "LOAD_FIRST" else self.write_count
            self.need(at, zeros + 2, kind)
            crc = self.check_crc(at, at + 1 + zeros, kind)
            self.next_frame = self.address if kind == "LOAD_FIRST" else None
            self.lines.append("%s %08x" % (text, crc))
            return at + zeros + 2
        # PR_DONE: its zero words run up to the next instruction or the end;
        # no instruction that may follow it starts with a zero word.
        self.need(at, 3, kind)
        crc = self.check_crc(at, at + 2, kind)
        end = at + 3
        while end < len(self.words) and self.words[end] == 0 and end - at - 3 < max(PR_DONE_ZEROS):
            end += 1
        if end - at - 3 not in PR_DONE_ZEROS:
            raise StreamError("byte %d: PR_DONE followed by %d zero words (4, 10 or 36 expected)"
                              % (4 * at, end - at - 3))
        self.lines.append("%s %08x" % (text, crc))
        return end

    def data_frame(self, at, size_class):
        if self.next_frame is None:
            raise StreamError("byte %d: data instruction outside a LOAD_FIRST ... WRITE_LAST region" % (4 * at))
        frame = self.next_frame
        self.address = frame
        self.next_frame = frame + 1
        return frame


def main():
    parser = argparse.ArgumentParser(description="Check a direct-flow PR bitstream (.rbf).")
    parser.add_argument("--data-words", type=int, required=True, help="frame data words P")
    parser.add_argument("--write-count", type=int, required=True, help="the PR write count")
    parser.add_argument("file")
    args = parser.parse_args()
    if args.data_words < 1 or args.write_count < 0:
        parser.error("P must be at least 1 and the write count not negative")
    try:
        with open(args.file, "rb") as f:
            data = f.read()
    except OSError as e:
        print("prcheck: %s" % e, file=sys.stderr)
        return 2
    walker = Walker(data, args.data_words, args.write_count)
    try:
        walker.walk()
    except StreamError as e:
        sys.stdout.write("".join(line + "\n" for line in walker.lines))
        print("prcheck: %s: %s" % (args.file, e), file=sys.stderr)
        return 1
    sys.stdout.write("".join(line + "\n" for line in walker.lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
