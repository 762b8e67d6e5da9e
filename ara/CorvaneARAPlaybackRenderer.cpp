#include "ara/CorvaneARAPlaybackRenderer.h"

#include "ara/layer/ARAAudioModification.h"
#include "ara/layer/ARAAudioSourceReader.h"
#include "ara/layer/ARAPlaybackRegion.h"
#include "engine/DryStandIn.h"
#include "engine/RendererKind.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

using corvane::ara::ARAAudioSource;
using corvane::ara::ARAPlaybackRegion;
using AsyncRenderer = MireDoublerAudioProcessor::AsyncRenderer;

namespace
{
/** Read-ahead buffer time-out while pre-rolling in real time, and for prefetching hosts. */
constexpr int waitingReadTimeoutMs = 100;

/** Thread priority 2: the renderers' highest. */
constexpr int regionRendererPriority = 2;

/** Modification time per playback time of a region (1 for a region without playback duration). */
double timeScaleOf (const ARAPlaybackRegion& region) noexcept
{
    const auto playbackDuration = region.getDurationInPlaybackTime();
    return playbackDuration > 0.0 ? region.getDurationInAudioModificationTime() / playbackDuration : 1.0;
}

/** The modification time at playback time 0, with the region's time scale. */
double timeOffsetOf (const ARAPlaybackRegion& region, double timeScale) noexcept
{
    return region.getStartInAudioModificationTime() - region.getStartInPlaybackTime() * timeScale;
}
} // namespace

CorvaneARAPlaybackRenderer::CorvaneARAPlaybackRenderer (corvane::ara::ARADocumentController* controller,
                                                        SharedRenderSettings& shared)
    : corvane::ara::ARAPlaybackRenderer (controller)
    , sharedSettings (&shared)
{
    readAheadThread.startThread (juce::Thread::Priority::high);
}

CorvaneARAPlaybackRenderer::~CorvaneARAPlaybackRenderer()
{
    // The states take their readers off the read-ahead thread and stop their renderers first.
    regionStates.clear();
    readAheadThread.stopThread (2000);
}

void CorvaneARAPlaybackRenderer::prepareToPlay (double newSampleRate, int newMaximumSamplesPerBlock,
                                                int newNumChannels, juce::AudioProcessor::ProcessingPrecision,
                                                AlwaysNonRealtime alwaysNonRealtime)
{
    sampleRate = newSampleRate;
    maximumSamplesPerBlock = std::max (newMaximumSamplesPerBlock, 1);
    numChannels = std::max (newNumChannels, 1);
    useBufferedReader = alwaysNonRealtime == AlwaysNonRealtime::no;
    regionStates.clear();
}

void CorvaneARAPlaybackRenderer::releaseResources()
{
    regionStates.clear();
}

const RegionRenderState* CorvaneARAPlaybackRenderer::getRegionState (const ARAPlaybackRegion* region) const
{
    const auto it = regionStates.find (region);
    return it != regionStates.end() ? &it->second : nullptr;
}

int CorvaneARAPlaybackRenderer::readTimeoutMs (bool offline) const noexcept
{
    // Offline the host waits for us, so a slow disk only makes the render slower; in real time a
    // chunk the read-ahead has not delivered yet is silence.
    if (hostOffline)
        return offlineReadTimeoutMs;

    return offline || hostPrefetch ? waitingReadTimeoutMs : 0;
}

