#!/usr/bin/env bash
# Prepares a Debian 12 machine for building and testing Halcyne:
#   1. installs the Debian packages the build and tests need (only those missing),
#   and the page tests' npm packages from their lock file,
#   2. fetches JUCE 8.0.6 once (Debian's `juce` source package from the next release)
#      and applies the project's framework patches (patches/juce) to it,
#   3. configures and builds (unless --no-build).
# Re-running it is cheap: every step checks first.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${HALCYNE_BUILD_DIR:-$root/build}"
build_type="${HALCYNE_BUILD_TYPE:-Release}"
do_build=1
for arg in "$@"; do
    case "$arg" in
        --no-build) do_build=0 ;;
        *) echo "setup.sh: unknown option '$arg'" >&2; exit 2 ;;
    esac
done

log() { printf '[setup] %s\n' "$*"; }

sudo_if_needed() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# ---------------------------------------------------------------------------
# 1. Debian packages
# ---------------------------------------------------------------------------
packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config ccache dpkg-dev git patch
    # JUCE's Linux dependencies (GUI, web view, audio, networking)
    libwebkit2gtk-4.1-dev libgtk-3-dev libasound2-dev libjack-jackd2-dev
    libcurl4-openssl-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
    libgl-dev
    # codecs and images that Debian's JUCE source links from the system
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    # plug-in formats
    lv2-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth x11-utils imagemagick
    lilv-utils ardour sox sordi serdi
    # sanitizer and fuzzing builds (scripts/sanitize.sh): clang with its runtimes and libFuzzer
    clang libclang-rt-14-dev
    # page tests; metric-compatible Arial and Arial Narrow for the page's font stacks
    nodejs chromium fonts-liberation
    # the web view plays the page's H.264 screen video through GStreamer's libav decoders
    gstreamer1.0-libav
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ "${#missing[@]}" -gt 0 ]; then
    log "installing: ${missing[*]}"
    sudo_if_needed apt-get update -qq
    sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
    log "Debian packages present"
fi

# ---------------------------------------------------------------------------
# 1b. The page tests' npm dependency (playwright-core), from the lock file.
#     Installed again only when node_modules is missing or the lock changed.
# ---------------------------------------------------------------------------
page_tests="$root/tests/page"
if ! command -v npm >/dev/null 2>&1; then
    log "installing npm"
    sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
fi
lock_stamp="$page_tests/node_modules/.halcyne-lock.sha256"
lock_sum="$(sha256sum "$page_tests/package-lock.json" | cut -d' ' -f1)"
if [ ! -f "$lock_stamp" ] || [ "$(cat "$lock_stamp")" != "$lock_sum" ]; then
    log "installing the page tests' npm packages"
    npm ci --prefix "$page_tests" --no-audit --no-fund --loglevel=error
    echo "$lock_sum" > "$lock_stamp"
else
    log "page test packages present"
fi

# ---------------------------------------------------------------------------
# 2. JUCE 8.0.6 (unless another JUCE 8 tree is given, which is used as it is)
# ---------------------------------------------------------------------------
# Applies each patches/juce/NNN-*.patch once, in order. The stamp file in the
# tree lists the applied patches with their checksums, so re-running is cheap
# and a tree fetched before a patch was added gets it too.
apply_juce_patches() {
    local tree="$1" stamp="$1/.halcyne-patches" p name sum recorded
    touch "$stamp"
    for p in "$root"/patches/juce/*.patch; do
        [ -f "$p" ] || continue
        name=$(basename "$p")
        sum=$(sha256sum "$p" | cut -d' ' -f1)
        recorded=$(awk -v n="$name" '$1 == n {print $2}' "$stamp")
        if [ -n "$recorded" ]; then
            if [ "$recorded" != "$sum" ]; then
                echo "setup.sh: $name changed since it was applied to $tree; delete that tree and run setup.sh again" >&2
                exit 1
            fi
            continue
        fi
        if patch -d "$tree" -p1 --forward --dry-run --silent < "$p" >/dev/null; then
            log "patching JUCE: $name"
            patch -d "$tree" -p1 --forward --silent < "$p"
        elif patch -d "$tree" -p1 --reverse --dry-run --silent < "$p" >/dev/null; then
            log "JUCE already has $name"
        else
            echo "setup.sh: $name does not apply to $tree" >&2
            exit 1
        fi
        printf '%s %s\n' "$name" "$sum" >> "$stamp"
    done
}

juce_dir="${HALCYNE_JUCE_DIR:-}"
if [ -z "$juce_dir" ]; then
    third_party="$root/third_party"
    juce_dir="$third_party/juce"
    if [ ! -f "$juce_dir/CMakeLists.txt" ]; then
        log "fetching JUCE 8.0.6 source package"
        apt_dir="$third_party/.apt"
        rm -rf "$apt_dir" "$third_party/juce-src"
        mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources" "$third_party/juce-src"
        # The archive address comes from this machine's own Debian source entry.
        uri=""
        for f in /etc/apt/sources.list.d/debian.sources; do
            [ -f "$f" ] && uri=$(awk '/^URIs:/ {print $2; exit}' "$f")
        done
        if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
            uri=$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' /etc/apt/sources.list)
        fi
        if [ -z "$uri" ]; then
            echo "setup.sh: no Debian archive entry found in /etc/apt; pass -DHALCYNE_JUCE_DIR or set HALCYNE_JUCE_DIR" >&2
            exit 1
        fi
        cat > "$apt_dir/sources/trixie-src.sources" <<EOF
Types: deb-src
URIs: $uri
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
        apt_opts=(-o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$apt_dir/sources"
                  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
                  -o APT::Sandbox::User=root)
        apt-get "${apt_opts[@]}" update -qq
        (cd "$third_party/juce-src" && apt-get "${apt_opts[@]}" source -qq juce=8.0.6+ds-2)
        src=$(find "$third_party/juce-src" -maxdepth 1 -mindepth 1 -type d -name 'juce-*' | head -n 1)
        if [ -z "$src" ] || [ ! -f "$src/CMakeLists.txt" ]; then
            echo "setup.sh: unpacking the JUCE source package failed" >&2
            exit 1
        fi
        mv "$src" "$juce_dir"
        rm -rf "$third_party/juce-src" "$apt_dir"
    else
        log "JUCE present in $juce_dir"
    fi
    apply_juce_patches "$juce_dir"
fi

[ "$do_build" -eq 1 ] || exit 0

# ---------------------------------------------------------------------------
# 3. Configure and build
# ---------------------------------------------------------------------------
# The LV2 and VST3 post-build helpers load the plug-in, which needs a display
# because the web view is compiled in.
run_with_display() {
    if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then "$@"; else xvfb-run -a -s "-screen 0 1600x1200x24" "$@"; fi
}

# Paths relative to the checkout let clones in other folders share ccache's results.
export CCACHE_BASEDIR="$root"

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    log "configuring $build_dir ($build_type)"
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
        -DHALCYNE_JUCE_DIR="$juce_dir" ${HALCYNE_CMAKE_ARGS:-}
fi
log "building"
run_with_display cmake --build "$build_dir" --parallel "$(nproc)"
