#!/usr/bin/env python3
"""velmlist's bulletin and web page, run for real.

    velmlist_pages.py PATH-TO-VELMLIST CASE [SCREENSHOT]

CASE is one of: bulletin (bytes, line ends, widths, the date and the SAUCE
record; every BBS code family in an alias, under LC_ALL=C and a UTF-8
locale alike), text (the pages as --text, every family in every text of a
record, in each character set and locale, and with no locale at all), browser (the page loaded in headless chromium: the rendered
names equal the file's, no element or attribute comes from a name, and a
screenshot shows the page's colours; with SCREENSHOT, the README's picture
is written there too). Exit 0 passes, 1 fails, 77 skips with the reason.
"""
import html.parser
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

BIN = os.path.realpath(sys.argv[1])
CASE = sys.argv[2]
EPOCH = "1798286400"  # 2026-12-26 12:00 UTC

# What the DOS screen shows for the control codes 0-31 and 127.
CONTROL_GLYPHS = dict(enumerate(
    " \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c"
    "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"))
CONTROL_GLYPHS[127] = "\u2302"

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


def glyphs(raw):
    return "".join(CONTROL_GLYPHS.get(b) or bytes([b]).decode("cp437") for b in raw)


def record(alias, score, turns=0, area=0, ready=True, dead=False, robot=False):
    block = bytearray(262)
    block[36] = len(alias)
    block[37:37 + len(alias)] = alias
    struct.pack_into("<i", block, 91, score)
    struct.pack_into("<h", block, 95, turns)
    struct.pack_into("<h", block, 207, area)
    block[209] = 1 if ready else 0
    block[211] = 1 if dead else 0
    block[228] = 1 if robot else 0
    return bytes(block)


def dead(i):
    return i % 4 == 3


def robot(i):
    return i % 5 == 1


def write_file(path, players):
    with open(path, "wb") as f:
        for i, alias in enumerate(players):
            f.write(record(alias, 1000 - 10 * i, turns=i, area=i % 7, ready=i % 3 != 2, dead=dead(i), robot=robot(i)))


def run(args, locale="C.UTF-8", env_extra=None):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": locale, "SOURCE_DATE_EPOCH": EPOCH}
    env.update(env_extra or {})
    result = subprocess.run([BIN] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, timeout=60)
    return result


def codes_in(line):
    return [name for name, pattern in FAMILIES.items() if re.search(pattern, line)]


# Aliases holding one code of each family, at the start, the middle and the end.
CODES = [b"@EXEC_XTRN:SCFG@", b"@HANGUP@", b"\x01R", b"@X1F", b"@0e@", b"|10", b"|UN", b"%UN", b"%LC10", b"|[X05",
         b"|[K"]
CODE_ALIASES = [c + b"Bob" for c in CODES] + [b"Al" + c + b"ix" for c in CODES] + [b"Zed" + c for c in CODES]


