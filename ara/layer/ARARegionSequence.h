#pragma once

#include "ara/layer/ARATypes.h"

#include <vector>

namespace corvane::ara
{
/** A region sequence of the document (a track): the playback regions placed on it and the musical
    context it plays in. Edited by the document controller on the document controller thread. */
class ARARegionSequence final
{
public:
    ARADocument* getDocument() const noexcept { return document; }
    RegionSequenceHostRef getHostRef() const noexcept { return hostRef; }
    const std::string& getName() const noexcept { return properties.name; }
    ARAMusicalContext* getMusicalContext() const noexcept { return properties.musicalContext; }
    const std::vector<ARAPlaybackRegion*>& getPlaybackRegions() const noexcept { return playbackRegions; }

private:
    friend class ARADocumentController;

    ARARegionSequence (ARADocument& owner, RegionSequenceHostRef ref, RegionSequenceProperties initial)
        : document (&owner)
        , hostRef (ref)
        , properties (std::move (initial))
    {
    }

    ARADocument* document;
    RegionSequenceHostRef hostRef;
    RegionSequenceProperties properties;
    std::vector<ARAPlaybackRegion*> playbackRegions;
};
} // namespace corvane::ara
