#!/usr/bin/env bash
# The one benchmark command: builds in Release, measures every figure side by side in one run,
# and writes the table to bench/RESULTS.md and the transfer plot to bench/transfer.png.
#
#   bench/run.sh [--rest SECONDS]   (default 60: how long the program is watched at rest)
#
# Needs Xvfb, xdotool, python3 and gnuplot (scripts/install-deps.sh --test installs them).
# Takes about 41 minutes: six whole updates at line speed, one with faults, two rests, one
# printer against sixteen and against sixty-four from the command line, one printer through
# network links of four delays, and a day on the line of four ports with ten printers each.
# shellcheck disable=SC2154  # the figures come from transfer_log.py through declare
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
rest_s=60
while [ $# -gt 0 ]; do
  case "$1" in
    --rest) rest_s=$2; shift 2 ;;
    *) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 1 ;;
  esac
done
for tool in Xvfb xdotool python3 gnuplot; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

build=$repo/build/bench
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-$(command -v ccache || true)}
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENVO_BUILD_BENCH=ON \
  -DBRENVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
sim=$build/tools/kq330-sim/kq330-sim

# shellcheck source=bench/scratch.sh
. "$repo/bench/scratch.sh" bench
say() { echo "bench: $*" >&2; }

# A printer of each program's own model, one version behind the one the program installs.
printer_of() {
  case "$1" in
    le-he) echo --model 10078 --firmware-version 01.20.00 --updated-version 01.21.04 ;;
    lp)    echo --model 10073 --firmware-version 02.51.00 --updated-version 02.52.00 ;;
    eth-e) echo --model 10077 --firmware-version 02.59.00 --updated-version 02.60.04 ;;
  esac
}
# Interface byte 2 makes the program load at 115200 bit/s, any other at 57600.
interface_for() { [ "$1" = 115200 ] && echo 2 || echo 1; }

update_rows=()
update() {  # program speed [simulator faults...]
  local variant=$1 speed=$2
  shift 2
  local log=$work/$variant-$speed-$#.log
  # shellcheck disable=SC2046  # the printer's options are words
  "$repo/scripts/drive-update.sh" --no-shots --timeout 900 --keep-log "$log" \
    "$build/apps/brenvo-$variant" -- $(printer_of "$variant") --pace \
    --interface "$(interface_for "$speed")" "$@" >"$work/drive.out" 2>&1 ||
    { cat "$work/drive.out" >&2; exit 1; }
  echo "$log"
}

# 1 and 2: whole updates at line speed, per program and speed.
for variant in le-he lp eth-e; do
  for speed in 57600 115200; do
    before=$(load)
    log=$(update "$variant" "$speed")
    # shellcheck disable=SC2046
    declare $(python3 "$repo/bench/transfer_log.py" "$log")
    say "$variant $speed: ${measured_ms} ms, floor ${floor_ms} ms, gap ${gap_median_ms}/${gap_max_ms} ms"
    update_rows+=("| brenvo-$variant | $speed | $frames | $(printf %.1f "${measured_ms}e-3") | $(printf %.1f "${floor_ms}e-3") | $ratio | $gap_median_ms | $gap_max_ms | $before |")
  done
done

# 5: the plot, from an update with a resent block, a refused checksum and a restart.
log=$(update lp 115200 --nak-block 30:2 --nak-block 60:1:2 --nak-block 100:3)
python3 "$repo/bench/transfer_log.py" "$log" --plot-data "$work/plot" >/dev/null
gnuplot <<PLOT
set terminal pngcairo size 900,500 noenhanced
set output "$repo/bench/transfer.png"
set title "brenvo-lp at 115200 bit/s: block 30 resent, 60 refused twice, restart asked at 100"
set xlabel "seconds from the loader entry (simulator's clock)"
set ylabel "data block"
set key top left
set grid
plot "$work/plot/blocks.dat" using 1:2 with points pt 7 ps 0.4 lc rgb "#2a7f2a" title "block received", \
     "$work/plot/resends.dat" using 1:2 with points pt 9 ps 1.6 lc rgb "#d08000" title "resend", \
     "$work/plot/restarts.dat" using 1:2 with impulses lw 2 lc rgb "#c02020" title "restart asked (15 03)"
