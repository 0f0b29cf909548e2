#!/usr/bin/env bash
# The demo's install set ("run") brings only what building and running needs: no test tool, and
# above all no package that starts a system service (ser2net serves the machine's serial ports).
# The package tools are stand-ins that record what they are asked and install nothing.
set -euo pipefail
script=$1
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT

cat >"$fake/dpkg-query" <<'FAKE'
#!/bin/sh
# Nothing is installed.
exit 1
FAKE
cat >"$fake/apt-get" <<FAKE
#!/bin/sh
echo "\$*" >>"$fake/apt.log"
FAKE
chmod +x "$fake/dpkg-query" "$fake/apt-get"

PATH="$fake:$PATH" bash "$script" run >/dev/null

installed=$(grep -E '(^| )install ' "$fake/apt.log" || true)
[ -n "$installed" ] || { echo "FAIL: nothing was installed"; exit 1; }
for wanted in cmake qt6-base-dev fonts-liberation; do
  [[ " $installed " == *" $wanted "* ]] || { echo "FAIL: $wanted missing from: $installed"; exit 1; }
done
for unwanted in ser2net python3-serial python3-pyte libgtest-dev clang-format ansible-core; do
  if [[ " $installed " == *" $unwanted "* ]]; then
    echo "FAIL: the run set installs $unwanted: $installed"
    exit 1
  fi
done
echo "run set: $installed"
