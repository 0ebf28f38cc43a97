# Shell functions for tests that run a program in a real terminal: a private tmux server per
# run, keys through send-keys, the screen read back with capture-pane. Sourced by the test
# scripts; they set `dir` (a directory of their own) before calling start.
#
#   start COMMAND [COLUMNS ROWS]
#                     runs COMMAND in a new server, in a terminal of 80x25 unless given; when it
#                     ends, its exit status is kept in $dir/rc ("rc=N"), the terminal's modes in
#                     $dir/stty once they are put back (or after 10 s), and the pane shows
#                     "program-finished"
#   keys KEYS...      types KEYS (tmux send-keys names)
#   wait_for TEXT     waits until the pane shows TEXT (1 when it does not within a minute)
#   fault TEXT        counts a failure, with the pane
#   expect_shown TEXT, expect_not_shown TEXT, expect_modes_restored
#   expect_pane FILE  the pane's rows are FILE's lines, both without the blanks at their ends

faults=0
runs=0
socket=qfix-terminal-$$-0
trap 'tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$dir"' EXIT

pane() {
  tmux -L "$socket" capture-pane -p -t 0
}

keys() {
  tmux -L "$socket" send-keys -t 0 "$@"
}

wait_for() {
  tries=0
  while ! pane | grep -qF -- "$1"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 600 ]; then
      return 1
    fi
    sleep 0.1
  done
}

fault() {
  echo "FAILED: $1"
  pane
  faults=$((faults + 1))
}

expect_shown() {
  pane | grep -qF -- "$1" || fault "the pane does not show '$1'"
}

expect_not_shown() {
  pane | grep -qF -- "$1" && fault "the pane shows '$1'"
}

# Each run has a tmux server of its own, so that a new one never meets the last one going away.
# Under Wine the terminal's modes are put back by Wine's console process as it ends, which may
# be after the program has ended: so the modes are read once they are back, or after 10 s as
# they are.
start() {
  tmux -L "$socket" kill-server 2>/dev/null
  runs=$((runs + 1))
  socket=qfix-terminal-$$-$runs
  rm -f "$dir/rc" "$dir/stty" "$dir/stderr"
  tmux -L "$socket" -f /dev/null new-session -d -x "${2:-80}" -y "${3:-25}" \
    "$1 2>'$dir/stderr'; echo rc=\$? >'$dir/rc'; tries=0;
     while stty -a | grep -qE -- '-icanon|-echo ' && [ \$tries -lt 100 ]; do
       sleep 0.1; tries=\$((tries + 1));
     done;
     stty -a >'$dir/stty'; echo program-finished; sleep 60"
}

expect_modes_restored() {
  grep -q ' icanon' "$dir/stty" && ! grep -q -- '-icanon' "$dir/stty" &&
    grep -q ' echo ' "$dir/stty" && ! grep -q -- '-echo ' "$dir/stty" ||
    fault "the terminal's modes were not put back: $(cat "$dir/stty")"
}

expect_pane() {
  pane | sed 's/ *$//' >"$dir/pane"
  sed 's/ *$//' "$1" | diff - "$dir/pane" >"$dir/pane.diff" ||
    fault "the pane is not $1: $(cat "$dir/pane.diff")"
}
