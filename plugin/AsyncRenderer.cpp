#include "plugin/AsyncRenderer.h"

#include "engine/PerformerEngine.h"

#include <algorithm>
#include <limits>

namespace
{
juce::Thread::Priority toThreadPriority (int priority)
{
    return priority >= 2   ? juce::Thread::Priority::highest
           : priority == 1 ? juce::Thread::Priority::high
                           : juce::Thread::Priority::normal;
}

/** Calls that wait for the renderer give up after this many 1 ms sleeps (about 5 s). */
constexpr int maxWaitSleeps = 5000;

/** Length of the fades around an underrun. */
constexpr int underrunFadeLength = 64;
} // namespace

MireDoublerAudioProcessor::AsyncRenderer::AsyncRenderer (double sampleRateToUse, int numChannelsToUse,
                                                         int numInputChannelsToUse, int kindToUse,
                                                         double intensityToUse, int blockSize,
                                                         std::uint32_t seed, int threadPriority)
    : juce::Thread ("MireDoubler renderer")
    , sampleRate (sampleRateToUse)
    , numChannels (std::max (numChannelsToUse, 1))
    , numInputChannels (std::max (numInputChannelsToUse, 1))
    , kind (kindToUse)
    , latency (std::min (std::max (4 * blockSize, 1024), 8192))
    , engine (std::make_unique<PerformerEngine> (sampleRate, numChannels, kind, intensityToUse, seed))
    , activeSeed (seed)
    , engineLatency (engine->latencySamples())
    , requestedSeed (seed)
    , intensity ((float) std::clamp (intensityToUse, 0.0, 2.0))
    , inputFifo (numChannels, fifoCapacity)
    , outputFifo (numChannels, fifoCapacity)
    , workBuffer (numChannels, chunkSize)
{
    outputFifo.writeSilence (latency);
    startThread (toThreadPriority (threadPriority));
}

MireDoublerAudioProcessor::AsyncRenderer::~AsyncRenderer()
{
    signalThreadShouldExit();
    notify();
    stopThread (2000);
}

bool MireDoublerAudioProcessor::AsyncRenderer::supportsSampleRate (double rate) noexcept
{
    return rate >= 8000.0 && rate <= 768000.0;
}

void MireDoublerAudioProcessor::AsyncRenderer::setRequestedSeed (std::uint32_t seed)
{
    requestedSeed.store (seed, std::memory_order_relaxed);
    notify();
}

//==============================================================================
void MireDoublerAudioProcessor::AsyncRenderer::run()
{
    while (!threadShouldExit())
    {
        if (resetRequested.exchange (false))
        {
            // The audio thread keeps away from both FIFOs until ready is set again.
            inputFifo.reset();
            outputFifo.reset();
            const auto seed = requestedSeed.load (std::memory_order_relaxed);
            engine = std::make_unique<PerformerEngine> (
                sampleRate, numChannels, kind, (double) intensity.load (std::memory_order_relaxed), seed);
            activeSeed = seed;
            outputFifo.writeSilence (latency);
            ready.store (true, std::memory_order_release);
        }

        auto rendered = false;

        // The output FIFO never holds more than `latency` frames: the renderer stays at most that
        // far ahead of the audio thread.
        while (!threadShouldExit() && inputFifo.getNumReady() >= chunkSize &&
               outputFifo.getNumReady() <= latency - chunkSize && outputFifo.getFreeSpace() >= chunkSize)
        {
            if (!workBuffer.hasBeenCleared())
                workBuffer.clear();

            if (inputFifo.read (workBuffer, 0, chunkSize) < chunkSize)
                break;

            const auto seed = requestedSeed.load (std::memory_order_relaxed);

            if (seed != activeSeed)
            {
                engine->setSeed (seed);
                activeSeed = seed;
            }

            engine->process (workBuffer, (double) intensity.load (std::memory_order_relaxed),
                             (double) timing.load (std::memory_order_relaxed),
                             (double) width.load (std::memory_order_relaxed),
                             wetOnly.load (std::memory_order_relaxed));

            if (outputFifo.write (workBuffer, 0, chunkSize, 0) < chunkSize)
                break;

            rendered = true;
        }

        if (!rendered)
            wait (-1);
    }
}

