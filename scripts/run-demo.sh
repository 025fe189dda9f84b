#!/usr/bin/env bash
# Shows the program at work: installs what it needs, builds the local edition, starts a private Wine session and the
# local test platform, and opens a demo content link (player mode) with orvel-quint.exe. The platform prints every
# request it receives. Once the player window is visible, a screenshot of the (virtual) display is saved and checked:
# the window's rectangle on it must not be blank, or the demo fails.
#
# Usage: scripts/run-demo.sh [SECONDS]   how long the player window stays open before it is closed (default 15)
# Needs root for port 443 of the loopback address the platform picks.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-15}
demo=$root/build/local/demo

scripts/install-deps.sh
cmake --preset local
cmake --build --preset local

rm -rf "$demo"
mkdir -p "$demo"
source tests/wine/session.sh

platform_pid=
stop_all() {
    if [[ -n "$platform_pid" ]]; then
        kill "$platform_pid" 2>/dev/null || true
        wait "$platform_pid" 2>/dev/null || true
        platform_pid=
    fi
    wine_session_stop
}
trap stop_all EXIT

wine_session_start "$demo/wine-session"

/usr/bin/python3 tests/platform/server.py --pki "$demo/pki" --hosts-file "$demo/hosts" >"$demo/platform.log" 2>&1 &
platform_pid=$!
for _ in $(seq 100); do
    [[ -s "$demo/hosts" ]] && break
    kill -0 "$platform_pid" 2>/dev/null || { cat "$demo/platform.log" >&2; exit 1; }
    sleep 0.1
done
[[ -s "$demo/hosts" ]] || { echo "the test platform did not start (see $demo/platform.log)" >&2; exit 1; }
head -1 "$demo/platform.log"

tests_bin=$root/build/local/tests
"$WINE_BIN" "$tests_bin/add_root_cert.exe" "$demo/pki/root-ca.der" >"$demo/add_root_cert.log" 2>&1 ||
    { cat "$demo/add_root_cert.log" >&2; exit 1; }
export LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libnss_wrapper.so NSS_WRAPPER_HOSTS=$demo/hosts

link=$(cd tests/system && /usr/bin/python3 -c \
    'import links; print(links.link("demo-access-token", "48213", "https://orvel-quint.kembra-net.test"))')
echo "Opening the demo link: ${link:0:60}..."
"$WINE_BIN" build/local/bin/orvel-quint.exe "$link" >"$demo/orvel-quint.log" 2>&1 &
program_pid=$!

probe() { "$WINE_BIN" "$tests_bin/window_probe.exe" "$@"; }

# The visible player window as "hwnd left top right bottom", or nothing.
player_window() {
    probe list orvel-quint.exe >"$demo/windows.json" 2>&1 || return 0
    /usr/bin/python3 -c 'import json, sys
for w in json.load(open(sys.argv[1])):
    if w["visible"] and w["class"] == "MR Orvel QuintWindow":
        print(w["hwnd"], *w["rect"]); break' "$demo/windows.json" 2>/dev/null || true
}

# "blank" when the rectangle of the screenshot holds one colour only (black, as an X window that never came).
rectangle_state() {
    local left=$2 top=$3 right=$4 bottom=$5
    local spread
    spread=$(/usr/bin/convert "$1" -crop "$((right - left))x$((bottom - top))+$left+$top" +repage \
        -format '%[fx:standard_deviation]' info:)
    /usr/bin/python3 -c 'import sys; print("blank" if float(sys.argv[1]) == 0 else "shown")' "$spread"
}

fail() {
    echo "FAILED: $*" >&2
    kill "$program_pid" 2>/dev/null || true
    exit 1
}

window=
for _ in $(seq 600); do
    kill -0 "$program_pid" 2>/dev/null || fail "orvel-quint.exe ended before its player window showed (see $demo)"
    window=$(player_window)
    [[ -n "$window" ]] && break
    sleep 0.1
done
[[ -n "$window" ]] || fail "no visible player window of orvel-quint.exe after 60 s (see $demo/windows.json)"
read -r hwnd left top right bottom <<<"$window"
echo "Player window $hwnd at $left,$top-$right,$bottom"

# The window may still be painting its first frame: a few tries before it counts as blank.
state=blank
for _ in $(seq 20); do
    xwd -root -silent -display "$DISPLAY" | /usr/bin/convert xwd:- "png:$demo/screen.png"
    state=$(rectangle_state "$demo/screen.png" "$left" "$top" "$right" "$bottom")
    [[ "$state" == shown ]] && break
    sleep 0.25
done
echo "Screenshot: $demo/screen.png"
[[ "$state" == shown ]] ||
    fail "the player window's rectangle is blank on the screenshot: the window is not on the X display"

# Looked at: it stays open for the time asked, then it is closed as a student would.
waited=0
while kill -0 "$program_pid" 2>/dev/null && ((waited < seconds * 10)); do
    sleep 0.1
    waited=$((waited + 1))
done
if kill -0 "$program_pid" 2>/dev/null; then
    probe close "$hwnd" >/dev/null 2>&1 || true
    for _ in $(seq 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$program_pid" 2>/dev/null || true
fi
code=0
wait "$program_pid" || code=$?
echo "orvel-quint.exe ended with exit code $code"
echo "Requests the test platform received:"
tail -n +2 "$demo/platform.log" | sed 's/^/  /'
[[ $(wc -l <"$demo/platform.log") -gt 1 ]] || echo "  (none)"
((code == 0)) || { echo "FAILED: orvel-quint.exe ended with exit code $code (see $demo/orvel-quint.log)" >&2; exit 1; }
