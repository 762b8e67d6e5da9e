#pragma once

#include "ara/layer/ARATypes.h"

#include <vector>

namespace corvane::ara
{
/** A musical context of the document (tempo and signature track). Edited by the document
    controller on the document controller thread. */
class ARAMusicalContext final
{
public:
    ARADocument* getDocument() const noexcept { return document; }
    MusicalContextHostRef getHostRef() const noexcept { return hostRef; }
    const std::string& getName() const noexcept { return properties.name; }
    const std::vector<ARARegionSequence*>& getRegionSequences() const noexcept { return regionSequences; }

private:
    friend class ARADocumentController;

    ARAMusicalContext (ARADocument& owner, MusicalContextHostRef ref, MusicalContextProperties initial)
        : document (&owner)
        , hostRef (ref)
        , properties (std::move (initial))
    {
    }

    ARADocument* document;
    MusicalContextHostRef hostRef;
    MusicalContextProperties properties;
    std::vector<ARARegionSequence*> regionSequences;
};
} // namespace corvane::ara
