#include "resynth/ResynthSTFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
TEST (ResynthSTFTSizes, TransformSizeForBlockLengths)
{
    struct Case
    {
        std::uint64_t blockSamples, fftSamples;
    };
    // 0.12 s at 44.1 and 48 kHz, and the limits of the size rule (q = 8 instead of 7, q = 5, small blocks).
    const Case cases[] = { { 5292, 6144 }, { 5760, 6144 }, { 3840, 4096 }, { 2646, 3072 }, { 10584, 12288 },
                           { 1025, 1280 }, { 1792, 2048 }, { 20, 32 },     { 64, 64 },     { 1, 4 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("block " + std::to_string (c.blockSamples));
        ResynthSTFT stft;
        stft.configure (2, 2, c.blockSamples, 10);
        EXPECT_EQ (stft.getFftSamples(), c.fftSamples);
        EXPECT_EQ (stft.getBands(), c.fftSamples / 2);
        EXPECT_EQ (stft.getInputRingSize(), c.blockSamples + 10);
    }
}

// Every size the rule picks is at least the block and halves to 2^k times 1, 3 or 5.
TEST (ResynthSTFTSizes, SizesSuitTheTransform)
{
    for (std::uint64_t block = 1; block <= 20000; block += 7)
    {
        const std::uint64_t n = ResynthSTFT::transformSizeFor (block);
        ASSERT_GE (n, block);
        ASSERT_EQ (n % 4, 0u);
        std::uint64_t odd = n / 2;
        while (odd % 2 == 0)
            odd /= 2;
        ASSERT_TRUE (odd == 1 || odd == 3 || odd == 5) << block;
    }
}

TEST (ResynthSTFTWindow, KaiserShapeNormalisedForTheInterval)
{
    constexpr std::uint64_t block = 5292, interval = 1323;
    ResynthSTFT stft;
    stft.configure (1, 1, block, interval + 1);
    stft.setInterval (interval);

    EXPECT_EQ (stft.getAnalysisOffset(), 2646);
    EXPECT_EQ (stft.getSynthesisOffset(), 2646);
    const auto& window = stft.getSynthesisWindow();
    EXPECT_EQ (stft.getAnalysisWindow(), window);

    // Squares of frames every interval sum to 1 at every sample.
    for (std::uint64_t r = 0; r < interval; ++r)
    {
        double sum = 0.0;
        for (std::uint64_t j = r; j < block; j += interval)
            sum += static_cast<double> (window[j]) * window[j];
        ASSERT_NEAR (sum, 1.0, 1e-6) << r;
    }

    // Within one residue class the normalisation is a common factor, so ratios follow the Kaiser
    // window of beta 5.7356 (overlap 4) sampled at cell centres.
    const double beta = 5.735617763545203;
    const auto kaiser = [&] (std::uint64_t i)
    {
        const double x = (2.0 * static_cast<double> (i) + 1.0) / static_cast<double> (block) - 1.0;
        return std::cyl_bessel_i (0.0, beta * std::sqrt (1.0 - x * x));
    };
    for (const std::uint64_t i : { 0u, 100u, 1000u, 2000u, 2646u })
        EXPECT_NEAR (window[i] / window[i + interval], kaiser (i) / kaiser (i + interval),
                     3e-4 * kaiser (i) / kaiser (i + interval))
            << i;
}

TEST (ResynthSTFTWindow, NoOverlapGivesRectangularWindow)
{
    for (const std::uint64_t interval : { 64u, 100u })
    {
        ResynthSTFT stft;
        stft.configure (1, 1, 64, interval + 1);
        stft.setInterval (interval);
        for (const float w : stft.getSynthesisWindow())
            ASSERT_EQ (w, 1.0f) << interval;
    }
}

// A configured STFT at block 64, interval 16 (overlap 4, transform 64, 32 bands).
class SmallStft : public ::testing::Test
{
protected:
    static constexpr std::uint64_t block = 64, interval = 16;

    void SetUp() override
    {
        stft.configure (2, 2, block, interval + 1);
        stft.setInterval (interval);
        stft.reset (0.1f);
    }

    // Writes one sample so that the first analysis after reset sees it at block position `position`.
    void placeSample (std::uint64_t position, float value)
    {
        const std::uint64_t ring = stft.getInputRingSize();
        stft.writeInput (0, ring - block + position, 1, &value);
    }

    ResynthSTFT stft;
};

TEST_F (SmallStft, RotationPutsTheOffsetSampleAtTimeZero)
{
    const auto offset = static_cast<std::uint64_t> (stft.getAnalysisOffset());
    const auto& window = stft.getAnalysisWindow();
    const double n = static_cast<double> (stft.getFftSamples());

    // The sample at the offset is at time 0: a real constant in every band.
    placeSample (offset, 1.0f);
    stft.analyse (0, 0);
    for (std::uint64_t k = 0; k < stft.getBands(); ++k)
    {
        EXPECT_NEAR (stft.spectrum (0)[k].real(), window[offset], 1e-6) << k;
        EXPECT_NEAR (stft.spectrum (0)[k].imag(), 0.0f, 1e-6) << k;
    }

    // The sample just before it is at time -1 (its sign inverted at the end of the frame).
    placeSample (offset, 0.0f);
    placeSample (offset - 1, 1.0f);
    stft.analyse (0, 0);
    for (std::uint64_t k = 0; k < stft.getBands(); ++k)
    {
        const double angle = 6.283185307179586 * (static_cast<double> (k) + 0.5) / n;
        EXPECT_NEAR (stft.spectrum (0)[k].real(), window[offset - 1] * std::cos (angle), 1e-6) << k;
        EXPECT_NEAR (stft.spectrum (0)[k].imag(), window[offset - 1] * std::sin (angle), 1e-6) << k;
    }
}

struct StreamShape
{
    std::uint64_t block, interval;
};

class StftIdentity : public ::testing::TestWithParam<StreamShape>
{
};

// Analysing every interval and synthesising the spectra unchanged gives the input back, delayed by
// one block, once the products pre-filled by reset have left the ring.
TEST_P (StftIdentity, AnalysisFollowedBySynthesisReproducesTheInputOneBlockLater)
{
    const auto [block, interval] = GetParam();
    ResynthSTFT stft;
    stft.configure (2, 2, block, interval + 1);
    stft.setInterval (interval);
    stft.reset (0.1f);

    std::mt19937 generator (3);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> written[2];
    std::vector<float> chunk (interval);
    const std::uint64_t frames = 3 * block / interval + 8;

    for (std::uint64_t frame = 0; frame < frames; ++frame)
    {
        for (std::uint64_t ch = 0; ch < 2; ++ch)
        {
            for (auto& v : chunk)
                v = uniform (generator) * (ch == 0 ? 1.0f : 0.25f);
            stft.writeInput (ch, 0, interval, chunk.data());
            written[ch].insert (written[ch].end(), chunk.begin(), chunk.end());
        }
        stft.moveInput (interval);

        for (std::uint64_t ch = 0; ch < 2; ++ch)
            stft.analyse (ch, 0);
        for (std::uint64_t ch = 0; ch < 2; ++ch)
            stft.synthesise (ch);

        const bool settled = frame * interval >= block;
        for (std::uint64_t i = 0; i < interval; ++i)
        {
            for (std::uint64_t ch = 0; ch < 2; ++ch)
            {
                float out = 0.0f;
                stft.readOutput (ch, 0, 1, &out);
                const std::size_t index = written[ch].size() - block + i;
                if (settled)
                {
                    ASSERT_NEAR (out, written[ch][index], 3e-6f) << "frame " << frame << " sample " << i;
                }
            }
            stft.moveOutput (1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Shapes, StftIdentity,
                          ::testing::Values (StreamShape{ 64, 16 }, StreamShape{ 50, 10 },
                                             StreamShape{ 1025, 256 }, StreamShape{ 5292, 1323 }),
                          [] (const ::testing::TestParamInfo<StreamShape>& shape)
                          {
                              return "Block" + std::to_string (shape.param.block) + "Interval" +
                                     std::to_string (shape.param.interval);
                          });

TEST_F (SmallStft, ZeroSpectraGiveExactZeros)
{
    std::vector<float> noise (block, 0.5f);
    stft.writeInput (0, 0, block, noise.data());
    stft.moveInput (block);
    for (int frame = 0; frame < 12; ++frame)
    {
        for (std::uint64_t ch = 0; ch < 2; ++ch)
        {
            stft.analyse (ch, 0);
            std::fill (stft.spectrum (ch), stft.spectrum (ch) + stft.getBands(), std::complex<float>{});
        }
        stft.synthesise (0);
        stft.synthesise (1);
        std::vector<float> out (interval, 1.0f);
        for (std::uint64_t ch = 0; ch < 2; ++ch)
        {
            stft.readOutput (ch, 0, interval, out.data());
            for (const float v : out)
                ASSERT_EQ (v, 0.0f);
        }
        stft.moveOutput (interval);
    }
}

TEST_F (SmallStft, ResetReturnsToTheStart)
{
    // A used STFT, reset, must behave exactly like a new one: input and output rings cleared,
    // both positions back at the start, and the window products pre-filled again. Drive both with
    // the same stream of uneven moves and compare every spectrum and every output sample.
    const auto drive = [] (ResynthSTFT& t, unsigned seed, int frames)
    {
        std::mt19937 generator (seed);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        std::vector<float> trace, chunk (interval + 5);
        for (int frame = 0; frame < frames; ++frame)
        {
            const std::uint64_t move = interval - 3 + static_cast<std::uint64_t> (frame % 7);
            for (std::uint64_t ch = 0; ch < 2; ++ch)
            {
                for (auto& v : chunk)
                    v = uniform (generator);
                t.writeInput (ch, 0, move, chunk.data());
            }
            t.moveInput (move);
            for (std::uint64_t ch = 0; ch < 2; ++ch)
            {
                t.analyse (ch, static_cast<std::uint64_t> (frame % 3));
                for (std::uint64_t k = 0; k < t.getBands(); ++k)
                {
                    trace.push_back (t.spectrum (ch)[k].real());
                    trace.push_back (t.spectrum (ch)[k].imag());
                }
                t.spectrum (ch)[frame % 5] *= 0.5f; // synthesise something other than the analysis
            }
            t.synthesise (0);
            t.synthesise (1);
            for (std::uint64_t ch = 0; ch < 2; ++ch)
            {
                std::vector<float> out (move);
                t.readOutput (ch, 0, move, out.data());
                trace.insert (trace.end(), out.begin(), out.end());
            }
            t.moveOutput (move);
        }
        return trace;
    };

    drive (stft, 1, 13); // leaves both positions mid-ring and every buffer filled
    stft.reset (0.1f);

    ResynthSTFT fresh;
    fresh.configure (2, 2, block, interval + 1);
    fresh.setInterval (interval);
    fresh.reset (0.1f);

    const auto expected = drive (fresh, 2, 12);
    const auto actual = drive (stft, 2, 12);
    ASSERT_EQ (actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ (actual[i], expected[i]) << "value " << i;

    // The comparison carries signal from the first frame on.
    EXPECT_NE (expected[0], 0.0f);
}
} // namespace
