/*
 * Tests for three single-precision FFT classes, each checked against a direct double-precision
 * DFT: SplitComplexFFT, HalfBinRealFFT and RealFFT. Inputs are seeded random signals, and accuracy
 * is measured as relative RMS and relative peak error. The transforms are unnormalised, so running
 * forward then inverse gives n times the input, and the round-trip checks divide by n. Further
 * tests pin down the plan each size produces, namely the core size, factor, step list and twiddle
 * table sizes. They also check which vector passes a power-of-two core picks on the AVX2/FMA path,
 * and that no transform writes beyond its output arrays.
 */
#include "resynth/HalfBinRealFFT.h"
#include "resynth/RealFFT.h"
#include "resynth/SimdPath.h"
#include "resynth/SplitComplexFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace
{
using Complex = std::complex<double>;

// 2π at full double precision, so the reference DFT adds no error of its own.
constexpr double twoPi = 6.283185307179586476925286766559;

// Direct DFT in double precision; the angle is reduced modulo n in integers first so that large
// products of f and t lose no precision. sign -1 forward, +1 inverse.
std::vector<Complex> directDft (const std::vector<Complex>& x, int sign, std::size_t bins = 0)
{
    const std::size_t n = x.size();
    // A bins value of 0 gives all n outputs; a smaller value gives only the first bins outputs.
    std::vector<Complex> out (bins == 0 ? n : bins);
    for (std::size_t f = 0; f < out.size(); ++f)
    {
        Complex sum = 0.0;
        for (std::size_t t = 0; t < n; ++t)
        {
            // Example with n = 8, f = 5, t = 7: 35 % 8 = 3, so the angle is sign·2π·3/8, which is
            // the same point on the circle as 35/8 turns.
            const double angle = sign * twoPi * static_cast<double> ((f * t) % n) / static_cast<double> (n);
            sum += x[t] * Complex (std::cos (angle), std::sin (angle));
        }
        out[f] = sum;
    }
    return out;
}

// Seeded generator with values uniform in [−1, 1), so each seed gives the same signal on every
// run.
std::vector<float> randomSignal (std::size_t n, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = uniform (generator);
    return x;
}

// ||actual - expected|| / ||expected|| and the largest single error relative to the largest value.
struct ErrorFigures
{
    double rms = 0.0;
    double peak = 0.0;
};

// Sums squared error and squared reference magnitude over the expected bins, then takes the root
// of their ratio. The peak figure is the largest single error divided by the largest reference
// magnitude. re and im must hold at least expected.size() values.
ErrorFigures compare (const std::vector<Complex>& expected, const std::vector<float>& re,
                      const std::vector<float>& im)
{
    double errorSum = 0.0, refSum = 0.0, errorPeak = 0.0, refPeak = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        const double e = std::abs (Complex (re[i], im[i]) - expected[i]);
        errorSum += e * e;
        refSum += std::norm (expected[i]);
        errorPeak = std::max (errorPeak, e);
        refPeak = std::max (refPeak, std::abs (expected[i]));
    }
    return { std::sqrt (errorSum / refSum), errorPeak / refPeak };
}

// Single-precision FFTs of these sizes stay well inside these bounds; a wrong twiddle or a
// misplaced output gives errors of order 1.
constexpr double rmsTolerance = 3e-6;
// A peak tolerance looser than the RMS tolerance lets single bins stray further than the average.
constexpr double peakTolerance = 2e-5;

// Names each instance after its size, for example N1024.
std::string sizeName (const ::testing::TestParamInfo<std::uint64_t>& size)
{
    return "N" + std::to_string (size.param);
}

class SplitComplexFFTSizes : public ::testing::TestWithParam<std::uint64_t>
{
};

