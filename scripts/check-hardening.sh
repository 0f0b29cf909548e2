#!/usr/bin/env bash
# Checks that every program of a build is hardened: position-independent (so that ASLR moves
# it), a read-only relocation table resolved at start (full RELRO and bind-now), the stack
# protector, and the fortified copies of the C library's calls where the code makes such calls.
#
#   scripts/check-hardening.sh BUILD_DIR        e.g. build/ci, build/release, build/demo
#
# Needs only readelf (binutils). Prints one line per program and check; exits non-zero when any
# check fails or when the build holds no program.
set -euo pipefail

if [[ $# -ne 1 || ! -d $1 ]]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build=$1

# C library calls that have a fortified *_chk variant. The compiler calls the variant only where
# it knows the buffer's size; a program whose calls all write through pointers of unknown size
# imports none, also when built with FORTIFY_SOURCE. So a program that imports some of these
# calls but no *_chk symbol passes only if the build compiled every source with FORTIFY_SOURCE
# (its compile_commands.json says so).
fortifiable='^(memcpy|memmove|memset|mempcpy|strcpy|stpcpy|strncpy|strcat|strncat|sprintf|snprintf|vsprintf|vsnprintf|fprintf|printf|vfprintf|read|pread|pread64|recv|recvfrom|readlink|getcwd|realpath|fgets|fread|poll|ppoll|ttyname_r|gethostname|wcscpy|mbstowcs|wcstombs|longjmp)$'
fortify_everywhere=no
if [[ -f $build/compile_commands.json ]] &&
    ! grep -E '"command"' "$build/compile_commands.json" | grep -vq -- '-D_FORTIFY_SOURCE=[23]'; then
    fortify_everywhere=yes
fi

shopt -s nullglob
programs=("$build"/apps/brenvo-* "$build"/tools/kq330-sim/kq330-sim)
found=0
failed=0

fail() {
    echo "FAIL $1: $2"
    bad=1
    failed=1
}

for program in "${programs[@]}"; do
    [[ -f $program && -x $program ]] || continue
    found=$((found + 1))
    bad=0
    name=${program#"$build"/}
    header=$(readelf -h "$program")
    dynamic=$(readelf -d "$program")
    segments=$(readelf -lW "$program")
    # Undefined dynamic symbols, without their version suffix: what the program imports.
    imports=$(readelf --dyn-syms -W "$program" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')

    grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || fail "$name" "not position-independent (ELF type is not DYN)"
    grep -Eq 'FLAGS_1.*\bPIE\b' <<<"$dynamic" || fail "$name" "no PIE flag in FLAGS_1"
    grep -q 'GNU_RELRO' <<<"$segments" || fail "$name" "no GNU_RELRO segment"
    grep -Eq '\(BIND_NOW\)|FLAGS.*\bBIND_NOW\b|FLAGS_1.*\bNOW\b' <<<"$dynamic" ||
        fail "$name" "no BIND_NOW (partial RELRO only)"
    grep -qx '__stack_chk_fail' <<<"$imports" || fail "$name" "no stack protector (__stack_chk_fail not imported)"
    chk=$(grep -E '_chk$' <<<"$imports" | grep -vx '__stack_chk_fail' | tr '\n' ' ' || true)
    if [[ -n $chk ]]; then
        fortified="fortified: $chk"
    elif ! grep -Eq "$fortifiable" <<<"$imports"; then
        fortified="no calls to fortify"
    elif [[ $fortify_everywhere == yes ]]; then
        fortified="built with FORTIFY_SOURCE, no call with a buffer size known when compiled"
    else
        fail "$name" "imports C library calls that FORTIFY_SOURCE covers, but no *_chk symbol and not every source was compiled with FORTIFY_SOURCE"
    fi
    if [[ $bad -eq 0 ]]; then
        echo "ok   $name: PIE, full RELRO, stack protector; $fortified"
    fi
done

if [[ $found -eq 0 ]]; then
    echo "no programs found under $build (apps/brenvo-*, tools/kq330-sim/kq330-sim)" >&2
    exit 1
fi
exit $failed