//==============================================================================
bool CorvaneARAPlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer,
                                               juce::AudioProcessor::Realtime realtime,
                                               const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept
{
    buffer.clear();

    if (!positionInfo.getIsPlaying() || !AsyncRenderer::supportsSampleRate (sampleRate))
        return true;

    const auto blockStart = (std::int64_t) positionInfo.getTimeInSamples().orFallback (0);
    const auto blockEnd = std::max (blockStart, blockStart + buffer.getNumSamples());
    const auto settings = sharedSettings->getVersion() != 0 ? sharedSettings->read() : ownSettings;
    ownSettings.wetOnly = settings.wetOnly;
    hostOffline = realtime == juce::AudioProcessor::Realtime::no;

    const auto intensity = (double) settings.intensity;
    const auto timing = (double) settings.timing;
    const auto width = (double) settings.width;
    const auto chunk = (std::int64_t) std::max (maximumSamplesPerBlock, 256);
    const auto maximumGap =
        std::max ((std::int64_t) 4 * maximumSamplesPerBlock, (std::int64_t) std::lround (0.1 * sampleRate));

    for (auto* region : getPlaybackRegions())
    {
        const auto range = region->getSampleRange (sampleRate);
        const auto s = std::max (blockStart, (std::int64_t) range.getStart());
        const auto e = std::max (s, std::min ((std::int64_t) range.getEnd(), blockEnd));

        if (s == e)
            continue;

        auto* modification = region->getAudioModification();
        auto* source = modification != nullptr ? modification->getAudioSource() : nullptr;

        if (source == nullptr)
            continue;

        auto& state = regionStates.try_emplace (region).first->second;
        const auto prepare = [&]
        {
            prepareRegion (state, *region, *source, settings.kind, settings.variation, intensity, timing,
                           width, settings.wide, settings.bypass, s);
        };

        // An edit of the region that moves its samples in time, or of the source's samples or
        // format, is prepared for like a new region; a trim that keeps every sample in place is not.
        const auto scale = timeScaleOf (*region);
        const auto sameMapping =
            state.timeScale == scale && state.timeOffset == timeOffsetOf (*region, scale);
        const auto sameSamples = state.sourceReader != nullptr && state.sourceReader->isValid();
        const auto current = state.rendererA != nullptr && state.region == region &&
                             state.audioSource == source && sameMapping && sameSamples &&
                             state.kind == settings.kind && state.variation == settings.variation &&
                             state.wide == settings.wide && state.bypass == settings.bypass &&
                             s >= state.nextPosition;

        if (!current)
            prepare();

        auto gap = s - state.nextPosition;

        if (gap > maximumGap)
        {
            prepare();
        }
        else
        {
            // A small jump forward: the skipped span is rendered and thrown away.
            while (gap > 0)
            {
                const auto c = (int) std::min (chunk, gap);
                renderRegion (state, c, intensity, timing, width, true, false, nullptr, 0, 0.5, false);
                gap -= c;
            }
        }

        for (std::int64_t done = 0; done < e - s;)
        {
            const auto c = (int) std::min (chunk, e - s - done);
            renderRegion (state, c, intensity, timing, width, true, hostOffline, &buffer,
                          (int) (s - blockStart + done), (double) settings.wideLevel, settings.wetOnly);
            done += c;
        }
    }

    return true;
}

