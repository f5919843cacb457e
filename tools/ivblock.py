#!/usr/bin/python3
"""Prints the first counter block (AES-CTR) or chaining block (AES-CBC) of a
raw binary (.rbf) that vellum encrypted in the library, read from the IV
place of the file's own option frame, as docs/aesengine.md gives it for the
device's AES mode. Written from that note and the device database sources
alone, so that tests and `./dev run` check vellum's encrypted files with code
that shares nothing with vellum (Debian's /usr/bin/python3 and its standard
library).

Usage:
    ivblock.py [--devicedb DIR] [--cipher] DEVICE FILE.rbf [FILE.rbf...]
    ivblock.py [--devicedb DIR] --places OPTION[,OPTION...] DEVICE

DIR is the device database's source folder (data/devicedb of the tree, the
default). The device's die gives its IV width and its family the AES mode;
its first programming-control record gives its option list, its
control-block width and its parallel frame size.

The raw binary of a frame-based device starts with its option frame (bit b
of the frame is bit b mod 8 of byte b div 8). An option's field of n bits at
address A with mask 0xFF holds its bit i at frame bit A + i; with another
mask M, at the bits M of byte A + i * W / 8 (W the control-block width in
bits); an option of several entries takes their bits in list order, and
option 167 holds its two bits the other way round. The IV place is option 73: IV bit i (bit i mod 8 of IV byte i div 8)
is its field bit i.

    mode 1 (CTR), 2 (CBC)  the block is the IV's 8 bytes, then 8 zero bytes
    mode 3 (CTR)           the IV's 8 bytes, then the parallel frame size
                           + 8 (4 bytes, least significant first) and 4
                           zero bytes; then the IV option map copies option
                           bits into block bits (docs/aesengine.md)

Prints the block as 32 hexadecimal digits; with --cipher, then the mode's
cipher on a line of its own ("ctr" for modes 1 and 3, "cbc" for mode 2);
so for each file named, in order.
With --places, prints for each option named a line "OPTION BYTE:MASK ...":
where each of its field bits lies in the raw binary, in field order (the
byte and the mask of its bits there; an option the record does not list
gives the option alone). Exit 2 for a device, family or file it cannot read
this way (mode 4 has no IV place).
"""

import json
import os
import sys

import devicesource

# AES mode of each user family that the library encrypts in place.
MODES = {}
for family in (6, 7, 55, 60, 61, 66, 67):
    MODES[family] = 1
MODES[65] = 2
for family in (8, 9, 19, 62):
    MODES[family] = 3
MODES[73] = 4

# The IV option map, row by row: (option id, option bit, block bit).
IV_OPTION_MAP = (
    [(73, 56 + i, i) for i in range(6)]
    + [(141, i, 8 + i) for i in range(4)]
    + [(73, 52, 12), (73, 53, 13)]
    + [(o, 0, 16 + i) for i, o in enumerate((130, 131, 140, 146, 148, 149))]
    + [(o, 0, 24 + i) for i, o in enumerate((109, 167, 90, 127, 101, 129))]
    + [(o, 0, 32 + i) for i, o in enumerate((86, 81, 105, 105, 79, 106))]
    + [(66, 6, 40), (66, 7, 41)]
    + [(o, 0, 42 + i) for i, o in enumerate((47, 95, 72, 11))]
    + [(66, i, 48 + i) for i in range(6)]
    + [(o, 0, 56 + i) for i, o in enumerate((54, 57, 58, 60, 61, 62))]
)


def fail(text):
    sys.stderr.write("ivblock.py: " + text + "\n")
    sys.exit(2)


def number(value):
    return int(value, 0) if isinstance(value, str) else int(value)


def find_device(root, name):
    """The device's user family, die record and programming-control name."""
    try:
        device = devicesource.find_device(root, name)
    except devicesource.NoDevice as e:
        fail(str(e))
    if device.die is None:
        fail("device %s has no die in %s" % (name, root))
    return device.family, device.die, device.pcf


