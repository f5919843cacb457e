#!/usr/bin/env python3
"""Reads a design back out of the PROGRAM data of an SVF file of a
column-class device (an EEPROM CPLD whose array is programmed word line by
word line), through the JEDEC map of the device's programming-control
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
comment "!PROGRAM" to the next title) shifts one data scan of the word-line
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
"""

import argparse
import glob
import json
import os
import re
import sys

ARRAY_KINDS = {0, 1, 8, 9, 64, 65, 512, 520, 576}
IMAGE_FIELD_KINDS = {0, 1, 64, 65, 512, 576}


class BadData(Exception):
    pass


def number(value):
    return int(value, 0) if isinstance(value, str) else int(value or 0)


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


def program_scans(svf, length):
    """The TDI values of the data scans of `length` bits in the PROGRAM
    section, in order."""
    lines = svf.split("\n")
    section, text = None, []
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("!") and len(stripped) > 1 and stripped[1].isupper():
            section = stripped[1:].split()[0]
            continue
        if section == "PROGRAM":
            text.append(re.sub(r"(!|//).*", "", line))
    scans = []
    for statement in " ".join(text).split(";"):
        words = statement.split()
        if len(words) < 2 or words[0].upper() != "SDR" or int(words[1]) != length:
            continue
        m = re.search(r"\bTDI\s*\(([0-9A-Fa-f\s]*)\)", statement)
        if m is None:
            raise BadData("an SDR scan of %d bits without TDI" % length)
        scans.append(int(re.sub(r"\s", "", m.group(1)), 16))
    return scans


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
    for family in sorted(glob.glob(os.path.join(devicedb, "families", "*.json"))):
        with open(family) as f:
            data = json.load(f)
        for device in data.get("devices", []):
            if device.get("name") == name and device.get("pcf"):
                with open(os.path.join(devicedb, "pcf", device["pcf"] + ".json")) as f:
                    return number(device.get("die")), json.load(f)["records"][0]
    raise BadData("no device %s with programming-control records in %s" % (name, devicedb))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("svf", help="the SVF file")
    ap.add_argument("--device", required=True, help="the device's name")
    ap.add_argument("--devicedb", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data",
                                                       "devicedb"),
                    help="the device database's sources (data/devicedb)")
    ap.add_argument("--bits", type=int, default=0, help="the image's bit count (default: the bits the map loads)")
    args = ap.parse_args(argv)
    try:
        die, record = device_of(args.devicedb, args.device)
        with open(args.svf) as f:
            svf = f.read()
        dc = record.get("device_constants", {})
        mode = number(dc.get("mode"))
        columns = columns_of(record)
        if mode == 8:
            length = number(dc.get("n_gia_bits")) + 80 * number(dc.get("n_labs_in_device"))
            words = words_mode8(record, die, program_scans(svf, length), columns)
        elif mode == 1:
            words = words_mode1(record, die, program_scans(svf, number(dc.get("n_adsr_bits"))), columns)
        else:
            raise BadData("column class %d is not read here" % mode)
        print(read_back(record, words, args.bits).hex().upper())
    except OSError as e:
        print("columnmap: %s: %s" % (e.filename, e.strerror), file=sys.stderr)
        return 1
    except (BadData, KeyError, ValueError) as e:
        print("columnmap: %s: %s" % (args.svf, e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
