#!/usr/bin/python3
"""Checks a STAPL text file (".jam") or, with --isc, an IEEE 1532 data file
(".isc") as the STAPL writer of vellum writes them. Written from the file
formats alone (docs/staplcheck.md) so that tests and `./dev run` judge the
writer's files with code that shares nothing with vellum (Debian's
/usr/bin/python3, its standard library and crcmod).

STAPL text: the statements the writer's templates and sections use, every
identifier declared once and before its use, every variable used where it is
seen (its procedure, a data block the procedure's USES list names, or outside
every block) and every CALL named in the caller's USES list, the length of
every array
initialiser (hexadecimal "$", binary "#", value lists and the compressed "@"
form, which is decoded here), and the closing "CRC hhhh;" line, which must
hold the CRC-16/X-25 of every byte before it.

ISC data: the keywords and nesting of the file, the array block's DATA_CRC
recomputed from its words, and the file CRC on the last line (CRC-16/X-25 of
the characters of the non-empty lines before the closing ")" line, line feeds
left out).

Byte code (--jbc, beside the STAPL text it was compiled from with --text;
--ekp for a key-programming file, byte code deflated with zlib, checked
after its inflate): the "JAM" mark and a version of 0 or 1, the big-endian
CRC-16/X-25 in the last two bytes over every byte before them, and every
table and datum its header and symbol table give read back (compressed
arrays decoded); beside the text, its notes and actions are the text's, in
order, and its symbols are the text's declarations, in order, each with the
text's initial value: every bit of every Boolean array, every element of
every integer array, every scalar. With --data, a byte-code file's notes
and Boolean arrays are printed instead ("note KEY VALUE"; "array NAME BITS
HEX", the bytes in hexadecimal), for the judges that hold another file to
the data a byte-code file carries.

Exit status: 0 every file named is sound; 1 one is not (one line per
problem on stderr); 2 wrong usage.
"""

import argparse
import re
import sys
import zlib

import crcmod.predefined

X25 = crcmod.predefined.mkCrcFun("x-25")

MAX_PROBLEMS = 100
MAX_IDENTIFIER = 32


class Problems:
    """Collects the problems of one file, one line each."""

    def __init__(self, name):
        self.name = name
        self.lines = []
        self.count = 0

    def add(self, line, text):
        self.count += 1
        if len(self.lines) < MAX_PROBLEMS:
            where = "%s:%d" % (self.name, line) if line else self.name
            self.lines.append((line, "%s: %s" % (where, text)))

    def report(self):
        self.lines.sort(key=lambda entry: entry[0])
        for _, line in self.lines:
            print("staplcheck: " + line, file=sys.stderr)
        if self.count > len(self.lines):
            print("staplcheck: %s: %d more problems" % (self.name, self.count - len(self.lines)),
                  file=sys.stderr)


# ---------------------------------------------------------------------------
# The compressed "@" form
# ---------------------------------------------------------------------------

ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_@"
ALPHABET_VALUE = {c: i for i, c in enumerate(ALPHABET)}
WINDOW = 8191  # STAPL text and the byte code compiled from it


class BadData(Exception):
    """Data that cannot be read: a compressed initialiser that does not
    decode, or an ISC file that leaves its layout (with the line)."""

    def __init__(self, text, line=0):
        super().__init__(text)
        self.line = line


def alphabet_to_bytes(text):
    """The bytes of a compressed initialiser's characters: six bits a
    character, the first character's bit 0 first, bytes filled from bit 0.
    A last character may hold fewer than six bits of data; its unused high
    bits must be 0."""
    values = [ALPHABET_VALUE[c] for c in text]
    nbytes = len(values) * 6 // 8
    if (nbytes * 8 + 5) // 6 != len(values):
        raise BadData("%d characters do not make whole bytes" % len(values))
    out = bytearray()
    acc = 0
    bits = 0
    for v in values:
        acc |= v << bits
        bits += 6
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if acc:
        raise BadData("the last character's unused bits are not 0")
    return bytes(out[:nbytes])


def bit_length(v):
    return max(1, v.bit_length())


