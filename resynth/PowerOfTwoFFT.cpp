#include "resynth/PowerOfTwoFFT.h"

#include "resynth/SimdPath.h"

#include <cmath>

// x86 builds run the passes four lanes at a time; other targets use the scalar loops alone.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define CORVANE_FFT_SSE 1
#include <emmintrin.h>
#endif

void PowerOfTwoFFT::setSize (std::uint64_t coreSize)
{
    const std::uint64_t count = 3 * coreSize / 4;
    twiddles.assign (count, {});
    for (std::uint64_t k = 0; k < count; ++k)
    {
        const auto angle = static_cast<float> (static_cast<double> (k) * -6.283185307179586 /
                                               static_cast<double> (coreSize));
        twiddles[k] = { std::cos (angle), std::sin (angle) };
    }
    scratch.assign (2 * coreSize, 0.0f);

    passes.clear();
    passTwiddles.clear();
    // Below 64 points the outer passes would not fill the AVX2 path's vectors.
    if (corvane::simd::activePath() == corvane::simd::Path::avx2fma && coreSize >= 64)
        planVectorPasses();
}

void PowerOfTwoFFT::planVectorPasses()
{
    const std::uint64_t c = size();
    std::uint64_t log2Size = 0;
    while ((std::uint64_t{ 1 } << log2Size) < c)
        ++log2Size;

    // The two outermost passes are radix 4 (strides 4 and 1). The factors before them are as many
    // 8s as fit, with one or two 4s where log2 (C) - 4 is not a multiple of 3; the first pass needs
    // no twiddles, so it takes the larger radix.
    std::vector<std::uint64_t> radices;
    std::uint64_t bits = log2Size - 4;
    const std::uint64_t fours = bits % 3 == 0 ? 0 : bits % 3 == 1 ? 2 : 1;
    for (std::uint64_t i = 0; i < (bits - 2 * fours) / 3; ++i)
        radices.push_back (8);
    for (std::uint64_t i = 0; i < fours; ++i)
        radices.push_back (4);
    radices.push_back (4);
    radices.push_back (4);

    const auto twiddle = [c] (std::uint64_t t)
    {
        const auto angle =
            static_cast<float> (static_cast<double> (t) * -6.283185307179586 / static_cast<double> (c));
        return std::complex<float> (std::cos (angle), std::sin (angle));
    };

    std::uint64_t m = 1;
    for (std::size_t p = 0; p < radices.size(); ++p)
    {
        const std::uint64_t radix = radices[p];
        m *= radix;
        const std::uint64_t stride = c / m, n = m / radix;
        PassKind kind = radix == 8 ? PassKind::radix8 : PassKind::radix4;
        if (p == 0)
            kind = radix == 8 ? PassKind::firstRadix8 : PassKind::firstRadix4;
        else if (stride == 4)
            kind = PassKind::radix4Stride4;
        else if (stride == 1)
            kind = PassKind::radix4Stride1;

        const std::size_t offset = passTwiddles.size();
        passes.push_back ({ kind, m, stride, offset });
        if (p == 0)
            continue;

        // Twiddle k of group g is exp (-2 pi i k g stride / C), k = 1 .. radix - 1.
        const std::size_t perGroup = 2 * (radix - 1);
        passTwiddles.resize (offset + (kind == PassKind::radix4Stride4 ? 4 : 1) * perGroup * n);
        float* const table = passTwiddles.data() + offset;
        for (std::uint64_t g = 0; g < n; ++g)
        {
            for (std::uint64_t k = 1; k < radix; ++k)
            {
                const std::complex<float> w = twiddle (k * g * stride);
                std::size_t re = 0;
                std::size_t lanes = 1;
                if (kind == PassKind::radix4Stride4)
                {
                    // Per pair of groups: real and imaginary vectors of w1, w2, w3, each group's
                    // value in four lanes.
                    re = 48 * (g / 2) + 16 * (k - 1) + 4 * (g % 2);
                    lanes = 4;
                }
                else if (kind == PassKind::radix4Stride1)
                {
                    // Per eight groups: real and imaginary vectors of w1, w2, w3, one lane per group.
                    re = 48 * (g / 8) + 16 * (k - 1) + g % 8;
                }
                else
                {
                    // (real, imaginary) pairs of w1 .. w(radix - 1), group after group.
                    table[perGroup * g + 2 * (k - 1)] = w.real();
                    table[perGroup * g + 2 * (k - 1) + 1] = w.imag();
                    continue;
                }
                for (std::size_t lane = 0; lane < lanes; ++lane)
                {
                    table[re + lane] = w.real();
                    table[re + lane + 8] = w.imag();
                }
            }
        }
    }
}

