/*
 * Derives a playback region's controller, tail and spans. The controller is reached through the
 * modification, its audio source and document, and head and tail come from that controller.
 */
#include "ara/layer/ARAPlaybackRegion.h"

#include "ara/layer/ARAAudioModification.h"
#include "ara/layer/ARAAudioSource.h"
#include "ara/layer/ARADocument.h"
#include "ara/layer/ARADocumentController.h"

namespace corvane::ara
{
ARADocumentController* ARAPlaybackRegion::getDocumentController() const noexcept
{
    return audioModification->getAudioSource()->getDocument()->getDocumentController();
}

double ARAPlaybackRegion::getTailTime() const
{
    // The controller answers head and tail together; only the tail is kept.
    return getDocumentController()->getPlaybackRegionHeadAndTailTime (*this).second;
}

juce::Range<double> ARAPlaybackRegion::getTimeRange (IncludeHeadAndTail includeHeadAndTail) const
{
    auto start = getStartInPlaybackTime();
    auto end = getEndInPlaybackTime();

    if (includeHeadAndTail == IncludeHeadAndTail::yes)
    {
        // Head widens the span backwards and tail forwards: a region starting at 2.0 s lasting 1.0
        // s, with head 0.1 and tail 0.5, spans 1.9 to 3.5.
        const auto [head, tail] = getDocumentController()->getPlaybackRegionHeadAndTailTime (*this);
        start -= head;
        end += tail;
    }

    return { start, end };
}

juce::Range<juce::int64> ARAPlaybackRegion::getSampleRange (double sampleRate,
                                                            IncludeHeadAndTail includeHeadAndTail) const
{
    const auto time = getTimeRange (includeHeadAndTail);
    // Each end is rounded on its own: at 48000 Hz the span 1.9 to 3.5 gives samples 91200 to
    // 168000.
    return { (juce::int64) samplePositionAtTime (time.getStart(), sampleRate),
             (juce::int64) samplePositionAtTime (time.getEnd(), sampleRate) };
}
} // namespace corvane::ara
