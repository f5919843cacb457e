#!/usr/bin/python3
"""Plays one ACTION of a STAPL text file (".jam") against a simulated JTAG
chain and prints the chain's scans, waits and states, one line each; with
--svf, reads a Serial Vector Format file into lines of the same form, so the
two can be compared line by line (docs/staplplay.md). Written from the file
formats alone with Debian's /usr/bin/python3 and its standard library, so
that tests and users judge the STAPL writer's files with code that shares
nothing with vellum; the SVF statements are read by svfbits.py beside it.

The player checks the closing "CRC hhhh;" line (CRC-16/X-25 of every byte
before it), declares the variables outside procedures (DATA blocks and
file level) in text order, and runs the action's procedures. A procedure's
statements are resolved when it is first called: every name must be
declared and seen there (its own variables, those outside every block and
those of the data blocks its USES list names).

Output lines:
    SIR <bits> TDI (<hex>) [TDO (<hex>) MASK (<hex>)]   (IR scan, whole chain)
    SDR <bits> TDI (<hex>) [TDO (<hex>) MASK (<hex>)]   (DR scan, whole chain)
    WAIT <state> [<n> TCK] [<t> USEC] [ENDSTATE <state>]
    STATE <state> [<state> ...]
    PRINT <text>
    EXPORT <key> <value>
    EXIT <code>
Hexadecimal as in SVF: the last digit holds scan bits 3-0, bit 0 being the
first bit shifted in (nearest TDO). TDO and MASK appear with --tdo on scans
that compare (COMPARE in STAPL, a TDO field in SVF); TDO is shown masked.

Exit status: the action's EXIT code (0 when it ends without EXIT, 99 for a
code outside 0-99); 100 the file is refused (one line on stderr,
"staplplay: <file>:<line>: <problem>"); 101 wrong usage; 102 a fault of the
player itself (its traceback on stderr), so that no crash reads as an
action's failure; 103 the action went on past the scan --upto names.
"""

import argparse
import binascii
import itertools
import math
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import svfbits  # noqa: E402  (the SVF reader beside this file)

REFUSED = 100
USAGE = 101
FAULT = 102
STOPPED = 103


class Refused(Exception):
    """The file cannot be played: a problem at a line (0: the file)."""

    def __init__(self, line, text):
        super().__init__(text)
        self.line = line
        self.text = text


class Exited(Exception):
    """EXIT: the action ends with this code."""

    def __init__(self, code):
        super().__init__(code)
        self.code = code


class Stopped(Exception):
    """--upto: the action went on to a scan past the last one played."""


# ---------------------------------------------------------------------------
# The file CRC: CRC-16/X-25 (preset 0xFFFF, reflected polynomial 0x8408,
# complemented). binascii.crc_hqx is the unreflected CRC with polynomial
# 0x1021; over bit-reversed bytes, bit-reversed back, it is the reflected one.
# ---------------------------------------------------------------------------

BYTE_REVERSED = bytes(int("{:08b}".format(b)[::-1], 2) for b in range(256))


def file_crc(data):
    crc = binascii.crc_hqx(data.translate(BYTE_REVERSED), 0xFFFF)
    return int("{:016b}".format(crc)[::-1], 2) ^ 0xFFFF


# ---------------------------------------------------------------------------
# Compressed array initialisers ("@")
# ---------------------------------------------------------------------------

SIXBIT = {c: v for v, c in enumerate("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_@")}
COPY_WINDOW = 8191


def unpack_sixbit(text, line):
    """The bytes the characters carry: six bits each, the first character
    in the lowest bits; a partial byte at the end is dropped. Four
    characters make three whole bytes."""
    bad = re.search(r"[^0-9A-Za-z_@]", text)
    if bad:
        raise Refused(line, "'%s' in a compressed initialiser" % bad.group())
    nbytes = len(text) * 6 // 8
    padded = text + "0" * (-len(text) % 4)
    out = bytearray()
    for i in range(0, len(padded), 4):
        a, b, c, d = (SIXBIT[ch] for ch in padded[i:i + 4])
        out += (a | b << 6 | c << 12 | d << 18).to_bytes(3, "little")
    return bytes(out[:nbytes])


def expand(packed, line):
    """The bytes of a compressed stream: a 32-bit byte count, then tokens
    until that many bytes exist: 0 and three literal bytes (the last token
    is read only as far as the count needs), or 1, a back distance of as
    many bits as min(bytes so far, 8191) needs (1 for none) and an 8-bit
    count of bytes copied one at a time. Fields are read least significant
    bit first."""
    avail = 8 * len(packed)
    padded = packed + bytes(8)
    at = 0

    def field(width):
        nonlocal at
        if at + width > avail:
            raise Refused(line, "a compressed initialiser ends inside a token")
        value = (int.from_bytes(padded[at >> 3:(at >> 3) + 5], "little") >> (at & 7)) & ((1 << width) - 1)
        at += width
        return value

    wanted = field(32)
    out = bytearray()
    while len(out) < wanted:
        if not field(1):
            for _ in range(min(3, wanted - len(out))):
                out.append(field(8))
            continue
        have = len(out)
        back = field(max(1, min(have, COPY_WINDOW).bit_length()))
        count = min(field(8), wanted - have)
        if not 0 < back <= have:
            raise Refused(line, "a compressed initialiser copies from %d bytes back after %d bytes" % (back, have))
        if count <= back:
            out += out[have - back:have - back + count]
        else:
            for _ in range(count):
                out.append(out[-back])
    return bytes(out)


# ---------------------------------------------------------------------------
# Values
# ---------------------------------------------------------------------------

def int32(v):
    """v as a 32-bit signed integer, the way the language's integers wrap."""
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


class Bits:
    """A Boolean array value: `n` bits, bit 0 the lowest index. A literal
    ($ or # in an expression) is a number: it widens with zeros."""
    __slots__ = ("value", "n", "literal")

    def __init__(self, value, n, literal=False):
        self.value = value
        self.n = n
        self.literal = literal

    def fit(self, n, what, line):
        """The value as n bits: a literal widens, an array must hold n bits."""
        if self.n < n and not self.literal:
            raise Refused(line, "%s has %d bits, %d needed" % (what, self.n, n))
        return self.value & ((1 << n) - 1)


def reverse_bits(value, n):
    return int("{:0{}b}".format(value, n)[::-1], 2) if n else 0


class BoolArray:
    """The bits of a Boolean array, bit i in byte i // 8 at i % 8. The
    bytes may stop short of the size (the rest is 0) so that arrays
    declared far larger than their data cost only their data."""
    __slots__ = ("size", "data")

    def __init__(self, size, data=b""):
        self.size = size
        self.data = bytearray(data)

    def get(self, lo, n):
        chunk = self.data[lo >> 3:(lo + n + 7) >> 3]
        return (int.from_bytes(chunk, "little") >> (lo & 7)) & ((1 << n) - 1)

    def bit(self, i):
        byte = i >> 3
        return (self.data[byte] >> (i & 7)) & 1 if byte < len(self.data) else 0

    def set_bit(self, i, value):
        byte = i >> 3
        if byte >= len(self.data):
            self.data.extend(bytes(byte + 1 - len(self.data)))
        if value:
            self.data[byte] |= 1 << (i & 7)
        else:
            self.data[byte] &= ~(1 << (i & 7)) & 0xFF

    def put(self, lo, n, value):
        first, end = lo >> 3, (lo + n + 7) >> 3
        if len(self.data) < end:
            self.data.extend(bytes(end - len(self.data)))
        old = int.from_bytes(self.data[first:end], "little")
        shift = lo & 7
        mask = ((1 << n) - 1) << shift
        new = (old & ~mask) | ((value << shift) & mask)
        self.data[first:end] = new.to_bytes(end - first, "little")


class Var:
    __slots__ = ("name", "kind", "size", "value", "owner", "line", "written", "unwritten")

    def __init__(self, name, kind, size, owner, line):
        self.name = name
        self.kind = kind      # "BOOLEAN" or "INTEGER"
        self.size = size      # None for a scalar
        self.owner = owner    # None (outside blocks), ("DATA", name) or ("PROCEDURE", name)
        self.line = line
        # For an array declared without initial values, the elements
        # written so far (a bit each) and the count not yet written; None:
        # every element holds a value. Players differ on what such an
        # element holds before it is written, so the strict player refuses a
        # read of one.
        self.written = None
        self.unwritten = 0
        if size is None:
            self.value = 0
        elif kind == "BOOLEAN":
            self.value = BoolArray(size)
        else:
            self.value = [0] * size


# ---------------------------------------------------------------------------
# Text: statements and tokens
# ---------------------------------------------------------------------------

PIECES = re.compile(r'"[^"\n]*"|\'[^\n]*|;|\n|"|[^"\';\n]+')


def split_statements(text):
    """(line, text) of every statement, comments removed; line feeds kept."""
    out = []
    current = []
    line = 1
    start = None
    for m in PIECES.finditer(text):
        piece = m.group()
        if piece == "\n":
            line += 1
            current.append(" ")
        elif piece == ";":
            body = "".join(current).strip()
            if body:
                out.append((start, body))
            current = []
            start = None
        elif piece == '"':
            raise Refused(line, "a string not closed on its line")
        elif piece.startswith("'"):
            continue
        else:
            if start is None and piece.strip():
                start = line
            current.append(piece)
    if "".join(current).strip():
        raise Refused(start, "a statement without ';' at the end of the file")
    return out


TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<string>"[^"]*")
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*\$?)
  | (?P<number>[0-9]+)
  | (?P<hex>\$[0-9A-Fa-f]+)
  | (?P<bin>\#[01]+)
  | (?P<op>==|!=|<=|>=|&&|\|\||<<|>>|\.\.|[-=+*/%&|^~!<>()\[\],:])
  | (?P<other>.)
""", re.VERBOSE)


def tokens(text, line):
    out = []
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        if kind == "space":
            continue
        if kind == "other":
            raise Refused(line, "unexpected character %r" % m.group())
        out.append((kind, m.group()))
    return out


def split_commas(toks):
    parts = [[]]
    depth = 0
    for t in toks:
        if t[1] in ("(", "["):
            depth += 1
        elif t[1] in (")", "]"):
            depth -= 1
        if depth == 0 and t == ("op", ","):
            parts.append([])
        else:
            parts[-1].append(t)
    return parts


STATES = {
    "RESET", "IDLE", "DRSELECT", "DRCAPTURE", "DRSHIFT", "DREXIT1", "DRPAUSE", "DREXIT2",
    "DRUPDATE", "IRSELECT", "IRCAPTURE", "IRSHIFT", "IREXIT1", "IRPAUSE", "IREXIT2", "IRUPDATE",
}
STATEMENTS = {
    "ACTION", "BOOLEAN", "CALL", "CRC", "DATA", "DRSCAN", "DRSTOP", "ENDDATA", "ENDPROC", "EXIT",
    "EXPORT", "FOR", "FREQUENCY", "GOTO", "IF", "INTEGER", "IRSCAN", "IRSTOP", "LET", "NEXT",
    "NOTE", "POP", "POSTDR", "POSTIR", "PREDR", "PREIR", "PRINT", "PROCEDURE", "PUSH", "RETURN",
    "STATE", "TRST", "WAIT",
}
FUNCTIONS = {"ABS", "BOOL", "CEIL", "FLOOR", "INT", "LOG2", "SQRT", "CHR$"}

# The types of expressions. The language keeps Boolean and integer values
# apart: an integer expression cannot be stored into a Boolean variable, nor
# a Boolean one into an integer variable; BOOL() and INT() convert, and the
# literals 0 and 1 serve either type (EITHER). Boolean array values (whole
# arrays, ranges, $ and # literals) are a type of their own.
INTEGER, BOOLEAN, EITHER, ARRAY, TEXT = "integer", "Boolean", "0 or 1", "Boolean array", "text"


def fits(have, want):
    return have == want or (have == EITHER and want in (INTEGER, BOOLEAN))


def scalar_type(kind):
    return BOOLEAN if kind == "BOOLEAN" else INTEGER

BINARY = [  # loosest first
    ("||",), ("&&",), ("|",), ("^",), ("&",), ("==", "!="), ("<", "<=", ">", ">="),
    ("<<", ">>"), ("+", "-"), ("*", "/", "%"),
]


def need_int(v, line):
    if isinstance(v, Bits):
        raise Refused(line, "a Boolean array where a number belongs")
    if isinstance(v, str):
        raise Refused(line, "a string where a number belongs")
    return v


def c_div(a, b, line):
    if b == 0:
        raise Refused(line, "division by zero")
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def binary_op(op, a, b, line):
    if op in ("==", "!=") and isinstance(a, Bits) and isinstance(b, Bits):
        n = max(a.n, b.n)
        same = a.fit(n, "the left side", line) == b.fit(n, "the right side", line)
        return int(same == (op == "=="))
    a = need_int(a, line)
    b = need_int(b, line)
    if op == "||":
        return int(bool(a) or bool(b))
    if op == "&&":
        return int(bool(a) and bool(b))
    if op == "==":
        return int(a == b)
    if op == "!=":
        return int(a != b)
    if op == "<":
        return int(a < b)
    if op == "<=":
        return int(a <= b)
    if op == ">":
        return int(a > b)
    if op == ">=":
        return int(a >= b)
    if op == "|":
        return int32(a | b)
    if op == "^":
        return int32(a ^ b)
    if op == "&":
        return int32(a & b)
    if op == "<<":
        return int32(a << b) if 0 <= b < 64 else 0
    if op == ">>":
        return int32(a >> b) if b >= 0 else 0
    if op == "+":
        return int32(a + b)
    if op == "-":
        return int32(a - b)
    if op == "*":
        return int32(a * b)
    if op == "/":
        return int32(c_div(a, b, line))
    q = c_div(a, b, line)
    return int32(a - q * b)


# The types a value of which is a Python int (Booleans are 0 and 1): where
# both operands have one of them, an operator runs without the checks of
# binary_op, which a value of another type (a Boolean array, a text) needs.
NUMERIC = (INTEGER, BOOLEAN, EITHER)


def wrap32(v):
    return ((v + 0x80000000) & 0xFFFFFFFF) - 0x80000000


def divide(a, b, line):
    """binary_op's / of two ints."""
    return int32(c_div(a, b, line))


def remainder(a, b, line):
    """binary_op's % of two ints."""
    return int32(a - c_div(a, b, line) * b)


def shift_right(a, b):
    return a >> b if b >= 0 else 0


def shift_left(a, b):
    return wrap32(a << b) if 0 <= b < 64 else 0


# Python text of `l op r` for two int operands (texts l and r): the same
# results as binary_op, each operand evaluated once, left first (&& and ||
# evaluate both). "%(line)d" is the statement's line, for the refusals of / and %.
NUMERIC_BINARY = {
    "+": "((((%(l)s) + (%(r)s)) + 0x80000000) & 0xFFFFFFFF) - 0x80000000",
    "-": "((((%(l)s) - (%(r)s)) + 0x80000000) & 0xFFFFFFFF) - 0x80000000",
    "*": "((((%(l)s) * (%(r)s)) + 0x80000000) & 0xFFFFFFFF) - 0x80000000",
    "&": "(%(l)s) & (%(r)s)",
    "|": "(%(l)s) | (%(r)s)",
    "^": "(%(l)s) ^ (%(r)s)",
    "==": "int((%(l)s) == (%(r)s))",
    "!=": "int((%(l)s) != (%(r)s))",
    "<": "int((%(l)s) < (%(r)s))",
    "<=": "int((%(l)s) <= (%(r)s))",
    ">": "int((%(l)s) > (%(r)s))",
    ">=": "int((%(l)s) >= (%(r)s))",
    "&&": "int(((%(l)s) != 0) & ((%(r)s) != 0))",
    "||": "int(((%(l)s) != 0) | ((%(r)s) != 0))",
    ">>": "_shift_right(%(l)s, %(r)s)",
    "<<": "_shift_left(%(l)s, %(r)s)",
    "/": "_divide(%(l)s, %(r)s, %(line)d)",
    "%": "_remainder(%(l)s, %(r)s, %(line)d)",
}


# The shifts by a number from 0 to 63 written in the file, which need no
# test of the count.
SHIFTS_BY_NUMBERS = {
    ">>": "(%(l)s) >> %(r)s",
    "<<": "_wrap32((%(l)s) << %(r)s)",
}

# Numbers for the names compiled Python texts use, unique in the process so
# that the texts of two expressions of a statement can be joined.
NAME_NUMBERS = itertools.count()


def merged(*names):
    """One table of the names of several compiled texts."""
    out = {}
    for table in names:
        if table:
            out.update(table)
    return out


def compiled_run(lines, names):
    """The statement function (run(frame)) whose body is `lines`."""
    scope = dict(HELPERS)
    scope.update(names)
    exec("def run(frame):\n" + "".join("    %s\n" % text for text in lines), scope)
    return scope["run"]


# The functions every compiled text may call.
HELPERS = {"_shift_right": shift_right, "_shift_left": shift_left, "_divide": divide, "_remainder": remainder,
           "_wrap32": wrap32}


class Source:
    """An int-valued part of an expression kept as Python text until the
    whole expression is compiled into one function: the player then makes
    one call per expression where a function per operator made one per
    operand. The names the text uses are in its Parser's `names`."""
    __slots__ = ("text", "number", "depth")

    def __init__(self, text, number=None, depth=0):
        self.text = text
        self.number = number   # the value of a number written in the file
        self.depth = depth     # the operators nested in the text


# The deepest Source kept as text: a deeper one is compiled on its own and
# called, so that no text nests more parentheses than Python's parser takes
# (200) however deep the expression.
DEEPEST_SOURCE = 16


class Parser:
    """Compiles an expression's tokens into a function of no arguments,
    working out the expression's type on the way: a player that keeps the
    types (the default) refuses an operand of the wrong type here, before
    anything runs."""

    def __init__(self, player, toks, line, scope):
        self.player = player
        self.toks = toks
        self.i = 0
        self.line = line
        self.scope = scope
        self.type = None
        self.index_type = None
        self.names = None

    def name(self, value):
        """A name for `value` in the Python text of this expression."""
        if self.names is None:
            self.names = {}
        key = "_%d" % next(NAME_NUMBERS)
        self.names[key] = value
        return key

    def function(self, f):
        """The function of a part of the expression: a Source is compiled."""
        if not isinstance(f, Source):
            return f
        if f.number is not None:
            # A number, as the initial values of arrays list them: no text
            # to compile.
            number = f.number
            return lambda: number
        return eval("lambda: " + f.text, merged(HELPERS, self.names))

    def need(self, have, want, what):
        """Refuses `have` where `want` (one type or a tuple) belongs."""
        wanted = want if isinstance(want, tuple) else (want,)
        if self.player.strict and not any(fits(have, w) for w in wanted):
            raise Refused(self.line, "type mismatch: %s %s where %s belongs" % (have, what, " or ".join(wanted)))

    def peek(self):
        return self.toks[self.i] if self.i < len(self.toks) else ("end", "")

    def take(self, text=None):
        t = self.peek()
        if t[0] == "end" or (text is not None and t[1] != text):
            raise Refused(self.line, "'%s' where %s belongs" % (t[1] or "the end", repr(text) if text else "a value"))
        self.i += 1
        return t

    def whole(self, want=None, what="value", function=True):
        """The expression's function (without `function`, a Source or a
        function, for self.text); its type is left in self.type and, with
        `want`, must be that type (or one of a tuple of types)."""
        f, self.type = self.expr(0)
        if self.i != len(self.toks):
            raise Refused(self.line, "unexpected '%s'" % self.toks[self.i][1])
        if want is not None:
            self.need(self.type, want, "as the " + what)
        return self.function(f) if function else f

    def expr(self, level):
        if level == len(BINARY):
            return self.unary()
        left, ltype = self.expr(level + 1)
        while self.peek()[0] == "op" and self.peek()[1] in BINARY[level]:
            op = self.take()[1]
            right, rtype = self.expr(level + 1)
            ntype = self.binary_type(op, ltype, rtype)
            if ltype in NUMERIC and rtype in NUMERIC:
                form = NUMERIC_BINARY[op]
                if op in SHIFTS_BY_NUMBERS and isinstance(right, Source) and right.number is not None and \
                        0 <= right.number < 64:
                    form = SHIFTS_BY_NUMBERS[op]
                left = Source(form % {"l": self.text(left), "r": self.text(right), "line": self.line},
                              depth=1 + max(self.depth(left), self.depth(right)))
            else:
                left = (lambda l, r, o, ln: lambda: binary_op(o, l(), r(), ln))(
                    self.function(left), self.function(right), op, self.line)
            ltype = ntype
        return left, ltype

    def text(self, f):
        """The Python text of an int-valued part: its own, or a call of its
        function."""
        if isinstance(f, Source) and f.depth <= DEEPEST_SOURCE:
            return f.text
        return self.name(self.function(f)) + "()"

    @staticmethod
    def depth(f):
        return f.depth if isinstance(f, Source) and f.depth <= DEEPEST_SOURCE else 0

    def binary_type(self, op, a, b):
        """The type of `a op b`: && and || of Booleans are Boolean; == and
        != of two values of one type, and < <= > >= of integers, are
        Boolean; every other operator takes integers and gives one."""
        what = "operand of '%s'" % op
        if op in ("&&", "||"):
            self.need(a, BOOLEAN, what)
            self.need(b, BOOLEAN, what)
            return BOOLEAN
        if op in ("==", "!="):
            if self.player.strict and not (fits(a, b) or fits(b, a)) or a == TEXT:
                raise Refused(self.line, "type mismatch: %s %s %s" % (a, op, b))
            return BOOLEAN
        self.need(a, INTEGER, what)
        self.need(b, INTEGER, what)
        return BOOLEAN if op in ("<", "<=", ">", ">=") else INTEGER

    def unary(self):
        t = self.peek()
        line = self.line
        if t == ("op", "-"):
            self.take()
            f, ftype = self.unary()
            self.need(ftype, INTEGER, "operand of '-'")
            if ftype in NUMERIC:
                return Source("_wrap32(-(%s))" % self.text(f), depth=1 + self.depth(f)), INTEGER
            f = self.function(f)
            return (lambda: int32(-need_int(f(), line))), INTEGER
        if t == ("op", "!"):
            self.take()
            f, ftype = self.unary()
            self.need(ftype, BOOLEAN, "operand of '!'")
            if ftype in NUMERIC:
                return Source("int(not (%s))" % self.text(f), depth=1 + self.depth(f)), BOOLEAN
            f = self.function(f)
            return (lambda: int(not need_int(f(), line))), BOOLEAN
        if t == ("op", "~"):
            self.take()
            f, ftype = self.unary()
            self.need(ftype, (INTEGER, ARRAY), "operand of '~'")
            f = self.function(f)

            def invert():
                v = f()
                if isinstance(v, Bits):
                    return Bits(~v.value & ((1 << v.n) - 1), v.n, v.literal)
                return int32(~v)
            return invert, ARRAY if ftype == ARRAY else INTEGER
        return self.primary()

    def primary(self):
        kind, text = self.take()
        line = self.line
        if kind == "number":
            v = int32(int(text))
            return Source("(%d)" % v, v), EITHER if v in (0, 1) else INTEGER
        if kind == "hex":
            b = Bits(int(text[1:], 16), 4 * (len(text) - 1), True)
            return (lambda: b), ARRAY
        if kind == "bin":
            b = Bits(int(text[1:], 2), len(text) - 1, True)
            return (lambda: b), ARRAY
        if kind == "string":
            s = text[1:-1]
            return (lambda: s), TEXT
        if text == "(":
            f = self.expr(0)
            self.take(")")
            return f
        if kind != "ident":
            raise Refused(line, "'%s' where a value belongs" % text)
        name = text.upper()
        if name in FUNCTIONS and self.peek() == ("op", "("):
            self.take("(")
            f, ftype = self.expr(0)
            self.take(")")
            takes, gives = FUNCTION_TYPES[name]
            self.need(ftype, takes, "argument of %s()" % name)
            if name in ("BOOL", "INT") and ftype in NUMERIC:
                return (Source("int((%s) != 0)" % self.text(f), depth=1 + self.depth(f)) if name == "BOOL" else f), gives
            return function(name, self.function(f), line), gives
        var = self.player.resolve(name, self.scope, line)
        first, second = self.subscript(False)
        if first is None:
            if var.size is None:
                return Source(self.name(var) + ".value"), scalar_type(var.kind)
            return self.player.whole_value(var, line), ARRAY
        if second is None:
            if self.index_type in NUMERIC and var.size is not None:
                read = self.player.element_reader(var, line)
                return Source("%s(%s)" % (self.name(read), self.text(first)), depth=1 + self.depth(first)), \
                    scalar_type(var.kind)
            first = self.function(first)
            return (lambda: self.player.element(var, first(), line)), scalar_type(var.kind)
        first, second = self.function(first), self.function(second)
        return (lambda: self.player.range_value(var, first(), second(), line)), ARRAY

    def subscript(self, functions=True):
        """The index or range after a name: (first, second) index
        functions (without `functions`, as expr gives them), None where the
        text has none."""
        if self.peek() != ("op", "["):
            return None, None
        self.take("[")
        first, ftype = self.expr(0)
        self.need(ftype, INTEGER, "index")
        self.index_type = ftype
        second = None
        if self.peek() == ("op", ".."):
            self.take()
            second, stype = self.expr(0)
            self.need(stype, INTEGER, "index")
        self.take("]")
        if functions:
            return self.function(first), second and self.function(second)
        return first, second

    def target(self, functions=True):
        """The left side of an assignment or a CAPTURE/POP target: returns
        (var, index function or None, second index function or None);
        without `functions` the indexes as expr gives them."""
        kind, text = self.take()
        if kind != "ident":
            raise Refused(self.line, "'%s' cannot be assigned" % text)
        var = self.player.resolve(text.upper(), self.scope, self.line)
        return (var,) + self.subscript(functions)


# The argument types each function takes and the type it gives.
FUNCTION_TYPES = {
    "ABS": (INTEGER, INTEGER), "CEIL": (INTEGER, INTEGER), "FLOOR": (INTEGER, INTEGER),
    "LOG2": (INTEGER, INTEGER), "SQRT": (INTEGER, INTEGER), "CHR$": (INTEGER, TEXT),
    "BOOL": (INTEGER, BOOLEAN), "INT": (BOOLEAN, INTEGER),
}


def function(name, f, line):
    def run():
        v = f()
        if name == "CHR$":
            return chr(need_int(v, line) & 0xFF)
        v = need_int(v, line)
        if name == "BOOL":
            return int(v != 0)
        if name == "ABS":
            return int32(abs(v))
        if name == "LOG2":
            if v <= 0:
                raise Refused(line, "LOG2 of %d" % v)
            return (v - 1).bit_length()
        if name == "SQRT":
            if v < 0:
                raise Refused(line, "SQRT of %d" % v)
            return math.isqrt(v)
        return v  # INT of a Boolean, CEIL and FLOOR of an integer
    return run


# ---------------------------------------------------------------------------
# Statements of a procedure
# ---------------------------------------------------------------------------

RETURN = -1


class Op:
    """A compiled statement: run(frame) gives None (go on), an index to
    jump to, or RETURN."""
    __slots__ = ("line", "run", "kind", "var", "match", "lines", "names")

    def __init__(self, line, kind, run, lines=None, names=None):
        self.line = line
        self.kind = kind
        self.run = run
        self.var = None
        self.match = None
        # A statement compiled from Python text: the body of run and the
        # names it uses, for an IF to take into its own. The text is
        # compiled when the statement first runs (function()).
        self.lines = lines
        self.names = names

    def function(self):
        """The statement's run function, compiled from its text if need be."""
        if self.run is None:
            self.run = compiled_run(self.lines, self.names)
        return self.run


class Procedure:
    def __init__(self, name, uses, line):
        self.name = name
        self.uses = uses
        self.line = line
        self.body = []       # (line, text)
        self.code = None
        self.runs = None     # the run functions of code, in order
        self.labels = {}


def scan_hex(value, n):
    return "%0*X" % ((n + 3) // 4, value) if n else ""


RETURN_AFTER_THEN = re.compile(r"\bTHEN\s+RETURN\s*\Z", re.I)


class Player:
    def __init__(self, out, chain, strict=True):
        self.out = out
        self.chain = chain
        self.strict = strict   # keep Boolean and integer values apart
        self.vars = {}
        self.procedures = {}
        self.data_blocks = {}
        self.actions = {}
        self.stack = []
        self.pre = {"IR": (0, 0), "DR": (0, 0)}   # (bits, value)
        self.post = {"IR": (0, 0), "DR": (0, 0)}
        self.scans = 0
        self.setters = []   # the initial values of the declarations outside procedures, in text order

    def restart(self, chain):
        """Makes the loaded file ready for another run against `chain`: the
        declarations outside procedures take their initial values again, the
        padding, the stack and the scan count start over. The procedures
        compiled in a run before serve again."""
        self.chain = chain
        for setter in self.setters:
            setter()
        self.stack = []
        # In place: the compiled padding statements hold these tables.
        self.pre.update({"IR": (0, 0), "DR": (0, 0)})
        self.post.update({"IR": (0, 0), "DR": (0, 0)})
        self.scans = 0

    # -- loading -------------------------------------------------------------

    def load(self, data):
        m = re.search(rb"(?:\A|\n)[ \t]*CRC[ \t]+([0-9A-Fa-f]{4})[ \t]*;[ \t\r]*\n?\Z", data)
        if not m:
            raise Refused(data.count(b"\n") + 1, "the file does not end with its CRC statement")
        covered = data[:m.start() + (1 if data[m.start():m.start() + 1] == b"\n" else 0)]
        computed = file_crc(covered)
        if int(m.group(1), 16) != computed:
            raise Refused(covered.count(b"\n") + 1,
                          "CRC %s, the bytes before it give %04X" % (m.group(1).decode(), computed))
        text = covered.decode("latin-1")
        block = None
        for line, body in split_statements(text):
            label_free = re.sub(r"^\s*[A-Za-z_][A-Za-z0-9_]*\s*:(?!=)\s*", "", body) if block and block[0] == "PROCEDURE" else body
            word = re.match(r"[A-Za-z_][A-Za-z0-9_]*", label_free)
            keyword = word.group().upper() if word else ""
            rest = label_free[word.end():].strip() if word else label_free
            if block and block[0] == "PROCEDURE":
                if keyword == "ENDPROC":
                    block = None
                else:
                    if self.strict and (keyword == "RETURN" or (keyword == "IF" and RETURN_AFTER_THEN.search(rest))):
                        # Players without a RETURN statement refuse the
                        # whole file: a procedure ends at its ENDPROC.
                        raise Refused(line, "RETURN, which players may not know: leave a procedure at its end")
                    block[1].body.append((line, body))
                continue
            if keyword == "NOTE":
                continue
            if keyword == "ACTION":
                self.action(rest, line)
            elif keyword == "PROCEDURE":
                if block:
                    raise Refused(line, "PROCEDURE inside the data block %s" % block[1])
                m = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*)(?:\s+USES\s+(.*))?", rest, re.S | re.I)
                if not m:
                    raise Refused(line, "malformed PROCEDURE statement")
                uses = {u.strip().upper() for u in (m.group(2) or "").split(",") if u.strip()}
                proc = Procedure(m.group(1).upper(), uses, line)
                self.declare_block(proc.name, line)
                self.procedures[proc.name] = proc
                block = ("PROCEDURE", proc)
            elif keyword == "DATA":
                if block:
                    raise Refused(line, "DATA inside the data block %s" % block[1])
                if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", rest):
                    raise Refused(line, "malformed DATA statement")
                self.declare_block(rest.upper(), line)
                self.data_blocks[rest.upper()] = line
                block = ("DATA", rest.upper())
            elif keyword == "ENDDATA":
                if not block:
                    raise Refused(line, "ENDDATA without DATA")
                block = None
            elif keyword in ("BOOLEAN", "INTEGER"):
                setter = self.declaration(keyword, rest, line, ("DATA", block[1]) if block else None)
                self.setters.append(setter)
                setter()
            elif keyword == "CRC":
                raise Refused(line, "a CRC statement before the end of the file")
            else:
                raise Refused(line, "'%s' outside a procedure" % (keyword or body[:20]))
        if block:
            raise Refused(0, "%s %s is not closed" % (block[0], block[1] if block[0] == "DATA" else block[1].name))

    def declare_block(self, name, line):
        if name in self.procedures or name in self.data_blocks or name in self.vars:
            raise Refused(line, "'%s' is declared again" % name)

    def action(self, rest, line):
        m = re.fullmatch(r'([A-Za-z_][A-Za-z0-9_]*)\s*(?:"[^"]*")?\s*=\s*(.*)', rest, re.S)
        if not m:
            raise Refused(line, "malformed ACTION statement")
        steps = []
        for part in m.group(2).split(","):
            words = part.split()
            if not words or len(words) > 2 or (len(words) == 2 and words[1].upper() not in ("OPTIONAL", "RECOMMENDED")):
                raise Refused(line, "ACTION %s: malformed procedure list" % m.group(1))
            steps.append((words[0].upper(), words[1].upper() if len(words) == 2 else ""))
        self.actions[m.group(1).upper()] = (steps, line)

    # -- declarations -----------------------------------------------------

    def declaration(self, kind, rest, line, owner):
        """Declares the variable now; returns the function that sets its
        initial value (run at once outside procedures, when reached inside)."""
        m = re.match(r"\s*([A-Za-z_][A-Za-z0-9_]*)\s*(?:\[([^\]]*)\])?\s*(?:=\s*(.*))?\Z", rest, re.S)
        if not m:
            raise Refused(line, "malformed %s declaration" % kind)
        name = m.group(1).upper()
        scope = owner[1] if owner and owner[0] == "PROCEDURE" else None
        size = None
        if m.group(2) is not None:
            size = need_int(Parser(self, tokens(m.group(2), line), line, scope).whole(INTEGER, "array size")(), line)
            if size < 1:
                raise Refused(line, "%s %s with size %d" % (kind, name, size))
        init = m.group(3)
        if name in self.vars or name in self.procedures or name in self.data_blocks:
            raise Refused(line, "'%s' is declared again" % name)
        if init is not None and not init.strip():
            raise Refused(line, "%s %s: '=' without a value" % (kind, name))
        var = Var(name, kind, size, owner, line)
        setter = self.initialiser(var, init, line, scope)
        self.vars[name] = var
        return setter

    def initialiser(self, var, init, line, scope):
        what = "%s %s" % (var.kind, var.name)
        if init is None:
            track = self.strict and var.size is not None

            def clear():
                var.value = Var(var.name, var.kind, var.size, None, line).value
                var.written = BoolArray(var.size) if track else None
                var.unwritten = var.size if track else 0
            return clear
        body = init.strip()
        if var.size is not None and var.kind == "BOOLEAN" and body[:1] in ("$", "#", "@"):
            digits = re.sub(r"\s+", "", body[1:])
            data = self.array_bytes(what, var.size, body[0], digits, line)

            def fill():
                var.value = BoolArray(var.size, data)
            return fill
        if var.size is None:
            f = Parser(self, tokens(body, line), line, scope).whole(scalar_type(var.kind), "value of " + what)

            def assign():
                v = need_int(f(), line)
                var.value = int(bool(v)) if var.kind == "BOOLEAN" else v
            return assign
        parts = [Parser(self, p, line, scope).whole(scalar_type(var.kind), "value of " + what)
                 for p in split_commas(tokens(body, line))]
        if len(parts) != var.size:
            raise Refused(line, "%s[%d] has %d initial values" % (what, var.size, len(parts)))

        def assign_all():
            values = [need_int(f(), line) for f in parts]
            if var.kind == "BOOLEAN":
                array = BoolArray(var.size)
                for i, v in enumerate(values):
                    array.put(i, 1, int(bool(v)))
                var.value = array
            else:
                var.value = values
        return assign_all

    def array_bytes(self, what, size, form, digits, line):
        need = (size + 7) // 8
        if form == "@":
            data = expand(unpack_sixbit(digits, line), line)
            if len(data) > need:
                raise Refused(line, "%s[%d]: the compressed data hold %d bytes, more than its size" % (what, size, len(data)))
            return data
        if form == "$":
            if not re.fullmatch(r"[0-9A-Fa-f]*", digits) or len(digits) != (size + 3) // 4:
                raise Refused(line, "%s[%d]: %d hexadecimal digits, %d needed" % (what, size, len(digits), (size + 3) // 4))
            value = int(digits, 16) if digits else 0
        else:
            if not re.fullmatch(r"[01]*", digits) or len(digits) != size:
                raise Refused(line, "%s[%d]: %d binary digits" % (what, size, len(digits)))
            value = int(digits, 2) if digits else 0
        if value >> size:
            raise Refused(line, "%s[%d]: the initialiser sets bits above its size" % (what, size))
        return value.to_bytes(need, "little")

    # -- names and values -----------------------------------------------------

    def resolve(self, name, scope, line):
        var = self.vars.get(name)
        if var is None:
            if name in self.procedures or name in self.data_blocks:
                raise Refused(line, "'%s' is not a variable" % name)
            raise Refused(line, "'%s' is not declared" % name)
        if scope is None or var.owner is None:
            return var
        proc = self.procedures[scope]
        if var.owner[0] == "DATA" and var.owner[1] not in proc.uses:
            raise Refused(line, "procedure %s uses %s of data block %s without naming %s in USES"
                          % (scope, name, var.owner[1], var.owner[1]))
        if var.owner[0] == "PROCEDURE" and var.owner[1] != scope:
            raise Refused(line, "procedure %s uses %s, a variable of procedure %s" % (scope, name, var.owner[1]))
        return var

    def whole_value(self, var, line):
        if var.size is None:
            return lambda: var.value
        if var.kind == "INTEGER":
            raise Refused(line, "the integer array %s without an index" % var.name)

        def value():
            if var.written is not None:
                self.check_written(var, 0, var.size, line)
            return Bits(var.value.get(0, var.size), var.size)
        return value

    def check_written(self, var, lo, n, line):
        """Refuses a read of elements lo..lo+n-1 of an array declared
        without initial values when one of them has not been written."""
        have = var.written.get(lo, n)
        if have != (1 << n) - 1:
            first = lo + ((~have) & (have + 1)).bit_length() - 1
            raise Refused(line, "%s[%d] is read before it is written (%s has no initial values)"
                          % (var.name, first, var.name))

    def mark_written(self, var, lo, n):
        """Records elements lo..lo+n-1 as written; an array whose every
        element is written is no longer followed."""
        written = var.written
        if written is None:
            return
        if n == 1:
            if not written.bit(lo):
                written.set_bit(lo, 1)
                var.unwritten -= 1
                if var.unwritten == 0:
                    var.written = None
            return
        full = (1 << n) - 1
        old = written.get(lo, n)
        if old != full:
            written.put(lo, n, full)
            var.unwritten -= n - bin(old).count("1")
            if var.unwritten == 0:
                var.written = None

    def index(self, var, i, line):
        i = need_int(i, line)
        if var.size is None:
            raise Refused(line, "%s is not an array" % var.name)
        if not 0 <= i < var.size:
            raise Refused(line, "index %d outside %s[%d]" % (i, var.name, var.size))
        return i

    def element(self, var, i, line):
        i = self.index(var, i, line)
        if var.written is not None:
            self.check_written(var, i, 1, line)
        return var.value.get(i, 1) if var.kind == "BOOLEAN" else var.value[i]

    def element_reader(self, var, line):
        """The function that reads element i of the array var, an index
        known to be an integer: element() without its type checks."""
        size = var.size

        def bad(i):
            raise Refused(line, "index %d outside %s[%d]" % (i, var.name, size))

        check_written = self.check_written
        if var.kind == "BOOLEAN":
            def read(i):
                if not 0 <= i < size:
                    bad(i)
                if var.written is not None:
                    check_written(var, i, 1, line)
                data = var.value.data
                byte = i >> 3
                return (data[byte] >> (i & 7)) & 1 if byte < len(data) else 0
        else:
            def read(i):
                if not 0 <= i < size:
                    bad(i)
                if var.written is not None:
                    check_written(var, i, 1, line)
                return var.value[i]
        return read

    def bounds(self, var, a, b, line):
        if var.kind != "BOOLEAN" or var.size is None:
            raise Refused(line, "a range of %s, which is no Boolean array" % var.name)
        a, b = need_int(a, line), need_int(b, line)
        if not (0 <= a < var.size and 0 <= b < var.size):
            raise Refused(line, "range %d..%d outside %s[%d]" % (a, b, var.name, var.size))
        return a, b

    def range_value(self, var, a, b, line):
        a, b = self.bounds(var, a, b, line)
        lo, n = min(a, b), abs(a - b) + 1
        if var.written is not None:
            self.check_written(var, lo, n, line)
        v = var.value.get(lo, n)
        # The right-hand index is bit 0: a[lo..hi] is the range reversed.
        return Bits(reverse_bits(v, n) if a < b else v, n)

    def store(self, target, value, line):
        """Stores value into the target of Parser.target."""
        var, first, second = target
        if first is None:
            if var.size is None:
                v = need_int(value, line)
                var.value = int(bool(v)) if var.kind == "BOOLEAN" else v
                return
            if var.kind == "INTEGER" or not isinstance(value, Bits):
                raise Refused(line, "%s is an array: it takes an index" % var.name)
            var.value.put(0, var.size, value.fit(var.size, "the value for %s" % var.name, line))
            if value.n > var.size and not value.literal:
                raise Refused(line, "%d bits for %s[%d]" % (value.n, var.name, var.size))
            self.mark_written(var, 0, var.size)
            return
        if second is None:
            i = self.index(var, first(), line)
            v = need_int(value, line)
            if var.kind == "BOOLEAN":
                var.value.put(i, 1, int(bool(v)))
            else:
                var.value[i] = v
            self.mark_written(var, i, 1)
            return
        a, b = self.bounds(var, first(), second(), line)
        lo, n = min(a, b), abs(a - b) + 1
        if not isinstance(value, Bits):
            raise Refused(line, "a number for the range %s[%d..%d]" % (var.name, a, b))
        if value.n != n and not (value.literal and value.n <= n):
            raise Refused(line, "%d bits for the %d-bit range %s[%d..%d]" % (value.n, n, var.name, a, b))
        v = value.value & ((1 << n) - 1)
        var.value.put(lo, n, reverse_bits(v, n) if a < b else v)
        self.mark_written(var, lo, n)

    def store_bits(self, target, value, n, line):
        """Stores n captured bits into a CAPTURE target."""
        var, first, second = target
        if var.kind != "BOOLEAN" or var.size is None:
            raise Refused(line, "CAPTURE into %s, which is no Boolean array" % var.name)
        if first is None:
            lo, width, reverse = 0, var.size, False
        elif second is None:
            lo, width, reverse = self.index(var, first(), line), 1, False
        else:
            a, b = self.bounds(var, first(), second(), line)
            lo, width, reverse = min(a, b), abs(a - b) + 1, a < b
        if width < n:
            raise Refused(line, "CAPTURE of %d bits into %d bits of %s" % (n, width, var.name))
        if reverse:
            var.value.put(lo + width - n, n, reverse_bits(value, n))
            self.mark_written(var, lo + width - n, n)
        else:
            var.value.put(lo, n, value)
            self.mark_written(var, lo, n)

    # -- procedures -------------------------------------------------------------

    def compile(self, proc):
        if proc.code is not None:
            return proc.code
        proc.labels = {}
        code = []
        loops = []
        for line, body in proc.body:
            m = re.match(r"\s*([A-Za-z_][A-Za-z0-9_]*)\s*:(?!=)(.*)\Z", body, re.S)
            if m and m.group(1).upper() not in ("IF",):
                label = m.group(1).upper()
                if label in proc.labels:
                    raise Refused(line, "label %s again in procedure %s" % (label, proc.name))
                proc.labels[label] = len(code)
                body = m.group(2).strip()
                if not body:
                    continue
            op = self.statement(body, line, proc)
            if op.kind == "FOR":
                loops.append(len(code))
            elif op.kind == "NEXT":
                if not loops or code[loops[-1]].var is not op.var:
                    raise Refused(line, "NEXT %s does not close the innermost FOR" % op.var.name)
                start = loops.pop()
                code[start].match = len(code)
                op.match = start
            code.append(op)
        if loops:
            raise Refused(code[loops[-1]].line, "FOR %s without NEXT" % code[loops[-1]].var.name)
        for op in code:
            if op.kind == "GOTO" and op.match not in proc.labels:
                raise Refused(op.line, "GOTO %s: no such label in procedure %s" % (op.match, proc.name))
        proc.code = code
        runs = proc.runs = [op.run for op in code]
        for index, op in enumerate(code):
            if op.kind == "NEXT":
                self.fuse_loop(proc, op.match, index)
            if op.run is None:
                runs[index] = self.first_run(runs, index, op)
        for index, op in enumerate(code):
            if op.kind == "FOR" and op.lines is not None:
                # The loop as one function: from its FOR past its NEXT.
                looped = Op(op.line, "FOR", None, op.lines + ["return %d" % (op.match + 1)], op.names)
                runs[index] = self.first_run(runs, index, looped)
        return code

    def fuse_loop(self, proc, first, last):
        """Gives the FOR statement at `first` the Python lines of its whole
        loop up to its NEXT at `last`, when every statement between them is
        compiled from text (an assignment, an IF without GOTO, a loop given
        its lines before) and no label leads into the loop: the loop then
        runs in one Python function, the statements of an iteration with no
        call each. The FOR and NEXT statements' own functions start the loop
        and decide each further iteration, as when they run one by one."""
        code = proc.code
        if any(first < at <= last for at in proc.labels.values()):
            return
        lines = []
        names = {}
        at = first + 1
        while at < last:
            op = code[at]
            if op.lines is None or op.kind not in ("LET", "IF", "FOR"):
                return
            lines += op.lines
            names.update(op.names)
            at = op.match + 1 if op.kind == "FOR" else at + 1
        start, var = "_%d" % next(NAME_NUMBERS), "_%d" % next(NAME_NUMBERS)
        names[start], names[var] = code[first].run, code[last].var
        # NEXT's run written out: the count steps on, wrapping as a 32-bit
        # integer, until it passes the end.
        code[first].lines = ["if %s(frame) is None:" % start,
                             "    while True:"] + ["        " + text for text in lines] + \
                            ["        last, by = frame[%r]" % code[last].var.name,
                             "        value = ((%s.value + by + 0x80000000) & 0xFFFFFFFF) - 0x80000000" % var,
                             "        %s.value = value" % var,
                             "        if not ((by > 0 and value <= last) or (by < 0 and value >= last)):",
                             "            break"]
        code[first].names = names

    @staticmethod
    def first_run(runs, index, op):
        """The run function of a statement not yet compiled: compiles it
        and puts it in its place on its first run."""
        def first(frame):
            run = runs[index] = op.function()
            return run(frame)
        return first

    def call(self, name, caller, line):
        proc = self.procedures.get(name)
        if proc is None:
            raise Refused(line, "no procedure %s" % name)
        if caller is not None and name not in caller.uses:
            raise Refused(line, "procedure %s calls %s without naming it in USES" % (caller.name, name))
        for used in proc.uses:
            if used not in self.procedures and used not in self.data_blocks:
                raise Refused(proc.line, "procedure %s uses %s, which is no procedure or data block" % (proc.name, used))
        self.compile(proc)
        runs = proc.runs
        labels = proc.labels
        end = len(runs)
        frame = {}
        pc = 0
        while pc < end:
            r = runs[pc](frame)
            if r is None:
                pc += 1
            elif r == RETURN:
                return
            elif r.__class__ is str:
                pc = labels[r]
            else:
                pc = r

    def statement(self, body, line, proc, inside_if=False):
        word = re.match(r"[A-Za-z_][A-Za-z0-9_]*", body)
        keyword = word.group().upper() if word else ""
        rest = body[word.end():].strip() if word else body
        if keyword == "LET":
            return self.s_assign(rest, line, proc.name)
        if keyword in ("BOOLEAN", "INTEGER"):
            if inside_if:
                raise Refused(line, "a declaration after IF ... THEN")
            setter = self.declaration(keyword, rest, line, ("PROCEDURE", proc.name))
            return Op(line, keyword, lambda frame: setter())
        if keyword not in STATEMENTS:
            return self.s_assign(body, line, proc.name)
        handler = getattr(self, "s_" + keyword.lower(), None)
        if handler is None:
            raise Refused(line, "%s inside a procedure" % keyword)
        if inside_if and keyword in ("FOR", "NEXT", "IF"):
            raise Refused(line, "%s after IF ... THEN" % keyword)
        return handler(rest, line, proc)

    def expression(self, text, line, scope, want=None, what="value"):
        return Parser(self, tokens(text, line), line, scope).whole(want, what)

    def s_assign(self, body, line, scope):
        toks = tokens(body, line)
        eq = next((i for i, t in enumerate(toks) if t == ("op", "=")), None)
        if eq is None or eq == 0:
            raise Refused(line, "unknown statement '%s'" % body.split()[0])
        p = Parser(self, toks[:eq], line, scope)
        var, first, second = p.target(False)
        if p.i != eq:
            raise Refused(line, "malformed assignment")
        if first is not None:
            want = ARRAY if second is not None else scalar_type(var.kind)
        else:
            want = scalar_type(var.kind) if var.size is None else ARRAY
        vp = Parser(self, toks[eq + 1:], line, scope)
        value = vp.whole(want, "value for %s %s" % (var.kind, var.name), function=False)
        if vp.type in NUMERIC and second is None and (first is None) == (var.size is None) and \
                (first is None or p.index_type in NUMERIC):
            names = merged(p.names, vp.names)
            lines = self.numeric_store(var, first and p.text(first), vp.text(value), line, names)
            return Op(line, "LET", None, lines, merged(names, p.names, vp.names))
        target = (var, first and p.function(first), second and p.function(second))
        value = vp.function(value)

        def run(frame):
            self.store(target, value(), line)
        return Op(line, "LET", run)

    def numeric_store(self, var, index, value, line, names):
        """The Python lines of `var = value` or `var[index] = value` for the
        texts of an int value (and index): store() without its type checks.
        The names they use are added to `names`."""
        v = "_%d" % next(NAME_NUMBERS)
        names[v] = var
        boolean = var.kind == "BOOLEAN"
        if index is None:
            return ["%s.value = 1 if (%s) else 0" % (v, value) if boolean else "%s.value = %s" % (v, value)]
        size = var.size

        def bad(i):
            raise Refused(line, "index %d outside %s[%d]" % (i, var.name, size))
        b, mark = "_%d" % next(NAME_NUMBERS), "_%d" % next(NAME_NUMBERS)
        names[b], names[mark] = bad, self.mark_written
        lines = ["i = %s" % index,
                 "if not 0 <= i < %d:" % size,
                 "    %s(i)" % b,
                 "v = %s" % value]
        if boolean:
            # BoolArray.set_bit, written out.
            lines += ["data = %s.value.data" % v,
                      "byte = i >> 3",
                      "if byte >= len(data):",
                      "    data.extend(bytes(byte + 1 - len(data)))",
                      "if v:",
                      "    data[byte] |= 1 << (i & 7)",
                      "else:",
                      "    data[byte] &= ~(1 << (i & 7)) & 0xFF"]
        else:
            lines.append("%s.value[i] = v" % v)
        # mark_written of an element not yet marked (the test of
        # BoolArray.bit written out).
        return lines + ["written = %s.written" % v,
                        "if written is not None:",
                        "    data = written.data",
                        "    byte = i >> 3",
                        "    if byte >= len(data) or not (data[byte] >> (i & 7)) & 1:",
                        "        %s(%s, i, 1)" % (mark, v)]

    def s_if(self, rest, line, proc):
        m = re.match(r"(.*?)\bTHEN\b(.*)\Z", rest, re.S | re.I)
        if not m or not m.group(1).strip() or not m.group(2).strip():
            raise Refused(line, "IF needs a condition, THEN and a statement")
        cp = Parser(self, tokens(m.group(1), line), line, proc.name)
        cond = cp.whole(BOOLEAN, "IF condition", function=False)
        inner = self.statement(m.group(2).strip(), line, proc, inside_if=True)

        if cp.type in NUMERIC and inner.lines is not None:
            text = cp.text(cond)
            op = Op(line, "IF", None, ["if %s:" % text] + ["    " + t for t in inner.lines],
                    merged(cp.names, inner.names))
        elif cp.type in NUMERIC:
            cond = cp.function(cond)
            then = inner.function()

            def run(frame):
                return then(frame) if cond() else None
            op = Op(line, "IF", run)
        else:
            cond = cp.function(cond)
            then = inner.function()

            def run(frame):
                if need_int(cond(), line):
                    return then(frame)
                return None
            op = Op(line, "IF", run)
        if inner.kind == "GOTO":
            op.kind, op.match = "GOTO", inner.match
        return op

    def s_goto(self, rest, line, proc):
        label = rest.strip().upper()
        op = Op(line, "GOTO", lambda frame: label, ["return %r" % label], {})
        op.match = label
        return op

    def s_return(self, rest, line, proc):
        return Op(line, "RETURN", lambda frame: RETURN)

    def s_call(self, rest, line, proc):
        name = rest.strip().upper()
        return Op(line, "CALL", lambda frame: self.call(name, proc, line))

    def s_exit(self, rest, line, proc):
        f = self.expression(rest, line, proc.name, INTEGER, "EXIT code")

        def run(frame):
            raise Exited(need_int(f(), line))
        return Op(line, "EXIT", run)

    def s_for(self, rest, line, proc):
        m = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*)\s*=(.*?)\bTO\b(.*?)(?:\bSTEP\b(.*))?", rest, re.S | re.I)
        if not m:
            raise Refused(line, "FOR needs a variable, '=', a start and TO")
        var = self.resolve(m.group(1).upper(), proc.name, line)
        if var.size is not None or var.kind != "INTEGER":
            raise Refused(line, "FOR over %s, which is no integer" % var.name)
        def integer(text, what):
            # The expression's function, need_int's check added where its
            # type does not make it an int.
            p = Parser(self, tokens(text, line), line, proc.name)
            f = p.whole(INTEGER, what)
            return f if p.type in NUMERIC else (lambda: need_int(f(), line))

        start = integer(m.group(2), "FOR start")
        stop = integer(m.group(3), "FOR end")
        step = integer(m.group(4), "FOR step") if m.group(4) else (lambda: 1)
        op = Op(line, "FOR", None)
        op.var = var

        def run(frame):
            first, last, by = start(), stop(), step()
            if by == 0:
                raise Refused(line, "FOR %s with STEP 0" % var.name)
            var.value = first
            frame[var.name] = (last, by)
            if (by > 0 and first > last) or (by < 0 and first < last):
                # Players differ on whether such a loop runs once: a file
                # that means one thing guards it (IF ... THEN GOTO).
                if self.strict:
                    raise Refused(line, "FOR %s = %d TO %d: the start lies past the end" % (var.name, first, last))
                return op.match + 1
            return None
        op.run = run
        return op

    def s_next(self, rest, line, proc):
        var = self.resolve(rest.strip().upper(), proc.name, line)
        op = Op(line, "NEXT", None)
        op.var = var

        name = var.name

        def run(frame):
            last, by = frame[name]
            value = ((var.value + by + 0x80000000) & 0xFFFFFFFF) - 0x80000000
            var.value = value
            if (by > 0 and value <= last) or (by < 0 and value >= last):
                return op.match + 1
            return None
        op.run = run
        return op

    def s_push(self, rest, line, proc):
        f = self.expression(rest, line, proc.name)
        return Op(line, "PUSH", lambda frame: self.stack.append(f()))

    def s_pop(self, rest, line, proc):
        p = Parser(self, tokens(rest, line), line, proc.name)
        target = p.target()
        if p.i != len(p.toks):
            raise Refused(line, "malformed POP statement")

        def run(frame):
            if not self.stack:
                raise Refused(line, "POP from an empty stack")
            self.store(target, self.stack.pop(), line)
        return Op(line, "POP", run)

    def s_print(self, rest, line, proc):
        items = [Parser(self, part, line, proc.name).whole() for part in split_commas(tokens(rest, line))] if rest else []

        def run(frame):
            self.emit("PRINT " + "".join(show(f()) for f in items))
        return Op(line, "PRINT", run)

    def s_export(self, rest, line, proc):
        parts = split_commas(tokens(rest, line))
        if len(parts) != 2 or len(parts[0]) != 1 or parts[0][0][0] != "string":
            raise Refused(line, "EXPORT needs a key text and a value")
        key = parts[0][0][1][1:-1]
        f = Parser(self, parts[1], line, proc.name).whole()
        return Op(line, "EXPORT", lambda frame: self.emit("EXPORT %s %s" % (key, show(f()))))

    def s_state(self, rest, line, proc):
        path = rest.upper().split()
        if not path or any(s not in STATES for s in path):
            raise Refused(line, "STATE needs JTAG state names")
        return Op(line, "STATE", lambda frame: self.emit("STATE " + " ".join(path)))

    def s_wait(self, rest, line, proc):
        parts = [p.strip() for p in rest.split(",")]
        state = end = None
        cycles = usec = None
        for i, part in enumerate(parts):
            word = part.upper()
            if word in STATES:
                if i == 0 and state is None:
                    state = word
                elif i == len(parts) - 1:
                    end = word
                else:
                    raise Refused(line, "malformed WAIT statement")
                continue
            m = re.fullmatch(r"(.*?)\s*\b(CYCLES|USEC)", part, re.S | re.I)
            if not m or not m.group(1):
                raise Refused(line, "malformed WAIT statement")
            f = self.expression(m.group(1), line, proc.name, INTEGER, "WAIT count")
            if m.group(2).upper() == "CYCLES":
                cycles = f
            else:
                usec = f
        if cycles is None and usec is None:
            raise Refused(line, "WAIT without CYCLES or USEC")
        state = state or "IDLE"
        end = end or state

        def run(frame):
            self.emit(wait_line(state, cycles and need_int(cycles(), line), usec and need_int(usec(), line), end))
        return Op(line, "WAIT", run)

    def padding(self, rest, line, proc, table, kind):
        parts = split_commas(tokens(rest, line))
        if len(parts) not in (1, 2):
            raise Refused(line, "malformed padding statement")
        length = Parser(self, parts[0], line, proc.name).whole(INTEGER, "padding length")
        data = Parser(self, parts[1], line, proc.name).whole(ARRAY, "padding data") if len(parts) == 2 else None

        def run(frame):
            n = need_int(length(), line)
            if n < 0:
                raise Refused(line, "a padding of %d bits" % n)
            if data is None:
                # Padding without data is left to the player: ones, as the
                # byte-code players in common use shift (BYPASS for an
                # instruction scan). A file that needs other bits gives them.
                value = (1 << n) - 1
            else:
                d = data()
                if not isinstance(d, Bits):
                    raise Refused(line, "padding data must be a Boolean array")
                if self.strict and d.n != n:
                    # Players take padding data of exactly the padded width
                    # or refuse the statement: a file gives no more bits.
                    raise Refused(line, "%d bits of padding data for a padding of %d bits" % (d.n, n))
                value = d.fit(n, "the padding data", line)
            table[kind] = (n, value)
        return Op(line, "PAD", run)

    def s_preir(self, rest, line, proc):
        return self.padding(rest, line, proc, self.pre, "IR")

    def s_postir(self, rest, line, proc):
        return self.padding(rest, line, proc, self.post, "IR")

    def s_predr(self, rest, line, proc):
        return self.padding(rest, line, proc, self.pre, "DR")

    def s_postdr(self, rest, line, proc):
        return self.padding(rest, line, proc, self.post, "DR")

    def s_irscan(self, rest, line, proc):
        return self.scan("IR", rest, line, proc)

    def s_drscan(self, rest, line, proc):
        return self.scan("DR", rest, line, proc)

    def ignored(self, rest, line, proc):
        return Op(line, "NOP", lambda frame: None)

    s_irstop = s_drstop = s_trst = s_frequency = ignored

    def scan(self, kind, rest, line, proc):
        parts = split_commas(tokens(rest, line))
        if len(parts) < 2 or not parts[0] or not parts[1]:
            raise Refused(line, "%sSCAN needs a length and data" % kind)
        length = Parser(self, parts[0], line, proc.name).whole(INTEGER, "scan length")
        data = Parser(self, parts[1], line, proc.name).whole(ARRAY, "scan data")
        capture = compare = None
        i = 2
        while i < len(parts):
            head = parts[i][0] if parts[i] else ("end", "")
            word = head[1].upper() if head[0] == "ident" else ""
            if word == "CAPTURE" and capture is None:
                p = Parser(self, parts[i][1:], line, proc.name)
                capture = p.target()
                if p.i != len(p.toks):
                    raise Refused(line, "malformed CAPTURE")
                i += 1
            elif word == "COMPARE" and compare is None and i + 2 < len(parts):
                expected = Parser(self, parts[i][1:], line, proc.name).whole(ARRAY, "expected data")
                mask = Parser(self, parts[i + 1], line, proc.name).whole(ARRAY, "compare mask")
                p = Parser(self, parts[i + 2], line, proc.name)
                result = p.target()
                if p.i != len(p.toks) or result[1] is not None or result[0].size is not None:
                    raise Refused(line, "COMPARE needs a Boolean variable for its result")
                if self.strict and result[0].kind != "BOOLEAN":
                    raise Refused(line, "type mismatch: COMPARE into the integer %s" % result[0].name)
                compare = (expected, mask, result)
                i += 3
            else:
                raise Refused(line, "%sSCAN: malformed CAPTURE or COMPARE" % kind)

        def run(frame):
            n = need_int(length(), line)
            if n <= 0:
                raise Refused(line, "a %d-bit %s scan" % (n, kind))
            d = data()
            if not isinstance(d, Bits):
                raise Refused(line, "%s scan data must be a Boolean array" % kind)
            tdi = d.fit(n, "the scan data", line)
            expect = mask = None
            if compare:
                e, k = compare[0](), compare[1]()
                if not isinstance(e, Bits) or not isinstance(k, Bits):
                    raise Refused(line, "COMPARE needs Boolean arrays")
                expect = e.fit(n, "the expected data", line)
                mask = k.fit(n, "the compare mask", line)
            try:
                captured = self.shift(kind, n, tdi, expect, mask)
            except Refused as e:
                e.line = e.line or line
                raise
            if capture:
                self.store_bits(capture, captured, n, line)
            if compare:
                self.store(compare[2], int((captured & mask) == (expect & mask)), line)
        return Op(line, kind + "SCAN", run)

    def shift(self, kind, n, tdi, expect, mask):
        """Prints the whole chain's scan and gives the n captured bits of
        the scan's own part."""
        pre_n, pre_v = self.pre[kind]
        post_n, post_v = self.post[kind]
        total = pre_n + n + post_n
        chain_tdi = pre_v | (tdi << pre_n) | (post_v << (pre_n + n))
        chain_expect = (expect or 0) << pre_n
        chain_mask = (mask or 0) << pre_n
        if self.chain.upto is not None and self.scans >= self.chain.upto:
            raise Stopped()
        self.scans += 1
        line = "S%s %d TDI (%s)" % (kind, total, scan_hex(chain_tdi, total))
        if self.chain.tdo and mask is not None:
            line += " TDO (%s) MASK (%s)" % (scan_hex(chain_expect & chain_mask, total), scan_hex(chain_mask, total))
        self.emit(line)
        captured = self.chain.capture(self.scans, "S" + kind, total, chain_tdi, chain_expect, chain_mask)
        return (captured >> pre_n) & ((1 << n) - 1)

    def emit(self, text):
        self.out.write(text + "\n")

    # -- actions -----------------------------------------------------------------

    def run(self, action):
        entry = self.actions.get(action.upper())
        if entry is None:
            raise Refused(0, "no ACTION %s (the file has %s)" % (action, ", ".join(sorted(self.actions)) or "none"))
        steps, line = entry
        try:
            for proc, kind in steps:
                if kind != "OPTIONAL":
                    self.call(proc, None, line)
        except Exited as e:
            return e.code
        return 0


def show(v):
    if isinstance(v, Bits):
        return scan_hex(v.value, v.n)
    return str(v)


def wait_line(state, cycles, usec, end):
    text = "WAIT " + state
    if cycles is not None:
        text += " %d TCK" % cycles
    if usec is not None:
        text += " %d USEC" % usec
    if end != state:
        text += " ENDSTATE " + end
    return text


# ---------------------------------------------------------------------------
# The simulated chain
# ---------------------------------------------------------------------------

SCAN_LINE = re.compile(r"(SIR|SDR) (\d+) TDI \(([0-9A-Fa-f]*)\)(?: TDO \(([0-9A-Fa-f]*)\) MASK \(([0-9A-Fa-f]*)\))?\s*\Z")


class Chain:
    """What the chain shifts out. By default the device the file expects:
    the compared bits as expected, the others 0. With echo, the bits shifted
    in. With captures, the TDO of the n-th scan line of a file of scan lines
    (a line without TDO: the default). flip = (scan, bit or None) inverts one
    captured bit (None: the lowest compared bit, or bit 0)."""

    def __init__(self, echo=False, captures=None, flip=None, tdo=False, stuck=None, upto=None):
        self.echo = echo
        self.captures = captures
        self.flip = flip
        self.tdo = tdo
        self.stuck = stuck
        self.upto = upto

    def capture(self, number, kind, total, tdi, expect, mask):
        value = tdi if self.echo else expect & mask
        if self.stuck is not None and number >= self.stuck[1]:
            # A chain stuck at one level: every bit shifted out is that bit.
            value = (1 << total) - 1 if self.stuck[0] else 0
        elif self.captures is not None:
            if number > len(self.captures):
                raise Refused(0, "scan %d: the captures file has %d scans" % (number, len(self.captures)))
            c_kind, c_total, c_tdo = self.captures[number - 1]
            if (c_kind, c_total) != (kind, total):
                raise Refused(0, "scan %d is %s %d, the captures file has %s %d there" % (number, kind, total, c_kind, c_total))
            if c_tdo is not None:
                value = c_tdo
        if self.flip and self.flip[0] == number:
            bit = self.flip[1]
            if bit is None:
                bit = (mask & -mask).bit_length() - 1 if mask else 0
            if bit >= total:
                raise Refused(0, "--flip: scan %d has %d bits" % (number, total))
            value ^= 1 << bit
        return value


def read_captures(path):
    out = []
    with open(path, "r", encoding="latin-1") as f:
        for text in f:
            m = SCAN_LINE.match(text.strip())
            if m:
                out.append((m.group(1), int(m.group(2)), int(m.group(4), 16) if m.group(4) is not None else None))
    return out


# ---------------------------------------------------------------------------
# SVF files in the same lines
# ---------------------------------------------------------------------------

def svf_lines(text, tdo):
    """The lines of an SVF file: SIR and SDR with their header and trailer
    (HIR/TIR, HDR/TDR) around them, RUNTEST as WAIT, STATE."""
    pads = {}
    run_state = end_state = "IDLE"
    out = []
    for line, keyword, rest, scan in svfbits.read_statements(text):
        if keyword in ("HIR", "TIR", "HDR", "TDR"):
            pads[keyword] = scan
        elif keyword in ("SIR", "SDR"):
            # The header, the scan and the trailer, those of no bits left out.
            parts = [part for part in (pads.get("H" + keyword[1:]), scan, pads.get("T" + keyword[1:]))
                     if part is not None and part.bits]
            if len(parts) == 1:
                effective = parts[0].effective
                total = parts[0].bits
                tdi = int.from_bytes(effective["TDI"], "little")
                compares = "TDO" in effective
                if compares and tdo:
                    mask = int.from_bytes(effective["MASK"], "little")
                    want = int.from_bytes(effective["TDO"], "little") & mask
            else:
                total = 0
                tdi = want = mask = 0
                compares = False
                for part in parts:
                    tdi |= int.from_bytes(part.effective["TDI"], "little") << total
                    if "TDO" in part.effective:
                        compares = True
                        m = int.from_bytes(part.effective["MASK"], "little")
                        mask |= m << total
                        want |= (int.from_bytes(part.effective["TDO"], "little") & m) << total
                    total += part.bits
            text_line = "%s %d TDI (%s)" % (keyword, total, scan_hex(tdi, total))
            if tdo and compares:
                text_line += " TDO (%s) MASK (%s)" % (scan_hex(want, total), scan_hex(mask, total))
            out.append(text_line)
        elif keyword == "RUNTEST":
            words = rest.upper().split()
            i = 0
            if i < len(words) and words[i] in STATES:
                run_state = words[i]
                i += 1
            cycles = usec = None
            while i < len(words) and words[i] != "ENDSTATE":
                if i + 1 < len(words) and words[i + 1] in ("TCK", "SCK"):
                    cycles = int(float(words[i]))
                    i += 2
                elif i + 1 < len(words) and words[i + 1] == "SEC":
                    usec = round(float(words[i]) * 1e6)
                    i += 2
                elif words[i] == "MAXIMUM" and i + 2 < len(words):
                    i += 3
                else:
                    raise svfbits.Malformed(line, "unreadable RUNTEST '%s'" % rest.strip())
            if i < len(words):
                if i + 1 >= len(words) or words[i + 1] not in STATES:
                    raise svfbits.Malformed(line, "RUNTEST ENDSTATE needs a state")
                end_state = words[i + 1]
            out.append(wait_line(run_state, cycles, usec, end_state))
        elif keyword == "STATE":
            path = rest.upper().split()
            if not path or any(s not in STATES for s in path):
                raise svfbits.Malformed(line, "STATE needs JTAG state names")
            out.append("STATE " + " ".join(path))
    return out


# ---------------------------------------------------------------------------

class Arguments(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(USAGE, "%s: error: %s\n" % (self.prog, message))


def stuck_option(text):
    m = re.fullmatch(r"([01])(?::(\d+))?", text)
    if not m or (m.group(2) and int(m.group(2)) < 1):
        raise argparse.ArgumentTypeError("takes 0 or 1, optionally with :SCAN (counted from 1)")
    return int(m.group(1)), int(m.group(2)) if m.group(2) else 1


def upto_option(text):
    if not re.fullmatch(r"\d+", text) or int(text) < 1:
        raise argparse.ArgumentTypeError("takes a scan number (counted from 1)")
    return int(text)


def flip_option(text):
    m = re.fullmatch(r"(\d+)(?::(\d+))?", text)
    if not m or int(m.group(1)) < 1:
        raise argparse.ArgumentTypeError("takes SCAN or SCAN:BIT (SCAN counted from 1)")
    return int(m.group(1)), int(m.group(2)) if m.group(2) else None


def main(argv):
    ap = Arguments(
        prog="staplplay.py",
        description="Play one ACTION of a STAPL text file against a simulated JTAG chain, printing its scans, "
                    "waits and states; or, with --svf, print the same lines for an SVF file.")
    ap.add_argument("file", help="the STAPL text (.jam), or with --svf the SVF file")
    ap.add_argument("action", nargs="?", help="the ACTION to play")
    ap.add_argument("--svf", action="store_true", help="the file is SVF: print its scans, waits and states")
    ap.add_argument("--actions", action="store_true", help="list the file's actions and stop")
    ap.add_argument("--scans", action="store_true", help="print the SIR and SDR lines only")
    ap.add_argument("--tdo", action="store_true", help="add TDO and MASK to the scans that compare")
    ap.add_argument("--echo", action="store_true", help="the chain shifts out what is shifted in")
    ap.add_argument("--captures", metavar="FILE",
                    help="scan lines (as printed with --tdo) whose TDO the chain shifts out, one per scan in order")
    ap.add_argument("--flip", type=flip_option, metavar="SCAN[:BIT]",
                    help="invert one bit shifted out by scan SCAN (default: its lowest compared bit)")
    ap.add_argument("--stuck", type=stuck_option, metavar="BIT[:SCAN]",
                    help="from scan SCAN (default 1) on, the chain shifts out BIT (0 or 1) in every bit, as a "
                         "chain held at one level")
    ap.add_argument("--upto", type=upto_option, metavar="SCAN",
                    help="play the action's scans up to scan SCAN: an action that goes on to another ends the "
                         "run with status 103")
    ap.add_argument("--lenient", action="store_true",
                    help="let integer and Boolean values mix and run a FOR whose start lies past its end no "
                         "time (for looking into a file the strict player refuses)")
    ap.add_argument("--batch", metavar="RUNS",
                    help="play every run of the file RUNS (one a line: an ACTION and its --echo, --captures, "
                         "--flip, --stuck and --upto) from one reading of the STAPL file, each run's lines followed by "
                         "'END <exit status>'")
    args = ap.parse_args(argv)
    if args.batch:
        if (args.svf or args.action or args.actions or args.echo or args.captures or args.flip or args.stuck
                or args.upto):
            ap.error("--batch takes the STAPL file and --scans, --tdo or --lenient only")
        return batch(args)
    if args.svf and (args.action or args.actions or args.echo or args.captures or args.flip or args.lenient
                     or args.stuck or args.upto):
        ap.error("--svf takes a file and --scans or --tdo only")
    if not args.svf and not args.actions and not args.action:
        ap.error("name the ACTION to play (--actions lists them)")

    try:
        with open(args.file, "rb") as f:
            data = f.read()
    except OSError as e:
        print("staplplay: %s: cannot read: %s" % (args.file, e.strerror), file=sys.stderr)
        return REFUSED

    if args.svf:
        try:
            lines = svf_lines(data.decode("latin-1"), args.tdo)
        except svfbits.Malformed as e:
            print("staplplay: %s:%d: %s" % (args.file, e.line, e.text), file=sys.stderr)
            return REFUSED
        ScanFilter(args.scans).write_lines(lines)
        return 0

    captures = captures_of(args.captures)
    if captures is False:
        return REFUSED
    player = Player(ScanFilter(args.scans),
                    Chain(args.echo, captures, args.flip, args.tdo, args.stuck, args.upto),
                    strict=not args.lenient)
    if not load(player, args.file, data):
        return REFUSED
    if args.actions:
        for name, (_, line) in sorted(player.actions.items(), key=lambda e: e[1][1]):
            print(name)
        return 0
    return play_one(player, args.file, args.action, args.flip, sys.stderr)


class ScanFilter:
    """Standard output, or with `scans` its SIR and SDR lines alone."""

    def __init__(self, scans):
        self.scans = scans

    def write(self, text):
        if not self.scans or text.startswith(("SIR ", "SDR ")):
            sys.stdout.write(text)

    def write_lines(self, lines):
        """Writes each of `lines` as write does, with its line feed, in one
        write."""
        if self.scans:
            lines = [text for text in lines if text.startswith(("SIR ", "SDR "))]
        sys.stdout.write("".join(text + "\n" for text in lines))


def refusal(file, e):
    where = "%s:%d" % (file, e.line) if e.line else file
    return "staplplay: %s: %s" % (where, e.text)


def captures_of(path):
    """The scan lines of a --captures file, None without one, False (said
    on stderr) when it cannot be read."""
    if not path:
        return None
    try:
        return read_captures(path)
    except OSError as e:
        sys.stdout.flush()
        print("staplplay: %s: cannot read: %s" % (path, e.strerror), file=sys.stderr)
        return False


def load(player, file, data):
    """Reads the STAPL file into the player; False, said on stderr, when it
    is refused."""
    try:
        player.load(data)
    except Refused as e:
        sys.stdout.flush()
        print(refusal(file, e), file=sys.stderr)
        return False
    return True


def run_options():
    """The options of one run of --batch."""
    rp = Arguments(prog="staplplay.py --batch", add_help=False)
    rp.add_argument("action")
    rp.add_argument("--echo", action="store_true")
    rp.add_argument("--captures")
    rp.add_argument("--flip", type=flip_option)
    rp.add_argument("--stuck", type=stuck_option)
    rp.add_argument("--upto", type=upto_option)
    return rp


def play_one(player, file, action, flip, said):
    """Plays one action of a loaded file: its exit status; a refusal's line
    goes to `said` (stderr for a single play, stdout in a batch)."""
    try:
        code = player.run(action)
        if flip and flip[0] > player.scans:
            raise Refused(0, "--flip: the action made %d scans, none numbered %d" % (player.scans, flip[0]))
    except Stopped:
        return STOPPED
    except Refused as e:
        sys.stdout.flush()
        print(refusal(file, e), file=said)
        return REFUSED
    player.emit("EXIT %d" % code)
    return code if 0 <= code < REFUSED else REFUSED - 1


def batch(args):
    """--batch: every run of the RUNS file from one reading of the STAPL
    file. A run the file refuses is followed by a fresh reading, so that
    nothing of a half-compiled procedure reaches the next run."""
    try:
        with open(args.file, "rb") as f:
            data = f.read()
        with open(args.batch, "r", encoding="latin-1") as f:
            lines = [line.split() for line in f if line.strip()]
    except OSError as e:
        print("staplplay: %s: cannot read: %s" % (e.filename, e.strerror), file=sys.stderr)
        return REFUSED
    rp = run_options()
    runs = []
    for words in lines:
        try:
            runs.append(rp.parse_args(words))
        except SystemExit:
            return USAGE
    player = None
    for run in runs:
        captures = captures_of(run.captures)
        if captures is False:
            return REFUSED
        chain = Chain(run.echo, captures, run.flip, args.tdo, run.stuck, run.upto)
        if player is None:
            player = Player(ScanFilter(args.scans), chain, strict=not args.lenient)
            if not load(player, args.file, data):
                return REFUSED
        else:
            player.restart(chain)
        code = play_one(player, args.file, run.action, run.flip, sys.stdout)
        sys.stdout.write("END %d\n" % code)
        if code == REFUSED:
            player = None
    return 0


def run_main(argv):
    """main, with a fault of the player (an exception it does not expect)
    ending in FAULT and its traceback: Python's own status for it, 1, is an
    action's EXIT code."""
    try:
        return main(argv)
    except Exception:
        import traceback
        sys.stdout.flush()
        traceback.print_exc()
        print("staplplay: internal fault of the player", file=sys.stderr)
        return FAULT


def jobs(path):
    """--jobs LIST: many plays in one process, sparing each the start-up of
    Python and the compiling of this script. Each line of LIST is
    `OUT CODE ARGS...`: the play `staplplay.py ARGS` (words split at blanks)
    with its stdout and stderr written, in the order printed, to the file
    OUT and its exit status to the file CODE, as `staplplay.py ARGS >OUT
    2>&1; echo $? >CODE` gives them. Every play starts afresh (a new player
    reads its file), so a play that fails leaves nothing to the next."""
    with open(path, "r", encoding="latin-1") as f:
        lines = [line.split() for line in f if line.strip()]
    stdout, stderr = sys.stdout, sys.stderr
    for words in lines:
        if len(words) < 2:
            print("staplplay: %s: a line needs OUT, CODE and the play's arguments" % path, file=stderr)
            return USAGE
        with open(words[0], "w", encoding="latin-1", errors="surrogateescape") as out:
            sys.stdout = sys.stderr = out
            try:
                code = run_main(words[2:])
            except SystemExit as e:  # argparse's way out: --help, wrong usage
                code = e.code if isinstance(e.code, int) else 0 if e.code is None else 1
            finally:
                sys.stdout, sys.stderr = stdout, stderr
        with open(words[1], "w") as f:
            f.write("%d\n" % code)
    return 0


if __name__ == "__main__":
    # Standard output keeps its lines in its buffer until it is full, until
    # something goes to stderr (each such place flushes it first) or until
    # the end, also under PYTHONUNBUFFERED or -u, which would make every
    # scan line a system call of its own: a play prints hundreds of
    # thousands.
    sys.stdout.reconfigure(write_through=False)
    if sys.argv[1:2] == ["--jobs"] and len(sys.argv) == 3:
        sys.exit(jobs(sys.argv[2]))
    sys.exit(run_main(sys.argv[1:]))
