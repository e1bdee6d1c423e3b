#!/usr/bin/env bash
# Benchmarks halcyne-render at scale (minutes; not part of the tests):
#   1. a 60-minute stereo 48 kHz render: wall time, speed and peak resident
#      memory of this renderer and of a baseline renderer (by default built
#      from commit 84dc88a, the last one that held whole files in memory),
#      runs alternating, medians printed, and whether both wrote the same bytes;
#   2. a batch of eight 2-minute files with --jobs 1 and --jobs 2, alternating.
# The machine's load average is printed before each run: timings on a busy
# machine are noisy, compare medians taken at the same load.
#
# usage: tools/render-bench.sh [--renderer BIN] [--baseline BIN | --baseline-commit REV]
#                              [--minutes N] [--batch-files N] [--batch-minutes N] [--runs N] [--work DIR]
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
renderer="$repo/build/halcyne-render"
baseline=""
baseline_commit=84dc88a
minutes=60
batch_files=8
batch_minutes=2
runs=3
work=""

while [ $# -gt 0 ]; do
    case "$1" in
        --renderer) renderer=$2; shift 2 ;;
        --baseline) baseline=$2; shift 2 ;;
        --baseline-commit) baseline_commit=$2; shift 2 ;;
        --minutes) minutes=$2; shift 2 ;;
        --batch-files) batch_files=$2; shift 2 ;;
        --batch-minutes) batch_minutes=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
        *) echo "render-bench: unknown option $1" >&2; exit 2 ;;
    esac
done

made_work=0
if [ -z "$work" ]; then
    work=$(mktemp -d /tmp/render-bench.XXXXXX)
    made_work=1
fi
cleanup() { if [ "$made_work" = 1 ]; then rm -rf "$work"; fi; }
trap cleanup EXIT
mkdir -p "$work"

