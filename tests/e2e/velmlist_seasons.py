#!/usr/bin/env python3
"""velmlist --archive run for real, night after night.

    velmlist_seasons.py PATH-TO-VELMLIST CASE

CASE is one of: month (players, the game's erase, new players, a second
season ended by a rewritten record: the seasons kept, never rewritten, and
the Hall of Fame in the bulletin, the colour bulletin, the page and the
table), watch (a watch that sees the erase as it happens, and the new
players after it), damaged (a current.json or a season file edited by hand
or cut short), refused (what cannot be an archive), memory (a ranking that
finds no room). Exit 0 passes, 1 fails, 77 skips with the reason printed.
"""
import json
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

BIN = os.path.realpath(sys.argv[1])
CASE = sys.argv[2]
RECORD = 262
DAY = 86400
MAY_30 = 1780099200  # 2026-05-30 00:00 UTC

# The families of BBS codes, from their definitions, apart from the program's own matchers.
FAMILIES = {
    "@-code": rb"@[!-?A-Z\[-`{-~]+@",
    "Ctrl-A": rb"\x01",
    "@X colour": rb"@X[0-9A-Fa-f]{2}",
    "@hex@ colour": rb"@[0-9A-Fa-f]{2}@",
    "pipe": rb"\|([0-9]{2}|[A-Za-z]{2})",
    "ENiGMA MCI": rb"%[A-Z]{2}",
    "Mystic screen": rb"\|\[",
}


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def skip(message):
    print("SKIP:", message)
    sys.exit(77)


def record(alias, score):
    block = bytearray(RECORD)
    block[36] = len(alias)
    block[37:37 + len(alias)] = alias
    struct.pack_into("<i", block, 91, score)
    block[209] = 1
    return bytes(block)


def write_players(work, players):
    with open(os.path.join(work, "velmora.dat"), "wb") as f:
        for alias, score in players:
            f.write(record(alias, score))


def run(work, args, night, env_extra=None):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C",
           "SOURCE_DATE_EPOCH": str(MAY_30 + night * DAY + 3600)}
    env.update(env_extra or {})
    return subprocess.run([BIN] + args, cwd=work, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=60)


# Each night's outputs, as a cron line of the board would make them.
OUTPUTS = [("top.asc", ["--bulletin"]), ("top.ans", ["--bulletin", "--colour"]), ("top.html", ["--html"]),
           ("top.txt", ["--table", "--charset", "cp437"]), ("all.json", ["--json"])]


def night(work, n):
    for name, form in OUTPUTS:
        r = run(work, form + ["--top", "10"] * (form[0] != "--json") + ["--archive", "archive", "--output",
                                                                         "out/" + name], n)
        if r.returncode != 0 or r.stderr:
            fail(f"night {n}, {name}: status {r.returncode}, {r.stderr!r}")
    found = {}
    for name, _ in OUTPUTS:
        with open(os.path.join(work, "out", name), "rb") as f:
            found[name] = f.read()
    return found


def archive_files(work):
    return sorted(os.listdir(os.path.join(work, "archive")))


def seasons_of(text):
    """The Hall of Fame of a bulletin or table in code page 437: (day, [alias, ...])
    for each season, in the order shown."""
    tail = text.split(b"Hall of Fame", 1)[1]
    seasons = []
    for line in tail.replace(b"\r", b"").split(b"\n"):
        m = re.match(rb"(\d{4}-\d{2}-\d{2}| {10}) +(\d) +(.*?) +(-?\d+) *$", line)
        if not m:
            continue
        if m.group(1).strip():
            seasons.append((m.group(1).decode(), []))
        seasons[-1][1].append(m.group(3))
    return seasons


