#!/usr/bin/env bash
# Runs the real program against the printer simulator once per fault, on a virtual display of
# its own, as a technician would: waits for the printer, clicks "Atualizar" where the case is an
# update, answers the boxes with the keyboard, and records what happened. Writes a Markdown table
# to standard output: the fault, the outcome the program should show, and the one it showed
# (every message box, from the program's brenvo.messages trace; the LED, read off the screen;
# whether the program ended, its exit status, whether anything hung), with what the simulator
# received and the verdict: each case's outcome is judged against the expected one (the boxes,
# the LED, whether the program ended or survived, its exit status, what the printer received).
# Slow (some five minutes for all thirteen cases, most of it the updates' loader pauses), so it
# is not part of the test suite or of CI.
#
#   scripts/fault-runs.sh [options]
#
#   --build DIR     build tree with apps/brenvo-le-he and tools/kq330-sim (default build/dev)
#   --only REGEX    run only the cases whose name matches
#   --keep DIR      keep each case's simulator log and program output in DIR
#
# Exit status: 0 when every case run showed its expected outcome; 1 when any showed another, or
# hung; 77 when Xvfb, xdotool, ImageMagick's import or python3 is missing.
#
# shellcheck disable=SC2317  # functions run by the trap look unreachable
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build/dev
only=
keep=

usage() {
  sed -n '2,/^set -e/p' "$0" | grep -v -e shellcheck -e '^set' | sed 's/^# \{0,1\}//' >&2
  exit 1
}
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(realpath "$2"); shift 2 ;;
    --only) only=$2; shift 2 ;;
    --keep) keep=$(realpath -m "$2"); shift 2 ;;
    -h|--help) usage ;;
    *) echo "fault-runs: unknown argument $1" >&2; usage ;;
  esac
done

program=$build/apps/brenvo-le-he
sim=$build/tools/kq330-sim/kq330-sim
for file in "$program" "$sim"; do
  [ -x "$file" ] || { echo "fault-runs: $file is missing; build it first" >&2; exit 1; }
done
for tool in Xvfb xdotool import python3; do
  command -v "$tool" >/dev/null || { echo "fault-runs: SKIPPED, $tool is missing" >&2; exit 77; }
done
[ -z "$keep" ] || mkdir -p "$keep"

# Where the LED and "Atualizar" sit in the window, from the program's layout.
layout=$repo/src/ui/layout_le_he.cpp
rect_of() { sed -n "s/.*\.$1 = {\([^}]*\)}.*/\1/p" "$layout" | tr -d ' ' | tr ',' ' '; }
read -r led_x led_y led_w led_h <<<"$(rect_of Led)"
read -r bt_x bt_y bt_w bt_h <<<"$(rect_of btEnviar)"

work=$(mktemp -d "${TMPDIR:-/tmp}/brenvo-faults.XXXXXX")
xvfb_pid='' sim_pid='' program_pid=''
cleanup() {
  local status=$?
  set +e
  for pid in $program_pid $sim_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP

note() { printf 'fault-runs: %s\n' "$*" >&2; }

# One display for every case: nothing typed or clicked here reaches a desktop.
Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp 4>"$work/display" >"$work/xvfb.err" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { note "the virtual display did not start"; exit 1; }
DISPLAY=:$(cat "$work/display")
export DISPLAY QT_QPA_PLATFORM=xcb QT_ENABLE_HIGHDPI_SCALING=0 QT_SCALE_FACTOR=1
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$work/config/brenvo/ports"

# Asks a window to close as a window manager's close button does (WM_DELETE_WINDOW).
close_window() {
  python3 - "$1" <<'PY'
import ctypes, struct, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.c_char_p]
x.XFlush.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay(None)
window = int(sys.argv[1])
# An XClientMessageEvent as a 64-bit Xlib lays it out: type 33, serial, send_event,
# display, window, message_type, format 32, then five longs of data (the protocol and the
# time), padded to the size of an XEvent.
event = struct.pack("=i4xQi4xQQQi4x5q", 33, 0, 1, display, window,
                    x.XInternAtom(display, b"WM_PROTOCOLS", 0), 32,
                    x.XInternAtom(display, b"WM_DELETE_WINDOW", 0), 0, 0, 0, 0)
event += bytes(192 - len(event))
x.XSendEvent(display, window, 0, 0, event)
x.XFlush(display)
PY
}

