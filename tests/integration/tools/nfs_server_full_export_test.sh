#!/usr/bin/env bash
# scripts/nfs-server start --size: an export that fills. The server is started again on an
# 8 MiB tmpfs in a mount namespace of its own; 4 MiB go in, 6 MiB more do not, the machine's own
# directory stays as it was, and the server is left as it was found.
# Usage: nfs_server_full_export_test.sh
set -u
if [ -e "$CORVANE_NFS_SKIP_MARKER" ]; then
  echo "skipped: no NFS server: $(cat "$CORVANE_NFS_SKIP_MARKER")"
  exit 77
fi
if ! unshare --mount --propagation private true 2>/dev/null; then
  [ "${CI:-}" = true ] && { echo "FAIL: no mount namespace can be made here (CI=true)"; exit 1; }
  echo "skipped: no mount namespace can be made here"
  exit 77
fi
nfs_server=$(cd "$(dirname "$0")/../../.." && pwd)/scripts/nfs-server
. "$(dirname "$0")/../../support/server_lock.sh"
take_server_lock alone || exit 1
full=$CORVANE_NFS_EXPORT-full
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-full.XXXXXX")
restore() {
  "$nfs_server" start "$CORVANE_NFS_EXPORT" >/dev/null || echo "FAIL: the server was not restored"
  rm -rf "$work" "$full"
}
trap restore EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

mkdir -p "$full" && touch "$full/on-the-disk" || exit 1
url=$("$nfs_server" start --size 8M "$full") || { echo "FAIL: the server does not start"; exit 1; }
url=${url%%\?*}
head -c $((4 << 20)) /dev/urandom >"$work/four"
head -c $((6 << 20)) /dev/urandom >"$work/six"
nfs-cp "$work/four" "$url/four?version=3" >/dev/null 2>&1 || fail "4 MiB do not go into 8 MiB"
if nfs-cp "$work/six" "$url/six?version=3" >"$work/six.out" 2>&1; then
  fail "6 MiB more went into the 8 MiB export"
fi
listed=$(nfs-ls "$url?version=3" 2>&1)
grep -q ' four$' <<<"$listed" || fail "the first file is not listed: $listed"
grep -q 'on-the-disk' <<<"$listed" && fail "the export is the machine's directory, not the tmpfs"
[ -e "$full/on-the-disk" ] && [ ! -e "$full/four" ] || fail "the machine's directory changed"
[ "$failures" -eq 0 ] && echo "an 8 MiB export takes 4 MiB and refuses 6 MiB more"
exit $((failures != 0))
