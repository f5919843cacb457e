#!/usr/bin/python3
"""Reads a Serial Vector Format file and prints the bits of one of its scans
as bytes. Written from the file layout alone (docs/svf-layout.md) with the
standard library only, so that tests and `./dev run` judge the SVF writer's
files with code that shares nothing with vellum.

The file is read as a sequence of statements, each ended by ";"; "!" and
"//" start a comment that runs to the line end; blanks, tabs and line feeds
separate words anywhere, also inside a hexadecimal field. Every statement
must start with an SVF keyword; the scans (SDR, SIR, HDR, HIR, TDR, TIR)
must be a decimal bit count followed by fields TDI, TDO, MASK and SMASK,
each at most once, each a parenthesised hexadecimal number with no more
digits than the count needs and no bit set above it.

A field's bytes: byte i holds scan bits 8i to 8i + 7, bit 0 of the scan
being the least significant bit of the last hexadecimal digit. A scan that
leaves out TDI, MASK or SMASK keeps the value of the previous scan of its
kind when that had the same length; after a length change MASK and SMASK
are all ones and TDI must be given. TDO is only what the scan itself gives.

Output: the bytes as lower-case hexadecimal, byte 0 first, on one line; or,
with -o FILE, the raw bytes written to FILE. --all prints that line for
every scan of the kind, in file order ("-" for a scan without the field).
--list prints one line per scan of the kind instead: its number, its bit
count and the fields it gives.

Exit status: 0 done; 1 the file is malformed, cannot be read, or has no such
scan or field (one line on stderr, "svfbits: <file>:<line>: <problem>");
2 wrong usage.
"""

import argparse
import re
import sys

KEYWORDS = {
    "ENDDR", "ENDIR", "FREQUENCY", "HDR", "HIR", "PIO", "PIOMAP", "RUNTEST",
    "SDR", "SIR", "STATE", "TDR", "TIR", "TRST",
}
SCANS = {"SDR", "SIR", "HDR", "HIR", "TDR", "TIR"}
FIELDS = ("TDI", "TDO", "MASK", "SMASK")

COMMENT = re.compile(r"(!|//)[^\n]*")
FIELD = re.compile(r"\s*(TDI|TDO|MASK|SMASK)\s*\(([^()]*)\)", re.IGNORECASE)
HEX_BLANKS = re.compile(r"\s+")
HEX_DIGITS = re.compile(r"[0-9A-Fa-f]*")
NUMBER = re.compile(r"\d+")


class Malformed(Exception):
    """A problem of the file at a line (1-based)."""

    def __init__(self, line, text):
        super().__init__(text)
        self.line = line
        self.text = text


class Scan:
    """One scan statement: its kind, bit count, line and given fields
    (name -> bytes), and the effective TDI, MASK and SMASK."""
    __slots__ = ("kind", "bits", "line", "given", "effective")

    def __init__(self, kind, bits, line, given):
        self.kind = kind
        self.bits = bits
        self.line = line
        self.given = given
        self.effective = {}


