#!/usr/bin/env bash
# Many printers at once from the command line against one: N simulated printers pacing bytes at
# line speed, all updated by one brenvo-le-he process, and the same update of a single printer.
# Prints a Markdown table (printers, wall time, ratio to one, peak RSS, peak threads, CPU, exit
# statuses), one row for one printer and one for each N.
#
#   bench/many.sh BUILD_DIR [N...]    (N defaults to 16; BUILD_DIR holds apps/ and tools/)
#
# bench/run.sh calls it for its "Many printers" section; each run takes about 80 s.
set -euo pipefail

build=${1:?usage: bench/many.sh BUILD_DIR [N...]}
shift
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(16)
program=$build/apps/brenvo-le-he
sim=$build/tools/kq330-sim/kq330-sim
for file in "$program" "$sim" /usr/bin/time; do
  [ -x "$file" ] || { echo "many: $file is missing" >&2; exit 1; }
done

# The simulators of the run under way are in $pids.
# shellcheck source=bench/scratch.sh
. "$(dirname "$0")/scratch.sh" many

# The thread count of a running process; fails once it has ended.
threads_of() {
  local key value
  while read -r key value _; do
    [ "$key" = Threads: ] && { echo "$value"; return 0; }
  done 2>/dev/null <"/proc/$1/status"
  return 1
}

# One run: N fresh printers, one process updating them all; prints a table row.
run() {  # printers
  local n=$1 dir=$work/run-$1 ports=() k
  mkdir -p "$dir/state"
  pids=()
  for k in $(seq 1 "$n"); do
    "$sim" --model 10078 --firmware-version 01.20.00 --updated-version 01.21.04 --pace \
      --exit-after-update --log "$dir/frames-$k.log" >"$dir/sim-$k.out" 2>/dev/null &
    pids+=("$!")
  done
  for k in $(seq 1 "$n"); do
    until grep -q '^rfc2217://' "$dir/sim-$k.out" 2>/dev/null; do sleep 0.05; done
    ports+=(--port "$(head -n 1 "$dir/sim-$k.out")")
  done
  local before status=0 timer prog="" threads=0 now
  before=$(load)
  XDG_STATE_HOME=$dir/state /usr/bin/time -f '%e %M %P' -o "$dir/time" \
    "$program" "${ports[@]}" --yes </dev/null >"$dir/out" 2>&1 &
  timer=$!
  # The program is the timer's one child; its threads are counted every 100 ms while it runs,
  # with no process started per sample, so that the sampling takes no core from the pacing.
  while [ -z "$prog" ] && kill -0 "$timer" 2>/dev/null; do
    prog=$(cut -d' ' -f1 "/proc/$timer/task/$timer/children" 2>/dev/null || true)
    [ -n "$prog" ] || sleep 0.01
  done
  while [ -n "$prog" ] && now=$(threads_of "$prog"); do
    [ "$now" -gt "$threads" ] && threads=$now
    sleep 0.1
  done
  wait "$timer" || status=$?
  local checked=0
  for pid in "${pids[@]}"; do
    if wait "$pid"; then checked=$((checked + 1)); fi
  done
  pids=()
  read -r wall rss cpu <"$dir/time"
  echo "$n $wall $rss $threads ${cpu%\%} $status $checked $before"
}

rows=("$(run 1)")
for count in "${counts[@]}"; do rows+=("$(run "$count")"); done
read -r _ one_wall _ <<<"${rows[0]}"
echo "| printers | wall s | to one printer (≤ 1.1) | peak RSS MiB | peak threads | CPU of one core | exit | images checked by the simulators | load |"
echo "|---|---|---|---|---|---|---|---|---|"
for row in "${rows[@]}"; do
  read -r n wall rss threads cpu status checked l1 l5 l15 <<<"$row"
  printf '| %s | %s | %s | %s | %s | %s %% | %s | %s of %s | %s %s %s |\n' "$n" "$wall" \
    "$(python3 -c "print(round($wall / $one_wall, 3))")" \
    "$(python3 -c "print(round($rss / 1024, 1))")" "$threads" "$cpu" "$status" "$checked" "$n" \
    "$l1" "$l5" "$l15"
done
