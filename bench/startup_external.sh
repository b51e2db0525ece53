#!/bin/sh
# Start-up as a user sees it: from starting the program to its main window
# on screen, and from asking it to close to the process having ended, under
# Xvfb with openbox, over several runs; with an empty data folder and with a
# received-mail file of 10,000 records.
#
#   bench/startup_external.sh [BUILD_DIR] [RUNS]      (default: build, 5)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
RUNS=${2:-5}
EXE=$BUILD/Norvik/norvik
[ -x "$EXE" ] || { echo "build the target norvik first" >&2; exit 1; }
WORK=$(mktemp -d)
XPID= WMPID=
cleanup() {
    [ -n "$WMPID" ] && kill "$WMPID" 2>/dev/null || true
    [ -n "$XPID" ] && kill "$XPID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM
N=90
while [ -e "/tmp/.X$N-lock" ]; do N=$((N + 1)); done
export DISPLAY=:$N
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 & XPID=$!
sleep 1
openbox >/dev/null 2>&1 & WMPID=$!
sleep 1

ms() { date +%s%3N; }
for records in 0 10000; do
    rm -rf "$WORK/Norvik"
    mkdir -p "$WORK/Norvik/★MailData"
    cp "$EXE" "$WORK/Norvik/"
    cp "$BUILD/Norvik/★MailData/"*.gif "$WORK/Norvik/★MailData/"
    # Complete settings, so that no dialog opens at start.
    printf '[EXEINI]\r\nNAME=\r\nNUMBER6=1\r\n' > "$WORK/Norvik/★MailData/ini.ini"
    printf '[EXEINI]\r\nNAME=bench\r\n' > "$WORK/Norvik/★MailData/iniIdPass.ini"
    printf 'SMTP=127.0.0.1\r\nPOP3=127.0.0.1\r\nMAIL=a@example.jp\r\nAPOP=0\r\n' > "$WORK/Norvik/zorpex.ini"
    [ "$records" -gt 0 ] && head -c $((records * 32284)) /dev/zero > "$WORK/Norvik/★MailData/zpxdata2.data"
    echo "received-mail file of $records records:"
    run=1
    while [ $run -le "$RUNS" ]; do
        t0=$(ms)
        (cd "$WORK/Norvik" && XDG_RUNTIME_DIR=$WORK exec ./norvik) & pid=$!
        # Poll every few milliseconds (xdotool's own --sync waits in 0.5 s steps).
        until xdotool search --onlyvisible --name "ノルヴィク Ver 1.0" >/dev/null 2>&1; do sleep 0.005; done
        t1=$(ms)
        sleep 0.5
        rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
        t2=$(ms)
        wmctrl -c "ノルヴィク Ver 1.0"
        wait $pid || true
        t3=$(ms)
        echo "  run $run: on screen after $((t1 - t0)) ms, closed in $((t3 - t2)) ms, RSS ${rss} kB"
        run=$((run + 1))
    done
done
