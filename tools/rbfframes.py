#!/usr/bin/python3
"""Walks the frames of the plain raw binary (.rbf) of a frame-based device
and holds them to the areas of its SRAM object file (.sof). Written from the
frame layout (docs/rbf-frames.md) and the device database sources alone, so
that tests check vellum's raw binaries with code that shares nothing with
vellum (Debian's /usr/bin/python3 and its standard library).

Usage:
    rbfframes.py [--devicedb DIR] DEVICE FILE.rbf [--sof FILE.sof]
    rbfframes.py [--devicedb DIR] DEVICE FILE --places

DIR is the device database's source folder (data/devicedb of the tree, the
default). The device's family gives its frame layout; its first
programming-control record gives the frame constants, the option list, the
redundancy map and the embedded-RAM locations.

The file is the device's frame list, bit b of the list bit b mod 8 of byte
b div 8: the CBI header (two families), the option frame, the CFF frames,
one data frame per image frame (a redundancy frame where the map lists the
frame), the postamble. The reader checks the file's size against that
walk, every frame CRC (and the forward group's postamble CRCs), and with
--sof: every bit of every plain data frame against the object file's main
image (CRAM_DATA) by the layout, the words of every CFF frame against its
CFF area (CFF_DATA), and the filler and phantom bits 0; every data bit of
the image reaches a frame, or the reader names the image bits it could not
hold (those of redundancy frames). Prints "holds" and exits 0, or names the
first fault and exits 1.

With --places, prints the bits of the file that carry only checksums, user
codes and counts derived from the rest: the frame CRCs, the error-detection
CRCs, the postamble CRCs and the option frame's CRC, CRAM CRC and user-code
fields, one "FROM-TO" (bits, TO excluded) a line.

Exit 2, with the reason on standard error, for a device, family or file it
cannot read this way (frame-generator, compressed or encrypted files, a
size the walk does not reach; with --sof, an image over 1 MiB or one of the
MEAB-RAM families, whose object-file reader mirrors MEAB-RAM columns).
"""

import json
import os
import struct
import sys

import devicesource

# Families by data-frame layout.
START_BIT_COLUMN = {1, 31, 32, 33, 34, 35}
START_BIT_ROW = {2, 3, 4, 5, 20, 27}
WORD_LINES_REVERSED = {6, 7, 11, 14, 16, 17, 18, 55, 58, 60, 61, 65, 66, 67, 68, 72}
WORD_LINES_FORWARD = {8, 9, 19, 62}

# Per family: header bits, serial start bits, filler bits, serial CRC bits,
# EDCRC bits, device postamble bits (W-dependent ones computed below).
COUNTS = {}
for f in (1, 31, 32, 33, 34, 35, 2, 3, 4, 5, 20, 27):
    COUNTS[f] = (16, 1, 0, 8, 0, 16)
for f in (11, 72, 6, 60, 61):
    COUNTS[f] = (256, 8, 0, 16, 0, 296)
for f in (7, 55, 66, 67):
    COUNTS[f] = (256, 8, 0, 16, 16, 2096)
for f in (17, 68):
    COUNTS[f] = (256, 8, 0, 16, 0, 288)
for f in (14, 16, 18, 58, 65):
    COUNTS[f] = (256, 8, 0, 16, 0, 472)
for f in (8, 9, 19, 62):
    COUNTS[f] = (None, None, 16, 16, 32, 0)
CBI_HEADER_BITS = {17: 352, 68: 352}
# The families whose frame CRC is the 16-bit one; the others take the 8-bit.
CRC16_FAMILIES = WORD_LINES_REVERSED | WORD_LINES_FORWARD
# Redundancy map keyed by N - 1 - frame index, or by the frame index.
D4_REVERSED_KEY = {6, 7, 55, 60, 61, 66, 67}
D4_FORWARD_KEY = {9, 62}
# Address-counter reversal of the frames after the data frames are made.
ADDRESS_COUNTER_REVERSED = {9, 62, 66, 67, 7, 55}
ADDRESS_COUNTER_MAPPED = {8, 19}
# Forward group start pad words (plain frames, redundancy frames).
START_PAD_WORDS = (6, 4)
# Families whose object-file reader mirrors the bits of each MEAB-RAM
# column before the frames are made: --sof does not hold their frames to
# the file's image bytes.
MEAB_RAM_MIRRORED = {14, 16, 18, 58, 65}
# Option ids whose fields carry a checksum or user code: the option frame's
# CRC, the CRAM CRC, the JTAG user code.
CHECKSUM_OPTIONS = (74, 65, 67)


