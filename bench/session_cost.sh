#!/usr/bin/env bash
# What a control session costs the server: memory per idle session (1,000
# sessions greeted and left idle) and short-session throughput and latency
# (connect, greeting, QUIT, 221, close) with 8 and 64 concurrent clients.
#
#   bench/session_cost.sh [path/to/quarlex-ftpd]     (default: build/quarlex-ftpd)
#
# Needs root. The server runs inside private network and mount namespaces:
# only the namespace's own loopback carries traffic, and a tmpfs over /home
# gives it an empty /home/root/quarlex/config holding just {"ftp_port": 2121}.
# Nothing listens on 127.0.0.1:4050 there, and these clients never send USER,
# so no report is attempted. Everything stops and is unmounted on exit.
# Environment: BENCH_IDLE (1000), BENCH_LEVELS (8,64), BENCH_MAX_SESSIONS
# (5000), BENCH_MAX_SECONDS (3) per level.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
port=2121

source "$repo/bench/private_world.sh"

if [[ ${QFTP_BENCH_INSIDE:-} != 1 ]]; then
  check_bench_host "${1:-}"
  exec_in_private_namespaces "${BASH_SOURCE[0]}"
fi

# --- Inside the private namespaces from here on ---
binary=$1
enter_private_world session_cost
# Room for the idle sessions plus the short ones still in TIME_WAIT.
echo "20000 60999" >/proc/sys/net/ipv4/ip_local_port_range
mkdir -p /home/root/quarlex/config
echo "{\"ftp_port\": $port}" >/home/root/quarlex/config/serverconfig.json

# One descriptor per session in the server, one per connection in the client
# (twice that for the bare connection pairs measured first).
ulimit -n "$(ulimit -Hn)"
if (( $(ulimit -n) < 2 * ${BENCH_IDLE:-1000} + 100 )); then
  echo "open-file limit $(ulimit -n) is too low for ${BENCH_IDLE:-1000} idle sessions" >&2
  exit 2
fi

"$binary" 2>"$work/server.log" &
server_pid=$!
pids+=("$server_pid")

echo "server: $binary (pid $server_pid, port $port, $(nproc) CPUs, load average $(cut -d" " -f1-3 /proc/loadavg))"
if ! /usr/bin/python3 "$repo/bench/session_cost.py" --pid "$server_pid" --port "$port" \
    --idle "${BENCH_IDLE:-1000}" --levels "${BENCH_LEVELS:-8,64}" \
    --max-sessions "${BENCH_MAX_SESSIONS:-5000}" --max-seconds "${BENCH_MAX_SECONDS:-3}"; then
  echo "benchmark failed; last server log lines:" >&2
  tail -n 20 "$work/server.log" >&2
  exit 1
fi
