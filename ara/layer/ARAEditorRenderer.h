#pragma once

#include "ara/layer/ARAPlugInInstanceRole.h"
#include "ara/layer/ARARenderer.h"

#include <vector>

namespace corvane::ara
{
class ARAPlaybackRegion;

/**
    The editor renderer role: adds previews of the regions the host names to the instance's output
    (for instance while the user edits them). The base adds nothing.

    Threads: the region list on the document controller thread, while the instance is not prepared;
    processBlock on the audio thread.
*/
class ARAEditorRenderer
    : public ARAPlugInInstanceRole
    , public ARARenderer
{
public:
    explicit ARAEditorRenderer (ARADocumentController* controller);

    bool addPlaybackRegion (ARAPlaybackRegion* playbackRegion);
    bool removePlaybackRegion (ARAPlaybackRegion* playbackRegion);
    const std::vector<ARAPlaybackRegion*>& getPlaybackRegions() const noexcept { return playbackRegions; }
    bool contains (const ARAPlaybackRegion* playbackRegion) const;

    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;
    using ARARenderer::processBlock;

private:
    std::vector<ARAPlaybackRegion*> playbackRegions;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ARAEditorRenderer)
};
} // namespace corvane::ara
