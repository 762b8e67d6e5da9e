/*
 * Binds a modification to its source and host reference, moving the initial properties in, and
 * starts it with an empty list of playback regions.
 */
#include "ara/layer/ARAAudioModification.h"

#include "ara/layer/ARAPlaybackRegion.h"

namespace corvane::ara
{
ARAAudioModification::ARAAudioModification (ARAAudioSource& source, AudioModificationHostRef ref,
                                            AudioModificationProperties initial)
    : audioSource (&source)
    , hostRef (ref)
    , properties (std::move (initial))
{
}

ARAAudioModification::~ARAAudioModification() = default;
} // namespace corvane::ara
