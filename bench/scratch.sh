# shellcheck shell=bash
# Sourced by a benchmark script, with a word for its folder: a scratch folder in $work, removed
# at the end together with every process whose ID the script adds to $pids, also when the script
# is interrupted; and load, the load average (1, 5, 15 min) that each row gives.
#
#   . "$repo/bench/scratch.sh" WORD

work=$(mktemp -d "${TMPDIR:-/tmp}/brenvo-$1.XXXXXX")
pids=()
cleanup() {
  set +e
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP

load() { cut -d' ' -f1-3 /proc/loadavg; }
