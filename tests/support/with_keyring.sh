#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked
# gnome-keyring (Secret Service), with a throw-away HOME; both end with it.
# With --no-login-keyring first, the daemon starts without unlocking: there
# is no login keyring, and making one needs a prompt that can not be shown,
# as on a desktop whose user cancels the keyring's prompt.
NORVIK_LOGIN_KEYRING=1
if [ "$1" = --no-login-keyring ]; then
  NORVIK_LOGIN_KEYRING=
  shift
fi
export NORVIK_LOGIN_KEYRING
exec dbus-run-session -- sh -c '
  export HOME=$(mktemp -d) XDG_RUNTIME_DIR=$(mktemp -d)
  trap "rm -rf \"$HOME\" \"$XDG_RUNTIME_DIR\"" EXIT
  if [ -n "$NORVIK_LOGIN_KEYRING" ]; then
    eval "$(printf test-unlock | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
  else
    eval "$(DISPLAY= WAYLAND_DISPLAY= gnome-keyring-daemon --components=secrets --daemonize </dev/null)"
  fi
  export GNOME_KEYRING_CONTROL
  "$@"
  status=$?
  [ -n "$GNOME_KEYRING_PID" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null
  exit $status' sh "$@"
