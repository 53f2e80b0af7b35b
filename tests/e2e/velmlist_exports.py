#!/usr/bin/env python3
"""velmlist's exports run for real and read back with real parsers.

    velmlist_exports.py PATH-TO-VELMLIST CASE

CASE is one of: options (the command line's rules, the filters), text (--text
on a pipe, a file and a terminal), output (--output, in shared directories
too), roundtrip (CSV and JSON of 10,000 random records, parsed
with the csv and json modules, against a decoder of the file written here),
table (ordering, ties, --top, cut aliases, line widths), fragment, close
(output closed early or full, or non-blocking and read slowly), open (what cannot be opened), readonly (a file that
an unprivileged user may read but not write), memory (the peak memory of
--table over a million records). Exit 0 passes, 1 fails, 77 skips with the
reason printed.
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
# an @-code's or @hex@ colour's closing @, a pipe code's |, an ENiGMA MCI
# code's %, a Mystic screen code's |. At one place the first family of the
# list that matches is broken.
BBS_CODES = [(re.compile(r"(@)X[0-9A-Fa-f]{2}"), 1), (re.compile(r"@[!-?A-Z\[-`{-~]+(@)"), 1),
             (re.compile(r"@[0-9A-Fa-f]{2}(@)"), 1), (re.compile(r"(\|)(?:[0-9]{2}|[A-Za-z]{2})"), 1),
             (re.compile(r"(%)[A-Z]{2}"), 1), (re.compile(r"(\|)\["), 1)]
STAND_INS = {"@": "\u00e5", "|": "\u2502", "%": "\u00f7"}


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
    # The pager's text and --text into a pipe that closes early: quiet, with
    # the exports' status, whether SIGPIPE is ignored or not.
    for args, keys in (([], "yes |"), (["--text"], ""), (["--text", "--charset", "ascii"], "")):
        for trap in ("", "trap '' PIPE;"):
            script = '%s %s "$0" %s | head -3; echo "status ${PIPESTATUS[%d]}" >&2' % (
                trap, keys, " ".join(args), 1 if keys else 0)
            r = subprocess.run(["bash", "-c", script, BIN], cwd=work, capture_output=True, timeout=60,
                               stdin=subprocess.DEVNULL)
            # yes itself may complain of the pipe that head closed.
            err = b"".join(line for line in r.stderr.splitlines(True) if not line.startswith(b"yes:"))
            if err != b"status 141\n" or r.stdout.count(b"\n") != 3:
                fail("%s %s | head -3 (%s): stdout %r, stderr %r" % (keys, args, trap or "SIGPIPE default",
                                                                   r.stdout, r.stderr))
    print("PASS: an output closed early ends velmlist quietly, the pager and --text too; a full disk is reported;"
          " a slow non-blocking reader gets every row")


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
            want = ("velmlist: %s: cannot open: %s\n" % (path, why)).encode()
            if r.returncode != 99 or r.stdout or r.stderr != want:
                fail("%s %s: status %d, stdout %r, stderr %r" % (fmt, path, r.returncode, r.stdout[:80], r.stderr))
        # The pager shows its own message on the screen, and one line of why
        # on standard error; --text the same.
        for args in ([], ["--text"]):
            r = run(args + ["--file", path], work, timeout=10)
            want = ("velmlist: %s: cannot open: %s\n" % (path, why)).encode()
            if r.returncode != 99 or b"Error opening file %s\n" % path.encode() not in r.stdout or r.stderr != want:
                fail("pager %s %s: status %d, stdout %r, stderr %r" % (args, path, r.returncode, r.stdout, r.stderr))
    os.close(holder)
    for args in (["--csv"], []):
        r = run(args, work)
        if r.returncode != 99 or r.stderr != b"velmlist: velmora.dat: cannot open: No such file or directory\n":
            fail("no velmora.dat %s: status %d, stderr %r" % (args, r.returncode, r.stderr))
    if not r.stdout.endswith(b"Error opening file VELMORA.DAT\n\n"):
        fail("the pager's screen lost its message: %r" % r.stdout)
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
            elif r.returncode != 99 or r.stderr.count(b"\n") != 1 or not r.stderr.endswith(b": Permission denied\n"):
                fail("unreadable mode %o %s: status %d, stderr %r" % (mode, args, r.returncode, r.stderr))
    os.chmod(path, 0o444)
    with open(path, "rb") as f:
        if f.read() != data:
            fail("the file changed")
    print("PASS: a file the user may read but not write is listed and exported; an unreadable one is not")


def one_record(alias, dead=0, robot=0, score=0):
    rec = bytearray(RECORD)
    rec[36] = len(alias)
    rec[37:37 + len(alias)] = alias
    rec[91:95] = struct.pack("<i", score)
    rec[209] = 1
    rec[211] = dead
    rec[228] = robot
    return bytes(rec)


def case_options(work):
    with open(os.path.join(work, "velmora.dat"), "wb") as f:
        f.write(one_record(b"Z\x81rich", score=5) + one_record(b"Ghost", dead=1, score=9) +
                one_record(b"Droid", robot=1, score=7))
    # Any word that starts with - and is no option: status 99, the reason and
    # a line that points at --help on standard error, nothing else.
    for args in (["-csv"], ["-x"], ["-"], ["--help", "--bogus"], ["--csv", "-json"]):
        r = run(args, work)
        if (r.returncode != 99 or r.stdout or not r.stderr.startswith(b"velmlist: unknown option ") or
                not r.stderr.endswith(b"\nTry 'velmlist --help' for more information.\n") or r.stderr.count(b"\n") != 2):
            fail("%s: status %d, stdout %r, stderr %r" % (args, r.returncode, r.stdout[:80], r.stderr[:200]))
    # A bad value: its reason and the same pointer at --help.
    for args, reason in ((["--table", "--sort", "bogus"], b"--sort takes score, turns, alias or area, not 'bogus'"),
                         (["--charset=latin9"], b'unknown character set "latin9"')):
        r = run(args, work)
        if (r.returncode != 99 or r.stdout or not r.stderr.startswith(b"velmlist: " + reason) or
                not r.stderr.endswith(b"\nTry 'velmlist --help' for more information.\n") or r.stderr.count(b"\n") != 2):
            fail("%s: status %d, stdout %r, stderr %r" % (args, r.returncode, r.stdout[:80], r.stderr[:200]))
    for args in (["-h"], ["--help"]):
        r = run(args, work)
        if r.returncode != 0 or not r.stdout.startswith(b"Usage: velmlist") or r.stderr:
            fail("%s: status %d, stdout %r" % (args, r.returncode, r.stdout[:80]))
    # A value after = or as the next word, --charset as every other.
    table = {}
    for args in (["--charset", "cp437", "--table"], ["--charset=cp437", "--table"], ["--table", "--charset", "CP437"],
                 ["--charset", "utf-8", "--table"]):
        r = run(args, work)
        if r.returncode != 0 or r.stderr:
            fail("%s: status %d, stderr %r" % (args, r.returncode, r.stderr))
        table[" ".join(args)] = r.stdout
    if b"Z\x81rich" not in table["--charset cp437 --table"] or b"Z\xc3\xbcrich" not in table["--charset utf-8 --table"]:
        fail("--charset as a word of its own: %r" % table)
    if len(set(table[k] for k in table if "cp437" in k.lower())) != 1:
        fail("--charset=cp437 and --charset cp437 differ")
    # -- ends the options: what follows is no option, not even a wrong one.
    r = run(["--text", "--", "--csv", "-x"], work)
    if r.returncode != 0 or b"Game Alias:  Z\xc3\xbcrich" not in r.stdout and b"Game Alias:  Zurich" not in r.stdout:
        fail("--text -- --csv: status %d, stdout %r" % (r.returncode, r.stdout[:200]))
    # The filters, on every export.
    for fmt in ("--csv", "--json", "--table", "--bulletin", "--html"):
        r = run([fmt, "--alive", "--humans"], work)
        if r.returncode != 0 or b"Ghost" in r.stdout or b"Droid" in r.stdout or b"rich" not in r.stdout:
            fail("%s --alive --humans: %r" % (fmt, r.stdout))
    r = run(["--table", "--humans", "--sort", "score", "--top", "1"], work)
    if [row[1].rstrip() for row in parse_table(r.stdout.decode("utf-8"))[0]] != ["Ghost"]:
        fail("--humans --top 1: %r" % r.stdout)
    print("PASS: options as velmcfg takes them: -h, values after = or a blank, unknown - words refused with the"
          " usage text, -- ends them; the filters work on every export")


def case_text(work):
    blocks = [one_record(b"Z\x81rich"), one_record(b"Second"), one_record(b"Third")]
    with open(os.path.join(work, "velmora.dat"), "wb") as f:
        f.write(b"".join(blocks))
    # No key is read: a standard input that never brings one is never waited on.
    read_end, write_end = os.pipe()
    try:
        p = subprocess.run([BIN, "--text"], cwd=work, stdin=read_end, capture_output=True, timeout=20,
                           env=dict(os.environ, LC_ALL="C.UTF-8"))
    finally:
        os.close(read_end)
        os.close(write_end)
    pages = p.stdout.split(b"\f")
    if p.returncode != 0 or p.stderr or len(pages) != 4 or not pages[-1].rstrip().endswith(b"End of file"):
        fail("--text: status %d, %d pages, stderr %r, stdout %r" % (p.returncode, len(pages), p.stderr, p.stdout[:300]))
    for page, alias in zip(pages[1:], (b"Z\xc3\xbcrich", b"Second", b"Third")):
        if b"\nGame Alias:  " + alias + b"\n" not in page or b"Press <Q>uit or any other key for more" not in page:
            fail("--text page %r" % page)
    # The locale's character set: ASCII stand-ins under LC_ALL=C.
    r = subprocess.run([BIN, "--text"], cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=20,
                       env=dict(os.environ, LC_ALL="C"))
    if r.returncode != 0 or b"Game Alias:  Zurich\n" not in r.stdout or any(b > 0x7f for b in r.stdout):
        fail("--text under LC_ALL=C: %r" % r.stdout[:300])
    # On a terminal too the pages are plain text, with no key needed.
    import pty
    master, slave = pty.openpty()
    p = subprocess.Popen([BIN, "--text"], cwd=work, stdin=slave, stdout=slave, stderr=slave,
                         env=dict(os.environ, TERM="xterm-256color", LC_ALL="C.UTF-8"), start_new_session=True)
    os.close(slave)
    got = bytearray()
    deadline = time.time() + 20
    while time.time() < deadline:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        got += chunk
    status = p.wait(timeout=20)
    os.close(master)
    if status != 0 or b"\x1b" in got or b"End of file" not in got or got.count(b"Game Alias:") != 3:
        fail("--text on a terminal: status %d, %r" % (status, bytes(got[:300])))
    print("PASS: --text writes every page as plain text with no key read, on a pipe, a file and a terminal,"
          " in the locale's character set")


def case_output(work):
    data = random_file(3000, 11)
    with open(os.path.join(work, "velmora.dat"), "wb") as f:
        f.write(data)
    with open(os.path.join(work, "small.dat"), "wb") as f:
        f.write(data[:RECORD * 200])
    out_dir = os.path.join(work, "www")
    os.mkdir(out_dir)
    target = os.path.join(out_dir, "top")

    def names():
        return sorted(os.listdir(out_dir))

    def umasked(mask):
        return lambda: os.umask(mask)

    # The same bytes as on standard output, nothing on standard output, and
    # a new file 0644 less the umask. One date for the pages, whenever it runs.
    os.environ["SOURCE_DATE_EPOCH"] = "1766707200"
    for fmt in ("--csv", "--json", "--table", "--bulletin", "--html"):
        for mask, mode in ((0o022, 0o644), (0o027, 0o640), (0o077, 0o600)):
            if os.path.exists(target):
                os.unlink(target)
            whole = run([fmt], work).stdout
            r = subprocess.run([BIN, fmt, "--output", target], cwd=work, capture_output=True, timeout=60,
                               stdin=subprocess.DEVNULL, preexec_fn=umasked(mask))
            got = open(target, "rb").read()
            if r.returncode != 0 or r.stdout or r.stderr or got != whole:
                fail("%s --output: status %d, stdout %r, stderr %r, %d of %d bytes" % (
                    fmt, r.returncode, r.stdout[:50], r.stderr, len(got), len(whole)))
            if stat.S_IMODE(os.stat(target).st_mode) != mode:
                fail("%s --output under umask %o: mode %o" % (fmt, mask, stat.S_IMODE(os.stat(target).st_mode)))
            if names() != ["top"]:
                fail("left beside the output: %r" % names())
    # A file that was there keeps its mode; an export that does not finish
    # (a fragment, no player file) leaves it as it was, and nothing beside it.
    os.chmod(target, 0o604)
    before = open(target, "rb").read()
    with open(os.path.join(work, "fragment.dat"), "wb") as f:
        f.write(data[:RECORD * 10] + b"12345")
    for args, status in ((["--file", "fragment.dat"], 100), (["--file", "missing.dat"], 99)):
        r = run(["--csv", "--output", target] + args, work)
        if r.returncode != status or open(target, "rb").read() != before or names() != ["top"]:
            fail("%s: status %d, stderr %r, %r" % (args, r.returncode, r.stderr, names()))
    r = run(["--json", "--output=" + target], work)
    if r.returncode != 0 or stat.S_IMODE(os.stat(target).st_mode) != 0o604 or open(target, "rb").read() == before:
        fail("replacing a 0604 file: status %d, mode %o" % (r.returncode, stat.S_IMODE(os.stat(target).st_mode)))
    # --output never names the player file, however it is spelt.
    for name in ("velmora.dat", "./velmora.dat", os.path.join(work, "velmora.dat")):
        r = run(["--csv", "--output", name], work)
        if r.returncode != 99 or open(os.path.join(work, "velmora.dat"), "rb").read() != data:
            fail("--output %s onto the player file: status %d" % (name, r.returncode))

    # A reader of the file meanwhile finds one whole export or the other,
    # never a part: exports of 3,000 and 200 records replace each other while
    # it reads.
    wholes = {run(["--csv"] + args, work).stdout for args in ([], ["--file", "small.dat"])}
    run(["--csv", "--output", target], work)
    stop = time.time() + 3
    writers = 0
    seen = set()
    while time.time() < stop:
        for args in ([], ["--file", "small.dat"]):
            p = subprocess.Popen([BIN, "--csv", "--output", target] + args, cwd=work, stdin=subprocess.DEVNULL)
            while p.poll() is None:
                got = open(target, "rb").read()
                if got not in wholes:
                    fail("a reader found %d bytes that are neither export" % len(got))
                seen.add(len(got))
            if p.returncode != 0:
                fail("--output while read: status %d" % p.returncode)
            writers += 1
    if len(seen) != 2 or names() != ["top"]:
        fail("after %d exports the reader saw sizes %r; beside the output: %r" % (writers, seen, names()))

    root = os.geteuid() == 0
    setpriv = shutil.which("setpriv")
    if not root or not setpriv:
        print("PASS (without the other users' cases: they need root and setpriv)")
        return
    os.chmod(work, 0o755)
    os.chmod(os.path.join(work, "velmora.dat"), 0o644)
    shutil.copy(BIN, os.path.join(work, "velmlist"))
    me, other = 65534, 65533

    def as_user(uid, args, groups=None):
        prefix = [setpriv, "--reuid=%d" % uid, "--regid=%d" % uid]
        prefix += ["--groups=%s" % ",".join(map(str, groups))] if groups else ["--clear-groups"]
        return subprocess.run(prefix + ["./velmlist"] + args, cwd=work, capture_output=True, timeout=60,
                              stdin=subprocess.DEVNULL, preexec_fn=umasked(0o022))

    # A sticky directory that everyone may write, as /tmp or a shared web root.
    shared = os.path.join(work, "shared")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)
    victim = os.path.join(work, "victim")
    with open(victim, "wb") as f:
        f.write(b"the user's own file\n")
    os.chown(victim, me, me)
    link = os.path.join(shared, "planted.txt")
    os.symlink(victim, link)
    os.lchown(link, other, other)
    theirs = os.path.join(shared, "theirs.txt")
    with open(theirs, "wb") as f:
        f.write(b"another user's bulletin\n")
    os.chown(theirs, other, other)
    os.chmod(theirs, 0o666)
    r = as_user(me, ["--table", "--output", os.path.join(shared, "mine.txt")])
    mine = os.path.join(shared, "mine.txt")
    if r.returncode != 0 or os.stat(mine).st_uid != me or stat.S_IMODE(os.stat(mine).st_mode) != 0o644:
        fail("a new file in a sticky directory: status %d, stderr %r" % (r.returncode, r.stderr))
    for name, why in (("planted.txt", b"not a regular file"), ("theirs.txt", b"Operation not permitted")):
        r = as_user(me, ["--csv", "--output", os.path.join(shared, name)])
        if r.returncode != 5 or why not in r.stderr:
            fail("%s planted by another user: status %d, stderr %r" % (name, r.returncode, r.stderr))
    if (open(victim, "rb").read() != b"the user's own file\n" or not os.path.islink(link) or
            open(theirs, "rb").read() != b"another user's bulletin\n"):
        fail("a planted name was followed or replaced")
    if sorted(os.listdir(shared)) != ["mine.txt", "planted.txt", "theirs.txt"]:
        fail("left in the shared directory: %r" % sorted(os.listdir(shared)))
    # A directory the user may not write: nothing made, the reason said.
    locked = os.path.join(work, "locked")
    os.mkdir(locked, 0o555)
    r = as_user(me, ["--csv", "--output", os.path.join(locked, "top.csv")])
    if r.returncode != 5 or b"cannot create: Permission denied" not in r.stderr or os.listdir(locked):
        fail("a read-only directory: status %d, stderr %r" % (r.returncode, r.stderr))
    # A group's directory (setgid, group-writable): a member writes there, and
    # the file takes the directory's group.
    group_dir = os.path.join(work, "group")
    os.mkdir(group_dir)
    os.chown(group_dir, 0, 65532)
    os.chmod(group_dir, 0o2775)
    r = as_user(me, ["--json", "--output", os.path.join(group_dir, "top.json")], groups=[65532])
    made = os.path.join(group_dir, "top.json")
    if r.returncode != 0 or os.stat(made).st_gid != 65532 or os.listdir(group_dir) != ["top.json"]:
        fail("a group's directory: status %d, stderr %r" % (r.returncode, r.stderr))
    # A file that another member of the group owns, readable only through the
    # group (as a web server reads a page): replaced by a member, it keeps its
    # group and mode, so the group's readers still get in.
    team_dir = os.path.join(work, "team")
    os.mkdir(team_dir)
    os.chown(team_dir, 0, 65532)
    os.chmod(team_dir, 0o775)
    page = os.path.join(team_dir, "top.html")
    with open(page, "wb") as f:
        f.write(b"old page\n")
    os.chown(page, other, 65532)
    os.chmod(page, 0o660)
    r = as_user(me, ["--html", "--output", page], groups=[65532])
    made = os.stat(page)
    if r.returncode != 0 or made.st_gid != 65532 or stat.S_IMODE(made.st_mode) != 0o660:
        fail("a group member's replacement: status %d, stderr %r, group %d, mode %o"
             % (r.returncode, r.stderr, made.st_gid, stat.S_IMODE(made.st_mode)))
    # A link to a directory on the way to the file, planted in a directory
    # that others may write: followed only when it is the caller's, root's or
    # that directory's owner's; refused with status 5 otherwise, naming the
    # link and its owner, and nothing is made in its target.
    target_dir = os.path.join(work, "elsewhere")
    os.mkdir(target_dir)
    os.chown(target_dir, me, me)
    os.chmod(target_dir, 0o755)
    for where, link_owner, caller, groups, followed in (
            (shared, other, me, None, False),
            (shared, other, 0, None, False),
            (shared, me, me, None, True),
            (shared, 0, me, None, True),
            (group_dir, other, me, [65532], False),
            (group_dir, other, 0, None, False),
            (group_dir, me, me, [65532], True),
            (group_dir, 0, me, [65532], True)):
        row = "a link to a directory in %s, of uid %d, for uid %d" % (os.path.basename(where), link_owner, caller)
        dir_link = os.path.join(where, "dirlink")
        os.symlink(target_dir, dir_link)
        os.lchown(dir_link, link_owner, link_owner)
        r = as_user(caller, ["--csv", "--output", os.path.join(dir_link, "top.csv")], groups=groups)
        made = os.listdir(target_dir)
        os.unlink(dir_link)
        for name in made:
            os.unlink(os.path.join(target_dir, name))
        if followed:
            if r.returncode != 0 or made != ["top.csv"]:
                fail("%s: status %d, stderr %r, made %r" % (row, r.returncode, r.stderr, made))
        elif (r.returncode != 5 or made or ("the symbolic link %s belongs to" % dir_link).encode() not in r.stderr
              or ("uid %d" % link_owner).encode() not in r.stderr):
            fail("%s: status %d, stderr %r, made %r" % (row, r.returncode, r.stderr, made))
    print("PASS: --output makes the file whole beside it, keeps its mode or takes 0644 less the umask, never shows"
          " a part, and in shared directories follows and replaces nothing that another user planted, on the way"
          " to the file either")


# The most that --table may hold at its peak over a million records: some
# 16 bytes a player besides the program itself.
TABLE_PEAK_KIB = 24 * 1024


# Writes COUNT random records to PATH, texts of random lengths within their
# room: in a process of its own, since a child forked from this interpreter
# would count the interpreter's peak memory as its own.
MAKE_RANDOM_FILE = """
import random, sys
path, count, record = sys.argv[1], int(sys.argv[2]), 262
rnd = random.Random(count)
data = bytearray(rnd.randbytes(count * record))
for offset, size in ((0, 36), (36, 36), (72, 19), (115, 46), (161, 46), (212, 13)):
    data[offset::record] = bytes(b % size for b in rnd.randbytes(count))
