#!/usr/bin/env python3
"""velmlist's record screens against a lean diffing pager of the same design.

bench/floor_diffing.c keeps the screen as cells and the terminal's last
screen beside it and sends only the changed cells, as velmlist does, but
formats each record straight into the cells and has no layers. First the
two are held screen for screen: each pages 30 plausible and 60 random
records on an 80x25 pty, and every screen, as the bench's own model of the
terminal shows it when the program waits for its key (and the last screen,
after the program ended), must be the same in both, character, colours and
cursor (a blank's foreground does not show, and is not compared). Then
instructions (callgrind) and bytes per record screen, 1,000 records less 10:

- plausible records: velmlist at most 1.2 times the diffing floor's
  instructions and 1.05 times its bytes;
- random records: velmlist's bytes at most 1.05 times those of
  bench/floor_listing.c, which repaints every screen whole; the diffing
  floor's instructions beside them, for scale.

    python3 bench/pager_bench.py [--build build-bench] [--json FILE] [--profile N]

Names every target it misses and exits non-zero then, or when a screen
differs. Standard library only; every wait has a deadline.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402

PROMPT = "Press <Q>uit or any other key for more"
CHECKED = {"plausible": 30, "random": 60}
FEW, MANY = 10, 1000


def built(here, bindir, name, flags):
    """bin/NAME from bench/NAME.c, rebuilt when the source is newer."""
    binary = os.path.join(bindir, name)
    src = os.path.join(here, name + ".c")
    newest = max(os.path.getmtime(src), os.path.getmtime(os.path.join(here, "cp437_utf8.h")))
    if not os.path.exists(binary) or os.path.getmtime(binary) < newest:
        subprocess.run([os.environ.get("CC", "cc")] + flags + ["-o", binary, src], check=True)
    return binary


def snapshot(screen):
    """The screen as it looks: every cell's character and colours, a blank's
    foreground left out, and the cursor."""
    rows = tuple(tuple((ch, None if ch == " " else fg, bg) for ch, fg, bg in line) for line in screen.cells)
    return rows, (screen.row, screen.col)


def screens(argv, cwd, count, label):
    """Every screen of a listing of `count` records, a key after each, and the last one."""
    prog = bench.PtyProgram(argv, cwd, keep_slave=True, watch=True, label=label)
    shots = []
    try:
        begin = 0
        for n in range(count):
            # The prompt stands on every screen: a screen is there once bytes
            # came after the key and the program waits for the next one.
            prog.settle_on(lambda s: len(prog.out) > begin and PROMPT in s.text(), 20,
                           f"record screen {n + 1}", begin)
            shots.append(snapshot(prog.screen))
            # Counted before the key goes: sending reads what came back already.
            begin = len(prog.out)
            prog.send(b" ")
        status = prog.wait(20)
    finally:
        if prog.status is None:
            prog.wait(5, kill=True)
    if os.waitstatus_to_exitcode(status) != 0 or "End of file" not in prog.screen.text():
        raise bench.BenchError(f"{label}: the listing did not end with \"End of file\" and status 0")
    shots.append(snapshot(prog.screen))
    return shots


def describe(shot):
    rows, cursor = shot
    text = ["".join(c[0] for c in line).rstrip() for line in rows]
    return "\n".join(f"  {n + 1:2} |{t}" for n, t in enumerate(text)) + f"\n  cursor row {cursor[0] + 1}, column {cursor[1] + 1}"


def first_difference(ours, floor):
    """None when the screens agree; else what differs at the first screen that does."""
    if len(ours) != len(floor):
        return f"{len(ours)} screens against the floor's {len(floor)}"
    for n, (a, b) in enumerate(zip(ours, floor)):
        if a == b:
            continue
        what = "the last screen" if n == len(ours) - 1 else f"screen {n + 1}"
        cells = [f"row {r + 1} column {c + 1}: {a[0][r][c]} against {b[0][r][c]}"
                 for r in range(bench.ROWS) for c in range(bench.COLS) if a[0][r][c] != b[0][r][c]][:5]
        if a[1] != b[1]:
            cells.append(f"cursor {a[1]} against {b[1]}")
        return f"{what} differs: " + "; ".join(cells) + "\nvelmlist's:\n" + describe(a) + "\nthe floor's:\n" + describe(b)
    return None


def per_screen(program, dirs, launcher, work, tag):
    """(instructions, bytes, callgrind file of the long run) per record screen."""
    totals = {}
    for count in (FEW, MANY):
        out = os.path.join(work, f"{tag}-{count}.cg")
        _, sent, _, _ = bench.page_through([program], dirs[count], count, launcher, valgrind_out=out)
        totals[count] = (bench.callgrind_total(out), sent, out)
    span = MANY - FEW
    return ((totals[MANY][0] - totals[FEW][0]) / span, (totals[MANY][1] - totals[FEW][1]) / span, totals[MANY][2])


def bytes_per_screen(program, dirs, launcher):
    sent = {count: bench.page_through([program], dirs[count], count, launcher)[1] for count in (FEW, MANY)}
    return (sent[MANY] - sent[FEW]) / (MANY - FEW)


def short_name(symbol):
    """velmora::Console::Write for "velmora::Console::Write(std::basic_string_view<...>)"."""
    symbol = symbol.replace("(anonymous namespace)", "{anonymous}")
    while True:
        stripped = re.sub(r"<[^<>]*>", "", symbol)
        if stripped == symbol:
            break
        symbol = stripped
    symbol = symbol.split("(")[0].strip()
    return symbol.split(" ")[-1]


def top_functions(path, count, screens):
    """velmlist's functions that spend the most instructions themselves, each
    as instructions per record screen (its whole run's, divided) and share."""
    annotate = shutil.which("callgrind_annotate")
    if not annotate:
        return ["(callgrind_annotate not found)"]
    text = subprocess.run([annotate, "--inclusive=no", path], capture_output=True, text=True).stdout
    total, spent = 0, {}
    for line in text.splitlines():
        if "PROGRAM TOTALS" in line:
            total = int(line.split()[0].replace(",", ""))
            continue
        # A function's lines from several source files (inlined code) count together.
        m = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+\S*?:(.*?)(?: \[.*\])?$", line)
        if m:
            name = short_name(m.group(2))
            spent[name] = spent.get(name, 0) + int(m.group(1).replace(",", ""))
    ranked = sorted(spent.items(), key=lambda item: -item[1])[:count]
    return [f"{n / screens:8,.0f} a screen {100 * n / max(total, 1):5.1f}%  {name}" for name, n in ranked]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(os.path.dirname(here), "build-bench"))
    ap.add_argument("--json", metavar="FILE", help="also write the figures as JSON")
    ap.add_argument("--profile", type=int, default=8, metavar="N",
                    help="velmlist's top N functions on plausible records (0: none)")
    args = ap.parse_args()
    if not shutil.which("valgrind"):
        raise SystemExit("pager_bench: valgrind is not installed (make bench installs it)")
    bindir = os.path.join(os.path.abspath(args.build), "bin")
    velmlist = os.path.join(bindir, "velmlist")
    if not os.path.exists(velmlist):
        raise SystemExit(f"pager_bench: no {velmlist}; build velmlist first")
    # The floor gets the Release build's optimisation, as velmlist does.
    floor = built(here, bindir, "floor_diffing", ["-O3"])
    repaint = built(here, bindir, "floor_listing", ["-O2"])
    launcher = built(here, bindir, "rusage_exec", ["-O2"])

    makers = {"plausible": bench.make_player_file, "random": bench.make_random_player_file}
    rows, missed, figures = [], [], {}

    def row(measure, ours, theirs, target=None, met=None):
        ratio = ours / theirs if theirs else None
        rows.append([measure, f"{ours:,.1f}", f"{theirs:,.1f}", f"{ratio:.2f}" if ratio else "", target or "",
                     "" if met is None else ("yes" if met else "NO")])
        figures[measure] = {"ours": ours, "floor": theirs, "ratio": ratio, "target": target, "met": met}
        if met is False:
            missed.append(f"{measure} ({target})")

    with tempfile.TemporaryDirectory(prefix="pagerbench") as work:
        dirs = {}
        for kind, make in makers.items():
            for count in sorted({FEW, MANY, CHECKED[kind]}):
                d = os.path.join(work, f"{kind}-{count}")
                os.mkdir(d)
                make(os.path.join(d, "velmora.dat"), count)
                dirs[kind, count] = d

        # Screen for screen first: a figure of a floor that draws something
        # else would say nothing.
        for kind, count in CHECKED.items():
            ours = screens([velmlist], dirs[kind, count], count, "velmlist")
            theirs = screens([floor], dirs[kind, count], count, "floor_diffing")
            difference = first_difference(ours, theirs)
            if difference:
                raise bench.BenchError(f"{kind} records: {difference}")
            print(f"{kind} records: all {len(ours)} screens the same in velmlist and the floor")

        profile = None
        for kind in makers:
            kdirs = {n: dirs[kind, n] for n in (FEW, MANY)}
            li, lb, lcg = per_screen(velmlist, kdirs, launcher, work, f"velmlist-{kind}")
            fi, fb, _ = per_screen(floor, kdirs, launcher, work, f"floor-{kind}")
            if kind == "plausible":
                profile = lcg if args.profile else None
                row("instructions per record screen, plausible records", li, fi, "<= 1.2 x diffing floor",
                    li <= 1.2 * fi)
                row("bytes per record screen, plausible records", lb, fb, "<= 1.05 x diffing floor", lb <= 1.05 * fb)
            else:
                row("instructions per record screen, random records", li, fi)
                row("bytes per record screen, random records", lb, fb)
                rb = bytes_per_screen(repaint, kdirs, launcher)
                row("bytes per record screen, random records, against the full repaint", lb, rb,
                    "<= 1.05 x repaint floor", lb <= 1.05 * rb)
        top = top_functions(profile, args.profile, MANY) if profile else []

    head = ["measure", "velmlist", "floor", "ratio", "target", "met?"]
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
    for r in [head, ["-" * w for w in widths]] + rows:
        print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
    print(f"\nper record screen: callgrind, {MANY:,} records less {FEW}; floors: bench/floor_diffing.c "
          "(cc -O3), bench/floor_listing.c (repaints whole screens, cc -O2)")
    if top:
        print(f"velmlist's top functions, {MANY:,} plausible records (self instructions):")
        for line in top:
            print("  " + line)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rows": figures, "profile": top}, f, indent=1)
            f.write("\n")
    for what in missed:
        print(f"pager_bench: target missed: {what}", file=sys.stderr)
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    try:
        main()
    except bench.BenchError as e:
        raise SystemExit(f"pager_bench: {e}")
