#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (as root, or through sudo).
set -euo pipefail
packages=(
    cmake make python3 openssl
    g++-mingw-w64-x86-64-posix          # the Windows x64 cross compiler, POSIX threads
    nlohmann-json3-dev googletest       # JSON header library; GoogleTest sources
    wine64 xvfb fonts-wine fonts-liberation fonts-dejavu-core   # DejaVu stands in for "Segoe UI" (Arabic)
    libnss-wrapper python3-pytest       # test host names; the system tests
    python3-pytest-timeout              # a hanging system test fails instead of holding up the run
    x11-apps imagemagick                # screenshots of the test display
    xdotool                             # real clicks and typing on the test display (Chromium backend tests)
    chromium                            # a real browser for the page scripts (driven by playwright-core)
    fonts-noto-color-emoji fonts-symbola   # the toolbar's and the print button's symbols in Chromium's pages
    xdotool                             # real mouse input on the test display (dragging the splash)
    osslsigncode                        # Authenticode signatures of the test platform's runtime installer
    cups printer-driver-cups-pdf        # real printers for the printing tests (a private cupsd of the test session)
    poppler-utils tesseract-ocr tesseract-ocr-eng   # reading back what cups-pdf printed (its PDF keeps no text)
)
# Node.js and npm run the browser tests; the machine image brings them, Debian's packages stand in where it does not.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    [[ $(id -u) -eq 0 ]] || sudo=sudo
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -q
    $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
