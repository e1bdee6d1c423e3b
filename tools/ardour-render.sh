#!/usr/bin/env bash
# Renders a WAV file through a plug-in hosted by headless Ardour 7, to prove
# that a third-party host loads and runs what we build.
#
#   tools/ardour-render.sh --format lv2|vst3|none --plugin PATH --in IN.wav --out OUT.wav
#                          [--set NAME=VALUE ...] [--bpm N] [--tail SECONDS]
#                          [--block N] [--list-params] [--uri URI] [--keep]
#   tools/ardour-render.sh --self-test --lv2 LV2_BUNDLE --vst3 VST3_BUNDLE --out OUTPUT_DIR
#
# Render mode puts IN.wav (mono or stereo, any rate) on a stereo track of a
# fresh session at the file's sample rate (a mono file feeds both sides),
# inserts the plug-in pre-fader and exports the session range (the input's
# length plus --tail) as 32-bit float stereo WAV. --format none renders
# without a plug-in; the export then equals the input sample for sample.
#
# --set works on the parameters Ardour exposes as control inputs: the VST3
# build's parameters (a JUCE LV2 keeps its parameters as patch properties,
# which Ardour's Lua cannot set). NAME is the parameter's name as Ardour
# reports it (exact, case-insensitive, or ignoring punctuation and spaces) or
# "#N" for the N-th control input; --list-params prints them all, and an
# unknown NAME prints them too. VALUE is in the range Ardour shows.
# --bpm sets the session tempo, which tempo-synced plug-ins follow.
#
# Self-test mode makes a 2 s stereo 48 kHz noise-burst file, renders it
# through the LV2 and the VST3 and checks that each export is a stereo WAV at
# least as long as the input, not silent and free of NaN/Inf samples.
#
# Ardour runs with a throw-away HOME and XDG folders, with LV2_PATH and the
# VST3 search path pointing at the bundle under test only, under `timeout`
# in its own session; every process it started is killed afterwards.

set -euo pipefail

ARDOUR_LUA=${ARDOUR_LUA:-ardour7-lua}
ARDOUR_LIB=${ARDOUR_LIB:-/usr/lib/ardour7}
ARDOUR_DATA=${ARDOUR_DATA:-/usr/share/ardour7}
VST3_SCANNER="$ARDOUR_LIB/ardour-vst3-scanner"
LUA_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/ardour"
HOST_TIMEOUT=${ARDOUR_RENDER_TIMEOUT:-120}   # seconds per Ardour process
EXPORT_PRESET_ID="45771c0c-11fe-40b2-a2df-4fbe19215728"
EXPORT_FORMAT_ID="b00d950c-e8fa-4430-a903-6acd950f6fe4"

log() { printf '%s\n' "$*"; }
soxinfo() { sox --i "$@" 2>/dev/null; }
die() { printf 'ardour-render: error: %s\n' "$*" >&2; exit 2; }

usage() {
    sed -n '2,/^$/{s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"
    exit "${1:-2}"
}

# ---------------------------------------------------------------- sandbox --

WORK=""
TAG=""
KEEP=0

