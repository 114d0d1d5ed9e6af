#!/usr/bin/env bash
# Installs what is needed, then builds and runs the whole suite twice: the normal build (build-tests),
# and the address- and undefined-behaviour-sanitizer build made with clang (build-sanitize), which
# also builds the fuzz targets and runs a short run of each. Warnings are errors, and a source that
# clang-format would change fails the suite (format_check). Extra arguments go to both configure steps.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake -S . -B build-tests -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAVEL_BUILD_TESTS=ON -DDRAVEL_WERROR=ON "$@"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAVEL_BUILD_TESTS=ON -DDRAVEL_WERROR=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DDRAVEL_SANITIZE=ON -DDRAVEL_BUILD_FUZZ=ON "$@"
cmake --build build-tests
cmake --build build-sanitize

# One suite after the other: both use the ports of 1030-1230. Both run even when the first fails.
status=0
ctest --test-dir build-tests --output-on-failure -j "$(nproc)" || status=1
ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)" || status=1
exit "$status"
