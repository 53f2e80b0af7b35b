#!/usr/bin/env python3
"""Side-by-side benchmark of velmcfg and velmlist under an 80x25 pseudo-terminal.

Every program runs under a fresh pseudo-terminal with scripted keys, as a sysop
on an ssh session would drive it; dialog and whiptail (and, for the listing, a
tiny C floor program, and /bin/true for start-up) are measured in the same run
with the same terminal, environment and key script, and each figure is printed
beside its peer's.

    python3 bench/bench.py [--build build-bench] [--quick] [--json FILE]

The terminal answers a cursor position request (ESC [ 6 n) as the UTF-8
terminal it stands for, so a program that asks its terminal which character
set it shows pays the round trip in its figures.

Every key is followed by a wait, with a deadline, until the harness's own
model of the terminal shows the key's effect (the bar on the expected entry)
and the program sits waiting for its next key; the bytes from the key to that
moment are the key's. A key that shows no effect, or a figure that no program
could reach (fewer bytes than the two bar rows it must repaint), stops the run
with an error instead of printing a number.

Standard library only. The run is bounded: every wait has a deadline.
"""

import argparse
import codecs
import datetime
import fcntl
import json
import os
import platform
import random
import re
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


# The system calls in which a program waits for its next key: a read of
# standard input, or a poll or select (on it and perhaps a signal pipe).
WAIT_SYSCALLS = {
    "x86_64": {0: "read", 7: "poll", 23: "select", 232: "epoll_wait", 270: "pselect6", 271: "ppoll",
               281: "epoll_pwait", 441: "epoll_pwait2"},
    "aarch64": {63: "read", 72: "pselect6", 73: "ppoll", 22: "epoll_pwait", 441: "epoll_pwait2"},
}.get(platform.machine(), {})


# --------------------------------------------------------------------------
# A program on a pseudo-terminal

CURSOR_REQUEST = b"\x1b[6n"
CURSOR_ADDRESS = re.compile(rb"\x1b\[(\d*)(?:;(\d*))?[Hf]")
CSI = re.compile(rb"\x1b\[[0-9;?]*[ -/]*[@-~]")


def cursor_answer(out, at):
    """What a UTF-8 terminal answers to the cursor position request at
    out[at]: the cursor is where the text after the last cursor address
    before it left it (the programs ask right after an address)."""
    window = bytes(out[max(0, at - 512):at])
    moves = list(CURSOR_ADDRESS.finditer(window))
    row = column = 1
    if moves:
        row, column = int(moves[-1].group(1) or 1), int(moves[-1].group(2) or 1)
        window = window[moves[-1].end():]
    text = CSI.sub(b"", window)
    # Every glyph moves one column: a UTF-8 character counts at its lead byte.
    column += sum(1 for b in text if b >= 0x20 and b != 0x7F and not 0x80 <= b <= 0xBF)
    return b"\x1b[%d;%dR" % (min(row, ROWS), min(column, COLS))



