#!/usr/bin/env python3
"""velmlist against the game rewriting its records under its record locks.

A helper rewrites every record of a velmora.dat, round after round, each under
a write lock over its 262 bytes and in two writes with a pause between, as a
slow DOS game under its emulator does. velmlist's exports and its pager, run
again and again meanwhile, must never show a record half old and half new:
at least 10,000 records are read that way. The same file read without the
lock, beside them, does show torn records, so the trial can catch one.

    velmlist_locks.py PATH-TO-VELMLIST PATH-TO-DOS_LOCK
"""
import csv
import io
import json
import os
import subprocess
import sys
import tempfile
import time

RECORD = 262
RECORDS = 40
WANTED = 10_000


def letters(*texts):
    """The letters that the record's texts are made of: one unless torn."""
    return {c for text in texts for c in text if "A" <= c <= "Z"}


def main():
    velmlist, dos_lock = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="velmlocks-")
    path = os.path.join(work, "velmora.dat")
    with open(path, "wb") as out:
        out.write(b"A" * RECORD * RECORDS)
    rewriter = subprocess.Popen([dos_lock, "rewrite", path, str(RECORD), "1000000"])
    read = {"json": 0, "csv": 0, "pager": 0}
    torn = []
    unlocked_raw = torn_raw = 0
    notices = []
    try:
        time.sleep(0.05)
        deadline = time.monotonic() + 120
        while sum(read.values()) < WANTED:
            if time.monotonic() > deadline:
                sys.exit(f"FAIL: only {sum(read.values())} records read in 120 s")
            for mode in ("json", "csv", "pager"):
                if mode == "pager":
                    run = subprocess.run([velmlist, "--file", path], input=b" " * RECORDS, capture_output=True,
                                         env=dict(os.environ, LC_ALL="C.UTF-8"))
                    if run.returncode != 0:
                        sys.exit(f"FAIL: the pager ended {run.returncode}: {run.stderr.decode()}")
                    screens = run.stdout.decode().split("Press <Q>uit")[:-1]
                    for screen in screens:
                        values = {line.split(":", 1)[0]: line.split(":", 1)[1] for line in screen.splitlines()
                                  if ":" in line}
                        seen = letters(values.get("BBS Name", ""), values.get("UnWilling", ""),
                                       values.get("SnapShot", ""))
                        if len(seen) != 1:
                            torn.append(("pager", seen))
                    read["pager"] += len(screens)
                else:
                    run = subprocess.run([velmlist, "--file", path, "--" + mode], capture_output=True)
                    if run.returncode != 0:
                        sys.exit(f"FAIL: --{mode} ended {run.returncode}: {run.stderr.decode()}")
                    if mode == "json":
                        rows = [json.loads(line) for line in run.stdout.decode().splitlines()]
                        keys = ("BbsUserName", "Unwilling", "SnapShot")
                    else:
                        rows = list(csv.DictReader(io.StringIO(run.stdout.decode(), newline="")))
                        keys = [k for k in rows[0] if k.replace(" ", "").lower() in
                                ("bbsusername", "bbsname", "unwilling", "snapshot")] if rows else []
                        if len(keys) != 3:
                            sys.exit(f"FAIL: the CSV header lacks the texts to compare: {list(rows[0])}")
                    if len(rows) != RECORDS:
                        sys.exit(f"FAIL: --{mode} gave {len(rows)} rows of {RECORDS}")
                    for row in rows:
                        seen = letters(*(str(row[k]) for k in keys))
                        if len(seen) != 1:
                            torn.append((mode, seen))
                    read[mode] += len(rows)
                if run.stderr:
                    notices.append(run.stderr.decode())
                # The same bytes read without the lock, as a careless reader would.
                with open(path, "rb") as raw:
                    data = raw.read()
                for at in range(0, len(data) - RECORD + 1, RECORD):
                    unlocked_raw += 1
                    if data[at] != data[at + RECORD - 1]:
                        torn_raw += 1
    finally:
        rewriter.kill()
        rewriter.wait()
    total = sum(read.values())
    print(f"velmlist read {total} records under the game's rewriting (--json {read['json']}, --csv {read['csv']}, "
          f"pager {read['pager']}): {len(torn)} torn; read without the lock: {torn_raw} torn of {unlocked_raw}")
    if torn:
        sys.exit(f"FAIL: velmlist showed torn records: {torn[:5]}")
    if notices:
        sys.exit(f"FAIL: a record lock ran out its wait, which the rewriter never holds for: {notices[:3]}")
    if torn_raw == 0:
        sys.exit("FAIL: no unlocked read was torn either, so the trial proves nothing")


main()