open(path, "wb").write(data)
"""


def case_memory(work):
    with open(BIN, "rb") as program:
        if b"__asan_init" in program.read():
            # A sanitized build's run-time reserves a vast address space and
            # shadow memory of its own: its peaks say nothing of ours.
            print("SKIP: a sanitized build; memory is measured in the plain builds")
            sys.exit(77)
    count = 1_000_000
    subprocess.run([sys.executable, "-c", MAKE_RANDOM_FILE, os.path.join(work, "velmora.dat"), str(count)],
                   check=True, timeout=120)
    for args in (["--table"], ["--table", "--sort", "alias"], ["--bulletin"]):
        with open(os.path.join(work, "out"), "wb") as out:
            proc = subprocess.Popen([BIN] + args, cwd=work, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.PIPE)
            stderr = proc.stderr.read()
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0 or stderr:
            fail("%s: status %d, %r" % (args, proc.returncode, stderr[:200]))
        if usage.ru_maxrss >= TABLE_PEAK_KIB:
            fail("%s over %d records: peak memory %d KiB, more than %d" % (args, count, usage.ru_maxrss,
                                                                        TABLE_PEAK_KIB))
        # Counted a block at a time: this interpreter's own peak must stay low.
        lines = 0
        with open(os.path.join(work, "out"), "rb") as out:
            for block in iter(lambda: out.read(1 << 20), b""):
                lines += block.count(b"\n")
        if lines < count:
            fail("%s: %d lines for %d players" % (args, lines, count))
    print("PASS: --table, --table --sort alias and --bulletin over %d records each peak under %d KiB"
          % (count, TABLE_PEAK_KIB))


def main():
    cases = {"roundtrip": case_roundtrip, "table": case_table, "fragment": case_fragment, "close": case_close,
             "open": case_open, "readonly": case_readonly, "options": case_options, "text": case_text,
             "output": case_output, "memory": case_memory}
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
