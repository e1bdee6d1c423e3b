#!/usr/bin/env bash
# The standalone application, sent SIGTERM with its window and web view open,
# closes the way its window's close button closes it: exit status 0, and no
# process it started (the web view's helper and the helper's own processes)
# left behind. Needs a display.
# Usage: standalone-sigterm.sh APP OUTPUT_FOLDER
set -euo pipefail
app="$1"
out="$2"
mkdir -p "$out"
home=$(mktemp -d /tmp/halcyne-standalone-XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"

# Every process the application starts inherits this mark.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/process-marks.sh"
mark="$$-$(date +%s%N)"
processes_of_this_run() { marked_processes HALCYNE_STANDALONE_RUN "$mark"; }
end_leftovers() { end_marked_leftovers HALCYNE_STANDALONE_RUN "$mark" 1 "standalone-sigterm: ended what was left:" || true; }

HALCYNE_STANDALONE_RUN="$mark" "$app" > "$out/app.log" 2>&1 &
app_pid=$!

# Wait (up to 60 s) until the web view's helper runs beside the application.
helper_seen=0
for _ in $(seq 600); do
    if processes_of_this_run | grep -qvx "$app_pid"; then helper_seen=1; break; fi
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
if [ "$helper_seen" -ne 1 ]; then
    echo "standalone-sigterm: the application did not start its web view" >&2
    end_leftovers
    exit 1
fi
sleep 2 # let the page load

kill -TERM "$app_pid"
for _ in $(seq 300); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then
    echo "standalone-sigterm: the application was still running 30 s after SIGTERM" >&2
    end_leftovers
    exit 1
fi
status=0
wait "$app_pid" || status=$?

failed=0
if [ "$status" -ne 0 ]; then
    echo "standalone-sigterm: the application ended with status $status after SIGTERM (0 expected: a clean close)" >&2
    failed=1
fi
end_marked_leftovers HALCYNE_STANDALONE_RUN "$mark" 100 "standalone-sigterm: processes outlived the application:" \
    || failed=1
[ "$failed" -eq 0 ] && echo "standalone-sigterm: closed cleanly"
exit "$failed"
