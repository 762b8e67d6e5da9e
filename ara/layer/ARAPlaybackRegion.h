#pragma once

#include "ara/layer/ARATypes.h"

#include <juce_core/juce_core.h>

namespace corvane::ara
{
class ARADocumentController;

/**
    A playback region: a span of an audio modification placed on the song's time line, possibly
    time-scaled (its durations in modification time and in playback time may differ).

    Threads: edited by the document controller on the document controller thread; read by the
    playback renderers that play it.
*/
class ARAPlaybackRegion final
{
public:
    /** Whether getTimeRange and getSampleRange include the head and tail the plug-in asks for. */
    enum class IncludeHeadAndTail
    {
        no,
        yes
    };

    ARAAudioModification* getAudioModification() const noexcept { return audioModification; }
    ARARegionSequence* getRegionSequence() const noexcept { return properties.regionSequence; }
    PlaybackRegionHostRef getHostRef() const noexcept { return hostRef; }
    const std::string& getName() const noexcept { return properties.name; }
    PlaybackTransformationFlags getTransformationFlags() const noexcept
    {
        return properties.transformationFlags;
    }

    double getStartInAudioModificationTime() const noexcept { return properties.startInModificationTime; }
    double getDurationInAudioModificationTime() const noexcept
    {
        return properties.durationInModificationTime;
    }
    double getEndInAudioModificationTime() const noexcept
    {
        return properties.startInModificationTime + properties.durationInModificationTime;
    }
    double getStartInPlaybackTime() const noexcept { return properties.startInPlaybackTime; }
    double getDurationInPlaybackTime() const noexcept { return properties.durationInPlaybackTime; }
    double getEndInPlaybackTime() const noexcept
    {
        return properties.startInPlaybackTime + properties.durationInPlaybackTime;
    }

    /** Tail the plug-in asks the host to play after the region, in seconds. */
    double getTailTime() const;

    /** The region's span in playback time, in seconds. */
    juce::Range<double> getTimeRange (IncludeHeadAndTail includeHeadAndTail = IncludeHeadAndTail::no) const;

    /** The region's span in samples at a rate: each end at floor (time x rate + 0.5). */
    juce::Range<juce::int64>
    getSampleRange (double sampleRate, IncludeHeadAndTail includeHeadAndTail = IncludeHeadAndTail::no) const;

    ARADocumentController* getDocumentController() const noexcept;

private:
    friend class ARADocumentController;

    ARAPlaybackRegion (ARAAudioModification& modification, PlaybackRegionHostRef ref,
                       PlaybackRegionProperties initial)
        : audioModification (&modification)
        , hostRef (ref)
        , properties (std::move (initial))
    {
    }

    ARAAudioModification* audioModification;
    PlaybackRegionHostRef hostRef;
    PlaybackRegionProperties properties;
};
} // namespace corvane::ara