cleanup() {
    local rc=$?
    kill_tagged_processes || true
    if [[ -n "$WORK" && -d "$WORK" ]]; then
        if [[ $KEEP -eq 1 ]]; then
            log "ardour-render: kept work folder $WORK" >&2
        else
            rm -rf "$WORK"
        fi
    fi
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

make_sandbox() {
    WORK="$(mktemp -d "${TMPDIR:-/tmp}/ardour-render.XXXXXXXX")"
    TAG="ardour-render-$$-${WORK##*.}"
    mkdir -p "$WORK/home" "$WORK/config" "$WORK/cache" "$WORK/data" "$WORK/lv2" "$WORK/tmp"
    export HOME="$WORK/home"
    export XDG_CONFIG_HOME="$WORK/config"
    export XDG_CACHE_HOME="$WORK/cache"
    export XDG_DATA_HOME="$WORK/data"
    export XDG_RUNTIME_DIR="$WORK/tmp"
    export LV2_PATH="$WORK/lv2"
    unset DISPLAY WAYLAND_DISPLAY JACK_DEFAULT_SERVER || true
    write_export_preset
}

# Every process started for Ardour carries ARDOUR_RENDER_TAG=$TAG in its
# environment (children inherit it, including web-view helper processes that
# leave the process group), so leftovers are found by that and killed by pid.
tagged_pids() {
    [[ -n "$TAG" ]] || return 0
    grep -lszxF "ARDOUR_RENDER_TAG=$TAG" /proc/[0-9]*/environ 2>/dev/null \
        | sed -n 's#^/proc/\([0-9]*\)/environ$#\1#p' | grep -vx "$$" || true
}

kill_tagged_processes() {
    local pids
    pids="$(tagged_pids)"
    [[ -z "$pids" ]] && return 0
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
    sleep 0.3
    pids="$(tagged_pids)"
    if [[ -n "$pids" ]]; then
        log "ardour-render: warning: processes still alive after kill: $(tr '\n' ' ' <<<"$pids")" >&2
        return 1
    fi
}

# run_host LOG DONE_MARKER FAIL_MARKER COMMAND... : runs COMMAND in its own
# session under timeout, with the tag in its environment, and kills whatever
# it leaves behind. The markers are whole lines the command prints when it has
# finished its work (DONE) or given up (FAIL); either may be empty. Once one
# shows up in LOG the host gets 5 s to exit by itself, since Ardour 7.3 may
# crash or hang while closing a session after an export, and then it is
# killed. Returns 0 if DONE_MARKER was printed, 3 if FAIL_MARKER was, and
# otherwise the command's exit status (124 on timeout, 128+N on signal N; 1
# if it exited 0 without printing DONE_MARKER).
run_host() {
    local logfile="$1" done_marker="$2" fail_marker="$3"; shift 3
    local rcfile="$logfile.rc"
    rm -f "$rcfile"
    : >"$logfile"
    # The subshell keeps bash's "Aborted"/"Segmentation fault" reports in the log.
    (
        ARDOUR_RENDER_TAG="$TAG" setsid timeout -k 5 "$HOST_TIMEOUT" "$@" </dev/null
        echo $? >"$rcfile"
    ) >"$logfile" 2>&1 &
    local pid=$! rc=0 grace=-1
    while kill -0 "$pid" 2>/dev/null; do
        if [[ $grace -lt 0 ]] && { has_line "$done_marker" "$logfile" || has_line "$fail_marker" "$logfile"; }; then
            grace=50
        fi
        if [[ $grace -eq 0 ]]; then
            log "ardour-render: note: the host did not exit within 5 s of finishing; killed it" >&2
            kill_tagged_processes || true
            break
        fi
        [[ $grace -gt 0 ]] && grace=$((grace - 1))
        sleep 0.1
    done
    wait "$pid" 2>/dev/null || true
    rc="$(cat "$rcfile" 2>/dev/null || echo 137)"
    if ! kill_tagged_processes; then
        log "ardour-render: could not end every process the host started" >&2
        return 1
    fi
    if has_line "$done_marker" "$logfile"; then
        if [[ $rc -ne 0 && $grace -ne 0 ]]; then
            log "ardour-render: note: the host ended with status $rc while closing the session, after finishing its work" \
                "(last words: $(grep -v '^render-' "$logfile" | grep . | tail -n 1))" >&2
        fi
        return 0
    fi
    has_line "$fail_marker" "$logfile" && return 3
    [[ $rc -eq 124 ]] && log "ardour-render: the host timed out after ${HOST_TIMEOUT}s" >&2
    [[ -z "$done_marker" || $rc -ne 0 ]] || rc=1
    return "$rc"
}

has_line() { [[ -n "$1" ]] && grep -qxF "$1" "$2"; }

write_export_preset() {
    local dir="$XDG_CONFIG_HOME/ardour7/export"
    local stock="$ARDOUR_DATA/export/BWAV 32float Export.format"
    mkdir -p "$dir"
    # Ardour's own 32-bit float format, made a plain WAV (no bext chunk) at the
    # session rate, under our own id.
    [[ -f "$stock" ]] || die "Ardour's export format file '$stock' is missing"
    sed -e 's/ id="[0-9a-f-]*"/ id="'"$EXPORT_FORMAT_ID"'"/' \
        -e 's/ name="BWAV 32float Export"/ name="Render float WAV"/' \
        -e 's/name="BWF"/name="WAV"/' \
        -e 's/<SampleRate rate="[^"]*"\/>/<SampleRate rate="SR_Session"\/>/' \
        -e 's/"broadcast-info" value="true"/"broadcast-info" value="false"/' \
        "$stock" >"$dir/render-float.format"
    if ! grep -q "id=\"$EXPORT_FORMAT_ID\"" "$dir/render-float.format" ||
            ! grep -q '"sample-format" value="SF_Float"' "$dir/render-float.format" ||
            ! grep -q '"dithering" value="D_None"' "$dir/render-float.format"; then
        die "unexpected content in $stock"
    fi
    cat >"$dir/render-float.preset" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$EXPORT_PRESET_ID" name="Render float WAV">
  <ExportFormat id="$EXPORT_FORMAT_ID"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
EOF
}

# ------------------------------------------------------------- plug-ins ----

# Prints the URI of the single plug-in in an LV2 bundle.
lv2_uri_of() {
    local bundle="$1" uris
    ln -sfn "$bundle" "$LV2_PATH/$(basename "$bundle")"
    uris="$(lv2ls 2>/dev/null || true)"
    if [[ -z "$uris" ]]; then
        die "no LV2 plug-in found in $bundle"
    fi
    if [[ "$(wc -l <<<"$uris")" -ne 1 ]]; then
        die "$bundle holds several plug-ins ($(tr '\n' ' ' <<<"$uris")); choose one with --uri"
    fi
    printf '%s\n' "$uris"
}

# Runs Ardour's VST3 scanner on a bundle (filling the plug-in cache in
# XDG_CACHE_HOME that the Lua session reads) and prints the class UID of its
# effect. The scanner's log goes to $WORK/vst3-scan.log.
vst3_scan() {
    local bundle="$1" scanlog="$WORK/vst3-scan.log" uid
    if ! LD_LIBRARY_PATH="$ARDOUR_LIB${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
            run_host "$scanlog" "" "" "$VST3_SCANNER" -f -v "$bundle"; then
        cat "$scanlog" >&2
        die "Ardour's VST3 scanner failed on $bundle"
    fi
    uid="$(sed -n 's/.*<VST3Info uid="\([0-9A-Fa-f]*\)".*/\1/p' "$scanlog" | head -n 1)"
    if [[ -z "$uid" ]]; then
        cat "$scanlog" >&2
        die "Ardour's VST3 scanner found no effect class in $bundle"
    fi
    # What the scanner saw, e.g. name="X" vendor="Y" ... n_inputs="2" n_outputs="2" n_aux_inputs="2"
    sed -n 's/.*<VST3Info uid="[0-9A-Fa-f]*" \(name="[^"]*" vendor="[^"]*"\).*\(n_inputs="[0-9]*" n_outputs="[0-9]*" n_aux_inputs="[0-9]*" n_aux_outputs="[0-9]*"\).*/ardour-render: vst3 scanner: \1 \2/p' \
        "$scanlog" | head -n 1 >&2
    printf '%s\n' "$uid"
}

# -------------------------------------------------------------- render -----

# render FORMAT PLUGIN IN OUT : the whole render mode; needs the sandbox.
# Uses the globals SETS (newline-separated), BPM, TAIL, BLOCK, LIST_PARAMS, URI.
render() {
    local format="$1" plugin="$2" in="$3" out="$4"
    local rate channels length tail_samples range_end plugin_id="" t0
    t0=$(date +%s.%N)

    [[ -f "$in" ]] || die "no input file $in"
    rate="$(soxinfo -r "$in")" || die "sox cannot read $in"
    channels="$(soxinfo -c "$in")"
    length="$(soxinfo -s "$in")"
    [[ "$channels" == 1 || "$channels" == 2 ]] || die "$in has $channels channels; only mono or stereo files are rendered"
    [[ "$length" -gt 0 ]] || die "$in is empty"
    tail_samples="$(awk -v t="$TAIL" -v r="$rate" 'BEGIN { printf "%d", t * r + 0.5 }')"
    range_end=$((length + tail_samples))

    case "$format" in
        lv2)
            [[ -d "$plugin" ]] || die "no LV2 bundle folder $plugin"
            plugin="$(cd "$plugin" && pwd -P)"
            if [[ -n "$URI" ]]; then
                ln -sfn "$plugin" "$LV2_PATH/$(basename "$plugin")"
                plugin_id="$URI"
            else
                plugin_id="$(lv2_uri_of "$plugin")"
            fi
            ;;
        vst3)
            [[ -d "$plugin" ]] || die "no VST3 bundle folder $plugin"
            plugin="$(cd "$plugin" && pwd -P)"
            plugin_id="$(vst3_scan "$plugin")"
            ;;
        none) ;;
        *) die "unknown --format '$format' (lv2, vst3 or none)" ;;
    esac

    local session="$WORK/session/render"
    mkdir -p "$WORK/session" "$WORK/export"
    # Left and right channels as mono float files, the way Ardour stores audio.
    sox -V1 -q "$in" -e floating-point -b 32 "$WORK/in-L.wav" remix 1
    sox -V1 -q "$in" -e floating-point -b 32 "$WORK/in-R.wav" remix "$channels"

    if ! RENDER_SESSION_DIR="$session" RENDER_RATE="$rate" RENDER_LENGTH="$length" \
            RENDER_END="$range_end" RENDER_SOURCE_L="in-L.wav" RENDER_SOURCE_R="in-R.wav" \
            run_host "$WORK/prepare.log" "render-prepare: done" "" "$ARDOUR_LUA" "$LUA_DIR/render-prepare.lua"; then
        cat "$WORK/prepare.log" >&2
        die "could not prepare the Ardour session"
    fi
    mv "$WORK/in-L.wav" "$WORK/in-R.wav" "$session/interchange/render/audiofiles/"

    local vst3_path=""
    [[ "$format" == vst3 ]] && vst3_path="$(dirname "$plugin")"
    # A host that dies from a signal before finishing gets two more tries: Ardour
    # 7.3's exporter occasionally corrupts its own heap. A crash that repeats
    # is reported.
    local attempt rc
    for attempt in 1 2 3; do
        rm -f "$WORK/export/"*
        rc=0
        RENDER_SESSION_DIR="$session" RENDER_RATE="$rate" RENDER_BLOCK="$BLOCK" \
            RENDER_END="$range_end" RENDER_PLUGIN_TYPE="$format" RENDER_PLUGIN_ID="$plugin_id" \
            RENDER_VST3_PATH="$vst3_path" RENDER_SETS="$SETS" RENDER_LIST_PARAMS="$LIST_PARAMS" \
            RENDER_BPM="$BPM" RENDER_EXPORT_DIR="$WORK/export" RENDER_EXPORT_NAME="render" \
            RENDER_PRESET_ID="$EXPORT_PRESET_ID" \
            run_host "$WORK/run.log" "render-run: done" "render-run: failed" "$ARDOUR_LUA" "$LUA_DIR/render-run.lua" || rc=$?
        [[ $rc -eq 0 ]] && break
        grep -v 'new MIDI buffer of size\|encoder is not available' "$WORK/run.log" >&2 || true
        if [[ $rc -gt 128 && $rc -lt 160 && $attempt -lt 3 ]]; then
            log "ardour-render: note: the host died from signal $((rc - 128)) before finishing; trying again" >&2
            continue
        fi
        die "render through Ardour failed (status $rc)"
    done
    grep '^render-run: \|^  #' "$WORK/run.log" | grep -v '^render-run: done$' || true
    [[ -f "$WORK/export/render.wav" ]] || die "Ardour reported success but wrote no $WORK/export/render.wav"
    mkdir -p "$(dirname "$out")"
    mv -f "$WORK/export/render.wav" "$out"
    log "ardour-render: $format ${plugin_id:+$plugin_id }-> $out ($(soxinfo -c "$out") ch, $(soxinfo -r "$out") Hz, $(soxinfo -s "$out") samples; $(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s)"
}

