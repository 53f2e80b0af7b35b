#!/usr/bin/env python3
"""velmlist's exports run for real and read back with real parsers.

    velmlist_exports.py PATH-TO-VELMLIST CASE

CASE is one of: roundtrip (CSV and JSON of 10,000 random records, parsed
with the csv and json modules, against a decoder of the file written here),
table (ordering, ties, --top, cut aliases, line widths), fragment, close
(output closed early or full, or non-blocking and read slowly), open (what cannot be opened), readonly (a file that
an unprivileged user may read but not write). Exit 0 passes, 1 fails, 77
skips with the reason printed.
"""
import csv
import io
import json
import os
import random
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time

BIN = os.path.realpath(sys.argv[1])
CASE = sys.argv[2]
RECORD = 262

# (name, offset, size, kind) in file order, as the game lays the record out.
FIELDS = [
    ("BbsUserName", 0, 36, "text"), ("GameAlias", 36, 36, "text"), ("LastDate", 72, 19, "text"),
    ("Score", 91, 4, "int"), ("Turns", 95, 2, "int"), ("Sex", 101, 1, "char"), ("Preference", 102, 1, "char"),
    ("Items", 103, 10, "items"), ("Resistance", 113, 2, "int"), ("Willing", 115, 46, "text"),
    ("Unwilling", 161, 46, "text"), ("AreaNumber", 207, 2, "int"), ("Status", 209, 1, "status"),
    ("Protection", 210, 1, "flag"), ("Dead", 211, 1, "flag"), ("SnapShot", 212, 13, "text"),
    ("Sexperience", 225, 2, "int"), ("AnsiPics", 227, 1, "flag"), ("Robot", 228, 1, "flag"),
]
NAMES = [f[0] for f in FIELDS]

# What the DOS screen shows for the control codes 0-31 and 127.
CONTROL_GLYPHS = dict(enumerate(
    " \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
    "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"))
CONTROL_GLYPHS[127] = "\u2302"


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def glyphs(raw):
    return "".join(CONTROL_GLYPHS.get(b) or bytes([b]).decode("cp437") for b in raw)


def decode(block):
    """The raw values of one record: bytes for texts and characters."""
    values = {}
    for name, offset, size, kind in FIELDS:
        region = block[offset:offset + size]
        if kind == "text":
            values[name] = region[1:1 + min(region[0], size - 1)]
        elif kind == "char":
            values[name] = region
        elif kind == "int":
            values[name] = struct.unpack("<i" if size == 4 else "<h", region)[0]
        elif kind == "items":
            values[name] = list(struct.unpack("<5h", region))
        else:
            values[name] = region[0]
    return values


def expected_csv(values):
    cells = []
    for name, _, _, kind in FIELDS:
        v = values[name]
        if kind in ("text", "char"):
            cells.append(("'" if v[:1] and v[0] in b"=+-@\t\r" else "") + glyphs(v))
        elif kind == "int":
            cells.append(str(v))
        elif kind == "items":
            cells.append(" ".join("#%d" % s for s in v if s != 0) or "NONE")
        elif kind == "status":
            cells.append("READY!" if v == 1 else "RECOVERING")
        else:
            cells.append("YES" if v else "NO")
    return cells


def expected_json(values):
    out = {}
    for name, _, _, kind in FIELDS:
        v = values[name]
        if kind in ("text", "char"):
            out[name] = v.decode("cp437")  # 0-127 as themselves, 128-255 as code page 437
        elif kind == "flag":
            out[name] = v != 0
        else:
            out[name] = v
    return out


def random_file(count, seed):
    rnd = random.Random(seed)
    data = bytearray(rnd.randbytes(count * RECORD))
    for r in range(count):
        base = r * RECORD
        for name, offset, size, kind in FIELDS:
            if kind != "text":
                continue
            # Length bytes mostly within the capacity, some above it.
            data[base + offset] = rnd.randrange(size) if rnd.random() < 0.8 else rnd.randrange(256)
            if rnd.random() < 0.2:
                data[base + offset + 1] = rnd.choice(b"=+-@\t\r")
        if rnd.random() < 0.3:
            data[base + 209] = rnd.choice([0, 1, 2, 255])
    return bytes(data)


def run(args, cwd, keys=None, timeout=60):
    """Runs velmlist with keys (bytes) on standard input, or none at all."""
    stdin = {"input": keys} if keys is not None else {"stdin": subprocess.DEVNULL}
    return subprocess.run([BIN] + args, cwd=cwd, capture_output=True, timeout=timeout, **stdin)


