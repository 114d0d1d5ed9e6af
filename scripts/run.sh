#!/usr/bin/env bash
# Installs what is needed, builds the program folder (without the test suite) and starts Dravel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAVEL_BUILD_TESTS=OFF
cmake --build build
exec build/app/Dravel "$@"
