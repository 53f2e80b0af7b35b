#!/usr/bin/env python3
"""The files that run velmlist on a board, as the package ships them, tried
the way each board takes them.

    bbs_files.py PATH-TO-VELMLIST SOURCE_DIR CASE

CASE is one of:
  synchronet  install-xtrn.ini holds what Synchronet's installer reads, within
              its fields' limits (velmcfg for the sysop alone, the bulletin as
              a timed event), and the event's script, run as the event runs it
              in a board's tree, writes both bulletins as single runs do
  enigma      the ENiGMA½ menu entry names the art that its own velmlist
              line writes, and shows it with a pause
  systemd     the example environment file, expanded as systemd expands the
              unit's ExecStart, gives velmlist words it takes; the watch they
              start writes every output and ends with 0 on SIGTERM
Exit 0 passes, 1 fails.
"""
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

BIN = os.path.realpath(sys.argv[1])
SOURCE = os.path.realpath(sys.argv[2])
CASE = sys.argv[3]
RECORD = 262


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def players(count):
    out = b""
    for n in range(count):
        alias = ("Player%d" % n).encode()
        r = bytes([5]) + b"user " + bytes(30) + bytes([len(alias)]) + alias + bytes(35 - len(alias))
        r += bytes(19) + struct.pack("<ih", n * 13 % 97, n) + bytes(112) + bytes([1, 0, n % 4 == 3]) + bytes(50)
        assert len(r) == RECORD
        out += r
    return out


def env_with_bin(work):
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    link = os.path.join(bin_dir, "velmlist")
    if not os.path.exists(link):
        os.symlink(BIN, link)
    return {"PATH": bin_dir + ":/usr/bin:/bin", "LC_ALL": "C", "SOURCE_DATE_EPOCH": "1798286400"}


