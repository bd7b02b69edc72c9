#!/usr/bin/env bash
# Runs the built corvane program as a user would: commands from its arguments and from standard
# input, a start-up string the handler refuses, and the log the handler writes.
# Usage: program_test.sh PATH_TO_CORVANE
set -u
corvane=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-program.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect_exit CODE NAME: the last run's exit status was CODE.
expect_exit() {
  [ "$status" -eq "$1" ] || fail "$2: exit status $status, expected $1"
}

# expect_line NAME PATTERN FILE: some line of FILE matches the extended regular expression.
expect_line() {
  grep -Eq -- "$2" "$3" || { fail "$1: no line matching '$2' in:"; cat "$3"; }
}

# --- Commands from the arguments: Version, Info, Die -------------------------------------------
log=$work/t.log
"$corvane" run "SERVER=h EXPORT=/e LOG=$log" -- Version Info Die >"$work/out" 2>&1
status=$?
expect_exit 0 "Version Info Die"
version=$(head -n 1 "$work/out")
case $version in
  corvane\ *) ;;
  *) fail "Version printed '$version'" ;;
esac
expect_line "Info header" '^Unit +Size +Used +Free Full Errs +State +Type Name$' "$work/out"
# Without a mounted export the handler knows no figures: one used block of 512 bytes.
expect_line "Info line" '^NFS0: +0\.5K +1 +0 100% +0 Read/Write +NFS NFS0$' "$work/out"
expect_line "Info volumes" '^NFS0 \[Mounted\]$' "$work/out"
if [ -f "$log" ]; then
  # The handler's banner names the version the Version command printed.
  grep -F "==== $version avviato ====" "$log" |
    grep -Eq '^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{2} ==== corvane .* avviato ====$' ||
    { fail "log banner for '$version' missing in:"; cat "$log"; }
  expect_line "log exit" '==== uscita \(ACTION_DIE\) ====$' "$log"
else
  fail "no log file at $log"
fi

# --- A start-up string without EXPORT: the handler refuses to start -----------------------------
"$corvane" run "SERVER=h LOG=$work/refused.log" -- Version >"$work/out" 2>&1
status=$?
expect_exit 20 "start-up without EXPORT"
expect_line "start-up error" '^Error 114: bad template$' "$work/out"
grep -q corvane "$work/out" && fail "a command ran although the handler did not start"
[ -e "$work/refused.log" ] && fail "a refused start-up wrote a log"

# --- A start-up string longer than a BSTR: refused whole, no handler started ---------------------
# Cut at 255 bytes, the string would lose its LOG option and the handler would start without it.
padding=$(printf '%*s' 240 '')
"$corvane" run "SERVER=h EXPORT=/e${padding}LOG=$work/long.log" -- Version >"$work/out" 2>&1
status=$?
expect_exit 20 "start-up string over 255 bytes"
expect_line "long start-up message" '^corvane: start-up string of [0-9]+ bytes, longer than 255$' \
  "$work/out"
grep -q '^corvane [0-9]' "$work/out" && fail "a command ran although the start-up string was too long"
[ -e "$work/long.log" ] && fail "a handler started with a start-up string over 255 bytes"

# --- Commands from standard input, another device, a failing command ----------------------------
printf 'info ; comment\nNoSuch "a b"\nVersion\n' |
  "$corvane" run --device NFS7: "SERVER=h EXPORT=/e VOLUME=Daten" >"$work/out" 2>&1
status=$?
expect_exit 10 "failing command from standard input"
expect_line "Info of NFS7" '^NFS7: .* NFS Daten$' "$work/out"
expect_line "unknown command" '^NoSuch: Unknown command$' "$work/out"
grep -q '^corvane ' "$work/out" && fail "the script went on after a failing command"

# --- CD needs no server to name where it is, nor to refuse another device ------------------------
"$corvane" run "SERVER=h EXPORT=/e VOLUME=Daten" -- CD 'CD Other:x' Version >"$work/out" 2>&1
status=$?
expect_exit 10 "CD of another device"
[ "$(head -n 3 "$work/out")" = "Daten:
Can't find Other:x
Error 218: device (or volume) is not mounted" ] || { fail "CD printed:"; cat "$work/out"; }

# --- FailAt, Quit's code and the lines left after Die: the exit status tells --------------------
"$corvane" run "SERVER=h EXPORT=/e" -- 'FailAt 21' NoSuch 'Version ?' NFS0: >"$work/out" 2>&1
status=$?
expect_exit 10 "an error below the fail limit"
expect_line "the script went on" '^NAME: NFS0:$' "$work/out"
expect_line "the script went on" '^corvane ' "$work/out"
"$corvane" run "SERVER=h EXPORT=/e" -- 'Quit 3' Version >"$work/out" 2>&1
status=$?
expect_exit 3 "Quit 3"
grep -q '^corvane ' "$work/out" && fail "a command ran after Quit"
printf 'Die
Version
' | "$corvane" run "SERVER=h EXPORT=/e" >"$work/out" 2>&1
status=$?
expect_exit 10 "a command after Die"
expect_line "not run after Die" '^Not run: Version$' "$work/out"

# --- The end of standard input quits cleanly -----------------------------------------------------
printf 'Version\n' | "$corvane" shell "SERVER=h EXPORT=/e LOG=$work/eof.log" >"$work/out" 2>&1
status=$?
expect_exit 0 "end of input"
expect_line "quit at end of input" '==== uscita \(ACTION_DIE\) ====$' "$work/eof.log"

# --- Usage errors ---------------------------------------------------------------------------------
"$corvane" run >"$work/out" 2>&1
status=$?
expect_exit 20 "no start-up string"
expect_line "usage" '^Usage: corvane shell' "$work/out"

[ "$failures" -eq 0 ] && echo "all program checks passed"
exit $((failures != 0))
