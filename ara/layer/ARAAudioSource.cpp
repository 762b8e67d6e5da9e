#include "ara/layer/ARAAudioSource.h"

#include "ara/layer/ARAAudioModification.h"

namespace corvane::ara
{
ARAAudioSource::ARAAudioSource (ARADocument& owner, AudioSourceHostRef ref, AudioSourceProperties initial,
                                HostAudioAccess& hostAccess)
    : document (&owner)
    , hostRef (ref)
    , properties (std::move (initial))
    , access (std::make_shared<SampleAccess>())
{
    access->host = &hostAccess;
    access->hostRef = ref;
}

ARAAudioSource::~ARAAudioSource()
{
    // Readers that outlive the source read nothing more; one that is reading now finishes first.
    const std::unique_lock lock (access->lock);
    access->alive = false;
    access->enabled = false;
}
} // namespace corvane::ara
