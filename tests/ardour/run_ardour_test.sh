#!/usr/bin/env bash
# End-to-end test of a CORVANE VST3 bundle in a real DAW: Debian's Ardour 7, headless
# (ardour7-lua on its Dummy backend). Ardour scans the bundle, a session at 44.1 kHz plays a
# generated mono clip as a region on a mono track through the plug-in, and the track's output,
# as Ardour's latency compensation lines it up with the timeline, is written to a WAV file and
# checked against the clip. A second track without the plug-in checks the rig itself.
#
#   run_ardour_test.sh --bundle PATH.vst3 --work DIR [--expect identical|not-silent]
#                      [--channels N] [--strict-io] [--export | --export-once] [--param NAME=VALUE]...
#                      [--automate NAME@SECONDS=VALUE]... [--preset-load]
#
#   --expect    what the plug-in track's output must be (see check_output.lua); default identical
#   --channels  output channels the plug-in must give the mono track; default 2
#   --strict-io the plug-in's track keeps strict I/O (Ardour's default for a mono track), so the
#               plug-in runs with one input and one output; implies --channels 1
#   --export    also exports the session (ahead of real time, as Ardour exports), in two runs of
#               Ardour: the first export must meet the expectation, the second must equal it (when
#               Ardour fed the plug-in other samples in the two, they are exported again)
#   --export-once  one export, which must meet the expectation (for automation that Ardour does not
#               deliver alike from export to export)
#   --automate  an automation point of a plug-in parameter, SECONDS into the clip (see session.lua)
#   --param     plug-in parameter set by its name in Ardour before the transport rolls (see
#               session.lua), repeatable: --param Bypass=1
#   --preset-load  the parameters go into a user preset in Ardour, are set otherwise, and the
#               preset is loaded back before the transport rolls (see session.lua); a run that
#               hangs in the load fails at once, never repeated
#
# DIR is emptied and holds everything of the run: Ardour's private configuration and caches (HOME
# and the XDG folders point there), the session, the clip and the written WAVs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bundle=""
work=""
expect="identical"
channels=2
params=()
session_options=()
exports=0 # how many exports: 0, 1 (--export-once) or 2 (--export)

while [ $# -gt 0 ]; do
    case "$1" in
        --bundle) bundle=${2:?}; shift 2 ;;
        --work) work=${2:?}; shift 2 ;;
        --expect) expect=${2:?}; shift 2 ;;
        --channels) channels=${2:?}; shift 2 ;;
        --strict-io) session_options+=("strict-io=1"); channels=1; shift ;;
        --automate) session_options+=("automate=${2:?}"); shift 2 ;;
        --export) exports=2; shift ;;
        --export-once) exports=1; shift ;;
        --param) params+=("param=${2:?}"); shift 2 ;;
        --preset-load) session_options+=("preset-load=1"); shift ;;
        *) echo "run_ardour_test.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done
[ -n "$bundle" ] && [ -n "$work" ] || { echo "usage: run_ardour_test.sh --bundle PATH.vst3 --work DIR [...]" >&2; exit 2; }

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# Ardour 7 as Debian packages it: the Lua session tool on the PATH, the scanner beside its libraries.
ardour_lib=/usr/lib/ardour7
scanner="$ardour_lib/ardour-vst3-scanner"
command -v ardour7-lua > /dev/null && [ -x "$scanner" ] \
    || fail "Ardour 7 is not installed (Debian package 'ardour': ardour7-lua and $scanner)"
[ -f "$bundle/Contents/x86_64-linux/$(basename "$bundle" .vst3).so" ] \
    || fail "no built VST3 bundle at '$bundle' (build its target first)"

plugin=$(basename "$bundle" .vst3)
rm -rf "$work"
mkdir -p "$work/home"
work=$(cd "$work" && pwd)

# Nothing of the user's Ardour set-up is read or written.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_RUNTIME_DIR="$HOME/runtime"
mkdir -p "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Ardour looks for VST3 bundles in VST3_PATH; the bundle's folder holds only this module.
export VST3_PATH
VST3_PATH=$(cd "$(dirname "$bundle")" && pwd)
# The Lua DSP scripts of the test go where Ardour finds the user's scripts.
cp "$here/dsp/player.lua" "$XDG_CONFIG_HOME/ardour7/scripts/corvane_test_player.lua"
cp "$here/dsp/capture.lua" "$XDG_CONFIG_HOME/ardour7/scripts/corvane_test_capture.lua"
cp "$here/dsp/probe.lua" "$XDG_CONFIG_HOME/ardour7/scripts/corvane_test_probe.lua"

echo "== scanning $bundle"
LD_LIBRARY_PATH="$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$scanner" --force "$bundle" \
    || fail "ardour-vst3-scanner could not scan '$bundle'"

echo "== test clip"
ardour7-lua "$here/make_signal.lua" "$here/wav.lua" "$work/clip.wav" 44100 \
    || fail "could not write the test clip"