TEST_P (SplitComplexFFTSizes, MatchesDirectDftInBothDirectionsAndLeavesInputAlone)
{
    const std::uint64_t n = GetParam();
    SplitComplexFFT fft;
    fft.setSize (n);
    ASSERT_EQ (fft.size(), n);

    // Seeds depend on n, so each size is tested with a different signal.
    const auto inRe = randomSignal (n, 11u + static_cast<unsigned> (n));
    const auto inIm = randomSignal (n, 23u + static_cast<unsigned> (n));
    std::vector<Complex> x (n);
    for (std::size_t t = 0; t < n; ++t)
        x[t] = Complex (inRe[t], inIm[t]);

    for (const int sign : { -1, +1 })
    {
        SCOPED_TRACE (sign < 0 ? "forward" : "inverse");
        auto re = inRe, im = inIm;
        // Outputs are prefilled with 99 so any bin the transform fails to write shows up as a
        // large error.
        std::vector<float> outRe (n, 99.0f), outIm (n, 99.0f);
        if (sign < 0)
            fft.forward (re.data(), im.data(), outRe.data(), outIm.data());
        else
            fft.inverse (re.data(), im.data(), outRe.data(), outIm.data());

        const auto error = compare (directDft (x, sign), outRe, outIm);
        EXPECT_LT (error.rms, rmsTolerance);
        EXPECT_LT (error.peak, peakTolerance);
        // The inputs must come back unchanged, so the transform may not use them as scratch space.
        EXPECT_EQ (re, inRe);
        EXPECT_EQ (im, inIm);
    }
}

TEST_P (SplitComplexFFTSizes, ForwardThenInverseGivesNTimesTheInput)
{
    const std::uint64_t n = GetParam();
    SplitComplexFFT fft;
    fft.setSize (n);
    const auto inRe = randomSignal (n, 5u);
    const auto inIm = randomSignal (n, 7u);
    std::vector<float> midRe (n), midIm (n), backRe (n), backIm (n);
    fft.forward (inRe.data(), inIm.data(), midRe.data(), midIm.data());
    fft.inverse (midRe.data(), midIm.data(), backRe.data(), backIm.data());

    // Unnormalised pair: inverse(forward(x)) equals n·x, so the result is divided by n before
    // comparing.
    const auto scale = static_cast<double> (n);
    double worst = 0.0;
    for (std::size_t t = 0; t < n; ++t)
        worst =
            std::max (worst, std::abs (Complex (backRe[t], backIm[t]) / scale - Complex (inRe[t], inIm[t])));
    EXPECT_LT (worst, 1e-5);
}

std::vector<std::uint64_t> testedSizes()
{
    // Powers of two from 2 to 4096, twelve sizes in all.
    std::vector<std::uint64_t> sizes;
    for (std::uint64_t n = 2; n <= 4096; n *= 2)
        sizes.push_back (n);
    // Factor 3 and 5 over various cores, and other odd factors (the generic combine).
    for (const std::uint64_t n : { 3, 5, 6, 10, 12, 40, 1280, 3072, 7, 18, 28, 45, 120 })
        sizes.push_back (n);
    return sizes;
}

INSTANTIATE_TEST_SUITE_P (Sizes, SplitComplexFFTSizes, ::testing::ValuesIn (testedSizes()), sizeName);

// Expected plan for one size: core size, extra factor, the sizes of the core and mixed twiddle
// tables, and the exact step list with offsets.
struct PlanShape
{
    std::uint64_t n;
    std::uint64_t coreSize;
    std::uint64_t factor;
    std::size_t coreTwiddles;
    std::size_t mixedTwiddles;
    std::vector<FFTStep> steps;
};

TEST (SplitComplexFFTPlan, ShapesOfTypicalSizes)
{
    using K = FFTStepKind;
    // A power-of-two size is a single coreWhole step with factor 1. A size of coreSize·3 or
    // coreSize·5 runs a permute step, one coreFirst step and then coreAtOffset steps at each
    // multiple of the core size, followed by twiddle and combine. Core twiddles are 3C/4, such as
    // 768 for C = 1024, except that C = 2 has 1. Mixed twiddles are (factor − 1)·C: 2·1024 = 2048,
    // 4·128 = 512 and 2·2 = 4.
    const std::vector<PlanShape> cases{
        { 2, 2, 1, 1, 0, { { K::coreWhole, 0 } } },
        { 2048, 2048, 1, 1536, 0, { { K::coreWhole, 0 } } },
        { 3072,
          1024,
          3,
          768,
          2048,
          { { K::permute3, 0 },
            { K::coreFirst, 0 },
            { K::coreAtOffset, 1024 },
            { K::coreAtOffset, 2048 },
            { K::twiddle, 0 },
            { K::combine3, 0 } } },
        { 640,
          128,
          5,
          96,
          512,
          { { K::permute5, 0 },
            { K::coreFirst, 0 },
            { K::coreAtOffset, 128 },
            { K::coreAtOffset, 256 },
            { K::coreAtOffset, 384 },
            { K::coreAtOffset, 512 },
            { K::twiddle, 0 },
            { K::combine5, 0 } } },
        { 6,
          2,
          3,
          1,
          4,
          { { K::permute3, 0 },
            { K::coreFirst, 0 },
            { K::coreAtOffset, 2 },
            { K::coreAtOffset, 4 },
            { K::twiddle, 0 },
            { K::combine3, 0 } } },
    };

    for (const auto& shape : cases)
    {
        SCOPED_TRACE ("n = " + std::to_string (shape.n));
        SplitComplexFFT fft;
        fft.setSize (shape.n);
        EXPECT_EQ (fft.getCoreSize(), shape.coreSize);
        EXPECT_EQ (fft.getFactor(), shape.factor);
        EXPECT_EQ (fft.coreTwiddleCount(), shape.coreTwiddles);
        EXPECT_EQ (fft.mixedTwiddleCount(), shape.mixedTwiddles);
        ASSERT_EQ (fft.stepCount(), shape.steps.size());
        for (std::size_t i = 0; i < shape.steps.size(); ++i)
        {
            EXPECT_EQ (fft.step (i).kind, shape.steps[i].kind) << "step " << i;
            EXPECT_EQ (fft.step (i).offset, shape.steps[i].offset) << "step " << i;
        }
    }

    // Size 0 leaves an empty plan with no steps.
    SplitComplexFFT empty;
    empty.setSize (0);
    EXPECT_EQ (empty.size(), 0u);
    EXPECT_EQ (empty.stepCount(), 0u);
}

