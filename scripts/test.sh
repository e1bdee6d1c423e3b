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

source "$root/scripts/process-marks.sh"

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
end_marked_leftovers HALCYNE_TEST_RUN "$run_mark" 50 "test.sh: processes started by the tests outlived them:" || status=1
exit "$status"
