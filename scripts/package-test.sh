#!/usr/bin/env bash
# Builds the Debian packages, checks them with lintian (no error, no warning), and tries each on
# this machine as a technician would get it: installs it with apt, starts the program from its
# installed path under Xvfb against the installed printer simulator, waits for its window, checks
# that the window carries the program's icon, takes a screenshot, closes the window as a desktop
# would and expects a clean exit, and runs its installed bash completion in bash; then removes the packages, and whatever they brought, so the
# machine is left as it was. Needs root (or sudo) for apt.
#
#   scripts/package-test.sh            screenshots go to build/package/screenshots/
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# Inside Xvfb: one program against one simulated printer.
#   package-test.sh window PROGRAM MODEL CAPTION SCREENSHOT
if [ "${1:-}" = window ]; then
  program=$2 model=$3 caption=$4 shot=$5
  work=$(mktemp -d)
  sim_pid=
  app_pid=
  finish() {
    [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
    [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
  }
  trap finish EXIT

  # The simulator keeps reading commands from its standard input; a pipe that stays open lets
  # it run until it is told to stop.
  mkfifo "$work/sim-in"
  /usr/bin/kq330-sim --model "$model" <"$work/sim-in" >"$work/sim-out" 2>"$work/sim-log" &
  sim_pid=$!
  exec 3>"$work/sim-in"
  for _ in $(seq 100); do
    [ -s "$work/sim-out" ] && break
    sleep 0.1
  done
  address=$(head -n1 "$work/sim-out")
  case "$address" in rfc2217://*) ;; *) echo "FAIL: the simulator gave no address" >&2; exit 1 ;; esac
  mkdir -p "$work/config/brenvo/ports"
  echo "$address" >"$work/config/brenvo/ports/com1"

  XDG_CONFIG_HOME="$work/config" "/usr/bin/$program" >"$work/app-out" 2>&1 &
  app_pid=$!
  window=
  for _ in $(seq 300); do
    window=$(xwininfo -root -tree | grep -F "\"$caption\"" | awk '{print $1}' | head -n1 || true)
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$window" ]; then
    echo "FAIL: $program showed no window \"$caption\"" >&2
    cat "$work/app-out" >&2
    exit 1
  fi
  xwininfo -root -tree | grep -F "\"$caption\"" | sed 's/^ */  window: /'
  # The window carries the program's icon, for the desktop's task bar and window switcher.
  # Only the first picture's width and height are read: enough to know that there is one.
  icon=$(xprop -len 8 -id "$window" _NET_WM_ICON)
  case "$icon" in
    "_NET_WM_ICON(CARDINAL) = "*) echo "  the window carries an icon" ;;
    *) echo "FAIL: $program's window has no icon: $icon" >&2; exit 1 ;;
  esac
  # Time for the watcher to identify the simulated printer, so the picture shows its version.
  sleep 3
  import -window root "$shot"

  # Ask the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
  python3 - "$window" <<'PY'
import ctypes, struct, sys
xcb = ctypes.CDLL("libxcb.so.1")
xcb.xcb_connect.restype = ctypes.c_void_p
xcb.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
class Cookie(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint)]
xcb.xcb_intern_atom.restype = Cookie
xcb.xcb_intern_atom.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint16, ctypes.c_char_p]
xcb.xcb_intern_atom_reply.restype = ctypes.POINTER(ctypes.c_uint32)
xcb.xcb_intern_atom_reply.argtypes = [ctypes.c_void_p, Cookie, ctypes.c_void_p]
xcb.xcb_send_event.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_char_p]
xcb.xcb_flush.argtypes = [ctypes.c_void_p]
conn = xcb.xcb_connect(None, None)
def atom(name):
    reply = xcb.xcb_intern_atom_reply(conn, xcb.xcb_intern_atom(conn, 0, len(name), name), None)
    return reply[2]  # response_type, pad, sequence (one word), length, atom
