#pragma once

#include "ara/layer/ARATypes.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

/**
    The host's audio, held in memory: the samples of each audio source of a simulated ARA host,
    read by the plug-in through the host's audio access. Reads can be slowed down to play a host
    whose disk is slow, or refused, and are counted and logged.

    Threads: sources are added on the host's thread; reads come from the plug-in's reading threads,
    several at once.
*/
class InMemoryAudioAccess final : public corvane::ara::HostAudioAccess
{
public:
    /** Keeps the samples; the returned reference names the source in reads. */
    corvane::ara::AudioSourceHostRef addSource (juce::AudioBuffer<float> samples);

    /** Every read takes at least this long (0: as fast as memory). */
    void setReadDelay (int milliseconds) noexcept { readDelayMs.store (milliseconds); }

    /** While held, every read waits until it is let go: a host whose disk takes as long as the
        caller wants, whatever the machine's load. */
    void holdReads (bool hold);

    /** While set, the host answers every read with a failure, as a host whose disk or lock is busy. */
    void setRefusingReads (bool refuse) noexcept { refusingReads.store (refuse); }

    /** One read the plug-in asked for. */
    struct Read
    {
        corvane::ara::AudioSourceHostRef source;
        std::int64_t position, count;
    };

    /** Reads asked for, and reads the host has finished. */
    int getReadCount() const noexcept { return readCount.load(); }
    int getCompletedReadCount() const noexcept { return completedReadCount.load(); }
    std::vector<Read> getReads() const;
    void clearReads();

    bool readAudioSamples (corvane::ara::AudioSourceHostRef source, std::int64_t samplePosition,
                           std::int64_t samplesPerChannel, float* const* channelBuffers) noexcept override;

private:
    mutable std::mutex lock;
    std::vector<std::unique_ptr<const juce::AudioBuffer<float>>> sources;
    std::vector<Read> reads;
    std::atomic<int> readDelayMs{ 0 };
    std::mutex holdLock;
    std::condition_variable holdReleased;
    bool holding = false;
    std::atomic<bool> refusingReads{ false };
    std::atomic<int> readCount{ 0 };
    std::atomic<int> completedReadCount{ 0 };
};
