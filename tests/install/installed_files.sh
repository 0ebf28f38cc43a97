#!/usr/bin/env bash
# `cmake --install` of a build tree into temporary prefixes, of each component and of everything:
# each prefix holds exactly the files that the table of installed files in docs/host-tree.md
# ("What is installed") lists for the build's system and that component (everything: both
# components), and the whole install works on its own: its qfix, run from there with no library
# path (on Win32 under Wine), makes a host tree and rebuilds it, and the module's files it holds
# are those that tree was made with.
#   installed_files.sh CMAKE BUILD SYSTEM DOCUMENT [EMULATOR]   SYSTEM: Linux or Win32;
#                                                               DOCUMENT: docs/host-tree.md
set -euo pipefail
cmake=$1
build=$2
system=$3
document=$4
emulator=${5-}
case $system in
  Win32) column=3 program=qfix.exe ;;
  Linux) column=4 program=qfix ;;
  *)
    echo "installed_files.sh: SYSTEM is Linux or Win32, not '$system'" >&2
    exit 2
    ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# The document's table: "COMPONENT FILE" for each file the system's column names in backquotes.
header='| Component | Win32 | Linux | What it is |'
grep -qxF -- "$header" "$document" || {
  echo "FAIL: $document has no table of installed files headed '$header'" >&2
  exit 1
}
awk -v header="$header" -v column="$column" '
  $0 == header { inside = 1; getline; next }
  inside && !/^\|/ { inside = 0 }
  inside {
    split($0, cells, "|")
    component = cells[2]
    gsub(/[ `]/, "", component)
    cell = cells[column]
    while (match(cell, /`[^`]+`/)) {
      print component, substr(cell, RSTART + 1, RLENGTH - 2)
      cell = substr(cell, RSTART + RLENGTH)
    }
  }' "$document" >"$work/table"
listed() {
  awk -v component="$1" 'component == "" || $1 == component { print $2 }' "$work/table" |
    LC_ALL=C sort
}
installed() {
  (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
}
for component in module host; do
  [[ -n $(listed $component) ]] || fail "the table of $document lists no file of '$component' for $system"
done

for component in module host ""; do
  prefix=$work/installed-${component:-all}
  if ! "$cmake" --install "$build" ${component:+--component "$component"} --prefix "$prefix" \
    >"$work/install.out" 2>&1; then
    fail "cmake --install ${component:+--component $component }failed: $(cat "$work/install.out")"
    continue
  fi
  diff <(listed "$component") <(installed "$prefix") >"$work/diff" ||
    fail "${component:-the whole install} is not as $document lists it (< listed, > installed):
$(cat "$work/diff")"
done

# The whole install on its own: no library path leads into the build tree.
all=$work/installed-all
run() {
  env -u LD_LIBRARY_PATH ${emulator:+"$emulator"} "$all/$program" "$@"
}
if run init "$work/tree" --headers 30 --details 304 --orphans 4 --seed 2 >"$work/run.out" 2>&1 &&
  run rebuild "$work/tree" >>"$work/run.out" 2>&1; then
  grep -q "QREP records read: 300" "$work/run.out" ||
    fail "the installed qfix's rebuild gave no summary: $(cat "$work/run.out")"
else
  fail "the installed qfix did not make and rebuild a tree: $(cat "$work/run.out")"
fi
for file in $(cd "$all" && find MODULES POPUPS -type f); do
  cmp -s "$all/$file" "$work/tree/$file" || fail "the installed $file is not the one qfix init writes"
done
exit $failed
