#!/usr/bin/env bash
# Generates the page's binary assets from scratch, deterministically:
#   WebUI/img/background.jpg  WebUI/img/plate.png  WebUI/img/screw.png
#   WebUI/img/background-1x.jpg  WebUI/img/plate-1x.png (their half-size copies)
#   WebUI/img/knob.png        WebUI/img/logo.png   WebUI/img/raster.mp4
#   WebUI/fonts/digital-7.ttf (family "Halcyne Segments")
#
# Debian packages needed (Debian 12):
#   apt-get install -y python3 python3-numpy python3-pil python3-shapely \
#                      python3-fontforge ffmpeg
# Optional, only for looking at the results: imagemagick
#
# Usage: tools/assets/make-assets.sh [--install]
#   --install  installs the packages above with apt-get first (needs root).
#
# Re-running produces byte-identical files on the same package versions:
# all randomness uses fixed seeds, PIL writes no time stamps, the font's time
# stamps come from SOURCE_DATE_EPOCH and ffmpeg runs in bit-exact mode
# without metadata.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
IMG="$ROOT/WebUI/img"
FONTS="$ROOT/WebUI/fonts"
PY=/usr/bin/python3   # Debian's interpreter, which sees the python3-* packages

PACKAGES=(python3 python3-numpy python3-pil python3-shapely python3-fontforge ffmpeg)

if [[ "${1:-}" == "--install" ]]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${PACKAGES[@]}"
fi

missing=()
command -v ffmpeg >/dev/null || missing+=(ffmpeg)
"$PY" -c 'import numpy' 2>/dev/null || missing+=(python3-numpy)
"$PY" -c 'import PIL' 2>/dev/null || missing+=(python3-pil)
"$PY" -c 'import shapely' 2>/dev/null || missing+=(python3-shapely)
"$PY" -c 'import fontforge' 2>/dev/null || missing+=(python3-fontforge)
if ((${#missing[@]})); then
    echo "missing: ${missing[*]} (run: apt-get install ${missing[*]}, or this script with --install)" >&2
    exit 1
fi

mkdir -p "$IMG" "$FONTS"

echo "pictures..."
"$PY" "$HERE/make_images.py" "$IMG"

echo "font..."
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
# fontforge chatters on stderr; show it only when the build fails
if ! SOURCE_DATE_EPOCH=1704067200 "$PY" "$HERE/make_font.py" "$FONTS/digital-7.ttf" 2>"$log"; then
    cat "$log" >&2
    exit 1
fi

echo "raster video..."
# A dim mint screen: scan lines, a graticule, a slow rolling bright band, a
# swaying trace with a phosphor glow, a slight flicker and fine grain.  Every
# motion's period divides the loop length, so the last frame runs into the first.
W=192 H=182 FPS=25 SECONDS=20
FRAMES=$((FPS * SECONDS))
PI=3.14159265358979
LUM="(24"
LUM+="+16*(eq(mod(X,24),0)+eq(mod(Y-18,24),0))"  # graticule
LUM+="+10*(eq(mod(X,6),0)*lt(abs(Y-90),3)+eq(mod(Y-18,6),0)*lt(abs(X-96),3))"  # minor ticks
LUM+="+30*exp(-pow((Y-(mod(T*$H*1.4/10,$H*1.4)-$H*0.2))/16,2))"  # rolling band, 10 s
LUM+="+130*exp(-pow((Y-($H/2+36*sin(2*$PI*(X/$W*1.5-T/4))*(0.7+0.3*sin(2*$PI*T/$SECONDS))))/1.7,2))"  # trace core
LUM+="+38*exp(-pow((Y-($H/2+36*sin(2*$PI*(X/$W*1.5-T/4))*(0.7+0.3*sin(2*$PI*T/$SECONDS))))/6,2))"  # trace glow
LUM+="+7*(mod(sin(X*12.9898+Y*78.233+mod(N,$FRAMES)*37.719)*43758.5453,1)-0.5)"  # grain
LUM+=")*(1-0.4*eq(mod(Y,2),1))"  # scan lines
LUM+="*(1+0.035*sin(2*$PI*T*3))"  # flicker, 3 Hz
LUM+="*(1-1.1*(pow(X/$W-0.5,2)+pow(Y/$H-0.5,2)))"  # vignette

ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "color=c=black:s=${W}x${H}:r=${FPS}:d=${SECONDS},format=gray" \
    -vf "geq=lum='clip($LUM,0,255)',format=gbrp,colorchannelmixer=rr=0.62:gg=1.0:bb=0.86,format=yuv420p" \
    -frames:v "$FRAMES" -an -sn -dn \
    -c:v libx264 -preset veryslow -crf 24 -profile:v high -pix_fmt yuv420p \
    -g "$FRAMES" -threads 1 -x264-params "threads=1:lookahead-threads=1" \
    -bsf:v filter_units=remove_types=6 \
    -map_metadata -1 -map_chapters -1 -fflags +bitexact -flags:v +bitexact \
    -movflags +faststart \
    "$IMG/raster.mp4"

echo "done:"
ls -l "$IMG" "$FONTS"
