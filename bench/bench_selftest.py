#!/usr/bin/env python3
"""Checks that the benchmark harness proves what it prints: its screen model
reads output cut anywhere as it reads it whole, a move is counted once the
bar has arrived, a cursor position request gets a UTF-8 terminal's answer,
and a key without effect stops the run instead of giving a figure.

    python3 bench/bench_selftest.py PATH-TO-VELMCFG
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


class DeadKeys(bench.Velmcfg):
    """velmcfg driven with a key that its menus refuse: the bar never moves."""

    def keys(self, output):
        return b"x", b"x"


def main():
    velmcfg = os.path.abspath(sys.argv[1])
    if not bench.WAIT_SYSCALLS or not os.path.exists(f"/proc/{os.getpid()}/syscall"):
        print("SKIP: no /proc/PID/syscall to see a program wait for a key")
        sys.exit(77)
    with tempfile.TemporaryDirectory(prefix="velmbench-selftest") as work:
        got = bench.drive_menu(bench.Velmcfg(velmcfg), work, 4)

        # The same bytes, fed whole and fed one byte at a time (cutting every
        # escape sequence and every UTF-8 frame glyph), give the same cells.
        whole, pieces = bench.Screen(), bench.Screen()
        output = got["first"] + got["menu"]
        whole.feed(output)
        for i in range(len(output)):
            pieces.feed(output[i:i + 1])
        if whole.cells != pieces.cells:
            fail("the screen model reads output cut in pieces differently")
        if not bench.menu_shown(whole) or "System  Setup" not in whole.text():
            fail("the System Setup form is not on the model:\n" + whole.text())
        # "Communications Drive" is an entry of its own, not the start of "Communications Driver".
        if whole.find("Communications Drive") == whole.find("Communications Driver"):
            fail("a label was found inside a longer one")

        # Two Downs and two Ups: no move can repaint the two rows of a
        # 21-cell bar in fewer than 42 bytes.
        moves = got["per_move"]
        if len(moves) != 4 or min(moves) < 42:
            fail(f"moves counted {moves}")

        # Once a wait ends, the program has said all it had to say for that
        # key: nothing more comes in the next half second.
        subject = bench.Velmcfg(velmcfg)
        subject.prepare(work)
        prog = bench.PtyProgram(subject.argv(), work, keep_slave=True, watch=True)
        def quiet_after(what):
            if prog._read_some(0.5):
                fail(f"bytes came after the wait for {what} had ended")

        try:
            prog.settle_on(subject.first_frame_shown, 10, "the first frame", 0)
            quiet_after("the first frame")
            subject.to_menu(prog, 10)
            quiet_after("the form")
            bar_bg = prog.screen.bar(bench.SYSTEM_ENTRIES[0])[1]
            begin = len(prog.out)
            prog.send(b"\x1b[B")
            prog.settle_on(lambda s: bench.lit_entry(s, bench.SYSTEM_ENTRIES, bar_bg) == 1, 10, "a Down", begin)
            quiet_after("a Down")
        finally:
            prog.wait(5, kill=True)
        if got["widths"].get(2) != 21:
            fail(f"bar widths {got['widths']}")

        # A program that draws its menu, pauses, then writes more before it
        # reads: the wait takes in the part after the pause too.
        labels = " ".join(f"'{label}'" for label in bench.SYSTEM_ENTRIES)
        script = f"printf '%s\\r\\n' {labels}; sleep 0.3; printf 'after the pause'; read key"
        prog = bench.PtyProgram(["/bin/sh", "-c", script], work, keep_slave=True, watch=True)
        try:
            out = prog.settle_on(bench.menu_shown, 10, "a menu written in two parts", 0)
        finally:
            prog.wait(5, kill=True)
        if not out.endswith(b"after the pause"):
            fail(f"the wait ended before the program read its key: {out[-40:]!r}")

        # The harness answers a cursor position request as a UTF-8 terminal:
        # where the text after the last address left the cursor.
        for asked, answer in ((b"\x1b[2;1H\xc3\xa4\x1b[6n", b"\x1b[2;2R"),
                              (b"\x1b[5;10Hab\x1b[1m\xe2\x94\x80c\x1b[6n", b"\x1b[5;14R"),
                              (b"x\x1b[6n", b"\x1b[1;2R")):
            got_answer = bench.cursor_answer(asked, asked.rindex(bench.CURSOR_REQUEST))
            if got_answer != answer:
                fail(f"answered {asked!r} with {got_answer!r}, not {answer!r}")
        # velmcfg asks its xterm which set it shows, and takes the answer:
        # under LC_ALL=C it draws the frame in UTF-8, not in the DEC set.
        subject = bench.Velmcfg(velmcfg)
        subject.prepare(work)
        prog = bench.PtyProgram(subject.argv(), work, env=dict(bench.ENV, LC_ALL="C"), keep_slave=True, watch=True)
        try:
            prog.settle_on(subject.first_frame_shown, 10, "the first frame under LC_ALL=C", 0)
        finally:
            prog.wait(5, kill=True)
        if bench.CURSOR_REQUEST not in prog.out or "\u250c".encode() not in prog.out or b"\x1b(0" in prog.out:
            fail("velmcfg did not take the harness's answer as a UTF-8 terminal's")

        # A key that moves nothing ends the run with an error naming the move.
        try:
            bench.drive_menu(DeadKeys(velmcfg), work, 2, limit=1.5)
        except bench.BenchError as e:
            if "move 1" not in str(e) or "not shown" not in str(e):
                fail(f"the error does not name the move that showed nothing: {e}")
        else:
            fail("a key without effect gave a figure")
    print(f"PASS: the harness counted moves {moves}, waited for every byte, answered the cursor position "
          "request and refused a key without effect")


if __name__ == "__main__":
    main()
