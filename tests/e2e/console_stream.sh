#!/bin/bash
# Standard output redirected: a plain text stream with no control byte but
# "\n" and "\f". Standard input from a file or pipe: the same key decoding,
# and the end of input ends the program as Ctrl-Break does (status 255).
#   console_stream.sh PATH-TO-CONSOLE_PROBE
set -u
probe=$(realpath "$1")
export LC_ALL=C.UTF-8  # the stream shows glyphs as UTF-8 in a UTF-8 locale
dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-stream-XXXXXX")
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
only_newlines_and_form_feeds() {
  ! tr -d '\n\f' <"$1" | LC_ALL=C grep -q '[[:cntrl:]]'
}

# Keys from a pipe, echoed as text: a sequence, UTF-8, a line feed as Enter.
printf 'ab\033[Ac\303\251\nx\033[1;5Dy\177' | timeout 10 "$probe" echo >"$dir/echo.txt"
status=$?
[ $status -eq 255 ] || fail "end of input gave status $status, not 255"
expected=$(printf 'Echo:\nab[72]c\303\251\nx[115]y^C\n')
[ "$(cat "$dir/echo.txt")" = "$expected" ] || fail "echo stream: $(od -c "$dir/echo.txt" | head)"
only_newlines_and_form_feeds "$dir/echo.txt" || fail "control bytes in the echo stream"

# The full-screen probe into a file: glyphs, a form feed for the clear, and
# nothing that a terminal would take as a command.
printf 'q\033' | timeout 10 "$probe" >"$dir/screen.txt"
status=$?
[ $status -eq 0 ] || fail "a final Escape gave status $status, not 0"
grep -qF "┌────────┐" "$dir/screen.txt" || fail "no box glyphs in the stream"
grep -qF "Arrow ← heart ♥" "$dir/screen.txt" || fail "no control-code glyphs in the stream"
[ "$(head -c 1 "$dir/screen.txt")" = $'\f' ] || fail "the cleared screen is not a form feed"
only_newlines_and_form_feeds "$dir/screen.txt" ||
  fail "control bytes in the screen stream: $(tr -d '\n\f' <"$dir/screen.txt" | LC_ALL=C grep -ao '[[:cntrl:]].\{0,6\}' | od -c | head -5)"

# No input at all: the program ends at once instead of waiting.
timeout 10 "$probe" </dev/null >"$dir/empty.txt"
status=$?
[ $status -eq 255 ] || fail "empty input gave status $status, not 255"
echo "PASS: plain stream and piped keys"
