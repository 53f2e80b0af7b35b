#!/bin/bash
# velmcfg with standard output not a terminal: each step of a scripted edit
# as a page of plain text (25 lines without trailing blanks, then a form
# feed), a page only when the screen's text changed, and nothing a terminal
# would take as a command. Keys from a pipe, as in the README's IRQ edit.
#   velmcfg_text_pages.sh PATH-TO-VELMCFG
set -u
bin=$(realpath "$1")
dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-pages-XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
export LC_ALL=C.UTF-8
fail() { echo "FAIL: $*" >&2; exit 1; }

# page N FILE: page N (from 1) without its form feed, one line per row.
page() { awk -v n="$1" 'BEGIN { RS = "\f" } NR == n { printf "%s", $0 }' "$2"; }
pages() { tr -cd '\f' <"$1" | wc -c; }

# The README's edit: System Setup, the driver switched, IRQ 3, out, saved.
printf '%s' $'\r' $'\033[B\033[B\033[B\033[B\033[B\r \r' $'\033[B\033[B\033[B\r3\r' \
  $'\033[F\r' $'\033[F\ry' | timeout 20 "$bin" NODE2.CFG >run.txt
status=$?
[ $status -eq 0 ] || fail "the scripted edit ended with status $status"
[ "$(stat -c %s NODE2.CFG)" = 1560 ] || fail "no 1560-byte record saved"
[ "$(tail -c 1 run.txt)" = $'\f' ] || fail "the run does not end with a form feed"
! tr -d '\n\f' <run.txt | grep -q '[[:cntrl:]]' || fail "control bytes other than \\n and \\f in the pages"
! grep -q ' $' run.txt || fail "a line keeps its trailing blanks"

# One page per step that changed the text; the Downs, which only move the
# bar, add none: main screen, the form, the driver's help, its toggle, the
# form again, IRQ prompt, IRQ 3, the form, the main screen, the save prompt.
[ "$(pages run.txt)" = 10 ] || fail "$(pages run.txt) pages, not 10"
for n in $(seq 1 10); do
  lines=$(page "$n" run.txt | tr -cd '\n' | wc -c)
  [ "$lines" = 25 ] || fail "page $n has $lines lines, not 25"
done
for n in $(seq 1 9); do
  [ "$(page "$n" run.txt)" != "$(page $((n + 1)) run.txt)" ] || fail "pages $n and $((n + 1)) are the same screen"
done

# The form just after IRQ 3 was entered, line by line (the line counts are
# checked above, so the blank rows at the end may go here).
expected_irq=$(cat <<'EOF'
     System  Setup                        Current Settings

┌─────────────────────┐
│Line Number          │ -> 1
│BBS Name             │ ->
│System Operator Name │ ->
│Drop File Type       │ -> DORINFO1.DEF
│Drop File Path       │ -> C:\BBS\
│Communications Driver│ -> ASYNC ENGINE
│Comm. Port Name      │ -> COM1
│Comm. Port Address   │ -> $03F8
│IRQ Number           │ -> 3
│Locked Baud Rate     │ -> 0
│MultiLine Operations │ -> SINGLE-LINE
│Communications Drive │ -> NONE
│Quit                 │
└─────────────────────┘





Enter the IRQ number for this communications port (see VELMORA.DOC).

Enter a value between 1 and 7.  Default = 4.
EOF
)
diff <(printf '%s\n' "$(page 7 run.txt)") <(printf '%s\n' "$expected_irq") >diff.txt ||
  fail "the page after IRQ 3 differs (< shown, > expected): $(cat diff.txt)"

# The last page: the main screen with the save prompt on row 25.
expected_save=$(cat <<'EOF'
Configuration Filename: NODE2.CFG





                         ┌──────────────────────────┐
                         │System Setup              │
                         │Game Setup                │
                         │Quit                      │
                         └──────────────────────────┘










                Velmora Keep Configuration Utility - Version 1.2


Save changes? [Y,n]:
EOF
)
diff <(printf '%s\n' "$(page 10 run.txt)") <(printf '%s\n' "$expected_save") >diff.txt ||
  fail "the save prompt page differs (< shown, > expected): $(cat diff.txt)"

# Keys that run out: the main screen as one page, then status 255, no save.
timeout 10 "$bin" EMPTY.CFG </dev/null >empty.txt
status=$?
[ $status -eq 255 ] || fail "empty input gave status $status, not 255"
[ "$(pages empty.txt)" = 1 ] || fail "empty input gave $(pages empty.txt) pages, not the main screen alone"
[ "$(page 1 empty.txt | head -1)" = "Configuration Filename: EMPTY.CFG" ] || fail "the one page is not the main screen"

# Before any screen there are no pages: the usage text streams as it is.
timeout 10 "$bin" >usage.txt
status=$?
[ $status -eq 99 ] || fail "no file name gave status $status, not 99"
[ "$(pages usage.txt)" = 0 ] || fail "the usage text came as a page"
grep -q '^Usage: *velmcfg' usage.txt || fail "no usage text: $(head -3 usage.txt)"
echo "PASS: velmcfg screens as pages of text"
