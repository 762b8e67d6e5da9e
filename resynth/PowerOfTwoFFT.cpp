#include "resynth/PowerOfTwoFFT.h"

#include <cmath>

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
        float* __restrict o0r = outRe;
        float* __restrict o0i = outIm;
        float* __restrict o1r = outRe + n;
        float* __restrict o1i = outIm + n;
        float* __restrict o2r = outRe + 2 * n;
        float* __restrict o2i = outIm + 2 * n;
        float* __restrict o3r = outRe + 3 * n;
        float* __restrict o3i = outIm + 3 * n;
        for (std::uint64_t g = 0; g < n; ++g)
        {
            const std::complex<float> w1 = tw[g * step], w2 = tw[2 * g * step], w3 = tw[3 * g * step];
            const float* a = inRe + 4 * g;
            const float* ai = inIm + 4 * g;
            radix4Butterfly<direction> (a[0], ai[0], a[1], ai[1], a[2], ai[2], a[3], ai[3], w1.real(),
                                        w1.imag(), w2.real(), w2.imag(), w3.real(), w3.imag(), o0r[g], o0i[g],
                                        o1r[g], o1i[g], o2r[g], o2i[g], o3r[g], o3i[g]);
        }
        return;
    }

    for (std::uint64_t g = 0; g < n; ++g)
    {
        const std::complex<float> w1 = tw[g * step], w2 = tw[2 * g * step], w3 = tw[3 * g * step];
        const float w1r = w1.real(), w1i = w1.imag(), w2r = w2.real(), w2i = w2.imag();
        const float w3r = w3.real(), w3i = w3.imag();

        const float* __restrict a0r = inRe + 4 * g * stride;
        const float* __restrict a0i = inIm + 4 * g * stride;
        const float* __restrict a1r = a0r + stride;
        const float* __restrict a1i = a0i + stride;
        const float* __restrict a2r = a1r + stride;
        const float* __restrict a2i = a1i + stride;
        const float* __restrict a3r = a2r + stride;
        const float* __restrict a3i = a2i + stride;
        float* __restrict o0r = outRe + g * stride;
        float* __restrict o0i = outIm + g * stride;
        float* __restrict o1r = outRe + (n + g) * stride;
        float* __restrict o1i = outIm + (n + g) * stride;
        float* __restrict o2r = outRe + (2 * n + g) * stride;
        float* __restrict o2i = outIm + (2 * n + g) * stride;
        float* __restrict o3r = outRe + (3 * n + g) * stride;
        float* __restrict o3i = outIm + (3 * n + g) * stride;

        for (std::uint64_t j = 0; j < stride; ++j)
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
