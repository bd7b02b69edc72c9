#!/usr/bin/env bash
# Writes into an export that is full, with HARD and without. The shell's Copy and Filenote answer
# 221 "disk is full" at once (HARD waits for a server that is gone, not for one that refuses), and
# the volume takes the file whole once space is freed; through corvane mount, cp and fio get
# ENOSPC and the same holds. The test's server is one of its own, on an 8 MiB tmpfs
# (scripts/nfs-server --size).
# Usage: full_export_writes_test.sh PATH_TO_CORVANE
set -u
corvane=$1
. "$(dirname "$0")/../../support/own_server.sh" "$@"
. "$(dirname "$0")/../../mount/mount_helpers.sh"
full=$CORVANE_NFS_EXPORT-full-writes
enter_integration_test full-export-writes "$corvane" --size 8M "$full"
status=1
before_unmount() { :; }
cleanup() {
  rm -rf "$full"
  leave_integration_test "$status"
}
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

url="nfs://$CORVANE_NFS_SERVER$full"
head -c $((6 << 20)) /dev/urandom >"$test_work/six"
head -c $((4 << 20)) /dev/urandom >"$test_work/four"

for hard in NO YES; do
  startup="SERVER=$CORVANE_NFS_SERVER EXPORT=$full TIMEOUT=5 HARD=$hard"
  out=$(timeout 120 "$corvane" run "$startup LOG=$test_work/shell-$hard.log" -- "FailAt 21" \
    "Copy HOST:$test_work/six TO filler" "Copy HOST:$test_work/four TO big" 2>&1)
  [ $? -ne 124 ] || fail "HARD=$hard: the shell still waited after 120 s"
  grep -qx "Can't write big: disk is full" <<<"$out" || fail "HARD=$hard: the shell said: $out"
  grep -qx "Error 221: disk is full" <<<"$out" || fail "HARD=$hard: no 221: $out"
  # Another client fills what is left (its copy stays, cut short): a comment has no room now.
  nfs-cp "$test_work/four" "$url/rest?version=3" >/dev/null 2>&1
  out=$(timeout 120 "$corvane" run "$startup LOG=$test_work/note-$hard.log" -- "FailAt 21" \
    "Filenote filler full" "Delete rest" "Delete filler" "Copy HOST:$test_work/four TO big" 2>&1)
  [ $? -ne 124 ] || fail "HARD=$hard: Filenote still waited after 120 s"
  grep -q "221" <<<"$out" || fail "HARD=$hard: Filenote on a full disk said: $out"
  nfs-cat "$url/big?version=3" 2>/dev/null | cmp -s - "$test_work/four" ||
    fail "HARD=$hard: big is not the file copied once space was freed"
  "$corvane" run "$startup" -- "Delete big" >/dev/null 2>&1 || fail "HARD=$hard: big stays"
done

for hard in NO YES; do
  mnt=$test_work/mnt-$hard
  mount_corvane "$corvane" "SERVER=$CORVANE_NFS_SERVER EXPORT=$full TIMEOUT=5 HARD=$hard LOG=$test_work/mount-$hard.log" \
    "$mnt" "$test_work/mount.out" || { fail "HARD=$hard: no mount"; continue; }
  cp "$test_work/six" "$mnt/filler" || fail "HARD=$hard: 6 MiB do not go into 8 MiB"
  if timeout 120 cp "$test_work/four" "$mnt/big" 2>"$test_work/cp.err"; then
    fail "HARD=$hard: cp of 4 MiB more answered success"
  fi
  grep -q "No space left on device" "$test_work/cp.err" ||
    fail "HARD=$hard: cp said: $(cat "$test_work/cp.err")"
  rm -f "$mnt/big"
  if timeout 120 fio --name=full --directory="$mnt" --filename=fio.dat --bs=64k --size=4M \
    --ioengine=psync --fallocate=none --rw=write >"$test_work/fio.out" 2>&1; then
    fail "HARD=$hard: fio wrote 4 MiB more into a full export"
  fi
  grep -q "No space left on device" "$test_work/fio.out" ||
    fail "HARD=$hard: fio said: $(tail -n 5 "$test_work/fio.out")"
  rm -f "$mnt/fio.dat" "$mnt/filler"
  cp "$test_work/four" "$mnt/big" && cmp -s "$mnt/big" "$test_work/four" ||
    fail "HARD=$hard: once space is freed the file does not go in whole"
  rm -f "$mnt/big"
  unmount "$mnt" || fail "HARD=$hard: the mount did not end cleanly"
done
[ "$failures" -eq 0 ] && echo "a full export refuses with 221 and ENOSPC, with HARD and without"
status=$((failures != 0))
exit $status