//==============================================================================
void CorvaneARAPlaybackRenderer::prepareRegion (RegionRenderState& state, const ARAPlaybackRegion& region,
                                                ARAAudioSource& audioSource, int kind, int variation,
                                                double intensity, double timing, double width, bool wide,
                                                bool bypass, std::int64_t position)
{
    state.region = &region;
    state.audioSource = &audioSource;
    state.sourceChannels = std::max (audioSource.getChannelCount(), 1);
    state.outputChannels = std::max (numChannels, 2);
    state.sourceSampleRate = audioSource.getSampleRate();

    const auto t = timeScaleOf (region);
    state.ratio = state.sourceSampleRate / sampleRate * t;
    state.timeScale = t;
    state.timeOffset = timeOffsetOf (region, t);
    state.nextPosition = position;
    state.sourceOrigin = (((double) position / sampleRate - region.getStartInPlaybackTime()) * t +
                          region.getStartInAudioModificationTime()) *
                         state.sourceSampleRate;
    state.renderedSamples = 0;
    state.sourcePosition = state.sourceOrigin;

    // The source span one chunk reads: its samples and the one after the last.
    const auto chunk = std::max (maximumSamplesPerBlock, 256);
    const auto sourceSpan = (double) (chunk - 1) * std::abs (state.ratio) + 2.0;

    // Readers: the new one is made before the previous one goes.
    auto sourceReader = std::make_unique<corvane::ara::ARAAudioSourceReader> (&audioSource);
    state.sourceReader = sourceReader.get();

    if (useBufferedReader)
    {
        // In source samples: whole chunks always find their samples buffered, at every host rate,
        // and the read-ahead reaches max (8 blocks, 2 s) of host time ahead.
        const auto readAhead =
            (double) std::max (8 * maximumSamplesPerBlock, (int) std::lround (2.0 * sampleRate)) *
            std::abs (state.ratio);
        const auto blocks = ReadAheadReader::blocksFor (sourceSpan, readAhead, audioSource.getSampleCount());
        auto buffer =
            std::make_unique<ReadAheadReader> (sourceReader.release(), readAheadThread, blocks,
                                               (juce::int64) std::max (std::floor (state.sourceOrigin), 0.0));
        state.readAhead = buffer.get();
        state.reader = std::move (buffer);
    }
    else
    {
        state.readAhead = nullptr;
        state.reader = std::move (sourceReader);
    }

    state.rendererB.reset();
    state.dryDelay.reset();

    const auto clampedTiming = (float) std::clamp (timing, -1.0, 1.0);

    if (wide)
    {
        // Side A plays DEFAULT, side B the selected variation (VAR 1 while DEFAULT is selected).
        state.rendererA = std::make_unique<AsyncRenderer> (
            sampleRate, 1, 1, kind, intensity, maximumSamplesPerBlock, defaultSeed, regionRendererPriority);
        const auto sideBVariation = variation == 0 ? 1 : variation < 0 ? 0 : std::min (variation, 6);
        state.rendererB =
            std::make_unique<AsyncRenderer> (sampleRate, 1, 1, kind, intensity, maximumSamplesPerBlock,
                                             variationSeeds[(size_t) sideBVariation], regionRendererPriority);

        for (auto* side : { state.rendererA.get(), state.rendererB.get() })
        {
            side->setTiming (clampedTiming);
            side->setWidth (0.0f);
            side->setWetOnly (true);
        }

        state.wideMix.prepare (sampleRate);
    }
    else
    {
        state.rendererA = std::make_unique<AsyncRenderer> (
            sampleRate, state.outputChannels, state.sourceChannels, kind, intensity, maximumSamplesPerBlock,
            variationSeeds[(size_t) std::clamp (variation, 0, 6)], regionRendererPriority);
        state.rendererA->setTiming (clampedTiming);
        state.rendererA->setWidth ((float) std::clamp (width, 0.0, 1.0));
        state.rendererA->setWetOnly (ownSettings.wetOnly);
    }

    // The renderers start together with a fresh dry line: both are heard at once.
    state.dryDelay = std::make_unique<DryDelayLine>();
    state.dryDelay->prepare (state.outputChannels, state.rendererA->latencySamples());

    for (auto* fade : { &state.fadeA, &state.fadeB })
    {
        fade->prepare (sampleRate);
        fade->startHeard();
    }

    state.kind = kind;
    state.variation = variation;
    state.wide = wide;
    state.bypass = bypass;

    // Work buffers for a whole chunk now, so that rendering does not allocate.
    const auto sourceSamples = (int) std::min ({ sourceSpan, (double) audioSource.getSampleCount() + 2.0,
                                                 (double) std::numeric_limits<int>::max() });
    state.sourceBuffer.setSize (state.sourceChannels, std::max (sourceSamples, 1), false, false, true);

    for (auto* work : { &state.renderBuffer, &state.dryBuffer, &state.sideABuffer, &state.sideBBuffer })
        work->setSize (state.outputChannels, chunk, false, false, true);

    state.gainBuffer.setSize (3, chunk, false, false, true);

    // Pre-roll: the renderers get their latency's worth of source from the region position on, and
    // their output from then on belongs to host time nextPosition.
    auto n = bypass ? 0 : std::max (state.rendererA->latencySamples(), 0);

    while (n > 0)
    {
        const auto c = std::min (chunk, n);
        renderRegion (state, c, intensity, timing, width, false, true, nullptr, 0, 0.5, false);
        n -= c;
    }

    if (state.readAhead != nullptr)
        state.readAhead->setReadTimeout (0);
}

