// The stretcher's hot loops on each code path (baseline, and AVX2/FMA where the CPU has it) against
// plain scalar references, with sizes that leave a tail after the last whole vector; and whole
// renders of the two paths against each other.

#include "stretcher/StretcherKernels.h"
#include "engine/StretchStream.h"
#include "measures/StretcherMeasures.h"
#include "measures/StretcherOnPath.h"
#include "stretcher/GrainStretcher.h"
#include "stretcher/OutputResampler.h"
#include "tests/stretcher/StreamRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

namespace
{
using corvane::simd::Path;

constexpr double pi = 3.14159265358979323846;

// Each test runs once per path; SetUp skips the avx2fma run where the CPU lacks it, so the kernels
// are only ever called on a path the CPU can execute.
class StretcherKernelPaths : public ::testing::TestWithParam<Path>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Path::avx2fma && !corvane::simd::avx2fmaSupported())
            GTEST_SKIP() << "this CPU has no AVX2/FMA";
    }

    const StretcherKernels& kernels() const { return StretcherKernels::forPath (GetParam()); }
};

// All draws come from the one engine passed in, so the values each case sees depend on the order
// of the calls before it: adding a draw shifts every later value.
std::vector<float> uniform (size_t n, std::mt19937& random, float low, float high)
{
    std::uniform_real_distribution<float> draw (low, high);
    std::vector<float> x (n);
    for (auto& v : x)
        v = draw (random);
    return x;
}

double angleBetween (double a, double b)
{
    const double d = a - b;
    return std::abs (d - 2.0 * pi * std::nearbyint (d / (2.0 * pi)));
}

// Both the kernel table and a GrainStretcher built for the path must report that path's name, so a
// path cannot silently fall back to the other one.
TEST_P (StretcherKernelPaths, AreTheOnesOfTheirPath)
{
    EXPECT_STREQ (kernels().name, corvane::simd::pathName (GetParam()));
    const GrainStretcher stretcher ({ 44100, 44100 }, 1, 0, GetParam());
    EXPECT_STREQ (stretcher.getCodePath(), corvane::simd::pathName (GetParam()));
}

// Interpolated polyphase weights and the sum over the taps, for one, two and three channels, with
// ramped ratios, whole and fractional read positions: as the formula computes them in double.
TEST_P (StretcherKernelPaths, ResampleAsTheInterpolatedSincDoes)
{
    // The table holds phases + 1 rows of taps weights, so the row above the last phase exists for
    // the interpolation.
    constexpr int taps = OutputResampler::taps, phases = OutputResampler::phases;
    std::mt19937 random (7);
    const auto table = uniform ((size_t) (phases + 1) * taps, random, -1.0f, 1.0f);

    struct Case
    {
        int channels, length;
        double position, ratioBegin, ratioEnd;
    };
    // Constant ratio 1, a ramp down across 1, a slow ramp near 0.5, three channels ramping above
    // 2, and a constant 0.25 whose output is four times as long as its input.
    for (const Case k :
         { Case{ 1, 512, 0.0, 1.0, 1.0 }, Case{ 1, 512, 0.25, 1.0059, 0.9712 },
           Case{ 2, 256, 0.7, 0.5, 0.51 }, Case{ 3, 300, 0.1, 1.9, 2.3 }, Case{ 2, 64, 0.0, 0.25, 0.25 } })
    {
        SCOPED_TRACE (testing::Message() << k.channels << " channels, ratio " << k.ratioBegin);
        // Taps reach up to halfWidth frames before and after the read position, so each input
        // carries that margin on both sides and `in` points just past the leading one.
        const int margin = OutputResampler::halfWidth;
        std::vector<std::vector<float>> input ((size_t) k.channels);
        std::vector<std::vector<float>> output ((size_t) k.channels, std::vector<float> (2048, 0.0f));
        std::vector<const float*> in;
        std::vector<float*> out;
        for (int c = 0; c < k.channels; ++c)
        {
            input[(size_t) c] = uniform ((size_t) (k.length + 2 * margin), random, -1.0f, 1.0f);
            in.push_back (input[(size_t) c].data() + margin);
            out.push_back (output[(size_t) c].data());
        }
        // The ratio changes linearly with the read position: the reference step below is
        // ratioBegin + slope * read, reaching about ratioEnd at the end of the input.
        const double slope = (k.ratioEnd - k.ratioBegin) / k.length;
        // The kernel advances `position` through its reference argument; at the end it must land
        // where the reference loop stopped reading, within 1e-9.
        double position = k.position;
        const int frames = kernels().resample (table.data(), in.data(), k.channels, k.length, k.ratioBegin,
                                               slope, position, out.data(), 2048);

        double read = k.position;
        int expectedFrames = 0;
        // One output frame for each read position below length; the step uses the ratio at the
        // current position before moving on.
        for (; read < k.length; read += k.ratioBegin + slope * read, ++expectedFrames)
        {
            const double whole = std::floor (read), fraction = read - whole;
            // The fraction picks a phase row and a blend between that row and the next: a fraction
            // of 0.5 lands halfway through the rows with a blend of 0 when phases is even.
            const double scaled = fraction * phases;
            const int phase = static_cast<int> (scaled);
            const double blend = scaled - phase;
            for (int c = 0; c < k.channels; ++c)
            {
                // The tap at index margin - 1 falls on frame `whole`, so the taps cover frames
                // whole - margin + 1 through whole + taps - margin.
                const float* x = in[(size_t) c] + static_cast<int> (whole) - margin + 1;
                double sum = 0.0, size = 0.0;
                for (int t = 0; t < taps; ++t)
                {
                    const double below = table[(size_t) (phase * taps + t)];
                    const double above = table[(size_t) ((phase + 1) * taps + t)];
                    // At a whole read position the expected output is the input frame itself: only
                    // the tap on that frame weighs 1, whatever the table holds.
                    const double w =
                        fraction == 0.0 ? (t == margin - 1 ? 1.0 : 0.0) : below + blend * (above - below);
                    sum += w * x[t];
                    // The tolerance grows with the summed magnitudes of the terms, not with their
                    // sum, which may cancel to near zero.
                    size += std::abs (w * x[t]);
                }
                // 1e-30 keeps the tolerance above zero when every term is zero.
                ASSERT_NEAR (output[(size_t) c][(size_t) expectedFrames], sum, 1.0e-6 * size + 1.0e-30)
                    << "frame " << expectedFrames << ", channel " << c;
            }
        }
        EXPECT_EQ (frames, expectedFrames);
        EXPECT_NEAR (position, read, 1.0e-9);
    }
}

