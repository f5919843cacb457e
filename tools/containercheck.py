#!/usr/bin/python3
"""Checks a tagged object-file container (.sof, .pof, .jic, .msf, .pmsf,
.psm) and takes it apart, written from docs/container_files.md alone so that
the end-to-end tests and `./dev run` check brenna's files with code that
shares nothing with vellum (Debian's /usr/bin/python3, its standard library
and crcmod).

Checks: the type text (a known kind, NUL-padded to 6 bytes), the version
rule (1 for POF, 0 otherwise), the packet count, every packet within the
file, the TERMINATOR (tag 8, 2 bytes) last and alone with nothing after it,
and its CRC-16/X-25 over everything before the CRC bytes. A gzip file is
checked after inflating it.

Exit status: 0 the file is sound and every request was met; 1 it is not
(one line on stderr); 2 wrong usage.
"""

import argparse
import gzip
import struct
import sys

import crcmod.predefined

KINDS = {"POF": 1, "SOF": 0, "JIC": 0, "MSF": 0, "PMSF": 0, "PSM": 0}

TAG_NAMES = {
    1: "CREATOR_ID", 2: "DEVICE_NAME", 3: "COMMENT_TEXT", 5: "SECURITY_BIT",
    7: "ADDRESS_AND_DATA", 8: "TERMINATOR", 17: "CRAM_DATA",
    18: "OPTION_REGISTER", 19: "JTAG_USER", 21: "CFF_DATA",
    22: "CORE_STRINGS", 23: "POFID", 24: "UNVM_DATA", 25: "CLAMP_STRING",
    26: "FLASH_OPTIONS", 27: "FLASH_DEVICE_NAME",
    28: "FLASH_LOGICAL_ADDR_DATA", 29: "SLD_DATA", 30: "JIC_SCHEME",
    31: "SENSITIVITY_MAP", 32: "PR_MASK", 33: "PR_FREEZE_HIGH",
    34: "PR_RAM_POWERDOWN_HIGH", 35: "ASC_MODE_INFO", 36: "DEBUG_FILES",
    37: "PR_FREEZE_RAM_HIGH", 38: "PR_INITIALIZED_BLOCK_RAM", 41: "ERAM_DATA",
    42: "MCU_DATA", 43: "ICD_DEVICE_NAME", 44: "OPTIONS",
    45: "REGION_CORE_MASK", 46: "REGION_PERIPHERY_MASK",
    47: "ICD_DEVICE_NAME2", 48: "PR_ERAM_MASK", 49: "PR_LUTRAM_HIGH",
    50: "PR_LUTRAM_PREV_HIGH", 51: "PRPOF_ID", 52: "PROG_MODE",
    53: "UNVM_AVAILABLE_SIZE", 56: "ICB_INFO", 57: "PR_RE_BIDIR_HIGH",
    59: "PROJECT_HASH", 63: "PRPOF_ID_LIST", 64: "PR_RE_BIDIR_LOW",
}
TEXT_TAGS = {1, 2, 3, 22, 25, 27, 43}
AREA_TAGS = {17, 21, 24, 28, 41, 42}
TERMINATOR = 8
HEADER = 12
PACKET_HEADER = 6
AREA_HEADER = 12


class Bad(Exception):
    """The file breaks a rule of the layout (or a request is not met)."""


def parse(data):
    """Returns (kind, version, packets); a packet is (tag, offset, payload)."""
    if len(data) < HEADER:
        raise Bad("%d bytes: shorter than the 12-byte header" % len(data))
    raw = data[:6]
    text = raw.split(b"\0", 1)[0]
    if raw[len(text):] != b"\0" * (6 - len(text)):
        raise Bad("type text %r is not NUL-padded" % raw)
    kind = text.decode("latin-1")
    if kind not in KINDS:
        raise Bad("unknown type text %r" % kind)
    version, count = struct.unpack_from("<HI", data, 6)
    if version != KINDS[kind]:
        raise Bad("version %d for %s (must be %d)" % (version, kind, KINDS[kind]))
    packets = []
    pos = HEADER
    while pos < len(data):
        if len(data) - pos < PACKET_HEADER:
            raise Bad("packet %d at offset %d: header past the end" % (len(packets), pos))
        tag, length = struct.unpack_from("<HI", data, pos)
        if length > len(data) - pos - PACKET_HEADER:
            raise Bad("packet %d (tag %d) at offset %d: %d bytes past the end"
                      % (len(packets), tag, pos, length))
        packets.append((tag, pos, data[pos + PACKET_HEADER:pos + PACKET_HEADER + length]))
        pos += PACKET_HEADER + length
        if tag == TERMINATOR:
            break
    if not packets or packets[-1][0] != TERMINATOR:
        raise Bad("no TERMINATOR")
    end_tag, end_offset, crc_bytes = packets[-1]
    if len(crc_bytes) != 2:
        raise Bad("TERMINATOR of %d bytes (must be 2)" % len(crc_bytes))
    if pos != len(data):
        raise Bad("%d bytes after the TERMINATOR" % (len(data) - pos))
    if count != len(packets):
        raise Bad("packet count %d, file holds %d" % (count, len(packets)))
    crc = crcmod.predefined.mkCrcFun("x-25")(data[:end_offset + PACKET_HEADER])
    stored = crc_bytes[0] | (crc_bytes[1] << 8)
    if crc != stored:
        raise Bad("CRC 0x%04X stored, 0x%04X computed" % (stored, crc))
    return kind, version, packets


