#!/usr/bin/env bash
# How fast a large directory is listed: LIST, NLST and MLSD of a directory of
# 100,000 files, end to end through a raw client (PASV, the command, all
# data read, 226), and the same LIST and NLST from vsftpd when it is
# installed (it has no MLSD).
#
#   bench/listing_speed.sh [path/to/quarlex-ftpd]     (default: build/quarlex-ftpd)
#
# Needs root. Everything runs inside private network and mount namespaces:
# a tmpfs over /home holds the configuration, a users store with one virtual
# user "bench" whose root is /home/root/bench, and the directory listed.
# Nothing listens on 127.0.0.1:4050 there, so each report fails at once.
# vsftpd, when present, runs in the same namespaces as an anonymous-only
# server on port 2122 over the same directory, and is never installed as a
# service. Environment: BENCH_FILES (100000), BENCH_RUNS (7).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
port=2121
vsftpd_port=2122

source "$repo/bench/private_world.sh"

if [[ ${QFTP_BENCH_INSIDE:-} != 1 ]]; then
  check_bench_host "${1:-}"
  exec_in_private_namespaces "${BASH_SOURCE[0]}"
fi

# --- Inside the private namespaces from here on ---
binary=$1
files=${BENCH_FILES:-100000}
runs=${BENCH_RUNS:-7}
enter_private_world listing_speed
config=/home/root/quarlex/config
mkdir -p "$config" /home/root/bench/d
echo "{\"ftp_port\": $port}" >"$config/serverconfig.json"
/usr/bin/python3 - "$config/ftp_users.db" "$files" <<'EOF'
import json, os, sqlite3, sys
con = sqlite3.connect(sys.argv[1])
con.execute("CREATE TABLE IF NOT EXISTS domain (\n\t\tbucket TEXT,\n\t\tdomain TEXT,"
            "\n\t\tvalue TEXT,\n\t\tPRIMARY KEY (bucket, domain)\n\t)")
con.execute("INSERT OR REPLACE INTO domain VALUES ('FtpUsers', 'bench', ?)",
            (json.dumps({"username": "bench", "password": "pw", "root_dir": "/home/root/bench", "owner": "admin"}),))
con.commit()
for i in range(int(sys.argv[2])):
    # Names of typical length; sizes and times vary like a real directory's.
    path = f"/home/root/bench/d/file-{i:06d}.dat"
    with open(path, "wb") as f:
        f.truncate(i * 37 % 100000)
    os.utime(path, (1700000000 + i * 97, 1700000000 + i * 97))
EOF

echo "$files files in one directory on tmpfs; $(nproc) CPUs, load average $(cut -d" " -f1-3 /proc/loadavg)"

"$binary" 2>"$work/server.log" &
pids+=($!)
if ! /usr/bin/python3 "$repo/bench/listing_speed.py" --port "$port" --user bench --password pw --dir d \
    --runs "$runs" --pid "${pids[-1]}" --label quarlex; then
  echo "benchmark failed; last server log lines:" >&2
  tail -n 20 "$work/server.log" >&2
  exit 1
fi

if command -v vsftpd >/dev/null; then
  mkdir -p /var/run/vsftpd/empty
  cat >"$work/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$vsftpd_port
background=NO
anonymous_enable=YES
no_anon_password=YES
anon_root=/home/root/bench
local_enable=NO
write_enable=NO
pasv_enable=YES
pasv_min_port=30000
pasv_max_port=30100
seccomp_sandbox=NO
xferlog_enable=NO
dirlist_enable=YES
EOF
  vsftpd "$work/vsftpd.conf" 2>"$work/vsftpd.log" &
  pids+=($!)
  if ! /usr/bin/python3 "$repo/bench/listing_speed.py" --port "$vsftpd_port" --user anonymous --password x \
      --dir d --commands LIST,NLST --runs "$runs" --label vsftpd; then
    echo "vsftpd run failed" >&2
    cat "$work/vsftpd.log" >&2
  fi
else
  echo "vsftpd is not installed: no comparison (apt-get install vsftpd)"
fi
