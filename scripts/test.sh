#!/usr/bin/env bash
# Installs what is missing, builds the local edition and runs every test: the unit tests under Wine through ctest,
# then the system tests (pytest with Debian's own python3, tests/system). The system suite's fixtures start a Wine
# session and the local test platform of their own; the ctest session stays up meanwhile for tests that run helpers
# through tests/wine/wine-run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
cmake --preset local
cmake --build --preset local

source tests/wine/session.sh
trap wine_session_stop EXIT
wine_session_start "$root/build/local/wine-session"

unit=0
ctest --preset local || unit=$?

# Debian's interpreter, which has python3-pytest, whatever python3 comes first on PATH. No test collected (exit
# code 5) is a failure too: the suite always holds the infrastructure's own tests.
system=0
/usr/bin/python3 -m pytest -q tests/system || system=$?

((unit == 0)) || echo "unit tests failed (ctest exit code $unit)" >&2
((system == 0)) || echo "system tests failed (pytest exit code $system)" >&2
((unit == 0 && system == 0))