PLOT

# 3: responsiveness, in-process over the window on the offscreen platform.
responsiveness=$(QT_QPA_PLATFORM=offscreen "$build/bench/bench_responsiveness")

# 4: at rest, under a display of our own, with no printer and with a ready one.
rest() {  # variant absent|ready
  local variant=$1 state=$2 dir=$work/rest-$2
  mkdir -p "$dir/config/brenvo/ports" "$dir/runtime"
  chmod 700 "$dir/runtime"
  Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp 4>"$dir/display" 2>/dev/null &
  local xvfb=$!
  pids+=("$xvfb")
  until [ -s "$dir/display" ]; do sleep 0.05; done
  local off=()
  [ "$state" = absent ] && off=(--start-off)
  # shellcheck disable=SC2046
  "$sim" $(printer_of "$variant") "${off[@]}" --log "$dir/frames.log" >"$dir/sim.out" 2>&1 &
  local simpid=$!
  pids+=("$simpid")
  until grep -q '^rfc2217://' "$dir/sim.out" 2>/dev/null; do sleep 0.05; done
  head -n 1 "$dir/sim.out" >"$dir/config/brenvo/ports/com1"
  local t0 t1
  t0=$(date +%s%N)
  DISPLAY=:$(cat "$dir/display") XDG_RUNTIME_DIR=$dir/runtime XDG_CONFIG_HOME=$dir/config \
    QT_QPA_PLATFORM=xcb "$build/apps/brenvo-$variant" >/dev/null 2>&1 &
  local prog=$!
  pids+=("$prog")
  until DISPLAY=:$(cat "$dir/display") xdotool search --onlyvisible --name KQ330 >/dev/null 2>&1; do
    sleep 0.01
  done
  t1=$(date +%s%N)
  # Settled: the printer recognised, or the first sightings over.
  if [ "$state" = ready ]; then
    until grep -q 'tx info reply' "$dir/frames.log" 2>/dev/null; do sleep 0.1; done
  fi
  sleep 3
  local tick before after
  tick=$(getconf CLK_TCK)
  before=$(awk '{print $14 + $15}' "/proc/$prog/stat")
  sleep "$rest_s"
  after=$(awk '{print $14 + $15}' "/proc/$prog/stat")
  local rss
  rss=$(awk '/VmHWM/ {print $2}' "/proc/$prog/status")
  kill "$prog" "$simpid" "$xvfb"
  wait "$prog" "$simpid" "$xvfb" 2>/dev/null || true
  printf '| %s | %s s | %s %% | %s MiB | %s ms | %s |\n' "$state" "$rest_s" \
    "$(python3 -c "print(round(($after - $before) / $tick / $rest_s * 100, 3))")" \
    "$(python3 -c "print(round($rss / 1024, 1))")" $(( (t1 - t0) / 1000000 )) "$(load)"
}
rest_absent=$(rest le-he absent)
rest_ready=$(rest le-he ready)

# 6: many printers at once from the command line, against one.
many=$("$repo/bench/many.sh" "$build" 16 64)

# 7: one printer through slow network links, from the command line.
links=$("$repo/bench/links.sh" "$build" 0 10 50 150)

# 8: a day on the line: four ports, ten printers each, one --line process.
line=$("$repo/bench/line.sh" "$build" 4 10)

