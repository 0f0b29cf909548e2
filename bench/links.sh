#!/usr/bin/env bash
# A whole update from the command line through a slow network link: kq330-sim pacing bytes at
# line speed (9600 bit/s to identify, 57600 to load) behind bench/link_relay.py, which holds every
# segment D ms each way, for each D given. Prints a Markdown table: the simulator's time from the
# loader entry's first byte to the end frame's answer, against the protocol's floor without the
# link and with one round trip more for every exchange the host waits on (bench/transfer_log.py
# --link-delay); the whole command's wall time; how often the server turned the reopen after the
# loader entry away (it sees the old connection end D ms late).
#
#   bench/links.sh BUILD_DIR [D_MS...]   (D defaults to 0 10 50 150; BUILD_DIR holds apps/, tools/)
#
# bench/run.sh calls it for its "Through a slow link" section; each run takes about 80 s.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench/links.sh BUILD_DIR [D_MS...]}
shift
delays=("$@")
[ ${#delays[@]} -gt 0 ] || delays=(0 10 50 150)
program=$build/apps/brenvo-le-he
sim=$build/tools/kq330-sim/kq330-sim
for file in "$program" "$sim"; do
  [ -x "$file" ] || { echo "links: $file is missing" >&2; exit 1; }
done

# shellcheck source=bench/scratch.sh
. "$repo/bench/scratch.sh" links
# Waits for the first line of `file` to start with `prefix`; prints that line.
first_line() {  # file prefix
  until grep -q "^$2" "$1" 2>/dev/null; do sleep 0.05; done
  head -n 1 "$1"
}

# One update through a link of D ms each way; prints the figures of a row.
run() {  # delay
  local d=$1 dir=$work/link-$1
  mkdir -p "$dir/state"
  "$sim" --model 10078 --firmware-version 01.20.00 --updated-version 01.21.04 --pace \
    --exit-after-update --log "$dir/frames.log" >"$dir/sim.out" 2>/dev/null &
  local simpid=$!
  pids+=("$simpid")
  local simport relay
  simport=$(first_line "$dir/sim.out" rfc2217://)
  simport=${simport##*:}
  python3 "$repo/bench/link_relay.py" "$d" "$simport" >"$dir/relay.out" &
  pids+=("$!")
  relay=$(first_line "$dir/relay.out" 127.0.0.1:)
  local before status=0 t0 t1
  before=$(load)
  t0=$(date +%s%N)
  XDG_STATE_HOME=$dir/state "$program" --port "rfc2217://$relay" --yes </dev/null \
    >"$dir/out" 2>&1 || status=$?
  t1=$(date +%s%N)
  wait "$simpid" || true
  local turned
  turned=$(grep -c 'refused client' "$dir/sim.out" || true)
  local figures
  figures=$(python3 "$repo/bench/transfer_log.py" "$dir/frames.log" --link-delay "$d" 2>&1) ||
    figures="none=1"
  echo "$d $(( (t1 - t0) / 1000000 )) $status $turned $before $figures"
}

rows=()
for d in "${delays[@]}"; do rows+=("$(run "$d")"); done
echo "| link each way ms | blocks | measured s | floor s | floor + round trips s | measured / (floor + round trips) | wall s | reopens turned away | exit | load |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for row in "${rows[@]}"; do
  read -r d wall status turned l1 l5 l15 figures <<<"$row"
  frames="" measured_ms="" floor_ms="" link_floor_ms="" link_ratio=""
  # shellcheck disable=SC2086  # key=value words from transfer_log.py
  declare $figures
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s %s %s |\n' "$d" "${frames:--}" \
    "$(python3 -c "print(round(${measured_ms:-0} / 1000, 1))")" \
    "$(python3 -c "print(round(${floor_ms:-0} / 1000, 1))")" \
    "$(python3 -c "print(round(${link_floor_ms:-0} / 1000, 1))")" "${link_ratio:--}" \
    "$(python3 -c "print(round($wall / 1000, 1))")" "$turned" "$status" "$l1" "$l5" "$l15"
done
