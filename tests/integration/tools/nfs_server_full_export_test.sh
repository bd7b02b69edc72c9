#!/usr/bin/env bash
# scripts/nfs-server start --size: an export that fills. A server of the test's own is started on
# an 8 MiB tmpfs in a mount namespace of its own; 4 MiB go in, 6 MiB more do not, and the
# machine's own directory stays as it was.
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
. "$(dirname "$0")/../../support/own_server.sh" "$@"
full=$CORVANE_NFS_EXPORT-full
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-full.XXXXXX")
trap 'stop_own_server; rm -rf "$work" "$full"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

mkdir -p "$full" && touch "$full/on-the-disk" || exit 1
start_own_server nfs-server-full-export --size 8M "$full" || { echo "FAIL: the server does not start"; exit 1; }
url=nfs://$CORVANE_NFS_SERVER$full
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
