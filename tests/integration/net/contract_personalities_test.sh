#!/usr/bin/env bash
# The NFS contract (tests/contract/) against ganesha in each of its other personalities
# (scripts/nfs-server --personality): root squashing, all squashing, and the in-memory back end,
# where the listing and name tests of the handler run too.
# Runs them on a server of the test's own (tests/support/own_server.sh), started again in each
# personality; the cases that cannot hold on a personality say why and are skipped.
# Usage: contract_personalities_test.sh INTEGRATION_TESTS
set -u
tests=${1:?usage: contract_personalities_test.sh INTEGRATION_TESTS}
if [ -e "$CORVANE_NFS_SKIP_MARKER" ]; then
  echo "skipped: no NFS server: $(cat "$CORVANE_NFS_SKIP_MARKER")"
  exit 77
fi
. "$(dirname "$0")/../../support/own_server.sh" "$@"
trap stop_own_server EXIT

failures=0
for personality in root_squash all_squash mem; do
  echo "== $personality"
  if ! start_own_server contract-personalities --personality "$personality" "$CORVANE_NFS_EXPORT"; then
    echo "FAIL: the server does not start as $personality"
    failures=$((failures + 1))
    continue
  fi
  filter='Ganesha/NfsContract.*'
  # The listings and names run on the back end with other cookies and file ids too. (The
  # listing raced by another client's deletes, HandlerListingWhileCleaned, passes there as well,
  # but its 15,000 files made over NFS take a minute.)
  [ "$personality" = mem ] && filter+=':HandlerListing.*:RealServerNames.*'
  if ! CORVANE_NFS_PERSONALITY=$personality "$tests" \
    --gtest_filter="$filter" --gtest_brief=1; then
    echo "FAIL: $filter on $personality"
    failures=$((failures + 1))
  fi
done
exit $((failures != 0))