def single(args, cwd, env):
    r = subprocess.run([BIN] + args, cwd=cwd, env=env, capture_output=True, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        fail("velmlist %r: %d %r" % (args, r.returncode, r.stderr))
    return r.stdout


def ini_sections(path):
    """Synchronet's reading of an .ini: the root keys (Name: or Name =) and
    each [section] with its keys, values stripped, ; starting a comment."""
    root, sections, current = {}, {}, None
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith(";"):
                continue
            if line.startswith("["):
                if not line.endswith("]"):
                    fail("%s:%d: a section line without its ]" % (path, number))
                current = sections.setdefault(line[1:-1], {})
                continue
            match = re.match(r"^([A-Za-z_]+)\s*[:=]\s*(.*)$", line)
            if not match:
                fail("%s:%d: not a key: %r" % (path, number, line))
            (root if current is None else current)[match.group(1).lower()] = match.group(2)
    return root, sections


def case_synchronet(work):
    ini = os.path.join(SOURCE, "bbs/synchronet/install-xtrn.ini")
    root, sections = ini_sections(ini)
    for key in ("name", "desc"):
        if not root.get(key) or len(root[key]) > 79:
            fail("the root key %s is missing or over 79 characters: %r" % (key, root.get(key)))
    progs = {s.split(":", 1)[1]: keys for s, keys in sections.items() if s.startswith("prog:")}
    events = {s.split(":", 1)[1]: keys for s, keys in sections.items() if s.startswith("event:")}
    if set(progs) != {"VELMCFG"} or set(events) != {"VELMBULL"}:
        fail("programs %r and events %r" % (sorted(progs), sorted(events)))
    for code, keys in list(progs.items()) + list(events.items()):
        if len(code) > 8 or not keys.get("cmd") or len(keys["cmd"]) > 63:
            fail("%s: a code over 8 characters or a command over 63: %r" % (code, keys.get("cmd")))
        for key, limit in (("name", 40), ("ars", 40), ("execution_ars", 40)):
            if len(keys.get(key, "")) > limit:
                fail("%s: %s over %d characters" % (code, key, limit))
        # settings and type are evaluated by the installer: names of
        # sbbsdefs.js joined by |.
        for key in ("settings", "type"):
            if key in keys and not re.fullmatch(r"XTRN_[A-Z_]+( \| XTRN_[A-Z_]+)*", keys[key]):
                fail("%s: %s = %r" % (code, key, keys[key]))
    door = progs["VELMCFG"]
    if door.get("ars") != "SYSOP" or door.get("execution_ars") != "SYSOP":
        fail("velmcfg is not for the sysop alone: %r" % door)
    if not door["cmd"].startswith("velmcfg ") or "XTRN_NATIVE" not in door.get("settings", ""):
        fail("the door does not run velmcfg natively: %r" % door)
    event = events["VELMBULL"]
    if not (0 <= int(event["time"]) < 24 * 60) or int(event["days"]) == 0 or "XTRN_SH" not in event["settings"]:
        fail("the event never runs, or not through the shell: %r" % event)

    # A board's tree: the event runs in xtrn/velmora, as the installer sets
    # its start-up directory to where the .ini lies.
    game = os.path.join(work, "sbbs/xtrn/velmora")
    os.makedirs(game)
    shutil.copy(ini, game)
    shutil.copy(os.path.join(SOURCE, "bbs/synchronet/bulletins.sh"), game)
    with open(os.path.join(game, "velmora.dat"), "wb") as f:
        f.write(players(25))
    env = env_with_bin(work)
    r = subprocess.run(["/bin/sh", "-c", event["cmd"]], cwd=game, env=env, capture_output=True,
                       stdin=subprocess.DEVNULL)
    if r.returncode != 0 or r.stderr:
        fail("the event's command: status %d, %r" % (r.returncode, r.stderr))
    text = os.path.join(work, "sbbs/text/menu")
    made = sorted(os.listdir(text))
    if made != ["velmora.ans", "velmora.asc"]:
        fail("the event wrote %r in text/menu" % made)
    for name, args in (("velmora.asc", ["--bulletin"]), ("velmora.ans", ["--bulletin", "--colour"])):
        with open(os.path.join(text, name), "rb") as f:
            if f.read() != single(args + ["--alive", "--top", "10"], game, env):
                fail("%s is not what a single run writes" % name)
    print("PASS: Synchronet's installer file and its bulletin event")


def case_enigma(work):
    path = os.path.join(SOURCE, "bbs/enigma/velmora-standings.hjson")
    with open(path, encoding="utf-8") as f:
        entry = f.read()
    lines = [l for l in entry.splitlines() if not l.strip().startswith("//")]
    body = "\n".join(lines)
    match = re.search(r"^(\w+): \{", body, re.M)
    if not match or body.count("{") != body.count("}"):
        fail("not one menu entry: %r" % body)
    menu = match.group(1)
    art = re.search(r"^\s+art: (\S+)$", body, re.M)
    if not art or not re.search(r"^\s+pause: true$", body, re.M):
        fail("the entry shows no art, or does not pause after it")
    if '"@menu:%s"' % menu not in entry:
        fail("the comment's submit line does not lead to %s" % menu)
    # The comment's velmlist line writes the art the entry names.
    command = re.search(r"^//   (velmlist .*?)$((?:\n//     .*$)*)", entry, re.M)
    if not command:
        fail("no velmlist line in the comment")
    words = shlex.split((command.group(1) + command.group(2)).replace("\\\n//", " "))
    output = words[words.index("--output") + 1]
    if os.path.basename(output).rsplit(".", 1)[0] != art.group(1) or "/art/general/" not in output:
        fail("the velmlist line writes %s, the entry shows %s" % (output, art.group(1)))
    player = words[words.index("--file") + 1]
    os.makedirs(os.path.join(work, "art/general"))
    with open(os.path.join(work, "velmora.dat"), "wb") as f:
        f.write(players(12))
    words[words.index("--file") + 1] = os.path.join(work, "velmora.dat")
    words[words.index("--output") + 1] = os.path.join(work, "art/general", os.path.basename(output))
    env = env_with_bin(work)
    r = subprocess.run(words, env=env, capture_output=True, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        fail("the comment's velmlist line (reading %s): %d %r" % (player, r.returncode, r.stderr))
    with open(os.path.join(work, "art/general", os.path.basename(output)), "rb") as f:
        art_bytes = f.read()
    if b"\x1aSAUCE00" not in art_bytes:
        fail("the art is not a colour bulletin with its SAUCE record")
    print("PASS: the ENiGMA½ menu entry shows the art its velmlist line writes")


def systemd_words(environment, exec_start):
    """ExecStart= as systemd expands it: ${NAME} one word, $NAME split at
    blanks, other words as they stand."""
    words = []
    for word in exec_start.split():
        braced = re.fullmatch(r"\$\{(\w+)\}", word)
        bare = re.fullmatch(r"\$(\w+)", word)
        if braced:
            words.append(environment.get(braced.group(1), ""))
        elif bare:
            words += environment.get(bare.group(1), "").split()
        else:
            words.append(word)
    return words


def case_systemd(work):
    environment = {}
    with open(os.path.join(SOURCE, "packaging/systemd/board.env")) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                name, value = line.split("=", 1)
                environment[name] = value
    with open(os.path.join(SOURCE, "packaging/systemd/velmlist-watch@.service")) as f:
        unit = f.read()
    exec_start = re.search(r"^ExecStart=(.*)$", unit, re.M).group(1)
    words = systemd_words(environment, exec_start)
    if words[0] != "/usr/bin/velmlist" or "--watch" not in words:
        fail("ExecStart runs %r" % words)
    # Every file the example names, moved under this test's directory.
    root = os.path.join(work, "root")
    moved = []
    for i, word in enumerate(words[1:], 1):
        if word.startswith("/"):
            words[i] = root + word.replace("BOARD", "board")
            moved.append(words[i])
    player = root + environment["VELMLIST_FILE"]
    os.makedirs(os.path.dirname(player))
    with open(player, "wb") as f:
        f.write(players(30))
    outputs = [w for w in moved if w != player]
    if len(outputs) < 3:
        fail("the example names %d outputs" % len(outputs))
    for path in outputs:
        os.makedirs(os.path.dirname(path), exist_ok=True)
    watch = subprocess.Popen([BIN] + words[1:], env=env_with_bin(work), stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 10
    while not all(os.path.exists(p) for p in outputs):
        if time.monotonic() > deadline or watch.poll() is not None:
            watch.kill()
            fail("the example's watch wrote %r: %r" % ([p for p in outputs if os.path.exists(p)],
                                                       watch.communicate()[1]))
        time.sleep(0.05)
    watch.send_signal(signal.SIGTERM)
    _, err = watch.communicate(timeout=10)
    if watch.returncode != 0 or err:
        fail("the example's watch: status %d, %r" % (watch.returncode, err))
    print("PASS: the example environment file starts a watch that writes %d outputs" % len(outputs))


def main():
    work = tempfile.mkdtemp(prefix="velmbbs-")
    try:
        globals()["case_" + CASE](work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
