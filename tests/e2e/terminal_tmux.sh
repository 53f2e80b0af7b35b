#!/bin/bash
# velmcfg in tmux on the terminals that are not 80x25 and under a shell with
# job control: an 80x24 terminal, one too small to work on, Ctrl-Z and
# kill -TSTP with fg, and a large bracketed paste.
#   terminal_tmux.sh PATH-TO-VELMCFG size24|small|suspend|suspend_kill|paste
set -u
bin=$(realpath "$1")
case_name=$2
here=$(dirname "$0")
. "$here/tmux_lib.sh"
tmux_require
cd "$TMUX_WORK" || exit 1
export LC_ALL=C.UTF-8

byte_pair() { od -An -tx1 -N2 "$1" | tr -d ' '; }
alternate_on() { _tmux display-message -p '#{alternate_on}'; }

# An interactive shell with job control in the pane, in TMUX_WORK.
start_shell() {
  _tmux new-session -d -x 80 -y 25 "cd $(printf '%q' "$TMUX_WORK") && env -u COLORTERM TERM=xterm-256color PS1='SHELL\$ ' bash --norc --noprofile -i" ||
    tmux_fail "tmux did not start"
  _tmux set-option -g status off >/dev/null 2>&1
  tmux_wait_text 'SHELL$' || tmux_fail "no shell prompt"
}
shell_line() { tmux_type "$1"; tmux_keys Enter; }

