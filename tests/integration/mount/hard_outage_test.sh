#!/usr/bin/env bash
# corvane mount under HARD=YES while the server is stopped with SIGSTOP: an fio job writing a file
# with crc32c checksums, then one verifying it, each with the server stopped for longer than the
# handler's time-out in the middle. Both must end without an error and without a corrupted byte;
# the handler waits and remounts, and the programs only see the pause.
# Usage: hard_outage_test.sh PATH_TO_CORVANE
set -u
corvane=$1
nfs_server=$(cd "$(dirname "$0")/../../.." && pwd)/scripts/nfs-server
. "$(dirname "$0")/../../support/own_server.sh" "$@"
. "$(dirname "$0")/../../mount/mount_helpers.sh"
enter_integration_test mount-hard-outage "$corvane" "$CORVANE_NFS_EXPORT"
server=''
# The unmount would wait for a server left stopped.
before_unmount() { [ -z "$server" ] || kill -CONT "$server"; }
cleanup() { leave_integration_test "$status"; }
status=1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Whether every thread of the process is stopped; kill returns before they all are.
all_threads_stopped() {
  local stat
  for stat in /proc/"$1"/task/*/stat; do
    [ "$(sed 's/.*) \(.\).*/\1/' "$stat" 2>/dev/null)" = T ] || return 1
  done
}

# run_through_outage WHAT FIO-ARGUMENTS...: the job runs at a bounded rate, so that it still runs
# when the server is stopped a second in, for 8 s: long enough for a call to time out (TIMEOUT=2)
# and the remount after it to find no server, which the handler's log of that mount must show.
run_through_outage() {
  local what=$1 fio_pid i
  shift
  fio "$@" >"$test_work/fio-$what.out" 2>&1 &
  fio_pid=$!
  sleep 1
  kill -0 "$fio_pid" 2>/dev/null || fail "$what: fio ended before the server was stopped"
  server=$("$nfs_server" pid) || { fail "no server to stop"; return; }
  kill -STOP "$server"
  for i in $(seq 50); do all_threads_stopped "$server" && break; sleep 0.1; done
  all_threads_stopped "$server" || fail "$what: the server did not stop"
  sleep 8
  kill -0 "$fio_pid" 2>/dev/null || fail "$what: fio ended while the server was stopped"
  kill -CONT "$server"
  server=''
  wait "$fio_pid" || { fail "$what: fio failed:"; tail -n 30 "$test_work/fio-$what.out"; }
  grep -q 'HARD=YES: ' "$log" || fail "$what: the handler's log shows no HARD wait for the server"
}

# mount_hard LOG: a mount of its own, logging into LOG.
mount_hard() {
  log=$1
  mount_corvane "$corvane" "$test_startup LOG=$log HARD=YES TIMEOUT=2" "$test_work/mnt" \
    "$test_work/mount.out"
}
job=(--name=outage --directory="$test_work/mnt" --filename=outage.dat --bs=64k
  --size=64M --ioengine=psync --fallocate=none --rate=16m,16m --verify=crc32c --verify_fatal=1
  --verify_state_save=0)
mount_hard "$test_work/nfs0.log" || exit 1
run_through_outage writing "${job[@]}" --rw=write --do_verify=0 --end_fsync=1
# A new mount has nothing of the file in the page cache: the verifying reads reach the handler.
unmount "$test_work/mnt" || fail "the unmount after writing"
mount_hard "$test_work/verifying.log" || exit 1
# A read job with verify checks every block as it comes, at the job's rate (a verify phase is not
# rate-limited and would be over before the server stops).
run_through_outage verifying "${job[@]}" --rw=read
cmp "$test_work/mnt/outage.dat" "$test_dir/outage.dat" ||
  fail "the mount and the server's disk disagree about outage.dat"
unmount "$test_work/mnt" || fail "the unmount"
[ "$failures" -eq 0 ] && echo "fio wrote and verified 64 MiB through two outages under HARD"
status=$((failures != 0))
exit $status
