#!/usr/bin/env python3
"""Side-by-side benchmark of velmcfg and velmlist under an 80x25 pseudo-terminal.

Every program runs under a fresh pseudo-terminal with scripted keys, as a sysop
on an ssh session would drive it; dialog and whiptail (and, for the listing, a
tiny C floor program, and /bin/true for start-up) are measured in the same run
with the same terminal, environment and key script, and each figure is printed
beside its peer's.

    python3 bench/bench.py [--build build-bench] [--quick]

Standard library only. The run is bounded: every wait has a deadline.
"""

import argparse
import fcntl
import os
import random
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

ROWS, COLS = 25, 80
ENV = {
    "PATH": "/usr/local/bin:/usr/bin:/bin",
    "TERM": "xterm-256color",  # no COLORTERM: every program in 16-colour mode
    "LC_ALL": "C.UTF-8",
}

SYSTEM_ENTRIES = [
    "Line Number", "BBS Name", "System Operator Name", "Drop File Type",
    "Drop File Path", "Communications Driver", "Comm. Port Name",
    "Comm. Port Address", "IRQ Number", "Locked Baud Rate",
    "MultiLine Operations", "Communications Drive", "Quit",
]


class BenchError(Exception):
    pass


# --------------------------------------------------------------------------
# A program on a pseudo-terminal


class PtyProgram:
    """One child on the slave side of a new 80x25 pty; the harness holds the master."""

    def __init__(self, argv, cwd, env=None, report_fd=None, keep_slave=False):
        self.argv = argv
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        # posix_spawn (a vfork underneath) keeps the harness's own cost per start
        # small beside the programs'. The child gets its own session, and the
        # slave, opened by name after setsid, becomes its controlling terminal.
        actions = [(os.POSIX_SPAWN_OPEN, 0, os.ttyname(slave), os.O_RDWR, 0),
                   (os.POSIX_SPAWN_DUP2, 0, 1),
                   # menu answers and diagnostics are not screen output
                   (os.POSIX_SPAWN_OPEN, 2, os.environ.get("BENCH_STDERR", os.devnull),
                    os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)]
        if report_fd is not None:
            actions.append((os.POSIX_SPAWN_DUP2, report_fd, 3))
        here = os.getcwd()
        os.chdir(cwd)
        try:
            self.start = time.perf_counter()
            pid = os.posix_spawn(argv[0], argv, env or ENV, setsid=True, file_actions=actions)
        finally:
            os.chdir(here)
        # Kept open, the slave tells how many typed bytes the program has not read yet.
        self.slave = slave if keep_slave else None
        if not keep_slave:
            os.close(slave)
        self.pid = pid
        self.master = master
        os.set_blocking(master, False)
        self.out = bytearray()
        self.eof = False
        self.status = None
        self.rusage = None
        self.first_byte_after = None

    # Reading -------------------------------------------------------------
    def _read_some(self, timeout):
        if self.eof:
            time.sleep(min(timeout, 0.01))
            return 0
        r, _, _ = select.select([self.master], [], [], max(timeout, 0))
        if not r:
            return 0
        try:
            chunk = os.read(self.master, 65536)
        except BlockingIOError:
            return 0
        except OSError:  # EIO: every slave descriptor closed
            self.eof = True
            return 0
        if not chunk:
            self.eof = True
            return 0
        self.out += chunk
        return len(chunk)

    def read_until_quiet(self, quiet, limit):
        """Reads until no byte arrived for `quiet` s; returns what arrived."""
        begin = len(self.out)
        deadline = time.perf_counter() + limit
        last = time.perf_counter()
        while True:
            now = time.perf_counter()
            if now >= deadline:
                break
            if self._read_some(min(quiet, deadline - now)):
                last = time.perf_counter()
            elif time.perf_counter() - last >= quiet or self.eof:
                break
        return bytes(self.out[begin:])

    def read_count(self, count, limit):
        """Reads until `count` more bytes arrived; returns the time of the last one."""
        target = len(self.out) + count
        deadline = time.perf_counter() + limit
        while len(self.out) < target:
            now = time.perf_counter()
            if now >= deadline or self.eof:
                raise BenchError(f"{self.argv[0]}: {len(self.out)} of {target} bytes before the deadline")
            self._read_some(deadline - now)
        return time.perf_counter()

    def first_byte(self, limit):
        """Waits for the next byte; returns its arrival time or None."""
        begin = len(self.out)
        deadline = time.perf_counter() + limit
        while len(self.out) == begin:
            now = time.perf_counter()
            if now >= deadline or self.eof:
                return None
            self._read_some(deadline - now)
        return time.perf_counter()

    # Writing -------------------------------------------------------------
    def send(self, data):
        while data:
            _, w, _ = select.select([self.master], [self.master], [], 1.0)
            if self.master in w:
                try:
                    n = os.write(self.master, data)
                    data = data[n:]
                except BlockingIOError:
                    pass
                except OSError:  # the program has gone: nothing more to type
                    return
            self._read_some(0)

    # Ending --------------------------------------------------------------
    def wait(self, limit=10.0, kill=False):
        if kill:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        deadline = time.perf_counter() + limit
        while self.status is None:
            pid, status, rusage = os.wait4(self.pid, os.WNOHANG)
            if pid:
                self.status, self.rusage = status, rusage
                break
            if time.perf_counter() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                limit, deadline = 0, time.perf_counter() + 5
            self._read_some(0.005)
        self.read_until_quiet(0.001, 0.05)
        os.close(self.master)
        if self.slave is not None:
            os.close(self.slave)
        return self.status

    def unread_input(self):
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0"))[0]

    def exit_code(self):
        return os.waitstatus_to_exitcode(self.status)