namespace
{
// One radix-4 butterfly: b_k = a_k * w_k (w conjugated for the inverse), then the 4-point DFT whose
// rows n + g and 3n + g swap between the two directions. Shared by both loop orders of the pass so
// that they compute bit-identical results.
template <FFTDirection direction>
inline void radix4Butterfly (float a0r, float a0i, float a1r, float a1i, float a2r, float a2i, float a3r,
                             float a3i, float w1r, float w1i, float w2r, float w2i, float w3r, float w3i,
                             float& y0r, float& y0i, float& y1r, float& y1i, float& y2r, float& y2i,
                             float& y3r, float& y3i) noexcept
{
    if constexpr (direction == FFTDirection::inverse)
    {
        w1i = -w1i;
        w2i = -w2i;
        w3i = -w3i;
    }
    const float b1r = a1r * w1r - a1i * w1i, b1i = a1r * w1i + a1i * w1r;
    const float b2r = a2r * w2r - a2i * w2i, b2i = a2r * w2i + a2i * w2r;
    const float b3r = a3r * w3r - a3i * w3i, b3i = a3r * w3i + a3i * w3r;

    const float t0r = a0r + b2r, t0i = a0i + b2i;
    const float t1r = a0r - b2r, t1i = a0i - b2i;
    const float t2r = b1r + b3r, t2i = b1i + b3i;
    const float t3r = b1r - b3r, t3i = b1i - b3i;

    y0r = t0r + t2r;
    y0i = t0i + t2i;
    y2r = t0r - t2r;
    y2i = t0i - t2i;
    if constexpr (direction == FFTDirection::forward)
    {
        y1r = t1r + t3i; // T1 - i T3
        y1i = t1i - t3r;
        y3r = t1r - t3i; // T1 + i T3
        y3i = t1i + t3r;
    }
    else
    {
        y1r = t1r - t3i;
        y1i = t1i + t3r;
        y3r = t1r + t3i;
        y3i = t1i - t3r;
    }
}
} // namespace