def check_records(stdout_csv, stdout_json, blocks):
    rows = list(csv.reader(io.StringIO(stdout_csv.decode("utf-8"), newline="")))
    if rows[0] != NAMES:
        fail("CSV header %r" % rows[0])
    if len(rows) - 1 != len(blocks):
        fail("CSV has %d rows for %d records" % (len(rows) - 1, len(blocks)))
    lines = stdout_json.decode("utf-8").split("\n")
    if lines[-1] != "" or len(lines) - 1 != len(blocks):
        fail("JSON has %d lines for %d records" % (len(lines) - 1, len(blocks)))
    if stdout_csv.count(b"\n") != len(blocks) + 1:
        fail("a CSV row spans more than one line")
    for n, block in enumerate(blocks):
        values = decode(block)
        if rows[n + 1] != expected_csv(values):
            got, want = rows[n + 1], expected_csv(values)
            diff = [(NAMES[i], got[i], want[i]) for i in range(len(want)) if i >= len(got) or got[i] != want[i]]
            fail("CSV record %d differs: %r" % (n, diff[:3]))
        obj = json.loads(lines[n])
        if list(obj.keys()) != NAMES:
            fail("JSON record %d keys %r" % (n, list(obj.keys())))
        if obj != expected_json(values):
            want = expected_json(values)
            fail("JSON record %d differs: %r" % (n, [(k, obj[k], want[k]) for k in NAMES if obj[k] != want[k]][:3]))


def case_roundtrip(work):
    data = random_file(10000, 4242)
    with open(os.path.join(work, "velmora.dat"), "wb") as f:
        f.write(data)
    blocks = [data[i:i + RECORD] for i in range(0, len(data), RECORD)]
    c = run(["--csv"], work)
    j = run(["--json"], work)
    for name, r in (("csv", c), ("json", j)):
        if r.returncode != 0 or r.stderr:
            fail("--%s: status %d, stderr %r" % (name, r.returncode, r.stderr[:200]))
        if any(b < 0x20 and b not in b"\r\n" or b == 0x7f for b in r.stdout):
            fail("--%s wrote a control byte" % name)
    check_records(c.stdout, j.stdout, blocks)
    # The bytes do not hang on the locale: the same under C as under UTF-8.
    for locale in ("C", "C.UTF-8"):
        for fmt, want in (("--csv", c.stdout), ("--json", j.stdout)):
            env = dict(os.environ, LC_ALL=locale)
            got = subprocess.run([BIN, fmt], cwd=work, capture_output=True, env=env, stdin=subprocess.DEVNULL).stdout
            if got != want:
                fail("%s under LC_ALL=%s differs" % (fmt, locale))
    # The same through --file, from another directory, in the other letter case.
    os.rename(os.path.join(work, "velmora.dat"), os.path.join(work, "PLAYERS.DAT"))
    other = run(["--json", "--file", os.path.join(work, "players.dat")], "/")
    if other.returncode != 0 or other.stdout != j.stdout:
        fail("--file players.dat: status %d, %d bytes" % (other.returncode, len(other.stdout)))
    # Records whose texts hold every byte value between them.
    every, pos = [], 0
    while pos < 256:
        record = bytearray(RECORD)
        for name, offset, size, kind in FIELDS:
            if kind == "text":
                chunk = bytes(range(pos, min(pos + size - 1, 256)))
                record[offset] = len(chunk)
                record[offset + 1:offset + 1 + len(chunk)] = chunk
                pos += len(chunk)
        every.append(bytes(record))
    with open(os.path.join(work, "every.dat"), "wb") as f:
        f.write(b"".join(every))
    c = run(["--csv", "--file", "every.dat"], work)
    j = run(["--json", "--file", "every.dat"], work)
    check_records(c.stdout, j.stdout, every)
    print("PASS: 10,000 random records and every byte value come back from --csv and --json")


def parse_table(text):
    lines = text.split("\n")
    if lines[-1] != "":
        fail("the table does not end with a line feed")
    lines = lines[:-1]
    for line in lines:
        if len(line) > 79:
            fail("a line of %d columns: %r" % (len(line), line))
    rule = lines[1]
    spans, start = [], 0
    while start < len(rule):
        end = rule.find("  ", start)
        end = len(rule) if end < 0 else end
        spans.append((start, end))
        start = end + 2
    if len(spans) != 7:
        fail("rule line %r" % rule)
    rows = []
    for line in lines[2:]:
        cell = [line[a:b] for a, b in spans[:6]] + [line[spans[6][0]:]]
        rows.append((int(cell[0]), cell[1], int(cell[2]), int(cell[3]), int(cell[4]), cell[5].rstrip(), cell[6]))
    return rows, spans[1][1] - spans[1][0]