# ------------------------------------------------------------ self-test ----

# Prints "channels frames peak rms nonfinite" for a 32-bit float or 16/24/32-bit
# integer PCM WAV file, reading the samples exactly (sox converts float to
# integer internally, which hides NaN and Inf).
wav_stats() {
    perl -e '
        use strict; use warnings;
        open(my $fh, "<:raw", $ARGV[0]) or die "cannot open $ARGV[0]\n";
        local $/; my $d = <$fh>; close $fh;
        die "not a RIFF/WAVE file\n" unless substr($d, 0, 4) eq "RIFF" && substr($d, 8, 4) eq "WAVE";
        my ($pos, $fmt, $ch, $bits, $data) = (12);
        while ($pos + 8 <= length $d) {
            my ($id, $size) = unpack("a4 V", substr($d, $pos, 8));
            my $body = substr($d, $pos + 8, $size);
            if ($id eq "fmt ") {
                ($fmt, $ch) = unpack("v v", $body);
                $bits = unpack("v", substr($body, 14, 2));
                $fmt = unpack("v", substr($body, 24, 2)) if $fmt == 0xFFFE;
            } elsif ($id eq "data") { $data = $body; }
            $pos += 8 + $size + ($size & 1);
        }
        die "no fmt or data chunk\n" unless defined $fmt && defined $data;
        my @s;
        if ($fmt == 3 && $bits == 32) { @s = unpack("f<*", $data); }
        elsif ($fmt == 1 && $bits == 16) { @s = map { $_ / 32768 } unpack("s<*", $data); }
        elsif ($fmt == 1 && $bits == 32) { @s = map { $_ / 2147483648 } unpack("l<*", $data); }
        elsif ($fmt == 1 && $bits == 24) {
            @s = map { my $v = unpack("V", $_ . "\0"); $v -= 16777216 if $v >= 8388608; $v / 8388608 }
                 unpack("(a3)*", $data);
        } else { die "unsupported WAV format $fmt/$bits\n"; }
        my ($peak, $sum, $bad) = (0, 0, 0);
        for my $x (@s) {
            if ($x != $x || $x == 9**9**9 || $x == -9**9**9) { $bad++; next; }
            my $a = abs $x; $peak = $a if $a > $peak; $sum += $x * $x;
        }
        my $n = @s;
        printf "%d %d %.9g %.9g %d\n", $ch, $ch ? $n / $ch : 0, $peak, $n ? sqrt($sum / $n) : 0, $bad;
    ' "$1"
}