def field_bytes(digits, bits, line, name):
    """The bytes of a hexadecimal field of a scan of `bits` bits."""
    digits = HEX_BLANKS.sub("", digits)
    if HEX_DIGITS.fullmatch(digits) is None:
        bad = next(c for c in digits if c not in "0123456789abcdefABCDEF")
        raise Malformed(line, "%s field holds '%s', not a hexadecimal digit" % (name, bad))
    if bits == 0:
        if digits:
            raise Malformed(line, "%s field of a 0-bit scan holds digits" % name)
        return b""
    if len(digits) > (bits + 3) // 4:
        raise Malformed(line, "%s field has %d digits, more than a %d-bit scan needs"
                        % (name, len(digits), bits))
    value = int(digits, 16) if digits else 0
    if value >> bits:
        raise Malformed(line, "%s field sets bits above the scan's %d" % (name, bits))
    return value.to_bytes((bits + 7) // 8, "little")


def statements(text):
    """Yields (line, words) of every statement: the text before each ";"
    with comments removed, and the line where the statement starts."""
    text = COMMENT.sub("", text)
    line = 1
    start = 0
    while True:
        end = text.find(";", start)
        if end < 0:
            rest = text[start:]
            if rest.strip():
                first = line + rest[: len(rest) - len(rest.lstrip())].count("\n")
                raise Malformed(first, "statement without a closing ';'")
            return
        body = text[start:end]
        words = body.lstrip()
        first = line + body.count("\n", 0, len(body) - len(words))
        line += body.count("\n")
        start = end + 1
        words = words.rstrip()
        if not words:
            raise Malformed(first, "empty statement")
        yield first, words


def parse_scan(kind, rest, line):
    """The Scan of a statement `kind` whose words after the keyword are
    `rest`."""
    m = NUMBER.match(rest)
    if m is None:
        raise Malformed(line, "%s without a decimal bit count" % kind)
    bits = int(m.group())
    pos = m.end()
    given = {}
    while pos < len(rest):
        f = FIELD.match(rest, pos)
        if f is None:
            raise Malformed(line, "%s: unreadable text '%s'" % (kind, rest[pos:pos + 20].strip()))
        name = f.group(1).upper()
        if name in given:
            raise Malformed(line, "%s gives %s twice" % (kind, name))
        given[name] = field_bytes(f.group(2), bits, line, name)
        pos = f.end()
        while pos < len(rest) and rest[pos].isspace():
            pos += 1
    return Scan(kind, bits, line, given)


def read_statements(text):
    """Yields (line, keyword, words after the keyword, scan) of every
    statement of the file in file order: scan is the Scan of a scan
    statement, with its effective TDI, MASK and SMASK, None for the other
    statements. Malformed at the first statement that is not sound."""
    last = {}
    ones_of = {}   # bit count -> its all-ones bytes, made when first needed
    for line, body in statements(text):
        word = body.split(None, 1)
        keyword = word[0].upper()
        rest = word[1] if len(word) > 1 else ""
        if keyword not in KEYWORDS:
            raise Malformed(line, "unknown statement '%s'" % word[0])
        if keyword not in SCANS:
            yield line, keyword, rest, None
            continue
        scan = parse_scan(keyword, rest, line)
        before = last.get(keyword)
        bits, given, effective = scan.bits, scan.given, scan.effective
        kept = before.effective if before is not None and before.bits == bits else {}
        for name in ("TDI", "MASK", "SMASK"):
            if name in given:
                effective[name] = given[name]
            elif name in kept:
                effective[name] = kept[name]
            elif name != "TDI":
                ones = ones_of.get(bits)
                if ones is None:
                    ones = ones_of[bits] = ((1 << bits) - 1).to_bytes((bits + 7) // 8, "little")
                effective[name] = ones
        if "TDI" not in effective and bits > 0:
            raise Malformed(line, "%s %d gives no TDI and cannot keep the last one" % (keyword, bits))
        if "TDO" in given:
            effective["TDO"] = given["TDO"]
        last[keyword] = scan
        yield line, keyword, rest, scan


def read_scans(text, kind):
    """Every scan of `kind` of the file, in file order, with its effective
    TDI, MASK and SMASK; every statement of the file is checked."""
    return [scan for _, keyword, _, scan in read_statements(text) if keyword == kind]


def main(argv):
    parser = argparse.ArgumentParser(
        prog="svfbits", description="Prints the bits of one scan of an SVF file as bytes.")
    parser.add_argument("file", help="the SVF file")
    which = parser.add_mutually_exclusive_group()
    which.add_argument("-n", "--number", type=int, default=1,
                       help="the scan's number, from 1 (negative: from the last, -1 the last); default 1")
    which.add_argument("--longest", action="store_true",
                       help="the scan with the most bits (the first of equals)")
    which.add_argument("--all", action="store_true",
                       help="every scan of the kind, one line each ('-' without the field)")
    parser.add_argument("--sir", action="store_true", help="instruction scans (SIR) instead of SDR")
    field = parser.add_mutually_exclusive_group()
    for name in ("tdo", "mask", "smask"):
        field.add_argument("--" + name, dest="field", action="store_const", const=name.upper(),
                           help="print the scan's %s instead of its TDI" % name.upper())
    parser.add_argument("--list", action="store_true",
                        help="list the scans of the kind: number, bit count, fields given")
    parser.add_argument("-o", "--output", help="write the raw bytes to this file")
    args = parser.parse_args(argv)
    kind = "SIR" if args.sir else "SDR"
    name = args.field or "TDI"

    try:
        with open(args.file, "r", encoding="latin-1", newline="") as f:
            text = f.read()
    except OSError as e:
        print("svfbits: %s: cannot read: %s" % (args.file, e.strerror), file=sys.stderr)
        return 1
    try:
        scans = read_scans(text, kind)
    except Malformed as e:
        print("svfbits: %s:%d: %s" % (args.file, e.line, e.text), file=sys.stderr)
        return 1

    if args.list:
        for i, scan in enumerate(scans, 1):
            print("%d %d %s" % (i, scan.bits, " ".join(n for n in FIELDS if n in scan.given)))
        return 0
    if args.all:
        if args.output:
            print("svfbits: --all prints text; -o takes one scan", file=sys.stderr)
            return 2
        sys.stdout.write("".join((s.effective[name].hex() if name in s.effective else "-") + "\n"
                                 for s in scans))
        return 0
    if not scans:
        print("svfbits: %s: no %s statement" % (args.file, kind), file=sys.stderr)
        return 1
    if args.longest:
        scan = max(scans, key=lambda s: s.bits)
        number = scans.index(scan) + 1
    else:
        number = args.number if args.number > 0 else len(scans) + 1 + args.number
        if args.number == 0 or not 1 <= number <= len(scans):
            print("svfbits: %s: no %s number %d (the file has %d)" % (args.file, kind, args.number, len(scans)),
                  file=sys.stderr)
            return 1
        scan = scans[number - 1]
    if name not in scan.effective:
        print("svfbits: %s:%d: %s number %d has no %s" % (args.file, scan.line, kind, number, name),
              file=sys.stderr)
        return 1
    data = scan.effective[name]
    if args.output:
        try:
            with open(args.output, "wb") as f:
                f.write(data)
        except OSError as e:
            print("svfbits: %s: cannot write: %s" % (args.output, e.strerror), file=sys.stderr)
            return 1
    else:
        sys.stdout.write(data.hex() + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