# A BBS code in a table line, and the byte that breaks it: an @X colour's @,
# an @-code's or @hex@ colour's closing @, a pipe code's |. At one place the
# first family of the list that matches is broken.
BBS_CODES = [(re.compile(r"(@)X[0-9A-Fa-f]{2}"), 1), (re.compile(r"@[!-?A-Z\[-`{-~]+(@)"), 1),
             (re.compile(r"@[0-9A-Fa-f]{2}(@)"), 1), (re.compile(r"(\|)(?:[0-9]{2}|[A-Za-z]{2})"), 1)]
STAND_INS = {"@": "\u00e5", "|": "\u2502"}


def without_bbs_codes(text):
    """The alias as the table shows it in UTF-8: each code broken, leftmost first."""
    while True:
        found = [(m.start(), family, m.start(g)) for family, (pattern, g) in enumerate(BBS_CODES)
                 for m in [pattern.search(text)] if m]
        if not found:
            return text
        at = min(found)[2]
        text = text[:at] + STAND_INS[text[at]] + text[at + 1:]


def expected_rows(blocks, key, top, width):
    players = [decode(b) for b in blocks]
    keys = {
        "score": lambda p: -p["Score"], "turns": lambda p: -p["Turns"], "area": lambda p: p["AreaNumber"],
        "alias": lambda p: p["GameAlias"].upper(),  # ASCII letters only, as bytes.upper() does
    }
    ranked = sorted(players, key=keys[key])  # a stable sort: ties keep file order
    if top:
        ranked = ranked[:top]
    rows = []
    for n, p in enumerate(ranked, 1):
        alias = glyphs(p["GameAlias"])
        cell = alias.ljust(width) if len(alias) <= width else alias[:width - 1] + "\u00bb"
        cell = without_bbs_codes(cell)
        rows.append((n, cell, p["Score"], p["Turns"], p["AreaNumber"],
                     "READY!" if p["Status"] == 1 else "RECOVERING", "DEAD" if p["Dead"] else "ALIVE"))
    return rows


def case_table(work):
    rnd = random.Random(77)
    data = bytearray(random_file(3000, 99))
    for r in range(3000):
        base = r * RECORD
        # Few distinct keys, so that ties are everywhere.
        data[base + 91:base + 95] = struct.pack("<i", rnd.choice([-5, 0, 7, 1000000, -2147483648]))
        data[base + 95:base + 97] = struct.pack("<h", rnd.choice([0, 3, -32768]))
        data[base + 207:base + 209] = struct.pack("<h", rnd.choice([1, 2, 32767]))
        if rnd.random() < 0.3:
            data[base + 36] = rnd.choice([1, 2])
            data[base + 37:base + 39] = rnd.choice([b"ab", b"AB", b"Ab", b"b\x00"])
    with open(os.path.join(work, "velmora.dat"), "wb") as f:
        f.write(data)
    blocks = [bytes(data[i:i + RECORD]) for i in range(0, len(data), RECORD)]
    for args in (["--table"], ["--table", "--top", "10"], ["--table", "--sort", "turns"],
                 ["--table", "--sort", "alias", "--top", "500"], ["--table", "--sort=area", "--top=1"],
                 ["--table", "--top", "5000"], ["--table", "--sort", "score"]):
        r = run(args, work)
        if r.returncode != 0 or r.stderr:
            fail("%s: status %d, stderr %r" % (args, r.returncode, r.stderr[:200]))
        rows, width = parse_table(r.stdout.decode("utf-8"))
        key = args[args.index("--sort") + 1] if "--sort" in args else "score"
        key = next((a.split("=")[1] for a in args if a.startswith("--sort=")), key)
        top = int(args[args.index("--top") + 1]) if "--top" in args else 0
        top = next((int(a.split("=")[1]) for a in args if a.startswith("--top=")), top)
        want = expected_rows(blocks, key, top, width)
        if rows != want:
            first = next(i for i in range(min(len(rows), len(want)) + 1)
                         if i >= len(rows) or i >= len(want) or rows[i] != want[i])
            fail("%s: %d rows, row %d is %r, expected %r" % (args, len(rows), first,
                                                           rows[first] if first < len(rows) else None,
                                                           want[first] if first < len(want) else None))
        if not any(cell[1].endswith("\u00bb") for cell in rows) and (top == 0 or top >= 500):
            fail("%s: no alias was cut, so the cut was not tested" % args)
    print("PASS: --table orders, breaks ties by file order, keeps --top and cuts long aliases")


