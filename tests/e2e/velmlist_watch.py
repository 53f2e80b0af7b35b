#!/usr/bin/env python3
"""velmlist's outputs of one read, its metrics and its watch, run for real.

    velmlist_watch.py PATH-TO-VELMLIST PATH-TO-DOS_LOCK CASE

CASE is one of:
  several   one run writes four outputs, each equal to its own single run
  metrics   --metrics passes promtool check metrics (skips without promtool)
  start     a watch writes every output at start, as single runs do
  write, inplace, truncate, rename, recreate
            each kind of change is published within 2 s of the file going
            quiet, as a single run of the new file writes it
  burst     a burst of writes gives one publication
  idle      an idle watch rewrites nothing and takes no CPU, whatever reads
            the file or writes beside it
  fragment  a record half appended keeps the standings as they were (the
            metrics say so) until it is whole
  locked    a record appended under the game's lock, in two writes, is
            waited for and never published half
  missing   a missing player file keeps the outputs, is said once, and is
            waited for
  signals   SIGTERM, SIGINT and SIGHUP end it with 0, idle or while it writes
  fulldisk  a full disk is said, keeps the outputs and is retried at the next
            change (needs root to mount a small tmpfs)
  refused   a refused name ends the watch, at start or later
  unprivileged
            the watch as a user other than the game's, who may only read
            its file and directory, publishes its changes (needs root and
            setpriv)
Exit 0 passes, 1 fails, 77 skips with the reason printed.
"""
import ctypes
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

BIN = os.path.realpath(sys.argv[1])
DOS_LOCK = os.path.realpath(sys.argv[2])
CASE = sys.argv[3]
RECORD = 262
EPOCH = "1798286400"
# Published within this long of the file going quiet.
LIMIT = 2.0


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def skip(message):
    print("SKIP:", message)
    sys.exit(77)


def text(value, size):
    raw = value.encode("cp437")
    return bytes([len(raw)]) + raw + bytes(size - 1 - len(raw))


def record(alias, score, dead=0, robot=0):
    r = text("user " + alias, 36) + text(alias, 36) + text("12/25/93", 19) + struct.pack("<ih", score, 3)
    r += bytes(112) + bytes([1, 0, dead]) + bytes(15) + bytes([0, robot]) + bytes(33)
    assert len(r) == RECORD
    return r


def players(count, base=0):
    return b"".join(record("P%d" % (base + n), (base + n) * 7 % 1000, n % 5 == 4, n % 7 == 6) for n in range(count))


def env():
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C", "SOURCE_DATE_EPOCH": EPOCH}


def single(args, cwd):
    """What one plain run writes to standard output."""
    r = subprocess.run([BIN] + args, cwd=cwd, capture_output=True, env=env(), stdin=subprocess.DEVNULL, timeout=60)
    if r.returncode not in (0, 100):
        fail("velmlist %r: status %d, %r" % (args, r.returncode, r.stderr))
    return r.stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, mode="wb"):
    with open(path, mode) as f:
        f.write(data)


# The outputs every watch case writes, each as FORMAT [OPTIONS] and its file.
OUTPUTS = [(["--bulletin", "--top", "10"], "top.asc"), (["--bulletin", "--colour"], "top.ans"),
           (["--html", "--alive"], "top.html"), (["--json"], "players.json"), (["--table", "--sort", "alias"], "t.txt")]


def output_words(outputs, directory):
    words = []
    for args, name in outputs:
        words += args + ["--output", os.path.join(directory, name)]
    return words


def expected(outputs, cwd, player="velmora.dat"):
    return {name: single(["--file", player] + args, cwd) for args, name in outputs}


