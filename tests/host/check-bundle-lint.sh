#!/usr/bin/env bash
# What an LV2 linter and a plug-in reviewer check in the built bundles:
#   - the LV2 and VST3 binaries export their format's entry points only (and
#     the web view helper's entry, which the helper program looks up);
#   - every lv2:minimum, lv2:maximum and lv2:default in the LV2 Turtle is a
#     float literal, the plug-in names a licence (doap:license) and a class
#     beyond lv2:Plugin, no empty mailbox, and the manifest's preset has a
#     non-empty label;
#   - the UI's Turtle lists as extension data only what the UI provides.
# Usage: check-bundle-lint.sh LV2_BUNDLE_DIR VST3_BUNDLE_DIR
set -euo pipefail
lv2="$1"
vst3="$2"
failed=0
fail() { echo "check-bundle-lint: $*" >&2; failed=1; }

check_exports() {
    local binary="$1" allowed="$2" extra
    [ -f "$binary" ] || { fail "no binary $binary"; return; }
    extra=$(nm -D --defined-only "$binary" | awk '$2 ~ /^[A-Za-z]$/ && $2 != "U" {print $3}' |
            grep -vxE "$allowed" || true)
    if [ -n "$extra" ]; then
        fail "$(basename "$binary") exports $(echo "$extra" | wc -l) symbols beyond its entry points, e.g. $(echo "$extra" | head -n 5 | tr '\n' ' ')"
    fi
}

lv2_so=$(find "$lv2" -maxdepth 1 -name '*.so' | head -n 1)
vst3_so=$(find "$vst3/Contents" -path '*-linux/*.so' | head -n 1)
check_exports "$lv2_so" 'lv2_descriptor|lv2ui_descriptor|juce_gtkWebkitMain'
check_exports "$vst3_so" 'GetPluginFactory|ModuleEntry|ModuleExit|juce_gtkWebkitMain'

dsp="$lv2/dsp.ttl"
integers=$(grep -nE 'lv2:(minimum|maximum|default) +-?[0-9]+( *;| *\.$| *$)' "$dsp" || true)
[ -z "$integers" ] || fail "integer control values in dsp.ttl ($(echo "$integers" | wc -l)), e.g. $(echo "$integers" | head -n 2 | tr '\n' ' ')"
grep -q 'doap:license <' "$dsp" || fail "dsp.ttl names no doap:license"
grep -qE '^\s*a lv2:[A-Za-z]+Plugin' "$dsp" && ! grep -qE '^\s*a lv2:Plugin ;' "$dsp" ||
    fail "dsp.ttl gives the plug-in no class beyond lv2:Plugin"
# An empty foaf:mbox <> is the Turtle file's own address, not a mailbox.
if grep -qE 'foaf:mbox +<>' "$dsp"; then fail "dsp.ttl names an empty mailbox (foaf:mbox <>)"; fi
grep -qE 'foaf:mbox +<mailto:[^>]+>' "$dsp" || ! grep -q 'foaf:mbox' "$dsp" || fail "dsp.ttl names a mailbox that is not a mailto: address"
# The UI lists as extension data only what its extension_data() provides; ui:noUserResize is a feature.
ui="$lv2/ui.ttl"
if [ -f "$ui" ]; then
    extension_data=$(awk '/lv2:extensionData/ {p = 1} p {print} p && /;/ {p = 0}' "$ui")
    if echo "$extension_data" | grep -q 'ui:noUserResize'; then fail "ui.ttl lists the feature ui:noUserResize as extension data"; fi
fi
labels=$(awk '/a pset:Preset/ {p = 1} p && /rdfs:label/ {print; p = 0}' "$lv2/manifest.ttl")
[ -n "$labels" ] || fail "manifest.ttl lists no preset"
if echo "$labels" | grep -q 'rdfs:label "" ;'; then fail "a preset in manifest.ttl has an empty label"; fi

[ "$failed" -eq 0 ] && echo "check-bundle-lint: exports, Turtle values, licence, class, mailbox, UI extension data and preset label pass"
exit "$failed"
