#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it from its program
# folder (build/Norvik). Quick when everything is already in place.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target norvik
cd build/Norvik
exec ./norvik "$@"
