#!/usr/bin/env bash
# corvane mount beside a process that keeps making mount namespaces of its own, as containers,
# `unshare -m` and sandboxed builds do on a shared machine: each one copies every mount it can
# see, and a copy of the test's FUSE mount would keep the connection alive past fusermount3 -u,
# so the program would not end (unmount fails after 20 s). The disturber runs in the namespace
# the test run started in; the test's mount is in a namespace of its own (mount_helpers.sh).
# Usage: foreign_namespaces_test.sh PATH_TO_CORVANE
set -u
corvane=$1
if [ -z "${CORVANE_DISTURBER:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  # Started before mount_helpers.sh runs this script again in its private namespace.
  setsid bash -c 'while :; do unshare --mount --propagation private sleep 40 & sleep 0.3; done' \
    </dev/null >/dev/null 2>&1 &
  export CORVANE_DISTURBER=$!
fi
. "$(dirname "$0")/../../mount/mount_helpers.sh"
enter_integration_test mount-foreign-namespaces "$corvane"
cleanup() {
  # The loop and the namespaces it made, a process group of their own.
  [ -z "${CORVANE_DISTURBER:-}" ] || kill -KILL -- "-$CORVANE_DISTURBER" 2>/dev/null
  leave_integration_test "$status"
}
status=1
[ -n "${CORVANE_DISTURBER:-}" ] || { echo "FAIL: no process makes mount namespaces"; exit 1; }
mount_corvane "$corvane" "$test_startup LOG=$test_work/nfs0.log" "$test_work/mnt" \
  "$test_work/mount.out" || exit 1
sleep 1 # namespaces made while the volume is mounted
printf 'beside others\n' >"$test_work/mnt/f" && [ "$(cat "$test_work/mnt/f")" = 'beside others' ] \
  || { echo "FAIL: the file through the mount"; exit 1; }
unmount "$test_work/mnt" && status=0
exit $status
