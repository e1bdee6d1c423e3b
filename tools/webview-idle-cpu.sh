#!/usr/bin/env bash
# Benchmark: CPU and memory of the web view's processes (the framework's
# web-view helper and the engine's web and network processes), measured by the
# end-to-end program over SECONDS (default 20) twice: while the plug-in window
# shows the advanced view, the video plays and audio with transients runs, and
# then with the window hidden. Prints each figure with the meter readings per
# second beside it, the share of each process, their proportional resident
# memory, and the plug-in's own process for comparison; never fails on a figure.
# On a shared or virtual machine one run's figure can stray by several points
# of a core; ROUNDS (default 1) repeats the whole measurement and ends with the
# median of the shown and of the hidden figures.
#   tools/webview-idle-cpu.sh [SECONDS] [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${HALCYNE_BUILD_DIR:-$root/build}"
seconds="${1:-20}"
rounds="${2:-1}"

cmake --build "$build_dir" --target halcyne-e2e --parallel "$(nproc)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for round in $(seq "$rounds"); do
    mkdir -p "$out/$round/home"
    HOME="$out/$round/home" timeout -k 10 300 xvfb-run -a -s "-screen 0 1600x1200x24" \
        "$build_dir/halcyne-e2e" "$out/$round/e2e" --idle-cpu "$seconds" > "$out/$round/log" 2>&1 || {
        cat "$out/$round/log" >&2
        exit 1
    }
    ((rounds > 1)) && echo "round $round:"
    cat "$out/$round/e2e/idle-cpu.txt"
done

if ((rounds > 1)); then
    median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
    figure() { grep -h "^web view processes, $1" "$out"/*/e2e/idle-cpu.txt | sed -E 's/.*: ([0-9.]+) % of one core.*/\1/' | median; }
    echo "median of $rounds rounds: $(figure "idle with the advanced view shown") % of one core shown," \
         "$(figure "with the window hidden") % hidden"
fi
