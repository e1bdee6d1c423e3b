# Sourced by tools/ardour-render.sh and tools/peer-bench.sh: the export preset
# both drive headless Ardour with (the Lua scripts export with EXPORT_PRESET_ID).
# write_export_preset needs XDG_CONFIG_HOME, ARDOUR_DATA and a die function.

EXPORT_PRESET_ID="45771c0c-11fe-40b2-a2df-4fbe19215728"
EXPORT_FORMAT_ID="b00d950c-e8fa-4430-a903-6acd950f6fe4"

write_export_preset() {
    local dir="$XDG_CONFIG_HOME/ardour7/export"
    local stock="$ARDOUR_DATA/export/BWAV 32float Export.format"
    mkdir -p "$dir"
    # Ardour's own 32-bit float format, made a plain WAV (no bext chunk) at the
    # session rate, under our own id.
    [[ -f "$stock" ]] || die "Ardour's export format file '$stock' is missing"
    sed -e 's/ id="[0-9a-f-]*"/ id="'"$EXPORT_FORMAT_ID"'"/' \
        -e 's/ name="BWAV 32float Export"/ name="Float WAV"/' \
        -e 's/name="BWF"/name="WAV"/' \
        -e 's/<SampleRate rate="[^"]*"\/>/<SampleRate rate="SR_Session"\/>/' \
        -e 's/"broadcast-info" value="true"/"broadcast-info" value="false"/' \
        "$stock" >"$dir/float-wav.format"
    if ! grep -q "id=\"$EXPORT_FORMAT_ID\"" "$dir/float-wav.format" ||
            ! grep -q '"sample-format" value="SF_Float"' "$dir/float-wav.format" ||
            ! grep -q '"dithering" value="D_None"' "$dir/float-wav.format"; then
        die "unexpected content in $stock"
    fi
    cat >"$dir/float-wav.preset" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="$EXPORT_PRESET_ID" name="Float WAV">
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
