#!/usr/bin/env bash
# Installs what is needed, builds everything with the tests and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-tests -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAVEL_BUILD_TESTS=ON "$@"
cmake --build build-tests
ctest --test-dir build-tests --output-on-failure -j "$(nproc)"
