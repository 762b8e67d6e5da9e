/*
 * Synthesises fixed test material as float vectors: decaying plucked notes, a voiced line with
 * vibrato and formants, uniform noise and a sine. Randomness comes from mt19937 with fixed seeds,
 * so each call with the same arguments returns the same samples. The channel argument shifts the
 * detune seed or the starting phase, which gives slightly different channels.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

/** Deterministic material for the engine's tests and benchmark. */
namespace EngineTestSignals
{
/** A picked string: a note every noteMs, each a bright attack decaying over about 200 ms, with
    harmonics that fade faster than the fundamental; pitches walk a short phrase. */
inline std::vector<float> plucked (double sampleRate, int numSamples, double noteMs = 250.0, int channel = 0)
{
    static constexpr double phrase[] = { 110.0, 146.83, 164.81, 196.0, 220.0, 196.0, 164.81, 123.47 };
    constexpr double twoPi = 6.283185307179586;
    std::vector<float> out ((size_t) numSamples, 0.0f);
    // At 48 kHz and 250 ms each note lasts 12000 samples, and the last note is cut at numSamples.
    const auto noteSamples = (int) std::lround (noteMs * sampleRate / 1000.0);
    std::mt19937 random (7u + (unsigned) channel);
    std::uniform_real_distribution<double> detune (-0.002, 0.002);

    for (int start = 0, note = 0; start < numSamples; start += noteSamples, ++note)
    {
        // Notes cycle through the eight phrase pitches, each detuned by up to ±0.2 %.
        const auto f = phrase[note % 8] * (1.0 + detune (random));

        for (int i = 0; i < noteSamples && start + i < numSamples; ++i)
        {
            const auto t = i / sampleRate;
            double v = 0.0;

            // Harmonics at or above 0.45 of the sample rate are skipped to stay below Nyquist.
            // Higher harmonics decay faster, at a rate of 4 + 3h per second.
            for (int h = 1; h <= 12; ++h)
                if (f * h < 0.45 * sampleRate)
                    v += std::sin (twoPi * f * h * t + 0.3 * h) * std::exp (-t * (4.0 + 3.0 * h)) / h;

            out[(size_t) (start + i)] = (float) (0.4 * v);
        }
    }

    return out;
}

/** A sung line: a glottal-like harmonic series with vibrato and syllable envelopes, filtered by
    two fixed formants. */
inline std::vector<float> voiced (double sampleRate, int numSamples, int channel = 0)
{
    constexpr double twoPi = 6.283185307179586;
    std::vector<float> out ((size_t) numSamples, 0.0f);
    double phase = 0.1 * channel;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = i / sampleRate;
        const auto syllable = std::fmod (t, 0.4);
        // Each 0.4 s syllable rises over 30 ms and falls over its last 50 ms.
        const auto envelope = std::min (1.0, syllable / 0.03) * std::min (1.0, (0.4 - syllable) / 0.05);
        // Pitch is 196 Hz with 1 % vibrato at 5.5 Hz, raised by a factor of 1.122 for the second
        // half of every 1.6 s.
        const auto f0 =
            196.0 * (1.0 + 0.01 * std::sin (twoPi * 5.5 * t)) * (std::fmod (t, 1.6) < 0.8 ? 1.0 : 1.122);
        // Phase is accumulated in cycles, so vibrato and pitch changes bend the waveform without
        // jumps.
        phase += f0 / sampleRate;
        double v = 0.0;

        for (int h = 1; h * f0 < 0.45 * sampleRate && h <= 40; ++h)
        {
            const auto fh = h * f0;
            const auto formants = 1.0 / (1.0 + std::pow ((fh - 700.0) / 150.0, 2.0)) +
                                  0.5 / (1.0 + std::pow ((fh - 1200.0) / 200.0, 2.0)) + 0.05;
            v += formants * std::sin (twoPi * h * phase) / std::sqrt ((double) h);
        }

        out[(size_t) i] = (float) (0.3 * envelope * v);
    }

    return out;
}

inline std::vector<float> whiteNoise (int numSamples, unsigned seed, float amplitude = 0.25f)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    std::vector<float> out ((size_t) numSamples);

    for (auto& x : out)
        x = uniform (random);

    return out;
}

inline std::vector<float> sine (double sampleRate, int numSamples, double frequency, float amplitude = 0.5f)
{
    std::vector<float> out ((size_t) numSamples);

    for (int i = 0; i < numSamples; ++i)
        out[(size_t) i] = amplitude * (float) std::sin (6.283185307179586 * frequency * i / sampleRate);

    return out;
}
} // namespace EngineTestSignals
