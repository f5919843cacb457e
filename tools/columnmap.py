#!/usr/bin/env python3
"""Reads a design back out of the PROGRAM data of an SVF file of a
column-class device (an EEPROM CPLD or a configuration device or flash
whose array is programmed word line by word line, row by row or page by
page), through the JEDEC map of the device's programming-control
record, and prints the image's bytes in hexadecimal (image bit b is bit
b mod 8 of byte b / 8).

Written from the formats, sharing no code with vellum's map or writers: the
record is read from its device-database source (data/devicedb/pcf/*.json),
its array modelled column by column, each column's programming scan taken
apart into the column's words, and every JEDEC entry read back from the
words its bits were loaded into. A design whose bits the writers put in
another order (rows, columns or words swapped) reads back as another
design.

The array. A record's data fields of the array kinds (flags 0, 1, 8, 9, 64,
65, 512, 520, 576) lay out its columns: the last such field whose start
column plus column count is not 0 gives the column count; column i holds
the rows from the smallest start row of the fields over it up to the
largest start row plus row count, and has data when the fields' rows add
up to more than 0. Word j of a column is its row start + j.

The JEDEC map: the entries in list order, a running image bit P from 0.
  kind 0, 64: bit P + j into the mask bits of (column c, row r + j); P += nr
  kind 1:     the same, rows r - j
  kind 2:     bit P + j into (column c + j, row r); P += nc
  kind 3:     the same, columns c - j
  kind 4:     with nr 512 or 1024, bit P + j into bit j mod 16 of word
              r + j / 16 of column c, with nr 32768 bit j mod 32 of word
              r + j / 32; P += nr
A bit reads back as 1 when every bit of its mask is set in the word, 0
when none is; anything else is a fault.

The programming scans. The PROGRAM section of the SVF file (from its title
"PROGRAM" to the next title) shifts one data scan of the word-line
register per column with data, in column order (OLVAN7000AE, mode 8), or
two per such column (OLVAN7000, mode 1: its passes h = 0 and 1); a scan's
first-shifted bit is its bit 0 (the lowest of its TDI digits).
  mode 8: the register is the upper LAB rows (half x 80 bits, half the LAB
          count / 2), the G GIA bits, the lower rows (half x 80). Word j
          (0-79) has bit i + half at register bit R x 80 + 79 - j, R =
          half - 1 - v(i), and bit k at register bit q(k) x 80 + 79 - j +
          half x 80 + G; v(i) = q(i) is i but for the dies 683, 690, 695
          ((8 when i & 3 is 1 or 2) | i >> 1) and 682, 689, 694
          ((~i & 4) | (i & 3)), where R = v(i). GIA bit g (0 to G - 1) of
          mask m_g, x counting the GIA bits since the mask last changed,
          is register bit half x 80 + G - 1 - g and stands for the mask
          bits of word 80 + x.
  mode 1: a column below 89 holds 80 words; pass h shifts, for LAB pair k
          (0 to half - 1) and word w, bit k + half x h of word w at
          register bit r(k, h) x 80 + 79 - w, where r(k, h) is k for h = 0
          and half - 1 - k for h = 1, but for the dies 685 and 701
          (((~k) >> 2 ^ k ^ h) & 1) | 2 x (k & 3). A column from 89 on holds
          16 words, each bit at register offset 4 + 5 x (15 - w).
  mode 16 (LCV): a row (column) of n words (n the data register's
          m_n_mcsc_bits) is the stream of its words' low 16 bits (stream
          bit t = bit t mod 16 of word t / 16), shifted in 16 slices of n
          bits (slice s = stream bits s x n to s x n + n - 1). The slices
          follow instructions 6 and 406 (programming) or 270 (a row
          selected by the address in the scan after it); a row advances by
          itself after its 16th slice; instruction 266 selects row 0;
          another instruction (the status read 62) shifts no data.
  mode 32 (GALLOCH): a page (column) of 32-bit words is shifted in 2048
          slices of 16 bits, slice s the bits 16 x (s mod 2) up of word
          s / 2. The scan of the word-line register (m_n_wlsr_bits) last
          before a page's first slice holds its first word's address less
          one (page x 2048 - 1); a page advances by itself after its 2048th
          slice. A page PROGRAM leaves out (all its words ones) stays
          ones.
The PROGRAM section is the one whose title stands in a banner of comment
lines "!" (a comment such as "!GALLOCH 0" inside it is no title).

With --hold DEVICE SVF OBJECT_FILE (repeatable), each SVF file's read-back
is compared with the image (CRAM_DATA area) of the object file it was
written from, over the bits the map loads; one line per file that differs
or cannot be read, exit 1 when there is any.
"""

