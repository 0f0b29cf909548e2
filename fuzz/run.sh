#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset) and runs each for SECONDS (default 600), as many
# side by side as there are cores (BRENVO_FUZZ_JOBS=N to change that), each on a scratch copy of
# its committed seed corpus, then prints one table row per target: executions, executions per
# second, coverage (cov: edges, ft: features), corpus size at the end and crashes.
#
#   fuzz/run.sh [SECONDS] [--merge] [TARGET...]
#
# --merge  adds the inputs that a run found and that reach new coverage to fuzz/corpus/<target>/
#          (libFuzzer's -merge=1: only those that add something). Without it the committed
#          corpus stays as it is.
# A crash (or a broken invariant, which aborts) leaves its input in build/fuzz/crashes/<target>/
# and makes the script exit 1; its log is build/fuzz/runs/<target>.log. Replay one with
#   build/fuzz/fuzz/<target> build/fuzz/crashes/<target>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
merge=0
fuzz_jobs=${BRENVO_FUZZ_JOBS:-$(nproc)}
targets=()
for arg in "$@"; do
    case $arg in
        --merge) merge=1 ;;
        [0-9]*) seconds=$arg ;;
        fuzz_*) targets+=("$arg") ;;
        *) echo "usage: fuzz/run.sh [SECONDS] [--merge] [TARGET...]" >&2; exit 2 ;;
    esac
done
if [[ ${#targets[@]} -eq 0 ]]; then
    targets=(fuzz_telnet_decoder fuzz_burst_framer fuzz_printer_exchange fuzz_sim_frames
        fuzz_sim_options fuzz_port_grammar fuzz_ports_entry fuzz_port_holders fuzz_json_quoted
        fuzz_terminal_text)
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" --target fuzzers

out=build/fuzz
mkdir -p "$out/runs" "$out/crashes"

# One target's run and its table row (written to $out/runs/<target>.row); exit 1 on a finding.
fuzz_one() {
    local target=$1
    local scratch=$out/runs/$target.corpus
    local crashes=$out/crashes/$target
    local log=$out/runs/$target.log
    rm -rf "$scratch"
    mkdir -p "$scratch" "$crashes"
    cp fuzz/corpus/"$target"/* "$scratch"/
    local before
    before=$(find "$crashes" -type f | wc -l)
    echo "== $target: ${seconds} s"
    local status=0
    # A stuck input is a hang of the code under test: -timeout turns it into a finding.
    "$out/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$crashes/" "$scratch" >"$log" 2>&1 || status=$?
    local found=$(( $(find "$crashes" -type f | wc -l) - before ))
    local failed=0
    if [[ $status -ne 0 || $found -ne 0 ]]; then
        failed=1
        echo "   $target: finding (exit $status), see $log and $crashes/"
        grep -m3 -E 'ERROR|invariant violated|SUMMARY' "$log" | sed "s/^/   $target: /" || true
    fi
    local execs rate last cov ft corpus
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    last=$(grep -E '^#[0-9]+' "$log" | tail -1)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
    corpus=$(find "$scratch" -type f | wc -l)
    printf '%-22s %12s %8s %6s %7s %7s %8s\n' "$target" "${execs:-?}" "${rate:-?}" \
        "${cov:-?}" "${ft:-?}" "$corpus" "$found" >"$out/runs/$target.row"
    if [[ $merge -eq 1 && $found -eq 0 ]]; then
        "$out/fuzz/$target" -merge=1 fuzz/corpus/"$target" "$scratch" >>"$log" 2>&1
    fi
    return $failed
}

# Each target is one single-threaded process: one per core at a time gives every target its
# whole SECONDS of a core and ends the run that many times sooner.
pids=()
for target in "${targets[@]}"; do
    while [[ $(jobs -rp | wc -l) -ge $fuzz_jobs ]]; do
        wait -n || true
    done
    fuzz_one "$target" &
    pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
    wait "$pid" || failed=1
done

echo
printf '%-22s %12s %8s %6s %7s %7s %8s\n' target executions exec/s cov ft corpus crashes
for target in "${targets[@]}"; do
    cat "$out/runs/$target.row"
done
exit $failed
