#!/usr/bin/env bash
# corvane mount against the integration server, with the real programs of tests/mount on it: the
# bounded run (tester 10,000 operations, fio 32 MiB, stress-ng 2 s per stressor).
# Usage: real_programs_test.sh PATH_TO_CORVANE PATH_TO_FILE_TORTURE
set -u
corvane=$1 tester=$2
mount_dir=$(cd "$(dirname "$0")/../../mount" && pwd)
. "$mount_dir/mount_helpers.sh"
enter_integration_test mount-real-programs "$corvane"
cleanup() { leave_integration_test "$status"; }
status=1
mount_corvane "$corvane" "$test_startup LOG=$test_work/nfs0.log" "$test_work/mnt" \
  "$test_work/mount.out" || exit 1
"$mount_dir/real_programs.sh" --tester "$tester" "$test_work/mnt" "$test_work/scratch"
status=$?
unmount "$test_work/mnt" || status=1
exit $status
