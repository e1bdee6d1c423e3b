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
# Tests that open windows (and the plug-in wrappers' helpers) need a display.
xvfb-run -a -s "-screen 0 1600x1200x24" \
    ctest --test-dir "$build_dir" --output-on-failure --timeout 900 -j 2 || status=$?

# The instrumented builds' light pass: kept fuzzing inputs replayed and about
# two minutes of fuzzing under AddressSanitizer, the thread scenario under
# ThreadSanitizer (scripts/sanitize.sh without --ci runs the full pass).
if [ "${HALCYNE_SKIP_SANITIZERS:-0}" != 1 ]; then
    bash "$root/scripts/sanitize.sh" --ci || status=1
fi

# No window or web-view child process may outlive the tests.
if pgrep -f -- '--juce-gtkwebkitfork-child' >/dev/null; then
    echo "test.sh: a web-view child process outlived the tests" >&2
    pkill -f -- '--juce-gtkwebkitfork-child' || true
    status=1
fi
exit "$status"
