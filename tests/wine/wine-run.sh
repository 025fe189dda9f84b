#!/usr/bin/env bash
# Runs one Windows executable under Wine: ctest's emulator for the cross-built tests. The Wine session (display,
# prefix, warm wineserver) is prepared by tests/wine/session.sh; without one this falls back to a private prefix of
# its own, which works but starts Wine cold every time.
set -u
if [[ -z "${WINEPREFIX:-}" ]]; then
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    export WINEPREFIX="$here/../../build/wine-fallback/prefix" HOME="$here/../../build/wine-fallback/home"
    mkdir -p "$HOME"
fi
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
exec /usr/lib/wine/wine64 "$@"