def decompress(data, window=WINDOW):
    """Decodes the LZ77 stream of a compressed initialiser: a 32-bit length,
    then tokens (a 0 bit and three literal bytes, or a 1 bit, a distance of
    bit_length(min(produced, window)) bits and an 8-bit count). Refuses a
    stream that ends inside a token, a distance outside the bytes produced
    and whole unused bytes after the last token."""
    total = len(data) * 8
    padded = data + b"\0" * 8
    pos = 0

    def read(n):
        nonlocal pos
        if pos + n > total:
            raise BadData("the stream ends inside a token at bit %d" % pos)
        i = pos >> 3
        v = (int.from_bytes(padded[i:i + 5], "little") >> (pos & 7)) & ((1 << n) - 1)
        pos += n
        return v

    length = read(32)
    if length > len(data) * 255:
        raise BadData("length %d cannot come from %d compressed bytes" % (length, len(data)))
    out = bytearray()
    slack = 0  # literal bits past the data the last token may carry
    while len(out) < length:
        if read(1) == 0:
            need = min(3, length - len(out))
            for _ in range(need):
                out.append(read(8))
            slack = (3 - need) * 8
        else:
            produced = len(out)
            distance = read(bit_length(min(produced, window)))
            count = read(8)
            if distance == 0 or distance > produced:
                raise BadData("a copy from distance %d after %d bytes" % (distance, produced))
            if distance > window:
                raise BadData("a copy from distance %d beyond the window %d" % (distance, window))
            count = min(count, length - produced)
            start = produced - distance
            if distance >= count:
                out += out[start:start + count]
            else:
                for k in range(count):
                    out.append(out[start + k])
            slack = 0
    left = total - pos
    if left >= slack + 8:
        raise BadData("%d unused bytes after the last token" % ((left - slack) // 8))
    return bytes(out)


# ---------------------------------------------------------------------------
# STAPL text
# ---------------------------------------------------------------------------

STATEMENTS = {
    "ACTION", "BOOLEAN", "CALL", "CRC", "DATA", "DRSCAN", "DRSTOP", "ENDDATA", "ENDPROC", "EXIT",
    "EXPORT", "FOR", "FREQUENCY", "GOTO", "IF", "INTEGER", "IRSCAN", "IRSTOP", "LET", "NEXT",
    "NOTE", "POP", "POSTDR", "POSTIR", "PREDR", "PREIR", "PRINT", "PROCEDURE", "PUSH", "RETURN",
    "STATE", "TRST", "WAIT",
}
# Statements that run: they stand inside a procedure.
EXECUTABLE = STATEMENTS - {"ACTION", "BOOLEAN", "CRC", "DATA", "ENDDATA", "ENDPROC", "INTEGER",
                           "NOTE", "PROCEDURE"}
STATES = {
    "RESET", "IDLE", "DRSELECT", "DRCAPTURE", "DRSHIFT", "DREXIT1", "DRPAUSE", "DREXIT2",
    "DRUPDATE", "IRSELECT", "IRCAPTURE", "IRSHIFT", "IREXIT1", "IRPAUSE", "IREXIT2", "IRUPDATE",
}
# Words that are never variables: parts of statements, states, functions.
RESERVED = STATEMENTS | STATES | {
    "THEN", "TO", "STEP", "CAPTURE", "COMPARE", "CYCLES", "USEC", "ON", "OFF", "Z", "ABSENT",
    "OPTIONAL", "RECOMMENDED", "USES", "ABS", "BOOL", "CEIL", "CHR$", "FLOOR", "INT", "LOG2", "SQRT",
}

TOKEN = re.compile(r"""
    (?P<space>[ \t\r\f\v]+)
  | (?P<newline>\n)
  | (?P<comment>'[^\n]*)
  | (?P<string>"[^"\n]*")
  | (?P<badstring>"[^\n]*)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*\$?)
  | (?P<number>[0-9]+)
  | (?P<hex>\$[0-9A-Fa-f \t\r\n]*)
  | (?P<bin>\#[01 \t\r\n]*)
  | (?P<aca>@[0-9A-Za-z_@ \t\r\n]*)
  | (?P<op>==|!=|<=|>=|&&|\|\||<<|>>|\.\.|[-=+*/%&|^~!<>()\[\],;:])
  | (?P<other>.)
""", re.VERBOSE | re.DOTALL)

WHITESPACE = str.maketrans("", "", " \t\r\n")


class Tok:
    __slots__ = ("kind", "text", "line")

    def __init__(self, kind, text, line):
        self.kind = kind
        self.text = text
        self.line = line

    def word(self):
        return self.text.upper() if self.kind == "ident" else None


def tokenize(body, problems):
    """The tokens of the text, grouped into statements (lists of tokens
    without the closing ";"). A statement still open at the end is returned
    with the others and reported."""
    statements = []
    current = []
    line = 1
    for m in TOKEN.finditer(body):
        kind = m.lastgroup
        text = m.group()
        if kind == "newline":
            line += 1
            continue
        if kind in ("space", "comment"):
            continue
        if kind == "badstring":
            problems.add(line, "string not closed on its line")
            kind = "string"
        if kind == "other":
            problems.add(line, "unexpected character %r" % text)
            continue
        if kind == "op" and text == ";":
            statements.append(current)
            current = []
        else:
            current.append(Tok(kind, text, line))
        line += text.count("\n") if kind in ("hex", "bin", "aca") else 0
    if current:
        problems.add(current[0].line, "statement without ';' at the end of the text")
        statements.append(current)
    return statements


def split_commas(tokens):
    """The comma-separated parts of a token list (brackets respected)."""
    parts = [[]]
    depth = 0
    for t in tokens:
        if t.kind == "op" and t.text in "([":
            depth += 1
        elif t.kind == "op" and t.text in ")]":
            depth -= 1
        if depth == 0 and t.kind == "op" and t.text == ",":
            parts.append([])
        else:
            parts[-1].append(t)
    return parts


class StaplChecker:
    def __init__(self, problems):
        self.p = problems
        self.declared = {}     # name (upper case) -> (kind, line)
        self.scope = {}        # variable (upper case) -> None (global) or (block kind, block name)
        self.procedures = {}   # name -> line
        self.data_blocks = {}  # name -> line
        self.actions = {}      # name -> line
        self.called = []       # (name, line, what)
        self.block = None      # ("PROCEDURE" | "DATA", name, line)
        self.block_uses = set()  # the USES list of the open procedure (upper case)
        self.labels = {}
        self.gotos = []
        self.loops = []
        self.body = []         # the open procedure's statements: (labels, tokens)
        self.bodies = []       # (procedure name, statements) of every procedure
        self.assigned = set()  # variables that some statement assigns (upper case)
        self.initial = {}      # integer scalars declared with a number: their value

    # -- identifiers ------------------------------------------------------

    def declare(self, tok, kind):
        name = tok.text.upper()
        if name in RESERVED:
            self.p.add(tok.line, "'%s' is a reserved word and cannot be declared" % tok.text)
            return
        if len(tok.text) > MAX_IDENTIFIER:
            self.p.add(tok.line, "identifier '%s' is longer than %d characters" % (tok.text, MAX_IDENTIFIER))
        if name in self.declared:
            what, line = self.declared[name]
            self.p.add(tok.line, "'%s' is declared again (%s on line %d)" % (tok.text, what, line))
            return
        self.declared[name] = (kind, tok.line)
        if kind in ("BOOLEAN", "INTEGER"):
            self.scope[name] = (self.block[0], self.block[1].upper()) if self.block else None

    def uses(self, tokens):
        """Every identifier of an expression must be a declared variable."""
        for t in tokens:
            if t.kind != "ident":
                continue
            name = t.text.upper()
            if name in STATEMENTS:
                self.p.add(t.line, "'%s' inside a statement (a missing ';'?)" % t.text)
                continue
            if name in RESERVED:
                continue
            entry = self.declared.get(name)
            if entry is None:
                self.p.add(t.line, "'%s' is used before it is declared" % t.text)
            elif entry[0] not in ("BOOLEAN", "INTEGER"):
                self.p.add(t.line, "'%s' is a %s, not a variable" % (t.text, entry[0].lower()))
            else:
                self.visible(t)
        self.balanced(tokens)

    def visible(self, tok):
        """A procedure sees the variables declared outside every block, its
        own, and those of the data blocks its USES list names."""
        if not self.block or self.block[0] != "PROCEDURE":
            return
        scope = self.scope.get(tok.text.upper())
        if scope is None or scope == ("PROCEDURE", self.block[1].upper()):
            return
        if scope[0] == "DATA":
            if scope[1] not in self.block_uses:
                self.p.add(tok.line, "'%s' of data block %s: procedure %s does not name %s in USES"
                           % (tok.text, scope[1], self.block[1], scope[1]))
        else:
            self.p.add(tok.line, "'%s' is a variable of procedure %s, not of %s"
                       % (tok.text, scope[1], self.block[1]))

    def balanced(self, tokens):
        stack = []
        pairs = {")": "(", "]": "["}
        for t in tokens:
            if t.kind != "op":
                continue
            if t.text in "([":
                stack.append(t.text)
            elif t.text in ")]":
                if not stack or stack.pop() != pairs[t.text]:
                    self.p.add(t.line, "unbalanced '%s'" % t.text)
                    return
        if stack:
            self.p.add(tokens[0].line, "unclosed '%s'" % stack[-1])

    # -- statements -------------------------------------------------------

    def statement(self, toks, inner=False):
        if not toks:
            return
        labels = []
        while len(toks) >= 2 and toks[0].kind == "ident" and toks[1].kind == "op" and toks[1].text == ":":
            self.label(toks[0])
            labels.append(toks[0].text.upper())
            toks = toks[2:]
        if not toks:
            return
        if not inner and self.block and self.block[0] == "PROCEDURE":
            self.body.append((labels, toks))
            self.note_assigned(toks)
        head = toks[0]
        word = head.word()
        if word not in STATEMENTS:
            entry = self.declared.get(head.text.upper()) if head.kind == "ident" else None
            if entry and entry[0] in ("BOOLEAN", "INTEGER") and len(toks) > 1 and toks[1].text in ("=", "["):
                word = "LET"  # an assignment without its keyword
                toks = [Tok("ident", "LET", head.line)] + toks
            else:
                self.p.add(head.line, "unknown statement '%s'" % head.text)
                return
        inside = self.block[0] if self.block else None
        if word in EXECUTABLE and inside != "PROCEDURE":
            self.p.add(head.line, "%s outside a procedure" % word)
        if inside == "DATA" and word in EXECUTABLE | {"NOTE", "ACTION"}:
            self.p.add(head.line, "%s inside the data block %s" % (word, self.block[1]))
        getattr(self, "s_" + word.lower(), self.s_generic)(toks[1:], head)

    def s_generic(self, rest, head):
        self.uses(rest)

    def s_return(self, rest, head):
        # Players without a RETURN statement refuse the whole file; a
        # procedure ends at its ENDPROC.
        self.p.add(head.line, "RETURN, which players may not know: leave the procedure at its end")

    def note_assigned(self, toks):
        """Keeps the variables a statement may change: a name before '='
        (LET, an assignment, FOR) and a POP target."""
        for i, t in enumerate(toks):
            if t.kind != "ident":
                continue
            after = toks[i + 1] if i + 1 < len(toks) else None
            if after is not None and after.kind == "op" and after.text == "=":
                self.assigned.add(t.text.upper())
            if t.word() == "POP" and after is not None and after.kind == "ident":
                self.assigned.add(after.text.upper())

    def label(self, tok):
        name = tok.text.upper()
        if self.block is None or self.block[0] != "PROCEDURE":
            self.p.add(tok.line, "label '%s' outside a procedure" % tok.text)
            return
        if name in self.labels:
            self.p.add(tok.line, "label '%s' again (line %d)" % (tok.text, self.labels[name]))
        self.labels[name] = tok.line

    def s_note(self, rest, head):
        if len(rest) != 2 or any(t.kind != "string" for t in rest):
            self.p.add(head.line, "NOTE needs a key text and a value text")
        if self.block:
            self.p.add(head.line, "NOTE inside %s %s" % (self.block[0], self.block[1]))

    def s_action(self, rest, head):
        if self.block:
            self.p.add(head.line, "ACTION inside %s %s" % (self.block[0], self.block[1]))
        if not rest or rest[0].kind != "ident":
            self.p.add(head.line, "ACTION without a name")
            return
        name = rest[0]
        if name.text.upper() in self.actions:
            self.p.add(name.line, "action '%s' again (line %d)" % (name.text, self.actions[name.text.upper()]))
        else:
            self.actions[name.text.upper()] = name.line
        i = 1
        if i < len(rest) and rest[i].kind == "string":
            i += 1
        if i >= len(rest) or rest[i].text != "=":
            self.p.add(head.line, "ACTION %s without '=' and its procedures" % name.text)
            return
        for part in split_commas(rest[i + 1:]):
            words = [t for t in part]
            if (not words or words[0].kind != "ident" or len(words) > 2
                    or (len(words) == 2 and words[1].word() not in ("OPTIONAL", "RECOMMENDED"))):
                self.p.add(head.line, "ACTION %s: malformed procedure list" % name.text)
                return
            self.called.append((words[0].text, words[0].line, "ACTION %s" % name.text))

    def open_block(self, kind, rest, head):
        if self.block:
            self.p.add(head.line, "%s inside %s %s" % (kind, self.block[0], self.block[1]))
            self.close_block(head.line)
        if not rest or rest[0].kind != "ident":
            self.p.add(head.line, "%s without a name" % kind)
            return None
        self.declare(rest[0], kind)
        self.block = (kind, rest[0].text, head.line)
        return rest[0]

    def close_block(self, line):
        if self.block and self.block[0] == "PROCEDURE":
            self.bodies.append((self.block[1], self.body))
            for name, where in self.gotos:
                if name.upper() not in self.labels:
                    self.p.add(where, "GOTO %s: no such label in procedure %s" % (name, self.block[1]))
            for var, where in self.loops:
                self.p.add(where, "FOR %s without NEXT" % var)
        self.block = None
        self.block_uses = set()
        self.labels = {}
        self.gotos = []
        self.loops = []
        self.body = []

    def s_procedure(self, rest, head):
        name = self.open_block("PROCEDURE", rest, head)
        if name is None:
            return
        self.procedures[name.text.upper()] = head.line
        if len(rest) > 1:
            if rest[1].word() != "USES" or len(rest) < 3:
                self.p.add(head.line, "PROCEDURE %s: malformed USES list" % name.text)
                return
            for part in split_commas(rest[2:]):
                if len(part) != 1 or part[0].kind != "ident":
                    self.p.add(head.line, "PROCEDURE %s: malformed USES list" % name.text)
                    return
                self.called.append((part[0].text, part[0].line, "USES of %s" % name.text))
                self.block_uses.add(part[0].text.upper())

    def s_data(self, rest, head):
        name = self.open_block("DATA", rest, head)
        if name is not None:
            self.data_blocks[name.text.upper()] = head.line
            if len(rest) > 1:
                self.p.add(head.line, "DATA %s: text after the name" % name.text)

    def end_block(self, kind, rest, head):
        if not self.block or self.block[0] != kind:
            self.p.add(head.line, "END%s without %s" % (kind[:4] if kind == "PROCEDURE" else kind, kind))
            return
        if rest:
            self.p.add(head.line, "text after %s" % head.text)
        self.close_block(head.line)

    def s_endproc(self, rest, head):
        self.end_block("PROCEDURE", rest, head)

    def s_enddata(self, rest, head):
        self.end_block("DATA", rest, head)

    def s_call(self, rest, head):
        if len(rest) != 1 or rest[0].kind != "ident":
            self.p.add(head.line, "CALL needs one procedure name")
            return
        self.called.append((rest[0].text, rest[0].line, "CALL"))
        # A procedure calls only what its USES list names.
        if self.block and self.block[0] == "PROCEDURE" and rest[0].text.upper() not in self.block_uses:
            self.p.add(rest[0].line, "CALL %s: not in the USES list of procedure %s" % (rest[0].text, self.block[1]))

    def s_goto(self, rest, head):
        if len(rest) != 1 or rest[0].kind != "ident":
            self.p.add(head.line, "GOTO needs one label")
            return
        self.gotos.append((rest[0].text, rest[0].line))

    def s_if(self, rest, head):
        then = next((i for i, t in enumerate(rest) if t.word() == "THEN"), None)
        if then is None or then == 0 or then == len(rest) - 1:
            self.p.add(head.line, "IF needs a condition, THEN and a statement")
            return
        self.uses(rest[:then])
        inner = rest[then + 1:]
        if inner[0].word() in ("IF", "FOR", "NEXT", "PROCEDURE", "ENDPROC", "DATA", "ENDDATA",
                               "BOOLEAN", "INTEGER", "NOTE", "ACTION", "CRC"):
            self.p.add(head.line, "IF ... THEN %s" % inner[0].text)
            return
        self.statement(inner, inner=True)

    def s_for(self, rest, head):
        if len(rest) < 4 or rest[0].kind != "ident" or rest[1].text != "=":
            self.p.add(head.line, "FOR needs a variable, '=', a start and TO")
            return
        if not any(t.word() == "TO" for t in rest):
            self.p.add(head.line, "FOR without TO")
        self.uses(rest)
        self.loops.append((rest[0].text, head.line))

    def s_next(self, rest, head):
        if len(rest) != 1 or rest[0].kind != "ident":
            self.p.add(head.line, "NEXT needs the loop variable")
            return
        if not self.loops or self.loops[-1][0].upper() != rest[0].text.upper():
            self.p.add(head.line, "NEXT %s does not close the innermost FOR" % rest[0].text)
            return
        self.loops.pop()

    def s_let(self, rest, head):
        eq = next((i for i, t in enumerate(rest) if t.text == "="), None)
        if eq is None or eq == 0 or rest[0].kind != "ident" or eq == len(rest) - 1:
            self.p.add(head.line, "LET needs a variable, '=' and a value")
            return
        self.uses(rest)

    # -- declarations and their initialisers --------------------------------

    def s_boolean(self, rest, head):
        self.declaration("BOOLEAN", rest, head)

    def s_integer(self, rest, head):
        self.declaration("INTEGER", rest, head)

    def declaration(self, kind, rest, head):
        if not rest or rest[0].kind != "ident":
            self.p.add(head.line, "%s without a name" % kind)
            return
        name = rest[0]
        i = 1
        size = None
        if i < len(rest) and rest[i].text == "[":
            if i + 2 >= len(rest) or rest[i + 1].kind != "number" or rest[i + 2].text != "]":
                self.p.add(head.line, "%s %s: the size must be a decimal number in brackets" % (kind, name.text))
                self.declare(name, kind)
                return
            size = int(rest[i + 1].text)
            if size < 1:
                self.p.add(head.line, "%s %s: size 0" % (kind, name.text))
            i += 3
        init = None
        if i < len(rest):
            if rest[i].text != "=" or i + 1 == len(rest):
                self.p.add(head.line, "%s %s: unexpected '%s'" % (kind, name.text, rest[i].text))
            else:
                init = rest[i + 1:]
        # The initialiser may not use the variable it declares.
        if init is not None:
            if size is None:
                self.scalar_value(kind, name, init)
                literal = linear(init)
                if kind == "INTEGER" and literal is not None and set(literal) == {""}:
                    self.initial[name.text.upper()] = literal[""]
            else:
                self.array_value(kind, name, size, init)
        self.declare(name, kind)

    def scalar_value(self, kind, name, init):
        if init[0].kind in ("hex", "bin", "aca"):
            self.p.add(name.line, "%s %s: an array initialiser for a scalar" % (kind, name.text))
            return
        self.uses(init)

    def array_value(self, kind, name, size, init):
        first = init[0]
        what = "%s %s[%d]" % (kind, name.text, size)
        if first.kind in ("hex", "bin", "aca"):
            if len(init) != 1:
                self.p.add(first.line, "%s: text after the initialiser" % what)
                return
            if kind != "BOOLEAN":
                self.p.add(first.line, "%s: %s form is for Boolean arrays" % (what, first.text[0]))
                return
            digits = first.text[1:].translate(WHITESPACE)
            if first.kind == "hex":
                self.hex_value(what, size, digits, first.line)
            elif first.kind == "bin":
                if len(digits) != size:
                    self.p.add(first.line, "%s: %d binary digits" % (what, len(digits)))
            else:
                self.compressed_value(what, size, digits, first.line)
            return
        parts = split_commas(init)
        if any(not part for part in parts):
            self.p.add(first.line, "%s: an empty value in the list" % what)
            return
        if len(parts) != size:
            self.p.add(first.line, "%s: %d values" % (what, len(parts)))
        self.uses(init)

    def hex_value(self, what, size, digits, line):
        need = (size + 3) // 4
        if len(digits) != need:
            self.p.add(line, "%s: %d hexadecimal digits, %d needed" % (what, len(digits), need))
            return
        top = size % 4
        if top and int(digits[0], 16) >> top:
            self.p.add(line, "%s: first digit %s holds more than %d bits" % (what, digits[0], top))

    def compressed_value(self, what, size, text, line):
        try:
            data = decompress(alphabet_to_bytes(text))
        except BadData as e:
            self.p.add(line, "%s: compressed data: %s" % (what, e))
            return
        need = (size + 7) // 8
        if len(data) != need:
            self.p.add(line, "%s: compressed data of %d bytes, %d needed" % (what, len(data), need))

    # -- the whole text ---------------------------------------------------

    def finish(self, line):
        if self.block:
            self.p.add(self.block[2], "%s %s is not closed" % (self.block[0], self.block[1]))
            self.close_block(line)
        # Integer variables that nothing assigns keep the number they are
        # declared with: a loop bound of them is known.
        known = {name: (v, v) for name, v in self.initial.items() if name not in self.assigned}
        for name, body in self.bodies:
            check_loops(name, body, known, self.p)
        for name, where, what in self.called:
            key = name.upper()
            if what.startswith("USES"):
                if key not in self.data_blocks and key not in self.procedures:
                    self.p.add(where, "%s: no block '%s'" % (what, name))
            elif key not in self.procedures:
                self.p.add(where, "%s: no procedure '%s'" % (what, name))


# ---------------------------------------------------------------------------
# Loops whose end can lie before their start
# ---------------------------------------------------------------------------
#
# Players differ on a FOR whose end lies before its start: some run it no
# time, some once. A loop whose end is not provably at or past its start
# must be guarded: IF (condition) THEN GOTO label; right before the FOR
# (one or more such lines), the label on a statement after the loop's
# NEXT, and the condition false only where the loop runs at least once.
# The proof works on sums of terms: an integer, or a number times a
# variable, an element or any other part of an expression taken as a
# whole; bounds of terms come from variables that keep their declared
# number (or from --at-least).

def linear(toks):
    """The tokens of an integer expression as a sum {term text: factor},
    the number under "", or None for tokens that make no expression."""
    if not toks:
        return None
    parser = _Linear(toks)
    try:
        value = parser.sum()
    except ValueError:
        return {_text(toks): 1}
    if parser.i != len(toks):
        return {_text(toks): 1}
    return value


def _text(toks):
    return "".join(t.text.upper() for t in toks)


def _add(a, b, factor=1):
    out = dict(a)
    for k, v in b.items():
        out[k] = out.get(k, 0) + factor * v
        if out[k] == 0 and k != "":
            del out[k]
    out.setdefault("", 0)
    return out


class _Linear:
    def __init__(self, toks):
        self.toks = toks
        self.i = 0

    def peek(self):
        return self.toks[self.i] if self.i < len(self.toks) else None

    def op(self, *texts):
        t = self.peek()
        return t is not None and t.kind == "op" and t.text in texts

    def sum(self):
        value = self.product()
        while self.op("+", "-"):
            sign = 1 if self.toks[self.i].text == "+" else -1
            self.i += 1
            value = _add(value, self.product(), sign)
        return value

    def product(self):
        start = self.i
        value = self.unary()
        while self.op("*"):
            self.i += 1
            other = self.unary()
            if set(value) == {""}:
                value = {k: v * value[""] for k, v in other.items()}
            elif set(other) == {""}:
                value = {k: v * other[""] for k, v in value.items()}
            else:
                value = {_text(self.toks[start:self.i]): 1, "": 0}
        return value

    def unary(self):
        if self.op("-"):
            self.i += 1
            return {k: -v for k, v in self.unary().items()}
        return self.primary()

    def group(self, open_text, close_text):
        """The index just past the bracket closing the one at self.i."""
        depth = 0
        for j in range(self.i, len(self.toks)):
            t = self.toks[j]
            if t.kind == "op" and t.text in ("(", "["):
                depth += 1
            elif t.kind == "op" and t.text in (")", "]"):
                depth -= 1
                if depth == 0:
                    return j + 1
        raise ValueError("unclosed bracket")

    def primary(self):
        t = self.peek()
        if t is None:
            raise ValueError("no value")
        if t.kind == "number":
            self.i += 1
            return {"": int(t.text)}
        if t.kind == "op" and t.text == "(":
            end = self.group("(", ")")
            inner = linear(self.toks[self.i + 1:end - 1])
            self.i = end
            if inner is None:
                raise ValueError("empty brackets")
            return _add({"": 0}, inner)
        if t.kind == "ident":
            start = self.i
            self.i += 1
            if self.op("[", "("):
                self.i = self.group("[", "]")
            return {_text(self.toks[start:self.i]): 1, "": 0}
        raise ValueError("not a sum")


def _strip(toks):
    """The tokens without brackets around all of them."""
    while len(toks) >= 2 and toks[0].text == "(" and toks[-1].text == ")":
        depth = 0
        for j, t in enumerate(toks):
            if t.kind == "op" and t.text in ("(", "["):
                depth += 1
            elif t.kind == "op" and t.text in (")", "]"):
                depth -= 1
                if depth == 0 and j != len(toks) - 1:
                    return toks
        toks = toks[1:-1]
    return toks


def _split_top(toks, text):
    parts = [[]]
    depth = 0
    for t in toks:
        if t.kind == "op" and t.text in ("(", "["):
            depth += 1
        elif t.kind == "op" and t.text in (")", "]"):
            depth -= 1
        if depth == 0 and t.kind == "op" and t.text == text:
            parts.append([])
        else:
            parts[-1].append(t)
    return parts


def facts_when_false(cond):
    """What holds when an IF condition is false, as (sum, k): sum >= k.
    A condition joined by || is false when every part is."""
    facts = []
    for part in _split_top(_strip(cond), "||"):
        part = _strip(part)
        for op in ("<=", ">=", "<", ">"):
            sides = _split_top(part, op)
            if len(sides) != 2:
                continue
            left, right = linear(sides[0]), linear(sides[1])
            if left is None or right is None:
                break
            # not (l < r): l - r >= 0; not (l <= r): l - r >= 1; and the mirror.
            if op in ("<", "<="):
                facts.append((_add(left, right, -1), 0 if op == "<" else 1))
            else:
                facts.append((_add(right, left, -1), 0 if op == ">" else 1))
            break
    return facts


def lowest(value, known):
    """The least value of a sum, or None when a term is not bounded."""
    total = value.get("", 0)
    for term, factor in value.items():
        if term == "":
            continue
        low, high = known.get(term, (None, None))
        bound = low if factor > 0 else high
        if bound is None:
            return None
        total += factor * bound
    return total


def loop_runs(for_toks, guards, known):
    """Whether the loop FOR v = a TO b [STEP s] provably runs at least once:
    b - a >= 0 (a - b for a negative step) from the terms' bounds, or from
    a guard that skips the loop, where the guard is false."""
    rest = for_toks[1:]
    to = next((i for i, t in enumerate(rest) if t.word() == "TO"), None)
    step = next((i for i, t in enumerate(rest) if t.word() == "STEP"), None)
    if to is None or len(rest) < 3:
        return True  # reported as malformed elsewhere
    start = linear(rest[2:to])
    end = linear(rest[to + 1:step if step is not None else len(rest)])
    by = linear(rest[step + 1:]) if step is not None else {"": 1}
    if start is None or end is None or by is None:
        return True
    if set(by) != {""} or by[""] == 0:
        return False
    span = _add(end, start, -1) if by[""] > 0 else _add(start, end, -1)
    low = lowest(span, known)
    if low is not None and low >= 0:
        return True
    for fact, k in guards:
        low = lowest(_add(span, fact, -1), known)
        if low is not None and low + k >= 0:
            return True
    return False


def check_loops(name, body, known, problems):
    """Reports every FOR of a procedure's statements that may run no time
    and is not guarded (see above)."""
    where = {}
    for i, (labels, _) in enumerate(body):
        for label in labels:
            where.setdefault(label, []).append(i)
    opened = []
    ends = {}
    for i, (_, toks) in enumerate(body):
        word = toks[0].word()
        if word == "FOR":
            opened.append(i)
        elif word == "NEXT" and opened:
            ends[opened.pop()] = i
    for i, end in sorted(ends.items()):
        toks = body[i][1]
        guards = []
        j = i - 1
        while j >= 0:
            g = body[j][1]
            then = next((k for k, t in enumerate(g) if t.word() == "THEN"), None)
            if (g[0].word() != "IF" or then is None or len(g) != then + 3 or g[then + 1].word() != "GOTO"
                    or g[then + 2].kind != "ident"):
                break
            if any(at > end for at in where.get(g[then + 2].text.upper(), [])):
                guards.extend(facts_when_false(g[1:then]))
            j -= 1
        if not loop_runs(toks, guards, known):
            problems.add(toks[0].line, "FOR %s in procedure %s may run no time, which players read apart: guard it "
                         "with IF (...) THEN GOTO a label after its NEXT" % (toks[1].text, name))


def check_template(data, known, problems):
    """The procedures of a template of the STAPL writer, every region
    taken (its control lines, which start with '#', left out): no RETURN
    and no loop that may run no time unguarded. A template's variables come
    from the sections the writer generates, so only the bounds `known`
    names are known."""
    text = "\n".join("" if line.startswith("#") else line for line in data.decode("latin-1").split("\n"))
    bodies = []
    name, body = None, None
    for toks in tokenize(text, problems):
        labels = []
        while len(toks) >= 2 and toks[0].kind == "ident" and toks[1].kind == "op" and toks[1].text == ":":
            labels.append(toks[0].text.upper())
            toks = toks[2:]
        if not toks:
            continue
        word = toks[0].word()
        if word == "PROCEDURE":
            if body is not None:
                bodies.append((name, body))
            name, body = toks[1].text if len(toks) > 1 else "?", []
        elif word == "ENDPROC":
            if body is not None:
                bodies.append((name, body))
            name, body = None, None
        elif body is not None:
            body.append((labels, toks))
            then = next((k for k, t in enumerate(toks) if t.word() == "THEN"), None)
            if word == "RETURN" or (word == "IF" and then is not None and then + 1 < len(toks)
                                    and toks[then + 1].word() == "RETURN"):
                problems.add(toks[0].line, "RETURN, which players may not know: leave the procedure at its end")
    if body is not None:
        bodies.append((name, body))
    for name, body in bodies:
        check_loops(name, body, known, problems)


def at_least(text):
    """--at-least NAME=N,...: lower bounds of template variables."""
    known = {}
    for part in filter(None, text.split(",")):
        m = re.fullmatch(r"\s*([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(-?\d+)\s*", part)
        if not m:
            raise argparse.ArgumentTypeError("takes NAME=N pairs separated by commas")
        known[m.group(1).upper()] = (int(m.group(2)), None)
    return known


CRC_LINE = re.compile(rb"CRC ([0-9A-F]{4});\n\Z")


def check_stapl(data, problems):
    start = data.rfind(b"\n", 0, len(data) - 1) + 1 if data else 0
    m = CRC_LINE.match(data, start)
    if not m:
        problems.add(data.count(b"\n") or 1, "the last line is not \"CRC hhhh;\" with a line feed")
        body = data
    else:
        body = data[:start]
        stored = int(m.group(1), 16)
        computed = X25(body)
        if stored != computed:
            problems.add(data.count(b"\n"), "CRC %04X, the text before it gives %04X" % (stored, computed))
    text = body.decode("latin-1")
    if "\r" in text:
        for number, line in enumerate(text.split("\n"), 1):
            if "\r" in line:
                problems.add(number, "carriage return in the line")
    checker = StaplChecker(problems)
    for toks in tokenize(text, problems):
        if toks and toks[0].word() == "CRC":
            problems.add(toks[0].line, "a CRC statement before the last line")
            continue
        checker.statement(toks)
    checker.finish(text.count("\n") + 1)


# ---------------------------------------------------------------------------
# IEEE 1532 data
# ---------------------------------------------------------------------------

ISC_TOKEN = re.compile(r"""
    (?P<space>[ \t\r\n]+)
  | (?P<comment>--[^\n]*)
  | (?P<string>"[^"\n]*")
  | (?P<word>[A-Za-z0-9_.+-]+)
  | (?P<op>[(),])
  | (?P<other>.)
""", re.VERBOSE | re.DOTALL)

REPEAT_AFTER = 32      # words in INITIALIZE before a REPEAT block
MAX_LAYOUTS = 4096     # readings of the array words kept at once


def hex_widths(digits, value):
    """The bit counts a word written in `digits` hexadecimal digits can have:
    a leading part byte takes one digit up to 4 bits and two above."""
    if digits == 0:
        return [0]
    full, odd = divmod(digits, 2)
    if odd:
        widths = [8 * full + k for k in (1, 2, 3, 4)]
    else:
        widths = [8 * full] + [8 * (full - 1) + k for k in (5, 6, 7)]
    return [w for w in widths if value >> w == 0]


def crc1532_bits(crc, value, nbits):
    """The array block's CRC over nbits of value, lowest bit first, a bit
    at a time: each bit goes in at the bottom of the register as its top
    bit leaves, which brings in the polynomial."""
    for i in range(nbits):
        top = crc & 0x80000000
        crc = ((crc << 1) & 0xFFFFFFFF) ^ ((value >> i) & 1)
        if top:
            crc ^= 0x04C11DB7
    return crc


# Eight steps of crc1532_bits: the eight bits that go in stay in the low
# byte, so what the polynomial brings in depends on the top byte alone
# (CRC1532_TABLE, from eight steps of that byte with zeros going in), and
# the bits arrive in that byte in reverse order (BYTE_REVERSED).
CRC1532_TABLE = [crc1532_bits(top << 24, 0, 8) for top in range(256)]
BYTE_REVERSED = bytes(int("{:08b}".format(b)[::-1], 2) for b in range(256))


def crc1532(crc, value, nbits):
    """The array block's CRC over nbits of value, lowest bit first: whole
    bytes through the table, the bits left a bit at a time."""
    whole = nbits >> 3
    if whole:
        data = (value & ((1 << (8 * whole)) - 1)).to_bytes(whole, "little").translate(BYTE_REVERSED)
        table = CRC1532_TABLE
        for byte in data:
            crc = table[crc >> 24] ^ ((crc << 8) & 0xFFFFFFFF) ^ byte
    if nbits & 7:
        crc = crc1532_bits(crc, value >> (8 * whole), nbits & 7)
    return crc


class WordLayouts:
    """The array block's words as items between commas. A word is one item,
    or, when it holds user-code bits, an odd number of items: the bits above
    the highest user-code run, each run followed by the bits down to the
    next run, and the bits below the lowest run; runs are left out of the
    CRC. The widths are only known to within a hex digit, so every reading
    that makes whole words is followed, keeping the set of CRCs."""

    def __init__(self, width, clear=0):
        self.width = width
        self.clear = clear  # word bits the CRC takes as 0

    def word_readings(self, items, i):
        """(next item, list of (value, bits) data pieces lowest first) for
        each way the items from i on make one word."""
        w = self.width
        val, dig = items[i]
        if w in hex_widths(dig, val):
            yield i + 1, [(val & ~self.clear, w)]
        # A word in 2M+1 pieces; walk forwards keeping (bits, pieces).
        partial = [(0, [])]
        for j in range(i, len(items)):
            val, dig = items[j]
            is_run = (j - i) % 2 == 1
            nxt = []
            for used, pieces in partial:
                for b in hex_widths(dig, val):
                    if is_run and b == 0:
                        continue
                    if used + b > w:
                        continue
                    nxt.append((used + b, pieces if is_run else pieces + [(val, b, used)]))
            if len(nxt) > MAX_LAYOUTS:
                raise BadData("too many readings of the array words")
            partial = nxt
            if not partial:
                return
            if not is_run and j > i:
                for used, pieces in partial:
                    if used == w:
                        # A piece's lowest bit is word bit w - above - bits.
                        yield j + 1, [(v & ~(self.clear >> (w - above - b)), b)
                                      for v, b, above in reversed(pieces)]

    def crcs(self, items, states):
        """Follows the words of items from each state (crc, words); returns
        the states after the last item."""
        reach = {0: set(states)}
        for i in range(len(items)):
            here = reach.pop(i, None)
            if not here:
                continue
            for nxt, pieces in self.word_readings(items, i):
                target = reach.setdefault(nxt, set())
                for crc, words in here:
                    for val, bits in pieces:
                        crc = crc1532(crc, val, bits)
                    target.add((crc, min(words + 1, REPEAT_AFTER + 1)))
                if len(target) > MAX_LAYOUTS:
                    raise BadData("too many readings of the array words")
        return reach.get(len(items), set())


class IscParser:
    def __init__(self, text, problems):
        self.p = problems
        self.toks = []
        line = 1
        for m in ISC_TOKEN.finditer(text):
            kind = m.lastgroup
            if kind == "other":
                problems.add(line, "unexpected character %r" % m.group())
            elif kind not in ("space", "comment"):
                self.toks.append((kind, m.group(), line, m.start()))
            line += m.group().count("\n")
        self.i = 0

    def peek(self):
        return self.toks[self.i] if self.i < len(self.toks) else ("end", "", 0, -1)

    def expect(self, text):
        kind, got, line, _ = self.peek()
        if got.upper() != text.upper() or kind == "string":
            raise BadData("'%s' where %s belongs" % (got or "the end", text), line)
        self.i += 1
        return line

    def word(self, what):
        kind, got, line, _ = self.peek()
        if kind != "word":
            raise BadData("'%s' where %s belongs" % (got or "the end", what), line)
        self.i += 1
        return got

    def skip_line(self, line):
        while self.peek()[2] == line and self.peek()[1] != ")":
            self.i += 1

    def items(self, text):
        """Comma-separated hexadecimal items up to the closing ')'."""
        items = []
        start = self.peek()[3]
        while self.peek()[1] != ")" and self.peek()[0] != "end":
            self.i += 1
        end = self.peek()[3]
        if end < 0:
            raise BadData("the array block is not closed")
        raw = text[start:end] if start >= 0 and start <= end else ""
        if raw.strip() == "":
            return []
        line = text.count("\n", 0, start) + 1
        for piece in raw.split(","):
            digits = piece.translate(WHITESPACE)
            if not re.fullmatch(r"[0-9A-F]*", digits):
                raise BadData("array item '%s' is not upper-case hexadecimal" % digits[:20], line)
            items.append((int(digits, 16) if digits else 0, len(digits)))
            line += piece.count("\n")
        return items


def check_isc(data, width, clear, problems):
    text = data.decode("latin-1")
    m = re.search(r"\n([0-9A-F]{4})\Z", text)
    if not m:
        problems.add(text.count("\n") + 1, "the last line is not a four-digit CRC")
        body = text
    else:
        body = text[:m.start()]
        covered = body[:body.rfind("\n") + 1] if "\n" in body else ""
        computed = X25(covered.replace("\n", "").encode("latin-1"))
        if int(m.group(1), 16) != computed:
            problems.add(text.count("\n") + 1, "file CRC %s, the lines before it give %04X" % (m.group(1), computed))
        if body[body.rfind("\n") + 1:] != ")":
            problems.add(body.count("\n") + 1, "the line before the CRC is not ')'")
    parser = IscParser(body, problems)
    try:
        parse_isc(parser, body, width, clear, problems)
    except BadData as e:
        problems.add(e.line, str(e))


def parse_isc(ps, text, width, clear, problems):
    ps.expect("IEEE_1532_DATA")
    ps.expect("(")
    ps.expect("Header")
    ps.expect("(")
    seen = set()
    while ps.peek()[1] != ")":
        kind, name, line, _ = ps.peek()
        ps.word("a header keyword")
        if name in seen:
            problems.add(line, "%s again in the header" % name)
        seen.add(name)
        if name == "STD_Version":
            if ps.word("the version") != "STD_1532_2001":
                problems.add(line, "STD_Version is not STD_1532_2001")
        elif name == "Creation_Date":
            if not re.fullmatch(r"\d{8}\.\d{4}", ps.word("the date")):
                problems.add(line, "Creation_Date is not YYYYMMDD.HHMM")
        elif name == "Creator":
            if ps.peek()[0] != "string":
                problems.add(line, "Creator without its quoted text")
            else:
                ps.i += 1
        elif name == "Entity":
            ps.word("the entity name")
        else:
            problems.add(line, "unknown header keyword '%s'" % name)
            ps.skip_line(line)
    for need in ("STD_Version", "Entity"):
        if need not in seen:
            problems.add(0, "the header has no %s" % need)
    ps.expect(")")

    ps.expect("DATA")
    ps.word("the block name")
    ps.expect("(")
    ps.expect("INITIALIZE")
    ps.expect("(")
    first = ps.items(text)
    ps.expect(")")
    repeat = None
    if ps.peek()[1].upper() == "REPEAT":
        ps.i += 1
        ps.expect("(")
        repeat = ps.items(text)
        ps.expect(")")
    crc_line = ps.expect("DATA_CRC")
    ps.expect("(")
    stored = ps.word("the data CRC")
    ps.expect(")")
    ps.expect(")")
    ps.expect(",")

    ps.expect("DATA")
    if ps.word("usercode").lower() != "usercode":
        problems.add(0, "the second block is not 'usercode'")
    ps.expect("(")
    ps.expect("INITIALIZE")
    ps.expect("(")
    line = ps.peek()[2]
    if not re.fullmatch(r"[0-9A-F]{8}", ps.word("the user code")):
        problems.add(line, "the user code is not eight hexadecimal digits")
    ps.expect(")")
    ps.expect(")")
    ps.expect(")")
    if ps.peek()[0] != "end":
        problems.add(ps.peek()[2], "text after the closing ')'")

    if not re.fullmatch(r"[0-9A-F]{8}", stored):
        problems.add(crc_line, "DATA_CRC '%s' is not eight hexadecimal digits" % stored)
        return
    check_data_crc(first, repeat, int(stored, 16), width, clear, crc_line, problems)


SMALL_ARRAY = 64  # items; below it every width is tried when the common ones fail


def data_crc_readings(first, repeat, widths, clear, skip_crowded=False):
    """(width, CRC) of every reading of the array words as whole words of
    one of the widths; a width with too many readings is skipped or
    refused."""
    found = []
    for w in widths:
        layouts = WordLayouts(w, clear)
        try:
            after = layouts.crcs(first, {(0, 0)})
        except BadData:
            if skip_crowded:
                continue
            raise
        if repeat is not None:
            after = {(c, 0) for c, n in after if n == REPEAT_AFTER}
            after = layouts.crcs(repeat, after)
        else:
            after = {(c, n) for c, n in after if n < REPEAT_AFTER}
        found.extend((w, c) for c in sorted({c for c, _ in after}))
    return found


def check_data_crc(first, repeat, stored, width, clear, line, problems):
    items = first + (repeat or [])
    if width:
        widths = [width]
    else:
        # Most items are whole words: their digit count leaves four widths.
        lengths = [d for _, d in items]
        common = max(set(lengths), key=lengths.count) if lengths else 0
        widths = [w for w in range(1, 4 * common + 1) if len_digits(w) == common] or [1]
    try:
        found = data_crc_readings(first, repeat, widths, clear)
        if not found and not width and repeat is None and len(items) <= SMALL_ARRAY:
            # A few words split around their user-code bits: any width that
            # holds the widest item.
            narrowest = max(min(hex_widths(d, v)) for v, d in items) if items else 1
            others = [w for w in range(max(1, narrowest), 4 * sum(d for _, d in items) + 1) if w not in widths]
            found = data_crc_readings(first, repeat, others, clear, skip_crowded=True)
    except BadData as e:
        problems.add(line, "DATA_CRC not checked: %s" % e)
        return
    if any(c == stored for _, c in found):
        return
    if not found:
        problems.add(line, "the array words do not make whole words of %s bits%s"
                     % ("/".join(str(w) for w in widths),
                        "" if repeat is None else " (%d before REPEAT)" % REPEAT_AFTER))
    elif len(found) == 1:
        problems.add(line, "DATA_CRC %08X, the array words give %08X" % (stored, found[0][1]))
    else:
        shown = ", ".join("%08X (%d-bit words)" % (c, w) for w, c in found[:8])
        problems.add(line, "DATA_CRC %08X, the array words give %s%s"
                     % (stored, shown, ", ..." if len(found) > 8 else ""))


def len_digits(bits):
    """Hexadecimal digits of a word of this many bits."""
    full, part = divmod(bits, 8)
    return 2 * full + (2 if part > 4 else 1 if part else 0)


# ---------------------------------------------------------------------------

JBC_HEADER = {0: 52, 1: 68}


def be32(data, at):
    if at + 4 > len(data):
        raise BadData("a header or table word at byte %d past the end" % at)
    return int.from_bytes(data[at:at + 4], "big")


def c_text(data, at, end):
    """The NUL-terminated text at `at`, which must end before `end`."""
    stop = data.find(b"\0", at, end)
    if at >= end or stop < 0:
        raise BadData("a text at byte %d runs past its table" % at)
    return data[at:stop].decode("latin-1")


def decode_jbc(data, sizes=None):
    """The notes, actions and symbols of a byte-code file, read from its
    header's table offsets (version 0 or 1; version 1 has two more header
    words, an action table and 13-byte symbol entries). A symbol is
    (name, kind, value): "boolean" or "integer" with its scalar value,
    "booleans" with the array's bytes (bit i in bit i % 8 of byte i // 8,
    bits past the size 0) and "integers" with the list of its elements.
    Array data are read as the attribute byte says: little-endian words
    (0x0C), big-endian words (0x08), the compressed stream (0x0E, the
    window 8192 for version 0 and 8191 for version 1) or big-endian integer
    words (0x1C). BadData when a table or datum lies outside the file.
    `sizes`, when given, receives each array symbol's declared size (bits
    or elements) by name."""
    if len(data) < 53 or data[:3] != b"JAM" or data[3] not in (0, 1):
        raise BadData("no byte-code header (\"JAM\" and version 0 or 1)")
    version = data[3]
    d = 8 * version
    if len(data) < JBC_HEADER[version] + 2:
        raise BadData("%d bytes: shorter than the header" % len(data))
    strings, note_strings, note_table = be32(data, 4 + d), be32(data, 8 + d), be32(data, 12 + d)
    symbol_table, data_section, crc_at = be32(data, 16 + d), be32(data, 20 + d), be32(data, 32 + d)
    notes_n, symbols_n = be32(data, 44 + 2 * d), be32(data, 48 + 2 * d)
    if not strings <= note_strings <= note_table <= len(data) or crc_at + 2 != len(data) \
            or not symbol_table <= data_section <= crc_at:
        raise BadData("its table offsets are not in order within the file")
    notes = []
    for i in range(notes_n):
        at = note_table + 8 * i
        key, value = be32(data, at), be32(data, at + 4)
        notes.append((c_text(data, note_strings + key, note_table), c_text(data, note_strings + value, note_table)))
    actions = []
    if version == 1:
        action_table, actions_n = be32(data, 4), be32(data, 48)
        for i in range(actions_n):
            actions.append(c_text(data, strings + be32(data, action_table + 12 * i), note_strings))
    entry = 13 if version == 1 else 11
    if symbol_table + entry * symbols_n > data_section:
        raise BadData("%d symbols do not fit before the data section" % symbols_n)
    symbols = []
    for i in range(symbols_n):
        at = symbol_table + entry * i
        attr = data[at]
        if version == 1:
            name_at, value, size = be32(data, at + 1), be32(data, at + 5), be32(data, at + 9)
        else:
            name_at, value, size = int.from_bytes(data[at + 1:at + 3], "big"), be32(data, at + 3), be32(data, at + 7)
        name = c_text(data, strings + name_at, note_strings)
        if sizes is not None and attr & 0x08:
            sizes[name] = size
        if not attr & 0x08:
            symbols.append((name, "integer" if attr & 0x10 else "boolean", value))
            continue
        start = data_section + value

        def area(n):
            if start + n > crc_at:
                raise BadData("the data of %s run past the data section" % name)
            return data[start:start + n]

        if attr & 0x1E == 0x0E:
            stream = area(size)
            symbols.append((name, "booleans", Packed(stream, 8191 if version == 1 else 8192)))
        elif attr & 0x1C in (0x0C, 0x08):
            words = area((size + 31) // 32 * 4)
            if attr & 0x1C == 0x08:
                words = b"".join(words[k:k + 4][::-1] for k in range(0, len(words), 4))
            raw = bytearray(words[:(size + 7) // 8])
            if size % 8 and raw:
                raw[-1] &= (1 << (size % 8)) - 1
            symbols.append((name, "booleans", bytes(raw)))
        elif attr & 0x1C == 0x1C:
            words = area(4 * size)
            symbols.append((name, "integers", [int.from_bytes(words[k:k + 4], "big") for k in range(0, 4 * size, 4)]))
        else:
            raise BadData("symbol %s has the attributes %02X of no kind" % (name, attr))
    return notes, actions, symbols


class Packed:
    """A compressed Boolean array, decoded when first compared: two equal
    streams of one window hold equal data without decoding (the STAPL
    text's "@" form and byte code compress alike). `bits`: the array's
    size, past which decoded bits are 0 (None: the stream's whole bytes)."""

    def __init__(self, stream, window, bits=None):
        self.stream, self.window, self.bits, self.raw = bytes(stream), window, bits, None

    def data(self):
        if self.raw is None:
            raw = bytearray(decompress(self.stream, self.window))
            if self.bits is not None:
                need = (self.bits + 7) // 8
                raw = raw[:need] + bytearray(max(0, need - len(raw)))
                if self.bits % 8 and raw:
                    raw[-1] &= (1 << (self.bits % 8)) - 1
            self.raw = bytes(raw)
        return self.raw


def same_value(a, b):
    """Whether two declared values are equal, a compressed array by its
    stream where both are compressed alike, else by its data."""
    if isinstance(a, Packed) and isinstance(b, Packed) and a.stream == b.stream and a.window == b.window:
        return True
    a, b = (v.data() if isinstance(v, Packed) else v for v in (a, b))
    return a == b


STATEMENT = re.compile(r'"[^"\n]*"|\'[^\n]*|;|[^"\';]+')
DECLARATION = re.compile(r"(?:\w+\s*:\s*)?(BOOLEAN|INTEGER)\s+(\w+)\s*(?:\[\s*(\d+)\s*\])?\s*(?:=\s*(.*))?\Z",
                         re.I | re.S)


def text_declarations(text):
    """Every BOOLEAN and INTEGER declaration of a STAPL text, in text order,
    as byte code holds it: (name, kind, value) as decode_jbc gives them.
    Comments are left out; a declaration counts wherever it stands."""
    out = []
    statement = []
    for m in STATEMENT.finditer(text):
        piece = m.group(0)
        if piece.startswith("'"):
            continue
        if piece != ";":
            statement.append(piece)
            continue
        decl = DECLARATION.match("".join(statement).strip())
        statement = []
        if not decl:
            continue
        kind, name, size, init = decl.group(1).upper(), decl.group(2), decl.group(3), decl.group(4)
        init = (init or "").strip()
        if size is None:
            value = int(init, 0) if init else 0
            if kind == "BOOLEAN":
                out.append((name, "boolean", 1 if value else 0))
            else:
                out.append((name, "integer", value & 0xFFFFFFFF))
            continue
        n = int(size)
        if kind == "INTEGER":
            values = [int(v, 0) & 0xFFFFFFFF for v in init.split(",")] if init else []
            out.append((name, "integers", values + [0] * (n - len(values))))
            continue
        packed = init.translate(WHITESPACE)
        value = 0
        if not packed:
            pass
        elif packed[0] == "@":
            out.append((name, "booleans", Packed(alphabet_to_bytes(packed[1:]), WINDOW, n)))
            continue
        elif packed[0] == "$" or packed[:3].upper() == "HEX":
            value = int(packed[1:] if packed[0] == "$" else packed[3:], 16)
        elif packed[:3].upper() == "BIN" or packed[0] == "#":
            value = int(packed[1:] if packed[0] == "#" else packed[3:], 2)
        else:
            for i, v in enumerate(packed.split(",")):
                if int(v, 0):
                    value |= 1 << i
        value &= (1 << n) - 1
        out.append((name, "booleans", value.to_bytes((n + 7) // 8, "little")))
    return out


def check_jbc(data, text, problems):
    if len(data) < 6 or data[:3] != b"JAM" or data[3] not in (0, 1):
        problems.add(0, "no byte-code header (\"JAM\" and version 0 or 1)")
        return
    crc = crcmod.predefined.mkCrcFun("x-25")(data[:-2])
    stored = (data[-2] << 8) | data[-1]
    if crc != stored:
        problems.add(0, "byte-code CRC %04X, the bytes give %04X" % (stored, crc))
    try:
        notes, actions, symbols = decode_jbc(data)
        for _, _, value in symbols:
            if isinstance(value, Packed) and text is None:
                value.data()
    except BadData as e:
        problems.add(0, "the byte code cannot be decoded: %s" % e)
        return
    if text is None:
        return
    source = text.decode("latin-1")
    want_notes = re.findall(r'^NOTE "([^"]*)" "([^"]*)";', source, re.M)
    if notes != want_notes:
        problems.add(0, "its notes are not the text's (%d notes where the text has %d)"
                     % (len(notes), len(want_notes)))
    want_actions = re.findall(r"^ACTION (\w+)", source, re.M)
    if data[3] == 1 and actions != want_actions:
        problems.add(0, "its actions %s are not the text's %s" % (" ".join(actions), " ".join(want_actions)))
    try:
        declared = text_declarations(source)
    except (BadData, ValueError) as e:
        problems.add(0, "the text's declarations cannot be read: %s" % e)
        return
    if len(declared) != len(symbols):
        problems.add(0, "%d symbols where the text declares %d" % (len(symbols), len(declared)))
    for (name, kind, value), (got_name, got_kind, got) in zip(declared, symbols):
        if name.upper() != got_name.upper() or kind != got_kind:
            problems.add(0, "symbol %s (%s) where the text declares %s (%s)" % (got_name, got_kind, name, kind))
            continue
        try:
            same = same_value(value, got)
        except BadData as e:
            problems.add(0, "the data of %s cannot be decoded: %s" % (name, e))
            continue
        if not same:
            if kind == "booleans":
                value, got = (v.data() if isinstance(v, Packed) else v for v in (value, got))
                first = next((i for i in range(min(len(value), len(got))) if value[i] != got[i]), min(len(value), len(got)))
                problems.add(0, "the data of %s differ from the text's at byte %d of %d" % (name, first, len(value)))
            else:
                problems.add(0, "the value of %s differs from the text's" % name)


def array_bytes(data, name):
    """The bytes of the Boolean array `name` of a STAPL text, bit 0 of the
    array in bit 0 of byte 0, decoded from its "$", "#" or "@" initialiser.
    BadData when the array is missing or its initialiser is malformed."""
    pattern = re.compile(r"BOOLEAN\s+%s\s*\[\s*(\d+)\s*\]\s*=\s*([$#@])([^;]*);" % re.escape(name),
                         re.I)
    m = pattern.search(data.decode("latin-1"))
    if not m:
        raise BadData("no initialised BOOLEAN %s" % name)
    size, form, digits = int(m.group(1)), m.group(2), m.group(3).translate(WHITESPACE)
    need = (size + 7) // 8
    if form == "@":
        out = decompress(alphabet_to_bytes(digits))
        if len(out) != need:
            raise BadData("%s: %d bytes, %d needed" % (name, len(out), need))
        return bytes(out)
    if form == "$":
        if len(digits) != (size + 3) // 4:
            raise BadData("%s: %d hexadecimal digits" % (name, len(digits)))
        # The last digit holds bits 3-0, the one before it bits 7-4, ...
        value = int(digits, 16) if digits else 0
    else:
        # The last digit is bit 0.
        if len(digits) != size:
            raise BadData("%s: %d binary digits" % (name, len(digits)))
        value = int(digits, 2) if digits else 0
    if value >> size:
        raise BadData("%s: bits beyond its size" % name)
    return value.to_bytes(need, "little")


def boolean_arrays(data):
    """Each Boolean array of a byte-code file as (name, bits, bytes): bit i
    in bit i % 8 of byte i // 8, bits past the size 0, a compressed array
    decoded (missing bytes 0). BadData when the file cannot be decoded."""
    sizes = {}
    _, _, symbols = decode_jbc(data, sizes)
    out = []
    for name, kind, value in symbols:
        if kind != "booleans":
            continue
        bits = sizes[name]
        raw = bytearray(value.data() if isinstance(value, Packed) else value)
        need = (bits + 7) // 8
        if len(raw) > need:
            raise BadData("the data of %s hold %d bytes, more than its %d bits" % (name, len(raw), bits))
        raw += bytearray(need - len(raw))
        if bits % 8 and raw:
            raw[-1] &= (1 << (bits % 8)) - 1
        out.append((name, bits, bytes(raw)))
    return out


def main(argv):
    ap = argparse.ArgumentParser(
        prog="staplcheck.py",
        description="Check STAPL text files (.jam) or, with --isc, IEEE 1532 data files (.isc). "
                    "Exit 0 when every file is sound, 1 with one line per problem.")
    ap.add_argument("files", nargs="+", metavar="file", help="a file to check")
    ap.add_argument("--isc", action="store_true", help="the files are IEEE 1532 data")
    ap.add_argument("--jbc", action="store_true", help="the files are byte code")
    ap.add_argument("--ekp", action="store_true",
                    help="the files are key-programming files: byte code deflated (zlib), checked as --jbc after "
                         "their inflate")
    ap.add_argument("--text", metavar="FILE",
                    help="with --jbc: the STAPL text the byte code was compiled from")
    ap.add_argument("--width", type=int, default=0,
                    help="with --isc: the array word width in bits (default: worked out from the words)")
    ap.add_argument("--dont-care", default="", metavar="BITS",
                    help="with --isc: bits of every array word that the verify mask clears before "
                         "DATA_CRC, as positions and ranges (\"0-3,7\")")
    ap.add_argument("--template", action="store_true",
                    help="the files are templates of the STAPL writer: check their procedures' loops and "
                         "RETURN statements, every region taken")
    ap.add_argument("--at-least", type=at_least, default={}, metavar="NAME=N,...",
                    help="with --template: lower bounds of variables the generated sections declare")
    ap.add_argument("--pairs", action="store_true",
                    help="with --jbc: the files are pairs, each byte-code file followed by the STAPL text it is "
                         "held to (as --text), so that one run checks many")
    ap.add_argument("--data", action="store_true",
                    help="with --jbc or --ekp: print the notes and Boolean arrays of each file instead of checking "
                         "it, one line each: \"note KEY VALUE\", or \"array NAME BITS HEX\" with the array's bytes "
                         "in hexadecimal (array bit 0 in bit 0 of the first byte)")
    ap.add_argument("--dump", metavar="ARRAY",
                    help="print the bytes of the Boolean array ARRAY of one STAPL text in hexadecimal "
                         "(array bit 0 in bit 0 of the first byte) instead of checking it")
    args = ap.parse_args(argv)
    if args.dump:
        if len(args.files) != 1 or args.isc or args.jbc:
            ap.error("--dump takes one STAPL text")
        try:
            with open(args.files[0], "rb") as f:
                print(array_bytes(f.read(), args.dump).hex().upper())
        except OSError as e:
            print("%s: %s" % (args.files[0], e.strerror), file=sys.stderr)
            return 1
        except BadData as e:
            print("%s: %s" % (args.files[0], e), file=sys.stderr)
            return 1
        return 0
    if args.data:
        if not (args.jbc or args.ekp) or args.isc or args.text:
            ap.error("--data takes byte-code files (--jbc or --ekp)")
        for name in args.files:
            try:
                with open(name, "rb") as f:
                    data = f.read()
                code = zlib.decompress(data) if args.ekp else data
                for key, value in decode_jbc(code)[0]:
                    print("note %s %s" % (key, value))
                for array, bits, raw in boolean_arrays(code):
                    print("array %s %d %s" % (array, bits, raw.hex().upper()))
            except OSError as e:
                print("staplcheck: %s: %s" % (name, e.strerror), file=sys.stderr)
                return 1
            except zlib.error as e:
                print("staplcheck: %s: it does not inflate: %s" % (name, e), file=sys.stderr)
                return 1
            except BadData as e:
                print("staplcheck: %s: the byte code cannot be decoded: %s" % (name, e), file=sys.stderr)
                return 1
        return 0
    if args.width < 0:
        ap.error("--width must be positive")
    clear = 0
    for part in filter(None, args.dont_care.split(",")):
        m = re.fullmatch(r"(\d+)(?:-(\d+))?", part.strip())
        if not m or int(m.group(2) or m.group(1)) < int(m.group(1)):
            ap.error("--dont-care takes positions and ranges such as 0-3,7")
        for bit in range(int(m.group(1)), int(m.group(2) or m.group(1)) + 1):
            clear |= 1 << bit
    if args.pairs:
        if not args.jbc or args.text or len(args.files) % 2 != 0:
            ap.error("--pairs takes --jbc and byte-code files each followed by its STAPL text")
        sound = True
        for name, text_name in zip(args.files[0::2], args.files[1::2]):
            problems = Problems(name)
            try:
                with open(name, "rb") as f:
                    data = f.read()
                with open(text_name, "rb") as f:
                    text = f.read()
            except OSError as e:
                problems.add(0, "%s: %s" % (e.filename, e.strerror))
            else:
                check_jbc(data, text, problems)
            problems.report()
            sound = sound and not problems.count
        return 0 if sound else 1
    text = None
    if args.text:
        try:
            with open(args.text, "rb") as f:
                text = f.read()
        except OSError as e:
            ap.error("--text: %s" % e.strerror)
    sound = True
    for name in args.files:
        problems = Problems(name)
        try:
            with open(name, "rb") as f:
                data = f.read()
        except OSError as e:
            problems.add(0, e.strerror)
        else:
            if args.template:
                check_template(data, args.at_least, problems)
            elif args.ekp:
                try:
                    check_jbc(zlib.decompress(data), text, problems)
                except zlib.error as e:
                    problems.add(0, "it does not inflate: %s" % e)
            elif args.jbc:
                check_jbc(data, text, problems)
            elif args.isc:
                check_isc(data, args.width, clear, problems)
            else:
                check_stapl(data, problems)
        problems.report()
        sound = sound and not problems.count
    return 0 if sound else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
