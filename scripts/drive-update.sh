#!/usr/bin/env bash
# Carries out one whole update as a technician would, with nobody at the keyboard: runs a
# program on a virtual display of its own (Xvfb) against the printer simulator as its COM1,
# waits until the printer is recognised, clicks "Atualizar", answers the boxes with the keyboard,
# and waits for the final message and the program's end. Exits 0 only when the simulator checked
# the image it received (and, with --expect, that image is the one the program carries).
#
#   scripts/drive-update.sh [options] PROGRAM [-- SIMULATOR-OPTIONS...]
#
#   --sim PATH      the simulator (default: kq330-sim of the program's build tree)
#   --expect FILE   the image the program carries; what the printer received must equal it,
#                   filled with 0xFF to whole blocks of 1020 bytes
#   --convert       the printer is an older model: answer "Sim" to the conversion question
#   --shots DIR     save a screenshot of each stage in DIR (default: a new directory)
#   --no-shots      take none
#   --timeout S     longest wait for the update to end (default 600)
#   --keep-log FILE copy the simulator's frame log to FILE at the end, whatever the outcome
#   --signals LIST  send these signals (names, comma-separated: QUIT,TSTP,TTOU) to the program
#                   once half of the blocks are in: it must go on and end as always, not
#                   stopped meanwhile, its caption saying that it closes at the end (for a
#                   signal that asks it to end) and its standard error answering the first
#                   Ctrl-Z once (for TSTP). The program runs as a job of its own, as a shell
#                   with job control starts it, so that a stop would stop it.
#
# Exit status: 0 checked update; 1 anything else went wrong; 77 Xvfb or xdotool is missing.
#
# shellcheck disable=SC2317  # the functions run by the trap and by wait_for look unreachable
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
sim=
expect=
convert=0
shots=
take_shots=1
timeout_s=600
keep_log=
signals=

usage() {
  sed -n '2,/^set -e/p' "$0" | grep -v -e shellcheck -e '^set' | sed 's/^# \{0,1\}//' >&2
  exit 1
}

while [ $# -gt 0 ]; do
  case "$1" in
    --sim) sim=$2; shift 2 ;;
    --expect) expect=$2; shift 2 ;;
    --convert) convert=1; shift ;;
    --shots) shots=$2; shift 2 ;;
    --no-shots) take_shots=0; shift ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --keep-log) keep_log=$2; shift 2 ;;
    --signals) signals=$2; shift 2 ;;
    -h|--help) usage ;;
    --) usage ;;
    -*) echo "drive-update: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || usage
program=$(realpath "$1")
shift
[ "${1:-}" = -- ] && shift
sim_args=("$@")

[ -x "$program" ] || { echo "drive-update: $program is not a program" >&2; exit 1; }
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "drive-update: SKIPPED, $tool is not installed (apt-get install xvfb xdotool)" >&2
    exit 77
  fi
done
if [ "$take_shots" = 1 ] && ! command -v import >/dev/null; then
  echo "drive-update: no screenshots, ImageMagick's import is missing (apt-get install imagemagick)" >&2
  take_shots=0
fi
if [ -z "$sim" ]; then
  sim=$(dirname "$(dirname "$program")")/tools/kq330-sim/kq330-sim
fi
[ -x "$sim" ] || { echo "drive-update: no simulator at $sim" >&2; exit 1; }

