/*
 * Maintains a renderer's region list as a plain vector; every change is checked against the role's
 * prepared flag and the list itself.
 */
#include "ara/layer/ARARegionRenderer.h"

#include "ara/layer/ARADocumentController.h"
#include "ara/layer/ARAPlaybackRegion.h"

#include <algorithm>

namespace corvane::ara
{
ARARegionRenderer::ARARegionRenderer (ARADocumentController* controller)
    : ARAPlugInInstanceRole (controller)
{
}

bool ARARegionRenderer::addPlaybackRegion (ARAPlaybackRegion* playbackRegion)
{
    // A region is also refused if its controller is not this role's, or once the host has
    // destroyed the controller. Duplicates are rejected, so each region appears at most once.
    if (isPrepared() || playbackRegion == nullptr || contains (playbackRegion) ||
        getDocumentController()->hasBeenDestroyedByHost() ||
        playbackRegion->getDocumentController() != getDocumentController())
        return false;

    playbackRegions.push_back (playbackRegion);
    return true;
}

bool ARARegionRenderer::removePlaybackRegion (ARAPlaybackRegion* playbackRegion)
{
    if (isPrepared() || !contains (playbackRegion))
        return false;

    // contains has just confirmed the region is present, so find cannot return the end here.
    playbackRegions.erase (std::find (playbackRegions.begin(), playbackRegions.end(), playbackRegion));
    return true;
}

bool ARARegionRenderer::contains (const ARAPlaybackRegion* playbackRegion) const
{
    return std::find (playbackRegions.begin(), playbackRegions.end(), playbackRegion) !=
           playbackRegions.end();
}
} // namespace corvane::ara