def check_hall(found, expected, what):
    for name in ("top.asc", "top.txt"):
        shown = seasons_of(found[name])
        if [day for day, _ in shown] != [day for day, _ in expected] or \
                [len(a) for _, a in shown] != [len(a) for _, a in expected]:
            fail(f"{what}: {name} shows the seasons {shown}, expected {expected}")
        for line in found[name].replace(b"\r", b"").split(b"\n"):
            for family, pattern in FAMILIES.items():
                if re.search(pattern, line):
                    fail(f"{what}: {name} line {line!r} holds a {family}")
    colour = re.sub(rb"\x1b\[[0-9;]*m", b"", found["top.ans"].rpartition(b"\x1a")[0])
    if colour != found["top.asc"]:
        fail(f"{what}: the colour bulletin's text is not the plain bulletin's")
    page = found["top.html"].decode("utf-8")
    days = re.findall(r'<time datetime="(\d{4}-\d{2}-\d{2})">', page.split("Hall of Fame")[-1]) if expected else []
    if days != [day for day, _ in expected]:
        fail(f"{what}: the page's Hall of Fame shows {days}")
    if any(b"<" in alias for _, aliases in expected for alias in aliases) and \
            "&lt;b&gt;" not in page.split("Hall of Fame")[-1]:
        fail(f"{what}: the page's Hall of Fame does not escape an alias")


def case_month(work):
    os.mkdir(os.path.join(work, "archive"))
    os.mkdir(os.path.join(work, "out"))
    may = [(b"Grimwald", 500), (b"Mara%UN", 900), (b"<b>Bold", 700), (b"Bo|10", 100)]
    write_players(work, may[:2])
    night(work, 0)
    write_players(work, may)
    found = night(work, 1)
    if archive_files(work) != ["current.json"] or b"Hall of Fame" in found["top.asc"]:
        fail(f"May 31: {archive_files(work)}, or a Hall of Fame before any season was kept")
    with open(os.path.join(work, "archive", "current.json"), "rb") as f:
        last_of_may = f.read()
    current = json.loads(last_of_may)
    rows = [json.loads(line) for line in found["all.json"].decode("utf-8").splitlines()]
    if current["date"] != "2026-05-31" or current["players"] != rows:
        fail(f"current.json is not the standings as --json writes them, dated 2026-05-31: {current}")

    # The month's erase: the next night finds no players.
    open(os.path.join(work, "velmora.dat"), "wb").close()
    found = night(work, 2)
    if archive_files(work) != ["current.json", "season-2026-05-31.json"]:
        fail(f"after the erase: {archive_files(work)}")
    with open(os.path.join(work, "archive", "season-2026-05-31.json"), "rb") as f:
        if f.read() != last_of_may:
            fail("the season kept is not the last current.json of May")
    kept = os.stat(os.path.join(work, "archive", "season-2026-05-31.json"))
    for name in ("top.asc", "top.txt", "top.html"):
        said, fame = found[name].find(b"No players yet"), found[name].find(b"Hall of Fame")
        if said < 0 or fame < said or b"Rank" in found[name][:fame]:
            fail(f"June 1: {name} does not say 'No players yet' above the Hall of Fame")
    may_best = [b"Mara", b"<b>Bold", b"Grimwald"]
    check_hall(found, [("2026-05-31", may_best)], "June 1")

    # New players, then a July whose first record the game gave a newcomer
    # before any night found the file empty.
    write_players(work, [(b"Newt", 30), (b"Olga", 80)])
    found = night(work, 3)
    check_hall(found, [("2026-05-31", may_best)], "June 2")
    if b"Olga" not in found["top.asc"].split(b"Hall of Fame")[0]:
        fail("June 2: the new players are not in the standings")
    write_players(work, [(b"Pip", 10), (b"Olga", 80), (b"Quin", 5)])
    found = night(work, 33)
    if archive_files(work) != ["current.json", "season-2026-05-31.json", "season-2026-06-02.json"]:
        fail(f"July 2: {archive_files(work)}")
    check_hall(found, [("2026-06-02", [b"Olga", b"Newt"]), ("2026-05-31", may_best)], "July 2")
    now = os.stat(os.path.join(work, "archive", "season-2026-05-31.json"))
    if (now.st_ino, now.st_mtime_ns, now.st_size) != (kept.st_ino, kept.st_mtime_ns, kept.st_size):
        fail("the season of May was rewritten")
    print("PASS: a month's erase keeps the season, and the next bulletins, page and table show it")


