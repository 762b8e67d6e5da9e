// The AVX2/FMA passes of PowerOfTwoFFT (compiled with -mavx2 -mfma; only called when
// corvane::simd::activePath() chose that path, see PowerOfTwoFFT::setSize).
//
// Eight lanes at a time, split arrays throughout. The passes are the same self-sorting
// decimation-in-time passes as the baseline path's, with three changes that make them fast:
// radix-8 passes where the size allows (fewer passes over the data), the twiddles of every pass
// read from a table laid out in the order the pass uses them (no strided gathers), and the two
// outermost passes, whose columns are narrower than a vector, running several groups per vector.

#include "resynth/PowerOfTwoFFT.h"

#include <immintrin.h>

namespace
{
struct Split
{
    __m256 re, im;
};

inline Split load (const float* re, const float* im) noexcept
{
    return { _mm256_loadu_ps (re), _mm256_loadu_ps (im) };
}

inline void store (float* re, float* im, Split v) noexcept
{
    _mm256_storeu_ps (re, v.re);
    _mm256_storeu_ps (im, v.im);
}

inline Split add (Split a, Split b) noexcept
{
    return { _mm256_add_ps (a.re, b.re), _mm256_add_ps (a.im, b.im) };
}

inline Split sub (Split a, Split b) noexcept
{
    return { _mm256_sub_ps (a.re, b.re), _mm256_sub_ps (a.im, b.im) };
}

// a * w (forward) or a * conj (w) (inverse).
template <FFTDirection direction>
inline Split rotate (Split a, Split w) noexcept
{
    if constexpr (direction == FFTDirection::forward)
        return { _mm256_fmsub_ps (a.re, w.re, _mm256_mul_ps (a.im, w.im)),
                 _mm256_fmadd_ps (a.re, w.im, _mm256_mul_ps (a.im, w.re)) };
    else
        return { _mm256_fmadd_ps (a.re, w.re, _mm256_mul_ps (a.im, w.im)),
                 _mm256_fmsub_ps (a.im, w.re, _mm256_mul_ps (a.re, w.im)) };
}

// sigma i a: -i a forward, +i a inverse.
template <FFTDirection direction>
inline Split timesSigmaI (Split a) noexcept
{
    const __m256 signBit = _mm256_set1_ps (-0.0f);
    if constexpr (direction == FFTDirection::forward)
        return { a.im, _mm256_xor_ps (a.re, signBit) };
    else
        return { _mm256_xor_ps (a.im, signBit), a.re };
}

// The 4-point DFT of already twiddled values: y0 = T0 + T2, y1 = T1 + sigma i T3, y2 = T0 - T2,
// y3 = T1 - sigma i T3.
template <FFTDirection direction>
inline void dft4 (Split b0, Split b1, Split b2, Split b3, Split& y0, Split& y1, Split& y2, Split& y3) noexcept
{
    const Split t0 = add (b0, b2), t1 = sub (b0, b2), t2 = add (b1, b3);
    const Split t3 = timesSigmaI<direction> (sub (b1, b3));
    y0 = add (t0, t2);
    y2 = sub (t0, t2);
    y1 = add (t1, t3);
    y3 = sub (t1, t3);
}

// The 8-point DFT: two 4-point DFTs of the even and odd inputs joined by the eighth roots.
template <FFTDirection direction>
inline void dft8 (const Split (&a)[8], Split (&y)[8]) noexcept
{
    Split e[4], o[4];
    dft4<direction> (a[0], a[2], a[4], a[6], e[0], e[1], e[2], e[3]);
    dft4<direction> (a[1], a[3], a[5], a[7], o[0], o[1], o[2], o[3]);

    // o1 * (1 + sigma i) / sqrt 2, o2 * sigma i, o3 * (-1 + sigma i) / sqrt 2.
    const __m256 half = _mm256_set1_ps (0.70710678118654752f);
    Split r1, r3;
    if constexpr (direction == FFTDirection::forward)
    {
        r1 = { _mm256_mul_ps (_mm256_add_ps (o[1].re, o[1].im), half),
               _mm256_mul_ps (_mm256_sub_ps (o[1].im, o[1].re), half) };
        r3 = { _mm256_mul_ps (_mm256_sub_ps (o[3].im, o[3].re), half),
               _mm256_mul_ps (_mm256_add_ps (o[3].re, o[3].im), _mm256_set1_ps (-0.70710678118654752f)) };
    }
    else
    {
        r1 = { _mm256_mul_ps (_mm256_sub_ps (o[1].re, o[1].im), half),
               _mm256_mul_ps (_mm256_add_ps (o[1].im, o[1].re), half) };
        r3 = { _mm256_mul_ps (_mm256_add_ps (o[3].re, o[3].im), _mm256_set1_ps (-0.70710678118654752f)),
               _mm256_mul_ps (_mm256_sub_ps (o[3].re, o[3].im), half) };
    }
    const Split r2 = timesSigmaI<direction> (o[2]);

    y[0] = add (e[0], o[0]);
    y[4] = sub (e[0], o[0]);
    y[1] = add (e[1], r1);
    y[5] = sub (e[1], r1);
    y[2] = add (e[2], r2);
    y[6] = sub (e[2], r2);
    y[3] = add (e[3], r3);
    y[7] = sub (e[3], r3);
}

// Two 4-float halves into one vector.
inline __m256 loadHalves (const float* low, const float* high) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (low)), _mm_loadu_ps (high), 1);
}