window = int(sys.argv[1], 16)
# ClientMessage (33), format 32: WM_PROTOCOLS with WM_DELETE_WINDOW at CurrentTime.
event = struct.pack("=BBHII5I", 33, 32, 0, window, atom(b"WM_PROTOCOLS"), atom(b"WM_DELETE_WINDOW"), 0, 0, 0, 0)
xcb.xcb_send_event(conn, 0, window, 0, event)
xcb.xcb_flush(conn)
PY
  for _ in $(seq 200); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$app_pid" 2>/dev/null; then
    echo "FAIL: $program did not end within 20 s of closing its window" >&2
    exit 1
  fi
  status=0
  wait "$app_pid" || status=$?
  app_pid=
  if [ "$status" -ne 0 ]; then
    echo "FAIL: $program ended with status $status" >&2
    cat "$work/app-out" >&2
    exit 1
  fi
  echo "quit" >&3
  exec 3>&-
  wait "$sim_pid" || true
  sim_pid=
  grep -q . "$work/sim-log" || { echo "FAIL: $program never spoke to the printer" >&2; exit 1; }
  exit 0
fi

scripts/install-deps.sh package
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

echo "== build the packages"
cmake --preset package
cmake --build --preset package -j"$(nproc)"
rm -rf build/package/packages
cpack --preset package
packages=build/package/packages
echo "== lintian"
lintian --fail-on error,warning "$packages"/*.deb
echo "ok: lintian reports no error or warning"
shots=build/package/screenshots
mkdir -p "$shots"

# Everything installed now stays; the packages, and anything apt brings for them, go again.
installed_before=$(mktemp)
dpkg-query -W -f='${Package}\n' | sort >"$installed_before"
remove_packages() {
  local added
  added=$(dpkg-query -W -f='${Package}\n' | sort | comm -13 "$installed_before" - | tr '\n' ' ')
  if [ -n "${added// /}" ]; then
    echo "== remove: $added"
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get purge -y -qq $added >/dev/null
  fi
  rm -f "$installed_before"
}
trap remove_packages EXIT

install_package() {
  local deb
  deb=$(ls "$packages/$1"_*.deb)
  echo "== install $deb"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "./$deb" >/dev/null
}

# The installed completion as bash-completion finds it by the program's name (complete -p), held
# to the installed program's --help and run against ports of the test's own.
check_completion() {
  test -f "/usr/share/bash-completion/completions/$1"
  python3 "$root/tests/packaging/completion_test.py" --name "$1" --program "/usr/bin/$1" \
    "${@:2}"
}

install_package kq330-sim
/usr/bin/kq330-sim --help | head -n1
echo "ok: kq330-sim --help runs from /usr/bin"
check_completion kq330-sim

# Program, printer model it updates, desktop id, window caption.
while read -r program model id caption <&4; do
  install_package "$program"
  # The menu entry, the icon and the metainfo as a software centre reads them together.
  tree=$(mktemp -d)
  dpkg-deb -x "$packages/$program"_*.deb "$tree"
  appstreamcli validate-tree --no-net "$tree"
  rm -rf "$tree"
  test -f "/usr/share/icons/hicolor/48x48/apps/$id.png"
  test -f "/usr/share/applications/$id.desktop"
  desktop-file-validate "/usr/share/applications/$id.desktop"
  check_completion "$program"
  xvfb-run -a -s "-screen 0 1024x768x24" \
    "$root/scripts/package-test.sh" window "$program" "$model" "$caption" "$root/$shots/$program.png"
  echo "ok: $program opened its window, closed cleanly; screenshot $shots/$program.png"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get purge -y -qq "$program" >/dev/null
done 4<<'LIST'
brenvo-le-he 10078 org.brenvo.BrenvoLeHe ELSKA TOVIRA - IMPRESSORA KQ330 L-e/H-e
brenvo-lp 10073 org.brenvo.BrenvoLP ELSKA TOVIRA - IMPRESSORA KQ330 LP
brenvo-eth-e 10077 org.brenvo.BrenvoEthE ELSKA TOVIRA - IMPRESSORA KQ330 ETH-e
LIST
echo "package test passed"