def case_bulletin(work):
    data = os.path.join(work, "codes.dat")
    write_file(data, CODE_ALIASES + [b"x" * 35])
    title = "Die Besten \u00e4 \u2554\u2550\u2557"
    outputs = {}
    for locale in ("C", "C.UTF-8"):
        for colour in ([], ["--colour"]):
            r = run(["--file", data, "--bulletin", "--title", title] + colour, locale)
            if r.returncode != 0:
                fail(f"--bulletin {colour} under LC_ALL={locale}: status {r.returncode}, {r.stderr!r}")
            outputs[(locale, bool(colour))] = r.stdout
    for colour in (False, True):
        if outputs[("C", colour)] != outputs[("C.UTF-8", colour)]:
            fail(f"the bulletin (colour {colour}) differs between LC_ALL=C and a UTF-8 locale")
    pages = [run(["--file", data, "--html", "--title", title], locale).stdout for locale in ("C", "C.UTF-8")]
    if pages[0] != pages[1] or title.encode("utf-8") not in pages[0]:
        fail("the web page differs between LC_ALL=C and a UTF-8 locale, or lost its title")

    plain = outputs[("C", False)]
    if not plain.endswith(b"\r\n") or re.search(rb"[^\r]\n|\r[^\n]", plain):
        fail("the bulletin's lines do not all end with CRLF")
    lines = plain[:-2].split(b"\r\n")
    if any(len(line) > 79 for line in lines):
        fail("a bulletin line is wider than 79 columns")
    if not lines[0].startswith("Die Besten \u00e4 \u2554\u2550\u2557".encode("cp437")) or not lines[0].endswith(b"2026-12-26"):
        fail(f"the title line is {lines[0]!r}")
    for line in lines:
        if codes_in(line):
            fail(f"the bulletin line {line!r} holds a {codes_in(line)}")
    # Every name is still there, changed only in the byte that breaks its code.
    rows = lines[4:-1]
    if len(rows) != len(CODE_ALIASES) + 1:
        fail(f"{len(rows)} rows for {len(CODE_ALIASES) + 1} players")
    for row, alias in zip(rows, CODE_ALIASES):
        shown = row[8:36].rstrip(b" ")
        if len(shown) != len(alias) or sum(a != b for a, b in zip(shown, alias)) != 1:
            fail(f"{alias!r} shows as {shown!r}: one byte should differ")

    coloured = outputs[("C", True)]
    text, z, sauce = coloured.rpartition(b"\x1a")
    if not z or len(sauce) != 128 or not sauce.startswith(b"SAUCE00"):
        fail("the colour bulletin does not end with Ctrl-Z and a 128-byte SAUCE record")
    if re.sub(rb"\x1b\[[0-9;]*m", b"", text) != plain:
        fail("the colour bulletin's text, its SGR sequences taken out, is not the plain bulletin")
    if b"\x1b" in re.sub(rb"\x1b\[[0-9;]*m", b"", text):
        fail("the colour bulletin holds an escape sequence that is no SGR")
    size, data_type, file_type, width, count = struct.unpack_from("<IBBHH", sauce, 90)
    if (sauce[82:90], size, data_type, file_type, width, count) != (b"20261226", len(text), 1, 1, 80, len(lines)):
        fail(f"SAUCE holds date {sauce[82:90]!r}, size {size}, types {data_type}/{file_type}, width {width}, "
             f"{count} lines; the text is {len(text)} bytes in {len(lines)} lines")

    r = run(["--file", data, "--bulletin"], env_extra={"SOURCE_DATE_EPOCH": "yesterday"})
    if r.returncode != 99 or b"SOURCE_DATE_EPOCH" not in r.stderr or r.stdout:
        fail(f"a malformed SOURCE_DATE_EPOCH: status {r.returncode}, {r.stderr!r}")
    # The table keeps the same rule on a terminal's other character sets.
    for charset in ("utf-8", "cp437", "ascii"):
        r = run(["--file", data, "--table", "--charset=" + charset])
        for line in r.stdout.split(b"\n"):
            if codes_in(line):
                fail(f"--table --charset={charset}: {line!r} holds a {codes_in(line)}")


def text_record(codes):
    """A record with a code in each text that a page shows: the BBS name, the
    alias, the last date, the two lists and the snapshot."""
    block = bytearray(262)
    for (offset, size), code in zip([(0, 36), (36, 36), (72, 19), (115, 46), (161, 46), (212, 13)], codes):
        code = code[:size - 1]
        block[offset] = len(code)
        block[offset + 1:offset + 1 + len(code)] = code
    block[209] = 1
    return bytes(block)


def case_text(work):
    data = os.path.join(work, "codes.dat")
    with open(data, "wb") as f:
        for i, code in enumerate(CODES):
            # Each text holds the code at another place.
            f.write(text_record([code + b"Bob", b"Al" + code + b"ix", b"Zed" + code, b"x" + code,
                                 code, code[:12]]))
    locales = [("C", {"LC_ALL": "C"}), ("C.UTF-8", {"LC_ALL": "C.UTF-8"}), ("none", {})]
    for charset in (None, "utf-8", "cp437", "ascii"):
        for name, locale in locales:
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
            env.update(locale)
            args = [BIN, "--file", data, "--text"] + (["--charset=" + charset] if charset else [])
            r = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=env, timeout=60)
            what = f"--text --charset={charset} under locale {name}"
            if r.returncode != 0:
                fail(f"{what}: status {r.returncode}, {r.stderr!r}")
            lines = r.stdout.split(b"\n")
            if sum(line.startswith(b"Game Alias:") for line in lines) != len(CODES):
                fail(f"{what}: not every record's page was written")
            for line in lines:
                if codes_in(line):
                    fail(f"{what}: {line!r} holds a {codes_in(line)}")
            # The names are there, broken in one byte and no more.
            if b"Game Alias:  Al" not in r.stdout or b"Bob" not in r.stdout:
                fail(f"{what}: the aliases are gone: {r.stdout[:400]!r}")


