#!/usr/bin/env bash
# Refreshes docs/halcyne-advanced.png, the picture of the plug-in that the
# README shows: runs the end-to-end test in the real plug-in window under a
# virtual display and copies its screenshot of the advanced view at 100 %.
# Not part of the test run; run it by hand after the page's look changes.
#   scripts/update-screenshot.sh            (uses build/, building halcyne-e2e if needed)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${HALCYNE_BUILD_DIR:-$root/build}"

cmake --build "$build_dir" --target halcyne-e2e --parallel "$(nproc)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
mkdir -p "$out/home"
HOME="$out/home" timeout -k 10 300 xvfb-run -a -s "-screen 0 1600x1200x24" "$build_dir/halcyne-e2e" "$out/e2e"
cp "$out/e2e/halcyne-advanced-100.png" "$root/docs/halcyne-advanced.png"
echo "updated docs/halcyne-advanced.png"
