#!/usr/bin/env bash
# Installs the program the two ways a user can, and starts what was installed
# under Xvfb in a fresh home:
#
#   check_package.sh BUILD_DIR
#
# 1. `cmake --install` into a scratch prefix: the executable, the template
#    of the program folder, the menu entry and the icons are in place, the
#    menu entry is valid, and the installed program lays out the user's
#    folder ($XDG_DATA_HOME/Norvik) at its first start and leaves the user's
#    files alone at the next.
# 2. The Debian package made by CPack: its control data names the libraries
#    the program needs, its contents are the files above, and it installs
#    with apt on a clean Debian 12 (a minimal debootstrap chroot, kept in
#    /var/tmp between runs and copied for each run), where the installed
#    program starts in a fresh home, shows its main window and lays out the
#    user's folder.
#
# Needs xvfb, xdotool and desktop-file-utils; step 2's install on a clean
# Debian 12 also needs root, debootstrap and Debian's package mirror. Run by
# an ordinary user, the checks before that install run and the test then
# ends as skipped (exit code 77, CTest's SKIP_RETURN_CODE) with a line
# saying why.
set -euo pipefail

BUILD=$(cd "$1" && pwd)
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d /var/tmp/norvik-install.XXXXXX)
BASE=/var/tmp/norvik-chroot-bookworm
CHROOT=$WORK/chroot
XPID=

