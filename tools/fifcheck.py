#!/usr/bin/python3
"""fifcheck: an independent checker of fault-injection files (".fif").

Reads a .fif from its published layout alone (it shares no code with the
library that writes it) and, given the raw binary file (.rbf) written with
it, checks the one against the other:

  fifcheck.py [--rbf FILE.rbf] FILE.fif

Layout: sections, each a 5-byte head (u8 id 0-13, u32 body length in bits)
and its body; a single byte 0xFF is the end marker. Numbers little-endian.

Checks:
  - every head names a known section once, every body lies in the file and
    is whole bytes; frame-based files (HEADER byte 0 = 1) end with the end
    marker as their last byte, sector-based ones (10) have none;
  - each body has the length its records give (HEADER 8 bytes, instruction
    records, templates, 9-byte frame bodies, 16-bit index entries, the
    sector records);
  - PR_INST_BITSTREAM_MAP entries tile PR_INST_BITSTREAM's body in order
    with the stated lengths; CRAM_FRAME_MASK_MAP offsets tile
    CRAM_FRAME_MASK's body in equal strides;
  - mask ids of the frame bodies name a mask or are 0xFFFF; instruction
    bitstream ids name a map entry; the sector records' frame and bit
    offsets lie inside SECTION_FRAME_MASK_MAP and SECTION_BIT_MASK_MAP;
  - with --rbf: the HEADER's CRC equals the little-endian word at bytes
    16-19 of the .rbf; every frame body's [address, address + template size)
    lies inside the .rbf; on files of variant 1 with frame bodies, the word
    at address - 4 is the frame header word and its segment flags D agree
    with the body's trait (0 for D = 0, else D x 2 + 1), and the frame's
    size comes from its E, F and D.

Exit 0 and "fifcheck: OK ..." on stdout; 1 and "fifcheck: error: ..." on
stderr at the first fault; 2 for wrong usage or an unreadable file.
"""

import struct
import sys

SECTION_NAMES = [
    "RELEASE", "HEADER", "DEVICE", "PR_INST_FORMAT", "PR_INST_BITSTREAM",
    "PR_INST_BITSTREAM_MAP", "CRAM_FRAME_GENERAL_INFO", "CRAM_FRAME_INDEX_MAP",
    "CRAM_FRAME_BODY", "CRAM_FRAME_MASK", "CRAM_FRAME_MASK_MAP",
    "SECTION_SECTOR_MASK_MAP", "SECTION_FRAME_MASK_MAP", "SECTION_BIT_MASK_MAP",
]
END = 0xFF


