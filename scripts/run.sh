#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it from its program
# folder (build/Norvik). Quick when everything is already in place.
#
#   ./scripts/run.sh [PROGRAM OPTIONS...]     the program on build/Norvik
#   ./scripts/run.sh --demo [--keep]          the program on sample mail with
#                                             a private POP3 server and SMTP
#                                             sink (scripts/demo.py)
#
# The demo runs as an ordinary user in the user's own desktop session; root
# (through sudo) is needed only to install missing packages. Started as root
# through sudo, it installs the packages and runs the demo as the user who
# called sudo.
#
# Only the program is built (no tests, no benchmarks), in build/; the test
# command (./scripts/test.sh) builds in folders of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

# Configures and builds the program in build/, after making sure every file
# there is the user's to write (a run as root leaves files CMake can not
# replace).
build_program() {
  local foreign
  foreign=$(find build ! -writable -print -quit 2>/dev/null || true)
  if [ -n "$foreign" ]; then
    echo "run.sh: build/ holds files you can not write (made by an earlier run as root?), e.g. $foreign" >&2
    echo "Remove it, then run run.sh again (it builds the program anew): sudo rm -rf '$PWD/build'" >&2
    exit 1
  fi
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVIK_TESTS=OFF -DNORVIK_BENCH=OFF >/dev/null
  cmake --build build --target norvik
}
if [ "${1:-}" = "--demo" ]; then
  shift
  if [ "$(id -u)" -eq 0 ]; then
    ./scripts/install-deps.sh --demo
    if [ -z "${SUDO_USER:-}" ] || [ "$SUDO_USER" = root ]; then
      echo "run.sh --demo: the demo runs as an ordinary user, not as root (an input method such as" >&2
      echo "mozc refuses root, and the program would use root's files). The packages are installed;" >&2
      echo "start it as an ordinary user now: ./scripts/run.sh --demo" >&2
      exit 1
    fi
    # sudo leaves out the session bus; the user's own (systemd's per-user
    # bus) is put back when it is there.
    uid=$(id -u "$SUDO_USER")
    session=()
    if [ -d "/run/user/$uid" ]; then
      session+=("XDG_RUNTIME_DIR=/run/user/$uid")
      [ -S "/run/user/$uid/bus" ] && session+=("DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/$uid/bus")
    fi
    echo "run.sh --demo: running the demo as $SUDO_USER. Started through sudo, it lacks your input" >&2
    echo "method's settings; for Japanese input start it as yourself: ./scripts/run.sh --demo" >&2
    exec runuser -u "$SUDO_USER" -- env "${session[@]}" "$PWD/scripts/run.sh" --demo "$@"
  fi
  ./scripts/install-deps.sh --demo
  build_program
  exec /usr/bin/python3 scripts/demo.py --program build/Norvik/norvik "$@"
fi
./scripts/install-deps.sh
build_program
cd build/Norvik
exec ./norvik "$@"
