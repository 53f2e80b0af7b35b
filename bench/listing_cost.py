#!/usr/bin/env python3
"""Instructions and bytes per record screen: velmlist against the floor programs.

Each program pages through a player file on an 80x25 pty under
`valgrind --tool=callgrind`, one key typed after each prompt, once with a few
records and once with many; the difference, divided by the difference in
records, is the cost of one record screen without start-up and exit.
Instruction counts under callgrind repeat from run to run, so one run each
is enough. Two floors: bench/floor_diffing.c, which sends only the changed
cells as velmlist does (the yardstick of bench/pager_bench.py), and
bench/floor_listing.c, which repaints every screen whole.

    python3 bench/listing_cost.py [--build build] [--records 1000] [--profile]

Two kinds of file: plausible records (names, dates and numbers as the game
writes them) and random records (every byte random, so texts carry control
codes and code page 437 glyphs that need three UTF-8 bytes). --profile prints
velmlist's top functions by instructions for each kind. Standard library only.
"""

import argparse
import fcntl
import os
import random
import shutil
import struct
import subprocess
import sys
import select
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402
from pager_bench import top_functions  # noqa: E402

ROWS, COLS = 25, 80
ENV = {"PATH": "/usr/local/bin:/usr/bin:/bin", "TERM": "xterm-256color", "LC_ALL": "C.UTF-8"}
FEW = 10


def plausible_records(count, seed=7):
    rng = random.Random(seed)
    first = ["Al", "Bea", "Cy", "Dot", "Ed", "Flo", "Gus", "Hal", "Ivy", "Jo"]
    last = ["ric", "ton", "wyn", "son", "ley", "ford", "more", "by"]
    out = bytearray()
    for n in range(count):
        name = f"{rng.choice(first)}{rng.choice(last)} {rng.choice(first)}{rng.choice(last)}"
        alias = f"{rng.choice(first)} the {rng.choice(['Bold', 'Grey', 'Quick', 'Lost'])}"
        out += bench.player_record(rng, n, name, alias)
    return bytes(out)


random_records = bench.random_records


def page_through(argv, cwd, records, callgrind_out):
    """Runs the listing to its end under callgrind; returns the bytes it wrote.

    A key goes in whenever the program has read the one before it, so it
    reads one key per screen as at a real terminal; the harness keeps the
    slave open to see (FIONREAD) how much typed input is still unread."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
    argv = [shutil.which("valgrind"), "--tool=callgrind", "--quiet",
            f"--callgrind-out-file={callgrind_out}"] + argv
    child = subprocess.Popen(argv, cwd=cwd, env=ENV, stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    out = bytearray()
    typed = 0
    deadline = time.monotonic() + 600
    while child.poll() is None:
        if time.monotonic() > deadline:
            child.kill()
            raise SystemExit(f"{argv[-1]}: listing did not end in time")
        unread = struct.unpack("i", fcntl.ioctl(slave, termios.FIONREAD, b"\0" * 4))[0]
        want = typed < records + 4 and unread == 0
        r, w, _ = select.select([master], [master] if want else [], [], 0.002)
        if r:
            out += os.read(master, 65536)
        if w:
            typed += os.write(master, b" ")
    os.close(slave)
    while True:
        r, _, _ = select.select([master], [], [], 0)
        if not r:
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    os.close(master)
    if child.returncode != 0:
        raise SystemExit(f"{argv} ended with status {child.returncode}")
    return len(out)


def callgrind_total(path):
    with open(path) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise SystemExit(f"no total in {path}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(os.path.dirname(here), "build"))
    ap.add_argument("--records", type=int, default=1000)
    ap.add_argument("--profile", action="store_true", help="print velmlist's top functions")
    args = ap.parse_args()
    if not shutil.which("valgrind"):
        raise SystemExit("listing_cost: valgrind is not installed")

    velmlist = os.path.join(os.path.abspath(args.build), "bin", "velmlist")
    work = tempfile.mkdtemp(prefix="listing-cost-")
    floors = {}
    for name, level in (("floor_diffing", "-O3"), ("floor_listing", "-O2")):
        floors[name] = os.path.join(work, name)
        subprocess.run([os.environ.get("CC", "cc"), level, "-o", floors[name], os.path.join(here, name + ".c")],
                       check=True)

    many = args.records
    print(f"{'records':10} {'program':13} {'instr/screen':>13} {'bytes/screen':>13}")
    for kind, make in (("plausible", plausible_records), ("random", random_records)):
        data = make(many)
        dirs = {}
        for n in (FEW, many):
            d = os.path.join(work, f"{kind}-{n}")
            os.mkdir(d)
            with open(os.path.join(d, "velmora.dat"), "wb") as f:
                f.write(data[: 262 * n])
            dirs[n] = d
        figures = {}
        for name, program in (("velmlist", velmlist), ("diffing", floors["floor_diffing"]),
                              ("repaint", floors["floor_listing"])):
            cost = {}
            for n in (FEW, many):
                cg = os.path.join(work, f"{kind}-{name}-{n}.cg")
                written = page_through([program], dirs[n], n, cg)
                cost[n] = (callgrind_total(cg), written, cg)
            instr = (cost[many][0] - cost[FEW][0]) / (many - FEW)
            sent = (cost[many][1] - cost[FEW][1]) / (many - FEW)
            figures[name] = (instr, sent, cost[many][2])
            print(f"{kind:10} {name:13} {instr:13,.0f} {sent:13,.1f}")
        for floor in ("diffing", "repaint"):
            ratio = figures["velmlist"][0] / figures[floor][0]
            print(f"{kind:10} {'x ' + floor:13} {ratio:13.2f} {figures['velmlist'][1] / figures[floor][1]:13.2f}")
        if args.profile:
            print(f"\nvelmlist, {many} {kind} records, top functions (self instructions):")
            print("\n".join(top_functions(figures["velmlist"][2], 12, many)))
            print()
        sys.stdout.flush()
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