import argparse
import gzip
import re
import struct
import sys

import containercheck
import devicesource
from devicesource import number

ARRAY_KINDS = {0, 1, 8, 9, 64, 65, 512, 520, 576}
IMAGE_FIELD_KINDS = {0, 1, 64, 65, 512, 576}


class BadData(Exception):
    pass


def columns_of(record):
    """The columns of the record's array: per column (start row, rows), or
    None for a column without data."""
    fields = [f for f in record.get("data_fields", []) if number(f.get("flags")) in ARRAY_KINDS]
    count = 0
    for f in fields:
        end = number(f.get("start_col")) + number(f.get("n_cols"))
        if end != 0:
            count = end
    columns = []
    for i in range(count):
        over = [f for f in fields
                if number(f.get("start_col")) <= i < number(f.get("start_col")) + number(f.get("n_cols"))]
        data = sum(number(f.get("n_rows")) for f in over)
        if not over or data == 0:
            columns.append(None)
            continue
        start = min(number(f.get("start_row")) for f in over)
        end = max(number(f.get("start_row")) + number(f.get("n_rows")) for f in over)
        columns.append((start, max(end - start, 0)))
    return columns


def program_statements(svf):
    """The instruction and data scans of the PROGRAM section, in order:
    ("SIR" or "SDR", bit count, TDI value)."""
    section, text = None, []
    lines = [line.strip() for line in svf.split("\n")]
    for i, line in enumerate(svf.split("\n")):
        stripped = lines[i]
        # A section's title stands in its banner, between comment lines
        # "!" (a comment line of its own, "!GALLOCH 0", does not).
        if (stripped.startswith("!") and len(stripped) > 1 and stripped[1].isupper() and 0 < i < len(lines) - 1
                and lines[i - 1] == "!" and lines[i + 1] == "!"):
            section = stripped[1:].split()[0]
            continue
        if section == "PROGRAM":
            text.append(re.sub(r"(!|//).*", "", line))
    scans = []
    for statement in " ".join(text).split(";"):
        words = statement.split()
        if len(words) < 2 or words[0].upper() not in ("SIR", "SDR"):
            continue
        m = re.search(r"\bTDI\s*\(([0-9A-Fa-f\s]*)\)", statement)
        if m is None:
            raise BadData("an %s scan of %s bits without TDI" % (words[0], words[1]))
        scans.append((words[0].upper(), int(words[1]), int(re.sub(r"\s", "", m.group(1)), 16)))
    return scans


def program_scans(svf, length):
    """The TDI values of the data scans of `length` bits in the PROGRAM
    section, in order."""
    return [tdi for op, bits, tdi in program_statements(svf) if op == "SDR" and bits == length]


