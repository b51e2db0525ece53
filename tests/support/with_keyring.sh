#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked
# gnome-keyring (Secret Service), with a throw-away HOME; both end with it.
exec dbus-run-session -- sh -c '
  export HOME=$(mktemp -d) XDG_RUNTIME_DIR=$(mktemp -d)
  trap "rm -rf \"$HOME\" \"$XDG_RUNTIME_DIR\"" EXIT
  eval "$(printf test-unlock | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
  export GNOME_KEYRING_CONTROL
  "$@"
  status=$?
  [ -n "$GNOME_KEYRING_PID" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null
  exit $status' sh "$@"
