#!/usr/bin/env python3
"""Speed and memory of velmlist's exports.

    python3 bench/export_bench.py [--build DIR] [--runs N] [--json FILE]

Writes random player files of 1,000, 100,000 and 1,000,000 records, then
times velmlist --csv and --json over 100,000 and 1,000,000 records against
bench/export_floor.c (a C program that only formats the rows, the same
bytes, built with cc -O3) and, for scale, `cat` of the same file, all with standard output on
/dev/null. Ours and the floor run in interleaved pairs (ours, floor, ours,
floor, ...), so that a change in the machine's load meets both alike; the
ratio is the median of the pairs' ratios. Peak memory (maximum RSS) is
compared at 1,000 and 100,000 records, and --table, which must sort, is
timed over 100,000. Every time is the median of N runs, with the fastest and
slowest beside it. One core at a time. --json FILE also writes every figure
there. Ends non-zero, naming each target missed, when one is missed or the
floor's output is not velmlist's.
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
# Each export's time, at most this many times the floor's.
TIME_TARGET = 1.2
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
    results = [measure(argv, cwd) for _ in range(count)]
    bad = [r[3] for r in results if r[3] != 0]
    if bad:
        sys.exit("%s ended with status %d" % (" ".join(argv), bad[0]))
    walls = sorted(r[0] for r in results)
    return {"median": statistics.median(walls), "min": walls[0], "max": walls[-1],
            "cpu": statistics.median(r[1] for r in results), "rss": max(peak_rss(argv, cwd) for _ in range(3))}


def pairs(ours_argv, floor_argv, cwd, count):
    """count interleaved pairs of runs: each side's summary, and the median
    of the ratios ours / floor of the pairs."""
    ours, floor, ratios = [], [], []
    for _ in range(count):
        a = measure(ours_argv, cwd)
        b = measure(floor_argv, cwd)
        for argv, r in ((ours_argv, a), (floor_argv, b)):
            if r[3] != 0:
                sys.exit("%s ended with status %d" % (" ".join(argv), r[3]))
        ours.append(a)
        floor.append(b)
        ratios.append(a[0] / b[0])

    def summary(results, argv):
        walls = sorted(r[0] for r in results)
        return {"median": statistics.median(walls), "min": walls[0], "max": walls[-1],
                "cpu": statistics.median(r[1] for r in results), "rss": max(peak_rss(argv, cwd) for _ in range(3))}
    return summary(ours, ours_argv), summary(floor, floor_argv), statistics.median(ratios), ratios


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
    # At the optimisation that the Release build gives velmlist, so that the
    # floor is the fastest that the same compiler makes of it.
    subprocess.run(["cc", "-O3", "-o", floor, os.path.join(here, "export_floor.c")], check=True)
    global LAUNCHER
    LAUNCHER = os.path.abspath(os.path.join(args.build, "export_rusage_exec"))
    subprocess.run(["cc", "-O2", "-o", LAUNCHER, os.path.join(here, "rusage_exec.c")], check=True)

    with tempfile.TemporaryDirectory(prefix="velmlist-export-bench-") as work:
        sizes = {"small": 1_000, "big": 100_000, "huge": 1_000_000}
        place = {}
        for seed, (name, count) in enumerate(sizes.items(), 1):
            place[name] = os.path.join(work, name)
            os.mkdir(place[name])
            player_file(os.path.join(place[name], "velmora.dat"), count, seed)
        big, small = place["big"], place["small"]

        # The floor must write exactly what velmlist writes, or the race is unfair.
        for fmt in ("csv", "json"):
            if digest([velmlist, "--" + fmt], big) != digest([floor, fmt], big):
                sys.exit("the floor's %s differs from velmlist's" % fmt)

        n = args.runs
        cat = runs([shutil.which("cat"), "velmora.dat"], big, n)
        rows = []
        verdicts = []
        for fmt in ("csv", "json"):
            for name in ("big", "huge"):
                ours, base, ratio, ratios = pairs([velmlist, "--" + fmt], [floor, fmt], place[name], n)
                what = "--%s, %s records" % (fmt, format(sizes[name], ","))
                rows.append((what, ours, base, cat if name == "big" else None, ratio, ratios))
                verdicts.append(("%s time <= %.1f x floor" % (what, TIME_TARGET), "%.2f x" % ratio,
                                 ratio <= TIME_TARGET))
            big_run = rows[-2][1]
            ours_small = runs([velmlist, "--" + fmt], small, n)
            verdicts.append(("--%s peak RSS 1,000 vs 100,000 records" % fmt,
                             "%d / %d KiB" % (ours_small["rss"], big_run["rss"]),
                             abs(big_run["rss"] - ours_small["rss"]) <= 256))
        table = runs([velmlist, "--table"], big, n)
        table_small = runs([velmlist, "--table"], small, n)
        top = runs([velmlist, "--table", "--top", "10"], big, n)
        size = os.path.getsize(os.path.join(big, "velmora.dat"))

    def ms(r):
        return "%7.1f ms (%.1f-%.1f)" % (r["median"] * 1000, r["min"] * 1000, r["max"] * 1000)

    print("velmlist exports, median of %d interleaved pairs (fastest-slowest), output to /dev/null;"
          " 100,000 records are %d bytes" % (n, size))
    print()
    print("%-30s %-28s %-28s %-26s %s" % ("measure", "velmlist", "C floor", "cat", "x floor"))
    for name, ours, base, c, ratio, _ in rows:
        print("%-30s %-28s %-28s %-26s %.2f" % (name, ms(ours), ms(base), ms(c) if c else "", ratio))
    print("%-28s %-26s" % ("--table, 100,000 records", ms(table)))
    print("%-28s %-26s" % ("--table --top 10, 100,000", ms(top)))
    print()
    print("peak RSS (KiB):")
    for name, ours, base, c, _, _ in rows:
        print("  %-30s velmlist %6d   floor %6d%s" % (name, ours["rss"], base["rss"],
                                                   "   cat %6d" % c["rss"] if c else ""))
    print("  %-26s 1,000: %6d   100,000: %6d   100,000 --top 10: %6d" %
          ("--table", table_small["rss"], table["rss"], top["rss"]))
    print()
    for what, figure, met in verdicts:
        print("%-45s %-20s %s" % (what, figure, "met" if met else "NOT MET"))
    if args.json:
        document = {
            "runs": n, "file_bytes": size, "cat": cat,
            "exports": {name: {"velmlist": ours, "floor": base, "x_floor": ratio, "pair_ratios": ratios}
                        for name, ours, base, _, ratio, ratios in rows},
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
