/*
 * Builds a Kaiser-windowed sinc table of (phases + 1) phases of taps weights, then reads each
 * segment through the kernels' resample loop, carrying the read position from one segment to the
 * next.
 */
#include "stretcher/OutputResampler.h"

#include <cmath>

namespace
{
// Modified Bessel I0 by its power series: each term is the previous times (x / 2k)^2, for 39
// terms.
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

OutputResampler::OutputResampler (const StretcherKernels& loops)
    : kernels (loops)
    , table (static_cast<size_t> ((phases + 1) * taps))
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double beta = 8.0;
    // Dividing by I0(beta) makes the window 1 at u = 0.
    const double norm = besselI0 (beta);
    for (int phase = 0; phase <= phases; ++phase)
    {
        // Phase 512 gives fraction 1: the phase-0 weights shifted by one frame.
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
    const int frames = kernels.resample (table.data(), input, channels, length, ratioBegin, slope, position,
                                         output, maxFrames);
    // Rebases the position onto the next segment: ending at 130.4 with length 128 leaves 2.4.
    position -= length;
    return frames;
}
