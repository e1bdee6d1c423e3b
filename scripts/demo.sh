#!/usr/bin/env bash
# The main job: prepare the machine, build everything, and render the built-in
# demo groove through Halcyne into a WAV file.
#   scripts/demo.sh [OUT.wav] [halcyne-render options...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${HALCYNE_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"

out="$root/halcyne-demo.wav"
if [ $# -gt 0 ] && [[ "$1" != --* ]]; then
    out="$1"
    shift
fi
"$build_dir/halcyne-render" --demo "$out" "$@"
echo "Demo rendered to: $(realpath "$out")"
