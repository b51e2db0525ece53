#!/bin/sh
# Takes a screenshot of each window of the program under a private X server
# (Xvfb + openbox) and saves them as PNG files in docs/screenshots/.
#
#   scripts/screenshots.sh [BUILD_DIR]      (default: build)
#
# Needs: xvfb openbox wmctrl xdotool x11-utils imagemagick fonts-ipafont.
# The program runs from a scratch copy of its folder, so no settings of a
# real installation are touched.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
case $BUILD in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac
OUT=$ROOT/docs/screenshots
EXE=$BUILD/Norvik/norvik
[ -x "$EXE" ] || { echo "no program at $EXE (build the target norvik first)" >&2; exit 1; }
mkdir -p "$OUT"

WORK=$(mktemp -d)
XPID= WMPID= APPPID=
cleanup() {
    [ -n "$APPPID" ] && kill "$APPPID" 2>/dev/null || true
    [ -n "$WMPID" ] && kill "$WMPID" 2>/dev/null || true
    [ -n "$XPID" ] && kill "$XPID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# A fresh program folder: the executable, the data folder with the lamps.
mkdir -p "$WORK/Norvik/★MailData"
cp "$EXE" "$WORK/Norvik/norvik"
cp "$ROOT/resources/program/★MailData/Red.gif" "$ROOT/resources/program/★MailData/Green.gif" "$WORK/Norvik/★MailData/"
printf '[EXEINI]\r\nNAME=\r\nNUMBER=1\r\n' > "$WORK/Norvik/★MailData/ini.ini"
python3 "$ROOT/scripts/sample_mail.py" "$WORK/Norvik/★MailData/zpxdata2.data"
# The files the second mail names.
mkdir -p "$WORK/Norvik/添付フォルダ"
printf 'pdf' > "$WORK/Norvik/添付フォルダ/見積書.pdf"
printf 'xlsx' > "$WORK/Norvik/添付フォルダ/価格表.xlsx"
# A few address records (184 bytes: name, CR LF, live flag, address).
python3 - "$WORK/Norvik/★MailData/zpxdata20.data" <<'PY'
import sys
def field(text, width):
    return text.encode("cp932").ljust(width, b" ")
with open(sys.argv[1], "wb") as f:
    for name, address in [("山田 太郎", "yamada@example.jp"), ("鈴木 花子", "suzuki@example.jp"),
                          ("佐藤商事 営業部", "eigyo@sato-shoji.example.jp")]:
        f.write(field(name, 90) + b"\r\n\x01\x00" + field(address, 90))
PY

# A free display number.
N=77
while [ -e "/tmp/.X$N-lock" ] || [ -e "/tmp/.X11-unix/X$N" ]; do N=$((N + 1)); done
export DISPLAY=:$N
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
XPID=$!
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
WMPID=$!
sleep 0.5

# No keyring here: the program keeps passwords for the run only.
unset DBUS_SESSION_BUS_ADDRESS
(cd "$WORK/Norvik" && exec ./norvik) >"$WORK/norvik.log" 2>&1 &
APPPID=$!

# wait_window TITLE: prints the window id once the window is mapped.
wait_window() {
    for _ in $(seq 100); do
        id=$(wmctrl -l | awk -v t="$1" '{ title = ""; for (i = 4; i <= NF; ++i) title = title (i > 4 ? " " : "") $i; if (title == t) { print $1; exit } }')
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        sleep 0.1
    done
    echo "window '$1' did not appear" >&2
    return 1
}

# shot ID NAME: the window with its frame.
shot() {
    sleep 0.5
    import -window "$1" -frame "$OUT/$2.png"
    echo "saved $OUT/$2.png"
}

MAIN=$(wait_window "ノルヴィク Ver 1.0")
SERVER=$(wait_window "サーバー設定")

# The two dialogs that the first start shows, one after the other (both
# centred): the account dialog opens when the server dialog closes.
xdotool windowactivate --sync "$SERVER"
shot "$SERVER" optionform
# An Outlook.com address: the Microsoft sign-in and its サインイン button.
xdotool key Tab Tab
xdotool type --delay 30 "hanako@outlook.jp"
shot "$SERVER" optionform-microsoft
wmctrl -i -c "$SERVER"
ACCOUNT=$(wait_window "ID,PASS")
xdotool windowactivate --sync "$ACCOUNT"
shot "$ACCOUNT" idpassform
wmctrl -i -c "$ACCOUNT"

# The main window in the green theme, then pink after a double-click on the
# phone (below the number keys, away from the picture keys).
xdotool windowactivate --sync "$MAIN"
shot "$MAIN" mainform-green
xdotool mousemove --window "$MAIN" 80 348 click --repeat 2 --delay 60 1
shot "$MAIN" mainform-pink

# The settings window from the 設定 key.
xdotool mousemove --window "$MAIN" 30 180 click 1
SETTINGS=$(wait_window "設定")
shot "$SETTINGS" setform
wmctrl -i -c "$SETTINGS"

# The received mail from the 見る key: as it opens, maximised, and with the
# hover help of the delete button (the explanation option is on).
xdotool windowactivate --sync "$MAIN"
xdotool mousemove --window "$MAIN" 126 155 click 1
RECEIVED=$(wait_window "着信履歴")
xdotool windowactivate --sync "$RECEIVED"
shot "$RECEIVED" tyakuform
xdotool mousemove --window "$RECEIVED" 40 52
sleep 0.3
xdotool mousemove --window "$RECEIVED" 45 54
shot "$RECEIVED" tyakuform-help
wmctrl -i -r "$RECEIVED" -b add,maximized_vert,maximized_horz
shot "$RECEIVED" tyakuform-maximised
wmctrl -i -r "$RECEIVED" -b remove,maximized_vert,maximized_horz
sleep 0.5

# A click on the second row, then 返事を書く: the reply window, filled.
xdotool windowactivate --sync "$RECEIVED"
# The second mail came with two files: the bar above the body names them.
xdotool mousemove --window "$RECEIVED" 100 144 click 1
shot "$RECEIVED" tyakuform-attachments
xdotool mousemove --window "$RECEIVED" 100 156 click 1
sleep 0.3
xdotool mousemove --window "$RECEIVED" 265 70 click 1
REPLY=$(wait_window "返事を書く")
shot "$REPLY" backform
wmctrl -i -c "$REPLY"
wmctrl -i -c "$RECEIVED"

# The address book from the アドレス key.
xdotool windowactivate --sync "$MAIN"
xdotool mousemove --window "$MAIN" 80 188 click 1
ADDRESSES=$(wait_window "アドレス帳")
shot "$ADDRESSES" friendform
wmctrl -i -c "$ADDRESSES"

# The compose window from the 書く key: as it opens (wide, the address
# panel), then with the held-mail buttons, narrowed, and the help of 送信.
xdotool windowactivate --sync "$MAIN"
xdotool mousemove --window "$MAIN" 22 148 click 1
COMPOSE=$(wait_window "新規作成")
xdotool windowactivate --sync "$COMPOSE"
shot "$COMPOSE" writeform-wide
xdotool mousemove --window "$COMPOSE" 370 106 click 1
sleep 0.3
xdotool mousemove --window "$COMPOSE" 256 74 click 1
sleep 0.3
xdotool mousemove --window "$COMPOSE" 48 74
sleep 0.3
xdotool mousemove --window "$COMPOSE" 50 76
shot "$COMPOSE" writeform
# Typed text, then the close box: the question whether to keep it. Esc goes
# back; with the text deleted, the window closes unasked.
xdotool mousemove --window "$COMPOSE" 300 300 click 1
xdotool type --delay 20 "Mitsumori no onegai"
wmctrl -i -c "$COMPOSE"
QUESTION=$(wait_window "確認")
shot "$QUESTION" writeform-close
xdotool windowactivate --sync "$QUESTION" key Escape
sleep 0.3
xdotool windowactivate --sync "$COMPOSE"
xdotool key --window "$COMPOSE" ctrl+a Delete
sleep 0.3
wmctrl -i -c "$COMPOSE"

# Close the main window the way its close box does: the program ends.
wmctrl -i -c "$MAIN"
for _ in $(seq 50); do kill -0 "$APPPID" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$APPPID" 2>/dev/null; then echo "the program did not end" >&2; exit 1; fi
APPPID=
echo "settings written at close:"
tr -d '\r' < "$WORK/Norvik/★MailData/ini.ini"
