# shellcheck shell=bash
# A server of the script's own, for a test script that stops, restarts or floods its NFS server,
# as the C++ tests get one (OwnServer, tests/integration/handler/real_server_fixture.h). Sourced
# first thing, with the script's arguments: the script runs again in a network namespace of its
# own (as root, where one can be made). start_own_server then serves the run's export there with
# scripts/nfs-server, on an address of that namespace, and sets CORVANE_NFS_SERVER to it and
# CORVANE_NFS_HOST and CORVANE_NFS_RUN for the script's later calls of scripts/nfs-server;
# stop_own_server ends it. So such a test runs beside all the others.
if [ "${CORVANE_OWN_NETWORK:-}" != "$$" ] && [ "$(id -u)" -eq 0 ] \
  && unshare --net true 2>/dev/null; then
  export CORVANE_OWN_NETWORK=$$
  exec unshare --net -- "$BASH" "$0" "$@"
fi

own_server_script=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/nfs-server

# start_own_server NAME START-ARGUMENTS...: scripts/nfs-server start START-ARGUMENTS (options and
# the directory to export); its files go into EXPORT.servers/NAME.
start_own_server() {
  local name=$1
  shift
  [ "${CORVANE_OWN_NETWORK:-}" = "$$" ] || { echo "no network namespace for the test's server"; return 1; }
  if ! ip -o addr show dev lo | grep -q ' 198\.18\.9\.1/'; then
    ip link set lo up && ip addr add 198.18.9.1/32 dev lo || return 1
  fi
  export CORVANE_NFS_SERVER=198.18.9.1 CORVANE_NFS_HOST=198.18.9.1
  export CORVANE_NFS_RUN=$CORVANE_NFS_EXPORT.servers/$name
  "$own_server_script" stop >/dev/null 2>&1 # one an earlier run of the test left behind
  "$own_server_script" start "$@" >/dev/null
}

# stop_own_server: its files go too, unless it does not end.
stop_own_server() {
  [ -n "${CORVANE_NFS_RUN:-}" ] || return 0
  "$own_server_script" stop >/dev/null && rm -rf "$CORVANE_NFS_RUN"
}
