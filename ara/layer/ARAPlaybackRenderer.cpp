#include "ara/layer/ARAPlaybackRenderer.h"

#include "ara/layer/ARADocumentController.h"
#include "ara/layer/ARAPlaybackRegion.h"

namespace corvane::ara
{
ARAPlaybackRenderer::ARAPlaybackRenderer (ARADocumentController* controller)
    : ARAPlugInInstanceRole (controller)
{
}

bool ARAPlaybackRenderer::addPlaybackRegion (ARAPlaybackRegion* playbackRegion)
{
    if (isPrepared() || playbackRegion == nullptr || contains (playbackRegion) ||
        getDocumentController()->hasBeenDestroyedByHost() ||
        playbackRegion->getDocumentController() != getDocumentController())
        return false;

    playbackRegions.push_back (playbackRegion);
    return true;
}

bool ARAPlaybackRenderer::removePlaybackRegion (ARAPlaybackRegion* playbackRegion)
{
    if (isPrepared() || !contains (playbackRegion))
        return false;

    playbackRegions.erase (std::find (playbackRegions.begin(), playbackRegions.end(), playbackRegion));
    return true;
}

bool ARAPlaybackRenderer::contains (const ARAPlaybackRegion* playbackRegion) const
{
    return std::find (playbackRegions.begin(), playbackRegions.end(), playbackRegion) !=
           playbackRegions.end();
}

bool ARAPlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime,
                                        const juce::AudioPlayHead::PositionInfo&) noexcept
{
    buffer.clear();
    return true;
}
} // namespace corvane::ara
