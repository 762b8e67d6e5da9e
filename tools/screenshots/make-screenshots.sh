#!/usr/bin/env bash
# Renders the editor of the built CORVANE module in its dark and light skins to docs/editor-dark.png
# and docs/editor-light.png: the module is loaded through JUCE's VST3 hosting, its window is shown
# on a virtual X server and captured (see tests/editor/window/EditorWindowTest.cpp).
#
#   tools/screenshots/make-screenshots.sh [BUILD_DIR]     (default: build)
#
# Needs xvfb (with xauth), xdotool and imagemagick, and a configured build folder.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

cmake --build "$build" --target corvane_editor_window_tests

CORVANE_SCREENSHOT_DIR="$root/docs" \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build/tests/editor/corvane_editor_window_tests" --gtest_filter='HostedEditorCapture.*'

echo "Written: $root/docs/editor-dark.png $root/docs/editor-light.png"
