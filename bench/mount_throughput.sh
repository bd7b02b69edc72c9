#!/usr/bin/env bash
# corvane mount against libfuse's passthrough_ll over the export's own local directory (what FUSE
# itself costs), measured in one run with the two interleaved, round after round:
#   fio sequential write and read of one file (1 MiB blocks), fio random 4 KiB reads, a tar
#   extract of a tree of many small files, 100 new files written into a directory that already
#   holds 3,000 entries, and many new files written into one new directory.
# Prints each round's figures, then the medians and corvane's share of passthrough_ll's figure.
# Needs root and /dev/fuse.
#
#   bench/mount_throughput.sh [--build DIR] [--rounds N] [--seq-size SIZE] [--rand-size SIZE]
#                             [--files N] [--dir-files N] [--startup OPTIONS]
#
# Defaults: 3 rounds, 256M, 64M, 5000 files in the tar tree, 5000 files into one directory
# (--dir-files 50000 for the large case), start-up options RSIZE=1048576 WSIZE=1048576 (one NFS
# call per 1 MiB; --startup '' measures the handler's defaults).
set -u
project=$(cd "$(dirname "$0")/.." && pwd)
# Before the options are read: it runs the script again, with its arguments, in a mount namespace
# of its own.
. "$project/tests/mount/mount_helpers.sh"
build=$project/build rounds=3 seq_size=256M rand_size=64M files=5000 dir_files=5000
# The directory that already holds entries when the new files are written into it.
big_entries=3000 big_creates=100
startup_options="RSIZE=1048576 WSIZE=1048576"
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(realpath "$2"); shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --seq-size) seq_size=$2; shift 2 ;;
    --rand-size) rand_size=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --dir-files) dir_files=$2; shift 2 ;;
    --startup) startup_options=$2; shift 2 ;;
    *) echo "usage: see the head of $0" >&2; exit 2 ;;
  esac
done
why=$(fuse_missing)$(corvane_mount_missing "$build/corvane")
[ -x "$build/bench/passthrough_ll" ] || why="$why no $build/bench/passthrough_ll (libfuse3-dev's example)"
[ -z "$why" ] || { echo "mount_throughput: $why"; exit 77; }
use_nfs_server "$project" "$build/bench-export"
work=$(mktemp -d "$build/mount-throughput.XXXXXX")
dir=$nfs_export/mount-throughput
cleanup() { rm -rf "$work" "$dir"; }
rm -rf "$dir" && mkdir -p "$dir/corvane" "$dir/passthrough" && chmod -R 0777 "$dir" || exit 1

mount_corvane "$build/corvane" "SERVER=127.0.0.1 EXPORT=$dir/corvane $startup_options" \
  "$work/corvane" "$work/corvane.out" || exit 1
mount_passthrough "$build/bench/passthrough_ll" "$dir/passthrough" "$work/passthrough" \
  "$work/passthrough.out" || exit 1

# The tree: files of 1 to 8 KiB, 100 to a directory, the same on every run.
make_tree() {
  local tree=$work/tree i d content
  content=$(head -c 6144 /dev/zero | tr '\0' 'x')$(seq 1 1000 | tr -d '\n' | head -c 2048)
  RANDOM=1
  for ((i = 0; i < files; i++)); do
    d=$tree/d$((i / 100))
    ((i % 100 == 0)) && mkdir -p "$d"
    printf '%s' "${content:0:$((1024 + RANDOM % 7168))}" >"$d/f$i"
  done
  tar -C "$tree" -cf "$work/tree.tar" . && rm -rf "$tree"
}
make_tree || exit 1

# fio_figure NAME MOUNT FIO-ARGS...: one job, psync, one thread; prints MB/s (10^6 bytes) of the
# job's direction, then IOPS. fio's default invalidate=1 drops the file's cached pages first, so
# reads reach the file system; random jobs get fadvise(RANDOM), so no read-ahead.
fio_figure() {
  local name=$1 mnt=$2
  shift 2
  fio --name="$name" --directory="$mnt" --filename=bench.dat --ioengine=psync --fallocate=none \
    --output-format=terse --terse-version=3 "$@" >"$work/fio.out" 2>&1 ||
    { echo "fio $name on $mnt failed:" >&2; cat "$work/fio.out" >&2; exit 1; }
  # Terse v3: error in field 5; read KiB and ms in 6 and 9, IOPS in 8; write in 47, 50 and 49.
  awk -F';' -v write="$([[ $* == *--rw=write* ]] && echo 1)" '
    $1 == 3 {
      if ($5 != 0) exit 1
      kb = write ? $47 : $6; ms = write ? $50 : $9; iops = write ? $49 : $8
      printf "%.1f %d\n", kb * 1024 / (ms * 1000), iops
    }' "$work/fio.out"
}

# tar_figure MOUNT: files per second of an extract of the tree into a new directory.
tar_figure() {
  local target=$1/tree.$round start end
  start=$(date +%s%N)
  tar -C "$1" -xf "$work/tree.tar" --one-top-level="tree.$round" || exit 1
  end=$(date +%s%N)
  awk -v n="$files" -v ns=$((end - start)) 'BEGIN { printf "%.0f\n", n / (ns / 1e9) }'
  rm -rf "$target"
}

