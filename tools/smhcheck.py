#!/usr/bin/python3
"""Checks a design's sensitivity data (the contents of a ".smh" file),
written from the layout in docs/smh-layout.md alone, so that the tests check
vellum's sensitivity data with code that shares nothing with vellum
(Debian's /usr/bin/python3 and its standard library).

Usage:
    smhcheck.py FILE

FILE is either the section's raw bytes or a ".smh" file in the hexadecimal
record format (a file whose first character is ':'); such a file must hold
the bytes from address 0 without gaps and end with an end record.

What is checked, every number little-endian:

    magic          41 53 44 then 00 (revision 1), 12 or 16 (tagged forms)
    header         20 bytes (revision 1) or 32; the frame information
                   starts right after it; frame information, offset maps,
                   sensitivity data and (tagged forms) the tag map follow
                   one another, each a non-empty multiple of 4 bytes, and
                   the last one ends at the end of the file
    offset maps    each 2 x frame bits bytes (a non-zero even length); the
                   section holds a whole number of them, rounded up to 4
    frame entries  4 bytes (revision 1, 12) or 6 (16; the section is
                   6 x frames rounded up to 4). An entry of FF FF FF FF in
                   the 4-byte form is a frame without entry. Every other
                   entry names an existing offset map, and its data block
                   lies inside the sensitivity data: from its byte position
                   (4-byte form: the stored 24-bit position, a multiple of
                   the tag width; 6-byte form: the stored data offset x tag
                   width), at least tag width x ceil((v + 1) / 8) bytes, v
                   the largest value of its offset map. Blocks at different
                   positions do not overlap.
    data           every set bit of the sensitivity data belongs to a tag
                   position of a block: position p of offset map m covers
                   the tag width's bits from bit p x tag width of the block
    tag map        (tagged forms) 2^(width + 1) bytes rounded down to 4 for
                   a tag width of 1, 2, 4 or 8; entry t - 1 (16 bits) holds
                   the region set of tag t: the tags handed out are 1..T
                   with non-zero sets, every later entry and the last two
                   bytes are 0, the width is the smallest that holds T,
                   and every tag in the data is at most T

On success it prints one line,
    FORM: F frames, M offset maps, width W, T tags, D data bytes
and exits 0; on a fault it prints "smhcheck: FILE: reason" on standard
error and exits 1 (2 for a usage error or an unreadable file).
"""

import sys

FORMS = {0x00: "revision 1", 0x12: "tagged 12", 0x16: "tagged 16"}


class Fault(Exception):
    pass


def u16(b, at):
    return b[at] | b[at + 1] << 8


def u32(b, at):
    return int.from_bytes(b[at:at + 4], "little")


def read_hex_records(text):
    """The bytes of a file in the hexadecimal record format, from address 0
    without gaps."""
    out = bytearray()
    base = 0
    ended = False
    for number, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line:
            continue
        if ended:
            raise Fault("record after the end record (line %d)" % number)
        if not line.startswith(":") or len(line) % 2 != 1:
            raise Fault("line %d is not a hex record" % number)
        try:
            rec = bytes.fromhex(line[1:])
        except ValueError:
            raise Fault("line %d is not a hex record" % number)
        if len(rec) < 5 or len(rec) != rec[0] + 5:
            raise Fault("line %d: record length" % number)
        if sum(rec) & 0xFF:
            raise Fault("line %d: checksum" % number)
        count, offset, kind, data = rec[0], rec[1] << 8 | rec[2], rec[3], rec[4:-1]
        if kind == 0x00:
            address = base + offset
            if address != len(out):
                raise Fault("line %d: address 0x%X where 0x%X was due" % (number, address, len(out)))
            out += data
        elif kind == 0x01:
            ended = True
        elif kind == 0x02 and count == 2:
            base = (data[0] << 8 | data[1]) << 4
        elif kind == 0x04 and count == 2:
            base = (data[0] << 8 | data[1]) << 16
        elif kind in (0x03, 0x05):
            pass
        else:
            raise Fault("line %d: record type %d" % (number, kind))
    if not ended:
        raise Fault("no end record (the file is cut)")
    return bytes(out)


