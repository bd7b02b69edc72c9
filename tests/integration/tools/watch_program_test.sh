#!/usr/bin/env bash
# The corvane program's Watch against the real NFS server: a change another client makes (libnfs's
# nfs-cp writing a file into the watched directory) is found by the handler's polling and shown
# as one line within NOTIFYPOLL seconds and a tick; a Copy made through the shell is reported at
# once, long before any poll.
# Usage: watch_program_test.sh PATH_TO_CORVANE
# Environment (set by the nfs_server fixture): CORVANE_NFS_SERVER, CORVANE_NFS_EXPORT,
# CORVANE_NFS_SKIP_MARKER. Exits 77 (skipped) when the server could not run.
set -u
corvane=$1
if [ -e "$CORVANE_NFS_SKIP_MARKER" ]; then
  echo "skipped: no NFS server: $(cat "$CORVANE_NFS_SKIP_MARKER")"
  exit 77
fi
dir=$CORVANE_NFS_EXPORT/watch-program
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-watch-program.XXXXXX")
watcher=
trap '[ -n "$watcher" ] && kill "$watcher" 2>/dev/null; rm -rf "$work" "$dir"' EXIT
rm -rf "$dir"
mkdir -p "$dir/d"
echo old >"$dir/d/x"
# The handler works as nobody (uid 65534).
chmod -R a+rwX "$dir"
echo "new contents" >"$work/new"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Waits until grep -q PATTERN FILE succeeds, for at most SECONDS (tenths of a second at a time).
await() {
  local pattern=$1 file=$2 seconds=$3 tries
  for ((tries = seconds * 10; tries > 0; tries--)); do
    grep -qE "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
change_line='^[0-9]{2}:[0-9]{2}:[0-9]{2} '

# Another client's change, seen by polling: NOTIFYPOLL=1 polls at every tick (2 s).
log=$work/poll.log
"$corvane" run "SERVER=$CORVANE_NFS_SERVER EXPORT=$dir LOG=$log NOTIFYPOLL=1" -- \
  'Watch d SECONDS 8' >"$work/poll.out" 2>&1 &
watcher=$!
if ! await 'notify aggiunto' "$log" 10; then
  fail "the registration was not made:"
  cat "$work/poll.out" "$log"
else
  nfs-cp "$work/new" "nfs://$CORVANE_NFS_SERVER$dir/d/y?version=3" >"$work/nfs-cp.out" 2>&1 ||
    { fail "nfs-cp failed:"; cat "$work/nfs-cp.out"; }
  # NOTIFYPOLL seconds and a tick, and as much again for a busy machine.
  await "${change_line}d changed\$" "$work/poll.out" 6 ||
    { fail "no change line within 6 s; the shell printed:"; cat "$work/poll.out"; }
fi
wait "$watcher"
status=$?
watcher=
[ "$status" -eq 0 ] || fail "Watch ended with $status"
lines=$(grep -cE "${change_line}d changed\$" "$work/poll.out")
[ "$lines" -eq 1 ] || { fail "$lines change lines, expected one:"; cat "$work/poll.out"; }

# The shell's own change, told at once: no poll comes in the 4 s at NOTIFYPOLL=20.
log=$work/own.log
"$corvane" run "SERVER=$CORVANE_NFS_SERVER EXPORT=$dir LOG=$log NOTIFYPOLL=20" -- \
  'Run Watch d/x SECONDS 3' "Copy HOST:$work/new TO d/x" 'Wait 4' >"$work/own.out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "the script ended with $status"
grep -qE "^\[CLI 2\] ${change_line#^}d/x changed\$" "$work/own.out" ||
  { fail "the copy was not reported; the shell printed:"; cat "$work/own.out"; }
[ "$(cat "$dir/d/x")" = "new contents" ] || fail "the copy did not arrive"

[ "$failures" -eq 0 ] && echo "all Watch checks against the server passed"
exit $((failures != 0))
