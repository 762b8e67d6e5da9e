#pragma once

// The element-wise loops of SplitComplexFFT's steps, written once and compiled twice: by
// SplitComplexFFT.cpp for the baseline path and by SplitComplexFFTAvx2.cpp for the AVX2/FMA path,
// where the compiler vectorises them eight lanes wide. Everything here has internal linkage
// (unnamed namespace), so that the two copies never merge at link time. Include it only from
// those two sources.

#include "resynth/PowerOfTwoFFT.h"

#include <cstdint>

namespace
{
// dst = src * w in the forward form, src * conj (w) in the inverse form; dst may equal src.
template <FFTDirection direction>
void multiplyByTwiddles (float* dstRe, float* dstIm, const float* srcRe, const float* srcIm,
                         const float* twRe, const float* twIm, std::uint64_t count) noexcept
{
    for (std::uint64_t t = 0; t < count; ++t)
    {
        const float xr = srcRe[t], xi = srcIm[t], wr = twRe[t], wi = twIm[t];
        if constexpr (direction == FFTDirection::forward)
        {
            dstRe[t] = xr * wr - xi * wi;
            dstIm[t] = xi * wr + xr * wi;
        }
        else
        {
            dstRe[t] = xr * wr + xi * wi;
            dstIm[t] = xi * wr - xr * wi;
        }
    }
}

// dst[k * C + f] = src[F * f + k]: block k of dst is the sub-sequence src[k], src[k + F], ...
// The factor is a template argument for the fixed radices so that the inner loop has a constant stride.
template <std::uint64_t F>
void permuteBy (const float* __restrict src, float* __restrict dst, std::uint64_t coreSize) noexcept
{
    for (std::uint64_t k = 0; k < F; ++k)
    {
        float* __restrict block = dst + k * coreSize;
        for (std::uint64_t f = 0; f < coreSize; ++f)
            block[f] = src[F * f + k];
    }
}

// Radix-3 butterflies down the columns f < count of three rows, in place. The rows are passed as
// separate restrict pointers so that the loop vectorises.
template <FFTDirection direction>
void radix3Columns (float* __restrict r0, float* __restrict i0, float* __restrict r1, float* __restrict i1,
                    float* __restrict r2, float* __restrict i2, std::uint64_t count) noexcept
{
    constexpr float h = 0.8660254f; // sqrt (0.75)
    constexpr float kappa = direction == FFTDirection::forward ? -h : h;
    for (std::uint64_t f = 0; f < count; ++f)
    {
        const float x0r = r0[f], x0i = i0[f], x1r = r1[f], x1i = i1[f], x2r = r2[f], x2i = i2[f];
        const float midR = x0r - 0.5f * (x1r + x2r), midI = x0i - 0.5f * (x1i + x2i);
        const float difR = x1r - x2r, difI = x1i - x2i;
        r0[f] = x0r + x1r + x2r;
        i0[f] = x0i + x1i + x2i;
        r1[f] = midR - kappa * difI;
        i1[f] = midI + kappa * difR;
        r2[f] = midR + kappa * difI;
        i2[f] = midI - kappa * difR;
    }
}

template <FFTDirection direction>
void radix5Columns (float* __restrict r0, float* __restrict i0, float* __restrict r1, float* __restrict i1,
                    float* __restrict r2, float* __restrict i2, float* __restrict r3, float* __restrict i3,
                    float* __restrict r4, float* __restrict i4, std::uint64_t count) noexcept
{
    constexpr float c1 = 0.309017f;   // cos 72
    constexpr float c2 = 0.809017f;   // cos 36
    constexpr float s1 = 0.95105654f; // sin 72
    constexpr float s2 = 0.58778524f; // sin 36
    constexpr float sigma = direction == FFTDirection::forward ? -1.0f : 1.0f;
    for (std::uint64_t f = 0; f < count; ++f)
    {
        const float x0r = r0[f], x0i = i0[f];
        const float a1r = r1[f] + r4[f], a1i = i1[f] + i4[f];
        const float a2r = r2[f] + r3[f], a2i = i2[f] + i3[f];
        const float d1r = r1[f] - r4[f], d1i = i1[f] - i4[f];
        const float d2r = r2[f] - r3[f], d2i = i2[f] - i3[f];

        const float ur = x0r + c1 * a1r - c2 * a2r, ui = x0i + c1 * a1i - c2 * a2i;
        const float vr = x0r + c1 * a2r - c2 * a1r, vi = x0i + c1 * a2i - c2 * a1i;
        // sigma * p and sigma * q; i * (a + ib) = -b + ia.
        const float pr = sigma * (s1 * d1r + s2 * d2r), pi = sigma * (s1 * d1i + s2 * d2i);
        const float qr = sigma * (s2 * d1r - s1 * d2r), qi = sigma * (s2 * d1i - s1 * d2i);

        r0[f] = x0r + a1r + a2r;
        i0[f] = x0i + a1i + a2i;
        r1[f] = ur - pi;
        i1[f] = ui + pr;
        r4[f] = ur + pi;
        i4[f] = ui - pr;
        r2[f] = vr - qi;
        i2[f] = vi + qr;
        r3[f] = vr + qi;
        i3[f] = vi - qr;
    }
}
} // namespace
