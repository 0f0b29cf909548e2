#!/usr/bin/env bash
# A day on the line from the command line: PORTS simulators, each with a queue of PRINTERS
# printers one version behind the target (01.20.00, updated to 01.21.04) that pace bytes at line
# speed (9600 bit/s to identify, 57600 to load), all served by one `brenvo-le-he --line` process.
# A technician works each queue with pauses of a few seconds: switches a printer off 3 s after
# its end frame was answered and on 2 s later, unplugs it once the program has left it alone 5 s,
# and plugs the next 3 s later (the first 3 s after the start, once the program is on the port).
# Prints three Markdown tables and a line, from the simulators' frame logs (bench/line_log.py):
# printers per hour per port and overall against the floor of the protocol and the technician's
# pauses; the program's share from a printer's plugging to its loader entry against the
# identification's fixed waits, and where each turn's time over its floor went; the program's
# VmRSS, open descriptors and threads after each port's first printer and after its last; then the
# load at the start and how the program ended.
#
#   bench/line.sh BUILD_DIR [PORTS] [PRINTERS]   (defaults 4 and 10; BUILD_DIR holds apps/, tools/)
#
# bench/run.sh calls it for its "A day on the line" section. A printer's turn on its port takes
# about 92 s, and the ports work side by side: with the defaults about 16 minutes.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: bench/line.sh BUILD_DIR [PORTS] [PRINTERS]}
ports_n=${2:-4}
printers_n=${3:-10}
for n in "$ports_n" "$printers_n"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "line: PORTS and PRINTERS are counts from 1" >&2; exit 1; }
done
program=$build/apps/brenvo-le-he
sim=$build/tools/kq330-sim/kq330-sim
for file in "$program" "$sim"; do
  [ -x "$file" ] || { echo "line: $file is missing" >&2; exit 1; }
done

# The technician's pauses, in ms.
plug_after=3000
power_cycle_after=3000
unplug_after=5000
plug_gap=3000
# A turn that takes more than twice its usual time is a port that is stuck: the run ends there.
deadline_s=$(( (plug_after / 1000) + 60 + printers_n * 180 ))

# shellcheck source=bench/scratch.sh
. "$repo/bench/scratch.sh" line

printer="--firmware-version 01.20.00 --updated-version 01.21.04 --power-cycle-after-update $power_cycle_after"
queue=()
for _ in $(seq 1 "$printers_n"); do queue+=(--printer "$printer"); done
sims=()
for k in $(seq 1 "$ports_n"); do
  "$sim" --pace --plug-after "$plug_after" --plug-gap "$plug_gap" --unplug-after "$unplug_after" \
    --exit-after-queue --log "$work/port-$k.log" "${queue[@]}" >"$work/sim-$k.out" 2>/dev/null &
  sims+=("$!")
  pids+=("$!")
done
urls=()
args=()
for k in $(seq 1 "$ports_n"); do
  until grep -q '^rfc2217://' "$work/sim-$k.out" 2>/dev/null; do sleep 0.05; done
  urls+=("$(head -n 1 "$work/sim-$k.out")")
  args+=(--port "${urls[-1]}")
done

before=$(load)
mkdir -p "$work/state"
: >"$work/printers.jsonl"
XDG_STATE_HOME=$work/state "$program" "${args[@]}" --yes --line --json </dev/null \
  >"$work/printers.jsonl" 2>"$work/program.err" &
prog=$!
pids+=("$prog")

