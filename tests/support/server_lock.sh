# take_server_lock share|alone: the shell scripts' hold on the run's one NFS server, the lock the
# C++ tests take (tests/support/server_lock.h says why the turnstile): waits for it and keeps it
# on a descriptor of the calling shell until that ends. Needs CORVANE_NFS_EXPORT.
take_server_lock() {
  local how
  case $1 in
    share) how=-s ;;
    alone) how=-x ;;
    *) echo "take_server_lock: share or alone, not '$1'" >&2; return 2 ;;
  esac
  [ -z "${CORVANE_NFS_LOCK_HELD:-}" ] || return 0
  exec {server_turnstile}>"$CORVANE_NFS_EXPORT.turnstile" && flock -x "$server_turnstile" || return 1
  exec {server_lock}>"$CORVANE_NFS_EXPORT.lock" && flock "$how" "$server_lock" || return 1
  exec {server_turnstile}>&-
}