def check(b):
    n = len(b)
    if n < 20:
        raise Fault("%d bytes: shorter than a header" % n)
    if b[0:3] != b"ASD" or b[3] not in FORMS:
        raise Fault("bad magic %s" % b[0:4].hex(" "))
    form = b[3]
    tagged = form != 0x00
    header_len = 32 if tagged else 20
    if n < header_len:
        raise Fault("%d bytes: shorter than the %d-byte header" % (n, header_len))
    info_at, maps_at, data_at, map_len = (u32(b, k) for k in (4, 8, 12, 16))
    if tagged:
        width, tags_at = u32(b, 20), u32(b, 24)
        if width not in (1, 2, 4, 8):
            raise Fault("tag width %d" % width)
        tag_map_len = (1 << (width + 1)) // 4 * 4
        end_of_data = tags_at
    else:
        width, tags_at, tag_map_len = 1, n, 0
        end_of_data = n
    if info_at != header_len:
        raise Fault("frame information at %d, not after the %d-byte header" % (info_at, header_len))
    bounds = [("frame information", info_at, maps_at), ("offset maps", maps_at, data_at),
              ("sensitivity data", data_at, end_of_data)]
    for name, start, end in bounds:
        if end > n:
            raise Fault("%s ends at %d, past the end of the file (%d bytes)" % (name, end, n))
        if end <= start or (end - start) % 4:
            raise Fault("%s from %d to %d: not a non-empty multiple of 4 bytes" % (name, start, end))
    if tagged and tags_at + tag_map_len != n:
        raise Fault("tag map at %d of %d bytes, file of %d bytes" % (tags_at, tag_map_len, n))

    # Offset maps.
    maps_len = data_at - maps_at
    if map_len == 0 or map_len % 2:
        raise Fault("offset map length %d" % map_len)
    n_maps = maps_len // map_len
    if n_maps == 0 or (n_maps * map_len + 3) // 4 * 4 != maps_len:
        raise Fault("offset-map section of %d bytes for maps of %d bytes" % (maps_len, map_len))
    values = []
    for m in range(n_maps):
        at = maps_at + m * map_len
        values.append(sorted(set(u16(b, at + 2 * j) for j in range(map_len // 2))))

    # Frame entries and their blocks.
    info_len = maps_at - info_at
    entry_len = 6 if form == 0x16 else 4
    n_frames = info_len // entry_len
    if (n_frames * entry_len + 3) // 4 * 4 != info_len:
        raise Fault("frame information of %d bytes for %d-byte entries" % (info_len, entry_len))
    data_len = end_of_data - data_at
    blocks = {}
    for f in range(n_frames):
        at = info_at + f * entry_len
        if entry_len == 4:
            if b[at:at + 4] == b"\xff\xff\xff\xff":
                continue
            m, position = b[at], b[at + 1] | b[at + 2] << 8 | b[at + 3] << 16
            if position % width:
                raise Fault("frame entry %d: position %d is not a multiple of the tag width %d" % (f, position, width))
        else:
            m, position = u16(b, at), u32(b, at + 2) * width
        if m >= n_maps:
            raise Fault("frame entry %d: offset map %d of %d" % (f, m, n_maps))
        length = width * ((values[m][-1] + 1 + 7) // 8)
        if position + length > data_len:
            raise Fault("frame entry %d: block of %d bytes at %d past the sensitivity data (%d bytes)"
                        % (f, length, position, data_len))
        blocks.setdefault(position, {})[m] = length
    starts = sorted(blocks)
    for here, after in zip(starts, starts[1:]):
        if here + max(blocks[here].values()) > after:
            raise Fault("data blocks at %d and %d overlap" % (here, after))

    # Tags.
    if tagged:
        sets = [u16(b, tags_at + 2 * (t - 1)) for t in range(1, 1 << width)]
        highest = 0
        while highest < len(sets) and sets[highest] != 0:
            highest += 1
        if any(sets[highest:]) or b[n - 2:n] != b"\x00\x00":
            raise Fault("tag map: a region set after the last tag %d" % highest)
        if highest == 0:
            raise Fault("tag map: no tag")
        if width > 1 and highest < 1 << (width // 2):
            raise Fault("tag width %d for %d tags" % (width, highest))
    else:
        highest = 1
    data = int.from_bytes(b[data_at:end_of_data], "little")
    covered = 0
    tag_mask = (1 << width) - 1
    for position, maps in blocks.items():
        for m in maps:
            for p in values[m]:
                bit = 8 * position + p * width
                covered |= tag_mask << bit
                tag = (data >> bit) & tag_mask
                if tag > highest:
                    raise Fault("tag %d at byte %d of the data, above the last tag %d" % (tag, position, highest))
    stray = data & ~covered
    if stray:
        bit = (stray & -stray).bit_length() - 1
        raise Fault("data bit %d (byte %d) lies at no tag position of a block" % (bit, bit // 8))
    return "%s: %d frames, %d offset maps, width %d, %d tags, %d data bytes" % (
        FORMS[form], n_frames, n_maps, width, highest if tagged else 0, data_len)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: smhcheck.py FILE\n")
        return 2
    try:
        with open(argv[1], "rb") as f:
            raw = f.read()
    except OSError as e:
        sys.stderr.write("smhcheck: %s: %s\n" % (argv[1], e.strerror))
        return 2
    try:
        if raw[:1] == b":":
            try:
                text = raw.decode("ascii")
            except UnicodeDecodeError:
                raise Fault("a hex file with bytes that are not text")
            raw = read_hex_records(text)
        print(check(raw))
    except Fault as e:
        sys.stderr.write("smhcheck: %s: %s\n" % (argv[1], e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