class PtyProgram:
    """One child on the slave side of a new 80x25 pty; the harness holds the master."""

    def __init__(self, argv, cwd, env=None, report_fd=None, keep_slave=False, watch=False, label=None):
        self.argv = argv
        self.label = label or os.path.basename(argv[0])
        # Replaying the output into a screen model costs the harness time, so
        # only the runs that check the screen do it (never a timed listing).
        self.screen = Screen() if watch else None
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
        self.asked_to = 0  # the output up to here holds no unanswered cursor request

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
        if self.screen is not None:
            self.screen.feed(chunk)
        self._answer_cursor_requests(len(chunk))
        return len(chunk)

    def _answer_cursor_requests(self, arrived):
        at = self.out.find(CURSOR_REQUEST, max(self.asked_to, len(self.out) - arrived - len(CURSOR_REQUEST) + 1))
        while at >= 0:
            answer = cursor_answer(self.out, at)
            try:
                os.write(self.master, answer)  # a few bytes: the pty takes them at once
            except OSError:
                pass  # the program has gone
            self.asked_to = at + len(CURSOR_REQUEST)
            at = self.out.find(CURSOR_REQUEST, self.asked_to)

    def _reap(self):
        if self.status is None:
            pid, status, rusage = os.wait4(self.pid, os.WNOHANG)
            if pid:
                self.status, self.rusage = status, rusage
        return self.status is not None

    def waiting_for_input(self):
        """True when the program has read every typed byte and is blocked
        reading or polling for the next one (its system call, from /proc)."""
        if self.slave is not None and self.unread_input():
            return False
        try:
            with open(f"/proc/{self.pid}/syscall") as f:
                fields = f.read().split()
        except OSError:
            return False
        if not fields or not fields[0].isdigit():  # "running"
            return False
        call = WAIT_SYSCALLS.get(int(fields[0]))
        if call == "read":
            return int(fields[1], 16) == 0
        return call is not None

    def settle_on(self, shown, limit, what, begin=None):
        """Reads until `shown(screen)` holds and the program waits for its next
        key with no byte left on the way; returns the bytes since `begin` (an
        offset into the output, by default where the call starts). Raises
        BenchError at the deadline or when the program ends first."""
        begin = len(self.out) if begin is None else begin
        deadline = time.perf_counter() + limit
        while True:
            now = time.perf_counter()
            if now >= deadline:
                raise BenchError(f"{self.label}: {what}: not shown within {limit:g} s "
                                 f"({len(self.out) - begin} bytes arrived); the screen held:\n"
                                 + self.screen.text())
            if self._read_some(min(0.005, deadline - now)):
                continue
            if self.eof or self._reap():
                raise BenchError(f"{self.label}: {what}: the program ended first; the screen held:\n"
                                 + self.screen.text())
            # The pty passes a write on to this side a moment after it is
            # made, so a last look for stragglers follows the waiting check.
            if shown(self.screen) and self.waiting_for_input() and not self._read_some(0.03):
                return bytes(self.out[begin:])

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

    def check_exit(self, expected, what):
        """Raises BenchError unless the program ended by itself with `expected`."""
        code = self.exit_code()
        if code != expected:
            raise BenchError(f"{self.label}: {what} ended with status {code}, not {expected}")

    def stop(self, what):
        """Kills a program that should still be waiting for keys, and raises
        BenchError when it had ended by itself instead."""
        if self._reap():
            raise BenchError(f"{self.label}: {what}: ended by itself with status {self.exit_code()} "
                             "before it was stopped")
        self.wait(5, kill=True)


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
        # Output arrives in pieces that may cut a character or a sequence in two.
        self.decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
        self.pending = ""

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
        text = self.pending + self.decoder.decode(bytes(data))
        self.pending = ""
        i, n = 0, len(text)
        while i < n:
            start = i
            ch = text[i]
            i += 1
            if ch == "\x1b":
                if i >= n:
                    self.pending = text[start:]
                    break
                kind = text[i]
                i += 1
                if kind == "[":
                    j = i
                    while j < n and not ("@" <= text[j] <= "~"):
                        j += 1
                    if j >= n:
                        self.pending = text[start:]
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
                    if i >= n or (text[i] == "\x1b" and i + 1 >= n):
                        self.pending = text[start:]
                        break
                    i += 2 if text[i] == "\x1b" else 1
                elif kind in "()":
                    if i >= n:
                        self.pending = text[start:]
                        break
                    if kind == "(":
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
        """Row and column of the first place where `label` stands as a whole
        (not inside a longer word: "Communications Drive" is not found in
        "Communications Driver")."""
        for r, line in enumerate(self.cells):
            s = "".join(c[0] for c in line)
            c = s.find(label)
            while c >= 0:
                before = s[c - 1] if c else " "
                after = s[c + len(label)] if c + len(label) < len(s) else " "
                if not before.isalnum() and not after.isalnum():
                    return r, c
                c = s.find(label, c + 1)
        return None

    def bar(self, label):
        """Width of the run of cells around `label` that share its middle cell's background."""
        span = self.bar_span(label)
        return (None, None) if span is None else (span[2], span[3])

    def bar_span(self, label):
        """(row, first column, width, background, foreground), 0-based, of the run
        of cells around `label` that share its middle cell's background."""
        where = self.find(label)
        if where is None:
            return None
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
        return r, lo, hi - lo + 1, bg, line[mid][1]


# --------------------------------------------------------------------------
# The programs and their key scripts


def keys_for(output):
    """Arrow keys as a real xterm sends them: SS3 in application cursor mode."""
    app = output.rfind(b"\x1b[?1h") > output.rfind(b"\x1b[?1l")
    return (b"\x1bOB", b"\x1bOA") if app else (b"\x1b[B", b"\x1b[A")


class Subject:
    """How to start a program, bring it to its menu and leave it. Each step
    waits until the screen model shows its result (see PtyProgram.settle_on)."""

    name = ""
    # The exit status after `leave`: a run that ends otherwise measured
    # something other than what it claims.
    leave_status = 0

    def argv(self):
        raise NotImplementedError

    def prepare(self, workdir):
        pass

    def first_frame_shown(self, screen):
        """The first full frame is on the screen."""
        return menu_shown(screen)

    def to_menu(self, prog, limit):
        """From the first frame to the menu being measured; returns the menu's bytes."""
        return b""

    def keys(self, output):
        """The Down and Up keys, as the terminal would send them after `output`."""
        return keys_for(output)

    def leave(self, prog, limit):
        """From the menu (or the first frame) to the program's end."""
        prog.send(b"\x1b")


def menu_shown(screen):
    return all(screen.find(label) for label in SYSTEM_ENTRIES)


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
    leave_status = 255  # Escape cancels the menu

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