class Fault(Exception):
    pass


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def read_sections(data):
    """Returns ({id: (body offset, body bytes)}, ends_with_marker)."""
    sections = {}
    at = 0
    while at < len(data):
        sid = data[at]
        if sid == END:
            if at != len(data) - 1:
                raise Fault("end marker at byte %d is not the last byte" % at)
            return sections, True
        if sid >= len(SECTION_NAMES):
            raise Fault("unknown section id %d at byte %d" % (sid, at))
        if at + 5 > len(data):
            raise Fault("section head of %s at byte %d is cut short" % (SECTION_NAMES[sid], at))
        bits = u32(data, at + 1)
        if bits % 8:
            raise Fault("%s body of %d bits is not whole bytes" % (SECTION_NAMES[sid], bits))
        body = at + 5
        if body + bits // 8 > len(data):
            raise Fault("%s body of %d bytes at byte %d passes the end of the file (%d bytes)"
                        % (SECTION_NAMES[sid], bits // 8, body, len(data)))
        if sid in sections:
            raise Fault("section %s appears twice" % SECTION_NAMES[sid])
        sections[sid] = (body, bits // 8)
        at = body + bits // 8
    return sections, False


def parse_inst_format(data, body, size):
    """Returns the list of static bitstream ids."""
    ids = []
    at, end = body, body + size
    while True:
        if at >= end:
            raise Fault("PR_INST_FORMAT has no closing 0xFF")
        kind = data[at]
        if kind == END:
            at += 1
            break
        if at + 2 > end:
            raise Fault("PR_INST_FORMAT record at byte %d is cut short" % at)
        trait = data[at + 1]
        at += 2
        if trait & 1:
            if at + 1 > end:
                raise Fault("PR_INST_FORMAT static record is cut short")
            ids.append(data[at])
            at += 1
            continue
        at += 4  # opcode
        while True:
            if at >= end:
                raise Fault("PR_INST_FORMAT component list has no closing 0xFF")
            if data[at] == END:
                at += 1
                break
            at += 3
    if at != end:
        raise Fault("PR_INST_FORMAT body holds %d bytes after its closing 0xFF" % (end - at))
    return ids


def parse_templates(data, body, size):
    """Returns {frame type: {field: value}}."""
    templates = {}
    at, end = body, body + size
    while True:
        if at >= end:
            raise Fault("CRAM_FRAME_GENERAL_INFO has no closing 0xFF")
        ftype = data[at]
        at += 1
        if ftype == END:
            break
        fields = {}
        while True:
            if at >= end:
                raise Fault("CRAM_FRAME_GENERAL_INFO template %d has no closing 0xFF" % ftype)
            t = data[at]
            if t == END:
                at += 1
                break
            if t > 3 or at + 5 > end:
                raise Fault("CRAM_FRAME_GENERAL_INFO template %d has a bad field at byte %d" % (ftype, at))
            fields[t] = u32(data, at + 1)
            at += 5
        templates[ftype] = fields
    if at != end:
        raise Fault("CRAM_FRAME_GENERAL_INFO body holds %d bytes after its closing 0xFF" % (end - at))
    return templates


def check_tiling(name, entries, target, target_name):
    """entries: [(offset, length)] must cover the target body in order."""
    body, size = target
    at = body
    for i, (offset, length) in enumerate(entries):
        if offset != at:
            raise Fault("%s entry %d points at byte %d, not at byte %d of %s"
                        % (name, i, offset, at, target_name))
        at += length
    if at != body + size:
        raise Fault("%s entries cover %d bytes of the %d of %s" % (name, at - body, size, target_name))


def frame_size_20nm(word):
    d = word & 0xF
    f = (word >> 4) & 0x3FFF
    e = (word >> 18) & 0x3FFF
    if d == 0:
        return d, 16 * e
    flags = bin(d >> 1).count("1")
    return d, 4 * (f * (3 + flags) + e * (1 + (d & 1)))


def check(data, rbf):
    sections, ended = read_sections(data)
    if 1 not in sections:
        raise Fault("no HEADER section")
    hb, hs = sections[1]
    if hs != 8:
        raise Fault("HEADER body is %d bytes, not 8" % hs)
    kind, zero1, crc, variant, zero7 = struct.unpack_from("<BBIBB", data, hb)
    if kind not in (1, 10) or zero1 or zero7 or variant > 15:
        raise Fault("HEADER bytes %s are not a header" % data[hb:hb + 8].hex())
    sector_based = kind == 10
    if sector_based and ended:
        raise Fault("a sector-based file ends with the end marker")
    if not sector_based and not ended:
        raise Fault("a frame-based file does not end with the end marker")

    # Instruction bitstreams and their map.
    n_maps = 0
    if 5 in sections:
        mb, ms = sections[5]
        if ms % 8:
            raise Fault("PR_INST_BITSTREAM_MAP body of %d bytes is not whole entries" % ms)
        entries = [(u32(data, mb + 8 * i), u32(data, mb + 8 * i + 4)) for i in range(ms // 8)]
        n_maps = len(entries)
        check_tiling("PR_INST_BITSTREAM_MAP", entries, sections.get(4, (0, 0)), "PR_INST_BITSTREAM")
    elif 4 in sections and sections[4][1]:
        raise Fault("PR_INST_BITSTREAM without its map")
    if 3 in sections:
        for i in parse_inst_format(data, *sections[3]):
            if i >= n_maps:
                raise Fault("PR_INST_FORMAT names bitstream %d of %d" % (i, n_maps))

    # Frame masks and their map.
    n_masks = 0
    if 10 in sections:
        mb, ms = sections[10]
        if ms % 4:
            raise Fault("CRAM_FRAME_MASK_MAP body of %d bytes is not whole offsets" % ms)
        offsets = [u32(data, mb + 4 * i) for i in range(ms // 4)]
        n_masks = len(offsets)
        body, size = sections.get(9, (0, 0))
        stride = size // n_masks if n_masks else 0
        if n_masks and stride * n_masks != size:
            raise Fault("CRAM_FRAME_MASK body of %d bytes is not %d equal masks" % (size, n_masks))
        check_tiling("CRAM_FRAME_MASK_MAP", [(o, stride) for o in offsets], (body, size), "CRAM_FRAME_MASK")
    elif 9 in sections and sections[9][1]:
        raise Fault("CRAM_FRAME_MASK without its map")

    templates = parse_templates(data, *sections[6]) if 6 in sections else {}
    if 7 in sections and sections[7][1] % 2:
        raise Fault("CRAM_FRAME_INDEX_MAP body of %d bytes is not whole entries" % sections[7][1])

    bodies = []
    if 8 in sections:
        bb, bs = sections[8]
        if bs % 9:
            raise Fault("CRAM_FRAME_BODY body of %d bytes is not whole 9-byte records" % bs)
        for i in range(bs // 9):
            trait, address, mask, bs_id = struct.unpack_from("<BIHH", data, bb + 9 * i)
            if mask != 0xFFFF and mask >= n_masks:
                raise Fault("frame body %d names mask %d of %d" % (i, mask, n_masks))
            bodies.append((i, trait, address, mask, bs_id))

    # Sector maps.
    if 11 in sections:
        sb, ss = sections[11]
        if ss < 2:
            raise Fault("SECTION_SECTOR_MASK_MAP is cut short")
        rows, columns = data[sb], data[sb + 1]
        if ss != 2 + 15 * rows * columns:
            raise Fault("SECTION_SECTOR_MASK_MAP body of %d bytes is not %d x %d records" % (ss, rows, columns))
        fmap = sections.get(12, (0, 0))
        bmap = sections.get(13, (0, 0))
        for r in range(rows * columns):
            rec = sb + 2 + 15 * r
            if data[rec + 2] == 255:
                continue  # a position without a sector
            frame_at, bit_at = u32(data, rec + 7), u32(data, rec + 11)
            if not fmap[0] <= frame_at < fmap[0] + fmap[1]:
                raise Fault("sector record %d's frame offset %d lies outside SECTION_FRAME_MASK_MAP" % (r, frame_at))
            if not bmap[0] <= bit_at < bmap[0] + bmap[1]:
                raise Fault("sector record %d's bit offset %d lies outside SECTION_BIT_MASK_MAP" % (r, bit_at))

    if rbf is None:
        return "%d sections" % len(sections)
    if len(rbf) < 20:
        raise Fault("the .rbf is shorter than 20 bytes")
    if crc != u32(rbf, 16):
        raise Fault("HEADER CRC 0x%08X differs from the .rbf's 0x%08X" % (crc, u32(rbf, 16)))
    for i, trait, address, mask, bs_id in bodies:
        if trait == 0 and address == 0 and mask == 0 and bs_id == 0:
            continue  # an EDCRC frame no bitstream frame reaches
        if variant == 1:
            if address < 4 or address > len(rbf):
                raise Fault("frame body %d's address %d has no header word in the .rbf" % (i, address))
            d, size = frame_size_20nm(u32(rbf, address - 4))
            if trait != (0 if d == 0 else d * 2 + 1):
                raise Fault("frame body %d has trait 0x%02X; its header word says D = %d" % (i, trait, d))
        else:
            size = templates.get(trait & 1, {}).get(0)
            if size is None:
                raise Fault("frame body %d has no template of type %d" % (i, trait & 1))
        if address + size > len(rbf):
            raise Fault("frame body %d's bytes [%d, %d) pass the end of the .rbf (%d bytes)"
                        % (i, address, address + size, len(rbf)))
    return "%d sections, %d frame bodies" % (len(sections), len(bodies))


def main(argv):
    args = argv[1:]
    rbf_path = None
    if len(args) == 3 and args[0] == "--rbf":
        rbf_path, args = args[1], args[2:]
    if len(args) != 1:
        sys.stderr.write("usage: fifcheck.py [--rbf FILE.rbf] FILE.fif\n")
        return 2
    try:
        with open(args[0], "rb") as f:
            data = f.read()
        rbf = None
        if rbf_path is not None:
            with open(rbf_path, "rb") as f:
                rbf = f.read()
    except OSError as e:
        sys.stderr.write("fifcheck: cannot read: %s\n" % e)
        return 2
    try:
        summary = check(data, rbf)
    except Fault as e:
        sys.stderr.write("fifcheck: error: %s\n" % e)
        return 1
    except struct.error as e:
        sys.stderr.write("fifcheck: error: a record is cut short (%s)\n" % e)
        return 1
    sys.stdout.write("fifcheck: OK %s: %s\n" % (args[0], summary))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