#ifdef CORVANE_FFT_SSE
namespace
{
// The same butterfly on four lanes, with the same order of operations as the scalar one.
template <FFTDirection direction>
inline void radix4ButterflySse (__m128 a0r, __m128 a0i, __m128 a1r, __m128 a1i, __m128 a2r, __m128 a2i,
                                __m128 a3r, __m128 a3i, __m128 w1r, __m128 w1i, __m128 w2r, __m128 w2i,
                                __m128 w3r, __m128 w3i, float* y0r, float* y0i, float* y1r, float* y1i,
                                float* y2r, float* y2i, float* y3r, float* y3i) noexcept
{
    if constexpr (direction == FFTDirection::inverse)
    {
        const __m128 signBit = _mm_set1_ps (-0.0f);
        w1i = _mm_xor_ps (w1i, signBit);
        w2i = _mm_xor_ps (w2i, signBit);
        w3i = _mm_xor_ps (w3i, signBit);
    }
    const __m128 b1r = _mm_sub_ps (_mm_mul_ps (a1r, w1r), _mm_mul_ps (a1i, w1i));
    const __m128 b1i = _mm_add_ps (_mm_mul_ps (a1r, w1i), _mm_mul_ps (a1i, w1r));
    const __m128 b2r = _mm_sub_ps (_mm_mul_ps (a2r, w2r), _mm_mul_ps (a2i, w2i));
    const __m128 b2i = _mm_add_ps (_mm_mul_ps (a2r, w2i), _mm_mul_ps (a2i, w2r));
    const __m128 b3r = _mm_sub_ps (_mm_mul_ps (a3r, w3r), _mm_mul_ps (a3i, w3i));
    const __m128 b3i = _mm_add_ps (_mm_mul_ps (a3r, w3i), _mm_mul_ps (a3i, w3r));

    const __m128 t0r = _mm_add_ps (a0r, b2r), t0i = _mm_add_ps (a0i, b2i);
    const __m128 t1r = _mm_sub_ps (a0r, b2r), t1i = _mm_sub_ps (a0i, b2i);
    const __m128 t2r = _mm_add_ps (b1r, b3r), t2i = _mm_add_ps (b1i, b3i);
    const __m128 t3r = _mm_sub_ps (b1r, b3r), t3i = _mm_sub_ps (b1i, b3i);

    _mm_storeu_ps (y0r, _mm_add_ps (t0r, t2r));
    _mm_storeu_ps (y0i, _mm_add_ps (t0i, t2i));
    _mm_storeu_ps (y2r, _mm_sub_ps (t0r, t2r));
    _mm_storeu_ps (y2i, _mm_sub_ps (t0i, t2i));
    if constexpr (direction == FFTDirection::forward)
    {
        _mm_storeu_ps (y1r, _mm_add_ps (t1r, t3i));
        _mm_storeu_ps (y1i, _mm_sub_ps (t1i, t3r));
        _mm_storeu_ps (y3r, _mm_sub_ps (t1r, t3i));
        _mm_storeu_ps (y3i, _mm_add_ps (t1i, t3r));
    }
    else
    {
        _mm_storeu_ps (y1r, _mm_sub_ps (t1r, t3i));
        _mm_storeu_ps (y1i, _mm_add_ps (t1i, t3r));
        _mm_storeu_ps (y3r, _mm_add_ps (t1r, t3i));
        _mm_storeu_ps (y3i, _mm_sub_ps (t1i, t3r));
    }
}

// Four interleaved (cos, sin) pairs at base[0], base[step], base[2 step], base[3 step], split into
// a vector of real parts and one of imaginary parts.
inline void loadTwiddles (const std::complex<float>* base, std::uint64_t step, __m128& re,
                          __m128& im) noexcept
{
    const auto* pairs = reinterpret_cast<const __m64*> (base);
    __m128 v01 = _mm_loadl_pi (_mm_setzero_ps(), pairs);
    v01 = _mm_loadh_pi (v01, pairs + step);
    __m128 v23 = _mm_loadl_pi (_mm_setzero_ps(), pairs + 2 * step);
    v23 = _mm_loadh_pi (v23, pairs + 3 * step);
    re = _mm_shuffle_ps (v01, v23, _MM_SHUFFLE (2, 0, 2, 0));
    im = _mm_shuffle_ps (v01, v23, _MM_SHUFFLE (3, 1, 3, 1));
}
} // namespace
#endif