class Inotify:
    """Records, with their times, the files renamed into a directory: each
    publication of an output is one."""

    IN_MOVED_TO = 0x80
    IN_ACCESS = 0x01

    def __init__(self, directory, mask=IN_MOVED_TO):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, directory.encode(), mask) < 0:
            fail("inotify: errno %d" % ctypes.get_errno())
        self.events = []
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            ready, _, _ = select.select([self.fd], [], [], 0.01)
            if not ready:
                continue
            now = time.monotonic()
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                continue
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
                at += 16 + length
                with self.lock:
                    self.events.append((now, name, mask))

    def names_since(self, since, name=None):
        with self.lock:
            return [(t, n) for t, n, _ in self.events if t >= since and (name is None or n == name)]

    def wait_for(self, name, since, limit):
        """The time the name was first renamed in after since, or None."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            found = self.names_since(since, name)
            if found:
                return found[0][0]
            time.sleep(0.01)
        return None

    def close(self):
        self.running = False
        self.thread.join()
        os.close(self.fd)


class Watch:
    def __init__(self, args, cwd):
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen([BIN, "--watch"] + args, cwd=cwd, env=env(), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.log)

    def stderr(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    def cpu_ticks(self):
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime and stime

    def stop(self, how=signal.SIGTERM, limit=10):
        if self.process.poll() is None:
            self.process.send_signal(how)
        try:
            return self.process.wait(limit)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            fail("the watch did not end within %d s of signal %d" % (limit, how))

    def running(self):
        return self.process.poll() is None


def wait_until(test, limit, what):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if test():
            return
        time.sleep(0.02)
    fail("after %.1f s: %s" % (limit, what))


def check_outputs(out, want, what):
    for name, bytes_ in want.items():
        got = read(os.path.join(out, name))
        if got != bytes_:
            fail("%s: %s holds %d bytes, not the %d of a single run" % (what, name, len(got), len(bytes_)))


def stat_of(path):
    s = os.stat(path)
    return (s.st_ino, s.st_mtime_ns, s.st_size)


def setup(work, count=30):
    out = os.path.join(work, "out")
    os.mkdir(out)
    write(os.path.join(work, "velmora.dat"), players(count))
    return out


def started(work, out, outputs=OUTPUTS, extra=()):
    """A watch of work/velmora.dat that has written its outputs."""
    watch = Watch(["--file", "velmora.dat"] + list(extra) + output_words(outputs, out), work)
    wait_until(lambda: all(os.path.exists(os.path.join(out, n)) for _, n in outputs) or not watch.running(), 10,
               "the outputs written at start")
    if not watch.running():
        fail("the watch ended at start with %d: %s" % (watch.process.returncode, watch.stderr()))
    # Until the events of the start have been taken, they could pass for a
    # later publication.
    time.sleep(0.3)
    return watch


def publish_after(change, work, out, inotify, what, outputs=OUTPUTS):
    """Makes a change; every output is published within LIMIT of its end, as
    a single run of the changed file writes it."""
    change()
    quiet = time.monotonic()
    for _, name in outputs:
        at = inotify.wait_for(name, quiet, LIMIT + 1)
        if at is None:
            fail("%s: %s was not published" % (what, name))
        if at - quiet > LIMIT:
            fail("%s: %s published %.2f s after the file went quiet" % (what, name, at - quiet))
    time.sleep(0.3)
    check_outputs(out, expected(outputs, work), what)
    return quiet


# ---- The cases ------------------------------------------------------------

def case_several(work):
    write(os.path.join(work, "velmora.dat"), players(500))
    outputs = [(["--bulletin"], "top.asc"), (["--bulletin", "--colour"], "top.ans"), (["--html"], "top.html"),
               (["--json"], "top.json")]
    r = subprocess.run([BIN] + output_words(outputs, work), cwd=work, capture_output=True, env=env(),
                       stdin=subprocess.DEVNULL, timeout=60)
    if r.returncode != 0 or r.stdout or r.stderr:
        fail("four outputs: status %d, %r" % (r.returncode, r.stderr))
    check_outputs(work, expected(outputs, work), "four outputs of one run")
    # One of them on standard output, the others in their files, and the
    # options before any format shared by every output that takes them.
    r = subprocess.run([BIN, "--alive", "--top", "5", "--bulletin", "--json", "--output", "alive.json", "--table",
                        "--output", "t.txt"], cwd=work, capture_output=True, env=env(), stdin=subprocess.DEVNULL)
    if r.returncode != 0 or r.stdout != single(["--bulletin", "--alive", "--top", "5"], work):
        fail("the bulletin on standard output: status %d, %r" % (r.returncode, r.stderr))
    check_outputs(work, {"alive.json": single(["--json", "--alive"], work),
                         "t.txt": single(["--table", "--alive", "--top", "5"], work)}, "shared options")
    # A fragment: nothing but the metrics takes its place; status 100.
    write(os.path.join(work, "velmora.dat"), b"12345", "ab")
    before = {n: read(os.path.join(work, n)) for n in ("top.asc", "top.json")}
    r = subprocess.run([BIN, "--bulletin", "--output", "top.asc", "--json", "--output", "top.json", "--metrics",
                        "--output", "m.prom"], cwd=work, capture_output=True, env=env(), stdin=subprocess.DEVNULL)
    if r.returncode != 100 or b"5 bytes after the last whole record" not in r.stderr:
        fail("a fragment: status %d, %r" % (r.returncode, r.stderr))
    check_outputs(work, before, "a fragment")
    if b"velmora_player_file_partial_record{" not in read(os.path.join(work, "m.prom")):
        fail("the metrics were not written beside a fragment")
    if sorted(os.listdir(work)) != sorted(["velmora.dat", "top.asc", "top.ans", "top.html", "top.json", "alive.json",
                                           "t.txt", "m.prom"]):
        fail("left beside the outputs: %r" % sorted(os.listdir(work)))
    # An empty SOURCE_DATE_EPOCH is none, as other tools take it: today.
    r = subprocess.run([BIN, "--bulletin"], cwd=work, capture_output=True, stdin=subprocess.DEVNULL,
                       env=dict(env(), SOURCE_DATE_EPOCH=""))
    today = time.strftime("%Y-%m-%d").encode()
    if r.returncode != 100 or today not in r.stdout:
        fail("an empty SOURCE_DATE_EPOCH: status %d, %r" % (r.returncode, r.stderr))
    print("PASS: several outputs from one read")


def case_metrics(work):
    promtool = shutil.which("promtool")
    if not promtool:
        skip("promtool is not installed (Debian's prometheus package)")
    odd = os.path.join(work, 'caf\u00e9 "q" \\ dir')
    os.mkdir(odd)
    cases = [("a board", players(40)), ("no players", b""), ("a partial record", players(3) + b"xyz"),
             ("only robots and the dead", record("R", -5, robot=1) + record("D", 9, dead=1))]
    for what, data in cases:
        write(os.path.join(odd, "velmora.dat"), data)
        out = os.path.join(work, "velmora.prom")
        r = subprocess.run([BIN, "--file", os.path.join(odd, "velmora.dat"), "--metrics", "--output", out],
                           cwd=work, capture_output=True, env=env(), stdin=subprocess.DEVNULL)
        if r.returncode not in (0, 100):
            fail("%s: status %d, %r" % (what, r.returncode, r.stderr))
        check = subprocess.run([promtool, "check", "metrics"], input=read(out), capture_output=True)
        if check.returncode != 0 or check.stdout or check.stderr:
            fail("%s: promtool says %r %r\n%s" % (what, check.stdout, check.stderr, read(out).decode()))
        metrics = read(out).decode()
        label = '{file="%s"}' % os.path.join(odd, "velmora.dat").replace("\\", "\\\\").replace('"', '\\"')
        players_line = "velmora_players%s %d\n" % (label, len(data) // RECORD)
        if players_line not in metrics:
            fail("%s: no line %r in\n%s" % (what, players_line, metrics))
        partial = "velmora_player_file_partial_record%s %d\n" % (label, 1 if len(data) % RECORD else 0)
        if partial not in metrics or "velmora_snapshot_timestamp_seconds%s %s\n" % (label, EPOCH) not in metrics:
            fail("%s: the file's state is not in\n%s" % (what, metrics))
    print("PASS: promtool check metrics passes")


def case_start(work):
    out = setup(work)
    watch = started(work, out)
    time.sleep(0.3)
    check_outputs(out, expected(OUTPUTS, work), "at start")
    if watch.stop() != 0 or watch.stderr():
        fail("SIGTERM: status %d, %r" % (watch.process.returncode, watch.stderr()))
    if sorted(os.listdir(out)) != sorted(n for _, n in OUTPUTS):
        fail("left beside the outputs: %r" % os.listdir(out))
    print("PASS: every output written at start")


def case_change(work, kind):
    out = setup(work)
    player = os.path.join(work, "velmora.dat")
    inotify = Inotify(out)
    watch = started(work, out)

    def rewrite_in_place():
        with open(player, "r+b") as f:
            f.seek(RECORD * 3 + 91)
            f.write(struct.pack("<i", 99999))

    def replace_by_rename():
        write(os.path.join(work, "velmora.new"), players(12, 500))
        os.rename(os.path.join(work, "velmora.new"), player)

    changes = {
        "write": [("a record appended", lambda: write(player, record("Newcomer", 5000), "ab"))],
        "inplace": [("a score rewritten in place", rewrite_in_place)],
        "truncate": [("the file cut to nothing", lambda: os.truncate(player, 0)),
                     ("and written again", lambda: write(player, players(4, 900), "ab"))],
        "rename": [("the file replaced by rename", replace_by_rename),
                   ("the new file written", lambda: write(player, record("After", 7), "ab"))],
        "recreate": [("the file deleted and made again", lambda: (os.unlink(player), time.sleep(0.1),
                                                                   write(player, players(7, 300))))],
    }[kind]
    for what, change in changes:
        publish_after(change, work, out, inotify, what)
    if kind == "rename":
        # The old file, renamed away, is no longer watched.
        since = time.monotonic()
        write(os.path.join(work, "velmora.bak"), players(2))
        os.rename(os.path.join(work, "velmora.bak"), os.path.join(work, "velmora.old"))
        write(os.path.join(work, "velmora.old"), players(2), "ab")
        time.sleep(LIMIT)
        if inotify.names_since(since):
            fail("a file that is not the player file was published: %r" % inotify.names_since(since))
    status = watch.stop()
    inotify.close()
    if status != 0 or watch.stderr():
        fail("status %d, %r" % (status, watch.stderr()))
    print("PASS: %s published within %.0f s" % (", ".join(w for w, _ in changes), LIMIT))


def case_burst(work):
    out = setup(work)
    player = os.path.join(work, "velmora.dat")
    inotify = Inotify(out)
    watch = started(work, out)
    time.sleep(0.5)
    since = time.monotonic()
    for n in range(30):
        write(player, record("B%d" % n, n), "ab")
        time.sleep(0.03)
    quiet = time.monotonic()
    time.sleep(LIMIT + 1)
    for _, name in OUTPUTS:
        times = [t for t, _ in inotify.names_since(since, name)]
        if len(times) != 1:
            fail("a burst of 30 writes published %s %d times" % (name, len(times)))
        if times[0] < quiet or times[0] - quiet > LIMIT:
            fail("%s published %.2f s after the burst ended" % (name, times[0] - quiet))
    check_outputs(out, expected(OUTPUTS, work), "after the burst")
    if watch.stop() != 0:
        fail("status %d" % watch.process.returncode)
    inotify.close()
    print("PASS: a burst of 30 writes gives one publication")


def case_idle(work):
    out = setup(work, 2000)
    # The outputs beside the player file, where the watch sees their renames.
    outputs = [(args, name) for args, name in OUTPUTS]
    watch = Watch(["--file", "velmora.dat"] + output_words(outputs, work), work)
    wait_until(lambda: all(os.path.exists(os.path.join(work, n)) for _, n in outputs), 10, "the outputs at start")
    time.sleep(1.0)
    before = {n: stat_of(os.path.join(work, n)) for _, n in outputs}
    ticks = watch.cpu_ticks()
    # Readers of the file, and writers of other files beside it, change nothing.
    for _ in range(20):
        read(os.path.join(work, "velmora.dat"))
        write(os.path.join(work, "notes.txt"), b"another file in the game's directory\n", "ab")
        time.sleep(0.1)
    os.rename(os.path.join(work, "notes.txt"), os.path.join(work, "velmora.dat.old"))
    time.sleep(2.5)
    after = {n: stat_of(os.path.join(work, n)) for _, n in outputs}
    if after != before:
        fail("an idle watch rewrote %r" % [n for n in before if before[n] != after[n]])
    used = watch.cpu_ticks() - ticks
    hertz = os.sysconf("SC_CLK_TCK")
    if used > 1:
        fail("an idle watch used %d ticks (%.2f s) of CPU in 4.5 s" % (used, used / hertz))
    if watch.stop() != 0 or watch.stderr():
        fail("status %d, %r" % (watch.process.returncode, watch.stderr()))
    print("PASS: idle for 4.5 s: nothing rewritten, %d ticks of CPU" % used)


def case_fragment(work):
    out = setup(work)
    player = os.path.join(work, "velmora.dat")
    outputs = OUTPUTS + [(["--metrics"], "m.prom")]
    inotify = Inotify(out)
    watch = started(work, out, outputs)
    time.sleep(0.5)
    standings = {n: read(os.path.join(out, n)) for _, n in OUTPUTS}
    whole = record("Halfway", 70000)
    since = time.monotonic()
    write(player, whole[:100], "ab")
    if inotify.wait_for("m.prom", since, LIMIT + 1) is None:
        fail("the metrics were not published beside the partial record")
    time.sleep(LIMIT)
    published = {n for _, n in inotify.names_since(since)}
    if published != {"m.prom"}:
        fail("published with a record half appended: %r" % sorted(published))
    check_outputs(out, standings, "a record half appended")
    if "velmora_player_file_partial_record{" not in read(os.path.join(out, "m.prom")).decode() or \
            b'"} 1\n' not in read(os.path.join(out, "m.prom")).split(b"partial_record", 1)[1][:400]:
        fail("the metrics do not tell of the partial record")
    said = watch.stderr()
    if said.count("100 bytes after the last whole record") != 1:
        fail("the partial record was not said once: %r" % said)
    publish_after(lambda: write(player, whole[100:], "ab"), work, out, inotify, "the record made whole", outputs)
    if b"Halfway" not in read(os.path.join(out, "top.asc")):
        fail("the whole record is not in the bulletin")
    if watch.stop() != 0:
        fail("status %d" % watch.process.returncode)
    inotify.close()
    print("PASS: a half record keeps the standings; the metrics tell of it")


def case_locked(work):
    out = setup(work)
    player = os.path.join(work, "velmora.dat")
    outputs = [(["--bulletin"], "top.asc"), (["--metrics"], "m.prom")]
    inotify = Inotify(out)
    watch = started(work, out, outputs)
    time.sleep(0.5)
    end = os.path.getsize(player)
    whole = record("Locked", 80000)
    for round_ in range(3):
        # The game locks the record it appends, writes half, pauses past the
        # watch's quiet time, writes the rest and lets go.
        holder = subprocess.Popen([DOS_LOCK, "hold", player, str(end), str(RECORD), "1.4"], stdout=subprocess.PIPE)
        if holder.stdout.readline() != b"locked\n":
            fail("dos_lock did not lock")
        since = time.monotonic()
        write(player, whole[:130], "ab")
        time.sleep(0.9)
        write(player, whole[130:], "ab")
        holder.wait()
        end += RECORD
        if inotify.wait_for("top.asc", since, LIMIT + 2) is None:
            fail("round %d: not published" % round_)
        time.sleep(0.8)
        metrics = read(os.path.join(out, "m.prom")).decode()
        if 'partial_record{file="%s"} 0' % player not in metrics:
            fail("round %d: a half record was read:\n%s" % (round_, metrics))
        if 'velmora_players{file="%s"} %d' % (player, end // RECORD) not in metrics:
            fail("round %d: the metrics count other than %d players:\n%s" % (round_, end // RECORD, metrics))
        if read(os.path.join(out, "top.asc")) != single(["--bulletin"], work):
            fail("round %d: the bulletin is not the whole file's" % round_)
    if watch.stop() != 0 or "partial" in watch.stderr() or "no record" in watch.stderr():
        fail("status %d, %r" % (watch.process.returncode, watch.stderr()))
    inotify.close()
    print("PASS: a record appended under its lock is waited for, never published half")


def case_missing(work):
    out = os.path.join(work, "out")
    os.mkdir(out)
    player = os.path.join(work, "velmora.dat")
    inotify = Inotify(out)
    watch = Watch(["--file", "velmora.dat"] + output_words(OUTPUTS, out), work)
    time.sleep(1.5)
    if not watch.running() or os.listdir(out):
        fail("a missing file at start: running %s, %r" % (watch.running(), os.listdir(out)))
    publish_after(lambda: write(player, players(9)), work, out, inotify, "the file made")
    published = {n: read(os.path.join(out, n)) for _, n in OUTPUTS}
    since = time.monotonic()
    os.unlink(player)
    time.sleep(LIMIT)
    os.mkdir(os.path.join(work, "elsewhere"))  # no change to the player file
    time.sleep(1)
    if inotify.names_since(since) or not watch.running():
        fail("a deleted player file was published")
    check_outputs(out, published, "the player file deleted")
    publish_after(lambda: write(player, players(3, 40)), work, out, inotify, "the file made again")
    said = watch.stderr().splitlines()
    missing = [line for line in said if "waiting for it" in line]
    if len(missing) != 2 or said != missing or "No such file or directory" not in missing[0]:
        fail("the missing file was not said once each time: %r" % said)
    if watch.stop() != 0:
        fail("status %d" % watch.process.returncode)
    inotify.close()
    print("PASS: a missing file keeps the outputs and is waited for")


def case_signals(work):
    out = setup(work)
    for how in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        watch = started(work, out)
        time.sleep(0.3)
        start = time.monotonic()
        status = watch.stop(how, 5)
        if status != 0 or time.monotonic() - start > 1.0:
            fail("signal %d while idle: status %d after %.2f s" % (how, status, time.monotonic() - start))
    # A signal while the outputs are written ends the watch once they are
    # whole: the watch is caught reading the player file (the test's own
    # append reads nothing).
    player = os.path.join(work, "velmora.dat")
    write(player, players(60000))
    outputs = [(["--csv"], "all.csv"), (["--table"], "t.txt"), (["--bulletin"], "top.asc")]
    watch = started(work, out, outputs)
    time.sleep(0.5)
    reads = Inotify(work, Inotify.IN_ACCESS)
    time.sleep(0.1)
    since = time.monotonic()
    write(player, players(50, 70000), "ab")
    while not [n for _, n in reads.names_since(since, "velmora.dat")]:
        if time.monotonic() - since > 5:
            fail("the watch did not read the changed file")
        time.sleep(0.001)
    watch.process.send_signal(signal.SIGTERM)
    status = watch.stop(signal.SIGTERM, 20)
    reads.close()
    if status != 0 or watch.stderr():
        fail("SIGTERM while writing: status %d, %r" % (status, watch.stderr()))
    check_outputs(out, expected(outputs, work), "SIGTERM while writing")
    if sorted(os.listdir(out)) != sorted(set(n for _, n in OUTPUTS + outputs)):
        fail("left beside the outputs: %r" % os.listdir(out))
    print("PASS: SIGTERM, SIGINT and SIGHUP end it with 0, after the outputs in progress")


def case_fulldisk(work):
    if os.geteuid() != 0:
        skip("mounting a small tmpfs needs root")
    out = os.path.join(work, "small")
    os.mkdir(out)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=200k", "tmpfs", out], capture_output=True).returncode:
        skip("cannot mount a tmpfs here")
    try:
        player = os.path.join(work, "velmora.dat")
        write(player, players(20))
        outputs = [(["--csv"], "all.csv"), (["--bulletin"], "top.asc")]
        inotify = Inotify(out)
        watch = started(work, out, outputs)
        time.sleep(0.5)
        before = {n: read(os.path.join(out, n)) for _, n in outputs}
        since = time.monotonic()
        write(player, players(4000, 100), "ab")
        wait_until(lambda: "No space left on device" in watch.stderr(), LIMIT + 2, "the full disk said")
        time.sleep(1)
        if not watch.running():
            fail("a full disk ended the watch: %r" % watch.stderr())
        check_outputs(out, before, "a full disk")
        if sorted(os.listdir(out)) != ["all.csv", "top.asc"]:
            fail("left on the full disk: %r" % os.listdir(out))
        publish_after(lambda: os.truncate(player, RECORD * 40), work, out, inotify, "the next change", outputs)
        said = watch.stderr().splitlines()
        if len(said) != len(set(said)) or not all("No space left on device" in line for line in said):
            fail("the full disk was not said once for each output: %r" % said)
        if watch.stop() != 0:
            fail("status %d" % watch.process.returncode)
        inotify.close()
    finally:
        subprocess.run(["umount", out])
    print("PASS: a full disk is said, keeps the outputs and is retried")


def case_refused(work):
    out = setup(work)
    # A link planted where an output goes: refused at start, status 5.
    write(os.path.join(work, "victim.txt"), b"a file of the user's\n")
    os.symlink(os.path.join(work, "victim.txt"), os.path.join(out, "planted.asc"))
    watch = Watch(["--file", "velmora.dat", "--bulletin", "--output", os.path.join(out, "planted.asc")], work)
    try:
        status = watch.process.wait(5)
    except subprocess.TimeoutExpired:
        fail("a refused name at start did not end the watch")
    if status != 5 or "not a regular file" not in watch.stderr():
        fail("a refused name at start: status %d, %r" % (status, watch.stderr()))
    if read(os.path.join(work, "victim.txt")) != b"a file of the user's\n":
        fail("the planted link was followed")
    # Later: the output's name taken by a directory ends the watch at the
    # next change, and the other output is still published.
    watch = started(work, out, [(["--bulletin"], "top.asc"), (["--json"], "p.json")])
    os.unlink(os.path.join(out, "top.asc"))
    os.mkdir(os.path.join(out, "top.asc"))
    write(os.path.join(work, "velmora.dat"), record("Last", 1), "ab")
    try:
        status = watch.process.wait(LIMIT + 3)
    except subprocess.TimeoutExpired:
        fail("a refused name did not end the watch")
    if status != 5 or "top.asc: cannot create: not a regular file" not in watch.stderr():
        fail("a refused name later: status %d, %r" % (status, watch.stderr()))
    if b"Last" not in read(os.path.join(out, "p.json")):
        fail("the other output was not published")
    print("PASS: a refused name ends the watch with its status")


def case_unprivileged(work):
    setpriv = shutil.which("setpriv")
    if os.geteuid() != 0 or not setpriv:
        skip("running as another user needs root and setpriv")
    os.chmod(work, 0o755)
    game = os.path.join(work, "game")
    os.mkdir(game, 0o755)
    player = os.path.join(game, "velmora.dat")
    write(player, players(20))
    os.chmod(player, 0o644)
    out = os.path.join(work, "out")
    os.mkdir(out)
    os.chown(out, 65534, 65534)
    bin_copy = os.path.join(work, "velmlist")
    shutil.copy(BIN, bin_copy)
    os.chmod(bin_copy, 0o755)
    inotify = Inotify(out)
    log = tempfile.TemporaryFile()
    process = subprocess.Popen([setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", bin_copy, "--watch",
                                "--file", player] + output_words(OUTPUTS, out), cwd=work, env=env(),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    wait_until(lambda: all(os.path.exists(os.path.join(out, n)) for _, n in OUTPUTS) or process.poll() is not None,
               10, "the outputs at start")
    time.sleep(0.3)
    if process.poll() is not None:
        log.seek(0)
        fail("the watch ended with %d: %r" % (process.returncode, log.read()))
    if {os.stat(os.path.join(out, n)).st_uid for _, n in OUTPUTS} != {65534}:
        fail("the outputs are not the watch's user's")
    # The game, as root here, appends and then replaces its file by rename.
    publish_after(lambda: write(player, record("Root", 4242), "ab"), game, out, inotify, "an append by the game")
    def replace():
        write(os.path.join(game, "velmora.tmp"), players(6, 60))
        os.chmod(os.path.join(game, "velmora.tmp"), 0o644)
        os.rename(os.path.join(game, "velmora.tmp"), player)
    publish_after(replace, game, out, inotify, "a replacement by the game")
    process.send_signal(signal.SIGTERM)
    if process.wait(10) != 0:
        fail("status %d" % process.returncode)
    inotify.close()
    print("PASS: a watch as another user than the game's publishes its changes")


def main():
    work = tempfile.mkdtemp(prefix="velmwatch-")
    try:
        if CASE in ("write", "inplace", "truncate", "rename", "recreate"):
            case_change(work, CASE)
        else:
            globals()["case_" + CASE](work)
    finally:
        for sub in ("small",):
            path = os.path.join(work, sub)
            if os.path.ismount(path):
                subprocess.run(["umount", path])
        shutil.rmtree(work, ignore_errors=True)


main()
