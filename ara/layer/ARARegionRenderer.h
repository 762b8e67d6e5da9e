#pragma once

#include "ara/layer/ARAPlugInInstanceRole.h"
#include "ara/layer/ARARenderer.h"

#include <vector>

namespace corvane::ara
{
class ARAPlaybackRegion;

/**
    What the playback and editor renderer roles share: the list of playback regions the host
    assigns to the instance.

    The host changes the list only while the instance is not prepared (changes are refused
    otherwise), so the audio thread reads it without a lock.

    Threads: the region list on the document controller thread; processBlock on the audio thread.
*/
class ARARegionRenderer
    : public ARAPlugInInstanceRole
    , public ARARenderer
{
public:
    /** False when the instance is prepared, the region belongs to another document or is already
        in the list. */
    bool addPlaybackRegion (ARAPlaybackRegion* playbackRegion);

    /** False when the instance is prepared or the region is not in the list. */
    bool removePlaybackRegion (ARAPlaybackRegion* playbackRegion);

    const std::vector<ARAPlaybackRegion*>& getPlaybackRegions() const noexcept { return playbackRegions; }
    bool contains (const ARAPlaybackRegion* playbackRegion) const;

protected:
    explicit ARARegionRenderer (ARADocumentController* controller);

private:
    std::vector<ARAPlaybackRegion*> playbackRegions;
};
} // namespace corvane::ara
