#!/usr/bin/env bash
# The instrumented checks, on headless builds of the processor (no editor, no
# web view, no plug-in wrappers), compiled with clang:
#   address  AddressSanitizer + UndefinedBehaviorSanitizer: the memory- and
#            thread-safety tests, the replay of every kept fuzzing input, and
#            libFuzzer on each target (tests/fuzz/FuzzTargets.cpp)
#   thread   ThreadSanitizer: the same tests, among them the audio thread
#            racing the message thread
#
#   scripts/sanitize.sh            the full pass, by hand: every target fuzzed for
#                                  HALCYNE_FUZZ_SECONDS (default 300) each, the
#                                  thread scenario for 400 rounds
#   scripts/sanitize.sh --ci       the light pass CI runs: both builds; the address
#                                  build's tests, the replay and a fixed sequence of
#                                  fuzzing runs for each target (about two minutes
#                                  in all), and the thread
#                                  build's tests with the thread scenario for
#                                  40 rounds
#   --only address|thread          one of the two builds
#
# Builds go to build-asan/ and build-tsan/ (HALCYNE_SANITIZE_BUILD_ROOT moves them).
# A fuzzing find is left in build-asan/fuzz-finds/<target>/; copy it into
# tests/fuzz/regressions/<target>/ so the normal suite replays it from then on.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_root="${HALCYNE_SANITIZE_BUILD_ROOT:-$root}"
juce_dir="${HALCYNE_JUCE_DIR:-$root/third_party/juce}"

mode=full
only=""
while [ $# -gt 0 ]; do
    case "$1" in
        --ci) mode=ci ;;
        --only) only="$2"; shift ;;
        *) echo "sanitize.sh: unknown option '$1'" >&2; exit 2 ;;
    esac
    shift
done

# The light pass fuzzes a fixed sequence (a set seed and number of runs, from a
# fresh corpus: about 70 s for the state target, whose every input also saves
# and reopens the instance, and seconds for the others), so it finds in CI
# exactly what it finds on a developer's machine: a new find fails the change
# that exposed it, not a later run by chance. The time cap is only for slow
# machines; a run that reaches it has cut the sequence short. By hand the seeds
# are random and the time longer.
declare -A ci_runs=([state]=3000 [preset]=8000 [response]=2500 [upload]=7000 [native]=7000 [update]=20000)
# Targets whose inputs have a grammar get its tokens (tests/fuzz/*.dict), so
# mutations build document types, entities, deep nesting and slots.
declare -A dictionaries=([state]=xml.dict [preset]=xml.dict [update]=json.dict)
if [ "$mode" = ci ]; then
    fuzz_seconds="${HALCYNE_FUZZ_SECONDS:-90}" # a cap for slow machines
    rounds="${HALCYNE_CONCURRENCY_ROUNDS:-40}"
else
    fuzz_seconds="${HALCYNE_FUZZ_SECONDS:-300}"
    rounds="${HALCYNE_CONCURRENCY_ROUNDS:-400}"
fi
targets=(state preset response upload native update)

log() { printf '[sanitize] %s\n' "$*"; }

# Paths relative to the checkout let clones share the compiler cache's results.
export CCACHE_BASEDIR="$root"

build() {
    local sanitizer="$1" dir="$2"; shift 2
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        log "configuring $dir ($sanitizer)"
        CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
            -DHALCYNE_SANITIZE="$sanitizer" -DHALCYNE_JUCE_DIR="$juce_dir" >/dev/null
    fi
    local start=$SECONDS
    log "building $*"
    nice cmake --build "$dir" --target "$@" --parallel "$(nproc)"
    log "built in $((SECONDS - start)) s"
}

# The tests need a home of their own and (for the framework's message manager) a display.
run_with_display() {
    if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then "$@"; else xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; fi
}

status=0

address_pass() {
    local dir="$build_root/build-asan"
    build address "$dir" halcyne-instrumented-tests halcyne-fuzz
    export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:allocator_may_return_null=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

    log "tests under AddressSanitizer"
    HALCYNE_CONCURRENCY_ROUNDS="$rounds" run_with_display "$dir/halcyne-instrumented-tests" || status=1

    for target in "${targets[@]}"; do
        local corpus="$dir/fuzz-corpus/$target" finds="$dir/fuzz-finds/$target"
        local sequence=()
        if [ "$mode" = ci ]; then
            rm -rf "$corpus"
            sequence=(-seed=1 -runs="${ci_runs[$target]}")
        fi
        # The fuzzing program's own mutator (tests/fuzz/FuzzMain.cpp) would turn
        # libFuzzer's slow growth of input lengths off; every target keeps it.
        local lengths=(-len_control=100)
        local dictionary=()
        if [ -n "${dictionaries[$target]:-}" ]; then
            dictionary=(-dict="$root/tests/fuzz/${dictionaries[$target]}")
        fi
        mkdir -p "$corpus" "$finds"
        HALCYNE_FUZZ_TARGET="$target" HALCYNE_FUZZ_MAKE_SEEDS="$corpus" run_with_display "$dir/halcyne-fuzz"
        if [ -d "$root/tests/fuzz/regressions/$target" ]; then
            cp -n "$root/tests/fuzz/regressions/$target"/* "$corpus"/ 2>/dev/null || true
        fi
        log "fuzzing $target for at most $fuzz_seconds s ${sequence[*]}"
        if ! HALCYNE_FUZZ_TARGET="$target" run_with_display "$dir/halcyne-fuzz" "$corpus" "${sequence[@]}" "${lengths[@]}" "${dictionary[@]}" \
                -max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=3072 -max_len=200000 \
                -print_final_stats=1 -artifact_prefix="$finds/" >"$dir/fuzz-$target.log" 2>&1; then
            tail -n 60 "$dir/fuzz-$target.log" >&2
            log "fuzzing $target found a fault: $(ls "$finds")"
            status=1
        else
            grep -E '^stat::number_of_executed_units|^Done' "$dir/fuzz-$target.log" | tr '\n' ' ' || true
            echo
        fi
    done
}

thread_pass() {
    local dir="$build_root/build-tsan"
    build thread "$dir" halcyne-instrumented-tests
    export TSAN_OPTIONS="suppressions=$root/tests/fuzz/tsan-suppressions.txt:halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0"
    log "tests under ThreadSanitizer (the thread scenario for $rounds rounds)"
    HALCYNE_CONCURRENCY_ROUNDS="$rounds" run_with_display "$dir/halcyne-instrumented-tests" || status=1
}

if [ -z "$only" ] || [ "$only" = address ]; then address_pass; fi
if [ -z "$only" ] || [ "$only" = thread ]; then thread_pass; fi
exit "$status"
