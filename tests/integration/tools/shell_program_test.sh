#!/usr/bin/env bash
# The corvane program against the real NFS server: CD through names typed in another case than
# the server's, and into a directory whose Latin-1 name is stored in UTF-8 on the server's disk.
# Usage: shell_program_test.sh PATH_TO_CORVANE
# Environment (set by the nfs_server fixture): CORVANE_NFS_SERVER, CORVANE_NFS_EXPORT,
# CORVANE_NFS_SKIP_MARKER. Exits 77 (skipped) when the server could not run.
set -u
corvane=$1
if [ -e "$CORVANE_NFS_SKIP_MARKER" ]; then
  echo "skipped: no NFS server: $(cat "$CORVANE_NFS_SKIP_MARKER")"
  exit 77
fi
dir=$CORVANE_NFS_EXPORT/shell-program
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-shell-program.XXXXXX")
trap 'rm -rf "$work" "$dir"' EXIT
rm -rf "$dir"
mkdir -p "$dir/Alpha/Beta" "$dir/café"
echo text >"$dir/Alpha/notes"

log=$work/nfs0.log
"$corvane" run "SERVER=$CORVANE_NFS_SERVER EXPORT=$dir LOG=$log" -- \
  'CD alpha/BETA' CD 'CD /' CD 'CD :café' CD 'CD nothere' >"$work/out" 2>&1
status=$?
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
[ "$status" -eq 10 ] || fail "exit status $status, expected 10 from the last CD"
expected="NFS0:alpha/BETA
NFS0:alpha
NFS0:café
Can't find nothere
Error 205: object not found"
[ "$(cat "$work/out")" = "$expected" ] || { fail "the shell printed:"; cat "$work/out"; }
# The handler found the server's spelling of each name.
for found in '"alpha" -> "Alpha"' '"BETA" -> "Beta"'; do
  grep -qF "case: $found" "$log" || { fail "no 'case: $found' in the log:"; cat "$log"; }
done
[ "$failures" -eq 0 ] && echo "all shell checks against the server passed"
exit $((failures != 0))
