# Sourced by the benchmark scripts. Outside: finding the server binary and
# running the script again inside private network and mount namespaces.
# Inside: a scratch folder, the loopback interface, a tmpfs over /home (so
# /home/root/quarlex/config is private), and a clean-up that stops every
# process listed in `pids` and unmounts.
#   check_bench_host [BINARY]          (sets binary: the given path or build/quarlex-ftpd)
#   exec_in_private_namespaces SCRIPT [SECONDS]
#                                      (runs SCRIPT "$binary" inside, bounded to SECONDS, 600 by default)
#   enter_private_world NAME           (sets work; starts an empty pids array)
check_bench_host() {
  binary=$(realpath -e "${1:-$repo/build/quarlex-ftpd}" 2>/dev/null) || { echo "no server binary: ${1:-build/quarlex-ftpd}" >&2; exit 2; }
  [[ $EUID -eq 0 ]] || { echo "needs root (namespaces)" >&2; exit 2; }
}

exec_in_private_namespaces() {
  # The namespaces vanish with their last process.
  exec timeout --kill-after=10 "${2:-600}" \
    unshare --net --mount --propagation private env QFTP_BENCH_INSIDE=1 bash "$1" "$binary"
}

enter_private_world() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  pids=()
  trap cleanup_private_world EXIT
  trap "exit 143" INT TERM
  ip link set lo up
  mount -t tmpfs -o mode=0755 tmpfs /home
}

cleanup_private_world() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  mountpoint -q /home && umount /home
  rm -rf "$work"
}
