/*
 * Sums each input's channels, scales them by 1 / channels, and places the two sides by a rotation
 * whose angle grows as width shrinks, adding the dry average to both outputs. Level, width and wet
 * only are SmoothedValues: the first block after prepare jumps to its settings and later blocks
 * glide. Gains are recomputed per sample only while a glide runs.
 */
#include "engine/WideMix.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double glideSeconds = 0.01;
constexpr float quarterPi = 0.7853982f;
} // namespace

void WideMix::prepare (double sampleRate)
{
    for (auto* glide : { &level, &width, &dryAmount })
        glide->reset (sampleRate, glideSeconds);

    started = false;
}

void WideMix::process (const juce::AudioBuffer<float>& sideA, const juce::AudioBuffer<float>& sideB,
                       const juce::AudioBuffer<float>& dry, int channels, juce::AudioBuffer<float>& output,
                       int outputOffset, int numSamples, Settings settings, bool add) noexcept
{
    if (started)
    {
        level.setTargetValue (settings.level);
        width.setTargetValue (settings.width);
        dryAmount.setTargetValue (settings.wetOnly ? 0.0f : 1.0f);
    }
    else
    {
        level.setCurrentAndTargetValue (settings.level);
        width.setCurrentAndTargetValue (settings.width);
        dryAmount.setCurrentAndTargetValue (settings.wetOnly ? 0.0f : 1.0f);
        started = true;
    }

    const auto outputChannels = output.getNumChannels();

    // Targets are set before this return, so an empty call still moves them and marks the mix as
    // started.
    if (channels <= 0 || numSamples <= 0 || outputChannels <= 0)
        return;

    const auto g = 1.0f / (float) channels;
    const auto gliding = level.isSmoothing() || width.isSmoothing() || dryAmount.isSmoothing();

    // Held values: the gains of the fixed mix, computed once.
    auto m = level.getTargetValue();
    // Width 1 gives theta 0, so cos is 1 and sin is 0: side A goes only left and side B only
    // right. Width 0 gives theta pi/4, so both gains are about 0.707 and both sides sit in the
    // centre.
    auto theta = (1.0f - width.getTargetValue()) * quarterPi;
    auto c = std::cos (theta);
    auto s = std::sin (theta);
    auto heldDry = dryAmount.getTargetValue();

    auto* out0 = output.getWritePointer (0, outputOffset);
    auto* out1 = outputChannels >= 2 ? output.getWritePointer (1, outputOffset) : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        float sumA = 0.0f, sumB = 0.0f, sumDry = 0.0f;

        for (int ch = 0; ch < channels; ++ch)
        {
            sumA += sideA.getSample (ch, i);
            sumB += sideB.getSample (ch, i);
            sumDry += dry.getSample (ch, i);
        }

        // Glides advance one step per sample only here, so held blocks reuse the target gains
        // computed above.
        if (gliding)
        {
            m = level.getNextValue();
            theta = (1.0f - width.getNextValue()) * quarterPi;
            c = std::cos (theta);
            s = std::sin (theta);
            heldDry = dryAmount.getNextValue();
        }

        // Wet only is the dry part's absence, not a dry part times 0 (which a non-finite one is not).
        const auto d = heldDry == 0.0f ? 0.0f : (heldDry == 1.0f ? g * sumDry : heldDry * (g * sumDry));

        if (out1 != nullptr)
        {
            const auto a = g * sumA;
            const auto b = g * sumB;
            const auto left = (b * s + a * c) * m + d;
            const auto right = (b * c + a * s) * m + d;
            out0[i] = add ? out0[i] + left : left;
            out1[i] = add ? out1[i] + right : right;
        }
        else
        {
            // In mono the two sides are averaged at level m, and width does not apply.
            const auto mono = ((sumB + sumA) * (m * 0.5f)) * g + d;
            out0[i] = add ? out0[i] + mono : mono;
        }
    }
}
