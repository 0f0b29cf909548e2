#!/usr/bin/env bash
# Many printers at once from the command line against one: N simulated printers pacing bytes at
# line speed, all updated by one brenvo-le-he process, and the same update of a single printer.
# Prints a Markdown table (printers, wall time, ratio to one, peak RSS, CPU, exit statuses).
#
#   bench/many.sh BUILD_DIR [N]    (N defaults to 16; BUILD_DIR holds apps/ and tools/)
#
# bench/run.sh calls it for its "Many printers" section; on its own it takes about 3 minutes.
set -euo pipefail

build=${1:?usage: bench/many.sh BUILD_DIR [N]}
count=${2:-16}
program=$build/apps/brenvo-le-he
sim=$build/tools/kq330-sim/kq330-sim
for file in "$program" "$sim" /usr/bin/time; do
  [ -x "$file" ] || { echo "many: $file is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/brenvo-many.XXXXXX")
sims=()
cleanup() {
  set +e
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP

load() { cut -d' ' -f1-3 /proc/loadavg; }

# One run: N fresh printers, one process updating them all; prints a table row.
run() {  # printers
  local n=$1 dir=$work/run-$1 ports=() k
  mkdir -p "$dir/state"
  sims=()
  for k in $(seq 1 "$n"); do
    "$sim" --model 10078 --firmware-version 01.20.00 --updated-version 01.21.04 --pace \
      --exit-after-update --log "$dir/frames-$k.log" >"$dir/sim-$k.out" 2>/dev/null &
    sims+=("$!")
  done
  for k in $(seq 1 "$n"); do
    until grep -q '^rfc2217://' "$dir/sim-$k.out" 2>/dev/null; do sleep 0.05; done
    ports+=(--port "$(head -n 1 "$dir/sim-$k.out")")
  done
  local before status=0
  before=$(load)
  XDG_STATE_HOME=$dir/state /usr/bin/time -f '%e %M %P' -o "$dir/time" \
    "$program" "${ports[@]}" --yes </dev/null >"$dir/out" 2>&1 || status=$?
  local checked=0
  for pid in "${sims[@]}"; do
    if wait "$pid"; then checked=$((checked + 1)); fi
  done
  sims=()
  read -r wall rss cpu <"$dir/time"
  echo "$n $wall $rss ${cpu%\%} $status $checked $before"
}

one=$(run 1)
many=$(run "$count")
read -r _ one_wall _ <<<"$one"
echo "| printers | wall s | to one printer (≤ 1.1) | peak RSS MiB | CPU of one core | exit | images checked by the simulators | load |"
echo "|---|---|---|---|---|---|---|---|"
for row in "$one" "$many"; do
  read -r n wall rss cpu status checked l1 l5 l15 <<<"$row"
  printf '| %s | %s | %s | %s | %s %% | %s | %s of %s | %s %s %s |\n' "$n" "$wall" \
    "$(python3 -c "print(round($wall / $one_wall, 3))")" \
    "$(python3 -c "print(round($rss / 1024, 1))")" "$cpu" "$status" "$checked" "$n" "$l1" "$l5" "$l15"
done