def tag_ref(text):
    """`TAG` or `TAG:N` -> (tag, n)."""
    tag, _, n = text.partition(":")
    return int(tag, 0), int(n or "0", 0)


def find(packets, ref):
    tag, n = ref
    found = [p for p in packets if p[0] == tag]
    if n >= len(found):
        raise Bad("no packet %d of tag %d (%d present)" % (n, tag, len(found)))
    return found[n]


def text_of(payload):
    return payload[:-1].split(b"\0", 1)[0].decode("latin-1") if payload else ""


def area_of(tag, payload):
    if tag not in AREA_TAGS:
        raise Bad("tag %d is not a data area" % tag)
    if len(payload) < AREA_HEADER:
        raise Bad("data area of tag %d: %d bytes, shorter than its header" % (tag, len(payload)))
    bits = struct.unpack_from("<I", payload, 6)[0]
    if len(payload) - AREA_HEADER != (bits + 7) // 8:
        raise Bad("data area of tag %d: %d bits in %d bytes" % (tag, bits, len(payload) - AREA_HEADER))
    return payload[AREA_HEADER:]


def main(argv):
    ap = argparse.ArgumentParser(
        prog="containercheck",
        description="Check a tagged object-file container (docs/container_files.md) and take it apart.",
        epilog="TAG is a tag id, or TAG:N for the N-th packet of that tag (from 0). "
               "Exit 0: sound and every request met; 1: not (one line on stderr); 2: wrong usage.")
    ap.add_argument("file")
    ap.add_argument("--type", help="require this type text (POF, SOF, JIC, MSF, PMSF, PSM)")
    ap.add_argument("--tags", help="require exactly this tag sequence, comma-separated (e.g. 1,2,3,17,35,8)")
    ap.add_argument("--list", action="store_true", help="print index, offset, tag, name, length (and text) per packet")
    ap.add_argument("--text", metavar="TAG", action="append", default=[], help="print the text of a text packet")
    ap.add_argument("--payload", nargs=2, metavar=("TAG", "OUT"), action="append", default=[],
                    help="write a packet's payload to OUT")
    ap.add_argument("--area", nargs=2, metavar=("TAG", "OUT"), action="append", default=[],
                    help="write the area bytes of a data-area packet (tags 17, 21, 24, 28, 41, 42) to OUT")
    args = ap.parse_args(argv)
    try:
        expected = [int(t, 0) for t in args.tags.split(",")] if args.tags else None
        texts = [tag_ref(t) for t in args.text]
        payloads = [(tag_ref(t), out) for t, out in args.payload]
        areas = [(tag_ref(t), out) for t, out in args.area]
    except ValueError as e:
        ap.error(str(e))
    try:
        try:
            with open(args.file, "rb") as f:
                data = f.read()
            if data[:2] == b"\x1f\x8b":
                data = gzip.decompress(data)
        except (OSError, EOFError) as e:
            raise Bad(str(e))
        kind, version, packets = parse(data)
        if args.type is not None and kind != args.type:
            raise Bad("type %s, expected %s" % (kind, args.type))
        tags = [p[0] for p in packets]
        if expected is not None and tags != expected:
            raise Bad("tags %s, expected %s" % (",".join(map(str, tags)), ",".join(map(str, expected))))
        if args.list:
            print("%s version %d, %d packets" % (kind, version, len(packets)))
            for i, (tag, offset, payload) in enumerate(packets):
                line = "%d %d %d %s %d" % (i, offset, tag, TAG_NAMES.get(tag, "?"), len(payload))
                if tag in TEXT_TAGS:
                    line += ' "%s"' % text_of(payload)
                print(line)
        for ref in texts:
            print(text_of(find(packets, ref)[2]))
        for ref, out in payloads:
            with open(out, "wb") as f:
                f.write(find(packets, ref)[2])
        for ref, out in areas:
            tag, _, payload = find(packets, ref)
            with open(out, "wb") as f:
                f.write(area_of(tag, payload))
    except (Bad, OSError) as e:
        print("containercheck: %s: %s" % (args.file, e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