// Powers, the loudest of them (a not-a-number passed over) and the peaks, for sizes around whole
// vectors.
TEST_P (StretcherKernelPaths, FindPowersAndPeaks)
{
    std::mt19937 random (11);
    // Sizes just below, at and above whole vectors, and one full spectrum of 2049 bins.
    for (const int bins : { 1, 2, 3, 4, 5, 8, 9, 10, 17, 31, 2049 })
    {
        SCOPED_TRACE (testing::Message() << bins << " bins");
        auto re = uniform ((size_t) bins, random, -2.0f, 2.0f);
        auto im = uniform ((size_t) bins, random, -2.0f, 2.0f);
        if (bins > 5)
        {
            // Bin 1 holds the largest power (at least 81); bin 9 shares its lane in a vector of 8
            // and is not a number, so the loudest must pass over it rather than pick it up.
            re[1] = 9.0f;                 // the loudest, then a not-a-number in the same vector lane
            re[(size_t) bins - 2] = 8.0f; // in the tail when there is one
            if (bins > 9)
                re[9] = im[9] = std::numeric_limits<float>::quiet_NaN();
            // Bins 3 and 4 both have power 4.5 between zeros: bin 3 is a peak, rising above bin 2
            // and not below bin 4, while bin 4 is not, since it does not rise above bin 3.
            re[2] = im[2] = 0.0f; // a plateau after a rise: the first of two equal bins is a peak
            re[3] = re[4] = im[3] = im[4] = 1.5f;
            re[5] = im[5] = 0.0f;
        }
        // Prefilled with -1 so any bin the kernel leaves unwritten fails the comparison.
        std::vector<float> power ((size_t) bins, -1.0f);
        const float loudest = kernels().powerSpectrum (re.data(), im.data(), power.data(), bins);

        // Starting at 0 with NaN bins skipped, the expected loudest is 0 only when every power is
        // 0 or not a number.
        float expectedLoudest = 0.0f;
        for (int m = 0; m < bins; ++m)
        {
            const float p = re[(size_t) m] * re[(size_t) m] + im[(size_t) m] * im[(size_t) m];
            if (std::isnan (p))
                ASSERT_TRUE (std::isnan (power[(size_t) m]));
            else
                ASSERT_NEAR (power[(size_t) m], p, 1.0e-6f * p);
            if (!std::isnan (power[(size_t) m]))
                expectedLoudest = std::max (expectedLoudest, power[(size_t) m]);
        }
        EXPECT_EQ (loudest, expectedLoudest);

        // A bin is a peak only above this floor; with uniform values in [-2, 2] many bins lie
        // under it.
        const float floor = 0.5f;
        std::vector<int> peaks ((size_t) bins, -1);
        // Prefilled with -1; only the first `count` entries are compared, so nothing past them is
        // checked.
        const int count = kernels().findPeaks (power.data(), bins, floor, peaks.data());
        std::vector<int> expected;
        // Only inner bins can be peaks, strictly above the left neighbour and at least the right
        // one; every comparison with a NaN is false, so a NaN bin and its two neighbours are never
        // peaks.
        for (int m = 1; m + 1 < bins; ++m)
        {
            const float p = power[(size_t) m];
            if (p > floor && p > power[(size_t) m - 1] && p >= power[(size_t) m + 1])
                expected.push_back (m);
        }
        ASSERT_EQ (count, (int) expected.size());
        EXPECT_EQ (std::vector<int> (peaks.begin(), peaks.begin() + count), expected);
    }
}

