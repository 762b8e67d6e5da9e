#pragma once

#include "engine/StretchStream.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

/** Test helpers: run whole signals through a StretchStream and measure what comes out. */
namespace StreamRunner
{
using Signal = std::vector<std::vector<float>>; // channel, frame

/** Speed and pitch of the call that consumes the input frames from `frame` on. */
struct Setting
{
    double outFrames; // per 256 input frames
    double pitch;
};

/**
    Feeds the signal in calls of 256 frames (a short last call included) and returns everything the
    stream produced. `setting` gives each call's output count and pitch from its first input frame.
    Checks of the running output count are left to the caller, through `onCall`.
*/
inline Signal run (StretchStream& stream, const Signal& input,
                   const std::function<Setting (int64_t)>& setting,
                   const std::function<void (int produced, double outFrames)>& onCall = {})
{
    const auto channels = input.size();
    const int64_t length = static_cast<int64_t> (input[0].size());
    Signal output (channels);
    std::vector<float> scratch (channels * 4096);
    std::vector<const float*> in (channels);
    std::vector<float*> out (channels);
    for (int64_t frame = 0; frame < length; frame += 256)
    {
        const int n = static_cast<int> (std::min<int64_t> (256, length - frame));
        const Setting s = setting (frame);
        const double outFrames = s.outFrames * n / 256.0;
        for (size_t c = 0; c < channels; ++c)
        {
            in[c] = input[c].data() + frame;
            out[c] = scratch.data() + c * 4096;
        }
        const int produced = stream.process (in.data(), out.data(), n, outFrames, s.pitch);
        for (size_t c = 0; c < channels; ++c)
            output[c].insert (output[c].end(), out[c], out[c] + produced);
        if (onCall)
            onCall (produced, outFrames);
    }
    return output;
}

inline std::vector<float> whiteNoise (size_t length, uint32_t seed, float amplitude = 0.5f)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    std::vector<float> x (length);
    for (auto& v : x)
        v = uniform (random);
    return x;
}

/** Signal-to-noise ratio in dB of y against x delayed by `delay`, over output frames [from, to). */
inline double snrDb (const std::vector<float>& x, const std::vector<float>& y, int64_t delay, int64_t from,
                     int64_t to)
{
    double signal = 0.0, noise = 0.0;
    for (int64_t t = from; t < to; ++t)
    {
        const double reference = x[static_cast<size_t> (t - delay)];
        const double error = y[static_cast<size_t> (t)] - reference;
        signal += reference * reference;
        noise += error * error;
    }
    return 10.0 * std::log10 (signal / std::max (noise, 1.0e-300));
}
} // namespace StreamRunner