TEST (SplitComplexFFTPlan, CoreAtOffsetWritesOnlyItsBlock)
{
    SplitComplexFFT fft;
    fft.setSize (3072);
    const auto inRe = randomSignal (3072, 1u), inIm = randomSignal (3072, 2u);
    constexpr float untouched = 12345.0f;
    std::vector<float> outRe (3072, untouched), outIm (3072, untouched);

    // Runs step 0 (permute) and then step 2 (core at offset 1024) by hand. The loop below requires
    // that only outputs 1024 to 2047 change, so neither step may touch the output arrays outside
    // that block.
    fft.runStep<FFTDirection::forward> (fft.step (0), inRe.data(), inIm.data(), outRe.data(), outIm.data());
    ASSERT_EQ (fft.step (2).kind, FFTStepKind::coreAtOffset);
    fft.runStep<FFTDirection::forward> (fft.step (2), inRe.data(), inIm.data(), outRe.data(), outIm.data());

    for (std::size_t i = 0; i < 3072; ++i)
    {
        const bool inBlock = i >= 1024 && i < 2048;
        EXPECT_EQ (outRe[i] != untouched, inBlock) << i;
        EXPECT_EQ (outIm[i] != untouched, inBlock) << i;
    }
}

TEST (SplitComplexFFTPlan, ReplanningReplacesEverything)
{
    SplitComplexFFT fft;
    fft.setSize (3072);
    // Replanning from 3072 to 64 must leave nothing of the mixed plan behind: a single step, no
    // mixed twiddles and correct results.
    fft.setSize (64);
    EXPECT_EQ (fft.size(), 64u);
    EXPECT_EQ (fft.stepCount(), 1u);
    EXPECT_EQ (fft.mixedTwiddleCount(), 0u);

    const auto re = randomSignal (64, 3u), im = randomSignal (64, 4u);
    std::vector<Complex> x (64);
    for (std::size_t t = 0; t < 64; ++t)
        x[t] = Complex (re[t], im[t]);
    std::vector<float> outRe (64), outIm (64);
    fft.forward (re.data(), im.data(), outRe.data(), outIm.data());
    EXPECT_LT (compare (directDft (x, -1), outRe, outIm).rms, rmsTolerance);
}

// Half-bin real transform ------------------------------------------------------------------------

std::vector<Complex> directHalfBinDft (const std::vector<float>& x)
{
    const std::size_t n = x.size();
    // Real input of length n gives n/2 bands centred half a bin above each DFT bin.
    std::vector<Complex> out (n / 2);
    for (std::size_t k = 0; k < n / 2; ++k)
    {
        Complex sum = 0.0;
        for (std::size_t m = 0; m < n; ++m)
        {
            // (k + 1/2) m / n, reduced modulo 1 exactly: (2k + 1) m modulo 2n over 2n.
            const double angle =
                -twoPi * static_cast<double> (((2 * k + 1) * m) % (2 * n)) / static_cast<double> (2 * n);
            sum += static_cast<double> (x[m]) * Complex (std::cos (angle), std::sin (angle));
        }
        out[k] = sum;
    }
    return out;
}

