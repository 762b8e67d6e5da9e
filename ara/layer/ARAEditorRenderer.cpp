#include "ara/layer/ARAEditorRenderer.h"

#include "ara/layer/ARADocumentController.h"
#include "ara/layer/ARAPlaybackRegion.h"

namespace corvane::ara
{
ARAEditorRenderer::ARAEditorRenderer (ARADocumentController* controller)
    : ARAPlugInInstanceRole (controller)
{
}

bool ARAEditorRenderer::addPlaybackRegion (ARAPlaybackRegion* playbackRegion)
{
    if (isPrepared() || playbackRegion == nullptr || contains (playbackRegion) ||
        getDocumentController()->hasBeenDestroyedByHost() ||
        playbackRegion->getDocumentController() != getDocumentController())
        return false;

    playbackRegions.push_back (playbackRegion);
    return true;
}

bool ARAEditorRenderer::removePlaybackRegion (ARAPlaybackRegion* playbackRegion)
{
    if (isPrepared() || !contains (playbackRegion))
        return false;

    playbackRegions.erase (std::find (playbackRegions.begin(), playbackRegions.end(), playbackRegion));
    return true;
}

bool ARAEditorRenderer::contains (const ARAPlaybackRegion* playbackRegion) const
{
    return std::find (playbackRegions.begin(), playbackRegions.end(), playbackRegion) !=
           playbackRegions.end();
}

bool ARAEditorRenderer::processBlock (juce::AudioBuffer<float>&, juce::AudioProcessor::Realtime,
                                      const juce::AudioPlayHead::PositionInfo&) noexcept
{
    return true;
}
} // namespace corvane::ara
