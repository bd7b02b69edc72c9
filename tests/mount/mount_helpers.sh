# shellcheck shell=bash
# Sourced by the mount tests and the mount benchmarks: whether FUSE mounts can be made here, and
# FUSE programs (corvane mount, passthrough_ll) started in the foreground in the background, each
# unmounted with fusermount3 -u when the script exits, whatever way it exits: a stale mount would
# break every later run. A script with clean-up of its own defines it as functions named
# before_unmount (e.g. to let a stopped server go on, or the unmount would wait for it) and
# cleanup (after the unmounts).

# Every mount these scripts make lives in a mount namespace of the script's own, entered here by
# running the script again inside it: a process elsewhere that makes a mount namespace (a
# container, unshare -m, a sandboxed build) copies every mount it can see, and such a copy keeps
# the FUSE connection alive past fusermount3 -u, so the program would not end.
if [ "${CORVANE_PRIVATE_MOUNTS:-}" != "$$" ] && [ "$(id -u)" -eq 0 ] \
  && unshare --mount --propagation private true 2>/dev/null; then
  export CORVANE_PRIVATE_MOUNTS=$$
  exec unshare --mount --propagation private -- "$BASH" "$0" "$@"
fi

mount_points=()
mount_pids=()
trap 'run_if_defined before_unmount; unmount_all; run_if_defined cleanup; stop_started_server; run_if_defined stop_own_server' EXIT

run_if_defined() { if declare -F "$1" >/dev/null; then "$1"; fi; }

# Why FUSE mounts cannot be made here, or nothing.
fuse_missing() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "mounting with FUSE needs root here"
  elif [ ! -c /dev/fuse ]; then
    echo "/dev/fuse is missing"
  elif ! command -v fusermount3 >/dev/null; then
    echo "fusermount3 is not installed (package fuse3)"
  elif ! command -v mountpoint >/dev/null; then
    echo "mountpoint is not installed (package util-linux)"
  fi
}

# Why this corvane cannot mount, or nothing.
corvane_mount_missing() {
  if "$1" mount 2>&1 | grep -q "unknown mode 'mount'"; then
    echo "this corvane has no mount command"
  fi
}

# mount_in_background MOUNTPOINT OUTPUT COMMAND...: runs COMMAND (a FUSE program staying in the
# foreground, its output into OUTPUT) and waits up to 20 s for MOUNTPOINT to become a mount.
mount_in_background() {
  local point=$1 output=$2 deadline=$((SECONDS + 20))
  shift 2
  mkdir -p "$point" || return 1
  "$@" >"$output" 2>&1 &
  local pid=$!
  mount_points+=("$point")
  mount_pids+=("$pid")
  until mountpoint -q "$point"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "mount on $point: the program ended before mounting:" >&2
      tail -n 20 "$output" >&2
      return 1
    fi
    if [ $SECONDS -ge $deadline ]; then
      echo "mount on $point: not mounted after 20 s" >&2
      return 1
    fi
    sleep 0.1
  done
}

# mount_corvane CORVANE STARTUP MOUNTPOINT OUTPUT [OPTION...]
mount_corvane() {
  local corvane=$1 startup=$2 point=$3 output=$4
  shift 4
  mount_in_background "$point" "$output" "$corvane" mount -f "$@" "$startup" "$point"
}

# mount_passthrough PASSTHROUGH_LL SOURCE_DIR MOUNTPOINT OUTPUT: libfuse's example over a local
# directory, with its defaults otherwise.
mount_passthrough() {
  mount_in_background "$3" "$4" "$1" -f -o source="$2" "$3"
}

# unmount MOUNTPOINT: fusermount3 -u, then waits up to 20 s for its program to end (a handler
# ends with every file closed). Fails when the program had to be killed, or ended with an error.
unmount() {
  local point=$1 i pid='' status=0
  for i in "${!mount_points[@]}"; do
    [ "${mount_points[$i]}" = "$point" ] && pid=${mount_pids[$i]} && unset 'mount_points[i]' 'mount_pids[i]'
  done
  if mountpoint -q "$point" && ! fusermount3 -u "$point"; then
    echo "fusermount3 -u $point failed; unmounting lazily" >&2
    fusermount3 -u -z "$point"
    status=1
  fi
  [ -n "$pid" ] || return $status
  local deadline=$((SECONDS + 20))
  while kill -0 "$pid" 2>/dev/null; do
    if [ $SECONDS -ge $deadline ]; then
      echo "the program of $point (pid $pid) did not end after the unmount; killed" >&2
      # Where its threads stand, for whoever reads the failure.
      if command -v gdb >/dev/null; then
        gdb -p "$pid" -batch -ex "thread apply all bt" 2>&1 | grep -E '^(Thread|#)' >&2
      fi
      kill -KILL "$pid"
      wait "$pid" 2>/dev/null
      return 1
    fi
    sleep 0.1
  done
  wait "$pid" || { echo "the program of $point ended with status $?" >&2; status=1; }
  return $status
}

