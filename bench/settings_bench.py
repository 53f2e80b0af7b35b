#!/usr/bin/env python3
"""Times velmcfg's settings options, start to exit, against /bin/true.

  settings_bench.py [--build DIR] [--runs N] [--json FILE]

Each figure is the median of N runs, started alternately with /bin/true so
that both meet the same machine. --set changes a value on every run, so every
run saves; the save's own cost (write, fsync of the file, rename, fsync of the
directory) is measured alone and added to the --set target.
"""
import argparse
import json
import os
import statistics
import sys
import tempfile
import time


def spawn_time(argv, stdout):
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, stdout, 1)])
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter_ns() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"settings_bench: {' '.join(argv)} failed")
    return elapsed


def save_time(directory):
    """One save as the program does it, without the program."""
    data = bytes(1560)
    start = time.perf_counter_ns()
    temporary = os.path.join(directory, ".bench.tmp")
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    os.write(fd, data)
    os.fsync(fd)
    os.close(fd)
    os.rename(temporary, os.path.join(directory, "SAVED.CFG"))
    dfd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(dfd)
    os.close(dfd)
    return time.perf_counter_ns() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=201)
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    velmcfg = os.path.abspath(os.path.join(args.build, "bin", "velmcfg"))
    true = "/bin/true"
    with tempfile.TemporaryDirectory(prefix="settings-bench-") as directory:
        node = os.path.join(directory, "NODE1.CFG")
        devnull = os.open(os.devnull, os.O_WRONLY)
        spawn_time([velmcfg, "--set", "LineNumber=1", "--create", node], devnull)  # the file exists from here on
        times = {"true": [], "show": [], "set": [], "save": []}
        for run in range(args.runs):
            times["true"].append(spawn_time([true], devnull))
            times["show"].append(spawn_time([velmcfg, "--show", node], devnull))
            times["true"].append(spawn_time([true], devnull))
            times["set"].append(spawn_time([velmcfg, "--set", f"LineNumber={run % 99 + 1}", node], devnull))
            times["save"].append(save_time(directory))
        os.close(devnull)
    median = {name: statistics.median(values) / 1e6 for name, values in times.items()}
    show_ratio = median["show"] / median["true"]
    set_target = 2 * median["true"] + median["save"]
    print(f"settings options, medians of {args.runs} runs (ms):")
    print(f"  /bin/true                     {median['true']:7.3f}")
    print(f"  one save's write+fsyncs alone {median['save']:7.3f}")
    print(f"  velmcfg --show FILE           {median['show']:7.3f}   x{show_ratio:.2f} /bin/true   target at most x1.5")
    print(f"  velmcfg --set N=V FILE        {median['set']:7.3f}   target at most {set_target:.3f} "
          f"(2 x /bin/true + the save)")
    missed = [what for what, met in (("velmcfg --show at most 1.5 x /bin/true", show_ratio <= 1.5),
                                     (f"velmcfg --set at most {set_target:.3f} ms", median["set"] <= set_target))
              if not met]
    ok = not missed
    print("  within the targets" if ok else "  OUTSIDE THE TARGETS")
    for what in missed:
        print(f"settings_bench: target missed: {what}", file=sys.stderr)
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"runs": args.runs, "median_ms": median, "show_x_true": show_ratio,
                       "set_target_ms": set_target, "within_targets": ok}, out, indent=2)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