class Dom(html.parser.HTMLParser):
    """The start tags with their attributes, and the text of each alias cell."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = []
        self.aliases = []
        self.in_alias = False

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, tuple(sorted(attrs))))
        if tag == "td" and ("class", "alias") in attrs:
            self.in_alias = True
            self.aliases.append("")

    def handle_endtag(self, tag):
        if tag == "td":
            self.in_alias = False

    def handle_data(self, data):
        if self.in_alias:
            self.aliases[-1] += data


def chromium(work, *args):
    profile = tempfile.mkdtemp(dir=work)
    command = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile,
               "--hide-scrollbars"] + list(args)
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120, env=dict(os.environ, HOME=work))


def png_pixels(path):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(f"{path} is no PNG")
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour_type = struct.unpack_from(">IIBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    if depth != 8 or colour_type not in (2, 6):
        fail(f"screenshot PNG of depth {depth}, colour type {colour_type}")
    channels = 3 if colour_type == 2 else 4
    raw, stride, rows, previous = zlib.decompress(idat), width * channels, [], bytearray(width * channels)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


HOSTILE = [b"<script>alert(1)</script>", b"<img src=x onerror=alert(2)>", b"&amp; \"q\" 'a'",
           b"\xc9\xcd\xcd\xbb Box \xba\xc8\xbc", b"</td></tr></table><b>bold", b"<!-- x -->",
           b"x\" class=\"evil", b"@EXEC_XTRN:SCFG@ |10"]


def page_of(work, name, players, title="Velmora Keep <Standings>", options=()):
    data = os.path.join(work, name + ".dat")
    write_file(data, players)
    r = run(["--file", data, "--html", "--title", title] + list(options))
    if r.returncode != 0:
        fail(f"--html: status {r.returncode}, {r.stderr!r}")
    page = os.path.join(work, name + ".html")
    with open(page, "wb") as f:
        f.write(r.stdout)
    return page


def rendered(work, page):
    r = chromium(work, "--dump-dom", "file://" + page)
    if r.returncode != 0 or b"</html>" not in r.stdout:
        fail(f"chromium --dump-dom of {page}: status {r.returncode}, {r.stderr[-500:]!r}")
    dom = Dom()
    dom.feed(r.stdout.decode("utf-8"))
    return dom


def case_browser(work):
    hostile = page_of(work, "hostile", HOSTILE)
    harmless = page_of(work, "harmless", [b"x" * len(a) for a in HOSTILE])
    doms = {"hostile": rendered(work, hostile), "harmless": rendered(work, harmless)}
    expected = [glyphs(a) for a in HOSTILE]
    if doms["hostile"].aliases != expected:
        fail(f"the browser shows the names {doms['hostile'].aliases!r}, not {expected!r}")
    if doms["hostile"].tags != doms["harmless"].tags:
        extra = sorted(set(doms["hostile"].tags) ^ set(doms["harmless"].tags))
        fail(f"elements or attributes differ from a page of harmless names: {extra!r}")
    if any(tag == "script" or any(k.startswith("on") for k, _ in attrs) for tag, attrs in doms["hostile"].tags):
        fail("the rendered page holds a script or an event handler")

    # The filters, the order and --top, as the browser shows them.
    names = [b"Zora", b"bob", b"Al", b"Mike", b"al", b"Cy", b"dan", b"Eve", b"Fay", b"Gus", b"hal"]
    kept = [n for i, n in enumerate(names) if not dead(i) and not robot(i)]
    want = [glyphs(n) for n in sorted(kept, key=bytes.upper)[:4]]  # stable: ties keep file order
    shown = rendered(work, page_of(work, "filtered", names, "Living & human",
                                   ["--alive", "--humans", "--sort", "alias", "--top", "4"])).aliases
    if shown != want:
        fail(f"--alive --humans --sort alias --top 4 shows {shown!r}, not {want!r}")

    shot = os.path.join(work, "shot.png")
    r = chromium(work, "--screenshot=" + shot, "--window-size=760,330", "file://" + hostile)
    if r.returncode != 0 or not os.path.exists(shot):
        fail(f"chromium --screenshot: status {r.returncode}, {r.stderr[-500:]!r}")
    width, height, rows = png_pixels(shot)
    colours = {pixel for row in rows for pixel in row}
    # The DOS colours of the style sheet: the black screen, the blue title bar,
    # white names, yellow headings.
    for name, rgb in (("black", (0, 0, 0)), ("blue", (0, 0, 0xAA)), ("yellow", (0xFF, 0xFF, 0x55)),
                      ("white", (0xFF, 0xFF, 0xFF))):
        if rgb not in colours:
            fail(f"the screenshot ({width}x{height}) shows no {name} {rgb}: the style sheet did not apply")
    if rows[height - 1][width - 1] != (0, 0, 0):
        fail("the page's background is not black")

    if len(sys.argv) > 3:
        readme = page_of(work, "readme", [b"Grimwald the Grey", b"Mara \xae\xaf Nightshade", b"\xc9\xcd\xbb Boxer",
                                          b"<script>alert(1)</script>", b"Sir Reginald of the Long Name Hall",
                                          b"&amp; Co.", b"|10Greenie"], "Velmora Keep Standings")
        r = chromium(work, "--screenshot=" + os.path.realpath(sys.argv[3]), "--window-size=840,290",
                     "file://" + readme)
        if r.returncode != 0:
            fail("the README's screenshot could not be taken")


def main():
    global CHROMIUM
    work = tempfile.mkdtemp(prefix="velmlist-pages-")
    try:
        if CASE == "bulletin":
            case_bulletin(work)
        elif CASE == "text":
            case_text(work)
        elif CASE == "browser":
            CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
            if CHROMIUM is None:
                skip("chromium is not installed")
            case_browser(work)
        else:
            fail("unknown case " + CASE)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS")


CHROMIUM = None
if __name__ == "__main__":
    main()
