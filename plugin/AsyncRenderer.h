#pragma once

#include "plugin/MireDoublerAudioProcessor.h"
#include "plugin/SampleFifo.h"

#include <atomic>
#include <cstdint>
#include <memory>

class PerformerEngine;

/**
    Runs one PerformerEngine on a thread of its own ("MireDoubler renderer") behind two sample
    FIFOs. The audio thread pushes each block into the input FIFO and takes as many samples from
    the output FIFO, which starts with `latency` samples of silence; the renderer thread moves
    256-sample chunks from one to the other through the engine. The renderer thereby adds a fixed
    latency. Offline, or when the host calls faster than real time, the audio thread waits for the
    renderer instead of dropping output.

    Threads: process, requestReset and requestResetAndWait run on the host's audio thread, and so
    do the setters. run() is the renderer thread. Construction happens on the thread that builds
    the renderer; destruction stops the thread (up to 2000 ms) on the thread that drops it. The
    settings are single values handed over without locks; the renderer reads them once per chunk.
*/
class MireDoublerAudioProcessor::AsyncRenderer final : public juce::Thread
{
public:
    /** Chunk the renderer thread passes through the engine. */
    static constexpr int chunkSize = 256;

    /** Frames per channel of each FIFO. */
    static constexpr int fifoCapacity = 0x40000;

    AsyncRenderer (double sampleRate, int numChannels, int numInputChannels, int kind, double intensity,
                   int blockSize, std::uint32_t seed, int priority);
    ~AsyncRenderer() override;

    /** Whether renderers run at a sample rate: 8 kHz to 768 kHz. */
    static bool supportsSampleRate (double rate) noexcept;

    /** Replaces the buffer's samples with as many samples from the output FIFO, after feeding its
        first numInputChannels channels to the input FIFO. Only to be called while isReady(). */
    void process (juce::AudioBuffer<float>& buffer, bool offline);

    /** Asks the renderer thread to start afresh (empty FIFOs, a new engine). Until it has,
        isReady() is false and the caller must not call process. */
    void requestReset();

    /** requestReset, then waits up to timeoutMs for the renderer to be ready again. */
    bool requestResetAndWait (int timeoutMs);

    /** Total delay from the input of process to its output: FIFO latency plus the engine's. */
    int latencySamples() const noexcept { return latency + engineLatency; }

    /** The silence the output FIFO starts with: clamp (4 x block size, 1024, 8192). */
    int getFifoLatency() const noexcept { return latency; }

    bool isReady() const noexcept { return ready.load (std::memory_order_acquire); }

    /** The seed the engine is to run with; takes effect before the next chunk. */
    void setRequestedSeed (std::uint32_t seed);
    void setIntensity (float value) noexcept { intensity.store (value, std::memory_order_relaxed); }
    void setTiming (float value) noexcept { timing.store (value, std::memory_order_relaxed); }
    void setWidth (float value) noexcept { width.store (value, std::memory_order_relaxed); }
    void setWetOnly (bool value) noexcept { wetOnly.store (value, std::memory_order_relaxed); }

    /** Audio-thread diagnostics: whether the detector treats the host as faster than real time, and
        the output samples owed after an underrun. */
    bool isTreatedAsFasterThanRealtime() const noexcept { return fasterThanRealtime; }
    std::int64_t getDebt() const noexcept { return debt; }

    /** Frames the output FIFO holds at this moment (a snapshot; any thread). */
    int getOutputFramesReady() const noexcept { return outputFifo.getNumReady(); }

private:
    void run() override;
    void clearDetector() noexcept;
    bool decideWaitRealtime (int numSamples);
    void payDebt();

    const double sampleRate;
    const int numChannels;
    const int numInputChannels;
    const int kind;
    const int latency;

    // Renderer thread (replaced on reset); built by the constructor.
    std::unique_ptr<PerformerEngine> engine;
    std::uint32_t activeSeed;

    // The engine's latency depends only on kind and sample rate, so a reset does not change it.
    const int engineLatency;

    // Owner (audio thread) to renderer thread.
    std::atomic<std::uint32_t> requestedSeed;
    std::atomic<float> intensity, timing{ 0.0f }, width{ 1.0f };
    std::atomic<bool> wetOnly{ false };

    std::atomic<bool> resetRequested{ false };
    std::atomic<bool> ready{ true };
    std::atomic<bool> statsResetRequested{ false };

    SampleFifo inputFifo, outputFifo;

    // Renderer thread.
    juce::AudioBuffer<float> workBuffer;

    // Audio thread.
    bool fadeInPending = false;
    std::int64_t debt = 0;
    double lastCallMs = 0.0, lastBlockMs = 0.0, sumBlockMs = 0.0, sumGapMs = 0.0;
    bool fasterThanRealtime = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AsyncRenderer)
};
