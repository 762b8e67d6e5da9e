#include "tests/engine/PerformerEngineTrace.h"
#include "engine/PerformerEngine.h"
#include "tests/engine/PerformerEngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The engine pinned as a whole: for each performer model, on a fixed phrase, the event offset, both
// drifts, the rendered delay and the ring fill after every 32nd block must be the recorded ones.
// The phrase (36 notes in 11.5 s) mixes plucks, noise bursts, a swell and small legato steps, long
// gaps and quick passages, loud and barely detectable onsets, so that the constants of the
// detector, of the event rules and of the drifts, and the order of the random draws, each decide
// something in it: changing any of them changes the trace.
//
// The recorded table (PerformerEngineTrace.h) was checked once against the model's formulas,
// recomputed independently from the recorded phrase. After a deliberate change of the model,
// record it again with CORVANE_RECORD_ENGINE_TRACE=<folder> (writes PerformerEngineTrace.h and the
// phrase as raw 32-bit floats).

namespace
{
using Access = PerformerEngineTestAccess;

constexpr double sampleRate = 44100.0;
constexpr int blockSize = 256;
constexpr int traceEvery = 32;
constexpr int phraseSamples = 12 * 44100;

/** A small linear congruential generator, so that the phrase is the same wherever it is built. */
struct Lcg
{
    std::uint32_t state;

    double next() // [0, 1)
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) * (1.0 / 16777216.0);
    }
};

/** The fixed phrase: notes of four kinds, levels from -6 to -38 dBFS, gaps from 40 ms to 0.9 s. */
std::vector<float> phrase()
{
    constexpr double twoPi = 6.283185307179586;
    std::vector<double> x ((size_t) phraseSamples, 0.0);
    Lcg random{ 1u };
    double t = 0.05;

    while (t < 11.5)
    {
        const auto start = (int) (t * sampleRate);
        const auto kind = random.next();
        const auto level = 0.5 * std::pow (10.0, -1.6 * random.next()); // -6 to -38 dBFS
        const auto f0 = 90.0 * std::pow (2.0, 3.0 * random.next());

        if (kind < 0.5)
        {
            // A pluck: bright or dark, decaying over 0.1 to 0.5 s.
            const auto decay = 2.0 + 18.0 * random.next();
            const auto bright = random.next();

            for (int i = start; i < phraseSamples && i < start + (int) sampleRate; ++i)
            {
                const auto s = (i - start) / sampleRate;
                double v = 0.0;

                for (int h = 1; h <= 10 && f0 * h < 18000.0; ++h)
                    v += std::sin (twoPi * f0 * h * s) * std::pow (bright, h - 1) / h;

                x[(size_t) i] += level * v * std::exp (-s * decay);
            }
        }
        else if (kind < 0.7)
        {
            // A noise burst above a few kHz: a hat or a pick scrape, 30 ms.
            double previous = 0.0;

            for (int i = start; i < phraseSamples && i < start + 1323; ++i)
            {
                const auto white = 2.0 * random.next() - 1.0;
                x[(size_t) i] += level * 0.7 * (white - previous) * std::exp (-(i - start) / 300.0);
                previous = white;
            }
        }
        else if (kind < 0.85)
        {
            // A swell: a tone rising over 60 to 300 ms, hardly an onset at all.
            const auto rise = 0.06 + 0.24 * random.next();

            for (int i = start; i < phraseSamples && i < start + (int) (0.6 * sampleRate); ++i)
            {
                const auto s = (i - start) / sampleRate;
                const auto envelope = std::min (s / rise, 1.0) * std::min ((0.6 - s) / 0.1, 1.0);
                x[(size_t) i] += level * envelope * std::sin (twoPi * f0 * s);
            }
        }
        else
        {
            // A legato step: the sound already there grows by 1 to 5 dB at once.
            const auto step = std::pow (10.0, (1.0 + 4.0 * random.next()) / 20.0);

            for (int i = start; i < phraseSamples && i < start + (int) (0.3 * sampleRate); ++i)
                x[(size_t) i] *= step;
        }

        const auto gap = random.next();
        t += gap < 0.35 ? 0.04 + 0.1 * random.next()
                        : (gap < 0.85 ? 0.14 + 0.26 * random.next() : 0.4 + 0.5 * random.next());
    }

    std::vector<float> out ((size_t) phraseSamples);

    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (float) x[i];

    return out;
}

struct Model
{
    const char* name;
    int kind;
    std::uint32_t seed;
    double intensity, timing;
    const PerformerEngineTrace::Row* rows;
    size_t numRows;
};