def wait_until(test, what, limit=10):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if test():
            return
        time.sleep(0.05)
    fail(f"after {limit} s: {what}")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def case_watch(work):
    for d in ("archive", "out"):
        os.mkdir(os.path.join(work, d))
    write_players(work, [(b"Grimwald", 500), (b"Mara", 900), (b"Ann", 700), (b"Bo", 100)])
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C", "SOURCE_DATE_EPOCH": str(MAY_30 + DAY)}
    log = tempfile.TemporaryFile()
    watch = subprocess.Popen([BIN, "--watch", "--archive", "archive", "--bulletin", "--output", "out/top.asc",
                              "--table", "--output", "out/top.txt", "--html", "--output", "out/top.html"],
                             cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    try:
        current = os.path.join(work, "archive", "current.json")
        bulletin = os.path.join(work, "out", "top.asc")
        wait_until(lambda: b"Mara" in read(bulletin) and b"Mara" in read(current), "the first publication")
        last_of_may = read(current)

        # The game erases its players while the watch runs.
        open(os.path.join(work, "velmora.dat"), "wb").close()
        wait_until(lambda: all(b"No players yet" in read(os.path.join(work, "out", name))
                               for name in ("top.asc", "top.txt", "top.html")), "the erase published")
        if archive_files(work) != ["current.json", "season-2026-05-31.json"]:
            fail(f"the erase, in a watch: {archive_files(work)}")
        if read(os.path.join(work, "archive", "season-2026-05-31.json")) != last_of_may or read(current) != last_of_may:
            fail("the erase, in a watch: the season kept is not May's last current.json")
        found = {name: read(os.path.join(work, "out", name)) for name in ("top.asc", "top.txt", "top.html")}
        found["top.ans"] = found["top.asc"] + b"\x1a"  # no colour output in this watch
        check_hall(found, [("2026-05-31", [b"Mara", b"Ann", b"Grimwald"])], "the erase, in a watch")

        # The first new players join.
        with open(os.path.join(work, "velmora.dat"), "ab") as f:
            f.write(record(b"Newt", 30))
        wait_until(lambda: b"Newt" in read(bulletin) and b"Newt" in read(current), "the new player published")
        if b"No players yet" in read(bulletin) or b"Hall of Fame" not in read(bulletin):
            fail("after the erase, the new season's bulletin lost its Hall of Fame or kept saying no players")
        if archive_files(work) != ["current.json", "season-2026-05-31.json"]:
            fail(f"a new player after the erase: {archive_files(work)}")
    finally:
        if watch.poll() is None:
            watch.send_signal(signal.SIGTERM)
        status = watch.wait(10)
    log.seek(0)
    said = log.read()
    if status != 0 or said:
        fail(f"the watch ended with {status}: {said!r}")
    print("PASS: a watch sees the erase as it happens, keeps the season and shows it")


def case_damaged(work):
    os.mkdir(os.path.join(work, "archive"))
    write_players(work, [(b"Grimwald", 500), (b"Mara", 900)])
    if run(work, ["--json", "--archive", "archive"], 0).returncode != 0:
        fail("the first night failed")
    current = os.path.join(work, "archive", "current.json")
    with open(current, "rb") as f:
        whole = f.read()
    cut = whole[:whole.index(b"\n", whole.index(b"\n") + 1) + 20]
    with open(current, "wb") as f:
        f.write(cut)
    write_players(work, [(b"Newt", 30)])
    r = run(work, ["--bulletin", "--archive", "archive", "--output", "top.asc"], 1)
    if r.returncode != 13:
        fail(f"a cut current.json: status {r.returncode}, {r.stderr!r}")
    if not re.search(rb"archive/current\.json line 3: cannot read the season: .*; it is kept as it is, and no "
                     rb"season is kept until it is mended or moved away\n$", r.stderr):
        fail(f"a cut current.json: {r.stderr!r}")
    with open(os.path.join(work, "top.asc"), "rb") as f:
        if b"Newt" not in f.read():
            fail("a damaged archive kept the bulletin from being written")
    with open(current, "rb") as f:
        if f.read() != cut:
            fail("the damaged current.json was changed")
    if os.listdir(os.path.join(work, "archive")) != ["current.json"]:
        fail(f"a damaged current.json: {os.listdir(os.path.join(work, 'archive'))}")

    # Moved away, the archive starts afresh; a season file edited by hand
    # is left out of the Hall of Fame and said.
    os.remove(current)
    with open(os.path.join(work, "archive", "season-2026-04-30.json"), "wb") as f:
        f.write(b'{"date":"2026-04-30","players":[{"GameAlias":"Ann","Score":"lots"}]}')
    with open(os.path.join(work, "archive", "season-2026-03-31.json"), "wb") as f:
        f.write(b'{"date":"2026-03-31","players":[{"GameAlias":"Cy","Score":4}]}')
    r = run(work, ["--table", "--archive", "archive"], 2)
    if r.returncode != 13 or b"season-2026-04-30.json line 1: cannot read the season: a value was expected; it is left out" not in r.stderr:
        fail(f"a damaged season: status {r.returncode}, {r.stderr!r}")
    if b"2026-03-31     1  Cy" not in r.stdout or b"2026-04-30" in r.stdout:
        fail(f"the Hall of Fame beside a damaged season: {r.stdout!r}")
    if not os.path.exists(current):
        fail("current.json was not written afresh")
    print("PASS: a damaged archive file is said, kept as it is, and the outputs are still written")


def case_refused(work):
    write_players(work, [(b"Grimwald", 500)])
    for args, status, said in (
            (["--bulletin", "--archive", "missing", "--output", "top.asc"], 3, b"missing/current.json"),
            (["--archive", "archive"], 99, b"--archive goes with"),
            (["--text", "--archive", "archive"], 99, b"--archive goes with"),
            (["--csv", "--archive="], 99, b"--archive needs a directory")):
        r = run(work, args, 0)
        if r.returncode != status or said not in r.stderr or r.stdout:
            fail(f"{args}: status {r.returncode}, {r.stderr!r}")
        if os.path.exists(os.path.join(work, "top.asc")):
            fail(f"{args}: the bulletin was written")
    # A current.json that is no file.
    os.makedirs(os.path.join(work, "archive", "current.json"))
    r = run(work, ["--bulletin", "--archive", "archive"], 0)
    if r.returncode != 5 or b"archive/current.json: cannot open: Is a directory" not in r.stderr or r.stdout:
        fail(f"a directory for current.json: status {r.returncode}, {r.stderr!r}")
    print("PASS: what cannot be an archive is refused before anything is written")


def case_memory(work):
    with open(BIN, "rb") as program:
        if b"__asan_init" in program.read():
            # A sanitized build's run-time reserves a vast address space and
            # shadow memory of its own: its peaks say nothing of ours.
            print("SKIP: a sanitized build; memory is measured in the plain builds")
            sys.exit(77)
    # A hundred million players, as a file of holes: the ranking cannot be held.
    with open(os.path.join(work, "velmora.dat"), "wb") as f:
        f.truncate(RECORD * 100_000_000)
    os.mkdir(os.path.join(work, "archive"))

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))

    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C", "SOURCE_DATE_EPOCH": str(MAY_30)}
    r = subprocess.run([BIN, "--bulletin", "--archive", "archive", "--output", "top.asc"], cwd=work,
                       stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=120, preexec_fn=limited)
    if r.returncode != 8 or b"memory" not in r.stderr:
        fail(f"a ranking out of room: status {r.returncode}, {r.stderr!r}")
    if sorted(os.listdir(work)) != ["archive", "velmora.dat"] or os.listdir(os.path.join(work, "archive")):
        fail(f"a ranking out of room left {sorted(os.listdir(work))}, {os.listdir(os.path.join(work, 'archive'))}")
    print("PASS: a ranking that finds no room ends with status 8 and leaves no file")


def main():
    cases = {"month": case_month, "watch": case_watch, "damaged": case_damaged, "refused": case_refused, "memory": case_memory}
    work = tempfile.mkdtemp(prefix="velmlist-seasons-")
    try:
        cases[CASE](work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