ErrorFigures compareBands (const std::vector<Complex>& expected,
                           const std::vector<std::complex<float>>& bands)
{
    // Splits the bands into separate real and imaginary arrays so compare can be reused.
    std::vector<float> re (bands.size()), im (bands.size());
    for (std::size_t i = 0; i < bands.size(); ++i)
    {
        re[i] = bands[i].real();
        im[i] = bands[i].imag();
    }
    return compare (expected, re, im);
}

class HalfBinRealFFTSizes : public ::testing::TestWithParam<std::uint64_t>
{
};

TEST_P (HalfBinRealFFTSizes, MatchesDirectTransformAndRoundTrips)
{
    const std::uint64_t n = GetParam();
    HalfBinRealFFT fft;
    fft.setSize (n);
    ASSERT_EQ (fft.size(), n);

    const auto x = randomSignal (n, 31u);
    // Works on a copy so the test can confirm that forward leaves its input unchanged.
    auto input = x;
    std::vector<std::complex<float>> bands (n / 2);
    fft.forward (input.data(), bands.data());
    EXPECT_EQ (input, x);
    const auto error = compareBands (directHalfBinDft (x), bands);
    EXPECT_LT (error.rms, rmsTolerance);
    EXPECT_LT (error.peak, peakTolerance);

    const auto bandsBefore = bands;
    std::vector<float> back (n);
    fft.inverse (bands.data(), back.data());
    // inverse must not modify the bands it reads.
    EXPECT_EQ (bands, bandsBefore);
    double worst = 0.0;
    for (std::size_t m = 0; m < n; ++m)
        worst = std::max (worst, std::abs (back[m] / static_cast<double> (n) - x[m]));
    EXPECT_LT (worst, 1e-5);
}

TEST_P (HalfBinRealFFTSizes, ImpulseAtZeroGivesOneInEveryBand)
{
    const std::uint64_t n = GetParam();
    HalfBinRealFFT fft;
    fft.setSize (n);
    std::vector<float> x (n, 0.0f);
    // A unit impulse at m = 0 contributes x[0]·e⁰ = 1 to every band, so each band is 1 + 0i.
    x[0] = 1.0f;
    std::vector<std::complex<float>> bands (n / 2);
    fft.forward (x.data(), bands.data());
    for (std::size_t k = 0; k < n / 2; ++k)
    {
        EXPECT_NEAR (bands[k].real(), 1.0f, 1e-5f) << k;
        EXPECT_NEAR (bands[k].imag(), 0.0f, 1e-5f) << k;
    }
}

