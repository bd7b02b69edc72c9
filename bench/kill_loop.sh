#!/usr/bin/env bash
# The kill loop at length: the handler under its mixed load while the loopback server is killed
# (SIGKILL) and started again every 1.5 to 4 s, with HARD and without, each for MINUTES minutes
# (10 unless given). It is the integration test KillLoop run longer, on the sanitizer build
# unless another is given; each run prints its figures (kills, packets sent and answered, those
# answered with an error by kind, bytes read back and checked).
#   bench/kill_loop.sh [--build DIR] [--minutes N]
# Build the sanitizer tree first: BUILD_DIR=build-asan scripts/build -DCORVANE_SANITIZE=ON
set -u
project=$(cd "$(dirname "$0")/.." && pwd)
# First: it runs this script again in a mount namespace of its own, with the arguments as given.
. "$project/tests/mount/mount_helpers.sh"
build=$project/build-asan minutes=10
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(realpath "$2"); shift 2 ;;
    --minutes) minutes=$2; shift 2 ;;
    *) echo "usage: see the head of $0" >&2; exit 2 ;;
  esac
done
tests=$build/tests/integration/integration_tests
[ -x "$tests" ] || { echo "kill_loop: no $tests (build it first)"; exit 77; }
use_nfs_server "$project" "$build/bench-export"
trap stop_started_server EXIT
marker=$(mktemp -u)
CORVANE_NFS_SERVER=127.0.0.1 CORVANE_NFS_EXPORT=$nfs_export CORVANE_NFS_SKIP_MARKER=$marker \
  CORVANE_KILL_LOOP_SECONDS=$((minutes * 60)) \
  "$tests" --gtest_filter='HardOrNot/KillLoop.*' --gtest_brief=0
