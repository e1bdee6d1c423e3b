#!/usr/bin/env bash
# Benchmark: CPU and memory of the web view's processes (the framework's
# web-view helper and the engine's web and network processes), measured by the
# end-to-end program over SECONDS (default 20) twice: while the plug-in window
# shows the advanced view, the video plays and audio with transients runs, and
# then with the window hidden. Prints each figure with the meter readings per
# second beside it, the share of each process, their proportional resident
# memory, and the plug-in's own process for comparison; never fails on a figure.
#   tools/webview-idle-cpu.sh [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${HALCYNE_BUILD_DIR:-$root/build}"
seconds="${1:-20}"

cmake --build "$build_dir" --target halcyne-e2e --parallel "$(nproc)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
mkdir -p "$out/home"
HOME="$out/home" timeout -k 10 300 xvfb-run -a -s "-screen 0 1600x1200x24" "$build_dir/halcyne-e2e" "$out/e2e" --idle-cpu "$seconds" > "$out/log" 2>&1 || {
    cat "$out/log" >&2
    exit 1
}
cat "$out/e2e/idle-cpu.txt"
