#pragma once

#include "ara/ReadAheadReader.h"
#include "engine/DryDelayLine.h"
#include "engine/RendererFade.h"
#include "engine/WideMix.h"
#include "plugin/AsyncRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace corvane::ara
{
class ARAAudioSource;
class ARAAudioSourceReader;
class ARAPlaybackRegion;
} // namespace corvane::ara

/**
    What the ARA playback renderer keeps for one playback region: the reader of the region's audio
    source, the renderers that double it (one, or in WIDE mode two mono side renderers), the
    region's dry signal, work buffers, and the positions that tie host time to source time.

    Destroying a state frees the buffers, the dry delay, side B, then side A (each renderer stopped
    with its 2000 ms time-out) and last the reader; a read-ahead buffer takes itself off the
    read-ahead thread and frees the source reader it holds.

    Threads: the host's audio thread, inside the playback renderer's block processing (and the
    thread that prepares or releases the instance, which frees the states).
*/
struct RegionRenderState
{
    RegionRenderState() = default;
    ~RegionRenderState() = default;

    /** Region and source the state was prepared for (compared, never followed outside a block). */
    const corvane::ara::ARAPlaybackRegion* region = nullptr;
    const corvane::ara::ARAAudioSource* audioSource = nullptr;

    /** The read-ahead buffer, or the source reader itself when no buffer is used. */
    std::unique_ptr<juce::AudioFormatReader> reader;
    /** The same object as reader when it is a read-ahead buffer, else none; not owning. */
    ReadAheadReader* readAhead = nullptr;
    /** The reader of the source inside reader (or reader itself); not owning. It turns invalid when
        the source's samples or format change, which prepares the region again. */
    const corvane::ara::ARAAudioSourceReader* sourceReader = nullptr;

    std::unique_ptr<MireDoublerAudioProcessor::AsyncRenderer> rendererA, rendererB;
    /** The region's dry signal: the source the renderers were fed their latency ago, which is the
        source at the output position. It makes up what the renderers do not deliver, and in WIDE
        mode it is the centre of the mix. */
    std::unique_ptr<DryDelayLine> dryDelay;
    /** How much of each renderer is heard: all of it from the preparation on (the renderers start
        together with the dry line), and after a renderer has started afresh by itself, nothing
        until its new output is real, then fading in. */
    RendererFade fadeA, fadeB;
    /** WIDE mode: the mix of the two sides beside the dry signal, gliding to new settings. */
    WideMix wideMix;

    juce::AudioBuffer<float> sourceBuffer, renderBuffer, dryBuffer, sideABuffer, sideBBuffer;
    /** Per-sample gains of a chunk: how much of its output the single renderer delivered, and how
        much of renderer A and of renderer B is heard. */
    juce::AudioBuffer<float> gainBuffer;

    /** Source sample position of the next chunk's first sample. */
    double sourcePosition = 0.0;
    /** Source sample position at the host position the state was prepared at, and the host samples
        rendered since (pre-roll included): host sample n of the state reads source position
        sourceOrigin + n x ratio, whatever the chunks, so every block size renders the same. */
    double sourceOrigin = 0.0;
    std::int64_t renderedSamples = 0;
    /** Source samples per host sample. */
    double ratio = 1.0;
    /** The region's mapping of song time to modification time the state was prepared for:
        modification time = playback time x timeScale + timeOffset, in seconds. */
    double timeScale = 1.0;
    double timeOffset = 0.0;
    double sourceSampleRate = 44100.0;
    /** Host sample position at which the next chunk is expected. */
    std::int64_t nextPosition = 0;
    int sourceChannels = 0;
    int outputChannels = 0;

    /** What the renderers were built for; kind -1: never prepared. */
    int kind = -1;
    int variation = -1;
    bool wide = false;
    bool bypass = false;

    JUCE_DECLARE_NON_COPYABLE (RegionRenderState)
};
