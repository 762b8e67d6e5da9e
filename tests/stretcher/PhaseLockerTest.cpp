// The phase locker's regions: every bin follows the peak whose region it lies in, and a region ends
// at the quietest bin before the next peak, on each code path.

#include "stretcher/PhaseLocker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using corvane::simd::Path;

class PhaseLockerRegions : public ::testing::TestWithParam<Path>
{
};

// A spectrum of 33 bins with peaks at 10, 20 and 28. Between 10 and 20 the quietest bins are 14
// and 16, equally quiet, around a bump at 15 too quiet to be a peak: the region of 20 begins at 14.
// Between 20 and 28 the quietest are 23 and 24: the region of 28 begins at 23. A grain that
// continues the same spectrum at stretch 1, a twentieth of a frame later, rotates each peak by
// -omega / 20; its region follows it.
TEST_P (PhaseLockerRegions, EndAtTheFirstQuietestBinBetweenPeaks)
{
    if (GetParam() == Path::avx2fma && !corvane::simd::avx2fmaSupported())
        GTEST_SKIP() << "this CPU has no AVX2/FMA";

    constexpr int fftSize = 64, bins = fftSize / 2 + 1;
    const std::vector<double> power = { 1,  1,  2,  3,    4,    5,    6,  7,  8,  9,  100,
                                        50, 20, 5,  1e-9, 2e-9, 1e-9, 5,  20, 40, 50, 40,
                                        20, 10, 10, 12,   25,   29,   30, 20, 10, 5,  1 };
    ASSERT_EQ ((int) power.size(), bins);
    std::vector<float> re (bins), im (bins, 0.0f);
    for (int m = 0; m < bins; ++m)
        re[(size_t) m] = (float) std::sqrt (power[(size_t) m]);

    PhaseLocker locker (fftSize, StretcherKernels::forPath (GetParam()));
    PhaseLocker::Grain grain;
    grain.re = re.data();
    grain.im = im.data();
    grain.synthesisHop = 512.0;
    grain.stretch = 1.0;
    grain.fresh = true;
    locker.process (grain);

    grain.fresh = false;
    grain.centreHop = 512.0;
    grain.fractionStep = 0.05;
    locker.process (grain);

    const auto rotationOf = [&] (int peak)
    { return (float) (-2.0 * 3.14159265358979 * peak / fftSize * 0.05); };
    for (int m = 0; m < bins; ++m)
    {
        const float expected = m == 0 || m == bins - 1 ? 0.0f : rotationOf (m < 14 ? 10 : m < 23 ? 20 : 28);
        EXPECT_NEAR (locker.rotations()[m], expected, 1.0e-6f) << "bin " << m;
    }
}

INSTANTIATE_TEST_SUITE_P (Paths, PhaseLockerRegions, ::testing::Values (Path::baseline, Path::avx2fma),
                          [] (const auto& test)
                          { return test.param == Path::baseline ? "baseline" : "avx2fma"; });
} // namespace
