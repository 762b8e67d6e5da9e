#include "plugin/AsyncRenderer.h"

#include "engine/PerformerEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
juce::Thread::Priority toThreadPriority (int priority)
{
    return priority >= 2   ? juce::Thread::Priority::highest
           : priority == 1 ? juce::Thread::Priority::high
                           : juce::Thread::Priority::normal;
}

/** Offline calls give up waiting for the renderer after this long (about 5 s). */
constexpr double offlineWaitLimitMs = 5000.0;

/** A realtime call waits at least this long for a renderer that falls behind a faster-than-real-
    time host before it gives up (and with it the verdict). */
constexpr double shortestRealtimeWaitMs = 20.0;

/** Length of the fades around an underrun. */
constexpr int underrunFadeLength = 64;

/** The largest FIFO latency a renderer takes on, whatever block size it is told of. */
constexpr int largestFifoLatency = MireDoublerAudioProcessor::AsyncRenderer::largestFifoCapacity / 4;

/** Room for settings records: one per chunk that starts in the input FIFO, in the chunk being
    gathered or in the block being queued, and a few to spare. */
int settingsQueueCapacityFor (int fifoCapacity) noexcept
{
    return fifoCapacity / MireDoublerAudioProcessor::AsyncRenderer::chunkSize + 8;
}

/** The system's clock. */
class SystemClock final : public MireDoublerAudioProcessor::AsyncRenderer::Clock
{
public:
    double nowMs() override { return juce::Time::getMillisecondCounterHiRes(); }
    void sleepMs (int milliseconds) override { juce::Thread::sleep (milliseconds); }
    void waitMs (juce::WaitableEvent& rendererSignal, int milliseconds) override
    {
        rendererSignal.wait ((double) milliseconds);
    }
};

SystemClock systemClock;

/** Gain j of a straight fade over length samples: rising to 1 at the last, or falling to 0. */
float fadeGain (int j, int length, bool rising) noexcept
{
    const auto step = (float) (j + 1) / (float) length;
    return rising ? step : 1.0f - step;
}

/** Fades samples start .. start + length - 1 of every channel, and notes the gains in delivered. */
void fadeSamples (juce::AudioBuffer<float>& buffer, int start, int length, bool rising,
                  float* delivered) noexcept
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* data = buffer.getWritePointer (c, start);

        for (int j = 0; j < length; ++j)
            data[j] *= fadeGain (j, length, rising);
    }

    if (delivered != nullptr)
        for (int j = 0; j < length; ++j)
            delivered[start + j] = fadeGain (j, length, rising);
}

/** Notes in delivered that samples start .. start + length - 1 are the renderer's output as it is
    (gain 1) or hold nothing of it (gain 0). */
void noteDelivered (float* delivered, int start, int length, float gain) noexcept
{
    if (delivered != nullptr && length > 0)
        juce::FloatVectorOperations::fill (delivered + start, gain, length);
}
} // namespace

bool MireDoublerAudioProcessor::AsyncRenderer::supportsSampleRate (double rate) noexcept
{
    return rate >= lowestSampleRate && rate <= highestSampleRate;
}

int MireDoublerAudioProcessor::AsyncRenderer::fifoLatencyFor (int blockSize) noexcept
{
    const auto block = std::clamp (blockSize, 0, largestFifoLatency);

    // The renderer works in whole chunks, so up to chunkSize - 1 samples of input may wait in the
    // input FIFO when a block arrives: the output then holds latency minus those.
    return std::min (std::max (std::min (std::max (4 * block, 1024), 8192), block + chunkSize - 1),
                     largestFifoLatency);
}

int MireDoublerAudioProcessor::AsyncRenderer::fifoCapacityFor (double rate, int blockSize) noexcept
{
    const auto block = std::clamp (blockSize, 0, largestFifoLatency);
    const auto wanted = std::max (fifoLatencyFor (blockSize) + 2 * block + 2 * chunkSize,
                                  (int) std::lround (0.5 * std::clamp (rate, 0.0, highestSampleRate)));
    auto capacity = 4096;

    while (capacity <= wanted && capacity < largestFifoCapacity)
        capacity *= 2;

    return capacity;
}