def words_mode8(record, die, scans, columns):
    dc = record["device_constants"]
    labs, gia = number(dc.get("n_labs_in_device")), number(dc.get("n_gia_bits"))
    half = labs // 2
    masks = {number(m["index"]): number(m["gia_mask"]) for m in dc.get("gia_mask_list", [])}
    length = gia + 80 * labs

    def q(i):
        if die in (683, 690, 695):
            return (8 if (i & 3) in (1, 2) else 0) | (i >> 1)
        if die in (682, 689, 694):
            return (~i & 4) | (i & 3)
        return i

    def upper_row(i):
        return q(i) if die in (682, 689, 694) else half - 1 - q(i)

    used = [c for c, node in enumerate(columns) if node is not None]
    if len(scans) != len(used):
        raise BadData("%d PROGRAM scans of %d bits for %d columns with data" % (len(scans), length, len(used)))
    words = {}
    for column, scan in zip(used, scans):
        start, rows = columns[column]
        cells = [0] * max(rows, 80)
        bit = lambda p: (scan >> p) & 1
        for j in range(80):
            for i in range(half):
                cells[j] |= bit(upper_row(i) * 80 + 79 - j) << (i + half)
            for k in range(half):
                cells[j] |= bit(q(k) * 80 + 79 - j + half * 80 + gia) << k
        x, previous = 0, 0
        for g in range(gia):
            m = masks.get(g, 0)
            x = x + 1 if m == previous else 0
            previous = m
            if 80 + x < len(cells) and bit(half * 80 + gia - 1 - g):
                cells[80 + x] |= m
        words[column] = (start, cells)
    return words


def words_mode1(record, die, scans, columns):
    dc = record["device_constants"]
    half = number(dc.get("n_labs_in_device")) // 2
    length = number(dc.get("n_adsr_bits"))

    def r(k, h):
        if die in (685, 701):
            return (((~k) >> 2 ^ k ^ h) & 1) | (2 * (k & 3))
        return k if h == 0 else half - 1 - k

    used = [c for c, node in enumerate(columns) if node is not None]
    if len(scans) != 2 * len(used):
        raise BadData("%d PROGRAM scans of %d bits for the two passes of %d columns with data" %
                      (len(scans), length, len(used)))
    words = {}
    for n, column in enumerate(used):
        start, rows = columns[column]
        wide = column < 89
        count, step, base = (80, 1, 0) if wide else (16, 5, 4)
        cells = [0] * max(rows, count)
        for h in (0, 1):
            scan = scans[2 * n + h]
            for k in range(half):
                for w in range(count):
                    if (scan >> (r(k, h) * 80 + base + step * (count - 1 - w))) & 1:
                        cells[w] |= 1 << (k + half * h)
        words[column] = (start, cells)
    return words


def words_mode16(record, statements, columns):
    dc = record["device_constants"]
    n, address_bits = number(dc.get("n_mcsc_bits")), number(dc.get("n_wlsr_bits"))
    row, slice_, address_next, data = 0, 0, False, False
    streams = {}
    for op, bits, tdi in statements:
        if op == "SIR":
            # 6 and 406 program a slice, 270 selects a row by its address
            # (the data follow it), 266 row 0; any other (the status read
            # 62) shifts no data.
            if tdi == 266:
                if slice_ == 0:
                    row = 0
                continue
            address_next, data = tdi == 270, tdi in (6, 270, 406)
            continue
        if address_next and bits == address_bits:
            row, slice_, address_next = tdi, 0, False
            continue
        if not data or bits != n:
            continue
        if not 0 <= row < len(columns) or columns[row] is None:
            raise BadData("a PROGRAM scan of row %d, which has no data words" % row)
        streams[row] = streams.get(row, 0) | tdi << (slice_ * n)
        slice_ += 1
        if slice_ == 16:
            row, slice_ = row + 1, 0
    if slice_ != 0:
        raise BadData("row %d ends after %d of its 16 slices" % (row, slice_))
    words = {}
    for column, stream in streams.items():
        start, rows = columns[column]
        if rows != n:
            raise BadData("row %d holds %d words, not the %d of its data register" % (column, rows, n))
        words[column] = (start, [(stream >> (16 * w)) & 0xFFFF for w in range(rows)])
    return words


