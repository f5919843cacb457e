#!/usr/bin/python3
"""Checks an uncompressed, unencrypted partial-reconfiguration (PR)
bitstream (.rbf) instruction by instruction, written from the PR
instruction layout alone so that the tests check vellum's PR files with code
that shares nothing with vellum (Debian's /usr/bin/python3, its standard
library and crcmod).

Usage:
    prcheck.py --data-words P --write-count W FILE.rbf
    prcheck.py --generator [--drops-last-frame] FILE.rbf

Direct flow (the first form). P is the device's frame data words (the
parallel frame size) and W its PR write count. The file is a sequence of
32-bit words, least significant byte first. Each instruction word maps to
its kind, frame kind and frame-size class; the instruction's words follow
from its kind:

    CLEAR_AR, ASSERT_AR        W, filler, C
    SKIP_LEFT, SKIP_RIGHT      W, n, C, n zero words
    LOAD_FIRST                 W, P + 7 zero words, C
    WRITE_LAST                 W, W zero words, C
    PR_DONE                    W, filler, C, 4, 10 or 36 zero words
    AND, AND_NOT, OR, SCRUB    W, body, C: P + 7 body words for a plain
                               frame (6 extra lead, P data, EDCRC), 2P + 5
                               for a D4 frame (4 extra lead, 2P data, EDCRC)

Generator flow (--generator). The file is a header, instructions, an
optional dynamic pad and a tail. The header and the tail are data words
without instruction words, checked word by word:

    CB_HEADER_2    0x8001A65C, 4, 30 words 0xFFFFFFFF
    MSEL_2         the 33 fixed mode-select words
    SYNC_7/8/9/10/11  0x6A6A6A6A
    EMODE_2        0, 0, the mode word, the key word
    PAD_6          64, then the PR id or id list, 0xFFFFFFFF up to 43 words
    CRAM_ERAM_IV   64 words 0xFFFFFFFF
    PAD_7          the data size S, 3 words 0xFFFFFFFF, 8 zero words,
                   3 words 0xFFFFFFFF
    DYNAMIC_PAD    words 0xFFFFFFFF up to PAD_8
    PAD_8          64, 14 words 0xFFFFFFFF
    CRAM_ERAM_MSG_DIGEST  64 words 0xFFFFFFFF
    PAD_9          0, 30 words 0xFFFFFFFF
    POSTAMBLE      31 words 0xFFFFFFFF

When S is not 0 it must be a multiple of 252 and equal the words between
the header and the tail (instructions and dynamic pad). The instructions:

    CLEAR_AR, ASSERT_AR        W, filler, C
    SKIP_UP, SKIP_DOWN         W, n, C, n zero words
    READ_FRAME                 W, V, C, r zero words: V = size << 16 | r,
                               the first frame's body words less one
    WRITE_LAST_COUNTED         W, V, C, V zero words (the write count)
    CRAM_CONFIG_DONE           W, V, C, V zero words
    ERAM_CONFIG_DONE           W, C
    ERAM_WRITE_LAST            W, 20 zero words (no CRC)
    sized AND, AND_NOT, OR, SCRUB (FIRST, REG, LAST)
                               W, S, body, C: S = next << 4 | operation
                               (8 AND, 2 AND_NOT, 14 OR, 12 SCRUB); the body
                               of a frame has the words announced by the
                               READ_FRAME before its run or by the frame
                               before it (its next value plus one); a first
                               frame without READ_FRAME (a run against the
                               base image) is measured by its CRC word
    ERAM_DATA (FIRST, REG, LAST)  W, body, C: the body is measured by its
                               CRC word

An HPS stream (EMODE_2 key word without bit 1) carries HPS data instead of
frames: each data instruction is a sized SCRUB whose size word is
0x0000000C, W, 0x0000000C, the lengths word, n data words, C. The lengths
word is dra0 << 18 | dra123 << 4 with dra123 = n / 4 rounded up and dra0 =
n - 3 dra123 (not above dra123), so n = dra0 + 3 dra123, from 10 to 16379
(16379 words: 0x3FF8FFF0). The frames are numbered from 0 in stream order
(FIRST, REG ..., LAST); the closing instructions follow as above.

C is the CRC word: CRC-16/MODBUS ('modbus' of crcmod) over the
instruction's words before it plus the CRC word's lower half (00 00), in its
upper half. The zero words after the CRC word of SKIP, PR_DONE and the
counted instructions must be zero.

Output: one line per instruction, as vellum's instruction debug text:
kind, frame kind (NONE, D4, NON_D4), class (NO_SIZE, REG, LAST, FIRST,
SINGLE), the value of a valued instruction (skip amount, count), the CRC
word in 8 hexadecimal digits (ffffffff for the header, tail and
ERAM_WRITE_LAST, which have none), and for a data instruction the frame it
writes. The frame follows the address register: CLEAR_AR sets it to frame
0, a skip moves it by its amount (direct flow; generator flow: CRAM frames
down and up, ERAM skips in groups of 512 frames counted from frame 0),
LOAD_FIRST or the first data instruction starts a run at it, and each data
instruction writes the next frame of the run. In the generator flow the
register stands after the run's last frame once its closing write is done,
or on that frame with --drops-last-frame (a device that does not take the
last frame it is sent).

Exit status: 0 the stream is sound; 1 it is not (an unknown instruction
word, a bad CRC, a non-zero word where zero words belong, a header or tail
word that is not the fixed one, a PAD_7 size that does not fit, an
instruction cut off by the end of the file, trailing bytes; one line on
stderr naming the byte offset); 2 wrong usage or an unreadable file.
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


# ---------------------------------------------------------------- generator flow

SYNC = 0x6A6A6A6A
ONES = 0xFFFFFFFF
MSEL = [0x3D24959B, 0x00010000, 0x01010001, 0x01000100, 0x01000001, 0x00010101, 0x00010101,
        0x01000000, 0, 0x00010001, 0x00010000, 0, 0x00010001, 0, 0x00010000, 1, 0, 1, 1, 0, 0,
        0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, ONES]
GEN_CONTROL = {
    0x0001C52A: "READ_FRAME",
    0x000064EC: "WRITE_LAST",
    0x0000FBAE: "CRAM_CONFIG_DONE",
    0x000193B0: "CLEAR_AR",
    0x00010CF2: "SKIP_UP",
    0x0000AD34: "SKIP_DOWN",
    0x00003276: "ASSERT_AR",
    0x00018A8B: "ERAM_WRITE_LAST",
    0x00002B4D: "ERAM_CONFIG_DONE",
}
SIZED = {0x0001A1C6: "FIRST", 0x00000000: "REG", 0x00009F42: "LAST"}
ERAM_DATA = {0x00025645: "FIRST", 0x000368C1: "REG", 0x0003F783: "LAST"}
SIZED_OPS = {0x8: "AND", 0x2: "AND_NOT", 0xE: "OR", 0xC: "SCRUB"}
HPS_SIZE_WORD = 0x0000000C
HPS_MIN_WORDS = 10
HPS_MAX_WORDS = 16379
MODE_WORDS = {m | r | c for m in (0x10, 0x30, 0) for r in (0, 8) for c in (0, 4)}
ERAM_GROUP = 512
PAD_BLOCK = 252


def signed(v):
    return v - (1 << 32) if v & 0x80000000 else v


class GeneratorWalker(Walker):
    def __init__(self, data, drops_last_frame):
        Walker.__init__(self, data, 1, 0)
        self.drops_last_frame = drops_last_frame
        self.cram_address = 0
        self.eram_groups = 0
        self.pending = []        # skips since the last data instruction
        self.run_frame = None    # the next frame of the run being written
        self.next_body = None    # the body words of the next sized frame
        self.hps = False         # the stream carries HPS data

    def fixed(self, at, name, expected):
        self.need(at, len(expected), name)
        for i, word in enumerate(expected):
            if word is not None and self.words[at + i] != word:
                raise StreamError("byte %d: word %08x of %s where %08x belongs"
                                  % (4 * (at + i), self.words[at + i], name, word))
        self.lines.append("%s NONE NO_SIZE ffffffff" % name)
        return at + len(expected)

    def header(self, at):
        at = self.fixed(at, "CB_HEADER_2", [0x8001A65C, 4] + [ONES] * 30)
        at = self.fixed(at, "MSEL_2", MSEL)
        at = self.fixed(at, "SYNC_7", [SYNC])
        self.need(at, 4, "EMODE_2")
        if self.words[at + 2] not in MODE_WORDS or self.words[at + 3] & ~0x0E:
            raise StreamError("byte %d: EMODE_2 mode word %08x, key word %08x"
                              % (4 * at, self.words[at + 2], self.words[at + 3]))
        self.hps = not self.words[at + 3] & 0x02
        at = self.fixed(at, "EMODE_2", [0, 0, None, None])
        self.need(at, 43, "PAD_6")
        body = self.words[at:at + 43]
        if body[0] != 64:
            raise StreamError("byte %d: PAD_6 starts with %08x, not 64" % (4 * at, body[0]))
        # The id words, then all ones to the end.
        end = 43
        while end > 1 and body[end - 1] == ONES:
            end -= 1
        if end > 1 and body[1] == 0 and end > 2:
            raise StreamError("byte %d: PAD_6 id list after a zero id" % (4 * at))
        at = self.fixed(at, "PAD_6", [64] + [None] * 42)
        at = self.fixed(at, "SYNC_8", [SYNC])
        at = self.fixed(at, "CRAM_ERAM_IV", [ONES] * 64)
        self.need(at, 15, "PAD_7")
        size = self.words[at]
        at = self.fixed(at, "PAD_7", [None] + [ONES] * 3 + [0] * 8 + [ONES] * 3)
        at = self.fixed(at, "SYNC_9", [SYNC])
        return at, size

    def tail(self, at):
        at = self.fixed(at, "PAD_8", [64] + [ONES] * 14)
        at = self.fixed(at, "SYNC_10", [SYNC])
        at = self.fixed(at, "CRAM_ERAM_MSG_DIGEST", [ONES] * 64)
        at = self.fixed(at, "PAD_9", [0] + [ONES] * 30)
        at = self.fixed(at, "POSTAMBLE", [ONES] * 31)
        return self.fixed(at, "SYNC_11", [SYNC])

    def walk(self):
        at = 0
        while at < len(self.words):
            at, size = self.header(at)
            first = at
            while at < len(self.words) and self.words[at] not in (ONES, 64):
                at = self.instruction(at)
            if at < len(self.words) and self.words[at] == ONES:
                pad = at
                while at < len(self.words) and self.words[at] == ONES:
                    at += 1
                self.lines.append("DYNAMIC_PAD NONE NO_SIZE ffffffff")
                if at - pad < 2 * PAD_BLOCK:
                    raise StreamError("byte %d: DYNAMIC_PAD of %d words (at least %d expected)"
                                      % (4 * pad, at - pad, 2 * PAD_BLOCK))
            if size != 0:
                if size % PAD_BLOCK or size != at - first:
                    raise StreamError("byte %d: PAD_7 announces %d words, %d follow (a multiple of %d expected)"
                                      % (4 * first, size, at - first, PAD_BLOCK))
            self.need(at, 1, "PAD_8")
            at = self.tail(at)
        rest = len(self.data) % 4
        if rest:
            raise StreamError("byte %d: %d trailing bytes after the last instruction" % (len(self.data) - rest, rest))

    def counted(self, at, kind, value_is_count):
        self.need(at, 3, kind)
        value = self.words[at + 1]
        crc = self.check_crc(at, at + 2, kind)
        zeros = value & 0xFFFF if not value_is_count else value
        self.need(at, 3 + zeros, kind)
        self.check_zeros(at + 3, zeros, kind)
        self.lines.append("%s NONE NO_SIZE %d %08x" % (kind, signed(value), crc))
        return value, at + 3 + zeros

    def measured_body(self, at, lead, kind):
        """The body length whose following word is a matching CRC word."""
        for length in range(1, len(self.words) - at - lead):
            end = at + lead + length
            crc_word = self.words[end]
            if crc_word & 0xFFFF == 0 and crc_word >> 16 == MODBUS(self.data[4 * at:4 * end] + b"\x00\x00"):
                return length
        raise StreamError("byte %d: %s without a matching CRC word" % (4 * at, kind))

    def take_frame(self, eram, first):
        if first:
            frames = 0
            for kind, amount in self.pending:
                frames += (1 if kind == "SKIP_DOWN" else -1) * amount
            if eram:
                self.run_frame = (self.eram_groups + frames) * ERAM_GROUP
            else:
                self.run_frame = self.cram_address + frames
            self.pending = []
        if self.run_frame is None or self.run_frame < 0:
            raise StreamError("data instruction outside a run")
        frame = self.run_frame
        self.run_frame += 1
        return frame

    def hps_frame(self, at):
        """One sized SCRUB of HPS data; its lengths word gives its size."""
        size_class = SIZED[self.words[at]]
        self.need(at, 3, "SCRUB")
        if self.words[at + 1] != HPS_SIZE_WORD:
            raise StreamError("byte %d: size word %08x of HPS data (%08x expected)"
                              % (4 * (at + 1), self.words[at + 1], HPS_SIZE_WORD))
        lengths = self.words[at + 2]
        dra123 = (lengths >> 4) & 0x3FFF
        dra0 = lengths >> 18
        count = dra0 + 3 * dra123
        if (lengths & 0xF or not HPS_MIN_WORDS <= count <= HPS_MAX_WORDS
                or dra123 != (count + 3) // 4 or dra0 > dra123):
            raise StreamError("byte %d: HPS lengths word %08x (dra0 %d, dra1-3 %d)"
                              % (4 * (at + 2), lengths, dra0, dra123))
        body = 1 + count
        self.need(at, body + 3, "SCRUB")
        crc = self.check_crc(at, at + 2 + body, "SCRUB")
        if size_class == "FIRST":
            if self.run_frame is not None:
                raise StreamError("byte %d: HPS data FIRST inside a run" % (4 * at))
            self.run_frame = 0
        elif self.run_frame is None:
            raise StreamError("byte %d: HPS data %s outside a run" % (4 * at, size_class))
        frame = self.run_frame
        self.run_frame += 1
        self.lines.append("SCRUB NON_D4 %s %08x %d" % (size_class, crc, frame))
        return at + body + 3

    def instruction(self, at):
        word = self.words[at]
        if self.hps and word in SIZED:
            return self.hps_frame(at)
        if word in SIZED and at + 1 < len(self.words) and self.words[at + 1] & 0xF in SIZED_OPS:
            size_class = SIZED[word]
            size_word = self.words[at + 1]
            op = SIZED_OPS[size_word & 0xF]
            if size_class == "FIRST" and self.next_body is None:
                body = self.measured_body(at, 2, op)
            elif self.next_body is None:
                raise StreamError("byte %d: %s %s without a frame size" % (4 * at, op, size_class))
            else:
                body = self.next_body
            self.need(at, body + 3, op)
            crc = self.check_crc(at, at + 2 + body, op)
            frame = self.take_frame(False, size_class == "FIRST")
            self.next_body = None if size_class == "LAST" else ((size_word >> 4) & 0xFFFF) + 1
            self.lines.append("%s D4 %s %08x %d" % (op, size_class, crc, frame))
            return at + body + 3
        if word in ERAM_DATA:
            size_class = ERAM_DATA[word]
            body = self.measured_body(at, 1, "ERAM_DATA")
            crc = self.check_crc(at, at + 1 + body, "ERAM_DATA")
            frame = self.take_frame(True, size_class == "FIRST")
            self.lines.append("ERAM_DATA NON_D4 %s %08x %d" % (size_class, crc, frame))
            return at + body + 2
        if word not in GEN_CONTROL:
            raise StreamError("byte %d: unknown instruction word %08x" % (4 * at, word))
        kind = GEN_CONTROL[word]
        if kind in ("CLEAR_AR", "ASSERT_AR"):
            self.need(at, 3, kind)
            crc = self.check_crc(at, at + 2, kind)
            if kind == "CLEAR_AR":
                self.cram_address = 0
                self.eram_groups = 0
                self.pending = []
                self.run_frame = None
            self.lines.append("%s NONE NO_SIZE %08x" % (kind, crc))
            return at + 3
        if kind in ("SKIP_UP", "SKIP_DOWN"):
            amount, end = self.counted(at, kind, True)
            self.pending.append((kind, amount))
            return end
        if kind == "READ_FRAME":
            value, end = self.counted(at, kind, False)
            self.next_body = (value >> 16) + 1
            return end
        if kind == "WRITE_LAST":
            _, end = self.counted(at, "WRITE_LAST", True)
            if self.run_frame is None:
                raise StreamError("byte %d: WRITE_LAST outside a run" % (4 * at))
            self.cram_address = self.run_frame - 1 if self.drops_last_frame else self.run_frame
            self.run_frame = None
            self.next_body = None
            return end
        if kind == "CRAM_CONFIG_DONE":
            _, end = self.counted(at, kind, False)
            return end
        if kind == "ERAM_CONFIG_DONE":
            self.need(at, 2, kind)
            crc = self.check_crc(at, at + 1, kind)
            self.lines.append("%s NONE NO_SIZE %08x" % (kind, crc))
            return at + 2
        # ERAM_WRITE_LAST: 20 zero words, no CRC; the ERAM register starts
        # from frame 0 again.
        self.need(at, 21, kind)
        self.check_zeros(at + 1, 20, kind)
        self.eram_groups = 0
        self.run_frame = None
        self.lines.append("%s NONE NO_SIZE ffffffff" % kind)
        return at + 21


def main():
    parser = argparse.ArgumentParser(description="Check a PR bitstream (.rbf).")
    parser.add_argument("--data-words", type=int, help="frame data words P (direct flow)")
    parser.add_argument("--write-count", type=int, help="the PR write count (direct flow)")
    parser.add_argument("--generator", action="store_true", help="a generator-flow bitstream")
    parser.add_argument("--drops-last-frame", action="store_true",
                        help="the device does not take the last frame it is sent (generator flow)")
    parser.add_argument("file")
    args = parser.parse_args()
    if args.generator:
        if args.data_words is not None or args.write_count is not None:
            parser.error("--generator takes neither P nor the write count")
    elif args.data_words is None or args.write_count is None:
        parser.error("the direct flow needs --data-words and --write-count")
    elif args.data_words < 1 or args.write_count < 0:
        parser.error("P must be at least 1 and the write count not negative")
    try:
        with open(args.file, "rb") as f:
            data = f.read()
    except OSError as e:
        print("prcheck: %s" % e, file=sys.stderr)
        return 2
    if args.generator:
        walker = GeneratorWalker(data, args.drops_last_frame)
    else:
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
