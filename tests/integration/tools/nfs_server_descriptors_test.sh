#!/usr/bin/env bash
# The server started by scripts/nfs-server keeps none of its caller's descriptors: a lock its
# caller held (flock(1) around a test run passes its descriptor down to everything it starts)
# would otherwise be held by ganesha and rpcbind for as long as they run, and every later taker
# of that lock would wait for ever. Restarts the server, so it takes it for itself.
# Usage: nfs_server_descriptors_test.sh
set -u
if [ -e "$CORVANE_NFS_SKIP_MARKER" ]; then
  echo "skipped: no NFS server: $(cat "$CORVANE_NFS_SKIP_MARKER")"
  exit 77
fi
nfs_server=$(cd "$(dirname "$0")/../../.." && pwd)/scripts/nfs-server
run_dir=${CORVANE_NFS_RUN:-/tmp/corvane-nfs}
. "$(dirname "$0")/../../support/server_lock.sh"
take_server_lock alone || exit 1
held=$(mktemp "${TMPDIR:-/tmp}/corvane-held.XXXXXX")
trap 'rm -f "$held"' EXIT
exec {held_fd}>"$held"

"$nfs_server" stop && "$nfs_server" start "$CORVANE_NFS_EXPORT" >/dev/null || exit 1
failures=0
for daemon in ganesha rpcbind; do
  pid=$(tr -d '[:space:]' <"$run_dir/$daemon.pid" 2>/dev/null)
  [ -n "$pid" ] || continue # a portmapper this script did not start
  kept=$(find "/proc/$pid/fd" -lname "$held" -printf '%f ' 2>/dev/null)
  kept_lock=$(find "/proc/$pid/fd" -lname "$CORVANE_NFS_EXPORT.lock" -printf '%f ' 2>/dev/null)
  if [ -n "$kept$kept_lock" ]; then
    echo "FAIL: $daemon (pid $pid) holds its caller's descriptors: ${kept}${kept_lock}"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "the server holds none of its caller's descriptors"
exit $((failures != 0))
