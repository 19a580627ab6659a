#!/usr/bin/env bash
# Builds the server (Release, in build/) and runs it in the foreground.
# The server needs root: it binds port 21, reads /home/root/quarlex/config
# and checks system passwords through PAM.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DSANITIZE= -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$PWD/build" >/dev/null
cmake --build build --parallel "$(nproc)" --target quarlex-ftpd
exec build/quarlex-ftpd