//==============================================================================
void MireDoublerAudioProcessor::AsyncRenderer::requestReset()
{
    debt = 0;
    ready.store (false, std::memory_order_release);
    statsResetRequested.store (true, std::memory_order_relaxed);
    resetRequested.store (true, std::memory_order_release);
    notify();
}

bool MireDoublerAudioProcessor::AsyncRenderer::requestResetAndWait (int timeoutMs)
{
    requestReset();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (!isReady() && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        notify();
        juce::Thread::sleep (1);
    }

    return isReady();
}

void MireDoublerAudioProcessor::AsyncRenderer::clearDetector() noexcept
{
    lastCallMs = lastBlockMs = sumBlockMs = sumGapMs = 0.0;
    fasterThanRealtime = false;
}

bool MireDoublerAudioProcessor::AsyncRenderer::decideWaitRealtime (int numSamples)
{
    if (statsResetRequested.exchange (false))
        clearDetector();

    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto blockMs = sampleRate > 0.0 ? numSamples * 1000.0 / sampleRate : 0.0;
    auto wait = fasterThanRealtime;

    if (lastCallMs > 0.0 && lastBlockMs > 0.0)
    {
        const auto gap = std::max (now - lastCallMs, 0.001);

        if (gap > std::max (32.0 * lastBlockMs, 500.0))
        {
            // The host paused: judge it afresh.
            sumBlockMs = sumGapMs = 0.0;
            fasterThanRealtime = false;
            wait = false;
        }
        else if (!fasterThanRealtime)
        {
            sumBlockMs += lastBlockMs;
            sumGapMs += gap;

            // Calls that add up to less than 35 % of the audio's duration: about 2.9 times real
            // time or faster, which only an offline render does.
            if (sumBlockMs >= 16.0 && sumGapMs / std::max (sumBlockMs, 0.001) < 0.35)
                fasterThanRealtime = true;

            wait = fasterThanRealtime;
        }
    }

    lastCallMs = now;
    lastBlockMs = blockMs;
    return wait;
}

void MireDoublerAudioProcessor::AsyncRenderer::payDebt()
{
    if (debt > 0)
        debt -= outputFifo.discard ((int) std::min (debt, (std::int64_t) std::numeric_limits<int>::max()));
}

void MireDoublerAudioProcessor::AsyncRenderer::process (juce::AudioBuffer<float>& buffer, bool offline)
{
    const auto n = buffer.getNumSamples();
    const auto offlineChunk = std::max (latency / 2, chunkSize);

    if (offline && n > offlineChunk)
    {
        // The output FIFO never holds more than `latency` frames, so an offline call waits for no
        // more than it can hold at once.
        for (int start = 0; start < n; start += offlineChunk)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                           std::min (offlineChunk, n - start));
            process (view, true);
        }

        return;
    }

    bool wait;

    if (offline)
    {
        clearDetector();
        wait = true;
    }
    else
    {
        wait = decideWaitRealtime (n);
    }

    inputFifo.write (buffer, 0, n, numInputChannels);
    notify();

    payDebt();

    if (wait)
    {
        for (int i = 0; i < maxWaitSleeps && (debt > 0 || outputFifo.getNumReady() < n); ++i)
        {
            payDebt();
            notify();
            juce::Thread::sleep (1);
        }
    }

    if (debt > 0)
    {
        // Still behind: this block is silence, and its samples are dropped when they arrive.
        buffer.clear();
        fadeInPending = true;
        debt += n;
        notify();
        return;
    }

    const auto got = outputFifo.read (buffer, 0, n);

    if (got < n)
    {
        // Underrun: fade out what came, silence the rest, and drop the missing samples later so
        // that the latency stays fixed.
        const auto fade = std::min (got, underrunFadeLength);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            auto* data = buffer.getWritePointer (c);

            for (int j = 0; j < fade; ++j)
                data[got - fade + j] *= 1.0f - (float) (j + 1) / (float) fade;
        }

        if (got == 0)
            buffer.clear();
        else
            buffer.clear (got, n - got);

        fadeInPending = true;
        debt += n - got;
    }
    else if (fadeInPending)
    {
        const auto fade = std::min (n, underrunFadeLength);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            auto* data = buffer.getWritePointer (c);

            for (int j = 0; j < fade; ++j)
                data[j] *= (float) (j + 1) / (float) fade;
        }

        fadeInPending = false;
    }

    notify();
}