fail() { echo "FAIL: $*" >&2; exit 1; }
cleanup() {
    set +e
    if [ -d "$CHROOT/proc" ] && mountpoint -q "$CHROOT/proc"; then
        # Anything still running inside the chroot goes first.
        for p in /proc/[0-9]*; do
            [ "$(readlink "$p/root" 2>/dev/null)" = "$CHROOT" ] && kill -KILL "${p#/proc/}" 2>/dev/null
        done
        umount -l "$CHROOT/proc"
    fi
    [ -n "$XPID" ] && kill "$XPID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

# A private X server (clients in the chroot reach it through its abstract
# socket, which a chroot does not hide).
N=93
while [ -e "/tmp/.X$N-lock" ] || [ -e "/tmp/.X11-unix/X$N" ]; do N=$((N + 1)); done
Xvfb ":$N" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
XPID=$!
export DISPLAY=:$N
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# Waits up to 30 s for the main window. xdotool gives up on an X error when
# a window it looks at goes away meanwhile (a dialog the program closes at
# start), so each look is tried again until the deadline.
wait_main_window() {
    local deadline=$((SECONDS + 30))
    while [ "$SECONDS" -lt "$deadline" ]; do
        [ -n "$(xdotool search --name " Ver 1\.0$" 2>/dev/null)" ] && return 0
        sleep 0.2
    done
    return 1
}

# Starts an installed program (ROOT_DIR is "/" or the chroot) in a fresh
# home, waits for its main window, closes it as a logout does (SIGTERM),
# and checks the user's folder. Prints the home's path.
first_start() { # ROOT_DIR EXE
    local root=$1 exe=$2 home pid
    home=$(mktemp -d "$root/tmp/home.XXXXXX")
    local inner=${home#"$root"}
    [ "$root" = / ] && inner=$home
    if [ "$root" = / ]; then
        env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$inner" "$exe" >"$WORK/run.log" 2>&1 &
    else
        env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$inner" /usr/sbin/chroot "$root" "$exe" >"$WORK/run.log" 2>&1 &
    fi
    pid=$!
    wait_main_window ||
        { cat "$WORK/run.log" >&2; fail "no main window from $exe"; }
    local user=$home/.local/share/Norvik
    for f in "★MailData/Red.gif" "★MailData/Green.gif" "顔文字データ/Kao1.txt"; do
        [ -f "$user/$f" ] || fail "$user/$f not laid out"
    done
    [ "$(stat -c %a "$user")" = 700 ] || fail "$user is not private"
    kill -TERM "$pid"
    wait "$pid" || { cat "$WORK/run.log" >&2; fail "$exe did not end cleanly on SIGTERM"; }
    [ -f "$user/★MailData/ini.ini" ] || fail "the settings were not written into $user"
    echo "$home"
}

echo "== cmake --install into a scratch prefix"
PREFIX=$WORK/prefix
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
for f in bin/norvik share/norvik/program/★MailData/Red.gif share/norvik/program/★MailData/Green.gif \
         share/norvik/program/顔文字データ/Kao1.txt share/applications/norvik.desktop \
         share/icons/hicolor/48x48/apps/norvik.png share/icons/hicolor/256x256/apps/norvik.png; do
    [ -f "$PREFIX/$f" ] || fail "cmake --install left out $f"
done
desktop-file-validate "$PREFIX/share/applications/norvik.desktop" || fail "the menu entry is not valid"
home=$(first_start / "$PREFIX/bin/norvik")
# The second start keeps what the user changed.
printf '(^o^)\r\n' >"$home/.local/share/Norvik/顔文字データ/Kao1.txt"
env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$home" "$PREFIX/bin/norvik" >/dev/null 2>&1 &
pid=$!
wait_main_window || fail "no main window at the second start"
kill -TERM "$pid"; wait "$pid" || true
[ "$(cat "$home/.local/share/Norvik/顔文字データ/Kao1.txt")" = "$(printf '(^o^)\r')" ] ||
    fail "the second start overwrote the user's emoticon list"
[ ! -e "$PREFIX/share/norvik/program/★MailData/ini.ini" ] || fail "the program wrote into its installed template"
rm -rf "$home"
echo "ok"

echo "== the Debian package"
(cd "$BUILD" && cpack -G DEB -B "$WORK/pkg" >/dev/null)
DEB=$(ls "$WORK"/pkg/norvik_*.deb)
info=$(dpkg-deb --info "$DEB")
depends=$(dpkg-deb --field "$DEB" Depends)
for lib in libqt6widgets6 libqt6gui6 libqt6network6 libqt6printsupport6 libqt6keychain1 libgmime-3.0-0 \
           libssl3 fonts-ipafont-gothic qt6-translations-l10n xdg-utils; do
    grep -q "\b$lib\b" <<<"$depends" || fail "the package does not depend on $lib: $depends"
done
grep -q "\bfcitx5-frontend-qt6\b" <<<"$(dpkg-deb --field "$DEB" Recommends)" ||
    fail "the package does not recommend the fcitx5 plug-in for Qt 6"
[ "$(dpkg-deb --field "$DEB" Section)" = mail ] || fail "section: $info"
contents=$(dpkg-deb --contents "$DEB" | awk '{print $6}')
for f in ./usr/bin/norvik ./usr/share/applications/norvik.desktop ./usr/share/icons/hicolor/48x48/apps/norvik.png \
         ./usr/share/norvik/program/★MailData/Red.gif ./usr/share/norvik/program/顔文字データ/Kao1.txt; do
    grep -qxF "$f" <<<"$contents" || fail "the package lacks $f"
done
echo "ok: $(basename "$DEB"), Depends: $depends"

echo "== installing the package on a clean Debian 12 (chroot)"
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: needs root (debootstrap chroot)"
    exit 77
fi
# The Debian archive this machine's apt uses (first non-security source).
MIRROR=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk '/^deb / {print $2} /^URIs:/ {print $2}' | grep -v security | head -n 1) || true
MIRROR=${MIRROR:-http://deb.debian.org/debian}
if [ ! -d "$BASE" ]; then
    rm -rf "$BASE.new"
    debootstrap --variant=minbase bookworm "$BASE.new" "$MIRROR" >"$WORK/debootstrap.log" 2>&1 ||
        { tail -20 "$WORK/debootstrap.log" >&2; fail "debootstrap failed"; }
    mv "$BASE.new" "$BASE"
fi
cp -a "$BASE" "$CHROOT"
cp /etc/resolv.conf "$CHROOT/etc/resolv.conf"
# apt in the chroot is set up as this machine's (proxies, archive snapshots).
cp -a /etc/apt/apt.conf.d/. "$CHROOT/etc/apt/apt.conf.d/"
printf '#!/bin/sh\nexit 101\n' >"$CHROOT/usr/sbin/policy-rc.d"
chmod +x "$CHROOT/usr/sbin/policy-rc.d"
mount -t proc proc "$CHROOT/proc"
cp "$DEB" "$CHROOT/tmp/"
chroot "$CHROOT" env DEBIAN_FRONTEND=noninteractive sh -c \
    "apt-get update -qq && apt-get install -y -qq --no-install-recommends /tmp/$(basename "$DEB")" >"$WORK/apt.log" 2>&1 ||
    { tail -30 "$WORK/apt.log" >&2; fail "the package did not install"; }
chroot "$CHROOT" norvik --version | grep -q "^Norvik " || fail "norvik --version"
[ -f "$CHROOT/usr/share/applications/norvik.desktop" ] || fail "no menu entry after installing"
# Attachments and the attachment folder open through xdg-open.
[ -x "$CHROOT/usr/bin/xdg-open" ] || fail "no xdg-open after installing (xdg-utils)"
first_start "$CHROOT" /usr/bin/norvik >/dev/null
echo "ok: installed with its dependencies and started in a fresh home"