MAIN_ENTRIES = ["System Setup", "Game Setup", "Quit"]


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

    def first_frame_shown(self, screen):
        return ("Configuration Utility" in screen.text()
                and all(screen.find(label) for label in MAIN_ENTRIES))

    def to_menu(self, prog, limit):
        begin = len(prog.out)
        prog.send(b"\r")  # "System Setup"
        return prog.settle_on(lambda s: "System  Setup" in s.text() and menu_shown(s), limit,
                              "the System Setup form", begin)

    def leave(self, prog, limit):
        on_form = "System  Setup" in prog.screen.text()
        if on_form:
            begin = len(prog.out)
            prog.send(b"\x1b")  # the form back to the main screen
            prog.settle_on(lambda s: "System  Setup" not in s.text() and self.first_frame_shown(s), limit,
                           "the main screen after Escape on the form", begin)
        begin = len(prog.out)
        prog.send(b"\x1b")  # the main screen to the save prompt
        prog.settle_on(lambda s: "Save changes?" in s.text(), limit, "the save prompt", begin)
        prog.send(b"n")


def with_valgrind(argv, outfile):
    return [shutil.which("valgrind"), "--tool=callgrind", "--quiet",
            f"--callgrind-out-file={outfile}"] + argv


def callgrind_total(outfile):
    with open(outfile) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise BenchError(f"no total in {outfile}")


# --------------------------------------------------------------------------
# Measures


def lit_entry(screen, labels, bar_bg):
    """Index of the one label drawn in the bar's colour; None when none or several are."""
    lit = [i for i, label in enumerate(labels) if screen.bar(label)[1] == bar_bg]
    return lit[0] if len(lit) == 1 else None


def drive_menu(subject, workdir, moves, valgrind_out=None, limit=None):
    """Starts the subject, waits for its first frame and its menu, then makes
    `moves` moves (Down to the last entry, then Up back), each checked on the
    screen model: the bar must stand on the expected entry, and only there.

    Returns the bytes of the first frame and of the menu, each move's bytes,
    the bar's width on every entry and the keys used. `limit` bounds each
    wait (by default 10 s, 120 s under valgrind)."""
    limit = limit or (120 if valgrind_out else 10)
    subject.prepare(workdir)
    argv = subject.argv()
    if valgrind_out:
        argv = with_valgrind(argv, valgrind_out)
    prog = PtyProgram(argv, workdir, keep_slave=True, watch=True, label=subject.name)
    try:
        first = prog.settle_on(subject.first_frame_shown, limit, "the first frame", 0)
        menu = subject.to_menu(prog, limit)
        down, up = subject.keys(first + menu)
        screen = prog.screen
        bar_bg = screen.bar(SYSTEM_ENTRIES[0])[1]
        if bar_bg is None or lit_entry(screen, SYSTEM_ENTRIES, bar_bg) != 0:
            raise BenchError(f"{subject.name}: no bar on \"{SYSTEM_ENTRIES[0]}\" alone when the menu opens")
        widths = {0: screen.bar(SYSTEM_ENTRIES[0])[0]}
        # Each entry's bar as it stands lit, for the floor of a move.
        lit = {0: screen.bar_span(SYSTEM_ENTRIES[0])}
        per_move = []
        at = 0
        for step in range(moves):
            going_down = step < moves // 2
            target = step + 1 if going_down else moves - 1 - step
            if not 0 <= target < len(SYSTEM_ENTRIES):
                raise BenchError(f"{moves} moves leave the {len(SYSTEM_ENTRIES)}-entry menu")
            old_width = screen.bar(SYSTEM_ENTRIES[at])[0]
            begin = len(prog.out)
            prog.send(down if going_down else up)
            out = prog.settle_on(lambda s: lit_entry(s, SYSTEM_ENTRIES, bar_bg) == target, limit,
                                 f"move {step + 1} ({'Down' if going_down else 'Up'}): "
                                 f"the bar from \"{SYSTEM_ENTRIES[at]}\" to \"{SYSTEM_ENTRIES[target]}\"", begin)
            new_width = screen.bar(SYSTEM_ENTRIES[target])[0]
            # Every cell of the old bar and of the new one changes colour, so
            # each takes at least one byte.
            if len(out) < old_width + new_width:
                raise BenchError(f"{subject.name}: move {step + 1} counted {len(out)} bytes, fewer than the "
                                 f"{old_width} + {new_width} cells of the two bar rows")
            per_move.append(len(out))
            widths[target] = new_width
            lit[target] = screen.bar_span(SYSTEM_ENTRIES[target])
            at = target
        subject.leave(prog, limit)
        prog.wait(limit)
        prog.check_exit(subject.leave_status, f"a run of {moves} moves")
    finally:
        if prog.status is None:
            prog.wait(5, kill=True)
    return {"first": first, "menu": menu, "per_move": per_move, "widths": widths, "keys": (down, up),
            "floor": menu_move_floor(screen, lit, moves),
            "text": screen.text()}


def sgr_bytes(colours, pen):
    """Bytes of the shortest 16-colour SGR from the pen's colours to these
    (foreground, background); 0 when they are the pen's."""
    if colours == pen:
        return 0
    fg, bg = colours
    params = []
    if pen is None or pen[0] != fg:
        params.append(str(30 + fg if fg < 8 else 90 + fg - 8))
    if pen is None or pen[1] != bg:
        params.append(str(40 + bg))
    return len("\x1b[" + ";".join(params) + "m")