/** The peak rotations as the phase locker takes them, in double precision with the library's atan2. */
std::vector<double> referenceAnchors (const StretcherKernels::PeakAnchors& job)
{
    std::vector<double> result;
    const double binFrequency = 2.0 * pi / job.fftSize;
    for (int i = 0; i < job.count; ++i)
    {
        const int p = job.peaks[i];
        const double omega = binFrequency * p;
        // The loudest of the three previous bins around the peak, so a partial that drifted by one
        // bin still counts as continuing; peaks therefore never lie at the first or last bin.
        const float before =
            std::max ({ job.previousPower[p - 1], job.previousPower[p], job.previousPower[p + 1] });
        // A peak continues only where propagation is allowed, the previous frame had energy above
        // the absolute floor, and the power has not risen by more than risingEnergyRatio.
        const bool continues =
            job.canPropagate && before > job.absoluteFloor && job.power[p] <= job.risingEnergyRatio * before;
        double r = std::numeric_limits<double>::quiet_NaN();
        if (continues)
        {
            const double re = job.re[p], im = job.im[p], pre = job.previousRe[p], pim = job.previousIm[p];
            // The angle of the current bin times the conjugate of the previous one: the phase
            // advance over the hop, in (-pi, pi].
            const double advance = std::atan2 (im * pre - re * pim, re * pre + im * pim);
            // The advance a sinusoid at the bin's own frequency would make over centreHop, reduced
            // to one turn: for p = 1, centreHop 517 and fftSize 4096, turns is 0.126 and expected
            // is 0.793 rad.
            const double turns = p * job.centreHop / job.fftSize;
            const double expected = 2.0 * pi * (turns - std::floor (turns));
            // Measured frequency: the bin frequency plus the deviation of the measured advance
            // from the expected one, wrapped to one turn, spread over the hop.
            const double instantaneous =
                omega + std::remainder (advance - expected, 2.0 * pi) / job.centreHop;
            // The rotation moves on from the previous one by the measured frequency times the gap
            // between synthesis and analysis hops, less omega times fractionStep.
            r = job.rotation[p] + (job.synthesisHop - job.centreHop) * instantaneous -
                omega * job.fractionStep;
        }
        // A fresh peak, or one whose spectrum is not finite, takes the rotation from the group
        // delay scaled by stretch - 1; with no group delay array it is 0.
        if (!std::isfinite (r))
            r = -(job.stretch - 1.0) * omega * (job.groupDelay != nullptr ? job.groupDelay[p] : 0.0);
        // Every reference rotation is wrapped into [-pi, pi].
        result.push_back (std::remainder (r, 2.0 * pi));
    }
    return result;
}

// Continued and fresh peaks, phases in every quadrant, a spectrum that is not finite at some
// peaks, peak counts that end inside a vector: within single precision of the exact rotation.
TEST_P (StretcherKernelPaths, AnchorPeaksAsTheExactPhaseAdvanceDoes)
{
    constexpr int fftSize = 4096, bins = fftSize / 2 + 1;
    std::mt19937 random (5);
    // Peak counts that end inside and at whole vectors, up to 500 peaks.
    for (const int count : { 1, 2, 3, 5, 6, 8, 37, 500 })
        for (const double centreHop : { 517.0, 256.0 }) // at 256 the phase advance counts in full
            for (const bool canPropagate : { true, false })
            {
                SCOPED_TRACE (testing::Message() << count << " peaks, input hop " << centreHop
                                                 << ", propagate " << canPropagate);
                auto re = uniform (bins, random, -100.0f, 100.0f),
                     im = uniform (bins, random, -100.0f, 100.0f);
                auto previousRe = uniform (bins, random, -100.0f, 100.0f);
                auto previousIm = uniform (bins, random, -100.0f, 100.0f);
                auto power = uniform (bins, random, 0.0f, 4.0f),
                     previousPower = uniform (bins, random, 0.0f, 4.0f);
                const auto rotation = uniform (bins, random, -3.14159f, 3.14159f);
                const auto delay = uniform (bins, random, -2048.0f, 2048.0f);
                std::vector<int> peaks;
                // Peaks spread evenly from bin 1 up to bins - 3, so both neighbours of every peak
                // exist: for 2 peaks they sit at 1 and 1024.
                for (int i = 0; i < count; ++i)
                    peaks.push_back (1 + (int) ((long) i * (bins - 3) / count));
                // With more than 3 peaks: peak 1 has a non-finite current spectrum, peak 2 a
                // non-finite previous one, and both must fall back to the group delay rotation.
                if (count > 3)
                {
                    re[(size_t) peaks[1]] = std::numeric_limits<float>::quiet_NaN();
                    previousIm[(size_t) peaks[2]] = std::numeric_limits<float>::quiet_NaN();
                    // Peak 3's previous powers are at most 1e-31, below the absolute floor of
                    // 1e-30, so it must start fresh even where propagation is allowed.
                    previousPower[(size_t) peaks[3] - 1] = 1.0e-31f; // all three below the floor: fresh
                    previousPower[(size_t) peaks[3]] = previousPower[(size_t) peaks[3] + 1] = 0.0f;
                    previousPower[(size_t) peaks[4] - 1] = previousPower[(size_t) peaks[4] + 1] = 1.0f;
                    previousPower[(size_t) peaks[4]] = 2.0f;
                    // Peak 4's power of 3 is exactly 1.5 times its previous 2, and the test is
                    // `<=`, so it still continues.
                    power[(size_t) peaks[4]] = 3.0f; // risen by exactly 1.5 times: still continues
                }

                // Prefilled with 99 so an anchor the kernel fails to write falls outside [-pi,
                // pi].
                std::vector<float> anchors ((size_t) count, 99.0f);
                StretcherKernels::PeakAnchors job;
                job.count = count;
                job.peaks = peaks.data();
                job.re = re.data();
                job.im = im.data();
                job.power = power.data();
                job.previousRe = previousRe.data();
                job.previousIm = previousIm.data();
                job.previousPower = previousPower.data();
                job.canPropagate = canPropagate;
                job.absoluteFloor = 1.0e-30f;
                job.risingEnergyRatio = 1.5f;
                job.rotation = rotation.data();
                job.groupDelay = delay.data();
                job.centreHop = centreHop;
                job.synthesisHop = 512.0;
                job.fractionStep = 0.37;
                // The synthesis hop over the input consumed per grain: 512 / 517.37, about 0.99,
                // or 512 / 256.37, about 2.0.
                job.stretch = 512.0 / (centreHop + 0.37);
                job.fftSize = fftSize;
                job.anchors = anchors.data();
                kernels().anchorPeaks (job);

                const auto expected = referenceAnchors (job);
                for (int i = 0; i < count; ++i)
                {
                    // Every anchor, even where the spectrum is not finite, must be finite, within
                    // pi (in float) and within 4e-7 rad of the double-precision reference.
                    ASSERT_TRUE (std::isfinite (anchors[(size_t) i])) << "peak " << i;
                    EXPECT_LE (std::abs (anchors[(size_t) i]), 3.1415927f);
                    EXPECT_LT (angleBetween (anchors[(size_t) i], expected[(size_t) i]), 4.0e-7)
                        << "peak " << i;
                }
            }
}