# write_files_figure DIR N: files per second of N new files of 4 KiB (n0, n1, ...) written into
# DIR one after the other by the shell, each an open that creates it, a write and a close.
small_file=$(head -c 4096 /dev/zero | tr '\0' 'x')
write_files_figure() {
  local d=$1 n=$2 i start end
  start=$(date +%s%N)
  for ((i = 0; i < n; i++)); do
    printf '%s' "$small_file" >"$d/n$i" || exit 1
  done
  end=$(date +%s%N)
  awk -v n="$n" -v ns=$((end - start)) 'BEGIN { printf "%.0f\n", n / (ns / 1e9) }'
}

# big_dir_figure TARGET: files per second of big_creates new files written through the mount into
# a directory of big_entries empty files made just before on the export's disk directly (so
# neither the handler nor the kernel has seen it). It goes again on the disk: a name of its own
# each round, so that nothing the mount keeps of it meets its successor.
big_dir_figure() {
  local disk=$dir/$1/big.$round
  mkdir "$disk" && chmod 0777 "$disk" &&
    seq -f "$disk/e%05g" 0 $((big_entries - 1)) | xargs touch || exit 1
  write_files_figure "$work/$1/big.$round" "$big_creates" || exit 1
  rm -rf "$disk"
}

# one_dir_figure TARGET: files per second of dir_files new files written through the mount into a
# directory made through it just before; removed on the export's disk afterwards. passthrough_ll
# keeps a descriptor open for every inode the kernel knows of, so past the process's limit on
# open files it cannot go on: it is left out of the row then (a "-").
one_dir_figure() {
  local into=$work/$1/one.$round
  if [ "$1" = passthrough ] && ((dir_files + 1000 > $(ulimit -n))); then echo -; return; fi
  mkdir "$into" || exit 1
  write_files_figure "$into" "$dir_files" || exit 1
  rm -rf "$dir/$1/one.$round"
}

declare -A figures # [target,metric] = the rounds' figures, blank-separated
measure() {
  local target=$1 mnt=$work/$1 seq rand
  seq=$(fio_figure seqwrite "$mnt" --rw=write --bs=1M --size="$seq_size" --end_fsync=1) || exit 1
  figures[$target,write]+="${seq% *} "
  seq=$(fio_figure seqread "$mnt" --rw=read --bs=1M --size="$seq_size") || exit 1
  figures[$target,read]+="${seq% *} "
  rand=$(fio_figure randread "$mnt" --rw=randread --bs=4k --size="$rand_size") || exit 1
  figures[$target,iops]+="${rand#* } "
  figures[$target,tar]+="$(tar_figure "$mnt") " || exit 1
  figures[$target,bigdir]+="$(big_dir_figure "$target") " || exit 1
  figures[$target,onedir]+="$(one_dir_figure "$target") " || exit 1
  rm -f "$mnt/bench.dat"
}

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

metrics=(write read iops tar bigdir onedir)
declare -A label=(
  [write]="seq write $seq_size, 1 MiB blocks (MB/s)"
  [read]="seq read $seq_size, 1 MiB blocks (MB/s)"
  [iops]="random read $rand_size, 4 KiB (IOPS)"
  [tar]="tar extract, $files files (files/s)"
  [bigdir]="$big_creates creates among $big_entries entries (files/s)"
  [onedir]="$dir_files files into one directory (files/s)")
echo "corvane mount ($startup_options) and passthrough_ll over $dir, $rounds rounds interleaved"
for ((round = 1; round <= rounds; round++)); do
  # Each round changes which one goes first, so that a drift of the machine falls on both.
  if ((round % 2)); then order=(corvane passthrough); else order=(passthrough corvane); fi
  for target in "${order[@]}"; do
    measure "$target"
  done
  echo "round $round of $rounds measured" >&2
done
printf '\n%-40s %8s %15s %6s   %s\n' "" corvane passthrough_ll ratio "rounds (corvane | passthrough_ll)"
for m in "${metrics[@]}"; do
  c=$(median "${figures[corvane,$m]}") p=$(median "${figures[passthrough,$m]}")
  printf '%-40s %8s %15s %6s   %s| %s\n' "${label[$m]}" "$c" "$p" \
    "$(awk -v c="$c" -v p="$p" 'BEGIN { if (p == "-") print "-"; else printf "%.2f", (p > 0 ? c / p : 0) }')" \
    "${figures[corvane,$m]}" "${figures[passthrough,$m]}"
done
cat <<EOF
ratio: corvane's median over passthrough_ll's (above 1: corvane faster). Medians of $rounds rounds,
the two alternating which goes first. fio: one job, one thread, psync, buffered; MB/s is 10^6
bytes per second from fio's bytes and run time, the write's including its final fsync; the read
jobs start with the file's cached pages dropped (fio's invalidate), the random one without
read-ahead (fadvise RANDOM). tar: wall time of tar -xf from local disk into a new directory of
the mount, $files files of 1 to 8 KiB, 100 to a directory. Creates: wall time of a bash loop
writing 4 KiB files one after the other (printf into a new name: open with O_CREAT, write,
close): $big_creates into a directory of $big_entries empty files made on the export's disk just before
(the mount meets it first with these creates), and $dir_files into a directory made through the
mount just before; both directories are removed on the disk afterwards. A "-": passthrough_ll
keeps a descriptor open for every file the kernel knows of, and so many files pass its limit.
EOF
