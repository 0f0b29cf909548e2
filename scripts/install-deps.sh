#!/usr/bin/env bash
# Installs, from Debian 12's archive, whatever of the build, test and demo tools is missing.
# Safe to run again: packages already present are not touched, and nothing is fetched then.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev          # Qt 6 Widgets, Network and Test
  qt6-qpa-plugins       # the offscreen platform that headless tests use
  fonts-liberation      # metric twins of the fonts the window was laid out with
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-format
  python3-serial ser2net  # independent network serial servers the tests talk to
  xvfb xauth            # a display for the demo on machines without one
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
