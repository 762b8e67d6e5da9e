#pragma once

#include "ara/layer/ARAAudioSource.h"
#include "ara/layer/ARAMusicalContext.h"
#include "ara/layer/ARAObjectList.h"
#include "ara/layer/ARARegionSequence.h"

namespace corvane::ara
{
class ARADocumentController;

/**
    The root of a document controller's model: its musical contexts, region sequences and audio
    sources (which hold the modifications, which hold the playback regions). Owned and edited by
    its document controller on the document controller thread.
*/
class ARADocument final
{
public:
    ARADocumentController* getDocumentController() const noexcept { return documentController; }

    const std::vector<ARAMusicalContext*>& getMusicalContexts() const noexcept
    {
        return musicalContexts.get();
    }
    const std::vector<ARARegionSequence*>& getRegionSequences() const noexcept
    {
        return regionSequences.get();
    }
    const std::vector<ARAAudioSource*>& getAudioSources() const noexcept { return audioSources.get(); }

private:
    friend class ARADocumentController;

    explicit ARADocument (ARADocumentController& owner)
        : documentController (&owner)
    {
    }

    ARADocumentController* documentController;
    // Sources go first on destruction (with their modifications and regions), contexts last.
    ARAObjectList<ARAMusicalContext> musicalContexts;
    ARAObjectList<ARARegionSequence> regionSequences;
    ARAObjectList<ARAAudioSource> audioSources;
};
} // namespace corvane::ara
