/*
 * Steps a renderer's gain one unit per sample toward full or zero: restart, startHeard and silence
 * set the state, and apply advances it for each delivered block.
 */
#include "engine/RendererFade.h"

#include <algorithm>
#include <cmath>

void RendererFade::prepare (double sampleRate) noexcept
{
    fadeLength = std::max (1, (int) std::lround (0.02 * sampleRate));
    // A fade already past the new length is clamped, so the gain never exceeds 1.
    step = std::min (step, fadeLength);
}

void RendererFade::restart() noexcept
{
    step = 0;
    waitingForOutput = true;
    position = 0;
}

void RendererFade::startHeard() noexcept
{
    step = fadeLength;
    waitingForOutput = false;
    position = 0;
}

void RendererFade::silence() noexcept
{
    step = 0;
}

bool RendererFade::apply (int numSamples, int latencySamples, bool wanted, float* gains) noexcept
{
    if (wanted && isHeard())
    {
        position += numSamples;
        return true;
    }

    auto steady = true;

    for (int i = 0; i < numSamples; ++i)
    {
        // At 48 kHz with a latency of 1024, the fade-in starts after 1024 + 960 delivered samples.
        if (waitingForOutput && position >= (std::int64_t) latencySamples + fadeLength)
            waitingForOutput = false;

        const auto target = wanted && !waitingForOutput ? fadeLength : 0;
        step += target > step ? 1 : (target < step ? -1 : 0);
        gains[i] = (float) step / (float) fadeLength;
        steady = steady && step == fadeLength;
        ++position;
    }

    return steady;
}
