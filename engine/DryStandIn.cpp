/*
 * Fills in with dry signal whatever part of a renderer's output is not heard or not delivered,
 * scaling that dry share by a fallback level that glides sample by sample.
 */
#include "engine/DryStandIn.h"

#include <algorithm>

void DryStandIn::mix (juce::AudioBuffer<float>& rendered, const juce::AudioBuffer<float>& dry,
                      const float* heard, const float* delivered, juce::SmoothedValue<float> level) noexcept
{
    const auto n = rendered.getNumSamples();
    const auto channels = std::min (rendered.getNumChannels(), dry.getNumChannels());

    for (int i = 0; i < n; ++i)
    {
        // level is passed by value, so advancing it here does not advance the caller's glide.
        const auto fallback = level.getNextValue();
        const auto g = heard != nullptr ? heard[i] : 1.0f;
        const auto d = delivered != nullptr ? delivered[i] : 1.0f;

        for (int ch = 0; ch < channels; ++ch)
            rendered.setSample (
                ch, i, dry.getSample (ch, i) * fallback * (1.0f - g * d) + rendered.getSample (ch, i) * g);
    }
}
