#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace corvane::ara
{
/**
    A renderer role of a plug-in instance (playback or editor renderer): prepared and released with
    its instance, and called for each of the instance's blocks.

    Threads: prepareToPlay and releaseResources on the thread that prepares the instance, never
    during a block; processBlock on the host's audio thread.
*/
class ARARenderer
{
public:
    enum class AlwaysNonRealtime
    {
        no,
        yes
    };

    virtual ~ARARenderer() = default;

    virtual void prepareToPlay (double /*sampleRate*/, int /*maximumSamplesPerBlock*/, int /*numChannels*/,
                                juce::AudioProcessor::ProcessingPrecision,
                                AlwaysNonRealtime /*alwaysNonRealtime*/ = AlwaysNonRealtime::no)
    {
    }

    virtual void releaseResources() {}
    virtual void reset() {}

    /** Renders the block's time range. A playback renderer replaces the buffer's samples, an editor
        renderer adds to them. Returns false when the block could not be handled. */
    virtual bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                               const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept = 0;

    /** Double precision is not rendered here: the block is cleared and reported as not handled. */
    virtual bool processBlock (juce::AudioBuffer<double>& buffer, juce::AudioProcessor::Realtime,
                               const juce::AudioPlayHead::PositionInfo&) noexcept
    {
        buffer.clear();
        return false;
    }
};
} // namespace corvane::ara
