#!/usr/bin/env bash
# One version everywhere: the built bundles report the project's version.
#   - the VST3 module information (moduleinfo.json: the module and each class),
#     which hosts such as Ardour show after their scan;
#   - the LV2 description: lv2:minorVersion and lv2:microVersion (the last two
#     parts of the version) and the release's doap:revision;
#   - the program itself: the version the page and the update check use is
#     compiled into both binaries as one string.
# Usage: check-version.sh VERSION LV2_BUNDLE_DIR VST3_BUNDLE_DIR
set -euo pipefail
version="$1"
lv2="$2"
vst3="$3"
failed=0
fail() { echo "check-version: $*" >&2; failed=1; }

IFS=. read -r _major minor micro <<<"$version"
[ -n "${minor:-}" ] && [ -n "${micro:-}" ] || { echo "check-version: '$version' is not MAJOR.MINOR.MICRO" >&2; exit 2; }

moduleinfo="$vst3/Contents/Resources/moduleinfo.json"
if [ -f "$moduleinfo" ]; then
    # Every "Version" entry (the module's and each class's) names this version.
    versions=$(grep -o '"Version"[[:space:]]*:[[:space:]]*"[^"]*"' "$moduleinfo" | sed 's/.*"\([^"]*\)"$/\1/' | sort -u)
    [ -n "$versions" ] || fail "moduleinfo.json names no version"
    for v in $versions; do
        [ "$v" = "$version" ] || fail "moduleinfo.json says version $v, the project is $version"
    done
else
    fail "no $moduleinfo"
fi

dsp="$lv2/dsp.ttl"
if [ -f "$dsp" ]; then
    grep -qE "lv2:minorVersion +$minor *;" "$dsp" || fail "dsp.ttl: $(grep -E 'lv2:minorVersion' "$dsp" | xargs), expected lv2:minorVersion $minor"
    grep -qE "lv2:microVersion +$micro *;" "$dsp" || fail "dsp.ttl: $(grep -E 'lv2:microVersion' "$dsp" | xargs), expected lv2:microVersion $micro"
    grep -qF "doap:revision \"$version\"" "$dsp" || fail "dsp.ttl: the release's doap:revision is not \"$version\""
else
    fail "no $dsp"
fi

lv2_so=$(find "$lv2" -maxdepth 1 -name '*.so' | head -n 1)
vst3_so=$(find "$vst3/Contents" -path '*-linux/*.so' | head -n 1)
for binary in "$lv2_so" "$vst3_so"; do
    if [ -z "$binary" ] || ! grep -qaF "$version" "$binary"; then
        fail "the binary ${binary:-(missing)} does not carry the version string $version"
    fi
done

[ "$failed" -eq 0 ] && echo "check-version: VST3 module information, LV2 description and binaries all say $version"
exit "$failed"
