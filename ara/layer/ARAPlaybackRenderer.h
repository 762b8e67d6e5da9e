#pragma once

#include "ara/layer/ARARegionRenderer.h"

namespace corvane::ara
{
/**
    The playback renderer role: renders the playback regions the host assigns to the instance
    into the instance's output. The base renders silence; plug-ins override processBlock.

    Threads: see ARARegionRenderer.
*/
class ARAPlaybackRenderer : public ARARegionRenderer
{
public:
    explicit ARAPlaybackRenderer (ARADocumentController* controller);

    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;
    using ARARenderer::processBlock;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ARAPlaybackRenderer)
};
} // namespace corvane::ara
