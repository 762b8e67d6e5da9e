/*
 * The base playback renderer, which outputs only silence.
 */
#include "ara/layer/ARAPlaybackRenderer.h"

namespace corvane::ara
{
ARAPlaybackRenderer::ARAPlaybackRenderer (ARADocumentController* controller)
    : ARARegionRenderer (controller)
{
}

bool ARAPlaybackRenderer::processBlock (juce::AudioBuffer<float>& buffer, juce::AudioProcessor::Realtime,
                                        const juce::AudioPlayHead::PositionInfo&) noexcept
{
    // The block is reported as handled although it only holds silence.
    buffer.clear();
    return true;
}
} // namespace corvane::ara
