#pragma once

#include "ara/layer/ARAAudioSource.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <vector>

namespace corvane::ara
{
/**
    Reads the samples of an ARA audio source through the host, as 32-bit float with the source's
    rate, channel count and length. Usually wrapped in a juce::BufferingAudioReader, whose thread
    then does the reading.

    A read goes to the host only while the reader is valid and the source's sample access is
    enabled; otherwise, and when the host fails, it fills zeros and reports false. The reader
    becomes invalid for good when the source is destroyed, when its samples or their format change,
    or when invalidate is called; switching sample access off only suspends it.

    Threads: made and freed on any thread (the audio thread when a region is prepared); read from
    one thread at a time. A read never waits for the document controller thread: when that thread
    is changing the source's access at that moment, the read gives up and reports false.
*/
class ARAAudioSourceReader final : public juce::AudioFormatReader
{
public:
    explicit ARAAudioSourceReader (ARAAudioSource* audioSource);
    ~ARAAudioSourceReader() override;

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    /** True while the source exists and its samples and format are the ones the reader was made for. */
    bool isValid() const noexcept;

    /** Stops the reader for good. */
    void invalidate() noexcept { invalidated.store (true, std::memory_order_release); }

private:
    std::shared_ptr<ARAAudioSource::SampleAccess> access;
    const std::uint64_t contentVersion;
    std::atomic<bool> invalidated{ false };

    // Reading thread: destinations for every channel of the source, and room for the channels the
    // caller does not want.
    std::vector<float*> channelPointers;
    std::vector<float> scratch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ARAAudioSourceReader)
};
} // namespace corvane::ara
