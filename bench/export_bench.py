#!/usr/bin/env python3
"""Speed and memory of velmlist's exports.

    python3 bench/export_bench.py [--build DIR] [--runs N] [--json FILE]

Writes random player files of 1,000 and 100,000 records, then times
velmlist --csv and --json over 100,000 records against `cat` of the same
file and against bench/export_floor.c (a C program that only formats the
rows, the same bytes), all with standard output on /dev/null. Peak memory
(maximum RSS) is compared at 1,000 and 100,000 records, and --table, which
must sort, is timed over 100,000. Every figure is the median of N runs, with
the fastest and slowest beside it. One core at a time. --json FILE also
writes every figure there. Ends non-zero when a target is missed or the
floor's output is not velmlist's. Each comparison runs its programs in
turn, round by round (velmlist, floor, cat, velmlist, ...).
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RECORD = 262
TEXTS = [(0, 36), (36, 36), (72, 19), (115, 46), (161, 46), (212, 13)]


def player_file(path, count, seed):
    rnd = random.Random(seed)
    data = bytearray(rnd.randbytes(count * RECORD))
    for r in range(count):
        for offset, size in TEXTS:
            data[r * RECORD + offset] = rnd.randrange(size)
    with open(path, "wb") as f:
        f.write(data)


def measure(argv, cwd):
    """(wall seconds, CPU seconds, max RSS KiB, exit status) of one run."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=null)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, proc.returncode


LAUNCHER = None  # bench/rusage_exec.c, built in main()


def peak_rss(argv, cwd):
    """Maximum RSS in KiB of a run started from the small launcher: a child
    forked from this interpreter would carry its peak through execve."""
    read_end, write_end = os.pipe()
    with open(os.devnull, "wb") as null:
        proc = subprocess.Popen([LAUNCHER, str(write_end)] + argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=null,
                                pass_fds=(write_end,))
    os.close(write_end)
    with os.fdopen(read_end) as report:
        rss, status = report.read().split()
    proc.wait()
    if int(status) != 0:
        sys.exit("%s ended with status %s" % (" ".join(argv), status))
    return int(rss)


def runs(argv, cwd, count):
    return summary(argv, cwd, [measure(argv, cwd) for _ in range(count)])


def interleaved(commands, cwd, count):
    """Runs each of the commands once per round, in turn, for count rounds,
    so that every one meets the same machine; a summary per command."""
    results = [[] for _ in commands]
    for _ in range(count):
        for k, argv in enumerate(commands):
            results[k].append(measure(argv, cwd))
    return [summary(argv, cwd, got) for argv, got in zip(commands, results)]


def summary(argv, cwd, results):
    bad = [r[3] for r in results if r[3] != 0]
    if bad:
        sys.exit("%s ended with status %d" % (" ".join(argv), bad[0]))
    walls = sorted(r[0] for r in results)
    return {"median": statistics.median(walls), "min": walls[0], "max": walls[-1],
            "cpu": statistics.median(r[1] for r in results), "rss": max(peak_rss(argv, cwd) for _ in range(3))}


def digest(argv, cwd):
    return hashlib.sha256(subprocess.run(argv, cwd=cwd, capture_output=True, check=True).stdout).hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--json", metavar="FILE", help="also write every figure as JSON")
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    velmlist = os.path.abspath(os.path.join(args.build, "bin", "velmlist"))
    if not os.access(velmlist, os.X_OK):
        sys.exit("no velmlist at %s (build it first)" % velmlist)
    floor = os.path.abspath(os.path.join(args.build, "export_floor"))
    subprocess.run(["cc", "-O2", "-o", floor, os.path.join(here, "export_floor.c")], check=True)
    global LAUNCHER
    LAUNCHER = os.path.abspath(os.path.join(args.build, "export_rusage_exec"))
    subprocess.run(["cc", "-O2", "-o", LAUNCHER, os.path.join(here, "rusage_exec.c")], check=True)

    with tempfile.TemporaryDirectory(prefix="velmlist-export-bench-") as work:
        big, small = os.path.join(work, "big"), os.path.join(work, "small")
        os.mkdir(big)
        os.mkdir(small)
        player_file(os.path.join(big, "velmora.dat"), 100_000, 1)
        player_file(os.path.join(small, "velmora.dat"), 1_000, 2)

        # The floor must write exactly what velmlist writes, or the race is unfair.
        for fmt in ("csv", "json"):
            if digest([velmlist, "--" + fmt], big) != digest([floor, fmt], big):
                sys.exit("the floor's %s differs from velmlist's" % fmt)

        n = args.runs
        rows = []
        verdicts = []
        cats = []
        for fmt in ("csv", "json"):
            ours, base, cat = interleaved([[velmlist, "--" + fmt], [floor, fmt], [shutil.which("cat"), "velmora.dat"]],
                                          big, n)
            cats.append(cat)
            ours_small = runs([velmlist, "--" + fmt], small, n)
            ratio = ours["median"] / base["median"]
            rows.append(("--%s, 100,000 records" % fmt, ours, base, cat, ratio))
            verdicts.append(("--%s time <= 3 x floor" % fmt, "%.2f x" % ratio, ratio <= 3.0))
            verdicts.append(("--%s peak RSS 1,000 vs 100,000 records" % fmt,
                             "%d / %d KiB" % (ours_small["rss"], ours["rss"]),
                             abs(ours["rss"] - ours_small["rss"]) <= 256))
        table = runs([velmlist, "--table"], big, n)
        table_small = runs([velmlist, "--table"], small, n)
        top = runs([velmlist, "--table", "--top", "10"], big, n)
        size = os.path.getsize(os.path.join(big, "velmora.dat"))

    def ms(r):
        return "%7.1f ms (%.1f-%.1f)" % (r["median"] * 1000, r["min"] * 1000, r["max"] * 1000)

    print("velmlist exports, median of %d runs (fastest-slowest), output to /dev/null; file of %d bytes" % (n, size))
    print()
    print("%-28s %-26s %-26s %-26s %s" % ("measure", "velmlist", "C floor", "cat", "x floor"))
    for name, ours, base, c, ratio in rows:
        print("%-28s %-26s %-26s %-26s %.2f" % (name, ms(ours), ms(base), ms(c), ratio))
    print("%-28s %-26s" % ("--table, 100,000 records", ms(table)))
    print("%-28s %-26s" % ("--table --top 10, 100,000", ms(top)))
    print()
    print("peak RSS (KiB):")
    for name, ours, base, c, _ in rows:
        print("  %-26s velmlist %6d   floor %6d   cat %6d" % (name, ours["rss"], base["rss"], c["rss"]))
    print("  %-26s 1,000: %6d   100,000: %6d   100,000 --top 10: %6d" %
          ("--table", table_small["rss"], table["rss"], top["rss"]))
    print()
    for what, figure, met in verdicts:
        print("%-45s %-20s %s" % (what, figure, "met" if met else "NOT MET"))
    if args.json:
        document = {
            "runs": n, "file_bytes": size, "cat": cats,
            "exports": {name: {"velmlist": ours, "floor": base, "x_floor": ratio} for name, ours, base, _, ratio in rows},
            "table": {"all_100000": table, "all_1000": table_small, "top10_100000": top},
            "targets": [{"measure": what, "figure": figure, "met": met} for what, figure, met in verdicts],
        }
        with open(args.json, "w") as f:
            json.dump(document, f, indent=1)
    missed = [what for what, _, met in verdicts if not met]
    for what in missed:
        print("export_bench: target missed: %s" % what, file=sys.stderr)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
