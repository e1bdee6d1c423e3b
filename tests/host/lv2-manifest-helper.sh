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
mark="$$-$(date +%s%N)"
processes_of_this_run() {
    grep -lszxF "HALCYNE_MANIFEST_RUN=$mark" /proc/[0-9]*/environ 2>/dev/null \
        | sed -n 's#^/proc/\([0-9]*\)/environ$#\1#p' || true
}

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

leftovers=""
for _ in $(seq 50); do
    leftovers=$(processes_of_this_run)
    [ -z "$leftovers" ] && break
    sleep 0.1
done
if [ -n "$leftovers" ]; then
    echo "processes started by the helper outlived it:" >&2
    # shellcheck disable=SC2086
    ps -o pid=,args= -p "$(echo $leftovers | tr ' ' ',')" >&2 || true
    # shellcheck disable=SC2086
    kill -KILL $leftovers 2>/dev/null || true
    failures=$((failures + 1))
fi

echo "$runs runs of the manifest helper, $failures failures"
[ "$failures" -eq 0 ]
