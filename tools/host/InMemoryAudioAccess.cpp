/*
 * Keeps each added source's samples in an owned, immutable buffer whose address serves as the host
 * reference, and serves the plug-in's reads from these buffers while logging and counting every
 * request. A read logs itself under lock, may then sleep for the set delay, and waits on holdLock
 * while reads are held. After that it either copies the samples or refuses. holdReads wakes every
 * waiting read when it changes the flag.
 */
#include "tools/host/InMemoryAudioAccess.h"

#include <juce_core/juce_core.h>

corvane::ara::AudioSourceHostRef InMemoryAudioAccess::addSource (juce::AudioBuffer<float> samples)
{
    const std::scoped_lock guard (lock);
    sources.push_back (std::make_unique<const juce::AudioBuffer<float>> (std::move (samples)));
    // The address is stable because the buffer is on the heap and sources are never removed.
    return sources.back().get();
}

std::vector<InMemoryAudioAccess::Read> InMemoryAudioAccess::getReads() const
{
    const std::scoped_lock guard (lock);
    return reads;
}

void InMemoryAudioAccess::clearReads()
{
    const std::scoped_lock guard (lock);
    reads.clear();
}

void InMemoryAudioAccess::holdReads (bool hold)
{
    {
        const std::scoped_lock guard (holdLock);
        holding = hold;
    }

    holdReleased.notify_all();
}

bool InMemoryAudioAccess::readAudioSamples (corvane::ara::AudioSourceHostRef source,
                                            std::int64_t samplePosition, std::int64_t samplesPerChannel,
                                            float* const* channelBuffers) noexcept
{
    const juce::AudioBuffer<float>* samples = nullptr;

    {
        const std::scoped_lock guard (lock);

        for (const auto& s : sources)
            if (s.get() == source)
                samples = s.get();

        // The read is logged before the delay, the hold and the checks, so refused and
        // out-of-range reads are logged too.
        reads.push_back ({ source, samplePosition, samplesPerChannel });
    }

    ++readCount;

    if (const auto delay = readDelayMs.load(); delay > 0)
        juce::Thread::sleep (delay);

    {
        std::unique_lock guard (holdLock);
        holdReleased.wait (guard, [this] { return !holding; });
    }

    // Completion is counted on every exit, whether the read succeeds or fails.
    const juce::ScopeGuard completed{ [this] { ++completedReadCount; } };

    // Sources are never removed, so the samples stay where they are.
    if (refusingReads.load() || samples == nullptr || samplePosition < 0 || samplesPerChannel < 0 ||
        samplePosition + samplesPerChannel > samples->getNumSamples())
        return false;

    for (int c = 0; c < samples->getNumChannels(); ++c)
        juce::FloatVectorOperations::copy (
            channelBuffers[c], samples->getReadPointer (c, (int) samplePosition), (int) samplesPerChannel);

    return true;
}
