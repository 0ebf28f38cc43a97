#!/bin/sh
# qfix.exe under Wine in a real terminal (tmux), as an operator runs it:
# - `qfix.exe run TREE` shows the form cell for cell as its headless screen dump has it (the
#   main screen's double frame among them), as the Linux qfix, when given, shows it in the same
#   terminal too; Enter on the first field rebuilds the tree with the counts on the form, Enter
#   then leaves (the cursor is on the leave field after an operation), the program ends with 0,
#   and the terminal is put back;
# - in a terminal too small for the form the whole notice shows, fitted to it (60x20, 20x5); Enter
#   typed blind does nothing, and Esc or F10 leaves with status 4, the terminal put back and
#   nothing run. (Wine's console keeps the size the terminal had when the program started, so
#   that no resize is tested here: tests/e2e/host/terminal_test.cpp tests it on Linux.)
# Every run is in a UTF-8 locale, in which Wine and ncurses write the box-drawing characters as
# such (in the C locale Wine writes '?' for them and ncurses the terminal's single lines).
#
#   run_in_terminal.sh WINE QFIX_EXE [LINUX_QFIX]
#                                    exit 0 passed, 1 failed, 77 skipped (no tmux)
set -u
wine=$1
qfix=$2
linux=${3-}
if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed"
  exit 77
fi
dir=$(mktemp -d)
. "$(dirname "$0")/../support/tmux_session.sh"
run="LC_ALL=C.UTF-8 '$wine' '$qfix' run '$dir/tree'"
report=$dir/tree/MODULES/QFIX/FIXLOG.TXT

"$wine" "$qfix" init "$dir/tree" --headers 120 --details 1330 --orphans 30 --seed 3 >/dev/null ||
  { echo "FAILED: qfix.exe init"; exit 1; }
"$wine" "$qfix" run "$dir/tree" --keys "Down Down Enter" --screen "$dir/screen.txt" >/dev/null ||
  { echo "FAILED: qfix.exe run --keys"; exit 1; }
grep -q '╔═══' "$dir/screen.txt" || fault "the screen dump has no double frame: $(cat "$dir/screen.txt")"

if [ -x "$linux" ]; then
  start "LC_ALL=C.UTF-8 '$linux' run '$dir/tree'"
  if wait_for "F10 opens the menu bar"; then
    expect_pane "$dir/screen.txt"
    keys Down Down Enter
    wait_for program-finished || fault "the Linux qfix did not end"
  else
    fault "the Linux qfix showed no form: $(cat "$dir/stderr" 2>/dev/null)"
  fi
else
  echo "no Linux qfix at '$linux': its terminal is not compared with this one"
fi

start "$run"
if wait_for "F10 opens the menu bar"; then
  expect_pane "$dir/screen.txt"
  keys Enter
  if wait_for "Detail records read:      1300"; then
    expect_shown "Header records read:       120"
    keys Enter
    if wait_for program-finished; then
      expect_not_shown "Rebuild files"
      [ "$(cat "$dir/rc")" = "rc=0" ] || fault "exit status $(cat "$dir/rc"), not 0: $(cat "$dir/stderr")"
      expect_modes_restored
      grep -q "QREP records read: 1300" "$report" || fault "the report has no summary of the rebuild"
    else
      fault "the program did not end: $(cat "$dir/stderr")"
    fi
  else
    fault "the counts did not come"
  fi
else
  fault "the form did not show: $(cat "$dir/stderr" 2>/dev/null)"
fi

# The notice of a COLUMNS x ROWS terminal, given as its lines, padded with blank rows to ROWS.
notice() {
  columns=$1
  rows=$2
  shift 2
  printf '%s\n' "$@" >"$dir/notice.txt"
  blank=$(($rows - $#))
  while [ "$blank" -gt 0 ]; do
    echo >>"$dir/notice.txt"
    blank=$((blank - 1))
  done
}

# After the terminal is left at the notice: status 4, the terminal put back, nothing run.
expect_left_at_notice() {
  if wait_for program-finished; then
    [ "$(cat "$dir/rc")" = "rc=4" ] || fault "exit status $(cat "$dir/rc"), not 4: $(cat "$dir/stderr")"
    grep -q "left while the terminal was too small for the form" "$dir/stderr" ||
      fault "nothing said on standard error: $(cat "$dir/stderr")"
    expect_modes_restored
    [ "$(cksum <"$report")" = "$report_before" ] || fault "an operation ran: $(tail -5 "$report")"
  else
    fault "the program did not end at the notice"
  fi
}

report_before=$(cksum <"$report")
notice 60 20 "This needs a terminal of at least 80x25 (this one is 60x20):" \
  "make it larger, or leave with Esc or F10."
start "$run" 60 20
if wait_for "make it larger, or leave with Esc or F10."; then
  expect_pane "$dir/notice.txt"
  keys Enter
  keys Escape
  expect_left_at_notice
else
  fault "the 60x20 terminal showed no notice: $(cat "$dir/stderr" 2>/dev/null)"
fi

notice 20 5 "Needs 80x25 (this" "one is 20x5): make" "it larger, or leave" "with Esc or F10."
start "$run" 20 5
if wait_for "with Esc or F10."; then
  expect_pane "$dir/notice.txt"
  keys F10
  expect_left_at_notice
else
  fault "the 20x5 terminal showed no notice: $(cat "$dir/stderr" 2>/dev/null)"
fi

if [ "$faults" -gt 0 ]; then
  exit 1
fi
echo "qfix.exe run under Wine: the form shows as its screen holds it, rebuilds with its counts," \
  "leaves; a small terminal shows the notice, Esc or F10 leaves; the terminal is put back"
