#!/usr/bin/env bash
# Checks that lilv (the library most LV2 hosts use) reads our LV2 bundle the
# way a host should see it.
#
#   tools/check-lv2info.sh [--uri URI] [--name NAME] [--audio-in N] [--audio-out N] BUNDLE_DIR
#
# Runs `lv2info URI` with LV2_PATH set to the bundle's parent folder and checks
# that the plug-in is found under that URI, with that name, and with N audio
# inputs and outputs. The defaults describe HALCYNE: name "HALCYNE", 4 audio
# inputs (main L/R, then sidechain L/R: JUCE's LV2 wrapper lists the sidechain
# as ordinary inputs) and 2 audio outputs. When sordi is installed, every .ttl
# file of the bundle must also parse as Turtle; when lv2_validate is there too,
# its complaints are counted and shown, without failing the check (JUCE's
# generated Turtle is not spotless).
# Exits 0 when every check passes, 1 when one fails, 2 on bad usage.

set -euo pipefail

URI="urn:veltrane:halcyne"
NAME="HALCYNE"
AUDIO_IN=4
AUDIO_OUT=2
BUNDLE=""

die() { printf 'check-lv2info: error: %s\n' "$*" >&2; exit 2; }
usage() { sed -n '2,/^$/{s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"; exit "${1:-2}"; }

while [[ $# -gt 0 ]]; do
    case "$1" in
        --uri) [[ $# -ge 2 ]] || die "--uri needs a value"; URI="$2"; shift 2 ;;
        --name) [[ $# -ge 2 ]] || die "--name needs a value"; NAME="$2"; shift 2 ;;
        --audio-in) [[ $# -ge 2 ]] || die "--audio-in needs a value"; AUDIO_IN="$2"; shift 2 ;;
        --audio-out) [[ $# -ge 2 ]] || die "--audio-out needs a value"; AUDIO_OUT="$2"; shift 2 ;;
        -h|--help) usage 0 ;;
        -*) die "unknown option '$1' (see --help)" ;;
        *) [[ -z "$BUNDLE" ]] || die "only one bundle, please"; BUNDLE="$1"; shift ;;
    esac
done
[[ -n "$BUNDLE" ]] || usage
[[ -d "$BUNDLE" ]] || die "no bundle folder $BUNDLE"
[[ -f "$BUNDLE/manifest.ttl" ]] || die "$BUNDLE has no manifest.ttl; not an LV2 bundle"
command -v lv2info >/dev/null || die "lv2info is not installed (Debian package lilv-utils)"
BUNDLE="$(cd "$BUNDLE" && pwd -P)"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/check-lv2info.XXXXXXXX")"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home" "$WORK/config" "$WORK/cache" "$WORK/data"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" XDG_DATA_HOME="$WORK/data"
export LV2_PATH
LV2_PATH="$(dirname "$BUNDLE")"

failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
ok() { printf 'ok:   %s\n' "$*"; }

echo "check-lv2info: bundle $BUNDLE, LV2_PATH=$LV2_PATH, URI $URI"

# lilv prints warnings (bad Turtle, missing files) on stderr; keep them apart.
rc=0
timeout 60 lv2info "$URI" >"$WORK/info.txt" 2>"$WORK/info.err" || rc=$?
if [[ -s "$WORK/info.err" ]]; then
    echo "lv2info said on stderr:"
    sed 's/^/  | /' "$WORK/info.err"
fi
if [[ $rc -ne 0 || ! -s "$WORK/info.txt" ]]; then
    fail "lv2info does not know $URI (exit status $rc); plug-ins lilv sees in $LV2_PATH:"
    timeout 60 lv2ls 2>&1 | sed 's/^/  /' || true
    exit 1
fi

# Name, then one line per port: index, direction, kind, symbol, name.
found_name="$(sed -n 's/^\tName: *//p' "$WORK/info.txt" | head -n 1)"
awk '
    function flush() {
        if (port != "") printf "%s %s %s %s %s\n", port, dir, kind, (sym == "" ? "-" : sym), pname
    }
    /^\tPort [0-9]+:/ { flush(); port = $2; sub(":", "", port); dir = "?"; kind = "other"; sym = ""; pname = ""; intype = 0; next }
    port == "" { next }
    /^\t\tType:/ { intype = 1 }
    /^\t\t[A-Z][A-Za-z ]*:/ && !/^\t\tType:/ { intype = 0 }
    intype && /#InputPort/ { dir = "in" }
    intype && /#OutputPort/ { dir = "out" }
    intype && /#AudioPort/ { kind = "audio" }
    intype && /#ControlPort/ && kind != "audio" { kind = "control" }
    intype && /#CVPort/ { kind = "cv" }
    intype && /atom#AtomPort/ { kind = "atom" }
    /^\t\tSymbol:/ { sym = $2 }
    /^\t\tName:/ { pname = $0; sub(/^\t\tName: */, "", pname) }
    END { flush() }
' "$WORK/info.txt" >"$WORK/ports.txt"

n_in="$(awk '$2 == "in" && $3 == "audio"' "$WORK/ports.txt" | wc -l)"
n_out="$(awk '$2 == "out" && $3 == "audio"' "$WORK/ports.txt" | wc -l)"
echo "lv2info reports:"
echo "  name:     ${found_name:-(none)}"
sed -n 's/^\t\(Class\|Author\|Binary\|Has latency\): *\(.*\)$/  \L\1\E: \2/p' "$WORK/info.txt" \
    | sed 's/^  has latency:/  latency:/; s#file://##'
echo "  ports:    $(wc -l <"$WORK/ports.txt") ($(awk '{ print $2 " " $3 }' "$WORK/ports.txt" | sort | uniq -c | awk '{ printf "%s%d %s %s", (NR > 1 ? ", " : ""), $1, $3, $2 }'))"
awk '{ printf "    port %-3s %-7s %-3s %-14s %s\n", $1, $3, $2, $4, substr($0, index($0, $5)) }' "$WORK/ports.txt"

if [[ "$found_name" == "$NAME" ]]; then ok "name is \"$NAME\""; else fail "name is \"$found_name\", expected \"$NAME\""; fi
if [[ "$n_in" -eq "$AUDIO_IN" ]]; then ok "$n_in audio inputs"; else fail "$n_in audio inputs, expected $AUDIO_IN"; fi
if [[ "$n_out" -eq "$AUDIO_OUT" ]]; then ok "$n_out audio outputs"; else fail "$n_out audio outputs, expected $AUDIO_OUT"; fi
binary="$(sed -n 's#^\tBinary: *file://##p' "$WORK/info.txt" | head -n 1)"
if [[ -n "$binary" && -f "$binary" ]]; then ok "binary $(basename "$binary") exists"; else fail "binary '${binary:-none}' is missing"; fi

if command -v sordi >/dev/null; then
    shopt -s nullglob
    ttls=("$BUNDLE"/*.ttl)
    for ttl in "${ttls[@]}"; do
        if timeout 60 sordi -i turtle "$ttl" "file://$ttl" >/dev/null 2>"$WORK/sordi.err"; then
            ok "$(basename "$ttl") parses ($(timeout 60 sordi -i turtle -o ntriples "$ttl" "file://$ttl" 2>/dev/null | wc -l) triples)"
        else
            fail "$(basename "$ttl") does not parse as Turtle:"
            sed 's/^/  | /' "$WORK/sordi.err"
        fi
    done
    if command -v lv2_validate >/dev/null; then
        timeout 120 lv2_validate "${ttls[@]}" >"$WORK/validate.txt" 2>&1 || true
        summary="$(grep -E '^Found [0-9]+ errors' "$WORK/validate.txt" | tail -n 1 || true)"
        echo "note: lv2_validate (informational): ${summary:-$(tail -n 1 "$WORK/validate.txt")}"
        grep '^error:' "$WORK/validate.txt" | sort | uniq -c | sort -rn | sed 's/^/  /' || true
    fi
else
    echo "note: sordi is not installed (Debian package sordi); Turtle syntax not checked"
fi

if [[ $failures -gt 0 ]]; then
    echo "check-lv2info: $failures check(s) failed for $URI in $BUNDLE"
    exit 1
fi
echo "check-lv2info: all checks passed for $URI"
