#include "stretcher/OutputResampler.h"

#include <cmath>

namespace
{
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}
} // namespace

OutputResampler::OutputResampler()
    : table (static_cast<size_t> ((phases + 1) * taps))
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double beta = 8.0;
    const double norm = besselI0 (beta);
    for (int phase = 0; phase <= phases; ++phase)
    {
        const double fraction = static_cast<double> (phase) / phases;
        for (int t = 0; t < taps; ++t)
        {
            // Tap t weighs input frame (floor (position) - halfWidth + 1 + t).
            const double x = static_cast<double> (t - halfWidth + 1) - fraction;
            const double sinc = x == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x);
            const double u = x / halfWidth;
            const double window =
                std::abs (u) >= 1.0 ? 0.0 : besselI0 (beta * std::sqrt (1.0 - u * u)) / norm;
            table[static_cast<size_t> (phase * taps + t)] = static_cast<float> (sinc * window);
        }
    }
}

int OutputResampler::process (const float* const* input, int channels, int length, double ratioBegin,
                              double ratioEnd, float* const* output, int maxFrames) noexcept
{
    const double slope = (ratioEnd - ratioBegin) / length;
    int frames = 0;
    while (position < length && frames < maxFrames)
    {
        const double whole = std::floor (position);
        const int index = static_cast<int> (whole);
        const double fraction = position - whole;
        if (fraction == 0.0)
        {
            for (int c = 0; c < channels; ++c)
                output[c][frames] = input[c][index];
        }
        else
        {
            const double scaled = fraction * phases;
            const int phase = static_cast<int> (scaled);
            const float blend = static_cast<float> (scaled - phase);
            const float* lower = table.data() + phase * taps;
            const float* upper = lower + taps;
            float weights[taps];
            for (int t = 0; t < taps; ++t)
                weights[t] = lower[t] + blend * (upper[t] - lower[t]);
            for (int c = 0; c < channels; ++c)
            {
                const float* x = input[c] + index - halfWidth + 1;
                float sum = 0.0f;
                for (int t = 0; t < taps; ++t)
                    sum += weights[t] * x[t];
                output[c][frames] = sum;
            }
        }
        ++frames;
        position += ratioBegin + slope * position;
    }
    position -= length;
    return frames;
}