unmount_all() {
  local point
  for point in "${mount_points[@]}"; do
    unmount "$point"
  done
}

# enter_integration_test NAME CORVANE [START-ARGUMENTS...]: the start of a mount test run by CTest
# against the integration server (tests/integration/CMakeLists.txt sets its environment). Exits
# 77 (skipped) with the reason when the server, FUSE or corvane's mount command is missing; under
# CI=true a missing FUSE fails instead. With START-ARGUMENTS, for a test that stops or restarts
# its server (which sourced tests/support/own_server.sh), the test's server is one of its own
# started with them (start_own_server; stopped at exit). Sets test_dir (NAME's directory on the
# export's disk, made empty), test_work (a local scratch directory, removed at exit) and
# test_startup (a start-up string for test_dir, without LOG: the handler's logs go into
# test_work as *.log, and are shown when the test fails).
enter_integration_test() {
  local name=$1 corvane=$2 why
  shift 2
  if [ -e "$CORVANE_NFS_SKIP_MARKER" ]; then
    echo "skipped: no NFS server: $(cat "$CORVANE_NFS_SKIP_MARKER")"
    exit 77
  fi
  why=$(fuse_missing)
  if [ -n "$why" ]; then
    [ "${CI:-}" = true ] && { echo "FAIL: $why (CI=true: the mount tests must run)"; exit 1; }
    echo "skipped: $why"
    exit 77
  fi
  why=$(corvane_mount_missing "$corvane")
  [ -z "$why" ] || { echo "skipped: $why"; exit 77; }
  if [ $# -gt 0 ]; then
    start_own_server "$name" "$@" || { echo "FAIL: no server of the test's own"; exit 1; }
  fi
  test_dir=$CORVANE_NFS_EXPORT/$name
  test_work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-$name.XXXXXX")
  rm -rf "$test_dir" && mkdir -p "$test_dir" && chmod 0777 "$test_dir" || exit 1
  test_startup="SERVER=$CORVANE_NFS_SERVER EXPORT=$test_dir"
}

# The end of such a test: the handler's logs on failure; the directories go either way.
leave_integration_test() {
  local log
  for log in "$test_work"/*.log; do
    [ "$1" -ne 0 ] && [ -f "$log" ] || continue
    echo "---- ${log##*/}, last lines ----"
    tail -n 60 "$log"
  done
  if [ "$1" -ne 0 ] && [ -s "$test_work/mount.out" ]; then
    echo "---- the mount program's output ----"
    tail -n 20 "$test_work/mount.out"
  fi
  rm -rf "$test_work" "$test_dir"
}

# use_nfs_server PROJECT DEFAULT_DIR: for the benchmarks, which run by hand. Waits for the
# machine's integration lock (no test run may restart or stop the server under a benchmark), then
# takes the server that runs already if its export is on disk, or else starts one on DEFAULT_DIR
# (which must be on disk: the benchmarks write hundreds of MiB) and stops it at exit. Sets
# nfs_export; exits 77 when no server can run here.
use_nfs_server() {
  local script=$1/scripts/nfs-server status
  exec {bench_lock}>/tmp/corvane-integration.lock && flock "$bench_lock" || exit 1
  if status=$("$script" status 2>/dev/null); then
    nfs_export=$(sed -n 's/.*, export \([^,]*\),.*/\1/p' <<<"$status")
    [ "$(stat -f -c %T "$nfs_export")" != tmpfs ] && return
  fi
  # The server must not inherit the lock, or it would hold it for as long as it runs.
  "$script" start "$2" {bench_lock}>&- >/dev/null || { echo "no NFS server here (scripts/nfs-server start failed)"; exit 77; }
  nfs_export=$(realpath "$2")
  started_server=$script
}

stop_started_server() { [ -z "${started_server:-}" ] || "$started_server" stop; }
