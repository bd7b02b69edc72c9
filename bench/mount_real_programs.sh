#!/usr/bin/env bash
# The full run of the real programs on corvane mount: tests/mount/real_programs.sh with the
# tester for 100,000 operations (reopen every 500), fio on 256 MiB and stress-ng for 5 s per
# stressor, against the loopback server. Needs root and /dev/fuse; takes some minutes.
#   bench/mount_real_programs.sh [BUILD_DIR] [real_programs.sh options...]
# Options after the build directory override the full sizes (e.g. --tester-seed 7).
set -u
project=$(cd "$(dirname "$0")/.." && pwd)
# First: it runs this script again in a mount namespace of its own, with the arguments as given.
. "$project/tests/mount/mount_helpers.sh"
build=$(realpath "${1:-$project/build}")
shift $(($# > 0 ? 1 : 0))
why=$(fuse_missing)$(corvane_mount_missing "$build/corvane")
[ -z "$why" ] || { echo "mount_real_programs: $why"; exit 77; }
use_nfs_server "$project" "$build/bench-export"
work=$(mktemp -d "$build/mount-real-programs.XXXXXX")
dir=$nfs_export/mount-real-programs
cleanup() { rm -rf "$work" "$dir"; }
rm -rf "$dir" && mkdir -p "$dir" && chmod 0777 "$dir" || exit 1
mount_corvane "$build/corvane" "SERVER=127.0.0.1 EXPORT=$dir LOG=$work/nfs0.log" "$work/mnt" \
  "$work/mount.out" || exit 1
"$project/tests/mount/real_programs.sh" --tester "$build/tests/file_torture" --tester-ops 100000 \
  --fio-size 256M --stress-seconds 5 "$@" "$work/mnt" "$work/scratch"
status=$?
unmount "$work/mnt" || status=1
[ "$status" -eq 0 ] || { echo "---- the handler's log, last lines ----"; tail -n 60 "$work/nfs0.log"; }
exit $status
