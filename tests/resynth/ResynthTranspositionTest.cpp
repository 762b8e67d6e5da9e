// How exactly ResynthEngine transposes: the frequency of a transposed sine, measured precisely over
// a long stretch of steady output, for the shifts the performer asks for (a few cents) up to an
// octave, with equal counts and with the performer's way of calling the engine.

#include "resynth/ResynthEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int block = 5292, interval = 1323; // 0.12 s and 0.03 s, as the performer configures it
constexpr int callSamples = 256;
constexpr double twoPi = 6.283185307179586;

// Measured after the first block's random prediction distances and the pre-filled window products
// are long gone, over 20 intervals (0.6 s: 66 periods at 110 Hz).
constexpr std::size_t settleSamples = 4 * block;
constexpr std::size_t measuredSamples = 20 * interval;

struct CallPattern
{
    const char* name;
    double outputPerInput;         // output samples asked per input sample (fractions carried)
    bool transposeBeforeEveryCall; // as the performer does for a variation
};

// Mean frequency of a steady sine from its upward zero crossings: each crossing time interpolated
// between the samples around it, the period the least-squares slope of crossing time over crossing
// number. Needs no guess of the frequency, so a shift of any size or sign shows as it is.
double zeroCrossingFrequency (const std::vector<float>& y, std::size_t from, std::size_t count)
{
    std::vector<double> crossings;
    for (std::size_t t = from + 1; t < from + count; ++t)
        if (y[t - 1] < 0.0f && y[t] >= 0.0f)
            crossings.push_back (static_cast<double> (t - 1) +
                                 static_cast<double> (y[t - 1]) / static_cast<double> (y[t - 1] - y[t]));
    const auto n = static_cast<double> (crossings.size());
    double sumK = 0.0, sumT = 0.0, sumKK = 0.0, sumKT = 0.0;
    for (std::size_t k = 0; k < crossings.size(); ++k)
    {
        const auto kk = static_cast<double> (k);
        sumK += kk;
        sumT += crossings[k];
        sumKK += kk * kk;
        sumKT += kk * crossings[k];
    }
    const double period = (n * sumKT - sumK * sumT) / (n * sumKK - sumK * sumK);
    return sampleRate / period;
}

// A mono engine rendering a 0.5-amplitude sine in calls of 256 input samples until the measured
// stretch of output is complete.
std::vector<float> renderTransposed (double frequency, float cents, const CallPattern& pattern)
{
    ResynthEngine engine (260902);
    engine.configure (1, block, interval);
    engine.setTransposeSemitones (cents / 100.0f);

    std::vector<float> input (callSamples), output, chunk (2 * callSamples);
    double carry = 0.0;
    for (std::size_t start = 0; output.size() < settleSamples + measuredSamples; start += callSamples)
    {
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] = 0.5f * static_cast<float> (std::sin (twoPi * frequency *
                                                            static_cast<double> (start + i) / sampleRate));
        if (pattern.transposeBeforeEveryCall)
            engine.setTransposeSemitones (cents / 100.0f);
        const double wanted = callSamples * pattern.outputPerInput + carry;
        const auto outputSamples = static_cast<int> (std::lround (wanted));
        carry = wanted - outputSamples;

        const float* in = input.data();
        float* out = chunk.data();
        engine.process (&in, callSamples, &out, outputSamples);
        output.insert (output.end(), chunk.begin(), chunk.begin() + outputSamples);
    }
    return output;
}

TEST (ResynthTransposition, SineComesOutAtTheTransposedFrequency)
{
    // Shifts of the performer's pitch drift and bias (a few cents) up to an octave, each way.
    const float shiftsCents[] = { -100.0f, -50.0f, -5.0f, -1.0f, 1.0f, 5.0f, 50.0f, 100.0f, 1200.0f };
    const double frequencies[] = { 110.0, 440.0, 1000.0, 3000.0 };
    const CallPattern patterns[] = {
        { "equal counts", 1.0, false },
        { "performer: transposition set before each call, 1 % more output", 1.01, true },
    };
    const double bandHz = sampleRate / 6144.0; // the engine's bands at 44.1 kHz

    for (const auto& pattern : patterns)
        for (const float cents : shiftsCents)
            for (const double frequency : frequencies)
            {
                SCOPED_TRACE (std::string (pattern.name) + ", " + std::to_string (frequency) + " Hz, " +
                              std::to_string (cents) + " cents");
                const auto output = renderTransposed (frequency, cents, pattern);
                const double factor = std::pow (2.0, static_cast<double> (cents) / 1200.0);
                const double expected = frequency * factor;
                const double measured = zeroCrossingFrequency (output, settleSamples, measuredSamples);

                // The map moves the peak's measured centre (energy-weighted over its bands) by the
                // transpose factor. That centre lies up to 0.045 of a band off a sine's true
                // frequency, so the sine may land up to 0.045 x |factor - 1| bands off the exact
                // ratio, plus 0.0005 cents for the measurement itself. Nothing else may move it.
                const double tolerance = 0.045 * std::abs (factor - 1.0) * bandHz +
                                         expected * (std::pow (2.0, 0.0005 / 1200.0) - 1.0);
                EXPECT_NEAR (measured, expected, tolerance)
                    << "measured " << 1200.0 * std::log2 (measured / frequency) << " cents";

                // The level of the sine stays.
                double energy = 0.0;
                for (std::size_t t = settleSamples; t < settleSamples + measuredSamples; ++t)
                    energy += static_cast<double> (output[t]) * output[t];
                const double rms = std::sqrt (energy / static_cast<double> (measuredSamples));
                EXPECT_NEAR (20.0 * std::log10 (rms / (0.5 / std::sqrt (2.0))), 0.0, 0.5);
            }
}

TEST (ResynthTransposition, NoTranspositionKeepsTheFrequencyExactly)
{
    // Without transposition the map is the identity and the steady output is the input, delayed.
    const CallPattern performer{ "performer", 1.01, true };
    for (const double frequency : { 110.0, 3000.0 })
    {
        SCOPED_TRACE (frequency);
        const auto output = renderTransposed (frequency, 0.0f, performer);
        const double measured = zeroCrossingFrequency (output, settleSamples, measuredSamples);
        EXPECT_NEAR (1200.0 * std::log2 (measured / frequency), 0.0, 0.001);
    }
}
} // namespace
