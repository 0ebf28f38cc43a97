#!/bin/sh
# qfix.exe under Wine in a real terminal (tmux), as an operator runs it: `qfix.exe run TREE`
# shows the form, Enter on the first field rebuilds the tree with the counts on the form, Enter
# then leaves (the cursor is on the leave field after an operation), the program ends with 0,
# and the terminal is put back.
#
#   run_in_terminal.sh WINE QFIX_EXE     exit 0 passed, 1 failed, 77 skipped (no tmux)
set -u
wine=$1
qfix=$2
if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed"
  exit 77
fi
dir=$(mktemp -d)
. "$(dirname "$0")/../support/tmux_session.sh"

"$wine" "$qfix" init "$dir/tree" --headers 120 --details 1300 --orphans 30 --seed 3 >/dev/null ||
  { echo "FAILED: qfix.exe init"; exit 1; }
start "'$wine' '$qfix' run '$dir/tree'"
if wait_for "Rebuild files"; then
  keys Enter
  if wait_for "Detail records read:      1300"; then
    expect_shown "Header records read:       120"
    keys Enter
    if wait_for program-finished; then
      expect_not_shown "Rebuild files"
      [ "$(cat "$dir/rc")" = "rc=0" ] || fault "exit status $(cat "$dir/rc"), not 0: $(cat "$dir/stderr")"
      expect_modes_restored
      grep -q "QREP records read: 1300" "$dir/tree/MODULES/QFIX/FIXLOG.TXT" ||
        fault "the report has no summary of the rebuild"
    else
      fault "the program did not end: $(cat "$dir/stderr")"
    fi
  else
    fault "the counts did not come"
  fi
else
  fault "the form did not show: $(cat "$dir/stderr" 2>/dev/null)"
fi
if [ "$faults" -gt 0 ]; then
  exit 1
fi
echo "qfix.exe run under Wine: the form shows, rebuilds with its counts, leaves; the terminal is put back"
