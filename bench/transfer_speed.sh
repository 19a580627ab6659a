#!/usr/bin/env bash
# Transfer throughput of the server against a plain sendfile copy and
# vsftpd, all over the loopback interface of one private namespace:
#   - binary RETR and STOR of a 1 GiB file, each as a ratio to the sendfile
#     reference (and RETR also beside vsftpd's);
#   - ASCII RETR of the same file as a ratio to binary RETR;
#   - passive-port reuse: many short PASV + RETR transfers per second, and
#     how many of them failed.
#
#   bench/transfer_speed.sh [path/to/quarlex-ftpd]     (default: build/quarlex-ftpd)
#
# Needs root and Debian's vsftpd package (installed without starting its
# service, e.g. RUNLEVEL=1 apt-get install vsftpd). Inside private network
# and mount namespaces a tmpfs over /home holds the configuration, a virtual
# user and the files; the server listens on 2121, vsftpd on 2122 with a
# generated configuration. Everything stops and is unmounted on exit.
# Environment: BENCH_SIZE_MIB (1024), BENCH_RUNS (3, the best counts),
# BENCH_SHORT_SECONDS (3).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
port=2121
vsftpd_port=2122

source "$repo/bench/private_world.sh"

if [[ ${QFTP_BENCH_INSIDE:-} != 1 ]]; then
  check_bench_host "${1:-}"
  if [[ ! -x /usr/sbin/vsftpd ]]; then
    # Installed as a comparison peer only: a policy-rc.d keeps its service from starting.
    policy=/usr/sbin/policy-rc.d made=
    [[ -e $policy ]] || { printf '#!/bin/sh\nexit 101\n' >"$policy"; chmod +x "$policy"; made=1; }
    apt-get update -qq >/dev/null && DEBIAN_FRONTEND=noninteractive RUNLEVEL=1 apt-get install -y -qq vsftpd >/dev/null
    [[ -z $made ]] || rm -f "$policy"
  fi
  exec_in_private_namespaces "${BASH_SOURCE[0]}" 900
fi

# --- Inside the private namespaces from here on ---
binary=$1
enter_private_world transfer_speed
config=/home/root/quarlex/config
data=/home/root/data              # the virtual user's root
anon=/home/root/anon              # vsftpd's anonymous root (not writable by ftp)
mkdir -p "$config" "$data" "$anon/up"
chown ftp "$anon/up"
echo "{\"ftp_port\": $port}" >"$config/serverconfig.json"
/usr/bin/python3 - "$config/ftp_users.db" "$data" <<'PY'
import json, sqlite3, sys
con = sqlite3.connect(sys.argv[1])
con.execute("CREATE TABLE IF NOT EXISTS domain (\n\t\tbucket TEXT,\n\t\tdomain TEXT,"
            "\n\t\tvalue TEXT,\n\t\tPRIMARY KEY (bucket, domain)\n\t)")
con.execute("INSERT OR REPLACE INTO domain VALUES ('FtpUsers', 'bench', ?)",
            (json.dumps({"username": "bench", "password": "bench", "root_dir": sys.argv[2], "owner": "admin"}),))
con.commit()
PY

mkdir -p /var/run/vsftpd/empty
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$vsftpd_port
background=NO
anonymous_enable=YES
no_anon_password=YES
anon_root=$anon
write_enable=YES
anon_upload_enable=YES
anon_umask=022
local_enable=NO
pasv_enable=YES
pasv_min_port=31000
pasv_max_port=31100
connect_from_port_20=NO
xferlog_enable=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
secure_chroot_dir=/var/run/vsftpd/empty
CONF

"$binary" 2>"$work/server.log" &
pids+=($!)
/usr/sbin/vsftpd "$work/vsftpd.conf" 2>"$work/vsftpd.log" &
pids+=($!)

echo "server: $binary; vsftpd $(dpkg-query -W -f='${Version}' vsftpd); $(nproc) CPUs, load average $(cut -d" " -f1-3 /proc/loadavg)"
if ! /usr/bin/python3 "$repo/bench/transfer_speed.py" --port "$port" --user bench --password bench \
    --root "$data" --vsftpd-port "$vsftpd_port" --vsftpd-root "$anon" \
    --size-mib "${BENCH_SIZE_MIB:-1024}" --runs "${BENCH_RUNS:-3}" --short-seconds "${BENCH_SHORT_SECONDS:-3}"; then
  echo "benchmark failed; last server log lines:" >&2
  tail -n 20 "$work/server.log" >&2
  exit 1
fi
