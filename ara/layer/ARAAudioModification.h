#pragma once

#include "ara/layer/ARAObjectList.h"
#include "ara/layer/ARATypes.h"

namespace corvane::ara
{
/** An audio modification: one edit state of an audio source, played by playback regions. Edited by
    the document controller on the document controller thread. */
class ARAAudioModification final
{
public:
    ~ARAAudioModification();

    ARAAudioSource* getAudioSource() const noexcept { return audioSource; }
    AudioModificationHostRef getHostRef() const noexcept { return hostRef; }
    const std::string& getName() const noexcept { return properties.name; }
    const std::string& getPersistentID() const noexcept { return properties.persistentID; }
    const std::vector<ARAPlaybackRegion*>& getPlaybackRegions() const noexcept
    {
        return playbackRegions.get();
    }

private:
    friend class ARADocumentController;

    ARAAudioModification (ARAAudioSource& source, AudioModificationHostRef ref,
                          AudioModificationProperties initial);

    ARAAudioSource* audioSource;
    AudioModificationHostRef hostRef;
    AudioModificationProperties properties;
    ARAObjectList<ARAPlaybackRegion> playbackRegions;
};
} // namespace corvane::ara
