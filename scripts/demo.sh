#!/usr/bin/env bash
# Builds one program and runs it against the printer simulator, which stands as its COM1.
#   scripts/demo.sh [le-he|lp|eth-e] [simulator options...]
# Type "off", "on", "status" or "quit" in this terminal to work the simulated printer; press
# "Atualizar" to watch a whole update; closing the window ends the demo. With no display and no
# terminal it drives one update by itself and prints where the screenshots of each stage are.
set -euo pipefail
cd "$(dirname "$0")/.."

variant=${1:-le-he}
[ $# -gt 0 ] && shift
# A printer of the program's own model, one version behind the one the program installs.
case "$variant" in
  le-he) printer=(--model 10078 --firmware-version 01.20.00 --updated-version 01.21.04) ;;
  lp)    printer=(--model 10073 --firmware-version 02.51.00 --updated-version 02.52.00) ;;
  eth-e) printer=(--model 10077 --firmware-version 02.59.00 --updated-version 02.60.04) ;;
  *) echo "usage: $0 [le-he|lp|eth-e] [simulator options...]" >&2; exit 2 ;;
esac

# Only what building and running needs: the test tools (ser2net among them) stay off this machine.
scripts/install-deps.sh run
# A newer compiler's new warnings must not stop a demo, so this build keeps them as warnings.
cmake --preset demo >/dev/null
cmake --build --preset demo -j"$(nproc)" --target "brenvo-$variant" kq330-sim

# Nobody to press "Atualizar" and no screen to watch: carry out one whole update on a virtual
# display as a technician would, keep a screenshot of each stage, and succeed only when the
# simulated printer checked the image it received.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ ! -t 0 ]; then
  echo "No display and nobody at the keyboard: driving one whole update on a virtual display."
  exec scripts/drive-update.sh "build/demo/apps/brenvo-$variant" -- "${printer[@]}" "$@"
fi

# A ports directory of the demo's own, so the technician's real ports stay untouched.
demo=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$demo"
}
trap cleanup EXIT
mkdir -p "$demo/config/brenvo/ports"
mkfifo "$demo/sim.out"

# The simulator reads this terminal for on/off; its first line is the address to use.
exec 3<&0
build/demo/tools/kq330-sim/kq330-sim "${printer[@]}" "$@" --log "$demo/frames.log" \
  <&3 >"$demo/sim.out" &
sim_pid=$!
exec 4<"$demo/sim.out"
read -r url <&4
cat <&4 &
echo "$url" >"$demo/config/brenvo/ports/com1"
echo "COM1 is the simulated printer at $url. Type off, on, status or quit here."

program=("build/demo/apps/brenvo-$variant")
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running on a virtual one (xvfb-run)."
  program=(xvfb-run -a -s "-screen 0 1024x768x24" "${program[@]}")
fi
XDG_CONFIG_HOME="$demo/config" "${program[@]}"
