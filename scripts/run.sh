#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it from its program
# folder (build/Norvik). Quick when everything is already in place.
#
#   ./scripts/run.sh [PROGRAM OPTIONS...]     the program on build/Norvik
#   ./scripts/run.sh --demo [--keep]          the program on sample mail with
#                                             a private POP3 server and SMTP
#                                             sink (scripts/demo.py; as root)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--demo" ]; then
  shift
  if [ "$(id -u)" -ne 0 ]; then
    echo "run.sh --demo needs root: its POP3 server (Dovecot) hands the mailbox to the user \"mail\"." >&2
    echo "Run it as root, for example: sudo ./scripts/run.sh --demo" >&2
    exit 1
  fi
  ./scripts/install-deps.sh --demo
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target norvik
  exec /usr/bin/python3 scripts/demo.py --program build/Norvik/norvik "$@"
fi
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target norvik
cd build/Norvik
exec ./norvik "$@"
