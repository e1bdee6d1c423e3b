#!/usr/bin/env bash
# Renders a WAV file through a plug-in hosted by headless Ardour 7, to prove
# that a third-party host loads and runs what we build.
#
#   tools/ardour-render.sh --format lv2|vst3|none --plugin PATH --in IN.wav --out OUT.wav
#                          [--set NAME=VALUE ...] [--bpm N] [--tail SECONDS]
#                          [--block N] [--list-params] [--uri URI] [--keep]
#   tools/ardour-render.sh --self-test --lv2 LV2_BUNDLE --vst3 VST3_BUNDLE --out OUTPUT_DIR
#   tools/ardour-render.sh --state-test --lv2 LV2_BUNDLE --vst3 VST3_BUNDLE --renderer HALCYNE_RENDER
#                          --out OUTPUT_DIR [--preset NAME]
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
# --state FILE gives the plug-in a saved state block (what the plug-in's
# getStateInformation writes, e.g. `halcyne-render --save-state`) the way a
# project would: the session is saved with the plug-in in it, the block is put
# in place of the plug-in's state in the saved session (the VST3 chunk's
# component state, the LV2 state's string), and the session is reopened and
# exported; --set is not allowed with it.
#
# State-test mode checks that a state travels through a real DAW: it saves a
# state with halcyne-render (a factory preset, "Vocal Hall Wide" unless
# --preset, and an embedded impulse response made here), renders a noise-burst
# file through the LV2 and the VST3 restored from that state in a saved and
# reopened Ardour session, and compares each export with halcyne-render's own
# rendering of the same state, sample for sample (within 1e-4).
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

log() { printf '%s\n' "$*"; }
soxinfo() { sox --i "$@" 2>/dev/null; }
die() { printf 'ardour-render: error: %s\n' "$*" >&2; exit 2; }
source "$(dirname "${BASH_SOURCE[0]}")/ardour/export-preset.sh"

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

# ---------------------------------------------------------------- state ----

