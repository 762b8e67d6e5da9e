#pragma once

#include "ara/layer/ARATypes.h"

namespace corvane::ara
{
/*
    Interfaces through which a document controller's specialisation hears of every change the host
    makes to its document. The specialisation is always a document listener; it hears of the other
    objects for each interface it also implements. All calls come on the document controller thread
    (the host's thread for model edits), between the host's begin- and end-editing calls except for
    sample access changes and the destruction of the document.
*/

class ARADocumentListener
{
public:
    virtual ~ARADocumentListener() = default;

    virtual void willBeginEditing (ARADocument*) {}
    virtual void didEndEditing (ARADocument*) {}
    virtual void didAddMusicalContextToDocument (ARADocument*, ARAMusicalContext*) {}
    virtual void willRemoveMusicalContextFromDocument (ARADocument*, ARAMusicalContext*) {}
    virtual void didAddRegionSequenceToDocument (ARADocument*, ARARegionSequence*) {}
    virtual void willRemoveRegionSequenceFromDocument (ARADocument*, ARARegionSequence*) {}
    virtual void didAddAudioSourceToDocument (ARADocument*, ARAAudioSource*) {}
    virtual void willRemoveAudioSourceFromDocument (ARADocument*, ARAAudioSource*) {}
    virtual void willDestroyDocument (ARADocument*) {}
};

class ARAMusicalContextListener
{
public:
    virtual ~ARAMusicalContextListener() = default;

    virtual void willUpdateMusicalContextProperties (ARAMusicalContext*, const MusicalContextProperties&) {}
    virtual void didUpdateMusicalContextProperties (ARAMusicalContext*) {}
    virtual void willDestroyMusicalContext (ARAMusicalContext*) {}
};

class ARARegionSequenceListener
{
public:
    virtual ~ARARegionSequenceListener() = default;

    virtual void willUpdateRegionSequenceProperties (ARARegionSequence*, const RegionSequenceProperties&) {}
    virtual void didUpdateRegionSequenceProperties (ARARegionSequence*) {}
    virtual void didAddPlaybackRegionToRegionSequence (ARARegionSequence*, ARAPlaybackRegion*) {}
    virtual void willRemovePlaybackRegionFromRegionSequence (ARARegionSequence*, ARAPlaybackRegion*) {}
    virtual void willDestroyRegionSequence (ARARegionSequence*) {}
};

class ARAAudioSourceListener
{
public:
    virtual ~ARAAudioSourceListener() = default;

    virtual void willUpdateAudioSourceProperties (ARAAudioSource*, const AudioSourceProperties&) {}
    virtual void didUpdateAudioSourceProperties (ARAAudioSource*) {}
    virtual void doUpdateAudioSourceContent (ARAAudioSource*, ContentUpdateScopes) {}
    virtual void willEnableAudioSourceSamplesAccess (ARAAudioSource*, bool /*enable*/) {}
    virtual void didEnableAudioSourceSamplesAccess (ARAAudioSource*, bool /*enable*/) {}
    virtual void didAddAudioModificationToAudioSource (ARAAudioSource*, ARAAudioModification*) {}
    virtual void willRemoveAudioModificationFromAudioSource (ARAAudioSource*, ARAAudioModification*) {}
    virtual void willDestroyAudioSource (ARAAudioSource*) {}
};

class ARAAudioModificationListener
{
public:
    virtual ~ARAAudioModificationListener() = default;

    virtual void willUpdateAudioModificationProperties (ARAAudioModification*,
                                                        const AudioModificationProperties&)
    {
    }
    virtual void didUpdateAudioModificationProperties (ARAAudioModification*) {}
    virtual void didAddPlaybackRegionToAudioModification (ARAAudioModification*, ARAPlaybackRegion*) {}
    virtual void willRemovePlaybackRegionFromAudioModification (ARAAudioModification*, ARAPlaybackRegion*) {}
    virtual void willDestroyAudioModification (ARAAudioModification*) {}
};

class ARAPlaybackRegionListener
{
public:
    virtual ~ARAPlaybackRegionListener() = default;

    virtual void willUpdatePlaybackRegionProperties (ARAPlaybackRegion*, const PlaybackRegionProperties&) {}
    virtual void didUpdatePlaybackRegionProperties (ARAPlaybackRegion*) {}
    virtual void willDestroyPlaybackRegion (ARAPlaybackRegion*) {}
};
} // namespace corvane::ara