void CorvaneARAPlaybackRenderer::renderRegion (RegionRenderState& state, int count, double intensity,
                                               double timing, double width, bool advance, bool offline,
                                               juce::AudioBuffer<float>* output, int offset, double wideLevel,
                                               bool wetOnly)
{
    if (count <= 0 || state.rendererA == nullptr || state.reader == nullptr || state.audioSource == nullptr)
        return;

    auto& render = state.renderBuffer;
    render.setSize (state.outputChannels, count, false, false, true);
    render.clear();

    // The exact span the interpolation needs: one more sample after the last position.
    const auto sampleCount = (std::int64_t) state.reader->lengthInSamples;
    const auto positionOf = [&state] (std::int64_t i)
    { return state.sourceOrigin + (double) (state.renderedSamples + i) * state.ratio; };
    const auto first = positionOf (0);
    const auto last = positionOf (std::max (count - 1, 0));
    const auto readStart = std::max ((std::int64_t) std::floor (std::min (first, last)), (std::int64_t) 0);
    const auto readEnd = std::min ((std::int64_t) std::floor (std::max (first, last)) + 2, sampleCount);
    const auto readCount = (int) std::clamp (readEnd - readStart, (std::int64_t) 0,
                                             (std::int64_t) std::numeric_limits<int>::max());

    if (readCount > 0)
    {
        auto& source = state.sourceBuffer;
        source.setSize (state.sourceChannels, readCount, false, false, true);
        source.clear();

        if (state.readAhead != nullptr)
            state.readAhead->setReadTimeout (readTimeoutMs (offline));

        state.reader->read (&source, 0, readCount, readStart, true, true);

        const auto secondChannel = std::min (1, state.sourceChannels - 1);

        for (int i = 0; i < count; ++i)
        {
            const auto p = positionOf (i);
            const auto k = (std::int64_t) std::floor (p);

            if (k < 0 || k >= sampleCount || k - readStart < 0 || k - readStart >= readCount)
                continue;

            const auto d = (int) (k - readStart);
            const auto nx = std::min (d + 1, readCount - 1);
            const auto f = (float) (p - (double) k);

            for (int j = 0; j < state.outputChannels; ++j)
            {
                const auto* b = source.getReadPointer (j == 0 ? 0 : secondChannel);
                render.setSample (j, i, b[d] + (b[nx] - b[d]) * f);
            }
        }
    }

    const auto clampedIntensity = (float) std::clamp (intensity, 0.0, 2.0);
    const auto clampedTiming = (float) std::clamp (timing, -1.0, 1.0);
    const auto clampedWidth = (float) std::clamp (width, 0.0, 1.0);
    const auto rendererOffline = offline || hostPrefetch;
    const auto wideRendering = state.wide && state.rendererB != nullptr && state.dryDelay != nullptr;

    if (!state.bypass)
    {
        state.dryBuffer.makeCopyOf (render, true);
        state.dryDelay->process (state.dryBuffer, state.sourceChannels, true);

        // A renderer is called whether it is ready or not: one that is starting afresh delivers
        // nothing and takes no input until it is ready again.
        if (wideRendering)
        {
            const std::tuple<AsyncRenderer*, juce::AudioBuffer<float>*, RendererFade*, int> sides[] = {
                { state.rendererA.get(), &state.sideABuffer, &state.fadeA, 1 },
                { state.rendererB.get(), &state.sideBBuffer, &state.fadeB, 2 }
            };

            for (auto [side, sideBuffer, fade, gainRow] : sides)
            {
                sideBuffer->makeCopyOf (render, true);
                side->setIntensity (clampedIntensity);
                side->setTiming (clampedTiming);
                side->setWidth (0.0f);
                side->setWetOnly (true);

                // Wet only: where the side delivers nothing, it is silent beside the dry signal.
                const auto delivery = side->process (*sideBuffer, rendererOffline);
                auto* gains = state.gainBuffer.getWritePointer (gainRow);

                if (!fade->apply (count, side->latencySamples(), true, gains))
                    for (int ch = 0; ch < sideBuffer->getNumChannels(); ++ch)
                        juce::FloatVectorOperations::multiply (sideBuffer->getWritePointer (ch), gains,
                                                               count);

                if (delivery == AsyncRenderer::Delivery::startingAfresh)
                    side->followFreshStart (*fade);
            }
        }
        else
        {
            state.rendererA->setIntensity (clampedIntensity);
            state.rendererA->setTiming (clampedTiming);
            state.rendererA->setWidth (clampedWidth);
            state.rendererA->setWetOnly (ownSettings.wetOnly);
            auto* delivered = state.gainBuffer.getWritePointer (0);
            auto* gains = state.gainBuffer.getWritePointer (1);
            const auto delivery = state.rendererA->process (render, rendererOffline, delivered);
            const auto heard = state.fadeA.apply (count, state.rendererA->latencySamples(), true, gains);

            if (delivery == AsyncRenderer::Delivery::startingAfresh)
                state.rendererA->followFreshStart (state.fadeA);

            // What the renderer did not deliver, or is not heard of, is the region's dry signal
            // (nothing with wet only): a renderer that falls behind loses only the double.
            const auto whole = delivery == AsyncRenderer::Delivery::whole;

            if (!heard || !whole)
                DryStandIn::mix (render, state.dryBuffer, heard ? nullptr : gains,
                                 whole ? nullptr : delivered,
                                 juce::SmoothedValue<float> (ownSettings.wetOnly ? 0.0f : 1.0f));
        }
    }

    if (output != nullptr)
    {
        if (!state.bypass && wideRendering)
        {
            state.wideMix.process (state.sideABuffer, state.sideBBuffer, state.dryBuffer,
                                   state.outputChannels, *output, offset, count,
                                   { (float) std::clamp (wideLevel, 0.0, 1.0), clampedWidth, wetOnly }, true);
        }
        else
        {
            // The single renderer's output, or in bypass the resampled source as it is.
            for (int c = 0; c < std::min (state.outputChannels, output->getNumChannels()); ++c)
                output->addFrom (c, offset, render, c, 0, count);
        }
    }

    state.renderedSamples += count;
    state.sourcePosition = positionOf (0);

    if (advance)
        state.nextPosition += count;
}