def field_place(entry, width, i):
    """The byte and mask of field bit i of an option entry."""
    mask = number(entry.get("mask", 255))
    addr = number(entry.get("addr", 0))
    if mask == 0xFF:
        bit = addr + i
        return bit // 8, 1 << (bit % 8)
    return addr + i * (width // 8), mask


def field_bit(frame, entry, width, i):
    index, value = field_place(entry, width, i)
    if index >= len(frame):
        fail("option %d lies past the end of the file" % number(entry["option"]))
    return 1 if frame[index] & value else 0


def option_places(options, width, option):
    """The byte and mask of each bit of `option`, in the order
    option_bits reads them."""
    places = []
    for entry in options:
        if number(entry.get("option", 0)) == option:
            places += [field_place(entry, width, i) for i in range(number(entry.get("size", 0)))]
    if option == 167 and len(places) == 2:
        places.reverse()
    return places


def option_bits(frame, options, width, option):
    """The bits of `option`, its entries taking successive bits; option
    167's two bits are stored the other way round."""
    bits = []
    for entry in options:
        if number(entry.get("option", 0)) == option:
            bits += [field_bit(frame, entry, width, i) for i in range(number(entry.get("size", 0)))]
    if option == 167 and len(bits) == 2:
        bits.reverse()
    return bits


def main(argv):
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "devicedb")
    if len(argv) >= 2 and argv[0] == "--devicedb":
        root, argv = argv[1], argv[2:]
    cipher = len(argv) >= 1 and argv[0] == "--cipher"
    if cipher:
        argv = argv[1:]
    if len(argv) == 3 and argv[0] == "--places":
        try:
            wanted = [int(o, 0) for o in argv[1].split(",")]
        except ValueError:
            sys.stderr.write(__doc__)
            return 2
        family, die, pcf = find_device(root, argv[2])
        with open(os.path.join(root, "pcf", pcf + ".json")) as f:
            record = json.load(f)["records"][0]
        width = number(record.get("f2p_constants", {}).get("cb_data_width", 8))
        for option in wanted:
            where = option_places(record.get("options", []), width, option)
            print(" ".join([str(option)] + ["%d:%d" % (byte, mask) for byte, mask in where]))
        return 0
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    name, paths = argv[0], argv[1:]
    family, die, pcf = find_device(root, name)
    mode = MODES.get(family)
    if mode is None or mode == 4:
        fail("family %d of %s has no IV place in its option frame" % (family, name))
    with open(os.path.join(root, "pcf", pcf + ".json")) as f:
        record = json.load(f)["records"][0]
    options = record.get("options", [])
    constants = record.get("f2p_constants", {})
    width = number(constants.get("cb_data_width", 8))
    for path in paths:
        with open(path, "rb") as f:
            print_block(f.read(), name, die, options, constants, width, mode, cipher)
    return 0


def print_block(frame, name, die, options, constants, width, mode, cipher):
    """Prints the first block of the file whose bytes are `frame` (and its
    cipher)."""
    iv = option_bits(frame, options, width, 73)
    if len(iv) != 64:
        fail("device %s has no 64-bit IV option (73)" % name)
    block = bytearray(16)
    for i, bit in enumerate(iv):
        block[i // 8] |= bit << (i % 8)
    if number(die.get("devinfo", {}).get("iv_bit_count", 64)) == 128:
        block[8:12] = (number(constants.get("parallel_frame_size", 0)) + 8).to_bytes(4, "little")
    if mode == 3:
        values = {}
        for option, option_bit, block_bit in IV_OPTION_MAP:
            if option not in values:
                values[option] = option_bits(frame, options, width, option)
            if option_bit >= len(values[option]):
                fail("option %d of %s has no bit %d" % (option, name, option_bit))
            byte, mask = block_bit // 8, 1 << (block_bit % 8)
            block[byte] = (block[byte] | mask) if values[option][option_bit] else (block[byte] & ~mask)
    print(block.hex())
    if cipher:
        print("cbc" if mode == 2 else "ctr")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