{
  echo "# Benchmark results"
  echo
  echo "Written by \`bench/run.sh --rest $rest_s\` on $(date -u '+%Y-%m-%d %H:%M UTC'), Release build."
  echo "Machine: $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1)," \
    "$(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) memory;" \
    "load average (1, 5, 15 min) given per row: other builds share the machine."
  echo
  echo "## Update time and per block"
  echo
  echo "A whole update driven through the real window under Xvfb (scripts/drive-update.sh) against"
  echo "kq330-sim pacing bytes at line speed; times are the simulator's, from the loader entry's"
  echo "first byte to the end frame's answer. The floor chains the same exchanges at the least the"
  echo "protocol allows (bench/transfer_log.py says how). Gap: from a block's acknowledgement to the"
  echo "next frame's first byte; 150 ms of it is the silence that completes the answer."
  echo
  echo "| program | bit/s | blocks | measured s | floor s | measured/floor (≤ 1.02) | gap median ms (< 175) | gap max ms | load |"
  echo "|---|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${update_rows[@]}"
  echo
  echo "## Responsiveness"
  echo
  echo "In-process over the window on the offscreen platform (bench/ResponsivenessBench.cpp);"
  echo "target under 50 ms when no identification is under way."
  echo
  echo "$responsiveness"
  echo
  echo "## At rest (brenvo-le-he under Xvfb)"
  echo
  echo "CPU from /proc/PID/stat over the window after it settled; peak RSS is VmHWM; start to"
  echo "window is from the launch to the window being mapped (xdotool, 10 ms polls)."
  echo
  echo "| printer | watched | CPU of one core (< 0.5 %) | peak RSS | start to window | load |"
  echo "|---|---|---|---|---|---|"
  echo "$rest_absent"
  echo "$rest_ready"
  echo
  echo "## Many printers at once (command line)"
  echo
  echo "One brenvo-le-he process updating 16, then 64 simulated printers pacing at line speed (9600"
  echo "bit/s to identify, 57600 to load), against the same update of one printer (bench/many.sh)."
  echo "Wall time from the start to the end of the process, including the wait for each printer,"
  echo "its identification and the loader's 15 s; peak RSS and CPU from /usr/bin/time; peak"
  echo "threads from /proc/PID/status, every 100 ms."
  echo
  echo "$many"
  echo
  echo "## Through a slow network link (command line)"
  echo
  echo "One brenvo-le-he process updating one simulated printer that paces at line speed (9600 bit/s"
  echo "to identify, 57600 to load) through a relay on the loopback that holds every segment the"
  echo "given time each way (bench/links.sh). Measured: the simulator's time from the loader entry's"
  echo "first byte to the end frame's answer; the floor chains the same exchanges without the link,"
  echo "and with one round trip more for every exchange whose answer the host waits for"
  echo "(bench/transfer_log.py --link-delay). Wall: the whole command. Reopens turned away: the"
  echo "simulator, which serves one client, still held the connection closed at the loader entry."
  echo
  echo "$links"
  echo
  echo "## A day on the line (command line)"
  echo
  echo "One \`brenvo-le-he --line --yes --json\` process on four simulated ports, each with a queue of"
  echo "ten printers at 01.20.00 that pace at line speed (9600 bit/s to identify, 57600 to load) and"
  echo "its technician: a printer switched off 3 s after its end frame was answered and on 2 s later,"
  echo "unplugged once the program has left it alone 5 s, the next plugged 3 s later (bench/line.sh)."
  echo "A turn runs from a printer's plugging to the next one's; its floor chains, on each printer's"
  echo "log, the identification's fixed waits from the CTS rise (100 ms for the change wait to see it,"
  echo "100 ms settling, 1300 ms first sighting, 500 ms before asking) and its exchanges, the presence"
  echo "check and the interface query at 9600 bit/s, each completed by 150 ms of silence, the"
  echo "transfer's floor (bench/transfer_log.py), the technician's pauses, and the read-back's"
  echo "exchanges (bench/line_log.py says how). Plugging to loader entry: the program's share, to"
  echo "the entry frame's last byte, against the first part of that floor. VmRSS, the entries of"
  echo "/proc/PID/fd and the threads of the program once every port has ended its first printer, and"
  echo "its last (the port still open, waiting for the printer to leave)."
  echo
  echo "$line"
  echo
  echo "## Transfer plot"
  echo
  echo "![transfer](transfer.png)"
  [ -f "$repo/bench/NOTES.md" ] && { echo; cat "$repo/bench/NOTES.md"; }
} >"$repo/bench/RESULTS.md"
say "wrote bench/RESULTS.md and bench/transfer.png"
