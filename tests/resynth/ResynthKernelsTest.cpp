#include "resynth/ResynthKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using corvane::simd::Path;

std::vector<Path> pathsOfThisMachine()
{
    std::vector<Path> paths{ Path::baseline };
    if (corvane::simd::avx2fmaSupported())
        paths.push_back (Path::avx2fma);
    return paths;
}

// locate finds floor (x) without a rounding instruction; a fractional read then takes the bands at
// the index and the one above, so the index must be the floor wherever it matters (inside the
// spectrum and just outside it), and clamped to [-2, bands] beyond, whatever x is.
TEST (ResynthKernels, LocateFindsTheFloorAndClampsTheIndex)
{
    constexpr int bands = 32;
    constexpr float infinity = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float x;
        int index; // the fraction is x - floor (x), clamped or not
    };
    const Case
        cases
            [] = {
                { 0.0f, 0 },         { 0.25f, 0 },
                { 0.5f, 0 }, // a tie of the rounding inside: to even (0), no correction
                { 1.5f, 1 }, // the tie rounds up to 2: corrected
                { 2.5f, 2 },         { 3.0f, 3 },
                { 0.99999994f, 0 },  { 30.999998f, 30 },
                { 31.0f, 31 },       { 31.75f, 31 },
                { 32.5f, 32 },       { 40.25f, 32 }, // clamped above, the fraction kept
                { -0.25f, -1 },                      // negative positions: the floor, not the truncation
                { -1.0f, -1 },       { -1.5f, -2 },
                { -2.0f, -2 },       { -2.75f, -2 },     // clamped below, the fraction kept
                { -1000.5f, -2 },    { 4194303.5f, 32 }, // just below 2^22: still exact
                { -4194303.5f, -2 }, { infinity, 32 },
                { -infinity, -2 },   { nan, -2 },
            };
    std::vector<float> positions;
    for (const auto& c : cases)
        positions.push_back (c.x);
    positions.push_back (3.0e9f); // far beyond 2^22: only the clamp and a finite fraction matter
    positions.push_back (-3.0e9f);

    for (const Path path : pathsOfThisMachine())
    {
        SCOPED_TRACE (corvane::simd::pathName (path));
        const ResynthKernels& kernels = ResynthKernels::forPath (path);
        std::vector<int> index (positions.size(), 99);
        std::vector<float> frac (positions.size(), 99.0f);
        kernels.locate (positions.data(), { index.data(), frac.data() }, static_cast<int> (positions.size()),
                        bands);

        for (std::size_t i = 0; i < std::size (cases); ++i)
        {
            const Case& c = cases[i];
            SCOPED_TRACE (c.x);
            EXPECT_EQ (index[i], c.index);
            const float expected = c.x - std::floor (c.x);
            if (std::isnan (expected))
                EXPECT_TRUE (std::isnan (frac[i])) << frac[i];
            else
                EXPECT_EQ (frac[i], expected);
        }
        const std::size_t far = std::size (cases);
        EXPECT_EQ (index[far], bands);
        EXPECT_EQ (index[far + 1], -2);
        EXPECT_TRUE (std::isfinite (frac[far]) && std::isfinite (frac[far + 1]));
    }
}

// The largest energy of a set, whatever the order and however many: eight running maxima stand for
// the serial one; values that are not a number are passed over.
TEST (ResynthKernels, EnergiesAndTheirLargest)
{
    for (const Path path : pathsOfThisMachine())
    {
        SCOPED_TRACE (corvane::simd::pathName (path));
        const ResynthKernels& kernels = ResynthKernels::forPath (path);
        for (const int count : { 0, 1, 7, 8, 9, 23, 64 })
        {
            SCOPED_TRACE (count);
            std::vector<float> re (static_cast<std::size_t> (count)), im (re.size()), energy (re.size());
            for (int b = 0; b < count; ++b)
            {
                re[static_cast<std::size_t> (b)] = 0.1f * static_cast<float> ((b * 7) % 11);
                im[static_cast<std::size_t> (b)] = -0.05f * static_cast<float> ((b * 5) % 13);
            }
            float expected = 0.5f;
            for (int loudest = 0; loudest < count; ++loudest)
            {
                // Each position in turn holds the largest value, and the one after it a not-a-number.
                auto r = re, i = im;
                r[static_cast<std::size_t> (loudest)] = 10.0f;
                if (loudest + 1 < count)
                    r[static_cast<std::size_t> (loudest + 1)] = std::numeric_limits<float>::quiet_NaN();
                expected =
                    100.0f + i[static_cast<std::size_t> (loudest)] * i[static_cast<std::size_t> (loudest)];
                EXPECT_EQ (kernels.energies (r.data(), i.data(), energy.data(), count, 0.5f), expected)
                    << "loudest at " << loudest;
                EXPECT_EQ (energy[static_cast<std::size_t> (loudest)], expected);
            }
            // The start value stands when it is larger.
            EXPECT_EQ (kernels.energies (re.data(), im.data(), energy.data(), count, 1000.0f), 1000.0f);
        }
    }
}
} // namespace
