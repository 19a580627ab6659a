# Sourced by the benchmark scripts once they run inside their private
# network and mount namespaces: a scratch folder, the loopback interface,
# a tmpfs over /home (so /home/root/quarlex/config is private), and a
# clean-up that stops every process listed in `pids` and unmounts.
#   enter_private_world NAME      (sets work; starts an empty pids array)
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