// Group delays: the quotient where the decision spectrum carries energy, 0 where it does not or
// where the quotient is not a number, clamped, less the fraction.
TEST_P (StretcherKernelPaths, GroupDelaysAsTheQuotientGives)
{
    std::mt19937 random (3);
    // Sizes below, inside and beyond one vector, and a full spectrum.
    for (const int bins : { 1, 3, 9, 2049 })
    {
        SCOPED_TRACE (testing::Message() << bins << " bins");
        auto dr = uniform ((size_t) bins, random, -1.0f, 1.0f),
             di = uniform ((size_t) bins, random, -1.0f, 1.0f);
        auto tr = uniform ((size_t) bins, random, -500.0f, 500.0f);
        auto ti = uniform ((size_t) bins, random, -500.0f, 500.0f);
        if (bins > 3)
        {
            // Power 2e-16 at bin 0 lies under the floor of 1e-12 times the loudest power of order
            // 1, so its delay is 0 before the fraction is taken off.
            dr[0] = di[0] = 1.0e-8f; // below the floor
            // 1e30 times dr gives a quotient far beyond 2048, which must be clamped to the limit.
            tr[1] = 1.0e30f;         // clamped
            // At bin 2 the float products are +6e38 and -6e38, past the float range: their sum
            // comes out not a number or infinite depending on whether an FMA is used.
            dr[2] = 2.0f;            // the products overflow to infinities of both signs
            di[2] = -2.0f;
            tr[2] = ti[2] = 3.0e38f;
            // A NaN in the last bin: the reference loudest passes over it, since std::max keeps
            // the first argument when a comparison is false, and its delay is 0.
            dr[(size_t) bins - 1] = std::numeric_limits<float>::quiet_NaN();
        }
        const float fraction = 0.3f, limit = 2048.0f;
        std::vector<float> delay ((size_t) bins);
        kernels().groupDelays (dr.data(), di.data(), tr.data(), ti.data(), bins, fraction, limit,
                               delay.data());

        float loudest = 0.0f;
        for (int m = 0; m < bins; ++m)
            loudest = std::max (loudest, dr[(size_t) m] * dr[(size_t) m] + di[(size_t) m] * di[(size_t) m]);
        // The floor is relative, 1e-12 of the loudest decision power, but never below 1e-30, so an
        // all-zero spectrum gives 0 everywhere.
        const float floor = std::max (loudest * 1.0e-12f, 1.0e-30f);
        for (int m = 0; m < bins; ++m)
        {
            const double r = dr[(size_t) m], i = di[(size_t) m];
            const double p = r * r + i * i;
            const double a = tr[(size_t) m] * r, b = ti[(size_t) m] * i;
            // The products are formed in double, so this flags the bins whose float products would
            // exceed the float range.
            const bool overflows = std::abs (a) > 3.4e38 || std::abs (b) > 3.4e38;
            double d = p > floor ? (a + b) / p : 0.0;
            d = std::isnan (d) || overflows ? 0.0 : std::clamp (d, (double) -limit, (double) limit);
            // Single precision: the error of the terms, not of their (possibly cancelling) sum.
            const double tolerance =
                p > floor && !overflows ? 1.0e-6 * (std::abs (a) + std::abs (b)) / p : 0.0;
            if (overflows) // whether the sum is not a number or infinite depends on FMA: finite here
                EXPECT_LE (std::abs (delay[(size_t) m] + fraction), limit) << "bin " << m;
            else
                EXPECT_NEAR (delay[(size_t) m], d - fraction, tolerance + 1.0e-6) << "bin " << m;
        }
    }
}

