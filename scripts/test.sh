#!/usr/bin/env bash
# Installs what is missing, builds every program and test with warnings as errors, checks the
# formatting and the hardening of the programs, runs the whole test suite headless, then runs it
# again under AddressSanitizer and UndefinedBehaviorSanitizer, and its threaded parts under
# ThreadSanitizer. Each stage prints how long it took.
#
#   BRENVO_SANITIZERS=0 scripts/test.sh    skips the two sanitizer stages (a quick local run)
#   BRENVO_FUZZ=0 scripts/test.sh          skips the fuzz stage
#   BRENVO_FUZZ_SECONDS=N                  how long each fuzz target runs (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# Most of the suite's time is spent waiting on real pauses (a loader's 15 s, a paced line), not
# computing: the whole programs' runs and the playbook's wait out every pause of an update. At
# two tests per core the suite kept one core about a quarter busy (half at four per core), and
# every real-time margin in the suite is set for a loaded machine: four tests per core.
test_jobs=$((jobs * 4))
# Under a sanitizer every test computes two (ASan) to ten (TSan) times as much, yet the tests
# that take longest still mostly wait: at one more than the cores the ASan stage kept about half
# a core busy and the TSan stage a quarter of one. Two more than the cores under TSan, three
# under ASan, whose tests compute less.
tsan_test_jobs=$((jobs + 2))
asan_test_jobs=$((jobs + 3))
# Each stage's line also says how much processor time it took itself (its commands, not the
# builds behind it) and how busy the cores were meanwhile, all programs counted: what tells a
# stage that waits from one that computes, and whether a build behind it had idle cores to use.
ticks=$(getconf CLK_TCK)
# Processor time of the commands that a process (this script by default) has run and waited
# for, in ticks.
children_ticks() {
    local fields
    read -ra fields <"/proc/${1:-$$}/stat"
    echo $((fields[15] + fields[16]))
}
# That of this script's own commands: the builds behind, once ended and waited for, come to it
# too, and are taken out again (their times are in build/behind/times).
own_ticks() {
    local behind_ticks=0
    if [[ -s ${behind:-}/cpu-ticks ]]; then
        behind_ticks=$(cat "$behind/cpu-ticks")
    fi
    echo $(($(children_ticks) - behind_ticks))
}
# Busy and total ticks of all the cores.
core_ticks() {
    local cpu user nice system idle iowait irq softirq steal rest
    read -r cpu user nice system idle iowait irq softirq steal rest </proc/stat
    echo "$((user + nice + system + irq + softirq + steal)) $((user + nice + system + idle + iowait + irq + softirq + steal))"
}
stage_start=$SECONDS
stage() {
    local own cores
    own=$(own_ticks)
    read -r -a cores <<<"$(core_ticks)"
    if [[ -n ${stage_name:-} ]]; then
        local busy=$((cores[0] - stage_cores[0])) total=$((cores[1] - stage_cores[1]))
        echo "== ${stage_name}: $((SECONDS - stage_start)) s" \
            "(its own CPU $(((own - stage_own) / ticks)) s; cores $((total > 0 ? 100 * busy / total : 0))% busy)"
    fi
    stage_name=$1
    stage_start=$SECONDS
    stage_own=$own
    stage_cores=("${cores[@]}")
    echo "== $1"
}

stage "dependencies"
scripts/install-deps.sh test

stage "formatting"
git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror

stage "build"
cmake --preset ci
cmake --build --preset ci -j"$jobs"

stage "hardening"
scripts/check-hardening.sh build/ci

sanitizers=${BRENVO_SANITIZERS:-1}
fuzz=${BRENVO_FUZZ:-1}

# The sanitizer and fuzz trees are built behind the tests that come before them, one after the
# other, at the lowest priority: the plain and sanitizer tests mostly wait out real pauses, and
# a build at nice 19 takes only the cores they leave idle, so no test's real-time margin pays
# for it. Each build leaves its exit status in build/behind/<tree>.status and its output in
# build/behind/<tree>.log.
behind=build/behind
rm -rf "$behind"
mkdir -p "$behind"
build_behind() {
    local tree=$1
    shift
    local start=$SECONDS status=0 self=$BASHPID cpu
    cpu=$(children_ticks "$self")
    { cmake --preset "$tree" && cmake --build --preset "$tree" -j"$jobs" "$@"; } \
        >"$behind/$tree.log" 2>&1 || status=$?
    cpu=$(($(children_ticks "$self") - cpu))
    echo "$tree: $((SECONDS - start)) s, CPU $((cpu / ticks)) s" >>"$behind/times"
    echo "$status" >"$behind/$tree.status"
    return "$status"
}
# Waits for a tree built behind; its output, and the end of the run, if it failed.
await_build() {
    local tree=$1
    while [[ ! -e $behind/$tree.status ]]; do
        sleep 1
    done
    if [[ $(cat "$behind/$tree.status") != 0 ]]; then
        cat "$behind/$tree.log"
        echo "== the $tree build failed" >&2
        exit 1
    fi
    grep "^$tree:" "$behind/times"
}

