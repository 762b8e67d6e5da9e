#pragma once

#include "engine/RendererFade.h"
#include "plugin/HostPace.h"
#include "plugin/MireDoublerAudioProcessor.h"
#include "plugin/SampleFifo.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class PerformerEngine;

/**
    Runs one PerformerEngine on a thread of its own ("MireDoubler renderer") behind two sample
    FIFOs. The audio thread pushes each block into the input FIFO and takes as many samples from
    the output FIFO, which starts with `latency` samples of silence; the renderer thread moves
    256-sample chunks from one to the other through the engine. The primed silence is the whole of
    the alignment: input sample k always leaves as output sample k + latency (plus the engine's own
    delay). Offline, or when the host calls faster than real time, the audio thread waits for the
    renderer instead of dropping output.

    A performance starts at the first input sample that is not digital silence (every channel
    exactly 0): until then the renderer passes the input to the output as zeros without running
    the engine, and from that sample on the engine gets whole chunks, so that it renders exactly
    what it would for a stream that started there. How much silence comes first changes nothing
    but where the double starts. This holds after construction and after every reset.

    The settings (intensity, timing, width, wet only, seed) travel with the samples: process
    queues them, stamped with the input position of the first chunk that starts in its block, and
    the renderer gives each chunk the settings of the block its first sample came in, however late
    it gets to the chunk. At most one record per chunk is queued, so the queue, sized for the input
    FIFO's chunks, never fills before the input FIFO does.

    Threads: process, requestReset and requestResetAndWait run on the host's audio thread, and so
    do the setters. run() is the renderer thread; it flushes denormals like the audio thread does.
    Construction happens on the thread that builds the renderer (the setters may run there too
    before the renderer is handed over); destruction stops the thread (up to 2000 ms) on the thread
    that drops it. A reset is a numbered request: the renderer is ready again only once it has
    carried out the last one asked for, with an engine built for the intensity, seed and kind the
    owner had set when it asked.
*/
class MireDoublerAudioProcessor::AsyncRenderer final : public juce::Thread
{
public:
    /** Chunk the renderer thread passes through the engine. */
    static constexpr int chunkSize = 256;

    /** The most frames per channel either FIFO is built with. */
    static constexpr int largestFifoCapacity = 0x40000;

    /** Frames per channel of each FIFO for a sample rate and largest block: room for the latency,
        two blocks and two chunks, and for half a second of input while the renderer thread stands
        still; a power of two, at most largestFifoCapacity. */
    static int fifoCapacityFor (double sampleRate, int blockSize) noexcept;

    /** Where the audio-thread side reads the time (the host's pace, how long a call has waited)
        and waits for the renderer thread. The system's clock unless an owner puts in one of its own, as
        tests do to pace a host without depending on how busy the machine is. */
    class Clock
    {
    public:
        virtual ~Clock() = default;

        /** Milliseconds on a steady counter (as juce::Time::getMillisecondCounterHiRes). */
        virtual double nowMs() = 0;

        /** Sleeps for about this long (as juce::Thread::sleep): how a realtime call waits, which
            must never block on anything the renderer thread may hold. */
        virtual void sleepMs (int milliseconds) = 0;

        /** Waits until the renderer thread signals (it has written output or finished a reset),
            or for at most this long: how an offline call waits, at the renderer's pace. */
        virtual void waitMs (juce::WaitableEvent& rendererSignal, int milliseconds) = 0;
    };

    /** Sample rates the performer models serve, in Hz. Outside them no renderer should be built;
        one built anyway runs no engine and delivers silence. */
    static constexpr double lowestSampleRate = 8000.0;
    static constexpr double highestSampleRate = 768000.0;
    static bool supportsSampleRate (double sampleRate) noexcept;

    /** The silence the output FIFO starts with for a largest block of blockSize samples:
        clamp (4 x block size, 1024, 8192), raised where needed so that a whole largest block is
        always there even while up to one chunk of input still waits in the input FIFO. */
    static int fifoLatencyFor (int blockSize) noexcept;