# check_export NAME INPUT OUTPUT : prints a verdict line, returns 0 on pass.
check_export() {
    local name="$1" in="$2" out="$3" problems=() in_len ch len stats peak rms bad
    in_len="$(soxinfo -s "$in")"
    if [[ ! -s "$out" ]]; then
        log "FAIL $name: no export at $out"
        return 1
    fi
    ch="$(soxinfo -c "$out" 2>/dev/null || echo 0)"
    len="$(soxinfo -s "$out" 2>/dev/null || echo 0)"
    [[ "$ch" == 2 ]] || problems+=("$ch channels instead of 2")
    [[ "$len" -ge "$in_len" ]] || problems+=("$len samples, shorter than the input's $in_len")
    if ! stats="$(wav_stats "$out" 2>&1)"; then
        problems+=("unreadable: $stats")
        stats="0 0 0 0 0"
    fi
    read -r _ _ peak rms bad <<<"$stats"
    [[ "$bad" -eq 0 ]] || problems+=("$bad NaN/Inf samples")
    awk -v p="$peak" 'BEGIN { exit !(p > 1e-4) }' || problems+=("silent (peak $peak)")
    local soxstat
    soxstat="$(sox "$out" -n stat 2>&1 | awk -F: '/Maximum amplitude|RMS +amplitude/ { gsub(/ /, "", $2); printf "%s=%s ", ($1 ~ /Max/ ? "max" : "rms"), $2 }')"
    local same
    if sox -V1 -q -m -v 1 "$in" -v -1 "$out" -n trim 0 "${in_len}s" stat 2>&1 | grep -q '^Maximum amplitude: *0\.000000$'; then
        same="matches the input"
    else
        same="differs from the input"
    fi
    if [[ ${#problems[@]} -eq 0 ]]; then
        log "PASS $name: $ch ch, $len samples (input $in_len), peak $peak, rms $rms, no NaN/Inf; sox stat: ${soxstat}; $same"
        return 0
    fi
    local IFS=';'
    log "FAIL $name: ${problems[*]}"
    return 1
}

self_test() {
    local lv2="$1" vst3="$2" outdir="$3" passed=0 failed=0 t0 t
    mkdir -p "$outdir"
    outdir="$(cd "$outdir" && pwd -P)"
    local in="$outdir/self-test-input.wav"
    # 2 s of stereo noise bursts (0.2 s on, 0.3 s off), different in each
    # channel, at 48 kHz.
    sox -V1 -q -n -r 48000 -c 2 -b 24 "$in" synth 0.2 whitenoise pinknoise gain -12 pad 0 0.3 repeat 3
    log "self-test: input $in ($(soxinfo -c "$in") ch, $(soxinfo -r "$in") Hz, $(soxinfo -s "$in") samples)"

    local name bundle format
    for format in lv2 vst3; do
        if [[ "$format" == lv2 ]]; then bundle="$lv2"; else bundle="$vst3"; fi
        name="$format $(basename "$bundle")"
        t0=$(date +%s.%N)
        local out="$outdir/self-test-$format.wav"
        rm -f "$out"
        if bash "${BASH_SOURCE[0]}" --format "$format" --plugin "$bundle" --in "$in" --out "$out" \
                >"$outdir/self-test-$format.log" 2>&1; then
            sed 's/^/  | /' "$outdir/self-test-$format.log"
            if check_export "$name" "$in" "$out"; then
                passed=$((passed + 1))
            else
                failed=$((failed + 1))
            fi
        else
            sed 's/^/  | /' "$outdir/self-test-$format.log"
            log "FAIL $name: render failed (log: $outdir/self-test-$format.log)"
            failed=$((failed + 1))
        fi
        t="$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')"
        log "self-test: $format took ${t} s"
    done
    log "$passed passed, $failed failed"
    [[ $failed -eq 0 ]]
}

# ------------------------------------------------------------------ main ---

FORMAT="" PLUGIN="" IN="" OUT="" SETS="" BPM="" TAIL=0 BLOCK=512 LIST_PARAMS=0 URI=""
SELF_TEST=0 ST_LV2="" ST_VST3=""

need() { [[ $# -ge 2 && -n "$2" ]] || die "$1 needs a value"; }

while [[ $# -gt 0 ]]; do
    case "$1" in
        --format) need "$@"; FORMAT="$2"; shift 2 ;;
        --plugin) need "$@"; PLUGIN="$2"; shift 2 ;;
        --in) need "$@"; IN="$2"; shift 2 ;;
        --out) need "$@"; OUT="$2"; shift 2 ;;
        --set) need "$@"; [[ "$2" == *=* ]] || die "--set wants NAME=VALUE, got '$2'"
               SETS+="$2"$'\n'; shift 2 ;;
        --bpm) need "$@"; BPM="$2"; shift 2 ;;
        --tail) need "$@"; TAIL="$2"; shift 2 ;;
        --block) need "$@"; BLOCK="$2"; shift 2 ;;
        --uri) need "$@"; URI="$2"; shift 2 ;;
        --list-params) LIST_PARAMS=1; shift ;;
        --keep) KEEP=1; shift ;;
        --self-test) SELF_TEST=1; shift ;;
        --lv2) need "$@"; ST_LV2="$2"; shift 2 ;;
        --vst3) need "$@"; ST_VST3="$2"; shift 2 ;;
        -h|--help) usage 0 ;;
        *) die "unknown argument '$1' (see --help)" ;;
    esac