case $case_name in
  size24)
    # 80x24: the view shows rows 1-24, and rows 2-25 while the prompt and
    # help stand on rows 23-25; Line Number is edited and saved.
    TMUX_ROWS=24 tmux_start xterm-256color "$bin" L.CFG || tmux_fail "tmux did not start"
    tmux_wait_text "Quit" || tmux_fail "no main screen at 80x24"
    [ "$(tmux_row 1)" = "Configuration Filename: L.CFG" ] || tmux_fail "row 1 at 80x24 is '$(tmux_row 1)'"
    tmux_capture | grep -q "needs a terminal" && tmux_fail "80x24 got the size notice"
    tmux_keys Enter
    tmux_wait_text "Current Settings" || tmux_fail "no System Setup"
    tmux_keys Enter
    tmux_wait_text "Enter a value between 1 and 99.  Default = 1." || tmux_fail "the prompt on row 25 is not in view"
    [ "$(tmux_row 24)" = "Enter a value between 1 and 99.  Default = 1." ] || tmux_fail "pane row 24 is '$(tmux_row 24)'"
    tmux_row 22 | grep -qF 'Enter the BBS "line" or "node" number' || tmux_fail "the help on row 23 is not in view"
    tmux_type 7
    tmux_keys Enter
    tmux_wait_gone "Enter a value between" || tmux_fail "the prompt stayed"
    tmux_wait_text "Line Number" || tmux_fail "no form after the edit"
    tmux_keys Escape
    tmux_wait_text "System Setup" || tmux_fail "no main menu"
    tmux_keys Escape
    tmux_wait_text "Save changes? [Y,n]:" || tmux_fail "the save prompt is not in view"
    [ "$(tmux_row 24 | sed 's/ *$//')" = "Save changes? [Y,n]:" ] || tmux_fail "save prompt row: '$(tmux_row 24)'"
    tmux_keys Enter
    status=$(tmux_wait_exit) || tmux_fail "velmcfg did not end"
    [ "$status" = 0 ] || tmux_fail "status $status"
    [ "$(byte_pair L.CFG)" = 0137 ] || tmux_fail "LineNumber stored as $(byte_pair L.CFG)"
    tmux_check_restored || tmux_fail "terminal not restored"
    ;;
  small)
    # 70x20: the notice stays, no key acts while it shows (the keys that
    # once saved LineNumber 7 blind), and a resize brings the same screen back.
    tmux_start xterm-256color "$bin" S.CFG || tmux_fail "tmux did not start"
    tmux_wait_text "Quit" || tmux_fail "no main screen"
    cp S.CFG before.cfg
    before=$(tmux_capture -e)
    tmux_resize 70 20
    tmux_wait_text "needs a terminal of at least 80x24; this one is 70x20." || tmux_fail "no size notice"
    # Narrower than the notice (a phone's ssh client): it wraps, so the
    # sizes at its end are still there to read.
    tmux_resize 40 20
    notice="Velmora Keep needs a terminal of at least 80x24; this one is 40x20."
    for _ in $(seq 1 40); do tmux_capture -J | grep -qF -- "$notice" && break; sleep 0.05; done
    tmux_capture -J | grep -qF -- "$notice" || tmux_fail "the notice is cut at 40 columns: $(tmux_capture | head -3)"
    tmux_resize 70 20
    tmux_wait_text "this one is 70x20." || tmux_fail "no size notice at 70x20 again"
    tmux_keys Enter Enter 7 Enter Escape Escape Enter
    sleep 0.5
    tmux_running || tmux_fail "keys acted on while the notice showed: the program ended"
    tmux_capture | grep -qF "needs a terminal" || tmux_fail "the notice went away"
    tmux_resize 80 25
    tmux_wait_gone "needs a terminal" || tmux_fail "the notice stayed after the resize"
    tmux_wait_text "Quit" || tmux_fail "no main screen after the resize"
    sleep 0.2
    [ "$(tmux_capture -e)" = "$before" ] || tmux_fail "the screen after the resize differs from before"
    cmp -s S.CFG before.cfg || tmux_fail "the file changed while the notice showed"
    tmux_keys Escape
    tmux_wait_text "Save changes? [Y,n]:" || tmux_fail "no save prompt"
    tmux_type n
    status=$(tmux_wait_exit) || tmux_fail "velmcfg did not end"
    [ "$status" = 0 ] || tmux_fail "status $status"
    cmp -s S.CFG before.cfg || tmux_fail "the file changed"
    tmux_check_restored || tmux_fail "terminal not restored"
    ;;
  suspend | suspend_kill)
    [ "$case_name" = suspend ] || command -v ps >/dev/null || { echo "SKIP: ps (Debian's procps) is missing"; exit 77; }
    # Ctrl-Z (or kill -TSTP from elsewhere): the shell's screen comes back
    # clean in the shell's modes; fg redraws the form, which takes keys.
    start_shell
    shell_line 'stty -a >stty.shell; echo $$ >shell.pid'
    shell_line "echo BEFORE-PROGRAM"
    shell_line "$(printf '%q' "$bin") J.CFG"
    tmux_wait_text "Quit" || tmux_fail "no main screen"
    [ "$(alternate_on)" = 1 ] || tmux_fail "not on the alternate screen"
    tmux_keys Down
    if [ "$case_name" = suspend ]; then
      tmux_keys C-z
    else
      pid=$(ps -o pid= --ppid "$(cat shell.pid)" | tr -d ' ' | head -n 1)
      [ -n "$pid" ] || tmux_fail "no program process under the shell"
      kill -TSTP "$pid"
    fi
    tmux_wait_text "Stopped" || tmux_fail "the shell did not report the stop"
    [ "$(alternate_on)" = 0 ] || tmux_fail "the alternate screen stayed on while stopped"
    tmux_capture | grep -q "Current Settings\|System Setup" && tmux_fail "the form shows on the shell's screen"
    tmux_capture | grep -q BEFORE-PROGRAM || tmux_fail "the shell's screen did not come back"
    shell_line 'stty -a >stty.stopped; echo STTY-DONE'
    tmux_wait_text STTY-DONE || tmux_fail "the shell does not take commands while the program is stopped"
    diff <(tail -n +2 stty.shell) <(tail -n +2 stty.stopped) >&2 || tmux_fail "the shell's terminal modes differ while stopped"
    shell_line fg
    tmux_wait_text "Quit" || tmux_fail "no redraw after fg"
    [ "$(alternate_on)" = 1 ] || tmux_fail "not back on the alternate screen"
    tmux_capture | grep -q STTY-DONE && tmux_fail "the shell's text shows through the redrawn form"
    # The highlight moved before the stop stays, and keys act again.
    tmux_keys Enter
    tmux_wait_text "Snoop Mode" || tmux_fail "Enter after fg did not open the game setup form"
    tmux_keys Escape
    tmux_wait_text "Configuration Filename" || tmux_fail "no main screen"
    tmux_keys Escape
    tmux_wait_text "Save changes? [Y,n]:" || tmux_fail "no save prompt"
    tmux_type n
    n=0
    while [ "$(alternate_on)" = 1 ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n + 1)); done
    [ "$(alternate_on)" = 0 ] || tmux_fail "the alternate screen stayed on after the end"
    shell_line 'echo "ENDED-$?"'
    tmux_wait_text "ENDED-0" || tmux_fail "the program did not end with 0"
    shell_line 'stty -a >stty.after; echo AFTER-DONE'
    tmux_wait_text AFTER-DONE || tmux_fail "no shell after the program"
    diff <(tail -n +2 stty.shell) <(tail -n +2 stty.after) >&2 || tmux_fail "the shell's terminal modes differ after the end"
    ;;
  paste)
    # 100 KB pasted into BBS Name: the 45 that fit are typed, the rest goes
    # with one beep, and the form is ready again in well under a second.
    head -c 102400 /dev/zero | tr '\0' 'w' >paste.txt
    tmux_start xterm-256color "$bin" P.CFG || tmux_fail "tmux did not start"
    tmux_wait_text "Quit" || tmux_fail "no main screen"
    tmux_keys Enter
    tmux_wait_text "Current Settings" || tmux_fail "no System Setup"
    tmux_keys Down Enter
    tmux_wait_text "Enter the BBS system name" || tmux_fail "no BBS Name editor"
    _tmux load-buffer paste.txt || tmux_fail "tmux could not load the paste"
    start=$(date +%s%N)
    _tmux paste-buffer -p
    tmux_keys Enter
    tmux_wait_gone "Enter the BBS system name" 5 || tmux_fail "the editor did not finish after the paste"
    elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
    tmux_capture | grep -qF "$(printf 'W%.0s' $(seq 45))" || tmux_fail "BBS Name does not show the 45 pasted letters"
    [ "$elapsed" -lt $((1000 * time_scale)) ] || tmux_fail "the 100 KB paste took $elapsed ms"
    echo "100 KB bracketed paste into BBS Name: $elapsed ms"
    tmux_keys Escape
    tmux_wait_text "Configuration Filename" || tmux_fail "no main screen"
    tmux_keys Escape
    tmux_wait_text "Save changes? [Y,n]:" || tmux_fail "no save prompt"
    tmux_keys Enter
    status=$(tmux_wait_exit) || tmux_fail "velmcfg did not end"
    [ "$status" = 0 ] || tmux_fail "status $status"
    # BBS Name's length byte is at offset 3, behind LineNumber's three bytes.
    [ "$(od -An -tx1 -j3 -N1 P.CFG | tr -d ' ')" = 2d ] || tmux_fail "BBS Name length $(od -An -tx1 -j3 -N1 P.CFG)"
    [ "$(dd if=P.CFG bs=1 skip=4 count=45 2>/dev/null)" = "$(printf 'W%.0s' $(seq 45))" ] || tmux_fail "BBS Name not stored"
    tmux_check_restored || tmux_fail "terminal not restored"
    ;;
  *)
    tmux_fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"