MireDoublerAudioProcessor::AsyncRenderer::AsyncRenderer (double sampleRateToUse, int numChannelsToUse,
                                                         int numInputChannelsToUse, int kindToUse,
                                                         double intensityToUse, int blockSize,
                                                         std::uint32_t seed, int threadPriority)
    : juce::Thread ("MireDoubler renderer")
    , sampleRate (sampleRateToUse)
    , numChannels (std::max (numChannelsToUse, 1))
    , numInputChannels (std::max (numInputChannelsToUse, 1))
    , latency (fifoLatencyFor (blockSize))
    , fifoCapacity (fifoCapacityFor (sampleRateToUse, blockSize))
    , realtimeWaitLimitMs (
          std::max (shortestRealtimeWaitMs, HostPace::durationMs (std::max (blockSize, 0), sampleRate)))
    , engine (supportsSampleRate (sampleRate) ? std::make_unique<PerformerEngine> (
                                                    sampleRate, numChannels, kindToUse, intensityToUse, seed)
                                              : nullptr)
    , activeSeed (seed)
    , requestedKind (kindToUse)
    , engineLatency (engine != nullptr ? engine->latencySamples() : 0)
    , resetIntensity ((float) std::clamp (intensityToUse, 0.0, 2.0))
    , resetSeed (seed)
    , inputFifo (numChannels, fifoCapacity)
    , outputFifo (numChannels, fifoCapacity)
    , settingsFifo (settingsQueueCapacityFor (fifoCapacity))
    , settingsQueue ((size_t) settingsQueueCapacityFor (fifoCapacity))
    , workBuffer (numChannels, chunkSize)
    , clock (&systemClock)
    , inputFadeLength (std::max (1, (int) std::lround (0.02 * sampleRate)))
    , inputFadePosition (inputFadeLength)
{
    settings.intensity = resetIntensity.load (std::memory_order_relaxed);
    settings.seed = seed;
    pace.prepare (sampleRate, blockSize);
    outputFifo.writeSilence (latency);
    startThread (toThreadPriority (threadPriority));
}

MireDoublerAudioProcessor::AsyncRenderer::~AsyncRenderer()
{
    signalThreadShouldExit();
    notify();
    stopThread (2000);
}

//==============================================================================
void MireDoublerAudioProcessor::AsyncRenderer::resetFromRendererThread()
{
    // The audio thread keeps away from both FIFOs until every requested reset is done.
    const auto request = resetsRequested.load (std::memory_order_acquire);

    inputFifo.reset();
    outputFifo.reset();
    settingsFifo.reset();
    chunkFill = 0;
    inputTaken = 0;
    performing = false;
    const auto seed = resetSeed.load (std::memory_order_relaxed);
    const auto kind = requestedKind.load (std::memory_order_relaxed);

    if (engine != nullptr)
        engine = std::make_unique<PerformerEngine> (
            sampleRate, numChannels, kind, (double) resetIntensity.load (std::memory_order_relaxed), seed);

    activeSeed = seed;
    outputFifo.writeSilence (latency);
    resetsDone.store (request, std::memory_order_release);
    rendererSignal.signal();
}

void MireDoublerAudioProcessor::AsyncRenderer::run()
{
    const juce::ScopedNoDenormals noDenormals;

    while (!threadShouldExit())
    {
        if (resetsRequested.load (std::memory_order_acquire) != resetsDone.load (std::memory_order_relaxed))
            resetFromRendererThread();

        auto rendered = false;

        // Every whole chunk of input is rendered as soon as it is there: the output runs ahead of
        // the audio thread only by the primed silence plus the input it has been given.
        while (!threadShouldExit() && renderNext())
        {
            rendered = true;
            rendererSignal.signal();
        }

        if (!rendered)
            wait (-1);
    }
}

bool MireDoublerAudioProcessor::AsyncRenderer::renderNext()
{
    const auto room = outputFifo.getFreeSpace();

    if (room < chunkSize)
        return false;

    // The samples first, then the records: every record queued before these samples is seen.
    const auto ready = inputFifo.getNumReady();

    if (!performing)
    {
        // The first record marks the first sound; everything before it is digital silence.
        int start1, size1, start2, size2;
        settingsFifo.prepareToRead (1, start1, size1, start2, size2);
        const auto start =
            size1 > 0 ? settingsQueue[(size_t) start1].position : std::numeric_limits<std::int64_t>::max();
        const auto silent =
            (int) std::min ({ (std::int64_t) ready, (std::int64_t) room, start - inputTaken });

        if (silent > 0)
        {
            inputFifo.discard (silent);
            outputFifo.writeSilence (silent);
            inputTaken += silent;
            return true;
        }

        if (inputTaken != start)
            return false;

        performing = true;
    }

    const auto got = inputFifo.read (workBuffer, chunkFill, std::min (ready, chunkSize - chunkFill));
    chunkFill += got;
    inputTaken += got;

    if (chunkFill < chunkSize)
        return false;

    chunkFill = 0;

    // The settings of the block the chunk's first sample came in: the last record at or before it.
    const auto chunkStart = inputTaken - chunkSize;
    int start1, size1, start2, size2;
    settingsFifo.prepareToRead (settingsFifo.getNumReady(), start1, size1, start2, size2);
    auto taken = 0;

    for (; taken < size1 + size2; ++taken)
    {
        const auto& record =
            settingsQueue[(size_t) (taken < size1 ? start1 + taken : start2 + taken - size1)];

        if (record.position > chunkStart)
            break;

        chunkSettings = record.settings;
    }

    settingsFifo.finishedRead (taken);

    if (engine == nullptr)
    {
        workBuffer.clear();
    }
    else
    {
        if (chunkSettings.seed != activeSeed)
        {
            engine->setSeed (chunkSettings.seed);
            activeSeed = chunkSettings.seed;
        }

        engine->process (workBuffer, (double) chunkSettings.intensity, (double) chunkSettings.timing,
                         (double) chunkSettings.width, chunkSettings.wetOnly);
    }

    outputFifo.write (workBuffer, 0, chunkSize, 0);
    return true;
}

