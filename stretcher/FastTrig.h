#pragma once

/**
    Single-precision helpers for the per-bin loops of the stretcher: branch-free so that the loops
    vectorise, accurate to a few units in the last place over the ranges the stretcher uses
    (angles of a few turns).

    The functions have internal linkage: the loops that use them are compiled for more than one
    instruction set (StretcherLoops.h), and each build must keep its own copy.
*/
#include <cmath>

namespace FastTrig
{
constexpr float twoPi = 6.28318530717958647692f;
constexpr float pi = 3.14159265358979323846f;

/** Nearest integer as a float (ties to even), for |x| < 2^22. */
static inline float roundToInteger (float x) noexcept
{
    // Without fast-math the compiler keeps the add and the subtract, which round at the units.
    constexpr float magic = 12582912.0f; // 1.5 * 2^23
    return (x + magic) - magic;
}

/** x wrapped into [-pi, pi]. */
static inline float wrapAngle (float x) noexcept
{
    return x - twoPi * roundToInteger (x * (1.0f / twoPi));
}

/** Largest quarter-turn count that sinCos reduces exactly (2^22). */
constexpr float quadrantLimit = 4194304.0f;

/** Sine and cosine of x (|x| up to a few thousand radians; NaN for NaN and infinities). */
static inline void sinCos (float x, float& sine, float& cosine) noexcept
{
    const float q = roundToInteger (x * 0.636619772367581343f); // quarter turns
    // Cody-Waite reduction with pi/2 split into a float head and tail.
    const float r = (x - q * 1.57079637050628662109f) - q * -4.37113900018624283e-8f;
    const float r2 = r * r;
    const float s =
        r *
        (1.0f + r2 * (-1.6666667e-1f + r2 * (8.3333333e-3f + r2 * (-1.9841270e-4f + r2 * 2.7557319e-6f))));
    const float c = 1.0f + r2 * (-0.5f + r2 * (4.1666667e-2f + r2 * (-1.3888889e-3f + r2 * (2.4801587e-5f))));
    // NaN, infinities and angles beyond the reduction's range have no quadrant: they take 0 rather
    // than converting an out-of-range float to int (the result is then not a number, or meaningless).
    const int quadrant = static_cast<int> (__builtin_fabsf (q) < quadrantLimit ? q : 0.0f) & 3;
    const float swapS = (quadrant & 1) != 0 ? c : s;
    const float swapC = (quadrant & 1) != 0 ? s : c;
    sine = (quadrant & 2) != 0 ? -swapS : swapS;
    cosine = ((quadrant + 1) & 2) != 0 ? -swapC : swapC;
}
} // namespace FastTrig