template <FFTDirection direction>
void PowerOfTwoFFT::radix4Pass (std::uint64_t m, std::uint64_t stride, const float* inRe, const float* inIm,
                                float* outRe, float* outIm) const noexcept
{
    const std::uint64_t n = m / 4;
    const std::uint64_t step = size() / m;
    const std::complex<float>* const tw = twiddles.data();

    if (stride == 1)
    {
        // The outermost pass has a single column: loop over the groups instead, so that the
        // outputs are still written consecutively.
        std::uint64_t g = 0;
#ifdef CORVANE_FFT_SSE
        // Four groups at a time: their 16 inputs are consecutive, a 4 x 4 transpose puts each
        // input row into one vector.
        for (; g + 4 <= n; g += 4)
        {
            __m128 r0 = _mm_loadu_ps (inRe + 4 * g), r1 = _mm_loadu_ps (inRe + 4 * g + 4);
            __m128 r2 = _mm_loadu_ps (inRe + 4 * g + 8), r3 = _mm_loadu_ps (inRe + 4 * g + 12);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            __m128 i0 = _mm_loadu_ps (inIm + 4 * g), i1 = _mm_loadu_ps (inIm + 4 * g + 4);
            __m128 i2 = _mm_loadu_ps (inIm + 4 * g + 8), i3 = _mm_loadu_ps (inIm + 4 * g + 12);
            _MM_TRANSPOSE4_PS (i0, i1, i2, i3);
            __m128 w1r, w1i, w2r, w2i, w3r, w3i;
            loadTwiddles (tw + g * step, step, w1r, w1i);
            loadTwiddles (tw + 2 * g * step, 2 * step, w2r, w2i);
            loadTwiddles (tw + 3 * g * step, 3 * step, w3r, w3i);
            radix4ButterflySse<direction> (r0, i0, r1, i1, r2, i2, r3, i3, w1r, w1i, w2r, w2i, w3r, w3i,
                                           outRe + g, outIm + g, outRe + n + g, outIm + n + g,
                                           outRe + 2 * n + g, outIm + 2 * n + g, outRe + 3 * n + g,
                                           outIm + 3 * n + g);
        }
#endif
        for (; g < n; ++g)
        {
            const std::complex<float> w1 = tw[g * step], w2 = tw[2 * g * step], w3 = tw[3 * g * step];
            const float* a = inRe + 4 * g;
            const float* ai = inIm + 4 * g;
            radix4Butterfly<direction> (a[0], ai[0], a[1], ai[1], a[2], ai[2], a[3], ai[3], w1.real(),
                                        w1.imag(), w2.real(), w2.imag(), w3.real(), w3.imag(), outRe[g],
                                        outIm[g], outRe[n + g], outIm[n + g], outRe[2 * n + g],
                                        outIm[2 * n + g], outRe[3 * n + g], outIm[3 * n + g]);
        }
        return;
    }

    for (std::uint64_t g = 0; g < n; ++g)
    {
        const std::complex<float> w1 = tw[g * step], w2 = tw[2 * g * step], w3 = tw[3 * g * step];
        const float w1r = w1.real(), w1i = w1.imag(), w2r = w2.real(), w2i = w2.imag();
        const float w3r = w3.real(), w3i = w3.imag();

        const float* a0r = inRe + 4 * g * stride;
        const float* a0i = inIm + 4 * g * stride;
        const float* a1r = a0r + stride;
        const float* a1i = a0i + stride;
        const float* a2r = a1r + stride;
        const float* a2i = a1i + stride;
        const float* a3r = a2r + stride;
        const float* a3i = a2i + stride;
        float* o0r = outRe + g * stride;
        float* o0i = outIm + g * stride;
        float* o1r = outRe + (n + g) * stride;
        float* o1i = outIm + (n + g) * stride;
        float* o2r = outRe + (2 * n + g) * stride;
        float* o2i = outIm + (2 * n + g) * stride;
        float* o3r = outRe + (3 * n + g) * stride;
        float* o3i = outIm + (3 * n + g) * stride;

        std::uint64_t j = 0;
#ifdef CORVANE_FFT_SSE
        const __m128 v1r = _mm_set1_ps (w1r), v1i = _mm_set1_ps (w1i), v2r = _mm_set1_ps (w2r);
        const __m128 v2i = _mm_set1_ps (w2i), v3r = _mm_set1_ps (w3r), v3i = _mm_set1_ps (w3i);
        for (; j + 4 <= stride; j += 4)
            radix4ButterflySse<direction> (
                _mm_loadu_ps (a0r + j), _mm_loadu_ps (a0i + j), _mm_loadu_ps (a1r + j),
                _mm_loadu_ps (a1i + j), _mm_loadu_ps (a2r + j), _mm_loadu_ps (a2i + j),
                _mm_loadu_ps (a3r + j), _mm_loadu_ps (a3i + j), v1r, v1i, v2r, v2i, v3r, v3i, o0r + j,
                o0i + j, o1r + j, o1i + j, o2r + j, o2i + j, o3r + j, o3i + j);
#endif
        for (; j < stride; ++j)
            radix4Butterfly<direction> (a0r[j], a0i[j], a1r[j], a1i[j], a2r[j], a2i[j], a3r[j], a3i[j], w1r,
                                        w1i, w2r, w2i, w3r, w3i, o0r[j], o0i[j], o1r[j], o1i[j], o2r[j],
                                        o2i[j], o3r[j], o3i[j]);
    }
}

