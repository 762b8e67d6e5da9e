/*
 * Serves reads of an ARA audio source from the host as 32-bit float, and leaves silence where a
 * read is out of range or fails. The constructor shares the source's access block and keeps the
 * content version it had then. isValid compares against that kept version, and readSamples checks
 * it under a shared try-lock before handing the host one pointer per source channel.
 */
#include "ara/layer/ARAAudioSourceReader.h"

#include <mutex>

namespace corvane::ara
{
ARAAudioSourceReader::ARAAudioSourceReader (ARAAudioSource* audioSource)
    : juce::AudioFormatReader (nullptr, "ARAAudioSourceReader")
    , access (audioSource->access)
    , contentVersion (audioSource->access->contentVersion.load (std::memory_order_acquire))
{
    // readSamples treats the int destination buffers as float, which these two fields declare to
    // callers.
    bitsPerSample = 32;
    usesFloatingPointData = true;
    sampleRate = audioSource->getSampleRate();
    numChannels = (unsigned int) audioSource->getChannelCount();
    lengthInSamples = audioSource->getSampleCount();
    channelPointers.resize (numChannels);
}

ARAAudioSourceReader::~ARAAudioSourceReader() = default;

bool ARAAudioSourceReader::isValid() const noexcept
{
    return !invalidated.load (std::memory_order_acquire) && access->alive.load (std::memory_order_acquire) &&
           access->contentVersion.load (std::memory_order_acquire) == contentVersion;
}

bool ARAAudioSourceReader::readSamples (int* const* destSamples, int numDestChannels,
                                        int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                                        int numSamples)
{
    if (numSamples <= 0)
        return true;

    const auto clearDestination = [&] (int from, int count)
    {
        for (int c = 0; c < numDestChannels; ++c)
            if (destSamples[c] != nullptr)
                juce::FloatVectorOperations::clear (
                    reinterpret_cast<float*> (destSamples[c]) + startOffsetInDestBuffer + from, count);
    };

    // Only the part inside the source goes to the host; the rest is silence.
    const auto first = juce::jlimit ((juce::int64) 0, lengthInSamples, startSampleInFile);
    // For example, with lengthInSamples 1000, start 990 and 20 samples, first is 990, last is
    // 1000, skip is 0 and count is 10, so the last 10 samples stay silent.
    const auto last = juce::jlimit ((juce::int64) 0, lengthInSamples, startSampleInFile + numSamples);
    const auto skip = (int) (first - startSampleInFile);
    const auto count = (int) (last - first);

    // Clearing everything first leaves each part outside the source silent, whichever way the read
    // ends below.
    clearDestination (0, numSamples);

    if (count <= 0)
        return true;

    // Only a try-lock is taken, so an edit holding the lock exclusively makes the read fail at
    // once with the destination already silent.
    const std::shared_lock lock (access->lock, std::try_to_lock);

    if (!lock.owns_lock() || !isValid() || !access->enabled.load (std::memory_order_acquire))
        return false;

    // The host fills every channel of the source: channels the caller does not take go to scratch.
    const auto channels = (int) numChannels;
    const auto takes = [&] (int c) { return c < numDestChannels && destSamples[c] != nullptr; };
    size_t scratchChannels = 0;

    for (int c = 0; c < channels; ++c)
        scratchChannels += takes (c) ? 0 : 1;

    // The scratch only grows, so later reads of the same or smaller size do not allocate.
    if (scratch.size() < scratchChannels * (size_t) count)
        scratch.resize (scratchChannels * (size_t) count);

    for (int c = 0, next = 0; c < channels; ++c)
        channelPointers[(size_t) c] =
            takes (c) ? reinterpret_cast<float*> (destSamples[c]) + startOffsetInDestBuffer + skip
                      : scratch.data() + (size_t) (next++) * (size_t) count;

    if (access->host->readAudioSamples (access->hostRef, first, count, channelPointers.data()))
        return true;

    // On failure the host may already have written into the taken channels, so their range is
    // cleared again and the read returns silence.
    clearDestination (skip, count);
    return false;
}
} // namespace corvane::ara
