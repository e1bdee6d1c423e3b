#!/usr/bin/env bash
# The framework's LV2 manifest helper, which the plug-in build runs to write the
# bundle's Turtle, loads the plug-in, creates its editor (and with it the web
# view's libraries) and exits. It must exit cleanly every time, or a build fails
# at random: unloading the web view's libraries under their own threads used to
# crash it in about one run in fifteen. Runs it RUNS times (default 40) on a copy
# of the bundle and compares what it writes with the bundle's Turtle.
# Usage: lv2-manifest-helper.sh HELPER BUNDLE_FOLDER [RUNS]
set -euo pipefail
helper="$1"
bundle="$2"
runs="${3:-40}"
work=$(mktemp -d /tmp/halcyne-lv2-helper-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME"

# Every process a run starts inherits this mark, so none may be left behind.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/process-marks.sh"
mark="$$-$(date +%s%N)"

copy="$work/HALCYNE.lv2"
mkdir -p "$copy"
cp "$bundle/libHALCYNE.so" "$copy/"
failures=0
for run in $(seq "$runs"); do
    rm -f "$copy"/*.ttl
    status=0
    (cd "$copy" && HALCYNE_MANIFEST_RUN="$mark" "$helper" "$copy/libHALCYNE.so" > "$work/log" 2>&1) || status=$?
    if [ "$status" -ne 0 ]; then
        echo "run $run: the helper ended with status $status" >&2
        cat "$work/log" >&2
        failures=$((failures + 1))
        continue
    fi
    for ttl in manifest.ttl dsp.ttl ui.ttl; do
        if ! cmp -s "$copy/$ttl" "$bundle/$ttl"; then
            echo "run $run: $ttl differs from the bundle's" >&2
            failures=$((failures + 1))
        fi
    done
done

end_marked_leftovers HALCYNE_MANIFEST_RUN "$mark" 50 "processes started by the helper outlived it:" \
    || failures=$((failures + 1))

echo "$runs runs of the manifest helper, $failures failures"
[ "$failures" -eq 0 ]
