#pragma once

#include "ara/layer/ARAPlugInInstanceRole.h"
#include "ara/layer/ARARenderer.h"

#include <vector>

namespace corvane::ara
{
class ARAPlaybackRegion;

/**
    The playback renderer role: renders the playback regions the host assigns to the instance
    into the instance's output. The base renders silence; plug-ins override processBlock.

    The host changes the region list only while the instance is not prepared (changes are refused
    otherwise), so the audio thread reads the list without a lock.

    Threads: the region list on the document controller thread; processBlock on the audio thread.
*/
class ARAPlaybackRenderer
    : public ARAPlugInInstanceRole
    , public ARARenderer
{
public:
    explicit ARAPlaybackRenderer (ARADocumentController* controller);

    /** False when the instance is prepared, the region belongs to another document or is already
        in the list. */
    bool addPlaybackRegion (ARAPlaybackRegion* playbackRegion);

    /** False when the instance is prepared or the region is not in the list. */
    bool removePlaybackRegion (ARAPlaybackRegion* playbackRegion);

    const std::vector<ARAPlaybackRegion*>& getPlaybackRegions() const noexcept { return playbackRegions; }
    bool contains (const ARAPlaybackRegion* playbackRegion) const;

    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;
    using ARARenderer::processBlock;

private:
    std::vector<ARAPlaybackRegion*> playbackRegions;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ARAPlaybackRenderer)
};
} // namespace corvane::ara