def address_bytes(row, column):
    """Bytes of the shortest cursor address of a cell, 0-based: ESC [ H for the
    corner, ESC [ r H for column 1, ESC [ r ; c H otherwise."""
    text = "\x1b[" + (str(row + 1) if row else "") + (f";{column + 1}" if column else "") + "H"
    return len(text)


def relative_bytes(distance):
    """ESC [ final for one cell or row, ESC [ n final for n."""
    return 3 if distance == 1 else 3 + len(str(distance))


def move_bytes(cursor, row, column):
    """Bytes of the cheapest VT100 move from `cursor` ((row, column), 0-based;
    None when unknown, as after a write in the last column) to a cell: a full
    address, or down (line feeds, up to three, or a cursor-down) or up, then
    across (a carriage return, a cursor-forward, backspaces, up to three, or
    a cursor-back, or a return and a cursor-forward)."""
    address = address_bytes(row, column)
    if cursor is None or cursor[1] >= COLS:
        return address
    r0, c0 = cursor
    if (r0, c0) == (row, column):
        return 0
    down = row - r0
    vertical = 0 if down == 0 else (down if 0 < down <= 3 else relative_bytes(abs(down)))
    if column == c0:
        across = 0
    elif column == 0:
        across = 1
    elif column > c0:
        across = relative_bytes(column - c0)
    else:
        back = c0 - column
        across = min(back if back <= 3 else relative_bytes(back), 1 + relative_bytes(column))
    return min(address, vertical + across)