# VmRSS in KiB, open descriptors and threads of the program.
sample() {
  local key value _unit rss="" threads="" fds
  while read -r key value _unit; do
    case "$key" in
      VmRSS:) rss=$value ;;
      Threads:) threads=$value ;;
    esac
  done <"/proc/$prog/status"
  fds=("/proc/$prog/fd"/*)
  echo "$rss ${#fds[@]} $threads"
}

# The fewest printers any port has ended, from the program's objects, one a line as each ends;
# read with the shell's own means, so that the sampling takes no core from the pacing.
fewest_ended() {
  local lines line url count fewest=""
  mapfile -t lines <"$work/printers.jsonl"
  for url in "${urls[@]}"; do
    count=0
    for line in "${lines[@]}"; do
      [[ $line == *"\"port\":\"$url\""* ]] && count=$((count + 1))
    done
    [ -z "$fewest" ] || [ "$count" -lt "$fewest" ] && fewest=$count
  done
  echo "$fewest"
}

# One sample each time every port has ended one more printer: the first and the last are the
# table's, the others show whether anything grows on the way.
samples=()
cut=0
start=$SECONDS
while :; do
  running=0
  for pid in "${sims[@]}"; do kill -0 "$pid" 2>/dev/null && running=$((running + 1)); done
  if [ "$(fewest_ended)" -gt "${#samples[@]}" ]; then samples+=("$(sample)"); fi
  [ "$running" -eq 0 ] && break
  if ! kill -0 "$prog" 2>/dev/null; then
    echo "line: brenvo-le-he ended before the day did" >&2
    cut=1
    break
  fi
  if [ $((SECONDS - start)) -ge "$deadline_s" ]; then
    echo "line: the day is not over after ${deadline_s} s; a port is stuck" >&2
    cut=1
    break
  fi
  sleep 0.2
done

statuses=()
for pid in "${sims[@]}"; do
  [ "$cut" -eq 1 ] && kill "$pid" 2>/dev/null
  status=0
  wait "$pid" 2>/dev/null || status=$?
  statuses+=("$status")
done
kill -TERM "$prog" 2>/dev/null || true
prog_status=0
wait "$prog" || prog_status=$?
pids=()

logs=()
for k in $(seq 1 "$ports_n"); do logs+=("$work/port-$k.log"); done
mapfile -t rows < <(python3 "$repo/bench/line_log.py" --power-cycle-after "$power_cycle_after" \
  --unplug-after "$unplug_after" --plug-gap "$plug_gap" "${logs[@]}")

# The fields of one row of line_log.py into the caller's variables, "-" for what it lacks.
fields() {
  printers="-" entries="-" checked="-" turn_s="-" floor_turn_s="-"
  per_hour="-" floor_per_hour="-" ratio="-" share_median_ms="-" share_max_ms="-"
  share_floor_ms="-" over_identification_ms="-" over_transfer_ms="-" over_read_back_ms="-"
  over_technician_ms="-"
  local word
  for word in $1; do
    case "${word%%=*}" in
      printers | entries | checked | turn_s | floor_turn_s | per_hour | floor_per_hour | \
        ratio | share_median_ms | share_max_ms | share_floor_ms | over_identification_ms | \
        over_transfer_ms | over_read_back_ms | over_technician_ms)
        printf -v "${word%%=*}" '%s' "${word#*=}" ;;
    esac
  done
}

name_of() {  # row index
  [ "$1" -lt "$ports_n" ] && echo "$((${1} + 1))" || echo "all $ports_n"
}

echo "| port | printers | loader entries | images checked | turn s | floor s | printers per hour | floor | measured / floor | simulator exit |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for i in "${!rows[@]}"; do
  fields "${rows[$i]}"
  exit_cell=${statuses[$i]:-}
  [ "$i" -ge "$ports_n" ] && exit_cell=$(IFS=' '; echo "${statuses[*]}")
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$(name_of "$i")" "$printers" \
    "$entries" "$checked" "$turn_s" "$floor_turn_s" "$per_hour" "$floor_per_hour" "$ratio" \
    "$exit_cell"
done
echo
echo "| port | plugging to loader entry, median ms | max ms | floor ms | over the floor per printer, to the loader entry ms | transfer ms | read-back ms | technician ms |"
echo "|---|---|---|---|---|---|---|---|"
for i in "${!rows[@]}"; do
  fields "${rows[$i]}"
  printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$(name_of "$i")" "$share_median_ms" \
    "$share_max_ms" "$share_floor_ms" "$over_identification_ms" "$over_transfer_ms" \
    "$over_read_back_ms" "$over_technician_ms"
done
echo
after_last="- - -"
[ "${#samples[@]}" -ge "$printers_n" ] && after_last=${samples[$((printers_n - 1))]}
read -r rss1 fds1 threads1 <<<"${samples[0]:-- - -}"
read -r rss2 fds2 threads2 <<<"$after_last"
difference() { [[ $1 =~ ^[0-9]+$ && $2 =~ ^[0-9]+$ ]] && echo "$(($2 - $1))" || echo -; }
echo "| brenvo-le-he | after each port's first printer | after each port's last | difference |"
echo "|---|---|---|---|"
echo "| VmRSS KiB | $rss1 | $rss2 | $(difference "$rss1" "$rss2") |"
echo "| open descriptors | $fds1 | $fds2 | $(difference "$fds1" "$fds2") |"
echo "| threads | $threads1 | $threads2 | $(difference "$threads1" "$threads2") |"
series() {  # field
  local row fields out=()
  for row in "${samples[@]}"; do
    read -ra fields <<<"$row"
    out+=("${fields[$1]}")
  done
  local IFS=' '
  echo "${out[*]:-none}"
}
echo
echo "After each round (every port's first printer ended, its second, ...): VmRSS KiB $(series 0);" \
  "open descriptors $(series 1); threads $(series 2)."
echo
total=$(grep -E '^total ' "$work/program.err" | tail -n 1 | tr -s ' ' || true)
read -r _ updated up_to_date failed <<<"${total:-total - - -}"
echo "Load at the start: $before. brenvo-le-he, ended by SIGTERM once every queue was done," \
  "exited with status $prog_status; its closing table: $updated updated, $up_to_date already" \
  "up to date, $failed failed."