class Cannot(Exception):
    """The file or device cannot be read this way (exit 2)."""


class Fault(Exception):
    """The file breaks the layout (exit 1)."""


def number(value):
    return int(value, 0) if isinstance(value, str) else int(value)


def find_device(root, name):
    """The device's user family, die number and programming-control name."""
    try:
        device = devicesource.find_device(root, name)
    except devicesource.NoDevice as e:
        raise Cannot(str(e))
    return device.family, device.entry.get("die"), device.pcf


def crc16_table():
    table = []
    for i in range(256):
        crc = i
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        table.append(crc)
    return table


CRC16_TABLE = crc16_table()


def crc16(data, first, count):
    """Reflected CRC-16, polynomial 0xA001, initial 0xFFFF, over bits
    [first, first + count) fed least significant bit first (a byte at a
    time over whole bytes)."""
    crc = 0xFFFF
    if first % 8 == 0 and count % 8 == 0:
        for byte in data[first // 8:(first + count) // 8]:
            crc = (crc >> 8) ^ CRC16_TABLE[(crc ^ byte) & 0xFF]
        return crc
    for b in range(first, first + count):
        if ((data[b >> 3] >> (b & 7)) ^ crc) & 1:
            crc = (crc >> 1) ^ 0xA001
        else:
            crc >>= 1
    return crc


def crc8(data, first, count):
    crc = 0xFF
    for b in range(first, first + count):
        if ((data[b >> 3] >> (b & 7)) ^ crc) & 1:
            crc = (crc >> 1) ^ 0x88
        else:
            crc >>= 1
    return crc


def bit(data, b):
    return (data[b >> 3] >> (b & 7)) & 1


def field(data, first, count):
    v = 0
    for i in range(count):
        v |= bit(data, first + i) << i
    return v


class Layout:
    """The frame list of one device, as bit ranges of the file."""

    def __init__(self, family, die, record):
        if family not in COUNTS:
            raise Cannot("family %d has no frame layout this reader knows" % family)
        c = record.get("f2p_constants")
        if not c or "frame_bits" not in c:
            raise Cannot("the record carries no frame constants")
        self.family = family
        self.die = die
        self.record = record
        self.options = record.get("options", [])
        self.w = number(c.get("cb_data_width", 8))
        self.F = number(c["frame_bits"])
        self.N = number(c.get("n_frames", 0))
        self.P = number(c.get("parallel_frame_size", 0))
        self.t = [number(x) for x in c.get("parallel_padding_bits", [0] * self.w)]
        self.cff = [number(x) for x in c.get("ustrel_cff_bits", [0] * self.w)]
        header, s, r, crc, e, post = COUNTS[family]
        if family in WORD_LINES_FORWARD:
            header, s = 32 * self.w, self.w
        self.header, self.s, self.r, self.c, self.e = header, s, r, crc, e
        self.phantom = sum(self.t) if (family in WORD_LINES_REVERSED or family in WORD_LINES_FORWARD) else 0
        if self.w == 32:
            post = (self.option_default(150) + 19 + self.option_default(117) + self.option_default(118)) * 32
        self.postamble = post
        pad = self.c + self.s + self.r
        if self.phantom:
            pad += self.phantom
        else:
            pad += (-(self.F + pad)) % self.w
        self.padding = pad
        self.X = START_PAD_WORDS[0] if family in WORD_LINES_FORWARD else 0
        self.Xd4 = START_PAD_WORDS[1] if family in WORD_LINES_FORWARD else 0
        self.start_bit = family in START_BIT_COLUMN or family in START_BIT_ROW
        if self.start_bit:
            self.phantom = 0

    def option_default(self, option):
        v, at = 0, 0
        for entry in self.options:
            if number(entry.get("option", -1)) != option:
                continue
            size = number(entry.get("size", 0))
            data = [number(x) for x in entry.get("default_data", [])]
            for i in range(size):
                if i // 8 < len(data) and (data[i // 8] >> (i % 8)) & 1:
                    v |= 1 << (at + i)
            at += size
        return v

    def option_fields(self, option):
        """The frame bits of an option's field, in field order."""
        bits = []
        for entry in self.options:
            if number(entry.get("option", -1)) != option:
                continue
            mask = number(entry.get("mask", 0xFF))
            addr = number(entry.get("addr", 0))
            for i in range(number(entry.get("size", 0))):
                if mask == 0xFF:
                    bits.append(addr + i)
                else:
                    for m in range(8):
                        if mask >> m & 1:
                            bits.append((addr + i * (self.w // 8)) * 8 + m)
        return bits

    def d4_frames(self):
        """The data-frame indices built as redundancy frames."""
        redundancy = self.record.get("redundancy_info", {}).get("d4_cram_map", {}) or {}
        keys = {int(k) for k in redundancy}
        if self.family in D4_REVERSED_KEY:
            return {i for i in range(self.N) if self.N - 1 - i in keys}
        if self.family in D4_FORWARD_KEY:
            return {i for i in range(self.N) if i in keys}
        return set()

    def repetition(self):
        for entry in self.options:
            if number(entry.get("option", -1)) == 108:
                size = number(entry.get("size", 0))
                v = self.option_default(108) & ((1 << size) - 1)
                if v in (0, 1):
                    return 2
                if v == 2:
                    return 4
                if v == 3:
                    return 1
                raise Cannot("IOCSR repetition factor %d" % v)
        return 4

    def cff_frames(self):
        """(count, repetition, line length L, words per frame Q)."""
        if self.start_bit:
            return 0, 1, 0, 0
        L = max(self.cff) if self.cff else 0
        if self.die in (180, 213, 195):
            L += 38
        if self.P - (L % self.P) + self.X < 4:
            L += 4
        edcrc_words = -(-self.e // self.w) if self.e else 0
        G = self.P + self.X + (1 if self.e > 0 else 0)
        n = -(-L // G) if L else 0
        Q = self.P + edcrc_words + self.X
        return n, self.repetition(), L, Q

    def walk(self, size_bits):
        """The frames: (kind, first bit, bit count, frame index)."""
        frames = []
        at = 0
        if self.family in CBI_HEADER_BITS:
            frames.append(("cbi", at, CBI_HEADER_BITS[self.family], None))
            at += CBI_HEADER_BITS[self.family]
        option = (0 if self.start_bit else self.header) + self.padding + self.F
        frames.append(("option", at, option, None))
        at += option
        n, R, _, _ = self.cff_frames()
        for u in range(n):
            bits = R * (self.X * self.w + self.padding + self.F)
            frames.append(("cff", at, bits, u))
            at += bits
        d4 = self.d4_frames()
        data = []
        for i in range(self.N):
            if i in d4:
                M = self.Xd4 * self.w
                bits = 2 * (self.padding + self.F) - self.c - self.r - self.s - self.e + M
                data.append(("d4", bits, i))
            else:
                data.append(("plain", self.X * self.w + self.padding + self.F, i))
        data = self.reorder(data)
        for kind, bits, i in data:
            frames.append((kind, at, bits, i))
            at += bits
        if self.family in WORD_LINES_FORWARD:
            L = (sum(self.option_default(o) for o in (134, 135, 136, 137, 138, 155)) + 2) * 32
            frames.append(("postamble-crc", at, L, 0))
            at += L
            frames.append(("postamble-crc", at, 96, 1))
            at += 96
            # 160 more ones under the passive schemes.
            rest = self.postamble - L - 96
            if size_bits is not None and size_bits - at == rest + 160:
                rest += 160
            frames.append(("ones", at, rest, None))
            at += rest
        else:
            frames.append(("ones", at, self.postamble, None))
            at += self.postamble
        if size_bits is not None and at != size_bits:
            raise Cannot("the frames walk %d bits, the file holds %d (another scheme, compressed or encrypted)"
                         % (at, size_bits))
        return frames

    def reorder(self, data):
        """The data frames in file order after the address-counter reversal."""
        locations = self.record.get("eram_locations", []) or []
        if self.family in ADDRESS_COUNTER_REVERSED:
            done = set()
            for loc in locations:
                n = number(loc.get("n_add_cnt_bits", 0))
                start = number(loc.get("start_column", 0)) + number(loc.get("add_cnt_rev_offset", 0))
                if n > 0 and start not in done:
                    done.add(start)
                    data[start:start + n] = data[start:start + n][::-1]
        elif self.family in ADDRESS_COUNTER_MAPPED:
            offsets = [number(x) for x in self.record.get("lutram_map_offset", [])]
            done = set()
            old = list(data)
            for loc in locations:
                n = number(loc.get("n_add_cnt_bits", 0))
                c = number(loc.get("start_column", 0)) + number(loc.get("eram_offset", 0))
                if n > 0 and c not in done:
                    if n != len(offsets):
                        raise Cannot("address-counter map of %d offsets for %d frames" % (len(offsets), n))
                    for k in range(n):
                        data[c + k] = old[c + k + offsets[k]]
                    done.add(c)
        return data

    # -- places of the checksums --------------------------------------
    def places(self, frames):
        out = []
        for kind, first, bits, i in frames:
            if kind == "option":
                for option in CHECKSUM_OPTIONS:
                    out += [(first + b, first + b + 1) for b in self.option_fields(option)]
            elif kind == "cff":
                _, R, _, _ = self.cff_frames()
                crc_word = (self.s + self.phantom + self.X * self.w + self.F) // self.w
                # The words of the single copy that hold the filler and the
                # CRC, each R times.
                for k in range((self.r + self.c) // self.w if self.w == 32 else self.c // 8):
                    for rep in range(R):
                        b = first + ((crc_word + k) * R + rep) * self.w
                        out.append((b, b + self.w))
            elif kind == "plain":
                out += self.plain_places(first, i)
            elif kind == "d4":
                M = self.Xd4 * self.w
                Fp = self.F - self.e
                ed = first + self.s + 2 * (Fp + self.phantom) + M
                if self.e:
                    out.append((ed, ed + self.e))
                crc_at = first + self.s + M + 2 * (self.F + self.phantom) - self.e + self.r
                out.append((crc_at, crc_at + self.c))
            elif kind == "postamble-crc":
                if i == 0:
                    out.append((first + bits - 16, first + bits))
                else:
                    out.append((first + 80, first + 96))
        return sorted(out)

    def ospel_patch_bits(self, i):
        """The frame bits of the last OSPEL frame's error-detection patch:
        bit 7 of frame bytes t[7] + 37 to t[7] + 52, set so that the
        frame's error-detection CRC comes out 0."""
        if self.family != 67 or i != self.N - 1 or self.w != 8:
            return []
        return [byte * 8 + 7 for byte in range(self.t[7] + 37, self.t[7] + 53)]

    def plain_places(self, first, i):
        M = self.X * self.w
        Fp = self.F - self.e
        out = [(first + b, first + b + 1) for b in self.ospel_patch_bits(i)]
        if self.e:
            ed = first + self.s + M + self.phantom + Fp
            out.append((ed, ed + self.e))
        crc_at = first + self.s + M + self.phantom + self.F + self.r
        out.append((crc_at, crc_at + self.c))
        return out

    # -- the checks ----------------------------------------------------
    def frame_crc(self, data, first, count):
        if self.family in CRC16_FAMILIES:
            return crc16(data, first, count)
        return crc8(data, first, count)

    def check_crcs(self, data, frames, first_data_frame_only=False):
        for kind, first, bits, i in frames:
            if first_data_frame_only and kind not in ("plain", "d4"):
                continue
            if kind == "plain":
                # The start-bit layouts are the same with s = 1 and no
                # phantom, pad or filler bits.
                M = self.X * self.w
                at = first + self.s + M + self.phantom + self.F + self.r
                if self.w == 32:
                    want = self.frame_crc(data, first, self.phantom + self.F + self.s + self.r + M)
                else:
                    want = self.frame_crc(data, first + self.s, self.phantom + self.F)
                got = field(data, at, self.c)
                if got != want:
                    raise Fault("data frame %d (file bit %d): CRC 0x%X stored, 0x%X computed" % (i, first, got, want))
                if first_data_frame_only:
                    return
            elif kind == "d4":
                M = self.Xd4 * self.w
                at = first + self.s + M + 2 * (self.F + self.phantom) - self.e + self.r
                if self.w == 32:
                    want = self.frame_crc(data, first, 2 * (self.F + self.phantom) - self.e + self.s + self.r + M)
                else:
                    want = self.frame_crc(data, first + self.s, 2 * (self.F + self.phantom) - self.e)
                got = field(data, at, self.c)
                if got != want:
                    raise Fault("redundancy frame %d (file bit %d): CRC 0x%X stored, 0x%X computed"
                                % (i, first, got, want))
            elif kind == "postamble-crc":
                end = bits - 16 if i == 0 else 80
                want = crc16(data, first, end)
                got = field(data, first + end, 16)
                if got != want:
                    raise Fault("postamble vector %d: CRC 0x%X stored, 0x%X computed" % (i, got, want))
            elif kind == "ones":
                for b in range(first, first + bits):
                    if not bit(data, b):
                        raise Fault("postamble bit %d is 0" % (b - first))

    def data_bit_places(self, i):
        """(frame bit, image bit) of every data bit of plain frame i."""
        F, N, w, P, t = self.F, self.N, self.w, self.P, self.t
        out = []
        if self.family in START_BIT_COLUMN:
            for k in range(1, F + 1):
                out.append((k, (N - 1 - i) * F + k - 1))
        elif self.family in START_BIT_ROW:
            for k in range(F):
                out.append((k + 1, (F - k) * N - i - 1))
        elif self.family in WORD_LINES_REVERSED:
            Fp = F - self.e
            for k in range(w):
                B = sum(P - t[m] for m in range(k + 1, w))
                for j in range(P - t[k]):
                    q = B + j
                    out.append(((t[k] + 1 + j) * w + k, (Fp - (q % Fp)) * N - i - 1))
        else:
            for k in range(w):
                B = self.e + sum(P - t[m] for m in range(k + 1, w))
                for j in range(P - t[k]):
                    out.append(((t[k] + 1 + self.X + j) * w + k, (B + j) * N + i))
        return out

    def check_image(self, data, frames, image, image_bits):
        """Every plain frame's data bits are the image's; returns the
        image bits held and those in redundancy frames."""
        held = 0
        d4 = 0
        for kind, first, bits, i in frames:
            if kind == "d4":
                d4 += 1
                continue
            if kind != "plain":
                continue
            data_bits = set()
            patch = set(self.ospel_patch_bits(i))
            for frame_bit, image_bit in self.data_bit_places(i):
                if frame_bit in patch:
                    data_bits.add(frame_bit)
                    continue
                if image_bit >= image_bits:
                    raise Fault("data frame %d: its bit %d reads image bit %d, past the image's %d"
                                % (i, frame_bit, image_bit, image_bits))
                want = bit(image, image_bit)
                if bit(data, first + frame_bit) != want:
                    raise Fault("data frame %d (file bit %d): bit %d is %d, image bit %d is %d"
                                % (i, first, frame_bit, 1 - want, image_bit, want))
                data_bits.add(frame_bit)
                held += 1
            # The start word, phantom and pad bits of the word-line layouts.
            if not self.start_bit:
                M = self.X * self.w
                for b in range(self.s, self.s + M + self.phantom + self.F - self.e):
                    if b not in data_bits and bit(data, first + b):
                        raise Fault("data frame %d (file bit %d): bit %d, which no image bit fills, is 1"
                                    % (i, first, b))
        return held, d4

    def check_cff(self, data, frames, area, area_bits):
        n, R, L, Q = self.cff_frames()
        if n == 0:
            if area_bits and any(self.cff):
                raise Fault("a CFF area of %d bits and no CFF frame" % area_bits)
            return 0
        # The line buffers: line k's l(k) bits right-aligned in L bits.
        offset = 0
        lines = {}
        for k in range(self.w - 1, -1, -1):
            lk = self.cff[k]
            buf = [0] * (n * Q)
            for b in range(lk):
                if offset + b < area_bits:
                    buf[L - lk + b] = bit(area, offset + b)
            offset += lk
            lines[k] = buf
        held = 0
        cff_frames = [f for f in frames if f[0] == "cff"]
        for kind, first, bits, u in cff_frames:
            for k in range(self.w):
                for q in range(Q):
                    want = lines[k][u * Q + q]
                    for rep in range(R):
                        b = first + ((q + 1) * R + rep) * self.w + k
                        if bit(data, b) != want:
                            raise Fault("CFF frame %d: line %d word %d copy %d is %d, the CFF area's bit is %d"
                                        % (u, k, q, rep, 1 - want, want))
                    held += want
        return offset


# The largest image whose frames --sof holds bit by bit (1 MiB: a larger
# one takes this reader minutes).
LARGEST_IMAGE_READ = 8 << 20

CONTAINER_TYPES = (b"POF\0", b"SOF\0", b"JIC\0")
# The data areas of a container that may hold a frame list: CRAM_DATA,
# FLASH_LOGICAL_ADDR_DATA.
FRAME_AREAS = (17, 28)


def container_areas(data):
    """The data areas of a tagged container: {tag: [(byte offset of the
    area's bytes, bytes, bits)]}."""
    areas = {}
    pos = 12
    while pos + 6 <= len(data):
        tag, length = struct.unpack_from("<HI", data, pos)
        payload = data[pos + 6:pos + 6 + length]
        if tag in (17, 21, 28) and len(payload) >= 12:
            bits = struct.unpack_from("<I", payload, 6)[0]
            areas.setdefault(tag, []).append((pos + 6 + 12, payload[12:], bits))
        pos += 6 + length
        if tag == 8:
            break
    return areas


def sof_areas(path):
    """The CRAM_DATA and CFF_DATA areas of an object file: (bytes, bits)."""
    with open(path, "rb") as f:
        data = f.read()
    areas = {tag: (found[0][1], found[0][2]) for tag, found in container_areas(data).items()}
    if 17 not in areas:
        raise Fault("%s: no CRAM_DATA area" % path)
    return areas


def places_of(layout, data):
    """The checksum places of a raw binary, or of the frame lists a
    container's data areas start with (each area whose bytes walk as the
    device's frame list with every CRC holding), in file bits."""
    if data[:4] not in CONTAINER_TYPES:
        return layout.places(layout.walk(8 * len(data)))
    out = []
    for tag, found in container_areas(data).items():
        if tag not in FRAME_AREAS:
            continue
        for offset, area, bits in found:
            try:
                frames = layout.walk(None)
                if frames[-1][1] + frames[-1][2] > 8 * len(area):
                    continue
                layout.check_crcs(area, frames, first_data_frame_only=True)
            except (Cannot, Fault):
                continue
            out += [(8 * offset + a, 8 * offset + b) for a, b in layout.places(frames)]
    return out


def main(argv):
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "devicedb")
    if len(argv) >= 2 and argv[0] == "--devicedb":
        root, argv = argv[1], argv[2:]
    if len(argv) not in (2, 3, 4) or (len(argv) == 3 and argv[2] != "--places") or (
            len(argv) == 4 and argv[2] != "--sof"):
        sys.stderr.write(__doc__)
        return 2
    name, path = argv[0], argv[1]
    try:
        family, die, pcf = find_device(root, name)
        try:
            with open(os.path.join(root, "pcf", pcf + ".json")) as f:
                record = json.load(f)["records"][0]
        except (OSError, KeyError, IndexError, ValueError):
            raise Cannot("no programming-control record %s" % pcf)
        layout = Layout(family, die, record)
        with open(path, "rb") as f:
            data = f.read()
        if len(argv) == 3:
            for a, b in places_of(layout, data):
                print("%d-%d" % (a, b))
            return 0
        frames = layout.walk(8 * len(data))
        if len(argv) == 4:
            if family in MEAB_RAM_MIRRORED:
                raise Cannot("family %d: its reader mirrors the MEAB-RAM columns of the image" % family)
            areas = sof_areas(argv[3])
            image, image_bits = areas[17]
            if image_bits > LARGEST_IMAGE_READ:
                raise Cannot("an image of %d bits, larger than the %d this reader holds bit by bit"
                             % (image_bits, LARGEST_IMAGE_READ))
        layout.check_crcs(data, frames)
        if len(argv) == 4:
            if image_bits != layout.F * layout.N:
                raise Fault("the image holds %d bits, the frames %d x %d" % (image_bits, layout.F, layout.N))
            held, d4 = layout.check_image(data, frames, image, image_bits)
            cff, cff_bits = areas.get(21, (b"", 0))
            layout.check_cff(data, frames, cff, cff_bits)
            print("holds: %d image bits in %d data frames, %d redundancy frames not read"
                  % (held, layout.N - d4, d4))
        else:
            print("holds")
    except Cannot as e:
        sys.stderr.write("rbfframes.py: %s: %s\n" % (path, e))
        return 2
    except (Fault, OSError) as e:
        print("rbfframes.py: %s: %s" % (path, e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