# The parts where threads meet: the serial link and its reader on pseudo-terminals and
# scripted devices, the UI-thread hand-off (own queue and Qt event loop), the watcher with
# that hand-off, the network backend against scripted servers, and the update command's
# waits; the command line's printers updated side by side, each on its own thread, its wait
# for a printer's return after the transfer, a port followed printer after printer by one
# watcher, and the record of updates written by several
# threads at once, and waiting on its lock from a thread of its own; the main window with
# its watcher and its ports. Left out: a test that floods a socket with 12 MiB, whose telnet
# encoding alone outlasts its five-second step under TSan (the wake-up it checks is checked
# here by ScriptedServerFlow.WakeCutsASuspendedWriteShortAndStillEndsTheNextRead); and the
# window's icon, which Qt scales on its own thread pool, whose hand-over (Qt's, not built with
# TSan) TSan cannot see, so that it reports Qt's buffer as raced with no frame of ours.
tsan_targets=(serial_tests test_platform_ttyserialdevice test_platform_uithread
    test_platform_qtuibridge test_ui_servingclock brenvo_watcher_tests rfc2217_serial_link_test
    rfc2217_scripted_test test_update_command test_cli_simulated test_session_return_wait
    test_session_cycle
    brenvo_history_tests test_ui_mainwindow)
tsan_tests='^[A-Za-z/]*(SerialLink|SerialTty|UiThread|QtUiBridge|ServingClock|Watcher|NetworkPortConnect|ScriptedServer|UpdateCommand|UpdateGate|CommandLine|ReturnWait|PortOverADay|UpdateRecorderTest\.Concurrent|LockedRecordTest|MainWindow)'
tsan_skipped='WakeCutsAWriteTheServerDoesNotTakeShort|TheWindowCarriesTheProgramsIcon'

# In a process group of its own (job control just for the start), so that it ends as a whole.
set -m
(
    renice -n 19 -p "$BASHPID"
    # A failed build is told when its tree is awaited; the trees after it are built all the same.
    if [[ $sanitizers != 0 ]]; then
        # In the order of their stages; the ASan tree only what its stage runs (the target's
        # comment in tests/CMakeLists.txt says what).
        build_behind tsan --target "${tsan_targets[@]}" || true
        build_behind asan --target in_process_tests || true
    fi
    if [[ $fuzz != 0 ]]; then
        build_behind fuzz --target fuzzers || true
    fi
    # Last: what the stage that waits for this subshell is to take out of its own time.
    children_ticks "$BASHPID" >"$behind/cpu-ticks"
) </dev/null >/dev/null 2>&1 &
builds_behind=$!
set +m
# Nothing is left building when the run ends early.
trap 'kill -- -"$builds_behind" 2>/dev/null || true' EXIT

stage "tests"
ctest --preset ci -j"$test_jobs"

# A short run of every fuzz target from its seeds: enough to catch an invariant that a change
# broke on the paths the seeds already reach; the long runs are fuzz/run.sh's. libFuzzer runs
# every seed before it mutates any (its INITED line, within the first second for each of these
# corpora), so the seeds' paths are all taken whatever the length; the rest is a short search
# past them, kept to 5 s a target: the search competes for the cores with the ASan stage, which
# the run's whole time waits on, and finds nothing in seconds that the long runs would miss. It
# runs behind the sanitizer stages at nice 19 as soon as its tree is built, as the builds do
# behind the tests, and its output and status are told at the end.
if [[ $fuzz != 0 ]]; then
    set -m
    (
        renice -n 19 -p "$BASHPID" >/dev/null
        status=0
        # In a subshell of its own: a failed build's exit ends only it, and the status is kept.
        (await_build fuzz && fuzz/run.sh "${BRENVO_FUZZ_SECONDS:-5}") \
            >"$behind/fuzz-run.log" 2>&1 || status=$?
        echo "$status" >"$behind/fuzz-run.status"
    ) </dev/null &
    fuzz_behind=$!
    set +m
    trap 'kill -- -"$builds_behind" -"$fuzz_behind" 2>/dev/null || true' EXIT
fi

if [[ $sanitizers != 0 ]]; then
    # The TSan stage first: it keeps about a quarter of a core busy, and the ASan tree, the larger
    # build, goes on behind it.
    stage "build under TSan (the rest of it)"
    await_build tsan

    stage "tests under TSan"
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/.ci/tsan.supp" \
        ctest --preset tsan -j"$tsan_test_jobs" --timeout 900 -R "$tsan_tests" -E "$tsan_skipped"

    # Every report ends the test that caused it; leaks are reported too. The real-window runs, the
    # command line's process runs and the Ansible playbook's are left to the plain stage: they
    # drive whole processes for minutes and add no code of ours that the in-process update and
    # command-line tests do not run here. Neither they nor their programs are built in this
    # tree, where CTest lists a test_cli_process_NOT_BUILT (and test_cli_line_process_NOT_BUILT) in
    # their place: left out with them.
    stage "build under ASan+UBSan (the rest of it)"
    await_build asan

    stage "tests under ASan+UBSan"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        LSAN_OPTIONS=suppressions=$PWD/.ci/lsan.supp \
        ctest --preset asan -j"$asan_test_jobs" --timeout 900 --label-exclude 'window|cli|ansible' \
            -E '^test_cli_(line_)?process_NOT_BUILT$'
fi
if [[ $fuzz != 0 ]]; then
    stage "fuzz (the rest of it)"
    while [[ ! -e $behind/fuzz-run.status ]]; do
        sleep 1
    done
    cat "$behind/fuzz-run.log"
    if [[ $(cat "$behind/fuzz-run.status") != 0 ]]; then
        echo "== the fuzz run failed" >&2
        exit 1
    fi
fi
stage "done"
