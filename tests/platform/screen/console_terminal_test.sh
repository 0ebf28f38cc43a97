#!/bin/sh
# The Win32 terminal backend in a real terminal: cscape_demo.exe runs under Wine in a private tmux
# server (Wine shows the console on the terminal and turns what is typed into key events), gets
# keys through send-keys and is read back with capture-pane. The same checks as terminal_test.cpp
# makes of the Linux backend.
#
#   console_terminal_test.sh WINE DEMO SET     exit 0 passed, 1 failed, 77 skipped (no tmux)
set -u
wine=$1
demo=$2
set_file=$3

if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed"
  exit 77
fi

dir=$(mktemp -d)
. "$(dirname "$0")/../../support/tmux_session.sh"

# The demo's command line, with the arguments given.
start_demo() {
  start "'$wine' '$demo' '$set_file' $*"
}

# Shows the form, takes keys and puts the terminal back.
start_demo
if wait_for "Q-Report File Maintenance"; then
  expect_shown "Rebuild files"
  expect_shown "Detail records read:"
  expect_not_shown "Working..."  # the busy field is hidden
  keys Down
  keys Up
  keys Enter  # on field 0: counts to 2000 in field 5
  if wait_for "Detail records read:      2000"; then
    expect_shown "Header records read:         3"
  else
    fault "the count did not come"
  fi
  keys Down
  keys Down
  keys Enter  # on field 2: the end
  if wait_for program-finished; then
    expect_shown "cscape_demo: 6 keys"
    expect_not_shown "Q-Report File Maintenance"  # the form's screen is gone
    [ "$(cat "$dir/rc")" = "rc=0" ] || fault "exit status $(cat "$dir/rc"), not 0: $(cat "$dir/stderr")"
    expect_modes_restored
  else
    fault "the demo did not end"
  fi
else
  fault "the form did not show: $(cat "$dir/stderr" 2>/dev/null)"
fi

# Ctrl-C is a control event (the backend keeps processed input) and ends the input loop while it
# waits for a key; the program then leaves the ordinary way, having counted the keys before.
start_demo
if wait_for "Q-Report File Maintenance"; then
  keys Down
  if wait_for "Header records read:         1"; then
    keys C-c
    if wait_for program-finished; then
      expect_not_shown "Q-Report File Maintenance"
      expect_shown "cscape_demo: 1 keys"
      expect_shown "cscape_demo: stopped by signal 2"
      [ "$(cat "$dir/rc")" = "rc=130" ] || fault "exit status $(cat "$dir/rc"), not 130"
      expect_modes_restored
    else
      fault "Ctrl-C did not end the demo"
    fi
  else
    fault "the key was not counted"
  fi
else
  fault "the form did not show: $(cat "$dir/stderr" 2>/dev/null)"
fi

# The form still drawn when the backend ends: the terminal shows what it showed before all the
# same (Wine does not redraw it from the console's first screen buffer by itself).
start_demo --keep-screen
if wait_for "Q-Report File Maintenance"; then
  keys Down
  keys Down
  keys Enter
  if wait_for program-finished; then
    expect_not_shown "Q-Report File Maintenance"
    expect_not_shown "Rebuild files"
    expect_shown "cscape_demo: 3 keys"
    [ "$(cat "$dir/rc")" = "rc=0" ] || fault "exit status $(cat "$dir/rc"), not 0"
  else
    fault "the demo did not end"
  fi
else
  fault "the form did not show: $(cat "$dir/stderr" 2>/dev/null)"
fi

if [ "$faults" -gt 0 ]; then
  exit 1
fi
echo "cscape_demo.exe under Wine: the form shows, takes keys and Ctrl-C; the terminal is put back"