    AsyncRenderer (double sampleRate, int numChannels, int numInputChannels, int kind, double intensity,
                   int blockSize, std::uint32_t seed, int priority);
    ~AsyncRenderer() override;

    /** What a call of process delivered. */
    enum class Delivery
    {
        /** The whole block as rendered. */
        whole,
        /** Part of it: `delivered` says per sample how much of the renderer's output the buffer
            holds, 1 where it came, the fades into and out of an underrun, 0 where nothing came
            (silence in the buffer). */
        partial,
        /** As partial, and the renderer has fallen too far behind (or is still starting afresh):
            it is not ready until it has started afresh, and then delivers its latency's worth of
            silence before any output rendered from new input. */
        startingAfresh
    };

    /** Replaces the buffer's samples with as many samples from the output FIFO, after feeding its
        first numInputChannels channels to the input FIFO, and says how much of them it delivered,
        so that its owner can make up the rest with a signal of its own; `delivered` (when given)
        receives numSamples gains unless the whole block came. Only to be called while isReady(); a
        call while a reset is pending returns silence and touches nothing. */
    Delivery process (juce::AudioBuffer<float>& buffer, bool offline, float* delivered = nullptr);

    /** Asks the renderer thread to start afresh (empty FIFOs, a new engine), with an engine of
        newKind when that is a RendererKind value (the same kind otherwise). Until it has done so for
        this request and every earlier one, isReady() is false and the caller must not call process.
        The renderer thread builds the new engine: the caller allocates nothing and waits for nothing. */
    void requestReset (int newKind = keepKind);

    /** requestReset, then waits up to timeoutMs for the renderer to be ready again. */
    bool requestResetAndWait (int timeoutMs, int newKind = keepKind);

    /** Fades the next input in over 20 ms: for a renderer that starts in the middle of a stream,
        so that its engine (and so the double) starts from silence rather than with a step. */
    void fadeInNextInput() noexcept { inputFadePosition = 0; }

    /** For an owner whose call of process said startingAfresh, after its fade has given that call's
        gains: as after a restart the owner asks for, the next input is faded in, so that the new
        engine starts from silence, and the fade hears the renderer again once its output is real. */
    void followFreshStart (RendererFade& ownersFade) noexcept
    {
        fadeInNextInput();
        ownersFade.restart();
    }

    /** Replaces the clock; the caller keeps it alive while the renderer uses it. Audio thread, not
        during process. */
    void setClock (Clock& newClock) noexcept { clock = &newClock; }

    /** For requestReset: the engine keeps its kind. */
    static constexpr int keepKind = -1;

    /** The kind of engine the renderer runs, or runs once the reset asked for is done. */
    int getKind() const noexcept { return requestedKind.load (std::memory_order_relaxed); }

    /** Total delay from the input of process to its output: FIFO latency plus the engine's (of the
        kind getKind names). */
    int latencySamples() const noexcept { return latency + engineLatency.load (std::memory_order_relaxed); }

    double getSampleRate() const noexcept { return sampleRate; }

    /** The silence the output FIFO starts with (fifoLatencyFor the block size). */
    int getFifoLatency() const noexcept { return latency; }

    /** Frames per channel of each FIFO (fifoCapacityFor the rate and block size). */
    int getFifoCapacity() const noexcept { return fifoCapacity; }

    /** True once the renderer has carried out every reset requested so far. */
    bool isReady() const noexcept
    {
        return resetsDone.load (std::memory_order_acquire) ==
               resetsRequested.load (std::memory_order_relaxed);
    }

    /** The settings the engine renders the samples of the next process call with (and a reset
        builds its engine for): the seed of the variation, intensity, timing, width, wet only. */
    void setRequestedSeed (std::uint32_t seed) noexcept { settings.seed = seed; }
    std::uint32_t getRequestedSeed() const noexcept { return settings.seed; }
    void setIntensity (float value) noexcept { settings.intensity = value; }
    void setTiming (float value) noexcept { settings.timing = value; }
    void setWidth (float value) noexcept { settings.width = value; }
    void setWetOnly (bool value) noexcept { settings.wetOnly = value; }