// Block energies, with muted frames cutting into blocks at either end.
TEST_P (StretcherKernelPaths, AddBlockEnergiesOfTheFramesNotMuted)
{
    std::mt19937 random (9);
    // 32 blocks of 16 frames, 512 frames in all.
    const int block = 16, blocks = 32;
    const auto x = uniform ((size_t) (block * blocks), random, -1.0f, 1.0f);
    // Nothing muted; a head inside block 0; an end inside the last block; cuts at both ends (37
    // inside block 2, 301 inside block 18); and everything muted, which must leave every block
    // unchanged.
    for (const auto& [head, end] : { std::pair{ 0, 512 }, std::pair{ 5, 512 }, std::pair{ 0, 500 },
                                     std::pair{ 37, 301 }, std::pair{ 512, 512 } })
    {
        SCOPED_TRACE (testing::Message() << "frames " << head << " to " << end);
        // Prefilled with 1, so the kernel must add to the energies rather than overwrite them.
        std::vector<float> energy ((size_t) blocks, 1.0f);
        kernels().addBlockEnergies (x.data(), block, blocks, head, end, energy.data());
        for (int j = 0; j < blocks; ++j)
        {
            double sum = 1.0;
            // Only frames in [head, end) count: for head 37, block 2 (frames 32 to 47) sums frames
            // 37 to 47.
            for (int i = std::max (j * block, head); i < std::min ((j + 1) * block, end); ++i)
                sum += (double) x[(size_t) i] * x[(size_t) i];
            EXPECT_NEAR (energy[(size_t) j], sum, 1.0e-5 * sum) << "block " << j;
        }
    }
}

// Channel energies and correlations: products summed in double precision, tails included.
TEST_P (StretcherKernelPaths, DotProductsInDoublePrecision)
{
    std::mt19937 random (13);
    // n = 0 must give exactly 0, since the tolerance is then 0.
    for (const int n : { 0, 1, 7, 8, 15, 17, 33, 4096 })
    {
        const auto a = uniform ((size_t) n, random, -1.0f, 1.0f),
                   b = uniform ((size_t) n, random, -1.0f, 1.0f);
        double expected = 0.0, size = 0.0;
        for (int j = 0; j < n; ++j)
        {
            expected += (double) a[(size_t) j] * b[(size_t) j];
            size += std::abs ((double) a[(size_t) j] * b[(size_t) j]);
        }
        // A tolerance of 1e-13 of the summed magnitudes is met only by accumulating in double.
        EXPECT_NEAR (kernels().dotProduct (a.data(), b.data(), n), expected, 1.0e-13 * size)
            << n << " frames";
    }
}

/** A kernel's output beside its plain scalar reference, value by value, and how far each may lie
    from the other (as angles when angles is set: then also within [-pi, pi]). */
struct KernelRun
{
    std::vector<double> actual, expected, tolerance;
    // When set, values are compared modulo 2*pi and each must also lie within [-pi, pi].
    bool angles = false;

    void add (double value, double reference, double allowed)
    {
        actual.push_back (value);
        expected.push_back (reference);
        tolerance.push_back (allowed);
    }
};

/** Zero-phase grain order: frame i of a chunk of n frames sits at (i + n / 2) mod n. */
int zeroPhaseIndex (int i, int n)
{
    // For n = 8, frame 4 (the centre) goes to index 0 and frame 0 to index 4.
    return (i + n / 2) % n;
}

/** One kernel called on n values drawn from `random`, and what a plain loop in double precision
    makes of the same values. Grain kernels take zero-phase grains, of an even number of frames. */
struct KernelCase
{
    const char* name;
    bool evenSizesOnly;
    // The cases below are lambdas without captures, so they convert to this function pointer.
    KernelRun (*run) (const StretcherKernels& kernels, int n, std::mt19937& random);
};

KernelRun windowGrainRun (const StretcherKernels& kernels, int n, int head, int tail, std::mt19937& random)
{
    const auto x = uniform ((size_t) n, random, -1.0f, 1.0f), w = uniform ((size_t) n, random, 0.0f, 1.0f);
    // Prefilled with NaN, so every index must be written, the muted ones included.
    std::vector<float> grain ((size_t) n, std::numeric_limits<float>::quiet_NaN());
    kernels.windowGrain (x.data(), w.data(), grain.data(), n, head, tail);

    std::vector<double> expected ((size_t) n, 0.0);
    // Only frames in [head, n - tail) are windowed, and each lands at its zero-phase index; every
    // other index is expected to hold 0.
    for (int i = head; i < n - tail; ++i)
        expected[(size_t) zeroPhaseIndex (i, n)] = (double) x[(size_t) i] * w[(size_t) i];

    KernelRun result;
    for (int j = 0; j < n; ++j)
        result.add (grain[(size_t) j], expected[(size_t) j], 1.0e-7 * std::abs (expected[(size_t) j]));
    return result;
}