# The window's layout gives where "Atualizar" is: brenvo-le-he is laid out by layout_le_he.cpp,
# either in the layout itself or by a shared layout function whose first argument is the
# button's top.
variant=$(basename "$program")
variant=${variant#brenvo-}
layout="$repo/src/ui/layout_${variant//-/_}.cpp"
button_rect() { sed -n 's/.*\.btEnviar = {\([^}]*\)}.*/\1/p' "$1" 2>/dev/null | tr -d ' ' | tr ',' ' '; }
rect=$(button_rect "$layout")
if [ -z "$rect" ]; then
  read -r function argument < <(
    sed -n 's/.*FormLayout kLayout = \([A-Za-z]*\)(\([0-9]*\)[,)].*/\1 \2/p' "$layout" 2>/dev/null) || true
  rect=$(button_rect "$repo/src/ui/${function:-none}.h")
  rect=$(for field in $rect; do [[ $field =~ ^[0-9]+$ ]] && echo "$field" || echo "$argument"; done)
fi
read -r bt_left bt_top bt_width bt_height <<<"$(tr '\n' ' ' <<<"$rect")" || true
[ -n "${bt_height:-}" ] || { echo "drive-update: no btEnviar rectangle in $layout" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brenvo-drive.XXXXXX")
if [ "$take_shots" = 1 ]; then
  shots=${shots:-$(mktemp -d "${TMPDIR:-/tmp}/brenvo-shots.XXXXXX")}
  mkdir -p "$shots"
  shots=$(realpath "$shots")
fi
xvfb_pid='' sim_pid='' program_pid=''
watched_pid=  # a wait fails at once when this process ends
cleanup() {
  local status=$?
  set +e
  for pid in $program_pid $sim_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  exec 3>&-
  [ -n "$keep_log" ] && cp "$log" "$keep_log"
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP

log=$work/frames.log
started=$(date +%s%N)
say() { printf 'drive-update: [%6.1f s] %s\n' "$(( ($(date +%s%N) - started) / 1000000 ))e-3" "$*"; }
fail() {
  say "FAILED: $*"
  shot failure || true
  echo "--- simulator frame log (last 25 lines) ---" >&2
  tail -n 25 "$log" >&2 2>/dev/null || true
  echo "--- simulator ---" >&2
  cat "$work/sim.out" >&2 2>/dev/null || true
  echo "--- program ---" >&2
  cat "$work/program.out" >&2 2>/dev/null || true
  exit 1
}

# Polls `condition` (a command) every 100 ms for up to `seconds`.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$(( $(date +%s) + seconds ))
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "waited ${seconds} s for $what"
    if [ -n "$watched_pid" ] && ! kill -0 "$watched_pid" 2>/dev/null; then
      fail "the program ended while waiting for $what"
    fi
    sleep 0.1
  done
}
shot() {
  [ "$take_shots" = 1 ] || return 0
  import -display "$DISPLAY" -window root "$shots/$1.png"
  say "screenshot $shots/$1.png"
}
in_log() { grep -q -- "$1" "$log" 2>/dev/null; }
# The newest visible window whose title matches the regular expression.
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -n 1; }
has_window() { [ -n "$(window_named "$1")" ]; }

# A display of our own, whatever DISPLAY says: nothing typed or clicked here reaches a desktop.
Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp 4>"$work/display" >"$work/xvfb.err" 2>&1 &
xvfb_pid=$!
wait_for 10 "the virtual display" test -s "$work/display"
DISPLAY=:$(cat "$work/display")
export DISPLAY
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The simulated printer's update is recorded here, not in the user's own record of updates.
export XDG_STATE_HOME=$work/state
# Pixels as the layout gives them, whatever the virtual screen's size in millimetres suggests.
export QT_QPA_PLATFORM=xcb QT_ENABLE_HIGHDPI_SCALING=0 QT_SCALE_FACTOR=1

# The printer starts switched off so that the window is first seen without one; the simulator
# hears "on" through a pipe and ends by itself once the update's end frame is answered.
mkfifo "$work/sim.in"
"$sim" "${sim_args[@]}" --start-off --log "$log" --save "$work/received.bin" \
  --exit-after-update <"$work/sim.in" >"$work/sim.out" 2>&1 &
sim_pid=$!
exec 3>"$work/sim.in"
wait_for 10 "the simulator's address" grep -q '^rfc2217://' "$work/sim.out"
mkdir -p "$work/config/brenvo/ports"
head -n 1 "$work/sim.out" >"$work/config/brenvo/ports/com1"
say "COM1 is the simulated printer at $(head -n 1 "$work/sim.out")"

# A job of its own, as a shell with job control starts it: a stop signal then stops it (the
# system drops stops for a program that nothing could continue).
set -m
XDG_CONFIG_HOME=$work/config "$program" >"$work/program.out" 2>&1 &
program_pid=$!
set +m
watched_pid=$program_pid
wait_for 30 "the main window" has_window KQ330
main=$(window_named KQ330)
sleep 1  # the first paint
shot 1-no-printer

echo on >&3
wait_for 30 "the printer to be recognised" in_log "tx info reply"
sleep 1  # the version reaches the window and the LED turns green
shot 2-printer-recognised
say "printer recognised; clicking Atualizar"
xdotool mousemove --window "$main" $((bt_left + bt_width / 2)) $((bt_top + bt_height / 2)) click 1

if [ "$convert" = 1 ]; then
  wait_for 20 "the conversion question" has_window '^Aviso$'
  shot 3-conversion-question
  # Its default is "Não": Tab moves to "Sim", Space presses it.
  xdotool windowfocus --sync "$(window_named '^Aviso$')" key Tab space
fi
wait_for 20 "\"Confirma atualização?\"" has_window '^Confirma'
shot 3-confirmation
xdotool windowfocus --sync "$(window_named '^Confirma')" key Return
confirmed=$(date +%s%N)
say "confirmed"

wait_for 30 "the loader entry" in_log "rx loader entry"
sleep 2  # well inside the 15 s the loader needs to start
shot 4-waiting-for-loader
wait_for 60 "the header" in_log "rx header:"
blocks=$(sed -n 's/.*rx header: \([0-9]*\) blocks.*/\1/p' "$log" | tail -n 1)
shot 5-header-pause  # inside the 2 s after the header
wait_for "$timeout_s" "half of the $blocks blocks" in_log "rx block $((blocks / 2)):"
shot 6-progress
if [ -n "$signals" ]; then
  for name in ${signals//,/ }; do
    kill -s "$name" "$program_pid" || fail "could not send SIG$name"
    say "sent SIG$name"
  done
  sleep 2
  state=$(sed 's/.*) \(.\).*/\1/' "/proc/$program_pid/stat" 2>/dev/null || true)
  [ -n "$state" ] || fail "the program ended on SIG${signals//,/, SIG}"
  [ "$state" != T ] || fail "the program was stopped by SIG${signals//,/, SIG}"
  if [[ ,$signals, =~ ,(INT|TERM|HUP|QUIT), ]]; then
    has_window 'fecha ao fim da atualização' ||
      fail "the caption does not say that the window closes once the update is over"
  fi
fi

final() { has_window '^Aviso$' || has_window '^Erro$'; }
wait_for "$timeout_s" "the final message" final
shot 7-final-message
if has_window '^Erro$'; then
  fail "the program reported an error (see the screenshot)"
fi
update_ms=$(( ($(date +%s%N) - confirmed) / 1000000 ))
if [[ ,$signals, == *,TSTP,* ]]; then
  told=$(grep -c 'não pode ser suspensa' "$work/program.out" || true)
  [ "$told" = 1 ] || fail "the held Ctrl-Z was answered $told times on standard error, not once"
fi
xdotool windowfocus --sync "$(window_named '^Aviso$')" key Return
program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }
watched_pid=
wait_for 20 "the program to end" program_ended
program_pid=

sim_status=0
wait "$sim_pid" || sim_status=$?
sim_pid=
[ "$sim_status" = 0 ] || fail "the simulator did not check the image (exit status $sim_status)"
grep '^summary' "$work/sim.out" || true

if [ -n "$expect" ]; then
  length=$(stat -c %s "$expect")
  fill=$(( (1020 - length % 1020) % 1020 ))
  { cat "$expect"; head -c "$fill" /dev/zero | tr '\0' '\377'; } >"$work/expected.bin"
  cmp "$work/expected.bin" "$work/received.bin" ||
    fail "the printer received another image than $expect (with its 0xFF fill)"
  say "the printer received $expect byte for byte, with $fill bytes 0xFF"
fi

# The window recorded the update before it told of the success: one whole line, saying so.
record=$XDG_STATE_HOME/brenvo/updates.jsonl
{ [ "$(wc -l <"$record" 2>/dev/null)" = 1 ] && grep -q '"outcome":"success"' "$record"; } ||
  fail "the record of updates does not hold the one successful update: $(cat "$record" 2>/dev/null)"
say "recorded: $(tr -s ' ' <"$record")"

# The loader's own timestamps: from the entry frame to the answer of the end frame.
span() { sed -n "s/^\[ *\([0-9]*\) ms\] $1.*/\1/p" "$log" | head -n 1; }
entry_ms=$(span "rx loader entry")
end_ms=$(span "update complete")
speed=$(sed -n 's/.*line speed \([0-9]*\) bit\/s.*/\1/p' "$log" | tail -n 1)
say "update done: $blocks blocks at $speed bit/s, loader entry to end frame $(( (end_ms - entry_ms) / 1000 )).$(( (end_ms - entry_ms) % 1000 / 100 )) s, confirmation to success message $((update_ms / 1000)).$((update_ms % 1000 / 100)) s"
[ "$take_shots" = 1 ] && say "screenshots are in $shots"
exit 0