def case_fragment(work):
    data = random_file(300, 5)
    with open(os.path.join(work, "velmora.dat"), "wb") as f:
        f.write(data + b"\x01\x02\x03\x04\x05\x06\x07")
    message = b"velmlist: velmora.dat: cannot read: 7 bytes after the last whole record form no record\n"
    c = run(["--csv"], work)
    j = run(["--json"], work)
    t = run(["--table"], work)
    for name, r in (("csv", c), ("json", j), ("table", t)):
        if r.returncode != 100 or r.stderr != message:
            fail("--%s: status %d, stderr %r" % (name, r.returncode, r.stderr))
    check_records(c.stdout, j.stdout, [data[i:i + RECORD] for i in range(0, len(data), RECORD)])
    if t.stdout.count(b"\n") != 302:
        fail("--table wrote %d lines" % t.stdout.count(b"\n"))
    # The pager's text dump: every record, the error stop, and the same message.
    p = run([], work, keys=b" " * 400)
    if p.returncode != 100 or p.stderr != message:
        fail("text dump: status %d, stderr %r" % (p.returncode, p.stderr))
    out = p.stdout.decode("utf-8")
    if out.count("Game Alias:  ") != 300 or "Runtime error 100 at " not in out or "End of file" in out:
        fail("text dump: %d records shown" % out.count("Game Alias:  "))
    # 261 bytes: no record at all.
    with open(os.path.join(work, "short.dat"), "wb") as f:
        f.write(bytes(261))
    r = run(["--json", "--file", "short.dat"], work)
    if r.returncode != 100 or r.stdout or r.stderr != b"velmlist: short.dat: cannot read: 261 bytes after the last whole record form no record\n":
        fail("261 bytes: status %d, stdout %r, stderr %r" % (r.returncode, r.stdout[:50], r.stderr))
    print("PASS: a trailing fragment comes after every whole record, on standard error, with status 100")


