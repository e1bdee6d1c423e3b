#!/usr/bin/env bash
# Every test: prepares the machine and builds (scripts/setup.sh), then runs the
# C++ suite and the host checks through ctest under a virtual display.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${HALCYNE_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"

mkdir -p "$build_dir/test-output"
export HALCYNE_TEST_OUTPUT="$build_dir/test-output"

status=0
# Every process the tests start carries this run's mark in its environment
# (children inherit it, also those that leave the process group or are
# re-parented), so what outlives the tests is found without looking at names
# and without touching anybody else's processes.
run_mark="$$-$(date +%s%N)"

# Processes of this run still alive: those whose environment holds the mark.
processes_of_this_run() {
    grep -lszxF "HALCYNE_TEST_RUN=$run_mark" /proc/[0-9]*/environ 2>/dev/null \
        | sed -n 's#^/proc/\([0-9]*\)/environ$#\1#p' || true
}

# Tests that open windows (and the plug-in wrappers' helpers) need a display.
HALCYNE_TEST_RUN="$run_mark" xvfb-run -a -s "-screen 0 1600x1200x24" \
    ctest --test-dir "$build_dir" --output-on-failure --timeout 900 -j 2 || status=$?

# The instrumented builds' light pass: the tests and the kept fuzzing inputs
# under AddressSanitizer and UndefinedBehaviorSanitizer, about two minutes of
# fuzzing, and the audio thread racing the message thread under
# ThreadSanitizer (scripts/sanitize.sh without --ci runs the longer pass).
if [ "${HALCYNE_SKIP_SANITIZERS:-0}" != 1 ]; then
    bash "$root/scripts/sanitize.sh" --ci || status=1
fi

# No window or web-view child process may outlive the tests. Give those that
# are on their way out a moment, then end the rest by their process id.
leftovers=""
for _ in $(seq 50); do
    leftovers=$(processes_of_this_run)
    [ -z "$leftovers" ] && break
    sleep 0.1
done
if [ -n "$leftovers" ]; then
    echo "test.sh: processes started by the tests outlived them:" >&2
    # shellcheck disable=SC2086
    ps -o pid=,ppid=,args= -p "$(echo $leftovers | tr ' ' ',')" >&2 || true
    # shellcheck disable=SC2086
    kill -TERM $leftovers 2>/dev/null || true
    sleep 2
    # shellcheck disable=SC2086
    kill -KILL $(processes_of_this_run) 2>/dev/null || true
    status=1
fi
exit "$status"