//==============================================================================
void MireDoublerAudioProcessor::AsyncRenderer::requestReset (int newKind)
{
    if (newKind != keepKind && newKind != requestedKind.load (std::memory_order_relaxed))
    {
        // Published with the reset request below (release), taken by the renderer with it.
        requestedKind.store (newKind, std::memory_order_relaxed);

        if (supportsSampleRate (sampleRate))
            engineLatency.store (PerformerEngine::latencySamplesFor (sampleRate, newKind),
                                 std::memory_order_relaxed);
    }

    // The new engine's intensity and seed, published with the request below.
    resetIntensity.store (settings.intensity, std::memory_order_relaxed);
    resetSeed.store (settings.seed, std::memory_order_relaxed);

    // Nothing of the audio thread's side outlives a reset: no debt, no fade of an earlier underrun,
    // no fade of the input (its owner asks for one after the reset where it wants one), and the
    // performance starts again at the first sound.
    inputGiven = 0;
    performanceStart = -1;
    debt = 0;
    fadeInPending = false;
    inputFadePosition = inputFadeLength;
    statsResetRequested.store (true, std::memory_order_relaxed);
    resetsRequested.store (resetsRequested.load (std::memory_order_relaxed) + 1, std::memory_order_release);
    notify();
}

bool MireDoublerAudioProcessor::AsyncRenderer::requestResetAndWait (int timeoutMs, int newKind)
{
    requestReset (newKind);
    const auto deadline = clock->nowMs() + timeoutMs;

    while (!isReady() && clock->nowMs() < deadline)
    {
        notify();
        clock->waitMs (rendererSignal, 1);
    }

    return isReady();
}

bool MireDoublerAudioProcessor::AsyncRenderer::decideWaitRealtime (int numSamples, double now)
{
    if (statsResetRequested.exchange (false))
        pace.clear();

    return pace.update (numSamples, now);
}

void MireDoublerAudioProcessor::AsyncRenderer::payDebt()
{
    if (debt > 0)
        debt -= outputFifo.discard ((int) std::min (debt, (std::int64_t) std::numeric_limits<int>::max()));
}

void MireDoublerAudioProcessor::AsyncRenderer::waitForOutput (int numSamples, bool offline, double startMs)
{
    // Offline there is no hurry, up to about 5 s per call. A realtime call waits at most about one
    // of the host's blocks; a renderer that cannot keep up within that ends the verdict, so that a
    // host running against a device never waits more than once.
    const auto limitMs = offline
                             ? offlineWaitLimitMs
                             : std::max (realtimeWaitLimitMs, HostPace::durationMs (numSamples, sampleRate));

    while (debt > 0 || outputFifo.getNumReady() < numSamples)
    {
        if (clock->nowMs() - startMs >= limitMs)
        {
            if (!offline)
                pace.endVerdict();

            return;
        }

        payDebt();
        notify();

        if (offline)
            clock->waitMs (rendererSignal, 1);
        else
            clock->sleepMs (1);

        payDebt();
    }
}

bool MireDoublerAudioProcessor::AsyncRenderer::queueSettings (const juce::AudioBuffer<float>& buffer,
                                                              int numSamples)
{
    const auto blockStart = inputGiven;
    inputGiven += numSamples;

    if (performanceStart < 0)
    {
        // The channels the input FIFO takes, as it takes them.
        const auto channels = std::max (std::min (numInputChannels, buffer.getNumChannels()), 1);
        auto first = numSamples;

        for (int c = 0; c < channels; ++c)
        {
            const auto* data = buffer.getReadPointer (c);
            first = (int) (std::find_if (data, data + first, [] (float x) { return x != 0.0f; }) - data);
        }

        if (first == numSamples)
            return true;

        performanceStart = blockStart + first;
    }

    // The first chunk that starts in this block, if any; later ones take the same settings.
    const auto sinceStart = std::max (blockStart - performanceStart, std::int64_t{ 0 });
    const auto chunkStart = performanceStart + (sinceStart + chunkSize - 1) / chunkSize * chunkSize;

    if (chunkStart >= inputGiven || (chunkStart != performanceStart && settings == queuedSettings))
        return true;

    int start1, size1, start2, size2;
    settingsFifo.prepareToWrite (1, start1, size1, start2, size2);

    if (size1 < 1)
        return false;

    settingsQueue[(size_t) start1] = { chunkStart, settings };
    settingsFifo.finishedWrite (1);
    queuedSettings = settings;
    return true;
}

