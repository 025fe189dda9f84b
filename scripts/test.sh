#!/usr/bin/env bash
# Builds the local edition and runs every test: the unit tests under Wine through ctest, then the system tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

cmake --preset local
cmake --build --preset local

source tests/wine/session.sh
trap wine_session_stop EXIT
wine_session_start "$root/build/local/wine-session"

ctest --preset local

# Debian's interpreter, which has python3-pytest, whatever python3 comes first on PATH.
/usr/bin/python3 -m pytest -q tests/system
