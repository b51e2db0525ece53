#!/usr/bin/env bash
# Installs the Debian 12 packages Norvik needs to build, run and test.
# Quick and silent when everything is already there.
#
#   install-deps.sh           to build and run the program
#   install-deps.sh --demo    and to run the demo (./scripts/run.sh --demo)
#   install-deps.sh --test    and to run every test (the demo's packages included)
#
# Run as an ordinary user it asks for sudo only when a package is missing.
set -euo pipefail

# xdg-utils: attachments and the attachment folder open through xdg-open.
# libsqlite3-dev: the search index of the received mail (SQLite's FTS5).
runtime=(qt6-base-dev libgmime-3.0-dev libssl-dev qtkeychain-qt6-dev libsqlite3-dev
         fonts-ipafont qt6-translations-l10n xdg-utils cmake ninja-build g++ pkg-config dpkg-dev)
# The demo (./scripts/run.sh --demo): a private POP3 server and an SMTP sink.
demo=(python3 dovecot-pop3d python3-aiosmtpd)
# The keyring tests run a private D-Bus session with a gnome-keyring; the
# demo's test types Japanese through fcitx5 with mozc. The end-to-end check
# of 着信履歴 reads its boxes over AT-SPI (Python through gi).
testing=("${demo[@]}" dbus gnome-keyring fcitx5 fcitx5-mozc fcitx5-frontend-qt6 libgtest-dev clang clang-format libclang-rt-14-dev openssl libsecret-tools mpop
         xvfb xauth openbox wmctrl xdotool x11-utils imagemagick poppler-utils
         desktop-file-utils debootstrap at-spi2-core gir1.2-atspi-2.0 python3-gi libxtst6)

want=("${runtime[@]}")
case "${1:-}" in
  --test) want+=("${testing[@]}") ;;
  --demo) want+=("${demo[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root (for example: su -c './scripts/install-deps.sh ${1:-}')." >&2
    exit 1
  fi
  echo "Installing the missing packages through sudo: ${missing[*]}" >&2
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# Servers are only started by the test suite; keep the packages from starting system services.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