# Runs the session script once; an export (when asked for) goes into the folder given.
# Ardour's Lua session host itself now and then dies by a signal or hangs in an export (seen with
# every version of the plug-in, and with none of its code on the stack). Such a run is repeated, up
# to five runs in all; a script error or a failed check is never repeated.
# A run that ends inside the plug-in's preset load (session.lua marks its start and end) hung
# there: that is the plug-in's fault, and it is never repeated.
run_session() {
    local exportFolder=$1 attempt status
    for attempt in 1 2 3 4 5; do
        rm -rf "$work/session" "$exportFolder"
        status=0
        timeout --kill-after=10 240 ardour7-lua "$here/session.lua" "wav-lua=$here/wav.lua" \
            "session=$work/session" "plugin=$plugin" "input=$work/clip.wav" "output=$work/output.wav" \
            "reference=$work/reference.wav" ${session_options[@]+"${session_options[@]}"} \
            ${exportFolder:+"export-folder=$exportFolder"} ${params[@]+"${params[@]}"} 2>&1 \
            | tee "$work/session.log" || status=${PIPESTATUS[0]}
        if [ "$status" -eq 0 ]; then
            return 0
        elif grep -q '^preset load: started' "$work/session.log" && ! grep -q '^preset load: done' "$work/session.log"; then
            fail "Ardour hung in loading the plug-in's user preset (ended with status $status)"
        elif [ "$status" -ge 124 ] && [ "$attempt" -lt 5 ]; then
            echo "== Ardour ended with status $status (a signal or the time limit): running the session again"
        else
            fail "the Ardour session script failed with status $status (see above)"
        fi
    done
}

# The calls of an export (calls.txt) as the samples they feed the plug-in: the calls of the
# pre-roll, where the transport stands still at one position, summed into one. Ardour splits the
# pre-roll into blocks at one of a few points from export to export; the plug-in's output must not
# depend on that, while every other call and the length of the pre-roll must be the same.
samples_fed() {
    awk '{
        if ($2 == 0 && held && $3 == position) { samples += $1; next }
        if (held) { print samples, 0, position; held = 0 }
        if ($2 == 0) { held = 1; samples = $1; position = $3; next }
        print
    }
    END { if (held) print samples, 0, position }' "$1"
}

echo "== Ardour session with '$plugin'"
if [ "$exports" -eq 2 ]; then
    # Two exports of the same session, each by an Ardour of its own. Ardour does not always run an
    # export alike: now and then it skips most of the pre-roll of the plug-in's latency, so the
    # plug-in gets other samples and the export starts without its first latency of output. Only
    # exports fed the same samples can be compared: another pair is exported when they differ, up
    # to five pairs in all.
    for round in 1 2 3 4 5; do
        run_session "$work/export2"
        run_session "$work/export1"
        if cmp -s <(samples_fed "$work/export1/calls.txt") <(samples_fed "$work/export2/calls.txt"); then
            cmp -s "$work/export1/calls.txt" "$work/export2/calls.txt" \
                || echo "== Ardour split the pre-roll into other blocks in the two exports: they must be equal all the same"
            break
        elif [ "$round" -eq 5 ]; then
            fail "Ardour never fed the plug-in the same samples in two exports of the session"
        fi
        echo "== Ardour fed the plug-in other samples in the two exports (export1/calls.txt, export2/calls.txt): exporting again"
        cp "$work/export1/calls.txt" "$work/calls-$round-export1.txt"
        cp "$work/export2/calls.txt" "$work/calls-$round-export2.txt"
    done
elif [ "$exports" -eq 1 ]; then
    run_session "$work/export1"
else
    run_session ""
fi

echo "== checks"
ardour7-lua "$here/check_output.lua" "$here/wav.lua" "$work/clip.wav" "$work/reference.wav" \
    identical 1 "reference track without plug-in (the test rig)" \
    || fail "the test rig itself is broken: a track without plug-in does not reproduce the clip"
ardour7-lua "$here/check_output.lua" "$here/wav.lua" "$work/clip.wav" "$work/output.wav" \
    "$expect" "$channels" "track with '$plugin'" \
    || fail "'$plugin' in Ardour: the output is not what was expected ($expect)"

if [ "$exports" -ge 1 ]; then
    exported=()
    for round in $(seq 1 "$exports"); do
        file=$(find "$work/export$round" -name '*.wav' | head -n 1)
        [ -n "$file" ] || fail "export $round wrote no WAV file"
        exported+=("$file")
    done
    # The session's master: two channels.
    ardour7-lua "$here/check_output.lua" "$here/wav.lua" "$work/clip.wav" "${exported[0]}" \
        "$expect" 2 "export of the session with '$plugin'" \
        || fail "'$plugin' in an Ardour export: the output is not what was expected ($expect)"
    if [ "$exports" -eq 2 ]; then
        ardour7-lua "$here/check_output.lua" "$here/wav.lua" "${exported[0]}" "${exported[1]}" \
            identical 2 "second export against the first" \
            || fail "'$plugin' in Ardour: two exports of the same session differ"
    fi
fi
echo "passed: '$plugin' in Ardour ($expect)"
