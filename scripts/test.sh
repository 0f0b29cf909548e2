#!/usr/bin/env bash
# Installs what is missing, builds every program and test with warnings as errors, checks the
# formatting and the hardening of the programs, and runs the whole test suite headless. Each
# stage prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
stage_start=$SECONDS
stage() {
    if [[ -n ${stage_name:-} ]]; then
        echo "== ${stage_name}: $((SECONDS - stage_start)) s"
    fi
    stage_name=$1
    stage_start=$SECONDS
    echo "== $1"
}

stage "dependencies"
scripts/install-deps.sh test

stage "formatting"
git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror

stage "build"
cmake --preset ci
cmake --build --preset ci -j"$jobs"

stage "hardening"
scripts/check-hardening.sh build/ci

stage "tests"
ctest --preset ci -j"$jobs"

stage "done"