def case_close(work):
    data = random_file(20000, 8)  # far more than a pipe holds
    with open(os.path.join(work, "velmora.dat"), "wb") as f:
        f.write(data)
    for fmt, lines in (("--csv", 3), ("--json", 3), ("--table", 3)):
        r = subprocess.run(["bash", "-c", 'set -o pipefail; "$0" %s | head -3; echo "status ${PIPESTATUS[0]}" >&2' % fmt, BIN],
                           cwd=work, capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
        if r.stderr != b"status 141\n":
            fail("%s | head -3: stderr %r" % (fmt, r.stderr))
        text = r.stdout.decode("utf-8")  # whole characters only
        if text.count("\n") != lines:
            fail("%s | head -3 gave %r" % (fmt, text[:300]))
    # With SIGPIPE ignored the write fails with EPIPE instead: still quiet.
    for fmt in ("--csv", "--json"):
        p = subprocess.Popen([BIN, fmt], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        if not p.stdout.read(1000):
            fail("%s wrote nothing" % fmt)
        p.stdout.close()
        err = p.stderr.read()
        status = p.wait(timeout=60)
        if status != 141 or err:
            fail("%s with SIGPIPE ignored: status %d, stderr %r" % (fmt, status, err))
    # A full disk: /dev/full takes nothing and says so.
    if os.path.exists("/dev/full"):
        with open("/dev/full", "wb") as full:
            r = subprocess.run([BIN, "--json"], cwd=work, stdout=full, stderr=subprocess.PIPE, timeout=60,
                               stdin=subprocess.DEVNULL)
        if r.returncode != 101 or b"No space left on device" not in r.stderr:
            fail("/dev/full: status %d, stderr %r" % (r.returncode, r.stderr))
    # An output left non-blocking by the program that started velmlist, read
    # slowly: a full pipe is waited for, not taken for a failed write.
    for fmt in ("--csv", "--json", "--table"):
        whole = run([fmt], work)
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        p = subprocess.Popen([BIN, fmt], cwd=work, stdout=write_end, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        os.close(write_end)
        time.sleep(0.3)  # long enough for velmlist to fill the pipe
        got = bytearray()
        with os.fdopen(read_end, "rb", buffering=0) as reader:
            while chunk := reader.read(65536):
                got += chunk
        err = p.stderr.read()
        status = p.wait(timeout=60)
        if status != 0 or err or bytes(got) != whole.stdout:
            fail("%s into a non-blocking pipe: status %d, stderr %r, %d of %d bytes"
                 % (fmt, status, err, len(got), len(whole.stdout)))
    print("PASS: an output closed early ends velmlist quietly; a full disk is reported; a slow non-blocking reader gets every row")


def case_open(work):
    os.mkdir(os.path.join(work, "dir"))
    os.mkfifo(os.path.join(work, "fifo"))
    # A FIFO with a writer that never writes: reading it would wait for ever.
    holder = os.open(os.path.join(work, "fifo"), os.O_RDWR | os.O_NONBLOCK)
    cases = [("missing.dat", "No such file or directory"), ("dir", "Is a directory"),
             ("fifo", "not a regular file"), ("/dev/zero", "not a regular file")]
    for path, why in cases:
        for fmt in ("--csv", "--json", "--table"):
            r = run([fmt, "--file", path], work, timeout=10)
            want = ("velmlist: Error opening file %s: %s\n" % (path, why)).encode()
            if r.returncode != 99 or r.stdout or r.stderr != want:
                fail("%s %s: status %d, stdout %r, stderr %r" % (fmt, path, r.returncode, r.stdout[:80], r.stderr))
        # The pager shows its own message on the screen.
        r = run(["--file", path], work, timeout=10)
        if r.returncode != 99 or b"Error opening file %s\n" % path.encode() not in r.stdout:
            fail("pager %s: status %d, stdout %r" % (path, r.returncode, r.stdout))
    os.close(holder)
    r = run(["--csv"], work)
    if r.returncode != 99 or r.stderr != b"velmlist: Error opening file VELMORA.DAT: No such file or directory\n":
        fail("no velmora.dat: status %d, stderr %r" % (r.returncode, r.stderr))
    r = run(["--csv", "--cvs"], work)
    if r.returncode != 99 or b"unknown option --cvs" not in r.stderr or r.stdout:
        fail("a misspelt option: status %d, stderr %r" % (r.returncode, r.stderr))
    print("PASS: missing files, directories, FIFOs and devices are refused at once with status 99")


def case_readonly(work):
    root = os.geteuid() == 0
    setpriv = shutil.which("setpriv")
    if root and not setpriv:
        print("SKIP: running as root and setpriv is missing")
        sys.exit(77)
    os.chmod(work, 0o755)
    shutil.copy(BIN, os.path.join(work, "velmlist"))
    data = random_file(50, 3)
    path = os.path.join(work, "velmora.dat")
    with open(path, "wb") as f:
        f.write(data)
    prefix = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"] if root else []

    def as_user(args, stdin=b""):
        return subprocess.run(prefix + ["./velmlist"] + args, cwd=work, input=stdin, capture_output=True, timeout=60)

    for mode, readable in ((0o444, True), (0o640 if root else 0o000, False), (0o000, False)):
        os.chmod(path, mode)
        if not root and not readable and os.access(path, os.R_OK):
            continue
        for args, stdin in ((["--csv"], b""), (["--table", "--top", "3"], b""), ([], b" " * 60)):
            r = as_user(args, stdin)
            if readable:
                if r.returncode != 0:
                    fail("mode %o %s: status %d, stderr %r" % (mode, args, r.returncode, r.stderr))
            elif r.returncode != 99 or (args and b"Permission denied" not in r.stderr):
                fail("unreadable mode %o %s: status %d, stderr %r" % (mode, args, r.returncode, r.stderr))
    os.chmod(path, 0o444)
    with open(path, "rb") as f:
        if f.read() != data:
            fail("the file changed")
    print("PASS: a file the user may read but not write is listed and exported; an unreadable one is not")


def main():
    cases = {"roundtrip": case_roundtrip, "table": case_table, "fragment": case_fragment, "close": case_close,
             "open": case_open, "readonly": case_readonly}
    work = tempfile.mkdtemp(prefix="velmlist-exports-")
    try:
        cases[CASE](work)
    finally:
        for d, _, files in os.walk(work):
            os.chmod(d, 0o700)
            for name in files:
                p = os.path.join(d, name)
                if not os.path.islink(p) and stat.S_ISREG(os.lstat(p).st_mode):
                    os.chmod(p, 0o600)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