# --------------------------------------------------------------------------
# A small terminal emulator, to check what the programs drew


class Screen:
    """Enough of an xterm to replay the captured bytes into cells of (char, fg, bg)."""

    def __init__(self):
        self.cells = [[(" ", 7, 0)] * COLS for _ in range(ROWS)]
        self.row = self.col = 0
        self.fg, self.bg, self.reverse = 7, 0, False
        self.wrap_pending = False
        self.graphics = False
        self.saved = (0, 0)

    def attr(self):
        return (self.bg, self.fg) if self.reverse else (self.fg, self.bg)

    def put(self, ch):
        if self.wrap_pending:
            self.col, self.wrap_pending = 0, False
            self.row = min(self.row + 1, ROWS - 1)
        if self.graphics and ch in "lqkxmjtuvwn":
            ch = "+-+|++++++"[0] if ch in "lkmjtuvwn" else ("-" if ch == "q" else "|")
        fg, bg = self.attr()
        self.cells[self.row][self.col] = (ch, fg, bg)
        if self.col == COLS - 1:
            self.wrap_pending = True
        else:
            self.col += 1

    def erase(self, row, c0, c1):
        fg, bg = self.attr()
        for c in range(c0, c1):
            self.cells[row][c] = (" ", fg, bg)

    def sgr(self, params):
        params = params or [0]
        i = 0
        while i < len(params):
            p = params[i]
            if p == 0:
                self.fg, self.bg, self.reverse = 7, 0, False
            elif p == 7:
                self.reverse = True
            elif p == 27:
                self.reverse = False
            elif 30 <= p <= 37:
                self.fg = p - 30
            elif 90 <= p <= 97:
                self.fg = p - 90 + 8
            elif p == 39:
                self.fg = 7
            elif 40 <= p <= 47:
                self.bg = p - 40
            elif 100 <= p <= 107:
                self.bg = p - 100 + 8
            elif p == 49:
                self.bg = 0
            elif p in (38, 48) and i + 2 < len(params) and params[i + 1] == 5:
                if p == 38:
                    self.fg = params[i + 2]
                else:
                    self.bg = params[i + 2]
                i += 2
            elif p in (38, 48) and i + 4 < len(params) and params[i + 1] == 2:
                i += 4
            i += 1

    def feed(self, data):
        text = data.decode("utf-8", errors="replace")
        i, n = 0, len(text)
        while i < n:
            ch = text[i]
            i += 1
            if ch == "\x1b":
                if i >= n:
                    break
                kind = text[i]
                i += 1
                if kind == "[":
                    j = i
                    while j < n and not ("@" <= text[j] <= "~"):
                        j += 1
                    if j >= n:
                        break
                    raw, final, i = text[i:j], text[j], j + 1
                    private = raw[:1] in ("?", ">", "=")
                    nums = [int(x) if x.isdigit() else 0 for x in raw.lstrip("?>=").replace(":", ";").split(";")] if raw.lstrip("?>=") else []
                    if private:
                        continue
                    self.csi(final, nums)
                elif kind == "]":
                    while i < n and text[i] not in "\x07\x1b":
                        i += 1
                    i += 2 if i < n and text[i] == "\x1b" else 1
                elif kind in "()":
                    if kind == "(" and i < n:
                        self.graphics = text[i] == "0"
                    i += 1
                elif kind == "7":
                    self.saved = (self.row, self.col)
                elif kind == "8":
                    self.row, self.col = self.saved
                elif kind == "M":
                    self.row = max(self.row - 1, 0)
                elif kind == "c":
                    self.__init__()
                continue
            if ch == "\r":
                self.col, self.wrap_pending = 0, False
            elif ch == "\n":
                self.row, self.wrap_pending = min(self.row + 1, ROWS - 1), False
            elif ch == "\b":
                self.col, self.wrap_pending = max(self.col - 1, 0), False
            elif ch == "\t":
                self.col = min((self.col // 8 + 1) * 8, COLS - 1)
            elif ch in "\x0e":
                self.graphics = True
            elif ch in "\x0f":
                self.graphics = False
            elif ch >= " ":
                self.put(ch)

    def csi(self, final, p):
        a = p[0] if p else 0
        one = a or 1
        self.wrap_pending = False
        if final in "Hf":
            self.row = min(max((p[0] if p and p[0] else 1) - 1, 0), ROWS - 1)
            self.col = min(max((p[1] if len(p) > 1 and p[1] else 1) - 1, 0), COLS - 1)
        elif final == "A":
            self.row = max(self.row - one, 0)
        elif final in "Be":
            self.row = min(self.row + one, ROWS - 1)
        elif final in "Ca":
            self.col = min(self.col + one, COLS - 1)
        elif final == "D":
            self.col = max(self.col - one, 0)
        elif final in "G`":
            self.col = min(one - 1, COLS - 1)
        elif final == "d":
            self.row = min(one - 1, ROWS - 1)
        elif final == "J":
            if a == 0:
                self.erase(self.row, self.col, COLS)
                for r in range(self.row + 1, ROWS):
                    self.erase(r, 0, COLS)
            elif a == 1:
                for r in range(0, self.row):
                    self.erase(r, 0, COLS)
                self.erase(self.row, 0, self.col + 1)
            else:
                for r in range(ROWS):
                    self.erase(r, 0, COLS)
        elif final == "K":
            if a == 0:
                self.erase(self.row, self.col, COLS)
            elif a == 1:
                self.erase(self.row, 0, self.col + 1)
            else:
                self.erase(self.row, 0, COLS)
        elif final == "X":
            self.erase(self.row, self.col, min(self.col + one, COLS))
        elif final == "m":
            self.sgr(p)
        elif final == "b":
            last = self.cells[self.row][self.col - 1][0] if self.col else " "
            for _ in range(one):
                self.put(last)
        elif final == "@":
            line = self.cells[self.row]
            line[self.col:] = [(" ",) + self.attr()] * one + line[self.col:COLS - one]
            del line[COLS:]
        elif final == "P":
            line = self.cells[self.row]
            del line[self.col:self.col + one]
            line += [(" ",) + self.attr()] * (COLS - len(line))
        elif final == "L":
            for _ in range(one):
                self.cells.insert(self.row, [(" ",) + self.attr()] * COLS)
                del self.cells[ROWS]
        elif final == "M":
            for _ in range(one):
                del self.cells[self.row]
                self.cells.append([(" ",) + self.attr()] * COLS)

    def text(self):
        return "\n".join("".join(c[0] for c in line).rstrip() for line in self.cells)

    def find(self, label):
        for r, line in enumerate(self.cells):
            s = "".join(c[0] for c in line)
            c = s.find(label)
            if c >= 0:
                return r, c
        return None

    def bar(self, label):
        """Width of the run of cells around `label` that share its middle cell's background."""
        where = self.find(label)
        if where is None:
            return None, None
        r, c = where
        line = self.cells[r]
        mid = c + len(label) // 2
        bg = line[mid][2]
        lo = mid
        while lo > 0 and line[lo - 1][2] == bg:
            lo -= 1
        hi = mid
        while hi < COLS - 1 and line[hi + 1][2] == bg:
            hi += 1
        return hi - lo + 1, bg


# --------------------------------------------------------------------------
# The programs and their key scripts


def keys_for(output):
    """Arrow keys as a real xterm sends them: SS3 in application cursor mode."""
    app = output.rfind(b"\x1b[?1h") > output.rfind(b"\x1b[?1l")
    return (b"\x1bOB", b"\x1bOA") if app else (b"\x1b[B", b"\x1b[A")


class Subject:
    """How to start a program, bring it to its menu and leave it."""

    name = ""

    def argv(self):
        raise NotImplementedError

    def prepare(self, workdir):
        pass

    def to_menu(self, prog, quiet, limit):
        """From the first frame to the menu being measured; returns the menu's bytes."""
        return b""

    def leave(self, prog):
        prog.send(b"\x1b")


def menu_items():
    items = []
    for n, label in enumerate(SYSTEM_ENTRIES, 1):
        items += [str(n), label]
    return items


class Dialog(Subject):
    """dialog's menu, its list 21 cells wide: the bar on "Communications Driver" fills it.

    The prompt is one blank: this dialog fails to make its windows for an empty one."""
    name = "dialog"
    height, width = 20, 27
    tags = "--no-tags"

    def argv(self):
        return [shutil.which(self.name), self.tags, "--menu", " ", str(self.height), str(self.width),
                "13"] + menu_items()

    def command(self):
        return (f"{self.name} {self.tags} --menu \" \" {self.height} {self.width} 13 "
                f"1 \"Line Number\" 2 \"BBS Name\" ... 13 \"Quit\"")


class Whiptail(Dialog):
    """whiptail pads every entry to the longest label, so its bar is 21 cells on every row."""
    name = "whiptail"
    tags = "--notags"


class Velmcfg(Subject):
    name = "velmcfg"

    def __init__(self, binary, existing=False):
        self.binary = binary
        self.existing = existing
        self.config = None
        if existing:
            self.name = "velmcfg-existing"

    def prepare(self, workdir):
        if self.existing:  # the sysop's usual case: the file is there from an earlier run
            self.config = os.path.join(workdir, "VELMORA.CFG")
        else:  # a new file in a directory of its own, which the program creates
            self.config = os.path.join(tempfile.mkdtemp(dir=workdir), "VELMORA.CFG")

    def argv(self):
        return [self.binary, self.config]

    def to_menu(self, prog, quiet, limit):
        prog.send(b"\r")  # "System Setup"
        return prog.read_until_quiet(quiet, limit)

    def leave(self, prog):
        prog.send(b"\x1b")  # the form back to the main screen
        prog.read_until_quiet(0.05, 5)
        prog.send(b"\x1b")  # the main screen to the save prompt
        prog.read_until_quiet(0.05, 5)
        prog.send(b"n")


def with_valgrind(argv, outfile):
    return [shutil.which("valgrind"), "--tool=callgrind", "--quiet",
            f"--callgrind-out-file={outfile}"] + argv


def settle(prog, count, limit):
    """Under valgrind: waits for about `count` more bytes, then for a pause."""
    target = len(prog.out) + count
    deadline = time.perf_counter() + limit
    while len(prog.out) < target and not prog.eof and time.perf_counter() < deadline:
        prog._read_some(deadline - time.perf_counter())
    prog.read_until_quiet(0.3, limit)


def callgrind_total(outfile):
    with open(outfile) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise BenchError(f"no total in {outfile}")


# --------------------------------------------------------------------------
# Measures


def capture_menu(subject, workdir, moves):
    """Native run: first frame, the menu, then each move's bytes one at a time."""
    subject.prepare(workdir)
    prog = PtyProgram(subject.argv(), workdir)
    first = prog.read_until_quiet(0.3, 10)
    menu = subject.to_menu(prog, 0.3, 10)
    shown = first + menu
    down, up = keys_for(shown)
    screen = Screen()
    screen.feed(first)
    first_text = screen.text()
    screen.feed(menu)
    menu_text = screen.text()
    bar0 = screen.bar(SYSTEM_ENTRIES[0])
    per_move = []
    bars = []
    for step in range(moves):
        key = down if step < moves // 2 else up
        prog.send(key)
        out = prog.read_until_quiet(0.1, 5)
        per_move.append(len(out))
        screen.feed(out)
        bars.append(screen.bar(SYSTEM_ENTRIES[min(step + 1, 12) if step < moves // 2 else 0]))
    subject.leave(prog)
    prog.read_until_quiet(0.1, 5)
    prog.wait(5)
    # After the fifth Down the bar stands on the longest label.
    long_bar = bars[4] if len(bars) > 4 else (None, None)
    return {"first": first, "menu": menu, "per_move": per_move, "bar0": bar0,
            "bar_long": long_bar, "first_text": first_text, "menu_text": menu_text, "keys": (down, up), "screen": screen}


def callgrind_menu(subject, workdir, moves, expect, outfile):
    """Instructions of a run that shows the menu, makes `moves` moves and leaves."""
    subject.prepare(workdir)
    prog = PtyProgram(with_valgrind(subject.argv(), outfile), workdir)
    settle(prog, len(expect["first"]), 60)
    if expect["menu"]:
        prog.send(b"\r")
        settle(prog, len(expect["menu"]), 60)
    down, up = expect["keys"]
    for step in range(moves):
        prog.send(down if step < moves // 2 else up)
        settle(prog, expect["per_move"][step], 30)
    subject.leave(prog)
    prog.read_until_quiet(0.3, 30)
    prog.wait(60)
    return callgrind_total(outfile)


def callgrind_start_exit(subject, workdir, expect, outfile):
    """Instructions from start-up through the first frame to the end after leaving."""
    subject.prepare(workdir)
    prog = PtyProgram(with_valgrind(subject.argv(), outfile), workdir)
    settle(prog, len(expect["first"]), 60)
    if isinstance(subject, Velmcfg):
        prog.send(b"\x1b")  # the main screen to the save prompt
        prog.read_until_quiet(0.3, 10)
        prog.send(b"n")
    else:
        subject.leave(prog)
    prog.read_until_quiet(0.3, 30)
    prog.wait(60)
    return callgrind_total(outfile)


def startup_times(subjects, expects, workdir, rounds):
    """Wall time from fork to the last byte of the first full frame, interleaved with /bin/true."""
    times = {s.name: [] for s in subjects}
    times["true"] = []
    for _ in range(rounds):
        prog = PtyProgram(["/bin/true"], workdir)
        _, prog.status, prog.rusage = os.wait4(prog.pid, 0)  # its exit is its whole work
        times["true"].append(time.perf_counter() - prog.start)
        prog.wait(5)
        for s in subjects:
            s.prepare(workdir)
            prog = PtyProgram(s.argv(), workdir)
            end = prog.read_count(len(expects[s.name]["first"]), 10)
            times[s.name].append(end - prog.start)
            prog.wait(5, kill=True)
    return {k: statistics.median(v) for k, v in times.items()}


def escape_latency(subject, workdir, expect, runs):
    """From a lone Escape on the menu to the first byte of the reaction, median of runs."""
    got = []
    for _ in range(runs):
        subject.prepare(workdir)
        prog = PtyProgram(subject.argv(), workdir)
        prog.read_count(len(expect["first"]), 10)
        prog.read_until_quiet(0.1, 5)
        if expect["menu"]:
            subject.to_menu(prog, 0.1, 10)
        sent = time.perf_counter()
        prog.send(b"\x1b")
        arrived = prog.first_byte(5)
        got.append((arrived - sent) if arrived else float("inf"))
        prog.wait(5, kill=True)
    return statistics.median(got)


# --------------------------------------------------------------------------
# The listing


FIRST = ["Ala", "Bren", "Cor", "Dag", "Eli", "Fen", "Gar", "Hal", "Isk", "Jor", "Kel", "Lun",
         "Mor", "Nym", "Ost", "Pel", "Quin", "Ros", "Syl", "Tam", "Ulf", "Vey", "Wen", "Yor"]
LAST = ["ander", "wick", "thorne", "mere", "dale", "brook", "ric", "wyn", "mont", "holt", "ford"]


def make_player_file(path, count, seed=1999):
    """velmora.dat of `count` records with varied names and values, the same every run."""
    rng = random.Random(seed)

    def text(s, size):
        s = s.encode("ascii")[: size - 1]
        return bytes([len(s)]) + s + b"\0" * (size - 1 - len(s))

    with open(path, "wb") as f:
        for n in range(count):
            name = f"{rng.choice(FIRST)}{rng.choice(LAST)} {rng.choice(FIRST)}{rng.choice(LAST)}"
            alias = f"{rng.choice(FIRST)} the {rng.choice(['Bold', 'Grey', 'Quick', 'Lost', 'Red'])}"
            rec = bytearray(262)
            rec[0:36] = text(name[: rng.randint(4, 35)], 36)
            rec[36:72] = text(alias, 36)
            rec[72:91] = text(f"{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}-{rng.randint(90, 99)}", 19)
            struct.pack_into("<ih", rec, 91, rng.randint(-5000, 2_000_000), rng.randint(0, 500))
            rec[101] = ord(rng.choice("MF"))
            rec[102] = ord(rng.choice("MFB"))
            struct.pack_into("<5hh", rec, 103, *[rng.choice([0, 0, rng.randint(1, 60)]) for _ in range(5)],
                             rng.randint(-50, 100))
            rec[115:161] = text("x" * rng.randint(0, 45), 46)
            rec[161:207] = text("y" * rng.randint(0, 45), 46)
            struct.pack_into("<hBBB", rec, 207, rng.randint(1, 400), rng.randint(0, 2),
                             rng.randint(0, 1), rng.randint(0, 1))
            rec[212:225] = text(f"snap{n % 10000}", 13)
            struct.pack_into("<hBB", rec, 225, rng.randint(-10, 999), rng.randint(0, 1), rng.randint(0, 1))
            f.write(rec)


def page_through(argv, cwd, records, launcher, valgrind_out=None):
    """Pages a listing to its end, a key per screen, while draining its output.

    A key goes in whenever the program has read the ones before it (the pty
    drops typed bytes past its 4 KiB input buffer, so they are never queued
    ahead). The program runs under the small launcher, which reports its peak
    RSS from wait4. Returns (seconds, bytes written, max RSS in KiB, exit code)."""
    if valgrind_out:
        argv = with_valgrind(argv, valgrind_out)
    rfd, wfd = os.pipe()
    prog = PtyProgram([launcher, "3"] + argv, cwd, report_fd=wfd, keep_slave=True)
    os.close(wfd)
    fed = 0
    deadline = time.perf_counter() + (600 if valgrind_out else 120)
    master = prog.master
    while prog.status is None:
        if time.perf_counter() > deadline:
            prog.wait(1, kill=True)
            raise BenchError(f"{argv[0]}: listing did not end in time")
        want = fed < records + 4 and prog.unread_input() == 0
        r, w, _ = select.select([master], [master] if want else [], [], 0 if want else 0.002)
        if r:
            prog._read_some(0)
        if w:
            try:
                fed += os.write(master, b" ")
            except BlockingIOError:
                pass
        if not r:
            pid, status, rusage = os.wait4(prog.pid, os.WNOHANG)
            if pid:
                prog.status, prog.rusage = status, rusage
    end = time.perf_counter()
    while prog._read_some(0):
        pass
    prog.wait(30)
    with os.fdopen(rfd) as f:
        rss, code = (int(x) for x in f.read().split())
    return end - prog.start, len(prog.out), rss, code


# --------------------------------------------------------------------------
# The report


def fmt(v, kind):
    if v is None:
        return "n/a"
    if kind == "ms":
        return f"{v * 1000:.2f} ms"
    if kind == "s":
        return f"{v:.3f} s"
    if kind == "kib":
        return f"{v} KiB"
    if isinstance(v, float):
        return f"{v:,.1f}"
    return f"{v:,}"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(os.path.dirname(here), "build-bench"))
    ap.add_argument("--quick", action="store_true", help="fewer rounds and records, for a smoke run")
    args = ap.parse_args()

    begun = time.perf_counter()
    # The programs start in scratch directories, so their path must not be relative.
    bindir = os.path.join(os.path.abspath(args.build), "bin")
    velmcfg = os.path.join(bindir, "velmcfg")
    velmlist = os.path.join(bindir, "velmlist")
    floor = os.path.join(bindir, "floor_listing")
    launcher = os.path.join(bindir, "rusage_exec")
    for tool in ("dialog", "whiptail", "valgrind"):
        if not shutil.which(tool):
            raise SystemExit(f"bench: {tool} is not installed (make bench installs it)")
    for binary in (floor, launcher):
        src = os.path.join(here, os.path.basename(binary) + ".c")
        if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(src):
            subprocess.run([os.environ.get("CC", "cc"), "-O2", "-o", binary, src], check=True)

    rounds = 5 if args.quick else 21
    moves = 24  # 12 Down from the first entry to the last, then 12 Up back
    big = 10_000 if args.quick else 100_000
    random.seed(7)
    rows = []  # (measure, ours, peer1, peer2, ratio, target, met)
    notes = []

    def row(measure, ours, p1, p2, kind, ratio=None, target="", met=None):
        rows.append((measure, fmt(ours, kind), fmt(p1, kind), fmt(p2, kind),
                     "" if ratio is None else f"{ratio:.2f}", target,
                     "" if met is None else ("yes" if met else "NO")))

    with tempfile.TemporaryDirectory(prefix="velmbench") as work:
        cfg = Velmcfg(velmcfg)
        dlg, wht = Dialog(), Whiptail()
        subjects = [cfg, dlg, wht]

        # Bytes: captures of the first frames, the menus and every move.
        cap = {}
        for s in subjects:
            cap[s.name] = capture_menu(s, work, moves)
        # velmcfg's screens are measured only once they are there to measure.
        main_ok = "Configuration Utility" in cap["velmcfg"]["first_text"]
        cfg_ok = main_ok and "System  Setup" in cap["velmcfg"]["menu_text"]
        if not main_ok:
            notes.append("velmcfg shows no main screen yet: its figures are n/a")
        elif not cfg_ok:
            notes.append("velmcfg shows no System Setup form yet: its menu figures are n/a")
        measured = [s for s in subjects if s is not cfg or main_ok]
        for s in (dlg, wht):
            notes.append(f"{s.name}: `{s.command()}`; highlighted bar on \"Communications Driver\" "
                         f"measured {cap[s.name]['bar_long'][0]} cells")
        notes.append(f"velmcfg: `velmcfg <fresh file in a temp dir>`, Enter on \"System Setup\", then the "
                     f"form's menu; highlighted bar on \"Communications Driver\" measured "
                     f"{cap['velmcfg']['bar_long'][0]} cells")
        notes.append("bar width: the captured bytes replayed into an 80x25 cell grid; the bar is the run of "
                     "cells around the label that share its middle cell's background colour")

        def per_move(name):
            pm = cap[name]["per_move"]
            return sum(pm) / len(pm) if pm and cfg_ok or name != "velmcfg" else None

        floor_bytes = 74
        ours = per_move("velmcfg")
        row("bytes per highlight move", ours, per_move("dialog"), per_move("whiptail"), "n",
            ratio=(ours / floor_bytes) if ours else None, target=f"<= 1.05 x floor {floor_bytes}",
            met=(ours <= 1.05 * floor_bytes) if ours else None)
        if ours:
            pm = cap["velmcfg"]["per_move"]
            notes.append(f"velmcfg bytes per move: min {min(pm)}, max {max(pm)} over {len(pm)} moves")
        main_bytes = len(cap["velmcfg"]["first"]) if main_ok else None
        row("bytes, first frame (main screen / menu)", main_bytes,
            len(cap["dialog"]["first"]), len(cap["whiptail"]["first"]), "n",
            ratio=(main_bytes / len(cap["dialog"]["first"])) if main_bytes else None)
        row("bytes, System Setup form frame", len(cap["velmcfg"]["menu"]) if cfg_ok else None, None, None, "n")

        # Game Setup's first frame: Down, Enter from the main screen.
        cfg.prepare(work)
        prog = PtyProgram(cfg.argv(), work)
        first = prog.read_until_quiet(0.3, 10)
        down, _ = keys_for(first)
        prog.send(down)
        prog.read_until_quiet(0.2, 5)
        prog.send(b"\r")
        game = prog.read_until_quiet(0.3, 5)
        prog.wait(5, kill=True)
        shown = Screen()
        shown.feed(first + game)
        game_ok = "Game  Setup" in shown.text()
        row("bytes, Game Setup form frame", len(game) if game_ok else None, None, None, "n")

        # Instructions per move.
        ir = {}
        for s in subjects:
            if s is cfg and not cfg_ok:
                ir[s.name] = None
                continue
            out0 = os.path.join(work, f"{s.name}.0.cg")
            outn = os.path.join(work, f"{s.name}.n.cg")
            i0 = callgrind_menu(s, work, 0, cap[s.name], out0)
            i_n = callgrind_menu(s, work, moves, cap[s.name], outn)
            ir[s.name] = (i_n - i0) / moves
        mine = ir["velmcfg"]
        row("instructions per highlight move", mine, ir["dialog"], ir["whiptail"], "n",
            ratio=(mine / ir["dialog"]) if mine else None, target="< 20,000",
            met=(mine < 20000) if mine else None)

        # Instructions from start-up to exit.
        ie = {"velmcfg": None}
        existing = Velmcfg(velmcfg, existing=True)
        if main_ok:
            cap[existing.name] = capture_menu(existing, work, 0)  # leaves VELMORA.CFG behind
            measured = [existing] + measured
        for s in measured:
            ie[s.name] = callgrind_start_exit(s, work, cap[s.name], os.path.join(work, f"{s.name}.se.cg"))
        mine = ie.get(existing.name)
        row("instructions, start-up to exit (existing file)", mine, ie["dialog"], ie["whiptail"], "n",
            ratio=(mine / ie["dialog"]) if mine else None)
        row("instructions, start-up to exit (new file)", ie["velmcfg"], None, None, "n")

        # Start-up time against /bin/true.
        st = startup_times(measured, cap, work, rounds)
        mine = st.get(existing.name)
        row(f"start-up to first frame, existing file, median of {rounds}", mine, st["dialog"], st["whiptail"], "ms",
            ratio=(mine / st["true"]) if mine else None, target="<= 1.5 x /bin/true",
            met=(mine <= 1.5 * st["true"]) if mine else None)
        mine = st.get("velmcfg")
        row(f"start-up to first frame, new file, median of {rounds}", mine, None, None, "ms",
            ratio=(mine / st["true"]) if mine else None, target="<= 1.5 x /bin/true",
            met=(mine <= 1.5 * st["true"]) if mine else None)
        row(f"/bin/true spawned by the same harness, median of {rounds}", None, None, st["true"], "ms")
        notes.append("start-up ratios to /bin/true: " + ", ".join(
            f"{k} {v / st['true']:.2f}" for k, v in st.items() if v and k != "true"))

        # Escape latency.
        esc = {}
        for s in subjects:
            if s is cfg and not cfg_ok:
                esc[s.name] = None
                continue
            esc[s.name] = escape_latency(s, work, cap[s.name], 3 if args.quick else 7)
        row("Escape latency, lone Escape to first byte", esc["velmcfg"], esc["dialog"], esc["whiptail"], "ms",
            ratio=(esc["velmcfg"] / esc["dialog"]) if esc["velmcfg"] else None, target="< 60 ms",
            met=(esc["velmcfg"] < 0.060) if esc["velmcfg"] is not None else None)

        # The listing against the floor.
        small_dir = os.path.join(work, "small")
        big_dir = os.path.join(work, "big")
        os.mkdir(small_dir)
        os.mkdir(big_dir)
        make_player_file(os.path.join(small_dir, "velmora.dat"), 1000)
        make_player_file(os.path.join(big_dir, "velmora.dat"), big)
        # Three runs each, alternating: the median time, and peak RSS judged
        # against the spread of the small file's runs (it varies by ~100 KiB run to run).
        big_runs, floor_runs, small_runs = [], [], []
        for _ in range(1 if args.quick else 3):
            big_runs.append(page_through([velmlist], big_dir, big, launcher))
            floor_runs.append(page_through([floor], big_dir, big, launcher))
        for _ in range(3):
            small_runs.append(page_through([velmlist], small_dir, 1000, launcher))
        _, fsb, _, _ = page_through([floor], small_dir, 1000, launcher)
        lt = statistics.median(r[0] for r in big_runs)
        ft = statistics.median(r[0] for r in floor_runs)
        lb, fb = big_runs[0][1], floor_runs[0][1]
        lr = statistics.median(r[2] for r in big_runs)
        frss = statistics.median(r[2] for r in floor_runs)
        sr = statistics.median(r[2] for r in small_runs)
        st_, sb = small_runs[0][0], small_runs[0][1]
        lcode = max(r[3] for r in big_runs + small_runs)
        fcode = max(r[3] for r in floor_runs)
        notes.append("max RSS: velmlist runs with 1,000 records " + ", ".join(str(r[2]) for r in small_runs)
                     + f" KiB; with {big:,} records " + ", ".join(str(r[2]) for r in big_runs) + " KiB")
        if lcode != 0 or fcode != 0:
            notes.append(f"exit codes: velmlist {lcode}, floor {fcode}")
        row(f"velmlist: bytes per record screen ({big:,} records)", lb / big, fb / big, None, "n",
            ratio=(lb / big) / (fb / big))
        row(f"velmlist: time to page {big:,} records (median)", lt, ft, None, "s",
            ratio=lt / ft, target="<= 2 x floor", met=lt <= 2 * ft)
        row("velmlist: max RSS, 1,000 records (median)", int(sr), None, None, "kib")
        row(f"velmlist: max RSS, {big:,} records (median)", int(lr), int(frss), None, "kib",
            ratio=lr / sr, target="same as 1,000",
            met=lr <= max(r[2] for r in small_runs) + 64)
        cg_small = os.path.join(work, "list.s.cg")
        cg_tiny = os.path.join(work, "list.t.cg")
        tiny_dir = os.path.join(work, "tiny")
        os.mkdir(tiny_dir)
        make_player_file(os.path.join(tiny_dir, "velmora.dat"), 10)
        page_through([velmlist], tiny_dir, 10, launcher, valgrind_out=cg_tiny)
        page_through([velmlist], small_dir, 1000, launcher, valgrind_out=cg_small)
        fl_tiny = os.path.join(work, "floor.t.cg")
        fl_small = os.path.join(work, "floor.s.cg")
        page_through([floor], tiny_dir, 10, launcher, valgrind_out=fl_tiny)
        page_through([floor], small_dir, 1000, launcher, valgrind_out=fl_small)
        li = (callgrind_total(cg_small) - callgrind_total(cg_tiny)) / 990
        fi = (callgrind_total(fl_small) - callgrind_total(fl_tiny)) / 990
        row("velmlist: instructions per record screen", li, fi, None, "n", ratio=li / fi)
        notes.append(f"velmlist 1,000 records: {st_:.3f} s, {sb / 1000:,.1f} bytes per screen; "
                     f"floor {fsb / 1000:,.1f} bytes per screen")

    head = ("measure", "velmcfg/velmlist", "dialog / floor", "whiptail / true", "ratio", "target", "met?")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]

    def line(cells):
        return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"

    print(line(head))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))
    print()
    print("Notes:")
    print("- ratio: ours / floor for bytes per move (floor 74: two 21-cell rows, one cursor address and "
          "one colour change each); ours / dialog for instructions; ours / /bin/true for start-up; "
          "ours / floor for the listing")
    print(f"- every program ran under an 80x25 pty (TIOCSWINSZ), TERM=xterm-256color, no COLORTERM, "
          f"LC_ALL=C.UTF-8; arrow keys sent as the terminal would in the program's cursor-key mode")
    for n in notes:
        print(f"- {n}")
    print(f"- whole run: {time.perf_counter() - begun:.1f} s")


if __name__ == "__main__":
    try:
        main()
    except BenchError as e:
        raise SystemExit(f"bench: {e}")