done

for tool in "$ARDOUR_LUA" sox lv2ls perl setsid timeout; do
    command -v "$tool" >/dev/null || die "$tool is not installed (Debian: ardour, sox, lilv-utils, perl, util-linux, coreutils)"
done
[[ -f "$LUA_DIR/render-prepare.lua" && -f "$LUA_DIR/render-run.lua" ]] || die "missing Lua scripts in $LUA_DIR"
[[ "$BPM" == "" || "$BPM" =~ ^[0-9]+([.][0-9]+)?$ ]] || die "--bpm wants a number, got '$BPM'"
[[ "$TAIL" =~ ^[0-9]+([.][0-9]+)?$ ]] || die "--tail wants seconds, got '$TAIL'"
[[ "$BLOCK" =~ ^[0-9]+$ && "$BLOCK" -ge 16 && "$BLOCK" -le 8192 ]] || die "--block wants 16..8192, got '$BLOCK'"

if [[ $SELF_TEST -eq 1 ]]; then
    [[ -n "$ST_LV2" && -n "$ST_VST3" && -n "$OUT" ]] || usage
    self_test "$ST_LV2" "$ST_VST3" "$OUT"
    exit $?
fi

[[ -n "$FORMAT" && -n "$IN" && -n "$OUT" ]] || usage
[[ "$FORMAT" == none || -n "$PLUGIN" ]] || die "--plugin is required for --format $FORMAT"
make_sandbox
render "$FORMAT" "$PLUGIN" "$IN" "$OUT"
