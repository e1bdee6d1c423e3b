#!/usr/bin/env bash
# Times Halcyne beside open-source peers the way a producer's machine runs
# them: headless Ardour 7, the same 60-second 48 kHz stereo music file, each
# plug-in alone on one track, Ardour's own per-plug-in timing. Prints a table
# of CPU seconds per second of audio (lower is better) with the peer/Halcyne
# ratios. Takes several minutes; not part of the test suite.
#
#   tools/peer-bench.sh [--build BUILD_DIR] [--rounds N] [--seconds S]
#                       [--blocks "64 512 2048"] [--only PAIR] [--keep]
#
# BUILD_DIR (default build/) holds halcyne-render and the VST3 bundle.
# The pairs (PAIR for --only): hall (defaults) vs Dragonfly Hall Reverb, fdn
# vs Calf Reverb, convolution (2.5 s stereo response, size 50) vs LSP Impulse
# Reverb with the same file at each block size, everything (hall, shimmer 50,
# delay, both pass filters at 48 dB/oct, Air 50, lookahead 5 ms) alone.
#
# The peers (dragonfly-reverb-lv2, calf-plugins, lsp-plugins-lv2 and, for
# further comparisons, x42-plugins) are fetched with apt-get download and
# unpacked into the work folder, with whatever libraries they need that the
# machine lacks: nothing is installed system-wide. Halcyne runs as its VST3;
# its settings and the response go in through saved states (halcyne-render
# --save-state) placed in the session file. LSP's response goes in through its
# file-path property in an LV2 preset.
#
# Timing: PluginInsert:get_stats() (average microseconds per cycle over the
# export) divided by the cycle's length; the export process's CPU time minus a
# no-plug-in export of the same file at the same block size is printed beside
# it as a cross-check. Runs alternate Halcyne and peer, each on a fresh copy of
# the session; the table shows the median of --rounds rounds (default 3).

set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
LUA_DIR="$ROOT/tools/ardour"
ARDOUR_LUA=${ARDOUR_LUA:-ardour7-lua}
ARDOUR_LIB=${ARDOUR_LIB:-/usr/lib/ardour7}
ARDOUR_DATA=${ARDOUR_DATA:-/usr/share/ardour7}
HOST_TIMEOUT=${PEER_BENCH_TIMEOUT:-600}
PEER_PACKAGES=(dragonfly-reverb-lv2 calf-plugins lsp-plugins-lv2 x42-plugins)
DRAGONFLY_HALL="https://github.com/michaelwillis/dragonfly-reverb"
CALF_REVERB="http://calf.sourceforge.net/plugins/Reverb"
LSP_IMPULSE="http://lsp-plug.in/plugins/lv2/impulse_reverb_stereo"

BUILD="$ROOT/build" ROUNDS=3 SECONDS_OF_MUSIC=60 BLOCKS="64 512 2048" ONLY="" KEEP=0

log() { printf '%s\n' "$*" >&2; }
die() { printf 'peer-bench: error: %s\n' "$*" >&2; exit 2; }
source "$(dirname "${BASH_SOURCE[0]}")/ardour/export-preset.sh"
usage() { sed -n '2,/^$/{s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"; exit "${1:-2}"; }

while [[ $# -gt 0 ]]; do
    case "$1" in
        --build) BUILD="$2"; shift 2 ;;
        --rounds) ROUNDS="$2"; shift 2 ;;
        --seconds) SECONDS_OF_MUSIC="$2"; shift 2 ;;
        --blocks) BLOCKS="$2"; shift 2 ;;
        --only) ONLY="$2"; shift 2 ;;
        --keep) KEEP=1; shift ;;
        -h|--help) usage 0 ;;
        *) die "unknown option $1" ;;
    esac
done

RENDER="$BUILD/halcyne-render"
VST3_BUNDLE="$(find "$BUILD" -maxdepth 4 -type d -name '*.vst3' -path '*VST3*' | head -n 1)"
[[ -x "$RENDER" ]] || die "no $RENDER (build the halcyne-render target)"
[[ -n "$VST3_BUNDLE" && -d "$VST3_BUNDLE" ]] || die "no VST3 bundle under $BUILD (build the Halcyne_VST3 target)"
for tool in "$ARDOUR_LUA" sox apt-get dpkg-deb python3; do
    command -v "$tool" >/dev/null || die "$tool is missing"
