#!/usr/bin/env bash
# Runs every test: unit tests, integration tests through the VST3 host and in Ardour, the format
# check, and the FIFO, renderer, processor-lifecycle and ARA threading tests under ThreadSanitizer.
# Needs ./setup.sh to have run.
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc)

cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs"

cmake --build build-tsan --parallel "$jobs" --target corvane_tests corvane_ara_tests
# The long stall at 384 kHz is left out: its renderer cannot keep up with real time under the
# sanitizer, so the signal that holds it still is never delivered.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    build-tsan/tests/corvane_tests \
    --gtest_filter='SampleFifo*:AsyncRenderer*:ProcessorRenderers*:-AsyncRenderer.LongerStalls*'
# The ARA layer and its reader, the shared settings pushed from two threads while renderers read,
# the regions' read-ahead: blocks handed to realtime reads, refused reads retried, edits; and a
# region whose renderer threads stand still.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    build-tsan/tests/ara/corvane_ara_tests \
    --gtest_filter='ARALayer*:ReaderFixture*:SharedSettingsFixture*:ARAReadAhead.ARead*:ARAReadAhead.RealtimeBlock*:RegionFixture.Edits*:ARAStalledRegion*'