def words_mode32(record, statements, columns):
    dc = record["device_constants"]
    n, address_bits = number(dc.get("n_mcsc_bits")), number(dc.get("n_wlsr_bits"))
    if n != 16:
        raise BadData("a page slice of %d bits, not 16" % n)
    # A page left out of PROGRAM (all its words ones) stays erased.
    words = {c: (node[0], [0xFFFFFFFF] * node[1]) for c, node in enumerate(columns) if node is not None}
    page, slice_, address = None, 0, None
    for op, bits, tdi in statements:
        if op != "SDR":
            continue
        if bits == address_bits:
            address = tdi
            continue
        if bits != n:
            continue
        if address is not None:
            following = (address + 1) % (1 << address_bits)
            if following % 2048 != 0:
                raise BadData("a page address %#x before the data, not a page's first word less 1" % address)
            page, slice_, address = following // 2048, 0, None
        if page is None:
            raise BadData("PROGRAM shifts page data before it selects a page")
        if page not in words:
            raise BadData("a PROGRAM scan of page %d, which has no data words" % page)
        cells = words[page][1]
        w, shift = slice_ // 2, 16 * (slice_ % 2)
        if w >= len(cells):
            raise BadData("page %d takes more slices than its %d words" % (page, len(cells)))
        cells[w] = cells[w] & ~(0xFFFF << shift) | tdi << shift
        slice_ += 1
        if slice_ == 2048:
            page, slice_ = page + 1, 0
    return words


def map_bits(record):
    """The image bits the JEDEC map loads."""
    return sum(number(e.get("n_cols")) if number(e.get("flags")) & 0xFFFF in (2, 3) else number(e.get("n_rows"))
               for e in record.get("jedec", []))