done

# ---------------------------------------------------------------- sandbox --

WORK="$(mktemp -d "${TMPDIR:-/tmp}/peer-bench.XXXXXXXX")"
TAG="peer-bench-$$-${WORK##*.}"
cleanup() {
    local rc=$?
    kill_tagged_processes || true
    if [[ $KEEP -eq 1 ]]; then log "peer-bench: kept $WORK"; else rm -rf "$WORK"; fi
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$WORK"/{home,config,cache,data,tmp,lv2,debs,peers,runs}
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
export XDG_DATA_HOME="$WORK/data" XDG_RUNTIME_DIR="$WORK/tmp"
unset DISPLAY WAYLAND_DISPLAY JACK_DEFAULT_SERVER || true

# Processes started for Ardour carry PEER_BENCH_TAG in their environment; the
# leftovers are found by it and ended by process id.
tagged_pids() {
    grep -lszxF "PEER_BENCH_TAG=$TAG" /proc/[0-9]*/environ 2>/dev/null \
        | sed -n 's#^/proc/\([0-9]*\)/environ$#\1#p' | grep -vx "$$" || true
}
kill_tagged_processes() {
    local pids
    pids="$(tagged_pids)"
    [[ -z "$pids" ]] && return 0
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
}

# run_host LOG DONE FAIL COMMAND... : runs COMMAND under timeout in its own
# session; once DONE or FAIL is printed the host gets 5 s to exit (Ardour 7.3
# may hang while closing after an export), then whatever is left is ended.
run_host() {
    local logfile="$1" done_marker="$2" fail_marker="$3"; shift 3
    : >"$logfile"
    (PEER_BENCH_TAG="$TAG" setsid timeout -k 5 "$HOST_TIMEOUT" "$@" </dev/null; echo $? >"$logfile.rc") >"$logfile" 2>&1 &
    local pid=$! grace=-1
    while kill -0 "$pid" 2>/dev/null; do
        if [[ $grace -lt 0 ]] && { grep -qxF "$done_marker" "$logfile" || grep -qxF "$fail_marker" "$logfile"; }; then
            grace=50
        fi
        if [[ $grace -eq 0 ]]; then kill_tagged_processes; break; fi
        [[ $grace -gt 0 ]] && grace=$((grace - 1))
        sleep 0.1
    done
    wait "$pid" 2>/dev/null || true
    kill_tagged_processes
    grep -qxF "$done_marker" "$logfile"
}

# ---------------------------------------------------------------- peers ----

# Downloads the peer packages and the packages they need that are not
# installed, and unpacks them all into $WORK/peers.
fetch_peers() {
    local queue=("${PEER_PACKAGES[@]}") seen=" " pkg dep
    while [[ ${#queue[@]} -gt 0 ]]; do
        pkg="${queue[0]}"; queue=("${queue[@]:1}")
        [[ "$seen" == *" $pkg "* ]] && continue
        seen+="$pkg "
        (cd "$WORK/debs" && apt-get download -q "$pkg" >/dev/null 2>&1) || die "apt-get download $pkg failed"
        while read -r dep; do
            [[ -z "$dep" || "$seen" == *" $dep "* ]] && continue
            dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q "install ok installed" && continue
            queue+=("$dep")
        done < <(apt-cache depends --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances "$pkg" \
                     | sed -n 's/^ *|\{0,1\}Depends: \([^<>:]*\)$/\1/p' | sort -u)
    done
    local deb
    for deb in "$WORK"/debs/*.deb; do dpkg-deb -x "$deb" "$WORK/peers"; done
    export LV2_PATH="$WORK/peers/usr/lib/lv2:$WORK/lv2"
    local libs
    libs="$(find "$WORK/peers/usr/lib" -name '*.so*' -printf '%h\n' 2>/dev/null | grep -v '/lv2/' | sort -u | paste -sd:)"
    export LD_LIBRARY_PATH="${libs}${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
    log "peer-bench: unpacked $(ls "$WORK/debs" | wc -l) packages into $WORK/peers"
}

# An LV2 preset for LSP Impulse Reverb that loads FILE (under the property
# name the plug-in maps at run time, and the one its Turtle file declares) and
# plays its first track through convolver 0 (left) and its second through
# convolver 1 (right); by default no convolver takes a file.
write_lsp_preset() {
    local file="$1" bundle="$WORK/lv2/halcyne-peer-bench.lv2"
    mkdir -p "$bundle"
    cat >"$bundle/manifest.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<response.ttl> a pset:Preset ; lv2:appliesTo <$LSP_IMPULSE> ; rdfs:seeAlso <response.ttl> .
EOF
    cat >"$bundle/response.ttl" <<EOF
@prefix atom: <http://lv2plug.in/ns/ext/atom#> .
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ;
    lv2:appliesTo <$LSP_IMPULSE> ;
    rdfs:label "peer-bench-response" ;
    lv2:port [ lv2:symbol "csf0" ; pset:value 1.0 ] , [ lv2:symbol "cst0" ; pset:value 0.0 ] ,
        [ lv2:symbol "cim0" ; pset:value -100.0 ] , [ lv2:symbol "com0" ; pset:value -100.0 ] ,
        [ lv2:symbol "csf1" ; pset:value 1.0 ] , [ lv2:symbol "cst1" ; pset:value 1.0 ] ,
        [ lv2:symbol "cim1" ; pset:value 100.0 ] , [ lv2:symbol "com1" ; pset:value 100.0 ] ;
    state:state [
        <$LSP_IMPULSE/ports#ifn0> "$file"^^atom:Path ;
        <http://lsp-plug.in//ports#ifn0> "$file"^^atom:Path
    ] .
EOF
}

# ---------------------------------------------------------------- inputs ---

make_inputs() {
    log "peer-bench: making the music file and the response"
    "$RENDER" --demo "$WORK/demo.wav" >/dev/null
    local demo_seconds repeats
    demo_seconds="$(sox --i -D "$WORK/demo.wav")"
    repeats="$(awk -v d="$demo_seconds" -v s="$SECONDS_OF_MUSIC" 'BEGIN { printf "%d", s / d + 1 }')"
    sox -V1 "$WORK/demo.wav" -r 48000 -c 2 -e floating-point -b 32 "$WORK/music.wav" repeat "$repeats" trim 0 "$SECONDS_OF_MUSIC"
    # 2.5 s of stereo noise falling 60 dB, as a room's response.
    python3 - "$WORK/response.wav" <<'EOF'
import math, random, struct, sys, wave
rate, length = 48000, int(2.5 * 48000)
random.seed(3)
frames = bytearray()
for i in range(length):
    envelope = 0.8 * 10 ** (-3 * i / length)
    frames += struct.pack('<hh', *(int(32767 * envelope * random.uniform(-1, 1)) for _ in range(2)))
with wave.open(sys.argv[1], 'wb') as out:
    out.setnchannels(2); out.setsampwidth(2); out.setframerate(rate); out.writeframes(bytes(frames))
EOF
    sox -V1 -q "$WORK/music.wav" "$WORK/in-L.wav" remix 1
    sox -V1 -q "$WORK/music.wav" "$WORK/in-R.wav" remix 2
}

# A session with the music on track "In", made once and copied for every run.
make_template_session() {
    local length
    length="$(sox --i -s "$WORK/music.wav")"
    RENDER_SESSION_DIR="$WORK/template/bench" RENDER_RATE=48000 RENDER_LENGTH="$length" RENDER_END="$length" \
        RENDER_SOURCE_L=in-L.wav RENDER_SOURCE_R=in-R.wav \
        run_host "$WORK/prepare.log" "render-prepare: done" "" "$ARDOUR_LUA" "$LUA_DIR/render-prepare.lua" \
        || { cat "$WORK/prepare.log" >&2; die "could not prepare the session"; }
    cp "$WORK/in-L.wav" "$WORK/in-R.wav" "$WORK/template/bench/interchange/bench/audiofiles/"
    LENGTH="$length"
}

# ------------------------------------------------------------- Halcyne -----

VST3_UID=""
scan_vst3() {
    LD_LIBRARY_PATH="$ARDOUR_LIB${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
        run_host "$WORK/vst3-scan.log" "" "" "$ARDOUR_LIB/ardour-vst3-scanner" -f -v "$VST3_BUNDLE" || true
    VST3_UID="$(sed -n 's/.*<VST3Info uid="\([0-9A-Fa-f]*\)".*/\1/p' "$WORK/vst3-scan.log" | head -n 1)"
    [[ -n "$VST3_UID" ]] || { cat "$WORK/vst3-scan.log" >&2; die "Ardour's VST3 scanner found nothing in $VST3_BUNDLE"; }
}

# halcyne_session NAME BLOCK STATE : a session holding Halcyne with STATE (a
# file written by halcyne-render --save-state) in place of its own.
halcyne_session() {
    local name="$1" block="$2" state="$3" dir="$WORK/sessions/$1"
    rm -rf "$dir"; mkdir -p "$WORK/sessions"; cp -r "$WORK/template" "$dir"
    BENCH_SESSION_DIR="$dir/bench" BENCH_RATE=48000 BENCH_BLOCK="$block" BENCH_END="$LENGTH" BENCH_MODE=insert \
        BENCH_PLUGIN_TYPE=vst3 BENCH_PLUGIN_ID="$VST3_UID" BENCH_VST3_PATH="$(dirname "$VST3_BUNDLE")" \
        BENCH_EXPORT_DIR="$WORK/export" BENCH_PRESET_ID="$EXPORT_PRESET_ID" \
        run_host "$WORK/insert-$name.log" "bench-run: done" "bench-run: failed" "$ARDOUR_LUA" "$LUA_DIR/bench-run.lua" \
        || { cat "$WORK/insert-$name.log" >&2; die "could not add Halcyne to the session"; }
    python3 "$LUA_DIR/put-vst3-state.py" "$dir/bench/bench.ardour" "$state" || die "could not put the state into the session"
}

# ----------------------------------------------------------------- runs ----

# run_one LABEL BLOCK KIND [ARGS] : one export on a fresh copy of a session;
# prints "cpu_per_second cross_check".
#   KIND none              no plug-in (the baseline for the cross-check)
#   KIND halcyne SESSION   the session made by halcyne_session
#   KIND lv2 URI [PRESET]  a peer
run_one() {
    local label="$1" block="$2" kind="$3" source="$WORK/template" ptype=none pid="" preset="" settle=0
    case "$kind" in
        halcyne) source="$WORK/sessions/$4"; ptype=vst3; pid="$VST3_UID" ;;
        lv2) ptype=lv2; pid="$4"; preset="${5:-}"; [[ -n "$preset" ]] && settle=3 ;;
    esac
    local dir="$WORK/runs/$label" logfile="$WORK/runs/$label.log" attempt ok=0
    # Ardour 7.3's exporter now and then corrupts its own heap and dies
    # mid-export (with or without a plug-in): such a run is repeated.
    for attempt in 1 2 3; do
        rm -rf "$dir" "$WORK/export"; cp -r "$source" "$dir"; mkdir -p "$WORK/export"
        if BENCH_SESSION_DIR="$dir/bench" BENCH_RATE=48000 BENCH_BLOCK="$block" BENCH_END="$LENGTH" BENCH_MODE=run \
            BENCH_PLUGIN_TYPE="$ptype" BENCH_PLUGIN_ID="$pid" BENCH_VST3_PATH="$(dirname "$VST3_BUNDLE")" \
            BENCH_PRESET="$preset" BENCH_SETTLE="$settle" BENCH_EXPORT_DIR="$WORK/export" BENCH_PRESET_ID="$EXPORT_PRESET_ID" \
            run_host "$logfile" "bench-run: done" "bench-run: failed" "$ARDOUR_LUA" "$LUA_DIR/bench-run.lua"; then
            ok=1
            break
        fi
        grep -q '^bench-run: failed$' "$logfile" && break
        log "peer-bench: note: run $label died before finishing (attempt $attempt)"
    done
    rm -rf "$dir" "$WORK/export"
    if [[ $ok -ne 1 ]]; then
        grep -v 'new MIDI buffer\|encoder is not' "$logfile" >&2
        log "peer-bench: run $label failed"
        echo "nan nan"
        return 0
    fi
    local avg cpu
    avg="$(sed -n 's/^bench-run: result avg_us=\([-0-9.]*\) .*/\1/p' "$logfile")"
    cpu="$(sed -n 's/^bench-run: result .* cpu_s=\([-0-9.]*\) .*/\1/p' "$logfile")"
    awk -v a="$avg" -v c="$cpu" -v b="$block" -v n="$LENGTH" 'BEGIN { printf "%.5f %.5f\n", a * 1e-6 / (b / 48000), c / (n / 48000) }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.5f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

wanted() { [[ -z "$ONLY" || "$ONLY" == "$1" ]]; }

# ----------------------------------------------------------------- main ----

write_export_preset
fetch_peers
make_inputs
make_template_session
scan_vst3
write_lsp_preset "$WORK/response.wav"

"$RENDER" --save-state "$WORK/hall.state" >/dev/null
"$RENDER" --save-state "$WORK/fdn.state" --set revEngine=1 >/dev/null
"$RENDER" --save-state "$WORK/convolution.state" --ir "$WORK/response.wav" --set revSize=50 >/dev/null
"$RENDER" --save-state "$WORK/everything.state" --set shimmerAmount=50 --set eqLowType=1 --set eqLowSlope=3 \
    --set eqHighType=1 --set eqHighSlope=3 --set revAir=50 --set trigLookahead=5 >/dev/null

# Each row: name, block, Halcyne state, peer kind and arguments ("" for none).
ROWS=()
wanted hall && ROWS+=("hall (defaults) vs Dragonfly Hall Reverb|512|hall|lv2 $DRAGONFLY_HALL")
wanted fdn && ROWS+=("FDN vs Calf Reverb|512|fdn|lv2 $CALF_REVERB")
if wanted convolution; then
    for b in $BLOCKS; do
        ROWS+=("convolution, 2.5 s response, size 50 vs LSP Impulse Reverb|$b|convolution|lv2 $LSP_IMPULSE peer-bench-response")
    done
fi
wanted everything && ROWS+=("everything on|512|everything|")

printf '| pair | block | Halcyne | peer | peer / Halcyne | Halcyne, CPU cross-check | peer, CPU cross-check |\n'
printf '|---|---|---|---|---|---|---|\n'
for row in "${ROWS[@]}"; do
    IFS='|' read -r title block state peer <<<"$row"
    halcyne_session "$state-$block" "$block" "$WORK/$state.state"
    h_stats=() p_stats=() h_cpu=() p_cpu=() base=()
    for ((r = 1; r <= ROUNDS; r++)); do
        read -r _ b <<<"$(run_one "none-$block-$r" "$block" none)"; base+=("$b")
        read -r h hc <<<"$(run_one "halcyne-$state-$block-$r" "$block" halcyne "$state-$block")"; h_stats+=("$h"); h_cpu+=("$hc")
        if [[ -n "$peer" ]]; then
            # shellcheck disable=SC2086
            read -r p pc <<<"$(run_one "peer-$state-$block-$r" "$block" $peer)"; p_stats+=("$p"); p_cpu+=("$pc")
        fi
        log "peer-bench: $title, block $block, round $r: Halcyne ${h_stats[-1]}${peer:+, peer ${p_stats[-1]}}"
    done
    hm="$(printf '%s\n' "${h_stats[@]}" | median)"
    bm="$(printf '%s\n' "${base[@]}" | median)"
    hcm="$(printf '%s\n' "${h_cpu[@]}" | median)"
    if [[ -n "$peer" ]]; then
        pm="$(printf '%s\n' "${p_stats[@]}" | median)"
        pcm="$(printf '%s\n' "${p_cpu[@]}" | median)"
        ratio="$(awk -v p="$pm" -v h="$hm" 'BEGIN { printf "%.2f", p / h }')"
        printf '| %s | %s | %.4f | %.4f | %s | %.4f | %.4f |\n' "$title" "$block" "$hm" "$pm" "$ratio" \
            "$(awk -v a="$hcm" -v b="$bm" 'BEGIN { print a - b }')" "$(awk -v a="$pcm" -v b="$bm" 'BEGIN { print a - b }')"
    else
        printf '| %s | %s | %.4f | | | %.4f | |\n' "$title" "$block" "$hm" "$(awk -v a="$hcm" -v b="$bm" 'BEGIN { print a - b }')"
    fi
done
