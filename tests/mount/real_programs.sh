#!/usr/bin/env bash
# Real programs on a mounted directory: a source tree copied in with tar and with rsync and
# compared, a git repository made, checked and cloned, fio writes verified with crc32c, the
# stress-ng file system stressors, and the file_torture tester. Any directory works (a plain
# one, a FUSE mount); each check prints "ok" or "FAIL" and the script exits 1 on any failure.
#
#   real_programs.sh [--tester PATH] [--tester-ops N] [--tester-seed N] [--fio-size SIZE]
#                    [--stress-seconds N] [--source DIR] [--only CHECKS] MOUNTED_DIR SCRATCH_DIR
#
# The defaults are the bounded run (tester 10,000 operations, fio 32 MiB, stress-ng 2 s per
# stressor). --source names a tree without symbolic links (default: this project's src/ and
# tests/); --only takes a comma-separated subset of tar,rsync,git,fio,stress,tester. SCRATCH_DIR
# is local: the git clone and the programs' output go there. Everything made on the mount is
# removed again when every check passed.
set -u
here=$(cd "$(dirname "$0")" && pwd)
project=$(cd "$here/../.." && pwd)
tester='' tester_ops=10000 tester_seed=1 fio_size=32M stress_seconds=2 source='' only=''
while [ $# -gt 0 ]; do
  case $1 in
    --tester) tester=$2; shift 2 ;;
    --tester-ops) tester_ops=$2; shift 2 ;;
    --tester-seed) tester_seed=$2; shift 2 ;;
    --fio-size) fio_size=$2; shift 2 ;;
    --stress-seconds) stress_seconds=$2; shift 2 ;;
    --source) source=$2; shift 2 ;;
    --only) only=,$2,; shift 2 ;;
    -*) echo "real_programs.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || { sed -n '7,8p' "$0" | sed 's/^# *//' >&2; exit 2; }
mounted=$1 scratch=$2
[ -n "$tester" ] || tester=$project/build/tests/file_torture

for tool in tar rsync diff git fio stress-ng; do
  command -v "$tool" >/dev/null || { echo "real_programs.sh: $tool is not installed" >&2; exit 2; }
done
work=$mounted/real-programs.$$
mkdir -p "$scratch" || exit 2
mkdir "$work" || { echo "real_programs.sh: cannot make $work" >&2; exit 1; }
failures=0

# The tree copied in: the contents of --source, or src/ and tests/ of this project.
source_tar() {
  if [ -n "$source" ]; then
    tar -C "$source" -cf - .
  elif git -C "$project" rev-parse --git-dir >/dev/null 2>&1; then
    # What git keeps: a work tree's empty folders and untracked files would not survive the clone.
    git -C "$project" archive --format=tar HEAD src tests
  else
    tar -C "$project" -cf - src tests
  fi
}
unpack_source() { mkdir -p "$1" && source_tar | tar -C "$1" -xf -; }

wanted() { [ -z "$only" ] || [[ $only == *,$1,* ]]; }

# check NAME COMMAND...: runs the command with its output in SCRATCH_DIR/NAME.out, which is shown
# when it fails.
check() {
  local name=$1 started=$SECONDS
  shift
  if "$@" >"$scratch/$name.out" 2>&1; then
    echo "ok   $name ($((SECONDS - started)) s)"
  else
    echo "FAIL $name; its last lines:"
    tail -n 30 "$scratch/$name.out" | sed 's/^/     /'
    failures=$((failures + 1))
  fi
}

# The same files, byte for byte, and nothing more on either side. --times also wants every
# modification time kept to the second, as rsync -t compares them.
same_tree() {
  local expected=$1 copy=$2 times=${3:-}
  diff -r "$expected" "$copy" || return 1
  local differences
  differences=$(rsync -rc -n -i --delete "$expected/" "$copy/") || return 1
  [ -z "$differences" ] || { echo "rsync -rc -n -i finds differences:"; echo "$differences"; return 1; }
  if [ "$times" = --times ]; then
    differences=$(rsync -rt -n -i --delete "$expected/" "$copy/") || return 1
    [ -z "$differences" ] || { echo "rsync -rt -n -i finds other times:"; echo "$differences"; return 1; }
  fi
}

copy_with_tar() {
  unpack_source "$scratch/tree" && unpack_source "$work/tar" && same_tree "$scratch/tree" "$work/tar"
}

copy_with_rsync() {
  unpack_source "$scratch/tree" && rsync -rt "$scratch/tree/" "$work/rsync/" &&
    same_tree "$scratch/tree" "$work/rsync" --times
}

# A repository on the mount: made, committed, checked whole, clean afterwards, and cloned out.
git_repository() {
  local repo=$work/git clone=$scratch/clone
  local -a git=(env HOME="$scratch" GIT_CONFIG_NOSYSTEM=1 git -c safe.directory='*'
    -c user.name=tester -c user.email=tester@localhost -c init.defaultBranch=main)
  rm -rf "$clone"
  "${git[@]}" init -q "$repo" && unpack_source "$repo" &&
    "${git[@]}" -C "$repo" add -A && "${git[@]}" -C "$repo" commit -q -m "the tree" &&
    "${git[@]}" -C "$repo" fsck --full --strict || return 1
  local status
  status=$("${git[@]}" -C "$repo" status --porcelain) || return 1
  [ -z "$status" ] || { echo "git status after the commit:"; echo "$status"; return 1; }
  "${git[@]}" clone -q "$repo" "$clone" && "${git[@]}" -C "$clone" fsck --full &&
    diff -r --exclude=.git "$repo" "$clone"
}

# Sequential and random writes, each read back and checked with crc32c when written.
fio_verify() {
  local job rw bs
  mkdir -p "$work/fio" || return 1
  for job in write:1M randwrite:4k; do
    rw=${job%:*} bs=${job#*:}
    echo "== fio $rw, blocks of $bs, $fio_size"
    fio --name="$rw" --directory="$work/fio" --rw="$rw" --bs="$bs" --size="$fio_size" \
      --ioengine=psync --fallocate=none --end_fsync=1 --verify=crc32c --do_verify=1 \
      --verify_fatal=1 --verify_state_save=0 --exitall_on_error=1 || return 1
    rm -f "$work/fio/$rw".* || return 1
  done
}

# Each stressor alone for its time, with its own checks where it has them; stress-ng exits
# nonzero when a stressor fails.
stress() {
  local stressor
  mkdir -p "$work/stress" || return 1
  for stressor in hdd dir rename seek fsize; do
    echo "== stress-ng --$stressor"
    stress-ng --"$stressor" 1 --timeout "${stress_seconds}s" --temp-path "$work/stress" --verify \
      --hdd-bytes 16M --seek-size 16M --metrics-brief || return 1
  done
}

torture() {
  mkdir -p "$work/torture" &&
    "$tester" --seed "$tester_seed" --ops "$tester_ops" --reopen-every 500 "$work/torture"
}

wanted tar && check tar-copy copy_with_tar
wanted rsync && check rsync-copy copy_with_rsync
wanted git && check git git_repository
wanted fio && check fio-verify fio_verify
wanted stress && check stress-ng stress
wanted tester && check file-torture torture

if [ "$failures" -eq 0 ]; then
  check cleanup rm -rf "$work"
  rm -rf "$scratch/tree" "$scratch/clone"
else
  echo "left for inspection: $work and $scratch"
fi
[ "$failures" -eq 0 ] && echo "real programs: all checks passed"
exit $((failures != 0))
