#pragma once

#include "ara/RegionRenderState.h"
#include "ara/RenderSettings.h"
#include "ara/SharedRenderSettings.h"
#include "ara/layer/ARAPlaybackRenderer.h"

#include <map>

/**
    Renders the playback regions the host assigns to a CORVANE instance bound to an ARA document.
    Each region is read from its audio source ahead of time (a read-ahead buffer on this renderer's
    "Corvane ARA read-ahead" thread), resampled to the host rate, pre-rolled through renderers of
    its own by their latency, and mixed into the output, so that it is aligned with host time and
    the instance reports no latency.

    Settings: the instance's own, written by its processor before every block, until the instance
    that shows the document's ARA editor view has pushed once; from then on the shared ones.

    A region is prepared (new reader, new renderers, pre-roll) when it is first played, when the
    kind, variation, WIDE or bypass setting or its audio source changes, when an edit moves its
    samples in time (its start in the song or in the source, or its time scale) or changes the
    source's samples or format, on every move backwards and on a jump forward of more than
    max (4 blocks, 0.1 s); a smaller jump forward is rendered silently, so the renderers stay
    continuous. A trim that leaves every sample where it was plays on. Region renderers are never
    reset, only replaced; one that falls behind in real time loses only the double, as the
    processor's do: the region's own dry signal (its source at the output position) stands in for
    what it does not deliver, and after it has started afresh by itself it is heard again, faded
    in, once its new output is real.

    Host rates outside the renderers' range (AsyncRenderer::supportsSampleRate) render silence and
    build nothing.

    Threads: prepareToPlay and releaseResources on the thread that prepares the instance, never
    during a block; processBlock and the settings setters on the host's audio thread. No lock of
    its own; the read-ahead thread fills the read-ahead buffers, each region renderer runs on its
    own thread.
*/
class CorvaneARAPlaybackRenderer final : public corvane::ara::ARAPlaybackRenderer
{
public:
    CorvaneARAPlaybackRenderer (corvane::ara::ARADocumentController* documentController,
                                SharedRenderSettings& sharedSettings);
    ~CorvaneARAPlaybackRenderer() override;

    void prepareToPlay (double sampleRate, int maximumSamplesPerBlock, int numChannels,
                        juce::AudioProcessor::ProcessingPrecision precision,
                        AlwaysNonRealtime alwaysNonRealtime) override;
    void releaseResources() override;

    /** Replaces the block with the assigned regions' rendering for its time range; always true. */
    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;
    using corvane::ara::ARAPlaybackRenderer::processBlock;

    /** Written by the processor on the audio thread before every block. */
    void setOwnSettings (const RenderSettings& settings) noexcept { ownSettings = settings; }
    const RenderSettings& getOwnSettings() const noexcept { return ownSettings; }
    void setHostPrefetch (bool isPrefetching) noexcept { hostPrefetch = isPrefetching; }

    /** The state of a region, or none; for diagnostics and tests, between blocks. */
    const RegionRenderState* getRegionState (const corvane::ara::ARAPlaybackRegion* region) const;
    int getNumRegionStates() const noexcept { return (int) regionStates.size(); }

    /** Read-ahead buffer time-out for offline rendering: the host waits for its own disk. */
    static constexpr int offlineReadTimeoutMs = 5000;

private:
    /** (Re)builds the state for the settings at a host position and pre-rolls its renderers. */
    void prepareRegion (RegionRenderState& state, const corvane::ara::ARAPlaybackRegion& region,
                        corvane::ara::ARAAudioSource& audioSource, int kind, int variation, double intensity,
                        double timing, double width, bool wide, bool bypass, std::int64_t position);

    /** Reads and resamples one chunk of the source, runs the renderers and, with an output, adds the
        result into it from offset on. */
    void renderRegion (RegionRenderState& state, int count, double intensity, double timing, double width,
                       bool advance, bool offline, juce::AudioBuffer<float>* output, int offset,
                       double wideLevel, bool wetOnly);

    int readTimeoutMs (bool offline) const noexcept;

    double sampleRate = 44100.0;
    int maximumSamplesPerBlock = 512;
    int numChannels = 1;
    bool useBufferedReader = true;
    juce::TimeSliceThread readAheadThread{ "Corvane ARA read-ahead" };
    std::map<const corvane::ara::ARAPlaybackRegion*, RegionRenderState> regionStates;
    RenderSettings ownSettings;
    bool hostPrefetch = false;
    /** The current block is rendered offline (the host's non-realtime mode). Audio thread. */
    bool hostOffline = false;
    SharedRenderSettings* sharedSettings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneARAPlaybackRenderer)
};