MireDoublerAudioProcessor::AsyncRenderer::Delivery
MireDoublerAudioProcessor::AsyncRenderer::process (juce::AudioBuffer<float>& buffer, bool offline,
                                                   float* delivered)
{
    const auto n = buffer.getNumSamples();

    // Nothing to deliver: no fade may be used up and the detector sees no call.
    if (n <= 0)
        return Delivery::whole;

    if (!isReady())
    {
        buffer.clear();
        noteDelivered (delivered, 0, n, 0.0f);
        return Delivery::startingAfresh;
    }

    const auto offlineChunk = std::max (latency / 2, chunkSize);

    if (offline && n > offlineChunk)
    {
        auto result = Delivery::whole;

        // Each offline step waits for no more than the output FIFO can be asked to hold.
        for (int start = 0; start < n; start += offlineChunk)
        {
            const auto length = std::min (offlineChunk, n - start);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                           length);
            const auto step = process (view, true, delivered != nullptr ? delivered + start : nullptr);

            if (step == Delivery::startingAfresh)
            {
                // A step that had to start the renderer afresh leaves the rest of the block silent.
                buffer.clear (start + length, n - start - length);
                noteDelivered (delivered, start + length, n - start - length, 0.0f);
                return step;
            }

            if (step == Delivery::whole)
                noteDelivered (delivered, start, length, 1.0f);
            else
                result = Delivery::partial;
        }

        return result;
    }

    const auto now = clock->nowMs();
    bool wait;

    if (offline)
    {
        pace.clear();
        wait = true;
    }
    else
    {
        wait = decideWaitRealtime (n, now);
    }

    if (inputFadePosition < inputFadeLength)
    {
        // Only the channels the input FIFO reads; the whole buffer is overwritten below.
        const auto length = std::min (n, inputFadeLength - inputFadePosition);

        for (int c = 0; c < std::min (numInputChannels, buffer.getNumChannels()); ++c)
        {
            auto* data = buffer.getWritePointer (c);

            for (int i = 0; i < length; ++i)
                data[i] *= (float) (inputFadePosition + i + 1) / (float) inputFadeLength;
        }

        inputFadePosition += length;
    }

    if (!queueSettings (buffer, n) || inputFifo.write (buffer, 0, n, numInputChannels) < n)
    {
        // The renderer has stalled for longer than the input FIFO holds: what it renders next would
        // no longer line up with what is owed. Start afresh; the owner sees the renderer not ready
        // and falls back to the dry signal or silence until it is.
        buffer.clear();
        noteDelivered (delivered, 0, n, 0.0f);
        fadeInPending = true;
        requestReset();
        return Delivery::startingAfresh;
    }

    notify();
    payDebt();

    if (wait)
        waitForOutput (n, offline, now);

    if (debt > 0)
    {
        // Still behind: this block is silence, and its samples are dropped when they arrive.
        buffer.clear();
        noteDelivered (delivered, 0, n, 0.0f);
        fadeInPending = true;
        debt += n;
        notify();
        return Delivery::partial;
    }

    const auto got = outputFifo.read (buffer, 0, n);
    auto result = Delivery::whole;

    if (got < n)
    {
        // Underrun: fade out what came, silence the rest, and drop the missing samples later so
        // that the latency stays fixed.
        const auto fade = std::min (got, underrunFadeLength);
        noteDelivered (delivered, 0, got - fade, 1.0f);
        fadeSamples (buffer, got - fade, fade, false, delivered);

        if (got == 0)
            buffer.clear();
        else
            buffer.clear (got, n - got);

        noteDelivered (delivered, got, n - got, 0.0f);
        fadeInPending = true;
        debt += n - got;
        result = Delivery::partial;
    }
    else if (fadeInPending)
    {
        const auto fade = std::min (n, underrunFadeLength);
        fadeSamples (buffer, 0, fade, true, delivered);
        noteDelivered (delivered, fade, n - fade, 1.0f);
        fadeInPending = false;
        result = Delivery::partial;
    }

    notify();
    return result;
}