template <FFTDirection direction>
void PowerOfTwoFFT::transform (std::uint64_t m, std::uint64_t stride, const float* inRe, const float* inIm,
                               float* outRe, float* outIm, float* tmpRe, float* tmpIm) const noexcept
{
    if (m >= 8)
    {
        // The sub-transforms write tmp (with out as their own tmp), so that this pass, the
        // outermost one, always ends in out.
        transform<direction> (m / 4, 4 * stride, inRe, inIm, tmpRe, tmpIm, outRe, outIm);
        radix4Pass<direction> (m, stride, tmpRe, tmpIm, outRe, outIm);
    }
    else if (m == 4)
    {
        radix4Pass<direction> (4, stride, inRe, inIm, outRe, outIm);
    }
    else if (m == 2)
    {
        const float* __restrict x0r = inRe;
        const float* __restrict x0i = inIm;
        const float* __restrict x1r = inRe + stride;
        const float* __restrict x1i = inIm + stride;
        float* __restrict y0r = outRe;
        float* __restrict y0i = outIm;
        float* __restrict y1r = outRe + stride;
        float* __restrict y1i = outIm + stride;
        for (std::uint64_t j = 0; j < stride; ++j)
        {
            y0r[j] = x0r[j] + x1r[j];
            y0i[j] = x0i[j] + x1i[j];
            y1r[j] = x0r[j] - x1r[j];
            y1i[j] = x0i[j] - x1i[j];
        }
    }
    else if (m == 1)
    {
        // A 1-point transform is the identity (only reached by plans whose core has size 1).
        for (std::uint64_t j = 0; j < stride; ++j)
        {
            outRe[j] = inRe[j];
            outIm[j] = inIm[j];
        }
    }
}

template <FFTDirection direction>
void PowerOfTwoFFT::run (const float* inRe, const float* inIm, float* outRe, float* outIm) noexcept
{
    if (!passes.empty())
    {
        runVectorPasses<direction> (inRe, inIm, outRe, outIm);
        return;
    }
    const std::uint64_t c = size();
    transform<direction> (c, 1, inRe, inIm, outRe, outIm, scratch.data(), scratch.data() + c);
}

template void PowerOfTwoFFT::transform<FFTDirection::forward> (std::uint64_t, std::uint64_t, const float*,
                                                               const float*, float*, float*, float*,
                                                               float*) const noexcept;
template void PowerOfTwoFFT::transform<FFTDirection::inverse> (std::uint64_t, std::uint64_t, const float*,
                                                               const float*, float*, float*, float*,
                                                               float*) const noexcept;
template void PowerOfTwoFFT::run<FFTDirection::forward> (const float*, const float*, float*, float*) noexcept;
template void PowerOfTwoFFT::run<FFTDirection::inverse> (const float*, const float*, float*, float*) noexcept;
