#pragma once

#include "ara/layer/ARARegionRenderer.h"

namespace corvane::ara
{
/**
    The editor renderer role: adds previews of the regions the host names to the instance's output
    (for instance while the user edits them). The base adds nothing.

    Threads: the region list on the document controller thread, while the instance is not prepared;
    processBlock on the audio thread.
*/
class ARAEditorRenderer : public ARARegionRenderer
{
public:
    explicit ARAEditorRenderer (ARADocumentController* controller);

    bool processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime realtime,
                       const juce::AudioPlayHead::PositionInfo& positionInfo) noexcept override;
    using ARARenderer::processBlock;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ARAEditorRenderer)
};
} // namespace corvane::ara