TEST_P (HalfBinRealFFTSizes, HalfBinCosineLandsInOneBand)
{
    const std::uint64_t n = GetParam();
    HalfBinRealFFT fft;
    fft.setSize (n);
    // Tests the lowest band, a middle band and the highest band n/2 − 1.
    for (const std::uint64_t k0 : { std::uint64_t{ 0 }, n / 8, n / 2 - 1 })
    {
        std::vector<float> x (n);
        // The cosine at (k0 + ½)/n cycles per sample splits into two exponentials. One lands in
        // band k0 with weight n/2. The other sits at band n − k0 − 1, which is outside the n/2
        // computed bands; for n = 8 and k0 = 3 that is band 4.
        for (std::size_t m = 0; m < n; ++m)
            x[m] = static_cast<float> (std::cos (twoPi * static_cast<double> (((2 * k0 + 1) * m) % (2 * n)) /
                                                 static_cast<double> (2 * n)));
        std::vector<std::complex<float>> bands (n / 2);
        fft.forward (x.data(), bands.data());
        // Rounding error grows with n, so the tolerance scales with it; for n = 4096 it is about
        // 0.008.
        const float tolerance = 2e-6f * static_cast<float> (n);
        for (std::size_t k = 0; k < n / 2; ++k)
        {
            const float expected = k == k0 ? static_cast<float> (n) / 2.0f : 0.0f;
            EXPECT_NEAR (bands[k].real(), expected, tolerance) << "k0 " << k0 << " band " << k;
            EXPECT_NEAR (bands[k].imag(), 0.0f, tolerance) << "k0 " << k0 << " band " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Sizes, HalfBinRealFFTSizes, ::testing::Values (4, 8, 12, 20, 64, 1280, 4096, 6144),
                          sizeName);

TEST (HalfBinRealFFTPlan, StagesOfTheStftSizes)
{
    struct Case
    {
        std::uint64_t n, coreSize, factor;
        std::size_t steps, stages, mixedTwiddles, coreTwiddles, bandTwiddles;
    };
    // The complex plan has size n/2; for example, 6144 gives 3072 = 1024·3. The stage count is the
    // step count plus 2 in every case (6 → 8, 1 → 3, 8 → 10). Band twiddles are n/4 + 1, for
    // example 6144/4 + 1 = 1537.
    const Case cases[] = {
        { 6144, 1024, 3, 6, 8, 2048, 768, 1537 },
        { 4096, 2048, 1, 1, 3, 0, 1536, 1025 },
        { 1280, 128, 5, 8, 10, 512, 96, 321 },
        { 4, 2, 1, 1, 3, 0, 1, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("N = " + std::to_string (c.n));
        HalfBinRealFFT fft;
        fft.setSize (c.n);
        const auto& plan = fft.complexPlan();
        EXPECT_EQ (plan.size(), c.n / 2);
        EXPECT_EQ (plan.getCoreSize(), c.coreSize);
        EXPECT_EQ (plan.getFactor(), c.factor);
        EXPECT_EQ (plan.stepCount(), c.steps);
        EXPECT_EQ (fft.stageCount(), c.stages);
        EXPECT_EQ (plan.mixedTwiddleCount(), c.mixedTwiddles);
        EXPECT_EQ (plan.coreTwiddleCount(), c.coreTwiddles);
        EXPECT_EQ (fft.bandTwiddleCount(), c.bandTwiddles);
    }
}

// Plain real transform -----------------------------------------------------------------------------

class RealFFTSizes : public ::testing::TestWithParam<std::uint64_t>
{
};

TEST_P (RealFFTSizes, MatchesDirectDftAndRoundTrips)
{
    const std::uint64_t n = GetParam();
    RealFFT fft;
    fft.setSize (n);
    // A real signal of length n has n/2 + 1 distinct bins; for example, 2048 gives 1025.
    ASSERT_EQ (fft.binCount(), n / 2 + 1);

    const auto x = randomSignal (n, 41u);
    std::vector<Complex> xc (x.begin(), x.end());
    const auto full = directDft (xc, -1);
    // Only the first n/2 + 1 bins of the full DFT are kept; the rest mirror them as conjugates for
    // real input.
    const std::vector<Complex> expected (full.begin(),
                                         full.begin() + static_cast<std::ptrdiff_t> (n / 2 + 1));

    auto input = x;
    std::vector<float> re (n / 2 + 1), im (n / 2 + 1);
    fft.forward (input.data(), re.data(), im.data());
    EXPECT_EQ (input, x);
    const auto error = compare (expected, re, im);
    EXPECT_LT (error.rms, rmsTolerance);
    EXPECT_LT (error.peak, peakTolerance);

    // Imaginary parts of DC and Nyquist carry nothing for a real signal and are ignored.
    im[0] = 7.0f;
    // The values are nonzero, so the round trip below would fail if inverse used them.
    im[n / 2] = -3.0f;
    std::vector<float> back (n);
    fft.inverse (re.data(), im.data(), back.data());
    double worst = 0.0;
    for (std::size_t t = 0; t < n; ++t)
        worst = std::max (worst, std::abs (back[t] / static_cast<double> (n) - x[t]));
    EXPECT_LT (worst, 1e-5);
}

INSTANTIATE_TEST_SUITE_P (Sizes, RealFFTSizes, ::testing::Values (2, 4, 16, 2048, 4096, 8192, 6144, 1280),
                          sizeName);

// Both paths ----------------------------------------------------------------------------------------

// The tests above run once per path (CTest repeats them with CORVANE_SIMD=baseline); that only
// checks the AVX2/FMA passes if the objects really take them where the process runs that path.
TEST (FFTPath, CoresOf64PointsAndMoreTakeTheProcessPath)
{
    using K = PowerOfTwoFFT::PassKind;
    // When the process runs the baseline path, every core must report no vector passes.
    const bool vector = corvane::simd::activePath() == corvane::simd::Path::avx2fma;
    struct Case
    {
        std::uint64_t coreSize;
        std::vector<K> passes; // on the AVX2/FMA path
    };
    // Cores below 64 points use no vector passes. For larger cores the pass list depends on size;
    // for example, 64 uses a first radix-4 pass and then the two stride passes.
    const std::vector<Case> cases{
        { 32, {} },
        { 64, { K::firstRadix4, K::radix4Stride4, K::radix4Stride1 } },
        { 128, { K::firstRadix8, K::radix4Stride4, K::radix4Stride1 } },
        { 256, { K::firstRadix4, K::radix4, K::radix4Stride4, K::radix4Stride1 } },
        { 1024, { K::firstRadix8, K::radix8, K::radix4Stride4, K::radix4Stride1 } },
        { 2048, { K::firstRadix8, K::radix4, K::radix4, K::radix4Stride4, K::radix4Stride1 } },
        { 4096, { K::firstRadix8, K::radix8, K::radix4, K::radix4Stride4, K::radix4Stride1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("C = " + std::to_string (c.coreSize));
        PowerOfTwoFFT core;
        core.setSize (c.coreSize);
        std::vector<K> kinds;
        std::uint64_t points = 1;
        for (const auto& pass : core.vectorPasses())
        {
            kinds.push_back (pass.kind);
            // Records the point count of the last pass, which must cover the whole core.
            points = pass.m;
            // Each pass splits the core into m points at a given stride, and their product must
            // equal the core size.
            EXPECT_EQ (pass.m * pass.stride, c.coreSize);
        }
        EXPECT_EQ (kinds, vector ? c.passes : std::vector<K>{});
        if (!kinds.empty())
        {
            EXPECT_EQ (points, c.coreSize);
        }
    }
}

// Vector loops run in steps of 8 values and mirror blocks of 8; none may write past the arrays it
// was given. Every output is followed by guard values that must stay as they are.
TEST (FFTPath, NoTransformWritesPastItsOutput)
{
    constexpr float guard = -7777.0f;
    constexpr std::size_t guardCount = 32;
    // Builds n zeros followed by 32 guard values.
    const auto guarded = [&] (std::size_t n)
    {
        std::vector<float> v (n, 0.0f);
        v.resize (n + guardCount, guard);
        return v;
    };
    const auto guardsIntact = [&] (const std::vector<float>& v, std::size_t n)
    {
        for (std::size_t i = n; i < v.size(); ++i)
            if (v[i] != guard)
                return false;
        return true;
    };

    // A mix of powers of two and mixed-radix sizes (1280, 3072, 6144).
    for (const std::uint64_t n : { 1280, 2048, 3072, 4096, 6144, 8192 })
    {
        SCOPED_TRACE ("n = " + std::to_string (n));
        const auto x = randomSignal (n, 77u);

        SplitComplexFFT complex;
        complex.setSize (n);
        auto re = guarded (n), im = guarded (n);
        // The same signal is passed as both the real and the imaginary input.
        complex.forward (x.data(), x.data(), re.data(), im.data());
        EXPECT_TRUE (guardsIntact (re, n) && guardsIntact (im, n));
        complex.inverse (x.data(), x.data(), re.data(), im.data());
        EXPECT_TRUE (guardsIntact (re, n) && guardsIntact (im, n));

        RealFFT real;
        real.setSize (n);
        auto binRe = guarded (n / 2 + 1), binIm = guarded (n / 2 + 1), samples = guarded (n);
        real.forward (x.data(), binRe.data(), binIm.data());
        EXPECT_TRUE (guardsIntact (binRe, n / 2 + 1) && guardsIntact (binIm, n / 2 + 1));
        real.inverse (binRe.data(), binIm.data(), samples.data());
        EXPECT_TRUE (guardsIntact (samples, n));
        double worst = 0.0;
        for (std::size_t t = 0; t < n; ++t)
            worst = std::max (worst, std::abs (samples[t] / static_cast<double> (n) - x[t]));
        EXPECT_LT (worst, 1e-5);

        HalfBinRealFFT halfBin;
        halfBin.setSize (n);
        // Sixteen guard bands (32 floats) follow the n/2 real bands.
        std::vector<std::complex<float>> bands (n / 2 + guardCount / 2, { guard, guard });
        halfBin.forward (x.data(), bands.data());
        for (std::size_t k = n / 2; k < bands.size(); ++k)
            EXPECT_EQ (bands[k], std::complex<float> (guard, guard)) << k;
        // Reuses the guarded samples buffer from the real transform, so its guards are checked
        // again here.
        halfBin.inverse (bands.data(), samples.data());
        EXPECT_TRUE (guardsIntact (samples, n));
        worst = 0.0;
        for (std::size_t t = 0; t < n; ++t)
            worst = std::max (worst, std::abs (samples[t] / static_cast<double> (n) - x[t]));
        EXPECT_LT (worst, 1e-5);
    }
}
} // namespace
