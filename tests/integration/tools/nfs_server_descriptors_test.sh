#!/usr/bin/env bash
# The server started by scripts/nfs-server keeps none of its caller's descriptors: a lock its
# caller held (flock(1) around a test run passes its descriptor down to everything it starts)
# would otherwise be held by ganesha and rpcbind for as long as they run, and every later taker
# of that lock would wait for ever. Restarts a server of the test's own.
# Usage: nfs_server_descriptors_test.sh
set -u
if [ -e "$CORVANE_NFS_SKIP_MARKER" ]; then
  echo "skipped: no NFS server: $(cat "$CORVANE_NFS_SKIP_MARKER")"
  exit 77
fi
nfs_server=$(cd "$(dirname "$0")/../../.." && pwd)/scripts/nfs-server
. "$(dirname "$0")/../../support/own_server.sh" "$@"
held=$(mktemp "${TMPDIR:-/tmp}/corvane-held.XXXXXX")
trap 'stop_own_server; rm -f "$held"' EXIT
start_own_server nfs-server-descriptors "$CORVANE_NFS_EXPORT" || exit 1
run_dir=$CORVANE_NFS_RUN
exec {held_fd}>"$held"

"$nfs_server" stop && "$nfs_server" start "$CORVANE_NFS_EXPORT" >/dev/null || exit 1
failures=0
for daemon in ganesha rpcbind; do
  pid=$(tr -d '[:space:]' <"$run_dir/$daemon.pid" 2>/dev/null)
  [ -n "$pid" ] || continue # a portmapper this script did not start
  kept=$(find "/proc/$pid/fd" -lname "$held" -printf '%f ' 2>/dev/null)
  if [ -n "$kept" ]; then
    echo "FAIL: $daemon (pid $pid) holds its caller's descriptors: $kept"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "the server holds none of its caller's descriptors"
exit $((failures != 0))
