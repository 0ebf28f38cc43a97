#!/usr/bin/env bash
# The Win32 build against the Linux one, on trees made with the same seed: a rebuild and an
# empty whose header template is missing, run by the Linux qfix and by qfix.exe under Wine,
# leave the same FIXLOG.TXT, FIXLOG.TX1 and ERRORS.LOG but for the dates, the times and the
# tree's own path (which each system writes its way), and live files with the same records; a
# tree made by either build's init is the same and is rebuilt by the other.
#   same_as_linux.sh WINE LINUX_QFIX WIN32_QFIX
# WINE is the Win32 build tree's own. Exits 77 (skipped) when there is no Linux build to compare
# with.
set -euo pipefail
wine=$1
linux=$2
win32=$3
if [[ ! -x $linux ]]; then
  echo "no Linux qfix at $linux to compare with (build it first: scripts/test does)" >&2
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# The report and the error log as text, with '/' between names, each tree's own path (Wine
# names it from the drive Z:, the root) made TREE, and the dates and times of day made D and T.
normalized_report() {
  local tree=$1 file=$2
  tr -d '\r' <"$tree/$file" | sed -e 's|\\|/|g' -e "s|Z:$tree|TREE|g" -e "s|$tree|TREE|g" \
    -e 's|[0-9][0-9]/[0-9][0-9]/[0-9][0-9]|D|g' -e 's|[0-9][0-9]:[0-9][0-9]:[0-9][0-9]|T|g'
}
normalized_errors() {
  local tree=$1
  "$linux" errors "$tree" --json | sed -e 's|\\\\|/|g' -e "s|Z:$tree|TREE|g" -e "s|$tree|TREE|g"
}
dump_live() {
  "$linux" records dump "$1/DATA/QHEAD.DBF"
  "$linux" records dump "$1/DATA/QREP.DBF"
}

"$linux" init "$work/linux" --headers 300 --details 3000 --orphans 40 --seed 5 >/dev/null
cp -a "$work/linux" "$work/win32"
"$linux" rebuild "$work/linux" >"$work/linux.out" || fail "the Linux rebuild did not complete"
"$wine" "$win32" rebuild "$work/win32" >"$work/win32.out" ||
  fail "the Win32 rebuild did not complete: $(cat "$work/win32.out")"
rm "$work/linux/MODULES/QFIX/EMPTY/QHEAD.DBF" "$work/win32/MODULES/QFIX/EMPTY/QHEAD.DBF"
"$linux" empty "$work/linux" >/dev/null && fail "the Linux empty completed without its template"
"$wine" "$win32" empty "$work/win32" >/dev/null &&
  fail "the Win32 empty completed without its template"

for file in MODULES/QFIX/FIXLOG.TXT MODULES/QFIX/FIXLOG.TX1; do
  if ! diff <(normalized_report "$work/linux" "$file") <(normalized_report "$work/win32" "$file"); then
    fail "$file differs"
  fi
done
if ! diff <(normalized_errors "$work/linux") <(normalized_errors "$work/win32"); then
  fail "ERRORS.LOG differs"
fi
grep -q "CAN'T COPY FILE" "$work/win32/MODULES/QFIX/FIXLOG.TXT" ||
  fail "the Win32 empty wrote no failure line"
diff <(dump_live "$work/linux") <(dump_live "$work/win32") >/dev/null ||
  fail "the rebuilt live files hold other records"

# init by each build, rebuilt by the other.
"$wine" "$win32" init "$work/made-on-win32" --headers 200 --details 2000 --seed 9 >/dev/null
"$linux" init "$work/made-on-linux" --headers 200 --details 2000 --seed 9 >/dev/null
diff <(dump_live "$work/made-on-win32") <(dump_live "$work/made-on-linux") >/dev/null ||
  fail "init made other records on Win32"
"$linux" rebuild "$work/made-on-win32" >/dev/null || fail "Linux did not rebuild a Win32 tree"
"$wine" "$win32" rebuild "$work/made-on-linux" >/dev/null ||
  fail "Win32 did not rebuild a Linux tree"
diff <(dump_live "$work/made-on-win32") <(dump_live "$work/made-on-linux") >/dev/null ||
  fail "the two rebuilds made other records"
for tree in made-on-win32 made-on-linux; do
  for file in QHEAD.DBF QREP.DBF; do
    "$linux" records check "$work/$tree/DATA/$file" >/dev/null || fail "$tree/DATA/$file is not sound"
  done
done
exit $failed