const Model models[] = {
    { "electricDI", 0, variationSeeds[1], 1.0, 0.0, PerformerEngineTrace::electricDI,
      std::size (PerformerEngineTrace::electricDI) },
    { "universalA", 1, variationSeeds[3], 1.0, 0.5, PerformerEngineTrace::universalA,
      std::size (PerformerEngineTrace::universalA) },
    { "universalB", 2, variationSeeds[6], 1.2, -0.3, PerformerEngineTrace::universalB,
      std::size (PerformerEngineTrace::universalB) },
};

std::vector<PerformerEngineTrace::Row> trace (const Model& model, const std::vector<float>& input)
{
    PerformerEngine engine (sampleRate, 1, model.kind, model.intensity, model.seed);
    juce::AudioBuffer<float> block (1, blockSize);
    std::vector<PerformerEngineTrace::Row> rows;

    for (int b = 0; (b + 1) * blockSize <= (int) input.size(); ++b)
    {
        block.copyFrom (0, 0, input.data() + b * blockSize, blockSize);
        engine.process (block, model.intensity, model.timing, 1.0, true);

        if (b % traceEvery == traceEvery - 1)
            rows.push_back ({ b, Access::eventOffsetMs (engine), Access::timingDriftMs (engine),
                              Access::pitchDriftCents (engine), engine.getCurrentDelayMs(),
                              Access::ringFill (engine) });
    }

    return rows;
}

void record (const char* folder, const std::vector<float>& input)
{
    const auto header = std::string (folder) + "/PerformerEngineTrace.h";
    auto* out = std::fopen (header.c_str(), "w");
    ASSERT_NE (out, nullptr);
    std::fprintf (
        out,
        "#pragma once\n\n// Recorded by PerformerEngineTraceTest (CORVANE_RECORD_ENGINE_TRACE); see there.\n"
        "// block, event offset ms, timing drift ms, pitch drift cents, current delay ms, ring fill\n\n"
        "#include <cstdint>\n\nnamespace PerformerEngineTrace\n{\nstruct Row\n{\n    int block;\n"
        "    double eventOffsetMs, timingDriftMs, pitchDriftCents, currentDelayMs;\n"
        "    std::int64_t ringFill;\n};\n");

    for (const auto& model : models)
    {
        std::fprintf (out, "\n// clang-format off\ninline constexpr Row %s[] = {\n", model.name);

        for (const auto& r : trace (model, input))
            std::fprintf (out, "{%d,%.12g,%.12g,%.12g,%.12g,%lld},\n", r.block, r.eventOffsetMs,
                          r.timingDriftMs, r.pitchDriftCents, r.currentDelayMs, (long long) r.ringFill);

        std::fprintf (out, "};\n// clang-format on\n");
    }

    std::fprintf (out, "} // namespace PerformerEngineTrace\n");
    std::fclose (out);

    const auto raw = std::string (folder) + "/phrase.f32";
    auto* samples = std::fopen (raw.c_str(), "wb");
    ASSERT_NE (samples, nullptr);
    std::fwrite (input.data(), sizeof (float), input.size(), samples);
    std::fclose (samples);
}
} // namespace

TEST (PerformerEngineTrace, EveryModelFollowsItsRecordedTrace)
{
    const auto input = phrase();

    if (const auto* folder = std::getenv ("CORVANE_RECORD_ENGINE_TRACE"))
    {
        record (folder, input);
        GTEST_SKIP() << "trace recorded in " << folder;
    }

    for (const auto& model : models)
    {
        SCOPED_TRACE (model.name);
        const auto rows = trace (model, input);
        ASSERT_EQ (rows.size(), model.numRows);

        for (size_t i = 0; i < rows.size(); ++i)
        {
            const auto& actual = rows[i];
            const auto& expected = model.rows[i];
            SCOPED_TRACE (testing::Message() << "block " << expected.block);
            ASSERT_EQ (actual.block, expected.block);
            ASSERT_NEAR (actual.eventOffsetMs, expected.eventOffsetMs, 1e-8);
            ASSERT_NEAR (actual.timingDriftMs, expected.timingDriftMs, 1e-8);
            ASSERT_NEAR (actual.pitchDriftCents, expected.pitchDriftCents, 1e-8);
            ASSERT_NEAR (actual.currentDelayMs, expected.currentDelayMs, 1e-8);
            ASSERT_EQ (actual.ringFill, expected.ringFill);
        }
    }
}