# put_state_into_session FORMAT SESSION_DIR STATE_FILE : replaces the state of
# the one plug-in in a saved session with the given state block.
put_state_into_session() {
    local format="$1" session="$2" state="$3" file
    file="$session/$(basename "$session").ardour"
    [[ -f "$file" && -f "$state" ]] || die "no session file $file or state $state"
    case "$format" in
        vst3)
            # Ardour keeps a VST3's state as a base64 preset chunk: "VST3", version,
            # class id, offset of the chunk list; the component state ("Comp"),
            # the controller state ("Cont"); the list of (id, offset, size).
            # The component state becomes the block; the saved parameter values
            # next to the chunk go, so that they do not override it.
            perl -MMIME::Base64 -e '
                use strict; use warnings;
                my ($file, $statefile) = @ARGV;
                local $/; open(my $in, "<", $file) or die "$file: $!\n"; my $xml = <$in>; close $in;
                open(my $sf, "<:raw", $statefile) or die "$statefile: $!\n"; my $block = <$sf>; close $sf;
                $xml =~ m{(<vst3 [^>]*>)(.*?)(</vst3>)}s or die "no vst3 node in $file\n";
                my ($open, $body, $close) = ($1, $2, $3);
                $body =~ m{<chunk>([^<]*)</chunk>} or die "no chunk in the vst3 node\n";
                my $chunk = decode_base64($1);
                die "not a VST3 preset chunk\n" unless substr($chunk, 0, 4) eq "VST3";
                my $list = unpack("Q<", substr($chunk, 40, 8));
                die "no chunk list\n" unless substr($chunk, $list, 4) eq "List";
                my $count = unpack("V", substr($chunk, $list + 4, 4));
                my %part;
                for my $i (0 .. $count - 1) {
                    my ($id, $off, $size) = unpack("a4 Q< Q<", substr($chunk, $list + 8 + 20 * $i, 20));
                    $part{$id} = substr($chunk, $off, $size);
                }
                $part{"Comp"} = $block;
                my $out = substr($chunk, 0, 48);
                my @entries;
                for my $id (grep { exists $part{$_} } ("Comp", "Cont")) {
                    push @entries, [$id, length $out, length $part{$id}];
                    $out .= $part{$id};
                }
                substr($out, 40, 8) = pack("Q<", length $out);
                $out .= "List" . pack("V", scalar @entries);
                $out .= pack("a4 Q< Q<", @$_) for @entries;
                my $newbody = "\n" . "          <chunk>" . encode_base64($out, "") . "</chunk>\n        ";
                $xml =~ s{<vst3 [^>]*>.*?</vst3>}{$open$newbody$close}s;
                open(my $o, ">", $file) or die "$file: $!\n"; print $o $xml; close $o;
            ' "$file" "$state" || die "could not put the state into $file"
            ;;
        lv2)
            # The LV2 state is a Turtle file beside the session; the plug-in's
            # state string is the block in the framework's own base-64 form
            # (byte count, ".", then 6-bit groups, least significant bit first).
            local ttl
            ttl="$(find "$session/plugins" -name state.ttl | head -n 1)"
            [[ -n "$ttl" ]] || die "no LV2 state file in $session/plugins"
            perl -e '
                use strict; use warnings;
                my ($ttl, $statefile) = @ARGV;
                local $/; open(my $sf, "<:raw", $statefile) or die "$statefile: $!\n"; my $block = <$sf>; close $sf;
                my @alphabet = split //, ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
                my $bits = unpack("b*", $block);
                my $chars = int(length($block) * 8 / 6) + 1;
                $bits .= "0" x ($chars * 6 - length $bits);
                my $text = length($block) . ".";
                $text .= $alphabet[oct("0b" . reverse substr($bits, 6 * $_, 6))] for 0 .. $chars - 1;
                open(my $in, "<", $ttl) or die "$ttl: $!\n"; my $t = <$in>; close $in;
                $t =~ s{(StateString>\s*)"[^"]*"}{$1"$text"} or die "no state string in $ttl\n";
                open(my $o, ">", $ttl) or die "$ttl: $!\n"; print $o $t; close $o;
            ' "$ttl" "$state" || die "could not put the state into $ttl"
            ;;
    esac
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
    # With a state: save the session with the plug-in, put the state in, and
    # let the export run reopen it (the plug-in is then already in the session).
    local run_type="$format"
    if [[ -n "$STATE" ]]; then
        [[ "$format" != none ]] || die "--state needs a plug-in"
        [[ -z "$SETS" ]] || die "--state and --set do not go together"
        if ! RENDER_SESSION_DIR="$session" RENDER_RATE="$rate" RENDER_BLOCK="$BLOCK" \
                RENDER_END="$range_end" RENDER_PLUGIN_TYPE="$format" RENDER_PLUGIN_ID="$plugin_id" \
                RENDER_VST3_PATH="$vst3_path" RENDER_EXPORT_DIR="$WORK/export" RENDER_EXPORT_NAME="render" \
                RENDER_PRESET_ID="$EXPORT_PRESET_ID" RENDER_SAVE_ONLY=1 \
                run_host "$WORK/save.log" "render-run: done" "render-run: failed" "$ARDOUR_LUA" "$LUA_DIR/render-run.lua"; then
            cat "$WORK/save.log" >&2
            die "could not save the session with the plug-in"
        fi
        put_state_into_session "$format" "$session" "$STATE"
        run_type=none
    fi
    # A host that dies from a signal before finishing gets two more tries: Ardour
    # 7.3's exporter occasionally corrupts its own heap. A crash that repeats
    # is reported.
    local attempt rc
    for attempt in 1 2 3; do
        rm -f "$WORK/export/"*
        rc=0
        RENDER_SESSION_DIR="$session" RENDER_RATE="$rate" RENDER_BLOCK="$BLOCK" \
            RENDER_END="$range_end" RENDER_PLUGIN_TYPE="$run_type" RENDER_PLUGIN_ID="$plugin_id" \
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

# ----------------------------------------------------------- state test ----

# Prints the largest absolute sample difference between two float WAV files
# over the first N frames (N = the shorter length), or "length" if either is
# shorter than MIN_FRAMES.
max_difference() {
    perl -e '
        use strict; use warnings;
        sub samples {
            my ($f) = @_; open(my $fh, "<:raw", $f) or die "$f: $!\n"; local $/; my $d = <$fh>;
            my ($pos, $bits, $fmt, $data) = (12);
            while ($pos + 8 <= length $d) {
                my ($id, $size) = unpack("a4 V", substr($d, $pos, 8));
                if ($id eq "fmt ") { ($fmt) = unpack("v", substr($d, $pos + 8, 2)); $bits = unpack("v", substr($d, $pos + 22, 2));
                                     $fmt = unpack("v", substr($d, $pos + 32, 2)) if $fmt == 0xFFFE; }
                elsif ($id eq "data") { $data = substr($d, $pos + 8, $size); }
                $pos += 8 + $size + ($size & 1);
            }
            die "$f: not 32-bit float\n" unless defined $data && $fmt == 3 && $bits == 32;
            return [unpack("f<*", $data)];
        }
        my ($a, $b, $min) = (samples($ARGV[0]), samples($ARGV[1]), $ARGV[2] * 2);
        my $n = @$a < @$b ? scalar @$a : scalar @$b;
        if ($n < $min) { print "length\n"; exit 0; }
        my $max = 0;
        for my $i (0 .. $n - 1) { my $x = abs($a->[$i] - $b->[$i]); $max = $x if $x > $max || $x != $x; }
        printf "%.9g\n", $max;
    ' "$@"
}