KernelRun spreadRun (const StretcherKernels& kernels, int n, bool withSums, std::mt19937& random)
{
    // Peaks at every fifth bin (every bin of the shortest), each owning the bins up to the next;
    // integrals of a phase that wanders over many turns.
    std::vector<int> peaks, owners ((size_t) n);
    // Peaks at bins 2, 7, 12 and so on; bins 0 and 1 come before the first peak and are still
    // owned by peak 0 through the max; below 3 bins every bin is a peak.
    for (int m = 0; m < n; ++m)
    {
        if (m % 5 == 2 || n < 3)
            peaks.push_back (m);
        owners[(size_t) m] = std::max ((int) peaks.size() - 1, 0);
    }
    const auto anchors = uniform (peaks.size(), random, -3.14159f, 3.14159f);
    const auto steps = uniform ((size_t) n, random, -3.0f, 3.0f);
    std::vector<double> sums ((size_t) n);
    // sums[0] stays 0 and sums[m] adds the steps of bins 1 through m.
    for (int m = 1; m < n; ++m)
        sums[(size_t) m] = sums[(size_t) m - 1] + steps[(size_t) m];

    std::vector<float> rotation ((size_t) n, std::numeric_limits<float>::quiet_NaN());
    kernels.spreadFromPeaks (anchors.data(), peaks.data(), owners.data(), withSums ? sums.data() : nullptr,
                             rotation.data(), n);

    KernelRun result;
    result.angles = true;
    for (int m = 0; m < n; ++m)
    {
        const auto o = (size_t) owners[(size_t) m];
        // The integral from the owner's peak to the bin: negative for bins that lie before their
        // peak, 0 at the peak itself.
        const double along = withSums ? sums[(size_t) m] - sums[(size_t) peaks[o]] : 0.0;
        result.add (rotation[(size_t) m], anchors[o] + along,
                    withSums ? 4.0e-7 * (std::abs (anchors[o]) + std::abs (along)) + 1.0e-6 : 0.0);
    }
    return result;
}

KernelRun overlapAddRun (const StretcherKernels& kernels, int n, int span, std::mt19937& random)
{
    const auto grain = uniform ((size_t) n, random, -1.0f, 1.0f);
    const auto window = uniform ((size_t) span, random, 0.0f, 1.0f);
    const auto before = uniform ((size_t) span, random, -2.0f, 2.0f);
    auto ola = before;
    kernels.overlapAdd (ola.data(), grain.data(), window.data(), span, n);

    KernelRun result;
    for (int j = 0; j < span; ++j)
    {
        // The window's centre meets grain index 0: for n = 8 and span 5, j = 0 reads grain index
        // 6; the double modulo keeps the index non-negative, since C++ % keeps the sign of a
        // negative dividend.
        const double added = (double) grain[(size_t) (((j - span / 2) % n + n) % n)] * window[(size_t) j];
        result.add (ola[(size_t) j], before[(size_t) j] + added,
                    1.0e-6 * (std::abs (before[(size_t) j]) + std::abs (added)));
    }
    return result;
}