    /** Audio-thread diagnostics: whether the detector treats the host as faster than real time, and
        the output samples owed after an underrun. */
    bool isTreatedAsFasterThanRealtime() const noexcept { return pace.isFasterThanRealtime(); }
    std::int64_t getDebt() const noexcept { return debt; }

    /** Frames the output FIFO holds at this moment (a snapshot; any thread). */
    int getOutputFramesReady() const noexcept { return outputFifo.getNumReady(); }

private:
    /** What the engine renders a chunk with. */
    struct Settings
    {
        float intensity = 1.0f, timing = 0.0f, width = 1.0f;
        bool wetOnly = false;
        std::uint32_t seed = 0;

        bool operator== (const Settings& other) const noexcept
        {
            return intensity == other.intensity && timing == other.timing && width == other.width &&
                   wetOnly == other.wetOnly && seed == other.seed;
        }
    };

    /** Settings in force from the chunk that starts at this input position (counted since the
        last reset). */
    struct SettingsRecord
    {
        std::int64_t position = 0;
        Settings settings;
    };

    void run() override;
    void resetFromRendererThread();
    /** Moves input to output: silence before the performance, or one whole chunk through the
        engine. False when there was nothing to move. */
    bool renderNext();
    /** Audio thread: finds the first sound of a performance that has not started, and queues the
        settings for the chunks that start in the next numSamples of input. False when the queue
        is full. */
    bool queueSettings (const juce::AudioBuffer<float>& buffer, int numSamples);
    bool decideWaitRealtime (int numSamples, double now);
    void payDebt();
    void waitForOutput (int numSamples, bool offline, double startMs);

    const double sampleRate;
    const int numChannels;
    const int numInputChannels;
    const int latency;
    const int fifoCapacity;

    // The longest a realtime call may wait, fixed by the sample rate and the largest block.
    const double realtimeWaitLimitMs;

    // Renderer thread (replaced on reset); built by the constructor. None at an unsupported rate.
    std::unique_ptr<PerformerEngine> engine;
    std::uint32_t activeSeed;

    // Owner (audio thread) to renderer thread. The engine's latency depends only on its kind and
    // the sample rate, so the owner knows it as soon as it asks for a kind. The intensity and seed
    // a reset builds its engine for are published with the reset request.
    std::atomic<int> requestedKind;
    std::atomic<int> engineLatency;
    std::atomic<float> resetIntensity;
    std::atomic<std::uint32_t> resetSeed;

    // Resets asked for (written by the audio thread only) and carried out (renderer thread only).
    std::atomic<std::uint32_t> resetsRequested{ 0 }, resetsDone{ 0 };
    std::atomic<bool> statsResetRequested{ false };

    SampleFifo inputFifo, outputFifo;

    // Settings records from the audio thread to the renderer thread, beside the input FIFO: pushed
    // before the samples they belong to, so that the renderer finds them once it has the samples.
    juce::AbstractFifo settingsFifo;
    std::vector<SettingsRecord> settingsQueue;

    // Signalled by the renderer thread after each chunk it writes and each reset it finishes: what
    // a waiting call waits on, so that an offline render goes at the renderer's pace.
    juce::WaitableEvent rendererSignal;

    // Renderer thread: the chunk being gathered and how much of it is there, the input taken
    // since the last reset, whether the performance has started, and the settings in force.
    juce::AudioBuffer<float> workBuffer;
    int chunkFill = 0;
    std::int64_t inputTaken = 0;
    bool performing = false;
    Settings chunkSettings;

    // Audio thread: the settings set for the next block, the input given since the last reset, the
    // position of the first sound (below 0 until there is one), and the settings last queued.
    Settings settings;
    std::int64_t inputGiven = 0;
    std::int64_t performanceStart = -1;
    Settings queuedSettings;

    // Audio thread.
    Clock* clock;
    const int inputFadeLength;
    int inputFadePosition;
    bool fadeInPending = false;
    std::int64_t debt = 0;
    HostPace pace;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AsyncRenderer)
};