// Rows 0 .. 3 of four groups per 128-bit lane (four consecutive values per group), transposed
// so that vector k holds row k of each group, the groups in lane order.
inline void transposeRows (__m256& r0, __m256& r1, __m256& r2, __m256& r3) noexcept
{
    const __m256 t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpackhi_ps (r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps (r2, r3), t3 = _mm256_unpackhi_ps (r2, r3);
    r0 = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0));
    r1 = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2));
    r2 = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0));
    r3 = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2));
}

using Pass = PowerOfTwoFFT::Pass;

// First pass of an even power of two: 4-point DFTs of stride columns, no twiddles.
template <FFTDirection direction>
void firstRadix4 (std::uint64_t s, const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept
{
    for (std::uint64_t j = 0; j < s; j += 8)
    {
        Split y0, y1, y2, y3;
        dft4<direction> (load (inRe + j, inIm + j), load (inRe + s + j, inIm + s + j),
                         load (inRe + 2 * s + j, inIm + 2 * s + j), load (inRe + 3 * s + j, inIm + 3 * s + j),
                         y0, y1, y2, y3);
        store (outRe + j, outIm + j, y0);
        store (outRe + s + j, outIm + s + j, y1);
        store (outRe + 2 * s + j, outIm + 2 * s + j, y2);
        store (outRe + 3 * s + j, outIm + 3 * s + j, y3);
    }
}

// First pass of an odd power of two: 8-point DFTs of stride columns, no twiddles.
template <FFTDirection direction>
void firstRadix8 (std::uint64_t s, const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept
{
    for (std::uint64_t j = 0; j < s; j += 8)
    {
        Split a[8], y[8];
        for (std::uint64_t k = 0; k < 8; ++k)
            a[k] = load (inRe + k * s + j, inIm + k * s + j);
        dft8<direction> (a, y);
        for (std::uint64_t k = 0; k < 8; ++k)
            store (outRe + k * s + j, outIm + k * s + j, y[k]);
    }
}

// A radix-4 pass whose columns fill whole vectors (stride a multiple of 8). Twiddles: six floats
// per group (w1, w2, w3 as real, imaginary pairs).
template <FFTDirection direction>
void radix4Wide (std::uint64_t m, std::uint64_t s, const float* tw, const float* inRe, const float* inIm,
                 float* outRe, float* outIm) noexcept
{
    const std::uint64_t n = m / 4;
    for (std::uint64_t g = 0; g < n; ++g, tw += 6)
    {
        const Split w1{ _mm256_broadcast_ss (tw), _mm256_broadcast_ss (tw + 1) };
        const Split w2{ _mm256_broadcast_ss (tw + 2), _mm256_broadcast_ss (tw + 3) };
        const Split w3{ _mm256_broadcast_ss (tw + 4), _mm256_broadcast_ss (tw + 5) };
        const float* aRe = inRe + 4 * g * s;
        const float* aIm = inIm + 4 * g * s;
        float* oRe = outRe + g * s;
        float* oIm = outIm + g * s;
        const std::uint64_t ns = n * s;
        for (std::uint64_t j = 0; j < s; j += 8)
        {
            const Split a0 = load (aRe + j, aIm + j);
            const Split b1 = rotate<direction> (load (aRe + s + j, aIm + s + j), w1);
            const Split b2 = rotate<direction> (load (aRe + 2 * s + j, aIm + 2 * s + j), w2);
            const Split b3 = rotate<direction> (load (aRe + 3 * s + j, aIm + 3 * s + j), w3);
            Split y0, y1, y2, y3;
            dft4<direction> (a0, b1, b2, b3, y0, y1, y2, y3);
            store (oRe + j, oIm + j, y0);
            store (oRe + ns + j, oIm + ns + j, y1);
            store (oRe + 2 * ns + j, oIm + 2 * ns + j, y2);
            store (oRe + 3 * ns + j, oIm + 3 * ns + j, y3);
        }
    }
}

// A radix-8 pass whose columns fill whole vectors. Twiddles: fourteen floats per group (w1 .. w7
// as real, imaginary pairs).
template <FFTDirection direction>
void radix8Wide (std::uint64_t m, std::uint64_t s, const float* tw, const float* inRe, const float* inIm,
                 float* outRe, float* outIm) noexcept
{
    const std::uint64_t n = m / 8;
    const std::uint64_t ns = n * s;
    for (std::uint64_t g = 0; g < n; ++g, tw += 14)
    {
        const float* aRe = inRe + 8 * g * s;
        const float* aIm = inIm + 8 * g * s;
        float* oRe = outRe + g * s;
        float* oIm = outIm + g * s;
        for (std::uint64_t j = 0; j < s; j += 8)
        {
            Split a[8], y[8];
            a[0] = load (aRe + j, aIm + j);
            for (std::uint64_t k = 1; k < 8; ++k)
                a[k] = rotate<direction> (
                    load (aRe + k * s + j, aIm + k * s + j),
                    { _mm256_broadcast_ss (tw + 2 * (k - 1)), _mm256_broadcast_ss (tw + 2 * (k - 1) + 1) });
            dft8<direction> (a, y);
            for (std::uint64_t k = 0; k < 8; ++k)
                store (oRe + k * ns + j, oIm + k * ns + j, y[k]);
        }
    }
}

// The radix-4 pass of stride 4: two groups per vector (four columns each). Twiddles: per pair of
// groups six vectors (w1, w2, w3 real and imaginary), each group's value repeated four times.
template <FFTDirection direction>
void radix4Stride4 (std::uint64_t m, const float* tw, const float* inRe, const float* inIm, float* outRe,
                    float* outIm) noexcept
{
    const std::uint64_t n = m / 4;
    for (std::uint64_t g = 0; g < n; g += 2, tw += 48)
    {
        const float* aRe = inRe + 16 * g;
        const float* aIm = inIm + 16 * g;
        Split a[4];
        for (std::uint64_t k = 0; k < 4; ++k)
            a[k] = { loadHalves (aRe + 4 * k, aRe + 16 + 4 * k), loadHalves (aIm + 4 * k, aIm + 16 + 4 * k) };
        const Split b1 = rotate<direction> (a[1], { _mm256_loadu_ps (tw), _mm256_loadu_ps (tw + 8) });
        const Split b2 = rotate<direction> (a[2], { _mm256_loadu_ps (tw + 16), _mm256_loadu_ps (tw + 24) });
        const Split b3 = rotate<direction> (a[3], { _mm256_loadu_ps (tw + 32), _mm256_loadu_ps (tw + 40) });
        Split y0, y1, y2, y3;
        dft4<direction> (a[0], b1, b2, b3, y0, y1, y2, y3);
        store (outRe + 4 * g, outIm + 4 * g, y0);
        store (outRe + 4 * (n + g), outIm + 4 * (n + g), y1);
        store (outRe + 4 * (2 * n + g), outIm + 4 * (2 * n + g), y2);
        store (outRe + 4 * (3 * n + g), outIm + 4 * (3 * n + g), y3);
    }
}

// The outermost radix-4 pass (stride 1): eight groups per vector, their four inputs transposed
// into rows. Twiddles: per eight groups six vectors (w1, w2, w3 real and imaginary).
template <FFTDirection direction>
void radix4Stride1 (std::uint64_t m, const float* tw, const float* inRe, const float* inIm, float* outRe,
                    float* outIm) noexcept
{
    const std::uint64_t n = m / 4;
    for (std::uint64_t g = 0; g < n; g += 8, tw += 48)
    {
        // Groups g .. g + 3 in the low lanes, g + 4 .. g + 7 in the high lanes.
        const float* aRe = inRe + 4 * g;
        const float* aIm = inIm + 4 * g;
        __m256 r0 = loadHalves (aRe, aRe + 16), r1 = loadHalves (aRe + 4, aRe + 20);
        __m256 r2 = loadHalves (aRe + 8, aRe + 24), r3 = loadHalves (aRe + 12, aRe + 28);
        __m256 i0 = loadHalves (aIm, aIm + 16), i1 = loadHalves (aIm + 4, aIm + 20);
        __m256 i2 = loadHalves (aIm + 8, aIm + 24), i3 = loadHalves (aIm + 12, aIm + 28);
        transposeRows (r0, r1, r2, r3);
        transposeRows (i0, i1, i2, i3);
        const Split b1 = rotate<direction> ({ r1, i1 }, { _mm256_loadu_ps (tw), _mm256_loadu_ps (tw + 8) });
        const Split b2 =
            rotate<direction> ({ r2, i2 }, { _mm256_loadu_ps (tw + 16), _mm256_loadu_ps (tw + 24) });
        const Split b3 =
            rotate<direction> ({ r3, i3 }, { _mm256_loadu_ps (tw + 32), _mm256_loadu_ps (tw + 40) });
        Split y0, y1, y2, y3;
        dft4<direction> ({ r0, i0 }, b1, b2, b3, y0, y1, y2, y3);
        store (outRe + g, outIm + g, y0);
        store (outRe + n + g, outIm + n + g, y1);
        store (outRe + 2 * n + g, outIm + 2 * n + g, y2);
        store (outRe + 3 * n + g, outIm + 3 * n + g, y3);
    }
}
} // namespace

template <FFTDirection direction>
void PowerOfTwoFFT::runVectorPasses (const float* inRe, const float* inIm, float* outRe,
                                     float* outIm) noexcept
{
    const std::uint64_t c = size();
    const std::size_t count = passes.size();
    const float* srcRe = inRe;
    const float* srcIm = inIm;
    for (std::size_t i = 0; i < count; ++i)
    {
        // The last pass writes out and the ones before alternate with the scratch, so that the
        // input is only read by the first.
        const bool toOut = (count - 1 - i) % 2 == 0;
        float* dstRe = toOut ? outRe : scratch.data();
        float* dstIm = toOut ? outIm : scratch.data() + c;
        const Pass& pass = passes[i];
        const float* tw = passTwiddles.data() + pass.twiddleOffset;
        switch (pass.kind)
        {
            case PassKind::firstRadix4:
                firstRadix4<direction> (pass.stride, srcRe, srcIm, dstRe, dstIm);
                break;
            case PassKind::firstRadix8:
                firstRadix8<direction> (pass.stride, srcRe, srcIm, dstRe, dstIm);
                break;
            case PassKind::radix4:
                radix4Wide<direction> (pass.m, pass.stride, tw, srcRe, srcIm, dstRe, dstIm);
                break;
            case PassKind::radix8:
                radix8Wide<direction> (pass.m, pass.stride, tw, srcRe, srcIm, dstRe, dstIm);
                break;
            case PassKind::radix4Stride4:
                radix4Stride4<direction> (pass.m, tw, srcRe, srcIm, dstRe, dstIm);
                break;
            case PassKind::radix4Stride1:
                radix4Stride1<direction> (pass.m, tw, srcRe, srcIm, dstRe, dstIm);
                break;
        }
        srcRe = dstRe;
        srcIm = dstIm;
    }
}

template void PowerOfTwoFFT::runVectorPasses<FFTDirection::forward> (const float*, const float*, float*,
                                                                     float*) noexcept;
template void PowerOfTwoFFT::runVectorPasses<FFTDirection::inverse> (const float*, const float*, float*,
                                                                     float*) noexcept;