const KernelCase kernelCases[] = {
    { "delaySteps", false,
      [] (const StretcherKernels& kernels, int n, std::mt19937& random)
      {
          const auto delay = uniform ((size_t) n, random, -2048.0f, 2048.0f);
          // Each step is step times the sum of two neighbouring delays, so only bins from 1 on are
          // compared; bin 0's output is not checked.
          const float step = -0.0007f;
          std::vector<float> steps ((size_t) n, std::numeric_limits<float>::quiet_NaN());
          kernels.delaySteps (delay.data(), step, steps.data(), n);

          KernelRun result;
          for (int m = 1; m < n; ++m)
          {
              const double a = delay[(size_t) m - 1], b = delay[(size_t) m];
              result.add (steps[(size_t) m], step * (a + b),
                          1.0e-6 * std::abs (step) * (std::abs (a) + std::abs (b)));
          }
          return result;
      } },
    { "integrateSteps", false,
      [] (const StretcherKernels& kernels, int n, std::mt19937& random)
      {
          // Both arrays hold three values more than there are bins; what lies past the bins is not
          // part of any sum.
          auto steps = uniform ((size_t) n + 3, random, -1.0f, 1.0f);
          const auto given = steps;
          std::vector<double> sums ((size_t) n + 3, std::numeric_limits<double>::quiet_NaN());
          // The expected sums start at 0 for bin 0 and add steps 1 through m, with a tolerance of
          // 1e-14 that holds only for double accumulation.
          kernels.integrateSteps (steps.data(), sums.data(), n);

          KernelRun result;
          double sum = 0.0, size = 0.0;
          for (int m = 0; m < n; ++m)
          {
              sum += m > 0 ? given[(size_t) m] : 0.0f;
              size += m > 0 ? std::abs (given[(size_t) m]) : 0.0f;
              result.add (sums[(size_t) m], sum, 1.0e-14 * size);
          }
          return result;
      } },
    { "spreadFromPeaks", false,
      [] (const StretcherKernels& kernels, int n, std::mt19937& random)
      { return spreadRun (kernels, n, true, random); } },
    { "spreadFromPeaks without integrals", false,
      [] (const StretcherKernels& kernels, int n, std::mt19937& random)
      { return spreadRun (kernels, n, false, random); } },
    { "windowGrain", true,
      [] (const StretcherKernels& kernels, int n, std::mt19937& random)
      { return windowGrainRun (kernels, n, 0, 0, random); } },
    { "windowGrain with a muted head and tail", true,
      [] (const StretcherKernels& kernels, int n, std::mt19937& random)
      { return windowGrainRun (kernels, n, n / 3, n / 5 + 1, random); } },
    { "weightByTime", true,
      [] (const StretcherKernels& kernels, int n, std::mt19937& random)
      {
          auto grain = uniform ((size_t) n, random, -1.0f, 1.0f);
          const auto given = grain;
          std::vector<float> weighted ((size_t) n, std::numeric_limits<float>::quiet_NaN());
          kernels.weightByTime (grain.data(), weighted.data(), n);
          // The same kernel run in place; both results are compared with the same expected values.
          kernels.weightByTime (grain.data(), grain.data(), n); // in place

          KernelRun result;
          for (const auto* output : { &weighted, &grain })
              for (int j = 0; j < n; ++j)
              {
                  // Offsets in the zero-phase grain: for n = 8, j = 5 is 3 frames before the
                  // centre, so its weight is -3.
                  const double offset = j < n / 2 ? j : j - n; // frames from the centre
                  const double expected = given[(size_t) j] * offset;
                  result.add ((*output)[(size_t) j], expected, 1.0e-7 * std::abs (expected));
              }
          return result;
      } },
    { "phasors", false,
      [] (const StretcherKernels& kernels, int n, std::mt19937& random)
      {
          const auto rotation = uniform ((size_t) n, random, -3.14159f, 3.14159f);
          const float shift = 0.0031f;
          std::vector<float> re ((size_t) n), im ((size_t) n);
          kernels.phasors (rotation.data(), shift, re.data(), im.data(), n);

          KernelRun result;
          for (int m = 0; m < n; ++m)
          {
              // The angle grows by the shift per bin, up to 6.35 rad at m = 2049 on top of the
              // rotation, which is why the tolerance grows with the angle.
              const double angle = rotation[(size_t) m] + (double) shift * m;
              const double allowed = 2.0e-7 * std::abs (angle) + 1.0e-6;
              result.add (re[(size_t) m], std::cos (angle), allowed);
              result.add (im[(size_t) m], std::sin (angle), allowed);
          }
          return result;
      } },
    { "rotate", false,
      [] (const StretcherKernels& kernels, int n, std::mt19937& random)
      {
          auto re = uniform ((size_t) n, random, -2.0f, 2.0f), im = uniform ((size_t) n, random, -2.0f, 2.0f);
          const auto pr = uniform ((size_t) n, random, -1.0f, 1.0f),
                     pi = uniform ((size_t) n, random, -1.0f, 1.0f);
          const auto givenRe = re, givenIm = im;
          // Each value is multiplied in place by the complex number (pr, pi).
          kernels.rotate (re.data(), im.data(), pr.data(), pi.data(), n);

          KernelRun result;
          for (int m = 0; m < n; ++m)
          {
              const double a = givenRe[(size_t) m], b = givenIm[(size_t) m], c = pr[(size_t) m],
                           d = pi[(size_t) m];
              const double allowed = 1.0e-6 * (std::abs (a) + std::abs (b)) * (std::abs (c) + std::abs (d));
              result.add (re[(size_t) m], a * c - b * d, allowed);
              result.add (im[(size_t) m], a * d + b * c, allowed);
          }
          return result;
      } },
    { "overlapAdd", true,
      [] (const StretcherKernels& kernels, int n, std::mt19937& random)
      { return overlapAddRun (kernels, n, n, random); } },
    { "overlapAdd over a span shorter than the grain", true,
      [] (const StretcherKernels& kernels, int n, std::mt19937& random)
      { return overlapAddRun (kernels, n, n - n / 4 - 1, random); } },
    { "addSigned", false,
      [] (const StretcherKernels& kernels, int n, std::mt19937& random)
      {
          auto y = uniform ((size_t) n, random, -1.0f, 1.0f);
          const auto x = uniform ((size_t) n, random, -1.0f, 1.0f);
          const auto given = y;
          KernelRun result;
          for (const float sign : { -1.0f, 1.0f })
          {
              // Both calls act on the same y: the first, with sign -1, subtracts x; the second,
              // with +1, adds it back, so after it y is expected to equal the original.
              kernels.addSigned (y.data(), x.data(), sign, n);
              for (int j = 0; j < n; ++j)
              {
                  const double expected = given[(size_t) j] + (sign < 0.0f ? -(double) x[(size_t) j] : 0.0);
                  result.add (y[(size_t) j], expected,
                              1.0e-7 * (std::abs (given[(size_t) j]) + std::abs (x[(size_t) j])));
              }
          }
          return result;
      } },
};

