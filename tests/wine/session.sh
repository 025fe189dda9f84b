# Sourced by the test scripts: a private Wine session for one test run.
#   wine_session_start DIR   Xvfb on a free display, a fresh prefix under DIR reporting Windows 10, one warm
#                            wineserver and Wine's desktop kept for the session's life (desktop_keeper.exe of the
#                            build, WINE_SESSION_HELPERS); exports DISPLAY, WINEPREFIX, HOME and the Wine settings.
#   wine_session_stop        ends the wineserver and Xvfb it started, by their pids.
# Wine's background services inherit the output of the first Wine command, so every Wine command here writes to a
# log file, never into a pipe.

WINE_BIN=/usr/lib/wine/wine64
WINESERVER_BIN=/usr/lib/wine/wineserver64
WINE_SESSION_HELPERS=${WINE_SESSION_HELPERS:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/local/tests}

wine_session_start() {
    local dir=$1
    rm -rf "$dir"
    mkdir -p "$dir/home"
    export WINEPREFIX="$dir/prefix" HOME="$dir/home" WINEARCH=win64 WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

    local fifo="$dir/display.fifo"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >"$dir/xvfb.log" 2>&1 &
    WINE_SESSION_XVFB_PID=$!
    local display
    read -r -t 20 display <"$fifo" || { echo "Xvfb did not start (see $dir/xvfb.log)" >&2; return 1; }
    rm -f "$fifo"
    export DISPLAY=":$display"

    # The server lives in the prefix's folder: started before that exists, it would end at once and every Wine
    # start after an idle moment would be a cold one.
    mkdir -p "$WINEPREFIX"
    "$WINESERVER_BIN" -f -p >"$dir/wineserver.log" 2>&1 &
    WINE_SESSION_SERVER_PID=$!
    "$WINE_BIN" wineboot -i >"$dir/wineboot.log" 2>&1 || { echo "wineboot failed (see $dir/wineboot.log)" >&2; return 1; }
    "$WINE_BIN" winecfg /v win10 >>"$dir/wineboot.log" 2>&1
    # Without a window manager, every hidden or closed window of a managed X11 window costs a 2 s wait for a
    # withdrawn state that never comes (also at the exit of every program that showed a window).
    "$WINE_BIN" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$dir/wineboot.log" 2>&1
    # A bare prefix has no font with Arabic letters behind "Segoe UI", so screenshots would show boxes.
    "$WINE_BIN" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Segoe UI' /d 'DejaVu Sans' /f \
        >>"$dir/wineboot.log" 2>&1
    if [[ -x "$WINE_SESSION_HELPERS/desktop_keeper.exe" ]]; then
        "$WINE_BIN" "$WINE_SESSION_HELPERS/desktop_keeper.exe" >"$dir/desktop_keeper.log" 2>&1 &
        WINE_SESSION_KEEPER_PID=$!
    else
        echo "no $WINE_SESSION_HELPERS/desktop_keeper.exe: Wine's desktop ends whenever the session idles" >&2
    fi
    kill -0 "$WINE_SESSION_SERVER_PID" 2>/dev/null ||
        { echo "the session's wineserver ended during the set-up (see $dir/wineserver.log)" >&2; return 1; }
    echo "Wine session: DISPLAY=$DISPLAY WINEPREFIX=$WINEPREFIX"
}

# Runs from an EXIT trap under `set -e`: a server that has already gone after -k, or the status of a killed child,
# must not turn a passing run into a failure, hence the `|| true`.
wine_session_stop() {
    if [[ -n "${WINE_SESSION_SERVER_PID:-}" ]]; then
        WINEPREFIX="$WINEPREFIX" "$WINESERVER_BIN" -k >/dev/null 2>&1 || true
        kill "$WINE_SESSION_SERVER_PID" 2>/dev/null || true
        wait "$WINE_SESSION_SERVER_PID" 2>/dev/null || true
        WINE_SESSION_SERVER_PID=
    fi
    if [[ -n "${WINE_SESSION_KEEPER_PID:-}" ]]; then
        kill "$WINE_SESSION_KEEPER_PID" 2>/dev/null || true  # gone with the server already, normally
        wait "$WINE_SESSION_KEEPER_PID" 2>/dev/null || true
        WINE_SESSION_KEEPER_PID=
    fi
    if [[ -n "${WINE_SESSION_XVFB_PID:-}" ]]; then
        kill "$WINE_SESSION_XVFB_PID" 2>/dev/null || true
        wait "$WINE_SESSION_XVFB_PID" 2>/dev/null || true
        WINE_SESSION_XVFB_PID=
    fi
}