state_test() {
    local lv2="$1" vst3="$2" renderer="$3" outdir="$4" preset="$5" failed=0
    mkdir -p "$outdir"
    outdir="$(cd "$outdir" && pwd -P)"
    local in="$outdir/state-test-input.wav" ir="$outdir/state-test-ir.wav" state="$outdir/state-test.state"
    local reference="$outdir/state-test-reference.wav" frames
    sox -V1 -q -n -r 48000 -c 2 -b 24 "$in" synth 0.2 whitenoise pinknoise gain -12 pad 0 0.3 repeat 3
    # A short decaying stereo response, embedded in the state.
    sox -V1 -q -n -r 48000 -c 2 -b 24 "$ir" synth 0.4 whitenoise fade q 0 0.4 0.39 gain -6
    "$renderer" --save-state "$state" --preset "$preset" --ir "$ir" >"$outdir/state-test-save.log" 2>&1 ||
        { cat "$outdir/state-test-save.log" >&2; die "halcyne-render could not save the state"; }
    "$renderer" "$in" "$reference" --state "$state" --tail 1 >"$outdir/state-test-reference.log" 2>&1 ||
        { cat "$outdir/state-test-reference.log" >&2; die "halcyne-render could not render the state"; }
    frames="$(soxinfo -s "$in")"
    log "state-test: state of preset '$preset' with an embedded response ($(wc -c <"$state") bytes)"

    local format bundle out diff
    for format in lv2 vst3; do
        if [[ "$format" == lv2 ]]; then bundle="$lv2"; else bundle="$vst3"; fi
        out="$outdir/state-test-$format.wav"
        rm -f "$out"
        if ! bash "${BASH_SOURCE[0]}" --format "$format" --plugin "$bundle" --in "$in" --out "$out" \
                --state "$state" --tail 1 >"$outdir/state-test-$format.log" 2>&1; then
            sed 's/^/  | /' "$outdir/state-test-$format.log"
            log "FAIL state $format: the render through a reopened session failed"
            failed=1
            continue
        fi
        diff="$(max_difference "$reference" "$out" "$frames")"
        if [[ "$diff" != length ]] && awk -v d="$diff" 'BEGIN { exit !(d <= 1e-4) }'; then
            log "PASS state $format: the reopened session renders what halcyne-render renders (largest difference $diff)"
        else
            sed 's/^/  | /' "$outdir/state-test-$format.log"
            log "FAIL state $format: the reopened session renders differently from halcyne-render (largest difference $diff)"
            failed=1
        fi
    done
    [[ $failed -eq 0 ]]
}

# ------------------------------------------------------------------ main ---

FORMAT="" PLUGIN="" IN="" OUT="" SETS="" BPM="" TAIL=0 BLOCK=512 LIST_PARAMS=0 URI=""
SELF_TEST=0 ST_LV2="" ST_VST3=""
STATE="" STATE_TEST=0 RENDERER="" PRESET="Vocal Hall Wide"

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
        --state) need "$@"; STATE="$(cd "$(dirname "$2")" && pwd -P)/$(basename "$2")"; shift 2 ;;
        --state-test) STATE_TEST=1; shift ;;
        --renderer) need "$@"; RENDERER="$2"; shift 2 ;;
        --preset) need "$@"; PRESET="$2"; shift 2 ;;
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

if [[ $STATE_TEST -eq 1 ]]; then
    [[ -n "$ST_LV2" && -n "$ST_VST3" && -n "$OUT" && -x "$RENDERER" ]] || usage
    state_test "$ST_LV2" "$ST_VST3" "$RENDERER" "$OUT" "$PRESET"
    exit $?
fi

if [[ $SELF_TEST -eq 1 ]]; then
    [[ -n "$ST_LV2" && -n "$ST_VST3" && -n "$OUT" ]] || usage
    self_test "$ST_LV2" "$ST_VST3" "$OUT"
    exit $?
fi

[[ -n "$FORMAT" && -n "$IN" && -n "$OUT" ]] || usage
[[ "$FORMAT" == none || -n "$PLUGIN" ]] || die "--plugin is required for --format $FORMAT"
make_sandbox
render "$FORMAT" "$PLUGIN" "$IN" "$OUT"
