#!/usr/bin/env bash
# Installs what the project needs and builds the Windows x64 executable build/local/bin/orvel-quint.exe.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset local
cmake --build --preset local
echo "Built: $(pwd)/build/local/bin/orvel-quint.exe"
