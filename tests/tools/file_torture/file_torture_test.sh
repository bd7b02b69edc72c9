#!/usr/bin/env bash
# The tester against a plain directory, where the file is always right: every clean run must pass,
# and a write corrupted behind its model must be caught, named by seed and operation, and fail the
# same way when replayed.
# Usage: file_torture_test.sh PATH_TO_FILE_TORTURE
set -u
torture=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/file-torture.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# --- Clean runs: several seeds, reopen periods and sizes ----------------------------------------
while read -r seed ops reopen size; do
  if ! "$torture" --seed "$seed" --ops "$ops" --reopen-every "$reopen" --max-size "$size" "$work" \
    >"$work/out" 2>&1; then
    fail "clean run seed $seed failed:"
    cat "$work/out"
  fi
  [ -e "$work/file_torture.$seed" ] && fail "seed $seed: a passing run left its file"
done <<'RUNS'
1 3000 500 1M
2 3000 7 64k
3 2000 0 4M
RUNS

# --- A corrupted write: caught, reported with seed and operation, replayed identically ----------
# The whole file is checked at every reopen, so the fault is seen ten operations later at most.
faulty() { "$torture" --seed 9 --ops 3000 --reopen-every 10 --max-size 1M --inject-fault 100 "$work"; }
faulty >"$work/first" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "a corrupted write ended with status $status, expected 1"
grep -Eq '^file_torture: operation [0-9]+: fault injected at byte [0-9]+$' "$work/first" ||
  fail "no line telling of the injected fault in: $(cat "$work/first")"
grep -Eq '^file_torture: seed 9, operation [0-9]+ of 3000: .+$' "$work/first" ||
  fail "the failure does not name seed and operation: $(cat "$work/first")"
injected=$(sed -n 's/^file_torture: operation \([0-9]*\): fault.*/\1/p' "$work/first")
caught=$(sed -n 's/^file_torture: seed 9, operation \([0-9]*\) of.*/\1/p' "$work/first")
[ -n "$injected" ] && [ -n "$caught" ] && [ "$caught" -ge "$injected" ] &&
  [ "$caught" -le $((injected + 10)) ] ||
  fail "the fault made at operation '$injected' was reported at operation '$caught'"
[ -e "$work/file_torture.9" ] || fail "the failing run removed its file"
faulty >"$work/second" 2>&1
cmp -s "$work/first" "$work/second" || fail "the replay reported otherwise: $(cat "$work/second")"

[ "$failures" -eq 0 ] && echo "file_torture self-check passed"
exit $((failures != 0))