def read_back(record, words, bits):
    """The image the JEDEC map loaded into the columns' words (`bits` of
    it; 0: every bit the map loads)."""
    loaded = {}
    position = 0

    def cell(column, row):
        if column not in words:
            raise BadData("the JEDEC map loads column %d, which no PROGRAM scan programs" % column)
        start, cells = words[column]
        if not 0 <= row - start < len(cells):
            raise BadData("the JEDEC map loads row %d of column %d, outside its words" % (row, column))
        return cells[row - start]

    def put(p, value):
        loaded[p] = 1 if value else 0

    def masked(p, word, mask):
        got = word & mask
        if got not in (0, mask):
            raise BadData("image bit %d reads back as some bits of its mask %#x and not others" % (p, mask))
        put(p, got == mask and mask != 0)

    for entry in record.get("jedec", []):
        c, r = number(entry.get("col")), number(entry.get("row"))
        nc, nr, m = number(entry.get("n_cols")), number(entry.get("n_rows")), number(entry.get("mask"))
        kind = number(entry.get("flags")) & 0xFFFF
        if kind in (0, 64, 1):
            for j in range(nr):
                masked(position + j, cell(c, r + j if kind != 1 else r - j), m)
            position += nr
        elif kind in (2, 3):
            for j in range(nc):
                masked(position + j, cell(c + j if kind == 2 else c - j, r), m)
            position += nc
        elif kind == 4 and nr in (512, 1024, 32768):
            per = 32 if nr == 32768 else 16
            for j in range(nr):
                put(position + j, (cell(c, r + j // per) >> (j % per)) & 1)
            position += nr
        else:
            raise BadData("a JEDEC entry of kind %d (n_rows %d) this reader does not take" % (kind, nr))
    bits = bits or position
    image = bytearray((bits + 7) // 8)
    for p, value in loaded.items():
        if p < bits and value:
            image[p // 8] |= 1 << (p % 8)
    return bytes(image)


def device_of(devicedb, name):
    """The device's die number and first programming-control record, from
    the device database's sources."""
    device = devicesource.find_device(devicedb, name)
    if not device.entry.get("pcf"):
        raise BadData("device %s has no programming-control records" % name)
    return number(device.entry.get("die")), devicesource.records(devicedb, device.pcf)[0]


def decode(die, record, svf, bits):
    """The image the PROGRAM section of the SVF text `svf` programs."""
    dc = record.get("device_constants", {})
    mode = number(dc.get("mode"))
    columns = columns_of(record)
    if mode == 8:
        length = number(dc.get("n_gia_bits")) + 80 * number(dc.get("n_labs_in_device"))
        words = words_mode8(record, die, program_scans(svf, length), columns)
    elif mode == 1:
        words = words_mode1(record, die, program_scans(svf, number(dc.get("n_adsr_bits"))), columns)
    elif mode == 16:
        words = words_mode16(record, program_statements(svf), columns)
    elif mode == 32:
        words = words_mode32(record, program_statements(svf), columns)
    else:
        raise BadData("column class %d is not read here" % mode)
    return read_back(record, words, bits)


def container_image(path):
    """The image (CRAM_DATA area) of an object file and its bit count."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    try:
        tag, _, payload = containercheck.find(containercheck.parse(data)[2], (17, 0))
        return containercheck.area_of(tag, payload), struct.unpack_from("<I", payload, 6)[0]
    except containercheck.Bad as e:
        raise BadData("%s: %s" % (path, e))


def hold(devicedb, triples):
    """Each SVF file's PROGRAM data against its object file's image: one
    line "columnmap: <svf>: ..." per file that does not read back as it;
    the count of such files."""
    records, wrong = {}, 0
    for name, svf, container in triples:
        try:
            if name not in records:
                records[name] = device_of(devicedb, name)
            die, record = records[name]
            image, bits = container_image(container)
            with open(svf) as f:
                loaded = map_bits(record)
                got = decode(die, record, f.read(), loaded)
            if bits < loaded:
                raise BadData("the image holds %d bits, the JEDEC map loads %d" % (bits, loaded))
            want = bytearray(image[:(loaded + 7) // 8])
            if loaded % 8:
                want[-1] &= (1 << (loaded % 8)) - 1
            if got != bytes(want):
                at = next(i for i in range(len(got)) if got[i] != want[i])
                raise BadData("PROGRAM reads back as another image: byte %d is %02X, the image's %02X (%s)"
                              % (at, got[at], want[at], container))
        except OSError as e:
            print("columnmap: %s: %s: %s" % (svf, e.filename, e.strerror))
            wrong += 1
        except (BadData, devicesource.NoDevice, KeyError, ValueError) as e:
            print("columnmap: %s: %s" % (svf, e))
            wrong += 1
    return wrong


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("svf", nargs="?", help="the SVF file")
    ap.add_argument("--device", help="the device's name")
    ap.add_argument("--devicedb", default=devicesource.DEFAULT_ROOT,
                    help="the device database's sources (data/devicedb)")
    ap.add_argument("--bits", type=int, default=0, help="the image's bit count (default: the bits the map loads)")
    ap.add_argument("--hold", nargs=3, action="append", default=[], metavar=("DEVICE", "SVF", "OBJECT_FILE"),
                    help="hold the SVF file's PROGRAM data to the object file's image (repeatable; nothing printed "
                         "for a file that holds it)")
    args = ap.parse_args(argv)
    if args.hold:
        return 1 if hold(args.devicedb, args.hold) else 0
    if args.svf is None or args.device is None:
        ap.error("an SVF file and --device, or --hold")
    try:
        die, record = device_of(args.devicedb, args.device)
        with open(args.svf) as f:
            print(decode(die, record, f.read(), args.bits).hex().upper())
    except OSError as e:
        print("columnmap: %s: %s" % (e.filename, e.strerror), file=sys.stderr)
        return 1
    except (BadData, devicesource.NoDevice, KeyError, ValueError) as e:
        print("columnmap: %s: %s" % (args.svf, e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