def menu_move_floor(screen, lit, moves):
    """The fewest bytes a highlight move can take on this menu, as its mean
    over the moves made: each of the two bar rows (the one that loses the bar,
    the one that gains it), top row first, gets the cheapest cursor move from
    where the last write left the cursor, a colour change where its colours
    differ from the last ones written, and its cells' glyphs. Geometry and
    colours are the program's own: each bar's cells as they stood lit, and the
    same cells once unlit (the bar is back on the first entry when this is
    called). The cursor is left where the last write ends, which a program
    can always arrange; before the first move it is unknown."""
    visited = set(range(min(moves // 2, len(SYSTEM_ENTRIES) - 1) + 1))
    if not visited <= set(lit):
        raise BenchError(f"the bar stood on entries {sorted(lit)}, not on every one of {sorted(visited)}")
    rows = {}
    for entry, (row, first, width, bg, fg) in lit.items():
        cells = screen.cells[row][first:first + width]
        glyphs = sum(len(c[0].encode("utf-8")) for c in cells)
        unlit = (cells[width // 2][1], cells[width // 2][2]) if entry else None
        rows[entry] = (row, first, width, glyphs, (fg, bg), unlit)
    # The first entry's unlit colours are those of the others.
    others = [rows[e][5] for e in rows if e]
    if others:
        row, first, width, glyphs, high, _ = rows[0]
        rows[0] = (row, first, width, glyphs, high, others[0])
    total, pen, at, cursor = 0, None, 0, None
    for step in range(moves):
        target = step + 1 if step < moves // 2 else moves - 1 - step
        old, new = rows[at], rows[target]
        writes = sorted([(old[0], old[1], old[2], old[3], old[5]), (new[0], new[1], new[2], new[3], new[4])])
        for row, first, width, glyphs, colours in writes:
            # The colours left from the move before cost nothing; before the
            # first move they are taken to be the first row's.
            total += move_bytes(cursor, row, first) + (0 if pen is None else sgr_bytes(colours, pen)) + glyphs
            pen, cursor = colours, (row, first + width)
        at = target
    return total / moves if moves else None


def callgrind_start_exit(subject, workdir, outfile):
    """Instructions from start-up through the first frame to the end after leaving."""
    subject.prepare(workdir)
    prog = PtyProgram(with_valgrind(subject.argv(), outfile), workdir, keep_slave=True, watch=True,
                      label=subject.name)
    try:
        prog.settle_on(subject.first_frame_shown, 120, "the first frame under valgrind", 0)
        subject.leave(prog, 120)
        prog.wait(120)
        prog.check_exit(subject.leave_status, "a start-up to exit under valgrind")
    finally:
        if prog.status is None:
            prog.wait(5, kill=True)
    return callgrind_total(outfile)


def create_time(directory):
    """One durable create of a 1560-byte file as a program makes it, without
    the program: written, synced, and its directory synced."""
    data = bytes(1560)
    path = os.path.join(directory, "CREATED.CFG")
    start = time.perf_counter()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    os.write(fd, data)
    os.fsync(fd)
    os.close(fd)
    dfd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(dfd)
    os.close(dfd)
    elapsed = time.perf_counter() - start
    os.unlink(path)
    return elapsed


def startup_times(subjects, expects, workdir, rounds):
    """Wall time from fork to the last byte of the first full frame, interleaved with /bin/true."""
    times = {s.name: [] for s in subjects}
    times["true"] = []
    times["create"] = []
    for _ in range(rounds):
        prog = PtyProgram(["/bin/true"], workdir)
        _, prog.status, prog.rusage = os.wait4(prog.pid, 0)  # its exit is its whole work
        times["true"].append(time.perf_counter() - prog.start)
        prog.wait(5)
        prog.check_exit(0, "a start")
        times["create"].append(create_time(workdir))
        for s in subjects:
            s.prepare(workdir)
            prog = PtyProgram(s.argv(), workdir, label=s.name)
            end = prog.read_count(len(expects[s.name]["first"]), 10)
            times[s.name].append(end - prog.start)
            prog.stop("a start-up to its first frame")
    return times


def escape_latency(subjects, workdir, runs):
    """From a lone Escape on the menu to the first byte of the reaction, one
    sample a run; the subjects take turns, run by run, so that all of them
    meet the same machine."""
    got = {subject.name: [] for subject in subjects}
    for _ in range(runs):
        for subject in subjects:
            subject.prepare(workdir)
            prog = PtyProgram(subject.argv(), workdir, keep_slave=True, watch=True, label=subject.name)
            prog.settle_on(subject.first_frame_shown, 10, "the first frame", 0)
            subject.to_menu(prog, 10)
            sent = time.perf_counter()
            os.write(prog.master, b"\x1b")  # one byte: the pty takes it at once
            arrived = prog.first_byte(5)
            if arrived is None:
                prog.wait(5, kill=True)
                raise BenchError(f"{subject.name}: no reaction to a lone Escape within 5 s")
            got[subject.name].append(arrived - sent)
            prog.wait(5, kill=True)
    return got


# --------------------------------------------------------------------------
# The listing


FIRST = ["Ala", "Bren", "Cor", "Dag", "Eli", "Fen", "Gar", "Hal", "Isk", "Jor", "Kel", "Lun",
         "Mor", "Nym", "Ost", "Pel", "Quin", "Ros", "Syl", "Tam", "Ulf", "Vey", "Wen", "Yor"]
LAST = ["ander", "wick", "thorne", "mere", "dale", "brook", "ric", "wyn", "mont", "holt", "ford"]


def padded_text(s, size):
    """A text field as the game stores it: a length byte, the text, zeros."""
    s = s.encode("ascii")[: size - 1]
    return bytes([len(s)]) + s + b"\0" * (size - 1 - len(s))


def player_record(rng, n, name, alias):
    """Record `n` of a made-up file: these texts, the rest drawn from `rng`."""
    rec = bytearray(262)
    rec[0:36] = padded_text(name, 36)
    rec[36:72] = padded_text(alias, 36)
    rec[72:91] = padded_text(f"{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}-{rng.randint(90, 99)}", 19)
    struct.pack_into("<ih", rec, 91, rng.randint(-5000, 2_000_000), rng.randint(0, 500))
    rec[101] = ord(rng.choice("MF"))
    rec[102] = ord(rng.choice("MFB"))
    struct.pack_into("<5hh", rec, 103, *[rng.choice([0, 0, rng.randint(1, 60)]) for _ in range(5)],
                     rng.randint(-50, 100))
    rec[115:161] = padded_text("x" * rng.randint(0, 45), 46)
    rec[161:207] = padded_text("y" * rng.randint(0, 45), 46)
    struct.pack_into("<hBBB", rec, 207, rng.randint(1, 400), rng.randint(0, 2), rng.randint(0, 1),
                     rng.randint(0, 1))
    rec[212:225] = padded_text(f"snap{n % 10000}", 13)
    struct.pack_into("<hBB", rec, 225, rng.randint(-10, 999), rng.randint(0, 1), rng.randint(0, 1))
    return rec


def make_player_file(path, count, seed=1999):
    """velmora.dat of `count` records with varied names and values, the same every run."""
    rng = random.Random(seed)
    with open(path, "wb") as f:
        for n in range(count):
            name = f"{rng.choice(FIRST)}{rng.choice(LAST)} {rng.choice(FIRST)}{rng.choice(LAST)}"
            alias = f"{rng.choice(FIRST)} the {rng.choice(['Bold', 'Grey', 'Quick', 'Lost', 'Red'])}"
            f.write(player_record(rng, n, name[: rng.randint(4, 35)], alias))


def random_records(count, seed=11):
    """`count` records of random bytes, the same every run."""
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(262 * count))


def make_random_player_file(path, count):
    with open(path, "wb") as f:
        f.write(random_records(count))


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
    # A listing that stopped early would make every figure from it a guess.
    if code != 0 or b"End of file" not in prog.out[-256:]:
        raise BenchError(f"{argv[0]}: the listing of {records:,} records ended with status {code} "
                         f"before \"End of file\"")
    return end - prog.start, len(prog.out), rss, code


# --------------------------------------------------------------------------
# The report


class Figure:
    """One measured figure: its samples, and which of their statistics heads
    the table (the mean for byte counts, the median for times)."""

    def __init__(self, samples, kind, headline="mean"):
        self.samples = list(samples)
        if not self.samples:
            raise BenchError("a figure without samples")
        self.kind, self.headline = kind, headline

    @property
    def value(self):
        return statistics.fmean(self.samples) if self.headline == "mean" else statistics.median(self.samples)

    def spread(self):
        return min(self.samples), statistics.median(self.samples), max(self.samples)

    def text(self):
        head = fmt(self.value, self.kind)
        if len(self.samples) < 2:
            return head
        lo, mid, hi = (fmt(v, self.kind, short=True) for v in self.spread())
        return f"{head} ({lo} / {mid} / {hi})"

    def as_json(self):
        lo, mid, hi = self.spread()
        return {"value": self.value, "headline": self.headline, "unit": self.kind, "mean": statistics.fmean(self.samples),
                "min": lo, "median": mid, "max": hi, "samples": self.samples}


def fmt(v, kind, short=False):
    if v is None:
        return "n/a"
    if kind == "ms":
        return f"{v * 1000:.2f}" + ("" if short else " ms")
    if kind == "s":
        return f"{v:.3f}" + ("" if short else " s")
    if kind == "kib":
        return f"{v:,.0f}" + ("" if short else " KiB")
    if isinstance(v, float) and not v.is_integer():
        return f"{v:,.1f}"
    return f"{int(v):,}"


COLUMNS = ("velmcfg/velmlist", "dialog / floor", "whiptail / true")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(os.path.dirname(here), "build-bench"))
    ap.add_argument("--quick", action="store_true", help="fewer rounds and records, for a smoke run")
    ap.add_argument("--json", metavar="FILE", help="also write the whole table, with every sample, as JSON")
    args = ap.parse_args()

    begun = time.perf_counter()
    if not WAIT_SYSCALLS or not os.path.exists(f"/proc/{os.getpid()}/syscall"):
        raise SystemExit("bench: needs /proc/PID/syscall on x86_64 or aarch64 to see a program wait for a key")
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
        newest = max(os.path.getmtime(src), os.path.getmtime(os.path.join(here, "cp437_utf8.h")))
        if not os.path.exists(binary) or os.path.getmtime(binary) < newest:
            subprocess.run([os.environ.get("CC", "cc"), "-O2", "-o", binary, src], check=True)

    rounds = 5 if args.quick else 21
    moves = 24  # 12 Down from the first entry to the last, then 12 Up back
    big = 10_000 if args.quick else 100_000
    random.seed(7)
    rows = []
    notes = []

    def row(measure, cells, ratio=None, target="", met=None):
        rows.append({"measure": measure, "cells": list(cells) + [None] * (3 - len(cells)),
                     "ratio": ratio, "target": target, "met": met})

    with tempfile.TemporaryDirectory(prefix="velmbench") as work:
        cfg = Velmcfg(velmcfg)
        dlg, wht = Dialog(), Whiptail()
        subjects = [cfg, dlg, wht]

        # Bytes: the first frames, the menus and every move, each waited for.
        cap = {s.name: drive_menu(s, work, moves) for s in subjects}
        for s in (dlg, wht):
            notes.append(f"{s.name}: `{s.command()}`; highlighted bar on \"Communications Driver\" "
                         f"measured {cap[s.name]['widths'][5]} cells")
        notes.append(f"velmcfg: `velmcfg <fresh file in a temp dir>`, Enter on \"System Setup\", then the "
                     f"form's menu; highlighted bar on \"Communications Driver\" measured "
                     f"{cap['velmcfg']['widths'][5]} cells")
        notes.append("each key waited for: the captured bytes replayed into an 80x25 cell model until the bar "
                     "(the run of cells around the label that share its middle cell's background) stands on the "
                     "expected entry alone and the program is blocked reading its next key (/proc/PID/syscall); "
                     "a move's bytes are exactly those from its key to that moment")

        floor_bytes = cap["velmcfg"]["floor"]
        per_move = {name: Figure(cap[name]["per_move"], "n") for name in cap}
        ours = per_move["velmcfg"].value
        row(f"bytes per highlight move, mean (min / median / max) of {moves}",
            [per_move[n] for n in ("velmcfg", "dialog", "whiptail")],
            ratio=ours / floor_bytes, target=f"<= 1.05 x floor {floor_bytes:.2f}", met=ours <= 1.05 * floor_bytes)
        notes.append(f"menu floor {floor_bytes:.2f} bytes a move: from velmcfg's own bar rows, columns, glyphs and "
                     "colours, each move's two rows, top first, with the cheapest VT100 cursor move from "
                     "the last write's end, a colour change where the colours differ from the last written, and "
                     "the bar's glyphs")
        first = {name: Figure([len(cap[name]["first"])], "n") for name in cap}
        row("bytes, first frame (main screen / menu)", [first[n] for n in ("velmcfg", "dialog", "whiptail")],
            ratio=first["velmcfg"].value / first["dialog"].value)
        row("bytes, System Setup form frame", [Figure([len(cap["velmcfg"]["menu"])], "n")])

        # Game Setup's first frame: Down, Enter from the main screen.
        cfg.prepare(work)
        prog = PtyProgram(cfg.argv(), work, keep_slave=True, watch=True, label="velmcfg")
        try:
            prog.settle_on(cfg.first_frame_shown, 10, "the first frame", 0)
            bar_bg = prog.screen.bar(MAIN_ENTRIES[0])[1]
            if lit_entry(prog.screen, MAIN_ENTRIES, bar_bg) != 0:
                raise BenchError(f"velmcfg: no bar on \"{MAIN_ENTRIES[0]}\" alone on the main screen")
            down, _ = cap["velmcfg"]["keys"]
            begin = len(prog.out)
            prog.send(down)
            prog.settle_on(lambda s: lit_entry(s, MAIN_ENTRIES, bar_bg) == 1, 10,
                           f"Down on the main screen: the bar to \"{MAIN_ENTRIES[1]}\"", begin)
            begin = len(prog.out)
            prog.send(b"\r")
            game = prog.settle_on(lambda s: "Game  Setup" in s.text(), 10, "the Game Setup form", begin)
        finally:
            prog.wait(5, kill=True)
        row("bytes, Game Setup form frame", [Figure([len(game)], "n")])

        # Instructions per move: the same runs under callgrind, with and without the moves.
        ir = {}
        for s in subjects:
            i0 = callgrind_total_of(drive_menu, s, work, 0, os.path.join(work, f"{s.name}.0.cg"))
            i_n = callgrind_total_of(drive_menu, s, work, moves, os.path.join(work, f"{s.name}.n.cg"))
            ir[s.name] = Figure([(i_n - i0) / moves], "n")
        mine = ir["velmcfg"].value
        row(f"instructions per highlight move (callgrind, {moves} moves less none)",
            [ir[n] for n in ("velmcfg", "dialog", "whiptail")],
            ratio=mine / ir["dialog"].value, target="< 20,000", met=mine < 20000)

        # Instructions from start-up to exit.
        existing = Velmcfg(velmcfg, existing=True)
        cap[existing.name] = drive_menu(existing, work, 0)  # leaves VELMORA.CFG behind
        measured = [existing, cfg, dlg, wht]
        ie = {s.name: Figure([callgrind_start_exit(s, work, os.path.join(work, f"{s.name}.se.cg"))], "n")
              for s in measured}
        mine = ie[existing.name].value
        row("instructions, start-up to exit (existing file)", [ie[existing.name], ie["dialog"], ie["whiptail"]],
            ratio=mine / ie["dialog"].value)
        row("instructions, start-up to exit (new file)", [ie["velmcfg"]])

        # Start-up time against /bin/true.
        st = startup_times(measured, cap, work, rounds)
        st = {k: Figure(v, "ms", "median") for k, v in st.items()}
        true = st["true"].value
        mine = st[existing.name].value
        row(f"start-up to first frame, existing file, median (min / median / max) of {rounds}",
            [st[existing.name], st["dialog"], st["whiptail"]],
            ratio=mine / true, target="<= 1.5 x /bin/true", met=mine <= 1.5 * true)
        # A new file is synced to disk, with the directory entry that names
        # it, before the first frame: the target adds that durable create,
        # timed alone in the same rounds, to the existing file's.
        mine = st["velmcfg"].value
        create = st["create"].value
        row(f"start-up to first frame, new file, median (min / median / max) of {rounds}", [st["velmcfg"]],
            ratio=mine / true, target=f"<= 1.5 x /bin/true + the create's {create * 1000:.2f} ms",
            met=mine <= 1.5 * true + create)
        row(f"a durable create alone (write, fsync of the file and of its directory), median of {rounds}",
            [None, None, st["create"]])
        row(f"/bin/true spawned by the same harness, median (min / median / max) of {rounds}",
            [None, None, st["true"]])
        notes.append("start-up ratios to /bin/true: " + ", ".join(
            f"{k} {v.value / true:.2f}" for k, v in st.items() if k not in ("true", "create")))

        # Escape latency.
        runs = 3 if args.quick else 7
        esc = {name: Figure(samples, "ms", "median") for name, samples in escape_latency(subjects, work, runs).items()}
        mine = esc["velmcfg"].value
        row(f"Escape latency, lone Escape to first byte, median (min / median / max) of {runs}",
            [esc[n] for n in ("velmcfg", "dialog", "whiptail")],
            ratio=mine / esc["dialog"].value, target="< 60 ms", met=mine < 0.060)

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
        floor_small = page_through([floor], small_dir, 1000, launcher)
        lt = Figure([r[0] for r in big_runs], "s", "median")
        ft = Figure([r[0] for r in floor_runs], "s", "median")
        lb = Figure([r[1] / big for r in big_runs], "n")
        fb = Figure([r[1] / big for r in floor_runs], "n")
        lr = Figure([r[2] for r in big_runs], "kib", "median")
        frss = Figure([r[2] for r in floor_runs], "kib", "median")
        sr = Figure([r[2] for r in small_runs], "kib", "median")
        row(f"velmlist: bytes per record screen ({big:,} records), mean (min / median / max) of "
            f"{len(big_runs)} runs", [lb, fb], ratio=lb.value / fb.value)
        row(f"velmlist: time to page {big:,} records, median (min / median / max) of {len(big_runs)}",
            [lt, ft], ratio=lt.value / ft.value, target="<= 2 x floor", met=lt.value <= 2 * ft.value)
        row("velmlist: max RSS, 1,000 records, median (min / median / max) of 3", [sr])
        row(f"velmlist: max RSS, {big:,} records, median (min / median / max) of {len(big_runs)}", [lr, frss],
            ratio=lr.value / sr.value, target="same as 1,000", met=lr.value <= max(sr.samples) + 64)
        # Instructions per record screen, on the plausible records above and
        # on random ones, whose texts hold control codes and glyphs of three
        # UTF-8 bytes: each program on 1,000 records less 10, under callgrind.
        for kind, make in (("plausible", make_player_file), ("random", make_random_player_file)):
            per_screen = {}
            dirs = {}
            for count in (10, 1000):
                dirs[count] = os.path.join(work, f"cg-{kind}-{count}")
                os.mkdir(dirs[count])
                make(os.path.join(dirs[count], "velmora.dat"), count)
            for name, program in (("velmlist", velmlist), ("floor", floor)):
                totals = {}
                for count in (10, 1000):
                    out = os.path.join(work, f"{name}-{kind}-{count}.cg")
                    page_through([program], dirs[count], count, launcher, valgrind_out=out)
                    totals[count] = callgrind_total(out)
                per_screen[name] = Figure([(totals[1000] - totals[10]) / 990], "n")
            # For scale only: the floor repaints every screen whole, another
            # design; bench/pager_bench.py holds velmlist to a diffing floor.
            li, fi = per_screen["velmlist"], per_screen["floor"]
            row(f"velmlist: instructions per record screen, {kind} records (callgrind, 1,000 records less 10)",
                [li, fi], ratio=li.value / fi.value)
        notes.append(f"velmlist 1,000 records: {small_runs[0][0]:.3f} s, {small_runs[0][1] / 1000:,.1f} bytes per "
                     f"screen; floor {floor_small[1] / 1000:,.1f} bytes per screen")

    elapsed = time.perf_counter() - begun
    head = ("measure",) + COLUMNS + ("ratio", "target", "met?")
    table = [[r["measure"]] + [c.text() if c else "" for c in r["cells"]]
             + ["" if r["ratio"] is None else f"{r['ratio']:.2f}", r["target"],
                "" if r["met"] is None else ("yes" if r["met"] else "NO")] for r in rows]
    widths = [max(len(str(r[i])) for r in table + [list(head)]) for i in range(len(head))]

    def line(cells):
        return "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"

    print(line(head))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in table:
        print(line(r))
    print()
    general = [
        "each figure: its headline (the mean of byte counts, the median of times) and, in brackets, "
        "min / median / max of its samples; one-sample figures stand alone",
        "ratio: ours / floor for bytes per move; ours / dialog for instructions; ours / /bin/true for "
        "start-up; ours / floor for the listing",
        "every program ran under an 80x25 pty (TIOCSWINSZ), TERM=xterm-256color, no COLORTERM, "
        "LC_ALL=C.UTF-8; arrow keys sent as the terminal would in the program's cursor-key mode",
    ]
    machine = f"{os.cpu_count()} cores ({len(os.sched_getaffinity(0))} usable), {platform.machine()}, " \
              f"Linux {platform.release()}, load average {os.getloadavg()[0]:.1f} at the end"
    print("Notes:")
    for n in general + notes + [f"machine: {machine}", f"whole run: {elapsed:.1f} s"]:
        print(f"- {n}")
    missed = [r["measure"] + " (" + r["target"] + ")" for r in rows if r["met"] is False]
    if args.json:
        document = {
            "date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
            "machine": machine, "cores": os.cpu_count(), "quick": args.quick, "seconds": round(elapsed, 1),
            "columns": list(COLUMNS),
            "rows": [{"measure": r["measure"], "ratio": r["ratio"], "target": r["target"], "met": r["met"],
                      "cells": {col: (c.as_json() if c else None) for col, c in zip(COLUMNS, r["cells"])}}
                     for r in rows],
            "notes": general + notes,
        }
        with open(args.json, "w") as f:
            json.dump(document, f, indent=1)
            f.write("\n")
    if missed:
        for what in missed:
            print(f"bench: target missed: {what}", file=sys.stderr)
        sys.exit(1)


def callgrind_total_of(drive, subject, workdir, moves, outfile):
    """Instructions of a `drive` run under callgrind."""
    drive(subject, workdir, moves, valgrind_out=outfile)
    return callgrind_total(outfile)


if __name__ == "__main__":
    try:
        main()
    except BenchError as e:
        raise SystemExit(f"bench: {e}")
