#!/usr/bin/env bash
# Installs what is missing, builds every program and test with warnings as errors, checks the
# formatting and runs the whole test suite headless.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

echo "== formatting"
git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror

echo "== build"
cmake --preset ci
cmake --build --preset ci -j"$(nproc)"

echo "== tests"
ctest --preset ci -j"$(nproc)"
