#!/usr/bin/env bash
# Builds everything in build-test/ and runs the unit and black-box tests.
# SANITIZE=address,undefined (or thread) builds with those sanitizers.
# The black-box tests need root: they run the server in private network and
# mount namespaces.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSANITIZE="${SANITIZE:-}" >/dev/null
cmake --build build-test --parallel "$(nproc)"
ctest --test-dir build-test --output-on-failure -j2
