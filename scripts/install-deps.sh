#!/usr/bin/env bash
# Installs, from Debian 12's archive, whatever is missing of one set of tools:
#   scripts/install-deps.sh run    building and running the programs (what the demo needs)
#   scripts/install-deps.sh test   that, and the test, benchmark and formatting tools
#   scripts/install-deps.sh package  that of run, and what scripts/package-test.sh uses
# Safe to run again: packages already present are not touched, and nothing is fetched then.
#
# A package that starts a service when it is installed (ser2net serves the machine's serial
# ports on localhost) is installed with service starts refused, and its new service is left
# stopped and disabled: the tests start their own ser2net with their own configuration.
set -euo pipefail

run_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev          # Qt 6 Core, Gui and Widgets (and the X11 platform plugin)
  fonts-liberation      # metric twins of the fonts the window was laid out with
  xvfb xauth            # a display for the demo on machines without one
  xdotool imagemagick   # the demo's hands and camera there: clicks, keys and screenshots
)
test_packages=(
  qt6-qpa-plugins       # the offscreen platform that headless tests use
  libgtest-dev libgmock-dev libbenchmark-dev
  gnuplot-nox           # bench/run.sh draws the transfer plot with it
  clang-format
  python3-serial ser2net  # independent network serial servers the tests talk to
  python3-pyte          # a terminal emulator: tests judge the screen a person would see
  dbus-daemon           # a private bus with stand-ins for logind and UPower
  clang libclang-rt-14-dev  # libFuzzer and its sanitizer runtimes, for the fuzz stage
  desktop-file-utils    # desktop-file-validate checks the desktop entries
  groff-base            # formats the manual pages, to check them
  ansible-core          # runs contrib/ansible's playbook against two shops on this machine
  bash-completion       # loads the programs' completions, which the tests run in bash
)
package_packages=(
  dpkg-dev              # dpkg-shlibdeps, which finds the packages' library dependencies
  appstream             # appstreamcli checks the metainfo, desktop entries and icons
  lintian               # Debian's own checks of the packages
  desktop-file-utils    # desktop-file-validate checks the installed desktop entries
  x11-utils imagemagick # xwininfo finds the window under Xvfb, xprop reads its icon, import
                        # takes its screenshot
  python3               # asks the window to close, as a window manager would, and runs the
                        # completion's test
  bash-completion       # loads the installed completions, as a technician's shell does
)
# Packages above whose installation starts a service of the same name.
service_packages=(ser2net)

case "${1:-run}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
  *) echo "usage: $0 [run|test|package]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# The services this installation brings. Their packages are missing, so none of them runs now.
new_services=()
for s in "${service_packages[@]}"; do
  if [[ " ${missing[*]} " == *" $s "* ]]; then
    new_services+=("$s")
  fi
done

# Refuse every service start during the installation (Debian's policy-rc.d convention), unless
# the machine already has a policy of its own, which is then left to decide.
policy=/usr/sbin/policy-rc.d
own_policy=no
if [ ${#new_services[@]} -gt 0 ] && [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# Written by brenvo install-deps.sh while it installs packages.\nexit 101\n' |
    "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  own_policy=yes
fi
remove_policy() {
  if [ "$own_policy" = yes ]; then
    "${sudo_cmd[@]}" rm -f "$policy"
    own_policy=no
  fi
}
trap remove_policy EXIT

echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
remove_policy

for s in "${new_services[@]}"; do
  if [ -d /run/systemd/system ]; then
    "${sudo_cmd[@]}" systemctl disable --now --quiet "$s" 2>/dev/null || true
  elif [ -x "/etc/init.d/$s" ]; then
    # Without systemd the refused start has left it stopped; keep it from starting at boot.
    "${sudo_cmd[@]}" update-rc.d "$s" disable >/dev/null 2>&1 || true
  fi
  echo "Installed $s with its system service stopped and disabled; the tests start their own."
done
