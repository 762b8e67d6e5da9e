/*
 * Base editor renderer: built on the region renderer for a controller, its processBlock leaves the
 * buffer unchanged and reports success.
 */
#include "ara/layer/ARAEditorRenderer.h"

namespace corvane::ara
{
ARAEditorRenderer::ARAEditorRenderer (ARADocumentController* controller)
    : ARARegionRenderer (controller)
{
}

bool ARAEditorRenderer::processBlock (juce::AudioBuffer<float>&, juce::AudioProcessor::Realtime,
                                      const juce::AudioPlayHead::PositionInfo&) noexcept
{
    return true;
}
} // namespace corvane::ara