// The kernels of the synthesis and the phase spreading, each against a plain loop in double
// precision, for sizes below, at and around whole vectors of either path. Every array is exactly as
// long as the kernel may use, so a write past it shows under AddressSanitizer.
TEST_P (StretcherKernelPaths, MatchPlainScalarReferences)
{
    std::mt19937 random (17);

    // Every kernel at every size; the sizes fall below, at and around vectors of either path, and
    // the shared engine hands each run its own values in order.
    for (const auto& kernel : kernelCases)
        for (const int n : { 1, 2, 3, 5, 6, 8, 9, 14, 16, 17, 31, 34, 2049, 2050 })
        {
            // Grain kernels skip odd sizes, since zero-phase grains have an even number of frames.
            if (kernel.evenSizesOnly && n % 2 != 0)
                continue;

            SCOPED_TRACE (testing::Message() << kernel.name << ", " << n << " values");
            const auto run = kernel.run (kernels(), n, random);

            for (size_t i = 0; i < run.actual.size(); ++i)
            {
                const auto distance = run.angles ? angleBetween (run.actual[i], run.expected[i])
                                                 : std::abs (run.actual[i] - run.expected[i]);
                // The slack of 1e-6 times pi leaves room for float rounding at the ends of the
                // range.
                const auto inRange = !run.angles || std::abs (run.actual[i]) <= pi * (1.0 + 1.0e-6);

                // Written as !(distance <= tolerance) so that a NaN result also fails; only the
                // first bad value of a case is reported.
                if (!(distance <= run.tolerance[i]) || !inRange)
                {
                    ADD_FAILURE() << "value " << i << " is " << run.actual[i] << ", expected "
                                  << run.expected[i] << " within " << run.tolerance[i];
                    break;
                }
            }
        }
}

INSTANTIATE_TEST_SUITE_P (Paths, StretcherKernelPaths, ::testing::Values (Path::baseline, Path::avx2fma),
                          [] (const auto& test)
                          { return test.param == Path::baseline ? "baseline" : "avx2fma"; });

// --- Whole renders

StreamRunner::Signal renderOn (const Bungee::Functions& functions, const StreamRunner::Signal& input,
                               double speed, double cents)
{
    // A stretcher built from the given functions, so each path can be rendered on the same
    // machine.
    BungeeStretcher stretcher (functions, 44100, (int) input.size());
    StretchStream stream ((int) input.size(), stretcher);
    const double pitch = std::pow (2.0, cents / 1200.0);
    return StreamRunner::run (stream, input,
                              [&] (int64_t) {
                                  // A fixed speed and pitch for every call: 256 / speed output
                                  // frames per 256 input frames.
                                  return StreamRunner::Setting{ 256.0 / speed, pitch };
                              });
}

double differenceDb (const StreamRunner::Signal& a, const StreamRunner::Signal& b)
{
    double signal = 0.0, difference = 0.0;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < a[c].size(); ++i)
        {
            signal += (double) a[c][i] * a[c][i];
            difference += ((double) a[c][i] - b[c][i]) * ((double) a[c][i] - b[c][i]);
        }
    // The difference energy relative to the energy of a, in dB; the 1e-300 floor keeps identical
    // renders finite, far below any threshold.
    return 10.0 * std::log10 (std::max (difference, 1.0e-300) / signal);
}

// The two paths render the same within rounding, and each path renders the same every time.
TEST (StretcherCodePaths, RenderTheSameWithinRounding)
{
    if (!corvane::simd::avx2fmaSupported())
        GTEST_SKIP() << "this CPU has no AVX2/FMA";

    struct Case
    {
        int channels;
        double speed, cents;
    };
    for (const Case k :
         { Case{ 1, 1.02, 10.0 }, Case{ 2, 1.02, 10.0 }, Case{ 1, 0.8, 0.0 }, Case{ 2, 1.25, -30.0 } })
    {
        SCOPED_TRACE (testing::Message()
                      << k.channels << " channels, speed " << k.speed << ", " << k.cents << " cents");
        // Plucks with noise bursts added at half level, for both tonal and noisy grains.
        auto input = StretcherMeasures::plucks (3.0, k.channels);
        const auto bursts = StretcherMeasures::noiseBursts (3.0, k.channels).signal;
        for (size_t c = 0; c < input.size(); ++c)
            for (size_t i = 0; i < input[c].size(); ++i)
                input[c][i] += 0.5f * bursts[c][i];

        const auto baseline = renderOn (stretcherFunctionsOn<Path::baseline>(), input, k.speed, k.cents);
        const auto avx2fma = renderOn (stretcherFunctionsOn<Path::avx2fma>(), input, k.speed, k.cents);
        ASSERT_EQ (baseline[0].size(), avx2fma[0].size());
        const double difference = differenceDb (baseline, avx2fma);
        // The two paths may differ only by rounding, more than 100 dB below the signal.
        EXPECT_LT (difference, -100.0);
        std::printf ("%d channels, speed %.2f, %+.0f cents: the paths differ by %.1f dB\n", k.channels,
                     k.speed, k.cents, difference);
        // A second render on the same path must match the first sample for sample, which the
        // vector equality demands exactly.
        EXPECT_EQ (renderOn (stretcherFunctionsOn<Path::avx2fma>(), input, k.speed, k.cents), avx2fma);
        EXPECT_EQ (renderOn (stretcherFunctionsOn<Path::baseline>(), input, k.speed, k.cents), baseline);
    }
}
} // namespace