log() { echo "render-bench: $*" >&2; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# --- the baseline renderer -------------------------------------------------
if [ -z "$baseline" ]; then
    baseline="$work/baseline/build/halcyne-render"
    if [ ! -x "$baseline" ]; then
        log "building the baseline renderer from $baseline_commit"
        juce_dir=$(sed -n 's/^HALCYNE_JUCE_DIR:[A-Z]*=//p' "$repo/build/CMakeCache.txt" 2>/dev/null || true)
        mkdir -p "$work/baseline/src"
        git -C "$repo" archive "$baseline_commit" | tar -x -C "$work/baseline/src"
        [ -n "$juce_dir" ] || juce_dir="$repo/third_party/juce"
        (cd "$work/baseline/src" && CCACHE_BASEDIR="$PWD" cmake -S . -B "$work/baseline/build" -G Ninja \
            -DCMAKE_BUILD_TYPE=Release -DHALCYNE_JUCE_DIR="$juce_dir" >"$work/baseline/configure.log" 2>&1 \
            && CCACHE_BASEDIR="$PWD" nice -n 5 cmake --build "$work/baseline/build" --target halcyne-render -j2 \
                >"$work/baseline/build.log" 2>&1) || { log "baseline build failed: see $work/baseline"; made_work=0; exit 1; }
    fi
fi

# --- inputs ------------------------------------------------------------------
# Pink noise with a slow tremolo: the detector opens and closes, every engine works.
log "writing a ${minutes}-minute input and ${batch_files} inputs of ${batch_minutes} minutes"
# Inputs already in --work from an earlier run are used again.
long="$work/long-${minutes}min.wav"
[ -f "$long" ] || sox -n -r 48000 -c 2 -b 16 "$long" synth $((minutes * 60)) pinknoise tremolo 1.5 80 vol 0.5
mkdir -p "$work/batch-${batch_minutes}min" "$work/batch-out"
for i in $(seq 1 "$batch_files"); do
    take="$work/batch-${batch_minutes}min/take$i.wav"
    [ -f "$take" ] || sox -n -r 48000 -c 2 -b 16 "$take" synth $((batch_minutes * 60)) pinknoise tremolo 2 80 vol 0.5
done
batch_inputs=()
for i in $(seq 1 "$batch_files"); do batch_inputs+=("$work/batch-${batch_minutes}min/take$i.wav"); done

# --- measuring ------------------------------------------------------------------
# Runs a command; prints "wall-seconds peak-resident-MB".
measure() {
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" \
            || { log "failed: $* ($(tail -1 "$work/stderr.txt"))"; return 1; }
        awk '{ printf "%.2f %.1f\n", $1, $2 / 1024 }' "$work/time.txt"
        return
    fi
    # Without GNU time: poll the process's high-water mark.
    local start end pid hwm=0 value
    start=$(date +%s.%N)
    "$@" >/dev/null 2>"$work/stderr.txt" &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        value=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
        [ -n "$value" ] && [ "$value" -gt "$hwm" ] && hwm=$value
        sleep 0.05
    done
    wait "$pid" || { log "failed: $*"; return 1; }
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" -v k="$hwm" 'BEGIN { printf "%.2f %.1f\n", e - s, k / 1024 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

audio_seconds=$((minutes * 60 + 2)) # the default tail of 2 s
: >"$work/new.txt"; : >"$work/old.txt"
for run in $(seq 1 "$runs"); do
    log "long render, run $run: streaming renderer (load $(load))"
    measure "$renderer" "$long" "$work/new.wav" >>"$work/new.txt"
    log "long render, run $run: baseline renderer (load $(load))"
    measure "$baseline" "$long" "$work/old.wav" >>"$work/old.txt"
done
same=$(cmp -s "$work/new.wav" "$work/old.wav" && echo "identical bytes" || echo "DIFFERENT bytes")
rm -f "$work/new.wav" "$work/old.wav"

: >"$work/jobs1.txt"; : >"$work/jobs2.txt"
for run in $(seq 1 "$runs"); do
    log "batch, run $run: --jobs 1 (load $(load))"
    measure "$renderer" --out-dir "$work/batch-out" --jobs 1 "${batch_inputs[@]}" >>"$work/jobs1.txt"
    log "batch, run $run: --jobs 2 (load $(load))"
    measure "$renderer" --out-dir "$work/batch-out" --jobs 2 "${batch_inputs[@]}" >>"$work/jobs2.txt"
done

new_wall=$(cut -d' ' -f1 "$work/new.txt" | median); new_mem=$(cut -d' ' -f2 "$work/new.txt" | median)
old_wall=$(cut -d' ' -f1 "$work/old.txt" | median); old_mem=$(cut -d' ' -f2 "$work/old.txt" | median)
jobs1=$(cut -d' ' -f1 "$work/jobs1.txt" | median); jobs2=$(cut -d' ' -f1 "$work/jobs2.txt" | median)
batch_audio=$((batch_files * (batch_minutes * 60 + 2)))

echo "render ${minutes} min stereo 48 kHz, median of $runs (load now $(load)):"
awk -v w="$new_wall" -v m="$new_mem" -v a="$audio_seconds" 'BEGIN { printf "  streaming  %8.2f s  %7.1fx real time  peak %7.1f MB\n", w, a / w, m }'
awk -v w="$old_wall" -v m="$old_mem" -v a="$audio_seconds" 'BEGIN { printf "  baseline   %8.2f s  %7.1fx real time  peak %7.1f MB\n", w, a / w, m }'
awk -v n="$new_wall" -v o="$old_wall" 'BEGIN { printf "  streaming takes %.1f %% of the baseline'"'"'s time\n", 100 * n / o }'
echo "  outputs: $same"
echo "batch of $batch_files files of $batch_minutes min, median of $runs:"
awk -v w="$jobs1" -v a="$batch_audio" 'BEGIN { printf "  --jobs 1   %8.2f s  %7.1fx real time\n", w, a / w }'
awk -v w="$jobs2" -v a="$batch_audio" 'BEGIN { printf "  --jobs 2   %8.2f s  %7.1fx real time\n", w, a / w }'
awk -v one="$jobs1" -v two="$jobs2" 'BEGIN { printf "  --jobs 2 is %.2f times as fast as --jobs 1\n", one / two }'
echo "all runs (wall s, peak MB): streaming $(tr '\n' ';' <"$work/new.txt") baseline $(tr '\n' ';' <"$work/old.txt")"
echo "batch runs (wall s): jobs 1 $(cut -d' ' -f1 "$work/jobs1.txt" | tr '\n' ' ') jobs 2 $(cut -d' ' -f1 "$work/jobs2.txt" | tr '\n' ' ')"
