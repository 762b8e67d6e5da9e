#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine for CORVANE and runs the main job:
#   1. installs the Debian packages the build and the tests need (apt-get, as root or via sudo),
#   2. configures and builds everything in Release (both VST3 modules, the console host, tests,
#      benchmarks) in ./build, and the thread-sanitizer test build in ./build-tsan,
#   3. installs both modules into ~/.vst3,
#   4. renders a short example phrase through CORVANE with the console host.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

packages=(
    build-essential cmake ninja-build ccache pkg-config git patch
    dpkg-dev debian-archive-keyring ca-certificates
    libfreetype-dev libfontconfig1-dev libpng-dev libjpeg-dev zlib1g-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev libfftw3-dev librubberband-dev
    clang-format xvfb xauth xdotool imagemagick
    ardour
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

jobs=$(nproc)
start=$(date +%s)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$jobs"

# The FIFO, renderer and ARA threading tests once more, under ThreadSanitizer.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZER=thread \
    -DCORVANE_BUILD_BENCHMARKS=OFF
cmake --build build-tsan --parallel "$jobs" --target corvane_tests corvane_ara_tests

echo "setup: build finished in $(( $(date +%s) - start )) s"

mkdir -p "$HOME/.vst3"
for bundle in "build/plugin/corvane_artefacts/Release/VST3/CORVANE.vst3" \
              "build/plugin/corvane_no_ara_artefacts/Release/VST3/CORVANE (No ARA).vst3"; do
    rm -rf "$HOME/.vst3/$(basename "$bundle")"
    cp -r "$bundle" "$HOME/.vst3/"
done
echo "setup: installed CORVANE.vst3 and \"CORVANE (No ARA).vst3\" into $HOME/.vst3"

# The main job: double a short example phrase.
mkdir -p out
host=build/tools/host/corvane_host
"$host" example out/example-phrase.wav
"$host" render "$HOME/.vst3/CORVANE.vst3" out/example-phrase.wav out/example-corvane.wav
echo "setup: listen to $root/out/example-phrase.wav (input) and $root/out/example-corvane.wav (CORVANE)"
