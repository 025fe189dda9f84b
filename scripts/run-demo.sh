#!/usr/bin/env bash
# Shows the program at work: installs what it needs, builds the local edition, then (scripts/demo.py) starts a
# private Wine session and the local test platform and runs orvel-quint.exe on the stand-in WebView2 runtime's
# Chromium backend: first a PDF content link (player mode: the document under the watermark, with the print button),
# then init mode at the platform's start page (under the toolbar). Once each window is visible with its browser, a
# screenshot of the (virtual) display is saved and checked: the window's rectangle must not be blank and must show
# what a student sees there, or the demo fails. Screenshots: build/local/demo/player-pdf.png and init.png. The
# platform's request log is printed at the end.
#
# Usage: scripts/run-demo.sh [SECONDS]   how long each window stays open before it is closed (default 15)
# Needs root for port 443 of the loopback address the platform picks.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}

scripts/install-deps.sh
cmake --preset local
cmake --build --preset local

exec /usr/bin/python3 scripts/demo.py "$seconds"