window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -n 1; }
alive() { [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; }
in_log() { grep -q -- "$1" "$log" 2>/dev/null; }

# Polls `condition` every 100 ms for up to `seconds`; false when it never held.
wait_until() {
  local seconds=$1
  shift
  local deadline=$(( $(date +%s%N) + seconds * 1000000000 ))
  until "$@"; do
    [ "$(date +%s%N)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# The LED's colour as the screen shows it; a blinking LED is looked at a few times.
led_colour() {
  local main geometry wx wy px py colour seen=
  main=$(window_named KQ330)
  [ -n "$main" ] || { echo none; return; }
  geometry=$(xdotool getwindowgeometry --shell "$main")
  wx=$(sed -n 's/^X=//p' <<<"$geometry")
  wy=$(sed -n 's/^Y=//p' <<<"$geometry")
  px=$((wx + led_x + led_w / 2))
  py=$((wy + led_y + led_h / 2))
  for _ in 1 2 3 4; do
    colour=$(import -window root -crop "1x1+$px+$py" -depth 8 txt:- 2>/dev/null |
      sed -n 's/.*#\([0-9A-F]\{6\}\).*/\1/p')
    case "$colour" in
      ??????) ;;
      *) continue ;;
    esac
    local r=$((16#${colour:0:2})) g=$((16#${colour:2:2})) b=$((16#${colour:4:2}))
    if [ $r -gt 180 ] && [ $g -lt 120 ] && [ $b -lt 120 ]; then seen=red
    elif [ $r -gt 180 ] && [ $g -gt 160 ] && [ $b -lt 120 ]; then seen=yellow
    elif [ $g -gt 120 ] && [ $r -lt 120 ] && [ $b -lt 120 ]; then seen=green
    fi
    [ -n "$seen" ] && break
    sleep 0.2
  done
  echo "${seen:-none}"
}

# Every message box the program showed, from its trace: "Caption: text -> answer; ...".
messages_shown() {
  sed -n 's/.*brenvo\.messages: \([^|]*\) | \(.*\) | \([^|]*\)$/\1: \2 -> \3/p' "$1" |
    paste -sd ';' - | sed 's/;/; /g'
}
final_box() { [ -n "$(window_named '^Erro$')" ] || [ -n "$(window_named '^Aviso$')" ]; }
box_shown() { [ -n "$(window_named "$1")" ]; }
program_ended() { ! alive; }

# The console line of a case, sent to the printer once its frame log shows `pattern`.
send_when() {
  local pattern=$1 line=$2 seconds=$3
  if wait_until "$seconds" in_log "$pattern"; then
    echo "$line" >&3
    return 0
  fi
  return 1
}

# One case: starts the printer and the program, runs the case's steps, and leaves the outcome in
# the variables below for the table.
message='' ended='' status='' hang='' led='' extra='' closed_ms='' received=''
run_case() {
  local name=$1 steps=$2
  shift 2
  local sim_args=("$@")
  message='' ended=no status='' hang=no led='' extra='' closed_ms='' received=''
  log=$work/$name.log
  rm -f "$work/sim.in"
  mkfifo "$work/sim.in"
  "$sim" "${sim_args[@]}" --log "$log" <"$work/sim.in" >"$work/$name.sim" 2>&1 &
  sim_pid=$!
  exec 3>"$work/sim.in"
  wait_until 10 grep -q '^rfc2217://' "$work/$name.sim" || { hang="simulator did not start"; return; }
  head -n 1 "$work/$name.sim" >"$work/config/brenvo/ports/com1"
  XDG_CONFIG_HOME=$work/config QT_LOGGING_RULES="brenvo.messages=true" \
    "$program" >"$work/$name.out" 2>&1 &
  program_pid=$!
  wait_until 30 box_shown KQ330 || { hang="no window"; return; }
  "$steps" || true
  # Whatever is left: the program running (it survived) is closed as a user closes it.
  if alive; then
    local main
    main=$(window_named KQ330)
    [ -n "$main" ] && close_window "$main"
    local start
    start=$(date +%s%N)
    if wait_until 20 program_ended; then
      closed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
      extra+="closed in $closed_ms ms; "
    else
      hang="yes: still running 20 s after its window was closed"
      kill "$program_pid" 2>/dev/null || true
    fi
  fi
  status=0
  wait "$program_pid" 2>/dev/null || status=$?
  program_pid=
  echo quit >&3
  exec 3>&-
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  message=$(messages_shown "$work/$name.out")
  received=$(grep '^summary' "$work/$name.sim" | sed 's/^summary: //')
  extra+=$received
  local entries blocks
  entries=$(grep -c 'rx loader entry' "$log" || true)
  blocks=$(grep -c 'rx block [0-9]*: ' "$log" || true)
  extra+="; loader entries $entries, block frames $blocks"
  if grep -q 'checksum wrong\|out of sequence\|not an end frame\|XOR wrong' "$log"; then
    extra+=", WRONG FRAME in the log"
  fi
  if [ -n "$keep" ]; then
    cp "$log" "$work/$name.sim" "$work/$name.out" "$keep/" 2>/dev/null || true
  fi
}

# Steps shared by the cases.
recognised() { in_log "tx info reply" && [ "$(led_colour)" = green ]; }
led_is() { [ "$(led_colour)" = "$1" ]; }
click_update() {
  local main
  main=$(window_named KQ330)
  xdotool mousemove --window "$main" $((bt_x + bt_w / 2)) $((bt_y + bt_h / 2)) click 1
  wait_until 20 box_shown '^Confirma' || { hang="no confirmation"; return 1; }
  xdotool windowfocus --sync "$(window_named '^Confirma')" key Return
}
# Reads the box that ends an update, answers it, and waits for the program's end.
finish_update() {
  if ! wait_until "${1:-300}" final_box; then
    hang="yes: no final message"
    return
  fi
  local caption=Aviso
  [ -n "$(window_named '^Erro$')" ] && caption=Erro
  xdotool windowfocus --sync "$(window_named "^$caption\$")" key Return
  if wait_until 10 program_ended; then
    ended=yes
  fi
}
update() {
  wait_until 40 recognised || { hang="not recognised"; return; }
  click_update || return
  finish_update "$@"
}
# A recognition under a fault: the LED as it ends.
sighting() {
  wait_until 60 recognised || true
  led=$(led_colour)
}
power_off_during_recognition() {
  send_when "rx information" off 30 || { hang="no information command"; return; }
  wait_until 20 led_is red && led="red while off, "
  echo on >&3
  wait_until 40 recognised || true
  led+="$(led_colour) once on again"
}
power_off_during_transfer() { send_when "rx block 30:" off 300 & update; }
flood_during_recognition() { send_when "rx identify" "flood 6000" 30 & sighting; }
flood_during_transfer() { send_when "rx block 10:" "flood 200000" 300 & update; }
flap_during_recognition() { send_when "rx identify" "flap 50 60" 30 & sleep 8; sighting; }
close_during_flood() {
  send_when "rx identify" "flood 100000000" 30 || { hang="no identify"; return; }
  sleep 5
  led=$(led_colour)
}
split_info_then_update() { update 60; }

# Judges: each says, in `wrong`, where what a case showed differs from what it should.
wrong=''
differs() { wrong+="${wrong:+; }$*"; }
last_box() { echo "${message##*; }"; }
# The last box shown begins with `text`, its caption and words as the trace has them.
want_last_box() {
  local last
  last=$(last_box)
  [[ "$last" == "$1"* ]] || differs "last box ${last:-none}, not $1"
}
want_no_box() { [ -z "$message" ] || differs "a box where none belongs"; }
want_led() { [ "$led" = "$1" ] || differs "LED ${led:-unread}, not $1"; }
want_ended() { [ "$ended" = yes ] || differs "the program did not end"; }
want_survived() { [ "$ended" = no ] || differs "the program ended"; }
want_received() { [[ "$received" == *"$1"* ]] || differs "the printer did not report \"$1\""; }
# Every block stored, as the simulator's summary counts them ("blocks 171/171").
want_every_block() {
  local stored
  stored=$(sed -n 's/^blocks \([0-9]*\/[0-9]*\),.*/\1/p' <<<"$received")
  if [ -z "$stored" ] || [ "${stored%/*}" != "${stored#*/}" ]; then
    differs "blocks ${stored:-none} stored, not all"
  fi
}

transfer_error() { want_last_box "Erro: Erro ao transferir arquivo [4]."; want_ended; }
transferred() { want_last_box "Aviso: Arquivo transferido com sucesso!"; want_ended; }
transferred_without_end_frame() {
  transferred
  want_every_block
  want_received "transfer unfinished"
}
transferred_and_checked() {
  transferred
  want_every_block
  want_received "image checked"
}
recognised_quietly() { want_no_box; want_led green; want_survived; }
back_after_power_off() { want_no_box; want_led "red while off, green once on again"; want_survived; }
try_again() { want_last_box "Erro: Tente novamente!"; want_survived; }
closed_within_an_identification() {
  want_no_box
  if [ -z "$closed_ms" ] || [ "$closed_ms" -ge 12000 ]; then
    differs "closed in ${closed_ms:-no} ms, not under 12000"
  fi
}

# name | expected outcome | steps | judge | simulator options
cases=(
  "drop at header|Erro [4], program ends|update|transfer_error|--drop-at header"
  "drop at block 0|Erro [4], program ends|update|transfer_error|--drop-at block:0"
  "drop mid-image (block 80)|Erro [4], program ends|update|transfer_error|--drop-at block:80"
  "drop at end frame|success message (end frame's answer not looked at), program ends; printer: every block, no end frame|update|transferred_without_end_frame|--drop-at end"
  "power off during identification|no message; LED red while off, green once on; survives|power_off_during_recognition|back_after_power_off|"
  "power off during transfer (block 30)|Erro [4] after the 6 s wait, program ends|power_off_during_transfer|transfer_error|"
  "garbage identify replies (2)|no message; recognised on the retry (green); survives|sighting|recognised_quietly|--garbage-reply identify:2"
  "split identify replies (2)|no message; recognised (green); survives|sighting|recognised_quietly|--split-reply identify:2"
  "split information reply, then update|Tente novamente! (loader entry echoes a part-zero information block); survives|split_info_then_update|try_again|--split-reply info"
  "flood of 6000 bytes during identification|no message; recognised once it is over (green); survives|flood_during_recognition|recognised_quietly|"
  "flood of 200000 bytes during transfer (block 10)|success: any non-refusal answer counts, every frame reaches the loader whole; image checked|flood_during_transfer|transferred_and_checked|"
  "CTS flapping every 50 ms for 3 s during identification|no message; green once steady; survives; prompt close|flap_during_recognition|recognised_quietly|"
  "endless flood, window closed during it|no message; closes within one identification (< 12 s)|close_during_flood|closed_within_an_identification|"
)

printf '| Fault | Expected | Message seen | LED | Ended | Exit | Hang | Simulator received | Verdict |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
failures=0
for row in "${cases[@]}"; do
  IFS='|' read -r name expected steps judge options <<<"$row"
  [[ -z "$only" || "$name" =~ $only ]] || continue
  slug=$(tr -c 'a-z0-9\n' '-' <<<"${name,,}")
  note "$name"
  # shellcheck disable=SC2086  # the options are words on purpose
  run_case "$slug" "$steps" $options
  # Whatever the case, nothing may hang, the program must exit cleanly, and every frame must
  # reach the printer whole.
  wrong=''
  [ "$hang" = no ] || differs "hung: $hang"
  [ "$status" = 0 ] || differs "exit status ${status:-none}"
  [[ "$extra" != *"WRONG FRAME"* ]] || differs "a wrong frame reached the printer"
  "$judge"
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$expected" "${message:-none}" \
    "${led:--}" "$ended" "$status" "$hang" "$extra" "${wrong:-as expected}"
  if [ -n "$wrong" ]; then
    note "$name: NOT AS EXPECTED: $wrong"
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ] || note "$failures case(s) not as expected"
[ "$failures" = 0 ]
